// A record the script removed or renamed stays so: no write of the program,
// from the window, a task or the profile writer, makes its section again or
// writes a file for it; one red line says so and the triggers are read again.
#include "BackgroundFixture.h"

#include "foundation/Log.h"
#include "model/CsvPlacing.h"
#include "model/ModelIni.h"
#include "model/RecordFileDoor.h"
#include "model/NewCollection.h"
#include "foundation/TextUtils.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/CheckTask.h"
#include "tasks/CsvTasks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace bgtest;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The text without the [INFO] totals lines (total, on, off, complete).
std::string WithoutTotals(const std::string& text)
{
    std::string out;
    bool info = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        if (!line.empty() && line[0] == '[')
            info = line.rfind("[INFO]", 0) == 0;
        else if (info && (line.rfind("total=", 0) == 0 || line.rfind("on=", 0) == 0 ||
                          line.rfind("off=", 0) == 0 || line.rfind("complete=", 0) == 0))
            continue;
        out += line;
    }
    return out;
}

// Every file under the folders with its content (a missing folder is empty).
std::map<std::string, std::string> Inventory(const fs::path& base, std::initializer_list<const char*> folders) {
    std::map<std::string, std::string> out;
    for (const char* f : folders)
        if (fs::exists(base / f))
            for (const auto& e : fs::recursive_directory_iterator(base / f))
                if (e.is_regular_file()) out[fs::relative(e.path(), base).string()] = ReadFile(e.path());
    return out;
}

// The script's hold of the trigger folder's lock (flock of the folder, as
// the profile writes take it).
class ScriptLock {
public:
    explicit ScriptLock(const fs::path& folder) : fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    void Release() {
        if (fd >= 0) flock(fd, LOCK_UN), close(fd);
        fd = -1;
    }
    ~ScriptLock() { Release(); }

private:
    int fd;
};

TaskContext& Task() {
    static TaskContext context;
    return context;
}

class RemovedRecordTest : public BackgroundTest {
protected:
    void SetUp() override {
        BackgroundTest::SetUp();
        SetViewSink(&reloadView);
        trigger = folder / "nimbar" / "triggers" / "Sample.trg";
        plat::HoldProfileWriter(false);
    }
    void TearDown() override {
        plat::SetProfileLockWaitStop(nullptr);
        BackgroundTest::TearDown();
    }
    // The kept changes of the trigger file made or dropped by the writer
    // thread (bounded: a fault shows as a failure, not a hang).
    bool KeptSettled() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!plat::ProfileKeptSettled(ircmaker::Win(trigger)))
            if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }

    // The shared files a reload reads have stood whole (bounded).
    bool Stood() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!doc->SharedFilesAway().empty())
            if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    }

    fs::path trigger;
    ReloadView reloadView;
};

enum class Script { Delete, Rename, Utf16, OtherList };
enum class Path { OnlineOff, Check, MoveCsv, MakeCsv };

const char* PathName(Path p) {
    switch (p) {
    case Path::OnlineOff: return "Online off from the window";
    case Path::Check: return "F5 (task)";
    case Path::MoveCsv: return "Move CSV (task)";
    default: return "Make CSV (task)";
    }
}

// The script's change of [Birds]: deleted, or renamed [BirdsNew] with its keys
// (its csv names csv\Birds.csv still).
// Or, keeping the record: saved as UTF-16 (as an editor's "Unicode" does),
// or its csv= naming Other.csv beside its list.
std::string ScriptChange(std::string text, Script s) {
    const size_t at = text.find("[Birds]");
    if (s == Script::Rename) return text.replace(at, 7, "[BirdsNew]");
    if (s == Script::OtherList) return text.replace(text.find("Birds.csv", at), 9, "Other.csv");
    if (s == Script::Utf16) {
        std::string wide = "\xFF\xFE";
        for (const char ch : text) wide += std::string{ch, '\0'};
        return wide;
    }
    const size_t end = text.find("\r\n[", at + 1);
    return text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
}

