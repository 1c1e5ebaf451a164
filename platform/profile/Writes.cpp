// Writes of a file another program may be writing (see Writes.h), and the
// single write of a key or section (WritePrivateProfileString), which goes
// to the thread's batch when one is open.
#include "platform/FaultPoint.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"

#include "platform/profile/Notices.h"
#include "platform/profile/Records.h"
#include "platform/profile/Writes.h"
#include "platform/profile/Batch.h"
#include "platform/profile/Cache.h"
#include "platform/profile/Kept.h"
#include "platform/profile/Locks.h"
#include "platform/profile/Observation.h"
#include "platform/profile/Text.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

namespace profile {

bool SameRead(const ReadIdentity& a, const ReadIdentity& b)
{
    if (a.exists != b.exists)
        return false;
    if (a.bytes == b.bytes)
        return true;
    const std::size_t sa = a.bytes ? a.bytes->size() : 0, sb = b.bytes ? b.bytes->size() : 0;
    return sa == sb && (sa == 0 || *a.bytes == *b.bytes);
}

// Why the last write on this thread was refused (see LastProfileWriteError).
thread_local std::string t_writeError;

bool IsRelativePath(const std::string& p)
{
    if (p.empty() || p[0] == '\\' || p[0] == '/')
        return false;
    return !(p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':');
}

bool WriteRefused(std::string why)
{
    t_writeError = std::move(why);
    return false;
}

// The native path a write goes to (through a link to the file it names).
std::string WriteTarget(std::string native)
{
    char real[PATH_MAX];
    struct stat lst;
    if (fault::Lstat(native.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && realpath(native.c_str(), real))
        native = real;
    return native;
}

// Whether what is left to read of fd is exactly `expected`.
bool ReadsAs(int fd, const std::string& expected)
{
    char buf[1 << 16];  // not a zero-filled heap block per file
    std::size_t at = 0;
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return at == expected.size();
        if (std::size_t(got) > expected.size() - at || std::memcmp(buf, expected.data() + at, std::size_t(got)) != 0)
            return false;
        at += std::size_t(got);
    }
}

bool SameStats(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && SameInode(a.st_dev, a.st_ino, b.st_ino) && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool SameIdentity(const ReadIdentity& r, const struct stat& st)
{
    return r.dev == st.st_dev && SameInode(r.dev, r.ino, st.st_ino) && r.size == st.st_size && r.mtime.tv_sec == st.st_mtim.tv_sec &&
           r.mtime.tv_nsec == st.st_mtim.tv_nsec && r.ctime.tv_sec == st.st_ctim.tv_sec &&
           r.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Whether an earlier read of the same change found bytes in the file.
bool HadBytes(const ReadIdentity* r) { return r && r->exists && r->size > 0; }

// Waits the settle pause, unless that would pass the write's bound.
bool SettleWait(WaitClock::duration pause)
{
    if (!MayWait(pause))
        return false;
    std::this_thread::sleep_for(pause);
    return true;
}

// Reads the bytes of the file as it is on disk (locked by the caller);
// false when it exists but cannot be written or read. `seen.whole` says
// whether the read may be written back: the file stayed the same through
// two reads that agree and it ends in a line end; when another program
// changed it in the last seconds, it must also stay the same for a moment.
// An empty file is whole only when no other program changed it in the last
// seconds and no earlier read of the same change (`hadBytes`) found bytes
// in it: the script may have just cut it to nothing to write it again.
// When the file holds exactly the bytes of `expected`, `seen` shares them.
thread_local bool t_unreadableForm = false;

bool ReadBytesForWrite(const std::string& native, ReadIdentity& seen, const ReadIdentity* expected,
                       bool hadBytes)
{
    t_unreadableForm = false;
    struct stat st;
    seen = ReadIdentity();
    seen.exists = fault::Stat(native.c_str(), &st) == 0;
    if (!seen.exists) {
        if (errno != ENOENT)
            return WriteRefused(native + ": " + ErrorText(errno));
        // A file of records is never made by a write (not even of the
        // program's own section in it), nor is a file another program keeps
        // that was there: it is away for a moment (renamed aside, deleted to
        // be written anew).
        if (RecordFileNative(native) || KeptByOthersAway(native))
            seen.whole = false, seen.why = NotWhole::Away;
        return true;
    }
    NoteFileThere(native);
    if (!S_ISREG(st.st_mode))
        return WriteRefused(native + ": not a plain file");
    if ((st.st_mode & S_IWUSR) == 0)
        return WriteRefused(native + ": the file is read-only");
    if (access(native.c_str(), W_OK) != 0)
        return WriteRefused(native + ": " + ErrorText(errno));
    int fd = OpenNativePlainFileForRead(native, nullptr, kLargestWholeRead);
    if (fd < 0)
        return WriteRefused(native + ": cannot be read: " + ErrorText(errno));
    struct stat before {}, after {}, named {};
    auto bytes = std::make_shared<std::string>();
    const bool ok = fault::Fstat(fd, &before) == 0 && ReadAllFromFile(fd, *bytes);
    const int readError = errno;
    if (!ok) {
        close(fd);
        return WriteRefused(native + ": cannot be read: " + ErrorText(readError));
    }
    // The second read, and the file as it is after both (still under its name).
    const bool agree = lseek(fd, 0, SEEK_SET) == 0 && ReadsAs(fd, *bytes) && fault::Fstat(fd, &after) == 0;
    close(fd);
    // One open file that answers two inode numbers: its file system makes
    // them up at each look.
    if (agree && before.st_dev == after.st_dev && before.st_ino != after.st_ino && before.st_size == after.st_size &&
        before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
        before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec)
        NoteInodesDrift(after.st_dev);
    seen.whole = agree && SameStats(before, after) && after.st_size == off_t(bytes->size()) &&
                 fault::Stat(native.c_str(), &named) == 0 && SameStats(named, after);
    if (IsUtf16Mark(*bytes)) {
        // Never written as the program's bytes: left as it is, and said.
        SayUnreadableForm(std::string(), native, true);
        t_unreadableForm = true;
        return WriteRefused(native + ": " + kUtf16Refusal);
    }
    if (!seen.whole) {
        seen.why = NotWhole::Changing;
    } else if (bytes->empty()) {
        // Empty is whole, unless the program has just seen it hold bytes; a
        // file of records without any is being written anew.
        const Observed o = Observe(native, after);
        if (RecordFileNative(native))
            seen.why = NotWhole::Away;
        else if (!OnlyOursNative(native) &&
            (hadBytes || (o.sawChange && o.hadBytesBefore && !WatchedFor(o, kKeptSettle) && !IsOwnWrite(native, after))))
            seen.why = NotWhole::Emptied;
    } else if (!EndsInLineEnd(*bytes) && !OnlyOursNative(native) && !Settled(native, Observe(native, after))) {
        seen.why = NotWhole::Cut;
    }
    if (seen.why == NotWhole::No && !bytes->empty() && ChangedLatelyByOthers(native, after)) {
        struct stat later {};
        if (!SettleWait())
            seen.why = NotWhole::Unsettled;
        else if (fault::Stat(native.c_str(), &later) != 0 || !SameStats(later, after))
            seen.why = NotWhole::Changing;
    }
    seen.whole = seen.why == NotWhole::No;
    seen.dev = after.st_dev;
    seen.ino = after.st_ino;
    seen.size = after.st_size;
    seen.mtime = after.st_mtim;
    seen.ctime = after.st_ctim;
    if (expected && expected->exists && expected->bytes && *expected->bytes == *bytes)
        seen.bytes = expected->bytes;
    else
        seen.bytes = std::move(bytes);
    return true;
}

// (Set by tests while the writer thread may run: read and set under a lock.)
// Called just before the compare that precedes a replace (`after` false), or
// just after a replace landed (true).
std::mutex& ReplaceHookMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& ReplaceHookSlot(bool after)
{
    static std::function<void(const std::string&)> hooks[2];
    return hooks[after ? 1 : 0];
}

std::function<void(const std::string&)> ReplaceHook(bool after)
{
    std::lock_guard<std::mutex> lock(ReplaceHookMutex());
    return ReplaceHookSlot(after);
}

// Just before a rename: the file is still the one that was read (the same
// file, size, times and bytes), or still missing.
bool StillAsRead(const std::string& native, const ReadIdentity& read)
{
    if (const auto hook = ReplaceHook(false))
        hook(native);
    struct stat st;
    if (fault::Stat(native.c_str(), &st) != 0)
        return !read.exists && errno == ENOENT;
    if (!read.exists || !SameIdentity(read, st))
        return false;
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    static const std::string none;
    const bool same = ReadsAs(fd, read.bytes ? *read.bytes : none);
    close(fd);
    return same && fault::Stat(native.c_str(), &st) == 0 && SameIdentity(read, st);
}

ReplacedFile ReplacedAsRead(const ReadIdentity& read)
{
    return {read.exists, uint64_t(read.dev), uint64_t(read.ino), int64_t(read.size), read.mtime};
}

// The same, parsed into doc.
bool ReadForWrite(const std::string& native, Doc& doc, ReadIdentity& seen)
{
    if (!ReadBytesForWrite(native, seen))
        return false;
    if (seen.exists)
        ParseText(seen.bytes, doc, std::string());
    return true;
}

namespace {
// `base` with the changes kept for the file and the batch's edits laid over
// it, as the batch's copy would be had its first read been whole (an edit
// that may only change a section the file holds, where it is gone, left
// out, and noted when `base` is the file as it is now).
std::shared_ptr<Doc> BatchViewOn(const Doc& base, const std::string& native, const PendingFile& pending,
                                 bool now, bool& changed)
{
    auto doc = std::make_shared<Doc>(base);
    ApplyKeptEdits(native, *doc);
    changed = false;
    pending.edits.ForEachEdit([&](const std::string& section, const std::string& key, bool hasKey,
                                  const char* value, bool mustExist) {
        if (mustExist && hasKey && value && !FindSection(*doc, section)) {
            if (now)
                NoteSectionGone(pending.file, section);
            return;
        }
        changed = ApplyEdit(*doc, section, key, hasKey, value) || changed;
    });
    return doc;
}
}  // namespace

std::shared_ptr<const Doc> BatchCopyAsFileIs(const std::string& file)
{
    PendingFile* pending = BatchFileByName(file);
    if (!pending)
        return nullptr;
    if (pending->read.whole)
        return pending->doc;
    const std::string native = t_batch.names.at(file);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0 && !RetryPause())
            break;
        Doc read;
        ReadIdentity seen;
        {
            WaitBound bound;
            std::unique_lock<std::timed_mutex> inProcess(WriteMutex(), std::defer_lock);
            LockInProcess(inProcess);
            if (!ReadForWrite(native, read, seen))
                break;
        }
        if (!seen.whole)
            continue;
        bool changed = false;
        pending->doc = BatchViewOn(read, native, *pending, true, changed);
        pending->read = std::move(seen);
        pending->changed = changed;
        return pending->doc;
    }
    const std::shared_ptr<const Doc> last = LastWhole(native);
    if (!last)
        return nullptr;
    bool changed = false;
    return BatchViewOn(*last, native, *pending, false, changed);
}

// The edits replayed on the file as read in `now`; `changed`: the document
// differs from it.
// An edit that may only change a section the file holds writes nothing
// when the section is gone (noted for `file`).
void ReplayEdits(const std::string& file, const ReadIdentity& now, const EditLog& edits, std::shared_ptr<Doc>& doc,
                 bool& changed, std::vector<std::string>* gone = nullptr)
{
    changed = false;
    doc = std::make_shared<Doc>();
    if (now.exists)
        ParseText(now.bytes, *doc, std::string());
    edits.ForEachEdit([&](const std::string& section, const std::string& key, bool hasKey, const char* value,
                          bool mustExist) {
        if (!now.exists && !changed && (!hasKey || !value))
            return;  // nothing to delete
        if (mustExist && hasKey && value && !FindSection(*doc, section)) {
            if (gone)
                return gone->push_back(section);
            return NoteSectionGone(file, section);
        }
        changed = ApplyEdit(*doc, section, key, hasKey, value) || changed;
    });
}

// Under the locks: the document to write - the batch's copy (`pending`,
// its edits applied) when the file is as the batch read it, else the file
// as it is now with the edits replayed on it. `now`: the file as read here
// (nothing is prepared when it is not whole); `changed`: the document
// differs from it.
bool PrepareEdits(const std::string& native, const EditLog& edits, PendingFile* pending, ReadIdentity& now,
                  std::shared_ptr<Doc>& doc, bool& changed)
{
    changed = false;
    if (!ReadBytesForWrite(native, now, pending ? &pending->read : nullptr, pending && HadBytes(&pending->read)))
        return false;
    if (!now.whole)
        return true;
    if (pending && pending->doc && pending->read.whole && SameRead(now, pending->read)) {
        doc = std::move(pending->doc);
        changed = pending->changed;
        return true;
    }
    if (pending)
        pending->doc.reset();  // not needed: the edits are replayed
    ReplayEdits(pending ? pending->file : native, now, edits, doc, changed);
    return true;
}

void RebaseKept(const std::string& native, const std::shared_ptr<Doc>& written, const ReadIdentity* read);

// After a write: what was written is kept as the parsed copy (`read`: the
// file as the write read it). What the write left is the file as the
// program last knew it whole, even when another program took the file away
// the moment it landed (to write it anew): a change kept while it is away is
// judged against that, never against an older read.
void Written(const std::string& native, std::string text, std::shared_ptr<Doc> doc, const ReadIdentity* read)
{
    if (const auto hook = ReplaceHook(true))
        hook(native);
    Forget(native);
    struct stat written;
    const bool there = fault::Stat(native.c_str(), &written) == 0;
    if (there)
        RememberOwnWrite(native, written, &text);
    RebaseKept(native, doc, read);
    RememberWhole(native, doc);
    // The text is the copy written out: the cache compares a read with that
    // rather than hold the bytes twice.
    if (there && doc && written.st_size == off_t(text.size()))
        Remember(native, written, nullptr, std::move(doc));
    InvalidateFolder(ParentOfNative(native));
}

namespace {
struct OwnKeyWrite {
    std::optional<std::string> value;
    uint64_t at = 0;
};
std::mutex& OwnKeyWritesMutex()
{
    static std::mutex m;
    return m;
}
uint64_t g_ownKeyWrites = 0;  // (under OwnKeyWritesMutex)
std::unordered_map<std::string, OwnKeyWrite>& OwnKeyWrites()
{
    static std::unordered_map<std::string, OwnKeyWrite> writes;
    return writes;
}
std::string OwnKeyWriteKey(const std::string& native, std::string_view section, std::string_view key)
{
    std::string k = native;
    k.push_back('\0');
    for (const std::string_view part : {section, key}) {
        for (const char ch : Trim(part))
            k.push_back(char(std::toupper(static_cast<unsigned char>(ch))));
        k.push_back('\0');
    }
    return k;
}
constexpr std::size_t kOwnKeyWritesKept = 4096;
}  // namespace

void RememberOwnKeyWrite(const std::string& native, std::string_view section, std::string_view key, const char* value)
{
    std::lock_guard<std::mutex> lock(OwnKeyWritesMutex());
    auto& writes = OwnKeyWrites();
    if (writes.size() >= kOwnKeyWritesKept)
        writes.clear();  // (the oldest say nothing of a write handed now)
    OwnKeyWrite& w = writes[OwnKeyWriteKey(native, section, key)];
    w.value = value ? std::optional<std::string>(std::string(Trim(value))) : std::nullopt;
    w.at = ++g_ownKeyWrites;
}

void RememberOwnKeyWrites(const std::string& native, const EditLog& edits)
{
    if (edits.Packed().size() > kOwnKeyWritesNotedBytes)
        return;
    edits.ForEach([&](const std::string& section, const std::string& key, bool hasKey, const char* value) {
        if (hasKey)
            RememberOwnKeyWrite(native, section, key, value);
    });
}

uint64_t OwnKeyWritesSoFar()
{
    std::lock_guard<std::mutex> lock(OwnKeyWritesMutex());
    return g_ownKeyWrites;
}

bool OwnKeyWriteBefore(const std::string& native, const std::string& section, const std::string& key,
                       const std::optional<std::string>& now, uint64_t before)
{
    std::lock_guard<std::mutex> lock(OwnKeyWritesMutex());
    const auto it = OwnKeyWrites().find(OwnKeyWriteKey(native, section, key));
    if (it == OwnKeyWrites().end() || it->second.at > before)
        return false;
    const std::optional<std::string>& v = it->second.value;
    return v.has_value() == now.has_value() && (!v || *v == Trim(*now));
}

// The most changes one line names (a batch of a load holds thousands), as
// the line of kept changes dropped names them.
constexpr std::size_t kChangesNamed = 20;

void SayNotStored(const std::string& file, const EditLog& edits, const std::string& why)
{
    // Each change named once: a batch made of many hand-overs writes a
    // record's counts again and again, and the user's one change among them
    // is named, not pushed out of the line by their repeats.
    std::string what;
    std::set<std::string> named;
    std::size_t count = 0, same = 0;
    edits.ForEach([&](const std::string& section, const std::string& key, bool hasKey, const char* value) {
        ++count;
        if (named.size() >= kChangesNamed)
            return;
        const std::string change = "[" + section + "]" +
                                   (hasKey ? " " + key + (value ? "=" + std::string(value) : std::string(" deleted"))
                                           : std::string(" deleted"));
        if (!named.insert(change).second) {
            ++same;
            return;
        }
        what += (what.empty() ? "" : ", ") + change;
    });
    if (count > named.size() + same)
        what += " and " + std::to_string(count - named.size() - same) + " more";
    Log(file + ": not stored (" + why + "): " + what);
}

thread_local int t_callerSays = 0;

bool CallerSaysRefusals() { return t_callerSays > 0; }

void SayRefused(const std::string& file, const EditLog& edits, const std::string& why)
{
    if (!CallerSaysRefusals())
        SayNotStored(file, edits, why);
}

// A write refused by the file system: the reason is kept for the caller
// (LastProfileWriteError); whoever made the write says it once, with the
// change (SayNotStored, or the line of a kept change dropped).
bool WriteFailed(const std::string&, const std::string& native, const std::string& error)
{
    return WriteRefused(native + ": " + error + " (in " + ParentOfNative(native) + ")");
}

std::string WhyNotChanged(NotWhole why)
{
    switch (why) {
    case NotWhole::Changing:
        return "another program was writing it";
    case NotWhole::Emptied:
        return "it was just emptied and may be being written again";
    case NotWhole::Unsettled:
        return "it changed a moment ago and may still be being written";
    case NotWhole::Away:
        return "it is away for the moment (missing or empty: renamed aside or being written anew)";
    case NotWhole::NoRoom:
        return "there is no room on its disk";
    default:
        return "its last line has no line end and it has not yet stood unchanged for a minute: a program "
               "may still be writing it";
    }
}

// A change not made now because no whole read of the file could be had (in
// the write's bound): the caller keeps it for later.
bool NotNow(const std::string& native, NotWhole why)
{
    t_notNow = why;
    return WriteRefused(native + (why == NotWhole::Changing ? ": another program is writing the file"
                                                            : ": " + WhyNotChanged(why)));
}

// The pause before a new read, unless that would pass the write's bound.
bool RetryPause()
{
    if (!MayWait(kChangeRetryPause))
        return false;
    std::this_thread::sleep_for(kChangeRetryPause);
    return true;
}

// The one way a file that another program may be writing is changed (the
// caller holds the locks): from a read that is whole, and only while the
// file is still the one read - it is compared just before the rename. When
// it is not whole, or changed before the rename, it is read again and the
// change made again; after a few tries (or once the write's bound is
// reached) it is left as it is: false, with t_notNow saying why (another
// program was writing it at one of the tries, or what the last try found).
// `hadBytes`: an earlier read of the same change found bytes in it.
bool ChangeFileLocked(const std::string& file, const std::string& native, bool hadBytes, const FileChange& change)
{
    t_notNow = NotWhole::No;
    NotWhole why = NotWhole::No;
    for (int attempt = 0; attempt < kChangeTries; ++attempt) {
        if (attempt > 0 && !RetryPause())
            break;
        ReadIdentity now;
        if (!ReadBytesForWrite(native, now, nullptr, hadBytes))
            return false;
        hadBytes = hadBytes || HadBytes(&now);
        if (!now.whole) {
            if (why != NotWhole::Changing)
                why = now.why;
            continue;
        }
        std::string text;
        std::shared_ptr<Doc> doc;
        if (!change(now, text, doc))
            return true;
        std::string error;
        AtomicFileWrite write;
        if (!BeginNativeFileAtomic(native, text, write, &error))
            return WriteFailed(file, native, error);
        bool moved = false;
        const OwnWriteLanding landing(native);
        write.replaces = ReplacedAsRead(now);
        if (!FinishNativeFileAtomic(write, &error, [&] { return StillAsRead(native, now) || (moved = true, false); })) {
            if (moved || write.changedMeanwhile) {
                why = NotWhole::Changing;
                continue;
            }
            return WriteFailed(file, native, error);
        }
        Written(native, std::move(text), std::move(doc), &now);
        return true;
    }
    return NotNow(native, why);
}

// Writes the edits into the file; the caller holds the locks.
// A section missing from a file that another program changed a moment ago
// is not judged gone from that read (a file rewritten from its start holds
// only its first records for a while): the edits are not made now, and are
// kept to be judged once the file has stood.
bool WriteEditsLocked(const std::string& file, const std::string& native, const EditLog& edits,
                      bool hadBytes)
{
    std::vector<std::string> gone;
    bool early = false;
    const bool ok = ChangeFileLocked(file, native, hadBytes,
                                     [&](const ReadIdentity& now, std::string& text, std::shared_ptr<Doc>& doc) {
                                         gone.clear();
                                         bool changed = false;
                                         ReplayEdits(file, now, edits, doc, changed, &gone);
                                         if (!gone.empty() && now.exists) {
                                             struct stat st {};
                                             st.st_dev = now.dev, st.st_ino = now.ino, st.st_size = now.size;
                                             st.st_mtim = now.mtime, st.st_ctim = now.ctime;
                                             early = ChangedLatelyByOthers(native, st, kKeptSettle);
                                             if (early)
                                                 return false;
                                         }
                                         if (!changed)
                                             return false;
                                         text = Serialize(*doc);
                                         return true;
                                     });
    if (ok && early)
        return NotNow(native, NotWhole::Unsettled);
    if (ok) {
        RememberOwnKeyWrites(native, edits);
        for (const std::string& section : gone)
            NoteSectionGone(file, section);
    }
    return ok;
}

// Writes the edits into the file under the folder's lock: the file is read
// again first, so what others wrote meanwhile to other keys is kept. On the
// window thread nothing is waited for: the edits are kept and made later.
bool WriteEdits(const std::string& file, const std::string& native, const EditLog& edits)
{
    TellDrops tell;
    WaitBound bound;
    WriteLocks locks;
    const std::string folder = ParentOfNative(native);
    if (!locks.Take(folder, FolderAsNamed(file))) {
        if (locks.busy)
            return KeepEdits(file, native, edits, WhyBusy(locks.inProcessBusy, folder));
        WriteRefused("the folder " + folder + ": " + ErrorText(errno));
        SayRefused(file, edits, t_writeError);
        return false;
    }
    return WriteOrKeepLocked(file, native, edits);
}

}  // namespace profile

