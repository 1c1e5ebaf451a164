// Counts, sizes, verification, CSV assignment, readiness checks and the report path.
#include "settings_env.h"
#include "shell_link.h"

#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "model/CsvNames.h"
#include "model/WritesLater.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

using CountsTest = ModelEnv;

namespace {
std::vector<std::string> DrainLog()
{
    std::vector<std::string> lines;
    while (auto e = GetLogList().RemoveHead())
        lines.push_back(e->GetText());
    return lines;
}
}  // namespace

TEST_F(CountsTest, VerificationRecordsTheFinalMomentOnce)
{
    const std::string finalIni = "D:\\Script\\Settings\\NMC_Final.ini";
    auto c = Load("Beach 1");
    ASSERT_TRUE(c->isFinal);
    ASSERT_EQ(c->csvCount, 3);

    c->SetVerified(-1);
    EXPECT_EQ(B("Beach 1", "Verified"), "0");
    EXPECT_FALSE(HasB("Beach 1", "LastUsedCSV"));
    EXPECT_EQ(mdl::ini::ReadString(finalIni, "Beach 1", "FinalTime", "<none>"), "<none>");

    c->SetVerified(3);
    EXPECT_EQ(B("Beach 1", "LastUsedCSV"), "D:\\CSV\\Beach 1 (Final)_3.csv");
    EXPECT_TRUE(c->CheckCSVUnchanged());
    const std::string first = mdl::ini::ReadString(finalIni, "Beach 1", "FinalTime", "<none>");
    EXPECT_NE(first, "<none>");
    EXPECT_NEAR(std::stoll(first), std::time(nullptr), 5);

    DeleteIniSection("Beach 1", finalIni);
    c->SetVerified(3);
    EXPECT_EQ(mdl::ini::ReadString(finalIni, "Beach 1", "FinalTime", "<none>"), "<none>") << "already complete";

    EXPECT_EQ(c->GetHoursSinceFinal(nullptr), 0);
    WriteIniString("Beach 1", "FinalTime", std::to_string(std::time(nullptr) - 5 * 3600 - 60), finalIni);
    EXPECT_EQ(c->GetHoursSinceFinal(nullptr), 5);
    WriteIniString("Beach 1", "FinalTime", std::to_string(std::time(nullptr) + 7200 + 1800), finalIni);
    EXPECT_EQ(c->GetHoursSinceFinal(nullptr), -2);
    EXPECT_EQ(mdl::ini::ReadString(finalIni, "Beach 1", "FinalTime", "<none>"), "<none>") << "a future time is dropped";
}

TEST_F(CountsTest, CountsAndSizesGoToTheirStores)
{
    auto c = Load("Beach 2");
    c->SetCount(4);
    EXPECT_EQ(A("Beach 2", "Count"), "4");
    EXPECT_EQ(A("INFO", "complete"), "2") << "totals recomputed";
    c->SetVerifiedSize(1234);
    EXPECT_EQ(B("Beach 2", "VerifiedSize"), "1234");
    EXPECT_EQ(A("Beach 2", "Size"), "1234");
    EXPECT_FALSE(HasA("Beach 2", "VerifiedSize"));
    c->SetCSVSize(0);
    EXPECT_FALSE(HasB("Beach 2", "CSVSize"));
    c->SetCSVSize(-1);
    EXPECT_EQ(B("Beach 2", "CSVSize"), "-1");

    c->verifiedSize = -1;
    mdl::GetCollectionStore().WriteString("Beach 2", "VerifiedSize", "5368709120");
    EXPECT_EQ(c->GetVerifiedSize(), 5368709120LL);
    CCollectionInfo fresh(nullptr, "Nothing");
    EXPECT_EQ(fresh.GetVerifiedSize(), 0);
}

