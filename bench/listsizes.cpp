// Peak memory of reading a list's sizes: generated lists of 50, 200 and 400
// MB (rows of 10,000 folders, kept in /tmp/nmc_bench_lists or
// $NMC_BENCH_LISTS_DIR and reused), each read in a process of its own two
// ways: the whole list loaded and totalled (CFileList::LoadCSV and
// CalcTotals, as the sizes were read before) and counted as it is read
// (CFileList::CountCSV, as they are now); then four 50 MB lists at once,
// on four threads, both ways. The figures of both ways must agree. The
// yardstick is `wc -l` of the same list (its peak memory and time).
// `bench/run listsizes [mb...]` (default 50 200 400).
// Last line: "listsizes: mb<N>_full_mb=<MB> mb<N>_count_mb=<MB> ...
// four50_full_mb=<MB> four50_count_mb=<MB> count_wc_ratio=<seconds of the
// count of the largest list over those of wc -l>".
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChildRun.h"
#include "filelists/FileList.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

// A list of about `mb` MB: rows of 1 KB to 10 MB files in 10,000 folders.
std::string MakeList(const fs::path& folder, int mb)
{
    const fs::path p = folder / ("list_" + std::to_string(mb) + "mb.csv");
    const uint64_t want = uint64_t(mb) << 20;
    std::error_code ec;
    if (fs::file_size(p, ec) >= want && !ec)
        return p.string();
    fs::create_directories(folder);
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        std::string block;
        uint64_t written = 0, row = 0;
        while (written < want) {
            block.clear();
            for (int i = 0; i < 10000; ++i, ++row) {
                char line[160];
                const int n = std::snprintf(line, sizeof line, "picture %08" PRIu64 ".jpg,%" PRIu64 ",%08X,\\Set %04" PRIu64 "\\,\r\n",
                                            row, 1024 + (row * 7919) % (10u << 20), unsigned(row * 2654435761u),
                                            (row / 37) % 10000);
                block.append(line, std::size_t(n));
            }
            out << block;
            written += block.size();
        }
    }
    fs::rename(tmp, p);
    return p.string();
}

// In the child: reads `lists` (one thread each) the given way; prints the totals.
int Measure(bool full, const std::vector<std::string>& lists)
{
    std::vector<std::string> totals(lists.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < lists.size(); ++i)
        threads.emplace_back([&, i] {
            const std::string win = plat::WindowsPath(lists[i]);
            uint64_t bytes = 0, disc = 0;
            int lines = -1;
            if (full) {
                CFileList list;
                CsvLoadReport report;
                if (list.LoadCSV(win, nullptr, &report)) {
                    list.CalcTotals();
                    lines = report.lines;
                    bytes = list.m_nTotalBytes;
                    disc = list.m_nCDBytes;
                }
            } else {
                CsvListCount count;
                if (CFileList::CountCSV(win, count)) {
                    lines = count.lines;
                    bytes = count.bytes;
                    disc = count.discBytes;
                }
            }
            totals[i] = std::to_string(lines) + " " + std::to_string(bytes) + " " + std::to_string(disc);
        });
    for (auto& t : threads)
        t.join();
    for (const auto& t : totals)
        std::printf("%s;", t.c_str());
    std::printf("\n");
    return 0;
}

// Runs `args` in a child process: its time, peak memory and first line.
bench::ChildFigures Run(std::vector<std::string> args, bool quiet = false)
{
    const bench::ChildFigures f = bench::RunChild(args);
    if (!quiet)
        std::printf("  %-8s %-40s %7.3f s  peak %8.1f MB  %s\n", args.size() > 1 ? args[1].c_str() : "",
                    fs::path(args.back()).filename().c_str(), f.seconds, f.peakMb, f.firstLine.c_str());
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && (std::strcmp(argv[1], "--full") == 0 || std::strcmp(argv[1], "--count") == 0))
        return Measure(std::strcmp(argv[1], "--full") == 0, std::vector<std::string>(argv + 2, argv + argc));

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {50, 200, 400};
    const char* dir = std::getenv("NMC_BENCH_LISTS_DIR");
    const fs::path folder = dir && *dir ? dir : "/tmp/nmc_bench_lists";
    const std::string self = fs::canonical("/proc/self/exe").string();

    std::string last = "listsizes:";
    bool agree = true;
    double countSeconds = 0, wcSeconds = 0;
    auto both = [&](const std::string& key, const std::vector<std::string>& lists) {
        std::vector<std::string> full{self, "--full"}, count{self, "--count"};
        full.insert(full.end(), lists.begin(), lists.end());
        count.insert(count.end(), lists.begin(), lists.end());
        const bench::ChildFigures before = Run(full);
        const bench::ChildFigures now = Run(count);
        agree = agree && before.ok && now.ok && before.firstLine == now.firstLine;
        char kv[160];
        std::snprintf(kv, sizeof kv, " %s_full_mb=%.0f %s_count_mb=%.1f", key.c_str(), before.peakMb, key.c_str(),
                      now.peakMb);
        last += kv;
        return now;
    };
    std::string fifty;
    for (const int mb : sizes) {
        const std::string list = MakeList(folder, mb);
        if (mb == 50)
            fifty = list;
        std::printf("list of %d MB (%" PRIuMAX " bytes):\n", mb, uintmax_t(fs::file_size(list)));
        const bench::ChildFigures wc = Run({"wc", "-l", list});
        const bench::ChildFigures now = both("mb" + std::to_string(mb), {list});
        countSeconds = now.seconds;
        wcSeconds = wc.seconds;
        char kv[64];
        std::snprintf(kv, sizeof kv, " mb%d_wc_mb=%.1f", mb, wc.peakMb);
        last += kv;
    }
    if (!fifty.empty()) {
        std::printf("four lists of 50 MB at once:\n");
        both("four50", {fifty, fifty, fifty, fifty});
    }
    char kv[96];
    std::snprintf(kv, sizeof kv, " count_wc_ratio=%.2f agree=%d", wcSeconds > 0 ? countSeconds / wcSeconds : 0.0,
                  agree ? 1 : 0);
    last += kv;
    std::printf("%s\n", last.c_str());
    return agree ? 0 : 1;
}
