/*
 * Maps each section to one INI shard file and answers look-ups either from a merged in-memory
 * document or straight from that shard. SetBasePath has to come first, since shard paths and the
 * folder LoadCache lists both derive from it. LoadCache switches look-ups to the merged document
 * and ClearCache switches them back, while the GetShard methods and the writes go through
 * GetShardPath whatever the cache state. An empty shard path means the section cannot be stored:
 * reads then give the default and writes return false.
 */
#include "model/CollectionStore.h"

#include <cstring>

namespace mdl {

namespace {
bool CanStandInFileName(char c)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
    // control-character test.
    return c != '\0' && std::strchr("\\/:*?\"<>|", c) == nullptr && static_cast<unsigned char>(c) >= 32;
}
}  // namespace

CollectionStore& GetCollectionStore()
{
    static CollectionStore store;
    return store;
}

void CollectionStore::SetBasePath(const std::string& path)
{
    basePath = path;
    // The merged document came from the old folder, so it must not answer for the new one.
    ClearCache();
}

std::string CollectionStore::GetShardPath(const std::string& section) const
{
    // The insert position below is size minus 4, which would wrap around on a shorter path.
    if (basePath.size() < 4)
        return {};
    std::string insert = "_";
    if (singleFile)
        insert += '_';
    else if (!section.empty()) {
        if (!CanStandInFileName(section[0]))
            return {};
        insert += section[0];
    }
    std::string p = basePath;
    // The last four characters are taken as the extension: "NMC_Ghost.ini" with section "Abc"
    // gives "NMC_Ghost_A.ini", an empty section "NMC_Ghost_.ini", and single-file mode
    // "NMC_Ghost__.ini", which the "*__.ini" pattern of LoadCache matches.
    p.insert(p.size() - 4, insert);
    return p;
}

bool CollectionStore::LoadCache()
{
    ClearCache();
    std::size_t slash = basePath.find_last_of('\\');
    std::string folder = slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1);
    std::vector<std::string> files = WinListFiles(folder, singleFile ? "*__.ini" : "*.ini");
    if (files.empty())
        return true;
    std::vector<std::shared_ptr<const IniDoc>> parts;
    for (const std::string& f : files)
        parts.push_back(IniDoc::Shared(f));
    // Compares the pointers, not the contents. Because lastParts keeps the old documents alive, a
    // new document cannot reuse one of their addresses and pass for unchanged.
    if (lastMerged && parts == lastParts) {
        merged = lastMerged;  // no shard changed since the last load
    } else {
        auto doc = std::make_shared<IniDoc>();
        for (const auto& part : parts)
            doc->MergeDoc(*part);
        merged = doc;
        lastMerged = doc;
        lastParts = std::move(parts);
    }
    cacheOn = true;
    return true;
}

void CollectionStore::ClearCache()
{
    // lastMerged and lastParts stay, so the next LoadCache can reuse the merge.
    merged.reset();
    cacheOn = false;
}

const IniDoc::Section* CollectionStore::CachedSection(const std::string& section, bool& cached) const
{
    // Null with `cached` true means the section is missing from the cache; with `cached` false,
    // nothing was looked up.
    cached = cacheOn;
    return cacheOn && merged ? merged->FindSection(section) : nullptr;
}

int CollectionStore::GetInt(const std::string& section, const std::string& key, int def) const
{
    // While the cache is on, a key missing from it gives the default; the shard is not tried.
    if (cacheOn)
        return merged ? merged->GetInt(section, key, def) : def;
    return GetShardInt(section, key, def);
}

int64_t CollectionStore::GetInt64(const std::string& section, const std::string& key, int64_t def) const
{
    if (cacheOn)
        return merged ? merged->GetInt64(section, key, def) : def;
    std::string shard = GetShardPath(section);
    if (shard.empty())
        return def;
    std::string v = ini::ReadString(shard, section, key, {}, 64);
    // A key with an empty value gives the default, just like a missing key.
    return v.empty() ? def : IniDoc::ProfileInt64(v, def, true);
}

std::string CollectionStore::GetString(const std::string& section, const std::string& key, const std::string& def,
                                       std::size_t size) const
{
    if (cacheOn)
        return merged ? merged->GetString(section, key, def, size) : IniDoc::ProfileValue(def, size);
    return GetShardString(section, key, def, size);
}

int CollectionStore::GetShardInt(const std::string& section, const std::string& key, int def) const
{
    std::string shard = GetShardPath(section);
    return shard.empty() ? def : plat::GetPrivateProfileInt(section.c_str(), key.c_str(), def, shard);
}

std::string CollectionStore::GetShardString(const std::string& section, const std::string& key,
                                            const std::string& def, std::size_t size) const
{
    std::string shard = GetShardPath(section);
    return shard.empty() ? IniDoc::ProfileValue(def, size) : ini::ReadString(shard, section, key, def, size);
}

bool CollectionStore::WriteString(const std::string& section, const std::string& key, const std::string* value)
{
    std::string shard = GetShardPath(section);
    if (shard.empty())
        return false;
    // A null value is passed on as null, which deletes the key; an empty string is written as a
    // value.
    return WriteIniString(section.c_str(), key.c_str(), value ? value->c_str() : nullptr, shard);
}

bool CollectionStore::WriteInt(const std::string& section, const std::string& key, int value)
{
    return WriteString(section, key, std::to_string(value));
}

bool CollectionStore::WriteInt64(const std::string& section, const std::string& key, int64_t value)
{
    return WriteString(section, key, std::to_string(value));
}

bool CollectionStore::DeleteSection(const std::string& section)
{
    std::string shard = GetShardPath(section);
    return !shard.empty() && DeleteIniSection(section, shard);
}

}  // namespace mdl
