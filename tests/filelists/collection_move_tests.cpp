// Moving and copying a collection folder: every file at its own place below
// the target, nothing replaced, room tested only across drives or volumes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "filelists/CollectionMove.h"
#include "filelists/FileList.h"
#include "filelists/Throughput.h"
#include "filelist_testutil.h"
#include "foundation/TextUtils.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "tests/support/OtherVolume.h"
#include "tests/support/OwnLeftover.h"
#include "tests/support/OldCopyRefused.h"

using listtest::TempTree;
using listtest::DrainLog;
using listtest::LinesWith;

namespace {

// Keeps a copy of each transfer record as it is sent (the record itself
// lives only during the call).
struct TransferView : ViewSink {
    std::vector<std::pair<unsigned, CProgressInfo>> records;
    intptr_t Send(const ViewMessage& m) override
    {
        if (m.msg == MSG_PROGRESS && (m.wParam == PROG_COPY_START || m.wParam == PROG_COPY_SPEED))
            records.emplace_back(unsigned(m.wParam), *reinterpret_cast<const CProgressInfo*>(m.lParam));
        return 1;
    }
    void Post(const ViewMessage& m) override { Send(m); }
    void UpdateAllViews(int, const std::string&) override {}
};

constexpr uint64_t GiB = 1024ull * 1024 * 1024;

// A collection "Coll" with files at the top and in a sub-folder.
struct MoveFixture : ::testing::Test {
    TempTree t;
    CFileList disk;
    CollectionMoveOptions o;
    void SetUp() override
    {
        t.Write("Coll\\a.jpg", "aaaa");
        t.Write("Coll\\sub\\b.jpg", "bbbbbb");
        t.Write("Coll\\sub\\deep\\c.jpg", "c");
        disk.LoadFiles(ScanOptions{.folder = t.Win("Coll")});
        ASSERT_EQ(disk.GetCount(), 3u);
        o.collection = "Coll";
        o.sourceFolder = t.Win("Coll");
        o.targetFolder = t.Win("New\\Coll");
    }
};

}  // namespace

TEST_F(MoveFixture, MoveKeepsEveryFileAtItsPlace)
{
    TransferView view;
    SetViewSink(&view);
    std::vector<std::string> copied;
    bool stopped = true;
    ASSERT_EQ(disk.CheckMove(o, &stopped), 1);
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(disk.MoveFiles(o, copied, &stopped));
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(t.Read("New\\Coll\\a.jpg"), "aaaa");
    EXPECT_EQ(t.Read("New\\Coll\\sub\\deep\\c.jpg"), "c");
    EXPECT_EQ(t.Read("New\\Coll\\sub\\b.jpg"), "bbbbbb");
    EXPECT_FALSE(t.Exists("Coll\\a.jpg"));
    EXPECT_FALSE(t.Exists("Coll\\sub\\b.jpg"));

    // "Moving %s", then "Moved %d of %d Speed:%s" ending with every file counted.
    SetViewSink(nullptr);
    ASSERT_GE(view.records.size(), 2u);
    EXPECT_EQ(view.records.front().first, PROG_COPY_START);
    const CProgressInfo& last = view.records.back().second;
    EXPECT_EQ(view.records.back().first, PROG_COPY_SPEED);
    EXPECT_EQ(last.counter, 3);
    EXPECT_EQ(last.computed, 3);
    EXPECT_EQ(last.percent, 100);
    EXPECT_TRUE(last.move);
    EXPECT_EQ(last.collection, "Coll");
}

