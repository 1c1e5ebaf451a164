/*
 * Checks the path, folder, file, volume and priority helpers of FileUtils.h against a real file
 * system. Most tests write files through DriveC, call a helper with a C: path and then look at the
 * disk and the log. Switches such as SetRemoveReadOnlyDirs and SetPriorityEnabled last beyond one
 * call, so the tests that turn them on also turn them off. Checks that depend on the system's
 * abilities, such as leases or mounting, are left out where it lacks them.
 */
#include "foundation/FileUtils.h"
#include "fileops_test_util.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "platform/Process.h"

using fileopstest::DriveC;

namespace {

TEST(FilePathText, Helpers)
{
    // The first row shows who trims. Strip and add drop the outer spaces, and add appends nothing
    // as a backslash is already there. Name and parent split the raw text at the last backslash,
    // so the name is a single space and the parent keeps its leading space and one of the two
    // backslashes.
    struct Case {
        std::string in, strip, add, name, parent;
    } cases[] = {
        {" C:\\a\\b\\\\ ", "C:\\a\\b", "C:\\a\\b\\\\", " ", " C:\\a\\b\\"},
        {"C:\\a\\b.txt", "C:\\a\\b.txt", "C:\\a\\b.txt\\", "b.txt", "C:\\a"},
        {"b.txt", "b.txt", "b.txt\\", "b.txt", ""},
        {"\\b", "\\b", "\\b\\", "b", ""},
        {"", "", "\\", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StripTrailingBackslashes(c.in), c.strip) << c.in;
        EXPECT_EQ(AddTrailingBackslash(c.in), c.add) << c.in;
        EXPECT_EQ(GetFileNamePart(c.in), c.name) << c.in;
        EXPECT_EQ(GetParentFolder(c.in), c.parent) << c.in;
    }
    std::string p = " C:\\x ";
    // Works in place: outer spaces go and a closing backslash is added.
    NormalizeFolderPath(p);
    EXPECT_EQ(p, "C:\\x\\");
    EXPECT_FALSE(EndsWithBackslash(""));
    EXPECT_TRUE(EndsWithBackslash("C:\\"));
    EXPECT_EQ(GetFolderWithBackslash("C:\\a\\b.txt"), "C:\\a\\");
}

TEST(FileFolders, CreateFolderPathLevelsAndFailure)
{
    DriveC c;
    EXPECT_TRUE(CreateFolderPath("C:\\a\\b\\"));
    EXPECT_TRUE(c.Exists("a/b"));
    EXPECT_TRUE(CreateFolderPath("C:\\x\\y"));  // y is a file name
    EXPECT_TRUE(c.Exists("x"));
    EXPECT_FALSE(c.Exists("x/y"));
    EXPECT_TRUE(CreateFolderPath("C:\\A\\B\\"));  // exists, in another case
    // A bare drive letter without a backslash counts as a folder too.
    EXPECT_TRUE(IsDirectoryPath("C:"));
    EXPECT_TRUE(DriveC::Logged().empty());

    c.Write("file", "x");
    // A plain file blocks the first level. The log names that level, C:\file\, and not the whole
    // path asked for.
    EXPECT_FALSE(CreateFolderPath("C:\\file\\sub\\"));
    auto lines = DriveC::Logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], MakeRedText("***************Debug: Could NOT create C:\\file\\***************"));
}

