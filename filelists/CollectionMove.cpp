#include "filelists/CollectionMove.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

#include "filelists/FileCrc.h"
#include "filelists/FileList.h"
#include "filelists/ListMessages.h"
#include "filelists/ListPaths.h"
#include "filelists/PostCheckFix.h"
#include "filelists/Throughput.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "platform/Drives.h"
#include "platform/Durable.h"
#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

int64_t FreeKB(const CollectionMoveOptions& o, const std::string& path)
{
    return o.freeSpaceKB ? o.freeSpaceKB(path) : std::max<int64_t>(0, ListsFreeSpaceKB(path));
}

// The place of a disk entry below the target folder.
std::string NewPathOf(const CFileInfo& e, const CollectionMoveOptions& o)
{
    return JoinFolderPath(o.targetFolder, e.GetRelativeSubfolder(o.sourceFolder)) + e.m_strName;
}

uint64_t TotalBytes(const CFileList& list)
{
    uint64_t total = 0;
    for (const auto& e : list)
        total += e->m_nSize;
    return total;
}

// A file of this size is at the target already: a copy may find it to be the
// same file and write nothing, so it needs no room up front (the copy itself
// still fails cleanly when the drive is full).
bool SameSizeAtTarget(const std::string& to, uint64_t size)
{
    plat::FileInfo info;
    return plat::GetFileInfo(to, info) && info.isFile && info.size == size;
}

// The bytes a copy writes at most: files that a run before left at their
// place count nothing.
uint64_t BytesToCopy(const CFileList& list, const CollectionMoveOptions& o)
{
    uint64_t total = 0;
    for (const auto& e : list)
        if (!SameSizeAtTarget(NewPathOf(*e, o), e->m_nSize))
            total += e->m_nSize;
    return total;
}

enum class Outcome { Done, CopiedInstead, NoRoom, Failed };

// What a file other than a plain file, a folder or a link is ("": none of
// those, or not there): it has no bytes to copy, so it cannot go to another
// volume.
std::string SpecialKind(const std::string& path)
{
    const std::string native = plat::NativePath(path);
    std::error_code ec;
    const fs::file_status st = native.empty() ? fs::file_status() : fs::symlink_status(native, ec);
    if (ec)
        return {};
    switch (st.type()) {
    case fs::file_type::fifo: return "a named pipe (FIFO)";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::unknown: return "of an unknown kind";
    default: return {};
    }
}

// Why a file could not be placed, in words the user can act on.
std::string CauseOf(const plat::FileOpResult& r, const std::string& from, const CollectionMoveOptions& o)
{
    if (r.errorCode == ENOSPC || r.errorCode == EDQUOT)
        return "the drive of " + StripTrailingBackslashes(o.targetFolder) + " is full (no room left for " + from + ")";
    if (r.changed)
        return from + " changed while it was copied (another program writes it)";
    if (r.inUse)
        return from + " is in use by another program";
    return r.error.empty() ? "could not move " + from : r.error;
}

// What became of one file: where it now is, or why it is not there.
struct Placing {
    Outcome outcome = Outcome::Failed;
    std::string placedAt, why;
    bool renamed = false;  // placed under a free name: its own place at the target was taken
};

// The file cannot go at all (the checks that need no copy): nothing is
// written into a folder that leads out of the target folder, nor moved out
// of one that leads out of the source folder (links and mounts inside
// either, as they resolve on disk), a pipe or device has no bytes to copy,
// and the target drive must have room.
std::optional<Placing> Refusal(const std::string& from, uint64_t size, const std::string& to, bool move,
                               const CollectionMoveOptions& o, plat::FolderResolver& resolver)
{
    if (const std::string out = resolver.LeadsOutOf(to, o.targetFolder); !out.empty()) {
        AddLogLine(MakeRedText("Could not " + std::string(move ? "move " : "copy ") + from + " to " + to + ": " + out +
                               " leads out of " + StripTrailingBackslashes(o.targetFolder) +
                               " (a link or a mount): nothing is written through it"));
        return Placing{Outcome::Failed, {},
                       out + " leads out of " + StripTrailingBackslashes(o.targetFolder) + " (a link or a mount)"};
    }
    if (const std::string kind = SpecialKind(from); !kind.empty()) {
        AddLogLine(MakeRedText("Could not " + std::string(move ? "move " : "copy ") + from + ": it is not a regular file (" +
                               kind + ")"));
        return Placing{Outcome::Failed, {}, from + " is not a regular file: it is " + kind};
    }
    if (!HasRoomForFile(from, to) && (move || !SameSizeAtTarget(to, size)))
        return Placing{Outcome::NoRoom, {},
                       "the drive of " + StripTrailingBackslashes(o.targetFolder) + " is full (no room left for " + from +
                           ")"};
    return std::nullopt;
}

