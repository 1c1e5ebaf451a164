#pragma once
// Shell link files for tests that follow shortcuts.
#include <cstdint>
#include <string>

// A minimal shell link (".lnk") whose link info names a local base path and
// a common path suffix (the target is base + "\\" + suffix when both are set).
inline std::string ShellLink(const std::string& base, const std::string& suffix = {})
{
    std::string d(0x4C, '\0');
    d[0] = 0x4C;
    d[0x14] = 0x02;  // HasLinkInfo
    std::string info(0x1C, '\0');
    info[8] = 0x01;  // VolumeIDAndLocalBasePath
    const uint32_t suffixAt = uint32_t(0x1C + base.size() + 1);
    const uint32_t size = uint32_t(suffixAt + suffix.size() + 1);
    for (int i = 0; i < 4; ++i) {
        info[i] = char((size >> (8 * i)) & 0xFF);
        info[0x10 + i] = char((0x1C >> (8 * i)) & 0xFF);
        info[0x18 + i] = char((suffixAt >> (8 * i)) & 0xFF);
    }
    return d + info + base + std::string(1, '\0') + suffix + std::string(1, '\0');
}
