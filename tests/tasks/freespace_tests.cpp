// The free-space manager on the sample collections (drive Z:) with drive
// Y: as destination and made-up free space.
#include "tests/tasks/BackgroundFixture.h"
#include "tests/support/NoWaitView.h"

#include <functional>
#include <map>
#include "tasks/FileOpTasks.h"
#include "tasks/TaskContext.h"

// The context the task thread gives each task: the queue's stop flag.
inline TaskContext& Task()
{
    static TaskContext context;
    return context;
}


using namespace bgtest;

namespace {

// A record's fields change under its lock, as every writer's do: the
// document's preparing thread reads them meanwhile.
template <typename F>
void WithRecordLocked(CCollectionInfo& c, F&& change)
{
    RecordLock lock = c.LockRecord();
    change();
}


constexpr int64_t MB = 1048576;

class FreeSpaceTest : public BackgroundTest {
protected:
    void SetUp() override {
        BackgroundTest::SetUp();
        saved = GetProgramSettings();
        GetProgramSettings().spaceManagerThreshold = 1;
        GetProgramSettings().spaceManagerMoveFrom = "Z";
        GetProgramSettings().spaceManagerMoveTo = "Y";
        GetSpaceManagerSystem().fixedOrRemoteDrives = [] { return std::vector<char>{'Y', 'Z'}; };
        GetSpaceManagerSystem().freeSpace = [this](const std::string& root, uint64_t& bytes) {
            auto it = freeMB.find(root);
            if (it == freeMB.end() || it->second < 0) return false;
            bytes = uint64_t(it->second) * MB;
            return true;
        };
        // The manager runs as the task at index 0.
        _AfxBeginThreadOld(MakeFreeSpaceManagerTask(), "Run Simple collection manager");
    }
    void TearDown() override {
        GetProgramSettings() = saved;
        NoNewTasks = false;
        BackgroundTest::TearDown();
    }
    void Sizes(int64_t birdsMB, int64_t carsMB) {
        Coll("Birds")->verifiedSize = birdsMB * MB;
        Coll("Cars")->verifiedSize = carsMB * MB;
    }
    // Runs the manager; `moves` then holds the collections whose move it
    // queued, with their targets, and the queue's names are returned.
    std::vector<std::string> Run() {
        moves.clear();
        ended.clear();
        FreeSpaceRequest request;
        RunFreeSpaceManager(Task(), request);
        const std::string prefix = "Auto move collection ";
        for (const auto& task : TaskQueue)
            if (task->m_strName.rfind(prefix, 0) == 0) {
                const auto* move = QueuedRequest<FileOpArgs>(task->m_task);
                EXPECT_EQ(QueuedBody<FileOpArgs>(task->m_task), &DoMove);
                if (!move) continue;
                EXPECT_FALSE(move->discardCacheOnMove) << "the checksum cache moves with the collection";
                moves.emplace_back(task->m_strName.substr(prefix.size()), move->target);
                EXPECT_TRUE(move->moveEnded) << "the move tells where it left the collection";
                ended.push_back(move->moveEnded);
            }
        // The moves of this run only: the next run starts from the manager's own task.
        std::vector<std::string> names = TaskQueueNames();
        ResetTaskQueueForTests();
        ProcessingEnabled = true;
        _AfxBeginThreadOld(MakeFreeSpaceManagerTask(), "Run Simple collection manager");
        return names;
    }
    std::map<std::string, int64_t> freeMB;
    std::vector<std::pair<std::string, std::string>> moves;
    // What each queued move calls once it ran, with the folder it left its collection in.
    std::vector<std::function<void(const std::string&)>> ended;
    ProgramSettings saved;
};

TEST_F(FreeSpaceTest, PicksTheLargestCollectionBelowNinetyPercentOfTheDestination) {
    struct Case {
        int64_t destinationMB;
        const char* moved;  // "" nothing
    } cases[] = {
        {50 * 1024, "CARS"},  // 20 GB fits below 90 % of 50 GB
        {600, "BIRDS"},       // shortfall 324 MB < 600; only 300 MB fits below 540
        {200, ""},            // 200 MB cannot make up a shortfall of 324 MB
    };
    for (const Case& c : cases) {
        ResetTaskQueueForTests();
        ProcessingEnabled = true;
        _AfxBeginThreadOld(MakeFreeSpaceManagerTask(), "Run Simple collection manager");
        freeMB = {{"Z:\\", 700}, {"Y:\\", c.destinationMB}};
        Sizes(300, 20 * 1024);
        const auto queue = Run();
        if (*c.moved == 0) {
            EXPECT_TRUE(moves.empty()) << c.destinationMB;
            EXPECT_EQ(queue.size(), 1u);
            continue;
        }
        ASSERT_EQ(moves.size(), 1u) << c.destinationMB;
        EXPECT_EQ(moves[0].first, c.moved);
        EXPECT_EQ(moves[0].second.substr(0, 2), "Y:");
        ASSERT_EQ(queue.size(), 3u);
        EXPECT_EQ(queue[1], std::string("Auto move collection ") + c.moved);
        EXPECT_EQ(queue[2], "Run Simple collection manager");
        EXPECT_TRUE(Has(Drain(), std::string("Simple collection manager is Moving ") + c.moved + " to Y:\\"));
    }
}

TEST_F(FreeSpaceTest, TenGiBDoesNotGoToTenAndAHalfGiBFree) {
    Sizes(0, 10 * 1024);
    freeMB = {{"Z:\\", 500}, {"Y:\\", 10 * 1024 + 512}};
    Run();
    EXPECT_TRUE(moves.empty());
    freeMB["Y:\\"] = 12 * 1024;
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "CARS");
}

