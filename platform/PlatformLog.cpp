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
}  // namespace

void SetLogHandler(LogHandler handler)
{
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

void Log(const std::string& line)
{
    LogHandler h;
    {
        std::lock_guard<std::mutex> lock(HandlerMutex());
        h = Handler();
    }
    if (h)
        h(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace plat
