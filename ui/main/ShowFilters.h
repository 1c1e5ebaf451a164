#pragma once
// The four Show switches of the View menu: which collections the list shows
// by their state. Kept in section "Show" of "NMC_Settings.ini" ("ShowOnline",
// "ShowOffline", "ShowUnset", "ShowBurned", 0 or 1, default 1). Plain values:
// the window thread writes them, the list fill reads them.
#include <string>

struct ShowFilters {
    bool online = true;
    bool offline = true;
    bool unset = true;
    bool burned = true;
};

ShowFilters& GetShowFilters();
// Reads the four switches from the settings file.
void LoadShowFilters(const std::string& settingsIni);
// Stores one switch (key as above).
void SaveShowFilter(const std::string& settingsIni, const char* key, bool on);

// True only while the Refresh command's refill runs: the row colours then
// look for missing CSVs in the CSV hunt folders as well.
extern bool RefreshWithCsvHunt;