// A file at the place of one that moves (in this or in other letter case)
// is never replaced, and the moved file does not take a numbered name there:
// the collection would not be whole where it went. The move stops, naming
// the place; what went is noted and goes back, and nothing is lost.
TEST_F(MoveFixture, MoveNeverReplacesAFileAtItsPlaceNorTakesAnotherNameThere)
{
    for (const char* there : {"New\\Coll\\sub\\b.jpg", "New\\Coll\\sub\\B.JPG"}) {
        SCOPED_TRACE(there);
        t.Write(there, "already there");
        std::vector<PlacedFile> placed;
        std::string cause;
        CollectionMoveOptions stops = o;
        stops.placed = &placed;
        stops.stopCause = &cause;
        std::vector<std::string> copied;
        bool stopped = false;
        EXPECT_FALSE(disk.MoveFiles(stops, copied, &stopped));
        EXPECT_TRUE(stopped);
        EXPECT_NE(cause.find("exists already"), std::string::npos) << cause;
        EXPECT_EQ(t.Read(there), "already there");
        const TakeBackResult back = TakeBackPlacedFiles(placed, "Coll");
        EXPECT_TRUE(back.left.empty());
        EXPECT_EQ(t.Read("Coll\\a.jpg"), "aaaa");
        EXPECT_EQ(t.Read("Coll\\sub\\b.jpg"), "bbbbbb");
        EXPECT_EQ(t.Read("Coll\\sub\\deep\\c.jpg"), "c");
        EXPECT_EQ(t.Files(), (std::vector<std::string>{"Coll\\a.jpg", "Coll\\sub\\b.jpg", "Coll\\sub\\deep\\c.jpg",
                                                       std::string(there)}));
        std::filesystem::remove_all(t.Native("New"));
    }
}

TEST_F(MoveFixture, CopyLeavesTheSourceAndSkipsAFileAlreadyAtItsPlace)
{
    std::vector<std::string> failed;
    bool stopped = true;
    EXPECT_TRUE(disk.CopyFiles(o, failed, &stopped));
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"Coll\\a.jpg", "Coll\\sub\\b.jpg", "Coll\\sub\\deep\\c.jpg",
                                                   "New\\Coll\\a.jpg", "New\\Coll\\sub\\b.jpg",
                                                   "New\\Coll\\sub\\deep\\c.jpg"}));

    // A move onto the folder itself has nothing to do for any file.
    CollectionMoveOptions self = o;
    self.targetFolder = t.Win("Coll\\");
    EXPECT_TRUE(disk.MoveFiles(self, failed, &stopped));
    EXPECT_EQ(t.Read("Coll\\a.jpg"), "aaaa");
    EXPECT_FALSE(t.Exists("Coll\\a(1).jpg"));
}

// A sub-folder of the target that is a link out of it takes nothing: its
// files stay where they are (a red line names the link), the rest moves.
TEST_F(MoveFixture, NothingGoesThroughALinkOutOfTheTarget)
{
    t.Write("Outside\\theirs.txt", "theirs");
    std::filesystem::create_directories(t.Native("New/Coll"));
    std::filesystem::create_directory_symlink(t.Native("Outside"), t.Native("New/Coll/sub"));
    std::vector<std::string> failed;
    bool stopped = false;
    EXPECT_TRUE(disk.CopyFiles(o, failed, &stopped));
    EXPECT_EQ(failed, (std::vector<std::string>{t.Win("Coll\\sub\\b.jpg"), t.Win("Coll\\sub\\deep\\c.jpg")}));
    std::filesystem::remove(t.Native("New/Coll/a.jpg"));
    EXPECT_FALSE(disk.MoveFiles(o, failed, &stopped)) << "a move that leaves files behind is not done";
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"Coll\\sub\\b.jpg", "Coll\\sub\\deep\\c.jpg", "New\\Coll\\a.jpg",
                                                   "Outside\\theirs.txt"}));
}

TEST_F(MoveFixture, ACopyRunAgainTakesIdenticalFilesAsDoneAndKeepsAnyOtherOne)
{
    std::vector<std::string> failed;
    bool stopped = true;
    ASSERT_TRUE(disk.CopyFiles(o, failed, &stopped));
    t.Write("New\\Coll\\sub\\b.jpg", "bbbbbx");  // same size, other bytes: not the same file
    ASSERT_TRUE(disk.CopyFiles(o, failed, &stopped));
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"Coll\\a.jpg", "Coll\\sub\\b.jpg", "Coll\\sub\\deep\\c.jpg",
                                                   "New\\Coll\\a.jpg", "New\\Coll\\sub\\b(1).jpg",
                                                   "New\\Coll\\sub\\b.jpg", "New\\Coll\\sub\\deep\\c.jpg"}));
    EXPECT_EQ(t.Read("New\\Coll\\sub\\b.jpg"), "bbbbbx");
    EXPECT_EQ(t.Read("New\\Coll\\sub\\b(1).jpg"), "bbbbbb");
}

