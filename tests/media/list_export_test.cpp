// The list exports: the CSV file, the XML spreadsheet (checked by xmllint)
// and what the save-file dialog shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "media/ListExport.h"
#include "media_test_util.h"

TEST(FileExportDialog, FilterNameAndSelectedEntry)
{
    // A filter's pattern is taken from its parentheses and appended as "text|pattern". Without a
    // proposed name the first pattern serves as the name. The index follows the last extension, so
    // "list.old.txt" selects entry 1; the match minds case, so "list.TXT" stays at entry 0.
    struct Case {
        const char* filter;
        const char* proposed;
        const char* wildcard;
        const char* name;
        int index;
    } cases[] = {
        {"HTML Document (*.html)", "Report.html", "HTML Document (*.html)|*.html", "Report.html", 0},
        {"HTML Document (*.html)", "", "HTML Document (*.html)|*.html", "*.html", 0},
        {"CSV file (*.csv)|Text (*.txt)", "list.old.txt", "CSV file (*.csv)|*.csv|Text (*.txt)|*.txt", "list.old.txt",
         1},
        {"CSV file (*.csv)|Text (*.txt)", "list.TXT", "CSV file (*.csv)|*.csv|Text (*.txt)|*.txt", "list.TXT", 0},
    };
    for (const Case& c : cases) {
        CFileExportDialog d("Select file name", c.filter, c.proposed);
        EXPECT_EQ(d.Wildcard(), c.wildcard) << c.proposed;
        EXPECT_EQ(d.FileName(), c.name) << c.proposed;
        EXPECT_EQ(d.FilterIndex(), c.index) << c.proposed;
    }
}

TEST(ListExport, ColumnsFollowTheScreenOrderOfPositionsTwoToSixteen)
{
    // Position i holds column 19 - i, so positions 2 to 16 give the columns 17 down to 3, 15 in
    // all. A column number that equalled its position would hide a mix-up of the two.
    std::vector<int> order;
    for (int i = 0; i < 20; ++i)
        order.push_back(19 - i);
    const std::vector<int> columns = ExportedColumns(order);
    ASSERT_EQ(columns.size(), 15u);
    EXPECT_EQ(columns.front(), 17);
    EXPECT_EQ(columns.back(), 3);
    // A shorter order is no error: the first two positions are dropped and the rest is kept.
    EXPECT_EQ(ExportedColumns({0, 1, 5, 2}), (std::vector<int>{5, 2}));
}

TEST(ListExport, CsvCellsLoseCommasAndAngleBrackets)
{
    // Without rows the header line still appears, ended by CR LF.
    EXPECT_EQ(MakeViewCsv({"Name", "Count"}, {}), "Name,Count\r\n");
    EXPECT_EQ(MakeViewCsv({"Name", "Count"}, {{"a,b<c>", "3"}, {"", "x"}}),
              "Name,Count\r\na b(c),3\r\n,x\r\n");
}

class SpreadsheetTest : public MediaTest {
protected:
    // The run's temporary folder lies below $TMPDIR, the user's data below
    // $XDG_DATA_HOME: here folders of the test's own.
    void SetUp() override
    {
        // The base makes the temporary folder that the two paths below lie in.
        MediaTest::SetUp();
        std::filesystem::create_directories(Native("tmp"));
        Keep("TMPDIR", Native("tmp"));
        Keep("XDG_DATA_HOME", Native("data"));
    }
    void TearDown() override
    {
        // Runs while TMPDIR still points into the test's folder and before the base deletes that
        // folder.
        RemovePrivateTempFolder();  // made under the test's folder
        // A variable that was not set before is removed again, not left as an empty string, since
        // programs may treat the two differently.
        for (const auto& [name, value] : kept) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        MediaTest::TearDown();
    }
    // Call this once for each name: TearDown restores in the order of saving, so a second entry
    // would put the test's own value back last.
    void Keep(const std::string& name, const std::string& value)
    {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        const char* old = std::getenv(name.c_str());
        kept.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
    // xmllint's verdict on the file, "" when well-formed.
    static std::string Lint(const std::string& windowsPath)
    {
        // The path is put in single quotes for the shell, so it must not contain one itself. Error
        // output is merged into the pipe, so even a warning with exit status 0 gives a non-empty
        // result.
        const std::string native = plat::NativePath(windowsPath);
        const std::string cmd = "xmllint --noout '" + native + "' 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[1024];
        for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        // pclose returns a wait status, not the bare exit code: an exit code of 1 shows as 256. If
        // xmllint is not installed the shell's failure lands here too, and the test fails instead
        // of passing unchecked.
        const int rc = p ? pclose(p) : -1;
        return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
    }
};

TEST_F(SpreadsheetTest, WellFormedUtf8WithEscapedTexts)
{
    // The input is in a single-byte encoding and the file in UTF-8, so \xf6 must come out as
    // \xc3\xb6. The text with \x07 matters for the lint check: XML 1.0 forbids that character, so
    // a file that held it raw would not be well-formed.
    std::string opened;
    const std::string path = ExportViewSpreadsheet(
        {"Name", "Sch\xf6n & <gut>"},
        {{"a,b<c>", "Tom & \"Jerry\" 'x'"}, {"\xc4\xd6\xdc\xe4\xf6\xfc\xdf", std::string("bell\x07tab\t", 9)}},
        [&](const std::string& p) {
            opened = p;
            return true;
        });
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(opened, path);
    EXPECT_EQ(Lint(path), "");
    const std::string xml = ReadNative(plat::NativePath(path));
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n", 0),
              0u);
    // The row count is the header plus two rows. The column count is 15 although only two columns
    // were passed.
    EXPECT_NE(xml.find("<Table ss:ExpandedColumnCount=\"15\" ss:ExpandedRowCount=\"3\">"), std::string::npos);
    EXPECT_NE(xml.find("<Cell ss:StyleID=\"s21\"><Data ss:Type=\"String\">Sch\xc3\xb6n &amp; &lt;gut&gt;</Data></Cell>"),
              std::string::npos);
    // In the rows angle brackets turn into parentheses and, unlike in the CSV file, the comma
    // stays. The header's "<gut>" above is escaped instead.
    EXPECT_NE(xml.find("<Cell><Data ss:Type=\"String\">a,b(c)</Data></Cell>"), std::string::npos);
    EXPECT_NE(xml.find(">Tom &amp; &quot;Jerry&quot; &apos;x&apos;<"), std::string::npos);
    EXPECT_NE(xml.find(">\xc3\x84\xc3\x96\xc3\x9c\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f<"), std::string::npos);
    EXPECT_NE(xml.find("<Font x:Family=\"Swiss\" ss:Bold=\"1\"/>"), std::string::npos);
    EXPECT_NE(xml.find(" <Worksheet ss:Name=\"NMCU\">"), std::string::npos);
}

