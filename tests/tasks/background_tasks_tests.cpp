// The CSV-making, fill, verify, CSV update, torrent and plug-in event tasks,
// and the commands on marked collections, on a document loaded from a
// generated IRC client folder.
#include "filelists/CacheSetup.h"
#include "filelists/Crc32.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextHelpers.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "media/TorrentBuilder.h"
#include "model/InstanceGuard.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/CheckTask.h"
#include "tasks/CsvTasks.h"
#include "tasks/FillVerifyTasks.h"
#include "tasks/MarkedCollections.h"
#include "tasks/PluginEvents.h"
#include "tasks/QueuedOperations.h"
#include "tasks/TaskQueue.h"
#include "tasks/UpdateTasks.h"
#include "tests/support/FileInventory.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/tasks/BackgroundFixture.h"
#include "tests/ui/IrcFolderMaker.h"
#include "tests/support/TestDocument.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include "tasks/HuntTask.h"
#include "tasks/TaskContext.h"

// The context the task thread gives each task: the queue's stop flag.
inline TaskContext& Task()
{
    static TaskContext context;
    return context;
}


namespace fs = std::filesystem;

namespace {

class Answers : public UserInteraction {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        asked.push_back(text);
        if (answers.empty()) return IDNO;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
    std::vector<std::string> asked;
    std::vector<int> answers;
};

// Records what a task tells the view; can press "Stop processing" when a
// given progress text arrives.
class RecordingView : public ViewSink {
public:
    struct Seen {
        unsigned msg;
        uintptr_t wParam;
        intptr_t lParam;
        std::string text, collection;
        std::shared_ptr<void> data;
    };
    intptr_t Send(const ViewMessage& m) override {
        ++sends;
        seen.push_back({m.msg, m.wParam, m.lParam, m.text, m.collection, m.data});
        if (!stopAt.empty() && m.msg == MSG_PROGRESS && m.wParam == PROG_TEXT && m.text == stopAt) OnStopProcessing();
        if (atStart && m.msg == MSG_PROGRESS && m.wParam == PROG_START) atStart();
        return 1;
    }
    void Post(const ViewMessage& m) override {
        ++posts;
        Send(m);
    }
    void UpdateAllViews(int, const std::string&) override {}
    void PostCall(std::function<void()> fn) override {
        if (holdPosts) held.push_back(std::move(fn));
        else fn();
    }
    // What the window thread does with the changes held so far, in order.
    void Serve() {
        for (size_t i = 0; i < held.size(); ++i) held[i]();
        held.clear();
    }
    // A task that waits on the window thread (a sent message) is counted.
    int Waits() const { return sends - posts; }
    std::vector<unsigned> Codes(unsigned msg) const {
        std::vector<unsigned> out;
        for (const Seen& s : seen)
            if (s.msg == msg) out.push_back(static_cast<unsigned>(s.wParam));
        return out;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const Seen& s : seen)
            if (s.msg == MSG_PROGRESS && s.wParam == PROG_TEXT) out.push_back(s.text);
        return out;
    }
    std::vector<Seen> seen;
    int sends = 0, posts = 0;
    bool holdPosts = false;
    std::vector<std::function<void()>> held;
    std::string stopAt;
    std::function<void()> atStart;  // what the window thread does as a task's progress starts
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A ZIP archive of one entry, as the repository sites serve a CSV.
void WriteZip(const fs::path& path, const std::string& entryName, const std::string& data) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(z, entryName.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(z), 0);
}

class BackgroundTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = bgtest::NewWorkFolder();
        fs::remove_all(work);
        folder = work / "irc";
        auto sample = ircmaker::Sample();
        // "Coll": 120 files listed, 125 on disk.
        ircmaker::Collection coll{"Coll", "The collection", {}};
        for (int i = 0; i < 120; ++i)
            coll.files.push_back({"f" + std::to_string(i) + ".jpg", i % 2 ? "\\" : "\\Sub\\", std::string(100 + i, 'a' + i % 26)});
        sample.push_back(coll);
        trigger = ircmaker::Make(folder, sample);
        for (int i = 120; i < 125; ++i)
            ircmaker::WriteText(folder / "collections" / "Coll" / ("f" + std::to_string(i) + ".jpg"), std::string(100 + i, 'z'));
        // Its CSV carries the state in its name and a comment on one row.
        std::string rows = ReadFile(folder / "csv" / "Coll.csv");
        const size_t eol = rows.find(",\r\n");
        rows.insert(eol + 1, "first file");
        fs::remove(folder / "csv" / "Coll.csv");
        ircmaker::WriteText(folder / "csv" / "Coll(Final)_120.csv", rows);
        std::string trg = ReadFile(trigger);
        const std::string from = "Coll.csv";
        trg.replace(trg.find(from), from.size(), "Coll(Final)_120.csv");
        ircmaker::WriteText(trigger, trg);

        SetUserInteraction(&ui);
        doc = OpenTestDocument(work, folder);
        ASSERT_TRUE(doc);
        ApplyCacheSettings();
        while (GetLogList().RemoveHead()) {
        }
        ProcessingEnabled = true;
        SetViewSink(&view);
        SetVerifyMarkerPause(0);
    }
    void TearDown() override {
        SetViewSink(nullptr);
        ResetTaskQueueForTests();
        doc.reset();
        SetUserInteraction(nullptr);
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    std::shared_ptr<CCollectionInfo> Coll(const std::string& name) {
        auto c = doc->FindCollectionByName(name);
        EXPECT_TRUE(c) << name;
        return c;
    }
    // Birds, burned (a newer issue of its list found is archived, not
    // taken), names Birds_3.csv, which is missing; its list lies beside it
    // as Birds_4.csv (returned).
    fs::path BurnedBirdsWithANewerListBeside(std::shared_ptr<CCollectionInfo>& birds) {
        birds = Coll("Birds");
        birds->WriteIsBurned(true);
        birds->SetCSVPath(ircmaker::Win(folder / "csv" / "Birds_3.csv"), false, true);
        const fs::path list = folder / "csv" / "Birds_4.csv";
        fs::rename(folder / "csv" / "Birds.csv", list);
        return list;
    }
    std::vector<std::string> Log() {
        std::vector<std::string> lines;
        while (auto e = GetLogList().RemoveHead()) lines.push_back(e->GetText());
        return lines;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& part) {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> FilesIn(const fs::path& dir) {
        std::vector<std::string> out;
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path work, folder, trigger;
    Answers ui;
    RecordingView view;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

}  // namespace

// --- CSV making -------------------------------------------------------------

TEST_F(BackgroundTaskTest, MakingACsvReplacesTheListAndKeepsTheOldOne) {
    auto c = Coll("Coll");
    CMakeCSVRequest request{c};
    EXPECT_EQ(DoMakeCSVInvoke(Task(), request), 1u);

    EXPECT_EQ(FilesIn(folder / "csv"), (std::vector<std::string>{"Birds.csv", "Cars.csv", "Coll(Final)_125.csv"}));
    EXPECT_EQ(c->GetCSVName(), ircmaker::Win(folder / "csv" / "Coll(Final)_125.csv"));
    EXPECT_EQ(FilesIn(folder / "extra" / "OldCSV"), (std::vector<std::string>{"Coll(Final)_120.csv"}));
    EXPECT_EQ(c->verifiedCount, 125);
    EXPECT_EQ(c->count, 125);
    // The check of the new list follows, directly behind, without a summary
    // line of its own.
    EXPECT_EQ(TaskQueueNames(), std::vector<std::string>{"Check COLL"});
    const auto log = Log();
    ASSERT_EQ(TaskQueue.size(), 1u);
    TaskQueue[0]->Run(Task());
    EXPECT_FALSE(Has(Log(), "Checked collection COLL"));
    ResetTaskQueueForTests();

    // Every file with its CRC-32, in its sub-folder; the comment is kept.
    const std::string csv = ReadFile(folder / "csv" / "Coll(Final)_125.csv");
    char row[64];
    std::snprintf(row, sizeof row, "f124.jpg,224,%08X,\\\\,\r\n", Crc32(std::string(224, 'z')));
    EXPECT_NE(csv.find(row), std::string::npos) << csv.substr(0, 300);
    if (fs::exists(work / "prog" / "Cache" / "COLL_CSV.cac") || fs::exists(work / "prog" / "Cache" / "COLL_CSV.zip")) {
        EXPECT_NE(csv.find(",first file\r\n"), std::string::npos);
    }
    EXPECT_TRUE(Has(log, "Created new csv for COLL. New file: ")) << log.size();
    EXPECT_TRUE(Has(log, "JPG : 125"));

    const auto texts = view.Texts();
    EXPECT_EQ(view.Codes(MSG_PROGRESS).front(), PROG_START);
    for (const char* t : {"Loading cache", "Loading files", "Making CSV", "Cleaning up"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
}

// A power cut at any moment after a command wrote a file and before its
// folder is flushed leaves no record naming a file that is not on the disk
// whole: each file is flushed under its temporary name, renamed, and its
// folder flushed before the call returns, and before the write of the
// record (or setting) that names it begins.
TEST_F(BackgroundTaskTest, EveryFileACommandWritesIsOnTheDiskBeforeARecordNamesIt) {
    using plat::durable::Entry;
    using plat::durable::Step;
    InstallTorrentBuilder<CTorrentBuilder>();
    GetTorrentTaskHooks().ask = [&](const std::string&, TorrentChoice& choice) {
        choice.outputFile = ircmaker::Win(work / "torrents" / "birds.torrent");
        choice.tracker = "http://tracker.example/announce";
        return true;
    };
    fs::create_directories(work / "torrents");
    const struct {
        const char* name;
        std::function<void()> run;
        fs::path file;         // the file written
        fs::path recordFolder;  // where the record that names it is written ("": none)
    } cases[] = {
        {"Make CSV's list", [&] { EXPECT_EQ(DoMakeCSV(Task(), Coll("Coll").get()), 1); },
         folder / "csv" / "Coll(Final)_125.csv", trigger.parent_path()},
        {"a torrent", [&] { MakeTorrentRequest birds{Coll("Birds")}; EXPECT_EQ(DoMakeTorrent(Task(), birds), 1u); },
         work / "torrents" / "birds.torrent", {}},
        {"a check's report", [&] { EXPECT_EQ(DoCheck(Task(), Coll("Birds").get(), false), 1); },
         folder / "reports" / "Birds.txt", {}},
    };
    const auto parentOf = [](const std::string& p) { return p.substr(0, p.rfind('/')); };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Entry> journal;
        {
            plat::durable::JournalKept kept;
            k.run();
            journal = kept.Entries();
        }
        ASSERT_TRUE(fs::exists(k.file));
        const std::string file = k.file.string(), folderOfFile = k.file.parent_path().string();
        // The file's bytes: flushed under a temporary name that then took a
        // name of the file's (Make CSV's list first takes its name in the
        // program's own folder, then moves into the list folder).
        int flushed = -1, named = -1, folderFlushed = -1;
        for (int i = 0; i < int(journal.size()); ++i) {
            const Entry& e = journal[i];
            if (named < 0 && (e.step == Step::Renamed || e.step == Step::Exchanged) &&
                e.to.substr(e.to.rfind('/') + 1) == k.file.filename().string())
                named = i;
            if (named < 0 && e.step == Step::FileSynced) flushed = i;
            if (e.step == Step::FolderSynced && e.path == folderOfFile && folderFlushed < 0) folderFlushed = i;
        }
        ASSERT_GE(named, 0);
        EXPECT_GE(flushed, 0) << "its bytes are flushed";
        EXPECT_EQ(journal[flushed].path, journal[named].path) << "the temporary renamed is the one flushed";
        ASSERT_GE(folderFlushed, 0) << "the folder of " << file << " is flushed";
        if (k.recordFolder.empty()) continue;
        // The first write of the record's file after the file was named.
        int recordWrite = -1;
        for (int i = named; i < int(journal.size()) && recordWrite < 0; ++i)
            if (journal[i].step == Step::Made && parentOf(journal[i].path) == k.recordFolder.string() &&
                journal[i].path.find("/.nmc-write-") != std::string::npos)
                recordWrite = i;
        ASSERT_GE(recordWrite, 0) << "the record naming it is written";
        EXPECT_LT(folderFlushed, recordWrite) << "the file's name is on the disk before its record is written";
    }
    GetTorrentTaskHooks() = {};
}

// The script changes the record's section while the list is being made:
// the list is placed (and the old one archived) only where the section is
// still there and still names the list the task started from.
TEST_F(BackgroundTaskTest, MadeCsvIsPlacedOnlyWhileTheScriptLeftTheRecordsListAsItWas) {
    struct Case {
        const char* what;
        std::function<std::string(std::string)> script;  // the trigger file's text as the script leaves it
        const char* says;                                  // "" for the case that places the list
    };
    auto replace = [](std::string t, const std::string& from, const std::string& to) {
        const size_t at = t.find(from);
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const Case cases[] = {
        {"section deleted",
         [](std::string t) {
             const size_t at = t.find("[Coll]"), end = t.find("\r\n[", at + 1);
             return t.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
         },
         "removed or renamed its section [COLL]"},
        {"section renamed", [&](std::string t) { return replace(t, "[Coll]", "[CollNew]"); },
         "removed or renamed its section [COLL]"},
        {"another list named", [&](std::string t) { return replace(t, "Coll(Final)_120.csv", "Other.csv"); },
         "changed its key csv in [COLL]"},
        {"unchanged", [](std::string t) { return t; }, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.what);
        if (i > 0) {
            TearDown();
            SetUp();
        }
        std::map<std::string, std::string> before;
        view.atStart = [&] {
            ircmaker::WriteText(trigger, k.script(ReadFile(trigger)));
            if (std::string(k.what) == "another list named") ircmaker::WriteText(folder / "csv" / "Other.csv", "x.jpg,1,00000000,\\,\r\n");
            before = Inventory(folder);
            view.atStart = nullptr;
        };
        auto c = Coll("Coll");
        const int count = c->count;
        EXPECT_EQ(DoMakeCSV(Task(), c.get()), 1);
        const auto after = Inventory(folder);
        const auto log = Log();
        std::vector<std::string> refusals;
        for (const auto& l : log)
            if (l.find("No new CSV") != std::string::npos) refusals.push_back(l);
        if (*k.says) {
            EXPECT_EQ(after, before);
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_NE(refusals[0].find("No new CSV placed for COLL, nothing moved to OldCSV: the script "),
                      std::string::npos) << refusals[0];
            EXPECT_NE(refusals[0].find(k.says), std::string::npos) << refusals[0];
            const std::string red = MakeRedText("|");
            EXPECT_EQ(refusals[0].rfind(red.substr(0, red.find('|')), 0), 0u) << "in red: " << refusals[0];
            EXPECT_NE(refusals[0].find("\"" + ircmaker::Win(folder / "csv" / "Coll(Final)_120.csv")),
                      std::string::npos) << refusals[0];
            EXPECT_FALSE(Has(log, "Created new csv for COLL"));
            EXPECT_EQ(c->count, count);
        } else {
            EXPECT_TRUE(refusals.empty());
            EXPECT_EQ(FilesIn(folder / "csv"), (std::vector<std::string>{"Birds.csv", "Cars.csv", "Coll(Final)_125.csv"}));
            EXPECT_EQ(FilesIn(folder / "extra" / "OldCSV"), (std::vector<std::string>{"Coll(Final)_120.csv"}));
            EXPECT_EQ(after.at("extra/OldCSV/Coll(Final)_120.csv"), before.at("csv/Coll(Final)_120.csv"));
            EXPECT_EQ(RemoveQuotes(plat::ProfileGetString("Coll", "csv", "", ircmaker::Win(trigger))),
                      ircmaker::Win(folder / "csv" / "Coll(Final)_125.csv"));
            EXPECT_EQ(c->count, 125);
        }
    }
}

TEST_F(BackgroundTaskTest, StoppedOrImpossibleCsvMakingChangesNothing) {
    auto c = Coll("Coll");
    const std::string before = ReadFile(folder / "csv" / "Coll(Final)_120.csv");
    view.stopAt = "Making CSV";
    EXPECT_EQ(DoMakeCSV(Task(), c.get()), 1);
    EXPECT_EQ(FilesIn(folder / "csv"), (std::vector<std::string>{"Birds.csv", "Cars.csv", "Coll(Final)_120.csv"}));
    EXPECT_EQ(ReadFile(folder / "csv" / "Coll(Final)_120.csv"), before);
    EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV"));
    EXPECT_EQ(c->verifiedCount, 0);
    EXPECT_EQ(view.Codes(MSG_PROGRESS).back(), PROG_END) << "the end message still follows";

    // A collection whose folder is gone: one line, no progress, nothing written.
    ProcessingEnabled = true;
    view.seen.clear();
    view.stopAt.clear();
    fs::remove_all(folder / "collections" / "Cars");
    EXPECT_EQ(DoMakeCSV(Task(), Coll("Cars").get()), 1);
    EXPECT_TRUE(Has(Log(), "Path for CARS does not exist"));
    EXPECT_TRUE(view.Codes(MSG_PROGRESS).empty());
    EXPECT_TRUE(fs::exists(folder / "csv" / "Cars.csv"));
}

TEST_F(BackgroundTaskTest, CsvOfAFolderLeavesOutExcludedFilesAndNeverReplacesAFile) {
    const fs::path in = work / "pics";
    ircmaker::WriteText(in / "a.jpg", "aaa");
    ircmaker::WriteText(in / "sub" / "b.JPG", "bbbb");
    ircmaker::WriteText(in / "notes.TXT", "n");
    ircmaker::WriteText(in / "c.png", "c");
    ircmaker::WriteText(work / "out" / "list_2.csv", "someone's file");
    auto r = std::make_unique<CMakeSingleCSVRequest>();
    r->input = ircmaker::Win(in);
    r->output = ircmaker::Win(work / "out" / "list.csv");
    r->exclude = "*.txt; *.PNG";
    EXPECT_EQ(DoMakeSingleCSV(Task(), *r), 1u);
    EXPECT_EQ(ReadFile(work / "out" / "list_2.csv"), "someone's file");
    const std::string csv = ReadFile(work / "out" / "list_2(1).csv");
    char rows[128];
    std::snprintf(rows, sizeof rows, "a.jpg,3,%08X,\\\\,\r\nb.JPG,4,%08X,\\sub\\,\r\n", Crc32("aaa"), Crc32("bbbb"));
    EXPECT_EQ(csv, rows);
    const auto log = Log();
    EXPECT_TRUE(Has(log, "Calculating CRC32 for 2 files in "));
    EXPECT_TRUE(Has(log, "CSV size. 7 bytes (0.00MB)"));

    // Everything excluded: no CSV.
    r->exclude = "*";
    EXPECT_EQ(DoMakeSingleCSV(Task(), *r), 1u);
    EXPECT_TRUE(Has(Log(), "No files found in "));
    EXPECT_EQ(FilesIn(work / "out").size(), 2u);
}

// --- fill ---------------------------------------------------------------------

TEST_F(BackgroundTaskTest, FillCopiesTheNeededFilesLaidOutAsTheNeedList) {
    GetProgramSettings().logHunt2File = 1;
    char need[512];
    std::snprintf(need, sizeof need,
                  "robin.jpg,3000,%08X,\\Sub\\,\r\nowl.jpg,5200,%08X,\\,\r\nred.jpg,3000,%08X,\\..\\..\\,\r\n"
                  "gone.jpg,9,00000009,\\,\r\n",
                  Crc32(std::string(3000, 'r')), Crc32(std::string(5200, 'o')), Crc32(std::string(3000, 'r')));
    ircmaker::WriteText(work / "need.csv", need);
    auto birds = Coll("Birds");
    const std::string fills = ircmaker::Win(work / "fills", true);
    EXPECT_EQ(DoFill(Task(), ircmaker::Win(work / "need.csv"), fills, birds->GetPath(), birds.get()), 1);
    GetProgramSettings().logHunt2File = 0;

    const fs::path target = work / "fills" / "BIRDS";
    EXPECT_EQ(ReadFile(target / "Sub" / "robin.jpg"), std::string(3000, 'r'));
    EXPECT_EQ(ReadFile(target / "owl.jpg"), std::string(5200, 'o'));
    EXPECT_TRUE(fs::exists(folder / "collections" / "Birds" / "robin.jpg")) << "copied, never moved";
    for (const auto& e : fs::recursive_directory_iterator(work))
        EXPECT_FALSE(e.path().filename() == "red.jpg") << "a row naming a place outside gets nothing: " << e.path();
    const auto log = Log();
    EXPECT_TRUE(Has(log, "Found 2 files for BIRDS")) << "robin counts once though two rows match it";
    EXPECT_TRUE(Has(log, "Files located in " + fills + "BIRDS"));
    EXPECT_EQ(FilesIn(work / "prog" / "Log" / "Hunt").size(), 1u);
    const auto codes = view.Codes(MSG_PROGRESS);
    EXPECT_EQ(codes.front(), PROG_START);
    EXPECT_EQ(std::vector<unsigned>(codes.end() - 2, codes.end()), (std::vector<unsigned>{PROG_END, PROG_CLEAR}));
}

TEST_F(BackgroundTaskTest, FillOfAnOfflineCollectionReadsTheSavedFolder) {
    const fs::path saved = work / "elsewhere";
    fs::copy(folder / "collections" / "Cars", saved, fs::copy_options::recursive);
    fs::remove_all(folder / "collections" / "Cars");
    auto cars = Coll("Cars");
    cars->state = COLL_OFFLINE;
    char need[128];
    std::snprintf(need, sizeof need, "beetle.jpg,7000,%08X,\\,\r\n", Crc32(std::string(7000, 'b')));
    ircmaker::WriteText(work / "need.csv", need);
    EXPECT_EQ(DoFill(Task(), ircmaker::Win(work / "need.csv"), ircmaker::Win(work / "fills", true), ircmaker::Win(saved, true),
                     cars.get()),
              1);
    EXPECT_TRUE(fs::exists(work / "fills" / "CARS" / "beetle.jpg"));

    // Online but not checkable (its CSV is gone): refused without a word.
    cars->state = COLL_ONLINE;
    fs::remove(folder / "csv" / "Cars.csv");
    Log();
    EXPECT_EQ(DoFill(Task(), ircmaker::Win(work / "need.csv"), ircmaker::Win(work / "fills2", true), ircmaker::Win(saved, true),
                     cars.get()),
              0);
    const auto log = Log();
    EXPECT_FALSE(Has(log, "fills for")) << log.front();
    EXPECT_FALSE(fs::exists(work / "fills2"));
}

// --- verify --------------------------------------------------------------------

TEST_F(BackgroundTaskTest, AVerifyBatchSumsTheMissingFilesOfTheCopies) {
    // Birds' backup holds one of its four files; Cars' is complete.
    auto birds = Coll("Birds"), cars = Coll("Cars");
    const fs::path birdsCopy = work / "backup" / "Birds", carsCopy = work / "backup" / "Cars";
    ircmaker::WriteText(birdsCopy / "robin.jpg", std::string(3000, 'r'));
    fs::copy(folder / "collections" / "Cars", carsCopy, fs::copy_options::recursive);
    birds->SetHDPath(ircmaker::Win(birdsCopy, true));
    cars->SetHDPath(ircmaker::Win(carsCopy));

    VerifyTaskArgs start{nullptr, kVerifyBatchStart}, end{nullptr, kVerifyBatchEnd};
    VerifyTaskArgs b{birds, 0}, k{cars, 0};
    EXPECT_EQ(DoVerify(Task(), &start, true), 1);
    EXPECT_EQ(DoVerify(Task(), &b, true), 1);
    EXPECT_EQ(DoVerify(Task(), &k, true), 1);
    EXPECT_EQ(DoVerify(Task(), &end, true), 1);
    EXPECT_EQ(GetVerifyErrorCount(), 3) << "the backup folder is compared, not the collection folder";
    const auto log = Log();
    EXPECT_TRUE(Has(log, MakeRedText("Found 3 missing files (4 total)")));
    EXPECT_TRUE(Has(log, MakeGreenText("Found 0 missing files (2 total)")));
    EXPECT_TRUE(Has(log, MakeGreenText("Location : " + ircmaker::Win(birdsCopy, true))));
    EXPECT_TRUE(Has(log, MakeRedText("******************** Done verifying 3 errors found ********************")));
    EXPECT_FALSE(Has(log, "Burn Verify Run")) << "a backup is no burned copy";
    EXPECT_EQ(birds->verifiedCount, 0) << "a verify changes no count";
    EXPECT_TRUE(fs::exists(folder / "collections" / "Birds" / "robin.jpg"));

    // An empty batch: the green line.
    DoVerify(Task(), &start, true);
    DoVerify(Task(), &end, true);
    EXPECT_TRUE(Has(Log(), MakeGreenText("******************** Done verifying 0 errors found ********************")));

    // Processing stopped: a marker does nothing.
    ProcessingEnabled = false;
    EXPECT_EQ(DoVerify(Task(), &end, true), 0);
    EXPECT_TRUE(Log().empty());
}

TEST_F(BackgroundTaskTest, AVerifyThatCannotCompareIsNoSuccess) {
    auto birds = Coll("Birds");
    VerifyTaskArgs start{nullptr, kVerifyBatchStart}, b{birds, 0};
    DoVerify(Task(), &start, false);
    // CD kind without CSV file: the reason, no count, the burn path let go.
    fs::rename(folder / "csv" / "Birds.csv", work / "Birds.csv");
    birds->burnPath = ircmaker::Win(folder / "collections" / "Birds", true);
    EXPECT_EQ(DoVerify(Task(), &b, false), 1);
    EXPECT_EQ(birds->GetWorkPath(), birds->folderPath);
    const auto refused = Log();
    EXPECT_TRUE(Has(refused, "Could not verify Birds of the world (BIRDS) Reason: "));
    EXPECT_FALSE(Has(refused, "Burn Verify Run")) << "no copy was compared";
    EXPECT_EQ(GetVerifyErrorCount(), 0);

    // A hard-disk verify with no backup folder recorded is refused.
    fs::rename(work / "Birds.csv", folder / "csv" / "Birds.csv");
    birds->SetHDPath("");
    EXPECT_EQ(DoVerify(Task(), &b, true), 1);
    EXPECT_TRUE(Has(Log(), "No hard-disk backup folder is recorded"));

    // A CSV with a row that is no row cannot vouch for the copy: an error of the batch.
    ircmaker::WriteText(folder / "csv" / "Birds.csv", "robin.jpg,3000\r\n");
    birds->SetHDPath(ircmaker::Win(folder / "collections" / "Birds", true));
    EXPECT_EQ(DoVerify(Task(), &b, true), 1);
    EXPECT_GE(GetVerifyErrorCount(), 1);
    EXPECT_TRUE(Has(Log(), "could not be compared with its CSV"));
}

TEST_F(BackgroundTaskTest, AVerifyKeepsTheRecordItStartedWithAndLeavesTheRecordsWorkPath) {
    auto birds = Coll("Birds");
    const fs::path copy = work / "backup" / "Birds";
    fs::create_directories(copy);
    fs::copy(folder / "collections" / "Birds", copy, fs::copy_options::recursive);
    const std::string csv = birds->GetCSVName();
    const std::string own = birds->GetWorkPath();
    // While the copy is compared, the window thread points the record at
    // another CSV and another backup: the run compares what it started with.
    birds->SetHDPath(ircmaker::Win(copy, true));
    view.atStart = [&] {
        RecordLock lock = birds->LockRecord();  // as the window thread changes a record
        birds->csvPath = ircmaker::Win(work / "gone.csv");
        birds->hdBackupPath = ircmaker::Win(work / "nowhere", true);
    };
    VerifyTaskArgs start{nullptr, kVerifyBatchStart}, b{birds, 0};
    DoVerify(Task(), &start, true);
    EXPECT_EQ(DoVerify(Task(), &b, true), 1);
    EXPECT_EQ(GetVerifyErrorCount(), 1) << "the eagle is missing from the copy too";
    auto log = Log();
    EXPECT_TRUE(Has(log, MakeRedText("Found 1 missing files (4 total)")));
    EXPECT_TRUE(Has(log, MakeGreenText("CSV : " + csv)));

    // A burned copy's verify: the window thread still sees the collection's
    // own folder as its work path while the burned copy is compared.
    {
        RecordLock lock = birds->LockRecord();  // the preparing thread reads it meanwhile
        birds->csvPath = csv;
        birds->burnPath = ircmaker::Win(copy, true);
    }
    std::string seenWorkPath;
    view.atStart = [&] { seenWorkPath = birds->GetWorkPath(); };
    DoVerify(Task(), &start, false);
    EXPECT_EQ(DoVerify(Task(), &b, false), 1);
    EXPECT_EQ(seenWorkPath, own);
    EXPECT_EQ(GetVerifyErrorCount(), 1);
    log = Log();
    EXPECT_TRUE(Has(log, MakeGreenText("Location : " + ircmaker::Win(copy, true))));
    // A burned copy's verify ends with its counts, as a backup's does: the
    // "Burn Verify Run" line belongs to a check, never to a verify.
    EXPECT_TRUE(Has(log, MakeRedText("Found 1 missing files (4 total)")));
    EXPECT_FALSE(Has(log, "Burn Verify Run"));
}

// --- CSV update, torrent, plug-in events ----------------------------------------

TEST_F(BackgroundTaskTest, CsvUpdateEndsWithTheCodeOfItsKind) {
    struct Case {
        const char* what;
        bool askedByUser, fromChannel, fromHuntFolders;
        unsigned endCode;
    };
    const Case cases[] = {
        {"channel, asked by the user", true, true, false, kCsvUpdateEndedLeech},
        {"channel, automatic", false, true, false, kCsvUpdateEnded},
        {"CSV hunt folders", true, false, true, kCsvUpdateEnded},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        view.seen.clear();
        UpdateCsvTaskArgs a{Coll("Birds"), {}};
        a.options.askedByUser = k.askedByUser;
        a.options.fromChannel = k.fromChannel;
        a.options.fromHuntFolders = k.fromHuntFolders;
        EXPECT_EQ(DoUpdateCSV(Task(), a), 1u);
        EXPECT_EQ(view.Codes(MSG_TICK_CSV), std::vector<unsigned>{k.endCode}) << "no site is asked";
        // The end names the record itself: another trigger's file may hold its name.
        EXPECT_EQ(view.seen.back().data, a.collection);
    }
    // A burned collection that has its CSV keeps it, silently, unless forced.
    view.seen.clear();
    auto birds = Coll("Birds");
    birds->burned = 1;
    UpdateCsvTaskArgs a{birds, {}};
    a.options.fromChannel = true;
    DoUpdateCSV(Task(), a);
    EXPECT_TRUE(view.seen.empty());
    birds->forceFetch = true;
    DoUpdateCSV(Task(), a);
    EXPECT_EQ(view.Codes(MSG_TICK_CSV), std::vector<unsigned>{kCsvUpdateEnded});
}

TEST_F(BackgroundTaskTest, AUserUpdateAsksEverySiteOnceAndAnAutomaticOneTheFirst) {
    const fs::path web = work / "web";
    fs::create_directories(web);
    LoopbackHttp server(web.string());
    ASSERT_TRUE(server.Ok());
    ircmaker::WriteText(web / "reply.txt", "FOUND=FALSE<br>URL=<br>ROWCOUNT=0\r\n");
    std::string sites;
    for (const char* s : {"A", "B", "C"})
        sites += std::string("[") + s + "]\r\nC3=" + server.Url("/reply.txt?trigger=") + "\r\nC6=" + s + "\r\n";
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NB-csv-Reps.ini", sites);
    auto requests = [&] {
        const std::string log = ReadFile(web / "requests.log");
        return std::count(log.begin(), log.end(), '\n');
    };

    UpdateCsvTaskArgs user{Coll("Birds"), {}};
    user.options.askedByUser = true;
    EXPECT_EQ(DoUpdateCSV(Task(), user), 1u);
    EXPECT_EQ(requests(), 3);
    const auto log = Log();
    for (const char* line : {"BIRDS was not found on A", "Trying to get file on B", "BIRDS was not found on B",
                             "Trying to get file on C", "BIRDS was not found on C"})
        EXPECT_TRUE(Has(log, line)) << line;
    EXPECT_EQ(view.Codes(MSG_TICK_CSV), (std::vector<unsigned>{0, 0, 0, kCsvUpdateEnded}));

    // The site chosen by the user is the only one asked.
    user.options.siteIndex = 1;
    DoUpdateCSV(Task(), user);
    EXPECT_EQ(requests(), 4);
    EXPECT_FALSE(Has(Log(), "Trying to get file on"));

    // The automatic update asks the first site and logs nothing of its own.
    view.seen.clear();
    UpdateCsvTaskArgs automatic{Coll("Birds"), {}};
    DoUpdateCSV(Task(), automatic);
    EXPECT_EQ(requests(), 5);
    EXPECT_FALSE(Has(Log(), "was not found"));
    EXPECT_EQ(view.Codes(MSG_TICK_CSV), (std::vector<unsigned>{0, kCsvUpdateEnded}));
    EXPECT_EQ(view.Waits(), 0);
}

// The repository site of the CSV update tests, on 127.0.0.1: its reply
// names a ZIP it serves; every request is logged.
struct CsvSite {
    CsvSite(const fs::path& docroot, const fs::path& settings)
        : web(docroot), server((fs::create_directories(docroot), docroot.string())) {
        ircmaker::WriteText(settings / "NB-csv-Reps.ini",
                            "[Site]\r\nC3=" + server.Url("/reply.txt?trigger=") + "\r\nC6=Site\r\n");
    }
    // The reply: found, the ZIP named, with the CRC-32 and rows of the list in it.
    void Serve(const std::string& zipName, const std::string& entry, const std::string& rows, uint32_t crc) {
        WriteZip(web / zipName, entry, rows);
        char text[16];
        std::snprintf(text, sizeof text, "%08X", crc);
        ircmaker::WriteText(web / "reply.txt", "FOUND=TRUE<br>URL=" + server.Url("/get?file=" + zipName) +
                                                   "<br>CRC32=" + text + "<br>ROWCOUNT=" +
                                                   std::to_string(std::count(rows.begin(), rows.end(), '\n')) + "\r\n");
    }
    std::string Requests() const { return ReadFile(web / "requests.log"); }
    fs::path web;
    LoopbackHttp server;
};

// A list from the repository named as another collection's CSV in the same
// folder takes a free name: the other collection's list and record stay.
TEST_F(BackgroundTaskTest, AFetchedListNamedAsAnotherCollectionsCsvTakesAFreeName) {
    CsvSite site(work / "web", folder / "nimbar" / "Settings");
    ASSERT_TRUE(site.server.Ok());
    auto birds = Coll("Birds"), cars = Coll("Cars");
    const std::string carsCsv = cars->GetCSVName(), carsRows = ReadFile(folder / "csv" / "Cars.csv");
    const std::string birdsRows = ReadFile(folder / "csv" / "Birds.csv");
    site.Serve("Cars.zip", "Cars.csv", birdsRows, 1);
    birds->forceFetch = true;
    UpdateCsvTaskArgs get{birds, {}};
    get.options.askedByUser = true;
    EXPECT_EQ(DoUpdateCSV(Task(), get), 1u);
    EXPECT_NE(site.Requests().find("/get?file=Cars.zip"), std::string::npos);
    EXPECT_EQ(ReadFile(folder / "csv" / "Cars.csv"), carsRows);
    EXPECT_EQ(cars->GetCSVName(), carsCsv);
    EXPECT_EQ(birds->GetCSVName(), ircmaker::Win(folder / "csv" / "Cars(1).csv"));
    EXPECT_EQ(ReadFile(folder / "csv" / "Cars(1).csv"), birdsRows);
    EXPECT_EQ(FilesIn(folder / "extra" / "OldCSV"), std::vector<std::string>{"Birds.csv"}) << "only its own list";
}

// The CSV update of a collection whose CSV is missing while a newer issue
// of it lies beside it: the list found is taken before anything is fetched,
// and the site, whose reply names the list found (its CRC-32) but whose ZIP
// holds another, is not asked for its ZIP.
TEST_F(BackgroundTaskTest, AGetCsvTakesTheListItHuntsBeforeItDownloadsAnything) {
    CsvSite site(work / "web", folder / "nimbar" / "Settings");
    ASSERT_TRUE(site.server.Ok());
    auto birds = Coll("Birds");
    birds->SetCSVPath(ircmaker::Win(folder / "csv" / "Birds_3.csv"), false, true);
    fs::rename(folder / "csv" / "Birds.csv", folder / "csv" / "Birds_4.csv");
    const std::string rows = ReadFile(folder / "csv" / "Birds_4.csv");
    doc->csvHuntFolders = {ircmaker::Win(folder / "csv", true)};
    site.Serve("Other.zip", "Birds_4.csv", "robin.jpg,3000,00000001,\\\\,\r\n", Crc32(rows));
    view.holdPosts = true;  // the window thread takes the record's changes later
    UpdateCsvTaskArgs get{birds, {}};
    get.options.askedByUser = true;
    EXPECT_EQ(DoUpdateCSV(Task(), get), 1u);
    EXPECT_EQ(site.Requests().find("/get"), std::string::npos) << site.Requests();
    view.Serve();
    EXPECT_EQ(birds->GetCSVName(), ircmaker::Win(folder / "csv" / "Birds_4.csv"));
    EXPECT_EQ(ReadFile(folder / "csv" / "Birds_4.csv"), rows);
    const auto log = Log();
    EXPECT_TRUE(Has(log, " CSV for BIRDS. New file: " + ircmaker::Win(folder / "csv" / "Birds_4.csv"))) << log.size();
    EXPECT_TRUE(Has(log, "No new CSV for BIRDS was found on Site"));
    EXPECT_EQ(view.Waits(), 0);
}

// The hunt of the CSV hunt folders while the script has named the list
// beside the missing one as the record's (after the row was read): that list
// is the record's, so it is not archived as a newer issue of a burned
// collection's list; the row is read again.
TEST_F(BackgroundTaskTest, AGetCsvLeavesTheListTheScriptNamedAfterTheRowWasRead) {
    std::shared_ptr<CCollectionInfo> birds;
    const fs::path named = BurnedBirdsWithANewerListBeside(birds), trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    const std::string rows = ReadFile(named);
    std::string text = ReadFile(trigger);
    const std::string was = "csv=\"" + ircmaker::Win(folder / "csv" / "Birds_3.csv") + "\"";
    ASSERT_NE(text.find(was), std::string::npos);
    text.replace(text.find(was), was.size(), "csv=" + ircmaker::Win(named));
    ircmaker::WriteText(trigger, text);
    doc->csvHuntFolders = {ircmaker::Win(folder / "csv", true)};
    UpdateCsvTaskArgs get{birds, {}};
    get.options.askedByUser = true;
    get.options.fromHuntFolders = true;
    DoUpdateCSV(Task(), get);
    view.Serve();
    EXPECT_EQ(ReadFile(named), rows);
    EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV")) << "nothing archived";
    EXPECT_NE(ReadFile(trigger).find("csv=" + ircmaker::Win(named)), std::string::npos);
    const auto log = Log();
    EXPECT_TRUE(Has(log, "BIRDS: " + ircmaker::Win(named) + " is the list its record names now; the row is read again"))
        << log.size();
    EXPECT_FALSE(Has(log, " CSV for BIRDS. New file: "));
}

// The same hunt while the script rewrites the trigger file from its start
// to add a record naming the list beside the missing one (not written yet
// as the hunt reads it): the list stays where it is, with a line. Once the
// file stands, it is left as that record's; once the script has removed
// that record and the file stands again, it is archived as before.
TEST_F(BackgroundTaskTest, AGetCsvLeavesAListWhileTheTriggerFileIsRewrittenAndJudgesItOnceTheFileStands) {
    std::shared_ptr<CCollectionInfo> birds;
    const fs::path list = BurnedBirdsWithANewerListBeside(birds), trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    const std::string rows = ReadFile(list), before = ReadFile(trigger);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before.back(), '\n');
    const std::string withExtra = before + "[Extra]\r\nName=Extra\r\ncsv=" + ircmaker::Win(list) + "\r\n";
    auto passed = std::chrono::steady_clock::duration::zero();
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + passed; });
    // The script's write as the program sees it, and the file standing after it.
    auto scriptWrites = [&](const std::string& text, bool stands) {
        ircmaker::WriteText(trigger, text);
        plat::SharedFileChangedLately(ircmaker::Win(trigger));
        if (stands) {
            passed += std::chrono::seconds(30);
            ASSERT_FALSE(plat::SharedFileChangedLately(ircmaker::Win(trigger)));
        }
    };
    doc->csvHuntFolders = {ircmaker::Win(folder / "csv", true)};
    auto hunt = [&] {
        UpdateCsvTaskArgs get{birds, {}};
        get.options.askedByUser = true;
        get.options.fromHuntFolders = true;
        DoUpdateCSV(Task(), get);
        view.Serve();
    };
    const std::string left = "BIRDS: " + ircmaker::Win(list) + " is left where it is for now: " +
                             ircmaker::Win(trigger) + " is being written by another program just now and may name it";

    scriptWrites(before, true);
    scriptWrites(before, false);  // rewritten from its start: [Extra] not there yet
    hunt();
    EXPECT_EQ(ReadFile(list), rows);
    EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV")) << "nothing archived";
    EXPECT_TRUE(Has(Log(), left));

    scriptWrites(withExtra, true);
    hunt();
    EXPECT_EQ(ReadFile(list), rows) << "the list [Extra] names";
    EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV"));

    scriptWrites(before, true);
    hunt();
    EXPECT_FALSE(fs::exists(list));
    EXPECT_EQ(FilesIn(folder / "extra" / "OldCSV"), std::vector<std::string>{"Birds_4.csv"});
    plat::SetProfileObservationClock({});
}

TEST_F(BackgroundTaskTest, TorrentOfACollectionIsBuiltAndItsFolderRemembered) {
    InstallTorrentBuilder<CTorrentBuilder>();
    SetTorrentPollInterval(5);
    const std::string out = ircmaker::Win(work / "torrents" / "birds.torrent");
    std::string proposed;
    GetTorrentTaskHooks().ask = [&](const std::string&, TorrentChoice& choice) {
        proposed = choice.outputFile;
        choice.outputFile = out;
        choice.tracker = "http://tracker.example/announce";
        return true;
    };
    fs::create_directories(work / "torrents");
    MakeTorrentRequest birds{Coll("Birds")};
    EXPECT_EQ(DoMakeTorrent(Task(), birds), 1u);
    EXPECT_EQ(proposed, "c:\\BIRDS.torrent");
    EXPECT_TRUE(fs::exists(work / "torrents" / "birds.torrent"));
    char folderUsed[2048] = {};
    plat::GetPrivateProfileString("Misc", "TorrentPath", "", folderUsed, sizeof folderUsed, GetSettingsIniPath());
    EXPECT_EQ(std::string(folderUsed), ircmaker::Win(work / "torrents", true));
    EXPECT_TRUE(Has(Log(), "Torrent for Birds of the world (BIRDS) saved as " + out));
    const auto codes = view.Codes(MSG_PROGRESS);
    EXPECT_EQ(codes.front(), PROG_TORRENT_START);
    EXPECT_EQ(codes.back(), PROG_CLEAR2);
    EXPECT_EQ(view.Waits(), 0);

    // Cancelled: nothing logged or written.
    GetTorrentTaskHooks().ask = [](const std::string&, TorrentChoice&) { return false; };
    EXPECT_EQ(DoMakeTorrent(Task(), birds), 0u);
    EXPECT_TRUE(Log().empty());
    GetTorrentTaskHooks() = {};

    EXPECT_EQ(TorrentPercent(0, 1000), 0);
    EXPECT_EQ(TorrentPercent(1000, 1000), 100);
    EXPECT_EQ(TorrentPercent(0, 0), 0);
}

// Another collection's folder in the collection's folder holds that
// collection's files: the torrent does not list them.
TEST_F(BackgroundTaskTest, ATorrentLeavesOutAnotherCollectionsFolderInIt) {
    const fs::path birds = folder / "collections" / "Birds", shared = birds / "Shared";
    fs::rename(folder / "collections" / "Cars", shared);
    Coll("Cars")->SetPath(ircmaker::Win(shared, true));
    struct Recorder : TorrentJob {
        std::vector<std::string>* added;
        explicit Recorder(std::vector<std::string>* a) : added(a) {}
        bool SetName(const std::string&) override { return true; }
        bool SetOutputFile(const std::string&) override { return true; }
        bool SetAnnounce(const std::string&) override { return true; }
        bool SetComment(const std::string&) override { return true; }
        bool AddFile(const std::string& path) override {
            added->push_back(path);
            return true;
        }
        bool Start() override { return false; }
        bool Poll(uint64_t&, uint64_t&) override { return false; }
        void Stop() override {}
        bool Succeeded() const override { return false; }
        std::string GetError() const override { return "not built here"; }
    };
    std::vector<std::string> added;
    GetTorrentTaskHooks().ask = [&](const std::string&, TorrentChoice& choice) {
        choice.outputFile = ircmaker::Win(work / "birds.torrent");
        return true;
    };
    GetTorrentTaskHooks().makeBuilder = [&](uint32_t) { return std::make_unique<Recorder>(&added); };
    MakeTorrentRequest request{Coll("Birds")};
    DoMakeTorrent(Task(), request);
    GetTorrentTaskHooks() = {};
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{ircmaker::Win(birds / "Night" / "owl.jpg"),
                                               ircmaker::Win(birds / "robin.jpg"), ircmaker::Win(birds / "sparrow.jpg")}));
}

