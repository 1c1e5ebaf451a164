#pragma once
// What the program has seen of each shared file, and when a file counts as
// settled: the files marked as only ours (no other program writes them),
// each file's identity, size and times as last seen and since when (on the
// program's own steady clock), its age by its disk's clock, and the files
// this program's own writes left. Any thread; each table under its own
// mutex, taken alone.
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>

namespace plat::profile {

// A file changed within this time may be in the middle of a write.
constexpr auto kLately = std::chrono::seconds(2);
// A kept change is made, or judged, only from a file that another program
// has left as it is for this long: a writer that rewrites a file from its
// start may pause at a line end for a few seconds.
constexpr auto kKeptSettle = std::chrono::seconds(5);
// A writer that stops part-way through a line may pause there a long while
// (a script that waits on the network mid-line): a file whose last line has
// no line end is whole only once it has stood unchanged this long since its
// last change, by its disk's own clock (its modified time against "now" as
// the same disk tells it: neither the program's clock nor the share's can
// make it look older than it is), and, when the program has seen it so
// while it was younger, for as long on the program's own steady clock too:
// the later of the two guards. A file that was older than this by its
// disk's clock when the program first saw it is whole at once (a list saved
// long ago, read at the start). Where the disk's clock cannot be told (no
// probe can be made in a read-only folder), or the file's stamp is ahead of
// it, the program's own watch alone decides, for the same time.
constexpr auto kWriterPause = std::chrono::seconds(60);
// A stamp ahead of the disk's now by more than this was set, not written
// now: it tells nothing of the file's age.
constexpr auto kStampAhead = std::chrono::seconds(2);

std::chrono::steady_clock::time_point SteadyNow();

// A file as the program last saw it, and since when it has looked so.
struct Observed {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
    std::chrono::steady_clock::time_point since;
    bool sawChange = false;       // the program saw it as something else before (not by its own write)
    bool hadBytesBefore = false;  // and that held bytes
    bool seenFresh = false;       // seen so while it was younger than kWriterPause by its disk's clock
};

bool OnlyOursNative(const std::string& native);
// Notes the file as it is now (`st`); what the program has seen of it.
// `ours`: it is what the program's own write left.
Observed Observe(const std::string& native, const struct stat& st, bool ours = false);
// Whether the file as observed (at `native`) has stood unchanged longer
// than a writer pauses part-way through a line (kWriterPause).
bool Settled(const std::string& native, const Observed& o);
// Whether the program has itself seen the file as observed for longer
// than `time` on its own steady clock.
bool WatchedFor(const Observed& o, std::chrono::steady_clock::duration time);
// How long ago the file as observed last changed by its disk's clock (its
// modified or change time, the later); none when that clock cannot be told
// or the stamp is ahead of it.
std::optional<std::chrono::nanoseconds> DiskAge(const std::string& native, const Observed& o);
// `bytes`: what the write left in the file, when known (the file is then
// known as the program's own by them too, whatever a later look answers of
// its times and inode number).
void RememberOwnWrite(const std::string& native, const struct stat& st, const std::string* bytes = nullptr);
// Held while a write of this program puts its file in place, until the
// write is remembered as its own: a look at the file meanwhile sees this
// program's write landing, not another program's change.
class OwnWriteLanding {
public:
    explicit OwnWriteLanding(std::string native);
    ~OwnWriteLanding();
    OwnWriteLanding(const OwnWriteLanding&) = delete;
    OwnWriteLanding& operator=(const OwnWriteLanding&) = delete;

private:
    std::string native;
};
bool IsOwnWrite(const std::string& native, const struct stat& st);
// Whether another program may have changed the file in the last seconds.
// Says once, naming the file, that it cannot be read in the form it is
// saved in (`unreadable`), while it stays so; a later read that finds it in
// a form it can read forgets that (false).
void SayUnreadableForm(const std::string& file, const std::string& native, bool unreadable);
bool ChangedLatelyByOthers(const std::string& native, const struct stat& st,
                           std::chrono::steady_clock::duration lately = kLately);

}  // namespace plat::profile
