// The start of the real program on a real-sized folder, cold and warm: an IRC
// client folder of 200 trigger files with 100 collections each (20,000), each
// collection with its folder and a CSV file of one row, and nothing stored
// yet (no counts in the trigger files, no settings store). The program runs
// under an Xvfb of the benchmark's own, started once, so neither start pays
// for the display.
//
// First start: the folder as generated, its files written back to the disk
// and dropped from the page cache (POSIX_FADV_DONTNEED, file by file; the
// rest of the machine keeps its cache). Second start: the same folder right
// after, with what the first start stored. Both are timed the same way: from
// the spawn of the program's process to the moment its collection list holds
// all 20,000 rows with the fill done (the program's test script reports the
// moment, "rows-stamp").
//
// The folder is generated once into /tmp/nmc_bench_start (or
// $NMC_BENCH_START_DIR): the program's folder `ircclient` and an untouched
// copy `pristine` (the paths inside point at `ircclient`). Before each run
// `ircclient` is brought back to the copy: changed files are written again,
// files the program added removed, the rest left as it is (no mass deletion
// and re-creation, which ext4 without a journal makes slow).
//
// bench/run start [runs]: figures are the medians of the runs (default 3).
// NMC_BENCH_START_WARM=1 leaves the folder in the page cache for the first
// start (to tell the disk's share from the first start's own work).
// NMC_BENCH_START_WRAP runs both starts under a command (a profiler).
// Last line: start: collections=<n> first=<s> second=<s> ratio=<first/second>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProgramStart.h"
#include "tests/ui/IrcFolderMaker.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTriggers = 200;
constexpr int kPerTrigger = 100;
constexpr int kCollections = kTriggers * kPerTrigger;
// Written into the copy once it is complete; a different text makes it again.
const std::string kMade = "start folder 1: 200 x 100 collections, one-row CSVs, nothing stored\n";

std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string LoadAverage()
{
    std::string s = Read("/proc/loadavg");
    const size_t third = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
    return third == std::string::npos ? s : s.substr(0, third);
}

// The IRC client folder: 200 trigger files of 100 collections, each with its
// (empty) folder and a one-row CSV, and no counts, sizes or settings store.
void MakeFolder(const fs::path& irc)
{
    benchstart::MakeBigFolder(irc, kTriggers, kPerTrigger);
}

// Every path below `root`, relative to it, with whether it is a folder.
std::map<std::string, bool> Tree(const fs::path& root)
{
    std::map<std::string, bool> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        tree[it->path().lexically_relative(root).string()] = it->is_directory() && !it->is_symlink();
    return tree;
}

struct Restored {
    int written = 0, removed = 0;
};

// Brings `irc` back to `pristine`: what differs is written again, what the
// program added is removed.
Restored Restore(const fs::path& pristine, const fs::path& irc)
{
    Restored r;
    const std::map<std::string, bool> want = Tree(pristine);
    for (const auto& [rel, folder] : want) {
        if (rel == "made") continue;
        const fs::path to = irc / rel;
        if (folder) {
            fs::create_directories(to);
            continue;
        }
        const std::string text = Read(pristine / rel);
        std::error_code ec;
        if (fs::is_regular_file(to, ec) && fs::file_size(to, ec) == text.size() && Read(to) == text) continue;
        fs::remove_all(to, ec);
        ircmaker::WriteText(to, text);
        ++r.written;
    }
    std::vector<std::string> extra;
    for (const auto& [rel, folder] : Tree(irc))
        if (!want.count(rel)) extra.push_back(rel);
    for (const std::string& rel : extra) {  // in order: a folder before what it holds
        std::error_code ec;
        r.removed += static_cast<int>(fs::remove_all(irc / rel, ec));
    }
    return r;
}

struct Evicted {
    int files = 0;
    long long pages = 0, resident = 0;
};

