// Reads of named files: never wait, plain files only, no line held past
// its bound.
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/PlatformLog.h"
#include "platform/ProfileIni.h"
#include "platform/SequentialFile.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using plattest::TempDir;
using plattest::WriteFile;

namespace {

class PlainFileRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::SetLogHandler([this](const std::string& l) { logged.push_back(l); });
    }
    void TearDown() override { plat::SetLogHandler({}); }
    int LinesNaming(const std::string& part) const
    {
        int n = 0;
        for (const auto& l : logged)
            n += l.find(part) != std::string::npos;
        return n;
    }
    TempDir dir;
    std::vector<std::string> logged;
};

// Every reader refuses at once what is no plain file - a pipe without a
// writer, a device, a folder - and the file is named once in the log,
// however often it is asked for.
TEST_F(PlainFileRead, EveryReaderRefusesAPipeADeviceAndAFolderAtOnceNamingItOnce)
{
    struct Case {
        const char* name;
        const char* kind;
    };
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "device.ini");
    std::filesystem::create_directory(dir / "folder.ini");
    const Case cases[] = {{"pipe.ini", "a pipe"}, {"device.ini", "a device"}, {"folder.ini", "a folder"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        const std::string win = plat::WindowsPath(dir / c.name);
        plat::ReadRefusal why = plat::ReadRefusal::None;
        EXPECT_EQ(plat::OpenPlainFileForRead(win, &why), -1);
        EXPECT_EQ(why, plat::ReadRefusal::NotPlainFile);
        std::string content = "old";
        EXPECT_FALSE(plat::ReadWholeFile(win, content));
        EXPECT_TRUE(content.empty());
        plat::PlainFileLines lines;
        EXPECT_FALSE(lines.Open(win));
        EXPECT_EQ(plat::OpenStdioFile(win, "rb"), nullptr);
        plat::SequentialFile sequential;
        EXPECT_FALSE(sequential.Open(win));
        char value[16] = "x";
        EXPECT_EQ(plat::GetPrivateProfileString("A", "k", "def", value, sizeof value, win), 3u);
        EXPECT_STREQ(value, "def");
        ASSERT_EQ(logged.size(), 1u) << "one line for the file, however often it is read";
        EXPECT_NE(logged[0].find(win + ": not read: it is " + c.kind), std::string::npos) << logged[0];
    }
    // A missing file is no refusal: nothing is logged.
    logged.clear();
    plat::ReadRefusal why = plat::ReadRefusal::None;
    EXPECT_EQ(plat::OpenPlainFileForRead(plat::WindowsPath(dir / "none.ini"), &why), -1);
    EXPECT_EQ(why, plat::ReadRefusal::Missing);
    EXPECT_TRUE(logged.empty());
}

// Lines end at CR LF, LF or a CR alone (or at LF alone); one longer than the
// bound is skipped to its end and the next line is read, wherever the reads'
// blocks happen to cut.
TEST_F(PlainFileRead, ALineAboveTheBoundIsSkippedAndTheNextIsRead)
{
    const std::string huge(plat::kLongestLine + 70000, 'x');
    const std::string justFits(plat::kLongestLine, 'y');
    // A CR LF cut between two blocks of the reader (64 KiB) is one line end.
    const std::string acrossBlocks = std::string(65535, 'c') + "\r\nafter";
    struct Case {
        const char* what;
        plat::PlainFileLines::LineEnds ends;
        std::string text;
        std::vector<std::string> lines;
        uint64_t longLines, firstLong;
    };
    const Case cases[] = {
        {"long then good", plat::PlainFileLines::kAnyLineEnd, huge + "\r\ngood\r\n", {"good"}, 1, 1},
        {"long at the end", plat::PlainFileLines::kAnyLineEnd, "a\r" + huge, {"a"}, 1, 2},
        {"two long", plat::PlainFileLines::kLfLineEnd, "a\n" + huge + "\n" + huge + "\r\nb", {"a", "b"}, 2, 2},
        {"at the bound", plat::PlainFileLines::kLfLineEnd, justFits + "\r\nz", {justFits, "z"}, 0, 0},
        {"CR LF across blocks", plat::PlainFileLines::kAnyLineEnd, acrossBlocks, {std::string(65535, 'c'), "after"}, 0, 0},
        {"ends", plat::PlainFileLines::kAnyLineEnd, "a\r\rb\nc\r\n", {"a", "", "b", "c"}, 0, 0},
        {"LF only", plat::PlainFileLines::kLfLineEnd, "a\rb\r\n\nc", {"a\rb", "", "c"}, 0, 0},
        {"empty", plat::PlainFileLines::kAnyLineEnd, "", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "list.txt", c.text);
        plat::PlainFileLines in(c.ends);
        ASSERT_TRUE(in.Open(plat::WindowsPath(dir / "list.txt")));
        std::vector<std::string> got;
        for (std::string line; in.Next(line);) {
            EXPECT_LE(line.size(), plat::kLongestLine);
            got.push_back(line);
        }
        EXPECT_FALSE(in.Failed());
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(in.LongLinesSkipped(), c.longLines);
        EXPECT_EQ(in.FirstLongLine(), c.firstLong);
    }
}

// A whole-file reader takes no more than its bound: a larger settings file
// is refused with a line naming it; a profile line above the line bound is
// never a key, and a write keeps it as it stands.
TEST_F(PlainFileRead, WholeFileReadersKeepTheirBounds)
{
    const std::string big = dir / "big.ini";
    WriteFile(big, "[A]\r\nk=1\r\n");
    std::filesystem::resize_file(big, plat::kLargestWholeRead + 1);
    const std::string bigWin = plat::WindowsPath(big);
    std::string content;
    EXPECT_FALSE(plat::ReadWholeFile(bigWin, content));
    char value[16] = "";
    EXPECT_EQ(plat::GetPrivateProfileString("A", "k", "def", value, sizeof value, bigWin), 3u);
    EXPECT_EQ(LinesNaming(bigWin + ": not read: it holds"), 1) << (logged.empty() ? "" : logged[0]);
    EXPECT_TRUE(plat::ReadWholeFile(bigWin, content, plat::kNoSizeBound)) << "a caller may lift the bound";
    EXPECT_EQ(content.size(), plat::kLargestWholeRead + 1);
    content.clear();

    const std::string ini = dir / "long.ini";
    const std::string junk(plat::kLongestLine + 1, 'j');
    WriteFile(ini, "[A]\r\n" + junk + "=1\r\nk=2\r\n");
    const std::string iniWin = plat::WindowsPath(ini);
    EXPECT_EQ(plat::GetPrivateProfileString("A", "k", "", value, sizeof value, iniWin), 1u);
    EXPECT_STREQ(value, "2");
    std::vector<char> keys(64, '\0');
    plat::GetPrivateProfileString("A", nullptr, "", keys.data(), uint32_t(keys.size()), iniWin);
    EXPECT_STREQ(keys.data(), "k") << "the long line is no key";
    ASSERT_TRUE(plat::WritePrivateProfileString("A", "n", "3", iniWin));
    EXPECT_EQ(plattest::ReadFile(ini), "[A]\r\n" + junk + "=1\r\nk=2\r\nn=3\r\n");
}

}  // namespace
