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
// Noted by native path.
enum class OthersAtIt { No, FirstLook, Lately };
OthersAtIt OthersMayBeAtIt(const std::string& native, bool changedLately)
{
    static std::mutex m;
    static std::unordered_map<std::string, std::chrono::steady_clock::time_point> seen;  // others last seen at it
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
        const bool existed = stat(native.c_str(), &st) == 0;
        if (existed && !S_ISREG(st.st_mode))
            return WriteRefused(native + ": not a plain file");
        // Never waits: not for a reader of a pipe, nor for a lease.
        const int fd = open(native.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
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
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
                return WriteRefused(native + ": not a plain file");
            char head[2] = {};
            if (st.st_size >= 2 && pread(fd, head, 2, 0) == 2 && IsUtf16Mark(std::string_view(head, 2)))
                return WriteRefused(native + ": " + kUtf16Refusal);
            char last = '\n';
            if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1)
                return WriteRefused(native + ": cannot be read: " + ErrorText(errno));
            if (last != '\n' && last != '\r') {
                if (!Settled(Observe(native, st))) {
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
            const OthersAtIt others =
                st.st_size == 0 ? OthersAtIt::No : OthersMayBeAtIt(native, ChangedLatelyByOthers(native, st));
            if (others == OthersAtIt::No)
                break;
            if (!SettleWait(kAppendSettle)) {
                // This thread does not wait: behind a line end of its own
                // while another program has been at the file lately.
                behindOwnLineEnd = others == OthersAtIt::Lately;
                break;
            }
            struct stat later {};
            if (fstat(fd, &later) == 0 && SameStats(later, st))
                break;
            OthersMayBeAtIt(native, true);
            why = NotWhole::Changing;
        }
        struct stat named {};
        if (stat(native.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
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
                wrote = write(fd, line.data(), line.size());
            while (wrote < 0 && errno == EINTR);
            if (wrote != ssize_t(line.size())) {
                const std::string error =
                    wrote < 0 ? ErrorText(errno) : "only " + std::to_string(wrote) + " bytes written";
                Log(file + ": could not be written (" + error + ")");
                return WriteRefused(native + ": " + error);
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
        if (fstat(fd, &after) == 0 && end >= 0 && after.st_size == end)
            RememberOwnWrite(native, after);
        return true;
    }
}

}  // namespace profile

bool AppendToSharedFile(const std::string& file, const std::string& text)
{
    t_writeError.clear();
    t_lastKept = false;
    std::string native;
    if (!ToNative(file, native))
        return WriteRefused(file + ": no folder on this system (is its drive letter mapped?)");
    native = WriteTarget(native);
    struct stat st;
    if (stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return WriteRefused(native + ": not a plain file");
    TellDrops tell;
    WaitBound bound;
    const auto keep = [&](const std::string& why) {
        return KeepRun(file, native, KeptChange::Kind::Append, text, why);
    };
    WriteLocks locks;
    const std::string folder = ParentOfNative(native);
    if (!locks.Take(folder)) {
        if (locks.busy)
            return keep(WhyBusy(locks.inProcessBusy, folder));
        return WriteRefused("the folder " + folder + ": " + ErrorText(errno));
    }
    if (kept::Has(native) && MakeKeptLocked(native) == KeptResult::Busy)
        return keep(kBehindKept);
    if (AppendLocked(file, native, text))
        return true;
    if (t_notNow != NotWhole::No)
        return keep(WhyNotChanged(t_notNow));
    return false;
}

}  // namespace plat
