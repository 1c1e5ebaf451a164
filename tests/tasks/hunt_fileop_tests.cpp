// The hunt task and the file-operation tasks on a real document loaded from
// a generated IRC client folder, with a view that records what it was sent.
#include "filelists/CacheSetup.h"
#include "filelists/CollectionMove.h"
#include "filelists/Throughput.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/Md5.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextHelpers.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/AccessorSupport.h"
#include "model/InstanceGuard.h"
#include "model/MoveRecords.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/Durable.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/CheckTask.h"
#include "tasks/FileOpTasks.h"
#include "tasks/FillVerifyTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/PluginEvents.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskQueue.h"
#include "tests/ui/IrcFolderMaker.h"
#include <sys/wait.h>

#include "tests/support/AsNobody.h"
#include "tests/support/BindMount.h"
#include "tests/support/ExfatDisk.h"
#include "tests/support/ForkAlone.h"
#include "tests/support/FileInventory.h"
#include "tests/support/FolderLockOfOtherCopy.h"
#include "tests/support/OpenGate.h"
#include "tests/support/OtherVolume.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Unattended.h"
#include "tests/support/TestDocument.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include "tasks/TaskContext.h"

// The context the task thread gives each task: the queue's stop flag.
inline TaskContext& Task()
{
    static TaskContext context;
    return context;
}


namespace fs = std::filesystem;

namespace {

// Records progress codes, texts and posted messages; may act on a code
// (as the user pressing "Stop processing" while it shows).
class RecordingView : public ViewSink {
public:
    intptr_t Send(const ViewMessage& m) override {
        std::lock_guard<std::mutex> lk(mutex);
        if (m.msg == MSG_PROGRESS) {
            codes.push_back(static_cast<unsigned>(m.wParam));
            if (!m.text.empty()) texts.push_back(m.text);
            if (onCode) onCode(static_cast<unsigned>(m.wParam));
        }
        return 1;
    }
    void Post(const ViewMessage& m) override {
        Send(m);
        std::lock_guard<std::mutex> lk(mutex);
        posted.push_back(m);
    }
    void UpdateAllViews(int, const std::string&) override {}
    bool Saw(unsigned code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
    bool SawText(const std::string& t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }

    std::mutex mutex;
    std::vector<unsigned> codes;
    std::vector<std::string> texts;
    std::vector<ViewMessage> posted;
    std::function<void(unsigned)> onCode;
};

// A window thread that takes the changes handed to it later, in their
// order, and counts every wait a task makes on it (a sent message).
class DeferringView : public RecordingView {
public:
    intptr_t Send(const ViewMessage& m) override {
        if (!posting) ++waits;
        return RecordingView::Send(m);
    }
    void Post(const ViewMessage& m) override {
        posting = true;
        RecordingView::Post(m);
        posting = false;
    }
    void PostCall(std::function<void()> fn) override { pending.push_back(std::move(fn)); }
    void Flush() {
        while (!pending.empty()) ServeOne();
    }
    void ServeOne() {
        auto fn = std::move(pending.front());
        pending.pop_front();
        fn();
        ++ran;
    }
    std::deque<std::function<void()>> pending;
    int ran = 0;
    bool posting = false;
    int waits = 0;
};
// The same, for the tests of tasks that must never wait for the window thread.
using NoWaitView = DeferringView;
using ServedLaterView = DeferringView;

// A window thread of its own that serves the posts while a task runs and
// meanwhile flips a record's flags under its lock, as the flag commands do.
class WindowThread : public RecordingView {
public:
    explicit WindowThread(CCollectionInfo& record) : record(record), thread([this] { Run(); }) {}
    ~WindowThread() override {
        {
            std::lock_guard<std::mutex> lk(m);
            done = true;
        }
        cv.notify_all();
        thread.join();
    }
    intptr_t Send(const ViewMessage& m) override {
        if (!posting) ADD_FAILURE() << "a task waited for the window thread";
        return RecordingView::Send(m);
    }
    void Post(const ViewMessage& m) override {
        posting = true;
        RecordingView::Post(m);
        posting = false;
    }
    void PostCall(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lk(m);
            queue.push_back(std::move(fn));
        }
        cv.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            {
                RecordLock lock = record.LockRecord();
                record.readOnly = !record.readOnly;
                record.sortOrder = 1 - record.sortOrder;
            }
            if (!queue.empty()) {
                auto fn = std::move(queue.front());
                queue.pop_front();
                lk.unlock();
                fn();
                lk.lock();
            } else if (done) {
                return;
            } else {
                cv.wait(lk);
            }
        }
    }
    CCollectionInfo& record;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool done = false;
    bool posting = false;
    std::thread thread;
};

class TaskBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcbodies" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        folder = work / "irc";
        ircmaker::Make(folder, ircmaker::Sample());
        SetUserInteraction(&ui);
        SetViewSink(&view);
        doc = OpenTestDocument(work, folder);
        ASSERT_TRUE(doc);
        ApplyCacheSettings();
        Log();
        saved = GetProgramSettings();
        GetProgramSettings().delete2RecycleBin = false;
        ProcessingEnabled = true;
    }
    void TearDown() override {
        GetProgramSettings() = saved;
        GetPluginEventHooks().callEvent = nullptr;
        ProcessingEnabled = true;
        doc.reset();
        SetViewSink(nullptr);
        SetUserInteraction(nullptr);
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    CollectionPtr Coll(const std::string& name) {
        auto c = doc->FindCollectionByName(name);
        EXPECT_TRUE(c) << name;
        return c;
    }
    // The log lines since the last call.
    std::string Log() {
        std::string all;
        while (auto e = GetLogList().RemoveHead()) all += e->GetText() + "\n";
        return all;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static int Temporaries(const fs::path& root) {
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(root))
            n += e.path().filename().string().find(".nmc-") != std::string::npos;
        return n;
    }
    fs::path Birds(const char* rel = "") { return folder / "collections" / "Birds" / rel; }

    // A hunt of Birds in one hunt folder that holds the missing eagle and a
    // second robin (a surplus copy of a file in place).
    std::unique_ptr<CHuntInfo> BirdsHunt(bool deleteFound) {
        ircmaker::WriteText(work / "hunt" / "eagle.jpg", std::string(6300, 'e'));
        ircmaker::WriteText(work / "hunt" / "deep" / "robin copy.jpg", std::string(3000, 'r'));
        auto hunt = std::make_unique<CHuntInfo>();
        hunt->m_pCollections = {Coll("Birds")};
        auto rule = std::make_unique<CRegExFolders>();
        rule->folder = ircmaker::Win(work / "hunt", true);
        rule->deleteFoundFiles = deleteFound;
        hunt->m_aFolders.push_back(std::move(rule));
        return hunt;
    }

    fs::path work, folder;
    Unattended ui;
    RecordingView view;
    ProgramSettings saved;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

}  // namespace

TEST_F(TaskBodyTest, HuntPlacesTheMissingFileDeletesTheSurplusCopyAndLogsIt) {
    GetProgramSettings().logHunt2File = 1;
    std::vector<int> hooks;
    GetPluginEventHooks().callEvent = [&](int entry, const std::string&, const std::string&,
                                          std::vector<std::string>& answers) {
        hooks.push_back(entry);
        if (entry == PLUGIN_PRE_HUNT) answers.push_back("plug-in saw the hunt");
        return 1;
    };
    auto hunt = BirdsHunt(true);
    CHuntInfo& h = *hunt;
    EXPECT_EQ(DoHunt(Task(), h), 1);

    EXPECT_EQ(Read(Birds("eagle.jpg")), std::string(6300, 'e'));
    EXPECT_FALSE(fs::exists(work / "hunt" / "eagle.jpg")) << "a folder that deletes found files gives them up";
    EXPECT_FALSE(fs::exists(work / "hunt" / "deep")) << "the surplus copy is deleted and its empty folder tidied";
    EXPECT_TRUE(fs::exists(work / "hunt")) << "the hunt folder itself stays";
    const CollectionPtr birds = Coll("Birds");
    EXPECT_EQ(birds->verifiedCount, 4) << "the collection is checked again";
    EXPECT_EQ(h.m_hunted[0].verifiedBefore, 3);
    EXPECT_GE(h.m_hunted[0].found, 1);

    const std::string log = Log();
    EXPECT_NE(log.find("Hunted collection " + birds->GetName()), std::string::npos) << log;
    EXPECT_NE(log.find("(1 new files found)"), std::string::npos) << log;
    EXPECT_NE(log.find("Deleted 1 dupes (" + birds->GetName() + ":"), std::string::npos) << log;
    EXPECT_NE(log.find("plug-in saw the hunt"), std::string::npos);
    EXPECT_NE(log.find("Done hunting " + birds->GetName()), std::string::npos);
    EXPECT_EQ(log.find("Hunt canceled"), std::string::npos);

    // The hooks around the hunt (the checks call theirs in between).
    std::vector<int> huntHooks;
    for (int e : hooks)
        if (e == PLUGIN_PRE_HUNT || e == PLUGIN_POST_HUNT) huntHooks.push_back(e);
    EXPECT_EQ(huntHooks, (std::vector<int>{PLUGIN_PRE_HUNT, PLUGIN_POST_HUNT}));

    EXPECT_TRUE(view.Saw(PROG_LEECH_LIST)) << "the view hears that the hunt ended";
    EXPECT_EQ(view.codes.back(), PROG_CLEAR);
    // The hunt log, lines ending in CR LF.
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(work / "prog" / "Log" / "Hunt")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].filename().string().rfind("Hunt", 0), 0u);
    const std::string text = Read(logs[0]);
    EXPECT_NE(text.find("Moving "), std::string::npos) << text;
    EXPECT_NE(text.find("Deleting "), std::string::npos) << text;
    EXPECT_NE(text.find(" - Success\r\n"), std::string::npos) << text;
}

// A hunt with its checks runs to its end without waiting for the window
// thread. It goes by the counts its checks handed over, before they reach
// the record, and its lines keep their order.
TEST_F(TaskBodyTest, AHuntWaitsForNoWindowAndItsLinesFollowTheCountsOfItsChecks) {
    const CollectionPtr birds = Coll("Birds");
    birds->SetVerified(0);
    NoWaitView later;
    SetViewSink(&later);
    auto hunt = BirdsHunt(true);
    EXPECT_EQ(DoHunt(Task(), *hunt), 1);
    EXPECT_EQ(birds->verifiedCount, 0) << "the task changed the record itself";
    EXPECT_EQ(hunt->m_hunted[0].verifiedBefore, 3) << "the count the first check found";
    EXPECT_EQ(later.waits, 0) << "the hunt waited for the window thread";
    later.Flush();
    SetViewSink(&view);
    EXPECT_EQ(birds->verifiedCount, 4);
    const std::string log = Log();
    const size_t hunted = log.find("Hunted collection " + birds->GetName());
    EXPECT_NE(hunted, std::string::npos) << log;
    EXPECT_NE(log.find("(1 new files found)"), std::string::npos) << log;
    EXPECT_LT(hunted, log.find("Done hunting " + birds->GetName())) << log;
}

// The hunt and its checks while the window thread serves their changes at
// the same time and changes the record (a race here shows under the
// ThreadSanitizer build).
TEST_F(TaskBodyTest, AHuntRunsWhileTheWindowThreadChangesItsRecord) {
    const CollectionPtr birds = Coll("Birds");
    {
        WindowThread window(*birds);
        SetViewSink(&window);
        auto hunt = BirdsHunt(false);
        EXPECT_EQ(DoHunt(Task(), *hunt), 1);
        EXPECT_EQ(DoCheck(Task(), birds.get(), true), 1);
        SetViewSink(&view);
    }
    EXPECT_TRUE(fs::exists(Birds("eagle.jpg")));
    EXPECT_EQ(birds->verifiedCount, 4);
    EXPECT_NE(Log().find("Hunted collection " + birds->GetName()), std::string::npos);
    birds->readOnly = false;
}

TEST_F(TaskBodyTest, HuntWithoutDeletingAndOfRemovedFilesKeepsTheHuntFolder) {
    // Found files are copied; a collection that gets nothing in a hunt of
    // removed files gets no line of its own; nothing deleted, no summary.
    auto hunt = BirdsHunt(false);
    hunt->m_pCollections.push_back(Coll("Cars"));
    hunt->m_bHuntRemoved = true;
    EXPECT_EQ(DoHunt(Task(), *hunt), 1);
    EXPECT_TRUE(fs::exists(Birds("eagle.jpg")));
    EXPECT_TRUE(fs::exists(work / "hunt" / "eagle.jpg"));
    EXPECT_TRUE(fs::exists(work / "hunt" / "deep" / "robin copy.jpg"));
    const std::string log = Log();
    EXPECT_NE(log.find("Hunted collection " + Coll("Birds")->GetName()), std::string::npos);
    EXPECT_EQ(log.find("Hunted collection " + Coll("Cars")->GetName()), std::string::npos) << log;
    EXPECT_EQ(log.find("Deleted "), std::string::npos);
    EXPECT_NE(log.find("Done hunting " + Coll("Birds")->GetName() + "," + Coll("Cars")->GetName()), std::string::npos);
    EXPECT_FALSE(fs::exists(work / "prog" / "Log" / "Hunt")) << "LogHunt2File is off";
}

// A hunt folder that holds another online collection's folder: a file that
// collection lists at its place is copied, never moved or deleted, and the
// hunt log says so; a stranger there is a found file like any other.
TEST_F(TaskBodyTest, HuntInAnotherCollectionsFolderCopiesWhatThatCollectionLists) {
    GetProgramSettings().logHunt2File = 1;
    const fs::path cars = folder / "collections" / "Cars";
    const std::string eagle(6300, 'e'), sparrow(4100, 's');
    ircmaker::WriteText(cars / "eagle.jpg", eagle);    // Cars lists it there (below)
    ircmaker::WriteText(cars / "spare.jpg", sparrow);  // Cars does not list it: a surplus copy
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", Crc32(eagle));
    std::ofstream(folder / "csv" / "Cars.csv", std::ios::binary | std::ios::app)
        << "eagle.jpg," << eagle.size() << "," << crc << ",\\,\r\n";
    ASSERT_EQ(Coll("Cars")->state, COLL_ONLINE);
    for (const fs::path& huntFolder : {cars, folder / "collections"}) {
        SCOPED_TRACE(huntFolder.string());
        ircmaker::WriteText(cars / "spare.jpg", sparrow);
        fs::remove(Birds("eagle.jpg"));
        auto hunt = std::make_unique<CHuntInfo>();
        hunt->m_pCollections = {Coll("Birds")};
        auto rule = std::make_unique<CRegExFolders>();
        rule->folder = ircmaker::Win(huntFolder, true);
        rule->deleteFoundFiles = true;
        hunt->m_aFolders.push_back(std::move(rule));
        EXPECT_EQ(DoHunt(Task(), *hunt), 1);

        EXPECT_EQ(Read(Birds("eagle.jpg")), eagle);
        EXPECT_EQ(Read(cars / "eagle.jpg"), eagle) << "the other collection keeps its file";
        EXPECT_FALSE(fs::exists(cars / "spare.jpg")) << "a stranger there is a surplus copy as anywhere";
        EXPECT_TRUE(fs::exists(cars / "beetle.jpg"));
        EXPECT_TRUE(fs::exists(Birds("robin.jpg")));
        std::vector<fs::path> logs;
        for (const auto& e : fs::directory_iterator(work / "prog" / "Log" / "Hunt")) logs.push_back(e.path());
        ASSERT_FALSE(logs.empty());
        std::sort(logs.begin(), logs.end());
        const std::string text = Read(logs.back());
        fs::remove_all(work / "prog" / "Log" / "Hunt");
        const std::string found = ircmaker::Win(cars / "eagle.jpg");
        EXPECT_NE(text.find("Keeping " + found + " where it is (collection " + Coll("Cars")->GetName() + " lists it there)"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Copying " + found + " to " + ircmaker::Win(Birds("eagle.jpg")) + " - Success"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Deleting " + found), std::string::npos) << text;
        Log();
    }
    Coll("Cars")->SetVerified(0);
    EXPECT_EQ(DoCheck(Task(), Coll("Cars").get(), false), 1);
    EXPECT_EQ(Coll("Cars")->verifiedCount, 3) << "the next check of Cars finds all its files";
}

// The window thread sets Birds offline while the hunt scans its folders:
// the hunt goes on with the record as it was when it started (the file is
// put into place, no line mixes the two states); the next hunt sees the change.
TEST_F(TaskBodyTest, ARecordChangedWhileTheHuntRunsCountsFromTheNextHunt) {
    const CollectionPtr birds = Coll("Birds");
    auto hunt = BirdsHunt(false);
    hunt->m_bCheckFirst = false;
    view.onCode = [&](unsigned code) {
        if (code == PROG_LOADING_FILES && birds->state == COLL_ONLINE) birds->SetOnlineStatus(false);
    };
    EXPECT_EQ(DoHunt(Task(), *hunt), 1);
    view.onCode = nullptr;
    ASSERT_EQ(birds->state, COLL_OFFLINE);
    EXPECT_TRUE(fs::exists(Birds("eagle.jpg"))) << "hunted as the online collection it was";
    EXPECT_TRUE(hunt->m_hunted[0].placed);
    EXPECT_EQ(Log().find("Hunted collection"), std::string::npos) << "no count of the offline record";

    fs::remove(Birds("eagle.jpg"));
    auto next = BirdsHunt(false);
    next->m_bCheckFirst = false;
    EXPECT_EQ(DoHunt(Task(), *next), 1);
    EXPECT_FALSE(fs::exists(Birds("eagle.jpg"))) << "nothing is placed into an offline collection";
    EXPECT_FALSE(next->m_hunted[0].placed);
}

