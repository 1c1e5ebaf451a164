/*
 * Chooses a row's two colours and icon from the state of its collection, and decides which
 * collections the Show switches let in. ReadColors builds a table from the current scheme in the
 * colours file, while CurrentColors keeps one shared table that starts with the built-in colours.
 * RowLookOf takes the first condition that applies and looks up its colours in the table it is
 * given. The switches live in one shared ShowSwitches, which ReadShowSwitches fills,
 * WriteShowSwitch changes and both filters consult.
 */
#include "ui/main/RowLook.h"

#include "foundation/SettingsFiles.h"
#include "model/CollectionInfo.h"
#include "platform/ProfileIni.h"

namespace {

struct ColorDefault {
    const char* key;
    int rgb;  // -1: the Complete counterpart just read
};
// The order must match the RowColor enum, because the same index serves both. The Burned entries
// must stay behind the Complete ones they copy.
const ColorDefault kDefaults[kRowColorCount] = {
    {"clrNotSetup", 0x000000},         {"clrNotSetupBack", 0xFFFFFF},      {"clrNoCSV", 0xFF0000},
    {"clrNoCSVBack", 0xFFFFFF},        {"clrNoCSVOff", 0xFF0000},          {"clrNoCSVBackOff", 0xFFC0C0},
    {"clrNoPath", 0xFF0000},           {"clrNoPathBack", 0xFFFFFF},        {"clrNoPathOff", 0xFF0000},
    {"clrNoPathBackOff", 0xFFC0C0},    {"clrNeedCheck", 0xFF00FF},         {"clrNeedCheckBack", 0xFFFFFF},
    {"clrNeedCheckOff", 0xFF00FF},     {"clrNeedCheckBackOff", 0xFFC0FF},  {"clrNotComplete", 0x0000FF},
    {"clrNotCompleteBack", 0xFFFFFF},  {"clrNotCompleteOff", 0x0000FF},    {"clrNotCompleteBackOff", 0xC0C0FF},
    {"clrComplete", 0x008000},         {"clrCompleteBack", 0xFFFFFF},      {"clrCompleteOff", 0x008000},
    {"clrCompleteBackOff", 0xC0FFC0},  {"clrBurned", -1},                  {"clrBurnedBack", -1},
    {"clrBurnedOff", -1},              {"clrBurnedBackOff", -1},
};

// The file stores Windows COLORREF values, 0x00BBGGRR.
int FromColorRef(int ref) { return ((ref & 0xFF) << 16) | (ref & 0xFF00) | ((ref >> 16) & 0xFF); }
// Swapping red and blue twice gives the value back, so one conversion serves both ways: 0xFFC0C0
// becomes 0xC0C0FF and back.
int ToColorRef(int rgb) { return FromColorRef(rgb); }

std::string CurrentScheme() {
    std::string name = plat::ProfileGetString("Setting", "CurrentColor", "Default", GetColorsIniPath());
    if (name.size() > 127) name.resize(127);
    return name;
}

}  // namespace

const char* RowColorKey(int index) { return index >= 0 && index < kRowColorCount ? kDefaults[index].key : ""; }

ColorTable ReadColors() {
    const std::string settings = GetSettingsIniPath();
    if (plat::GetPrivateProfileInt("COLORS", "clrNoPics", 0, settings) != 0) DeleteIniSection("COLORS", settings);
    ColorTable t{};
    const std::string file = GetColorsIniPath();
    for (int i = 0; i < kRowColorCount; ++i) {
        // clrBurned - clrComplete is 4, so clrBurned (22) falls back to entry 18, already read in
        // this pass. A scheme's own Complete colour thus carries over to Burned.
        const int def = kDefaults[i].rgb >= 0 ? kDefaults[i].rgb : t[static_cast<size_t>(i - (clrBurned - clrComplete))];
        const int ref = plat::GetPrivateProfileInt(CurrentScheme().c_str(), kDefaults[i].key, ToColorRef(def), file);
        t[static_cast<size_t>(i)] = FromColorRef(ref) & 0xFFFFFF;
    }
    return t;
}

ColorTable& CurrentColors() {
    // Reads no file; a Burned entry takes the built-in Complete colour four places earlier.
    static ColorTable table = [] {
        ColorTable t{};
        for (int i = 0; i < kRowColorCount; ++i)
            t[static_cast<size_t>(i)] =
                kDefaults[i].rgb >= 0 ? kDefaults[i].rgb : kDefaults[i - (clrBurned - clrComplete)].rgb;
        return t;
    }();
    return table;
}

