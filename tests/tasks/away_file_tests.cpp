// A shared file away for a moment - renamed aside and back, deleted and
// written anew, rewritten from its start in two steps - changes no setting
// and loses no row: the start-up file keeps the IRC client folder, no record
// is said removed, a command on the file waits for it and is made, and the
// rows are listed again once the file is whole.
#include "BackgroundFixture.h"

#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/ProgramSettings.h"
#include "model/FrameSettings.h"
#include "foundation/SettingsFiles.h"
#include "foundation/SettingsFolder.h"
#include "model/ModelHooks.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/CheckTask.h"
#include "tasks/LeechManager.h"
#include "tasks/TaskQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace bgtest;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The start-up file without its [Cache] section (a check notes its last
// load there).
std::string Settings(const fs::path& p) {
    std::string text = ReadFile(p);
    if (const size_t at = text.find("[Cache]\r\n"); at != std::string::npos) {
        const size_t end = text.find("\r\n[", at + 1);
        text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    }
    return text;
}

TaskContext& Task() {
    static TaskContext context;
    return context;
}

enum class Form {
    RenamedAside,
    DeletedAndWrittenAnew,
    RewrittenInTwoSteps,
    SecondTriggerAway,
    MircIniAway,
    VariablesAway,
    SettingsAway
};
enum class Action { Reload, OnlineOff, Check, MoveCsv };

const char* FormName(Form f) {
    switch (f) {
    case Form::RenamedAside: return "trigger renamed aside and back";
    case Form::DeletedAndWrittenAnew: return "trigger deleted and written anew";
    case Form::RewrittenInTwoSteps: return "trigger rewritten in place, its start first";
    case Form::SecondTriggerAway: return "the second trigger renamed aside and back";
    case Form::MircIniAway: return "mirc.ini renamed aside and back";
    case Form::VariablesAway: return "the script's variables file renamed aside and back";
    default: return "the settings file renamed aside and back";
    }
}

const char* ActionName(Action a) {
    switch (a) {
    case Action::Reload: return "the triggers read again";
    case Action::OnlineOff: return "Online off (window)";
    case Action::Check: return "F5 (task)";
    default: return "Move CSV (task)";
    }
}

class AwayFileTest : public BackgroundTest {
protected:
    void SetUp() override {
        BackgroundTest::SetUp();
        SetViewSink(&reloadView);
        trigger = folder / "nimbar" / "triggers" / "Sample.trg";
        second = folder / "nimbar" / "triggers" / "Other.trg";
        plat::HoldProfileWriter(false);
    }
    void TearDown() override {
        plat::SetProfileLockWaitStop(nullptr);
        BackgroundTest::TearDown();
    }
    // The kept changes made (bounded: a fault shows as a failure, not a hang).
    bool KeptSettled() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!plat::ProfileKeptSettled())
            if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }
    // The scheduler's ticks and the window's reloads they ask for, until the
    // rows are listed (bounded).
    bool Listed(const std::vector<std::string>& names) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        for (;;) {
            bool all = true;
            for (const std::string& n : names) all = all && doc->FindCollectionByName(n);
            if (all && !doc->reloadWaiting) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            const int before = reloadView.reloads;
            doc->ReadCutTriggersAgain();
            if (reloadView.reloads != before) doc->ReloadTriggers();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // A start from the menu: a new run of the program that has seen none of
    // the files yet; the folder given before, none on the command line.
    // `doc` is null when the start refused.
    void Restart() {
        doc.reset();
        Drain();
        plat::ForgetSharedFileObservations();
        plat::ProfileFlushCache();
        auto d = std::make_unique<CNimbarCheckDoc>();
        d->programFolder = ircmaker::Win(work / "prog", true);
        d->mainIniPath = d->programFolder + "nimbarcheck.ini";
        doc = d->OnNewDocument() ? std::move(d) : nullptr;
    }

    fs::path trigger, second;
    ReloadView reloadView;
};

