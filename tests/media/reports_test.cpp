// The HTML and CSV collection reports: rows, status texts, totals and the
// backup shares, escaping and quoting, and the report task's file handling.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "media/CollectionReports.h"
#include "media_test_util.h"
#include "model/ModelHooks.h"

namespace {

// One collection in the order the tests list it: a `count` below `csvCount` makes it incomplete,
// and `cd` may be left out.
struct Row {
    std::string display;
    std::string name;
    int state;
    int count;
    int csvCount;
    std::string csv;
    int burned;
    int64_t size;
    std::string cd = "CD-1";
};

// Builds the record without reading a CSV file. The flags come from marks in the CSV's name, and
// `count` also fills the verified count.
CollectionPtr Make(const Row& s)
{
    auto c = std::make_shared<CCollectionInfo>(nullptr, s.name);
    c->displayName = s.display;
    c->state = s.state;
    c->count = s.count;
    c->verifiedCount = s.count;
    c->csvCount = s.csvCount;
    c->csvPath = "C:\\CSV\\" + s.csv;
    // Upper case lets the marks match in any case. The opening parenthesis is part of each mark,
    // so "(PRE-FINAL)" does not count as "(FINAL".
    const std::string u = UpperAnsi(s.csv);
    c->isReburn = u.find("(RE") != std::string::npos;
    // A re-burn counts as final as well, even when its name has no "(FINAL".
    c->isFinal = u.find("(FINAL") != std::string::npos || c->isReburn;
    c->isPreFinal = u.find("(PRE-") != std::string::npos;
    c->burned = s.burned;
    c->csvSize = s.size;
    c->cdName = s.cd;
    return c;
}

// Moves on by one character after each match, so overlapping matches would be counted too.
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

}  // namespace

TEST(CollectionReports, HtmlRowsStatusTotalsAndBackupShares)
{
    const std::vector<CollectionPtr> list = {
        Make({"zeta", "Z", COLL_OFFLINE, 10, 10, "Z (FINAL).csv", 1, 3000000000LL}),  // big, burned: weighs 6
        Make({"Alpha", "A", COLL_OFFLINE, 4, 4, "A (FINAL).csv", 0, 1000000000LL}),   // complete, not burned
        Make({"beta", "B", COLL_ONLINE, 3, 5, "B (RE-BURN).csv", 0, 1}),              // re-burn, incomplete
        Make({"Gamma", "G", COLL_NOT_SET_UP, 7, 7, "G (FINAL).csv", 0, 1}),           // not listed
        Make({"Delta", "D", COLL_NOT_LOADED, 7, 7, "D (FINAL).csv", 1, 1}),           // not listed
        Make({"eps", "E", COLL_ONLINE, 2, 2, "E (PRE-FINAL).csv", 0, 1}),
    };
    const std::string page = MakeHtmlReport(TakeReportRows(list), "01/02/2024 - 10:00:00");
    // Rows sorted by display name without case, each with its class and status.
    const char* rows[] = {
        "<tr class=\"FC\"><td>Alpha</td><td>A</td><td>4</td><td>F,C,Offline</td><td>A (FINAL).csv</td><td></td></tr>",
        "<tr class=\"RI\"><td>beta</td><td>B</td><td>3</td><td>R,I,Online</td><td>B (RE-BURN).csv</td><td></td></tr>",
        "<tr class=\"PC\"><td>eps</td><td>E</td><td>2</td><td>P,C,Online</td><td>E (PRE-FINAL).csv</td><td></td></tr>",
        "<tr class=\"FC\"><td>zeta</td><td>Z</td><td>10</td><td>F,C,B,Offline</td><td>Z (FINAL).csv</td>"
        "<td>CD-1</td></tr>",
    };
    // Each row must lie behind the one before, which checks the sorting along with the text. The
    // list above is not in display order.
    std::size_t last = 0;
    for (const char* row : rows) {
        const std::size_t at = page.find(row);
        ASSERT_NE(at, std::string::npos) << row;
        EXPECT_GT(at, last) << row;
        last = at;
    }
    EXPECT_EQ(page.find("<td>Gamma</td>"), std::string::npos);
    EXPECT_EQ(page.find("<td>Delta</td>"), std::string::npos);
    // Four rows are listed, with 4 + 3 + 2 + 10 = 19 files; the 7 files of each unlisted
    // collection are left out.
    EXPECT_NE(page.find("<tr><td>TOTAL</td><td>4</td><td>19</td><td></td><td></td></tr>"), std::string::npos);
    // Complete and final: Alpha (1 GB, weight 1) and zeta (3 GB, weight 6, burned).
    EXPECT_NE(page.find("<td>Collection based</td><td>50.0%</td>"), std::string::npos);
    // Weights: 6 of 6 + 1 = 85.7%. Sizes: 3 GB of 3 + 1 GB = 75.0%. The re-burn is incomplete and
    // "eps" is only pre-final, so neither enters the shares.
    EXPECT_NE(page.find("<td>Weighted Collection based</td><td>85.7%</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>Size based</td><td>75.0%</td>"), std::string::npos);
    EXPECT_NE(page.find("Updated &nbsp;-&nbsp; 01/02/2024 - 10:00:00</font></div>"), std::string::npos);
    // The closing text is 34 characters long, counting CR and LF.
    EXPECT_EQ(page.substr(page.size() - 34), "</td></tr></table></body></html>\r\n");
    // Equal counts mean that no line ends in a bare LF.
    EXPECT_EQ(Count(page, "\n"), Count(page, "\r\n"));
}