TEST_F(MoveFixture, ACopyRunAgainOnAFullDriveNeedsNoRoomForWhatIsThere)
{
    struct Restore {
        std::map<char, std::string> saved = plat::GetDriveMap();
        ~Restore() { plat::SetDriveMap(saved); }
    } restore;
    auto map = restore.saved;
    std::filesystem::create_directories(t.Native("other"));
    map['Y'] = t.Native("other");
    plat::SetDriveMap(map);
    int64_t freeKB = 1 << 20;
    o.targetFolder = "Y:\\Coll";
    o.freeSpaceKB = [&](const std::string&) { return freeKB; };
    std::vector<std::string> failed;
    bool stopped = true;
    ASSERT_TRUE(disk.CopyFiles(o, failed, &stopped));
    ASSERT_TRUE(t.Exists("other\\Coll\\sub\\deep\\c.jpg"));
    freeKB = 0;
    EXPECT_TRUE(disk.CopyFiles(o, failed, &stopped));
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(t.Files().size(), 6u) << "nothing saved twice";
    // A file missing there still needs its room.
    std::filesystem::remove(t.Native("other\\Coll\\a.jpg"));
    EXPECT_FALSE(disk.CopyFiles(o, failed, &stopped));
}

TEST_F(MoveFixture, CheckMoveTellsWhyAMoveCannotStart)
{
    // A target below a file cannot be made; nothing of it stays behind.
    t.Write("plain.txt", "x");
    CollectionMoveOptions bad = o;
    bad.targetFolder = t.Win("plain.txt\\Coll");
    bool stopped = false;
    EXPECT_EQ(disk.CheckMove(bad, &stopped), MOVE_NO_TARGET);
    bad.targetFolder = t.Win("made\\by\\check");
    EXPECT_EQ(disk.CheckMove(bad, &stopped), 1);
    EXPECT_FALSE(t.Exists("made")) << "the check removes the folders it made";

    // A file whose new path would be over 2048 characters (it need not exist).
    std::string deep = t.Win("Coll\\");
    for (int i = 0; i < 10; ++i)
        deep += std::string(200, 'y') + "\\";
    CFileList longer;
    longer.Add(CFileInfo::DiskFile("a.jpg", deep, 1, 0, false));
    CollectionMoveOptions far = o;
    far.targetFolder = t.Win(std::string(150, 'z'));
    EXPECT_EQ(longer.CheckMove(far, &stopped), MOVE_PATH_TOO_LONG);

    // "Stop processing" before the start.
    std::atomic<bool> processing{false};
    disk.SetWork({&processing, nullptr});
    std::vector<std::string> copied;
    EXPECT_EQ(disk.CheckMove(o, &stopped), 0);
    EXPECT_FALSE(disk.MoveFiles(o, copied, &stopped));
    EXPECT_FALSE(stopped);
    disk.SetWork({});
    EXPECT_TRUE(t.Exists("Coll\\a.jpg"));
}

TEST(CollectionMove, RoomIsTestedOnlyAcrossDrivesAndTheMoveWantsTenPercentMore)
{
    TempTree t;
    std::filesystem::create_directories(t.Native("other"));
    auto saved = plat::GetDriveMap();
    auto map = saved;
    map['Y'] = t.Native("other");
    plat::SetDriveMap(map);

    // 10 GiB listed; the files need not exist for the room tests.
    CFileList disk;
    disk.Add(CFileInfo::DiskFile("big.bin", t.Win("Coll\\"), 10 * GiB, 0, false));
    struct Case {
        const char* target;
        int64_t freeKB;
        int check;
        bool moveStarts;
    } cases[] = {
        {"Y:\\Coll", int64_t(10.5 * GiB / 1024), 1, false},  // passes the check, the move needs 11 GiB
        {"Y:\\Coll", int64_t(9 * GiB / 1024), MOVE_NO_ROOM, false},
        {"Y:\\Coll", int64_t(12 * GiB / 1024), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " free " + std::to_string(c.freeKB));
        CollectionMoveOptions o{"Coll", t.Win("Coll"), c.target, [&](const std::string&) { return c.freeKB; }};
        bool stopped = true;
        EXPECT_EQ(disk.CheckMove(o, &stopped), c.check);
        if (!c.moveStarts) {
            std::vector<std::string> copied;
            EXPECT_FALSE(disk.MoveFiles(o, copied, &stopped));
            EXPECT_FALSE(stopped) << "a move that did not start was not stopped";
            EXPECT_FALSE(disk.CopyFiles(o, copied, &stopped));
        }
    }
    // On one drive and volume nothing needs room.
    CollectionMoveOptions same{"Coll", t.Win("Coll"), t.Win("Elsewhere"), [](const std::string&) { return 0; }};
    bool stopped = false;
    EXPECT_FALSE(MoveNeedsRoom(same.sourceFolder, same.targetFolder));
    EXPECT_EQ(disk.CheckMove(same, &stopped), 1);
    plat::SetDriveMap(saved);
}

