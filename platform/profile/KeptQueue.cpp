#include "platform/profile/KeptQueue.h"

#include "platform/PlatformLog.h"
#include "platform/ProfileIni.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace plat::kept {
namespace {

// The pause between two rounds of the writer while changes are left: it
// grows while nothing can be made (a file left cut), up to the longest.
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr auto kLongestRetryPause = std::chrono::milliseconds(2000);
// Woken by a new change, the writer first lets the moment's other writes go
// by (a command's writes come together): it takes this program's write lock
// in their midst less often, and the window's writes find it free.
constexpr auto kAfterWake = std::chrono::milliseconds(100);
// How long a round waits for the locks of a file; how long the last try at
// the close waits for each file, and in all.
constexpr auto kRoundLockWait = std::chrono::milliseconds(200);
constexpr auto kLastTryPerFile = std::chrono::milliseconds(100);
constexpr auto kLastTryInAll = std::chrono::milliseconds(1000);
// A file away for a moment at the close (renamed aside, cut to nothing or
// being written anew by its owner, or under its owner's lock) is waited
// for, in rounds this far apart, for the close's bound for kept changes
// (kKeptChangesCloseBound) beyond the last try's second.
constexpr auto kLastTryRoundPause = std::chrono::milliseconds(100);
// A change held back a moment (this program's own other write, a file that
// changed just before) and made within this is not news: a file's kept
// changes are said only once another program has held them up this long.
constexpr auto kSayAfter = std::chrono::seconds(10);
// Changes that have waited this long for a file another program rewrites
// without pause are said again, by what they change.
constexpr auto kSayRewrittenAfter = std::chrono::seconds(60);

struct KeptFile {
    std::string file;  // the name for lines
    std::deque<KeptChange> runs;
    // Taken to be made and not yet made: reads and counts still see them,
    // and a change kept meanwhile reads as it will be after them.
    std::vector<KeptChange> taken;
    bool said = false;  // a line said why its changes wait
    bool noRoom = false;  // they wait for room on the disk
    bool cut = false;     // they wait for a whole read: its last line has no line end, and it is fresh
    bool away = false;    // the file is away for a moment (its owner sets it aside or writes it anew)
    bool rewritten = false;      // another program rewrites it again and again
    bool saidRewritten = false;  // the line that its changes wait for that was said
    // Since when its changes wait, and why (another program's doing; empty
    // while only this program's own writes were in the way).
    std::chrono::steady_clock::time_point since;
    std::string why;
    // Writes to do once the file's kept changes are made (by key: one each).
    std::vector<std::pair<std::string, std::function<void()>>> after;
    // The keys of those made at the close too (values this program holds,
    // not counts of the file).
    std::vector<std::string> atClose;
};

struct Store {
    std::mutex m;
    std::condition_variable wake;
    std::unordered_map<std::string, KeptFile> files;  // by native path
    std::vector<std::string> order;                   // natives, in the order first kept
    std::function<KeptResult(const std::string&, std::chrono::milliseconds, bool)> maker;
    std::thread writer;
    // Each stop ends the writers started before it: a writer ends once the
    // count differs from the one it started with, so no stop is missed, nor
    // undone by a second stop that ends first.
    unsigned long long stops = 0;
    int stopping = 0;  // stops under way: no new writer meanwhile
    bool woken = false;
    bool held = false;
    // The file the writer is at: its changes are not settled until what
    // they came to (a red line, a record found gone) is said.
    std::string inHand;
    // The files whose writes to make after their kept changes are under way.
    std::vector<std::string> afterInHand;
};

// Never destroyed: the writer is ended by StopWriter, not by a static
// destructor.
Store& S()
{
    static Store* store = new Store;
    return *store;
}

std::atomic<std::size_t> g_kept{0};  // files with kept changes
std::atomic<unsigned long long> g_version{0};
std::atomic<unsigned long long> g_drops{0};  // taken runs dropped (changed under the store's lock)

// Under the store's lock.
void Forget(Store& s, const std::string& native)
{
    if (s.files.erase(native)) {
        g_kept = s.files.size();
        std::erase(s.order, native);
    }
    ++g_version;
}

// The number of edits packed in an edit run.
std::size_t EditsIn(const std::string& bytes)
{
    // Each edit is a flags byte and its NUL-ended parts (see Kept.cpp).
    std::size_t nuls = 0;
    for (char c : bytes)
        nuls += c == '\0';
    return nuls / kEditParts;
}

std::size_t ChangesIn(const KeptChange& run) { return run.changes; }

// The most changes a line of dropped kept changes names.
constexpr std::size_t kChangesNamed = 20;

// A few words on what a run held, for the line that drops it.
std::string Describe(const KeptChange& run)
{
    if (run.kind == KeptChange::Kind::Append) {
        // Every line: each may be a command the user gave.
        std::string out;
        for (std::size_t at = 0; at < run.bytes.size();) {
            std::size_t end = run.bytes.find_first_of("\r\n", at);
            if (end == std::string::npos)
                end = run.bytes.size();
            if (end > at)
                out += (out.empty() ? "\"" : ", \"") + run.bytes.substr(at, end - at) + "\"";
            at = end + 1;
        }
        return out;
    }
    // Each change named once (one asked twice is named once), as many as a
    // line can show: the user's change among a command's.
    std::string out;
    std::set<std::string> named;
    std::size_t shown = 0, same = 0, pos = 0;
    while (pos < run.bytes.size() && shown < kChangesNamed) {
        const char flags = run.bytes[pos++];
        std::string parts[kEditParts];  // section, key, value, the value read, the record, an earlier value
        for (std::string& part : parts) {
            const std::size_t end = run.bytes.find('\0', pos);
            part = run.bytes.substr(pos, end - pos);
            pos = end + 1;
        }
        std::string change = "[" + parts[0] + "]";
        if (flags & 1)
            change += " " + parts[1] + ((flags & 2) ? "=" + parts[2] : " deleted");
        else
            change += " deleted";
        if (!named.insert(change).second) {
            ++same;
            continue;
        }
        out += (shown++ ? ", " : "") + change;
    }
    const std::size_t total = ChangesIn(run);
    if (total > shown + same)
        out += " and " + std::to_string(total - shown - same) + " more";
    return out;
}

// The files whose changes have waited long enough on another program to be
// said, with the reason; marked as said. Under the store's lock.
std::vector<std::pair<std::string, std::string>> DueToBeSaid(Store& s)
{
    std::vector<std::pair<std::string, std::string>> due;
    const auto now = std::chrono::steady_clock::now();
    for (const std::string& native : s.order) {
        KeptFile& f = s.files.at(native);
        if (!f.said && !f.why.empty() && !f.runs.empty() && now - f.since >= kSayAfter) {
            f.said = true;
            due.emplace_back(f.file, f.why);
        }
    }
    return due;
}

void SayKeptLine(const std::string& file, const std::string& why)
{
    Note(file + ": the change is kept and made as soon as it can be: " + why);
}

// The files whose changes have waited a minute for another program that
// rewrites the file without pause: the line for each (once). Under the
// store's lock.
std::vector<std::string> DueRewritten(Store& s)
{
    std::vector<std::string> due;
    const auto now = std::chrono::steady_clock::now();
    for (const std::string& native : s.order) {
        KeptFile& f = s.files.at(native);
        if (f.saidRewritten || !f.rewritten || (f.runs.empty() && f.taken.empty()) || now - f.since < kSayRewrittenAfter)
            continue;
        f.saidRewritten = true;
        std::string what;
        for (const KeptChange& run : f.taken)
            what += (what.empty() ? "" : ", ") + Describe(run);
        for (const KeptChange& run : f.runs)
            what += (what.empty() ? "" : ", ") + Describe(run);
        due.push_back(what + " waits: " + f.file + " is rewritten by another program every few seconds");
    }
    return due;
}

// The writes waiting for files whose kept changes are all made; taken.
// Under the store's lock.
// At the close (`last`) only those to be made then; the others stay, said
// as not written.
std::vector<std::function<void()>> TakeAfterWrites(Store& s, bool last)
{
    std::vector<std::function<void()>> due;
    s.afterInHand.clear();
    for (auto it = s.files.begin(); it != s.files.end();) {
        KeptFile& f = it->second;
        if (f.runs.empty() && f.taken.empty()) {
            std::vector<std::pair<std::string, std::function<void()>>> left;
            for (auto& [key, write] : f.after) {
                if (!last || std::find(f.atClose.begin(), f.atClose.end(), key) != f.atClose.end()) {
                    due.push_back(std::move(write));
                    if (std::find(s.afterInHand.begin(), s.afterInHand.end(), it->first) == s.afterInHand.end())
                        s.afterInHand.push_back(it->first);
                } else
                    left.emplace_back(key, std::move(write));
            }
            f.after = std::move(left);
            std::erase_if(f.atClose, [&](const std::string& key) {
                return std::none_of(f.after.begin(), f.after.end(), [&](const auto& w) { return w.first == key; });
            });
            const std::string native = it->first;
            ++it;
            if (s.files.at(native).after.empty())
                Forget(s, native);
        } else {
            ++it;
        }
    }
    return due;
}

void WriterLoop(unsigned long long stops)
{
    Store& s = S();
    std::unique_lock<std::mutex> lock(s.m);
    // Checked under the lock of the wait: a stop is seen however it comes.
    const auto stopped = [&] { return s.stops != stops; };
    auto pause = kRetryPause;
    for (;;) {
        if (s.wake.wait_for(lock, pause, [&] { return stopped() || s.woken; })) {
            pause = kRetryPause;  // woken by a new change
            s.wake.wait_for(lock, kAfterWake, stopped);
        }
        s.woken = false;
        const bool last = stopped();
        if (s.held && !last)
            continue;
        auto maker = s.maker;
        lock.unlock();
        bool left = false;
        // The last try: in rounds while changes are left, within about a
        // second, and the close's bound for kept changes more while a file
        // they wait for is away for a moment (it comes back, whole, once its
        // owner has set it in place again). No file is waited for long at
        // a time.
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + kLastTryInAll;
        const auto awayUntil = start + kLastTryInAll + kKeptChangesCloseBound;
        std::vector<std::string> wasAway;  // found away in this last try: waited for until made or the bound
        for (bool first = true;; first = false) {
            std::vector<std::string> natives;
            bool awayLeft = false;
            {
                std::lock_guard<std::mutex> listed(s.m);
                // Every file once; then those whose changes are left (not
                // only writes waiting for them).
                for (const std::string& native : s.order) {
                    const KeptFile& f = s.files.at(native);
                    if (!first && f.runs.empty() && f.taken.empty())
                        continue;
                    natives.push_back(native);
                    if (f.away && std::find(wasAway.begin(), wasAway.end(), native) == wasAway.end())
                        wasAway.push_back(native);
                    // (Back in its place, it may still be busy a moment.)
                    awayLeft = awayLeft || std::find(wasAway.begin(), wasAway.end(), native) != wasAway.end();
                }
            }
            if (!first) {
                const auto now = std::chrono::steady_clock::now();
                const auto end = awayLeft ? awayUntil : until;
                if (!last || natives.empty() || now >= end)
                    break;
                // (Short of the end: the last round still has a try's time.)
                std::this_thread::sleep_for(std::clamp<std::chrono::steady_clock::duration>(
                    end - kLastTryPerFile - now, std::chrono::steady_clock::duration::zero(), kLastTryRoundPause));
                left = false;
            }
            const auto roundEnd = !first && awayLeft ? awayUntil : until;
            for (const std::string& native : natives) {
                auto bound = kRoundLockWait;
                if (last) {
                    // The close waits for no file long, and for all about a
                    // second (longer only for a file away for a moment).
                    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
                        roundEnd - std::chrono::steady_clock::now());
                    if (rest <= std::chrono::milliseconds::zero())
                        break;
                    bound = std::min<std::chrono::milliseconds>(kLastTryPerFile, rest);
                }
                {
                    std::lock_guard<std::mutex> hand(s.m);
                    s.inHand = native;
                }
                const bool busy = maker && maker(native, bound, last) == KeptResult::Busy;
                {
                    std::lock_guard<std::mutex> hand(s.m);
                    s.inHand.clear();
                }
                if (busy)
                    left = true;
            }
            if (!last)
                break;
        }
        lock.lock();
        const auto due = DueToBeSaid(s);
        const auto rewritten = last ? std::vector<std::string>() : DueRewritten(s);
        auto afterWrites = TakeAfterWrites(s, last);
        if (!afterWrites.empty() || !due.empty() || !rewritten.empty()) {
            lock.unlock();
            for (const auto& [file, why] : due)
                SayKeptLine(file, why);
            for (const std::string& line : rewritten)
                Note(line);
            for (auto& write : afterWrites)
                write();
            lock.lock();
        }
        s.afterInHand.clear();
        if (last)
            return;
        left = left || !s.files.empty();
        // While changes are left, again after a pause; else when woken.
        if (!left)
            pause = std::chrono::hours(1);
        else if (pause >= std::chrono::hours(1))
            pause = kRetryPause;
        else
            pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestRetryPause);
    }
}

