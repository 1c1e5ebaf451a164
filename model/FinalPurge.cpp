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

// True when `inner` is `outer` itself or lies below it (Windows form, without case).
bool IsSameOrBelow(const std::string& inner, const std::string& outer)
{
    const std::string a = UpperAnsi(AddTrailingBackslash(inner));
    const std::string b = UpperAnsi(AddTrailingBackslash(outer));
    return b.size() > 1 && a.compare(0, b.size(), b) == 0;
}

}  // namespace

std::string CNimbarCheckDoc::GetRemovedFolderFor(const std::string& collectionName) const
{
    const std::string name = TrimBlanks(collectionName);
    if (!IsSafeSingleName(name))
        return {};
    return GetRemovedFolder() + name;
}

bool CNimbarCheckDoc::IsProtectedFolder(const std::string& folder) const
{
    const std::string path = StripTrailingBackslashes(folder);
    if (path.empty() || (path.size() == 2 && path[1] == ':') || plat::NativePath(path) == "/")
        return true;
    for (const std::string& own : {programFolder, scriptFolder, mircFolder, triggerFolder, GetSettingsFolderPath(),
                                   GetExtraFolder(), GetRemovedFolder()})
        if (!TrimBlanks(own).empty() && IsSameOrBelow(own, path))
            return true;
    return false;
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
        if (c->GetHoursSinceFinal(&finals) > kHoursBeforePurge) {
            if (ViewSink* sink = GetViewSink())
                sink->UpdateAllViews(HINT_PURGE_DUE, c->GetName());
            ++due;
        }
    }
    return true;
}