TEST_F(RemovedRecordTest, NoWritePathMakesTheSectionOfARecordTheScriptRemovedOrRenamed) {
    struct Case {
        Path path;
        Script script;
        bool locked;        // the script holds the trigger folder's lock while it changes the file
        bool afterTheWrite; // the script changes the file only after the program's write was kept
    };
    std::vector<Case> cases;
    for (Path p : {Path::OnlineOff, Path::Check, Path::MoveCsv, Path::MakeCsv})
        for (Script s : {Script::Delete, Script::Rename})
            for (bool locked : {false, true}) cases.push_back({p, s, locked, false});
    // A change kept while the section was there, which the script then removes.
    for (Script s : {Script::Delete, Script::Rename}) cases.push_back({Path::OnlineOff, s, true, true});

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(std::string(PathName(k.path)) + (k.script == Script::Delete ? ", deleted" : ", renamed") +
                     (k.locked ? ", folder locked" : "") + (k.afterTheWrite ? ", after the change was kept" : ""));
        if (i > 0) {
            TearDown();
            SetUp();
        }
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        const std::string scripts = ScriptChange(ReadFile(trigger), k.script);
        auto before = Inventory(folder, {"reports", "csv", "lists", "extra"});
        Drain();

        std::unique_ptr<ScriptLock> lock;
        if (k.locked) lock = std::make_unique<ScriptLock>(trigger.parent_path());
        if (!k.afterTheWrite) ircmaker::WriteText(trigger, scripts);
        // A task that waits for the folder's lock lets the script go on.
        std::mutex m;
        std::condition_variable cv;
        bool waiting = false, done = false;
        plat::SetProfileLockWaitStop([&] {
            std::lock_guard<std::mutex> g(m);
            waiting = true;
            cv.notify_all();
            return false;
        });
        std::thread path([&] {
            switch (k.path) {
            case Path::OnlineOff:
                plat::MarkProfileWindowThread();
                birds->SetOnlineStatus(false);
                break;
            case Path::Check: DoCheck(Task(), birds.get(), true); break;
            case Path::MoveCsv: birds->MoveCSVToLocation(ircmaker::Win(folder / "lists", true)); break;
            case Path::MakeCsv: DoMakeCSV(Task(), birds.get()); break;
            }
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return waiting || done; });
        }
        if (k.afterTheWrite) {
            EXPECT_EQ(plat::ProfileKeptChanges(ircmaker::Win(trigger)), 1u) << "kept while the folder is locked";
            ircmaker::WriteText(trigger, scripts);
        }
        if (lock) lock->Release();
        path.join();
        plat::SetProfileLockWaitStop(nullptr);
        ASSERT_TRUE(KeptSettled());

        // The [INFO] totals are the program's own counts of what it lists,
        // written once the file can be written: the rest is as the script
        // left it.
        EXPECT_EQ(WithoutTotals(ReadFile(trigger)), WithoutTotals(scripts))
            << "the trigger file is as the script left it";
        EXPECT_EQ(Inventory(folder, {"reports", "csv", "lists", "extra"}), before)
            << "no report, list or archive is made, moved or replaced";
        // One red line, naming the record and its file.
        const std::string red = MakeRedText("|").substr(0, MakeRedText("|").find('|'));
        std::vector<std::string> said;
        for (const std::string& line : Drain())
            if (line.rfind(red, 0) == 0) said.push_back(line);
        ASSERT_EQ(said.size(), 1u) << (said.empty() ? "" : said.back());
        EXPECT_NE(said[0].find(ircmaker::Win(trigger)), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("BIRDS"), std::string::npos) << said[0];
        EXPECT_GE(reloadView.reloads.load(), 1) << "the triggers are read again";
        if (k.path == Path::OnlineOff) {
            // Online again before the triggers are read again: that write
            // is not made either, and said too.
            std::thread again([&] {
                plat::MarkProfileWindowThread();
                birds->SetOnlineStatus(true);
            });
            again.join();
            ASSERT_TRUE(KeptSettled());
            // (Said by the thread that finds the section gone: waited for.)
            said.clear();
            std::string all;
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                 said.empty() && std::chrono::steady_clock::now() < until;
                 std::this_thread::sleep_for(std::chrono::milliseconds(20)))
                for (const std::string& line : Drain())
                    if (all += line + "\n", line.rfind(red, 0) == 0) said.push_back(line);
            ASSERT_EQ(said.size(), 1u) << all;
            EXPECT_NE(said[0].find("BIRDS: nothing written, " + ircmaker::Win(trigger) + " no longer holds ["),
                      std::string::npos)
                << said[0];
            EXPECT_EQ(WithoutTotals(ReadFile(trigger)), WithoutTotals(scripts));
        }
        if (k.path == Path::Check) {
            // F5 again before the triggers are read again: said again, why.
            DoCheck(Task(), birds.get(), true);
            said.clear();
            for (const std::string& line : Drain())
                if (line.rfind(red, 0) == 0) said.push_back(line);
            ASSERT_EQ(said.size(), 1u) << (said.empty() ? "" : said.back());
            EXPECT_NE(said[0].find("BIRDS not checked: " + ircmaker::Win(trigger) + " no longer holds ["),
                      std::string::npos)
                << said[0];
        }

        // Read again, the list holds what the file holds (once it has stood:
        // a file short of a record a moment after a change may be being
        // written still).
        ASSERT_TRUE(Stood());
        doc->ReloadTriggers();
        EXPECT_FALSE(doc->reloadWaiting);
        EXPECT_FALSE(doc->FindCollectionByName("Birds"));
        EXPECT_EQ(!!doc->FindCollectionByName("BirdsNew"), k.script == Script::Rename);
        EXPECT_TRUE(doc->FindCollectionByName("Cars"));
    }
}