// The counts the window thread gives a record are written by the profile
// writer, not there: the window reads them at once (the file holds the old
// ones yet), the writer writes them behind what is kept for the file and
// counts the trigger file's totals after them. A value the script writes to
// such a key meanwhile stays: ours is said as a dropped kept change.
TEST_F(CountsTest, CountsTheWindowHandsToTheWriterYieldToTheScriptsChangeMeanwhile)
{
    std::mutex m;
    std::vector<std::string> red;
    plat::SetLogHandler([&](const std::string& l) {
        std::lock_guard<std::mutex> lock(m);
        red.push_back(l);
    });
    std::atomic<int> passed{0};  // the program's clock, moved on once the script is done
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const auto onWindow = [](const std::function<void()>& work) {
        std::async(std::launch::async, [&] {
            plat::MarkProfileWindowThread();
            work();
        }).get();
    };
    const auto comes = [](const std::function<bool()>& done) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !done() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    const auto logged = [&](const std::string& part) {
        std::lock_guard<std::mutex> lock(m);
        return std::any_of(red.begin(), red.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };

    auto c = Load("Beach 2");
    ASSERT_EQ(A("Beach 2", "Count"), "2");  // the program has read the file
    ASSERT_EQ(A("Beach 2", "CSVCount"), "4");
    const std::string folder = Native("D:\\Script\\Triggers").string();
    const int lockFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);  // the script holds the folder: what the window writes waits
    onWindow([&] {
        EXPECT_TRUE(acc::WriteA(*c, "csvgroup", "Trips"));  // kept: the hand-over goes behind it
        {
            const acc::WritesLater later;
            c->SetCount(4);
            c->SetCSVCount(5);
        }
        EXPECT_EQ(acc::ReadAInt(*c, "Count", 0), 4) << "the window reads what memory holds";
        EXPECT_EQ(acc::ReadA(*c, "CSVCount", 16), "5");
        // So does the record read again from its file (a status set behind
        // the hand-over stays as set, and the counts as handed).
        c->SetOnlineStatus(false);
        EXPECT_TRUE(c->ReloadFromTriggerFile());
        EXPECT_EQ(c->state, COLL_OFFLINE);
        EXPECT_EQ(c->count, 4);
    });
    // The script changes Count meanwhile (under its lock), and nothing else.
    std::string text;
    {
        std::ifstream in(Native(kPictures), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t at = text.find("Count=2\r\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 9, "Count=9\r\n");
    std::ofstream(Native(kPictures), std::ios::binary | std::ios::trunc) << text;
    close(lockFd);
    passed += 100;

    EXPECT_TRUE(comes([&] { return A("Beach 2", "CSVCount") == "5"; })) << A("Beach 2", "CSVCount");
    EXPECT_TRUE(comes([&] { return plat::ProfileKeptSettled(); }));
    EXPECT_EQ(A("Beach 2", "Count"), "9") << "the script's value stays";
    EXPECT_EQ(A("Beach 2", "csvgroup"), "Trips");
    EXPECT_TRUE(logged("a kept change is dropped, [Beach 2] Count=4: another program changed Count in [Beach 2] "
                       "from 2 to 9"));
    EXPECT_FALSE(logged("CSVCount=5")) << "a key the script left as it was is ours to write";
    EXPECT_EQ(plat::ProfileKeyDrops("Beach 2", "Count", kPictures), 1u);

    plat::StopProfileWriter();
    plat::SetProfileObservationClock({});
    InstallPlatformLog();
}

// Writes handed to the writer that the close cannot make (the script holds
// the trigger file's folder; or the file's last line has no line end yet)
// are named at the close with the values they were to write and why.
TEST_F(CountsTest, HandedWritesTheCloseCannotMakeAreNamedWithTheirValuesAndWhy)
{
    struct Case {
        const char* name;
        bool cutLastLine;  // else the script holds the folder
        const char* why;
    };
    const Case cases[] = {
        {"the folder held", false, "not written (the program closed before it could be written)"},
        {"the last line cut", true,
         "not written (the program closed before it could be written: the file did not end in a line end and had not "
         "stood unchanged for a minute)"},
    };
    std::mutex m;
    std::vector<std::string> red;
    plat::SetLogHandler([&](const std::string& l) {
        std::lock_guard<std::mutex> lock(m);
        red.push_back(l);
    });
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = Load("Beach 2");
        ASSERT_EQ(A("Beach 2", "Count"), "2");  // the program has read the file
        const std::string folder = Native("D:\\Script\\Triggers").string();
        const int lockFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
        if (k.cutLastLine) {
            // The script's save, its last line still without its line end.
            std::string text;
            {
                std::ifstream in(Native(kPictures), std::ios::binary);
                text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            ASSERT_TRUE(text.size() > 2 && text.substr(text.size() - 2) == "\r\n");
            text.resize(text.size() - 2);
            std::ofstream(Native(kPictures), std::ios::binary | std::ios::trunc) << text;
            close(lockFd);
        }
        std::async(std::launch::async, [&] {
            plat::MarkProfileWindowThread();
            EXPECT_TRUE(acc::WriteA(*c, "csvgroup", "Trips"));  // kept: the hand-over goes behind it
            const acc::WritesLater later;
            c->SetCount(4);
            c->SetCSVCount(5);
        }).get();
        plat::StopProfileWriter();
        if (!k.cutLastLine)
            close(lockFd);
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(m);
            lines.swap(red);
        }
        const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("[Beach 2] Count=4, [Beach 2] CSVCount=5 (") != std::string::npos;
        });
        ASSERT_NE(said, lines.end()) << (lines.empty() ? std::string() : lines.back());
        EXPECT_NE(said->find(k.why), std::string::npos) << *said;
        EXPECT_EQ(A("Beach 2", "Count"), "2") << "not made";
    }
    InstallPlatformLog();
}

