#include <set>
#include <string>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/FolderListers.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/CsvNames.h"
#include "model/CsvPlacing.h"
#include "model/KnownFiles.h"
#include "model/NewCsv.h"
#include "model/NimbarCheckDoc.h"
#include "platform/FileSystem.h"

namespace {

// The "*.csv" files directly in the folder, in listing order.
void AddCsvFiles(const std::string& folder, std::vector<std::string>& files)
{
    if (TrimBlanks(folder).empty())
        return;
    CFileInfoArray list;
    list.AddFolder(AddTrailingBackslash(folder), "*.csv", false, CFileInfoArray::AM_PATH_ASC, false, true);
    for (const CFileInfo_& f : list)
        files.push_back(f.fullPath);
}

}  // namespace

CsvHuntOwner CsvHuntOwner::Of(const CCollectionInfo& c)
{
    CsvHuntOwner h;
    h.owner = CsvOwner::Of(c);
    h.iOwnCsv = c.iOwnCsv;
    h.burned = c.state != COLL_NOT_LOADED && c.PeekBurned();
    return h;
}

bool HuntCsvBesideMissing(CsvHuntOwner& hunt, const TakeHunted& take)
{
    const std::string& csvPath = hunt.owner.csvPath;
    const std::string name = GetFileNamePart(csvPath);
    if (name.empty() || csvPath.find('\\') == std::string::npos)
        return false;
    std::vector<std::string> patterns;
    BuildCSVSearchPatterns(name, patterns);
    std::vector<std::string> files;
    AddCsvFiles(csvPath.substr(0, csvPath.rfind('\\') + 1), files);
    return HuntCsvFiles(hunt, files, patterns, take);
}

bool HuntCsvFiles(CsvHuntOwner& hunt, const std::vector<std::string>& files,
                  const std::vector<std::string>& patterns, const TakeHunted& take)
{
    const std::string& collectionName = hunt.owner.name;
    std::string text;
    bool assigned = false, handled = false;
    const KnownFiles known = KnownFiles::Take();
    std::set<std::string> namedNow;  // the record's own list as its trigger file names it now, said once
    for (const std::string& pattern : patterns) {
        for (const std::string& file : files) {
            const std::string& csvPath = hunt.owner.csvPath;
            // Names and volume numbers first: only then are lists read.
            if (!MatchesWildcardNoCase(pattern, UpperAnsi(GetFileNamePart(file))))
                continue;
            if (GetCDNumber(file) != GetCDNumber(csvPath))
                continue;
            if (IsSameTextNoCase(file, csvPath))
                continue;
            // A file an earlier pattern already took or archived is gone.
            if (!plat::IsRegularFile(file))
                continue;
            // Another collection's CSV is neither taken nor archived, nor is
            // any other file the program knows (a record's report or
            // missing list, a file of the script or the IRC client).
            if (!OtherCollectionWithCsv(file, collectionName).empty() ||
                !known.KnownAsOther(file, {collectionName, FileRole::Taken}).empty())
                continue;
            // Nor a list a trigger file names now, this record's own too:
            // the script may have named it after the row was read.
            // A trigger file another program is rewriting just now may name
            // it in a record not written back yet: it is left for a later look.
            std::string notWhole;
            if (const std::string named = RecordNamingList(file, hunt.owner.triggerFile, {}, &notWhole);
                !named.empty()) {
                if (EqualsNoCase(named, "[" + hunt.owner.section + "] of " + hunt.owner.triggerFile) &&
                    namedNow.insert(file).second) {
                    AddLogLine(collectionName + ": " + file + " is the list its record names now; the row is read again",
                               collectionName);
                    ReadRowsAgain();
                }
                continue;
            }
            if (!notWhole.empty()) {
                if (namedNow.insert(file).second)
                    AddLogLine(collectionName + ": " + file + " is left where it is for now: " + notWhole +
                                   " is being written by another program just now and may name it",
                               collectionName);
                continue;
            }
            const bool ok = CCollectionInfo::CompareWithRepositoryCSV(text, csvPath, file);
            if (ok && !hunt.iOwnCsv && !hunt.burned) {
                handled = true;
                const PlacedCsv placed = PlaceNewCSV(hunt.owner, file);
                if (!placed.path.empty()) {
                    assigned = true;
                    hunt.owner.csvPath = take(placed);
                }
                continue;
            }
            ArchiveOldCSV(file, collectionName);
            if (hunt.burned)
                text += MakeRedText("  Collection already burned");
            if (!text.empty())
                AddLogLine(text, collectionName);
            handled = true;
        }
    }
    if (!handled)
        AddLogLine("No CSV found for " + collectionName + " in CSV hunt folders", collectionName);
    return assigned;
}

bool CCollectionInfo::HuntMissingCSV()
{
    RecordLock lock = LockRecord();
    CsvHuntOwner hunt = CsvHuntOwner::Of(*this);
    return HuntCsvBesideMissing(hunt, [this](const PlacedCsv& placed) {
        TakePlacedCSV(*this, placed, true);
        return csvPath;
    });
}

bool CCollectionInfo::SearchCSV()
{
    RecordLock lock = LockRecord();
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || doc->csvHuntFolders.empty())
        return false;
    const std::string name = GetFileNamePart(csvPath);
    if (name.empty())
        return false;
    std::vector<std::string> patterns;
    BuildCSVSearchPatterns(name, patterns);
    std::vector<std::string> files;
    for (const std::string& folder : doc->csvHuntFolders)
        AddCsvFiles(folder, files);
    return TakeHuntedCSV(files, patterns);
}

bool CCollectionInfo::TakeHuntedCSV(const std::vector<std::string>& files, const std::vector<std::string>& patterns)
{
    RecordLock lock = LockRecord();
    CsvHuntOwner hunt = CsvHuntOwner::Of(*this);
    return HuntCsvFiles(hunt, files, patterns, [this](const PlacedCsv& placed) {
        TakePlacedCSV(*this, placed, true);
        return csvPath;
    });
}

void LogCSVChange(CCollectionInfo& c)
{
    const std::string previous = c.GetOldCSVName().empty() ? std::string("None") : c.GetOldCSVName();
    GetLogList().AddText(MakePurpleText("Changed") + " CSV for " + c.GetName() + ". New file: " + c.GetCSVName() +
                         " - Old file (no longer existing) : " + previous);
}
