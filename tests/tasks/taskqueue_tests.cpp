#include "foundation/ViewSink.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class RecordingSink : public ViewSink {
public:
    intptr_t Send(const ViewMessage& m) override {
        std::lock_guard<std::mutex> lk(mutex);
        if (m.msg == MSG_QUEUE_CHANGED) hints.push_back(static_cast<int>(m.wParam));
        return 1;
    }
    void Post(const ViewMessage& m) override { Send(m); }
    void UpdateAllViews(int, const std::string&) override {}
    std::vector<int> Hints() {
        std::lock_guard<std::mutex> lk(mutex);
        return hints;
    }
    int Count(int hint) {
        std::lock_guard<std::mutex> lk(mutex);
        return static_cast<int>(std::count(hints.begin(), hints.end(), hint));
    }
    std::mutex mutex;
    std::vector<int> hints;
};

// The kinds of task the placement tests queue: a task and a file operation.
enum class Kind { Typed, FileOp };
struct PlainRequest {};
struct FileOpRequest {
    static constexpr bool kFileOperation = true;
};
unsigned PlainBody(TaskContext&, PlainRequest&) { return 1; }
unsigned FileOpBody(TaskContext&, FileOpRequest&) { return 1; }
std::unique_ptr<CTask> PlainTask() { return MakeTask(PlainBody, std::make_unique<PlainRequest>()); }

QueuedTask Make(Kind kind, const std::string& name) {
    QueuedTask t;
    t.name = name;
    if (kind == Kind::Typed) t.task = PlainTask();
    else t.task = MakeTask(FileOpBody, std::make_unique<FileOpRequest>());
    return t;
}

// Queues by the append rule, or at `position`.
void Queue(Kind kind, const std::string& name, int position = -1) {
    QueuedTask t = Make(kind, name);
    if (position < 0) _AfxBeginThread(std::move(t.task), name);
    else _AfxBeginThreadX(position, std::move(t.task), name);
}
constexpr Kind Typed = Kind::Typed, FileOp = Kind::FileOp;

// A task that records its name and, while `block` is set, waits until
// "Stop processing" (as every task body polls the flag).
std::mutex g_ranMutex;
std::vector<std::string> g_ran;
std::atomic<bool> g_block{false};
std::atomic<bool> g_started{false};
std::atomic<bool> g_sawRunLock{false};
struct RecordingRequest {
    const char* name;
};
unsigned Recording(TaskContext& task, RecordingRequest& request) {
    g_started = true;
    g_sawRunLock = IsTaskRunning();
    if (g_block)
        while (task.Processing()) std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> lk(g_ranMutex);
    g_ran.push_back(request.name);
    return 1;
}
std::unique_ptr<CTask> Recorded(const char* name) {
    return MakeTask(Recording, std::make_unique<RecordingRequest>(RecordingRequest{name}));
}
std::vector<std::string> Ran() {
    std::lock_guard<std::mutex> lk(g_ranMutex);
    return g_ran;
}

template <class F>
bool WaitFor(F cond, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class TaskQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTaskQueueForTests();
        {
            std::lock_guard<std::mutex> lk(g_ranMutex);
            g_ran.clear();
        }
        g_block = false;
        g_started = false;
        g_sawRunLock = false;
        SetViewSink(&sink);
    }
    void TearDown() override {
        g_block = false;
        StopTaskQueueThread(5000ms);
        ResetTaskQueueForTests();
        SetViewSink(nullptr);
    }
    RecordingSink sink;
};

}  // namespace

// The queue as the names of its tasks, after queueing a sequence of tasks
// (the first one counts as running; no task thread takes them here).
TEST_F(TaskQueueTest, PlacesNewTasksByTheFileOperationRule) {
    struct Case {
        std::vector<std::pair<Kind, std::string>> before;
        Kind kind;
        std::vector<std::string> after;
        int hint;
    };
    const std::vector<Case> cases = {
        // Overtakes the waiting file operations, not the running task.
        {{{Typed, "X"}, {Typed, "A"}, {FileOp, "Copy1"}, {Typed, "B"}, {FileOp, "Move1"}},
         Typed, {"X", "A", "new", "Copy1", "B", "Move1"}, HINT_QUEUE_CHANGED},
        {{{Typed, "X"}, {Typed, "A"}, {FileOp, "Copy1"}, {Typed, "B"}, {FileOp, "Move1"}},
         Typed, {"X", "A", "new", "Copy1", "B", "Move1"}, HINT_QUEUE_CHANGED},
        // A file operation is always appended.
        {{{Typed, "X"}, {Typed, "A"}, {FileOp, "Copy1"}, {Typed, "B"}, {FileOp, "Move1"}},
         FileOp, {"X", "A", "Copy1", "B", "Move1", "new"}, HINT_TASK_APPENDED},
        // A running file operation is never overtaken.
        {{{FileOp, "Copy1"}}, Typed, {"Copy1", "new"}, HINT_TASK_APPENDED},
        // Only waiting file operations at index 1 or later count.
        {{{FileOp, "Copy1"}, {FileOp, "Move1"}}, Typed, {"Copy1", "new", "Move1"}, HINT_QUEUE_CHANGED},
        {{}, Typed, {"new"}, HINT_TASK_APPENDED},
    };
    for (const auto& c : cases) {
        ResetTaskQueueForTests();
        for (const auto& [kind, name] : c.before) Queue(kind, name, 1000);  // as listed
        sink.hints.clear();
        Queue(c.kind, "new");
        EXPECT_EQ(TaskQueueNames(), c.after);
        EXPECT_EQ(sink.Hints(), std::vector<int>{c.hint});
        EXPECT_TRUE(ProcessingEnabled);
    }
}

