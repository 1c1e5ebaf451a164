#pragma once
// Single-file helpers: opening under long paths, file times, local time to
// universal time, read-only state, moving or copying with progress, shell
// shortcuts, system error texts.
#include "platform/FileTime.h"

#include <cstdint>
#include <ctime>
#include <string>

// --- Opening files ------------------------------------------------------------------
namespace win {
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FILE_SHARE_READ = 1, FILE_SHARE_WRITE = 2;
constexpr uint32_t CREATE_NEW = 1, CREATE_ALWAYS = 2, OPEN_EXISTING = 3, OPEN_ALWAYS = 4, TRUNCATE_EXISTING = 5;
constexpr int INVALID_HANDLE_VALUE = -1;
}  // namespace win

// Opens a file by Windows-form path (no length limit): a native descriptor,
// or -1. Access, creation disposition as the win:: values; the share mode and
// flags are accepted and not enforced on this platform.
int CreateFileLongPath(const std::string& name, uint32_t access, uint32_t shareMode, uint32_t disposition,
                       uint32_t flagsAndAttributes = 0);

// --- Times ------------------------------------------------------------------------------
// True when the file can be opened; its last-write time goes to `time` when given.
bool GetFileLastWriteTime(const std::string& path, plat::FileTime* time);
// Sets all times of an existing file to now.
bool TouchFile(const std::string& path);

struct SYSTEMTIME {
    uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0, wHour = 0, wMinute = 0, wSecond = 0,
             wMilliseconds = 0;
};
struct TIME_ZONE_INFORMATION {
    int32_t Bias = 0;  // minutes: UTC = local + Bias
    SYSTEMTIME StandardDate;
    int32_t StandardBias = 0;
    SYSTEMTIME DaylightDate;
    int32_t DaylightBias = 0;
};
bool SystemTimeToFileTime(const SYSTEMTIME& st, plat::FileTime& ft);
bool FileTimeToSystemTime(plat::FileTime ft, SYSTEMTIME& st);
// 0 no daylight saving, 1 standard time, 2 daylight time, -1 rules not in the
// recurring form.
int GetDaylightState(const TIME_ZONE_INFORMATION& zone, plat::FileTime time);
// -1, 0, 1: the time before, at, after the transition of its year.
int CompareWithTransition(const SYSTEMTIME& time, const SYSTEMTIME& transition);
// Local time to universal time by the zone's rules.
bool LocalSystemTimeToUtcInZone(const TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& local, SYSTEMTIME& utc);
// Local time to universal time by the system's time zone.
bool LocalSystemTimeToUtc(const SYSTEMTIME& local, SYSTEMTIME& utc);
// The local time of `t` (0: now) as the user's date, a blank and the time.
std::string FormatLocalDateTime(std::time_t t);

// The backup privilege: reading every file needs nothing more on this platform.
bool EnableBackupPrivilege();

// --- Paths and state -----------------------------------------------------------------
bool EndsWithBackslash(const std::string& text);
// True when the file exists and its owner may not write it.
bool IsReadOnlyFile(const std::string& path);
// Clears the read-only state; true when the file can then be opened for writing.
bool MakeFileWritable(const std::string& path);
// The text before the last "\"; empty when there is none or it is the first character.
std::string GetParentFolder(const std::string& path);
// Drive and folder of the path, ending in "\".
std::string GetFolderWithBackslash(const std::string& path);

// --- Moving and copying ----------------------------------------------------------------
// True when the destination drive has room for the source file (free KiB above
// its size in KiB), or when both paths start with the same letter.
bool HasRoomForFile(const std::string& source, const std::string& destination);
// CopyOrMoveFile with the move flag.
int MoveFileReplacing(const std::string& source, const std::string& destination);

// Progress: total bytes, bytes done, the caller's data; non-zero cancels.
using CopyProgressRoutine = int (*)(int64_t total, int64_t transferred, void* data);
// -1 no room; 1 one path (without case), nothing done; else the careful move
// or copy with progress: 1 success, 0 failure. A failed copy sets
// g_strLastCopyError to the reason.
int CopyOrMoveFileWithProgress(const std::string& source, const std::string& destination, void* data, bool move,
                               CopyProgressRoutine progress);
// The text of the last failed copy (the copy task sets "----" before each).
extern std::string g_strLastCopyError;

// --- Shortcuts ---------------------------------------------------------------------------
// A shell shortcut (".lnk") or a symbolic link: the path is replaced by its
// target; false when it is neither or cannot be read.
bool ResolveShortcut(std::string& path);
// The target of a shortcut into `target`; false when it cannot be read.
bool GetShortcutTarget(const std::string& shortcut, std::string& target);
// The target, or the path unchanged.
std::string ResolveShortcutPath(const std::string& path);

// --- Errors ---------------------------------------------------------------------------------
std::string GetSystemErrorText(int code);
// A message box with the text of the code and the extra text.
void ShowSystemErrorMessage(int code, const std::string& extra);
