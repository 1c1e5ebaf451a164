/*
 * Runs the prepare callback on one worker thread, which the first Ask starts and End joins. Ask,
 * Pause and End set flags under mutex_ and wake Serve, which calls the callback with the mutex
 * released. The atomic stopping_ lets check points inside the callback see an end or a pause
 * without that mutex, and their exception unwinds to Serve.
 */
#include "model/ChecksPrepared.h"

#include <malloc.h>

namespace {
// The preparing thread's stop flag (null on every other thread).
thread_local const std::atomic<bool>* t_stopping = nullptr;
}  // namespace

void PreparationCheckPoint()
{
    if (t_stopping && t_stopping->load(std::memory_order_relaxed))
        throw PreparationStopped{};
}

ChecksPreparer::ChecksPreparer(std::function<std::chrono::milliseconds()> prepare) : prepare_(std::move(prepare)) {}

ChecksPreparer::~ChecksPreparer()
{
    End();
    // A Pause that outlives this object reads the flag through its own shared pointer and then
    // leaves p_ alone.
    alive_->store(false);
}

void ChecksPreparer::End()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stopping_.store(true);
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

ChecksPreparer::Pause::Pause(ChecksPreparer& p) : p_(p), alive_(p.alive_)
{
    std::unique_lock<std::mutex> lock(p_.mutex_);
    ++p_.paused_;
    // Raised before the wait, so that a preparation under way stops at a check point instead of
    // running to its end.
    p_.stopping_.store(true);
    p_.idle_.wait(lock, [this] { return !p_.busy_; });
}

ChecksPreparer::Pause::~Pause()
{
    if (!alive_->load())
        return;
    {
        std::lock_guard<std::mutex> lock(p_.mutex_);
        // Pauses nest: with two held, the first given up leaves the flag raised. After End it
        // stays raised for good.
        if (--p_.paused_ == 0 && !p_.stop_)
            p_.stopping_.store(false);
    }
    p_.wake_.notify_one();
}

void ChecksPreparer::Ask()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_)
            return;
        asked_ = true;
        if (!thread_.joinable())
            thread_ = std::thread([this] { Serve(); });
    }
    wake_.notify_one();
}

bool ChecksPreparer::Idle() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !asked_ && !busy_ && !again_;
}

void ChecksPreparer::Serve()
{
    t_stopping = &stopping_;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto due = [this] {
            return stop_ || (paused_ == 0 && (asked_ || (again_ && Clock::now() >= *again_)));
        };
        if (again_ && paused_ == 0)
            wake_.wait_until(lock, *again_, due);
        else
            wake_.wait(lock, due);
        if (stop_)
            return;
        // The timed wait can run out while a pause is held; the loop then waits again, without a
        // time limit.
        if (!due())
            continue;
        // Cleared before the run, so an Ask arriving during it brings another run.
        asked_ = false;
        again_.reset();
        busy_ = true;
        lock.unlock();
        std::chrono::milliseconds after{0};
        bool stopped = false;
        try {
            // What the load (or the work before) freed goes back to the
            // system first: this thread builds in memory of its own, and
            // would not reuse it.
            malloc_trim(0);
            after = prepare_();
        } catch (const PreparationStopped&) {
            stopped = true;
        }
        lock.lock();
        busy_ = false;
        idle_.notify_all();
        if (stopped) {
            if (stop_)
                return;
            asked_ = true;  // paused: done again once the pause ends
            continue;
        }
        // An Ask made meanwhile is served at once, so no later time is set.
        if (after.count() > 0 && !asked_)
            again_ = Clock::now() + after;
    }
}