// Writes every file below `root` out to the disk and drops it from the page
// cache; then counts the pages still there (mincore on a mapping that reads
// nothing).
Evicted Evict(const fs::path& root, bool drop)
{
    Evicted e;
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) files.push_back(it->path().string());
    for (const std::string& f : files) {
        const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // Dirty pages cannot be dropped: written out first (without a flush
        // of the disk's own cache, which costs milliseconds a file).
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        if (drop) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
        ++e.files;
    }
    const long page = sysconf(_SC_PAGESIZE);
    for (const std::string& f : files) {
        const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                std::vector<unsigned char> in((static_cast<size_t>(st.st_size) + page - 1) / page);
                if (mincore(map, static_cast<size_t>(st.st_size), in.data()) == 0)
                    for (unsigned char c : in) {
                        ++e.pages;
                        e.resident += c & 1;
                    }
                munmap(map, static_cast<size_t>(st.st_size));
            }
        }
        close(fd);
    }
    return e;
}

// An Xvfb of the benchmark's own: its process and its display (":N").
struct Display {
    pid_t pid = -1;
    std::string name;
};

Display StartXvfb()
{
    Display d;
    int fds[2];
    if (pipe(fds) != 0) return d;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> av = benchstart::Pointers(args);
    if (posix_spawnp(&d.pid, av[0], &fa, nullptr, av.data(), environ) != 0) d.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string number;
    char c;
    while (d.pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) d.name = ":" + number;
    return d;
}

struct Start {
    bool ok = false;
    long rows = 0;
    double seconds = 0;  // spawn to a filled list
    double ended = 0;    // spawn to the process's end
    std::string problem;
};

// Starts the program on `irc` and times it to a filled list; the script then closes it.
Start RunProgram(const fs::path& program, const fs::path& irc, const fs::path& work, const std::string& display,
                 const std::string& tag)
{
    Start s;
    const fs::path stamp = work / (tag + ".stamp"), script = work / (tag + ".script"), log = work / (tag + ".log");
    fs::remove(stamp);
    std::ofstream(script) << "rows-stamp " << kCollections << " " << stamp.string() << "\nclose\n";
    std::vector<std::string> args;
    // NMC_BENCH_START_WRAP="perf record -g -o F --": the starts run under it
    // ("{tag}" in it becomes first or second).
    if (const char* wrap = std::getenv("NMC_BENCH_START_WRAP")) {
        std::istringstream words(wrap);
        for (std::string w; words >> w;) {
            for (size_t at; (at = w.find("{tag}")) != std::string::npos;) w.replace(at, 5, tag);
            args.push_back(w);
        }
    }
    args.push_back(program.string());
    args.push_back(irc.string());
    std::vector<std::string> env = benchstart::Environment(work / "home", script, true);
    env.push_back("DISPLAY=" + display);
    std::vector<char*> av = benchstart::Pointers(args), ev = benchstart::Pointers(env);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    const long long spawned = benchstart::Now();
    const int err = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
        s.problem = "cannot start " + program.string();
        return s;
    }
    int status = 0;
    const auto limit = Clock::now() + std::chrono::minutes(10);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            s.problem = "the program did not end within 10 minutes";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    s.ended = (benchstart::Now() - spawned) / 1e9;
    long long at = 0;
    const std::string text = Read(stamp);
    if (std::sscanf(text.c_str(), "rows=%ld at=%lld", &s.rows, &at) == 2 && at > 0 && s.rows == kCollections) {
        s.seconds = (at - spawned) / 1e9;
        s.ok = s.problem.empty();
    } else if (s.problem.empty()) {
        s.problem = text.empty() ? "the program reported no filled list" : "the list did not fill: " + text;
    }
    if (!s.ok) {
        const std::string out = Read(log);
        s.problem += "; its output ends: " + out.substr(out.size() > 1500 ? out.size() - 1500 : 0);
    }
    return s;
}

