#pragma once
// The CSV-making tasks: a new CSV file list made from the files on disk,
// every file's CRC-32 computed (through the collection's own "_CSV.cac"
// checksum cache).
//
// - For a collection ("Make CSV for <name>"): the comments of the CSV it
//   replaces are kept (through the comment cache), the new list is written
//   whole in the private temporary folder and then becomes the collection's
//   CSV through the collection's CSV assignment, which keeps the old CSV in
//   "OldCSV\" of the extra folder; "Coll(Final)_120.csv" becomes
//   "Coll(Final)_125.csv" when the folder holds 125 files. The new counts are
//   stored and the collection is checked.
// - For any folder ("Make CSV for directory <folder>"): files matching the
//   ";"-separated wildcard patterns are left out; the list is placed at the
//   output path with the file count in its name, never over a file that is
//   there (a clash gets a free numbered name).
//
// Both run on the task's worker thread, send their progress to the view
// sink (code 0 at the start, code 3 texts, code 1 at the end) and stop
// between files on "Stop processing": a stopped run writes no CSV and
// changes nothing. A folder that cannot be listed completely gives no CSV
// (its files are unknown, not absent).
#include <memory>
#include <string>

class TaskContext;

class CCollectionInfo;

// 1 in every case (the log tells what happened).
int DoMakeCSV(TaskContext& task, CCollectionInfo* collection);
// Task function: `argument` is the CCollectionInfo; DoMakeCSV, then the
// check without summary line.
unsigned DoMakeCSVInvoke(TaskContext& task, void* argument);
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
// Task function: `argument` is a CMakeSingleCSVRequest.
unsigned DoMakeSingleCSV(TaskContext& task, void* argument);
// Queues "Make CSV for directory <input>" and hands the request over.
void QueueMakeSingleCSV(std::unique_ptr<CMakeSingleCSVRequest> request);
