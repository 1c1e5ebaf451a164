#pragma once
// FILETIME: 100-nanosecond intervals since 1 January 1601 (UTC), as the
// program and its caches store file times.
#include <cstdint>
#include <ctime>

namespace plat {

using FileTime = uint64_t;

constexpr int64_t kFileTimeEpochOffset = 11644473600LL;  // seconds 1601 -> 1970
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

// (seconds + 11644473600) * 10^7 + nanoseconds / 100.
constexpr FileTime FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds = 0)
{
    return FileTime((seconds + kFileTimeEpochOffset) * kFileTimeTicksPerSecond + nanoseconds / 100);
}
// Exact inverse for every FILETIME: seconds since 1970 and nanoseconds.
constexpr void UnixFromFileTime(FileTime ft, int64_t& seconds, uint32_t& nanoseconds)
{
    seconds = int64_t(ft / uint64_t(kFileTimeTicksPerSecond)) - kFileTimeEpochOffset;
    nanoseconds = uint32_t(ft % uint64_t(kFileTimeTicksPerSecond)) * 100u;
}
inline FileTime FileTimeFromTimespec(const struct timespec& ts)
{
    return FileTimeFromUnix(int64_t(ts.tv_sec), uint32_t(ts.tv_nsec));
}
inline struct timespec TimespecFromFileTime(FileTime ft)
{
    int64_t s;
    uint32_t ns;
    UnixFromFileTime(ft, s, ns);
    struct timespec ts;
    ts.tv_sec = time_t(s);
    ts.tv_nsec = long(ns);
    return ts;
}
// Seconds since 1970 of a FILETIME (the sub-second part dropped).
constexpr int64_t UnixSecondsFromFileTime(FileTime ft)
{
    return int64_t(ft / uint64_t(kFileTimeTicksPerSecond)) - kFileTimeEpochOffset;
}
// The current time as a FILETIME.
FileTime FileTimeNow();

// The Windows structure with its two 32-bit halves, for code that keeps them.
struct FILETIME_PARTS {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};
constexpr FILETIME_PARTS SplitFileTime(FileTime ft)
{
    return FILETIME_PARTS{uint32_t(ft & 0xFFFFFFFFu), uint32_t(ft >> 32)};
}
constexpr FileTime JoinFileTime(const FILETIME_PARTS& p)
{
    return (FileTime(p.dwHighDateTime) << 32) | p.dwLowDateTime;
}

}  // namespace plat
