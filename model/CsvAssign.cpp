#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/ShellFileOps.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvNames.h"
#include "model/CsvPlacing.h"
#include "model/KnownFiles.h"
#include "model/ModelHooks.h"
#include "model/ModelIni.h"
#include "model/MoveRecords.h"
#include "model/NewCsv.h"
#include "model/NimbarCheckDoc.h"
#include "model/RecordFileDoor.h"
#include "model/RecordGone.h"
#include "foundation/IniStore.h"
#include "foundation/ViewSink.h"
#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "platform/FolderIdentity.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

namespace {

std::string OldCsvFolder()
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->GetExtraFolder() + "OldCSV\\" : std::string();
}

// CRC-32 of a file; false when it cannot be read.
bool FileCrc(const std::string& path, uint32_t& crc)
{
    return !path.empty() && plat::NativeFileCrc32(plat::NativePath(path), crc);
}

bool CrcDiffers(const std::string& a, const std::string& b)
{
    uint32_t ca = 0, cb = 0;
    const bool ra = FileCrc(a, ca), rb = FileCrc(b, cb);
    return ra != rb || ca != cb;
}

// The note that proves a list the program's: "<path>|<size>|<CRC-32>" for
// a new list Make CSV placed, "<path>|<size>|<CRC-32>|<from>" for a list
// moved from `from`, in the collection settings store. Written before the
// list moves (or the record's old list leaves); gone once the record names
// the list.
constexpr char kNewListNote[] = "NewCSV";

struct ListNote {
    std::string path, from;  // `from` empty: a new list of Make CSV
    long long size = -1;
    uint32_t crc = 0;
};

// The note's text for the list at `path` as it is now; "" when it cannot
// be read.
std::string ListNoteText(const std::string& path, const std::string& from)
{
    uint32_t crc = 0;
    const int64_t size = ::GetFileSize64(path);
    if (size <= 0 || !FileCrc(path, crc))
        return {};
    char note[32];
    std::snprintf(note, sizeof note, "|%lld|%08X", static_cast<long long>(size), crc);
    return path + note + (from.empty() ? std::string() : "|" + from);
}

// Reads a note; false when it is not one the program writes.
bool ParseListNote(const std::string& text, ListNote& note)
{
    std::vector<std::string> fields;
    if (!ReadNoteFields(text, fields, note.size, note.crc) || fields.size() > 4)
        return false;
    note.path = fields[0];
    note.from = fields.size() == 4 ? fields[3] : std::string();
    if (TrimBlanks(note.path).empty() || HasControlBytes(note.path) || HasControlBytes(note.from) ||
        (fields.size() == 4 && TrimBlanks(note.from).empty()))
        return false;
    return note.size > 0;
}

// The record's stored CSV path (the key "csv" of its trigger section) names
// `path`: written, then read back (a change kept for later reads back too:
// the record names the list, though the file may not yet; the note of the
// list stays until it does, and a drop of the change takes the list back).
// The write's own result decides, not a read after it: the file may be
// away for a moment (taken aside, being written) right after the write and
// come back naming the list, and a key the script changed after the write
// is its own later change, which the record's take keeps.
// A refusal is said by the caller, which moved or placed the list, with
// the cause (plat::LastProfileWriteError).
bool NameListInTrigger(const std::string& triggerFile, const std::string& section, const std::string& path)
{
    const plat::ProfileRefusalSaidByCaller saidByCaller;
    return plat::WritePrivateProfileString(section.c_str(), "csv", ("\"" + path + "\"").c_str(), triggerFile);
}

// Whether a change of the file is still kept for later, not on disk: a note
// that proves what the file is to name stays while one is.
bool ChangeKeptFor(const std::string& file) { return !file.empty() && plat::ProfileKeptChanges(file) > 0; }

// Writes the note of a list; false when it is not on disk (a note kept for
// later would be no note at a kill): then none is left.
bool WriteListNote(const std::string& section, const std::string& text)
{
    if (!mdl::GetCollectionStore().WriteString(section, kNewListNote, text))
        return false;
    if (!plat::ProfileWriteKept())
        return true;
    mdl::GetCollectionStore().DeleteKey(section, kNewListNote);
    return false;
}

// The record's new list, whole at `target`, noted as the program's and
// named in the record's store (its trigger section) at once; false when the
// record could not be made to name it.
bool NameNewList(const CsvOwner& owner, const std::string& target)
{
    const std::string note = ListNoteText(target, {});
    if (note.empty() || !WriteListNote(owner.name, note))
        return false;
    if (owner.triggerFile.empty() || owner.section.empty())
        return true;  // a record without a trigger names it when it takes it
    return NameListInTrigger(owner.triggerFile, owner.section, target);
}

// Moves the old list to `archived` (a clash there gets a free name), or
// copies it there (`move` false); logs a red line when it could not.
void ArchiveReplacedList(const std::string& current, const std::string& archived, const std::string& collectionName,
                         bool move = true)
{
    acc::CreateFolderPath(GetFolderWithBackslash(archived));
    const int r = ::CopyOrMoveFile(current, archived, move);
    if (r < 0)
        AddLogLine(MakeRedText("Could not move old csv for " + collectionName + ". Drive " + archived.substr(0, 1) +
                               ": is full"));
    else if (r == 0)
        AddLogLine(MakeRedText("Could not move old csv for " + collectionName));
}

// The new list takes the name of the old one: a copy of the old one goes
// to `archived` (a clash there gets a free name) first, then the new one
// replaces it in one rename, and the offered file goes. False (with a red
// line) when no copy could be kept or the list could not be replaced: the
// old list then stays as it was.
bool ReplaceKeepingArchive(const std::string& current, const std::string& newPath, const std::string& archived,
                           const std::string& collectionName)
{
    std::string bytes, error;
    if (!plat::ReadWholeFile(newPath, bytes)) {
        AddLogLine(MakeRedText("Could not read " + newPath), collectionName);
        return false;
    }
    acc::CreateFolderPath(GetFolderWithBackslash(archived));
    const int r = ::CopyOrMoveFile(current, archived, false);
    if (r <= 0) {
        AddLogLine(MakeRedText("Could not move old csv for " + collectionName +
                               (r < 0 ? ". Drive " + archived.substr(0, 1) + ": is full" : std::string()) +
                               ": the old CSV stays"),
                   collectionName);
        return false;
    }
    if (!plat::ReplaceFileAtomic(current, bytes, &error)) {
        AddLogLine(MakeRedText("Could not replace " + current + " - " + error), collectionName);
        return false;
    }
    if (!EqualsNoCase(newPath, current))
        plat::CarefulDelete(newPath, false, current);
    return true;
}

