// A move or a copy of a collection whose disk is away (the folder gone, or
// its mount point left behind as an empty folder) takes nothing: no file
// moves or is copied, the record keeps its folder, and one red line says
// why. A collection that truly is empty moves as before.
#include "filelists/CacheSetup.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/ProfileIni.h"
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

#include <unistd.h>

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

class SourceAway : public ::testing::TestWithParam<Row> {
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

}  // namespace
