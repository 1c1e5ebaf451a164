#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "filelists/Crc32.h"
#include "filelists/CsvList.h"
#include "filelists/ModelServices.h"
#include "filelist_testutil.h"
#include "model/CsvNames.h"

using listtest::TempTree;

namespace {

// The model's count of a list's files, through the reader as the program
// wires it.
int ModelCount(const std::string& path)
{
    InstallFileListServices();
    return CountCSVLines(path);
}

std::vector<std::unique_ptr<CFileInfo>> Read(const TempTree& t, const std::string& text, CsvLoadReport* rep = nullptr,
                                             bool comments = false)
{
    t.Write("list.csv", text);
    CFileList list;
    bool ok = comments ? list.LoadCSVWithComments(t.Win("list.csv"), nullptr, rep)
                       : list.LoadCSV(t.Win("list.csv"), nullptr, rep);
    EXPECT_TRUE(ok);
    std::vector<std::unique_ptr<CFileInfo>> out;
    for (auto& e : list)
        out.push_back(std::move(e));
    return out;
}

}  // namespace

TEST(CsvRead, RowsAndOddRows)
{
    enum Outcome { Loaded, Skipped, NoRow, Broken };
    struct Case {
        std::string line;
        Outcome outcome;
        std::string name, folder;
        uint64_t size;
        uint32_t crc;
        std::string comment;
    };
    const Case cases[] = {
        {"a,b.jpg,1234,0000ABCD,\\\\,note", Loaded, "a,b.jpg", "\\\\", 1234, 0xABCD, "note"},
        {"x.jpg,10,0000abcd,", Loaded, "x.jpg", "\\", 10, 0xABCD, ""},            // empty sub-folder: top
        {"x.jpg,10,0000ABCD,noslash", Loaded, "x.jpg", "\\", 10, 0xABCD, ""},     // no backslash: top
        {"x.jpg,10,0000ABCD,\\x,y\\,c", Loaded, "x.jpg", "\\x,y\\", 10, 0xABCD, "c"},  // rejoined
        {"x.jpg,10,0000ABCD, \\a\\ ,c", Loaded, "x.jpg", " \\a\\ ", 10, 0xABCD, "c"},  // blanks kept
        {"\"q,1.jpg\",10,0000ABCD,\\", Loaded, "q,1.jpg", "\\", 10, 0xABCD, ""},   // quoted name
        {"x.jpg,10,ABCD,\\\\", Loaded, "x.jpg", "\\\\", 10, 0xABCD, ""},           // short CRC
        // Blanks around a CRC-32 are no part of it.
        {"x.jpg,10, 0000ABCD ,\\s\\,", Loaded, "x.jpg", "\\s\\", 10, 0xABCD, ""},
        {"x.jpg,10,\t0000abcd\t,\\", Loaded, "x.jpg", "\\", 10, 0xABCD, ""},
        // A comma in a name followed by other text stays in the name: a size
        // is digits only and a CRC-32 1 to 8 hex digits.
        {"Beach, 2 girls.jpg,12345,A7863AC9,\\Set\\,", Loaded, "Beach, 2 girls.jpg", "\\Set\\", 12345, 0xA7863AC9, ""},
        {"a, 2nd.jpg,10,0000ABCD,\\", Loaded, "a, 2nd.jpg", "\\", 10, 0xABCD, ""},
        {"Set,2008,1.jpg,500,DEADBEEF,\\\\,", Loaded, "Set,2008,1.jpg", "\\\\", 500, 0xDEADBEEF, ""},
        // "123,abc" in the name also fits size and CRC, but the folder after
        // it would begin with "y.jpg": only the later split fits.
        {"x,123,abc,y.jpg,10,ABCD,\\s\\,", Loaded, "x,123,abc,y.jpg", "\\s\\", 10, 0xABCD, ""},
        // A comment that looks like size and CRC: a name never holds "\".
        {"a.jpg,100,ABCD,\\\\,1,2", Loaded, "a.jpg", "\\\\", 100, 0xABCD, "1,2"},
        // More than eight hex digits: the last eight count.
        {"n.jpg,10,123456789,\\", Loaded, "n.jpg", "\\", 10, 0x23456789, ""},
        {"n.jpg,10,FF12345678AB,\\s\\", Loaded, "n.jpg", "\\s\\", 10, 0x345678AB, ""},
        {"z.jpg,0,00000000,\\", Skipped, "", "", 0, 0, ""},                        // 0-byte file: never loaded
        // Lines that are no file row are left out and counted.
        {"Name,Size,CRC,Folder", NoRow, "", "", 0, 0, ""},                         // a header
        {"only,three,fields", NoRow, "", "", 0, 0, ""},
        {"n.jpg,abc,0000ABCD,\\", NoRow, "", "", 0, 0, ""},                        // no size number
        // Rows that may name a file but cannot be read for sure.
        {"a,1,B,c.jpg,5,ABCD", Broken, "", "", 0, 0, ""},                          // reads two ways
        {"n.jpg, 10,0000ABCD,\\", Broken, "", "", 0, 0, ""},                       // blank in the size
        {"n.jpg,10,XYZ,\\", Broken, "", "", 0, 0, ""},                             // a size, no CRC
        {"n.jpg,10, ,\\", Broken, "", "", 0, 0, ""},                              // a blank CRC
    };
    TempTree t;
    for (const Case& c : cases) {
        CsvLoadReport rep;
        auto rows = Read(t, c.line + "\r\n", &rep, true);
        // A line that is no file row lists no file; every other one does.
        EXPECT_EQ(rep.lines, c.outcome == NoRow ? 0 : 1) << c.line;
        EXPECT_EQ(rep.brokenRows, c.outcome == Broken ? 1 : 0) << c.line;
        EXPECT_EQ(rep.skippedLines, c.outcome == NoRow ? 1 : 0) << c.line;
        if (c.outcome != Loaded) {
            EXPECT_TRUE(rows.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << c.line;
        EXPECT_EQ(rows[0]->m_strName, c.name) << c.line;
        EXPECT_EQ(rows[0]->m_strFolder, c.folder) << c.line;
        EXPECT_EQ(rows[0]->m_nSize, c.size) << c.line;
        EXPECT_EQ(rows[0]->m_nCRC, c.crc) << c.line;
        EXPECT_EQ(rows[0]->m_strComment, c.comment) << c.line;
        EXPECT_EQ(rows[0]->m_nOrigin, ORIGIN_CSV);
    }
}

TEST(CsvRead, LineEndsAndByteOrderMark)
{
    // CR, LF and CR LF all end a line; a UTF-8 byte-order mark is not part of
    // the first name. The model's count of the list's files agrees.
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"CR", "a.jpg,1,00000001,\\\\,\r\r b.jpg,2,00000002,\\s\\,\rc.jpg,3,00000003,\\\\,"},
        {"LF", "a.jpg,1,00000001,\\\\,\n\n b.jpg,2,00000002,\\s\\,\nc.jpg,3,00000003,\\\\,\n"},
        {"mixed", "a.jpg,1,00000001,\\\\,\r\n\r b.jpg,2,00000002,\\s\\,\nc.jpg,3,00000003,\\\\,\r\n"},
        {"BOM", "\xEF\xBB\xBF" "a.jpg,1,00000001,\\\\,\r\n b.jpg,2,00000002,\\s\\,\r\nc.jpg,3,00000003,\\\\,\r\n"},
    };
    TempTree t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CsvLoadReport rep;
        auto rows = Read(t, c.text, &rep);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0]->m_strName, "a.jpg");
        EXPECT_EQ(rows[1]->m_strName, " b.jpg");
        EXPECT_EQ(rows[1]->m_strFolder, "\\s\\");
        EXPECT_EQ(rows[2]->m_nCRC, 3u);
        EXPECT_EQ(rep.brokenRows, 0);
        EXPECT_EQ(rep.lines, 3);
        EXPECT_EQ(ModelCount(t.Win("list.csv")), 3);
    }
}

