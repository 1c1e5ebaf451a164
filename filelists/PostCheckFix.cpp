#include "filelists/PostCheckFix.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filelists/ChecksumCache.h"
#include "filelists/ListMessages.h"
#include "filelists/ListPaths.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/Paths.h"
#include "platform/Drives.h"
#include "platform/Trash.h"

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) { return QuoteText(s); }


std::string WithBackslash(std::string s)
{
    if (s.empty() || s.back() != '\\')
        s += '\\';
    return s;
}

// The folder above `folder` (both with a trailing backslash).
std::string ParentFolder(const std::string& folder)
{
    const std::size_t slash = folder.size() > 1 ? folder.rfind('\\', folder.size() - 2) : std::string::npos;
    return slash == std::string::npos ? folder : folder.substr(0, slash + 1);
}

// Paths as one key, without case.
std::string PathKey(const std::string& path) { return plat::LowerCp1252(path); }

// The CRC-32 a placed copy of the entry must have, when it is known.
std::optional<uint32_t> KnownCrc(const CFileInfo* e)
{
    return e && e->HasCRC() ? std::optional<uint32_t>(e->m_nCRC) : std::nullopt;
}

// Takes `e` out of the match lists of the rows it matched.
void Unlink(CFileInfo* e)
{
    if (!e->GetMatches())
        return;
    for (CFileInfo* row : *e->GetMatches()) {
        auto* m = const_cast<std::vector<CFileInfo*>*>(row->GetMatches());
        if (m)
            m->erase(std::remove(m->begin(), m->end(), e), m->end());
    }
}

CFileInfo* ChooseFixSource(const std::vector<CFileInfo*>& matches, const std::string& wanted)
{
    if (matches.empty())
        return nullptr;
    if (matches.size() == 1)
        return matches.front();
    CFileInfo* placed = nullptr;
    for (CFileInfo* f : matches) {
        if (!f->m_strPlannedFolder.empty())
            placed = f;
        if (EqualsNoCase(f->GetPlannedOrCurrentPath(), wanted))
            return f;
    }
    return placed ? placed : matches.front();
}

// One planned move or copy: `file` goes to `destination`, the place of `row`.
struct PlanItem {
    CFileInfo* file = nullptr;
    CFileInfo* row = nullptr;
    std::string destination;
    bool move = true;  // the file's first place; a copy comes from wherever the file is then
};

// The steps of one fix pass and what they have done so far.
class FixPass {
public:
    FixPass(FixResult& result, const FixOptions& options, const ListWork& work)
        : res(result), o(options), work(work), resolver(options.guard ? *options.guard->resolver : ownResolver)
    {
    }

    bool IsLink(CFileInfo* e)
    {
        auto it = links.find(e);
        if (it == links.end())
            it = links.emplace(e, plat::IsSymlink(e->GetFullPath())).first;
        return it->second;
    }

    // A linked entry stays as it is: one log line for it.
    void LeaveLink(CFileInfo* e)
    {
        if (!leftLinks.insert(e).second)
            return;
        ++res.links;
        AddLogLine(MakeRedText("Left as it is (a symbolic link): " + e->GetFullPath()), o.collection);
    }

    // What the program knows the file at `path` as (its list, report or
    // missing list of a record, a file of the script or the IRC client):
    // "" when nothing, and then it may be taken. Else it stays: another's
    // file is named in red (once), the collection's own list or report
    // stays without a word.
    std::string Known(const std::string& path)
    {
        for (const std::string& own : o.ownFiles)
            if (!own.empty() && plat::SameFile(own, path))
                return "the list or report of collection " + o.collection;
        if (!o.known)
            return {};
        std::string what = o.known->KnownAsOther(path, {o.collection, FileRole::Taken});
        if (what.empty())
            return what;
        const std::string own = " of collection " + o.collection;
        const bool quiet = what == "the list" + own || what == "the report" + own;
        if (!quiet && knownNamed.insert(UpperAnsi(path)).second) {
            ++res.kept;
            res.log += "Kept " + Quote(path) + ": it is " + what + "\n";
            AddLogLine(MakeRedText(o.collection + ": " + path + " stays where it is - it is " + what), o.collection);
        }
        return what;
    }

