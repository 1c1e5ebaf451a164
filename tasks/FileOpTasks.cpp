#include "tasks/FileOpTasks.h"

#include "filelists/ChecksumCache.h"
#include "filelists/CollectionMove.h"
#include "filelists/FileList.h"
#include "filelists/FoundFiles.h"
#include "filelists/ListMessages.h"
#include "filelists/PostCheckFix.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/KnownFiles.h"
#include "model/MoveRecords.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/RecordFileDoor.h"
#include "model/RecordGone.h"
#include "platform/Durable.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/Encoding.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/CheckTask.h"
#include "tasks/SourceThere.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

void ProgressText(const std::string& collection, const std::string& text) {
    ListsSendProgress(PROG_TEXT, 0, collection, text);
}

bool Queue(unsigned (*body)(TaskContext&, FileOpArgs&), std::unique_ptr<FileOpArgs> args, const std::string& title,
           int position = -1) {
    if (!args->collection || NoNewTasks) return false;
    if (position < 0) _AfxBeginThread(MakeTask(body, std::move(args)), title);
    else _AfxBeginThreadX(position, MakeTask(body, std::move(args)), title);
    return true;
}

// What a file operation reads of its record, copied under the record's lock
// as it starts; its own changes go to the window thread without waiting.
struct FileOpRecord {
    std::string displayName, path, trigger;
    int state = COLL_NOT_LOADED;
    RecordOwn own;  // its name, folder, list and report

    static FileOpRecord Of(const CCollectionInfo& c) {
        FileOpRecord r;
        r.displayName = c.displayName;
        r.path = c.GetPath();
        r.trigger = c.GetTriggerPath();
        r.state = c.state;
        r.own = {c.GetName(), c.folderPath, c.csvPath, c.reportPath};
        return r;
    }
};

// The folders this program's moves took each collection from and to, in
// order (the last few): an operation asked before a move of its collection
// ran follows the collection where the move took it.
std::mutex g_movesDoneMutex;
std::map<std::string, std::deque<std::pair<std::string, std::string>>> g_movesDone;

void NoteMoveDone(const std::string& name, const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(g_movesDoneMutex);
    auto& moves = g_movesDone[name];
    moves.emplace_back(AddTrailingBackslash(from), AddTrailingBackslash(to));
    if (moves.size() > 16) moves.pop_front();
}

// Whether the operation may act on the folder its record names now: the
// folder it was asked for, or where this program's moves took it since.
// Otherwise a red line "<notDone>: ..." and false.
bool FolderAsAsked(const FileOpArgs& a, const std::string& now, const std::string& notDone) {
    if (a.askedFolder.empty() || !a.collection) return true;
    const std::string name = a.collection->GetName();
    std::string folder = AddTrailingBackslash(a.askedFolder);
    {
        std::lock_guard<std::mutex> lock(g_movesDoneMutex);
        for (const auto& [from, to] : g_movesDone[name])
            if (EqualsNoCase(folder, from)) folder = to;
    }
    if (EqualsNoCase(folder, AddTrailingBackslash(now))) return true;
    AddLogLine(MakeRedText(notDone + ": its record names the folder " + AddTrailingBackslash(now) + " now, not " +
                           AddTrailingBackslash(a.askedFolder) + " as when it was asked"),
               name);
    return false;
}

// The record as a file operation starts from: as the move before it left
// the record, where the window thread has not run that move's changes yet.
FileOpRecord TakeRecord(const CCollectionInfo& c) {
    FileOpRecord r;
    {
        RecordLock lock = c.LockRecord();
        r = FileOpRecord::Of(c);
    }
    if (const std::optional<PostedRecord> posted = RecordAfterPostedMove(r.own.name)) {
        r.path = posted->folder;
        r.own.folder = posted->folder;  // the move wrote it in the trigger file already
        r.state = posted->state;
        if (!posted->csvPath.empty()) r.own.csvPath = posted->csvPath;
        if (!posted->reportPath.empty()) r.own.reportPath = posted->reportPath;
    }
    return r;
}

// The rule of the folders never swept (model/SweepGuard.h) for the folder
// of collection `name`: empty, a drive root, or the same as or above a
// folder of the program, the script, the IRC client or another collection.
SweepGuard GuardOf(const std::string& folder, const std::string& name) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    SweepGuard g;
    if (doc) g = doc->GetSweepGuard(folder, name);
    else if (IsRefusedDeletePath(folder)) g.inside.push_back({folder, "a folder of the program"});
    return g;
}

// The folders of the other records that are there now, each with what it
// is: a whole-folder move asks once its folder went whether each still is.
// One that went with it was reached through a link made into the folder
// after the move was judged (a link that leads nowhere now).
std::vector<std::pair<std::string, std::string>> OtherFoldersThere(const std::string& name) {
    std::vector<std::pair<std::string, std::string>> there;  // folder, what it is
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return there;
    for (const CollectionPtr& r : doc->TakeCollections()) {
        if (!r || EqualsNoCase(r->GetName(), name)) continue;
        std::string folder;
        {
            RecordLock lock = r->LockRecord();
            folder = r->GetPath();
        }
        if (!TrimBlanks(folder).empty() && plat::IsDirectory(StripTrailingBackslashes(folder)))
            there.emplace_back(folder, "the folder of collection " + r->GetName());
    }
    return there;
}
std::string FolderGoneSince(const std::vector<std::pair<std::string, std::string>>& there) {
    for (const auto& [folder, what] : there)
        if (!plat::IsDirectory(StripTrailingBackslashes(folder))) return what + " (" + folder + ", reached through a link)";
    return {};
}

// The first folder below `folder` (as the folders are now, by identity)
// that is or holds a folder the guard protects elsewhere (another
// collection's folder that a bind mount of a sub-folder makes of it) or
// (`withKept`) keeps; "" when none. Linked folders and mounts inside are
// not entered.
std::string ProtectedMetBelow(const std::string& folder, const SweepGuard& g, bool withKept = true) {
    std::unordered_set<plat::FolderId, plat::FolderIdHash> entered;
    const std::string top = StripTrailingBackslashes(folder);
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string win = pending.back();
        pending.pop_back();
        std::vector<plat::DirEntry> entries;
        plat::FolderId id;
        if (!plat::ListDirectory(win + "\\", entries, false, id) || !entered.insert(id).second) continue;
        if (win != top) {
            // A mount inside stays where it is, whatever it shows: not entered.
            if (const std::string native = plat::NativePath(win); !native.empty() && plat::IsMountRoot(native))
                continue;
            if (const ProtectedFolder* p = withKept ? g.Kept(id) : nullptr) return p->what + " (" + win + ")";
            if (const ProtectedFolder* p = g.Reached(id)) return p->what + " (" + win + ")";
        }
        for (const plat::DirEntry& e : entries)
            if (e.isDirectory && !e.isLink) pending.push_back(win + "\\" + e.name);
    }
    return {};
}

// The one rule of a target folder for a collection's files, asked by the
// move, the copy and the backup: never the collection's own folder or one
// below it, nor a folder that is or holds a folder never swept (the
// program's, the script's, the IRC client's, another collection's). A move
// also needs a source it may sweep; a copy or backup a target outside every
// other collection's folder, where its files would be that collection's
// strangers. `why` is empty for the collection's own folder. A move that
// only gives the record another folder (its files are not there to move)
// sweeps no source: `sourceSwept` false.
struct TargetRefusal {
    bool refused = false;
    std::string why;
};
TargetRefusal CheckTarget(const std::string& source, const std::string& destination, const std::string& name,
                          bool copy, bool sourceSwept = true) {
    if (IsSameOrBelowFolder(destination, source)) return {true, {}};
    if (!copy && sourceSwept) {
        const SweepGuard from = GuardOf(source, name);
        if (!from.MaySweep()) return {true, from.folder + " " + from.Reason()};
    }
    const SweepGuard to = GuardOf(destination, name);
    if (!to.MaySweep()) return {true, to.folder + " " + to.Reason()};
    if (copy && !to.around.empty()) {
        const ProtectedFolder& p = to.around.front();
        return {true, to.folder + " lies in " + p.what + " (" + p.folder + ")"};
    }
    // A folder that holds another record's list or report (or a file of
    // the script): the collection's files would lie beside it, or take its
    // name.
    std::string busy;
    for (const KnownFiles::InFolder& k : KnownFiles::Take().KnownFilesIn(destination, &busy))
        if (k.collection.empty() || !EqualsNoCase(k.collection, name))
            return {true, to.folder + " holds " + k.path + " (" + k.what + ")"};
    if (!busy.empty()) return {true, to.folder + " holds " + busy};
    return {};
}

// What a move's target folder holds that the move does not bring: every
// file, link or other item in it or below it (a name without a Windows form
// too), but the program's own leftovers, the program's own folders and
// every Trash in it (they stay as they are) and the record's own list and
// report. The first `kMostNamed` are named; `more` tells that there are others.
struct StrangersAtTarget {
    static constexpr std::size_t kMostNamed = 8;
    std::vector<std::string> named;  // Windows form where there is one, else as shown
    std::vector<std::string> natives;  // the same files' native paths
    bool more = false;
    bool Any() const { return !named.empty(); }
    bool operator==(const StrangersAtTarget&) const = default;
    std::string List() const;
};

std::string JoinTexts(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += (all.empty() ? "" : ", ") + t;
    return all;
}

std::string StrangersAtTarget::List() const { return JoinTexts(named) + (more ? " and more" : ""); }

