#pragma once
// A fault a test turns on at the file operations of the portable layer, so
// that every refusal a disk can give is met on purpose: "the Nth call of
// these kinds fails with EROFS / ENOSPC / EACCES / EIO / EXDEV".
//
// - Off by default; while off each operation pays one relaxed atomic load.
// - One plan at a time (FaultPlan), armed by a FaultArmed scope and
//   disarmed when it ends (or by Disarm).
// - Calls are counted among the kinds the plan names, on the thread that
//   armed it, or on every thread (a task's helpers too) when the plan says
//   so. The Nth such call, and the `times - 1` after it (every one after it
//   with times = 0), fails: the operation is not made, errno holds the
//   plan's error and the caller takes its own failure path as for a real
//   refusal.
// - A write of a plan with `shortWrite` puts the first half of its bytes on
//   disk and returns that count (a disk filling up part-way); a write of
//   one byte fails outright.
// - The kinds: open for writing, write, rename, link, unlink, mkdir, rmdir,
//   the copy of a file's bytes, fsync, chmod, the Trash's record, the
//   profile writer's temporary file and its rename over the file, and the
//   append to a shared file. A site may count as more than one kind (the
//   append's write is kWrite and kAppend).
// - A plan with `crash` stands for a kill between two steps: the Nth counted
//   call ends the process at once (_exit with kCrashExit) before its
//   operation is made, so the disk holds the N-1 made before it.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>

