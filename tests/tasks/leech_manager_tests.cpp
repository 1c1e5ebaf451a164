// The leech manager against a stand-in of the IRC script that runs as its own
// process on the same poll file.
#include "filelists/CacheSetup.h"
#include "filelists/ModelServices.h"
#include "model/ModelHooks.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "model/InstanceGuard.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/CheckTask.h"
#include "tasks/LeechManager.h"
#include "tasks/LeechStartList.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tests/ui/IrcFolderMaker.h"
#include "tests/support/NoWaitView.h"
#include "tests/support/TestDocument.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class LeechTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcleech" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        irc = work / "irc";
        auto sample = ircmaker::Sample();
        ircmaker::Make(irc, sample);
        // What the other users' file servers hold: Birds' missing file.
        for (const auto& c : sample)
            for (const auto& f : c.files)
                if (!f.onDisk) ircmaker::WriteText(work / "server" / c.name / f.name, f.content);
        ircmaker::WriteText(irc / "nimbar" / "Settings" / "NMC_Settings.ini",
                            "[Channels]\r\nNetwork0=Net;#pics;#more\r\n[Default]\r\nNetwork=Net\r\nChannel=#pics\r\n");
        doc = OpenTestDocument(work, irc);
        ASSERT_TRUE(doc);
        ApplyCacheSettings();
        ClearLog();
        ProcessingEnabled = true;
        ResetTaskQueueForTests();
        ResetLeechManager();
        GetProgramSettings().noNewLeeches = false;
        poll = doc->GetUCPollFilePath("Net");
    }
    void TearDown() override {
        ResetTaskQueueForTests();
        ResetLeechManager();
        doc.reset();
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    void ClearLog() {
        while (GetLogList().RemoveHead()) {
        }
    }
    std::string Log() {
        std::string all;
        while (auto e = GetLogList().RemoveHead()) all += e->GetText() + "\n";
        return all;
    }
    // Runs the queued tasks as the task thread does (the running task stays at index 0).
    std::vector<std::string> RunTasks() {
        std::vector<std::string> ran;
        while (!TaskQueue.empty()) {
            CThreadStarter* t = TaskQueue.front().get();
            ran.push_back(t->m_strName);
            TaskContext task;
            t->Run(task);
            TaskQueue.erase(TaskQueue.begin());
        }
        return ran;
    }
    // One pass of the script over the poll file, in its own process.
    void Script(std::vector<std::string> args = {}) {
        std::vector<std::string> all = {NMC_SCRIPT_DOUBLE,  "--poll",   poll, "--server", (work / "server").string(),
                                        "--collections", (irc / "collections").string(), "--extra",
                                        (irc / "extra").string(), "--log", (irc / "nimbar" / "DownloadLogs").string()};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        plat::ProfileFlushCache();
    }
    std::string Key(const std::string& section, const char* key) { return plat::ProfileGetString(section, key, "", poll); }
    CCollectionInfo& Coll(const std::string& name) { return *doc->FindCollectionByName(name); }
    void Write(const std::string& section, const char* key, const std::string& value) {
        plat::WritePrivateProfileString(section.c_str(), key, value.c_str(), poll);
    }
    // The script's new CSV for Birds lists one picture more than the collection's.
    void OfferBirdsCsvWithOneMorePicture() {
        std::ifstream in(irc / "csv" / "Birds.csv", std::ios::binary);
        std::stringstream old;
        old << in.rdbuf();
        ircmaker::WriteText(work / "server" / "Birds.csv", old.str() + "heron.jpg,10,0000ABCD,\\,\r\n");
    }
    void LeechCheck(const std::string& name) {
        CheckRequest r;
        r.name = name;
        r.leech = true;
        QueueCheckSelected(doc->FindCollectionByName(name), r);
    }

    fs::path work, irc;
    std::string poll;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

TEST_F(LeechTest, IncompleteCollectionIsLeechedUntilComplete) {
    LeechCheck("Birds");
    RunTasks();
    EXPECT_EQ(Key("Birds", "status"), "waiting");
    EXPECT_EQ(Key("Birds", "Channel"), "#pics");
    EXPECT_EQ(Key("Birds", "Sort"), "No");
    EXPECT_EQ(Key("Birds", "Priority"), "500");  // its own priority, the only one in the queue
    EXPECT_NE(Log().find("added to NMCLeech queue Net/#pics"), std::string::npos);
    EXPECT_EQ(LeechQueueNames(), std::vector<std::string>{"BIRDS"});

    Script();  // the script downloads eagle.jpg and reports DONE
    EXPECT_EQ(Key("Birds", "status"), "DONE");
    std::ifstream downloads(irc / "nimbar" / "DownloadLogs" / "FileDownloads.log");
    std::stringstream lines;
    lines << downloads.rdbuf();
    EXPECT_NE(lines.str().find("eagle.jpg"), std::string::npos);

    ASSERT_TRUE(CheckScriptFile());
    EXPECT_NE(Log().find("removed from NMCLeech queue - Reason"), std::string::npos);
    EXPECT_TRUE(plat::ProfileKeyNames("Birds", poll).empty());
    EXPECT_EQ(RunTasks(), std::vector<std::string>{"Check BIRDS"});
    EXPECT_FALSE(Coll("Birds").HasMissingFiles());
    EXPECT_TRUE(Coll("Birds").GetLeechStatus().empty());
    CheckScriptFile();  // the queue is rebuilt from the file: nothing left
    EXPECT_TRUE(LeechQueueNames().empty());
}

TEST_F(LeechTest, EachResultWordGetsItsAnswer) {
    struct Case {
        const char* word;
        const char* statusAfter;  // "" = the entry was removed
        const char* queued;       // the task queued, "" none
        int requestTime;          // the interval afterwards
    } cases[] = {
        {"DONE", "", "Check BIRDS", 6},
        {"FAILEDCSV", "", "Check BIRDS", 6},
        {"NOREPLIESMAYBENEWCSV", "", "Check BIRDS", 12},
        {"TIMEDOUT", "TIMED_OUT", "Check BIRDS", 6},
        {"REQUEUE", "RE_QUEUE", "Check BIRDS", 6},
        {"RECHECK", "RE_CHECK", "Check BIRDS", 6},
        {"LOSTINSPLIT", "", "Check BIRDS", 6},
        {"STOPPED", "", "Check BIRDS", 6},
        {"NOCSV", "", "", 6},
        {"TIMEOUT", "TIMEOUT", "", 6},  // no word of the table: stays as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Coll("Birds").ClearRequestTime();
        ASSERT_TRUE(StartLeechCollection("Net", Coll("Birds"), 500, false));
        Script({"--result", c.word, "--message", "from the script"});
        ASSERT_TRUE(CheckScriptFile());
        EXPECT_EQ(Key("Birds", "status"), c.statusAfter);
        const std::vector<std::string> ran = RunTasks();
        EXPECT_EQ(ran.empty() ? std::string() : ran.front(), c.queued);
        EXPECT_EQ(Coll("Birds").GetRequestTime(), c.requestTime);
        const std::string log = Log();
        if (!*c.statusAfter) {
            EXPECT_NE(log.find("(from the script)"), std::string::npos) << log;
        }
        // Put the files back as they were: eagle.jpg missing again.
        fs::remove(irc / "collections" / "Birds" / "eagle.jpg");
        RemoveFromUCPoll(&Coll("Birds"), "test");
        Log();
    }
}

TEST_F(LeechTest, QueueAndRequests) {
    // Two requests at one priority get consecutive places.
    ASSERT_TRUE(StartLeechCollection("Net", Coll("Birds"), 5, false));
    ASSERT_TRUE(StartLeechCollection("Net", Coll("Cars"), 5, false));
    EXPECT_EQ(LeechQueueNames(), (std::vector<std::string>{"BIRDS", "CARS"}));
    EXPECT_EQ(Key("Birds", "Priority"), "5");
    EXPECT_EQ(Key("Cars", "Priority"), "6");
    // Downloading: nothing written, the status and nick are taken over.
    Write("Cars", "status", "DOWNLOADING");
    Write("Cars", "Nick", "servant");
    ASSERT_TRUE(StartLeechCollection("Net", Coll("Cars"), 9, false));
    EXPECT_EQ(Coll("Cars").GetLeechStatus(), "DOWNLOADING");
    EXPECT_EQ(Coll("Cars").GetLeechNick(), "servant");
    EXPECT_EQ(Key("Cars", "Priority"), "6");
    // Renumbering keeps a priority above the one before it and lifts only
    // what would tie or fall below: Super High (-1) becomes 1.
    SetLeechPriority(Coll("Birds"), 250);
    SetLeechPriority(Coll("Cars"), -1);
    WritePriority();
    EXPECT_EQ(LeechQueueNames(), (std::vector<std::string>{"CARS", "BIRDS"}));
    EXPECT_EQ(Key("Cars", "Priority"), "1");
    EXPECT_EQ(Key("Birds", "Priority"), "250");
    // A check of the complete collection asks the script to stop.
    ASSERT_TRUE(CheckCollection("Cars", false, false, -1));
    RunTasks();
    EXPECT_EQ(Key("Cars", "status"), "stop");
    Script();
    EXPECT_EQ(Key("Cars", "status"), "STOPPED");
    // Blocked new leeches: a pending marker still goes through, DONE does not.
    GetProgramSettings().noNewLeeches = true;
    Write("Birds", "status", "re_queue ");
    EXPECT_TRUE(StartLeechCollection("Net", Coll("Birds"), 5, false));
    Write("Birds", "status", "DONE");
    EXPECT_FALSE(StartLeechCollection("Net", Coll("Birds"), 5, false));
    EXPECT_NE(Log().find("You have blocked new leeches"), std::string::npos);
}

// A poll file names a collection only. Where two triggers' files hold the
// name, the entry is the record leeching on that network; when none is, no
// record is taken for it: the log says so once and the entry stays.
TEST_F(LeechTest, APollFileEntryWhoseNameTwoTriggersShareIsTheRecordLeechingThere) {
    ircmaker::WriteText(irc / "nimbar" / "triggers" / "Other.trg", "[INFO]\r\nType=CUSTOM\r\n[Birds]\r\nName=Other Birds\r\n");
    doc.reset();
    doc = OpenTestDocument(work, irc);
    ASSERT_TRUE(doc);
    const std::vector<CollectionPtr> named = doc->FindCollectionsNamed("Birds");
    ASSERT_EQ(named.size(), 2u);
    const CollectionPtr mine = named[0]->displayName == "Other Birds" ? named[1] : named[0];
    const CollectionPtr other = mine == named[0] ? named[1] : named[0];
    ClearLog();

    ASSERT_TRUE(StartLeechCollection("Net", *mine, 500, false));
    Write("Birds", "status", "DOWNLOADING");
    Write("Birds", "Nick", "servant");
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_EQ(mine->GetLeechStatus(), "DOWNLOADING");
    EXPECT_EQ(mine->GetLeechNick(), "servant");
    EXPECT_TRUE(other->GetLeechStatus().empty()) << "the other record of the name is not the one leeching";

    RemoveFromUCPoll(mine.get(), "test");
    mine->leechNetwork.clear();
    other->leechNetwork.clear();
    ClearLog();
    Write("Birds", "status", "DONE");
    ASSERT_TRUE(CheckScriptFile());
    ASSERT_TRUE(CheckScriptFile());
    const std::string log = Log();
    const std::string line = "Poll file NimbarUCPoll_Net.ini: BIRDS is a collection of 2 trigger files";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said once";
    EXPECT_EQ(Key("Birds", "status"), "DONE") << "the entry is left as it is";
    EXPECT_TRUE(RunTasks().empty());
}

// A row of the leech list dragged before another takes that one's place in
// the queue; the queue is renumbered and written in the rows' new order.
TEST_F(LeechTest, ARowDraggedInTheLeechListReordersTheQueue) {
    ASSERT_TRUE(StartLeechCollection("Net", Coll("Birds"), 5, false));
    ASSERT_TRUE(StartLeechCollection("Net", Coll("Cars"), 5, false));
    ASSERT_EQ(LeechQueueNames(), (std::vector<std::string>{"BIRDS", "CARS"}));
    // Cars dragged onto Birds.
    MoveInLeechQueue({"CARS", "BIRDS"}, Coll("Cars"), &Coll("Birds"));
    EXPECT_EQ(LeechQueueNames(), (std::vector<std::string>{"CARS", "BIRDS"}));
    EXPECT_EQ(Key("Cars", "Priority"), "5");
    EXPECT_EQ(Key("Birds", "Priority"), "6");
    // ... and back below it, dropped after the last row.
    MoveInLeechQueue({"BIRDS", "CARS"}, Coll("Cars"), nullptr);
    EXPECT_EQ(LeechQueueNames(), (std::vector<std::string>{"BIRDS", "CARS"}));
    EXPECT_EQ(Key("Birds", "Priority"), "6");
    EXPECT_EQ(Key("Cars", "Priority"), "7");
}

TEST_F(LeechTest, StartUpRepairAndUnreadableFiles) {
    ASSERT_TRUE(CheckScriptFile());  // no poll file yet
    ASSERT_TRUE(CheckScriptFile());
    const std::string log = Log();
    const std::string line = "Error reading Poll file : NimbarUCPoll_Net.ini";
    ASSERT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line), log.rfind(line));  // once per run

    Write("Birds", "status", "re_queue");
    Write("Cars", "status", "TIMED_OUT");
    ASSERT_TRUE(PrepScriptFile());
    EXPECT_EQ(Key("Birds", "status"), "REQUEUE");
    EXPECT_EQ(Key("Cars", "status"), "TIMED_OUT");

    // A status the script left garbled is not taken as an answer.
    Write("Birds", "status", std::string("DO\x01NE"));
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_TRUE(RunTasks().empty());
    EXPECT_EQ(Key("Birds", "status"), std::string("DO\x01NE"));
    EXPECT_NE(Log().find("cannot be read"), std::string::npos);
}

