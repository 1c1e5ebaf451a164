#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "plat_test_util.h"
#include "tests/support/OwnLeftover.h"
#include "tests/support/OldCopyRefused.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <filesystem>

using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;

namespace {

class CarefulOps : public plattest::DriveCTest {};

TEST_F(CarefulOps, MoveOnOneVolumeAndAcrossByCopy)
{
    for (bool forceCopy : {false, true}) {
        SCOPED_TRACE(forceCopy ? "copy path" : "rename path");
        std::filesystem::remove_all(dir / "a");
        std::filesystem::create_directories(dir / "a");
        WriteFile(dir / "a/f.bin", "payload");
        const plat::FileTime t = plat::FileTimeFromUnix(1400000000);
        plat::SetFileTimes("C:\\a\\f.bin", nullptr, &t, &t);
        plat::FileOpOptions o;
        o.forceCopy = forceCopy;
        o.expectedCrc = 0x422c6a15u;  // CRC-32 of "payload"
        auto r = plat::CarefulMove("C:\\A\\F.BIN", "C:\\a\\new\\deep\\g.bin", o);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.destination, "C:\\a\\new\\deep\\g.bin");
        EXPECT_EQ(ReadFile(dir / "a/new/deep/g.bin"), "payload");
        EXPECT_FALSE(std::filesystem::exists(dir / "a/f.bin"));
        plat::FileInfo info;
        ASSERT_TRUE(plat::GetFileInfo(r.destination, info));
        EXPECT_EQ(info.writeTime, t);
        // No temporary left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a/new/deep"),
                                std::filesystem::directory_iterator()), 1);
    }
}

TEST_F(CarefulOps, ClashGetsFreeNameNeverOverwrites)
{
    WriteFile(dir / "src.txt", "new");
    WriteFile(dir / "dst.txt", "old");
    WriteFile(dir / "DST(1).txt", "older");
    for (bool forceCopy : {false, true}) {
        WriteFile(dir / "src.txt", "new");
        plat::FileOpOptions o;
        o.forceCopy = forceCopy;
        auto r = plat::CarefulMove("C:\\src.txt", "C:\\dst.txt", o);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.renamed);
        EXPECT_EQ(r.destination, forceCopy ? "C:\\dst(3).txt" : "C:\\dst(2).txt");
        EXPECT_EQ(ReadFile(dir / "dst.txt"), "old");
        EXPECT_EQ(ReadFile(dir / "DST(1).txt"), "older");
    }
    // Another case of an existing name is a clash too.
    WriteFile(dir / "src.txt", "x");
    auto r = plat::CarefulCopy("C:\\src.txt", "C:\\DST.TXT");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.destination, "C:\\dst(4).txt");
    // Asked to fail instead.
    plat::FileOpOptions fail;
    fail.clash = plat::ClashPolicy::Fail;
    r = plat::CarefulMove("C:\\src.txt", "C:\\dst.txt", fail);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ReadFile(dir / "src.txt"), "x");
    EXPECT_EQ(ReadFile(dir / "dst.txt"), "old");
}

TEST_F(CarefulOps, ACopyAskedSoTakesTheSameFileAtTheDestinationAsDone)
{
    struct Case {
        std::string there;  // what the destination holds
        bool identicalIsDone;
        bool done;          // taken as the copy, nothing written
    };
    const std::vector<Case> cases = {
        {"payload", true, true},
        {"paylaod", true, false},    // same size, other bytes
        {"payload!", true, false},   // other size
        {"payload", false, false},   // not asked: a clash as ever
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.there + (c.identicalIsDone ? " asked" : " not asked"));
        std::filesystem::remove_all(dir / "t");
        std::filesystem::create_directories(dir / "t");
        WriteFile(dir / "src.bin", "payload");
        WriteFile(dir / "t/f.bin", c.there);
        plat::FileOpOptions o;
        o.identicalIsDone = c.identicalIsDone;
        o.forceCopy = true;
        const auto r = plat::CarefulCopy("C:\\src.bin", "C:\\t\\F.BIN", o);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.alreadyThere, c.done);
        EXPECT_EQ(r.renamed, !c.done);
        EXPECT_EQ(r.destination, c.done ? "C:\\t\\f.bin" : "C:\\t\\f(1).bin");
        EXPECT_EQ(ReadFile(dir / "t/f.bin"), c.there);
        EXPECT_EQ(std::filesystem::exists(dir / "t/f(1).bin"), !c.done);
        EXPECT_EQ(ReadFile(dir / "src.bin"), "payload");
    }
    // A move is never satisfied so: its source would go.
    plat::FileOpOptions o;
    o.identicalIsDone = true;
    const auto r = plat::CarefulMove("C:\\src.bin", "C:\\t\\f.bin", o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.alreadyThere);
    EXPECT_TRUE(r.renamed);
}

