#include "platform/Clock.h"

#include <cerrno>

namespace plat {

bool ToLocalCalendar(std::time_t t, std::tm& out)
{
    return localtime_r(&t, &out) != nullptr;
}

bool ToUtcCalendar(std::time_t t, std::tm& out)
{
    return gmtime_r(&t, &out) != nullptr;
}

bool FromLocalCalendar(const std::tm& local, std::time_t& out)
{
    std::tm work = local;
    work.tm_isdst = -1;
    errno = 0;
    const std::time_t t = std::mktime(&work);
    if (t == std::time_t(-1) && errno != 0)
        return false;
    out = t;
    return true;
}

}  // namespace plat
