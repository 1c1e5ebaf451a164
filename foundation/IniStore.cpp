#include "foundation/IniStore.h"

#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"

#include "platform/Encoding.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <ctime>
#include <mutex>

// Section and key names compare without case by the Windows-1252 rules.
struct Cp1252NoCase {
    bool operator()(const char* a, const char* b) const
    {
        for (;; ++a, ++b) {
            unsigned char x = static_cast<unsigned char>(plat::UpperCp1252(*a));
            unsigned char y = static_cast<unsigned char>(plat::UpperCp1252(*b));
            if (x != y || x == 0)
                return x < y;
        }
    }
};
using CSimpleIniCp1252 = CSimpleIniTempl<char, Cp1252NoCase, SI_ConvertA<char>>;

// Windows-1252 text, names without case, no repeated keys, single-line values.
class CSimpleIniDoc : public CSimpleIniCp1252 {
public:
    CSimpleIniDoc() : CSimpleIniCp1252(false, false, false) {}
};

namespace {

int64_t Atoi64(const char* s)
{
    return std::strtoll(s, nullptr, 10);
}

int Atoi(const char* s)
{
    return int(std::strtol(s, nullptr, 10));
}

std::string ProfileRead(const char* section, const char* key, const char* def, uint32_t size, const std::string& file)
{
    std::vector<char> buf(size + 1, 0);
    uint32_t n = plat::GetPrivateProfileString(section, key, def, buf.data(), size, file);
    return std::string(buf.data(), n);
}

}  // namespace

// --- MyMapFileNew -----------------------------------------------------------------

MyMapFileNew::MyMapFileNew(const std::string& p) : document(std::make_unique<CSimpleIniDoc>()), path(p) {}

MyMapFileNew::~MyMapFileNew() = default;

bool MyMapFileNew::Load()
{
    if (std::FILE* f = plat::OpenStdioFile(path, "rb")) {
        document->LoadFile(f);
        std::fclose(f);
    }
    loaded = true;
    loadTime = int64_t(std::time(nullptr));
    return true;
}

std::string MyMapFileNew::GetString(const char* section, const char* key, const std::string& def) const
{
    if (!loaded)
        return ProfileRead(section, key, def.c_str(), 2047, path);
    if (!section || !key)
        return def;
    const char* v = document->GetValue(section, key, nullptr);
    return v ? std::string(v) : def;
}

int MyMapFileNew::GetInt(const std::string& section, const std::string& key, int def) const
{
    if (!loaded)
        return plat::GetPrivateProfileInt(section.c_str(), key.c_str(), def, path);
    const char* v = document->GetValue(section.c_str(), key.c_str(), nullptr);
    return v ? Atoi(v) : def;
}

int64_t MyMapFileNew::GetInt64(const std::string& section, const std::string& key, int64_t def) const
{
    if (!loaded) {
        std::string v = ProfileRead(section.c_str(), key.c_str(), "", 64, path);
        return v.empty() ? def : Atoi64(v.c_str());
    }
    const char* v = document->GetValue(section.c_str(), key.c_str(), nullptr);
    return v ? Atoi64(v) : def;
}

std::vector<std::string> MyMapFileNew::GetSectionNames() const
{
    CSimpleIniDoc::TNamesDepend sections;
    document->GetAllSections(sections);
    sections.sort(CSimpleIniDoc::Entry::LoadOrder());
    std::vector<std::string> out;
    for (const auto& s : sections)
        out.emplace_back(s.pItem);
    return out;
}

uint32_t GetProfileString(const MyMapFileNew& document, const char* section, const char* key, const char* def,
                          char* buffer, uint32_t length)
{
    if (!buffer || length == 0)
        return 0;
    std::memset(buffer, 0, length);
    std::string v = document.GetString(section, key, def ? def : "");
    uint32_t n = uint32_t(std::min<std::size_t>(v.size(), length - 1));
    std::memcpy(buffer, v.data(), n);
    return n;
}

// --- MyMapFileNew2 ----------------------------------------------------------------

MyMapFileNew2::MyMapFileNew2(const std::string& base) : basePath(base) {}

MyMapFileNew2::~MyMapFileNew2() = default;

