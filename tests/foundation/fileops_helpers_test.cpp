/*
 * Tests time zone rules, local time text, shortcut resolution and copying with a progress
 * callback. The zone test builds its rules in code with Date and Rule and compares broken-down
 * times, while the format test swaps TZ for the whole process and has to put it back before it
 * ends. The shortcut and copy tests work in a DriveC folder, so paths on C: reach files that the
 * test wrote through the host path. MakeLink supplies the bytes of a link file, and
 * CountingProgress and Cancel are the callbacks that let a copy run or stop it.
 */
#include "foundation/FileUtils.h"
#include "fileops_test_util.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <tuple>

using fileopstest::DriveC;

namespace {

SYSTEMTIME Date(int y, int m, int d, int h = 0, int min = 0)
{
    SYSTEMTIME st;
    st.wYear = uint16_t(y);
    st.wMonth = uint16_t(m);
    st.wDay = uint16_t(d);
    st.wHour = uint16_t(h);
    st.wMinute = uint16_t(min);
    return st;
}

// n-th weekday of a month, recurring.
SYSTEMTIME Rule(int month, int weekday, int n, int hour)
{
    SYSTEMTIME st;
    st.wMonth = uint16_t(month);
    st.wDayOfWeek = uint16_t(weekday);
    // In a recurring rule wDay is the ordinal of the weekday, with 5 meaning the last one: Rule(3,
    // 0, 5, 2) is the last Sunday of March at 02:00.
    st.wDay = uint16_t(n);
    st.wHour = uint16_t(hour);
    return st;
}

TEST(TimeZones, DaylightRulesBothHemispheres)
{
    // Central Europe: UTC+1, daylight from the last Sunday of March to the
    // last Sunday of October.
    TIME_ZONE_INFORMATION cet;
    // A bias is the number of minutes to add to local time to get UTC, so zones east of Greenwich
    // are negative. In summer both biases add up to -120, and 12:00 on 1 July becomes 10:00 UTC.
    cet.Bias = -60;
    cet.DaylightBias = -60;
    cet.DaylightDate = Rule(3, 0, 5, 2);
    cet.StandardDate = Rule(10, 0, 5, 3);
    // Southern hemisphere: daylight from October to April.
    TIME_ZONE_INFORMATION south;
    // Summer is -600 - 60 = -660 minutes, so 12:00 on 15 January is 01:00 UTC. Daylight time
    // starts in a later month than it ends, so the period runs across the new year.
    south.Bias = -600;
    south.DaylightBias = -60;
    south.DaylightDate = Rule(10, 0, 1, 2);
    south.StandardDate = Rule(4, 0, 1, 3);

    struct Case {
        const TIME_ZONE_INFORMATION* zone;
        SYSTEMTIME local;
        // 1 is standard time and 2 is daylight time; the checks after the loop add 0 for a zone
        // without rules and -1 for rules that cannot be used.
        int state;
        SYSTEMTIME utc;
    } cases[] = {
        {&cet, Date(2024, 1, 15, 12), 1, Date(2024, 1, 15, 11)},
        {&cet, Date(2024, 7, 1, 12), 2, Date(2024, 7, 1, 10)},
        {&cet, Date(2024, 3, 31, 1, 59), 1, Date(2024, 3, 31, 0, 59)},  // last Sunday of March 2024 is the 31st
        {&cet, Date(2024, 3, 31, 2, 0), 2, Date(2024, 3, 31, 0, 0)},
        {&south, Date(2024, 1, 15, 12), 2, Date(2024, 1, 15, 1)},
        {&south, Date(2024, 6, 15, 12), 1, Date(2024, 6, 15, 2)},
    };
    // The two rows of 31 March sit on either side of the switch. 01:59 is still standard and loses
    // one hour, giving 00:59; 02:00 already counts as daylight and loses two, giving 00:00.
    for (const auto& c : cases) {
        plat::FileTime ft;
        ASSERT_TRUE(SystemTimeToFileTime(c.local, ft));
        EXPECT_EQ(GetDaylightState(*c.zone, ft), c.state) << c.local.wMonth << "/" << c.local.wDay;
        SYSTEMTIME utc;
        ASSERT_TRUE(LocalSystemTimeToUtcInZone(*c.zone, c.local, utc));
        // The weekday is left out because Date does not fill it in.
        EXPECT_EQ(std::tie(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute),
                  std::tie(c.utc.wYear, c.utc.wMonth, c.utc.wDay, c.utc.wHour, c.utc.wMinute));
    }
    TIME_ZONE_INFORMATION none;
    none.Bias = 300;
    plat::FileTime ft;
    SystemTimeToFileTime(Date(2024, 7, 1), ft);
    EXPECT_EQ(GetDaylightState(none, ft), 0);
    TIME_ZONE_INFORMATION broken = cet;
    // A year turns the rule into a single date. One such rule is enough for both functions to
    // refuse the zone.
    broken.StandardDate.wYear = 2024;  // not the recurring form
    EXPECT_EQ(GetDaylightState(broken, ft), -1);
    SYSTEMTIME out;
    EXPECT_FALSE(LocalSystemTimeToUtcInZone(broken, Date(2024, 7, 1), out));

    // The system zone (whatever it is) and the FILETIME calendar agree.
    SYSTEMTIME back;
    // Unix time 0 was a Thursday, which is weekday 4 when Sunday is 0.
    ASSERT_TRUE(FileTimeToSystemTime(plat::FileTimeFromUnix(0), back));
    EXPECT_EQ(std::tie(back.wYear, back.wMonth, back.wDay, back.wDayOfWeek), std::make_tuple(uint16_t(1970), uint16_t(1), uint16_t(1), uint16_t(4)));
}

TEST(TimeFormats, LocalTimeShownAndTakenBack)
{
    // Times shown to the user are local: in a zone 5 hours west of UTC,
    // 01:00 UTC of 2 January reads 20:00 of 1 January, and summer time counts.
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the text that getenv pointed to. Later on, old
    // only tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    // Makes the C library take up the new TZ value.
    tzset();
    SetLocalePictures("yyyy-MM-dd", "HH:mm:ss");
    EXPECT_EQ(FormatLocalDateTime(86400 + 3600), "1970-01-01 20:00:00");
    EXPECT_EQ(FormatLocalDateTime(1719835200), "2024-07-01 08:00:00");  // 12:00 UTC, daylight time
    EXPECT_FALSE(FormatLocalDateTime(0).empty());
    // And back: the system zone's rules, daylight saving by the date.
    struct {
        SYSTEMTIME local, utc;
    } toUtc[] = {
        {Date(2024, 1, 15, 12), Date(2024, 1, 15, 17)},
        {Date(2024, 7, 1, 8, 30), Date(2024, 7, 1, 12, 30)},
        {Date(2024, 12, 31, 22), Date(2025, 1, 1, 3)},
    };
    for (const auto& c : toUtc) {
        SYSTEMTIME local = c.local, utc;
        // A nonzero part shows that milliseconds pass through the conversion unchanged.
        local.wMilliseconds = 250;
        ASSERT_TRUE(LocalSystemTimeToUtc(local, utc));
        EXPECT_EQ(std::tie(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wMilliseconds),
                  std::tie(c.utc.wYear, c.utc.wMonth, c.utc.wDay, c.utc.wHour, c.utc.wMinute, local.wMilliseconds))
            << c.local.wMonth << "/" << c.local.wDay;
    }
    // An unset TZ means the system's own zone, whereas an empty one means UTC, so the two cases
    // are restored differently.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// A minimal shell link with a local target path.
std::string MakeLink(const std::string& base, const std::string& suffix)
{
    std::string b(0x4C, '\0');
    b[0] = 0x4C;
    b[0x14] = 0x2;  // has link info
    const uint32_t header = 0x1C;
    // Offsets count from the start of the link info block, and each string takes one more byte for
    // its closing zero. With "C:\Program Files" (16 characters) and "x.txt" the base is at 28, the
    // suffix at 28 + 16 + 1 = 45 and the size is 45 + 5 + 1 = 51.
    const uint32_t baseAt = header, suffixAt = header + uint32_t(base.size()) + 1;
    const uint32_t size = suffixAt + uint32_t(suffix.size()) + 1;
    // Writes the lowest byte first whatever the byte order of the host.
    auto u32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xFF);
    };
    std::string info;
    u32(info, size);
    u32(info, header);
    u32(info, 1);  // volume id and local base path
    u32(info, 0);
    u32(info, baseAt);
    u32(info, 0);
    u32(info, suffixAt);
    info += base + '\0' + suffix + '\0';
    return b + info;
}

