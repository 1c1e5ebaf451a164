// The burn: ImgBurn project files (against golden files, one per layout), volume labels,
// what goes on the disc for each layout, the start of ImgBurn and what a
// burn marks, and the verification list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/SettingsFiles.h"
#include "foundation/ViewSink.h"
#include "media/Burn.h"
#include "media/BurnVerify.h"
#include "media/ImgBurnProject.h"
#include "media/MediaLocation.h"
#include "media_test_util.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIniTesting.h"

#ifndef NMC_SOURCE_DIR
// Without the build's definition the golden files are looked for from the working directory.
#define NMC_SOURCE_DIR "."
#endif

namespace {

// Keeps what is posted to the collection list view while it lives.
class PostRecorder : public ViewSink {
public:
    // The sink is one for the whole program: the recorder installs itself here and leaves none
    // behind when it goes, so no later post can reach a dead object.
    PostRecorder() { SetViewSink(this); }
    ~PostRecorder() override { SetViewSink(nullptr); }
    intptr_t Send(const ViewMessage&) override { return 0; }
    void Post(const ViewMessage& m) override
    {
        // Log lines may come at any point of a burn. Leaving them out lets a test count the other
        // messages exactly.
        if (m.msg != MSG_NEW_LOG)
            posted.push_back(m);
    }
    void UpdateAllViews(int, const std::string&) override {}
    std::vector<ViewMessage> posted;  // all but the notices of new log lines
};

// The collection has no parent and is offline. The label tests give just a name; the burn tests
// also need the folder and the CSV.
CollectionPtr Coll(const std::string& name, const std::string& folder = {}, const std::string& csv = {})
{
    auto c = std::make_shared<CCollectionInfo>(nullptr, name);
    c->state = COLL_OFFLINE;
    c->folderPath = folder;
    c->csvPath = csv;
    return c;
}

// The project text with this user's number in the staging folder's name
// shown as "UID", as the golden files have it.
std::string UserShown(std::string text)
{
    const std::string folder = "NimbarCheck-burn-" + std::to_string(geteuid()) + "\\";
    const std::string shown = "NimbarCheck-burn-UID\\";
    // The search goes on behind the replaced text, so each pass moves forward and the loop ends.
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + shown.size()))
        text.replace(at, folder.size(), shown);
    return text;
}

std::string Golden(const std::string& name)
{
    // Read as binary because the project's line ends are part of the comparison. A missing golden
    // file gives an empty string, which shows up as a mismatch.
    std::ifstream in(std::string(NMC_SOURCE_DIR) + "/tests/fixtures/imgburn/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BurnTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        std::filesystem::create_directories(Native("Prog"));
        std::filesystem::create_directories(Native("tmp"));
        // Project files are written to the program's folder, which is why the tests find them
        // under Prog.
        SetExeFolder("M:\\Prog\\");
        const char* t = std::getenv("TMPDIR");
        // An empty oldTmp stands for a variable that was not set, and TearDown then removes it
        // instead of setting it to nothing.
        oldTmp = t ? t : "";
        // The CSV staging folder is made below TMPDIR, so this keeps it inside the test's own
        // drive M:.
        setenv("TMPDIR", Native("tmp").c_str(), 1);
        // The project number runs on from one call to the next. Without the reset the names
        // expected below would depend on which tests ran before.
        ResetImgBurnProjectCounter();
        // Two collections: Trip1 holds Day1\ and a.jpg, Trip2 holds Day2\ and
        // Extras\, and both have a CSV.
        WriteNative("Pics/Trip1/Day1/x.jpg", "x");
        WriteNative("Pics/Trip1/a.jpg", "a");
        WriteNative("Pics/Trip1/Extras/e.txt", "e");
        WriteNative("Pics/Trip2/Day2/y.jpg", "y");
        WriteNative("Pics/Trip2/Extras/f.txt", "f");
        WriteNative("CSV/Trip1.csv", "a.jpg,1,00000001,\\,\r\n");
        WriteNative("CSV/Trip2.csv", "y.jpg,1,00000002,\\Day2\\,\r\n");
        trip1 = Coll("Trip1", "M:\\Pics\\Trip1\\", "M:\\CSV\\Trip1.csv");
        trip2 = Coll("Trip2", "M:\\Pics\\Trip2\\", "M:\\CSV\\Trip2.csv");
    }
    void TearDown() override
    {
        if (oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp.c_str(), 1);
        SetExeFolder("");
        MediaTest::TearDown();
    }
    // The job shares trip1 and trip2 with the fixture, so a test can look at the same objects
    // after the burn to see what it marked.
    ImgBurnJob Job(int layout, bool csvs)
    {
        ImgBurnJob job;
        job.label = "Trip1_2";
        job.layout = layout;
        job.includeCsvs = csvs;
        job.collections = {trip1, trip2};
        return job;
    }
    std::string oldTmp;
    CollectionPtr trip1, trip2;
};

}  // namespace

