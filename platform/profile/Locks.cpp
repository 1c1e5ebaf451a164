// The write locks and their waits (see Locks.h), and the thread's marks
// that set them (the window thread, the stop of a wait without a bound).
#include "platform/ProfileIni.h"

#include "platform/profile/Records.h"
#include "platform/profile/Locks.h"
#include "platform/profile/Writes.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

namespace profile {

// Held by every write of this process (before the folder's lock).
std::timed_mutex& WriteMutex()
{
    static std::timed_mutex m;
    return m;
}

thread_local bool t_windowThread = false;
// The present write tries each lock once (the in-process write lock and the
// folder's): set for the window thread's writes, which wait for no lock.
thread_local bool t_tryLocksOnce = false;
// Whether the last write on this thread was kept for later, not made.
thread_local bool t_lastKept = false;
// While above zero, a change that cannot be made now is not kept (see
// ProfileWriteNotKept).
thread_local int t_noKeep = 0;
// Asked by a thread without a bound that waits for a folder's lock: true
// when the work it does is stopped (the write is then kept, not waited for).
std::function<bool()>& LockWaitStop()
{
    static std::function<bool()> stop;
    return stop;
}
std::function<void(const std::string& folder)>& LockWaitNoticeHandler()
{
    static std::function<void(const std::string& folder)> notice;
    return notice;
}
// Why the last change on this thread was not made now, though it may be
// later: no whole read of the file could be had (in the write's bound). No:
// it was made, or refused for a reason that stays.
thread_local NotWhole t_notNow = NotWhole::No;
// Bounds of the present write on this thread (none: wait as long as needed).
thread_local std::optional<WaitClock::time_point> t_lockUntil, t_retryUntil;

// Whether waiting `pause` more stays within the write's bound.
bool MayWait(WaitClock::duration pause)
{
    return !t_retryUntil || WaitClock::now() + pause <= *t_retryUntil;
}

// Takes the in-process write lock within the write's bound (a single try on
// the window thread).
bool LockInProcess(std::unique_lock<std::timed_mutex>& lock)
{
    if (t_tryLocksOnce)
        return lock.try_lock();
    if (!t_lockUntil) {
        lock.lock();
        return true;
    }
    // Tried in short steps, not as one timed wait: a timed wait on the
    // steady clock is pthread_mutex_clocklock, which ThreadSanitizer does
    // not follow (it then takes every later unlock for a fault).
    for (;;) {
        if (lock.try_lock())
            return true;
        const auto now = WaitClock::now();
        if (now >= *t_lockUntil)
            return false;
        std::this_thread::sleep_for(std::min<WaitClock::duration>(*t_lockUntil - now, std::chrono::microseconds(500)));
    }
}

// The folders this program holds locked now (device and inode).
std::mutex& OwnFolderLocksMutex()
{
    static std::mutex m;
    return m;
}
std::vector<std::pair<dev_t, ino_t>>& OwnFolderLocks()
{
    static std::vector<std::pair<dev_t, ino_t>> held;
    return held;
}

// The folders this thread holds locked around its writes
// (WithProfileFolderLock).
thread_local std::vector<std::pair<dev_t, ino_t>> t_heldFolders;
const std::vector<std::pair<dev_t, ino_t>>& HeldFolders() { return t_heldFolders; }

// Whether another program holds the folder's lock now (a single try, let
// go at once): not when the folder is free, nor when this program holds it.
bool FolderLockedByOthers(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool others = false;
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK && fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> lock(OwnFolderLocksMutex());
        const auto& own = OwnFolderLocks();
        others = std::find(own.begin(), own.end(), std::pair<dev_t, ino_t>{st.st_dev, st.st_ino}) == own.end();
    }
    close(fd);
    return others;
}

}  // namespace profile

bool WithProfileFolderLock(const std::string& file, const std::function<void()>& work)
{
    std::string native;
    if (!ToNative(file, native))
        return false;
    const std::string folder = ParentOfNative(WriteTarget(native));
    std::vector<std::pair<dev_t, ino_t>> held = t_heldFolders;
    std::unique_ptr<FolderLock> lock;
    {
        WaitBound bound;
        lock = std::make_unique<FolderLock>(folder, &held, t_tryLocksOnce, FolderAsNamed(file));
    }
    if (lock->fd < 0 || lock->busy)
        return false;
    struct Held {
        std::vector<std::pair<dev_t, ino_t>> before = t_heldFolders;
        ~Held() { t_heldFolders = std::move(before); }
    } restore;
    t_heldFolders = std::move(held);
    work();
    return true;
}

FolderLockMiss WhyProfileFolderNotLocked(const std::string& file)
{
    std::string native;
    if (!ToNative(file, native))
        return FolderLockMiss::CannotOpen;
    const std::string folder = ParentOfNative(WriteTarget(native));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FolderLockMiss::CannotOpen;
    close(fd);
    if (FolderLockedByOthers(folder))
        return FolderLockMiss::OtherProgram;
    if (!t_windowThread && !t_lockUntil && LockWaitStop() && LockWaitStop()())
        return FolderLockMiss::Stopped;
    return FolderLockMiss::OwnWrite;
}

void MarkProfileWindowThread()
{
    t_windowThread = true;
}

bool OnProfileWindowThread() { return t_windowThread; }

void SetProfileLockWaitStop(std::function<bool()> stopped) { LockWaitStop() = std::move(stopped); }

bool ProfileLockWaitStopped() { return LockWaitStop() && LockWaitStop()(); }

void SetProfileLockWaitNotice(std::function<void(const std::string& folder)> notice)
{
    LockWaitNoticeHandler() = std::move(notice);
}

}  // namespace plat
