// The fault point of the portable layer's file operations (see FaultPoint.h).
#include "platform/FaultPoint.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace plat::fault {

std::atomic<bool> g_armed{false};

namespace {

struct Armed {
    FaultPlan plan;
    std::thread::id owner;
    int calls = 0;
    int failed = 0;
    std::chrono::steady_clock::time_point dropStart{};
};

// A share plan's client makes up inode numbers (FaultPoint.h).
std::atomic<bool> g_shareInodes{false};

std::mutex& PlanMutex()
{
    static std::mutex m;
    return m;
}

Armed& Current()
{
    static Armed armed;
    return armed;
}

// A crash plan's Nth call: the process ends here, as a kill would end it,
// with nothing flushed and the call's operation not made.
void CrashIfPlanned(const Armed& a)
{
    if (a.plan.crash)
        ::_exit(kCrashExit);
}

// A plan with `dropMs`: the call is one while the connection is gone (from
// the Nth call on, for that long).
bool InDrop(Armed& a, int call)
{
    const auto now = std::chrono::steady_clock::now();
    if (call == a.plan.nth)
        a.dropStart = now;
    return call >= a.plan.nth && now - a.dropStart < std::chrono::milliseconds(a.plan.dropMs);
}

// Counts a call of `kinds`: true when it is to fail (errno: the plan's).
bool CountCall(uint32_t kinds, bool& shortWrite)
{
    std::lock_guard<std::mutex> lock(PlanMutex());
    Armed& a = Current();
    if (!g_armed.load(std::memory_order_relaxed) || (a.plan.kinds & kinds) == 0)
        return false;
    if (!a.plan.everyThread && std::this_thread::get_id() != a.owner)
        return false;
    const int call = ++a.calls;
    if (a.plan.dropMs > 0 ? !InDrop(a, call) : call < a.plan.nth || (a.plan.times > 0 && call >= a.plan.nth + a.plan.times))
        return false;
    CrashIfPlanned(a);
    ++a.failed;
    shortWrite = a.plan.shortWrite;
    errno = a.plan.error;
    return true;
}

}  // namespace

FaultArmed::FaultArmed(const FaultPlan& plan)
{
    std::lock_guard<std::mutex> lock(PlanMutex());
    Current() = Armed{plan, std::this_thread::get_id(), 0, 0};
    g_share.store(plan.share);
    g_shareInodes.store(plan.share && plan.shareInodes);
    g_armed.store(true);
}

FaultArmed::~FaultArmed() { Disarm(); }

void FaultArmed::Disarm()
{
    std::lock_guard<std::mutex> lock(PlanMutex());
    g_armed.store(false);
    g_share.store(false);
    if (g_shareInodes.exchange(false))
        ForgetInodesDrift();  // the made-up numbers were the plan's, not the disk's
}

int FaultArmed::Calls() const
{
    std::lock_guard<std::mutex> lock(PlanMutex());
    return Current().calls;
}

int FaultArmed::Failed() const
{
    std::lock_guard<std::mutex> lock(PlanMutex());
    return Current().failed;
}

bool FailSlow(uint32_t kinds)
{
    bool shortWrite = false;
    return CountCall(kinds, shortWrite);
}

ssize_t WriteSys(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

ssize_t WriteSlow(int fd, const void* data, std::size_t size, uint32_t kinds)
{
    bool shortWrite = false;
    if (!CountCall(kinds, shortWrite))
        return ::write(fd, data, size);
    const int error = errno;
    if (!shortWrite || size < 2)
        return -1;
    const ssize_t wrote = ::write(fd, data, size / 2);
    errno = error;
    return wrote;
}

std::atomic<bool> g_readArmed{false};

namespace {

struct ReadArmed {
    std::string name;
    uint32_t kinds = 0;
    int error = 0;
};

ReadArmed& CurrentRead()
{
    static ReadArmed armed;
    return armed;
}

}  // namespace

ReadFaultArmed::ReadFaultArmed(const char* nativeName, uint32_t kinds, int error)
{
    std::lock_guard<std::mutex> lock(PlanMutex());
    CurrentRead() = ReadArmed{nativeName, kinds, error};
    g_readArmed.store(true);
}

ReadFaultArmed::~ReadFaultArmed()
{
    std::lock_guard<std::mutex> lock(PlanMutex());
    g_readArmed.store(false);
}

bool ReadFailSlow(const char* nativeName, uint32_t kinds)
{
    const char* slash = std::strrchr(nativeName, '/');
    const char* name = slash ? slash + 1 : nativeName;
    std::lock_guard<std::mutex> lock(PlanMutex());
    const ReadArmed& a = CurrentRead();
    if (!g_readArmed.load(std::memory_order_relaxed) || (a.kinds & kinds) == 0 || a.name != name)
        return false;
    errno = a.error;
    return true;
}

bool ReadFailSlowFd(int fd, uint32_t kinds)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    return ReadFailSlow(target, kinds);
}

// --- the share (FaultPoint.h) ---

std::atomic<bool> g_share{false};

namespace {

// The inode numbers a share's client makes up: never one a file has.
std::atomic<uint64_t> g_madeUpInode{uint64_t(1) << 48};

bool SameEntry(const char* a, const char* b)
{
    struct stat sa, sb;
    return ::lstat(a, &sa) == 0 && ::lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void ShareLookSlow(struct stat* st)
{
    if (S_ISREG(st->st_mode) && g_shareInodes.load())
        st->st_ino = ino_t(++g_madeUpInode);
    st->st_mtim.tv_sec &= ~time_t(1);
    st->st_mtim.tv_nsec = 0;
}

bool RenameFailsSlow(uint32_t kinds, const char* from, const char* to)
{
    bool shortWrite = false;
    if (!CountCall(kinds, shortWrite))
        return false;
    const int e = errno;
    struct stat st;
    if (g_share.load() && ::lstat(to, &st) == 0 && !S_ISDIR(st.st_mode) && !SameEntry(from, to))
        ::unlink(to);  // the client takes the target away first
    errno = e;
    return true;
}

int RenameSlow(const char* from, const char* to)
{
    struct stat st;
    if (::lstat(to, &st) == 0 && !S_ISDIR(st.st_mode) && !SameEntry(from, to))
        ::unlink(to);  // not atomic: the name is absent a moment
    return ::rename(from, to);
}

int RenameAt2(const char* from, const char* to, unsigned flags)
{
    if (g_share.load(std::memory_order_relaxed)) {
        errno = EINVAL;  // the client knows no flags
        return -1;
    }
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

}  // namespace plat::fault
