// The 10-second tick on a fake clock: which jobs it starts, in which order
// and how often.
#include "tests/tasks/BackgroundFixture.h"

#include "foundation/Locks.h"
#include "tasks/LeechManager.h"
#include "platform/ProfileIni.h"

#include <algorithm>
#include <stdexcept>

using namespace bgtest;

namespace {

// Drives the scheduler with fake time and recording jobs, so a test can compare the exact list of
// jobs one tick started. A test moves the clock forward, calls Tick or MaintenanceJob, and reads
// the names the recorders pushed into ran. Settings, UpdateState, the task queue and the scheduler
// are shared with the code under test, so SetUp gives them known values before a test changes what
// it needs. Some tests swap a recorder for an empty function, which makes the scheduler use its
// real job.
class SchedulerTest : public BackgroundTest {
protected:
    void SetUp() override {
        BackgroundTest::SetUp();
        ProgramSettings& s = GetProgramSettings();
        // GetProgramSettings returns a reference to shared settings, so TearDown needs this copy
        // to undo what a test changes.
        saved = s;
        // Zero turns the free-space manager off; otherwise it would take the maintenance slot
        // ahead of the job a test is waiting for.
        s.spaceManagerRun = 0;
        s.checkTv = 1;
        s.checkCsvTime = 20;
        doc->autoPurge = false;
        doc->autoCheckMinutes = 0;
        doc->valuesRefreshState = 0;
        UpdateState = 0;
        // The clock reads the member now at each call, so changing that member is enough to move
        // the scheduler's time.
        auto sched = std::make_unique<CScheduler>([this] { return now; });
        sched->jobs = Recorders();
        SetScheduler(std::move(sched));
        TaskIdleSince = now;  // the task thread began to wait at start
    }
    void TearDown() override {
        GetProgramSettings() = saved;
        UpdateState = 0;
        BackgroundTest::TearDown();
    }
    SchedulerJobs Recorders() {
        SchedulerJobs j;
        // The inner lambda copies this and the name pointer, so the recorders stay usable after
        // rec is gone; the names are string literals and outlive them.
        auto rec = [this](const char* name) { return [this, name] { ran.push_back(name); }; };
        j.dropUnloadedRecords = rec("unloaded");
        j.huntRemovedPictures = rec("removedHunt");
        j.readPollFile = rec("poll");
        j.readCutTriggers = rec("cutTriggers");
        j.startLastDownloadRefresh = rec("lastDownload");
        j.queueNewCsvCheck = rec("newCsv");
        j.reloadNetworks = rec("networks");
        j.startUpdateCheck = [this] {
            ran.push_back("updateCheck");
            // The recorder sets the time stamp too, so later ticks see the check as just done and
            // the once-a-day limit can be tested.
            GetScheduler().lastUpdateCheck = now;
        };
        j.queueFreeSpaceManager = rec("freeSpace");
        j.readCleanUpFile = rec("cleanUp");
        j.checkFinalCollections = rec("purge");
        j.startAutoCheck = [this] {
            ran.push_back("autoCheck");
            GetScheduler().lastAutoCheck = now;
        };
        j.startDownloadedUpdate = [this] {
            ran.push_back("restart");
            // False reports that the restart did not start, which leads the scheduler to accept
            // new tasks again.
            return false;
        };
        j.startStatsRefresh = [this] {
            ran.push_back("stats");
            GetScheduler().lastStatsRefresh = now;
        };
        j.readSyncFile = rec("sync");
        j.keepSmartCacheFollower = rec("smartCache");
        return j;
    }
    // One tick 10 seconds after the last; the jobs it started.
    std::vector<std::string> Tick() {
        now += 10;
        ran.clear();
        GetScheduler().Tick();
        return ran;
    }
    // The step-9 job of a tick ("" none).
    std::string MaintenanceJob() {
        // Other jobs of the same tick, such as poll or sync, are passed over; only the six
        // maintenance names count.
        for (const std::string& r : Tick())
            for (const char* job : {"freeSpace", "cleanUp", "purge", "autoCheck", "restart", "stats"})
                if (r == job) return r;
        return {};
    }

