// Check benchmark: a generated collection of about 3,000 files and 3 GB in
// sub-folders (some misplaced, renamed, corrupt, missing, and strangers),
// with its CSV. Times, on a warm page cache, a first check with an empty
// checksum cache and a second with a full one, beside the floor (the files
// the first check reads, read in-process the way the check reads them: its
// block size, its reader, as many side by side, but no hashing), a plain
// read of every file through one buffer kept for the run, and
// `rhash --crc32 -r` over the same files. Then a collection of 100,000 small
// files: its second check (which reads no file) beside `find` printing the
// size, time and path of each file of the same tree, and the same for a
// quarter of the files, to see how the check grows with the files. The
// collections are kept in $NMC_BENCH_CHECK_DIR (default
// /tmp/nmc_bench_check) and that path + "_many" and "_quarter", and reused.
//
// Usage: bench_check [files] [total_mb] [runs] [many_files]   (figures: the
// median of the runs, default 5; files 0: the many small files alone)
// Lines: many=<s> find=<s> many/find=<ratio> files_read=<n>
//        scale: files=<n>/<n> second=<x> match=<x> find=<x>   (the many files over the quarter)
// Last line: check: first=<s> second=<s> floor=<s> read=<s> rhash=<s> files_read_second=<n>
//            many/find=<ratio> scale=<x>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filelists/ChecksumCache.h"
#include "filelists/Crc32.h"
#include "filelists/FileCrc.h"
#include "filelists/FileList.h"
#include "filelists/ListCrc.h"
#include "platform/SequentialFile.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string ToWin(const std::string& native)
{
    std::string w = "Z:" + native;
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}

struct Layout {
    fs::path root, coll, csv, cacheFolder;
};

// --- the collection ----------------------------------------------------------

