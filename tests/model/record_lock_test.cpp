// The window thread changes records and the document's list while another
// thread copies them under the records' locks. Meant for the ThreadSanitizer
// build (scripts/tsan.sh), which reports any change made without the lock;
// the copies themselves must never show a record halfway through a change.
#include <atomic>
#include <thread>

#include "foundation/Locks.h"
#include "model/ModelHooks.h"
#include "model/NewCollection.h"
#include "model_test_util.h"

namespace {
struct Taken {
    std::string path, csv, cdName, csvTag, report, defaultPath;
    int state = COLL_NOT_LOADED;
    int priority = 0, sortPriority = 0;
    bool readOnly = false, iOwnCsv = false, locked = false, unconfirmed = false, burned = false;
};

// `readStores`: what also reads the settings stores and the program's
// settings, which only a reload changes (a task never runs beside one).
Taken Of(const CCollectionInfo& c, bool readStores)
{
    Taken t;
    t.path = c.GetPath();
    t.csv = c.GetCSVName();
    t.state = c.state;
    t.priority = c.priority;
    t.sortPriority = c.sortPriority;
    t.readOnly = c.readOnly;
    t.iOwnCsv = c.iOwnCsv;
    if (!readStores)
        return t;
    t.cdName = c.PeekCDName();
    t.csvTag = c.PeekCSVStateTag();
    t.report = c.PeekReportFilePath();
    t.defaultPath = c.GetDefaultPath(true);
    t.locked = c.IsLocked();
    t.unconfirmed = c.IsPathUnconfirmed();
    t.burned = c.PeekBurned();
    return t;
}

// A loaded record has a folder exactly when it is set up, and sorts by its
// priority.
bool Whole(const Taken& t)
{
    if (t.state == COLL_NOT_LOADED)
        return true;
    return (t.state == COLL_NOT_SET_UP) == t.path.empty() && t.priority == t.sortPriority;
}
}  // namespace

class RecordLockTest : public FixtureTest {};

TEST_F(RecordLockTest, WindowThreadChangesRecordsAndListWhileATaskCopiesThem)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    ASSERT_FALSE(d.collections.empty());

    std::atomic<bool> done{false};
    std::atomic<int> passes{0}, torn{0};
    auto copyAll = [&](bool asTask) {
        for (const CollectionPtr& c : d.TakeCollections()) {
            Taken t;
            {
                RecordLock lock = c->LockRecord();
                t = Of(*c, asTask);
            }
            if (!Whole(t))
                ++torn;
            if (asTask)
                d.GetSweepGuard(t.path.empty() ? "M:\\Collections\\Elsewhere" : t.path, c->GetName());
        }
    };
    std::thread task([&] {
        while (!done) {
            {
                CWriteLock running(GetTaskRunningLock());
                copyAll(true);
            }
            copyAll(false);
            const CollectionMap map = d.TakeCollectionMap();
            (void)d.FindCollectionByName("ROUND1");
            ++passes;
        }
    });
    constexpr int kRounds = 24;
    {
        // Stops the copying thread however the test ends.
        struct Stop {
            std::atomic<bool>& done;
            std::thread& task;
            ~Stop()
            {
                done = true;
                task.join();
            }
        } stop{done, task};
        while (passes == 0)
            std::this_thread::yield();

        for (int round = 0; round < kRounds; ++round) {
            const bool odd = round % 2 != 0;
            for (const CollectionPtr& c : std::vector<CollectionPtr>(d.collections)) {
                c->SetReadOnly(odd);
                c->SetIOwnCSV(odd);
                c->SetPriority(100 + round);
                c->SetPath(c->GetPath());
                c->SetCSVPath(c->GetCSVName(), false, true);
                if (c->state == COLL_ONLINE || c->state == COLL_OFFLINE)
                    c->SetOnlineStatus(c->state == COLL_ONLINE);
                if (odd)
                    c->RefreshFromSettings();
                else
                    c->ResetAndReload();
            }
            std::string key;
            CollectionPtr created;
            ASSERT_EQ(CreateCollectionSection(d, d.triggers.front().get(), "ROUND" + std::to_string(round),
                                              "Round " + std::to_string(round), key, created),
                      NewCollectionCheck::created);
            if (round % 8 == 7) {
                // The reload waits for the pass that runs as a task, not for the other.
                int reloaded = -1;
                while ((reloaded = d.ReloadTriggersForScript()) == -1)
                    std::this_thread::yield();
                ASSERT_EQ(reloaded, 1);
            }
        }
        const int before = passes;
        while (passes < before + 2)
            std::this_thread::yield();
    }

    EXPECT_EQ(torn, 0) << "a copy showed a record halfway through a change";
    for (int round = 0; round < kRounds; ++round)
        EXPECT_TRUE(d.FindCollectionByName("ROUND" + std::to_string(round))) << round;
    for (const CollectionPtr& c : d.collections) {
        if (c->state == COLL_ONLINE || c->state == COLL_OFFLINE) {
            EXPECT_EQ(c->priority, 100 + kRounds - 1) << c->GetName();
            EXPECT_TRUE(c->readOnly) << c->GetName();
        }
    }
}
