// A move or a copy of a collection whose disk is away (the folder gone, or
// its mount point left behind as an empty folder) takes nothing: no file
// moves or is copied, the record keeps its folder, and one red line says
// why. A collection that truly is empty moves as before.
// A check of a folder whose disk is away is not made either: the record
// keeps its counts (a later move is refused as well), while a folder the
// user emptied is checked and counts none.
#include "filelists/CacheSetup.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/ProfileIni.h"
#include "tasks/CheckTask.h"
#include "tasks/FileOpTasks.h"
#include "tasks/SourceThere.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tests/support/BindMount.h"
#include "tests/support/FileInventory.h"
#include "tests/support/TestDocument.h"
#include "tests/support/Unattended.h"
#include "tests/ui/IrcFolderMaker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

TaskContext& AwayTask()
{
    static TaskContext context;
    return context;
}

class QuietView : public ViewSink {
public:
    intptr_t Send(const ViewMessage&) override { return 1; }
    void Post(const ViewMessage&) override {}
    void UpdateAllViews(int, const std::string&) override {}
};

enum class Op { Move, Copy, Backup, MoveAll };
enum class Away {
    Missing,         // the folder is gone with its disk
    EmptyKnown,      // its mount point is left, empty, and the last check found files there
    NeverChecked,    // empty, and the record never found a file there: a truly empty collection
    NotAnswering,    // the disk does not answer
    ConfiguredMount  // the system mounts a disk there (its configuration says so), and it is not mounted now
};

struct Row {
    const char* name;
    Op op;
    Away away;
    // The red line's start and the cause it names; empty: the command goes ahead.
    const char* refusal;
    const char* cause;
};

const Row kRows[] = {
    {"MoveFolderMissing", Op::Move, Away::Missing, "Not moved: ", "is not there (its disk may be away)"},
    {"MoveEmptyWithFilesKnown", Op::Move, Away::EmptyKnown, "Not moved: ",
     "holds no files, though the last check found 3 there (its disk may be away)"},
    {"MoveEmptyNeverChecked", Op::Move, Away::NeverChecked, "", ""},
    {"MoveNotAnswering", Op::Move, Away::NotAnswering, "Not moved: ", "is not answering"},
    {"MoveMountPointUnmounted", Op::Move, Away::ConfiguredMount, "Not moved: ", "nothing is mounted there now"},
    {"CopyFolderMissing", Op::Copy, Away::Missing, "Not copied: ", "is not there (its disk may be away)"},
    {"CopyEmptyWithFilesKnown", Op::Copy, Away::EmptyKnown, "Not copied: ",
     "holds no files, though the last check found 3 there (its disk may be away)"},
    {"CopyEmptyNeverChecked", Op::Copy, Away::NeverChecked, "", ""},
    {"CopyNotAnswering", Op::Copy, Away::NotAnswering, "Not copied: ", "is not answering"},
    {"CopyMountPointUnmounted", Op::Copy, Away::ConfiguredMount, "Not copied: ", "nothing is mounted there now"},
    {"BackupEmptyWithFilesKnown", Op::Backup, Away::EmptyKnown, "Not backed up: ", "holds no files"},
    // Move ALL moves lists and reports only: the collection's folder stays named.
    {"MoveAllFolderMissing", Op::MoveAll, Away::Missing, "", ""},
    {"MoveAllEmptyWithFilesKnown", Op::MoveAll, Away::EmptyKnown, "", ""},
};

std::string Names(const std::map<std::string, std::string>& files)
{
    std::string names = "{";
    for (const auto& [name, bytes] : files)
        names += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
    return names + " }";
}

