#pragma once
// A collection's CSV and report changes in two steps: the file work, from a
// copy of what the record says (any thread, taken under the record's lock),
// then the record's change (where the record changes: the window thread).
// The members AssignNewCSV, AssignDefaultCSVName, MoveCSV and MoveReport do
// both steps at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/RecordFileDoor.h"

class CCollectionInfo;
namespace plat {
struct FolderId;
}

// Moves the file into OldCSV of the extra folder (a clash gets a free
// name); logs "Moved ...". A file the program knows (any record's list,
// report or missing list, the record's own list too, a file of the script
// or the IRC client, a file in another collection's folder) stays, with a
// red line. Any thread.
bool ArchiveOldCSV(const std::string& path, const std::string& collectionName);

// The collection other than `self` whose CSV `path` is (the same place, or
// the same file on disk however written); "" when none. Any thread: each
// record is read under its own lock.
std::string OtherCollectionWithCsv(const std::string& path, const std::string& self);
// The trigger files (.trg, .trk) in `folder` as it is now (none when it cannot be listed).
std::vector<std::string> TriggerFilesIn(const std::string& folder);
// The same, with each file's native path (in the order of the files) and
// the identity of the folder listed.
std::vector<std::string> TriggerFilesIn(const std::string& folder, std::vector<std::string>& natives,
                                        plat::FolderId& listed);
// The record, other than `section` of `triggerFile`, whose key csv names the
// list at `path` in the trigger files as they are now (those of the folder
// of `triggerFile` and those the document reads): "[SECTION] of FILE", or
// "" when none. Read under the lock of the trigger folder, it stays so
// until the lock goes.
// When none does and one of those files may not hold every record as read
// (another program changed it a moment ago, as this program saw it, or its
// last record is cut), `*notWhole` (if given) names that file, else "".
std::string RecordNamingList(const std::string& path, const std::string& triggerFile, const std::string& section,
                             std::string* notWhole = nullptr);
// The same for the key Rep: the record, other than `section` of
// `triggerFile`, whose report is the file at `path` now.
std::string RecordNamingReport(const std::string& path, const std::string& triggerFile, const std::string& section,
                               std::string* notWhole = nullptr);
// Moves (or, `move` false, copies) a file to exactly `to`, which must be
// free: a file or folder there stays, and nothing is done. 1 done, 0 not,
// -1 no room on the destination. `flushTo`: the folder of `to` is flushed
// as well, so the new name lasts before a record may name it; where it
// cannot be, a red line says so and 0 is given (the file is at `to`).
// Without it the caller flushes the folders before anything relies on them.
int PlaceFile(const std::string& from, const std::string& to, bool move, bool flushTo);
// The fields of a note of a list's or report's placing or move
// ("<path>|<size>|<CRC-32>|..."), split at each bar, with the size (decimal,
// up to 18 digits) and CRC-32 (hexadecimal, up to 8 digits) of the second
// and third; false when there are not three fields or those two are not so.
bool ReadNoteFields(const std::string& text, std::vector<std::string>& fields, long long& size, uint32_t& crc);
// CSVs handed to records whose change has not run yet: path, collection.
using CsvHandOvers = std::vector<std::pair<std::string, std::string>>;
// Makes room at `to` (a CSV path) for the CSV of collection `name`: a file
// there that is another collection's CSV (or one handed to another record,
// `handedOver`), or a list any trigger file's section names now (this
// record's own included), stays, and `to` becomes a free name beside it
// (logged); any other file there is archived in OldCSV. False when no free
// name is left.
bool MakeRoomForCsv(std::string& to, const std::string& name, const CsvHandOvers* handedOver = nullptr);

// What the file work of a CSV change reads of the record.
struct CsvOwner {
    std::string name, displayName, csvPath, defaultCsvFolder;
    std::string folder;  // the collection's folder: a file its list names there is no list
    // Where the record's CSV path is stored: the trigger file and section.
    std::string triggerFile, section;
    static CsvOwner Of(const CCollectionInfo& c);
};

