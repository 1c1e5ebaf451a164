// nmc-adversary: the script, the user and the disk act at random on a
// generated IRC client folder, through the program's own libraries (the
// task queue, the profile writer; no window), and a checker that knows only
// the invariants judges what is left. Each run lives in a process of its
// own (a mount namespace of its own as root), so a crash or a hang is seen
// and nothing stays mounted. A failing run shrinks to the shortest list of
// steps that still fails, each of three replays, and prints it, ready to
// replay.
//
//   nmc-adversary --seed S [--count N] [--no-shrink]  one seeded run
//   nmc-adversary --steps "user.f5 Alpha; script.aside trg 800 +200" [--shrink] [--repeat N]
//   nmc-adversary --replay FILE                     steps one a line
//   nmc-adversary --minutes M [--seed S]            seeds S, S+1, ... for M minutes
//   nmc-adversary --regressions [--all]             the table of found faults
//   nmc-adversary --faults [--command NAME] [--error E] [--nth N] [--short] [--profile] [--max-n M] [--jobs J]
//                                                   each command with its Nth file operation refused
//   nmc-adversary --faults --crash [--command NAME[,NAME...]] [--nth N] [--max-n M] [--stride K] [--jobs J]
//                                                   each command killed at its Nth file operation, then
//                                                   the program started again on the folder and judged
//   nmc-adversary --faults --power [--command NAME[,NAME...]] [--nth K] [--keep V] [--max-n M] [--stride S] [--jobs J]
//                                                   each command run to its end, then the disk put in
//                                                   the state a power cut after its Kth durability step
//                                                   leaves (each disk keeping what was made to last or
//                                                   all; V picks one: bit 0 the run's folder, bit 1 the
//                                                   other disk; a second disk pulled), started again, judged
//   nmc-adversary --faults --share [--renames|--drop|--inodes] [--command NAME[,NAME...]] [--nth N] [--max-n M]
//                                                   the same on a network share's client: each rename N
//                                                   refused after its target is unlinked, the
//                                                   connection gone a while from each call N
//   nmc-adversary --ci [--seed S]                   CI's short budget (S: the
//                                                   clock's seed a failed run printed)
// --repeat N replays the steps N times (a few side by side) and says how many
// failed; a row of the table may carry such a count for a race.
// --no-disk leaves the disk actor out (as a run without root does).
// --verbose prints every step and the program's lines; --kind WORDS shrinks
// for a fault whose line holds them (default: the first fault found).
#include "tests/adversary/FaultDriver.h"
#include "tests/adversary/Steps.h"
#include "tests/adversary/World.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace adv;
using Clock = std::chrono::steady_clock;

// The faults found so far, each as the shrunk run that shows it. A row is
// enabled once the program is mended for it; until then `--regressions
// --all` runs it, and CI leaves it out.
struct Regression {
    const char* name;
    uint64_t seed;      // the bytes of the files and the Trash setting
    const char* steps;  // as --steps takes them
    bool enabled;
    // A race's row: replayed this many times (side by side), so that the
    // race's return fails it although it shows only now and then.
    int repeat = 1;
};

const Regression kRegressions[] = {
#include "tests/adversary/Regressions.inc"
};

struct Outcome {
    bool failed = false;
    std::vector<std::string> faults;
    std::string output;
    double seconds = 0;
};

bool g_root = false;
bool g_verbose = false;
std::string g_kind;  // --kind: the fault to shrink for (default: the first found)

// A run of the steps in a child process of its own, under way.
struct Running {
    pid_t pid = -1;
    int fd = -1;  // the child's output
    Clock::time_point start;
    Clock::duration bound{};
    bool hung = false;
    Outcome out;
};

