// A move the program did not live to finish, settled from its note: the
// record ends at the folder its files are in (Online where the move had set
// it Off), what stayed at the old place is finished (a copy that arrived
// whole is deleted, a file that never left goes) or named, never a silent
// duplicate; a move of this run is never settled, and a late end of an
// earlier move keeps a later move's note.
#include "settings_env.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/MoveRecords.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/ProfileIniTesting.h"
#include "tests/support/BindMount.h"
#include "tests/support/OldCopyRefused.h"
#include "tests/support/OtherVolume.h"
#include "tests/support/ExfatDisk.h"
#include "tests/support/OwnLeftover.h"
#include "tests/support/ScopedEnv.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <optional>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

using MoveSettleTest = ModelEnv;

std::string DrainLog()
{
    std::string all;
    while (auto e = GetLogList().RemoveHead())
        all += e->GetText() + "\n";
    return all;
}

constexpr const char* kFrom = "D:\\Colls\\Beach 1\\";
constexpr const char* kTo = "D:\\Moved\\Beach 1\\";

// Every file below a folder by its contents (links are not followed, a
// mount is entered), the settings store aside (it holds the note).
std::map<std::string, std::string> Inventory(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink() &&
            fs::relative(e.path(), folder).string().rfind("Script/Settings/", 0) != 0) {
            std::ifstream in(e.path(), std::ios::binary);
            files[fs::relative(e.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    return files;
}


// Another program writing the record's file of the settings store: its last
// line has no line end yet, so no write of this program can be made from a
// whole read of it, and each is kept for later until the file is whole (and
// has stood a few seconds).
void CutStoreFile(const fs::path& shard)
{
    std::ofstream(shard, std::ios::binary | std::ios::app) << "\n[Zz Another]\nbeing=written";
    plat::ProfileFlushCache();
}
void MendStoreFile(const fs::path& shard)
{
    std::ofstream(shard, std::ios::binary | std::ios::app) << "\n";
    plat::ProfileFlushCache();
}

// Waits (generously: the machine may be busy) for a state.
bool WaitFor(const std::function<bool()>& state)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!state() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return state();
}

}  // namespace

TEST_F(MoveSettleTest, FilesAtTheTargetSettleTheRecordThereAndTheMoveIsFinished)
{
    auto c = Load("Beach 1");
    c->SetOnlineStatus(false);  // as a move file by file leaves it
    const std::string from = kFrom, to = kTo;
    WriteText(from + "same.jpg", "same bytes");  // its copy arrived whole: deleted
    WriteText(to + "same.jpg", "same bytes");
    WriteText(from + "Sub\\also.jpg", "also");
    WriteText(to + "Sub\\also.jpg", "also");
    WriteText(from + "stayed.jpg", "never left");  // the move is finished: it goes too
    WriteText(to + "moved.jpg", "moved");
    WriteText(to + "Sub\\.nmc-copy-holida", "a user's file named as the program's temporaries");
    ASSERT_TRUE(testsupport::MakeOwnLeftover(Native(to + "Sub\\.nmc-copy-Ab12Cd"), "half a copy"));
    // The note of a run that ended while the files moved.
    acc::WriteB(*c, "MoveFrom", from);
    acc::WriteB(*c, "MoveTo", to);
    acc::WriteB(*c, "MoveWasOn", "1");  // the move had set an Online record Off
    acc::WriteA(*c, "lastdlbackup", "1700000000");
    DrainLog();

    ASSERT_EQ(FinishInterruptedMove(*c), std::optional<std::string>(to));
    EXPECT_EQ(c->GetPath(), to);
    EXPECT_EQ(c->state, COLL_ONLINE);
    EXPECT_EQ(A("Beach 1", "Path"), to);
    EXPECT_EQ(A("Beach 1", "status"), "On");
    EXPECT_EQ(A("Beach 1", "lastdl"), "1700000000");
    EXPECT_FALSE(HasA("Beach 1", "lastdlbackup"));
    EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
    EXPECT_FALSE(HasB("Beach 1", "MoveTo"));

    EXPECT_FALSE(fs::exists(Native(from + "same.jpg")));
    EXPECT_FALSE(fs::exists(Native(from + "Sub"))) << "an emptied sub-folder stays";
    for (const char* f : {"same.jpg", "Sub\\also.jpg", "moved.jpg"})
        EXPECT_TRUE(fs::exists(Native(to + f))) << f;
    EXPECT_FALSE(fs::exists(Native(to + "Sub\\.nmc-copy-Ab12Cd")));
    EXPECT_TRUE(fs::exists(Native(to + "Sub\\.nmc-copy-holida"))) << "a name alone made it the program's";
    auto read = [this](const std::string& win) {
        std::ifstream in(Native(win), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(to + "stayed.jpg"), "never left");
    EXPECT_TRUE(!fs::exists(Native(from)) || Inventory(Native(from)).empty()) << "no file is left at the old place";

    const std::string log = DrainLog();
    for (const std::string& line :
         {"Removed 2 files from " + from + " that had reached " + to,
          "Moved the 1 files that had not left " + from + " to " + to})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("clean up later"), std::string::npos) << log;

    // Settled once.
    EXPECT_FALSE(FinishInterruptedMove(*c));
}

// A settle that meets a refusal at any one of its file operations leaves
// every file whole in one place, in the folder its record names on disk: a
// file that had not left and cannot go now takes the files that reached the
// new place back to the old one, which the record names again.
TEST_F(MoveSettleTest, ARefusalAtAnyStepLeavesEveryFileWhereItsRecordNamesIt)
{
    auto c = Load("Beach 1");
    const std::string from = kFrom, to = kTo;
    const auto folder = [](std::string win) {
        while (!win.empty() && win.back() == '\\')
            win.pop_back();
        return win;
    };
    bool tookBack = false;
    for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE("file operation " + std::to_string(nth) + " refused");
        fs::remove_all(Native(from));
        fs::remove_all(Native(to));
        WriteText(from + "stayed.jpg", "never left");
        WriteText(from + "Sub\\also.jpg", "also never left");
        WriteText(to + "moved.jpg", "moved");
        c->SetPath(from);
        acc::WriteB(*c, "MoveFrom", from);
        acc::WriteB(*c, "MoveTo", to);
        DrainLog();
        plat::fault::FaultPlan plan;
        plan.nth = nth;
        plan.error = EROFS;
        int failed = 0;
        {
            const plat::fault::FaultArmed armed(plan);
            FinishInterruptedMove(*c);
            failed = armed.Failed();
        }
        const std::string log = DrainLog();
        tookBack = tookBack || log.find("went back to the old place") != std::string::npos;
        const std::string named = folder(A("Beach 1", "Path"));
        for (const char* f : {"stayed.jpg", "Sub\\also.jpg", "moved.jpg"}) {
            const bool atFrom = fs::exists(Native(from + f)), atTo = fs::exists(Native(to + f));
            EXPECT_NE(atFrom, atTo) << f << " in one place\n" << log;
            EXPECT_EQ(folder(atFrom ? from : to), named) << f << " where its record names it\n" << log;
        }
        if (failed == 0)
            break;  // the settle made fewer operations: every one was refused once
    }
    EXPECT_TRUE(tookBack) << "no refusal met a file that could not go";
}

