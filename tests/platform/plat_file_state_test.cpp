// File stamps, the exclusive lock file and symbolic links.
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/Process.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

using plattest::TempDir;
using plattest::WriteFile;

namespace {

TEST(FileState, StampFollowsContentAndReplacement)
{
    TempDir dir;
    const std::string file = plat::WindowsPath(dir / "a.ini");
    plat::FileStamp none;
    EXPECT_FALSE(plat::GetFileStamp(file, none));
    EXPECT_FALSE(plat::GetFileStamp(plat::WindowsPath(dir.path), none));  // a folder has none

    WriteFile(dir / "a.ini", "[A]\r\n");
    plat::FileStamp first, again;
    ASSERT_TRUE(plat::GetFileStamp(file, first));
    ASSERT_TRUE(plat::GetFileStamp(file, again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.size, 5);
    // Replaced by a file of the same size: another identity.
    WriteFile(dir / "b.ini", "[B]\r\n");
    std::filesystem::rename(dir / "b.ini", dir / "a.ini");
    plat::FileStamp replaced;
    ASSERT_TRUE(plat::GetFileStamp(file, replaced));
    EXPECT_FALSE(replaced == first);
}

TEST(FileState, SettingsFilesWrittenSideBySideGetTheModeTheUsersMaskAllows)
{
    // This test has its process to itself: the mask is the one it sets
    // (the program reads it once). Among others in one process (the
    // sanitizer scripts run a binary whole) it waits to be run alone.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1)
        GTEST_SKIP() << "needs a process of its own: run alone";
    const mode_t before = umask(027);
    EXPECT_EQ(plat::FileCreationMask(), 027u);
    TempDir dir;
    {
        plat::ProfileWriteBatch batch;  // its files are written on several threads
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(plat::WritePrivateProfileString("A", "k", "1",
                                                        plat::WindowsPath(dir / ("f" + std::to_string(i) + ".ini"))));
    }
    for (int i = 0; i < 40; ++i) {
        struct stat st {};
        ASSERT_EQ(stat((dir / ("f" + std::to_string(i) + ".ini")).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << i;
    }
    EXPECT_EQ(umask(before), 027u) << "the mask is as it was";
}

TEST(FileState, LockFileIsHeldOnceUntilReleased)
{
    TempDir dir;
    plat::ExclusiveFileLock first, second;
    EXPECT_EQ(first.TryTake(dir / "x.lock"), plat::ExclusiveFileLock::Result::Taken);
    EXPECT_EQ(second.TryTake(dir / "x.lock"), plat::ExclusiveFileLock::Result::HeldElsewhere);
    first.Release();
    EXPECT_EQ(second.TryTake(dir / "x.lock"), plat::ExclusiveFileLock::Result::Taken);
    EXPECT_EQ(first.TryTake(dir / "missing/x.lock"), plat::ExclusiveFileLock::Result::CannotOpen);
}

TEST(FileState, SymlinkTargetInWindowsForm)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "target");
    std::filesystem::create_directory_symlink(dir / "target", dir / "link");
    WriteFile(dir / "plain", "x");
    std::string target;
    ASSERT_TRUE(plat::ReadSymlinkTarget(plat::WindowsPath(dir / "link"), target));
    EXPECT_EQ(target, plat::WindowsPath(std::filesystem::canonical(dir / "target").string()));
    EXPECT_FALSE(plat::IsSymlink(plat::WindowsPath(dir / "plain")));
    EXPECT_FALSE(plat::ReadSymlinkTarget(plat::WindowsPath(dir / "plain"), target));
    std::filesystem::remove_all(dir / "target");
    EXPECT_TRUE(plat::IsSymlink(plat::WindowsPath(dir / "link")));
    EXPECT_FALSE(plat::ReadSymlinkTarget(plat::WindowsPath(dir / "link"), target));  // dangling
}

// The in-use probe briefly holds a lease: another process opening the file
// in that instant breaks it, and the break must never end the program.
TEST(FileState, InUseProbeSurvivesAnotherProcessOpeningTheFile)
{
    TempDir dir;
    const std::string file = dir / "busy.jpg";
    WriteFile(file, "jpeg");
    {
        int fd = open(file.c_str(), O_RDONLY);
        const bool leases = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        close(fd);
        if (!leases)
            GTEST_SKIP() << "this file system refuses leases";
    }
    // The opener and the prober each run as a process of their own, so a
    // prober killed by the break is seen by its status, not by this test dying.
    const pid_t opener = fork();
    ASSERT_GE(opener, 0);
    if (opener == 0) {
        for (;;) {
            int fd = open(file.c_str(), O_RDONLY);
            if (fd >= 0)
                close(fd);
        }
    }
    const pid_t prober = fork();
    ASSERT_GE(prober, 0);
    if (prober == 0) {
        for (int i = 0; i < 20000; ++i) {
            plat::NativeFileHeldOpen(file);
            plat::IsFileInUse(plat::WindowsPath(file));
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(prober, &status, 0), prober);
    kill(opener, SIGKILL);
    waitpid(opener, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the prober died of signal " + std::to_string(WTERMSIG(status))
                                : "the prober exited with " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace
