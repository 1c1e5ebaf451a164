#pragma once
// The scheduler: the program's periodic work on one 10-second tick, on the
// window thread; it never waits for a lock or a task. While no task runs it
// starts at most one maintenance job (first due wins).
// The clock is injectable (unix seconds) for tests; an interval test is true
// only when MORE than the interval has passed. A job that throws is logged in
// red and the tick goes on.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The steps of a tick that start work, as one table; an empty entry runs
// the program's own job. Tests put recorders here.
struct SchedulerJobs {
    std::function<void()> dropUnloadedRecords;  // the records the tree stopped loading
    std::function<void()> huntRemovedPictures;  // CheckRemovedPics
    std::function<void()> readPollFile;         // the script's requests and the poll file of the next network
    std::function<void()> readCutTriggers;      // trigger files read cut at the load, now whole, read again
    std::function<void()> startLastDownloadRefresh;
    std::function<void()> queueNewCsvCheck;
    std::function<void()> reloadNetworks;
    std::function<void()> startUpdateCheck;
    std::function<void()> queueFreeSpaceManager;
    std::function<void()> readCleanUpFile;
    std::function<void()> checkFinalCollections;
    std::function<void()> startAutoCheck;
    std::function<bool()> startDownloadedUpdate;  // true: the program is being replaced
    std::function<void()> startStatsRefresh;
    std::function<void()> readSyncFile;
    std::function<void()> keepSmartCacheFollower;
};

class CScheduler {
public:
    using Clock = std::function<int64_t()>;  // unix seconds
    // Times as the view's creation sets them, from `clock` (the system's when empty).
    explicit CScheduler(Clock clock = {});

    // One tick of the 10-second timer.
    void Tick();

    // The interval tests (the stamping ones set their time when they answer true).
    bool IsTimeToManageSpace();
    bool IsTimeToCheckCleanUp();
    bool IsTimeToPurge();
    bool IsTimeToAutoCheck(int minutes) const;
    bool IsTimeToRefreshValues(int minutes) const;
    bool IsTimeToRefreshValuesSoon() const;
    bool IsTimeToAutoUpdate() const;
    // Seconds the task thread has waited for work; 0 while any task is queued.
    int64_t GetIdleTime() const;
    int64_t Now() const { return clock(); }

    SchedulerJobs jobs;

    // Counters.
    int tickCount = 0;
    int networkTickCount = 0;
    // Last-run times (unix seconds).
    int64_t lastSpaceRun = 0;
    int64_t lastCleanUpCheck = 0;
    int64_t lastPurge = 0;
    std::atomic<int64_t> lastStatsRefresh{0};
    std::atomic<int64_t> lastAutoCheck{0};
    std::atomic<int64_t> lastUpdateCheck{0};
    std::atomic<int64_t> lastDownloadRefresh{0};
    int64_t nextNewCsvCheck = 0;
    // Markers of running jobs (cleared by the tasks when they end).
    std::atomic<bool> lastDownloadRefreshRunning{false};
    std::atomic<int> newCsvChecksQueued{0};
    std::atomic<bool> statsRefreshRunning{false};

private:
    void Run(const char* what, const std::function<void()>& job, const std::function<void()>& own);
    bool RunMaintenanceJob();
    Clock clock;
};

// The program's scheduler (the collection list view's); tests replace it.
CScheduler& GetScheduler();
void SetScheduler(std::unique_ptr<CScheduler> scheduler);

// The update state of the self-update: 0 not asked, -1 the question failed,
// 1 no newer version, 2 a newer version is offered, 3 it is downloaded and ready.
extern std::atomic<int> UpdateState;
std::string GetOfferedVersion();
void SetOfferedVersion(const std::string& version);