// The start settles the move before any window can show: a notice says
// which move it finishes, from where to where, and how far it is, and goes
// once every move is settled.
TEST_F(MoveSettleTest, TheStartSaysWhichMoveItFinishesAndHowFarWhileItDoes)
{
    std::vector<std::string> said;
    auto c = Load("Beach 1");
    const std::string from = kFrom, to = kTo;
    WriteText(from + "arrived.jpg", "arrived");
    WriteText(to + "arrived.jpg", "arrived");
    WriteText(from + "stayed.jpg", "never left");
    WriteText(to + "moved.jpg", "moved");
    acc::WriteB(*c, "MoveFrom", from);
    acc::WriteB(*c, "MoveTo", to);
    std::string shown;
    {
        RecordLock lock = c->LockRecord();
        shown = c->displayName;
    }
    // Each text comes with the count of files done of the step's total.
    std::vector<std::pair<int, int>> counts;
    SetInterruptedMoveNotice([&said](const std::string& what) { said.push_back(what); },
                             [&counts](int done, int total) { counts.emplace_back(done, total); });
    const int settled = SettleInterruptedMoves({c});
    SetInterruptedMoveNotice({});
    EXPECT_EQ(settled, 1);
    const std::string finishing =
        "Finishing the move of " + shown + " from " + from + " to " + to + " that the last run did not end";
    ASSERT_GE(said.size(), 3u);
    EXPECT_EQ(said.front(), finishing + "...");
    EXPECT_EQ(said[said.size() - 2], finishing + ": 2 file(s) settled so far...");
    EXPECT_EQ(said.back(), "") << "the notice goes once the move is settled";
    ASSERT_EQ(counts.size(), said.size() - 1);
    EXPECT_EQ(counts.front(), std::make_pair(0, 0)) << "not known while it looks";
    EXPECT_EQ(counts[1], std::make_pair(0, 2)) << "the total before the first file";
    EXPECT_EQ(counts.back(), std::make_pair(2, 2));
    EXPECT_EQ(c->GetPath(), to);
}

// The record's own list and report lay in its folder and went with the
// files: the record names them at the new place; a list kept elsewhere stays
// named where it is.
TEST_F(MoveSettleTest, TheOwnListAndReportInTheFolderAreNamedWhereTheyWent)
{
    auto c = Load("Beach 1");
    const std::string from = kFrom, to = kTo;
    WriteText(to + "a.jpg", "a");
    WriteText(to + "lists\\Beach 1.csv", "a.jpg,1,e8b7be43,\\\r\n");
    WriteText(to + "Beach 1 report.txt", "the report");
    {
        RecordLock lock = c->LockRecord();
        c->SetCSVPath(from + "lists\\Beach 1.csv", true, true);
        c->SetReportPath(from + "Beach 1 report.txt");
    }
    acc::WriteB(*c, "MoveFrom", from);
    acc::WriteB(*c, "MoveTo", to);
    DrainLog();
    ASSERT_EQ(FinishInterruptedMove(*c), std::optional<std::string>(to));
    EXPECT_EQ(c->csvPath, to + "lists\\Beach 1.csv");
    EXPECT_EQ(c->reportPath, to + "Beach 1 report.txt");
    EXPECT_EQ(A("Beach 1", "csv"), to + "lists\\Beach 1.csv");
    EXPECT_EQ(A("Beach 1", "Rep"), to + "Beach 1 report.txt");
    const std::string log = DrainLog();
    EXPECT_NE(log.find("The CSV of " + c->GetName() + " went with the collection to " + to + "lists\\Beach 1.csv"), std::string::npos)
        << log;
}

TEST_F(MoveSettleTest, NothingAtTheTargetKeepsTheRecordWhereItsFilesAre)
{
    auto c = Load("Beach 1");
    c->SetOnlineStatus(false);
    const std::string from = kFrom, to = kTo;
    WriteText(from + "a.jpg", "a");
    fs::create_directories(Native(to));
    ASSERT_TRUE(testsupport::MakeOwnLeftover(Native(to + ".nmc-copy-Ab12Cd"), "half of a.jpg"));
    ASSERT_TRUE(testsupport::MakeOwnLeftoverFolder(Native("D:\\Moved\\.nmc-copy-Zz99Yy")));
    WriteText("D:\\Moved\\.nmc-copy-Zz99Yy\\a.jpg", "half of the whole folder");
    acc::WriteB(*c, "MoveFrom", from);
    acc::WriteB(*c, "MoveTo", to);
    acc::WriteB(*c, "MoveWasOn", "1");  // the move had set an Online record Off

    ASSERT_EQ(FinishInterruptedMove(*c), std::optional<std::string>(from));
    EXPECT_EQ(c->GetPath(), "D:\\Colls\\Beach 1");
    EXPECT_EQ(c->state, COLL_ONLINE);
    EXPECT_EQ(A("Beach 1", "status"), "On");
    EXPECT_TRUE(fs::exists(Native(from + "a.jpg")));
    EXPECT_FALSE(fs::exists(Native(to))) << "the target without a file goes";
    EXPECT_FALSE(fs::exists(Native("D:\\Moved\\.nmc-copy-Zz99Yy")));
    EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
}

