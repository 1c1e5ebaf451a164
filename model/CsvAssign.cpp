#include <cstdio>
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/ShellFileOps.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvNames.h"
#include "model/CsvPlacing.h"
#include "model/KnownFiles.h"
#include "model/ModelHooks.h"
#include "model/NewCsv.h"
#include "model/NimbarCheckDoc.h"
#include "platform/FileOps.h"
#include "platform/FolderIdentity.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

std::string OldCsvFolder()
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->GetExtraFolder() + "OldCSV\\" : std::string();
}

// CRC-32 of a file; false when it cannot be read.
bool FileCrc(const std::string& path, uint32_t& crc)
{
    return !path.empty() && plat::NativeFileCrc32(plat::NativePath(path), crc);
}

bool CrcDiffers(const std::string& a, const std::string& b)
{
    uint32_t ca = 0, cb = 0;
    const bool ra = FileCrc(a, ca), rb = FileCrc(b, cb);
    return ra != rb || ca != cb;
}

// Moves a file to exactly `to`; never replaces a file there. -1 no room,
// 1 moved, 0 not moved.
int MoveToFreeSpot(const std::string& from, const std::string& to)
{
    if (plat::IsRegularFile(to) || plat::IsDirectory(to))
        return 0;
    std::string landed;
    const int r = ::CopyOrMoveFile(from, to, true, &landed);
    return r;
}

// Why the file at `path` may not be archived for collection `name` (or
// stand aside for its new list): the program knows it as something else
// than that collection's list, or the OldCSV folder leads where nothing is
// written. Empty when it may; else the reason, logged in red.
std::string RefusedArchive(const std::string& path, const std::string& name)
{
    const KnownFiles known = KnownFiles::Take();
    std::string why = known.WorkFolderRefusal(OldCsvFolder());
    if (why.empty())
        if (const std::string what = known.KnownAsOther(path, {name, FileRole::List}); !what.empty())
            why = path + " is " + what;
    if (!why.empty())
        AddLogLine(MakeRedText("The old CSV of " + name + " is not archived: " + why), name);
    return why;
}

}  // namespace

bool ArchiveOldCSV(const std::string& path, const std::string& collectionName)
{
    const std::string oldDir = OldCsvFolder();
    if (path.empty() || oldDir.empty() || !plat::IsRegularFile(path))
        return false;
    if (!RefusedArchive(path, collectionName).empty())
        return false;
    acc::CreateFolderPath(oldDir);
    // An archived file of the same name stays: this one gets a free name.
    const bool ok = ::CopyOrMoveFile(path, oldDir + GetFileNamePart(path), true) > 0;
    AddLogLine("Moved " + path + " to " + oldDir, collectionName);
    return ok;
}

bool CCollectionInfo::MoveOldCSV(const std::string& path) { return ArchiveOldCSV(path, collectionName); }

std::string OtherCollectionWithCsv(const std::string& path, const std::string& self)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || TrimBlanks(path).empty())
        return {};
    const bool exists = plat::IsRegularFile(path);
    const std::string fileName = GetFileNamePart(path);
    plat::FolderResolver places;
    for (const CollectionPtr& c : doc->TakeCollections()) {
        if (!c || EqualsNoCase(c->GetName(), self))
            continue;
        std::string theirs;
        {
            RecordLock lock = c->LockRecord();
            theirs = TrimBlanks(c->csvPath);
        }
        if (theirs.empty())
            continue;
        if (EqualsNoCase(GetFileNamePart(theirs), fileName) && places.SamePlace(theirs, path))
            return c->GetName();
        if (exists && plat::SameFile(theirs, path))
            return c->GetName();
    }
    return {};
}

bool MakeRoomForCsv(std::string& to, const std::string& name, const CsvHandOvers* handedOver)
{
    if (!plat::IsRegularFile(to))
        return true;
    std::string owner;
    if (handedOver)
        for (const auto& [path, collection] : *handedOver)
            if (!EqualsNoCase(collection, name) && plat::SameFile(path, to)) {
                owner = collection;
                break;
            }
    if (owner.empty())
        owner = OtherCollectionWithCsv(to, name);
    std::string what = owner.empty() ? std::string() : "the CSV of " + owner;
    if (what.empty())
        what = KnownAsOther(to, {name, FileRole::List});  // a file the program knows otherwise stays too
    if (what.empty()) {
        ArchiveOldCSV(to, name);
        return true;
    }
    const std::string free = plat::NumberedFreeName(to);
    if (free.empty()) {
        AddLogLine(MakeRedText(to + " is " + what + " and no free name is left beside it"), name);
        return false;
    }
    AddLogLine(to + " is " + what + ": the CSV of " + name + " goes to " + free, name);
    to = free;
    return true;
}

