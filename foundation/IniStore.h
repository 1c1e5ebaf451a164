#pragma once
// Two read caches in front of the INI files read most:
// - MyMapFileNew: one whole INI file held in memory (SimpleIni, names without
//   case, no repeated keys); before Load() it answers from the file itself.
// - MyMapFileNew2: the collection settings store, one INI file per first
//   character of the collection name ("NMC_Ghost_A.ini"); during a load all its
//   files are merged into one in-memory document (the cache), which is dropped
//   after the load or once it is older than 300 seconds (a file changed on
//   disk is then read again).
// Neither writes: writes go through WriteIniString to GetShardPath(section).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSimpleIniDoc;  // SimpleIni document (defined in IniStore.cpp)

class MyMapFileNew {
public:
    explicit MyMapFileNew(const std::string& path);
    virtual ~MyMapFileNew();
    MyMapFileNew(const MyMapFileNew&) = delete;
    MyMapFileNew& operator=(const MyMapFileNew&) = delete;

    // Reads the file into the document (a missing file leaves it as it is);
    // a second Load with another path merges, later values win. Always true.
    bool Load();
    bool IsLoaded() const { return loaded; }
    int64_t GetLoadTime() const { return loadTime; }
    const std::string& GetPath() const { return path; }
    void SetPath(const std::string& p) { path = p; }

    // Loaded: the value of the key as in the file (trimmed), else `def`
    // (also for a null section or key). Not loaded: the profile read of the
    // file with a 2047-character buffer.
    std::string GetString(const char* section, const char* key, const std::string& def) const;
    std::string GetString(const std::string& section, const std::string& key, const std::string& def) const
    {
        return GetString(section.c_str(), key.c_str(), def);
    }
    // Leading decimal digits (0 when none) of an existing key, else `def`.
    int GetInt(const std::string& section, const std::string& key, int def) const;
    int64_t GetInt64(const std::string& section, const std::string& key, int64_t def) const;

    // The section names of the loaded document, in file order.
    std::vector<std::string> GetSectionNames() const;

private:
    std::unique_ptr<CSimpleIniDoc> document;
    int64_t loadTime = 0;
    std::string path;
    bool loaded = false;
};

// The profile-read look-alike on a document: fills the buffer with NULs,
// copies at most length - 1 characters of GetString and returns the count.
uint32_t GetProfileString(const MyMapFileNew& document, const char* section, const char* key, const char* def,
                          char* buffer, uint32_t length);

class MyMapFileNew2 {
public:
    explicit MyMapFileNew2(const std::string& basePath);
    virtual ~MyMapFileNew2();
    MyMapFileNew2(const MyMapFileNew2&) = delete;
    MyMapFileNew2& operator=(const MyMapFileNew2&) = delete;

    // "NMC_Ghost.ini" -> "NMC_Ghost_A.ini" for section "Alpha" ("_" + first
    // character before ".ini"); "NMC_Ghost__.ini" in single-file mode.
    std::string GetShardPath(const std::string& section) const;

    // Merges every "*.ini" (single-file mode: "*__.ini") of the store's folder
    // into one document and turns the cache on; no file: the cache stays off.
    bool LoadCache();
    void ClearCache();
    bool IsCacheOn() const { return cacheOn; }
    int64_t GetCacheTime() const { return cacheTime; }
    // True when the cache is on and more than 300 seconds old at `now`.
    bool IsCacheStaleAt(int64_t now) const;

    void SetSingleFile(bool on) { singleFile = on; }
    bool IsSingleFile() const { return singleFile; }
    const std::string& GetBasePath() const { return basePath; }

    int GetInt(const std::string& section, const std::string& key, int def) const;
    int64_t GetInt64(const std::string& section, const std::string& key, int64_t def) const;
    std::string GetString(const std::string& section, const std::string& key, const std::string& def) const;

private:
    int64_t cacheTime = 0;
    std::string basePath;
    bool cacheOn = false;
    std::vector<std::unique_ptr<MyMapFileNew>> cached;
    MyMapFileNew* merged = nullptr;
    bool singleFile = false;
};

// --- The one global store -------------------------------------------------------
// Set by the document's load (null before the first load).
MyMapFileNew2* GetSettingsStore();
void SetSettingsStore(std::unique_ptr<MyMapFileNew2> store);
// 0 while the store is being loaded, 1 afterwards.
extern std::atomic<unsigned char> g_bSettingsStoreReady;

// On the global store: drop the cache; is it older than 300 seconds?
void ClearSettingsCache();
bool IsSettingsCacheStale();
// GetProfileString over the global store (the default when there is none).
uint32_t GetSettingsString(const char* section, const char* key, const char* def, char* buffer, uint32_t length);
