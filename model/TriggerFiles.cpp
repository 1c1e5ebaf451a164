#include "model/TriggerFiles.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_set>

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/ModelIni.h"
#include "platform/FileSystem.h"

namespace {
std::mutex scanMutex;
std::unordered_set<std::string>& ScanMap()
{
    static std::unordered_set<std::string> map;
    return map;
}
// True when the key was new (and is now entered).
bool Enter(const std::string& key)
{
    std::lock_guard<std::mutex> g(scanMutex);
    return ScanMap().insert(UpperAnsi(TrimBlanks(key))).second;
}

bool ScanFolderFor(std::vector<SeriesPtr>& triggers, const std::string& folder, const std::string& tag,
                   const std::vector<std::string>& patterns)
{
    if (!Enter(folder + tag))
        return false;
    for (const std::string& pattern : patterns)
        for (const std::string& file : mdl::WinListFiles(folder, pattern))
            if (Enter(file))
                triggers.push_back(std::make_shared<CSeriesData>(file));
    return true;
}

uint32_t Le32(const std::string& d, std::size_t at)
{
    if (at + 4 > d.size())
        return 0;
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}
uint16_t Le16(const std::string& d, std::size_t at)
{
    if (at + 2 > d.size())
        return 0;
    return uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8);
}
}  // namespace

void ClearTriggerScanMap()
{
    std::lock_guard<std::mutex> g(scanMutex);
    ScanMap().clear();
}

bool ScanTriggerFolder(std::vector<SeriesPtr>& triggers, const std::string& folder)
{
    return ScanFolderFor(triggers, folder, "trg", {"*.trg", "*.trk"});
}

bool ScanTriggerQueueFolder(std::vector<SeriesPtr>& triggers, const std::string& folder)
{
    return ScanFolderFor(triggers, folder, "trq", {"*.trq"});
}

std::string ResolveShortcut(const std::string& shortcutPath)
{
    std::string native = plat::NativePath(shortcutPath);
    std::error_code ec;
    if (std::filesystem::is_symlink(native, ec)) {
        auto target = std::filesystem::canonical(native, ec);
        return ec ? std::string() : plat::WindowsPath(target.string());
    }
    // A shell link: header (0x4C bytes), optional item id list, then the link
    // info whose local base path names the target.
    std::ifstream in(native, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 0x4C || Le32(d, 0) != 0x4C)
        return {};
    uint32_t flags = Le32(d, 0x14);
    std::size_t at = 0x4C;
    if (flags & 0x1)  // HasLinkTargetIDList
        at += 2 + Le16(d, at);
    if (!(flags & 0x2) || at + 0x1C > d.size())  // HasLinkInfo
        return {};
    uint32_t infoSize = Le32(d, at);
    uint32_t baseOffset = Le32(d, at + 0x10);
    if (baseOffset == 0 || baseOffset >= infoSize || at + infoSize > d.size())
        return {};
    const char* base = d.data() + at + baseOffset;
    std::size_t maxLen = infoSize - baseOffset;
    return std::string(base, strnlen(base, maxLen));
}

bool ScanTriggerShortcuts(std::vector<SeriesPtr>& triggers, const std::string& folder)
{
    if (!Enter(folder + "lnk"))
        return false;
    for (const std::string& link : mdl::WinListFiles(folder, "*.lnk")) {
        std::string target = ResolveShortcut(link);
        if (target.empty())
            continue;
        std::string stripped = StripTrailingBackslashes(target);
        plat::FileInfo info;
        if (!plat::GetFileInfo(stripped, info))
            continue;
        if (info.isDirectory) {
            ScanTriggerFolder(triggers, AddTrailingBackslash(target));
            continue;
        }
        std::string upper = UpperAnsi(target);
        auto endsWithFirst = [&](const char* ext) {
            std::size_t p = upper.find(ext);
            return p != std::string::npos && p + 4 == upper.size();
        };
        if (!endsWithFirst(".TRG") && !endsWithFirst(".TRK"))
            continue;
        if (Enter(target))
            triggers.push_back(std::make_shared<CSeriesData>(target));
    }
    return true;
}
