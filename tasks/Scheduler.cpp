/*
 * Turns a repeating timer tick into the program's background work. Each tick first asks whether
 * the document and settings are ready, then walks a fixed series of steps, which start jobs
 * through one wrapper that takes either the job table's entry or a built-in default. Whether a
 * step is due comes from comparing the injectable clock with stored last-run times, while markers
 * of queued work keep a job from being started twice. Heavier jobs compete for one slot, tried in
 * a fixed order when no task runs and no burn is under way. The update state and the offered
 * version live outside the scheduler object, as globals.
 */
#include "tasks/Scheduler.h"

#include "tasks/LeechManager.h"

#include "foundation/IniStore.h"
#include "foundation/Locks.h"
#include "foundation/Log.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/ProfileIni.h"
#include "tasks/FreeSpaceManager.h"
#include "tasks/MaintenanceJobs.h"
#include "tasks/StatsRefresh.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskQueue.h"

#include <ctime>
#include <mutex>

std::atomic<int> UpdateState{0};

namespace {

constexpr int kUpdateStepTicks = 200;   // the update step acts when the count is above this
constexpr int kNetworkReloadTicks = 6;  // once a minute
constexpr int64_t kDay = 86400;

// Guards g_offeredVersion; the getter returns a copy, so no caller reads the string outside the
// lock.
std::mutex g_versionMutex;
std::string g_offeredVersion;

std::unique_ptr<CScheduler>& SchedulerSlot() {
    static std::unique_ptr<CScheduler> scheduler;
    return scheduler;
}

bool InitDone() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc && !doc->reloading && !doc->startWaiting && g_bSettingsStoreReady != 0;
}

bool TimerLocked() { return GetTimerPrefsLock().IsHeld(); }

}  // namespace

std::string GetOfferedVersion() {
    std::lock_guard<std::mutex> lk(g_versionMutex);
    return g_offeredVersion;
}

void SetOfferedVersion(const std::string& version) {
    std::lock_guard<std::mutex> lk(g_versionMutex);
    g_offeredVersion = version;
}

// Built on first use. The reference is good only until SetScheduler replaces the object, so it
// should not be kept across that call.
CScheduler& GetScheduler() {
    auto& s = SchedulerSlot();
    if (!s) s = std::make_unique<CScheduler>();
    return *s;
}

void SetScheduler(std::unique_ptr<CScheduler> scheduler) { SchedulerSlot() = std::move(scheduler); }

CScheduler::CScheduler(Clock c)
    : clock(c ? std::move(c) : Clock([] { return static_cast<int64_t>(std::time(nullptr)); })) {
    // Backdated times decide how soon each job first comes due. The purge waits more than 14400 -
    // 9900 = 4500 seconds, the update check more than 60 seconds, the last-download refresh its
    // full 4 hours, and the new-CSV check not at all.
    const int64_t now = clock();
    lastSpaceRun = now - kDay;
    lastCleanUpCheck = now - kDay;
    lastPurge = now - 9900;
    lastStatsRefresh = now - kDay;
    lastAutoCheck = now - kDay;
    lastUpdateCheck = now - (kDay - 60);
    lastDownloadRefresh = now;
    nextNewCsvCheck = 0;
}

// The setting is in minutes, and 0 or less turns the job off. With 30, an age of 1800 seconds is
// still false and 1801 is true. A true answer stamps the time, so a second call right after it
// says false: ask only when the job will follow.
bool CScheduler::IsTimeToManageSpace() {
    const int run = GetProgramSettings().spaceManagerRun;
    if (run <= 0) return false;
    const int64_t now = clock();
    if (now - lastSpaceRun <= int64_t(run) * 60) return false;
    lastSpaceRun = now;
    return true;
}

bool CScheduler::IsTimeToCheckCleanUp() {
    const int64_t now = clock();
    if (now - lastCleanUpCheck <= 900) return false;
    lastCleanUpCheck = now;
    return true;
}

bool CScheduler::IsTimeToPurge() {
    const int64_t now = clock();
    if (now - lastPurge <= 14400) return false;
    lastPurge = now;
    return true;
}

// Does not stamp, so it keeps answering true until something else sets lastAutoCheck.
bool CScheduler::IsTimeToAutoCheck(int minutes) const {
    return minutes > 0 && clock() - lastAutoCheck > int64_t(minutes) * 60;
}

bool CScheduler::IsTimeToRefreshValues(int minutes) const {
    return clock() - lastStatsRefresh > int64_t(minutes) * 60;
}

bool CScheduler::IsTimeToRefreshValuesSoon() const {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc && doc->valuesRefreshState > 1 && IsTimeToRefreshValues(60);
}

bool CScheduler::IsTimeToAutoUpdate() const { return clock() - lastUpdateCheck > kDay; }

int64_t CScheduler::GetIdleTime() const {
    if (!IsTaskQueueEmpty()) return 0;
    // TaskIdleSince must count in the same unix seconds as the clock; a clock set back would give
    // a negative span, which becomes 0.
    const int64_t idle = clock() - TaskIdleSince.load();
    return idle > 0 ? idle : 0;
}

void CScheduler::Run(const char* what, const std::function<void()>& job, const std::function<void()>& own) {
    try {
        if (job) job();
        else own();
    } catch (const std::exception& e) {
        AddLogLine(MakeRedText(std::string("Scheduled job \"") + what + "\" failed: " + e.what()));
    } catch (...) {
        AddLogLine(MakeRedText(std::string("Scheduled job \"") + what + "\" failed"));
    }
}

