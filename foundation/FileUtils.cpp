/*
 * Handles files and folders by Windows-form path: path text, making, emptying, moving and deleting
 * folders, reading, copying and moving files, calendar arithmetic, shortcuts and system messages.
 * The text helpers bring paths into one shape before the platform layer sees them. CopyOrMoveFile
 * and CopyOrMoveFileWithProgress both end in TransferFile, which checks for room, makes the parent
 * folders and reports the name finally used. Zone conversions pass through a count of 100 ns units
 * since 1601. Calls share two atomic switches, which have to be set before the calls they govern,
 * and the text of the last failed copy.
 */
#include "foundation/FileUtils.h"

#include "foundation/Log.h"
#include "foundation/PathObject.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "platform/Clock.h"
#include "platform/Drives.h"
#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

std::string g_strLastCopyError;

namespace {

// Read by RemoveEmptyBelow; while false, empty read-only folders stay. Atomic, so a change from
// another thread is no data race.
std::atomic<bool> g_removeReadOnlyDirs{false};
// While false, SetProcessPriority returns before it touches the process, so
// SetPriorityEnabled(true) has to come first.
std::atomic<bool> g_priorityEnabled{false};

}  // namespace

// --- Path text -----------------------------------------------------------------------------

std::string StripTrailingBackslashes(const std::string& path)
{
    std::string p = TrimBlanks(path);
    // A root loses its backslash too: "C:\" becomes "C:" and "\" becomes empty, so a caller that
    // goes on to use a root must put it back, as IsDirectoryPath does.
    while (!p.empty() && p.back() == '\\')
        p.pop_back();
    return p;
}

std::string AddTrailingBackslash(const std::string& path)
{
    std::string p = TrimBlanks(path);
    // An empty path comes out as "\", the root, so a caller for whom empty means no folder has to
    // test for that itself.
    if (p.empty() || p.back() != '\\')
        p += '\\';
    return p;
}

void NormalizeFolderPath(std::string& path)
{
    path = AddTrailingBackslash(path);
}