TEST_F(LeechTest, APollFileWithCrAloneLosesOnlyTheSectionItsReadingRemoves) {
    // Written with CRs alone: Birds has no status left, Cars is downloading.
    std::string native;
    ASSERT_TRUE(plat::ToNative(poll, native));
    ircmaker::WriteText(native, "[Birds]\rstatus=\r[Cars]\rstatus=DOWNLOADING\rNick=servant\r"
                              "[SETTINGS]\rMaxUCLeeches=2\r");
    plat::ProfileFlushCache();
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_NE(Log().find("No longer Needed 1"), std::string::npos);
    EXPECT_EQ(plat::ProfileSectionNames(poll), (std::vector<std::string>{"Cars", "SETTINGS"}));
    EXPECT_EQ(Key("Cars", "status"), "DOWNLOADING");
    EXPECT_EQ(Key("Cars", "Nick"), "servant");
    EXPECT_EQ(Key("SETTINGS", "MaxUCLeeches"), "2");
    EXPECT_EQ(Coll("Cars").GetLeechStatus(), "DOWNLOADING");
    EXPECT_EQ(LeechQueueNames(), std::vector<std::string>{"CARS"});
    // The file is written back as the script saved it, with CRs alone.
    std::ifstream in(native, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "[Cars]\rstatus=DOWNLOADING\rNick=servant\r[SETTINGS]\rMaxUCLeeches=2\r");
}