// Whether the record's list at `path` may be archived for collection
// `name` (or stand aside for its new list): not when the program knows it as
// something else than that collection's list, nor when the OldCSV folder
// leads where nothing is written (a red line says why).
bool MayArchiveList(const std::string& path, const std::string& name, const std::string& folder)
{
    const KnownFiles known = KnownFiles::Take();
    const std::string notDone = "The old CSV of " + name + " is not archived";
    if (const std::string why = known.WorkFolderRefusal(OldCsvFolder()); !why.empty()) {
        AddLogLine(MakeRedText(notDone + ": " + why), name);
        return false;
    }
    return PassDoor(known, path, RecordOwn{name, folder, path, {}}, FileRole::List, notDone);
}

}  // namespace

bool ArchiveOldCSV(const std::string& path, const std::string& collectionName)
{
    const std::string oldDir = OldCsvFolder();
    if (path.empty() || oldDir.empty() || !plat::IsRegularFile(path))
        return false;
    // What goes here is a file taken for the collection (offered, found, or
    // in a list's way), never a file a record names, the record's own list
    // included, a file of the script or the IRC client, or a file of
    // another collection.
    const KnownFiles known = KnownFiles::Take();
    if (const std::string why = known.WorkFolderRefusal(oldDir); !why.empty()) {
        AddLogLine(MakeRedText("Not moved to OldCSV for " + collectionName + ": " + why), collectionName);
        return false;
    }
    if (!PassDoorTaking(known, path, collectionName, "Not moved to OldCSV for " + collectionName))
        return false;
    // Nor a list a trigger file names now (a record the rows do not show
    // yet, one the script renamed, this one's own).
    // A trigger file another program is rewriting just now may name it in
    // the records it has not written back yet: it stays until that is known.
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const CollectionPtr self = doc ? doc->FindCollectionByName(collectionName) : nullptr;
    std::string notWhole;
    if (const std::string named = RecordNamingList(path, self ? self->GetTriggerPath() : std::string(), {}, &notWhole);
        !named.empty()) {
        AddLogLine(MakeRedText("Not moved to OldCSV for " + collectionName + ": " + path + " is the CSV of " + named +
                               " as the trigger files name it now; the rows are read again"),
                   collectionName);
        ReadRowsAgain();
        return false;
    }
    if (!notWhole.empty()) {
        AddLogLine(MakeRedText("Not moved to OldCSV for " + collectionName + ": " + notWhole +
                               " is being written by another program just now and may name " + path +
                               "; it stays where it is"),
                   collectionName);
        return false;
    }
    acc::CreateFolderPath(oldDir);
    // An archived file of the same name stays: this one gets a free name.
    const bool ok = ::CopyOrMoveFile(path, oldDir + GetFileNamePart(path), true) > 0;
    AddLogLine("Moved " + path + " to " + oldDir, collectionName);
    return ok;
}

bool CCollectionInfo::MoveOldCSV(const std::string& path) { return ArchiveOldCSV(path, collectionName); }

std::vector<std::string> TriggerFilesIn(const std::string& folder)
{
    std::vector<std::string> natives;
    plat::FolderId listed;
    return TriggerFilesIn(folder, natives, listed);
}

std::vector<std::string> TriggerFilesIn(const std::string& folder, std::vector<std::string>& natives,
                                        plat::FolderId& listed)
{
    std::vector<std::string> files;
    natives.clear();
    std::vector<plat::DirEntry> entries;
    const std::string at = AddTrailingBackslash(TrimBlanks(folder));
    std::string native;
    if (TrimBlanks(folder).empty() || !plat::ToNative(at, native) || !plat::ListDirectory(at, entries, false, listed))
        return files;
    if (native.empty() || native.back() != '/')
        native += '/';
    for (const plat::DirEntry& e : entries) {
        const std::string upper = UpperAnsi(e.name);
        if (!e.isDirectory && upper.size() > 4 &&
            (upper.compare(upper.size() - 4, 4, ".TRG") == 0 || upper.compare(upper.size() - 4, 4, ".TRK") == 0)) {
            files.push_back(at + e.name);
            natives.push_back(native + e.nativeName);
        }
    }
    return files;
}

namespace {

// The record, other than `section` of `triggerFile`, whose key `key` names
// the file at `path` in the trigger files as they are now.
std::string RecordNamingFile(const char* key, const std::string& path, const std::string& triggerFile,
                             const std::string& section, std::string* notWhole = nullptr)
{
    if (notWhole)
        notWhole->clear();
    if (TrimBlanks(path).empty())
        return {};
    // Every trigger file of the folder (the script may have added one) and
    // every one the document reads, each as it is now.
    std::vector<std::string> files;
    auto add = [&files](const std::string& file) {
        for (const std::string& f : files)
            if (EqualsNoCase(f, file))
                return;
        files.push_back(file);
    };
    if (!triggerFile.empty()) {
        add(triggerFile);
        for (const std::string& file : TriggerFilesIn(GetFolderWithBackslash(triggerFile)))
            add(file);
    }
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) {
        std::string last;
        for (const CollectionPtr& c : doc->TakeCollections())
            if (c && !EqualsNoCase(c->GetTriggerPath(), last) && !(last = c->GetTriggerPath()).empty())
                add(last);
    }
    const bool exists = plat::IsRegularFile(path);
    const std::string fileName = GetFileNamePart(path);
    plat::FolderResolver places;
    std::string unsure;
    for (const std::string& file : files) {
        // (Asked before the read: a change seen now may be a rewrite the
        // read meets part-way.)
        const bool changedLately = notWhole && plat::SharedFileChangedLately(file);
        IniDoc doc;
        if (!doc.Load(file))
            continue;
        if (unsure.empty() && (changedLately || doc.WasCut()))
            unsure = file;
        for (const IniDoc::Section& s : doc.Sections()) {
            if (EqualsNoCase(TrimBlanks(s.name), "INFO") ||
                (EqualsNoCase(file, triggerFile) && EqualsNoCase(TrimBlanks(s.name), TrimBlanks(section))))
                continue;
            const std::string theirs = TrimBlanks(RemoveQuotes(doc.GetString(s.name, key, {}, 1023)));
            if (theirs.empty())
                continue;
            if ((EqualsNoCase(GetFileNamePart(theirs), fileName) && places.SamePlace(theirs, path)) ||
                (exists && plat::SameFile(theirs, path)))
                return "[" + s.name + "] of " + file;
        }
    }
    if (notWhole)
        *notWhole = unsure;
    return {};
}

}  // namespace

std::string RecordNamingList(const std::string& path, const std::string& triggerFile, const std::string& section,
                             std::string* notWhole)
{
    return RecordNamingFile("csv", path, triggerFile, section, notWhole);
}

std::string RecordNamingReport(const std::string& path, const std::string& triggerFile, const std::string& section,
                               std::string* notWhole)
{
    return RecordNamingFile("Rep", path, triggerFile, section, notWhole);
}

