// A collection's new CSV: assignment with the old one archived, the hunt in
// folders, the comparison of two lists, the purge of final collections.
#include <ctime>
#include <functional>
#include <thread>

#include "foundation/Locks.h"
#include "foundation/Log.h"
#include "foundation/ViewSink.h"
#include "model/CsvPlacing.h"
#include "model/NewCsv.h"
#include "model/RemovedDirs.h"
#include "settings_env.h"
#include "platform/FaultPoint.h"
#include "platform/ProfileIniTesting.h"
#include "tests/support/OtherVolume.h"

namespace fs = std::filesystem;

namespace {

class HintRecorder : public ViewSink {
public:
    intptr_t Send(const ViewMessage&) override { return 0; }
    void Post(const ViewMessage&) override {}
    void UpdateAllViews(int hint, const std::string& collection) override { hints.emplace_back(hint, collection); }
    std::vector<std::pair<int, std::string>> hints;
};

// A CSV list of `rows` rows; row i names "f<i>.jpg" with size 1000 + i and
// CRC i + offset + 1, so two lists share the rows whose CRCs coincide.
std::string Rows(int rows, int offset = 0)
{
    std::string text;
    char line[64];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line, "f%d.jpg,%d,%08x,,\r\n", i, 1000 + i, i + offset + 1);
        text += line;
    }
    return text;
}

std::string DrainLog()
{
    std::string all;
    while (auto e = GetLogList().RemoveHead())
        all += e->GetText() + "\n";
    return all;
}

}  // namespace

class NewCsv : public ModelEnv {
protected:
    void TearDown() override
    {
        SetViewSink(nullptr);
        GetLogList().RemoveAll();
        ModelEnv::TearDown();
    }
    // "Beach 1" with its CSV at `csv` (a list of `rows` rows).
    std::shared_ptr<CCollectionInfo> WithCsv(const std::string& csv, int rows)
    {
        WriteText(csv, Rows(rows));
        auto c = Load("Beach 1");
        c->SetCSVPath(csv, true, true);
        return c;
    }
    bool Exists(const std::string& win) const { return fs::exists(Native(win)); }
};

TEST_F(NewCsv, ANewerCsvTakesTheOldOnesPlaceAndTheOldOneIsArchivedNotOverwritten)
{
    auto c = WithCsv("D:\\CSV\\Set_118.csv", 118);
    WriteText("D:\\Extra\\OldCSV\\Set_118.csv", "an earlier archive\n");
    WriteText("D:\\Extra\\NBTemp\\Set (Final)_120.csv", Rows(120));

    EXPECT_EQ(c->AssignNewCSV("D:\\Extra\\NBTemp\\Set (Final)_120.csv", true), "D:\\CSV\\Set (Final)_120.csv");
    EXPECT_EQ(c->GetCSVName(), "D:\\CSV\\Set (Final)_120.csv");
    EXPECT_EQ(A("Beach 1", "csv"), "D:\\CSV\\Set (Final)_120.csv");
    EXPECT_FALSE(Exists("D:\\CSV\\Set_118.csv"));
    EXPECT_FALSE(Exists("D:\\CSV\\Set_118.csv.Tmp"));
    EXPECT_FALSE(Exists("D:\\Extra\\NBTemp\\Set (Final)_120.csv"));
    // The earlier archive stays; the replaced CSV sits beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(Native("D:\\Extra\\OldCSV")), fs::directory_iterator()), 2);
    std::ifstream earlier(Native("D:\\Extra\\OldCSV\\Set_118.csv"));
    std::string first;
    std::getline(earlier, first);
    EXPECT_EQ(first, "an earlier archive");
}

