#pragma once
// The shared file and path functions: Windows-form path text, and the file,
// folder and time conveniences every subsystem uses. Built only on the
// platform's calls (platform/), which map each path at the file-system
// call; nothing here calls the system itself. Moves and copies go through
// the one careful file operation: a clash gets a free name "name(1).ext",
// never an overwrite, and a file another program holds open is not moved.
#include "platform/FileTime.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// --- Path text --------------------------------------------------------------------
// Trimmed, every trailing "\" removed.
std::string StripTrailingBackslashes(const std::string& path);
// Trimmed, one "\" appended when it does not end in one.
std::string AddTrailingBackslash(const std::string& path);
// The same, in place.
void NormalizeFolderPath(std::string& path);
bool EndsWithBackslash(const std::string& text);
// The text after the last "\" (the whole text when there is none).
std::string GetFileNamePart(const std::string& path);
// The file name of a path or a download address: the part after the last
// "\"; without one, after the last "/"; without either, the whole text.
std::string GetFileNameFromPath(const std::string& path);
// The text before the last "\"; empty when there is none or it is the first character.
std::string GetParentFolder(const std::string& path);
// Drive and folder of the path, ending in "\".
std::string GetFolderWithBackslash(const std::string& path);
// True when a name from outside (a collection's name, a CSV row's file name)
// can stand as one file or folder name: not empty, not "." or "..", and
// without a path separator, a drive colon or a control character (DEL
// included). Names that fail are never joined to a folder path.
// NameRule::NoQuote refuses a double quote as well: a name that goes into the
// script's settings lines (a CSV's name in a trigger line), which a quote
// would cut.
enum class NameRule { Plain, NoQuote };
bool IsSafeSingleName(const std::string& name, NameRule rule = NameRule::Plain);
// True when the text holds a control character (NUL to US, or DEL): a path
// read from the script's files that holds one is refused, never walked.
bool HasControlBytes(const std::string& text);

// --- Paths on disk ------------------------------------------------------------------
// True for an existing folder (trailing "\" ignored; "C:" is the drive root).
bool IsDirectoryPath(const std::string& path);
bool IsDirectory(const std::string& path);
// True when the path begins with a drive root ("E:\") whose letter the
// drive map (platform/Paths.h) maps to a folder on a CD/DVD volume.
bool IsOnCdRomDrive(const std::string& path);
// The path as the file system names it (each part in its case on disk), in
// Windows form; empty when it does not exist.
std::string ResolveLongPath(const std::string& path);

// --- Folders --------------------------------------------------------------------
// Makes sure the folder part of the path exists (a path without a trailing
// "\" has its last part taken as a file name), creating each missing level.
// A level that cannot be made gives the red log line
// "***************Debug: Could NOT create <level>\***************" and false.
bool CreateFolderPath(const std::string& path);
// Removes every empty sub-folder below the folder, depth first (read-only ones
// only when SetRemoveReadOnlyDirs(true)); counts removals into `removed`.
// A linked folder or a mount below it holds something (neither is entered),
// and no folder is walked twice.
// Returns the number of entries left (0: nothing but removed folders). A name
// without a Windows form keeps its folder (it is not empty) and is logged,
// unless `logSkippedNames` is false: a caller whose scan of the folder has
// just named it.
// A folder for which `keep` (given a Windows-form path with a trailing "\")
// answers true is neither removed nor entered, and counts as an entry left:
// the folders the program never sweeps (model/SweepGuard.h).
using KeepFolder = std::function<bool(const std::string& folder)>;
int RemoveEmptySubfolders(const std::string& folder, int* removed = nullptr, bool logSkippedNames = true,
                          const KeepFolder& keep = {});
// RemoveEmptySubfolders, then the folder itself when that returned 0 (and
// `keep` does not keep it).
int RemoveFolderIfEmpty(const std::string& folder, bool logSkippedNames = true, const KeepFolder& keep = {});
// Moves a folder at once by a rename: creates the destination's parents,
// removes an empty destination folder, then renames. False with nothing
// moved when the kernel refuses the rename (another file system, or only
// another mount point of the same disk), when a mount lies inside the
// folder (a rename would carry it along; asked of the mount table as last
// read, so the caller asks again with the table as it is now once the
// folder went, and takes it back if it carried one), when the folder is itself a
// mount point (it cannot go) or when a non-empty destination exists: the
// caller then moves the files one by one.
bool MoveFolder(const std::string& source, const std::string& destination);
// Deletes a folder with its contents, to the Trash when allowUndo. Refuses an
// empty path, a drive root and paths of 2048 characters or more.
bool DeleteFolderToRecycleBin(const std::string& folder, bool allowUndo);

// One entry of a folder as the folder listers see it.
struct FolderEntry {
    std::string name;          // Windows-1252
    bool isDirectory = false;
    bool isLinkedFolder = false;  // a folder reached through a link
    uint32_t attributes = 0;   // Windows bits: 0x01 read-only, 0x10 folder, 0x20 archive
    int64_t size = 0;
    plat::FileTime creationTime = 0, accessTime = 0, writeTime = 0;
};
enum class FolderListResult { Ok, Missing, Unreadable };
// Lists the entries of a folder (Windows form), sorted by name, without
// "." and "..". Names that Windows-1252 cannot show and folders that exist
// but cannot be read are logged by the platform layer.
FolderListResult ListFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries);

