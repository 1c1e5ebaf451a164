#include "tasks/TaskContext.h"

#include "filelists/ChecksumCache.h"
#include "foundation/ViewSink.h"
#include "tasks/TaskQueue.h"

void ProgressReporter::Post(unsigned code, const std::string& collection, const std::string& text,
                            intptr_t value) const
{
    ViewSink* sink = GetViewSink();
    if (!sink)
        return;
    ViewMessage m;
    m.msg = MSG_PROGRESS;
    m.wParam = code;
    m.lParam = value;
    m.text = text;
    m.collection = collection;
    sink->Post(m);
}

void ProgressReporter::Text(const std::string& collection, const std::string& text) const
{
    Post(PROG_TEXT, collection, text);
}

TaskContext::TaskContext() : m_processing(ProcessingEnabled) {}
TaskContext::TaskContext(const std::atomic<bool>& processing) : m_processing(processing) {}
TaskContext::~TaskContext() { SaveAndFreeCache(std::move(m_cache)); }

void TaskContext::SetCache(std::unique_ptr<CRC32Cache> cache)
{
    SaveAndFreeCache(std::move(m_cache));
    m_cache = std::move(cache);
}
