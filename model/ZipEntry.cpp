#include "model/ZipEntry.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>

#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"

namespace {

std::string AfterLastSeparator(const char* path)
{
    const std::string text = path ? path : "";
    const auto p = text.find_last_of("/\\");
    return p == std::string::npos ? text : text.substr(p + 1);
}

}  // namespace

bool ZipEntryFileName(zip_t* archive, uint64_t index, std::string& name, NameRule rule)
{
    name.clear();
    if (!IsSafeSingleName(AfterLastSeparator(zip_get_name(archive, index, ZIP_FL_ENC_RAW)), rule))
        return false;
    std::string decoded;
    if (!plat::Utf8ToCp1252(AfterLastSeparator(zip_get_name(archive, index, ZIP_FL_ENC_GUESS)), decoded) ||
        !IsSafeSingleName(decoded, rule))
        return false;
    name = decoded;
    return true;
}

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
    bool lies = false;
    char buffer[65536];
    while (ok) {
        // One byte past the entry's size is asked for: it shows an entry
        // that gives more than its header says.
        const auto want = static_cast<zip_uint64_t>(std::min<uint64_t>(sizeof buffer, size - total + 1));
        const zip_int64_t n = zip_fread(in, buffer, want);
        if (n < 0)
            ok = false;  // damaged data or a wrong CRC-32
        else if (n == 0)
            break;
        else if (total + uint64_t(n) > size)
            ok = false, lies = true;  // never more than the entry said, so never more than the cap
        else if (std::fwrite(buffer, 1, std::size_t(n), out) != std::size_t(n))
            ok = false;
        else
            total += uint64_t(n);
    }
    if (in && zip_fclose(in) != 0)
        ok = false;
    if (out && std::fclose(out) != 0)
        ok = false;
    if (ok && total != size)
        ok = false, lies = true;
    if (!ok && out)
        plat::DeleteFile(target);
    if (lies) {
        std::string name;
        ZipEntryFileName(archive, index, name);
        AddLogLine(MakeRedText("The unpacked file" + (name.empty() ? "" : " " + name) + " is not the " +
                               std::to_string(size) + " bytes its archive says: stopped, nothing kept"));
    }
    return ok;
}
