// bench/run torrent: makes a torrent of a 2 GB generated collection and runs
// sha1sum over the same files in the same run; the page cache is warmed
// first, so both measure hashing, not the disk.
// The collection is generated once in $NMC_BENCH_TORRENT_DIR (default
// /tmp/nmc-bench-torrent) and reused. Last line:
//   torrent: bytes=<n> seconds=<s> sha1sum=<s>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/Digests.h"
#include "media/TorrentBuilder.h"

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

    CTorrentBuilder builder(1 << 20);
    builder.SetName("bench");
    // Drive Z: is the root of the file system (Windows-form paths).
    auto windows = [](std::string native) {
        for (char& c : native)
            if (c == '/')
                c = '\\';
        return "Z:" + native;
    };
    builder.SetOutputFile(windows(dir + "/bench.torrent"));
    for (const std::string& f : files)
        builder.AddFile(windows(f));
    const auto t = std::chrono::steady_clock::now();
    if (!builder.Start()) {
        std::fprintf(stderr, "torrent: the builder did not start\n");
        return 1;
    }
    while (builder.IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double seconds = Seconds(t);
    if (!builder.Succeeded()) {
        std::fprintf(stderr, "torrent: %s\n", builder.GetError().c_str());
        return 1;
    }
    std::printf("torrent: %.0f MB/s, sha1sum: %.0f MB/s, ratio %.2f\n", bytes / 1e6 / seconds, bytes / 1e6 / sha1sum,
                seconds / sha1sum);
    std::printf("torrent: bytes=%llu seconds=%.3f sha1sum=%.3f\n", static_cast<unsigned long long>(bytes), seconds,
                sha1sum);
    return 0;
}