// The file's entry, listed last when new. Under the store's lock.
KeptFile& Listed(Store& s, const std::string& file, const std::string& native)
{
    auto [it, added] = s.files.try_emplace(native);
    if (added) {
        it->second.file = file;
        it->second.since = std::chrono::steady_clock::now();
        s.order.push_back(native);
        g_kept = s.files.size();
    }
    return it->second;
}

// Starts the writer, or wakes it. Under the store's lock.
void WakeWriter(Store& s)
{
    if (!s.writer.joinable() && s.stopping == 0) {
        s.writer = std::thread(WriterLoop, s.stops);
    } else {
        s.woken = true;
        s.wake.notify_all();
    }
}

}  // namespace

bool Keep(const std::string& file, const std::string& native, KeptChange change, const std::string& why,
          bool quiet, std::optional<unsigned long long> dropsSeen)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    // Packed with a run laid over that is dropped now: its values were
    // never on disk.
    if (dropsSeen && *dropsSeen != g_drops.load())
        return false;
    KeptFile& kept = Listed(s, file, native);
    if (kept.runs.empty() && kept.taken.empty())
        kept.since = std::chrono::steady_clock::now();  // only writes were waiting for it
    // The reason said, should it wait long: the first that is not this
    // program's own writes.
    if (!quiet && kept.why.empty())
        kept.why = why;
    auto& runs = kept.runs;
    if (change.kind == KeptChange::Kind::Edits)
        change.changes = EditsIn(change.bytes);
    if (!runs.empty() && runs.back().kind == change.kind) {
        runs.back().bytes += change.bytes;
        runs.back().changes += change.changes;
    } else
        runs.push_back(std::move(change));
    ++g_version;
    WakeWriter(s);
    return true;
}