// One file to its new place through the careful file operation. A move
// that cannot remove the file from its old place takes its copy back at
// once (FileOpOptions::takeBack): a move never leaves two copies, and the
// file that cannot go stops it. The copy waits in `batch` for the disk
// with the copies of other files (a moved source goes only once its copy is
// on the disk and named); `settle` gets what became of the file when the
// batch has flushed it, in the order the files were given. The careful
// operation's first answer: `waiting` while the copy waits.
plat::FileOpResult PlaceFile(const ListWork& work, const std::string& from, const std::string& to, bool move,
                             CCRCSpeed& meter, const CollectionMoveOptions& o, plat::FolderResolver& resolver,
                             plat::FileOpBatch& batch, std::function<void(const Placing&)> settle)
{
    plat::FileOpOptions fo;
    fo.within = o.targetFolder;
    fo.sourceWithin = o.sourceFolder;
    fo.resolver = &resolver;
    fo.identicalIsDone = !move;  // a copy or backup run again writes nothing twice
    fo.takeBack = move;
    fo.ownNote = true;  // the move's note tells a start what it carried
    fo.progress = [&meter, &work](uint64_t done, uint64_t total) {
        MoveCopyProgress(int64_t(total), int64_t(done), 0, 0, 0, 0, nullptr, nullptr, &meter);
        return work.Processing();
    };
    auto logClash = [from, to](const plat::FileOpResult& r) {
        if (r.renamed)
            AddLogLine(MakeRedText(to + " exists already: kept it and saved " + from + " as " + r.destination));
    };
    fo.batch = &batch;
    if (!move) {
        fo.done = [settle, from, to, &o, logClash](const plat::FileOpResult& r) {
            if (r.ok) {
                logClash(r);
                settle({Outcome::Done, r.destination, {}, r.renamed});
                return;
            }
            AddLogLine(MakeRedText("Could not copy " + from + " to " + to +
                                   (r.error.empty() ? std::string() : " (" + r.error + ")")));
            settle({Outcome::Failed, r.destination, CauseOf(r, from, o)});
        };
        return plat::CarefulCopy(from, to, fo);
    }
    fo.done = [settle, logClash, from, to, &work, &o](const plat::FileOpResult& r) {
        if (r.ok) {
            logClash(r);
            settle({Outcome::Done, r.destination, {}, r.renamed});
            return;
        }
        if (r.sourceLeft) {
            // The copy is in place and could not go again, the file could
            // not be removed from its old place: the move stops, and the
            // copy goes with the take-back (it is noted as the move's own).
            AddLogLine(MakeRedText(r.error));
            // (One that lost its own name meanwhile is said where it lies.)
            settle({Outcome::CopiedInstead, r.destination,
                    from + (r.sourceAt.empty() ? " could not be removed from its old place"
                                               : " could not be removed and lies at " + r.sourceAt) +
                        (r.errorCode ? " (" + plat::ErrorText(r.errorCode) + ")" : std::string()),
                    r.renamed});
            return;
        }
        Placing failed{Outcome::Failed, r.destination, CauseOf(r, from, o)};
        if (!work.Processing() || !r.outside.empty()) {
            settle(failed);
            return;
        }
        // Held open for writing by another program: it is still being written.
        if (r.inUse && !r.changed && plat::NativeFileHeldOpenForWriting(plat::NativePath(from)))
            failed.why = from + " is being written by another program";
        // Nothing is copied in its place: a copy would leave the file at
        // both places, the record naming one of them.
        AddLogLine(MakeRedText("Could not move " + from + " to " + to +
                               (r.error.empty() ? std::string() : " (" + r.error + ")")));
        settle(failed);
    };
    return plat::CarefulMove(from, to, fo);
}

