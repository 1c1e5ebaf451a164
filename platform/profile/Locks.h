#pragma once
// The locks of a write and their waits: this program's in-process write
// lock (never held while waiting for another program), each folder's lock
// shared with the script (flock on the folder), the folders this program
// holds locked now, and the bounds a thread sets for its write (the window
// thread tries each lock once). The thread-local state of the present
// write lives here.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plat::profile {

// How long the writer thread tries a file in a round (its settle pauses and
// retries); the window thread waits for no lock, retry or settle pause.
constexpr auto kWriterRoundTries = std::chrono::milliseconds(60);
// How long the writer thread waits for a file's locks for a write it makes
// again (see ProfileWriteNotKept).
constexpr auto kRoundLockBound = std::chrono::milliseconds(200);

using WaitClock = std::chrono::steady_clock;

// Held by every write of this process (before the folder's lock).
std::timed_mutex& WriteMutex();

extern thread_local bool t_windowThread;
// The present write tries each lock once (the in-process write lock and the
// folder's): set for the window thread's writes, which wait for no lock.
extern thread_local bool t_tryLocksOnce;
// Whether the last write on this thread was kept for later, not made.
extern thread_local bool t_lastKept;
// While above zero, a change that cannot be made now is not kept (see
// ProfileWriteNotKept).
extern thread_local int t_noKeep;
// Bounds of the present write on this thread (none: wait as long as needed).
extern thread_local std::optional<WaitClock::time_point> t_lockUntil, t_retryUntil;
// Asked by a thread without a bound that waits for a folder's lock: true
// when the work it does is stopped (the write is then kept, not waited for).
std::function<bool()>& LockWaitStop();
// Told by such a thread when its wait for another program's lock has lasted
// a moment, and again ("") when that wait is over (SetProfileLockWaitNotice).
std::function<void(const std::string& folder)>& LockWaitNoticeHandler();

// How long a wait for another program's lock lasts before it is told: a
// lock the script holds for a moment is no news.
constexpr auto kLockWaitNoticeAfter = std::chrono::milliseconds(300);

bool FolderLockedByOthers(const std::string& folder);

// The folder of `file` as its path names it (a wait for its lock is told
// so), with its last separator; "" for a bare name.
inline std::string FolderAsNamed(const std::string& file)
{
    const size_t cut = file.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
}

// One wait for the lock of `folder`: tells the notice once the lock has been
// found held for kLockWaitNoticeAfter, by another program, on a thread with
// no bound, and that the wait is over when it goes. `shown`: the folder as
// the notice names it.
class LockWaitNotice {
public:
    LockWaitNotice(std::string folder, std::string shown) : m_folder(std::move(folder)), m_shown(std::move(shown)) {}
    ~LockWaitNotice()
    {
        if (m_told && LockWaitNoticeHandler())
            LockWaitNoticeHandler()(std::string());
    }
    // A try found the lock held by another program.
    void Busy()
    {
        if (m_told || t_lockUntil || t_tryLocksOnce || !LockWaitNoticeHandler())
            return;
        const auto now = WaitClock::now();
        if (!m_since)
            m_since = now;
        if (now - *m_since < kLockWaitNoticeAfter || !FolderLockedByOthers(m_folder))
            return;
        m_told = true;
        LockWaitNoticeHandler()(m_shown);
    }
    LockWaitNotice(const LockWaitNotice&) = delete;
    LockWaitNotice& operator=(const LockWaitNotice&) = delete;

private:
    std::string m_folder, m_shown;
    std::optional<WaitClock::time_point> m_since;
    bool m_told = false;
};

// Sets the bounds of a write for the thread while it lasts (an outer one
// stays): the window thread's on the window thread, none elsewhere.
class WaitBound {
public:
    WaitBound() : WaitBound(WindowBound(), WindowBound())
    {
        // The window thread takes each lock at once or not at all, and reads
        // a file once: what cannot be written now is kept and made by the
        // writer thread.
        if (set && t_windowThread)
            t_tryLocksOnce = true;
    }
    WaitBound(std::optional<WaitClock::duration> locks, std::optional<WaitClock::duration> retries)
    {
        if (t_lockUntil || t_retryUntil)
            return;
        set = true;
        const auto now = WaitClock::now();
        if (locks)
            t_lockUntil = now + *locks;
        if (retries)
            t_retryUntil = now + *retries;
    }
    ~WaitBound()
    {
        if (set)
            t_lockUntil.reset(), t_retryUntil.reset(), t_tryLocksOnce = false;
    }
    WaitBound(const WaitBound&) = delete;
    WaitBound& operator=(const WaitBound&) = delete;

private:
    static std::optional<WaitClock::duration> WindowBound()
    {
        return t_windowThread ? std::optional(WaitClock::duration::zero()) : std::nullopt;
    }
    bool set = false;
};