std::string GetFileNamePart(const std::string& path)
{
    auto slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSafeSingleName(const std::string& name, NameRule rule)
{
    // The dot names are tested on the trimmed text, but the character loop runs over the name as
    // given, so a control byte at either end is refused too.
    const std::string trimmed = TrimBlanks(name);
    if (trimmed.empty() || trimmed == "." || trimmed == "..")
        return false;
    // The cast matters where char is signed: without it bytes from 0x80 up would be negative,
    // count as below 0x20 and get accented letters refused.
    for (char ch : name)
        if (ch == '\\' || ch == '/' || ch == ':' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ||
            (ch == '"' && rule == NameRule::NoQuote))
            return false;
    return true;
}

bool HasControlBytes(const std::string& text)
{
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            return true;
    return false;
}

std::string GetFileNameFromPath(const std::string& path)
{
    // Unlike GetFileNamePart, this falls back to "/" when there is no backslash: "a/b" gives "b"
    // here and "a/b" there. With both kinds present only the last backslash counts, so "a\b/c"
    // gives "b/c".
    auto p = path.rfind('\\');
    if (p == std::string::npos)
        p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool IsDirectoryPath(const std::string& path)
{
    std::string p = StripTrailingBackslashes(path);
    // StripTrailingBackslashes made "C:" of "C:\"; the backslash goes back on so that the drive's
    // root is what gets asked about.
    if (p.size() == 2 && p[1] == ':')
        p += '\\';
    return !p.empty() && plat::IsDirectory(p);
}

bool IsDirectory(const std::string& path)
{
    return IsDirectoryPath(path);
}

bool IsOnCdRomDrive(const std::string& path)
{
    const std::string p = TrimBlanks(path);
    return p.size() >= 3 && p[1] == ':' && p[2] == '\\' && plat::IsCdRomDrive(p[0]);
}

bool EndsWithBackslash(const std::string& text)
{
    return !text.empty() && text.back() == '\\';
}

std::string GetParentFolder(const std::string& path)
{
    // Directly below a drive only the drive is left: "C:\a" gives "C:" without a backslash, while
    // "C:\a\" gives "C:\a".
    auto slash = path.rfind('\\');
    if (slash == std::string::npos || slash == 0)
        return std::string();
    return path.substr(0, slash);
}

std::string GetFolderWithBackslash(const std::string& path)
{
    CPath p(path);
    return AddTrailingBackslash(p.GetLocation());
}

// --- Folders -------------------------------------------------------------------------------

bool CreateFolderPath(const std::string& path)
{
    // Drive and folder part: everything up to the last separator.
    auto last = path.find_last_of("\\/");
    if (last == std::string::npos)
        return true;  // a bare file name: the current folder
    // The text after the last separator is not created: "C:\a\b\f.txt" and "C:\a\b\" both make
    // C:\a\b, while "C:\a\b" makes only C:\a. TransferFile and MoveFolder rely on this to get just
    // the parents of their destination.
    std::string folder = path.substr(0, last + 1);
    std::string drive;
    std::size_t pos = 0;
    if (folder.size() >= 2 && folder[1] == ':') {
        drive = folder.substr(0, 2);
        pos = 2;
    } else if (folder.size() >= 2 && (folder[0] == '\\' || folder[0] == '/') &&
               (folder[1] == '\\' || folder[1] == '/')) {
        // UNC: \\server\share is the "drive".
        auto server = folder.find_first_of("\\/", 2);
        auto share = server == std::string::npos ? std::string::npos : folder.find_first_of("\\/", server + 1);
        drive = folder.substr(0, share == std::string::npos ? folder.size() : share);
        pos = drive.size();
    }
    std::string whole = StripTrailingBackslashes(folder);
    if (whole.empty() || (whole.size() == 2 && whole[1] == ':'))
        whole += '\\';
    if (plat::IsDirectory(whole))
        return true;

    // work grows part by part, each made before the next: "C:\a\b\" tries C:\a and then C:\a\b.
    // Doubled separators give empty parts, which are passed over.
    std::string work = drive;
    const std::string rest = folder.substr(pos);
    std::size_t i = 0;
    bool first = true;
    while (i < rest.size()) {
        std::size_t end = rest.find_first_of("\\/", i);
        if (end == std::string::npos)
            end = rest.size();
        if (end > i) {
            std::string part = rest.substr(i, end - i);
            // A relative path must not gain a leading backslash, or "a\b\" would be created at the
            // root instead of in the current folder.
            if (!(first && drive.empty() && rest[0] != '\\' && rest[0] != '/'))
                work += '\\';
            work += part;
            first = false;
            // The reason kept is the make's own (a look after it, or the
            // line below, would set another).
            int error = ENAMETOOLONG;
            bool ok = work.size() <= 2047 && plat::IsDirectory(work);
            if (!ok && work.size() <= 2047) {
                ok = plat::CreateDirectory(work);
                error = errno;
                // A folder that appeared between the look and the make, say from another process,
                // still counts as success.
                ok = ok || plat::IsDirectory(work);
            }
            if (!ok) {
                // work is cut to 2047 characters and the fixed text adds 55 and the terminator, so
                // the line fits in 2200 bytes.
                char text[2200];
                std::snprintf(text, sizeof text, "***************Debug: Could NOT create %s\\***************",
                              work.substr(0, 2047).c_str());
                AddLogLine(MakeRedText(text));
                // The log call may have changed errno, so the saved reason is put back last, for
                // the caller to read.
                errno = error;
                return false;
            }
        }
        i = end + 1;
    }
    return true;
}

namespace {

// RemoveEmptySubfolders below one folder; `entered` holds the folders the
// walk has listed (a folder met again, through a mount, is not walked twice).
int RemoveEmptyBelow(const std::string& folderIn, int* removed, bool logSkippedNames, const KeepFolder& keep,
                     std::unordered_set<plat::FolderId, plat::FolderIdHash>& entered)
{
    // AddTrailingBackslash turns an empty name into "\", so the test below looks at folderIn;
    // otherwise an empty name would walk the root. A missing folder gives 0, the same as an empty
    // one.
    std::string folder = AddTrailingBackslash(folderIn);
    if (TrimBlanks(folderIn).empty() || !plat::IsDirectory(folder))
        return 0;
    std::vector<plat::DirEntry> entries;
    // The listing fills id, so it has to run before the insert; a second insert of the same id
    // fails, which is how a folder met again is recognised.
    plat::FolderId id;
    // A name the listing skips keeps its folder (it is not empty).
    if (!plat::ListDirectory(folder, entries, logSkippedNames, id) || !entered.insert(id).second)
        return 1;  // unreadable, or walked already: treat as holding something
    // count is what remains below. With a file f in B and an empty C beside B, the call for B
    // returns 1, which adds 2 (f and B itself), C is removed, and the result is 2 with *removed up
    // by 1.
    int count = 0;
    for (const auto& e : entries) {
        // A linked folder is not followed, nor a mount entered: they hold
        // what lies elsewhere.
        if (!e.isDirectory || e.isLink || plat::IsMountRoot(plat::NativePath(folder + e.name))) {
            ++count;
            continue;
        }
        const std::string sub = folder + e.name;
        // keep sees the path with a trailing backslash, the form RemoveFolderIfEmpty passes as
        // well. A kept folder is not walked, so empty folders inside it stay too.
        if (keep && keep(sub + "\\")) {
            ++count;
            continue;
        }
        int n = RemoveEmptyBelow(sub, removed, logSkippedNames, keep, entered);
        if (n > 0) {
            count += n + 1;
            continue;
        }
        // Reached only when the subfolder returned 0. A read-only folder left in place does not
        // raise count, so the caller can get 0 for a folder that still holds one.
        if (e.readOnly) {
            if (!g_removeReadOnlyDirs.load())
                continue;  // kept, counts as nothing
            plat::SetReadOnly(sub, false);
        }
        if (plat::RemoveDirectory(sub)) {
            if (removed)
                ++*removed;
        }
    }
    return count;
}

}  // namespace

int RemoveEmptySubfolders(const std::string& folder, int* removed, bool logSkippedNames, const KeepFolder& keep)
{
    // One set serves the whole walk, so that a folder reached by two ways is recognised at any
    // depth; each call starts with a new one.
    std::unordered_set<plat::FolderId, plat::FolderIdHash> entered;
    return RemoveEmptyBelow(folder, removed, logSkippedNames, keep, entered);
}

int RemoveFolderIfEmpty(const std::string& folder, bool logSkippedNames, const KeepFolder& keep)
{
    // The walk may empty the folder, so it comes before the removal. A result of 0 says that
    // nothing was counted below, not that the folder itself went, as keep may hold it back.
    int n = RemoveEmptySubfolders(folder, nullptr, logSkippedNames, keep);
    if (n == 0 && !(keep && keep(AddTrailingBackslash(folder))))
        plat::RemoveDirectory(StripTrailingBackslashes(folder));
    return n;
}

bool MoveFolder(const std::string& source, const std::string& destination)
{
    const std::string dst = StripTrailingBackslashes(destination);
    const std::string src = StripTrailingBackslashes(source);
    if (src.empty() || dst.empty())
        return false;
    // (The mount table as last read: the move asks again, as the table is
    // now, once the folder went, and takes it back if it carried a mount.)
    if (!plat::MountBelow(src, true).empty())
        return false;
    // A folder that is itself a mount point stays where it is: its files
    // go one by one.
    if (const std::string native = plat::NativePath(src); !native.empty() && plat::IsMountRoot(native))
        return false;
    // With dst stripped of its backslash this makes only its parents, and the rename creates the
    // last part. An empty folder already standing at dst has to go first, as the rename is asked
    // not to replace anything.
    CreateFolderPath(dst);
    if (plat::IsDirectory(dst))
        plat::RemoveDirectory(dst);  // only when empty
    if (plat::RenameNoReplace(src, dst))
        return true;
    // Another volume, or a destination that holds files or is a mount
    // point: the files go one by one, and that move says how it ended.
    if (const int e = errno; e != EXDEV && e != EEXIST && e != ENOTEMPTY && e != EBUSY)
        AddLogLine(MakeRedText("Could not move " + src + " to " + dst + ": " + plat::ErrorText(e)));
    return false;
}

bool DeleteFolderToRecycleBin(const std::string& folder, bool allowUndo)
{
    const std::string p = StripTrailingBackslashes(folder);
    // An empty path, a bare drive such as "C:\" and a path of 2048 characters or more are refused
    // by their text. The root under another name is caught after the mapping, where the native
    // path is "/".
    if (p.empty() || p.size() >= 2048 || (p.size() == 2 && p[1] == ':')) {
        AddLogLine(MakeRedText("Refused to delete the folder \"" + folder + "\""));
        return false;
    }
    std::string native;
    if (plat::ToNative(p, native) && native == "/") {
        AddLogLine(MakeRedText("Refused to delete the folder \"" + folder + "\""));
        return false;
    }
    plat::FileOpResult r = plat::CarefulDelete(p, allowUndo);
    if (!r.ok && !r.error.empty())
        AddLogLine(MakeRedText("Could not delete " + folder + ": " + r.error));
    return r.ok;
}

// --- Reading and listing -------------------------------------------------------------------

bool ReadFileStart(const std::string& path, std::size_t maxBytes, std::string& out)
{
    std::FILE* f = plat::OpenStdioFile(path, "rb");
    if (!f)
        return false;
    // Sized for the most that may come, then cut to what fread returned: nothing for an empty
    // file, which still counts as success.
    out.assign(maxBytes, '\0');
    out.resize(std::fread(out.data(), 1, maxBytes, f));
    std::fclose(f);
    return true;
}

bool ReadFileLines(const std::string& path, std::vector<std::string>& lines)
{
    plat::PlainFileLines in(plat::PlainFileLines::kLfLineEnd);
    if (!in.Open(path))
        return false;
    // Cleared only once the file is open, so a failed open leaves the caller's lines alone. A
    // later read error returns false with the lines read up to then still in place.
    lines.clear();
    for (std::string line; in.Next(line);)
        lines.push_back(std::move(line));
    return !in.Failed();
}

std::string ResolveLongPath(const std::string& path)
{
    if (!plat::PathExists(path))
        return {};
    return plat::WindowsPath(plat::NativePath(path));
}

FolderListResult ListFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    // A path that names a file gives Missing too; Unreadable is kept for a folder that is there
    // but cannot be listed.
    if (!plat::IsDirectory(folder))
        return FolderListResult::Missing;
    std::vector<plat::DirEntry> raw;
    if (!plat::ListDirectory(folder, raw))
        return FolderListResult::Unreadable;
    entries.reserve(raw.size());
    for (auto& r : raw) {
        FolderEntry e;
        e.name = std::move(r.name);
        e.isDirectory = r.isDirectory;
        // A read-only folder gets 0x11, a writable file 0x20 and a read-only file 0x21.
        e.attributes = (r.isDirectory ? 0x10u : 0x20u) | (r.readOnly ? 0x01u : 0u);
        e.size = r.isDirectory ? 0 : int64_t(r.size);
        e.creationTime = r.creationTime;
        e.accessTime = r.accessTime;
        e.writeTime = r.writeTime;
        e.isLinkedFolder = r.isDirectory && r.isLink;
        entries.push_back(std::move(e));
    }
    // std::string compares by byte value, so "B" comes before "a"; a caller that wants an order
    // without case has to sort again.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return FolderListResult::Ok;
}

// --- Files ---------------------------------------------------------------------------------

int FixInvalidFileTimes(const std::string& path)
{
    // The result is -1 when the times cannot be read, 0 when they are valid already, 1 when all
    // three were set to now and 2 when setting them failed.
    bool valid = false;
    if (!plat::GetFileTimesValid(path, valid))
        return -1;
    if (valid)
        return 0;
    plat::FileTime now = plat::FileTimeNow();
    return plat::SetFileTimes(path, &now, &now, &now) ? 1 : 2;
}

bool FileExists(const std::string& path)
{
    bool valid = false;
    if (!plat::GetFileTimesValid(path, valid))
        return false;
    // The question has a side effect: a file whose times are not valid gets the current time. The
    // answer is true whether or not that worked.
    if (!valid)
        FixInvalidFileTimes(path);
    return true;
}

int64_t GetFileSize64(const std::string& path)
{
    plat::FileInfo info;
    // An empty file, a folder and a file that cannot be looked up all give 0, so the size alone
    // does not tell them apart.
    return plat::GetFileInfo(path, info) && info.isFile ? int64_t(info.size) : 0;
}

bool IsFileInUse(const std::string& path)
{
    return plat::IsFileInUse(path);
}

bool IsReadOnlyFile(const std::string& path)
{
    plat::FileInfo info;
    return plat::GetFileInfo(path, info) && info.readOnly;
}

bool MakeFileWritable(const std::string& path)
{
    // The outcome of SetReadOnly is not looked at; the in-use test after it decides the answer.
    if (IsReadOnlyFile(path))
        plat::SetReadOnly(path, false);
    return !IsFileInUse(path);
}

bool FindLinesContaining(const std::string& path, const std::string& text, std::vector<std::string>& array)
{
    // An empty text would be found in each line, so it is turned away before the file is read.
    if (text.empty())
        return false;
    std::vector<std::string> lines;
    if (!ReadFileLines(path, lines))
        return false;
    array.clear();
    // Upper case serves the comparison only; the lines handed back keep their own case.
    const std::string wanted = UpperAnsi(text);
    for (auto& line : lines)
        if (UpperAnsi(line).find(wanted) != std::string::npos)
            array.push_back(std::move(line));
    return !array.empty();
}

int CreateFileLongPath(const std::string& name, uint32_t access, uint32_t /*shareMode*/, uint32_t disposition,
                       uint32_t /*flagsAndAttributes*/)
{
    // Each access bit becomes its own yes or no, so 0xC0000000 asks for both reading and writing.
    int fd = plat::OpenFileWithDisposition(name, access & win::GENERIC_READ, access & win::GENERIC_WRITE, disposition);
    return fd < 0 ? win::INVALID_HANDLE_VALUE : fd;
}

// --- Moving and copying --------------------------------------------------------------------

bool HasRoomForFile(const std::string& source, const std::string& destination)
{
    uint64_t freeBytes = 0;
    bool asked = plat::GetDiskFreeSpace(destination, &freeBytes, nullptr, nullptr);
    // A failed query counts as no free space, which leaves only the same-volume test to let the
    // file through.
    const uint64_t freeKiB = asked ? freeBytes / 1024 : 0;
    // Both sizes are rounded down, so the comparison has to be strict: a 1500-byte file counts as
    // 1 KiB and passes with 2 KiB free, while 2047 free bytes also count as 1 KiB and do not pass.
    const uint64_t sizeKiB = uint64_t(GetFileSize64(source)) / 1024;
    if (freeKiB > sizeKiB)
        return true;
    // A move within one file system needs no room; one letter is not one
    // file system here (a folder of a drive can be another).
    return !source.empty() && !destination.empty() && plat::SameVolume(source, destination);
}

int MoveFileReplacing(const std::string& source, const std::string& destination)
{
    return CopyOrMoveFile(source, destination, true);
}

namespace {

// The careful move or copy of one file behind CopyOrMoveFile and
// CopyOrMoveFileWithProgress; `error` gets the reason of a failure.
int TransferFile(const std::string& source, const std::string& destination, bool move,
                 const std::function<bool(uint64_t, uint64_t)>& progress, std::string* finalPath,
                 std::string* error)
{
    // Set before the first return, so that the caller has a name even after a failure.
    if (finalPath)
        *finalPath = destination;
    // No folder is made until there is room and the paths differ. A result of -1 leaves *error as
    // it was, since only a failed transfer fills it.
    if (!HasRoomForFile(source, destination))
        return -1;
    if (EqualsNoCase(source, destination))
        return 1;
    CreateFolderPath(destination);
    plat::FileOpOptions o;
    o.progress = progress;
    plat::FileOpResult r = move ? plat::CarefulMove(source, destination, o) : plat::CarefulCopy(source, destination, o);
    if (!r.ok) {
        if (error)
            *error = r.error;
        if (r.sourceLeft || r.inUse)  // the caller's own line would not say why
            AddLogLine(MakeRedText(r.error));
        return 0;
    }
    // The transfer may have saved under another name to keep a file already there, so the name it
    // really used is passed on.
    if (finalPath)
        *finalPath = r.destination;
    if (r.renamed)
        AddLogLine(MakeRedText(destination + " exists already: kept it and saved " + source + " as " +
                               r.destination));
    return 1;
}

}  // namespace

int CopyOrMoveFile(const std::string& source, const std::string& destination, bool move, std::string* finalPath)
{
    return TransferFile(source, destination, move, {}, finalPath, nullptr);
}

int CopyOrMoveFileWithProgress(const std::string& source, const std::string& destination, void* data, bool move,
                               CopyProgressRoutine progress)
{
    std::function<bool(uint64_t, uint64_t)> report;
    // Joins two conventions: the platform layer passes done before total and takes true for going
    // on, while the caller's routine wants total first and cancels with non-zero. A routine that
    // returns 1 thus yields false.
    if (progress)
        report = [progress, data](uint64_t done, uint64_t total) {
            return progress(int64_t(total), int64_t(done), data) == 0;
        };
    // Only a copy hands over g_strLastCopyError, so a failed move leaves the text of an earlier
    // copy in place.
    return TransferFile(source, destination, move, report, nullptr, move ? nullptr : &g_strLastCopyError);
}

bool ShellCopyFile(const std::string& source, const std::string& destination)
{
    if (!FileExists(source))
        return false;
    std::string dst = destination;
    // An existing folder as destination takes the source's name: a.txt to D:\out gives
    // D:\out\a.txt. If D:\out does not exist, it is taken as the name of the new file.
    if (IsDirectoryPath(dst))
        dst = AddTrailingBackslash(dst) + GetFileNamePart(source);
    CreateFolderPath(dst);
    return plat::CarefulCopy(source, dst).ok;
}

// --- Times ---------------------------------------------------------------------------------

bool GetFileLastWriteTime(const std::string& path, plat::FileTime* time)
{
    plat::FileInfo info;
    if (!plat::GetFileInfo(path, info))
        return false;
    if (time)
        *time = info.writeTime;
    return true;
}

bool TouchFile(const std::string& path)
{
    return plat::TouchFile(path);
}

namespace {

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : d[m - 1];
}

// Days since 1601-01-01 of a date.
int64_t DaysFrom1601(int y, int m, int d)
{
    int64_t days = 0;
    // yy counts whole years since 1601, the first year after a multiple of 400, so plain divisions
    // count the leap days passed. For 1970-01-01, 369 years give 134685 + 92 - 3 + 0 = 134774
    // days.
    int64_t yy = y - 1601;
    days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
    for (int i = 1; i < m; ++i)
        days += DaysInMonth(y, i);
    return days + d - 1;
}

}  // namespace