TEST_F(AwayFileTest, AFileAwayForAMomentChangesNoSettingAndLosesNoRow) {
    std::vector<std::pair<Form, Action>> cases;
    for (Form f : {Form::RenamedAside, Form::DeletedAndWrittenAnew, Form::RewrittenInTwoSteps, Form::SecondTriggerAway,
                   Form::MircIniAway, Form::VariablesAway, Form::SettingsAway})
        for (Action a : {Action::Reload, Action::OnlineOff, Action::Check, Action::MoveCsv}) cases.push_back({f, a});

    for (size_t i = 0; i < cases.size(); ++i) {
        const Form form = cases[i].first;
        const Action action = cases[i].second;
        SCOPED_TRACE(std::string(FormName(form)) + ", " + ActionName(action));
        if (i > 0) {
            TearDown();
            SetUp();
        }
        // A second trigger file with one record.
        ircmaker::WriteText(second, "[INFO]\r\nName=Other\r\nType=CUSTOM\r\n[Fish]\r\nName=Fish of the sea\r\n");
        doc->ReloadTriggers();
        const std::vector<std::string> rows{"Birds", "Cars", "Fish"};
        ASSERT_TRUE(Listed(rows));
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        const std::string startup = Settings(work / "prog" / "nimbarcheck.ini");
        const std::string mircPath = plat::ProfileGetString("Paths", "MircPath", {}, doc->mainIniPath);
        ASSERT_FALSE(mircPath.empty());
        const std::string whole = ReadFile(trigger);
        const fs::path away = form == Form::SecondTriggerAway ? second
                              : form == Form::MircIniAway    ? folder / "mirc.ini"
                              : form == Form::VariablesAway  ? folder / "nimbar" / "vars.ini"
                              : form == Form::SettingsAway   ? folder / "nimbar" / "Settings" / "NMC_Settings.ini"
                                                             : trigger;
        ASSERT_TRUE(fs::exists(away)) << away;
        const std::string settings = ReadFile(folder / "nimbar" / "Settings" / "NMC_Settings.ini");
        const std::string awayText = ReadFile(away);
        Drain();

        // Away.
        switch (form) {
        case Form::DeletedAndWrittenAnew: fs::remove(away); break;
        case Form::RewrittenInTwoSteps: ircmaker::WriteText(away, whole.substr(0, whole.find("[Birds]"))); break;
        default: fs::rename(away, away.string() + ".aside"); break;
        }
        auto back = [&] {
            if (form == Form::DeletedAndWrittenAnew || form == Form::RewrittenInTwoSteps)
                ircmaker::WriteText(away, awayText);
            else
                fs::rename(away.string() + ".aside", away);
        };

        // The user's command meanwhile; a task waiting for the file lets
        // it come back.
        std::mutex m;
        std::condition_variable cv;
        bool waiting = false, done = false;
        plat::SetProfileLockWaitStop([&] {
            std::lock_guard<std::mutex> g(m);
            waiting = true;
            cv.notify_all();
            return false;
        });
        std::thread command([&] {
            switch (action) {
            case Action::Reload:
                plat::MarkProfileWindowThread();
                doc->ReloadTriggers();
                break;
            case Action::OnlineOff:
                plat::MarkProfileWindowThread();
                birds->SetOnlineStatus(false);
                break;
            case Action::Check: DoCheck(Task(), birds.get(), true); break;
            case Action::MoveCsv: birds->MoveCSVToLocation(ircmaker::Win(folder / "lists", true)); break;
            }
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait_for(g, std::chrono::seconds(5), [&] { return waiting || done; });
        }
        // The rows stay listed while the file is away, and no write (not
        // even of the program's own [Info] totals) makes a file of records
        // in its place.
        for (const std::string& n : rows) EXPECT_TRUE(doc->FindCollectionByName(n)) << n << " while away";
        if (form == Form::RenamedAside || form == Form::DeletedAndWrittenAnew || form == Form::SecondTriggerAway) {
            EXPECT_FALSE(fs::exists(away)) << ReadFile(away);
        }
        back();
        command.join();
        plat::SetProfileLockWaitStop(nullptr);
        ASSERT_TRUE(KeptSettled());
        ASSERT_TRUE(Listed(rows)) << "the rows are listed again once the file is whole";

        // No setting changed, no record said removed.
        EXPECT_EQ(plat::ProfileGetString("Paths", "MircPath", {}, doc->mainIniPath), mircPath);
        EXPECT_EQ(Settings(work / "prog" / "nimbarcheck.ini"), startup) << "the start-up file is as it was";
        if (form == Form::SettingsAway) {
            EXPECT_EQ(ReadFile(away), settings) << "the settings file is the one that came back";
        }
        const auto log = Drain();
        for (const std::string& line : log) {
            EXPECT_EQ(line.find("no longer holds"), std::string::npos) << line;
            EXPECT_EQ(line.find("No IRC client folder"), std::string::npos) << line;
            EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
        }
        const std::string after = ReadFile(trigger);
        for (const char* section : {"[Birds]", "[Cars]"})
            EXPECT_NE(after.find(section), std::string::npos) << section << " stays in the trigger file";
        EXPECT_NE(ReadFile(second).find("[Fish]"), std::string::npos);

        // The command was made once the file was whole.
        const std::string win = ircmaker::Win(trigger);
        switch (action) {
        case Action::OnlineOff:
            EXPECT_EQ(plat::ProfileGetString("Birds", "status", "", win), "Off") << after;
            break;
        case Action::MoveCsv:
            EXPECT_TRUE(fs::exists(folder / "lists" / "Birds.csv")) << "the list is moved\n" << ::testing::PrintToString(log);
            EXPECT_NE(RemoveQuotes(plat::ProfileGetString("Birds", "csv", "", win)).find("lists"), std::string::npos)
                << after;
            break;
        case Action::Check: {
            std::string all;
            for (const std::string& line : log) all += line + "\n";
            EXPECT_TRUE(Has(log, "Checked collection BIRDS")) << all;
            break;
        }
        default: break;
        }
    }
}

// The reload judged the trigger file whole, and the script deletes it,
// renames it aside, is writing it anew (cut mid-line) or saves it as UTF-16
// just as the load looks for it: the file is said away once, its rows stay
// listed as the file last held them whole, the reload waits for it, and once
// it is whole again the triggers are read again. Driven step by step on the
// program's own clock, as the scheduler's ticks would.
TEST_F(AwayFileTest, ATriggerFileAwayAsTheLoadLooksIsWatchedAndItsRowsStay) {
    enum class Away { Deleted, RenamedAside, Cut, Utf16 };
    for (Away form : {Away::Deleted, Away::RenamedAside, Away::Cut, Away::Utf16}) {
        SCOPED_TRACE(form == Away::Deleted        ? "deleted and written anew"
                     : form == Away::RenamedAside ? "renamed aside and back"
                     : form == Away::Cut          ? "cut mid-line, then written whole"
                                                  : "saved as UTF-16, then as ANSI");
        if (form != Away::Deleted) {
            TearDown();
            SetUp();
        }
        std::chrono::seconds passed{60};
        plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + passed; });
        ModelHooks& hooks = GetModelHooks();
        const std::function<void()> lockCaches = hooks.lockCaches;
        const std::string whole = ReadFile(trigger);
        bool taken = false;
        hooks.lockCaches = [&] {
            if (!taken) {
                taken = true;
                if (form == Away::Deleted) {
                    fs::remove(trigger);
                } else if (form == Away::RenamedAside) {
                    fs::rename(trigger, trigger.string() + ".aside");
                } else if (form == Away::Cut) {
                    ircmaker::WriteText(trigger, whole.substr(0, whole.find("Path=", whole.find("[Cars]")) + 3));
                } else {
                    std::string wide = "\xFF\xFE";
                    for (char ch : whole) wide += {ch, '\0'};
                    ircmaker::WriteText(trigger, wide);
                }
            }
            if (lockCaches) lockCaches();
        };
        auto back = [&] {
            if (form == Away::RenamedAside) fs::rename(trigger.string() + ".aside", trigger);
            else ircmaker::WriteText(trigger, whole);
        };
        ASSERT_TRUE(doc->FindCollectionByName("Birds"));
        Drain();
        const int reloadsBefore = reloadView.reloads;

        doc->ReloadTriggers();
        hooks.lockCaches = lockCaches;
        ASSERT_TRUE(taken);
        EXPECT_TRUE(doc->reloadWaiting) << "a trigger file missing as the load looked is waited for";
        std::vector<std::string> log = Drain();
        EXPECT_TRUE(Has(log, "is away for the moment")) << "said away";
        for (const char* name : {"Birds", "Cars"}) EXPECT_TRUE(doc->FindCollectionByName(name)) << name << " stays listed";

        // Still missing: each tick asks nothing and says nothing again
        // (looks within the settle time: a cut file that stands still that
        // long is whole as it stands).
        for (int tick = 0; tick < 3; ++tick) {
            passed += std::chrono::seconds(1);
            doc->ReadCutTriggersAgain();
        }
        EXPECT_EQ(reloadView.reloads, reloadsBefore);
        EXPECT_FALSE(Has(Drain(), "is away for the moment")) << "said once";

        back();
        passed += std::chrono::seconds(10);
        doc->ReadCutTriggersAgain();
        ASSERT_EQ(reloadView.reloads, reloadsBefore + 1) << "whole again: the triggers are read again";
        doc->ReloadTriggers();
        EXPECT_FALSE(doc->reloadWaiting);
        for (const char* name : {"Birds", "Cars"}) EXPECT_TRUE(doc->FindCollectionByName(name)) << name;
        plat::SetProfileObservationClock({});
    }
}

