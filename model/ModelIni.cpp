#include "model/ModelIni.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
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

}  // namespace

// --- IniDoc -------------------------------------------------------------------

bool IniDoc::Load(const std::string& windowsPath)
{
    std::string text;
    sections.clear();
    index.clear();
    loaded = false;
    if (!plat::ReadWholeFile(windowsPath, text))
        return false;
    LoadText(text);
    if (brokenLines > 0)
        AddLogLine(MakeRedText("Broken line (a \"[\" without \"]\") in " + windowsPath + ": keys below it ignored"));
    return true;
}

void IniDoc::LoadText(std::string_view text)
{
    sections.clear();
    index.clear();
    brokenLines = 0;
    MergeText(text, false);
}

namespace {
using FileStamp = plat::FileStamp;
struct CachedDoc {
    FileStamp stamp;
    std::shared_ptr<const IniDoc> doc;
};
std::mutex sharedMutex;
std::unordered_map<std::string, CachedDoc>& SharedDocs()
{
    static std::unordered_map<std::string, CachedDoc> map;
    return map;
}
}  // namespace

std::shared_ptr<const IniDoc> IniDoc::Shared(const std::string& windowsPath)
{
    std::string native = plat::NativePath(windowsPath);
    FileStamp stamp;
    if (native.empty() || !plat::GetFileStamp(windowsPath, stamp))
        return std::make_shared<const IniDoc>();
    {
        std::lock_guard<std::mutex> g(sharedMutex);
        auto it = SharedDocs().find(native);
        if (it != SharedDocs().end() && it->second.stamp == stamp)
            return it->second.doc;
    }
    auto doc = std::make_shared<IniDoc>();
    doc->Load(windowsPath);
    FileStamp after;
    std::lock_guard<std::mutex> g(sharedMutex);
    if (plat::GetFileStamp(windowsPath, after) && after == stamp) {
        if (SharedDocs().size() > 8192)
            SharedDocs().clear();
        SharedDocs()[native] = CachedDoc{stamp, doc};
    }
    return doc;
}

void IniDoc::ForgetShared()
{
    std::lock_guard<std::mutex> g(sharedMutex);
    SharedDocs().clear();
}

bool IniDoc::MergeFile(const std::string& windowsPath)
{
    std::string text;
    if (!plat::ReadWholeFile(windowsPath, text))
        return false;
    MergeText(text, true);
    return true;
}

void IniDoc::MergeDoc(const IniDoc& other)
{
    loaded = true;
    for (const Section& s : other.sections) {
        std::string upper = UpperAnsi(s.name);
        auto it = index.find(upper);
        if (it == index.end()) {
            index.emplace(std::move(upper), sections.size());
            sections.push_back(s);
            continue;
        }
        Section& mine = sections[it->second];
        for (const Entry& e : s.entries) {
            bool seen = false;
            for (Entry& m : mine.entries)
                if (m.key.size() == e.key.size() && EqualsNoCase(m.key, e.key)) {
                    m.value = e.value;
                    seen = true;
                    break;
                }
            if (!seen)
                mine.entries.push_back(e);
        }
    }
}

void IniDoc::MergeText(std::string_view text)
{
    MergeText(text, true);
}