StrangersAtTarget StrangersAt(const std::string& destination, const std::string& name, const RecordOwn& own) {
    namespace fs = std::filesystem;
    StrangersAtTarget found;
    const std::string top = plat::NativePath(StripTrailingBackslashes(destination));
    std::error_code ec;
    if (top.empty() || !fs::is_directory(top, ec)) return found;
    const SweepGuard guard = GuardOf(destination, name);
    auto isOwnFile = [&own](const std::string& win) {
        for (const std::string* f : {&own.csvPath, &own.reportPath})
            if (!f->empty() && !win.empty() && plat::SameFile(*f, win)) return true;
        return false;
    };
    plat::FolderIdSet entered;
    std::vector<std::string> pending{top};
    while (!pending.empty() && !found.more) {
        const std::string folder = pending.back();
        pending.pop_back();
        if (!plat::FirstEntry(folder, entered)) continue;
        if (folder != top) {
            plat::FolderId id;
            const std::string win = plat::WindowsPath(folder);
            if (!win.empty() && plat::FileIdentity(win, id) && guard.Kept(id)) continue;  // the program's own, a Trash
        }
        std::vector<std::pair<std::string, bool>> entries;  // native path, a folder to enter
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::file_status st = it->symlink_status(ec);
            if (ec) break;
            entries.emplace_back(it->path().string(), st.type() == fs::file_type::directory);
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& [native, isFolder] : entries) {
            if (plat::IsOwnLeftover(native)) continue;
            if (isFolder) {
                pending.push_back(native);
                continue;
            }
            const std::string win = plat::WindowsPath(native);
            if (isOwnFile(win)) continue;
            if (found.named.size() == StrangersAtTarget::kMostNamed) {
                found.more = true;
                break;
            }
            found.named.push_back(win.empty() ? plat::Utf8ToCp1252ForDisplay(native) : win);
            found.natives.push_back(native);
        }
        ec.clear();
    }
    return found;
}

// A move into a folder that holds files it does not bring: the user is asked
// first, with the files named (No is the default, and the answer where no
// one can be asked). True when the move may go on.
bool UserTakesStrangers(const std::string& displayName, const std::string& destination,
                        const StrangersAtTarget& strangers) {
    UserInteraction* ui = GetUserInteraction();
    const std::string question =
        StripTrailingBackslashes(destination) + " holds files that are not part of " + displayName + ":\n" +
        strangers.List() + "\n\nMove " + displayName + " into this folder all the same? The files found there " +
        "stay where they are, and the check after the move sets aside into the Removed folder those that the " +
        "collection's list does not name.";
    return ui && ui->MessageBox(question, "NimbarCheck", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// The files of `stay` and the folders that lead to them, by what they are on disk.
struct Staying {
    std::vector<plat::FolderId> files;
    plat::FolderIdSet folders;

    explicit Staying(const std::vector<std::string>& stay) {
        for (const std::string& path : stay) {
            plat::FolderId id;
            if (plat::FileIdentity(path, id)) files.push_back(id);
            const size_t cut = path.find_last_of('\\');
            for (const plat::FolderId& f : plat::ResolveFolder(path.substr(0, cut + 1)).chain) folders.insert(f);
        }
    }
    bool File(const std::string& path) const {
        plat::FolderId id;
        return plat::FileIdentity(path, id) && std::find(files.begin(), files.end(), id) != files.end();
    }
    bool Folder(const std::string& path) const {
        plat::FolderId id;
        return plat::FileIdentity(path, id) && folders.count(id);
    }
};

// Deletes what lies in `folder` but the files of `stay`: a file or
// sub-folder that holds none of them at once, a sub-folder that leads to
// one entry by entry. The folders that lead to them stay. False when
// something could not be deleted (logged).
bool DeleteAllBut(const std::string& folder, const Staying& stay, bool toTrash, const std::string& name) {
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDirectory(folder, entries)) return false;
    bool ok = true;
    for (const plat::DirEntry& e : entries) {
        const std::string path = AddTrailingBackslash(folder) + e.name;
        if (!e.isLink && e.isDirectory && stay.Folder(path)) {
            ok = DeleteAllBut(path, stay, toTrash, name) && ok;
            continue;
        }
        if (!e.isLink && stay.File(path)) continue;  // a file, or a folder, that stays whole
        plat::FileOpOptions within;
        within.within = AddTrailingBackslash(folder);
        const plat::FileOpResult r = plat::CarefulDelete(path, toTrash, {}, within);
        if (!r.ok) {
            AddLogLine(MakeRedText("Could not delete " + path + (r.error.empty() ? "" : ": " + r.error)), name);
            ok = false;
        }
    }
    return ok;
}

bool DeleteFolderBut(const std::string& folder, const std::vector<std::string>& stay, bool toTrash,
                     const std::string& name) {
    return DeleteAllBut(StripTrailingBackslashes(folder), Staying(stay), toTrash, name);
}

// Where a file that lies in folder `source` (as both resolve on disk) lies
// once that folder is at `destination`: "" when it lies elsewhere. Asked
// before the move, while the file is there.
std::string PlaceAfterMove(const std::string& file, const std::string& source, const std::string& destination) {
    const size_t cut = file.find_last_of('\\');
    if (file.empty() || cut == std::string::npos) return {};
    const plat::ResolvedFolder from = plat::ResolveFolder(AddTrailingBackslash(source));
    const plat::ResolvedFolder in = plat::ResolveFolder(file.substr(0, cut + 1));
    if (!from.mapped || !in.mapped || !from.exists || !in.exists || !plat::IsSameOrBelowFolder(in, from)) return {};
    std::string below;  // the sub-folders between, as they are on disk
    if (in.native != from.native) {
        if (in.native.compare(0, from.native.size() + 1, from.native + "/") != 0) return {};
        if (!plat::Utf8ToCp1252(in.native.substr(from.native.size() + 1), below)) return {};
        for (char& ch : below)
            if (ch == '/') ch = '\\';
        below += '\\';
    }
    return AddTrailingBackslash(destination) + below + file.substr(cut + 1);
}

// Takes the files that stay out of a list of the folder's files.
void LeaveOut(CFileList& files, const std::vector<std::string>& stay) {
    if (stay.empty()) return;
    const Staying staying(stay);
    std::vector<CFileInfo*> out;
    for (const auto& e : files)
        if (staying.File(e->GetFullPath())) out.push_back(e.get());
    for (CFileInfo* e : out) files.Remove(e);
}

// Called at each folder the listing below meets (tests only).
std::function<void(const std::string& folder)>& TransferListingHook() {
    static std::function<void(const std::string& folder)> hook;
    return hook;
}

// Scans the collection folder for a copy or move (every file, no archives).
ScanResult ScanForTransfer(CCollectionInfo& c, const std::string& source, CFileList& list) {
    ProgressText(c.GetName(), "Loading files");
    ScanOptions scan;
    scan.folder = source;
    // No other collection's folder in it (however it is reached), no
    // protected folder a mount puts below it, nor the program's own
    // folders, nor a Trash: their files are not this collection's.
    const SweepGuard guard = GuardOf(source, c.GetName());
    for (const ProtectedFolder* p : WalkOwnFilesOnly(scan, guard))
        AddLogLine(c.GetName() + ": " + p->what + " (" + p->folder + ") lies in its folder and stays where it is - " +
                       "its files are not " + c.GetName() + "'s",
                   c.GetName());
    scan.enterMounts = false;  // what a mount inside holds stays where it is
    if (const auto& hook = TransferListingHook())
        scan.progress = [&hook](int, const std::string& folder) { hook(folder); };
    const ScanResult r = list.LoadFiles(scan);
    for (const std::string& folder : r.unreadableFolders)
        AddLogLine(MakeRedText("Could not read the folder " + folder + ": its files stay where they are"), c.GetName());
    return r;
}

// Notes the files a move of `source` brings with its note (see
// NoteMoveFiles): "" when noted, else why not.
std::string NoteFilesOfMove(const CCollectionInfo& c, const CFileList& files, const std::string& source,
                            const std::string& destination) {
    std::vector<MovedFile> moved;
    moved.reserve(files.GetCount());
    for (const auto& e : files) {
        const std::string path = e->GetFullPath();
        if (path.size() < source.size() || !EqualsNoCase(path.substr(0, source.size()), source))
            return "the place of " + path + " below " + source + " cannot be told";
        moved.push_back({path.substr(source.size()), e->m_nSize});
    }
    const std::string why = NoteMoveFiles(c, source, destination, MoveNeedsRoom(source, destination), moved);
    return why.empty() ? why : "the list of the files it brings could not be noted (" + why + ")";
}

// The files of the move's list that are at their old place again once
// every one of them went (but those copied instead of moved): another
// program put a file there meanwhile, a newer one at the old place of a
// file that went, say.
std::vector<std::string> LeftBehind(const CFileList& files, const std::vector<std::string>& copiedInstead) {
    std::vector<std::string> left;
    // Seen in its folder's listing too: where a disk folds case, a look-up
    // through another spelling than the one the file left by may still meet
    // what the kernel kept of it for a moment (exfat-fuse).
    std::map<std::string, std::set<std::string>> listed;  // folder -> its names, upper case
    auto listedIn = [&listed](const std::string& path) {
        const std::string folder = path.substr(0, path.find_last_of('\\') + 1);
        auto [at, fresh] = listed.try_emplace(folder);
        if (fresh) {
            std::vector<plat::DirEntry> entries;
            if (!plat::ListDirectory(folder, entries, false)) return true;  // cannot tell: taken as there
            for (const plat::DirEntry& d : entries) at->second.insert(plat::UpperCp1252(d.name));
        }
        return at->second.count(plat::UpperCp1252(path.substr(folder.size()))) > 0;
    };
    for (const auto& e : files) {
        const std::string path = e->GetFullPath();
        const std::string native = plat::NativePath(path);
        std::error_code ec;
        if (native.empty() ||
            std::filesystem::symlink_status(native, ec).type() == std::filesystem::file_type::not_found ||
            !listedIn(path))
            continue;
        if (std::none_of(copiedInstead.begin(), copiedInstead.end(),
                         [&](const std::string& f) { return EqualsNoCase(f, path); }))
            left.push_back(path);
    }
    return left;
}

// What a move file by file cannot carry of the folder it scanned: a name
// with no faithful Windows form, a link (to a file or a folder), a folder
// that cannot be read. Each is said in red, with the cause; true when there
// is one: the move does not start, as the collection could not be whole at
// its new place.
bool SayWhatCannotGo(const ScanResult& scanned, const std::string& notDone, const std::string& name) {
    std::vector<std::string> lines;
    for (const std::string& n : scanned.unnamed)
        lines.push_back(n + " has a name with no faithful Windows form: the move cannot carry it");
    for (const auto* links : {&scanned.links, &scanned.linkedFolders})
        for (const std::string& l : *links)
            lines.push_back(l + " is a link: the move cannot carry it");
    for (const std::string& f : scanned.unreadableFolders)
        lines.push_back("the folder " + f + " cannot be read: the move cannot carry its files");
    for (const std::string& l : lines) AddLogLine(MakeRedText(notDone + ": " + l), name);
    return !lines.empty();
}

// The files of a folder's list whose paths differ only in letter case: the
// Windows form cannot tell them apart, so a transfer file by file would
// give one of them a numbered name. Each such group once, its paths
// joined by " and ".
std::vector<std::string> CaseTwins(const CFileList& files) {
    std::unordered_map<std::string, std::vector<std::string>> byPlace;
    std::vector<std::string> order;
    for (const auto& e : files) {
        const std::string path = e->GetFullPath();
        auto& at = byPlace[plat::UpperCp1252(path)];
        if (at.empty()) order.push_back(plat::UpperCp1252(path));
        at.push_back(path);
    }
    std::vector<std::string> twins;
    for (const std::string& place : order)
        if (const auto& at = byPlace[place]; at.size() > 1) {
            std::string text;
            for (const std::string& p : at) text += (text.empty() ? "" : " and ") + p;
            twins.push_back(std::move(text));
        }
    return twins;
}

// The files of a folder's list whose places at the target hold something
// already (a file of the user's, in this or in other letter case, which the
// Windows form and a case-folding disk take for the same name): moved file
// by file, such a file would get a numbered name there, and the collection
// would not be whole where its record names it. Nothing is replaced, so
// nothing moves: each is said in red (the first few), true when there is one.
bool SayPlacesTaken(const CFileList& files, const std::string& source, const std::string& destination,
                    const std::string& notDone, const std::string& name) {
    constexpr std::size_t kMostSaid = 8;
    std::size_t taken = 0;
    for (const auto& e : files) {
        const std::string from = e->GetFullPath();
        const std::string to = JoinFolderPath(destination, e->GetRelativeSubfolder(source)) + e->m_strName;
        if (EqualsNoCase(to, from) || (!plat::PathExists(to) && !plat::IsSymlink(to))) continue;
        if (++taken > kMostSaid) continue;
        // Named as the disk lists it (another letter case, say: a
        // case-folding disk answers to either).
        std::string there = to;
        const std::string folder = to.substr(0, to.find_last_of('\\') + 1);
        if (std::vector<plat::DirEntry> entries; plat::ListDirectory(folder, entries, false))
            for (const plat::DirEntry& d : entries)
                if (EqualsNoCase(folder + d.name, to)) {
                    there = folder + d.name;
                    break;
                }
        AddLogLine(MakeRedText(notDone + ": " + there + " is there already, at the place of " + from +
                               " - nothing is replaced; it stays where it is"),
                   name);
    }
    if (taken > kMostSaid)
        AddLogLine(MakeRedText(notDone + ": and " + std::to_string(taken - kMostSaid) + " more such file(s)"), name);
    return taken > 0;
}

// Says each group of CaseTwins in red: the files stay where they are.
bool SayCaseTwins(const CFileList& files, const std::string& notDone, const std::string& name) {
    const std::vector<std::string> twins = CaseTwins(files);
    for (const std::string& t : twins)
        AddLogLine(MakeRedText(notDone + ": " + t + " differ only in letter case, which Windows cannot tell apart"),
                   name);
    return !twins.empty();
}

// The collection's folder is itself a mount point (not the root): it stays
// where it is when its files move or are deleted.
bool IsMountPointFolder(const std::string& folder) {
    const std::string native = plat::NativePath(StripTrailingBackslashes(folder));
    return !native.empty() && native != "/" && plat::IsDirectory(folder) && plat::IsMountRoot(native);
}

void SayMountPointStays(const std::string& folder, const char* done, const std::string& name) {
    AddLogLine(FormatTexts("The files of %s were %s; the folder itself stays where it is: it is a mount point",
                           StripTrailingBackslashes(folder), done, {}),
               name);
}

void LogFailedFiles(const std::vector<std::string>& files, const char* one, const char* more, const std::string& name) {
    AddLogLine(MakeRedText(files.size() == 1 ? one : more), name);
    for (const std::string& f : files) AddLogLine(MakeRedText(f), name);
}

// The trigger key "lastdl" is kept aside while the collection moves, so that
// no leech bookkeeping runs against the folder, and put back however the
// move ends - unless the script wrote a later one meanwhile, which stays.
class LastDownloadAside {
public:
    explicit LastDownloadAside(const CCollectionInfo& c) : m_c(c) {
        std::string v = acc::ReadA(c, "lastdl", 65);
        if (v.size() > 64) v.resize(64);
        if (v.empty()) acc::DeleteA(c, "lastdlbackup");
        else acc::WriteA(c, "lastdlbackup", v);
        acc::DeleteA(c, "lastdl");
    }
    ~LastDownloadAside() {
        const std::string v = acc::ReadA(m_c, "lastdlbackup", 65);
        if (acc::ReadA(m_c, "lastdl", 65).empty()) {
            if (v.empty()) acc::DeleteA(m_c, "lastdl");
            else acc::WriteA(m_c, "lastdl", v);
        }
        acc::DeleteA(m_c, "lastdlbackup");
    }

private:
    const CCollectionInfo& m_c;
};

// After a move: the record names its own list and report where they went.
// One still at its old place (the move stopped, or it could not go) stays
// named there; `listAfter` and `reportAfter` become "" then. The list's key
// is written at once, as a moved list's is.
void FollowOwnFiles(CCollectionInfo& c, const FileOpRecord& record, const FolderDoor& door, std::string& listAfter,
                    std::string& reportAfter) {
    auto went = [](const std::string& from, const std::string& to) {
        return !to.empty() && plat::IsRegularFile(to) && !plat::PathExists(from);
    };
    const std::string& name = record.own.name;
    if (!went(door.ownList, listAfter)) {
        listAfter.clear();
    } else {
        CsvMove m;
        m.from = door.ownList;
        m.to = listAfter;
        m.triggerFile = record.trigger;
        m.section = name;
        m.keepPlace = true;
        // (Named with the folder already, see NameMovedFolder: written again, the same value.)
        m.named = NameListInRecord(m.triggerFile, m.section, m.to);
        PostToRecord(c, [m](CCollectionInfo& r) { TakeMovedCSV(r, m); });
        if (m.named || m.triggerFile.empty())
            AddLogLine("The CSV of " + name + " went with the collection to " + listAfter, name);
        else
            AddLogLine(MakeRedText("The CSV of " + name + " went with the collection to " + listAfter +
                                   ", but its record could not name it there (" + plat::LastProfileWriteError() + ")"),
                       name);
    }
    if (!went(door.ownReport, reportAfter)) {
        reportAfter.clear();
    } else {
        PostToRecord(c, [to = reportAfter](CCollectionInfo& r) { r.SetReportPath(to); });
        AddLogLine("The report of " + name + " went with the collection to " + reportAfter, name);
    }
}

// After a move: the checksum cache is deleted, or its entries follow the folder.
void CarryChecksumCache(const CCollectionInfo& c, bool discard, const std::string& oldFolder,
                        const std::string& newFolder) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !IsSafeSingleName(c.GetName())) return;
    const std::string base = doc->GetCacheFolder() + c.GetName();
    if (discard) {
        plat::DeleteFile(base + ".cac");
        plat::DeleteFile(base + ".zip");
        return;
    }
    CRC32Cache cache;
    if (!cache.Load(base + ".cac")) return;
    cache.RenamePaths(oldFolder, newFolder);
    cache.Save();
}

