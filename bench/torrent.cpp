// bench/run torrent: makes a torrent of a 2 GB generated collection and, in
// the same run, hashes the same files with sha1sum and with the content
// SHA-1 alone (the builder's reader feeding one SHA-1: the one digest that
// must run from the first byte to the last in order); the page cache is
// warmed first, so all of them measure hashing, not the disk.
// The collection is generated once in $NMC_BENCH_TORRENT_DIR (default
// /tmp/nmc-bench-torrent) and reused. Last line:
//   torrent: bytes=<n> seconds=<s> sha1_alone=<s> sha1sum=<s>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/Digests.h"
#include "media/TorrentBuilder.h"
#include "platform/Process.h"
#include "platform/SequentialFile.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kTotal = 2ull << 30;
constexpr int kFiles = 37;  // uneven sizes, so pieces and ED2K chunks run across files

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::vector<std::string> Generate(const std::string& dir)
{
    std::vector<std::string> files;
    std::vector<uint64_t> sizes;
    uint64_t left = kTotal;
    for (int i = 0; i < kFiles; ++i) {
        const uint64_t size = i + 1 == kFiles ? left : kTotal / kFiles + (i % 5) * 1000003 - 2000000;
        sizes.push_back(size);
        left -= size;
        files.push_back(dir + "/file" + std::to_string(i) + ".bin");
    }
    const std::string done = dir + "/.complete";
    if (fs::exists(done))
        return files;
    fs::create_directories(dir);
    std::fprintf(stderr, "torrent: generating %llu bytes in %s\n", static_cast<unsigned long long>(kTotal),
                 dir.c_str());
    uint64_t x = 88172645463325252ull;
    std::vector<uint64_t> block(1 << 17);
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::ofstream out(files[f], std::ios::binary | std::ios::trunc);
        for (uint64_t written = 0; written < sizes[f];) {
            for (uint64_t& w : block) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                w = x;
            }
            const uint64_t n = std::min<uint64_t>(sizes[f] - written, block.size() * 8);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            written += n;
        }
    }
    std::ofstream(done) << "ok\n";
    return files;
}

double RunSha1sum(const std::vector<std::string>& files)
{
    std::string cmd = "sha1sum";
    for (const std::string& f : files)
        cmd += " '" + f + "'";
    cmd += " >/dev/null";
    const auto t = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    if (rc != 0)
        std::fprintf(stderr, "torrent: sha1sum failed (%d)\n", rc);
    return Seconds(t);
}

void Warm(const std::vector<std::string>& files)
{
    std::vector<char> buf(1 << 20);
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }
}

// The content SHA-1 alone, read the way the builder reads: one reader
// thread (plat::SequentialFile, blocks of at most 1 MiB that end at piece
// boundaries) handing blocks to one hashing thread through a ring. The
// sequential part of a torrent that no core can share.
double ContentSha1Alone(const std::vector<std::string>& windowsPaths, uint32_t pieceLength, Sha1Digest& digest,
                        double& hasherCpu)
{
    constexpr std::size_t kBlock = 1 << 20, kSlots = 64;
    struct Slot {
        std::vector<uint8_t> data = std::vector<uint8_t>(kBlock);
        std::size_t size = 0;
    };
    std::vector<Slot> slots(kSlots);
    std::mutex m;
    std::condition_variable cv;
    uint64_t produced = 0, consumed = 0;
    bool finished = false;
    const auto t = std::chrono::steady_clock::now();
    std::thread hasher([&] {
        const double cpu0 = plat::CurrentThreadProcessorSeconds();
        Sha1Hash h;
        for (;;) {
            Slot* s = nullptr;
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return consumed < produced || finished; });
                if (consumed == produced)
                    break;
                s = &slots[consumed % kSlots];
            }
            h.Update(s->data.data(), s->size);
            {
                std::lock_guard<std::mutex> g(m);
                ++consumed;
            }
            cv.notify_all();
        }
        digest = h.Finish();
        hasherCpu = plat::CurrentThreadProcessorSeconds() - cpu0;
    });
    uint64_t contentPos = 0;
    for (const std::string& path : windowsPaths) {
        plat::SequentialFile file;
        if (!file.Open(path))
            break;
        for (;;) {
            Slot* s = nullptr;
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return produced - consumed < kSlots; });
                s = &slots[produced % kSlots];
            }
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kBlock, pieceLength - contentPos % pieceLength));
            const int64_t got = file.Read(s->data.data(), want);
            if (got <= 0)
                break;
            s->size = static_cast<std::size_t>(got);
            contentPos += s->size;
            {
                std::lock_guard<std::mutex> g(m);
                ++produced;
            }
            cv.notify_all();
        }
    }
    {
        std::lock_guard<std::mutex> g(m);
        finished = true;
    }
    cv.notify_all();
    hasher.join();
    return Seconds(t);
}