    int64_t now = 1700000000;
    std::vector<std::string> ran;
    ProgramSettings saved;
};

TEST_F(SchedulerTest, FirstTickRunsTheStepsInOrder) {
    GetProgramSettings().spaceManagerRun = 15;
    const std::vector<std::string> expected = {"smartCache", "unloaded", "removedHunt", "poll", "cutTriggers",
                                               "newCsv", "freeSpace", "sync"};
    EXPECT_EQ(Tick(), expected);
}

TEST_F(SchedulerTest, OneMaintenanceJobPerIdleTickFirstDueWins) {
    GetProgramSettings().spaceManagerRun = 15;
    doc->autoPurge = true;
    doc->autoCheckMinutes = 30;
    const int64_t start = now;
    // Free space first, then the clean-up file, then the automatic check; the
    // statistics wait for more than 60 idle seconds; the purge is due only
    // 4500 s after start.
    EXPECT_EQ(MaintenanceJob(), "freeSpace");
    EXPECT_EQ(MaintenanceJob(), "cleanUp");
    EXPECT_EQ(MaintenanceJob(), "autoCheck");
    EXPECT_EQ(MaintenanceJob(), "");     // 40 s idle
    // These are the ticks at 50 s and 60 s. The second is exactly 60 idle seconds, which is not
    // yet enough for the statistics.
    for (int i = 0; i < 2; ++i) MaintenanceJob();
    EXPECT_EQ(MaintenanceJob(), "stats");  // 70 s idle
    // The manager last ran at 10 s, so with 15 minutes set it would be due again and take the slot
    // from the clean-up file.
    GetProgramSettings().spaceManagerRun = 0;
    // Tick adds 10 before it runs, so the next tick falls on exactly 4500 s and the one after on
    // 4510 s.
    now = start + 4500 - 10;
    EXPECT_EQ(MaintenanceJob(), "cleanUp");  // exactly 4500 s: the purge waits
    EXPECT_EQ(MaintenanceJob(), "purge");
}

TEST_F(SchedulerTest, IntervalsAreMoreThanTheirLength) {
    CScheduler& s = GetScheduler();
    GetProgramSettings().spaceManagerRun = 5;
    // A true answer also stamps the time, so asking is not free of effect: the next true comes
    // only after the interval has passed. A false answer stamps nothing, or the call at 301 s
    // would fail.
    EXPECT_TRUE(s.IsTimeToManageSpace());
    now += 300;
    EXPECT_FALSE(s.IsTimeToManageSpace());  // exactly 5 minutes
    now += 1;
    EXPECT_TRUE(s.IsTimeToManageSpace());
    EXPECT_TRUE(s.IsTimeToCheckCleanUp());
    now += 900;
    EXPECT_FALSE(s.IsTimeToCheckCleanUp());
    now += 1;
    EXPECT_TRUE(s.IsTimeToCheckCleanUp());
    // Off switches.
    GetProgramSettings().spaceManagerRun = 0;
    now += 100000;
    EXPECT_FALSE(s.IsTimeToManageSpace());
    EXPECT_FALSE(s.IsTimeToAutoCheck(0));
}

TEST_F(SchedulerTest, FreeSpaceManagerAtMostOncePerRunInterval) {
    GetProgramSettings().spaceManagerRun = 5;
    int runs = 0;
    for (int i = 0; i < 90; ++i)  // 15 minutes
        for (const auto& r : Tick()) runs += r == "freeSpace";
    // A run at 10 s makes 310 s exactly 300 s later, which is too early, so each gap becomes 310
    // s. The fourth run would fall at 940 s, beyond the 900 s simulated.
    EXPECT_EQ(runs, 3);  // at 10 s, 320 s, 630 s
}

TEST_F(SchedulerTest, CleanUpCheckStampedEvenWhenTheQueueIsBusy) {
    _AfxBeginThreadOld(Placeholder(), "waiting");
    EXPECT_EQ(MaintenanceJob(), "");  // stamped, not run
    ResetTaskQueueForTests();
    ProcessingEnabled = true;
    // The stamp was set at 10 s. These ticks cover 20 s to 910 s, and the last is exactly 900 s
    // after it; the next, at 920 s, is the first one due.
    for (int i = 0; i < 90; ++i) EXPECT_NE(MaintenanceJob(), "cleanUp");
    EXPECT_EQ(MaintenanceJob(), "cleanUp");  // more than 900 s later
}

TEST_F(SchedulerTest, NetworksEverySixthTickUpdateStepEvery201st) {
    UpdateState = 2;
    SetOfferedVersion("9.9.9");
    std::vector<int> networkTicks, updateTicks, versionLines;
    for (int t = 1; t <= 402; ++t) {
        Drain();
        for (const auto& r : Tick()) {
            if (r == "networks") networkTicks.push_back(t);
            if (r == "updateCheck") updateTicks.push_back(t);
        }
        if (Has(Drain(), "New version available (9.9.9)")) versionLines.push_back(t);
    }
    EXPECT_EQ(networkTicks.size(), 67u);
    EXPECT_EQ(networkTicks.front(), 6);
    EXPECT_EQ(versionLines, (std::vector<int>{201, 402}));
    // Tick 402 comes 2010 s after tick 201, so the update step logs its line again but the check
    // is not yet a day old.
    EXPECT_EQ(updateTicks, (std::vector<int>{201}));  // the check itself once a day
}

TEST_F(SchedulerTest, TheDailyUpdateCheckIsQueuedOnlyWithAnUpdateAddress) {
    GetScheduler().jobs.startUpdateCheck = nullptr;  // the real job
    auto checksQueued = [this] {
        ResetTaskQueueForTests();
        ProcessingEnabled = true;
        // Any 201 ticks in a row contain one update step, so each call of the lambda gives the
        // check one chance.
        for (int t = 0; t < 201; ++t) Tick();
        const std::vector<std::string> names = TaskQueueNames();
        return std::count(names.begin(), names.end(), "Check for NMC update");
    };
    EXPECT_EQ(checksQueued(), 0) << "no address: nothing to ask";
    GetTaskBodies().updateAddressSet = [] { return true; };
    // Backdated by a day, so the check is due again when the update step comes, whatever the first
    // round left in the stamp.
    GetScheduler().lastUpdateCheck = now - 86400;
    EXPECT_EQ(checksQueued(), 1);
}

TEST_F(SchedulerTest, RunningTaskBlocksMaintenanceButNotTheSyncFile) {
    GetProgramSettings().spaceManagerRun = 15;
    // Holding this lock is how a running task looks to the scheduler.
    CWriteLock running(TaskRunLock);
    const auto jobs = Tick();
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "freeSpace"), 0);
    EXPECT_EQ(jobs.back(), "sync");
}