// The first regular file found in `folder` or below it: what a move that
// only gives its record another folder leaves where no record names it.
// Links are never followed below the folder, nor is a mount inside entered
// (another device). `file` is "" when there is none (or no such folder);
// `why` says what could not be looked through (the look stops there).
struct FirstFile {
    std::string file;  // Windows form where there is one
    std::string why;
};
FirstFile FirstFileIn(const std::string& folder) {
    namespace fault = plat::fault;
    const std::string top = plat::NativePath(StripTrailingBackslashes(folder));
    if (top.empty()) return {};  // on no drive there is: nothing there
    const auto shown = [](const std::string& native) {
        const std::string win = plat::WindowsPath(native);
        return win.empty() ? plat::Utf8ToCp1252ForDisplay(native) : win;
    };
    const auto cannot = [&shown](const std::string& native, int error) {
        return FirstFile{{}, shown(native) + " cannot be looked through (" + plat::ErrorText(error) + ")"};
    };
    const auto absent = [](int error) { return error == ENOENT || error == ENOTDIR; };
    struct stat st {};
    if (fault::Stat(top.c_str(), &st) != 0) return absent(errno) ? FirstFile{} : cannot(top, errno);
    if (!S_ISDIR(st.st_mode)) return {};
    const dev_t device = st.st_dev;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string dir = pending.back();
        pending.pop_back();
        // The folder itself may be written as a link; nothing below it is followed.
        const int fd = fault::ReadFails(dir.c_str(), fault::kOpenForReading)
                           ? -1
                           : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir == top ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            if (dir != top && absent(errno)) continue;  // gone meanwhile
            if (dir == top && absent(errno)) return {};
            return cannot(dir, errno);
        }
        DIR* d = ::fdopendir(fd);
        if (!d) {
            const int error = errno;
            ::close(fd);
            return cannot(dir, error);
        }
        std::vector<std::string> names;
        int error = 0;
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(d);
            if (!e) {
                error = errno;
                break;
            }
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        FirstFile found;
        std::vector<std::string> below;
        for (const std::string& n : names) {
            const std::string path = dir + "/" + n;
            struct stat es {};
            if (fault::ReadFails(path.c_str(), fault::kLook) ||
                fault::Fstatat(fd, n.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) {
                if (absent(errno)) continue;
                found = cannot(path, errno);
                break;
            }
            if (S_ISREG(es.st_mode)) {
                found.file = shown(path);
                break;
            }
            if (S_ISDIR(es.st_mode) && es.st_dev == device) below.push_back(path);
        }
        ::closedir(d);
        if (!found.file.empty() || !found.why.empty()) return found;
        if (error != 0) return cannot(dir, error);
        // Depth first, in name order.
        pending.insert(pending.end(), below.rbegin(), below.rend());
    }
    return {};
}