TEST_F(CarefulOps, OneNumberedFreeNameRule)
{
    std::filesystem::create_directories(dir / "d.x");
    WriteFile(dir / "a.jpg", "x");
    WriteFile(dir / "A(1).JPG", "x");
    std::filesystem::create_symlink(dir / "nowhere", dir / "a(2).jpg");  // a dangling link takes its name
    struct Case {
        std::string path, numbered, free;
    } cases[] = {
        {"C:\\a.jpg", "C:\\a(3).jpg", "C:\\a(3).jpg"},
        {"C:\\b.jpg", "C:\\b(1).jpg", "C:\\b.jpg"},
        {"C:\\noext", "C:\\noext(1)", "C:\\noext"},
        {"C:\\d.x\\name", "C:\\d.x\\name(1)", "C:\\d.x\\name"},  // the dot of a folder is not the name's
        {"C:\\a.b.jpg", "C:\\a.b(1).jpg", "C:\\a.b.jpg"},
        {"C:\\d.x\\", "C:\\d(1).x", "C:\\d(1).x"},  // a folder, given with its backslash
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::NumberedFreeName(c.path), c.numbered) << c.path;
        EXPECT_EQ(plat::FreeNameFor(c.path), c.free) << c.path;
    }
}

// A name alone never makes a file the program's own: a file is its leftover
// only with one of its temporary names, its mark, and its writer gone.
TEST(OwnTemporaries, ANameAloneNeverMakesAFileOurs)
{
    TempDir dir;
    const struct {
        std::string name;
        bool ownWhenMarked;
    } names[] = {
        {".nmc-copy-Ab12Z9", true},      {".nmc-write-000000", true},     {".nmc-copy-holida", true},
        {".nmc-copy-abc", false},        {".nmc-copy-abcdef.jpg", false}, {"nmc-copy-abcdef", false},
        {".nmc-copy-ab-def", false},     {".notes.txt.backup", false},    {".photos.zip.old123", false},
        {".list.csv.Backup", false},     {".Beach.txt.x1Y2z3", false},    {".NMC_Settings.ini.abcdef", false},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        const std::string plain = dir / "plain", marked = dir / "marked";
        std::filesystem::create_directories(plain);
        std::filesystem::create_directories(marked);
        WriteFile(plain + "/" + c.name, "a user's file");
        EXPECT_FALSE(plat::IsOwnLeftover(plain + "/" + c.name));
        EXPECT_FALSE(plat::RemoveOwnLeftover(plain + "/" + c.name));
        EXPECT_EQ(ReadFile(plain + "/" + c.name), "a user's file");
        ASSERT_TRUE(testsupport::MakeOwnLeftover(marked + "/" + c.name, "half a copy"));
        EXPECT_EQ(plat::IsOwnLeftover(marked + "/" + c.name), c.ownWhenMarked);
        EXPECT_EQ(plat::RemoveOwnLeftover(marked + "/" + c.name), c.ownWhenMarked);
        EXPECT_EQ(std::filesystem::exists(marked + "/" + c.name), !c.ownWhenMarked);
        std::filesystem::remove_all(plain);
        std::filesystem::remove_all(marked);
    }

    // With a name of its own and the mark, still not the program's: a live
    // writer's, a copy of a leftover with its attributes, a link to one.
    const std::string name = ".nmc-copy-Ab12Z9";
    const std::string live = dir / name;
    const int writer = open(live.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(plat::MarkOwnTemporary(writer));
    EXPECT_FALSE(plat::IsOwnLeftover(live)) << "its writer still runs";
    EXPECT_FALSE(plat::RemoveOwnLeftover(live));
    close(writer);
    EXPECT_TRUE(plat::IsOwnLeftover(live)) << "its writer is gone";

    std::filesystem::create_directories(dir / "copy");
    const std::string copy = dir / "copy/" + name;
    WriteFile(copy, "half a copy");
    char mark[128];
    const ssize_t n = getxattr(live.c_str(), "user.nimbarcheck", mark, sizeof mark);
    ASSERT_GT(n, 0);
    ASSERT_EQ(setxattr(copy.c_str(), "user.nimbarcheck", mark, size_t(n), 0), 0);
    EXPECT_FALSE(plat::IsOwnLeftover(copy)) << "the mark is bound to the file it was written on";

    std::filesystem::create_directories(dir / "link");
    std::filesystem::create_symlink(live, dir / "link/" + name);
    EXPECT_FALSE(plat::IsOwnLeftover(dir / "link/" + name));
    EXPECT_FALSE(plat::RemoveOwnLeftover(dir / "link/" + name));
    EXPECT_TRUE(std::filesystem::exists(live));

    // A folder of its own goes with what it holds.
    const std::string folder = dir / ".nmc-copy-Fo1der";
    ASSERT_TRUE(testsupport::MakeOwnLeftoverFolder(folder));
    WriteFile(folder + "/a.jpg", "copied");
    EXPECT_TRUE(plat::RemoveOwnLeftover(folder));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// A sweep of a folder, and of the folders below it: leftovers go, links are
// not followed, strangers stay.
TEST(OwnTemporaries, SweepsRemoveLeftoversOnly)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "top/sub");
    std::filesystem::create_directories(dir / "elsewhere");
    ASSERT_TRUE(testsupport::MakeOwnLeftover(dir / "top/.nmc-copy-Top123", "half"));
    ASSERT_TRUE(testsupport::MakeOwnLeftover(dir / "top/sub/.nmc-write-Sub123", "half"));
    ASSERT_TRUE(testsupport::MakeOwnLeftover(dir / "elsewhere/.nmc-copy-Out123", "half"));
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "top/linked");
    WriteFile(dir / "top/.nmc-copy-holida", "a user's");
    WriteFile(dir / "top/sub/.nmc-write-Mine12", "a user's");

    EXPECT_EQ(plat::RemoveOwnLeftovers(dir / "top"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "top/.nmc-copy-Top123"));
    EXPECT_TRUE(std::filesystem::exists(dir / "top/sub/.nmc-write-Sub123"));
    EXPECT_EQ(plat::RemoveOwnLeftovers(dir / "top", true), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "top/sub/.nmc-write-Sub123"));
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere/.nmc-copy-Out123")) << "swept through a link";
    EXPECT_EQ(ReadFile(dir / "top/.nmc-copy-holida"), "a user's");
    EXPECT_EQ(ReadFile(dir / "top/sub/.nmc-write-Mine12"), "a user's");
}

