// The check task on a real document loaded from a sample IRC client folder.
#include "filelists/CacheSetup.h"
#include "filelists/FileList.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "model/AccessorSupport.h"
#include "model/InstanceGuard.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/CheckTask.h"
#include "tasks/FillVerifyTasks.h"
#include "tasks/PluginEvents.h"
#include "tasks/TaskQueue.h"
#include "foundation/ViewSink.h"
#include "tests/support/AsNobody.h"
#include "tests/support/Unattended.h"
#include "tests/support/ForkAlone.h"
#include "tests/support/NoWaitView.h"
#include "tests/support/OpenGate.h"
#include "tasks/ViewThread.h"
#include "tests/ui/IrcFolderMaker.h"
#include "tests/support/TestDocument.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tasks/TaskContext.h"

// The context the task thread gives each task: the queue's stop flag.
inline TaskContext& Task()
{
    static TaskContext context;
    return context;
}


namespace fs = std::filesystem;

namespace {

// A view that runs the record hand-overs on a thread of its own, as the
// window thread does, and notes the record's counts around each of them.
class ThreadedView : public ViewSink {
public:
    explicit ThreadedView(bool runsCalls) : runsCalls(runsCalls) {}
    intptr_t Send(const ViewMessage&) override { return 1; }
    // A hand-over runs there (here at once, in order).
    void PostCall(std::function<void()> fn) override {
        if (!runsCalls) return ViewSink::PostCall(std::move(fn));
        const std::thread::id worker = std::this_thread::get_id();
        std::thread view([&] {
            EXPECT_NE(std::this_thread::get_id(), worker);
            fn();
        });
        view.join();
        if (watched) seen.emplace_back(watched->verifiedCount, watched->count);
    }
    void Post(const ViewMessage&) override {}
    void UpdateAllViews(int, const std::string&) override {}
    bool runsCalls;
    const CCollectionInfo* watched = nullptr;
    std::vector<std::pair<int, int>> seen;  // (verified, count) after each hand-over
};

// A window thread that serves what a task posted only when the test says
// so; a task that waits for it is a fault.
using LaterView = NoWaitView;

class CheckTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmccheck" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        folder = work / "irc";
        auto sample = ircmaker::Sample();
        // A collection whose CSV is empty, with one file on disk.
        sample.push_back({"Empty", "Nothing listed", {}});
        ircmaker::Make(folder, sample);
        // Its list lists no file (a blank line): a list of no bytes is no list.
        ircmaker::WriteText(folder / "csv" / "Empty.csv", "\r\n");
        ircmaker::WriteText(folder / "collections" / "Empty" / "stray.jpg", "x");
        SetUserInteraction(&ui);
        doc = OpenTestDocument(work, folder);
        ASSERT_TRUE(doc);
        ApplyCacheSettings();
        while (GetLogList().RemoveHead()) {
        }
        ProcessingEnabled = true;
    }
    void TearDown() override {
        doc.reset();
        SetUserInteraction(nullptr);
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    CCollectionInfo& Coll(const std::string& name) {
        auto c = doc->FindCollectionByName(name);
        EXPECT_TRUE(c) << name;
        return *c;
    }
    bool LogHas(const std::string& part) {
        bool found = false;
        while (auto e = GetLogList().RemoveHead())
            if (e->GetText().find(part) != std::string::npos) found = true;
        return found;
    }
    fs::path Cars(const char* rel) { return folder / "collections" / "Cars" / rel; }

    fs::path work, folder;
    Unattended ui;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

std::string ReadFileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(CheckTaskTest, ChecksFixesAndStoresTheCounts) {
    CCollectionInfo& birds = Coll("Birds");
    EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
    EXPECT_EQ(birds.verifiedCount, 3);
    EXPECT_EQ(birds.count, 3);
    EXPECT_TRUE(fs::exists(folder / "reports" / "Birds.txt"));
    EXPECT_TRUE(LogHas("Now missing"));

    CCollectionInfo& cars = Coll("Cars");
    EXPECT_EQ(DoCheck(Task(), &cars, false), 1);
    EXPECT_EQ(cars.verifiedCount, 2);
    EXPECT_TRUE(fs::exists(Cars("Small/mini.jpg"))) << "the misplaced file is put where the CSV says";
    EXPECT_FALSE(fs::exists(Cars("mini.jpg")));
}

namespace {
std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Sets the file's modified time `ago` seconds back.
void DateBack(const fs::path& p, long ago) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ago;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}
}  // namespace