double CpuSeconds()
{
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One hash alone over memory, in MB/s (where the time goes).
template <class H>
double Throughput()
{
    std::vector<uint8_t> data(256 << 20, 7);
    H h;
    const auto t = std::chrono::steady_clock::now();
    h.Update(data.data(), data.size());
    h.Finish();
    return static_cast<double>(data.size()) / 1e6 / Seconds(t);
}

}  // namespace

int main()
{
    const char* env = std::getenv("NMC_BENCH_TORRENT_DIR");
    const std::string dir = env && *env ? env : "/tmp/nmc-bench-torrent";
    const std::vector<std::string> files = Generate(dir);
    uint64_t bytes = 0;
    for (const std::string& f : files)
        bytes += fs::file_size(f);

    std::printf("nettle sha1: %.0f MB/s, md4: %.0f MB/s (one thread, in memory)\n", Throughput<Sha1Hash>(),
                Throughput<Md4Hash>());
    Warm(files);
    const double sha1sum = RunSha1sum(files);

    // Drive Z: is the root of the file system (Windows-form paths).
    auto windows = [](std::string native) {
        for (char& c : native)
            if (c == '/')
                c = '\\';
        return "Z:" + native;
    };
    std::vector<std::string> windowsPaths;
    for (const std::string& f : files)
        windowsPaths.push_back(windows(f));
    constexpr uint32_t kPiece = 1 << 20;
    Sha1Digest alone{};
    double aloneHasherCpu = 0;
    const double aloneCpu0 = CpuSeconds();
    const double sha1Alone = ContentSha1Alone(windowsPaths, kPiece, alone, aloneHasherCpu);
    const double aloneCpu = CpuSeconds() - aloneCpu0;

    CTorrentBuilder builder(kPiece);
    builder.SetName("bench");
    builder.SetOutputFile(windows(dir + "/bench.torrent"));
    for (const std::string& f : windowsPaths)
        builder.AddFile(f);
    const double cpu0 = CpuSeconds();
    const auto t = std::chrono::steady_clock::now();
    if (!builder.Start()) {
        std::fprintf(stderr, "torrent: the builder did not start\n");
        return 1;
    }
    while (builder.IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double seconds = Seconds(t);
    const double cpu = CpuSeconds() - cpu0;
    if (!builder.Succeeded()) {
        std::fprintf(stderr, "torrent: %s\n", builder.GetError().c_str());
        return 1;
    }
    std::printf("torrent: %.0f MB/s; sha1sum: %.0f MB/s; content SHA-1 alone: %.0f MB/s\n", bytes / 1e6 / seconds,
                bytes / 1e6 / sha1sum, bytes / 1e6 / sha1Alone);
    // Where the time goes on a machine without free cores: the processor
    // time of the five digests against that of the one.
    std::printf("processor time: torrent %.1f s, content SHA-1 alone %.1f s; cores used: torrent %.1f, alone %.1f\n",
                cpu, aloneCpu, cpu / seconds, aloneCpu / sha1Alone);
    // The critical path: the content SHA-1 thread's own processor time and
    // its waits for the reader, against the hashing's wall time (with free
    // cores these are the same but for the waits).
    const CTorrentBuilder::HashTimes times = builder.LastHashTimes();
    std::printf("content SHA-1 thread: processor %.3f s, waiting %.3f s; hashing wall %.3f s; alone: hasher processor %.3f s\n",
                times.contentSha1Processor, times.contentSha1Waiting, times.hashing, aloneHasherCpu);
    std::printf("ratios: torrent/sha1_alone=%.2f torrent/sha1sum=%.2f\n", seconds / sha1Alone, seconds / sha1sum);
    std::printf("torrent: bytes=%llu seconds=%.3f sha1_alone=%.3f sha1sum=%.3f\n",
                static_cast<unsigned long long>(bytes), seconds, sha1Alone, sha1sum);
    return 0;
}
