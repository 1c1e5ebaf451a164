#pragma once
// Changes to shared files that could not be made when they were asked (the
// folder's lock held by another program, a file another program is still
// writing) are kept here and made later, by one writer thread.
//
// - Kept per file (by native path), in the order asked; a change asked for a
//   file that has kept changes goes behind them, so the order of the writes
//   to a file and a key is kept. Consecutive changes of one kind are held as
//   one run.
// - Reads of a profile file see its kept edits (Cache.cpp lays them over
//   the file as read).
// - The writer thread is owned here: started by the first kept change, it
//   asks the maker (installed by Kept.cpp) to make each file's changes,
//   again after a pause (0.2 s, growing to 2 s) while any is left. The next
//   write of the same file, on any thread, makes them first too. StopProfileWriter (ProfileIni.h)
//   ends and joins it after one last try (about a second in all, longer
//   while a file is away for a moment); what is still kept then is said in
//   red as dropped.
// - Lines: a change held back a moment and made within a few seconds is
//   not said. A plain line says a file's changes are kept once another
//   program has held them up for a few seconds (never for this program's
//   own writes), and another when they are then written; a red one says
//   each run dropped. Changes still waiting a minute for a file another
//   program rewrites every few seconds are said once more, by what they
//   change (they keep being tried).
// - A write that may not be kept (a count of the file itself) can ask to be
//   made again once the file's kept changes are made (WriteAfterKept).
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct KeptChange {
    enum class Kind { Edits, Append };
    Kind kind = Kind::Edits;
    // Edits: the profile edits in Kept.cpp's packed form (per edit a
    // flags byte, then section, key, value and the value read there when it
    // was kept, each ended by a NUL);
    // Append: the text to add at the end of the file.
    std::string bytes;
    // The single changes the run holds (Keep counts those of an edit run).
    std::size_t changes = 1;
};

// What one try at a file's kept changes came to.
enum class KeptResult {
    Made,   // every run written (or said as dropped for a reason of its own)
    Busy,   // left kept: the lock or a whole read could not be had yet
};

namespace kept {

// The NUL-ended parts after the flags byte of each packed edit (see Kept.cpp).
constexpr std::size_t kEditParts = 6;

// Keeps `change` behind what is kept for `native` (`file`: the name for
// lines). `why` is the reason said should the change wait a few seconds;
// `quiet`: it is no reason to say (this program's own writes were in the
// way, or the change only goes behind others). `dropsSeen`: the count of
// drops (DropsSoFar) before the change was packed with what is kept laid
// over; when a run was dropped since, nothing is kept and false is
// answered (the change is to be packed again, without it).
bool Keep(const std::string& file, const std::string& native, KeptChange change, const std::string& why,
          bool quiet = false, std::optional<unsigned long long> dropsSeen = std::nullopt);
// How many taken runs were dropped so far (DropTaken), of any file.
unsigned long long DropsSoFar();
// Why the file's kept changes wait now: another program's doing, said by
// the writer once they have waited a few seconds (and not said before).
void SayKept(const std::string& native, const std::string& why);
// The file's kept changes wait for room on its disk (said with them if
// they are dropped at the close); false once they wait for another reason.
void WaitsForRoom(const std::string& native, bool noRoom);
// The file's kept changes wait for a whole read of it: its last line has no
// line end and it has not stood unchanged for a minute (said with them if
// they are dropped at the close); false once they wait for another reason.
void WaitsForLineEnd(const std::string& native, bool cut);
// The file's kept changes wait for the file, away for a moment (missing,
// cut to nothing or being written anew by its owner): the close's last try
// waits for it (within kKeptChangesCloseBound); false once they wait for
// another reason.
void WaitsAway(const std::string& native, bool away);
// Runs `write` on the writer thread once the file's kept changes are made
// (or at once, when none are); a later call with the same `key` replaces
// it. Not run at the close (named there, in red, as not written), unless
// `atClose`: then made in the writer's last try too, once the file's kept
// changes are made.
void WriteAfterKept(const std::string& file, const std::string& native, const std::string& key,
                    std::function<void()> write, bool atClose = false);
// The file's kept changes wait because another program rewrites it again
// and again (it never stands still for their turn); false once they wait
// for another reason.
void WaitsRewritten(const std::string& native, bool rewritten);
// Since when the file's changes have waited (none when none are kept).
std::optional<std::chrono::steady_clock::time_point> WaitingSince(const std::string& native);
// Whether changes of the file are kept (not only writes waiting for the
// writer): what reads lay over the file.
bool HasChanges(const std::string& native);
// Whether any file has changes kept (HasChanges of some file; a look at
// each file kept, not at every file asked about).
bool AnyChanges();
// Takes a write given to WriteAfterKept out before it ran (its work was
// made by another): true when it was still waiting.
bool TakeBackAfterWrite(const std::string& native, const std::string& key);
// Whether anything is kept at all (cheap: reads look here first).
bool Any();
bool Has(const std::string& native);
std::size_t Count(const std::string& native = {});
// No change is kept, and the writer is not at the file (what its changes
// came to is said, the writes waiting for them made).
bool Settled(const std::string& native = {});
// Counts every change to the store: a copy built from the kept edits is
// current while the version is.
unsigned long long Version();
// Takes every run kept for the file, in order (`file` gets its name). The
// file stays listed (Has) while they are made, so that a change asked
// meanwhile goes behind them and is not said as a new one; reads and counts
// still see the runs taken until PutBack or Finish.
std::vector<KeptChange> Take(const std::string& native, std::string& file);
// The run `index` of those Take gave is dropped (the disk refused it):
// reads no longer see it, nor is it counted. The edit runs after it, taken
// or kept since, were read with it laid over: each, in order, becomes what
// `rewrite` makes of it. Answers the taken runs after it, as they are now.
std::vector<KeptChange> DropTaken(const std::string& native, std::size_t index,
                                  const std::function<std::string(const std::string& packed)>& rewrite);
// Puts runs taken but not made back in front of what was kept since.
void PutBack(const std::string& file, const std::string& native, std::vector<KeptChange> runs);
// After the runs taken were made: the file is no longer listed, unless a
// change was kept for it since. True when the file's kept changes were
// said (its written line is due then).
bool Finish(const std::string& native);
// The edit runs kept for the file, in order (for reads); `taken` (if given)
// gets how many of them, from the first, the writer has taken to make.
std::vector<std::string> EditRuns(const std::string& native, std::size_t* taken = nullptr);
// Replaces each edit run kept (not taken) for the file, in order, by what
// `rewrite` makes of it (the edits read again after this program's write).
void RewriteEditRuns(const std::string& native, const std::function<std::string(const std::string& packed)>& rewrite);
// Says in red that a run is dropped, with the reason.
void SayDropped(const std::string& file, const KeptChange& run, const std::string& why);
// A plain line: the file's kept changes are written.
void SayWritten(const std::string& file);

// The maker: tries the file's kept changes, waiting for its locks at most
// `bound` (`last`: the try at the close, its whole work within `bound`).
// Installed by Kept.cpp.
void SetMaker(std::function<KeptResult(const std::string& native, std::chrono::milliseconds bound, bool last)> maker);
// While held (a test seam), the writer makes nothing until its last try.
void Hold(bool hold);
// Ends and joins the writer thread after its last try; what is left is said
// in red as dropped and forgotten. A later Keep starts a new writer.
// Answers the edit runs dropped so (each with its file's name), for the
// caller to tell whom a drop concerns once nothing is kept any more.
std::vector<std::pair<std::string, KeptChange>> StopWriter();

}  // namespace kept
}  // namespace plat
