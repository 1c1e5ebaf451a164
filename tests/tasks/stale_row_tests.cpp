// A command on a record's files acts on what the trigger file names now, not
// on what the row showed: the script (or another copy of the program on the
// same IRC client folder) moved the list and set its key csv before the row
// was read again. Every such command reads the record's section under the
// trigger folder's lock it then holds; the list the record names is never
// archived, moved aside or replaced for the row's old value, and the row is
// read again.
#include "BackgroundFixture.h"

#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "model/CollectionInfo.h"
#include "model/ModelIni.h"
#include "model/RecordGone.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/CheckTask.h"
#include "tasks/CsvTasks.h"
#include "tasks/FileOpTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/PluginEvents.h"
#include "tests/support/BindMount.h"
#include "tests/support/FileInventory.h"
#include "tests/support/FolderLockOfOtherCopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace bgtest;

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The lines, one a line (for a failure's message).
std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

TaskContext& Task()
{
    static TaskContext context;
    return context;
}

// Counts the reloads of the trigger files the window is asked for, and
// hands each progress text to `onProgressText` when set.
class ReloadCountingView : public RecordingView {
public:
    intptr_t Send(const ViewMessage& m) override
    {
        if (m.msg == MSG_RELOAD_TRIGGERS)
            ++reloads;
        if (m.msg == MSG_PROGRESS && m.wParam == PROG_TEXT && onProgressText)
            onProgressText(m.text);
        return RecordingView::Send(m);
    }
    void Post(const ViewMessage& m) override { Send(m); }
    std::atomic<int> reloads{0};
    std::function<void(const std::string&)> onProgressText;
};

enum class Command {
    MoveToDefault, CopyToDefault, MoveAll, MoveInto, MakeCsv, Check, DeleteReport, Delete, MoveCollection, SetupOk
};

const char* CommandName(Command c)
{
    switch (c) {
    case Command::MoveToDefault: return "Move CSV to default";
    case Command::CopyToDefault: return "Copy CSV to default";
    case Command::MoveAll: return "Move ALL CSVs and reports";
    case Command::MoveInto: return "Move CSV... into a chosen folder";
    case Command::MakeCsv: return "Make CSV";
    case Command::Check: return "the check's report";
    case Command::DeleteReport: return "Delete reports";
    case Command::Delete: return "Delete files";
    case Command::MoveCollection: return "Move collection";
    default: return "Setup, OK";
    }
}

// Runs one of the commands on a record's list or report (Move CSV... into
// `chosen`); false for a command of another kind.
bool RunListCommand(Command c, const CollectionPtr& birds, const fs::path& chosen)
{
    CollectionBatch batch{{birds}};
    switch (c) {
    case Command::MoveToDefault: DoMoveCSV(Task(), batch); return true;
    case Command::CopyToDefault: DoCopyCSV(Task(), batch); return true;
    case Command::MoveAll:
        DoMoveCSV(Task(), batch);
        DoMoveReport(Task(), batch);
        return true;
    case Command::MoveInto: {
        CsvIntoFolder into{birds, ircmaker::Win(chosen, true)};
        DoMoveCSVInto(Task(), into);
        return true;
    }
    case Command::MakeCsv: DoMakeCSV(Task(), birds.get()); return true;
    case Command::Check: DoCheck(Task(), birds.get(), true); return true;
    case Command::DeleteReport: DoDeleteReport(Task(), batch); return true;
    default: return false;
    }
}

// The user presses OK in the setup dialog, changing nothing.
class SetupOkPressed : public NoQuestions {
public:
    bool EditCollectionSetup(CollectionSetupValues&) override { return true; }
};

class StaleRowTest : public BackgroundTest {
protected:
    void SetUp() override
    {
        BackgroundTest::SetUp();
        SetViewSink(&reloadView);
        trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    }
    void TearDown() override
    {
        plat::SetProfileLockWaitStop(nullptr);
        BackgroundTest::TearDown();
    }
    // The trigger file with Birds's key csv naming `list`.
    void NameBirdsList(const fs::path& list)
    {
        std::string text = ReadFile(trigger);
        const size_t at = text.find("csv=", text.find("[Birds]"));
        const size_t end = text.find("\r\n", at);
        text.replace(at, end - at, "csv=" + ircmaker::Win(list));
        ircmaker::WriteText(trigger, text);
    }
    // A fresh IRC client folder and document for each case of a table but
    // the first.
    void FreshUnlessFirst(bool& first)
    {
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
    }
    // The script moves Birds's list from the default CSV folder to `away`
    // and names it there; the rows are read again (`chosen` is made for
    // Move CSV...). Birds as listed then.
    CollectionPtr ListAwayAndRead(const fs::path& away, const fs::path& chosen)
    {
        fs::create_directories(away.parent_path());
        fs::create_directories(chosen);
        fs::rename(folder / "csv" / "Birds.csv", away);
        NameBirdsList(away);
        doc->ReloadTriggers();
        return Coll("Birds");
    }
    // The user's files: everything below the IRC client folder but the
    // program's and the script's own files.
    std::map<std::string, std::string> UserFiles()
    {
        std::map<std::string, std::string> files = Inventory(folder);
        for (auto it = files.begin(); it != files.end();)
            it = it->first.rfind("nimbar/", 0) == 0 ? files.erase(it) : std::next(it);
        return files;
    }

    fs::path trigger;
    ReloadCountingView reloadView;
};

TEST_F(StaleRowTest, EveryListCommandActsOnTheListTheRecordNamesNowAndNeverTakesItAside)
{
    struct Case {
        Command command;
        bool otherCopyHoldsTheLock;  // the other writer moves the list while the command waits for the lock
    };
    std::vector<Case> cases;
    for (Command c : {Command::MoveToDefault, Command::CopyToDefault, Command::MoveAll, Command::MoveInto,
                      Command::MakeCsv, Command::Delete, Command::MoveCollection})
        for (bool locked : {false, true})
            cases.push_back({c, locked});
    // The window's own command waits for no lock: the script's change came before.
    cases.push_back({Command::SetupOk, false});

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(std::string(CommandName(k.command)) +
                     (k.otherCopyHoldsTheLock ? ", another copy of the program moves the list under the lock"
                                              : ", the script moved the list"));
        if (i > 0) {
            TearDown();
            SetUp();
        }
        // Birds's list lies away from the default CSV folder, and its row
        // shows it there. The other writer moves it into the default CSV
        // folder, or (for the commands on the whole folder) into the
        // collection's folder.
        const bool folderWide = k.command == Command::Delete || k.command == Command::MoveCollection;
        const fs::path away = folder / "lists" / "Birds.csv", atDefault = folder / "csv" / "Birds.csv";
        const fs::path movedTo = folderWide ? folder / "collections" / "Birds" / "Birds.csv" : atDefault;
        const fs::path chosen = folder / "chosen";
        auto birds = ListAwayAndRead(away, chosen);
        ASSERT_TRUE(birds);
        ASSERT_EQ(birds->GetCSVName(), ircmaker::Win(away));
        const std::string list = ReadFile(away);

        // The other writer moves the list into the default CSV folder and
        // names it there; the row is not read again.
        const auto otherWriterMoves = [&] {
            fs::rename(away, movedTo);
            NameBirdsList(movedTo);
        };
        std::unique_ptr<FolderLockOfOtherCopy> lock;
        std::atomic<bool> waiting{false};
        if (k.otherCopyHoldsTheLock) {
            lock = std::make_unique<FolderLockOfOtherCopy>(trigger.parent_path());
            plat::SetProfileLockWaitStop([&] { return waiting = true, false; });
        } else {
            otherWriterMoves();
        }
        ASSERT_EQ(birds->GetCSVName(), ircmaker::Win(away)) << "the row is stale";
        Drain();
        std::map<std::string, std::string> before = UserFiles();

        std::thread command([&] {
            if (RunListCommand(k.command, birds, chosen))
                return;
            switch (k.command) {
            case Command::Delete: {
                FileOpArgs a{birds, ""};
                DoDelete(Task(), a);
                break;
            }
            case Command::MoveCollection: {
                FileOpArgs a{birds, ircmaker::Win(work / "moved" / "Birds", true)};
                DoMove(Task(), a);
                break;
            }
            case Command::SetupOk: {
                SetupOkPressed ok;
                SetUserInteraction(&ok);
                plat::MarkProfileWindowThread();
                birds->EditSetup();
                SetUserInteraction(&ui);
                break;
            }
            default: break;  // (the list commands above)
            }
        });
        if (lock) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!waiting && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(waiting) << "the command waits for the lock";
            otherWriterMoves();
            before = UserFiles();
            lock->Release();
        }
        command.join();
        plat::SetProfileLockWaitStop(nullptr);

        // Only "Move CSV..." moves a list, and the list it moves is the one
        // the record names now.
        std::map<std::string, std::string> expected = before;
        std::string named = ircmaker::Win(movedTo);
        if (k.command == Command::MoveInto) {
            expected.erase("csv/Birds.csv");
            expected["chosen/Birds.csv"] = list;
            named = ircmaker::Win(chosen / "Birds.csv");
        }
        EXPECT_EQ(UserFiles(), expected) << "no list is archived, moved aside or replaced";
        EXPECT_EQ(plat::ProfileGetString("Birds", "csv", "", ircmaker::Win(trigger)), named);
        if (k.command == Command::MoveInto)
            EXPECT_FALSE(fs::exists(movedTo));
        else
            EXPECT_EQ(ReadFile(movedTo), list);
        EXPECT_FALSE(fs::exists(work / "moved")) << "the collection did not move";

        const std::vector<std::string> log = Drain();
        const std::string said = Joined(log);
        if (k.command == Command::MakeCsv) {
            EXPECT_TRUE(Has(log, "No new CSV placed for BIRDS")) << said;
            EXPECT_FALSE(Has(log, "Created new csv for BIRDS")) << said;
        } else if (folderWide) {
            EXPECT_TRUE(Has(log, k.command == Command::Delete ? "Nothing deleted of" : "not started")) << said;
            EXPECT_TRUE(Has(log, "its record names the list " + named + " now, not " + ircmaker::Win(away))) << said;
        } else if (k.command == Command::SetupOk) {
            // The user changed nothing: nothing of theirs was refused, so nothing is said.
            EXPECT_FALSE(Has(log, "CSV not changed for BIRDS")) << said;
            EXPECT_EQ(birds->GetCSVName(), named) << "the row shows the list where it is";
        } else {
            EXPECT_TRUE(Has(log, "as its record names it now, not " + ircmaker::Win(away))) << said;
            EXPECT_FALSE(Has(log, "not found. Path set to")) << said;
            EXPECT_EQ(birds->GetCSVName(), named) << "the row shows the list where it is";
        }
        EXPECT_FALSE(Has(log, "Moved ")) << said << "nothing archived";
        EXPECT_FALSE(Has(log, "stays locked")) << said;
        if (k.command != Command::SetupOk) {  // (it reads its row again itself)
            EXPECT_GE(reloadView.reloads.load(), 1) << "the row is read again";
        }
    }
}

}  // namespace

