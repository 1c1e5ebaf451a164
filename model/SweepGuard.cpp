#include "model/SweepGuard.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "foundation/FileUtils.h"
#include "foundation/IniStore.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/KnownFiles.h"
#include "model/NimbarCheckDoc.h"
#include "model/TriggerSettings.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Trash.h"

namespace {

bool IsDriveRootText(const std::string& path)
{
    return path.size() == 2 && path[1] == ':';
}

// The root of the file system, or the folder of a drive letter, however the
// path reaches it.
bool IsDriveRoot(plat::FolderResolver& r, const std::string& folder)
{
    const plat::ResolvedFolder& f = r.Folder(folder);
    if (f.mapped && f.native == "/")
        return true;
    for (const auto& [letter, root] : plat::GetDriveMap())
        if (plat::SameFolder(f, r.Folder(std::string(1, letter) + ":\\")))
            return true;
    return false;
}

// Where folders lie in their file systems (the mount table), for those
// that exist: a folder reached through another mount of the same disk (a
// bind mount of a sub-folder) lies where it lies on that disk.
std::vector<plat::FileSystemPlace> PlacesOf(const std::vector<const plat::ResolvedFolder*>& folders)
{
    std::vector<std::string> natives;
    natives.reserve(folders.size());
    for (const plat::ResolvedFolder* f : folders)
        natives.push_back(f && f->mapped && f->exists ? f->native : std::string());
    return plat::PlacesInFileSystem(natives);
}

// `inner` is `outer` or lies below it on disk, however each is reached.
bool WithinOnDisk(const plat::ResolvedFolder& inner, const plat::FileSystemPlace& innerPlace,
                  const plat::ResolvedFolder& outer, const plat::FileSystemPlace& outerPlace)
{
    return plat::IsSameOrBelowFolder(inner, outer) || plat::PlaceWithin(innerPlace, outerPlace);
}

}  // namespace

struct SweepGuard::Elsewhere {
    std::vector<ProtectedFolder> folders;
    std::vector<std::shared_ptr<const plat::ResolvedFolder>> resolved;
    // Each identity of a folder or a folder above it -> that folder; made
    // when first asked (most guards are never asked).
    std::once_flag indexed;
    std::unordered_map<plat::FolderId, std::size_t, plat::FolderIdHash> index;
};

const ProtectedFolder* SweepGuard::Reached(const plat::FolderId& id) const
{
    if (!elsewhere)
        return nullptr;
    Elsewhere& e = *elsewhere;
    std::call_once(e.indexed, [&e] {
        for (ProtectedFolder& p : e.folders)
            if (p.collection && p.what.empty())
                p.what = "the folder of collection " + p.collection->GetName();
        // The folders themselves first: a folder that is one is named as
        // that one, not as a folder that holds another.
        for (std::size_t i = 0; i < e.resolved.size(); ++i)
            if (e.resolved[i]->mapped && e.resolved[i]->exists && !e.resolved[i]->chain.empty())
                e.index.emplace(e.resolved[i]->chain.front(), i);
        for (std::size_t i = 0; i < e.resolved.size(); ++i)
            if (e.resolved[i]->mapped && e.resolved[i]->exists)
                for (const plat::FolderId& above : e.resolved[i]->chain)
                    e.index.emplace(above, i);
    });
    auto it = e.index.find(id);
    return it == e.index.end() ? nullptr : &e.folders[it->second];
}

const ProtectedFolder* SweepGuard::Kept(const plat::FolderId& id) const
{
    for (std::size_t i = 0; i < keptIds.size(); ++i)
        if (keptIds[i] == id)
            return &kept[i];
    return nullptr;
}

const ProtectedFolder* SweepGuard::ReachedOnTheWay(const std::string& path) const
{
    if (!elsewhere)
        return nullptr;
    const plat::ResolvedFolder& self = resolver->Folder(folder);
    if (!self.mapped || !self.exists || self.chain.empty())
        return nullptr;
    // The identities of the path's folder and those above it, up to this folder.
    for (const plat::FolderId& id : resolver->FolderOf(path).chain) {
        if (id == self.chain.front())
            break;
        if (const ProtectedFolder* p = Reached(id))
            return p;
    }
    return nullptr;
}

bool IsSameOrBelowFolder(const std::string& inner, const std::string& outer)
{
    if (TrimBlanks(inner).empty() || TrimBlanks(outer).empty())
        return false;  // no folder
    return plat::IsSameOrBelowFolder(plat::ResolveFolder(AddTrailingBackslash(inner)),
                                     plat::ResolveFolder(AddTrailingBackslash(outer)));
}

