#pragma once
// What moving a collection leaves in the records: the note of a move under
// way, the settling of a move the program did not live to finish, the
// sections of the sync file that another installation reads, and the
// clean-up file's entry for files left at an old place.
//
// Before the files of a collection start to move, the move is noted in the
// collection's settings ("MoveFrom", "MoveTo"); the move clears the note
// once the record names the folder its files are in. A note found when the
// record is loaded means the program was ended (killed, a crash, a power
// cut) while the files moved: the record may name a folder the files have
// left, and may still say "Off". The document's load settles every such
// move before any task reads the records (SettleInterruptedMoves); a move or
// check of a record the load did not settle (its trigger was not loaded)
// settles it first (FinishInterruptedMove). A move that runs in this
// process is never settled.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CCollectionInfo;
using CollectionPtr = std::shared_ptr<CCollectionInfo>;

// How long a move off the window thread waits for its note kept for later.
inline constexpr std::chrono::milliseconds kMoveNoteOnDiskBound{10000};

// Whether the note a move just wrote to the collection settings store under
// `section` is on the disk, as the next start would read it: the store's
// file holds each of `keys` with its value, and its folder is flushed. A
// write kept for later (another program holds the store's folder or is
// writing the file, or its disk is full: the profile writer keeps it and
// tries again) is waited for up to `wait`, while the work is not stopped;
// never on the window thread, which waits on no disk (a caller under a
// record's lock passes 0 as well, see StoreNoteWait). "" when it is on the
// disk; else why not, naming the store file and the cause: the caller takes
// the note back and does not move the file.
std::string StoreNoteLanded(const std::string& section, std::chrono::milliseconds wait,
                            const std::vector<std::pair<std::string, std::string>>& keys);
// The wait a move of a list or a report gives its note: none under the
// record's lock or on the window thread, else kMoveNoteOnDiskBound (or what
// a test set).
std::chrono::milliseconds StoreNoteWait(bool underRecordLock);
void SetStoreNoteWaitForTesting(std::optional<std::chrono::milliseconds> wait);

// The note of a move under way (any thread): written before the first file
// moves; the move's token. Cleared when the record names the folder the
// files are in: by the move with its token (nothing once a later move of the
// collection has noted itself), or with 0 by the settling of a move of an
// ended run (nothing while a move of the collection runs here).
// The note is on disk when this answers a token: a write kept for later is
// waited for up to `bound` (never on the window thread); where it does not
// land the note is taken back, 0 is answered and `why` (when given) names
// the store file and the cause: the move must not start (StoreNoteLanded;
// so does a store folder that cannot be flushed).
unsigned NoteMoveStart(const CCollectionInfo& collection, const std::string& from, const std::string& to,
                       std::string* why = nullptr, std::chrono::milliseconds bound = kMoveNoteOnDiskBound);
// The end of a note: its keys deleted, the store's file on disk read for
// them (a note still there is removed again later: RemoveEndedMoveNotes),
// and once it is without them the list of the move's files removed and its
// folder flushed. Made on the calling thread, except on the window thread
// (where a move posts its end, behind the record's changes it posted
// before): that one only hands it over, in the order handed, to the thread
// that ends notes, and the disk work is done there. A settling of the
// collection leaves the note alone while its end is handed over.
void NoteMoveEnd(const CCollectionInfo& collection, unsigned token);
// Waits up to `bound` for the note ends handed over so far to be made (a
// hand-over that found no thread for them is made here), and ends the
// thread that makes them (a later hand-over starts it again). True when
// none is left. Never asked on the window thread: the close's worker asks
// it (RemoveEndedMoveNotes), and so does the document's end.
bool EndMoveNoteWork(std::chrono::milliseconds bound);
// The document's end: as EndMoveNoteWork with a generous bound; should the
// thread still run then (a disk that does not answer), the process ends at
// once, saying so, rather than free the records and the store under it.
void EndMoveNoteWorkBeforeTheRecordsGo();
// Notes, with the note of the move under way, the status the move's Off
// replaced (on: the record was Online). A settling puts the record Online
// only where the note says so: a move that set nothing Off (a whole folder
// renamed, or ended before its Off was made) leaves the status as the file
// holds it, and so does one that replaced an Off (the script's, the user's).
void NoteMoveStatusAside(const CCollectionInfo& collection, bool online);
// The notes of moves of this run that ended but could not be removed then
// (the store refused the write) are removed again (at the close, off the
// window thread), once the ends handed over are made (EndMoveNoteWork, for
// a part of the close's bound). Such a note is never settled as an
// interrupted move in this run.
void RemoveEndedMoveNotes();
// Tests: forgets the notes of this run's ended moves, as a new process
// starts without them.
void ForgetEndedMoveNotesForTesting();

