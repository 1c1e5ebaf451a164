// List texts, report rows, list order, location tests and the collection setup.
#include "settings_env.h"

#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/CollectionListOrder.h"

#include <ctime>

using TextsTest = ModelEnv;
namespace fs = std::filesystem;

TEST_F(TextsTest, StateFlagsAndStatusTexts)
{
    // The record has no trigger behind it, so the tests set the fields they need directly.
    CCollectionInfo c(nullptr, "Set");
    c.state = COLL_ONLINE;
    c.burned = 0;
    c.autoSetupSetAnswer = 0;
    // Two spaces lead the text even when no flag is set.
    EXPECT_EQ(c.GetStateFlagsText(), "  ");
    c.autoUpdate = c.iOwnCsv = true;
    c.leechFilter = 2;
    // A stands for autoUpdate, M for iOwnCsv and V for leech filter 2. In the next text B is
    // burned, C autoGetCsv, S autoSetup, R readOnly and P leech filter 1.
    EXPECT_EQ(c.GetStateFlagsText(), "  AMV");
    c.autoUpdate = c.iOwnCsv = false;
    c.burned = 1;
    c.autoGetCsv = c.autoSetup = c.readOnly = true;
    c.leechFilter = 1;
    EXPECT_EQ(c.GetStateFlagsText(), "  BCSRP");
    c.state = COLL_NOT_LOADED;
    EXPECT_EQ(c.GetStateFlagsText(), "  CSRP") << "never loaded: no B";

    struct Case { int state; bool isFinal, preFinal; const char* leech; const char* text; };
    // Round brackets mean neither final nor pre-final, square ones pre-final, and none final. The
    // stars for leeching appear only while the collection is online, so an offline one with a
    // leech status still reads "Off". A collection that is not set up ignores the pre-final mark
    // and keeps the round brackets.
    const Case cases[] = {
        {COLL_ONLINE, false, false, "Leeching", "*(On)*"},
        {COLL_ONLINE, false, true, "", "[On]"},
        {COLL_ONLINE, true, false, "", "On"},
        {COLL_OFFLINE, true, false, "Leeching", "Off"},
        {COLL_OFFLINE, false, false, "", "(Off)"},
        {COLL_OFFLINE, false, true, "", "[Off]"},
        {COLL_NOT_SET_UP, false, true, "", "(N/A)"},
        {COLL_NOT_SET_UP, true, false, "", "N/A"},
    };
    for (const auto& k : cases) {
        c.state = k.state;
        c.isFinal = k.isFinal;
        c.isPreFinal = k.preFinal;
        c.leechStatus = k.leech;
        EXPECT_EQ(c.GetOnlineText(), k.text) << k.text;
    }
}

TEST_F(TextsTest, SizeTexts)
{
    struct Case { int64_t bytes; const char* text; };
    // A unit is used up to 1000 and the division by 1024 drops the remainder. So 1001 bytes is
    // already "0 KB", 1024000 is 1000 KB and stays, and 1025024 is 1001 KB and moves on to "0 MB".
    // MB is the last step: ten GB are shown as 10240 MB.
    const Case cases[] = {
        {0, "0 bytes"},       {1000, "1000 bytes"}, {1001, "0 KB"},
        {1024000, "1000 KB"}, {1025024, "0 MB"},    {1048575, "0 MB"},
        {1048576, "1 MB"},    {10737418240LL, "10240 MB"},
    };
    CCollectionInfo c(nullptr, "Set");
    for (const auto& k : cases) {
        c.verifiedSize = k.bytes;
        EXPECT_EQ(c.GetVerifiedSizeText(), k.text) << k.bytes;
    }
}

