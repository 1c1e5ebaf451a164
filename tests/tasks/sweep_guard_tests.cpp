// The folders never swept as the trigger files name them now: what the
// guard knows of the records and the trigger files is kept between guards,
// and every change of a trigger file (in place with the same size, its
// modified time put back or not, a moment after it was read; by a rename
// over it; a file added to the trigger folder or taken away; the folder
// replaced by a changed copy) or of a
// record's folder is seen by the next guard, whichever way round it goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "filelists/FileList.h"
#include "filelists/PostCheckFix.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/NimbarCheckDoc.h"
#include "model/SweepGuard.h"
#include "platform/Paths.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/FileOpTasks.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tests/support/TestDocument.h"
#include "tests/support/OtherVolume.h"
#include "tests/support/Unattended.h"
#include "tests/ui/IrcFolderMaker.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes over the file's bytes where it is (same inode), as a script that
// rewrites its file in place does.
void RewriteInPlace(const fs::path& p, const std::string& text) {
    std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out << text;
}

void ReplaceByRename(const fs::path& p, const std::string& text) {
    const fs::path temp = p.string() + ".new";
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, p);
}

// Copies the file's folder, writes `text` into the copy's file, and puts
// the copy where the folder was (the folder itself goes).
void ReplaceFolderWithChangedCopy(const fs::path& p, const std::string& text) {
    const fs::path folder = p.parent_path(), copy = folder.string() + ".new", old = folder.string() + ".old";
    fs::remove_all(copy);
    fs::copy(folder, copy, fs::copy_options::recursive);
    std::ofstream(copy / p.filename(), std::ios::binary | std::ios::trunc) << text;
    fs::rename(folder, old);
    fs::rename(copy, folder);
    fs::remove_all(old);
}

struct Change {
    const char* name;
    // Makes the trigger files name `trip` (a folder no record has) as the
    // folder of a record, then takes that back.
    std::function<void(const fs::path& trigger, const fs::path& trip)> name_it, take_back;
};

