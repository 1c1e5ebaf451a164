/*
 * Looks through the sections of the finals ini for collections that have been final long enough
 * and still have a folder below the removed folder, and announces them to the view sink. Nothing
 * is deleted from disk here. Sections whose collection or folder can't be found are dropped from
 * the ini on the way.
 */
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/IniStore.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Paths.h"

namespace {

constexpr int kHoursBeforePurge = 120;
constexpr int kDuePerCall = 5;

}  // namespace

std::string CNimbarCheckDoc::GetRemovedFolderFor(const std::string& collectionName) const
{
    const std::string name = TrimBlanks(collectionName);
    if (!IsSafeSingleName(name))
        return {};
    return GetRemovedFolder() + name;
}

bool CNimbarCheckDoc::CheckFinalCollections()
{
    const std::string file = GetFinalIniPath();
    IniDoc finals;
    finals.Load(file);
    std::vector<std::string> names;
    for (const IniDoc::Section& s : finals.Sections())
        names.push_back(s.name);

    int due = 0;
    for (const std::string& section : names) {
        if (due >= kDuePerCall)
            break;
        CollectionPtr c = FindCollectionByName(UpperAnsi(section));
        if (!c) {
            DeleteIniSection(section, file);
            continue;
        }
        const std::string folder = GetRemovedFolderFor(c->GetName());
        if (folder.empty() || !IsDirectoryPath(folder)) {
            DeleteIniSection(c->GetName(), file);
            continue;
        }
        // Strictly more: at exactly 120 hours a collection waits for a later call. Only
        // collections past the limit raise the count, so dropped sections don't use up the five
        // places.
        if (c->GetHoursSinceFinal(&finals) > kHoursBeforePurge) {
            if (ViewSink* sink = GetViewSink())
                sink->UpdateAllViews(HINT_PURGE_DUE, c->GetName());
            ++due;
        }
    }
    return true;
}
