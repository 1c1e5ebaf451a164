#include "model/MoveRecords.h"
#include "platform/RemovalNote.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "foundation/FileUtils.h"
#include "foundation/IniStore.h"
#include "foundation/SettingsFiles.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/SweepGuard.h"
#include "platform/Durable.h"
#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/OwnedThread.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

namespace fs = std::filesystem;

namespace {

// The moves that run in this process (noted and not yet ended): the
// collection's name and the move's token. Held only for these maps, never
// across a disk call: the window thread takes it (NoteMoveStatusAside).
std::mutex& FlightMutex()
{
    static std::mutex m;
    return m;
}
std::map<std::string, unsigned>& InFlight()
{
    static std::map<std::string, unsigned> moves;
    return moves;
}
// The notes being ended now (their move no longer in flight, their keys on
// their way out): no settling takes them for an interrupted move meanwhile
// (under FlightMutex).
std::set<std::string>& Ending()
{
    static std::set<std::string> names;
    return names;
}

// The disk work of a note, its start's and its end's, one at a time: a
// note's end that comes late (posted) never clears the note of a later move
// of the collection, nor its list of files. Never taken on the window
// thread in the program (its ends are handed over).
std::mutex& NoteWorkMutex()
{
    static std::mutex m;
    return m;
}

// The notes of moves of this run that ended but stayed in the store (their
// removal was refused: a read-only or full disk, say), by record: their
// old and new place. Such a note is never an interrupted move: it is
// removed again at the next settling and at the close (under FlightMutex).
std::map<std::string, std::pair<std::string, std::string>>& EndedNotesLeft()
{
    static std::map<std::string, std::pair<std::string, std::string>> notes;
    return notes;
}

// The native form of a Windows-form folder, without a trailing separator.
std::string NativeFolder(const std::string& winFolder)
{
    return plat::NativePath(StripTrailingBackslashes(winFolder));
}

// Makes what a settle did at the move's two places last (a flush of each
// one's file system): the note of the
// move goes only after that, else a power cut could bring back files at a
// place no record or note names. False, errno set, when a flush failed.
bool SettledOnDisk(const std::string& from, const std::string& to)
{
    return plat::SyncNearestFileSystem(NativeFolder(from)) && plat::SyncNearestFileSystem(NativeFolder(to));
}

// What a settling leaves alone at one of the move's two places, as the
// folders are when it looks (model/SweepGuard.h): the folders below the
// place that are another collection's folder (reached however: a link from
// that collection's folder to a sub-folder of this one, a bind mount), the
// program's and the script's folders and every Trash there. What lies in
// them is never the move's: it is not counted, carried or deleted.
// `refused`: why the place itself is not to be swept (it is another loaded
// record's folder as well, a drive root, a folder of the program's or the
// script's): such a move is not settled. (A folder that only a trigger file
// names, of a record not loaded, does not stop it.)
struct LeftAlone {
    std::optional<SweepGuard> guard;
    plat::FolderIdSet inside;  // the guard's protected folders below the place, by identity
    std::string refused;
    // The protected folder a folder of this identity is (or holds, where
    // a mount put one there); null when none.
    const ProtectedFolder* Protected(const plat::FolderId& id) const
    {
        if (!guard)
            return nullptr;
        if (inside.count(id))
            for (const ProtectedFolder& p : guard->inside) {
                const plat::ResolvedFolder& at = guard->resolver->Folder(p.folder);
                if (at.mapped && at.exists && !at.chain.empty() && at.chain.front() == id)
                    return &p;
            }
        if (const ProtectedFolder* p = guard->Kept(id))
            return p;
        return guard->Reached(id);
    }
};
LeftAlone LeftAloneAt(const std::string& winFolder, const std::string& name)
{
    LeftAlone l;
    const CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || TrimBlanks(winFolder).empty())
        return l;
    l.guard = doc->GetSweepGuard(winFolder, name);
    plat::FolderResolver& r = *l.guard->resolver;
    for (const ProtectedFolder& p : l.guard->inside) {
        if (p.root || p.holds || r.SameFolder(p.folder, l.guard->folder)) {
            if (l.refused.empty() && (p.root || p.holds || p.collection || !p.ofCollection))
                l.refused = StripTrailingBackslashes(l.guard->folder) +
                            (p.holds ? " lies in " + p.what + " (" + p.folder + ")"
                                     : std::string(p.collection ? " is also " : " is ") + p.what);
            continue;
        }
        const plat::ResolvedFolder& at = r.Folder(p.folder);
        if (at.mapped && at.exists && !at.chain.empty())
            l.inside.insert(at.chain.front());
    }
    return l;
}

// The files below a native folder, the program's own leftovers (proved, never
// by a name alone) left out, and nothing in a folder `alone` names (those
// folders go to `leftAlone`, when given, with what they are); with
// `firstOnly` it stops at the first one.
std::vector<fs::path> FilesBelow(const std::string& native, bool firstOnly, const LeftAlone* alone = nullptr,
                                 std::vector<std::pair<std::string, std::string>>* leftAlone = nullptr)
{
    std::vector<fs::path> files;
    std::error_code ec;
    if (native.empty() || !fs::is_directory(native, ec))
        return files;
    plat::FolderIdSet entered;  // a folder met again (through a mount) is not walked twice
    plat::FirstEntry(native, entered);
    for (fs::recursive_directory_iterator it(native, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            struct stat st {};
            if (stat(it->path().c_str(), &st) != 0) {
                it.disable_recursion_pending();
                continue;
            }
            const plat::FolderId id = plat::IdentityAt(it->path().string(), static_cast<uint64_t>(st.st_dev),
                                                       static_cast<uint64_t>(st.st_ino), true);
            const ProtectedFolder* p = alone ? alone->Protected(id) : nullptr;
            if (p || !entered.insert(id).second) {
                if (p && leftAlone)
                    leftAlone->emplace_back(it->path().string(), p->what);
                it.disable_recursion_pending();
                continue;
            }
        }
        if (plat::IsOwnLeftover(it->path().string())) {
            if (it->is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory(ec)) {
            files.push_back(it->path());
            if (firstOnly)
                break;
        }
    }
    return files;
}

// Whether a record's folder is `folder`, however either is written: the
// same text, or one folder on disk (the drive map, links, the letter case
// where the disk folds it; never by text or inode alone).
bool NamesFolder(const std::string& recordFolder, const std::string& folder)
{
    return EqualsNoCase(AddTrailingBackslash(TrimBlanks(recordFolder)), AddTrailingBackslash(TrimBlanks(folder))) ||
           IsSameFolder(recordFolder, folder);
}

// The record's folder as it is now and whether it is `folder` on disk,
// judged on the settling's thread: the change that acts on it may run
// later under the record's lock (on the window thread), where the disk is
// not asked, so it keeps a folder judged the same only while the record
// still names it as judged.
struct FolderJudged {
    std::string path;
    bool same = false;
    bool StillNames(const CCollectionInfo& r, const std::string& folder) const;
};
// Whether a regular file lies below the folder (links not followed); a
// folder that cannot be read all through is taken to hold one.
bool HoldsRegularFile(const std::string& native)
{
    std::error_code ec;
    if (native.empty())
        return true;
    if (!fs::exists(native, ec))
        return ec.value() != 0;
    for (fs::recursive_directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            return true;
    return ec.value() != 0;
}
FolderJudged JudgeFolder(const CCollectionInfo& c, const std::string& folder)
{
    FolderJudged j;
    {
        RecordLock lock = c.LockRecord();
        j.path = c.GetPath();
    }
    j.same = NamesFolder(j.path, folder);
    return j;
}
bool FolderJudged::StillNames(const CCollectionInfo& r, const std::string& folder) const
{
    return EqualsNoCase(AddTrailingBackslash(r.GetPath()), AddTrailingBackslash(folder)) ||
           (same && r.GetPath() == path);
}

// The half copies a killed copy leaves: ".nmc-copy-XXXXXX" beside the target
// (a whole folder on its way) and inside it (single files), each proved the
// program's own (plat::IsOwnLeftover). They are never the only copy: a copy
// gets its name before its source is deleted. Nothing in a folder the
// settling leaves alone (another collection's folder below the target).
void RemoveHalfCopies(const std::string& target, const std::string& name, const LeftAlone& alone)
{
    const std::string folder = StripTrailingBackslashes(target);
    std::vector<std::pair<std::string, std::string>> leftovers;  // native, Windows form
    std::error_code ec;
    auto collect = [&](const std::string& winFolder, bool recursive) {
        const std::string native = plat::NativePath(winFolder);
        if (native.empty() || !fs::is_directory(native, ec))
            return;
        auto add = [&](const fs::directory_entry& e) {
            std::string win;
            if (plat::IsOwnTemporaryName(e.path().filename().string()) && plat::ToWindows(e.path().string(), win))
                leftovers.emplace_back(e.path().string(), win);
        };
        if (recursive) {
            plat::FolderIdSet entered;  // a folder met again (through a mount) is not walked twice
            plat::FirstEntry(native, entered);
            for (fs::recursive_directory_iterator it(native, fs::directory_options::skip_permission_denied, ec), end;
                 !ec && it != end; it.increment(ec)) {
                if (it->is_directory(ec) && !it->is_symlink(ec)) {
                    struct stat st {};
                    const bool seen = stat(it->path().c_str(), &st) == 0;
                    const plat::FolderId id = plat::IdentityAt(it->path().string(), static_cast<uint64_t>(st.st_dev),
                                                               static_cast<uint64_t>(st.st_ino), true);
                    if (!seen || alone.Protected(id) || !entered.insert(id).second) {
                        it.disable_recursion_pending();
                        continue;
                    }
                }
                add(*it);
            }
        } else {
            for (fs::directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec))
                add(*it);
        }
    };
    collect(GetParentFolder(folder), false);
    collect(folder, true);
    for (const auto& [native, win] : leftovers)
        if (plat::RemoveOwnLeftover(native))
            AddLogLine("Removed a temporary file left by an interrupted run: " + win, name);
}

// Two native regular files of one size and one CRC-32.
bool SameContent(const std::string& a, const std::string& b)
{
    std::error_code ea, eb;
    if (!fs::is_regular_file(fs::symlink_status(a, ea)) || !fs::is_regular_file(fs::symlink_status(b, eb)))
        return false;
    const auto sizeA = fs::file_size(a, ea), sizeB = fs::file_size(b, eb);
    uint32_t ca = 0, cb = 0;
    return !ea && !eb && sizeA == sizeB && plat::NativeFileCrc32(a, ca) && plat::NativeFileCrc32(b, cb) && ca == cb;
}

void ApplyNow(CCollectionInfo& c, const std::function<void(CCollectionInfo&)>& fn)
{
    RecordLock lock = c.LockRecord();
    fn(c);
}

// Replaces the whole section of the collection in the sync file.
void WriteSyncSection(const std::string& collection, const std::vector<std::pair<const char*, std::string>>& keys)
{
    const std::string file = GetProgramSettings().syncWriteFile;
    if (file.empty() || collection.empty())
        return;
    plat::WritePrivateProfileString(collection.c_str(), nullptr, nullptr, file);
    for (const auto& [key, value] : keys)
        plat::WritePrivateProfileString(collection.c_str(), key, value.c_str(), file);
}

}  // namespace

