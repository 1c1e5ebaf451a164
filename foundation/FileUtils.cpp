#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"

#include "foundation/FileAccess.h"
#include "foundation/FileHelpers.h"
#include "foundation/Log.h"
#include "platform/Drives.h"
#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace {

std::atomic<bool> g_removeReadOnlyDirs{false};
std::atomic<bool> g_priorityEnabled{false};

std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Drive root (upper case, "C:\") -> "1" for a CD-ROM drive, "" otherwise.
std::mutex& DriveMapMutex()
{
    static std::mutex m;
    return m;
}
std::map<std::string, std::string>& DriveMap()
{
    static std::map<std::string, std::string> m;
    return m;
}
bool& DriveMapFilled()
{
    static bool filled = false;
    return filled;
}

void FillDriveMap()
{
    std::map<std::string, std::string> m;
    for (const auto& d : plat::ListDrives())
        m[std::string(1, d.letter) + ":\\"] = d.type == plat::DriveType::CdRom ? "1" : "";
    std::lock_guard<std::mutex> lock(DriveMapMutex());
    DriveMap() = std::move(m);
    DriveMapFilled() = true;
}

}  // namespace

// --- Paths -------------------------------------------------------------------------

std::string StripTrailingBackslashes(const std::string& path)
{
    std::string p = Trim(path);
    while (!p.empty() && p.back() == '\\')
        p.pop_back();
    return p;
}

std::string AddTrailingBackslash(const std::string& path)
{
    std::string p = Trim(path);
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
    const std::string trimmed = TrimBlanks(name);
    if (trimmed.empty() || trimmed == "." || trimmed == "..")
        return false;
    for (char ch : name)
        if (ch == '\\' || ch == '/' || ch == ':' || static_cast<unsigned char>(ch) < 0x20 ||
            (ch == '"' && rule == NameRule::NoQuote))
            return false;
    return true;
}

std::string GetFileNameFromPath(const std::string& path)
{
    auto p = path.rfind('\\');
    if (p == std::string::npos)
        p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool IsDirectoryPath(const std::string& path)
{
    std::string p = StripTrailingBackslashes(path);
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
    std::string p = Trim(path);
    if (p.empty())
        return false;
    std::string root = plat::UpperCp1252(p.substr(0, 3));
    {
        std::lock_guard<std::mutex> lock(DriveMapMutex());
        if (DriveMapFilled()) {
            auto it = DriveMap().find(root);
            return it != DriveMap().end() && !it->second.empty();
        }
    }
    FillDriveMap();
    std::lock_guard<std::mutex> lock(DriveMapMutex());
    auto it = DriveMap().find(root);
    return it != DriveMap().end() && !it->second.empty();
}

void RefreshDriveTypes()
{
    FillDriveMap();
}

// --- Folders -----------------------------------------------------------------------

bool CreateFolderPath(const std::string& path)
{
    // Drive and folder part: everything up to the last separator.
    auto last = path.find_last_of("\\/");
    if (last == std::string::npos)
        return true;  // a bare file name: the current folder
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
            if (!(first && drive.empty() && rest[0] != '\\' && rest[0] != '/'))
                work += '\\';
            work += part;
            first = false;
            bool ok = work.size() <= 2047 &&
                      (plat::IsDirectory(work) || plat::CreateDirectory(work) || plat::IsDirectory(work));
            if (!ok) {
                char text[2200];
                std::snprintf(text, sizeof text, "***************Debug: Could NOT create %s\\***************",
                              work.substr(0, 2047).c_str());
                AddLogLine(MakeRedText(text));
                return false;
            }
        }
        i = end + 1;
    }
    return true;
}