// Writes of one key handed one behind the other while the script holds the
// file: each later one builds on the one before only where that one was
// made. Where the script changed the key meanwhile, even to the value the
// first handed, its value stands.
TEST_F(CountsTest, HandedWritesOfAKeyBuildOnTheScriptsChangeNotOnTheirOwnEarlierValue)
{
    struct Case {
        const char* script;  // the status line the script leaves (empty: none)
        const char* after;   // status as the file holds it at the end
        bool dropped;        // a kept change is said as dropped
    };
    const Case cases[] = {
        {"status=Off\r\n", "Off", true},  // the script's Offline, the value our first write handed
        {"status=On\r\n", "On", false},   // left as it was: ours are made
        {"", "<none>", true},               // the script took the key out
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.script);
        std::mutex m;
        std::vector<std::string> red;
        plat::SetLogHandler([&](const std::string& l) {
            std::lock_guard<std::mutex> lock(m);
            red.push_back(l);
        });
        std::atomic<int> passed{0};
        plat::SetProfileObservationClock(
            [&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
        const auto comes = [](const std::function<bool()>& done) {
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                 !done() && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return done();
        };
        std::ofstream(Native(kPictures), std::ios::binary | std::ios::trunc)
            << "[INFO]\r\nName=Pictures\r\n[Beach 1]\r\nName=Beach One\r\nstatus=On\r\nCount=3\r\n";
        plat::ProfileFlushCache();
        passed += 100;
        auto c = Load("Beach 1");
        ASSERT_EQ(A("Beach 1", "status"), "On");
        const std::string folder = Native("D:\\Script\\Triggers").string();
        const int lockFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(lockFd, LOCK_EX), 0);  // the script holds the folder
        std::async(std::launch::async, [&] {
            plat::MarkProfileWindowThread();
            EXPECT_TRUE(acc::WriteA(*c, "Note", "kept"));  // kept: the hand-overs go behind it
            for (bool online : {false, true}) {
                const acc::WritesLater later;
                c->SetOnlineStatus(online);
            }
        }).get();
        std::ofstream(Native(kPictures), std::ios::binary | std::ios::trunc)
            << "[INFO]\r\nName=Pictures\r\n[Beach 1]\r\nName=Beach One\r\n" << k.script << "Count=7\r\n";
        close(lockFd);
        passed += 100;
        EXPECT_TRUE(comes([&] { return !acc::HandedWritesWaiting() && plat::ProfileKeptSettled(); }));
        EXPECT_EQ(A("Beach 1", "status"), k.after);
        EXPECT_EQ(A("Beach 1", "Note"), "kept");
        {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(std::any_of(red.begin(), red.end(),
                                  [](const std::string& l) { return l.find("a kept change is dropped, [Beach 1] status=") !=
                                                                    std::string::npos; }),
                      k.dropped);
        }
        plat::StopProfileWriter();
        plat::SetProfileObservationClock({});
        InstallPlatformLog();
    }
}

