// The commands that reload: the Preferences, the script's reload request.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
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

// A start deletes the script's reload request in the settings file. Saved
// without a last line end a moment ago, the file's last section is not read
// (nor the trigger file's, whose record comes in once it reads whole): the
// delete is kept, and once the file reads whole it takes nothing the
// program did not read, a request the script wrote after the start above
// all.
TEST_F(DocCommands, AStartTakesNothingFromALastSectionItCouldNotRead)
{
    ASSERT_TRUE(NewDoc().OnNewDocument());
    ASSERT_TRUE(doc->FindCollectionByName("UNSET ONE"));  // the trigger file's last section
    const std::string settings = Native("Nimbar/Settings/NMC_Settings.ini");
    const std::string trigger = Native("Nimbar/triggers/Alpha.trg");
    const std::string settingsText = Read(settings), triggerText = Read(trigger);
    std::atomic<int> passed{0};
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const auto onWindow = [](const std::function<void()>& work) {
        std::async(std::launch::async, [&] {
            plat::MarkProfileWindowThread();  // a write that cannot be made now is kept
            work();
        }).get();
    };
    const auto dateBack = [](const std::string& native) {
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 120;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
    };
    struct Case {
        const char* name;
        const char* cut;    // the settings file's last section at the start, without its line end
        const char* later;  // what the script saves there after the start, whole
    } cases[] = {
        {"the script asks again after the start", "[NIMBAR2NMC]", "[NIMBAR2NMC]\r\nTriggerReload=1\r\n"},
        {"a request in the part not read", "[NIMBAR2NMC]\r\nTriggerReload=1", "[NIMBAR2NMC]\r\nTriggerReload=1\r\n"},
        {"another key there", "[NIMBAR2NMC]\r\nCheck=Alpha", "[NIMBAR2NMC]\r\nCheck=Alpha\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(settings, settingsText + c.cut);
        Write(trigger, triggerText.substr(0, triggerText.size() - 2));
        onWindow([&] { EXPECT_TRUE(NewDoc().OnNewDocument()); });
        EXPECT_GT(plat::ProfileKeptChanges(), 0u) << "the delete waits for the file to read whole";
        Write(settings, settingsText + c.later);
        Write(trigger, triggerText);
        dateBack(settings);
        dateBack(trigger);
        passed += 100;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !plat::ProfileKeptSettled() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(plat::ProfileKeptSettled());
        EXPECT_EQ(Read(settings), settingsText + c.later) << "nothing the program did not read is taken";
        onWindow([&] { doc->ReadCutTriggersAgain(); });
        EXPECT_TRUE(doc->FindCollectionByName("UNSET ONE")) << "the trigger file's cut last section is a record";
    }
    plat::StopProfileWriter();
    plat::SetProfileObservationClock({});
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
