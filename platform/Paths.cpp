#include "platform/Paths.h"

#include "platform/Encoding.h"
#include "platform/ProfileIni.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace plat {
namespace {

// ---- drive map ----
std::shared_mutex& DriveMutex()
{
    static std::shared_mutex m;
    return m;
}
std::map<char, std::string>& Drives()
{
    static std::map<char, std::string> d{{'Z', "/"}};
    return d;
}

char UpperLetter(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsSep(char c)
{
    return c == '\\' || c == '/';
}

// Native folder without a trailing "/" (except the root itself).
std::string CleanRoot(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// ---- folder scan cache ----
struct FolderScan {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    // Upper-cased Windows-1252 name -> native names in byte order.
    std::unordered_map<std::string, std::vector<std::string>> names;
};

std::mutex& CacheMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, FolderScan>& Cache()
{
    static std::unordered_map<std::string, FolderScan> c;
    return c;
}
constexpr std::size_t kMaxCachedFolders = 8192;
// A folder changed this recently may change again within the same tick of
// the file-system clock: its scan is used once and not kept.
constexpr time_t kRacySeconds = 2;

bool ScanFolder(const std::string& folder, const struct stat& st, FolderScan& scan)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    scan.dev = st.st_dev;
    scan.ino = st.st_ino;
    scan.mtime = st.st_mtim;
    scan.names.clear();
    std::string cp;
    while (struct dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        if (!NativeNameToWindows(n, cp))
            continue;  // no Windows-form path can name it faithfully
        scan.names[UpperCp1252(cp)].emplace_back(n);
    }
    closedir(dir);
    for (auto& [k, v] : scan.names)
        if (v.size() > 1)
            std::sort(v.begin(), v.end());
    return true;
}

// Finds `partUtf8` (upper-cased Windows-1252 form `upper`) in `folder`
// without regard to case. Returns false when there is no such entry.
bool FindInFolder(const std::string& folder, const std::string& partUtf8, const std::string& upper,
                  std::string& found)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& cache = Cache();
    auto it = cache.find(folder);
    bool fresh = it != cache.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
                 it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
                 it->second.mtime.tv_nsec == st.st_mtim.tv_nsec;
    FolderScan local;
    const FolderScan* scan = nullptr;
    if (fresh) {
        scan = &it->second;
    } else {
        if (!ScanFolder(folder, st, local))
            return false;
        time_t now = time(nullptr);
        if (now - st.st_mtim.tv_sec > kRacySeconds) {
            if (cache.size() >= kMaxCachedFolders)
                cache.clear();
            auto& slot = cache[folder];
            slot = std::move(local);
            scan = &slot;
        } else {
            if (it != cache.end())
                cache.erase(it);
            scan = &local;
        }
    }
    auto n = scan->names.find(upper);
    if (n == scan->names.end())
        return false;
    for (const auto& name : n->second) {
        if (name == partUtf8) {
            found = name;
            return true;
        }
    }
    found = n->second.front();
    return true;
}

void AppendPart(std::string& path, const std::string& part)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += part;
}

std::string Join(const std::string& folder, const std::string& part)
{
    if (folder.empty())
        return part;
    if (folder.back() == '/')
        return folder + part;
    return folder + "/" + part;
}

}  // namespace

// ---- drive map ----
void SetDrive(char letter, const std::string& nativeRoot)
{
    if (!IsLetter(letter))
        return;
    std::unique_lock<std::shared_mutex> lock(DriveMutex());
    if (nativeRoot.empty())
        Drives().erase(UpperLetter(letter));
    else
        Drives()[UpperLetter(letter)] = CleanRoot(nativeRoot);
}

std::string GetDriveRoot(char letter)
{
    std::shared_lock<std::shared_mutex> lock(DriveMutex());
    auto it = Drives().find(UpperLetter(letter));
    return it == Drives().end() ? std::string() : it->second;
}

std::map<char, std::string> GetDriveMap()
{
    std::shared_lock<std::shared_mutex> lock(DriveMutex());
    return Drives();
}

void SetDriveMap(const std::map<char, std::string>& map)
{
    std::unique_lock<std::shared_mutex> lock(DriveMutex());
    Drives().clear();
    for (const auto& [l, r] : map)
        if (IsLetter(l) && !r.empty())
            Drives()[UpperLetter(l)] = CleanRoot(r);
}

void ResetDriveMap()
{
    SetDriveMap({{'Z', "/"}});
}

int LoadDriveMap(const std::string& iniPath)
{
    int count = 0;
    for (const auto& [key, value] : ProfileSection("Drives", iniPath)) {
        if (key.size() != 1 || !IsLetter(key[0]))
            continue;
        // The value is a native folder (UTF-8), optionally in quotes; an
        // empty value unmaps the letter.
        std::string root = value;
        if (root.size() >= 2 && root.front() == '"' && root.back() == '"')
            root = root.substr(1, root.size() - 2);
        SetDrive(key[0], root);
        ++count;
    }
    return count;
}

// ---- mapping ----
bool IsUncPath(const std::string& p)
{
    return p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]) && !(p.size() >= 4 && p[2] == '?' && IsSep(p[3]));
}