void SetProfileBeforeReplaceHook(std::function<void(const std::string& native)> hook)
{
    std::lock_guard<std::mutex> lock(ReplaceHookMutex());
    ReplaceHookSlot(false) = std::move(hook);
}

void SetProfileAfterReplaceHook(std::function<void(const std::string& native)> hook)
{
    std::lock_guard<std::mutex> lock(ReplaceHookMutex());
    ReplaceHookSlot(true) = std::move(hook);
}

std::string LastProfileWriteError() { return t_writeError; }

ProfileRefusalSaidByCaller::ProfileRefusalSaidByCaller() { ++t_callerSays; }
ProfileRefusalSaidByCaller::~ProfileRefusalSaidByCaller() { --t_callerSays; }

namespace profile {

bool WriteProfileString(const char* sectionIn, const char* keyIn, const char* value, const std::string& file);

}  // namespace profile

namespace {
// What this thread's writes came to (ProfileWritesOnThisThread).
thread_local ProfileWriteTally t_tally;
}  // namespace

bool WritePrivateProfileString(const char* sectionIn, const char* keyIn, const char* value,
                               const std::string& file)
{
    t_sectionGone = false;
    const bool ok = WriteProfileString(sectionIn, keyIn, value, file);
    SaySectionsGone();
    if (!ok) {
        ++t_tally.refused;
        t_tally.lastRefusal = t_writeError.empty() ? file + ": not written" : t_writeError;
    } else if (t_lastKept) {
        ++t_tally.kept;
    }
    return ok;
}