TEST(FileFolders, RemoveEmptySubfolders)
{
    DriveC c;
    std::filesystem::create_directories(c / "top/e1/e2");
    std::filesystem::create_directories(c / "top/e3");
    c.Write("top/keep/deep/f.txt", "x");
    std::filesystem::create_directories(c / "top/ro");
    // Without write permission the empty folder counts as read-only, which the switch below
    // decides about.
    std::filesystem::permissions(c / "top/ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

    SetRemoveReadOnlyDirs(false);
    int removed = 0;
    // keep (1 + deep (1 + f.txt)) = 3 entries left.
    EXPECT_EQ(RemoveEmptySubfolders("C:\\top", &removed), 3);
    EXPECT_EQ(removed, 3);  // e2, e1, e3
    EXPECT_TRUE(c.Exists("top/ro"));
    EXPECT_TRUE(c.Exists("top/keep/deep/f.txt"));
    // The result is the number of entries left, so 3 means the folder stays and 0 further down
    // means it was removed.
    EXPECT_EQ(RemoveFolderIfEmpty("C:\\top\\"), 3);
    EXPECT_TRUE(c.Exists("top"));

    SetRemoveReadOnlyDirs(true);
    // With the last file gone the whole tree is empty folders, and the switch now lets the
    // read-only one go as well.
    std::filesystem::remove(c / "top/keep/deep/f.txt");
    EXPECT_EQ(RemoveFolderIfEmpty("C:\\top\\"), 0);
    EXPECT_FALSE(c.Exists("top"));
    // The switch would otherwise still be on for later tests.
    SetRemoveReadOnlyDirs(false);
    EXPECT_EQ(RemoveEmptySubfolders("C:\\missing", nullptr), 0);
    EXPECT_EQ(RemoveEmptySubfolders("", nullptr), 0);
}

// A folder kept for a name without a Windows form says why, unless the
// caller's own scan has just said it.
TEST(FileFolders, AFolderKeptForAnOddNameIsNamedInTheLogUnlessTheScanNamedIt)
{
    DriveC c;
    c.Write("top/odd/\xE6\x97\xA5.jpg", "no Windows form");
    for (const bool log : {true, false}) {
        // Each round must count its own lines. The file is written just once, before the loop,
        // because the folder has to survive both rounds.
        GetLogList().RemoveAll();
        RemoveEmptySubfolders("C:\\top", nullptr, log);
        EXPECT_TRUE(c.Exists("top/odd")) << "not empty: it stays";
        int told = 0;
        while (auto e = GetLogList().RemoveHead())
            told += e->GetText().find("odd") != std::string::npos;
        EXPECT_EQ(told, log ? 1 : 0) << log;
    }
}

TEST(FileFolders, MoveAndDeleteFolders)
{
    DriveC c;
    c.Write("coll/a.jpg", "a");
    std::filesystem::create_directories(c / "dest/empty");
    EXPECT_TRUE(MoveFolder("C:\\coll", "C:\\dest\\empty"));  // an empty destination is replaced
    EXPECT_EQ(c.Read("dest/empty/a.jpg"), "a");
    c.Write("other/b.jpg", "b");
    EXPECT_FALSE(MoveFolder("C:\\other", "C:\\dest\\empty"));  // never into a full one
    EXPECT_EQ(c.Read("dest/empty/a.jpg"), "a");
    EXPECT_TRUE(c.Exists("other/b.jpg"));

    // An empty path, the root of a drive and a drive that is not mapped are all refused; accepting
    // a root would empty the whole drive.
    EXPECT_FALSE(DeleteFolderToRecycleBin("", false));
    EXPECT_FALSE(DeleteFolderToRecycleBin("C:\\", false));
    EXPECT_FALSE(DeleteFolderToRecycleBin("Z:\\", false));
    EXPECT_TRUE(DeleteFolderToRecycleBin("C:\\other\\", false));
    EXPECT_FALSE(c.Exists("other"));
}

TEST(FileFiles, CopyOrMoveNeverOverwrites)
{
    DriveC c;
    c.Write("src.txt", "new");
    c.Write("d/dst.txt", "old");
    EXPECT_EQ(CopyOrMoveFile("C:\\src.txt", "c:\\SRC.TXT", true), 1);  // one path: nothing done
    EXPECT_EQ(c.Read("src.txt"), "new");

    std::string final;
    // The last argument receives the name really used, which differs from the one asked for when
    // that is taken.
    EXPECT_EQ(CopyOrMoveFile("C:\\src.txt", "C:\\d\\dst.txt", false, &final), 1);
    EXPECT_EQ(final, "C:\\d\\dst(1).txt");
    EXPECT_EQ(c.Read("d/dst.txt"), "old");
    EXPECT_EQ(c.Read("d/dst(1).txt"), "new");
    auto lines = DriveC::Logged();
    // Only the clash of names is logged; the call with one path in two spellings added no line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("exists already"), std::string::npos);

    EXPECT_EQ(CopyOrMoveFile("C:\\src.txt", "C:\\new\\deep\\moved.txt", true), 1);
    EXPECT_EQ(c.Read("new/deep/moved.txt"), "new");
    EXPECT_FALSE(c.Exists("src.txt"));
    // The move above took the source away, so there is nothing to move and the result is 0.
    EXPECT_EQ(CopyOrMoveFile("C:\\src.txt", "C:\\x.txt", true), 0);  // gone now

    EXPECT_TRUE(ShellCopyFile("C:\\new\\deep\\moved.txt", "C:\\d"));  // into the folder
    EXPECT_EQ(c.Read("d/moved.txt"), "new");
    EXPECT_FALSE(ShellCopyFile("C:\\none.txt", "C:\\d"));
    EXPECT_TRUE(HasRoomForFile("C:\\new\\deep\\moved.txt", "c:\\elsewhere"));
}

TEST(FileFiles, ExistenceSizeTimesAndUse)
{
    DriveC c;
    c.Write("f.bin", "12345");
    EXPECT_TRUE(FileExists("C:\\F.BIN"));
    // Folders count as existing too, even the root of the drive.
    EXPECT_TRUE(FileExists("C:\\"));
    EXPECT_FALSE(FileExists("C:\\none"));
    EXPECT_EQ(GetFileSize64("C:\\f.bin"), 5);
    // A missing file gives the same 0 as an empty one, so the size does not tell them apart.
    EXPECT_EQ(GetFileSize64("C:\\none"), 0);
    EXPECT_EQ(FixInvalidFileTimes("C:\\f.bin"), 0);
    EXPECT_EQ(FixInvalidFileTimes("C:\\none"), -1);

    plat::FileTime t = 0;
    EXPECT_TRUE(GetFileLastWriteTime("C:\\f.bin", &t));
    // The file was written a moment ago, so its time must lie after this moment in 2020.
    EXPECT_GT(t, plat::FileTimeFromUnix(1600000000));
    EXPECT_FALSE(GetFileLastWriteTime("C:\\none", nullptr));

    // A file that cannot be found is reported as in use.
    EXPECT_TRUE(IsFileInUse("C:\\none"));
    bool leases = false;
    {
        int probe = open((c / "f.bin").c_str(), O_RDONLY);
        // A write lease is granted only while nobody else has the file open, and some file systems
        // offer no leases. The probe finds out whether the checks below can mean anything here.
        leases = fcntl(probe, F_SETLEASE, F_WRLCK) == 0;
        if (leases)
            fcntl(probe, F_SETLEASE, F_UNLCK);
        // Has to be closed before IsFileInUse is asked, or the probe itself would count as a user
        // of the file.
        close(probe);
    }
    if (leases) {
        EXPECT_FALSE(IsFileInUse("C:\\f.bin"));
        // Another descriptor is enough to make the file in use, even one opened just for reading.
        int held = open((c / "f.bin").c_str(), O_RDONLY);
        EXPECT_TRUE(IsFileInUse("C:\\f.bin"));
        close(held);
    }

    ASSERT_TRUE(plat::SetReadOnly("C:\\f.bin", true));
    EXPECT_TRUE(IsReadOnlyFile("C:\\f.bin"));
    EXPECT_TRUE(MakeFileWritable("C:\\f.bin"));
    EXPECT_FALSE(IsReadOnlyFile("C:\\f.bin"));
    EXPECT_FALSE(IsReadOnlyFile("C:\\none"));
}

TEST(FileSystemFacts, VolumeSerialAndPriority)
{
    DriveC c;
    std::string name, serial;
    EXPECT_TRUE(GetVolumeSerialText("C:\\x", name, serial));
    // Four characters, a colon and four more.
    ASSERT_EQ(serial.size(), 9u);
    EXPECT_EQ(serial[4], ':');
    // Both texts still hold the values of C:, so this also shows that a failure overwrites them.
    EXPECT_FALSE(GetVolumeSerialText("Q:\\x", name, serial));
    EXPECT_EQ(name, "N/A");
    EXPECT_EQ(serial, "N/A");
    EXPECT_FALSE(IsOnCdRomDrive("C:\\x"));
    EXPECT_FALSE(IsOnCdRomDrive(""));

    SetPriorityEnabled(false);
    // While the switch is off the call is refused whatever the level.
    EXPECT_FALSE(SetProcessPriority(3));
    SetPriorityEnabled(true);
    EXPECT_TRUE(SetProcessPriority(7));  // counts as normal
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
    SetPriorityEnabled(false);
}

// Run in a child process of its own: it changes the priority of every
// thread of the process and gives up the right to raise it again.
TEST(FileSystemFacts, EveryThreadFollowsTheProcessPriorityAndARefusedRaiseIsToldOnce)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Test macros in the child would not reach the parent's results, so the number of the
        // first failed step travels back as the exit status.
        int failed = 0;  // the first check that failed
        auto check = [&failed](bool ok, int step) {
            if (!ok && failed == 0)
                failed = step;
        };
        std::atomic<pid_t> otherTid{0}, lowestTid{0};
        std::atomic<bool> done{false};
        std::thread other([&] {
            // Linux keeps niceness per thread, and getpriority accepts this kernel thread id.
            otherTid = static_cast<pid_t>(syscall(SYS_gettid));
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        std::thread lowest([&] {
            // Has to come before the id is stored: the main thread goes on as soon as it sees both
            // ids, and must find the lowest priority already set.
            plat::SetCurrentThreadLowestPriority();
            lowestTid = static_cast<pid_t>(syscall(SYS_gettid));
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        while (otherTid == 0 || lowestTid == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SetPriorityEnabled(true);
        // BelowNormal: every thread but the one that keeps the lowest priority.
        check(SetProcessPriority(4), 1);
        check(getpriority(PRIO_PROCESS, 0) == 5, 2);
        check(getpriority(PRIO_PROCESS, static_cast<id_t>(otherTid.load())) == 5, 3);
        check(getpriority(PRIO_PROCESS, static_cast<id_t>(lowestTid.load())) == 19, 4);
        // Lies outside the range of niceness, so a value that was not written cannot pass for a
        // real one.
        int later = -100;
        std::thread([&later] { later = plat::GetCurrentThreadNice(); }).join();
        check(later == 5, 5);  // a thread started later inherits it

        // Without the right to raise it: refused, and told once.
        const struct rlimit none {0, 0};
        setrlimit(RLIMIT_NICE, &none);
        // Root may raise priority in spite of the limit, so the child becomes another user. Groups
        // go first, because after setuid it would no longer have the right to change them.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        // Step 9 counts lines, so just those of the two refused raises may be in the list.
        GetLogList().RemoveAll();
        // Level 3 would take niceness from 5 back to 0, and level 2 is a second try. Both must
        // fail, leave the threads at 5 and give one line between them.
        check(!SetProcessPriority(3), 6);
        check(!SetProcessPriority(2), 7);
        check(getpriority(PRIO_PROCESS, 0) == 5 &&
                  getpriority(PRIO_PROCESS, static_cast<id_t>(otherTid.load())) == 5,
              8);
        std::vector<std::string> lines;
        while (auto e = GetLogList().RemoveHead())
            lines.push_back(e->GetText());
        check(lines.size() == 1 &&
                  lines[0] == MakeRedText("The system does not let NimbarCheck raise its priority to Normal "
                                          "(niceness 0): it keeps the priority it has"),
              9);
        check(SetProcessPriority(5), 10);  // lower is always allowed
        check(getpriority(PRIO_PROCESS, 0) == 19, 11);
        // The helper threads loop until this is set; joining them earlier would wait for ever.
        done = true;
        other.join();
        lowest.join();
        // Leaves without the exit handlers and static destructors that the child inherited from
        // the test program.
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that crashed has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed (100: no other user to become)";
}

}  // namespace

// One letter is not one file system: a small one mounted in a folder of C:
// has no room for a file that the letter's own has room for.
TEST(FileFiles, RoomIsAskedOfTheFileSystemThatWouldHoldTheFile)
{
    DriveC c;
    // 2 MiB, twice the size of the file system mounted below.
    c.Write("big.bin", std::string(2 << 20, 'x'));
    const std::string small = c.root + "/small";
    mkdir(small.c_str(), 0755);
    // Mounting needs rights that a normal user lacks, so the test is skipped without them.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno) << ")";
    EXPECT_FALSE(HasRoomForFile("C:\\big.bin", "C:\\small\\big.bin"));
    // These folders do not exist, so the answer has to come from the nearest one that does, which
    // is on the small file system.
    EXPECT_FALSE(HasRoomForFile("C:\\big.bin", "C:\\small\\new\\deeper\\big.bin"));
    EXPECT_TRUE(HasRoomForFile("C:\\big.bin", "C:\\elsewhere\\big.bin"));
    // Must happen before DriveC removes its tree, as a mount point cannot be deleted. Detaching
    // works even if something still has it open.
    umount2(small.c_str(), MNT_DETACH);
}
