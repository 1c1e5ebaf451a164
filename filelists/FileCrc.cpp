#include "filelists/FileCrc.h"

#include <cstdlib>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "filelists/Crc32.h"
#include "filelists/Throughput.h"
#include "platform/FileTime.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SequentialFile.h"

namespace {

std::atomic<int> gReadingMode{1};
std::atomic<const std::atomic<bool>*> gStopFlag{nullptr};

struct FreeDeleter {
    void operator()(void* p) const { plat::FreeAlignedBuffer(p); }
};

// One aligned read buffer per thread, kept between files.
unsigned char* ThreadBuffer()
{
    thread_local std::unique_ptr<unsigned char, FreeDeleter> buffer;
    if (!buffer)
        buffer.reset(static_cast<unsigned char*>(plat::AllocateAlignedBuffer(kCrcReadBlock)));
    return buffer.get();
}

bool StopRequested(const FileCrcOptions& o)
{
    const std::atomic<bool>* flag = gStopFlag.load(std::memory_order_relaxed);
    if (flag && !flag->load(std::memory_order_relaxed))
        return true;
    return o.cancel && o.cancel();
}

// Hashes the blocks one reading thread hands it, on a thread of its own:
// reading the next block, or the next file, goes on while the last one is
// hashed. Blocks are hashed in the order they were handed over; a file's
// result leaves through `finished` once its last block is hashed.
class BlockHasher {
public:
    using Finished = std::function<void(size_t index, const FileCrcResult& result)>;

    explicit BlockHasher(Finished finished) : finished_(std::move(finished))
    {
        for (auto& b : buffers_) {
            b.reset(static_cast<unsigned char*>(plat::AllocateAlignedBuffer(kCrcReadBlock)));
            if (b)
                free_.push_back(b.get());
        }
        usable_ = free_.size() == std::size(buffers_);
        thread_ = std::thread([this] { Run(); });
    }
    ~BlockHasher()
    {
        {
            std::lock_guard<std::mutex> l(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BlockHasher(const BlockHasher&) = delete;
    BlockHasher& operator=(const BlockHasher&) = delete;

    // False when memory for its buffers was short: read without it then.
    bool Usable() const { return usable_; }

    // A buffer no block in flight uses (waits for one).
    unsigned char* TakeBuffer()
    {
        std::unique_lock<std::mutex> l(mutex_);
        changed_.wait(l, [&] { return !free_.empty(); });
        unsigned char* b = free_.back();
        free_.pop_back();
        return b;
    }
    void ReturnBuffer(unsigned char* buffer) { Push({buffer, 0, false, 0, {}}); }
    // The next `length` bytes of the current file.
    void Hash(unsigned char* buffer, size_t length) { Push({buffer, length, false, 0, {}}); }
    // Ends the current file: an Ok result gets the CRC-32 of its blocks.
    void End(size_t index, const FileCrcResult& result) { Push({nullptr, 0, true, index, result}); }

private:
    struct Item {
        unsigned char* buffer;
        size_t length;
        bool end;
        size_t index;
        FileCrcResult result;
    };

    void Push(Item item)
    {
        {
            std::lock_guard<std::mutex> l(mutex_);
            queue_.push_back(std::move(item));
        }
        changed_.notify_all();
    }

    void Run()
    {
        uint32_t running = 0xFFFFFFFFu;
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> l(mutex_);
                changed_.wait(l, [&] { return quit_ || !queue_.empty(); });
                if (queue_.empty())
                    return;  // quit, everything handed over is done
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            if (item.end) {
                FileCrcResult r = item.result;
                r.crc = r.ok() ? ~running : 0;
                running = 0xFFFFFFFFu;
                finished_(item.index, r);
                continue;
            }
            if (item.length)
                running = UpdateCRC32Slice8(item.buffer, item.length, running);
            {
                std::lock_guard<std::mutex> l(mutex_);
                free_.push_back(item.buffer);
            }
            changed_.notify_all();
        }
    }

    Finished finished_;
    std::unique_ptr<unsigned char, FreeDeleter> buffers_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    std::vector<unsigned char*> free_;
    bool quit_ = false;
    bool usable_ = false;
    std::thread thread_;
};

FileCrcResult ComputeWithMode(const std::string& path, const FileCrcOptions& options, int mode,
                              BlockHasher* hasher = nullptr, size_t index = 0);

}  // namespace

namespace {
std::atomic<unsigned> gThreads{0};
}

void SetCrcThreads(unsigned threads) { gThreads = threads; }

unsigned GetCrcThreads()
{
    unsigned t = gThreads.load();
    if (t == 0) {
        unsigned hw = std::thread::hardware_concurrency();
        t = std::max(1u, std::min(4u, hw ? hw : 1u));
    }
    return t;
}

void ComputeFileCrc32Many(const std::vector<std::string>& paths,
                          const std::function<void(size_t, const FileCrcResult&)>& done,
                          const FileCrcOptions& options, unsigned threads)
{
    if (threads == 0)
        threads = GetCrcThreads();
    threads = static_cast<unsigned>(std::min<size_t>(threads, paths.size()));
    FileCrcOptions worker = options;
    worker.speed = nullptr;
    if (threads <= 1) {
        for (size_t i = 0; i < paths.size(); ++i)
            done(i, ComputeFileCrc32(paths[i], worker));
        return;
    }
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<size_t, FileCrcResult>> finished;
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    auto post = [&](size_t i, const FileCrcResult& r) {
        std::lock_guard<std::mutex> l(mutex);
        finished.emplace_back(i, r);
        ready.notify_one();
    };
    const int mode = gReadingMode.load();
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            BlockHasher hasher(post);
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                if (hasher.Usable())
                    ComputeWithMode(paths[i], worker, mode, &hasher, i);
                else
                    post(i, ComputeWithMode(paths[i], worker, mode));
            }
        });
    for (size_t handed = 0; handed < paths.size(); ++handed) {
        std::pair<size_t, FileCrcResult> item;
        {
            std::unique_lock<std::mutex> l(mutex);
            ready.wait(l, [&] { return !finished.empty(); });
            item = finished.front();
            finished.pop_front();
        }
        done(item.first, item.second);
    }
    for (auto& t : pool)
        t.join();
}