namespace {

// The file that lists a noted move's files: in the settings folder, named
// by a hash of the collection's name (any byte may be in a name, and a name
// may be longer than a file name; the file also names the move's folders,
// which a settling checks against the note). Native form; "" without a
// document.
std::string MoveFilesNotePath(const std::string& name)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc)
        return {};
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char ch : name)
        hash = (hash ^ ch) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return plat::NativePath(doc->GetSettingsFolderPath() + "NMC_Move_" + hex + ".txt");
}

// Removes the list of a move's files for good: its removal is on the disk
// (its folder flushed) when this answers true, so a power cut never brings
// back a list that a later move of the same folders would read as its own.
// True as well when there was none.
bool DropMoveFilesNote(const std::string& name)
{
    const std::string path = MoveFilesNotePath(name);
    if (path.empty())
        return true;
    if (::unlink(path.c_str()) != 0)
        return errno == ENOENT;
    plat::durable::Note(plat::durable::Step::Removed, path);
    return plat::SyncFolderOf(path);
}

constexpr const char* kMoveFilesHeader = "NimbarCheck move 1";

// What a move's note lists of its files: read whole and of this very move
// (its folders those of the note), else not `listed` (and why, when the
// file is there but cannot be used).
struct MoveFilesNote {
    bool listed = false;
    std::string unusable;
    bool copies = true;
    std::map<std::string, uint64_t> sizes;  // native path below the old folder
};

// The path below `source` (the move's old place, native) of the file at
// `native`, which the note names `relative` (Windows form) below that place.
// Where the place's own part was mapped in another letter case than
// `source` on its own (a disk's names looked up without case, the folder
// gone or come since), the file's names as mapped, one for each name of
// `relative`.
std::string BelowFolder(const std::string& native, const std::string& source, const std::string& relative)
{
    const fs::path below = fs::path(native).lexically_relative(source);
    if (!below.empty() && *below.begin() != "..")
        return below.string();
    std::size_t names = 0;
    for (std::size_t at = 0; at < relative.size();) {
        const std::size_t end = std::min(relative.find('\\', at), relative.size());
        if (end > at)
            ++names;
        at = end + 1;
    }
    std::vector<fs::path> parts;
    for (const fs::path& part : fs::path(native))
        parts.push_back(part);
    if (names == 0 || names > parts.size())
        return below.string();
    fs::path tail;
    for (std::size_t i = parts.size() - names; i < parts.size(); ++i)
        tail /= parts[i];
    return tail.string();
}

MoveFilesNote ReadMoveFilesNote(const std::string& name, const std::string& from, const std::string& to)
{
    MoveFilesNote note;
    const std::string path = MoveFilesNotePath(name);
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::symlink_status(path, ec)))
        return note;
    std::string text;
    if (!plat::ReadWholeNativeFile(path, text)) {
        note.unusable = path + " cannot be read";
        return note;
    }
    const std::string source = NativeFolder(from);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            note.unusable = path + " is not whole";
            return note;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    auto value = [&lines](std::size_t i, const char* key) -> std::optional<std::string> {
        const std::string k = std::string(key) + "\t";
        if (i >= lines.size() || lines[i].rfind(k, 0) != 0)
            return std::nullopt;
        std::string v;
        if (!plat::UnescapeNoteField(lines[i].substr(k.size()), v))
            return std::nullopt;
        return v;
    };
    const auto noteFrom = value(1, "from"), noteTo = value(2, "to"), copies = value(3, "copies");
    if (lines.size() < 5 || lines[0] != kMoveFilesHeader || lines.back() != "end" || !noteFrom || !noteTo ||
        !copies) {
        note.unusable = path + " is not whole";
        return note;
    }
    if (!EqualsNoCase(*noteFrom, from) || !EqualsNoCase(*noteTo, to)) {
        note.unusable = path + " lists the files of another move (from " + *noteFrom + " to " + *noteTo + ")";
        return note;
    }
    note.copies = *copies != "0";
    for (std::size_t i = 4; i + 1 < lines.size(); ++i) {
        const std::size_t tab = lines[i].find('\t');
        std::string relative;
        if (tab == std::string::npos || !plat::UnescapeNoteField(lines[i].substr(tab + 1), relative) ||
            lines[i].find_first_not_of("0123456789") != tab || tab == 0) {
            note.unusable = path + " is not whole";
            return note;
        }
        const std::string native = plat::NativePath(AddTrailingBackslash(from) + relative);
        if (native.empty())
            continue;
        note.sizes[BelowFolder(native, source, relative)] = std::stoull(lines[i].substr(0, tab));
    }
    note.listed = true;
    return note;
}

}  // namespace

