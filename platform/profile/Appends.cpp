// Appends to a shared file (AppendToSharedFile, see Appends.h): never a
// rewrite; kept for later, in order, when the last line may still be
// being written or the lock is held.
#include "platform/ProfileIni.h"

#include "platform/profile/Records.h"
#include "platform/profile/Appends.h"
#include "platform/profile/Cache.h"
#include "platform/profile/Kept.h"
#include "platform/profile/Locks.h"
#include "platform/profile/Observation.h"
#include "platform/profile/Writes.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "platform/FaultPoint.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

namespace profile {

// Whether another program may be at the file: an append finds it changed
// by another program a moment ago (`changedLately`), or found so within the
// last seconds (this program's own line since says nothing of the other
// program): Lately; or it looks at the file for the first time: FirstLook.
// Noted by native path. `stampedLately` tells whether the file, not as
// this program's own write left it, was modified a moment ago by its disk's
// clock: another program was at it, though this program did not see it
// change (its first look, or a look soon after the other program's write).
enum class OthersAtIt { No, FirstLook, Lately };
OthersAtIt OthersMayBeAtIt(const std::string& native, bool changedLately,
                           const std::function<bool()>& stampedLately = {})
{
    static std::mutex m;
    static std::unordered_map<std::string, std::chrono::steady_clock::time_point> seen;  // others last seen at it
    // (Not under the lock: the disk's clock is a look at its folder.)
    if (!changedLately && stampedLately)
        changedLately = stampedLately();
    const auto now = SteadyNow();
    std::lock_guard<std::mutex> lock(m);
    auto it = seen.find(native);
    const bool first = it == seen.end();
    if (first) {
        if (seen.size() > 4096)
            seen.clear();
        it = seen.emplace(native, std::chrono::steady_clock::time_point()).first;
    }
    if (changedLately)
        it->second = now;
    if (changedLately || (!first && now - it->second <= kLately))
        return OthersAtIt::Lately;
    return first ? OthersAtIt::FirstLook : OthersAtIt::No;
}

// Takes back the `wrote` bytes an append put in part at the end of the
// file open on `fd`: the file is cut back to its length before them. False
// (the reason kept) when that cannot be done, or another writer has added
// after them since: cutting would take that writer's line too.
bool TakeBackPart(int fd, const std::string& native, ssize_t wrote)
{
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (end < wrote || fault::Fstat(fd, &st) != 0)
        return WriteRefused(native + ": a line was written only in part and could not be taken back (" +
                            ErrorText(errno) + ")");
    if (st.st_size != end)
        return WriteRefused(native + ": a line was written only in part and another program added after it, so "
                                     "it could not be taken back");
    if (ftruncate(fd, end - off_t(wrote)) != 0)
        return WriteRefused(native + ": a line was written only in part and could not be taken back (" +
                            ErrorText(errno) + ")");
    return true;
}

// Appends the text to the file with one write() on a descriptor opened for
// appending, never by a rewrite: lines other writers append come before or
// after it, never into it, and none is lost. The caller holds the locks.
// After a last line without a line end it is appended only once that line
// is whole, or has stood so longer than a writer pauses (it gets the line
// end first); until then it is tried again a few times (within the write's
// bound) and then not made now (false, t_notNow: Cut).
//
// Whether the file ends in a line end is seen before the write, and another
// writer may begin a line between the look and the write: the line must
// reach the reader whole all the same. While another program may be at the
// file (see OthersMayBeAtIt) the file must stay as it is a moment first, or
// the line goes in behind a line end of its own (the reader meets an empty
// line at most, and the other writer's line, if it had begun one, ends
// there whole); the window thread does not wait that moment. Otherwise it
// goes in as it is, and the byte before it is looked at once it is in: a
// line another writer began just then has it added again behind a line end
// of its own.
bool AppendLocked(const std::string& file, const std::string& native, const std::string& text)
{
    t_notNow = NotWhole::No;
    NotWhole why = NotWhole::No;
    // The descriptor must still be the file the name leads to when the line
    // goes in: a reader that renames the file aside to read it has taken
    // the file it was opened on. Then it is opened again by its name.
    for (int opened = 0;; ++opened) {
        struct stat st;
        const bool existed = fault::Stat(native.c_str(), &st) == 0;
        if (existed && !S_ISREG(st.st_mode))
            return WriteRefused(native + ": not a plain file");
        // Read-only, as every write of the program's takes it (whoever runs it).
        if (existed && (st.st_mode & S_IWUSR) == 0)
            return WriteRefused(native + ": the file is read-only");
        // Never waits: not for a reader of a pipe, nor for a lease.
        const int fd = fault::Fails(fault::kAppend | fault::kOpenForWriting)
                           ? -1
                           : open(native.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) {
            const int error = errno;
            NotNow(native, NotWhole::NoRoom);  // a file made on a full disk: kept until there is room
            return WriteRefused(native + ": " + ErrorText(error));
        }
        if (fd < 0)
            return WriteRefused(native + ": " + ErrorText(errno));
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        if (!existed)
            InvalidateFolder(ParentOfNative(native));
        bool behindOwnLineEnd = false;
        for (int attempt = 0;; ++attempt) {
            if (attempt > 0 && (attempt >= kChangeTries || !RetryPause())) {
                if (why == NotWhole::Cut)
                    return NotNow(native, why);
                // The other program never left the file a moment.
                behindOwnLineEnd = true;
                break;
            }
            if (fault::Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
                return WriteRefused(native + ": not a plain file");
            char head[2] = {};
            if (st.st_size >= 2 && pread(fd, head, 2, 0) == 2 && IsUtf16Mark(std::string_view(head, 2)))
                return WriteRefused(native + ": " + kUtf16Refusal);
            char last = '\n';
            if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1)
                return WriteRefused(native + ": cannot be read: " + ErrorText(errno));
            if (last != '\n' && last != '\r') {
                if (!Settled(native, Observe(native, st))) {
                    OthersMayBeAtIt(native, true);
                    why = NotWhole::Cut;
                    continue;
                }
                behindOwnLineEnd = true;
                break;
            }
            // A CR may be the first half of another writer's line end.
            if (last == '\r') {
                behindOwnLineEnd = true;
                break;
            }
            // Another program that may be at the file may begin a line at
            // any moment, unless it leaves the file as it is a moment.
            const auto stampedLately = [&] {
                struct timespec now {};
                if (IsOwnWrite(native, st) || !DiskClockNow(ParentOfNative(native), now))
                    return false;
                const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
                                 std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
                return age <= kLately;  // (a stamp ahead of the disk's clock too)
            };
            const OthersAtIt others = st.st_size == 0 ? OthersAtIt::No
                                                      : OthersMayBeAtIt(native, ChangedLatelyByOthers(native, st),
                                                                        stampedLately);
            if (others == OthersAtIt::No)
                break;
            if (!SettleWait(kAppendSettle)) {
                // This thread does not wait: behind a line end of its own
                // while another program has been at the file lately.
                behindOwnLineEnd = others == OthersAtIt::Lately;
                break;
            }
            struct stat later {};
            if (fault::Fstat(fd, &later) == 0 && SameStats(later, st))
                break;
            OthersMayBeAtIt(native, true);
            why = NotWhole::Changing;
        }
        struct stat named {};
        if (fault::Stat(native.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
            !SameInode(st.st_dev, named.st_ino, st.st_ino)) {
            // Taken aside (or gone) meanwhile: the line goes to the file the
            // name leads to now.
            if (opened + 1 >= kChangeTries) {
                why = NotWhole::Changing;
                return NotNow(native, why);
            }
            continue;
        }
        const OwnWriteLanding landing(native);
        off_t start = -1, end = -1;
        const auto writeOnce = [&](const std::string& line) {
            ssize_t wrote;
            do
                wrote = fault::Write(fd, line.data(), line.size(), fault::kAppend | fault::kWrite);
            while (wrote < 0 && errno == EINTR);
            if (wrote != ssize_t(line.size())) {
                const int error = wrote < 0 ? errno : 0;
                // Written in part: taken back, so that the file ends where
                // a whole line ends (the reader never meets a cut command).
                if (wrote > 0 && !TakeBackPart(fd, native, wrote))
                    return false;
                // No room (a disk filling up writes in part): kept, and
                // added once there is room.
                if (error == 0 || error == ENOSPC || error == EDQUOT) {
                    NotNow(native, NotWhole::NoRoom);
                    return WriteRefused(native + ": " +
                                        (error != 0 ? ErrorText(error)
                                                    : "the disk took only " + std::to_string(wrote) + " of " +
                                                          std::to_string(line.size()) + " bytes (no room left on it)"));
                }
                return WriteRefused(native + ": " + ErrorText(error));
            }
            // Appending leaves the offset at the end of what this write put in.
            end = lseek(fd, 0, SEEK_CUR);
            start = end < 0 ? -1 : end - off_t(line.size());
            return true;
        };
        if (!writeOnce(behindOwnLineEnd ? "\r\n" + text : text))
            return false;
        char before = '\n';
        if (!behindOwnLineEnd && start != 0 &&
            (start < 0 || pread(fd, &before, 1, start - 1) != 1 || before != '\n')) {
            // Another writer began a line between the look and the write (or
            // where it went cannot be told): the line again, whole.
            Log(file + ": another program began a line as a line was added; it is added again on a line of its own");
            OthersMayBeAtIt(native, true);
            if (!writeOnce("\r\n" + text))
                return false;
        }
        Forget(native);
        // This program's own: the next line need not wait behind a line
        // end for it (unless another program added meanwhile).
        struct stat after {};
        if (fault::Fstat(fd, &after) == 0 && end >= 0 && after.st_size == end)
            RememberOwnWrite(native, after);
        return true;
    }
}

}  // namespace profile

// The text of an append as a line shows it: its lines without their ends.
std::string LineShown(const std::string& text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            out += (out.empty() ? "" : "\", \"") + text.substr(at, end - at);
        at = end + 1;
    }
    return out;
}