// The old place a link to a folder elsewhere (the disk moved the folder
// into another one and left a link at its place): a move from it that no
// file reached settles there, the record naming the old place as the note
// gives it, not the link's target, and what the settle did is flushed on
// the disk the link leads to, so that the note goes.
TEST_F(MoveSettleTest, AnOldPlaceThatIsALinkIsNamedAsGivenAndTheNoteGoes)
{
    auto c = Load("Beach 1");
    const std::string from = kFrom, to = kTo;
    WriteText("D:\\Elsewhere\\Shared\\a.jpg", "a");
    fs::create_directory_symlink(Native("D:\\Elsewhere\\Shared"), Native("D:\\Colls\\Beach 1"));
    ASSERT_TRUE(c->SetPath(to));  // as the move named the new place before the run ended
    acc::WriteB(*c, "MoveFrom", from);
    acc::WriteB(*c, "MoveTo", to);
    DrainLog();

    EXPECT_EQ(FinishInterruptedMove(*c), std::optional<std::string>(from));
    const std::string log = DrainLog();
    EXPECT_EQ(StripTrailingBackslashes(c->GetPath()), StripTrailingBackslashes(from)) << log;
    EXPECT_EQ(StripTrailingBackslashes(RemoveQuotes(A("Beach 1", "Path"))), StripTrailingBackslashes(from)) << log;
    EXPECT_FALSE(HasB("Beach 1", "MoveFrom")) << log;
    EXPECT_FALSE(HasB("Beach 1", "MoveTo")) << log;
    EXPECT_EQ(log.find("could not be written to the disk"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_symlink(Native("D:\\Colls\\Beach 1")));
    EXPECT_TRUE(fs::exists(Native("D:\\Elsewhere\\Shared\\a.jpg")));
}

// A target on a drive that is not there now: nothing can be told of it, so
// the record and the note wait for a load that reaches it.
TEST_F(MoveSettleTest, ATargetThatCannotBeReachedKeepsTheNoteAndTheRecord)
{
    auto c = Load("Beach 1");
    WriteText(std::string(kFrom) + "a.jpg", "a");
    acc::WriteB(*c, "MoveFrom", kFrom);
    acc::WriteB(*c, "MoveTo", "Q:\\Moved\\Beach 1\\");  // no drive Q
    DrainLog();
    EXPECT_EQ(FinishInterruptedMove(*c), std::nullopt);
    EXPECT_NE(DrainLog().find("the new place cannot be reached now"), std::string::npos);
    EXPECT_EQ(c->GetPath(), "D:\\Colls\\Beach 1");
    EXPECT_EQ(B("Beach 1", "MoveTo"), "Q:\\Moved\\Beach 1\\");
    EXPECT_TRUE(fs::exists(Native(std::string(kFrom) + "a.jpg")));
}

// A trigger file another program has away or is writing just now (renamed
// aside, cut to nothing to be written anew, rewritten from its start and
// holding only its first records yet) says nothing of the record: the files
// that reached the new place stay there, and the note too, said; once the
// file reads whole again, the settle finishes the move there.
TEST_F(MoveSettleTest, ATriggerFileBeingWrittenJustNowLeavesEveryFileAndTheNoteForLater)
{
    auto c = Load("Beach 1");
    const std::string from = kFrom, to = kTo;
    const fs::path trigger = Native(kPictures), aside = trigger.string() + ".aside";
    std::string whole;
    {
        std::ifstream in(trigger, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_NE(whole.find("[Beach 1]"), std::string::npos);
    const std::string firstRecords = whole.substr(0, whole.find("[Beach 1]"));
    ASSERT_NE(firstRecords.find('['), std::string::npos) << "another record comes first";
    struct Case {
        const char* what;
        std::function<void()> script;
    };
    const Case cases[] = {
        {"renamed aside", [&] { fs::rename(trigger, aside); }},
        {"cut to nothing", [&] { WriteText(kPictures, ""); }},
        {"holding only its first records yet", [&] { WriteText(kPictures, firstRecords); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(Native(from));
        fs::remove_all(Native(to));
        WriteText(kPictures, whole);
        c->SetPath(from);
        ASSERT_FALSE(A("Beach 1", "Path").empty()) << "read by the program as it was";
        WriteText(to + "moved.jpg", "moved");
        WriteText(from + "stayed.jpg", "never left");
        acc::WriteB(*c, "MoveFrom", from);
        acc::WriteB(*c, "MoveTo", to);
        DrainLog();
        k.script();

        EXPECT_EQ(FinishInterruptedMove(*c), std::nullopt);
        std::string log = DrainLog();
        EXPECT_NE(log.find("its record cannot be read whole now"), std::string::npos) << log;
        EXPECT_EQ(log.find("go back"), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(Native(to + "moved.jpg"))) << log;
        EXPECT_TRUE(fs::exists(Native(from + "stayed.jpg"))) << log;
        EXPECT_EQ(B("Beach 1", "MoveTo"), to) << "the note stays for a later settle";

        // Whole again (and stood): the move is finished at the new place.
        if (fs::exists(aside))
            fs::rename(aside, trigger);
        else
            WriteText(kPictures, whole);
        plat::SetProfileObservationClock(
            [later = std::chrono::steady_clock::now() + std::chrono::minutes(1)] { return later; });
        EXPECT_EQ(FinishInterruptedMove(*c), std::optional<std::string>(to));
        plat::SetProfileObservationClock({});
        log = DrainLog();
        EXPECT_NE(log.find("the collection is now at its new place"), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(Native(to + "moved.jpg")));
        EXPECT_TRUE(fs::exists(Native(to + "stayed.jpg")));
        EXPECT_FALSE(fs::exists(Native(from + "stayed.jpg")));
        EXPECT_EQ(RemoveQuotes(A("Beach 1", "Path")), to) << log;
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
    }
}

TEST_F(MoveSettleTest, AMoveOfThisRunIsNeverSettledAndALateEndKeepsALaterMovesNote)
{
    auto c = Load("Beach 1");
    const unsigned first = NoteMoveStart(*c, "D:\\A\\", "D:\\B\\");
    NoteMoveEnd(*c, first);
    EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));

    const unsigned second = NoteMoveStart(*c, "D:\\B\\", "D:\\A\\");
    WriteText("D:\\A\\x.jpg", "x");  // its first file arrived
    NoteMoveEnd(*c, first);          // the first move's end, handed over late
    NoteMoveEnd(*c, 0);              // a settling's end
    EXPECT_EQ(B("Beach 1", "MoveFrom"), "D:\\B\\");
    EXPECT_FALSE(FinishInterruptedMove(*c)) << "the move runs in this process";
    EXPECT_EQ(B("Beach 1", "MoveTo"), "D:\\A\\");
    EXPECT_EQ(c->GetPath(), "D:\\Colls\\Beach 1");
    EXPECT_EQ(SettleInterruptedMoves({c}), 0);

    NoteMoveEnd(*c, second);
    EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
    EXPECT_FALSE(HasB("Beach 1", "MoveTo"));
}

TEST_F(MoveSettleTest, TheLoadSettlesTheNotesOfTheRecordsItLoaded)
{
    auto loaded = Load("Beach 1");
    auto notLoaded = std::make_shared<CCollectionInfo>(Trigger().get(), "BEACH 2");  // its trigger's keys not read
    WriteText(std::string(kFrom) + "a.jpg", "a");
    for (const auto& c : {loaded, notLoaded}) {
        acc::WriteB(*c, "MoveFrom", kFrom);
        acc::WriteB(*c, "MoveTo", kTo);
    }
    EXPECT_EQ(SettleInterruptedMoves({loaded, notLoaded}), 1);
    EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
    EXPECT_TRUE(HasB("BEACH 2", "MoveFrom")) << "settled by the move or check that loads it";
}

// A note whose old and new place are one folder, however written: every
// "copy" at the new place would be the file itself. The note is dropped
// with a red line, and no file anywhere changes (the Trash included).
TEST_F(MoveSettleTest, ANoteNamingOneFolderTwiceIsDroppedAndNothingIsDeleted)
{
    auto c = Load("Beach 1");
    const ScopedEnv trash("XDG_DATA_HOME", (root / "data").string());
    fs::create_directories(root / "data");
    WriteText(std::string(kFrom) + "a.jpg", "a");
    WriteText(std::string(kFrom) + "Sub\\b.jpg", "b");
    fs::create_directories(root / "Colls" / "Other");
    fs::create_directory_symlink(root / "Colls" / "Beach 1", root / "Link");
    BindMount bind(root / "Colls" / "Beach 1", root / "Bind");
    const struct {
        const char* form;
        const char* to;
    } cases[] = {
        {"the same text", kFrom},
        {"without the last backslash", "D:\\Colls\\Beach 1"},
        {"other letter case", "D:\\COLLS\\beach 1\\"},
        {"..", "D:\\Colls\\Other\\..\\Beach 1\\"},
        {"a symbolic link", "D:\\Link\\"},
        {"a bind mount", "D:\\Bind\\"},
        {"a control character", "D:\\Colls\\Beach 1\\\t\\"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.form);
        if (std::string(k.to) == "D:\\Bind\\" && !bind.mounted) {
            std::printf("skipped the bind mount case: %s\n", bind.why.c_str());
            continue;
        }
        acc::WriteB(*c, "MoveFrom", kFrom);
        acc::WriteB(*c, "MoveTo", k.to);
        DrainLog();
        const auto before = Inventory(root);
        EXPECT_EQ(FinishInterruptedMove(*c), std::nullopt);
        EXPECT_EQ(Inventory(root), before);
        EXPECT_EQ(c->GetPath(), "D:\\Colls\\Beach 1");
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
        EXPECT_FALSE(HasB("Beach 1", "MoveTo"));
        const std::string log = DrainLog();
        EXPECT_NE(log.find("it is dropped, nothing is moved or deleted"), std::string::npos) << log;
    }
    EXPECT_EQ(Inventory(root).count("Colls/Beach 1/a.jpg"), 1u);
}

// A file at the old place whose "copy" at the new place is another name of
// it (a hard link) is kept and named; a true copy still settles.
TEST_F(MoveSettleTest, AHardLinkAtTheNewPlaceIsNoCopy)
{
    auto c = Load("Beach 1");
    const std::string from = kFrom, to = kTo;
    WriteText(from + "linked.jpg", "linked");
    WriteText(from + "copied.jpg", "copied");
    WriteText(to + "copied.jpg", "copied");
    fs::create_hard_link(Native(from + "linked.jpg"), Native(to + "linked.jpg"));
    acc::WriteB(*c, "MoveFrom", from);
    acc::WriteB(*c, "MoveTo", to);
    DrainLog();
    ASSERT_EQ(FinishInterruptedMove(*c), std::optional<std::string>(to));
    EXPECT_FALSE(fs::exists(Native(from + "copied.jpg")));
    EXPECT_TRUE(fs::exists(Native(from + "linked.jpg")));
    EXPECT_TRUE(fs::exists(Native(to + "linked.jpg")));
    const std::string log = DrainLog();
    EXPECT_NE(log.find("Removed 1 files from " + from), std::string::npos) << log;
    EXPECT_NE(log.find("its copy at the new place is the same file: " + from + "linked.jpg"), std::string::npos)
        << log;
}

// The settle tells the move's own files (the list the move noted before its
// first file left) from files found at either place: a found file is never
// carried, renamed or deleted; a place at the new folder that a file still
// at the old one needs, held by a found file, takes the move back. Every
// byte stays, the record names the folder the move's files are in.
TEST_F(MoveSettleTest, FilesTheMoveDidNotBringStayWhereTheyLie)
{
    auto c = Load("Beach 1");
    OtherVolume other(root / "Other");
    using Files = std::vector<std::pair<std::string, std::string>>;  // below the folder, contents
    const struct {
        const char* what;
        bool otherDisk;           // the new place on another file system (the move copies)
        bool listed;              // the move noted its files (else: the note of a whole-folder move)
        Files atOld, atNew;       // as the kill and what came since left them
        std::vector<std::string> brought;  // the move's files (their contents those of atOld or atNew)
        bool settledNew;          // the record names the new place after
        std::vector<std::string> found;    // "old:" or "new:" and the file: not the move's, stays as it is
        const char* said;         // in the log
    } cases[] = {
        {"another file at the place of one that had not left", false, true,
         {{"a.jpg", "A"}}, {{"a.jpg", "the user's"}, {"b.jpg", "B"}, {"user.txt", "own notes"}},
         {"a.jpg", "b.jpg"}, false, {"new:a.jpg", "new:user.txt"},
         "holds a file the move did not bring: the files that reached it go back"},
        {"the same on another disk", true, true,
         {{"a.jpg", "A"}, {"Sub\\c.jpg", "C"}}, {{"a.jpg", "the user's"}, {"b.jpg", "B"}, {"user.txt", "own notes"}},
         {"a.jpg", "b.jpg", "Sub\\c.jpg"}, false, {"new:a.jpg", "new:user.txt"},
         "holds a file the move did not bring: the files that reached it go back"},
        {"the same bytes at the place of one that had not left, the move renames", false, true,
         {{"a.jpg", "A"}}, {{"a.jpg", "A"}, {"b.jpg", "B"}},
         {"a.jpg", "b.jpg"}, false, {"new:a.jpg"}, "Left where it is at the new place, a file the move did not bring"},
        {"the same bytes where the move copies: its copy", true, true,
         {{"a.jpg", "A"}}, {{"a.jpg", "A"}, {"b.jpg", "B"}},
         {"a.jpg", "b.jpg"}, true, {}, "Removed 1 files from"},
        {"a file with a name the move did not bring, the move finished", false, true,
         {{"c.jpg", "C"}}, {{"b.jpg", "B"}, {"user.txt", "own notes"}},
         {"b.jpg", "c.jpg"}, true, {"new:user.txt"}, "Moved the 1 files that had not left"},
        {"a file that came to the old place since", true, true,
         {{"new.jpg", "came later"}}, {{"b.jpg", "B"}},
         {"b.jpg"}, true, {"old:new.jpg"}, "Left where it is at the old place, a file the move did not bring"},
        {"a file the move brought is at neither place", false, true,
         {{"c.jpg", "C"}}, {{"b.jpg", "B"}},
         {"b.jpg", "c.jpg", "gone.jpg"}, true, {}, "a file that is at neither place now: "},
        {"a file of the move replaced at the new place by other bytes", false, true,
         {{"c.jpg", "C"}}, {{"b.jpg", "other bytes"}, {"d.jpg", "D"}},
         {"b.jpg", "c.jpg", "d.jpg"}, true, {"new:b.jpg"}, "a file that is at neither place now: "},
        {"without a list, another file at the place of one that had not left", false, false,
         {{"a.jpg", "A"}}, {{"a.jpg", "the user's"}, {"b.jpg", "B"}},
         {"a.jpg", "b.jpg"}, false, {"new:a.jpg"}, "holds a file the move did not bring"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.otherDisk && !other.mounted) {
            std::printf("skipped \"%s\": %s\n", k.what, other.why.c_str());
            continue;
        }
        const std::string from = kFrom, to = k.otherDisk ? "D:\\Other\\Beach 1\\" : kTo;
        for (const std::string& folder : {from, std::string(kTo), std::string("D:\\Other\\Beach 1\\")})
            fs::remove_all(Native(folder));
        for (const auto& [file, bytes] : k.atOld)
            WriteText(from + file, bytes);
        for (const auto& [file, bytes] : k.atNew)
            WriteText(to + file, bytes);
        c->SetPath(from);
        acc::WriteB(*c, "MoveFrom", from);
        acc::WriteB(*c, "MoveTo", to);
        std::map<std::string, std::string> brought;  // the move's files and their bytes
        for (const std::string& file : k.brought)
            for (const Files* place : {&k.atNew, &k.atOld})
                for (const auto& [f, bytes] : *place)
                    if (f == file && !brought.count(file) &&
                        std::find(k.found.begin(), k.found.end(), (place == &k.atNew ? "new:" : "old:") + f) ==
                            k.found.end())
                        brought[file] = bytes;
        if (k.listed) {
            std::vector<MovedFile> list;
            for (const std::string& file : k.brought)
                list.push_back({file, brought.count(file) ? brought[file].size() : 7});
            ASSERT_EQ(NoteMoveFiles(*c, from, to, k.otherDisk, list), "");
        }
        DrainLog();
        // The files of the two places (and of any folder beside them).
        const auto places = [this] {
            auto all = Inventory(root);
            std::erase_if(all, [](const auto& f) { return f.first.rfind("Script/", 0) == 0 || f.first.rfind("CSV/", 0) == 0; });
            return all;
        };
        const auto before = places();

        ASSERT_TRUE(FinishInterruptedMove(*c));
        const auto after = places();
        const std::string log = DrainLog();
        const std::string named = k.settledNew ? to : from;
        const auto slashed = [](std::string path) { return path.empty() || path.back() == '\\' ? path : path + '\\'; };
        EXPECT_EQ(slashed(c->GetPath()), named) << log;
        EXPECT_EQ(slashed(A("Beach 1", "Path")), named);
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
        for (const auto& e : fs::directory_iterator(root / "Script" / "Settings"))
            EXPECT_NE(e.path().filename().string().rfind("NMC_Move_", 0), 0u) << "the list goes with the note";
        // Nothing lost, nothing new: the same bytes before and after.
        std::set<std::string> bytesBefore, bytesAfter;
        for (const auto& [file, bytes] : before)
            bytesBefore.insert(bytes);
        for (const auto& [file, bytes] : after) {
            bytesAfter.insert(bytes);
            EXPECT_EQ(file.find("(1)"), std::string::npos) << file << " got another name\n" << log;
        }
        EXPECT_EQ(bytesAfter, bytesBefore) << log;
        // A found file stays as it was where it lay.
        auto key = [this](const std::string& win) { return fs::relative(Native(win), root).string(); };
        for (const std::string& f : k.found) {
            const std::string win = (f.rfind("new:", 0) == 0 ? to : from) + f.substr(4);
            ASSERT_TRUE(before.count(key(win))) << win;
            EXPECT_EQ(after.count(key(win)) ? after.at(key(win)) : "(gone)", before.at(key(win))) << win << "\n" << log;
        }
        // The move's files are in the folder the record names, and only there.
        for (const auto& [file, bytes] : brought) {
            EXPECT_EQ(after.count(key(named + file)) ? after.at(key(named + file)) : "(gone)", bytes) << file << "\n" << log;
            const std::string elsewhere = key((k.settledNew ? from : to) + file);
            if (after.count(elsewhere)) {
                EXPECT_TRUE(std::find(k.found.begin(), k.found.end(),
                                      std::string(k.settledNew ? "old:" : "new:") + file) != k.found.end())
                    << file << " at both places\n" << log;
            }
        }
        EXPECT_NE(log.find(k.said), std::string::npos) << log;
    }
}

// Another collection's folder, reached through a link from its record to a
// sub-folder of one of the move's places, holds that collection's files: the
// settling leaves it where it lies with all it holds, whichever way it
// settles (what reached the new place goes back, or the move is finished
// there), even from the note of a whole-folder move, which counts every
// other file at the new place as the move's.
TEST_F(MoveSettleTest, AnotherCollectionsFolderLinkedIntoAPlaceStaysWhereItLies)
{
    auto c = Load("Beach 1");
    auto other = Load("Beach 2");
    doc->collections = {c, other};
    using Files = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        bool theirsAtNew;  // the other collection's folder lies in the new place (else in the old one)
        Files atOld, atNew;
        const char* brought;  // a file of the move's, in the folder the record names after
        bool settledNew;
    } cases[] = {
        {"taken back", true, {{"a.jpg", "A"}}, {{"a.jpg", "the user's"}, {"b.jpg", "B"}}, "b.jpg", false},
        {"finished at the new place", false, {{"c.jpg", "C"}}, {{"b.jpg", "B"}}, "c.jpg", true},
    };
    const std::string theirs = "D:\\Colls\\Beach 2";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string from = kFrom, to = kTo;
        for (const std::string& folder : {from, to, theirs})
            fs::remove_all(Native(folder));
        for (const auto& [file, bytes] : k.atOld)
            WriteText(from + file, bytes);
        for (const auto& [file, bytes] : k.atNew)
            WriteText(to + file, bytes);
        const std::string shared = (k.theirsAtNew ? to : from) + "Shared_Beach 2";
        WriteText(shared + "\\g1.jpg", "G1");
        WriteText(shared + "\\Sub\\g2.jpg", "G2");
        fs::create_directory_symlink(Native(shared), Native(theirs));
        c->SetPath(from);
        acc::WriteB(*c, "MoveFrom", from);  // a whole-folder move: no list of its files
        acc::WriteB(*c, "MoveTo", to);
        DrainLog();

        ASSERT_TRUE(FinishInterruptedMove(*c));
        const std::string log = DrainLog();
        const std::string named = k.settledNew ? to : from;
        EXPECT_EQ(AddTrailingBackslash(c->GetPath()), named) << log;
        EXPECT_TRUE(fs::exists(Native(named + k.brought))) << log;
        for (const auto& [file, bytes] : Files{{"g1.jpg", "G1"}, {"Sub\\g2.jpg", "G2"}}) {
            std::ifstream in(Native(theirs + "\\" + file), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << file << "\n" << log;
            int copies = 0;
            for (const auto& [at, held] : Inventory(root))
                copies += held == bytes;
            EXPECT_EQ(copies, 1) << file << "\n" << log;
        }
        EXPECT_NE(log.find("Left where it is with all it holds, the folder of collection Beach 2: " + shared), std::string::npos)
            << log;
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
    }
    // The new place is the other collection's folder itself: no file there
    // can be told the move's; nothing moves and the note waits.
    for (const std::string& folder : {std::string(kFrom), std::string(kTo), theirs})
        fs::remove_all(Native(folder));
    WriteText(std::string(kFrom) + "a.jpg", "A");
    WriteText(std::string(kTo) + "g1.jpg", "G1");
    fs::create_directory_symlink(Native(std::string(kTo)), Native(theirs));
    c->SetPath(kFrom);
    acc::WriteB(*c, "MoveFrom", kFrom);
    acc::WriteB(*c, "MoveTo", kTo);
    DrainLog();
    EXPECT_EQ(FinishInterruptedMove(*c), std::nullopt);
    EXPECT_NE(DrainLog().find("is also the folder of collection Beach 2: nothing is moved"), std::string::npos);
    EXPECT_TRUE(fs::exists(Native(std::string(kFrom) + "a.jpg")));
    EXPECT_TRUE(fs::exists(Native(std::string(kTo) + "g1.jpg")));
    EXPECT_EQ(B("Beach 1", "MoveTo"), kTo);
}

// The collection's folder lies on an exFAT disk (through exfat-fuse, which
// finds a name in any letter case and gives each spelling an inode of its
// own) as "Pics"; its record writes it in other letters, or through a link
// to the disk, and the move's note in the letters the record had when the
// move began. The start's settling knows the record's folder as the note's
// old place: where nothing arrived, or what arrived went back (its trigger
// file saved as UTF-16 cannot name the new place), the record keeps its
// folder as the user wrote it; where files arrived it names the new place,
// and its own list there, no file left behind.
TEST_F(MoveSettleTest, ARecordsFolderInOtherLettersOnACaseFoldingDiskIsTheNotesOldPlace)
{
    ExfatDisk disk(root / "Disk", root / "image" / "exfat.img");
    if (!disk.mounted)
        GTEST_SKIP() << "no exFAT disk through FUSE here: " << disk.why;
    ASSERT_TRUE(plat::FoldsCase((root / "Disk").string())) << "the disk folds case";
    fs::create_directory_symlink(root / "Disk", root / "Link");
    auto c = Load("Beach 1");
    const std::string to = "D:\\Moved\\Pics\\";
    const struct {
        const char* form;
        const char* record;  // the record's folder at the start
        const char* note;    // the old place the note names
        bool arrived;        // files had reached the new place
        bool unnamable = false;  // the trigger file cannot name the new place: they go back
    } cases[] = {
        {"the note's letters", "D:\\Disk\\PICS", "D:\\Disk\\PICS\\", false},
        {"other letters than the note's", "D:\\Disk\\pics", "D:\\Disk\\PICS\\", false},
        {"through a link, in other letters", "D:\\Link\\pIcS", "D:\\Disk\\PICS\\", false},
        {"the note through a link", "D:\\Disk\\PICS", "D:\\Link\\pics\\", false},
        {"arrived, other letters", "D:\\Disk\\pics", "D:\\Disk\\PICS\\", true},
        {"arrived, through a link", "D:\\Link\\PiCs", "D:\\Disk\\PICS\\", true},
        {"arrived, taken back, through a link", "D:\\Link\\PiCs", "D:\\Disk\\PICS\\", true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.form);
        fs::remove_all(root / "Moved");
        for (const auto& e : fs::directory_iterator(root / "Disk"))
            fs::remove_all(e.path());
        fs::create_directories(root / "Disk" / "Pics" / "Sub");
        WriteText("D:\\Disk\\Pics\\a.jpg", "a");
        WriteText("D:\\Disk\\Pics\\Sub\\b.jpg", "b");
        WriteText("D:\\Disk\\Pics\\lists\\Beach 1.csv", "a.jpg,1,e8b7be43,\\\r\n");
        fs::create_directories(Native(to));
        if (k.arrived) {
            WriteText(to + "a.jpg", "a");  // its copy arrived whole; b.jpg never left
            WriteText(to + "lists\\Beach 1.csv", "a.jpg,1,e8b7be43,\\\r\n");  // the list went, whole
            fs::remove(root / "Disk" / "Pics" / "lists" / "Beach 1.csv");
        }
        c->SetPath(k.record);
        const std::string list = std::string(k.record) + "\\lists\\Beach 1.csv";  // the record's own list, as it names it
        {
            RecordLock lock = c->LockRecord();
            c->SetCSVPath(list, true, true);
        }
        c->SetOnlineStatus(false);  // as a move file by file leaves it
        acc::WriteB(*c, "MoveFrom", k.note);
        acc::WriteB(*c, "MoveTo", to);
        acc::WriteB(*c, "MoveWasOn", "1");  // the move had set an Online record Off
        DrainLog();
        const fs::path trigger = Native(kPictures);
        std::string bytes;
        if (k.unnamable) {
            std::ifstream in(trigger, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
            std::string wide = "\xFF\xFE";
            for (const char ch : bytes)
                wide += std::string{ch, '\0'};
            WriteText(kPictures, wide);
        }

        const std::optional<std::string> settled = FinishInterruptedMove(*c);
        const std::string log = DrainLog();
        const bool there = k.arrived && !k.unnamable;
        const std::string folder = there ? to : k.record;
        EXPECT_EQ(settled, std::optional<std::string>(there ? to : folder + "\\"))
            << "the folder a move or check that settles goes on with";
        EXPECT_EQ(c->GetPath(), folder) << log;
        EXPECT_EQ(c->csvPath, there ? to + "lists\\Beach 1.csv" : list) << "the list named where it went\n" << log;
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
        if (k.unnamable) {
            WriteText(kPictures, bytes);  // (its status could not be written either)
        } else {
            EXPECT_EQ(c->state, COLL_ONLINE);
            EXPECT_EQ(RemoveQuotes(A("Beach 1", "Path")), folder) << log;
            EXPECT_EQ(A("Beach 1", "status"), "On");
        }
        EXPECT_NE(log.find(k.unnamable ? "the files that reached it go back"
                           : there     ? "the collection is now at its new place"
                                       : "the collection stays at its old place"),
                  std::string::npos)
            << log;
        // Every file whole in one place: the folder the record names.
        const auto files = Inventory(root);
        const std::map<std::string, std::string> want =
            there ? std::map<std::string, std::string>{{"Moved/Pics/a.jpg", "a"},
                                                       {"Moved/Pics/Sub/b.jpg", "b"},
                                                       {"Moved/Pics/lists/Beach 1.csv", "a.jpg,1,e8b7be43,\\\r\n"}}
                  : std::map<std::string, std::string>{{"Disk/Pics/a.jpg", "a"},
                                                       {"Disk/Pics/Sub/b.jpg", "b"},
                                                       {"Disk/Pics/lists/Beach 1.csv", "a.jpg,1,e8b7be43,\\\r\n"}};
        std::map<std::string, std::string> found;
        for (const auto& [path, bytes] : files)
            if (path.rfind("Moved/", 0) == 0 || path.rfind("Disk/", 0) == 0)
                found[path] = bytes;
        EXPECT_EQ(found, want) << log;
    }
}

// A move of this run that ended, its note left in the store because the
// store's disk refused its removal then (at once, or once the removal had
// been kept for later while another program held the store's folder, as
// the window thread keeps it): a later settling in this run (a reload)
// takes it for no interrupted move, leaves the record as the user left it
// since (Offline) and only removes the note; the close removes such a note
// too, so that the next start does not settle it.
TEST_F(MoveSettleTest, AMoveNoteLeftByARefusedRemovalIsNoInterruptedMove)
{
    auto c = Load("Beach 1");
    WriteText(std::string(kFrom) + "a.jpg", "a");
    const std::string shard = mdl::GetCollectionStore().GetShardPath("Beach 1");
    const auto refusedAtOnce = [&] {
        const unsigned token = NoteMoveStart(*c, kFrom, kTo);
        NoteMoveStatusAside(*c, true);  // the move set the Online record Off
        plat::fault::FaultPlan plan;
        plan.times = 0;  // every write of the store refused
        plan.error = EROFS;
        const plat::fault::FaultArmed armed(plan);
        NoteMoveEnd(*c, token);
    };
    const auto keptThenDropped = [&] {
        const unsigned token = NoteMoveStart(*c, kFrom, kTo);
        NoteMoveStatusAside(*c, true);
        const int lockFd = open(Native(shard).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(lockFd, LOCK_EX), 0);  // the script holds the store's folder
        std::async(std::launch::async, [&] {
            plat::MarkProfileWindowThread();
            NoteMoveEnd(*c, token);  // handed over, made on the thread that ends notes
        }).get();
        ASSERT_TRUE(EndMoveNoteWork(std::chrono::seconds(120)));
        EXPECT_TRUE(plat::ProfileHasKeptChanges(shard)) << "the removal is kept, not made";
        close(lockFd);
        plat::fault::FaultPlan plan;
        plan.times = 0;  // the disk turned read-only before the writer made it
        plan.error = EROFS;
        plan.everyThread = true;
        const plat::fault::FaultArmed armed(plan);
        plat::StopProfileWriter();  // its last try fails: the removal is dropped
        EXPECT_FALSE(plat::ProfileHasKeptChanges(shard));
    };
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"refused at once", refusedAtOnce},
        {"kept, then dropped", keptThenDropped},
    };
    for (const auto& [way, endRefused] : ways) {
        SCOPED_TRACE(way);
        c->SetOnlineStatus(true);
        endRefused();
        ASSERT_EQ(B("Beach 1", "MoveFrom"), kFrom) << "the note stays";
        c->SetOnlineStatus(false);  // the user's Offline, after the move ended
        DrainLog();
        EXPECT_EQ(FinishInterruptedMove(*c), std::nullopt);
        EXPECT_EQ(DrainLog().find("interrupted"), std::string::npos);
        EXPECT_EQ(c->state, COLL_OFFLINE);
        EXPECT_EQ(A("Beach 1", "status"), "Off");
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
        EXPECT_FALSE(HasB("Beach 1", "MoveTo"));

        endRefused();
        ASSERT_EQ(B("Beach 1", "MoveTo"), kTo);
        RemoveEndedMoveNotes();
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
        EXPECT_FALSE(HasB("Beach 1", "MoveTo"));
        EXPECT_TRUE(fs::exists(Native(std::string(kFrom) + "a.jpg")));
    }
}

// The status a settling leaves: On only where the note says the move set an
// Online record Off; an Off the move replaced (the script's, the user's), or
// a move that set nothing Off, leaves the status as the file holds it.
// Whether files arrived or not.
TEST_F(MoveSettleTest, TheStatusComesBackOnlyWhereTheMoveSetAnOnlineRecordOff)
{
    struct Case {
        const char* name;
        const char* wasOn;  // the note of the status the move's Off replaced (null: none)
        bool arrived;
        const char* status;
    };
    const Case cases[] = {
        {"an Online record set Off, nothing arrived", "1", false, "On"},
        {"an Online record set Off, files arrived", "1", true, "On"},
        {"an Off replaced, nothing arrived", "0", false, "Off"},
        {"an Off replaced, files arrived", "0", true, "Off"},
        {"no Off made, nothing arrived", nullptr, false, "Off"},
        {"no Off made, files arrived", nullptr, true, "Off"},
    };
    auto c = Load("Beach 1");
    // A move of this run notes it while it runs, and its end takes it away.
    const unsigned token = NoteMoveStart(*c, kFrom, kTo);
    NoteMoveStatusAside(*c, true);
    EXPECT_EQ(B("Beach 1", "MoveWasOn"), "1");
    NoteMoveEnd(*c, token);
    EXPECT_FALSE(HasB("Beach 1", "MoveWasOn"));
    NoteMoveStatusAside(*c, true);  // (a post after the end notes nothing)
    EXPECT_FALSE(HasB("Beach 1", "MoveWasOn"));

    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::error_code ec;
        fs::remove_all(Native(kFrom), ec);
        fs::remove_all(Native(kTo), ec);
        WriteText(std::string(k.arrived ? kTo : kFrom) + "a.jpg", "a");
        c->SetOnlineStatus(false);  // as the file holds it now
        // The note of a run that ended while the files moved.
        acc::WriteB(*c, "MoveFrom", kFrom);
        acc::WriteB(*c, "MoveTo", kTo);
        if (k.wasOn)
            acc::WriteB(*c, "MoveWasOn", k.wasOn);
        EXPECT_EQ(FinishInterruptedMove(*c), std::optional<std::string>(k.arrived ? kTo : kFrom));
        EXPECT_EQ(A("Beach 1", "status"), k.status);
        EXPECT_EQ(c->state, std::string(k.status) == "On" ? COLL_ONLINE : COLL_OFFLINE);
        EXPECT_FALSE(HasB("Beach 1", "MoveWasOn"));
        EXPECT_TRUE(fs::exists(Native(std::string(k.arrived ? kTo : kFrom) + "a.jpg")));
    }
}