std::string NoteMoveFiles(const CCollectionInfo& c, const std::string& from, const std::string& to, bool copies,
                          const std::vector<MovedFile>& files)
{
    const std::string path = MoveFilesNotePath(c.GetName());
    if (path.empty())
        return {};
    std::string text = std::string(kMoveFilesHeader) + "\nfrom\t" + plat::EscapeNoteField(from) + "\nto\t" + plat::EscapeNoteField(to) +
                       "\ncopies\t" + (copies ? "1" : "0") + "\n";
    for (const MovedFile& f : files)
        text += std::to_string(f.size) + "\t" + plat::EscapeNoteField(f.relative) + "\n";
    text += "end\n";
    std::string why;
    if (!plat::WriteNativeFileAtomic(path, text, &why))
        return why.empty() ? "the list of its files could not be written to " + path : why;
    // On the disk before a file leaves.
    if (!plat::SyncFolderOf(path))
        return "the list of its files could not be written to the disk at " + path + " (" + plat::ErrorText(errno) + ")";
    return {};
}

namespace {
// The keys of the record's section as the store's file on disk holds them,
// as a start would read them: changes kept for later or handed to the
// writer are not laid over it ("" for a key that is not there). A file that
// is there but cannot be read is taken to hold `asRead`; nothing when the
// record has no file of the store.
std::optional<std::vector<std::string>> StoreKeysOnDisk(const std::string& section,
                                                        const std::vector<std::string>& keys,
                                                        const std::vector<std::string>& asRead)
{
    const std::string shard = mdl::GetCollectionStore().GetShardPath(section);
    if (shard.empty())
        return std::nullopt;
    std::string text;
    if (!plat::ReadWholeFile(shard, text))
        return plat::PathExists(shard) ? asRead : std::vector<std::string>(keys.size());
    IniDoc doc;
    doc.LoadText(text);
    const IniDoc::Section* held = doc.FindSection(section);
    std::vector<std::string> values;
    for (const std::string& key : keys)
        values.push_back(IniDoc::GetString(held, key.c_str(), {}, 4096));
    return values;
}

// The note of a move for the record (old and new place) as the store's
// file on disk holds it (StoreKeysOnDisk).
using NotePlaces = std::pair<std::string, std::string>;
NotePlaces NoteOnDisk(const CCollectionInfo& c, const NotePlaces& asRead)
{
    const auto held = StoreKeysOnDisk(c.GetName(), {"MoveFrom", "MoveTo"}, {asRead.first, asRead.second});
    return held ? NotePlaces((*held)[0], (*held)[1]) : NotePlaces();
}

std::mutex testWaitMutex;
std::optional<std::chrono::milliseconds>& TestWait()
{
    static std::optional<std::chrono::milliseconds> wait;
    return wait;
}
}  // namespace

std::chrono::milliseconds StoreNoteWait(bool underRecordLock)
{
    if (underRecordLock || plat::OnProfileWindowThread())
        return std::chrono::milliseconds(0);
    std::lock_guard<std::mutex> lock(testWaitMutex);
    return TestWait().value_or(kMoveNoteOnDiskBound);
}

void SetStoreNoteWaitForTesting(std::optional<std::chrono::milliseconds> wait)
{
    std::lock_guard<std::mutex> lock(testWaitMutex);
    TestWait() = wait;
}

