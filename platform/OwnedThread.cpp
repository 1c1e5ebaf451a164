#include "platform/OwnedThread.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace plat {

namespace {

// One line to stderr, whatever another thread does with it: formatted on
// the stack (no allocation), written with one write() once the descriptor
// takes it within a second (never through stdio, whose lock a held thread
// may have), else not at all. Our lines are far shorter than a pipe's
// atomic size, so a write that poll allows does not wait.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    n = std::min<int>(n, sizeof line - 2);
    line[n++] = '\n';
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 1000) != 1 || !(out.revents & POLLOUT))
        return;
    for (int at = 0; at < n;) {
        const ssize_t written = ::write(STDERR_FILENO, line + at, static_cast<size_t>(n - at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        at += static_cast<int>(written);
    }
}

}  // namespace

void EndWithThreadStillRunning(const std::string& name, int exitCode)
{
    Say("NimbarCheck: the %s did not end; the program ends without cleaning up", name.c_str());
    std::_Exit(exitCode);
}

namespace {

using Clock = std::chrono::steady_clock;

// The watch of the close's last resort. Never destroyed: the process ends
// with it waiting (or ends by it). Once due it needs nothing but its own
// mutex: no allocation, no stdio.
struct CloseWatch {
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point until = Clock::time_point::max();  // the close's bound
    std::chrono::milliseconds bound{0};
    Clock::time_point beatUntil = Clock::time_point::max();  // the window thread's next beat
    std::chrono::milliseconds beatBound{0};
    int exitCode = 0;
    char step[160] = "";
    std::unique_ptr<OwnedThread> thread;
};

CloseWatch& Watch()
{
    static CloseWatch* watch = new CloseWatch;
    return *watch;
}

void WatchTheClose()
{
    CloseWatch& w = Watch();
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        const Clock::time_point due = std::min(w.until, w.beatUntil);
        if (Clock::now() >= due)
            break;
        w.changed.wait_until(lock, due);
    }
    const char* step = w.step[0] ? w.step : "its last steps";
    if (Clock::now() >= w.until)
        Say("NimbarCheck: the close did not end within %lld s (%s); the program ends now",
            static_cast<long long>((w.bound.count() + 999) / 1000), step);
    else
        Say("NimbarCheck: the close did not go on for %lld s (%s); the program ends now",
            static_cast<long long>((w.beatBound.count() + 999) / 1000), step);
    std::_Exit(w.exitCode);
}

// Starts the watch's thread once (under w.mutex).
void StartWatch(CloseWatch& w)
{
    if (w.thread)
        return;
    w.thread = std::make_unique<OwnedThread>("watch of the close");
    try {
        w.thread->Start(WatchTheClose);
    } catch (const std::system_error&) {
        // No thread to be had: the close runs without its last resort.
        Say("NimbarCheck: the close runs without a bound (no thread for its watch)");
    }
}

}  // namespace

void EndProcessWithin(std::chrono::milliseconds bound, int exitCode)
{
    CloseWatch& w = Watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    const auto until = Clock::now() + bound;
    if (until < w.until) {
        w.until = until;
        w.bound = bound;
        w.exitCode = exitCode;
    }
    // The bound holds from now on: the window thread's beat no longer counts.
    w.beatUntil = Clock::time_point::max();
    w.changed.notify_all();
    StartWatch(w);
}

void KeepCloseGoing(std::chrono::milliseconds beat, int exitCode)
{
    CloseWatch& w = Watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.until != Clock::time_point::max())
        return;  // a bound is set: only it counts
    if (beat.count() <= 0) {
        w.beatUntil = Clock::time_point::max();
    } else {
        w.beatUntil = Clock::now() + beat;
        w.beatBound = beat;
        w.exitCode = exitCode;
    }
    w.changed.notify_all();
    if (beat.count() > 0)
        StartWatch(w);
}

void CloseStep(const std::string& step)
{
    CloseWatch& w = Watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    std::snprintf(w.step, sizeof w.step, "%s", step.c_str());
}