TEST(CsvRead, BrokenRowsAndLinesThatAreNoRowsAreCountedApartAndTheRestLoads)
{
    TempTree t;
    CsvLoadReport rep;
    std::string longName(2000, 'n');
    auto rows = Read(t,
                     "good.jpg,5,00000001,\\\\,\r\n"
                     "only,three,fields\r\n"
                     "\r\n"
                     "n.jpg,abc,0000ABCD,\\\\\r\n"
                     "n.jpg,10,XYZ,\\\\\r\n" +
                         longName + ".jpg,7,00000002,\\\\,\r\n"
                         "last.jpg,8,00000003,\\s\\,\n",
                     &rep);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]->m_strName, longName + ".jpg");  // a long line is read whole
    EXPECT_EQ(rows[2]->m_strFolder, "\\s\\");
    EXPECT_EQ(rep.rows, 3);
    EXPECT_EQ(rep.brokenRows, 1);
    EXPECT_EQ(rep.firstBrokenLine, 5);
    EXPECT_NE(rep.Describe("x.csv").find("1 broken row(s), first in line 5"), std::string::npos);
    EXPECT_EQ(rep.skippedLines, 2);
    EXPECT_EQ(rep.lines, 4) << "the rows and the broken row list files; the empty line and the two others do not";
    EXPECT_EQ(ModelCount(t.Win("list.csv")), 4) << "the model counts as the reader does";
    EXPECT_EQ(rep.DescribeSkipped("x.csv"), "CSV x.csv: skipped 2 line(s) that are no file row, first in line 2");

    CFileList none;
    CsvLoadReport missing;
    EXPECT_FALSE(none.LoadCSV(t.Win("nope.csv"), nullptr, &missing));
    EXPECT_FALSE(missing.Describe("nope.csv").empty());
}