// A poll file is read whatever its dates say: one dated ahead of the clock
// or back, empty or not, is whole when it ends in a line end; one without
// its last line end at once when it was saved long before by its disk's
// clock, else once it has stood a minute (dated ahead of the disk's clock:
// by the program's own watch).
TEST_F(LeechTest, APollFileIsReadWhateverItsDates) {
    std::string native;
    ASSERT_TRUE(plat::ToNative(poll, native));
    std::chrono::seconds passed{};
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + passed; });
    const std::string cars = "[Cars]\r\nstatus=DOWNLOADING\r\nNick=servant";
    struct Case {
        const char* name;
        std::string text;
        long ago;
        bool atOnce;
    } cases[] = {
        {"whole, an hour ahead", cars + "\r\n", -3600, true},
        {"whole, an hour back", cars + "\r\n", 3600, true},
        {"no line end, an hour back", cars, 3600, true},
        {"no line end, an hour ahead", cars, -3600, false},
        {"empty, an hour ahead", "", -3600, true},
        {"empty, an hour back", "", 3600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLeechManager();
        Coll("Cars").leechStatus.clear();
        plat::ForgetSharedFileObservations();  // found so at a start
        ircmaker::WriteText(native, c.text);
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= c.ago;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
        plat::ProfileFlushCache();
        ASSERT_TRUE(CheckScriptFile());
        const bool listsCars = !c.text.empty();
        EXPECT_EQ(Coll("Cars").GetLeechStatus(), listsCars && c.atOnce ? "DOWNLOADING" : "");
        if (!c.atOnce) {
            passed += std::chrono::seconds(61);
            ASSERT_TRUE(CheckScriptFile());
            EXPECT_EQ(Coll("Cars").GetLeechStatus(), "DOWNLOADING");
        }
        // A change of the file is made at once, and keeps what the script wrote.
        Write("Birds", "status", "RE_QUEUE");
        EXPECT_EQ(Key("Birds", "status"), "RE_QUEUE");
        if (listsCars) {
            EXPECT_EQ(Key("Cars", "Nick"), "servant");
        }
    }
    plat::SetProfileObservationClock({});
    const std::string log = Log();
    EXPECT_EQ(log.find("another program"), std::string::npos) << log;
}

