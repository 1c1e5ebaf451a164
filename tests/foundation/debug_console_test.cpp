#include "foundation/DebugConsole.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string WinPath(const fs::path& p)
{
    std::string s = "Z:" + p.string();
    for (auto& c : s)
        if (c == '/')
            c = '\\';
    return s + "\\";
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::time_t LocalTime(int year, int month, int day, int h, int m, int s)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

struct RecordingWindow : DebugConsoleWindow {
    std::string written, title;
    void Write(const std::string& text) override { written += text; }
    void SetTitle(const std::string& t) override { title = t; }
};

struct CountingUi : UserInteraction {
    int boxes = 0;
    std::string lastText;
    int MessageBox(const std::string& text, const std::string&, unsigned) override
    {
        ++boxes;
        lastText = text;
        return IDOK;
    }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
};

class DebugConsoleTest : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("nmc_console_" + std::to_string(::getpid()));
    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        SetLocalePictures("dd.MM.yyyy", "HH:mm:ss");
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        SetUserInteraction(nullptr);
    }
};

}  // namespace

TEST_F(DebugConsoleTest, NothingHappensBeforeCreateAndCreateWorksOnce)
{
    CDebugConsole console(WinPath(dir));
    RecordingWindow window;
    console.SetWindow(&window);
    console.Print(0, "early %d\n", 1);
    EXPECT_TRUE(window.written.empty());
    EXPECT_TRUE(fs::is_empty(dir)) << "no file before the console exists";

    EXPECT_TRUE(console.Create("NMC debug console"));
    EXPECT_EQ(window.title, "NMC debug console");
    EXPECT_FALSE(console.Create("other"));
    EXPECT_EQ(console.GetTitle(), "NMC debug console");

    console.Print(1, "above the level\n");
    EXPECT_TRUE(window.written.empty());
}

TEST_F(DebugConsoleTest, TextGoesToTheWindowAsItIsAndToTheFileAsOneLine)
{
    CDebugConsole console(WinPath(dir));
    RecordingWindow window;
    console.SetWindow(&window);
    ASSERT_TRUE(console.Create());
    console.Print(0, "two\nlines %s\n", "here");
    console.PrintText(0, "100% sure");
    console.Print(0, nullptr);
    EXPECT_EQ(window.written, "two\nlines here\n100% sure\n");

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    std::snprintf(name, sizeof name, "Console%04d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    EXPECT_EQ(ReadAll(dir / name), "twolines here\r\n100% sure\r\n\r\n");
}

TEST_F(DebugConsoleTest, PrintTimedPutsTheStampFirst)
{
    CDebugConsole console(WinPath(dir));
    RecordingWindow window;
    console.SetWindow(&window);
    console.Create();
    console.PrintTimed(0, "took %d ms", 12);
    ASSERT_GT(window.written.size(), 22u);
    EXPECT_EQ(window.written.substr(10, 3), " - ");
    EXPECT_EQ(window.written.substr(21), "  took 12 ms\n");
}

TEST_F(DebugConsoleTest, ANewDayStartsANewFile)
{
    CDebugConsole console(WinPath(dir));
    EXPECT_TRUE(console.AppendToLogFile("late", LocalTime(2024, 3, 4, 23, 59, 59)));
    EXPECT_TRUE(console.AppendToLogFile("later", LocalTime(2024, 3, 4, 23, 59, 59)));
    EXPECT_TRUE(console.AppendToLogFile("early", LocalTime(2024, 3, 5, 0, 0, 1)));
    EXPECT_EQ(ReadAll(dir / "Console20240304.txt"), "late\r\nlater\r\n");
    EXPECT_EQ(ReadAll(dir / "Console20240305.txt"), "early\r\n");
}

TEST_F(DebugConsoleTest, AnUnwritableFolderIsReportedOnce)
{
    CountingUi ui;
    SetUserInteraction(&ui);
    std::ofstream(dir / "blocker") << "a file where the folder should be";
    CDebugConsole console(WinPath(dir / "blocker"));
    ASSERT_TRUE(console.Create());
    EXPECT_FALSE(console.AppendToLogFile("one"));
    EXPECT_FALSE(console.AppendToLogFile("two"));
    console.Print(0, "three\n");
    EXPECT_EQ(ui.boxes, 1);
    EXPECT_NE(ui.lastText.find("\n\nCould not open console log file"), std::string::npos);
}