TEST(CsvRead, SizesBeyondSixtyFourBitsAreBrokenRows)
{
    // Too many digits must not wrap around to a small size (2^64 + 1 read as 1).
    TempTree t;
    CsvLoadReport rep;
    auto rows = Read(t,
                     "max.jpg,9223372036854775807,00000001,\\,\r\n"
                     "wrap.jpg,18446744073709551617,00000002,\\,\r\n"
                     "over.jpg,9223372036854775808,00000003,\\,\r\n"
                     "min.jpg,-9223372036854775808,00000004,\\,\r\n",
                     &rep);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->m_nSize, uint64_t(INT64_MAX));
    EXPECT_EQ(rep.brokenRows, 3);
    EXPECT_EQ(rep.firstBrokenLine, 2);
}

TEST(CsvRead, AnEndlessLineIsABrokenRowAndAListThatIsNoPlainFileOrHugeIsRefused)
{
    // A line too long to be read is skipped to its end, the rows around it
    // read: it may be a file row (a file with a long comment), so it counts
    // as a broken row that lists a file.
    TempTree t;
    CsvLoadReport rep;
    const std::string endless(3u << 20, ',');
    auto rows = Read(t, "a.jpg,1,00000001,\\,\r\n" + endless + "\r\n" + endless + "\r\nb.jpg,2,00000002,\\,\r\n" +
                            endless, &rep);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->m_strName, "b.jpg");
    EXPECT_EQ(rep.lines, 5);
    EXPECT_EQ(rep.brokenRows, 3);
    EXPECT_EQ(rep.firstBrokenLine, 2);
    EXPECT_EQ(rep.skippedLines, 0);
    EXPECT_EQ(ModelCount(t.Win("list.csv")), rep.lines) << "the model's count agrees";

    // A list far larger than any real one (1 TB, sparse) is refused at once.
    {
        std::ofstream(t.Native("huge.csv"), std::ios::binary) << "a.jpg,1,00000001,\\,\r\n";
        std::filesystem::resize_file(t.Native("huge.csv"), uintmax_t(1) << 40);
        CFileList list;
        CsvLoadReport refused;
        EXPECT_FALSE(list.LoadCSV(t.Win("huge.csv"), nullptr, &refused));
        EXPECT_NE(refused.error.find("more than 512 MiB"), std::string::npos) << refused.error;
        EXPECT_EQ(ModelCount(t.Win("huge.csv")), 0);
    }

    // A pipe without a writer is refused at once, and so is a device.
    ASSERT_EQ(mkfifo(t.Native("pipe.csv").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", t.Native("zero.csv"));
    for (const char* name : {"pipe.csv", "zero.csv"}) {
        SCOPED_TRACE(name);
        CFileList list;
        CsvLoadReport refused;
        EXPECT_FALSE(list.LoadCSV(t.Win(name), nullptr, &refused));
        EXPECT_EQ(refused.error, "it is not a plain file");
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_EQ(ModelCount(t.Win(name)), 0);
    }
}

TEST(CsvRead, CommentsKeptByTheCommentReader)
{
    TempTree t;
    auto rows = Read(t, "a.jpg,5,00000001,\\sub\\,hello, world,,\r\n", nullptr, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->m_strComment, "hello, world");
    EXPECT_TRUE(Read(t, "a.jpg,5,00000001,\\sub\\,hello\r\n")[0]->m_strComment.empty());
}

TEST(CsvRead, HexCrcParsing)
{
    EXPECT_EQ(ParseHexCRC("0000abcd"), ParseHexCRC("0000ABCD"));
    EXPECT_EQ(ParseHexCRC("12345678AB"), 0x345678ABu);
    EXPECT_EQ(ParseHexCRC("0000ABC "), 0x0000ABCCu);  // a blank repeats the last digit
    EXPECT_EQ(FormatCsvCrc(0xABCD), "0000ABCD");
}

TEST(CsvWrite, WritesRowsRoundTripsAndNamesTheFile)
{
    TempTree t;
    t.Write("coll\\a,b.jpg", std::string(1234, 'x'));
    t.Write("coll\\sub\\c.jpg", "123456789");
    t.Write("coll\\zero.jpg", "");
    t.Write("csv\\Coll(Final)_120.csv", "old\r\n");
    CFileList disk;
    disk.LoadFiles({.folder = t.Win("coll")});
    std::string alert;
    uint64_t total = 0;
    std::string path = disk.MakeCSV({.csvPath = t.Win("csv\\Coll(Final)_120.csv"), .stateTag = "(Final)"}, total, alert);
    EXPECT_EQ(path, t.Win("csv\\Coll(Final)_3.csv"));
    EXPECT_FALSE(t.Exists("csv\\Coll(Final)_120.csv"));
    EXPECT_FALSE(t.Exists("csv\\Coll(Final).Tmp"));
    EXPECT_EQ(total, 1243u);
    std::string crcA = FormatCrc32(Crc32(std::string(1234, 'x')));
    EXPECT_EQ(t.Read("csv\\Coll(Final)_3.csv"), "a,b.jpg,1234," + crcA + ",\\\\,\r\n" +
                                                    "zero.jpg,0,00000000,\\\\,\r\n"
                                                    "c.jpg,9,CBF43926,\\sub\\,\r\n");
    EXPECT_NE(alert.find("Zero size ALERT\n\t" + t.Win("coll\\zero.jpg") + "\n"), std::string::npos);

    CFileList back;
    ASSERT_TRUE(back.LoadCSV(path));
    ASSERT_EQ(back.GetCount(), 2u);  // the 0-byte row is never loaded
    EXPECT_EQ(back.GetAt(0)->m_strName, "a,b.jpg");
    EXPECT_EQ(back.GetAt(0)->m_nSize, 1234u);
    EXPECT_EQ(FormatCsvCrc(back.GetAt(0)->m_nCRC), crcA);
    EXPECT_EQ(back.GetAt(0)->m_strFolder, "\\\\");
}

TEST(CsvWrite, AFileThatCannotBeReadLeavesTheOldListInPlace)
{
    TempTree t;
    t.Write("coll\\a.jpg", "aaaa");
    t.Write("coll\\b.jpg", "bbbbb");
    t.Write("csv\\Coll_2.csv", "old\r\n");
    CFileList disk;
    disk.LoadFiles({.folder = t.Win("coll")});
    std::filesystem::remove(t.Native("coll/b.jpg"));  // gone before it is read
    std::string alert, error;
    uint64_t total = 0;
    EXPECT_EQ(disk.MakeCSV({.csvPath = t.Win("csv\\Coll_2.csv")}, total, alert, &error), t.Win("csv\\Coll_2.csv"));
    EXPECT_NE(error.find("Could not read"), std::string::npos);
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"coll\\a.jpg", "csv\\Coll_2.csv"}));
    EXPECT_EQ(t.Read("csv\\Coll_2.csv"), "old\r\n");
}