// Starts the steps in a child process; a crash, a hang past its bound and
// every fault the checker names are failures (Finish).
Running Start(const std::vector<Step>& steps, uint64_t seed)
{
    Running run;
    int pausesMs = 0;
    for (const Step& s : steps)
        pausesMs += s.pauseMs + (s.verb == "aside" || s.verb == "delwrite" || s.verb == "lock" || s.verb == "rewrite"
                                     ? std::atoi(s.Arg(1).c_str())
                                     : 0);
    run.bound = std::chrono::milliseconds(pausesMs) + std::chrono::seconds(150);
    int fds[2];
    if (pipe(fds) != 0) {
        run.out.failed = true;
        run.out.faults.push_back("harness: no pipe");
        return run;
    }
    std::cout.flush();
    std::cerr.flush();
    run.start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the run that started it
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        // Mounts made by the run end with it: they live in a mount
        // namespace of its own, or are not made.
        const bool mounts = g_root && unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (g_root && !mounts)
            std::cerr << "no mount namespace of its own: the disk actor is left out\n";
        RunOptions o;
        o.seed = seed;
        o.root = mounts;
        o.verbose = g_verbose;
        _exit(RunWorld(steps, o));
    }
    close(fds[1]);
    run.pid = pid;
    run.fd = fds[0];
    return run;
}

// Reads what the child has written (a turn of at most `waitMs`); false once
// its output has ended, or it passed its bound (killed).
bool Read(Running& run, int waitMs)
{
    if (run.fd < 0)
        return false;
    if (Clock::now() - run.start >= run.bound) {
        run.hung = true;
        kill(run.pid, SIGKILL);
        return false;
    }
    pollfd p{run.fd, POLLIN, 0};
    for (int wait = waitMs; poll(&p, 1, wait) > 0; wait = 0) {
        char buf[4096];
        const ssize_t n = read(run.fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        run.out.output.append(buf, n);
    }
    return true;
}

Outcome Finish(Running& run)
{
    Outcome out = std::move(run.out);
    if (run.pid < 0)
        return out;
    close(run.fd);
    run.fd = -1;
    int status = 0;
    waitpid(run.pid, &status, 0);
    out.seconds = std::chrono::duration<double>(Clock::now() - run.start).count();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec))
        if (e.path().filename().string().rfind("nmcadv" + std::to_string(run.pid) + "_", 0) == 0)
            std::filesystem::remove_all(e.path(), ec);
    std::istringstream in(out.output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("FAULT ", 0) == 0)
            out.faults.push_back(line.substr(6));
    if (run.hung)
        out.faults.push_back("hang: the run did not end within its bound (killed)");
    else if (WIFSIGNALED(status))
        out.faults.push_back("crash: signal " + std::to_string(WTERMSIG(status)) + " (" +
                             strsignal(WTERMSIG(status)) + ")");
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && out.faults.empty())
        out.faults.push_back("crash: exit code " + std::to_string(WEXITSTATUS(status)));
    out.failed = !out.faults.empty();
    return out;
}

Outcome RunOnce(const std::vector<Step>& steps, uint64_t seed)
{
    Running run = Start(steps, seed);
    while (Read(run, 200)) {
    }
    return Finish(run);
}

// The steps run `times` times, `width` runs side by side (a race shows only
// now and then: its row is replayed often enough that its return fails it).
std::vector<Outcome> RunRepeated(const std::vector<Step>& steps, uint64_t seed, int times, int width)
{
    std::vector<Outcome> outcomes;
    std::vector<Running> running;
    int started = 0;
    while (started < times || !running.empty()) {
        while (started < times && int(running.size()) < std::max(width, 1)) {
            running.push_back(Start(steps, seed));
            ++started;
        }
        for (std::size_t i = 0; i < running.size();) {
            if (Read(running[i], running.size() > 1 ? 20 : 200)) {
                ++i;
                continue;
            }
            outcomes.push_back(Finish(running[i]));
            running.erase(running.begin() + std::ptrdiff_t(i));
        }
    }
    return outcomes;
}

// The kind of a fault: its words before the first ':'.
std::string Kind(const std::string& fault)
{
    return fault.substr(0, fault.find(':'));
}

// Whether the steps fail with a fault of the kind every time of `tries`
// replays: a list kept by the shrinker fails as surely as the one it came
// from, so that its replay (and a regression row made of it) shows the fault
// again, a race's too.
bool StillFails(const std::vector<Step>& steps, uint64_t seed, const std::string& kind, int tries)
{
    for (int i = 0; i < tries; ++i) {
        const Outcome o = RunOnce(steps, seed);
        const bool again = std::any_of(o.faults.begin(), o.faults.end(), [&](const std::string& f) {
            return Kind(f) == kind && (g_kind.empty() || f.find(g_kind) != std::string::npos);
        });
        if (!again)
            return false;
    }
    return true;
}

