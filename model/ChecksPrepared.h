#pragma once
// What every check shares - the files known by role and the sweep guard's
// knowledge of every record and trigger file - built once after each load
// on a thread of its own, so that no check pays for it and a check's cost
// does not grow with the number of records. A check that comes before it
// is built builds what it needs itself, as before.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class ChecksPreparer {
public:
    // `prepare` builds what the checks share; it gives how long until it is
    // to be brought up to date again (0: not).
    explicit ChecksPreparer(std::function<std::chrono::milliseconds()> prepare);
    ~ChecksPreparer();  // End()
    // Ends the thread for good (a preparation under way is finished first):
    // later asks do nothing.
    void End();
    ChecksPreparer(const ChecksPreparer&) = delete;
    ChecksPreparer& operator=(const ChecksPreparer&) = delete;

    // (Again) soon: after a load, or when what was built is due a look.
    void Ask();
    // Nothing asked, under way or due.
    bool Idle() const;

private:
    using Clock = std::chrono::steady_clock;
    void Serve();
    std::function<std::chrono::milliseconds()> prepare_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool asked_ = false, busy_ = false, stop_ = false;
    std::optional<Clock::time_point> again_;  // when it is due again
    std::thread thread_;                      // started at the first Ask
};
