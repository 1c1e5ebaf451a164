#include "platform/OwnedThread.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace plat {

void EndWithThreadStillRunning(const std::string& name, int exitCode)
{
    std::fprintf(stderr, "NimbarCheck: the %s did not end; the program ends without cleaning up\n", name.c_str());
    std::fflush(stderr);
    std::_Exit(exitCode);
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
        body();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
        }
        state->ended.notify_all();
    });
    state_ = std::move(state);
    return true;
}

bool OwnedThread::Running() const
{
    if (!thread_.joinable() || !state_ || process_ != getpid())
        return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->done;
}

bool OwnedThread::Join(std::chrono::milliseconds timeout, const std::function<void()>& pump)
{
    if (!thread_.joinable() || InOtherProcess())
        return true;
    const auto until = std::chrono::steady_clock::now() + timeout;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        while (!state_->done) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until)
                return false;
            if (pump) {
                lock.unlock();
                pump();
                lock.lock();
                state_->ended.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                                 until - now, std::chrono::milliseconds(5)));
            } else {
                state_->ended.wait_until(lock, until);
            }
        }
    }
    // The body has returned: what is left is the thread's own end (its
    // thread-local objects), which the join waits for.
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
