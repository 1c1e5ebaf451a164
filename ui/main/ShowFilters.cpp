/*
 * Keeps the four switches in one shared ShowFilters and moves them from and to the settings file.
 */
#include "ui/main/ShowFilters.h"

#include "foundation/SettingsFiles.h"
#include "platform/ProfileIni.h"

bool RefreshWithCsvHunt = false;

ShowFilters& GetShowFilters() {
    static ShowFilters filters;
    return filters;
}

void LoadShowFilters(const std::string& settingsIni) {
    ShowFilters& f = GetShowFilters();
    auto read = [&](const char* key) { return plat::GetPrivateProfileInt("Show", key, 1, settingsIni) != 0; };
    f.online = read("ShowOnline");
    f.offline = read("ShowOffline");
    f.unset = read("ShowUnset");
    f.burned = read("ShowBurned");
}

// Writes the file only; the shared ShowFilters keeps its value until the caller changes it or
// reloads.
void SaveShowFilter(const std::string& settingsIni, const char* key, bool on) {
    WriteIniInt("Show", key, on ? 1 : 0, settingsIni);
}