namespace {
// Whether the file system grants this lease on the file (what tells a file
// held open by another program).
bool GrantsLease(const std::string& native, int type)
{
    int probe = open(native.c_str(), O_RDONLY);
    const bool leases = fcntl(probe, F_SETLEASE, type) == 0;
    if (leases)
        fcntl(probe, F_SETLEASE, F_UNLCK);
    close(probe);
    return leases;
}
}  // namespace

// A file held open by another program cannot leave its old place: nothing
// is copied in its place (a copy would leave it at both places, the record
// naming one), and the move stops at it with the cause.
TEST_F(MoveFixture, AFileHeldOpenStopsTheMoveAndIsNotCopied)
{
    if (!GrantsLease(t.Native("Coll/a.jpg"), F_WRLCK))
        GTEST_SKIP() << "this file system grants no leases";
    std::string cause;
    o.stopCause = &cause;
    std::vector<PlacedFile> placed;
    o.placed = &placed;
    int reader = open(t.Native("Coll/a.jpg").c_str(), O_RDONLY);
    std::vector<std::string> copied;
    bool stopped = false;
    EXPECT_FALSE(disk.MoveFiles(o, copied, &stopped));
    close(reader);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(copied.empty());
    EXPECT_NE(cause.find("in use by another program"), std::string::npos) << cause;
    EXPECT_EQ(t.Read("Coll\\a.jpg"), "aaaa") << "the file held open stays";
    EXPECT_FALSE(t.Exists("New\\Coll\\a.jpg")) << "and has no copy";
    for (const PlacedFile& p : placed)
        EXPECT_FALSE(p.sourceKept) << p.from;
}

// One held open for writing is still being written: no copy of a moment is
// made, and the move cannot finish; the cause names the file.
TEST_F(MoveFixture, AFileHeldOpenForWritingStopsTheMoveAndIsNotCopied)
{
    if (!GrantsLease(t.Native("Coll/a.jpg"), F_RDLCK))
        GTEST_SKIP() << "this file system grants no leases";
    std::string cause;
    o.stopCause = &cause;
    int writer = open(t.Native("Coll/a.jpg").c_str(), O_WRONLY | O_APPEND);
    std::vector<std::string> copied;
    bool stopped = false;
    EXPECT_FALSE(disk.MoveFiles(o, copied, &stopped));
    (void)!write(writer, "+", 1);  // it goes on writing
    close(writer);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(copied.empty());
    EXPECT_NE(cause.find("is being written by another program"), std::string::npos) << cause;
    EXPECT_EQ(t.Read("Coll\\a.jpg"), "aaaa+");
    EXPECT_FALSE(t.Exists("New\\Coll\\a.jpg")) << "no copy of a moment";
}