// A batch of writes (as a dialog's OK makes) reads the trigger file when it
// first writes to it and is written later. The section it writes is judged
// from the file whole as it is when the batch is written: renamed a moment
// before by the script, the change is not made and that is said, though the
// file changed only just now; missing only from a read of the file while
// the script wrote it, the change is made once the file is whole.
TEST_F(RemovedRecordTest, ABatchJudgesTheSectionItWritesFromTheWholeFileAsItIsWhenWritten) {
    struct Case {
        const char* what;
        bool cutAtFirstRead;  // the file is being written (cut before [Birds]) as the batch first reads it
        bool renamed;         // the script renamed [Birds] before the batch is written
    };
    const Case cases[] = {
        {"renamed a moment before the batch is written", false, true},
        {"cut as first read, whole again with [Birds]", true, false},
        {"cut as first read, then renamed", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (&k != cases) {
            TearDown();
            SetUp();
        }
        ASSERT_TRUE(Coll("Birds"));
        const std::string original = ReadFile(trigger);
        const std::string scripts = k.renamed ? ScriptChange(original, Script::Rename) : original;
        Drain();
        const std::string path = ircmaker::Win(folder / "elsewhere", true);
        {
            plat::ProfileWriteBatch batch;
            if (k.cutAtFirstRead) {
                // Part of the file, as the script's save has it half-way.
                ircmaker::WriteText(trigger, original.substr(0, original.find("[Birds]") + 3));
                ASSERT_TRUE(plat::SharedFileChangedLately(ircmaker::Win(trigger)));
            }
            plat::WritePrivateProfileString("Birds", "Path", path.c_str(), ircmaker::Win(trigger));
            ircmaker::WriteText(trigger, scripts);
            ASSERT_TRUE(plat::SharedFileChangedLately(ircmaker::Win(trigger))) << "a change seen a moment ago";
        }
        ASSERT_TRUE(KeptSettled());

        const std::string red = MakeRedText("|").substr(0, MakeRedText("|").find('|'));
        std::vector<std::string> said;
        for (const std::string& line : Drain())
            if (line.rfind(red, 0) == 0) said.push_back(line);
        if (k.renamed) {
            EXPECT_EQ(WithoutTotals(ReadFile(trigger)), WithoutTotals(scripts)) << "nothing written for [Birds]";
            ASSERT_EQ(said.size(), 1u) << (said.empty() ? "" : said.back());
            EXPECT_NE(said[0].find("BIRDS: nothing written, " + ircmaker::Win(trigger) + " no longer holds [Birds]"),
                      std::string::npos)
                << said[0];
            EXPECT_GE(reloadView.reloads.load(), 1) << "the triggers are read again";
        } else {
            const std::string now = ReadFile(trigger);
            const size_t at = now.find("[Birds]");
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(now.substr(at, now.find("\r\n[", at + 1) - at).find("Path=" + path + "\r\n") == std::string::npos,
                      false)
                << "written to [Birds] on disk: " << now;
            EXPECT_TRUE(said.empty()) << said.front();
        }
    }
}

// A command that acts on a record only as its row shows it (a hunt, Delete
// files, a move, a report's write) and finds the record's section gone says
// why each time it is asked: gone, once the file has stood; changed a moment
// ago, while it may still be being written. Never nothing.
TEST_F(RemovedRecordTest, ACommandOnARecordGoneSaysWhyEachTimeItIsAsked) {
    for (const bool stood : {false, true}) {
        SCOPED_TRACE(stood ? "the file has stood since the script removed the record"
                           : "the script removed the record a moment ago");
        if (stood) {
            TearDown();
            SetUp();
        }
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        const RecordOwn own = RecordOwn::Of(*birds);
        const std::string scripts = ScriptChange(ReadFile(trigger), Script::Delete);
        ircmaker::WriteText(trigger, scripts);
        std::atomic<int> passed{0};
        plat::SetProfileObservationClock(
            [&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
        ASSERT_TRUE(plat::SharedFileChangedLately(ircmaker::Win(trigger)));  // the change seen
        if (stood) passed += 100;
        Drain();
        const std::string red = MakeRedText("|").substr(0, MakeRedText("|").find('|'));
        for (int ask = 1; ask <= 2; ++ask) {
            SCOPED_TRACE("asked " + std::to_string(ask) + " time(s)");
            bool ran = false;
            EXPECT_FALSE(WithRecordAsShown(ircmaker::Win(trigger), "Birds", own, true, "Nothing hunted for BIRDS",
                                           [&] { ran = true; }));
            EXPECT_FALSE(ran);
            std::vector<std::string> said;
            for (const std::string& line : Drain())
                if (line.rfind(red, 0) == 0) said.push_back(line);
            ASSERT_EQ(said.size(), 1u) << (said.empty() ? "" : said.back());
            EXPECT_NE(said[0].find("Nothing hunted for BIRDS: " + ircmaker::Win(trigger) +
                                   (stood ? " no longer holds [Birds]" : " changed a moment ago")),
                      std::string::npos)
                << said[0];
        }
        EXPECT_EQ(ReadFile(trigger), scripts);
        plat::SetProfileObservationClock({});
    }
}

// Make CSV waits for the trigger folder's lock; meanwhile the script renames
// [Birds] and another record comes to name its list. Asked under the lock,
// the list stays where it is, named by [BirdsNew], and nothing is archived.
TEST_F(RemovedRecordTest, MakeCsvAsksTheTriggerFilesUnderTheLockItWaitedFor) {
    for (const bool renamed : {true, false}) {
        SCOPED_TRACE(renamed ? "[Birds] renamed [BirdsNew]" : "[BirdsToo] added, naming the same list");
        if (!renamed) {
            TearDown();
            SetUp();
        }
        auto birds = Coll("Birds");
        const std::string list = ReadFile(folder / "csv" / "Birds.csv");
        ScriptLock lock(trigger.parent_path());
        std::atomic<bool> waiting{false};
        plat::SetProfileLockWaitStop([&] { return waiting = true, false; });
        std::thread make([&] { DoMakeCSV(Task(), birds.get()); });
        while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The task waits for the lock: the script changes the file now.
        std::string text = ReadFile(trigger);
        if (renamed) {
            text = ScriptChange(text, Script::Rename);
        } else {
            const size_t at = text.find("[Birds]"), end = text.find("\r\n[", at + 1);
            text += text.substr(at, end + 2 - at).replace(0, 7, "[BirdsToo]");
        }
        ircmaker::WriteText(trigger, text);
        lock.Release();
        make.join();
        ASSERT_TRUE(KeptSettled());

        EXPECT_EQ(ReadFile(trigger), text);
        EXPECT_EQ(ReadFile(folder / "csv" / "Birds.csv"), list) << "the list another record names stays";
        EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV")) << "nothing is archived";
        const auto log = Drain();
        EXPECT_TRUE(Has(log, "No new CSV placed for BIRDS")) << (log.empty() ? "" : log.back());
        EXPECT_FALSE(Has(log, "Created new csv for BIRDS"));
    }
}

// Move CSV or Make CSV while the script is writing the trigger file: the
// list moves (or a new one is made), and the record's new csv= is kept
// until the file is whole. The script then removes or renames the record,
// saves the file as UTF-16 (which the program does not write) or names
// another list in csv=, so that change is never made: the moved list goes
// back to where the record names it (a red line says so), or, with a file
// there now, stays where it went (said too); the list Make CSV replaced
// stays where the record names it. Nothing is overwritten, and the note of
// the change goes.
TEST_F(RemovedRecordTest, AListMovedOrMadeWhileItsRecordsNewNameIsKeptStaysWhereTheRecordTheScriptRenamedOrRemovedNamesIt) {
    struct Case {
        const char* what;
        Path path;
        Script script;
        bool clash;  // another file lies at the list's old place once it has moved
    };
    const Case cases[] = {
        {"Move CSV, renamed", Path::MoveCsv, Script::Rename, false},
        {"Move CSV, removed", Path::MoveCsv, Script::Delete, false},
        {"Move CSV, renamed, another file at the old place", Path::MoveCsv, Script::Rename, true},
        {"Move CSV, saved as UTF-16", Path::MoveCsv, Script::Utf16, false},
        {"Move CSV, saved as UTF-16, another file at the old place", Path::MoveCsv, Script::Utf16, true},
        {"Move CSV, csv= names another list", Path::MoveCsv, Script::OtherList, false},
        {"Make CSV, renamed", Path::MakeCsv, Script::Rename, false},
        {"Make CSV, removed", Path::MakeCsv, Script::Delete, false},
        {"Make CSV, saved as UTF-16", Path::MakeCsv, Script::Utf16, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (&k != cases) {
            TearDown();
            SetUp();
        }
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        const fs::path from = folder / "csv" / "Birds.csv", to = folder / "lists" / "Birds.csv";
        const std::string list = ReadFile(from);
        ASSERT_FALSE(list.empty());
        fs::create_directories(to.parent_path());
        std::string text = ReadFile(trigger);
        ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
        const std::string scripts = ScriptChange(text, k.script);
        // The script is part-way through its last line.
        ircmaker::WriteText(trigger, text.substr(0, text.size() - 2));
        Drain();

        const bool make = k.path == Path::MakeCsv;
        std::thread work([&] {
            if (make) DoMakeCSV(Task(), birds.get());
            else birds->MoveCSVToLocation(ircmaker::Win(to.parent_path(), true));
        });
        work.join();
        ASSERT_EQ(ReadFile(make ? from : to), list) << (make ? "the old list stays while" : "the list moved, and");
        ASSERT_GE(plat::ProfileKeptChanges(ircmaker::Win(trigger)), 1u) << "its record's new name is kept";
        if (make) {
            ASSERT_TRUE(Has(Drain(), "Created new csv for BIRDS"));
        }
        if (k.clash) ircmaker::WriteText(from, "another program's file\r\n");
        ircmaker::WriteText(trigger, scripts);
        ASSERT_TRUE(KeptSettled());
        // The drop is told once the writer has let the file's locks go: what
        // follows from it is waited for (bounded).
        std::vector<std::string> log;
        const auto noted = [] { return mdl::GetCollectionStore().GetShardString("Birds", "NewCSV"); };
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             (!noted().empty() || (!make && !Has(log, "taken back"))) && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            for (std::string& line : Drain()) log.push_back(std::move(line));
        for (std::string& line : Drain()) log.push_back(std::move(line));

        EXPECT_EQ(WithoutTotals(ReadFile(trigger)), WithoutTotals(scripts)) << "the trigger file is as the script left it";
        if (make) {
            EXPECT_EQ(ReadFile(from), list) << "the record names its list, whole";
            EXPECT_FALSE(Has(log, "taken back"));
        } else if (k.clash) {
            EXPECT_EQ(ReadFile(from), "another program's file\r\n") << "nothing is overwritten";
            EXPECT_EQ(ReadFile(to), list) << "the list stays where it went";
            EXPECT_TRUE(Has(log, "is not taken back to " + ircmaker::Win(from)));
        } else {
            // Where the record names it now: its old place, or the other list.
            const fs::path named = k.script == Script::OtherList ? from.parent_path() / "Other.csv" : from;
            EXPECT_EQ(ReadFile(named), list) << "the list is back where the record names it";
            EXPECT_FALSE(fs::exists(to));
            EXPECT_TRUE(Has(log, "was taken back to " + ircmaker::Win(named)));
        }
        EXPECT_EQ(noted(), "") << "the note goes";
    }
}

// Move CSV while the script is writing the trigger file: the record's new
// csv= is kept, then written once the file is whole (the note of the move
// stays for a start). The script then saves the file as UTF-16, naming the
// list where it went, and a kept change of the record is not stored: the
// list stays where the record names it, nothing is taken back.
TEST_F(RemovedRecordTest, AListWhoseNewNameWasWrittenBeforeItsTriggerFileWasSavedAsUtf16StaysWhereItWent) {
    auto birds = Coll("Birds");
    ASSERT_TRUE(birds);
    const fs::path from = folder / "csv" / "Birds.csv", to = folder / "lists" / "Birds.csv";
    const std::string list = ReadFile(from);
    ASSERT_FALSE(list.empty());
    fs::create_directories(to.parent_path());
    const std::string text = ReadFile(trigger);
    ircmaker::WriteText(trigger, text.substr(0, text.size() - 2));  // the script part-way through its last line
    Drain();
    std::thread([&] { birds->MoveCSVToLocation(ircmaker::Win(to.parent_path(), true)); }).join();
    ASSERT_GE(plat::ProfileKeptChanges(ircmaker::Win(trigger)), 1u) << "its record's new name is kept";
    ircmaker::WriteText(trigger, text);
    ASSERT_TRUE(KeptSettled());
    const std::string named = ReadFile(trigger);
    ASSERT_NE(named.find("lists\\Birds.csv"), std::string::npos) << "the new name is written";
    ASSERT_EQ(ReadFile(to), list);

    ircmaker::WriteText(trigger, ScriptChange(named, Script::Utf16));
    const std::string scripts = ReadFile(trigger);
    {
        // The window's change is kept while the script holds the folder.
        ScriptLock script(trigger.parent_path());
        std::thread([&] {
            plat::MarkProfileWindowThread();
            plat::WritePrivateProfileString("Birds", "Rep", "1", ircmaker::Win(trigger));
        }).join();
        ASSERT_GE(plat::ProfileKeptChanges(ircmaker::Win(trigger)), 1u);
    }
    ASSERT_TRUE(KeptSettled());
    std::vector<std::string> log;
    const auto noted = [] { return mdl::GetCollectionStore().GetShardString("Birds", "NewCSV"); };
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !noted().empty() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        for (std::string& line : Drain()) log.push_back(std::move(line));
    for (std::string& line : Drain()) log.push_back(std::move(line));

    EXPECT_TRUE(Has(log, "not stored")) << "the change of the record is not stored";
    EXPECT_EQ(ReadFile(to), list) << "the list stays where the record names it";
    EXPECT_FALSE(fs::exists(from));
    EXPECT_FALSE(Has(log, "taken back"));
    EXPECT_EQ(ReadFile(trigger), scripts) << "the trigger file is as the script left it";
    EXPECT_EQ(noted(), "") << "the note goes";
}

// A trigger file an editor saved as UTF-8 with a byte-order mark: its first
// record is listed and read, and a write keeps the mark.
TEST_F(RemovedRecordTest, ATriggerWithAByteOrderMarkListsItsFirstRecordAndKeepsTheMark) {
    // The records first, [INFO] last, behind the mark.
    std::string text = ReadFile(trigger);
    const size_t firstRecord = text.find("[Birds]");
    text = "\xEF\xBB\xBF" + text.substr(firstRecord) + text.substr(0, firstRecord);
    ircmaker::WriteText(trigger, text);
    doc->ReloadTriggers();
    auto birds = doc->FindCollectionByName("Birds");
    ASSERT_TRUE(birds) << "the first record is listed";
    EXPECT_EQ(birds->displayName, "Birds of the world");
    EXPECT_TRUE(birds->ReloadFromTriggerFile());
    EXPECT_EQ(birds->displayName, "Birds of the world");

    birds->SetOnlineStatus(false);
    const std::string after = ReadFile(trigger);
    EXPECT_EQ(after.rfind("\xEF\xBB\xBF[Birds]\r\n", 0), 0u) << after.substr(0, 40);
    EXPECT_EQ(after.find("[Birds]"), after.rfind("[Birds]")) << "one section";
    EXPECT_EQ(plat::ProfileGetString("Birds", "status", "", ircmaker::Win(trigger)), "Off");
    EXPECT_FALSE(Has(Drain(), "no longer holds"));

    // Cut in its first section, nothing of the file is whole yet.
    EXPECT_EQ(plat::ProfileWholeLength("\xEF\xBB\xBF[Birds]\r\nName=Bi"), 0u);
}

// [INFO] is the trigger's own section, which the program makes: a trigger
// file made by hand (or by an older version) without it gets its totals on
// the first count or status write, with no line of a removed record and no
// reload.
TEST_F(RemovedRecordTest, ATriggerWithoutInfoGetsItsTotalsWithNoLineAndNoReload) {
    for (Path p : {Path::OnlineOff, Path::Check, Path::MoveCsv, Path::MakeCsv}) {
        SCOPED_TRACE(PathName(p));
        if (p != Path::OnlineOff) {
            TearDown();
            SetUp();
        }
        std::string text = ReadFile(trigger);
        const size_t firstRecord = text.find("[Birds]");
        ASSERT_EQ(text.rfind("[INFO]", 0), 0u);
        text = text.substr(firstRecord);
        ircmaker::WriteText(trigger, text);
        doc->ReloadTriggers();
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        Drain();
        reloadView.reloads = 0;

        std::thread path([&] {
            switch (p) {
            case Path::OnlineOff:
                plat::MarkProfileWindowThread();
                birds->SetOnlineStatus(false);
                break;
            case Path::Check: DoCheck(Task(), birds.get(), true); break;
            case Path::MoveCsv: birds->MoveCSVToLocation(ircmaker::Win(folder / "lists", true)); break;
            case Path::MakeCsv: DoMakeCSV(Task(), birds.get()); break;
            }
        });
        path.join();
        ASSERT_TRUE(KeptSettled());

        // The totals are counted again once the file can be written.
        const std::string win = ircmaker::Win(trigger);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!plat::ProfileHasKey("INFO", "total", win) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string after = ReadFile(trigger);
        const auto log = Drain();
        EXPECT_FALSE(Has(log, "no longer holds")) << after;
        EXPECT_FALSE(Has(log, "dropped"));
        EXPECT_EQ(reloadView.reloads.load(), 0) << "no reload for the trigger's own section";
        EXPECT_TRUE(plat::ProfileHasKey("INFO", "total", win)) << after;
        EXPECT_EQ(plat::GetPrivateProfileInt("INFO", "total", -1, win), 2) << after;
        EXPECT_EQ(after.find("[Birds]"), after.rfind("[Birds]")) << "the records stay as they were";
        EXPECT_EQ(after.find("[Info]"), after.rfind("[Info]")) << "one [Info]";
    }
}

// The records the user adds are the only sections the program makes.
TEST_F(RemovedRecordTest, ARecordTheUserAddsIsMade) {
    std::string key;
    CollectionPtr created;
    ASSERT_EQ(CreateCollectionSection(*doc, doc->triggers.front().get(), "FISH", "Fish of the sea", key, created),
              NewCollectionCheck::created);
    EXPECT_NE(ReadFile(trigger).find("[FISH]\r\nName=Fish of the sea\r\n"), std::string::npos);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->displayName, "Fish of the sea");
}

}  // namespace