std::string OtherCollectionWithCsv(const std::string& path, const std::string& self)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || TrimBlanks(path).empty())
        return {};
    const bool exists = plat::IsRegularFile(path);
    const std::string fileName = GetFileNamePart(path);
    plat::FolderResolver places;
    for (const CollectionPtr& c : doc->TakeCollections()) {
        if (!c || EqualsNoCase(c->GetName(), self))
            continue;
        std::string theirs;
        {
            RecordLock lock = c->LockRecord();
            theirs = TrimBlanks(c->csvPath);
        }
        if (theirs.empty())
            continue;
        if (EqualsNoCase(GetFileNamePart(theirs), fileName) && places.SamePlace(theirs, path))
            return c->GetName();
        if (exists && plat::SameFile(theirs, path))
            return c->GetName();
    }
    return {};
}

bool MakeRoomForCsv(std::string& to, const std::string& name, const CsvHandOvers* handedOver)
{
    if (!plat::IsRegularFile(to))
        return true;
    std::string owner;
    if (handedOver)
        for (const auto& [path, collection] : *handedOver)
            if (!EqualsNoCase(collection, name) && plat::SameFile(path, to)) {
                owner = collection;
                break;
            }
    if (owner.empty())
        owner = OtherCollectionWithCsv(to, name);
    if (owner.empty()) {
        // What the trigger files name now, the records the list does not
        // show yet too, and this record's own section as it is now.
        CNimbarCheckDoc* doc = GetNimbarDoc();
        const CollectionPtr self = doc ? doc->FindCollectionByName(name) : nullptr;
        owner = RecordNamingList(to, self ? self->GetTriggerPath() : std::string(), {});
    }
    std::string what = owner.empty() ? std::string() : "the CSV of " + owner;
    if (what.empty())
        what = KnownAsOther(to, {name, FileRole::List});  // a file the program knows otherwise stays too
    if (what.empty()) {
        ArchiveOldCSV(to, name);
        return true;
    }
    const std::string free = plat::NumberedFreeName(to);
    if (free.empty()) {
        AddLogLine(MakeRedText(to + " is " + what + " and no free name is left beside it"), name);
        return false;
    }
    AddLogLine(to + " is " + what + ": the CSV of " + name + " goes to " + free, name);
    to = free;
    return true;
}

bool CCollectionInfo::CompareWithRepositoryCSV(std::string& text, const std::string& currentPath,
                                               const std::string& candidatePath)
{
    if (!plat::IsRegularFile(currentPath))
        return true;
    auto& compare = GetModelHooks().compareCsvLists;
    if (!compare)
        return false;
    CsvListComparison lists;
    std::string reason;
    if (!compare(currentPath, candidatePath, lists, reason)) {
        AddLogLine(MakeRedText(GetFileNamePart(candidatePath) + " is not a usable CSV: " + reason));
        return false;
    }
    const bool enough = double(lists.matchedCurrent) >= double(lists.currentRows) * 0.1;
    const bool crcDiffers = CrcDiffers(currentPath, candidatePath);
    bool higherTag = false;
    const int v = CompareCSVVersions(lists.currentRows, lists.candidateRows, currentPath, candidatePath, higherTag);
    if (v == 1) {
        if (enough || higherTag)
            return true;
        text = GetFileNamePart(candidatePath) + " does not have enough files that matches the files in " +
               GetFileNamePart(currentPath);
        return false;
    }
    if (v == 0 && crcDiffers) {
        text = GetFileNamePart(candidatePath) + " is different on repository" + GetFileNamePart(currentPath);
        return true;
    }
    return false;
}

CsvOwner CsvOwner::Of(const CCollectionInfo& c)
{
    CsvOwner o;
    o.name = c.GetName();
    o.displayName = c.displayName;
    o.csvPath = c.GetCSVName();
    o.folder = c.folderPath;
    o.defaultCsvFolder = c.GetDefaultCSVFolder();
    o.triggerFile = c.GetTriggerPath();
    o.section = c.collectionName;
    return o;
}

ListOwnerPlace ReadListOwnerPlace(const CsvOwner& owner)
{
    ListOwnerPlace place;
    if (owner.triggerFile.empty() || owner.section.empty())
        return place;
    // A section with its key csv is there (asked of every record of a
    // batch: the list of every section is read only without it).
    std::string value;
    place.section = plat::ProfileFindString(owner.section, "csv", owner.triggerFile, value);
    if (!place.section)
        for (const std::string& s : plat::ProfileSectionNames(owner.triggerFile))
            place.section = place.section || EqualsNoCase(TrimBlanks(s), TrimBlanks(owner.section));
    if (!place.section) {
        // Not there in what can be read whole now: unjudged while the file
        // is being written (its last section left out, or cut to nothing to
        // be written anew: a file of records holds records) or cannot be
        // read.
        IniDoc now;
        place.unsure = !now.Load(owner.triggerFile) || now.WasCut() || now.Sections().empty();
    }
    place.csv = TrimBlanks(RemoveQuotes(value));
    return place;
}

std::string RecordKeyUnwritableNow(const std::string& triggerFile, const std::string& section, bool* sectionGone,
                                   bool* notWholeNow)
{
    if (sectionGone)
        *sectionGone = false;
    if (notWholeNow)
        *notWholeNow = false;
    if (triggerFile.empty())
        return {};
    if (std::string why = plat::ProfileUnwritableNow(triggerFile); !why.empty())
        return why;
    if (plat::SharedFileInUnreadableForm(triggerFile))
        return triggerFile + " is saved as UTF-16 (Unicode), a form this program does not write";
    if (section.empty())
        return {};
    CsvOwner owner;
    owner.triggerFile = triggerFile;
    owner.section = section;
    if (const ListOwnerPlace place = ReadListOwnerPlace(owner); !place.section) {
        if (sectionGone)
            *sectionGone = !place.unsure;
        // (Asked by one that waits: a file another program changed a moment
        // ago may be being rewritten from its start, its later records not
        // there yet.)
        if (notWholeNow && !place.unsure && plat::SharedFileChangedLately(triggerFile)) {
            *notWholeNow = true;
            return triggerFile + " changed a moment ago and does not show [" + section + "] yet";
        }
        if (notWholeNow)
            *notWholeNow = place.unsure;
        return place.unsure ? triggerFile + " is being written and does not show [" + section + "] whole yet"
                            : "its section [" + section + "] is not in " + triggerFile + " now";
    }
    return {};
}

bool SameListPlace(const std::string& a, const std::string& b)
{
    if (EqualsNoCase(TrimBlanks(a), TrimBlanks(b)))
        return true;
    if (TrimBlanks(a).empty() || TrimBlanks(b).empty())
        return false;
    if (EqualsNoCase(GetFileNamePart(a), GetFileNamePart(b)) && plat::FolderResolver().SamePlace(a, b))
        return true;
    return plat::IsRegularFile(a) && plat::SameFile(a, b);
}