// A trigger file and a settings file saved without a last line end, as
// many editors save them, ten minutes ago by their disk's clock: whole at
// first sight, every record is listed, a check stores its counts, the line
// end is added, and nothing is lost or said untrue.
TEST_F(CheckTaskTest, FilesSavedWithoutALastLineEndAreReadAndWrittenWhole) {
    doc.reset();
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    const fs::path store = folder / "nimbar" / "Settings" / "NMC_Ghost" / "NMC_Ghost_B.ini";
    std::string text = ReadBytes(trigger);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    text.resize(text.size() - 2);
    const std::string lastLine = text.substr(text.rfind('\n') + 1);
    ASSERT_GT(text.rfind('\n'), text.find("[Empty]")) << "the last line is in the last section";
    ircmaker::WriteText(trigger, text);
    ircmaker::WriteText(store, "[BIRDS]\r\nFavorite=1\r\nPriority=7");
    DateBack(trigger, 600);
    DateBack(store, 600);
    plat::ProfileFlushCache();
    plat::ForgetSharedFileObservations();  // a new start
    EXPECT_TRUE(plat::SharedFileSettled(ircmaker::Win(trigger))) << "whole at first sight: saved long before";
    EXPECT_TRUE(plat::SharedFileSettled(ircmaker::Win(store)));
    doc = OpenTestDocument(work, folder);
    ASSERT_TRUE(doc);
    for (const char* name : {"Birds", "Cars", "Empty"}) ASSERT_TRUE(doc->FindCollectionByName(name)) << name;
    EXPECT_TRUE(Coll("Birds").favorite);
    EXPECT_EQ(Coll("Birds").priority, 7) << "the store's last key is read";

    for (const char* name : {"Birds", "Cars", "Empty"}) EXPECT_EQ(DoCheck(Task(), &Coll(name), true), 1) << name;
    plat::ProfileFlushCache();
    const std::string after = ReadBytes(trigger);
    EXPECT_EQ(after.substr(after.size() - 2), "\r\n");
    EXPECT_EQ(plat::ProfileSectionNames(ircmaker::Win(trigger)),
              (std::vector<std::string>{"INFO", "Birds", "Cars", "Empty"}));
    EXPECT_EQ(plat::ProfileGetString("Birds", "Count", "", ircmaker::Win(trigger)), "3");
    EXPECT_EQ(plat::ProfileGetString("Cars", "Count", "", ircmaker::Win(trigger)), "2");
    EXPECT_NE(after.find("\r\n" + lastLine + "\r\n"), std::string::npos) << "the last line kept: " << lastLine;
    EXPECT_EQ(plat::ProfileGetString("Empty", "Name", "", ircmaker::Win(trigger)), "Nothing listed");
    const std::string kept = ReadBytes(store);
    EXPECT_NE(kept.find("Favorite=1\r\nPriority=7\r\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Verified=3\r\n"), std::string::npos) << kept;
    std::string log;
    while (auto e = GetLogList().RemoveHead()) log += e->GetText() + "\n";
    for (const char* untrue : {"another program", "not changed", "not read", "Could be corrupted"})
        EXPECT_EQ(log.find(untrue), std::string::npos) << untrue << " in:\n" << log;
}

