// Memory and time in proportion to a list. Two figures, each measured in a
// process of its own for every program given (this benchmark built from
// other versions of the code: `bench/run listmemory [program...]`, default
// this one alone), the programs taking turns:
// - the check (F5) of a collection against a generated list of 100 and of
//   300 MB (rows in 10,000 folders; the collection's folder holds the first
//   1,000 listed files and 20 strangers; the rest are missing, so the report
//   and the missing list name nearly every row): peak memory (the child's
//   ru_maxrss, the kernel's VmHWM) and bytes of memory a byte of the list;
// - the sizes read (CFileList::CountCSV) of a 100 MB list whose rows lie in
//   one folder, and of one whose rows lie in a folder each (1.6 million
//   folders): its time and peak memory.
// The lists and folders are generated into a temporary folder ($TMPDIR) and
// removed at the end.
// Last line: "listmemory: <tag>_mb100_peak_mb=... <tag>_mb100_bytes_a_byte=...
// <tag>_mb300_... <tag>_sizes_one_s=... <tag>_sizes_many_s=... ..." (tag:
// p1, p2, ... for the programs in order).
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ChildRun.h"
#include "filelists/ChecksumCache.h"
#include "filelists/CollectionCheck.h"
#include "filelists/Crc32.h"
#include "filelists/FileList.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

// A list of `mb` MB of rows "picture N.jpg,size,CRC,\Set F\,": `folders`
// 0 puts the rows in 10,000 folders (37 rows a folder), 1 in one folder, -1
// each row in a folder of its own. With `collection`, the first `present`
// rows are files of a few KB written there with their true CRC-32.
std::string MakeList(const fs::path& p, uint64_t mb, int folders, const fs::path& collection = {}, int present = 0)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::string block;
    uint64_t written = 0, row = 0;
    const uint64_t want = mb << 20;
    while (written < want) {
        block.clear();
        for (int i = 0; i < 10000; ++i, ++row) {
            const uint64_t folder = folders == 0 ? (row / 37) % 10000 : folders == 1 ? 0 : row;
            uint64_t size = 1024 + (row * 7919) % (10u << 20);
            uint32_t crc = uint32_t(row * 2654435761u);
            char name[64], sub[64];
            std::snprintf(name, sizeof name, "picture %08" PRIu64 ".jpg", row);
            std::snprintf(sub, sizeof sub, "Set %07" PRIu64, folder);
            if (!collection.empty() && row < uint64_t(present)) {
                std::string bytes(1000 + row % 3000, char('a' + row % 26));
                size = bytes.size();
                crc = Crc32(bytes.data(), bytes.size());
                fs::create_directories(collection / sub);
                std::ofstream(collection / sub / name, std::ios::binary) << bytes;
            }
            char line[200];
            const int n = std::snprintf(line, sizeof line, "%s,%" PRIu64 ",%08X,\\%s\\,\r\n", name, size, crc, sub);
            block.append(line, std::size_t(n));
        }
        out << block;
        written += block.size();
    }
    return plat::WindowsPath(p.string());
}

// In the child: one check with the fix pass, report and missing list, as F5 runs it.
int ChildCheck(const std::string& folder, const std::string& list, const std::string& work)
{
    auto cache = std::make_unique<CRC32Cache>();
    cache->Load(work + "cache.cac");
    CollectionCheckRequest q;
    q.work.cache = cache.get();
    q.collection = "Bench";
    q.displayName = "Bench";
    q.folder = folder;
    q.csvPath = list;
    q.reportPath = work + "report.txt";
    q.missingBase = work + "Bench";
    q.fix = true;
    q.setAsideFolder = work + "Removed\\Bench\\";
    const CollectionCheckOutcome out = RunCollectionCheck(q);
    SaveAndFreeCache(std::move(cache));
    std::printf("rows=%d found=%d missing=%d set_aside=%d report=%d\n", out.csv.rows, out.found, out.missing,
                out.fix.setAside, out.reportWritten ? 1 : 0);
    return out.csvLoaded && out.reportWritten ? 0 : 1;
}

