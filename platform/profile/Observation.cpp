// What the program has seen of each shared file (see Observation.h): the
// files only this program writes, each file's look and since when, this
// program's own writes, and the settle rule built on them.
#include "platform/FaultPoint.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"

#include "platform/profile/Records.h"
#include "platform/profile/Observation.h"
#include "platform/profile/Text.h"
#include "platform/Clock.h"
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
#include <vector>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

namespace profile {

std::mutex& OnlyOursMutex()
{
    static std::mutex m;
    return m;
}

std::vector<std::string>& OnlyOursFiles()
{
    static std::vector<std::string> files;  // native paths
    return files;
}

bool OnlyOursNative(const std::string& native)
{
    std::lock_guard<std::mutex> lock(OnlyOursMutex());
    for (const std::string& f : OnlyOursFiles())
        if (f == native)
            return true;
    return false;
}

}  // namespace profile

void MarkProfileOnlyOurs(const std::string& file)
{
    std::string native;
    if (!ToNative(file, native))
        return;
    // By its name and by the file a link there leads to (writes go there).
    char real[PATH_MAX];
    for (const std::string& at : {native, realpath(native.c_str(), real) ? std::string(real) : native}) {
        if (OnlyOursNative(at))
            continue;
        std::lock_guard<std::mutex> lock(OnlyOursMutex());
        OnlyOursFiles().push_back(at);
    }
}

