#include "tasks/TaskQueue.h"

#include "foundation/ViewSink.h"
#include "foundation/TextUtils.h"
#include "platform/OwnedThread.h"
#include "tasks/TaskContext.h"
#include "tasks/ViewThread.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <utility>

std::vector<std::unique_ptr<CThreadStarter>> TaskQueue;
CMutexRW TaskQueueLock;
CMutexRW TaskRunLock;
std::atomic<bool> ProcessingEnabled{false};
std::atomic<bool> ShutdownRequested{false};
std::atomic<bool> NoNewTasks{false};
std::atomic<int64_t> TaskIdleSince{0};

namespace {
thread_local bool t_taskWorker = false;  // this thread runs a queued task
thread_local CThreadStarter* t_taskRecord = nullptr;  // and this is its entry (index 0 while it runs)
}  // namespace

bool TaskWorkStopped() { return t_taskWorker && (!ProcessingEnabled.load() || ShutdownRequested.load()); }

namespace {

// The queue event (manual reset) and the stop event (auto reset), as one
// condition variable over two flags.
std::mutex g_eventMutex;
std::condition_variable g_eventCond;
bool g_queueEvent = false;
bool g_stopEvent = false;
// Under g_eventMutex: the thread has seen the stop and returns without
// looking again (a close given up then needs a new thread).
bool g_threadLeaving = false;
// Under g_eventMutex: a task's worker runs now; once it has ended,
// processing is switched on again when g_processAfterTask is set (a close
// given up: the task it told to stop keeps that stop, the waiting ones run).
bool g_inTask = false;
bool g_processAfterTask = false;

// Owned: a process that ends without the close having stopped it says so
// and ends without running destructors under it.
plat::OwnedThread g_taskThread{"task queue thread"};

void SetQueueEvent(bool on) {
    {
        std::lock_guard<std::mutex> lk(g_eventMutex);
        g_queueEvent = on;
    }
    if (on) g_eventCond.notify_all();
}

void SendQueueChanged(int hint) {
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_QUEUE_CHANGED;
        m.wParam = static_cast<uintptr_t>(hint);
        m.lParam = reinterpret_cast<intptr_t>(&TaskQueue);
        sink->Post(m);  // the view reads the queue under its lock when the hint arrives
    }
}

// Whether the thread ends now (the close stopped it): decided under the
// event mutex, so that ResumeTaskQueueThread knows whether it goes on.
bool Leaving() {
    std::lock_guard<std::mutex> lk(g_eventMutex);
    if (!ShutdownRequested && !g_stopEvent) return false;
    g_stopEvent = false;  // automatic reset
    g_threadLeaving = true;
    return true;
}

void TaskQueueThread() {
    SendQueueChanged(HINT_QUEUE_CHANGED);
    if (Leaving()) return;
    for (;;) {
        TaskIdleSince = static_cast<int64_t>(std::time(nullptr));
        {
            std::unique_lock<std::mutex> lk(g_eventMutex);
            g_eventCond.wait(lk, [] { return g_stopEvent || g_queueEvent; });
            if (g_stopEvent) {
                g_stopEvent = false;  // automatic reset
                g_threadLeaving = true;
                return;
            }
        }
        // Index 0 stays in the queue until this thread takes it off: nobody
        // else removes or moves it.
        CThreadStarter* record = nullptr;
        {
            CWriteLock q(TaskQueueLock);
            if (TaskQueue.empty()) {
                ProcessingEnabled = true;
                SetQueueEvent(false);
                continue;
            }
            record = TaskQueue.front().get();
        }
        {
            CWriteLock run(TaskRunLock);
            bool runIt = false;
            {
                std::lock_guard<std::mutex> lk(g_eventMutex);
                runIt = ProcessingEnabled && !ShutdownRequested && record;
                g_inTask = runIt;
            }
            if (runIt) {
                try {
                    std::thread worker([record] {
                        t_taskWorker = true;
                        t_taskRecord = record;
                        TaskContext context;
                        record->Run(context);
                    });
                    worker.join();
                } catch (const std::system_error&) {
                    // No worker could be made: the task is taken off unrun.
                }
                std::lock_guard<std::mutex> lk(g_eventMutex);
                g_inTask = false;
                if (std::exchange(g_processAfterTask, false)) ProcessingEnabled = true;
            }
            {
                CWriteLock q(TaskQueueLock);
                if (!TaskQueue.empty()) TaskQueue.erase(TaskQueue.begin());
                if (TaskQueue.empty()) SetQueueEvent(false);
            }
            SendQueueChanged(HINT_TASK_FINISHED);
        }
        if (Leaving()) return;
    }
}

}  // namespace