void Generate(const Layout& L, int files, int64_t totalMb)
{
    std::printf("generating %d files, about %lld MB in %s ...\n", files, static_cast<long long>(totalMb),
                L.coll.c_str());
    std::fflush(stdout);
    fs::remove_all(L.root);
    fs::create_directories(L.coll);
    fs::create_directories(L.cacheFolder);
    std::mt19937_64 gen(20261212);
    const size_t poolSize = 64u << 20;
    std::vector<unsigned char> pool(poolSize);
    for (size_t i = 0; i + 8 <= poolSize; i += 8) {
        uint64_t v = gen();
        std::memcpy(&pool[i], &v, 8);
    }
    // Sizes: 97% pictures, 3% videos holding about a third of the bytes.
    const int videos = std::max(1, files * 3 / 100);
    const int pictures = files - videos;
    const int64_t total = totalMb << 20;
    const int64_t videoAvg = total / 3 / videos;
    const int64_t pictureAvg = (total - videoAvg * videos) / pictures;
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    std::ofstream csv(L.csv, std::ios::binary);
    int64_t written = 0;
    int misplaced = 0, renamed = 0, corrupt = 0, missing = 0;
    for (int i = 0; i < files; ++i) {
        const bool video = i % (files / videos) == 0 && i / (files / videos) < videos;
        int64_t size = static_cast<int64_t>((video ? videoAvg : pictureAvg) * spread(gen));
        size = std::min<int64_t>(size, static_cast<int64_t>(poolSize) - 4096);
        char name[64];
        std::snprintf(name, sizeof name, video ? "VID_%05d.avi" : "IMG_%05d.jpg", i);
        const int set = i % 30 + 1;
        char sub[32];
        std::snprintf(sub, sizeof sub, "Set%02d", set);
        const size_t offset = (static_cast<size_t>(i) * 7919 * 4096) % (poolSize - size);
        std::vector<unsigned char> data(pool.begin() + offset, pool.begin() + offset + size);
        std::memcpy(data.data(), &i, sizeof i);
        const uint32_t crc = Crc32(data.data(), data.size());
        csv << name << "," << size << "," << FormatCrc32(crc) << ",\\" << sub << "\\," << "\r\n";
        if (i % 53 == 13) {
            ++missing;
            continue;
        }
        std::string diskSub = sub, diskName = name;
        if (i % 37 == 5) {
            char other[32];
            std::snprintf(other, sizeof other, "Set%02d", set % 30 + 1);
            diskSub = other;
            ++misplaced;
        }
        if (i % 41 == 7) {
            diskName = "renamed_" + diskName;
            ++renamed;
        }
        if (i % 97 == 11) {
            data[data.size() / 2] ^= 0xFF;
            ++corrupt;
        }
        fs::create_directories(L.coll / diskSub);
        std::ofstream f(L.coll / diskSub / diskName, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        written += size;
    }
    // Strangers: files that are in no row; half of them share a row's size.
    fs::create_directories(L.coll / "Extra");
    for (int k = 0; k < 30; ++k) {
        int64_t size = k % 2 ? 1000 + k : static_cast<int64_t>(pictureAvg);
        std::ofstream f(L.coll / "Extra" / ("stranger_" + std::to_string(k) + ".jpg"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(pool.data() + k * 4096), static_cast<std::streamsize>(size));
        written += size;
    }
    csv.close();
    std::ofstream(L.root / "ready") << files << " " << totalMb << "\n";
    std::printf("generated %.0f MB: %d misplaced, %d renamed, %d corrupt, %d missing, 30 strangers\n",
                written / 1048576.0, misplaced, renamed, corrupt, missing);
}

// The many-files collection: `files` small files (200 B to 4 KB) in folders
// of 1,000, all of them rows of its CSV. Written with plain system calls (a
// stream per file would take minutes).
void GenerateMany(const Layout& L, int files)
{
    std::printf("generating %d small files in %s ...\n", files, L.coll.c_str());
    std::fflush(stdout);
    fs::remove_all(L.root);
    fs::create_directories(L.coll);
    fs::create_directories(L.cacheFolder);
    std::mt19937_64 gen(20261213);
    std::vector<unsigned char> pool(1u << 20);
    for (size_t i = 0; i + 8 <= pool.size(); i += 8) {
        uint64_t v = gen();
        std::memcpy(&pool[i], &v, 8);
    }
    std::uniform_int_distribution<int> sizes(200, 4096);
    std::string csv;
    for (int i = 0; i < files; ++i) {
        char sub[32], name[32];
        std::snprintf(sub, sizeof sub, "Part%03d", i / 1000);
        std::snprintf(name, sizeof name, "IMG_%06d.jpg", i);
        if (i % 1000 == 0)
            fs::create_directories(L.coll / sub);
        const size_t size = static_cast<size_t>(sizes(gen));
        unsigned char* data = pool.data() + (static_cast<size_t>(i) * 4099) % (pool.size() - size);
        std::memcpy(data, &i, sizeof i);
        csv += std::string(name) + "," + std::to_string(size) + "," + FormatCrc32(Crc32(data, size)) + ",\\" +
               sub + "\\,\r\n";
        const std::string path = (L.coll / sub / name).string();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
            std::perror(path.c_str());
            std::exit(1);
        }
        close(fd);
    }
    std::ofstream(L.csv, std::ios::binary) << csv;
    std::ofstream(L.root / "ready") << files << " 0\n";
}

bool Ready(const Layout& L, int files, int64_t totalMb)
{
    std::ifstream f(L.root / "ready");
    int n = 0;
    long long mb = 0;
    return f >> n >> mb && n == files && mb == totalMb;
}

std::vector<std::string> AllFiles(const Layout& L)
{
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(L.coll))
        if (e.is_regular_file())
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// --- outside tools --------------------------------------------------------------

double TimeTool(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double s = Since(t0);
    posix_spawn_file_actions_destroy(&fa);
    return s;
}

// --- the check --------------------------------------------------------------------

struct CheckResult {
    double seconds = 0;
    double load = 0, csv = 0, scan = 0, match = 0, save = 0;  // the steps
    int filesRead = 0;
    int matchedRows = 0;
    int rows = 0;
};

// The check's pipeline: the collection's cache becomes the current one, the
// CSV and the folder are loaded, matched by size and CRC-32 (only files
// whose size occurs in the CSV are read, the cache answers first), the new
// entries are saved and the cache is packed.
CheckResult RunCheck(const Layout& L, unsigned threads)
{
    CheckResult res;
    SetCrcThreads(threads);
    ResetFilesReadCount();
    auto t0 = Clock::now();
    auto step = Clock::now();
    auto lap = [&](double& into) {
        into = Since(step);
        step = Clock::now();
    };
    auto cache = std::make_unique<CRC32Cache>();
    cache->Load(ToWin((L.cacheFolder / "Coll.cac").string()));
    lap(res.load);
    CFileList csv, disk;
    disk.SetWork({nullptr, cache.get()});
    csv.LoadCSV(ToWin(L.csv.string()));
    lap(res.csv);
    ScanOptions scan;
    scan.folder = ToWin(L.coll.string());
    disk.LoadFiles(scan);
    lap(res.scan);
    MatchStats stats;
    disk.Analyze(csv, MatchOptions{}, &stats);
    lap(res.match);
    cache->SaveIfPending();
    SaveAndFreeCache(std::move(cache));
    lap(res.save);
    res.seconds = Since(t0);
    res.filesRead = static_cast<int>(GetFilesReadCount());
    res.rows = static_cast<int>(csv.GetCount());
    res.matchedRows = csv.m_nFound;
    SetCrcThreads(0);
    return res;
}

// --- the floor ---------------------------------------------------------------------

// The files the first check reads: those whose size occurs in the CSV, in the
// disk list's order (the order the check hands them to the readers).
std::vector<std::string> FilesTheCheckReads(const Layout& L)
{
    CFileList csv, disk;
    csv.LoadCSV(ToWin(L.csv.string()));
    ScanOptions scan;
    scan.folder = ToWin(L.coll.string());
    disk.LoadFiles(scan);
    std::unordered_set<uint64_t> sizes;
    for (auto& r : csv)
        sizes.insert(r->m_nSize);
    std::vector<std::string> out;
    for (auto& f : disk)
        if (sizes.count(f->m_nSize))
            out.push_back(f->GetFullPath());
    return out;
}

// Reads every file start to end as the check's reader does (same open, same
// advice, same block size, one aligned buffer per thread, `threads` files
// side by side taken from one shared counter) and discards the bytes.
// Returns the seconds; `bytes` receives the bytes read.
double ReadFloor(const std::vector<std::string>& paths, unsigned threads, uint64_t& bytes)
{
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> total{0};
    auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            void* buffer = plat::AllocateAlignedBuffer(kCrcReadBlock);
            uint64_t mine = 0;
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                plat::SequentialFile file;
                if (!file.Open(paths[i]))
                    continue;
                for (int64_t got; (got = file.Read(buffer, kCrcReadBlock)) > 0;)
                    mine += static_cast<uint64_t>(got);
            }
            plat::FreeAlignedBuffer(buffer);
            total += mine;
        });
    for (auto& t : pool)
        t.join();
    bytes = total;
    return Since(t0);
}