// The replays a shorter list must fail, each of them, to be kept.
constexpr int kShrinkReplays = 3;

// Delta debugging over the steps: the shortest list found that still shows
// a fault of the same kind.
std::vector<Step> Shrink(std::vector<Step> steps, uint64_t seed, const std::string& kind)
{
    std::cout << "shrinking " << steps.size() << " steps (fault: " << kind << ")" << std::endl;
    std::size_t n = 2;
    while (steps.size() >= 2) {
        const std::size_t chunk = (steps.size() + n - 1) / n;
        bool smaller = false;
        for (std::size_t at = 0; at < steps.size(); at += chunk) {
            std::vector<Step> rest(steps.begin(), steps.begin() + at);
            rest.insert(rest.end(), steps.begin() + std::min(steps.size(), at + chunk), steps.end());
            if (!rest.empty() && StillFails(rest, seed, kind, kShrinkReplays)) {
                steps = rest;
                n = std::max<std::size_t>(n - 1, 2);
                smaller = true;
                std::cout << "  " << steps.size() << " steps still fail" << std::endl;
                break;
            }
        }
        if (!smaller) {
            if (n >= steps.size())
                break;
            n = std::min(steps.size(), n * 2);
        }
    }
    // Shorter pauses where they are not what fails.
    for (Step& s : steps) {
        if (s.pauseMs == 0)
            continue;
        const int was = s.pauseMs;
        s.pauseMs = 0;
        if (!StillFails(steps, seed, kind, kShrinkReplays))
            s.pauseMs = was;
    }
    return steps;
}

void Report(const char* what, uint64_t seed, const std::vector<Step>& steps, const Outcome& o)
{
    std::cout << what << " seed " << seed << ": " << (o.failed ? "FAILED" : "passed") << " (" << steps.size()
              << " steps, " << o.seconds << " s)" << std::endl;
    for (const std::string& f : o.faults)
        std::cout << "  fault: " << f << std::endl;
}

void PrintReplay(uint64_t seed, const std::vector<Step>& steps)
{
    std::cout << "replay (seed " << seed << "):\n  nmc-adversary --seed " << seed << " --steps \""
              << StepsText(steps, "; ") << "\"\n";
    std::cout << "steps:\n";
    for (const Step& s : steps)
        std::cout << "  " << s.Text() << "\n";
    std::cout.flush();
}

// One run of the steps; on failure, shrunk and printed. True when it passed.
bool RunAndShrink(const char* what, uint64_t seed, const std::vector<Step>& steps, bool shrink)
{
    const Outcome o = RunOnce(steps, seed);
    Report(what, seed, steps, o);
    if (!o.failed)
        return true;
    if (g_verbose)
        std::cout << o.output;
    std::vector<Step> shortest = steps;
    std::string kind = Kind(o.faults.front());
    for (const std::string& f : o.faults)
        if (!g_kind.empty() && f.find(g_kind) != std::string::npos)
            kind = Kind(f);
    if (shrink)
        shortest = Shrink(steps, seed, kind);
    PrintReplay(seed, shortest);
    return false;
}

// Whether the steps make mounts (which need root).
bool NeedsRoot(const std::vector<Step>& steps)
{
    for (const Step& s : steps)
        if (s.actor == "disk" && s.verb != "symsub" && s.verb != "fifo" && s.verb != "case" && s.verb != "appendfile" &&
            s.verb != "unreadable" && s.verb != "comeback" && s.verb != "openlater")
            return true;
    return false;
}

uint64_t ClockSeed()
{
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007ULL;
}

int Usage()
{
    std::cerr << "usage: nmc-adversary [--seed S] [--count N] [--steps \"a; b\"] [--replay FILE] [--minutes M]\n"
                 "                     [--regressions [--all] [--shard I/N]] [--ci] [--no-shrink] [--shrink]\n"
                 "                     [--kind WORDS] [--repeat N]\n"
                 "                     [--faults [--command NAME] [--error E] [--nth N] [--short] [--profile] [--crash [--stride K]] [--max-n M] [--jobs J]]\n"
                 "                     [--faults --power [--command NAME[,NAME...]] [--nth K] [--keep V] [--stride S] [--max-n M]]\n"
                 "                     [--faults --share [--renames|--drop|--inodes] [--command NAME[,NAME...]] [--nth N] [--max-n M]]\n"
                 "                     [--verbose] [--no-disk]\n";
    return 2;
}

