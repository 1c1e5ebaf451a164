#pragma once
// The checker's small helpers, shared by the world and the fault driver (the
// harness's own, not the program's).
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace adv {

std::string Upper(std::string s);
// The bytes of a plain file (empty, `ok` false, for anything else).
std::string ReadAll(const std::filesystem::path& p, bool* ok = nullptr);
// A file's bytes as "CRC32:size".
std::string Hash(const std::string& bytes);
// A path of the shared files' form ("Z:\a\b\") as the native path it names.
std::filesystem::path Native(const std::string& win);
// Whether `p` is `root` or lies below it, as written.
bool Below(const std::filesystem::path& p, const std::filesystem::path& root);
// The hashes (as Hash gives them) of the entries of every ZIP archive below
// `work` outside a Trash, each read whole and its stored CRC-32 met: a file
// held so is kept, not lost.
std::set<std::string> ArchivedHashes(const std::filesystem::path& work);

// --- the harness's own time and the machine's load --------------------------------------
// What the harness's judges of time leave out: the time a thread waited for
// a CPU while it could run (a busy machine), and the harness's own work on
// the window thread (a sync of every disk as a case is set up). A thread
// that waits on a disk or a lock does not wait for a CPU: that time stays
// the program's.

// The time a thread ran and waited for a CPU while it could run (the
// kernel's schedstat; zero where the kernel does not keep it).
struct CpuTimes {
    std::chrono::nanoseconds ran{0}, waited{0};
};
CpuTimes ThreadCpuTimes();                   // the calling thread's
std::map<int, CpuTimes> ThreadsCpuTimes();  // each thread's of the process, by its id

// The harness's own work on the calling thread, for its span: its time is
// not the program's.
class HarnessOwn {
public:
    HarnessOwn();
    ~HarnessOwn();
    HarnessOwn(const HarnessOwn&) = delete;
    HarnessOwn& operator=(const HarnessOwn&) = delete;
    // The calling thread's sums so far: the spans' time, and the time the
    // thread waited for a CPU in them.
    static std::chrono::nanoseconds Total();
    static std::chrono::nanoseconds Waited();

private:
    std::chrono::steady_clock::time_point start;
    std::chrono::nanoseconds waitedAtStart;
};

// How long the calling thread has been held since the clock was made, as
// the program's: the time it waited for a CPU and the harness's own work
// (HarnessOwn) left out.
class HoldClock {
public:
    HoldClock();
    std::chrono::milliseconds Held() const;
    std::chrono::milliseconds Wall() const;
    // "N ms" (with the wall time and what was left out, when anything was).
    std::string Text() const;

private:
    std::chrono::steady_clock::time_point start;
    CpuTimes cpu;
    std::chrono::nanoseconds own, ownWaited;
};

// A bound on a wait for the program's other threads (a task's end, the
// queue emptying, the script's acts): `base` on a machine at rest,
// stretched by the load the process's threads met during the wait (their
// time run and waited for a CPU over their time run) and by the share of
// the wait some thread of the machine stalled on a disk, at most `most`
// times. A thread that never ends passes any bound.
class LoadBound {
public:
    explicit LoadBound(std::chrono::steady_clock::duration base, double most = 6);
    bool Passed() const;
    // The factor the base is stretched by now.
    double Factor() const;
    // "N s" (with the load's factor, when it stretched the base).
    std::string Text() const;

private:
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::duration base;
    double most;
    std::map<int, CpuTimes> threads;
    long long ioStalled;  // microseconds, -1 where the kernel does not say
};

}  // namespace adv
