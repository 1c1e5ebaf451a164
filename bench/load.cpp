// Full load of a generated IRC client folder: 200 trigger files with 20,000
// collections. Each start runs in a process of its own (as a start does):
// a first start (no counts or sizes stored yet, the files dropped from the
// page cache where the system allows), then a second start over what the
// first stored, and the time `cat` needs to read the same files; then the
// first and second start of a folder holding one trigger file of 100,000
// collections (a load must grow linearly with the file) and the first
// start's peak memory, with what the checks share built after the load
// (`big_peak_mb`) and, on a fresh copy, of the load alone (`big_load_mb`:
// the process ends as the load does).
// NMC_BENCH_LOAD_KEEP=1 keeps the generated folders (their path is printed):
// `bench_load --start <folder>/big <folder>/program <folder>` runs one start
// on them, for a profiler; `bench_load --make <folder>` writes a fresh copy
// of the big folder (with an empty program folder) for the same.
// Last line: "load: collections=<n> seconds=<second> first=<first> raw=<s>
// big_trigger_sections=<n> big_trigger_seconds=<first> big_second_seconds=<s>
// big_peak_mb=<MB> big_load_mb=<MB>".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "model/InstanceGuard.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"

namespace fs = std::filesystem;

namespace {
constexpr int kTriggers = 200;
constexpr int kPerTrigger = 100;
constexpr int kBigTrigger = 100000;

void Put(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

double RunCat(const std::vector<std::string>& files)
{
    std::vector<char*> argv{const_cast<char*>("cat")};
    for (const auto& f : files)
        argv.push_back(const_cast<char*>(f.c_str()));
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        execvp("cat", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// An IRC client folder under root with `triggers` trigger files of
// `perTrigger` collections each; returns the files written. freshStore: no
// counts or sizes stored yet (the load works them out and writes them).
std::vector<std::string> MakeIrcFolder(const fs::path& root, int triggers, int perTrigger, bool freshStore)
{
    std::vector<std::string> files;
    auto put = [&](const fs::path& p, const std::string& text) {
        Put(p, text);
        files.push_back(p.string());
    };
    put(root / "mirc.ini", "[rfiles]\r\nn0=vars.ini\r\n");
    put(root / "vars.ini",
        "[variables]\r\nn0=%NB.TRIGGER !t\r\nn1=%NB.SCRIPTDIR M:\\Nimbar\\\r\nn2=%NB.DOWNP M:\\Extra\r\n");
    put(root / "Nimbar/Settings/NMC_Settings.ini",
        "[Settings]\r\nEnablePriority=0\r\nMinimize2Tray=0\r\n[Channels]\r\nNetwork0=EFnet;#a\r\n");
    put(root / "Nimbar/Settings/NMC_Paths.ini",
        "[DefaultTriggers]\r\nCollectionPath=M:\\C\\\r\nCSVPath=M:\\CSV\\\r\nReportPath=M:\\R\\\r\n");
    std::vector<std::string> shards(36);
    for (int t = 0; t < triggers; ++t) {
        std::string text = "[INFO]\r\nName=Trigger " + std::to_string(t) + "\r\nType=OFFICIAL\r\n";
        for (int c = 0; c < perTrigger; ++c) {
            int n = t * perTrigger + c;
            std::string name = std::string(1, char('A' + n % 26)) + "Collection " + std::to_string(n);
            text += "[" + name + "]\r\nName=" + name + "\r\nPath=\"M:\\C\\" + name + "\"\r\ncsv=\"M:\\CSV\\" +
                    name + ".csv\"\r\nRep=\"M:\\R\\" + name + ".html\"\r\n" +
                    (freshStore ? "" : "Count=10\r\nCSVCount=12\r\nSize=123456\r\n") + "status=On\r\nlastdl=1700000000\r\n";
            std::string& shard = shards[n % 26];
            shard += "[" + name + "]\r\nVerified=10\r\nVerifiedSize=123456\r\nCSVSize=150000\r\nLastUsedCSV=M:\\CSV\\" +
                     name + ".csv\r\nPriority=500\r\nFavorite=" + std::to_string(n % 2) + "\r\n";
        }
        put(root / "Nimbar/triggers" / ("t" + std::to_string(t) + ".trg"), text);
    }
    if (!freshStore)
        for (int i = 0; i < 26; ++i)
            put(root / "Nimbar/Settings/NMC_Ghost" / (std::string("NMC_Ghost_") + char('A' + i) + ".ini"), shards[i]);
    for (const auto& f : files) {
        // Out of the page cache where the system allows (written back first).
        int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            fdatasync(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
    fs::create_directories(root / "C");
    fs::create_directories(root / "CSV");
    fs::create_directories(root / "R");
    return files;
}

// One start in this process: prints "<seconds> <collections> <ok>".
// `prepared`: waits for what the checks share before it ends.
int Start(const std::string& ircRoot, const std::string& programRoot, const std::string& lockFolder, bool prepared)
{
    plat::SetDrive('M', ircRoot);
    plat::SetDrive('P', programRoot);
    SetInstanceLockFolder(lockFolder);
    CNimbarCheckDoc doc;
    doc.programFolder = "P:\\";
    doc.mainIniPath = "P:\\nimbarcheck.ini";
    doc.SetCommandLineFolder("M:\\");
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = doc.OnNewDocument();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f %zu %d\n", s, doc.collections.size(), ok ? 1 : 0);
    std::fflush(stdout);
    // The program goes on after a load: what the checks share is built on a
    // thread of its own, and its memory counts in the start's peak.
    while (prepared && ok && !doc.ChecksPrepared())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    GetLogList().RemoveAll();
    return ok ? 0 : 1;
}

struct StartResult {
    double seconds = 0;
    std::size_t collections = 0;
    bool ok = false;
    double peakMb = 0;
};

// Runs one start in a child process of this program.
StartResult RunStart(const char* self, const fs::path& ircRoot, const fs::path& programRoot, const fs::path& lock,
                     bool prepared = true)
{
    StartResult r;
    int out[2];
    if (pipe(out) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(self, self, prepared ? "--start" : "--load", ircRoot.c_str(), programRoot.c_str(), lock.c_str(),
              (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, std::size_t(got));
    close(out[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    int ok = 0;
    if (std::sscanf(text.c_str(), "%lf %zu %d", &r.seconds, &r.collections, &ok) == 3)
        r.ok = ok == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peakMb = double(ru.ru_maxrss) / 1024.0;
    return r;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && (std::string(argv[1]) == "--start" || std::string(argv[1]) == "--load"))
        return Start(argv[2], argv[3], argv[4], std::string(argv[1]) == "--start");
    if (argc == 3 && std::string(argv[1]) == "--make") {
        // A fresh folder of one big trigger file (and its program folder),
        // for a profiler: `bench_load --start <dir>/big <dir>/program <dir>`.
        const fs::path dir(argv[2]);
        MakeIrcFolder(dir / "big", 1, kBigTrigger, true);
        fs::create_directories(dir / "program");
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nmc-bench-load-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path base(pattern);
    const fs::path root = base / "irc";
    const fs::path program = base / "program";
    std::vector<std::string> files = MakeIrcFolder(root, kTriggers, kPerTrigger, true);
    fs::create_directories(program);

    const StartResult first = RunStart(argv[0], root, program, base);
    const StartResult second = RunStart(argv[0], root, program, base);
    double raw = RunCat(files);
    raw = std::min(raw, RunCat(files));
    std::printf("load: first start %s in %.3f s, second start %s in %.3f s, %zu collections\n",
                first.ok ? "ok" : "FAILED", first.seconds, second.ok ? "ok" : "FAILED", second.seconds,
                second.collections);

    // One trigger file of 100,000 collections: the first start works out
    // every count and size and writes them back into the file.
    const fs::path bigRoot = base / "big";
    MakeIrcFolder(bigRoot, 1, kBigTrigger, true);
    const StartResult bigFirst = RunStart(argv[0], bigRoot, program, base);
    const StartResult bigSecond = RunStart(argv[0], bigRoot, program, base);
    // The load alone, on a fresh copy of the same folder.
    const fs::path aloneRoot = base / "alone";
    MakeIrcFolder(aloneRoot, 1, kBigTrigger, true);
    const StartResult bigAlone = RunStart(argv[0], aloneRoot, program, base, false);
    std::printf("load: one trigger file of %d sections: first start %s in %.3f s (peak %.0f MB), second start %s "
                "in %.3f s, %zu collections\n",
                kBigTrigger, bigFirst.ok ? "ok" : "FAILED", bigFirst.seconds, bigFirst.peakMb,
                bigSecond.ok ? "ok" : "FAILED", bigSecond.seconds, bigSecond.collections);
    std::printf("load: collections=%zu seconds=%.3f first=%.3f raw=%.3f big_trigger_sections=%d "
                "big_trigger_seconds=%.3f big_second_seconds=%.3f big_peak_mb=%.0f big_load_mb=%.0f\n",
                second.collections, second.seconds, first.seconds, raw, kBigTrigger, bigFirst.seconds,
                bigSecond.seconds, bigFirst.peakMb, bigAlone.peakMb);
    const char* keep = std::getenv("NMC_BENCH_LOAD_KEEP");
    if (keep && std::string(keep) == "1") {
        std::fprintf(stderr, "load: folders kept in %s\n", base.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    const bool ok = first.ok && second.ok && bigFirst.ok && bigSecond.ok && bigAlone.ok &&
                    second.collections == std::size_t(kTriggers * kPerTrigger) &&
                    bigFirst.collections == std::size_t(kBigTrigger);
    return ok ? 0 : 1;
}