TEST(CsvWrite, DuplicatesAndProgress)
{
    TempTree t;
    for (int i = 0; i < 250; ++i)
        t.Write("c\\f" + std::to_string(1000 + i) + ".jpg", "x" + std::to_string(i));
    t.Write("c\\dup1.jpg", "same contents");
    t.Write("c\\dup2.jpg", "same contents");
    t.Write("c\\dup3.jpg", "same contents");
    CFileList disk;
    disk.LoadFiles({.folder = t.Win("c")});
    listtest::ScopedSink view;
    std::string alert;
    uint64_t total = 0;
    disk.MakeCSV({.csvPath = t.Win("csv\\C_0.csv"), .collection = "C"}, total, alert);
    auto codes = view.sink.Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), PROG_MAKING_CSV);
    EXPECT_EQ(codes.back(), PROG_CLEAR);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), PROG_POS_PTR), 127);  // 253 rows, step 2
    size_t at = alert.find("DUPE ALERT\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(alert.find("DUPE ALERT\n", at + 1), std::string::npos);  // one group
    for (const char* n : {"dup1.jpg", "dup2.jpg", "dup3.jpg"})
        EXPECT_NE(alert.find(n), std::string::npos) << n;
}

namespace {

// What the full read gives for a list: the report, and the totals of the
// rows it loaded.
struct FullRead {
    CsvLoadReport report;
    CsvListCount count;
};
FullRead ReadWhole(const std::string& path)
{
    FullRead r;
    CFileList list;
    EXPECT_TRUE(list.LoadCSV(path, nullptr, &r.report));
    list.CalcTotals();
    r.count.lines = r.report.lines;
    r.count.rows = r.report.rows;
    r.count.bytes = list.m_nTotalBytes;
    r.count.discBytes = list.m_nCDBytes;
    return r;
}

void ExpectSameFigures(const CsvListCount& count, const CsvLoadReport& rep, const FullRead& whole)
{
    EXPECT_EQ(count.lines, whole.count.lines);
    EXPECT_EQ(count.rows, whole.count.rows);
    EXPECT_EQ(count.bytes, whole.count.bytes);
    EXPECT_EQ(count.discBytes, whole.count.discBytes);
    EXPECT_EQ(rep.brokenRows, whole.report.brokenRows);
    EXPECT_EQ(rep.firstBrokenLine, whole.report.firstBrokenLine);
    EXPECT_EQ(rep.skippedLines, whole.report.skippedLines);
    EXPECT_EQ(rep.firstSkippedLine, whole.report.firstSkippedLine);
}

}  // namespace