int RemoveEmptySubfolders(const std::string& folderIn, int* removed)
{
    std::string folder = AddTrailingBackslash(folderIn);
    if (Trim(folderIn).empty() || !plat::IsDirectory(folder))
        return 0;
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDirectory(folder, entries))
        return 1;  // unreadable: treat as holding something
    int count = 0;
    for (const auto& e : entries) {
        if (!e.isDirectory) {
            ++count;
            continue;
        }
        const std::string sub = folder + e.name;
        int n = RemoveEmptySubfolders(sub, removed);
        if (n > 0) {
            count += n + 1;
            continue;
        }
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

int RemoveFolderIfEmpty(const std::string& folder)
{
    int n = RemoveEmptySubfolders(folder, nullptr);
    if (n == 0)
        plat::RemoveDirectory(StripTrailingBackslashes(folder));
    return n;
}

bool MoveFolder(const std::string& source, const std::string& destination)
{
    const std::string dst = StripTrailingBackslashes(destination);
    const std::string src = StripTrailingBackslashes(source);
    if (src.empty() || dst.empty())
        return false;
    CreateFolderPath(dst);
    if (plat::IsDirectory(dst))
        plat::RemoveDirectory(dst);  // only when empty
    plat::FileOpOptions o;
    o.clash = plat::ClashPolicy::Fail;
    plat::FileOpResult r = plat::CarefulMove(src, dst, o);
    if (!r.ok && !r.error.empty())
        AddLogLine(MakeRedText("Could not move " + src + " to " + dst + ": " + r.error));
    return r.ok;
}

bool DeleteFolderToRecycleBin(const std::string& folder, bool allowUndo)
{
    const std::string p = StripTrailingBackslashes(folder);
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
    return r.ok;
}

// --- Files ------------------------------------------------------------------------------

int FixInvalidFileTimes(const std::string& path)
{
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
    if (!valid)
        FixInvalidFileTimes(path);
    return true;
}

int64_t GetFileSize64(const std::string& path)
{
    plat::FileInfo info;
    return plat::GetFileInfo(path, info) && info.isFile ? int64_t(info.size) : 0;
}

bool IsFileInUse(const std::string& path)
{
    return plat::IsFileInUse(path);
}

int CopyOrMoveFile(const std::string& source, const std::string& destination, bool move, std::string* finalPath)
{
    if (finalPath)
        *finalPath = destination;
    if (!HasRoomForFile(source, destination))
        return -1;
    if (EqualsNoCase(source, destination))
        return 1;
    CreateFolderPath(destination);
    plat::FileOpResult r = move ? plat::CarefulMove(source, destination) : plat::CarefulCopy(source, destination);
    if (!r.ok) {
        if (r.sourceLeft || r.inUse)  // the caller's own line would not say why
            AddLogLine(MakeRedText(r.error));
        return 0;
    }
    if (finalPath)
        *finalPath = r.destination;
    if (r.renamed)
        AddLogLine(MakeRedText(destination + " exists already: kept it and saved " + source + " as " +
                               r.destination));
    return 1;
}

bool ShellCopyFile(const std::string& source, const std::string& destination)
{
    if (!FileExists(source))
        return false;
    std::string dst = destination;
    if (IsDirectoryPath(dst))
        dst = AddTrailingBackslash(dst) + GetFileNamePart(source);
    CreateFolderPath(dst);
    return plat::CarefulCopy(source, dst).ok;
}

bool FindLinesContaining(const std::string& path, const std::string& text, std::vector<std::string>& array)
{
    if (text.empty())
        return false;
    std::vector<std::string> lines;
    if (!fio::ReadFileLines(path, lines))
        return false;
    array.clear();
    const std::string wanted = UpperAnsi(text);
    for (auto& line : lines)
        if (UpperAnsi(line).find(wanted) != std::string::npos)
            array.push_back(std::move(line));
    return !array.empty();
}

// --- System ---------------------------------------------------------------------------

bool GetVolumeSerialText(const std::string& path, std::string& volumeName, std::string& serial)
{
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
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(number));
    serial = std::string(hex, 4) + ":" + std::string(hex + 4, 4);
    volumeName = label;
    return true;
}

bool SetProcessPriority(int index)
{
    if (!g_priorityEnabled.load())
        return false;
    static const int kNice[6] = {-20, -10, -5, 0, 5, 19};
    if (index < 0 || index > 5)
        index = 3;
    return plat::SetProcessNice(kNice[index]);
}

void SetRemoveReadOnlyDirs(bool on)
{
    g_removeReadOnlyDirs = on;
}

void SetPriorityEnabled(bool on)
{
    g_priorityEnabled = on;
}
