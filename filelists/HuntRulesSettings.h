#pragma once
// What the autohunt and folder-list windows decide, without the windows.
// The rules themselves live in the document (model/HuntRules.h); every call
// here runs on the window thread.
#include <string>
#include <vector>

#include "model/HuntRules.h"

class CNimbarCheckDoc;
class CCollectionInfo;

// --- Autohunt rules ---------------------------------------------------------
// The filter in the rule lists: "All" for ".*", "*" and "?*".
std::string RuleFilterListText(const std::string& filter);
// The filter in the editor's filter box: "All" for ".*" and "*".
std::string RuleFilterEditText(const std::string& filter);
// The filter to store: trimmed; "ALL" or "*" in any letter case become "*".
std::string NormaliseRuleFilter(const std::string& typed);
// The filters the editor offers for a collection: its name, its name without
// trailing digits + "*" (when digits end it and something is left), "All";
// only "All" without a collection. With GlobalAutohunt only "ALL".
std::vector<std::string> OfferedRuleFilters(const std::string& collectionName, bool globalAutohunt);
// A new rule from "Add path": the collection's name as its filter (empty
// without a collection), sub-folders on, the other options off.
CRegExFolders NewRuleFor(const std::string& collectionName);
// A row of a rule list: filter as shown, folder, then "Yes"/"No" for
// sub-folders, delete found, hunt in ZIP, hunt in RAR, delete from ZIP.
std::vector<std::string> RuleRowTexts(const CRegExFolders& rule);

// The editor's values; OK applies them to a rule.
struct RuleEdit {
    std::string filter, folder;
    bool includeSubfolders = true, deleteFoundFiles = false, huntInZip = false, huntInRar = false,
         deleteFromZip = false;
};
RuleEdit EditOf(const CRegExFolders& rule);
// False (the rule unchanged, the editor stays open) when the trimmed filter
// or folder is empty; with GlobalAutohunt the filter is "*".
bool ApplyRuleEdit(const RuleEdit& edit, bool globalAutohunt, CRegExFolders& rule);

// "Test filter": the collections the filter matches ("name - display name"),
// "No matches", or "Could not parse expression" for an empty filter.
std::vector<std::string> TestRuleFilter(const CNimbarCheckDoc& doc, const std::string& typedFilter);

// "Resulting hunt paths for:" a collection: the rows of the rules that
// apply (configured rules and the collection's Removed sub-folders), or one
// row "No valid expressions" when none applies.
struct ResultingHuntPaths {
    HuntRules rules;
    std::string notice;   // empty, "No matches" or "No valid expressions"
};
ResultingHuntPaths HuntPathsFor(const CNimbarCheckDoc& doc, const CCollectionInfo* collection);

// --- Folder lists -----------------------------------------------------------
enum class FolderListKind { Hunt = 1, CsvSearch = 2, RemoveEmpty = 3, AutoHunt = 4 };
// "MRUHunt", "MRUCSV", "MRUDelDir", "MRUAutoHunt".
const char* HistorySection(FolderListKind kind);
constexpr int kFolderHistorySize = 20;

// The remembered folders of a kind ("MRUDir0".."MRUDir19" of
// NMC_Settings.ini), trimmed, each ending in "\"; with onlyExisting those
// that are no existing folder (nor on a CD-ROM drive) are left out.
std::vector<std::string> LoadFolderHistory(FolderListKind kind, bool onlyExisting);
// The new history: the listed folders, then the old entries not among them
// (no case); the section is rewritten with the first 20.
std::vector<std::string> SaveFolderHistory(FolderListKind kind, const std::vector<std::string>& listed,
                                           const std::vector<std::string>& oldHistory);

// Adds a folder (trimmed, given a trailing "\") to a list: entries inside it
// (or equal to it, in any letter case) give way to it; it is refused, false,
// when a listed folder already covers it, unless folders inside listed ones
// are allowed (the CSV-search page).
bool AddListFolder(std::vector<std::string>& list, const std::string& folder, bool allowInsideListed = false);

// The hunt options of section [HUNT] of NMC_Settings.ini (each default on;
// any non-zero value counts as on).
struct HuntOptions {
    bool deleteFound = true, huntInZip = true, deleteFoundInZip = true, huntInRar = true;
};
HuntOptions LoadHuntOptions();
bool SaveHuntOptions(const HuntOptions& options);

// --- CRC options -------------------------------------------------------------
// "Optimize for memory", "Optimize for speed".
const std::vector<std::string>& CrcModeTexts();
// "No", "Every 30 min", ... "Every 24 hours".
const std::vector<std::string>& AutoCheckTexts();
// The CRC reading mode as the page shows it: any non-zero value is 1.
int NormaliseCrcMode(int useFastCrc);
