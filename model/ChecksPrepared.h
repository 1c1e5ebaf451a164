#pragma once
// What every check shares - the files known by role and the sweep guard's
// knowledge of every record and trigger file - built once after each load
// on a thread of its own, so that no check pays for it and a check's cost
// does not grow with the number of records. A check that comes before it
// is built builds what it needs itself, as before.
//
// The work is cut short at its check points when the thread is to end (a
// close, the document going): End() then waits only for the step under
// way, never for a whole build of thousands of records.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Thrown at a check point of the preparation once its thread is to end:
// what it built so far is dropped.
struct PreparationStopped {};
// A check point in work the preparation thread may do: throws
// PreparationStopped there once the thread is to end; on any other thread
// it does nothing.
void PreparationCheckPoint();

class ChecksPreparer {
public:
    // `prepare` builds what the checks share; it gives how long until it is
    // to be brought up to date again (0: not).
    explicit ChecksPreparer(std::function<std::chrono::milliseconds()> prepare);
    ~ChecksPreparer();  // End()
    // Ends the thread for good (a preparation under way stops at its next
    // check point): later asks do nothing.
    void End();
    ChecksPreparer(const ChecksPreparer&) = delete;
    ChecksPreparer& operator=(const ChecksPreparer&) = delete;

    // (Again) soon: after a load, or when what was built is due a look.
    void Ask();
    // While a pause is held, no preparation runs: the one under way stops
    // at its next check point (and runs again once every pause is given
    // up). For what changes what the thread reads, such as the
    // environment in a test.
    class Pause {
    public:
        explicit Pause(ChecksPreparer& p);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        ChecksPreparer& p_;
        std::shared_ptr<std::atomic<bool>> alive_;  // the preparer lives (a pause may outlive it)
    };
    // Nothing asked, under way or due.
    bool Idle() const;

private:
    using Clock = std::chrono::steady_clock;
    void Serve();
    std::function<std::chrono::milliseconds()> prepare_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool asked_ = false, busy_ = false, stop_ = false;
    int paused_ = 0;
    std::condition_variable idle_;       // busy_ went false
    std::atomic<bool> stopping_{false};  // what the check points read: ended or paused
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::optional<Clock::time_point> again_;  // when it is due again
    std::thread thread_;                      // started at the first Ask
};
