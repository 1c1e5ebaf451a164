#include "model/MoveRecords.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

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
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

namespace fs = std::filesystem;

namespace {

// The moves that run in this process (noted and not yet ended): the
// collection's name and the move's token. The note's keys change under the
// same lock, so a note's end that comes late (posted) never clears the
// note of a later move of the collection.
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
bool IsInFlight(const std::string& name)
{
    std::lock_guard<std::mutex> lock(FlightMutex());
    return InFlight().count(name) != 0;
}

// The native form of a Windows-form folder, without a trailing separator.
std::string NativeFolder(const std::string& winFolder)
{
    return plat::NativePath(StripTrailingBackslashes(winFolder));
}

// The files below a native folder, the program's own leftovers (proved, never
// by a name alone) left out; with `firstOnly` it stops at the first one.
std::vector<fs::path> FilesBelow(const std::string& native, bool firstOnly)
{
    std::vector<fs::path> files;
    std::error_code ec;
    if (native.empty() || !fs::is_directory(native, ec))
        return files;
    plat::FolderIdSet entered;  // a folder met again (through a mount) is not walked twice
    plat::FirstEntry(native, entered);
    for (fs::recursive_directory_iterator it(native, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec) && !plat::FirstEntry(it->path().string(), entered)) {
            it.disable_recursion_pending();
            continue;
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

// Files below a folder, the program's own temporaries left out.
bool HoldsFiles(const std::string& winFolder)
{
    return !FilesBelow(NativeFolder(winFolder), true).empty();
}

// The half copies a killed copy leaves: ".nmc-copy-XXXXXX" beside the target
// (a whole folder on its way) and inside it (single files), each proved the
// program's own (plat::IsOwnLeftover). They are never the only copy: a copy
// gets its name before its source is deleted.
void RemoveHalfCopies(const std::string& target, const std::string& name)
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
                if (it->is_directory(ec) && !it->is_symlink(ec) && !plat::FirstEntry(it->path().string(), entered)) {
                    it.disable_recursion_pending();
                    continue;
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

// What an interrupted move left at the old place of a collection that is
// settled at the new one: the move is finished, so that no file is whole
// only at a place the record does not name.
struct Leftovers {
    int removed = 0;                      // copies that had reached the new place, deleted
    int finished = 0;                     // files that had not left, moved to the new place now
    std::vector<std::string> differing;   // files whose place at the new folder holds other bytes: moved beside them
    std::vector<std::string> undeleted;   // files whose copy is there but which could not be deleted
    std::vector<std::string> itself;      // files whose "copy" is the file itself (a hard link): kept
    std::vector<std::string> unmoved;     // files that could not be moved now (with why): still at the old place
    bool Remain() const { return !unmoved.empty() || !undeleted.empty(); }
};

Leftovers SettleLeftovers(const std::string& from, const std::string& to, const std::function<void(int)>& settledSoFar)
{
    Leftovers l;
    const std::string source = NativeFolder(from), target = NativeFolder(to);
    if (source.empty() || target.empty())
        return l;
    std::error_code ec;
    plat::FolderResolver resolver;  // the two folders, each resolved once
    plat::FileOpOptions within;
    within.within = to;
    within.sourceWithin = from;
    within.resolver = &resolver;
    for (const fs::path& file : FilesBelow(source, false)) {
        const fs::path copy = fs::path(target) / file.lexically_relative(source);
        std::string win, copyWin;
        if (!plat::ToWindows(file.string(), win))
            continue;
        plat::ToWindows(copy.string(), copyWin);
        const bool there = fs::exists(fs::symlink_status(copy, ec));
        if (!there || !SameContent(file.string(), copy.string())) {
            // Not at the new place yet, or another file holds its place
            // there: it goes now, beside that file when one is there.
            const plat::FileOpResult r =
                copyWin.empty() ? plat::FileOpResult{} : plat::CarefulMove(win, copyWin, within);
            if (!r.ok)
                l.unmoved.push_back(win + (r.error.empty() ? std::string() : " (" + r.error + ")"));
            else if (there)
                l.differing.push_back(win + " (" + r.destination + ")");
            else
                ++l.finished;
        } else if (const plat::FileOpResult r = plat::CarefulDelete(win, false, copyWin); r.ok) {
            ++l.removed;
        } else if (r.noSecondFile) {
            l.itself.push_back(win + " (" + (copyWin.empty() ? copy.string() : copyWin) + ")");
        } else {
            l.undeleted.push_back(win);
        }
        if (settledSoFar)
            settledSoFar(l.finished + l.removed + int(l.differing.size() + l.itself.size() + l.undeleted.size() +
                                                      l.unmoved.size()));
    }
    return l;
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

unsigned NoteMoveStart(const CCollectionInfo& c, const std::string& from, const std::string& to)
{
    static unsigned lastToken = 0;
    std::lock_guard<std::mutex> lock(FlightMutex());
    if (++lastToken == 0)
        ++lastToken;  // 0 stands for a move of an ended run
    const unsigned token = lastToken;
    InFlight()[c.GetName()] = token;
    acc::WriteB(c, "MoveFrom", from);
    acc::WriteB(c, "MoveTo", to);
    return token;
}

void NoteMoveEnd(const CCollectionInfo& c, unsigned token)
{
    std::lock_guard<std::mutex> lock(FlightMutex());
    auto it = InFlight().find(c.GetName());
    if (it != InFlight().end()) {
        if (it->second != token)
            return;  // the note of a later move of this collection
        InFlight().erase(it);
    } else if (token != 0) {
        return;
    }
    acc::DeleteB(c, "MoveFrom");
    acc::DeleteB(c, "MoveTo");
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
                            const std::string& destination, const std::string& list, const std::string& report)
{
    if (trigger.empty() || section.empty())
        return {};
    std::string why;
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
            if (why.empty())
                why = plat::ProfileSectionGone()
                          ? "its section [" + section + "] is gone from " + trigger
                          : trigger + " is away or being written by another program: the change could not be made now";
            return false;
        };
        // The keys as they were, to be put back when a later one is refused.
        std::vector<std::pair<const char*, std::string>> before;
        std::vector<std::pair<const char*, std::string>> keys = {
            {"Path", "\"" + acc::ResolveShortcut(TrimBlanks(destination)) + "\""}};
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
    });
    return locked ? why : FolderLockRefusal(trigger);
}

std::optional<std::string> FinishInterruptedMove(CCollectionInfo& c, const RecordChange& changeIn,
                                                 const std::function<void(const std::string&)>& say)
{
    const std::string name = c.GetName();
    if (IsInFlight(name))
        return std::nullopt;
    const RecordChange change = changeIn ? changeIn : RecordChange(ApplyNow);
    const std::string from = acc::ReadBShard(c, "MoveFrom", 4096);
    const std::string to = acc::ReadBShard(c, "MoveTo", 4096);
    if (from.empty() || to.empty()) {
        if (!from.empty() || !to.empty())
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
    // The record settled at the old place keeps its folder as it writes it
    // where that is the old place on disk (a link to it, other letters on a
    // disk that folds case), else it names the old place again.
    const auto backAtOldPlace = [&] {
        const FolderJudged was = JudgeFolder(c, from);
        settled = was.same ? AddTrailingBackslash(was.path) : from;
        change(c, [from, was](CCollectionInfo& r) {
            if (!was.StillNames(r, from))
                r.SetPath(from);
            r.SetOnlineStatus(true);
        });
    };
    const std::string finishing = FormatTexts("Finishing the move of %s from %s to %s that the last run did not end",
                                              displayName, from, to);
    if (say)
        say(finishing + "...");
    RemoveHalfCopies(to, name);
    // The record must be able to name the new place before the move is
    // finished there: a trigger file it cannot write now (read-only, on a
    // read-only mount, its drive full) has the files that reached the new
    // place taken back to the old one, which the record still names.
    std::string trigger;
    {
        RecordLock lock = c.LockRecord();
        trigger = c.GetTriggerPath();
    }
    std::string unnamable;
    if (!trigger.empty() && HoldsFiles(to)) {
        unnamable = RecordKeyUnwritableNow(trigger, name);
        if (unnamable.empty())
            unnamable = NameMovedFolder(trigger, name, from, to);
    }
    if (!unnamable.empty()) {
        AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s was interrupted", displayName, from, to) +
                               ", and its record cannot name the new place (" + unnamable +
                               "): the files that reached it go back"),
                   name);
        const Leftovers back = SettleLeftovers(to, from, [&](int files) {
            if (say)
                say(finishing + ": " + std::to_string(files) + " file(s) taken back so far...");
        });
        for (const std::string& file : back.differing)
            AddLogLine(MakeRedText("Moved back beside the file of other bytes that lies at its place: " + file), name);
        for (const std::string& file : back.undeleted)
            AddLogLine(MakeRedText("Could not remove " + file + ", whose copy is back at the old place"), name);
        for (const std::string& file : back.unmoved)
            AddLogLine(MakeRedText("Could not move " + file + " back: it is still in " + to), name);
        if (back.Remain())
            AddLogLine(MakeRedText("Please verify status of collection"), name);
        TidyEmptyFolders(to, name, {.withFolder = true});
        backAtOldPlace();
    } else if (HoldsFiles(to)) {
        // Files reached the target: the move is finished there.
        settled = to;
        Leftovers left = SettleLeftovers(from, to, [&](int files) {
            if (say)
                say(finishing + ": " + std::to_string(files) + " file(s) settled so far...");
        });
        // A file that never left and cannot go now would leave the
        // collection in two folders: what reached the new place goes back
        // to the old one instead, and the record names that again.
        bool takenBack = false;
        if (!left.unmoved.empty()) {
            const Leftovers back = SettleLeftovers(to, from, [&](int files) {
                if (say)
                    say(finishing + ": " + std::to_string(files) + " file(s) taken back so far...");
            });
            const bool allBack = !back.Remain() && !HoldsFiles(to);
            // (Named as the record wrote it where that is the old place.)
            const FolderJudged was = JudgeFolder(c, from);
            const std::string refused =
                allBack ? NameMovedFolder(trigger, name, to, was.same ? was.path : from) : std::string();
            for (const std::string& file : back.differing)
                AddLogLine(MakeRedText("Moved back beside the file of other bytes that lies at its place: " + file), name);
            if (allBack && refused.empty()) {
                AddLogLine(MakeRedText(FormatTexts("The move of %s from %s to %s was interrupted, and a file that had "
                                                   "not left cannot go to the new place now: the files that reached it "
                                                   "went back to the old place, which its record names again",
                                                   displayName, from, to)),
                           name);
                for (const std::string& file : left.unmoved)
                    AddLogLine(MakeRedText("Could not move " + file + " to the new place: it stays in " + from), name);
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
                left = SettleLeftovers(from, to, {});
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
            for (const std::string& file : left.differing)
                AddLogLine(MakeRedText("Moved to the new place beside the file of other bytes that lies at its place: " + file),
                           name);
            for (const std::string& file : left.itself)
                AddLogLine(MakeRedText("Kept at the old place, its copy at the new place is the same file: " + file), name);
            for (const std::string& file : left.undeleted)
                AddLogLine(MakeRedText("Could not remove " + file + ", whose copy is at the new place"), name);
            for (const std::string& file : left.unmoved)
                AddLogLine(MakeRedText("Could not move " + file + " to the new place: it is still in " + from), name);
            if (!left.unmoved.empty()) {
                AddLogLine(MakeRedText(FormatTexts("%s files are still in %s", std::to_string(left.unmoved.size()), from, {})),
                           name);
                AddLogLine(MakeRedText("Please verify status of collection"), name);
            }
            if (left.Remain()) {
                AddLogLine(MakeRedText("NMC will try to clean up later"), name);
                WriteCleanUpEntry(name, from);
            }
            TidyEmptyFolders(from, name, {.withFolder = true});
            change(c, [to, followed = FilesFollowingFolder(c, from, to)](CCollectionInfo& r) {
                r.SetPath(to);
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
        backAtOldPlace();
        TidyEmptyFolders(to, name, {.withFolder = true});
    }
    // The last download kept aside while the files moved comes back.
    const std::string lastDownload = acc::ReadA(c, "lastdlbackup", 65);
    if (!lastDownload.empty()) {
        acc::WriteA(c, "lastdl", lastDownload);
        acc::DeleteA(c, "lastdlbackup");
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
    auto hasNote = [&](const CCollectionInfo& c) {
        bool cached = false;
        const auto held = store.CachedSection(c.collectionName, cached);
        const IniDoc::Section* section = held.get();
        if (!cached) {
            const std::string path = store.GetShardPath(c.collectionName);
            if (path.empty())
                return false;
            std::shared_ptr<const IniDoc>& doc = files[path];
            if (!doc)
                doc = IniDoc::Shared(path);
            section = doc->FindSection(c.collectionName);
        }
        if (!section)
            return false;
        for (const char* key : keys)
            if (!MyMapFileNew2::GetShardStringIn(*section, key, {}, 4096).empty())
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
std::function<void(const std::string&)>& NoticeSlot()
{
    static std::function<void(const std::string&)> notice;
    return notice;
}
std::function<void(const std::string&)> MoveNotice()
{
    std::lock_guard<std::mutex> g(noticeMutex);
    return NoticeSlot();
}
}  // namespace

void SetInterruptedMoveNotice(std::function<void(const std::string&)> notice)
{
    std::lock_guard<std::mutex> g(noticeMutex);
    NoticeSlot() = std::move(notice);
}

int SettleInterruptedMoves(const std::vector<CollectionPtr>& collections)
{
    int settled = 0;
    const std::function<void(const std::string&)> notice = MoveNotice();
    const auto say = [&notice](const std::string& what) {
        if (notice)
            notice(what);
    };
    for (const CollectionPtr& c : RecordsWithStoreNotes(collections, {"MoveFrom", "MoveTo"}))
        if (FinishInterruptedMove(*c, {}, say))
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