TEST_F(TextsTest, MissingBytesRefreshTheCSVOnceWhenNegative)
{
    auto c = Load("Beach 1");
    // Reading the CSV size first gives the 300 that the difference is taken from: 300 - 100 = 200.
    ASSERT_EQ(c->GetCSVContentSize(), 300);
    c->verifiedSize = 100;
    EXPECT_EQ(c->GetMissingBytes(), 200);
    EXPECT_EQ(c->GetMissingSizeText(), "200 bytes");

    // A stale CSV size below the verified size: one refresh, then the difference.
    c->csvSize = 50;
    // 50 - 400 is negative, so the CSV is read again and gives 300. The result is still negative,
    // 300 - 400 = -100, and is returned as it is instead of starting another refresh.
    c->verifiedSize = 400;
    EXPECT_EQ(c->GetMissingBytes(), -100);
    EXPECT_EQ(c->csvSize, 300);

    // -1 marks a size as not read yet. The verified size then comes from the store as 0, while the
    // CSV size cannot be had from a missing file, and without it there is no difference to show.
    c->verifiedSize = -1;
    mdl::GetCollectionStore().WriteString("Beach 1", "VerifiedSize", "0");
    c->csvSize = -1;
    c->csvPath = "D:\\CSV\\missing_1.csv";
    EXPECT_EQ(c->GetMissingSizeText(), "N/A");
}

TEST_F(TextsTest, CSVStateAndDates)
{
    auto c = Load("Beach 2");
    mdl::GetCollectionStore().DeleteKey("Beach 2", "CSVState");
    c->csvPath = "D:\\CSV\\SET (PRE-FINAL-3).csv";
    // With the stored key gone and the field back at -1, the CSV's file name is what remains to
    // derive the state from.
    c->csvState = -1;
    EXPECT_EQ(c->GetCSVState(), 6);
    EXPECT_FALSE(HasB("Beach 2", "CSVState")) << "a derived state is not stored";
    c->SetCSVState(2);
    // Clearing the field makes the next call go to the store, so this checks what SetCSVState
    // wrote and not what it left in memory.
    c->csvState = -1;
    EXPECT_EQ(c->GetCSVState(), 2) << "the stored state wins over the name";

    // The CSV named above does not exist, so the date text is "N/A" and the sort time 0.
    EXPECT_EQ(c->GetCSVDateText(), "N/A");
    EXPECT_EQ(c->GetCSVSortTime(), 0);
    auto beach1 = Load("Beach 1");
    EXPECT_TRUE(beach1->GetCSVFileTime());
    // The tolerance is ten minutes because the time comes from the fixture's file and not from
    // this test.
    EXPECT_NEAR(beach1->GetCSVSortTime(), std::time(nullptr), 600);
    EXPECT_NE(beach1->GetCSVDateText(), "N/A");

    beach1->lastDownload = 1700000000;
    beach1->isFinal = false;
    beach1->isPreFinal = true;
    const std::string text = beach1->GetLastDownloadText();
    // The date follows the same bracket rule as the online text. Only the brackets are checked,
    // not the date between them.
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.back(), ']');
}