void SetCrcReadingMode(int mode) { gReadingMode = mode; }
int GetCrcReadingMode() { return gReadingMode; }
void SetCrcStopFlag(const std::atomic<bool>* processing) { gStopFlag = processing; }

std::string CrcNativePath(const std::string& path) { return plat::NativePath(path); }

namespace {

// Reads one file block by block. Without a hasher the blocks are hashed
// here and the result returned; with one, every block goes to it and the
// result leaves through it (the value returned then carries no CRC).
FileCrcResult ComputeWithMode(const std::string& path, const FileCrcOptions& options, int mode,
                              BlockHasher* hasher, size_t index)
{
    FileCrcResult r;
    auto finish = [&](FileCrcStatus status) {
        r.status = status;
        if (hasher)
            hasher->End(index, r);
        return r;
    };
    if (mode != 0 && mode != 1)
        return finish(FileCrcStatus::Disabled);
    uint32_t lastReport = ThroughputTickCount();
    uint32_t readCounter = 0;
    int64_t done = 0;
    uint32_t running = 0xFFFFFFFFu;

    if (StopRequested(options))
        return finish(FileCrcStatus::Stopped);
    unsigned char* buffer = hasher ? nullptr : ThreadBuffer();
    plat::SequentialFile file;
    if ((!hasher && !buffer) || !file.Open(path))
        return finish(FileCrcStatus::OpenFailed);
    r.size = file.Size();
    r.lastWriteTime = static_cast<int64_t>(file.WriteTime());

    int64_t remaining = r.size;
    while (remaining > 0) {
        if (StopRequested(options))
            return finish(FileCrcStatus::Stopped);
        if (hasher)
            buffer = hasher->TakeBuffer();
        int64_t got = file.Read(buffer, kCrcReadBlock);
        if (got < 0 || got == 0 || got > remaining) {
            if (hasher)
                hasher->ReturnBuffer(buffer);
            // A read error, or a file that shrank or grew.
            return finish(got < 0 ? FileCrcStatus::ReadFailed : FileCrcStatus::Changed);
        }
        if (hasher)
            hasher->Hash(buffer, static_cast<size_t>(got));
        else
            running = UpdateCRC32Slice8(buffer, static_cast<size_t>(got), running);
        if (mode == 0)
            file.DropCached(done, got);
        done += got;
        remaining -= got;
        if (options.progress)
            options.progress(done, r.size);
        if (options.speed) {
            uint32_t counter = readCounter++;
            uint32_t now = ThroughputTickCount();
            if (counter % 10 == 0 && now - lastReport > 1000) {
                lastReport = now;
                ReportCRCProgress(options.speed, done);
            }
        }
    }
    // A file that grew exactly at the end, or was rewritten in place, shows
    // it in its size or time.
    if (!file.Unchanged())
        return finish(FileCrcStatus::Changed);
    r.crc = ~running;
    return finish(FileCrcStatus::Ok);
}

}  // namespace

FileCrcResult ComputeFileCrc32(const std::string& path, const FileCrcOptions& options)
{
    return ComputeWithMode(path, options, gReadingMode.load());
}

uint32_t ReadFileCRC32(const std::string& path, int64_t* lastWriteTime, CCRCSpeed* speed)
{
    FileCrcOptions o;
    o.speed = speed;
    FileCrcResult r = ComputeWithMode(path, o, GetCrcReadingMode() == 0 ? 0 : 1);
    if (lastWriteTime && r.status != FileCrcStatus::OpenFailed)
        *lastWriteTime = r.lastWriteTime;
    return r.ok() ? r.crc : 0;
}

uint32_t CalcFileCRC32(const std::string& path, int64_t* lastWriteTime, CCRCSpeed* speed)
{
    FileCrcOptions o;
    o.speed = speed;
    FileCrcResult r = ComputeFileCrc32(path, o);
    if (lastWriteTime && r.status != FileCrcStatus::OpenFailed &&
        r.status != FileCrcStatus::Disabled)
        *lastWriteTime = r.lastWriteTime;
    return r.ok() ? r.crc : 0;
}

bool ReportCRCProgress(CCRCSpeed* speed, int64_t bytesDone)
{
    if (!speed)
        return true;
    speed->SetCurrent(bytesDone);
    SendMeterProgress(speed, 35);
    return true;
}