// A document on a sample IRC folder, and the places a command may touch.
class AwayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcsourceaway" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        irc = work / "irc";
        ircmaker::Make(irc, ircmaker::Sample());
        fs::create_directories(work / "config");
        ircmaker::WriteText(work / "config" / "fstab", "# none of the test's folders\n");
        SourceLookSettings look;
        look.mountConfiguration = {(work / "config" / "fstab").string(), (work / "config").string()};
        SetSourceLookForTests(look);
        SetUserInteraction(&ui);
        SetViewSink(&view);
        doc = OpenTestDocument(work, irc);
        ASSERT_TRUE(doc);
        ApplyCacheSettings();
        saved = GetProgramSettings();
        GetProgramSettings().delete2RecycleBin = false;
        ProcessingEnabled = true;
        Log();
    }
    void TearDown() override
    {
        release.set_value();  // a look held by the row goes on, and ends
        bind.reset();
        SetSourceLookForTests({});
        GetProgramSettings() = saved;
        ProcessingEnabled = true;
        doc.reset();
        SetViewSink(nullptr);
        SetUserInteraction(nullptr);
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    std::string Log()
    {
        std::string all;
        while (auto e = GetLogList().RemoveHead())
            all += e->GetText() + "\n";
        return all;
    }
    // Every file of the places the command may touch, by place.
    std::map<std::string, std::map<std::string, std::string>> Disk()
    {
        return {{"collections", Inventory(irc / "collections")},
                {"disk", Inventory(disk)},
                {"moved", Inventory(work / "moved")},
                {"copies", Inventory(work / "copies")}};
    }

    fs::path work, irc;
    fs::path disk;  // where the files of the disk away are kept meanwhile
    std::promise<void> release;
    std::optional<BindMount> bind;
    Unattended ui;
    QuietView view;
    ProgramSettings saved;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

class SourceAway : public AwayFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(SourceAway, TakesNothingAndSaysWhyWhereTheFilesAreAway)
{
    const Row& row = GetParam();
    const CollectionPtr birds = doc->FindCollectionByName("Birds");
    ASSERT_TRUE(birds);
    ASSERT_EQ(birds->state, COLL_ONLINE);
    const fs::path folder = irc / "collections" / "Birds";
    const std::string named = birds->GetPath();
    ASSERT_EQ(named, ircmaker::Win(folder, true));
    disk = work / "disk";

    switch (row.away) {
    case Away::Missing:
        birds->SetCount(3);
        fs::rename(folder, disk);
        break;
    case Away::EmptyKnown:
    case Away::NeverChecked:
        // The mount point left behind: an empty folder (an empty sub-folder
        // holds no file either).
        if (row.away == Away::EmptyKnown) {
            birds->SetCount(3);
            birds->SetVerified(3);
        }
        fs::rename(folder, disk);
        fs::create_directories(folder / "Night");
        break;
    case Away::NotAnswering: {
        disk = folder;  // there, but it does not answer
        SourceLookSettings look;
        look.mountConfiguration = {(work / "config" / "fstab").string()};
        look.bound = std::chrono::milliseconds(300);
        look.onLook = [held = release.get_future().share()](const std::string&) { held.wait(); };
        SetSourceLookForTests(look);
        break;
    }
    case Away::ConfiguredMount:
        if (geteuid() != 0)
            GTEST_SKIP() << "a mount needs root";
        // The disk, mounted where the system's configuration mounts it;
        // the record never checked it. Then it goes away.
        fs::rename(folder, disk);
        fs::create_directories(folder);
        bind.emplace(disk, folder);
        ASSERT_TRUE(bind->mounted) << bind->why;
        ASSERT_TRUE(fs::exists(folder / "robin.jpg"));
        ircmaker::WriteText(work / "config" / "fstab",
                            "# the collections' disk\n" + disk.string() + " " + folder.string() + " none bind 0 0\n");
        bind.reset();
        ASSERT_FALSE(fs::exists(folder / "robin.jpg"));
        break;
    }
    const auto before = Disk();
    ASSERT_FALSE(before.at("disk").empty());
    Log();

    const fs::path target = (row.op == Op::Move ? work / "moved" : work / "copies") / "Birds";
    switch (row.op) {
    case Op::Move: {
        FileOpArgs a{birds, ircmaker::Win(target, true)};
        DoMove(AwayTask(), a);
        break;
    }
    case Op::Copy: {
        FileOpArgs a{birds, ircmaker::Win(target, true)};
        DoCopy(AwayTask(), a);
        break;
    }
    case Op::Backup: {
        FileOpArgs a{birds, ircmaker::Win(target, true)};
        DoHDBackup(AwayTask(), a);
        break;
    }
    case Op::MoveAll: {
        const auto tally = std::make_shared<MoveAllTally>();
        CollectionBatch lists{{birds}, tally}, reports{{birds}, tally}, end{{}, tally};
        DoMoveCSV(AwayTask(), lists);
        DoMoveReport(AwayTask(), reports);
        DoSayCSVsAndReportsMoved(AwayTask(), end);
        break;
    }
    }
    const std::string log = Log();

    const bool refused = *row.refusal != '\0';
    const bool renamed = row.op == Op::Move && !refused;
    const std::string folderAfter = renamed ? ircmaker::Win(target, true) : named;
    EXPECT_EQ(birds->GetPath(), folderAfter) << log;
    EXPECT_EQ(AddTrailingBackslash(plat::ProfileGetString("BIRDS", "Path", "", birds->GetTriggerPath())), folderAfter)
        << "the trigger file names the folder the record names";
    const auto after = Disk();
    for (const char* place : {"disk", "collections", "moved", "copies"})
        EXPECT_TRUE(after.at(place) == before.at(place))
            << place << " held " << Names(before.at(place)) << " and holds " << Names(after.at(place)) << "\n" << log;
    if (refused) {
        const std::string line = std::string(row.refusal) + "the folder " + named;
        ASSERT_NE(log.find(line), std::string::npos) << log;
        const std::string said = log.substr(log.find(line));
        EXPECT_NE(said.substr(0, said.find('\n')).find(row.cause), std::string::npos) << log;
        EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "said once\n" << log;
        for (const char* done : {"Done moving", "Done copying", "Done backing up", "Moving ", "Copying ", "Backing "}) {
            EXPECT_EQ(log.find(done), std::string::npos) << done << "\n" << log;
        }
    } else {
        EXPECT_EQ(log.find("Not moved"), std::string::npos) << log;
        EXPECT_EQ(log.find("Not copied"), std::string::npos) << log;
        if (row.op == Op::Move) {
            EXPECT_NE(log.find("Done moving"), std::string::npos) << log;
        }
        if (row.op == Op::Copy) {
            EXPECT_NE(log.find("Done copying"), std::string::npos) << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, SourceAway, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// How the disk leaves the folder the check found its files in.
enum class Gone {
    ConfiguredMount,  // the system mounts it there (its configuration says so); unmounted, the folder is left empty
    MountLeftEmpty,   // mounted by hand on the folder; unmounted, the folder is left empty on its parent's disk
    MountPointGone,   // mounted by the desktop, which takes the folder away with the mount
    NotAnswering,     // still there, but it hangs
    Emptied           // no mount at all: the user took the files away
};

struct CheckRow {
    const char* name;
    Gone gone;
    // The cause the check's red line names; empty: the check is made and counts none.
    const char* cause;
};

const CheckRow kCheckRows[] = {
    {"ConfiguredMountUnmounted", Gone::ConfiguredMount, "nothing is mounted there now (the disk may be away)"},
    {"FormerMountPointLeftEmpty", Gone::MountLeftEmpty,
     "holds no files and no disk is mounted on it now, though one was when an earlier check found files there (its "
     "disk may be away)"},
    {"FormerMountPointTakenAway", Gone::MountPointGone,
     "is not there, though an earlier check found files in it on a disk of its own (its disk may be away)"},
    {"FolderNotAnswering", Gone::NotAnswering, "is not answering (its disk may be away)"},
    {"PlainFolderEmptied", Gone::Emptied, ""},
};

void PrintTo(const CheckRow& row, std::ostream* os)
{
    *os << row.name;
}

class CheckAway : public AwayFixture, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(CheckAway, KeepsTheCountsAndALaterMoveTakesNothing)
{
    const CheckRow& row = GetParam();
    const CollectionPtr birds = doc->FindCollectionByName("Birds");
    ASSERT_TRUE(birds);
    const fs::path folder = irc / "collections" / "Birds";
    const std::string named = birds->GetPath();
    disk = work / "disk";
    const fs::path fstab = work / "config" / "fstab";

    // The disk, there for the first check.
    const std::string top = fs::canonical(folder).string();
    const auto mounted = std::make_shared<std::atomic<bool>>(true);
    SourceLookSettings look;
    look.mountConfiguration = {fstab.string()};
    switch (row.gone) {
    case Gone::ConfiguredMount:
        if (geteuid() != 0)
            GTEST_SKIP() << "a mount needs root";
        fs::rename(folder, disk);
        fs::create_directories(folder);
        bind.emplace(disk, folder);
        ASSERT_TRUE(bind->mounted) << bind->why;
        ircmaker::WriteText(fstab, "# the collections' disk\n" + disk.string() + " " + folder.string() +
                                       " none bind 0 0\n");
        break;
    case Gone::MountLeftEmpty:
    case Gone::MountPointGone:
        // The folder, the top of a disk of its own while it is mounted.
        look.deviceOf = [top, mounted](const std::string& native) -> std::optional<std::uint64_t> {
            if (native == top && *mounted)
                return 4242;
            struct stat st {};
            if (::stat(native.c_str(), &st) != 0)
                return std::nullopt;
            return static_cast<std::uint64_t>(st.st_dev);
        };
        break;
    default:
        break;
    }
    SetSourceLookForTests(look);
    Log();
    EXPECT_EQ(DoCheck(AwayTask(), birds.get(), true), 1);
    std::string log = Log();
    const std::string name = birds->GetName();
    ASSERT_NE(log.find("Checked collection " + name), std::string::npos) << log;
    ASSERT_EQ(birds->count, 3) << log;
    const int verified = birds->verifiedCount;

    // The disk goes away.
    switch (row.gone) {
    case Gone::ConfiguredMount:
        bind.reset();
        break;
    case Gone::MountLeftEmpty:
    case Gone::Emptied:
        *mounted = false;
        fs::rename(folder, disk);
        fs::create_directories(folder / "Night");  // an empty folder holds no file
        break;
    case Gone::MountPointGone:
        *mounted = false;
        fs::rename(folder, disk);
        break;
    case Gone::NotAnswering:
        disk = folder;
        look.bound = std::chrono::milliseconds(300);
        look.onLook = [held = release.get_future().share()](const std::string&) { held.wait(); };
        SetSourceLookForTests(look);
        break;
    }
    ASSERT_TRUE(fs::exists(disk / "robin.jpg"));
    const auto before = Disk();

    EXPECT_EQ(DoCheck(AwayTask(), birds.get(), true), 1);
    log = Log();
    if (!*row.cause) {
        // Checked as it is: the files are gone from the record's count.
        EXPECT_EQ(log.find("not checked"), std::string::npos) << log;
        EXPECT_NE(log.find("Checked collection " + name), std::string::npos) << log;
        EXPECT_EQ(birds->count, 0) << log;
        return;
    }
    // One line, naming the record, the folder and the cause.
    const std::string line = name + " not checked: the folder " + named + " ";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    if (log.find(line) != std::string::npos) {
        const std::string said = log.substr(log.find(line));
        EXPECT_NE(said.substr(0, said.find('\n')).find(row.cause), std::string::npos) << log;
        EXPECT_EQ(said.find(" not checked", line.size()), std::string::npos) << "said once\n" << log;
    }
    EXPECT_EQ(log.find("Checked collection"), std::string::npos) << log;
    EXPECT_EQ(birds->count, 3) << "the record keeps its counts\n" << log;
    EXPECT_EQ(birds->verifiedCount, verified) << log;
    EXPECT_EQ(birds->state, COLL_ONLINE) << log;
    EXPECT_TRUE(Disk() == before) << "nothing is written\n" << log;
    if (row.gone == Gone::MountPointGone) {
        EXPECT_FALSE(fs::exists(folder)) << "the folder is not made on the disk it lay in";
    }

    // A later move takes nothing either: the record keeps its folder.
    const fs::path target = work / "moved" / "Birds";
    FileOpArgs a{birds, ircmaker::Win(target, true)};
    DoMove(AwayTask(), a);
    log = Log();
    // (for the same cause as the check)
    const std::string notMoved = "Not moved: the folder " + named + " ";
    EXPECT_NE(log.find(notMoved), std::string::npos) << log;
    if (log.find(notMoved) != std::string::npos) {
        const std::string said = log.substr(log.find(notMoved));
        EXPECT_NE(said.substr(0, said.find('\n')).find(row.cause), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Done moving"), std::string::npos) << log;
    EXPECT_EQ(birds->GetPath(), named) << log;
    EXPECT_TRUE(Disk() == before) << log;
}

INSTANTIATE_TEST_SUITE_P(Check, CheckAway, ::testing::ValuesIn(kCheckRows),
                         [](const ::testing::TestParamInfo<CheckRow>& info) { return std::string(info.param.name); });

}  // namespace
