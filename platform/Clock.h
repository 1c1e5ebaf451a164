#pragma once
// Calendar times of the system clock, and the clock of a folder's disk.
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

// "Now" as the disk that holds a native folder tells it: the modified time
// a file made there now gets (a share stamps its files with its own clock,
// and the system's clock may step; the two stamps compare, whatever either
// clock says). Told by a probe file of the program's own made in the
// folder: a nameless one where the file system makes them (nothing to see
// or leave), else one of the program's marked temporaries, removed at
// once. One probe a folder serves a few seconds (carried on by the steady
// clock). False, quietly, where no file can be made there (a read-only
// folder), for a while.
bool DiskClockNow(const std::string& nativeFolder, struct timespec& now);
}  // namespace plat