// What an offline collection lists is deleted from a hunt folder that gives
// up found files only where the user agreed to it (the collection was
// offline when the hunt was asked) and only while the collection is offline
// as its trigger file holds it when the files would go: a record read
// Offline a moment (a move putting it back Online whose status is not on
// disk yet), or Off in its file only since the hunt was asked (a move's Off
// it could not set back), keeps them.
TEST_F(TaskBodyTest, WhatAnOfflineCollectionListsGoesOnlyWhereTheUserAgreedAndItsTriggerFileSaysOffline) {
    const CollectionPtr birds = Coll("Birds");
    struct Row {
        const char* name;
        bool offlineWhenAsked;  // the user agreed to the deletion
        bool fileOff;           // the trigger file says Off too
        bool deleted;
    } rows[] = {
        {"asked while online, Offline in the file since", false, true, false},
        {"agreed, read Offline, the file On", true, false, false},
        {"agreed, Offline in the file too", true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        birds->SetOnlineStatus(true);
        auto hunt = BirdsHunt(true);
        hunt->m_bCheckFirst = false;
        if (r.offlineWhenAsked) {
            RecordLock lock = birds->LockRecord();
            birds->state = COLL_OFFLINE;
        }
        AgreeToOfflineDeletes(*hunt);  // as the question answered Yes does
        if (r.fileOff) {
            birds->SetOnlineStatus(false);
        } else {
            RecordLock lock = birds->LockRecord();
            birds->state = COLL_OFFLINE;
        }
        ASSERT_EQ(birds->state, COLL_OFFLINE);
        EXPECT_EQ(DoHunt(Task(), *hunt), 1);
        EXPECT_FALSE(fs::exists(Birds("eagle.jpg"))) << "nothing is placed into an offline collection";
        EXPECT_EQ(fs::exists(work / "hunt" / "eagle.jpg"), !r.deleted);
        Log();
    }
}

// The hunt's summary counts missing files as the check does: a listed file
// that cannot be read is not missing.
TEST_F(TaskBodyTest, TheHuntsSummaryDoesNotCountAnUnreadableFileAsMissing) {
    NMC_SKIP_FORKED_WORK_UNDER_TSAN();
    auto hunt = BirdsHunt(false);
    fs::permissions(Birds("Night/owl.jpg"), fs::perms::none);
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
        if (DoHunt(Task(), *hunt) != 1) failed |= 1;
        const std::string log = Log();
        if (log.find("Hunted collection") == std::string::npos) failed |= 2;
        if (log.find(MakeRedText("Now missing") + " " + MakeRedText("0") + " file(s)") == std::string::npos)
            failed |= 4;
        _exit(failed);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::permissions(Birds("Night/owl.jpg"), fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: DoHunt, 2: no summary line, 4: not \"Now missing 0\"";
}

// Hunting into an offline collection places nothing and deletes what its
// CSV lists from the hunt folders that ask for it, to the Trash while the
// user keeps that on (the user agreed when the hunt was given).
TEST_F(TaskBodyTest, AHuntIntoAnOfflineCollectionSendsWhatItListsToTheTrash) {
    const CollectionPtr birds = Coll("Birds");
    birds->SetOnlineStatus(false);
    GetProgramSettings().delete2RecycleBin = true;
    const ScopedEnv trashHome("XDG_DATA_HOME", (work / "data").string());
    auto hunt = BirdsHunt(true);
    hunt->m_bCheckFirst = false;
    AgreeToOfflineDeletes(*hunt);
    ircmaker::WriteText(work / "hunt" / "stranger.jpg", "listed by no collection");
    EXPECT_EQ(DoHunt(Task(), *hunt), 1);

    EXPECT_FALSE(fs::exists(Birds("eagle.jpg"))) << "nothing is placed into an offline collection";
    EXPECT_FALSE(fs::exists(work / "hunt" / "eagle.jpg"));
    EXPECT_FALSE(fs::exists(work / "hunt" / "deep" / "robin copy.jpg"));
    const fs::path trash = work / "data" / "Trash" / "files";
    EXPECT_EQ(Read(trash / "eagle.jpg"), std::string(6300, 'e'));
    EXPECT_EQ(Read(trash / "robin copy.jpg"), std::string(3000, 'r'));
    EXPECT_TRUE(fs::exists(work / "hunt" / "stranger.jpg"));
    const std::string log = Log();
    EXPECT_NE(log.find("Deleted 2 dupes"), std::string::npos) << log;
}

// A hunt file the disk will not let the hunt look at or read (a damaged
// inode, an I/O error, no permission) is named in red with the reason and
// stays where it is: never hunted, moved or deleted.
TEST_F(TaskBodyTest, AHuntFileThatCannotBeReadIsNamedAndLeftWhereItIs) {
    namespace fault = plat::fault;
    const std::pair<uint32_t, const char*> kinds[] = {
        {fault::kLook, "cannot be looked at: "}, {fault::kOpenForReading, "cannot be opened: "},
        {fault::kReadBytes, "read error: "}};
    for (const auto& [kind, said] : kinds)
        for (int error : {EBADMSG, EIO, EACCES}) {
            SCOPED_TRACE(std::string(said) + plat::ErrorText(error));
            auto hunt = BirdsHunt(true);
            Log();
            {
                fault::ReadFaultArmed refused("eagle.jpg", kind, error);
                EXPECT_EQ(DoHunt(Task(), *hunt), 1);
            }
            EXPECT_EQ(Read(work / "hunt" / "eagle.jpg"), std::string(6300, 'e'));
            EXPECT_FALSE(fs::exists(Birds("eagle.jpg")));
            const std::string log = Log();
            EXPECT_NE(log.find(MakeRedText("Could not read " + ircmaker::Win(work / "hunt" / "eagle.jpg") + " (" +
                                           said + plat::ErrorText(error) + ") - not hunted, left where it is")),
                      std::string::npos)
                << log;
        }
}

// Each failure of the placing is a red log line of its own.
TEST_F(TaskBodyTest, EachFailureOfTheHuntIsALogLineOfItsOwn) {
    fs::remove(Birds("robin.jpg"));
    auto hunt = BirdsHunt(false);
    hunt->m_bCheckFirst = false;
    // The found files go as the placing begins.
    view.onCode = [&](unsigned code) {
        if (code == PROG_COPYING_FILES) fs::remove_all(work / "hunt");
    };
    EXPECT_EQ(DoHunt(Task(), *hunt), 1);
    view.onCode = nullptr;
    std::vector<std::string> failures;
    while (auto e = GetLogList().RemoveHead())
        if (e->GetText().find("Could not copy ") != std::string::npos) failures.push_back(e->GetText());
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], MakeRedText("Could not copy " + ircmaker::Win(work / "hunt" / "eagle.jpg") + " to " +
                                       ircmaker::Win(Birds("eagle.jpg"))));
    EXPECT_EQ(failures[1], MakeRedText("Could not copy " + ircmaker::Win(work / "hunt" / "deep" / "robin copy.jpg") +
                                       " to " + ircmaker::Win(Birds("robin.jpg"))));
}

TEST_F(TaskBodyTest, StopProcessingEndsTheHuntWithNothingHalfDoneOrLost) {
    auto hunt = BirdsHunt(true);
    // "Stop processing" as the placing of the found files begins.
    view.onCode = [](unsigned code) {
        if (code == PROG_COPYING_FILES || code == PROG_COPY_START) ProcessingEnabled = false;
    };
    EXPECT_EQ(DoHunt(Task(), *hunt), 1);
    view.onCode = nullptr;
    EXPECT_EQ(Temporaries(work), 0) << "no half-written file is left";
    EXPECT_TRUE(fs::exists(work / "hunt" / "eagle.jpg") || fs::exists(Birds("eagle.jpg")));
    EXPECT_TRUE(fs::exists(work / "hunt" / "deep" / "robin copy.jpg")) << "no deletion after a stop";
    EXPECT_FALSE(view.Saw(PROG_LEECH_LIST));
    const std::string log = Log();
    EXPECT_NE(log.find("Hunt canceled"), std::string::npos) << log;
    EXPECT_NE(log.find("Done hunting"), std::string::npos);
    EXPECT_EQ(log.find("Hunted collection"), std::string::npos);
}

// A download time the script writes while the move has its own aside is
// the later one: the move's end keeps it, not the one it set aside.
TEST_F(TaskBodyTest, ALastDownloadTheScriptWritesDuringAMoveStays) {
    const CollectionPtr birds = Coll("Birds");
    birds->SetOnlineStatus(false);  // only its folder changes: the row is filled again while the move runs
    acc::WriteA(*birds, "lastdl", "1700000000");
    bool wrote = false;
    view.onCode = [&](unsigned) {
        if (!wrote && acc::ReadA(*birds, "lastdl", 65).empty()) {
            wrote = true;
            EXPECT_TRUE(plat::WritePrivateProfileString(birds->collectionName.c_str(), "lastdl", "1800000000",
                                                        birds->GetTriggerPath()));
        }
    };
    FileOpArgs a{birds, ircmaker::Win(work / "moved" / "Birds", true)};
    EXPECT_EQ(DoMove(Task(), a), 1u);
    view.onCode = nullptr;
    ASSERT_TRUE(wrote) << "the script wrote while the move ran";
    EXPECT_EQ(acc::ReadA(*birds, "lastdl", 65), "1800000000");
    EXPECT_EQ(acc::ReadA(*birds, "lastdlbackup", 65), "");
}

TEST_F(TaskBodyTest, MoveOnOneVolumeCarriesTheFolderTheSyncEntryAndLastDownload) {
    const CollectionPtr birds = Coll("Birds");
    GetProgramSettings().syncWriteFile = ircmaker::Win(work / "sync.ini");
    acc::WriteA(*birds, "lastdl", "1700000000");
    ircmaker::WriteText(work / "prog" / "Cache" / (birds->GetName() + ".cac"), "marker");
    const std::string oldFolder = birds->GetPath();
    FileOpArgs a{birds, ircmaker::Win(work / "moved" / "Birds", true)};
    EXPECT_EQ(DoMove(Task(), a), 1u);

    EXPECT_TRUE(fs::exists(work / "moved" / "Birds" / "Night" / "owl.jpg"));
    EXPECT_FALSE(fs::exists(Birds()));
    EXPECT_EQ(birds->GetPath(), ircmaker::Win(work / "moved" / "Birds", true));
    EXPECT_TRUE(a.target.empty());
    EXPECT_EQ(acc::ReadA(*birds, "lastdl", 65), "1700000000");
    EXPECT_EQ(acc::ReadA(*birds, "lastdlbackup", 65), "");
    EXPECT_EQ(plat::ProfileGetString(birds->GetName(), "From", "", GetProgramSettings().syncWriteFile), oldFolder);
    EXPECT_EQ(Read(work / "prog" / "Cache" / (birds->GetName() + ".cac")).find("marker"), std::string::npos)
        << "the old cache is discarded";
    EXPECT_EQ(birds->verifiedCount, 3) << "checked at its new place";
    const std::string log = Log();
    EXPECT_NE(log.find("Done moving " + birds->displayName), std::string::npos) << log;
}

TEST_F(TaskBodyTest, AMoveHandsItsChangesToTheViewAndItsCheckFollowsThem) {
    DeferringView later;
    SetViewSink(&later);
    const CollectionPtr birds = Coll("Birds");
    birds->SetVerified(0);
    const std::string moved = ircmaker::Win(work / "moved" / "Birds", true);
    FileOpArgs a{birds, moved};
    EXPECT_EQ(DoMove(Task(), a), 1u);
    EXPECT_EQ(later.ran, 0) << "the check went by the folder the move handed over, without waiting for the record";
    EXPECT_FALSE(later.pending.empty()) << "the task did not wait for the new counts";
    later.Flush();
    SetViewSink(&view);
    EXPECT_EQ(birds->GetPath(), moved);
    EXPECT_EQ(birds->verifiedCount, 3) << "checked at its new place";
    EXPECT_FALSE(fs::exists(Birds())) << "the old folder is not made again";
}

// A move file by file sets the record Offline while the files go and puts
// the status back after: the user's Offline, given before or after the
// move's own Offline reached the record, stays Offline. So does one given
// while the script writes the trigger file anew (deleted, then written):
// kept until the file is back, it is what the record holds meanwhile. So
// does the script's status=Off written while the move's Offline was kept
// for the trigger file (the script at it), which drops the move's: whether
// the drop comes before the move puts the status back or with it.
TEST_F(TaskBodyTest, AMoveLeavesTheStatusTheUserOrTheScriptSetMeanwhile) {
    const CollectionPtr birds = Coll("Birds");
    const fs::path plain = folder / "collections" / "Birds", real = work / "birds", target = work / "moved" / "Birds";
    const fs::path trigger = plat::NativePath(birds->GetTriggerPath());
    const std::string home = birds->GetPath();
    std::atomic<int> passed{0};  // seconds the program's clock is ahead
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    // Until the kept changes are made: a second passes for the program at each look.
    const auto settle = [&] {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !(plat::ProfileKeptChanges() == 0 && plat::ProfileKeptSettled()) &&
             std::chrono::steady_clock::now() < until;
             ++passed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(plat::ProfileKeptChanges(), 0u) << "the kept changes are made once the file is back";
    };
    enum class Who {
        Never,
        UserBeforeTheMovesOff,
        UserAfterTheMovesOff,
        UserBeforeTheMovesOffWhileTheTriggerIsAway,
        ScriptBeforeTheRestore,
        ScriptWithTheRestore,
        ScriptHoldsTheLockAtTheMovesOff
    };
    for (const Who who : {Who::Never, Who::UserBeforeTheMovesOff, Who::UserAfterTheMovesOff,
                          Who::UserBeforeTheMovesOffWhileTheTriggerIsAway, Who::ScriptBeforeTheRestore,
                          Who::ScriptWithTheRestore, Who::ScriptHoldsTheLockAtTheMovesOff}) {
        SCOPED_TRACE(int(who));
        const bool script = who == Who::ScriptBeforeTheRestore || who == Who::ScriptWithTheRestore;
        const bool locked = who == Who::ScriptHoldsTheLockAtTheMovesOff;
        const bool away = who == Who::UserBeforeTheMovesOffWhileTheTriggerIsAway;
        ASSERT_EQ(birds->state, COLL_ONLINE);
        // The record's folder is a link: its files go one by one.
        fs::rename(plain, real);
        fs::create_directory_symlink(real, plain);
        DeferringView later;
        SetViewSink(&later);
        FileOpArgs a{birds, ircmaker::Win(target, true)};
        EXPECT_EQ(DoMove(Task(), a), 1u);
        const std::string text = Read(trigger);
        if (script) {
            // The script is writing the trigger file: its last line is cut.
            plat::HoldProfileWriter(true);
            ircmaker::WriteText(trigger, text + "[Zz]\r\nx=DOWNLOA");
        }
        if (who == Who::UserAfterTheMovesOff || script || locked) {
            // The script may be setting the status while it holds the lock:
            // what it sets is not known, and no On is put back.
            // The posts run on a thread that, as the window's, waits for no lock.
            std::unique_ptr<FolderLockOfOtherCopy> lock;
            if (locked) lock = std::make_unique<FolderLockOfOtherCopy>(trigger.parent_path());
            const uint64_t writes = birds->statusWrites;
            std::thread([&] {
                plat::MarkProfileWindowThread();
                while (!later.pending.empty() && birds->statusWrites == writes) later.ServeOne();
            }).join();
            ASSERT_NE(birds->statusWrites, writes) << "the move set no status";
        }
        if (away) fs::remove(trigger);  // the script writes it anew: gone for a moment
        if (!script && who != Who::Never) birds->SetOnlineStatus(false);  // the user's Offline, from the window
        if (who == Who::ScriptWithTheRestore) later.Flush();  // the move's On is kept behind its Off
        if (script) {
            ASSERT_GE(plat::ProfileKeptChanges(birds->GetTriggerPath()), 1u) << "the move's Off is kept";
            std::string off = text;
            const std::size_t at = off.find("status=On", off.find("[Birds]"));
            ASSERT_NE(at, std::string::npos);
            off.replace(at, 9, "status=Off");
            ircmaker::WriteText(trigger, off);
            plat::HoldProfileWriter(false);
            settle();
        }
        later.Flush();
        SetViewSink(&view);
        if (away) {
            EXPECT_GT(plat::ProfileKeptChanges(birds->GetTriggerPath()), 0u) << "kept while the file is away";
            ircmaker::WriteText(trigger, text);  // the script's new file (another inode)
        }
        if (away || locked) settle();
        const std::string log = Log();
        EXPECT_TRUE(fs::is_symlink(plain)) << "the files went one by one, the link stays";
        EXPECT_NE(log.find("Done moving " + birds->displayName), std::string::npos) << log;
        EXPECT_EQ(acc::ReadA(*birds, "status", 16), who == Who::Never ? "On" : "Off") << log;
        if (!script) {
            EXPECT_EQ(birds->state == COLL_ONLINE, who == Who::Never);
        }
        if (script) {
            EXPECT_NE(log.find("a kept change is dropped, [BIRDS] status=Off: another program"), std::string::npos)
                << log;
        }
        if (locked) {
            EXPECT_NE(log.find(birds->displayName + " stays Offline after its move: another program was writing"),
                      std::string::npos)
                << log;
        }
        // Back for the next case.
        fs::remove(plain);
        fs::remove_all(real);
        fs::rename(target, plain);
        fs::remove_all(work / "moved");
        birds->SetPath(home);
        birds->SetOnlineStatus(true);
        Log();
    }
    plat::SetProfileObservationClock({});
}