TEST_F(CheckTaskTest, AListWithAHeaderLineAndACrcBetweenBlanksIsCheckedComplete) {
    // Cars has both its files; its list now opens with a header line, and
    // one CRC-32 has blanks around it.
    const fs::path csv = folder / "csv" / "Cars.csv";
    std::string rows;
    {
        std::ifstream in(csv, std::ios::binary);
        rows.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t at = rows.find("mini.jpg,8100,");
    ASSERT_NE(at, std::string::npos);
    const size_t crc = at + 14;
    ircmaker::WriteText(csv, "Name,Size,CRC,Folder,Comment\r\n" + rows.substr(0, crc) + " " + rows.substr(crc, 8) +
                                 "\t" + rows.substr(crc + 8));
    CCollectionInfo& cars = Coll("Cars");
    cars.SetCSVPath(cars.GetCSVName(), false, true);
    EXPECT_EQ(cars.csvCount, 2) << "the header line is no listed file";

    cars.SetCSVCount(3);  // as an earlier count that took the header for a file
    EXPECT_EQ(DoCheck(Task(), &cars, true), 1);
    EXPECT_EQ(cars.csvCount, 2);
    EXPECT_EQ(cars.verifiedCount, 2) << "the CRC-32 between blanks matched its file";
    EXPECT_TRUE(cars.IsComplete());
    EXPECT_TRUE(LogHas(MakeRedText("Now missing") + " " + MakeRedText("0") + " file(s)"));
}

TEST_F(CheckTaskTest, TheMissingFilesALeechFilterLetsThroughAreStored) {
    // BIRDS misses eagle.jpg: a picture.
    CCollectionInfo& birds = Coll("Birds");
    struct Case {
        int filter;
        int missing;
    } cases[] = {{1, 1}, {2, 0}};  // pictures only; anything but pictures
    for (const Case& k : cases) {
        SCOPED_TRACE(k.filter);
        birds.leechFilter = k.filter;
        EXPECT_EQ(DoCheck(Task(), &birds, false), 1);
        EXPECT_EQ(birds.missingForLeech, k.missing);
        EXPECT_EQ(birds.HasMissingFiles(), k.missing != 0);
    }
}

TEST_F(CheckTaskTest, TheNewCountsReachTheRecordOnTheViewThread) {
    for (bool viewRunsCalls : {true, false}) {
        SCOPED_TRACE(viewRunsCalls ? "the view runs the hand-over" : "a view that only records");
        CCollectionInfo& birds = Coll("Birds");
        birds.SetVerified(0);
        birds.SetCount(0);
        ThreadedView view(viewRunsCalls);
        view.watched = &birds;
        SetViewSink(&view);
        EXPECT_EQ(DoCheck(Task(), &birds, false), 1);
        SetViewSink(nullptr);
        EXPECT_EQ(birds.verifiedCount, 3);
        EXPECT_EQ(birds.count, 3);
        if (viewRunsCalls) {
            // The counts changed inside the hand-overs, and not after them.
            ASSERT_FALSE(view.seen.empty());
            EXPECT_EQ(view.seen.back(), std::make_pair(3, 3));
        } else {
            EXPECT_TRUE(view.seen.empty());
        }
    }
}

// The check runs to its end without waiting for the window thread; the
// record changes only there, in the order the check handed them over. The
// summary line is in the log at once, in its place among the task's lines,
// with the counts the check handed over.
TEST_F(CheckTaskTest, ACheckWaitsForNoWindowAndItsChangesArriveInOrder) {
    CCollectionInfo& birds = Coll("Birds");
    birds.SetVerified(0);
    birds.SetCount(0);
    LaterView view;
    SetViewSink(&view);
    EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
    EXPECT_EQ(birds.verifiedCount, 0) << "the task changed the record itself";
    EXPECT_NE(view.Waiting(), 0u);
    EXPECT_TRUE(LogHas(MakeRedText("Now missing") + " " + MakeRedText("1") + " file(s)"));
    view.Serve();
    SetViewSink(nullptr);
    EXPECT_EQ(birds.verifiedCount, 3);
    EXPECT_EQ(birds.count, 3);
}

// A reload replaces every record. A check queued before it runs on the
// record the reload put in its place, and a change a task handed over before
// it reaches that record too: the list and the reports read the new one. A
// collection the reload no longer finds takes no change (its section would
// come back into the trigger file).
TEST_F(CheckTaskTest, ChecksAndChangesFromBeforeAReloadReachTheRecordsAfterIt) {
    ProcessingEnabled = true;
    const CollectionPtr oldBirds = doc->FindCollectionByName("Birds");
    const CollectionPtr oldCars = doc->FindCollectionByName("Cars");
    CheckRequest queued;
    queued.collection = oldBirds;
    LaterView view;
    SetViewSink(&view);
    // Handed over before the reload, served after it.
    PostToRecord(*oldCars, [](CCollectionInfo& r) { r.SetFavorite(true); });
    // The script takes Empty out of the trigger file meanwhile.
    const fs::path trg = folder / "nimbar" / "triggers" / "Sample.trg";
    std::string text;
    {
        std::ifstream in(trg, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.erase(text.find("[Empty]"));
    ircmaker::WriteText(trg, text);
    PostToRecord(*doc->FindCollectionByName("Empty"), [](CCollectionInfo& r) { r.SetFavorite(true); });
    SetViewSink(nullptr);  // the load empties the list with a message it waits for
    // A trigger file short of a record a moment after another program
    // changed it may be being written still: the reload reads it once it
    // has stood.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!doc->SharedFilesAway().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(doc->ReloadTriggers());
    ASSERT_FALSE(doc->reloadWaiting);
    SetViewSink(&view);
    const CollectionPtr birds = doc->FindCollectionByName("Birds"), cars = doc->FindCollectionByName("Cars");
    ASSERT_TRUE(birds && cars);
    ASSERT_NE(birds, oldBirds);
    EXPECT_EQ(doc->FindCollectionByName("Empty"), nullptr);
    EXPECT_EQ(doc->CurrentRecord(oldBirds), birds);
    EXPECT_EQ(doc->CurrentRecord(birds), birds);

    EXPECT_EQ(DoCheckTask(Task(), queued), 1u);
    view.Serve();
    SetViewSink(nullptr);
    EXPECT_EQ(birds->verifiedCount, 3);
    EXPECT_EQ(birds->count, 3);
    EXPECT_EQ(birds->GetMissingCount(), 1);
    EXPECT_TRUE(cars->favorite);
    const std::string ghost = ReadFileText(folder / "nimbar" / "Settings" / "NMC_Ghost" / "NMC_Ghost_E.ini");
    EXPECT_EQ(ghost.find("Favorite"), std::string::npos) << ghost;
    EXPECT_EQ(ReadFileText(trg).find("[Empty]"), std::string::npos);
}

// A queued check whose CSV went missing and got a newer issue beside it: the
// record takes the new CSV on the window thread and the check follows it,
// directly behind; a CSV that cannot be found queues nothing.
TEST_F(CheckTaskTest, ACheckWhoseCsvWentMissingFollowsTheCsvFoundBesideIt) {
    ResetTaskQueueForTests();
    ProcessingEnabled = true;
    auto birds = doc->FindCollectionByName("Birds");
    const fs::path csv = folder / "csv";
    const std::string before = birds->GetCSVName();
    for (const bool newer : {false, true}) {
        SCOPED_TRACE(newer ? "a newer issue lies beside it" : "nothing beside it");
        fs::rename(csv / "Birds.csv", csv / "Stash.txt");
        if (newer) fs::copy_file(csv / "Stash.txt", csv / "Birds_45.csv");
        LaterView view;
        SetViewSink(&view);
        CheckRequest r;
        r.collection = birds;
        r.readOnly = true;
        EXPECT_EQ(DoCheckTask(Task(), r), 1u);
        EXPECT_EQ(birds->GetCSVName(), before) << "the record changes on the window thread";
        EXPECT_TRUE(TaskQueueNames().empty());
        view.Serve();
        SetViewSink(nullptr);
        if (newer) {
            EXPECT_EQ(birds->GetCSVName(), ircmaker::Win(csv / "Birds_45.csv"));
            EXPECT_EQ(TaskQueueNames(), std::vector<std::string>{"Check (Read only) BIRDS"});
        } else {
            EXPECT_EQ(birds->GetCSVName(), before);
            EXPECT_TRUE(TaskQueueNames().empty());
            fs::rename(csv / "Stash.txt", csv / "Birds.csv");
        }
    }
    ResetTaskQueueForTests();
}

// A queued check (and a fill) whose own look finds it may not go on says so
// in one line naming the record and why; the hunted list's line comes once
// the hunt (on the window thread) found none. A record offline, as its row
// shows, ends quietly.
TEST_F(CheckTaskTest, AQueuedCommandThatCannotBeDoneSaysWhichRecordAndWhy) {
    ResetTaskQueueForTests();
    ProcessingEnabled = true;
    auto birds = doc->FindCollectionByName("Birds");
    const std::string name = birds->GetName();
    const fs::path csv = folder / "csv";
    const std::string list = birds->GetCSVName();
    struct Case {
        const char* cause;
        std::function<void()> make, undo;
        std::string why;  // what the line ends with (empty: no line)
        std::string fillWhy = why;  // the same for the fill
    };
    const Case cases[] = {
        {"its maintained list moved away", [&] { birds->iOwnCsv = true; fs::rename(csv / "Birds.csv", csv / "Away.txt"); },
         [&] { birds->iOwnCsv = false; fs::rename(csv / "Away.txt", csv / "Birds.csv"); },
         ": the list it maintains, " + list + ", is not there (moved or removed)"},
        {"its list gone, none found for it", [&] { fs::rename(csv / "Birds.csv", csv / "Away.txt"); },
         [&] { fs::rename(csv / "Away.txt", csv / "Birds.csv"); },
         ": its list " + list + " is not there (looked for in the CSV hunt folders)"},
        {"offline", [&] { birds->state = COLL_OFFLINE; }, [&] { birds->state = COLL_ONLINE; }, "",
         ": it is offline and names no folder its files were saved in"},
        {"locked by the script", [&] { birds->SetBTState(2); }, [&] { birds->SetBTState(3); },
         ": it is locked by the script at the moment"},
    };
    auto saidLines = [](const std::string& part) {
        std::vector<std::string> said;
        while (auto e = GetLogList().RemoveHead())
            if (e->GetText().find(part) != std::string::npos) said.push_back(e->GetText());
        return said;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        c.make();
        LaterView view;
        SetViewSink(&view);
        CheckRequest r;
        r.collection = birds;
        EXPECT_EQ(DoCheckTask(Task(), r), 1u);
        view.Serve();  // the hunt for a list not maintained, and its end
        std::vector<std::string> said = saidLines(name + " not checked");
        ASSERT_EQ(said.size(), c.why.empty() ? 0u : 1u);
        if (!c.why.empty()) {
            EXPECT_NE(said[0].find(c.why), std::string::npos) << said[0];
        }
        EXPECT_TRUE(TaskQueueNames().empty());
        // A fill of the same record, from its folder online.
        EXPECT_EQ(DoFill(Task(), ircmaker::Win(work / "need.csv"), ircmaker::Win(work / "fills", true), {}, birds.get()), 0);
        view.Serve();
        SetViewSink(nullptr);
        said = saidLines(name + " not filled");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(c.fillWhy), std::string::npos) << said[0];
        c.undo();
    }
    ResetTaskQueueForTests();
}

TEST_F(CheckTaskTest, CollectionsThatMustNotChangeAreOnlyReported) {
    struct Case {
        const char* what;
        bool readOnlyRun, ownCsv, readOnlyKey, ctrl, moved;
        bool fixed;
    };
    const Case cases[] = {
        {"read-only run", true, false, false, false, false, false},
        {"user keeps the CSV", false, true, false, false, false, false},
        {"user keeps the CSV, Ctrl held", false, true, false, true, false, true},
        {"user keeps the CSV, moved", false, true, false, false, true, true},
        {"ReadOnly collection", false, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Put the file back out of place.
        if (fs::exists(Cars("Small/mini.jpg"))) fs::rename(Cars("Small/mini.jpg"), Cars("mini.jpg"));
        CCollectionInfo& cars = Coll("Cars");
        cars.iOwnCsv = c.ownCsv;
        cars.readOnly = c.readOnlyKey;
        CheckRequest o;
        o.readOnly = c.readOnlyRun;
        o.ctrlHeld = c.ctrl;
        o.moved = c.moved;
        EXPECT_EQ(DoCheck(Task(), &cars, false, o), 1);
        EXPECT_EQ(fs::exists(Cars("Small/mini.jpg")), c.fixed);
        EXPECT_EQ(cars.verifiedCount, 2) << "matching ignores places";
        EXPECT_TRUE(fs::exists(folder / "reports" / "Cars.txt"));
    }
}

// The window thread's flag commands may run while a check runs: the check
// goes by the record as it was when it started.
TEST_F(CheckTaskTest, AFlagSetWhileTheCheckRunsCountsFromTheNextCheck) {
    if (fs::exists(Cars("Small/mini.jpg"))) fs::rename(Cars("Small/mini.jpg"), Cars("mini.jpg"));
    CCollectionInfo& cars = Coll("Cars");
    cars.iOwnCsv = false;
    cars.readOnly = false;
    fs::create_directories(Cars("left empty"));
    // "Read only" is set as soon as the check began (the pre-check hook
    // comes right after the check took its record).
    GetPluginEventHooks().callEvent = [&](int entry, const std::string&, const std::string&,
                                          std::vector<std::string>&) {
        if (entry == PLUGIN_PRE_CHECK) {
            RecordLock lock = cars.LockRecord();
            cars.readOnly = true;
        }
        return 0;
    };
    EXPECT_EQ(DoCheck(Task(), &cars, false), 1);
    GetPluginEventHooks().callEvent = nullptr;
    EXPECT_TRUE(fs::exists(Cars("Small/mini.jpg"))) << "the check began on a collection it may put in order";
    EXPECT_FALSE(fs::exists(Cars("left empty"))) << "... and tidies to its end";
    EXPECT_TRUE(cars.readOnly);
    // The next check leaves it as it is.
    fs::rename(Cars("Small/mini.jpg"), Cars("mini.jpg"));
    fs::create_directories(Cars("left empty"));
    EXPECT_EQ(DoCheck(Task(), &cars, false), 1);
    EXPECT_FALSE(fs::exists(Cars("Small/mini.jpg")));
    EXPECT_TRUE(fs::exists(Cars("left empty")));
    fs::remove(Cars("left empty"));
    cars.readOnly = false;
}

TEST_F(CheckTaskTest, EmptyCsvAndStoppedProcessing) {
    CCollectionInfo& empty = Coll("Empty");
    EXPECT_EQ(DoCheck(Task(), &empty, false), 1);
    EXPECT_EQ(empty.verifiedCount, 0) << "Verified -1: stored as 0, the CSV counts as unused";
    EXPECT_TRUE(empty.lastUsedCsv.empty());
    EXPECT_EQ(empty.count, 1) << "the files on disk";
    EXPECT_TRUE(LogHas("Empty CSV file!!"));
    EXPECT_TRUE(fs::exists(folder / "collections" / "Empty" / "stray.jpg")) << "nothing is set aside";

    // Stopped before it began: nothing happens.
    ProcessingEnabled = false;
    CCollectionInfo& birds = Coll("Birds");
    const int before = birds.verifiedCount;
    EXPECT_EQ(DoCheck(Task(), &birds, true), 0);
    EXPECT_EQ(birds.verifiedCount, before);
    EXPECT_FALSE(fs::exists(folder / "reports" / "Birds.txt"));
}

// "Stop processing" while the files are read: one line says the check was
// stopped, the record keeps the counts of the last whole check, the report
// stays, and the checksum cache keeps what it held.
TEST_F(CheckTaskTest, AStoppedCheckSaysSoAndKeepsTheCountsOfTheLastWholeCheck) {
    CCollectionInfo& birds = Coll("Birds");
    ASSERT_EQ(DoCheck(Task(), &birds, true), 1);
    ASSERT_EQ(birds.verifiedCount, 3);
    const fs::path reportFile = folder / "reports" / "Birds.txt";
    std::ifstream in(reportFile, std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(in)), {});
    // Robin and sparrow changed since: they are read again, owl is in the cache.
    const fs::path birdsFolder = folder / "collections" / "Birds";
    for (const char* changed : {"robin.jpg", "sparrow.jpg"})
        fs::last_write_time(birdsFolder / changed, fs::last_write_time(birdsFolder / changed) + std::chrono::seconds(100));
    while (GetLogList().RemoveHead()) {
    }
    {
        // The second of robin and sparrow is held as it opens: the first was read by then.
        OpenGate gate(birdsFolder, 2, [](const std::string&) { ProcessingEnabled = false; });
        if (!gate.Works()) GTEST_SKIP() << gate.why;
        EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
        EXPECT_TRUE(gate.Held());
    }
    ProcessingEnabled = true;
    EXPECT_EQ(birds.verifiedCount, 3);
    EXPECT_EQ(birds.count, 3);
    std::vector<std::string> lines;
    while (auto e = GetLogList().RemoveHead()) lines.push_back(e->GetText());
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines.front());
    EXPECT_EQ(lines[0], MakeRedText("Check of collection BIRDS was stopped - its counts are as before"));
    std::ifstream after(reportFile, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), report);

    // The cache lost nothing: the whole check after reads at most the two changed files.
    const uint64_t readBefore = GetFilesReadCount();
    EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
    EXPECT_LE(GetFilesReadCount() - readBefore, 2u);
    EXPECT_EQ(birds.verifiedCount, 3);
    EXPECT_TRUE(LogHas("Checked collection BIRDS"));
}