void CScheduler::Tick() {
    // Counted before the readiness test, so ticks spent waiting for the start also bring the
    // update step nearer.
    ++tickCount;
    if (!InitDone()) {
        // A start waiting for the IRC client's files looks at them again
        // (said away once); nothing else runs without its folders.
        CNimbarCheckDoc* doc = GetNimbarDoc();
        if (doc && doc->startWaiting && !doc->reloading)
            Run("cut trigger files", jobs.readCutTriggers, [doc] { doc->ReadCutTriggersAgain(); });
        else
            AddLogLine("Init not done");
        return;
    }
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const ProgramSettings& settings = GetProgramSettings();
    // An empty queue holds no job that could still clear its marker (a task
    // dropped by "Stop processing" never ran).
    if (IsTaskQueueEmpty()) {
        lastDownloadRefreshRunning = false;
        newCsvChecksQueued = 0;
        statsRefreshRunning = false;
    }

    Run("smart caching", jobs.keepSmartCacheFollower, KeepSmartCacheFollower);

    // The lock is only asked about, never taken. Steps skipped here keep their times, so they are
    // still due at the next tick that finds it free.
    if (!TimerLocked()) {
        Run("unloaded records", jobs.dropUnloadedRecords, [doc] { doc->removedCollections.clear(); });
        Run("removed pictures hunt", jobs.huntRemovedPictures, CheckRemovedPics);
        // The script's requests, then one network's poll file.
        Run("poll file", jobs.readPollFile, [] { CheckScriptFile(); });
        Run("cut trigger files", jobs.readCutTriggers, [doc] { doc->ReadCutTriggersAgain(); });
        if (!lastDownloadRefreshRunning && clock() - lastDownloadRefresh > 4 * 3600)
            Run("last-download refresh", jobs.startLastDownloadRefresh, DoStartRefreshLastDownload);
        if (settings.checkTv && clock() > nextNewCsvCheck && newCsvChecksQueued == 0) {
            // Marked before the job runs, so a task that ends quickly finds its mark to clear.
            ++newCsvChecksQueued;
            Run("new-CSV check", jobs.queueNewCsvCheck, [this] {
                const auto& f = GetTaskBodies().queueNewCsvCheck;
                if (!f || !f()) --newCsvChecksQueued;  // nothing queued: nothing will clear the mark
            });
            nextNewCsvCheck = clock() + int64_t(settings.checkCsvTime) * 60;
        }
    }

    if (++networkTickCount >= kNetworkReloadTicks) {
        networkTickCount = 0;
        Run("network list", jobs.reloadNetworks, [doc] { doc->LoadNetworks(); });
    }

    // Reached at count 201, about 2010 seconds of 10-second ticks. The update check is asked only
    // here, so the first one comes then, though its time is due after a minute.
    if (tickCount > kUpdateStepTicks) {
        if (UpdateState == 2) AddLogLine(MakeRedText("New version available (" + GetOfferedVersion() + ")"));
        tickCount = 0;
        if (IsTimeToAutoUpdate()) Run("update check", jobs.startUpdateCheck, [] { StartUpdateCheck(); });
    }

    if (!TimerLocked()) {
        g_bSettingsStoreReady = 1;
        if (GetSettingsStore() && IsSettingsCacheStale()) ClearSettingsCache();
    }

    if (IsBurning()) return;

    if (!IsTaskRunning()) RunMaintenanceJob();

    Run("sync file", jobs.readSyncFile, [] { ReadSyncSection(); });
}

// Needs a document, which Tick has already made sure of. Each branch returns, so a stamping test
// further down is not reached and its job stays due for a later tick.
bool CScheduler::RunMaintenanceJob() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (IsTimeToManageSpace()) {
        Run("free-space manager", jobs.queueFreeSpaceManager, QueueFreeSpaceManager);
        return true;
    }
    // The time is stamped before the queue is asked, so a busy queue puts the clean-up off by
    // another 900 seconds.
    if (IsTimeToCheckCleanUp() && IsTaskQueueEmpty()) {
        Run("clean-up file", jobs.readCleanUpFile, [] { ReadCleanUpFile(); });
        return true;
    }
    if (IsTimeToPurge() && doc->autoPurge) {
        Run("final collections", jobs.checkFinalCollections, [doc] { doc->CheckFinalCollections(); });
        return true;
    }
    if (IsTimeToAutoCheck(doc->autoCheckMinutes)) {
        Run("automatic check", jobs.startAutoCheck, StartAutoCheck);
        return true;
    }
    if (UpdateState == 3 && GetIdleTime() > 10) {
        bool started = false;
        Run("program update", {}, [&] {
            // Set before the update starts so that no new task begins under it. If the start
            // throws, Run catches it, `started` stays false and the block is lifted below.
            NoNewTasks = true;
            started = jobs.startDownloadedUpdate ? jobs.startDownloadedUpdate()
                                                 : (GetTaskBodies().startDownloadedUpdate &&
                                                    GetTaskBodies().startDownloadedUpdate());
            if (started) {
                AddLogLine("Shutting down due to program update");
                if (const auto& exit = GetTaskBodies().exitProgram) exit();
            }
        });
        if (!started) NoNewTasks = false;
        return true;
    }
    // Two ways in: over 60 idle seconds with figures older than 12 hours, or, idle or not, a
    // pending refresh state with figures older than one hour.
    if (!statsRefreshRunning &&
        ((GetIdleTime() > 60 && IsTimeToRefreshValues(720)) || IsTimeToRefreshValuesSoon())) {
        Run("statistics refresh", jobs.startStatsRefresh, StartRefreshStats);
        return true;
    }
    return false;
}