// The script rewrites the poll file from its start, its first section first
// and the rest a moment later: a tick in between keeps the leech whose
// section is not written again yet. Once the short file has stood, the
// section missing is the script's answer.
TEST_F(LeechTest, APollFileRewrittenFromItsStartKeepsTheLeechesNotWrittenAgainYet) {
    std::string native;
    ASSERT_TRUE(plat::ToNative(poll, native));
    std::chrono::seconds passed{};
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + passed; });
    for (const bool restWritten : {true, false}) {
        SCOPED_TRACE(restWritten ? "the rest written a moment later" : "the file stays short");
        ResetLeechManager();
        ASSERT_TRUE(StartLeechCollection("Net", Coll("Birds"), 5, false));
        ASSERT_TRUE(StartLeechCollection("Net", Coll("Cars"), 5, false));
        const std::string birds = "[Birds]\r\nstatus=DOWNLOADING\r\n";
        const std::string whole = birds + "[Cars]\r\nstatus=DOWNLOADING\r\n";
        ircmaker::WriteText(native, whole);
        plat::ProfileFlushCache();
        ASSERT_TRUE(CheckScriptFile());
        ASSERT_EQ(LeechQueueNames(), (std::vector<std::string>{"BIRDS", "CARS"}));
        passed += std::chrono::seconds(10);
        ASSERT_TRUE(CheckScriptFile());

        ircmaker::WriteText(native, birds);  // its start
        plat::ProfileFlushCache();
        ASSERT_TRUE(CheckScriptFile());
        EXPECT_EQ(LeechQueueNames(), (std::vector<std::string>{"BIRDS", "CARS"})) << "Cars waits for its section";
        if (restWritten) {
            ircmaker::WriteText(native, whole);
            plat::ProfileFlushCache();
        }
        passed += std::chrono::seconds(10);
        ASSERT_TRUE(CheckScriptFile());
        EXPECT_EQ(LeechQueueNames(), restWritten ? (std::vector<std::string>{"BIRDS", "CARS"})
                                                 : std::vector<std::string>{"BIRDS"});
    }
    plat::SetProfileObservationClock({});
}