bool RunCloseStepWithin(const std::string& step, std::chrono::milliseconds bound, std::function<void()> body)
{
    CloseStep(step);
    // Never destroyed: a step still at work is left to the process's end.
    static auto* left = new std::vector<std::unique_ptr<OwnedThread>>;
    auto thread = std::make_unique<OwnedThread>(step);
    try {
        thread->Start(std::move(body));
    } catch (const std::system_error&) {
        Say("NimbarCheck: no thread for %s; the close goes on without it", step.c_str());
        return false;
    }
    if (thread->Join(bound))
        return true;
    Say("NimbarCheck: %s did not end within %lld ms; the close goes on without it", step.c_str(),
        static_cast<long long>(bound.count()));
    left->push_back(std::move(thread));  // (only the close's own thread calls this)
    return false;
}

bool OwnedThread::InOtherProcess()
{
    if (!thread_.joinable() || process_ == getpid())
        return false;
    // A forked child has a copy of this object but not the thread: a join
    // would wait for ever on a thread that never ends here. The copy is let
    // go without a join (and without the end a joinable thread's destructor
    // would bring).
    new std::thread(std::move(thread_));
    state_.reset();
    return true;
}

OwnedThread::~OwnedThread()
{
    if (!thread_.joinable() || InOtherProcess())
        return;
    // The owner goes: a thread that has returned is joined; one still at
    // work gets a last short wait.
    if (!Join(std::chrono::milliseconds(1000)))
        EndWithThreadStillRunning(name_, 1);
}

bool OwnedThread::Start(std::function<void()> body)
{
    if (thread_.joinable() && !Join(std::chrono::milliseconds(0)))
        return false;
    process_ = getpid();
    auto state = std::make_shared<State>();
    thread_ = std::thread([state, body = std::move(body)] {
        // Made first, so gone last: the thread-local objects the body made
        // are gone when it says the thread ended.
        struct EndMark {
            std::shared_ptr<State> state;
            ~EndMark()
            {
                if (!state)
                    return;
                state->done.store(true);
                { std::lock_guard<std::mutex> lock(state->mutex); }
                state->ended.notify_all();
            }
        };
        thread_local EndMark mark;
        mark.state = state;
        body();
        state->returned.store(true);
    });
    state_ = std::move(state);
    return true;
}

bool OwnedThread::Running() const
{
    if (!thread_.joinable() || !state_ || process_ != getpid())
        return false;
    return !state_->returned.load();
}

bool OwnedThread::Join(std::chrono::milliseconds timeout, const std::function<void()>& pump)
{
    if (!thread_.joinable() || InOtherProcess())
        return true;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!state_->done.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return false;
        if (pump)
            pump();
        const auto slice = std::min<std::chrono::steady_clock::duration>(
            until - now, pump ? std::chrono::milliseconds(5) : std::chrono::milliseconds(50));
        std::unique_lock<std::mutex> lock(state_->mutex, std::try_to_lock);
        if (lock.owns_lock())
            state_->ended.wait_for(lock, slice, [&] { return state_->done.load(); });
        else
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(slice, std::chrono::milliseconds(1)));
    }
    // Its objects are gone: what is left is the thread's exit itself.
    thread_.join();
    return true;
}

void ThreadGroup::JoinEnded()
{
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (!(*it)->Running() && (*it)->Join(std::chrono::milliseconds(0)))
            it = threads_.erase(it);
        else
            ++it;
    }
}

void ThreadGroup::Start(std::function<void()> body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    JoinEnded();
    auto thread = std::make_unique<OwnedThread>(name_);
    thread->Start(std::move(body));
    threads_.push_back(std::move(thread));
}

bool ThreadGroup::JoinAll(std::chrono::milliseconds timeout, const std::function<void()>& pump)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::vector<std::unique_ptr<OwnedThread>> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    std::vector<std::unique_ptr<OwnedThread>> left;
    for (auto& t : threads) {
        const auto now = std::chrono::steady_clock::now();
        const auto rest = now < until ? std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
                                      : std::chrono::milliseconds(0);
        if (!t->Join(rest, pump))
            left.push_back(std::move(t));
    }
    const bool all = left.empty();
    if (!all) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& t : left)
            threads_.push_back(std::move(t));
    }
    return all;
}

std::size_t ThreadGroup::Count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    JoinEnded();
    return threads_.size();
}

}  // namespace plat
