#pragma once
// The file-list code's use of the platform's path mapping: Windows-form
// paths to native ones at each file-system call (drive map, names found
// without case), and Windows-1252 names to and from UTF-8.
#include <cstdint>
#include <string>

std::string ListsNativePath(const std::string& windowsPath);
// Windows-1252 <-> UTF-8; false when a character has no Windows-1252 form.
bool Utf8To1252(const std::string& utf8, std::string& out);
std::string Cp1252ToUtf8(const std::string& text);
// The folder part of a Windows-form path with its trailing backslash.
std::string ListsFolderOf(const std::string& path);
// Free space in KiB on the volume of a Windows-form path (the nearest
// existing folder is asked); -1 when it cannot be read.
int64_t ListsFreeSpaceKB(const std::string& windowsPath);
