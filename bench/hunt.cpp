// Hunt benchmark: a collection missing 2,000 files that lie among 20,000
// loose files and 200 ZIP archives of 50 entries each (small files), in
// $NMC_BENCH_HUNT_DIR (default /tmp/nmc_bench_hunt), generated once and
// reused. Times the listing of the hunt folder (with the archives), the
// matching and the execution (copies and extractions into a new collection
// folder), and counts archive openings (the listing's and the execution's),
// beside the yardstick: the same work done by standard tools in the same run
// (`unzip` of the wanted entries of each archive, `cp` of the wanted loose
// files, into a new folder).
//
// Both new folders are removed at the end of the run, untimed. On ext4
// without a journal, a new file skips the inodes freed within the last half
// minute or so, which makes creating 2,000 files right after deleting 2,000
// grow with the square of the count: a run that starts sooner after the
// previous one's removal waits first, and the yardstick runs after the hunt
// (nothing is deleted in between), so that both measure their own work.
//
// Usage: bench_hunt
// Last line: hunt: total=<s> unzip_cp=<s> ratio=<total/unzip_cp> archive_opens=<n>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zip.h>

#include "filelists/ArchiveExtract.h"
#include "filelists/Crc32.h"
#include "filelists/FileList.h"
#include "filelists/Hunt.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Seconds after a removal of the collection before a run begins.
constexpr int kSettleSeconds = 40;

constexpr int kLoose = 20000, kZips = 200, kPerZip = 50, kMissingLoose = 1000, kMissingZipped = 1000;

std::string ToWin(const fs::path& native)
{
    std::string w = "Z:" + native.string();
    for (char& c : w)
        if (c == '/')
            c = '\\';
    return w;
}

struct Row {
    std::string name;
    uint64_t size;
    uint32_t crc;
};

std::string Data(std::mt19937& gen, int id)
{
    std::uniform_int_distribution<int> size(1000, 9000), byte(0, 255);
    std::string d(static_cast<size_t>(size(gen)), '\0');
    for (char& c : d)
        c = static_cast<char>(byte(gen));
    std::memcpy(d.data(), &id, sizeof id);
    return d;
}

// The hunt folder and the rows of the missing files (written as rows.txt).
void Generate(const fs::path& root)
{
    std::printf("generating %d loose files and %d ZIPs of %d entries in %s ...\n", kLoose, kZips, kPerZip,
                root.c_str());
    std::fflush(stdout);
    fs::remove_all(root);
    fs::create_directories(root / "hunt");
    std::mt19937 gen(1212);
    std::ofstream rows(root / "rows.txt");
    int id = 0;
    for (int i = 0; i < kLoose; ++i, ++id) {
        std::string d = Data(gen, id);
        fs::path dir = root / "hunt" / ("loose" + std::to_string(i % 20));
        fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i) + ".jpg"), std::ios::binary) << d;
        if (i % (kLoose / kMissingLoose) == 0)
            rows << "L" << i << ".jpg " << d.size() << " " << Crc32(d) << "\n";
    }
    const int every = kZips * kPerZip / kMissingZipped;
    for (int z = 0; z < kZips; ++z) {
        int err = 0;
        fs::path zp = root / "hunt" / ("pack" + std::to_string(z) + ".zip");
        zip_t* a = zip_open(zp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        std::vector<std::string> keep;
        keep.reserve(kPerZip);
        for (int e = 0; e < kPerZip; ++e, ++id) {
            keep.push_back(Data(gen, id));
            const std::string& d = keep.back();
            zip_file_add(a, ("e" + std::to_string(e) + ".jpg").c_str(), zip_source_buffer(a, d.data(), d.size(), 0), 0);
            if ((z * kPerZip + e) % every == 0)
                rows << "Z" << z << "_" << e << ".jpg " << d.size() << " " << Crc32(d) << "\n";
        }
        zip_close(a);
    }
    rows.close();
    std::ofstream(root / "coll-removed") << "1\n";  // whatever was there went just now
    std::ofstream(root / "ready") << "1\n";
}

