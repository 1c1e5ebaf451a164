#include "foundation/DownloadLogFollower.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

class FollowerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nmc-follow-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        log = folder + "/FileDownloads.log";
        Append("old 1\r\nold 2\r\n");
    }
    void TearDown() override
    {
        // The stop joins the follower: its last notice has come, and nothing
        // of it is left to use this fixture.
        EXPECT_TRUE(StopSmartCaching(5000));
        if (started) {
            const std::vector<std::string> l = Lines();
            ASSERT_FALSE(l.empty());
            EXPECT_EQ(l.back(), "Smart caching routine ended");
        }
        std::filesystem::remove_all(folder);
    }
    void Append(const std::string& text) { std::ofstream(log, std::ios::app | std::ios::binary) << text; }
    void Start()
    {
        SmartCachingArgument arg;
        arg.logPath = plat::WindowsPath(log);
        arg.pollMs = 100;
        arg.sleepMs = 20;
        arg.callback = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
            threadNice = plat::GetCurrentThreadNice();
        };
        StartSmartCaching(arg);
        started = true;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Waits (at most 10 s) until the callback got `n` texts.
    bool WaitFor(std::size_t n)
    {
        for (int i = 0; i < 1000 && Lines().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Lines().size() >= n;
    }
    bool WaitForEnd()
    {
        for (int i = 0; i < 1000; ++i) {
            const std::vector<std::string> l = Lines();
            if (!l.empty() && l.back() == "Smart caching routine ended")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string folder, log;
    std::mutex mutex;
    std::vector<std::string> lines;
    int threadNice = 0;
    bool started = false;
};

TEST_F(FollowerTest, HandsOnOnlyCompleteLinesAppendedAfterItsStartAndStopsWhenAsked)
{
    Start();
    ASSERT_TRUE(WaitFor(1));
    Append("new\tC:\\a.jpg\r\nhalf");
    ASSERT_TRUE(WaitFor(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Append(" done\n");
    ASSERT_TRUE(WaitFor(3));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Smart caching routine started", "new\tC:\\a.jpg", "half done"}));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(threadNice, 19);  // the follower alone runs at the lowest priority
    }

    // A second start while it runs does nothing.
    SmartCachingArgument again;
    again.callback = [](const std::string&) { ADD_FAILURE() << "second follower"; };
    EXPECT_EQ(SmartCachingThread(again), 0);

    EXPECT_TRUE(StopSmartCaching(5000));
    EXPECT_TRUE(WaitForEnd());
}

TEST_F(FollowerTest, ALineWrittenAsSoonAsItIsStartedIsHandedOn)
{
    // The thread runs at the lowest priority and may look at the log late:
    // where following begins is taken by the start itself.
    Start();
    Append("at once\n");
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Smart caching routine started", "at once"}));
}

TEST_F(FollowerTest, ALogRewrittenInPlaceGoesOnAfterTheLastLineSeenElseFromItsStart)
{
    Start();
    ASSERT_TRUE(WaitFor(1));
    Append("seen\n");
    ASSERT_TRUE(WaitFor(2));
    // Its first line changed (one write, in place), the last line seen kept:
    // what follows that line is new.
    {
        std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
        f << "old X\r\nold 2\r\nseen\nafter\n";
    }
    ASSERT_TRUE(WaitFor(3));
    // Cut and written again, longer than before, without the line seen:
    // every line of it is new.
    std::string longer;
    for (int i = 1; i <= 20; ++i)
        longer += "again " + std::to_string(i) + "\n";
    std::ofstream(log, std::ios::trunc | std::ios::binary) << longer;
    ASSERT_TRUE(WaitFor(23));
    std::vector<std::string> expected{"Smart caching routine started", "seen", "after"};
    for (int i = 1; i <= 20; ++i)
        expected.push_back("again " + std::to_string(i));
    EXPECT_EQ(Lines(), expected);
    // Cut to nothing, then written to: from its start.
    std::ofstream(log, std::ios::trunc | std::ios::binary).close();
    Append("next\n");
    ASSERT_TRUE(WaitFor(24));
    EXPECT_EQ(Lines().back(), "next");
}

TEST_F(FollowerTest, ARotatedLogIsReadToItsEndAndTheNewOneFollowedFromItsStart)
{
    Start();
    ASSERT_TRUE(WaitFor(1));
    Append("a\n");
    ASSERT_TRUE(WaitFor(2));
    // The last line written to the old log just before it is renamed, and a
    // new, larger log in its place.
    Append("b\n");
    std::filesystem::rename(log, log + ".1");
    std::string lines;
    for (int i = 1; i <= 60; ++i)
        lines += "COLLECT:Birds\t2\t3\tFILEREL:\\line" + std::to_string(i) + ".jpg\r\n";
    Append(lines);
    ASSERT_TRUE(WaitFor(63));
    std::vector<std::string> expected{"Smart caching routine started", "a", "b"};
    for (int i = 1; i <= 60; ++i)
        expected.push_back("COLLECT:Birds\t2\t3\tFILEREL:\\line" + std::to_string(i) + ".jpg");
    EXPECT_EQ(Lines(), expected);
    // Removed, then made again: the new one from its start.
    std::filesystem::remove(log);
    std::filesystem::remove(log + ".1");
    Append("made again\n");
    ASSERT_TRUE(WaitFor(64));
    EXPECT_EQ(Lines().back(), "made again");
}

TEST_F(FollowerTest, ALineThatIsNotTextIsLeftOutAndSoIsABinaryFileInTheLogsPlace)
{
    Start();
    ASSERT_TRUE(WaitFor(1));
    Append("bad\x01line\n\x7f\ngood\tline\n");
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(Lines().back(), "good\tline");
    EXPECT_EQ(GetSmartCachingFigures().linesSkipped, 2u);

    // A link to 4 MB of random bytes put in the log's place: nothing of it
    // is handed on; what is written after it is.
    std::mt19937 gen(7);
    std::string junk(4u << 20, '\0');
    for (char& c : junk)
        c = char(gen());
    {
        std::ofstream(folder + "/video.bin", std::ios::binary) << junk;
    }
    std::filesystem::create_symlink(folder + "/video.bin", folder + "/link");
    std::filesystem::rename(folder + "/link", log);
    for (int i = 0; i < 1000 && GetSmartCachingFigures().linesSkipped < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(GetSmartCachingFigures().linesSkipped, 3u);
    Append("after the binary\n");
    ASSERT_TRUE(WaitFor(3));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Smart caching routine started", "good\tline", "after the binary"}));
}

TEST_F(FollowerTest, ALargeLogIsNeitherReadNorHeldOnlyWhatIsAppendedAndEachLineWithinTheBound)
{
    // Logs of 1 MB and 400 MB (sparse: a long run of zero bytes, then a last
    // line): following begins at their end, whatever their size.
    const std::string longLine(plat::kLongestLine + 4096, 'x');
    for (const uint64_t size : {uint64_t(1) << 20, uint64_t(400) << 20}) {
        SCOPED_TRACE(size);
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.clear();
        }
        std::filesystem::resize_file(log, size);
        Append("the last old line\n");
        Start();
        ASSERT_TRUE(WaitFor(1));
        // A line longer than the bound is skipped to its end; so is one that
        // grows past it while it is written, between two readings.
        const std::string one = "first new\n" + longLine + "\nsecond new\n" + longLine.substr(0, 1000);
        const std::string two = longLine + "\nthird new\n";
        Append(one);
        ASSERT_TRUE(WaitFor(3));
        Append(two);
        ASSERT_TRUE(WaitFor(4));
        ASSERT_TRUE(StopSmartCaching(5000));
        EXPECT_EQ(Lines(), (std::vector<std::string>{"Smart caching routine started", "first new", "second new",
                                                     "third new", "Smart caching routine ended"}));
        const SmartCachingFigures f = GetSmartCachingFigures();
        // Read: the old log's tail (to find its last line end) and what was
        // appended, once (a line still being written, however many readings
        // meet it, is not read again).
        EXPECT_LE(f.bytesRead, (plat::kLongestLine + 1) + one.size() + two.size());
        EXPECT_LE(f.mostHeld, plat::kLongestLine);
    }
}

TEST_F(FollowerTest, ManyNewLinesAreHandedOnABatchAtATimeAndAStopJoinsItsThread)
{
    Start();
    ASSERT_TRUE(WaitFor(1));
    std::string many;
    for (int i = 0; i < 200000; ++i)
        many += "COLLECT:Birds\t2\t3\tFILEREL:\\robin" + std::to_string(i) + ".jpg\n";
    Append(many);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_TRUE(StopSmartCaching(5000));
    const std::vector<std::string> l = Lines();
    EXPECT_EQ(l.back(), "Smart caching routine ended");
    // Handed on a batch at a time: never the whole append at once.
    EXPECT_LE(GetSmartCachingFigures().mostHeld, std::size_t(2) << 20);
    // Another start follows the log from its end.
    Start();
    Append("after the restart\n");
    ASSERT_TRUE(WaitFor(l.size() + 2));
    EXPECT_EQ(Lines().back(), "after the restart");
}

}  // namespace