CThreadStarter::CThreadStarter(std::unique_ptr<CTask> task, std::string name)
    : m_task(std::move(task)), m_strName(std::move(name)) {}

unsigned CThreadStarter::Run(TaskContext& context) {
    return m_task ? m_task->Run(context) : 0;
}

bool IsFileOperationTask(const CThreadStarter& record) { return record.m_task && record.m_task->IsFileOperation(); }

namespace {

void Append(std::unique_ptr<CThreadStarter> rec) {
    int hint;
    {
        CWriteLock q(TaskQueueLock);
        const size_t n = TaskQueue.size();
        size_t at = 0;  // 0: append
        if (n >= 2 && !IsFileOperationTask(*rec)) {
            for (size_t i = n - 1; i >= 1; --i)
                if (IsFileOperationTask(*TaskQueue[i])) at = i;
        }
        if (at) {
            TaskQueue.insert(TaskQueue.begin() + static_cast<std::ptrdiff_t>(at), std::move(rec));
            hint = HINT_QUEUE_CHANGED;
        } else {
            TaskQueue.push_back(std::move(rec));
            hint = HINT_TASK_APPENDED;
        }
        ProcessingEnabled = true;
        SetQueueEvent(true);
    }
    SendQueueChanged(hint);
}

void Insert(int position, std::unique_ptr<CThreadStarter> rec) {
    {
        CWriteLock q(TaskQueueLock);
        // Never in front of the running task, never beyond the end.
        size_t at = static_cast<size_t>(std::max(position, 0));
        if (at == 0 && !TaskQueue.empty()) at = 1;
        at = std::min(at, TaskQueue.size());
        TaskQueue.insert(TaskQueue.begin() + static_cast<std::ptrdiff_t>(at), std::move(rec));
        ProcessingEnabled = true;
        SetQueueEvent(true);
    }
    SendQueueChanged(HINT_QUEUE_CHANGED);
}

}  // namespace

void _AfxBeginThreadOld(std::unique_ptr<CTask> task, const std::string& name) {
    Append(std::make_unique<CThreadStarter>(std::move(task), name));
}

void _AfxBeginThreadXOld(int position, std::unique_ptr<CTask> task, const std::string& name) {
    Insert(position, std::make_unique<CThreadStarter>(std::move(task), name));
}

void _AfxBeginThread(std::unique_ptr<CTask> task, const std::string& name) {
    if (NoNewTasks) return;
    _AfxBeginThreadOld(std::move(task), name);
}

void _AfxBeginThreadX(int position, std::unique_ptr<CTask> task, const std::string& name) {
    if (NoNewTasks) return;
    _AfxBeginThreadXOld(position, std::move(task), name);
}

void QueueTasks(std::vector<QueuedTask> tasks) {
    if (NoNewTasks || tasks.empty()) return;
    {
        CWriteLock q(TaskQueueLock);
        // As one by one: the new tasks that are no file operations stand
        // after the waiting ones that are none either and before the first
        // waiting file operation; the new file operations come last.
        size_t firstFileOp = TaskQueue.size();
        for (size_t i = 1; i < TaskQueue.size(); ++i)
            if (IsFileOperationTask(*TaskQueue[i])) {
                firstFileOp = i;
                break;
            }
        std::vector<std::unique_ptr<CThreadStarter>> plain, fileOps;
        for (QueuedTask& t : tasks) {
            auto rec = std::make_unique<CThreadStarter>(std::move(t.task), std::move(t.name));
            (IsFileOperationTask(*rec) ? fileOps : plain).push_back(std::move(rec));
        }
        TaskQueue.insert(TaskQueue.begin() + static_cast<std::ptrdiff_t>(firstFileOp),
                         std::make_move_iterator(plain.begin()), std::make_move_iterator(plain.end()));
        TaskQueue.insert(TaskQueue.end(), std::make_move_iterator(fileOps.begin()),
                         std::make_move_iterator(fileOps.end()));
        ProcessingEnabled = true;
        SetQueueEvent(true);
    }
    SendQueueChanged(HINT_QUEUE_CHANGED);
}

bool IsTaskQueueEmpty() {
    CWriteLock q(TaskQueueLock);
    return TaskQueue.empty();
}

bool IsTaskRunning() { return TaskRunLock.IsHeld(); }

void OnStopProcessing() { ProcessingEnabled = false; }