// The script may be writing a poll file when the tick comes: one whose last
// line has no line end is neither read nor written while the script may
// still be at it. The first tick that finds it whole reads it.
TEST_F(LeechTest, APollFileTheScriptIsStillWritingWaitsForTheNextTick) {
    std::string native;
    ASSERT_TRUE(plat::ToNative(poll, native));
    auto bytes = [&] {
        std::ifstream in(native, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    };
    auto write = [&](const std::string& text, std::ios::openmode mode) {
        std::ofstream(native, std::ios::binary | mode) << text;
    };

    // Cut after Cars' section line; a marker of the last run waits for its repair.
    const std::string cut = "[Birds]\r\nstatus=RE_QUEUE\r\n[Cars]\r\nsta";
    write(cut, std::ios::trunc);
    ASSERT_TRUE(PrepScriptFile());
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_EQ(bytes(), cut) << "nothing written into it";
    EXPECT_TRUE(TaskQueueNames().empty());
    EXPECT_TRUE(Coll("Cars").GetLeechStatus().empty()) << "nothing read of it";
    EXPECT_EQ(Log().find("No longer Needed"), std::string::npos);
    // The script finishes its line: the file is read, repaired first.
    write("tus=DOWNLOADING\r\n", std::ios::app);
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_EQ(Coll("Cars").GetLeechStatus(), "DOWNLOADING");
    EXPECT_EQ(Key("Birds", "status"), "RE_QUEUE") << "handled as the script's REQUEUE";
    EXPECT_EQ(TaskQueueNames(), std::vector<std::string>{"Check BIRDS"});
    ResetTaskQueueForTests();

    // Cut in Cars' section again, and left so past several ticks: its
    // section without a status is no answer. Nothing leaves, nothing is
    // written back, and Cars keeps its request time.
    ASSERT_TRUE(mdl::GetCollectionStore().WriteInt("Cars", "RequestTime", 24));
    const std::string held = "[Birds]\r\nstatus=DOWNLOADING\r\n[Cars]\r\nsta";
    write(held, std::ios::trunc);
    for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(CheckScriptFile());
    EXPECT_EQ(bytes(), held);
    EXPECT_EQ(Log().find("No longer Needed"), std::string::npos);
    EXPECT_EQ(Coll("Cars").GetLeechStatus(), "DOWNLOADING") << "left as the last whole reading had it";
    EXPECT_EQ(mdl::GetCollectionStore().GetShardInt("Cars", "RequestTime", 0), 24);
    // Whole again, Cars' section without its status: now that is an answer.
    write("[Birds]\r\nstatus=DOWNLOADING\r\n[Cars]\r\nNick=servant\r\n", std::ios::trunc);
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_NE(Log().find("No longer Needed 1"), std::string::npos);
    EXPECT_EQ(mdl::GetCollectionStore().GetShardInt("Cars", "RequestTime", 0), 0);
    EXPECT_EQ(bytes(), "[Birds]\r\nstatus=DOWNLOADING\r\n");
    EXPECT_EQ(Coll("Birds").GetLeechStatus(), "DOWNLOADING");
    EXPECT_TRUE(Coll("Cars").GetLeechStatus().empty());
    EXPECT_EQ(LeechQueueNames(), std::vector<std::string>{"BIRDS"});
}

// A check that ends while the script is part-way through writing a section
// changes nothing of the file then: the script's section survives whole, and
// the program's change is made by the next tick that finds the file whole.
TEST_F(LeechTest, AChangeAskedForWhileTheScriptIsWritingIsMadeAtTheNextTick) {
    std::string native;
    ASSERT_TRUE(plat::ToNative(poll, native));
    auto bytes = [&] {
        std::ifstream in(native, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    };
    ASSERT_TRUE(StartLeechCollection("Net", Coll("Birds"), 500, false));
    ASSERT_EQ(Key("Birds", "status"), "waiting");
    Log();
    Script({"--append", "[Cars]\r\nstatus=WAI"});
    const std::string torn = bytes();

    // The check of Birds ends: no longer needed, and a stop for Cars.
    RemoveFromUCPoll(&Coll("Birds"), "No longer needed 3");
    StopLeech("Net", Coll("Cars"), 0);
    EXPECT_EQ(bytes(), torn) << "nothing written into a file the script is writing";
    EXPECT_EQ(Coll("Birds").leechNetwork, "Net") << "the removal waits for the tick";
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_EQ(bytes(), torn) << "the tick waits too";

    Script({"--append", "TING\r\nChannel=#pics\r\n"});
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_EQ(Key("Birds", "status"), "") << "the removal was made";
    EXPECT_TRUE(Coll("Birds").leechNetwork.empty());
    EXPECT_EQ(Key("Cars", "status"), "stop") << "the stop was made, after the script's whole section";
    EXPECT_EQ(Key("Cars", "Channel"), "#pics");
    EXPECT_NE(Log().find("No longer needed 3"), std::string::npos);
}

// Changes still held when the program ends are made then where the file is
// whole, else named in red and the file left as the script writes it.
TEST_F(LeechTest, ChangesHeldWhenTheProgramEndsAreMadeOrNamed) {
    ASSERT_TRUE(StartLeechCollection("Net", Coll("Birds"), 500, false));
    Script({"--append", "[Dogs]\r\nstatus=WAI"});
    StopLeech("Net", Coll("Birds"), 0);
    EXPECT_EQ(Key("Birds", "status"), "waiting") << "held";
    Script({"--append", "TING\r\n"});
    WriteHeldPollChanges();
    EXPECT_EQ(Key("Birds", "status"), "stop") << "made at the end";

    Script({"--append", "[Eels]\r\nstatus=WAI"});
    ASSERT_TRUE(StartLeechCollection("Net", Coll("Cars"), 500, false));
    Log();
    WriteHeldPollChanges();
    EXPECT_NE(Log().find("1 change(s) of the poll file of NET not written: the script is still writing it"),
              std::string::npos);
    EXPECT_EQ(Key("Cars", "status"), "");
}

// A collection is leeched on its own network (its stored one, else its
// trigger's default): chosen on that network's turn only, and the leech after
// a hunt goes to that network's poll file.
TEST_F(LeechTest, ACollectionIsLeechedOnItsOwnNetwork) {
    auto birds = doc->FindCollectionByName("Birds");
    birds->autoUpdate = true;
    birds->SetNetwork("Other");
    birds->SetChannel("#b");
    const int64_t now = birds->GetStartLeech() + 86400;  // due
    EXPECT_FALSE(CanLeechCollection(*birds, "Net"));
    EXPECT_TRUE(FindIdleModeCollection("Net", true, now).empty());
    EXPECT_TRUE(CanLeechCollection(*birds, "other"));
    EXPECT_EQ(FindIdleModeCollection("other", true, now), std::vector<LeechCollection>{birds});
    StartAutoUpdateLeech(birds);
    EXPECT_EQ(plat::ProfileGetString("Birds", "status", "", doc->GetUCPollFilePath("Other")), "waiting");
    EXPECT_NE(Log().find("added to NMCLeech queue Other/#b"), std::string::npos);
    // Without a stored network, the trigger's default.
    birds->SetNetwork("");
    RemoveFromUCPoll(birds.get(), "test");
    EXPECT_TRUE(CanLeechCollection(*birds, "Net"));
    EXPECT_FALSE(CanLeechCollection(*birds, "Other"));
}

// "No replies" backs the next request off from the interval as stored, also
// when the record never read it.
TEST_F(LeechTest, NoRepliesBacksOffFromTheStoredInterval) {
    mdl::GetCollectionStore().WriteString("BIRDS", "RequestTime", "12");
    ASSERT_TRUE(StartLeechCollection("Net", Coll("Birds"), 500, false));
    RemoveFromUCPoll(&Coll("Birds"), "NOREPLIES");
    EXPECT_EQ(mdl::GetCollectionStore().GetShardString("BIRDS", "RequestTime"), "18");
    EXPECT_EQ(Coll("Birds").GetRequestTime(), 18);
}

TEST_F(LeechTest, ScriptRequestsAndReceivedCsv) {
    Script({"--settings", doc->GetSettingsIniPath(), "--check", "Cars,Nowhere"});
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_EQ(plat::ProfileGetString("NIMBAR2NMC", "Check", "", doc->GetSettingsIniPath()), "");
    EXPECT_NE(Log().find("Checking Collections (Torrent)"), std::string::npos);
    EXPECT_EQ(RunTasks(), std::vector<std::string>{"Check CARS"});

    // GOTCSV whose file name leads out of the NewCSV folder: nothing is taken.
    ircmaker::WriteText(irc / "extra" / "evil.csv", "a.jpg,1,00000001,\\,\r\n");
    Write("Birds", "status", "GOTCSV");
    Write("Birds", "CSV", ";..\\evil.csv");
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_TRUE(plat::ProfileKeyNames("Birds", poll).empty());
    EXPECT_TRUE(RunTasks().empty());
    EXPECT_EQ(Coll("Birds").GetCSVName().find("evil"), std::string::npos);
}

// A read-only settings file cannot lose the script's request once it is
// taken: the request is acted on once and its refused removal said once, not
// again at every tick; written anew by the script, it is taken again.
TEST_F(LeechTest, ARequestWhoseRemovalIsRefusedIsTakenOnceAndSaidOnce) {
    const std::string settings = doc->GetSettingsIniPath();
    const std::string native = plat::NativePath(settings);
    Script({"--settings", settings, "--check", "Cars"});
    Log();
    ASSERT_EQ(chmod(native.c_str(), 0444), 0);
    std::vector<std::string> ran;
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(CheckScriptFile());
        for (const std::string& task : RunTasks()) ran.push_back(task);
    }
    ASSERT_EQ(chmod(native.c_str(), 0644), 0);
    EXPECT_EQ(ran, std::vector<std::string>{"Check CARS"});
    std::string log = Log();
    auto count = [&log](const std::string& words) {
        int n = 0;
        for (std::size_t at = 0; (at = log.find(words, at)) != std::string::npos; at += words.size()) ++n;
        return n;
    };
    EXPECT_EQ(count("Checking Collections (Torrent)"), 1) << log;
    EXPECT_EQ(count("[NIMBAR2NMC] Check deleted"), 1) << "the refusal said once\n" << log;
    EXPECT_EQ(plat::ProfileGetString("NIMBAR2NMC", "Check", "", settings), "Cars");

    Script({"--settings", settings, "--check", "Cars"});
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_EQ(RunTasks(), std::vector<std::string>{"Check CARS"});
    EXPECT_EQ(plat::ProfileGetString("NIMBAR2NMC", "Check", "", settings), "");
}

// A poll file that cannot be written is not taken at all: every answer taken
// from it is a write, which would be refused and taken again at each tick.
// Said once; once it can be written, it is taken as before.
TEST_F(LeechTest, APollFileThatCannotBeWrittenIsSaidOnceAndTakenOnceItCanBe) {
    ASSERT_TRUE(plat::WritePrivateProfileString("SETTINGS", "news-Nobody", "a\tb\tc\td\tlist.csv", poll));
    const std::string native = plat::NativePath(poll);
    Log();
    ASSERT_EQ(chmod(native.c_str(), 0444), 0);
    for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(CheckScriptFile());
    ASSERT_EQ(chmod(native.c_str(), 0644), 0);
    const std::string log = Log();
    std::size_t said = 0;
    for (std::size_t at = 0; (at = log.find("cannot be written", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, 1u) << log;
    EXPECT_NE(log.find("the file is read-only"), std::string::npos) << log;
    EXPECT_EQ(log.find("news-Nobody"), std::string::npos) << "no refused write of it each tick\n" << log;
    EXPECT_FALSE(Key("SETTINGS", "news-Nobody").empty());
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_TRUE(Key("SETTINGS", "news-Nobody").empty()) << "taken once it can be written";
}

TEST_F(LeechTest, ACsvReceivedForALeechIsCheckedAsALeechSoTheLeechGoesOn) {
    // The file lists judge the received CSV against the current one.
    const ModelHooks saved = GetModelHooks();
    InstallFileListServices();
    OfferBirdsCsvWithOneMorePicture();
    LeechCheck("Birds");
    RunTasks();
    ASSERT_EQ(Key("Birds", "status"), "waiting");
    Write("Birds", "status", "GETCSV");  // the script is asked for the newest CSV first
    Script();
    ASSERT_EQ(Key("Birds", "status"), "GOTCSV");
    ASSERT_TRUE(CheckScriptFile());
    EXPECT_NE(Coll("Birds").GetCSVName().find("BIRDS_new"), std::string::npos) << Coll("Birds").GetCSVName();
    EXPECT_EQ(RunTasks(), std::vector<std::string>{"Check BIRDS"});
    // The check was a leech check: the collection still misses files, so the
    // request for them is written again.
    EXPECT_EQ(Key("Birds", "status"), "waiting");
    GetModelHooks() = saved;
}

TEST_F(LeechTest, ACsvReceivedForABurnedCollectionTakesItsBurnedCopyAsVerifiedBeforeTheCheck) {
    const ModelHooks saved = GetModelHooks();
    InstallFileListServices();
    OfferBirdsCsvWithOneMorePicture();
    LeechCheck("Birds");
    RunTasks();
    ASSERT_EQ(Key("Birds", "status"), "waiting");
    CCollectionInfo& birds = Coll("Birds");
    const std::string report = plat::NativePath(birds.GetReportFilePath());
    auto fileText = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream t;
        t << f.rdbuf();
        return t.str();
    };
    ASSERT_NE(fileText(report).find("Missing:            1"), std::string::npos) << "the check's own report";
    // Burned, and its CSV lost: the one the script brings is taken.
    birds.burned = 1;
    fs::remove(irc / "csv" / "Birds.csv");
    Write("Birds", "status", "GETCSV");
    Script();
    ASSERT_EQ(Key("Birds", "status"), "GOTCSV");
    ASSERT_TRUE(CheckScriptFile());

    // Offline, with the counts of the new CSV, and a report of every row present.
    EXPECT_NE(birds.GetCSVName().find("BIRDS_new"), std::string::npos) << birds.GetCSVName();
    EXPECT_EQ(birds.state, COLL_OFFLINE);
    EXPECT_EQ(birds.verifiedCount, 5);
    const std::string text = fileText(report);
    EXPECT_NE(text.find("Correct Files:      5"), std::string::npos) << text;
    EXPECT_NE(text.find("Missing:            0"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(irc / "collections" / "Birds" / "robin.jpg")) << "nothing on disk is touched";
    // The check asked for next finds the collection offline: it is not
    // queued and the entry leaves the poll file.
    EXPECT_TRUE(TaskQueueNames().empty());
    EXPECT_TRUE(plat::ProfileKeyNames("Birds", poll).empty());
    EXPECT_NE(Log().find("removed from NMCLeech queue - Reason Error 1"), std::string::npos);
    GetModelHooks() = saved;
}

TEST_F(LeechTest, ACsvChangeIsLoggedOnceByFileName) {
    CCollectionInfo& birds = Coll("Birds");
    birds.SetCSVPath(ircmaker::Win(irc / "csv" / "Birds.csv"), false, true);  // a new change
    EXPECT_TRUE(LogCSVChanged(birds, "", ircmaker::Win(irc / "csv" / "Birds_2.csv")));
    EXPECT_FALSE(LogCSVChanged(birds, "", ircmaker::Win(irc / "csv" / "Birds_2.csv")));
    const std::string log = Log();
    EXPECT_NE(log.find(" CSV for BIRDS. New file: Birds_2.csv - Old file: None"), std::string::npos) << log;
    EXPECT_EQ(log.find("Birds_2.csv", log.find("Birds_2.csv") + 1), std::string::npos) << "logged once";
    birds.SetCSVPath(ircmaker::Win(irc / "csv" / "Birds.csv"), false, true);
    EXPECT_TRUE(LogCSVChanged(birds, ircmaker::Win(irc / "csv" / "Birds_2.csv"), ircmaker::Win(irc / "csv" / "Birds.csv")));
    EXPECT_NE(Log().find("New file: Birds.csv - Old file: Birds_2.csv"), std::string::npos);
}

TEST_F(LeechTest, MenusAndCommands) {
    ircmaker::WriteText(irc / "nimbar" / "Settings" / "NMC_Settings.ini",
                        "[Channels]\r\nNetwork0=A;#x;#y\r\nNetwork1=B;#z\r\n[Default]\r\nNetwork=A\r\nChannel=#x\r\n");
    plat::ProfileFlushCache();
    doc->LoadNetworks();
    const auto now = MakeLeechNowNetworkMenu();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].items[0].id, 30000);
    EXPECT_EQ(now[0].items[1].id, 30001);
    EXPECT_EQ(now[1].items[0].id, 30100);
    const auto in = MakeNetworkMenu();
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].id, 31999);
    EXPECT_EQ(in[1].items[1].id, 31001);
    EXPECT_EQ(in[2].items[0].id, 31100);

    auto birds = doc->FindCollectionByName("Birds"), cars = doc->FindCollectionByName("Cars");
    OnSetLeechMenuItems(31100, {birds, cars});
    EXPECT_EQ(birds->GetEffectiveLeechNetwork(), "B");
    OnSetLeechMenuItems(31999, {birds, cars});
    EXPECT_EQ(birds->GetEffectiveLeechNetwork(), "A");

    // "Leech now": collections already leeched are passed over.
    birds->leechStatus = "WAITING";
    OnLeechMenuItems(30001, {birds, cars});
    EXPECT_EQ(TaskQueueNames(), std::vector<std::string>{"Check CARS"});
    EXPECT_EQ(cars->GetLeechChannel(), "#y");
    ResetTaskQueueForTests();
    OnLeechMenuItems(30999, {cars});  // an id the list no longer has
    EXPECT_TRUE(TaskQueueNames().empty());

    // Re-queue: "stop" in the section and one command line for the script.
    poll = doc->GetUCPollFilePath("A");
    birds->leechNetwork = "A";
    Write("Birds", "status", "DOWNLOADING");
    OnReQueueLeech({birds});
    EXPECT_EQ(Key("Birds", "status"), "stop");
    std::ifstream commands(irc / "nimbar" / "Settings" / "NimbarRemoteCommands.txt", std::ios::binary);
    std::stringstream text;
    text << commands.rdbuf();
    EXPECT_EQ(text.str(), "NBL_LeechStop BIRDS ReQueue\tA\r\n");
    // Exclude nick only while downloading.
    Write("Birds", "status", "WAITING");
    OnExcludeLeech(*birds);
    EXPECT_EQ(Key("Birds", "status"), "WAITING");
    Write("Birds", "status", "DOWNLOADING");
    OnExcludeLeech(*birds);
    EXPECT_EQ(Key("Birds", "status"), "ExcludeNick");
}