bool CCollectionInfo::CompareWithRepositoryCSV(std::string& text, const std::string& currentPath,
                                               const std::string& candidatePath)
{
    if (!plat::IsRegularFile(currentPath))
        return true;
    auto& compare = GetModelHooks().compareCsvLists;
    if (!compare)
        return false;
    CsvListComparison lists;
    std::string reason;
    if (!compare(currentPath, candidatePath, lists, reason)) {
        AddLogLine(MakeRedText(GetFileNamePart(candidatePath) + " is not a usable CSV: " + reason));
        return false;
    }
    const bool enough = double(lists.matchedCurrent) >= double(lists.currentRows) * 0.1;
    const bool crcDiffers = CrcDiffers(currentPath, candidatePath);
    bool higherTag = false;
    const int v = CompareCSVVersions(lists.currentRows, lists.candidateRows, currentPath, candidatePath, higherTag);
    if (v == 1) {
        if (enough || higherTag)
            return true;
        text = GetFileNamePart(candidatePath) + " does not have enough files that matches the files in " +
               GetFileNamePart(currentPath);
        return false;
    }
    if (v == 0 && crcDiffers) {
        text = GetFileNamePart(candidatePath) + " is different on repository" + GetFileNamePart(currentPath);
        return true;
    }
    return false;
}

CsvOwner CsvOwner::Of(const CCollectionInfo& c)
{
    CsvOwner o;
    o.name = c.GetName();
    o.displayName = c.displayName;
    o.csvPath = c.GetCSVName();
    o.defaultCsvFolder = c.GetDefaultCSVFolder();
    return o;
}

PlacedCsv PlaceNewCSV(const CsvOwner& owner, const std::string& newPath)
{
    const std::string& collectionName = owner.name;
    const std::string& current = owner.csvPath;
    PlacedCsv result;
    const bool hadCSV = !current.empty() && plat::IsRegularFile(current);
    const bool crcDiffers = CrcDiffers(current, newPath);
    const auto slash = newPath.rfind('\\');
    if (slash == std::string::npos)
        return {};

    if (::GetFileSize64(newPath) == 0) {
        AddLogLine(MakeRedText("Zero size CSV " + collectionName + " " + GetFileNamePart(newPath)));
        if (plat::IsRegularFile(newPath))
            DeleteFileOrRecycle(true, newPath);
        return {};
    }
    // The collection's CSV path names a file the program knows otherwise:
    // it is neither archived nor replaced, and no new list is placed.
    if (hadCSV && !RefusedArchive(current, collectionName).empty())
        return {};
    const std::string fileName = CsvNameFromZipName(newPath.substr(slash + 1));
    if (!IsSafeSingleName(fileName, NameRule::NoQuote)) {
        AddLogLine(MakeRedText("New CSV for " + collectionName + " not taken: " + newPath +
                               " - the name cannot stand in the trigger file"));
        return {};
    }
    if (auto& check = GetModelHooks().checkCsvList) {
        std::string reason;
        if (!check(newPath, false, reason)) {
            AddLogLine(MakeRedText("New CSV for " + collectionName + " not taken: " + newPath + " - " + reason));
            return {};
        }
    }

    std::string folder, oldName;
    if (const auto p = current.rfind('\\'); p != std::string::npos) {
        folder = current.substr(0, p + 1);
        oldName = current.substr(p + 1);
    }
    const std::string oldDir = OldCsvFolder();
    folder = TrimBlanks(folder);
    if (folder.empty())
        folder = TrimBlanks(owner.defaultCsvFolder);

    // The current CSV steps aside under a temporary name (a free one when a
    // stale temporary file lies there) so the new file can take its name.
    std::string tmpPath;
    if (plat::IsRegularFile(current)) {
        if (::CopyOrMoveFile(current, current + ".Tmp", true, &tmpPath) <= 0)
            tmpPath.clear();
    }

    std::string target = folder + fileName;
    bool placed = true;
    if (!EqualsNoCase(newPath, target)) {
        // Another file under the target name is archived first, never
        // replaced; another collection's CSV stays, and this one takes a
        // free name.
        if (!EqualsNoCase(target, current))
            placed = MakeRoomForCsv(target, collectionName);
        placed = placed && MoveToFreeSpot(newPath, target) > 0;
    }

    if (!placed) {
        if (!tmpPath.empty())
            MoveToFreeSpot(tmpPath, current);
        AddLogLine(MakeRedText("Could not move " + newPath + " to " + target));
        return {};
    }

    if (!tmpPath.empty()) {
        acc::CreateFolderPath(oldDir);
        const int r = ::CopyOrMoveFile(tmpPath, oldDir + oldName, true);
        if (r < 0) {
            AddLogLine(MakeRedText("Could not move old csv for " + collectionName + ". Drive " +
                                   oldDir.substr(0, 1) + ": is full"));
        } else if (r == 0) {
            AddLogLine(MakeRedText("Could not move old csv for " + collectionName));
        }
    }

    const bool sameName = UpperAnsi(target) == UpperAnsi(current);
    if (sameName && !crcDiffers) {
        result.identical = true;  // the identical old file is archived, its copy took its place
        return result;
    }
    result.path = target;
    result.sameName = sameName;
    result.hadCSV = hadCSV;
    return result;
}