TEST_F(CarefulOps, SameItemAndCaseOnlyRename)
{
    WriteFile(dir / "a.txt", "x");
    auto r = plat::CarefulMove("C:\\a.txt", "c:\\a.txt");
    EXPECT_TRUE(r.ok && r.nothingToDo);
    r = plat::CarefulMove("C:\\a.txt", "C:\\A.txt. ");  // the name as Windows reads it
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.destination, "C:\\A.txt");
    EXPECT_TRUE(std::filesystem::exists(dir / "A.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
}

TEST_F(CarefulOps, FailedVerificationKeepsSourceAndLeavesNoCopy)
{
    WriteFile(dir / "f.bin", "payload");
    plat::FileOpOptions o;
    o.forceCopy = true;
    o.expectedCrc = 0x12345678u;
    auto r = plat::CarefulMove("C:\\f.bin", "C:\\sub\\f.bin", o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("CRC"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "f.bin"), "payload");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));

    std::atomic<bool> stop{true};
    plat::FileOpOptions c;
    c.forceCopy = true;
    c.cancel = &stop;
    r = plat::CarefulMove("C:\\f.bin", "C:\\sub\\f.bin", c);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(std::filesystem::exists(dir / "f.bin"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));

    r = plat::CarefulMove("C:\\missing.bin", "C:\\sub\\m.bin");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
}