// A new CSV put in place of the collection's CSV (the old one archived in
// OldCSV). At every moment the record names a whole list: the new list is
// whole in its place and the record's stored CSV path names it (with a note
// in the collection settings store that proves it the program's new list)
// before the old list is archived; a new list of the old one's name
// replaces it in one rename once a copy of the old one is in OldCSV.
// `path` empty: the record keeps its CSV.
struct PlacedCsv {
    std::string path;
    bool sameName = false;  // the new file took the old one's name, with other content
    bool hadCSV = false;    // the collection's CSV file was there before
    bool identical = false; // the new file, the same as the CSV, took its place: the record keeps its CSV
    bool named = false;     // the record's trigger file names `path` already (written or kept)
};
// The record's place in its trigger file as it is now (a whole, current
// read): whether its section is there and what its key "csv" names.
// `unsure`: the section was not found in a file that cannot be read whole
// now (its last section still being written, or unreadable): not judged.
struct ListOwnerPlace {
    bool section = false;
    bool unsure = false;
    std::string csv;
};
ListOwnerPlace ReadListOwnerPlace(const CsvOwner& owner);
// Whether the record's key can be written now, asked by every command whose
// work is files plus a key of the record (a list, report or collection
// moved and then named there, a list placed): "" when it can, else why not,
// as a red line's cause: the trigger file or its folder cannot be written
// (read-only, on a read-only mount, closed to us, no room on its drive: see
// plat::ProfileUnwritableNow), the file is saved in a form this program does
// not write (UTF-16), or the record's section is not in the file as it
// reads whole now. A record without a trigger file: "". Asked before a file
// moves; the key's write itself may still be refused (a disk that fills
// meanwhile), and the command then takes its files back. `sectionGone`:
// set when the reason is that the section is not in the file read whole
// (the record is gone: the caller says so as model/RecordGone.h does).
// `notWholeNow`: set when the section was not found in a file that cannot
// be read whole now (ListOwnerPlace::unsure) or that another program
// changed a moment ago: a moment later may tell.
std::string RecordKeyUnwritableNow(const std::string& triggerFile, const std::string& section,
                                   bool* sectionGone = nullptr, bool* notWholeNow = nullptr);
// Whether two CSV paths name one list: the same text, the same place however
// written (drive map, either separator, letter case, links), or the same
// file on disk.
bool SameListPlace(const std::string& a, const std::string& b);
// Whether the key Path of a record's section (`fileValue`, as the file
// holds it) names the folder `rowFolder` (as the row holds it): the same
// text, or the same folder on disk.
bool SameRecordFolder(const std::string& fileValue, const std::string& rowFolder);
// The record's list as its trigger file names it now, against what its row
// showed (`rowCsv`): "" when they agree (or the file names none), else the
// list the file names. Read under the trigger folder's lock, it stays so
// until the lock goes.
std::string ListNamedOtherThanRow(const ListOwnerPlace& now, const std::string& rowCsv);
// Runs `work` on this thread under the lock of the folder of the record's
// trigger file (waited for as a task's write waits) once the record's
// section `section`, read whole, names the list, report and (`withFolder`)
// folder its row shows (`row`; a key the file leaves empty is not
// compared). Otherwise `work` does not run: a red line `notDone` + ": " +
// why (the row is read again; a section gone is said as such, see
// model/RecordGone.h), and false. A record without a trigger file: `work`
// runs. False too when the lock could not be had (said).
bool WithRecordAsShown(const std::string& triggerFile, const std::string& section, const RecordOwn& row,
                       bool withFolder, const std::string& notDone, const std::function<void()>& work);
// The window is asked to read the trigger files again (the rows then show
// what the files hold); any thread.
void ReadRowsAgain();
// Why the lock of the folder of `triggerFile` could not be had, as a line's
// end ("the folder of F stays locked by another program", ...): only what
// is true now.
std::string FolderLockRefusal(const std::string& triggerFile);
// What the script changed of that place since a task read `atStart`: "" when
// its section is still there and its key "csv" names the same list (or,
// where it named none, the record's default list, `owner.csvPath`), else
// what changed. A record without a trigger file: "". Any thread.
std::string ScriptChangedListOwner(const CsvOwner& owner, const ListOwnerPlace& atStart);
// The file work of AssignNewCSV: judges and places the file, logs why not.
// Under the lock of the trigger folder (waited for as a task's write
// waits): a record whose section is gone gets nothing (said, see
// model/RecordGone.h), and a list another record names is never archived,
// moved or replaced for this one.
PlacedCsv PlaceNewCSV(const CsvOwner& owner, const std::string& newPath);
// The record takes the placed CSV (the burned marks follow); returns the
// record's CSV path, or "" when nothing was placed.
std::string TakePlacedCSV(CCollectionInfo& c, const PlacedCsv& placed, bool copyIfNoPath);
// For the document's load, before any task reads the records: a record
// whose CSV is missing while the note of a new list placed for it (or of
// its list's move) names a file that is still that whole list (its size and
// CRC-32) takes that list, with a log line. Only a file where lists are
// placed (for a new list: beside the record's list or in its CSV folder;
// for a move: its target, while the record still names the list that
// moved) that no record names, that is no file of the script or the IRC
// client and lies in no collection's folder: else a red line, and nothing
// changes. Every note read is then dropped, but one whose record names the
// list by a change still kept for its trigger file (a reload meanwhile): the
// script may yet remove or rename the section before the change is written,
// and the list then goes back (TakeBackListOfDroppedMove). So does, unsaid,
// the note of a move from a list the record no longer names while a change
// of its trigger file is kept: the script may have renamed the record and
// added a section of its old name (another record, read here under that
// name) before the new place was written. The number settled.
int SettleInterruptedCsvPlacings(const std::vector<std::shared_ptr<CCollectionInfo>>& collections);