bool SameRecordFolder(const std::string& fileValue, const std::string& rowFolder)
{
    const std::string now = AddTrailingBackslash(acc::ResolveShortcut(TrimBlanks(fileValue)));
    const std::string row = AddTrailingBackslash(TrimBlanks(rowFolder));
    return EqualsNoCase(now, row) || plat::FolderResolver().SameFolder(now, row);
}

std::string ListNamedOtherThanRow(const ListOwnerPlace& now, const std::string& rowCsv)
{
    if (!now.section || now.csv.empty() || SameListPlace(now.csv, rowCsv))
        return {};
    return now.csv;
}

bool WithRecordAsShown(const std::string& triggerFile, const std::string& section, const RecordOwn& row,
                       bool withFolder, const std::string& notDone, const std::function<void()>& work)
{
    if (triggerFile.empty() || section.empty()) {
        work();
        return true;
    }
    enum class Read { Same, Differs, Gone, NotWholeYet } read = Read::Same;
    std::string why;
    const auto asShown = [&] {
        CsvOwner owner;
        owner.triggerFile = triggerFile;
        owner.section = section;
        const ListOwnerPlace now = ReadListOwnerPlace(owner);
        if (!now.section) {
            read = now.unsure ? Read::NotWholeYet : Read::Gone;
            return;
        }
        const auto key = [&](const char* name) {
            std::string value;
            plat::ProfileFindString(section, name, triggerFile, value);
            return TrimBlanks(RemoveQuotes(value));
        };
        const std::string report = key("Rep");
        const std::string folder = withFolder ? key("Path") : std::string();
        if (const std::string named = ListNamedOtherThanRow(now, row.csvPath); !named.empty())
            why = "its record names the list " + named + " now, not " + row.csvPath + " as its row showed";
        else if (!report.empty() && !SameListPlace(report, row.reportPath))
            why = "its record names the report " + report + " now, not " + row.reportPath + " as its row showed";
        else if (!folder.empty() && !SameRecordFolder(folder, row.folder))
            why = "its record names the folder " + folder + " now, not " + row.folder + " as its row showed";
        // A key the file leaves empty names nothing else; but the list or
        // report its row showed may be another record's now (the script
        // renamed the section and added a new one of its name, say).
        else if (const std::string other = now.csv.empty() && !TrimBlanks(row.csvPath).empty()
                                               ? RecordNamingList(row.csvPath, triggerFile, section)
                                               : std::string();
                 !other.empty())
            why = row.csvPath + " is the CSV of " + other + " now, not of [" + section + "] as its row showed";
        else if (const std::string theirs = report.empty() && !TrimBlanks(row.reportPath).empty()
                                                ? RecordNamingReport(row.reportPath, triggerFile, section)
                                                : std::string();
                 !theirs.empty())
            why = row.reportPath + " is the report of " + theirs + " now, not of [" + section + "] as its row showed";
        if (!why.empty()) {
            read = Read::Differs;
            return;
        }
        work();
    };
    if (!plat::WithProfileFolderLock(triggerFile, asShown)) {
        AddLogLine(MakeRedText(notDone + ": " + FolderLockRefusal(triggerFile)), UpperAnsi(section));
        return false;
    }
    switch (read) {
    case Read::Same: return true;
    case Read::Gone:
        // Said each time the command is asked; judged only from the file
        // as it stands (one changed a moment ago may be being written).
        SayRecordGoneOrAway(triggerFile, section,
                            notDone + ": " + triggerFile + " changed a moment ago and does not show [" + section +
                                "] now; nothing is done for it",
                            notDone + ": " + triggerFile + " no longer holds [" + section +
                                "] (another program removed or renamed it)");
        break;
    case Read::NotWholeYet:
        AddLogLine(MakeRedText(notDone + ": " + triggerFile + " is being written and does not show [" + section +
                               "] whole yet"),
                   UpperAnsi(section));
        break;
    case Read::Differs:
        AddLogLine(MakeRedText(notDone + ": " + why + "; the row is read again"), UpperAnsi(section));
        ReadRowsAgain();
        break;
    }
    return false;
}

void ReadRowsAgain()
{
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage reload;
        reload.msg = MSG_RELOAD_TRIGGERS;
        sink->Post(reload);
    }
}

std::string FolderLockRefusal(const std::string& triggerFile)
{
    switch (plat::WhyProfileFolderNotLocked(triggerFile)) {
    case plat::FolderLockMiss::CannotOpen: return "the folder of " + triggerFile + " cannot be opened";
    case plat::FolderLockMiss::OtherProgram: return "the folder of " + triggerFile + " stays locked by another program";
    case plat::FolderLockMiss::Stopped:
        return "it was stopped while it waited for the lock of the folder of " + triggerFile;
    case plat::FolderLockMiss::OwnWrite: break;
    }
    return "another write of this program held the lock of the folder of " + triggerFile +
           " at that moment (no other program holds it)";
}

std::string ScriptChangedListOwner(const CsvOwner& owner, const ListOwnerPlace& atStart)
{
    if (owner.triggerFile.empty() || owner.section.empty())
        return {};
    const ListOwnerPlace now = ReadListOwnerPlace(owner);
    if (!now.section)
        return "the script removed or renamed its section [" + owner.section + "] in " + owner.triggerFile +
               (atStart.section ? ", whose key csv named \"" + atStart.csv + "\"" : std::string());
    if (EqualsNoCase(now.csv, atStart.csv) || (atStart.csv.empty() && EqualsNoCase(now.csv, owner.csvPath)))
        return {};
    return "the script changed its key csv in [" + owner.section + "] of " + owner.triggerFile + " from \"" +
           atStart.csv + "\" to \"" + now.csv + "\"";
}