TEST_F(TextsTest, LocationTestsAndLeechFilter)
{
    CCollectionInfo c(nullptr, "Set");
    c.state = COLL_ONLINE;
    c.folderPath = "D:\\Coll";
    // The folder is upper-cased for the comparison but the argument is not, so callers must pass
    // upper-case text. IsOnlineBelowPath ignores case on both sides.
    EXPECT_TRUE(c.IsOnlineOnPath("D:\\COLL"));
    EXPECT_FALSE(c.IsOnlineBelowPath("D:\\COLL")) << "at the folder, not below it";
    EXPECT_FALSE(c.IsOnlineOnPath("d:\\coll")) << "the text is not upper-cased";
    c.folderPath = "D:\\Coll\\Set";
    EXPECT_TRUE(c.IsOnlineBelowPath("d:\\coll"));
    // On a path includes below it, so here both tests hold; at the folder itself only
    // IsOnlineOnPath does.
    EXPECT_TRUE(c.IsOnlineOnPath("D:\\COLL"));
    c.state = COLL_OFFLINE;
    EXPECT_FALSE(c.IsOnlineOnPath("D:\\COLL"));
    EXPECT_FALSE(c.IsOnlineBelowPath("D:\\COLL"));

    struct Case { const char* name; bool picture; };
    // What counts is the last extension, without regard to case: it must begin with "jp" and have
    // at least one more character. So "a.jp2" is a picture, while "x.jp" and "a.jpeg.avi" are not.
    const Case cases[] = {
        {"IMG.JPG", true}, {"Photo.jpeg", true}, {"a.jp2", true},   {"clip.avi", false},
        {"x.jp", false},   {"abc", false},       {"abcd", false},   {"a.jpeg.avi", false},
    };
    // Filter 0 lets all names through, 1 only pictures, and 2 only what is not a picture.
    for (const auto& k : cases) {
        c.leechFilter = 0;
        EXPECT_TRUE(c.PassesLeechFilter(k.name)) << k.name;
        c.leechFilter = 1;
        EXPECT_EQ(c.PassesLeechFilter(k.name), k.picture) << k.name;
        c.leechFilter = 2;
        EXPECT_EQ(c.PassesLeechFilter(k.name), !k.picture) << k.name;
    }
}

TEST_F(TextsTest, MissLeechAndViewTime)
{
    auto c = Load("Beach 1");
    // Without a leech filter the count is neither stored nor kept in the record. The same call
    // takes effect once a filter is set.
    c->SetMissLeech(5);
    EXPECT_FALSE(HasB("Beach 1", "MissLeech"));
    EXPECT_EQ(c->missingForLeech, 0);
    c->SetLeechFilter(1);
    c->SetMissLeech(5);
    EXPECT_EQ(B("Beach 1", "MissLeech"), "5");
    EXPECT_EQ(c->missingForLeech, 5);

    // With no view time stored, the answer is one day before now.
    EXPECT_NEAR(c->GetLastViewTime(), std::time(nullptr) - 86400, 5);
    c->SetLastViewTime();
    EXPECT_NEAR(c->GetLastViewTime(), std::time(nullptr), 5);
}

TEST_F(TextsTest, ReportRowsEscapeAndQuoteTheirFields)
{
    auto alpha = Load("Alpha");   // online, pre-final, burned, one of two files
    std::string row;
    alpha->GetHTMLReportRow(row);
    // The row's class joins the letters for pre-final (P) and incomplete (I); a final and complete
    // set gets "FC". The status cell lists the same letters, then B for burned. Quotes and angle
    // brackets are written as entities.
    EXPECT_EQ(row,
              "<tr class=\"PI\"><td>Alpha, &quot;the first&quot;</td><td>Alpha</td><td>1</td>"
              "<td>P,I,B,Online</td><td>Alpha (Pre-Final-2)_2.csv</td><td>ALPHA &lt;CD&gt;</td></tr>\n");
    std::string line;
    alpha->GetCSVReportLine(line);
    // The CSV line encloses only the display name in quotes, as it holds a comma and quotes, and
    // doubles the inner quotes. Angle brackets are left alone here.
    EXPECT_EQ(line, "\"Alpha, \"\"the first\"\"\",Alpha,1,Online,ALPHA <CD>,Alpha (Pre-Final-2)_2.csv,ALPHA <CD>\n");

    auto beach = Load("Beach 1");
    beach->SetVerified(3);
    beach->SetBurned("Disc 1");
    beach->GetHTMLReportRow(row);
    EXPECT_NE(row.find("<tr class=\"FC\">"), std::string::npos) << row;
    EXPECT_NE(row.find("<td>F,C,B,Online</td>"), std::string::npos) << row;

    auto unset = Load("Unset Set");
    unset->GetHTMLReportRow(row);
    EXPECT_NE(row.find(",Online</td>"), std::string::npos) << row;
    unset->GetCSVReportLine(line);
    EXPECT_EQ(line, "Unset Set,Unset Set,0,Offline,,,\n");

    EXPECT_EQ(unset->GetTempFolder(), "D:\\Extra\\NBTemp\\Unset Set\\");
}

