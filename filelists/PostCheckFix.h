#pragma once
// Putting a checked collection folder in order: every CSV row that has a
// matching file gets it at its own place (moved from a wrong place, copied
// when the CSV lists it more than once), and files the CSV does not list,
// and surplus copies of listed files, are set aside below the Removed folder.
// Nothing is ever deleted or overwritten:
// - a set-aside name that exists gets a free numbered name;
// - a place held by a listed file that must itself move elsewhere is freed
//   first by moving that file to a numbered name beside it;
// - a place held by any other file is freed the same way (that file keeps a
//   numbered name in its folder) before the listed file goes there;
// - a move across volumes copies, verifies and only then deletes.
//
//   FixOptions o{.collectionFolder = "D:\\coll\\", .setAsideFolder = removed + name + "\\"};
//   FixResult r = rows.FixFileLocations(disk, o);
#include <cstdint>
#include <functional>
#include <string>

#include "filelists/FileList.h"

struct FixOptions {
    std::string collectionFolder{};   // the collection folder (a trailing backslash is added)
    std::string setAsideFolder{};     // Removed folder + collection name + "\"
    // Free space of the drive of a path in KiB (null: asked of the system).
    std::function<int64_t(const std::string& path)> freeSpaceKB{};
};

struct FixResult {
    bool setAsideDone = false;   // at least one file was set aside
    bool roomFull = false;       // the drive for removed files had no room for some file
    std::string log;             // one line per action: Move "from" "to"
    int moved = 0, copied = 0, setAside = 0, failed = 0, unsafeRows = 0;
};

// "D:\c\a.jpg" -> "D:\c\a(1).jpg": the first free name with (n) before the
// last dot, n from 1.
std::string MakeFreeNumberedName(const std::string& path);
// base without its trailing backslash + sub-folder with a leading and a
// trailing backslash ("\\" counts as "\"); throws std::invalid_argument for
// an empty base.
std::string JoinFolderPath(const std::string& base, const std::string& subFolder);
// True when a CSV row's sub-folder and name stay inside the collection
// folder: no "." or ".." part, no drive, no "/" or ":"; a name with no
// backslash.
bool IsSafeRowPath(const std::string& subFolder, const std::string& name);
// The rename pass's case of a relative path for a rename mode (1..6).
std::string MakeCaseRelativePath(int mode, const std::string& relativePath);