// A batch lands where the same tasks queued one by one would, and the task
// list is told once.
TEST_F(TaskQueueTest, ABatchIsPlacedAsOneByOneWithOneHint) {
    const std::vector<std::vector<std::pair<Kind, std::string>>> starts = {
        {{Typed, "X"}, {Typed, "A"}, {FileOp, "Copy1"}, {Typed, "B"}, {FileOp, "Move1"}},
        {{FileOp, "Copy1"}},
        {{FileOp, "Copy1"}, {FileOp, "Move1"}},
        {{Typed, "X"}},
        {},
    };
    const std::vector<std::pair<Kind, std::string>> batch = {
        {Typed, "n1"}, {FileOp, "d1"}, {Typed, "n2"}, {FileOp, "c1"}, {Typed, "n3"}};
    for (const auto& start : starts) {
        ResetTaskQueueForTests();
        for (const auto& [kind, name] : start) Queue(kind, name, 1000);
        for (const auto& [kind, name] : batch) Queue(kind, name);
        const std::vector<std::string> oneByOne = TaskQueueNames();

        ResetTaskQueueForTests();
        for (const auto& [kind, name] : start) Queue(kind, name, 1000);
        sink.hints.clear();
        std::vector<QueuedTask> tasks;
        for (const auto& [kind, name] : batch) tasks.push_back(Make(kind, name));
        QueueTasks(std::move(tasks));
        EXPECT_EQ(TaskQueueNames(), oneByOne);
        EXPECT_EQ(sink.Hints(), std::vector<int>{HINT_QUEUE_CHANGED});
    }
    NoNewTasks = true;
    sink.hints.clear();
    std::vector<QueuedTask> lost;
    lost.push_back({"lost", PlainTask()});
    QueueTasks(std::move(lost));
    EXPECT_TRUE(sink.Hints().empty());
    NoNewTasks = false;
}

TEST_F(TaskQueueTest, InsertAtPositionAndBlockedQueueing) {
    _AfxBeginThread(PlainTask(), "X");
    _AfxBeginThread(PlainTask(), "A");
    _AfxBeginThreadX(1, PlainTask(), "next");
    _AfxBeginThreadX(99, PlainTask(), "far");   // never leaves a gap
    _AfxBeginThreadX(0, PlainTask(), "front");  // never in front of the running task
    EXPECT_EQ(TaskQueueNames(), (std::vector<std::string>{"X", "front", "next", "A", "far"}));

    NoNewTasks = true;
    sink.hints.clear();
    _AfxBeginThread(PlainTask(), "lost");
    _AfxBeginThreadX(1, PlainTask(), "lost");
    EXPECT_EQ(TaskQueueNames().size(), 5u);
    EXPECT_TRUE(sink.Hints().empty());
}