std::string StoreNoteLanded(const std::string& section, std::chrono::milliseconds wait,
                            const std::vector<std::pair<std::string, std::string>>& keys)
{
    const std::string shard = mdl::GetCollectionStore().GetShardPath(section);
    if (shard.empty())
        return {};  // (no store: nothing a start would read)
    // Why the write was kept, as the write said it (before anything else on
    // this thread writes).
    const bool keptNow = plat::ProfileWriteKept();
    const std::string keptWhy = keptNow ? plat::LastProfileWriteError() : std::string();
    std::vector<std::string> names, values;
    for (const auto& [key, value] : keys) {
        names.push_back(key);
        values.push_back(value);
    }
    const auto landed = [&] {
        const auto held = StoreKeysOnDisk(section, names, {});
        return !held || *held == values;
    };
    // The window thread waits on no disk.
    if (plat::OnProfileWindowThread())
        wait = std::chrono::milliseconds(0);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool stopped = false;
    while (!landed()) {
        stopped = plat::ProfileLockWaitStopped();
        if (stopped || std::chrono::steady_clock::now() >= deadline) {
            const bool kept = keptNow || plat::ProfileHasKeptChanges(shard);
            std::string cause;
            if (!kept)
                cause = "the write was refused or dropped";
            else
                cause = std::string(stopped ? "the work was stopped while " : "") +
                        "another program holds its folder or is writing it, or its disk is full: the write is kept "
                        "for later" +
                        (keptWhy.empty() ? std::string() : " (" + keptWhy + ")");
            return "the note of the move could not be written to " + shard + " (" + cause + ")";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On the disk: the folder of the record's file of the store.
    if (!plat::SyncFolderOf(plat::NativePath(shard)))
        return "the note of the move could not be written to the disk at " + shard + " (" + plat::ErrorText(errno) +
               ")";
    return {};
}

namespace {

// Ends the note of the move `token` of the record (0: a settling's end, or
// the note of an ended run), on this thread, under NoteWorkMutex: nothing
// once a later move of the collection has noted itself.
void EndNoteNow(const CCollectionInfo& c, unsigned token)
{
    const std::string name = c.GetName();
    {
        std::lock_guard<std::mutex> lock(FlightMutex());
        auto it = InFlight().find(name);
        if (it != InFlight().end()) {
            if (it->second != token)
                return;  // the note of a later move of this collection
            InFlight().erase(it);
        } else if (token != 0) {
            return;
        }
        Ending().insert(name);
    }
    // (No status aside is noted from here on: the move is not in flight.)
    acc::DeleteB(c, "MoveFrom");
    acc::DeleteB(c, "MoveTo");
    acc::DeleteB(c, "MoveWasOn");
    // Gone only once the store's file on disk is without it: a removal kept
    // for later or handed to the writer reads as made, yet may still be
    // dropped (a read-only or full disk), and the note would then be taken
    // for an interrupted move at the next start.
    const auto left = NoteOnDisk(c, {acc::ReadBShard(c, "MoveFrom", 4096), acc::ReadBShard(c, "MoveTo", 4096)});
    const bool gone = left.first.empty() && left.second.empty();
    // The list of the move's files goes only after the note: a note left
    // without its list would count every file at the new place as the
    // move's. (A list that cannot go now goes with the next move of the
    // collection; without its note it is never read.)
    if (gone)
        DropMoveFilesNote(name);
    std::lock_guard<std::mutex> lock(FlightMutex());
    if (gone)
        EndedNotesLeft().erase(name);
    else
        EndedNotesLeft()[name] = left;
    Ending().erase(name);
}

// The note ends the window thread hands over (NoteMoveEnd there), made in
// the order handed on a thread of their own, which ends once it finds none
// left; each stays listed until it is made. The mutex is never held across
// a disk call, so the window thread only waits for a moment.
constexpr const char* kNoteEndThread = "thread that ends the notes of moves";
struct NoteEnd {
    std::shared_ptr<const CCollectionInfo> record;  // (none: found by its name)
    std::string name;
    unsigned token = 0;
};
struct NoteEndWork {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<NoteEnd> jobs;
    bool live = false;  // a thread takes them
    plat::ThreadGroup threads{kNoteEndThread};
};
NoteEndWork& NoteEnds()
{
    // Never destroyed: the close and the document's end join its thread
    // (EndMoveNoteWork); at the process's end none is left waiting.
    static NoteEndWork* work = new NoteEndWork;
    return *work;
}

void MakeNoteEnd(const NoteEnd& job)
{
    std::shared_ptr<const CCollectionInfo> record = job.record;
    if (!record)
        if (CNimbarCheckDoc* doc = GetNimbarDoc())
            record = doc->FindCollectionByName(job.name);
    if (!record)
        return;  // (the record is gone: its note stays for the next start)
    std::lock_guard<std::mutex> work(NoteWorkMutex());
    EndNoteNow(*record, job.token);
}

// Makes the ends handed over until none is left, as the one that takes
// them (`live` set by the caller, under the held lock).
void MakeHandedEnds(NoteEndWork& w, std::unique_lock<std::mutex>& lock)
{
    while (!w.jobs.empty()) {
        const NoteEnd job = w.jobs.front();
        lock.unlock();
        MakeNoteEnd(job);
        lock.lock();
        w.jobs.pop_front();
    }
    w.live = false;
    w.idle.notify_all();
}

void TakeNoteEnds()
{
    // Its writes wait for no lock another program holds, as the window
    // thread's: a removal that cannot be made now is kept for the profile
    // writer, and the note it leaves is removed again at the close.
    plat::MarkProfileWindowThread();
    NoteEndWork& w = NoteEnds();
    std::unique_lock<std::mutex> lock(w.mutex);
    MakeHandedEnds(w, lock);
}

void HandNoteEndOver(const CCollectionInfo& c, unsigned token)
{
    NoteEndWork& w = NoteEnds();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.jobs.push_back(NoteEnd{c.weak_from_this().lock(), c.GetName(), token});
    if (w.live)
        return;
    try {
        w.threads.Start(TakeNoteEnds);
        w.live = true;
    } catch (const std::system_error&) {
        // No thread now: the next hand-over tries again, and the close
        // (EndMoveNoteWork) makes what is left.
    }
}

// A move of the collection runs in this process, or the end of a note of
// it is handed over or being made: no settling then.
bool NoteEndUnderWay(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(FlightMutex());
        if (InFlight().count(name) || Ending().count(name))
            return true;
    }
    NoteEndWork& w = NoteEnds();
    std::lock_guard<std::mutex> lock(w.mutex);
    return std::any_of(w.jobs.begin(), w.jobs.end(), [&](const NoteEnd& j) { return j.name == name; });
}

}  // namespace

unsigned NoteMoveStart(const CCollectionInfo& c, const std::string& from, const std::string& to, std::string* why,
                       std::chrono::milliseconds bound)
{
    static unsigned lastToken = 0;
    unsigned token = 0;
    {
        // (No end of an earlier move's note runs meanwhile.)
        std::lock_guard<std::mutex> work(NoteWorkMutex());
        {
            std::lock_guard<std::mutex> lock(FlightMutex());
            if (++lastToken == 0)
                ++lastToken;  // 0 stands for a move of an ended run
            token = lastToken;
            InFlight()[c.GetName()] = token;
            EndedNotesLeft().erase(c.GetName());
        }
        DropMoveFilesNote(c.GetName());  // of an earlier move: this one lists its own
        acc::DeleteB(c, "MoveWasOn");    // (nor does an earlier move's status count)
        acc::WriteB(c, "MoveFrom", from);
        acc::WriteB(c, "MoveTo", to);
    }
    // A file leaves only once the note that lets the next start settle it
    // is on disk (the profile writer writes, fsyncs, renames and syncs the
    // folder): a note kept for later is waited for a while, off the window
    // thread; one that does not land, or whose folder cannot be flushed,
    // refuses the move.
    if (const std::string notLanded = StoreNoteLanded(c.GetName(), bound, {{"MoveFrom", from}, {"MoveTo", to}});
        !notLanded.empty()) {
        if (why)
            *why = notLanded;
        std::lock_guard<std::mutex> work(NoteWorkMutex());
        EndNoteNow(c, token);  // taken back, behind the kept write
        return 0;
    }
    return token;
}

void NoteMoveStatusAside(const CCollectionInfo& c, bool online)
{
    std::lock_guard<std::mutex> lock(FlightMutex());
    if (InFlight().count(c.GetName()))
        acc::WriteB(c, "MoveWasOn", online ? "1" : "0");
}

void NoteMoveEnd(const CCollectionInfo& c, unsigned token)
{
    if (plat::OnProfileWindowThread()) {
        HandNoteEndOver(c, token);  // the record's posted changes before it have run
        return;
    }
    std::lock_guard<std::mutex> work(NoteWorkMutex());
    EndNoteNow(c, token);
}

bool EndMoveNoteWork(std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    NoteEndWork& w = NoteEnds();
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        if (!w.idle.wait_until(lock, until, [&w] { return !w.live; }))
            return false;
        // Handed over when no thread could be made: made here.
        if (!w.jobs.empty()) {
            w.live = true;
            MakeHandedEnds(w, lock);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    return w.threads.JoinAll(now < until ? std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
                                         : std::chrono::milliseconds(0));
}

void EndMoveNoteWorkBeforeTheRecordsGo()
{
    if (!EndMoveNoteWork(std::chrono::seconds(30)))
        plat::EndWithThreadStillRunning(kNoteEndThread, 0);
}

void ForgetEndedMoveNotesForTesting()
{
    std::lock_guard<std::mutex> lock(FlightMutex());
    EndedNotesLeft().clear();
}

void RemoveEndedMoveNotes()
{
    // The ends handed over first (the close's step has 1.5 s in all); while
    // one is still being made, the notes it may leave are left to the next
    // start.
    if (!EndMoveNoteWork(std::chrono::milliseconds(1000)))
        return;
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(FlightMutex());
        for (const auto& [name, note] : EndedNotesLeft())
            names.push_back(name);
    }
    CNimbarCheckDoc* doc = GetNimbarDoc();
    for (const std::string& name : names)
        if (const CollectionPtr c = doc ? doc->FindCollectionByName(name) : nullptr) {
            std::lock_guard<std::mutex> work(NoteWorkMutex());
            EndNoteNow(*c, 0);  // (on this thread, whichever it is: the close's)
        }
}

namespace {
// The record's own list and report that lay in the old folder went with the
// files: where such a file is gone from the old place and is at the same
// place below the new folder, the record names it there. Whether it lay in
// the old folder is judged by identity (the folders that hold it, as they
// resolve: a link, other letters where the disk folds case; the part of the
// old folder that is gone compared as the note wrote it), on the settling's
// thread; the change under the record's lock only names what was judged,
// while the record still names the file as it did.
struct FollowedFiles {
    std::string list, listWas, report, reportWas;
};
std::string PlaceAfterFolderMove(const std::string& path, const std::string& from, const std::string& to)
{
    if (path.empty() || plat::PathExists(path))
        return {};
    std::string rest;
    const std::string f = AddTrailingBackslash(from);
    if (path.size() > f.size() && EqualsNoCase(path.substr(0, f.size()), f)) {
        rest = path.substr(f.size());
    } else {
        for (std::size_t at = path.rfind('\\'); at != std::string::npos && at > 2; at = path.rfind('\\', at - 1))
            if (IsSameFolder(path.substr(0, at), from)) {
                rest = path.substr(at + 1);
                break;
            }
    }
    if (rest.empty())
        return {};
    const std::string now = AddTrailingBackslash(to) + rest;
    return plat::IsRegularFile(now) ? now : std::string();
}
FollowedFiles FilesFollowingFolder(const CCollectionInfo& c, const std::string& from, const std::string& to)
{
    FollowedFiles f;
    {
        RecordLock lock = c.LockRecord();
        f.listWas = c.csvPath;
        f.reportWas = c.reportPath;
    }
    f.list = PlaceAfterFolderMove(f.listWas, from, to);
    f.report = PlaceAfterFolderMove(f.reportWas, from, to);
    return f;
}
// Under the record's lock.
void FollowMovedFolder(CCollectionInfo& r, const FollowedFiles& f)
{
    if (!f.list.empty() && r.csvPath == f.listWas) {
        r.SetCSVPath(f.list, true, true);
        AddLogLine("The CSV of " + r.GetName() + " went with the collection to " + f.list, r.GetName());
    }
    if (!f.report.empty() && r.reportPath == f.reportWas) {
        r.SetReportPath(f.report);
        AddLogLine("The report of " + r.GetName() + " went with the collection to " + f.report, r.GetName());
    }
}
}  // namespace

std::string NameMovedFolder(const std::string& trigger, const std::string& section, const std::string& source,
                            const std::string& destination, const std::string& list, const std::string& report,
                            bool* notNow)
{
    if (notNow)
        *notNow = false;
    if (trigger.empty() || section.empty())
        return {};
    // The files are on the disk where the record is to name them: the new
    // folder's file system is flushed (every name made there by the move),
    // and the folders of the list and report that went with it.
    const auto onDisk = [](const std::string& path, bool folder) {
        const std::string native = plat::NativePath(StripTrailingBackslashes(path));
        if (native.empty() || !plat::PathExists(path))
            return std::string();  // nothing there to flush (a record named while its folder is away)
        std::error_code ec;
        const fs::path real = fs::canonical(native, ec);  // a folder written as a link: the file system it leads to
        if (folder ? plat::SyncNativeFileSystem(ec ? native : real.string()) : plat::SyncFolderOf(native))
            return std::string();
        return StripTrailingBackslashes(path) + " could not be written to the disk (" + plat::ErrorText(errno) + ")";
    };
    for (const auto& [path, folder] : {std::pair{destination, true}, std::pair{list, false}, std::pair{report, false}})
        if (!TrimBlanks(path).empty())
            if (std::string refused = onDisk(path, folder); !refused.empty())
                return refused;
    std::string why;
    bool written = false;
    const bool locked = plat::WithProfileFolderLock(trigger, [&] {
        std::string now;
        plat::ProfileFindString(section, "Path", trigger, now);
        const std::string held = TrimBlanks(RemoveQuotes(now));
        const auto names = [&held](const std::string& folder) {
            return NamesFolder(held, folder) || NamesFolder(acc::ResolveShortcut(held), folder);
        };
        if (!held.empty() && !names(source))
            return;
        const plat::ProfileWriteNotKept notKept;
        const plat::ProfileRefusalSaidByCaller saidByCaller;
        // Each key on disk, or why not: the write's own result decides, not
        // a read after it (the file away for a moment, or another program's
        // later change of the key, is not a refusal of the write).
        const auto write = [&](const char* key, const std::string& value) {
            if (plat::WritePrivateProfileString(section.c_str(), key, value.c_str(), trigger))
                return true;
            why = plat::LastProfileWriteError();
            if (why.empty()) {
                const bool gone = plat::ProfileSectionGone();
                why = gone ? "its section [" + section + "] is gone from " + trigger
                           : trigger + " is away or being written by another program: the change could not be made now";
                if (notNow)
                    *notNow = !gone;
            }
            return false;
        };
        // The keys as they were, to be put back when a later one is refused.
        std::vector<std::pair<const char*, std::string>> before;
        std::vector<std::pair<const char*, std::string>> keys = {
            {"Path", "\"" + CCollectionInfo::FolderAsWritten(destination) + "\""}};
        if (!TrimBlanks(list).empty())
            keys.push_back({"csv", "\"" + list + "\""});
        if (!TrimBlanks(report).empty())
            keys.push_back({"Rep", "\"" + report + "\""});
        for (const auto& [key, value] : keys) {
            std::string was;
            const bool had = plat::ProfileFindString(section, key, trigger, was);
            if (write(key, value)) {
                before.push_back({key, had ? "\"" + TrimBlanks(RemoveQuotes(was)) + "\"" : std::string()});
                continue;
            }
            // Refused: the keys written so far go back as they were, so the
            // record names the old places, where the files go back to.
            std::string notBack;
            for (auto it = before.rbegin(); it != before.rend(); ++it) {
                const bool ok = it->second.empty() ? DeleteIniKey(section, it->first, trigger)
                                                   : WriteIniString(section, it->first, it->second, trigger);
                if (!ok)
                    notBack += std::string(notBack.empty() ? "" : ", ") + it->first;
            }
            if (notBack.empty())
                return;
            std::string path;
            plat::ProfileFindString(section, "Path", trigger, path);
            if (!EqualsNoCase(AddTrailingBackslash(TrimBlanks(RemoveQuotes(path))),
                                               AddTrailingBackslash(destination))) {
                why += "; the keys " + notBack + " written before it could not be put back";
                return;
            }
            // The record still names the new folder: the files stay there
            // with it, and what is not named is said.
            AddLogLine(MakeRedText("The record of " + section + " names " + destination +
                                   " but not all its files there: " + why + "; the keys " + notBack +
                                   " could not be put back; please verify status of collection"),
                       section);
            why.clear();
            return;
        }
        written = true;
    });
    // The record's new keys are on the disk before the move is said done.
    if (locked && why.empty() && written && !plat::SyncFolderOf(plat::NativePath(trigger)))
        AddLogLine(MakeRedText("The record of " + section + " names " + destination + ", but " + trigger +
                               " could not be written to the disk (" + plat::ErrorText(errno) +
                               "); please verify status of collection"),
                   section);
    return locked ? why : FolderLockRefusal(trigger);
}

namespace {

// What an interrupted move left at its two places, each file by its path
// below the folders (native form): the move's own files, and the files
// found there that the move did not bring.
struct SettlePlan {
    std::vector<std::string> onlyAtNew;   // the move's, at the new place only
    std::vector<std::string> copied;      // the move's, at both places, the new place's its copy (or itself, a hard link)
    std::vector<std::string> notLeft;     // the move's, at the old place only
    std::vector<std::string> taken;       // the move's, at the old place; its place at the new one holds a found file
    std::vector<std::string> foundAtNew;  // at the new place, not the move's (those at the places of `taken` too)
    std::vector<std::string> foundAtOld;  // at the old place, not the move's
    std::vector<std::string> missing;     // the move's, at neither place as the move brought it
    // The folders at either place that are left alone (native), and what each is.
    std::vector<std::pair<std::string, std::string>> leftAlone;
    bool Arrived() const { return !onlyAtNew.empty() || !copied.empty(); }
};

// (The folders left alone are asked for at each plan: a link or a mount
// may have made another collection's folder one of the places' since.)
SettlePlan PlanSettle(const std::string& from, const std::string& to, const MoveFilesNote& note,
                      const std::string& name)
{
    SettlePlan p;
    const std::string source = NativeFolder(from), target = NativeFolder(to);
    if (source.empty() || target.empty())
        return p;
    const LeftAlone aloneAtOld = LeftAloneAt(from, name), aloneAtNew = LeftAloneAt(to, name);
    std::set<std::string> atOld, atNew, names;
    for (const fs::path& f : FilesBelow(source, false, &aloneAtOld, &p.leftAlone))
        names.insert(*atOld.insert(f.lexically_relative(source).string()).first);
    for (const fs::path& f : FilesBelow(target, false, &aloneAtNew, &p.leftAlone))
        names.insert(*atNew.insert(f.lexically_relative(target).string()).first);
    for (const auto& [relative, size] : note.sizes)
        names.insert(relative);
    std::error_code ec;
    const auto sizeOf = [&ec](const fs::path& file) {
        const auto size = fs::file_size(file, ec);
        return ec ? std::optional<uint64_t>() : std::optional<uint64_t>(size);
    };
    for (const std::string& rel : names) {
        const bool inOld = atOld.count(rel) != 0, inNew = atNew.count(rel) != 0;
        const auto noted = note.sizes.find(rel);
        const bool listed = !note.listed || noted != note.sizes.end();
        const fs::path oldFile = fs::path(source) / rel, newFile = fs::path(target) / rel;
        // As the move brought it: of its size (what a move placed is whole).
        const auto asBrought = [&](const fs::path& file) {
            return !note.listed || (noted != note.sizes.end() && sizeOf(file) == noted->second);
        };
        if (inOld && inNew) {
            if (!listed) {
                p.foundAtOld.push_back(rel);
                p.foundAtNew.push_back(rel);
            } else if (fs::equivalent(oldFile, newFile, ec)) {
                p.copied.push_back(rel);  // one file: the delete keeps it and says so
            } else if (SameContent(oldFile.string(), newFile.string())) {
                // A copy of the move's only where the move copies: where it
                // renames, a file is never at both places.
                if (note.copies) {
                    p.copied.push_back(rel);
                } else {
                    p.taken.push_back(rel);
                    p.foundAtNew.push_back(rel);
                }
            } else if (note.listed && asBrought(newFile) && !asBrought(oldFile)) {
                p.onlyAtNew.push_back(rel);  // it went, and another file came to its old place
                p.foundAtOld.push_back(rel);
            } else {
                p.taken.push_back(rel);
                p.foundAtNew.push_back(rel);
            }
        } else if (inOld) {
            (listed ? p.notLeft : p.foundAtOld).push_back(rel);
        } else if (inNew) {
            if (listed && asBrought(newFile)) {
                p.onlyAtNew.push_back(rel);
            } else {
                p.foundAtNew.push_back(rel);
                if (listed)
                    p.missing.push_back(rel);
            }
        } else if (listed) {
            p.missing.push_back(rel);
        }
    }
    return p;
}

// A file of the move left at both places: its copy is whole at the place
// carried to, and the file itself could not leave the place carried from.
struct LeftAtBoth {
    std::string file, copy;  // Windows form (as shown where it has none)
    std::string cause;       // why the file could not leave
};

// What carrying the move's own files one way did.
struct Leftovers {
    int removed = 0;                      // copies whose file was at the place carried to, deleted
    int finished = 0;                     // files moved now
    std::vector<LeftAtBoth> undeleted;    // files whose copy is there (or was made now) but which could not leave
    std::vector<std::string> itself;      // files whose "copy" is the file itself (a hard link): kept
    std::vector<std::string> unmoved;     // files that could not be moved now (with why): where they were
    bool Remain() const { return !unmoved.empty() || !undeleted.empty(); }
};

// Why a file operation left its file where it was: the system's reason
// where it gave one, else what the operation said.
std::string CauseOf(const plat::FileOpResult& r)
{
    if (r.errorCode != 0)
        return plat::ErrorText(r.errorCode);
    return r.error.empty() ? std::string("it could not be deleted") : r.error;
}

// Carries the move's own files to the new place (the move finished), or
// with `back` to the old one (the move taken back): a copy whose file is at
// the place carried to is deleted, a file only at the place carried from is
// moved, never beside another file under another name. The files found
// there that the move did not bring are not touched.
Leftovers Carry(const SettlePlan& p, const std::string& from, const std::string& to, bool back,
                const std::function<void(int done, int total)>& soFar)
{
    Leftovers l;
    const std::string& carriedFrom = back ? to : from;
    const std::string& carriedTo = back ? from : to;
    const std::string source = NativeFolder(carriedFrom), target = NativeFolder(carriedTo);
    if (source.empty() || target.empty())
        return l;
    plat::FolderResolver resolver;  // the two folders, each resolved once
    plat::FileOpOptions within;
    within.within = carriedTo;
    within.sourceWithin = carriedFrom;
    within.resolver = &resolver;
    within.clash = plat::ClashPolicy::Fail;
    within.ownNote = true;  // the move's note settles what a cut leaves
    const int total = int(p.copied.size() + (back ? p.onlyAtNew : p.notLeft).size());
    const auto tell = [&] {
        if (soFar)
            soFar(l.removed + l.finished + int(l.undeleted.size() + l.itself.size() + l.unmoved.size()), total);
    };
    if (total > 0)
        tell();
    // A source goes only once its copy is on the disk: the copies' file
    // system is flushed first (a kill leaves them named but maybe not yet
    // written there).
    const bool copiesOnDisk = p.copied.empty() || plat::SyncNativeFileSystem(target);
    const std::string notFlushed = copiesOnDisk ? std::string() : plat::ErrorText(errno);
    for (const std::string& rel : p.copied) {
        std::string win, copyWin;
        plat::ToWindows((fs::path(source) / rel).string(), win);
        plat::ToWindows((fs::path(target) / rel).string(), copyWin);
        if (win.empty() || copyWin.empty()) {
            l.unmoved.push_back((fs::path(source) / rel).string() + " (its name has no Windows form)");
        } else if (!copiesOnDisk) {
            l.unmoved.push_back(win + " (its copy " + copyWin + " could not be written to the disk: " + notFlushed + ")");
        } else if (const plat::FileOpResult r = plat::CarefulDelete(win, false, copyWin); r.ok) {
            ++l.removed;
        } else if (r.noSecondFile) {
            l.itself.push_back(win + " (" + copyWin + ")");
        } else {
            l.undeleted.push_back({win, copyWin, CauseOf(r)});
        }
        tell();
    }
    for (const std::string& rel : back ? p.onlyAtNew : p.notLeft) {
        std::string win, placeWin;
        plat::ToWindows((fs::path(source) / rel).string(), win);
        plat::ToWindows((fs::path(target) / rel).string(), placeWin);
        plat::FileOpResult r;
        if (win.empty() || placeWin.empty())
            r.error = "its name has no Windows form";
        else
            r = plat::CarefulMove(win, placeWin, within);
        if (r.ok && !r.renamed)
            ++l.finished;
        else if (r.sourceLeft && !r.destination.empty())
            // Copied to another disk, its copy whole there, but the file
            // itself could not leave: at both places, never taken for a
            // file that did not go (a take-back would delete the copy).
            l.undeleted.push_back(r.sourceAt.empty() ? LeftAtBoth{win, r.destination, CauseOf(r)}
                                                     : LeftAtBoth{r.sourceAt, r.destination,
                                                                  CauseOf(r) + "; it is " + win + ", at that name now"});
        else
            l.unmoved.push_back((win.empty() ? (fs::path(source) / rel).string() : win) +
                                (r.error.empty() ? std::string() : " (" + r.error + ")"));
        tell();
    }
    return l;
}

// The Windows form of a file below a folder (as shown where it has none).
std::string Named(const std::string& folder, const std::string& rel)
{
    const std::string native = (fs::path(NativeFolder(folder)) / rel).string();
    const std::string win = plat::WindowsPath(native);
    return win.empty() ? plat::Utf8ToCp1252ForDisplay(native) : win;
}

// A red line a file, the first few of a list (the rest counted).
void SayEach(const std::vector<std::string>& rels, const std::string& folder, const std::string& text,
             const std::string& name)
{
    constexpr std::size_t kMostNamed = 20;
    for (std::size_t i = 0; i < rels.size() && i < kMostNamed; ++i)
        AddLogLine(MakeRedText(text + Named(folder, rels[i])), name);
    if (rels.size() > kMostNamed)
        AddLogLine(MakeRedText(text + std::to_string(rels.size() - kMostNamed) + " more files"), name);
}

}  // namespace

std::optional<std::string> FinishInterruptedMove(CCollectionInfo& c, const RecordChange& changeIn,
                                                 const std::function<void(const std::string&)>& say,
                                                 const std::function<void(int done, int total)>& howFar)
{
    const std::string name = c.GetName();
    if (NoteEndUnderWay(name))
        return std::nullopt;
    const RecordChange change = changeIn ? changeIn : RecordChange(ApplyNow);
    const std::string from = acc::ReadBShard(c, "MoveFrom", 4096);
    const std::string to = acc::ReadBShard(c, "MoveTo", 4096);
    if (from.empty() || to.empty()) {
        if (!from.empty() || !to.empty())
            NoteMoveEnd(c, 0);
        return std::nullopt;
    }
    // The note of a move of this run that ended: nothing to settle (the
    // record's status and folder are as that move and later changes left
    // them); only the note goes.
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(FlightMutex());
        const auto it = EndedNotesLeft().find(name);
        ended = it != EndedNotesLeft().end() && it->second == std::make_pair(from, to);
    }
    if (ended) {
        NoteMoveEnd(c, 0);
        return std::nullopt;
    }
    std::string displayName;
    {
        RecordLock lock = c.LockRecord();
        displayName = c.displayName;
    }
    // A note no move writes (a damaged or edited store): the old and the new
    // place are one folder, so every "copy" at the new place would be the
    // file itself; or a path with control bytes. It is dropped, nothing moved
    // or deleted.
    const bool unreadable = HasControlBytes(from) || HasControlBytes(to);
    if (unreadable || EqualsNoCase(StripTrailingBackslashes(from), StripTrailingBackslashes(to)) ||
        IsSameFolder(from, to)) {
        AddLogLine(MakeRedText(FormatTexts(unreadable ? "The move note of %s holds a path with control characters: "
                                                        "it is dropped, nothing is moved or deleted"
                                                      : "The move note of %s names one folder twice (%s and %s): it "
                                                        "is dropped, nothing is moved or deleted",
                                           displayName, unreadable ? std::string() : from,
                                           unreadable ? std::string() : to)),
                   name);
        NotifyNewLog(name);
        change(c, [](CCollectionInfo& r) { NoteMoveEnd(r, 0); });
        return std::nullopt;
    }
    std::string settled = from;
    // Where the target's drive is not there now, whether files arrived
    // cannot be told: the note waits for a later load.
    std::error_code ec;
    const bool drive = to.size() >= 3 && to[1] == ':' && to[2] == '\\';
    const std::string root = drive ? plat::NativePath(to.substr(0, 3)) : std::string("/");
    if (root.empty() || !fs::is_directory(root, ec)) {
        AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s was interrupted, and the new place cannot be "
                                      "reached now: it is settled once it can",
                                      displayName, from, to)),
                   name);
        return std::nullopt;
    }
    // The status the move's Off replaced comes back: On only where the
    // note says the move set an Online record Off (an Off it replaced, or
    // none it made, is left as the file holds it).
    const bool putOnline = acc::ReadBShard(c, "MoveWasOn", 8) == "1";
    // The record settled at the old place keeps its folder as it writes it
    // where that is the old place on disk (a link to it, other letters on a
    // disk that folds case), else it names the old place again.
    const auto backAtOldPlace = [&] {
        const FolderJudged was = JudgeFolder(c, from);
        settled = was.same ? AddTrailingBackslash(was.path) : from;
        change(c, [from, was, putOnline](CCollectionInfo& r) {
            if (!was.StillNames(r, from))
                r.SetPath(from);
            if (putOnline)
                r.SetOnlineStatus(true);
        });
    };
    // A place that is another collection's folder as well (or a drive root,
    // a folder of the program's or the script's): what lies there cannot be
    // told the move's, so nothing is moved or deleted and the note waits.
    for (const std::string& place : {from, to})
        if (const std::string refused = LeftAloneAt(place, name).refused; !refused.empty()) {
            AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s was interrupted", displayName, from, to) +
                                   ", and " + refused + ": nothing is moved, it is settled once it is not"),
                       name);
            NotifyNewLog(name);
            return std::nullopt;
        }
    // The disk shows the move ended: the record names the new place, files
    // are there and none at the old place. Its note was left by a removal
    // the store refused; the record as its file holds it now (a status the
    // user set since) is what counts, so only the note goes.
    if (const FolderJudged now = JudgeFolder(c, to);
        now.same && !HoldsRegularFile(plat::NativePath(from)) && HoldsRegularFile(plat::NativePath(to))) {
        AddLogLine(FormatTexts("The move of %s from %s to %s had ended: its note is dropped, the record's folder and "
                               "status stay as its file holds them",
                               displayName, from, to),
                   name);
        // (The half copies a kill in an earlier copy there left go as a
        // settle's do: never the only copy.)
        RemoveHalfCopies(to, name, LeftAloneAt(to, name));
        NotifyNewLog(name);
        // Their removal lasts before the note goes.
        if (!plat::SyncNearestFileSystem(NativeFolder(to))) {
            AddLogLine(MakeRedText(FormatTexts("What the settle of the move of %s from %s to %s did could not be "
                                               "written to the disk",
                                               displayName, from, to) +
                                   " (" + plat::ErrorText(errno) + "): its note stays, and the next start looks at it again"),
                       name);
            return std::nullopt;
        }
        change(c, [](CCollectionInfo& r) { NoteMoveEnd(r, 0); });
        return std::nullopt;
    }
    const std::string finishing = FormatTexts("Finishing the move of %s from %s to %s that the last run did not end",
                                              displayName, from, to);
    if (howFar)
        howFar(0, 0);
    if (say)
        say(finishing + "...");
    RemoveHalfCopies(to, name, LeftAloneAt(to, name));
    // The move's own files, told from the files found at either place.
    const MoveFilesNote note = ReadMoveFilesNote(name, from, to);
    if (!note.unusable.empty())
        AddLogLine(MakeRedText("The list of the files the interrupted move of " + displayName +
                               " brought cannot be used (" + note.unusable + "): every file at " + to +
                               " is counted as the move's"),
                   name);
    const SettlePlan plan = PlanSettle(from, to, note, name);
    SayEach(plan.missing, from, "The interrupted move brought a file that is at neither place now: ", name);
    std::string trigger;
    {
        RecordLock lock = c.LockRecord();
        trigger = c.GetTriggerPath();
    }
    // Why the files that reached the new place go back ("" when none go):
    // a place there that a file still at the old place needs holds a file
    // the move did not bring, which stays where it is; or the record cannot
    // name the new place before the move is finished there (its trigger
    // file read-only, on a read-only mount, its drive full).
    std::string cause;
    if (plan.Arrived() && !plan.taken.empty()) {
        cause = "the place of " + Named(to, plan.taken.front()) +
                (plan.taken.size() > 1 ? " and " + std::to_string(plan.taken.size() - 1) + " more" : std::string()) +
                " at the new place holds a file the move did not bring";
    } else if (!trigger.empty() && plan.Arrived()) {
        bool notNow = false;
        std::string unnamable = RecordKeyUnwritableNow(trigger, name, nullptr, &notNow);
        if (unnamable.empty())
            unnamable = NameMovedFolder(trigger, name, from, to, {}, {}, &notNow);
        if (notNow) {
            // The record is not judged from a trigger file another program
            // is writing (or has away) just now: every file stays where it
            // is, the note too, and a later load or command settles it.
            AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s was interrupted", displayName, from, to) +
                                   ", and its record cannot be read whole now (" + unnamable +
                                   "): it is settled once it can"),
                       name);
            NotifyNewLog(name);
            return std::nullopt;
        }
        if (!unnamable.empty())
            cause = "its record cannot name the new place (" + unnamable + ")";
    }
    // What was found at either place stays there, named.
    const auto sayFound = [&](const SettlePlan& p) {
        SayEach(p.foundAtNew, to, "Left where it is at the new place, a file the move did not bring: ", name);
        SayEach(p.foundAtOld, from, "Left where it is at the old place, a file the move did not bring: ", name);
        for (const auto& [folder, what] : p.leftAlone) {
            const std::string win = plat::WindowsPath(folder);
            AddLogLine(MakeRedText("Left where it is with all it holds, " + what + ": " +
                                   (win.empty() ? plat::Utf8ToCp1252ForDisplay(folder) : win)),
                       name);
        }
    };
    // A file at both places: where its copy is and why it stayed.
    const auto sayBoth = [&](const std::vector<LeftAtBoth>& files, const char* where) {
        for (const LeftAtBoth& f : files)
            AddLogLine(MakeRedText("Left at both places: " + f.file + " could not be removed (" + f.cause +
                                   "), and its copy is " + f.copy + where),
                       name);
    };
    const auto sayBack = [&](const Leftovers& back) {
        sayBoth(back.undeleted, ", back at the old place");
        for (const std::string& file : back.itself)
            AddLogLine(MakeRedText("Kept at the new place, its copy at the old place is the same file: " + file), name);
        for (const std::string& file : back.unmoved)
            AddLogLine(MakeRedText("Could not move " + file + " back: it is still in " + to), name);
    };
    const auto takingBack = [&](const char* what) {
        return [&, what](int files, int total) {
            if (howFar)
                howFar(files, total);
            if (say)
                say(finishing + ": " + std::to_string(files) + what);
        };
    };
    // A file of the move left where the record does not name it (it could
    // neither go back nor on, the disk full, say): the note stays, and the
    // next start settles the move again.
    bool split = false;
    if (!cause.empty()) {
        AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s was interrupted", displayName, from, to) +
                               ", and " + cause + ": the files that reached it go back"),
                   name);
        SayEach(plan.taken, from, "Stays at the old place, a file the move did not bring holds its place at the new one: ",
                name);
        const Leftovers back = Carry(plan, from, to, true, takingBack(" file(s) taken back so far..."));
        split = back.Remain();
        sayBack(back);
        sayFound(plan);
        if (back.Remain())
            AddLogLine(MakeRedText("Please verify status of collection"), name);
        TidyEmptyFolders(to, name, {.withFolder = true});
        backAtOldPlace();
    } else if (plan.Arrived()) {
        // Files reached the target: the move is finished there.
        settled = to;
        Leftovers left = Carry(plan, from, to, false, takingBack(" file(s) settled so far..."));
        SettlePlan now = PlanSettle(from, to, note, name);
        // A file that never left and cannot go now would leave the
        // collection in two folders: what reached the new place goes back
        // to the old one instead, and the record names that again.
        bool takenBack = false;
        if (!left.unmoved.empty()) {
            const Leftovers back = Carry(now, from, to, true, takingBack(" file(s) taken back so far..."));
            now = PlanSettle(from, to, note, name);
            const bool allBack = !back.Remain() && !now.Arrived();
            // (Named as the record wrote it where that is the old place.)
            const FolderJudged was = JudgeFolder(c, from);
            const std::string refused =
                allBack ? NameMovedFolder(trigger, name, to, was.same ? was.path : from) : std::string();
            if (allBack && refused.empty()) {
                AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s was interrupted, and a file that had "
                                                   "not left cannot go to the new place now: the files that reached it "
                                                   "went back to the old place, which its record names again",
                                                   displayName, from, to)),
                           name);
                for (const std::string& file : left.unmoved)
                    AddLogLine(MakeRedText("Could not move " + file + " to the new place: it stays in " + from), name);
                sayFound(now);
                takenBack = true;
            } else {
                // Not all could go back: the collection is settled at the
                // new place its record names, what is left said below.
                if (!refused.empty())
                    AddLogLine(MakeRedText("The record of " + displayName + " could not name " + from + " again (" +
                                           refused + ")"),
                               name);
                for (const std::string& file : back.unmoved)
                    AddLogLine(MakeRedText("Could not move " + file + " back: it is still in " + to), name);
                left = Carry(now, from, to, false, {});
                now = PlanSettle(from, to, note, name);
            }
        }
        if (takenBack) {
            TidyEmptyFolders(to, name, {.withFolder = true});
            backAtOldPlace();
        } else {
            AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s was interrupted: the collection is now at "
                                               "its new place",
                                               displayName, from, to)),
                       name);
            if (left.removed > 0)
                AddLogLine(FormatTexts("Removed %s files from %s that had reached %s", std::to_string(left.removed), from, to),
                           name);
            if (left.finished > 0)
                AddLogLine(FormatTexts("Moved the %s files that had not left %s to %s", std::to_string(left.finished), from, to),
                           name);
            for (const std::string& file : left.itself)
                AddLogLine(MakeRedText("Kept at the old place, its copy at the new place is the same file: " + file), name);
            sayBoth(left.undeleted, ", at the new place");
            for (const std::string& file : left.unmoved)
                AddLogLine(MakeRedText("Could not move " + file + " to the new place: it is still in " + from), name);
            sayFound(now);
            if (!left.unmoved.empty()) {
                AddLogLine(MakeRedText(FormatTexts("%s files are still in %s", std::to_string(left.unmoved.size()), from, {})),
                           name);
                AddLogLine(MakeRedText("Please verify status of collection"), name);
            }
            if (left.Remain()) {
                AddLogLine(MakeRedText("NMC will try to clean up later"), name);
                WriteCleanUpEntry(name, from);
                split = true;
            }
            TidyEmptyFolders(from, name, {.withFolder = true});
            change(c, [to, putOnline, followed = FilesFollowingFolder(c, from, to)](CCollectionInfo& r) {
                r.SetPath(to);
                if (putOnline)
                    r.SetOnlineStatus(true);
                FollowMovedFolder(r, followed);
            });
            DoSayDone(name, from, to);
        }
    } else {
        // Nothing arrived: the collection stays where its files are.
        AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s was interrupted before a file arrived: the "
                                      "collection stays at its old place",
                                      displayName, from, to)),
                   name);
        sayFound(plan);
        backAtOldPlace();
        TidyEmptyFolders(to, name, {.withFolder = true});
    }
    // The last download kept aside while the files moved comes back.
    const std::string lastDownload = acc::ReadA(c, "lastdlbackup", 65);
    if (!lastDownload.empty()) {
        acc::WriteA(c, "lastdl", lastDownload);
        acc::DeleteA(c, "lastdlbackup");
    }
    if (split) {
        AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s is not settled: files of it are left at both "
                                           "places",
                                           displayName, from, to) +
                               "; its note stays, and the next start settles it again"),
                   name);
        SettledOnDisk(from, to);
        return settled;
    }
    if (!SettledOnDisk(from, to)) {
        AddLogLine(MakeRedText(FormatTexts("What the settle of the move of %s from %s to %s did could not be written to "
                                           "the disk",
                                           displayName, from, to) +
                               " (" + plat::ErrorText(errno) + "): its note stays, and the next start looks at it again"),
                   name);
        return settled;
    }
    // The note goes after the record's changes (posted ones run in order).
    change(c, [](CCollectionInfo& r) { NoteMoveEnd(r, 0); });
    return settled;
}

