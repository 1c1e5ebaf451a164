#pragma once
// The fill and verify tasks: a collection compared with a file list, its
// folder left as it is. A fill only ever copies, through the careful path,
// and never outside the fill folder; a verify fixes, renames and counts
// nothing on the record. Worker thread; stop between files.
#include <memory>
#include <string>

class TaskContext;

class CCollectionInfo;

// The fill's request: owned by the queue entry.
struct CFillRequest {
    std::shared_ptr<CCollectionInfo> collection;
    std::string needList;          // the need-list CSV
    std::string fillFolder;        // receives the found files (trailing backslash)
    std::string collectionFolder;  // the collection's folder when the fill was queued
};

// 1 when the fill ran, 0 when it was refused (an online collection that
// cannot be checked, processing stopped, no source folder).
int DoFill(TaskContext& task, const std::string& needList, const std::string& fillFolder, const std::string& savedFolder,
           CCollectionInfo* collection);
unsigned DoFillInvoke(TaskContext& task, CFillRequest& request);
// Queues a fill of the collection from the need list into the fill folder
// under "<title prefix><name>" ("Finding fills for " for the mass fill,
// "Filling needlist for " for the list's command). The files are taken from
// `sourceFolder` when the collection is not online and it is given, else from
// the collection's folder.
void QueueFill(const std::shared_ptr<CCollectionInfo>& collection, const std::string& needList,
               const std::string& fillFolder, const std::string& titlePrefix = "Finding fills for ",
               const std::string& sourceFolder = {});

// The batch markers the verify takes in place of a collection.
constexpr int kVerifyBatchStart = 1;
constexpr int kVerifyBatchEnd = 2;

// The request of a queued verification: a collection, or a batch marker.
struct VerifyTaskArgs {
    std::shared_ptr<CCollectionInfo> collection;
    int marker = 0;  // kVerifyBatchStart, kVerifyBatchEnd, or 0 for the collection
};

// 0 when the argument is empty or processing is stopped at entry, else 1.
int DoVerify(TaskContext& task, const VerifyTaskArgs* argument, bool hardDisk);
unsigned DoVerifyInvokeHD(TaskContext& task, VerifyTaskArgs& request);
unsigned DoVerifyInvokeCD(TaskContext& task, VerifyTaskArgs& request);
// Missing files counted since the last start marker.
int GetVerifyErrorCount();
// The pause of the batch markers (1000 ms; tests set 0).
void SetVerifyMarkerPause(int milliseconds);
