#pragma once
// The one careful way the program moves, copies and deletes a user's files:
// a move is a rename wherever the kernel takes one; where it refuses
// (EXDEV: another file system, or only another mount point of the same disk,
// which the device number does not tell) the copy goes to a
// temporary name beside the destination, is verified, and only then gets its
// name and the source is deleted. A folder with a mount inside (a folder or
// a single file mounted there, as the mount table tells) is never moved,
// copied or sent to the Trash whole, and a delete never enters the mount. An existing destination is never replaced
// (free name "name(1).ext"); a file held open elsewhere, or changed during the
// copy, is never moved; a symbolic link is moved as the link. A failure names
// the path and the reason, and leaves the source in place.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/RemovalNote.h"

namespace plat {

enum class ClashPolicy { FreeName, Fail };
class FileOpBatch;
class FolderResolver;
struct FileOpResult;

struct FileOpOptions {
    ClashPolicy clash = ClashPolicy::FreeName;
    // CRC-32 the copied file must have (files only).
    std::optional<uint32_t> expectedCrc;
    // Copy even where a rename would do (tests).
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
    // A move whose source cannot be removed (a read-only folder, a file
    // held open meanwhile) takes back what it did: what of a folder's
    // source it had removed is put back from the copy, and the copy goes
    // again; the result fails and names the cause, the source is where it
    // was. Only where something cannot be put back does the copy stay
    // (`sourceLeft`). Off: the copy stays beside the source (`sourceLeft`).
    // A file's copy whose name cannot be flushed to the disk goes again
    // either way, the source left where it was.
    bool takeBack = false;
    // A move of a file to another file system notes its source and copy
    // (RemovalNote.h) before the copy is named, so that a start after a cut
    // between the copy's name and the source's removal settles it; true for
    // a caller that keeps a note of its own (a collection's move): none.
    bool ownNote = false;
    // Called while copying with bytes done and total; false cancels.
    std::function<bool(uint64_t done, uint64_t total)> progress;
    // Polled while copying; true cancels.
    const std::atomic<bool>* cancel = nullptr;
    // The first copy of the run into a folder removes the program's own
    // leftovers there (SweepOwnLeftoversOnFirstWrite); false for a task that
    // may not sweep the folder: they stay for a later write.
    bool sweepLeftovers = true;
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
    bool changed = false;      // of those: it was written while it was copied
    bool waiting = false;      // given with a batch: the copy waits for the batch's flush
    bool noSecondFile = false; // a delete resting on a copy: the copy is no other file on disk
    // sourceLeft: the moved file itself, its copy whole at `destination`,
    // could not be removed, and lies here (Windows form) instead of at its
    // own name: the program's hidden temporary name (marked as the source
    // taken aside, for a later sweep: removed there only while its copy
    // holds the same) when its name could not be given back, else a free
    // name beside it. Empty where it is at its own name.
    std::string sourceAt;
    std::string outside;       // refused: this part of a path leads out of its `within` folder
    int errorCode = 0;         // errno of the failure
    std::string error;         // what could not be done (empty on success)
};

// Moves a file or folder to `destination` (a full path, not a folder to put
// it in). Missing folders of the destination are created.
FileOpResult CarefulMove(const std::string& source, const std::string& destination,
                         const FileOpOptions& options = {});
// Tests only: called with the source's native path once the copy of a
// file that a move makes is complete and named and the source had its last
// look, right before it is removed (null: nothing). The source is removed
// only while it is the file that was copied (its identity, size and
// last-write time, taken aside from its name first): one replaced there
// even now stays, and the copy goes again.
void SetMovedCopyHookForTests(std::function<void(const std::string& nativeSource)> hook);
// Copies a file or folder the same way; the source stays.
FileOpResult CarefulCopy(const std::string& source, const std::string& destination,
                         const FileOpOptions& options = {});
// Deletes a file or folder (with its contents), to the Trash when asked.
// A delete that rests on a verified copy of a file names that copy in
// `copyElsewhere`: the file is deleted only when it is a plain file and the
// copy is another plain file on disk (another device or inode, links
// followed), looked at right before the delete. A copy that is the file
// itself however written (other letter case, "..", a link, a bind mount, a
// hard link of it) or that is gone leaves the file where it is
// (`noSecondFile`). With `within` (and `resolver`) of `options`, only an
// item that lies in that folder as it resolves on disk; the rest of
// `options` is not used.
FileOpResult CarefulDelete(const std::string& path, bool toTrash, const std::string& copyElsewhere = {},
                           const FileOpOptions& options = {});

// The program's own temporaries. Every temporary the program makes beside a
// user's files (the careful copy's ".nmc-copy-XXXXXX" file or folder,
// TemporaryFile's ".nmc-copy-XXXXXX", the whole-file writer's
// ".nmc-write-XXXXXX"; X: six letters or digits) is locked (flock) by its
// writer from its making until it has its final name or is gone, and
// carries a mark its writer put on it once locked: an extended attribute
// bound to that very file (its inode) with a random token. A name alone
// proves nothing (a user may name a file so, or copy one): a file or folder
// is a leftover of the program's own only when its name is one of these, it
// bears its mark, and its lock is free (its writer is gone). Anything else
// is a stranger's. Where the file system takes no mark, the temporary is
// made unmarked and what a killed writer leaves of it is never taken for
// the program's own.
inline constexpr char kCopyTemporaryPrefix[] = ".nmc-copy-";
inline constexpr char kWriteTemporaryPrefix[] = ".nmc-write-";
// The name part of the rule only: a single name (no folder part) the
// program gives its temporaries. Never enough to treat a file as its own.
bool IsOwnTemporaryName(const std::string& name);
// What a marked temporary stands for, kept in its mark, so that a sweep
// can tell whether it is the last copy of a file: a leftover is removed only
// where the file it holds is whole elsewhere; else it is given its name (a
// free one beside it, never over another file) and said.
//  - Copy: the copy of `other` (a source file) that is to be named `final`.
//    With `otherStamp` (FileStampOf the source as it was copied), a copy
//    whose source is at `other` unchanged is not its only one, whole or not.
//  - Aside: a moved file's source taken aside for removal (its own name was
//    `final`); its copy is named `other`.
//  - Write: the new content of the file `final` (a list, report, settings).
// Paths native.
struct TemporaryPurpose {
    enum Kind { Unknown, Copy, Aside, Write } kind = Unknown;
    std::string final;
    std::string other;
    uint64_t otherStamp = 0;  // 0: not known
};
// A regular file's identity, size and last-write time in one number (never
// 0), or 0 when `nativePath` is no regular file.
uint64_t FileStampOf(const std::string& nativePath);
// Locks (waiting briefly for a sweep that looks at it) and marks the
// temporary just made and open as `fd`, with its purpose (its folder
// `nativeFolder`, where known, keeps the mark short: one write, which most
// file systems keep in the file's own record); the lock lasts while the
// open file lives (close it, and every dup of it, once the temporary has
// its name or is removed). False when it could not be marked: it is then
// never proved.
bool MarkOwnTemporary(int fd, const TemporaryPurpose& purpose = {}, const std::string& nativeFolder = {});
// Makes a new temporary file "<prefix>XXXXXX" (mode 0600) in a native folder,
// locked and marked with its purpose (where the file system allows, before
// it has its name, so that no kill leaves it unmarked): its descriptor
// (read and write) and native `path`, or -1 (errno set).
int MakeOwnTemporaryFile(const std::string& nativeFolder, const char* prefix, std::string& path,
                         const TemporaryPurpose& purpose = {});
// Takes the mark off the file open as `fd` (once the temporary has its name).
void UnmarkOwnTemporary(int fd);
// Gives the marked temporary open as `fd` another purpose; nothing where it
// bears no mark. Where it cannot be kept (a path too long for the file
// system) the temporary's purpose is not known, and a sweep keeps it unless
// it is empty.
void SetTemporaryPurpose(int fd, const TemporaryPurpose& purpose);
// Notes that the temporary open as `fd` is complete and flushed (fsync): from
// now on it may be the only whole copy of its file. (A copy with its
// source's stamp needs no such note.)
void SetTemporaryWhole(int fd);
// The purpose a temporary at `nativePath` bears, and whether it is whole;
// false when it bears none.
bool ReadTemporaryPurpose(const std::string& nativePath, TemporaryPurpose& purpose, bool& whole);
// The one proof every sweep asks: `nativePath` is a file or folder the
// program made as a temporary and whose writer is gone (see above).
bool IsOwnLeftover(const std::string& nativePath);
// The same proof for a file whose name is not a temporary's and whose
// caller's own name rule stands in for that part (a private temporary
// folder's ".owner"): its mark and its free lock. The file open and locked
// (close the descriptor once done with what it proves), or -1.
int HoldProvedOwnFile(const std::string& nativePath);
// Removes `nativePath` (a folder with what it holds) when it is such a
// leftover: proved under its lock and removed only while it is still the
// file proved, and only where what it holds is whole elsewhere (by its
// purpose: a copy whose source is where it was (by its stamp; without one:
// a copy not yet whole), or whose source or destination holds the same; a
// source taken aside whose copy holds the same; a new content not
// yet whole, or whose file stands; of an unknown purpose, an empty one).
// Else it may be the only whole copy: it is given its name (a free one
// beside it, never over another file), its mark taken off, and a red line
// says where it now is. True when it was removed.
bool RemoveOwnLeftover(const std::string& nativePath);
// Removes the leftovers of the program's own in a native folder: with
// `below`, in its sub-folders too (links never followed, no other file
// system entered). Each removal is reported; the number removed (a leftover
// given its name instead is not counted).
int RemoveOwnLeftovers(const std::string& nativeFolder, bool below = false);
// The first write of this run into a native folder removes the leftovers
// there (RemoveOwnLeftovers); later writes there do nothing more. Each such
// folder is noted first (SetWritingNoteFolder).
void SweepOwnLeftoversOnFirstWrite(const std::string& nativeFolder);
// Where a run notes the folders it writes its temporaries in: a note
// (kWritingNoteName) in the run's own temporary folder, which the run holds
// while it lives and removes when it ends having ended all its work. A run
// that was cut or killed leaves the note; the next start reads it from the
// folder that run left (RemoveLeftoversNotedIn) and removes the program's
// own unfinished copies there, wherever a task was writing (a backup, a
// move, a hunt, a new list). `nativeFolder` gives the folder when first
// needed ("": none, nothing noted); unset, nothing is noted.
inline constexpr char kWritingNoteName[] = ".writing";
void SetWritingNoteFolder(std::function<std::string()> nativeFolder);
// Removes, in each folder the note of a gone run's folder names, the
// leftovers proved the program's own (RemoveOwnLeftovers: nothing by its
// name alone); the number removed.
int RemoveLeftoversNotedIn(const std::string& nativeRunFolder);

// A writer's hold on its temporary while the temporary waits for its name:
// an open descriptor of it (so its lock), closed with the hold.
class TemporaryHold {
public:
    TemporaryHold() = default;
    explicit TemporaryHold(int fd) : fd_(fd) {}
    ~TemporaryHold() { Close(); }
    TemporaryHold(TemporaryHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TemporaryHold& operator=(TemporaryHold&& other) noexcept;
    TemporaryHold(const TemporaryHold&) = delete;
    TemporaryHold& operator=(const TemporaryHold&) = delete;
    int Fd() const { return fd_; }
    // Once the temporary has its name: the mark off, then its final mode
    // (`mode` >= 0; set last, as a mode without write rights keeps the
    // mark), the lock given up.
    void Named(int mode = -1);
    void Close();

private:
    int fd_ = -1;
};

// Careful copies and moves of files that share their waits for the disk.
// An operation given with FileOpOptions::batch does at once what needs no
// flush: a rename on one volume, a failure, or the copy of a file written
// under its temporary name and verified (size, CRC-32 when given). A copy
// then waits in the batch. Flush() writes every waiting copy to the disk
// together (many copies on one local file system with one syncfs, each
// asked for its own write error after it; else several flushes in flight),
// and only then, in the order the
// operations were given, names each copy and, for a move, deletes its
// source after the same last look as alone (unchanged, not held open),
// once the names are on the disk too.
// So the promise of the one careful path stands: a file gets its name only
// once it is complete on the disk, and a source is deleted only once its
// copy is on the disk under its name and verified. The batch flushes by
// itself when an operation comes while it holds `maxItems` copies or
// `maxBytes` bytes of them: such a flush names the copies it wrote and
// leaves the rest of them (their names to the disk, the deletes, the
// results) to the next flush, whose write of the next copies (one syncfs)
// puts those names on the disk as well; where it did not, their folders are
// flushed first. Flush() and the destructor see everything through. Each
// operation's result goes to its `done` once, in the order given, by the
// flush that ends it (never inside the call that gives the operation). One
// thread uses a batch.
class FileOpBatch {
public:
    using Done = std::function<void(const FileOpResult&)>;
    explicit FileOpBatch(std::size_t maxItems = 64, uint64_t maxBytes = uint64_t(64) << 20);
    ~FileOpBatch();
    FileOpBatch(const FileOpBatch&) = delete;
    FileOpBatch& operator=(const FileOpBatch&) = delete;

    void Flush();
    // Operations given and not yet reported.
    std::size_t Waiting() const;

    // Used by the careful path and TemporaryFile: an operation whose
    // result is known already, and a complete temporary file that waits
    // for its flush and then its name.
    struct Item {
        FileOpResult result;                      // so far; final for a finished operation
        Done done;
        std::string temporary;                    // native path, complete and closed; "" when finished
        TemporaryHold hold;                       // its writer's lock on it, until it is named
        uint64_t bytes = 0;
        std::function<void(FileOpResult&, TemporaryHold&)> name;  // once flushed: names it (a move deletes its source)
        std::vector<PendingRemoval> removal;      // a move's source and copy, noted before it is named
        int flushError = 0;
    };
    void AddFinished(const FileOpResult& result, Done done);
    void AddWaiting(Item item);

private:
    struct Named;
    void FlushWhenFull();
    void FlushOnce(bool drain);
    void EndNamed(Named& named, const std::set<dev_t>& synced);
    std::vector<Item> items_;
    std::unique_ptr<Named> named_;  // named by the last flush, the rest waiting for the next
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

// CRC-32 of a native file; false when it cannot be read.
bool NativeFileCrc32(const std::string& nativePath, uint32_t& crc);

}  // namespace plat
