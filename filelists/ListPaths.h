#pragma once
// Path mapping used by the file-list code at each file-system call: the
// Windows-form path of the shared files to the native path, and names on
// disk back to Windows-1252. Drive Z: is the root (Wine's default).
#include <cstdint>
#include <string>

std::string ListsNativePath(const std::string& windowsPath);
// Windows-1252 <-> UTF-8; false when a character has no Windows-1252 form.
bool Utf8To1252(const std::string& utf8, std::string& out);
std::string Cp1252ToUtf8(const std::string& text);
// FILETIME (100 ns since 1601) of a Unix time.
int64_t ListsFileTime(int64_t seconds, int64_t nanoseconds);
// The folder part of a Windows-form path with its trailing backslash.
std::string ListsFolderOf(const std::string& path);
