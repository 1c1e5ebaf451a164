/*
 * Turns autohunt rules, folder histories and hunt and CRC options into the texts and values a
 * settings dialog works with, and back again. A rule goes out through EditOf and returns through
 * ApplyRuleEdit, which stores its filter in the form NormaliseRuleFilter gives; TestRuleFilter
 * applies the same form, so a test matches what would be saved. Folder histories and hunt options
 * live in the settings INI file, whose path is asked for at each load or save. Nothing is cached
 * here between calls.
 */
#include "filelists/HuntRulesSettings.h"

#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "platform/ProfileIni.h"

namespace {

const char* YesNo(bool v) { return v ? "Yes" : "No"; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    // The prefix itself counts as a match; AddListFolder relies on this to catch the same folder
    // written in another case.
    return text.size() >= prefix.size() && IsSameTextNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// --- Autohunt rules ---------------------------------------------------------

std::string RuleFilterListText(const std::string& filter)
{
    return filter == ".*" || filter == "*" || filter == "?*" ? std::string("All") : filter;
}

std::string RuleFilterEditText(const std::string& filter)
{
    // Unlike the list text, "?*" stays as it is: shown as "All" it would come back from
    // ApplyRuleEdit as "*", changing the rule without the user touching it.
    return filter == ".*" || filter == "*" ? std::string("All") : filter;
}

std::string NormaliseRuleFilter(const std::string& typed)
{
    std::string f = TrimBlanks(typed);
    // "all" in any case becomes "*". A ".*" typed by hand is kept, but one shown by
    // RuleFilterEditText as "All" is stored as "*" after an edit.
    return IsSameTextNoCase(f, "ALL") || f == "*" ? std::string("*") : f;
}

std::vector<std::string> OfferedRuleFilters(const std::string& collectionName, bool globalAutohunt)
{
    if (globalAutohunt)
        return {"ALL"};
    std::vector<std::string> offered;
    if (!collectionName.empty()) {
        offered.push_back(collectionName);
        std::string stem = collectionName;
        // Trailing digits give way to a wildcard: "Cars2024" also offers "Cars*". A name without
        // trailing digits, or made of digits only, adds no second filter.
        while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9')
            stem.pop_back();
        if (!stem.empty() && stem.size() < collectionName.size())
            offered.push_back(stem + "*");
    }
    offered.push_back("All");
    return offered;
}

CRegExFolders NewRuleFor(const std::string& collectionName)
{
    CRegExFolders rule;
    rule.pattern = collectionName;
    return rule;
}

std::vector<std::string> RuleRowTexts(const CRegExFolders& r)
{
    return {RuleFilterListText(r.pattern), r.folder,           YesNo(r.includeSubfolders), YesNo(r.deleteFoundFiles),
            YesNo(r.huntInZip),            YesNo(r.huntInRar), YesNo(r.deleteFromZip)};
}

RuleEdit EditOf(const CRegExFolders& r)
{
    // Filled by position, so the order must follow the fields of RuleEdit; two swapped flags would
    // still compile.
    return {RuleFilterEditText(r.pattern), r.folder,    r.includeSubfolders, r.deleteFoundFiles,
            r.huntInZip,                   r.huntInRar, r.deleteFromZip};
}

bool ApplyRuleEdit(const RuleEdit& edit, bool globalAutohunt, CRegExFolders& rule)
{
    // A global rule ignores the typed filter, so only a blank folder can make it fail. On failure
    // the rule is left untouched.
    const std::string filter = globalAutohunt ? std::string("*") : TrimBlanks(edit.filter);
    const std::string folder = TrimBlanks(edit.folder);
    if (filter.empty() || folder.empty())
        return false;
    rule.pattern = NormaliseRuleFilter(filter);
    rule.folder = folder;
    rule.includeSubfolders = edit.includeSubfolders;
    rule.deleteFoundFiles = edit.deleteFoundFiles;
    rule.huntInZip = edit.huntInZip;
    rule.huntInRar = edit.huntInRar;
    rule.deleteFromZip = edit.deleteFromZip;
    return true;
}

std::vector<std::string> TestRuleFilter(const CNimbarCheckDoc& doc, const std::string& typedFilter)
{
    std::vector<std::string> lines;
    // A false result means the expression could not be parsed; an empty list means it was parsed
    // but fits no collection.
    if (!doc.FindCollectionsMatching(NormaliseRuleFilter(typedFilter), lines))
        return {"Could not parse expression"};
    if (lines.empty())
        return {"No matches"};
    return lines;
}

ResultingHuntPaths HuntPathsFor(const CNimbarCheckDoc& doc, const CCollectionInfo* collection)
{
    ResultingHuntPaths r;
    if (!doc.GetAutoHuntFolders(collection, r.rules))
        r.notice = "No valid expressions";
    else if (r.rules.empty())
        r.notice = "No matches";
    return r;
}

// --- Folder lists -----------------------------------------------------------

const char* HistorySection(FolderListKind kind)
{
    switch (kind) {
    case FolderListKind::CsvSearch: return "MRUCSV";
    case FolderListKind::RemoveEmpty: return "MRUDelDir";
    case FolderListKind::AutoHunt: return "MRUAutoHunt";
    case FolderListKind::Hunt: break;
    }
    return "MRUHunt";
}

std::vector<std::string> LoadFolderHistory(FolderListKind kind, bool onlyExisting)
{
    std::vector<std::string> history;
    const std::string file = GetSettingsIniPath();
    for (int i = 0; i < kFolderHistorySize; ++i) {
        std::string value =
            TrimBlanks(plat::ProfileGetString(HistorySection(kind), "MRUDir" + std::to_string(i), "", file));
        if (value.empty())
            continue;
        value = AddTrailingBackslash(value.substr(0, 260));
        // A folder on a CD/DVD drive stays in the history even when it is not found, as the disc
        // may just be out.
        if (onlyExisting && !IsDirectory(value) && !IsOnCdRomDrive(value))
            continue;
        history.push_back(value);
    }
    return history;
}

std::vector<std::string> SaveFolderHistory(FolderListKind kind, const std::vector<std::string>& listed,
                                           const std::vector<std::string>& oldHistory)
{
    std::vector<std::string> history = listed;
    for (const std::string& old : oldHistory) {
        bool listedAlready = false;
        for (const std::string& h : listed)
            listedAlready = listedAlready || IsSameTextNoCase(h, old);
        if (!listedAlready)
            history.push_back(old);
    }
    // The cut falls at the end, so older entries are dropped before the ones now listed.
    if (history.size() > kFolderHistorySize)
        history.resize(kFolderHistorySize);
    const std::string file = GetSettingsIniPath();
    // Without this, a history shrinking from five entries to three would leave MRUDir3 and MRUDir4
    // behind, and the next load would bring them back.
    DeleteIniSection(HistorySection(kind), file);
    for (size_t i = 0; i < history.size(); ++i)
        WriteIniString(HistorySection(kind), "MRUDir" + std::to_string(i), history[i], file);
    return history;
}

bool AddListFolder(std::vector<std::string>& list, const std::string& folder, bool allowInsideListed)
{
    const std::string f = AddTrailingBackslash(TrimBlanks(folder));
    if (f == "\\")
        return false;
    // Drops the folder itself and everything below it, whatever allowInsideListed says: adding
    // "C:\Cars\" removes "C:\Cars\Old\" but not "C:\Cars2\", thanks to the trailing backslash. A
    // folder added again moves to the end.
    std::erase_if(list, [&](const std::string& entry) { return StartsWithNoCase(entry, f); });
    // Listed entries need their trailing backslash too, or "C:\Cars" would pass for a parent of
    // "C:\Cars2\".
    if (!allowInsideListed)
        for (const std::string& entry : list)
            if (StartsWithNoCase(f, entry))
                return false;
    list.push_back(f);
    return true;
}

HuntOptions LoadHuntOptions()
{
    const std::string file = GetSettingsIniPath();
    // A missing key counts as 1, so each option is on until it is saved as off.
    auto flag = [&](const char* key) { return plat::GetPrivateProfileInt("HUNT", key, 1, file) != 0; };
    HuntOptions o;
    o.deleteFound = flag("DeleteFound");
    o.huntInZip = flag("HuntInZip");
    o.deleteFoundInZip = flag("DeleteFoundInZip");
    o.huntInRar = flag("HuntInRAR");
    return o;
}

bool SaveHuntOptions(const HuntOptions& o)
{
    const std::string file = GetSettingsIniPath();
    bool ok = WriteIniInt("HUNT", "DeleteFound", o.deleteFound ? 1 : 0, file);
    // The write stands before "&& ok" so that it still runs after an earlier one failed; the
    // result is true only when all four succeed.
    ok = WriteIniInt("HUNT", "HuntInZip", o.huntInZip ? 1 : 0, file) && ok;
    ok = WriteIniInt("HUNT", "DeleteFoundInZip", o.deleteFoundInZip ? 1 : 0, file) && ok;
    ok = WriteIniInt("HUNT", "HuntInRAR", o.huntInRar ? 1 : 0, file) && ok;
    return ok;
}

// --- CRC options -------------------------------------------------------------

const std::vector<std::string>& CrcModeTexts()
{
    static const std::vector<std::string> texts{"Optimize for memory", "Optimize for speed"};
    return texts;
}

const std::vector<std::string>& AutoCheckTexts()
{
    static const std::vector<std::string> texts{"No",           "Every 30 min",   "Every 1 hour",  "Every 2 hours",
                                                "Every 6 hours", "Every 12 hours", "Every 24 hours"};
    return texts;
}

// Any nonzero value, such as 2 or -1, becomes 1, which keeps the result a valid index into
// CrcModeTexts.
int NormaliseCrcMode(int useFastCrc) { return useFastCrc != 0 ? 1 : 0; }