    // Why the file (or place) at `path` stays as it is, as the folders are
    // at this moment ("" when it may go): it lies in a Trash at a mount's
    // top (anyone's), or - once what the guard was made of changed (a mount
    // came or went, a link or a record's folder changed: another
    // collection's folder that a bind mount or a link put here, say) - in a
    // folder the guard made again protects or keeps.
    std::string KeptNow(const std::string& path)
    {
        std::string native;
        if (plat::ToNative(path, native))
            if (const std::string trash = plat::TrashHolding(plat::ParentOfNative(native)); !trash.empty())
                return "it lies in the Trash " + trash;
        if (!o.guard || !o.guardAgain)
            return {};
        if (!(fresh ? *fresh : *o.guard).StillCurrent())
            fresh = std::make_unique<SweepGuard>(o.guardAgain());
        if (!fresh)
            return {};
        if (!fresh->MaySweep() && o.guard->MaySweep())
            return StripTrailingBackslashes(fresh->folder) + " " + fresh->Reason() + " now";
        // (A protected folder below this one that the guard did not know: the
        // scan may have listed what lies in it.)
        if (const ProtectedFolder* p = fresh->Protecting(path);
            p && !p->root && !p->holds && !fresh->resolver->SameFolder(p->folder, fresh->folder))
            return "it lies in " + p->what + " (" + p->folder + ")";
        if (const ProtectedFolder* p = fresh->ReachedOnTheWay(path))
            return "its folder is or holds " + p->what + " (" + p->folder + ", mounted there)";
        for (const plat::FolderId& id : fresh->resolver->FolderOf(path).chain)
            if (const ProtectedFolder* k = fresh->Kept(id))
                return "it lies in " + k->what + " (" + k->folder + ")";
        return {};
    }

    // A file left where it is for KeptNow's reason: a red line and the fix log's note.
    void Stays(const std::string& path, const std::string& why)
    {
        ++res.kept;
        res.log += "Kept " + Quote(path) + ": " + why + "\n";
        AddLogLine(MakeRedText(o.collection + ": " + path + " stays where it is - " + why), o.collection);
    }

    // A step that could not be done: a red log line and the fix log's note.
    void Failed(const std::string& what, const std::string& why)
    {
        ++res.failed;
        res.log += "  failed: " + why + "\n";
        AddLogLine(MakeRedText(what + ": " + why), o.collection);
    }

    // Moves or copies one file to a free place (never over anything); the
    // action goes to the fix log. False with `why` when it was not done.
    // A file another program holds open is refused by the careful path.
    // Nothing goes into a folder that leads out of `within` (the collection
    // folder, or for a set-aside the Removed folder), nor out of a folder
    // that leads out of the collection.
    bool Transfer(const std::string& from, const std::string& to, bool move, std::optional<uint32_t> crc,
                  const std::string& within, std::string& why)
    {
        res.log += std::string(move ? "Move " : "Copy ") + Quote(from) + " " + Quote(to) + "\n";
        if (plat::IsSymlink(from)) {
            why = "it is a symbolic link";
            return false;
        }
        plat::FileOpOptions fo;
        fo.clash = plat::ClashPolicy::Fail;
        fo.expectedCrc = crc;
        fo.sweepLeftovers = !o.guard || o.guard->MaySweep();  // a check that may not sweep touches no leftover
        fo.within = within;
        fo.sourceWithin = o.collectionFolder;
        fo.resolver = &resolver;
        plat::FileOpResult r = move ? plat::CarefulMove(from, to, fo) : plat::CarefulCopy(from, to, fo);
        if (!r.outside.empty())
            why = LeadsOutText(r.outside, within);
        else if (!r.ok)
            why = r.inUse ? std::string("the file is in use") : r.error.empty() ? "not done" : r.error;
        return r.ok;
    }

    std::string LeadsOutText(const std::string& part, const std::string& within) const
    {
        return part + " leads out of " + (within == setAsideBase ? "the folder for removed files" : "the collection") +
               " (a link or a mount): nothing is written through it";
    }

