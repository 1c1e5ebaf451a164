/*
 * Computes the CRC-32 of files, block by block, and tells a real result from a stopped, failed or
 * changed read. The single-file functions all end in ComputeWithMode, which opens the file, feeds
 * each block to the running CRC and checks at the end that the file stayed the same.
 * ComputeFileCrc32Many spreads a list of paths over worker threads and hands the results back on
 * the calling thread through a locked queue. The reading mode and thread count are atomics shared
 * by the whole process.
 */
#include "filelists/FileCrc.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <condition_variable>
#include <deque>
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

struct FreeDeleter {
    void operator()(void* p) const { plat::FreeAlignedBuffer(p); }
};

// One aligned read buffer per thread, kept between files.
unsigned char* ThreadBuffer()
{
    // Belongs to the thread, so parallel readers never share a block; FreeDeleter releases it when
    // the thread ends. After a failed allocation it stays null and the next file tries again.
    thread_local std::unique_ptr<unsigned char, FreeDeleter> buffer;
    if (!buffer)
        buffer.reset(static_cast<unsigned char*>(plat::AllocateAlignedBuffer(kCrcReadBlock)));
    return buffer.get();
}

bool StopRequested(const FileCrcOptions& o)
{
    // The flag is tested first, so cancel is not called once processing reads false.
    if (o.processing && !o.processing->load(std::memory_order_relaxed))
        return true;
    return o.cancel && o.cancel();
}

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
        // hardware_concurrency may answer 0 when the number is unknown: 0 gives 1 thread, 2 gives
        // 2 and 16 gives 4.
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
    // No more threads than files. An empty list gives 0 and takes the branch below, whose loop
    // then does nothing.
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
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // fetch_add gives each index to one thread only; a thread leaves at its first index
            // past the end.
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                FileCrcResult r = ComputeFileCrc32(paths[i], worker);
                // Locked only after the read, so files are read in parallel and just the handing
                // over takes turns.
                std::lock_guard<std::mutex> l(mutex);
                finished.emplace_back(i, r);
                ready.notify_one();
            }
        });
    // Workers queue one result for every path, stopped and failed ones too. This count relies on
    // that: a path without a result would leave the wait below hanging.
    for (size_t handed = 0; handed < paths.size(); ++handed) {
        std::pair<size_t, FileCrcResult> item;
        {
            std::unique_lock<std::mutex> l(mutex);
            ready.wait(l, [&] { return !finished.empty(); });
            item = finished.front();
            finished.pop_front();
        }
        // Called with the mutex released, so a slow callback does not hold up the readers.
        done(item.first, item.second);
    }
    // The workers use this function's locals by reference, so they must end before it returns.
    for (auto& t : pool)
        t.join();
}

void SetCrcReadingMode(int mode) { gReadingMode = mode; }
int GetCrcReadingMode() { return gReadingMode; }

std::string CrcNativePath(const std::string& path) { return plat::NativePath(path); }

namespace {

FileCrcResult ComputeWithMode(const std::string& path, const FileCrcOptions& options, int mode)
{
    FileCrcResult r;
    if (mode != 0 && mode != 1) {
        r.status = FileCrcStatus::Disabled;
        return r;
    }
    uint32_t lastReport = ThroughputTickCount();
    uint32_t readCounter = 0;
    int64_t done = 0;
    // CRC-32 starts with all bits set and is inverted at the end. An empty file skips the loop and
    // gives ~0xFFFFFFFF = 0 with status Ok.
    uint32_t running = 0xFFFFFFFFu;

    if (StopRequested(options)) {
        r.status = FileCrcStatus::Stopped;
        return r;
    }
    unsigned char* buffer = ThreadBuffer();
    plat::SequentialFile file;
    if (!buffer || !file.Open(path)) {
        r.status = FileCrcStatus::OpenFailed;
        // Without a buffer Open was never called, so errno would say nothing about this file.
        r.error = buffer ? errno : ENOMEM;
        return r;
    }
    r.size = file.Size();
    r.lastWriteTime = static_cast<int64_t>(file.WriteTime());

    int64_t remaining = r.size;
    while (remaining > 0) {
        if (StopRequested(options)) {
            r.status = FileCrcStatus::Stopped;
            return r;
        }
        int64_t got = file.Read(buffer, kCrcReadBlock);
        if (got < 0) {
            r.status = FileCrcStatus::ReadFailed;
            r.error = errno;
            return r;
        }
        // The size at opening is the measure. With 5 MiB, reads of 2, 2 and 1 MiB end the loop; a
        // third read of 2 MiB exceeds the 1 MiB remaining.
        if (got == 0 || got > remaining) {
            r.status = FileCrcStatus::Changed;  // shrank or grew
            return r;
        }
        running = UpdateCRC32Slice8(buffer, static_cast<size_t>(got), running);
        // Must come before done moves on: done is still the offset where this block starts.
        if (mode == 0)
            file.DropCached(done, got);
        done += got;
        remaining -= got;
        if (options.progress)
            options.progress(done, r.size);
        if (options.speed) {
            uint32_t counter = readCounter++;
            uint32_t now = ThroughputTickCount();
            // Looks at the clock result on blocks 1, 11, 21 and so on. The unsigned difference
            // stays right when the tick count wraps round.
            if (counter % 10 == 0 && now - lastReport > 1000) {
                lastReport = now;
                ReportCRCProgress(options.speed, done);
            }
        }
    }
    // A file that grew exactly at the end, or was rewritten in place, shows
    // it in its size or time.
    if (!file.Unchanged()) {
        r.status = FileCrcStatus::Changed;
        return r;
    }
    r.status = FileCrcStatus::Ok;
    r.crc = ~running;
    return r;
}

}  // namespace

FileCrcResult ComputeFileCrc32(const std::string& path, const FileCrcOptions& options)
{
    // The mode is loaded once per file, so a change during a read takes effect with the next file.
    return ComputeWithMode(path, options, gReadingMode.load());
}

uint32_t ReadFileCRC32(const std::string& path, int64_t* lastWriteTime, CCRCSpeed* speed)
{
    FileCrcOptions o;
    o.speed = speed;
    // Any mode but 0 is read as 1, so Disabled cannot come back from here.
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
    // Disabled returns before the file is opened, so there is no time to give and the caller's
    // value is left alone.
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