// Counts the window hands the writer for many records, while they wait
// behind a change kept for the settings store's file, are made in one write
// of that file, not one a record; the window reads each record's at once.
TEST_F(CountsTest, CountsOfManyRecordsWaitingForTheWriterAreMadeInOneWriteOfTheFile)
{
    auto one = Load("Beach 1");
    auto two = Load("Beach 2");
    const std::string shard = mdl::GetCollectionStore().GetShardPath("Beach 1");
    ASSERT_EQ(shard, mdl::GetCollectionStore().GetShardPath("Beach 2"));
    std::atomic<int> writes{0};
    const std::string shardName = Native(shard).filename().string();
    plat::SetProfileAfterReplaceHook([&](const std::string& native) {
        if (std::filesystem::path(native).filename().string() == shardName)
            ++writes;
    });
    const std::string folder = Native(shard).parent_path().string();
    const int lockFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);  // the script holds the store's folder
    std::async(std::launch::async, [&] {
        plat::MarkProfileWindowThread();
        acc::WriteB(*one, "SortOrder", "2");  // kept: what is handed waits behind it
        for (auto& [c, n] : {std::pair{one, 3}, std::pair{two, 4}}) {
            const acc::WritesLater later;
            c->SetVerifiedSize(n * 100);
            c->SetVerified(n);
        }
        EXPECT_EQ(acc::ReadBShardInt(*one, "Verified", 0), 3);
        EXPECT_EQ(acc::ReadBShard(*two, "VerifiedSize", 64), "400");
    }).get();
    EXPECT_EQ(writes.load(), 0);
    close(lockFd);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         acc::HandedWritesWaiting() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(acc::HandedWritesWaiting());
    EXPECT_EQ(B("Beach 1", "SortOrder"), "2");
    EXPECT_EQ(B("Beach 1", "Verified"), "3");
    EXPECT_EQ(B("Beach 2", "Verified"), "4");
    EXPECT_EQ(B("Beach 2", "VerifiedSize"), "400");
    EXPECT_EQ(writes.load(), 2) << "the kept change, then both records' counts at once";
    plat::SetProfileAfterReplaceHook({});
    plat::StopProfileWriter();
}

TEST_F(CountsTest, CompletionFlagsFromTheCSVName)
{
    struct Case { const char* csv; bool reburn, isFinal, preFinal; };
    const Case cases[] = {
        {"D:\\CSV\\Set (Re-Burn-2)_5.csv", true, true, false},
        {"D:\\CSV\\Set_finished.csv", false, true, false},
        {"D:\\CSV\\Set (Pre-Final-3)_5.csv", false, false, true},
        {"D:\\CSV\\Set_5.csv", false, false, false},
    };
    CCollectionInfo c(nullptr, "Set");
    for (const auto& k : cases) {
        c.csvPath = k.csv;
        c.SetCompletionFlags();
        EXPECT_EQ(c.isReburn, k.reburn) << k.csv;
        EXPECT_EQ(c.isFinal, k.isFinal) << k.csv;
        EXPECT_EQ(c.isPreFinal, k.preFinal) << k.csv;
    }
    std::string folder = "kept", file = "kept";
    c.csvPath = "Set_5.csv";
    c.SplitCSVPath(folder, file);
    EXPECT_EQ(folder + "|" + file, "kept|kept");
    c.csvPath = "D:\\CSV\\Set_5.csv";
    c.SplitCSVPath(folder, file);
    EXPECT_EQ(folder + "|" + file, "D:\\CSV\\|Set_5.csv");
}

TEST_F(CountsTest, TheCountOfListedFilesLeavesOutLinesThatAreNoFileRow)
{
    // A header line, an empty line and a total are no files; a broken row
    // and a 0-byte file are listed files all the same.
    WriteText("D:\\CSV\\header.csv", "Name,Size,CRC,Folder,Comment\r\na.jpg,10,00000001,\\,\r\n\r\n"
                                      "b.jpg,20, 00000002 ,\\,\r\nTotal files,,,\r\n");
    EXPECT_EQ(CountCSVLines("D:\\CSV\\header.csv"), 2);
    WriteText("D:\\CSV\\nolf.csv", "a.jpg,10,00000001,\\\nb.jpg,10,XYZ,\\\nz.jpg,0,00000000,\\");
    EXPECT_EQ(CountCSVLines("D:\\CSV\\nolf.csv"), 3);
    // A line longer than any read buffer counts once and the count goes on.
    WriteText("D:\\CSV\\long.csv", "x.jpg,1,00000001,," + std::string(5000, 'c') + "\r\nb,2,2,\r\nc,3,3,\r\n");
    EXPECT_EQ(CountCSVLines("D:\\CSV\\long.csv"), 3);
    EXPECT_EQ(CountCSVLines("D:\\CSV\\missing.csv"), 0);
    EXPECT_EQ(CountCSVLines(""), 0);
}