// The copy and the hard-disk backup: the collection's files to the target,
// the source untouched.
unsigned CopyOrBackup(TaskContext& task, FileOpArgs& a, bool backup) {
    const unsigned nothing = backup ? 1 : 0;
    if (!a.collection) return nothing;
    CCollectionInfo& c = *a.collection;
    const std::string name = c.GetName();
    if (a.target.empty() || !task.Processing()) return nothing;
    const FileOpRecord record = TakeRecord(c);
    const std::string source = AddTrailingBackslash(record.path);
    const std::string destination = AddTrailingBackslash(a.target);
    a.target.clear();
    const std::string notDone = (backup ? "Nothing backed up of " : "Nothing copied of ") + record.displayName;
    if (record.state != COLL_ONLINE) {
        AddLogLine(MakeRedText(notDone + (a.askedOnline ? std::string(": it was set Offline since the ") +
                                                              (backup ? "backup" : "copy") + " was asked"
                                          : record.state == COLL_OFFLINE ? std::string(": it is Offline")
                                                                         : std::string(": it has no folder set up"))),
                   name);
        return nothing;
    }
    if (!FolderAsAsked(a, record.path, notDone))
        return nothing;
    // A folder its disk left empty, or took away: nothing is copied.
    if (const std::string away = WhySourceAway(c, source); !away.empty()) {
        AddLogLine(MakeRedText((backup ? "Not backed up: " : "Not copied: ") + away), name);
        return nothing;
    }
    // Where a move would be refused, so is a copy: nothing is written.
    if (const TargetRefusal t = CheckTarget(source, destination, name, true); t.refused) {
        AddLogLine(MakeRedText((backup ? "Can not back up " : "Can not copy ") + record.displayName + " to " +
                               destination + ": " + (t.why.empty() ? "it is in the collection's own folder" : t.why)),
                   name);
        return nothing;
    }

    // Locked before the first file is copied as the window sees it: this
    // post runs on the window thread before the copy's progress posts, so a
    // command handled after the first of them sees the backup running.
    if (backup) PostToRecord(c, [](CCollectionInfo& r) { r.hdBackupLock = true; });
    AddLogLine(backup ? FormatTexts("Backing %s up in %s", name, destination, {})
                      : FormatTexts("Copying %s from %s to %s", record.displayName, source, destination),
               name);
    CFileList files(task.Work());
    ScanForTransfer(c, source, files);
    if (SayCaseTwins(files, (backup ? "Can not back up " : "Can not copy ") + record.displayName, name)) {
        if (backup) PostToRecord(c, [](CCollectionInfo& r) { r.hdBackupLock = false; });
        ListsSendProgress(PROG_CLEAR, 0, name);
        return nothing;
    }
    ProgressText(name, "Copying collection");
    CollectionMoveOptions o;
    o.collection = name;
    o.sourceFolder = source;
    o.targetFolder = destination;
    std::vector<std::string> failed;
    bool stopped = false;
    const bool ok = files.CopyFiles(o, failed, &stopped);
    if (!ok) AddLogLine(MakeRedText("Error ocoured during copy operation!! (perhaps destination drive is full)"), name);
    else if (!failed.empty()) LogFailedFiles(failed, "Could not copy this file", "Could not copy these files", name);
    // Only empty sub-folders: the files stay; never in a folder that holds
    // the program's, the script's or another collection's folders.
    if (!backup) TidyEmptyFolders(source, name, {.withFolder = true});

    if (stopped) {
        AddLogLine(MakeRedText((backup ? "Backing up of " : "Copying of ") + record.displayName + " was canceled"),
                   name);
    } else if (!backup && ok) {
        AddLogLine("Done copying " + record.displayName, name);
    } else if (ok && failed.empty()) {
        AddLogLine("Done backing up " + record.displayName, name);
        std::string label, serial;
        GetVolumeSerialText(destination, label, serial);
        PostToRecord(c, [label, serial, destination](CCollectionInfo& r) {
            r.SetHDBackupName(serial + "/" + label);
            r.SetBurned("HD-" + serial);
            r.SetHDPath(destination);
        });
        WriteBackupSyncEntry(name, "HD-" + serial, serial + "/" + label, destination);
        if (a.verifyAfterBackup) {
            // The verification of this backup: it checks the folder just written.
            if (ViewSink* sink = GetViewSink()) {
                ViewMessage m;
                m.msg = MSG_VERIFY_HD;
                m.wParam = 1;
                sink->Post(m);
                m.wParam = 0;
                m.collection = name;
                m.text = name;
                m.data = std::make_shared<std::string>(destination);
                sink->Post(m);
                m = ViewMessage{};
                m.msg = MSG_VERIFY_HD;
                m.wParam = 2;
                sink->Post(m);
            }
        }
    }
    ListsSendProgress(PROG_CLEAR, 0, name);
    if (backup) PostToRecord(c, [](CCollectionInfo& r) { r.hdBackupLock = false; });
    return 1;
}

// Why the folder of a delete may not be swept, as a red line; empty when it may.
// `met`: a protected folder met below the folder by identity (ProtectedMetBelow).
std::string DeleteRefusal(const FileOpRecord& record, const std::string& name, const SweepGuard& guard,
                          const std::string& met = {}) {
    if (!IsRefusedDeletePath(record.path) && guard.MaySweep() && met.empty()) return {};
    const std::string why = !guard.MaySweep() ? " (" + guard.folder + " " + guard.Reason() + ")"
                            : !met.empty()    ? " (" + record.path + " holds " + met + ")"
                                              : std::string();
    return MakeRedText(FormatTexts("Refused to delete path for %s (%s) located in %s: the folder is empty, a drive "
                                   "or holds the program's, the script's or another collection's files",
                                   record.displayName, name, record.path) +
                       why);
}
}  // namespace

void SetTransferListingHookForTests(std::function<void(const std::string& folder)> hook) {
    TransferListingHook() = std::move(hook);
}

unsigned DoDelete(TaskContext& task, FileOpArgs& a) {
    if (!a.collection) return 0;
    const std::string name = a.collection->GetName();
    const FileOpRecord record = TakeRecord(*a.collection);
    const std::string& folder = record.path;
    AddLogLine(FormatTexts("Deleting path for %s (%s) located in %s", record.displayName, name, folder), name);
    if (!task.Processing()) return 0;
    if (!FolderAsAsked(a, folder, FormatTexts("Nothing deleted of %s (%s)", record.displayName, name, {}))) return 1;
    // Refused at once when it is plain now; asked again below, as the
    // folders are once the delete may go ahead: the wait for the trigger
    // folder's lock may take long, and a link or a mount made meanwhile
    // may have put another collection's files in this folder.
    if (const std::string refusal = DeleteRefusal(record, name, GuardOf(folder, name)); !refusal.empty()) {
        AddLogLine(refusal, name);
        return 1;
    }
    const bool toTrash = GetProgramSettings().delete2RecycleBin;
    const std::string notDone = FormatTexts("Nothing deleted of %s (%s)", record.displayName, name, {});
    // The delete is one change with the record's key status (Off, written
    // as the command was given, or kept until the file can take it): no
    // file goes that the record cannot be set Offline for. A trigger file
    // that cannot be written now (read-only, on a read-only mount, its
    // drive full, saved as UTF-16) refuses the delete before a file goes.
    // A trigger file away for a moment (set aside, written anew) says
    // nothing of the record: it is waited for first, as commands wait for it.
    bool gone = false;
    if (!record.trigger.empty()) {
        WaitForRecordsFile(record.trigger, name);
        if (const std::string why = RecordKeyUnwritableNow(record.trigger, name, &gone); !why.empty()) {
            if (gone && !SharedIniWhole(record.trigger, false)) {
                SaySharedFileAway(record.trigger);
                AddLogLine(MakeRedText(notDone + ": " + record.trigger +
                                       " is away for the moment (missing, empty or being written)"),
                           name);
                return 1;
            }
            AddLogLine(MakeRedText(notDone + ": its record cannot be set Offline (" + why + ")"), name);
            if (gone) ReadRowsAgain();  // the row shows what the trigger file holds
            return 1;
        }
    }
    // Only while the record names the folder, list and report its row
    // shows, under its trigger folder's lock held meanwhile.
    bool refused = false, ok = false, mountPoint = false;
    if (!WithRecordAsShown(record.trigger, name, record.own, true, notDone, [&] {
            const SweepGuard guard = GuardOf(folder, name);
            // So is a folder below it that is another collection's folder by
            // identity (a bind mount of a sub-folder made it so, wherever the
            // folder's link leads, and wherever the disk moved it since).
            const std::string met = guard.MaySweep() ? ProtectedMetBelow(folder, guard, false) : std::string();
            if (const std::string refusal = DeleteRefusal(record, name, guard, met); !refusal.empty()) {
                AddLogLine(refusal, name);
                refused = true;
                return;
            }
            // A file known as something else (another record's list, say)
            // stays where it is, and so do the record's own list and report:
            // only the collection's files go.
            const FolderDoor door = PassFolderDoor(KnownFiles::Take(), folder, record.own, false, notDone);
            if ((refused = door.refused)) return;
            // The program's own folders and every Trash in it stay whole.
            std::vector<std::string> stay = door.stay;
            for (const ProtectedFolder& p : guard.kept) {
                stay.push_back(StripTrailingBackslashes(p.folder));
                AddLogLine(name + ": " + p.folder + " stays where it is - it is " + p.what, name);
            }
            // The record's folder written as a link: the collection is the
            // folder it leads to. Its files go; the link stays, and so does
            // that folder.
            const bool link = plat::IsSymlink(StripTrailingBackslashes(folder));
            if (link) {
                const plat::ResolvedFolder real = plat::ResolveFolder(AddTrailingBackslash(folder));
                AddLogLine(FormatTexts("%s is a link to %s: the files there are deleted, the link stays", folder,
                                       real.mapped ? plat::WindowsPath(real.native) : std::string("another folder"), {}),
                           name);
            }
            // A folder that is itself a mount point cannot go: what it holds does.
            mountPoint = IsMountPointFolder(folder);
            ok = stay.empty() && !link && !mountPoint ? DeleteFolderToRecycleBin(folder, toTrash)
                                                      : DeleteFolderBut(folder, stay, toTrash, name);
        }))
        return 1;
    if (refused) return 1;
    if (!ok) {
        AddLogLine(MakeRedText(FormatTexts("Could not delete path for %s (%s) located in %s", record.displayName, name, folder)),
                   name);
        return 1;
    }
    AddLogLine(FormatTexts("Done deleting path for %s (%s) located in %s", record.displayName, name, folder), name);
    if (mountPoint) SayMountPointStays(folder, "deleted", name);
    return 1;
}

