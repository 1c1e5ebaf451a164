#pragma once
// The task queue: all long work runs as queued tasks, strictly one after
// another. One task thread takes the task at index 0, runs it in a worker
// thread of its own, waits for it and takes it off the queue. Any thread may
// queue; the window thread never runs a task itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Locks.h"

class TaskContext;

// A task that owns its request: the queue keeps it until it has run (or was
// dropped), and frees it with its request.
class CTask {
public:
    virtual ~CTask() = default;
    virtual unsigned Run(TaskContext& context) = 0;
    // The file operations (hard-disk backup, copy, delete, move) keep their
    // places at the end of the queue.
    virtual bool IsFileOperation() const { return false; }
};

// A task body over the request it owns.
template <class Request>
class CRequestTask final : public CTask {
public:
    using Body = unsigned (*)(TaskContext& task, Request& request);
    CRequestTask(Body body, std::unique_ptr<Request> request) : m_body(body), m_request(std::move(request)) {}
    unsigned Run(TaskContext& context) override { return m_request ? m_body(context, *m_request) : 0; }
    // A request kind that is a file operation says so: `static constexpr bool kFileOperation = true;`.
    bool IsFileOperation() const override {
        if constexpr (requires { Request::kFileOperation; }) return Request::kFileOperation;
        else return false;
    }
    Body GetBody() const { return m_body; }
    const Request* GetRequest() const { return m_request.get(); }

private:
    Body m_body;
    std::unique_ptr<Request> m_request;
};

template <class Request>
std::unique_ptr<CTask> MakeTask(unsigned (*body)(TaskContext&, Request&), std::unique_ptr<Request> request) {
    return std::make_unique<CRequestTask<Request>>(body, std::move(request));
}

// The request and body of a queued typed task, when it is of that kind
// (null otherwise): what the queue holds, for the code and tests that look.
template <class Request>
const Request* QueuedRequest(const std::unique_ptr<CTask>& task) {
    const auto* typed = dynamic_cast<const CRequestTask<Request>*>(task.get());
    return typed ? typed->GetRequest() : nullptr;
}
template <class Request>
typename CRequestTask<Request>::Body QueuedBody(const std::unique_ptr<CTask>& task) {
    const auto* typed = dynamic_cast<const CRequestTask<Request>*>(task.get());
    return typed ? typed->GetBody() : nullptr;
}

// One queued task and the name the task list shows.
class CThreadStarter {
public:
    CThreadStarter(std::unique_ptr<CTask> task, std::string name);
    virtual ~CThreadStarter() = default;
    // Runs the task (in the worker thread the task thread made for it).
    unsigned Run(TaskContext& context);

    std::unique_ptr<CTask> m_task;
    std::string m_strName;     // the task's name in the task list
    // What the running task waits for now ("" when it waits for nothing),
    // which the task list shows after its name. Under TaskQueueLock.
    std::string m_status;
    int m_nKey = -1;
    int m_nExtra = 0;
};

// Whether the queued task is one of the file operations that keep their
// places at the end of the queue (CTask::IsFileOperation).
bool IsFileOperationTask(const CThreadStarter& record);

// The queue and its globals. Index 0 is the running task (or the one about
// to run); only the task thread removes it and nobody inserts in front of it.
extern std::vector<std::unique_ptr<CThreadStarter>> TaskQueue;
extern CMutexRW TaskQueueLock;   // guards TaskQueue (take it with CWriteLock)
// Held by the task thread around every task; the program is busy while it is
// held. The window thread only takes it with CWriteLock::TryOnly.
extern CMutexRW TaskRunLock;
extern std::atomic<bool> ProcessingEnabled;  // false: "Stop processing"
extern std::atomic<bool> ShutdownRequested;  // the program closes
extern std::atomic<bool> NoNewTasks;         // set while the program restarts itself
extern std::atomic<int64_t> TaskIdleSince;   // unix seconds the task thread last began to wait

