#include "foundation/DownloadLogFollower.h"

#include "platform/FileSystem.h"
#include "platform/OwnedThread.h"
#include "platform/PlainFile.h"
#include "platform/Process.h"


#include <algorithm>
#include <string_view>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>

std::atomic<bool> SmartCachingRunning{false};
std::atomic<bool> SmartCachingStop{false};

namespace {

using Clock = std::chrono::steady_clock;

// One reading block, and the most bytes of new lines handed on in one batch.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kBatchBytes = 1 << 20;

std::atomic<uint64_t> bytesRead{0};
std::atomic<uint64_t> mostHeld{0};
std::atomic<uint64_t> linesSkipped{0};
std::atomic<bool> following{false};

void NoteHeld(uint64_t held)
{
    uint64_t most = mostHeld.load();
    while (held > most && !mostHeld.compare_exchange_weak(most, held)) {
    }
}

// Sleeps until `end` in steps, testing the stop flag before each; false when
// the stop flag is set.
bool WaitUntil(Clock::time_point end, int stepMs)
{
    while (Clock::now() < end) {
        if (SmartCachingStop)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return !SmartCachingStop;
}

bool Wait(int ms, int stepMs) { return WaitUntil(Clock::now() + std::chrono::milliseconds(ms), stepMs); }

// The bytes kept of the log just before the follower's place: when they are
// no longer there, the log was rewritten under it.
constexpr std::size_t kAnchor = 256;

void KeepTail(std::string& anchor, std::string_view more)
{
    if (more.size() >= kAnchor) {
        anchor.assign(more.substr(more.size() - kAnchor));
        return;
    }
    anchor.append(more);
    if (anchor.size() > kAnchor)
        anchor.erase(0, anchor.size() - kAnchor);
}

// The complete lines of the open log between two offsets, read in blocks.
// A line ends at LF (one CR before it is dropped). No line past the line
// bound is held: a longer one is skipped to its end, also across readings
// (`skipping`). A last line without its end is left for a later reading,
// which goes on where this one stopped with the part already read
// (`partial`, read up to `readTo`): a line being written is read once.
class LogLines {
public:
    LogLines(int fd, int64_t from, int64_t to, bool skipping, std::string anchor = {}, std::string partial = {},
             int64_t readTo = -1)
        : fd_(fd), pos_(readTo >= from ? readTo : from), to_(to), done_(from), skipping_(skipping),
          anchor_(std::move(anchor)), partial_(readTo >= from ? std::move(partial) : std::string())
    {
    }
    // The next complete line; false at the end or on a read error.
    bool Next(std::string& line)
    {
        for (;;) {
            if (at_ == block_.size() && !Fill())
                return false;
            const std::size_t nl = block_.find('\n', at_);
            const std::size_t end = nl == std::string::npos ? block_.size() : nl;
            const bool tooLong = skipping_ || partial_.size() + (end - at_) > plat::kLongestLine;
            const std::size_t next = nl == std::string::npos ? block_.size() : nl + 1;
            if (tooLong) {
                KeepTail(anchor_, partial_);
                KeepTail(anchor_, std::string_view(block_).substr(at_, next - at_));
                partial_.clear();
                skipping_ = nl == std::string::npos;
            } else {
                partial_.append(block_, at_, end - at_);
            }
            at_ = next;
            if (tooLong) {
                done_ = Offset();  // the skipped bytes are not read again
                continue;
            }
            if (nl == std::string::npos)
                continue;
            done_ = Offset();
            KeepTail(anchor_, partial_);
            KeepTail(anchor_, "\n");
            line.swap(partial_);
            partial_.clear();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
    }
    // After the last complete (or skipped) line: where the next reading begins.
    int64_t Done() const { return done_; }
    // The last bytes (at most kAnchor) before Done.
    const std::string& Anchor() const { return anchor_; }
    bool Skipping() const { return skipping_; }
    // The part of a line still being written that is held now.
    std::size_t Partial() const { return partial_.size(); }
    // That part, and where it was read up to, for the next reading.
    std::string TakePartial() { return std::move(partial_); }
    int64_t ReadTo() const { return Offset(); }

private:
    int64_t Offset() const { return pos_ - int64_t(block_.size() - at_); }
    bool Fill()
    {
        if (pos_ >= to_)
            return false;
        block_.resize(std::size_t(std::min<int64_t>(int64_t(kBlock), to_ - pos_)));
        const int64_t n = plat::ReadAt(fd_, block_.data(), block_.size(), pos_);
        if (n <= 0) {
            block_.clear();
            at_ = 0;
            return false;
        }
        block_.resize(std::size_t(n));
        at_ = 0;
        pos_ += n;
        bytesRead += uint64_t(n);
        return true;
    }

    int fd_;
    int64_t pos_, to_, done_;
    bool skipping_;
    std::string anchor_;
    std::string partial_;
    std::string block_;
    std::size_t at_ = 0;
};

// Where following begins for a log of `size` bytes: after its last complete
// line, so that a line still being written is handed on once complete. Only
// the tail is read; a last line longer than the line bound is skipped.
void FindStart(int fd, int64_t size, int64_t& done, bool& skipping, std::string& anchor)
{
    done = size;
    skipping = false;
    anchor.clear();
    if (size <= 0)
        return;
    const int64_t tail = std::min<int64_t>(size, int64_t(plat::kLongestLine) + 1);
    std::string bytes(std::size_t(tail), '\0');
    const int64_t n = plat::ReadAt(fd, bytes.data(), bytes.size(), size - tail);
    if (n != tail)
        return;
    bytesRead += uint64_t(n);
    const std::size_t nl = bytes.rfind('\n');
    if (nl != std::string::npos) {
        done = size - tail + int64_t(nl) + 1;
        KeepTail(anchor, std::string_view(bytes).substr(0, nl + 1));
    } else if (tail == size) {
        done = 0;  // the log is one line, still being written
    } else {
        skipping = true;
        KeepTail(anchor, bytes);
    }
}

// Whether the bytes before `done` are still those the follower read there:
// false when the log was rewritten in place (cut and written again, perhaps
// longer than before).
bool AnchorHolds(int fd, int64_t done, const std::string& anchor)
{
    if (anchor.empty())
        return true;
    if (done < int64_t(anchor.size()))
        return false;
    std::string now(anchor.size(), '\0');
    return plat::ReadAt(fd, now.data(), now.size(), done - int64_t(anchor.size())) == int64_t(now.size()) &&
           now == anchor;
}

// The last bytes (at most kAnchor) before `at`, read from the log.
std::string AnchorAt(int fd, int64_t at)
{
    const int64_t n = std::min<int64_t>(at, int64_t(kAnchor));
    std::string bytes(std::size_t(std::max<int64_t>(n, 0)), '\0');
    if (n <= 0 || plat::ReadAt(fd, bytes.data(), bytes.size(), at - n) != n)
        return {};
    return bytes;
}

// A line of text: no control character but TAB. A line holding NUL is
// part of a binary file.
enum class LineText { Text, NotText, Binary };
LineText TextOf(const std::string& line)
{
    LineText what = LineText::Text;
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0)
            return LineText::Binary;
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            what = LineText::NotText;
    }
    return what;
}

// Whether the path now names another file than the one open (the log was
// rotated or replaced). A path that names nothing, or no plain file, leaves
// the follower with the file it has.
bool ReplacedAtPath(const std::string& path, const plat::FileStamp& open)
{
    plat::FileStamp now;
    return plat::GetFileStamp(path, now) && (now.volume != open.volume || now.id != open.id);
}

int64_t FileSizeOf(int fd) { return plat::OpenFileSize(fd); }

// The follower's thread and what starts and stops it. Never destroyed: the
// thread is joined by StopSmartCaching, and its owner acts when it was not.
std::mutex& FollowerMutex()
{
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}
plat::OwnedThread& FollowerThread()
{
    // Going with the process, the owner tells the follower to stop first.
    struct Owner {
        plat::OwnedThread thread{"download-log follower"};
        ~Owner() { SmartCachingStop = true; }
    };
    static Owner owner;
    return owner.thread;
}

}  // namespace