unsigned DoHDBackup(TaskContext& task, FileOpArgs& a) { return CopyOrBackup(task, a, true); }

unsigned DoCopy(TaskContext& task, FileOpArgs& a) { return CopyOrBackup(task, a, false); }

namespace {
std::mutex g_moveUnderWayMutex;
std::optional<MoveUnderWay> g_moveUnderWay;

// Names the move as under way file by file for as long as it lives.
class MoveUnderWayNote {
public:
    explicit MoveUnderWayNote(MoveUnderWay move) {
        std::lock_guard<std::mutex> lock(g_moveUnderWayMutex);
        g_moveUnderWay = std::move(move);
    }
    ~MoveUnderWayNote() {
        std::lock_guard<std::mutex> lock(g_moveUnderWayMutex);
        g_moveUnderWay.reset();
    }
    MoveUnderWayNote(const MoveUnderWayNote&) = delete;
    MoveUnderWayNote& operator=(const MoveUnderWayNote&) = delete;
};
}  // namespace

std::optional<MoveUnderWay> FileByFileMoveUnderWay() {
    std::lock_guard<std::mutex> lock(g_moveUnderWayMutex);  // held only to copy the three names
    return g_moveUnderWay;
}

unsigned DoMove(TaskContext& task, FileOpArgs& a) {
    if (!a.collection || a.target.empty()) return 0;
    // The folders the command made for this move are the move's own: a stop
    // takes away those left empty.
    auto removeMadeFolder = [&a] {
        if (!a.madeFolder.empty()) TidyEmptyFolders(a.madeFolder, a.collection->GetName(), {.withFolder = true});
    };
    if (!task.Processing()) {
        removeMadeFolder();
        return 0;
    }
    CCollectionInfo& c = *a.collection;
    const std::optional<std::string> settled = FinishInterruptedMove(c, PostToRecord);
    const std::string name = c.GetName();
    FileOpRecord record = TakeRecord(c);
    if (settled) {  // as the interrupted move left it
        record.path = *settled;
        record.state = COLL_ONLINE;
    }
    const std::string source = AddTrailingBackslash(record.path);
    const std::string destination = AddTrailingBackslash(a.target);
    a.target.clear();
    if (!FolderAsAsked(a, source, "Moving " + record.displayName + " not started")) {
        removeMadeFolder();
        if (a.moveEnded) a.moveEnded(source);
        return 1;
    }
    const bool wasOnline = record.state == COLL_ONLINE;
    // A folder its disk left empty, or took away: nothing moves, and the
    // record keeps its folder (a move meant to take the files along).
    if ((wasOnline || a.askedOnline) && !IsSameFolder(source, destination))
        if (const std::string away = WhySourceAway(c, source); !away.empty()) {
            AddLogLine(MakeRedText("Not moved: " + away), name);
            removeMadeFolder();
            if (a.moveEnded) a.moveEnded(source);
            return 1;
        }
    const std::string moving = FormatTexts("Moving %s from %s to %s", record.displayName, source, destination);
    std::string folderAfter = source;  // the record's folder once the changes below have run
    // The record names the folder the files went to, unless the user gave
    // it another folder while they moved (Setup): that choice stays. So does
    // a folder another program (the script) wrote in the record since the
    // move took it: the key is asked of the trigger file as it holds it now,
    // not of the row.
    auto setPath = [&] {
        folderAfter = destination;
        NoteMoveDone(name, source, destination);
        PostToRecord(c, [source, destination, shown = record.displayName](CCollectionInfo& r) {
            const std::string now = AddTrailingBackslash(r.GetPath());
            if (EqualsNoCase(now, destination)) return;  // taken already (as a later move of this program left it)
            if (!EqualsNoCase(now, source)) {
                AddLogLine(MakeRedText(shown + " was given the folder " + now + " while its files moved to " +
                                       destination + ": it keeps " + now),
                           r.GetName());
                return;
            }
            RecordLock lock = r.LockRecord();
            const std::string written = TrimBlanks(acc::ReadA(r, "Path", 1024));
            const std::string held = TrimBlanks(RemoveQuotes(written));
            const auto names = [&held](const std::string& folder) {
                return EqualsNoCase(AddTrailingBackslash(held), folder) ||
                       EqualsNoCase(AddTrailingBackslash(acc::ResolveShortcut(held)), folder);
            };
            // (The move itself wrote the new folder before it said it was done;
            // a later move of this program, run before this change, may have
            // written where it took the files on: the record takes that.)
            std::string onward = destination;
            {
                std::lock_guard<std::mutex> moves(g_movesDoneMutex);
                for (const auto& [from, to] : g_movesDone[r.GetName()])
                    if (EqualsNoCase(onward, from)) onward = to;
            }
            if (!held.empty() && !EqualsNoCase(onward, destination) && names(onward)) {
                r.SetPath(onward);
                return;
            }
            if (!held.empty() && !names(source) && !names(destination)) {
                AddLogLine(MakeRedText(shown + " is not given the folder " + destination +
                                       ": another program wrote Path=" + written + " in [" + r.GetName() + "]"),
                           r.GetName());
                ReadRowsAgain();  // the row shows the folder the record names
                return;
            }
            r.SetPath(destination);
        });
    };
    // The move is one change with the record's key Path: the trigger file
    // must take it before the move is said done (see NameMovedFolder).
    std::string nameRefused;  // why the record could not name the new folder
    std::string listAfter, reportAfter;  // where the record's own list and report go with the folder
    FolderDoor door;
    // With the folder, its own list and report that went with it: the
    // record names all of them, or none.
    auto nameFolder = [&] {
        const auto went = [](const std::string& from, const std::string& to) {
            return !to.empty() && plat::IsRegularFile(to) && !plat::PathExists(from);
        };
        nameRefused = NameMovedFolder(record.trigger, name, source, destination,
                                      went(door.ownList, listAfter) ? listAfter : std::string(),
                                      went(door.ownReport, reportAfter) ? reportAfter : std::string());
        return nameRefused.empty();
    };
    auto sayTakenBack = [&](bool back, const std::string& still) {
        AddLogLine(MakeRedText("Moving " + record.displayName + " is taken back: its record could not name " +
                               destination + " (" + nameRefused + ")"),
                   name);
        if (back)
            AddLogLine(FormatTexts("%s stays in %s", record.displayName, source), name);
        else
            AddLogLine(MakeRedText("Not everything could be taken back to " + source + ": " + still +
                                   "; please verify status of collection"),
                       name);
    };
    bool onlineAfter = wasOnline;  // the record's state once the changes below have run
    // The status is Off while the files move, and put back after as the
    // record had it when the move set it Off (a current read: the user may
    // have set it since the move was asked for), and only when no one set
    // it meanwhile (the user's change stays, and so does another
    // program's, which dropped the move's Off kept for the trigger file).
    // The posts run one after another on the window thread, which alone
    // reads and writes `aside`.
    struct StatusAside {
        uint64_t write = 0;  // the record's statusWrites after the move's Off
        uint64_t drops = 0;  // kept changes of the status dropped until then
        bool online = false;  // the status the move's Off replaced
    };
    const auto statusDrops = [](const CCollectionInfo& r) {
        const std::string file = r.GetTriggerPath();
        return file.empty() ? uint64_t(0) : plat::ProfileKeyDrops(r.GetName(), "status", file);
    };
    auto aside = std::make_shared<std::optional<StatusAside>>();
    auto setOnline = [&c, &onlineAfter, aside, statusDrops](bool online) {
        onlineAfter = online;
        PostToRecord(c, [online, aside, statusDrops](CCollectionInfo& r) {
            RecordLock lock = r.LockRecord();
            if (!online) {
                // The status the Off replaces: as the trigger file holds it
                // (the script may have set it since the record last read it),
                // read and replaced under the trigger folder's lock when it
                // can be had at once; else as the record has it. While the
                // script holds the lock it may be setting the status: what
                // it sets is not known, and the move puts no On back.
                const std::string file = r.GetTriggerPath();
                bool was = r.state == COLL_ONLINE;
                uint64_t drops = 0;
                const auto setOff = [&] {
                    const auto isOn = [](const std::string& v) {  // as a load reads it
                        return UpperAnsi(v).empty() || UpperAnsi(v).find("ON") != std::string::npos;
                    };
                    // A status of ours not on disk yet (the Offline of a Delete
                    // kept while the script writes the file) is the one replaced.
                    if (std::optional<std::string> handed; acc::HandedA(file, r.collectionName, "status", handed))
                        was = !handed || isOn(*handed);  // (deleted: read as On)
                    else if (std::string now; !file.empty() && plat::ProfileFindString(r.GetName(), "status", file, now))
                        was = isOn(now);
                    drops = statusDrops(r);
                    r.SetOnlineStatus(false);
                };
                if (!file.empty() && !plat::WithProfileFolderLock(file, setOff)) {
                    const bool scriptAtIt = plat::WhyProfileFolderNotLocked(file) == plat::FolderLockMiss::OtherProgram;
                    setOff();
                    if (scriptAtIt && was) {
                        was = false;
                        AddLogLine(r.displayName + " stays Offline after its move: another program was writing " + file +
                                       " when the move set it Offline",
                                   r.GetName());
                    }
                } else if (file.empty()) {
                    setOff();
                }
                if (!*aside) {
                    *aside = StatusAside{r.statusWrites, drops, was};
                    NoteMoveStatusAside(r, was);  // for a settling, should this run end before the move does
                }
                return;
            }
            if (*aside) {
                const StatusAside a = **aside;
                aside->reset();
                if (r.statusWrites != a.write || statusDrops(r) != a.drops || !a.online)
                    return;  // set meanwhile, or Off before the move
            }
            r.SetOnlineStatus(true);
            if (r.state == COLL_OFFLINE && !plat::ProfileSectionGone())
                AddLogLine(MakeRedText(r.displayName + " stays Offline after its move: its trigger file " +
                                       r.GetTriggerPath() + " did not take its status On"),
                           r.GetName());
        });
    };
    // The move ends: a move queued behind it starts where this one left the
    // record, whether or not the window thread has run its changes yet.
    auto ended = [&] {
        NoteRecordAfterPostedMove(
            name, {folderAfter, onlineAfter ? COLL_ONLINE : (record.state == COLL_ONLINE ? COLL_OFFLINE : record.state),
                   // (Its list and report went with it only where it went.)
                   folderAfter == source ? std::string() : listAfter,
                   folderAfter == source ? std::string() : reportAfter});
        if (a.moveEnded) a.moveEnded(folderAfter);
    };
    // The note of the move goes once the record's changes posted before it
    // have run: a kill before then leaves the note for the next load.
    unsigned moveToken = 0;
    auto endNote = [&c, &moveToken] {
        PostToRecord(c, [token = moveToken](CCollectionInfo& r) { NoteMoveEnd(r, token); });
    };
    bool refused = false;
    bool moved = false;
    bool halted = false;  // stopped: the collection stays where it was
    StrangersAtTarget agreed;  // the files found at the target that the user let the move join
    {
        LastDownloadAside aside(c);

        // Not online, or already there: only the folder of the record changes.
        if (!wasOnline || IsSameFolder(source, destination)) {
            if (record.state == COLL_NOT_SET_UP || record.state == COLL_NOT_LOADED) return 0;
            AddLogLine(moving, name);
            // The files in the old folder stay there, where no record names
            // them once the record names the new one. Asked Online, the
            // move meant to take them along: set Offline since (the user's
            // Offline or Delete, the script's status), it moves nothing
            // while one is there. A folder that cannot be looked through
            // may hold them: nothing is done.
            std::string leftFile;
            if (!wasOnline && !IsSameFolder(source, destination)) {
                const FirstFile first = FirstFileIn(source);
                std::string why;
                if (!first.why.empty())
                    why = "its folder " + source + " may still hold its files: " + first.why;
                else if (a.askedOnline && !first.file.empty())
                    why = "it was set Offline since the move was asked, and its files are still in " + source + " (" +
                          first.file + ")";
                if (!why.empty()) {
                    AddLogLine(MakeRedText("Moving " + record.displayName + " not started: " + why), name);
                    removeMadeFolder();
                    ended();
                    return 1;
                }
                leftFile = first.file;
            }
            // Nor does the record name a folder the online move would not
            // go to (a Trash, the Removed folder, the program's or another
            // collection's folder): the next check would fill it.
            if (!IsSameFolder(source, destination))
                if (const TargetRefusal t = CheckTarget(source, destination, name, false, false); t.refused) {
                    AddLogLine(MakeRedText(std::string(CheckMoveMessage(MOVE_NO_TARGET)) +
                                           (t.why.empty() ? "" : ": " + t.why)),
                               name);
                    removeMadeFolder();
                    ended();
                    return 1;
                }
            // A folder holding files of the user's becomes the collection's
            // only as the online move does it: asked first, No the default.
            // (Else a later Delete files of the collection takes them.)
            if (!IsSameFolder(source, destination)) {
                const StrangersAtTarget found = StrangersAt(destination, name, record.own);
                if (found.Any() && !UserTakesStrangers(record.displayName, destination, found)) {
                    AddLogLine(MakeRedText(std::string(CheckMoveMessage(MOVE_NO_TARGET)) + ": " +
                                           StripTrailingBackslashes(destination) + " holds files that are not part of " +
                                           record.displayName + " (" + found.List() + "); they stay where they are"),
                               name);
                    removeMadeFolder();
                    ended();
                    return 1;
                }
            }
            if (!nameFolder()) {
                AddLogLine(MakeRedText("Moving " + record.displayName + " not done: its record could not name " +
                                       destination + " (" + nameRefused + ")"),
                           name);
                ended();
                return 1;
            }
            setPath();
            AddLogLine("Done moving " + record.displayName, name);
            if (!leftFile.empty())
                AddLogLine(MakeRedText("The files in " + source + " (" + leftFile + ") stay there: " +
                                       record.displayName + " is Offline, and its record names " + destination +
                                       " now"),
                           name);
            ListsSendProgress(PROG_REFILL_ROW, 0, name);
            ended();
            return 1;
        }
        AddLogLine(moving, name);
        // Nothing moves that the record cannot name where it goes: a trigger
        // file that cannot be written now (read-only, on a read-only mount,
        // its drive full) refuses the move before a file leaves.
        bool gone = false;
        if (!record.trigger.empty())
            if (const std::string why = RecordKeyUnwritableNow(record.trigger, name, &gone); !why.empty()) {
                const std::string line = "Moving " + record.displayName + " not started: its record cannot name " +
                                         destination + " (" + why + ")";
                AddLogLine(MakeRedText(line), name);
                if (gone) ReadRowsAgain();  // the row shows what the trigger file holds
                removeMadeFolder();
                ended();
                return 1;
            }
        // A folder cannot go inside itself: its files would be moved into their own tree.
        // Nor is a folder moved that holds (or a folder moved into one that
        // holds) the program's, the script's or another collection's folders.
        const auto targetRefused = [&] {
            const TargetRefusal t = CheckTarget(source, destination, name, false);
            if (t.refused)
                AddLogLine(MakeRedText(std::string(CheckMoveMessage(MOVE_NO_TARGET)) + (t.why.empty() ? "" : ": " + t.why)),
                           name);
            return t.refused;
        };
        refused = targetRefused();
        // A target that holds files the move does not bring (the user's):
        // the user is asked first, outside every lock, with the files named;
        // no means no move. What the user agreed to is asked again as the
        // folder is once the move may go ahead.
        if (!refused) {
            agreed = StrangersAt(destination, name, record.own);
            if (agreed.Any() && !UserTakesStrangers(record.displayName, destination, agreed)) {
                AddLogLine(MakeRedText(std::string(CheckMoveMessage(MOVE_NO_TARGET)) + ": " +
                                       StripTrailingBackslashes(destination) + " holds files that are not part of " +
                                       record.displayName + " (" + agreed.List() + "); they stay where they are"),
                           name);
                refused = true;
            }
        }
        // Once the collection is there: what becomes of the files found there.
        const auto sayStrangers = [&] {
            if (agreed.Any())
                AddLogLine(MakeRedText("The files found in " + StripTrailingBackslashes(destination) + " (" +
                                       agreed.List() + ") lie in the folder of " + record.displayName +
                                       " now, as the user agreed: the check that follows takes them for its files"),
                           name);
        };
        // A file in the folder known as something else (another record's
        // list, say) stays where it is; the record's own list and report go
        // with the collection, and the record names them where they went.
        // Only while the record names the folder, list and report its row
        // shows (its section read under its trigger folder's lock).
        if (!refused)
            refused = !WithRecordAsShown(record.trigger, name, record.own, !settled,
                                         "Moving " + record.displayName + " not started", [&] {
                // Asked again as the folders are now: a link or a mount made
                // while the move waited for the lock may have put another
                // collection's folder in it.
                if ((refused = targetRefused())) return;
                if (const StrangersAtTarget now = StrangersAt(destination, name, record.own); !(now == agreed)) {
                    AddLogLine(MakeRedText(std::string(CheckMoveMessage(MOVE_NO_TARGET)) + ": " +
                                           StripTrailingBackslashes(destination) +
                                           " holds other files now than when the move was asked for (" +
                                           now.List() + "); they stay where they are"),
                               name);
                    refused = true;
                    return;
                }
                door = PassFolderDoor(KnownFiles::Take(), source, record.own, true,
                                      "Moving " + record.displayName + " not started");
                refused = door.refused;
                for (const auto& [file, after] :
                     {std::pair{&door.ownList, &listAfter}, {&door.ownReport, &reportAfter}}) {
                    if (file->empty()) continue;
                    *after = PlaceAfterMove(*file, source, destination);
                    if (after->empty()) door.stay.push_back(*file);  // where it would go cannot be told: it stays
                }
            }) || refused;
        // Only a move that goes ahead is noted: a refused one never names
        // a folder for the next load to settle on.
        if (!refused) {
            std::string why;
            moveToken = NoteMoveStart(c, source, destination, &why);
            if (moveToken == 0) {
                AddLogLine(MakeRedText("Moving " + record.displayName + " not started: " + why), name);
                refused = true;
            }
        }
        // Asked again just before the folder goes as a whole (the note took
        // its time): a link made meanwhile may have put another collection's
        // folder in it. The other records' folders that are there now are
        // looked at again once it went.
        const SweepGuard before = refused || !door.stay.empty() ? SweepGuard{} : GuardOf(source, name);
        if (!refused && door.stay.empty() && !before.MaySweep()) {
            AddLogLine(MakeRedText(std::string(CheckMoveMessage(MOVE_NO_TARGET)) + ": " + before.folder + " " +
                                   before.Reason()),
                       name);
            refused = true;
        }
        const auto othersThere = refused || !door.stay.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                                               : OtherFoldersThere(name);
        if (refused) {
            // nothing moves
        } else if (door.stay.empty() && before.kept.empty() &&
                   !plat::IsSymlink(StripTrailingBackslashes(source)) &&  // a link: the files it leads to move
                   MoveFolder(  // the whole folder at once (a rename on one volume)
                       StripTrailingBackslashes(source), StripTrailingBackslashes(destination))) {
            // Judged again as the folder is once it went: a mount made since
            // the move was judged (another collection's folder a bind mount
            // of a sub-folder, a Trash at a mount's top, a folder of the
            // program's) never goes with the collection, nor a folder
            // another record reached through a link into it (that record's
            // folder is gone with it). The folder goes back, and the move is
            // refused as it would have been.
            const SweepGuard after = GuardOf(destination, name);
            const std::string mountIn = plat::MountBelow(StripTrailingBackslashes(destination));
            const std::string met = after.MaySweep() && after.kept.empty() && mountIn.empty()
                                        ? ProtectedMetBelow(destination, after)
                                        : std::string();
            const std::string gone = FolderGoneSince(othersThere);
            if (!after.MaySweep() || !after.kept.empty() || !mountIn.empty() || !met.empty() || !gone.empty()) {
                const std::string what = !after.MaySweep() ? after.Reason()
                                         : !after.kept.empty() ? "holds " + after.kept.front().what + " (" +
                                                                     after.kept.front().folder + ")"
                                         : !mountIn.empty()    ? "holds a mount (" + mountIn + ")"
                                         : !met.empty()        ? "holds " + met
                                                               : "held " + gone;
                const bool back = plat::RenameNoReplace(StripTrailingBackslashes(destination),
                                                        StripTrailingBackslashes(source));
                AddLogLine(MakeRedText("Moving " + record.displayName + " is taken back: its folder " + what +
                                       " since the move was judged" +
                                       (back ? std::string() : "; it could not go back and stays at " + destination)),
                           name);
                if (back) {
                    AddLogLine(FormatTexts("%s stays in %s", record.displayName, source), name);
                    removeMadeFolder();
                } else {
                    AddLogLine(MakeRedText("Please verify status of collection"), name);
                }
                refused = true;
            } else if (nameFolder()) {
                AddLogLine("Done moving " + record.displayName, name);
                sayStrangers();
                setPath();
                DoSayDone(name, source, destination);
            } else {
                // The folder goes back where the record names it.
                const bool back = MoveFolder(StripTrailingBackslashes(destination), StripTrailingBackslashes(source));
                sayTakenBack(back, "the folder stays at " + destination);
                if (back) removeMadeFolder();
                refused = true;
            }
        } else {
            // File by file, with progress, and stopped between files or
            // inside one: a copy to another volume takes its time.
            const MoveUnderWayNote underWay({record.displayName, source, destination});
            CFileList files(task.Work());
            const ScanResult scanned = ScanForTransfer(c, source, files);
            LeaveOut(files, door.stay);
            ProgressText(name, "Moving collection");
            setOnline(false);
            auto restoreOnline = [&] { setOnline(wasOnline); };
            CollectionMoveOptions o;
            o.collection = name;
            o.sourceFolder = source;
            o.targetFolder = destination;
            std::vector<PlacedFile> placed;
            o.placed = &placed;
            std::string stopCause;  // why the move could not finish
            o.stopCause = &stopCause;
            // The folders this move makes at the target: a stop removes them
            // again where they are left empty (none that was there before).
            const std::vector<std::string> madeFolders = FoldersTheTransferMakes(files, o);
            bool stopped = false;
            // Two files the Windows form cannot tell apart: nothing moves.
            const bool twins = SayCaseTwins(files, "Moving " + record.displayName + " not started", name);
            // Nor when a file of the folder cannot go (the collection would
            // not be whole at its new place).
            const bool left = SayWhatCannotGo(scanned, "Moving " + record.displayName + " not started", name);
            // Nor when the place of one of its files at the target is taken.
            const bool taken = !twins && !left &&
                               SayPlacesTaken(files, source, destination, "Moving " + record.displayName + " not started",
                                              name);
            const int test = twins || left || taken ? MOVE_NO_TARGET : files.CheckMove(o, &stopped);
            if (test < 0) {
                refused = true;
                if (*CheckMoveMessage(test)) AddLogLine(MakeRedText(CheckMoveMessage(test)), name);
                restoreOnline();
            } else if (test == 0) {
                halted = true;  // stopped before anything moved: the collection stays as it was
            } else if (const std::string unlisted = NoteFilesOfMove(c, files, source, destination); !unlisted.empty()) {
                // What the move brings is noted before a file leaves: a
                // settling after a kill tells them from files found there.
                refused = true;
                AddLogLine(MakeRedText("Moving " + record.displayName + " not started: " + unlisted), name);
                for (const std::string& made : madeFolders) TidyEmptyFolders(made, name, {.withFolder = true});
                restoreOnline();
            } else {
                std::vector<std::string> copiedInstead;
                const bool ok = files.MoveFiles(o, copiedInstead, &stopped);
                const bool everyFile = ok && placed.size() == files.GetCount();
                if (!task.Processing() && !everyFile) {
                    halted = true;
                } else if (!ok && !stopped) {
                    AddLogLine(MakeRedText("Not enough space on destination drive (or move was canceled) - Move not started"),
                               name);
                    ListsSendProgress(PROG_CLEAR, 0, name);
                    restoreOnline();
                    // (The folder the look at the target made and removed
                    // again lasts as removed before the note goes.)
                    if (plat::SyncNearestFileSystem(plat::NativePath(StripTrailingBackslashes(destination))))
                        endNote();
                    else
                        AddLogLine(MakeRedText("What the move of " + record.displayName +
                                               " did could not be written to the disk (" + plat::ErrorText(errno) +
                                               "): its note stays, and the next start looks at it again"),
                                   name);
                    ended();
                    return 1;
                } else if (!ok) {
                    // A file that cannot go (nor leave its old place): the
                    // move cannot finish, and is taken back as a stop is.
                    halted = true;
                    if (stopCause.empty()) stopCause = "a file could not be moved";
                } else if (const std::vector<std::string> behind = LeftBehind(files, copiedInstead);
                           !behind.empty()) {
                    // A file came to the old folder while the files went (a
                    // newer one at the old place of a file that went, say):
                    // the collection is not whole at its new place.
                    halted = true;
                    for (const std::string& b : behind)
                        AddLogLine(MakeRedText(b + " came to " + source + " while " + record.displayName + " moved"),
                                   name);
                    stopCause = behind.front() + " came to " + source + " while the files moved";
                } else if (!nameFolder()) {
                    // What reached the new place goes back where the record names it.
                    ProgressText(name, "Moving files back");
                    const TakeBackResult back = TakeBackPlacedFiles(placed, name);
                    for (const std::string& made : madeFolders) TidyEmptyFolders(made, name, {.withFolder = true});
                    if (back.left.empty()) removeMadeFolder();
                    sayTakenBack(back.left.empty(), std::to_string(back.left.size()) + " file(s) stay at " + destination);
                    if (back.left.empty()) restoreOnline();
                    refused = true;
                } else {
                    // Every file at its new place and none left at the old
                    // one: a file that could only be copied stopped the move.
                    restoreOnline();
                    moved = true;
                }
            }
            if (halted) {
                // Stopped, by the user or by a file that cannot go: what
                // reached the new place goes back, so the collection is
                // whole at its old place and the record says so.
                TakeBackResult back;
                if (!placed.empty()) {
                    ProgressText(name, "Moving files back");
                    back = TakeBackPlacedFiles(placed, name);
                }
                for (const std::string& made : madeFolders) TidyEmptyFolders(made, name, {.withFolder = true});
                removeMadeFolder();
                if (stopCause.empty())
                    AddLogLine(MakeRedText("moving of " + record.displayName + " was canceled"), name);
                else
                    AddLogLine(MakeRedText("moving of " + record.displayName + " stopped: " + stopCause), name);
                if (back.left.empty()) {
                    restoreOnline();
                    AddLogLine(FormatTexts("%s stays in %s (%s file(s) taken back)", record.displayName, source,
                                           std::to_string(back.movedBack + back.copiesRemoved)),
                               name);
                } else {
                    if (wasOnline) AddLogLine(MakeRedText("Trigger is now offline"), name);
                    AddLogLine(MakeRedText("Please verify status of collection"), name);
                }
            } else if (nameRefused.empty()) {
                // The folder it emptied goes; written as a link, the link
                // stays and the folder it leads to goes.
                if (plat::IsSymlink(StripTrailingBackslashes(source))) {
                    const plat::ResolvedFolder real = plat::ResolveFolder(source);
                    if (real.mapped && real.exists)
                        TidyEmptyFolders(AddTrailingBackslash(plat::WindowsPath(real.native)), name, {.withFolder = true});
                }
                TidyEmptyFolders(source, name, {.withFolder = true});
            }
            if (!refused && !halted) {
                AddLogLine("Done moving " + record.displayName, name);
                sayStrangers();
                if (IsMountPointFolder(source)) SayMountPointStays(source, "moved", name);
                setPath();
                DoSayDone(name, source, destination);
            }
        }
        // Before the note goes: a run ended before then settles them too.
        FollowOwnFiles(c, record, door, listAfter, reportAfter);
        // What the move removed at either place lasts before the note goes
        // (the sources' removals; taken back, the copies and folders it made
        // at the target): a power cut after it could otherwise bring them
        // back where no record names them. One flush of each file system.
        if (!plat::SyncNearestFileSystem(plat::NativePath(StripTrailingBackslashes(source))) ||
            !plat::SyncNearestFileSystem(plat::NativePath(StripTrailingBackslashes(destination)))) {
            AddLogLine(MakeRedText("What the move of " + record.displayName + " did could not be written to the disk (" +
                                   plat::ErrorText(errno) + "): its note stays, and the next start looks at it again"),
                       name);
        } else {
            endNote();
        }
    }
    if (!refused && !halted) CarryChecksumCache(c, a.discardCacheOnMove, source, folderAfter);
    ended();
    CheckRequest check;
    check.moved = moved;
    check.placeHandedOver = true;
    check.folder = folderAfter;
    check.online = onlineAfter;
    check.csvPath = listAfter;
    check.reportPath = reportAfter;
    DoCheck(task, &c, false, check);
    if (folderAfter == destination && agreed.Any()) {
        // What the check made of the files found there.
        std::vector<std::string> gone, still;
        for (std::size_t i = 0; i < agreed.named.size(); ++i) {
            std::error_code ec;
            const bool there = std::filesystem::symlink_status(agreed.natives[i], ec).type() !=
                               std::filesystem::file_type::not_found;
            (there ? still : gone).push_back(agreed.named[i]);
        }
        std::string text = "Of the files found in " + StripTrailingBackslashes(destination) + ":";
        if (!gone.empty()) text += " set aside by the check (into the Removed folder): " + JoinTexts(gone) + ";";
        if (!still.empty()) text += " still in the folder: " + JoinTexts(still) + ";";
        if (agreed.more) text += " and more, not named here;";
        text.pop_back();
        AddLogLine(text, name);
    }
    ListsSendProgress(PROG_CLEAR, 0, name);
    return 1;
}

