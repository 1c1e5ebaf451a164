#pragma once
// The program's collection settings store "NMC_Ghost": one INI file per first
// character of the collection name ("NMC_Ghost_A.ini"), one section per
// collection. During a load every shard is read once into a merged
// in-memory cache; between loads every look-up reads the shard file. Writes
// always go to the shard file (verified write) and update the cache.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "model/ModelIni.h"

namespace mdl {

class CollectionStore {
public:
    // basePath: settings folder + "NMC_Ghost\NMC_Ghost.ini".
    void SetBasePath(const std::string& basePath);
    const std::string& GetBasePath() const { return basePath; }
    // Base path with "_" + the first character of the section (or "_" in
    // single-file mode) inserted before ".ini"; empty for a first character
    // that cannot stand in a file name.
    std::string GetShardPath(const std::string& section) const;
    // Reads every "*.ini" of the folder ("*__.ini" in single-file mode) into
    // the merged cache; the cache stays off when none is found.
    bool LoadCache();
    void ClearCache();
    bool IsCacheOn() const { return cacheOn; }
    void SetSingleFileMode(bool on) { singleFile = on; }
    bool IsSingleFileMode() const { return singleFile; }
    // Ready flag: clear while a load replaces the records.
    void SetReady(bool r) { ready = r; }
    bool IsReady() const { return ready; }

    // The merged cache's section of a collection while the cache is on
    // (null otherwise or when the section is missing); `cached` tells which.
    const IniDoc::Section* CachedSection(const std::string& section, bool& cached) const;

    int GetInt(const std::string& section, const std::string& key, int def) const;
    int64_t GetInt64(const std::string& section, const std::string& key, int64_t def) const;
    std::string GetString(const std::string& section, const std::string& key, const std::string& def = {},
                          std::size_t size = 0) const;
    // Always from the shard file, never from the cache.
    int GetShardInt(const std::string& section, const std::string& key, int def) const;
    std::string GetShardString(const std::string& section, const std::string& key,
                               const std::string& def = {}, std::size_t size = 0) const;

    // Verified writes to the section's shard (null value deletes the key).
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
    std::string basePath;
    bool cacheOn = false;
    bool singleFile = false;
    bool ready = true;
    // Merged cache: upper-case section -> (upper-case key -> raw value).
    std::shared_ptr<IniDoc> merged;
    // The last merged document and the parsed files it was built from.
    std::shared_ptr<IniDoc> lastMerged;
    std::vector<std::shared_ptr<const IniDoc>> lastParts;
};

// The one program-wide store (its base path is set by every full load).
CollectionStore& GetCollectionStore();

}  // namespace mdl