namespace {

// PlaceNewCSV with the lock of the trigger folder held: the record's section
// and every list the trigger files name are as read here until the record
// names its new list.
PlacedCsv PlaceNewCSVLocked(const CsvOwner& owner, const std::string& newPath)
{
    const std::string& collectionName = owner.name;
    const std::string& current = owner.csvPath;
    PlacedCsv result;
    const ListOwnerPlace place = ReadListOwnerPlace(owner);
    if (!owner.triggerFile.empty() && !owner.section.empty() && !place.section) {
        if (place.unsure)
            AddLogLine(MakeRedText("No new CSV placed for " + collectionName + ", nothing moved to OldCSV: " +
                                   owner.triggerFile + " is being written and does not show [" + owner.section +
                                   "] whole yet"),
                       collectionName);
        else
            SayRecordGoneOrAway(owner.triggerFile, owner.section,
                                "No new CSV placed for " + collectionName + ": its trigger file " + owner.triggerFile +
                                    " is away or being written");
        return {};
    }
    // The record names another list now than its row showed (the script
    // moved it, or another copy of the program did): neither list is
    // touched, and the row is read again.
    if (const std::string named = ListNamedOtherThanRow(place, current); !named.empty()) {
        AddLogLine(MakeRedText("No new CSV placed for " + collectionName + ", nothing moved to OldCSV: its record " +
                               "names " + named + " now, not " + current + " as its row showed; the row is read " +
                               "again"),
                   collectionName);
        ReadRowsAgain();
        return {};
    }
    const bool hadCSV = !current.empty() && plat::IsRegularFile(current);
    const auto slash = newPath.rfind('\\');
    if (slash == std::string::npos)
        return {};
    // The record must be able to name a new list: a trigger file it cannot
    // write now (read-only, on a read-only mount, its drive full) takes none.
    if (!owner.triggerFile.empty() && !owner.section.empty())
        if (const std::string why = RecordKeyUnwritableNow(owner.triggerFile, owner.section); !why.empty()) {
            AddLogLine(MakeRedText("No new CSV placed for " + collectionName + ", " + newPath +
                                   " stays where it is: its record cannot name a new list (" + why + ")"),
                       collectionName);
            return {};
        }
    // The list offered is the collection's list itself: nothing to place.
    if (hadCSV && plat::SameFile(current, newPath)) {
        result.identical = true;
        return result;
    }
    // Nor is another file the program knows (another record's list or
    // report, a file of the script or the IRC client) placed or deleted.
    if (!PassDoorTaking(KnownFiles::Take(), newPath, collectionName, "No new CSV placed for " + collectionName,
                        true))
        return {};
    const bool crcDiffers = CrcDiffers(current, newPath);

    if (::GetFileSize64(newPath) == 0) {
        AddLogLine(MakeRedText("Zero size CSV " + collectionName + " " + GetFileNamePart(newPath)));
        if (plat::IsRegularFile(newPath))
            DeleteFileOrRecycle(true, newPath);
        return {};
    }
    // The collection's CSV path names a file the program knows otherwise:
    // it is neither archived nor replaced, and no new list is placed.
    if (hadCSV && !MayArchiveList(current, collectionName, owner.folder))
        return {};
    // Nor one another record names in the trigger files as they are now (a
    // record the list does not show yet, one the script renamed).
    if (const std::string other = hadCSV ? RecordNamingList(current, owner.triggerFile, owner.section)
                                         : std::string();
        !other.empty()) {
        AddLogLine(MakeRedText("No new CSV placed for " + collectionName + ", nothing moved to OldCSV: " + current +
                               " is also the CSV of " + other + " as the trigger files name it now; the rows are " +
                               "read again"),
                   collectionName);
        ReadRowsAgain();
        return {};
    }
    const std::string fileName = CsvNameFromZipName(newPath.substr(slash + 1));
    if (!IsSafeSingleName(fileName, NameRule::NoQuote)) {
        AddLogLine(MakeRedText("New CSV for " + collectionName + " not taken: " + newPath +
                               " - the name cannot stand in the trigger file"));
        return {};
    }
    if (auto& check = GetModelHooks().checkCsvList) {
        std::string reason;
        if (!check(newPath, false, reason)) {
            AddLogLine(MakeRedText("New CSV for " + collectionName + " not taken: " + newPath + " - " + reason));
            return {};
        }
    }

    std::string folder, oldName;
    if (const auto p = current.rfind('\\'); p != std::string::npos) {
        folder = current.substr(0, p + 1);
        oldName = current.substr(p + 1);
    }
    const std::string oldDir = OldCsvFolder();
    folder = TrimBlanks(folder);
    if (folder.empty())
        folder = TrimBlanks(owner.defaultCsvFolder);
    std::string target = folder + fileName;

    // At every moment the record names a whole list: the old list goes to
    // OldCSV only once the new one is whole in its place and named by the
    // record.
    if (hadCSV && EqualsNoCase(target, current)) {
        // The new list takes the old one's name: the old one is copied to
        // OldCSV, then the new one replaces it in one rename.
        if (!ReplaceKeepingArchive(current, newPath, oldDir + oldName, collectionName))
            return {};
    } else {
        bool placed = true;
        if (!EqualsNoCase(newPath, target)) {
            // Another file under the target name is archived first, never
            // replaced; another collection's CSV stays, and this one takes a
            // free name.
            if (!EqualsNoCase(target, current))
                placed = MakeRoomForCsv(target, collectionName);
            placed = placed && PlaceFile(newPath, target, true, true) > 0;
        }
        if (!placed) {
            AddLogLine(MakeRedText("Could not move " + newPath + " to " + target));
            return {};
        }
        // The record names the new list (and the note proves it the
        // program's whole new list) before the old one leaves.
        const bool named = NameNewList(owner, target);
        result.named = named && !owner.triggerFile.empty() && !owner.section.empty();
        if (const std::string why = plat::LastProfileWriteError();
            !named && !owner.triggerFile.empty() && !owner.section.empty() && !why.empty()) {
            // The record's file refused to name it: the offered file goes
            // back where it was found, and nothing is placed.
            const bool back = EqualsNoCase(newPath, target) ||
                              (!plat::PathExists(newPath) && ::CopyOrMoveFile(target, newPath, true) == 1);
            if (back)
                DropListNote(owner.name);
            AddLogLine(MakeRedText("Could not name " + target + " as the CSV of " + collectionName + " (" + why +
                                   ")" + (hadCSV ? ": the old CSV stays where it is" : std::string()) +
                                   (back ? "; the offered list is at " + newPath + " as before"
                                         : "; the new list stays at " + target)),
                       collectionName);
            return {};
        }
        if (hadCSV && !named) {
            AddLogLine(MakeRedText("Could not name " + target + " as the CSV of " + collectionName +
                                   ": the old CSV stays where it is"),
                       collectionName);
            return {};
        }
        // While the record's new name is kept for later, not on disk, the
        // script may still remove or rename the record before it is made:
        // the old list then stays where the file names it, and OldCSV gets a
        // copy.
        if (hadCSV)
            ArchiveReplacedList(current, oldDir + oldName, collectionName, !ChangeKeptFor(owner.triggerFile));
    }

    const bool sameName = UpperAnsi(target) == UpperAnsi(current);
    if (sameName && !crcDiffers) {
        result.identical = true;  // the identical old file is archived, its copy took its place
        return result;
    }
    result.path = target;
    result.sameName = sameName;
    result.hadCSV = hadCSV;
    return result;
}

}  // namespace

PlacedCsv PlaceNewCSV(const CsvOwner& owner, const std::string& newPath)
{
    if (owner.triggerFile.empty())
        return PlaceNewCSVLocked(owner, newPath);
    PlacedCsv result;
    WaitForRecordsFile(owner.triggerFile, owner.section);
    if (!plat::WithProfileFolderLock(owner.triggerFile, [&] { result = PlaceNewCSVLocked(owner, newPath); }))
        AddLogLine(MakeRedText("No new CSV placed for " + owner.name + ": " + FolderLockRefusal(owner.triggerFile)),
                   owner.name);
    return result;
}

