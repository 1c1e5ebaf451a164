#include "platform/Clock.h"

namespace plat {

bool ToLocalCalendar(std::time_t t, std::tm& out)
{
    return localtime_r(&t, &out) != nullptr;
}

bool ToUtcCalendar(std::time_t t, std::tm& out)
{
    return gmtime_r(&t, &out) != nullptr;
}

}  // namespace plat