namespace {

// The script is writing the trigger file, and Birds's section, its last,
// is not whole yet: Move CSV... waits for it (it judges nothing from the
// part it saw), and moves the list once the script has ended its line; a
// stop ends the wait, with a line, and nothing moves.
TEST_F(StaleRowTest, AListMoveWaitsForTheRecordsSectionStillBeingWrittenAndAStopEndsTheWait)
{
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped while it waits" : "the script ends its line");
        if (stopped) {
            TearDown();
            SetUp();
        }
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        const fs::path list = folder / "csv" / "Birds.csv", chosen = folder / "chosen";
        fs::create_directories(chosen);
        const std::string bytes = ReadFile(list);
        // Birds's section last, its last line without its line end.
        std::string text = ReadFile(trigger);
        const size_t at = text.find("[Birds]"), end = text.find("\r\n[", at + 1);
        const std::string section = text.substr(at, end + 2 - at);
        text = text.erase(at, end + 2 - at) + section.substr(0, section.size() - 2);
        ircmaker::WriteText(trigger, text);
        Drain();

        std::atomic<bool> waiting{false}, stop{false};
        plat::SetProfileLockWaitStop([&] {
            waiting = true;
            return stop.load();
        });
        std::thread command([&] {
            CsvIntoFolder into{birds, ircmaker::Win(chosen, true)};
            DoMoveCSVInto(Task(), into);
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!waiting && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(waiting) << "the move waits for the file";
        EXPECT_TRUE(fs::exists(list)) << "nothing moved from the part it saw";
        if (stopped)
            stop = true;
        else
            ircmaker::WriteText(trigger, text + "\r\n");
        command.join();
        plat::SetProfileLockWaitStop(nullptr);

        const std::vector<std::string> log = Drain();
        const std::string said = Joined(log);
        EXPECT_FALSE(Has(log, "no longer holds")) << said << "the record is not called gone";
        if (stopped) {
            EXPECT_EQ(ReadFile(list), bytes);
            EXPECT_FALSE(fs::exists(chosen / "Birds.csv"));
            EXPECT_TRUE(Has(log, "is being written and does not show [BIRDS] whole yet")) << said;
        } else {
            EXPECT_FALSE(fs::exists(list));
            EXPECT_EQ(ReadFile(chosen / "Birds.csv"), bytes);
            EXPECT_EQ(plat::ProfileGetString("Birds", "csv", "", ircmaker::Win(trigger)),
                      ircmaker::Win(chosen / "Birds.csv"));
        }
    }
}

}  // namespace

namespace {

// The script copies Birds's list to a new name, names it as the list and the
// same file as the report. A writer of the record's report (the check, the
// burned copy taken as verified) never writes over that list: while the row
// still shows the old list, it acts on the record as its file holds it now
// (nothing written, the row read again); once the row is read again, the
// report's place is Birds's own list.
TEST_F(StaleRowTest, NoReportIsWrittenOverTheListTheScriptNamedAsTheReport)
{
    enum class Writer { Check, FakeVerified };
    bool first = true;
    for (const Writer writer : {Writer::Check, Writer::FakeVerified})
        for (const bool rowReadAgain : {false, true}) {
            SCOPED_TRACE(std::string(writer == Writer::Check ? "F5" : "burned copy taken as verified") +
                         (rowReadAgain ? ", the row read again" : ", the row stale"));
            FreshUnlessFirst(first);
            const fs::path list = folder / "lists" / "Birds_2.csv";
            fs::create_directories(list.parent_path());
            fs::copy_file(folder / "csv" / "Birds.csv", list);
            NameBirdsList(list);
            std::string text = ReadFile(trigger);
            const size_t at = text.find("Rep=", text.find("[Birds]"));
            text.replace(at, text.find("\r\n", at) - at, "Rep=" + ircmaker::Win(list));
            ircmaker::WriteText(trigger, text);
            if (rowReadAgain)
                doc->ReloadTriggers();
            auto birds = Coll("Birds");
            ASSERT_TRUE(birds);
            const std::string bytes = ReadFile(list);
            Drain();
            const int reloadsBefore = reloadView.reloads.load();

            if (writer == Writer::Check)
                DoCheck(Task(), birds.get(), true);
            else
                SetupOfflineFakeVerified(birds);

            EXPECT_EQ(ReadFile(list), bytes) << "the list stays whole";
            const std::vector<std::string> log = Drain();
            const std::string said = Joined(log);
            EXPECT_TRUE(Has(log, "No report of BIRDS written to " + ircmaker::Win(list))) << said;
            // (Taking the copy as verified reads the record's list again first.)
            if (rowReadAgain || writer == Writer::FakeVerified) {
                EXPECT_TRUE(Has(log, "it is the list of collection BIRDS")) << said;
            } else {
                EXPECT_TRUE(Has(log, "its record names the list " + ircmaker::Win(list) + " now")) << said;
                EXPECT_GT(reloadView.reloads.load(), reloadsBefore) << "the row is read again";
            }
        }
}

}  // namespace

namespace {

using namespace bgtest;

// Holds what the workers post for the window thread until the test runs it.
class HeldCallsView : public RecordingView {
public:
    void PostCall(std::function<void()> fn) override { held.push_back(std::move(fn)); }
    void RunHeld()
    {
        for (size_t i = 0; i < held.size(); ++i)
            held[i]();
        held.clear();
    }
    std::vector<std::function<void()>> held;
};

// A move or a new list names the list in the trigger file as its file work
// ends; the record takes it later, on the window thread. When the script
// names another list of the record in between, the take leaves the
// script's change in the file, and the row shows the script's list; the
// list the command moved or made stays whole where it went.
TEST_F(StaleRowTest, TheScriptsListNamedBeforeTheRecordTakesAMovedOrNewListStays)
{
    for (const bool make : {false, true}) {
        SCOPED_TRACE(make ? "Make CSV" : "Move CSV to default");
        if (make) {
            TearDown();
            SetUp();
        }
        HeldCallsView held;
        SetViewSink(&held);
        const fs::path atDefault = folder / "csv" / "Birds.csv", away = folder / "lists" / "Birds.csv";
        fs::create_directories(away.parent_path());
        if (!make) {
            fs::rename(atDefault, away);
            NameBirdsList(away);
            doc->ReloadTriggers();
        }
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        const fs::path list = make ? atDefault : away;
        ASSERT_EQ(birds->GetCSVName(), ircmaker::Win(list));
        const std::string bytes = ReadFile(list);
        Drain();

        if (make) {
            DoMakeCSV(Task(), birds.get());
        } else {
            CollectionBatch batch{{birds}};
            DoMoveCSV(Task(), batch);
        }
        // The file work named its list; the record has not taken it yet.
        // (A new list beside the old one takes a free name.)
        const std::string done = plat::ProfileGetString("Birds", "csv", "", ircmaker::Win(trigger));
        const fs::path went = atDefault.parent_path() / done.substr(done.rfind('\\') + 1);
        ASSERT_EQ(done, ircmaker::Win(went)) << "the command named its list";
        if (!make) {
            ASSERT_EQ(went, atDefault);
        }
        const std::string made = ReadFile(went);
        ASSERT_FALSE(made.empty());

        // The script names another list of the record, a copy of it.
        const fs::path scripts = folder / "lists" / "Birds_1.csv";
        fs::copy_file(went, scripts, fs::copy_options::overwrite_existing);
        NameBirdsList(scripts);
        held.RunHeld();
        SetViewSink(&reloadView);

        EXPECT_EQ(plat::ProfileGetString("Birds", "csv", "", ircmaker::Win(trigger)), ircmaker::Win(scripts))
            << "the script's change stays";
        EXPECT_EQ(birds->GetCSVName(), ircmaker::Win(scripts)) << "the row shows the list the file names";
        EXPECT_EQ(ReadFile(went), made) << "the list the command moved or made stays whole where it went";
        if (!make) {
            EXPECT_EQ(made, bytes);
            EXPECT_FALSE(fs::exists(away));
        }
        const std::vector<std::string> log = Drain();
        const std::string said = Joined(log);
        EXPECT_TRUE(Has(log, "as its record names it now, not " + ircmaker::Win(went))) << said;
    }
}

// A move or a new list names the list in the trigger file as its file work
// ends; the record takes it later, on the window thread, while the script has
// the file aside for a moment. The row keeps the list it was given, and the
// file, once back, names that list with its count (no count of "no list").
TEST_F(StaleRowTest, ARecordTakingItsListWhileTheTriggerFileIsAsideKeepsTheListAndItsCount)
{
    for (const bool make : {false, true}) {
        SCOPED_TRACE(make ? "Make CSV" : "Move CSV to default");
        if (make) {
            TearDown();
            SetUp();
        }
        const fs::path atDefault = folder / "csv" / "Birds.csv", away = folder / "lists" / "Birds.csv";
        if (!make) {
            fs::create_directories(away.parent_path());
            fs::rename(atDefault, away);
            NameBirdsList(away);
            doc->ReloadTriggers();
        }
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        const std::string win = ircmaker::Win(trigger);
        HeldCallsView held;
        SetViewSink(&held);
        if (make) {
            DoMakeCSV(Task(), birds.get());
        } else {
            CollectionBatch batch{{birds}};
            DoMoveCSV(Task(), batch);
        }
        const std::string named = plat::ProfileGetString("Birds", "csv", "", win);
        ASSERT_FALSE(named.empty()) << "the command named its list";

        fs::path aside = trigger;
        aside += ".aside";
        fs::rename(trigger, aside);
        held.RunHeld();
        SetViewSink(&reloadView);
        EXPECT_EQ(birds->GetCSVName(), named) << "the row keeps the list it was given";
        const int count = birds->GetCSVLineCount();
        EXPECT_GT(count, 0);
        fs::rename(aside, trigger);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!plat::ProfileKeptSettled(win) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));

