#pragma once
// Profile INI files with Windows private-profile semantics, shared with the
// script that reads and writes the same files: names without case, values
// trimmed and unquoted, cut to the caller's buffer, CR LF, Windows-1252 bytes;
// the first of repeated sections and keys wins. Writes replace the file
// atomically under an advisory lock and refuse a name or value that would
// break the file. A broken "[" line is reported once and left in the file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// Windows-style calls. `section` null: double-NUL list of section names;
// `key` null: double-NUL list of key names of the section. Returns the number
// of characters copied, without the final NUL(s).
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                 uint32_t size, const std::string& file);
// The decimal value (optional sign, leading digits; 0 when none), or `def`
// when the key is missing. A number beyond 32 bits reads as INT_MAX or
// INT_MIN, never as what is left of it after a wrap.
int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& file);
// The lines "key=value" of a section (value as in the file, not unquoted),
// as a double-NUL list.
uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size,
                                  const std::string& file);
uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const std::string& file);
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file);
// Every write above replaces the file only from a read of it that is whole
// (two reads agree, and it ends in a line end or has stood unchanged longer
// than a writer pauses; an empty file unless the program has just seen it
// hold bytes) and only while the file is still the one read (device, inode,
// size, modified and change times, bytes), compared just before the rename;
// and the rename itself swaps with that very file (or, for a file read as
// missing, makes it only while none is there), so that a file another
// program renamed aside for a moment is never made anew under its name.
// Otherwise it is read again and the change made again; after a few tries
// the file is left as it is and the change is kept for later (see
// MarkProfileWindowThread below), with a line the first time saying the
// true reason. A last line without a line end gets one.
//
// Appends `text` to a file the script reads and writes (the command file)
// with one write() on a descriptor opened for appending, never by a
// rewrite, so that no other writer's line is lost; the file is created when
// missing. It takes the folder's lock as the writes above do (a program
// holding it may be reading and emptying the file). After a last line
// without a line end that may still be being written the text is kept for
// later, in order with what else is kept for the file; one that has stood
// so gets the line end first. While another program has been at the file
// in the last seconds (as the program saw it, or by the file's modified time
// on its disk's clock), the text goes in once the file has stood a moment,
// or behind a line end of its own (an empty line at most) when it does not
// or the thread may not wait, so that no line another writer begins
// meanwhile is glued to it; otherwise the byte before it is looked at once
// it is in, and a line another writer began just then has the text added
// again on a line of its own. Refused (false, nothing written or kept) when
// it is not a plain file, is saved as UTF-16, or cannot be opened without
// waiting.
bool AppendToSharedFile(const std::string& file, const std::string& text);
// Whether the file, as it is now, has stood unchanged longer than a writer
// pauses part-way through a line (a minute): by its disk's own clock (its
// modified time against "now" as a probe file of the program's own in its
// folder is stamped, so neither a share's clock nor a step of the system's
// clock makes it look older than it is), and, once the program has seen it
// younger than that, on the program's own monotonic clock too (identity,
// size, modified and change times unchanged). A file saved long before is so
// at first sight; where the disk's clock cannot be told (a read-only folder)
// or the file's date is ahead of it, the program's own watch alone decides.
// A file that does not end in a line end is whole once it has; a file only
// this program writes always is. Each look is remembered.
bool SharedFileSettled(const std::string& file);
// How long a file another program changed must stand before what it lacks
// is judged (a record missing from it): a writer that rewrites it from its
// start may pause at a line end for a few seconds.
constexpr std::chrono::seconds kSharedFileStandTime{5};
// Whether another program changed the file within `lately` (by default the
// stand time) as this program has seen it on its own clock: each look is
// remembered, so a file is watched from the first look. False for a file
// that is missing, not a plain file, or only this program's.
bool SharedFileChangedLately(const std::string& file,
                             std::chrono::steady_clock::duration lately = kSharedFileStandTime);
// Whether the file is saved in a form this program neither reads nor writes
// (UTF-16, by its byte-order mark): waiting for it to become whole is no
// use until another program saves it again. Never blocks.
bool SharedFileInUnreadableForm(const std::string& file);
// The key's value (unquoted) as this program last read or wrote the file
// whole, before any kept change: what a file it can no longer read (saved as
// UTF-16 since) held as far as the program knows. False (value untouched)
// when the program has no whole read of it or the key was not there.
bool ProfileLastWholeString(const std::string& section, const std::string& key, const std::string& file,
                            std::string& value);