    // Empty when `path` would lie in `within` as it resolves on disk (and,
    // for a place in the collection, in no protected folder that a mount
    // puts there); else why nothing may go there.
    std::string LeadsOut(const std::string& path, const std::string& within)
    {
        const std::string part = resolver.LeadsOutOf(path, within);
        if (!part.empty())
            return LeadsOutText(part, within);
        const ProtectedFolder* p = within != setAsideBase && o.guard ? o.guard->ReachedOnTheWay(path) : nullptr;
        return p ? "its folder is or holds " + p->what + " (" + p->folder + ", mounted there): nothing is written there"
                 : std::string();
    }

    // True while the file at `path` is the one the check listed as `e` (its
    // size and last-write time): what was read of it (its CRC-32) holds. A
    // file replaced or written since stays where it is, named in a red line,
    // for the next check to read.
    bool StillAsListed(const CFileInfo& e, const std::string& path)
    {
        if (changedFiles.count(&e))
            return false;
        plat::FileInfo now;
        if (plat::GetFileInfo(path, now) && now.isFile && now.size == e.m_nSize &&
            static_cast<int64_t>(now.writeTime) == e.m_nLastWriteTime)
            return true;
        changedFiles.insert(&e);
        ++res.changed;
        AddLogLine(MakeRedText("Left for the next check (changed since it was read): " + path), o.collection);
        return false;
    }

    // The new place of a file goes into the work's checksum cache.
    void RecordInCache(const std::string& path, const CFileInfo& e)
    {
        CRC32Cache* cache = work.cache;
        plat::FileInfo info;
        if (!cache || !e.HasCRC() || !plat::GetFileInfo(path, info) || !info.isFile)
            return;
        size_t slash = path.rfind('\\');
        cache->Record(path.substr(0, slash + 1), path.substr(slash + 1), static_cast<int64_t>(e.m_nSize),
                      static_cast<int64_t>(info.writeTime), e.m_nCRC);
    }

    FixResult& res;
    const FixOptions& o;
    const ListWork& work;
    std::unordered_map<CFileInfo*, bool> links;
    std::unordered_set<CFileInfo*> leftLinks;
    std::unordered_set<std::string> knownNamed;  // known files named in the log already
    std::unordered_set<const CFileInfo*> changedFiles;
    plat::FolderResolver ownResolver;
    std::unique_ptr<SweepGuard> fresh;  // the guard made again (KeptNow)
    plat::FolderResolver& resolver;  // the guard's, else our own: one per task
    // The folder that holds the set-aside folder (the Removed folder): the
    // set-aside folder itself must lie in it, however it resolves.
    const std::string setAsideBase = ParentFolder(WithBackslash(o.setAsideFolder));
};

}  // namespace

std::string MakeFreeNumberedName(const std::string& path)
{
    return plat::NumberedFreeName(path);
}

std::string JoinFolderPath(const std::string& base, const std::string& sub)
{
    if (base.empty())
        throw std::invalid_argument("empty base folder");
    std::string b = base;
    while (b.size() > 1 && b.back() == '\\')
        b.pop_back();
    std::string s = sub == "\\\\" ? std::string("\\") : sub;
    if (s.empty() || s[0] != '\\')
        s.insert(s.begin(), '\\');
    if (s.back() != '\\')
        s += '\\';
    return b + s;
}