// Delete files is one change with the record's Offline: after the close,
// the files and the record agree. The files in the Trash with the record
// Offline on disk, or every file where it was; never the files gone while
// the record says On. The trigger file set aside (renamed away and back, as
// the script saves it) while the Offline is kept: the close waits for it
// and writes it. A trigger file that cannot take the Offline (read-only)
// refuses the delete before a file goes.
TEST_F(TaskBodyTest, DeleteFilesAndTheRecordsOfflineAgreeAfterTheClose) {
    const CollectionPtr birds = Coll("Birds");
    const fs::path trigger = plat::NativePath(birds->GetTriggerPath());
    const fs::path aside = trigger.string() + ".aside";
    const fs::path trash = work / "data" / "Trash" / "files";
    const ScopedEnv trashHome("XDG_DATA_HOME", (work / "data").string());
    GetProgramSettings().delete2RecycleBin = true;
    // The bytes of every file below a folder (a multiset: names change in the Trash).
    const auto contents = [](const fs::path& root) {
        std::multiset<std::string> all;
        for (const auto& [name, bytes] : Inventory(root)) all.insert(bytes);
        return all;
    };
    // The record's status as the trigger file holds it on disk (none: On).
    const auto statusOnDisk = [&] {
        const std::string text = Read(trigger);
        const std::size_t section = text.find("[Birds]");
        if (section == std::string::npos) return std::string("<no section>");
        const std::string body = text.substr(section, text.find("\r\n[", section) - section);
        const std::size_t at = body.find("\nstatus=");
        return at == std::string::npos ? std::string("On") : body.substr(at + 8, body.find('\r', at) - at - 8);
    };
    fs::copy(Birds(), work / "birds", fs::copy_options::recursive);
    const std::multiset<std::string> files = contents(Birds());
    ASSERT_FALSE(files.empty());
    enum class How { Plain, TriggerAsideAtTheClose, TriggerReadOnly };
    struct Case {
        const char* what;
        How how;
        bool deleted;  // the files go to the Trash (else they stay)
    };
    const Case cases[] = {
        {"nothing in the way", How::Plain, true},
        {"the trigger file set aside as the user closes", How::TriggerAsideAtTheClose, true},
        {"a read-only trigger file", How::TriggerReadOnly, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(statusOnDisk(), "On");
        Log();
        // The script saves its file: set aside a moment, then back in its place.
        std::thread back;
        const auto setAside = [&] {
            if (back.joinable()) back.join();
            fs::rename(trigger, aside);
            back = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                fs::rename(aside, trigger);
            });
        };
        const bool saves = c.how == How::TriggerAsideAtTheClose;
        if (saves) setAside();
        if (c.how == How::TriggerReadOnly) fs::permissions(trigger, fs::perms::owner_write, fs::perm_options::remove);
        birds->SetOnlineStatus(false);  // the window's part of Delete files, as it is given
        if (saves) {
            ASSERT_GT(plat::ProfileKeptChanges(birds->GetTriggerPath()), 0u) << "kept while the file is away";
        }
        FileOpArgs a{birds, {}};
        EXPECT_EQ(DoDelete(Task(), a), 1u);  // (waits for the file to be back)
        // The close, as the script saves its file again.
        if (saves) setAside();
        plat::StopProfileWriter();
        if (back.joinable()) back.join();
        fs::permissions(trigger, fs::perms::owner_write, fs::perm_options::add);
        const std::string log = Log();
        std::multiset<std::string> after = contents(Birds());
        const std::multiset<std::string> trashed = contents(trash);
        after.insert(trashed.begin(), trashed.end());
        EXPECT_EQ(after, files) << "every file whole, in its folder or in the Trash\n" << log;
        EXPECT_EQ(trashed.empty(), !c.deleted) << log;
        EXPECT_EQ(statusOnDisk(), c.deleted ? "Off" : "On") << log;
        EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
        if (!c.deleted) {
            EXPECT_NE(log.find("its record cannot be set Offline"), std::string::npos) << log;
        }
        // Back for the next case.
        fs::remove_all(Birds());
        fs::remove_all(work / "data");
        fs::copy(work / "birds", Birds(), fs::copy_options::recursive);
        birds->SetOnlineStatus(true);
    }
    Log();
}

// The user gives the record another folder (Setup) while its files move:
// the move's end leaves that folder, and says where the files went.
TEST_F(TaskBodyTest, AMoveLeavesTheFolderTheUserSetMeanwhile) {
    const CollectionPtr birds = Coll("Birds");
    const fs::path target = work / "moved" / "Birds";
    const std::string chosen = ircmaker::Win(work / "chosen", true);
    DeferringView later;
    SetViewSink(&later);
    FileOpArgs a{birds, ircmaker::Win(target, true)};
    EXPECT_EQ(DoMove(Task(), a), 1u);
    birds->SetPath(chosen);  // the user's Setup, from the window, before the move's changes run
    later.Flush();
    SetViewSink(&view);
    EXPECT_TRUE(fs::exists(target / "robin.jpg")) << "the files moved";
    EXPECT_EQ(birds->GetPath(), chosen);
    EXPECT_NE(Log().find("while its files moved to " + ircmaker::Win(target, true) + ": it keeps " + chosen),
              std::string::npos);
}

// A file operation asked while the record named its folder, and run after
// the user gave the record another folder (Setup): nothing is moved, copied,
// backed up or deleted, and a red line says why. One asked before a move of
// this program follows the collection where the move took it.
TEST_F(TaskBodyTest, AFileOperationRunsOnlyOnTheFolderItWasAskedFor) {
    const CollectionPtr birds = Coll("Birds");
    const std::string home = birds->GetPath();
    const fs::path chosen = work / "chosen", target = work / "target";
    enum class Op { Move, Copy, Backup, Delete };
    for (const Op op : {Op::Move, Op::Copy, Op::Backup, Op::Delete}) {
        SCOPED_TRACE(int(op));
        FileOpArgs a{birds, op == Op::Delete ? std::string() : ircmaker::Win(target, true)};
        a.askedFolder = home;
        birds->SetPath(ircmaker::Win(chosen, true));  // the user's Setup, before the operation runs
        const std::map<std::string, std::string> before = Inventory(folder);
        switch (op) {
        case Op::Move: DoMove(Task(), a); break;
        case Op::Copy: DoCopy(Task(), a); break;
        case Op::Backup: DoHDBackup(Task(), a); break;
        case Op::Delete: DoDelete(Task(), a); break;
        }
        EXPECT_EQ(Inventory(folder), before) << "nothing changed";
        EXPECT_FALSE(fs::exists(target / "robin.jpg"));
        EXPECT_NE(Log().find("its record names the folder " + ircmaker::Win(chosen, true) + " now, not " + home +
                             " as when it was asked"),
                  std::string::npos);
        birds->SetPath(home);
        fs::remove_all(chosen);
        Log();
    }
    // Asked before this program moved the collection: it follows it.
    FileOpArgs del{birds, ""};
    del.askedFolder = home;
    FileOpArgs move{birds, ircmaker::Win(target, true)};
    EXPECT_EQ(DoMove(Task(), move), 1u);
    ASSERT_EQ(birds->GetPath(), ircmaker::Win(target, true));
    EXPECT_EQ(DoDelete(Task(), del), 1u);
    EXPECT_FALSE(fs::exists(target / "robin.jpg")) << Log();
}

// A move, copy or backup asked while the record was Online and run after it
// went Offline (the user's Offline or Delete, the script's status): the move
// moves nothing while a file is still in the folder, nor while the folder
// cannot be looked through, and names the new folder only once no file is
// there; a copy or backup does nothing. Each says why in red. A move of a
// record Offline when it was asked only names the new folder, and names a
// file it leaves in the old one.
TEST_F(TaskBodyTest, AFileOperationWhoseRecordWentOfflineSinceItWasAskedLeavesNoFileUnsaid) {
    namespace fault = plat::fault;
    // A red line that begins so.
    const auto redLine = [](const std::string& begins) { return MakeRedText(begins).substr(0, 3 + begins.size()); };
    enum class Op { Move, Copy, Backup };
    enum class Case { OfflineSinceAsked, EmptiedSinceAsked, OfflineWhenAsked, FolderUnreadable };
    for (const Op op : {Op::Move, Op::Copy, Op::Backup})
        for (const Case when :
             {Case::OfflineSinceAsked, Case::EmptiedSinceAsked, Case::OfflineWhenAsked, Case::FolderUnreadable}) {
            SCOPED_TRACE("operation " + std::to_string(int(op)) + ", case " + std::to_string(int(when)));
            // Each case on a fresh document of its own.
            TearDown();
            SetUp();
            const CollectionPtr birds = Coll("Birds");
            const std::string home = birds->GetPath(), shown = birds->displayName;
            const fs::path target = work / "elsewhere";
            const std::string to = ircmaker::Win(target, true);
            if (when == Case::OfflineWhenAsked) birds->SetOnlineStatus(false);
            // Asked as the commands ask it; run once the record went Offline.
            ResetTaskQueueForTests();
            ASSERT_TRUE(op == Op::Move   ? QueueMove(birds, to)
                        : op == Op::Copy ? QueueCopy(birds, to)
                                         : QueueBackup(birds, to, false));
            ASSERT_EQ(TaskQueue.size(), 1u);
            const FileOpArgs* queued = QueuedRequest<FileOpArgs>(TaskQueue.front()->m_task);
            ASSERT_TRUE(queued);
            FileOpArgs a = *queued;
            ResetTaskQueueForTests();
            ProcessingEnabled = true;
            if (when == Case::EmptiedSinceAsked)  // the user's Delete files
                for (const auto& [rel, bytes] : Inventory(Birds())) fs::remove(Birds() / rel);
            birds->SetOnlineStatus(false);
            const auto before = Inventory(Birds());
            {
                std::optional<fault::ReadFaultArmed> refused;
                if (when == Case::FolderUnreadable) refused.emplace("Birds", fault::kOpenForReading, EACCES);
                switch (op) {
                case Op::Move: DoMove(Task(), a); break;
                case Op::Copy: DoCopy(Task(), a); break;
                case Op::Backup: DoHDBackup(Task(), a); break;
                }
            }
            const std::string log = Log();
            EXPECT_EQ(Inventory(Birds()), before) << log;
            EXPECT_TRUE(Inventory(target).empty()) << log;
            const bool repointed = op == Op::Move && (when == Case::EmptiedSinceAsked || when == Case::OfflineWhenAsked);
            EXPECT_EQ(birds->GetPath(), repointed ? to : home) << log;
            const std::string what = op == Op::Move ? "move" : op == Op::Copy ? "copy" : "backup";
            const std::string notDone = op == Op::Move   ? "Moving " + shown + " not started: "
                                        : op == Op::Copy ? "Nothing copied of " + shown + ": "
                                                         : "Nothing backed up of " + shown + ": ";
            std::string said;
            if (op != Op::Move)
                said = when == Case::OfflineWhenAsked ? "it is Offline" : "it was set Offline since the " + what + " was asked";
            else if (when == Case::OfflineSinceAsked)
                said = "it was set Offline since the move was asked, and its files are still in " + home + " (" + home;
            else if (when == Case::FolderUnreadable)
                said = "its folder " + home + " may still hold its files: " + StripTrailingBackslashes(home) +
                       " cannot be looked through (";
            if (!said.empty()) {
                EXPECT_NE(log.find(redLine(notDone + said)), std::string::npos) << log;
            }
            if (repointed) {
                EXPECT_NE(log.find("Done moving " + shown), std::string::npos) << log;
            }
            // A file the re-pointed record leaves behind is named.
            const bool leftSaid = log.find(redLine("The files in " + home + " (" + home)) != std::string::npos;
            EXPECT_EQ(leftSaid, op == Op::Move && when == Case::OfflineWhenAsked) << log;
        }
}

TEST_F(TaskBodyTest, TheFileOperationsWaitAtTheEndOfTheQueue) {
    ResetTaskQueueForTests();
    const CollectionPtr birds = Coll("Birds"), cars = Coll("Cars");
    const std::string target = ircmaker::Win(work / "elsewhere", true);
    ASSERT_TRUE(QueueMove(birds, target));  // the running task
    ASSERT_TRUE(QueueCopy(birds, target));
    ASSERT_TRUE(QueueBackup(cars, target, false));
    ASSERT_TRUE(QueueDelete(cars));
    QueueFill(birds, ircmaker::Win(work / "need.csv"), target);
    ASSERT_TRUE(QueueCollectionBatch(DoMoveCSV, {birds, cars}, "Move CSVs"));
    EXPECT_EQ(TaskQueueNames(),
              (std::vector<std::string>{"Move collection BIRDS", "Finding fills for BIRDS", "Move CSVs", "Copy BIRDS",
                                        "HD Backup collection CARS", "Delete CARS"}));
    // Move ALL's batches in their order, together, before the waiting file operations.
    ASSERT_TRUE(QueueMoveAll({birds, cars}, true));
    EXPECT_FALSE(QueueMoveAll({}, false));
    EXPECT_EQ(TaskQueueNames(),
              (std::vector<std::string>{"Move collection BIRDS", "Finding fills for BIRDS", "Move CSVs", "Copy CSVs",
                                        "Move reports", "Done moving stuff event", "Copy BIRDS",
                                        "HD Backup collection CARS", "Delete CARS"}));
    ResetTaskQueueForTests();
}

