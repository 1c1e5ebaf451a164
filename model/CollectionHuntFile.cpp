#include "model/CollectionHuntFile.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/CsvNames.h"
#include "model/FolderTaking.h"
#include "model/NimbarCheckDoc.h"
#include "model/PathTemplates.h"
#include "model/SweepGuard.h"
#include "platform/ProfileIni.h"

#include <utility>

namespace {

// Replaces the whole section by the lines given (the script and the loads
// see either the old section or the new one, never a half).
bool ReplaceSection(const std::string& section, const std::vector<std::pair<std::string, std::string>>& lines,
                    const std::string& file)
{
    bool ok = true;
    {
        plat::ProfileWriteBatch batch;
        plat::WritePrivateProfileString(section.c_str(), nullptr, nullptr, file);
        for (const auto& [key, value] : lines)
            ok = plat::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), file) && ok;
        ok = batch.Flush() && ok;
    }
    // Read back what was written, as every settings write is.
    for (const auto& [key, value] : lines)
        if (plat::ProfileGetString(section, key, "\x01", file) != value) {
            AddLogLine(MakeRedText(file + " Could be corrupted. Expected " + value + " But received " +
                                   plat::ProfileGetString(section, key, "", file)));
            ok = false;
        }
    return ok;
}

}  // namespace

std::string PrepareCollectionHuntFile(CNimbarCheckDoc& doc)
{
    if (!doc.huntTriggers.empty() && doc.huntTriggers.front())
        return doc.huntTriggers.front()->GetPath();
    const std::string file = doc.GetTriggerFolder() + "CollectionHunt.trq";
    WriteIniString("Info", "Name", "Collection Hunt", file);
    WriteIniString("Info", "ID", "NMCCH1", file);
    return file;
}

CollectionHuntResult AddCsvsToCollectionHunt(CNimbarCheckDoc& doc, const std::vector<std::string>& csvPaths,
                                             const std::string& outputFolder)
{
    CollectionHuntResult result;
    result.triggerFile = PrepareCollectionHuntFile(doc);
    const std::string base = AddTrailingBackslash(outputFolder);
    const std::string shard = doc.GetGhostUnderscoreShardPath();
    for (const std::string& csv : csvPaths) {
        const std::string name = GetCSVNameWithoutTags(csv);
        const std::string folder = MakeSafeFolderName(name);
        const std::string key = MakeAlphanumericKey(folder);
        // The folder name becomes a folder and the key a section name: both
        // come from a file name the user picked, so neither may carry a path.
        if (key.empty() || !IsSafeSingleName(folder) || csv.find_first_of("\r\n") != std::string::npos) {
            AddLogLine(MakeRedText("Not added to the collection hunt (no usable name): " + csv));
            result.skipped.push_back(csv);
            continue;
        }
        // A folder there that holds files the list does not name is not
        // given to a new record: its check would set them aside. One the
        // record names already stays its own.
        const std::string place = base + folder + "\\";
        std::string named;
        plat::ProfileFindString(key, "Path", result.triggerFile, named);
        named = TrimBlanks(RemoveQuotes(named));
        if (named.empty() || !IsSameFolder(named, place))
            if (const FolderStrangers found = FindFolderStrangers(place, csv); found.Any()) {
                AddLogLine(MakeRedText("Not added to the collection hunt: " + StripTrailingBackslashes(place) +
                                       " holds files that " + csv + " does not name (" + found.List() +
                                       "); they stay where they are"));
                result.skipped.push_back(csv);
                continue;
            }
        const bool a = ReplaceSection(key,
                                      {{"Name", name}, {"csv", csv}, {"Path", place}, {"Count", "0"}},
                                      result.triggerFile);
        const bool b = ReplaceSection(key, {{"VerifiedSize", "0"}, {"Verified", "0"}}, shard);
        result.ok = result.ok && a && b;
        result.written.push_back(key);
    }
    return result;
}