std::string TakePlacedCSV(CCollectionInfo& c, const PlacedCsv& placed, bool copyIfNoPath)
{
    RecordLock lock = c.LockRecord();
    if (placed.path.empty())
        return {};
    c.SetCSVPath(placed.path, copyIfNoPath, false, placed.named);
    // The record names its new list itself now - once its trigger file does:
    // while that change is kept, the note stays for a start to settle on.
    if (!ChangeKeptFor(c.GetTriggerPath()))
        acc::DeleteB(c, kNewListNote);
    if (placed.sameName) {
        c.previousCsvPath += " - Different CRC32";
        c.lastUsedCsv += " - Different CRC32";
    }
    if (c.IsBurned()) {
        char line[1024];
        if (placed.hadCSV && !c.IsOffline()) {
            std::snprintf(line, sizeof line,
                          "New CSV assigned to already burned collection! Trigger : %s Collection : %s CD Volume : "
                          "%s Burned status revoked for this collection",
                          c.collectionName.c_str(), c.displayName.c_str(), c.GetCDName().c_str());
            AddLogLine(line);
            c.SetBurned(std::string());
            c.SetHDBackupName(std::string());
        } else {
            std::snprintf(line, sizeof line,
                          "New CSV assigned to already burned collection! Trigger : %s Collection : %s CD Volume : %s",
                          c.collectionName.c_str(), c.displayName.c_str(), c.GetCDName().c_str());
            AddLogLine(line);
        }
    }
    return c.csvPath;
}

std::string CCollectionInfo::AssignNewCSV(const std::string& newPath, bool copyIfNoPath)
{
    RecordLock lock = LockRecord();
    return TakePlacedCSV(*this, PlaceNewCSV(CsvOwner::Of(*this), newPath), copyIfNoPath);
}

bool CCollectionInfo::TakeCSVFromFolder(const std::string& path)
{
    RecordLock lock = LockRecord();
    auto logChanged = [this](const std::string& oldCsv) {
        if (auto& log = GetModelHooks().logCSVChanged)
            log(*this, oldCsv, csvPath);
        else
            AddLogLine(MakePurpleText("Changed") + " CSV for " + collectionName + ". New file: " + csvPath,
                       collectionName);
    };
    if (iOwnCsv || (IsBurned() && state != COLL_NOT_LOADED)) {
        if (HasCSVFile(true)) {
            MoveOldCSV(path);
            return false;
        }
    }
    const std::string before = csvPath;
    // A file that could not be placed is no change, whatever the step.
    auto take = [&] {
        if (AssignNewCSV(path, true).empty())
            return false;
        logChanged(before);
        NotifyNewLog(collectionName);
        return true;
    };
    if (csvPath.empty() || !HasCSVFile(false))
        return take();
    std::string text;
    const bool ok = CompareWithRepositoryCSV(text, csvPath, path);
    if (!text.empty())
        SetCSVNote(text);
    if (ok)
        return take();
    MoveOldCSV(path);
    return false;
}

bool NoteListMove(const std::string& section, const std::string& from, const std::string& to, std::string* why,
                  std::chrono::milliseconds wait)
{
    const std::string note = ListNoteText(from, from);
    if (note.empty()) {
        if (why)
            *why = from + " cannot be read";
        return false;
    }
    // The note names where the list goes, proves it by the list's size and
    // CRC-32, and names where it comes from.
    const std::string text = to + note.substr(from.size());
    if (!mdl::GetCollectionStore().WriteString(section, kNewListNote, text)) {
        if (why) {
            const std::string refused = plat::LastProfileWriteError();
            *why = "the note of the move cannot be written" + (refused.empty() ? std::string() : " (" + refused + ")");
        }
        return false;
    }
    // On the disk before the list leaves (a write kept for later waited
    // for a while), else taken back.
    if (const std::string notLanded = StoreNoteLanded(section, wait, {{kNewListNote, text}}); !notLanded.empty()) {
        DropListNote(section);
        if (why)
            *why = notLanded;
        return false;
    }
    return true;
}

bool NameListInRecord(const std::string& triggerFile, const std::string& section, const std::string& path)
{
    return !triggerFile.empty() && !section.empty() && NameListInTrigger(triggerFile, section, path);
}

void DropListNote(const std::string& section) { mdl::GetCollectionStore().DeleteKey(section, kNewListNote); }

bool DropListNoteOnceNamed(const std::string& triggerFile, const std::string& section)
{
    if (ChangeKeptFor(triggerFile))
        return false;
    DropListNote(section);
    return true;
}

namespace {
bool TakeBackListOfDroppedMoveTry(const std::string& triggerFile, const std::string& section,
                                  const std::string& renamedTo, int tries);
}

bool TakeBackListOfDroppedMove(const std::string& triggerFile, const std::string& section, const std::string& renamedTo)
{
    return TakeBackListOfDroppedMoveTry(triggerFile, section, renamedTo, 0);
}

