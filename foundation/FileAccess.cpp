#include "foundation/FileAccess.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fio {

namespace {
std::string NativePath(const std::string& path)
{
    // Z: is the root of the native file system (as Wine sets it).
    std::string p = path;
    if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':')
        p = p.substr(2);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}
}  // namespace

bool ReadFileStart(const std::string& path, std::size_t maxBytes, std::string& out)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in)
        return false;
    out.assign(maxBytes, '\0');
    in.read(out.data(), std::streamsize(maxBytes));
    out.resize(std::size_t(in.gcount()));
    return true;
}

bool ReadFileLines(const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in)
        return false;
    lines.clear();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return true;
}

std::string ResolveLongPath(const std::string& path)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    return in ? path : std::string();
}

std::FILE* OpenFileForAppend(const std::string& path)
{
    return std::fopen(NativePath(path).c_str(), "ab");
}

bool EnsureFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::path p(NativePath(folder));
    std::filesystem::create_directories(p, ec);
    return std::filesystem::is_directory(p, ec);
}

std::string GetProgramFolder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string folder = ec ? std::string("/") : exe.parent_path().string();
    std::string win = "Z:" + folder;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    if (win.back() != '\\')
        win += '\\';
    return win;
}

namespace {

// UTF-8 -> Windows-1252; false when a character has no Windows-1252 form.
bool Utf8ToAnsi(const std::string& in, std::string& out)
{
    static const uint16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        int len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else return false;
        if (i + len > in.size())
            return false;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        i += len;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += char(cp);
            continue;
        }
        bool found = false;
        for (int k = 0; k < 32; ++k)
            if (high[k] == cp) {
                out += char(0x80 + k);
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    return true;
}

}  // namespace


FolderListResult ListFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries,
                                   std::string& error)
{
    entries.clear();
    std::string native = NativePath(folder);
    if (native.empty())
        native = ".";
    DIR* dir = opendir(native.c_str());
    if (!dir) {
        const int e = errno;
        error = std::strerror(e);
        return (e == ENOENT || e == ENOTDIR) ? FolderListResult::Missing : FolderListResult::Unreadable;
    }
    const int dfd = dirfd(dir);
    while (dirent* d = readdir(dir)) {
        const std::string raw = d->d_name;
        if (raw == "." || raw == "..")
            continue;
        FolderEntry entry;
        if (!Utf8ToAnsi(raw, entry.name)) {
            AddLogLine(MakeRedText("Skipped a name that cannot be shown: " + folder +
                                   (folder.empty() || folder.back() == '\\' ? "" : "\\") + "(" +
                                   std::to_string(raw.size()) + " bytes)"));
            continue;
        }
        struct stat lst {};
        if (fstatat(dfd, d->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entry.isLink = S_ISLNK(lst.st_mode);
        struct stat st = lst;
        if (entry.isLink && fstatat(dfd, d->d_name, &st, 0) != 0)
            continue;  // a dangling link
        entry.isDirectory = S_ISDIR(st.st_mode);
        entry.size = entry.isDirectory ? 0 : int64_t(st.st_size);
        entry.attributes = entry.isDirectory ? 0x10 : 0x20;
        if (!(st.st_mode & S_IWUSR))
            entry.attributes |= 0x01;
        entry.writeTime = st.st_mtim.tv_sec;
        entry.writeTicks = uint32_t(st.st_mtim.tv_nsec / 100);
        entry.accessTime = st.st_atim.tv_sec;
        entry.accessTicks = uint32_t(st.st_atim.tv_nsec / 100);
        entry.creationTime = entry.writeTime;
        entry.creationTicks = entry.writeTicks;
#ifdef STATX_BTIME
        struct statx sx {};
        if (statx(dfd, d->d_name, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
            entry.creationTime = sx.stx_btime.tv_sec;
            entry.creationTicks = uint32_t(sx.stx_btime.tv_nsec / 100);
        }
#endif
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return FolderListResult::Ok;
}

}  // namespace fio