unsigned long long DropsSoFar() { return g_drops.load(); }

void SayKept(const std::string& native, const std::string& why)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.files.find(native);
    if (it != s.files.end() && !it->second.said)
        it->second.why = why;  // said by the writer once it has waited long
}

void WaitsForRoom(const std::string& native, bool noRoom)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (auto it = s.files.find(native); it != s.files.end())
        it->second.noRoom = noRoom;
}

void WaitsForLineEnd(const std::string& native, bool cut)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (auto it = s.files.find(native); it != s.files.end())
        it->second.cut = cut;
}

void WaitsAway(const std::string& native, bool away)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (auto it = s.files.find(native); it != s.files.end())
        it->second.away = away;
}

void WaitsRewritten(const std::string& native, bool rewritten)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (auto it = s.files.find(native); it != s.files.end())
        it->second.rewritten = rewritten;
}

std::optional<std::chrono::steady_clock::time_point> WaitingSince(const std::string& native)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    const auto it = s.files.find(native);
    if (it == s.files.end() || (it->second.runs.empty() && it->second.taken.empty()))
        return std::nullopt;
    return it->second.since;
}

void WriteAfterKept(const std::string& file, const std::string& native, const std::string& key,
                    std::function<void()> write, bool atClose)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    KeptFile& listed = Listed(s, file, native);
    if (atClose && std::find(listed.atClose.begin(), listed.atClose.end(), key) == listed.atClose.end())
        listed.atClose.push_back(key);
    auto& after = listed.after;
    auto same = std::find_if(after.begin(), after.end(), [&](const auto& w) { return w.first == key; });
    if (same != after.end())
        same->second = std::move(write);
    else
        after.emplace_back(key, std::move(write));
    WakeWriter(s);
}