        EXPECT_EQ(plat::ProfileGetString("Birds", "csv", "", win), named);
        EXPECT_EQ(plat::ProfileGetString("Birds", "CSVCount", "", win), std::to_string(count))
            << "the count of the list it names";
    }
}

}  // namespace

namespace {

// Delete files and Move collection wait for the trigger folder's lock;
// meanwhile Cars's files come to lie in a sub-folder of Birds's folder
// (Cars's folder a link to it, or a bind mount of it). Once it has the lock
// the command asks of the folders as they are then: Birds's folder now holds
// Cars's, so nothing of it is deleted or moved.
TEST_F(StaleRowTest, DeleteAndMoveAskOfTheFoldersAgainOnceTheyHaveTheLock)
{
    for (const auto& [command, bind] : {std::pair{Command::Delete, false}, {Command::Delete, true},
                                        {Command::MoveCollection, false}, {Command::MoveCollection, true}}) {
        SCOPED_TRACE(std::string(CommandName(command)) + (bind ? ", a bind mount" : ", a link"));
        TearDown();
        SetUp();
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds && Coll("Cars"));
        const fs::path cars = folder / "collections" / "Cars", shared = folder / "collections" / "Birds" / "Shared";
        ASSERT_TRUE(fs::exists(cars / "beetle.jpg"));
        Drain();

        FolderLockOfOtherCopy lock(trigger.parent_path());
        std::atomic<bool> waiting{false};
        plat::SetProfileLockWaitStop([&] { return waiting = true, false; });
        std::thread running([&, command = command] {
            if (command == Command::Delete) {
                FileOpArgs a{birds, ""};
                DoDelete(Task(), a);
            } else {
                FileOpArgs a{birds, ircmaker::Win(work / "moved" / "Birds", true)};
                DoMove(Task(), a);
            }
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!waiting && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(waiting) << "the command waits for the lock";
        fs::create_directories(shared);
        for (const auto& e : fs::directory_iterator(cars))
            fs::rename(e.path(), shared / e.path().filename());
        std::unique_ptr<BindMount> mount;
        if (bind) {
            mount = std::make_unique<BindMount>(shared, cars);
            if (!mount->mounted) {
                lock.Release();
                running.join();
                GTEST_SKIP() << "a bind mount needs root: " << mount->why;
            }
        } else {
            fs::remove(cars);
            fs::create_directory_symlink(shared, cars);
        }
        const std::map<std::string, std::string> before = Inventory(shared);
        ASSERT_FALSE(before.empty());
        lock.Release();
        running.join();
        plat::SetProfileLockWaitStop(nullptr);

        EXPECT_FALSE(fs::exists(work / "moved")) << "nothing moved";
        EXPECT_TRUE(fs::is_directory(shared) && Inventory(shared) == before) << "Cars's files stay";
        const std::vector<std::string> log = Drain();
        const std::string said = Joined(log);
        if (command == Command::Delete) {
            EXPECT_TRUE(Has(log, "Refused to delete path for")) << said;
            EXPECT_FALSE(Has(log, "Done deleting")) << said;
        } else {
            EXPECT_TRUE(Has(log, "Can not move collection")) << said;
            EXPECT_FALSE(Has(log, "Done moving")) << said;
        }
    }
}

// Delete reports on a row read before the script named another file as
// Birds's report: nothing is deleted, the key stays as the script wrote it,
// one red line says why and the rows are read again. So while the script is
// rewriting the trigger file from its start (a record it has not written
// back yet may name the report): the report stays, with a line. With the
// file as the row showed it, the report goes and so does the key.
TEST_F(StaleRowTest, DeleteReportsLeavesTheReportTheScriptNamedSince)
{
    enum class Script { Named, Rewriting, Still };
    for (const Script script : {Script::Named, Script::Rewriting, Script::Still}) {
        SCOPED_TRACE(script == Script::Named       ? "the script named another report"
                     : script == Script::Rewriting ? "the script rewriting the file"
                                                   : "the file as the row showed it");
        TearDown();
        SetUp();
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        const fs::path report = folder / "reports" / "Birds.txt", theirs = folder / "reports" / "Birds_new.txt";
        ircmaker::WriteText(report, "the report the row shows\r\n");
        ircmaker::WriteText(theirs, "the report the script named\r\n");
        if (script == Script::Named) {
            std::string text = ReadFile(trigger);
            const size_t at = text.find("Rep=", text.find("[Birds]"));
            ASSERT_NE(at, std::string::npos);
            text.replace(at, text.find("\r\n", at) - at, "Rep=" + ircmaker::Win(theirs));
            ircmaker::WriteText(trigger, text);
        } else if (script == Script::Rewriting) {
            ASSERT_FALSE(plat::SharedFileChangedLately(ircmaker::Win(trigger)));  // seen before
            ircmaker::WriteText(trigger, ReadFile(trigger));
        }
        Drain();
        const int reloadsBefore = reloadView.reloads.load();

        CollectionBatch batch{{birds}};
        DoDeleteReport(Task(), batch);

        const std::string win = ircmaker::Win(trigger);
        const std::string said = Joined(Drain());
        EXPECT_TRUE(fs::exists(theirs)) << said;
        if (script == Script::Named) {
            EXPECT_TRUE(fs::exists(report)) << "nothing is deleted\n" << said;
            EXPECT_EQ(RemoveQuotes(plat::ProfileGetString("Birds", "Rep", "", win)), ircmaker::Win(theirs));
            EXPECT_NE(said.find("The report of BIRDS is not deleted: its record names the report " +
                                ircmaker::Win(theirs)),
                      std::string::npos)
                << said;
            EXPECT_GT(reloadView.reloads.load(), reloadsBefore) << "the rows are read again";
        } else if (script == Script::Rewriting) {
            EXPECT_TRUE(fs::exists(report)) << "nothing is deleted\n" << said;
            EXPECT_NE(RemoveQuotes(plat::ProfileGetString("Birds", "Rep", "", win)), "") << "the key stays";
            EXPECT_NE(said.find("The report of BIRDS is not deleted: " + win +
                                " is being written by another program just now and may name " +
                                ircmaker::Win(report) + " for another record"),
                      std::string::npos)
                << said;
        } else {
            EXPECT_FALSE(fs::exists(report)) << said;
            EXPECT_EQ(plat::ProfileGetString("Birds", "Rep", "", win), "") << said;
        }
    }
}

// The script gave another record a folder inside Birds's folder since the
// rows were read: it moved Cars's folder there and named it, or added a
// record naming a folder there; or Cars's folder became a bind mount of a
// folder inside Birds's, its top holding another user's Trash. A check of
// Birds leaves that folder's files (and the Trash) where they are and says
// why, as it does for a folder a row names. So it does when the trigger file
// that named the moved folder is being written anew (empty) as the check
// begins, and when Cars's folder is a link to a folder inside Birds's that
// the script renamed and has not named yet (the old path leads nowhere).
TEST_F(StaleRowTest, ACheckLeavesTheFolderTheScriptGaveAnotherRecordSince)
{
    enum class Given { Moved, Added, BindSource, MovedTriggerBeingWritten, LinkRenamed };
    for (const Given given :
         {Given::Moved, Given::Added, Given::BindSource, Given::MovedTriggerBeingWritten, Given::LinkRenamed}) {
        const bool added = given == Given::Added;
        SCOPED_TRACE(added                         ? "a record added naming a folder inside"
                     : given == Given::BindSource ? "Cars's folder a bind mount of a folder inside"
                     : given == Given::MovedTriggerBeingWritten
                         ? "Cars's folder moved inside and named, the trigger file then written anew"
                     : given == Given::LinkRenamed ? "Cars's folder a link to a folder inside, renamed"
                                                   : "Cars's folder moved inside and named");
        TearDown();
        SetUp();
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds && Coll("Cars"));
        const fs::path cars = folder / "collections" / "Cars", inner = folder / "collections" / "Birds" / "Inner";
        std::string text = ReadFile(trigger);
        std::unique_ptr<BindMount> mount;
        if (given == Given::LinkRenamed) {
            // Cars's folder is a link to Birds's sub-folder, as the rows
            // were read and a guard looked at the folders.
            fs::rename(cars, inner);
            fs::create_directory_symlink(inner, cars);
            doc->ReloadTriggers();
            ASSERT_FALSE(doc->GetSweepGuard(ircmaker::Win(folder / "collections" / "Birds", true), "Birds").MaySweep());
            // The script renames Cars's folder (the link) and has not yet
            // named its new path.
            fs::rename(cars, folder / "collections" / "Cars_2");
        } else if (given == Given::BindSource) {
            fs::create_directories(inner);
            for (const auto& e : fs::directory_iterator(cars))
                fs::rename(e.path(), inner / e.path().filename());
            mount = std::make_unique<BindMount>(inner, cars);
            if (!mount->mounted)
                GTEST_SKIP() << "a bind mount needs root: " << mount->why;
            ircmaker::WriteText(cars / ".Trash-4321" / "files" / "theirs.jpg", "another user's");
        } else if (added) {
            fs::create_directories(inner);
            std::ofstream(inner / "boat.jpg", std::ios::binary) << "a boat";
            text += "[Boats]\r\nName=Boats\r\nPath=" + ircmaker::Win(inner, true) + "\r\n";
        } else {
            fs::rename(cars, inner);
            const size_t at = text.find("Path=", text.find("[Cars]"));
            ASSERT_NE(at, std::string::npos);
            text.replace(at, text.find("\r\n", at) - at, "Path=" + ircmaker::Win(inner, true));
        }
        ircmaker::WriteText(trigger, text);
        const std::map<std::string, std::string> before = Inventory(inner);
        ASSERT_FALSE(before.empty());
        if (given == Given::MovedTriggerBeingWritten) {
            // Another task's guard read the trigger file; as the check
            // begins, the script empties it to write it anew, and its save
            // ends once the folder is put in order.
            (void)doc->GetSweepGuard(ircmaker::Win(folder / "collections", true), "");
            GetPluginEventHooks().callEvent = [this](int entry, const std::string&, const std::string&,
                                                     std::vector<std::string>&) {
                if (entry == PLUGIN_PRE_CHECK)
                    std::ofstream(trigger, std::ios::binary | std::ios::trunc).flush();
                return 0;
            };
            reloadView.onProgressText = [this, text](const std::string& step) {
                if (step == "Making report" && fs::file_size(trigger) == 0)
                    ircmaker::WriteText(trigger, text);
            };
        }
        Drain();

        DoCheck(Task(), birds.get(), true);
        GetPluginEventHooks().callEvent = nullptr;
        reloadView.onProgressText = nullptr;

        ASSERT_TRUE(fs::is_directory(inner)) << "the other record's folder stays";
        EXPECT_EQ(Inventory(inner), before) << "the other record's files stay";
        const fs::path removed = folder / "extra" / "Removed";
        EXPECT_TRUE(!fs::exists(removed) || Inventory(removed).empty()) << "nothing is set aside";
        const std::vector<std::string> log = Drain();
        const std::string said = Joined(log);
        EXPECT_TRUE(Has(log, "nothing is set aside or moved out of protected folders")) << said;
        EXPECT_TRUE(Has(log, added ? "holds the folder of collection Boats" : "holds the folder of collection ")) << said;
        if (mount) {
            EXPECT_EQ(ReadFile(inner / ".Trash-4321" / "files" / "theirs.jpg"), "another user's");
        }
    }
}

// Move collection of a record that is not online only names the new folder
// in the record. When the script moved the folder and wrote the record's
// Path since the row was read, the record keeps the script's folder: the
// move does not write its folder over it, says so in red and reads the rows
// again. Without the script's change the record names the new folder.
TEST_F(StaleRowTest, MoveOfARecordNotOnlineKeepsTheFolderTheScriptWroteSince)
{
    for (const bool scriptMoved : {true, false}) {
        SCOPED_TRACE(scriptMoved ? "the script moved the folder" : "nothing changed since");
        TearDown();
        SetUp();
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        birds->SetOnlineStatus(false);
        ASSERT_NE(birds->state, COLL_ONLINE);
        const fs::path was = folder / "collections" / "Birds", theirs = folder / "collections" / "Birds_2";
        ASSERT_TRUE(fs::is_directory(was));
        const std::string moved = ircmaker::Win(work / "moved" / "Birds", true);
        if (scriptMoved) {
            fs::rename(was, theirs);
            std::string text = ReadFile(trigger);
            const size_t at = text.find("Path=", text.find("[Birds]"));
            ASSERT_NE(at, std::string::npos);
            text.replace(at, text.find("\r\n", at) - at, "Path=" + ircmaker::Win(theirs, true));
            ircmaker::WriteText(trigger, text);
        }
        Drain();
        const int reloadsBefore = reloadView.reloads.load();

        FileOpArgs a{birds, moved};
        DoMove(Task(), a);

        const std::string named = plat::ProfileGetString("Birds", "Path", "", ircmaker::Win(trigger));
        const std::vector<std::string> log = Drain();
        const std::string said = Joined(log);
        if (scriptMoved) {
            EXPECT_TRUE(EqualsNoCase(RemoveQuotes(named), ircmaker::Win(theirs, true))) << named;
            EXPECT_TRUE(Has(log, "is not given the folder " + moved + ": another program wrote Path=")) << said;
            EXPECT_GT(reloadView.reloads.load(), reloadsBefore) << "the rows are read again";
        } else {
            EXPECT_TRUE(EqualsNoCase(RemoveQuotes(named), moved)) << named;
            EXPECT_FALSE(Has(log, "is not given the folder")) << said;
        }
        EXPECT_TRUE(Has(log, "Done moving")) << said;
    }
}

}  // namespace