// A list's move goes as a new list's placing does: the note of the move
// (from, to, the list's size and CRC-32) in the collection settings store
// under the record's section before the list moves, then the record names
// the list where it is (its write on disk, or kept for later), then the note goes. A start
// between two steps settles the record on the note alone (above).
// NoteListMove: false (no note) when the list cannot be read or the note
// is not on disk (a note kept for later is no note at a kill: it is waited
// for up to `wait`, see StoreNoteLanded in MoveRecords.h, then taken back);
// `why` (when given) says why, naming the store file and the cause.
// NameListInRecord: false when the write naming `path` is refused (or the
// record has none): the write's own result decides; a change kept for later
// names it as far as reads go, so the note goes only with
// DropListNoteOnceNamed: not while a change of the trigger file is kept
// (false then: the note stays, and a start settles the record on it).
bool NoteListMove(const std::string& section, const std::string& from, const std::string& to,
                  std::string* why = nullptr, std::chrono::milliseconds wait = {});
bool NameListInRecord(const std::string& triggerFile, const std::string& section, const std::string& path);
void DropListNote(const std::string& section);
bool DropListNoteOnceNamed(const std::string& triggerFile, const std::string& section);
// A list moved for a record whose new place in its trigger file is not
// written, for any reason: the script removed or renamed its section, the
// file is saved in a form the program does not write (UTF-16), the write
// failed, the file's folder could not be had. The list is taken back (under
// the trigger folder's lock) to where the record names it now (where it came
// from, for a section gone; for a record the script renamed, `renamedTo`,
// where that section names it, a section of the old name being another
// record; for a file saved since in a form not read, where
// the program last read or wrote it whole), with a red line; only the
// list that moved (its size and CRC-32 as noted), never over a file there
// (said in red, the list stays). Nothing when the record names the place the
// list lies, or another record does. The note of the move goes (or of a new
// list of Make CSV, whose old list stays where the record names it, with the
// section). True when the list was taken back. Not at the close: a change
// kept then is made at the next start from the note.
bool TakeBackListOfDroppedMove(const std::string& triggerFile, const std::string& section,
                               const std::string& renamedTo = {});

// What a hunt for a collection's CSV reads of its record.
struct CsvHuntOwner {
    CsvOwner owner;
    bool iOwnCsv = false;
    bool burned = false;  // loaded and burned: a hunted file is archived, never taken
    static CsvHuntOwner Of(const CCollectionInfo& c);
};
// The record's take of one placed CSV; gives the record's CSV path then.
using TakeHunted = std::function<std::string(const PlacedCsv&)>;
// The file work of TakeHuntedCSV from a copy of the record, on any thread:
// every file that matches a pattern (and the CD number of the CSV, and is
// neither the CSV itself nor another collection's CSV) is judged against
// the CSV as it then is; a suitable one is placed and handed to `take`
// (later files are compared with the CSV it gives), any other is archived.
// `hunt.owner.csvPath` follows. Logs as TakeHuntedCSV does; true when a CSV
// was placed.
bool HuntCsvFiles(CsvHuntOwner& hunt, const std::vector<std::string>& files,
                  const std::vector<std::string>& patterns, const TakeHunted& take);
// HuntMissingCSV from a copy of the record: the "*.csv" files beside the
// missing CSV, hunted with HuntCsvFiles.
bool HuntCsvBesideMissing(CsvHuntOwner& hunt, const TakeHunted& take);

