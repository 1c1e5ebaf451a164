#include "platform/Clock.h"

#include <cerrno>
#include <langinfo.h>
#include <locale.h>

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

bool UserDateTimeFormats(std::string& date, std::string& time)
{
    locale_t loc = newlocale(LC_TIME_MASK, "", (locale_t)0);
    if (loc == (locale_t)0)
        loc = newlocale(LC_TIME_MASK, "C", (locale_t)0);
    if (loc == (locale_t)0)
        return false;
    date = nl_langinfo_l(D_FMT, loc);
    time = nl_langinfo_l(T_FMT, loc);
    freelocale(loc);
    return true;
}

}  // namespace plat
