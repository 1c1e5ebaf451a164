#pragma once
// One check of a collection folder against its CSV, as the check task runs
// it: load the CSV, scan the folder, match by size and CRC-32 (through the
// current checksum cache), put the folder in order, then write the report
// and the missing list as the folder is left (a row whose file could not be
// put at its place counts as missing), and rename to the CSV's case.
//
//   CollectionCheckRequest q;
//   q.collection = "Beach"; q.folder = "D:\\Beach\\"; q.csvPath = ...;
//   q.reportPath = ...; q.missingBase = missingFolder + "Beach";
//   q.fix = !ownCsv && !readOnly && ...;  q.setAsideFolder = removed + "Beach\\";
//   q.work = {&processing, cache};   // the task's stop state and the collection's cache
//   CollectionCheckOutcome r = RunCollectionCheck(q);
//
// The caller owns the checksum cache it passes in the work; the check saves
// its new entries after matching.
// Progress goes to the view sink (code 3 texts "Loading CSV", "Loading
// files", "Checking files", "Cleaning collection", "Making report"; code 16
// during the scan; the matching's codes 36, 3, 25, 35). Stop: the processing
// flag is polled between steps, rows and files, and inside long reads.
//
// Safety: a CSV that cannot be read, or that holds broken rows, is reported
// (red log line) and leaves the folder untouched (no fix pass); a folder of
// the collection that exists but cannot be listed stops the check (red log
// line, folderUnreadable): no report, no missing list, no fix, since its
// files are unknown, not missing. A file that cannot be read, or changes
// while it is read, is neither matched nor set aside: a red log line names
// it, the report counts it apart ("Unreadable:") and the fix pass never sees
// it; a row whose place holds such a file of its size is neither found nor
// missing (counted apart, left out of the missing list). The scan enters no
// linked folder, lists no linked file (a log line names it) and never enters
// the set-aside folder or another collection's folder below the work path.
// A work path that is, or holds, a folder the program never sweeps (the
// IRC client's, the script's, a drive root, another collection's: the
// request's guard) is read, matched and reported, but nothing is set aside,
// nothing moved out of those folders, no letter case changed in them: one
// red log line says why. The program's own
// temporary files left by an interrupted run are no files of the
// collection: a fixing check removes them (a log line each). The fix runs
// before the report, never deletes or overwrites a file, and a step it
// could not do is a red log line and an error "... - Collection is not
// cleaned completely".
#include <atomic>
#include <cstdint>
#include <functional>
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
    std::string missingBase{};      // missing-CSV folder + name; empty: no missing list
    bool fix = false;               // put the folder in order (the caller's rules)
    std::string setAsideFolder{};   // Removed folder + name + "\"
    // The folders of the work path never swept (CNimbarCheckDoc::GetSweepGuard):
    // when it names any, nothing is set aside or moved out of them and other
    // collections' folders below are not scanned. Empty: none.
    SweepGuard guard{};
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
    bool stopped = false;
    bool folderUnreadable = false;  // a folder could not be listed: nothing reported or changed
    CsvLoadReport csv;
    int filesOnDisk = 0;            // entries of the scan (before the fix)
    int unreadable = 0;             // files that could not be read (left where they are)
    int leftoversRemoved = 0;       // the program's own temporary files removed
    int found = 0, missing = 0;     // rows with and without a file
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
