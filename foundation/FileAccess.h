#pragma once
// Small file reads of the foundation's own Parts, by Windows-form path,
// mapped to the native file system at each call.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Reads at most maxBytes from the start of the file; false when it cannot
// be opened.
bool ReadFileStart(const std::string& path, std::size_t maxBytes, std::string& out);
// Reads the file's lines (CR LF or LF, line ends removed); false when it
// cannot be opened.
bool ReadFileLines(const std::string& path, std::vector<std::string>& lines);
// The path as the file system names it (each existing part in its case on
// disk), in Windows form; empty when it does not exist.
std::string ResolveLongPath(const std::string& path);
// Opens the file for appending in binary mode (created when missing);
// null when it cannot be opened (errno tells why).
std::FILE* OpenFileForAppend(const std::string& path);
// Creates the folder and its parents; true when it exists afterwards.
bool EnsureFolder(const std::string& folder);
// The program's own folder in Windows form, ending in '\'.
std::string GetProgramFolder();
