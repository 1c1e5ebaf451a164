// A whole check of a fixture collection with misplaced, renamed, missing,
// duplicated and unknown files, compared with golden files in
// tests/fixtures/checks/ (NMC_UPDATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "filelists/ChecksumCache.h"
#include "filelists/CollectionCheck.h"
#include "filelists/Crc32.h"
#include "filelists/CsvList.h"
#include "foundation/Log.h"
#include "check_request_testutil.h"

using listtest::TempTree;

namespace {

// The fixture: what the CSV lists and what lies on disk.
struct Row {
    const char* sub;
    const char* name;
    const char* contents;
};
const Row kRows[] = {
    {"\\\\", "a.jpg", "alpha alpha"},           // in place
    {"\\\\", "b.jpg", "bravo bravo bravo"},     // renamed on disk
    {"\\sub\\", "c.jpg", "charlie"},            // misplaced at the top
    {"\\sub\\", "d.jpg", "delta delta delta delta"},  // missing
    {"\\\\", "e.jpg", "echo echo"},             // present twice
    {"\\\\", "f.jpg", "foxtrot!"},              // listed twice
    {"\\sub\\", "f2.jpg", "foxtrot!"},
    {"\\other\\", "g.jpg", "golf golf golf golf golf"},  // missing
    {"\\\\", "h.jpg", "hotel hotel hotel"},     // its place held by a stranger
};
struct DiskFile {
    const char* path;
    const char* contents;
};
const DiskFile kDisk[] = {
    {"a.jpg", "alpha alpha"},
    {"b-renamed.jpg", "bravo bravo bravo"},
    {"c.jpg", "charlie"},
    {"e.jpg", "echo echo"},
    {"old\\e-copy.jpg", "echo echo"},
    {"f.jpg", "foxtrot!"},
    {"stranger.txt", "not in the list"},
    {"old\\junk.bin", "junk"},
    {"h.jpg", "some other h"},
    {"sub\\hh.jpg", "hotel hotel hotel"},
};

std::string Golden(const std::string& name)
{
    return std::string(NMC_SOURCE_DIR) + "/tests/fixtures/checks/" + name;
}

void CompareGolden(const std::string& name, const std::string& actual)
{
    if (const char* u = std::getenv("NMC_UPDATE_GOLDEN"); u && *u == '1') {
        std::ofstream(Golden(name), std::ios::binary) << actual;
        return;
    }
    std::ifstream in(Golden(name), std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << name;
    std::string expected((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(actual, expected) << "golden file " << name;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
        s.replace(p, from.size(), to);
    return s;
}

// The report with what changes from run to run (program version, date,
// timings, the temporary folder) replaced by placeholders.
std::string NormalizeReport(const std::string& text, const std::string& root)
{
    std::istringstream in(ReplaceAll(text, root, "<ROOT>"));
    std::string line, out;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        for (const char* prefix : {"Date checked: ", "Loading CSV took:   ", "Loading files took: ",
                                   "Checking took:      ", "Total:              "})
            if (line.rfind(prefix, 0) == 0)
                line = std::string(prefix) + "<X>\r";
        if (n == 1)
            line = "<PROGRAM>\r";
        out += line + "\n";
    }
    return out;
}

struct Fixture {
    TempTree t;
    CollectionCheckRequest q;
    Fixture()
    {
        std::string csv;
        for (const Row& r : kRows)
            csv += listtest::CsvRow(r.name, r.contents, r.sub);
        t.Write("csv\\Beach_9.csv", csv);
        for (const DiskFile& f : kDisk)
            t.Write(std::string("coll\\") + f.path, f.contents);
        t.Write("Removed\\Beach\\stranger.txt", "set aside by an earlier check");
        q.collection = "Beach";
        q.displayName = "Beach pictures";
        q.folder = t.Win("coll\\");
        q.csvPath = t.Win("csv\\Beach_9.csv");
        q.trigger = "!beach";
        q.reportPath = t.Win("Reports\\Beach.txt");
        q.missingBase = t.Win("MissingCSV\\Beach");
        q.setAsideFolder = t.Win("Removed\\Beach\\");
    }
};

std::string Join(const std::vector<std::string>& lines)
{
    std::string s;
    for (auto& l : lines)
        s += l + "\n";
    return s;
}

}  // namespace

TEST(ReportCheck, FixtureCollectionMatchesGoldenFiles)
{
    Fixture f;
    f.q.fix = true;
    CollectionCheckOutcome r = RunCollectionCheck(f.q);
    ASSERT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_EQ(r.found, 7);
    EXPECT_EQ(r.missing, 2);
    EXPECT_EQ(r.missLeech, 2);
    EXPECT_EQ(r.missingListPath, f.t.Win("MissingCSV\\Beach_Miss_2.csv"));

    CompareGolden("beach_report.txt", NormalizeReport(f.t.Read("Reports\\Beach.txt"), f.t.Win()));
    CompareGolden("beach_missing.csv", f.t.Read("MissingCSV\\Beach_Miss_2.csv"));
    CompareGolden("beach_fixlog.txt", ReplaceAll(r.fix.log, f.t.Win(), "<ROOT>"));
    CompareGolden("beach_after_fix.txt", Join(f.t.Files()));

    // Nothing was lost: every file that was there before is still somewhere.
    EXPECT_EQ(f.t.Read("Removed\\Beach\\stranger.txt"), "set aside by an earlier check");
    EXPECT_EQ(f.t.Read("Removed\\Beach\\stranger(1).txt"), "not in the list");
    EXPECT_EQ(f.t.Read("Removed\\Beach\\h.jpg"), "some other h");
    EXPECT_EQ(f.t.Read("coll\\h.jpg"), "hotel hotel hotel");
    EXPECT_EQ(f.t.Read("coll\\sub\\f2.jpg"), "foxtrot!");
    EXPECT_EQ(f.t.Read("coll\\f.jpg"), "foxtrot!");

    // Checked again: everything in place, nothing to move.
    CollectionCheckOutcome second = RunCollectionCheck(f.q);
    EXPECT_EQ(second.found, 7);
    EXPECT_TRUE(second.fix.log.empty()) << second.fix.log;
}

// A header line and other lines that are no file row are left out, said in
// one line, and the check cleans the collection all the same; a CRC field of
// more than eight digits is read by its last eight.
TEST(ReportCheck, LinesThatAreNoRowsAreSkippedAndTheFixGoesOn)
{
    Fixture f;
    std::string csv = f.t.Read("csv\\Beach_9.csv");
    const std::string aCrc = FormatCsvCrc(Crc32(std::string("alpha alpha")));
    const std::string aRow = "a.jpg,11," + aCrc + ",\\\\,\r\n";
    ASSERT_NE(csv.find(aRow), std::string::npos);
    csv.replace(csv.find(aRow), aRow.size(), "a.jpg,11,00" + aCrc + ",\\\\,\r\n");
    f.t.Write("csv\\Beach_9.csv", "Name,Size,CRC,Folder\r\n" + csv + "made by hand\r\n");
    f.q.fix = true;
    while (GetLogList().RemoveHead()) {
    }
    CollectionCheckOutcome r = RunCollectionCheck(f.q);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_EQ(r.csv.rows, 9);
    EXPECT_EQ(r.csv.skippedLines, 2);
    EXPECT_EQ(r.csv.brokenRows, 0);
    EXPECT_TRUE(r.fixRan);
    EXPECT_EQ(r.found, 7) << "a.jpg is found by its 10-digit CRC field";
    EXPECT_EQ(f.t.Read("coll\\a.jpg"), "alpha alpha");
    EXPECT_EQ(f.t.Read("Removed\\Beach\\stranger(1).txt"), "not in the list");
    int said = 0;
    while (auto e = GetLogList().RemoveHead())
        if (e->GetLine().find("line(s) that are no file row") != std::string::npos) {
            ++said;
            EXPECT_NE(e->GetLine().find("skipped 2 line(s) that are no file row, first in line 1"), std::string::npos)
                << e->GetLine();
        }
    EXPECT_EQ(said, 1);
}

TEST(ReportCheck, ReadOnlyRunAndBadCsvChangeNothingOnDisk)
{
    Fixture f;
    auto before = f.t.Files();
    f.q.fix = false;  // the caller's rules said: do not clean
    CollectionCheckOutcome r = RunCollectionCheck(f.q);
    EXPECT_TRUE(r.reportWritten);
    auto after = f.t.Files();
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const std::string& p) { return p.rfind("Reports", 0) == 0 || p.rfind("Missing", 0) == 0; }),
                after.end());
    EXPECT_EQ(after, before);

    // A row that reads two ways, or one too long to be read (a file with a
    // 2 MiB comment, the file there): its file cannot be told from a
    // stranger, so nothing is set aside or moved.
    const std::string longRow = "long.jpg,4," + FormatCsvCrc(Crc32(std::string("long"))) + ",\\\\," +
                                std::string(2u << 20, 'c') + "\r\n";
    for (const std::string& badRow : {std::string("a,1,B,c.jpg,5,ABCD\r\n"), longRow}) {
        SCOPED_TRACE(badRow.substr(0, 40));
        Fixture bad;
        bad.t.Write("coll\\long.jpg", "long");
        bad.t.Write("csv\\Beach_9.csv", bad.t.Read("csv\\Beach_9.csv") + badRow);
        bad.q.fix = true;
        auto beforeBad = bad.t.Files();
        CollectionCheckOutcome rb = RunCollectionCheck(bad.q);
        EXPECT_EQ(rb.csv.brokenRows, 1);
        EXPECT_FALSE(rb.fixRan);
        ASSERT_FALSE(rb.errors.empty());
        EXPECT_NE(rb.errors[0].find("broken row"), std::string::npos);
        auto afterBad = bad.t.Files();
        afterBad.erase(std::remove_if(afterBad.begin(), afterBad.end(),
                                      [](const std::string& p) { return p.rfind("Reports", 0) == 0 || p.rfind("Missing", 0) == 0; }),
                       afterBad.end());
        EXPECT_EQ(afterBad, beforeBad);
        EXPECT_EQ(bad.t.Read("coll\\long.jpg"), "long");
    }

    Fixture missing;
    missing.q.csvPath = missing.t.Win("csv\\nope.csv");
    missing.q.fix = true;
    auto beforeMissing = missing.t.Files();
    CollectionCheckOutcome rm = RunCollectionCheck(missing.q);
    EXPECT_FALSE(rm.csvLoaded);
    EXPECT_FALSE(rm.reportWritten);
    EXPECT_EQ(missing.t.Files(), beforeMissing);
}

