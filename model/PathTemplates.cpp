/*
 * Turns template indexes into folder paths for a trigger's collections, CSV files and reports,
 * looks up the volume before a numbered collection, and recounts the totals in a trigger file's
 * [Info] section. A path grows from a base folder by cleaned parts, while the collection's last
 * folder is worked out apart and joined on in GetCandidateFolders. That method lists the
 * neighbours of the previous volume first, then one folder for each template index. The group and
 * CSV name used on the way come from the collection's section of the trigger file. Another
 * collection's record is read under that record's lock.
 */
#include "model/PathTemplates.h"

#include "foundation/FileUtils.h"
#include "foundation/Parsers.h"
#include "foundation/PathObject.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvNames.h"
#include "model/ModelIni.h"
#include "model/NameCleaning.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/TriggerSettings.h"
#include "platform/ProfileIni.h"

#include <cstdio>

// The position in the table is the template index, so the rows have to stay in step with the cases
// of BuildCollectionBaseFolder and the ranges of GetTemplateLastFolder. Index 6, for example, adds
// the sub-group there and ends in the collection name; a row moved here alone would show one
// layout and build another.
const char* const kCollectionTemplateNames[13] = {
    "<Collection Path>\\<CD Name>\\",
    "<Collection Path>\\<TriggerGroup>\\<CD Name>\\",
    "<Collection Path>\\<SubGroup>\\<CD Name>\\",
    "<Collection Path>\\<TriggerGroup>\\<SubGroup>\\<CD Name>\\",
    "<Collection Path>\\<Trigger>\\",
    "<Collection Path>\\<TriggerGroup>\\<Trigger>\\",
    "<Collection Path>\\<SubGroup>\\<Trigger>\\",
    "<Collection Path>\\<TriggerGroup>\\<SubGroup>\\<Trigger>\\",
    "<Collection Path>\\<CSV Name>\\",
    "<Collection Path>\\<TriggerGroup>\\<CSV Name>\\",
    "<Collection Path>\\<SubGroup>\\<CSV Name>\\",
    "<Collection Path>\\<TriggerGroup>\\<SubGroup>\\<CSV Name>\\",
    "<Collection Path>\\<Subfolder>\\<Short Name>\\<CSV Name>\\",
};

namespace ini = mdl::ini;