// Queue by the append rule (a task that is not a file operation overtakes the
// waiting file operations, never the running task). Any thread.
void _AfxBeginThreadOld(std::unique_ptr<CTask> task, const std::string& name);
// Insert at `position` (callers pass 1 from inside the running task).
void _AfxBeginThreadXOld(int position, std::unique_ptr<CTask> task, const std::string& name);
// As above, but nothing is queued while NoNewTasks is set.
void _AfxBeginThread(std::unique_ptr<CTask> task, const std::string& name);
void _AfxBeginThreadX(int position, std::unique_ptr<CTask> task, const std::string& name);

// One task of a batch.
struct QueuedTask {
    std::string name;
    std::unique_ptr<CTask> task;
};
// Queues the tasks in their order by the append rule, in one step under one
// lock; the task list is told once, not once per task. Nothing is queued
// while NoNewTasks is set.
void QueueTasks(std::vector<QueuedTask> tasks);

bool IsTaskQueueEmpty();
// The busy test: the task-running lock is held.
bool IsTaskRunning();
// On the worker of a queued task: processing is stopped or the program
// closes (false on every other thread).
bool TaskWorkStopped();
// Command "Stop processing": the running task gives up, waiting tasks are dropped.
void OnStopProcessing();
// On the worker of a queued task: what it waits for now, shown in the task
// list after its name ("" when it waits no more); the task list is told.
// Nothing on other threads.
void SetRunningTaskStatus(const std::string& status);
// The text of a task's row in the task list: its name, and what it waits
// for (under the queue lock).
std::string TaskRowText(const CThreadStarter& task);
// Display names of the queued tasks in order (under the queue lock).
std::vector<std::string> TaskQueueNames();
// The same two without waiting (the close's window thread, which never
// waits on a lock a task's thread may hold): false while another thread
// holds the queue's lock, `out` then unchanged.
bool TryIsTaskQueueEmpty(bool& empty);
bool TryTaskQueueNames(std::vector<std::string>& names);

// The task thread. Start it once (the collection list view does, when it is
// created). StopTaskQueueThread sets the shutdown flag, wakes the thread and
// waits at most `timeout` for it; it answers whether the thread has ended.
// While it waits it calls `pump` (if given) so that the caller's thread can
// keep serving what the running task asks of it.
void StartTaskQueueThread();
bool StopTaskQueueThread(std::chrono::milliseconds timeout, void (*pump)() = nullptr);
// A close given up: the shutdown flag is lifted and the task thread goes on,
// or a new one starts where the stopped one has returned. With
// `processingBack` (the close switched processing off) the waiting tasks
// run again; a task still running keeps the stop it was given, and
// processing comes back once it has ended. Never waits: false while the
// stopped thread is still on its way out (call again a moment later).
bool ResumeTaskQueueThread(bool processingBack);
bool TaskQueueThreadRunning();
// What a finished move posted to its record that the window thread has not
// run yet: the folder and status (and the list and report, where they went
// with the folder) the record shows once it has. The next task starts
// before the window thread runs them; one that reads a record's folder or
// status (a hunt, a check, a file operation) takes these first, not the
// record as it still reads (its files are no longer where it says, or its
// status is the Off the move set while they went). Any thread.
struct PostedRecord {
    std::string folder;
    int state = 0;
    std::string csvPath{}, reportPath{};  // "": as the record names it
};
// Noted by the move after its last change of the record was posted; the
// note goes once the window thread has run that change and those before it
// (a later note of the same record replaces it).
void NoteRecordAfterPostedMove(const std::string& collection, PostedRecord after);
// The note of the collection's last move, while the window thread has not
// run its changes yet.
std::optional<PostedRecord> RecordAfterPostedMove(const std::string& collection);

// For tests: forget every queued task and reset the flags (the thread must be stopped).
void ResetTaskQueueForTests();