// --- Files ------------------------------------------------------------------------
// True when the file or folder exists (file times that cannot be shown are
// repaired first).
bool FileExists(const std::string& path);
// -1 cannot be opened, 0 times valid, 1 times set to now, 2 setting failed.
int FixInvalidFileTimes(const std::string& path);
// The size; 0 when the file cannot be read.
int64_t GetFileSize64(const std::string& path);
// True when another program holds the file open (or it cannot be opened for
// writing, or it does not exist).
bool IsFileInUse(const std::string& path);
// True when the file exists and its owner may not write it.
bool IsReadOnlyFile(const std::string& path);
// Clears the read-only state; true when the file can then be opened for writing.
bool MakeFileWritable(const std::string& path);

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

// Reads at most maxBytes from the start of the file; false when it cannot
// be opened.
bool ReadFileStart(const std::string& path, std::size_t maxBytes, std::string& out);
// Reads the file's lines (CR LF or LF, line ends removed); false when it
// cannot be opened.
bool ReadFileLines(const std::string& path, std::vector<std::string>& lines);
// Every line of the file holding the text without regard to case, letters
// unchanged. False when the text is empty or the file cannot be opened
// (array untouched) or nothing was found.
bool FindLinesContaining(const std::string& path, const std::string& text, std::vector<std::string>& array);

// --- Moving and copying ------------------------------------------------------------
// -1: no room on the destination's drive; 1: source and destination are one
// path (without case), nothing done; else the folders of the destination are
// made and the file moved or copied carefully: 1 on success, 0 on failure.
// Makes the first of nameFor(1), nameFor(2) ... (up to 999) that is not
// there yet as a new, empty file, never opening one that exists; its path,
// or "" when none can be made (a reason other than the name being taken
// ends the search).
std::string CreateNewEmptyFile(const std::function<std::string(int)>& nameFor);

// An existing destination is kept: the file gets a free name (logged, and
// given in `finalPath`). A file held open elsewhere, or written while it was
// copied, stays where it is: 0, with a log line saying so.
int CopyOrMoveFile(const std::string& source, const std::string& destination, bool move,
                   std::string* finalPath = nullptr);
// CopyOrMoveFile with the move flag.
int MoveFileReplacing(const std::string& source, const std::string& destination);
// Progress: total bytes, bytes done, the caller's data; non-zero cancels.
using CopyProgressRoutine = int (*)(int64_t total, int64_t transferred, void* data);
// CopyOrMoveFile with progress; a failed copy sets g_strLastCopyError to
// the reason.
int CopyOrMoveFileWithProgress(const std::string& source, const std::string& destination, void* data, bool move,
                               CopyProgressRoutine progress);
// The text of the last failed copy (the copy task sets "----" before each).
extern std::string g_strLastCopyError;
// True when the file system that would hold the destination has room for the
// source file (free KiB above its size in KiB), or when both paths lie on one
// file system.
bool HasRoomForFile(const std::string& source, const std::string& destination);
// Copies when the source exists; a clash gets a free name; an existing
// destination folder receives the file.
bool ShellCopyFile(const std::string& source, const std::string& destination);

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

// --- Shortcuts ---------------------------------------------------------------------------
// A shell shortcut (".lnk") or a symbolic link: the path is replaced by its
// target; false when it is neither or cannot be read.
bool ResolveShortcut(std::string& path);
// How a symbolic link is read where a shortcut is looked for: as a shortcut
// (its target: a trigger file's link in the trigger folder), or as the path
// written (a record's folder reached through a link is named as the user or
// the script gave it; only a shortcut file gives its target).
enum class SymbolicLinks { AsShortcuts, AsWritten };
// The target of a shortcut into `target`; false when it cannot be read.
bool GetShortcutTarget(const std::string& shortcut, std::string& target,
                       SymbolicLinks links = SymbolicLinks::AsShortcuts);
// The target, or the path unchanged.
std::string ResolveShortcutPath(const std::string& path, SymbolicLinks links = SymbolicLinks::AsShortcuts);

// --- Errors ---------------------------------------------------------------------------------
std::string GetSystemErrorText(int code);
// A message box with the text of the code and the extra text.
void ShowSystemErrorMessage(int code, const std::string& extra);

// --- System -----------------------------------------------------------------------
// Volume label and serial "abcd:ef01" of the path's drive; "N/A" in both and
// false when the drive cannot be read.
bool GetVolumeSerialText(const std::string& path, std::string& volumeName, std::string& serial);
// The process's priority: 0 real-time, 1 high, 2 above normal, 3 normal,
// 4 below normal, 5 idle (others: normal); false at once unless priority
// control is enabled, and false when the system refuses. The first refused
// raise of the run is told in the log (once: later ones are not).
bool SetProcessPriority(int index);
// The backup privilege: reading every file needs nothing more on this platform.
bool EnableBackupPrivilege();

// The program settings these functions follow (set by the settings load).
void SetRemoveReadOnlyDirs(bool on);
void SetPriorityEnabled(bool on);
