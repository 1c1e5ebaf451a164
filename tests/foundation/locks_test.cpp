/*
 * Checks the recursive write lock with its scoped guards, and the spin lock, by holding a lock on
 * one thread while another probes it. A guard tells apart whether it took the lock itself
 * (HasTaken) or merely stands under one its thread already has (IsLocked), and only the first kind
 * releases. The helper threads use locals by reference, so they are joined before those go out of
 * scope.
 */
#include "foundation/Locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(MutexRW, NestedGuardsPassAndOnlyTheOuterReleasesWhileASecondThreadWaits)
{
    CMutexRW lock;
    std::atomic<bool> started{false}, secondHasIt{false};
    std::thread second;
    {
        CWriteLock outer(lock);
        EXPECT_TRUE(outer.HasTaken());
        EXPECT_EQ(lock.GetCount(), 1);
        {
            CWriteLock inner(lock);  // would dead-lock if it waited
            EXPECT_FALSE(inner.HasTaken());
            EXPECT_TRUE(inner.IsLocked());
        }
        EXPECT_TRUE(lock.IsHeld()) << "the inner guard must not release";

        second = std::thread([&] {
            started = true;
            CWriteLock g(lock);
            secondHasIt = true;
            EXPECT_EQ(lock.GetOwner(), std::this_thread::get_id());
        });
        // Waits until the second thread runs, so that the pause below covers its attempt to lock
        // and not its start-up.
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(secondHasIt) << "a second thread must wait for the holder";
    }
    // The join has to stand outside the block: the second thread waits for the outer guard, so
    // joining while that still lives would never return.
    second.join();
    EXPECT_TRUE(secondHasIt);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(lock.GetOwner(), std::thread::id{});
}

TEST(MutexRW, GuardWithoutTakeAndTryOnlyNeverWait)
{
    CMutexRW lock;
    {
        CWriteLock none(lock, false);
        EXPECT_FALSE(none.IsLocked());
        EXPECT_EQ(lock.GetCount(), 0);
    }
    CWriteLock holder(lock);
    std::thread([&] {
        { CWriteLock none(lock, false); }  // returns at once, releases nothing
        CWriteLock attempt(lock, CWriteLock::TryOnly{});
        EXPECT_FALSE(attempt.IsLocked());
    }).join();
    EXPECT_TRUE(lock.IsHeld());
    CWriteLock again(lock, CWriteLock::TryOnly{});  // the holder passes
    EXPECT_TRUE(again.IsLocked());
    EXPECT_FALSE(again.HasTaken());
}

TEST(MutexRW, TryOnlyTakesAFreeLockAndReleasesIt)
{
    CMutexRW lock;
    {
        CWriteLock attempt(lock, CWriteLock::TryOnly{});
        EXPECT_TRUE(attempt.HasTaken());
        EXPECT_TRUE(lock.IsHeldByCurrentThread());
    }
    EXPECT_FALSE(lock.IsHeld());
}

TEST(ThreadSpinLock, RecursiveForTheOwnerRefusedForOthers)
{
    CThreadSpinLock spin;
    ASSERT_TRUE(spin.TryLock());
    ASSERT_TRUE(spin.TryLock());
    EXPECT_EQ(spin.GetCount(), 2);

    std::thread([&] {
        EXPECT_FALSE(spin.TryLock());
        EXPECT_FALSE(spin.Leave()) << "a non-owner cannot release";
    }).join();
    EXPECT_EQ(spin.GetCount(), 2);

    // One Leave brings the count from 2 to 1, so another thread is still refused; the lock is free
    // only after the Unlock.
    EXPECT_TRUE(spin.Leave());
    std::thread([&] { EXPECT_FALSE(spin.TryLock()); }).join();
    EXPECT_TRUE(spin.Unlock());
    EXPECT_FALSE(spin.Leave()) << "nothing left to release";

    std::thread([&] {
        EXPECT_TRUE(spin.TryLock());
        EXPECT_TRUE(spin.Leave());
    }).join();
}