// The note of a move is on disk before the first file leaves: a note kept
// for later (another program is writing the store's file) holds the move
// until it is written; one that does not land within the bound refuses the
// move, names the store file, and is taken back (nothing is left for the
// next start to settle once the file can be written). The window thread
// waits for no note: refused at once. A store folder that cannot be flushed
// refuses the move as well.
TEST_F(MoveSettleTest, AMoveStartsOnlyOnceItsNoteIsOnDisk)
{
    struct Case {
        const char* name;
        bool lands;          // the other program ends its write in time
        bool windowThread;   // asked on the window thread
    };
    const Case cases[] = {
        {"the file whole again in time", true, false},
        {"the file cut past the bound", false, false},
        {"on the window thread", false, true},
    };
    auto c = Load("Beach 1");
    const std::string shard = mdl::GetCollectionStore().GetShardPath("Beach 1");
    const auto onDisk = [&] {
        std::ifstream in(Native(shard), std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        return text.find("MoveFrom") != std::string::npos || text.find("MoveTo") != std::string::npos;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_FALSE(onDisk());
        CutStoreFile(Native(shard));
        std::string why;
        auto started = std::async(std::launch::async, [&] {
            if (k.windowThread)
                plat::MarkProfileWindowThread();
            return NoteMoveStart(*c, kFrom, kTo, &why,
                                 k.lands || k.windowThread ? std::chrono::milliseconds(120000)
                                                           : std::chrono::milliseconds(300));
        });
        if (k.lands) {
            ASSERT_TRUE(WaitFor([&] { return plat::ProfileHasKeptChanges(shard); }));
            EXPECT_EQ(started.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
                << "no start while the note is only kept";
            MendStoreFile(Native(shard));
            const unsigned token = started.get();
            EXPECT_NE(token, 0u) << why;
            EXPECT_TRUE(onDisk()) << "on disk once the move may start";
            NoteMoveEnd(*c, token);
        } else {
            // (While the file stays cut: the window thread did not wait for it.)
            ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            EXPECT_EQ(started.get(), 0u) << "refused before any file moves";
            EXPECT_NE(why.find(shard), std::string::npos) << why;
            EXPECT_NE(why.find("kept for later"), std::string::npos) << why;
            MendStoreFile(Native(shard));
        }
        ASSERT_TRUE(WaitFor([&] { return !plat::ProfileHasKeptChanges(shard); }));
        EXPECT_FALSE(onDisk()) << "the note is taken back";
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
    }
    // The store's folder that cannot be flushed (the last flush the note
    // asks) refuses the move, and the note is taken back.
    int flushes = 0;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "its last flush refused" : "every flush made");
        plat::fault::FaultPlan plan;
        plan.kinds = plat::fault::kFsync;
        plan.nth = refused ? flushes : 1000000;
        plan.error = EIO;
        unsigned token = 0;
        std::string why;
        {
            const plat::fault::FaultArmed armed(plan);
            token = NoteMoveStart(*c, kFrom, kTo, &why, std::chrono::milliseconds(0));
            flushes = armed.Calls();
            EXPECT_EQ(armed.Failed(), refused ? 1 : 0);
        }
        ASSERT_GT(flushes, 0);
        if (!refused) {
            ASSERT_NE(token, 0u) << why;
            NoteMoveEnd(*c, token);
            continue;
        }
        EXPECT_EQ(token, 0u) << "a move started on a note not known on the disk";
        EXPECT_NE(why.find(shard), std::string::npos) << why;
        EXPECT_NE(why.find(std::strerror(EIO)), std::string::npos) << why;
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
    }
}