namespace {

void AppendPart(std::string& out, const std::string& part)
{
    // A blank part adds nothing, not even a backslash, so a trigger without a group gives
    // "C:\Pics\" and not "C:\Pics\\".
    if (TrimBlanks(part).empty())
        return;
    // The result ends in a backslash again, so parts can be chained: "C:\Pics" with "Birds" gives
    // "C:\Pics\Birds\", ready for the next one.
    out = AddTrailingBackslash(out) + part + "\\";
}

std::string GroupPart(const std::string& triggerPath)
{
    return MakeSafeFolderName(TrimBlanks(GetTriggerGroupName(triggerPath)));
}

std::string SubGroupPart(const std::string& subGroup) { return MakeSafeFolderName(TrimBlanks(subGroup)); }

std::string SubfolderPart(const std::string& triggerPath)
{
    // Not trimmed beforehand, unlike the group; a sub-folder of blanks alone is still dropped by
    // AppendPart.
    return MakeSafeFolderName(GetTriggerSubfolder(triggerPath));
}

std::string ShortNamePart(const std::string& triggerPath)
{
    // The disc number goes before the name is made valid, so triggers whose short names differ in
    // that number alone share one folder. Trimming comes last because the earlier steps can leave
    // a blank at the end.
    return TrimBlanks(MakeValidFileName(StripDiscNumber(GetTriggerShortName(triggerPath))));
}

// The CSV and report layouts 0..4 below a base folder.
std::string BuildFlatFolder(const std::string& base, const std::string& triggerPath, const std::string& subGroup,
                            int index)
{
    std::string out = base;
    switch (index) {
    case 1:
        AppendPart(out, GroupPart(triggerPath));
        break;
    case 2:
        AppendPart(out, SubGroupPart(subGroup));
        break;
    case 3:
        AppendPart(out, GroupPart(triggerPath));
        AppendPart(out, SubGroupPart(subGroup));
        break;
    case 4:
        AppendPart(out, SubfolderPart(triggerPath));
        AppendPart(out, ShortNamePart(triggerPath));
        break;
    // Index 0 and any value outside 1 to 4 leave the base as it came, with or without a closing
    // backslash; GetDefaultCSVFolder and GetDefaultReportFolder add one.
    default:
        break;
    }
    return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string StripCommunityPrefix(const std::string& text)
{
    if (!GetProgramSettings().removeVin)
        return text;
    // The longer form has to go first: taking "#Vintrel " out of "#Vintrel - Birds" would leave "-
    // Birds", and the longer form would no longer match.
    return RemoveTextNoCase(RemoveTextNoCase(text, "#Vintrel - "), "#Vintrel ");
}

std::string MakeSafeFolderName(const std::string& name)
{
    return MakeSafeFolderName(name, GetProgramSettings().removeSpaces != 0);
}

std::string BuildCollectionBaseFolder(const std::string& triggerPath, const std::string& subGroup, int index)
{
    // Resolved before the switch, since -1 itself matches no case and would give the bare base
    // folder.
    if (index == -1)
        index = GetEffectiveExtendedPathIndex(triggerPath);
    std::string out = GetCollectionBasePath(triggerPath);
    // Only the middle folders are chosen here, which is why 1, 5 and 9 share a case: they differ
    // in the last folder, and that comes from GetTemplateLastFolder. An index without a case adds
    // no part.
    switch (static_cast<unsigned>(index)) {
    case 1: case 5: case 9:
        AppendPart(out, GroupPart(triggerPath));
        break;
    case 2: case 6: case 10:
        AppendPart(out, SubGroupPart(subGroup));
        break;
    case 3: case 7: case 11:
        AppendPart(out, GroupPart(triggerPath));
        AppendPart(out, SubGroupPart(subGroup));
        break;
    case 12:
        AppendPart(out, SubfolderPart(triggerPath));
        AppendPart(out, ShortNamePart(triggerPath));
        break;
    default:
        break;
    }
    // Applied to the finished path, so the prefix also goes when it stands in the base folder. CSV
    // and report folders do not pass through here and keep it.
    return StripCommunityPrefix(out);
}

std::string BuildCSVFolder(const std::string& triggerPath, const std::string& subGroup)
{
    return BuildFlatFolder(GetCSVBasePath(triggerPath), triggerPath, subGroup,
                           GetEffectiveExtendedPathCSVIndex(triggerPath));
}

std::string BuildReportFolder(const std::string& triggerPath, const std::string& subGroup)
{
    return BuildFlatFolder(GetReportBasePath(triggerPath), triggerPath, subGroup,
                           GetEffectiveExtendedPathReportIndex(triggerPath));
}

std::shared_ptr<CCollectionInfo> FindPreviousVolumeCollection(const std::string& baseName, int number)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc)
        return nullptr;
    static const char* const kZeros[] = {"", "0", "00", "000", "0000"};
    // The number is lowered before it is used, so the search runs from number - 1 down to 1, and a
    // number of 1 or less finds nothing. For "BIRDS" and 3 it asks for BIRDS2, BIRDS02, BIRDS002
    // and so on up to four zeros, then for BIRDS1 and its padded forms.
    while (number > 1) {
        --number;
        for (const char* zeros : kZeros) {
            char buf[32];
            // At most four zeros, ten digits and the closing null are written, well within the 32
            // bytes.
            std::snprintf(buf, sizeof buf, "%s%d", zeros, number);
            CollectionPtr c = doc->FindCollectionByName(baseName + buf);
            if (!c)
                continue;
            int state = COLL_NOT_LOADED;
            {
                // The asking record's lock may be held: a record only ever
                // takes the lock of a lower volume, so no two wait on each other.
                RecordLock lock = c->LockRecord();
                state = c->state;
            }
            // A volume that exists but is not usable ends the padding loop, not the search: the
            // other spellings of this number are skipped and the next lower number is tried.
            if (state == COLL_NOT_SET_UP || state == COLL_NOT_LOADED)
                break;
            return c;
        }
    }
    return nullptr;
}

// --- CCollectionInfo -------------------------------------------------------------

std::string CCollectionInfo::ReadRepositoryFields() const
{
    const std::string file = GetTriggerPath();
    if (file.empty())
        return ";;;";
    std::string out;
    // The order of the keys fixes the field numbers used elsewhere: GetCSVGroup takes field 1 and
    // GetTemplateLastFolder takes field 2. Each value gets its semicolon even when empty, so a
    // later field never moves up.
    for (const char* key : {"csvgroup", "csvname", "csvtype"})
        out += ini::ReadString(file, collectionName, key, {}, 256) + ";";
    return out;
}

