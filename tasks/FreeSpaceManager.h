#pragma once
// The free-space manager ("Simple collection manager"): moves whole
// collections off drives that run short of space. Drives are sources
// (MoveFrom), destinations (MoveTo) or both; a source is short when its
// free space is below the threshold (Threshold GB). One run picks the
// neediest short source, the destination with the most free space, and on
// the source the largest movable collection below 90 % of that free space,
// and queues its move directly behind itself, then itself again behind the
// move: moves go on one by one until nothing is short or nothing fits.
//
// What a run never does:
// - take a drive whose free space could not be read for short of space
//   (nor offer it as a destination); it is logged once and left alone;
// - pick a collection marked "Don't move" (NoMove), offline, locked,
//   read-only, seeded or being backed up;
// - pick again a collection whose earlier move left it where it was: it is
//   left alone (logged once) until its folder changes, so a failed move is
//   not retried in a loop;
// - go on when the move task could not be queued.
// The move itself is the move task's: the careful file path, with its own
// room test before it starts.
//
// Threads: RunFreeSpaceManager runs as a task (it is at index 0 of the queue,
// so its inserts at 1 and 2 run next); QueueFreeSpaceManager from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // Chooses a collection and the destination root; false when there is
    // nothing to do.
    bool SelectMove(const std::vector<CollectionPtr>& collections, CollectionPtr& chosen, std::string& destination);
    // The neediest source not in `excluded` ("" none) and its free MB minus
    // the threshold; a drive whose space cannot be read is skipped.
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

// Task function of "Run Simple collection manager"; ignores its argument.
unsigned RunFreeSpaceManager(TaskContext& task, void* unused);
// Queues "Run Simple collection manager" by the queue's rules.
void QueueFreeSpaceManager();

// For tests: the drive letters the run looks at (default: the mapped fixed
// and remote drives) and the free-space query (default: the file system).
struct SpaceManagerSystem {
    std::function<std::vector<char>()> fixedOrRemoteDrives;
    CSpaceManager::FreeSpaceQuery freeSpace;
};
SpaceManagerSystem& GetSpaceManagerSystem();
// Forgets the collections whose move failed (tests).
void ResetSpaceManagerMemory();
