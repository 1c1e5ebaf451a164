#pragma once
// Writes of a file that another program may be writing: the read for a
// write (whole, settled, two reads that agree), the compare just before
// the rename, the one careful change (ChangeFileLocked) and its retries,
// and the reasons a change is not made now. The callers hold the locks
// (platform/profile/Locks.h); any thread, within the bounds the thread has
// set for its write.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/profile/Locks.h"
#include "platform/profile/Text.h"

namespace plat::profile {

struct PendingFile;

struct PendingEdit {
    std::string_view section, key;
    bool hasKey = false;
    bool hasValue = false;
    std::string_view value;
    bool mustExist = false;  // it may only change a section the file holds
};
// The writes to one file, one after the other in one text (a load's batch
// holds a hundred thousand): a byte of flags, then the section, the key and
// the value, each ended by a NUL (none of them may hold one).
class EditLog {
public:
    EditLog() = default;
    explicit EditLog(std::string packed) : text(std::move(packed)) {}
    // The writes in their packed form (as kept for later).
    const std::string& Packed() const { return text; }
    void Add(const PendingEdit& e)
    {
        text.push_back(char((e.hasKey ? 1 : 0) | (e.hasValue ? 2 : 0) | (e.mustExist ? 4 : 0)));
        for (std::string_view part : {e.section, e.key, e.value}) {
            text += part;
            text.push_back('\0');
        }
    }
    // f(section, key, hasKey, value or null) for each write in order;
    // ForEachEdit also gives whether it may only change a section the file
    // holds.
    template <class F>
    void ForEach(F f) const
    {
        ForEachEdit([&](const std::string& section, const std::string& key, bool hasKey, const char* value, bool) {
            f(section, key, hasKey, value);
        });
    }
    template <class F>
    void ForEachEdit(F f) const
    {
        std::string section, key, value;
        for (std::size_t pos = 0; pos < text.size();) {
            const char flags = text[pos++];
            for (std::string* part : {&section, &key, &value}) {
                const std::size_t end = text.find('\0', pos);
                part->assign(text, pos, end - pos);
                pos = end + 1;
            }
            f(section, key, (flags & 1) != 0, (flags & 2) != 0 ? value.c_str() : nullptr, (flags & 4) != 0);
        }
    }

private:
    std::string text;
};
// The file as a write read it: when its bytes are the same at the write,
// the copy parsed then, with the edits applied, is the file to write;
// otherwise the edits are replayed on the file as it is now. The bytes are
// those the parsed copy was made from (shared, not copied).
// Why a read may not be written back.
enum class NotWhole : uint8_t {
    No,
    Changing,  // it changed while it was read, or just after: another program was writing it
    Cut,       // its last line has no line end and it changed within the last minute
    Emptied,   // it was just cut to nothing (a writer may be about to write it again)
    Unsettled, // another program changed it a moment ago, and there was no time left to see it stay so
    Away,      // a file of records is missing or empty: renamed aside or being written anew, for a moment
    NoRoom,    // an append found no room on the disk (taken back): it goes in once there is
};
struct ReadIdentity {
    bool exists = false;
    std::shared_ptr<const std::string> bytes;
    // The read may be written back: it ends in a line end or has stood
    // unchanged longer than a writer pauses (or is an empty file that is not
    // one just cut to nothing) and two reads agreed.
    bool whole = true;
    NotWhole why = NotWhole::No;
    // What the file was when read: it must still be that at the rename.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
};
bool SameRead(const ReadIdentity& a, const ReadIdentity& b);

// How long a file another program changed lately must stay the same before
// a read of it counts as whole: a writer that pauses between pieces may
// pause at a line end.
constexpr auto kSettlePause = std::chrono::milliseconds(50);

// How long a file another program changed lately must stay the same before
// a line is appended to it: a writer that writes a line in pieces goes on
// within this (an append needs no whole read, only no line part-way).
constexpr auto kAppendSettle = std::chrono::milliseconds(10);

// How often a change of a file that another program is writing is made
// again from a new read, and the pause before each new read.
constexpr int kChangeTries = 5;
constexpr auto kChangeRetryPause = std::chrono::milliseconds(20);

// What a change makes of the file as read: the text to write (and its
// parsed copy, when it has one); false when there is nothing to write.
using FileChange = std::function<bool(const ReadIdentity& now, std::string& text, std::shared_ptr<Doc>& doc)>;

// Why the last write on this thread was refused (see LastProfileWriteError).
extern thread_local std::string t_writeError;
// Why the last change on this thread was not made now, though it may be
// later.
extern thread_local NotWhole t_notNow;

// Set when the last read for a write on this thread found the file in a
// form the program cannot write (UTF-16): the change is not stored.
extern thread_local bool t_unreadableForm;
// Says in red that the edits are not stored in the file, and why.
void SayNotStored(const std::string& file, const EditLog& edits, const std::string& why);
// The same for a write of this thread that is refused, unless its caller
// says it (ProfileRefusalSaidByCaller).
void SayRefused(const std::string& file, const EditLog& edits, const std::string& why);
bool CallerSaysRefusals();
bool WriteRefused(std::string why);
// A path that names no drive and does not begin at the top ("Settings\\a.ini"):
// its place would be the working folder, wherever the program was started,
// so no write goes there. Empty text is not one.
bool IsRelativePath(const std::string& winPath);
// The native path a write goes to (through a link to the file it names).
std::string WriteTarget(std::string native);
// Whether what is left to read of fd is exactly `expected`.
bool ReadsAs(int fd, const std::string& expected);
bool SameStats(const struct stat& a, const struct stat& b);
bool SameIdentity(const ReadIdentity& r, const struct stat& st);
// Whether an earlier read of the same change found bytes in the file.
bool HadBytes(const ReadIdentity* r);
// Waits the settle pause, unless that would pass the write's bound.
bool SettleWait(WaitClock::duration pause = kSettlePause);
bool ReadBytesForWrite(const std::string& native, ReadIdentity& seen, const ReadIdentity* expected = nullptr,
                       bool hadBytes = false);
bool StillAsRead(const std::string& native, const ReadIdentity& read);
// The file a replace must find in place (AtomicFileWrite::replaces): the one read.
ReplacedFile ReplacedAsRead(const ReadIdentity& read);
bool ReadForWrite(const std::string& native, Doc& doc, ReadIdentity& seen);
// What a batch open on this thread holds for `file` as the file is: its
// copy, where that was read whole; else the file read again (a few tries,
// within the thread's bound) or, while it still does not read whole, its
// last whole read - with the changes kept for it and the batch's edits so
// far laid over it. A copy first read while the file was being written
// holds the batch's edits alone, and a judge of what another program
// changed must not take that for the file. The copy read whole again
// takes the place of the batch's. Null where no batch holds the file, or
// no whole read of it is known.
std::shared_ptr<const Doc> BatchCopyAsFileIs(const std::string& file);
bool PrepareEdits(const std::string& native, const EditLog& edits, PendingFile* pending, ReadIdentity& now,
                  std::shared_ptr<Doc>& doc, bool& changed);
// After a write: what was written is kept as the parsed copy.
void Written(const std::string& native, std::string text, std::shared_ptr<Doc> doc, const ReadIdentity* read);
// The values this program's own writes of a few keys put in a file, each
// with its place in the order of those writes (one count for every file):
// a write handed before the program itself wrote the key again judges the
// key by what it then held, not by the newer value of its own (a large
// batch of a load is not noted: its keys are counts, never handed; told by
// the size of its packed writes, not counted). Any thread.
void RememberOwnKeyWrite(const std::string& native, std::string_view section, std::string_view key,
                         const char* value);
void RememberOwnKeyWrites(const std::string& native, const EditLog& edits);
uint64_t OwnKeyWritesSoFar();
// Enough for the notes and keys a command writes.
constexpr std::size_t kOwnKeyWritesNotedBytes = 16 << 10;
// Whether the key holds `now` as this program's own write left it, made
// before the count `before` was taken.
bool OwnKeyWriteBefore(const std::string& native, const std::string& section, const std::string& key,
                       const std::optional<std::string>& now, uint64_t before);
bool WriteFailed(const std::string& file, const std::string& native, const std::string& error);
std::string WhyNotChanged(NotWhole why);
bool NotNow(const std::string& native, NotWhole why);
// The pause before a new read, unless that would pass the write's bound.
bool RetryPause();
bool ChangeFileLocked(const std::string& file, const std::string& native, bool hadBytes, const FileChange& change);
// Writes the edits into the file; the caller holds the locks.
bool WriteEditsLocked(const std::string& file, const std::string& native, const EditLog& edits,
                      bool hadBytes = false);
bool WriteEdits(const std::string& file, const std::string& native, const EditLog& edits);

}  // namespace plat::profile