TEST_F(TextsTest, ListOrder)
{
    // The compare function takes just the two records; column, direction and display mode come
    // from shared state set by SetCollectionListSort. Each check therefore depends on the last
    // call before it.
    CCollectionInfo a(nullptr, "Alpha"), b(nullptr, "beta");
    a.state = b.state = COLL_OFFLINE;
    a.burned = b.burned = 0;
    SetCollectionListSort(3, false, 0);
    EXPECT_LT(CompareCollectionsForList(&a, &b), 0) << "names without case";
    // A null record on either side compares as equal instead of being read.
    EXPECT_EQ(CompareCollectionsForList(&a, nullptr), 0);
    EXPECT_EQ(CompareCollectionsForList(nullptr, &b), 0);

    a.lastDownload = 2000;
    b.lastDownload = 1000;
    SetCollectionListSort(24, false, 0);
    EXPECT_LT(CompareCollectionsForList(&a, &b), 0) << "newest first";
    // The second argument turns the order round: 2000 against 1000 now gives a positive result.
    SetCollectionListSort(24, true, 0);
    EXPECT_GT(CompareCollectionsForList(&a, &b), 0);

    // 5 GiB and 1 GiB missing: 64-bit comparison.
    a.verifiedSize = b.verifiedSize = 0;
    // With nothing verified, the missing bytes are the CSV sizes. Their difference is 4 GiB,
    // exactly 2 to the 32nd, whose low 32 bits are all zero, so a result cut to 32 bits would call
    // the two equal.
    a.csvSize = 5LL << 30;
    b.csvSize = 1LL << 30;
    SetCollectionListSort(9, false, 0);
    EXPECT_GT(CompareCollectionsForList(&a, &b), 0);
    SetCollectionListSort(10, false, 0);
    EXPECT_EQ(CompareCollectionsForList(&a, &b), 0);

    // A difference of 0.00000001 is treated as a tie, one of 0.1 is not.
    a.statisticsValue = 0.50000001;
    b.statisticsValue = 0.5;
    SetCollectionListSort(15, false, 0);
    EXPECT_EQ(CompareCollectionsForList(&a, &b), 0);
    b.statisticsValue = 0.4;
    EXPECT_GT(CompareCollectionsForList(&a, &b), 0);

    // 10 - 4 = 6 files are missing against 10 - 8 = 2, so the first record sorts after the second
    // in column 6.
    a.csvCount = 10;
    a.count = 4;
    b.csvCount = 10;
    b.count = 8;
    SetCollectionListSort(6, false, 0);
    EXPECT_GT(CompareCollectionsForList(&a, &b), 0) << "more missing files";
    SetCollectionListSort(20, false, 0);
    EXPECT_EQ(CompareCollectionsForList(&a, &b), 0);

    a.setupText = "OK";
    b.setupText = "No CSV";
    // Both final and both offline gives the same online text "Off", which is what display mode 0
    // compares. Mode 3 compares the setup texts, where "OK" comes after "No CSV".
    a.isFinal = b.isFinal = true;
    SetCollectionListSort(4, false, 3);
    EXPECT_GT(CompareCollectionsForList(&a, &b), 0) << "setup texts in display mode 3";
    SetCollectionListSort(4, false, 0);
    EXPECT_EQ(CompareCollectionsForList(&a, &b), 0) << "both Off";
    // The sort choice outlives this test, so it is put back to column 0.
    SetCollectionListSort(0, false, 0);
}