// Whether waiting `pause` more stays within the write's bound.
bool MayWait(WaitClock::duration pause);
// Takes the in-process write lock within the write's bound (a single try on
// the window thread).
bool LockInProcess(std::unique_lock<std::timed_mutex>& lock);

// The folders this program holds locked now (device and inode).
std::mutex& OwnFolderLocksMutex();
std::vector<std::pair<dev_t, ino_t>>& OwnFolderLocks();

// The folder's lock between the programs that write these files; within
// the write's bound when it has one (`busy`: not had in that time).
struct FolderLock {
    int fd = -1;
    bool locked = false;
    bool busy = false;
    // `held`: the folders this thread holds locked already (several names
    // may lead to one folder: it is locked once, or the second lock would
    // wait for the first for ever).
    // `once`: a single try. `shown`: the folder as a wait for it is told
    // (else as `folder` names it).
    explicit FolderLock(const std::string& folder, std::vector<std::pair<dev_t, ino_t>>* held = nullptr,
                        bool once = false, const std::string& shown = {})
    {
        fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st;
        bool listed = false;
        if (held && fstat(fd, &st) == 0) {
            const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
            if (std::find(held->begin(), held->end(), id) != held->end())
                return;
            held->push_back(id);
            listed = true;
        }
        // Tried again and again until the bound, never waited on: without
        // a bound, until had or the work is stopped.
        auto pause = std::chrono::milliseconds(2);
        LockWaitNotice notice(folder, shown.empty() ? folder : shown);
        while (flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EINTR || errno == EWOULDBLOCK)) {
            if (errno == EWOULDBLOCK &&
                (once || (t_lockUntil ? WaitClock::now() >= *t_lockUntil : LockWaitStop() && LockWaitStop()()))) {
                busy = true;
                if (listed)
                    held->pop_back();
                return;
            }
            if (errno == EWOULDBLOCK)
                notice.Busy();
            std::this_thread::sleep_for(pause);
            if (!t_lockUntil)
                pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
        locked = true;
        if (fstat(fd, &st) == 0) {
            id = {st.st_dev, st.st_ino};
            std::lock_guard<std::mutex> lock(OwnFolderLocksMutex());
            OwnFolderLocks().push_back(id);
        }
    }
    ~FolderLock()
    {
        if (fd >= 0) {
            if (locked) {
                {
                    std::lock_guard<std::mutex> lock(OwnFolderLocksMutex());
                    auto& own = OwnFolderLocks();
                    if (auto it = std::find(own.begin(), own.end(), id); it != own.end())
                        own.erase(it);
                }
                flock(fd, LOCK_UN);
            }
            close(fd);
        }
    }
    std::pair<dev_t, ino_t> id{};
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
};

// The folders this thread holds locked already (WithProfileFolderLock).
const std::vector<std::pair<dev_t, ino_t>>& HeldFolders();

// Whether another program holds the folder's lock now (a single try, let
// go at once): not when the folder is free, nor when this program holds it.
bool FolderLockedByOthers(const std::string& folder);

// The in-process write lock and the folder's lock of one write. The
// in-process lock is never held while waiting for another program: between
// tries of the folder's lock it is let go, so that this program's other
// writes (the window's first) never wait behind that wait. Within the
// write's bound when it has one; else until had, or until the work is
// stopped. `busy`: not had in that time (`inProcessBusy`: the in-process
// lock was what could not be had); `fd < 0` of the folder lock: the folder
// cannot be opened.
struct WriteLocks {
    std::unique_lock<std::timed_mutex> inProcess{WriteMutex(), std::defer_lock};
    std::unique_ptr<FolderLock> folder;
    bool busy = false;
    bool inProcessBusy = false;
    // `shown`: the folder as a wait for its lock is told (else `folderPath`).
    bool Take(const std::string& folderPath, const std::string& shown = {})
    {
        auto pause = std::chrono::milliseconds(1);
        LockWaitNotice notice(folderPath, shown.empty() ? folderPath : shown);
        for (;;) {
            if (!LockInProcess(inProcess)) {
                busy = inProcessBusy = true;
                return false;
            }
            std::vector<std::pair<dev_t, ino_t>> held = HeldFolders();  // held around the write: no second lock
            folder = std::make_unique<FolderLock>(folderPath, &held, true);
            if (folder->fd < 0)
                return false;
            if (!folder->busy)
                return true;
            folder.reset();
            inProcess.unlock();
            const auto now = WaitClock::now();
            if (t_tryLocksOnce || (t_lockUntil ? now >= *t_lockUntil : LockWaitStop() && LockWaitStop()())) {
                busy = true;
                return false;
            }
            notice.Busy();
            auto wait = WaitClock::duration(pause);
            if (t_lockUntil)
                wait = std::min(wait, *t_lockUntil - now);
            std::this_thread::sleep_for(wait);
            pause = std::min(pause * 2, std::chrono::milliseconds(t_lockUntil ? 5 : 20));
        }
    }
};

}  // namespace plat::profile