// Marks a profile file that no other program writes, such as the start-up
// file beside the program that users edit by hand: a last line without a
// line end is an edit there, not a cut, so it is read and written from, and
// no write of it waits for it to stand. Marked before its first read.
void MarkProfileOnlyOurs(const std::string& file);
// Of the text read from `file`, the length that reads as whole: all of it
// for a file marked as only ours, or one that has stood unchanged long
// enough (SharedFileSettled), else ProfileWholeLength(text).
std::size_t ProfileReadableLength(std::string_view text, const std::string& file);

// After a write on this thread that failed for a reason of the file system:
// the native file or folder and the system's reason ("...: Permission
// denied", "...: the file is read-only"); empty otherwise.
std::string LastProfileWriteError();
// Why a write of `file` would be refused now for a reason that stays (the
// same words LastProfileWriteError gives): the file is not a plain file or
// is read-only, its folder cannot be written (closed to us, on a read-only
// mount), or the drive holds no room for the file written anew; "" when
// none is known. A command whose work is files plus a key of the file asks
// it before the files move. Never blocks; a missing file is judged by its
// folder. *noRoomOnly (if given) is set when the one reason is a drive
// without room (the file and its folder could take the write otherwise).
std::string ProfileUnwritableNow(const std::string& file, bool* noRoomOnly = nullptr);
// Every write above that is refused (read-only file, folder or mount,
// permission, no space, an I/O error, a form the program does not write) is
// said once in red by the writer, naming the file, the reason and the
// change (section, key and value; the line of an append); a batch says each
// file once with its changes; a kept change refused when it comes to be made
// is said dropped. The file is left as it was. While a
// ProfileRefusalSaidByCaller is open on a thread, the writer says nothing of
// that thread's refused writes: the caller says them itself, once (a probe
// of whether a file can be written, a message of its own that names the
// reason from LastProfileWriteError).
class ProfileRefusalSaidByCaller {
public:
    ProfileRefusalSaidByCaller();
    ~ProfileRefusalSaidByCaller();
    ProfileRefusalSaidByCaller(const ProfileRefusalSaidByCaller&) = delete;
    ProfileRefusalSaidByCaller& operator=(const ProfileRefusalSaidByCaller&) = delete;
};

// What the writes made on this thread (WritePrivateProfileString, and all
// that go through it) came to since the thread began: those refused (it
// returned false: nothing written, nothing kept; the writer or its caller
// said each) and those kept for later (true, ProfileWriteKept), with the
// reason of the last one refused (as LastProfileWriteError gave it). A
// command of many writes takes it before and after, to say truly whether
// all of them are stored.
struct ProfileWriteTally {
    uint64_t refused = 0, kept = 0;
    std::string lastRefusal;
};
ProfileWriteTally ProfileWritesOnThisThread();

// Convenient forms (no buffer limit unless given).
bool ProfileHasKey(const std::string& section, const std::string& key, const std::string& file);
// The key's value (unquoted) in `value`; false (value untouched) when absent.
bool ProfileFindString(const std::string& section, const std::string& key, const std::string& file,
                       std::string& value);
std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             const std::string& file);
std::vector<std::string> ProfileSectionNames(const std::string& file);
std::vector<std::string> ProfileKeyNames(const std::string& section, const std::string& file);
// Key and raw value of each line of the section (lines without "=" have an
// empty value).
std::vector<std::pair<std::string, std::string>> ProfileSection(const std::string& section,
                                                                const std::string& file);

// The value rules of every read, for callers holding a raw value: one pair
// of enclosing quotes ("" or '') stripped; an optional sign and the leading
// decimal digits (blanks before them skipped; 0 when none), a number beyond
// the type's range capped at its bound.
std::string_view ProfileUnquote(std::string_view raw);
// Blanks (spaces and tabs) taken off both ends, as names and values are read.
std::string ProfileTrim(const std::string& text);
int64_t ProfileParseInt64(std::string_view raw);
int ProfileParseInt(std::string_view raw);

// While a batch is open on a thread, that thread's writes are made to parsed
// copies (which its reads see) and each file is written once when the
// outermost batch closes: the file is read again then and the writes are
// replayed on it, so what others wrote meanwhile to other keys is kept. For
// loops that write many keys (a full load); other threads see the files as
// they were until the batch closes.
class ProfileWriteBatch {
public:
    ProfileWriteBatch();
    ~ProfileWriteBatch();
    ProfileWriteBatch(const ProfileWriteBatch&) = delete;
    ProfileWriteBatch& operator=(const ProfileWriteBatch&) = delete;
    // Writes what is pending now; false when a file could not be written (logged).
    bool Flush();
};