TEST(CsvCount, GivesTheFiguresOfTheFullReadForEveryKindOfList)
{
    TempTree t;
    const std::string endless(3u << 20, ',');
    const struct {
        const char* what;
        std::string text;
    } lists[] = {
        {"empty", ""},
        {"header, total and words", "Name,Size,CRC\r\nTotal: 3 files\r\nhello\r\n"},
        {"rows of one folder", "a.jpg,10,00000001,\\,\r\nb.jpg,4096,00000002,\\,\r\nc.jpg,2048,00000003,\\,\r\n"},
        {"folders differing in case, out of order",
         "a.jpg,1,00000001,\\Sub\\,\r\nb.jpg,2,00000002,\\sub\\,\r\nc.jpg,3,00000003,\\\\,\r\n"
         "d.jpg,4,00000004,\\SUB\\,\r\ne.jpg,5,00000005,\\Other\\,\r\nf.jpg,6,00000006,\\\xC0\\,\r\n"
         "g.jpg,7,00000007,\\\xE0\\,\r\n"},
        {"broken rows, 0-byte files and no rows",
         "good.jpg,5,00000001,\\\\,\r\nonly,three,fields\r\n\r\nn.jpg,abc,0000ABCD,\\\\\r\nzero.jpg,0,00000000,\\z\\,\r\n"
         "wrap.jpg,18446744073709551617,00000002,\\,\r\n\"q,1.jpg\",10,0000ABCD,\\q\\\r\nlast.jpg,8,00000003,\\s\\,\n"},
        {"byte-order mark and every line end", "\xEF\xBB\xBFx.jpg,1,00000001,\\,\ry.jpg,2,00000002,\\a\\,\nz.jpg,3,00000003,\\,"},
        {"lines beyond the bound", "a.jpg,1,00000001,\\,\r\n" + endless + "\r\nb.jpg,2,00000002,\\b\\,\r\n" + endless},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.what);
        t.Write("list.csv", l.text);
        const FullRead whole = ReadWhole(t.Win("list.csv"));
        CsvListCount count;
        CsvLoadReport rep;
        ASSERT_TRUE(CFileList::CountCSV(t.Win("list.csv"), count, &rep));
        ExpectSameFigures(count, rep, whole);
    }

    // A list that cannot be read gives the full read's reason.
    CsvListCount count;
    CsvLoadReport rep;
    EXPECT_FALSE(CFileList::CountCSV(t.Win("nope.csv"), count, &rep));
    EXPECT_FALSE(rep.error.empty());
    std::atomic<bool> stop{true};
    EXPECT_FALSE(CFileList::CountCSV(t.Win("list.csv"), count, &rep, {.stop = &stop}));
    EXPECT_EQ(rep.error, "the read was stopped");
}

