#pragma once
// Read caches in front of the INI files read most: IniDoc (one file parsed,
// read-only; IniDoc::Shared parses again only a changed file), MyMapFileNew
// (one whole file in memory) and MyMapFileNew2 (the collection settings store,
// one file per first character of the name, "NMC_Ghost_A.ini"; merged during a
// load and dropped after it or after 300 seconds).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IniDoc {
public:
    struct Entry {
        std::string key;    // as written
        std::string value;  // trimmed, as written (quotes kept)
    };
    struct Section {
        std::string name;   // as first written
        std::vector<Entry> entries;
    };
    // False when the file cannot be read (the document is then empty).
    bool Load(const std::string& windowsPath);
    void LoadText(std::string_view text);
    // The parsed file, shared: parsed again only when the file changed (its
    // identity, size and times), so a reload re-reads only changed files.
    // A file that cannot be read gives an empty, not loaded document.
    static std::shared_ptr<const IniDoc> Shared(const std::string& windowsPath);
    // Forgets every parsed file.
    static void ForgetShared();
    // Forgets the parsed files that changed since they were read (never
    // given out again, they would only hold memory).
    static void ForgetSharedChanged();
    // Adds the sections and keys of another file; a key present already
    // takes the later value.
    bool MergeFile(const std::string& windowsPath);
    void MergeText(std::string_view text);
    void MergeDoc(const IniDoc& other);
    bool IsLoaded() const { return loaded; }
    // Load left out a last section that may still be being written (a last
    // line without a line end, in a file that has not stood long enough).
    bool WasCut() const { return cut; }
    // Keep every value of a repeated key (in file order) instead of only the
    // first; set before loading. Look-ups still read the first.
    void KeepRepeatedKeys(bool on) { keepRepeatedKeys = on; }
    // Lines "[" without "]" met while parsing (logged by Load).
    int BrokenLines() const { return brokenLines; }
    const std::vector<Section>& Sections() const { return sections; }
    const Section* FindSection(const std::string& name) const;
    // Profile semantics: default when missing; one pair of quotes stripped;
    // cut to size - 1 characters when size > 0.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& def = {}, std::size_t size = 0) const;
    int GetInt(const std::string& section, const std::string& key, int def) const;
    int64_t GetInt64(const std::string& section, const std::string& key, int64_t def) const;
    bool HasKey(const std::string& section, const std::string& key) const;
    // The same look-ups on a section found once (null: every key missing).
    static const Entry* FindIn(const Section* section, std::string_view key);
    static std::string GetString(const Section* section, std::string_view key, const std::string& def = {},
                                 std::size_t size = 0);
    static int GetInt(const Section* section, std::string_view key, int def);
    static int64_t GetInt64(const Section* section, std::string_view key, int64_t def);

    // The profile value rules on a raw value: blanks trimmed, one pair of
    // quotes stripped, cut to size - 1 characters when size > 0; integers
    // from their leading decimal digits (`def` when not present).
    static std::string ProfileValue(const std::string& raw, std::size_t size);
    static int ProfileInt(const std::string& raw, int def, bool present);
    static int64_t ProfileInt64(const std::string& raw, int64_t def, bool present);

private:
    const Entry* FindEntry(const std::string& section, const std::string& key) const;
    void MergeText(std::string_view text, bool overrideExisting);
    bool loaded = false;
    bool keepRepeatedKeys = false;
    bool cut = false;  // Load left out a last section that may still be being written
    bool keptLaid = false;  // Load laid changes kept for later over the file (not cached)
    int brokenLines = 0;
    std::vector<Section> sections;
    std::unordered_map<std::string, std::size_t> index;  // upper-case name -> section
};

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
    const std::string* Find(const char* section, const char* key) const;
    std::unique_ptr<IniDoc> document;
    int64_t loadTime = 0;
    std::string path;
    bool loaded = false;
};

// The profile-read look-alike on a document: fills the buffer with NULs,
// copies at most length - 1 characters of GetString and returns the count.
uint32_t GetProfileString(const MyMapFileNew& document, const char* section, const char* key, const char* def,
                          char* buffer, uint32_t length);

// One store serves every thread: the window thread's load sets its base
// path, mode and cache while workers (a task, the profile writer telling of
// a dropped change) look up and write records. Every field is the store's
// alone, set and read under its mutex; a reader works on copies taken
// under it (a path, the merged document), never on the fields.
class MyMapFileNew2 {
public:
    explicit MyMapFileNew2(const std::string& basePath);
    virtual ~MyMapFileNew2();
    MyMapFileNew2(const MyMapFileNew2&) = delete;
    MyMapFileNew2& operator=(const MyMapFileNew2&) = delete;

    // Another base path (the cache is dropped).
    void SetBasePath(const std::string& basePath);
    std::string GetBasePath() const;