// To another volume the copies wait for the disk together, many at a time.
// A file that cannot go (held open for writing) stops the move at that
// file: those before it are at their new place, each noted for the
// take-back, none after it went, and the take-back puts them all back. Run
// again, the move takes every file, and leaves no temporary behind.
TEST_F(MoveFixture, AMoveToAnotherVolumeStopsAtTheFileThatCannotGoAndTakesBackWhatWent)
{
    OtherVolume away(t.Native("Away"));
    if (!away.mounted)
        GTEST_SKIP() << away.why;
    for (int i = 0; i < 60; ++i)
        t.Write("Coll\\many\\f" + std::to_string(100 + i) + ".jpg", std::string(128 + i, char('a' + i % 26)));
    CFileList many;
    many.LoadFiles(ScanOptions{.folder = t.Win("Coll")});
    ASSERT_EQ(many.GetCount(), 63u);
    o.targetFolder = t.Win("Away\\Coll");
    std::vector<std::string> from;
    for (const auto& e : many)
        from.push_back(e->GetFullPath());
    std::map<std::string, std::string> bytes;
    for (const std::string& f : from)
        bytes[f] = t.Read(f.substr(t.Win().size() + 1));
    const std::vector<std::string> before = t.Files();
    const std::string held = plat::NativePath(from[40]);
    if (!GrantsLease(held, F_RDLCK))
        GTEST_SKIP() << "this file system grants no leases";

    std::vector<PlacedFile> placed;
    std::string cause;
    o.placed = &placed;
    o.stopCause = &cause;
    std::vector<std::string> copied;
    bool stopped = false;
    const int writer = open(held.c_str(), O_WRONLY | O_APPEND);
    EXPECT_FALSE(many.MoveFiles(o, copied, &stopped));
    close(writer);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(copied.empty());
    EXPECT_NE(cause.find("is being written by another program"), std::string::npos) << cause;
    ASSERT_EQ(placed.size(), 40u) << "the files before it, none after it";
    for (std::size_t i = 0; i < from.size(); ++i) {
        SCOPED_TRACE(from[i]);
        EXPECT_EQ(std::filesystem::exists(plat::NativePath(from[i])), i >= 40);
        if (i < 40) {
            EXPECT_EQ(placed[i].from, from[i]);
            std::ifstream in(plat::NativePath(placed[i].to), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes[from[i]]);
        }
    }
    const TakeBackResult back = TakeBackPlacedFiles(placed, "Coll");
    EXPECT_EQ(back.movedBack, 40);
    EXPECT_TRUE(back.left.empty());
    EXPECT_EQ(t.Files(), before) << "every file back, nothing else there";

    placed.clear();
    cause.clear();
    EXPECT_TRUE(many.MoveFiles(o, copied, &stopped));
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(cause.empty()) << cause;
    ASSERT_EQ(placed.size(), from.size());
    std::vector<std::string> at;
    for (std::size_t i = 0; i < from.size(); ++i) {
        EXPECT_FALSE(std::filesystem::exists(plat::NativePath(from[i]))) << from[i];
        EXPECT_EQ(placed[i].to, o.targetFolder + from[i].substr(o.sourceFolder.size()));
        std::ifstream in(plat::NativePath(placed[i].to), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes[from[i]]) << placed[i].to;
        at.push_back(placed[i].to.substr(t.Win().size() + 1));
    }
    std::sort(at.begin(), at.end());
    EXPECT_EQ(t.Files(), at) << "the files at their new place, and nothing else";
}

// A file written anew just before its source would go, found only as the
// batch names its copies: that file stays as written and its copy goes
// again; the others of the batch went with it, each noted, and the
// take-back puts every one back, under the move's own note (no note of its
// own for a file put back: one refused, where the note's folder is gone or
// read-only since the start, must not strand the file at the new place).
TEST_F(MoveFixture, AFileWrittenAsItsBatchIsNamedStopsTheMoveAndTheTakeBackPutsTheBatchBack)
{
    OtherVolume away(t.Native("Away"));
    if (!away.mounted)
        GTEST_SKIP() << away.why;
    for (int i = 0; i < 30; ++i)
        t.Write("Coll\\many\\f" + std::to_string(100 + i) + ".jpg", std::string(200, char('a' + i % 26)));
    CFileList many;
    many.LoadFiles(ScanOptions{.folder = t.Win("Coll")});
    ASSERT_EQ(many.GetCount(), 33u);
    o.targetFolder = t.Win("Away\\Coll");
    const std::vector<std::string> before = t.Files();
    const std::string written = t.Native("Coll/many/f110.jpg");
    struct Case {
        const char* name;
        const char* noteFolder;  // below the test's folder; null: no note folder
    };
    const Case cases[] = {
        {"no note folder", nullptr},
        {"the note's folder gone since the start", "Settings/gone"},
    };
    struct NoNoteFolderAfter {
        ~NoNoteFolderAfter() { plat::SetRemovalNoteFolder(nullptr); }
    } reset;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const std::string noteFolder = c.noteFolder ? t.Native(c.noteFolder) : std::string();
        plat::SetRemovalNoteFolder([noteFolder] { return noteFolder; });
        // Another length each time: the change is seen whatever the clock.
        const std::string anew = std::string(k + 1, '+') + "written anew";
        plat::SetMovedCopyHookForTests([&](const std::string& native) {
            if (native == written)
                t.Write("Coll\\many\\f110.jpg", anew);
        });
        std::vector<PlacedFile> placed;
        std::string cause;
        o.placed = &placed;
        o.stopCause = &cause;
        std::vector<std::string> copied;
        bool stopped = false;
        EXPECT_FALSE(many.MoveFiles(o, copied, &stopped));
        plat::SetMovedCopyHookForTests(nullptr);
        EXPECT_TRUE(stopped);
        EXPECT_NE(cause.find("f110.jpg changed while it was copied"), std::string::npos) << cause;
        EXPECT_EQ(placed.size(), 32u) << "every other file of the batch went, and is noted";
        EXPECT_EQ(t.Read("Coll\\many\\f110.jpg"), anew);
        EXPECT_FALSE(t.Exists("Away\\Coll\\many\\f110.jpg")) << "its copy goes again";
        const TakeBackResult back = TakeBackPlacedFiles(placed, "Coll");
        EXPECT_EQ(back.movedBack, 32);
        EXPECT_TRUE(back.left.empty()) << back.left.front();
        EXPECT_EQ(t.Files(), before) << "every file back, nothing else there";
        EXPECT_EQ(t.Read("Coll\\many\\f111.jpg"), std::string(200, char('a' + 11)));
    }
}