TEST(CsvCount, AListOfVeryManyFoldersIsCountedShareByShareWithTheSameFigures)
{
    // More distinct folders than the count keeps at once (about 100,000),
    // out of order and in two cases each: read again for each share.
    TempTree t;
    std::string text;
    constexpr int kFolders = 180000;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < kFolders; ++i) {
            const int f = (i * 7919) % kFolders;
            text += "f.jpg," + std::to_string(1 + i % 5000) + ",0000ABCD," + (pass ? "\\D" : "\\d") +
                    std::to_string(f) + "\\,\r\n";
        }
    t.Write("many.csv", text);
    const FullRead whole = ReadWhole(t.Win("many.csv"));
    CsvListCount count;
    CsvLoadReport rep;
    ASSERT_TRUE(CFileList::CountCSV(t.Win("many.csv"), count, &rep));
    EXPECT_EQ(count.folders, uint64_t(kFolders));
    ExpectSameFigures(count, rep, whole);
}

TEST(CsvCount, AListReplacedOrWrittenWhileItIsReadIsReadAgain)
{
    TempTree t;
    std::string big;
    for (int i = 0; i < 2000; ++i)
        big += "big" + std::to_string(i) + ".jpg,148147200,0000ABCD,\\,\r\n";
    const std::string small = "a.jpg,1,00000001,\\,\r\nb.jpg,2,00000002,\\,\r\nc.jpg,3,00000003,\\,\r\n";
    t.Write("small.csv", small);
    const FullRead expected = ReadWhole(t.Win("small.csv"));

    // Replaced at its path (a new file renamed over it) halfway through the
    // first read: the figures are the new list's.
    t.Write("list.csv", big);
    t.Write("new.csv", small);
    std::vector<int> tries;
    CsvCountOptions options;
    options.afterLine = [&](int attempt, int line) {
        if (tries.empty() || tries.back() != attempt)
            tries.push_back(attempt);
        if (attempt == 0 && line == 1000)
            std::filesystem::rename(t.Native("new.csv"), t.Native("list.csv"));
    };
    CsvListCount count;
    CsvLoadReport rep;
    ASSERT_TRUE(CFileList::CountCSV(t.Win("list.csv"), count, &rep, options));
    EXPECT_EQ(tries, (std::vector<int>{0, 1}));
    ExpectSameFigures(count, rep, expected);
    EXPECT_EQ(count.bytes, 6u);

    // Written to in place (cut and rewritten) while it is read: read again.
    t.Write("list.csv", big);
    tries.clear();
    options.afterLine = [&](int attempt, int line) {
        if (tries.empty() || tries.back() != attempt)
            tries.push_back(attempt);
        if (attempt == 0 && line == 10)
            std::ofstream(t.Native("list.csv"), std::ios::binary | std::ios::trunc) << small;
    };
    ASSERT_TRUE(CFileList::CountCSV(t.Win("list.csv"), count, &rep, options));
    EXPECT_EQ(tries, (std::vector<int>{0, 1}));
    ExpectSameFigures(count, rep, expected);

    // A list that changes under every read gives no figures at all.
    t.Write("list.csv", big);
    int changes = 0;
    options.afterLine = [&](int, int line) {
        if (line == 1)
            t.Write("list.csv", big + "again" + std::to_string(++changes) + ".jpg,1,00000001,\\,\r\n");
    };
    EXPECT_FALSE(CFileList::CountCSV(t.Win("list.csv"), count, &rep, options));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(rep.error, "the list kept changing while it was read");
    EXPECT_EQ(count.bytes, 0u);
}
