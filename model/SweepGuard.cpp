#include "model/SweepGuard.h"

#include <utility>

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Paths.h"

namespace {

bool IsDriveRoot(const std::string& path)
{
    return (path.size() == 2 && path[1] == ':') || plat::NativePath(path) == "/";
}

}  // namespace

bool IsSameOrBelowFolder(const std::string& inner, const std::string& outer)
{
    const std::string a = UpperAnsi(AddTrailingBackslash(inner));
    const std::string b = UpperAnsi(AddTrailingBackslash(outer));
    return b.size() > 1 && a.compare(0, b.size(), b) == 0;
}

std::string SweepGuard::Reason() const
{
    if (inside.empty())
        return {};
    const ProtectedFolder& p = inside.front();
    if (UpperAnsi(p.folder) == UpperAnsi(folder))
        return p.collection ? "is also " + p.what : "is " + p.what;
    return "holds " + p.what + " (" + p.folder + ")";
}

const ProtectedFolder* SweepGuard::Protecting(const std::string& path) const
{
    for (const ProtectedFolder& p : inside)
        if (IsSameOrBelowFolder(path, p.folder))
            return &p;
    return nullptr;
}

SweepGuard CNimbarCheckDoc::GetSweepGuard(const std::string& folder, const std::string& collection) const
{
    SweepGuard g;
    const std::string path = StripTrailingBackslashes(TrimBlanks(folder));
    g.folder = path + "\\";
    if (path.empty() || IsDriveRoot(path)) {
        g.inside.push_back({g.folder, path.empty() ? "no folder" : "a drive root", nullptr, true});
        if (path.empty())
            return g;
    }
    const std::pair<std::string, const char*> own[] = {
        {programFolder, "the program's folder"},   {scriptFolder, "the script's folder"},
        {mircFolder, "the IRC client's folder"},   {GetSettingsFolderPath(), "the settings folder"},
        {triggerFolder, "the trigger folder"},     {GetExtraFolder(), "the extra folder"},
        {GetRemovedFolder(), "the Removed folder"}, {defaultCsvFolder, "the CSV folder"},
        {defaultReportFolder, "the report folder"},
    };
    for (const auto& [f, what] : own)
        if (!StripTrailingBackslashes(TrimBlanks(f)).empty() && IsSameOrBelowFolder(f, path))
            g.inside.push_back({AddTrailingBackslash(StripTrailingBackslashes(f)), what});
    // Every collection is looked at (any thread may ask: each folder is read
    // under its record's lock): one upper-case copy of its folder, the rest
    // only for the folders that count.
    const std::string upperPath = UpperAnsi(g.folder);
    const std::vector<CollectionPtr> all = TakeCollections();  // a reload may replace the list
    for (const CollectionPtr& c : all) {
        if (!c || (!collection.empty() && EqualsNoCase(c->GetName(), collection)))
            continue;
        std::string f;
        {
            RecordLock lock = c->LockRecord();
            f = c->GetPath();
        }
        f = StripTrailingBackslashes(TrimBlanks(f));
        if (f.empty())
            continue;
        const std::string upperF = UpperAnsi(f + "\\");
        const bool inside = upperF.compare(0, upperPath.size(), upperPath) == 0;  // the collection's folder is in it
        const bool around = !inside && upperPath.compare(0, upperF.size(), upperF) == 0;  // or holds it
        if (!inside && !around)
            continue;
        ProtectedFolder p{f + "\\", "the folder of collection " + c->GetName(), c};
        (inside ? g.inside : g.around).push_back(std::move(p));
    }
    return g;
}

bool CNimbarCheckDoc::IsProtectedFolder(const std::string& folder, const std::string& collection) const
{
    return !GetSweepGuard(folder, collection).MaySweep();
}
