// How the window answers while it selects, marks, inverts and queues checks
// on 20,000 collections in 200 trigger files, as a user finds it: the real
// program under Xvfb and a window manager (openbox), and a ping through the
// program's presence service every 100 ms, answered on the window thread as
// a user's click would be. Each collection has its CSV file; the settings
// store comes from an older version that knew the lists' sizes but not their
// disc sizes.
//
// Prints each command's time until the window showed its outcome (the size
// bar's sums included) and the longest wait for an answer while they ran:
// max_pause_ms while selecting, marking and inverting, queue_pause_ms while
// the checks were queued. The commands run 400 ms apart, as a user's do.
// Last line: gui: collections=<n> select_all_ms=<ms> mark_all_ms=<ms>
// invert_ms=<ms> queue_checks_ms=<ms> max_pause_ms=<ms> queue_pause_ms=<ms>
// pings=<n>
#include <signal.h>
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

constexpr int kTriggers = 200;
constexpr int kPerTrigger = 100;

// The IRC client folder: the sample's frame, then 200 trigger files of 100
// collections, each with a one-line CSV file, and the older store.
void MakeFolder(const fs::path& irc) {
    std::map<char, std::string> shards;
    benchstart::MakeBigFolder(irc, kTriggers, kPerTrigger,
                              [&](int n, const std::string& name, const fs::path& csv, std::string& trg) {
                                  trg += "Count=0\r\nCSVCount=1\r\nSize=0\r\n";
                                  std::string upper = name;
                                  for (char& ch : upper)
                                      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                                  shards[static_cast<char>('A' + n % 26)] +=
                                      "[" + upper + "]\r\nLastUsedCSV=" + ircmaker::Win(csv) +
                                      "\r\nCSVSize=12345\r\nVerified=0\r\nVerifiedSize=0\r\nIsBurned=0\r\n";
                              });
    for (const auto& [letter, text] : shards)
        ircmaker::WriteText(irc / "nimbar" / "Settings" / "NMC_Ghost" / (std::string("NMC_Ghost_") + letter + ".ini"),
                            text);
}



}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / ("nmcgui" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "home");
    const fs::path irc = work / "ircclient";
    MakeFolder(irc);
    ircmaker::RememberFolder(work / "bin", irc);

    const fs::path times = work / "times.txt", script = work / "script.txt";
    // The commands come apart, as a user's do: each one's pause is its own.
    std::ofstream(script) << "wait-fill\nsleep 3000\n"
                          << "timed " << times.string() << " select_all 32785\nsleep 400\n"
                          << "timed " << times.string() << " mark_all 32883\nsleep 400\n"
                          << "timed " << times.string() << " invert 32786\nsleep 400\n"
                          << "timed " << times.string() << " invert_back 32786\nsleep 400\n"
                          << "timed " << times.string() << " queue_checks 32773\n"
                          << "command 32771\nwait-idle\nsleep 500\nclose\n";

    // A link of its own: the program keeps its start-up file beside itself.
    const fs::path own = benchstart::OwnProgram(benchstart::SelfFolder().parent_path(), work);
    const pid_t pid = benchping::StartUnderOpenbox(own, irc, benchstart::Environment(work / "home", script, true));
    if (pid < 0) {
        std::cerr << "gui: cannot start xvfb-run\n";
        return 1;
    }

    // The pings: once the service is there, one every 100 ms until the program ends.
    setenv("XDG_RUNTIME_DIR", (work / "home").c_str(), 1);
    std::string win = ircmaker::Win(irc, true);
    const std::string socket = PresenceSocketPath(PresenceServiceName(win));
    wxInitializer init;
    std::vector<benchping::Ping> pings;
    std::unique_ptr<benchping::PingClient> client;
    std::unique_ptr<benchping::PingConnection> conn;
    int status = 0;
    bool measured = false;
    const auto limit = Clock::now() + std::chrono::minutes(15);
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < limit) {
        const auto next = Clock::now() + std::chrono::milliseconds(100);
        benchping::ConnectOnceThere(socket, client, conn);
        if (conn && !conn->gone && !measured) {
            pings.push_back(benchping::PingOnce(*conn));
            // Once the last command was timed the pings end, while the program still answers.
            std::ifstream in(times);
            const std::string all((std::istreambuf_iterator<char>(in)), {});
            if (all.find("queue_checks") != std::string::npos) {
                measured = true;
                conn->Disconnect();
            }
        }
        std::this_thread::sleep_until(next);
    }
    if (Clock::now() >= limit) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    auto spans = benchping::ReadSpans(times);
    fs::remove_all(work);
    if (spans.size() < 5) {
        std::cerr << "gui: the program did not report every command\n";
        return 1;
    }
    auto ms = [&](const std::string& n) { return (spans[n].second - spans[n].first) / 1e6; };
    // The longest wait for an answer to a ping sent or waiting while a
    // command ran: selecting, marking and inverting, and queueing the checks.
    double pause = 0, queuePause = 0;
    int counted = 0;
    for (const benchping::Ping& p : pings)
        for (const auto& [name, span] : spans)
            if (p.answered >= span.first && p.sent <= span.second) {
                double& worst = name == "queue_checks" ? queuePause : pause;
                worst = std::max(worst, (p.answered - p.sent) / 1e6);
                ++counted;
            }
    std::printf("gui: select all %.0f ms, mark all %.0f ms, invert %.0f ms and %.0f ms, queue checks %.0f ms\n",
                ms("select_all"), ms("mark_all"), ms("invert"), ms("invert_back"), ms("queue_checks"));
    std::printf("gui: collections=%d select_all_ms=%.0f mark_all_ms=%.0f invert_ms=%.0f queue_checks_ms=%.0f "
                "max_pause_ms=%.0f queue_pause_ms=%.0f pings=%d\n",
                kTriggers * kPerTrigger, ms("select_all"), ms("mark_all"), std::max(ms("invert"), ms("invert_back")),
                ms("queue_checks"), pause, queuePause, counted);
    std::fflush(stdout);
    _exit(0);  // the conversation objects are left to the process's end
}
