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

// Appends the text to the file with one write() on a descriptor opened for
// appending, never by a rewrite: lines other writers append come before or
// after it, never into it, and none is lost. The caller holds the locks.
// After a last line without a line end it is appended only once that line
// is whole, or has stood so longer than a writer pauses (it gets the line
// end first); until then it is tried again a few times (within the write's
// bound) and then not made now (false, t_notNow: Cut).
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
        std::string line = text;
        for (int attempt = 0;; ++attempt) {
            if (attempt > 0 && (attempt >= kChangeTries || !RetryPause()))
                return NotNow(native, why);
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
                return WriteRefused(native + ": not a plain file");
            char last = '\n';
            if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1)
                return WriteRefused(native + ": cannot be read: " + ErrorText(errno));
            if (last != '\n' && last != '\r') {
                if (!Settled(Observe(native, st))) {
                    if (why != NotWhole::Changing)
                        why = NotWhole::Cut;
                    continue;
                }
                line = "\r\n" + line;
                break;
            }
            // Another program changed it a moment ago: it may write its lines
            // in pieces, and this line end be its pause between two; the file
            // must stay so a moment first.
            if (st.st_size == 0 || !ChangedLatelyByOthers(native, st))
                break;
            struct stat later {};
            if (!SettleWait(kAppendSettle)) {
                if (why == NotWhole::No)
                    why = NotWhole::Unsettled;
                continue;
            }
            if (fstat(fd, &later) == 0 && SameStats(later, st))
                break;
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
        Forget(native);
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
