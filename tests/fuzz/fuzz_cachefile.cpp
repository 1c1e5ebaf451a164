// The checksum cache and comment cache byte format, and the ZIP archive a
// checksum cache is packed in (unpacked with a small collection's bound).
#include "filelists/ChecksumCache.h"
#include "filelists/CommentCache.h"
#include "filelists/CacheArchive.h"
#include "foundation/Log.h"
#include "tests/fuzz/FuzzTemp.h"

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
    std::string zip = FuzzWriteTemp(data, size, ".zip");
    std::string cac = zip.substr(0, zip.size() - 4) + ".cac";
    UnpackCacheFile(FuzzWindowsPath(cac), CacheSizeLimit(100));
    std::remove(cac.c_str());
    GetLogList().RemoveAll();
    return 0;
}