bool SystemTimeToFileTime(const SYSTEMTIME& st, plat::FileTime& ft)
{
    // The month is tested before the day, as DaysInMonth indexes its table with it. wDayOfWeek is
    // neither checked nor used.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    int64_t days = DaysFrom1601(st.wYear, st.wMonth, st.wDay);
    int64_t secs = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    // A FileTime counts units of 100 ns: 10000000 to the second and 10000 to the millisecond.
    ft = plat::FileTime(secs) * 10000000ull + plat::FileTime(st.wMilliseconds) * 10000ull;
    return true;
}

bool FileTimeToSystemTime(plat::FileTime ft, SYSTEMTIME& st)
{
    // Refusing values with the top bit set also keeps the year within 16 bits: the largest count
    // accepted falls in the year 30828.
    if (ft >= 0x8000000000000000ull)
        return false;
    uint64_t secs = ft / 10000000ull;
    uint64_t days = secs / 86400;
    uint64_t rem = secs % 86400;
    // Weekdays count from Sunday as 0, so day 0 has to give 1. Day 134774, 1970-01-01, gives
    // 134775 % 7 = 4, a Thursday.
    st.wDayOfWeek = uint16_t((days + 1) % 7);  // 1601-01-01 was a Monday
    int y = 1601;
    // Whole years and then whole months are taken off days, until what is left is the day within
    // the month, counted from 0.
    for (;;) {
        int len = IsLeap(y) ? 366 : 365;
        if (days < uint64_t(len))
            break;
        days -= uint64_t(len);
        ++y;
    }
    int m = 1;
    while (days >= uint64_t(DaysInMonth(y, m))) {
        days -= uint64_t(DaysInMonth(y, m));
        ++m;
    }
    st.wYear = uint16_t(y);
    st.wMonth = uint16_t(m);
    st.wDay = uint16_t(days + 1);
    st.wHour = uint16_t(rem / 3600);
    st.wMinute = uint16_t(rem % 3600 / 60);
    st.wSecond = uint16_t(rem % 60);
    st.wMilliseconds = uint16_t(ft % 10000000ull / 10000);
    return true;
}

