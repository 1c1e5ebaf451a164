#include "filelists/ListCrc.h"

#include <atomic>

#include "filelists/ChecksumCache.h"
#include "filelists/FileCrc.h"
#include "filelists/FileList.h"
#include "platform/FileSystem.h"

namespace {

std::atomic<uint64_t> gFilesRead{0};

// Why a file could not be read, with the system's reason where it gave one.
std::string FailureText(const FileCrcResult& r)
{
    const std::string why = r.error != 0 ? ": " + plat::ErrorText(r.error) : std::string();
    switch (r.status) {
    case FileCrcStatus::OpenFailed: return "cannot be opened" + why;
    case FileCrcStatus::ReadFailed: return "read error" + why;
    case FileCrcStatus::Changed: return "changed while it was read";
    case FileCrcStatus::Disabled: return "CRC reading is switched off";
    default: return "not read";
    }
}

// Stores a read result in the entry and the work's cache. A stopped read
// leaves the entry as it was (it may be read later); any other failure, and
// a file whose size changed since the scan, marks it unreadable. Only a
// complete read of the very file listed reaches the cache, and never a CRC
// of 0: the cache file cannot tell a real 0 from none.
void TakeResult(const ListWork& work, CFileInfo& entry, const FileCrcResult& r)
{
    if (r.status == FileCrcStatus::Stopped)
        return;
    if (!r.ok()) {
        entry.SetReadFailed(FailureText(r));
        return;
    }
    if (static_cast<uint64_t>(r.size) != entry.m_nSize) {
        entry.SetReadFailed("changed since the folder was read");
        return;
    }
    entry.SetCRC(r.crc);
    if (r.crc == 0)
        return;
    if (work.cache)
        work.cache->Add(std::make_unique<fi>(entry.m_strFolder, entry.m_strName, r.size, r.crc, 0, r.lastWriteTime));
}

}  // namespace

uint64_t GetFilesReadCount() { return gFilesRead.load(); }
void ResetFilesReadCount() { gFilesRead = 0; }
void NoteFileRead() { ++gFilesRead; }

uint32_t ListCacheLookup(const ListWork& work, const CFileInfo& e)
{
    if (!work.cache)
        return 0;
    return work.cache->LookupCRC(e.m_strFolder, e.m_strName, static_cast<int64_t>(e.m_nSize), e.m_nLastWriteTime);
}

void ListCacheForget(const ListWork& work, uint64_t size, uint32_t crc)
{
    if (work.cache)
        work.cache->Forget(static_cast<int64_t>(size), crc);
}

void ListCrcOfDiskFile(const ListWork& work, CFileInfo& entry, CCRCSpeed* meter)
{
    if (entry.LookupCachedCRC(work))
        return;
    if (!work.Processing())
        return;
    NoteFileRead();
    FileCrcOptions options;
    options.speed = meter;
    options.processing = work.processing;
    TakeResult(work, entry, ComputeFileCrc32(entry.GetFullPath(), options));
}

void ListComputeDiskCrcs(const ListWork& work, const std::vector<CFileInfo*>& files,
                         const std::function<void(CFileInfo&)>& done)
{
    std::vector<CFileInfo*> toRead;
    for (CFileInfo* f : files) {
        if (f->HasCRC() || f->m_bCrcFailed || f->LookupCachedCRC(work)) {
            done(*f);
            continue;
        }
        toRead.push_back(f);
    }
    std::vector<std::string> paths;
    for (CFileInfo* f : toRead)
        paths.push_back(f->GetFullPath());
    FileCrcOptions options;
    options.processing = work.processing;
    ComputeFileCrc32Many(paths, [&](size_t i, const FileCrcResult& r) {
        CFileInfo& f = *toRead[i];
        if (r.status != FileCrcStatus::Stopped)
            NoteFileRead();
        TakeResult(work, f, r);
        done(f);
    }, options);
}