namespace {
std::unique_ptr<FileOpArgs> Request(const CollectionPtr& c, const std::string& target = {}) {
    auto a = std::make_unique<FileOpArgs>();
    a->collection = c;
    a->target = target;
    {
        RecordLock lock = c->LockRecord();
        a->askedFolder = c->GetPath();
        a->askedOnline = c->state == COLL_ONLINE;
    }
    return a;
}
}  // namespace

bool QueueDelete(const CollectionPtr& c) { return c && Queue(DoDelete, Request(c), "Delete " + c->GetName()); }

bool QueueBackup(const CollectionPtr& c, const std::string& target, bool verifyAfterBackup) {
    if (!c) return false;
    auto a = Request(c, target);
    a->verifyAfterBackup = verifyAfterBackup;
    return Queue(DoHDBackup, std::move(a), "HD Backup collection " + c->GetName());
}

bool QueueCopy(const CollectionPtr& c, const std::string& target) {
    return c && Queue(DoCopy, Request(c, target), "Copy " + c->GetName());
}

bool QueueMove(const CollectionPtr& c, const std::string& target, const std::string& title, int position,
               bool discardCache, std::function<void(const std::string& folderAfter)> ended,
               const std::string& madeFolder) {
    if (!c) return false;
    auto a = Request(c, target);
    a->discardCacheOnMove = discardCache;
    a->moveEnded = std::move(ended);
    a->madeFolder = madeFolder;
    return Queue(DoMove, std::move(a), title.empty() ? "Move collection " + c->GetName() : title, position);
}