bool IsSafeRowPath(const std::string& subFolder, const std::string& name)
{
    if (!IsSafeSingleName(name))
        return false;
    if (subFolder.size() >= 2 && subFolder[0] == '\\' && subFolder[1] == '\\' && subFolder != "\\\\")
        return false;  // "\\server\..." form
    size_t start = 0;
    while (start <= subFolder.size()) {
        size_t end = subFolder.find('\\', start);
        std::string part = subFolder.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && !IsSafeSingleName(part))
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

FixResult CFileList::FixFileLocations(CFileList& disk, const FixOptions& o)
{
    FixResult res;
    FixPass pass(res, o, disk.Work());
    const std::string C = WithBackslash(o.collectionFolder);
    const std::string R = WithBackslash(o.setAsideFolder);
    int64_t budget = o.freeSpaceKB ? o.freeSpaceKB(R) : std::max<int64_t>(0, ListsFreeSpaceKB(R));  // 64-bit KiB

    // 1. Plan: every row with a matching file gets it at its own place. The
    //    first row naming a place claims it; a row served by no step holds
    //    its file already (or by the same file as the row before it there).
    std::vector<PlanItem> plan;
    std::unordered_map<std::string, CFileInfo*> claimedBy;   // place -> row
    std::unordered_map<CFileInfo*, bool> served;              // row -> holds its file at its place
    std::vector<std::pair<CFileInfo*, CFileInfo*>> sharing;   // row, the row whose place and contents it shares
    std::unordered_set<CFileInfo*> refusedRowsFiles;          // files of rows naming a place outside
    for (auto& rowPtr : *this) {
        CFileInfo* row = rowPtr.get();
        if (!row->HasMatches())
            continue;
        served[row] = false;
        if (!IsSafeRowPath(row->m_strFolder, row->m_strName)) {
            ++res.unsafeRows;
            AddLogLine(MakeRedText("Not placed (the CSV row names a place outside the collection): " +
                                   row->m_strFolder + row->m_strName), o.collection);
            // Its files are listed files, not strangers: they stay where
            // they are unless another row places them.
            refusedRowsFiles.insert(row->GetMatches()->begin(), row->GetMatches()->end());
            continue;
        }
        std::string wantedFolder = JoinFolderPath(C, row->m_strFolder);
        std::string target = wantedFolder + row->m_strName;
        auto [claim, isNew] = claimedBy.emplace(PathKey(target), row);
        if (!isNew) {
            CFileInfo* owner = claim->second;
            if (owner->m_nSize == row->m_nSize && owner->GetCRC(disk.Work()) == row->GetCRC(disk.Work()))
                sharing.emplace_back(row, owner);
            continue;  // other contents: that place is the other row's
        }
        CFileInfo* s = ChooseFixSource(*row->GetMatches(), target);
        std::string current = s->GetPlannedOrCurrentPath();
        if (pass.IsLink(s) && !EqualsNoCase(current, target)) {
            std::vector<CFileInfo*> files;
            for (CFileInfo* f : *row->GetMatches())
                if (!pass.IsLink(f))
                    files.push_back(f);
            CFileInfo* link = s;
            s = ChooseFixSource(files, target);
            if (!s) {
                pass.LeaveLink(link);
                continue;
            }
            current = s->GetPlannedOrCurrentPath();
        }
        bool first = s->SetPlannedLocation(wantedFolder, row->m_strName);
        if (EqualsNoCase(current, target))
            served[row] = true;
        else
            plan.push_back({s, row, target, first});
    }

    // 2. Set aside every file without a planned place. A file that cannot be
    //    moved stays where it is and in the list. Nothing at all in a folder
    //    that holds folders never swept.
    const SweepGuard* guard = o.guard && !o.guard->MaySweep() ? o.guard : nullptr;
    std::vector<CFileInfo*> handled;
    // Files whose names differ only in letter case, at a place a row names:
    // the Windows form cannot tell them apart, and the list may mean either.
    // Neither is set aside; a red line names them once.
    std::unordered_map<std::string, std::vector<std::string>> atPlace;
    for (auto& e : disk)
        atPlace[PathKey(e->GetFullPath())].push_back(e->GetFullPath());
    std::unordered_set<std::string> twinsSaid;
    auto caseTwin = [&](const std::string& path) {
        const std::string key = PathKey(path);
        const auto at = atPlace.find(key);
        if (at == atPlace.end() || at->second.size() < 2 || !claimedBy.count(key))
            return false;
        if (twinsSaid.insert(key).second) {
            std::string names;
            for (const std::string& p : at->second)
                names += (names.empty() ? "" : " and ") + Quote(p);
            AddLogLine(MakeRedText("Left where they are: " + names +
                                   " differ only in letter case, which Windows cannot tell apart"),
                       o.collection);
        }
        return true;
    };
    for (auto& e : disk) {
        if (guard)
            break;
        if (!e->m_strPlannedFolder.empty() || refusedRowsFiles.count(e.get()))
            continue;
        std::string path = e->GetFullPath();
        if (caseTwin(path)) {
            handled.push_back(e.get());  // stays where it is, out of the fix
            continue;
        }
        if (pass.IsLink(e.get())) {
            pass.LeaveLink(e.get());
            continue;
        }
        if (!pass.StillAsListed(*e, path))
            continue;
        if (!pass.Known(path).empty()) {
            handled.push_back(e.get());  // stays where it is, out of the fix
            continue;
        }
        if (const std::string why = pass.KeptNow(path); !why.empty()) {
            pass.Stays(path, why);
            handled.push_back(e.get());  // stays where it is, out of the fix
            continue;
        }
        if (!plat::SetReadOnly(path, false)) {
            pass.Failed("Could not set aside " + Quote(path), "it cannot be made writable");
            continue;
        }
        int64_t kb = static_cast<int64_t>(e->m_nSize / 1024);
        if (budget <= kb) {
            res.roomFull = true;
            handled.push_back(e.get());  // stays where it is
            continue;
        }
        std::string sub = e->GetRelativeSubfolder(C);
        if (sub == "\\\\")
            sub.clear();
        std::string dest = R + sub + e->m_strName;
        std::string why = pass.LeadsOut(dest, pass.setAsideBase);
        if (!why.empty()) {
            pass.Failed("Could not set aside " + Quote(path), why);
            continue;
        }
        if (plat::PathExists(dest))
            dest = MakeFreeNumberedName(dest);
        if (!pass.Transfer(path, dest, true, KnownCrc(e.get()), pass.setAsideBase, why)) {
            pass.Failed("Could not set aside " + Quote(path), why);
            continue;
        }
        e->ForgetInCache(disk.Work());
        handled.push_back(e.get());
        ++res.setAside;
        res.setAsideDone = true;
        budget -= kb + 1;
    }
    for (CFileInfo* e : handled) {
        Unlink(e);
        disk.Remove(e);
    }

    // 3. Carry out the plan. Where each listed file is now, and which file
    //    holds a place.
    std::unordered_map<CFileInfo*, std::string> where;
    std::unordered_map<std::string, CFileInfo*> holder;
    for (auto& e : disk) {
        where[e.get()] = e->GetFullPath();
        holder[PathKey(e->GetFullPath())] = e.get();
    }
    for (const PlanItem& item : plan) {
        const std::string& to = item.destination;
        const std::string from = where[item.file];
        if (EqualsNoCase(from, to)) {
            served[item.row] = true;  // the file is there already
            continue;
        }
        // A place in a protected folder is never filled; a file in one is
        // copied, never moved out of it.
        const ProtectedFolder* keep = guard ? guard->Protecting(to) : nullptr;
        if (keep) {
            ++res.kept;
            res.log += "Not placed " + Quote(to) + ": it lies in " + keep->what + "\n";
            continue;
        }
        const bool move = item.move && !(guard && guard->Protecting(from)) && pass.Known(from).empty() &&
                          pass.KeptNow(from).empty();
        const std::string what = std::string(move ? "Could not move " : "Could not copy ") + Quote(from) +
                                 " to " + Quote(to);
        // A place a mount made protected since the guard was made: said as
        // a place that leads into a protected folder is.
        if (const std::string why = pass.KeptNow(to); !why.empty()) {
            pass.Failed(what, why);
            continue;
        }
        // Only the file that was read goes to the row's place.
        if (!pass.StillAsListed(*item.file, from))
            continue;
        // Nothing is looked at or written through a folder that leads out.
        std::string why = pass.LeadsOut(to, C);
        if (!why.empty()) {
            pass.Failed(what, why);
            continue;
        }
        // The place is freed first: whatever holds it gets a numbered name beside it.
        if (plat::PathExists(to)) {
            if (plat::IsDirectory(to)) {
                pass.Failed(what, "a folder of that name holds its place");
                continue;
            }
            if (const std::string known = pass.Known(to); !known.empty()) {
                res.log += "Not placed " + Quote(to) + ": its place holds " + known + "\n";
                continue;
            }
            std::string aside = MakeFreeNumberedName(to);
            auto h = holder.find(PathKey(to));
            CFileInfo* occupant = h == holder.end() ? nullptr : h->second;
            if (!pass.Transfer(to, aside, true, KnownCrc(occupant), C, why)) {
                pass.Failed(what, "its place is held by a file that could not be moved away (" + why + ")");
                continue;
            }
            if (occupant) {
                holder.erase(h);
                where[occupant] = aside;
                holder[PathKey(aside)] = occupant;
                pass.RecordInCache(aside, *occupant);
            }
        }
        if (!pass.Transfer(from, to, move, KnownCrc(item.file), C, why)) {
            pass.Failed(what, why);
            continue;
        }
        if (move) {
            holder.erase(PathKey(from));
            where[item.file] = to;
            holder[PathKey(to)] = item.file;
            ++res.moved;
        } else {
            ++res.copied;
        }
        pass.RecordInCache(to, *item.file);
        served[item.row] = true;
    }

    // 4. A row counts as found only when its place holds its file now.
    for (auto [row, owner] : sharing)
        served[row] = served[owner];
    for (auto& [row, ok] : served) {
        if (!ok) {
            row->ClearMatches();
            ++res.notPlaced;
        }
    }
    return res;
}

std::string MakeCaseRelativePath(int mode, const std::string& p)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = p.find('\\', start);
        parts.push_back(p.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string result = "\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        bool last = i + 1 == parts.size();
        if (!last) {
            if (mode == 2)
                part = plat::UpperCp1252(part);
            else if (mode == 3)
                part = plat::LowerCp1252(part);
        } else {
            if (mode == 2 || mode == 5)
                part = plat::UpperCp1252(part);
            else if (mode == 3 || mode == 6)
                part = plat::LowerCp1252(part);
        }
        if (part.empty())
            continue;
        if (result.back() != '\\')
            result += '\\';
        result += part;
    }
    return result;
}