// The order of the tests is the priority: a burned collection whose CSV is missing shows as
// lacking its CSV, and a burned one never reaches the comparison of counts.
RowLook RowLookOf(CCollectionInfo& c, const ColorTable& k, bool huntCsv) {
    auto pick = [&](int text, int back, int icon) {
        return RowLook{k[static_cast<size_t>(text)], k[static_cast<size_t>(back)], icon};
    };
    const bool on = c.state == COLL_ONLINE;
    const int days = c.GetLeechDaysLeft();
    if (c.folderPath.empty()) return pick(clrNotSetup, clrNotSetupBack, c.IsAutoSetup() ? 31 : 30);
    if (c.csvPath.empty() || !c.HasCSVFile(huntCsv))
        return on ? pick(clrNoCSV, clrNoCSVBack, 2) : pick(clrNoCSVOff, clrNoCSVBackOff, 2);
    // Online, no leech days give icon 7 and 1 to 10 days give 8 to 17, the silver discs with a day
    // box.
    if (c.IsBurned())
        return on ? pick(clrBurned, clrBurnedBack, 7 + days) : pick(clrBurnedOff, clrBurnedBackOff, days > 0 ? 6 : 5);
    if (on && c.csvChanged) return pick(clrNeedCheck, clrNeedCheckBack, 2);
    // Online rows compare verifiedCount, the others count: online with 99 verified against a
    // csvCount of 100 is not complete.
    const int verified = on ? c.verifiedCount : c.count;
    if (verified != c.csvCount)
        return on ? pick(clrNotComplete, clrNotCompleteBack, 0)
                  : pick(clrNotCompleteOff, clrNotCompleteBackOff, days > 0 ? 6 : 3);
    // With a final CSV, 1 to 10 leech days give icons 18 to 27 and none gives 28; without one the
    // icon is 1 whatever the days.
    if (on) return pick(clrComplete, clrCompleteBack, !c.isFinal ? 1 : days > 0 ? 17 + days : 28);
    // Complete, not online: the faded final disc, or the plain complete disc
    // when the CSV is not final (its off colours tell it is not online).
    return pick(clrCompleteOff, clrCompleteBackOff, c.isFinal ? 29 : 1);
}

bool RefreshWithCsvHunt = false;

ShowSwitches& GetShowSwitches() {
    static ShowSwitches s;
    return s;
}

void ReadShowSwitches() {
    const std::string file = GetSettingsIniPath();
    ShowSwitches& s = GetShowSwitches();
    s.burned = plat::GetPrivateProfileInt("Show", "ShowBurned", 1, file) != 0;
    s.online = plat::GetPrivateProfileInt("Show", "ShowOnline", 1, file) != 0;
    s.offline = plat::GetPrivateProfileInt("Show", "ShowOffline", 1, file) != 0;
    s.unset = plat::GetPrivateProfileInt("Show", "ShowUnset", 1, file) != 0;
    s.online = true;
}

// An unknown key returns before the file is touched.
void WriteShowSwitch(const std::string& key, bool on) {
    ShowSwitches& s = GetShowSwitches();
    if (key == "ShowBurned") s.burned = on;
    else if (key == "ShowOnline") s.online = on;
    else if (key == "ShowOffline") s.offline = on;
    else if (key == "ShowUnset") s.unset = on;
    else return;
    WriteIniInt("Show", key, on ? 1 : 0, GetSettingsIniPath());
}

bool PassesShowFilter(CCollectionInfo& c) {
    const ShowSwitches& s = GetShowSwitches();
    const int st = c.state;
    // Any one switch is enough: a burned online collection shows with either of its two switches
    // on. A collection not loaded is not asked whether it is burned.
    if (s.burned && st != COLL_NOT_LOADED && c.IsBurned()) return true;
    if (s.online && st == COLL_ONLINE) return true;
    if (s.offline && st != COLL_ONLINE && st != COLL_NOT_SET_UP && st != COLL_NOT_LOADED) return true;
    return s.unset && (st == COLL_NOT_SET_UP || st == COLL_NOT_LOADED);
}

// Ignores the burned and unset switches, so collections not set up or not loaded never pass.
bool PassesStateFilter(const CCollectionInfo& c) {
    const ShowSwitches& s = GetShowSwitches();
    if (s.online && c.state == COLL_ONLINE) return true;
    return s.offline && c.state != COLL_ONLINE && c.state != COLL_NOT_SET_UP && c.state != COLL_NOT_LOADED;
}