// Reads every file start to end, one at a time, through one buffer kept for
// the whole run (plain read(2), 1 MiB blocks): the cost of reading the bytes
// alone, without a program's start or a fresh buffer per file.
double ReadAllOneBuffer(const std::vector<std::string>& nativePaths)
{
    std::vector<char> buffer(1u << 20);
    auto t0 = Clock::now();
    for (auto& p : nativePaths) {
        const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
    }
    return Since(t0);
}

// Drops the files' pages from the page cache (theirs only: the rest of the
// machine keeps its cache).
void DropFromPageCache(const std::vector<std::string>& nativePaths)
{
    for (auto& p : nativePaths) {
        plat::SequentialFile f;
        if (f.Open(ToWin(p)))
            f.DropCached(0, 0);
    }
}

void ClearCache(const Layout& L)
{
    fs::remove(L.cacheFolder / "Coll.cac");
    fs::remove(L.cacheFolder / "Coll.zip");
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct ManyResult {
    double second = 0, find = 0, ratio = 0, match = 0;  // medians
    std::vector<double> seconds, finds, matches;          // per run
    CheckResult last;
};

// Many small files: a first check fills the checksum cache (untimed). A run
// times `find` printing size, time and path of every file and a second check
// (which reads no file) right after it.
struct ManySet {
    const Layout& layout;
    std::vector<std::string> findArgs;
    ManyResult res;
    explicit ManySet(const Layout& M)
        : layout(M), findArgs{"find", M.coll.string(), "-printf", "%s %T@ %p\n"}
    {
        ClearCache(M);
        RunCheck(M, 0);
        TimeTool(findArgs);
    }
    void Run()
    {
        res.finds.push_back(TimeTool(findArgs));
        res.last = RunCheck(layout, 0);
        res.seconds.push_back(res.last.seconds);
        res.matches.push_back(res.last.match);
    }
    const ManyResult& Done()
    {
        std::vector<double> ratio;
        for (size_t i = 0; i < res.seconds.size(); ++i)
            ratio.push_back(res.seconds[i] / res.finds[i]);
        res.second = Median(res.seconds);
        res.find = Median(res.finds);
        res.match = Median(res.matches);
        res.ratio = Median(ratio);
        return res;
    }
};

void PrintMany(const ManyResult& m)
{
    const CheckResult& c = m.last;
    std::printf("many: files=%d second's steps: cache=%.3f csv=%.3f scan=%.3f match=%.3f save=%.3f\n", c.rows,
                c.load, c.csv, c.scan, c.match, c.save);
    std::printf("many=%.3f find=%.3f many/find=%.2f files_read=%d\n", m.second, m.find, m.ratio, c.filesRead);
}

// The many files and a quarter of them, one run of each in turn (so that
// both meet the machine alike): how the second check grows with the files
// (ideally as `find` does, 4x). Ratios are the median of each run's ratio.
struct ManyRuns {
    ManyResult many, quarter;
    int files = 0, quarterFiles = 0;
    double scale = 0, matchScale = 0, findScale = 0;
};

ManyRuns RunManyAndQuarter(const Layout& M, const Layout& Q, int files, int reps)
{
    ManyRuns runs;
    runs.files = files;
    runs.quarterFiles = files / 4;
    if (runs.quarterFiles > 0 && !Ready(Q, runs.quarterFiles, 0))
        GenerateMany(Q, runs.quarterFiles);
    ManySet many(M);
    std::unique_ptr<ManySet> quarter = runs.quarterFiles > 0 ? std::make_unique<ManySet>(Q) : nullptr;
    for (int r = 0; r < reps; ++r) {
        if (quarter)
            quarter->Run();
        many.Run();
    }
    runs.many = many.Done();
    if (quarter) {
        runs.quarter = quarter->Done();
        auto ratios = [&](std::vector<double> ManyResult::*v) {
            std::vector<double> x;
            for (size_t i = 0; i < (runs.many.*v).size(); ++i)
                x.push_back((runs.many.*v)[i] / (runs.quarter.*v)[i]);
            return Median(x);
        };
        runs.scale = ratios(&ManyResult::seconds);
        runs.matchScale = ratios(&ManyResult::matches);
        runs.findScale = ratios(&ManyResult::finds);
    }
    return runs;
}

void PrintManyRuns(const ManyRuns& r)
{
    if (r.quarterFiles > 0)
        PrintMany(r.quarter);
    PrintMany(r.many);
    if (r.quarterFiles > 0)
        std::printf("scale: files=%d/%d second=%.2f match=%.2f find=%.2f\n", r.files, r.quarterFiles, r.scale,
                    r.matchScale, r.findScale);
}

}  // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int64_t totalMb = argc > 2 ? std::atoll(argv[2]) : 3072;
    const int reps = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
    const int manyFiles = argc > 4 ? std::atoi(argv[4]) : 100000;
    const char* env = std::getenv("NMC_BENCH_CHECK_DIR");
    Layout L;
    L.root = env && *env ? env : "/tmp/nmc_bench_check";
    L.coll = L.root / "Coll";
    L.csv = L.root / "Coll.csv";
    L.cacheFolder = L.root / "Cache";
    if (files > 0 && !Ready(L, files, totalMb))
        Generate(L, files, totalMb);
    auto beside = [&](const char* suffix) {
        Layout l;
        l.root = L.root.string() + suffix;
        l.coll = l.root / "Coll";
        l.csv = l.root / "Coll.csv";
        l.cacheFolder = l.root / "Cache";
        return l;
    };
    const Layout M = beside("_many"), Q = beside("_quarter");  // the many small files, and a quarter of them
    if (manyFiles > 0 && !Ready(M, manyFiles, 0))
        GenerateMany(M, manyFiles);
    if (files <= 0) {  // the many small files alone
        if (manyFiles > 0) {
            const ManyRuns many = RunManyAndQuarter(M, Q, manyFiles, reps);
            PrintManyRuns(many);
            std::printf("check: many/find=%.2f scale=%.2f\n", many.many.ratio, many.scale);
        }
        return 0;
    }
    fs::create_directories(L.cacheFolder);

    auto all = AllFiles(L);
    ReadAllOneBuffer(all);  // warm the page cache

    const auto readByCheck = FilesTheCheckReads(L);
    const unsigned threads = GetCrcThreads();
    uint64_t floorBytes = 0;

    // Warm: everything on the page cache. The floor reads right before the
    // first check, so that both meet the machine alike.
    std::vector<double> readAll, rhash, firstSeq, first, second, floor, ratio;
    std::vector<CheckResult> firsts;
    CheckResult lastSecond;
    for (int r = 0; r < reps; ++r) {
        readAll.push_back(ReadAllOneBuffer(all));
        rhash.push_back(TimeTool({"rhash", "--crc32", "-r", L.coll.string()}));
        ClearCache(L);
        firstSeq.push_back(RunCheck(L, 1).seconds);
        floor.push_back(ReadFloor(readByCheck, threads, floorBytes));
        ClearCache(L);
        firsts.push_back(RunCheck(L, 0));
        first.push_back(firsts.back().seconds);
        ratio.push_back(first.back() / floor.back());
        lastSecond = RunCheck(L, 0);
        second.push_back(lastSecond.seconds);
    }
    // Cold: the collection's pages dropped from the page cache before the
    // floor and before the first check alike.
    std::vector<double> floorCold, firstCold, ratioCold;
    for (int r = 0; r < reps; ++r) {
        DropFromPageCache(all);
        floorCold.push_back(ReadFloor(readByCheck, threads, floorBytes));
        DropFromPageCache(all);
        ClearCache(L);
        firstCold.push_back(RunCheck(L, 0).seconds);
        ratioCold.push_back(firstCold.back() / floorCold.back());
    }
    ReadAllOneBuffer(all);  // leave the page cache warm for the next run
    ManyRuns many;
    if (manyFiles > 0)
        many = RunManyAndQuarter(M, Q, manyFiles, reps);

    auto step = [&](double CheckResult::*member) {
        std::vector<double> v;
        for (auto& f : firsts)
            v.push_back(f.*member);
        return Median(v);
    };
    const CheckResult& anyFirst = firsts.back();
    std::printf("files=%zu rows=%d matched_rows=%d files_read_first=%d threads=%u kernel=%s\n", all.size(),
                anyFirst.rows, anyFirst.matchedRows, anyFirst.filesRead, threads, Crc32KernelName());
    std::printf("pipeline: checksum cache, CFileList::LoadCSV, CFileList::LoadFiles, CFileList::Analyze\n");
    std::printf("floor: %zu files, %.0f MB, %u side by side, %zu KiB blocks, no hashing\n", readByCheck.size(),
                floorBytes / 1048576.0, threads, kCrcReadBlock / 1024);
    std::printf("read: all %zu files one at a time, one 1 MiB buffer for the run\n", all.size());
    std::printf("median of %d runs; a/b ratios are the median of each run's ratio\n", reps);
    std::printf("first check's steps: cache=%.3f csv=%.3f scan=%.3f match=%.3f save=%.3f\n", step(&CheckResult::load),
                step(&CheckResult::csv), step(&CheckResult::scan), step(&CheckResult::match),
                step(&CheckResult::save));
    std::printf("first_one_at_a_time=%.3f first_side_by_side=%.3f\n", Median(firstSeq), Median(first));
    std::printf("cold: first=%.3f floor=%.3f first/floor=%.2f\n", Median(firstCold), Median(floorCold),
                Median(ratioCold));
    std::printf("ratios: first/floor=%.2f first/read=%.2f first/rhash=%.2f\n", Median(ratio),
                Median(first) / Median(readAll), Median(first) / Median(rhash));
    if (manyFiles > 0)
        PrintManyRuns(many);
    std::printf("check: first=%.3f second=%.3f floor=%.3f read=%.3f rhash=%.3f files_read_second=%d many/find=%.2f "
                "scale=%.2f\n",
                Median(first), Median(second), Median(floor), Median(readAll), Median(rhash), lastSecond.filesRead,
                many.many.ratio, many.scale);
    return 0;
}
