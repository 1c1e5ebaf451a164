#pragma once
// Moving or copying a whole collection folder (the move, copy and hard-disk
// backup tasks) from the disk list a folder scan made of it. Every file goes
// through the careful file operation (platform/FileOps.h) and keeps its place
// below the folder; an existing target file is never replaced. The disk list
// is not changed: its entries still name the old places.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A file a move put at its new place: where it was and where it is now.
struct PlacedFile {
    std::string from, to;
    bool sourceKept = false;  // only copied (the file could not leave `from`): the take-back removes the copy
};

struct CollectionMoveOptions {
    std::string collection{};     // named in the progress messages
    std::string sourceFolder{};   // the collection folder the list was made of
    std::string targetFolder{};   // the folder the collection goes to
    // Free space of the drive of a path in KiB (null: asked of the system).
    std::function<int64_t(const std::string& path)> freeSpaceKB{};
    // A move notes each file it placed here, in order (a stopped move takes them back).
    std::vector<PlacedFile>* placed = nullptr;
    // A move stops at the first file that cannot go to its new place (its
    // source changed while it was copied, the target drive filled up, a
    // pipe or device, ...); the cause in words comes here.
    std::string* stopCause = nullptr;
};

class CFileList;

// The highest level of `folder` that does not exist yet (empty when the
// whole folder does): what making the folder would make.
std::string FirstMissingLevel(const std::string& folder);

// The folders a move or copy of `list` (a scan of o.sourceFolder) to
// o.targetFolder would make: for each target folder of its files, the
// highest level that does not exist yet (parents of the target folder
// included), each once. What a stopped move made of them may go again
// while it is empty.
std::vector<std::string> FoldersTheTransferMakes(const CFileList& list, const CollectionMoveOptions& o);

// Takes back what a stopped move placed, last file first: a moved file goes
// back to where it was through the careful path (never replacing what is
// there now: a clash gets a free name), and a copy made instead of a move is
// deleted once it is seen to be a second file with the bytes of the one left
// behind (so is the copy a move back leaves at the new place when it cannot
// be removed there). Runs to the end however "Stop processing" stands. The files that
// could not be taken back are named in the log in red.
struct TakeBackResult {
    int movedBack = 0;       // files back at their old place
    int copiesRemoved = 0;   // copies made instead of a move, deleted
    std::vector<std::string> left;  // files still at the new place
};
TakeBackResult TakeBackPlacedFiles(const std::vector<PlacedFile>& placed, const std::string& collection);

// CFileList::CheckMove results other than 1 (may start) and 0 (stopped).
enum CheckMoveResult : int {
    MOVE_NO_ROOM = -1,         // the target drive has too little free space
    MOVE_PATH_TOO_LONG = -2,   // a file's new path would be longer than 2048 characters
    MOVE_NO_TARGET = -3,       // the target folder does not exist and cannot be made
};

// The red log line of the move task for a CheckMove result; empty for 1 and 0.
const char* CheckMoveMessage(int result);

// The longest path a moved file may get.
constexpr size_t kMaxMovedPathLength = 2048;

// True when a move from one folder to the other has to copy the data (the
// drive letters differ, or the folders lie on different volumes): then the
// target must have room.
bool MoveNeedsRoom(const std::string& sourceFolder, const std::string& targetFolder);