int CompareWithTransition(const SYSTEMTIME& time, const SYSTEMTIME& transition)
{
    if (time.wMonth < transition.wMonth)
        return -1;
    if (time.wMonth > transition.wMonth)
        return 1;
    int day;
    if (transition.wYear != 0) {
        day = transition.wDay;
    } else {
        // In the recurring form wDay is a week from 1 to 5, and time.wDayOfWeek must be right for
        // this to work. The inner term is the month's first such weekday: for Friday 15 March 2024
        // and the second Sunday, (0 + 15 - 5 + 6) % 7 + 1 = 3, and 7 * 2 + 3 - 7 = 10, so the
        // change falls on 10 March.
        day = 7 * transition.wDay + ((transition.wDayOfWeek + time.wDay - time.wDayOfWeek + 6) % 7 + 1) - 7;
        // Week 5 means the last one: for a Sunday in October 2024 the sum is 35 + 6 - 7 = 34, past
        // the 31st, and goes back to the 27th.
        if (day > DaysInMonth(time.wYear, time.wMonth))
            day -= 7;
    }
    int64_t t = int64_t(time.wDay) * 86400 + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
    int64_t x = int64_t(day) * 86400 + transition.wHour * 3600 + transition.wMinute * 60;
    return t < x ? -1 : t == x ? 0 : 1;
}

