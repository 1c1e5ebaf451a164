#include <gtest/gtest.h>

#include <stdexcept>

#include "filelists/Crc32.h"
#include "filelists/PostCheckFix.h"
#include "filelist_testutil.h"

using listtest::TempTree;

namespace {

// Scans the collection, matches it against rows (sub-folder, name,
// contents) and runs the fix pass.
struct FixRun {
    TempTree& t;
    CFileList rows, disk;
    FixResult result;
    FixRun(TempTree& tree, const std::vector<std::tuple<std::string, std::string, std::string>>& csv,
           std::function<int64_t(const std::string&)> freeKB = {})
        : t(tree)
    {
        for (auto& [sub, name, contents] : csv)
            rows.Add(CFileInfo::CsvRow(name, sub, contents.size(), Crc32(contents)));
        disk.LoadFiles({.folder = t.Win("coll")});
        disk.Analyze(rows, {});
        FixOptions o;
        o.collectionFolder = t.Win("coll");
        o.setAsideFolder = t.Win("Removed\\C\\");
        o.freeSpaceKB = std::move(freeKB);
        result = rows.FixFileLocations(disk, o);
    }
};

}  // namespace

TEST(Fix, PlaceHeldByAListedFileThatMovesOnIsFreedFirst)
{
    TempTree t;
    // x.jpg holds y's contents and must become y.jpg; x's contents lie in z.jpg.
    t.Write("coll\\x.jpg", "contents of y");
    t.Write("coll\\z.jpg", "contents of x!");
    FixRun run(t, {{"\\\\", "x.jpg", "contents of x!"}, {"\\\\", "y.jpg", "contents of y"}});
    EXPECT_EQ(t.Read("coll\\x.jpg"), "contents of x!");
    EXPECT_EQ(t.Read("coll\\y.jpg"), "contents of y");
    EXPECT_FALSE(t.Exists("coll\\z.jpg"));
    EXPECT_NE(run.result.log.find("Move \"" + t.Win("coll\\x.jpg") + "\" \"" + t.Win("coll\\x(1).jpg") + "\"\n"),
              std::string::npos)
        << run.result.log;
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"coll\\x.jpg", "coll\\y.jpg"}));
}

TEST(Fix, SetAsideBudgetIsKiBAnd64Bit)
{
    struct Case {
        int64_t freeKB;
        size_t size;
        bool setAside;
    };
    const Case cases[] = {
        {1000, 1'024'000, false},          // 1000 KiB does not fit in 1000 KiB
        {1000, 1'022'976, true},           // 999 KiB does
        {5'000'000'000LL, 1'024'000, true},  // more than 2 TiB free
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Write("coll\\stranger.bin", std::string(c.size, 's'));
        t.Write("coll\\kept.jpg", "kept");
        FixRun run(t, {{"\\\\", "kept.jpg", "kept"}}, [&](const std::string&) { return c.freeKB; });
        EXPECT_EQ(t.Exists("Removed\\C\\stranger.bin"), c.setAside) << c.freeKB << " " << c.size;
        EXPECT_EQ(t.Exists("coll\\stranger.bin"), !c.setAside);
        EXPECT_EQ(run.result.roomFull, !c.setAside);
        EXPECT_EQ(run.disk.GetCount(), 1u);  // handled entries leave the list either way
    }
}

TEST(Fix, RowsNamingPlacesOutsideTheCollectionAreNotPlaced)
{
    TempTree t;
    t.Write("coll\\a.jpg", "aaaa");
    FixRun run(t, {{"\\..\\..\\", "a.jpg", "aaaa"}, {"\\\\", "b.jpg", "aaaa"}});
    EXPECT_EQ(run.result.unsafeRows, 1);
    // The safe row still gets the file; nothing leaves the collection.
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"coll\\b.jpg"}));

    EXPECT_TRUE(IsSafeRowPath("\\\\", "a.jpg"));
    EXPECT_TRUE(IsSafeRowPath("\\a b\\c\\", "x..y.jpg"));
    for (auto [sub, name] : std::vector<std::pair<std::string, std::string>>{
             {"\\..\\", "a.jpg"}, {"\\", ".."}, {"\\", "a\\b.jpg"}, {"\\C:\\", "a.jpg"}, {"\\", "a/b.jpg"},
             {"\\\\server\\share\\", "a.jpg"}})
        EXPECT_FALSE(IsSafeRowPath(sub, name)) << sub << name;
}

TEST(Fix, PathHelpers)
{
    EXPECT_EQ(JoinFolderPath("D:\\c\\", "\\\\"), "D:\\c\\");
    EXPECT_EQ(JoinFolderPath("D:\\c", "\\"), "D:\\c\\");
    EXPECT_EQ(JoinFolderPath("D:\\c", ""), "D:\\c\\");
    EXPECT_EQ(JoinFolderPath("D:\\c", "a\\b"), "D:\\c\\a\\b\\");
    EXPECT_THROW(JoinFolderPath("", "\\a\\"), std::invalid_argument);
    EXPECT_EQ(MakeCaseRelativePath(3, "\\Sub\\A.JPG"), "\\sub\\a.jpg");
    EXPECT_EQ(MakeCaseRelativePath(6, "\\Sub\\A.JPG"), "\\Sub\\a.jpg");
    EXPECT_EQ(MakeCaseRelativePath(2, "\\Sub\\a.jpg"), "\\SUB\\A.JPG");
    EXPECT_EQ(MakeCaseRelativePath(1, "\\Sub\\a.jpg"), "\\Sub\\a.jpg");

    TempTree t;
    t.Write("a.jpg", "1");
    t.Write("a(1).jpg", "2");
    EXPECT_EQ(MakeFreeNumberedName(t.Win("a.jpg")), t.Win("a(2).jpg"));
    EXPECT_EQ(MakeFreeNumberedName(t.Win("noext")), t.Win("noext(1)"));
}

TEST(Fix, RenamePassChangesOnlyLetterCase)
{
    TempTree t;
    t.Write("coll\\SUB\\a.JPG", "aaaa");
    t.Write("coll\\other\\b.jpg", "bbbbb");  // the CSV says \x\b.jpg: more than case differs
    CFileList rows, disk;
    rows.Add(CFileInfo::CsvRow("a.jpg", "\\Sub\\", 4, Crc32(std::string("aaaa"))));
    rows.Add(CFileInfo::CsvRow("b.jpg", "\\x\\", 5, Crc32(std::string("bbbbb"))));
    disk.LoadFiles({.folder = t.Win("coll")});
    listtest::ScopedSink view;
    disk.MatchAndRename(rows, t.Win("coll\\"), 1, "C");
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"coll\\Sub\\a.jpg", "coll\\other\\b.jpg"}));
    EXPECT_EQ(view.sink.Codes(), (std::vector<unsigned>{PROG_POS, PROG_POS}));
}