// A start while the trigger file is renamed aside finds no trigger file: it
// waits for one (without asking for the folder), the start-up file keeps
// the folder the user gave, and the next start, with the file back, lists
// its rows.
TEST_F(AwayFileTest, AStartWhileTheTriggerIsAwayKeepsTheFolderForTheNextStart) {
    const fs::path startIni = work / "prog" / "nimbarcheck.ini";
    const std::string mircPath = plat::ProfileGetString("Paths", "MircPath", {}, doc->mainIniPath);
    ASSERT_FALSE(mircPath.empty());
    doc.reset();
    auto start = [&] {
        // As a start from the menu: no folder on the command line.
        auto d = std::make_unique<CNimbarCheckDoc>();
        d->programFolder = ircmaker::Win(work / "prog", true);
        d->mainIniPath = d->programFolder + "nimbarcheck.ini";
        return d->OnNewDocument() ? std::move(d) : nullptr;
    };
    const fs::path aside = trigger.string() + ".aside";
    fs::rename(trigger, aside);
    {
        auto away = start();
        if (away) {
            EXPECT_FALSE(away->FindCollectionByName("Birds"));
        }
    }
    EXPECT_EQ(plat::ProfileGetString("Paths", "MircPath", {}, ircmaker::Win(startIni)), mircPath)
        << "the start-up file keeps the folder";
    fs::rename(aside, trigger);
    doc = start();
    ASSERT_TRUE(doc) << "the next start finds the folder";
    EXPECT_TRUE(doc->FindCollectionByName("Birds"));
    EXPECT_TRUE(doc->FindCollectionByName("Cars"));
}

// Thirty records in the trigger file: the sample's two and 28 more.
class ManyRecordsTest : public AwayFileTest, public ::testing::WithParamInterface<bool> {
protected:
    std::vector<ircmaker::Collection> Collections() const override {
        std::vector<ircmaker::Collection> all = ircmaker::Sample();
        for (int i = 0; all.size() < 30; ++i) {
            const std::string n = "Rec" + std::to_string(i);
            all.push_back({n, "Record " + std::to_string(i), {{n + ".jpg", "\\", std::string(200 + i, 'a' + i % 26), true, ""}}, -1});
        }
        return all;
    }
};