TEST_F(NewCsv, AFileThatCannotBePlacedOrReadLeavesTheCsvAsItWas)
{
    auto c = WithCsv("D:\\CSV\\Set_40.csv", 40);
    // Not a list at all: an error page saved under a CSV's name.
    WriteText("D:\\Extra\\NBTemp\\Set_45.csv", "<html><body>502 Bad Gateway</body></html>\r\n");
    EXPECT_EQ(c->AssignNewCSV("D:\\Extra\\NBTemp\\Set_45.csv", true), "");
    EXPECT_EQ(c->GetCSVName(), "D:\\CSV\\Set_40.csv");
    EXPECT_TRUE(Exists("D:\\CSV\\Set_40.csv"));
    EXPECT_TRUE(Exists("D:\\Extra\\NBTemp\\Set_45.csv"));
    EXPECT_NE(DrainLog().find("\x03" "04"), std::string::npos);

    // An empty file is dropped, nothing else changes.
    WriteText("D:\\Extra\\NBTemp\\Set_46.csv", "");
    EXPECT_EQ(c->AssignNewCSV("D:\\Extra\\NBTemp\\Set_46.csv", true), "");
    EXPECT_EQ(c->GetCSVName(), "D:\\CSV\\Set_40.csv");
    EXPECT_NE(DrainLog().find("Zero size CSV Beach 1 Set_46.csv"), std::string::npos);
}

TEST_F(NewCsv, SameNameWithOtherContentIsAChangeMarkedInThePreviousPath)
{
    auto c = WithCsv("D:\\CSV\\Set_40.csv", 40);
    WriteText("D:\\Extra\\NBTemp\\Set_40.csv", Rows(40, 7));
    EXPECT_EQ(c->AssignNewCSV("D:\\Extra\\NBTemp\\Set_40.csv", true), "D:\\CSV\\Set_40.csv");
    EXPECT_EQ(c->GetOldCSVName(), "D:\\CSV\\Set_40.csv - Different CRC32");
    EXPECT_TRUE(Exists("D:\\Extra\\OldCSV\\Set_40.csv"));
}

TEST_F(NewCsv, CompareWithRepositoryCsv)
{
    struct Case {
        const char* current;
        int currentRows;
        const char* candidate;
        int candidateRows;
        int candidateOffset;  // rows from this index on differ
        bool taken;
        const char* text;
    };
    const Case cases[] = {
        {"Set_9.csv", 9, "Set_10.csv", 10, 1, true, ""},     // 1 shared >= 0.9
        {"Set_20.csv", 20, "Set_25.csv", 25, 1, false, "Set_25.csv does not have enough files"},
        {"Set_20.csv", 20, "Set (Final)_25.csv", 25, 0, true, ""},  // a higher tag wins
        {"Set_20.csv", 20, "Set_19.csv", 19, 19, false, ""},        // fewer rows
        {"Set (Final)_20.csv", 20, "Set (Final)_20.csv", 20, 3, true, "is different on repository"},
        {"Set (Final)_20.csv", 20, "Set (Final)_20.csv", 20, 20, false, ""},  // same content
    };
    for (const Case& k : cases) {
        const std::string current = std::string("D:\\CSV\\") + k.current;
        const std::string candidate = std::string("D:\\Extra\\NBTemp\\") + k.candidate;
        WriteText(current, Rows(k.currentRows));
        // The first `candidateOffset` rows are shared, the rest differ.
        std::string text = Rows(k.candidateOffset);
        std::string other = Rows(k.candidateRows, 5000);
        std::size_t skip = 0;
        for (int i = 0; i < k.candidateOffset; ++i)
            skip = other.find('\n', skip) + 1;
        WriteText(candidate, text + other.substr(skip));
        std::string note;
        EXPECT_EQ(CCollectionInfo::CompareWithRepositoryCSV(note, current, candidate), k.taken) << k.candidate;
        EXPECT_NE(note.find(k.text), std::string::npos) << note;
        fs::remove(Native(current));
        fs::remove(Native(candidate));
    }
}