TEST(Shortcuts, LinkFilesAndSymbolicLinks)
{
    DriveC c;
    c.Write("triggers/other.lnk", MakeLink("C:\\Program Files", "x.txt"));
    c.Write("plain.txt", "x");
    c.Write("target/t.trg", "x");
    ASSERT_EQ(symlink((c / "target").c_str(), (c / "triggers/link").c_str()), 0);

    std::string p = "C:\\triggers\\other.lnk";
    // The path is replaced in place by base and suffix joined with a backslash. The target does
    // not exist on this drive, so resolving must not depend on finding it.
    EXPECT_TRUE(ResolveShortcut(p));
    EXPECT_EQ(p, "C:\\Program Files\\x.txt");
    EXPECT_EQ(ResolveShortcutPath("C:\\plain.txt"), "C:\\plain.txt");
    EXPECT_EQ(ResolveShortcutPath("C:\\triggers\\link"), "C:\\target");
    // A folder's path kept as written: a link stays, a shortcut file still
    // gives its target.
    EXPECT_EQ(ResolveShortcutPath("C:\\triggers\\link", SymbolicLinks::AsWritten), "C:\\triggers\\link");
    EXPECT_EQ(ResolveShortcutPath("C:\\triggers\\other.lnk", SymbolicLinks::AsWritten), "C:\\Program Files\\x.txt");
    std::string garbage = "C:\\plain.txt";
    EXPECT_FALSE(ResolveShortcut(garbage));
}