TEST(BurnLabel, FollowsTheCommonBaseNameAndTheVolumeNumbers)
{
    struct Case {
        std::vector<std::string> names;
        std::string label;
    };
    // The numbers are compared as numbers and not in list order: Trip3, Trip12 and Trip7 give 3 as
    // the lowest and 12 as the highest. A name without a number leaves the first place empty, as
    // in Trip_4.
    const std::vector<Case> cases = {
        {{"Trip1", "Trip2", "Trip3"}, "Trip1_3"},
        {{"Trip2"}, "Trip2"},
        {{"Trip"}, "Trip"},
        {{"Trip", "Trip4"}, "Trip_4"},
        {{"Trip3", "Trip12", "Trip7"}, "Trip3_12"},
    };
    for (const Case& c : cases) {
        std::vector<CollectionPtr> list;
        for (const auto& n : c.names)
            list.push_back(Coll(n));
        // These names share a base, so the time given, 0, does not show in the label.
        EXPECT_EQ(BuildVolumeLabel(list, 0), c.label) << c.names[0];
    }
    // Different base names: the local time without leading zeros.
    std::tm tm{};
    // Years count from 1900 and months from 0, so this is 5 March 2024, 9:07. The date gives 2024,
    // 3 and 5, the time 9 and 7, hence 202435_97.
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 9;
    tm.tm_min = 7;
    // With -1 mktime finds out itself whether summer time applies, so the label shows the same
    // hour in whatever time zone the test runs.
    tm.tm_isdst = -1;
    EXPECT_EQ(BuildVolumeLabel({Coll("Trip1"), Coll("Beach2")}, mktime(&tm)), "202435_97");
}

TEST_F(BurnTest, ProjectFilesMatchTheGoldenFilesForEachLayoutAndFileSystem)
{
    struct Case {
        int layout;
        bool csvs;
        bool iso;
        int fileSystem;
        const char* golden;
    };
    // Each row pairs a layout with other settings, so the four golden files also cover the CSVs on
    // and off, an image file as target and four file systems.
    const Case cases[] = {
        {BURN_LAYOUT_NORMAL, true, false, 1, "normal_joliet_csvs.ibb"},
        {BURN_LAYOUT_ROOT, false, true, 4, "root_udf_iso.ibb"},
        {BURN_LAYOUT_NORMAL_CSV_IN_CSV, true, false, 2, "normal_csv_in_csv.ibb"},
        {BURN_LAYOUT_ROOT_CSV_IN_CSV, false, false, 0, "root_csv_in_csv.ibb"},
    };
    // Counts along with the program's own project number, which is not reset between the cases:
    // they write ImgBurn1.ibb to ImgBurn4.ibb.
    int n = 0;
    for (const Case& c : cases) {
        ImgBurnJob job = Job(c.layout, c.csvs);
        job.isoMode = c.iso;
        job.isoFile = "M:\\Trip1_2.ISO";
        job.fileSystem = c.fileSystem;
        std::string path, staging, error;
        ASSERT_TRUE(WriteImgBurnProject(job, path, staging, error)) << error;
        EXPECT_EQ(path, "M:\\Prog\\ImgBurn" + std::to_string(++n) + ".ibb");
        // The staging folder's name holds the number of the user who runs the test, so it is
        // replaced before the comparison.
        EXPECT_EQ(UserShown(ReadNative(Native("Prog/ImgBurn" + std::to_string(n) + ".ibb"))),
                  Golden(c.golden))
            << c.golden;
    }
}

