// File stamps, the exclusive lock file and symbolic links.
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
