#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>
#include <string>
#include <thread>

#include "foundation/FileUtils.h"
#include "foundation/IniStore.h"
#include "foundation/SettingsFiles.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/RecordGone.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/KnownFiles.h"
#include "model/MoveRecords.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/RecordFileDoor.h"
#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

using namespace acc;

namespace {

// Flushes the folder that holds `path` (Windows form): what was made,
// renamed or removed in it is on the disk. "" when it is, else why not.
std::string FlushFolderOf(const std::string& path)
{
    const std::string native = plat::NativePath(path);
    if (native.empty())
        return "the path of " + path + " cannot be mapped";
    if (plat::SyncFolderOf(native))
        return {};
    return "the folder of " + path + " could not be written to the disk (" + plat::ErrorText(errno) + ")";
}

// Flushes both folders of a file moved from `from` to `to`: its new name and
// the old one's going are on the disk. "" when they are, else why not.
std::string FlushMoveOf(const std::string& from, const std::string& to)
{
    std::string why = FlushFolderOf(to);
    if (why.empty())
        why = FlushFolderOf(from);
    return why;
}

}  // namespace

int PlaceFile(const std::string& from, const std::string& to, bool move, bool flushTo)
{
    if (plat::IsRegularFile(to) || plat::IsDirectory(to))
        return 0;
    const int r = ::CopyOrMoveFile(from, to, move);
    if (r > 0 && flushTo) {
        if (const std::string why = FlushFolderOf(to); !why.empty()) {
            AddLogLine(MakeRedText(std::string("Could not ") + (move ? "move " : "copy ") + from + " to " + to +
                                   ": " + why));
            return 0;
        }
    }
    return r;
}

bool ReadNoteFields(const std::string& text, std::vector<std::string>& fields, long long& size, uint32_t& crc)
{
    fields.clear();
    for (size_t from = 0;;) {
        const size_t bar = text.find('|', from);
        fields.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            break;
        from = bar + 1;
    }
    if (fields.size() < 3 || fields[1].empty() || fields[1].size() > 18 ||
        fields[1].find_first_not_of("0123456789") != std::string::npos || fields[2].empty() || fields[2].size() > 8 ||
        fields[2].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    size = std::stoll(fields[1]);
    crc = static_cast<uint32_t>(std::stoul(fields[2], nullptr, 16));
    return true;
}

namespace {

// A note in the collection settings store is on the disk: the folder of
// the section's settings file is flushed.
bool StoreNoteOnDisk(const std::string& section)
{
    const std::string shard = mdl::GetCollectionStore().GetShardPath(section);
    return !shard.empty() && FlushFolderOf(shard).empty();
}

// Why PlaceFile did not place a file at `to`.
std::string PlaceFailure(int placed, const std::string& to)
{
    if (placed < 0)
        return "no room for it on the drive of " + to;
    if (plat::IsRegularFile(to) || plat::IsDirectory(to))
        return to + " exists already";
    return "it could not be written to " + to;
}

// A list moved (or copied) to `m.to` whose record's trigger file refused
// to name it there: the list goes back to `m.from`, where the record still
// names it (a copy is removed; so is the copy a move to another disk made,
// whose source is still there: `sourceLeft` false), and the note of the move
// goes; said in red with the write's cause.
void TakeBackUnnamedList(const CsvMove& m, const std::string& name, bool move, bool sourceLeft)
{
    std::string why = plat::LastProfileWriteError();
    if (why.empty())
        why = plat::ProfileSectionGone() ? "its section [" + m.section + "] is gone from " + m.triggerFile
                                         : m.triggerFile + " could not be written now";
    const std::string notDone = "The CSV of " + name + " is not " + (move ? "moved" : "copied") +
                                ": its record could not name it at " + m.to + " (" + why + ")";
    bool back = false;
    // (The copy's removal, or the list's way back, is on the disk before the
    // note goes.)
    if (!sourceLeft)
        back = plat::CarefulDelete(m.to, false, m.from).ok &&  // only while the list itself is another file
               FlushFolderOf(m.to).empty();
    else if (!plat::PathExists(m.from))
        back = ::CopyOrMoveFile(m.to, m.from, true) == 1 && FlushMoveOf(m.to, m.from).empty();
    if (back) {
        DropListNote(m.section);
        AddLogLine(MakeRedText(notDone + (sourceLeft ? "; it was taken back to " + m.from
                                          : move      ? "; its copy there was removed, and it stays at " + m.from
                                                      : "; the copy was removed")),
                   name);
        return;
    }
    // Left where it is: the note stays, so a start finds the list on it.
    AddLogLine(MakeRedText(notDone + (sourceLeft ? "; it could not be taken back to " + m.from + " and stays at " + m.to
                                                 : "; the copy stays at " + m.to + " until the next start")),
               name);
}

// The LastUsedCSV of the settings store follows a moved CSV.
void RefreshLastUsedCSV(CCollectionInfo& c)
{
    if (!RemoveQuotes(ReadBString(c, "LastUsedCSV", 2048)).empty())
        c.SetVerified(c.state == COLL_ONLINE ? c.verifiedCount : c.count);
}

}  // namespace

CsvMove CsvMove::Of(const CCollectionInfo& c)
{
    CsvMove m;
    m.from = c.GetCSVName();
    m.to = c.GetDefaultCSVFolder() + GetFileNamePart(m.from);
    m.triggerFile = c.GetTriggerPath();
    m.section = c.collectionName;
    m.folder = c.folderPath;
    return m;
}

namespace {

// Whether `section` is in the trigger file `file` as it is now, whole: a
// file whose last line has no line end yet is read without its last
// section, so a section found in it is one read whole.
bool SectionReadWhole(const std::string& file, const std::string& section)
{
    const std::shared_ptr<const IniDoc> doc = IniDoc::Shared(file);
    return doc->IsLoaded() && doc->FindSection(section);
}

// The door for a list file of the move, the one it moves or the place it
// goes to (under the trigger folder's lock). A file the rows show as
// another record's list or report, which no record but this one names in
// the trigger files as they are now (the script named another file for it
// a moment ago, and that record's section is there, read whole), is not
// that record's: the move goes on, and the rows are read again.
bool PassListDoorAt(const std::string& path, const RecordOwn& own, const CsvMove& m, const std::string& name,
                    const std::string& notDone, bool underRecordLock)
{
    KnownFiles::RecordFile other;
    const std::string what = KnownAsOther(KnownFiles::Take(underRecordLock), path, own, FileRole::List, &other);
    if (what.empty())
        return true;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    std::vector<CollectionPtr> records = doc && !other.collection.empty() ? doc->FindCollectionsNamed(other.collection)
                                                                         : std::vector<CollectionPtr>();
    const bool namedNow = records.empty() || !RecordNamingList(path, m.triggerFile, m.section).empty() ||
                          !RecordNamingReport(path, m.triggerFile, m.section).empty() ||
                          std::any_of(records.begin(), records.end(), [&](const CollectionPtr& r) {
                              return !r || !SectionReadWhole(r->GetTriggerPath(), other.collection);
                          });
    if (!namedNow) {
        AddLogLine("The CSV of " + name + ": " + path + " is no longer " + what +
                       " as the trigger files name it now; the rows are read again",
                   name);
        ReadRowsAgain();
        return true;
    }
    AddLogLine(MakeRedText(notDone + ": " + path + " is " + what), name);
    return false;
}

bool PassListDoor(const CsvMove& m, const std::string& name, const std::string& notDone, bool underRecordLock)
{
    return PassListDoorAt(m.from, RecordOwn{name, m.folder, m.from, {}}, m, name, notDone, underRecordLock);
}

bool MoveCsvFileLocked(CsvMove& m, const std::string& name, bool move, const CsvHandOvers* handedOver,
                       bool underRecordLock)
{
    const bool hadCSV = !m.from.empty() && plat::IsRegularFile(m.from);
    // A list the record names that is not there (away for a moment, or on
    // a drive not mounted) changes no setting: the record keeps naming it,
    // and nothing is made room for.
    if (!hadCSV && !m.from.empty()) {
        AddLogLine("CSV for " + name + " not found: " + m.from + " is not there; its record keeps naming it", name);
        return false;
    }
    if (hadCSV && !PassListDoor(m, name, "The CSV of " + name + " is not " + (move ? "moved" : "copied"),
                                underRecordLock))
        return false;
    // The record must be able to name the list where it goes: a trigger
    // file it cannot write now (read-only, on a read-only mount, its drive
    // full) leaves the list where it is.
    if (!m.triggerFile.empty()) {
        if (const std::string why = RecordKeyUnwritableNow(m.triggerFile, m.section); !why.empty()) {
            AddLogLine(MakeRedText(hadCSV ? "The CSV of " + name + " is not " + (move ? "moved" : "copied") +
                                                ": its record cannot name it at " + m.to + " (" + why + ")"
                                          : "CSV path of " + name + " not set to " + m.to +
                                                ": its record cannot name it there (" + why + ")"),
                       name);
            return false;
        }
    }
    if (!MakeRoomForCsv(m.to, name, handedOver))
        return false;
    if (move && acc::IsOnCdRomDrive(m.from))
        move = false;
    // A move the kernel cannot make as a rename (another disk) copies the
    // list: its source leaves only once the record names the copy on the
    // disk, so a record that cannot name it leaves the list where it was.
    bool copied = false;
    if (hadCSV) {
        // The move is noted, on the disk, before the list leaves: a start
        // after a kill finds the list on the note. A note kept for later is
        // waited for a while off the window thread and the record's lock.
        if (std::string why; !NoteListMove(m.section, m.from, m.to, &why, StoreNoteWait(underRecordLock))) {
            AddLogLine(MakeRedText("The CSV of " + name + " is not " + (move ? "moved" : "copied") + ": " + why), name);
            return false;
        }
        bool renamed = move && plat::RenameNoReplace(m.from, m.to);
        if (move && !renamed && !plat::PathExists(m.from) && plat::IsRegularFile(m.to))
            renamed = true;  // the rename was made though it was said refused
        const bool wasThere = plat::PathExists(m.to);
        const int placed = renamed ? 1 : PlaceFile(m.from, m.to, false, false);
        if (placed != 1) {
            // A copy named there before its copying failed goes again, on
            // the disk before the note goes (else the note stays: a start
            // looks at it again).
            bool gone = true;
            if (!renamed && !wasThere && plat::IsRegularFile(m.to))
                gone = plat::CarefulDelete(m.to, false, m.from).ok && FlushFolderOf(m.to).empty();
            if (gone)
                DropListNote(m.section);
            AddLogLine(MakeRedText("The CSV of " + name + " is not " + (move ? "moved" : "copied") + ": " +
                                   PlaceFailure(placed, m.to)),
                       name);
            return false;
        }
        copied = move && !renamed;
    }
    // The list's new name (and the old one's going) is on the disk before
    // the record names it there.
    std::string notOnDisk = hadCSV ? FlushMoveOf(m.from, m.to) : std::string();
    // The record names its CSV where it now is before anything else
    // happens; the note goes once it does, on the disk.
    const bool named = NameListInRecord(m.triggerFile, m.section, m.to);
    const bool kept = named && plat::ProfileWriteKept();
    if (named && !kept && notOnDisk.empty() && !m.triggerFile.empty())
        notOnDisk = FlushFolderOf(m.triggerFile);
    if (hadCSV && !named && plat::ProfileSectionGone() && !plat::IsRegularFile(m.to))
        return false;  // the section went meanwhile: the list was taken back, and that was said
    if (hadCSV && !named && !m.triggerFile.empty()) {
        // The write was refused (its own result says so; a read after it
        // that finds the file away or changed by the script since does
        // not): the list goes back to where the record still names it,
        // and nothing is said moved.
        TakeBackUnnamedList(m, name, move, move && !copied);
        return false;
    }
    if (!hadCSV && !named && !m.triggerFile.empty()) {
        // No list moved, and the record could not name the default place:
        // nothing is said set.
        const std::string why = plat::LastProfileWriteError();
        AddLogLine(MakeRedText("CSV for " + name + " not found, and its path is not set to " + m.to +
                               (why.empty() ? std::string(": its record names another list now")
                                            : ": its record could not name it there (" + why + ")")),
                   name);
        return false;
    }
    // The copy's source leaves once the record names the copy on the disk
    // (or by a change kept for later, which takes the list back if dropped).
    std::string sourceStays;  // why the copy's source could not leave
    if (copied && named && notOnDisk.empty()) {
        const plat::FileOpResult gone = plat::CarefulDelete(m.from, false, m.to);
        if (gone.ok)
            notOnDisk = FlushFolderOf(m.from);
        else
            sourceStays = gone.error.empty() ? m.from + " could not be removed" : gone.error;
    }
    m.named = named;
    m.kept = kept;
    // A move not known on the disk keeps its note: a start settles it.
    m.noteLeft = hadCSV && notOnDisk.empty() && sourceStays.empty() &&
                 !(named && DropListNoteOnceNamed(m.triggerFile, m.section));
    if (!sourceStays.empty())
        AddLogLine(MakeRedText("The CSV of " + name + " is at " + m.to + " now, named there, but its old copy at " +
                               m.from + " stays (" + sourceStays + "); the next start looks at it again"),
                   name);
    else if (hadCSV && !notOnDisk.empty())
        AddLogLine(MakeRedText("The CSV of " + name + " is at " + m.to + " now, named there, but the move is not " +
                               "known to be on the disk: " + notOnDisk + "; the next start looks at it again"),
                   name);
    else if (hadCSV && kept)
        // Not on disk yet: nothing is said moved. The note stays until the
        // change is written; a drop of it takes the list back.
        AddLogLine("The CSV of " + name + " is at " + m.to + " now (" + (move ? "from " : "a copy of ") + m.from +
                       "), but its record names it there only once " + m.triggerFile +
                       " can be written (the change is kept for then" +
                       (move ? "; if it is dropped, the list goes back)" : ")"),
                   name);
    else if (hadCSV)
        AddLogLine(MakeGreenText("CSV for " + name + " was successfully " + (move ? "moved" : "copied") + " from " +
                                 GetFolderWithBackslash(m.from) + " to " + GetFolderWithBackslash(m.to)));
    else
        AddLogLine(MakeGreenText("CSV for " + name + " not found. Path set to " + GetFolderWithBackslash(m.to)));
    return true;
}

}  // namespace

namespace {

// How the record's section reads under the trigger folder's lock.
enum class ListOwnerRead { Acted, Gone, NotWholeYet };

// How long a move waits for a trigger file that does not show the record's
// section whole (its last section still being written): a file that stands
// still this long is whole as it stands.
constexpr auto kWholeFileWait = std::chrono::seconds(75);

}  // namespace

bool MoveCsvFile(CsvMove& m, const std::string& name, bool move, const CsvHandOvers* handedOver,
                 bool underRecordLock)
{
    const std::string verb = move ? "moved" : "copied";
    // The record's section is read whole under the trigger folder's lock,
    // and the move acts on the list it names now: the lists the trigger
    // files name stay as read until the record names the list where it now
    // is. A section the file does not show whole yet is waited for (off the
    // window thread, within a bound, until the work is stopped).
    WaitForRecordsFile(m.triggerFile, m.section);
    const auto started = std::chrono::steady_clock::now();
    bool moved = false;
    for (;;) {
        ListOwnerRead read = ListOwnerRead::Acted;
        const auto work = [&] {
            CsvOwner owner;
            owner.triggerFile = m.triggerFile;
            owner.section = m.section;
            const ListOwnerPlace now = ReadListOwnerPlace(owner);
            if (!m.triggerFile.empty() && !m.section.empty() && !now.section) {
                read = now.unsure ? ListOwnerRead::NotWholeYet : ListOwnerRead::Gone;
                return;
            }
            if (const std::string named = ListNamedOtherThanRow(now, m.from); !named.empty()) {
                AddLogLine("The CSV of " + name + " is " + named + " as its record names it now, not " + m.from +
                               " as its row showed: that list is the one " + verb + "; the row is read again",
                           name);
                m.to = GetFolderWithBackslash(m.to) + GetFileNamePart(named);
                m.from = named;
                ReadRowsAgain();
                if (SameListPlace(m.from, m.to)) {
                    // Already where it goes: the record takes it as named.
                    AddLogLine(MakeGreenText("CSV for " + name + " is already at the location (" +
                                             GetFolderWithBackslash(m.to) + ")"),
                               name);
                    m.to = m.from;
                    m.named = true;
                    moved = true;
                    return;
                }
            } else if (SameListPlace(m.from, m.to)) {
                // Already where it goes.
                if (m.keepPlace)
                    AddLogLine(MakeGreenText("CSV for " + name + " is already at the location (" +
                                             GetFolderWithBackslash(m.to) + ")"));
                return;
            }
            // A record that names no list file (its section added anew
            // without one) has nothing to move, and no folder becomes its list.
            if (GetFileNamePart(m.from).empty()) {
                AddLogLine("CSV for " + name + " not found: its record names no CSV file; nothing " + verb, name);
                return;
            }
            // A list another record names now (one the rows do not show
            // yet: the script renamed this record's section and added a new
            // one of its name, say) is that record's, and stays where it
            // names it; so does the row's list, which the row shows again.
            // (A file the program knows as another's already is refused below, as such.)
            if (const std::string other = KnownAsOther(m.from, {name, FileRole::List}).empty()
                                              ? RecordNamingList(m.from, m.triggerFile, m.section)
                                              : std::string();
                !other.empty()) {
                AddLogLine(MakeRedText("The CSV of " + name + " is not " + verb + ": " + m.from + " is the CSV of " +
                                       other + " as the trigger files name it now; the rows are read again"),
                           name);
                ReadRowsAgain();
                return;
            }
            if (now.section && now.csv.empty() && !TrimBlanks(m.from).empty()) {
                // The record names no list now (the script removed its
                // section and added a new one without the key, say): the
                // row's list is not its list, and a file where the list
                // would go is not in its way.
                AddLogLine(MakeRedText("The CSV of " + name + " is not " + verb + ": its record names no CSV now, not " +
                                       m.from + " as its row showed; the row is read again"),
                           name);
                ReadRowsAgain();
                return;
            }
            // A list the record names as its report now (the script may have
            // named it so a moment ago, before the record read it) is known
            // as both, and stays.
            if (std::string rep; plat::ProfileFindString(m.section, "Rep", m.triggerFile, rep) &&
                                 SameListPlace(TrimBlanks(RemoveQuotes(rep)), m.from)) {
                AddLogLine(MakeRedText("The CSV of " + name + " is not " + verb + ": " + m.from +
                                       " is the report of collection " + name + " as its record names it now"),
                           name);
                return;
            }
            // Into a chosen folder only a list that is there moves.
            if (m.keepPlace && !plat::IsRegularFile(m.from)) {
                AddLogLine(MakeRedText("The CSV of " + name + " is not moved: " + m.from + " is not there"), name);
                return;
            }
            moved = MoveCsvFileLocked(m, name, move, handedOver, underRecordLock);
        };
        if (m.to.empty())
            return false;
        if (m.triggerFile.empty() || m.section.empty()) {
            work();
            return moved;
        }
        if (!plat::WithProfileFolderLock(m.triggerFile, work)) {
            AddLogLine(MakeRedText("The CSV of " + name + " is not " + verb + ": " + FolderLockRefusal(m.triggerFile)),
                       name);
            return false;
        }
        if (read == ListOwnerRead::Gone)
            SayRecordGoneOrAway(m.triggerFile, m.section,
                                "The CSV of " + name + " is not " + verb + ": its trigger file " + m.triggerFile +
                                    " is away or being written");
        if (read != ListOwnerRead::NotWholeYet)
            return moved;
        if (plat::SharedFileInUnreadableForm(m.triggerFile)) {
            AddLogLine(MakeRedText("The CSV of " + name + " is not " + verb + ": " + m.triggerFile +
                                   " is saved as UTF-16 (Unicode), a form this program cannot read"),
                       name);
            return false;
        }
        if (plat::OnProfileWindowThread() || plat::ProfileLockWaitStopped() ||
            std::chrono::steady_clock::now() - started > kWholeFileWait) {
            AddLogLine(MakeRedText("The CSV of " + name + " is not " + verb + ": " + m.triggerFile +
                                   " is being written and does not show [" + m.section + "] whole yet"),
                       name);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void TakeMovedCSV(CCollectionInfo& c, const CsvMove& m)
{
    RecordLock lock = c.LockRecord();
    c.SetCSVPath(m.to, true, m.keepPlace, m.named);
    if (m.noteLeft)
        DropListNoteOnceNamed(m.triggerFile, m.section);  // the record names the list itself now
    RefreshLastUsedCSV(c);
}

bool CCollectionInfo::MoveCSV(bool move)
{
    RecordLock lock = LockRecord();
    CsvMove m = CsvMove::Of(*this);
    if (!MoveCsvFile(m, collectionName, move, nullptr, true))
        return false;
    TakeMovedCSV(*this, m);
    return true;
}

CsvMove CsvMove::Into(const CCollectionInfo& c, const std::string& folder)
{
    CsvMove m = Of(c);
    m.to = AddTrailingBackslash(folder) + GetFileNamePart(m.from);
    m.keepPlace = true;
    m.own = RecordOwn::Of(c);
    return m;
}

bool MoveCsvIntoFolder(CsvMove& m, const std::string& name, bool underRecordLock)
{
    // The place it goes to is asked too: never into the program's folders,
    // the script's, or another collection's folder.
    if (!SameListPlace(m.from, m.to) &&
        !PassListDoorAt(m.to, m.own, m, name, "The CSV of " + name + " is not moved", underRecordLock))
        return false;
    return MoveCsvFile(m, name, true, nullptr, underRecordLock);
}

bool CCollectionInfo::MoveCSVToLocation(const std::string& folder)
{
    RecordLock lock = LockRecord();
    if (!HasCSVFile(false))
        return false;
    CsvMove m = CsvMove::Into(*this, folder);
    if (MoveCsvIntoFolder(m, collectionName, true))
        TakeMovedCSV(*this, m);
    return true;
}

namespace {

// The note of a report's move, in the collection settings store under the
// record's section: "<to>|<size>|<CRC-32>|<from>". Written, on the disk,
// before the report leaves; gone once the record names it where it went,
// on the disk. A start between two steps settles the record on it.
constexpr char kReportMoveNote[] = "MoveRep";

struct ReportNote {
    std::string to, from;
    long long size = -1;
    uint32_t crc = 0;
};

// The report at `path` as it is now: its size and CRC-32; false when it
// cannot be read.
bool ReportIdentity(const std::string& path, long long& size, uint32_t& crc)
{
    const std::string native = plat::NativePath(path);
    size = ::GetFileSize64(path);
    return !native.empty() && size >= 0 && plat::NativeFileCrc32(native, crc);
}

bool IsWholeAsNoted(const std::string& path, const ReportNote& note)
{
    long long size = -1;
    uint32_t crc = 0;
    return plat::IsRegularFile(path) && ReportIdentity(path, size, crc) && size == note.size && crc == note.crc;
}

bool ParseReportNote(const std::string& text, ReportNote& note)
{
    std::vector<std::string> fields;
    if (!ReadNoteFields(text, fields, note.size, note.crc) || fields.size() != 4 || TrimBlanks(fields[0]).empty() ||
        TrimBlanks(fields[3]).empty() || HasControlBytes(fields[0]) || HasControlBytes(fields[3]))
        return false;
    note.to = fields[0];
    note.from = fields[3];
    return true;
}

}  // namespace

bool NoteReportMove(const std::string& section, const std::string& from, const std::string& to, std::string* why,
                    std::chrono::milliseconds wait)
{
    long long size = -1;
    uint32_t crc = 0;
    if (section.empty() || !ReportIdentity(from, size, crc)) {
        if (why)
            *why = from + " cannot be read";
        return false;
    }
    char fields[40];
    std::snprintf(fields, sizeof fields, "|%lld|%08X|", size, crc);
    MyMapFileNew2& store = mdl::GetCollectionStore();
    const std::string text = to + fields + from;
    if (!store.WriteString(section, kReportMoveNote, text)) {
        if (why) {
            const std::string refused = plat::LastProfileWriteError();
            *why = "the note of the move cannot be written" + (refused.empty() ? std::string() : " (" + refused + ")");
        }
        return false;
    }
    // A note kept for later would be no note at a kill: it is waited for a
    // while, else taken back.
    if (const std::string notLanded = StoreNoteLanded(section, wait, {{kReportMoveNote, text}}); !notLanded.empty()) {
        store.DeleteKey(section, kReportMoveNote);
        if (why)
            *why = notLanded;
        return false;
    }
    return true;
}

void DropReportMoveNote(const std::string& section)
{
    if (!section.empty())
        mdl::GetCollectionStore().DeleteKey(section, kReportMoveNote);
}

int SettleInterruptedReportMoves(const std::vector<CollectionPtr>& collections)
{
    int settled = 0;
    for (const CollectionPtr& c : RecordsWithStoreNotes(collections, {kReportMoveNote})) {
        const std::string text = acc::ReadBShard(*c, kReportMoveNote, 4096);
        std::string name, trigger, named;
        {
            RecordLock lock = c->LockRecord();
            name = c->GetName();
            trigger = c->GetTriggerPath();
            named = TrimBlanks(RemoveQuotes(acc::ReadA(*c, "Rep", 2048)));
        }
        ReportNote note;
        bool keepNote = false;
        const std::string was = "The report of " + name + " was being moved when the program ended";
        if (!ParseReportNote(text, note)) {
            AddLogLine(MakeRedText(was + ", and the note of its move cannot be read: nothing changed"), name);
        } else if (!named.empty() && SameListPlace(named, note.to)) {
            // The record names it where it went: only the note was left, or
            // (a move to another disk cut before its source left) the whole
            // old copy too, which goes now.
            plat::FileOpOptions within;
            within.within = GetFolderWithBackslash(note.from);
            if (IsWholeAsNoted(note.to, note) && IsWholeAsNoted(note.from, note)) {
                const plat::FileOpResult gone = plat::CarefulDelete(note.from, false, note.to, within);
                // (Its removal on the disk before the note goes.)
                if ((!gone.ok && !gone.noSecondFile) || (gone.ok && !FlushFolderOf(note.from).empty())) {
                    keepNote = true;
                    AddLogLine(MakeRedText(was + ": it is at " + note.to + ", where its record names it, and its old "
                                           "copy at " + note.from + " could not be removed; the next start looks again"),
                               name);
                }
            }
        } else if (!named.empty() && !SameListPlace(named, note.from)) {
            AddLogLine(MakeRedText(was + ": its record names " + named + " now, not " + note.from +
                                   "; it is left as it is" +
                                   (plat::IsRegularFile(note.to) ? " (" + note.to + " stays where it is)"
                                                                 : std::string())),
                       name);
        } else if (IsWholeAsNoted(note.from, note)) {
            // Still where the record names it: a whole copy at the new place
            // (a move across drives cut before the report left) goes.
            plat::FileOpOptions within;
            within.within = GetFolderWithBackslash(note.to);
            if (IsWholeAsNoted(note.to, note)) {
                const plat::FileOpResult gone = plat::CarefulDelete(note.to, false, note.from, within);
                if (!gone.ok)
                    AddLogLine(MakeRedText(was + ": it is at " + note.from + ", where its record names it, and a copy "
                                           "of it at " + note.to + " could not be removed"),
                               name);
                else if (const std::string why = FlushFolderOf(note.to); !why.empty()) {
                    // Its removal on the disk before the note goes.
                    keepNote = true;
                    AddLogLine(MakeRedText(was + ": its copy at " + note.to + " was removed, but " + why +
                                           "; the next start looks again"),
                               name);
                }
            }
        } else if (IsWholeAsNoted(note.to, note)) {
            // The report went, and the record does not name it there yet:
            // it names it now, on the disk - or the report goes back.
            std::string refused;
            {
                RecordLock lock = c->LockRecord();
                const plat::ProfileWriteNotKept notKept;
                const plat::ProfileRefusalSaidByCaller saidBelow;
                acc::WriteAPath(*c, "Rep", note.to);
                refused = plat::LastProfileWriteError();
                if (refused.empty() && plat::ProfileSectionGone())
                    refused = "its section [" + name + "] is gone from " + trigger;
                std::string held;
                if (refused.empty() && !trigger.empty() &&
                    !(plat::ProfileFindString(name, "Rep", trigger, held) &&
                      SameListPlace(TrimBlanks(RemoveQuotes(held)), note.to)))
                    refused = "its key Rep could not be written";
                if (refused.empty())
                    c->reportPath = note.to;
            }
            if (refused.empty())
                refused = trigger.empty() ? std::string() : FlushFolderOf(trigger);
            if (refused.empty()) {
                AddLogLine(was + ": its report is now " + note.to + " (" + note.from + " is gone)", name);
                ++settled;
            } else {
                const bool back = !plat::PathExists(note.from) && ::CopyOrMoveFile(note.to, note.from, true) == 1 &&
                                  FlushMoveOf(note.to, note.from).empty();
                keepNote = !back;
                AddLogLine(MakeRedText(was + ", and its record cannot name " + note.to + " (" + refused + "): " +
                                       (back ? "the report went back to " + note.from + ", where its record names it"
                                             : "it stays there, and the next start settles it")),
                           name);
            }
        } else {
            AddLogLine(MakeRedText(was + ", and it is neither at " + note.from + " nor at " + note.to +
                                   " as it was: nothing changed"),
                       name);
        }
        if (!keepNote)
            acc::DeleteB(*c, kReportMoveNote);
    }
    if (settled > 0)
        NotifyNewLog();
    return settled;
}

ReportMove ReportMove::Of(const CCollectionInfo& c)
{
    ReportMove m;
    if (c.state == COLL_NOT_SET_UP || c.state == COLL_NOT_LOADED)
        return m;
    m.own = RecordOwn::Of(c);
    m.triggerFile = c.GetTriggerPath();
    m.section = c.collectionName;
    m.online = c.state == COLL_ONLINE;
    m.defaultPath = c.GetDefaultReportPath();
    m.current = RemoveQuotes(ReadA(c, "Rep", 2048));
    // An online collection without report path takes the default one.
    if (m.current.empty() && m.online) {
        m.change = true;
        m.target = m.defaultPath;
        return m;
    }
    m.change = !IsSameTextNoCase(m.defaultPath, m.current);
    return m;
}

bool MoveReportFile(ReportMove& m, const std::string& name, bool underRecordLock)
{
    const std::string notDone = "The report of " + name + " is not moved";
    // A report, or a default path, another record names as its report in
    // the trigger files now (one the rows do not show yet: the script
    // renamed this record's section and added a new one of its name, say)
    // is that record's: nothing moves there, nor is it named for this one.
    const auto anotherRecords = [&](const std::string& path) {
        // (A file the program knows as another's already is refused below, as such.)
        const std::string other = path.empty() || !KnownAsOther(path, {name, FileRole::Report}, underRecordLock).empty()
                                      ? std::string()
                                      : RecordNamingReport(path, m.triggerFile, m.section);
        if (other.empty())
            return false;
        AddLogLine(MakeRedText(notDone + ": " + path + " is the report of " + other +
                               " as the trigger files name it now; the rows are read again"),
                   name);
        ReadRowsAgain();
        m.change = false;
        return true;
    };
    if (!m.change)
        return false;
    if (m.current.empty() && m.online) {
        anotherRecords(m.target);
        return false;
    }
    // A report the record names that is not there (not written yet, or
    // away for a moment) changes no setting: the record keeps naming it.
    if (!plat::IsRegularFile(m.current)) {
        AddLogLine(notDone + ": " + m.current + " is not there; its record keeps naming it", name);
        m.change = false;
        return false;
    }
    // A report the record's file names as its list now (the script may have
    // named it so a moment ago, before the record read it) is known as
    // both, and stays.
    if (std::string csv; !m.triggerFile.empty() &&
                         plat::ProfileFindString(m.section, "csv", m.triggerFile, csv) &&
                         SameListPlace(TrimBlanks(RemoveQuotes(csv)), m.current)) {
        AddLogLine(MakeRedText(notDone + ": " + m.current + " is the list of collection " + name +
                               " as its record names it now"),
                   name);
        m.change = false;
        return false;
    }
    if (anotherRecords(m.current) || anotherRecords(m.defaultPath))
        return false;
    // Neither the report nor what lies at the default path may be a file
    // the program knows otherwise: then nothing changes.
    const KnownFiles known = KnownFiles::Take(underRecordLock);
    if (!PassDoor(known, m.current, m.own, FileRole::Report, notDone) ||
        !PassDoor(known, m.defaultPath, m.own, FileRole::Report, notDone)) {
        m.change = false;
        return false;
    }
    m.target = m.defaultPath;
    // One change with the record's key, under the trigger folder's lock:
    // the report moves only while the key names it (the script may have
    // named another one or removed the record since the row was read) and
    // the file can take the new place; the key names it there before the
    // move is said (a write that could only be kept for later is no write
    // here); a write refused takes the report back.
    bool placedOk = false;
    std::string notOnDisk;  // why the move is not known to be on the disk
    const auto work = [&] {
        if (!m.triggerFile.empty() && !m.section.empty()) {
            std::string now;
            if (!plat::ProfileFindString(m.section, "Rep", m.triggerFile, now) ||
                !SameListPlace(TrimBlanks(RemoveQuotes(now)), m.current)) {
                AddLogLine(MakeRedText(notDone + ": its record names " +
                                       (TrimBlanks(RemoveQuotes(now)).empty() ? std::string("no report")
                                                                              : TrimBlanks(RemoveQuotes(now))) +
                                       " now, not " + m.current + " as its row showed; the row is read again"),
                           name);
                ReadRowsAgain();
                m.change = false;
                return;
            }
            if (const std::string why = RecordKeyUnwritableNow(m.triggerFile, m.section); !why.empty()) {
                AddLogLine(MakeRedText(notDone + ": its record cannot name it at " + m.defaultPath + " (" + why + ")"),
                           name);
                m.change = false;
                return;
            }
        }
        // A file already at the default path stays; so does this report then.
        if (plat::IsRegularFile(m.defaultPath) || plat::IsDirectory(m.defaultPath)) {
            AddLogLine(MakeRedText(notDone + ": " + PlaceFailure(0, m.defaultPath)), name);
            return;
        }
        // The move is noted, on the disk, before the report leaves: a start
        // after a kill finds the report on the note.
        // A note kept for later is waited for a while off the window thread
        // and the record's lock.
        if (std::string why; !NoteReportMove(m.section, m.current, m.defaultPath, &why, StoreNoteWait(underRecordLock))) {
            AddLogLine(MakeRedText(notDone + ": " + why), name);
            m.change = false;
            return;
        }
        // A rename where the kernel takes one; else (another disk) a copy,
        // whose source leaves only once the record names the copy on the disk.
        bool renamed = plat::RenameNoReplace(m.current, m.defaultPath);
        if (!renamed && !plat::PathExists(m.current) && plat::IsRegularFile(m.defaultPath))
            renamed = true;  // the rename was made though it was said refused
        const int placed = renamed ? 1 : PlaceFile(m.current, m.defaultPath, false, false);
        if (placed != 1) {
            // A copy named before its copying failed goes, on the disk
            // before the note goes (else the note stays for a start).
            bool gone = true;
            if (plat::IsRegularFile(m.defaultPath))
                gone = plat::CarefulDelete(m.defaultPath, false, m.current).ok && FlushFolderOf(m.defaultPath).empty();
            if (gone)
                DropReportMoveNote(m.section);
            AddLogLine(MakeRedText(notDone + ": " + PlaceFailure(placed, m.defaultPath)), name);
            return;
        }
        const bool copied = !renamed;
        // Its new name (and the old one's going) is on the disk before the
        // record names it there.
        notOnDisk = FlushMoveOf(m.current, m.defaultPath);
        // The copy's source goes once the copy is named (a record without a
        // trigger file: at once); "" when it went, else why not.
        const auto sourceGoes = [&]() -> std::string {
            if (!copied)
                return {};
            const plat::FileOpResult gone = plat::CarefulDelete(m.current, false, m.defaultPath);
            if (!gone.ok)
                return gone.error.empty() ? m.current + " could not be removed" : gone.error;
            if (std::string why = FlushFolderOf(m.current); !why.empty())
                notOnDisk = why;
            return {};
        };
        if (m.triggerFile.empty() || m.section.empty()) {
            sourceGoes();
            m.noteLeft = notOnDisk.empty();  // the record's take names it, then the note goes
            placedOk = true;
            return;
        }
        {
            const plat::ProfileWriteNotKept notKept;
            const plat::ProfileRefusalSaidByCaller saidBelow;
            // The write's own result decides (on disk: not kept here), not a
            // read after it, which may find the file away for a moment or
            // the script's own later change of the key (the record's take
            // judges that).
            m.named = plat::WritePrivateProfileString(m.section.c_str(), "Rep",
                                                      ("\"" + m.defaultPath + "\"").c_str(), m.triggerFile);
        }
        std::string why = plat::LastProfileWriteError();
        if (m.named) {
            // The note goes once the record's new key is on the disk, and
            // the copy's source has gone.
            if (notOnDisk.empty())
                notOnDisk = FlushFolderOf(m.triggerFile);
            if (notOnDisk.empty())
                if (const std::string stays = sourceGoes(); !stays.empty())
                    notOnDisk = "its old copy at " + m.current + " stays (" + stays + ")";
            if (notOnDisk.empty())
                DropReportMoveNote(m.section);
            placedOk = true;
            return;
        }
        // Not named there (refused, or a write that could only have been
        // kept for later, or the section gone): the report goes back.
        if (why.empty())
            why = plat::ProfileSectionGone()
                      ? "its section [" + m.section + "] is gone from " + m.triggerFile
                      : m.triggerFile + " is away or being written by another program: the change could not be made now";
        // (A copy goes again; the report stays where it was.)
        // (A copy's removal is on the disk before the note goes.)
        const bool back = copied ? plat::CarefulDelete(m.defaultPath, false, m.current).ok &&
                                       FlushFolderOf(m.defaultPath).empty()
                                 : !plat::PathExists(m.current) &&
                                       ::CopyOrMoveFile(m.defaultPath, m.current, true) == 1 &&
                                       FlushMoveOf(m.defaultPath, m.current).empty();
        // Left where it is: the note stays, so a start finds the report on it.
        if (back)
            DropReportMoveNote(m.section);
        AddLogLine(MakeRedText(notDone + ": its record could not name it at " + m.defaultPath + " (" + why + ")" +
                               (back && copied ? "; its copy there was removed, and it stays at " + m.current
                                : back        ? "; it was taken back to " + m.current
                                : copied      ? "; its copy stays at " + m.defaultPath + " until the next start"
                                              : "; it could not be taken back to " + m.current + " and stays at " +
                                               m.defaultPath)),
                   name);
        m.change = false;
    };
    if (m.triggerFile.empty() || m.section.empty()) {
        work();
    } else if (!plat::WithProfileFolderLock(m.triggerFile, work)) {
        AddLogLine(MakeRedText(notDone + ": " + FolderLockRefusal(m.triggerFile)), name);
        m.change = false;
        return false;
    }
    if (!placedOk)
        return false;
    if (!notOnDisk.empty()) {
        AddLogLine(MakeRedText("The report of " + name + " is at " + m.defaultPath + " now (from " + m.current +
                               "), but the move is not known to be on the disk: " + notOnDisk +
                               "; the next start looks at it again"),
                   name);
        return true;
    }
    AddLogLine(MakeGreenText("Report for " + name + " was successfully moved from " + m.current + " to " +
                             m.defaultPath));
    return true;
}

void TakeMovedReport(CCollectionInfo& c, const ReportMove& m)
{
    RecordLock lock = c.LockRecord();
    if (!m.change)
        return;
    // Only while the record's section names the report the move read: one
    // the script named since stays named.
    const std::string now = TrimBlanks(RemoveQuotes(ReadA(c, "Rep", 2048)));
    const bool namedByMove = m.named && !now.empty() && SameListPlace(now, m.target);
    if (!namedByMove &&
        (now.empty() != TrimBlanks(m.current).empty() || (!now.empty() && !SameListPlace(now, m.current)))) {
        AddLogLine(MakeRedText("The report key of " + c.collectionName + " is left as it is: its record names " +
                               (now.empty() ? std::string("no report") : now) + " now, not " +
                               (m.current.empty() ? std::string("none") : m.current) +
                               " as when its report was moved; the row is read again"),
                   c.collectionName);
        ReadRowsAgain();
        return;
    }
    // GetReportPath may store the default path itself.
    if (!EqualsNoCase(c.GetReportPath(), m.target) || m.target.empty())
        c.SetReportPath(m.target);
    const std::string trigger = c.GetTriggerPath();
    if (m.noteLeft && (trigger.empty() ? StoreNoteOnDisk(m.section) : FlushFolderOf(trigger).empty()))
        DropReportMoveNote(m.section);  // the record names the report itself now
}

bool CCollectionInfo::MoveReport()
{
    RecordLock lock = LockRecord();
    ReportMove m = ReportMove::Of(*this);
    const bool moved = MoveReportFile(m, collectionName, true);
    TakeMovedReport(*this, m);
    return moved;
}

bool CCollectionInfo::PurgeRemovedFolder(const std::string& collectionName)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const std::string path = doc ? doc->GetRemovedFolderFor(collectionName) : std::string();
    if (!path.empty() && IsDirectoryPath(path)) {
        // Nothing through a link or a mount: the folder lies in the Removed
        // folder as it resolves, and holds no mount.
        plat::FolderResolver resolver;
        const std::string out = resolver.LeadsOutOf(AddTrailingBackslash(path), doc->GetRemovedFolder());
        const std::string mount = out.empty() ? plat::MountBelow(path) : std::string();
        if (!out.empty() || !mount.empty()) {
            AddLogLine(MakeRedText("Not purged " + path + "\\: " +
                                   (out.empty() ? mount + " is a mount inside it"
                                                : out + " leads out of the Removed folder (a link or a mount)")),
                       collectionName);
            return true;
        }
        // A file the program knows (another record's list, say) that lies
        // there keeps the whole folder.
        if (const std::string known = KnownFiles::Take().KnownFileIn(path); !known.empty()) {
            AddLogLine(MakeRedText("Not purged " + path + "\\ for " + collectionName + ": " + known), collectionName);
            return false;
        }
        const SweepGuard guard = doc->GetSweepGuard(path, {});
        const bool ok = guard.MaySweep() && DeleteFolderToRecycleBin(path, true);
        if (ok)
            AddLogLine("\"Removed\" path for " + collectionName + " purged - (" + path + "\\)");
        else
            AddLogLine(MakeRedText("Could not purge path for " + collectionName + " - (" + path + "\\)" +
                                   (guard.MaySweep() ? std::string() : ": " + guard.folder + " " + guard.Reason())));
    }
    return true;
}

void CCollectionInfo::PurgeRemovedPath()
{
    if (!PurgeRemovedFolder(collectionName))
        return;  // refused: the purge stays due
    RecordLock lock = LockRecord();
    SetFinalTime(true);
}

void CCollectionInfo::Nuke()
{
    const std::string folder = GetPath();
    const std::string triggerFile = GetTriggerPath();
    if (!triggerFile.empty())
        plat::WritePrivateProfileString(collectionName.c_str(), nullptr, nullptr, triggerFile);
    mdl::GetCollectionStore().DeleteSection(collectionName);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (doc && IsSafeSingleName(collectionName)) {
        const std::string cache = doc->GetCacheFolder() + collectionName;
        for (const char* ext : {".cac", ".zip"})
            if (plat::IsRegularFile(cache + ext))
                plat::DeleteFile(cache + ext);
    }
    if (!TrimBlanks(folder).empty() && ::IsDirectory(folder))
        TidyEmptyFolders(folder, collectionName, {.withFolder = true});
}