// The CSV path AssignDefaultCSVName gives: the record's own when it has one,
// else the default one ("" when no safe name can be made).
std::string DefaultCSVNameOf(const CCollectionInfo& c);

// Moves the collection's CSV (or a copy) into the default CSV folder, or
// (`to` set again, `keepPlace`) into a folder the user chose.
struct CsvMove {
    std::string from, to;  // `to` empty: nothing to do
    // Where the record's CSV path is stored: the trigger file and section
    // (the section also names the record in the collection settings store).
    std::string triggerFile, section;
    std::string folder;  // the collection's folder: a file its list names there is no list
    bool keepPlace = false;  // the list stays where it was moved (not on to the default folder)
    bool noteLeft = false;   // the record's take drops the note of the move
    bool named = false;      // the record's trigger file names `to` already (written or kept)
    bool kept = false;       // ... by a change kept for later only, not on disk yet
    RecordOwn own;           // Into: the record, as the door asks of the place the list goes to
    static CsvMove Of(const CCollectionInfo& c);
    // "Move CSV...": into `folder` (keepPlace set).
    static CsvMove Into(const CCollectionInfo& c, const std::string& folder);
};
// The file work of MoveCSV; true when the record is then to take `to`
// (which becomes a free name when another collection's CSV lies there).
// The list passes the door of model/RecordFileDoor.h first: a list that is
// a file the program knows otherwise stays (red line), and nothing changes.
// The move is noted, the stored CSV path of the record follows at once, and
// the note goes (NoteListMove), so a run cut short leaves every record
// naming where its CSV is, or a note that settles it at the next start.
// `handedOver`: the CSVs this run moved whose records take them later.
// `underRecordLock`: the caller holds the record's lock.
bool MoveCsvFile(CsvMove& m, const std::string& name, bool move, const CsvHandOvers* handedOver = nullptr,
                 bool underRecordLock = false);
// The file work of "Move CSV..." (`m` from CsvMove::Into): the place the
// list goes to passes the door first, then MoveCsvFile moves the list the
// record names then (a list that is not there stays unnamed elsewhere, with
// a red line). True when the record is then to take `m.to`.
bool MoveCsvIntoFolder(CsvMove& m, const std::string& name, bool underRecordLock = false);
// The record takes the moved CSV.
void TakeMovedCSV(CCollectionInfo& c, const CsvMove& m);

// Moves the report to the default report path.
struct ReportMove {
    std::string current, defaultPath, target;
    std::string triggerFile, section;  // where the record's section lies
    RecordOwn own;  // a file its list names in its folder is no report
    bool online = false;
    bool change = false;  // the record is to name `target`
    bool named = false;   // the record's trigger file names `target` already (written by the move)
    bool noteLeft = false;  // the record's take drops the note of the move
    static ReportMove Of(const CCollectionInfo& c);
};
// The file work of MoveReport; true when the report was moved. A report
// that is a file the program knows otherwise, or a default path that is,
// stays as it is: a red line, and the record keeps its report path
// (`change` false). The move is one change with the record's key: a
// trigger file that cannot be written now leaves the report where it is,
// and one whose write of the new place is refused (or could only be kept
// for later) has the report taken back; each said in red with the cause.
bool MoveReportFile(ReportMove& m, const std::string& name, bool underRecordLock = false);
// The record names the report where it now is.
void TakeMovedReport(CCollectionInfo& c, const ReportMove& m);
// A report's move goes as a list's move does: the note of the move (from,
// to, the report's size and CRC-32) in the collection settings store under
// the record's section, on the disk, before the report leaves; then the
// report moves and its folders are flushed, the record names it where it
// is (on the disk), and the note goes. NoteReportMove: false (no note) when
// the report cannot be read or the note is not on disk (waited for as
// NoteListMove's is).
bool NoteReportMove(const std::string& section, const std::string& from, const std::string& to,
                    std::string* why = nullptr, std::chrono::milliseconds wait = {});
void DropReportMoveNote(const std::string& section);
// At the load, for each record a report's move left its note on: a report
// that went, whole as noted, while the record still names where it was, is
// named where it is (on the disk) - or, when the record cannot name it, it
// goes back; a whole copy left at the new place while the report is still
// where the record names it goes; each said. A record that names another
// report now keeps it (said in red). The note goes, unless the report stays
// unnamed where it went. The number of records that now name their moved
// report.
int SettleInterruptedReportMoves(const std::vector<std::shared_ptr<CCollectionInfo>>& collections);
