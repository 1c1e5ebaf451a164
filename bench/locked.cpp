// How the window answers while another program holds the lock of the
// trigger folder and of the Settings folder: the real program under Xvfb and
// a window manager (openbox) on an IRC client folder of 20 collections, all
// selected and marked, runs Move CSV... (a dialog for each, OK), Setup (the
// collection properties for each, OK) and Check (F5) while this benchmark
// holds both folders' locks (flock, as the script's writers take them). The
// changes that cannot be made are kept and made later by the program's
// profile writer thread, which tries the locks meanwhile.
//
// The window is pinged through the program's presence service every 10 ms
// (answered on the window thread, as a user's click would be); a pause is
// the wait for one answer. Each command's pauses are those of the pings
// sent or waiting from its start until the next command starts (1.5 s
// after it ended, so the checks, the kept changes and what the workers hand
// over are counted with the command that caused them).
//
// bench/run locked [runs] [program...]: each run starts each program given
// (default: the one built beside the benchmark) in turn, so two versions
// are compared in the same minutes; the figures are the medians of the runs
// (default 3). NMC_BENCH_LOCKED_FREE=1 holds no lock (what the commands
// cost the window by themselves), NMC_BENCH_LOCKED_VERBOSE=1 prints the
// commands' spans and every pause over 40 ms, NMC_BENCH_LOCKED_KEEP=1 keeps
// the folder (its after.txt holds the program's log).
// Last line: locked: move_csv_pause_ms=<ms> setup_ok_pause_ms=<ms>
// check_pause_ms=<ms> pings=<n> (of the last program given).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <wx/init.h>
#include <wx/ipc.h>

#include "bench/ProgramStart.h"
#include "bench/WindowPing.h"
#include "links/DdePresence.h"
#include "tests/ui/IrcFolderMaker.h"
#include "ui/main/PresenceServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCollections = 20;
const char* const kCommands[] = {"move_csv", "setup_ok", "check"};


// The locks of the folders, held from construction until Release() (or the end).
class FolderLocks {
public:
    explicit FolderLocks(const std::vector<fs::path>& folders) {
        for (const fs::path& f : folders) {
            const int fd = open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) {
                std::cerr << "locked: cannot lock " << f << "\n";
                std::exit(1);
            }
            fds.push_back(fd);
        }
    }
    ~FolderLocks() { Release(); }
    void Release() {
        for (int fd : fds) close(fd);  // the lock goes with the descriptor
        fds.clear();
    }

private:
    std::vector<int> fds;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Result {
    bool ok = false;
    std::map<std::string, double> pause, took;  // by command, ms
    double idlePause = 0;                        // locks held, before the first command
    int pings = 0;
};