// How many replays of a race's row run side by side.
constexpr int kRepeatWidth = 4;

// Runs the table of found faults (its enabled rows, or every row): how many
// failed. A row whose mounts need root is skipped with a line without it.
// `shard`/`shards`: only every shards-th row from the shard-th (so that the
// test command runs parts of the table side by side).
int RunRegressions(bool all, std::size_t shard = 0, std::size_t shards = 1)
{
    int failed = 0;
    for (std::size_t i = 0; i < std::size(kRegressions); ++i) {
        const Regression& r = kRegressions[i];
        if (i % shards != shard)
            continue;
        if (!r.enabled && !all) {
            std::cout << "regression " << r.name << ": not enabled yet (--all runs it)" << std::endl;
            continue;
        }
        std::vector<Step> steps;
        std::string why;
        ParseSteps(r.steps, steps, why);
        if (!g_root && NeedsRoot(steps)) {
            std::cout << "regression " << r.name << ": skipped (its mounts need root)" << std::endl;
            continue;
        }
        const std::vector<Outcome> outcomes = RunRepeated(steps, r.seed, r.repeat, kRepeatWidth);
        int failures = 0;
        for (const Outcome& o : outcomes)
            failures += o.failed;
        std::cout << "regression " << r.name << ": " << (failures ? "FAILED" : "passed");
        if (r.repeat > 1)
            std::cout << " (" << failures << " of " << r.repeat << " replays failed)";
        std::cout << std::endl;
        std::set<std::string> said;
        for (const Outcome& o : outcomes)
            for (const std::string& f : o.faults)
                if (said.insert(f).second)
                    std::cout << "  fault: " << f << std::endl;
        failed += failures > 0;
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv)
{
    g_root = geteuid() == 0;
    std::map<std::string, std::string> a;
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        const bool flag = k == "--ci" || k == "--regressions" || k == "--all" || k == "--no-shrink" ||
                          k == "--shrink" || k == "--verbose" || k == "--no-disk" || k == "--faults" ||
                          k == "--short" || k == "--profile" || k == "--share" || k == "--renames" ||
                          k == "--drop" || k == "--inodes" || k == "--crash" || k == "--power";
        if (k.rfind("--", 0) != 0)
            return Usage();
        if (flag) {
            a[k] = "1";
        } else if (i + 1 < argc) {
            a[k] = argv[++i];
        } else {
            return Usage();
        }
    }
    g_verbose = a.count("--verbose");
    if (a.count("--no-disk"))
        g_root = false;
    g_kind = a["--kind"];
    if (!g_root)
        std::cout << (geteuid() == 0 ? "--no-disk" : "not root")
                  << ": the disk actor (bind mounts, tmpfs, file mounts) is left out" << std::endl;
    const int count = a.count("--count") ? std::atoi(a["--count"].c_str()) : 24;
    const bool shrink = !a.count("--no-shrink");
    uint64_t seed = a.count("--seed") ? std::strtoull(a["--seed"].c_str(), nullptr, 10) : ClockSeed();

    if (a.count("--steps") || a.count("--replay")) {
        std::string text = a["--steps"];
        if (a.count("--replay")) {
            std::ifstream in(a["--replay"]);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::vector<Step> steps;
        std::string why;
        if (!ParseSteps(text, steps, why)) {
            std::cerr << why << "\n";
            return 2;
        }
        if (const int times = a.count("--repeat") ? std::atoi(a["--repeat"].c_str()) : 1; times > 1) {
            // A race replayed: how many of the replays failed.
            const std::vector<Outcome> outcomes = RunRepeated(steps, seed, times, kRepeatWidth);
            int failures = 0;
            for (const Outcome& o : outcomes) {
                Report("replay", seed, steps, o);
                if (o.failed && g_verbose)
                    std::cout << o.output;
                failures += o.failed;
            }
            std::cout << failures << " of " << times << " replays failed" << std::endl;
            if (failures)
                PrintReplay(seed, steps);
            return failures ? 1 : 0;
        }
        return RunAndShrink("replay", seed, steps, a.count("--shrink") > 0) ? 0 : 1;
    }

    if (a.count("--faults")) {
        FaultSweepOptions f;
        f.command = a["--command"];
        f.error = a["--error"];
        f.nth = std::atoi(a["--nth"].c_str());
        f.maxN = std::atoi(a["--max-n"].c_str());
        f.shortOnly = a.count("--short") > 0;
        f.profileOnly = a.count("--profile") > 0;
        f.crash = a.count("--crash") > 0;
        f.power = a.count("--power") > 0;
        f.nthGiven = !a["--nth"].empty();
        if (a.count("--keep"))
            f.keep = std::atoi(a["--keep"].c_str());
        if (a.count("--stride"))
            f.stride = std::atoi(a["--stride"].c_str());
        f.share = a.count("--share") > 0;
        f.shareVariant = a.count("--renames") ? "renames" : a.count("--drop") ? "drop" : a.count("--inodes") ? "inodes" : "";
        if (a.count("--jobs"))
            f.jobs = std::atoi(a["--jobs"].c_str());
        f.root = g_root;
        f.verbose = g_verbose;
        return RunFaults(f, [](const std::vector<Step>& steps, uint64_t seed) {
                   const Outcome o = RunOnce(steps, seed);
                   return FaultRunResult{o.failed, o.faults, o.output, o.seconds};
               }) ? 1 : 0;
    }

    if (a.count("--regressions")) {
        std::size_t shard = 0, shards = 1;
        if (a.count("--shard")) {
            const std::string& text = a["--shard"];
            char* end = nullptr;
            shard = std::strtoul(text.c_str(), &end, 10);
            if (end == text.c_str() || *end != '/' ||
                (shards = std::strtoul(end + 1, &end, 10)) == 0 || *end != '\0' || shard >= shards) {
                std::cerr << "nmc-adversary: --shard wants I/N with I below N, not " << text << "\n";
                return 2;
            }
        }
        return RunRegressions(a.count("--all") > 0, shard, shards) ? 1 : 0;
    }

    if (a.count("--ci")) {
        // Fixed seeds that pass and one seed from the clock (or --seed S, to
        // replay what a run of CI met), each failure printed with its replay
        // (shrinking is left to a run on demand: the line says how). The table of regressions runs as tests of its own, in shards
        // side by side (--regressions --shard I/N).
        const uint64_t fixed[] = {124, 126, 128};
        const int ciCount = 14;
        int failed = 0;
        for (uint64_t s : fixed) {
            const auto steps = MakeSteps(s, ciCount, g_root);
            const Outcome o = RunOnce(steps, s);
            Report("fixed", s, steps, o);
            if (o.failed) {
                PrintReplay(s, steps);
                ++failed;
            }
        }
        // The seed from the clock is judged as the fixed ones are: its
        // failure fails the run, printed with the line that replays it and
        // the row that keeps it in the table until its mend.
        const uint64_t s = seed;  // from the clock unless --seed gave one
        const auto steps = MakeSteps(s, ciCount, g_root);
        const Outcome o = RunOnce(steps, s);
        Report("clock", s, steps, o);
        if (o.failed) {
            std::cout << "*** the seed from the clock found a fault; replay it with the line below, and keep it\n"
                         "*** for its mend as a row of tests/adversary/Regressions.inc (shrink it first with\n"
                         "***   nmc-adversary --seed "
                      << s << " --count " << ciCount << ")" << std::endl;
            PrintReplay(s, steps);
            std::cout << "row:\n  {\"clock-" << s << "\", " << s << ", \"" << StepsText(steps, "; ")
                      << "\", false},\n";
            std::cout.flush();
            ++failed;
        }
        return failed ? 1 : 0;
    }

    if (a.count("--minutes")) {
        const auto end = Clock::now() + std::chrono::duration<double>(60.0 * std::atof(a["--minutes"].c_str()));
        long runs = 0, steps = 0, failures = 0;
        std::cout << "seeds from " << seed << std::endl;
        while (Clock::now() < end) {
            const auto list = MakeSteps(seed, count, g_root);
            if (!RunAndShrink("stress", seed, list, shrink))
                ++failures;
            ++runs;
            steps += long(list.size());
            ++seed;
        }
        std::cout << runs << " runs, " << steps << " steps, " << failures << " failed" << std::endl;
        return failures ? 1 : 0;
    }

    return RunAndShrink("seeded", seed, MakeSteps(seed, count, g_root), shrink) ? 0 : 1;
}
