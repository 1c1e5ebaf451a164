/*
 * Checks that file times counted in 100-ns steps survive conversion to and from Unix time,
 * splitting and joining, and a round trip through a real file.
 */
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

namespace {

TEST(FileTime, ExactBothWays)
{
    // 1970-01-01 and a time with 100-ns detail.
    EXPECT_EQ(plat::FileTimeFromUnix(0), 116444736000000000ull);
    // 1700000000 s gives 17000000000000000 steps, added to the 1970 value above; 123456789 ns adds
    // 1234567, the last 89 ns being dropped.
    EXPECT_EQ(plat::FileTimeFromUnix(1700000000, 123456789), 133444736001234567ull);
    // 0 and 1 lie before 1970, so the seconds come out negative while ns, being unsigned, cannot.
    for (plat::FileTime ft : {0ull, 1ull, 116444736000000000ull, 133444736001234567ull, 9999999999999999ull}) {
        int64_t s;
        uint32_t ns;
        plat::UnixFromFileTime(ft, s, ns);
        EXPECT_EQ(plat::FileTimeFromUnix(s, ns), ft);
    }
    EXPECT_EQ(plat::JoinFileTime(plat::SplitFileTime(133444736001234567ull)), 133444736001234567ull);
}

TEST(FileTime, SetAndReadBackOnDisk)
{
    plattest::TempDir dir;
    plattest::WriteFile(dir / "f.bin", "abc");
    const std::string win = plat::WindowsPath(dir / "f.bin");
    // A whole multiple of 100 ns, so the conversion loses nothing.
    const plat::FileTime t = plat::FileTimeFromUnix(1500000000, 987654300);
    ASSERT_TRUE(plat::SetFileTimes(win, nullptr, &t, &t));
    plat::FileInfo info;
    ASSERT_TRUE(plat::GetFileInfo(win, info));
    EXPECT_EQ(info.writeTime, t);
    EXPECT_EQ(info.accessTime, t);
    EXPECT_EQ(info.size, 3u);
}

}  // namespace