// Another collection's folder in the collection's folder holds that
// collection's files: every command that lists the collection's own files
// leaves them out, however the folder is reached.
struct NestedCase {
    const char* command;
    // Runs the command on Birds (Cars' folder lies in it, as Shared) and
    // answers the text of what it made: the list, the files placed, the log.
    std::function<std::string()> run;
    std::vector<std::string> named, notNamed;
};

TEST_F(BackgroundTaskTest, CommandsOnACollectionLeaveOutAnotherCollectionsFolderInIt) {
    const std::string beetleRow = [] {
        char row[64];
        std::snprintf(row, sizeof row, "beetle.jpg,7000,%08X,\\Shared\\,\r\n", Crc32(std::string(7000, 'b')));
        return std::string(row);
    }();
    const std::vector<NestedCase> cases = {
        {"verify",
         [&] {
             // Birds' list claims a file at Cars' place; the copy compared is
             // Birds' own folder.
             auto birds = Coll("Birds");
             const fs::path csv = plat::NativePath(birds->GetCSVName());
             ircmaker::WriteText(csv, ReadFile(csv) + beetleRow);
             birds->SetHDPath(birds->GetPath());
             VerifyTaskArgs start{nullptr, kVerifyBatchStart}, b{birds, 0};
             DoVerify(Task(), &start, true);
             EXPECT_EQ(DoVerify(Task(), &b, true), 1);
             std::string log;
             for (const std::string& line : Log()) log += line + "\n";
             return log;
         },
         {"Found 2 missing files (5 total)"},
         {"Found 1 missing files"}},
        {"Make CSV",
         [this] {
             auto birds = Coll("Birds");
             EXPECT_EQ(DoMakeCSV(Task(), birds.get()), 1);
             return ReadFile(plat::NativePath(birds->GetCSVName()));
         },
         {"robin.jpg", "owl.jpg"},
         {"beetle.jpg", "mini.jpg", "Shared"}},
        {"fill",
         [&] {
             char need[256];
             std::snprintf(need, sizeof need, "robin.jpg,3000,%08X,\\,\r\n%smini.jpg,8100,%08X,\\,\r\n",
                           Crc32(std::string(3000, 'r')), beetleRow.c_str(), Crc32(std::string(8100, 'm')));
             ircmaker::WriteText(work / "need.csv", need);
             auto birds = Coll("Birds");
             EXPECT_EQ(DoFill(Task(), ircmaker::Win(work / "need.csv"), ircmaker::Win(work / "fills", true),
                              birds->GetPath(), birds.get()),
                       1);
             std::string placed;
             for (const auto& e : fs::recursive_directory_iterator(work / "fills"))
                 placed += e.path().filename().string() + "\n";
             return placed;
         },
         {"robin.jpg"},
         {"beetle.jpg", "mini.jpg"}},
    };
    const fs::path shared = folder / "collections" / "Birds" / "Shared";
    fs::rename(folder / "collections" / "Cars", shared);
    Coll("Cars")->SetPath(ircmaker::Win(shared, true));
    for (const NestedCase& c : cases) {
        SCOPED_TRACE(c.command);
        Log();
        const std::string out = c.run();
        for (const std::string& n : c.named) EXPECT_NE(out.find(n), std::string::npos) << n << " in\n" << out;
        for (const std::string& n : c.notNamed) EXPECT_EQ(out.find(n), std::string::npos) << n << " in\n" << out;
        ResetTaskQueueForTests();  // the check Make CSV queues is not run here
        ProcessingEnabled = true;
    }
    EXPECT_TRUE(fs::exists(shared / "beetle.jpg")) << "the other collection's files stay where they are";
}