// Says in red that the line is not added to the file, and why.
bool SayLineNotAdded(const std::string& file, const std::string& text)
{
    if (!CallerSaysRefusals())
        Log(file + ": the line \"" + LineShown(text) + "\" is not added (" + t_writeError + ")");
    return false;
}

bool AppendToSharedFile(const std::string& file, const std::string& text)
{
    t_writeError.clear();
    t_lastKept = false;
    t_notNow = NotWhole::No;
    std::string native;
    if (IsRelativePath(file)) {
        // Its folder is not known yet: the working folder is never its place.
        WriteRefused("a path relative to the working folder: its folder is not known yet; nothing written");
        return SayLineNotAdded(file, text);
    }
    if (!ToNative(file, native)) {
        WriteRefused(file + ": no folder on this system (is its drive letter mapped?)");
        return SayLineNotAdded(file, text);
    }
    native = WriteTarget(native);
    struct stat st;
    if (fault::Stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        WriteRefused(native + ": not a plain file");
        return SayLineNotAdded(file, text);
    }
    TellDrops tell;
    WaitBound bound;
    const auto keep = [&](const std::string& why) {
        return KeepRun(file, native, KeptChange::Kind::Append, text, why);
    };
    WriteLocks locks;
    const std::string folder = ParentOfNative(native);
    if (!locks.Take(folder, FolderAsNamed(file))) {
        if (locks.busy)
            return keep(WhyBusy(locks.inProcessBusy, folder));
        WriteRefused("the folder " + folder + ": " + ErrorText(errno));
        return SayLineNotAdded(file, text);
    }
    if (kept::Has(native) && MakeKeptLocked(native) == KeptResult::Busy)
        return keep(kBehindKept);
    if (AppendLocked(file, native, text))
        return true;
    if (t_notNow == NotWhole::NoRoom) {
        if (!CallerSaysRefusals())
            Log(file + ": the line \"" + LineShown(text) + "\" could not be written whole (" + t_writeError +
                "): it is kept, and added once there is room");
        const bool kept = keep(WhyNotChanged(t_notNow));
        kept::WaitsForRoom(native, kept);
        return kept;
    }
    if (t_notNow != NotWhole::No)
        return keep(WhyNotChanged(t_notNow));
    return SayLineNotAdded(file, text);
}

}  // namespace plat