ProfileWriteTally ProfileWritesOnThisThread() { return t_tally; }

namespace profile {

// A write of a batch to a file it cannot write: nothing written; the
// edits for the file are said together when the batch is written.
// `why`: the reason the line gives; the caller's (LastProfileWriteError) is
// the one the refused read gave, or `why` when it gave none.
bool RefuseInBatch(const std::string& file, const std::string& native, const PendingEdit& edit, const std::string& why)
{
    if (t_writeError.empty())
        t_writeError = why;
    auto [at, added] = t_batch.refused.try_emplace(native);
    if (added) {
        at->second.file = file;
        at->second.why = why;
        at->second.error = t_writeError;
        t_batch.refusedOrder.push_back(native);
    }
    at->second.edits.Add(edit);
    return false;
}

// A write for a section that is gone: nothing written.
bool SectionGoneRefused(const std::string& native, std::string_view section)
{
    t_sectionGone = true;
    t_lastKept = false;
    return WriteRefused(native + ": [" + std::string(section) +
                        "] is no longer in the file (another program removed or renamed it)");
}

bool WriteProfileString(const char* sectionIn, const char* keyIn, const char* value, const std::string& file)
{
    t_writeError.clear();
    t_lastKept = false;
    t_notNow = NotWhole::No;
    if (!sectionIn)
        return false;
    const std::string_view section = Trim(sectionIn);
    const std::string_view key = keyIn ? Trim(keyIn) : std::string_view();
    if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos) {
        Log(file + ": refused to write the section name \"" + std::string(section) + "\"");
        return false;
    }
    // An empty key name is written as "=value", as the Windows call does.
    if (keyIn && (HasLineBreak(key) || key.find('=') != std::string_view::npos ||
                  (!key.empty() && (key[0] == '[' || key[0] == ';')))) {
        Log(file + ": refused to write the key name \"" + std::string(key) + "\" in [" + std::string(section) + "]");
        return false;
    }
    if (keyIn && value && HasLineBreak(value)) {
        Log(file + ": refused to write a value with a line break for " + std::string(key) + " in [" +
            std::string(section) + "]");
        return false;
    }