TEST_F(NewCsv, HuntTakesTheNewestFittingCsvOfTheSameVolume)
{
    auto c = WithCsv("D:\\CSV\\Set CD1_30.csv", 30);
    doc->csvHuntFolders = {"D:\\Hunt\\"};
    WriteText("D:\\Hunt\\Set CD1_40.csv", Rows(40));
    WriteText("D:\\Hunt\\Set CD1_35.csv", Rows(35));
    WriteText("D:\\Hunt\\Set CD12_38.csv", Rows(38));
    WriteText("D:\\Hunt\\Set CD1_20.csv", Rows(20));

    EXPECT_TRUE(c->SearchCSV());
    EXPECT_EQ(c->GetCSVName(), "D:\\CSV\\Set CD1_40.csv");
    // Another volume's list is never touched; the older issues are archived.
    EXPECT_TRUE(Exists("D:\\Hunt\\Set CD12_38.csv"));
    for (const char* archived : {"Set CD1_30.csv", "Set CD1_35.csv", "Set CD1_20.csv"})
        EXPECT_TRUE(Exists(std::string("D:\\Extra\\OldCSV\\") + archived)) << archived;
}

TEST_F(NewCsv, AMissingCsvIsFoundBesideItselfAndBurnedOrOwnCsvsAreArchived)
{
    auto c = WithCsv("D:\\CSV\\Set_40.csv", 40);
    fs::remove(Native("D:\\CSV\\Set_40.csv"));
    WriteText("D:\\CSV\\Set_45.csv", Rows(45));
    EXPECT_TRUE(c->HasCSVFile(true));
    EXPECT_EQ(c->GetCSVName(), "D:\\CSV\\Set_45.csv");
    EXPECT_NE(DrainLog().find("Changed\x03 CSV for Beach 1. New file: D:\\CSV\\Set_45.csv - Old file (no longer "
                              "existing) : D:\\CSV\\Set_40.csv"),
              std::string::npos);

    c->SetIOwnCSV(true);
    doc->csvHuntFolders = {"D:\\Hunt\\"};
    WriteText("D:\\Hunt\\Set_50.csv", Rows(50));
    EXPECT_FALSE(c->SearchCSV());
    EXPECT_EQ(c->GetCSVName(), "D:\\CSV\\Set_45.csv");
    EXPECT_TRUE(Exists("D:\\Extra\\OldCSV\\Set_50.csv"));

    doc->csvHuntFolders.clear();
    EXPECT_FALSE(c->SearchCSV());
}

TEST_F(NewCsv, TotalsCountRowsWhoseNamesHoldACommaAndTheDiscSize)
{
    WriteText("D:\\CSV\\Set_3.csv", "\"a, b.jpg\",1000,00000001,,\r\nc.jpg,2000,00000002,,\r\nd.jpg,3000,00000003,,\r\n");
    auto c = Load("Beach 1");
    c->SetCSVPath("D:\\CSV\\Set_3.csv", true, true);
    EXPECT_EQ(c->GetCSVContentSize(), 6000);
    EXPECT_GT(c->GetCSVSizeCD(), 0);
}

TEST_F(NewCsv, DefaultCsvNameAndTheNewCsvReport)
{
    auto c = Load("Unset Set");
    c->SetCSVState(2);
    EXPECT_EQ(c->AssignDefaultCSVName(), c->GetDefaultCSVFolder() + "Unset Set(Final)_0.csv");
    EXPECT_EQ(c->AssignDefaultCSVName(), c->GetDefaultCSVFolder() + "Unset Set(Final)_0.csv");

    struct Case {
        const char* details;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\r\nb\n", {"a\r", "b"}},
        {"a\nb", {"a", "b"}},
        {"", {}},
    };
    for (const Case& k : cases) {
        std::vector<std::string> lines;
        SplitTextIntoLines(lines, k.details);
        std::vector<std::string> expected;
        for (const std::string& l : k.lines)
            expected.push_back(MakeRedText(l));
        EXPECT_EQ(lines, expected) << k.details;
    }
    DrainLog();
    WriteText(c->GetCSVName(), Rows(2));
    LogNewCSV(*c, 1000000001, "", 1.5);
    const std::string log = DrainLog();
    EXPECT_NE(log.find("CSV content size 1000000001 bytes (953.67MB/0.93GB)"), std::string::npos) << log;
}

// --- the purge of final collections ---------------------------------------------