int GetDaylightState(const TIME_ZONE_INFORMATION& zone, plat::FileTime time)
{
    if (zone.DaylightDate.wMonth == 0)
        return 0;
    const SYSTEMTIME& s = zone.StandardDate;
    const SYSTEMTIME& d = zone.DaylightDate;
    if (s.wMonth == 0 || s.wYear != 0 || s.wDay < 1 || s.wDay > 5 || d.wDay < 1 || d.wDay > 5) {
        errno = EINVAL;
        return -1;
    }
    // Going through FileTimeToSystemTime also works out wDayOfWeek from the date, which
    // CompareWithTransition needs; a caller's own SYSTEMTIME may have left it unset.
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(time, t))
        return -1;
    const bool beforeStandard = CompareWithTransition(t, s) < 0;
    const bool notBeforeDaylight = CompareWithTransition(t, d) >= 0;
    // When daylight time starts and ends within one year, both conditions must hold; when it runs
    // over the new year, either is enough. With a start in October and an end in April, January
    // lies before the end and is daylight time, while July meets neither condition.
    if (d.wMonth >= s.wMonth) {
        // Daylight saving spans the new year (southern hemisphere).
        return (beforeStandard || notBeforeDaylight) ? 2 : 1;
    }
    return (beforeStandard && notBeforeDaylight) ? 2 : 1;
}