bool HasChanges(const std::string& native)
{
    if (!Any())
        return false;
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    const auto it = s.files.find(native);
    return it != s.files.end() && (!it->second.runs.empty() || !it->second.taken.empty());
}

bool AnyChanges()
{
    if (!Any())
        return false;
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    for (const auto& [native, f] : s.files)
        if (!f.runs.empty() || !f.taken.empty())
            return true;
    return false;
}

bool TakeBackAfterWrite(const std::string& native, const std::string& key)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    const auto it = s.files.find(native);
    if (it == s.files.end())
        return false;
    KeptFile& f = it->second;
    const std::size_t before = f.after.size();
    std::erase_if(f.after, [&](const auto& w) { return w.first == key; });
    std::erase(f.atClose, key);
    const bool taken = f.after.size() != before;
    if (taken && f.after.empty() && f.runs.empty() && f.taken.empty())
        Forget(s, native);
    return taken;
}

bool Any() { return g_kept.load() != 0; }

bool Has(const std::string& native)
{
    if (!Any())
        return false;
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    return s.files.count(native) != 0;
}

namespace {

std::size_t CountLocked(const Store& s, const std::string& native)
{
    std::size_t n = 0;
    for (const auto& [at, kept] : s.files)
        if (native.empty() || at == native) {
            for (const KeptChange& run : kept.taken)
                n += ChangesIn(run);
            for (const KeptChange& run : kept.runs)
                n += ChangesIn(run);
        }
    return n;
}

}  // namespace