// A moved file's source is removed only while it is the file that was
// copied: one another program put at its name, or wrote anew, after the
// source's last look stays where it is (alone or in a batch), the copy goes
// again, and the result says why. Nothing is left under another name.
TEST_F(CarefulOps, ASourceReplacedRightBeforeItsRemovalStaysAndItsCopyGoes)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& native)> replace;
    };
    const Case cases[] = {
        {"a new file put at its name",
         [](const std::string& native) {
             WriteFile(native + ".new", "newer bytes");
             std::filesystem::rename(native + ".new", native);
         }},
        {"the same file written anew", [](const std::string& native) { WriteFile(native, "newer bytes"); }},
    };
    for (const Case& c : cases)
        for (const bool batched : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (batched ? ", in a batch" : ""));
            std::filesystem::remove_all(dir / "m");
            std::filesystem::create_directories(dir / "m");
            WriteFile(dir / "m/f.bin", "payload");
            const plat::FileTime t = plat::FileTimeFromUnix(1400000000);
            plat::SetFileTimes("C:\\m\\f.bin", nullptr, &t, &t);
            int calls = 0;
            plat::SetMovedCopyHookForTests([&](const std::string& native) {
                ++calls;
                c.replace(native);
            });
            plat::FileOpResult r;
            {
                plat::FileOpBatch batch;
                plat::FileOpOptions o;
                o.forceCopy = true;
                if (batched) {
                    o.batch = &batch;
                    o.done = [&r](const plat::FileOpResult& done) { r = done; };
                    plat::CarefulMove("C:\\m\\f.bin", "C:\\m\\out\\f.bin", o);
                } else {
                    r = plat::CarefulMove("C:\\m\\f.bin", "C:\\m\\out\\f.bin", o);
                }
            }
            plat::SetMovedCopyHookForTests(nullptr);
            EXPECT_EQ(calls, 1) << r.error;
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.changed);
            EXPECT_NE(r.error.find("replaced while it was copied"), std::string::npos) << r.error;
            EXPECT_EQ(ReadFile(dir / "m/f.bin"), "newer bytes");
            EXPECT_FALSE(std::filesystem::exists(dir / "m/out/f.bin")) << "the copy goes again";
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "m"),
                                    std::filesystem::directory_iterator()),
                      2)
                << "f.bin and out, nothing under another name";
        }
}

