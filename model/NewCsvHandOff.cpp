/*
 * Puts a delivered CSV in place of a collection's current one, and decides whether a repository
 * CSV may do so. AssignNewCsvFile works by moves: the current file goes to a .Tmp name, the new
 * one to the collection's folder, the old one on to OldCSV, and only then is the record's path
 * set. The checksum comparison serves both this assignment and AcceptRepositoryCsv.
 */
#include "model/NewCsvHandOff.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/CsvNames.h"
#include "model/NimbarCheckDoc.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

bool FileCrc(const std::string& path, uint32_t& crc)
{
    return plat::NativeFileCrc32(plat::NativePath(path), crc);
}

// A file whose checksum cannot be taken counts as different, so a failed read is not mistaken for
// equal content.
bool CrcDiffers(const std::string& a, const std::string& b)
{
    uint32_t ca = 0, cb = 0;
    return !FileCrc(a, ca) || !FileCrc(b, cb) || ca != cb;
}

}  // namespace

std::string AssignNewCsvFile(CCollectionInfo& c, const std::string& newPath, bool copyIfNoPath)
{
    const std::string name = c.GetName();
    if (newPath.find('\\') == std::string::npos)
        return {};
    if (GetFileSize64(newPath) == 0) {
        AddLogLine(MakeRedText("Zero size CSV " + name + " " + GetFileNamePart(newPath)));
        if (plat::IsRegularFile(newPath))
            plat::CarefulDelete(newPath, true);
        return {};
    }
    const std::string fileName = CsvNameFromZipName(GetFileNamePart(newPath));
    if (!IsSafeSingleName(fileName))
        return {};
    const std::string current = c.GetCSVName();
    const bool hadCsv = c.HasCSVFile(false);
    // Compared before the moves, while both files still lie under these names.
    const bool crcDiffers = !hadCsv || CrcDiffers(current, newPath);
    std::string folder, oldName;
    c.SplitCSVPath(folder, oldName);
    folder = TrimBlanks(folder);
    if (folder.empty())
        folder = AddTrailingBackslash(TrimBlanks(c.GetDefaultCSVFolder()));
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const std::string oldDir = (doc ? doc->GetExtraFolder() : std::string()) + "OldCSV\\";

    // The old file steps aside first, so the new one can take its name.
    std::string aside;
    if (hadCsv) {
        const auto r = plat::CarefulMove(current, current + ".Tmp");
        if (!r.ok) {
            AddLogLine(MakeRedText("Could not move " + newPath + " to " + folder + fileName));
            return {};
        }
        aside = r.destination;
    }
    std::string target = folder + fileName;
    if (!EqualsNoCase(newPath, target)) {
        const auto r = plat::CarefulMove(newPath, target);
        if (!r.ok) {
            // Moves the old file back to its own name, because the record's path has not changed
            // and must still lead to it.
            if (!aside.empty())
                plat::CarefulMove(aside, current);
            AddLogLine(MakeRedText("Could not move " + newPath + " to " + target));
            return {};
        }
        target = r.destination;
    }
    // By now the new file is in place, so a failed archiving is only logged and the assignment
    // goes on.
    if (!aside.empty() && !plat::CarefulMove(aside, oldDir + oldName).ok)
        AddLogLine(MakeRedText("Could not move old csv for " + name));
    // Same path and same content: the record has nothing new to note, so the caller gets ""
    // although the files were exchanged.
    if (UpperAnsi(target) == UpperAnsi(current) && !crcDiffers)
        return {};
    c.SetCSVPath(target, copyIfNoPath, false);
    // Only changed content gets here with an unchanged path, and the path alone would not show the
    // replacement.
    if (UpperAnsi(target) == UpperAnsi(current)) {
        c.previousCsvPath += " - Different CRC32";
        c.lastUsedCsv += " - Different CRC32";
    }
    return c.GetCSVName();
}

bool AcceptRepositoryCsv(std::string& text, const std::string& currentPath, const std::string& candidatePath)
{
    if (!plat::IsRegularFile(currentPath))
        return true;
    bool higherTag = false;
    const int v = CompareCSVVersions(CountCSVLines(currentPath), CountCSVLines(candidatePath), currentPath,
                                     candidatePath, higherTag);
    // 1 means the candidate wins. Checksums are compared only for a tie, the one case that fills
    // text.
    if (v == 1)
        return true;
    if (v == 0 && CrcDiffers(currentPath, candidatePath)) {
        text = GetFileNamePart(candidatePath) + " is different on repository" + GetFileNamePart(currentPath);
        return true;
    }
    return false;
}

void ClearNewCsvMark(CCollectionInfo& c)
{
    c.newCsvFound = false;
    c.newCsvName.clear();
    c.SetCSVNote({});
}
