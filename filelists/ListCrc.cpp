#include "filelists/ListCrc.h"

#include <atomic>

#include "filelists/ChecksumCache.h"
#include "filelists/FileCrc.h"
#include "filelists/FileList.h"

namespace {

std::atomic<uint64_t> gFilesRead{0};

// Stores a read result in the entry and the current cache. A file whose size
// changed since the scan gives no CRC for the entry.
uint32_t TakeResult(CFileInfo& entry, const FileCrcResult& r)
{
    if (!r.ok() || r.crc == 0 || static_cast<uint64_t>(r.size) != entry.m_nSize)
        return 0;
    if (CRC32Cache* cache = GetCurrentCache())
        cache->Add(std::make_unique<fi>(entry.m_strFolder, entry.m_strName, r.size, r.crc, 0, r.lastWriteTime));
    return r.crc;
}

}  // namespace

uint64_t GetFilesReadCount() { return gFilesRead.load(); }
void ResetFilesReadCount() { gFilesRead = 0; }
void NoteFileRead() { ++gFilesRead; }

uint32_t ListCacheLookup(const CFileInfo& e)
{
    CRC32Cache* cache = GetCurrentCache();
    if (!cache)
        return 0;
    return cache->LookupCRC(e.m_strFolder, e.m_strName, static_cast<int64_t>(e.m_nSize), e.m_nLastWriteTime);
}

void ListCacheForget(uint64_t size, uint32_t crc)
{
    if (CRC32Cache* cache = GetCurrentCache())
        cache->Forget(static_cast<int64_t>(size), crc);
}

uint32_t ListCrcOfDiskFile(CFileInfo& entry, CCRCSpeed* meter)
{
    uint32_t cached = ListCacheLookup(entry);
    if (cached)
        return cached;
    NoteFileRead();
    FileCrcOptions options;
    options.speed = meter;
    return TakeResult(entry, ComputeFileCrc32(entry.GetFullPath(), options));
}

void ListComputeDiskCrcs(const std::vector<CFileInfo*>& files, const std::function<void(CFileInfo&)>& done)
{
    std::vector<CFileInfo*> toRead;
    for (CFileInfo* f : files) {
        if (f->HasCRC() || f->m_bCrcFailed) {
            done(*f);
            continue;
        }
        if (uint32_t c = ListCacheLookup(*f)) {
            f->m_nCRC = c;
            done(*f);
            continue;
        }
        toRead.push_back(f);
    }
    std::vector<std::string> paths;
    for (CFileInfo* f : toRead)
        paths.push_back(f->GetFullPath());
    ComputeFileCrc32Many(paths, [&](size_t i, const FileCrcResult& r) {
        CFileInfo& f = *toRead[i];
        if (r.status != FileCrcStatus::Stopped)
            NoteFileRead();
        f.m_nCRC = TakeResult(f, r);
        if (f.m_nCRC == 0 && r.status != FileCrcStatus::Stopped)
            f.m_bCrcFailed = true;
        done(f);
    });
}