std::size_t Count(const std::string& native)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    return CountLocked(s, native);
}

bool Settled(const std::string& native)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.inHand.empty() && (native.empty() || s.inHand == native))
        return false;
    if (native.empty() ? !s.afterInHand.empty()
                       : std::find(s.afterInHand.begin(), s.afterInHand.end(), native) != s.afterInHand.end())
        return false;
    return CountLocked(s, native) == 0;
}

unsigned long long Version() { return g_version.load(); }

std::vector<KeptChange> Take(const std::string& native, std::string& file)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.files.find(native);
    if (it == s.files.end())
        return {};
    file = it->second.file;
    std::vector<KeptChange> runs(it->second.runs.begin(), it->second.runs.end());
    it->second.runs.clear();
    it->second.taken = runs;
    ++g_version;
    return runs;
}

bool Finish(const std::string& native)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.files.find(native);
    if (it == s.files.end())
        return false;
    const bool said = it->second.said;
    it->second.taken.clear();
    ++g_version;
    if (it->second.runs.empty()) {
        if (it->second.after.empty()) {
            Forget(s, native);
        } else {
            it->second.said = false, it->second.why.clear();  // its writes are made by the writer
            if (!s.writer.joinable())
                WakeWriter(s);
        }
    }
    return said;
}

std::vector<KeptChange> DropTaken(const std::string& native, std::size_t index,
                                  const std::function<std::string(const std::string& packed)>& rewrite)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.files.find(native);
    if (it == s.files.end() || index >= it->second.taken.size())
        return {};
    std::vector<KeptChange>& taken = it->second.taken;
    taken[index].bytes.clear();
    taken[index].changes = 0;
    for (std::size_t i = index + 1; i < taken.size(); ++i)
        if (taken[i].kind == KeptChange::Kind::Edits)
            taken[i].bytes = rewrite(taken[i].bytes);
    for (KeptChange& run : it->second.runs)
        if (run.kind == KeptChange::Kind::Edits)
            run.bytes = rewrite(run.bytes);
    ++g_drops;
    ++g_version;
    return std::vector<KeptChange>(taken.begin() + long(index) + 1, taken.end());
}

