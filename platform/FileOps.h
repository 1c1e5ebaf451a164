#pragma once
// The one careful way the program moves, copies and deletes a user's files:
// a move on one volume is a rename; across volumes the copy goes to a
// temporary name beside the destination, is verified, and only then gets its
// name and the source is deleted. An existing destination is never replaced
// (free name "name(1).ext"); a file held open elsewhere, or changed during the
// copy, is never moved; a symbolic link is moved as the link. A failure names
// the path and the reason, and leaves the source in place.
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
    // Copy of a file: the same file at the destination already is no clash
    // but the copy itself (re-running a copy or backup writes nothing again).
    bool identicalIsDone = false;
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
    bool alreadyThere = false; // a copy found the same file at the destination (identicalIsDone)
    bool sourceLeft = false;   // a move copied the item but could not remove the source
    bool inUse = false;        // the source was held open or written meanwhile: left as it was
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

// The one rule for a free numbered name (Windows form in and out): for
// n = 1, 2, 3 ..., the path with "(n)" put before the last dot of its file
// name (appended when the name has none), the first for which nothing
// exists (not even a dangling link): "D:\c\a.jpg" -> "D:\c\a(1).jpg",
// "D:\c\readme" -> "D:\c\readme(1)". Empty when none is free.
std::string NumberedFreeName(const std::string& path);
// The path itself when nothing exists there, else NumberedFreeName(path).
std::string FreeNameFor(const std::string& path);

// The temporary files and folders the program itself leaves beside a user's
// files while it works: the careful copy's ".nmc-copy-XXXXXX" and the
// atomic replacement's ".nmc-write-XXXXXX" (X: six letters or digits). True
// for such a single name (no folder part); a leftover after a crash can go.
bool IsOwnTemporaryName(const std::string& name);
inline constexpr char kCopyTemporaryPrefix[] = ".nmc-copy-";
inline constexpr char kWriteTemporaryPrefix[] = ".nmc-write-";

// CRC-32 of a native file; false when it cannot be read.
bool NativeFileCrc32(const std::string& nativePath, uint32_t& crc);

}  // namespace plat