bool IsSameFolder(const std::string& a, const std::string& b)
{
    if (TrimBlanks(a).empty() || TrimBlanks(b).empty())
        return false;  // no folder
    return plat::SameFolder(plat::ResolveFolder(AddTrailingBackslash(a)), plat::ResolveFolder(AddTrailingBackslash(b)));
}

std::string SweepGuard::Reason() const
{
    if (inside.empty())
        return {};
    const ProtectedFolder& p = inside.front();
    if (p.holds)
        return "lies in " + p.what + " (" + p.folder + ")";
    if (p.root || resolver->SameFolder(p.folder, folder))
        return p.collection ? "is also " + p.what : "is " + p.what;
    return "holds " + p.what + " (" + p.folder + ")";
}

const ProtectedFolder* SweepGuard::Protecting(const std::string& path) const
{
    if (inside.empty())
        return nullptr;
    // The path itself as it resolves: a file below a protected folder, or
    // the folder (or a link to it) itself.
    const plat::ResolvedFolder& at = resolver->Folder(path);
    for (const ProtectedFolder& p : inside)
        if (plat::IsSameOrBelowFolder(at, resolver->Folder(p.folder)))
            return &p;
    return nullptr;
}

SweepGuard CNimbarCheckDoc::GetSweepGuard(const std::string& folder, const std::string& collection,
                                          bool underRecordLock) const
{
    SweepGuard g;
    g.mounts = plat::MountGeneration();
    const std::string path = StripTrailingBackslashes(TrimBlanks(folder));
    g.folder = path + "\\";
    if (path.empty()) {
        g.inside.push_back({g.folder, "no folder", nullptr, true});
        return g;
    }
    if (IsDriveRootText(path))
        g.inside.push_back({g.folder, "a drive root", nullptr, true});
    // Each folder resolved once on disk: what is the same as or lies below
    // the folder asked about, however either is written.
    plat::FolderResolver& r = *g.resolver;
    const plat::ResolvedFolder& self = r.Folder(g.folder);
    std::vector<std::pair<std::string, std::string>> own = {
        {programFolder, "the program's folder"},   {scriptFolder, "the script's folder"},
        {mircFolder, "the IRC client's folder"},   {savedHaveFolder, "the script's SavedHave folder"},
        {GetSettingsFolderPath(), "the settings folder"},
        {triggerFolder, "the trigger folder"},     {GetExtraFolder(), "the extra folder"},
        {GetRemovedFolder(), "the Removed folder"}, {GetMissingCSVFolder(), "the MissingCSV folder"},
        {GetExtraFolder() + "OldCSV\\", "the OldCSV folder"}, {GetExtraFolder() + "NewCSV\\", "the NewCSV folder"},
    };
    // The folders of the lists and reports: the default ones and each
    // trigger's (the script's paths file).
    {
        std::set<std::string> triggers = {std::string()};
        for (const CollectionPtr& c : TakeCollections()) {
            if (!c)
                continue;
            RecordLock lock = underRecordLock ? c->TryLockRecord() : c->LockRecord();
            if (lock.owns_lock())
                triggers.insert(UpperAnsi(c->GetTriggerPath()));
        }
        std::set<std::string> seen;
        for (const std::string& t : triggers)
            for (const auto& [f, what] : {std::pair{GetCSVBasePath(t), "the CSV folder"},
                                          std::pair{GetReportBasePath(t), "the report folder"}})
                if (!TrimBlanks(f).empty() && seen.insert(UpperAnsi(AddTrailingBackslash(TrimBlanks(f)))).second)
                    own.emplace_back(f, what);
    }
    g.elsewhere = std::make_shared<SweepGuard::Elsewhere>();
    auto addElsewhere = [&g, &r](ProtectedFolder p, std::shared_ptr<const plat::ResolvedFolder> resolved) {
        if (!resolved)
            resolved = std::make_shared<const plat::ResolvedFolder>(r.Folder(p.folder));
        g.elsewhere->folders.push_back(std::move(p));
        g.elsewhere->resolved.push_back(std::move(resolved));
    };
    // Each folder is compared by what it is on disk: the folders above it
    // as it resolves, and where it lies in its file system.
    const plat::FileSystemPlace selfPlace = PlacesOf({&self}).front();
    for (const auto& [f, what] : own) {
        const std::string ownFolder = StripTrailingBackslashes(TrimBlanks(f));
        if (ownFolder.empty())
            continue;
        const plat::ResolvedFolder& theirs = r.Folder(ownFolder + "\\");
        if (WithinOnDisk(theirs, PlacesOf({&theirs}).front(), self, selfPlace))
            g.inside.push_back({ownFolder + "\\", what});
        else
            addElsewhere({ownFolder + "\\", what}, nullptr);
    }
    // Every collection is looked at (any thread may ask: each folder is read
    // under its record's lock), their folders resolved together.
    const std::vector<CollectionPtr> all = TakeCollections();  // a reload may replace the list
    std::vector<std::pair<CollectionPtr, std::string>> others;
    std::vector<std::string> folders;
    std::vector<std::string> otherNames;
    others.reserve(all.size());
    folders.reserve(all.size());
    g.elsewhere->folders.reserve(g.elsewhere->folders.size() + all.size());
    g.elsewhere->resolved.reserve(g.elsewhere->resolved.size() + all.size());
    for (const CollectionPtr& c : all) {
        if (!c || (!collection.empty() && EqualsNoCase(c->GetName(), collection)))
            continue;
        std::string f;
        {
            RecordLock lock = underRecordLock ? c->TryLockRecord() : c->LockRecord();
            if (!lock.owns_lock()) {
                // Busy now: where its folder is cannot be told, so nothing
                // in this folder is swept.
                g.inside.push_back({g.folder, "the folder of collection " + c->GetName() + ", busy now", c, true});
                continue;
            }
            f = c->GetPath();
        }
        f = StripTrailingBackslashes(TrimBlanks(f));
        if (f.empty())
            continue;
        folders.push_back(f + "\\");
        otherNames.push_back(c->GetName());
        others.emplace_back(c, std::move(f));
    }
    // The folders the trigger files name now, read as they are: the script
    // may have moved a record's folder, or added one, since its row was
    // read. Each such folder is protected as the folders of the rows are.
    {
        std::vector<std::string> files;
        auto addFile = [&files](const std::string& file) {
            if (!file.empty() && std::none_of(files.begin(), files.end(),
                                              [&](const std::string& f) { return EqualsNoCase(f, file); }))
                files.push_back(file);
        };
        std::string ownTrigger;
        for (const CollectionPtr& c : all)
            if (c) {
                addFile(c->GetTriggerPath());
                if (!collection.empty() && EqualsNoCase(c->GetName(), collection))
                    ownTrigger = c->GetTriggerPath();
            }
        for (const std::string& file : TriggerFilesIn(triggerFolder))
            addFile(file);
        std::set<std::string> listed;
        for (const std::string& f : folders)
            listed.insert(UpperAnsi(f));
        for (const std::string& file : files) {
            const std::shared_ptr<const IniDoc> now = IniDoc::Shared(file);
            for (const IniDoc::Section& s : now->Sections()) {
                const std::string name = TrimBlanks(s.name);
                if (EqualsNoCase(name, "INFO") ||
                    (!collection.empty() && EqualsNoCase(name, collection) && EqualsNoCase(file, ownTrigger)))
                    continue;
                std::string f = StripTrailingBackslashes(TrimBlanks(RemoveQuotes(now->GetString(s.name, "Path", {}, 1023))));
                if (f.empty() || !listed.insert(UpperAnsi(f + "\\")).second)
                    continue;
                CollectionPtr c;
                for (const CollectionPtr& row : all)
                    if (row && EqualsNoCase(row->GetName(), name) && EqualsNoCase(row->GetTriggerPath(), file))
                        c = row;
                folders.push_back(f + "\\");
                otherNames.push_back(c ? c->GetName() : name);
                others.emplace_back(c, std::move(f));
            }
        }
    }
    const auto resolved = r.ResolveAll(folders);
    std::vector<const plat::ResolvedFolder*> theirFolders;
    theirFolders.reserve(resolved.size());
    for (const auto& f : resolved)
        theirFolders.push_back(f.get());
    const std::vector<plat::FileSystemPlace> places = PlacesOf(theirFolders);
    for (std::size_t i = 0; i < others.size(); ++i) {
        const auto& [c, f] = others[i];
        const plat::ResolvedFolder& theirs = *resolved[i];
        const bool inside = WithinOnDisk(theirs, places[i], self, selfPlace);  // the collection's folder is in it
        const bool around = !inside && WithinOnDisk(self, selfPlace, theirs, places[i]);  // or holds it
        if (inside || around) {
            (inside ? g.inside : g.around).push_back({f + "\\", "the folder of collection " + otherNames[i], c});
            if (inside)
                continue;
        }
        // Named when first asked (most never are).
        addElsewhere({f + "\\", c ? std::string() : "the folder of collection " + otherNames[i], c}, resolved[i]);
    }
    // A collection's folder never lies in the Removed folder (another
    // collection's set-aside files, or its own).
    if (!collection.empty()) {
        const std::string removed = StripTrailingBackslashes(TrimBlanks(GetRemovedFolder()));
        if (!removed.empty() && !r.SameFolder(removed + "\\", g.folder) &&
            plat::IsSameOrBelowFolder(self, r.Folder(removed + "\\")))
            g.inside.push_back({removed + "\\", "the Removed folder", nullptr, false, true});
    }
    // Nor in a Trash (the user's, or a ".Trash" or ".Trash-<any uid>" at a
    // mount's top): what lies there has been thrown away, and only the
    // Trash code writes, moves or deletes in it.
    if (!collection.empty() && self.mapped)
        if (const std::string trash = plat::TrashHolding(self.native); !trash.empty()) {
            std::string win;
            if (!plat::ToWindows(trash, win))
                win = trash;
            win = AddTrailingBackslash(win);
            const bool same = r.SameFolder(win, g.folder);
            g.inside.push_back({win, "the Trash", nullptr, false, !same});
        }
    // The program's own folders and every Trash: the folder itself is never
    // swept when it is one; below it they stay where they are.
    for (const KnownFiles::InFolder& k : KnownFiles::Take(underRecordLock).OwnFoldersIn(g.folder)) {
        const plat::ResolvedFolder& at = r.Folder(k.path + "\\");
        if (plat::SameFolder(at, self)) {
            g.inside.push_back({k.path + "\\", k.what});
        } else {
            g.kept.push_back({k.path + "\\", k.what});
            g.keptIds.push_back(at.chain.front());
        }
    }
    // A drive root written another way (a link to it, another letter's folder).
    if (!IsDriveRootText(path) && IsDriveRoot(r, g.folder))
        g.inside.push_back({g.folder, "a drive root", nullptr, true});
    return g;
}

