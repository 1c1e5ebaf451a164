#pragma once
// Calendar times of the system clock.
#include <ctime>

namespace plat {
// The local calendar time of `t` (the system's time zone); false when it
// cannot be shown.
bool ToLocalCalendar(std::time_t t, std::tm& out);
// The universal calendar time of `t`; false when it cannot be shown.
bool ToUtcCalendar(std::time_t t, std::tm& out);
}  // namespace plat