double RunShell(const std::string& command)
{
    auto t0 = Clock::now();
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return Since(t0);
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The shell command of the yardstick, from the rows of the missing files:
// "L<i>.jpg" is the loose file loose<i % 20>/f<i>.jpg, "Z<z>_<e>.jpg" the
// entry e<e>.jpg of pack<z>.zip (each archive's entries go to a folder of
// their own: the names repeat from archive to archive).
std::string YardstickCommand(const fs::path& root, const fs::path& hunt, const fs::path& yard)
{
    std::ifstream in(root / "rows.txt");
    std::vector<std::string> loose;
    std::vector<std::vector<std::string>> zipped(kZips);
    Row r;
    while (in >> r.name >> r.size >> r.crc) {
        if (r.name[0] == 'L') {
            const int i = std::atoi(r.name.c_str() + 1);
            loose.push_back(Quote(hunt / ("loose" + std::to_string(i % 20)) / ("f" + std::to_string(i) + ".jpg")));
        } else {
            const int z = std::atoi(r.name.c_str() + 1);
            const int e = std::atoi(r.name.c_str() + r.name.find('_') + 1);
            zipped.at(static_cast<size_t>(z)).push_back("e" + std::to_string(e) + ".jpg");
        }
    }
    std::string cmd = "set -e\n";
    for (int z = 0; z < kZips; ++z) {
        if (zipped[static_cast<size_t>(z)].empty())
            continue;
        cmd += "unzip -qq -o " + Quote(hunt / ("pack" + std::to_string(z) + ".zip"));
        for (auto& e : zipped[static_cast<size_t>(z)])
            cmd += " " + e;
        cmd += " -d " + Quote(yard / ("pack" + std::to_string(z))) + "\n";
    }
    cmd += "cp";
    for (auto& l : loose)
        cmd += " " + l;
    cmd += " " + Quote(yard) + "\n";
    return cmd;
}

int CountFiles(const fs::path& folder)
{
    int n = 0;
    for (auto& e : fs::recursive_directory_iterator(folder))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

}  // namespace

int main()
{
    const char* env = std::getenv("NMC_BENCH_HUNT_DIR");
    const fs::path root = env && *env ? env : "/tmp/nmc_bench_hunt";
    if (!fs::exists(root / "ready"))
        Generate(root);
    const fs::path hunt = root / "hunt", coll = root / "coll";

    // The previous run's removal (or the leftover of an interrupted one) well
    // in the past before anything is timed.
    const fs::path removed = root / "coll-removed";
    if (fs::exists(coll)) {
        fs::remove_all(coll);
        std::ofstream(removed) << "1\n";
    }
    std::error_code ec;
    const auto removedAt = fs::last_write_time(removed, ec);
    if (!ec) {
        const auto age = fs::file_time_type::clock::now() - removedAt;
        const auto wait = std::chrono::seconds(kSettleSeconds) - age;
        if (wait > std::chrono::seconds(0)) {
            std::printf("waiting %lld s after the removal of the previous collection ...\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + 1);
            std::fflush(stdout);
            std::this_thread::sleep_for(wait);
        }
    }

    // The page cache warm for both (untimed).
    const std::string q = "'" + hunt.string() + "'";
    RunShell("for z in " + q + "/*.zip; do unzip -l \"$z\"; done >/dev/null && find " + q +
             " -type f -exec cat {} + >/dev/null");

    CFileList rows, found;
    {
        std::ifstream in(root / "rows.txt");
        Row r;
        while (in >> r.name >> r.size >> r.crc)
            rows.Add(CFileInfo::CsvRow(r.name, "\\", r.size, r.crc));
    }
    ResetArchiveOpenCount();
    auto t0 = Clock::now();
    found.LoadFiles({.folder = ToWin(hunt), .lookInZip = true});
    const double listing = Since(t0);
    const uint64_t listOpens = GetArchiveOpenCount();

    auto t1 = Clock::now();
    found.Analyze(rows, {.hunt = true});
    const double matching = Since(t1);

    ResetArchiveOpenCount();
    auto t2 = Clock::now();
    HuntResult res;
    rows.ExecuteHunt({.collectionFolder = ToWin(coll), .collection = "bench"}, res);
    const double execution = Since(t2);
    const uint64_t huntOpens = GetArchiveOpenCount();
    const double total = Since(t0);

    // The yardstick: the same entries taken out of each archive with one
    // `unzip` and the same loose files copied with `cp`.
    const fs::path yard = root / "yardstick";
    fs::remove_all(yard);
    fs::create_directories(yard);
    const double unzipCp = RunShell(YardstickCommand(root, hunt, yard));
    const int yardFiles = CountFiles(yard);

    fs::remove_all(coll);
    fs::remove_all(yard);
    std::ofstream(removed) << "1\n";

    std::printf("rows %zu, hunt list %zu entries; placed %d, failed %d\n", rows.GetCount(), found.GetCount(),
                res.done, res.failed);
    std::printf("listing %.3f s (%llu archives opened), matching %.3f s, execution %.3f s (%llu archives opened)\n",
                listing, static_cast<unsigned long long>(listOpens), matching, execution,
                static_cast<unsigned long long>(huntOpens));
    std::printf("yardstick: %d files written by unzip and cp; ratio total/unzip_cp %.2f\n", yardFiles,
                unzipCp > 0 ? total / unzipCp : 0.0);
    // Each archive is opened once to list it and once to take its files out.
    std::printf("hunt: total=%.3f unzip_cp=%.3f ratio=%.2f archive_opens=%llu\n", total, unzipCp,
                unzipCp > 0 ? total / unzipCp : 0.0, static_cast<unsigned long long>(listOpens + huntOpens));
    return res.done == kMissingLoose + kMissingZipped ? 0 : 1;
}
