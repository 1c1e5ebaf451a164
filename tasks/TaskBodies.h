#pragma once
// Tasks that the scheduler and the maintenance jobs start but whose bodies
// belong to other work, as one table installed by each owner at start-up.
// Until then every entry has a harmless default that queues nothing, and the
// callers drop what they made for the task. Called from the window thread and
// from running tasks.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCollectionInfo;
using CollectionPtr = std::shared_ptr<CCollectionInfo>;

// What a maintenance hunt asks of the hunt task: the collections that take
// files back, and the folders to hunt in (each searched recursively, found
// files deleted there, archives neither searched nor changed).
struct HuntJob {
    std::vector<CollectionPtr> collections;
    std::string names;                 // the collections' names joined by ", "
    std::vector<std::string> folders;  // Windows form, ending in '\'
    bool checkFirst = true;            // check the collections before hunting
    bool huntRemoved = false;          // files come back from a Removed folder (no line for a collection that got none)
    bool removeFolderOnly = false;     // a clean-up hunt: only what a move left behind
};

struct TaskBodies {
    // Queues the move of a collection to `target` as the task `name`: at
    // `position` of the queue (1: directly behind the running task) or, with
    // -1, by the queue's rules; the checksum cache moves with the collection.
    // True when queued. Default: no move task (false).
    std::function<bool(const CollectionPtr& collection, const std::string& target, const std::string& name,
                       int position)>
        queueMove;
    // Queues a hunt as the task `name`; true when queued (the task then owns
    // the job). Default: no hunt task (false).
    std::function<bool(std::shared_ptr<HuntJob> job, const std::string& name)> queueHunt;
    // Queues the purge of the collection's Removed folder. Default: false.
    std::function<bool(const CollectionPtr& collection, const std::string& name)> queuePurge;
    // Queues a check of the collection. Default: the check task's own
    // queueing ("Check <name>"), refused for a collection that cannot be checked.
    std::function<bool(const CollectionPtr& collection)> queueCheck;
    // Queues a verification: kind 1 the start task, 2 the end task, 0 the
    // collection's; `hardDisk` picks the hard-disk backup over the disc.
    // Default: no verify task (false).
    std::function<bool(int kind, const CollectionPtr& collection, bool hardDisk)> queueVerify;
    // Queues "Check for new CSVs". Default: nothing (false).
    std::function<bool()> queueNewCsvCheck;
    // The next statistics address of the network and channel rules ("" none).
    // Default: "".
    std::function<std::string()> nextStatsUrl;
    // True while the burn dialog is open. Default: false.
    std::function<bool()> isBurning;
    // True when an update address is set; without one nothing asks for a
    // newer program. Default: false.
    std::function<bool()> updateAddressSet;
    // Asks whether a newer program is offered: -1 the question failed, 1 no,
    // 2 yes (with its version). Default: -1.
    std::function<int(std::string& offeredVersion)> checkUpdateVersion;
    // Downloads and unpacks the offered program; true when it is ready.
    // Default: false.
    std::function<bool()> downloadUpdate;
    // Starts the downloaded program; true when it was started. Default: false.
    std::function<bool()> startDownloadedUpdate;
    // Asks the main window to close the program. Default: nothing.
    std::function<void()> exitProgram;
    // Handles one line of the script's download log (smart caching) on the
    // follower's thread. Default: none (the follower is not started).
    std::function<void(const std::string& line)> smartCacheLine;
};

TaskBodies& GetTaskBodies();
// Every entry back to its default (tests).
void ResetTaskBodies();

// The calls, each falling back to the entry's default.
bool QueueMoveTask(const CollectionPtr& collection, const std::string& target, const std::string& name, int position);
bool QueueHuntTask(std::shared_ptr<HuntJob> job, const std::string& name);
bool QueuePurgeTask(const CollectionPtr& collection, const std::string& name);
bool QueueCheckTask(const CollectionPtr& collection);
bool QueueVerifyTask(int kind, const CollectionPtr& collection, bool hardDisk);
bool IsBurning();
