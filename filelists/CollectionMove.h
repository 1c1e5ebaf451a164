#pragma once
// Moving or copying a whole collection folder to another folder or drive
// (the move, copy and hard-disk backup tasks), on the disk list a folder
// scan made of it:
//
//   CollectionMoveOptions o{.collection = "Alpha", .sourceFolder = "D:\\Coll\\Alpha",
//                           .targetFolder = "E:\\Coll\\Alpha"};
//   if (disk.CheckMove(o, &stopped) == 1) disk.MoveFiles(o, copiedInstead, &stopped);
//
// - every file keeps its place below the folder: its sub-folder below the
//   source joined to the target, then its name;
// - each file goes through the careful file operation (platform/FileOps.h):
//   a rename on one volume, else copy, verify and only then delete the
//   source; a file that cannot be moved (held open, or the source could not
//   be removed after its copy) is copied instead and named in the list of
//   copies; an existing file at the target is never replaced: the file gets
//   the free name "name(1).ext" and a log line says so; a copy (or backup)
//   that finds the same file there already (same size and bytes) counts it
//   as copied and writes nothing;
// - room is tested first whenever the two folders lie on different drives
//   or volumes: the check compares the files' KiB with the free KiB, the
//   move and the copy want 10 % more; on one volume nothing needs room; a
//   copy counts no room for a file that a file of the same size awaits at
//   its place (a run before left it there);
// - progress goes to the collection list view ("Moving %s" / "Copying %s",
//   then "Moved %d of %d Speed:%s" / "Copied %d of %d Speed:%s" at most once
//   a second); "Stop processing" ends the pass between files and within a
//   file's copy (the half copy is removed, the source stays).
// The disk list is not changed: its entries still name the old places.
#include <cstdint>
#include <functional>
#include <string>

struct CollectionMoveOptions {
    std::string collection{};     // named in the progress messages
    std::string sourceFolder{};   // the collection folder the list was made of
    std::string targetFolder{};   // the folder the collection goes to
    // Free space of the drive of a path in KiB (null: asked of the system).
    std::function<int64_t(const std::string& path)> freeSpaceKB{};
};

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