// The script rewrites the trigger file in place without pause (cut to
// nothing, then written in two parts) while F5 checks its 30 records, with
// or without the folder's lock around each rewrite (as the script takes it).
// Each record that finds its section missing from a read, or the folder
// locked, waits for the file, but the wait is the file's, shared by every
// record within one bound in all: the queue becomes idle, each record is
// checked or said not done, none is said removed, and the close ends.
TEST_P(ManyRecordsTest, F5WhileTheScriptRewritesTheTriggerWithoutPauseEndsAndSaysEveryRecord) {
    const bool locked = GetParam();
    SCOPED_TRACE(locked ? "each rewrite under the folder's lock" : "rewrites without the folder's lock");
    const std::string whole = ReadFile(trigger);
    ASSERT_FALSE(whole.empty());
    std::vector<std::pair<CollectionPtr, CheckRequest>> batch;
    for (const CollectionPtr& c : doc->TakeCollections()) batch.push_back({c, CheckRequest{}});
    ASSERT_EQ(batch.size(), 30u);
    plat::SetProfileLockWaitStop([] { return TaskWorkStopped(); });
    Drain();

    // The script: bounded, it stops by itself.
    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0};
    std::thread script([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        const size_t half = whole.size() / 2;
        const int dir = locked ? open(trigger.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        while (!stop && std::chrono::steady_clock::now() < until) {
            if (dir >= 0) flock(dir, LOCK_EX);
            const int fd = open(trigger.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            const bool ok = fd >= 0 && write(fd, whole.data(), half) == ssize_t(half) &&
                            write(fd, whole.data() + half, whole.size() - half) == ssize_t(whole.size() - half);
            if (fd >= 0) close(fd);
            if (dir >= 0) flock(dir, LOCK_UN);
            if (ok) ++rewrites;
        }
        if (dir >= 0) close(dir);
    });
    StartTaskQueueThread();
    QueueCheckSelected(batch);
    // Idle: nothing queued and nothing running (a generous cap: a fault
    // shows as a failure, not a hang).
    const auto cap = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    bool idle = false;
    while (!(idle = IsTaskQueueEmpty() && !IsTaskRunning()) && std::chrono::steady_clock::now() < cap)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(idle) << "the queue is still busy with " << TaskQueueNames().size() << " task(s)";
    if (!idle) OnStopProcessing();

    // The close, with the script still at it: the task thread and the
    // writer of kept changes end.
    EXPECT_TRUE(StopTaskQueueThread(std::chrono::seconds(40)));
    plat::StopProfileWriter();
    stop = true;
    script.join();
    EXPECT_GT(rewrites.load(), 0);

    const std::vector<std::string> log = Drain();
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    for (const auto& [c, request] : batch) {
        const std::string name = c->GetName();
        EXPECT_TRUE(Has(log, "Checked collection " + name) || Has(log, name + ": nothing is done for it now"))
            << name << " is neither checked nor said not done:\n" << all;
    }
    EXPECT_FALSE(Has(log, "no longer holds")) << all;
}

}  // namespace

namespace {

// Answers no question, and keeps what it was told and proposed.
class RecordingQuestions : public NoQuestions {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        messages.push_back(text);
        return IDNO;
    }
    bool AskMircFolder(std::string& path) override {
        proposals.push_back(path);
        return false;
    }
    std::vector<std::string> messages, proposals;
};

std::string CrOnly(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at + 1, 1);
    return text;
}

std::string Utf16(const std::string& text) {
    std::string wide = "\xFF\xFE";
    for (char ch : text) wide += {ch, '\0'};
    return wide;
}