TEST_F(NewCsv, FinalCollectionsAreDueAfterMoreThan120HoursAndStaleEntriesGo)
{
    HintRecorder views;
    SetViewSink(&views);
    for (const char* name : {"Beach 1", "Beach 2", "Alpha"})
        Load(name);
    fs::create_directories(Native("D:\\Extra\\Removed\\BEACH 1"));
    fs::create_directories(Native("D:\\Extra\\Removed\\BEACH 2"));
    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string finalIni = doc->GetFinalIniPath();
    WriteText(finalIni, "[Gone]\r\nFinalTime=1\r\n"
                        "[Beach 1]\r\nFinalTime=" + std::to_string(now - 121 * 3600) + "\r\n"
                        "[Beach 2]\r\nFinalTime=" + std::to_string(now - 120 * 3600 + 60) + "\r\n"
                        "[Alpha]\r\nFinalTime=" + std::to_string(now - 500 * 3600) + "\r\n");

    EXPECT_TRUE(doc->CheckFinalCollections());
    ASSERT_EQ(views.hints.size(), 1u);
    EXPECT_EQ(views.hints[0], std::make_pair(int(HINT_PURGE_DUE), std::string("Beach 1")));
    plat::ProfileFlushCache();
    EXPECT_FALSE(plat::ProfileHasKey("Gone", "FinalTime", finalIni));
    EXPECT_FALSE(plat::ProfileHasKey("Alpha", "FinalTime", finalIni));  // no Removed sub-folder
    EXPECT_TRUE(plat::ProfileHasKey("Beach 2", "FinalTime", finalIni));
}

TEST_F(NewCsv, AtMostFiveCollectionsAreDueAtOneCall)
{
    HintRecorder views;
    SetViewSink(&views);
    const long long old = static_cast<long long>(std::time(nullptr)) - 200 * 3600;
    std::string text;
    for (int i = 1; i <= 7; ++i) {
        const std::string name = "SET" + std::string(1, char('A' + i));
        doc->collectionMap[name] = std::make_shared<CCollectionInfo>(Trigger().get(), name);
        records.push_back(doc->collectionMap[name]);
        fs::create_directories(Native("D:\\Extra\\Removed\\" + name));
        text += "[" + name + "]\r\nFinalTime=" + std::to_string(old) + "\r\n";
    }
    WriteText(doc->GetFinalIniPath(), text);
    doc->CheckFinalCollections();
    ASSERT_EQ(views.hints.size(), 5u);
    EXPECT_EQ(views.hints[4].second, "SETF");
}

TEST_F(NewCsv, PurgeDeletesOnlyTheCollectionsOwnRemovedFolder)
{
    auto c = Load("Beach 1");
    const std::string finalIni = doc->GetFinalIniPath();
    c->SetFinalTime(false);
    WriteText("D:\\Extra\\Removed\\BEACH 1\\x.jpg", "x");
    WriteText("D:\\Extra\\Removed\\2019\\other.jpg", "kept");
    c->PurgeRemovedPath();
    EXPECT_FALSE(Exists("D:\\Extra\\Removed\\BEACH 1"));
    EXPECT_TRUE(Exists("D:\\Extra\\Removed\\2019\\other.jpg"));
    EXPECT_FALSE(plat::ProfileHasKey("Beach 1", "FinalTime", finalIni));
    EXPECT_NE(DrainLog().find("\"Removed\" path for Beach 1 purged"), std::string::npos);

    // The script's own folder lies inside: nothing is deleted.
    doc->scriptFolder = "D:\\Extra\\Removed\\BEACH 1\\Script\\";
    WriteText("D:\\Extra\\Removed\\BEACH 1\\Script\\keep.ini", "k");
    c->PurgeRemovedPath();
    EXPECT_TRUE(Exists("D:\\Extra\\Removed\\BEACH 1\\Script\\keep.ini"));
    EXPECT_NE(DrainLog().find("Could not purge path for Beach 1"), std::string::npos);
}

