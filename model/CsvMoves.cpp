#include <string>

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"

using namespace acc;

namespace {

// Moves or copies a file to exactly `to`, which must be free: 1 done, 0 not,
// -1 no room on the destination.
int PlaceFile(const std::string& from, const std::string& to, bool move)
{
    if (plat::IsRegularFile(to) || plat::IsDirectory(to))
        return 0;
    return ::CopyOrMoveFile(from, to, move);
}

// The LastUsedCSV of the settings store follows a moved CSV.
void RefreshLastUsedCSV(CCollectionInfo& c)
{
    if (!RemoveQuotes(ReadBString(c, "LastUsedCSV", 2048)).empty())
        c.SetVerified(c.state == COLL_ONLINE ? c.verifiedCount : c.count);
}

}  // namespace

bool CCollectionInfo::MoveCSV(bool move)
{
    RecordLock lock = LockRecord();
    const std::string oldPath = csvPath;
    const std::string target = GetDefaultCSVFolder() + GetFileNamePart(oldPath);
    const bool hadCSV = HasCSVFile(false);
    // Without a CSV path the path becomes the default folder.
    if (IsSameTextNoCase(target, oldPath))
        return false;
    if (plat::IsRegularFile(target))
        MoveOldCSV(target);
    if (move && acc::IsOnCdRomDrive(oldPath))
        move = false;
    if (hadCSV && PlaceFile(oldPath, target, move) != 1)
        return false;
    SetCSVPath(target, true, false);
    RefreshLastUsedCSV(*this);
    if (hadCSV)
        AddLogLine(MakeGreenText("CSV for " + collectionName + " was successfully " + (move ? "moved" : "copied") +
                                 " from " + GetFolderWithBackslash(oldPath) + " to " + GetFolderWithBackslash(target)));
    else
        AddLogLine(MakeGreenText("CSV for " + collectionName + " not found. Path set to " +
                                 GetFolderWithBackslash(target)));
    return true;
}

bool CCollectionInfo::MoveCSVToLocation(const std::string& folder)
{
    RecordLock lock = LockRecord();
    if (!HasCSVFile(false))
        return false;
    const std::string oldPath = csvPath;
    const std::string target = AddTrailingBackslash(folder) + GetFileNamePart(oldPath);
    if (IsSameTextNoCase(target, oldPath)) {
        AddLogLine(MakeGreenText("CSV for " + collectionName + " is already at the location (" +
                                 GetFolderWithBackslash(target) + ")"));
        return true;
    }
    if (plat::IsRegularFile(target))
        MoveOldCSV(target);
    if (PlaceFile(oldPath, target, true) == 1) {
        SetCSVPath(target, true, true);
        RefreshLastUsedCSV(*this);
        AddLogLine(MakeGreenText("CSV for " + collectionName + " was successfully moved from " +
                                 GetFolderWithBackslash(oldPath) + " to " + GetFolderWithBackslash(target)));
    }
    return true;
}

bool CCollectionInfo::MoveReport()
{
    RecordLock lock = LockRecord();
    if (state == COLL_NOT_SET_UP || state == COLL_NOT_LOADED)
        return false;
    const std::string defaultPath = GetDefaultReportPath();
    const std::string current = GetReportPath();
    if (IsSameTextNoCase(defaultPath, current))
        return false;
    bool moved = false;
    if (HasReportFile()) {
        // A file already at the default path stays; so does this report then.
        if (PlaceFile(current, defaultPath, true) == 1) {
            AddLogLine(MakeGreenText("Report for " + collectionName + " was successfully moved from " + current +
                                     " to " + defaultPath));
            moved = true;
        }
        SetReportPath(defaultPath);
    } else {
        SetReportPath(state == COLL_ONLINE ? defaultPath : std::string());
    }
    return moved;
}

void CCollectionInfo::PurgeRemovedPath()
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const std::string path = doc ? doc->GetRemovedFolderFor(collectionName) : std::string();
    if (!path.empty() && IsDirectoryPath(path)) {
        const bool ok = !doc->IsProtectedFolder(path) && DeleteFolderToRecycleBin(path, true);
        if (ok)
            AddLogLine("\"Removed\" path for " + collectionName + " purged - (" + path + "\\)");
        else
            AddLogLine(MakeRedText("Could not purge path for " + collectionName + " - (" + path + "\\)"));
    }
    SetFinalTime(true);
}

void CCollectionInfo::Nuke()
{
    const std::string folder = GetPath();
    const std::string triggerFile = GetTriggerPath();
    if (!triggerFile.empty())
        plat::WritePrivateProfileString(collectionName.c_str(), nullptr, nullptr, triggerFile);
    mdl::GetCollectionStore().DeleteSection(collectionName);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (doc && IsSafeSingleName(collectionName)) {
        const std::string cache = doc->GetCacheFolder() + collectionName;
        for (const char* ext : {".cac", ".zip"})
            if (plat::IsRegularFile(cache + ext))
                plat::DeleteFile(cache + ext);
    }
    if (!TrimBlanks(folder).empty() && ::IsDirectory(folder))
        ::RemoveFolderIfEmpty(folder);
}