// The sample IRC folder in a folder of the test's own, its document open
// (with `BeforeOpen` done first) and unattended; all gone at the end.
template <class Base>
class SampleDocumentTest : public Base {
protected:
    void SetUp() override {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcguard" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        irc = work / "irc";
        trigger = ircmaker::Make(irc, ircmaker::Sample());
        birds = irc / "collections" / "Birds";
        cars = irc / "collections" / "Cars";
        BeforeOpen();
        SetUserInteraction(&ui);
        doc = OpenTestDocument(work, irc);
        ASSERT_TRUE(doc);
    }
    void TearDown() override {
        doc.reset();
        SetUserInteraction(nullptr);
        GetLogList().RemoveAll();
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    virtual void BeforeOpen() {}

    Unattended ui;
    fs::path work, irc, trigger, birds, cars;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

class SweepGuardKnowledge : public SampleDocumentTest<::testing::TestWithParam<Change>> {
protected:
    void BeforeOpen() override {
        trip = irc / "collections" / "Trip";  // as long a name as Cars
        ircmaker::WriteText(trip / "notes.txt", "a folder no record has");
    }
    // Asked as a check of Birds asks of a folder.
    SweepGuard Guard() const { return doc->GetSweepGuard(ircmaker::Win(trip, true), "Birds"); }

    fs::path trip;
};

TEST_P(SweepGuardKnowledge, EveryChangeOfTheTriggerFilesIsSeenByTheNextGuard) {
    const Change& change = GetParam();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(Guard().MaySweep()) << Guard().Reason();
        // What was read now stands for the files as long as their stamps do.
        SettleGuardKnowledgeForTests();
        ASSERT_TRUE(Guard().MaySweep()) << "asked again, from what the first guard knew";
        change.name_it(trigger, trip);
        const SweepGuard named = Guard();
        EXPECT_FALSE(named.MaySweep()) << "the change is seen at once";
        EXPECT_NE(named.Reason().find("the folder of collection"), std::string::npos) << named.Reason();
        EXPECT_FALSE(Guard().MaySweep()) << "and stays seen";
        change.take_back(trigger, trip);
        EXPECT_TRUE(Guard().MaySweep()) << "taken back: " << Guard().Reason();
    }
}

// The same length: "\collections\Cars\" and "\collections\Trip\".
std::string CarsToTrip(const fs::path& trigger) {
    std::string text = ReadAll(trigger);
    const std::string from = "\\collections\\Cars\\", to = "\\collections\\Trip\\";
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string TripToCars(const fs::path& trigger) {
    std::string text = ReadAll(trigger);
    const std::size_t at = text.find("\\collections\\Trip\\");
    if (at != std::string::npos) text.replace(at, 18, "\\collections\\Cars\\");
    return text;
}

// A section no record has that names `trip` as its folder.
std::string TripSection(const fs::path& trip) {
    return "[Trip]\r\nName=A trip\r\nPath=" + ircmaker::Win(trip, true) + "\r\n";
}

std::string WithoutTripSection(const fs::path& trigger, const fs::path& trip) {
    std::string text = ReadAll(trigger);
    const std::string section = TripSection(trip);
    const std::size_t at = text.find(section);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.erase(at, section.size());
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SweepGuardKnowledge,
    ::testing::Values(
        Change{"InPlaceSameSize",
               [](const fs::path& t, const fs::path&) {
                   const auto size = fs::file_size(t);
                   RewriteInPlace(t, CarsToTrip(t));
                   EXPECT_EQ(fs::file_size(t), size);
               },
               [](const fs::path& t, const fs::path&) { RewriteInPlace(t, TripToCars(t)); }},
        // Then the modified time put back, as a copy that keeps times does:
        // only the change time tells.
        Change{"InPlaceSameSizeSameModifiedTime",
               [](const fs::path& t, const fs::path&) {
                   const auto when = fs::last_write_time(t);
                   RewriteInPlace(t, CarsToTrip(t));
                   fs::last_write_time(t, when);
               },
               [](const fs::path& t, const fs::path&) { RewriteInPlace(t, TripToCars(t)); }},
        Change{"RenamedOver", [](const fs::path& t, const fs::path&) { ReplaceByRename(t, CarsToTrip(t)); },
               [](const fs::path& t, const fs::path&) { ReplaceByRename(t, TripToCars(t)); }},
        // Sections added at the end, read, and the last one taken out
        // again: what was read before still holds up to there. Or one added
        // before every other.
        Change{"SectionsAfterItCut",
               [](const fs::path& t, const fs::path& trip) {
                   const std::string text = ReadAll(t) + TripSection(trip);
                   RewriteInPlace(t, text + "[Later]\r\nName=Later\r\nPath=" +
                                         ircmaker::Win(trip.parent_path() / "Later", true) + "\r\n");
                   EXPECT_FALSE(GetNimbarDoc()->GetSweepGuard(ircmaker::Win(trip, true), "Birds").MaySweep());
                   RewriteInPlace(t, text);
               },
               [](const fs::path& t, const fs::path& trip) { RewriteInPlace(t, WithoutTripSection(t, trip)); }},
        Change{"SectionAddedFirst",
               [](const fs::path& t, const fs::path& trip) { RewriteInPlace(t, TripSection(trip) + ReadAll(t)); },
               [](const fs::path& t, const fs::path& trip) { RewriteInPlace(t, WithoutTripSection(t, trip)); }},
        Change{"FileAddedToTheTriggerFolder",
               [](const fs::path& t, const fs::path& trip) {
                   ircmaker::WriteText(t.parent_path() / "Later.trg",
                                       "[INFO]\r\nName=Later\r\nType=CUSTOM\r\n[Trip]\r\nName=A trip\r\nPath=" +
                                           ircmaker::Win(trip, true) + "\r\n");
               },
               [](const fs::path& t, const fs::path&) { fs::remove(t.parent_path() / "Later.trg"); }},
        // The trigger folder put aside and a copy put in its place: the
        // same paths name other files (and another folder) now.
        Change{"TriggerFolderReplaced",
               [](const fs::path& t, const fs::path&) { ReplaceFolderWithChangedCopy(t, CarsToTrip(t)); },
               [](const fs::path& t, const fs::path&) { ReplaceFolderWithChangedCopy(t, TripToCars(t)); }},
        Change{"RecordsFolderSet",
               [](const fs::path&, const fs::path& trip) {
                   CNimbarCheckDoc* d = GetNimbarDoc();
                   ASSERT_TRUE(d);
                   d->FindCollectionByName("Cars")->SetPath(ircmaker::Win(trip, true));
               },
               [](const fs::path& t, const fs::path&) {
                   GetNimbarDoc()->FindCollectionByName("Cars")->SetPath(
                       ircmaker::Win(t.parent_path().parent_path().parent_path() / "collections" / "Cars", true));
               }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// The disk makes Cars's folder a link to a sub-folder of Birds's that holds
// Cars's files (a folder of its own there, with a new identity; nothing in
// the mount table changes) while a command on Birds runs, after it was
// judged.
class SweepGuardLate : public SampleDocumentTest<::testing::Test> {
protected:
    void LinkCarsIntoBirds() {
        fs::create_directory(birds / "Shared_Cars");
        for (const auto& e : fs::directory_iterator(cars))
            fs::rename(e.path(), birds / "Shared_Cars" / e.path().filename());
        fs::remove(cars);
        fs::create_directory_symlink(birds / "Shared_Cars", cars);
    }
    // Cars's files whole where Cars's record finds them, none set aside.
    void ExpectCarsWhole() {
        EXPECT_TRUE(ReadAll(cars / "beetle.jpg") == std::string(7000, 'b')) << "Cars\\beetle.jpg";
        EXPECT_TRUE(ReadAll(cars / "mini.jpg") == std::string(8100, 'm')) << "Cars\\mini.jpg";
        EXPECT_FALSE(fs::exists(plat::NativePath(doc->GetRemovedFolder() + "Birds")));
    }
};

// A check made its guard and read the folder; the link came before the fix.
// The fix asks the rule again before it sets a file aside: Cars's files stay,
// and Birds's own stranger beside them too (its folder holds another
// collection's folder now).
TEST_F(SweepGuardLate, ACheckSetsNoOtherCollectionsFileAside) {
    ircmaker::WriteText(birds / "stranger.txt", "not in Birds's list");
    const std::string folder = ircmaker::Win(birds, true);
    const SweepGuard guard = doc->GetSweepGuard(folder, "Birds");
    ASSERT_TRUE(guard.MaySweep()) << guard.Reason();

    LinkCarsIntoBirds();
    CFileList rows, disk;
    ScanOptions scan;
    scan.folder = folder;
    WalkOwnFilesOnly(scan, guard);
    ASSERT_TRUE(disk.LoadFiles(scan).Complete());
    disk.Analyze(rows, {});
    FixOptions o;
    o.collectionFolder = folder;
    o.setAsideFolder = doc->GetRemovedFolder() + "Birds\\";
    o.collection = "Birds";
    o.guard = &guard;
    o.guardAgain = [this, folder] { return doc->GetSweepGuard(folder, "Birds"); };
    const FixResult r = rows.FixFileLocations(disk, o);

    EXPECT_EQ(r.setAside, 0);
    ExpectCarsWhole();
    EXPECT_TRUE(fs::exists(birds / "stranger.txt"));
}

// Move collection of Birds, a rename of its whole folder: the link comes as
// the move writes its note. The move asks again just before its folder goes,
// and moves nothing; Cars's files stay, and so do Birds's.
TEST_F(SweepGuardLate, AMoveAsksAgainBeforeItsFolderGoes) {
    bool linked = false;
    plat::SetProfileAfterReplaceHook([&](const std::string& native) {
        if (!linked && native.find("NMC_Ghost") != std::string::npos &&
            ReadAll(native).find("MoveFrom") != std::string::npos) {
            linked = true;
            LinkCarsIntoBirds();
        }
    });
    ProcessingEnabled = true;
    TaskContext task;
    FileOpArgs a{doc->FindCollectionByName("Birds"), ircmaker::Win(work / "moved" / "Birds", true)};
    DoMove(task, a);
    plat::SetProfileAfterReplaceHook({});

    ASSERT_TRUE(linked);
    ExpectCarsWhole();
    EXPECT_TRUE(ReadAll(birds / "robin.jpg") == std::string(3000, 'r'));
    EXPECT_FALSE(fs::exists(work / "moved" / "Birds" / "robin.jpg"));
    EXPECT_EQ(doc->FindCollectionByName("Birds")->GetPath(), ircmaker::Win(birds, true));
}

}  // namespace

// A trigger file of many sections, read a run of sections at a time: a
// section far down still protects its folder, and a section met again
// later is left out as the profile leaves it out (its first one counts).
TEST_F(SweepGuardLate, ATriggerFileOfManySectionsIsReadAsAWhole) {
    const fs::path triggers = birds.parent_path().parent_path() / "nimbar" / "triggers";
    ASSERT_TRUE(fs::exists(triggers));
    std::string text = "[INFO]\r\nName=Many\r\nType=CUSTOM\r\n";
    auto section = [&](const std::string& name, const fs::path& path) {
        text += "[" + name + "]\r\nName=" + name + "\r\nPath=\"" + ircmaker::Win(path, true) + "\"\r\n";
    };
    section("Far", irc / "elsewhere" / "Far");
    for (int i = 0; i < 1500; ++i) section("Filler" + std::to_string(i), irc / "elsewhere" / std::to_string(i));
    section("FAR", birds);                  // met again: left out
    section("Nested", birds / "Nested");    // far down: it counts
    ircmaker::WriteText(triggers / "Many.trg", text);

    const SweepGuard guard = doc->GetSweepGuard(ircmaker::Win(birds, true), "Birds");
    ASSERT_EQ(guard.inside.size(), 1u) << guard.Reason();
    EXPECT_EQ(guard.inside.front().what, "the folder of collection Nested");
    EXPECT_TRUE(doc->GetSweepGuard(ircmaker::Win(irc / "elsewhere" / "1499", true), "").inside.size() == 1u);
}

// A guard made for Birds stays current across a mount made elsewhere (an
// unrelated program's), and is made again once a mount comes into Birds's
// folder, onto another collection's folder, or onto the folder that holds
// them all.
class SweepGuardMounts : public SampleDocumentTest<::testing::Test> {
protected:
    // Every folder that holds a record's folder changed an hour ago: what
    // they decide is kept.
    void SettleFolders() {
        const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        for (const fs::path& f : {irc, irc / "collections", birds, cars})
            ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), old, 0), 0) << f;
    }
};

TEST_F(SweepGuardMounts, OnlyAMountOnTheFolderOrAProtectedOneMakesTheGuardAgain) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const struct {
        const char* what;
        fs::path at;
        bool current;
    } cases[] = {
        {"a mount elsewhere", work / "elsewhere", true},
        {"a mount inside the folder", birds / "inner", false},
        {"a mount on another collection's folder", cars, false},
        {"a mount on the folder that holds them", irc / "collections", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.at);
        SettleFolders();
        const std::string folder = ircmaker::Win(birds, true);
        (void)doc->GetSweepGuard(folder, "Birds");
        SettleGuardKnowledgeForTests();
        const SweepGuard guard = doc->GetSweepGuard(folder, "Birds");
        ASSERT_TRUE(guard.MaySweep()) << guard.Reason();
        ASSERT_TRUE(guard.StillCurrent()) << "nothing changed yet";
        OtherVolume volume(c.at, "4m");
        ASSERT_TRUE(volume.mounted) << volume.why;
        EXPECT_EQ(guard.StillCurrent(), c.current);
    }
}