int SmartCachingThread(SmartCachingArgument arg)
{
    if (SmartCachingRunning.exchange(true))
        return 0;
    plat::SetCurrentThreadLowestPriority();
    const int step = arg.sleepMs > 0 ? arg.sleepMs : 250;
    // The file followed is held open from one poll to the next: a log
    // rotated or replaced at its path is told by its identity, and what was
    // written to the old one before is still read.
    int fd = -1;
    plat::FileStamp openId;
    bool placed = false;     // where following begins is known
    int64_t lastSize = 0;    // the log's size at the last poll; -1: read what is there
    int64_t done = 0;        // after the last complete line read
    bool skipping = false;   // inside a line too long to keep
    std::string anchor;      // the last bytes before `done`
    std::string pending;     // a line still being written: its part read already,
    int64_t pendingTo = -1;  // up to here
    std::string lastLine;
    bool announced = false;
    std::deque<std::string> queue;
    std::size_t held = 0;
    // Hands on what the queue holds, from the oldest, until a stop.
    auto handOn = [&] {
        while (!queue.empty() && !SmartCachingStop) {
            arg.callback(queue.front());
            held -= queue.front().size();
            queue.pop_front();
        }
        queue.clear();
        held = 0;
    };
    auto fromStart = [&] {
        done = 0;
        skipping = false;
        anchor.clear();
        pending.clear();
        pendingTo = -1;
        lastSize = -1;
    };
    // The complete lines between `done` and `size`, a batch at a time. A
    // line that is not text is skipped; one of a binary file (NUL) skips
    // the rest of what is there.
    auto readLines = [&](int64_t size) {
        LogLines lines(fd, done, size, skipping, anchor, std::move(pending), pendingTo);
        pending.clear();
        pendingTo = -1;
        std::string line;
        bool binary = false;
        while (!SmartCachingStop && lines.Next(line)) {
            const LineText text = TextOf(line);
            if (text != LineText::Text)
                ++linesSkipped;
            if (text == LineText::Binary) {
                binary = true;
                break;
            }
            if (text == LineText::NotText)
                continue;
            lastLine = line;
            held += line.size();
            queue.push_back(std::move(line));
            NoteHeld(held + lines.Partial());
            if (held >= kBatchBytes)
                handOn();
        }
        NoteHeld(held + lines.Partial());
        if (binary) {
            done = size;
            skipping = false;
            anchor = AnchorAt(fd, size);
        } else {
            done = lines.Done();
            skipping = lines.Skipping();
            anchor = lines.Anchor();
            pendingTo = lines.ReadTo();
            pending = lines.TakePartial();
        }
    };
    auto openLog = [&]() -> bool {
        plat::ReadRefusal why = plat::ReadRefusal::None;
        fd = plat::OpenPlainFileForRead(arg.logPath, &why);
        if (fd >= 0 && !plat::GetOpenFileStamp(fd, openId)) {
            plat::CloseFile(fd);
            fd = -1;
        }
        return fd >= 0;
    };
    while (!SmartCachingStop) {
        if (fd < 0) {
            // Open the log; retry every 30 seconds while it cannot be read.
            if (!openLog()) {
                if (!Wait(120 * step, step))
                    break;
                continue;
            }
            if (!placed) {
                const int64_t size = std::max<int64_t>(FileSizeOf(fd), 0);
                const int64_t start = arg.startSize >= 0 ? std::min(arg.startSize, size) : size;
                FindStart(fd, start, done, skipping, anchor);
                lastSize = start;
                placed = true;
            } else {
                fromStart();  // a log made again after it was gone: all of it is new
            }
        } else if (ReplacedAtPath(arg.logPath, openId)) {
            // Rotated or replaced: the old file's last lines, then the new
            // file from its start.
            readLines(std::max<int64_t>(FileSizeOf(fd), 0));
            plat::CloseFile(fd);
            fd = -1;
            fromStart();
            if (!openLog()) {
                handOn();
                continue;
            }
        }
        if (!announced) {
            following = true;
            arg.callback(kSmartCachingStarted);
            announced = true;
        }
        const int64_t size = std::max<int64_t>(FileSizeOf(fd), 0);
        if (size < done || !AnchorHolds(fd, done, anchor)) {
            // Rewritten in place (cut, perhaps written again): go on after
            // the last line seen when it is still there, else from its start.
            LogLines all(fd, 0, size, false);
            std::string line;
            bool found = false;
            while (!SmartCachingStop && !lastLine.empty() && all.Next(line))
                if (line == lastLine) {
                    found = true;
                    break;
                }
            if (found) {
                done = all.Done();
                skipping = all.Skipping();
                anchor = all.Anchor();
                pending.clear();
                pendingTo = -1;
                lastSize = -1;
            } else {
                fromStart();
            }
        }
        if (size != lastSize && !SmartCachingStop)
            readLines(size);
        lastSize = size;
        const Clock::time_point looked = Clock::now();  // the next poll counts from here
        handOn();
        if (!WaitUntil(looked + std::chrono::milliseconds(arg.pollMs), step))
            break;
    }
    if (fd >= 0)
        plat::CloseFile(fd);
    SmartCachingRunning = false;
    arg.callback(kSmartCachingEnded);
    return 0;
}