Result RunOnce(const fs::path& program, int run) {
    Result r;
    const char* keep = std::getenv("NMC_BENCH_LOCKED_KEEP");
    static int started = 0;
    const fs::path work =
        fs::temp_directory_path() / ("nmclocked" + std::to_string(getpid()) + "_" + std::to_string(++started));
    fs::remove_all(work);
    fs::create_directories(work / "home");
    const fs::path irc = work / "ircclient";
    benchstart::MakeBigFolder(irc, 1, kCollections);
    const fs::path settings = irc / "nimbar" / "Settings", triggers = irc / "nimbar" / "triggers";
    // Move CSV... proposes the folder it moved a CSV to last: another than
    // the lists' own, so that each list moves.
    fs::create_directories(irc / "csv2");
    ircmaker::WriteText(settings / "NMC_Settings.ini",
                        "[Path]\r\nMoveCSVPath=" + ircmaker::Win(irc / "csv2", true) + "\r\n");

    const fs::path bin = work / "bin";
    fs::create_directories(bin);
    const fs::path own = bin / "NimbarCheck";
    std::error_code ec;
    fs::create_hard_link(program, own, ec);
    if (ec) fs::copy_file(program, own);
    ircmaker::RememberFolder(bin, irc);

    const fs::path times = work / "times.txt", script = work / "script.txt", ready = work / "ready.txt",
                   locked = work / "locked", released = work / "released", after = work / "after.txt";
    {
        std::ofstream s(script);
        s << "on-dialog * press ok\n";  // each Move CSV... dialog
        for (int i = 0; i < kCollections; ++i) s << "on-dialog setup press ok\n";
        s << "wait-fill\ncommand 32785\ncommand 32883\nsleep 1000\ndump " << ready.string() << "\n"
          << "wait-file " << locked.string() << "\nsleep 1000\n"
          << "timed " << times.string() << " move_csv 32915\nsleep 1500\n"
          << "timed " << times.string() << " setup_ok 32908\nsleep 1500\n"
          << "timed " << times.string() << " check 32773\nsleep 3000\n"
          << "timed " << times.string() << " end 0\n"
          << "wait-file " << released.string() << "\nwait-idle\nsleep 500\ndump " << after.string() << "\nclose\n";
    }

    const pid_t pid = benchping::StartUnderOpenbox(own, irc, benchstart::Environment(work / "home", script, true));
    if (pid < 0) {
        std::cerr << "locked: cannot start xvfb-run\n";
        return r;
    }

    setenv("XDG_RUNTIME_DIR", (work / "home").c_str(), 1);
    const std::string socket = PresenceSocketPath(PresenceServiceName(ircmaker::Win(irc, true)));
    std::vector<benchping::Ping> pings;
    std::unique_ptr<benchping::PingClient> client;
    std::unique_ptr<benchping::PingConnection> conn;
    std::unique_ptr<FolderLocks> held;
    long long lockedAt = 0;
    int status = 0;
    bool measured = false;
    const auto limit = Clock::now() + std::chrono::minutes(10);
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < limit) {
        const auto next = Clock::now() + std::chrono::milliseconds(10);
        if (!held && !measured && fs::exists(ready)) {  // once: let go at the end, never taken again
            // NMC_BENCH_LOCKED_FREE=1: no lock held, the same commands (what the window costs by itself).
            const char* free = std::getenv("NMC_BENCH_LOCKED_FREE");
            held = std::make_unique<FolderLocks>(free && *free == '1' ? std::vector<fs::path>{}
                                                                      : std::vector<fs::path>{settings, triggers});
            lockedAt = benchstart::Now();
            std::ofstream(locked).close();
        }
        benchping::ConnectOnceThere(socket, client, conn);
        if (conn && !conn->gone && !measured) {
            pings.push_back(benchping::PingOnce(*conn));
            if (ReadAll(times).find("end ") != std::string::npos) {
                measured = true;
                conn->Disconnect();
                held.reset();  // the kept changes are made now, and the program closes
                std::ofstream(released).close();
            }
        }
        std::this_thread::sleep_until(next);
    }
    if (Clock::now() >= limit) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    auto spans = benchping::ReadSpans(times);
    const std::string log = ReadAll(after);
    if (!keep || *keep != '1') fs::remove_all(work);
    if (spans.size() < 4 || !lockedAt) {
        std::cerr << "locked: the program did not report every command\n";
        return r;
    }
    // A command's pauses: from its start until the next one starts.
    const std::vector<std::string> order = {"move_csv", "setup_ok", "check", "end"};
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        const long long from = spans[order[i]].first, to = spans[order[i + 1]].first;
        r.took[order[i]] = (spans[order[i]].second - from) / 1e6;
        double& worst = r.pause[order[i]];
        for (const benchping::Ping& p : pings)
            if (p.answered >= from && p.sent <= to) {
                worst = std::max(worst, (p.answered - p.sent) / 1e6);
                ++r.pings;
            }
    }
    // NMC_BENCH_LOCKED_VERBOSE=1: the commands' spans and each pause over 40 ms
    // (steady-clock nanoseconds, as the program's own traces give them).
    if (const char* v = std::getenv("NMC_BENCH_LOCKED_VERBOSE"); v && *v == '1') {
        std::fprintf(stderr, "locked at %lld\n", lockedAt);
        for (const auto& [name, span] : spans) std::fprintf(stderr, "span %s %lld %lld\n", name.c_str(), span.first, span.second);
        for (const benchping::Ping& p : pings)
            if (p.answered - p.sent > 40000000) std::fprintf(stderr, "pause %lld %lld %.0f\n", p.sent, p.answered, (p.answered - p.sent) / 1e6);
    }
    for (const benchping::Ping& p : pings)
        if (p.sent >= lockedAt && p.answered <= spans["move_csv"].first)
            r.idlePause = std::max(r.idlePause, (p.answered - p.sent) / 1e6);
    // The console's lines that hold `part` (the dump's "log" lines).
    const auto count = [&](const std::string& part) {
        int n = 0;
        std::istringstream lines(log);
        for (std::string l; std::getline(lines, l);)
            n += l.rfind("log\t", 0) == 0 && l.find(part) != std::string::npos;
        return n;
    };
    std::printf("  run %d, %s: move csv %.0f ms (pause %.0f), setup ok %.0f ms (pause %.0f), check %.0f ms (pause "
                "%.0f); idle under the locks: pause %.0f; %d pings; log: %d kept, %d written, %d dropped\n",
                run, program.c_str(), r.took["move_csv"], r.pause["move_csv"], r.took["setup_ok"],
                r.pause["setup_ok"], r.took["check"], r.pause["check"], r.idlePause, r.pings,
                count("kept and made as soon as it can be"), count("kept for it are written"), count("dropped"));
    std::fflush(stdout);
    r.ok = true;
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Load() {
    double l = 0;
    std::ifstream("/proc/loadavg") >> l;
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<fs::path> programs;
    for (int i = 2; i < argc; ++i) programs.push_back(fs::absolute(argv[i]));
    if (programs.empty()) programs.push_back(benchstart::SelfFolder().parent_path() / "ui/main/NimbarCheck");
    wxInitializer init;
    std::map<fs::path, std::vector<Result>> results;
    const double loadBefore = Load();
    for (int run = 1; run <= runs; ++run)
        for (const fs::path& p : programs) {
            Result r = RunOnce(p, run);
            if (!r.ok) return 1;
            results[p].push_back(r);
        }
    const double loadAfter = Load();
    std::printf("locked: load average %.1f before, %.1f after (%u cores)\n", loadBefore, loadAfter,
                std::thread::hardware_concurrency());
    for (const fs::path& p : programs) {
        const auto median = [&](const std::string& c) {
            std::vector<double> v;
            for (const Result& r : results[p]) v.push_back(r.pause.at(c));
            return Median(v);
        };
        std::vector<double> pings;
        for (const Result& r : results[p]) pings.push_back(r.pings);
        std::printf("locked: %s%smove_csv_pause_ms=%.0f setup_ok_pause_ms=%.0f check_pause_ms=%.0f pings=%.0f\n",
                    programs.size() > 1 ? p.c_str() : "", programs.size() > 1 ? " " : "", median("move_csv"),
                    median("setup_ok"), median("check"), Median(pings));
    }
    std::fflush(stdout);
    _exit(0);  // the conversation objects are left to the process's end
}
