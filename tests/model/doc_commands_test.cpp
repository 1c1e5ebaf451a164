// The commands that reload: the Preferences, the script's reload request.
#include <atomic>
#include <thread>

#include "foundation/Locks.h"
#include "foundation/ViewSink.h"
#include "model/ModelHooks.h"
#include "model_test_util.h"

namespace {
class HintLog : public ViewSink {
public:
    intptr_t Send(const ViewMessage&) override { return 0; }
    void Post(const ViewMessage&) override {}
    void UpdateAllViews(int hint, const std::string&) override { hints.push_back(hint); }
    std::vector<int> hints;
};

// Holds the task-running lock on another thread, as a running task does.
class RunningTask {
public:
    RunningTask()
        : thread([this] {
              CWriteLock lock(GetTaskRunningLock());
              held = true;
              while (!done)
                  std::this_thread::yield();
          })
    {
        while (!held)
            std::this_thread::yield();
    }
    ~RunningTask()
    {
        done = true;
        thread.join();
    }

private:
    std::atomic<bool> held{false}, done{false};
    std::thread thread;
};
}  // namespace

class DocCommands : public FixtureTest {
protected:
    void TearDown() override
    {
        SetViewSink(nullptr);
        GetModelHooks().preferencesDialog = nullptr;
        FixtureTest::TearDown();
    }
    HintLog views;
};

TEST_F(DocCommands, TheScriptsReloadWaitsWhileATaskRunsAndKeepsItsRecords)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    const uint64_t generation = d.loadGeneration;
    {
        RunningTask task;
        EXPECT_EQ(d.ReloadTriggersForScript(), -1);
        EXPECT_EQ(d.loadGeneration, generation);
    }
    LogText();
    EXPECT_EQ(d.ReloadTriggersForScript(), 1);
    EXPECT_NE(d.loadGeneration, generation);
    EXPECT_NE(LogText().find(std::to_string(d.collections.size()) + " triggers reloaded in "), std::string::npos);
    EXPECT_FALSE(GetTaskRunningLock().IsHeld());
}

TEST_F(DocCommands, PreferencesBusyCancelledAndWithoutRebuild)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    SetViewSink(&views);
    int shown = 0;
    bool answer = false, rebuild = false;
    GetModelHooks().preferencesDialog = [&](bool& reload) {
        ++shown;
        reload = rebuild;
        return answer;
    };
    {
        RunningTask task;
        EXPECT_FALSE(d.OpenPreferences(true));
        EXPECT_TRUE(d.ChangeMircPath());
    }
    EXPECT_EQ(shown, 0);

    EXPECT_FALSE(d.OpenPreferences(true));  // Cancel
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(views.hints.empty());

    answer = true;
    const uint64_t generation = d.loadGeneration;
    EXPECT_TRUE(d.OpenPreferences(true));
    EXPECT_EQ(views.hints, std::vector<int>{HINT_SETTINGS_CHANGED});
    EXPECT_EQ(d.loadGeneration, generation);

    views.hints.clear();
    rebuild = true;
    EXPECT_TRUE(d.OpenPreferences(true));
    EXPECT_EQ(views.hints, (std::vector<int>{HINT_RELOADED, HINT_RELOAD_FINISHED}));
    EXPECT_NE(d.loadGeneration, generation);
}