// Whether the last write on this thread (WritePrivateProfileString,
// AppendToSharedFile) was kept for later, not made: it returned true and
// reads see it, but it is not on disk yet and may still be dropped. A
// caller that builds on the write (a note that may go once the file names
// what it notes) must not take it as written.
bool ProfileWriteKept();
// While one is open on a thread, its writes that cannot be made now are not
// kept: they return false. For values counted from the file itself, which a
// later replay would count wrong. Given `again`, that runs on the profile
// writer thread once the file's kept changes are made and it can be
// written, to count and write them then (one per file and `key`: a later
// refusal replaces the earlier one).
class ProfileWriteNotKept {
public:
    ProfileWriteNotKept();
    ProfileWriteNotKept(std::string key, std::function<void()> again);
    ~ProfileWriteNotKept();
    ProfileWriteNotKept(const ProfileWriteNotKept&) = delete;
    ProfileWriteNotKept& operator=(const ProfileWriteNotKept&) = delete;

private:
    const std::pair<std::string, std::function<void()>>* outer;
    std::pair<std::string, std::function<void()>> again;
};
// Runs `write` on the profile writer thread, behind the changes kept for
// the file (at once when none are); a later call for the same file and
// `key` before it ran replaces it. For work on a whole file that grows
// with the file (a count of every section of a trigger file): the window
// thread hands it here instead of reading and rewriting the file itself.
// Not run at the close (named there, in red, as not written). False (not
// handed) when the file has no place on this system.
bool ProfileWriteLater(const std::string& file, const std::string& key, std::function<void()> write);
// Asked, between tries, by a thread with no bound that waits for a folder's
// lock another program holds: true when its work is stopped. The change is
// then kept (or refused, see above) instead of waited for.
void SetProfileLockWaitStop(std::function<bool()> stopped);
// What that asks now, for other waits of such a thread (false without one).
bool ProfileLockWaitStopped();
// Told on such a thread (one with no bound) when it has waited a moment for
// a folder's lock that another program holds: the folder, as the wait names
// it; and "" once that wait is over (the lock had, or the wait given up).
// Once each per wait; it may only note and post. Empty to remove.
void SetProfileLockWaitNotice(std::function<void(const std::string& folder)> notice);

// Called, once the write's locks are let go, on the thread that dropped a
// kept change because the file no longer holds what it meant (or it could
// not be written): the file (as the write named it) and the section, so
// that what shows the record reads it again, and `renamedTo`, the section
// that holds the record now when the change was dropped because the record
// took that name (see MarkProfileRecordFile; "" otherwise). It may only
// post. Empty to remove.
void SetProfileDropHandler(
    std::function<void(const std::string& file, const std::string& section, const std::string& renamedTo)> handler);

// Whether changes of the file are kept for later (cheap when none are).
bool ProfileHasKeptChanges(const std::string& file);
// Whether changes of any file are kept (one look for many files: false
// means ProfileHasKeptChanges is false for each).
bool ProfileAnyKeptChanges();
// For readers of a whole file's text (in-memory documents): lays the
// changes kept for the file over `text` as reads see them; false (text
// untouched) when none are kept.
bool ProfileTextWithKept(const std::string& file, std::string& text);

