#pragma once
// Threads that an owner ends and joins: no thread of the program is left
// detached, so none can be inside the program's code while the close frees
// what it uses (the window, the toolkit, static objects).
//
// A body runs on its own thread; the owner asks it to end in its own way (a
// stop flag, an abort) and then joins it with a bound. A join that says true
// has seen the thread end completely, its thread-local objects included.
// A join that runs out of time leaves the thread owned (a later join may
// still take it) and says false: the caller decides what the close does.
//
// An owner that goes while its thread still runs cannot join it and must not
// let the process run on under it: it writes one line to stderr and ends the
// process at once (std::_Exit), before any other destructor runs. An orderly
// close never gets there: it joins every owner first (or ends on its own
// terms when one cannot end).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plat {

class OwnedThread {
public:
    // `name` names the thread in the line written when it cannot be ended.
    explicit OwnedThread(std::string name) : name_(std::move(name)) {}
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Runs `body` on a new thread. A thread started before must have ended:
    // it is joined first; false (nothing started) while it still runs.
    // Throws std::system_error when no thread can be made.
    bool Start(std::function<void()> body);
    // Started and its body not yet returned.
    bool Running() const;
    // Started and not yet joined.
    bool Started() const { return thread_.joinable(); }
    // Waits up to `timeout` for the body to return and joins the thread;
    // true when no thread is left (also when none was started). `pump`, when
    // given, runs between waits (the window thread serves its queue there).
    bool Join(std::chrono::milliseconds timeout, const std::function<void()>& pump = {});
    const std::string& Name() const { return name_; }

private:
    // `done` is set by the last of the thread's own objects to go, so a
    // joiner never waits for more than the thread's exit itself; the mutex
    // only serves the wake-up, and a joiner never blocks on it (a thread of
    // low priority may hold it a long while on a busy machine).
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        std::atomic<bool> returned{false};  // the body returned
        std::atomic<bool> done{false};
    };
    // In a forked child the thread is not there: it is let go, never joined.
    bool InOtherProcess();
    std::string name_;
    std::shared_ptr<State> state_;
    std::thread thread_;
    int process_ = 0;  // the process that started the thread
};

// Many short-lived owned threads of one kind (downloads with a time-out, list
// fills). Start takes back the ones that ended; JoinAll ends the group.
class ThreadGroup {
public:
    explicit ThreadGroup(std::string name) : name_(std::move(name)) {}
    ~ThreadGroup() = default;  // each thread's owner acts as OwnedThread's does
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Throws std::system_error when no thread can be made.
    void Start(std::function<void()> body);
    // Joins every thread within `timeout` (all together); true when none is
    // left.
    bool JoinAll(std::chrono::milliseconds timeout, const std::function<void()>& pump = {});
    // Threads started and not yet joined.
    std::size_t Count();

private:
    void JoinEnded();  // under mutex_
    std::string name_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<OwnedThread>> threads_;
};

// The process cannot end a thread it owns: one line to stderr naming it,
// then the process ends at once with `exitCode`, running no destructor.
[[noreturn]] void EndWithThreadStillRunning(const std::string& name, int exitCode);

// The close's last resort: once called, the process ends within `bound`
// whatever its threads do (a join that never returns, a write to a dead
// disk). Should it still run then, one line to stderr names the step the
// close was at (CloseStep), and the process ends at once with `exitCode`,
// running no destructor. A later call may only bring the end nearer. The
// watch runs on a thread of its own, which the process's end takes with it;
// once due it needs no lock another thread may hold (its line goes out
// with one write(), never through stdio), so a thread held anywhere, a
// full stderr pipe included, cannot keep the process from ending.
void EndProcessWithin(std::chrono::milliseconds bound, int exitCode);
// Before the close has a bound (from its first step on, while it waits for
// a task): the window thread beats, each call within `beat` of the last,
// and the process ends as above, its line naming the step, should the beat
// stop for longer (a step that waits on what a held thread keeps). The
// first call starts the watch's thread. `beat` 0 lifts the watch (the close
// was refused); once EndProcessWithin has set a bound, calls do nothing.
void KeepCloseGoing(std::chrono::milliseconds beat, int exitCode = 0);
// The step the close is at, for that line ("saving the checksum caches").
void CloseStep(const std::string& step);
// For the close's last steps: runs `body` on a thread of its own (the close
// step `step` meanwhile) and waits for it at most `bound`. False when it
// still runs then: a line to stderr says so, and the thread is left to the
// process's end, which comes next (a step that hangs keeps the others from
// being tried no longer).
bool RunCloseStepWithin(const std::string& step, std::chrono::milliseconds bound, std::function<void()> body);

}  // namespace plat