std::vector<CollectionPtr> RecordsWithStoreNotes(const std::vector<CollectionPtr>& collections,
                                                 std::initializer_list<const char*> keys)
{
    // Read from the store's merged cache while it is on, else from each
    // settings file parsed once (not once a record: a first start has
    // thousands of records and no cache).
    MyMapFileNew2& store = mdl::GetCollectionStore();
    std::map<std::string, std::shared_ptr<const IniDoc>> files;
    // A record's file of the store follows from the first letter of its
    // name alone: its path is put together once a letter, not once a record.
    std::map<char, const IniDoc*> byFirst;
    auto hasNote = [&](const CCollectionInfo& c) {
        bool cached = false;
        const auto held = store.CachedSection(c.collectionName, cached);
        const IniDoc::Section* section = held.get();
        if (!cached) {
            const std::string& name = c.collectionName;
            auto known = name.empty() ? byFirst.end() : byFirst.find(name[0]);
            const IniDoc* doc = known == byFirst.end() ? nullptr : known->second;
            if (known == byFirst.end()) {
                if (const std::string path = store.GetShardPath(name); !path.empty()) {
                    std::shared_ptr<const IniDoc>& shared = files[path];
                    if (!shared)
                        shared = IniDoc::Shared(path);
                    doc = shared.get();
                }
                if (!name.empty())
                    byFirst.emplace(name[0], doc);
            }
            if (!doc)
                return false;
            section = doc->FindSection(name);
        }
        if (!section)
            return false;
        for (const char* key : keys)
            if (const IniDoc::Entry* e = IniDoc::FindIn(section, key); e && !IniDoc::ProfileValue(e->value, 4096).empty())
                return true;
        return false;
    };
    std::vector<CollectionPtr> noted;
    for (const CollectionPtr& c : collections) {
        if (!c || c->state == COLL_NOT_LOADED)
            continue;
        if (hasNote(*c))
            noted.push_back(c);
    }
    return noted;
}