TEST_F(LeechTest, AutomaticChoice) {
    auto birds = doc->FindCollectionByName("Birds");
    birds->autoUpdate = true;
    const int64_t now = birds->GetStartLeech() + 86400;  // a day after its last start: due
    auto chosen = FindIdleModeCollection("Net", true, now);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], birds);
    // Not free to start: only priority -1 collections.
    EXPECT_TRUE(FindIdleModeCollection("Net", false, now).empty());
    birds->priority = -1;
    EXPECT_EQ(FindIdleModeCollection("Net", false, now).size(), 1u);
    // Chosen again only after two hours.
    birds->priority = 500;
    const int64_t before = std::time(nullptr);
    StartFindIdleModeCollection("Net", true);
    EXPECT_EQ(RunTasks(), (std::vector<std::string>{"Find collection to leech", "Check BIRDS"}));
    const int64_t after = std::time(nullptr);
    EXPECT_NE(Log().find("was chosen to be auto leeched"), std::string::npos);
    // Chosen at a second between `before` and `after`.
    EXPECT_FALSE(CanBeChosenAgain(*birds, before + 7200));
    EXPECT_TRUE(CanBeChosenAgain(*birds, after + 7201));
    // Without the auto-update flag and a threshold of 0, never.
    birds->autoUpdate = false;
    EXPECT_TRUE(FindIdleModeCollection("Net", true, now + 86400).empty());

    EXPECT_FALSE(IsTimeToCheckIdle("Net", 1000));
    EXPECT_FALSE(IsTimeToCheckIdle("net ", 1000 + 8 * 60));
    EXPECT_TRUE(IsTimeToCheckIdle("NET", 1001 + 8 * 60));
}

TEST_F(LeechTest, TheAutomaticChoiceWaitsForNoWindowAndItsLineAndCheckFollowOnce) {
    NoWaitView view;
    SetViewSink(&view);
    auto birds = doc->FindCollectionByName("Birds");
    birds->autoUpdate = true;
    StartFindIdleModeCollection("Net", true);
    EXPECT_EQ(RunTasks(), std::vector<std::string>{"Find collection to leech"});
    EXPECT_EQ(Log().find("was chosen to be auto leeched"), std::string::npos);
    EXPECT_TRUE(TaskQueueNames().empty());
    // Served by the window thread: the line, then the check.
    EXPECT_GE(view.Serve(), 1);
    EXPECT_NE(Log().find("was chosen to be auto leeched"), std::string::npos);
    EXPECT_EQ(TaskQueueNames(), std::vector<std::string>{"Check BIRDS"});
    // Chosen just now: not again within two hours, whether served or not.
    ResetTaskQueueForTests();
    StartFindIdleModeCollection("Net", true);
    EXPECT_EQ(RunTasks(), std::vector<std::string>{"Find collection to leech"});
    view.Serve();
    EXPECT_TRUE(TaskQueueNames().empty());
    SetViewSink(nullptr);
}

}  // namespace