// The proposed folder on a letter without a folder: said before any file is
// read, naming the letter and where letters are mapped.
TEST_F(BackgroundTaskTest, ATorrentForALetterWithoutAFolderIsRefusedBeforeTheWork) {
    ASSERT_TRUE(plat::GetDriveRoot('C').empty());
    int builders = 0;
    GetTorrentTaskHooks().ask = [](const std::string&, TorrentChoice&) { return true; };
    GetTorrentTaskHooks().makeBuilder = [&](uint32_t) {
        ++builders;
        return std::unique_ptr<TorrentJob>();
    };
    MakeTorrentRequest birds{Coll("Birds")};
    EXPECT_EQ(DoMakeTorrent(Task(), birds), 1u);
    GetTorrentTaskHooks() = {};
    EXPECT_EQ(builders, 0);
    EXPECT_TRUE(view.Codes(MSG_PROGRESS).empty()) << "no file was read";
    const auto log = Log();
    const std::string red = MakeRedText("Torrent for Birds of the world (BIRDS) not made: cannot write c:\\BIRDS.torrent. "
                                        "Drive C: is not mapped to a folder: map it with C=<folder> in section [Drives] of ");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(red.substr(0, red.size() - 1), 0), 0u) << log[0];
    EXPECT_TRUE(Has(log, "nimbarcheck.ini"));
}