// The shared files as they are at the start and at each look after it: the
// IRC client's files away for a moment as the program starts (then back),
// saved as UTF-16 or with CRs alone, a trigger file without a final line
// end saved long before, the script's settings file just written with its
// request to reload, and a list another record stopped naming a moment ago.
TEST_F(AwayFileTest, TheSharedFilesAreJudgedAsTheyAreNowFromTheStartOn) {
    enum class Case {
        MircIniAwayAtStart,
        VariablesAwayAtStart,
        MircIniUtf16,
        VariablesUtf16,
        VariablesBackAsUtf16,
        MircIniCrOnly,
        VariablesCrOnly,
        TriggerCrOnly,
        SettingsCrOnly,
        TriggerWithoutLineEndSavedLongAgo,
        TriggerAwayAtStart,
        ReloadTheScriptAsks,
        ReloadTheScriptAsksWithoutFinalLineEnd,
        ListAnotherRecordStoppedNaming
    };
    const std::vector<std::pair<Case, const char*>> cases{
        {Case::MircIniAwayAtStart, "mirc.ini away as the program starts, then back"},
        {Case::VariablesAwayAtStart, "the variables file away as the program starts, then back"},
        {Case::MircIniUtf16, "mirc.ini saved as UTF-16"},
        {Case::VariablesUtf16, "the variables file saved as UTF-16"},
        {Case::VariablesBackAsUtf16, "the variables file away as the program starts, back saved as UTF-16"},
        {Case::MircIniCrOnly, "mirc.ini with CRs alone"},
        {Case::VariablesCrOnly, "the variables file with CRs alone"},
        {Case::TriggerCrOnly, "the trigger file with CRs alone"},
        {Case::SettingsCrOnly, "the settings file with CRs alone"},
        {Case::TriggerWithoutLineEndSavedLongAgo, "a trigger file without a final line end, saved long ago"},
        {Case::TriggerAwayAtStart, "the trigger file renamed aside as the program starts, then back"},
        {Case::ReloadTheScriptAsks, "the reload the script asks for, its settings file whole"},
        {Case::ReloadTheScriptAsksWithoutFinalLineEnd,
         "the reload the script asks for, its settings file saved without a final line end"},
        {Case::ListAnotherRecordStoppedNaming, "a list another record stopped naming a moment ago"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case c = cases[i].first;
        SCOPED_TRACE(cases[i].second);
        if (i > 0) {
            TearDown();
            SetUp();
        }
        std::chrono::seconds passed{0};
        plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + passed; });
        const fs::path mircIni = folder / "mirc.ini", vars = folder / "nimbar" / "vars.ini";
        const fs::path settingsFile = folder / "nimbar" / "Settings" / "NMC_Settings.ini";
        const std::string given = plat::ProfileGetString("Paths", "MircPath", {}, doc->mainIniPath);
        ASSERT_EQ(UpperAnsi(given), UpperAnsi(ircmaker::Win(folder, true)));
        auto restart = [&] { Restart(); };
        auto listed = [&] { return doc && doc->FindCollectionByName("Birds") && doc->FindCollectionByName("Cars"); };
        // Every file of the IRC client's folder by its bytes: what a case
        // must leave as it was, or change only as it says.
        auto inventory = [&] {
            std::map<std::string, std::string> files;
            for (const auto& e : fs::recursive_directory_iterator(folder))
                if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFile(e.path());
            return files;
        };
        const auto before = inventory();
        auto sameExcept = [&](const std::vector<fs::path>& changed) {
            auto now = inventory(), was = before;
            for (const fs::path& p : changed) {
                now.erase(fs::relative(p, folder).string());
                was.erase(fs::relative(p, folder).string());
            }
            for (auto* m : {&now, &was})
                for (auto it = m->begin(); it != m->end();)
                    it = it->first.rfind("nimbar/Settings", 0) == 0 ? m->erase(it) : std::next(it);
            return now == was;
        };

        switch (c) {
        case Case::MircIniAwayAtStart:
        case Case::VariablesAwayAtStart: {
            const fs::path away = c == Case::MircIniAwayAtStart ? mircIni : vars;
            fs::rename(away, away.string() + ".aside");
            restart();
            ASSERT_TRUE(doc) << "the start goes on, waiting for the file";
            EXPECT_FALSE(doc->FindCollectionByName("Birds"));
            const auto log = Drain();
            EXPECT_TRUE(Has(log, away.filename().string() + " is away for the moment")) << "said away";
            EXPECT_FALSE(Has(log, "No IRC client folder"));
            // Each tick looks again, and says nothing of an init not done.
            SetScheduler(std::make_unique<CScheduler>());
            const int before = reloadView.reloads;
            GetScheduler().Tick();
            EXPECT_EQ(reloadView.reloads, before) << "still away: nothing read";
            EXPECT_FALSE(Has(Drain(), "Init not done"));
            fs::rename(away.string() + ".aside", away);
            GetScheduler().Tick();
            ASSERT_EQ(reloadView.reloads, before + 1) << "back: the triggers are read again";
            doc->ReloadTriggers();
            EXPECT_TRUE(listed()) << "the rows are listed once the file is back";
            EXPECT_FALSE(doc->startWaiting);
            EXPECT_EQ(plat::ProfileGetString("Paths", "MircPath", {}, doc->mainIniPath), given);
            break;
        }
        case Case::MircIniUtf16:
        case Case::VariablesUtf16: {
            const fs::path wide = c == Case::MircIniUtf16 ? mircIni : vars;
            ircmaker::WriteText(wide, Utf16(ReadFile(wide)));
            RecordingQuestions questions;
            SetUserInteraction(&questions);
            restart();
            SetUserInteraction(&ui);
            std::string told;
            for (const std::string& m : questions.messages) told += m + "\n";
            EXPECT_NE(told.find(wide.filename().string()), std::string::npos) << told;
            EXPECT_NE(told.find("UTF-16"), std::string::npos) << "the reason is said: " << told;
            ASSERT_EQ(questions.proposals.size(), 1u);
            EXPECT_EQ(UpperAnsi(questions.proposals[0]), UpperAnsi(given)) << "the folder is proposed, not an empty field";
            EXPECT_EQ(plat::ProfileGetString("Paths", "MircPath", {}, ircmaker::Win(work / "prog" / "nimbarcheck.ini")),
                      given);
            break;
        }
        case Case::VariablesBackAsUtf16: {
            // The start waits for the file; back in a form the program cannot
            // read, the next look meets it as a start that found it so does
            // (the reason said, the folder proposed), not once the wait's
            // bound has passed.
            const std::string text = ReadFile(vars);
            fs::rename(vars, vars.string() + ".aside");
            RecordingQuestions questions;
            SetUserInteraction(&questions);
            restart();
            ASSERT_TRUE(doc);
            EXPECT_TRUE(doc->startWaiting);
            SetScheduler(std::make_unique<CScheduler>());
            fs::remove(vars.string() + ".aside");
            ircmaker::WriteText(vars, Utf16(text));
            const int before = reloadView.reloads;
            GetScheduler().Tick();
            EXPECT_EQ(reloadView.reloads, before + 1) << "back, though unreadable: the load meets it now";
            doc->ReloadTriggers();
            SetUserInteraction(&ui);
            std::string told;
            for (const std::string& m : questions.messages) told += m + "\n";
            EXPECT_NE(told.find("vars.ini is saved as UTF-16"), std::string::npos) << "the reason is said: " << told;
            ASSERT_EQ(questions.proposals.size(), 1u);
            EXPECT_EQ(UpperAnsi(questions.proposals[0]), UpperAnsi(given)) << "the folder is proposed";
            EXPECT_FALSE(doc->startWaiting);
            EXPECT_EQ(ReadFile(vars), Utf16(text)) << "the file is left as it is";
            break;
        }
        case Case::MircIniCrOnly:
        case Case::VariablesCrOnly:
        case Case::TriggerCrOnly:
        case Case::SettingsCrOnly: {
            const fs::path file = c == Case::MircIniCrOnly    ? mircIni
                                  : c == Case::VariablesCrOnly ? vars
                                  : c == Case::TriggerCrOnly   ? trigger
                                                               : settingsFile;
            std::string text = ReadFile(file);
            if (c == Case::SettingsCrOnly) {
                const size_t at = text.find("[Settings]\r\n");
                if (at == std::string::npos) text += "[Settings]\r\nCheckCSVTime=45\r\n";
                else text.insert(at + 12, "CheckCSVTime=45\r\n");
            }
            ircmaker::WriteText(file, CrOnly(text));
            restart();
            ASSERT_TRUE(doc);
            EXPECT_TRUE(listed()) << "its lines are read";
            if (c == Case::SettingsCrOnly) {
                EXPECT_EQ(GetProgramSettings().checkCsvTime, 45);
            }
            // A change the program makes keeps the file's CRs alone.
            const std::string name = ircmaker::Win(file);
            const std::string section = c == Case::TriggerCrOnly ? "Cars" : "NmcTest";
            ASSERT_TRUE(plat::WritePrivateProfileString(section.c_str(), "Written", "1", name));
            EXPECT_EQ(plat::ProfileKeptChanges(name), 0u);
            const std::string written = ReadFile(file);
            EXPECT_EQ(written.find('\n'), std::string::npos) << written;
            EXPECT_NE(written.find("Written=1\r"), std::string::npos) << written;
            break;
        }
        case Case::TriggerWithoutLineEndSavedLongAgo: {
            std::string text = ReadFile(trigger);
            ircmaker::WriteText(trigger, text.substr(0, text.size() - 2));
            fs::last_write_time(trigger, fs::file_time_type::clock::now() - std::chrono::minutes(10));
            restart();
            ASSERT_TRUE(doc);
            EXPECT_TRUE(doc->FindCollectionByName("Birds"));
            // It stands still across the program's looks for the settle time
            // of every shared file: whole then, its last record listed, and
            // a change of it made at once, keeping its line ends.
            passed += plat::kSharedFileStandTime + std::chrono::seconds(1);
            doc->ReadCutTriggersAgain();
            EXPECT_TRUE(listed()) << "the last record, once the file has stood";
            const std::string name = ircmaker::Win(trigger);
            ASSERT_TRUE(plat::WritePrivateProfileString("Cars", "NmcCount", "7", name));
            EXPECT_EQ(plat::ProfileKeptChanges(name), 0u) << "written at once, not kept";
            EXPECT_EQ(plat::ProfileGetString("Cars", "NmcCount", {}, name), "7");
            const auto log = Drain();
            EXPECT_FALSE(Has(log, "less than a minute"));
            EXPECT_TRUE(sameExcept({trigger})) << "nothing else changed";
            break;
        }
        case Case::TriggerAwayAtStart: {
            // The script saves its trigger file by renaming it aside: the
            // start finds the trigger folder without it, waits without asking
            // for a folder, and lists the rows once it is back.
            const fs::path aside = trigger.string() + ".aside";
            fs::rename(trigger, aside);
            restart();
            ASSERT_TRUE(doc) << "the start goes on, waiting for the trigger file";
            EXPECT_FALSE(doc->FindCollectionByName("Birds"));
            auto log = Drain();
            std::string all;
            for (const std::string& line : log) all += line + "\n";
            EXPECT_TRUE(Has(log, "holds no trigger file for the moment")) << all;
            EXPECT_FALSE(Has(log, "No IRC client folder")) << all;
            EXPECT_FALSE(Has(log, "Could not set trigger dir")) << all;
            SetScheduler(std::make_unique<CScheduler>());
            const int before = reloadView.reloads;
            GetScheduler().Tick();
            EXPECT_EQ(reloadView.reloads, before) << "still away: nothing read";
            EXPECT_FALSE(Has(Drain(), "Init not done"));
            fs::rename(aside, trigger);
            GetScheduler().Tick();
            ASSERT_EQ(reloadView.reloads, before + 1) << "back: the triggers are read";
            doc->ReloadTriggers();
            EXPECT_TRUE(listed()) << "the rows are listed once the file is back";
            EXPECT_FALSE(doc->startWaiting);
            EXPECT_EQ(plat::ProfileGetString("Paths", "MircPath", {}, doc->mainIniPath), given);
            EXPECT_TRUE(sameExcept({})) << "no file of the client's folder changed";
            break;
        }
        case Case::ReloadTheScriptAsks: {
            // The script asks for the reload in its settings file, written
            // whole, one the program has read whole before and left alone.
            doc->ReloadTriggers();
            ASSERT_TRUE(doc->settingsFileRead);
            passed += std::chrono::seconds(30);
            std::string text = ReadFile(settingsFile);
            ASSERT_FALSE(text.empty());
            ircmaker::WriteText(settingsFile, text + "[NIMBAR2NMC]\r\nTriggerReload=1\r\n");
            Drain();
            CheckIfReloadTriggers();
            const auto log = Drain();
            std::string all;
            for (const std::string& line : log) all += line + "\n";
            EXPECT_TRUE(Has(log, "Reloading triggers")) << all;
            EXPECT_FALSE(Has(log, "is away for the moment")) << all;
            EXPECT_FALSE(doc->reloadWaiting);
            EXPECT_TRUE(listed());
            break;
        }
        case Case::ReloadTheScriptAsksWithoutFinalLineEnd: {
            // The request first, the file's last line without its line end:
            // there and whole, only changed a moment ago. The reload waits for
            // it to stand without calling it away, and is made then.
            doc->ReloadTriggers();
            ASSERT_TRUE(doc->settingsFileRead);
            passed += std::chrono::seconds(30);
            std::string text = ReadFile(settingsFile);
            ASSERT_GT(text.size(), 2u);
            ircmaker::WriteText(settingsFile, "[NIMBAR2NMC]\r\nTriggerReload=1\r\n" + text.substr(0, text.size() - 2));
            Drain();
            CheckIfReloadTriggers();
            passed += plat::kSharedFileStandTime + std::chrono::seconds(1);
            ASSERT_TRUE(Listed({"Birds", "Cars"}));
            const auto log = Drain();
            std::string all;
            for (const std::string& line : log) all += line + "\n";
            EXPECT_TRUE(Has(log, "Reloading triggers")) << all;
            EXPECT_FALSE(Has(log, "is away for the moment")) << all;
            EXPECT_FALSE(doc->reloadWaiting);
            break;
        }
        case Case::ListAnotherRecordStoppedNaming: {
            // Cars named the list of Birds when the rows were read; the
            // script names its own list for it again a moment later.
            const std::string whole = ReadFile(trigger);
            const std::string carsList = "csv=" + ircmaker::Win(folder / "csv" / "Cars.csv");
            const std::string birdsList = "csv=" + ircmaker::Win(folder / "csv" / "Birds.csv");
            std::string both = whole;
            both.replace(both.find(carsList), carsList.size(), birdsList);
            ircmaker::WriteText(trigger, both);
            doc->ReloadTriggers();
            doc->FinishListReads();  // no record busy with its counts
            ASSERT_TRUE(listed());
            ASSERT_NE(UpperAnsi(Coll("Cars")->GetCSVName()).find("BIRDS.CSV"), std::string::npos);
            ircmaker::WriteText(trigger, whole);
            Drain();
            Coll("Birds")->MoveCSVToLocation(ircmaker::Win(folder / "lists", true));
            const auto log = Drain();
            std::string all;
            for (const std::string& line : log) all += line + "\n";
            EXPECT_FALSE(Has(log, "is the list of collection CARS")) << all;
            EXPECT_TRUE(fs::exists(folder / "lists" / "Birds.csv")) << all;
            EXPECT_TRUE(fs::exists(folder / "csv" / "Cars.csv")) << "the other record's list stays";
            break;
        }
        }
        plat::SetProfileObservationClock({});
    }
}