namespace {

// The script renames Birds's section to [Renamed1] (its list, away from the
// default CSV folder, and its report go with it) and adds a new [Birds] with
// another folder and neither list nor report; the row still shows the old
// list and report. Each command leaves them where [Renamed1] names them,
// names neither for the new [Birds], says so in red and reads the rows again.
TEST_F(StaleRowTest, ListAndReportOfARenamedRecordStayWhenANewSectionTakesItsName)
{
    struct Case {
        Command command;
        const char* said;  // the red line
    };
    const Case cases[] = {
        {Command::MoveToDefault, "The CSV of BIRDS is not moved: "},
        {Command::CopyToDefault, "The CSV of BIRDS is not copied: "},
        {Command::MoveAll, "The report of BIRDS is not moved: "},
        {Command::MoveInto, "The CSV of BIRDS is not moved: "},
        {Command::MakeCsv, "No new CSV placed for BIRDS, nothing moved to OldCSV: "},
        {Command::Check, "No report of BIRDS written to "},
        {Command::DeleteReport, "The report of BIRDS is not deleted: "},
    };
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(CommandName(k.command));
        FreshUnlessFirst(first);
        const fs::path away = folder / "lists" / "Birds.csv", report = folder / "reports" / "Birds.txt";
        const fs::path chosen = folder / "chosen";
        fs::create_directories(away.parent_path());
        fs::create_directories(chosen);
        fs::rename(folder / "csv" / "Birds.csv", away);
        NameBirdsList(away);
        ircmaker::WriteText(report, "the report of the record now called Renamed1\r\n");
        doc->ReloadTriggers();
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        ASSERT_EQ(birds->GetCSVName(), ircmaker::Win(away));

        // The script's rename and its new section of the old name.
        const fs::path newFolder = folder / "collections" / "Birds_readded";
        fs::create_directories(newFolder);
        std::string text = ReadFile(trigger);
        text.replace(text.find("[Birds]"), 7, "[Renamed1]");
        text += "[Birds]\r\nName=Birds pictures\r\nPath=" + ircmaker::Win(newFolder, true) + "\r\nNote=new\r\n";
        ircmaker::WriteText(trigger, text);
        ASSERT_EQ(birds->GetCSVName(), ircmaker::Win(away)) << "the row is stale";
        Drain();
        const std::map<std::string, std::string> before = UserFiles();
        const int reloadsBefore = reloadView.reloads.load();

        ASSERT_TRUE(RunListCommand(k.command, birds, chosen));

        const std::string win = ircmaker::Win(trigger);
        EXPECT_EQ(UserFiles(), before) << "no list or report is moved, copied, archived, written or deleted";
        EXPECT_EQ(plat::ProfileGetString("Renamed1", "csv", "", win), ircmaker::Win(away));
        EXPECT_EQ(plat::ProfileGetString("Renamed1", "Rep", "", win), ircmaker::Win(report));
        EXPECT_EQ(plat::ProfileGetString("Birds", "csv", "", win), "") << "the new record names no list";
        EXPECT_EQ(plat::ProfileGetString("Birds", "Rep", "", win), "") << "nor a report";
        const std::vector<std::string> log = Drain();
        const std::string said = Joined(log);
        EXPECT_TRUE(Has(log, k.said)) << said;
        EXPECT_TRUE(Has(log, "[Renamed1] of " + win)) << said;
        EXPECT_FALSE(Has(log, "successfully")) << said;
        EXPECT_FALSE(Has(log, "Moved ")) << said << "nothing archived";
        EXPECT_GT(reloadView.reloads.load(), reloadsBefore) << "the rows are read again";
    }
}

