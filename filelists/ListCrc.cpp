#include "filelists/ListCrc.h"

#include <atomic>

#include "filelists/FileList.h"
#include "filelists/FileCrc.h"

namespace {
std::atomic<uint64_t> gFilesRead{0};
}  // namespace

uint64_t GetFilesReadCount() { return gFilesRead.load(); }
void ResetFilesReadCount() { gFilesRead = 0; }
void NoteFileRead() { ++gFilesRead; }

uint32_t ListCacheLookup(const CFileInfo&) { return 0; }
void ListCacheForget(uint64_t, uint32_t) {}

uint32_t ListCrcOfDiskFile(CFileInfo& entry, CCRCSpeed* meter)
{
    uint32_t cached = ListCacheLookup(entry);
    if (cached)
        return cached;
    NoteFileRead();
    FileCrcOptions options;
    options.speed = meter;
    FileCrcResult r = ComputeFileCrc32(entry.GetFullPath(), options);
    if (!r.ok())
        return 0;
    return r.crc;
}