TEST_F(CountsTest, FetchTimesAndLeechWindow)
{
    const int64_t now = std::time(nullptr);
    CCollectionInfo c(nullptr, "Set");
    struct Case { int64_t lastDownload; int days; };
    const Case cases[] = {{0, 0}, {now - 3 * 86400 - 3600, 7}, {now + 2 * 86400, 12}, {now, 10}};
    for (const auto& k : cases) {
        c.lastDownload = static_cast<int>(k.lastDownload);
        EXPECT_EQ(c.GetLeechDaysLeft(), k.days) << k.lastDownload;
    }

    auto ongoing = Load("Beach 2");
    auto final = Load("Beach 1");
    const int64_t a = ongoing->GetLastTry(), b = final->GetLastTry();
    EXPECT_LE(a, now - 7 * 86400);
    EXPECT_GE(a, now - 8 * 86400);
    EXPECT_LE(b, now - 28 * 86400);
    EXPECT_GE(b, now - 29 * 86400);
    EXPECT_EQ(ongoing->GetLastTry(), a) << "kept, not drawn again";
    EXPECT_FALSE(HasA("Beach 2", "LastTry"));

    WriteIniString("Alpha", "LastTry", "1700000000", "D:\\Script\\Settings\\NMC_GetCSV.ini");
    EXPECT_EQ(Load("Alpha")->GetLastTry(), 1700000000);
}

TEST_F(CountsTest, SetCSVPathAssignsAndRecounts)
{
    auto c = Load("Beach 2");
    WriteText("D:\\CSV\\Beach 2 (Final)_2.csv", "a.jpg,10,00000001,,\r\nb.jpg,20,00000002,,\r\n");
    c->SetCSVPath(" D:\\CSV\\Beach 2 (Final)_2.csv ", true, true);
    EXPECT_EQ(c->csvPath, "D:\\CSV\\Beach 2 (Final)_2.csv");
    EXPECT_EQ(c->GetOldCSVName(), "D:\\CSV\\Beach 2_4.csv");
    EXPECT_EQ(A("Beach 2", "csv"), "D:\\CSV\\Beach 2 (Final)_2.csv");
    EXPECT_EQ(A("Beach 2", "CSVCount"), "2");
    EXPECT_EQ(c->csvCount, 2);
    EXPECT_EQ(c->GetCSVContentSize(), 30);
    EXPECT_EQ(B("Beach 2", "CSVSize"), "30");
    EXPECT_TRUE(c->isFinal);
    EXPECT_NE(mdl::ini::ReadString("D:\\Script\\Settings\\NMC_GetCSV.ini", "Beach 2", "LastTry", "<none>"), "<none>");
    EXPECT_EQ(c->GetCSVLineCount(), 2);

    c->SetCSVPath("", true, false);
    EXPECT_FALSE(HasA("Beach 2", "csv"));
    EXPECT_EQ(c->csvCount, 2) << "kept until the next load";
    EXPECT_EQ(c->csvSize, 30);
    EXPECT_FALSE(c->isFinal);
}

TEST_F(CountsTest, NewCSVOfACollectionWithoutFolderGetsTheDefaultSetup)
{
    GetProgramSettings().autoGetCsv = 1;
    auto c = Load("Unset Set");
    ASSERT_EQ(c->state, COLL_NOT_SET_UP);
    WriteText("D:\\CSV\\Unset Set_1.csv", "a.jpg,10,00000001,,\r\n");
    c->SetCSVPath("D:\\CSV\\Unset Set_1.csv", true, false);
    EXPECT_EQ(c->folderPath, "D:\\Colls\\Unset Set\\");
    EXPECT_EQ(A("Unset Set", "Path"), "D:\\Colls\\Unset Set\\");
    EXPECT_TRUE(std::filesystem::is_directory(Native("D:\\Colls\\Unset Set")));
    EXPECT_EQ(B("Unset Set", "AutoGetCSV"), "1");
    EXPECT_EQ(B("Unset Set", "AutoUpdate"), "0");
    EXPECT_EQ(A("Unset Set", "Count"), "0");
    EXPECT_EQ(c->state, COLL_ONLINE) << "refreshed now that it has a folder";
}

TEST_F(CountsTest, FolderAssignmentAndConfirmation)
{
    auto c = Load("Beach 2");
    c->SetPath(" D:\\Colls\\New Place ");
    EXPECT_EQ(A("Beach 2", "Path"), "D:\\Colls\\New Place");
    EXPECT_TRUE(std::filesystem::is_directory(Native("D:\\Colls\\New Place")));
    c->SetPath("D:\\Colls\\Third");
    EXPECT_TRUE(std::filesystem::is_directory(Native("D:\\Colls\\New Place")))
        << "the old folder stays, empty: nothing tells who made it";
    WriteText("D:\\Colls\\Third\\keep.jpg", "x");
    c->SetPathOnly("D:\\Colls\\Fourth");
    EXPECT_TRUE(std::filesystem::exists(Native("D:\\Colls\\Third\\keep.jpg"))) << "a folder with files stays";
    EXPECT_FALSE(std::filesystem::exists(Native("D:\\Colls\\Fourth"))) << "not created";
    c->SetPathOnly("d:\\colls\\FOURTH");
    EXPECT_EQ(A("Beach 2", "Path"), "d:\\colls\\FOURTH");

    EXPECT_TRUE(c->IsPathUnconfirmed());
    c->ConfirmPathOK();
    EXPECT_EQ(B("Beach 2", "OkPath"), "d:\\colls\\FOURTH");
    EXPECT_FALSE(c->IsPathUnconfirmed());
}