TEST_F(StaleRowTest, AListMovedWhereItsReaddedRecordWouldPutItStaysAndIsNotNamed)
{
    // The script moves Birds's list into the default CSV folder, removes
    // [Birds] and adds a new [Birds] that names no list. A list command on
    // the stale row acts on the record as it is now: nothing to move, and
    // the list where the row's list would go is neither archived nor named.
    struct Case {
        Command command;
        const char* said;
    };
    const Case cases[] = {
        {Command::MoveToDefault, "The CSV of BIRDS is not moved: its record names no CSV now"},
        {Command::CopyToDefault, "The CSV of BIRDS is not copied: its record names no CSV now"},
        {Command::MoveAll, "The CSV of BIRDS is not moved: its record names no CSV now"},
        {Command::MoveInto, "The CSV of BIRDS is not moved: its record names no CSV now"},
    };
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(CommandName(k.command));
        FreshUnlessFirst(first);
        const fs::path away = folder / "lists" / "Birds.csv", atDefault = folder / "csv" / "Birds.csv";
        const fs::path chosen = folder / "chosen";
        auto birds = ListAwayAndRead(away, chosen);
        ASSERT_TRUE(birds);
        ASSERT_EQ(birds->GetCSVName(), ircmaker::Win(away));
        // Where Move CSV... puts it too.
        ircmaker::WriteText(chosen / "Birds.csv", "a file of the user's\r\n");

        // The script's move, removal and new section of the old name.
        fs::rename(away, atDefault);
        NameBirdsList(atDefault);
        const fs::path newFolder = folder / "collections" / "Birds_readded";
        fs::create_directories(newFolder);
        std::string text = ReadFile(trigger);
        const size_t from = text.find("[Birds]"), to = text.find("\r\n[", from + 1);
        text.erase(from, to == std::string::npos ? std::string::npos : to + 2 - from);
        text += "[Birds]\r\nName=Birds pictures\r\nPath=" + ircmaker::Win(newFolder, true) + "\r\nNote=new\r\n";
        ircmaker::WriteText(trigger, text);
        ASSERT_EQ(birds->GetCSVName(), ircmaker::Win(away)) << "the row is stale";
        Drain();
        const std::map<std::string, std::string> before = UserFiles();
        const int reloadsBefore = reloadView.reloads.load();

        ASSERT_TRUE(RunListCommand(k.command, birds, chosen));

        const std::string win = ircmaker::Win(trigger);
        EXPECT_EQ(UserFiles(), before) << "no list is moved, copied, archived or written";
        EXPECT_EQ(plat::ProfileGetString("Birds", "csv", "", win), "") << "the new record names no list";
        const std::vector<std::string> log = Drain();
        const std::string said = Joined(log);
        EXPECT_TRUE(Has(log, k.said)) << said;
        EXPECT_FALSE(Has(log, "successfully")) << said;
        EXPECT_FALSE(Has(log, "Moved ")) << said << "nothing archived";
        EXPECT_GT(reloadView.reloads.load(), reloadsBefore) << "the rows are read again";
    }
}

}  // namespace

