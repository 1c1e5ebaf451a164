/*
 * Sends a task's progress messages through ListsSendProgress and hands its checksum cache to
 * SaveAndFreeCache at each replacement and at the end.
 */
#include "tasks/TaskContext.h"

#include "filelists/ChecksumCache.h"
#include "filelists/ListMessages.h"
#include "tasks/TaskQueue.h"

void ProgressReporter::Post(unsigned code, const std::string& collection, const std::string& text,
                            intptr_t value) const
{
    ListsSendProgress(code, value, collection, text);
}

void ProgressReporter::Text(const std::string& collection, const std::string& text) const
{
    Post(PROG_TEXT, collection, text);
}

TaskContext::TaskContext() : m_processing(ProcessingEnabled) {}
// Held by reference, so the caller's flag must outlive the context.
TaskContext::TaskContext(const std::atomic<bool>& processing) : m_processing(processing) {}
TaskContext::~TaskContext() { SaveAndFreeCache(std::move(m_cache)); }

void TaskContext::SetCache(std::unique_ptr<CRC32Cache> cache)
{
    SaveAndFreeCache(std::move(m_cache));
    m_cache = std::move(cache);
}