// A change that cannot be made now is kept and made later, by any thread:
// the file's lock held by another program past the thread's bound, or no
// whole read of the file (another program writing it, a last line without
// a line end that changed lately, a file just emptied). Kept per file in
// the order asked, behind any change kept for the same file before; made
// first at the next write of the same file and retried by the profile
// writer thread (platform/profile/KeptQueue.h). The write returns true,
// ProfileWriteKept() says it is kept, and reads see the kept change. A
// kept change is made later only while it still means what it meant, as
// judged from a whole read that another program has left as it is for a
// few seconds (a file rewritten from its start holds only part of its
// records for a while): its section is still there (a section that was not
// there when the change was asked is one the program adds, and may be
// made - never in a file of records, see MarkProfileRecordFile), and its
// key still holds the value the program last read there
// (from a whole read: the file as it was, or its last whole read while it
// is cut; or as this program's own write under way leaves it), or is still
// missing; else it is dropped with a red line naming the section, the key
// and what changed, and the drop handler is told. Reads see a kept change
// on the same terms. A change held back a moment and made within a few
// seconds is not said; a plain line says a file's changes are kept once
// another program has held them up a few seconds, another when they are
// written; one dropped is said in red.
//
// The window thread waits for no lock, retry or settle pause: marked so,
// the calling thread's writes try this program's write lock and the
// folder's lock once each and read the file once, and keep a change that
// cannot be made from that (a lock held, another program writing the file
// or having changed it a moment ago); the profile writer thread makes it,
// or the next write of the file that can. Other threads wait for the locks
// and try a few reads before they keep a change.
void MarkProfileWindowThread();
bool OnProfileWindowThread();
// The close's bound for the changes kept for later: a file they wait for
// that is away for a moment (renamed aside, cut to nothing or being written
// anew by its owner) is waited for this long, beyond the last try's own
// second, before they are said dropped.
inline constexpr std::chrono::milliseconds kKeptChangesCloseBound{2000};
// Ends and joins the profile writer thread, after a last bounded try at
// what is kept (about a second in all; kKeptChangesCloseBound more while a
// file it waits for is away for a moment, so a change of a command whose
// files went is not lost to a file set aside just then); what is still kept
// then is said in red as dropped, each line of the command file by itself.
// Called once at the close, after the last writes (a later write starts it
// again).
void StopProfileWriter();
// The single changes kept for later (of every file, or of one file).
std::size_t ProfileKeptChanges(const std::string& file = {});
// How many kept changes of the key were dropped since the program started
// because another program changed it (or its section): a caller that put a
// value there for a while and means to put the old one back asks whether
// another program's value took its place.
uint64_t ProfileKeyDrops(const std::string& section, const std::string& key, const std::string& file);

// Files of records the script keeps (trigger files): no write of this
// program - direct, in a batch or kept for later, from any thread - makes a
// section there that the file does not hold when the write is made, except
// on a thread inside a ProfileSectionAdding scope (a record the user adds).
// A write for a section that is gone writes nothing: it returns false,
// ProfileSectionGone() says why; a kept one is dropped when it comes to be
// made (also when the section was already gone when it was kept). Each
// section found gone is told to the handler once the write has let its
// locks go (on the writing thread: the window's, a task's or the profile
// writer's); without one a line says it.
// `identityKey`: the key whose value tells one record from another (the
// folder a record names). A change kept for a record is made only in that
// record: when one other section, and only one, now holds the value read
// in the record's section, the record was renamed, and the change is made
// in neither. A section that has taken the old name since is another
// record: a red line says the change is not stored, naming the section,
// the key and the new name, and the drop handler is told; with no section
// of the old name the record is said gone, as above.
void MarkProfileRecordFile(const std::string& file, const std::string& identityKey = {});
// Files another program keeps (the script's settings and variables files,
// the IRC client's mirc.ini): once this program has seen one there, no
// write makes it anew. While it is missing (renamed aside, deleted to be
// written again) it is away for a moment: a change for it is kept, as for
// a file that is not whole, and made once it is back and whole, so that the
// file's return never replaces a file the write made meanwhile. A file not
// seen yet (a first start) may be made.
void MarkProfileKeptByOthers(const std::string& file);
class ProfileSectionAdding {
public:
    ProfileSectionAdding();
    ~ProfileSectionAdding();
    ProfileSectionAdding(const ProfileSectionAdding&) = delete;
    ProfileSectionAdding& operator=(const ProfileSectionAdding&) = delete;
};
// The last WritePrivateProfileString on this thread wrote nothing because
// its section is gone from a file of records.
bool ProfileSectionGone();
// `renamedTo`: for a kept change, the section that holds the record now
// when it was found renamed ("" when not known).
void SetProfileSectionGoneHandler(
    std::function<void(const std::string& file, const std::string& section, const std::string& renamedTo)> handler);
// Runs `work` while this thread holds the lock of the folder `file` lies in
// (waited for as a task's write waits, or a single try on the window
// thread), so that what `work` reads of that folder's files stays as read
// until it has written: its own writes there take no second lock. False
// (`work` not run) when the lock could not be had.
bool WithProfileFolderLock(const std::string& file, const std::function<void()>& work);
// Why WithProfileFolderLock gave false for `file`, asked right after: its
// folder cannot be opened; another program holds the lock; the work that
// waited for it was stopped; or another write of this program held it at
// that moment (a single try) and no other program holds it.
enum class FolderLockMiss { CannotOpen, OtherProgram, Stopped, OwnWrite };
FolderLockMiss WhyProfileFolderNotLocked(const std::string& file);


}  // namespace plat