TEST_F(TextsTest, NameMatching)
{
    CCollectionInfo c(nullptr, "Sunset");
    struct Case { const char* text; int match; };
    // 1 is an exact match. 2 means that the text without its closing digits is the start of the
    // name, or all of it, and has at least three characters: "Sun5" leaves "Sun" and matches,
    // "Su5" leaves "Su" and does not. Case counts.
    const Case cases[] = {{"Sunset", 1}, {"Sunset123", 2}, {"Sun5", 2}, {"Su5", 0}, {"S", 0}, {"sunset", 0}, {"Moon12", 0}};
    for (const auto& k : cases)
        EXPECT_EQ(c.MatchesName(k.text), k.match) << k.text;
}

TEST_F(TextsTest, VerifiedFromCSV)
{
    auto unset = Load("Unset Set");
    unset->SetVerifiedFromCSV();
    EXPECT_FALSE(HasB("Unset Set", "Verified")) << "no CSV: nothing happens";

    // Written before the load, so that the record starts out offline.
    WriteIniString("Beach 1", "status", "Off", kPictures);
    auto c = Load("Beach 1");
    ASSERT_EQ(c->state, COLL_OFFLINE);
    // With the count cleared, the 3 expected below can only come from the CSV.
    c->count = 0;
    c->SetVerifiedFromCSV();
    EXPECT_EQ(B("Beach 1", "Verified"), "3");
    EXPECT_EQ(B("Beach 1", "VerifiedSize"), "300");
    // The size goes to the collection store as VerifiedSize and to the trigger file as Size, so
    // both places are checked.
    EXPECT_EQ(A("Beach 1", "Size"), "300");
    EXPECT_EQ(A("Beach 1", "Count"), "3") << "an offline collection takes the count";
}

namespace {
// Answers the setup request without a window. The ok flag chooses between cancelling and returning
// a fixed set of new values.
class SetupDialog : public UserInteraction {
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return IDOK; }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
    bool EditCollectionSetup(CollectionSetupValues& v) override
    {
        // Copied before the decision, so a cancelled dialog also records what it was offered.
        shown = v;
        if (!ok)
            return false;
        v.folderPath = "D:\\Colls\\Beach Two";
        v.csvPath = "D:\\CSV\\Beach 1 (Final)_3.csv";
        v.iOwnCsv = true;
        v.autoGetCsv = false;
        v.autoUpdate = true;
        return true;
    }
    bool ok = false;
    CollectionSetupValues shown;
};
}  // namespace

TEST_F(TextsTest, SetupDialogAppliesItsResult)
{
    auto c = Load("Beach 2");
    EXPECT_FALSE(c->EditSetup()) << "no dialog: cancelled";
    SetupDialog dialog;
    // The model is given the address of a local object, so it must be set back to null before the
    // dialog goes out of scope.
    SetUserInteraction(&dialog);
    const std::string before = A("Beach 2", "Path");
    EXPECT_FALSE(c->EditSetup());
    EXPECT_EQ(A("Beach 2", "Path"), before) << "cancelled: nothing changes";
    EXPECT_EQ(dialog.shown.collectionName, "Beach 2");
    EXPECT_EQ(dialog.shown.displayName, "Beach Two");

    std::vector<std::string> renamed;
    // Records the old and new folder passed to the hook, to show that cached paths are told about
    // the move.
    GetModelHooks().renameCachePaths = [&](CCollectionInfo&, const std::string& from, const std::string& to) {
        renamed = {from, to};
    };
    dialog.ok = true;
    EXPECT_TRUE(c->EditSetup());
    SetUserInteraction(nullptr);
    EXPECT_EQ(A("Beach 2", "Path"), "D:\\Colls\\Beach Two");
    EXPECT_EQ(A("Beach 2", "csv"), "D:\\CSV\\Beach 1 (Final)_3.csv");
    EXPECT_EQ(B("Beach 2", "IOwnCSV"), "1");
    EXPECT_EQ(B("Beach 2", "AutoGetCSV"), "<none>") << "left off as the dialog showed it: not written";
    EXPECT_EQ(B("Beach 2", "AutoUpdate"), "1");
    // The count belongs to the newly chosen CSV, so accepting the dialog reads that file.
    EXPECT_EQ(c->csvCount, 3);
    // The old folder arrives with a closing separator and the new one just as it was typed.
    EXPECT_EQ(renamed, (std::vector<std::string>{"D:\\Colls\\Beach 2\\", "D:\\Colls\\Beach Two"}));
}

