// A ZIP archive in a hunt folder whose found entries are deleted: the
// listing, then the deletion pass with a verified copy of every entry in
// place (so the archive is really rewritten, or deleted when emptied).
#include <zip.h>

#include <cstdio>
#include <filesystem>

#include "filelists/FileList.h"
#include "filelists/FoundFiles.h"
#include "foundation/Log.h"
#include "tests/fuzz/FuzzTemp.h"

namespace {

// The entry's bytes (at most 1 MiB), written where its copy is "in place".
bool WriteCopy(const std::string& zipNative, const std::string& stored, const std::string& copyNative)
{
    int err = 0;
    zip_t* z = zip_open(zipNative.c_str(), ZIP_RDONLY, &err);
    if (!z)
        return false;
    std::string bytes;
    if (zip_file_t* f = zip_fopen(z, stored.c_str(), 0)) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0 && bytes.size() < (1u << 20))
            bytes.append(buf, size_t(n));
        zip_fclose(f);
    }
    zip_discard(z);
    if (std::FILE* out = std::fopen(copyNative.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string zip = FuzzWriteTemp(data, size, ".zip");
    const std::string folder = zip.substr(0, zip.size() - 4) + "_copies";
    std::filesystem::create_directories(folder);
    CFileList hunt;
    hunt.AddZipEntries(FuzzWindowsPath(zip), true);
    int n = 0;
    for (auto& e : hunt) {
        if (n >= 64)
            break;
        const std::string copy = folder + "/" + std::to_string(n++);
        std::string stored = e->GetFullPath();
        for (char& c : stored)
            if (c == '\\')
                c = '/';
        if (!WriteCopy(zip, stored, copy))
            continue;
        e->m_nFound = 1;
        e->m_strKeptCopy = FuzzWindowsPath(copy);
    }
    std::string log;
    (void)DeleteSurplusFoundFiles(hunt, log);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::remove(zip.c_str());
    GetLogList().RemoveAll();
    return 0;
}
