#pragma once
// Calendar times of the system clock.
#include <ctime>
#include <string>

namespace plat {
// The local calendar time of `t` (the system's time zone); false when it
// cannot be shown.
bool ToLocalCalendar(std::time_t t, std::tm& out);
// The universal calendar time of `t`; false when it cannot be shown.
bool ToUtcCalendar(std::time_t t, std::tm& out);
// The moment of a local calendar time (the system's time zone, daylight
// saving as the zone's rules say for that date); false when it cannot be
// told.
bool FromLocalCalendar(const std::tm& local, std::time_t& out);
// The strftime formats of the user's short date and time (the locale of the
// environment's LC_TIME, else the "C" locale); false when neither can be
// loaded.
bool UserDateTimeFormats(std::string& date, std::string& time);
}  // namespace plat
