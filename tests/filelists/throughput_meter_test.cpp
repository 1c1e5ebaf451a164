#include <gtest/gtest.h>

#include "crc_test_util.h"
#include "filelists/Throughput.h"

using namespace crctest;

TEST(ThroughputMeter, NotAvailableUntilStartedAndSomethingDone)
{
    FakeClock clock;
    CCRCSpeed m;
    clock.AdvanceMs(1000);
    m.SetCurrent(5000);
    EXPECT_EQ(m.GetSpeedText(), "N/A") << "not running";
    m.AddFile(nullptr);
    EXPECT_TRUE(m.IsRunning());
    EXPECT_EQ(m.GetSpeedText(), "N/A") << "nothing done yet";
    clock.AdvanceMs(2000);
    m.SetCurrent(1800);
    EXPECT_EQ(m.GetSpeedText(), "900 bytes/sec") << "the current file's rate";
    m.AddFile(nullptr);
    EXPECT_FALSE(m.IsRunning());
    EXPECT_EQ(m.GetSpeedText(), "N/A");
}

// With no finished file the rate is the current file's: bytes after 1 s.
TEST(ThroughputMeter, SpeedTextUnitsAndDecimals)
{
    struct Case { int64_t perSecond; const char* text; } cases[] = {
        {999, "999 bytes/sec"},
        {1000, "1000 bytes/sec"},
        {1010, "0.99 KB/sec"},
        {15000, "14.6 KB/sec"},
        {1024000, "1000 KB/sec"},
        {1025000, "0.98 MB/sec"},
        {5LL << 30, "5.00 GB/sec"},
        {2000LL << 40, "2000 TB/sec"},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        CCRCSpeed m;
        m.AddFile(nullptr);
        clock.AdvanceMs(1000);
        m.SetCurrent(c.perSecond);
        EXPECT_EQ(m.GetSpeedText(), c.text) << c.perSecond;
    }
}

TEST(ThroughputMeter, RemainingTimeOnlyWithATotal)
{
    FakeClock clock;
    CCRCSpeed m;
    m.AddFile(nullptr);
    clock.AdvanceMs(1000);
    m.SetCurrent(999);
    EXPECT_EQ(m.GetSpeedText(), "999 bytes/sec");
    m.m_nTotalBytes = 999 * 11;  // 10 s left at 999 bytes/sec, + 0.75
    EXPECT_EQ(m.GetSpeedText(), "999 bytes/sec Remain:11 sec");
    EXPECT_DOUBLE_EQ(m.GetPercent(), 100.0 / 11);
}

// Finished files: one third the average of the pass, two thirds the window
// of recent files; files that started over 20 s ago leave the window while
// more than six remain.
TEST(ThroughputMeter, WindowOfFinishedFiles)
{
    FakeClock clock;
    CCRCSpeed m;
    m.AddFile(nullptr);
    for (int i = 0; i < 10; ++i) {
        clock.AdvanceMs(1000);
        m.AddFileSize(1000);
    }
    EXPECT_EQ(m.GetSpeedText(), "1000 bytes/sec");

    for (int i = 0; i < 20; ++i) {  // twice as fast now
        clock.AdvanceMs(500);
        m.AddFileSize(1000);
    }
    // Pass average 30000 B / 20 s = 1500 B/s; the window spans all 30 files:
    // 30000 B / 20000 ms = 1 B/ms (integer division). (750 + 1000) / 1.5.
    std::string text = m.GetSpeedText();
    EXPECT_EQ(m.SampleCount(), 30u);
    EXPECT_EQ(text, "1.14 KB/sec");
    clock.AdvanceMs(5000);
    m.GetSpeedText();
    // The five files that started more than 20 s ago are gone.
    EXPECT_EQ(m.SampleCount(), 25u);
}

TEST(ThroughputMeter, FinishedFileWhileStoppedOnlyResetsCurrent)
{
    FakeClock clock;
    CCRCSpeed m;
    m.m_nTotalBytes = 1000;
    m.SetCurrent(500);
    EXPECT_DOUBLE_EQ(m.GetPercent(), 50.0);
    m.AddFileSize(100);
    EXPECT_DOUBLE_EQ(m.GetPercent(), 0.0);
    EXPECT_EQ(m.SampleCount(), 0u);
}

TEST(ThroughputMeter, SampleLimitDropsTheOldest)
{
    FakeClock clock;
    CCRCSpeed m;
    m.AddFile(nullptr);
    for (int i = 1; i <= 1003; ++i) {
        clock.AdvanceMs(1);
        m.AddFileSize(10);
    }
    ASSERT_EQ(m.SampleCount(), 1000u);
    EXPECT_EQ(m.Samples().front().cumulativeBytes, 10030);
    EXPECT_EQ(m.Samples().back().cumulativeBytes, 40);
}

TEST(ThroughputMeter, ReportOncePerSecond)
{
    FakeClock clock;
    CCRCSpeed m;
    EXPECT_FALSE(m.IsTimeToReport());
    clock.AdvanceMs(1000);
    EXPECT_FALSE(m.IsTimeToReport()) << "more than 1000 ms are needed";
    clock.AdvanceMs(1);
    EXPECT_TRUE(m.IsTimeToReport());
    EXPECT_FALSE(m.IsTimeToReport());
}

TEST(ThroughputMeter, FormatSpeedNumber)
{
    struct Case { double v; const char* text; } cases[] = {
        {0.5, "0.50"}, {9.999, "10.00"}, {10.0, "10.0"}, {99.94, "99.9"}, {100.0, "100"}, {999.6, "1000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSpeedNumber(c.v), c.text) << c.v;
}

// The copy progress routines report at most once a second, with their own
// code, and always let the copy go on.
TEST(ThroughputMeter, CopyProgressRoutines)
{
    struct Case {
        int (*routine)(int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t, void*, void*, void*);
        unsigned code;
    } cases[] = {{&HuntCopyProgress, 17}, {&MoveCopyProgress, 37}};
    for (const auto& c : cases) {
        RecordingSink sink;
        FakeClock clock;
        CProgressInfo record;
        record.collection = "Coll";
        CCRCSpeed m;
        m.m_pProgress = &record;
        m.m_nTotalBytes = 4000;
        m.AddFile(nullptr);
        EXPECT_EQ(c.routine(4000, 1000, 4000, 1000, 1, 0, nullptr, nullptr, &m), 0);
        EXPECT_TRUE(sink.seen.empty()) << "too early";
        clock.AdvanceMs(1500);
        EXPECT_EQ(c.routine(4000, 1000, 4000, 1000, 1, 1, nullptr, nullptr, &m), 0);
        EXPECT_TRUE(sink.seen.empty()) << "not the end of a chunk";
        EXPECT_EQ(c.routine(4000, 3000, 4000, 3000, 1, 0, nullptr, nullptr, &m), 0);
        ASSERT_EQ(sink.seen.size(), 1u);
        EXPECT_EQ(sink.seen[0].m.wParam, c.code);
        EXPECT_EQ(sink.seen[0].record.percent, 75);
        EXPECT_EQ(sink.seen[0].m.collection, "Coll");
        EXPECT_EQ(c.routine(4000, 3000, 4000, 3000, 1, 0, nullptr, nullptr, nullptr), 0);
    }
}