namespace plat::fault {

enum Kind : uint32_t {
    kOpenForWriting = 1u << 0,
    kWrite = 1u << 1,
    kRename = 1u << 2,
    kLink = 1u << 3,
    kUnlink = 1u << 4,
    kMkdir = 1u << 5,
    kRmdir = 1u << 6,
    kCopy = 1u << 7,
    kFsync = 1u << 8,
    kChmod = 1u << 9,
    kTrashRecord = 1u << 10,
    kProfileTemporary = 1u << 11,
    kProfileReplace = 1u << 12,
    kAppend = 1u << 13,
    kAnyKind = (1u << 14) - 1,
};

struct FaultPlan {
    uint32_t kinds = kAnyKind;
    int nth = 1;           // the first call that fails (1: the first of the kinds)
    int times = 1;         // how many fail from the Nth on; 0: every one until disarmed
    int error = EIO;       // EROFS, ENOSPC, EACCES, EIO, EXDEV...
    bool shortWrite = false;
    bool everyThread = false;
    bool crash = false;    // the Nth call ends the process (kCrashExit) instead of failing
    // A network share's client (SMB/CIFS) in front of the disk: see "The
    // share" below. With `dropMs` the calls fail from the Nth on for that
    // long (the connection gone a while) in place of `times` calls.
    bool share = false;
    bool shareInodes = false;  // with `share`: each look at a file answers a new inode number
    int dropMs = 0;
};

// The exit code of a process a crash plan ended.
constexpr int kCrashExit = 86;

// Arms the plan for its lifetime (a second scope replaces the first).
class FaultArmed {
public:
    explicit FaultArmed(const FaultPlan& plan);
    ~FaultArmed();
    FaultArmed(const FaultArmed&) = delete;
    FaultArmed& operator=(const FaultArmed&) = delete;
    // The calls of the plan's kinds counted so far, and those failed.
    int Calls() const;
    int Failed() const;
    // Disarms early (the room returns, the mount is writable again).
    void Disarm();
};

extern std::atomic<bool> g_armed;
bool FailSlow(uint32_t kinds);
ssize_t WriteSlow(int fd, const void* data, std::size_t size, uint32_t kinds);

// At an operation of `kinds`: true (errno set) when it is to fail.
inline bool Fails(uint32_t kinds)
{
    return g_armed.load(std::memory_order_relaxed) && FailSlow(kinds);
}
// The read side, for a disk that refuses one file (a damaged inode gives
// EBADMSG or EIO, a permission EACCES): while a ReadFaultArmed scope lives,
// every look at (stat in a folder's listing), open for reading of, or read
// from a file of the given name on disk (its last part, in any folder)
// fails with the error given, on every thread. Off: one relaxed load at
// each site. For tests only.
enum ReadKind : uint32_t {
    kLook = 1u << 0,
    kOpenForReading = 1u << 1,
    kReadBytes = 1u << 2,
};
class ReadFaultArmed {
public:
    ReadFaultArmed(const char* nativeName, uint32_t kinds, int error);
    ~ReadFaultArmed();
    ReadFaultArmed(const ReadFaultArmed&) = delete;
    ReadFaultArmed& operator=(const ReadFaultArmed&) = delete;
};
extern std::atomic<bool> g_readArmed;
bool ReadFailSlow(const char* nativeName, uint32_t kinds);
bool ReadFailSlowFd(int fd, uint32_t kinds);
// At a look or read of the entry `nativeName` (a name or a path): true
// (errno set) when it is to fail.
inline bool ReadFails(const char* nativeName, uint32_t kinds)
{
    return g_readArmed.load(std::memory_order_relaxed) && ReadFailSlow(nativeName, kinds);
}
// The same for an open file.
inline bool ReadFailsFd(int fd, uint32_t kinds)
{
    return g_readArmed.load(std::memory_order_relaxed) && ReadFailSlowFd(fd, kinds);
}

// write(2) with the fault point in front of it.
ssize_t WriteSys(int fd, const void* data, std::size_t size);
inline ssize_t Write(int fd, const void* data, std::size_t size, uint32_t kinds = kWrite)
{
    if (!g_armed.load(std::memory_order_relaxed))
        return WriteSys(fd, data, size);
    return WriteSlow(fd, data, size, kinds);
}

// --- The share ------------------------------------------------------------------------
// While a plan with `share` is armed, the portable layer meets a network
// share's client rather than a local disk:
// - renameat2 knows no flags (EINVAL): the callers' look-then-rename path;
// - a rename onto an existing file is not atomic: the target is unlinked,
//   then the rename made (the name briefly absent);
// - a rename the plan fails (a call of its kinds with kRename) unlinks its
//   target first, then fails with the plan's error (EBUSY: the source is
//   open; EIO: the connection lost half way);
// - each look (stat, lstat, fstat, fstatat) answers the modified time in
//   2-second units (rounded down), and with `shareInodes` a new inode number
//   for a file at each look (a client that makes them up).
// A drop of the connection is a plan of ENOTCONN or EIO with `times` calls
// or `dropMs`. Off: one relaxed load at each site.
extern std::atomic<bool> g_share;
void ShareLookSlow(struct stat* st);
inline int Look(int rc, struct stat* st)
{
    if (rc == 0 && g_share.load(std::memory_order_relaxed))
        ShareLookSlow(st);
    return rc;
}
inline int Stat(const char* path, struct stat* st) { return Look(::stat(path, st), st); }
inline int Lstat(const char* path, struct stat* st) { return Look(::lstat(path, st), st); }
inline int Fstat(int fd, struct stat* st) { return Look(::fstat(fd, st), st); }
inline int Fstatat(int dfd, const char* path, struct stat* st, int flags)
{
    return Look(::fstatat(dfd, path, st, flags), st);
}

// At a rename of `from` that replaces `to` (made by Rename or RenameAt2
// after): true (errno set) when it is to fail; on a share the target, when
// another file, is gone then. A rename that never replaces asks Fails.
bool RenameFailsSlow(uint32_t kinds, const char* from, const char* to);
inline bool RenameFails(uint32_t kinds, const char* from, const char* to)
{
    return g_armed.load(std::memory_order_relaxed) && RenameFailsSlow(kinds, from, to);
}
// rename(2) and renameat2(2) (AT_FDCWD both) as the disk gives them: a
// share's client's way while one is armed. No fault is counted here.
int RenameSlow(const char* from, const char* to);
inline int Rename(const char* from, const char* to)
{
    return g_share.load(std::memory_order_relaxed) ? RenameSlow(from, to) : ::rename(from, to);
}
int RenameAt2(const char* from, const char* to, unsigned flags);

}  // namespace plat::fault