// The trigger file in each honest form the script saves it in is listed by
// a start that waited for the IRC client's files (the variables file away as
// the program starts, then back) exactly as by a start that found them at
// once: with a byte-order mark, with CRs alone or without a final line end
// its rows are listed; saved as UTF-16 it is said unreadable, left as it is,
// and its rows are listed once the script saves it in a form the program
// reads.
TEST_F(AwayFileTest, AWaitedStartListsTheTriggerFileInEachFormAsAStartDoes) {
    enum class Style { Bom, CrOnly, NoFinalLineEnd, Utf16 };
    const std::vector<std::pair<Style, const char*>> styles{
        {Style::Bom, "with a UTF-8 byte-order mark"},
        {Style::CrOnly, "with CRs alone"},
        {Style::NoFinalLineEnd, "without a final line end"},
        {Style::Utf16, "saved as UTF-16"},
    };
    bool first = true;
    for (const auto& [style, styleName] : styles)
        for (const bool waited : {false, true}) {
            SCOPED_TRACE(std::string("the trigger file ") + styleName +
                         (waited ? ", the start waiting for the variables file" : ", a start"));
            if (!first) {
                TearDown();
                SetUp();
            }
            first = false;
            std::chrono::seconds passed{0};
            plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + passed; });
            const fs::path vars = folder / "nimbar" / "vars.ini";
            const std::string whole = ReadFile(trigger);
            ASSERT_GT(whole.size(), 2u);
            const std::string saved = style == Style::Bom      ? "\xEF\xBB\xBF" + whole
                                      : style == Style::CrOnly ? CrOnly(whole)
                                      : style == Style::Utf16  ? Utf16(whole)
                                                               : whole.substr(0, whole.size() - 2);
            // A new run of the program, on the folder as the script left it.
            doc.reset();
            Drain();
            plat::ForgetSharedFileObservations();
            plat::ProfileFlushCache();
            ircmaker::WriteText(trigger, saved);
            if (waited) fs::rename(vars, vars.string() + ".aside");
            auto d = std::make_unique<CNimbarCheckDoc>();
            d->programFolder = ircmaker::Win(work / "prog", true);
            d->mainIniPath = d->programFolder + "nimbarcheck.ini";
            doc = d->OnNewDocument() ? std::move(d) : nullptr;
            ASSERT_TRUE(doc);
            if (waited) {
                EXPECT_TRUE(doc->startWaiting);
                EXPECT_FALSE(doc->FindCollectionByName("Birds"));
                SetScheduler(std::make_unique<CScheduler>());
                const int before = reloadView.reloads;
                fs::rename(vars.string() + ".aside", vars);
                GetScheduler().Tick();
                ASSERT_EQ(reloadView.reloads, before + 1) << "back: the triggers are read";
                doc->ReloadTriggers();
                EXPECT_FALSE(doc->startWaiting);
            }
            const auto log = Drain();
            std::string all;
            for (const std::string& line : log) all += line + "\n";
            if (style == Style::Utf16) {
                EXPECT_TRUE(Has(log, "Sample.trg: not read: it is saved as UTF-16")) << all;
                EXPECT_FALSE(doc->FindCollectionByName("Birds"));
                EXPECT_EQ(ReadFile(trigger), saved) << "the file is left as it is";
                // The script saves it again, in a form the program reads.
                ircmaker::WriteText(trigger, whole);
                doc->ReadCutTriggersAgain();
            } else {
                EXPECT_TRUE(doc->FindCollectionByName("Birds")) << all;
                EXPECT_FALSE(Has(log, "Could not read the trigger file")) << all;
            }
            // (Without a final line end, the last record once the file has stood.)
            passed += plat::kSharedFileStandTime + std::chrono::seconds(1);
            EXPECT_TRUE(Listed({"Birds", "Cars"})) << all;
            EXPECT_EQ(doc->collections.size(), 2u);
            if (style != Style::Utf16) {
                EXPECT_EQ(ReadFile(trigger), saved) << "nothing written to the trigger file";
            }
            plat::SetProfileObservationClock({});
        }
}

