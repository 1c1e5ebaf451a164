#pragma once
// Small file operations of the foundation's readers and the console, by
// Windows-form path, through the platform's path mapping.
#include "platform/FileTime.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fio {

// Reads at most maxBytes from the start of the file; false when it cannot
// be opened.
bool ReadFileStart(const std::string& path, std::size_t maxBytes, std::string& out);
// Reads the file's lines (CR LF or LF, line ends removed); false when it
// cannot be opened.
bool ReadFileLines(const std::string& path, std::vector<std::string>& lines);
// The path as the file system names it (each part in its case on disk), in
// Windows form; empty when it does not exist.
std::string ResolveLongPath(const std::string& path);
// Opens the file for appending in binary mode (created when missing);
// null when it cannot be opened (errno tells why).
std::FILE* OpenFileForAppend(const std::string& path);
// Creates the folder and its parents; true when it exists afterwards.
bool EnsureFolder(const std::string& folder);
// The program's own folder in Windows form, ending in '\'.
std::string GetProgramFolder();

// One entry of a folder as the foundation's listers see it.
struct FolderEntry {
    std::string name;          // Windows-1252
    bool isDirectory = false;
    bool isLinkedFolder = false;  // a folder reached through a link
    uint32_t attributes = 0;   // Windows bits: 0x01 read-only, 0x10 folder, 0x20 archive
    int64_t size = 0;
    plat::FileTime creationTime = 0, accessTime = 0, writeTime = 0;
};

enum class FolderListResult { Ok, Missing, Unreadable };
// Lists the entries of a folder (Windows form), sorted by name, without
// "." and "..". Names that Windows-1252 cannot show and folders that exist
// but cannot be read are logged by the platform layer.
FolderListResult ListFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries);

}  // namespace fio
