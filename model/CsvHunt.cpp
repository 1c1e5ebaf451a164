#include <string>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/FolderListers.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/CsvNames.h"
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

bool CCollectionInfo::HuntMissingCSV()
{
    RecordLock lock = LockRecord();
    const std::string name = GetFileNamePart(csvPath);
    if (name.empty() || csvPath.find('\\') == std::string::npos)
        return false;
    std::vector<std::string> patterns;
    BuildCSVSearchPatterns(name, patterns);
    std::vector<std::string> files;
    AddCsvFiles(csvPath.substr(0, csvPath.rfind('\\') + 1), files);
    return TakeHuntedCSV(files, patterns);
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
    std::string text;
    bool assigned = false, handled = false;
    for (const std::string& pattern : patterns) {
        for (const std::string& file : files) {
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
            const bool ok = CompareWithRepositoryCSV(text, csvPath, file);
            if (ok && !iOwnCsv && (state == COLL_NOT_LOADED || !IsBurned())) {
                handled = true;
                if (!AssignNewCSV(file, true).empty())
                    assigned = true;
                continue;
            }
            MoveOldCSV(file);
            if (state != COLL_NOT_LOADED && IsBurned())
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

void LogCSVChange(CCollectionInfo& c)
{
    const std::string previous = c.GetOldCSVName().empty() ? std::string("None") : c.GetOldCSVName();
    GetLogList().AddText(MakePurpleText("Changed") + " CSV for " + c.GetName() + ". New file: " + c.GetCSVName() +
                         " - Old file (no longer existing) : " + previous);
}