void SetRunningTaskStatus(const std::string& status) {
    if (!t_taskWorker || !t_taskRecord) return;
    {
        CWriteLock q(TaskQueueLock);
        if (t_taskRecord->m_status == status) return;
        t_taskRecord->m_status = status;
    }
    SendQueueChanged(HINT_QUEUE_CHANGED);
}

std::string TaskRowText(const CThreadStarter& task) {
    return task.m_status.empty() ? task.m_strName : task.m_strName + " (" + task.m_status + ")";
}

std::vector<std::string> TaskQueueNames() {
    CWriteLock q(TaskQueueLock);
    std::vector<std::string> names;
    names.reserve(TaskQueue.size());
    for (const auto& t : TaskQueue) names.push_back(t->m_strName);
    return names;
}

bool TryIsTaskQueueEmpty(bool& empty) {
    CWriteLock q(TaskQueueLock, CWriteLock::TryOnly{});
    if (!q.IsLocked()) return false;
    empty = TaskQueue.empty();
    return true;
}

bool TryTaskQueueNames(std::vector<std::string>& names) {
    CWriteLock q(TaskQueueLock, CWriteLock::TryOnly{});
    if (!q.IsLocked()) return false;
    names.clear();
    for (const auto& t : TaskQueue) names.push_back(t->m_strName);
    return true;
}

void StartTaskQueueThread() {
    if (g_taskThread.Started()) return;
    TaskIdleSince = static_cast<int64_t>(std::time(nullptr));
    g_taskThread.Start([] { TaskQueueThread(); });
}

bool StopTaskQueueThread(std::chrono::milliseconds timeout, void (*pump)()) {
    {
        std::lock_guard<std::mutex> lk(g_eventMutex);
        ShutdownRequested = true;
        g_stopEvent = true;
        g_processAfterTask = false;
    }
    g_eventCond.notify_all();
    return g_taskThread.Join(timeout, pump ? std::function<void()>(pump) : std::function<void()>());
}

bool ResumeTaskQueueThread(bool processingBack) {
    {
        std::lock_guard<std::mutex> lk(g_eventMutex);
        ShutdownRequested = false;
        g_stopEvent = false;
        if (processingBack) {
            if (g_inTask) g_processAfterTask = true;
            else ProcessingEnabled = true;
        }
        // The thread had not yet seen the stop: it goes on.
        if (!g_threadLeaving && g_taskThread.Started()) return true;
        // It has seen it and returns: a new one, once it has ended.
        if (g_taskThread.Running()) return false;
        g_threadLeaving = false;
    }
    if (!g_taskThread.Start([] { TaskQueueThread(); })) return false;
    TaskIdleSince = static_cast<int64_t>(std::time(nullptr));
    return true;
}

bool TaskQueueThreadRunning() { return g_taskThread.Running(); }

namespace {
struct PostedNote {
    unsigned serial = 0;
    PostedRecord after;
};
std::mutex g_postedMutex;
std::map<std::string, PostedNote> g_posted;  // by the collection's name, upper case
unsigned g_lastPostedSerial = 0;
}  // namespace

void NoteRecordAfterPostedMove(const std::string& collection, PostedRecord after) {
    const std::string key = UpperAnsi(collection);
    unsigned serial = 0;
    {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        serial = ++g_lastPostedSerial;
        g_posted[key] = {serial, std::move(after)};
    }
    // Behind the move's changes on the window thread, and run whether or not
    // the record is still there then.
    PostToViewThread([key, serial] {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        const auto it = g_posted.find(key);
        if (it != g_posted.end() && it->second.serial == serial) g_posted.erase(it);
    });
}

std::optional<PostedRecord> RecordAfterPostedMove(const std::string& collection) {
    std::lock_guard<std::mutex> lock(g_postedMutex);
    const auto it = g_posted.find(UpperAnsi(collection));
    if (it == g_posted.end()) return std::nullopt;
    return it->second.after;
}

void ResetTaskQueueForTests() {
    {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        g_posted.clear();
    }
    if (!g_taskThread.Running()) g_taskThread.Join(std::chrono::milliseconds(0));
    {
        CWriteLock q(TaskQueueLock);
        TaskQueue.clear();
    }
    std::lock_guard<std::mutex> lk(g_eventMutex);
    g_queueEvent = false;
    g_stopEvent = false;
    g_threadLeaving = false;
    g_inTask = false;
    g_processAfterTask = false;
    ProcessingEnabled = false;
    ShutdownRequested = false;
    NoNewTasks = false;
}
