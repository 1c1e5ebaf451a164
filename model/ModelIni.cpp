#include "model/ModelIni.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "foundation/Log.h"
#include "foundation/TextUtils.h"

namespace fs = std::filesystem;

namespace mdl {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimView(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool ReadWholeFile(const std::string& native, std::string& out)
{
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    out.resize(got);
    ::close(fd);
    return true;
}

std::mutex driveMutex;
std::map<char, std::string>& Drives()
{
    static std::map<char, std::string> drives;
    return drives;
}

}  // namespace

// --- IniDoc -------------------------------------------------------------------

bool IniDoc::Load(const std::string& windowsPath)
{
    std::string text;
    sections.clear();
    index.clear();
    loaded = false;
    if (!ReadWholeFile(MapPath(windowsPath), text))
        return false;
    LoadText(text);
    return true;
}

void IniDoc::LoadText(std::string_view text)
{
    sections.clear();
    index.clear();
    MergeText(text, false);
}

bool IniDoc::MergeFile(const std::string& windowsPath)
{
    std::string text;
    if (!ReadWholeFile(MapPath(windowsPath), text))
        return false;
    MergeText(text, true);
    return true;
}

void IniDoc::MergeText(std::string_view text)
{
    MergeText(text, true);
}

void IniDoc::MergeText(std::string_view text, bool overrideExisting)
{
    loaded = true;
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = TrimView(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            std::string name(TrimView(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
            std::string upper = UpperAnsi(name);
            auto it = index.find(upper);
            if (it == index.end()) {
                index.emplace(std::move(upper), sections.size());
                sections.push_back(Section{std::move(name), {}});
                current = &sections.back();
            } else {
                current = &sections[it->second];
            }
            continue;
        }
        if (!current)
            continue;
        std::size_t eq = line.find('=');
        std::string_view key = TrimView(eq == std::string_view::npos ? line : line.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : TrimView(line.substr(eq + 1));
        // A repeated key keeps its first value, as the profile reads do.
        bool seen = false;
        for (Entry& e : current->entries)
            if (e.key.size() == key.size() && EqualsNoCase(e.key, std::string(key))) {
                seen = true;
                if (overrideExisting)
                    e.value = std::string(value);
                break;
            }
        if (!seen)
            current->entries.push_back(Entry{std::string(key), std::string(value)});
    }
}

const IniDoc::Section* IniDoc::FindSection(const std::string& name) const
{
    auto it = index.find(UpperAnsi(TrimBlanks(name)));
    return it == index.end() ? nullptr : &sections[it->second];
}

const IniDoc::Entry* IniDoc::FindEntry(const std::string& section, const std::string& key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    std::string k = TrimBlanks(key);
    for (const Entry& e : s->entries)
        if (e.key.size() == k.size() && EqualsNoCase(e.key, k))
            return &e;
    return nullptr;
}

bool IniDoc::HasKey(const std::string& section, const std::string& key) const
{
    return FindEntry(section, key) != nullptr;
}

std::string IniDoc::GetString(const std::string& section, const std::string& key, const std::string& def,
                              std::size_t size) const
{
    const Entry* e = FindEntry(section, key);
    return ini::ProfileValue(e ? e->value : def, size);
}

int IniDoc::GetInt(const std::string& section, const std::string& key, int def) const
{
    const Entry* e = FindEntry(section, key);
    return ini::ProfileInt(e ? e->value : std::string(), def, e != nullptr);
}

int64_t IniDoc::GetInt64(const std::string& section, const std::string& key, int64_t def) const
{
    const Entry* e = FindEntry(section, key);
    return ini::ProfileInt64(e ? e->value : std::string(), def, e != nullptr);
}

// --- single reads and writes --------------------------------------------------

namespace ini {

std::string ProfileValue(const std::string& raw, std::size_t size)
{
    std::string v(TrimView(raw));
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
    if (size > 0 && v.size() > size - 1)
        v.resize(size - 1);
    return v;
}

int64_t ProfileInt64(const std::string& raw, int64_t def, bool present)
{
    if (!present)
        return def;
    std::string_view v = TrimView(raw);
    std::size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) {
        negative = v[i] == '-';
        ++i;
    }
    int64_t n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
        n = n * 10 + (v[i] - '0');
        ++i;
    }
    return negative ? -n : n;
}

int ProfileInt(const std::string& raw, int def, bool present)
{
    return present ? int(ProfileInt64(raw, def, true)) : def;
}

std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& def, std::size_t size)
{
    IniDoc doc;
    doc.Load(file);
    return doc.GetString(section, key, def, size);
}

int ReadInt(const std::string& file, const std::string& section, const std::string& key, int def)
{
    IniDoc doc;
    doc.Load(file);
    return doc.GetInt(section, key, def);
}

int64_t ReadInt64(const std::string& file, const std::string& section, const std::string& key, int64_t def)
{
    IniDoc doc;
    doc.Load(file);
    return doc.GetInt64(section, key, def);
}

std::vector<std::string> SectionNames(const std::string& file)
{
    IniDoc doc;
    doc.Load(file);
    std::vector<std::string> names;
    for (const auto& s : doc.Sections())
        names.push_back(s.name);
    return names;
}

namespace {

std::mutex writeMutex;

// Splits the file into lines (without line ends).
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

bool IsSectionLine(const std::string& line, std::string& name)
{
    std::string_view t = TrimView(line);
    if (t.empty() || t[0] != '[')
        return false;
    std::size_t close = t.find(']');
    name = std::string(TrimView(t.substr(1, close == std::string_view::npos ? t.size() - 1 : close - 1)));
    return true;
}

bool KeyOfLine(const std::string& line, std::string& key)
{
    std::string_view t = TrimView(line);
    if (t.empty() || t[0] == ';' || t[0] == '[')
        return false;
    std::size_t eq = t.find('=');
    key = std::string(TrimView(eq == std::string_view::npos ? t : t.substr(0, eq)));
    return true;
}

// Writes the whole text through a temporary file beside it, flushed, renamed
// over the old file, under an advisory lock of the file itself.
bool ReplaceFile(const std::string& native, const std::string& text)
{
    std::string tmp = native + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += std::size_t(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), native.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Applies `edit` to the lines of the file and writes the result back.
template <typename Edit>
bool EditFile(const std::string& file, Edit edit)
{
    std::lock_guard<std::mutex> guard(writeMutex);
    std::string native = MapPath(file);
    int lockFd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (lockFd >= 0)
        ::flock(lockFd, LOCK_EX);
    std::string text;
    ReadWholeFile(native, text);
    std::vector<std::string> lines = SplitLines(text);
    bool changed = edit(lines);
    bool ok = true;
    if (changed) {
        std::string out;
        for (const std::string& l : lines) {
            out += l;
            out += "\r\n";
        }
        ok = ReplaceFile(native, out);
    }
    if (lockFd >= 0) {
        ::flock(lockFd, LOCK_UN);
        ::close(lockFd);
    }
    return ok;
}

}  // namespace

bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string* value)
{
    bool ok = EditFile(file, [&](std::vector<std::string>& lines) {
        std::string name;
        std::size_t start = lines.size(), end = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (IsSectionLine(lines[i], name)) {
                if (start != lines.size()) {
                    end = i;
                    break;
                }
                if (EqualsNoCase(name, TrimBlanks(section)))
                    start = i;
            }
        }
        if (start == lines.size()) {
            if (!value)
                return false;
            lines.push_back("[" + section + "]");
            lines.push_back(key + "=" + *value);
            return true;
        }
        std::size_t lastKey = start;
        for (std::size_t i = start + 1; i < end; ++i) {
            std::string k;
            if (!KeyOfLine(lines[i], k))
                continue;
            lastKey = i;
            if (EqualsNoCase(k, TrimBlanks(key))) {
                if (value)
                    lines[i] = key + "=" + *value;
                else
                    lines.erase(lines.begin() + long(i));
                return true;
            }
        }
        if (!value)
            return false;
        lines.insert(lines.begin() + long(lastKey + 1), key + "=" + *value);
        return true;
    });
    if (ok && value) {
        std::string back = ReadString(file, section, key, {}, 0);
        if (back != ProfileValue(*value, 0)) {
            AddLogLine(MakeRedText("Could be corrupted : " + file + " [" + section + "] " + key));
            return false;
        }
    }
    return ok;
}

bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value)
{
    return WriteString(file, section, key, &value);
}

bool DeleteKey(const std::string& file, const std::string& section, const std::string& key)
{
    return WriteString(file, section, key, nullptr);
}

bool WriteInt(const std::string& file, const std::string& section, const std::string& key, int value)
{
    return WriteString(file, section, key, std::to_string(value));
}

static bool ReplaceSection(const std::string& file, const std::string& section,
                           const std::vector<std::string>* newLines)
{
    return EditFile(file, [&](std::vector<std::string>& lines) {
        std::string name;
        std::size_t start = lines.size(), end = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (IsSectionLine(lines[i], name)) {
                if (start != lines.size()) {
                    end = i;
                    break;
                }
                if (EqualsNoCase(name, TrimBlanks(section)))
                    start = i;
            }
        }
        if (start == lines.size()) {
            if (!newLines)
                return false;
            lines.push_back("[" + section + "]");
            lines.insert(lines.end(), newLines->begin(), newLines->end());
            return true;
        }
        lines.erase(lines.begin() + long(start), lines.begin() + long(end));
        if (newLines) {
            std::vector<std::string> block{"[" + section + "]"};
            block.insert(block.end(), newLines->begin(), newLines->end());
            lines.insert(lines.begin() + long(start), block.begin(), block.end());
        }
        return true;
    });
}