// What a start left in `irc` beside `pristine`: files of another size, and new files.
std::pair<int, int> Stored(const fs::path& pristine, const fs::path& irc)
{
    int changed = 0, added = 0;
    for (auto it = fs::recursive_directory_iterator(irc); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        const fs::path was = pristine / it->path().lexically_relative(irc);
        std::error_code ec;
        if (!fs::exists(was, ec)) ++added;
        else if (fs::file_size(was, ec) != it->file_size()) ++changed;
    }
    return {changed, added};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // NMC_BENCH_START_WARM=1: the first start finds the folder in the page
    // cache (its own work, without the disk).
    const char* warmText = std::getenv("NMC_BENCH_START_WARM");
    const bool warm = warmText && std::string(warmText) == "1";
    const char* dir = std::getenv("NMC_BENCH_START_DIR");
    const fs::path data = dir && *dir ? fs::path(dir) : fs::path("/tmp/nmc_bench_start");
    const fs::path irc = data / "ircclient", pristine = data / "pristine", work = data / "run";
    fs::create_directories(data);
    // One run at a time on this folder.
    const int lock = open((data / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        std::cerr << "start: cannot lock " << data << "\n";
        return 1;
    }
    if (Read(pristine / "made") != kMade) {
        std::cout << "start: generating " << kCollections << " collections in " << irc.string() << std::endl;
        fs::remove_all(irc);
        fs::remove_all(pristine);
        MakeFolder(irc);
        fs::copy(irc, pristine, fs::copy_options::recursive);
        ircmaker::WriteText(pristine / "made", kMade);
    }

    const Display display = StartXvfb();
    if (display.name.empty()) {
        std::cerr << "start: cannot start Xvfb\n";
        return 1;
    }
    std::cout << "start: " << runs << " run(s) on " << irc.string() << ", load average " << LoadAverage()
              << std::endl;
    std::vector<double> firsts, seconds, ratios;
    bool ok = true;
    for (int run = 1; run <= runs && ok; ++run) {
        // Nothing stored: the folder as generated, a new home and a new
        // start-up file beside a program of its own that knows the folder.
        const long long prepared = benchstart::Now();
        fs::remove_all(work);
        fs::create_directories(work / "home");
        const Restored restored = Restore(pristine, irc);
        const fs::path program = benchstart::OwnProgram(benchstart::SelfFolder().parent_path(), work);
        ircmaker::RememberFolder(program.parent_path(), irc);
        const Evicted cold = Evict(irc, !warm);
        std::printf("run %d: folder restored (%d files written, %d removed); %d files %s the page cache, "
                    "%lld of %lld pages there (%.1f s)\n",
                    run, restored.written, restored.removed, cold.files, warm ? "kept in" : "dropped from",
                    cold.resident, cold.pages, (benchstart::Now() - prepared) / 1e9);
        std::fflush(stdout);

        const Start first = RunProgram(program, irc, work, display.name, "first");
        const auto [changed, added] = Stored(pristine, irc);
        const Start second = RunProgram(program, irc, work, display.name, "second");
        for (const Start* s : {&first, &second})
            if (!s->ok) {
                std::fprintf(stderr, "start: run %d, %s start: %s\n", run, s == &first ? "first" : "second",
                             s->problem.c_str());
                ok = false;
            }
        if (!ok) break;
        std::printf("run %d: first start (%s, nothing stored) filled the list of %ld rows in %.3f s (ended after "
                    "%.3f s; %d files changed, %d added); second start %.3f s (ended after %.3f s); ratio %.2f; "
                    "load average %s\n",
                    run, warm ? "warm" : "cold", first.rows, first.seconds, first.ended, changed, added, second.seconds, second.ended,
                    first.seconds / second.seconds, LoadAverage().c_str());
        std::fflush(stdout);
        firsts.push_back(first.seconds);
        seconds.push_back(second.seconds);
        ratios.push_back(first.seconds / second.seconds);
    }
    kill(display.pid, SIGTERM);
    waitpid(display.pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(work, ec);
    if (!ok) return 1;
    const double first = Median(firsts), second = Median(seconds);
    if (runs > 1) std::printf("start: median of the runs' ratios %.2f\n", Median(ratios));
    std::printf("start: collections=%d first=%.3f second=%.3f ratio=%.2f\n", kCollections, first, second,
                first / second);
    return 0;
}