bool LocalSystemTimeToUtcInZone(const TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& local, SYSTEMTIME& utc)
{
    plat::FileTime ft;
    if (!SystemTimeToFileTime(local, ft))
        return false;
    int64_t bias = zone.Bias;
    switch (GetDaylightState(zone, ft)) {
    case -1: return false;
    case 2: bias += zone.DaylightBias; break;
    case 1: bias += zone.StandardBias; break;
    default: break;
    }
    // One minute is 600000000 units. With Bias 300 and DaylightBias -60, a summer 12:00 gets 240
    // minutes added and becomes 16:00.
    int64_t v = int64_t(ft) + bias * 600000000LL;
    if (v < 0)
        return false;
    return FileTimeToSystemTime(plat::FileTime(v), utc);
}

bool LocalSystemTimeToUtc(const SYSTEMTIME& local, SYSTEMTIME& utc)
{
    struct tm tmv {};
    // tm counts years from 1900 and months from 0, so March 2024 goes in as 124 and 2.
    tmv.tm_year = local.wYear - 1900;
    tmv.tm_mon = local.wMonth - 1;
    tmv.tm_mday = local.wDay;
    tmv.tm_hour = local.wHour;
    tmv.tm_min = local.wMinute;
    tmv.tm_sec = local.wSecond;
    time_t t = 0;
    if (!plat::FromLocalCalendar(tmv, t))
        return false;
    // time_t holds whole seconds, so the milliseconds are added after the conversion.
    plat::FileTime ft = plat::FileTimeFromUnix(int64_t(t)) + plat::FileTime(local.wMilliseconds) * 10000ull;
    return FileTimeToSystemTime(ft, utc);
}