bool DeleteSection(const std::string& file, const std::string& section)
{
    return ReplaceSection(file, section, nullptr);
}

bool WriteSection(const std::string& file, const std::string& section, const std::vector<std::string>& lines)
{
    return ReplaceSection(file, section, &lines);
}

}  // namespace ini

// --- paths --------------------------------------------------------------------

void MapDrive(char letter, const std::string& nativeFolder)
{
    std::lock_guard<std::mutex> g(driveMutex);
    Drives()[char(std::toupper(static_cast<unsigned char>(letter)))] = nativeFolder;
}

void UnmapDrive(char letter)
{
    std::lock_guard<std::mutex> g(driveMutex);
    Drives().erase(char(std::toupper(static_cast<unsigned char>(letter))));
}

std::string MapPath(const std::string& windowsPath)
{
    std::string p = windowsPath;
    std::string root = "/";
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        char letter = char(std::toupper(static_cast<unsigned char>(p[0])));
        p = p.substr(2);
        std::lock_guard<std::mutex> g(driveMutex);
        auto it = Drives().find(letter);
        if (it != Drives().end())
            root = it->second;
        else if (letter != 'Z')
            root = "/nonexistent-drive-" + std::string(1, letter) + "/";
    } else if (p.empty() || (p[0] != '\\' && p[0] != '/')) {
        // A relative path stays relative.
        root.clear();
    }
    for (char& c : p)
        if (c == '\\')
            c = '/';
    if (!root.empty() && root.back() == '/' && !p.empty() && p[0] == '/')
        p.erase(0, 1);
    else if (!root.empty() && root.back() != '/' && !p.empty() && p[0] != '/')
        root += '/';
    return root + p;
}

std::string UnmapPath(const std::string& nativePath)
{
    std::lock_guard<std::mutex> g(driveMutex);
    std::string best;
    char bestLetter = 'Z';
    for (const auto& [letter, folder] : Drives()) {
        std::string f = folder;
        while (f.size() > 1 && f.back() == '/')
            f.pop_back();
        if (nativePath.compare(0, f.size(), f) == 0 &&
            (nativePath.size() == f.size() || nativePath[f.size()] == '/') && f.size() > best.size()) {
            best = f;
            bestLetter = letter;
        }
    }
    std::string rest = best.empty() ? nativePath : nativePath.substr(best.size());
    for (char& c : rest)
        if (c == '/')
            c = '\\';
    if (rest.empty() || rest[0] != '\\')
        rest = "\\" + rest;
    return std::string(1, bestLetter) + ":" + rest;
}

bool WinFileExists(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(MapPath(path), ec);
}

bool WinFolderExists(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(MapPath(StripTrailingBackslashes(path)), ec);
}

bool WinCreateFolderPath(const std::string& folder)
{
    if (TrimBlanks(folder).empty())
        return false;
    std::error_code ec;
    fs::path p(MapPath(StripTrailingBackslashes(folder)));
    fs::create_directories(p, ec);
    return fs::is_directory(p, ec);
}

bool WinDeleteFile(const std::string& path)
{
    std::error_code ec;
    return fs::remove(MapPath(path), ec);
}

bool WinCopyFile(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::copy_file(MapPath(from), MapPath(to), fs::copy_options::overwrite_existing, ec);
    return !ec;
}

std::vector<std::string> WinListFiles(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> out;
    std::error_code ec;
    std::string base = AddTrailingBackslash(folder);
    for (fs::directory_iterator it(MapPath(base), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_regular_file(ec2))
            continue;
        std::string name = it->path().filename().string();
        if (MatchesWildcardNoCase(pattern, name))
            out.push_back(base + name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> WinListFolders(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    std::string base = AddTrailingBackslash(folder);
    for (fs::directory_iterator it(MapPath(base), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_directory(ec2))
            continue;
        std::string name = it->path().filename().string();
        std::string upper = UpperAnsi(name);
        if (upper.find("NBTEMP") != std::string::npos || upper.find("OLDCSV") != std::string::npos)
            continue;
        out.push_back(base + name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string AddTrailingBackslash(const std::string& path)
{
    std::string p = TrimBlanks(path);
    if (p.empty() || p.back() != '\\')
        p += '\\';
    return p;
}

std::string StripTrailingBackslashes(const std::string& path)
{
    std::string p = TrimBlanks(path);
    while (!p.empty() && p.back() == '\\')
        p.pop_back();
    return p;
}

std::string FileNameOfPath(const std::string& path)
{
    std::size_t p = path.find_last_of('\\');
    return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace mdl
