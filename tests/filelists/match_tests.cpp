/*
 * Links a list of disk files with the rows of a CSV list by size and CRC-32, whatever their names,
 * and checks the result. Most tests write a temporary tree, load it with LoadFiles, add rows made
 * from literal contents and run Analyze, then look at the match vectors of both sides and the
 * totals kept on the row list. The count of files read is shared by the tests, so a test that
 * checks it resets it just before Analyze.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/FileSystem.h"
#include "filelists/Crc32.h"
#include "filelists/FileList.h"
#include "filelist_testutil.h"

using listtest::TempTree;

namespace {

// Both lists live together because a match is a raw pointer to an entry of the other list. The
// lookups go by bare name, ignore the folder and give the first hit or null, so names must be
// distinct within a list.
struct Lists {
    CFileList disk, rows;
    CFileInfo* File(const std::string& name)
    {
        for (auto& e : disk)
            if (e->m_strName == name)
                return e.get();
        return nullptr;
    }
    CFileInfo* Row(const std::string& name)
    {
        for (auto& e : rows)
            if (e->m_strName == name)
                return e.get();
        return nullptr;
    }
};

// Size and CRC both come from contents, so a row fits any file written with the same text.
void AddRow(CFileList& rows, const std::string& name, const std::string& contents, const std::string& sub = "\\")
{
    rows.Add(CFileInfo::CsvRow(name, sub, contents.size(), Crc32(contents)));
}

// GetMatches may give null for an entry without links, which counts as 0; e itself must not be
// null.
size_t MatchCount(CFileInfo* e) { return e->GetMatches() ? e->GetMatches()->size() : 0; }

}  // namespace

TEST(Match, LinksBySizeAndCrcAndReadsOnlySizesInTheList)
{
    TempTree t;
    t.Write("c\\renamed.jpg", "aaaa");         // row a.jpg, other name
    t.Write("c\\x\\twin1.jpg", "bbbbb");       // two copies of row b.jpg
    t.Write("c\\twin2.jpg", "bbbbb");
    t.Write("c\\wrongcrc.jpg", "cccccc");      // size of row c.jpg, other contents
    t.Write("c\\unknown.jpg", "no row has this size");
    Lists l;
    l.disk.LoadFiles({.folder = t.Win("c")});
    AddRow(l.rows, "a.jpg", "aaaa");
    AddRow(l.rows, "a-again.jpg", "aaaa", "\\other\\");  // the CSV lists the file twice
    AddRow(l.rows, "b.jpg", "bbbbb");
    AddRow(l.rows, "c.jpg", "CCCCCC");

    ResetFilesReadCount();
    MatchStats stats;
    // -1 fails the check for 0 or more below, so passing it shows that Analyze stored a time.
    double elapsed = -1;
    l.disk.Analyze(l.rows, {.collection = "", .elapsedSeconds = &elapsed}, &stats);
    // The files of 4, 5, 5 and 6 bytes share a size with some row; unknown.jpg has 20 bytes, so
    // its CRC could not decide anything.
    EXPECT_EQ(GetFilesReadCount(), 4u);  // never unknown.jpg
    EXPECT_EQ(stats.toCompute, 4);
    EXPECT_EQ(stats.cached, 0);
    EXPECT_GE(elapsed, 0.0);

    EXPECT_EQ(MatchCount(l.File("renamed.jpg")), 2u);
    EXPECT_EQ(MatchCount(l.Row("a.jpg")), 1u);
    EXPECT_EQ(MatchCount(l.Row("a-again.jpg")), 1u);
    EXPECT_EQ(MatchCount(l.Row("b.jpg")), 2u);
    EXPECT_EQ(MatchCount(l.Row("c.jpg")), 0u);
    EXPECT_EQ(MatchCount(l.File("wrongcrc.jpg")), 0u);
    EXPECT_TRUE(l.File("wrongcrc.jpg")->HasCRC());  // read, but no link
    EXPECT_FALSE(l.File("unknown.jpg")->HasCRC());
    // Found counts rows, not links: a.jpg, a-again.jpg and b.jpg make 3, although there are four
    // links.
    EXPECT_EQ(l.rows.m_nFound, 3);
    EXPECT_EQ(l.rows.m_nMissing, 1);
    // Bytes add up per found row, 4 + 4 + 5 = 13: the second copy of b.jpg adds nothing, the twice
    // listed a.jpg counts twice.
    EXPECT_EQ(l.rows.m_nFoundBytes, 13u);
}

// Many files and rows share each size: every file is linked with every row
// of its size and CRC-32, once; a row's matches come in the files' order and
// a file's in the rows' order, by both ways of matching.
TEST(Match, RunsOfOneSizeLinkEachPairOfEqualCrcOnceInListOrder)
{
    for (bool analyze : {true, false}) {
        SCOPED_TRACE(analyze ? "Analyze" : "Compare");
        // The fixed seed gives both passes the same lists. With 3 sizes and 5 CRC values, about
        // 100 files share each size.
        std::mt19937 gen(7);
        CFileList files, rows;
        for (int i = 0; i < 300; ++i)  // as another list's rows: CRC-32 values stored
            files.Add(CFileInfo::CsvRow("f" + std::to_string(i), "\\", 100 + gen() % 3, gen() % 5));
        std::vector<CFileInfo*> rowsBySize;  // as they are linked: by size, else in the list's order
        for (int i = 0; i < 200; ++i)
            rowsBySize.push_back(rows.Add(CFileInfo::CsvRow("r" + std::to_string(i), "\\", 100 + gen() % 3, gen() % 5)));
        // The sort must be stable: rows of equal size have to keep their list order, or the
        // expected order would be wrong.
        std::stable_sort(rowsBySize.begin(), rowsBySize.end(),
                         [](const CFileInfo* a, const CFileInfo* b) { return a->m_nSize < b->m_nSize; });
        if (analyze)
            files.Analyze(rows, {});
        else
            files.Compare(rows, {}, false);
        auto same = [](const CFileInfo* a, const CFileInfo* b) { return a->m_nSize == b->m_nSize && a->m_nCRC == b->m_nCRC; };
        auto matches = [](const CFileInfo* e) {
            return e->GetMatches() ? *e->GetMatches() : std::vector<CFileInfo*>{};
        };
        int found = 0;
        // Trying every pair gives the expected links; comparing whole vectors catches a missing
        // link, a double one and a wrong order alike.
        for (auto& r : rows) {
            std::vector<CFileInfo*> expected;
            for (auto& f : files)
                if (same(f.get(), r.get()))
                    expected.push_back(f.get());
            EXPECT_EQ(matches(r.get()), expected) << r->m_strName;
            found += !expected.empty();
        }
        for (auto& f : files) {
            std::vector<CFileInfo*> expected;
            // A file fits rows of one size only, so this walk meets them in the order of the row
            // list.
            for (CFileInfo* r : rowsBySize)
                if (same(f.get(), r))
                    expected.push_back(r);
            EXPECT_EQ(matches(f.get()), expected) << f->m_strName;
        }
        EXPECT_EQ(rows.m_nFound, found);
        EXPECT_EQ(rows.m_nMissing, 200 - found);
    }
}

TEST(Match, AFileThatCannotBeReadHasNoCrcAndMatchesNothing)
{
    TempTree t;
    t.Write("c\\gone.jpg", "abc");
    Lists l;
    l.disk.LoadFiles({.folder = t.Win("c")});
    // Removed after loading, so the list still holds a 3-byte entry, and the rows of that size
    // make Analyze try to open it.
    std::filesystem::remove(t.Native("c/gone.jpg"));
    AddRow(l.rows, "gone.jpg", "abc");
    // The failed read leaves m_nCRC at 0, and this row has the same size and CRC 0, so comparing
    // the two numbers alone would link them.
    l.rows.Add(CFileInfo::CsvRow("zero-crc.jpg", "\\", 3, 0));  // a row claiming CRC 00000000
    ResetFilesReadCount();
    l.disk.Analyze(l.rows, {});
    CFileInfo* f = l.File("gone.jpg");
    EXPECT_EQ(f->m_nCRC, 0u);
    EXPECT_FALSE(f->HasCRC());
    EXPECT_TRUE(f->m_bCrcFailed);  // never a stranger to set aside
    EXPECT_EQ(f->m_strReadError, "cannot be opened: " + plat::ErrorText(ENOENT));
    EXPECT_FALSE(f->HasMatches());
    EXPECT_EQ(GetFilesReadCount(), 1u);  // tried once, not again while linking
    // Asking for the CRC again answers 0 from the remembered failure, without another attempt to
    // read.
    EXPECT_EQ(f->GetCRC(l.disk.Work()), 0u);
    EXPECT_EQ(GetFilesReadCount(), 1u);
}

TEST(Match, StopReadsNothingMoreAndLinksNothing)
{
    TempTree t;
    t.Write("c\\a.jpg", "aaaa");
    Lists l;
    l.disk.LoadFiles({.folder = t.Win("c")});
    AddRow(l.rows, "a.jpg", "aaaa");
    // Already false when Analyze starts, which means stop. File and row agree in size and CRC, so
    // otherwise there would be one read and one link.
    std::atomic<bool> processing{false};
    l.disk.SetWork({&processing, nullptr});
    ResetFilesReadCount();
    l.disk.Analyze(l.rows, {});
    EXPECT_EQ(GetFilesReadCount(), 0u);
    EXPECT_EQ(l.rows.m_nFound, 0);
    // The totals are set even after a stop, with the unlinked row counted as missing.
    EXPECT_EQ(l.rows.m_nMissing, 1);
}

TEST(Match, ProgressMessages)
{
    TempTree t;
    t.Write("c\\a.jpg", "aaaa");
    t.Write("c\\b.jpg", "bbbbb");
    Lists l;
    l.disk.LoadFiles({.folder = t.Win("c")});
    AddRow(l.rows, "a.jpg", "aaaa");
    AddRow(l.rows, "b.jpg", "bbbbb");
    listtest::ScopedSink view;
    l.disk.Analyze(l.rows, {.collection = "Coll", .hunt = true});
    auto codes = view.sink.Codes();
    std::vector<unsigned> expected{PROG_HIDE, PROG_TEXT, PROG_CRC, PROG_HUNT_SPEED, PROG_HUNT_SPEED};
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(view.sink.sent[1].text, "Analyzing (Coll)");
    EXPECT_EQ(l.rows.m_nFound, 2);

    // Compare: a position every step rows (250 rows: step 2).
    Lists c;
    // c.disk stays empty, so these positions can only come from walking the rows.
    for (int i = 0; i < 250; ++i)
        c.rows.Add(CFileInfo::CsvRow("r" + std::to_string(i), "\\", 100 + i, 1));
    view.sink.sent.clear();
    c.disk.Compare(c.rows, {.collection = "Coll"}, false);
    std::vector<intptr_t> positions;
    for (auto& m : view.sink.sent)
        if (m.wParam == PROG_POS)
            positions.push_back(m.lParam);
    // 250 rows at step 2 give 125 messages. An ASSERT, because the next checks index into the
    // vector.
    ASSERT_EQ(positions.size(), 125u);
    EXPECT_EQ(positions[0], 1);
    EXPECT_EQ(positions[1], 3);
}

#include "filelists/ChecksumCache.h"

TEST(Match, SecondCheckOfAnUnchangedFolderReadsNoFile)
{
    TempTree t;
    t.Write("c\\a.jpg", "aaaa");
    t.Write("c\\sub\\b.jpg", "bbbbb");
    t.Write("c\\c.jpg", "ccccc!");
    const std::string cacheFile = t.Win("Cache\\Coll.cac");
    std::filesystem::create_directories(t.Native("Cache"));
    // Each call builds a new cache object from the cache file, so what the second call knows must
    // have been saved by the first.
    auto check = [&](MatchStats& stats) {
        auto cache = std::make_unique<CRC32Cache>();
        cache->Load(cacheFile);
        Lists l;
        // The list gets a raw pointer, so the cache must stay alive until Analyze is done;
        // ownership is given up only after that.
        l.disk.SetWork({nullptr, cache.get()});
        l.disk.LoadFiles({.folder = t.Win("c")});
        AddRow(l.rows, "a.jpg", "aaaa");
        AddRow(l.rows, "b.jpg", "bbbbb", "\\sub\\");
        // Same size as c.jpg but another CRC: the file is read and cached yet not linked, hence 3
        // reads and 2 found rows.
        AddRow(l.rows, "c.jpg", "CCCCC!");
        ResetFilesReadCount();
        l.disk.Analyze(l.rows, {}, &stats);
        cache->SaveIfPending();
        SaveAndFreeCache(std::move(cache));
        EXPECT_EQ(l.rows.m_nFound, 2);
        return GetFilesReadCount();
    };
    MatchStats first, second;
    EXPECT_EQ(check(first), 3u);
    EXPECT_EQ(first.cached, 0);
    EXPECT_EQ(check(second), 0u);
    EXPECT_EQ(second.cached, 3);
    EXPECT_EQ(second.toCompute, 0);

    // A changed file is read again; the others still come from the cache.
    t.Write("c\\a.jpg", "AAAA");
    // The new contents are also 4 bytes long, so the size does not show the change. Five seconds
    // more make the time differ even where file times are coarse.
    std::filesystem::last_write_time(t.Native("c/a.jpg"),
                                     std::filesystem::last_write_time(t.Native("c/a.jpg")) + std::chrono::seconds(5));
    MatchStats third;
    auto changed = [&] {
        auto cache = std::make_unique<CRC32Cache>();
        cache->Load(cacheFile);
        Lists l;
        l.disk.SetWork({nullptr, cache.get()});
        l.disk.LoadFiles({.folder = t.Win("c")});
        // The only row has 4 bytes, so b.jpg and c.jpg, with 5 and 6, need no CRC in this run.
        AddRow(l.rows, "a.jpg", "aaaa");
        ResetFilesReadCount();
        l.disk.Analyze(l.rows, {}, &third);
        SaveAndFreeCache(std::move(cache));
        // A stale cached CRC of the old contents would still link with the row and give 1.
        EXPECT_EQ(l.rows.m_nFound, 0);
        return GetFilesReadCount();
    };
    EXPECT_EQ(changed(), 1u);
}