// --- CSVs and reports of many collections ----------------------------------------
//
// The CSVs and reports are moved here, one collection at a time, from what
// each record names; the records take their new paths on the window thread.
// "Stop processing" ends the batch at the next collection.

namespace {
// Notes in a Move ALL run's tally a CSV or report that went or was left.
void Tally(CollectionBatch& b, bool moved, const std::string& what) {
    if (!b.tally) return;
    std::lock_guard<std::mutex> lock(b.tally->mutex);
    if (moved) ++b.tally->moved;
    else b.tally->left.push_back(what);
}
}  // namespace

unsigned DoDeleteReport(TaskContext& task, CollectionBatch& b) {
    int n = 0;
    for (const CollectionPtr& c : b.collections) {
        if (!task.Processing()) break;
        if (!c) continue;
        std::string report, trigger, section;
        RecordOwn own;
        {
            RecordLock lock = c->LockRecord();
            report = c->reportPath;
            own = RecordOwn::Of(*c);
            trigger = c->GetTriggerPath();
            section = c->collectionName;
        }
        if (report.empty()) continue;
        // The report the row shows may be another record's now (the script
        // renamed this record's section and added a new one of its name):
        // it stays, and so does the key.
        // (A file the program knows as another's already is refused below, as such.)
        // (So may one a trigger file another program is rewriting just now
        // names in a record not written back yet: it stays too.)
        std::string notWhole;
        if (const std::string other = KnownAsOther(report, {c->GetName(), FileRole::Report}).empty()
                                          ? RecordNamingReport(report, trigger, section, &notWhole)
                                          : std::string();
            !other.empty()) {
            AddLogLine(MakeRedText("The report of " + c->GetName() + " is not deleted: " + report +
                                   " is the report of " + other + " as the trigger files name it now; the rows are " +
                                   "read again"),
                       c->GetName());
            ReadRowsAgain();
            continue;
        }
        // Through the door and to the Trash: a report that is a file the
        // program knows otherwise stays, and so does the record's key. Only
        // while the record's section names what its row showed (the script
        // may have named another report since): else nothing is deleted.
        ReportDelete done = ReportDelete::Refused;
        if (!WithRecordAsShown(trigger, section, own, false, "The report of " + c->GetName() + " is not deleted",
                               [&] {
                                   if (!notWhole.empty()) {
                                       AddLogLine(MakeRedText("The report of " + c->GetName() + " is not deleted: " +
                                                              notWhole + " is being written by another program " +
                                                              "just now and may name " + report + " for another record"),
                                                  c->GetName());
                                       return;
                                   }
                                   done = DeleteRecordReport(report, own);
                               }))
            continue;
        if (done == ReportDelete::Refused) continue;
        if (done == ReportDelete::Failed) {
            AddLogLine(MakeRedText("Could not delete the report of " + c->GetName() + ": " + report), c->GetName());
            continue;
        }
        // The key goes only while it still names the report deleted: one the
        // script named since stays named.
        PostToRecord(*c, [report](CCollectionInfo& r) {
            const std::string now = TrimBlanks(RemoveQuotes(acc::ReadA(r, "Rep", 2048)));
            if (!now.empty() && !SameListPlace(now, report)) {
                AddLogLine(MakeRedText("The report key of " + r.GetName() + " is left as it is: its record names " +
                                       now + " now, not " + report + "; the row is read again"),
                           r.GetName());
                ReadRowsAgain();
                return;
            }
            r.SetReportPath("");
        });
        if (done == ReportDelete::Deleted) ++n;
    }
    AddLogLine(std::to_string(n) + " reports deleted");
    return 1;
}