// A moved file's copy whole at its place, the file itself taken aside for
// its removal, then the disk refusing both its removal and its name back
// (a share whose connection drops): the copy stays, the file lies at the
// hidden name it was taken aside to, marked for a later sweep, and the
// result says both places and never that the file is in use.
TEST_F(CarefulOps, AMovedFileTheDiskKeepsUnderItsHiddenNameIsSaidWhereItLies)
{
    if (!testsupport::MakeOwnLeftover(dir.path + "/.nmc-copy-probe1", "x"))
        GTEST_SKIP() << "this file system takes no mark: a file is never taken aside";
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "in a batch" : "alone");
        std::filesystem::remove_all(dir / "m");
        std::filesystem::create_directories(dir / "m");
        WriteFile(dir / "m/f.bin", "payload");
        testsupport::OldCopyRefused refused(false);
        plat::FileOpResult r;
        {
            plat::FileOpBatch batch;
            plat::FileOpOptions o;
            o.forceCopy = true;
            if (batched) {
                o.batch = &batch;
                o.done = [&r](const plat::FileOpResult& done) { r = done; };
                plat::CarefulMove("C:\\m\\f.bin", "C:\\m\\out\\f.bin", o);
            } else {
                r = plat::CarefulMove("C:\\m\\f.bin", "C:\\m\\out\\f.bin", o);
            }
        }
        refused.End();
        const std::string hidden = testsupport::HiddenCopyIn(dir / "m");
        ASSERT_FALSE(hidden.empty()) << r.error;
        EXPECT_FALSE(std::filesystem::exists(dir / "m/f.bin"));
        EXPECT_EQ(ReadFile(hidden), "payload");
        EXPECT_EQ(ReadFile(dir / "m/out/f.bin"), "payload") << "the copy stays whole";
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.sourceLeft);
        EXPECT_FALSE(r.inUse) << r.error;
        EXPECT_FALSE(r.changed);
        EXPECT_EQ(r.destination, "C:\\m\\out\\f.bin");
        EXPECT_EQ(r.sourceAt, plat::WindowsPath(hidden));
        EXPECT_EQ(r.errorCode, ENOTCONN);
        EXPECT_NE(r.error.find("could not be removed and lies at " + plat::WindowsPath(hidden)), std::string::npos)
            << r.error;
        // Marked as the file taken aside: a later sweep keeps it while its
        // copy holds other bytes, and removes it once the copy is whole.
        plat::TemporaryPurpose purpose;
        bool whole = false;
        ASSERT_TRUE(plat::ReadTemporaryPurpose(hidden, purpose, whole));
        EXPECT_EQ(purpose.kind, plat::TemporaryPurpose::Aside);
        EXPECT_EQ(purpose.final, dir.path + "/m/f.bin");
    }
}

TEST_F(CarefulOps, FoldersMoveAcrossAndNeverIntoThemselves)
{
    std::filesystem::create_directories(dir / "coll/sub");
    WriteFile(dir / "coll/a.jpg", "aaaa");
    WriteFile(dir / "coll/sub/b.jpg", "bb");
    plat::FileOpOptions o;
    o.forceCopy = true;
    auto r = plat::CarefulMove("C:\\coll", "C:\\other\\coll", o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadFile(dir / "other/coll/sub/b.jpg"), "bb");
    EXPECT_FALSE(std::filesystem::exists(dir / "coll"));
    r = plat::CarefulMove("C:\\other", "C:\\other\\coll\\x");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(std::filesystem::exists(dir / "other/coll/a.jpg"));
}

TEST_F(CarefulOps, DeleteToTrashKeepsARecord)
{
    TempDir data;
    const ScopedEnv trashHome("XDG_DATA_HOME", data.path);
    WriteFile(dir / "gone.txt", "x");
    WriteFile(dir / "gone2.txt", "y");
    auto r = plat::CarefulDelete("C:\\GONE.txt", true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.txt"));
    // The Trash is on this volume or on the temporary folder's own.
    std::string trash = plat::HomeTrashFolder();
    struct stat a, b;
    stat(dir.path.c_str(), &a);
    stat(data.path.c_str(), &b);
    if (a.st_dev == b.st_dev) {
        EXPECT_EQ(ReadFile(trash + "/files/gone.txt"), "x");
        std::string info = ReadFile(trash + "/info/gone.txt.trashinfo");
        EXPECT_NE(info.find("[Trash Info]\nPath=" + dir.path + "/gone.txt\nDeletionDate="), std::string::npos);
    }
    r = plat::CarefulDelete("C:\\gone2.txt", false);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(std::filesystem::exists(dir / "gone2.txt"));
    EXPECT_FALSE(plat::CarefulDelete("C:\\gone2.txt", false).ok);
}

}  // namespace