namespace {
bool TakeBackListOfDroppedMoveTry(const std::string& triggerFile, const std::string& section,
                                  const std::string& renamedTo, int tries)
{
    const std::string text = mdl::GetCollectionStore().GetShardString(section, kNewListNote, {}, 4096);
    ListNote note;
    if (text.empty())
        return false;
    const auto held = [&](const std::string& name) {
        const std::vector<std::string> names = plat::ProfileSectionNames(triggerFile);
        return std::any_of(names.begin(), names.end(), [&](const std::string& s) { return EqualsNoCase(s, name); });
    };
    const auto sectionHeld = [&] { return held(section); };
    if (!ParseListNote(text, note) || note.from.empty()) {
        // A new list of Make CSV: the old one stayed where the record names
        // it while its new name was kept; the note goes with the section or
        // the change, and stays while the record names the new list.
        plat::WithProfileFolderLock(triggerFile, [&] {
            if (plat::SharedFileInUnreadableForm(triggerFile) || !sectionHeld()) {
                DropListNote(section);
                return;
            }
            CsvOwner owner;
            owner.triggerFile = triggerFile;
            owner.section = section;
            const ListOwnerPlace now = ReadListOwnerPlace(owner);
            if (now.section && (note.path.empty() || !SameListPlace(now.csv, note.path)))
                DropListNote(section);
        });
        return false;
    }
    const std::string name = UpperAnsi(TrimBlanks(section));
    bool takenBack = false;
    const auto work = [&] {
        // Judged as the trigger file holds it now (with the changes still
        // kept for it): where the record names its list.
        std::string to = note.from;
        std::string why;
        // Where the section names the list now, taken as `to`; false when
        // there is nothing to take back: the file does not read whole now
        // (judged once it does), or the section names the list where it
        // lies, or names none (the note goes, `drop`ped).
        const auto namedElsewhere = [&](const std::string& named, const std::function<void()>& drop) {
            CsvOwner owner;
            owner.triggerFile = triggerFile;
            owner.section = named;
            const ListOwnerPlace now = ReadListOwnerPlace(owner);
            if (!now.section)
                return false;
            if (now.csv.empty() || SameListPlace(now.csv, note.path)) {
                drop();
                return false;
            }
            to = now.csv;
            return true;
        };
        if (plat::SharedFileInUnreadableForm(triggerFile)) {
            // Not read, and never written since: it holds what it held when
            // the program last read or wrote it whole - the new place when
            // that was written before the file was saved so, else the place
            // the record named then (where the list came from, when unknown).
            std::string last;
            if (plat::ProfileLastWholeString(section, "csv", triggerFile, last)) {
                last = TrimBlanks(RemoveQuotes(last));
                if (last.empty() || SameListPlace(last, note.path)) {
                    DropListNoteOnceNamed(triggerFile, section);  // the record names the list where it lies
                    return;
                }
                to = last;
            }
            why = "its new place was not written, " + triggerFile + " is saved as UTF-16 (Unicode)";
        } else if (!renamedTo.empty() && held(renamedTo)) {
            // The record took another name before its new place was written
            // (a section that took the old name since is another record): the
            // list goes where the record names it under its new name.
            if (!namedElsewhere(renamedTo, [&] { DropListNote(section); }))
                return;
            why = "another program renamed [" + TrimBlanks(section) + "] to [" + TrimBlanks(renamedTo) +
                  "] before its new place " + note.path + " was written to " + triggerFile;
        } else if (!sectionHeld()) {
            why = triggerFile + " no longer holds [" + TrimBlanks(section) +
                  "] (another program removed or renamed it), which was to name " + note.path;
        } else {
            if (!namedElsewhere(section, [&] { DropListNoteOnceNamed(triggerFile, section); }))
                return;
            why = "its new place " + note.path + " was not written to " + triggerFile;
        }
        // The note goes once the list is back (a kill on the way finds it,
        // and the start settles on it), or once there is nothing to take back.
        uint32_t crc = 0;
        if (!plat::IsRegularFile(note.path) || ::GetFileSize64(note.path) != note.size ||
            !FileCrc(note.path, crc) || crc != note.crc)
            return DropListNote(section);  // not the list that moved (or it is gone): nothing to take back
        if (const std::string other = RecordNamingList(note.path, triggerFile, section); !other.empty())
            return DropListNote(section);  // another record names the list where it lies now
        if (uint32_t was = 0; plat::IsRegularFile(to) && ::GetFileSize64(to) == note.size && FileCrc(to, was) &&
                              was == note.crc)
            return DropListNote(section);  // a copy: the list is still where the record names it
        if (plat::IsRegularFile(to) || plat::IsDirectory(to)) {
            DropListNote(section);
            AddLogLine(MakeRedText("The CSV of " + name + " is not taken back to " + to + ": " + why + ", and " +
                                   to + " exists; the list stays at " + note.path),
                       name);
            return;
        }
        if (PlaceFile(note.path, to, true, true) <= 0) {
            // (The note stays: a start settles the record on the list where it lies.)
            const bool arrived = plat::IsRegularFile(to) && !plat::IsRegularFile(note.path);
            AddLogLine(MakeRedText("The CSV of " + name +
                                   (arrived ? " is back at " + to + ", where its record names it, but its folder "
                                                                   "could not be written to the disk: " + why
                                            : " could not be taken back to " + to + ": " + why +
                                                  "; the list stays at " + note.path)),
                       name);
            return;
        }
        // (Its old place's going is on the disk before the note goes.)
        if (const std::string native = plat::NativePath(note.path); !native.empty() && !plat::SyncFolderOf(native)) {
            AddLogLine(MakeRedText("The CSV of " + name + " is back at " + to + ", where its record names it, but the "
                                   "folder of " + note.path + " could not be written to the disk (" +
                                   plat::ErrorText(errno) + "); the next start looks again"),
                       name);
            return;
        }
        DropListNote(section);
        takenBack = true;
        AddLogLine(MakeRedText("The CSV of " + name + " was taken back to " + to + ", where its record names it: " +
                               why),
                   name);
    };
    if (!plat::WithProfileFolderLock(triggerFile, work)) {
        // The window waits for no lock: while another write of this program
        // holds it a moment, the take-back is tried again once the window
        // has run what waits (the note stays meanwhile).
        if (ViewSink* sink = GetViewSink(); sink && tries < 100 && plat::OnProfileWindowThread() &&
                                            plat::WhyProfileFolderNotLocked(triggerFile) == plat::FolderLockMiss::OwnWrite) {
            sink->PostCall([triggerFile, section, renamedTo, tries] {
                TakeBackListOfDroppedMoveTry(triggerFile, section, renamedTo, tries + 1);
            });
            return false;
        }
        AddLogLine(MakeRedText("The CSV of " + name + " lies at " + note.path + ", not at " + note.from +
                               " where its record names it: " + FolderLockRefusal(triggerFile)),
                   name);
    }
    return takenBack;
}
}  // namespace

namespace {

// Why the record may not take the file its note names; "" when it may. The
// file lies where lists are placed (a new list of Make CSV: the folder of
// the record's list or its default CSV folder; a moved list: the target the
// note names, and the record still names the list that moved), is known as
// no record's file nor the script's or the IRC client's, and lies in no
// collection's folder.
std::string NoteRefusal(const ListNote& note, const std::string& csv, const std::string& defaultFolder,
                        const KnownFiles& known, plat::FolderResolver& places)
{
    if (!note.from.empty()) {
        if (!places.SamePlace(note.from, csv))
            return "the note is of a move from " + note.from + ", which the record no longer names";
    } else {
        const std::string folder = GetFolderWithBackslash(note.path);
        const bool placed = (!csv.empty() && places.SameFolder(folder, GetFolderWithBackslash(csv))) ||
                            (!TrimBlanks(defaultFolder).empty() && places.SameFolder(folder, defaultFolder));
        if (!placed)
            return note.path + " lies neither beside its CSV nor in its CSV folder";
    }
    // Asked as for no record at all: the record's own files and folder count.
    if (const std::string what = known.KnownAsOther(note.path, {{}, FileRole::List}); !what.empty())
        return note.path + " is " + what;
    return {};
}

}  // namespace

