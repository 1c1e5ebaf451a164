/*
 * Gives the file-list code its path, encoding and free-space helpers, passing all but the folder
 * split on to the platform layer.
 */
#include "filelists/ListPaths.h"

#include "platform/Drives.h"
#include "platform/Encoding.h"
#include "platform/Paths.h"

std::string ListsNativePath(const std::string& path)
{
    return plat::NativePath(path);
}

std::string Cp1252ToUtf8(const std::string& text)
{
    return plat::Cp1252ToUtf8(text);
}

bool Utf8To1252(const std::string& utf8, std::string& out)
{
    return plat::Utf8ToCp1252(utf8, out);
}

std::string ListsFolderOf(const std::string& path)
{
    size_t p = path.find_last_of('\\');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

int64_t ListsFreeSpaceKB(const std::string& path)
{
    uint64_t freeBytes = 0;
    // Division rounds down: 1023 free bytes give 0, which still differs from -1 for failure.
    return plat::GetDiskFreeSpace(path, &freeBytes, nullptr, nullptr) ? static_cast<int64_t>(freeBytes / 1024) : -1;
}
