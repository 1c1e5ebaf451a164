#pragma once
// Putting a checked collection folder in order: each CSV row gets its file at
// its own place, and unlisted files and surplus copies are set aside below
// the Removed folder. Nothing is ever deleted or overwritten (clashes get a
// free numbered name); a failed step is a red log line and counts in
// FixResult::failed. A file is moved, copied or set aside only while it is
// still the file the check listed (same size and last-write time); a file a
// row refused as a place (one outside the collection) matches stays where it
// is. Afterwards a row keeps its match list only when its place holds its
// file, so CalcTotals on the rows gives what is really found.
#include <cstdint>
#include <functional>
#include <string>

#include "filelists/FileList.h"
#include "model/KnownFiles.h"
#include "model/SweepGuard.h"

struct FixOptions {
    std::string collectionFolder{};   // the collection folder (a trailing backslash is added)
    std::string setAsideFolder{};     // Removed folder + collection name + "\"
    std::string collection{};         // named with the red log lines
    // The folders never swept inside the collection folder (null: none).
    // With any, nothing is set aside, a file in one of them is copied to its
    // place, never moved, and no place in one of them is filled.
    const SweepGuard* guard = nullptr;
    // The files the program knows (null: none): a file any record names as
    // its list, report or missing list, or a file of the script or the IRC
    // client, is never set aside, moved away or pushed aside from a place.
    // The collection's own list or report stays quietly; any other is a red
    // line and counts in FixResult::kept.
    const KnownFiles* known = nullptr;
    // The collection's own list and report as the check goes by them (a
    // move may have put them where the record does not name them yet):
    // they stay quietly too.
    std::vector<std::string> ownFiles{};
    // The guard made again as the folders are now (null: never). Asked
    // before a file is set aside or moved once a mount came or went since
    // the guard was made: another collection's folder, a folder of the
    // program's or a Trash at a mount's top that came meanwhile is never
    // set aside or moved out of.
    std::function<SweepGuard()> guardAgain{};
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
    // Files left where they are because they are no longer what the check
    // listed (another size or last-write time: replaced or written since):
    // the next check reads them again. Each is a red log line.
    int changed = 0;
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