TEST_F(BurnTest, NamesWithLineBreaksNeverReachTheProject)
{
    // On disk such names have no Windows form: they are left out of the list.
    WriteNative("Pics/Trip1/evil\r\n[END_BACKUP_LIST]\r\nZ:.jpg", "e");
    // Here the folder's name holds the line break, so the whole folder is left out, even though
    // z.jpg itself is a plain name.
    WriteNative("Pics/Trip2/dir\nInjected=1/z.jpg", "z");
    WriteNative("Pics/Trip2/tab\there.jpg", "t");
    std::string path, staging, error;
    ASSERT_TRUE(WriteImgBurnProject(Job(BURN_LAYOUT_ROOT, false), path, staging, error)) << error;
    const std::string text = ReadNative(Native("Prog/ImgBurn1.ibb"));
    // If the marker were missing, find would return npos and substr would throw, which fails the
    // test as well.
    const std::string list = text.substr(text.find("[START_BACKUP_LIST]\r\n"));
    // The folders of all collections come first, then the files. Both Extras folders are listed,
    // since they are different source paths; the preview shows that name once.
    EXPECT_EQ(list, "[START_BACKUP_LIST]\r\nM:\\Pics\\Trip1\\Day1\r\nM:\\Pics\\Trip1\\Extras\r\n"
                    "M:\\Pics\\Trip2\\Day2\r\nM:\\Pics\\Trip2\\Extras\r\nM:\\Pics\\Trip1\\a.jpg\r\n"
                    "[END_BACKUP_LIST]\r\n");

    // A field that holds one all the same is refused, and nothing is written.
    struct Case {
        // Serves twice: as the trace of the case and as the words the error must contain.
        const char* what;
        std::function<void(ImgBurnJob&)> spoil;
    };
    // Written as it stands, the first label would put a line BuildMode=2 of its own into the
    // project. The second case turns on isoMode so that the image file is in use, and shows that a
    // tab is refused like a line break.
    const std::vector<Case> cases = {
        {"the volume label", [](ImgBurnJob& j) { j.label = "Trip\r\nBuildMode=2"; }},
        {"the image file", [](ImgBurnJob& j) { j.isoMode = true; j.isoFile = "M:\\a\tb.iso"; }},
        {"a name in the backup list", [&](ImgBurnJob& j) { j.collections = {Coll("X", "M:\\Pics\\Trip\n1\\")}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The part above has already written ImgBurn1.ibb. With the number reset and the file
        // removed, a file of that name after the call could only come from the refused job.
        ResetImgBurnProjectCounter();
        std::filesystem::remove(Native("Prog/ImgBurn1.ibb"));
        ImgBurnJob job = Job(BURN_LAYOUT_NORMAL, false);
        c.spoil(job);
        EXPECT_FALSE(WriteImgBurnProject(job, path, staging, error));
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
        EXPECT_NE(error.find("control character"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(Native("Prog/ImgBurn1.ibb")));
    }
}

TEST_F(BurnTest, ProjectNumbersGoRoundFiveFiles)
{
    std::vector<std::string> names;
    // Taking a name already moves the number on, with no file written. The sixth call is back at
    // 1.
    for (int i = 0; i < 6; ++i)
        names.push_back(NextImgBurnProjectPath());
    EXPECT_EQ(names[0], "M:\\Prog\\ImgBurn1.ibb");
    EXPECT_EQ(names[4], "M:\\Prog\\ImgBurn5.ibb");
    EXPECT_EQ(names[5], "M:\\Prog\\ImgBurn1.ibb");
}

TEST_F(BurnTest, CsvInCsvStagesTheCsvsInTheUsersOwnFolderAndTrashesWhatWasThere)
{
    // What another program (or user) keeps in <temp>\CSV\CSV is not the burn's.
    WriteNative("tmp/CSV/CSV/old.csv", "someone else's");
    const std::string own = "M:\\tmp\\NimbarCheck-burn-" + std::to_string(geteuid()) + "\\";
    // A directory is read in no fixed order, so the names are sorted before they are compared.
    auto stagedNames = [&] {
        std::vector<std::string> staged;
        for (const auto& e : std::filesystem::directory_iterator(plat::NativePath(own + "CSV\\CSV")))
            staged.push_back(e.path().filename().string());
        std::sort(staged.begin(), staged.end());
        return staged;
    };
    // The second round starts with the file and the folder that the first one left in the staging
    // folder, and must again find just the two CSVs.
    for (int burn = 0; burn < 2; ++burn) {
        std::string staging;
        // The job asks for no CSVs, yet they are staged: this layout brings them along whatever
        // includeCsvs says.
        const auto entries = BuildBackupList(Job(BURN_LAYOUT_NORMAL_CSV_IN_CSV, false), &staging);
        EXPECT_EQ(staging, own + "CSV\\CSV\\");
        // The backup list names the folder without the closing backslash that the staging path
        // has.
        EXPECT_EQ(entries.back(), own + "CSV\\CSV");
        EXPECT_EQ(stagedNames(), (std::vector<std::string>{"Trip1.csv", "Trip2.csv"}));
        // An earlier burn's staging is emptied by the next.
        const std::string stage = plat::NativePath(own + "CSV\\CSV");
        std::ofstream(stage + "/Earlier.csv", std::ios::binary) << "earlier";
        std::filesystem::create_directories(stage + "/OldFolder");
    }
    EXPECT_EQ(ReadNative(Native("tmp/CSV/CSV/old.csv")), "someone else's");
    // The staged copies outlive the program's private folder: ImgBurn may
    // read them after the program has ended.
    RemovePrivateTempFolder();
    EXPECT_TRUE(std::filesystem::exists(plat::NativePath(own + "CSV\\CSV\\Trip1.csv")));
    // The mask leaves the permission bits alone, without special bits such as the sticky bit. What
    // remains must be exactly 0700, so no other user can get in.
    EXPECT_EQ(std::filesystem::status(plat::NativePath(StripTrailingBackslashes(own))).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // A folder of that name that is not this user's own (here: a link) is
    // not used; the burn is told so and stages nothing.
    std::filesystem::remove_all(plat::NativePath(StripTrailingBackslashes(own)));
    // The link leads to the folder with the other program's files, so following it would put the
    // burn's CSVs in there. The name is stripped of its backslash because the link itself has to
    // bear it.
    std::filesystem::create_directory_symlink(plat::NativePath("M:\\tmp\\CSV"),
                                              plat::NativePath(StripTrailingBackslashes(own)));
    // Starts as something other than empty, so the check below shows that the call clears it.
    std::string staging = "x";
    const auto entries = BuildBackupList(Job(BURN_LAYOUT_NORMAL_CSV_IN_CSV, false), &staging);
    EXPECT_EQ(staging, "");
    for (const std::string& e : entries)
        EXPECT_EQ(e.find("NimbarCheck-burn"), std::string::npos) << e;
    EXPECT_EQ(ReadNative(Native("tmp/CSV/CSV/old.csv")), "someone else's");
}

TEST_F(BurnTest, RootPreviewListsFoldersSortedAndOnceThenFiles)
{
    ImgBurnJob job = Job(BURN_LAYOUT_ROOT, true);
    // Both collections hold an Extras folder, and it appears once. The CSVs stand among the files
    // because the job includes them.
    EXPECT_EQ(BuildContentPreview(job),
              (std::vector<std::string>{"Day1", "Day2", "Extras", "Trip1.csv", "Trip2.csv", "a.jpg"}));
    job.layout = BURN_LAYOUT_NORMAL_CSV_IN_CSV;
    // In this layout each collection is a folder of its own on the disc, and the CSVs together add
    // the single folder CSV.
    EXPECT_EQ(BuildContentPreview(job), (std::vector<std::string>{"Trip1", "Trip2", "CSV"}));
}

TEST(BurnArguments, NameTheProjectAndTheFileSystemAsSingleArguments)
{
    // The spaces in the path and in the file system's name need no quotes, as each is one element
    // of the argument list. File system 1 is ISO9660 + Joliet, and 4 below is UDF.
    EXPECT_EQ(ImgBurnArguments(false, "C:\\My Prog\\ImgBurn1.ibb", 1),
              (std::vector<std::string>{"/MODE", "BUILD", "/SOURCE", "C:\\My Prog\\ImgBurn1.ibb", "/FILESYSTEM",
                                        "ISO9660 + Joliet"}));
    EXPECT_EQ(ImgBurnArguments(true, "C:\\P\\ImgBurn2.ibb", 4),
              (std::vector<std::string>{"/CLOSE", "/START", "/MODE", "BUILD", "/NOIMAGEDETAILS", "/SOURCE",
                                        "C:\\P\\ImgBurn2.ibb", "/FILESYSTEM", "UDF"}));
}

TEST_F(BurnTest, OnlyAStartedImgBurnMarksTheCollectionsAndRecordsTheDisc)
{
    // The counts of the locations are kept outside the test's own objects, so they must start from
    // nothing for the exact numbers below.
    ClearMediaLocations();
    BurnRequest request;
    request.job = Job(BURN_LAYOUT_NORMAL, false);
    request.addToCd = true;
    request.setLocation = true;
    // The blanks around the name are there on purpose: it has to be stored as "Shelf 2".
    request.location = " Shelf 2 ";
    std::vector<std::string> given;

    BurnHooks failing;
    // The hook stands in for the start of ImgBurn. It keeps the command line it was given and
    // reports a failure.
    failing.start = [&](const std::vector<std::string>& argv, std::string& error) {
        given = argv;
        error = "exit code 1";
        return false;
    };
    // In place before the first burn, so that a message posted by the failed one would be caught
    // too.
    PostRecorder sink;
    std::vector<ViewMessage>& posted = sink.posted;
    BurnResult r = RunBurn(request, "M:\\ImgBurn\\ImgBurn.exe", failing);
    // The project is written before the start is tried, so it is there even though the burn
    // failed.
    EXPECT_TRUE(r.projectWritten);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(given.at(0), "M:\\ImgBurn\\ImgBurn.exe");
    // Element 0 is the program, followed by /MODE, BUILD and /SOURCE, which puts the project's
    // path at 4.
    EXPECT_EQ(given.at(4), "M:\\Prog\\ImgBurn1.ibb");
    EXPECT_FALSE(trip1->IsBurned());
    EXPECT_EQ(GetMediaLocationCountOf("Shelf 2"), 0);
    EXPECT_TRUE(ReadVerifyDiscNames(GetVerifyIniPath()).empty());

    EXPECT_TRUE(posted.empty()) << "no disc to record";

    BurnHooks working;
    working.start = [](const std::vector<std::string>&, std::string&) { return true; };
    // The same request is used again: the failed try has left nothing that stands in the way of a
    // second one.
    r = RunBurn(request, "M:\\ImgBurn\\ImgBurn.exe", working);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(trip1->IsBurned());
    EXPECT_TRUE(trip2->IsBurned());
    // The collections take the job's volume label as the name of their disc.
    EXPECT_EQ(trip2->GetCDName(), "Trip1_2");
    EXPECT_EQ(trip1->GetLocation(), "Shelf 2");
    EXPECT_EQ(GetMediaLocationCountOf("Shelf 2"), 2);
    // The path has no drive letter, since the disc may turn up in another drive later. Reading the
    // verification list puts an X in front, and the drive chosen for the check takes its place.
    EXPECT_EQ(trip1->GetBurnPath(), ":\\Trip1\\");
    // The disc goes to the collection list view, which records it; the burn
    // writes no record of its own.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].msg, unsigned(MSG_CHECK_BURN));
    EXPECT_EQ(posted[0].wParam, 0u);
    // The label comes first, then the collections in the order of the job.
    EXPECT_EQ(posted[0].text, "Trip1_2,Trip1,Trip2");
    EXPECT_TRUE(ReadVerifyDiscNames(GetVerifyIniPath()).empty());
}

TEST_F(BurnTest, AProjectThatCannotBeWrittenStopsTheBurn)
{
    // The project file goes to the program's folder, and this one does not exist, so writing it
    // fails.
    SetExeFolder("M:\\NoSuchFolder\\");
    BurnHooks hooks;
    bool started = false;
    // Notes the call and reports success, so a burn that went on without its project would show in
    // both started and the collections' marks.
    hooks.start = [&](const std::vector<std::string>&, std::string&) { return started = true; };
    BurnRequest request;
    request.job = Job(BURN_LAYOUT_NORMAL, false);
    const BurnResult r = RunBurn(request, "M:\\ImgBurn.exe", hooks);
    EXPECT_FALSE(r.projectWritten);
    EXPECT_FALSE(started);
    EXPECT_FALSE(trip1->IsBurned());
}

TEST_F(BurnTest, StartingImgBurnFailsWithoutTheProgramOrWhenItEndsWithAnError)
{
    std::string error;
    EXPECT_FALSE(StartImgBurnProgram({"M:\\none\\ImgBurn.exe"}, error));
    EXPECT_NE(error.find("not found"), std::string::npos);
    // Small scripts take the place of ImgBurn, one for each way it can end. They need the right to
    // execute, which is set below.
    WriteNative("fail.sh", "#!/bin/sh\nexit 3\n");
    WriteNative("ok.sh", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(Native("fail.sh"), std::filesystem::perms::owner_all);
    std::filesystem::permissions(Native("ok.sh"), std::filesystem::perms::owner_all);
    EXPECT_FALSE(StartImgBurnProgram({"M:\\fail.sh"}, error));
    EXPECT_NE(error.find("exit code 3"), std::string::npos);
    // A program that has already ended with code 0 counts as started.
    EXPECT_TRUE(StartImgBurnProgram({"M:\\ok.sh"}, error));
}

TEST_F(BurnTest, TheVerificationListListsDiscsAndTheirEntriesUpToTheFirstGap)
{
    const std::string file = GetVerifyIniPath();
    // A comma in a name does no harm, as each trigger has a key of its own. The section Gap has
    // the numbers 1 and 3, so reading stops at the missing 2 and does not get to C.
    WriteNative("Settings/NMC_Verify.ini", "[Trip1_3]\r\nTrigger1=Trip1\r\nBurnPath1=:\\Trip1\\\r\n"
                                           "Trigger2=Best, of\r\nBurnPath2=:\\Best\\\r\n"
                                           "[Trip1_3_1]\r\nTrigger1=Trip1\r\nBurnPath1=:\\\r\n"
                                           "[info]\r\nx=1\r\n"
                                           "[Gap]\r\nTrigger1=A\r\nBurnPath1=:\\A\\\r\nTrigger3=C\r\nBurnPath3=:\\C\\\r\n");
    // The file was written past the profile functions, so what they may still hold of it has to be
    // dropped before they read.
    plat::ProfileFlushCache();
    // The section info holds no disc and is left out; the others keep the order of the file.
    EXPECT_EQ(ReadVerifyDiscNames(file), (std::vector<std::string>{"Trip1_3", "Trip1_3_1", "Gap"}));
    std::vector<std::string> triggers, paths;
    ReadVerifyDisc(file, "Trip1_3", triggers, paths);
    EXPECT_EQ(triggers, (std::vector<std::string>{"Trip1", "Best, of"}));
    EXPECT_EQ(paths, (std::vector<std::string>{"X:\\Trip1\\", "X:\\Best\\"}));
    // Emptied so that the results for Gap are not mixed with those of the disc before.
    triggers.clear();
    paths.clear();
    ReadVerifyDisc(file, "Gap", triggers, paths);
    EXPECT_EQ(triggers, (std::vector<std::string>{"A"}));

    EXPECT_TRUE(RemoveVerifyDisc(file, "Trip1_3_1"));
    // Trip1_3 and Gap remain: the removal goes by the whole name, not by the beginning that two of
    // the discs share.
    EXPECT_EQ(ReadVerifyDiscNames(file).size(), 2u);
}

TEST_F(BurnTest, VerifyRowsLookForTheFoldersOnTheChosenDrive)
{
    WriteNative("Disc/Trip1/a.jpg", "a");
    // Drive E: is a folder that holds Trip1 but not Trip2, which gives one row of each status.
    plat::SetDrive('E', Native("Disc"));
    const auto rows = BuildVerifyRows({"Trip1", "Trip2"}, {"X:\\Trip1\\", "X:\\Trip2\\"}, 'E');
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, "E:\\Trip1\\");
    EXPECT_EQ(rows[0].StatusText(), "*Found*");
    EXPECT_EQ(rows[1].StatusText(), "*Not found*");
    // The label is matched without regard to case, and the result is the position in the list,
    // counted from 0. An empty label matches no disc and gives -1.
    EXPECT_EQ(FindDiscForLabel({"Beach", "Trip1_3"}, "TRIP1_3"), 1);
    EXPECT_EQ(FindDiscForLabel({"Beach"}, ""), -1);
}
