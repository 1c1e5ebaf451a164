#pragma once
// The program's two small lock types.
//  - CMutexRW, always taken through the scope guard CWriteLock: held across
//    long work; a guard of the thread that already holds it neither waits nor
//    releases; only the guard that took the lock releases it.
//  - CThreadSpinLock: a recursive try-lock (the network list); a thread that
//    does not own it is refused at once.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class CMutexRW {
public:
    CMutexRW() = default;
    virtual ~CMutexRW() = default;
    CMutexRW(const CMutexRW&) = delete;
    CMutexRW& operator=(const CMutexRW&) = delete;

    // 1 while some thread holds the lock, 0 while it is free. The busy
    // tests read it without taking the lock.
    int GetCount() const { return count.load(); }
    bool IsHeld() const { return GetCount() > 0; }
    // The holder's thread (a default id while free).
    std::thread::id GetOwner() const { return owner.load(); }
    bool IsHeldByCurrentThread() const
    {
        return count.load() > 0 && owner.load() == std::this_thread::get_id();
    }

private:
    friend class CWriteLock;
    void Acquire();     // waits without time-out
    bool TryAcquire();  // never waits
    void Release();

    // A binary semaphore: any thread may release it.
    std::mutex mutex;
    std::condition_variable freed;
    bool taken = false;
    std::atomic<int> count{0};
    std::atomic<std::thread::id> owner{};
};

class CWriteLock {
public:
    struct TryOnly {};
    // take = false: the guard holds nothing. Otherwise it passes without
    // waiting when the calling thread already holds the lock, else waits
    // for it without time-out.
    explicit CWriteLock(CMutexRW& lock, bool take = true);
    // Takes the lock only when it is free now (or already held by the
    // calling thread); IsLocked() tells whether the guard may go on. The
    // window thread uses this, as it never blocks on a worker.
    CWriteLock(CMutexRW& lock, TryOnly);
    virtual ~CWriteLock();
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;

    // True when this guard took the lock and will release it.
    bool HasTaken() const { return taken; }
    // True when the calling thread holds the lock under this guard (taken
    // here or by an outer guard of the same thread).
    bool IsLocked() const { return locked; }

private:
    CMutexRW& lock;
    bool taken = false;
    bool locked = false;
};

class CThreadSpinLock {
public:
    // Free: the caller becomes owner (count 1); owner: count + 1; another
    // owner: false at once.
    bool TryLock();
    // Owner: count - 1, cleared at 0, true; anyone else: false, no change.
    bool Leave();
    bool Unlock() { return Leave(); }

    int GetCount() const { return count; }
    std::thread::id GetOwner() const { return ownerThread; }

private:
    void Spin();
    void Release() { word.store(0, std::memory_order_release); }

    std::atomic<int> word{0};
    std::thread::id ownerThread{};
    int count = 0;
};

// Program-wide locks of the foundation (the task-running and task-queue
// locks live with the task queue). Where two are held, the task-running
// lock is taken before the timer-and-Preferences lock.
CMutexRW& GetTimerPrefsLock();  // the Preferences dialog; the timer reads its count
CMutexRW& GetListFillLock();    // filling of the collection list