std::string CCollectionInfo::GetRepositoryKey() const
{
    std::string key = ReadRepositoryFields();
    // Three empty values give ";;;", which is 3 long, so a length below 5 means at most one
    // character of content in all. The section's "TV" value is then used instead, and ";;;" again
    // when that is missing too.
    if (key.size() < 5) {
        const std::string file = GetTriggerPath();
        key = file.empty() ? std::string(";;;") : ini::ReadString(file, collectionName, "TV", ";;;", 2048);
    }
    return key;
}

std::string CCollectionInfo::GetCSVGroup() const
{
    CQStringParser parser(GetRepositoryKey(), ';');
    return parser.GetCount() > 1 ? TrimBlanks(parser.GetField(1)) : std::string();
}

std::string CCollectionInfo::MakeFolderName(const std::string& name) const
{
    // Tags are cut off while the name still has its original characters; the cleaning afterwards
    // follows the remove-spaces setting.
    return ::MakeSafeFolderName(GetCSVNameWithoutTags(name));
}

std::string CCollectionInfo::GetTemplateLastFolder(int index) const
{
    // The index is resolved just as in BuildCollectionBaseFolder, so both halves of a path built
    // with -1 belong to the same template.
    if (index == -1)
        index = GetEffectiveExtendedPathIndex(GetTriggerCopy());
    // The collection name is used as it stands, without the cleaning the display name gets.
    if (index >= 4 && index <= 7)
        return collectionName;
    if (index >= 8 && index <= 11) {
        CQStringParser parser(GetRepositoryKey(), ';');
        // The name is looked for in three places, each used when the one before is blank: the
        // repository key, the CSV's file name, then the display name.
        std::string n = parser.GetCount() >= 2 ? TrimBlanks(parser.GetField(2)) : std::string();
        // A folder name cannot end in a blank (Windows drops it): the CSV
        // name's blank before a stripped tag goes.
        if (n.empty())
            n = TrimBlanks(GetCSVFolderName());
        if (n.empty())
            n = MakeFolderName(displayName);
        return n;
    }
    return MakeFolderName(displayName);
}

std::string CCollectionInfo::GetCSVFolderName() const
{
    std::string name = TrimBlanks(csvPath);
    if (name.empty())
        name = TrimBlanks(fallbackCsvName);
    if (name.empty())
        return {};
    CPath path(name);
    std::string file = path.GetFileName();
    // The finished marker is stripped twice, from the whole name and again from what the cut at
    // the last underscore leaves. The result may still end in a blank, which GetTemplateLastFolder
    // trims.
    return StripStateTag(StripFinishedMarker(CutAtLastUnderscore(StripFinishedMarker(file))));
}

std::string CCollectionInfo::GetDefaultCSVFolder() const
{
    return acc::CollapseDoubleBlanks(AddTrailingBackslash(BuildCSVFolder(GetTriggerCopy(), GetCSVGroup())));
}

std::string CCollectionInfo::GetDefaultReportFolder() const
{
    return AddTrailingBackslash(BuildReportFolder(GetTriggerCopy(), GetCSVGroup()));
}

std::shared_ptr<CCollectionInfo> CCollectionInfo::FindPreviousVolume() const
{
    std::string name = collectionName;
    std::string digits;
    // Digits are taken from the end and put in front, which keeps their order: "BIRDS07" splits
    // into "BIRDS" and "07", so the search starts below 7 and ignores how this name was padded. A
    // name without a closing number, or made of digits alone, has no previous volume.
    while (!name.empty() && IsDigit(name.back())) {
        digits.insert(digits.begin(), name.back());
        name.pop_back();
    }
    if (name.empty() || digits.empty())
        return nullptr;
    int number = 0;
    ParseDigitsToEnd(digits, 0, number);
    return FindPreviousVolumeCollection(name, number);
}

std::string CCollectionInfo::GetPreviousVolumePlace() const
{
    const std::shared_ptr<CCollectionInfo> prev = FindPreviousVolume();
    if (!prev)
        return {};
    // The search has already let go of this lock, so it is taken again for reading the place. The
    // previous volume is always a lower number, which keeps to the lock order described in
    // FindPreviousVolumeCollection.
    RecordLock lock = prev->LockRecord();
    return prev->GetMoveTargetOrPath();
}