// A list of no bytes, or one whose end a power cut left unwritten (NUL
// bytes), is no list: said in red, and nothing is counted from it - never
// "Now missing 0 file(s)".
TEST_F(CheckTaskTest, AListOfNoBytesOrCutIsSaidAndCountsNothing) {
    const struct {
        const char* name;
        std::string bytes;
        std::string why;
    } cases[] = {
        {"no bytes", "", "it holds no bytes"},
        {"cut", "robin.jpg,5,00000000,\\,\r\n" + std::string(512, '\0'),
         "it ends in NUL bytes where its rows were (a write cut off by a crash or power cut)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CCollectionInfo& birds = Coll("Birds");
        ircmaker::WriteText(folder / "csv" / "Birds.csv", k.bytes);
        const int verified = birds.verifiedCount, count = birds.count, listed = birds.csvCount;
        while (GetLogList().RemoveHead()) {
        }
        EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
        const std::string line =
            MakeRedText(birds.GetCSVName() + " is empty or cut: " + k.why + " - " + birds.GetName() + " is not checked");
        bool said = false, summary = false;
        while (auto e = GetLogList().RemoveHead()) {
            said = said || e->GetText() == line;
            summary = summary || e->GetText().find("Now missing") != std::string::npos;
        }
        EXPECT_TRUE(said);
        EXPECT_FALSE(summary);
        EXPECT_EQ(birds.verifiedCount, verified);
        EXPECT_EQ(birds.count, count);
        EXPECT_EQ(birds.csvCount, listed);
        EXPECT_TRUE(fs::exists(folder / "collections" / "Birds" / "robin.jpg")) << "nothing set aside";
    }
}

// Stopped while the folder is listed, a check of an empty CSV still says
// "Empty CSV file!!", but the files it counted so far are no count.
TEST_F(CheckTaskTest, AStoppedScanBehindAnEmptyCsvChangesNoCount) {
    struct StopWhileListing : ViewSink {
        intptr_t Send(const ViewMessage& m) override {
            if (m.msg == MSG_PROGRESS && m.wParam == PROG_LOADING_FILES) ProcessingEnabled = false;
            return 1;
        }
        void Post(const ViewMessage& m) override { Send(m); }
        void UpdateAllViews(int, const std::string&) override {}
    } view;
    CCollectionInfo& empty = Coll("Empty");
    const int count = empty.count, verified = empty.verifiedCount;
    SetViewSink(&view);
    EXPECT_EQ(DoCheck(Task(), &empty, true), 1);
    SetViewSink(nullptr);
    ProcessingEnabled = true;
    EXPECT_EQ(empty.count, count);
    EXPECT_EQ(empty.verifiedCount, verified);
    bool emptyLine = false, stoppedLine = false, summary = false;
    while (auto e = GetLogList().RemoveHead()) {
        emptyLine = emptyLine || e->GetText().find("Empty CSV file!!") != std::string::npos;
        stoppedLine = stoppedLine || e->GetText().find("Check of collection EMPTY was stopped") != std::string::npos;
        summary = summary || e->GetText().find("Checked collection") != std::string::npos;
    }
    EXPECT_TRUE(emptyLine);
    EXPECT_TRUE(stoppedLine);
    EXPECT_FALSE(summary);
}

TEST_F(CheckTaskTest, QueuedChecksCarryTheirVariantInTheName) {
    ResetTaskQueueForTests();
    auto cars = doc->FindCollectionByName("Cars");
    CheckRequest r;
    r.name = "Cars";
    QueueCheckSelected(cars, r);
    r.readOnly = true;
    QueueCheckSelected(cars, r);
    r.withoutCache = true;
    QueueCheckSelected(cars, r);
    r.readOnly = false;
    QueueCheckSelected(cars, r);
    EXPECT_EQ(TaskQueueNames(), (std::vector<std::string>{"Check CARS", "Check (Read only) CARS",
                                                           "Check (Read only - No cache) CARS",
                                                           "Check (No cache) CARS"}));
    // An unknown name is not queued.
    EXPECT_FALSE(CheckCollection("Nobody", false, false, -1));
    EXPECT_EQ(TaskQueueNames().size(), 4u);
    ResetTaskQueueForTests();
}

TEST_F(CheckTaskTest, CleanLogRecordsWhatTheFixDid) {
    GetProgramSettings().logClean2File = 1;
    CCollectionInfo& cars = Coll("Cars");
    EXPECT_EQ(DoCheck(Task(), &cars, false), 1);
    GetProgramSettings().logClean2File = 0;
    std::vector<fs::path> logs;
    if (fs::exists(work / "prog" / "Log" / "Clean"))
        for (const auto& e : fs::directory_iterator(work / "prog" / "Log" / "Clean")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].filename().string().rfind("Clean-CARS-", 0), 0u);
    std::ifstream in(logs[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Start file count:2 End file count:2"), std::string::npos) << text;
    EXPECT_NE(text.find("mini.jpg"), std::string::npos);
    EXPECT_NE(text.find("Move \""), std::string::npos) << text;
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "every line ends in CR LF: " << text.substr(0, i);
    EXPECT_FALSE(LogHas("FILES LOST")) << "no file went missing";
}

TEST_F(CheckTaskTest, AFileThatCannotBePutInPlaceIsReportedAndCountsAsMissing) {
    // The misplaced file is held open by another program.
    const int fd = open(Cars("mini.jpg").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    CCollectionInfo& cars = Coll("Cars");
    EXPECT_EQ(DoCheck(Task(), &cars, false), 1);
    close(fd);
    if (fs::exists(Cars("Small/mini.jpg"))) GTEST_SKIP() << "this file system cannot tell a file in use";
    EXPECT_TRUE(fs::exists(Cars("mini.jpg")));
    EXPECT_EQ(cars.verifiedCount, 1) << "the row whose place lacks its file is missing";
    bool inUse = false, notCleaned = false;
    while (auto e = GetLogList().RemoveHead()) {
        inUse = inUse || e->GetText().find("mini.jpg\" to ") != std::string::npos;
        notCleaned = notCleaned || e->GetText().find("Collection is not cleaned completely") != std::string::npos;
    }
    EXPECT_TRUE(inUse);
    EXPECT_TRUE(notCleaned);
    std::ifstream report(folder / "reports" / "Cars.txt");
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Missing       mini.jpg"), std::string::npos) << text;
}

TEST_F(CheckTaskTest, ACollectionOnCdOrDvdIsOnlyReportedAndCachedWhenCacheCdDvdIsOn) {
    const std::string carsFolder = Coll("Cars").GetPath();
    GetModelHooks().isOnCdRomDrive = [carsFolder](const std::string& p) { return p == carsFolder; };
    for (int cacheCdDvd : {0, 1}) {
        SCOPED_TRACE(cacheCdDvd);
        GetProgramSettings().cacheCdDvd = cacheCdDvd;
        CCollectionInfo& cars = Coll("Cars");
        EXPECT_EQ(DoCheck(Task(), &cars, false), 1);
        EXPECT_EQ(cars.verifiedCount, 2);
        EXPECT_TRUE(fs::exists(Cars("mini.jpg"))) << "nothing is moved on a CD or DVD";
        EXPECT_EQ(fs::exists(work / "prog" / "Cache" / "CARS.zip"), cacheCdDvd == 1);
    }
    GetProgramSettings().cacheCdDvd = 0;
    ResetModelHooks();
}

TEST_F(CheckTaskTest, ANameThatCouldLeadElsewhereIsCheckedButNothingIsMoved) {
    CCollectionInfo& cars = Coll("Cars");
    cars.collectionName = "..\\..\\Escape";
    // The trigger file holds the record under that name.
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    std::string text = ReadBytes(trigger);
    text.replace(text.find("[Cars]"), 6, "[..\\..\\Escape]");
    ircmaker::WriteText(trigger, text);
    EXPECT_EQ(DoCheck(Task(), &cars, false), 1);
    EXPECT_TRUE(fs::exists(Cars("mini.jpg"))) << "the misplaced file stays where it is";
    EXPECT_FALSE(fs::exists(Cars("Small/mini.jpg")));
    for (const auto& e : fs::recursive_directory_iterator(work))
        EXPECT_EQ(e.path().filename().string().find("Escape"), std::string::npos) << e.path();
    EXPECT_TRUE(LogHas("this name cannot be used as a file name"));
}

TEST_F(CheckTaskTest, AFolderThatCannotBeListedChangesNoCount) {
    NMC_SKIP_FORKED_WORK_UNDER_TSAN();
    CCollectionInfo& birds = Coll("Birds");
    EXPECT_EQ(DoCheck(Task(), &birds, false), 1);
    fs::remove(folder / "reports" / "Birds.txt");
    ircmaker::WriteText(folder / "collections" / "Birds" / "private" / "x.jpg", "x");
    fs::permissions(folder / "collections" / "Birds" / "private", fs::perms::none);
    // In a child that, as root, drops to an unprivileged user, so that the
    // folder's permissions count. Its exit code has a bit per failed check.
    // The child runs alone: the document's readers of list sizes, the
    // preparing of what checks share and the download workers end first.
    doc->StopListReads();
    doc->StopPreparingChecks();
    JoinDownloadWorkersBeforeFork();
    const pid_t pid = fork();
    if (pid == 0) {
        BecomeNobodyOwning(work);
        int failed = 0;
        if (DoCheck(Task(), &birds, true) != 1) failed |= 1;
        std::string log;
        while (auto e = GetLogList().RemoveHead()) log += e->GetText() + "\n";
        if (log.find("is not checked: the folder ") == std::string::npos) failed |= 2;
        if (birds.verifiedCount != 3 || birds.count != 3) failed |= 4;  // unknown files are not missing ones
        if (fs::exists(folder / "reports" / "Birds.txt")) failed |= 8;
        if (log.find("Checked collection") != std::string::npos) failed |= 16;  // no count to tell
        _exit(failed);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::permissions(folder / "collections" / "Birds" / "private", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: DoCheck, 2: log line, 4: counts changed, 8: report written, 16: a summary line";
}

// A listed file at its place that cannot be read is neither present nor
// missing: the summary line, the record and its stored count (which the
// list's Missing column goes by) count it apart, and a later check that reads
// it forgets it. A name without a Windows form is named once in the log,
// however often the check looks at its folder.
TEST_F(CheckTaskTest, AnUnreadableListedFileIsCountedApartAndAnOddNameIsNamedOnce) {
    NMC_SKIP_FORKED_WORK_UNDER_TSAN();
    CCollectionInfo& birds = Coll("Birds");
    const fs::path robin = folder / "collections" / "Birds" / "robin.jpg";
    ircmaker::WriteText(folder / "collections" / "Birds" / "Night" / "\xE6\x97\xA5.jpg", "no Windows form");
    fs::permissions(robin, fs::perms::none);
    // In a child that, as root, drops to an unprivileged user, so that the
    // file's permissions count. Its exit code has a bit per failed check.
    // The child runs alone: the document's readers of list sizes, the
    // preparing of what checks share and the download workers end first.
    doc->StopListReads();
    doc->StopPreparingChecks();
    JoinDownloadWorkersBeforeFork();
    const pid_t pid = fork();
    if (pid == 0) {
        BecomeNobodyOwning(work);
        int failed = 0;
        if (DoCheck(Task(), &birds, true) != 1) failed |= 1;
        std::string log;
        int oddNames = 0;
        while (auto e = GetLogList().RemoveHead()) {
            log += e->GetText() + "\n";
            oddNames += e->GetText().find("Skipped a name with no faithful Windows form") != std::string::npos;
        }
        // eagle.jpg alone is missing; robin.jpg is there, unread.
        if (log.find(MakeRedText("Now missing") + " " + MakeRedText("1") + " file(s)") == std::string::npos)
            failed |= 2;
        if (log.find(MakeRedText("Unreadable 1 file(s) (not checked: left where they are)")) == std::string::npos)
            failed |= 4;
        if (birds.verifiedCount != 2 || birds.unreadableCount != 1 || birds.GetMissingCount() != 1) failed |= 8;
        if (oddNames != 1) failed |= 16;
        if (acc::ReadBShardInt(birds, "Unreadable", 0) != 1) failed |= 32;  // stored with the record's keys
        _exit(failed);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::permissions(robin, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: DoCheck, 2: missing count, 4: unreadable line, 8: record, 16: odd name, 32: stored count";

    // A check that reads the file forgets it.
    EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
    EXPECT_EQ(birds.verifiedCount, 3);
    EXPECT_EQ(birds.unreadableCount, 0);
    EXPECT_EQ(birds.GetMissingCount(), 1);
    EXPECT_EQ(acc::ReadBShardInt(birds, "Unreadable", -1), -1);
}

TEST_F(CheckTaskTest, CountsComeFromTheCsvJustRead) {
    // A CSVCount left from an older CSV (the list was replaced behind the
    // program's back): the report, the summary line and the record take the
    // file count of the list the check read.
    CCollectionInfo& birds = Coll("Birds");
    birds.csvCount = 1;
    EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
    EXPECT_EQ(birds.csvCount, 4);
    EXPECT_EQ(plat::GetPrivateProfileInt("Birds", "CSVCount", -1, birds.GetTriggerPath()), 4);
    std::ifstream in(folder / "reports" / "Birds.txt", std::ios::binary);
    const std::string report{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(report.find("Total Files:        4"), std::string::npos);
    EXPECT_NE(report.find("Missing:            1"), std::string::npos);
    EXPECT_TRUE(LogHas(MakeRedText("Now missing") + " " + MakeRedText("1") + " file(s)"));
}

TEST_F(CheckTaskTest, PluginsHearOfTheCheckBeforeAndAfter) {
    std::vector<std::pair<int, std::string>> calls;
    GetPluginEventHooks().callEvent = [&](int entry, const std::string& name, const std::string& trigger,
                                          std::vector<std::string>& answers) {
        calls.emplace_back(entry, name + "|" + trigger);
        answers.push_back(entry == PLUGIN_PRE_CHECK ? "plug-in saw the start" : "");
        return 1;
    };
    CCollectionInfo& birds = Coll("Birds");
    EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
    GetPluginEventHooks().callEvent = nullptr;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(int(PLUGIN_PRE_CHECK), birds.GetName() + "|" + birds.GetTriggerCopy()));
    EXPECT_EQ(calls[1].first, int(PLUGIN_POST_CHECK));
    EXPECT_TRUE(LogHas("plug-in saw the start"));
}

TEST_F(CheckTaskTest, StopProcessingDuringThePreCheckHookEndsTheCheckWithoutAnotherPluginCall) {
    std::vector<int> calls;
    GetPluginEventHooks().callEvent = [&](int entry, const std::string&, const std::string&,
                                          std::vector<std::string>& answers) {
        calls.push_back(entry);
        if (entry == PLUGIN_PRE_CHECK) OnStopProcessing();  // chosen while the plug-in runs
        answers.push_back("");
        return 1;
    };
    CCollectionInfo& birds = Coll("Birds");
    EXPECT_EQ(DoCheck(Task(), &birds, true), 0) << "stopped";
    GetPluginEventHooks().callEvent = nullptr;
    ProcessingEnabled = true;
    EXPECT_EQ(calls, std::vector<int>{PLUGIN_PRE_CHECK}) << "no post-check call";
    EXPECT_FALSE(fs::exists(folder / "reports" / "Birds.txt")) << "nothing was checked";
    EXPECT_FALSE(LogHas("Checked collection"));
}

// A collection whose folder is the IRC client's folder, or holds another
// collection's folder: checked and reported, but no file is set aside, none
// moved out of those folders, no empty folder removed; one red line says why.
TEST_F(CheckTaskTest, ACollectionInTheIrcClientsFolderIsReadButNothingThereIsSweptOrMoved) {
    fs::create_directories(folder / "logs");  // an empty folder the IRC client keeps
    ircmaker::WriteText(folder / "robin.jpg", std::string(3000, 'r'));  // a listed file at its place
    auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(work))
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                files[fs::relative(e.path(), work).string()].assign(std::istreambuf_iterator<char>(in), {});
            }
        return files;
    };
    const struct {
        fs::path path;
        std::map<std::string, std::string> moved;  // from -> to: listed files put in place
    } cases[] = {
        {folder, {}},  // all of it is the IRC client's: nothing moves
        {folder / "collections",  // Birds' own files are put in place; Cars' folder is not touched
         {{"irc/collections/Birds/robin.jpg", "irc/collections/robin.jpg"},
          {"irc/collections/Birds/sparrow.jpg", "irc/collections/sparrow.jpg"},
          {"irc/collections/Birds/Night/owl.jpg", "irc/collections/Night/owl.jpg"}}},
    };
    CCollectionInfo& birds = Coll("Birds");
    const std::string own = birds.GetPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        {
            RecordLock lock = birds.LockRecord();  // the preparing thread reads it meanwhile
            birds.folderPath = ircmaker::Win(c.path, true);
        }
        const auto before = snapshot();
        EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
        const auto after = snapshot();
        auto ownRecord = [](const std::string& rel) {  // the program's own records may change
            return rel.find("reports") != std::string::npos || rel.rfind("prog", 0) == 0 ||
                   rel.find(".ini") != std::string::npos || rel.find(".trg") != std::string::npos;
        };
        for (const auto& [rel, contents] : before) {
            const auto m = c.moved.find(rel);
            const std::string now = m != c.moved.end() ? m->second : rel;
            EXPECT_TRUE(after.count(now)) << rel << " is gone";
            if (after.count(now) && !ownRecord(rel)) {
                EXPECT_TRUE(after.at(now) == contents) << rel << " changed";
            }
        }
        for (const auto& [rel, contents] : after) {
            bool placed = false;
            for (const auto& [from, to] : c.moved) placed = placed || to == rel;
            // The program's settings store may gain the file the counts go to.
            EXPECT_TRUE(before.count(rel) || placed || rel.find("reports") != std::string::npos ||
                        rel.rfind("prog", 0) == 0 || rel.rfind("irc/nimbar/Settings/", 0) == 0)
                << rel << " is new";
        }
        EXPECT_FALSE(fs::exists(folder / "extra" / "Removed" / birds.GetName()));
        EXPECT_TRUE(fs::exists(folder / "logs"));
        std::string log;
        while (auto e = GetLogList().RemoveHead()) log += e->GetText() + "\n";
        EXPECT_NE(log.find(birds.GetName() + ": nothing is set aside or moved out of protected folders - "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Checked collection"), std::string::npos) << "the check itself runs";
    }
    {
        RecordLock lock = birds.LockRecord();  // the preparing thread reads it meanwhile
        birds.folderPath = own;
    }
    while (GetLogList().RemoveHead()) {
    }
    EXPECT_EQ(DoCheck(Task(), &birds, true), 1);
    std::string log;
    while (auto e = GetLogList().RemoveHead()) log += e->GetText() + "\n";
    EXPECT_EQ(log.find("nothing is set aside"), std::string::npos) << "its own folder is swept as ever";
}