    PendingEdit edit{section, key, keyIn != nullptr, value != nullptr, value ? value : ""};
    if (IsRelativePath(file)) {
        // A file named without its folder (a settings folder not known yet)
        // would be written wherever the program was started: nothing is.
        const std::string why = "a path relative to the working folder: its folder is not known yet; nothing written";
        if (t_batch.depth > 0)
            return RefuseInBatch(file, file, edit, why);
        WriteRefused(why);
        EditLog one;
        one.Add(edit);
        SayRefused(file, one, t_writeError);
        return false;
    }
    PendingFile* pending = BatchFileByName(file);
    if (!pending) {
        std::string native;
        if (!ToNative(file, native)) {
            WriteRefused(file + ": no folder on this system (is its drive letter mapped?)");
            EditLog one;
            one.Add(edit);
            SayRefused(file, one, t_writeError);
            return false;
        }
        // A file this batch holds already was looked at (and a link followed)
        // when first written.
        if (t_batch.depth == 0 || !t_batch.files.count(native))
            native = WriteTarget(native);
        // A file the batch could not write: its edits are said with the
        // refusal once, when the batch is written.
        if (t_batch.depth > 0)
            if (const auto refused = t_batch.refused.find(native); refused != t_batch.refused.end()) {
                refused->second.edits.Add(edit);
                return WriteRefused(refused->second.error);
            }
        edit.mustExist = SectionMustExist(native);
        if (t_batch.depth == 0) {
            EditLog one;
            one.Add(edit);
            const bool ok = WriteEdits(file, native, one);
            if (edit.mustExist && SectionNoted(Notice::SectionGone, file, section))
                return SectionGoneRefused(native, section);
            return ok;
        }
        auto it = t_batch.files.find(native);
        if (it == t_batch.files.end()) {
            auto doc = std::make_shared<Doc>();
            ReadIdentity seen;
            {
                // Within the window's bound: the read is compared with the
                // file again when the batch is written.
                WaitBound bound;
                std::unique_lock<std::timed_mutex> inProcess(WriteMutex(), std::defer_lock);
                LockInProcess(inProcess);
                if (!ReadForWrite(native, *doc, seen))
                    return RefuseInBatch(file, native, edit, t_unreadableForm ? kUtf16Refusal : t_writeError);
            }
            ApplyKeptEdits(native, *doc);
            if (!seen.exists && access(ParentOfNative(native).c_str(), W_OK) != 0)  // missing or closed to us
                return RefuseInBatch(file, native, edit,
                                     "the folder " + ParentOfNative(native) + ": " + ErrorText(errno));
            it = t_batch.files.emplace(native, PendingFile{file, doc, {}, std::move(seen)}).first;
            t_batch.order.push_back(native);
        }
        t_batch.names[file] = native;
        pending = &it->second;
    }
    if (auto name = t_batch.names.find(file); name != t_batch.names.end()) {
        edit.mustExist = SectionMustExist(name->second);
        // Judged gone only from a whole read: one of a file being written
        // (or away) is replayed on the file as it is when the batch is
        // written, and a section missing then is gone.
        if (edit.mustExist && keyIn && value && pending->read.whole && !FindSection(*pending->doc, section)) {
            NoteSectionGone(file, std::string(section));
            return SectionGoneRefused(name->second, section);
        }
    }
    if (pending->doc.use_count() > 1)  // a reader still holds the old copy
        pending->doc = std::make_shared<Doc>(*pending->doc);
    pending->changed = ApplyEdit(*pending->doc, edit.section, edit.key, edit.hasKey, value) || pending->changed;
    pending->edits.Add(edit);
    return true;
}

bool FlushBatch();

}  // namespace profile

}  // namespace plat
