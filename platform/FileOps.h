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
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class ClashPolicy { FreeName, Fail };
class FileOpBatch;
class FolderResolver;
struct FileOpResult;

struct FileOpOptions {
    ClashPolicy clash = ClashPolicy::FreeName;
    // CRC-32 the copied file must have (files only).
    std::optional<uint32_t> expectedCrc;
    // Copy even on one volume (tests; moving between two mounts of one volume).
    bool forceCopy = false;
    // Copy of a file: the same file at the destination already is no clash
    // but the copy itself (re-running a copy or backup writes nothing again).
    bool identicalIsDone = false;
    // The folder (Windows form) the destination must lie in as it resolves
    // on disk: when the folder that would hold it leads out of `within`
    // (through a link, say), nothing is written or created and the result
    // names that part in `outside`. Empty: no such rule.
    std::string within;
    // The same for the source of a move (a move deletes it).
    std::string sourceWithin;
    // Resolves those folders; the task's own resolver, so that each folder
    // is resolved once per task (a fresh one when null).
    FolderResolver* resolver = nullptr;
    // Called while copying with bytes done and total; false cancels.
    std::function<bool(uint64_t done, uint64_t total)> progress;
    // Polled while copying; true cancels.
    const std::atomic<bool>* cancel = nullptr;
    // Shares the wait for the disk with the other operations of a batch (see
    // FileOpBatch): the result then arrives through `done`, not as the
    // return value.
    FileOpBatch* batch = nullptr;
    std::function<void(const FileOpResult&)> done;
};

struct FileOpResult {
    bool ok = false;
    std::string destination;   // Windows-form path where the item now is
    bool renamed = false;      // it got a free name because of a clash
    bool nothingToDo = false;  // source and destination are one item
    bool alreadyThere = false; // a copy found the same file at the destination (identicalIsDone)
    bool sourceLeft = false;   // a move copied the item but could not remove the source
    bool inUse = false;        // the source was held open or written meanwhile: left as it was
    bool waiting = false;      // given with a batch: the copy waits for the batch's flush
    std::string outside;       // refused: this part of a path leads out of its `within` folder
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
// With `within` (and `resolver`) of `options`, only an item that lies in
// that folder as it resolves on disk; the rest of `options` is not used.
FileOpResult CarefulDelete(const std::string& path, bool toTrash, const FileOpOptions& options = {});

// Careful copies and moves of files that share their waits for the disk.
// An operation given with FileOpOptions::batch does at once what needs no
// flush: a rename on one volume, a failure, or the copy of a file written
// under its temporary name and verified (size, CRC-32 when given). A copy
// then waits in the batch. Flush() writes every waiting copy to the disk
// together (several flushes in flight), and only then, in the order the
// operations were given, names each copy and, for a move, deletes its
// source after the same last look as alone (unchanged, not held open).
// So the promise of the one careful path stands: a file gets its name only
// once it is complete on the disk, and a source is deleted only once its
// copy is on the disk and verified. Each operation's result goes to its
// `done` once, in the order given, when the batch is flushed (never inside
// the call that gives the operation). The batch flushes by itself when an
// operation comes while it holds `maxItems` copies or `maxBytes` bytes of
// them, and when it is destroyed. One thread uses a batch.
class FileOpBatch {
public:
    using Done = std::function<void(const FileOpResult&)>;
    explicit FileOpBatch(std::size_t maxItems = 64, uint64_t maxBytes = uint64_t(64) << 20);
    ~FileOpBatch();
    FileOpBatch(const FileOpBatch&) = delete;
    FileOpBatch& operator=(const FileOpBatch&) = delete;

    void Flush();
    // Operations given and not yet reported.
    std::size_t Waiting() const { return items_.size(); }

    // Used by the careful path and TemporaryFile: an operation whose
    // result is known already, and a complete temporary file that waits
    // for its flush and then its name.
    struct Item {
        FileOpResult result;                      // so far; final for a finished operation
        Done done;
        std::string temporary;                    // native path, complete and closed; "" when finished
        uint64_t bytes = 0;
        std::function<void(FileOpResult&)> name;  // once flushed: names it (a move deletes its source)
        int flushError = 0;
    };
    void AddFinished(const FileOpResult& result, Done done);
    void AddWaiting(Item item);

private:
    void FlushWhenFull();
    std::vector<Item> items_;
    std::size_t maxItems_, copies_ = 0;
    uint64_t maxBytes_, bytes_ = 0;
};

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
