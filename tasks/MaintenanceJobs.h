#pragma once
// The small jobs that keep the collections in order without the user asking.
// The jobs without a task function run on the window thread and never wait
// for a task; the task functions stop between collections.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TaskContext;

class CCollectionInfo;
// The request of the maintenance tasks below: they take no arguments.
struct MaintenanceRequest {};

using CollectionPtr = std::shared_ptr<CCollectionInfo>;

// --- automatic check and backup statistics --------------------------------
// Stamps the scheduler's automatic-check time and queues "Auto checking collections".
void StartAutoCheck();
// Queues a check of every online collection whose verified count differs
// from its count or whose CSV changed since its last check.
unsigned AutoCheckColls(TaskContext& task, MaintenanceRequest& request);
// Queues "Calculate backup %".
bool CalculateCompleteBurned();
// Logs "Backup status: Collection based ..% - Weighted collection based ..% -
// Size based ..%" over the final, complete collections ("n/a" without any).
unsigned RefreshValuesBackuped(TaskContext& task, MaintenanceRequest& request);
// The byte total of the CSV `csvPath` that the record names but has not
// measured yet (its size -1): the list is read on the calling worker, and
// the totals reach the record on the window thread while it still names
// that CSV. -1 when the list cannot be measured.
int64_t MeasureCSVContentSize(CCollectionInfo& collection, const std::string& csvPath);

// --- Delete empty directories --------------------------------------------------
// The folders of the "Remove empty subdirectories" list, in order.
struct EmptyFoldersRequest {
    std::vector<std::string> folders;
};
// Removes the empty sub-folders of each folder (TidyEmptyFolders: never a
// collection's or the program's own), one count for all, stopping between
// folders, and logs "Removed N empty directories". On the task thread: a
// folder on a disk that does not answer holds no window.
unsigned RemoveEmptyFolders(TaskContext& task, EmptyFoldersRequest& request);
bool QueueRemoveEmptyFolders(std::vector<std::string> folders);

// --- hunts from the Removed folders ------------------------------------------
// Hunt before purge: the incomplete online collections of the series take
// files back from the collection's Removed folder, then its purge is queued.
void HuntPurgeSeries(const CollectionPtr& collection);
// The collections whose check set files aside (the check task adds them);
// CheckRemovedPics hunts their Removed folders for their series and empties
// the list.
void AddCleanedCollection(const std::string& name);
std::vector<std::string> GetCleanedCollections();
void CheckRemovedPics();
// "NMC_CleanUp.ini": queues at most one clean-up hunt per call (the entry
// with the fewest tries, at most 10 tries an entry); drops entries whose
// folder is gone.
bool ReadCleanUpFile();

// --- another installation's notes ------------------------------------------
// The sync file named by ReadFile of section SyncColl: move notes queue a
// move of the collection, backup notes mark it burned and backed up; every
// section read is deleted. False when no sync file is set.
bool ReadSyncSection();

// --- last-download times ------------------------------------------------------
void DoStartRefreshLastDownload();
unsigned RefreshLastDownload(TaskContext& task, MaintenanceRequest& request);

// --- program update -------------------------------------------------------------
// Stamps the last update check and queues "Check for NMC update"; with no
// update address set it queues nothing and answers false.
bool StartUpdateCheck();
unsigned DoCheckForUpdate(TaskContext& task, MaintenanceRequest& request);
unsigned DoDownloadUpdate(TaskContext& task, MaintenanceRequest& request);
// Queues one of the tasks above under `title` by the queue's rules.
void QueueMaintenanceTask(unsigned (*body)(TaskContext&, MaintenanceRequest&), const std::string& title);

// --- smart caching --------------------------------------------------------------------
// One line of the script's download log: "<8 chars><collection>\t..\t..\t<8
// chars>\<path in the collection>": the file's CRC goes into the collection's
// smart cache. A line of fewer than four fields is logged as it is.
void AddDownloadedFileToSmartCache(const std::string& line);
// Starts or stops the follower of the download log as UseCache and
// UseSmartCache ask (scheduler step).
void KeepSmartCacheFollower();
