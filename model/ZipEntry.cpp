#include "model/ZipEntry.h"

#include <zip.h>

#include <cstdio>

#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "platform/FileSystem.h"

bool CopyZipEntryToFile(zip_t* archive, uint64_t index, uint64_t size, const std::string& target, bool exclusive,
                        SizeCap cap)
{
    // The data read is held to the entry's size below, so the size decides.
    if (size > GetSizeCap(cap)) {
        AddLogLine(MakeRedText(SizeCapLine(cap, "The unpacked file")));
        return false;
    }
    zip_file_t* in = zip_fopen_index(archive, index, 0);
    std::FILE* out = in ? plat::OpenStdioFile(target, exclusive ? "wbx" : "wb") : nullptr;
    bool ok = in && out;
    uint64_t total = 0;
    char buffer[65536];
    while (ok) {
        const zip_int64_t n = zip_fread(in, buffer, sizeof buffer);
        if (n < 0)
            ok = false;  // damaged data or a wrong CRC-32
        else if (n == 0)
            break;
        else if (total + uint64_t(n) > size)
            ok = false;  // more than the entry said: never more than the cap
        else if (std::fwrite(buffer, 1, std::size_t(n), out) != std::size_t(n))
            ok = false;
        else
            total += uint64_t(n);
    }
    if (in && zip_fclose(in) != 0)
        ok = false;
    if (out && std::fclose(out) != 0)
        ok = false;
    ok = ok && total == size;
    if (!ok && out)
        plat::DeleteFile(target);
    return ok;
}
