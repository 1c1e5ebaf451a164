// The console's log file is written on a thread of its own: lines reach it
// in order, each in its day's file; a disk that does not keep up costs
// bounded memory and a line saying how many were not written; a disk that
// does not answer keeps no one waiting, and what it did not take is known.
#include "ui/main/ConsoleLogWriter.h"

#include "foundation/Log.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A disk the test holds: each append waits until it is let go.
struct HeldDisk {
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    int waiting = 0;
    std::vector<std::pair<std::string, std::string>> appended;  // path, bytes
    ConsoleLogWriter::Append Append() {
        return [this](const std::string& path, const std::string& bytes) {
            std::unique_lock<std::mutex> lock(m);
            ++waiting;
            cv.notify_all();
            cv.wait(lock, [this] { return !held; });
            --waiting;
            appended.emplace_back(path, bytes);
            return true;
        };
    }
    bool WaitUntilWriting() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 10s, [this] { return waiting > 0; });
    }
    void LetGo() {
        std::lock_guard<std::mutex> lock(m);
        held = false;
        cv.notify_all();
    }
    std::string All() {
        std::lock_guard<std::mutex> lock(m);
        std::string all;
        for (const auto& [path, bytes] : appended) all += bytes;
        return all;
    }
};

template <class F>
bool Comes(F done, std::chrono::milliseconds within = 10s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::time_t Noon(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day, tm.tm_hour = 12, tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ConsoleLogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("nmc-console-log-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        GetLogList().RemoveAll();
    }
    void TearDown() override {
        fs::remove_all(dir);
        GetLogList().RemoveAll();
    }
    std::string Folder() const { return plat::WindowsPath(dir.string()); }
    fs::path dir;
};

}  // namespace

TEST_F(ConsoleLogWriterTest, LinesReachTheirDaysFileInTheOrderTheyCameAndTheDebugConsoleToo) {
    std::vector<std::string> printed;
    std::mutex m;
    {
        ConsoleLogWriter writer(Folder(), {}, [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(m);
            printed.push_back(line);
        });
        for (int i = 0; i < 500; ++i) writer.Add("line " + std::to_string(i), true, i % 2 == 0, Noon(2026, 3, 4));
        writer.Add("after midnight", true, false, Noon(2026, 3, 5));
        writer.Add("console only", false, true, Noon(2026, 3, 5));
        writer.AskToEnd();
        ASSERT_TRUE(Comes([&] { return writer.Ended(); }));
        EXPECT_TRUE(writer.TakeUnwritten().lines.empty());
    }
    std::string expected;
    for (int i = 0; i < 500; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(ReadAll(dir / "Log" / "20260304.txt"), expected);
    EXPECT_EQ(ReadAll(dir / "Log" / "20260305.txt"), "after midnight\r\n");
    ASSERT_EQ(printed.size(), 251u);
    EXPECT_EQ(printed[1], "line 2");
    EXPECT_EQ(printed.back(), "console only");
}

// The window hands lines over faster than the disk takes them: the queue
// holds no more than its bound, and the file says how many it did not get,
// where they would have been.
TEST_F(ConsoleLogWriterTest, AFullQueueCountsTheLinesItCannotTakeAndTheFileSaysHowMany) {
    HeldDisk disk;
    ConsoleLogWriter writer(Folder(), disk.Append(), [](const std::string&) {}, 3, 1 << 20);
    writer.Add("first", true, false);
    ASSERT_TRUE(disk.WaitUntilWriting());  // "first" is in the writer's hands
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) writer.Add("queued " + std::to_string(i), true, false);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the lines were handed over without a wait";
    EXPECT_EQ(writer.TakeUnwritten().notTaken, 7u);
    disk.LetGo();
    ASSERT_TRUE(Comes([&] { return disk.All().find("not written") != std::string::npos; }));
    writer.Add("later", true, false);
    writer.AskToEnd();
    ASSERT_TRUE(Comes([&] { return writer.Ended(); }));
    EXPECT_EQ(disk.All(),
              "first\r\nqueued 0\r\nqueued 1\r\nqueued 2\r\n"
              "7 lines of the console were not written here: they came faster than the disk took them\r\n"
              "later\r\n");
}

// A disk that does not answer: the end is asked for and looked at, never
// waited for; the lines not written are known in order; once the disk
// answers again the writer ends by itself.
TEST_F(ConsoleLogWriterTest, ADiskThatDoesNotAnswerKeepsNoOneWaitingAndWhatItDidNotTakeIsKnown) {
    HeldDisk disk;
    ConsoleLogWriter writer(Folder(), disk.Append(), [](const std::string&) {});
    writer.Add("in hand", true, false, Noon(2026, 3, 4));
    ASSERT_TRUE(disk.WaitUntilWriting());
    writer.Add("queued", true, false, Noon(2026, 3, 4));
    writer.Add("console only", false, true, Noon(2026, 3, 4));
    const auto before = std::chrono::steady_clock::now();
    writer.AskToEnd();
    EXPECT_FALSE(writer.Ended());
    writer.Add("after the end", true, false, Noon(2026, 3, 4));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    const ConsoleLogWriter::Unwritten left = writer.TakeUnwritten();
    const std::string file = Folder() + "\\Log\\20260304.txt";
    ASSERT_EQ(left.lines.size(), 2u);
    EXPECT_EQ(left.lines[0], std::make_pair(file, std::string("in hand")));
    EXPECT_EQ(left.lines[1], std::make_pair(file, std::string("queued")));
    EXPECT_EQ(left.notTaken, 1u) << "a line after the end is counted as not written";
    disk.LetGo();
    ASSERT_TRUE(Comes([&] { return writer.Ended(); }));
    EXPECT_EQ(disk.All(), "in hand\r\nqueued\r\n");
}

// A file the disk refuses is said once in red, naming it and the cause,
// however many lines follow (the red line comes back to the console).
TEST_F(ConsoleLogWriterTest, ARefusedFileIsSaidOnceInRed) {
    ConsoleLogWriter writer(Folder(), [](const std::string&, const std::string&) {
        errno = EROFS;
        return false;
    });
    for (int i = 0; i < 5; ++i) writer.Add("line", true, false, Noon(2026, 3, 4));
    writer.AskToEnd();
    ASSERT_TRUE(Comes([&] { return writer.Ended(); }));
    std::vector<std::string> said;
    while (auto e = GetLogList().RemoveHead()) said.push_back(e->GetText());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("20260304.txt could not be written"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(plat::ErrorText(EROFS)), std::string::npos) << said[0];
}