bool ToNative(const std::string& winPathIn, std::string& native)
{
    native.clear();
    std::string p = winPathIn;
    // Long-path prefix.
    if (p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && (p[2] == '?' || p[2] == '.') && IsSep(p[3])) {
        p.erase(0, 4);
        if (p.size() >= 4 && (p.compare(0, 4, "UNC\\") == 0 || p.compare(0, 4, "unc\\") == 0))
            return false;
    }
    if (p.empty() || IsUncPath(p))
        return false;

    std::string root;
    std::size_t pos = 0;
    if (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':') {
        root = GetDriveRoot(p[0]);
        if (root.empty())
            return false;
        pos = 2;
    } else if (IsSep(p[0])) {
        root = GetDriveRoot('Z');
        if (root.empty())
            return false;
    }
    // else: relative to the current folder (root stays "").

    std::vector<std::string> parts;
    std::size_t n = p.size();
    while (pos < n) {
        while (pos < n && IsSep(p[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < n && !IsSep(p[end]))
            ++end;
        if (end > pos) {
            std::string part = p.substr(pos, end - pos);
            if (part == ".") {
            } else if (part == "..") {
                if (!parts.empty() && parts.back() != "..")
                    parts.pop_back();
                else if (root.empty())
                    parts.push_back(part);  // relative path climbing up
            } else if (part.find_first_not_of('.') != std::string::npos) {
                // As Windows and Wine read names: trailing dots and blanks
                // are not part of the name ("Vol. " is "Vol").
                while (!part.empty() && (part.back() == '.' || part.back() == ' '))
                    part.pop_back();
                if (!part.empty())
                    parts.push_back(std::move(part));
            }
        }
        pos = end;
    }

    // Fast path: the exact name exists.
    std::string exact = root;
    for (const auto& part : parts)
        AppendPart(exact, Cp1252ToUtf8(part));
    if (exact.empty())
        exact.assign(1, '.');
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) {
        native = exact;
        return true;
    }

    // Resolve each part without regard to case; what does not exist stays.
    std::string cur = root;
    bool missing = false;
    std::string found;
    for (const auto& part : parts) {
        std::string utf8 = Cp1252ToUtf8(part);
        if (!missing && part != "..") {
            const std::string folder = cur.empty() ? std::string(".") : cur;
            if (FindInFolder(folder, utf8, UpperCp1252(part), found)) {
                AppendPart(cur, found);
                continue;
            }
            missing = true;
        }
        AppendPart(cur, utf8);
    }
    native = cur.empty() ? std::string(".") : cur;
    return true;
}

std::string NativePath(const std::string& winPath)
{
    std::string native;
    ToNative(winPath, native);
    return native;
}

bool ToWindows(const std::string& nativeIn, std::string& winPath)
{
    winPath.clear();
    if (nativeIn.empty())
        return false;
    std::string abs = nativeIn;
    if (abs[0] != '/') {
        char buf[4096];
        if (!getcwd(buf, sizeof buf))
            return false;
        abs = Join(buf, abs);
    }
    // Normalise by text.
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < abs.size()) {
        while (pos < abs.size() && abs[pos] == '/')
            ++pos;
        std::size_t end = abs.find('/', pos);
        if (end == std::string::npos)
            end = abs.size();
        if (end > pos) {
            std::string part = abs.substr(pos, end - pos);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (part != ".") {
                parts.push_back(std::move(part));
            }
        }
        pos = end;
    }
    // The drive whose root is the longest prefix (in parts).
    char bestLetter = 0;
    std::size_t bestDepth = 0;
    {
        std::shared_lock<std::shared_mutex> lock(DriveMutex());
        for (const auto& [letter, root] : Drives()) {
            std::vector<std::string> rootParts;
            std::size_t rp = 0;
            while (rp < root.size()) {
                while (rp < root.size() && root[rp] == '/')
                    ++rp;
                std::size_t end = root.find('/', rp);
                if (end == std::string::npos)
                    end = root.size();
                if (end > rp)
                    rootParts.push_back(root.substr(rp, end - rp));
                rp = end;
            }
            if (rootParts.size() > parts.size())
                continue;
            if (!std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
                continue;
            if (bestLetter == 0 || rootParts.size() > bestDepth ||
                (rootParts.size() == bestDepth && letter < bestLetter)) {
                bestLetter = letter;
                bestDepth = rootParts.size();
            }
        }
    }
    if (bestLetter == 0)
        return false;
    std::string out(1, bestLetter);
    out += ":\\";
    std::string cp;
    for (std::size_t i = bestDepth; i < parts.size(); ++i) {
        if (!NativeNameToWindows(parts[i], cp))
            return false;
        if (i > bestDepth)
            out += '\\';
        out += cp;
    }
    winPath = std::move(out);
    return true;
}

std::string WindowsPath(const std::string& native)
{
    std::string w;
    ToWindows(native, w);
    return w;
}

void InvalidateFolder(const std::string& nativeFolder)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    Cache().erase(CleanRoot(nativeFolder));
}

void InvalidateAllFolders()
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    Cache().clear();
}

std::string ParentOfNative(const std::string& native)
{
    std::string p = CleanRoot(native);
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

}  // namespace plat