namespace {

// A batch of careful copies and moves shares its flushes: nothing gets its
// name and no moved source goes before the batch is flushed; the results
// come in the order given; a source written meanwhile stays and its copy
// goes; a full batch flushes before it takes the next operation.
TEST_F(CarefulOps, ABatchNamesCopiesAndDeletesSourcesOnlyOnceFlushed)
{
    WriteFile(dir / "a.bin", "payload");  // moved across volumes
    WriteFile(dir / "b.bin", "bravo");    // copied
    WriteFile(dir / "c.bin", "charlie");  // moved, but written meanwhile
    WriteFile(dir / "d.bin", "delta");    // moved on one volume: renamed at once
    std::vector<std::string> order;
    std::map<std::string, plat::FileOpResult> results;
    {
        plat::FileOpBatch batch;
        auto with = [&](const std::string& name) {
            plat::FileOpOptions o;
            o.forceCopy = name != "d";
            o.batch = &batch;
            o.done = [&order, &results, name](const plat::FileOpResult& r) {
                order.push_back(name);
                results[name] = r;
            };
            return o;
        };
        plat::FileOpOptions a = with("a");
        a.expectedCrc = 0x422c6a15u;  // CRC-32 of "payload"
        EXPECT_TRUE(plat::CarefulMove("C:\\a.bin", "C:\\out\\a.bin", a).waiting);
        plat::CarefulCopy("C:\\b.bin", "C:\\out\\b.bin", with("b"));
        plat::CarefulMove("C:\\c.bin", "C:\\out\\c.bin", with("c"));
        EXPECT_FALSE(plat::CarefulMove("C:\\d.bin", "C:\\out\\d.bin", with("d")).waiting);
        EXPECT_TRUE(order.empty()) << "the results come with the flush";
        EXPECT_EQ(batch.Waiting(), 4u);
        EXPECT_TRUE(std::filesystem::exists(dir / "a.bin")) << "a source waits for its copy's flush";
        EXPECT_FALSE(std::filesystem::exists(dir / "out/a.bin")) << "a copy gets its name once flushed";
        EXPECT_TRUE(std::filesystem::exists(dir / "out/d.bin"));
        WriteFile(dir / "c.bin", "charlie, written again");
        batch.Flush();
        EXPECT_EQ(batch.Waiting(), 0u);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(results["a"].ok) << results["a"].error;
    EXPECT_EQ(ReadFile(dir / "out/a.bin"), "payload");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.bin"));
    EXPECT_TRUE(results["b"].ok);
    EXPECT_EQ(ReadFile(dir / "b.bin"), "bravo");
    EXPECT_EQ(ReadFile(dir / "out/b.bin"), "bravo");
    EXPECT_FALSE(results["c"].ok);
    EXPECT_TRUE(results["c"].inUse);
    EXPECT_EQ(ReadFile(dir / "c.bin"), "charlie, written again");
    EXPECT_FALSE(std::filesystem::exists(dir / "out/c.bin"));
    EXPECT_TRUE(results["d"].ok);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), std::filesystem::directory_iterator()), 3)
        << "no temporary file is left";

    // Full: the third copy first flushes the two before it, which get their
    // names then; their results come with the next flush (whose write of the
    // next copies puts those names on the disk too), the rest with Flush().
    order.clear();
    plat::FileOpBatch small(2);
    const struct {
        const char* name;
        std::vector<std::string> reported;  // once it is given
        std::vector<std::string> named;
    } steps[] = {
        {"v", {}, {}},
        {"w", {}, {}},
        {"x", {}, {"v", "w"}},
        {"y", {}, {"v", "w"}},
        {"z", {"v", "w"}, {"v", "w", "x", "y"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        WriteFile(dir / (std::string(step.name) + ".bin"), step.name);
        plat::FileOpOptions o;
        o.batch = &small;
        o.done = [&order, name = step.name](const plat::FileOpResult& r) {
            EXPECT_TRUE(r.ok) << r.error;
            order.push_back(name);
        };
        plat::CarefulCopy(std::string("C:\\") + step.name + ".bin", std::string("C:\\full\\") + step.name + ".bin", o);
        EXPECT_EQ(order, step.reported);
        for (const std::string& named : step.named)
            EXPECT_EQ(ReadFile(dir / ("full/" + named + ".bin")), named);
        EXPECT_EQ(small.Waiting(), std::size_t(std::string("vwxyz").find(step.name) + 1 - step.reported.size()));
    }
    small.Flush();
    EXPECT_EQ(order, (std::vector<std::string>{"v", "w", "x", "y", "z"}));
    EXPECT_EQ(small.Waiting(), 0u);
    EXPECT_EQ(ReadFile(dir / "full/z.bin"), "z");
}

}  // namespace
