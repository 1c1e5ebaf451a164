/*
 * Both lock types guard their bookkeeping with a short inner lock, so being the owner can last
 * long while the inner lock is held for a few assignments. CWriteLock drives CMutexRW: its
 * constructors pass, wait or give up, and its destructor releases only what that guard itself
 * took.
 */
#include "foundation/Locks.h"

void CMutexRW::Acquire()
{
    std::unique_lock l(mutex);
    // The predicate is tested again on each wake-up, so a spurious one, or a thread that took the
    // lock first, just leads to more waiting.
    freed.wait(l, [this] { return !taken; });
    taken = true;
    owner.store(std::this_thread::get_id());
    count.store(1);
}

bool CMutexRW::TryAcquire()
{
    std::lock_guard l(mutex);
    if (taken)
        return false;
    taken = true;
    owner.store(std::this_thread::get_id());
    count.store(1);
    return true;
}

void CMutexRW::Release()
{
    {
        std::lock_guard l(mutex);
        count.store(0);
        owner.store(std::thread::id{});
        taken = false;
    }
    freed.notify_one();
}

CWriteLock::CWriteLock(CMutexRW& l, bool take) : lock(l)
{
    if (!take)
        return;
    // Only this thread can have set the owner to itself, so the test is
    // sound without the lock's mutex.
    if (lock.IsHeldByCurrentThread()) {
        // taken stays false here, so the destructor leaves the lock to the outer guard.
        locked = true;
        return;
    }
    lock.Acquire();
    taken = locked = true;
}

CWriteLock::CWriteLock(CMutexRW& l, TryOnly) : lock(l)
{
    if (lock.IsHeldByCurrentThread()) {
        locked = true;
        return;
    }
    taken = locked = lock.TryAcquire();
}

CWriteLock::~CWriteLock()
{
    if (taken)
        lock.Release();
}

void CThreadSpinLock::Spin()
{
    while (word.exchange(1, std::memory_order_acquire) == 1)
        std::this_thread::yield();
}

bool CThreadSpinLock::TryLock()
{
    Spin();
    const auto me = std::this_thread::get_id();
    bool ok = true;
    if (ownerThread == std::thread::id{}) {
        ownerThread = me;
        count = 1;
    } else if (ownerThread == me) {
        ++count;
    } else {
        ok = false;
    }
    Release();
    return ok;
}

bool CThreadSpinLock::Leave()
{
    Spin();
    bool ok = false;
    if (ownerThread == std::this_thread::get_id() && count > 0) {
        // After two TryLock calls count is 2: the first Leave makes it 1, the second 0, which
        // frees the lock.
        if (--count == 0)
            ownerThread = std::thread::id{};
        ok = true;
    }
    Release();
    return ok;
}

CMutexRW& GetTimerPrefsLock() { static CMutexRW lock; return lock; }
CMutexRW& GetListFillLock() { static CMutexRW lock; return lock; }
