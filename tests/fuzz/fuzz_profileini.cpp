// Profile INI reads (the parser behind GetPrivateProfileString and friends).
#include "platform/ProfileIni.h"
#include "tests/fuzz/FuzzTemp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string win = FuzzWindowsPath(FuzzWriteTemp(data, size, ".ini"));
    char buffer[64];
    plat::GetPrivateProfileSectionNames(buffer, sizeof buffer, win);
    for (const std::string& section : plat::ProfileSectionNames(win)) {
        plat::ProfileSection(section, win);
        for (const std::string& key : plat::ProfileKeyNames(section, win)) {
            plat::ProfileGetString(section, key, "", win);
            plat::GetPrivateProfileInt(section.c_str(), key.c_str(), 0, win);
            plat::GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer, sizeof buffer, win);
        }
        plat::GetPrivateProfileString(section.c_str(), nullptr, "", buffer, sizeof buffer, win);
        plat::GetPrivateProfileSection(section.c_str(), buffer, sizeof buffer, win);
    }
    return 0;
}