namespace {

// A list command moves (or copies) Birds's list while the script is writing
// the trigger file: the list goes, and the record's new csv= is kept until
// the file is whole. The script then renames [Birds] to [Renamed1], its
// csv= still naming the list's old place, so the new name is never written;
// it may add a new [Birds] (another folder, no list) too, and the trigger
// files are read again before or after it does (the reload sees the kept
// name). The list goes back to where [Renamed1] names it (a copy leaves it
// there), never taken for the new [Birds], and the note of the move goes.
TEST_F(StaleRowTest, AListMovedForARecordTheScriptRenamesBeforeItsNewNameIsWrittenGoesBack)
{
    struct Case {
        Command command;
        bool readded;      // the script adds a new [Birds] after the rename
        bool reloadAfter;  // the trigger files are read again after the script's change, not before
    };
    const Case cases[] = {
        {Command::MoveToDefault, false, false}, {Command::CopyToDefault, false, false},
        {Command::MoveAll, false, false},       {Command::MoveInto, false, false},
        {Command::MoveToDefault, true, false},  {Command::CopyToDefault, true, false},
        {Command::MoveAll, true, false},        {Command::MoveInto, true, false},
        {Command::MoveAll, true, true},         {Command::MoveInto, true, true},
    };
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(CommandName(k.command)) + (k.readded ? ", [Birds] added anew" : "") +
                     (k.reloadAfter ? ", read again after" : ""));
        FreshUnlessFirst(first);
        const fs::path away = folder / "lists" / "Birds.csv", chosen = folder / "chosen";
        auto birds = ListAwayAndRead(away, chosen);
        ASSERT_TRUE(birds);
        ASSERT_EQ(birds->GetCSVName(), ircmaker::Win(away));
        const std::string list = ReadFile(away);
        ASSERT_FALSE(list.empty());
        const fs::path went = (k.command == Command::MoveInto ? chosen : folder / "csv") / "Birds.csv";
        const std::string win = ircmaker::Win(trigger);
        const std::string text = ReadFile(trigger);
        ircmaker::WriteText(trigger, text.substr(0, text.size() - 2));  // the script part-way through its last line
        Drain();