namespace {

// Gives the existing item at `native` the name `newName` in its folder (a
// change of letter case); never replaces another item, never renames a
// symbolic link or a file in use. Where the disk folds case (it finds the
// item under the new spelling too, which its folder does not list), the
// item goes by way of a free numbered name and back, and the disk's listing
// must show the new spelling after. False (with the reason) when a rename
// was due but not done.
bool RenameCase(const std::string& native, const std::string& newName1252, std::string& why)
{
    fs::path from(native);
    const std::string folder = from.parent_path().string();
    std::string listed;
    if (plat::ListedName(folder, from.filename().string(), listed))
        from = from.parent_path() / listed;  // as the folder lists it
    const std::string newName = Cp1252ToUtf8(newName1252);
    fs::path to = from.parent_path() / newName;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(from, ec);
    if (from == to)
        return true;
    if (fs::is_symlink(st)) {
        why = "it is a symbolic link";
        return false;
    }
    bool folds = false;
    if (fs::exists(fs::symlink_status(to, ec))) {
        // The item itself under another spelling, or another item.
        if (!plat::ListedName(folder, newName, listed) || listed != from.filename().string())
            return true;  // another item has that exact name
        folds = true;
    }
    if (fs::is_regular_file(st) && plat::NativeFileHeldOpen(from.string())) {
        why = "the file is in use";
        return false;
    }
    if (!folds) {
        fs::rename(from, to, ec);
    } else {
        // Each step never replaces what may have come to its name meanwhile.
        const std::string fromWin = plat::WindowsPath(from.string()), toWin = plat::WindowsPath(to.string());
        const std::string asideWin = toWin.empty() ? std::string() : plat::NumberedFreeName(toWin);
        if (fromWin.empty() || asideWin.empty()) {
            why = "the disk takes both spellings for one name and no free name was found to rename it by";
            return false;
        }
        if (!plat::RenameNoReplace(fromWin, asideWin)) {
            ec = std::error_code(errno, std::generic_category());
        } else if (!plat::RenameNoReplace(asideWin, toWin)) {
            why = std::error_code(errno, std::generic_category()).message();
            if (!plat::RenameNoReplace(asideWin, fromWin))
                why += "; it is left as " + Quote(asideWin) + " (" +
                       std::error_code(errno, std::generic_category()).message() + ")";
            plat::InvalidateFolder(folder);
            return false;
        }
    }
    plat::InvalidateFolder(folder);
    if (ec) {
        why = ec.message();
        return false;
    }
    if (plat::ListedName(folder, newName, listed) && listed != newName) {
        why = "the disk keeps it as " + Quote(plat::WindowsPath((from.parent_path() / listed).string()));
        return false;
    }
    return true;
}

void RenameFailed(const std::string& native, const std::string& why, const std::string& collection)
{
    AddLogLine(MakeRedText("Could not rename " + Quote(plat::WindowsPath(native)) + ": " + why), collection);
}

}  // namespace