TEST_F(BackgroundTaskTest, EventLauncherLogsThePluginsAnswers) {
    int calls = 0;
    GetPluginEventHooks().callEvent = [&](int entry, const std::string& a, const std::string& b,
                                          std::vector<std::string>& answers) {
        ++calls;
        if (entry != PLUGIN_NEW_CSV) return 0;  // no plug-in has this entry switched on
        answers.push_back("new CSV seen for " + a + " in " + b);
        return 1;
    };
    LaunchFireEventData tool{600, "x", "y", nullptr};
    EXPECT_EQ(DoFireEvent(Task(), tool), 1u);
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(view.Codes(MSG_NEW_LOG).empty());
    LaunchFireEventData event{PLUGIN_NEW_CSV, "BIRDS", "Sample.trg", Coll("Birds")};
    EXPECT_EQ(DoFireEvent(Task(), event), 1u);
    GetPluginEventHooks().callEvent = nullptr;
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(Has(Log(), "new CSV seen for BIRDS in Sample.trg"));
}

// --- commands on marked collections ----------------------------------------------

// --- the window thread serves the records' changes later -----------------------

TEST_F(BackgroundTaskTest, TasksRunToTheirEndWhileTheWindowServesTheirChangesLater) {
    view.holdPosts = true;

    // The new CSV is in place and the old one archived before the record
    // takes it; the counts follow the CSV.
    auto c = Coll("Coll");
    const std::string oldCsv = c->GetCSVName();
    EXPECT_EQ(DoMakeCSV(Task(), c.get()), 1);
    EXPECT_EQ(FilesIn(folder / "csv"), (std::vector<std::string>{"Birds.csv", "Cars.csv", "Coll(Final)_125.csv"}));
    EXPECT_EQ(FilesIn(folder / "extra" / "OldCSV"), (std::vector<std::string>{"Coll(Final)_120.csv"}));
    EXPECT_TRUE(Has(Log(), "Created new csv for COLL. New file: " + ircmaker::Win(folder / "csv" / "Coll(Final)_125.csv")));
    EXPECT_EQ(c->GetCSVName(), oldCsv);
    view.Serve();
    EXPECT_EQ(c->GetCSVName(), ircmaker::Win(folder / "csv" / "Coll(Final)_125.csv"));
    EXPECT_EQ(c->count, 125);
    EXPECT_EQ(c->verifiedCount, 125);

    // A record without CSV gets its default one from the same run.
    auto birds = Coll("Birds");
    birds->SetCSVPath("", false, false);
    fs::remove(folder / "csv" / "Birds.csv");
    Log();
    EXPECT_EQ(DoMakeCSV(Task(), birds.get()), 1);
    view.Serve();
    const std::string made = birds->GetCSVName();
    EXPECT_EQ(made.substr(0, made.rfind('\\') + 1), birds->GetDefaultCSVFolder());
    EXPECT_TRUE(plat::IsRegularFile(made)) << made;
    EXPECT_EQ(birds->count, 3);
    // The same list made again takes the place of the one just made: made, not failed.
    Log();
    EXPECT_EQ(DoMakeCSV(Task(), birds.get()), 1);
    view.Serve();
    EXPECT_EQ(birds->GetCSVName(), made);
    EXPECT_TRUE(plat::IsRegularFile(made)) << made;
    {
        const auto log = Log();
        EXPECT_FALSE(Has(log, "No new CSV for BIRDS"));
        EXPECT_TRUE(Has(log, "Created new csv for BIRDS. New file: " + made));
    }

    // A fill, a verify and a user's CSV update read their records without waiting.
    char need[128];
    std::snprintf(need, sizeof need, "owl.jpg,5200,%08X,\\,\r\n", Crc32(std::string(5200, 'o')));
    ircmaker::WriteText(work / "need.csv", need);
    EXPECT_EQ(DoFill(Task(), ircmaker::Win(work / "need.csv"), ircmaker::Win(work / "fills", true), birds->GetPath(),
                     birds.get()),
              1);
    EXPECT_TRUE(fs::exists(work / "fills" / "BIRDS" / "owl.jpg"));
    const fs::path copy = work / "backup" / "Birds";
    fs::create_directories(copy);
    fs::copy(folder / "collections" / "Birds", copy, fs::copy_options::recursive);
    birds->SetHDPath(ircmaker::Win(copy, true));
    VerifyTaskArgs start{nullptr, kVerifyBatchStart}, b{birds, 0};
    DoVerify(Task(), &start, true);
    EXPECT_EQ(DoVerify(Task(), &b, true), 1);
    EXPECT_TRUE(Has(Log(), MakeGreenText("Found 0 missing files (3 total)")));
    UpdateCsvTaskArgs update{birds, {}};
    update.options.askedByUser = true;
    update.options.fromChannel = true;
    EXPECT_EQ(DoUpdateCSV(Task(), update), 1u);
    EXPECT_EQ(view.Codes(MSG_TICK_CSV).back(), kCsvUpdateEndedLeech);
    view.Serve();
    EXPECT_EQ(view.Waits(), 0);
}