bool CNimbarCheckDoc::IsProtectedFolder(const std::string& folder, const std::string& collection) const
{
    return !GetSweepGuard(folder, collection).MaySweep();
}

int TidyEmptyFolders(const std::string& folder, const std::string& collection, const FolderTidy& how)
{
    if (TrimBlanks(folder).empty())
        return 0;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc)  // no document: nothing is known to protect
        return how.withFolder ? RemoveFolderIfEmpty(folder, how.logSkippedNames)
                              : RemoveEmptySubfolders(folder, how.removed, how.logSkippedNames);
    const SweepGuard g = doc->GetSweepGuard(folder, collection, how.underRecordLock);
    plat::FolderResolver& r = *g.resolver;
    const std::string removedFolder = StripTrailingBackslashes(TrimBlanks(doc->GetRemovedFolder()));
    const std::string collections = StripTrailingBackslashes(TrimBlanks(doc->GetDefaultCollectionPath()));
    // The protected folders the folder itself is: a collection's folder and
    // the Removed folder are tidied inside, the others not at all.
    bool selfProtected = false;
    for (const ProtectedFolder& p : g.inside) {
        if (!p.root && !r.SameFolder(p.folder, g.folder))
            continue;
        selfProtected = true;
        if (p.root || (!p.collection && (removedFolder.empty() || !r.SameFolder(p.folder, removedFolder + "\\"))))
            return 1;  // nothing in it is removed
    }
    const KeepFolder keep = [&](const std::string& sub) {
        const plat::ResolvedFolder& at = r.Folder(sub);
        if (!collections.empty() && plat::SameFolder(at, r.Folder(collections + "\\")))
            return true;
        for (const ProtectedFolder& p : g.kept)
            if (plat::IsSameOrBelowFolder(at, r.Folder(p.folder)))
                return true;
        for (const ProtectedFolder& p : g.inside)
            if (!r.SameFolder(p.folder, g.folder) && plat::IsSameOrBelowFolder(at, r.Folder(p.folder)))
                return true;
        return false;
    };
    if (how.withFolder && !selfProtected) {
        const int n = RemoveEmptySubfolders(folder, how.removed, how.logSkippedNames, keep);
        if (n == 0 && !keep(g.folder) && plat::RemoveDirectory(g.folder.substr(0, g.folder.size() - 1)) && how.removed)
            ++*how.removed;
        return n;
    }
    return RemoveEmptySubfolders(folder, how.removed, how.logSkippedNames, keep);
}
