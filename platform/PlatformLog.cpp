/*
 * Keeps one handler for warnings and one for notes under a shared mutex, and sends each line to
 * its handler, or to stderr when none is set.
 */
#include "platform/PlatformLog.h"

#include <cstdio>
#include <mutex>

namespace plat {
namespace {
std::mutex& HandlerMutex()
{
    static std::mutex m;
    return m;
}
LogHandler& Handler()
{
    static LogHandler h;
    return h;
}
LogHandler& NoteHandler()
{
    static LogHandler h;
    return h;
}
void Report(LogHandler& handler, const std::string& line)
{
    // The handler is called through a copy, outside the lock, so it may itself log or install
    // another handler.
    LogHandler h;
    {
        std::lock_guard<std::mutex> lock(HandlerMutex());
        h = handler;
    }
    if (h)
        h(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}
}  // namespace

void SetLogHandler(LogHandler handler)
{
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

void Log(const std::string& line) { Report(Handler(), line); }

void SetNoteHandler(LogHandler handler)
{
    std::lock_guard<std::mutex> lock(HandlerMutex());
    NoteHandler() = std::move(handler);
}

void Note(const std::string& line) { Report(NoteHandler(), line); }

}  // namespace plat