void StartSmartCaching(SmartCachingArgument arg)
{
    // A stop under way (it may serve the window's queue, which may come
    // here) keeps the follower stopped; the next tick starts it.
    std::unique_lock<std::mutex> lock(FollowerMutex(), std::try_to_lock);
    if (!lock.owns_lock())
        return;
    plat::OwnedThread& thread = FollowerThread();
    // A follower still ending (its last callback) is left to end first.
    if (SmartCachingRunning || !thread.Join(std::chrono::milliseconds(0)))
        return;
    SmartCachingStop = false;
    bytesRead = 0;
    mostHeld = 0;
    linesSkipped = 0;
    following = false;
    // Where following begins is taken now, not when the thread first runs
    // (it runs at the lowest priority and may start late).
    if (arg.startSize < 0)
        arg.startSize = std::max<int64_t>(plat::GetFileSize(arg.logPath), 0);
    thread.Start([arg = std::move(arg)] { SmartCachingThread(arg); });
}

bool StopSmartCaching(int waitMs, const std::function<void()>& pump)
{
    SmartCachingStop = true;
    std::lock_guard<std::mutex> lock(FollowerMutex());
    return FollowerThread().Join(std::chrono::milliseconds(std::max(waitMs, 0)), pump);
}

SmartCachingFigures GetSmartCachingFigures()
{
    return {bytesRead.load(), mostHeld.load(), linesSkipped.load(), following.load()};
}