TEST_F(TaskBodyTest, AFileHeldOpenStopsTheMoveAndEverythingIsTakenBack) {
    const fs::path robin = Birds("robin.jpg");
    int probe = open(robin.c_str(), O_RDONLY);
    const bool leases = fcntl(probe, F_SETLEASE, F_WRLCK) == 0;
    if (leases) fcntl(probe, F_SETLEASE, F_UNLCK);
    close(probe);
    if (!leases) GTEST_SKIP() << "this file system grants no leases";
    // A destination that is not empty cannot take the folder as a whole
    // (asked about the file there, the user lets the move go on).
    ircmaker::WriteText(work / "moved" / "Birds" / "notes.txt", "mine");
    ui.answer = IDYES;
    const CollectionPtr birds = Coll("Birds");
    const std::string oldFolder = birds->GetPath();
    const auto files = Inventory(Birds());
    FileOpArgs a{birds, ircmaker::Win(work / "moved" / "Birds", true)};
    int reader = open(robin.c_str(), O_RDONLY);
    EXPECT_EQ(DoMove(Task(), a), 1u);
    close(reader);

    const std::string log = Log();
    EXPECT_EQ(Inventory(Birds()), files) << log;
    EXPECT_EQ(Inventory(work / "moved" / "Birds"), (std::map<std::string, std::string>{{"notes.txt", "mine"}})) << log;
    EXPECT_EQ(birds->GetPath(), oldFolder);
    EXPECT_EQ(birds->state, COLL_ONLINE);
    EXPECT_NE(log.find("moving of " + birds->displayName + " stopped: " + ircmaker::Win(robin) +
                       " is in use by another program"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("copied it instead"), std::string::npos) << log;
    const std::string cleanUp = doc->GetSettingsFolder() + "NMC_CleanUp.ini";
    EXPECT_EQ(plat::ProfileGetString(birds->GetName(), "NeedHuntToRemove", "", cleanUp), "");
}

// A file operation of a collection runs right behind its move, before the
// window thread has run the move's changes of the record: it starts where
// the move left the files (a whole folder renamed, or files carried to
// another volume), not at the folder the record still names.
TEST_F(TaskBodyTest, AFileOperationRightBehindAMoveStartsWhereTheMoveLeftTheFiles) {
    OtherVolume other(work / "other");
    std::vector<fs::path> firsts{work / "moved" / "Birds"};
    if (other.mounted) firsts.push_back(other.path / "Birds");
    const CollectionPtr birds = Coll("Birds");
    const std::string home = birds->GetPath();
    const auto files = Inventory(Birds());
    const fs::path later = work / "later" / "Birds";
    enum class Then { Move, Copy, Delete };
    for (const fs::path& first : firsts)
        for (const Then then : {Then::Move, Then::Copy, Then::Delete}) {
            SCOPED_TRACE(first.string() + " then " + std::to_string(int(then)));
            DeferringView window;  // runs the posted changes only when told
            SetViewSink(&window);
            FileOpArgs a{birds, ircmaker::Win(first, true)};
            EXPECT_EQ(DoMove(Task(), a), 1u);
            ASSERT_EQ(birds->GetPath(), home) << "the record changes on the window thread";
            FileOpArgs b{birds, ircmaker::Win(later, true)};
            EXPECT_EQ(then == Then::Move ? DoMove(Task(), b) : then == Then::Copy ? DoCopy(Task(), b) : DoDelete(Task(), b),
                      1u);
            window.Flush();
            SetViewSink(&view);
            const std::string log = Log();
            EXPECT_TRUE(Inventory(later) == (then == Then::Delete ? decltype(files){} : files)) << log;
            EXPECT_TRUE(Inventory(first) == (then == Then::Copy ? files : decltype(files){})) << log;
            EXPECT_FALSE(fs::exists(Birds())) << log;
            EXPECT_EQ(birds->GetPath(), ircmaker::Win(then == Then::Move ? later : first, true));
            EXPECT_EQ(birds->state, COLL_ONLINE);
            // Back for the next case.
            for (const fs::path& gone : {work / "later", work / "moved", first}) fs::remove_all(gone);
            for (const auto& [rel, bytes] : files) ircmaker::WriteText(Birds() / rel, bytes);
            birds->SetPath(home);
        }
}

// A hunt or a check of a collection runs right behind its move file by file,
// before the window thread has run every change the move posted to the
// record (its Off while the files went, its On again, its new folder, ...):
// whatever part of them has run, it starts where the move left the record.
// A hunt whose folder holds the collection's new folder keeps the files it
// finds there, as an online collection's at their places; it places the
// missing file beside them. A check counts the files at the new place.
TEST_F(TaskBodyTest, ACheckOrHuntRightBehindAMoveStartsWhereTheMoveLeftTheRecord) {
    const CollectionPtr birds = Coll("Birds");
    const fs::path plain = folder / "collections" / "Birds", real = work / "birds", target = work / "hunt" / "Birds";
    const std::string home = birds->GetPath();
    const auto files = Inventory(plain);
    auto withEagle = files;
    withEagle["eagle.jpg"] = std::string(6300, 'e');
    enum class Then { Check, Hunt };
    std::size_t posted = 0;  // the changes the move posts, counted by the first case
    for (const Then then : {Then::Check, Then::Hunt})
        for (std::size_t served = 0; served <= posted; ++served) {
            SCOPED_TRACE((then == Then::Hunt ? "hunt after " : "check after ") + std::to_string(served) + " of " +
                         std::to_string(posted) + " changes ran");
            // The record's folder is a link: its files go one by one, the
            // record set Offline meanwhile.
            fs::rename(plain, real);
            fs::create_directory_symlink(real, plain);
            ircmaker::WriteText(work / "hunt" / "eagle.jpg", std::string(6300, 'e'));
            DeferringView window;  // runs the posted changes only when told
            SetViewSink(&window);
            FileOpArgs a{birds, ircmaker::Win(target, true)};
            ASSERT_EQ(DoMove(Task(), a), 1u);
            if (posted == 0) posted = window.pending.size();
            ASSERT_GE(window.pending.size(), served);
            for (std::size_t i = 0; i < served; ++i) window.ServeOne();
            if (then == Then::Check) {
                CheckRequest check;
                check.collection = birds;
                EXPECT_EQ(DoCheckTask(Task(), check), 1u);
            } else {
                auto hunt = std::make_unique<CHuntInfo>();
                hunt->m_pCollections = {birds};
                auto rule = std::make_unique<CRegExFolders>();
                rule->folder = ircmaker::Win(work / "hunt", true);
                rule->deleteFoundFiles = true;
                hunt->m_aFolders.push_back(std::move(rule));
                EXPECT_EQ(DoHunt(Task(), *hunt), 1);
            }
            window.Flush();
            SetViewSink(&view);
            const std::string log = Log();
            EXPECT_TRUE(Inventory(target) == (then == Then::Hunt ? withEagle : files)) << log;
            EXPECT_TRUE(Inventory(real).empty()) << log;
            EXPECT_EQ(birds->GetPath(), ircmaker::Win(target, true));
            EXPECT_EQ(birds->state, COLL_ONLINE);
            EXPECT_EQ(birds->verifiedCount, then == Then::Hunt ? 4 : 3) << log;
            if (then == Then::Check)
                EXPECT_NE(log.find("Checked collection " + birds->GetName()), std::string::npos) << log;
            else
                EXPECT_FALSE(fs::exists(work / "hunt" / "eagle.jpg")) << log;
            // Back for the next case.
            fs::remove(plain);
            fs::remove_all(real);
            fs::remove_all(plain);
            fs::create_directories(plain);
            for (const auto& [rel, bytes] : files) ircmaker::WriteText(plain / rel, bytes);
            fs::remove_all(work / "hunt");
            birds->SetPath(home);
            birds->SetOnlineStatus(true);
            Log();
        }
}

// A move whose removal of a file from its old place is refused (the
// folder's permissions, a read-only mount, the Nth removal refused) cannot
// finish: what reached the new place goes back, the copy of the file that
// could not leave is gone again, the record still names the old folder and
// the cause is said in red. Every file is whole at exactly one place, the
// one its record names; nothing is left for a clean-up hunt.
TEST_F(TaskBodyTest, AMoveWhoseSourceCannotBeRemovedIsTakenBackWhole) {
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    enum class Refusal { FolderMode, ReadOnlyMount, RemovalRefused };
    const struct {
        const char* title;
        Refusal refusal;
        int nth;  // RemovalRefused: the removal refused
        const char* cause;
    } rows[] = {
        {"the folder's permissions", Refusal::FolderMode, 0, "could not remove"},
        {"a read-only mount", Refusal::ReadOnlyMount, 0, "Read-only file system"},
        {"the first removal refused", Refusal::RemovalRefused, 1, "Permission denied"},
        {"the second removal refused", Refusal::RemovalRefused, 2, "Permission denied"},
        {"the third removal refused", Refusal::RemovalRefused, 3, "Permission denied"},
    };
    const CollectionPtr birds = Coll("Birds");
    const std::string oldFolder = birds->GetPath();
    const std::string cleanUp = doc->GetSettingsFolder() + "NMC_CleanUp.ini";
    const auto files = Inventory(Birds());
    ASSERT_EQ(files.size(), 3u);
    // Root passes a folder's permissions: the immutable attribute refuses it
    // too (the flags of chattr; <linux/fs.h> does not mix with <sys/mount.h>).
    constexpr unsigned long kGetFlags = _IOR('f', 1, long), kSetFlags = _IOW('f', 2, long);
    constexpr int kImmutable = 0x10;
    auto immutable = [&](const fs::path& folder, bool on) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        bool done = fd >= 0 && ioctl(fd, kGetFlags, &flags) == 0;
        flags = on ? flags | kImmutable : flags & ~kImmutable;
        done = done && ioctl(fd, kSetFlags, &flags) == 0;
        if (fd >= 0) close(fd);
        return done;
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const fs::path target = other.path / ("Birds" + std::to_string(++run));
        std::vector<fs::path> folders{Birds()};
        for (const auto& e : fs::recursive_directory_iterator(Birds()))
            if (e.is_directory()) folders.push_back(e.path());
        std::optional<BindMount> ro;
        std::optional<plat::fault::FaultArmed> fault;
        bool refused = true;
        switch (row.refusal) {
        case Refusal::FolderMode:
            for (const fs::path& f : folders) {
                fs::permissions(f, fs::perms(0555));
                if (geteuid() == 0) refused = immutable(f, true) && refused;
            }
            break;
        case Refusal::ReadOnlyMount:
            ro.emplace(Birds(), Birds());
            refused = ro->mounted &&
                      mount(nullptr, ro->path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            break;
        case Refusal::RemovalRefused: {
            plat::fault::FaultPlan plan;
            plan.kinds = plat::fault::kUnlink;
            plan.nth = row.nth;
            plan.error = EACCES;
            plan.everyThread = true;
            fault.emplace(plan);
            break;
        }
        }
        FileOpArgs a{birds, ircmaker::Win(target, true)};
        if (refused) {
            EXPECT_EQ(DoMove(Task(), a), 1u);
        }
        const int faults = fault ? fault->Failed() : -1;
        fault.reset();
        ro.reset();
        if (row.refusal == Refusal::FolderMode)
            for (const fs::path& f : folders) {
                if (geteuid() == 0) immutable(f, false);
                fs::permissions(f, fs::perms(0755));
            }
        if (!refused) {
            ADD_FAILURE() << "the refusal could not be made here";
            continue;
        }
        const std::string log = Log();
        if (row.refusal == Refusal::RemovalRefused) {
            EXPECT_EQ(faults, 1) << log;
        }
        EXPECT_EQ(Inventory(Birds()), files) << "every file whole at its old place\n" << log;
        EXPECT_TRUE(Inventory(target).empty()) << "and at no other\n" << log;
        EXPECT_EQ(Temporaries(work), 0) << log;
        EXPECT_EQ(birds->GetPath(), oldFolder);
        EXPECT_EQ(birds->state, COLL_ONLINE);
        const std::size_t stopped = log.find("moving of " + birds->displayName + " stopped: ");
        ASSERT_NE(stopped, std::string::npos) << log;
        const std::string line = log.substr(stopped, log.find('\n', stopped) - stopped);
        EXPECT_NE(line.find(row.cause), std::string::npos) << line;
        EXPECT_NE(log.find(birds->displayName + " stays in " + oldFolder), std::string::npos) << log;
        EXPECT_EQ(log.find("copied them instead"), std::string::npos) << log;
        EXPECT_EQ(log.find("copied it instead"), std::string::npos) << log;
        EXPECT_EQ(plat::ProfileGetString(birds->GetName(), "NeedHuntToRemove", "", cleanUp), "");
    }
}

// A move to another disk that is taken back (its old place a read-only
// mount: no file can leave, each copy is removed again): what it removed at the target (the copies, the folders it
// made) is on that disk before the move's note goes, and the list of the
// move's files is removed for good (its folder flushed) only after its note.
// A power cut in between must never bring the copies back where no record
// names them, nor leave a note without its list.
TEST_F(TaskBodyTest, ATakenBackMoveMakesWhatItRemovedAtTheTargetLastBeforeItsNoteGoes) {
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    const CollectionPtr birds = Coll("Birds");
    const std::string oldFolder = birds->GetPath();
    const auto files = Inventory(Birds());
    const fs::path target = other.path / "Birds2";
    std::vector<plat::durable::Entry> journal;
    {
        BindMount ro(Birds(), Birds());
        if (!ro.mounted || mount(nullptr, ro.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            GTEST_SKIP() << "no read-only mount here";
        plat::durable::JournalKept kept;
        FileOpArgs a{birds, ircmaker::Win(target, true)};
        EXPECT_EQ(DoMove(Task(), a), 1u);
        journal = kept.Entries();
    }
    const std::string log = Log();
    ASSERT_EQ(Inventory(Birds()), files) << log;
    ASSERT_FALSE(fs::exists(target)) << log;
    ASSERT_EQ(birds->GetPath(), oldFolder) << log;
    EXPECT_EQ(acc::ReadBShard(*birds, "MoveFrom", 4096), "");

    using plat::durable::Step;
    const std::string disk = other.path.string();
    const auto onDisk = [&](const std::string& p) { return p == disk || p.rfind(disk + "/", 0) == 0; };
    const auto parentOf = [](const std::string& p) { return p.substr(0, p.rfind('/')); };
    // The list of the move's files: its removal journalled, then its folder flushed.
    std::size_t listGone = journal.size();
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (journal[i].step == Step::Removed &&
            fs::path(journal[i].path).filename().string().rfind("NMC_Move_", 0) == 0)
            listGone = i;
    ASSERT_LT(listGone, journal.size()) << "the list of the move's files is removed through the journalled path";
    bool listFlushed = false;
    for (std::size_t i = listGone + 1; i < journal.size(); ++i)
        listFlushed = listFlushed || (journal[i].step == Step::FolderSynced &&
                                      journal[i].path == parentOf(journal[listGone].path));
    EXPECT_TRUE(listFlushed) << "its folder is flushed after its removal";
    // Each removal at the target lasts (its folder or the disk flushed) before the list goes.
    int removedThere = 0;
    for (std::size_t i = 0; i < listGone; ++i) {
        if (journal[i].step != Step::Removed || !onDisk(journal[i].path)) continue;
        ++removedThere;
        bool lasts = false;
        for (std::size_t j = i + 1; j < listGone && !lasts; ++j)
            lasts = (journal[j].step == Step::FileSystemSynced && onDisk(journal[j].path)) ||
                    (journal[j].step == Step::FolderSynced && journal[j].path == parentOf(journal[i].path));
        EXPECT_TRUE(lasts) << journal[i].path << " removed, and not flushed before the move's note went";
    }
    EXPECT_GE(removedThere, int(files.size())) << "the copies at the target were removed\n" << log;
}

// A collection on a network share moved to another volume while the share's
// connection drops part-way: from the Nth file operation every one fails
// (ENOTCONN, EIO) for a few calls, then the connection is back; the share's
// client gives its own renames and looks throughout (no renameat2 flags,
// times in 2-s units). Whatever N, each file is whole in exactly one place;
// where all are at one place, the record names it; a move that could not
// finish is taken back, or its stop says in red which files stay where. A
// client that makes up an inode number at each look gives the same: what
// it cannot tell unchanged stays, said in red.
TEST_F(TaskBodyTest, AMoveFromAShareWhoseConnectionDropsLeavesEachFileWholeInOnePlace) {
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    const CollectionPtr birds = Coll("Birds");
    const std::string home = birds->GetPath();
    const auto files = Inventory(Birds());
    ASSERT_EQ(files.size(), 3u);
    // The move's calls without a drop, then drops spread over them.
    const fs::path trigger = plat::NativePath(birds->GetTriggerPath());
    const std::string triggerText = Read(trigger);
    int calls = 0;
    for (int run = 0, nth = 0; run <= 9; ++run, nth = std::max(nth + 1, calls * run / 8)) {
        const int error = run % 2 ? ENOTCONN : EIO;
        const bool noDrop = run == 0 || run == 9, madeUpInodes = run == 9;
        SCOPED_TRACE("the connection gone from call " + std::to_string(nth) + " (" + std::strerror(error) + ")");
        const fs::path target = other.path / ("Birds" + std::to_string(run));
        plat::fault::FaultPlan plan;
        plan.nth = noDrop ? 1000000 : nth;
        plan.times = 6;
        plan.error = error;
        plan.everyThread = true;
        plan.share = true;
        plan.shareInodes = madeUpInodes;
        std::optional<plat::fault::FaultArmed> drop(plan);
        FileOpArgs a{birds, ircmaker::Win(target, true)};
        EXPECT_EQ(DoMove(Task(), a), 1u);
        const int failed = drop->Failed();
        if (run == 0)
            calls = drop->Calls();
        drop.reset();
        const std::string log = Log();
        const auto there = Inventory(target), here = Inventory(Birds());
        for (const auto& [rel, bytes] : files)
            EXPECT_EQ(int(here.count(rel) && here.at(rel) == bytes) + int(there.count(rel) && there.at(rel) == bytes), 1)
                << rel << " whole in exactly one place\n" << log;
        EXPECT_EQ(here.size() + there.size(), files.size()) << "no other file, no copy left over\n" << log;
        if (there == files) {
            EXPECT_TRUE(birds->GetPath() == ircmaker::Win(target, true) ||
                        log.find("stay at " + ircmaker::Win(target, true)) != std::string::npos)
                << log;
        } else if (here == files && madeUpInodes) {
            EXPECT_EQ(birds->GetPath(), home) << log;
            EXPECT_NE(log.find("\x03" "04Could not move"), std::string::npos) << log;
        } else if (here == files) {
            EXPECT_EQ(birds->GetPath(), home) << log;
            EXPECT_GT(failed, 0) << log;
            EXPECT_TRUE(log.find("moving of " + birds->displayName + " stopped: ") != std::string::npos ||
                        log.find("not started") != std::string::npos)
                << log;
        } else {
            EXPECT_NE(log.find("back"), std::string::npos) << "the stop says where the files are\n" << log;
        }
        // Its status back on, or that write's refusal said, or the files
        // said to stay at a place its record does not name (it stays Off).
        EXPECT_TRUE(birds->state == COLL_ONLINE || log.find("not stored") != std::string::npos ||
                    log.find("please verify status of collection") != std::string::npos)
            << log;
        if (run == 0) {
            ASSERT_EQ(there, files) << "the move without a drop\n" << log;
            ASSERT_GT(calls, 8);
        }
        // Back home for the next run.
        fs::remove_all(target);
        fs::remove_all(Birds());
        for (const auto& [rel, bytes] : files) ircmaker::WriteText(Birds() / rel, bytes);
        birds->SetPath(home);
        ircmaker::WriteText(trigger, triggerText);
        birds->state = COLL_ONLINE;
    }
}

// To another volume a move goes file by file with the copy's progress, and
// "Stop processing" inside a file ends it with the collection whole at its
// old place at once: what reached the new place goes back, the record is
// online there, the note of the move is gone and the cache stays.
TEST_F(TaskBodyTest, AMoveToAnotherVolumeShowsItsProgressAndAStopTakesItBack) {
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    const CollectionPtr birds = Coll("Birds");
    acc::WriteA(*birds, "lastdl", "1700000000");
    const fs::path cache = work / "prog" / "Cache" / (birds->GetName() + ".cac");
    ircmaker::WriteText(cache, "marker");
    const std::string oldFolder = birds->GetPath(), newFolder = ircmaker::Win(other.path / "Birds", true);
    const auto files = Inventory(Birds());
    ASSERT_EQ(files.size(), 3u);
    {
        // The second of robin and sparrow is held as it opens: one has moved by then.
        OpenGate gate(Birds(), 2, [](const std::string&) { ProcessingEnabled = false; });
        if (!gate.Works()) GTEST_SKIP() << gate.why;
        FileOpArgs a{birds, newFolder};
        EXPECT_EQ(DoMove(Task(), a), 1u);
        EXPECT_TRUE(gate.Held());
    }
    ProcessingEnabled = true;
    EXPECT_EQ(Inventory(Birds()), files) << "every file back at its old place";
    EXPECT_FALSE(fs::exists(other.path / "Birds")) << "nothing left at the new place";
    EXPECT_EQ(Temporaries(work), 0);
    EXPECT_EQ(birds->GetPath(), oldFolder);
    EXPECT_EQ(birds->state, COLL_ONLINE);
    EXPECT_EQ(acc::ReadBShard(*birds, "MoveFrom", 4096), "") << "nothing left for the next start to settle";
    EXPECT_EQ(acc::ReadA(*birds, "lastdl", 65), "1700000000");
    EXPECT_EQ(Read(cache), "marker") << "the collection stayed: so does its cache";
    EXPECT_TRUE(view.Saw(PROG_COPY_START) && view.Saw(PROG_COPY_SPEED));
    std::string log = Log();
    EXPECT_NE(log.find("moving of Birds of the world was canceled"), std::string::npos) << log;
    EXPECT_NE(log.find("Birds of the world stays in " + oldFolder + " ("), std::string::npos) << log;
    EXPECT_EQ(log.find("Done moving"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;

    // Run to its end, the same move carries every file over.
    FileOpArgs again{birds, newFolder};
    EXPECT_EQ(DoMove(Task(), again), 1u);
    EXPECT_EQ(Inventory(other.path / "Birds"), files);
    EXPECT_FALSE(fs::exists(Birds()));
    EXPECT_EQ(birds->GetPath(), newFolder);
    EXPECT_EQ(birds->state, COLL_ONLINE);
    log = Log();
    EXPECT_NE(log.find("Done moving Birds of the world"), std::string::npos) << log;
}

// A move stopped inside a file of Night, into a folder the user had: the
// progress counts the files that moved and then those taken back, and the
// folders the move made go again while those that were there stay.
TEST_F(TaskBodyTest, AStoppedMoveCountsWhatMovedAndRemovesOnlyTheFoldersItMade) {
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    ircmaker::WriteText(Birds("Night/moth.jpg"), std::string(700, 'm'));  // two files in Night
    const fs::path target = other.path / "Birds";
    ircmaker::WriteText(target / "notes.txt", "mine");
    fs::create_directories(target / "empty of mine");
    const CollectionPtr birds = Coll("Birds");
    birds->iOwnCsv = true;  // the check after the stop leaves moth, which the CSV does not list, in place
    const auto files = Inventory(Birds());
    ui.answer = IDYES;  // asked about notes.txt there, the user lets the move go on
    {
        // The second file of Night is held as it opens: the first is over by then.
        OpenGate gate(Birds("Night"), 2, [](const std::string&) { ProcessingEnabled = false; });
        if (!gate.Works()) GTEST_SKIP() << gate.why;
        FileOpArgs a{birds, ircmaker::Win(target, true)};
        EXPECT_EQ(DoMove(Task(), a), 1u);
        EXPECT_TRUE(gate.Held());
    }
    ProcessingEnabled = true;
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_NE(ui.asked.front().find("notes.txt"), std::string::npos) << ui.asked.front();
    EXPECT_EQ(Inventory(Birds()), files);
    EXPECT_EQ(Inventory(target), (std::map<std::string, std::string>{{"notes.txt", "mine"}}));
    EXPECT_FALSE(fs::exists(target / "Night")) << "made by the move, left empty";
    EXPECT_TRUE(fs::is_directory(target / "empty of mine")) << "the user's";

    std::vector<CProgressInfo> moved, takenBack;
    for (const ViewMessage& m : view.posted)
        if (m.msg == MSG_PROGRESS && m.wParam == PROG_COPY_SPEED && m.lParam)
            (reinterpret_cast<const CProgressInfo*>(m.lParam)->takingBack ? takenBack : moved)
                .push_back(*reinterpret_cast<const CProgressInfo*>(m.lParam));
    ASSERT_FALSE(moved.empty());
    ASSERT_FALSE(takenBack.empty());
    const int placed = takenBack.back().computed;
    EXPECT_GE(placed, 1);
    EXPECT_LT(placed, static_cast<int>(files.size()));
    EXPECT_EQ(moved.back().counter, placed) << "the files that moved, not all " << files.size();
    EXPECT_EQ(takenBack.back().counter, placed);
}

// The move command made the whole target (New\Deep\Many) before it queued
// the move: those folders are the move's own. A stop inside a file takes the
// collection back and removes them where they are left empty; a folder the
// user had, or one that holds a file by then, stays.
TEST_F(TaskBodyTest, AStoppedMoveRemovesTheEmptyTargetFoldersTheCommandMadeForIt) {
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    const CollectionPtr birds = Coll("Birds");
    const auto files = Inventory(Birds());
    for (const bool fileInNew : {false, true}) {
        SCOPED_TRACE(fileInNew ? "a file lies in New by then" : "nothing else there");
        const fs::path mine = other.path / "Mine", target = mine / "New" / "Deep" / "Many";
        fs::create_directories(mine);
        const std::string made = FirstMissingLevel(ircmaker::Win(target));
        EXPECT_EQ(made, ircmaker::Win(mine / "New"));
        fs::create_directories(target);
        if (fileInNew) ircmaker::WriteText(mine / "New" / "kept.txt", "k");
        {
            OpenGate gate(Birds(), 2, [](const std::string&) { ProcessingEnabled = false; });
            if (!gate.Works()) GTEST_SKIP() << gate.why;
            FileOpArgs a{birds, ircmaker::Win(target, true)};
            a.madeFolder = made;
            EXPECT_EQ(DoMove(Task(), a), 1u);
            EXPECT_TRUE(gate.Held());
        }
        ProcessingEnabled = true;
        EXPECT_EQ(Inventory(Birds()), files) << "the collection whole at its old place";
        EXPECT_TRUE(fs::is_directory(mine)) << "the user's";
        EXPECT_FALSE(fs::exists(mine / "New" / "Deep"));
        EXPECT_EQ(fs::exists(mine / "New"), fileInNew);
        if (fileInNew) {
            EXPECT_EQ(Read(mine / "New" / "kept.txt"), "k");
        }
        fs::remove_all(mine);
    }
}

TEST_F(TaskBodyTest, ARefusedMoveLeavesTheCollectionAsItWas) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& from)> target;
        const char* line;
    };
    const Case cases[] = {
        {"into its own folder", [](const std::string& from) { return from + "Sub\\"; },
         "Can not move collection. Move not started"},
        {"into its own folder written with \"/\"", [](const std::string& from) {
             std::string to = from + "Sub/";
             std::replace(to.begin(), to.end(), '\\', '/');
             return to;
         },
         "Can not move collection. Move not started"},
        {"a folder that cannot be made", [&](const std::string&) { return ircmaker::Win(work / std::string(300, 'x'), true); },
         "Can not move collection. Move not started"},
        {"a folder that holds the IRC client's folder", [&](const std::string&) { return ircmaker::Win(work, true); },
         "Can not move collection. Move not started: "},
        {"another collection's folder", [&](const std::string&) { return ircmaker::Win(folder / "collections" / "Cars", true); },
         "is also the folder of collection "},
    };
    const CollectionPtr birds = Coll("Birds");
    acc::WriteA(*birds, "lastdl", "42");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = birds->GetPath();
        FileOpArgs a{birds, c.target(from)};
        EXPECT_EQ(DoMove(Task(), a), 1u);
        EXPECT_EQ(birds->GetPath(), from);
        EXPECT_EQ(birds->state, COLL_ONLINE);
        EXPECT_TRUE(fs::exists(Birds("Night/owl.jpg")));
        EXPECT_EQ(acc::ReadA(*birds, "lastdl", 65), "42");
        const std::string log = Log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Done moving"), std::string::npos) << log;
    }
}

// Every file's bytes below some folders, as a multiset: where a file went
// may change, its bytes are never lost (nor made twice).
std::multiset<std::string> Contents(std::initializer_list<fs::path> roots) {
    std::multiset<std::string> all;
    for (const fs::path& root : roots)
        for (const auto& [path, bytes] : Inventory(root)) all.insert(bytes);
    return all;
}

// A move into a folder that holds the user's own files (on the same disk, on
// another, on a case-folding exFAT disk, at the collection's default place)
// asks first, naming them. On No (and where no one answers) nothing moves and
// every file stays where it is; on Yes the collection goes, the files found
// there keep their bytes and what becomes of them is said. A file of the
// user's at the place of one of the collection's (in other letter case too,
// which the Windows form and an exFAT disk take for the same name) is never
// replaced nor made to push the collection's file to a numbered name: the
// move is refused, Yes or not, naming it. Nothing of either is lost, and the
// record names the folder the collection's files are in.
TEST_F(TaskBodyTest, AMoveIntoAFolderHoldingTheUsersFilesAsksFirstAndTakesNoneOfThem) {
    OtherVolume other(work / "other");
    ExfatDisk exfat(work / "exfat", work / "image" / "exfat.img");
    const CollectionPtr birds = Coll("Birds");
    const fs::path removed = plat::NativePath(doc->GetRemovedFolder());
    const std::string trigger = birds->GetTriggerPath();
    auto recordPath = [&] {
        plat::ProfileFlushCache();
        return plat::ProfileGetString(birds->GetName(), "Path", "", trigger);
    };
    struct Case {
        const char* what;
        std::function<std::string()> target;  // the target in Windows form; "" skips the row
    };
    const Case cases[] = {
        {"a folder on the same disk", [&] { return ircmaker::Win(work / "mine" / "Birds", true); }},
        {"a folder on another disk",
         [&] { return other.mounted ? ircmaker::Win(other.path / "Birds", true) : std::string(); }},
        {"a folder on an exFAT disk",
         [&] { return exfat.mounted ? ircmaker::Win(exfat.path / "Birds", true) : std::string(); }},
        {"the default location",
         [&] {
             // As "Move collection to default location" asks it.
             std::string to = birds->GetDefaultPath(false);
             to[0] = birds->GetPath()[0];
             return IsSameFolder(to, birds->GetPath()) ? std::string() : to;
         }},
    };
    if (!other.mounted) std::printf("[ SKIPPED ] the row on another disk: %s\n", other.why.c_str());
    if (!exfat.mounted) std::printf("[ SKIPPED ] the row on an exFAT disk: %s\n", exfat.why.c_str());
    enum class Answer { No, Yes, YesButOneTakesAPlace };
    for (const Case& c : cases) {
        const std::string to = c.target();
        if (to.empty()) {
            if (std::string(c.what) == "the default location") ADD_FAILURE() << "Birds lies at its default location";
            continue;
        }
        const fs::path target = plat::NativePath(to);
        for (const Answer answer : {Answer::No, Answer::Yes, Answer::YesButOneTakesAPlace}) {
            SCOPED_TRACE(std::string(c.what) + (answer == Answer::No    ? ", the user says no"
                                                : answer == Answer::Yes ? ", the user agrees"
                                                                        : ", the user agrees, one at a file's place"));
            // The user's own: one the collection does not list, one in a
            // sub-folder; and one named as a collection's file in other letter case.
            ircmaker::WriteText(target / "A.JPG", "the user's own picture");
            ircmaker::WriteText(target / "notes" / "diary.txt", "dear diary");
            if (answer == Answer::YesButOneTakesAPlace) ircmaker::WriteText(target / "ROBIN.JPG", "the user's robin");
            const auto mine = Inventory(target), collection = Inventory(Birds());
            const auto everything = Contents({target, Birds(), removed});
            const std::string from = birds->GetPath();
            const std::string keyBefore = recordPath();
            ui.asked.clear();
            ui.answer = answer == Answer::No ? IDNO : IDYES;
            FileOpArgs a{birds, to};
            EXPECT_EQ(DoMove(Task(), a), 1u);
            ASSERT_EQ(ui.asked.size(), 1u) << "asked once";
            for (const char* named : {"A.JPG", "diary.txt"})
                EXPECT_NE(ui.asked.front().find(named), std::string::npos) << ui.asked.front();
            const std::string log = Log();
            EXPECT_EQ(Contents({target, Birds(), removed}), everything) << "no file lost or made twice";
            if (answer != Answer::Yes) {
                EXPECT_EQ(Inventory(target), mine) << "the user's files where they were";
                EXPECT_EQ(Inventory(Birds()), collection);
                EXPECT_EQ(birds->GetPath(), from);
                EXPECT_EQ(recordPath(), keyBefore) << "the record names the folder the files are in";
                EXPECT_EQ(birds->state, COLL_ONLINE);
                EXPECT_NE(log.find("Can not move collection. Move not started"), std::string::npos) << log;
                if (answer == Answer::YesButOneTakesAPlace) {
                    EXPECT_NE(log.find("ROBIN.JPG is there already, at the place of "), std::string::npos) << log;
                }
                EXPECT_EQ(log.find("Done moving"), std::string::npos) << log;
                EXPECT_EQ(Temporaries(work), 0);
                fs::remove_all(target);
                continue;
            }
            EXPECT_TRUE(IsSameFolder(birds->GetPath(), to)) << birds->GetPath();
            EXPECT_TRUE(IsSameFolder(recordPath(), to)) << recordPath();
            EXPECT_FALSE(fs::exists(Birds()));
            for (const auto& [path, bytes] : collection)
                EXPECT_EQ(Read(target / path), bytes) << path << " at its place, under its own name";
            EXPECT_NE(log.find("Done moving"), std::string::npos) << log;
            EXPECT_NE(log.find("lie in the folder of Birds of the world now, as the user agreed"), std::string::npos)
                << log;
            EXPECT_NE(log.find("Of the files found in "), std::string::npos) << "what became of them is said\n" << log;
            // Back to where it was, for the next row.
            fs::remove_all(target);
            fs::remove_all(removed);
            for (const auto& [path, bytes] : collection) ircmaker::WriteText(Birds(path.c_str()), bytes);
            birds->SetPath(from);
            ASSERT_EQ(birds->GetPath(), from);
        }
        fs::remove_all(target);
        fs::remove_all(removed);
    }
}

// A move file by file (to another disk) that meets a file it cannot carry -
// a name with no faithful Windows form, a link, a file replaced after its
// copy, a newer file put at the old place of one that went - says why, takes
// back what went and says no "Done": the collection is whole at its old place.
TEST_F(TaskBodyTest, AMoveThatCannotCarryEveryFileTakesItBackAndSaysWhy) {
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    const CollectionPtr birds = Coll("Birds");
    const fs::path removed = plat::NativePath(doc->GetRemovedFolder());
    struct Case {
        const char* what;
        std::function<void()> arrange;
        // Called once the copy of each file is named, before its source goes.
        std::function<void(const std::string& source, int nth)> afterCopy;
        const char* line;
        std::map<std::string, std::string> more;  // what the old folder holds besides the collection's files
        // Called once the move has begun, before its files have their names there.
        std::function<void()> onceMoving = nullptr;
    };
    std::string first;  // the first file copied
    // The places at the target of the collection's files not there yet,
    // taken by files of the user's (kept in `taken`: they stay there).
    std::map<std::string, std::string> taken;
    auto takePlacesAtTarget = [&] {
        for (const char* rel : {"robin.jpg", "sparrow.jpg", "Night/owl.jpg"})
            if (!fs::exists(other.path / "Birds" / rel)) {
                taken[rel] = std::string("the user's ") + rel;
                ircmaker::WriteText(other.path / "Birds" / rel, taken[rel]);
            }
    };
    const Case cases[] = {
        {"a name ending in a dot", [&] { ircmaker::WriteText(Birds("end."), "dot"); }, nullptr,
         "has a name with no faithful Windows form", {{"end.", "dot"}}},
        {"a name ending in a blank", [&] { ircmaker::WriteText(Birds("Night/sp.jpg "), "blank"); }, nullptr,
         "has a name with no faithful Windows form", {{"Night/sp.jpg ", "blank"}}},
        {"a link to a file", [&] { fs::create_symlink("robin.jpg", Birds("link.jpg")); }, nullptr, "is a link", {}},
        {"a link to a folder", [&] { fs::create_directory_symlink(Birds("Night"), Birds("Dark")); }, nullptr,
         "is a link", {}},
        {"a link to nothing", [&] { fs::create_symlink("gone.jpg", Birds("link.jpg")); }, nullptr, "is a link", {}},
        {"a link in a sub-folder", [&] { fs::create_symlink("owl.jpg", Birds("Night/Dark")); }, nullptr, "is a link",
         {}},
        {"a file replaced after its copy", nullptr,
         [&](const std::string& source, int nth) {
             if (nth != 2) return;
             ircmaker::WriteText(source + ".new", "newer");
             fs::rename(source + ".new", source);
             first = source;
         },
         "changed while it was copied", {}},
        {"a newer file at the old place of one that went", nullptr,
         [&](const std::string& source, int nth) {
             if (nth == 1) first = source;
             if (nth == 2) ircmaker::WriteText(first, "newer");
         },
         "came to", {}},
        {"its places at the new place taken while the files go", nullptr, nullptr, "exists already", {},
         takePlacesAtTarget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.arrange) c.arrange();
        const auto before = Inventory(Birds());
        const std::string from = birds->GetPath();
        int nth = 0;
        first.clear();
        if (c.afterCopy)
            plat::SetMovedCopyHookForTests([&](const std::string& source) { c.afterCopy(source, ++nth); });
        bool begun = false;
        if (c.onceMoving)
            view.onCode = [&](unsigned code) {
                if (code == PROG_COPY_START && !begun) {
                    begun = true;
                    c.onceMoving();
                }
            };
        FileOpArgs a{birds, ircmaker::Win(other.path / "Birds", true)};
        EXPECT_EQ(DoMove(Task(), a), 1u);
        plat::SetMovedCopyHookForTests(nullptr);
        view.onCode = nullptr;
        if (c.onceMoving) {
            EXPECT_TRUE(begun) << "the move began";
        }
        const std::string log = Log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Done moving"), std::string::npos) << log;
        EXPECT_EQ(birds->GetPath(), from);
        EXPECT_EQ(birds->state, COLL_ONLINE);
        EXPECT_EQ(Inventory(other.path / "Birds"), taken) << "none of the collection's files at the new place";
        fs::remove_all(other.path / "Birds");
        taken.clear();
        EXPECT_EQ(Temporaries(work), 0);
        if (first.empty()) {
            EXPECT_EQ(Inventory(Birds()), before) << "every file as it was";
        } else {
            // The newer file kept, and every other file's bytes (the check
            // that follows may set aside a file whose bytes its list does not
            // name).
            const auto kept = Contents({Birds(), removed});
            EXPECT_EQ(kept.count("newer"), 1u);
            const std::string rel = fs::relative(first, Birds()).string();
            for (const auto& [path, bytes] : before)
                if (path != rel || std::string(c.what) != "a file replaced after its copy") {
                    EXPECT_EQ(kept.count(bytes), 1u) << path;
                }
            // Back to the collection as it was, for the next row.
            fs::remove_all(Birds());
            fs::remove_all(removed);
            for (const auto& [path, bytes] : before) ircmaker::WriteText(Birds(path.c_str()), bytes);
        }
        for (const auto& [path, bytes] : c.more) fs::remove(Birds(path.c_str()));
        for (const char* link : {"link.jpg", "Dark", "Night/Dark"}) fs::remove(Birds(link));
    }
}

// Neither a move nor a backup goes into the Trash: the user's, a disk's own
// ".Trash-<uid>" (another user's too) or its shared ".Trash", a folder in one
// or the Trash itself; nor into the Removed folder.
TEST_F(TaskBodyTest, NoMoveOrBackupGoesIntoATrashOrTheRemovedFolder) {
    const ScopedEnv trashHome("XDG_DATA_HOME", (work / "data").string());
    OtherVolume disk(work / "disk");
    const CollectionPtr birds = Coll("Birds");
    const auto collection = Inventory(Birds());
    const std::string from = birds->GetPath();
    struct Case {
        const char* what;
        fs::path target;
        bool needsDisk;
    };
    const Case cases[] = {
        {"the user's Trash", work / "data" / "Trash", false},
        {"a folder in the user's Trash", work / "data" / "Trash" / "files" / "Birds", false},
        {"a disk's .Trash-0", disk.path / ".Trash-0" / "files" / "Birds", true},
        {"another user's .Trash-4242", disk.path / ".Trash-4242" / "files" / "Birds", true},
        {"the disk's shared .Trash", disk.path / ".Trash" / "0" / "files" / "Birds", true},
        {"a disk's Trash itself", disk.path / ".Trash-1000", true},
        {"a folder in another user's .Trash-1234", disk.path / ".Trash-1234" / "files" / "Pictures" / "Birds", true},
        {"a folder in another user's home Trash", work / "home" / "bob" / ".local" / "share" / "Trash" / "files" / "Birds",
         false},
        {"the Removed folder", fs::path(plat::NativePath(doc->GetRemovedFolder())) / "Birds", false},
        {"a folder in the Removed folder", fs::path(plat::NativePath(doc->GetRemovedFolder())) / "old" / "Birds", false},
    };
    if (!disk.mounted) std::printf("[ SKIPPED ] the rows on a disk of its own: %s\n", disk.why.c_str());
    for (const Case& c : cases) {
        if (c.needsDisk && !disk.mounted) continue;
        SCOPED_TRACE(c.what);
        fs::create_directories(c.target.parent_path());
        const auto there = Inventory(c.target);
        // A move of the collection online, one of it offline (only its
        // record's folder would change), and a backup.
        for (const int command : {0, 1, 2}) {
            const bool backup = command == 2, offline = command == 1;
            SCOPED_TRACE(backup ? "backup" : offline ? "move offline" : "move");
            if (offline) birds->SetOnlineStatus(false);
            FileOpArgs a{birds, ircmaker::Win(c.target, true)};
            EXPECT_EQ(backup ? DoHDBackup(Task(), a) : DoMove(Task(), a), 1u);
            if (offline) {
                EXPECT_EQ(birds->state, COLL_OFFLINE);
                birds->SetOnlineStatus(true);
            }
            const std::string log = Log();
            EXPECT_NE(log.find(backup ? "Can not back up " : "Can not move collection. Move not started"),
                      std::string::npos)
                << log;
            EXPECT_TRUE(log.find("the Trash") != std::string::npos || log.find("the Removed folder") != std::string::npos)
                << log;
            EXPECT_EQ(log.find(backup ? "Done backing up" : "Done moving"), std::string::npos) << log;
            EXPECT_EQ(birds->GetPath(), from);
            EXPECT_EQ(Inventory(Birds()), collection);
            EXPECT_EQ(Inventory(c.target), there) << "nothing written there";
        }
    }
    EXPECT_TRUE(ui.asked.empty()) << "refused, not asked";
}

// A move to the collection's own folder written another way (here a link
// to it) is a move to where it is: nothing on disk moves, and the folder is
// not taken for an old one to tidy away.
TEST_F(TaskBodyTest, AMoveOntoItsOwnFolderWrittenAnotherWayOnlyRepointsTheRecord) {
    const CollectionPtr birds = Coll("Birds");
    fs::create_directories(Birds("Empty"));
    fs::create_directory_symlink(Birds(), work / "birds link");
    const std::string to = ircmaker::Win(work / "birds link", true);
    FileOpArgs a{birds, to};
    EXPECT_EQ(DoMove(Task(), a), 1u);
    EXPECT_TRUE(IsSameFolder(birds->GetPath(), ircmaker::Win(Birds(), true))) << birds->GetPath();
    EXPECT_EQ(birds->state, COLL_ONLINE);
    for (const char* f : {"robin.jpg", "sparrow.jpg", "Night/owl.jpg", "Empty"})
        EXPECT_TRUE(fs::exists(Birds(f))) << f;
    EXPECT_TRUE(fs::is_symlink(work / "birds link"));
    const std::string log = Log();
    EXPECT_NE(log.find("Done moving " + birds->displayName), std::string::npos) << log;
}

TEST_F(TaskBodyTest, DeleteRefusesFoldersThatHoldTheProgramOrTheScript) {
    const CollectionPtr birds = Coll("Birds");
    const std::string own = birds->GetPath();
    for (const std::string& path : {std::string(), std::string("Z:\\"), ircmaker::Win(work / "prog", true),
                                    ircmaker::Win(folder, true), ircmaker::Win(work, true),
                                    ircmaker::Win(folder / "collections", true)}) {
        SCOPED_TRACE(path);
        {
            RecordLock lock = birds->LockRecord();  // the preparing thread reads it meanwhile
            birds->folderPath = path;
        }
        FileOpArgs a{birds, {}};
        EXPECT_EQ(DoDelete(Task(), a), 1u);
        EXPECT_NE(Log().find("Refused to delete"), std::string::npos);
        EXPECT_TRUE(fs::exists(work / "prog"));
        EXPECT_TRUE(fs::exists(folder / "nimbar" / "triggers" / "Sample.trg"));
        EXPECT_TRUE(fs::exists(folder / "collections" / "Cars" / "beetle.jpg"));
    }
    {
        RecordLock lock = birds->LockRecord();
        birds->folderPath = own;
    }
    FileOpArgs a{birds, {}};
    ProcessingEnabled = false;
    EXPECT_EQ(DoDelete(Task(), a), 0u) << "stopped before it began";
    EXPECT_TRUE(fs::exists(Birds()));
    ProcessingEnabled = true;
    EXPECT_EQ(DoDelete(Task(), a), 1u);
    EXPECT_FALSE(fs::exists(Birds()));
    EXPECT_TRUE(fs::exists(folder / "collections" / "Cars" / "beetle.jpg"));
    EXPECT_NE(Log().find("Done deleting path for"), std::string::npos);
}

TEST_F(TaskBodyTest, CopyAndBackupLeaveTheSourceAndTheBackupIsRecorded) {
    const CollectionPtr birds = Coll("Birds");
    GetProgramSettings().syncWriteFile = ircmaker::Win(work / "sync.ini");
    FileOpArgs copy{birds, ircmaker::Win(work / "copy", true)};
    EXPECT_EQ(DoCopy(Task(), copy), 1u);
    EXPECT_TRUE(fs::exists(work / "copy" / "Night" / "owl.jpg"));
    EXPECT_TRUE(fs::exists(Birds("Night/owl.jpg")));
    EXPECT_NE(Log().find("Done copying " + birds->displayName), std::string::npos);

    FileOpArgs same{birds, birds->GetPath()};
    EXPECT_EQ(DoCopy(Task(), same), 0u) << "a copy onto itself does nothing";
    fs::create_directory_symlink(Birds(), work / "birds link");
    FileOpArgs sameByLink{birds, ircmaker::Win(work / "birds link", true)};
    EXPECT_EQ(DoCopy(Task(), sameByLink), 0u) << "however its folder is written";

    FileOpArgs backup{birds, ircmaker::Win(work / "backup", true), true};
    EXPECT_EQ(DoHDBackup(Task(), backup), 1u);
    EXPECT_TRUE(fs::exists(work / "backup" / "robin.jpg"));
    EXPECT_FALSE(birds->hdBackupLock);
    EXPECT_EQ(birds->GetHDPath(), ircmaker::Win(work / "backup", true));
    EXPECT_EQ(plat::ProfileGetString(birds->GetName(), "hdpath", "", GetProgramSettings().syncWriteFile),
              ircmaker::Win(work / "backup", true));
    EXPECT_NE(Log().find("Done backing up " + birds->displayName), std::string::npos);
    // The verification is asked for, naming the folder just written.
    std::vector<ViewMessage> verify;
    for (const ViewMessage& m : view.posted)
        if (m.msg == MSG_VERIFY_HD) verify.push_back(m);
    ASSERT_EQ(verify.size(), 3u);
    EXPECT_EQ(verify[0].wParam, 1u);
    EXPECT_EQ(verify[1].wParam, 0u);
    EXPECT_EQ(verify[1].collection, birds->GetName());
    ASSERT_TRUE(verify[1].data);
    EXPECT_EQ(*std::static_pointer_cast<std::string>(verify[1].data), ircmaker::Win(work / "backup", true));
    EXPECT_EQ(verify[2].wParam, 2u);

    // Run again into the same folders: the identical files there are done, none is saved twice.
    const auto files = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto copied = files(work / "copy"), backedUp = files(work / "backup");
    FileOpArgs copyAgain{birds, ircmaker::Win(work / "copy", true)};
    EXPECT_EQ(DoCopy(Task(), copyAgain), 1u);
    FileOpArgs backupAgain{birds, ircmaker::Win(work / "backup", true)};
    EXPECT_EQ(DoHDBackup(Task(), backupAgain), 1u);
    EXPECT_EQ(files(work / "copy"), copied);
    EXPECT_EQ(files(work / "backup"), backedUp);
}

// Move report to default location changes the report key only for a report
// that is there, and only while the key still names it when the record
// takes the move: a report the record names that is missing, or a report
// the script named between the move and the record's taking it, stays
// named, with a line that says why.
TEST_F(TaskBodyTest, MoveReportChangesTheKeyOnlyForTheReportItMoved) {
    const CollectionPtr birds = Coll("Birds");
    const std::string report = ircmaker::Win(work / "old reports" / "birds.txt");
    const std::string theirs = ircmaker::Win(work / "old reports" / "theirs.txt");
    enum class Case { Moved, Missing, ScriptNamedAnotherMeanwhile };
    for (const Case c : {Case::Moved, Case::Missing, Case::ScriptNamedAnotherMeanwhile}) {
        SCOPED_TRACE(int(c));
        birds->SetReportPath(report);  // (takes the last case's report with it)
        const std::string defaultReport = birds->GetDefaultReportPath();
        fs::remove_all(work / "old reports");
        fs::remove(plat::NativePath(defaultReport));
        if (c != Case::Missing) ircmaker::WriteText(work / "old reports" / "birds.txt", "report");
        DeferringView later;
        SetViewSink(&later);
        CollectionBatch reports{{birds}};
        EXPECT_EQ(DoMoveReport(Task(), reports), 1u);
        if (c == Case::ScriptNamedAnotherMeanwhile) {
            ircmaker::WriteText(work / "old reports" / "theirs.txt", "theirs");
            ASSERT_TRUE(plat::WritePrivateProfileString("BIRDS", "Rep", theirs.c_str(), birds->GetTriggerPath()));
        }
        later.Flush();
        SetViewSink(&view);
        const std::string log = Log();
        EXPECT_EQ(plat::IsRegularFile(defaultReport), c != Case::Missing) << log;
        const std::string key = RemoveQuotes(acc::ReadA(*birds, "Rep", 2048));
        switch (c) {
        case Case::Moved: EXPECT_EQ(key, defaultReport) << log; break;
        case Case::Missing:
            EXPECT_EQ(key, report) << log;
            EXPECT_NE(log.find("The report of BIRDS is not moved: " + report +
                               " is not there; its record keeps naming it"),
                      std::string::npos)
                << log;
            break;
        case Case::ScriptNamedAnotherMeanwhile:
            EXPECT_EQ(key, theirs) << log;
            EXPECT_NE(log.find("The report key of BIRDS is left as it is: its record names " + theirs + " now, not " +
                               report),
                      std::string::npos)
                << log;
            break;
        }
    }
}

TEST_F(TaskBodyTest, FileOperationsDoTheirFilesAtOnceAndTheRecordsFollowLater) {
    ServedLaterView later;
    SetViewSink(&later);
    const CollectionPtr birds = Coll("Birds"), cars = Coll("Cars");

    // The backup is locked by the first change the window takes, recorded
    // and unlocked by the last.
    FileOpArgs backup{birds, ircmaker::Win(work / "backup", true)};
    EXPECT_EQ(DoHDBackup(Task(), backup), 1u);
    EXPECT_TRUE(fs::exists(work / "backup" / "robin.jpg"));
    ASSERT_FALSE(later.pending.empty());
    later.ServeOne();
    EXPECT_TRUE(birds->hdBackupLock);
    later.Flush();
    EXPECT_FALSE(birds->hdBackupLock);
    EXPECT_EQ(birds->GetHDPath(), ircmaker::Win(work / "backup", true));

    // A report goes to its default place, then is deleted.
    const std::string report = ircmaker::Win(work / "old reports" / "birds.txt");
    birds->SetReportPath(report);
    ircmaker::WriteText(work / "old reports" / "birds.txt", "report");
    const std::string defaultReport = birds->GetDefaultReportPath();
    CollectionBatch reports{{birds}};
    EXPECT_EQ(DoMoveReport(Task(), reports), 1u);
    EXPECT_FALSE(plat::IsRegularFile(report));
    EXPECT_TRUE(plat::IsRegularFile(defaultReport)) << defaultReport;
    EXPECT_EQ(birds->reportPath, report);
    later.Flush();
    EXPECT_EQ(birds->GetReportPath(), defaultReport);
    EXPECT_EQ(DoDeleteReport(Task(), reports), 1u);
    EXPECT_FALSE(plat::IsRegularFile(defaultReport));
    later.Flush();
    EXPECT_TRUE(birds->reportPath.empty());
    EXPECT_NE(Log().find("1 reports deleted"), std::string::npos);

    // A CSV away from the default CSV folder is moved there.
    const std::string away = ircmaker::Win(work / "away" / "Cars.csv");
    fs::create_directories(work / "away");
    fs::rename(folder / "csv" / "Cars.csv", work / "away" / "Cars.csv");
    cars->SetCSVPath(away, false, true);
    CollectionBatch csvs{{cars}};
    EXPECT_EQ(DoMoveCSV(Task(), csvs), 1u);
    const std::string placed = cars->GetDefaultCSVFolder() + "Cars.csv";
    EXPECT_TRUE(plat::IsRegularFile(placed));
    EXPECT_FALSE(plat::IsRegularFile(away));
    EXPECT_EQ(cars->GetCSVName(), away);
    later.Flush();
    EXPECT_EQ(cars->GetCSVName(), placed);
    EXPECT_EQ(later.waits, 0);
    SetViewSink(&view);
}

// Two collections whose CSVs share a name, moved to the default CSV folder
// while the window thread takes none of the records' changes (as if the
// program were killed at the end of the run): the second list takes a free
// name, neither is archived or replaced, and each record already names its
// list where it now is, so the next start finds both.
TEST_F(TaskBodyTest, MovingCsvsThatShareANameKeepsBothAndEachRecordFollowsItsListAtOnce) {
    ServedLaterView later;
    SetViewSink(&later);
    const CollectionPtr birds = Coll("Birds"), cars = Coll("Cars");
    const std::string csvFolder = birds->GetDefaultCSVFolder();
    for (const char* f : {"a", "b"}) fs::create_directories(work / f);
    fs::rename(folder / "csv" / "Birds.csv", work / "a" / "List.csv");
    fs::rename(folder / "csv" / "Cars.csv", work / "b" / "List.csv");
    const std::string birdsRows = Read(work / "a" / "List.csv"), carsRows = Read(work / "b" / "List.csv");
    birds->SetCSVPath(ircmaker::Win(work / "a" / "List.csv"), false, true);
    cars->SetCSVPath(ircmaker::Win(work / "b" / "List.csv"), false, true);
    ASSERT_TRUE(later.pending.empty());

    CollectionBatch csvs{{birds, cars}};
    EXPECT_EQ(DoMoveCSV(Task(), csvs), 1u);
    EXPECT_EQ(Read(folder / "csv" / "List.csv"), birdsRows);
    EXPECT_EQ(Read(folder / "csv" / "List(1).csv"), carsRows);
    EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV")) << "no list was archived to make room";
    EXPECT_FALSE(fs::exists(work / "a" / "List.csv"));
    EXPECT_FALSE(fs::exists(work / "b" / "List.csv"));
    EXPECT_FALSE(later.pending.empty());

    // The next start: every record names where its list is.
    later.pending.clear();
    doc.reset();
    doc = OpenTestDocument(work, folder);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Coll("Birds")->GetCSVName(), csvFolder + "List.csv");
    EXPECT_EQ(Coll("Cars")->GetCSVName(), csvFolder + "List(1).csv");
    EXPECT_TRUE(Coll("Cars")->HasCSVFile(false));
    SetViewSink(&view);
}