namespace {

// The list a move left beside the one its record names (`csv`, there): the
// note's other place, removed where it is the list as noted (size and
// CRC-32), no file known otherwise, and not the named file itself; said.
// False when it stays though it should go (the note then stays).
bool DropListLeftOfMove(const ListNote& note, const std::string& csv, const std::string& name,
                        const KnownFiles& known, plat::FolderResolver& places)
{
    const std::string left = places.SamePlace(note.path, csv)   ? note.from
                             : places.SamePlace(note.from, csv) ? note.path
                                                                : std::string();
    uint32_t crc = 0;
    if (left.empty() || !plat::IsRegularFile(left) || ::GetFileSize64(left) != note.size || !FileCrc(left, crc) ||
        crc != note.crc || !known.KnownAsOther(left, {{}, FileRole::List}).empty())
        return true;
    const plat::FileOpResult gone = plat::CarefulDelete(left, false, csv);
    if (gone.noSecondFile)
        return true;  // the named list is that file
    if (!gone.ok || !plat::SyncFolderOf(plat::NativePath(left))) {
        AddLogLine(MakeRedText("The CSV of " + name + " was being moved when the program ended: " + left +
                               ", beside " + csv + " where its record names it, could not be removed (" +
                               (gone.ok ? plat::ErrorText(errno) : gone.error) + "); the next start looks again"),
                   name);
        return false;
    }
    AddLogLine("The CSV of " + name + " was being moved when the program ended: " + csv +
                   " is the one its record names, and " + left + " was removed",
               name);
    return true;
}

}  // namespace

int SettleInterruptedCsvPlacings(const std::vector<CollectionPtr>& collections)
{
    int settled = 0;
    std::optional<KnownFiles> known;  // taken once, when a note is to be settled
    plat::FolderResolver places;
    for (const CollectionPtr& c : RecordsWithStoreNotes(collections, {kNewListNote})) {
        const std::string text = acc::ReadBShard(*c, kNewListNote, 4096);
        std::string name, csv, defaultFolder;
        {
            RecordLock lock = c->LockRecord();
            name = c->GetName();
            csv = TrimBlanks(c->csvPath);
            defaultFolder = c->GetDefaultCSVFolder();
        }
        ListNote note;
        const bool readable = ParseListNote(text, note);
        bool keepNote = false;  // the record's trigger file does not name the list yet
        const std::string kind = note.from.empty() ? "the new list made for it" : "the list moved for it";
        if (!csv.empty() && plat::IsRegularFile(csv)) {
            // The record names a list that is there: nothing to settle. While
            // its name is a change still kept for its trigger file (a reload
            // reads the kept change), the note stays: the script may yet
            // remove or rename the section before it is written, and the list
            // then goes back where the file names it.
            keepNote = ChangeKeptFor(c->GetTriggerPath());
            // A move to another disk copies the list and removes its source
            // once the record names the copy: a start between the two finds
            // the list at both places. The one the record does not name goes,
            // where it is the list as noted and the named one is another file.
            if (!keepNote && readable && !note.from.empty()) {
                if (!known)
                    known.emplace(KnownFiles::Take());
                keepNote = !DropListLeftOfMove(note, csv, name, *known, places);
            }
        } else if (!readable) {
            AddLogLine(MakeRedText("The CSV of " + name + " is missing, and the note of its new list cannot be read: "
                                   "nothing changed"),
                       name);
        } else if (!note.from.empty() && !places.SamePlace(note.from, csv) && ChangeKeptFor(c->GetTriggerPath())) {
            // A move for a record this one may not be (the script renamed it
            // and added a section of its name) whose new place is still kept:
            // judged once that change is made or dropped, when the list goes
            // back to where the renamed record names it.
            keepNote = true;
        } else {
            if (!known)
                known.emplace(KnownFiles::Take());
            uint32_t now = 0;
            if (const std::string why = NoteRefusal(note, csv, defaultFolder, *known, places); !why.empty()) {
                AddLogLine(MakeRedText("The CSV of " + name + " is missing, and its note names a file it may not "
                                       "take (" + why + "): nothing changed"),
                           name);
            } else if (plat::IsRegularFile(note.path) && ::GetFileSize64(note.path) == note.size &&
                       FileCrc(note.path, now) && now == note.crc) {
                const std::string trigger = c->GetTriggerPath();
                // The record names the list where it is, on disk (or kept
                // for later, when the note stays) - or the settle is not
                // made: a moved list goes back where the record names it.
                bool notWhole = false;  // the trigger file does not show the record whole just now
                std::string refused = RecordKeyUnwritableNow(trigger, name, nullptr, &notWhole);
                if (refused.empty()) {
                    c->SetCSVPath(note.path, true, true);
                    std::string held;
                    if (!trigger.empty() && !(plat::ProfileFindString(name, "csv", trigger, held) &&
                                              places.SamePlace(TrimBlanks(RemoveQuotes(held)), note.path)))
                        refused = plat::LastProfileWriteError().empty() ? "its key csv could not be written"
                                                                        : plat::LastProfileWriteError();
                }
                if (refused.empty()) {
                    keepNote = ChangeKeptFor(trigger);
                    AddLogLine("The CSV of " + name + " was being " + (note.from.empty() ? "replaced" : "moved") +
                                   " when the program ended: its CSV is now " + note.path +
                                   (csv.empty() ? std::string() : " (" + csv + " is gone)"),
                               name);
                    ++settled;
                } else if (notWhole) {
                    // Another program is writing the record's file just now
                    // (a change of ours naming the list may wait for it): the
                    // list stays, the note too, and a later load settles it.
                    keepNote = true;
                    AddLogLine(MakeRedText("The CSV of " + name + " was being " +
                                           (note.from.empty() ? "replaced" : "moved") + " when the program ended, " +
                                           "and its record cannot be read whole now (" + refused + "): " + note.path +
                                           " stays where it is, and it is settled once it can"),
                               name);
                } else {
                    const bool back = !note.from.empty() && !csv.empty() && places.SamePlace(note.from, csv) &&
                                      !plat::PathExists(csv) && ::CopyOrMoveFile(note.path, csv, true) == 1;
                    if (back) {
                        RecordLock lock = c->LockRecord();
                        if (!EqualsNoCase(c->csvPath, csv))
                            c->SetCSVPath(csv, true, true);  // the row names it where the file names it
                    }
                    keepNote = !back;
                    AddLogLine(MakeRedText("The CSV of " + name + " was being " +
                                           (note.from.empty() ? "replaced" : "moved") + " when the program ended, " +
                                           "and its record cannot name " + note.path + " (" + refused + "): " +
                                           (back ? "the list went back to " + csv + ", where its record names it"
                                                 : "it stays there, and the next start settles it")),
                               name);
                }
            } else {
                AddLogLine(MakeRedText("The CSV of " + name + " is missing, and " + kind + " (" + note.path +
                                       ") is not there as it was made: nothing changed"),
                           name);
            }
        }
        if (!keepNote)
            acc::DeleteB(*c, kNewListNote);
    }
    if (settled > 0)
        NotifyNewLog();
    return settled;
}