std::string FormatLocalDateTime(std::time_t t)
{
    // Shown to the user: the local time (the time zone's rules, daylight
    // saving included).
    return FormatLocalTime(t ? t : std::time(nullptr), GetDateFormat() + " " + GetTimeFormat());
}

bool EnableBackupPrivilege()
{
    return true;
}

// --- Shortcuts -----------------------------------------------------------------------------

namespace {

uint32_t U32(const std::string& b, std::size_t at)
{
    // A read past the end gives 0 instead of failing, which ReadLinkFile leans on: a cut-off size
    // field then falls below its minimum.
    if (at + 4 > b.size())
        return 0;
    // The low byte comes first: 34 12 00 00 gives 0x1234. Without uint8_t, a signed char from 0x80
    // up would spread its sign over the higher bytes.
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

std::string CString(const std::string& b, std::size_t at)
{
    if (at >= b.size())
        return std::string();
    // Without a closing zero byte the text runs to the end of the data.
    std::size_t end = b.find('\0', at);
    return b.substr(at, (end == std::string::npos ? b.size() : end) - at);
}

// The target stored in a shell link file (its local base path and suffix).
bool ReadLinkFile(const std::string& path, std::string& target)
{
    std::string b;
    if (!plat::ReadWholeFile(path, b) || b.size() < 0x4C || U32(b, 0) != 0x4C)
        return false;
    const uint32_t flags = U32(b, 0x14);
    std::size_t pos = 0x4C;
    if (flags & 0x1) {  // a target ID list comes first
        if (pos + 2 > b.size())
            return false;
        // The stored size leaves out its own two bytes: a size of 0x50 moves pos from 0x4C to
        // 0x9E.
        pos += 2 + (uint8_t(b[pos]) | uint8_t(b[pos + 1]) << 8);
    }
    if (!(flags & 0x2))  // no link info
        return false;
    const std::size_t info = pos;
    const uint32_t infoSize = U32(b, info);
    // The last field read below ends at 0x18 + 4 = 0x1C, so a smaller block could not hold them
    // all.
    if (infoSize < 0x1C || info + infoSize > b.size())
        return false;
    const uint32_t infoFlags = U32(b, info + 8);
    if (!(infoFlags & 0x1))
        return false;  // no local path (a network link)
    // Both offsets count from the start of the link info, not from the start of the file.
    std::string base = CString(b, info + U32(b, info + 0x10));
    std::string suffix = CString(b, info + U32(b, info + 0x18));
    if (base.empty())
        return false;
    // The parts need a backslash between them: "C:\data" and "a.txt" give "C:\data\a.txt". Without
    // a suffix the base is the whole target.
    if (!suffix.empty() && base.back() != '\\')
        base += '\\';
    target = base + suffix;
    return true;
}

}  // namespace

bool GetShortcutTarget(const std::string& shortcut, std::string& target, SymbolicLinks links)
{
    // Symbolic links are settled here, so that one is not opened and parsed as a link file, even
    // when links rules out following it.
    if (plat::IsSymlink(shortcut))
        return links == SymbolicLinks::AsShortcuts && plat::ReadSymlinkTarget(shortcut, target);
    return plat::IsRegularFile(shortcut) && ReadLinkFile(shortcut, target);
}

bool ResolveShortcut(std::string& path)
{
    // A separate target keeps path unchanged on failure. The result is not resolved again here if
    // it is itself a shortcut.
    std::string target;
    if (!GetShortcutTarget(path, target))
        return false;
    path = target;
    return true;
}

std::string ResolveShortcutPath(const std::string& path, SymbolicLinks links)
{
    std::string target;
    return GetShortcutTarget(path, target, links) ? target : path;
}

// --- Errors --------------------------------------------------------------------------------

std::string GetSystemErrorText(int code)
{
    if (code == 0)
        return std::string();
    std::string t = plat::ErrorText(code);
    // Trailing blanks and line breaks go, so that ShowSystemErrorMessage can add its extra text on
    // the same line.
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return t;
}

void ShowSystemErrorMessage(int code, const std::string& extra)
{
    std::string text = GetSystemErrorText(code);
    if (!extra.empty())
        text += " " + extra;
    // Without a user interface the text goes to the log, so that it is not lost.
    if (UserInteraction* ui = GetUserInteraction())
        ui->MessageBox(text, "NimbarCheck", MB_OK);
    else
        AddLogLine(MakeRedText(text));
}

// --- System --------------------------------------------------------------------------------

bool GetVolumeSerialText(const std::string& path, std::string& volumeName, std::string& serial)
{
    // Set first, so that both texts can be shown whichever way the call fails.
    volumeName = "N/A";
    serial = "N/A";
    if (path.empty())
        return false;
    const std::string root = std::string(1, path[0]) + ":\\";
    std::string label;
    uint32_t number = 0;
    if (!plat::GetVolumeInformation(root, &label, &number))
        return false;
    char hex[16];
    // Eight digits with leading zeros, cut in the middle: 0x12ABCD is printed as 0012abcd and
    // becomes "0012:abcd".
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(number));
    serial = std::string(hex, 4) + ":" + std::string(hex + 4, 4);
    volumeName = label;
    return true;
}

