#pragma once
// The CSV-making tasks: a new CSV file list made from the files on disk,
// for a collection (its comments kept, the old CSV kept in "OldCSV\") or for
// any folder (never over an existing file). Worker thread; a stopped run, or a
// folder that cannot be listed completely, writes no CSV and changes nothing.
#include <memory>
#include <string>

class TaskContext;

class CCollectionInfo;

// 1 in every case (the log tells what happened).
int DoMakeCSV(TaskContext& task, CCollectionInfo* collection);
// The collection variant's request.
struct CMakeCSVRequest {
    std::shared_ptr<CCollectionInfo> collection;
};
// Task body: DoMakeCSV, then the check without summary line.
unsigned DoMakeCSVInvoke(TaskContext& task, CMakeCSVRequest& request);
// Queues "Make CSV for <name>" for the collection (nothing while no new
// tasks may be queued).
void QueueMakeCSV(const std::shared_ptr<CCollectionInfo>& collection);

// The folder variant's request: made by the dialog's OK; the queue entry
// owns it from then on.
struct CMakeSingleCSVRequest {
    std::string input;    // the folder to list
    std::string output;   // the CSV path to write ("_<count>" is put before ".csv")
    std::string exclude;  // wildcard patterns separated by ";" (may be empty)
};
unsigned DoMakeSingleCSV(TaskContext& task, CMakeSingleCSVRequest& request);
// Queues "Make CSV for directory <input>" and hands the request over.
void QueueMakeSingleCSV(std::unique_ptr<CMakeSingleCSVRequest> request);
