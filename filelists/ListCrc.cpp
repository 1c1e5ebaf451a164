#include "filelists/ListCrc.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include <zlib.h>

#include "filelists/FileList.h"
#include "filelists/ListPaths.h"

namespace {
std::atomic<uint64_t> gFilesRead{0};

uint32_t ReadWholeFileCrc(const std::string& path)
{
    FILE* f = std::fopen(ListsNativePath(path).c_str(), "rb");
    if (!f)
        return 0;
    std::vector<unsigned char> buf(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    size_t got;
    bool bad = false;
    while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        crc = crc32(crc, buf.data(), static_cast<uInt>(got));
    if (std::ferror(f))
        bad = true;
    std::fclose(f);
    return bad ? 0 : static_cast<uint32_t>(crc);
}
}  // namespace

uint64_t GetFilesReadCount() { return gFilesRead.load(); }
void ResetFilesReadCount() { gFilesRead = 0; }
void NoteFileRead() { ++gFilesRead; }

uint32_t ListCacheLookup(const CFileInfo&) { return 0; }
void ListCacheForget(uint64_t, uint32_t) {}

uint32_t ListCrcOfDiskFile(CFileInfo& entry, CCRCSpeed*)
{
    uint32_t cached = ListCacheLookup(entry);
    if (cached)
        return cached;
    NoteFileRead();
    return ReadWholeFileCrc(entry.GetFullPath());
}
