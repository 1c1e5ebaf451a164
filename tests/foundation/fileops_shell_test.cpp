/*
 * Runs CShellFileOp and DeleteFileOrRecycle on real files in a DriveC folder. An operation is set
 * up with SetOperation, sources and destinations, then Execute does the work, and the tests
 * compare its result with what is on disk afterwards. Setups that cannot be carried out must leave
 * the files alone, while an item that fails on its own must not hold up the others.
 */
#include "foundation/ShellFileOps.h"
#include "platform/FileSystem.h"
#include "platform/Trash.h"
#include "fileops_test_util.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

using fileopstest::DriveC;

namespace {

TEST(ShellFileOp, RefusesBadSetupsWithoutTouchingFiles)
{
    DriveC c;
    c.Write("a.txt", "a");
    c.Write("b.txt", "b");
    CShellFileOp notSet;
    notSet.AddSource("C:\\a.txt");
    notSet.AddDestination("C:\\x");
    EXPECT_FALSE(notSet.Execute());

    CShellFileOp mismatch;
    mismatch.SetOperation(FO_MOVE, 852);
    mismatch.AddSource("C:\\a.txt");
    mismatch.AddSource("C:\\b.txt");
    // Three destinations for two sources fit neither form, one shared folder or one destination
    // per source.
    for (const char* d : {"C:\\1", "C:\\2", "C:\\3"})
        mismatch.AddDestination(d);
    // Starts as true so that the refusal has to clear it.
    bool started = true;
    EXPECT_FALSE(mismatch.Execute(&started));
    EXPECT_FALSE(started);

    CShellFileOp noSource;
    noSource.SetOperation(FO_DELETE, 852);
    EXPECT_FALSE(noSource.Execute());
    CShellFileOp badOp;
    badOp.SetOperation(5, 852);
    badOp.AddSource("C:\\a.txt");
    badOp.AddDestination("C:\\x");
    EXPECT_FALSE(badOp.Execute());
    EXPECT_TRUE(c.Exists("a.txt") && c.Exists("b.txt"));
    EXPECT_FALSE(c.Exists("1") || c.Exists("x"));
}

TEST(ShellFileOp, CopyMoveIntoFoldersAndPerItemDestinations)
{
    DriveC c;
    c.Write("a.txt", "a");
    c.Write("b.txt", "b");
    c.Write("into/a.txt", "old");

    CShellFileOp copy;
    copy.SetOperation(FO_COPY, 860);
    copy.AddSource("C:\\a.txt");
    copy.AddSource("C:\\b.txt");
    copy.AddDestination("C:\\into");
    bool started = false;
    EXPECT_TRUE(copy.Execute(&started));
    EXPECT_TRUE(started);
    // The flag follows from the number of destinations: one folder for both files leaves it clear,
    // and the move below, with one name per file, has it set.
    EXPECT_EQ(copy.Record().fFlags & FOF_MULTIDESTFILES, 0);
    EXPECT_EQ(c.Read("into/a.txt"), "old");  // kept; the copy got a free name
    EXPECT_EQ(c.Read("into/a(1).txt"), "a");
    EXPECT_EQ(c.Read("into/b.txt"), "b");
    // Results give the name really used, not the one asked for.
    EXPECT_EQ(copy.GetResults()[0], "C:\\into\\a(1).txt");

    CShellFileOp move;
    move.SetOperation(FO_MOVE, 852);
    move.AddSource("C:\\a.txt");
    move.AddSource("C:\\b.txt");
    move.AddDestination("C:\\m\\one.txt");
    move.AddDestination("C:\\m\\two.txt");
    EXPECT_TRUE(move.Execute());
    EXPECT_NE(move.Record().fFlags & FOF_MULTIDESTFILES, 0);
    EXPECT_EQ(c.Read("m/one.txt"), "a");
    EXPECT_EQ(c.Read("m/two.txt"), "b");
    EXPECT_FALSE(c.Exists("a.txt") || c.Exists("b.txt"));

    // What could not be done is reported; the rest is done.
    CShellFileOp partial;
    partial.SetOperation(FO_MOVE, 852);
    // The missing file comes first, so the second one moves only if the operation goes on after a
    // failure.
    partial.AddSource("C:\\missing.txt");
    partial.AddSource("C:\\m\\one.txt");
    partial.AddDestination("C:\\n");
    EXPECT_FALSE(partial.Execute());
    ASSERT_EQ(partial.GetFailures().size(), 1u);
    EXPECT_EQ(c.Read("n/one.txt"), "a");
    EXPECT_FALSE(DriveC::Logged().empty());
}

TEST(ShellFileOp, DeletesToTrashOrForGood)
{
    DriveC c;
    // A private Trash on the same volume.
    std::filesystem::create_directories(c / "home");
    // Must name an existing folder inside C:, so that the deleted folder can be found again under
    // home/Trash/files.
    const ScopedEnv trashHome("XDG_DATA_HOME", c / "home");
    c.Write("ro.txt", "r");
    plat::SetReadOnly("C:\\ro.txt", true);
    // False deletes for good, and the read-only mark must not prevent it.
    EXPECT_TRUE(DeleteFileOrRecycle(false, "C:\\ro.txt"));
    EXPECT_FALSE(c.Exists("ro.txt"));

    c.Write("dir/x.txt", "x");
    CShellFileOp del;
    del.SetOperation(FO_DELETE, 852);  // allow undo: to the Trash
    // The closing backslash must not end up in the name: the Trash entry is plain "dir".
    del.AddSource("C:\\dir\\");
    EXPECT_TRUE(del.Execute());
    EXPECT_FALSE(c.Exists("dir"));
    EXPECT_EQ(c.Read("home/Trash/files/dir/x.txt"), "x");
    // The folder has already gone to the Trash, so there is nothing left to delete.
    EXPECT_FALSE(DeleteFileOrRecycle(true, "C:\\dir"));
    EXPECT_FALSE(DeleteFileOrRecycle(true, std::string(2048, 'x')));
}

}  // namespace