TEST_F(MoveFixture, StopProcessingEndsThePassAndStillSendsTheLastProgress)
{
    std::atomic<bool> processing{true};
    disk.SetWork({&processing, nullptr});
    struct StoppingView : TransferView {
        std::atomic<bool>* processing = nullptr;
        intptr_t Send(const ViewMessage& m) override
        {
            if (m.msg == MSG_PROGRESS && m.wParam == PROG_COPY_SPEED)
                *processing = false;   // "Stop processing" as the pass begins
            return TransferView::Send(m);
        }
    } view;
    view.processing = &processing;
    SetViewSink(&view);
    std::vector<std::string> copied;
    bool stopped = false;
    EXPECT_TRUE(disk.MoveFiles(o, copied, &stopped));
    SetViewSink(nullptr);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"Coll\\a.jpg", "Coll\\sub\\b.jpg", "Coll\\sub\\deep\\c.jpg"}));
    ASSERT_EQ(view.records.size(), 3u);   // "Moving", "N/A", the final one
    EXPECT_EQ(view.records.back().second.counter, 0) << "the files moved, not the files listed";
    EXPECT_EQ(view.records.back().second.computed, 3);
}

TEST_F(MoveFixture, WhatAStoppedMovePlacedGoesBackWithoutReplacingAnything)
{
    std::vector<PlacedFile> placed;
    o.placed = &placed;
    std::vector<std::string> copied;
    bool stopped = false;
    ASSERT_TRUE(disk.MoveFiles(o, copied, &stopped));
    ASSERT_EQ(placed.size(), 3u);
    // Meanwhile a new file took the old place of b.jpg.
    t.Write("Coll\\sub\\b.jpg", "new");
    TransferView view;
    SetViewSink(&view);
    const TakeBackResult back = TakeBackPlacedFiles(placed, "Coll");
    SetViewSink(nullptr);
    // "Taking back N of 3", from none to all.
    ASSERT_GE(view.records.size(), 2u);
    for (const auto& [code, r] : view.records) {
        EXPECT_EQ(code, PROG_COPY_SPEED);
        EXPECT_TRUE(r.takingBack);
        EXPECT_EQ(r.computed, 3);
    }
    EXPECT_EQ(view.records.front().second.counter, 0);
    EXPECT_EQ(view.records.back().second.counter, 3);
    EXPECT_EQ(back.movedBack, 3);
    EXPECT_TRUE(back.left.empty());
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"Coll\\a.jpg", "Coll\\sub\\b(1).jpg", "Coll\\sub\\b.jpg",
                                                   "Coll\\sub\\deep\\c.jpg"}));
    EXPECT_EQ(t.Read("Coll\\sub\\b.jpg"), "new");
    EXPECT_EQ(t.Read("Coll\\sub\\b(1).jpg"), "bbbbbb");
}

