#pragma once
// Putting a checked collection folder in order: every CSV row that has a
// matching file gets it at its own place (moved from a wrong place, copied
// when the CSV lists it more than once), and files the CSV does not list,
// and surplus copies of listed files, are set aside below the Removed folder.
// Nothing is ever deleted or overwritten:
// - a set-aside name that exists gets a free numbered name (MakeFreeNumberedName);
// - a place is claimed by the first row that names it; a later row naming
//   the same place with other contents is not placed there;
// - a place held by any file is freed first by moving that file to a free
//   numbered name beside it (a listed file goes on from there);
// - a move across volumes copies, verifies the CRC-32 and only then deletes;
// - a symbolic link is never made writable, moved or set aside, and a file
//   in use is never moved (a refused step fails; the file stays listed).
// Every failed step is a red log line naming the file and the reason and
// counts in FixResult::failed; the fix log gets the action line and a
// "failed:" note. Afterwards a row keeps its match list only when its place
// holds its file (size and CRC-32 of the row), so CalcTotals on the rows
// gives what is really found. A file put at a new place is recorded in the
// current checksum cache under that place.
//
//   FixOptions o{.collectionFolder = "D:\\coll\\", .setAsideFolder = removed + name + "\\"};
//   FixResult r = rows.FixFileLocations(disk, o);
#include <cstdint>
#include <functional>
#include <string>

#include "filelists/FileList.h"
#include "model/SweepGuard.h"

struct FixOptions {
    std::string collectionFolder{};   // the collection folder (a trailing backslash is added)
    std::string setAsideFolder{};     // Removed folder + collection name + "\"
    std::string collection{};         // named with the red log lines
    // The folders never swept inside the collection folder (null: none).
    // With any, nothing is set aside, a file in one of them is copied to its
    // place, never moved, and no place in one of them is filled.
    const SweepGuard* guard = nullptr;
    // Free space of the drive of a path in KiB (null: asked of the system).
    std::function<int64_t(const std::string& path)> freeSpaceKB{};
};

struct FixResult {
    bool setAsideDone = false;   // at least one file was set aside
    bool roomFull = false;       // the drive for removed files had no room for some file
    std::string log;             // one line per action: Move "from" "to" (LF line ends)
    int moved = 0, copied = 0, setAside = 0;
    int failed = 0;              // steps that could not be done (each a red log line)
    int unsafeRows = 0;          // rows naming a place outside the collection
    int links = 0;               // symbolic links left as they are
    int notPlaced = 0;           // rows that had a file but do not hold it at their place
    int kept = 0;                // steps left undone because they would move files of a protected folder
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