bool SetProcessPriority(int index)
{
    if (!g_priorityEnabled.load())
        return false;
    // The two tables run in step, from the highest priority to the lowest. An index outside 0 to 5
    // falls back to 3, which is Normal with niceness 0.
    static const int kNice[6] = {-20, -10, -5, 0, 5, 19};
    static const char* const kNames[6] = {"Realtime", "High", "AboveNormal", "Normal", "BelowNormal", "Low"};
    static std::atomic<bool> refusalTold{false};
    if (index < 0 || index > 5)
        index = 3;
    bool refused = false;
    const bool set = plat::SetProcessNice(kNice[index], &refused);
    // exchange sets the flag and returns its old value in one step, so the refusal is logged once
    // per run even with several threads, whichever level was asked for.
    if (refused && !refusalTold.exchange(true))
        AddLogLine(MakeRedText(std::string("The system does not let NimbarCheck raise its priority to ") +
                               kNames[index] + " (niceness " + std::to_string(kNice[index]) +
                               "): it keeps the priority it has"));
    return set;
}

void SetRemoveReadOnlyDirs(bool on)
{
    g_removeReadOnlyDirs = on;
}

void SetPriorityEnabled(bool on)
{
    g_priorityEnabled = on;
}


std::string CreateNewEmptyFile(const std::function<std::string(int)>& nameFor)
{
    // Numbers 1 to 999 are tried in turn. The open itself finds out whether a name is taken, which
    // leaves no gap between a test and the creation.
    for (int n = 1; n < 1000; ++n) {
        const std::string path = nameFor(n);
        const int fd = plat::OpenFileWithDisposition(path, false, true, 1);  // create new only
        if (fd >= 0) {
            plat::CloseFile(fd);
            return path;
        }
        // Only a taken name is worth another number; any other error ends the search, and errno
        // still holds the reason.
        if (errno != EEXIST)
            return {};
    }
    return {};
}