TEST(CollectionReports, HtmlEscapesEveryTextAndSaysNaForAZeroBase)
{
    // 0 of 3 files makes this collection incomplete: it is listed but adds nothing to the shares.
    // Its name, trigger, CSV and label each hold a character that HTML must escape.
    const std::vector<CollectionPtr> list = {
        Make({"<b>Tom & \"Jerry\"</b>", "T<1>", COLL_OFFLINE, 0, 3, "x&y.csv", 1, 0, "<cd>"}),
    };
    // The time text is passed in by the caller and is escaped like the rest.
    const std::string page = MakeHtmlReport(TakeReportRows(list), "<now>");
    EXPECT_NE(page.find("<td>&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;</td><td>T&lt;1&gt;</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td>x&amp;y.csv</td><td>&lt;cd&gt;</td>"), std::string::npos);
    EXPECT_NE(page.find("&lt;now&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<b>Tom"), std::string::npos);
    // No complete collection: every share has a zero base.
    EXPECT_EQ(Count(page, "<td>n/a</td>"), 3u);
    EXPECT_EQ(BackupPercentText(0, 0), "n/a");
    EXPECT_EQ(BackupPercentText(1, 3), "33.3%");
}

TEST(CollectionReports, CsvListsCompleteCollectionsAndQuotesFields)
{
    // The collection is final but has only 1 of 2 files, so the header line stands alone.
    EXPECT_EQ(MakeCsvReport(TakeReportRows({Make({"a", "A", COLL_OFFLINE, 1, 2, "A (FINAL).csv", 0, 1})})),
              "Name,Trigger,Count,Status,CDLabel,CSV,CD\r\n");
    // The first name holds a comma and quotes, so its field is quoted and the inner quotes are
    // doubled. "Ongoing" is complete but not final and is left out. "Ant" is not burned: its label
    // shows under CDLabel, but the last column stays empty.
    const std::vector<CollectionPtr> list = {
        Make({"Sea, \"blue\"", "S", COLL_ONLINE, 2, 2, "S (FINAL).csv", 1, 1, "Disc 7"}),
        Make({"Ant", "A", COLL_OFFLINE, 3, 3, "A_FINISHED.csv", 0, 1, "N1"}),
        Make({"Ongoing", "O", COLL_OFFLINE, 3, 3, "O.csv", 0, 1}),
    };
    // Set by hand, because Make() recognises only the marks with a parenthesis.
    list[1]->isFinal = true;  // "_FINISHED" names a final CSV too
    EXPECT_EQ(MakeCsvReport(TakeReportRows(list)), "Name,Trigger,Count,Status,CDLabel,CSV,CD\r\n"
                                   "Ant,A,3,Offline,N1,A_FINISHED.csv,\r\n"
                                   "\"Sea, \"\"blue\"\"\",S,2,Online,Disc 7,S (FINAL).csv,Disc 7\r\n");
}

class ReportTask : public MediaTest {};

TEST_F(ReportTask, WritesStoresAndOpensTheChosenFile)
{
    const std::vector<CollectionPtr> list = {Make({"a", "A", COLL_OFFLINE, 1, 1, "A (FINAL).csv", 0, 1})};
    std::vector<std::string> opened;
    auto open = [&](const std::string& p) {
        opened.push_back(p);
        return true;
    };
    // Cancel: nothing written, nothing opened.
    EXPECT_FALSE(RunCollectionReport(ReportKind::Html, TakeReportRows(list), open));
    // The dialog was shown even though the report was cancelled; with nothing stored yet it
    // proposes the default name.
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0], "Select file name|HTML Document (*.html)|*.html|0|Report.html");

    ui.answer = "M:\\r.html";
    ASSERT_TRUE(RunCollectionReport(ReportKind::Html, TakeReportRows(list), open));
    EXPECT_EQ(opened, std::vector<std::string>{"M:\\r.html"});
    EXPECT_NE(ReadNative(Native("r.html")).find("<td>TOTAL</td>"), std::string::npos);
    ui.answer = "M:\\r.csv";
    ASSERT_TRUE(RunCollectionReport(ReportKind::Csv, TakeReportRows(list), open));
    EXPECT_EQ(ReadNative(Native("r.csv")).substr(0, 5), "Name,");
    // The next report proposes the last file of its kind.
    ui.answer.clear();
    // Both calls are cancelled and serve only to show the proposed names. Three dialogs came
    // before them, so theirs are entries 3 and 4. Each kind remembers its own file.
    RunCollectionReport(ReportKind::Html, TakeReportRows(list), open);
    RunCollectionReport(ReportKind::Csv, TakeReportRows(list), open);
    EXPECT_EQ(ui.asked[3], "Select file name|HTML Document (*.html)|*.html|0|M:\\r.html");
    EXPECT_EQ(ui.asked[4], "Select file name|CSV file (*.csv)|*.csv|0|M:\\r.csv");
}