std::string TakePlacedCSV(CCollectionInfo& c, const PlacedCsv& placed, bool copyIfNoPath)
{
    RecordLock lock = c.LockRecord();
    if (placed.path.empty())
        return {};
    c.SetCSVPath(placed.path, copyIfNoPath, false);
    if (placed.sameName) {
        c.previousCsvPath += " - Different CRC32";
        c.lastUsedCsv += " - Different CRC32";
    }
    if (c.IsBurned()) {
        char line[1024];
        if (placed.hadCSV && !c.IsOffline()) {
            std::snprintf(line, sizeof line,
                          "New CSV assigned to already burned collection! Trigger : %s Collection : %s CD Volume : "
                          "%s Burned status revoked for this collection",
                          c.collectionName.c_str(), c.displayName.c_str(), c.GetCDName().c_str());
            AddLogLine(line);
            c.SetBurned(std::string());
            c.SetHDBackupName(std::string());
        } else {
            std::snprintf(line, sizeof line,
                          "New CSV assigned to already burned collection! Trigger : %s Collection : %s CD Volume : %s",
                          c.collectionName.c_str(), c.displayName.c_str(), c.GetCDName().c_str());
            AddLogLine(line);
        }
    }
    return c.csvPath;
}

std::string CCollectionInfo::AssignNewCSV(const std::string& newPath, bool copyIfNoPath)
{
    RecordLock lock = LockRecord();
    return TakePlacedCSV(*this, PlaceNewCSV(CsvOwner::Of(*this), newPath), copyIfNoPath);
}

bool CCollectionInfo::TakeCSVFromFolder(const std::string& path)
{
    RecordLock lock = LockRecord();
    auto logChanged = [this](const std::string& oldCsv) {
        if (auto& log = GetModelHooks().logCSVChanged)
            log(*this, oldCsv, csvPath);
        else
            AddLogLine(MakePurpleText("Changed") + " CSV for " + collectionName + ". New file: " + csvPath,
                       collectionName);
    };
    if (iOwnCsv || (IsBurned() && state != COLL_NOT_LOADED)) {
        if (HasCSVFile(true)) {
            MoveOldCSV(path);
            return false;
        }
    }
    const std::string before = csvPath;
    // A file that could not be placed is no change, whatever the step.
    auto take = [&] {
        if (AssignNewCSV(path, true).empty())
            return false;
        logChanged(before);
        NotifyNewLog(collectionName);
        return true;
    };
    if (csvPath.empty() || !HasCSVFile(false))
        return take();
    std::string text;
    const bool ok = CompareWithRepositoryCSV(text, csvPath, path);
    if (!text.empty())
        SetCSVNote(text);
    if (ok)
        return take();
    MoveOldCSV(path);
    return false;
}
