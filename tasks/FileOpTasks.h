#pragma once
// The file-operation tasks: delete, back up, copy or move a collection, and
// move or copy the CSVs and reports of many collections.
// Every file goes through the careful path; a delete refuses a root and the
// program's and the script's folders; a stopped copy keeps every source that
// did not reach its new place. A move is a rename of the folder on one
// volume; to another it goes file by file with the copy's progress, and a
// stop (between files or inside one) takes back what reached the new place,
// so the collection stays whole where it was. The trigger key "lastdl" is
// set aside while a collection moves and always put back.
// Worker thread; changes to a record reach it on the window thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/MoveRecords.h"  // the move's note, its settling and the sync file

class TaskContext;

class CCollectionInfo;
using CollectionPtr = std::shared_ptr<CCollectionInfo>;

// The request of one delete, backup, copy or move task.
struct FileOpArgs {
    static constexpr bool kFileOperation = true;  // keeps its place at the end of the queue
    CollectionPtr collection;
    std::string target;               // destination folder of a move, copy or backup
    bool verifyAfterBackup = false;   // ask for the verification of the backup when it is done
    bool discardCacheOnMove = true;   // a move deletes the checksum cache instead of carrying it over
    // Told by a move that ran, before its check: the collection's folder once
    // the move's changes reach the record (the source when it stayed there).
    std::function<void(const std::string& folderAfter)> moveEnded = {};
    // The highest folder of the target that the move command made for this
    // move (empty: the whole target was there). A stopped move removes it
    // again, and what is below it, where nothing is left in them.
    std::string madeFolder = {};
    // The folder the record named when the operation was asked (the queue
    // functions below set it; empty: not compared). An operation whose
    // record names another folder when it runs, one not reached by this
    // program's own moves since (the user's Setup, the script), does nothing
    // and says so.
    std::string askedFolder = {};
    // The record was online when the operation was asked (the queue
    // functions below set it). A move asked so that finds the record
    // Offline when it runs (the user's Offline or Delete, the script's
    // status since) moves nothing while files are still in the folder; a
    // copy or backup does nothing; each says why.
    bool askedOnline = false;
};

// Task bodies. Return values as the queue's tasks give them: DoDelete 0
// when stopped before it began; DoCopy and DoMove 0 when there was nothing
// to do; otherwise 1.
unsigned DoDelete(TaskContext& task, FileOpArgs& request);
unsigned DoHDBackup(TaskContext& task, FileOpArgs& request);
unsigned DoCopy(TaskContext& task, FileOpArgs& request);
unsigned DoMove(TaskContext& task, FileOpArgs& request);
// Called at each folder as a copy, a backup or a move to another disk lists
// the collection's folder (tests: what changes while it is listed).
void SetTransferListingHookForTests(std::function<void(const std::string& folder)> hook);

// The move that now goes file by file (any thread): the collection's name
// as the list shows it, its old and its new folder. Stopped, it takes back
// what reached the new place; ended in the middle, it leaves the files
// where they are and the next start settles it at the new place. Nothing
// while no such move runs.
struct MoveUnderWay {
    std::string collection, from, to;
};
std::optional<MoveUnderWay> FileByFileMoveUnderWay();

// Queueing (any thread). Titles: "Delete %s", "HD Backup collection %s",
// "Copy %s", "Move collection %s". `position` 1 puts the task directly
// behind the running one; -1 follows the queue's rules. False when nothing
// was queued (no collection, or no new tasks are taken).
bool QueueDelete(const CollectionPtr& collection);
bool QueueBackup(const CollectionPtr& collection, const std::string& target, bool verifyAfterBackup);
bool QueueCopy(const CollectionPtr& collection, const std::string& target);
// `discardCache`: the checksum cache is deleted instead of moving with the
// collection (the user's move); the sync and free-space moves carry it over.
// `ended`: FileOpArgs::moveEnded; `madeFolder`: FileOpArgs::madeFolder.
bool QueueMove(const CollectionPtr& collection, const std::string& target, const std::string& title = {},
               int position = -1, bool discardCache = true,
               std::function<void(const std::string& folderAfter)> ended = {}, const std::string& madeFolder = {});

// What the batches of one "Move ALL CSVs and reports" run moved and left
// where it was (each with its red line already): its closing task says it.
struct MoveAllTally {
    std::mutex mutex;
    int moved = 0;                  // CSVs and reports that went
    std::vector<std::string> left;  // "the CSV of NAME (path)", "the report of NAME (path)"
};

// The CSV and report tasks, over the collections of a batch.
struct CollectionBatch {
    std::vector<CollectionPtr> collections;
    std::shared_ptr<MoveAllTally> tally{};  // a Move ALL run's: what this batch moved and left goes there
};
using CollectionBatchTask = unsigned (*)(TaskContext& task, CollectionBatch& request);
unsigned DoDeleteReport(TaskContext& task, CollectionBatch& request);
unsigned DoMoveReport(TaskContext& task, CollectionBatch& request);
unsigned DoCopyCSV(TaskContext& task, CollectionBatch& request);
unsigned DoMoveCSV(TaskContext& task, CollectionBatch& request);
// "Move CSV..." of one collection into a folder the user chose. The task
// waits for the trigger folder's lock (and for a trigger file that does not
// show the record whole yet) as long as it is not stopped, asks under that
// lock whether the list may move, and moves the list the record names then.
struct CsvIntoFolder {
    CollectionPtr collection;
    std::string folder;  // Windows form
};
unsigned DoMoveCSVInto(TaskContext& task, CsvIntoFolder& request);
// Queues it as "Move CSV of <name>"; false when nothing was queued.
bool QueueMoveCsvInto(const CollectionPtr& collection, const std::string& folder);
// Queued behind a batch of CSV and report moves: "Done moving CSVs and
// Reports" when the run's tally holds nothing left, else how many went and
// each that was left where it was.
unsigned DoSayCSVsAndReportsMoved(TaskContext& task, CollectionBatch& request);
// Queues one of the batch tasks above under `title`.
bool QueueCollectionBatch(CollectionBatchTask task, std::vector<CollectionPtr> collections, const std::string& title,
                          std::shared_ptr<MoveAllTally> tally = {});
// "Move ALL CSVs and reports" (copies of the CSVs with `copyCsvs`): the CSV
// batch, the report batch and the closing task that says what they did,
// queued in one step in that order, each run once the one before it has
// ended; nothing when there are no collections. False when nothing was queued.
bool QueueMoveAll(std::vector<CollectionPtr> collections, bool copyCsvs);