TEST_F(ReportTask, AFileThatCannotBeWrittenIsReportedAndNeitherStoredNorOpened)
{
    const std::vector<CollectionPtr> list = {Make({"a", "A", COLL_OFFLINE, 1, 1, "A (FINAL).csv", 0, 1})};
    bool opened = false;
    ui.answer = "M:\\NoSuchFolder\\r.html";
    // The log is shared by the whole process, and an older line would come before the one checked
    // at the end.
    GetLogList().RemoveAll();
    // The callback sets the flag if it is called at all, and so shows whether an unwritten file
    // was opened.
    EXPECT_FALSE(RunCollectionReport(ReportKind::Html, TakeReportRows(list), [&](const std::string&) { return opened = true; }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(plat::ProfileGetString("Path", "LastSaveReport", "", GetSettingsIniPath()), "");
    std::string log;
    while (auto e = GetLogList().RemoveHead())
        log += e->GetText() + "\n";
    // Only the first 30 characters are compared, so the rest of the message may differ.
    EXPECT_EQ(log.rfind(MakeRedText("Cannot write the report M:\\NoSuchFolder\\r.html").substr(0, 30), 0), 0u) << log;
}

TEST_F(ReportTask, ThePageMeasuresTheCsvsNotMeasuredYetOnceItsFileIsChosen)
{
    // A copy, since the next step changes the hooks that the whole process shares; the last line
    // of the test puts them back.
    const ModelHooks saved = GetModelHooks();
    std::vector<std::string> measured;
    // Replaces the measuring with fixed sizes and records which paths were asked for. The first
    // number is the one that ends up in `csvSize`.
    GetModelHooks().csvTotals = [&](const std::string& path, const std::atomic<bool>*) {
        measured.push_back(path);
        return CsvTotals{3000000000LL, 3100000000LL};
    };
    WriteNative("CSV/Z (FINAL).csv", "z.jpg,10,00000000\r\n");
    // A size of -1 marks a CSV that has not been measured. Make() places the file on C:, so the
    // path is then pointed at the one just written below M:.
    auto zeta = Make({"zeta", "Z", COLL_OFFLINE, 10, 10, "Z (FINAL).csv", 1, -1});
    zeta->csvPath = "M:\\CSV\\Z (FINAL).csv";
    const std::vector<CollectionPtr> list = {
        zeta, Make({"Alpha", "A", COLL_OFFLINE, 4, 4, "A (FINAL).csv", 0, 1000000000LL})};
    auto open = [](const std::string&) { return true; };

    EXPECT_FALSE(RunCollectionReport(ReportKind::Html, TakeReportRows(list), open));
    EXPECT_TRUE(measured.empty()) << "a cancelled report reads no CSV";

    // Stopped before it measures: no CSV read, no page written.
    ui.answer = "M:\\stopped.html";
    // The flag passed in means "go on", so false stops the task, the reverse of what the
    // variable's name suggests.
    const std::atomic<bool> stopped{false};
    EXPECT_FALSE(RunCollectionReport(ReportKind::Html, TakeReportRows(list), open, &stopped));
    EXPECT_TRUE(measured.empty());
    EXPECT_FALSE(std::filesystem::exists(Native("stopped.html")));

    ui.answer = "M:\\r.html";
    ASSERT_TRUE(RunCollectionReport(ReportKind::Html, TakeReportRows(list), open));
    // Alpha already has a size, so only zeta's CSV is measured.
    EXPECT_EQ(measured, std::vector<std::string>{zeta->csvPath});
    const std::string page = ReadNative(Native("r.html"));
    // The share uses the fresh measurement: 3 GB of 3 + 1 GB is 75.0%.
    EXPECT_NE(page.find("<td>Size based</td><td>75.0%</td>"), std::string::npos) << page;
    EXPECT_EQ(zeta->csvSize, 3000000000LL) << "the record keeps the size measured";
    GetModelHooks() = saved;
}
