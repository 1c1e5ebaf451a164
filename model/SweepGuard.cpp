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
    const std::vector<CollectionPtr> all = collections;  // a reload may replace the list
    for (const CollectionPtr& c : all) {
        if (!c || (!collection.empty() && UpperAnsi(c->GetName()) == UpperAnsi(collection)))
            continue;
        const std::string f = StripTrailingBackslashes(TrimBlanks(c->GetPath()));
        if (f.empty())
            continue;
        ProtectedFolder p{f + "\\", "the folder of collection " + c->GetName(), c};
        if (IsSameOrBelowFolder(f, path))
            g.inside.push_back(std::move(p));
        else if (IsSameOrBelowFolder(path, f))
            g.around.push_back(std::move(p));
    }
    return g;
}

bool CNimbarCheckDoc::IsProtectedFolder(const std::string& folder, const std::string& collection) const
{
    return !GetSweepGuard(folder, collection).MaySweep();
}
