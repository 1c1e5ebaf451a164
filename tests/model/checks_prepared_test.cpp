// The thread that prepares what the checks share ends at its next check
// point when asked, never after a whole build: a close soon after a start
// with thousands of records does not wait for the build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "model/ChecksPrepared.h"

TEST(ChecksPreparerTest, EndStopsABuildUnderWayAtItsNextCheckPoint)
{
    std::atomic<bool> giveUp{false}, started{false};
    std::atomic<long> points{0};
    ChecksPreparer preparer([&] {
        started = true;
        // A build that would go on until the test gives up: only its check
        // points can end it.
        while (!giveUp.load()) {
            PreparationCheckPoint();
            ++points;
        }
        return std::chrono::milliseconds{0};
    });
    preparer.Ask();
    while (!started.load() || points.load() == 0)
        std::this_thread::yield();

    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::thread closer([&] {
        preparer.End();
        std::lock_guard<std::mutex> lock(m);
        ended = true;
        cv.notify_all();
    });
    bool endedInTime;
    {
        std::unique_lock<std::mutex> lock(m);
        endedInTime = cv.wait_for(lock, std::chrono::seconds(30), [&] { return ended; });
    }
    giveUp = true;  // lets a build that ignored the stop end, so the test ends either way
    closer.join();
    EXPECT_TRUE(endedInTime) << "End() waited for the whole build";
    EXPECT_TRUE(preparer.Idle());
}

TEST(ChecksPreparerTest, ACheckPointOffThePreparingThreadDoesNothing)
{
    ChecksPreparer preparer([] { return std::chrono::milliseconds{0}; });
    preparer.End();
    EXPECT_NO_THROW(PreparationCheckPoint());
}
