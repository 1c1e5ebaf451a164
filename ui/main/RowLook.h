#pragma once
// How a row of the collection list looks, and which collections the View
// menu's Show switches let in; no windows. The colour table holds the current
// scheme's 26 colours (0xRRGGBB); the four Burned colours default to the
// Complete ones.
#include <array>
#include <string>

class CCollectionInfo;

enum RowColor : int {
    clrNotSetup, clrNotSetupBack, clrNoCSV, clrNoCSVBack, clrNoCSVOff, clrNoCSVBackOff,
    clrNoPath, clrNoPathBack, clrNoPathOff, clrNoPathBackOff,
    clrNeedCheck, clrNeedCheckBack, clrNeedCheckOff, clrNeedCheckBackOff,
    clrNotComplete, clrNotCompleteBack, clrNotCompleteOff, clrNotCompleteBackOff,
    clrComplete, clrCompleteBack, clrCompleteOff, clrCompleteBackOff,
    clrBurned, clrBurnedBack, clrBurnedOff, clrBurnedBackOff,
    kRowColorCount
};
using ColorTable = std::array<int, kRowColorCount>;

// The key names of the table, in reading order ("clrNotSetup", ...).
const char* RowColorKey(int index);
// The table of the current scheme. When [COLORS] clrNoPics of NMC_Settings.ini
// is non-zero, that whole section is deleted first.
ColorTable ReadColors();
// The table the view draws with; ReadColors() is stored here by the view.
ColorTable& CurrentColors();

struct RowLook {
    int text = 0;
    int background = 0xFFFFFF;
    int icon = 0;
};
// The colours and icon of a collection's row. Asks the record whether its
// CSV file exists (`HasCSVFile`, hunting only when `huntCsv`), whether it is
// burned and how many leech days it has left.
RowLook RowLookOf(CCollectionInfo& c, const ColorTable& colors, bool huntCsv = false);

// The View menu's Show switches, [Show] of NMC_Settings.ini (default 1).
struct ShowSwitches {
    bool burned = true, online = true, offline = true, unset = true;
};
ShowSwitches& GetShowSwitches();
// Reads the four switches; online is switched on whatever the file says, so
// online collections always show at start-up.
void ReadShowSwitches();
// Sets one switch ("ShowBurned", "ShowOnline", "ShowOffline", "ShowUnset")
// and writes it to the settings file.
void WriteShowSwitch(const std::string& key, bool on);

// True only while the Refresh command's refill runs: the row colours then
// look for missing CSVs in the CSV hunt folders as well.
extern bool RefreshWithCsvHunt;

// Whether a collection passes the Show switches (most categories), and the
// narrower state filter of the BURNED category.
bool PassesShowFilter(CCollectionInfo& c);
bool PassesStateFilter(const CCollectionInfo& c);
