// The burn-record messages, the Countloom refresh from the last good file,
// the clean-up file and the sync file.
#include "tests/tasks/BackgroundFixture.h"
#include "tests/support/NoWaitView.h"
#include "model/AccessorSupport.h"
#include "media/CollectionReports.h"

#include "model/ModelHooks.h"
#include "foundation/Log.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/BurnRecords.h"
#include "tasks/MaintenanceJobs.h"
#include "tasks/StatsRefresh.h"
#include "foundation/HttpDownload.h"
#include "tests/support/LoopbackHttp.h"

#include <sys/stat.h>
#include <zip.h>
#include "tasks/FileOpTasks.h"
#include "tasks/FillVerifyTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/TaskContext.h"

// The context the task thread gives each task: the queue's stop flag.
inline TaskContext& Task()
{
    // Built on the first call and handed back by reference after that, so the tasks run by these
    // tests all share one context object.
    static TaskContext context;
    return context;
}


using namespace bgtest;

namespace {

class JobsTest : public BackgroundTest {};

// A view whose window thread runs the calls posted to it only when told.
class LaterView : public RecordingView {
public:
    // Only stores the call. Between the task's return and RunPending a test can therefore change a
    // record, as if the window thread had been busy meanwhile.
    void PostCall(std::function<void()> fn) override { pending.push_back(std::move(fn)); }
    void RunPending() {
        for (auto& fn : pending) fn();
        // The backup test runs the pending calls twice; without this the second round would repeat
        // the calls of the first.
        pending.clear();
    }
    std::vector<std::function<void()>> pending;
};

// Drives the messages in the order clear, add, queue, once for the disc and once for the backup.
// The first argument picks the body that the queued tasks get.
TEST_F(JobsTest, VerifyMessagesQueueStartEachKnownCollectionAndEnd) {
    // Each queued verification reads the disc, or the hard-disk backup.
    auto bodies = [] {
        // The body is the function a queued task will run, so comparing the list tells disc from
        // hard disk without reading either.
        std::vector<CRequestTask<VerifyTaskArgs>::Body> functions;
        for (const auto& task : TaskQueue) functions.push_back(QueuedBody<VerifyTaskArgs>(task->m_task));
        return functions;
    };
    OnVerifyMessage(false, VERIFY_CLEAR, {});
    OnVerifyMessage(false, VERIFY_ADD, "Birds");
    // No collection has this name. It gets no task, but the log line still lists it as it was
    // added.
    OnVerifyMessage(false, VERIFY_ADD, "Gone");
    OnVerifyMessage(false, VERIFY_ADD, "Cars");
    OnVerifyMessage(false, VERIFY_QUEUE, {});
    EXPECT_EQ(TaskQueueNames(), (std::vector<std::string>{"Start Verify", "Verify BIRDS", "Verify CARS", "End Verify"}));
    EXPECT_EQ(bodies(), std::vector<CRequestTask<VerifyTaskArgs>::Body>(4, DoVerifyInvokeCD));
    EXPECT_TRUE(Has(Drain(), "Starting to verify: Birds, Gone, Cars"));
    // Empties the queue so that the second half counts its own tasks only.
    ResetTaskQueueForTests();
    // A clear with no name added still queues the start and end tasks, but writes no "Starting to
    // verify" line.
    OnVerifyMessage(true, VERIFY_CLEAR, {});
    OnVerifyMessage(true, VERIFY_QUEUE, {});
    EXPECT_EQ(TaskQueueNames(), (std::vector<std::string>{"Start Verify", "End Verify"}));
    EXPECT_EQ(bodies(), std::vector<CRequestTask<VerifyTaskArgs>::Body>(2, DoVerifyInvokeHD));
    EXPECT_FALSE(Has(Drain(), "Starting to verify"));
}

// Each burn text becomes one ini section named after the disc, with a numbered key pair for each
// known name. The number is the name's place in the text: Birds is 1, NoSuch is 2 and is skipped,
// Cars is 3.
TEST_F(JobsTest, BurnRecordsGoToFreeSectionsWithTheNamesPlaces) {
    Coll("Birds")->burnPath = ":\\Birds\\";
    Coll("Cars")->burnPath = ":\\";
    const std::string file = GetVerifyIniPath();
    // The burn's text: the disc, then the names; a name that is no
    // collection leaves its number unused.
    OnRecordBurn(FormatVerifyListText("Disc01", {"Birds", "NoSuch", "Cars"}));
    EXPECT_EQ(plat::ProfileGetString("Disc01", "Trigger1", "", file), "BIRDS");
    EXPECT_EQ(plat::ProfileGetString("Disc01", "BurnPath1", "", file), ":\\Birds\\");
    EXPECT_FALSE(plat::ProfileHasKey("Disc01", "Trigger2", file));
    EXPECT_EQ(plat::ProfileGetString("Disc01", "Trigger3", "", file), "CARS");
    EXPECT_EQ(plat::ProfileGetString("Disc01", "BurnPath3", "", file), ":\\");
    // Section Disc01 is taken by now, so this burn goes to Disc01_1 and the next to Disc01_2; an
    // earlier record is not overwritten. The quoted and the bare name are read alike.
    OnRecordBurn("Disc01, \"Cars\"");
    OnRecordBurn("Disc01,Cars");
    EXPECT_EQ(plat::ProfileGetString("Disc01_1", "Trigger1", "", file), "CARS");
    EXPECT_EQ(plat::ProfileGetString("Disc01_2", "Trigger1", "", file), "CARS");
    OnRecordBurn("only");  // no collection: nothing
    OnRecordBurn(",Cars");  // no disc name: nothing
    // Disc01, Disc01_1 and Disc01_2: the two incomplete texts above added no section.
    EXPECT_EQ(plat::ProfileSectionNames(file).size(), 3u);

    // Every name arrives whole, commas and quotes included.
    const std::vector<std::vector<std::string>> texts = {
        {"Trip1_3", "Trip1", "Best, of \"2\"", "Trip3"}, {"Trip1", "Trip1"}, {"A", "", "B"}};
    // The first field is the disc and the rest are the names. Splitting the formatted text must
    // give back the same fields, including the empty name in the third case and the repeated one
    // in the second.
    for (const auto& fields : texts)
        EXPECT_EQ(SplitVerifyListText(FormatVerifyListText(fields[0], {fields.begin() + 1, fields.end()})), fields);
    EXPECT_EQ(SplitVerifyListText("Trip1_3,Trip1,Trip2"), (std::vector<std::string>{"Trip1_3", "Trip1", "Trip2"}));
}

// With no address to download from, the refresh falls back to the file named in the settings ini.
// It still has to finish as a normal refresh does: values set, refresh state back to 0, running
// flag off and the view told.
TEST_F(JobsTest, CountloomValuesFromTheLastGoodFileWithoutAnAddress) {
    StatsRefreshRequest refresh;
    const fs::path stats = work / "prog" / "old.txt";
    // Three kinds of line: a known name in other letter case with a value, a known name without a
    // value, and a name that no collection has.
    ircmaker::WriteText(stats, "birds\t0.0125\r\nCars\r\nNobody\t3\r\n");
    const std::string ini = doc->GetSettingsIniPath();
    ASSERT_TRUE(plat::WritePrivateProfileString("STAT", "LastGoodStatFile", ircmaker::Win(stats).c_str(), ini));
    // Starts at 1 so that the 0 expected at the end shows that the task reset it.
    doc->valuesRefreshState = 1;
    Coll("Cars")->statisticsValue = -1.0;
    RefreshValues(Task(), refresh);
    const auto log = Drain();
    EXPECT_TRUE(Has(log, "No Countloom info URL found"));
    EXPECT_TRUE(Has(log, "Using last good Countloom file"));
    EXPECT_TRUE(Has(log, "Countloom data refreshed"));
    // The value in the file is scaled by 10000: 0.0125 becomes 125.0.
    EXPECT_DOUBLE_EQ(Coll("Birds")->statisticsValue, 125.0);
    EXPECT_DOUBLE_EQ(Coll("Cars")->statisticsValue, -1.0);  // a line with only a name
    EXPECT_EQ(doc->valuesRefreshState, 0);
    EXPECT_NE(std::find(view.hints.begin(), view.hints.end(), HINT_BURNED_REFILL), view.hints.end());
    EXPECT_FALSE(GetScheduler().statsRefreshRunning);
    EXPECT_FALSE(view.texts.empty());
}

// Serves one zip twice, first under a cap its text exceeds and then under a larger one. Only the
// cap differs between the runs, so the refusal can only come from it.
TEST_F(JobsTest, ACountloomTextPastTheCapOfAnUnpackedFileIsNotRead) {
    StatsRefreshRequest refresh;
    struct Restore {
        // Runs on every way out of the test, a failed ASSERT included, so a later test does not
        // inherit the small cap. The default is in megabytes and the shift by 20 turns it into
        // bytes.
        ~Restore() { SetSizeCap(SizeCap::Unpacked, uint64_t(SizeCapDefaultMB(SizeCap::Unpacked)) << 20); }
    } restore;
    const fs::path web = work / "web";
    fs::create_directories(web);
    // The Birds line comes first, so a reader that took the text up to the cap would already have
    // set her value. The filler lines are 10 bytes each after these 14, so the text ends at
    // 1048584 bytes, just 8 over the 1048576 of the first cap.
    std::string text = "birds\t0.0125\r\n";
    while (text.size() <= (1u << 20)) text += "nobody\t1\r\n";
    int err = 0;
    zip_t* z = zip_open((web / "stats.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // The last argument of zip_source_buffer is 0, so libzip does not free the buffer. It reads it
    // when the archive is closed, so the text must stay alive and unchanged until zip_close
    // returns.
    ASSERT_GE(zip_file_add(z, "stats.txt", zip_source_buffer(z, text.data(), text.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    LoopbackHttp server(web.string());
    ASSERT_TRUE(server.Ok());
    GetTaskBodies().nextStatsUrl = [&] { return server.Url("/stats.zip"); };
    Coll("Birds")->statisticsValue = -1.0;

    SetSizeCap(SizeCap::Unpacked, 1 << 20);
    RefreshValues(Task(), refresh);
    auto log = Drain();
    EXPECT_TRUE(Has(log, MakeRedText(SizeCapLine(SizeCap::Unpacked, "The unpacked file"))));
    EXPECT_FALSE(Has(log, "Countloom data refreshed"));
    // Still the value set above: not even the first line was used.
    EXPECT_DOUBLE_EQ(Coll("Birds")->statisticsValue, -1.0);

    SetSizeCap(SizeCap::Unpacked, 2 << 20);
    RefreshValues(Task(), refresh);
    log = Drain();
    EXPECT_TRUE(Has(log, "Countloom data refreshed"));
    EXPECT_DOUBLE_EQ(Coll("Birds")->statisticsValue, 125.0);
}

// Each call handles the clean-up entries once: it drops those whose folder is gone, queues a hunt
// for a remaining one and raises its Try count. The return value says whether a hunt was queued.
TEST_F(JobsTest, CleanUpFileHuntsTheEntryWithFewestTriesAndDropsGoneFolders) {
    const std::string file = doc->GetSettingsFolder() + "NMC_CleanUp.ini";
    const fs::path left = work / "left";
    fs::create_directories(left);
    // This folder is never created. Birds has the fewer tries, 3 against 9, so her entry would go
    // first if it were not dropped.
    plat::WritePrivateProfileString("Birds", "NeedHuntToRemove", ircmaker::Win(work / "gone", true).c_str(), file);
    plat::WritePrivateProfileString("Birds", "Try", "3", file);
    plat::WritePrivateProfileString("Cars", "NeedHuntToRemove", ircmaker::Win(left, true).c_str(), file);
    plat::WritePrivateProfileString("Cars", "Try", "9", file);
    EXPECT_TRUE(ReadCleanUpFile());
    EXPECT_TRUE(plat::ProfileKeyNames("Birds", file).empty());
    const auto hunts = QueuedHunts();
    ASSERT_EQ(hunts.size(), 1u);
    EXPECT_EQ(hunts[0].second, "Clean-hunting Cars");
    EXPECT_TRUE(hunts[0].first->m_bRemoveFolderOnly);
    EXPECT_TRUE(hunts[0].first->m_bCheckFirst) << "a clean-up hunt checks the collection first";
    EXPECT_FALSE(hunts[0].first->m_bHuntRemoved);
    EXPECT_EQ(hunts[0].first->m_pCollections.at(0)->GetName(), "CARS");
    // The try is counted when the hunt is queued, not when it has run: 9 becomes 10, which is also
    // the limit for the next call.
    EXPECT_EQ(plat::GetPrivateProfileInt("Cars", "Try", 0, file), 10);
    EXPECT_FALSE(ReadCleanUpFile());  // tried 10 times: stays, no longer hunted
    EXPECT_EQ(QueuedHunts().size(), 1u);
    EXPECT_FALSE(plat::ProfileKeyNames("Cars", file).empty());

    // An offline collection's entry waits, untried, until it is online.
    plat::WritePrivateProfileString("Cars", "Try", "2", file);
    Coll("Cars")->SetOnlineStatus(false);
    EXPECT_FALSE(ReadCleanUpFile());
    EXPECT_EQ(QueuedHunts().size(), 1u);
    EXPECT_EQ(plat::GetPrivateProfileInt("Cars", "Try", 0, file), 2);
    Coll("Cars")->SetOnlineStatus(true);
    EXPECT_TRUE(ReadCleanUpFile());
    EXPECT_EQ(QueuedHunts().size(), 2u);

    // A file that cannot count the try: no hunt (it would run at every turn
    // for ever), the refusal said by the writer.
    const std::string native = plat::NativePath(file);
    ASSERT_EQ(chmod(native.c_str(), 0444), 0);
    // Drops the earlier lines, so that the count below sees only what the refused write says.
    GetLogList().RemoveAll();
    EXPECT_FALSE(ReadCleanUpFile());
    // The mode goes back before the checks, so that a failing one does not leave the file
    // read-only.
    ASSERT_EQ(chmod(native.c_str(), 0644), 0);
    EXPECT_EQ(QueuedHunts().size(), 2u);
    // The online call above raised it from 2 to 3; the refused write of 4 changed nothing.
    EXPECT_EQ(plat::GetPrivateProfileInt("Cars", "Try", 0, file), 3);
    int said = 0;
    while (const std::unique_ptr<CLogEntry> line = GetLogList().RemoveHead())
        said += line->GetText().find("[Cars] Try=4") != std::string::npos &&
                line->GetText().find("the file is read-only") != std::string::npos;
    EXPECT_EQ(said, 1);
}

// A due purge queues two tasks. The hunt has to stand before the purge, because it takes files
// back out of the very folder that the purge then removes.
TEST_F(JobsTest, APurgeDueHuntsTheSeriesFromTheRemovedFolderWithoutACheckFirst) {
    // BIRDS9, the series' final volume, is due: BIRDS takes back what it can.
    auto final = std::make_shared<CCollectionInfo>(nullptr, "BIRDS9");
    HuntPurgeSeries(final);
    const auto hunts = QueuedHunts();
    ASSERT_EQ(hunts.size(), 1u);
    EXPECT_EQ(hunts[0].second, "Hunt (before purge) BIRDS");
    ASSERT_EQ(hunts[0].first->m_aFolders.size(), 1u);
    const CRegExFolders& folder = *hunts[0].first->m_aFolders[0];
    EXPECT_EQ(folder.folder, doc->GetRemovedFolder() + "BIRDS9\\");
    // Files found are deleted from the Removed folder, sub-folders included, while zip and rar
    // archives there are not searched.
    EXPECT_TRUE(folder.includeSubfolders && folder.deleteFoundFiles && !folder.huntInZip && !folder.huntInRar);
    EXPECT_FALSE(hunts[0].first->m_bCheckFirst);
    EXPECT_TRUE(hunts[0].first->m_bHuntRemoved) << "a collection that got nothing back gets no line";
    EXPECT_EQ(TaskQueueNames(),
              (std::vector<std::string>{"Hunt (before purge) BIRDS", "Purge removed folder for BIRDS9"}));
}

// Goes through the sync file twice, first read-only and then writable. Only the second pass may
// act, and it leaves no section behind, so the next tick has nothing to repeat.
TEST_F(JobsTest, SyncFileMovesAndBackupNotes) {
    ProgramSettings saved = GetProgramSettings();
    const std::string file = ircmaker::Win(work / "sync.ini");
    GetProgramSettings().syncReadFile = file;
    const std::string birdsFolder = Coll("Birds")->GetPath();
    std::string lower = birdsFolder;
    // The cast keeps a byte above 127 from reaching tolower as a negative number, which is
    // undefined. The lower-case path then shows that the target is compared without regard to
    // letter case.
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    plat::WritePrivateProfileString("Birds", "From", "C:\\old\\", file);
    plat::WritePrivateProfileString("Birds", "To", lower.c_str(), file);  // where it is already
    plat::WritePrivateProfileString("Cars", "From", "C:\\old\\", file);
    plat::WritePrivateProfileString("Cars", "To", "Z:\\new\\Cars\\", file);
    plat::WritePrivateProfileString("Nobody", "cd", "HD-1", file);
    Drain();
    // A sync file that cannot be written (a read-only share): nothing is
    // taken from it, each tick, and that is said once.
    const std::string native = plat::NativePath(file);
    ASSERT_EQ(chmod(native.c_str(), 0444), 0);
    for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(ReadSyncSection());
    ASSERT_EQ(chmod(native.c_str(), 0644), 0);
    EXPECT_TRUE(TaskQueueNames().empty());
    {
        int said = 0;
        for (const std::string& line : Drain())
            said += line.find("cannot be written (" + native + ": the file is read-only)") != std::string::npos;
        // Three ticks met the same obstacle, but only one line was written.
        EXPECT_EQ(said, 1);
    }
    EXPECT_TRUE(ReadSyncSection());
    // Birds is already where its entry sends it and Nobody is no collection, so Cars alone gets a
    // move.
    ASSERT_EQ(TaskQueueNames(), std::vector<std::string>{"Sync move collection CARS"});
    const auto* move = QueuedRequest<FileOpArgs>(TaskQueue[0]->m_task);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(QueuedBody<FileOpArgs>(TaskQueue[0]->m_task), &DoMove);
    EXPECT_FALSE(move->discardCacheOnMove) << "the checksum cache moves with the collection";
    EXPECT_TRUE(Has(Drain(), "SyncMoving CARS to Z:\\new\\Cars\\"));
    EXPECT_TRUE(plat::ProfileSectionNames(file).empty());
    GetProgramSettings() = saved;
    EXPECT_FALSE(ReadSyncSection());
}

}  // namespace

// The task measures a CSV of unknown size, uses the result for its log line at once and posts it
// to the window thread for the record. The record takes the size only if it still names the CSV
// that was measured.
TEST_F(JobsTest, BackupSharesMeasureUnmeasuredCsvsAndARecordLearnsTheSizeOnlyWhileItNamesThatCsv) {
    const ModelHooks saved = GetModelHooks();
    int measured = 0;
    // Takes the place of the real measuring: it counts the calls and gives fixed sizes, so no file
    // of gigabytes is needed.
    GetModelHooks().csvTotals = [&](const std::string&, const std::atomic<bool>*) {
        ++measured;
        return CsvTotals{3000000000LL, 3100000000LL};
    };
    LaterView later;
    SetViewSink(&later);
    auto birds = Coll("Birds"), cars = Coll("Cars");
    for (const CollectionPtr& c : {birds, cars}) {
        c->isFinal = true;
        c->state = COLL_OFFLINE;
        c->count = c->csvCount = 2;
        // -1 stands for a size not measured yet; Cars gets a known one below and is therefore not
        // measured.
        c->csvSize = -1;
        c->burned = 0;
    }
    cars->burned = 1;
    cars->csvSize = 1000000000LL;  // measured before
    MaintenanceRequest request;
    RefreshValuesBackuped(Task(), request);
    EXPECT_EQ(measured, 1);
    // One collection of two is burned, hence 50.0%. By size it is Cars' 1000000000 out of
    // 4000000000 bytes, hence 25.0%, which shows that the fresh size of Birds counts before her
    // record has it.
    EXPECT_TRUE(Has(Drain(), "Backup status: Collection based 50.0% - Weighted collection based 14.3% - Size based 25.0%"));

    // The window thread gives Birds another CSV before the size reaches it.
    const std::string before = birds->csvPath;
    {
        RecordLock lock = birds->LockRecord();  // the preparing thread reads it meanwhile
        birds->csvPath = before + ".new";
    }
    later.RunPending();
    // The posted size belonged to the old CSV name, so it was dropped and the record stays
    // unmeasured.
    EXPECT_EQ(birds->csvSize, -1);
    {
        RecordLock lock = birds->LockRecord();
        birds->csvPath = before;
    }
    // The size is still -1, so this run measures again, and this time the name matches when the
    // call arrives.
    RefreshValuesBackuped(Task(), request);
    later.RunPending();
    EXPECT_EQ(birds->csvSize, 3000000000LL);
    // The sink must stop pointing at the local view before that goes out of scope.
    SetViewSink(&view);
    GetModelHooks() = saved;
}

// The task only posts its work; Serve then runs it as the window thread would. The records are
// updated and the checks queued there, so before Serve neither may show a change.
TEST_F(JobsTest, TheAutoCheckWaitsForNoWindowAndQueuesItsChecksAfterTheRecordsNotedTheirCsv) {
    NoWaitView quiet;
    SetViewSink(&quiet);
    auto cars = Coll("Cars");
    const std::string csv = cars->csvPath;
    // One row per situation. verifiedDelta is added to the record's count to make the verified
    // count, so -1 means one file short, and checked says whether a check must be queued.
    struct Case {
        const char* what;
        int state;
        std::string lastUsed;
        int verifiedDelta;
        bool checked;
    } cases[] = {
        {"the same CSV, counts agree", COLL_ONLINE, csv, 0, false},
        {"another CSV", COLL_ONLINE, csv + ".old", 0, true},
        {"counts differ", COLL_ONLINE, csv, -1, true},
        {"offline", COLL_OFFLINE, csv + ".old", 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ResetTaskQueueForTests();
        ProcessingEnabled = true;
        // Only Cars may qualify, so a queued check can come from no other collection.
        for (const CollectionPtr& c : doc->collections) c->state = COLL_OFFLINE;
        cars->state = k.state;
        cars->lastUsedCsv = k.lastUsed;
        cars->verifiedCount = cars->count + k.verifiedDelta;
        cars->csvChangeChecked = false;
        cars->csvSize = 1234;
        MaintenanceRequest request;
        AutoCheckColls(Task(), request);
        EXPECT_TRUE(TaskQueueNames().empty());
        EXPECT_FALSE(cars->csvChangeChecked);
        quiet.Serve();
        EXPECT_EQ(cars->csvChangeChecked, k.state == COLL_ONLINE);
        // The size is forgotten only when an online collection has another CSV. With differing
        // counts a check is queued too, but the CSV is the same and its size of 1234 stays valid.
        EXPECT_EQ(cars->csvSize, k.state == COLL_ONLINE && k.lastUsed != csv ? -1 : 1234);
        EXPECT_EQ(TaskQueueNames(), k.checked ? std::vector<std::string>{"Check CARS"} : std::vector<std::string>{});
    }
    cars->state = COLL_ONLINE;
    SetViewSink(&view);
}

TEST_F(JobsTest, LastDownloadTimesReachTheRecordsOnlyThroughTheWindowThread) {
    NoWaitView quiet;
    SetViewSink(&quiet);
    auto birds = Coll("Birds");
    birds->state = COLL_ONLINE;
    birds->lastDownload = 0;
    acc::WriteA(*birds, "lastdl", "1700000000");
    MaintenanceRequest request;
    RefreshLastDownload(Task(), request);
    // The task has returned with the stored time read, yet the record is untouched until the
    // posted call runs.
    EXPECT_EQ(birds->lastDownload, 0);
    quiet.Serve();
    EXPECT_EQ(birds->lastDownload, 1700000000);
    SetViewSink(&view);
}

// The report is made without Serve ever being called, so a task that waited for the window thread
// would not get to the end. It must also leave the record's unread fields as they were.
TEST_F(JobsTest, TheCollectionsReportWaitsForNoWindowAndLeavesTheRecordsAsTheyWere) {
    class SaveAs : public NoQuestions {
    public:
        // Plays a user who picks the file in the save dialog: the path goes out through the last
        // argument and true means it was not cancelled.
        bool AskSaveFile(const std::string&, const std::string&, int, std::string& path) override {
            path = answer;
            return true;
        }
        std::string answer;
    } saveAs;
    saveAs.answer = ircmaker::Win(work / "report.csv");
    SetUserInteraction(&saveAs);
    NoWaitView quiet;
    SetViewSink(&quiet);
    auto cars = Coll("Cars");
    cars->isFinal = true;
    cars->state = COLL_OFFLINE;
    cars->count = cars->verifiedCount = cars->csvCount;
    cars->burned = -1;
    cars->cdName = "N/A";
    ReportRequest request;
    DoMakeRapport(Task(), request);
    std::ifstream in(work / "report.csv", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // rfind with start 0 can match only at the very beginning, so the header must be the first
    // line of the file.
    EXPECT_EQ(text.rfind("Name,Trigger,Count,Status,CDLabel,CSV,CD\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(",CARS," + std::to_string(cars->count) + ",Offline,"), std::string::npos) << text;
    // What the row read of the stores is not kept in the record by the task.
    EXPECT_EQ(cars->burned, -1);
    EXPECT_EQ(cars->cdName, "N/A");
    // Both sinks go back to the fixture's own objects, because quiet and saveAs end with this
    // test.
    SetViewSink(&view);
    SetUserInteraction(&ui);
}