// A list's or a report's move notes itself the same way: a note kept for
// later holds the file where it is until the note is on the disk, then it
// moves; one that does not land leaves the file and the record as they were,
// says why with the store file, and is taken back.
TEST_F(MoveSettleTest, AListOrReportMovesOnlyOnceItsNoteIsOnDisk)
{
    struct Case {
        const char* name;
        bool report;
        bool lands;
    };
    const Case cases[] = {
        {"a list, its note never lands", false, false},
        {"a list, its note lands after a while", false, true},
        {"a report, its note never lands", true, false},
        {"a report, its note lands after a while", true, true},
    };
    auto c = Load("Beach 1");
    const std::string shard = mdl::GetCollectionStore().GetShardPath("Beach 1");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string from = k.report ? "D:\\Elsewhere\\Beach 1.htm" : "D:\\Lists\\Set_40.csv";
        const char* key = k.report ? "Rep" : "csv";
        const char* note = k.report ? "MoveRep" : "NewCSV";
        WriteText(from, "the file's own bytes\r\n");
        CsvMove list;
        ReportMove report;
        std::string to;
        if (k.report) {
            acc::WriteA(*c, "Rep", "\"" + from + "\"");
            RecordLock lock = c->LockRecord();
            report = ReportMove::Of(*c);
            to = report.defaultPath;
            ASSERT_TRUE(report.change);
        } else {
            c->SetCSVPath(from, true, true);
            RecordLock lock = c->LockRecord();
            list = CsvMove::Of(*c);
            to = list.to;
        }
        ASSERT_FALSE(to.empty());
        std::error_code ec;
        fs::remove(Native(to), ec);
        ASSERT_EQ(RemoveQuotes(A("Beach 1", key)), from);
        SetStoreNoteWaitForTesting(k.lands ? std::chrono::milliseconds(120000) : std::chrono::milliseconds(300));
        CutStoreFile(Native(shard));
        DrainLog();
        auto moved = std::async(std::launch::async, [&] {
            return k.report ? MoveReportFile(report, "Beach 1") : MoveCsvFile(list, "Beach 1", true);
        });
        if (k.lands) {
            ASSERT_TRUE(WaitFor([&] { return plat::ProfileHasKeptChanges(shard); }));
            EXPECT_EQ(moved.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
                << "no move while the note is only kept";
            EXPECT_TRUE(fs::exists(Native(from)));
            EXPECT_FALSE(fs::exists(Native(to)));
            MendStoreFile(Native(shard));
            EXPECT_TRUE(moved.get()) << DrainLog();
            EXPECT_FALSE(fs::exists(Native(from)));
            EXPECT_TRUE(fs::exists(Native(to)));
            EXPECT_EQ(RemoveQuotes(A("Beach 1", key)), to);
            if (k.report)
                TakeMovedReport(*c, report);
            else
                TakeMovedCSV(*c, list);
        } else {
            EXPECT_FALSE(moved.get());
            const std::string log = DrainLog();
            EXPECT_NE(log.find(k.report ? "is not moved" : "The CSV of Beach 1 is not moved"), std::string::npos) << log;
            EXPECT_NE(log.find(shard), std::string::npos) << "the line names the store file\n" << log;
            EXPECT_NE(log.find("kept for later"), std::string::npos) << "and the cause\n" << log;
            EXPECT_TRUE(fs::exists(Native(from)));
            EXPECT_FALSE(fs::exists(Native(to)));
            EXPECT_EQ(RemoveQuotes(A("Beach 1", key)), from);
            MendStoreFile(Native(shard));
        }
        ASSERT_TRUE(WaitFor([&] { return !plat::ProfileHasKeptChanges(shard); }));
        std::ifstream in(Native(shard), std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(text.find(std::string(note) + "="), std::string::npos) << "the note is gone\n" << text;
        fs::remove(Native(to), ec);
    }
    SetStoreNoteWaitForTesting(std::nullopt);
}

// A note a new process finds, left by an ended move whose removal was
// dropped: where the disk shows the move ended (the record names the new
// place, files are there and none at the old place) the record's folder
// and status stay as its file holds them (an Offline set since) and only
// the note goes, said; where files of the move are at both places the move
// is finished as before.
TEST_F(MoveSettleTest, ANoteOfAMoveTheDiskShowsEndedLeavesTheRecordAsItsFileHoldsIt)
{
    struct Case {
        const char* name;
        const char* named;  // the record's folder now
        bool leftAtOld;     // a file of the move still at the old place
        std::optional<std::string> settled;
        const char* status;
    };
    const Case cases[] = {
        {"ended, the record set Offline since", kTo, false, std::nullopt, "Off"},
        {"the record names the new place, a file still at the old one", kTo, true, kTo, "On"},
        {"the record names the old place", kFrom, false, kTo, "On"},
    };
    auto c = Load("Beach 1");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::error_code ec;
        fs::remove_all(Native(kFrom), ec);
        fs::remove_all(Native(kTo), ec);
        WriteText(std::string(kTo) + "a.jpg", "a");
        if (k.leftAtOld)
            WriteText(std::string(kFrom) + "b.jpg", "b");
        c->SetPath(k.named);
        c->SetOnlineStatus(false);
        acc::WriteB(*c, "MoveFrom", kFrom);
        acc::WriteB(*c, "MoveTo", kTo);
        acc::WriteB(*c, "MoveWasOn", "1");
        ForgetEndedMoveNotesForTesting();  // a new process
        DrainLog();
        EXPECT_EQ(FinishInterruptedMove(*c), k.settled);
        const std::string log = DrainLog();
        EXPECT_EQ(RemoveQuotes(A("Beach 1", "Path")), kTo) << log;
        EXPECT_EQ(A("Beach 1", "status"), k.status) << log;
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
        EXPECT_FALSE(HasB("Beach 1", "MoveTo"));
        EXPECT_FALSE(HasB("Beach 1", "MoveWasOn"));
        EXPECT_TRUE(fs::exists(Native(std::string(kTo) + "a.jpg")));
        if (!k.settled) {
            EXPECT_NE(log.find("had ended"), std::string::npos) << log;
        }
    }
}

