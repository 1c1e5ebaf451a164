#pragma once
// The one careful way the program moves, copies and deletes a user's files
// and folders:
// - a move on one volume is a rename;
// - across volumes (or when asked to copy) the data goes to a temporary name
//   beside the destination, is flushed, its size (and CRC-32 when the caller
//   knows it) compared, and only then given its name; a move deletes the
//   source last;
// - an existing destination is never replaced: the item gets the first free
//   name "name (2).ext", "name (3).ext", ... (or the operation fails, when
//   asked);
// - a delete can go to the Trash;
// - every failure says what could not be done, and what was done stays
//   consistent (a half copy is removed, the source stays).
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plat {

enum class ClashPolicy { FreeName, Fail };

struct FileOpOptions {
    ClashPolicy clash = ClashPolicy::FreeName;
    // CRC-32 the copied file must have (files only).
    std::optional<uint32_t> expectedCrc;
    // Copy even on one volume (tests; moving between two mounts of one volume).
    bool forceCopy = false;
    // Called while copying with bytes done and total; false cancels.
    std::function<bool(uint64_t done, uint64_t total)> progress;
    // Polled while copying; true cancels.
    const std::atomic<bool>* cancel = nullptr;
};

struct FileOpResult {
    bool ok = false;
    std::string destination;   // Windows-form path where the item now is
    bool renamed = false;      // it got a free name because of a clash
    bool nothingToDo = false;  // source and destination are one item
    bool sourceLeft = false;   // a move copied the item but could not remove the source
    int errorCode = 0;         // errno of the failure
    std::string error;         // what could not be done (empty on success)
};

// Moves a file or folder to `destination` (a full path, not a folder to put
// it in). Missing folders of the destination are created.
FileOpResult CarefulMove(const std::string& source, const std::string& destination,
                         const FileOpOptions& options = {});
// Copies a file or folder the same way; the source stays.
FileOpResult CarefulCopy(const std::string& source, const std::string& destination,
                         const FileOpOptions& options = {});
// Deletes a file or folder (with its contents), to the Trash when asked.
FileOpResult CarefulDelete(const std::string& path, bool toTrash);

// The path itself when nothing is there, else the first "name (n).ext" with
// n from 2 that is free (Windows form in and out).
std::string FreeNameFor(const std::string& path);

// CRC-32 of a native file; false when it cannot be read.
bool NativeFileCrc32(const std::string& nativePath, uint32_t& crc);

}  // namespace plat