int CFileList::MatchAndRename(CFileList& rows, const std::string& collectionFolder, int mode,
                              const std::string& collection, const SweepGuard* guard)
{
    if (mode < 1 || mode > 6)
        mode = 1;
    const std::string C = WithBackslash(collectionFolder);
    std::string why;
    // A name in a folder the rule protects keeps its letter case: said once
    // for each such folder.
    std::set<const ProtectedFolder*> said;
    auto kept = [guard, &said, &collection](const std::string& path) {
        const ProtectedFolder* p = guard ? guard->Protecting(path) : nullptr;
        if (p && said.insert(p).second)
            AddLogLine(MakeRedText("Letter case not changed in " + p->folder + " (" + p->what +
                                   "): nothing there is renamed for " + collection),
                       collection);
        return p != nullptr;
    };
    // The collection folder itself takes the letter case it is stored with.
    if (!kept(C)) {
        std::string stored = C.substr(0, C.size() - 1);
        size_t slash = stored.rfind('\\');
        std::string native = ListsNativePath(stored);
        if (slash != std::string::npos && slash + 1 < stored.size() && !native.empty() &&
            !RenameCase(native, stored.substr(slash + 1), why))
            RenameFailed(native, why, collection);
    }
    int step = std::max(1, static_cast<int>(rows.GetCount() / 100.0));
    Sort(CompareBySize);
    rows.Sort(CompareBySize);
    size_t start = 0;
    for (size_t i = 0; i < rows.GetCount(); ++i) {
        if (!m_work.Processing())
            break;
        CFileInfo* r = rows.GetAt(i);
        for (size_t k = start; k < GetCount(); ++k) {
            CFileInfo* f = GetAt(k);
            if (f->m_nSize < r->m_nSize) {
                start = k + 1;
                continue;
            }
            if (f->m_nSize > r->m_nSize)
                break;
            const uint32_t crc = f->GetCRC(m_work);
            if (!f->HasCRC() || !r->HasCRC() || crc != r->m_nCRC)
                continue;
            std::string full = f->GetFullPath();
            if (full.size() < C.size())
                continue;
            std::string rel = full.substr(C.size() - 1);  // with a leading backslash
            std::string sub = r->m_strFolder == "\\\\" ? std::string("\\") : r->m_strFolder.str();
            std::string target = sub + r->m_strName;
            if (!EqualsNoCase(rel, target) || !IsSafeRowPath(r->m_strFolder, r->m_strName))
                continue;
            std::string wanted = MakeCaseRelativePath(mode, target);
            if (wanted == rel)
                continue;
            // Folder by folder, then the file, each onto its new case; a part
            // that is a symbolic link ends the walk (nothing through it).
            std::string cur = C.substr(0, C.size() - 1);
            size_t pos = 1;
            for (;;) {
                size_t end = wanted.find('\\', pos);
                std::string part = wanted.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                if (part.empty() || kept(cur + "\\" + part))
                    break;
                std::string existing = ListsNativePath(cur + "\\" + part);  // found without case
                std::error_code ec;
                if (end != std::string::npos && fs::is_symlink(fs::symlink_status(existing, ec)))
                    why = "it is a symbolic link";
                else if (RenameCase(existing, part, why))
                    why.clear();
                if (!why.empty()) {
                    RenameFailed(existing, why, collection);
                    break;
                }
                cur += "\\" + part;
                if (end == std::string::npos)
                    break;
                pos = end + 1;
            }
        }
        if (static_cast<int>(i) % step == 0 && !collection.empty())
            ListsSendProgress(PROG_POS, static_cast<intptr_t>(i + 1), collection);
    }
    return 1;
}