void CCollectionInfo::GetCandidateFolders(std::vector<std::string>& folders) const
{
    std::string p = GetPreviousVolumePlace();
    if (!p.empty()) {
        // Closing backslashes have to go before the last one is looked for, or the "parent" would
        // be the folder itself: "D:\Pics\BIRDS06\" becomes "D:\Pics\BIRDS06" and gives "D:\Pics\".
        p = StripTrailingBackslashes(AddTrailingBackslash(TrimBlanks(p)));
        const auto slash = p.rfind('\\');
        if (slash != std::string::npos) {
            const std::string parent = AddTrailingBackslash(p.substr(0, slash));
            // Indexes 0, 4 and 8 stand for the three kinds of last folder: display name,
            // collection name and CSV name.
            folders.push_back(parent + GetTemplateLastFolder(0));
            folders.push_back(parent + GetTemplateLastFolder(4));
            const std::string csvLeaf = GetTemplateLastFolder(8);
            if (!csvLeaf.empty())
                folders.push_back(parent + csvLeaf);
        }
    }
    // Read once for all the templates, as each call goes back to the trigger file. Templates can
    // yield the same folder, for instance when there is no group, and such duplicates stay in the
    // list.
    const std::string group = GetCSVGroup();
    for (int index = 0; index <= 12; ++index) {
        std::string c = AddTrailingBackslash(BuildCollectionBaseFolder(GetTriggerCopy(), group, index)) +
                        GetTemplateLastFolder(index);
        folders.push_back(acc::CollapseDoubleBlanks(c));
    }
}

std::string CCollectionInfo::GetNameWithoutNumber() const
{
    std::size_t end = collectionName.size();
    // Stops at one character, so the base is never emptied by a name of digits: "2024" gives "2"
    // and volume number 24, where FindPreviousVolume finds no volume at all.
    while (end > 1 && IsDigit(collectionName[end - 1]))
        --end;
    return collectionName.substr(0, end);
}

int CCollectionInfo::GetVolumeNumber() const
{
    const std::string base = GetNameWithoutNumber();
    // Equal lengths mean that no digit was cut, and -1 reports a name without a number.
    if (base.size() == collectionName.size())
        return -1;
    int number = -1;
    ParseDigitsToEnd(collectionName, base.size(), number);
    return number;
}

// --- trigger totals ------------------------------------------------------------------

void CSeriesData::UpdateInfoTotals() { UpdateInfoTotalsOf(path); }

void CSeriesData::UpdateInfoTotalsOf(const std::string& path)
{
    if (path.empty())
        return;
    // A count of every section reads and rewrites the whole file: the window
    // thread hands it to the profile writer (one count a file however often
    // asked meanwhile), so its share of a check does not grow with the file.
    if (plat::OnProfileWindowThread() &&
        plat::ProfileWriteLater(path, "[Info] totals", [path] { UpdateInfoTotalsOf(path); }))
        return;
    if (!plat::IsRegularFile(path))
        return;
    // Every section of the file counts, however many there are (a fixed
    // section-name buffer would drop the sections beyond it).
    IniDoc doc;
    if (!doc.Load(path) || doc.Sections().empty())
        return;  // unreadable or empty now (perhaps being written again): nothing to count
    int total = 0, setUp = 0, off = 0, complete = 0;
    for (const auto& section : doc.Sections()) {
        if (UpperAnsi(section.name) == "INFO")
            continue;
        ++total;
        // A section without a path counts in the total alone. With 10 sections, 7 of them with a
        // path and 2 of those off, the file gets total 10, on 5 and off 2.
        if (doc.GetString(section.name, "path", {}, 257).empty())
            continue;
        const std::string status = doc.GetString(section.name, "status", {}, 257);
        if (UpperAnsi(status.substr(0, 3)) == "OFF")
            ++off;
        const int csvCount = doc.GetInt(section.name, "csvcount", 0);
        const int count = doc.GetInt(section.name, "count", 0);
        // A csvcount of 0 never counts as complete, although 0 >= 0 would hold. Being off does not
        // matter here, so a collection can count in both "off" and "complete".
        if (csvCount != 0 && count >= csvCount)
            ++complete;
        ++setUp;
    }
    // Counted from the file as it is: a count kept for later and made on a
    // file changed meanwhile would be wrong there, so it is written now, or
    // counted and written again once the file can be written.
    plat::ProfileWriteNotKept countedNow("[Info] totals", [path] { UpdateInfoTotalsOf(path); });
    // [Info] is the program's own section of the trigger: a file made by
    // hand or by an older version without it gets it here.
    const plat::ProfileSectionAdding infoIsOurs;
    WriteIniInt("Info", "total", total, path);
    WriteIniInt("Info", "on", setUp - off, path);
    WriteIniInt("Info", "off", off, path);
    WriteIniInt("Info", "complete", complete, path);
}
