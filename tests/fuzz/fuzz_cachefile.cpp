// The checksum cache and comment cache byte format.
#include "filelists/ChecksumCache.h"
#include "filelists/CommentCache.h"
#include "filelists/CacheArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        CRC32Cache cache;
        if (cache.Parse(bytes))
            (void)cache.Serialize();
    } catch (const CacheFormatError&) {
    }
    try {
        TxtCache cache;
        cache.Parse(bytes);
    } catch (const CacheFormatError&) {
    }
    return 0;
}
