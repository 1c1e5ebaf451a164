#include "model/ChecksPrepared.h"

ChecksPreparer::ChecksPreparer(std::function<std::chrono::milliseconds()> prepare) : prepare_(std::move(prepare)) {}

ChecksPreparer::~ChecksPreparer() { End(); }

void ChecksPreparer::End()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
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
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto due = [this] { return stop_ || asked_ || (again_ && Clock::now() >= *again_); };
        if (again_)
            wake_.wait_until(lock, *again_, due);
        else
            wake_.wait(lock, due);
        if (stop_)
            return;
        if (!due())
            continue;
        asked_ = false;
        again_.reset();
        busy_ = true;
        lock.unlock();
        const std::chrono::milliseconds after = prepare_();
        lock.lock();
        busy_ = false;
        if (after.count() > 0 && !asked_)
            again_ = Clock::now() + after;
    }
}