        std::thread([&] { RunListCommand(k.command, birds, chosen); }).join();
        ASSERT_EQ(ReadFile(went), list) << "the list went";
        ASSERT_GE(plat::ProfileKeptChanges(win), 1u) << "its record's new name is kept";
        // Not on disk: nothing is said moved or copied, and the line says so.
        const std::vector<std::string> atMove = Drain();
        EXPECT_FALSE(Has(atMove, "successfully")) << Joined(atMove);
        EXPECT_TRUE(Has(atMove, "names it there only once")) << Joined(atMove);

        // The script finishes its line; the new name stays kept (the writer
        // held, then the script's lock) while the trigger files are read
        // again and the script renames the record.
        plat::HoldProfileWriter(true);
        ircmaker::WriteText(trigger, text);
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !doc->SharedFilesAway().empty() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto noted = [] { return mdl::GetCollectionStore().GetShardString("Birds", "NewCSV"); };
        std::string scripts = text;
        scripts.replace(scripts.find("[Birds]"), 7, "[Renamed1]");
        const fs::path newFolder = folder / "collections" / "Birds_readded";
        if (k.readded) {
            fs::create_directories(newFolder);
            scripts += "[Birds]\r\nName=Birds pictures\r\nPath=" + ircmaker::Win(newFolder, true) + "\r\nNote=new\r\n";
        }
        std::vector<std::string> log;
        const auto reload = [&] {
            ASSERT_TRUE(doc->ReloadTriggers());
            log = Drain();
            ASSERT_TRUE(Has(log, "triggers reloaded"));
        };
        {
            FolderLockOfOtherCopy script(trigger.parent_path());
            if (!k.reloadAfter) {
                reload();
                ASSERT_GE(plat::ProfileKeptChanges(win), 1u) << "the new name is kept still";
            }
            ircmaker::WriteText(trigger, scripts);
        }
        if (k.reloadAfter)
            reload();
        plat::HoldProfileWriter(false);
        const bool copy = k.command == Command::CopyToDefault;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             (!plat::ProfileKeptSettled(win) || !noted().empty() || (!copy && !Has(log, "taken back"))) &&
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            for (std::string& line : Drain())
                log.push_back(std::move(line));
        for (std::string& line : Drain())
            log.push_back(std::move(line));
        const std::string said = Joined(log);