void PutBack(const std::string& file, const std::string& native, std::vector<KeptChange> runs)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (auto taken = s.files.find(native); taken != s.files.end())
        taken->second.taken.clear();
    ++g_version;
    if (runs.empty())
        return;
    auto [it, added] = s.files.try_emplace(native);
    if (added) {
        it->second.file = file;
        it->second.since = std::chrono::steady_clock::now();
        s.order.insert(s.order.begin(), native);
        g_kept = s.files.size();
    }
    auto& kept = it->second.runs;
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (!kept.empty() && kept.front().kind == run->kind) {
            kept.front().bytes.insert(0, run->bytes);
            kept.front().changes += run->changes;
        } else
            kept.push_front(std::move(*run));
    }
    ++g_version;
}

std::vector<std::string> EditRuns(const std::string& native, std::size_t* taken)
{
    std::vector<std::string> runs;
    if (taken)
        *taken = 0;
    if (!Any())
        return runs;
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.files.find(native);
    if (it != s.files.end()) {
        for (const KeptChange& run : it->second.taken)
            if (run.kind == KeptChange::Kind::Edits)
                runs.push_back(run.bytes);
        if (taken)
            *taken = runs.size();
        for (const KeptChange& run : it->second.runs)
            if (run.kind == KeptChange::Kind::Edits)
                runs.push_back(run.bytes);
    }
    return runs;
}

void RewriteEditRuns(const std::string& native, const std::function<std::string(const std::string& packed)>& rewrite)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.files.find(native);
    if (it == s.files.end())
        return;
    for (KeptChange& run : it->second.runs)
        if (run.kind == KeptChange::Kind::Edits)
            run.bytes = rewrite(run.bytes);
    ++g_version;
}

void SayDropped(const std::string& file, const KeptChange& run, const std::string& why)
{
    const std::size_t changes = ChangesIn(run);
    Log(file + ": " + std::to_string(changes) + (changes == 1 ? " kept change is" : " kept changes are") +
        " dropped (" + why + "): " + Describe(run));
}

void SayWritten(const std::string& file) { Note(file + ": the changes kept for it are written"); }

void SetMaker(std::function<KeptResult(const std::string& native, std::chrono::milliseconds bound, bool last)> maker)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    s.maker = std::move(maker);
}

void Hold(bool hold)
{
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    s.held = hold;
    s.woken = true;
    s.wake.notify_all();
}

std::vector<std::pair<std::string, KeptChange>> StopWriter()
{
    std::vector<std::pair<std::string, KeptChange>> dropped;
    Store& s = S();
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(s.m);
        ++s.stops;
        ++s.stopping;
        s.wake.notify_all();
        writer = std::move(s.writer);
    }
    if (writer.joinable())
        writer.join();
    std::lock_guard<std::mutex> lock(s.m);
    for (const std::string& native : s.order) {
        const KeptFile& f = s.files.at(native);
        const char* const why =
            f.noRoom ? "the program closed before it could be written: there was no room on its disk"
            : f.cut  ? "the program closed before it could be written: the file did not end in a line end and had "
                       "not stood unchanged for a minute"
                     : "the program closed before it could be written";
        for (const KeptChange& run : f.runs) {
            SayDropped(f.file, run, why);
            if (run.kind == KeptChange::Kind::Edits)
                dropped.emplace_back(f.file, run);
        }
        // What was to be counted from the file and written once it could be.
        for (const auto& [key, write] : f.after)
            Log(f.file + ": " + key + " not written (" + why + ")");
    }
    s.files.clear();
    s.order.clear();
    g_kept = 0;
    ++g_version;
    --s.stopping;
    return dropped;
}

}  // namespace plat::kept