// A move into the default CSV folder where another collection's CSV lies
// under the same name, the records up to date: the other list stays.
TEST_F(TaskBodyTest, ACsvMovedOntoAnotherCollectionsListTakesAFreeName) {
    const CollectionPtr birds = Coll("Birds"), cars = Coll("Cars");
    const std::string carsCsv = cars->GetCSVName(), carsRows = Read(folder / "csv" / "Cars.csv");
    fs::create_directories(work / "away");
    fs::rename(folder / "csv" / "Birds.csv", work / "away" / "Cars.csv");
    birds->SetCSVPath(ircmaker::Win(work / "away" / "Cars.csv"), false, true);
    CollectionBatch csvs{{birds}};
    EXPECT_EQ(DoMoveCSV(Task(), csvs), 1u);
    EXPECT_EQ(Read(folder / "csv" / "Cars.csv"), carsRows);
    EXPECT_EQ(cars->GetCSVName(), carsCsv);
    EXPECT_EQ(birds->GetCSVName(), birds->GetDefaultCSVFolder() + "Cars(1).csv");
    EXPECT_TRUE(birds->HasCSVFile(false));
    EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV"));
    EXPECT_NE(Log().find("is the CSV of CARS"), std::string::npos);
}

// A backup or a copy into the collection's own folder or into another
// collection's folder is refused before anything is written, and the record
// names no backup.
TEST_F(TaskBodyTest, ABackupOrCopyIntoACollectionIsRefusedAndWritesNothing) {
    const CollectionPtr birds = Coll("Birds");
    const fs::path cars = folder / "collections" / "Cars";
    const fs::path targets[] = {Birds("Backup"), Birds(), cars, cars / "Backup" / "Birds"};
    auto inventory = [&] {
        std::vector<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(work))
            all.push_back(e.path().string() + (e.is_regular_file() ? ":" + Read(e.path()) : std::string()));
        std::sort(all.begin(), all.end());
        return all;
    };
    const std::string hdPath = birds->GetHDPath();
    const bool burned = birds->IsBurned();
    for (const fs::path& target : targets) {
        for (const bool backup : {true, false}) {
            SCOPED_TRACE(target.string() + (backup ? " (backup)" : " (copy)"));
            const auto before = inventory();
            FileOpArgs a{birds, ircmaker::Win(target, true)};
            EXPECT_EQ((backup ? DoHDBackup : DoCopy)(Task(), a), backup ? 1u : 0u);
            EXPECT_EQ(inventory(), before);
            EXPECT_EQ(birds->GetHDPath(), hdPath);
            EXPECT_EQ(birds->IsBurned(), burned);
            const std::string log = Log();
            EXPECT_NE(log.find(backup ? "Can not back up " : "Can not copy "), std::string::npos) << log;
            EXPECT_EQ(log.find("Done"), std::string::npos) << log;
        }
    }
}