// MoveFiles and CopyFiles: the same pass with or without moving.
bool TransferFiles(const CFileList& list, const CollectionMoveOptions& o, bool move,
                   std::vector<std::string>& named, bool* stopped)
{
    if (stopped)
        *stopped = false;
    if (!list.Work().Processing() || TrimBlanks(o.targetFolder).empty() || TrimBlanks(o.sourceFolder).empty())
        return false;
    const uint64_t total = TotalBytes(list);
    const int count = static_cast<int>(list.GetCount());
    if (MoveNeedsRoom(o.sourceFolder, o.targetFolder) &&
        double(move ? total : BytesToCopy(list, o)) * 1.1 / 1024.0 > double(FreeKB(o, o.targetFolder)))
        return false;

    bool result = true;
    CProgressInfo record;
    CCRCSpeed meter;
    meter.m_nTotalBytes = static_cast<int64_t>(total);
    meter.m_pProgress = &record;
    record.computed = count;
    record.collection = o.collection;
    record.move = move;
    ListsSendProgress(PROG_COPY_START, reinterpret_cast<intptr_t>(&record), o.collection);
    record.rateText = "N/A";
    ListsSendProgress(PROG_COPY_SPEED, reinterpret_cast<intptr_t>(&record), o.collection);
    meter.AddFile(nullptr);

    // A move stops at the first file that cannot go: no file more goes
    // only to come back (but those of its batch, which went with it).
    bool stop = false;
    // What became of a file, in the order the files were given.
    auto settle = [&](const std::string& from, const std::string& to, const Placing& p) {
        // A moved file that found its place at the target taken (a file
        // put there meanwhile, or one whose name the disk folds into the
        // same) is not at its place under a free name: the collection would
        // not be whole where its record names it. The move stops, and the
        // file goes back with the others.
        const bool elsewhere =
            move && p.renamed && (p.outcome == Outcome::Done || p.outcome == Outcome::CopiedInstead);
        // Nor is a file that could not leave its old place: a copy of it
        // stays at neither place (the take-back removes it).
        const bool copyOnly = move && p.outcome == Outcome::CopiedInstead;
        const bool stopsTheMove =
            move && (p.outcome == Outcome::NoRoom || p.outcome == Outcome::Failed || elsewhere || copyOnly);
        if (stopsTheMove && o.stopCause && o.stopCause->empty() && list.Work().Processing())
            *o.stopCause = elsewhere ? to + " exists already: " + from + " could not take its place there"
                           : p.why.empty() ? "could not move " + from
                                           : p.why;
        if (elsewhere || copyOnly)
            result = false;
        switch (p.outcome) {
        case Outcome::Done:
            if (move && o.placed)
                o.placed->push_back({from, p.placedAt, false});
            break;
        case Outcome::CopiedInstead:
            named.push_back(from);
            if (o.placed && !p.placedAt.empty())
                o.placed->push_back({from, p.placedAt, true});
            break;
        case Outcome::NoRoom:
            AddLogLine(MakeRedText("No room for " + from + " on the drive of " + to));
            if (move)
                result = false;
            else
                named.push_back(from);
            break;
        case Outcome::Failed:
            if (move)
                result = false;
            else
                named.push_back(from);
            break;
        }
        if (p.outcome == Outcome::Done || p.outcome == Outcome::CopiedInstead)
            ++record.counter;  // the count shown is of the files at their new place
        if (meter.IsTimeToReport())
            SendMeterProgress(&meter, PROG_COPY_SPEED);
        stop = stop || stopsTheMove;
    };

    // The copies wait here for the disk, many at a time: each file is
    // complete and verified at its temporary name first; the batch writes
    // them to the disk together, then names each and deletes a moved source.
    plat::FileOpBatch batch(256, uint64_t(64) << 20);
    plat::FolderResolver resolver;  // the folders of this move, each resolved once
    for (const auto& entry : list) {
        if (!list.Work().Processing() || stop)
            break;
        const CFileInfo& e = *entry;
        const std::string to = NewPathOf(e, o);
        const std::string from = e.GetFullPath();
        if (EqualsNoCase(to, from)) {
            ++record.counter;  // at its place already
            continue;
        }
        if (std::optional<Placing> refused = Refusal(from, e.m_nSize, to, move, o, resolver)) {
            batch.Flush();  // what went before is settled first
            if (stop)
                break;
            settle(from, to, *refused);
        } else {
            const plat::FileOpResult r = PlaceFile(list.Work(), from, to, move, meter, o, resolver, batch,
                                                   [&settle, from, to](const Placing& p) { settle(from, to, p); });
            // A move that failed before its copy waited (held open, changed
            // while copied, the drive full) may stop the move: settled now,
            // so that no file after it goes.
            if (move && !r.ok && !r.waiting)
                batch.Flush();
        }
        meter.AddFileSize(static_cast<int64_t>(e.m_nSize));
    }
    batch.Flush();
    // Every name the pass made at the target is on the disk before the
    // files are said there (and a record names them there): one flush of
    // the target's file system.
    std::error_code canonical;
    const std::string targetNative = plat::NativePath(StripTrailingBackslashes(o.targetFolder));
    const fs::path targetReal = fs::canonical(targetNative, canonical);  // written as a link: where it leads
    if (record.counter > 0 && plat::IsDirectory(o.targetFolder) &&
        !plat::SyncNativeFileSystem(canonical ? targetNative : targetReal.string())) {
        const std::string why = StripTrailingBackslashes(o.targetFolder) + " could not be written to the disk (" +
                                plat::ErrorText(errno) + ")";
        AddLogLine(MakeRedText((move ? "Could not move " : "Could not copy ") + o.collection + ": " + why),
                   o.collection);
        if (o.stopCause && o.stopCause->empty())
            *o.stopCause = why;
        result = false;
    }
    SendMeterProgress(&meter, PROG_COPY_SPEED);
    meter.AddFile(nullptr);
    if (stopped)
        *stopped = !list.Work().Processing() || (move && !result);
    return result;  // a copy fails only when its names are not on the disk
}

