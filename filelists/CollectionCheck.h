#pragma once
// One check of a collection folder against its CSV, as the check task runs
// it: load, scan, match by size and CRC-32, put the folder in order, report.
// The caller passes its stop state and the collection's checksum cache in the
// request's work, and saves and frees the cache after.
// Safety: a CSV that cannot be read, a folder that cannot be listed or a
// folder the program never sweeps leaves the folder as it is; a file that
// cannot be read is neither matched nor set aside; nothing is deleted.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filelists/CheckReport.h"
#include "filelists/FileList.h"
#include "filelists/PostCheckFix.h"
#include "model/SweepGuard.h"

struct CollectionCheckRequest {
    std::string collection{};       // name (messages, report)
    std::string displayName{};      // key Name of the trigger file
    std::string folder{};           // work path (collection folder, or the burn path)
    std::string csvPath{};
    std::string trigger{};          // %NB.TRIGGER for the report
    std::string reportPath{};       // empty: no report
    // Runs the report's write (the question of `known` included) while the
    // record it is for still names, in its file as it is now, the list the
    // check read and the report it writes; else none is written and false
    // (the caller says why). Empty: the write runs.
    std::function<bool(const std::function<void()>& write)> reportAsShown{};
    std::string missingBase{};      // missing-CSV folder + name; empty: no missing list
    bool fix = false;               // put the folder in order (the caller's rules)
    std::string setAsideFolder{};   // Removed folder + name + "\"
    // The folders of the work path never swept (CNimbarCheckDoc::GetSweepGuard):
    // when it names any, nothing is set aside or moved out of them and other
    // collections' folders below are not scanned. Empty: none.
    SweepGuard guard{};
    // The same guard made again as the folders are now (empty: never).
    std::function<SweepGuard()> guardAgain{};
    // The files the program knows (model/KnownFiles.h; null: none): the
    // report and the missing list replace only a file known as nothing
    // else, and the fix never sets aside or moves away a known file.
    std::shared_ptr<const KnownFiles> known{};
    int renameMode = 0;             // 0: no rename pass; 1..6
    int sortOrder = 0;              // report order of the missing rows
    std::function<bool(const std::string& name)> passesLeechFilter{};
    ListWork work{};                // stop state and checksum cache (none: never stopped, no cache)
    std::function<int64_t(const std::string& path)> freeSpaceKB{};  // tests
    bool keepLists = false;         // keep the two lists in the outcome (clean log)
};

struct CollectionCheckOutcome {
    bool csvLoaded = false;
    bool csvEmpty = false;          // "Empty CSV file!!": no report, no fix
    bool csvCut = false;            // the list holds no bytes or was cut off: nothing counted from it
    bool stopped = false;
    bool folderUnreadable = false;  // a folder could not be listed: nothing reported or changed
    CsvLoadReport csv;
    int filesOnDisk = 0;            // entries of the scan (before the fix)
    int unreadable = 0;             // files that could not be read (left where they are)
    int leftoversRemoved = 0;       // the program's own temporary files removed
    int found = 0, missing = 0;     // rows with and without a file
    int unreadableRows = 0;         // rows whose place holds a file of their size that could not be read
    uint64_t foundBytes = 0, totalBytes = 0;
    MatchStats match;
    uint64_t filesRead = 0;         // files whose contents were read
    bool reportWritten = false;
    int missLeech = 0;              // missing rows listed in the report
    std::string missingListPath;
    bool fixRan = false;
    FixResult fix;
    double csvLoadTime = 0, filesLoadTime = 0, analyzeTime = 0, checkTime = 0;
    std::vector<std::string> errors;   // also added to the log in red
    std::unique_ptr<CFileList> rows, disk;   // only with keepLists
};

CollectionCheckOutcome RunCollectionCheck(const CollectionCheckRequest& request);