// A folder that cannot be made (a file stands where a folder of its path
// should be) is never named: the record keeps its folder, said in red.
TEST_F(CountsTest, AFolderThatCannotBeMadeLeavesTheRecordAsItWas)
{
    auto c = Load("Beach 2");
    const std::string before = A("Beach 2", "Path");
    const std::string held = c->folderPath;
    WriteText("D:\\Colls\\Blocked", "a file, not a folder");
    DrainLog();
    EXPECT_FALSE(c->SetPath("D:\\Colls\\Blocked\\Sub"));
    EXPECT_EQ(c->folderPath, held);
    EXPECT_EQ(A("Beach 2", "Path"), before);
    const auto lines = DrainLog();
    const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("The folder of Beach 2 is not set to D:\\Colls\\Blocked\\Sub\\: it cannot be made (") !=
               std::string::npos;
    });
    EXPECT_EQ(said, 1) << ::testing::PrintToString(lines);
    EXPECT_TRUE(c->SetPath("D:\\Colls\\Made"));
    EXPECT_EQ(A("Beach 2", "Path"), "D:\\Colls\\Made");
}

// A folder given through a link to a folder elsewhere (the disk moved the
// folder and left a link at its place) is named as it was given, by either
// way of taking a folder; only a shell shortcut file gives its target.
TEST_F(CountsTest, AFolderIsNamedAsGivenAndOnlyAShortcutFileGivesItsTarget)
{
    namespace fs = std::filesystem;
    fs::create_directories(Native("D:\\Elsewhere\\Real"));
    fs::create_directory_symlink(Native("D:\\Elsewhere\\Real"), Native("D:\\Colls\\Linked"));
    WriteText("D:\\Colls\\Shortcut.lnk", ShellLink("D:\\Elsewhere\\Real"));
    const struct {
        const char* given;
        const char* named;
    } cases[] = {
        {"D:\\Colls\\Linked", "D:\\Colls\\Linked"},
        {" D:\\Colls\\Linked\\", "D:\\Colls\\Linked\\"},
        {"D:\\Colls\\Shortcut.lnk", "D:\\Elsewhere\\Real"},
    };
    auto c = Load("Beach 2");
    for (const bool made : {true, false})
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(made ? "SetPath " : "SetPathOnly ") + k.given);
            ASSERT_TRUE(c->SetPath("D:\\Colls\\Before"));
            if (made)
                EXPECT_TRUE(c->SetPath(k.given));
            else
                c->SetPathOnly(k.given);
            EXPECT_EQ(c->GetPath(), k.named);
            EXPECT_EQ(A("Beach 2", "Path"), k.named);
        }
    EXPECT_TRUE(fs::is_symlink(Native("D:\\Colls\\Linked"))) << "the link stays a link";
}

TEST_F(CountsTest, MissingCSVIsHuntedUnlessTheUserKeepsIt)
{
    int hunts = 0;
    GetModelHooks().huntMissingCSV = [&](CCollectionInfo& c) {
        ++hunts;
        c.csvPath = "D:\\CSV\\Beach 1 (Final)_3.csv";
        return true;
    };
    auto c = Load("Beach 2");
    EXPECT_FALSE(c->HasCSVFile(false));
    EXPECT_EQ(hunts, 0);
    c->iOwnCsv = true;
    EXPECT_FALSE(c->HasCSVFile(true));
    EXPECT_EQ(hunts, 0);
    c->iOwnCsv = false;
    DrainLog();
    EXPECT_TRUE(c->HasCSVFile(true));
    EXPECT_EQ(hunts, 1);
    EXPECT_EQ(DrainLog().size(), 1u);
}

