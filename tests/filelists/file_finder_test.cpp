// The recursive file search on a generated folder.
#include "filelists/FileFinder.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Turns /tmp/x into Z:\tmp\x, the path form the finder takes and returns.
std::string ToWin(const fs::path& native) {
    std::string w = "Z:" + native.string();
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}

// Builds a fresh tree for each test: top.jpg (50 bytes), top.txt (1), sub\mid.jpg (500) and
// sub\deeper\low.JPG (5000). The expected lists and counts below rest on these names and sizes.
class FileFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests running in parallel out of each other's folders;
        // whatever an earlier run with the same id left behind is removed next.
        root = fs::temp_directory_path() / ("nmc_finder_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "sub" / "deeper");
        Write("top.jpg", std::string(50, 'a'));
        Write("top.txt", "x");
        Write("sub/mid.jpg", std::string(500, 'b'));
        Write("sub/deeper/low.JPG", std::string(5000, 'c'));
    }
    void TearDown() override { fs::remove_all(root); }
    void Write(const std::string& rel, const std::string& content) {
        std::ofstream(root / rel, std::ios::binary) << content;
    }
    // An empty rel is handled apart because root / "" would add a trailing separator.
    std::string Win(const std::string& rel = "") { return ToWin(rel.empty() ? root : root / rel); }
    fs::path root;
};

TEST_F(FileFinderTest, SubfoldersAreListedBeforeTheFolderItselfAndTheMaskIgnoresCase) {
    FindOptions o;
    o.baseFolder = Win();
    o.fileMask = "*.jpg";
    o.subfolders = true;
    std::vector<std::string> folders;
    CFileFinder finder;
    // Records each folder as its search is announced, which gives the visiting order checked
    // below.
    finder.SetCallback([&](CFileFinder& f, CFileFinder::Code code) {
        if (code == CFileFinder::SEARCHING_FOLDER) folders.push_back(f.GetSearchingFolder());
    });
    ASSERT_EQ(finder.FindFiles(o), 3u);
    EXPECT_EQ(finder.GetFilePath(0), Win("sub/deeper/low.JPG"));
    EXPECT_EQ(finder.GetFilePath(1), Win("sub/mid.jpg"));
    EXPECT_EQ(finder.GetFilePath(2), Win("top.jpg"));
    EXPECT_EQ(finder.GetFilePath(3), "");
    EXPECT_EQ(folders, (std::vector<std::string>{Win("sub/deeper") + "\\", Win("sub") + "\\", Win() + "\\"}));

    FindOptions flat = o;
    flat.subfolders = false;
    CFileFinder one;
    EXPECT_EQ(one.FindFiles(flat), 1u);
}

TEST_F(FileFinderTest, FiltersRejectWhatFallsOutside) {
    const plat::FileTime now = plat::FileTimeNow();
    // File times count steps of 100 ns, so an hour is 3600 * 10,000,000 = 36,000,000,000.
    const plat::FileTime hour = plat::FileTime(3600) * 10000000;
    // This puts mid.jpg alone outside the 24-hour window of the second case.
    fs::last_write_time(root / "sub" / "mid.jpg", fs::file_time_type::clock::now() - std::chrono::hours(48));
    struct Case {
        const char* what;
        unsigned filters;
        uint64_t minSize, maxSize;
        plat::FileTime from, to;
        unsigned attributes;
        std::vector<std::string> expected;
    };
    // A bound applies only when its flag is set: the modified case leaves maxSize at 0 and still
    // expects the 5000-byte file. In the size case 5000 is kept and 50 rejected.
    const std::vector<Case> cases = {
        {"size 100..5000 inclusive", FIND_FILTER_SIZE, 100, 5000, 0, 0, 0, {"sub/deeper/low.JPG", "sub/mid.jpg"}},
        {"modified within the last day", FIND_FILTER_MODIFIED, 0, 0, now - 24 * hour, now + hour, 0,
         {"sub/deeper/low.JPG", "top.jpg"}},
        {"archive or normal", FIND_FILTER_ATTRIBUTES, 0, 0, 0, 0, FILE_ATTR_ARCHIVE | FILE_ATTR_NORMAL,
         {"sub/deeper/low.JPG", "sub/mid.jpg", "top.jpg"}},
        {"folders only", FIND_FILTER_ATTRIBUTES, 0, 0, 0, 0, FILE_ATTR_DIRECTORY, {}},
    };
    for (const Case& c : cases) {
        FindOptions o;
        o.baseFolder = Win();
        o.fileMask = "*.jpg";
        o.subfolders = true;
        o.filters = c.filters;
        o.minSize = c.minSize;
        o.maxSize = c.maxSize;
        o.modifiedFrom = c.from;
        o.modifiedTo = c.to;
        o.attributes = c.attributes;
        CFileFinder finder;
        int rejected = 0;
        finder.SetCallback([&](CFileFinder&, CFileFinder::Code code) { rejected += code == CFileFinder::FILE_REJECTED; });
        finder.FindFiles(o);
        std::vector<std::string> expected;
        for (const auto& e : c.expected) expected.push_back(Win(e));
        EXPECT_EQ(finder.GetFiles(), expected) << c.what;
        // top.txt fails the mask and is not reported as rejected, so the three .jpg files split
        // into found and rejected: the size case finds 2 and rejects 1.
        EXPECT_EQ(rejected, int(3 - expected.size())) << c.what;
    }
}

TEST_F(FileFinderTest, TextIsFoundWithoutCaseAcrossABlockBoundary) {
    // Blocks are 128 bytes: the text straddles bytes 120..135.
    const std::string text = "NeedleInTheHay!!";
    std::string body(400, '.');
    body.replace(120, text.size(), "needleintheHAY!!");
    Write("sub/straddle.bin", body);
    // A match in a partly filled last block: 23 blocks cover 2944 bytes, so "needle" starts at
    // byte 46 of the remaining 56. It is only the beginning of the text FindFiles looks for, so
    // that search must not list this file.
    std::string late(3000, '-');
    late.replace(2990, 6, "needle");
    Write("sub/late.bin", late);
    // Every byte matches the first letter of the text, but none goes on to match the second.
    Write("sub/none.bin", std::string(1000, 'n'));

    FindOptions o;
    o.baseFolder = Win("sub");
    o.fileMask = "*.bin";
    o.filters = FIND_FILTER_TEXT;
    o.findText = text;
    CFileFinder finder;
    finder.FindFiles(o);
    EXPECT_EQ(finder.GetFiles(), (std::vector<std::string>{Win("sub/straddle.bin")}));

    EXPECT_TRUE(FileContainsTextNoCase(Win("sub/late.bin"), "NEEDLE"));
    EXPECT_FALSE(FileContainsTextNoCase(Win("sub/none.bin"), "NEEDLE"));
    EXPECT_FALSE(FileContainsTextNoCase(Win("sub/missing.bin"), "NEEDLE"));
}

TEST_F(FileFinderTest, StopEndsTheSearchEarly) {
    FindOptions o;
    o.baseFolder = Win();
    o.subfolders = true;
    CFileFinder finder;
    finder.SetCallback([](CFileFinder& f, CFileFinder::Code code) {
        // Stopping from inside the match report still leaves that file in the count, so the result
        // is 1 and not 0.
        if (code == CFileFinder::FILE_MATCHED) f.Stop();
    });
    EXPECT_EQ(finder.FindFiles(o), 1u);
}

}  // namespace
