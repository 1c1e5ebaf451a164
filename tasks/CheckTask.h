#pragma once
// The check task: compares a collection folder with its CSV by size and
// CRC-32, writes the report (and, when asked, the missing list), puts
// misplaced files in place and sets strangers aside unless the collection
// must not be changed, and stores the new counts.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tasks/RecordReads.h"

class TaskContext;

class CCollectionInfo;

// What a check is asked to do, from the command that asks it to the task
// that runs it: the queued check owns it (its request), and the collection
// it holds is shared with the document, so a reload cannot free the record
// under the task.
struct CheckRequest {
    std::shared_ptr<CCollectionInfo> collection;  // the record to check (QueueCheck: looked up by name when null)
    std::string name;           // the collection to look up (QueueCheck) when no record is given
    bool leech = false;         // started as a leech: the view starts the leech when files are missing
    bool missingList = false;   // write the missing list
    bool withoutCache = false;  // delete the collection's CRC cache first (Shift or "Without cache")
    bool readOnly = false;      // the "Read only" check changes nothing in the folder
    bool ctrlHeld = false;      // Ctrl held: clean even a collection whose CSV the user maintains
    int place = -1;             // -1: by the queue's rules; else directly behind the running task
    int renameMode = 0;         // case renaming asked for this check (0 none)
    bool moved = false;         // the move task moved the collection: clean it even when the user keeps the CSV
    std::string title;          // the task's name when not the usual "Check ..."
    bool logSummary = true;     // "Checked collection ..." at the end (not after Make CSV)
    // A task that checks right after it posted the record's new folder and
    // online state (they may not have reached the record yet) hands them
    // over: the check goes by them.
    bool placeHandedOver = false;
    std::string folder;
    bool online = false;
    // With them, the record's own list and report where a move put them
    // ("": as the record names them).
    std::string csvPath{}, reportPath{};
};

// The body of every queued "Check" task, over the request the task owns.
unsigned DoCheckTask(TaskContext& task, CheckRequest& request);
// The present count a check handed to its record (it reaches the record on
// the window thread): a task that goes on right after the check goes by it.
struct CheckedCounts {
    bool verifiedSet = false;  // the check handed over a new present count
    int verified = 0;
    bool online = false;
    int csvCount = 0, count = 0;
    // Listed files at their place that could not be read: neither present nor missing.
    int unreadable = 0;
    // The present count: the verified files of an online collection, else its count.
    int Present() const { return online ? verified : count; }
    // The missing count: neither present nor unreadable.
    int Missing() const { return csvCount - Present() - unreadable; }
    // The record's own counts (the caller holds its lock).
    static CheckedCounts Of(const CCollectionInfo& collection);
};
// 0 when processing was already stopped at entry, else 1.
// The check uses the task's stop state and holds the collection's checksum
// cache in the task's context while it runs.
int DoCheck(TaskContext& task, CCollectionInfo* collection, bool logSummary, const CheckRequest& request = {},
            CheckedCounts* counts = nullptr);
// The list's Check commands (Check, Without cache, Read only, Leech) for one
// marked collection: deletes its CRC cache when asked (Shift or "Without
// cache") and queues "Check [(Read only) |(No cache) |(Read only - No cache) ]<name>".
// The check itself refuses a collection that cannot be checked.
void QueueCheckSelected(const std::shared_ptr<CCollectionInfo>& collection, const CheckRequest& request);
// The same for many collections, queued in one step.
void QueueCheckSelected(const std::vector<std::pair<std::shared_ptr<CCollectionInfo>, CheckRequest>>& batch);
// Looks the collection up, sets its run options and queues "Check <name>"
// (the leech manager's and the new-CSV check's way). False when there is no
// such collection or it cannot be checked; one that cannot be checked also
// leaves its network's poll file ("Error 1").
bool QueueCheck(const CheckRequest& request);
bool CheckCollection(const std::string& name, bool leech, bool missingList, int place);
// The same for that record (the one that stands for it after a reload).
bool CheckCollection(const std::shared_ptr<CCollectionInfo>& collection, bool leech, bool missingList, int place);
bool CheckCollection(const CCollectionInfo& collection, bool leech, bool missingList, int place);

// A burned collection that got a new CSV: its copy on the medium is taken as
// verified without a check. Window thread. With a CSV file (a CSV hunt may
// find it) the collection gets its default folder, goes offline with the
// counts and sizes of its CSV, and its report lists every row of the CSV as
// present; its row is refreshed and its folder removed when it holds no
// file. Always true.
bool SetupOfflineFakeVerified(const std::shared_ptr<CCollectionInfo>& collection);

class CRC32Cache;
// The collection's checksum cache under `suffix` (".cac" for the check and
// the fill, "_CSV.cac" for CSV making), through the smart cache manager when
// `smart`; null when caching does not apply to its drive (a CD/DVD drive
// needs "CacheCDDVD", any other drive "UseCache") or its name cannot be a
// file name. Any thread: the record's folder and CSV count are read under
// its lock.
std::unique_ptr<CRC32Cache> PrepareChecksumCache(const CCollectionInfo& collection, bool smart,
                                                 const std::string& suffix);
// The same from the collection's name, folder and CSV file count.
std::unique_ptr<CRC32Cache> PrepareChecksumCache(const std::string& name, const std::string& folder, int csvCount,
                                                 bool smart, const std::string& suffix);

// What a record's trigger keys say now, read from the trigger file without
// changing the record (RefreshFromSettings stores them): a plug-in may have
// changed them.
struct TriggerKeys {
    std::string displayName, path, csvPath;
    static TriggerKeys Of(const CCollectionInfo& collection);
};

// What the root-path question reads of its record, taken by the task as it
// starts.
struct CheckedPlace {
    std::string displayName, path, workPath;
    bool unconfirmed = false;  // the user has not confirmed this folder
};
// A collection in the root of a hard-disk drive is checked only once the
// user confirmed its place; false (and the end message) when refused.
bool CheckOKPath(CCollectionInfo& collection, const CheckedPlace& place);

// The summary line of a check that took `checkSeconds`; the listed files
// that could not be read are counted apart, on a red line after it.
void LogCheckedCollection(const std::string& name, const CheckedCounts& counts, double checkSeconds);
void LogCollectionLocked(CCollectionInfo* collection);
void LogCollectionLocked(const std::string& displayName, const std::string& name);