TEST_F(CountsTest, LockStateAndReadiness)
{
    auto c = Load("Beach 1");
    std::string reason = "old";
    EXPECT_TRUE(c->CanHunt(reason));
    EXPECT_EQ(reason, "");

    WriteIniString("Beach 1", "BTSTATE", "lock", kPictures);
    EXPECT_TRUE(c->IsLocked());
    EXPECT_EQ(c->GetBTState(), 2);
    EXPECT_FALSE(c->CanHunt(reason));
    EXPECT_EQ(reason, " Collection is locked");
    EXPECT_FALSE(c->CanCheck(reason));
    EXPECT_EQ(reason, " Collection is locked");
    c->SetBTState(1);
    EXPECT_EQ(A("Beach 1", "BTSTATE"), "SEED");
    EXPECT_TRUE(c->IsBitTorrentActive());
    EXPECT_FALSE(c->IsLocked());
    c->SetBTState(3);
    EXPECT_FALSE(HasA("Beach 1", "BTSTATE"));

    // An online collection whose folder is missing: the check creates it.
    ASSERT_FALSE(std::filesystem::exists(Native("D:\\Colls\\Beach 1")));
    EXPECT_TRUE(c->CanCheck(reason));
    EXPECT_TRUE(std::filesystem::is_directory(Native("D:\\Colls\\Beach 1")));

    auto offline = Load("Beach 2");
    EXPECT_FALSE(offline->CheckCSVPresent(reason));
    EXPECT_EQ(reason, " Could not find the CSV file");
    WriteText("D:\\CSV\\Beach 2_4.csv", "a,1,00000001,,\r\n");
    EXPECT_FALSE(offline->CanCheck(reason));
    EXPECT_EQ(reason, " Collection is not online");
    auto unset = Load("Unset Set");
    unset->csvPath = "D:\\CSV\\Beach 2_4.csv";
    EXPECT_FALSE(unset->CanHunt(reason));
    EXPECT_EQ(reason, " Collection is not set up");
}

TEST_F(CountsTest, BurnFindingsAndMoveRefusals)
{
    auto c = Load("Beach 2");
    std::string findings;
    EXPECT_FALSE(c->CanBurn(findings));
    EXPECT_EQ(findings, "Path does not exist\n");
    std::filesystem::create_directories(Native("D:\\Colls\\Beach 2"));
    EXPECT_TRUE(c->CanBurn(findings));
    EXPECT_EQ(findings, "Could not find the CSV file\nCollection is not Final\nCollection is not Complete\n");
    WriteText("D:\\CSV\\Beach 2_4.csv", "a,1,00000001,,\r\n");
    EXPECT_TRUE(c->CanBurn(findings));
    EXPECT_EQ(findings, "Collection is not Final\nCollection is not Complete\n");

    DrainLog();
    EXPECT_TRUE(c->CanMove());
    c->readOnly = true;
    c->hdBackupLock = true;
    c->SetBTState(1);
    EXPECT_FALSE(c->CanMove());
    const auto lines = DrainLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Can not move Beach 2: Marked read only"), std::string::npos) << lines[0];

    auto unset = Load("Unset Set");
    EXPECT_FALSE(unset->CanMove()) << "nothing to move";
    EXPECT_TRUE(DrainLog().empty());
}

TEST_F(CountsTest, SetupTexts)
{
    auto offline = Load("Beach 2");
    WriteText("D:\\CSV\\Beach 2_4.csv", "a,1,00000001,,\r\n");
    EXPECT_TRUE(offline->GetSetupProblemsText());
    EXPECT_EQ(offline->GetSetupCheckText(), "OK") << "the folder of an offline collection is not tested";
    offline->count = 5;
    EXPECT_FALSE(offline->GetSetupProblemsText());
    EXPECT_EQ(offline->setupText, "Overcount");

    auto online = Load("Beach 1");
    EXPECT_FALSE(online->GetSetupProblemsText());
    EXPECT_EQ(online->setupText, "No path");
    std::filesystem::create_directories(Native("D:\\Colls\\Beach 1"));
    EXPECT_FALSE(online->GetSetupProblemsText());
    EXPECT_EQ(online->setupText, "No Report");
    WriteText("D:\\Reports\\BEACH 1.txt", "report");
    EXPECT_TRUE(online->GetSetupProblemsText());
    EXPECT_EQ(online->setupText, "OK");

    // The CSV lies at its default place; folder, then report and CSV move off theirs.
    EXPECT_FALSE(online->GetNonDefaultSetupText());
    EXPECT_EQ(online->setupText, "Path");
    EXPECT_FALSE(online->nonDefaultCsv);
    online->SetReportPath("D:\\Elsewhere\\beach.txt");
    online->csvPath = "D:\\Other\\Beach 1 (Final)_3.csv";
    EXPECT_FALSE(online->GetNonDefaultSetupText());
    EXPECT_EQ(online->setupText, "Path\\CSV\\Rep");
    EXPECT_TRUE(online->nonDefaultCsv);

    auto unset = Load("Unset Set");
    EXPECT_TRUE(unset->GetNonDefaultSetupText());
    EXPECT_EQ(unset->setupText, "");
}