std::string MyMapFileNew2::GetShardPath(const std::string& section) const
{
    std::string insert = "_";
    if (singleFile)
        insert += '_';
    else if (!section.empty())
        insert += section[0];
    std::string p = basePath;
    std::size_t at = p.size() >= 4 ? p.size() - 4 : 0;
    p.insert(at, insert);
    return p;
}

bool MyMapFileNew2::LoadCache()
{
    cached.clear();
    merged = nullptr;
    auto slash = basePath.rfind('\\');
    std::string folder = slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1);
    // The files of the folder (not its sub-folders) ending in ".ini"
    // ("__.ini" in single-file mode), in descending order of their paths.
    std::vector<std::string> files;
    std::vector<plat::DirEntry> entries;
    plat::ListDirectory(folder.empty() ? std::string(".") : folder, entries);
    const std::string tail = singleFile ? "__.INI" : ".INI";
    for (const auto& e : entries) {
        if (e.isDirectory || e.name.size() < tail.size())
            continue;
        if (plat::UpperCp1252(e.name.substr(e.name.size() - tail.size())) == tail)
            files.push_back(folder + e.name);
    }
    std::sort(files.begin(), files.end(), std::greater<std::string>());
    if (!files.empty()) {
        auto doc = std::make_unique<MyMapFileNew>(std::string());
        merged = doc.get();
        cached.push_back(std::move(doc));
        for (const auto& f : files) {
            merged->SetPath(f);
            merged->Load();
        }
        cacheOn = true;
        cacheTime = int64_t(std::time(nullptr));
    }
    return true;
}

void MyMapFileNew2::ClearCache()
{
    cached.clear();
    merged = nullptr;
    cacheOn = false;
}

bool MyMapFileNew2::IsCacheStaleAt(int64_t now) const
{
    return cacheOn && now - cacheTime > 300;
}

int MyMapFileNew2::GetInt(const std::string& section, const std::string& key, int def) const
{
    if (cacheOn)
        return merged ? merged->GetInt(section, key, def) : def;
    return plat::GetPrivateProfileInt(section.c_str(), key.c_str(), def, GetShardPath(section));
}

int64_t MyMapFileNew2::GetInt64(const std::string& section, const std::string& key, int64_t def) const
{
    if (cacheOn)
        return merged ? merged->GetInt64(section, key, def) : def;
    std::string v = ProfileRead(section.c_str(), key.c_str(), "", 64, GetShardPath(section));
    return v.empty() ? def : Atoi64(v.c_str());
}

std::string MyMapFileNew2::GetString(const std::string& section, const std::string& key, const std::string& def) const
{
    if (cacheOn)
        return merged ? merged->GetString(section, key, def) : def;
    return ProfileRead(section.c_str(), key.c_str(), def.c_str(), 2047, GetShardPath(section));
}

// --- The global store --------------------------------------------------------------

std::atomic<unsigned char> g_bSettingsStoreReady{0};

namespace {
std::unique_ptr<MyMapFileNew2>& StoreSlot()
{
    static std::unique_ptr<MyMapFileNew2> s;
    return s;
}
}  // namespace

MyMapFileNew2* GetSettingsStore()
{
    return StoreSlot().get();
}

void SetSettingsStore(std::unique_ptr<MyMapFileNew2> store)
{
    StoreSlot() = std::move(store);
}

void ClearSettingsCache()
{
    if (MyMapFileNew2* s = GetSettingsStore())
        s->ClearCache();
}

bool IsSettingsCacheStale()
{
    MyMapFileNew2* s = GetSettingsStore();
    return s && s->IsCacheStaleAt(int64_t(std::time(nullptr)));
}

uint32_t GetSettingsString(const char* section, const char* key, const char* def, char* buffer, uint32_t length)
{
    if (!buffer || length == 0)
        return 0;
    std::memset(buffer, 0, length);
    MyMapFileNew2* s = GetSettingsStore();
    std::string v = def ? def : "";
    if (s && section && key)
        v = s->GetString(section, key, v);
    uint32_t n = uint32_t(std::min<std::size_t>(v.size(), length - 1));
    std::memcpy(buffer, v.data(), n);
    return n;
}