TEST_F(SchedulerTest, BurningStopsMaintenanceAndSync) {
    GetProgramSettings().spaceManagerRun = 15;
    GetTaskBodies().isBurning = [] { return true; };
    const auto jobs = Tick();
    // Burning does not stop the whole tick: the poll file is still read.
    EXPECT_TRUE(std::find(jobs.begin(), jobs.end(), "poll") != jobs.end());
    EXPECT_TRUE(std::find(jobs.begin(), jobs.end(), "freeSpace") == jobs.end());
    EXPECT_TRUE(std::find(jobs.begin(), jobs.end(), "sync") == jobs.end());
}

TEST_F(SchedulerTest, InitNotDoneOnlyLogs) {
    doc->reloading = true;
    EXPECT_TRUE(Tick().empty());
    EXPECT_TRUE(Has(Drain(), "Init not done"));
}

TEST_F(SchedulerTest, PreferencesOpenHoldsTheSettingsSteps) {
    CWriteLock prefs(GetTimerPrefsLock());
    const auto jobs = Tick();
    for (const char* held : {"unloaded", "removedHunt", "poll", "cutTriggers", "newCsv"})
        EXPECT_TRUE(std::find(jobs.begin(), jobs.end(), held) == jobs.end()) << held;
    EXPECT_EQ(jobs.back(), "sync");
}