    // "NMC_Ghost.ini" -> "NMC_Ghost_A.ini" for section "Alpha" ("_" + first
    // character before ".ini"); "NMC_Ghost__.ini" in single-file mode; only
    // "_" for an empty section. Empty when the first character cannot stand
    // in a file name (or there is no base path): such a section's look-ups
    // give their defaults and its writes fail.
    std::string GetShardPath(const std::string& section) const;

    // Merges every "*.ini" (single-file mode: "*__.ini") of the store's folder
    // into one document and turns the cache on; no file: the cache stays off.
    // Files are merged in descending order of their names, a key present in
    // several files taking the value of the last one merged (so "NMC_Ghost_A"
    // wins over "NMC_Ghost__"). Unchanged files are not parsed again, and when
    // no file changed since the last cache of the same mode the merged
    // document is reused. The files are read outside the mutex; a base path
    // or mode set meanwhile wins (the cache stays off).
    bool LoadCache();
    void ClearCache();
    bool IsCacheOn() const;
    int64_t GetCacheTime() const;
    // True when the cache is on and more than 300 seconds old at `now`.
    bool IsCacheStaleAt(int64_t now) const;

    void SetSingleFile(bool on);
    bool IsSingleFile() const;

    // The merged cache's section while the cache is on (null otherwise or
    // when the section is missing); `cached` tells whether the cache is on.
    // The section keeps the merged document it is part of alive, whatever
    // another thread does to the cache meanwhile.
    std::shared_ptr<const IniDoc::Section> CachedSection(const std::string& section, bool& cached) const;

    // Cache on: the merged document; cache off: the section's shard file
    // (through the profile reads, so pending batched writes are seen). Both
    // with the profile value rules: one pair of quotes stripped, strings cut
    // to size - 1 characters when size > 0.
    int GetInt(const std::string& section, const std::string& key, int def) const;
    int64_t GetInt64(const std::string& section, const std::string& key, int64_t def) const;
    std::string GetString(const std::string& section, const std::string& key, const std::string& def,
                          std::size_t size = 0) const;
    // Always from the shard file, never from the cache.
    int GetShardInt(const std::string& section, const std::string& key, int def) const;
    // The section's keys in the shard file (each value as GetShardString
    // finds it before its size cut: one pair of quotes stripped), in file
    // order; false when the shard file has no key in that section. One
    // read of the file for all the section's keys: GetShardIn answers as
    // GetShardInt, GetShardInt64In as the cache-off GetInt64, GetShardStringIn
    // as GetShardString.
    bool GetShardSection(const std::string& section, IniDoc::Section& out) const;
    static int GetShardIntIn(const IniDoc::Section& section, std::string_view key, int def);
    static int64_t GetShardInt64In(const IniDoc::Section& section, std::string_view key, int64_t def);
    static std::string GetShardStringIn(const IniDoc::Section& section, std::string_view key, const std::string& def,
                                        std::size_t size = 0);
    std::string GetShardString(const std::string& section, const std::string& key, const std::string& def = {},
                               std::size_t size = 0) const;

    // Verified writes to the section's shard file (a null value deletes the
    // key); the merged cache does not see them until it is loaded again.
    bool WriteString(const std::string& section, const std::string& key, const std::string* value);
    bool WriteString(const std::string& section, const std::string& key, const std::string& value)
    {
        return WriteString(section, key, &value);
    }
    bool WriteInt(const std::string& section, const std::string& key, int value);
    bool WriteInt64(const std::string& section, const std::string& key, int64_t value);
    bool DeleteKey(const std::string& section, const std::string& key) { return WriteString(section, key, nullptr); }
    bool DeleteSection(const std::string& section);

private:
    struct Reuse {
        std::vector<std::shared_ptr<const IniDoc>> parts;
        std::shared_ptr<const IniDoc> merged;
    };
    // The merged document while the cache is on (null: off), taken under
    // the mutex.
    std::shared_ptr<const IniDoc> Merged(bool& cached) const;
    static std::string ShardPathOf(const std::string& basePath, bool singleFile, const std::string& section);

    mutable std::mutex mutex;  // guards every field below
    int64_t cacheTime = 0;
    std::string basePath;
    bool cacheOn = false;
    bool singleFile = false;
    std::shared_ptr<const IniDoc> merged;
    // The last merged document of each mode and the parsed files it came from.
    Reuse lastMerged[2];
};

// --- The one global store -------------------------------------------------------
// The program-wide store: there from the start without a base path (every
// look-up gives its default, every write fails) until the document's load
// sets the base path. SetSettingsStore replaces it (null: no store).
MyMapFileNew2* GetSettingsStore();
void SetSettingsStore(std::unique_ptr<MyMapFileNew2> store);
// 0 while the store is being loaded, 1 afterwards.
extern std::atomic<unsigned char> g_bSettingsStoreReady;

// On the global store: drop the cache; is it older than 300 seconds?
void ClearSettingsCache();
bool IsSettingsCacheStale();
// GetProfileString over the global store (the default when there is none).
uint32_t GetSettingsString(const char* section, const char* key, const char* def, char* buffer, uint32_t length);