// In the child: the sizes read of one list.
int ChildSizes(const std::string& list)
{
    CsvListCount count;
    if (!CFileList::CountCSV(list, count))
        return 1;
    std::printf("lines=%d bytes=%" PRIu64 " disc=%" PRIu64 " folders=%" PRIu64 "\n", count.lines, count.bytes,
                count.discBytes, count.folders);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--check") == 0)
        return ChildCheck(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "--sizes") == 0)
        return ChildSizes(argv[2]);

    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i)
        programs.push_back(fs::canonical(argv[i]).string());
    if (programs.empty())
        programs.push_back(fs::canonical("/proc/self/exe").string());
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nmc-bench-listmemory-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path base = pattern;
    std::printf("generating the lists in %s ...\n", base.c_str());
    std::fflush(stdout);
    const fs::path collection = base / "Bench";
    fs::create_directories(collection);
    for (int i = 0; i < 20; ++i)
        std::ofstream(collection / ("stranger " + std::to_string(i) + ".jpg"), std::ios::binary)
            << std::string(500 + i, 's');
    struct Checked {
        uint64_t mb;
        std::string list;
        uint64_t bytes;
    };
    std::vector<Checked> checks;
    for (const uint64_t mb : {100, 300}) {
        const fs::path p = base / ("list_" + std::to_string(mb) + "mb.csv");
        checks.push_back({mb, MakeList(p, mb, 0, mb == 100 ? collection : fs::path(), 1000), 0});
        checks.back().bytes = fs::file_size(p);
    }
    const std::string one = MakeList(base / "one_folder.csv", 100, 1);
    const std::string many = MakeList(base / "many_folders.csv", 100, -1);
    const std::string folderWin = plat::WindowsPath(collection.string()) + "\\";

    std::string last = "listmemory:";
    bool ok = true;
    for (std::size_t k = 0; k < programs.size(); ++k) {
        const std::string tag = "p" + std::to_string(k + 1);
        std::printf("%s: %s\n", tag.c_str(), programs[k].c_str());
        for (const Checked& c : checks) {
            // Each check starts from the same state: nothing set aside before, no cache.
            const fs::path work = base / ("work_" + tag);
            fs::remove_all(work);
            fs::create_directories(work);
            // What the fix set aside goes back to its place for the next run.
            const fs::path removed = work / "Removed" / "Bench";
            const bench::ChildFigures f = bench::RunChild({programs[k], "--check", folderWin, c.list, plat::WindowsPath(work.string()) + "\\"});
            if (fs::exists(removed))
                for (const auto& e : fs::recursive_directory_iterator(removed))
                    if (e.is_regular_file()) {
                        const fs::path back = collection / fs::relative(e.path(), removed);
                        fs::create_directories(back.parent_path());
                        fs::rename(e.path(), back);
                    }
            fs::remove_all(work);
            ok = ok && f.ok;
            const double perByte = f.peakMb * 1048576.0 / double(c.bytes);
            std::printf("  check of a %" PRIu64 " MB list: %.1f s, peak %.0f MB, %.2f bytes a list byte (%s)\n", c.mb,
                        f.seconds, f.peakMb, perByte, f.firstLine.c_str());
            char kv[200];
            std::snprintf(kv, sizeof kv, " %s_mb%" PRIu64 "_peak_mb=%.0f %s_mb%" PRIu64 "_bytes_a_byte=%.2f %s_mb%" PRIu64
                          "_check_s=%.1f",
                          tag.c_str(), c.mb, f.peakMb, tag.c_str(), c.mb, perByte, tag.c_str(), c.mb, f.seconds);
            last += kv;
            std::fflush(stdout);
        }
        const bench::ChildFigures a = bench::RunChild({programs[k], "--sizes", one});
        const bench::ChildFigures b = bench::RunChild({programs[k], "--sizes", many});
        ok = ok && a.ok && b.ok;
        std::printf("  sizes read, one folder: %.2f s, peak %.1f MB (%s)\n", a.seconds, a.peakMb, a.firstLine.c_str());
        std::printf("  sizes read, a folder a row: %.2f s, peak %.1f MB (%s)\n", b.seconds, b.peakMb, b.firstLine.c_str());
        char kv[240];
        std::snprintf(kv, sizeof kv, " %s_sizes_one_s=%.2f %s_sizes_many_s=%.2f %s_sizes_one_mb=%.1f %s_sizes_many_mb=%.1f",
                      tag.c_str(), a.seconds, tag.c_str(), b.seconds, tag.c_str(), a.peakMb, tag.c_str(), b.peakMb);
        last += kv;
        std::fflush(stdout);
    }
    fs::remove_all(base);
    std::printf("%s ok=%d\n", last.c_str(), ok ? 1 : 0);
    return ok ? 0 : 1;
}