TEST_F(CountsTest, ReportPathFallsBackToTheDefault)
{
    auto c = Load("Beach 1");
    EXPECT_EQ(c->GetReportPath(), "D:\\Reports\\BEACH 1.txt") << "an online collection gets the default";
    EXPECT_EQ(A("Beach 1", "Rep"), "D:\\Reports\\BEACH 1.txt");

    WriteText("D:\\Reports\\BEACH 1.txt", "report");
    c->SetReportPath("D:\\Moved\\Beach.txt");
    EXPECT_FALSE(std::filesystem::exists(Native("D:\\Reports\\BEACH 1.txt")));
    EXPECT_TRUE(std::filesystem::exists(Native("D:\\Moved\\Beach.txt"))) << "the report moves along";

    GetModelHooks().isOnCdRomDrive = [](const std::string& p) { return p.rfind("R:", 0) == 0; };
    WriteIniString("Beach 1", "Rep", "\"R:\\Reports\\Beach.txt\"", kPictures);
    EXPECT_EQ(c->GetReportFilePath(), "D:\\Reports\\BEACH 1.txt");
    WriteIniString("Beach 1", "Rep", "\"D:\\Reports\\  \"", kPictures);
    EXPECT_EQ(c->GetReportFilePath(), "D:\\Reports\\BEACH 1.txt") << "no file name";

    WriteText("D:\\Reports\\BEACH 1.txt", "report");
    c->SetReportPath("");
    EXPECT_FALSE(std::filesystem::exists(Native("D:\\Reports\\BEACH 1.txt")));
    EXPECT_FALSE(HasA("Beach 1", "Rep"));
}

// A report key read missing from a trigger file the script is writing just
// then (emptied, or rewritten from its start and not yet at the record or at
// the key) is not yet missing: the default is used, never written over what
// the record holds once the script is done.
TEST_F(CountsTest, AReportKeyNotReadYetIsNeverSettledOverWhatTheRecordHolds)
{
    auto c = Load("Beach 1");
    WriteIniString("Beach 1", "Rep", "\"D:\\Reports\\Mine.txt\"", kPictures);
    EXPECT_EQ(c->GetReportFilePath(), "D:\\Reports\\Mine.txt");
    std::string full;
    {
        std::ifstream in(Native(kPictures), std::ios::binary);
        full.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_NE(full.find("Rep="), std::string::npos);
    struct Case {
        const char* what;
        std::string partial;
    };
    const Case cases[] = {
        {"emptied", ""},
        {"not yet at the record", full.substr(0, full.find("[Beach 1]"))},
        {"at a line end before the key", full.substr(0, full.find("Rep="))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(A("Beach 1", "Rep"), "D:\\Reports\\Mine.txt");  // read whole first
        WriteText(kPictures, k.partial);
        EXPECT_EQ(c->GetReportFilePath(), "D:\\Reports\\BEACH 1.txt") << "the default, for this use";
        EXPECT_EQ(c->GetReportPath(), "D:\\Reports\\BEACH 1.txt");
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u) << "nothing kept to land later";
        std::string now;
        {
            std::ifstream in(Native(kPictures), std::ios::binary);
            now.assign(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(now, k.partial) << "nothing written";
        WriteText(kPictures, full);
        EXPECT_EQ(c->GetReportFilePath(), "D:\\Reports\\Mine.txt");
    }
}

TEST_F(CountsTest, NetworkExclusionDefaultsByTriggerType)
{
    auto c = Load("Beach 1");
    struct Case { int type; int rule; bool excluded; };
    const Case cases[] = {
        {TRIGGER_OFFICIAL, 0, false}, {TRIGGER_CUSTOM, 0, false}, {TRIGGER_3RDPARTY, 0, true},
        {TRIGGER_PRIVATE, 0, true},   {TRIGGER_OFFICIAL, -1, true}, {TRIGGER_PRIVATE, 1, false},
    };
    for (const auto& k : cases) {
        GetModelHooks().exclusionRule = [&](const std::string&, const std::string&, const CCollectionInfo&) { return k.rule; };
        c->triggerType = k.type;
        EXPECT_EQ(c->IsExcludedOnNetwork("Net", "#chan"), k.excluded) << k.type << " " << k.rule;
    }
}