// The files a move brings, noted with its note before the first of them
// leaves (a file beside the collection settings store, on disk when this
// returns; it goes with the note): each file's path below the old folder
// and its size, and whether the move copies (another volume: a file is at
// both places for a moment, its copy whole at the new place before it is
// deleted at the old one). What a settling finds at the new place that is
// not one of them stays where it lies. "" when noted, else why not (the
// move then does not start).
struct MovedFile {
    std::string relative;  // Windows form, below the old folder
    uint64_t size = 0;
};
std::string NoteMoveFiles(const CCollectionInfo& collection, const std::string& from, const std::string& to,
                          bool copies, const std::vector<MovedFile>& files);

// Writes the key Path of the record's section (`section` of `trigger`) as
// `destination`, the folder its files went to, at once and on disk (a write
// that could only be kept for later is no write here), while the file's key
// still names `source` (or none): a folder the user or another program set
// since stays (the record's take of the move says so). A move is said done
// only once this holds. "" when written or left so, or when the record has
// no trigger file; else why the write was refused (the files then go back).
// `list`, `report`: where the record's own list and report lie now that they
// went with the folder ("" for one that did not): the keys csv and Rep name
// them there in the same hold of the trigger folder's lock, so the record
// names all of them or, a write refused, none (the keys written before it
// are put back as they were).
// `notNow`: set when the refusal is the trigger file away or being written
// by another program (a moment later may tell).
std::string NameMovedFolder(const std::string& trigger, const std::string& section, const std::string& source,
                            const std::string& destination, const std::string& list = {},
                            const std::string& report = {}, bool* notNow = nullptr);

// How a settling hands a change of the record over: a worker passes one
// that posts it to the window thread; without one it runs at once under the
// record's lock.
using RecordChange = std::function<void(CCollectionInfo&, std::function<void(CCollectionInfo&)>)>;

// Settles a noted move that is not running in this process (while the
// target's drive cannot be reached nothing is settled: a red line, the note
// kept, nothing answered). The move's own files are those its note lists
// (NoteMoveFiles; a note without that list, from a move of the whole folder
// at once, counts every file at the new place as the move's); a file found
// at either place that the move did not bring is never moved, renamed or
// deleted, and the collection's file whose place at the new folder such a
// file holds never goes beside it under another name: the files go back.
// 1. the half copies the careful copy left at the target are removed;
// 2. when a place at the new folder that one of the files still at the old
//    place needs holds a file the move did not bring (other bytes, or the
//    same bytes where the move renames), or the record's trigger file
//    cannot name the new place now (read-only, on a read-only mount, its
//    drive full, refused): the files that reached the new place go back to
//    the old one, which the record names, said in red with the cause (a
//    copy whose file is still at the old place is deleted);
// 3. else when files reached the new place, the move is finished there:
//    each file still at the old place whose copy at the new place the move
//    made is deleted through the careful path, one that never left goes
//    now (never under another name); when one cannot go, the files go back
//    as in 2 (where even that fails, what is left at each place is named
//    for the clean-up hunt); the record's folder becomes the target;
// 4. else the collection stays at the old place;
// a file the note lists that is at neither place is named in red. Either
// way the record says online again, the last download kept aside comes
// back, and the note goes. Answers the folder the record is settled on (a
// posted change may not have arrived yet), or nothing when there was no
// move to settle.
// `say`, when given, is told what is being finished and how far it is;
// `howFar`, when given, is told just before each of those texts how many of
// the files the present step carries are done, of how many (0 of 0 while it
// looks which files there are).
std::optional<std::string> FinishInterruptedMove(CCollectionInfo& collection, const RecordChange& change = {},
                                                 const std::function<void(const std::string&)>& say = {},
                                                 const std::function<void(int done, int total)>& howFar = {});

// The loaded records whose section in the collection settings store holds
// one of the note `keys` (read from the store's merged cache while it is
// on, else from each settings file parsed once).
std::vector<CollectionPtr> RecordsWithStoreNotes(const std::vector<CollectionPtr>& collections,
                                                 std::initializer_list<const char*> keys);

// The moves noted for these loaded records (the collection settings store's
// merged cache is read while it is on), settled on the calling thread
// (the document's load); the notice set below says which and how far
// meanwhile, and is told "" at the end. The number settled.
int SettleInterruptedMoves(const std::vector<CollectionPtr>& collections);
// The notice the load's settling keeps current (the program's window thread
// shows it before its own window can; none by default: the log says the
// same once the load is done), and the count of files that goes with each
// of its texts (FinishInterruptedMove's `howFar`).
void SetInterruptedMoveNotice(std::function<void(const std::string&)> notice,
                              std::function<void(int done, int total)> howFar = {});

// The sync file that another installation reads ("WriteFile" of "SyncColl"):
// the backup section and the move section of a collection, each replacing
// the whole section. Nothing without a sync file.
void WriteBackupSyncEntry(const std::string& collection, const std::string& backupName,
                          const std::string& volumeText, const std::string& destination);
void DoSayDone(const std::string& collection, const std::string& oldFolder, const std::string& newFolder);

// "NMC_CleanUp.ini" of the settings folder: the old folder of a collection
// whose files were not all moved, for the clean-up hunt.
void WriteCleanUpEntry(const std::string& collection, const std::string& oldFolder);