TEST_F(NewCsv, NukeForgetsTheCollectionButKeepsAFolderWithFiles)
{
    auto c = Load("Beach 1");
    WriteText(doc->GetCacheFolder() + "BEACH 1.cac", "c");
    WriteText("D:\\Colls\\Beach 1\\kept.jpg", "k");
    c->SetPriority(3);
    c->Nuke();
    plat::ProfileFlushCache();
    EXPECT_FALSE(HasA("Beach 1", "csv"));
    EXPECT_FALSE(HasB("Beach 1", "Priority"));
    EXPECT_FALSE(Exists(doc->GetCacheFolder() + "BEACH 1.cac"));
    EXPECT_TRUE(Exists("D:\\Colls\\Beach 1\\kept.jpg"));
}

// A record whose list is missing (away for a moment, on a drive not
// there) keeps naming it, and what lies at the default place stays; one
// that names no list file at all is left as it is too (a folder never
// becomes its list).
TEST_F(NewCsv, MovingAMissingCsvOrAnEmptyPathChangesNothing)
{
    auto c = Load("Unset Set");
    c->SetCSVPath("D:\\Nowhere\\Unset.csv", true, false);
    WriteText(c->GetDefaultCSVFolder() + "Unset.csv", "another list\r\n");
    DrainLog();
    EXPECT_FALSE(c->MoveCSV(true));
    EXPECT_EQ(c->GetCSVName(), "D:\\Nowhere\\Unset.csv");
    EXPECT_TRUE(Exists(c->GetDefaultCSVFolder() + "Unset.csv")) << "nothing is made room for";
    EXPECT_NE(DrainLog().find("CSV for " + c->GetName() +
                              " not found: D:\\Nowhere\\Unset.csv is not there; its record keeps naming it"),
              std::string::npos);

    c->SetCSVPath("", true, false);
    DrainLog();
    EXPECT_FALSE(c->MoveCSV(true));
    EXPECT_EQ(c->GetCSVName(), "");
    EXPECT_FALSE(HasA("Unset Set", "csv"));
    EXPECT_NE(DrainLog().find("CSV for " + c->GetName() + " not found: its record names no CSV file; nothing moved"),
              std::string::npos);
}

