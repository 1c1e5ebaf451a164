#pragma once
// What a task body works with. The task thread makes one context for each
// task it runs and hands it to the body: the stop state ("Stop processing"
// makes it read false), the checksum cache of the collection the task works
// on (owned here: saved and freed when replaced or when the task ends), and
// a progress reporter. The body passes Work() to the file lists and the CRC
// engine; they look for neither the stop state nor the cache anywhere else.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "filelists/ListWork.h"

class CRC32Cache;

// Progress, status and end messages of a task to the collection list view
// (MSG_PROGRESS), posted as the file lists post theirs (a copy of the text, or of
// the record a record code points at): the task goes on at once and the view
// handles them in order.
class ProgressReporter {
public:
    void Post(unsigned code, const std::string& collection = {}, const std::string& text = {},
              intptr_t value = 0) const;
    // Code 3: "<text> (<collection>)".
    void Text(const std::string& collection, const std::string& text) const;
};

class TaskContext {
public:
    // Over the task queue's processing flag, or a flag of the caller's.
    TaskContext();
    explicit TaskContext(const std::atomic<bool>& processing);
    ~TaskContext();
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;

    bool Processing() const { return m_processing.load(std::memory_order_relaxed); }
    const std::atomic<bool>& ProcessingFlag() const { return m_processing; }

    // The cache the task's lists use; a new one (or none) saves and frees
    // the one before.
    void SetCache(std::unique_ptr<CRC32Cache> cache);
    CRC32Cache* Cache() const { return m_cache.get(); }

    // The stop state and cache for the file lists.
    ListWork Work() const { return {&m_processing, m_cache.get()}; }
    // The same stop state without the cache (a pass that reads every file).
    ListWork WorkWithoutCache() const { return {&m_processing, nullptr}; }

    const ProgressReporter& Progress() const { return m_progress; }

private:
    const std::atomic<bool>& m_processing;
    std::unique_ptr<CRC32Cache> m_cache;
    ProgressReporter m_progress;
};