TEST_F(FreeSpaceTest, UnreadableFreeSpaceCountsAsEmpty) {
    // A source drive whose free space cannot be read is short of space ...
    Sizes(300, 400);
    freeMB = {{"Z:\\", -1}, {"Y:\\", 50 * 1024}};
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "CARS");
    EXPECT_TRUE(Has(Drain(), "free space of Z:\\ could not be read"));
    // ... and a destination has no room.
    ResetSpaceManagerMemory();
    freeMB = {{"Z:\\", 700}, {"Y:\\", -1}};
    Run();
    EXPECT_TRUE(moves.empty());
    EXPECT_TRUE(Has(Drain(), "free space of Y:\\ could not be read"));
}

TEST_F(FreeSpaceTest, DontMoveAndOfflineCollectionsStay) {
    Sizes(300, 20 * 1024);
    freeMB = {{"Z:\\", 700}, {"Y:\\", 50 * 1024}};
    Coll("Cars")->noMove = true;
    Coll("Birds")->state = COLL_OFFLINE;
    Run();
    EXPECT_TRUE(moves.empty());
    Coll("Birds")->state = COLL_ONLINE;
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "BIRDS");
}

TEST_F(FreeSpaceTest, AFailedMoveIsNotRetried) {
    Sizes(300, 20 * 1024);
    freeMB = {{"Z:\\", 700}, {"Y:\\", 50 * 1024}};
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "CARS");
    // The move left Cars where it was: the next run takes the next candidate.
    ended[0](Coll("Cars")->GetPath());
    Drain();
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "BIRDS");
    EXPECT_TRUE(Has(Drain(), "CARS is still where it was"));
}

TEST_F(FreeSpaceTest, TheNextRunGoesByTheFolderTheMoveLeftTheCollectionIn) {
    Sizes(300, 20 * 1024);
    freeMB = {{"Z:\\", 700}, {"Y:\\", 50 * 1024}};
    CCollectionInfo& cars = *Coll("Cars");
    const std::string before = cars.GetPath();
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "CARS");
    const std::string target = moves[0].second;

    // The move went through, but its new folder has not reached the record
    // yet: the next run knows Cars on Y: and takes Birds, without a word
    // about Cars.
    ended[0](target + "\\");
    Drain();
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "BIRDS");
    EXPECT_FALSE(Has(Drain(), "still where it was"));

    // The record has the new folder; once back on Z: (moved by hand), Cars
    // may be moved again: nothing is remembered against it.
    WithRecordLocked(cars, [&] { cars.folderPath = target; });
    Run();
    ended[0](Coll("Birds")->GetPath());  // Birds stays
    WithRecordLocked(cars, [&] { cars.folderPath = before; });
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "CARS");

    // A move that never ran (taken off the queue) leaves nothing behind either.
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "CARS");
}

TEST_F(FreeSpaceTest, AMoveThatCannotBeQueuedRequeuesNothing) {
    NoNewTasks = true;  // the program restarts itself: no task is taken
    Sizes(300, 20 * 1024);
    freeMB = {{"Z:\\", 700}, {"Y:\\", 50 * 1024}};
    EXPECT_EQ(Run().size(), 1u);
    EXPECT_TRUE(Has(Drain(), "the move of CARS could not be queued"));
}

TEST_F(FreeSpaceTest, TheNeediestDriveWithoutCandidatesGivesWayToTheNext) {
    GetProgramSettings().spaceManagerMoveFrom = "XZ";
    GetSpaceManagerSystem().fixedOrRemoteDrives = [] { return std::vector<char>{'X', 'Y', 'Z'}; };
    Sizes(300, 400);
    freeMB = {{"X:\\", 10}, {"Z:\\", 700}, {"Y:\\", 50 * 1024}};
    Run();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "CARS");
}

TEST_F(FreeSpaceTest, TheChoiceWaitsForNoWindowAndPassesOverCollectionsThatCannotMove) {
    NoWaitView quiet;
    SetViewSink(&quiet);
    CCollectionInfo& cars = *Coll("Cars");
    const std::string csv = cars.GetCSVName();
    struct Case {
        const char* what;
        std::function<void(CCollectionInfo&)> set;
        const char* line;  // "" none
        bool hunts;        // a hunt for the CSV waits for the window thread
    } cases[] = {
        {"backup", [](CCollectionInfo& c) { c.hdBackupLock = true; }, "Can not move CARS: Locked by HDBackup", false},
        {"read only", [](CCollectionInfo& c) { c.readOnly = true; }, "Can not move CARS: Marked read only", false},
        {"csv gone", [&](CCollectionInfo& c) { c.csvPath = csv + ".gone"; }, "", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Sizes(300, 20 * 1024);
        freeMB = {{"Z:\\", 700}, {"Y:\\", 50 * 1024}};
        WithRecordLocked(cars, [&] { k.set(cars); });
        Drain();
        Run();
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].first, "BIRDS");
        if (*k.line) {
            EXPECT_TRUE(Has(Drain(), MakeRedText(k.line)));
        }
        EXPECT_EQ(quiet.Waiting() > 0, k.hunts);
        quiet.Drop();
        WithRecordLocked(cars, [&] {
            cars.hdBackupLock = cars.readOnly = false;
            cars.csvPath = csv;
        });
        ResetSpaceManagerMemory();
    }
    SetViewSink(&view);
}

}  // namespace
