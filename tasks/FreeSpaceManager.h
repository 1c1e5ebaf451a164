#pragma once
// The free-space manager ("Simple collection manager"): moves whole
// collections, one by one, off drives that run short of space. A drive whose
// free space cannot be read counts as empty (said once in the log). Each
// move tells where it left its collection: the next run goes by that folder
// even before the record has it, and a collection that its move left where
// it was is not picked again until its folder changes (no retry loop).
// RunFreeSpaceManager runs as a task at index 0 of the queue, so its inserts
// at 1 and 2 run next; QueueFreeSpaceManager from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CTask;
class TaskContext;

class CCollectionInfo;
using CollectionPtr = std::shared_ptr<CCollectionInfo>;

// The drives of one run; values are whole MB.
class CSpaceManager {
public:
    // Free bytes available to the program on a drive root ("D:\"); false
    // when they cannot be read.
    using FreeSpaceQuery = std::function<bool(const std::string& root, uint64_t& freeBytes)>;

    CSpaceManager(int thresholdMB, FreeSpaceQuery query = {});
    void AddMoveFromDrive(const std::string& path);
    void AddMoveToDrive(const std::string& path);
    // Chooses a collection (from copies of the records, taken under their
    // locks) and the destination root; false when there is nothing to do.
    bool SelectMove(const std::vector<CollectionPtr>& collections, CollectionPtr& chosen, std::string& destination);
    // The neediest source not in `excluded` ("" none) and its free MB minus
    // the threshold; a drive whose space cannot be read has 0 MB free.
    std::string PickSourceDrive(int& value, const std::string& excluded);
    // The destination with the most free MB ("" none).
    std::string PickDestinationDrive(int& value);

    int threshold;  // MB
    std::vector<std::string> sources;       // roots, letter order
    std::vector<std::string> destinations;  // roots, letter order

private:
    bool FreeMB(const std::string& root, int& mb);
    FreeSpaceQuery query;
};

// The largest movable collection on the source root's drive below 90 % of
// `destinationFreeMB` (at least 1 MB); null when none.
CollectionPtr PickCollectionToMove(const std::vector<CollectionPtr>& collections, const std::string& sourceRoot,
                                   int destinationFreeMB);

// The request of "Run Simple collection manager": it takes no arguments.
struct FreeSpaceRequest {};
// Body of "Run Simple collection manager".
unsigned RunFreeSpaceManager(TaskContext& task, FreeSpaceRequest& request);
// The task "Run Simple collection manager", to be queued.
std::unique_ptr<CTask> MakeFreeSpaceManagerTask();
// Queues "Run Simple collection manager" by the queue's rules.
void QueueFreeSpaceManager();

// For tests: the drive letters the run looks at (default: the mapped fixed
// and remote drives) and the free-space query (default: the file system).
struct SpaceManagerSystem {
    std::function<std::vector<char>()> fixedOrRemoteDrives;
    CSpaceManager::FreeSpaceQuery freeSpace;
};
SpaceManagerSystem& GetSpaceManagerSystem();
// Forgets the queued moves and what was logged (tests).
void ResetSpaceManagerMemory();