unsigned DoMoveReport(TaskContext& task, CollectionBatch& b) {
    int moved = 0;
    for (const CollectionPtr& c : b.collections) {
        if (!task.Processing()) break;
        if (!c) continue;
        ReportMove m;
        {
            RecordLock lock = c->LockRecord();
            m = ReportMove::Of(*c);
        }
        const bool had = m.change && !m.current.empty() && plat::IsRegularFile(m.current);
        const std::string current = m.current;
        const bool ok = MoveReportFile(m, c->GetName());
        if (had) Tally(b, ok, "the report of " + c->GetName() + " (" + current + ")");
        if (m.change) PostToRecord(*c, [m](CCollectionInfo& r) { TakeMovedReport(r, m); });
        if (ok && ++moved == 10) {
            NotifyNewLog();
            moved = 0;
        }
    }
    NotifyNewLog();
    return 1;
}

namespace {
unsigned CopyOrMoveCSVs(TaskContext& task, CollectionBatch& b, bool move) {
    int i = 0, moved = 0;  // collections seen, CSVs moved
    // The CSVs placed so far, which their records may not have taken yet:
    // no later CSV of the run takes their place.
    CsvHandOvers placed;
    for (const CollectionPtr& c : b.collections) {
        if (!task.Processing()) break;
        if (!c) continue;
        CsvMove m;
        {
            RecordLock lock = c->LockRecord();
            m = CsvMove::Of(*c);
        }
        const bool had = !m.to.empty() && !m.from.empty() && plat::IsRegularFile(m.from);
        const bool ok = MoveCsvFile(m, c->GetName(), move, &placed);
        // A list already where it goes neither went nor was left.
        // (One its record names only by a change kept for later is not done.)
        if (had && !SameListPlace(m.from, m.to))
            Tally(b, ok && !m.kept,
                  "the CSV of " + c->GetName() + " (" + m.from + ")" +
                      (ok ? ": at " + m.to + ", named there once its trigger file can be written" : std::string()));
        if (ok) placed.emplace_back(m.to, c->GetName());
        if (ok) PostToRecord(*c, [m](CCollectionInfo& r) { TakeMovedCSV(r, m); });
        const bool refresh = move ? ok && ++moved % 10 == 0 : i % 10 == 0;
        ++i;
        if (refresh) {
            NotifyNewLog(c->GetName());
            ListsSendProgress(PROG_REFILL_ROW, 0, c->GetName());
        }
    }
    NotifyNewLog();
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_REFILL;
        sink->Post(m);
    }
    return 1;
}
}  // namespace

unsigned DoCopyCSV(TaskContext& task, CollectionBatch& b) { return CopyOrMoveCSVs(task, b, false); }
unsigned DoMoveCSV(TaskContext& task, CollectionBatch& b) { return CopyOrMoveCSVs(task, b, true); }

unsigned DoMoveCSVInto(TaskContext& task, CsvIntoFolder& request) {
    const CollectionPtr& c = request.collection;
    if (!c || !task.Processing()) return 0;
    CsvMove m;
    {
        RecordLock lock = c->LockRecord();
        m = CsvMove::Into(*c, request.folder);
    }
    if (MoveCsvIntoFolder(m, c->GetName())) PostToRecord(*c, [m](CCollectionInfo& r) { TakeMovedCSV(r, m); });
    NotifyNewLog(c->GetName());
    ListsSendProgress(PROG_REFILL_ROW, 0, c->GetName());
    return 1;
}

bool QueueMoveCsvInto(const CollectionPtr& collection, const std::string& folder) {
    if (!collection || NoNewTasks) return false;
    auto r = std::make_unique<CsvIntoFolder>();
    r->collection = collection;
    r->folder = folder;
    _AfxBeginThread(MakeTask(DoMoveCSVInto, std::move(r)), "Move CSV of " + collection->GetName());
    return true;
}

unsigned DoSayCSVsAndReportsMoved(TaskContext&, CollectionBatch& b) {
    int moved = 0;
    std::vector<std::string> left;
    if (b.tally) {
        std::lock_guard<std::mutex> lock(b.tally->mutex);
        moved = b.tally->moved;
        left = b.tally->left;
    }
    if (left.empty()) {
        AddLogLine("Done moving CSVs and Reports");
        return 1;
    }
    AddLogLine(MakeRedText(FormatTexts("Moving CSVs and Reports ended: %s moved, %s left where they were (the lines "
                                       "above say why):",
                                       std::to_string(moved), std::to_string(left.size()))));
    for (const std::string& what : left) AddLogLine(MakeRedText(what));
    return 1;
}

namespace {
std::unique_ptr<CTask> BatchTask(CollectionBatchTask task, std::vector<CollectionPtr> collections,
                                 std::shared_ptr<MoveAllTally> tally) {
    auto b = std::make_unique<CollectionBatch>();
    b->collections = std::move(collections);
    b->tally = std::move(tally);
    return MakeTask(task, std::move(b));
}
}  // namespace

bool QueueCollectionBatch(CollectionBatchTask task, std::vector<CollectionPtr> collections, const std::string& title,
                          std::shared_ptr<MoveAllTally> tally) {
    if (NoNewTasks) return false;
    _AfxBeginThread(BatchTask(task, std::move(collections), std::move(tally)), title);
    return true;
}

bool QueueMoveAll(std::vector<CollectionPtr> collections, bool copyCsvs) {
    if (NoNewTasks || collections.empty()) return false;
    // What the batches moved and left, for the closing line. The queue runs
    // its tasks one after another: the reports go once the CSVs have gone.
    const auto tally = std::make_shared<MoveAllTally>();
    std::vector<QueuedTask> tasks;
    tasks.push_back({copyCsvs ? "Copy CSVs" : "Move CSVs", BatchTask(copyCsvs ? DoCopyCSV : DoMoveCSV, collections, tally)});
    tasks.push_back({"Move reports", BatchTask(DoMoveReport, std::move(collections), tally)});
    tasks.push_back({"Done moving stuff event", BatchTask(DoSayCSVsAndReportsMoved, {}, tally)});
    QueueTasks(std::move(tasks));
    return true;
}