TEST_F(TaskQueueTest, RunsTasksOneAfterAnotherUnderTheRunLock) {
    StartTaskQueueThread();
    ASSERT_TRUE(WaitFor([&] { return sink.Count(HINT_QUEUE_CHANGED) == 1; }));
    EXPECT_EQ(sink.Hints().front(), HINT_QUEUE_CHANGED);  // the thread announces itself first
    EXPECT_FALSE(IsTaskRunning());

    static char a[] = "A", b[] = "B", c[] = "C";
    _AfxBeginThread(Recorded(a), "A");
    _AfxBeginThread(Recorded(b), "B");
    _AfxBeginThread(Recorded(c), "C");
    ASSERT_TRUE(WaitFor([] { return Ran().size() == 3; }));
    ASSERT_TRUE(WaitFor([&] { return sink.Count(HINT_TASK_FINISHED) == 3; }));
    EXPECT_EQ(Ran(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(g_sawRunLock);
    EXPECT_TRUE(IsTaskQueueEmpty());
    EXPECT_FALSE(IsTaskRunning());
}

TEST_F(TaskQueueTest, StopProcessingEndsTheRunningTaskAndDrainsTheQueue) {
    StartTaskQueueThread();
    static char x[] = "X", a[] = "A", b[] = "B", c[] = "C";
    g_block = true;
    _AfxBeginThread(Recorded(x), "X");
    _AfxBeginThread(Recorded(a), "A");
    _AfxBeginThread(Recorded(b), "B");
    ASSERT_TRUE(WaitFor([] { return g_started.load(); }));
    EXPECT_TRUE(IsTaskRunning());
    g_block = false;
    OnStopProcessing();
    ASSERT_TRUE(WaitFor([&] { return sink.Count(HINT_TASK_FINISHED) == 3; }));
    ASSERT_TRUE(WaitFor([] { return IsTaskQueueEmpty(); }));
    EXPECT_EQ(Ran(), std::vector<std::string>{"X"});  // A and B taken off unrun

    // The next task queued runs as usual.
    _AfxBeginThread(Recorded(c), "C");
    ASSERT_TRUE(WaitFor([] { return Ran().size() == 2; }));
    EXPECT_EQ(Ran().back(), "C");
}

TEST_F(TaskQueueTest, ShutdownWaitsForTheRunningTaskAndStartsNoOther) {
    StartTaskQueueThread();
    static char x[] = "X", a[] = "A";
    g_block = true;
    _AfxBeginThread(Recorded(x), "X");
    _AfxBeginThread(Recorded(a), "A");
    ASSERT_TRUE(WaitFor([] { return g_started.load(); }));
    // The task does not give up: the wait times out and the close goes on.
    int pumped = 0;
    static int* pumpedPtr;
    pumpedPtr = &pumped;
    EXPECT_FALSE(StopTaskQueueThread(100ms, [] { ++*pumpedPtr; }));
    EXPECT_GT(pumped, 0);
    EXPECT_TRUE(TaskQueueThreadRunning());
    OnStopProcessing();
    EXPECT_TRUE(StopTaskQueueThread(5000ms));
    EXPECT_EQ(Ran(), std::vector<std::string>{"X"});
}

// A task that goes on, whatever the stop, until it is let go, and records
// whether it was told to stop by then.
std::atomic<bool> g_hold{false};
unsigned Held(TaskContext& task, RecordingRequest& request) {
    g_started = true;
    while (g_hold) std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> lk(g_ranMutex);
    g_ran.push_back(std::string(request.name) + (task.Processing() ? "" : " stopped"));
    return 1;
}

// A close given up: the task the close told to stop keeps its stop, and the
// task thread goes on (or starts again where it had returned) to run the
// waiting task and the next one queued.
TEST_F(TaskQueueTest, AGivenUpCloseRunsTheWaitingTasksAndNotTheStoppedOneOn) {
    for (const bool threadReturned : {false, true}) {
        SCOPED_TRACE(threadReturned ? "the thread had returned" : "the task still ran");
        ResetTaskQueueForTests();
        {
            std::lock_guard<std::mutex> lk(g_ranMutex);
            g_ran.clear();
        }
        g_started = false;
        g_hold = true;
        StartTaskQueueThread();
        static char x[] = "X", a[] = "A", c[] = "C";
        _AfxBeginThread(MakeTask(Held, std::make_unique<RecordingRequest>(RecordingRequest{x})), "X");
        _AfxBeginThread(Recorded(a), "A");
        ASSERT_TRUE(WaitFor([] { return g_started.load(); }));
        // The close: Yes switches processing off, and the thread is told to end.
        ProcessingEnabled = false;
        EXPECT_FALSE(StopTaskQueueThread(0ms));
        if (threadReturned) {
            g_hold = false;
            ASSERT_TRUE(WaitFor([] { return !TaskQueueThreadRunning(); }));
            EXPECT_EQ(TaskQueueNames(), std::vector<std::string>{"A"}) << "A waits, unrun";
        }
        ASSERT_TRUE(WaitFor([] { return ResumeTaskQueueThread(true); }));
        g_hold = false;
        ASSERT_TRUE(WaitFor([] { return Ran().size() == 2; }));
        EXPECT_EQ(Ran(), (std::vector<std::string>{"X stopped", "A"}));
        _AfxBeginThread(Recorded(c), "C");
        ASSERT_TRUE(WaitFor([] { return Ran().size() == 3; }));
        EXPECT_TRUE(TaskQueueThreadRunning());
        EXPECT_TRUE(StopTaskQueueThread(5000ms));
    }
}