TEST_F(SpreadsheetTest, EachWorkbookIsANewFileKeptInTheUsersExportsFolderAndTheLogNamesIt)
{
    // The desktop's program opens the file, and the user may save changes
    // there: it lies in the user's exports folder, outlives the run's end,
    // and a second export never replaces the first.
    GetLogList().RemoveAll();
    const std::string folder = plat::WindowsPath(Native("data")) + "\\NimbarCheck\\Exports\\";
    // If the temporary path had no Windows form the prefix would lose its first part and the
    // checks below would mean little.
    ASSERT_NE(folder, "\\NimbarCheck\\Exports\\");
    const std::string first = ExportViewSpreadsheet({"Name"}, {{"a"}}, [](const std::string&) { return true; });
    const std::string second = ExportViewSpreadsheet({"Name"}, {{"b"}}, [](const std::string&) { return true; });
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second) << "a second export does not replace the first";
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 4), ".XML");
        EXPECT_EQ(Lint(path), "");
    }
    std::vector<std::string> log;
    // RemoveHead gives an empty result once the list is empty. Draining it here also means that
    // the next line taken further down belongs to the failed export.
    while (auto e = GetLogList().RemoveHead())
        log.push_back(e->GetText());
    // The lines name the files as this machine does (no drive letter).
    EXPECT_EQ(log, (std::vector<std::string>{"View exported to " + plat::NativePath(first),
                                             "View exported to " + plat::NativePath(second)}));
    EXPECT_EQ(plat::NativePath(first).rfind(Native("data"), 0), 0u) << plat::NativePath(first);
    // The user edits the first and saves it; the program ends.
    std::ofstream(plat::NativePath(first), std::ios::binary | std::ios::app) << "<!-- saved -->\n";
    // Both workbooks are read after this call to show that they do not lie in the run's temporary
    // folder.
    RemovePrivateTempFolder();  // as the program's end does
    EXPECT_NE(ReadNative(plat::NativePath(first)).find("<!-- saved -->"), std::string::npos);
    EXPECT_NE(ReadNative(plat::NativePath(second)).find(">b<"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(Native("tmp"))) << "nothing of the run is left behind";

    // Where the folder cannot be made: a red line naming it, and no file.
    std::filesystem::remove_all(Native("data"));
    // A plain file now has the folder's name, so the folders below it cannot be created.
    WriteNative("data", "a file where the data folder would be");
    EXPECT_EQ(ExportViewSpreadsheet({"Name"}, {{"c"}}, [](const std::string&) { return true; }), "");
    const auto e = GetLogList().RemoveHead();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetText(), MakeRedText("Cannot create a file for the spreadsheet in " + Native("data") +
                                        "/NimbarCheck/Exports"));
}

TEST_F(SpreadsheetTest, NoRowsGiveTheHeaderRowAlone)
{
    const std::string path = ExportViewSpreadsheet({"Name"}, {}, [](const std::string&) { return true; });
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Lint(path), "");
    const std::string xml = ReadNative(plat::NativePath(path));
    EXPECT_NE(xml.find("ss:ExpandedRowCount=\"1\""), std::string::npos);
    // The first and the last match are the same, so there is no second row.
    EXPECT_EQ(xml.find("<Row>"), xml.rfind("<Row>"));
}

TEST_F(SpreadsheetTest, CsvExportAsksWritesAndStoresThePath)
{
    // The answer is still empty, which SaveFileUi treats as Cancel.
    EXPECT_FALSE(ExportViewCSV({"Name"}, {{"x"}}));  // cancelled
    EXPECT_EQ(ui.asked.back(), "Select file name|CSV file (*.csv)|*.csv|0|ExportView.csv");
    ui.answer = "M:\\view.csv";
    ASSERT_TRUE(ExportViewCSV({"Name"}, {{"x,y"}}));
    EXPECT_EQ(ReadNative(Native("view.csv")), "Name\r\nx y\r\n");
    ui.answer = "M:\\Missing\\view.csv";
    // The folder does not exist, so writing fails. This path is not remembered: the last dialog
    // below still proposes M:\view.csv.
    EXPECT_FALSE(ExportViewCSV({"Name"}, {{"x"}}));
    ui.answer.clear();
    ExportViewCSV({"Name"}, {});
    EXPECT_EQ(ui.asked.back(), "Select file name|CSV file (*.csv)|*.csv|0|M:\\view.csv");
}