TEST(ReportCheck, TotalsCountTheListJustRead)
{
    // "Total Files" is the list's file count as read now: a 0-byte file's row
    // counts although it is never loaded, so it shows as missing.
    Fixture f;
    f.t.Write("csv\\Beach_9.csv", f.t.Read("csv\\Beach_9.csv") + "zero.jpg,0,00000000,\\\\,\r\n\r\n");
    CollectionCheckOutcome r = RunCollectionCheck(f.q);
    EXPECT_EQ(r.csv.lines, 10);
    std::string report = f.t.Read("Reports\\Beach.txt");
    EXPECT_NE(report.find("Total Files:       10"), std::string::npos);
    EXPECT_NE(report.find("Missing:            3"), std::string::npos);
}

TEST(ReportCheck, TableWidthsRunsAndCounts)
{
    // Rows of \a\ complete, \b\ missing 2 of 5; a 30-character name; CSVCount
    // differs from the rows read.
    TempTree t;
    CFileList rows, disk;
    auto addRow = [&](const std::string& sub, const std::string& name, uint64_t size, bool found) {
        CFileInfo* r = rows.Add(CFileInfo::CsvRow(name, sub, size, 0x1234ABCD));
        if (found) {
            CFileInfo* d = disk.Add(CFileInfo::DiskFile(name, "Z:\\x\\", size, 0, false));
            r->AddMatch(d);
            d->AddMatch(r);
        }
    };
    for (int i = 0; i < 5; ++i)
        addRow("\\a\\", "a" + std::to_string(i) + ".jpg", 100 + i, true);
    addRow("\\b\\", "b0.jpg", 5, true);
    addRow("\\b\\", "b1.jpg", 6, true);
    addRow("\\b\\", "b2.jpg", 7, true);
    addRow("\\b\\", std::string(26, 'n') + ".jpg", 123456789012ULL, false);
    addRow("\\b\\", "small.jpg", 9, false);
    t.Write("l.csv", "x");
    ReportCollection c;
    c.name = "C";
    c.csvPath = t.Win("l.csv");
    c.csvCount = 12;
    c.sortOrder = SORT_SIZE_DESC;
    int miss = -1;
    ASSERT_TRUE(rows.WriteCheckReport(t.Win("r.txt"), disk, "", c, &miss));
    std::string text = t.Read("r.txt");
    EXPECT_EQ(miss, 2);
    // W = 30: the name field is 32 wide for the header and every row; the
    // 12-digit size is written in full; the largest missing file first.
    EXPECT_NE(text.find("Status        File name                       Size     CRC 32     SubFolder\r\n"),
              std::string::npos);
    size_t big = text.find("Missing       " + std::string(26, 'n') + ".jpg   123456789012 1234ABCD  \\b\\  Unknown\r\n");
    size_t small = text.find("Missing       small.jpg                                9 1234ABCD  \\b\\  Unknown\r\n");
    EXPECT_NE(big, std::string::npos);
    EXPECT_NE(small, std::string::npos);
    EXPECT_LT(big, small);
    EXPECT_NE(text.find("1\t5\tYes\t\\a\\\r\n2\t3\t2\t\\b\\\r\n------------------------------------\r\n2\t\t1\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("Total Files:       12"), std::string::npos);
    EXPECT_NE(text.find("Missing:            4"), std::string::npos);  // CSVCount minus found rows

    // All present: no table; the fake verified report shows every file.
    CFileList complete;
    complete.Add(CFileInfo::CsvRow("x.jpg", "\\", 1, 1))->AddMatch(disk.GetAt(0));
    ASSERT_TRUE(complete.WriteCheckReport(t.Win("all.txt"), disk, "", c));
    EXPECT_EQ(t.Read("all.txt").find("Status "), std::string::npos);
    EXPECT_NE(t.Read("all.txt").find("Total:              0.00 sec\r\n\r\n\r\n\r\n\r\nECSV-Pathnames:"), std::string::npos);
    c.csvCount = 12;
    ASSERT_TRUE(rows.WriteFakeVerifiedReport(t.Win("fake.txt"), "C", c));
    std::string fake = t.Read("fake.txt");
    EXPECT_NE(fake.find("2\t5\tYes\t\\b\\"), std::string::npos);
    EXPECT_NE(fake.find("Correct Files:     12"), std::string::npos);
    EXPECT_NE(fake.find("Missing:            0   (in            0 Bytes)"), std::string::npos);
}

TEST(ReportCheck, ListingLines)
{
    CFileList list;
    list.Add(CFileInfo::DiskFile("a.jpg", "D:\\c\\", 5'000'000'000ULL, 0, false))->m_nCRC = 0xAB;
    list.Add(CFileInfo::DiskFile("never read.jpg", "D:\\c\\s\\", 7, 0, false));
    std::ostringstream with, without;
    list.WriteListing(with, true);
    list.WriteListing(without, false);
    EXPECT_EQ(with.str(), "D:\\c\\a.jpg, 5000000000, 000000AB\r\nD:\\c\\s\\never read.jpg, 7, 00000000\r\n");
    EXPECT_EQ(without.str(), "D:\\c\\a.jpg, 5000000000\r\nD:\\c\\s\\never read.jpg, 7\r\n");
}