// A folder typed in Setup that is not there is made, empty, and the record
// points at it; its files stay where they were, and one line says where they
// are and how a move takes them along. A folder that is there says nothing.
TEST_F(TextsTest, SetupToAFolderNotThereSaysWhereTheFilesStay)
{
    fs::create_directories(root / "Colls" / "Beach 2");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // setup looks into the folder.
    std::ofstream(root / "Colls" / "Beach 2" / "a.jpg") << "picture";
    auto c = Load("Beach 2");
    SetupDialog dialog;
    dialog.ok = true;
    SetUserInteraction(&dialog);
    // The log is shared and may hold earlier lines, so it is emptied first; what is read
    // afterwards comes from EditSetup.
    while (GetLogList().RemoveHead()) {}
    EXPECT_TRUE(c->EditSetup());
    std::vector<std::string> lines;
    while (auto e = GetLogList().RemoveHead())
        if (e->GetText().find("Beach Two") != std::string::npos) lines.push_back(e->GetText());
    // Comparing the whole list also proves that just one line names the new folder.
    EXPECT_EQ(lines, std::vector<std::string>{MakeBlueText(
                         "Beach 2 now uses the new, empty folder D:\\Colls\\Beach Two\\; its files are still in "
                         "D:\\Colls\\Beach 2\\: to take them along, set its folder back to that one and use Move "
                         "collection...")});
    EXPECT_TRUE(fs::exists(root / "Colls" / "Beach 2" / "a.jpg")) << "the files stay";
    EXPECT_TRUE(fs::is_directory(root / "Colls" / "Beach Two"));
    EXPECT_EQ(A("Beach 2", "Path"), "D:\\Colls\\Beach Two");
    // Again, to the folder now there: nothing to say.
    EXPECT_TRUE(c->EditSetup());
    SetUserInteraction(nullptr);
    // The loop empties the whole log and keeps a hit once found. The record already uses this
    // folder, so no files are left behind this time.
    bool said = false;
    while (auto e = GetLogList().RemoveHead()) said = said || e->GetText().find("files are still in") != std::string::npos;
    EXPECT_FALSE(said);
}

// A folder typed in Setup that is there but empty leaves the files behind
// just the same: the same line says where they are.
TEST_F(TextsTest, SetupToAnEmptyFolderThatIsThereSaysWhereTheFilesStay)
{
    fs::create_directories(root / "Colls" / "Beach 2");
    std::ofstream(root / "Colls" / "Beach 2" / "a.jpg") << "picture";
    // Made beforehand, so the message must say "the empty folder" where the test above expects
    // "the new, empty folder".
    fs::create_directories(root / "Colls" / "Beach Two");
    auto c = Load("Beach 2");
    SetupDialog dialog;
    dialog.ok = true;
    SetUserInteraction(&dialog);
    while (GetLogList().RemoveHead()) {}
    EXPECT_TRUE(c->EditSetup());
    SetUserInteraction(nullptr);
    std::vector<std::string> lines;
    while (auto e = GetLogList().RemoveHead())
        if (e->GetText().find("Beach Two") != std::string::npos) lines.push_back(e->GetText());
    EXPECT_EQ(lines, std::vector<std::string>{MakeBlueText(
                         "Beach 2 now uses the empty folder D:\\Colls\\Beach Two\\; its files are still in "
                         "D:\\Colls\\Beach 2\\: to take them along, set its folder back to that one and use Move "
                         "collection...")});
    EXPECT_EQ(A("Beach 2", "Path"), "D:\\Colls\\Beach Two");
    EXPECT_TRUE(fs::exists(root / "Colls" / "Beach 2" / "a.jpg")) << "the files stay";
}