// The folders a move makes: the highest missing level of each target
// folder, nothing that exists already.
TEST_F(MoveFixture, TheFoldersAMoveMakesAreTheHighestMissingLevels)
{
    struct Case {
        const char* what;
        std::vector<std::string> existing;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {"no target yet: its missing parent", {}, {"New"}},
        {"the target only", {"New\\Coll"}, {"New\\Coll\\sub"}},
        {"part of the tree", {"New\\Coll\\SUB"}, {"New\\Coll\\SUB\\deep"}},
        {"all of it", {"New\\Coll\\sub\\deep"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(t.Native("New"));
        for (const std::string& e : c.existing)
            std::filesystem::create_directories(t.Native(e));
        std::vector<std::string> expected;
        for (const std::string& m : c.made)
            expected.push_back(t.Win(m));
        const std::vector<std::string> made = FoldersTheTransferMakes(disk, o);
        ASSERT_EQ(made.size(), expected.size());
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_TRUE(EqualsNoCase(made[i], expected[i])) << made[i] << " / " << expected[i];
    }
}

// A file the move copied instead of moving is at both places: its copy goes
// only when it is a second file with the same bytes.
TEST(CollectionMove, ACopyMadeInsteadOfAMoveIsTakenBackOnlyWhenItIsASecondEqualFile)
{
    TempTree t;
    struct Case {
        const char* what;
        std::function<void(const std::string& from, const std::string& to)> make;
        bool removed;
    };
    const Case cases[] = {
        {"an equal copy", [&](const std::string& f, const std::string& c) { t.Write(f, "same"), t.Write(c, "same"); },
         true},
        {"an equal empty copy", [&](const std::string& f, const std::string& c) { t.Write(f, ""), t.Write(c, ""); },
         true},
        {"a copy that differs", [&](const std::string& f, const std::string& c) { t.Write(f, "old"), t.Write(c, "new"); },
         false},
        {"the same file (a hard link)",
         [&](const std::string& f, const std::string& c) {
             t.Write(f, "one");
             std::filesystem::create_directories(std::filesystem::path(t.Native(c)).parent_path());
             std::filesystem::create_hard_link(t.Native(f), t.Native(c));
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = "Coll\\f" + std::to_string(n) + ".jpg", to = "New\\f" + std::to_string(n++) + ".jpg";
        c.make(from, to);
        const TakeBackResult back = TakeBackPlacedFiles({{t.Win(from), t.Win(to), true}}, "Coll");
        EXPECT_EQ(back.copiesRemoved, c.removed ? 1 : 0);
        EXPECT_EQ(back.left.empty(), c.removed);
        EXPECT_EQ(t.Exists(to), !c.removed);
        EXPECT_TRUE(t.Exists(from)) << "the file at the old place always stays";
    }
}

// A file moved to another disk (the rename refused as EXDEV), its copy
// whole at the new place, that the disk then keeps from leaving at the
// hidden name it was taken aside to (its removal and its name back both
// refused, a share whose connection drops): the move stops, and the red
// line and the cause say where the file lies, never that it is in use.
TEST_F(MoveFixture, AFileTheDiskKeepsUnderAHiddenNameStopsTheMoveSayingWhereItLies)
{
    if (!testsupport::MakeOwnLeftover(t.Native(".nmc-copy-probe1"), "x"))
        GTEST_SKIP() << "this file system takes no mark: a file is never taken aside";
    t.Write("One\\p.jpg", "payload");
    CFileList one;
    one.LoadFiles(ScanOptions{.folder = t.Win("One")});
    ASSERT_EQ(one.GetCount(), 1u);
    o.collection = "One";
    o.sourceFolder = t.Win("One");
    o.targetFolder = t.Win("New\\One");
    std::vector<PlacedFile> placed;
    std::string cause;
    o.placed = &placed;
    o.stopCause = &cause;
    std::vector<std::string> copied;
    bool stopped = false;
    DrainLog();
    {
        testsupport::OldCopyRefused refused(true);
        EXPECT_FALSE(one.MoveFiles(o, copied, &stopped));
        refused.End();
    }
    std::string hidden;
    for (const std::string& f : t.Files())
        if (f.rfind("One\\.nmc-copy-", 0) == 0)
            hidden = f;
    ASSERT_FALSE(hidden.empty()) << cause;
    EXPECT_EQ(t.Read(hidden), "payload");
    EXPECT_EQ(t.Read("New\\One\\p.jpg"), "payload");
    EXPECT_FALSE(t.Exists("One\\p.jpg"));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_TRUE(placed[0].sourceKept);
    const std::string lies = "could not be removed and lies at " + t.Win(hidden);
    EXPECT_NE(cause.find(t.Win("One\\p.jpg") + " " + lies), std::string::npos) << cause;
    EXPECT_EQ(LinesWith(DrainLog(), lies), 1);
}