// While a start waits for mirc.ini the settings folder is not known (it is
// read from the script's files): every writer of the settings files and of
// the script's command file is refused with a line naming the file and the
// reason, the commands that write them change nothing, and nothing lands in
// a "Settings" folder of the working folder. Once the file is back, the same
// change is written where the settings files lie.
TEST_F(AwayFileTest, WhileTheStartWaitsNothingIsWrittenRelativeToTheWorkingFolder) {
    const fs::path cwd = work / "started-here";
    fs::create_directories(cwd / "Settings");
    const fs::path wasCwd = fs::current_path();
    fs::current_path(cwd);
    struct BackToCwd {
        fs::path to;
        ~BackToCwd() { fs::current_path(to); }
    } back{wasCwd};

    const fs::path mircIni = folder / "mirc.ini";
    fs::rename(mircIni, mircIni.string() + ".aside");
    Restart();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->startWaiting);
    ASSERT_FALSE(SettingsFolderKnown());
    Drain();

    bool sheetShown = false;
    GetModelHooks().preferencesDialog = [&](bool&) { return sheetShown = true; };
    struct Case {
        const char* what;
        std::function<bool()> run;  // true: the change was made (must not be)
        std::string said;           // a line that says it was refused
    };
    const bool blockedBefore = GetProgramSettings().noNewLeeches;
    const std::vector<Case> cases{
        {"Block new leeches", [] { const bool was = GetProgramSettings().noNewLeeches; return ToggleNoNewLeeches() != was; },
         "Block new leeches: not changed"},
        {"Preferences", [&] { return doc->OpenPreferences(true) || sheetShown; }, "Preferences not opened"},
        {"the verified write of NMC_Settings.ini",
         [] { return WriteIniString("Settings", "NoNewLeeches", "1", GetSettingsIniPath()); },
         "Settings\\NMC_Settings.ini: not stored (a path relative to the working folder"},
        {"NMC_Paths.ini", [] { return WriteIniString("DefaultTriggers", "CSVPath", "C:\\x\\", GetPathsIniPath()); },
         "Settings\\NMC_Paths.ini: not stored (a path relative to the working folder"},
        {"NMC_Colors.ini", [] { return WriteIniString("Setting", "CurrentColor", "Dark", GetColorsIniPath()); },
         "Settings\\NMC_Colors.ini: not stored (a path relative"},
        {"NMC_Verify.ini", [] { return WriteIniInt("Verify", "Last", 1, GetVerifyIniPath()); },
         "Settings\\NMC_Verify.ini: not stored (a path relative"},
        {"NMC_Plugin.ini", [] { return WriteIniInt("Plugin", "On", 1, GetPluginIniPath()); },
         "Settings\\NMC_Plugin.ini: not stored (a path relative"},
        {"NMC_Final.ini", [&] { return plat::WritePrivateProfileString("Birds", "Time", "1", doc->GetFinalIniPath()); },
         "Settings\\NMC_Final.ini: not stored (a path relative"},
        {"NMC_CleanUp.ini", [&] { return plat::WritePrivateProfileString("Birds", "Time", "1", doc->GetCleanUpIniPath()); },
         "Settings\\NMC_CleanUp.ini: not stored (a path relative"},
        {"NMC_GetCSV.ini", [&] { return plat::WritePrivateProfileString("Birds", "Time", "1", doc->GetGetCSVIniPath()); },
         "Settings\\NMC_GetCSV.ini: not stored (a path relative"},
        {"the settings store's shard",
         [&] { return plat::WritePrivateProfileString("Birds", "Channel", "#c", doc->GetGhostIniPath()); },
         "Settings\\NMC_Ghost\\NMC_Ghost.ini: not stored (a path relative"},
        {"a write of a batch (the Preferences sheet's OK)",
         [] {
             bool wrote;
             {
                 plat::ProfileWriteBatch batch;
                 wrote = plat::WritePrivateProfileString("Default", "Network", "net", GetSettingsIniPath());
             }
             return wrote;
         },
         "Settings\\NMC_Settings.ini: not stored (a path relative to the working folder"},
        {"a command for the script", [&] { return doc->SendRemoteCommand("nb_test", "net", ""); },
         "NimbarRemoteCommands.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.run()) << "refused while the settings folder is not known";
        const auto log = Drain();
        EXPECT_TRUE(Has(log, c.said)) << "the refusal is said";
        for (const auto& e : fs::recursive_directory_iterator(cwd))
            if (e.path() != cwd / "Settings") ADD_FAILURE() << "written relative to the working folder: " << e.path();
    }
    EXPECT_EQ(GetProgramSettings().noNewLeeches, blockedBefore);
    EXPECT_FALSE(sheetShown) << "the sheet, whose OK writes the settings, is not shown";

    // Back: the settings folder is known, and the same change is written there.
    fs::rename(mircIni.string() + ".aside", mircIni);
    SetScheduler(std::make_unique<CScheduler>());
    GetScheduler().Tick();
    doc->ReloadTriggers();
    ASSERT_FALSE(doc->startWaiting);
    ASSERT_TRUE(SettingsFolderKnown());
    const bool blocked = ToggleNoNewLeeches();
    EXPECT_NE(blocked, blockedBefore);
    plat::ProfileFlushCache();
    EXPECT_EQ(plat::GetPrivateProfileInt("Settings", "NoNewLeeches", -1,
                                        ircmaker::Win(folder / "nimbar" / "Settings" / "NMC_Settings.ini")),
              blocked ? 1 : 0);
    EXPECT_TRUE(fs::is_empty(cwd / "Settings"));
    GetModelHooks().preferencesDialog = nullptr;
}

INSTANTIATE_TEST_SUITE_P(ScriptStyles, ManyRecordsTest, ::testing::Bool());

}  // namespace