void IniDoc::MergeText(std::string_view text, bool overrideExisting)
{
    if (overrideExisting && !sections.empty()) {
        IniDoc other;
        other.MergeText(text, false);
        brokenLines += other.brokenLines;
        MergeDoc(other);
        return;
    }
    // The profile rules: a "[" line without "]" is broken - it and the keys
    // below it belong to no section until the next valid header; of a
    // repeated section or key the first is the one read.
    loaded = true;
    std::size_t firstOfText = sections.size();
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
            if (close == std::string_view::npos) {
                ++brokenLines;
                current = nullptr;
                continue;
            }
            std::string name(TrimView(line.substr(1, close - 1)));
            std::string upper = UpperAnsi(name);
            auto it = index.find(upper);
            if (it == index.end()) {
                index.emplace(std::move(upper), sections.size());
                sections.push_back(Section{std::move(name), {}});
                current = &sections.back();
            } else {
                current = it->second >= firstOfText ? nullptr : &sections[it->second];
            }
            continue;
        }
        if (!current)
            continue;
        std::size_t eq = line.find('=');
        std::string_view key = TrimView(eq == std::string_view::npos ? line : line.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : TrimView(line.substr(eq + 1));
        bool seen = false;
        for (Entry& e : current->entries)
            if (e.key.size() == key.size() && EqualsNoCase(e.key, std::string(key))) {
                seen = true;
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

const IniDoc::Entry* IniDoc::FindIn(const Section* section, std::string_view key)
{
    if (!section)
        return nullptr;
    for (const Entry& e : section->entries) {
        if (e.key.size() != key.size())
            continue;
        std::size_t i = 0;
        while (i < key.size() && UpperAnsiChar(e.key[i]) == UpperAnsiChar(key[i]))
            ++i;
        if (i == key.size())
            return &e;
    }
    return nullptr;
}

std::string IniDoc::GetString(const Section* section, std::string_view key, const std::string& def,
                              std::size_t size)
{
    const Entry* e = FindIn(section, key);
    return ini::ProfileValue(e ? e->value : def, size);
}

int IniDoc::GetInt(const Section* section, std::string_view key, int def)
{
    const Entry* e = FindIn(section, key);
    return e ? ini::ProfileInt(e->value, def, true) : def;
}

int64_t IniDoc::GetInt64(const Section* section, std::string_view key, int64_t def)
{
    const Entry* e = FindIn(section, key);
    return e ? ini::ProfileInt64(e->value, def, true) : def;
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
    if (!plat::ProfileHasKey(section, key, file))
        return ProfileValue(def, size);
    return ProfileValue(plat::ProfileGetString(section, key, def, file), size);
}

int ReadInt(const std::string& file, const std::string& section, const std::string& key, int def)
{
    return plat::GetPrivateProfileInt(section.c_str(), key.c_str(), def, file);
}

int64_t ReadInt64(const std::string& file, const std::string& section, const std::string& key, int64_t def)
{
    if (!plat::ProfileHasKey(section, key, file))
        return def;
    return ProfileInt64(plat::ProfileGetString(section, key, {}, file), def, true);
}

std::vector<std::string> SectionNames(const std::string& file)
{
    return plat::ProfileSectionNames(file);
}

bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string* value)
{
    // The one verified write: read back, "Could be corrupted" logged on a mismatch.
    return WriteIniString(section.c_str(), key.c_str(), value ? value->c_str() : nullptr, file);
}

bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value)
{
    return WriteString(file, section, key, &value);
}

bool DeleteKey(const std::string& file, const std::string& section, const std::string& key)
{
    if (!plat::ProfileHasKey(section, key, file))
        return true;
    return WriteString(file, section, key, nullptr);
}

bool WriteInt(const std::string& file, const std::string& section, const std::string& key, int value)
{
    return WriteString(file, section, key, std::to_string(value));
}

bool DeleteSection(const std::string& file, const std::string& section)
{
    return plat::WritePrivateProfileString(section.c_str(), nullptr, nullptr, file);
}

bool WriteSection(const std::string& file, const std::string& section, const std::vector<std::string>& lines)
{
    DeleteSection(file, section);
    bool ok = true;
    for (const std::string& line : lines) {
        std::size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        ok = plat::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), file) && ok;
    }
    return ok;
}

}  // namespace ini

// --- paths --------------------------------------------------------------------

void MapDrive(char letter, const std::string& nativeFolder)
{
    plat::SetDrive(letter, nativeFolder);
}

void UnmapDrive(char letter)
{
    plat::SetDrive(letter, {});
}

std::string MapPath(const std::string& windowsPath)
{
    return plat::NativePath(windowsPath);
}

std::string UnmapPath(const std::string& nativePath)
{
    return plat::WindowsPath(nativePath);
}

bool WinFileExists(const std::string& path)
{
    return plat::IsRegularFile(path);
}

bool WinFolderExists(const std::string& path)
{
    return plat::IsDirectory(StripTrailingBackslashes(path));
}

bool WinCreateFolderPath(const std::string& folder)
{
    if (TrimBlanks(folder).empty())
        return false;
    return plat::CreateDirectories(StripTrailingBackslashes(folder));
}

bool WinDeleteFile(const std::string& path)
{
    return plat::DeleteFile(path);
}

bool WinCopyFile(const std::string& from, const std::string& to)
{
    std::string content;
    return plat::ReadWholeFile(from, content) && plat::ReplaceFileAtomic(to, content);
}

std::vector<std::string> WinListFiles(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> out;
    std::vector<plat::DirEntry> entries;
    std::string base = AddTrailingBackslash(folder);
    if (!plat::IsDirectory(StripTrailingBackslashes(base)) || !plat::ListDirectory(base, entries))
        return out;
    for (const auto& e : entries)
        if (!e.isDirectory && MatchesWildcardNoCase(pattern, e.name))
            out.push_back(base + e.name);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> WinListFolders(const std::string& folder)
{
    std::vector<std::string> out;
    std::vector<plat::DirEntry> entries;
    std::string base = AddTrailingBackslash(folder);
    if (!plat::IsDirectory(StripTrailingBackslashes(base)) || !plat::ListDirectory(base, entries))
        return out;
    for (const auto& e : entries) {
        if (!e.isDirectory)
            continue;
        std::string upper = UpperAnsi(e.name);
        if (upper.find("NBTEMP") != std::string::npos || upper.find("OLDCSV") != std::string::npos)
            continue;
        out.push_back(base + e.name);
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