TEST_F(TaskBodyTest, AFolderNameWithLineBreaksStaysInsideItsOwnLogLine) {
    // A destination whose name would end the line and add a green line of its own.
    const CollectionPtr birds = Coll("Birds");
    const std::string odd = "copy\r\n\x03" "03Checked collection Cars\x03";
    FileOpArgs copy{birds, ircmaker::Win(work / odd, true)};
    DoCopy(Task(), copy);
    std::vector<std::string> lines;
    while (auto e = GetLogList().RemoveHead()) lines.push_back(e->GetLine());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Copying " + birds->displayName + " from"), std::string::npos);
    EXPECT_NE(lines[0].find("copy\\x0D\\x0A\x03" "03Checked collection Cars"), std::string::npos) << lines[0];
    for (const std::string& l : lines) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
}

TEST_F(TaskBodyTest, StopProcessingBeforeAFileOperationTouchesNothing) {
    const CollectionPtr birds = Coll("Birds");
    ProcessingEnabled = false;
    FileOpArgs move{birds, ircmaker::Win(work / "moved", true)};
    FileOpArgs copy{birds, ircmaker::Win(work / "copy", true)};
    FileOpArgs backup{birds, ircmaker::Win(work / "backup", true)};
    EXPECT_EQ(DoMove(Task(), move), 0u);
    EXPECT_EQ(DoCopy(Task(), copy), 0u);
    EXPECT_EQ(DoHDBackup(Task(), backup), 1u);
    EXPECT_FALSE(fs::exists(work / "moved"));
    EXPECT_FALSE(fs::exists(work / "copy"));
    EXPECT_FALSE(fs::exists(work / "backup"));
    EXPECT_EQ(birds->GetPath(), ircmaker::Win(Birds(), true));
}