namespace profile {

// ---- what the program has seen of each shared file ----

// The clock a test sets, published under its mutex: the kept-changes
// writer and other threads read it while a test changes it. Each reader
// takes the clock it found and calls it outside the lock.
using ObservationClockFn = std::function<std::chrono::steady_clock::time_point()>;
std::mutex& ObservationClockMutex()
{
    static std::mutex m;
    return m;
}
std::shared_ptr<const ObservationClockFn>& ObservationClock()
{
    static std::shared_ptr<const ObservationClockFn> clock;
    return clock;
}

std::chrono::steady_clock::time_point SteadyNow()
{
    std::shared_ptr<const ObservationClockFn> clock;
    {
        std::lock_guard<std::mutex> lock(ObservationClockMutex());
        clock = ObservationClock();
    }
    return clock ? (*clock)() : std::chrono::steady_clock::now();
}

std::mutex& ObservedMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, Observed>& ObservedFiles()
{
    static std::unordered_map<std::string, Observed> map;
    return map;
}

bool LooksAsObserved(const Observed& o, const struct stat& st)
{
    return o.dev == st.st_dev && SameInode(o.dev, o.ino, st.st_ino) && o.size == st.st_size && o.mtime.tv_sec == st.st_mtim.tv_sec &&
           o.mtime.tv_nsec == st.st_mtim.tv_nsec && o.ctime.tv_sec == st.st_ctim.tv_sec &&
           o.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Notes the file as it is now (`st`); what the program has seen of it.
// `ours`: it is what the program's own write left.
Observed Observe(const std::string& native, const struct stat& st, bool ours)
{
    const auto now = SteadyNow();
    std::lock_guard<std::mutex> lock(ObservedMutex());
    auto& files = ObservedFiles();
    auto it = files.find(native);
    if (it != files.end() && LooksAsObserved(it->second, st)) {
        if (ours)
            it->second.sawChange = it->second.hadBytesBefore = false;
        return it->second;
    }
    Observed o;
    o.dev = st.st_dev;
    o.ino = st.st_ino;
    o.size = st.st_size;
    o.mtime = st.st_mtim;
    o.ctime = st.st_ctim;
    o.since = now;
    if (it != files.end() && !ours) {
        o.sawChange = true;
        o.hadBytesBefore = it->second.size > 0;
    }
    if (it == files.end() && files.size() >= 4096)
        files.clear();
    files[native] = o;
    return o;
}

bool WatchedFor(const Observed& o, std::chrono::steady_clock::duration time)
{
    return SteadyNow() - o.since > time;
}

namespace {

std::chrono::nanoseconds Between(const struct timespec& later, const struct timespec& earlier)
{
    return std::chrono::seconds(later.tv_sec - earlier.tv_sec) +
           std::chrono::nanoseconds(later.tv_nsec - earlier.tv_nsec);
}

bool Later(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The disk's age of a stamp of the file; none when the disk's clock cannot
// be told or the stamp is ahead of it.
std::optional<std::chrono::nanoseconds> AgeOf(const std::string& native, const struct timespec& stamp)
{
    struct timespec now;
    if (!DiskClockNow(ParentOfNative(native), now))
        return std::nullopt;
    const auto age = Between(now, stamp);
    if (age < -std::chrono::nanoseconds(kStampAhead))
        return std::nullopt;
    return std::max(age, std::chrono::nanoseconds::zero());
}

// Notes that the program has seen the file as observed while it was young.
void NoteSeenFresh(const std::string& native, const Observed& o)
{
    std::lock_guard<std::mutex> lock(ObservedMutex());
    auto it = ObservedFiles().find(native);
    if (it != ObservedFiles().end() && it->second.dev == o.dev && SameInode(o.dev, it->second.ino, o.ino) &&
        it->second.size == o.size && !Later(it->second.mtime, o.mtime) && !Later(o.mtime, it->second.mtime) &&
        !Later(it->second.ctime, o.ctime) && !Later(o.ctime, it->second.ctime))
        it->second.seenFresh = true;
}

}  // namespace

std::optional<std::chrono::nanoseconds> DiskAge(const std::string& native, const Observed& o)
{
    return AgeOf(native, Later(o.ctime, o.mtime) ? o.ctime : o.mtime);
}

// Whether the file as observed has stood unchanged longer than a writer
// pauses part-way through a line (see kWriterPause): by its disk's clock,
// since its modified time (a writer's every write moves it; setting its
// times, a rename or a change of mode moves only the change time, and
// says nothing of a writer at it), and by the program's own watch as well
// once the program has seen it young. A file seen for the first time while
// it is young is not known to stand yet: the script may be part-way
// through a line of it just then (a poll file it rewrites every few
// seconds).
bool Settled(const std::string& native, const Observed& o)
{
    const bool watched = WatchedFor(o, kWriterPause);
    const std::optional<std::chrono::nanoseconds> age = AgeOf(native, o.mtime);
    if (!age)
        return watched;
    if (*age <= kWriterPause) {
        NoteSeenFresh(native, o);
        return false;
    }
    return watched || !o.seenFresh;
}

std::mutex& UnreadableMutex()
{
    static std::mutex m;
    return m;
}

void SayUnreadableForm(const std::string& file, const std::string& native, bool unreadable)
{
    static std::unordered_map<std::string, bool> said;
    {
        std::lock_guard<std::mutex> lock(UnreadableMutex());
        if (!unreadable) {
            said.erase(native);
            return;
        }
        if (said.count(native))
            return;
        if (said.size() > 4096)
            said.clear();
        said[native] = true;
    }
    Log((file.empty() ? native : file) + ": not read: " + kUtf16Refusal);
}

}  // namespace profile

void SetProfileObservationClock(std::function<std::chrono::steady_clock::time_point()> clock)
{
    auto published = clock ? std::make_shared<const ObservationClockFn>(std::move(clock)) : nullptr;
    std::lock_guard<std::mutex> lock(ObservationClockMutex());
    ObservationClock() = std::move(published);
}

void ForgetSharedFileObservations()
{
    std::lock_guard<std::mutex> lock(ObservedMutex());
    ObservedFiles().clear();
}

bool SharedFileSettled(const std::string& file)
{
    std::string native;
    struct stat st;
    if (!ToNative(file, native) || fault::Stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return OnlyOursNative(native) || Settled(native, Observe(native, st));
}

bool SharedFileChangedLately(const std::string& file, std::chrono::steady_clock::duration lately)
{
    std::string native;
    struct stat st;
    if (!ToNative(file, native) || fault::Stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ChangedLatelyByOthers(native, st, lately);
}

bool SharedFileInUnreadableForm(const std::string& file)
{
    std::string native;
    if (!ToNative(file, native))
        return false;
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    char head[2] = {};
    const bool utf16 = fault::Fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 2 &&
                       pread(fd, head, 2, 0) == 2 && IsUtf16Mark(std::string_view(head, 2));
    close(fd);
    return utf16;
}

std::size_t ProfileReadableLength(std::string_view text, const std::string& file)
{
    if (IsUtf16Mark(text)) {
        std::string native;
        SayUnreadableForm(file, ToNative(file, native) ? native : file, true);
        return 0;
    }
    if (EndsInLineEnd(text))
        return text.size();
    std::string native;
    if (!ToNative(file, native))
        return ProfileWholeLength(text);
    if (OnlyOursNative(native))
        return text.size();
    // The text read is the file as it stands, and that has stood long enough.
    struct stat st;
    if (fault::Stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(text.size()) &&
        Settled(native, Observe(native, st)))
        return text.size();
    return ProfileWholeLength(text);
}

namespace profile {

// The file each of our writes left, by native path: one changed since then
// within the last seconds may be in the middle of another program's write.
// Its size and a digest of the bytes written let the program know the file
// as its own where a look at it answers other times or another inode
// number for the same bytes (a network share's client: 2-second stamps,
// inode numbers made up at each look).
struct OwnWrite {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
    bool knowsBytes = false;
    std::size_t digest = 0;
};
std::mutex& OwnWritesMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, OwnWrite>& OwnWrites()
{
    static std::unordered_map<std::string, OwnWrite> map;
    return map;
}

void RememberOwnWrite(const std::string& native, const struct stat& st, const std::string* bytes)
{
    Observe(native, st, true);
    OwnWrite own{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, false, 0};
    if (bytes && off_t(bytes->size()) == st.st_size) {
        own.knowsBytes = true;
        own.digest = std::hash<std::string_view>()(*bytes);
    }
    std::lock_guard<std::mutex> lock(OwnWritesMutex());
    if (OwnWrites().size() > 4096)
        OwnWrites().clear();
    OwnWrites()[native] = own;
}

std::mutex& LandingMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, int>& Landing()
{
    static std::unordered_map<std::string, int> map;
    return map;
}

OwnWriteLanding::OwnWriteLanding(std::string file) : native(std::move(file))
{
    std::lock_guard<std::mutex> lock(LandingMutex());
    ++Landing()[native];
}

OwnWriteLanding::~OwnWriteLanding()
{
    std::lock_guard<std::mutex> lock(LandingMutex());
    if (auto it = Landing().find(native); it != Landing().end() && --it->second <= 0)
        Landing().erase(it);
}

bool OwnWriteLandingNow(const std::string& native)
{
    std::lock_guard<std::mutex> lock(LandingMutex());
    return Landing().count(native) != 0;
}

namespace {

bool SameStamp(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same time as told by two looks, one of which may give it in whole
// units of up to kLately (a share's client rounds its stamps down).
bool SameStampCoarsely(const struct timespec& a, const struct timespec& b)
{
    if (SameStamp(a, b))
        return true;
    if (a.tv_nsec != 0 && b.tv_nsec != 0)
        return false;
    const auto apart = Between(a, b);
    return apart < kLately && apart > -std::chrono::nanoseconds(kLately);
}

// The file as looked at in `st` still holds, byte for byte, what the
// program's write `own` left, though the look answers its times in other
// units or another inode number: a share's client that gives its stamps in
// coarse units (or not, from one look to the next) and makes inode numbers
// up. Only a look of the same size whose times are the write's, told
// coarsely, is read (a rewrite by another program moves them on a disk
// that tells them finely); the bytes read count only when the file stood
// as `st` says through the read.
bool StillHoldsOwnBytes(const std::string& native, const struct stat& st, const OwnWrite& own)
{
    if (!own.knowsBytes || own.dev != st.st_dev || own.size != st.st_size ||
        !SameStampCoarsely(own.mtime, st.st_mtim) || !SameStampCoarsely(own.ctime, st.st_ctim))
        return false;
    const int fd = OpenNativePlainFileForRead(native, nullptr, kLargestWholeRead);
    if (fd < 0)
        return false;
    std::string bytes;
    struct stat after {};
    const bool read = ReadAllFromFile(fd, bytes, uint64_t(own.size) + 1) && fault::Fstat(fd, &after) == 0;
    close(fd);
    return read && S_ISREG(after.st_mode) && after.st_size == st.st_size && off_t(bytes.size()) == st.st_size &&
           SameStamp(after.st_mtim, st.st_mtim) && SameStamp(after.st_ctim, st.st_ctim) &&
           std::hash<std::string_view>()(bytes) == own.digest;
}

}  // namespace

bool IsOwnWrite(const std::string& native, const struct stat& st)
{
    OwnWrite own;
    {
        std::lock_guard<std::mutex> lock(OwnWritesMutex());
        auto it = OwnWrites().find(native);
        if (it == OwnWrites().end())
            return false;
        own = it->second;
    }
    if (own.dev == st.st_dev && SameInode(st.st_dev, own.ino, st.st_ino) && SameStamp(own.mtime, st.st_mtim) &&
        SameStamp(own.ctime, st.st_ctim))
        return true;
    if (!StillHoldsOwnBytes(native, st, own))
        return false;
    // Known by this look from now on (and not seen as a change of it).
    Observe(native, st, true);
    std::lock_guard<std::mutex> lock(OwnWritesMutex());
    auto it = OwnWrites().find(native);
    if (it != OwnWrites().end() && it->second.knowsBytes && it->second.digest == own.digest &&
        it->second.size == own.size) {
        it->second.ino = st.st_ino;
        it->second.mtime = st.st_mtim;
        it->second.ctime = st.st_ctim;
    }
    return true;
}

// Whether another program may have changed the file within `lately`: the
// program saw it change (not by its own write) less than that long ago on
// its own clock. Never a file only this program writes; never by its
// dates, which another machine's or a stepped clock makes say anything.
bool ChangedLatelyByOthers(const std::string& native, const struct stat& st,
                           std::chrono::steady_clock::duration lately)
{
    // A write of this program landing now is its own (not noted as a
    // change: it is remembered as the program's own once in place).
    if (IsOwnWrite(native, st) || OnlyOursNative(native) || OwnWriteLandingNow(native))
        return false;
    const Observed o = Observe(native, st);
    return o.sawChange && SteadyNow() - o.since <= lately;
}

}  // namespace profile

}  // namespace plat