TEST_F(SchedulerTest, AFailingJobIsLoggedAndTheTickGoesOn) {
    GetProgramSettings().spaceManagerRun = 15;
    GetScheduler().jobs.readPollFile = [] { throw std::runtime_error("poll file broken"); };
    // Not a std::exception, so there is no message to log; the entry has to name the job instead.
    // Both kinds must be caught inside the tick for sync to be reached.
    GetScheduler().jobs.queueFreeSpaceManager = [] { throw 42; };
    const auto jobs = Tick();
    EXPECT_TRUE(std::find(jobs.begin(), jobs.end(), "newCsv") != jobs.end());
    EXPECT_EQ(jobs.back(), "sync");
    const auto log = Drain();
    EXPECT_TRUE(Has(log, "poll file broken"));
    EXPECT_TRUE(Has(log, "free-space manager"));
}

TEST_F(SchedulerTest, RestartForUpdateNeedsTenIdleSeconds) {
    UpdateState = 3;
    _AfxBeginThreadOld(Placeholder(), "waiting");
    for (int i = 0; i < 3; ++i) EXPECT_NE(MaintenanceJob(), "restart");
    ResetTaskQueueForTests();
    ProcessingEnabled = true;
    // Idle time starts anew here; counted from SetUp, it would already be 40 s at the next tick.
    TaskIdleSince = now;
    EXPECT_NE(MaintenanceJob(), "restart");  // 10 s: not more than 10
    EXPECT_EQ(MaintenanceJob(), "restart");
    EXPECT_FALSE(NoNewTasks);  // the start failed: tasks may be queued again
}

TEST_F(SchedulerTest, NewCsvCheckEveryCheckCsvTimeWhileNoneQueued) {
    // The empty function selects the real job, which calls the task body set below.
    GetScheduler().jobs.queueNewCsvCheck = {};
    int queued = 0;
    GetTaskBodies().queueNewCsvCheck = [&] {
        ++queued;
        // The queued task's name matters, since it is how a check still waiting in the queue can
        // be recognised.
        _AfxBeginThreadOld(Placeholder(), "Check for new CSVs");
        return true;
    };
    Tick();
    EXPECT_EQ(queued, 1);
    now += 1200;
    Tick();
    EXPECT_EQ(queued, 1);  // the first is still queued
    ResetTaskQueueForTests();
    ProcessingEnabled = true;
    Tick();
    // The check held back at 1210 s was not stamped, unlike the clean-up check, so it is queued on
    // the very next tick once the queue is empty.
    EXPECT_EQ(queued, 2);
}

TEST_F(SchedulerTest, ScriptReloadRequestWaitsForTheRunningTask) {
    const std::string ini = doc->GetSettingsIniPath();
    ASSERT_TRUE(plat::WritePrivateProfileString("NIMBAR2NMC", "TriggerReload", "1", ini));
    {
        // The inner scope releases the lock before the second call. Until then the request stays
        // in the ini file and is not lost.
        CWriteLock running(TaskRunLock);
        CheckIfReloadTriggers();
        EXPECT_FALSE(Has(Drain(), "Request from NimbarHost to reload triggers"));
    }
    CheckIfReloadTriggers();
    EXPECT_TRUE(Has(Drain(), "Request from NimbarHost to reload triggers"));
    // The flag reads 0 after it is handled, so one request does not reload the triggers again and
    // again.
    EXPECT_EQ(plat::GetPrivateProfileInt("NIMBAR2NMC", "TriggerReload", 0, ini), 0);
}

}  // namespace