// A collection whose folder is itself a mount point: deleting or moving it
// takes what the folder holds and leaves the folder (it cannot go), and the
// log says just that, with no "Could not".
TEST_F(TaskBodyTest, AMountPointFolderStaysAndTheLogSaysWhatWasDone) {
    const CollectionPtr birds = Coll("Birds");
    const std::string home = birds->GetPath();
    struct Case {
        const char* what;
        bool move, trash, otherVolume;
    };
    const Case cases[] = {
        {"delete", false, false, false},
        {"delete into the Trash", false, true, false},
        {"move on the same volume", true, false, false},
        {"move to another volume", true, false, true},
    };
    const auto files = Inventory(Birds());
    ASSERT_FALSE(files.empty());
    fs::rename(Birds(), work / "birds");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OtherVolume volume(Birds(), "16m");
        if (!volume.mounted) GTEST_SKIP() << volume.why;
        fs::copy(work / "birds", Birds(), fs::copy_options::recursive);
        std::optional<OtherVolume> other;
        if (c.otherVolume) other.emplace(work / "other");
        const fs::path target = c.otherVolume ? other->path / "Birds" : work / "moved" / "Birds";
        Log();
        if (c.move) {
            FileOpArgs a{birds, ircmaker::Win(target, true)};
            EXPECT_EQ(DoMove(Task(), a), 1u);
        } else {
            GetProgramSettings().delete2RecycleBin = c.trash;
            FileOpArgs a{birds, {}};
            EXPECT_EQ(DoDelete(Task(), a), 1u);
        }
        const std::string log = Log();
        EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
        EXPECT_NE(log.find(c.move ? "Done moving " : "Done deleting path for "), std::string::npos) << log;
        EXPECT_NE(log.find("were " + std::string(c.move ? "moved" : "deleted") +
                           "; the folder itself stays where it is: it is a mount point"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(fs::is_directory(Birds()));
        // Nothing left but, with the Trash on, the volume's Trash at its top
        // holding every file.
        const std::string trash = ".Trash-" + std::to_string(getuid()) + "/";
        std::map<std::string, std::string> left, trashed;
        for (const auto& [file, bytes] : Inventory(Birds())) {
            if (file.rfind(trash + "files/", 0) == 0) trashed[file.substr(trash.size() + 6)] = bytes;
            else if (file.rfind(trash + "info/", 0) != 0) left[file] = bytes;
        }
        EXPECT_TRUE(left.empty()) << left.begin()->first;
        EXPECT_EQ(trashed, c.trash ? files : decltype(files){});
        if (c.move) {
            EXPECT_EQ(Inventory(target), files);
            EXPECT_EQ(birds->GetPath(), ircmaker::Win(target, true));
            birds->SetPath(home);
            fs::remove_all(target);
        }
        birds->SetOnlineStatus(true);
    }
    GetProgramSettings().delete2RecycleBin = false;
    fs::rename(work / "birds", Birds());
}

// A collection on a read-only mount: Delete files, with the Trash on or
// off, takes nothing. Every file stays where it was, each said in red, and
// the Trash holds neither a copy nor a record of one.
TEST_F(TaskBodyTest, DeleteOfAReadOnlyFolderLeavesEveryFileAndNoCopyInTheTrash) {
    const CollectionPtr birds = Coll("Birds");
    const auto files = Inventory(Birds());
    ASSERT_FALSE(files.empty());
    BindMount ro(Birds(), Birds());
    if (ro.mounted && mount(nullptr, ro.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        ro.why = std::strerror(errno);
    if (!ro.why.empty()) GTEST_SKIP() << "no read-only bind mount here (needs root): " << ro.why;
    const ScopedEnv trashHome("XDG_DATA_HOME", (work / "data").string());  // on the disk, not on the mount
    for (bool trash : {true, false}) {
        SCOPED_TRACE(trash ? "to the Trash" : "deleted");
        GetProgramSettings().delete2RecycleBin = trash;
        Log();
        FileOpArgs a{birds, {}};
        DoDelete(Task(), a);
        const std::string log = Log();
        EXPECT_EQ(Inventory(Birds()), files);
        const std::string said = trash ? "cannot be written (Read-only file system): it stays where it is"
                                       : "cannot delete " + ircmaker::Win(Birds("robin.jpg")) + " (Read-only file system)";
        EXPECT_NE(log.find(said), std::string::npos) << log;
        EXPECT_EQ(log.find("Done deleting"), std::string::npos) << log;
        for (const char* part : {"files", "info"})
            EXPECT_TRUE(!fs::exists(work / "data" / "Trash" / part) || fs::is_empty(work / "data" / "Trash" / part))
                << "the Trash holds nothing";
        birds->SetOnlineStatus(true);
    }
    GetProgramSettings().delete2RecycleBin = false;
}

// Delete files into the Trash where the record's folder is a link that
// leads to another disk (a linked sub-folder of another collection on a
// disk of its own, say): each file goes whole to the Trash of the disk it
// lies on, with a record of its place there; never to the Trash of the disk
// that holds the link (a copy outside every collection, where no one looks
// for it) nor anywhere else. The inventory goes by content over the whole
// work folder: every file of the collection once, in that Trash.
TEST_F(TaskBodyTest, DeleteThroughALinkSendsEachFileToTheTrashOfItsOwnDisk) {
    const CollectionPtr birds = Coll("Birds");
    const fs::path link = folder / "collections" / "Birds";
    const ScopedEnv trashHome("XDG_DATA_HOME", (work / "data").string());
    const auto files = Inventory(Birds());
    ASSERT_FALSE(files.empty());
    fs::remove_all(Birds());
    const auto hashes = [](const fs::path& root) {  // content hash -> the places that hold it
        std::map<std::string, std::vector<std::string>> places;
        for (const auto& [rel, bytes] : Inventory(root)) places[Md5Hex(bytes)].push_back(rel);
        return places;
    };
    struct Case {
        const char* what;
        bool otherDisk;
        const char* below;  // the linked folder under the disk's top ("" the top itself)
    };
    const Case cases[] = {
        {"a link to the top of another disk", true, ""},
        {"a link to a folder inside another disk", true, "pictures/Birds"},
        {"a link to a folder on the home Trash's disk", false, "linked/Birds"},
    };
    const std::string uid = std::to_string(getuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<OtherVolume> disk;
        if (c.otherDisk) {
            disk.emplace(work / "disk", "16m");
            if (!disk->mounted) GTEST_SKIP() << disk->why;
        }
        const fs::path top = c.otherDisk ? disk->path : work;
        const fs::path linked = *c.below ? top / c.below : top;
        for (const auto& [rel, bytes] : files) ircmaker::WriteText(linked / rel, bytes);
        fs::create_directory_symlink(linked, link);
        const auto before = hashes(work);
        for (const auto& [rel, bytes] : files) ASSERT_EQ(before.at(Md5Hex(bytes)).size(), 1u) << rel;

        GetProgramSettings().delete2RecycleBin = true;
        Log();
        FileOpArgs a{birds, {}};
        EXPECT_EQ(DoDelete(Task(), a), 1u);
        const std::string log = Log();
        EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
        EXPECT_NE(log.find("Done deleting path for "), std::string::npos) << log;

        // Each file once in the whole work folder, in its own disk's Trash.
        const fs::path trash = c.otherDisk ? top / (".Trash-" + uid) : work / "data" / "Trash";
        const std::string trashFiles = fs::relative(trash / "files", work).string() + "/";
        const auto after = hashes(work);
        for (const auto& [rel, bytes] : files) {
            const auto it = after.find(Md5Hex(bytes));
            ASSERT_TRUE(it != after.end()) << rel << " is lost";
            ASSERT_EQ(it->second.size(), 1u) << rel << " is at " << it->second[0] << " and " << it->second[1];
            EXPECT_EQ(it->second[0].rfind(trashFiles, 0), 0u) << rel << " is at " << it->second[0];
        }
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link stays";
        // Each item's record names its place: on another disk from that disk's top.
        if (c.otherDisk) {
            for (const auto& e : fs::directory_iterator(trash / "files")) {
                const std::string info = Read(trash / "info" / (e.path().filename().string() + ".trashinfo"));
                const std::string place = (*c.below ? std::string(c.below) + "/" : std::string()) +
                                          e.path().filename().string();
                EXPECT_NE(info.find("\nPath=" + place + "\n"), std::string::npos) << info;
            }
        }
        birds->SetOnlineStatus(true);
        fs::remove(link);
        fs::remove_all(trash);
        if (!c.otherDisk) fs::remove_all(work / "linked");
    }
    for (const auto& [rel, bytes] : files) ircmaker::WriteText(Birds(rel.c_str()), bytes);
}

// Move ALL with the default CSV folder on a drive that another program has
// filled: no list can go, each stays where it was, named by the record, and
// the run ends saying what was left, not "Done".
TEST_F(TaskBodyTest, MoveAllSaysWhatItLeftWhereItWas) {
    const CollectionPtr birds = Coll("Birds"), cars = Coll("Cars");
    const fs::path csvFolder = folder / "csv", away = work / "away";
    fs::create_directories(away);
    std::map<std::string, std::string> lists;  // the record's name, its list where it stays
    for (const CollectionPtr& c : {birds, cars}) {
        const fs::path list = csvFolder / (c->displayName == birds->displayName ? "Birds.csv" : "Cars.csv");
        ASSERT_TRUE(fs::exists(list)) << list;
        fs::rename(list, away / list.filename());
        c->SetCSVPath(ircmaker::Win(away / list.filename()), false, true);
        lists[c->GetName()] = ircmaker::Win(away / list.filename());
    }
    const auto before = Inventory(away);
    OtherVolume full(csvFolder, "64k");
    if (!full.mounted) GTEST_SKIP() << full.why;
    {
        std::ofstream filler(csvFolder / "another program's", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }
    Log();
    const auto tally = std::make_shared<MoveAllTally>();
    CollectionBatch csvs{{birds, cars}, tally}, reports{{birds, cars}, tally}, end{{}, tally};
    EXPECT_EQ(DoMoveCSV(Task(), csvs), 1u);
    EXPECT_EQ(DoMoveReport(Task(), reports), 1u);
    EXPECT_EQ(DoSayCSVsAndReportsMoved(Task(), end), 1u);

    EXPECT_EQ(Inventory(away), before) << "every list where it was";
    for (const CollectionPtr& c : {birds, cars}) EXPECT_EQ(c->GetCSVName(), lists[c->GetName()]);
    const std::string log = Log();
    EXPECT_EQ(log.find("Done moving CSVs and Reports"), std::string::npos) << log;
    EXPECT_NE(log.find("Moving CSVs and Reports ended: 0 moved, 2 left where they were"), std::string::npos) << log;
    for (const CollectionPtr& c : {birds, cars}) {
        EXPECT_NE(log.find("The CSV of " + c->GetName() + " is not moved: no room for it on the drive of "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("the CSV of " + c->GetName() + " (" + lists[c->GetName()] + ")"), std::string::npos) << log;
    }

    // With nothing left, the run is done.
    CollectionBatch none{{}, std::make_shared<MoveAllTally>()};
    EXPECT_EQ(DoSayCSVsAndReportsMoved(Task(), none), 1u);
    EXPECT_NE(Log().find("Done moving CSVs and Reports"), std::string::npos);
}

// Another collection's folder in the folder copied or backed up - a plain
// sub-folder, a bind mount of one, or a link to one - holds that
// collection's files: they stay out of the copy, and the log says so.
TEST_F(TaskBodyTest, ACopyOrBackupLeavesOutAnotherCollectionsFolderInIt) {
    const CollectionPtr birds = Coll("Birds"), cars = Coll("Cars");
    const fs::path carsFolder = folder / "collections" / "Cars", shared = Birds("Shared");
    const auto carsFiles = Inventory(carsFolder);
    ASSERT_FALSE(carsFiles.empty());
    const auto birdsFiles = Inventory(Birds());
    fs::rename(carsFolder, shared);
    enum class Way { Plain, Mount, Link };
    for (const Way way : {Way::Plain, Way::Mount, Way::Link}) {
        SCOPED_TRACE(way == Way::Plain ? "plain" : way == Way::Mount ? "bind mount" : "link");
        std::optional<BindMount> mounted;
        if (way == Way::Plain) {
            cars->SetPath(ircmaker::Win(shared, true));
        } else if (way == Way::Mount) {
            mounted.emplace(shared, carsFolder);
            if (!mounted->mounted) {
                std::printf("bind mount not made (%s): the mounted form is not tried\n", mounted->why.c_str());
                continue;
            }
        } else {
            fs::create_directory_symlink(shared, carsFolder);
        }
        for (const bool backup : {false, true}) {
            SCOPED_TRACE(backup ? "backup" : "copy");
            const fs::path target = work / (backup ? "backup" : "copy");
            Log();
            FileOpArgs a{birds, ircmaker::Win(target, true)};
            (backup ? DoHDBackup : DoCopy)(Task(), a);
            const std::string log = Log();
            const auto copied = Inventory(target);
            for (const auto& [file, bytes] : copied) EXPECT_TRUE(file.rfind("Shared", 0) != 0) << file << " was copied";
            EXPECT_TRUE(copied == birdsFiles) << log;
            EXPECT_NE(log.find("the folder of collection CARS"), std::string::npos) << log;
            EXPECT_EQ(Inventory(shared), carsFiles);
            fs::remove_all(target);
        }
        mounted.reset();
        if (way == Way::Plain) cars->SetPath(ircmaker::Win(carsFolder, true));
        std::error_code ec;
        fs::remove(carsFolder, ec);  // the link, or the empty folder the mount was on
    }
    fs::rename(shared, carsFolder);
}

// Every command that moves files and then names them in the record's
// trigger file, against a trigger file that refuses the write: read-only
// (mode 444), in a folder on a read-only mount, on a full drive (a real one,
// and the fault point's: every profile write refused for no space), or
// refusing only once the files have moved (made read-only at the write, or
// the disk full at the write). Each is one change: the
// files the command would move are where they were (every byte), the
// record's keys on disk and in its row are as they were, nothing is said
// moved or done, and a red line says why.
TEST_F(TaskBodyTest, ACommandThatMovesAndNamesIsOneChangeWhenTheRecordRefusesTheWrite) {
    enum class Command {
        MoveCsv,
        MoveCsvInto,
        MoveReport,
        MoveAll,
        MoveCollection,
        MoveCollectionFileByFile,
        SetupReportPath,
        HuntPlacesList,
        SettleAfterKill,
    };
    enum class Refusal {
        ReadOnlyFile,
        ReadOnlyMount,
        FullDrive,
        RefusedAtTheWrite,
        FullDisk,
        FullAtTheWrite,
    };
    const std::pair<Command, const char*> commands[] = {
        {Command::MoveCsv, "Move CSV to default location"},
        {Command::MoveCsvInto, "Move CSV..."},
        {Command::MoveReport, "Move report to default location"},
        {Command::MoveAll, "Move ALL CSVs and reports"},
        {Command::MoveCollection, "Move collection (one volume)"},
        {Command::MoveCollectionFileByFile, "Move collection (to another volume)"},
        {Command::SetupReportPath, "Setup's report path"},
        {Command::HuntPlacesList, "a hunt places a new list"},
        {Command::SettleAfterKill, "the settle of a move a kill cut short"},
    };
    const std::pair<Refusal, const char*> refusals[] = {
        {Refusal::ReadOnlyFile, "the file is read-only"},
        {Refusal::ReadOnlyMount, "Read-only file system"},
        {Refusal::FullDrive, "No space left on device"},
        {Refusal::RefusedAtTheWrite, "the file is read-only"},
        {Refusal::FullDisk, "No space left on device"},
        {Refusal::FullAtTheWrite, "No space left on device"},
    };
    std::string skipped;
    for (const auto& [refusal, cause] : refusals) {
        for (const auto& [command, title] : commands) {
            SCOPED_TRACE(std::string(title) + " / " + cause);
            TearDown();
            SetUp();
            DeferringView later;
            SetViewSink(&later);
            struct ViewBack {
                RecordingView& view;
                ~ViewBack() { SetViewSink(&view); }
            } viewBack{view};
            const CollectionPtr birds = Coll("Birds");
            const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
            const std::string triggerWin = birds->GetTriggerPath();
            // What the command starts from: a list and a report away from
            // their default places, the collection in its folder.
            fs::create_directories(work / "away");
            fs::rename(folder / "csv" / "Birds.csv", work / "away" / "Birds.csv");
            birds->SetCSVPath(ircmaker::Win(work / "away" / "Birds.csv"), false, true);
            ircmaker::WriteText(work / "old reports" / "birds.txt", "report");
            birds->SetReportPath(ircmaker::Win(work / "old reports" / "birds.txt"));
            // (A collection move ends with a check of the collection, which
            // writes its report anew: the report counts only where it moves.)
            const bool collectionMove =
                command == Command::MoveCollection || command == Command::MoveCollectionFileByFile;
            std::vector<fs::path> places = {work / "away",  folder / "csv", work / "chosen", folder / "collections",
                                            work / "moved", work / "other", work / "hunted", folder / "extra"};
            if (command == Command::HuntPlacesList)
                ircmaker::WriteText(work / "hunted" / "Birds (2).csv", "robin.jpg,3000,CC0F9811,\\,\r\n");
            if (!collectionMove) {
                places.push_back(work / "old reports");
                places.push_back(folder / "reports");
            }
            auto inventory = [&] {
                std::map<std::string, std::string> all;
                for (const fs::path& p : places)
                    if (fs::exists(p))
                        for (const auto& [rel, bytes] : Inventory(p)) all[(p / rel).string()] = bytes;
                return all;
            };
            auto keys = [&] {
                plat::ProfileFlushCache();
                std::vector<std::string> k;
                for (const char* key : {"csv", "Rep", "Path"})
                    k.push_back(plat::ProfileGetString(birds->GetName(), key, "", triggerWin));
                return k;
            };
            std::optional<OtherVolume> other;
            if (command == Command::MoveCollectionFileByFile) {
                other.emplace(work / "other");
                if (!other->mounted) {
                    skipped += std::string(title) + ": " + other->why + "\n";
                    continue;
                }
            }
            const auto filesBefore = inventory();
            const auto keysBefore = keys();
            const std::string rowCsv = birds->GetCSVName(), rowReport = birds->reportPath, rowPath = birds->GetPath();
            const std::string triggerBytes = Read(trigger);

            // The refusal.
            std::optional<BindMount> ro;
            std::optional<OtherVolume> full;
            std::atomic<bool> fired{false};
            std::optional<plat::fault::FaultArmed> fault;
            const auto diskFull = [](uint32_t kinds) {
                plat::fault::FaultPlan plan;
                plan.kinds = kinds;
                plan.error = ENOSPC;
                plan.times = 0;  // every one until the room returns
                plan.everyThread = true;
                return plan;
            };
            switch (refusal) {
            case Refusal::ReadOnlyFile: fs::permissions(trigger, fs::perms(0444)); break;
            case Refusal::ReadOnlyMount:
                ro.emplace(trigger.parent_path(), trigger.parent_path());
                if (ro->mounted &&
                    mount(nullptr, ro->path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                    ro->why = std::strerror(errno);
                break;
            case Refusal::FullDrive: {
                full.emplace(trigger.parent_path(), "64k");
                if (!full->mounted) break;
                ircmaker::WriteText(trigger, triggerBytes);
                std::ofstream filler(trigger.parent_path() / "another program's", std::ios::binary);
                const std::string block(4096, 'f');
                while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
                }
                break;
            }
            case Refusal::RefusedAtTheWrite:
                plat::SetProfileBeforeReplaceHook([&](const std::string& native) {
                    std::error_code ec;
                    if (fs::equivalent(native, trigger, ec) && !fired.exchange(true))
                        fs::permissions(trigger, fs::perms(0444), ec);
                });
                break;
            case Refusal::FullDisk:
                // No room for any profile file written anew (the trigger
                // file, the settings store): the statistics of the drive
                // still show room.
                fault.emplace(diskFull(plat::fault::kProfileTemporary));
                break;
            case Refusal::FullAtTheWrite:
                // The drive fills once the files have moved: from the
                // trigger file's first write on, every profile file's
                // replace is refused for no room.
                plat::SetProfileBeforeReplaceHook([&](const std::string& native) {
                    std::error_code ec;
                    if (fs::equivalent(native, trigger, ec) && !fired.exchange(true))
                        fault.emplace(diskFull(plat::fault::kProfileReplace));
                });
                break;
            }
            if (ro && !ro->why.empty()) {
                skipped += std::string("read-only mount: ") + ro->why + "\n";
                continue;
            }
            if (full && !full->mounted) {
                skipped += std::string("full drive: ") + full->why + "\n";
                continue;
            }
            Log();

            CollectionBatch one{{birds}};
            switch (command) {
            case Command::MoveCsv: EXPECT_EQ(DoMoveCSV(Task(), one), 1u); break;
            case Command::MoveCsvInto: {
                CsvIntoFolder into{birds, ircmaker::Win(work / "chosen", true)};
                fs::create_directories(work / "chosen");
                EXPECT_EQ(DoMoveCSVInto(Task(), into), 1u);
                break;
            }
            case Command::MoveReport: EXPECT_EQ(DoMoveReport(Task(), one), 1u); break;
            case Command::MoveAll: {
                const auto tally = std::make_shared<MoveAllTally>();
                CollectionBatch csvs{{birds}, tally}, reports{{birds}, tally}, end{{}, tally};
                EXPECT_EQ(DoMoveCSV(Task(), csvs), 1u);
                EXPECT_EQ(DoMoveReport(Task(), reports), 1u);
                EXPECT_EQ(DoSayCSVsAndReportsMoved(Task(), end), 1u);
                break;
            }
            case Command::MoveCollection: {
                FileOpArgs a{birds, ircmaker::Win(work / "moved" / "Birds", true)};
                EXPECT_EQ(DoMove(Task(), a), 1u);
                break;
            }
            case Command::MoveCollectionFileByFile: {
                FileOpArgs a{birds, ircmaker::Win(work / "other" / "Birds", true)};
                EXPECT_EQ(DoMove(Task(), a), 1u);
                break;
            }
            case Command::SetupReportPath:
                fs::create_directories(work / "chosen");
                birds->SetReportPath(ircmaker::Win(work / "chosen" / "birds.txt"));
                break;
            case Command::HuntPlacesList:
                EXPECT_EQ(birds->AssignNewCSV(ircmaker::Win(work / "hunted" / "Birds (2).csv"), true), "");
                break;
            case Command::SettleAfterKill: {
                // A run killed while the files moved: one reached the new
                // place, the note of the move is in the settings store.
                // (Its note made while there was room.)
                const bool full = fault.has_value() && refusal == Refusal::FullDisk;
                if (full) fault.reset();
                fs::create_directories(work / "moved" / "Birds");
                fs::rename(Birds("robin.jpg"), work / "moved" / "Birds" / "robin.jpg");
                acc::WriteB(*birds, "MoveFrom", AddTrailingBackslash(rowPath));
                acc::WriteB(*birds, "MoveTo", ircmaker::Win(work / "moved" / "Birds", true));
                if (full) fault.emplace(diskFull(plat::fault::kProfileTemporary));
                EXPECT_EQ(FinishInterruptedMove(*birds), std::optional<std::string>(AddTrailingBackslash(rowPath)));
                break;
            }
            }
            later.Flush();
            plat::SetProfileBeforeReplaceHook(nullptr);
            fault.reset();
            const std::string log = Log();

            // The refusal lifted: what is on disk is what the command left.
            ro.reset();
            if (full) {
                const std::string left = Read(trigger);
                full.reset();
                EXPECT_EQ(left, triggerBytes) << log;
            }
            std::error_code ec;
            fs::permissions(trigger, fs::perms(0644), ec);
            EXPECT_EQ(Read(trigger), triggerBytes) << log;
            EXPECT_EQ(inventory(), filesBefore) << "every file where it was\n" << log;
            EXPECT_EQ(keys(), keysBefore) << log;
            EXPECT_EQ(birds->GetCSVName(), rowCsv) << log;
            EXPECT_EQ(birds->reportPath, rowReport) << log;
            EXPECT_EQ(birds->GetPath(), rowPath) << log;
            for (const char* said : {"successfully moved", "Done moving"})
                EXPECT_EQ(log.find(said), std::string::npos) << said << "\n" << log;
            // A red line of this record says why.
            bool why = false;
            for (size_t at = 0; at < log.size();) {
                const size_t end = std::min(log.find('\n', at), log.size());
                const std::string line = log.substr(at, end - at);
                why = why || (line.rfind(std::string("\x03") + "04", 0) == 0 && line.find(cause) != std::string::npos &&
                              (line.find(birds->GetName()) != std::string::npos ||
                               line.find(birds->displayName) != std::string::npos));
                at = end + 1;
            }
            EXPECT_TRUE(why) << "a red line says " << cause << "\n" << log;
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows left out (they need root):\n" << skipped;
}

// A move whose status On cannot be written at its end (the trigger file
// refuses the write) leaves the record Offline in its file, and says so in
// red beside the writer's reason: a hunt asked meanwhile takes it for no
// collection the user agreed to empty.
TEST_F(TaskBodyTest, AMoveWhoseStatusOnIsRefusedSaysTheRecordStaysOffline) {
    const CollectionPtr birds = Coll("Birds");
    const fs::path plain = folder / "collections" / "Birds", real = work / "birds", target = work / "moved" / "Birds";
    ASSERT_EQ(birds->state, COLL_ONLINE);
    // The record's folder is a link: its files go one by one, the record Off meanwhile.
    fs::rename(plain, real);
    fs::create_directory_symlink(real, plain);
    DeferringView later;
    SetViewSink(&later);
    const uint64_t writes = birds->statusWrites;
    FileOpArgs a{birds, ircmaker::Win(target, true)};
    EXPECT_EQ(DoMove(Task(), a), 1u);
    while (!later.pending.empty() && birds->statusWrites == writes) later.ServeOne();
    ASSERT_EQ(birds->statusWrites, writes + 1) << "the move's Off";
    {
        plat::fault::FaultPlan plan;
        plan.kinds = plat::fault::kProfileTemporary;
        plan.times = 0;
        plan.error = EACCES;
        plat::fault::FaultArmed refused(plan);
        later.Flush();
    }
    SetViewSink(&view);
    const std::string log = Log();
    EXPECT_NE(log.find("Done moving " + birds->displayName), std::string::npos) << log;
    EXPECT_EQ(acc::ReadA(*birds, "status", 16), "Off");
    EXPECT_EQ(birds->state, COLL_OFFLINE);
    EXPECT_NE(log.find(MakeRedText(birds->displayName + " stays Offline after its move: its trigger file " +
                                   birds->GetTriggerPath() + " did not take its status On")),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(target / "robin.jpg")) << "the files are at the new place";
}