        EXPECT_EQ(ReadFile(away), list) << "the list is where [Renamed1] names it\n" << said;
        EXPECT_EQ(plat::ProfileGetString("Renamed1", "csv", "", win), ircmaker::Win(away));
        EXPECT_EQ(plat::ProfileGetString("Birds", "csv", "", win), "")
            << (k.readded ? "the new record names no list" : "no write makes [Birds] again");
        if (copy) {
            EXPECT_EQ(ReadFile(went), list) << "the copy stays";
            EXPECT_FALSE(Has(log, "taken back")) << said;
        } else {
            EXPECT_FALSE(fs::exists(went)) << said;
            EXPECT_TRUE(Has(log, "was taken back to " + ircmaker::Win(away))) << said;
        }
        EXPECT_EQ(noted(), "") << "the note goes";
    }
}

}  // namespace

namespace {

// A list moved while its record's new csv= waits for the trigger file (the
// script part-way through its last line, which it never finishes): the
// close drops the kept change, and the list goes back to where the record
// still names it, said, its note gone. A copy stays where it went.
TEST_F(StaleRowTest, AListWhoseNewNameTheCloseDropsGoesBackWhereItsRecordNamesIt)
{
    const Command commands[] = {Command::MoveToDefault, Command::MoveAll, Command::MoveInto, Command::CopyToDefault};
    bool first = true;
    for (const Command command : commands) {
        SCOPED_TRACE(CommandName(command));
        FreshUnlessFirst(first);
        const fs::path away = folder / "lists" / "Birds.csv", chosen = folder / "chosen";
        auto birds = ListAwayAndRead(away, chosen);
        ASSERT_TRUE(birds);
        const std::string list = ReadFile(away);
        ASSERT_FALSE(list.empty());
        const fs::path went = (command == Command::MoveInto ? chosen : folder / "csv") / "Birds.csv";
        const std::string win = ircmaker::Win(trigger);
        const std::string text = ReadFile(trigger);
        ircmaker::WriteText(trigger, text.substr(0, text.size() - 2));  // never finished
        Drain();
        std::thread([&] { RunListCommand(command, birds, chosen); }).join();
        ASSERT_EQ(ReadFile(went), list) << "the list went";
        ASSERT_GE(plat::ProfileKeptChanges(win), 1u) << "its record's new name is kept";
        Drain();

        plat::StopProfileWriter();  // the close
        const std::string said = Joined(Drain());
        const bool copy = command == Command::CopyToDefault;
        EXPECT_EQ(ReadFile(away), list) << "the list is where its record names it\n" << said;
        EXPECT_EQ(ReadFile(trigger), text.substr(0, text.size() - 2)) << "the script's file is as it left it";
        if (copy) {
            EXPECT_EQ(ReadFile(went), list) << "the copy stays";
        } else {
            EXPECT_FALSE(fs::exists(went)) << said;
            EXPECT_NE(said.find("was taken back to " + ircmaker::Win(away)), std::string::npos) << said;
        }
        EXPECT_EQ(mdl::GetCollectionStore().GetShardString("Birds", "NewCSV"), "") << "the note goes";
    }
}

}  // namespace

namespace {

// A hunt puts files into a record only as its trigger file holds it now.
// The script renamed Birds's section (and the user then gave the stale row
// another folder, which cannot be written and is not kept), or moved its
// folder and named it: the hunt finds Birds's missing file, puts it
// nowhere, says why in red and reads the rows again.
TEST_F(StaleRowTest, AHuntPutsNothingIntoARecordTheScriptRenamedOrMovedSince)
{
    struct Case {
        const char* what;
        bool renamed;      // else the script moved the folder and named it
        const char* said;  // the red line
    };
    const Case cases[] = {
        {"the script renamed the section, then Setup gave it another folder", true, "no longer holds [BIRDS]"},
        {"the script moved the folder and named it", false, "Nothing hunted for BIRDS: its record names the folder "},
    };
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FreshUnlessFirst(first);
        auto birds = Coll("Birds");
        ASSERT_TRUE(birds);
        const fs::path rowFolder = folder / "collections" / "Birds";
        const std::string shown = birds->GetPath();
        ircmaker::WriteText(folder / "hunt" / "eagle.jpg", std::string(6300, 'e'));  // Birds's missing file
        std::string text = ReadFile(trigger);
        if (k.renamed) {
            text.replace(text.find("[Birds]"), 7, "[Renamed1]");
        } else {
            fs::rename(rowFolder, folder / "collections" / "Birds_2");
            const size_t at = text.find("Path=", text.find("[Birds]"));
            ASSERT_NE(at, std::string::npos);
            text.replace(at, text.find("\r\n", at) - at,
                         "Path=" + ircmaker::Win(folder / "collections" / "Birds_2", true));
        }
        ircmaker::WriteText(trigger, text);
        Drain();
        const int reloadsBefore = reloadView.reloads.load();
        if (k.renamed) {
            WaitForRecordsFile(ircmaker::Win(trigger), "Birds");  // the script's file judged whole
            birds->SetPath(ircmaker::Win(folder / "setup" / "Birds_1", true));
            EXPECT_EQ(birds->GetPath(), shown) << "a folder that could not be written is not kept";
            EXPECT_EQ(ReadFile(trigger), text) << "nothing is written for the renamed record";
        }
        const std::map<std::string, std::string> before = UserFiles();

        auto hunt = std::make_unique<CHuntInfo>();
        hunt->m_pCollections = {birds};
        hunt->m_bCheckFirst = false;
        AddMaintenanceHuntFolder(*hunt, ircmaker::Win(folder / "hunt", true));
        EXPECT_EQ(DoHunt(Task(), *hunt), 1);

        EXPECT_EQ(UserFiles(), before) << "nothing is moved, copied or deleted";
        EXPECT_FALSE(hunt->m_hunted[0].placed);
        const std::vector<std::string> log = Drain();
        const std::string said = Joined(log);
        EXPECT_TRUE(Has(log, k.said)) << said;
        EXPECT_GT(reloadView.reloads.load(), reloadsBefore) << "the rows are read again";
    }
}

}  // namespace
