#include "model/KnownFiles.h"

#include <set>

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/MircFiles.h"
#include "model/NimbarCheckDoc.h"

namespace {

bool IsDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string FolderPart(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

KnownFiles KnownFiles::Take(bool underRecordLock)
{
    KnownFiles k;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc)
        return k;
    auto addFile = [&k](const std::string& path, std::string what, std::string collection, FileRole role) {
        const std::string p = TrimBlanks(path);
        if (!p.empty() && p.back() != '\\')
            k.entries_.push_back({p, std::move(what), std::move(collection), role});
    };
    auto addFolder = [&k](const std::string& folder, std::string what, std::string collection) {
        const std::string f = StripTrailingBackslashes(TrimBlanks(folder));
        if (!f.empty())
            k.folders_.push_back({f + "\\", std::move(what), std::move(collection)});
    };
    k.ircFolder_ = doc->GetMircFolder();
    k.extraFolder_ = doc->GetExtraFolder();
    k.missingFolder_ = doc->GetMissingCSVFolder();
    k.scriptFolder_ = doc->GetScriptFolder();
    if (!TrimBlanks(k.ircFolder_).empty())
        addFile(AddTrailingBackslash(k.ircFolder_) + "mirc.ini", "the IRC client's mirc.ini", {}, FileRole::Taken);
    addFile(GetVariablesFilePath(), "the script's variables file", {}, FileRole::Taken);
    // The script's folders first: a folder that is also a collection's is
    // named as the script's.
    if (!TrimBlanks(doc->GetScriptFolder()).empty())
        addFolder(doc->GetSettingsFolderPath(), "a file of the script's settings", {});
    addFolder(doc->GetTriggerFolder(), "a trigger file of the script", {});

    std::set<std::string> triggers;
    for (const CollectionPtr& c : doc->TakeCollections()) {
        if (!c)
            continue;
        std::string csv, report, folder, trigger;
        {
            RecordLock lock = underRecordLock ? c->TryLockRecord() : c->LockRecord();
            if (!lock.owns_lock()) {
                k.busy_ = c->GetName();
                continue;
            }
            csv = c->csvPath;
            report = c->reportPath;
            folder = c->folderPath;
            trigger = c->GetTriggerPath();
        }
        const std::string& name = c->GetName();
        k.names_.push_back(UpperAnsi(name));
        addFile(csv, "the list of collection " + name, name, FileRole::List);
        addFile(report, "the report of collection " + name, name, FileRole::Report);
        if (!trigger.empty() && triggers.insert(UpperAnsi(trigger)).second)
            addFile(trigger, "the trigger file " + trigger, {}, FileRole::Taken);
        addFolder(folder, "a file in the folder of collection " + name, name);
    }
    plat::FolderResolver& r = *k.resolver_;
    for (std::size_t i = 0; i < k.entries_.size(); ++i) {
        Entry& e = k.entries_[i];
        k.byPlace_.emplace(r.PlaceKey(e.path), i);
        e.exists = plat::FileIdentity(e.path, e.id);
        if (e.exists)
            k.byId_.emplace(e.id, i);
    }
    std::vector<std::string> folders;
    for (const Folder& f : k.folders_)
        folders.push_back(f.folder);
    const auto resolved = r.ResolveAll(folders);
    for (std::size_t i = 0; i < resolved.size(); ++i)
        if (resolved[i]->mapped && resolved[i]->exists && !resolved[i]->chain.empty())
            k.folderIds_.emplace(resolved[i]->chain.front(), i);
    return k;
}

const KnownFiles::Entry* KnownFiles::Match(const std::string& path, const KnownWork& work) const
{
    auto counts = [&work](const Entry& e) {
        return work.makes == FileRole::Taken || e.role != work.makes || !EqualsNoCase(e.collection, work.collection);
    };
    auto [from, to] = byPlace_.equal_range(resolver_->PlaceKey(path));
    for (auto it = from; it != to; ++it)
        if (counts(entries_[it->second]))
            return &entries_[it->second];
    plat::FolderId id;
    if (!plat::FileIdentity(path, id))
        return nullptr;
    auto [a, b] = byId_.equal_range(id);
    for (auto it = a; it != b; ++it)
        if (counts(entries_[it->second]))
            return &entries_[it->second];
    return nullptr;
}

const KnownFiles::Folder* KnownFiles::FolderHolding(const std::string& path, bool collections) const
{
    for (const plat::FolderId& id : resolver_->FolderOf(path).chain) {
        auto it = folderIds_.find(id);
        if (it == folderIds_.end())
            continue;
        const Folder& f = folders_[it->second];
        if (collections || f.collection.empty())
            return &f;
    }
    return nullptr;
}

std::string KnownFiles::MissingListOf(const std::string& path, const KnownWork& work) const
{
    if (TrimBlanks(missingFolder_).empty() || names_.empty())
        return {};
    const std::string name = UpperAnsi(GetFileNamePart(path));
    if (name.size() < 4 || name.substr(name.size() - 4) != ".CSV" ||
        !resolver_->SameFolder(FolderPart(path), missingFolder_))
        return {};
    for (const std::string& n : names_) {
        const std::string head = n + "_MISS_";
        if (name.size() <= head.size() + 4 || name.compare(0, head.size(), head) != 0 ||
            !IsDigits(name.substr(head.size(), name.size() - head.size() - 4)))
            continue;
        if (work.makes == FileRole::MissingList && EqualsNoCase(n, work.collection))
            continue;
        return "a missing list of collection " + n;
    }
    return {};
}

std::string KnownFiles::KnownAsOther(const std::string& path, const KnownWork& work) const
{
    if (TrimBlanks(path).empty())
        return {};
    if (!busy_.empty())
        return "perhaps a file of collection " + busy_ + " (busy now)";
    if (const Entry* e = Match(path, work))
        return e->what;
    if (std::string m = MissingListOf(path, work); !m.empty())
        return m;
    const Folder* f = FolderHolding(path, work.makes != FileRole::Taken);
    if (!f)
        return {};
    if (f->collection.empty())
        return f->what;
    // The record's own list or report may lie in its own folder, unless its
    // list names that file.
    const bool own = EqualsNoCase(f->collection, work.collection) &&
                     (work.makes == FileRole::List || work.makes == FileRole::Report);
    if (!own)
        return f->what;
    if (work.ownListNames && work.ownListNames(path))
        return "a file the list of collection " + f->collection + " names";
    return {};
}

std::string KnownFiles::KnownFileIn(const std::string& folder) const
{
    if (TrimBlanks(folder).empty())
        return {};
    if (!busy_.empty())
        return "perhaps a file of collection " + busy_ + " (busy now)";
    const plat::ResolvedFolder& in = resolver_->Folder(AddTrailingBackslash(folder));
    for (const Entry& e : entries_)
        if (e.exists && plat::IsSameOrBelowFolder(resolver_->FolderOf(e.path), in))
            return e.path + " is " + e.what;
    return {};
}

std::string KnownFiles::WorkFolderRefusal(const std::string& folder) const
{
    const std::string f = AddTrailingBackslash(StripTrailingBackslashes(TrimBlanks(folder)));
    if (f.size() <= 1 || TrimBlanks(extraFolder_).empty())
        return {};
    // Only a link or mount that leads out of the extra folder can take the
    // folder elsewhere.
    const std::string out = resolver_->LeadsOutOf(f, extraFolder_);
    if (out.empty())
        return {};
    const plat::ResolvedFolder& at = resolver_->Folder(f);
    for (const plat::FolderId& id : at.chain)
        if (auto it = folderIds_.find(id); it != folderIds_.end() && !folders_[it->second].collection.empty())
            return out + " leads into the folder of collection " + folders_[it->second].collection;
    const std::pair<const std::string*, const char*> theirs[] = {{&ircFolder_, "the IRC client's folder"},
                                                                 {&scriptFolder_, "the script's folder"}};
    for (const auto& [folderOf, what] : theirs)
        if (!TrimBlanks(*folderOf).empty() && resolver_->IsSameOrBelowFolder(f, AddTrailingBackslash(*folderOf)))
            return out + " leads into " + what;
    for (const plat::FolderId& id : at.chain)
        if (auto it = folderIds_.find(id); it != folderIds_.end())
            return out + " leads to " + folders_[it->second].what;
    return {};
}

std::string KnownAsOther(const std::string& path, const KnownWork& work, bool underRecordLock)
{
    return KnownFiles::Take(underRecordLock).KnownAsOther(path, work);
}
