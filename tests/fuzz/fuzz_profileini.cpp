// Profile INI reads (the parser behind GetPrivateProfileString and friends).
#include <vector>

#include "platform/ProfileIni.h"
#include "tests/fuzz/FuzzTemp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the caller's buffer size (cuts at every place).
    uint32_t room = size ? 1 + data[0] % 64 : 64;
    std::string win = FuzzWindowsPath(FuzzWriteTemp(data, size, ".ini"));
    std::vector<char> store(room);  // exactly that size, so ASan sees any overrun
    char* buffer = store.data();
    plat::GetPrivateProfileSectionNames(buffer, room, win);
    for (const std::string& section : plat::ProfileSectionNames(win)) {
        plat::ProfileSection(section, win);
        for (const std::string& key : plat::ProfileKeyNames(section, win)) {
            plat::ProfileGetString(section, key, "", win);
            plat::GetPrivateProfileInt(section.c_str(), key.c_str(), 0, win);
            plat::GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer, room, win);
        }
        plat::GetPrivateProfileString(section.c_str(), nullptr, "", buffer, room, win);
        plat::GetPrivateProfileSection(section.c_str(), buffer, room, win);
    }
    return 0;
}