// The copy at `copy` holds the bytes of `original` and is a second file.
bool IsSecondCopy(const std::string& original, const std::string& copy)
{
    plat::FileInfo a, b;
    if (!plat::GetFileInfo(original, a) || !plat::GetFileInfo(copy, b) || !a.isFile || !b.isFile ||
        a.size != b.size || plat::SameFile(original, copy))
        return false;
    if (a.size == 0)
        return true;
    int64_t unused = 0;
    const uint32_t crcA = ReadFileCRC32(original, &unused), crcB = ReadFileCRC32(copy, &unused);
    return crcA != 0 && crcA == crcB;
}

}  // namespace

// The first level of the folder that does not exist yet (empty when it does).
std::string FirstMissingLevel(const std::string& folder)
{
    std::string missing, cur = StripTrailingBackslashes(folder);
    while (!cur.empty() && !IsDirectory(cur)) {
        missing = cur;
        size_t slash = cur.rfind('\\');
        if (slash == std::string::npos)
            break;
        cur.erase(slash);
    }
    return missing;
}

std::vector<std::string> FoldersTheTransferMakes(const CFileList& list, const CollectionMoveOptions& o)
{
    std::vector<std::string> made;
    std::set<std::string> seen;  // target folders looked at, upper case
    auto add = [&](const std::string& folder) {
        if (!seen.insert(plat::UpperCp1252(folder)).second)
            return;
        const std::string missing = FirstMissingLevel(folder);
        if (missing.empty())
            return;
        for (const std::string& m : made)
            if (EqualsNoCase(m, missing))
                return;
        made.push_back(missing);
    };
    if (TrimBlanks(o.targetFolder).empty())
        return made;
    add(StripTrailingBackslashes(o.targetFolder));
    for (const auto& e : list)
        add(StripTrailingBackslashes(JoinFolderPath(o.targetFolder, e->GetRelativeSubfolder(o.sourceFolder))));
    // A level below another one is made with it.
    std::vector<std::string> highest;
    for (const std::string& m : made) {
        bool below = false;
        for (const std::string& other : made)
            below = below || (other.size() < m.size() && m[other.size()] == '\\' &&
                              EqualsNoCase(std::string_view(m).substr(0, other.size()), other));
        if (!below)
            highest.push_back(m);
    }
    return highest;
}

