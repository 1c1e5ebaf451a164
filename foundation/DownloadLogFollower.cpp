#include "foundation/DownloadLogFollower.h"

#include "platform/FileSystem.h"
#include "platform/OwnedThread.h"
#include "platform/PlainFile.h"
#include "platform/Process.h"


#include <algorithm>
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

// The complete lines of the open log between two offsets, read in blocks.
// A line ends at LF (one CR before it is dropped). No line past the line
// bound is held: a longer one is skipped to its end, also across readings
// (`skipping`). A last line without its end is left for a later reading.
class LogLines {
public:
    LogLines(int fd, int64_t from, int64_t to, bool skipping)
        : fd_(fd), pos_(from), to_(to), done_(from), skipping_(skipping)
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
            if (tooLong) {
                partial_.clear();
                skipping_ = nl == std::string::npos;
            } else {
                partial_.append(block_, at_, end - at_);
            }
            at_ = nl == std::string::npos ? block_.size() : nl + 1;
            if (tooLong) {
                done_ = Offset();  // the skipped bytes are not read again
                continue;
            }
            if (nl == std::string::npos)
                continue;
            done_ = Offset();
            line.swap(partial_);
            partial_.clear();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
    }
    // After the last complete (or skipped) line: where the next reading begins.
    int64_t Done() const { return done_; }
    bool Skipping() const { return skipping_; }
    // The part of a line still being written that is held now.
    std::size_t Partial() const { return partial_.size(); }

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
    std::string block_;
    std::size_t at_ = 0;
    std::string partial_;
};

// Where following begins for a log of `size` bytes: after its last complete
// line, so that a line still being written is handed on once complete. Only
// the tail is read; a last line longer than the line bound is skipped.
void FindStart(int fd, int64_t size, int64_t& done, bool& skipping)
{
    done = size;
    skipping = false;
    if (size <= 0)
        return;
    const int64_t tail = std::min<int64_t>(size, int64_t(plat::kLongestLine) + 1);
    std::string bytes(std::size_t(tail), '\0');
    const int64_t n = plat::ReadAt(fd, bytes.data(), bytes.size(), size - tail);
    if (n != tail)
        return;
    bytesRead += uint64_t(n);
    const std::size_t nl = bytes.rfind('\n');
    if (nl != std::string::npos)
        done = size - tail + int64_t(nl) + 1;
    else if (tail == size)
        done = 0;  // the log is one line, still being written
    else
        skipping = true;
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
    bool placed = false;     // where following begins is known
    int64_t lastSize = 0;    // the log's size at the last poll
    int64_t done = 0;        // after the last complete line read
    bool skipping = false;   // inside a line too long to keep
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
    while (!SmartCachingStop) {
        // Open the log; retry every 30 seconds while it cannot be read.
        plat::ReadRefusal why = plat::ReadRefusal::None;
        const int fd = plat::OpenPlainFileForRead(arg.logPath, &why);
        if (fd < 0) {
            if (!Wait(120 * step, step))
                break;
            continue;
        }
        const int64_t size = std::max<int64_t>(FileSizeOf(fd), 0);
        if (!placed) {
            const int64_t start = arg.startSize >= 0 ? std::min(arg.startSize, size) : size;
            FindStart(fd, start, done, skipping);
            lastSize = start;
            placed = true;
        }
        if (!announced) {
            arg.callback("Smart caching routine started");
            announced = true;
        }
        if (size < lastSize) {
            // The log was rewritten: go on after the last line seen, else
            // from its end.
            LogLines all(fd, 0, size, false);
            std::string line;
            bool found = false;
            while (!SmartCachingStop && !lastLine.empty() && all.Next(line))
                if (line == lastLine) {
                    found = true;
                    break;
                }
            if (!found) {
                lastLine.clear();
                while (!SmartCachingStop && all.Next(line)) {
                }
            }
            done = all.Done();
            skipping = all.Skipping();
        }
        if (size != lastSize && !SmartCachingStop) {
            // The new lines, a batch at a time.
            LogLines lines(fd, done, size, skipping);
            std::string line;
            while (!SmartCachingStop && lines.Next(line)) {
                lastLine = line;
                held += line.size();
                queue.push_back(std::move(line));
                NoteHeld(held + lines.Partial());
                if (held >= kBatchBytes)
                    handOn();
            }
            NoteHeld(held + lines.Partial());
            done = lines.Done();
            skipping = lines.Skipping();
        }
        lastSize = size;
        plat::CloseFile(fd);
        const Clock::time_point closed = Clock::now();  // the next poll counts from here
        handOn();
        if (!WaitUntil(closed + std::chrono::milliseconds(arg.pollMs), step))
            break;
    }
    SmartCachingRunning = false;
    arg.callback("Smart caching routine ended");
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

SmartCachingFigures GetSmartCachingFigures() { return {bytesRead.load(), mostHeld.load()}; }