// A settle that copies a file to another disk, its copy whole there, whose
// file the disk keeps at the hidden name it was taken aside to (its removal
// and its name back both refused, a share whose connection drops): said in
// red under that name, with the name it had and its copy; the note stays.
TEST_F(MoveSettleTest, AFileTheDiskKeepsUnderAHiddenNameIsSaidThereWithItsCopy)
{
    OtherVolume other(root / "Other");
    if (!other.mounted)
        GTEST_SKIP() << other.why;
    auto c = Load("Beach 1");
    const std::string from = kFrom, to = "D:\\Other\\Beach 1\\";
    if (!testsupport::MakeOwnLeftover(Native("D:\\Other\\.nmc-copy-probe1"), "x"))
        GTEST_SKIP() << "this file system takes no mark: a file is never taken aside";
    WriteText(from + "a.jpg", "A");
    WriteText(to + "b.jpg", "B");
    c->SetPath(from);
    acc::WriteB(*c, "MoveFrom", from);
    acc::WriteB(*c, "MoveTo", to);
    ASSERT_EQ(NoteMoveFiles(*c, from, to, true, {{"a.jpg", 1}, {"b.jpg", 1}}), "");
    DrainLog();
    std::optional<std::string> settled;
    {
        testsupport::OldCopyRefused refused(false);
        settled = FinishInterruptedMove(*c);
    }
    const std::string log = DrainLog();
    const std::string hiddenNative = testsupport::HiddenCopyIn(Native(from));
    ASSERT_FALSE(hiddenNative.empty()) << log;
    const std::string hidden = plat::WindowsPath(hiddenNative);
    EXPECT_EQ(settled, std::optional<std::string>(to)) << log;
    EXPECT_FALSE(fs::exists(Native(from + "a.jpg"))) << log;
    std::ifstream copy(Native(to + "a.jpg"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "A") << log;
    EXPECT_NE(log.find("Left at both places: " + hidden + " could not be removed (" + std::strerror(ENOTCONN) +
                       "; it is " + from + "a.jpg, at that name now), and its copy is " + to + "a.jpg"),
              std::string::npos)
        << log;
    EXPECT_EQ(B("Beach 1", "MoveFrom"), from) << "the note stays\n" << log;
}

// A settle whose file cannot leave the place it carries it from, its copy
// whole at the other place (the old place's file of a copy that had
// arrived, a file copied now to another disk, a file copied back as the
// move is taken back): the file is left at both places and said so in red,
// with where its copy is and why it stayed; the settle ends at the place
// the record then names, and the note stays, so that the next start
// removes the file the copy stands for.
TEST_F(MoveSettleTest, AFileLeftAtBothPlacesIsSaidWithItsCopyAndTheCauseAndTheNoteStays)
{
    OtherVolume other(root / "Other");
    if (!other.mounted)
        GTEST_SKIP() << other.why;
    using Files = std::vector<std::pair<std::string, std::string>>;  // below the folder, contents
    const struct {
        const char* name;
        Files atOld, atNew;  // as the kill left them
        bool settledNew;     // the record names the new place after
        const char* left;    // the file left at both places
    } cases[] = {
        {"finished: its copy had arrived", {{"a.jpg", "A"}}, {{"a.jpg", "A"}, {"b.jpg", "B"}}, true, "a.jpg"},
        {"copied now to another disk", {{"a.jpg", "A"}}, {{"b.jpg", "B"}}, true, "a.jpg"},
        {"taken back", {{"a.jpg", "A"}}, {{"a.jpg", "the user's"}, {"b.jpg", "B"}}, false, "b.jpg"},
    };
    auto c = Load("Beach 1");
    const std::string from = kFrom, to = "D:\\Other\\Beach 1\\";
    const auto read = [this](const std::string& win) {
        std::ifstream in(Native(win), std::ios::binary);
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(gone)");
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::error_code ec;
        fs::remove_all(Native(from), ec);
        fs::remove_all(Native(to), ec);
        for (const auto& [file, bytes] : k.atOld)
            WriteText(from + file, bytes);
        for (const auto& [file, bytes] : k.atNew)
            WriteText(to + file, bytes);
        c->SetPath(from);
        acc::WriteB(*c, "MoveFrom", from);
        acc::WriteB(*c, "MoveTo", to);
        ASSERT_EQ(NoteMoveFiles(*c, from, to, true, {{"a.jpg", 1}, {"b.jpg", 1}}), "");
        DrainLog();
        std::optional<std::string> settled;
        {
            plat::fault::FaultPlan plan;
            plan.kinds = plat::fault::kUnlink;
            plan.times = 0;  // no file can be removed from where it is
            plan.error = EACCES;
            const plat::fault::FaultArmed armed(plan);
            settled = FinishInterruptedMove(*c);
        }
        std::string log = DrainLog();
        const std::string named = k.settledNew ? to : from, elsewhere = k.settledNew ? from : to;
        EXPECT_EQ(settled, std::optional<std::string>(named)) << log;
        EXPECT_EQ(RemoveQuotes(A("Beach 1", "Path")), named) << log;
        // Whole at both places, the one left named with its copy and the cause.
        const std::string file = elsewhere + k.left, copy = named + k.left;
        const std::string bytes = k.left == std::string("a.jpg") ? "A" : "B";
        EXPECT_EQ(read(file), bytes) << log;
        EXPECT_EQ(read(copy), bytes) << log;
        const std::size_t line = log.find(file + " could not be removed");
        if (line == std::string::npos) {
            ADD_FAILURE() << "no line names " << file << " left at its place\n" << log;
            continue;
        }
        const std::string said = log.substr(line, log.find('\n', line) - line);
        EXPECT_NE(said.find(std::strerror(EACCES)), std::string::npos) << said;
        EXPECT_NE(said.find(copy), std::string::npos) << said;
        EXPECT_EQ(B("Beach 1", "MoveFrom"), from) << "the note stays\n" << log;
        EXPECT_EQ(B("Beach 1", "MoveTo"), to);
        EXPECT_NE(log.find("its note stays"), std::string::npos) << log;
        // The next start, the file removable again: one place.
        ForgetEndedMoveNotesForTesting();
        EXPECT_EQ(FinishInterruptedMove(*c), std::optional<std::string>(named));
        log = DrainLog();
        EXPECT_EQ(read(copy), bytes) << log;
        EXPECT_FALSE(fs::exists(Native(file))) << log;
        EXPECT_FALSE(HasB("Beach 1", "MoveFrom")) << log;
    }
}