TakeBackResult TakeBackPlacedFiles(const std::vector<PlacedFile>& placed, const std::string& collection)
{
    TakeBackResult result;
    // "Taking back N of M": N the files back (or copies removed) so far.
    CProgressInfo record;
    record.collection = collection;
    record.move = true;
    record.takingBack = true;
    record.computed = static_cast<int32_t>(placed.size());
    auto lastReport = std::chrono::steady_clock::now();
    auto report = [&](bool now) {
        const auto t = std::chrono::steady_clock::now();
        if (!now && t - lastReport < std::chrono::milliseconds(250))
            return;
        lastReport = t;
        record.counter = result.movedBack + result.copiesRemoved;
        record.percent = record.computed ? static_cast<int32_t>(int64_t(record.counter) * 100 / record.computed) : 100;
        ListsSendProgress(PROG_COPY_SPEED, reinterpret_cast<intptr_t>(&record), collection);
    };
    report(true);
    for (auto it = placed.rbegin(); it != placed.rend(); ++it, report(false)) {
        const PlacedFile& p = *it;
        if (p.sourceKept) {
            if (IsSecondCopy(p.from, p.to) && plat::CarefulDelete(p.to, false, p.from).ok) {
                ++result.copiesRemoved;
            } else {
                result.left.push_back(p.to);
                AddLogLine(MakeRedText("Could not remove the copy " + p.to + " of " + p.from), collection);
            }
            continue;
        }
        // Under the move's own note: a note for each file put back would be
        // refused where the settings disk has turned read-only since the
        // start, and the file would stay at the new place.
        plat::FileOpOptions back;
        back.ownNote = true;
        const plat::FileOpResult r = plat::CarefulMove(p.to, p.from, back);
        // Back at its old place, but the copy at the new place could not be
        // removed: it goes once it is seen to be a second file with the
        // bytes of the one back home (a refusal of a moment), else it stays
        // and is named.
        if (!r.ok && r.sourceLeft && !r.destination.empty() && IsSecondCopy(r.destination, p.to) &&
            plat::SyncFolderOf(plat::NativePath(r.destination)) && plat::CarefulDelete(p.to, false, r.destination).ok) {
            ++result.movedBack;
            if (!EqualsNoCase(r.destination, p.from))
                AddLogLine(MakeRedText(p.from + " exists already: kept it and put " + p.to + " back as " +
                                       r.destination),
                           collection);
            continue;
        }
        if (r.ok) {
            ++result.movedBack;
            if (r.renamed)
                AddLogLine(MakeRedText(p.from + " exists already: kept it and put " + p.to + " back as " +
                                       r.destination),
                           collection);
        } else {
            result.left.push_back(p.to);
            AddLogLine(MakeRedText("Could not move " + p.to + " back to " + p.from +
                                   (r.error.empty() ? std::string() : " (" + r.error + ")")),
                       collection);
        }
    }
    report(true);
    return result;
}

const char* CheckMoveMessage(int result)
{
    switch (result) {
    case MOVE_NO_ROOM: return "Not enough space on destination drive - Move not started";
    case MOVE_PATH_TOO_LONG: return "Can not move collection. Path would be too long - Move not started";
    case MOVE_NO_TARGET: return "Can not move collection. Move not started";
    default: return "";
    }
}

bool MoveNeedsRoom(const std::string& sourceFolder, const std::string& targetFolder)
{
    if (sourceFolder.empty() || targetFolder.empty())
        return true;
    if (plat::UpperCp1252(sourceFolder[0]) != plat::UpperCp1252(targetFolder[0]))
        return true;
    // One drive letter can hold several volumes here (mounts below Z:).
    return !plat::SameVolume(sourceFolder, targetFolder);
}

int CFileList::CheckMove(const CollectionMoveOptions& o, bool* stopped) const
{
    // 1. The target folder can be made (what the check made is removed again).
    if (TrimBlanks(o.targetFolder).empty())
        return MOVE_NO_TARGET;
    if (!IsDirectory(o.targetFolder)) {
        const std::string firstMissing = FirstMissingLevel(o.targetFolder);
        const bool made = CreateFolderPath(AddTrailingBackslash(o.targetFolder));
        if (!firstMissing.empty())
            RemoveFolderIfEmpty(firstMissing);
        if (!made)
            return MOVE_NO_TARGET;
    }
    // 2. Stopped?
    if (stopped)
        *stopped = false;
    if (!m_work.Processing())
        return 0;
    // 3. Room on another drive or volume.
    if (MoveNeedsRoom(o.sourceFolder, o.targetFolder) &&
        static_cast<int64_t>(TotalBytes(*this) / 1024) > FreeKB(o, o.targetFolder))
        return MOVE_NO_ROOM;
    // 4. No path grows too long.
    for (const auto& e : *this) {
        if (!m_work.Processing())
            break;
        const std::string to = NewPathOf(*e, o);
        if (to.size() > kMaxMovedPathLength && !EqualsNoCase(to, e->GetFullPath()))
            return MOVE_PATH_TOO_LONG;
    }
    return 1;
}

bool CFileList::MoveFiles(const CollectionMoveOptions& o, std::vector<std::string>& copiedInstead,
                          bool* stopped) const
{
    return TransferFiles(*this, o, true, copiedInstead, stopped);
}

bool CFileList::CopyFiles(const CollectionMoveOptions& o, std::vector<std::string>& failed, bool* stopped) const
{
    return TransferFiles(*this, o, false, failed, stopped);
}