// A list's move settled from its note (the record's change naming the new
// place not on disk) by a load while the script writes the trigger file
// anew: the file does not show the record, so nothing is judged from it.
// The list stays where it went, the note too, with a line; once the file
// shows the record whole again, the move is settled and the note goes.
TEST_F(NewCsv, AListMoveSettledWhileTheTriggerFileIsWrittenAnewLeavesTheListWhereItWent)
{
    auto c = WithCsv("D:\\Lists\\Set_40.csv", 40);
    const std::string from = c->GetCSVName(), to = c->GetDefaultCSVFolder() + "Set_40.csv";
    ASSERT_TRUE(NoteListMove(c->GetName(), from, to));
    fs::rename(Native(from), Native(to));
    std::ifstream in(Native(kPictures), std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    in.close();
    WriteText(kPictures, "");  // the script's rewrite has begun
    plat::ProfileFlushCache();
    DrainLog();
    EXPECT_EQ(SettleInterruptedCsvPlacings({c}), 0);
    EXPECT_TRUE(Exists(to));
    EXPECT_FALSE(Exists(from)) << "not taken back on a file that does not show the record";
    EXPECT_NE(B("Beach 1", "NewCSV"), "<none>") << "the note stays";
    const std::string log = DrainLog();
    EXPECT_NE(log.find("The CSV of Beach 1 was being moved when the program ended, and its record cannot be read "
                       "whole now"),
              std::string::npos)
        << log;

    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    WriteText(kPictures, text.replace(at, from.size(), to));  // written whole, naming the list where it went
    plat::ProfileFlushCache();
    EXPECT_EQ(SettleInterruptedCsvPlacings({c}), 1);
    EXPECT_TRUE(Exists(to));
    EXPECT_EQ(A("Beach 1", "csv"), to);
    EXPECT_EQ(B("Beach 1", "NewCSV"), "<none>");
}

// The file work names the list in the record's trigger file at once; the
// record's take later must not write that name again: a csv= the script
// wrote meanwhile (it moved the list on) stays as the script left it, and
// the list where the script put it.
TEST_F(NewCsv, TheRecordsTakeKeepsACsvTheScriptWroteAfterTheListWasNamed)
{
    struct Case {
        const char* name;
        // The file work; gives the take to run later and the list it named.
        std::function<std::pair<std::function<void()>, std::string>(CCollectionInfo&)> work;
    };
    const std::vector<Case> cases = {
        {"a moved list",
         [](CCollectionInfo& c) {
             auto m = std::make_shared<CsvMove>(CsvMove::Of(c));
             EXPECT_TRUE(MoveCsvFile(*m, c.GetName(), true));
             return std::make_pair(std::function<void()>([&c, m] { TakeMovedCSV(c, *m); }), m->to);
         }},
        {"a new list",
         [this](CCollectionInfo& c) {
             WriteText("D:\\Extra\\NBTemp\\Set_41.csv", Rows(41));
             const PlacedCsv placed = PlaceNewCSV(CsvOwner::Of(c), "D:\\Extra\\NBTemp\\Set_41.csv");
             return std::make_pair(std::function<void()>([&c, placed] { TakePlacedCSV(c, placed, true); }),
                                   placed.path);
         }},
    };
    GetProgramSettings().moveCsv = 1;  // nor is the script's list moved on into the CSV folder
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = WithCsv("D:\\Lists\\Set_40.csv", 40);
        auto [take, named] = k.work(*c);
        ASSERT_FALSE(named.empty());
        ASSERT_EQ(A("Beach 1", "csv"), named);
        // The script moves the list on and names it where it put it.
        const std::string scripts = "D:\\Lists2\\" + named.substr(named.rfind('\\') + 1);
        fs::create_directories(Native(scripts).parent_path());
        fs::rename(Native(named), Native(scripts));
        std::ifstream in(Native(kPictures), std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        in.close();
        const std::size_t at = text.find(named);
        ASSERT_NE(at, std::string::npos);
        WriteText(kPictures, text.replace(at, named.size(), scripts));

        take();
        plat::ProfileFlushCache();
        EXPECT_EQ(A("Beach 1", "csv"), scripts);
        EXPECT_EQ(c->GetCSVName(), scripts) << "the record follows its file";
        EXPECT_TRUE(fs::exists(Native(scripts)));
        fs::remove_all(Native("D:\\Lists2"));
        fs::remove_all(Native("D:\\CSV\\Set_40.csv"));
    }
}

// A list moved to another disk is copied there, named there by its record,
// and only then removed from its old place: with the disks filling from any
// write of the move on, the list is whole at the one place its record names
// (where the record cannot name the copy, the copy goes and the list stays).
// A start that finds the list at both places (a cut between the copy and
// the source's removal) keeps the one the record names.
TEST_F(NewCsv, AListMovedToAnotherDiskIsWholeWhereItsRecordNamesItAndNowhereElse)
{
    OtherVolume disk(Native("D:\\Other"), "8m");
    if (!disk.mounted)
        GTEST_SKIP() << disk.why;
    const std::string bytes = Rows(40);
    const auto wholeOnlyAtNamed = [&](const std::string& from, const std::string& to, const std::string& log) {
        plat::ProfileFlushCache();
        const std::string named = A("Beach 1", "csv");
        EXPECT_TRUE(named == from || named == to) << named;
        const std::string other = named == from ? to : from;
        std::ifstream in(Native(named), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << "whole where its record names it";
        EXPECT_FALSE(Exists(other)) << "and nowhere else\n" << log;
        return named;
    };
    // The disks full from the Nth write on.
    bool refusedOnce = false;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("full from write " + std::to_string(n));
        auto c = WithCsv("D:\\Lists\\Set_40.csv", 40);
        const std::string chosen = "D:\\Other\\Chosen" + std::to_string(n) + "\\", to = chosen + "Set_40.csv";
        const std::string from = c->GetCSVName();
        fs::create_directories(Native(chosen));
        DrainLog();
        plat::fault::FaultPlan plan;
        plan.kinds = plat::fault::kAnyKind & ~(plat::fault::kUnlink | plat::fault::kRmdir);
        plan.nth = n;
        plan.times = 0;
        plan.error = ENOSPC;
        plan.shortWrite = true;
        plan.everyThread = true;
        int failed = 0;
        {
            plat::fault::FaultArmed full(plan);
            c->MoveCSVToLocation(chosen);
            failed = full.Failed();
        }
        std::string log = DrainLog();
        if (Exists(from) && Exists(to) && log.find("the next start looks at it again") != std::string::npos) {
            // Not known on the disk yet: the note stays, and a start keeps
            // the list its record names.
            EXPECT_NE(B("Beach 1", "NewCSV"), "<none>");
            SettleInterruptedCsvPlacings({c});
            log += DrainLog();
        }
        const std::string named = wholeOnlyAtNamed(from, to, log);
        EXPECT_EQ(c->GetCSVName(), named);
        if (named == from && failed > 0) {
            EXPECT_NE(log.find("The CSV of Beach 1 is not moved"), std::string::npos) << log;
            refusedOnce = refusedOnce || log.find("its record could not name it at " + to) != std::string::npos;
        }
        fs::remove_all(Native(chosen));
        fs::remove_all(Native(from));
        if (failed == 0)
            break;
        ASSERT_LT(n, 60);
    }
    EXPECT_TRUE(refusedOnce) << "a run met the record's refusal after the copy was made";

    // A start between the copy's naming and the source's removal.
    for (const bool recordNamesCopy : {false, true}) {
        SCOPED_TRACE(recordNamesCopy ? "the record names the copy" : "the record names the source");
        auto c = WithCsv("D:\\Lists\\Set_40.csv", 40);
        const std::string from = c->GetCSVName(), to = std::string("D:\\Other\\Started") +
                                                           (recordNamesCopy ? "1" : "2") + "\\Set_40.csv";
        ASSERT_TRUE(NoteListMove(c->GetName(), from, to));
        WriteText(to, bytes);
        if (recordNamesCopy)
            c->SetCSVPath(to, true, true);
        DrainLog();
        SettleInterruptedCsvPlacings({c});
        EXPECT_EQ(wholeOnlyAtNamed(from, to, DrainLog()), recordNamesCopy ? to : from);
        EXPECT_EQ(B("Beach 1", "NewCSV"), "<none>") << "the note goes";
        fs::remove_all(Native(to).parent_path());
        fs::remove_all(Native(from));
    }
}

// The notes of a list's or report's placing or move are read by one rule:
// a size of decimal digits and a CRC-32 of hexadecimal ones, each bounded;
// anything else is no note of the program's.
TEST(PlacingNote, FieldsAreReadOnlyWhenSizeAndCrcAreWellFormed)
{
    struct Case {
        const char* text;
        bool ok;
        size_t fields;
        long long size;
        uint32_t crc;
    };
    const Case cases[] = {
        {"Z:\\a.csv|123|0000ABCD", true, 3, 123, 0xABCD},
        {"Z:\\b.csv|999999999999999999|ffffffff|Z:\\a.csv", true, 4, 999999999999999999LL, 0xFFFFFFFF},
        {"Z:\\a.csv|1|abc|x|y", true, 5, 1, 0xABC},  // how many fields a note has is its reader's rule
        {"Z:\\a.csv|1000000000000000000|0", false, 3, 0, 0},  // 19 digits
        {"Z:\\a.csv|12|123456789", false, 3, 0, 0},          // 9 hexadecimal digits
        {"Z:\\a.csv|-12|0", false, 3, 0, 0},
        {"Z:\\a.csv| 12|0", false, 3, 0, 0},
        {"Z:\\a.csv|12|0x1", false, 3, 0, 0},
        {"Z:\\a.csv|12|g", false, 3, 0, 0},
        {"Z:\\a.csv||0", false, 3, 0, 0},
        {"Z:\\a.csv|12|", false, 3, 0, 0},
        {"Z:\\a.csv|12", false, 2, 0, 0},
        {"Z:\\a.csv", false, 1, 0, 0},
        {"", false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> fields{"left from before"};
        long long size = -1;
        uint32_t crc = 0;
        EXPECT_EQ(ReadNoteFields(c.text, fields, size, crc), c.ok);
        EXPECT_EQ(fields.size(), c.fields);
        if (c.ok) {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(crc, c.crc);
        }
    }
}