int CountingProgress(int64_t total, int64_t done, void* data)
{
    auto* calls = static_cast<int*>(data);
    ++*calls;
    // Zero lets the copy go on and nonzero stops it. The limit ends a copy that reports without
    // end, and the caller's check for a result of 1 then fails.
    return *calls > 1000 ? 1 : 0;
}

int Cancel(int64_t, int64_t, void*)
{
    return 1;
}

TEST(CopyWithProgress, ProgressCancelAndLastError)
{
    DriveC c;
    c.Write("big.bin", std::string(3 << 20, 'x'));
    int calls = 0;
    // The folder C:\copy does not exist yet; the copy has to create it.
    EXPECT_EQ(CopyOrMoveFileWithProgress("C:\\big.bin", "C:\\copy\\big.bin", &calls, false, CountingProgress), 1);
    EXPECT_GE(calls, 3);
    EXPECT_EQ(std::filesystem::file_size(c / "copy/big.bin"), 3u << 20);
    // Both names mean the same file, so this move must succeed and leave it in place: the
    // cancelled copy below still needs it as a source.
    EXPECT_EQ(CopyOrMoveFileWithProgress("C:\\BIG.bin", "c:\\big.BIN", nullptr, true, nullptr), 1);

    // A marker text, so that any message written by the cancelled copy shows up as a change.
    g_strLastCopyError = "----";
    EXPECT_EQ(CopyOrMoveFileWithProgress("C:\\big.bin", "C:\\c2\\big.bin", nullptr, false, Cancel), 0);
    EXPECT_NE(g_strLastCopyError, "----");
    EXPECT_FALSE(c.Exists("c2/big.bin"));
    EXPECT_TRUE(c.Exists("big.bin"));
}

}  // namespace
