#include "filelists/CommentCache.h"

#include <algorithm>

#include "filelists/CacheArchive.h"
#include "filelists/ChecksumCache.h"
#include "filelists/FileCrc.h"
#include "foundation/Log.h"
#include "platform/FileSystem.h"

// The comment cache is never written by the program, so it is not named as
// the cache file in use (LastLoad): the start-up clean-up after an abnormal
// end would otherwise delete it for good.
bool TxtCache::Load(const std::string& path)
{
    m_strFile = path;
    std::string bytes;
    if (!plat::ReadWholeFile(path, bytes, plat::kNoSizeBound)) {
        m_entries.clear();
        m_bHasList = true;
        return false;
    }
    try {
        return Parse(bytes);
    } catch (const CacheFormatError& e) {
        AddLogLine(MakeRedText("Comment cache " + path + " is damaged (" + e.what() + ") - Not used"));
        m_entries.clear();
        m_bHasList = true;
        return false;
    }
}

bool TxtCache::Parse(const std::string& bytes)
{
    CSpinLockGuard guard(GetCacheLock());
    m_entries.clear();
    m_bHasList = false;
    CacheArchiveReader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string header = r.String();
    int32_t version = static_cast<int32_t>(r.U32());
    if (header != kCacheHeader || version != kCacheVersion)
        return false;
    std::vector<std::unique_ptr<ftxt>> list;
    size_t ref = 0;
    if (!r.ObjectOfClass("CObList", true, ref, false))
        throw CacheFormatError("entry list missing");
    uint64_t count = r.Count();
    for (uint64_t i = 0; i < count; ++i) {
        if (r.ObjectOfClass("ftxt", false, ref)) {
            auto e = std::make_unique<ftxt>();
            e->name = r.String();
            e->size = r.I64();
            e->crc = r.U32();
            e->comment = r.String();
            list.push_back(std::move(e));
        } else {
            // A reference to an entry read before: the same entry again,
            // which a lookup never reaches (the first match wins). Copying it
            // would let a few bytes per reference blow up into gigabytes, so
            // only its place is kept (references count by element position).
            if (ref >= list.size() || !list[ref])
                throw CacheFormatError("bad entry reference");
            list.push_back(nullptr);
        }
        ++r.elements;
    }
    m_nSaveCount = static_cast<int32_t>(r.U32());
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    m_entries = std::move(list);
    m_bHasList = true;
    return true;
}

ftxt* TxtCache::Find(const std::string&, const std::string&, int64_t size, uint32_t crc)
{
    for (auto& e : m_entries)
        if (e->SameAs(size, crc))
            return e.get();
    return nullptr;
}

std::string TxtCache::Lookup(const std::string& folder, const std::string& name, int64_t size, uint32_t crc)
{
    ftxt* e = Find(folder, name, size, crc);
    return e ? e->comment : std::string();
}

bool TxtCache::Add(std::unique_ptr<ftxt> entry)
{
    if (!m_bHasList || !entry)
        return false;
    const int64_t size = entry->size;
    const uint32_t crc = entry->crc;
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const std::unique_ptr<ftxt>& e) { return e->SameAs(size, crc); }),
                    m_entries.end());
    m_entries.push_back(std::move(entry));
    return true;
}