namespace {
std::mutex noticeMutex;
struct MoveNoticeSlots {
    std::function<void(const std::string&)> notice;
    std::function<void(int, int)> howFar;
};
MoveNoticeSlots& NoticeSlots()
{
    static MoveNoticeSlots slots;
    return slots;
}
MoveNoticeSlots MoveNotice()
{
    std::lock_guard<std::mutex> g(noticeMutex);
    return NoticeSlots();
}
}  // namespace

void SetInterruptedMoveNotice(std::function<void(const std::string&)> notice, std::function<void(int, int)> howFar)
{
    std::lock_guard<std::mutex> g(noticeMutex);
    NoticeSlots() = {std::move(notice), std::move(howFar)};
}

int SettleInterruptedMoves(const std::vector<CollectionPtr>& collections)
{
    int settled = 0;
    const MoveNoticeSlots slots = MoveNotice();
    const std::function<void(const std::string&)>& notice = slots.notice;
    const auto say = [&notice](const std::string& what) {
        if (notice)
            notice(what);
    };
    for (const CollectionPtr& c : RecordsWithStoreNotes(collections, {"MoveFrom", "MoveTo"}))
        if (FinishInterruptedMove(*c, {}, say, slots.howFar))
            ++settled;
    say("");
    if (settled > 0)
        NotifyNewLog();
    return settled;
}

void WriteBackupSyncEntry(const std::string& collection, const std::string& backupName,
                          const std::string& volumeText, const std::string& destination)
{
    WriteSyncSection(collection, {{"cd", backupName}, {"hd", volumeText}, {"hdpath", destination}});
}

void DoSayDone(const std::string& collection, const std::string& oldFolder, const std::string& newFolder)
{
    WriteSyncSection(collection, {{"From", oldFolder}, {"To", newFolder}});
}

void WriteCleanUpEntry(const std::string& name, const std::string& oldFolder)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc)
        return;
    const std::string cleanUp = doc->GetCleanUpIniPath();
    plat::WritePrivateProfileString(name.c_str(), "NeedHuntToRemove", oldFolder.c_str(), cleanUp);
    plat::WritePrivateProfileString(name.c_str(), "Time", std::to_string(static_cast<int64_t>(std::time(nullptr))).c_str(),
                                    cleanUp);
}