TEST_F(BackgroundTaskTest, MarkedCollectionCommandsQueueTheirTasks) {
    ResetTaskQueueForTests();
    const MarkedList marked{Coll("Birds"), Coll("Cars")};
    UpdateCSV(marked, false, CSV_FROM_CHANNEL, false, -1, false, false);
    VerifyThis(nullptr, kVerifyBatchStart, true);
    VerifyThis(Coll("Cars"), 0, true);
    VerifyThis(nullptr, kVerifyBatchEnd, true);
    EXPECT_TRUE(CheckThis(Coll("Birds")));
    EXPECT_EQ(TaskQueueNames(), (std::vector<std::string>{"Get csv for BIRDS", "Get csv for CARS", "Start Verify",
                                                           "Verify CARS", "End Verify", "Check BIRDS"}));
    ResetTaskQueueForTests();

    // Hunting into an offline collection: "No" asks no folders and queues nothing.
    bool dialogShown = false;
    GetQueuedOperations().askHuntFolders = [&](const std::vector<std::string>&, CHuntInfo&) {
        dialogShown = true;
        return true;
    };
    Coll("Cars")->state = COLL_OFFLINE;
    ui.answers = {IDNO};
    HuntSelected(marked);
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(TaskQueueNames().empty());
    ui.answers = {IDYES};
    HuntSelected(marked);
    ASSERT_EQ(TaskQueueNames(), std::vector<std::string>{"Hunt BIRDS, CARS"});
    const auto* hunt = dynamic_cast<const CRequestTask<CHuntInfo>*>(TaskQueue[0]->m_task.get());
    ASSERT_NE(hunt, nullptr);
    EXPECT_EQ(hunt->GetRequest()->m_pCollections.size(), 2u);
    EXPECT_TRUE(hunt->GetRequest()->m_bCheckFirst) << "only Shift at the dialog's OK skips the checks";
    ResetTaskQueueForTests();

    // Burn: "Cancel" on the second collection burns nothing.
    bool burned = false;
    doc->imgBurnFound = true;
    GetQueuedOperations().startBurn = [&](MarkedList, bool) { burned = true; };
    ui.answers = {IDYES, IDCANCEL};
    BurnSelected(marked);
    EXPECT_FALSE(burned);
    GetQueuedOperations() = {};
}
