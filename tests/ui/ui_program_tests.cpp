// Starts the real program on a copy of the sample IRC client folder, drives
// it from inside (NMC_TEST_SCRIPT) and checks what its windows held.
#include "filelists/Crc32.h"
#include "links/DdePresence.h"
#include "model/InstanceGuard.h"
#include "platform/ProfileIni.h"
#include "tests/support/ExfatDisk.h"
#include "tests/support/FileInventory.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/OpenGate.h"
#include "tests/support/OtherVolume.h"
#include "tests/ui/IrcFolderMaker.h"
#include "ui/main/PresenceServer.h"

#include <array>
#include <set>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/init.h>
#include <wx/image.h>
#include <wx/ipc.h>
#include <nettle/sha2.h>
#include <zip.h>

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Dump {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // [0] is the check mark
    std::vector<std::string> tasks, log, asked;
    std::vector<std::pair<std::string, std::string>> answers;  // "MSG WPARAM" and the view's answer
    std::map<int, std::string> status;
    std::string title;
    int gauge = 0, gaugeRange = 0;
    struct MenuItem {
        bool enabled = false, checked = false;
        std::string label;
    };
    std::map<int, MenuItem> menu;                       // by command id
    // Each log line: its plain text and its colour changes (position, text colour).
    std::vector<std::pair<std::string, std::map<size_t, int>>> logColors;
    std::vector<long> selected;
    bool shown = false, iconized = false, waitingForTask = false;
    int width = 0, height = 0;
    bool maximized = false;
    std::string treeKey;  // the key of the tree's selected node
    int workerSends = -1;  // messages a worker sent and waited for
    std::vector<MenuItem> getCsv;  // the Get CSV drop-down's entries
    std::vector<int> getCsvIds;
    bool debugConsoleShown = false;  // the debug console's window
    long peakMemoryKb = -1;          // the most the program held (VmHWM)
    bool closingNoticeShown = false;  // the small window that stands in while the close waits
    std::string closingNotice;        // what it says
    std::string closingNoticeFit;     // "1" when it shows the whole text, else "0"; then what it measured
    // The download-log follower runs / follows the log (its start notice
    // given); the live-search index is there (-1: not in the dump).
    int followerRunning = -1, followerFollowing = -1, liveSearch = -1, liveSearchBuilds = -1;

    // The text colour in which the first log line holding `part` shows it
    // (-1: the default colour; -2: no such line).
    int LogColor(const std::string& part) const {
        for (const auto& [text, colors] : logColors) {
            const size_t at = text.find(part);
            if (at == std::string::npos) continue;
            int fg = -1;
            for (const auto& [pos, c] : colors)
                if (pos <= at) fg = c;
            return fg;
        }
        return -2;
    }

    bool LogHas(const std::string& part) const {
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // The row of a collection (by its section name, without case).
    const std::vector<std::string>* Row(const std::string& name) const {
        for (const auto& r : rows)
            if (r.size() > 2 && strcasecmp(r[2].c_str(), name.c_str()) == 0) return &r;
        return nullptr;
    }
};

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

Dump ReadDump(const fs::path& p) {
    Dump d;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        auto f = Split(line);
        if (f[0] == "column" && f.size() >= 3) d.columns.push_back(f[2]);
        else if (f[0] == "row") d.rows.emplace_back(f.begin() + 1, f.end());
        else if (f[0] == "task") d.tasks.push_back(f[1]);
        else if (f[0] == "log") d.log.push_back(f[1]);
        else if (f[0] == "asked") d.asked.push_back(f[1]);
        else if (f[0] == "answer" && f.size() >= 3) d.answers.emplace_back(f[1], f[2]);
        else if (f[0] == "status" && f.size() >= 3) d.status[std::stoi(f[1])] = f[2];
        else if (f[0] == "gauge") {
            d.gauge = std::stoi(f[1]);
            d.gaugeRange = std::stoi(f[2]);
        } else if (f[0] == "title") d.title = f[1];
        else if (f[0] == "menu" && f.size() >= 5) d.menu[std::stoi(f[1])] = {f[2] == "1", f[3] == "1", f[4]};
        else if (f[0] == "logcolors" && f.size() >= 3) {
            std::map<size_t, int> colors;
            std::istringstream in(f[2]);
            for (std::string pc; in >> pc;) colors[std::stoul(pc.substr(0, pc.find(':')))] = std::stoi(pc.substr(pc.find(':') + 1));
            d.logColors.emplace_back(f[1], colors);
        }
        else if (f[0] == "selected") d.selected.push_back(std::stol(f[1]));
        else if (f[0] == "debugconsole" && f.size() >= 2) d.debugConsoleShown = f[1] == "1";
        else if (f[0] == "tree" && f.size() >= 2) d.treeKey = f[1];
        else if (f[0] == "worker-sends" && f.size() >= 2) d.workerSends = std::stoi(f[1]);
        else if (f[0] == "getcsv" && f.size() >= 4) {
            d.getCsvIds.push_back(std::stoi(f[1]));
            d.getCsv.push_back({f[2] == "1", false, f[3]});
        }
        else if (f[0] == "size" && f.size() >= 4) {
            d.width = std::stoi(f[1]);
            d.height = std::stoi(f[2]);
            d.maximized = f[3] == "1";
        }
        else if (f[0] == "peakmemory" && f.size() >= 2) d.peakMemoryKb = std::stol(f[1]);
        else if (f[0] == "closingnotice" && f.size() >= 3) {
            d.closingNoticeShown = f[1] == "1";
            d.closingNotice = f[2];
        }
        else if (f[0] == "closingnoticefit" && f.size() >= 3) d.closingNoticeFit = f[1] + "\t" + f[2];
        else if (f[0] == "follower" && f.size() >= 3) {
            d.followerRunning = std::stoi(f[1]);
            d.followerFollowing = std::stoi(f[2]);
        }
        else if (f[0] == "livesearch" && f.size() >= 3) {
            d.liveSearch = std::stoi(f[1]);
            d.liveSearchBuilds = std::stoi(f[2]);
        }
        else if (f[0] == "window" && f.size() >= 4) {
            d.shown = f[1] == "1";
            d.iconized = f[2] == "1";
            d.waitingForTask = f[3] == "1";
        }
    }
    return d;
}

// How a Program runs beyond its folder and script.
struct RunAs {
    uid_t user = 0;           // another user than root (setpriv): permission bits then count
    fs::path standardError{};  // where its standard error goes (else the test's)
    fs::path runtimeDir{};     // $XDG_RUNTIME_DIR (else its home)
    std::string screen = "1280x1024x24";  // the X server's screen
    fs::path workingDir{};     // the folder it starts in (else the test's)
};

class Program {
public:
    // Starts NimbarCheck on `folder` with the script's lines.
    // `via`: started through a symbolic link there (to the program's copy).
    Program(const fs::path& home, const fs::path& folder, const std::vector<std::string>& script,
            const fs::path& via = {}, const std::vector<std::string>& extraArgs = {}, std::string beside = {},
            const RunAs& runAs = {}) {
        fs::create_directories(home);
        const fs::path scriptFile = home / ("script" + std::to_string(counter++) + ".txt");
        std::ofstream(scriptFile) << Join(script);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (s.rfind("HOME=", 0) == 0 || s.rfind("NMC_TEST_SCRIPT=", 0) == 0 || s.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
                s.rfind("XDG_DATA_HOME=", 0) == 0 || s.rfind("TMPDIR=", 0) == 0)
                continue;
            env.push_back(s);
        }
        env.push_back("HOME=" + home.string());
        // Its temporary files (a sheet to open, downloads, Make CSV's work
        // folder) go to a folder of the test's own, never the system's.
        fs::create_directories(home / "tmp");
        if (runAs.user != 0 && ::chown((home / "tmp").c_str(), runAs.user, runAs.user) != 0)
            ADD_FAILURE() << "the temporary folder cannot be given to the user the program runs as";
        env.push_back("TMPDIR=" + (home / "tmp").string());
        env.push_back("XDG_DATA_HOME=" + (home / "data").string());  // its Trash
        env.push_back("XDG_RUNTIME_DIR=" + (runAs.runtimeDir.empty() ? home : runAs.runtimeDir).string());
        env.push_back("NMC_TEST_SCRIPT=" + scriptFile.string());
        // The program keeps its start-up file, caches and logs beside itself:
        // each test runs its own link (or copy) of it.
        const fs::path built = fs::path(NMC_BINARY_DIR) / "ui/main/NimbarCheck";
        const fs::path own = home.parent_path() / "bin" / "NimbarCheck";
        if (!fs::exists(own)) {
            fs::create_directories(own.parent_path());
            std::error_code ec;
            fs::create_hard_link(built, own, ec);
            if (ec) fs::copy_file(built, own);
        }
        if (!via.empty()) {
            fs::create_directories(via.parent_path());
            fs::create_symlink(own, via);
        }
        ircmaker::RememberFolder(own.parent_path(), folder);
        const std::string exe = via.empty() ? own.string() : via.string();
        // Each run gets an X server of its own: a simulated key must reach this
        // program's window, not that of a test running beside it.
        const std::string serverNum = std::to_string(100 + (getpid() * 7 + counter * 13) % 800);
        std::vector<std::string> args = {"xvfb-run", "-a", "-n", serverNum, "-s", "-screen 0 " + runAs.screen, exe};
        if (!folder.empty()) args.push_back(folder.string());  // none: the program looks for the client
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        // The window manager of the run ($NMC_TEST_WM), unless the test starts it itself.
        const char* wmName = std::getenv("NMC_TEST_WM");
        if (wmName && *wmName && beside.find(wmName) == std::string::npos)
            beside = beside.empty() ? std::string(wmName)
                                    : "(" + std::string(wmName) + " >/dev/null 2>&1 &); " + beside;
        if (!beside.empty()) {
            // A command started first on the same X server (a window manager, a
            // tray); the program starts once the desktop has it.
            std::string await;
            const std::string self = fs::read_symlink("/proc/self/exe").string();
            if (beside.find("NMC_TEST_FAKE_TRAY_OWNER") != std::string::npos)
                await += "NMC_TEST_AWAIT_DESKTOP=tray '" + self + "'; ";
            if (beside.find("openbox") != std::string::npos || (wmName && *wmName))
                await += "NMC_TEST_AWAIT_DESKTOP=wm '" + self + "'; ";
            args.insert(args.begin() + 6, {"sh", "-c", beside + " >/dev/null 2>&1 & " + await + "exec \"$0\" \"$@\""});
        }
        if (runAs.user != 0) {
            const std::string id = std::to_string(runAs.user);
            args.insert(args.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
        }
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        if (!runAs.standardError.empty())
            posix_spawn_file_actions_addopen(&files, 2, runAs.standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!runAs.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&files, runAs.workingDir.c_str());
        if (posix_spawnp(&pid, args[0].c_str(), &files, &attr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
    }
    ~Program() {
        if (pid > 0 && !done) {
            kill(-pid, SIGKILL);  // its process group: xvfb-run, the X server, the program
            waitpid(pid, nullptr, 0);
        }
    }
    // The exit status, or -1 when it did not end in time (0s: a look).
    int Wait(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                done = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            if (std::chrono::steady_clock::now() >= until) return -1;
            std::this_thread::sleep_for(20ms);
        }
    }
    pid_t pid = -1;

private:
    static std::string Join(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
    bool done = false;
    static inline int counter = 0;
};

// The first line of that kind in a dump, split at tabs (none: empty).
std::vector<std::string> ReadLine(const fs::path& p, const std::string& type) {
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        auto f = Split(line);
        if (f[0] == type) return f;
    }
    return {};
}

// Whether `file` appears within `limit` (a started program writes it).
bool WaitForFile(const fs::path& file, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return fs::exists(file);
}

// Script steps that wait (at most a minute) for what the next dump is to
// show, through "wait-until REGEX" (see TestHook.cpp).
std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}
// A whole line of the dump (fields joined by tabs).
std::string UntilLine(const std::string& line) { return "wait-until ^" + Literal(line) + "$"; }
std::string UntilNoLine(const std::string& line) { return "wait-until-not ^" + Literal(line) + "$"; }
// A console line holding `part`.
std::string UntilLog(const std::string& part) { return "wait-until ^log\t.*" + Literal(part); }
// The collection row of `name` (any case), with these Total, Missing,
// Verified and Online counts when given.
std::string RowPattern(const std::string& name, const std::vector<std::string>& counts = {}) {
    std::string n;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u))
            n += std::string("[") + static_cast<char>(std::tolower(u)) + static_cast<char>(std::toupper(u)) + "]";
        else
            n += Literal(std::string(1, c));
    }
    std::string r = "^row\t[^\t]*\t[^\t]*\t" + n + "\t[^\t]*";
    for (const auto& c : counts) r += "\t" + Literal(c);
    return r + "(\t|$)";
}
std::string UntilRow(const std::string& name, const std::vector<std::string>& counts = {}) {
    return "wait-until " + RowPattern(name, counts);
}
// The rows of these collections first in the list, in this order.
std::string UntilFirstRows(const std::vector<std::string>& names) {
    std::string r = "wait-until ^layout\t.*";
    for (const auto& n : names) r += "\\n" + RowPattern(n).substr(1) + ".*";
    return r;
}
// The list's first row shows `shown` in its Name column.
std::string UntilFirstShown(const std::string& shown) {
    return "wait-until ^layout\t.*\\nrow\t[^\t]*\t" + Literal(shown) + "\t";
}
// A number of at least n (no leading zeros).
std::string AtLeast(int n) {
    const std::string d = std::to_string(n);
    std::string r = "(" + d + "|\\d{" + std::to_string(d.size() + 1) + ",}";
    for (size_t i = 0; i < d.size(); ++i)
        if (d[i] < '9')
            r += "|" + d.substr(0, i) + "[" + static_cast<char>(d[i] + 1) + "-9]" +
                 (i + 1 < d.size() ? "\\d{" + std::to_string(d.size() - i - 1) + "}" : "");
    return r + ")";
}
// The panes laid out: the list, the console and the task list this high at least.
std::string UntilPanes(int list, int console, int tasks) {
    return "wait-until ^panes\t\\d+\t\\d+\t\\d+\t" + AtLeast(list) + "\t\\d+\t" + AtLeast(console) +
           "\t\\d+\t" + AtLeast(tasks) + "$";
}

// Whether the dump `file` is there and written whole (its last line, that
// of the burn dialog, is), within `limit`.
bool WaitForDump(const fs::path& file, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto whole = [&] {
        const std::string text = [&] {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        const size_t last = text.rfind("\nburndialog\t");
        return last != std::string::npos && text.back() == '\n';
    };
    while (!whole() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return whole();
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: a Unix socket path holds at most 107 bytes.
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcui" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        fs::create_directories(work);
        folder = work / "ircclient";
        ircmaker::Make(folder, ircmaker::Sample());
        artefacts = fs::path(NMC_BINARY_DIR) / "artefacts";
        fs::create_directories(artefacts);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    fs::path Shot(const std::string& name) const { return artefacts / name; }
    fs::path work, folder, artefacts;
};

}  // namespace

TEST_F(ProgramTest, OpensOnTheSampleFolder) {
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + dump.string(), "screenshot " + (artefacts / "main-window.png").string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump d = ReadDump(dump);
    ASSERT_EQ(d.columns.size(), 18u);
    EXPECT_EQ(d.columns[2], "Name    ");
    EXPECT_EQ(d.columns[3], "Trigger    ");
    EXPECT_EQ(d.columns[17], "File    ");
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Empty"});
    EXPECT_EQ(d.status.at(0), "Ready");
    ASSERT_EQ(d.rows.size(), 2u);
    const auto* birds = d.Row("Birds");
    ASSERT_TRUE(birds);
    EXPECT_EQ((*birds)[1], "Birds of the world");
    EXPECT_EQ((*birds)[4], "4") << "Total";
    EXPECT_TRUE(d.LogHas("NimbarCheck Ver.")) << "start-up line";
    EXPECT_TRUE(d.LogHas("  Started"));
}

// The console tells what happened to the user's collections: the first
// start on a freshly made sample (its start-up file written just before),
// a second start, and a check of every collection in each hold no line
// about a write held back a moment, kept or made later, when nothing else
// writes the files.
TEST_F(ProgramTest, TheConsoleOfTwoStartsAndAChecksHoldsNoLineAboutHeldBackWrites) {
    auto bookkeeping = [](const std::string& line) {
        for (const char* part : {"kept", "not written now", "made as soon as it can be", "under way"})
            if (line.find(part) != std::string::npos) return true;
        return false;
    };
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start == 1 ? "first start" : "second start");
        const fs::path dump = work / ("dump" + std::to_string(start) + ".txt");
        Program p(work / "home", folder,
                  {"wait-fill", "mark *", "key F5", "wait-idle", UntilLog("Checked collection BIRDS"),
                   UntilLog("Checked collection CARS"), "dump " + dump.string(), "close"});
        ASSERT_EQ(p.Wait(120s), 0);
        const Dump d = ReadDump(dump);
        ASSERT_TRUE(d.LogHas("  Started"));
        for (const auto& line : d.log) EXPECT_FALSE(bookkeeping(line)) << line;
        // What the close still had to write (said in the console's log file).
        if (fs::exists(work / "bin" / "Log"))
            for (const auto& e : fs::directory_iterator(work / "bin" / "Log"))
                if (e.path().filename().string().rfind("Console", 0) == 0) {
                    std::ifstream in(e.path(), std::ios::binary);
                    for (std::string line; std::getline(in, line);) EXPECT_FALSE(bookkeeping(line)) << line;
                }
    }
}

TEST_F(ProgramTest, TheFileListsAnswerTheCsvTotalsAtStartUp) {
    // A list met for the first time gets both of its totals from the file
    // lists: the plain sum of sizes and the size its files take on a disc,
    // which only the file lists know.
    Program p(work / "home", folder, {"wait-fill", "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    std::string store;
    for (const auto& e : fs::recursive_directory_iterator(folder / "nimbar" / "Settings"))
        if (e.is_regular_file() && e.path().extension() == ".ini") {
            std::ifstream in(e.path(), std::ios::binary);
            store += std::string(std::istreambuf_iterator<char>(in), {});
        }
    const size_t birds = store.find("[BIRDS]");
    ASSERT_NE(birds, std::string::npos) << store;
    const std::string section = store.substr(birds, store.find("\n[", birds + 1) - birds);
    EXPECT_NE(section.find("CSVSize=18600"), std::string::npos) << section;
    EXPECT_NE(section.find("CSVSizeCD="), std::string::npos) << section;
}

TEST_F(ProgramTest, StartedThroughALinkElsewhereItKnowsItsVersionAndFolder) {
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder, {UntilLog("  Started"), "dump " + dump.string(), "close"}, work / "elsewhere" / "nmc");
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump d = ReadDump(dump);
    bool versioned = false;
    for (const auto& l : d.log)
        versioned = versioned || std::regex_search(l, std::regex("NimbarCheck Ver\\. [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+  Started"));
    EXPECT_TRUE(versioned) << "the start-up line names the version";
    EXPECT_TRUE(std::regex_match(d.title, std::regex("NimbarCheck Ver\\. [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << d.title;
    // Its own files (the start-up file, the caches) stay beside the program itself.
    EXPECT_TRUE(fs::exists(work / "bin" / "Cache"));
    EXPECT_FALSE(fs::exists(work / "elsewhere" / "Cache"));
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ProgramTest, SecondStartOnTheSameFolderEndsAtOnceAndSaysSo) {
    // The second start's script would keep it open for minutes: ending well
    // before that, with a failure code and its line, is ending at once.
    const fs::path started = work / "first-started.txt", go = work / "first-may-close.txt";
    Program first(work / "home", folder, {"dump " + started.string(), "wait-file " + go.string(), "close"});
    ASSERT_TRUE(WaitForFile(started, 60s)) << "the first start never showed its window";
    const fs::path err = work / "second.err", boxes = work / "second-boxes.txt";
    Program second(work / "home", folder,
                   {"on-message log " + boxes.string(), "on-message answer ok", "sleep 300000", "close"}, {}, {}, {},
                   {.standardError = err});
    const int rc = second.Wait(25s);
    std::ofstream(go) << "go";
    EXPECT_NE(rc, -1) << "the second instance kept running";
    EXPECT_NE(rc, 0);
    EXPECT_NE(ReadText(err).find("NimbarCheck: already running on " + fs::canonical(folder).string() +
                                 "; this start ends\n"),
              std::string::npos)
        << ReadText(err);
    // A start from a desktop has no console: a window says it too.
    EXPECT_EQ(ReadText(boxes), "NimbarCheck is already running on " + fs::canonical(folder).string() +
                                   ".\n\nThis start ends: use the window of the one that runs.\n--\n");
    EXPECT_EQ(first.Wait(60s), 0);
}

// The second start's box is meant to be seen: it stays above every other
// window (a user who started the program again from a menu has its window
// in front of the box otherwise). Seen through the window manager.
TEST_F(ProgramTest, TheSecondStartsBoxStaysAboveTheOtherWindows) {
    if (std::system("command -v openbox >/dev/null 2>&1 && command -v wmctrl >/dev/null 2>&1 && "
                    "command -v xprop >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs openbox, wmctrl and xprop";
    const fs::path started = work / "first-started.txt", go = work / "first-may-close.txt";
    Program first(work / "home", folder, {"dump " + started.string(), "wait-file " + go.string(), "close"});
    ASSERT_TRUE(WaitForFile(started, 60s)) << "the first start never showed its window";
    // Beside the second start: the window manager, and a watch that reads
    // the box's state once the window manager has it above, then closes it.
    const fs::path state = work / "box-state.txt", err = work / "second.err";
    const std::string watch =
        "(openbox & n=0; while [ $n -lt 900 ]; do "
        "w=$(wmctrl -l 2>/dev/null | awk '$NF==\"NimbarCheck\"{print $1; exit}'); "
        "if [ -n \"$w\" ]; then s=$(xprop -id $w _NET_WM_STATE 2>/dev/null); "
        "case \"$s\" in *ABOVE*) echo \"$s\" > '" + state.string() + "'; wmctrl -i -c $w; break;; esac; fi; "
        "n=$((n+1)); sleep 0.1; done; [ -e '" + state.string() + "' ] || echo \"$s\" > '" + state.string() + "')";
    Program second(work / "home", folder, {"sleep 300000", "close"}, {}, {}, watch, {.standardError = err});
    const int rc = second.Wait(150s);
    std::ofstream(go) << "go";
    EXPECT_NE(rc, -1) << "the box was never closed";
    EXPECT_NE(ReadText(state).find("_NET_WM_STATE_ABOVE"), std::string::npos) << ReadText(state);
    EXPECT_NE(ReadText(err).find("already running on"), std::string::npos) << ReadText(err);
    EXPECT_EQ(first.Wait(60s), 0);
}

// A start while the last one still ends (its window closed, its close
// waiting for a task to stop) says so in a window: what still runs, and that
// it ends by itself.
TEST_F(ProgramTest, AStartWhileTheLastOneStillEndsSaysWhatStillRunsInAWindow) {
    const fs::path waiting = work / "first-waits.txt", go = work / "first-may-quit.txt";
    Program first(work / "home", folder,
                  {"wait-fill", "queue-stubborn 600000", "wait-running", "answer yes", "close", "wait-closing",
                   "dump " + waiting.string(), "wait-file " + go.string(), "click-closing-notice"});
    ASSERT_TRUE(WaitForFile(waiting, 90s)) << "the first start's close never waited";
    const fs::path err = work / "second.err", boxes = work / "second-boxes.txt";
    Program second(work / "home", folder,
                   {"on-message log " + boxes.string(), "on-message answer ok", "sleep 300000", "close"}, {}, {}, {},
                   {.standardError = err});
    const int rc = second.Wait(25s);
    std::ofstream(go) << "go";
    EXPECT_NE(rc, -1) << "the second instance kept running";
    EXPECT_NE(rc, 0);
    EXPECT_EQ(ReadText(boxes), "NimbarCheck is still ending on " + fs::canonical(folder).string() +
                                   ": its window is closed and it waits for the running task to stop (Test "
                                   "stubborn).\n\nIt ends by itself. Start NimbarCheck again once it has ended.\n--\n");
    EXPECT_EQ(first.Wait(60s), 0);
}

TEST_F(ProgramTest, AReportAimedAtTheInstanceLockLeavesItAndASecondStartIsStillRefused) {
    // Birds' report names the single-instance lock that the first start
    // takes for this folder (in $XDG_RUNTIME_DIR, here its home).
    std::string guard = fs::canonical(folder).string();
    std::replace(guard.begin(), guard.end(), '/', '_');
    const fs::path lock = work / "home" / ("NimbarCheck-" + guard + ".lock");
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    std::string trg = ReadText(trigger);
    const std::string rep = "Rep=" + ircmaker::Win(folder / "reports" / "Birds.txt");
    ASSERT_NE(trg.find(rep), std::string::npos) << trg;
    trg.replace(trg.find(rep), rep.size(), "Rep=" + ircmaker::Win(lock));
    ircmaker::WriteText(trigger, trg);

    const fs::path checked = work / "checked.txt", go = work / "first-may-close.txt";
    const std::string refused = "No report of BIRDS written to " + ircmaker::Win(lock) +
                                ": it is the program's instance lock";
    Program first(work / "home", folder,
                  {"wait-fill", "mark BIRDS", "key F5", UntilLog(refused), UntilLog("Checked collection BIRDS"),
                   "dump " + checked.string(), "wait-file " + go.string(), "close"});
    ASSERT_TRUE(WaitForFile(checked, 90s)) << "the first start never checked Birds";
    const Dump d = ReadDump(checked);
    EXPECT_TRUE(d.LogHas(refused));
    EXPECT_EQ(ReadText(lock).find("Listing for Collection"), std::string::npos) << "the report went over the lock";

    const fs::path err = work / "second.err";
    Program second(work / "home", folder, {"on-message answer ok", "sleep 300000", "close"}, {}, {}, {},
                   {.standardError = err});
    const int rc = second.Wait(90s);
    std::ofstream(go) << "go";
    EXPECT_NE(rc, -1) << "the second instance kept running";
    EXPECT_NE(rc, 0);
    EXPECT_NE(ReadText(err).find("NimbarCheck: already running on " + fs::canonical(folder).string()),
              std::string::npos)
        << ReadText(err);
    EXPECT_EQ(first.Wait(60s), 0);
}

TEST_F(ProgramTest, TwoCopiesWhoseDriveMDiffersRunSideBySide) {
    // Each copy of the program keeps its own drive map: M: is another
    // folder for each, so both run.
    const fs::path other = work / "other" / "ircclient";
    ircmaker::Make(other, ircmaker::Sample());
    for (const auto& [copy, irc] : {std::pair{work / "one", folder}, std::pair{work / "two", other}}) {
        fs::create_directories(copy / "bin");
        std::ofstream(copy / "bin" / "nimbarcheck.ini", std::ios::binary)
            << "[Drives]\r\nM=" << irc.string() << "\r\n[Paths]\r\nMircPath=M:\\\r\n";
    }
    // One runtime folder, where the single-instance locks lie, for both.
    const RunAs shared{.runtimeDir = work / "run"};
    fs::create_directories(shared.runtimeDir);
    // The first stays open until the second has shown its window.
    const fs::path firstUp = work / "first-up.txt", secondUp = work / "second-up.txt";
    Program first(work / "one" / "home", {}, {"dump " + firstUp.string(), "wait-file " + secondUp.string(), "close"}, {},
                  {}, {}, shared);
    ASSERT_TRUE(WaitForFile(firstUp, 60s)) << "the first copy never showed its window";
    // (The presence service is named after M: for both: the second may be
    // told it could not register it.)
    Program second(work / "two" / "home", {}, {"on-message answer ok", "dump " + secondUp.string(), "close"}, {}, {}, {},
                   shared);
    EXPECT_EQ(second.Wait(60s), 0) << "the second copy ran on its own folder";
    EXPECT_EQ(first.Wait(90s), 0);
}

TEST_F(ProgramTest, WithZMappedElsewhereItKeepsItsOwnFilesBesideItselfAndNoneInTheWorkingFolder) {
    // Z: is another folder, where the client's folder is reached through a
    // link at its usual place: no letter reaches the program's folder. It
    // starts in an empty folder of its own.
    const fs::path zroot = work / "zroot", cwd = work / "cwd";
    fs::create_directories(zroot / folder.parent_path().relative_path());
    fs::create_directory_symlink(folder, zroot / folder.relative_path());
    fs::create_directories(cwd);
    fs::create_directories(work / "bin");
    ircmaker::WriteText(work / "bin" / "nimbarcheck.ini", "[Drives]\r\nZ=" + zroot.string() + "\r\n[Paths]\r\nMircPath=" +
                                                             ircmaker::Win(folder, true) + "\r\n");
    const fs::path dump = work / "dump.txt", sheet = work / "first-start-sheet.txt";
    Program p(work / "home", {},
              {"on-dialog mircfolder dump " + sheet.string(), "on-dialog mircfolder press cancel",
               "on-dialog preferences dump " + sheet.string(), "on-dialog preferences press cancel", "wait-fill",
               "mark BIRDS", "key F5", UntilLog("Checked collection BIRDS"), "dump " + dump.string(), "close"},
              {}, {}, {}, {.workingDir = cwd});
    ASSERT_EQ(p.Wait(90s), 0);
    EXPECT_FALSE(fs::exists(sheet)) << "the start-up file beside the program names the client's folder";
    const Dump d = ReadDump(dump);
    EXPECT_EQ(d.rows.size(), 2u);
    EXPECT_TRUE(d.LogHas("Checked collection BIRDS"));
    EXPECT_TRUE(fs::exists(work / "bin" / "Cache"));
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(cwd)) left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << "written in the working folder: " << testing::PrintToString(left);
}

TEST_F(ProgramTest, AProgramFolderItCannotWriteEndsWithTheFileAndTheReason) {
    // Tests run as root, whom permission bits do not stop: the program runs
    // as the user "nobody" here, from a program folder owned by root (as an
    // installed copy is), on an IRC client folder and a home of its own.
    constexpr uid_t nobody = 65534;
    const fs::path home = work / "home", messages = home / "messages.txt";
    fs::create_directories(home);
    for (const fs::path& top : {home, folder}) {
        ASSERT_EQ(chown(top.c_str(), nobody, nobody), 0);
        for (const auto& e : fs::recursive_directory_iterator(top)) ASSERT_EQ(lchown(e.path().c_str(), nobody, nobody), 0);
    }
    Program p(home, folder, {"on-message log " + messages.string(), "on-message answer ok", "close"}, {}, {}, {},
              {.user = nobody});
    EXPECT_NE(p.Wait(60s), 0) << "the start ends";
    const std::string text = ReadText(messages);
    const std::string ini = (work / "bin" / "nimbarcheck.ini").string();
    EXPECT_EQ(text.rfind("NimbarCheck could not read the ini files.\n(Sandbox Error)\n\n" + ini +
                             ": Permission denied\n",
                         0),
              0u)
        << text;
    EXPECT_FALSE(fs::exists(work / "bin" / "Cache"));
}

// Talks to the presence service of the program running on `ircFolder` (a
// native path) and checks its answers; true when the service was there.
void TalkToPresenceService(const fs::path& home, const fs::path& ircFolder, std::string& socket) {
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    // The service name from the folder as the program holds it (Wine's drive Z:).
    std::string winFolder = "Z:" + ircFolder.string() + "\\";
    for (char& c : winFolder)
        if (c == '/') c = '\\';
    socket = PresenceSocketPath(PresenceServiceName(winFolder));
    bool seen = false;
    for (int i = 0; i < 400 && !seen; ++i) {  // up to 20 s: a busy machine starts it slowly
        seen = fs::exists(socket);
        if (!seen) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(seen) << socket;
    wxInitializer init;
    wxClient client;
    std::unique_ptr<wxConnectionBase> conn(client.MakeConnection("localhost", wxString::FromUTF8(socket), "anything"));
    ASSERT_TRUE(conn) << "connect with any topic";
    size_t size = 123;
    EXPECT_EQ(conn->Request("item", &size), nullptr);  // no data
    EXPECT_TRUE(conn->Poke("item", "x"));             // acknowledged
    conn->Execute("cmd");                              // ignored; the conversation goes on
    EXPECT_EQ(conn->Request("other", &size), nullptr);
    conn->Disconnect();
}

TEST_F(ProgramTest, AnnouncesItselfWhileRunning) {
    // The program stays open until the talk is over.
    const fs::path talked = work / "talked.txt";
    Program p(work / "home", folder, {"wait-file " + talked.string(), "close"});
    std::string socket;
    TalkToPresenceService(work / "home", folder, socket);
    std::ofstream(talked) << "done";
    EXPECT_EQ(p.Wait(60s), 0);
    EXPECT_FALSE(fs::exists(socket)) << "the name is removed at the end";
}

TEST_F(ProgramTest, AnnouncesItselfFromADeepIrcClientFolder) {
    // The service name of this folder is far longer than a socket path may be.
    const fs::path deep = work / std::string(60, 'd') / std::string(60, 'e') / "ircclient";
    ircmaker::Make(deep, ircmaker::Sample());
    const fs::path dump = work / "dump.txt";
    const fs::path talked = work / "talked.txt";
    Program p(work / "home", deep, {"wait-file " + talked.string(), "dump " + dump.string(), "close"});
    std::string socket;
    TalkToPresenceService(work / "home", deep, socket);
    std::ofstream(talked) << "done";
    EXPECT_EQ(p.Wait(60s), 0);
    EXPECT_LE(socket.size(), 107u);
    EXPECT_TRUE(ReadDump(dump).asked.empty()) << "no DDE Error box";
}

TEST_F(ProgramTest, StopProcessingEmptiesTheTaskList) {
    const fs::path queued = work / "queued.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"sleep 200", "queue-wait 120000", "queue-wait 120000", "queue-wait 120000", "wait-running",
               "dump " + queued.string(), "answer yes", "key Esc", "wait-idle", UntilLine("task\tEmpty"), "dump " + after.string(), "close"});
    // Each waiting task would take two minutes: an end well before that
    // shows the running one gave up and the others were dropped.
    ASSERT_EQ(p.Wait(90s), 0) << "the running task gave up";
    EXPECT_EQ(ReadDump(queued).tasks, (std::vector<std::string>{"Test wait", "Test wait", "Test wait"}));
    EXPECT_EQ(ReadDump(after).tasks, std::vector<std::string>{"Empty"});
}

TEST_F(ProgramTest, AHuntOvertakesAWaitingMoveAndBothRunInOrder) {
    // The hunt finds Birds' missing eagle; the move, queued first, waits
    // behind it (a file operation is overtaken) and then carries the
    // collection with the eagle to its new place.
    ircmaker::WriteText(work / "hunt" / "eagle.jpg", std::string(6300, 'e'));
    const fs::path queued = work / "queued.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"wait-fill", "queue-wait 3000 X", "wait-running",
               "queue-move BIRDS " + ircmaker::Win(work / "moved" / "Birds", true),
               "queue-hunt BIRDS " + ircmaker::Win(work / "hunt", true), "wait-tasks 3", "dump " + queued.string(),
               "wait-idle", UntilLog("Done moving Birds of the world"), UntilLine("task\tEmpty"), "dump " + after.string(),
               "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    std::vector<std::string> tasks = ReadDump(queued).tasks;
    for (auto& t : tasks)
        for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(tasks, (std::vector<std::string>{"x", "hunt birds", "move collection birds"}));

    EXPECT_TRUE(fs::exists(work / "moved" / "Birds" / "eagle.jpg")) << "hunted, then moved with the collection";
    EXPECT_TRUE(fs::exists(work / "moved" / "Birds" / "Night" / "owl.jpg"));
    EXPECT_FALSE(fs::exists(work / "hunt" / "eagle.jpg"));
    const Dump d = ReadDump(after);
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Empty"});
    EXPECT_EQ(d.workerSends, 0) << "the hunt, its checks and the move waited on the window";
    long hunted = -1, moving = -1, moved = -1;
    for (size_t i = 0; i < d.log.size(); ++i) {
        if (hunted < 0 && d.log[i].find("Done hunting") != std::string::npos) hunted = static_cast<long>(i);
        if (moving < 0 && d.log[i].find("Moving Birds of the world from") != std::string::npos) moving = static_cast<long>(i);
        if (moved < 0 && d.log[i].find("Done moving Birds of the world") != std::string::npos) moved = static_cast<long>(i);
    }
    ASSERT_GE(hunted, 0);
    EXPECT_LT(hunted, moving) << "the hunt ran first";
    EXPECT_LT(moving, moved);
}

TEST_F(ProgramTest, ClosingWhileBusyAsksAndStopsTheTask) {
    const fs::path kept = work / "kept.txt";
    Program p(work / "home", folder,
              {"sleep 200", "queue-wait 600000", "wait-running", "answer no", "close",
               UntilLine("asked\tNimbarCheck is busy!||Close anyway?"), "dump " + kept.string(), "answer yes", "close"});
    const auto t0 = std::chrono::steady_clock::now();
    // The task would wait ten minutes: an end well before shows it was stopped.
    ASSERT_EQ(p.Wait(180s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 300s) << "the task was stopped, not waited out";
    const Dump d = ReadDump(kept);
    EXPECT_EQ(d.asked, std::vector<std::string>{"NimbarCheck is busy!||Close anyway?"});
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Test wait"}) << "No keeps the program and its task running";
}

TEST_F(ProgramTest, CheckOfTheMarkedRowsFromTheKeyboard) {
    const fs::path queued = work / "queued.txt", done = work / "done.txt";
    Program p(work / "home", folder,
              {"wait-fill", "mark BIRDS", "mark CARS", "queue-wait 2000", "key F5", "wait-tasks 3", "dump " + queued.string(),
               "wait-idle", UntilLog("Checked collection BIRDS Now missing 1 file(s)"),
               UntilLog("Checked collection CARS Now missing 0 file(s)"), UntilRow("Birds", {"4", "1", "3", "3"}),
               UntilRow("Cars", {"2", "0", "2", "2"}), UntilLine("status\t0\tReady"), UntilLine("task\tEmpty"),
               "dump " + done.string(), "screenshot " + (artefacts / "after-check.png").string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    // The task list shows the checks behind the running task.
    EXPECT_EQ(ReadDump(queued).tasks, (std::vector<std::string>{"Test wait", "Check BIRDS", "Check CARS"}));
    const Dump d = ReadDump(done);
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Empty"});
    const auto* birds = d.Row("Birds");
    const auto* cars = d.Row("Cars");
    ASSERT_TRUE(birds && cars);
    // Total, Missing, Verified, Online.
    EXPECT_EQ(std::vector<std::string>(birds->begin() + 4, birds->begin() + 8),
              (std::vector<std::string>{"4", "1", "3", "3"}));
    EXPECT_EQ(std::vector<std::string>(cars->begin() + 4, cars->begin() + 8),
              (std::vector<std::string>{"2", "0", "2", "2"}));
    EXPECT_TRUE(d.LogHas("Checked collection BIRDS Now missing 1 file(s)"));
    EXPECT_TRUE(d.LogHas("Checked collection CARS Now missing 0 file(s)"));
    EXPECT_EQ(d.status.at(0), "Ready");
    // The reports are written; the misplaced file was put where its CSV says.
    EXPECT_TRUE(fs::exists(folder / "reports" / "Birds.txt"));
    EXPECT_TRUE(fs::exists(folder / "reports" / "Cars.txt"));
    EXPECT_TRUE(fs::exists(folder / "collections" / "Cars" / "Small" / "mini.jpg"));
    EXPECT_FALSE(fs::exists(folder / "collections" / "Cars" / "mini.jpg"));
}

TEST_F(ProgramTest, AListedFileThatCannotBeReadIsNotMissingInTheList) {
    // Root reads every file: the program runs as the user "nobody" here, on
    // folders of its own, and robin.jpg (at its place) cannot be read.
    constexpr uid_t nobody = 65534;
    const fs::path home = work / "home", bin = work / "bin", done = home / "done.txt";
    fs::create_directories(home);
    ircmaker::RememberFolder(bin, folder);
    for (const fs::path& top : {home, folder, bin}) {
        ASSERT_EQ(chown(top.c_str(), nobody, nobody), 0);
        for (const auto& e : fs::recursive_directory_iterator(top)) ASSERT_EQ(lchown(e.path().c_str(), nobody, nobody), 0);
    }
    fs::permissions(folder / "collections" / "Birds" / "robin.jpg", fs::perms::none);
    Program p(home, folder,
              {"wait-fill", "mark BIRDS", "queue-wait 300", "key F5", "wait-tasks 2", "wait-idle",
               UntilLog("Unreadable 1 file(s) (not checked: left where they are)"),
               UntilLog("Checked collection BIRDS Now missing 1 file(s)"),
               UntilRow("Birds", {"4", "1 (1 unreadable)", "2", "2"}), "dump " + done.string(), "close"},
              {}, {}, {}, {.user = nobody});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump d = ReadDump(done);
    const auto* birds = d.Row("Birds");
    ASSERT_TRUE(birds);
    // Total, Missing, Verified, Online: eagle.jpg is missing, robin.jpg unread.
    EXPECT_EQ(std::vector<std::string>(birds->begin() + 4, birds->begin() + 8),
              (std::vector<std::string>{"4", "1 (1 unreadable)", "2", "2"}));
    EXPECT_TRUE(d.LogHas("Checked collection BIRDS Now missing 1 file(s)"));
    EXPECT_TRUE(d.LogHas("Unreadable 1 file(s) (not checked: left where they are)"));
}

TEST_F(ProgramTest, TaskListReordersAndDeletesWaitingTasks) {
    const fs::path d1 = work / "d1.txt", d2 = work / "d2.txt";
    Program p(work / "home", folder,
              {"sleep 200", "queue-wait 20000 X", "queue-wait 20000 T1", "queue-wait 20000 T2", "queue-wait 20000 T3",
               "queue-wait 20000 T4", "wait-running", "wait-tasks 5",
               "task-select 2 4", "task-command 32960",  // move to top, in row order
               "dump " + d1.string(),
               "task-select 0 1", "task-command 32965",  // delete: never the running task
               "task-select 1", "task-command 32963",    // move up at index 1: nothing
               "task-select 1 2", "task-command 32962",  // move to bottom
               "dump " + d2.string(), "answer yes", "key Esc", "wait-idle", "close"});
    ASSERT_EQ(p.Wait(30s), 0);
    EXPECT_EQ(ReadDump(d1).tasks, (std::vector<std::string>{"X", "T2", "T4", "T1", "T3"}));
    EXPECT_EQ(ReadDump(d2).tasks, (std::vector<std::string>{"X", "T3", "T4", "T1"}));
}

TEST_F(ProgramTest, TheTaskListsRightClickMenuActsOnTheRowClicked) {
    // "T2" is highlighted; the right clicks go elsewhere.
    const fs::path d1 = work / "d1.txt", d2 = work / "d2.txt";
    Program p(work / "home", folder,
              {"sleep 200", "queue-wait 20000 X", "queue-wait 20000 T1", "queue-wait 20000 T2", "wait-running",
               "wait-tasks 3", "task-select 2",
               "task-menu 0 32965",  // Delete on the running task: it stays, and so does T2
               "dump " + d1.string(),
               "task-select 2", "task-menu 1 32965",  // Delete on T1
               UntilNoLine("task\tT1"), "dump " + d2.string(), "answer yes", "key Esc", "wait-idle", "close"});
    ASSERT_EQ(p.Wait(40s), 0);
    EXPECT_EQ(ReadDump(d1).tasks, (std::vector<std::string>{"X", "T1", "T2"}));
    EXPECT_EQ(ReadDump(d2).tasks, (std::vector<std::string>{"X", "T2"}));
}

TEST_F(ProgramTest, ClosingWhileATaskReportsNeverDeadlocks) {
    // The task keeps sending progress (each send waits for the window thread)
    // while the window thread waits for the task to end.
    Program p(work / "home", folder, {"sleep 200", "queue-chatty 600000", "wait-running", "sleep 300", "answer yes", "close"});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(p.Wait(180s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 300s) << "the task, ten minutes long, was stopped";
}

TEST_F(ProgramTest, ClosingAfterTheDownloadLogFedTheSmartCacheSavesItAndEndsWithZero) {
    // The script's download log: lines written after the follower started are
    // handed on, so one is appended every half second until the program ends.
    const fs::path log = folder / "nimbar" / "DownloadLogs" / "FileDownloads.log";
    ircmaker::WriteText(log, "");
    const fs::path tmp = work / "tmp";
    fs::create_directories(tmp);
    const char* savedTmp = std::getenv("TMPDIR");
    const std::string saved = savedTmp ? savedTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const fs::path dump = work / "dump.txt";
    // The debug console on: each file the smart cache takes is told there.
    ircmaker::WriteText(work / "bin" / "nimbarcheck.ini", "[Debug]\r\nDebug=1\r\n");
    Program p(work / "home", folder, {"wait-smartcache BIRDS", "dump " + dump.string(), "close"});
    if (savedTmp) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    int exitCode = -1;
    for (int i = 0; i < 180 && exitCode < 0; ++i) {
        std::ofstream(log, std::ios::binary | std::ios::app) << "COLLECT:Birds\t2\t3\tFILEREL:\\robin.jpg\n";
        exitCode = p.Wait(1s);
    }
    EXPECT_EQ(exitCode, 0) << "139 is the crash of a cache saved after the libraries were gone";
    const Dump d = ReadDump(dump);
    EXPECT_EQ(d.followerFollowing, 1);
    EXPECT_FALSE(d.LogHas("Smart caching routine")) << "the follower's own notices are not the user's";
    bool packed = false;
    for (const auto& e : fs::directory_iterator(work / "bin" / "Cache"))
        packed = packed || strcasecmp(e.path().filename().c_str(), "birds.zip") == 0;
    EXPECT_TRUE(packed) << "the smart cache was saved and packed";
    std::string console;
    for (const auto& e : fs::directory_iterator(work / "bin" / "Log"))
        if (e.path().filename().string().rfind("Console", 0) == 0) console += ReadText(e.path());
    EXPECT_NE(console.find("  Added " + ircmaker::Win(folder / "collections" / "Birds", true) +
                           "robin.jpg (BIRDS) to smart cache\r\n"),
              std::string::npos)
        << console;
    // The debug console has them.
    EXPECT_NE(console.find("  Smart caching routine started\r\n"), std::string::npos) << console;
    EXPECT_NE(console.find("  Smart caching routine ended\r\n"), std::string::npos) << console;
    for (const auto& e : fs::directory_iterator(tmp))
        EXPECT_NE(e.path().filename().string().rfind("nmc-", 0), 0u) << e.path() << " left behind";
}

TEST_F(ProgramTest, TheDownloadLogFollowerSeesALineWrittenWhileTheProgramStarts) {
    // The follower starts with the view's first update, not with the first
    // tick ten seconds later: a line the script writes as soon as the window
    // is there is handed on (a notice is logged, a download fed to the cache).
    const fs::path log = folder / "nimbar" / "DownloadLogs" / "FileDownloads.log";
    ircmaker::WriteText(log, "Written before the start\r\n");
    const fs::path started = work / "started.txt", go = work / "go.txt", dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"dump " + started.string(), "wait-file " + go.string(), "wait-smartcache BIRDS", "dump " + dump.string(),
               "close"});
    ASSERT_TRUE(WaitForFile(started, 60s));
    std::ofstream(log, std::ios::binary | std::ios::app)
        << "Written as the program started\r\nCOLLECT:Birds\t2\t3\tFILEREL:\\robin.jpg\r\n";
    ircmaker::WriteText(go, "");
    ASSERT_EQ(p.Wait(120s), 0);
    const Dump d = ReadDump(dump);
    EXPECT_TRUE(d.LogHas("Written as the program started"));
    EXPECT_FALSE(d.LogHas("Written before the start")) << "lines from before the start are not handed on";
}

TEST_F(ProgramTest, ClosingStopsTheDownloadLogFollowerBeforeItAsksWhetherToCloseWhileBusy) {
    // The follower feeds the smart cache; a close while a task runs stops it
    // first, then asks, and the answer No keeps the program running.
    const fs::path log = folder / "nimbar" / "DownloadLogs" / "FileDownloads.log";
    ircmaker::WriteText(log, "");
    const fs::path before = work / "before.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"wait-smartcache BIRDS", "dump " + before.string(), "queue-wait 60000 Blocker", "wait-running",
               "answer no", "close", UntilLine("follower\t0\t1"),
               UntilLine("asked\tNimbarCheck is busy!||Close anyway?"), "dump " + after.string(), "release", "wait-idle",
               "close"});
    int exitCode = -1;
    for (int i = 0; i < 120 && exitCode < 0; ++i) {
        std::ofstream(log, std::ios::binary | std::ios::app) << "COLLECT:Birds\t2\t3\tFILEREL:\\robin.jpg\n";
        exitCode = p.Wait(1s);
    }
    ASSERT_EQ(exitCode, 0);
    const Dump b = ReadDump(before), a = ReadDump(after);
    EXPECT_EQ(b.followerRunning, 1);
    EXPECT_EQ(b.followerFollowing, 1);
    EXPECT_EQ(a.followerRunning, 0) << "the close stopped the follower";
    EXPECT_EQ(a.asked, std::vector<std::string>{"NimbarCheck is busy!||Close anyway?"});
    EXPECT_EQ(a.tasks.front(), "Blocker") << "the answer No kept the program and its task";
}

TEST_F(ProgramTest, StartsAndClosesUnderLoadWhileTheFollowerRunsOnALargeLogAndNeverEndsByASignal) {
    // Programs side by side on a busy machine, each on a 400 MB download log
    // (sparse) to which lines are appended all the while: the follower runs
    // and hands lines on while the program starts and closes. Each run ends
    // with 0, never by a signal; the follower never read the old log, so the
    // program holds no more than without it, and the close never waits for it.
    constexpr int kRounds = 3, kSideBySide = 3;
    std::atomic<bool> busy{true};
    std::vector<std::thread> loops;
    for (int i = 0; i < 3; ++i)
        loops.emplace_back([&busy] {
            volatile unsigned long n = 0;
            while (busy.load(std::memory_order_relaxed)) n = n + 1;
        });
    struct Run {
        fs::path root, irc, log, dump, messages;
        std::unique_ptr<Program> program;
        int exitCode = -1;
    };
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Run> runs(kSideBySide);
        for (int i = 0; i < kSideBySide; ++i) {
            Run& r = runs[i];
            r.root = work / ("r" + std::to_string(round) + "_" + std::to_string(i));
            r.irc = r.root / "irc";
            ircmaker::Make(r.irc, ircmaker::Sample());
            r.log = r.irc / "nimbar" / "DownloadLogs" / "FileDownloads.log";
            ircmaker::WriteText(r.log, "");
            fs::resize_file(r.log, uint64_t(400) << 20);
            std::ofstream(r.log, std::ios::binary | std::ios::app) << "\nCOLLECT:Birds\t2\t3\tFILEREL:\\old.jpg\n";
            r.dump = r.root / "dump.txt";
            r.messages = r.root / "messages.txt";
            r.program = std::make_unique<Program>(
                r.root / "home", r.irc,
                std::vector<std::string>{"on-message log " + r.messages.string(), "on-message answer yes",
                                         UntilLine("follower\t1\t1"), "dump " + r.dump.string(),
                                         "close"});
        }
        for (int tick = 0; tick < 1200; ++tick) {
            bool all = true;
            for (Run& r : runs) {
                if (r.exitCode >= 0) continue;
                std::ofstream(r.log, std::ios::binary | std::ios::app) << "COLLECT:Birds\t2\t3\tFILEREL:\\robin.jpg\n";
                r.exitCode = r.program->Wait(0s);
                all = all && r.exitCode >= 0;
            }
            if (all) break;
            std::this_thread::sleep_for(50ms);
        }
        for (Run& r : runs) {
            SCOPED_TRACE(r.root.string());
            EXPECT_EQ(r.exitCode, 0) << "128 + n is an end by signal n; -1 did not end";
            const Dump d = ReadDump(r.dump);
            EXPECT_EQ(d.followerFollowing, 1);
            EXPECT_FALSE(d.LogHas("old.jpg")) << "a line from before the start was handed on";
            EXPECT_GT(d.peakMemoryKb, 0);
            EXPECT_LT(d.peakMemoryKb, 300 * 1024) << "the old log was read and kept";
            EXPECT_EQ(ReadText(r.messages).find("NimbarCheck is busy!"), std::string::npos) << "the close waited for the follower";
        }
        if (HasFailure()) break;
    }
    busy = false;
    for (auto& t : loops) t.join();
}

// --- The collection list on 300 collections ---------------------------------------

namespace {

std::vector<ircmaker::Collection> ManyCollections(int n) {
    std::vector<ircmaker::Collection> out;
    for (int i = 0; i < n; ++i) {
        char name[32], display[32];
        std::snprintf(name, sizeof name, "Set%03d", i);
        std::snprintf(display, sizeof display, "Pictures %03d", (i * 7) % n);
        ircmaker::Collection c{name, display, {}};
        c.csvCount = 10 + i;
        out.push_back(c);
    }
    return out;
}

class ListTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        fs::remove_all(folder);
        ircmaker::Make(folder, ManyCollections(300));
    }
};

// Counts the pixels of one colour in a PNG.
size_t CountPixels(const fs::path& png, unsigned char r, unsigned char g, unsigned char b) {
    static wxInitializer init;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage img;
    if (!img.LoadFile(png.string(), wxBITMAP_TYPE_PNG)) return 0;
    size_t n = 0;
    const unsigned char* d = img.GetData();
    for (size_t i = 0, end = static_cast<size_t>(img.GetWidth()) * img.GetHeight(); i < end; ++i)
        if (d[3 * i] == r && d[3 * i + 1] == g && d[3 * i + 2] == b) ++n;
    return n;
}

}  // namespace

// ----------------------------------------------------------- main frame ----

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pixels in which two pictures of the same size differ (all of them when the sizes differ).
size_t DifferingPixels(const fs::path& one, const fs::path& other) {
    CountPixels(one, 0, 0, 0);  // image handlers ready
    wxImage a, b;
    if (!a.LoadFile(one.string(), wxBITMAP_TYPE_PNG) || !b.LoadFile(other.string(), wxBITMAP_TYPE_PNG) ||
        a.GetSize() != b.GetSize())
        return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0, end = static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3; i < end; i += 3)
        n += std::memcmp(a.GetData() + i, b.GetData() + i, 3) != 0;
    return n;
}

}  // namespace

TEST_F(ListTest, HeadersCountsColoursAndSortByAClickOnName) {
    // A scheme whose row backgrounds are one colour no window uses: RGB 10, 200, 30.
    std::string scheme = "[Setting]\r\nCurrentColor=Test\r\n[Test]\r\n";
    for (const char* k : {"clrNotSetupBack", "clrNoCSVBack", "clrNoCSVBackOff", "clrNeedCheckBack", "clrNotCompleteBack",
                          "clrNotCompleteBackOff", "clrCompleteBack", "clrCompleteBackOff", "clrBurnedBack",
                          "clrBurnedBackOff"})
        scheme += std::string(k) + "=" + std::to_string(10 | (200 << 8) | (30 << 16)) + "\r\n";
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Colors.ini", scheme);

    const fs::path before = work / "before.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"wait-fill", "mark Set001", "mark Set002", "wait-until ^column\t1\t300 \\(2\\)\t",
               UntilFirstRows({"Set000"}), "dump " + before.string(), "sleep 300",
               "screenshot " + Shot("list-300.png").string(), "click-header 2", UntilFirstShown("Pictures 299"),
               "wait-fill", "dump " + after.string(), "screenshot " + Shot("list-300-sorted.png").string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump d = ReadDump(before);
    ASSERT_EQ(d.columns.size(), 18u);
    EXPECT_EQ(d.columns[1], "300 (2)");
    const std::vector<std::string> headers = {"Name    ",    "Trigger    ", "Status    ",   "Total    ",
                                              "Missing    ", "Verified    ", "Online    ", "Missing    ",
                                              "Verified    ", "State    ",  "Path    ",     "CSV    ",
                                              "CSV Date",    "Value ",      "Backup ID ",  "File    "};
    for (size_t i = 0; i < headers.size(); ++i) EXPECT_EQ(d.columns[i + 2], headers[i]) << i;
    ASSERT_EQ(d.rows.size(), 300u);
    EXPECT_EQ(d.rows[0][1], "Pictures 000") << "sorted by Name, ascending, at start";
    EXPECT_GT(CountPixels(Shot("list-300.png"), 10, 200, 30), 2000u) << "rows drawn in the scheme's background";

    const Dump s = ReadDump(after);
    ASSERT_EQ(s.rows.size(), 300u);
    EXPECT_EQ(s.rows[0][1], "Pictures 299") << "a click on Name sorts descending";
    EXPECT_EQ(s.rows[299][1], "Pictures 000");
}

// A click as a hand gives it, the button held down a while: the sort comes
// when the button is let go over the same header item.
TEST_F(ListTest, AHeldClickOnAHeaderSortsWhenTheButtonComesUp) {
    const fs::path pressed = work / "pressed.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"wait-fill", "sleep 300", "press-header 2", "sleep 500", "dump " + pressed.string(), "mouse-up",
               UntilFirstShown("Pictures 299"), "wait-fill", "dump " + after.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    EXPECT_EQ(ReadDump(pressed).rows.at(0)[1], "Pictures 000") << "not yet while the button is down";
    EXPECT_EQ(ReadDump(after).rows.at(0)[1], "Pictures 299");
}

TEST_F(ListTest, AHiddenColumnStaysHiddenAfterARestartUntilResetLayout) {
    const fs::path first = work / "first.txt", second = work / "second.txt", third = work / "third.txt";
    {
        // Total (column 5) hidden from the header menu; Path moved next to Name.
        Program p(work / "home", folder,
                  {"wait-fill", "header-command 6", "dump " + first.string(), "close"});
        ASSERT_EQ(p.Wait(60s), 0);
    }
    {
        Program p(work / "home", folder,
                  {"wait-fill", UntilLine("layout\t0\t1\t2\t3\t4\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t16\t17\t5h"),
                   "dump " + second.string(),
                   "screenshot " + Shot("list-hidden-column.png").string(), "header-command 1000",
                   "dump " + third.string(), "close"});
        ASSERT_EQ(p.Wait(60s), 0);
    }
    auto layoutOf = [](const fs::path& dump) {
        std::ifstream in(dump);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("layout\t", 0) == 0) return line.substr(7);
        return std::string();
    };
    auto widthOfHeader = [](const fs::path& dump, const std::string& header) {
        std::ifstream in(dump);
        for (std::string line; std::getline(in, line);) {
            auto f = Split(line);
            if (f[0] == "column" && f.size() >= 4 && f[2] == header) return std::stoi(f[3]);
        }
        return -1;
    };
    EXPECT_EQ(layoutOf(first), "0\t1\t2\t3\t4\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t16\t17\t5h");
    EXPECT_EQ(layoutOf(second), layoutOf(first)) << "kept in the profile";
    EXPECT_EQ(widthOfHeader(second, "Total    "), 0);
    EXPECT_EQ(layoutOf(third), "0\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t16\t17");
    EXPECT_GT(widthOfHeader(third, "Total    "), 0);
    // The cells stay with their columns whatever the order.
    EXPECT_EQ(ReadDump(second).Row("Set004")->at(4), "14");
}

TEST_F(ProgramTest, MenuCommandsRunOrAreGreyedAndAGreyedKeyDoesNothing) {
    const fs::path before = work / "before.txt", marked = work / "marked.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + before.string(),
               "command 32914",    // Block new leeches
               "key Ctrl+A",       // Mark all
               "key Ctrl+Alt+Shift+U",  // Update triggers: greyed for good, its key does nothing
               "command 32881",
               "wait-until ^column\t1\t2 \\(2\\)\t", "dump " + marked.string(),
               "command 32980",    // Show online collections: off
               "key Ctrl+N",       // Show not set up collections: off (its second key)
               "wait-until-not ^row\t", "wait-until ^menu\t32980\t\\d\t0\t", "dump " + after.string(),
               "screenshot " + (artefacts / "menu-commands.png").string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump b = ReadDump(before);
    struct Case {
        int id;
        bool enabled;
    };
    for (const Case& c : std::vector<Case>{{32773, true},  {32778, true},  {32771, true},  {32883, true},
                                          {32786, true},  {32785, true},  {32914, true},  {253, true},
                                          {32970, true},  {251, true},    {32980, true},  {32775, true},
                                          {32774, true},  {32867, true}, {32881, false}, {33015, false},
                                          {32893, false}, {33005, false}, {32910, true},  {32911, true},
                                          {32772, true}, {33019, true}}) {
        ASSERT_TRUE(b.menu.count(c.id)) << c.id;
        EXPECT_EQ(b.menu.at(c.id).enabled, c.enabled) << c.id << " " << b.menu.at(c.id).label;
    }
    EXPECT_EQ(b.menu.at(33019).label, "No info about new version - Check now");
    EXPECT_FALSE(b.menu.at(32914).checked);
    EXPECT_TRUE(b.menu.at(32980).checked);

    const Dump a = ReadDump(after);
    EXPECT_TRUE(a.menu.at(32914).checked) << "new leeches blocked";
    EXPECT_FALSE(a.menu.at(32980).checked) << "online collections hidden";
    const std::string settings = ReadFile(folder / "nimbar" / "Settings" / "NMC_Settings.ini");
    EXPECT_NE(settings.find("NoNewLeeches=1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("ShowOnline=0"), std::string::npos) << settings;
    EXPECT_NE(settings.find("ShowUnset=0"), std::string::npos) << settings;
    const Dump m = ReadDump(marked);
    ASSERT_EQ(m.rows.size(), 2u);
    for (const auto& r : m.rows) EXPECT_EQ(r[0], "x") << r[2] << ": Ctrl+A marks every row";
    EXPECT_EQ(m.columns[1], "2 (2)");
    EXPECT_EQ(m.tasks, std::vector<std::string>{"Empty"}) << "the greyed key queued nothing";
    EXPECT_TRUE(a.rows.empty()) << "the online collections are hidden";
    // The change log and the help page lie beside the program.
    EXPECT_TRUE(fs::exists(work / "bin" / "NMCU_ChangeLog.txt"));
    EXPECT_TRUE(fs::exists(work / "bin" / "NimbarCheck.html"));
}

TEST_F(ProgramTest, FirstUpdateLogsTheLoadsFindingsInRedAndReadsTheShowSwitches) {
    // A second trigger file with a section of the same name.
    ircmaker::WriteText(folder / "nimbar" / "triggers" / "Zoo.trg",
                        "[INFO]\r\nName=Zoo\r\nType=CUSTOM\r\n[Birds]\r\nName=Zoo birds\r\nPath=" +
                            ircmaker::Win(folder / "collections" / "Birds", true) + "\r\nCount=0\r\nSize=0\r\n");
    // One network, whose poll file is not there yet.
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Settings.ini",
                        "[Settings]\r\nNoNewLeeches=1\r\n[Show]\r\nShowOnline=0\r\nShowOffline=0\r\n"
                        "[Channels]\r\nNetwork0=Net;#pics\r\n");
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder,
              {UntilLog(" in both "), UntilLog("Error reading Poll file : NimbarUCPoll_Net.ini"),
               UntilLog("New leeches are blocked"), "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump d = ReadDump(dump);
    EXPECT_EQ(d.LogColor(" in both "), 4) << "the duplicate name line is red";
    EXPECT_EQ(d.LogColor("New leeches are blocked"), 4);
    // The load's findings first, then what the poll files say, then the block.
    auto lineOf = [&](const std::string& part) {
        for (size_t i = 0; i < d.log.size(); ++i)
            if (d.log[i].find(part) != std::string::npos) return static_cast<long>(i);
        return -1L;
    };
    ASSERT_GE(lineOf(" in both "), 0);
    EXPECT_GT(lineOf("Error reading Poll file : NimbarUCPoll_Net.ini"), lineOf(" in both "));
    EXPECT_GT(lineOf("New leeches are blocked"), lineOf("Error reading Poll file"));
    EXPECT_EQ(d.LogColor("NimbarCheck Ver."), -1) << "ordinary lines keep the default colour";
    EXPECT_TRUE(d.menu.at(32980).checked) << "online collections are always shown at start";
    EXPECT_FALSE(d.menu.at(32776).checked) << "the stored offline switch holds";
    EXPECT_TRUE(d.menu.at(32914).checked);
}

TEST_F(ProgramTest, MarksInvertAndGoToSelectsTheCollectionUnderItsTrigger) {
    const fs::path d1 = work / "d1.txt", d2 = work / "d2.txt";
    const std::string trigger = ircmaker::Win(folder / "nimbar" / "triggers" / "Sample.trg");
    Program p(work / "home", folder,
              {"wait-fill", "mark BIRDS", "command 32786",  // Invert marked
               "command 32785",                             // Select all (the highlight)
               "dump " + d1.string(), "select 1", "key F9",  // go to
               "wait-tree " + trigger, "wait-fill", "wait-until ^selected\t", "dump " + d2.string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump a = ReadDump(d1);
    ASSERT_EQ(a.rows.size(), 2u);
    EXPECT_EQ((*a.Row("Birds"))[0], "-");
    EXPECT_EQ((*a.Row("Cars"))[0], "x");
    EXPECT_EQ(a.selected, (std::vector<long>{0, 1}));
    EXPECT_EQ(a.treeKey, "ALL");
    const Dump b = ReadDump(d2);
    EXPECT_EQ(b.treeKey, trigger) << "the tree shows the collection's trigger";
    ASSERT_EQ(b.selected.size(), 1u);
    ASSERT_LT(static_cast<size_t>(b.selected[0]), b.rows.size());
    EXPECT_EQ(b.rows[static_cast<size_t>(b.selected[0])][2], a.rows[1][2]) << "the same collection, in its trigger's list";
}

// Every menu the window offers (the menu bar, the tool bar's drop-downs, the
// collection list's and each tree node's context menu) reads as written: no
// blank label, none with a replacement character or with UTF-8 read as
// Windows-1252. Ctrl+I inverts the marks while the list has the focus, as it
// does from the menu. Under a window manager, as a user runs it.
TEST_F(ProgramTest, EveryMenuReadsAsWrittenAndCtrlIInvertsFromTheList) {
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Virtual.ini", "[Mine]\r\nTrigger0=Sample\r\n");
    const fs::path menus = work / "menus.txt", d = work / "d.txt";
    Program p(work / "home", folder,
              {"wait-fill", "select 0", "menus " + menus.string(), "mark BIRDS", "key Ctrl+I",
               "wait-until ^row\tx\t[^\t]*\tCARS\t", "dump " + d.string(), "close"},
              {}, {}, "openbox");
    ASSERT_EQ(p.Wait(90s), 0);
    std::ifstream in(menus);
    std::map<std::string, std::vector<std::string>> labels;  // by where they hang
    for (std::string line; std::getline(in, line);) {
        const auto f = Split(line);
        ASSERT_EQ(f.size(), 3u) << line;
        const std::string& label = f[2];
        labels[f[0].substr(0, f[0].find(' '))].push_back(label);
        EXPECT_FALSE(label.empty()) << f[0] << " item " << f[1] << " has no label";
        for (const char* bad : {"\xEF\xBF\xBD", "\xC3\xA2\xE2\x80", "\xC3\x83", "\xC3\x82"})
            EXPECT_EQ(label.find(bad), std::string::npos) << f[0] << " item " << f[1] << ": " << label;
    }
    for (const char* where : {"main", "toolbar", "context", "tree", "tree-node"})
        EXPECT_FALSE(labels[where].empty()) << where;
    auto has = [&](const std::string& where, const std::string& label) {
        const auto& l = labels[where];
        return std::find(l.begin(), l.end(), label) != l.end();
    };
    const std::string tm = "\xE2\x84\xA2";  // the trade mark sign in UTF-8
    EXPECT_TRUE(has("tree", "Rename Virtual Group" + tm));
    EXPECT_TRUE(has("tree", "Delete Virtual Group" + tm));
    EXPECT_TRUE(has("tree-node", "Virtual Groups" + tm));
    EXPECT_TRUE(has("tree-node", "Mine"));
    EXPECT_TRUE(has("context", "Virtual Groups" + tm));
    EXPECT_TRUE(has("context", "Add to Virtual Groups" + tm));
    EXPECT_TRUE(has("context", "Add series to Virtual Groups" + tm));

    const Dump after = ReadDump(d);
    ASSERT_EQ(after.rows.size(), 2u);
    EXPECT_EQ((*after.Row("Birds"))[0], "-") << "Ctrl+I in the list inverted the marks";
    EXPECT_EQ((*after.Row("Cars"))[0], "x");
}

// Each kind of menu opened as a user opens it - the menu bar from the
// keyboard, the list's and the tree's by a right click, the tool bar's
// drop-downs by a click on their arrow - is kept as a picture while it is
// open, and closes again with Escape: the program goes on and ends.
TEST_F(ProgramTest, EveryKindOfMenuIsPicturedOpenAndClosesAgain) {
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Virtual.ini", "[Mine]\r\nTrigger0=Sample\r\n");
    const fs::path d = work / "d.txt";
    const std::vector<std::pair<std::string, std::string>> shots{
        {"menu-file.png", "main 0"},
        {"menu-collection.png", "main 3"},
        {"menu-context.png", "context 0"},
        {"menu-toolbar-check.png", "toolbar 32773"},
        {"menu-toolbar-getcsv.png", "toolbar 32775"},
        {"menu-tree-virtual-group.png", "tree \xA7\xA7\xA7Mine"},  // (a right click selects the node)
        {"menu-tree-triggers.png", "tree DefaultTriggers"}};
    std::vector<std::string> script{"wait-fill", "tree-expand VIRTUAL", "select 0",
                                    "screen-shot " + Shot("menu-none.png").string()};
    for (const auto& [file, what] : shots) {
        fs::remove(Shot(file));
        script.push_back("menu-shot " + Shot(file).string() + " " + what);
    }
    script.insert(script.end(), {"tree-select ALL", "wait-rows 2", "dump " + d.string(), "close"});
    Program p(work / "home", folder, script);
    ASSERT_EQ(p.Wait(120s), 0) << "a menu stayed open";
    const Dump after = ReadDump(d);
    EXPECT_EQ(after.rows.size(), 2u) << "the window still answers";
    EXPECT_EQ(after.tasks, std::vector<std::string>{"Empty"}) << "no menu command ran";
    // Each picture shows its menu over the window: a good part of it differs.
    for (const auto& [file, what] : shots) {
        ASSERT_TRUE(fs::exists(Shot(file))) << what;
        const size_t changed = DifferingPixels(Shot("menu-none.png"), Shot(file));
        EXPECT_GT(changed, 2000u) << file;
        EXPECT_NE(changed, SIZE_MAX) << file;
    }
}

// The context menu as the test hook dumps it: depth, id, enabled, checked, text.
struct CtxItem {
    int depth = 0, id = 0;
    bool enabled = false, checked = false;
    std::string label;
};
std::vector<CtxItem> ReadContextMenu(const fs::path& p) {
    std::vector<CtxItem> items;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        auto f = Split(line);
        if (f.size() >= 6 && f[0] == "ctx")
            items.push_back({std::stoi(f[1]), std::stoi(f[2]), f[3] == "1", f[4] == "1", f[5]});
    }
    return items;
}
const CtxItem* FindCtx(const std::vector<CtxItem>& items, int id) {
    for (const auto& i : items)
        if (i.id == id) return &i;
    return nullptr;
}
// The value of a key of a section in an INI file, or in any INI file below a folder ("" none).
std::string IniValue(const fs::path& where, const std::string& section, const std::string& key) {
    std::vector<fs::path> files;
    if (fs::is_directory(where)) {
        for (const auto& e : fs::recursive_directory_iterator(where))
            if (e.is_regular_file() && (e.path().extension() == ".ini" || e.path().extension() == ".trg"))
                files.push_back(e.path());
    } else {
        files.push_back(where);
    }
    for (const fs::path& file : files) {
        std::ifstream in(file);
        bool inSection = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] == '[') inSection = strcasecmp(line.c_str(), ("[" + section + "]").c_str()) == 0;
            else if (inSection && strncasecmp(line.c_str(), (key + "=").c_str(), key.size() + 1) == 0)
                return line.substr(key.size() + 1);
        }
    }
    return {};
}

TEST_F(ProgramTest, TheDebugConsolesCloseBoxTurnsItOffAsTheMenuItemDoes) {
    // On at the start; its window closed by its close box: unticked, hidden,
    // stored off, so the next start opens without it; the menu item opens
    // it again.
    const fs::path startIni = work / "bin" / "nimbarcheck.ini";
    ircmaker::WriteText(startIni, "[Debug]\r\nDebug=1\r\n");
    const fs::path on = work / "on.txt", closed = work / "closed.txt", next = work / "next.txt",
                   reopened = work / "reopened.txt";
    {
        Program p(work / "home", folder,
                  {"wait-fill", "dump " + on.string(), "close-window NMC Debug console",
                   UntilLine("debugconsole\t0"), "wait-until ^menu\t32952\t\\d\t0\t", "dump " + closed.string(),
                   "close"});
        ASSERT_EQ(p.Wait(60s), 0);
    }
    const Dump o = ReadDump(on), c = ReadDump(closed);
    EXPECT_TRUE(o.menu.at(32952).checked);
    EXPECT_TRUE(o.debugConsoleShown);
    EXPECT_FALSE(c.menu.at(32952).checked);
    EXPECT_FALSE(c.debugConsoleShown);
    EXPECT_EQ(IniValue(startIni, "Debug", "Debug"), "0");
    {
        Program p(work / "home", folder,
                  {"wait-fill", "dump " + next.string(), "command 32952", UntilLine("debugconsole\t1"),
                   "wait-until ^menu\t32952\t\\d\t1\t", "dump " + reopened.string(), "close"});
        ASSERT_EQ(p.Wait(60s), 0);
    }
    const Dump n = ReadDump(next), r = ReadDump(reopened);
    EXPECT_FALSE(n.menu.at(32952).checked);
    EXPECT_FALSE(n.debugConsoleShown);
    EXPECT_TRUE(r.menu.at(32952).checked);
    EXPECT_TRUE(r.debugConsoleShown);
    EXPECT_EQ(IniValue(startIni, "Debug", "Debug"), "1");
}

TEST_F(ProgramTest, AnOpenerThatCannotStartIsToldInRedNamingWhatWasToBeOpened) {
    // The desktop's opener found first on the PATH is no program the system
    // can start: View report, Explore, View CSV and Help > Contents each say
    // in red what they could not open.
    const fs::path bin = work / "badbin";
    ircmaker::WriteText(bin / "xdg-open", "not a program\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    ircmaker::WriteText(folder / "reports" / "Birds.txt", "The report of Birds\r\n");
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"wait-fill", "command 32785", "command 32781", "command 32784", "command 32783", "command 251",
               UntilLog("Cannot open " + ircmaker::Win(folder / "reports" / "Birds.txt")),
               UntilLog("Cannot open " + ircmaker::Win(folder / "collections" / "Birds", true)),
               UntilLog("Cannot open " + ircmaker::Win(folder / "collections" / "Cars", true)),
               UntilLog("Cannot open " + ircmaker::Win(folder / "csv" / "Birds.csv")),
               UntilLog("Cannot open " + ircmaker::Win(work / "bin" / "NimbarCheck.html")), "dump " + dump.string(),
               "close"});
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump d = ReadDump(dump);
    for (const std::string& target :
         {ircmaker::Win(folder / "reports" / "Birds.txt"), ircmaker::Win(folder / "collections" / "Birds", true),
          ircmaker::Win(folder / "collections" / "Cars", true), ircmaker::Win(folder / "csv" / "Birds.csv"),
          ircmaker::Win(work / "bin" / "NimbarCheck.html")})
        EXPECT_EQ(d.LogColor("Cannot open " + target + ": cannot start xdg-open"), 4) << target;
    EXPECT_FALSE(d.LogHas("Cannot open " + ircmaker::Win(folder / "reports" / "Cars.txt")))
        << "a report that is not there is not opened";
}

// The sample with "BIG SET": eight files (or `count`) at the top of its folder.
std::vector<ircmaker::Collection> SampleWithBigSet(const std::string& name = "Big", int count = 8, int size = 200000) {
    auto sample = ircmaker::Sample();
    ircmaker::Collection big{name, "BIG SET", {}};
    for (int i = 0; i < count; ++i)
        big.files.push_back({"pic" + std::to_string(i) + ".jpg", "\\", std::string(size, char('a' + i % 26)), true, ""});
    sample.push_back(big);
    return sample;
}

// Once `armed` exists, the `nth` file opened in `folder` is held until
// `stopped` exists; `held` tells the script the moment it is.
std::unique_ptr<OpenGate> HoldTheNthOpen(int nth, const fs::path& folder, const fs::path& armed, const fs::path& held,
                                         const fs::path& stopped) {
    return std::make_unique<OpenGate>(
        folder, nth,
        [held, stopped](const std::string&) {
            std::ofstream(held) << "held";
            WaitForFile(stopped, 60s);
        },
        [armed] { return fs::exists(armed); });
}

std::unique_ptr<OpenGate> HoldTheThirdOpen(const fs::path& folder, const fs::path& armed, const fs::path& held,
                                           const fs::path& stopped) {
    return HoldTheNthOpen(3, folder, armed, held, stopped);
}

// The close during a move to a far, deep folder: on a small screen and a
// large one, the notice shows its whole text, the paths and where each
// choice leaves the collection included, wrapped to lines within the window
// and the window within the screen.
TEST_F(ProgramTest, TheClosingNoticeShowsItsWholeTextWithLongPathsOnEveryScreen) {
    for (const std::string screen : {"800x600x24", "1280x1024x24"}) {
        SCOPED_TRACE(screen);
        const fs::path run = work / ("run" + screen);
        fs::remove_all(folder);
        ircmaker::Make(folder, SampleWithBigSet());
        OtherVolume other(run / "other");
        if (!other.mounted) GTEST_SKIP() << other.why;
        const fs::path big = folder / "collections" / "Big";
        const fs::path target = other.path / std::string(110, 'x') / "Pictures of the summer by the sea and the hills" /
                                "Holidays of two thousand and twenty six, sorted" / "Big";
        const fs::path armed = run / "armed.txt", held = run / "held", waiting = run / "waiting.txt";
        const auto gate = HoldTheThirdOpen(big, armed, held, waiting);
        if (!gate->Works()) GTEST_SKIP() << gate->why;
        Program p(run / "home", folder,
                  {"wait-fill", "dump " + armed.string(), "queue-move BIG " + ircmaker::Win(target, true),
                   "wait-file " + held.string(), "answer yes", "close", "wait-closing",
                   "wait-until ^closingnoticefit\t1\t", "dump " + waiting.string(),
                   "screen-shot " + (artefacts / ("closing-notice-" + screen + ".png")).string(),
                   "wait-file " + (run / "never").string()},
                  {}, {}, {}, RunAs{.screen = screen});
        ASSERT_EQ(p.Wait(120s), 0);
        gate->Open();
        const Dump d = ReadDump(waiting);
        EXPECT_TRUE(d.closingNoticeShown);
        EXPECT_NE(d.closingNotice.find(ircmaker::Win(target, true) + " and moves the other files there."),
                  std::string::npos)
            << d.closingNotice;
        EXPECT_EQ(d.closingNoticeFit.substr(0, 2), "1\t") << d.closingNoticeFit;
    }
}

// "Stop processing" (Esc) while a collection moves to another file system,
// inside its third file: the move showed its progress, and the stop leaves
// every file once, at the old place, with the record there, online, and no
// move left for the next start to settle.
TEST_F(ProgramTest, StopDuringAMoveToAnotherFileSystemLeavesTheCollectionWholeAtItsOldPlace) {
    fs::remove_all(folder);
    ircmaker::Make(folder, SampleWithBigSet());
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    const fs::path big = folder / "collections" / "Big", triggers = folder / "nimbar" / "triggers";
    const auto files = Inventory(big);
    const std::string path = IniValue(triggers, "Big", "Path");
    const fs::path armed = work / "armed.txt", held = work / "held", moving = work / "moving.txt",
                   stopped = work / "stopped.txt", after = work / "after.txt";
    const auto gate = HoldTheThirdOpen(big, armed, held, stopped);
    if (!gate->Works()) GTEST_SKIP() << gate->why;
    Program p(work / "home", folder,
              {"wait-fill", "dump " + armed.string(), "queue-move BIG " + ircmaker::Win(other.path / "Big", true),
               "wait-file " + held.string(), "wait-until ^status\t\\d+\t(Moving BIG|Moved )",
               "dump " + moving.string(), "answer yes", "key Esc", "dump " + stopped.string(), "wait-idle",
               UntilLog("moving of BIG SET was canceled"), UntilLog("BIG SET stays in "), UntilLine("task\tEmpty"),
               "dump " + after.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    gate->Open();
    ASSERT_TRUE(gate->Held());

    bool progress = false;
    for (const auto& [field, text] : ReadDump(moving).status)
        progress = progress || text.rfind("Moving BIG", 0) == 0 || text.rfind("Moved ", 0) == 0;
    EXPECT_TRUE(progress) << "the status bar shows the move";
    EXPECT_EQ(Inventory(big), files) << "every file once, at its old place";
    EXPECT_EQ(Inventory(other.path), (std::map<std::string, std::string>{}));
    EXPECT_EQ(IniValue(triggers, "Big", "Path"), path);
    EXPECT_NE(IniValue(triggers, "Big", "status"), "Off");
    EXPECT_EQ(IniValue(folder / "nimbar" / "Settings", "BIG", "MoveFrom"), "");
    const Dump d = ReadDump(after);
    EXPECT_TRUE(d.LogHas("moving of BIG SET was canceled"));
    EXPECT_TRUE(d.LogHas("BIG SET stays in " + ircmaker::Win(big, true) + " (2 file(s) taken back)"));
    EXPECT_FALSE(d.LogHas("Done moving"));
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Empty"});
    // Esc asked first, saying what the stop does to the move.
    ASSERT_EQ(d.asked.size(), 1u);
    EXPECT_EQ(d.asked[0].rfind("Stop processing?||The running task", 0), 0u) << d.asked[0];
    EXPECT_NE(d.asked[0].find("The move of BIG SET takes back the files moved so far."), std::string::npos)
        << d.asked[0];
}

// The window closed while a collection moves to another file system, inside
// its third file: the close names the move it waits for and says where
// waiting and Quit now each leave the collection, the copy under way is
// given up at its next step, and the program ends. Every file is still
// once at its old place, nothing is left at the target, and the record stays.
TEST_F(ProgramTest, ClosingDuringAMoveToAnotherFileSystemNamesTheMoveAndKeepsTheSourceWhole) {
    fs::remove_all(folder);
    ircmaker::Make(folder, SampleWithBigSet());
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    const fs::path big = folder / "collections" / "Big", triggers = folder / "nimbar" / "triggers";
    const auto files = Inventory(big);
    const std::string path = IniValue(triggers, "Big", "Path");
    const fs::path armed = work / "armed.txt", held = work / "held", waiting = work / "waiting.txt";
    // The third file is let go once the window says what it waits for.
    const auto gate = HoldTheThirdOpen(big, armed, held, waiting);
    if (!gate->Works()) GTEST_SKIP() << gate->why;
    Program p(work / "home", folder,
              {"wait-fill", "dump " + armed.string(), "queue-move BIG " + ircmaker::Win(other.path / "Big", true),
               "wait-file " + held.string(), "answer yes", "close", "wait-closing",
               "wait-until ^status\t0\tWaiting for the running task to stop: .*BIG", "dump " + waiting.string(),
               "wait-file " + (work / "never").string()});
    ASSERT_EQ(p.Wait(120s), 0) << "the program ended once the move gave up";
    gate->Open();
    ASSERT_TRUE(gate->Held());
    const Dump d = ReadDump(waiting);
    EXPECT_TRUE(d.waitingForTask);
    EXPECT_TRUE(d.LogHas("Closing: waiting for the running task (")) << "a line names what the close waits for";
    EXPECT_FALSE(d.shown) << "the window went at once";
    EXPECT_TRUE(d.closingNoticeShown);
    EXPECT_NE(d.closingNotice.find("NimbarCheck is closing. It waits for the running task to stop: "),
              std::string::npos)
        << d.closingNotice;
    EXPECT_NE(d.closingNotice.find("BIG"), std::string::npos) << d.closingNotice;
    // What each choice leaves: waiting the old place, Quit now the new one.
    EXPECT_NE(d.closingNotice.find("Waiting takes back the files moved so far, and BIG SET stays in " +
                                   ircmaker::Win(big, true) + "."),
              std::string::npos)
        << d.closingNotice;
    EXPECT_NE(d.closingNotice.find("Quit now leaves them where they are: the next start settles BIG SET in " +
                                   ircmaker::Win(other.path / "Big", true) + " and moves the other files there."),
              std::string::npos)
        << d.closingNotice;
    EXPECT_EQ(Inventory(big), files) << "every file once, at its old place";
    EXPECT_EQ(Inventory(other.path), (std::map<std::string, std::string>{})) << "nothing left at the target";
    EXPECT_EQ(IniValue(triggers, "Big", "Path"), path);
}

// "Stop processing" (Esc) while a check reads the files: the log says the
// check was stopped, in one line, and the row keeps the counts of the last
// whole check.
TEST_F(ProgramTest, StopDuringACheckSaysSoAndKeepsTheCounts) {
    fs::remove_all(folder);
    ircmaker::Make(folder, SampleWithBigSet());
    const fs::path big = folder / "collections" / "Big";
    const fs::path checked = work / "checked.txt", armed = work / "armed.txt", held = work / "held",
                   stopped = work / "stopped.txt", after = work / "after.txt";
    const auto gate = HoldTheThirdOpen(big, armed, held, stopped);
    if (!gate->Works()) GTEST_SKIP() << gate->why;
    Program p(work / "home", folder,
              {"wait-fill", "mark BIG", "key F5", "wait-idle", UntilLog("Checked collection BIG "),
               UntilRow("Big", {"8", "0", "8", "8"}), "dump " + checked.string(),
               "dump " + armed.string(), "command 415",  // the check without the cache: every file is read
               "wait-file " + held.string(), "answer yes", "key Esc", "dump " + stopped.string(), "wait-idle",
               UntilLog("Check of collection BIG was stopped"), UntilRow("Big", {"8", "0", "8", "8"}),
               "dump " + after.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    gate->Open();
    ASSERT_TRUE(gate->Held());
    const Dump first = ReadDump(checked), d = ReadDump(after);
    const auto* before = first.Row("Big");
    const auto* row = d.Row("Big");
    ASSERT_TRUE(before && row);
    // Total, Missing, Verified, Online.
    EXPECT_EQ(std::vector<std::string>(before->begin() + 4, before->begin() + 8),
              (std::vector<std::string>{"8", "0", "8", "8"}));
    EXPECT_EQ(std::vector<std::string>(row->begin() + 4, row->begin() + 8),
              std::vector<std::string>(before->begin() + 4, before->begin() + 8));
    size_t summaries = 0, stops = 0;
    for (const auto& l : d.log) {
        summaries += l.find("Checked collection BIG ") != std::string::npos;
        stops += l.find("Check of collection BIG was stopped - its counts are as before") != std::string::npos;
    }
    EXPECT_EQ(summaries, 1u) << "only the whole check's";
    EXPECT_EQ(stops, 1u);
    EXPECT_EQ(d.LogColor("Check of collection BIG was stopped"), 4) << "in red";
    EXPECT_EQ(Inventory(big).size(), 8u);
}

// The status panes of a dump: width, the width of its text, the size grip in it.
struct StatusPane {
    int width = 0, text = 0, grip = 0;
};
std::map<int, StatusPane> StatusPanes(const fs::path& dump) {
    std::map<int, StatusPane> panes;
    std::ifstream in(dump);
    for (std::string line; std::getline(in, line);) {
        const auto f = Split(line);
        if (f[0] == "statuspane" && f.size() >= 5)
            panes[std::stoi(f[1])] = {std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4])};
    }
    return panes;
}

// On an 800-pixel screen every status pane shows its text whole, idle and
// while a check reads its files; when a task ends, the panes it wrote are
// cleared, and a later task's text names no collection of an earlier one.
TEST_F(ProgramTest, OnAnEightHundredPixelScreenTheStatusPanesShowTheirTextsAndATaskClearsThemWhenItEnds) {
    fs::remove_all(folder);
    ircmaker::Make(folder, SampleWithBigSet());
    const fs::path big = folder / "collections" / "Big";
    const fs::path idle = work / "idle.txt", armed = work / "armed.txt", held = work / "held",
                   checking = work / "checking.txt", stopped = work / "stopped.txt", after = work / "after.txt",
                   backup = work / "backup.txt";
    const auto gate = HoldTheThirdOpen(big, armed, held, stopped);
    if (!gate->Works()) GTEST_SKIP() << gate->why;
    RunAs small;
    small.screen = "800x600x24";
    Program p(work / "home", folder,
              {"wait-fill", "wait-idle", "dump " + idle.string(), "mark BIG", "dump " + armed.string(),
               "command 415",  // the check without the cache: every file is read
               "wait-file " + held.string(), "wait-until ^status\t1\tCalculating CRC32 \\(BIG\\)$",
               "dump " + checking.string(), "dump " + stopped.string(), "wait-idle",
               UntilLog("Checked collection BIG "), "dump " + after.string(), "command 32979", "wait-idle",
               UntilLog("Backup status"), "dump " + backup.string(), "close"},
              {}, {}, {}, small);
    ASSERT_EQ(p.Wait(120s), 0);
    gate->Open();
    ASSERT_TRUE(gate->Held());

    for (const fs::path& dump : {idle, checking, after, backup}) {
        SCOPED_TRACE(dump.filename().string());
        const auto size = ReadLine(dump, "size");
        ASSERT_GE(size.size(), 2u);
        EXPECT_LE(std::stoi(size[1]), 800);
        const auto panes = StatusPanes(dump);
        ASSERT_EQ(panes.size(), 4u);
        const Dump d = ReadDump(dump);
        for (const auto& [i, pane] : panes) {
            // The toolkit keeps two pixels either side of a text, and the grip's room.
            EXPECT_GE(pane.width - 4 - pane.grip, pane.text) << "pane " << i << ": " << d.status.at(i);
        }
        EXPECT_GE(panes.at(0).width, 100) << "the message pane keeps room";
    }
    const Dump c = ReadDump(checking);
    EXPECT_EQ(c.status.at(1), "Calculating CRC32 (BIG)");
    for (const fs::path& dump : {after, backup}) {
        SCOPED_TRACE(dump.filename().string());
        const Dump d = ReadDump(dump);
        EXPECT_EQ(d.status.at(1), "Ready") << "the task's text went with it";
        EXPECT_EQ(d.status.at(3), "");
    }
}

// A progress text keeps the collection's name in view, on a small screen as
// on a large one: one too wide for the frame is shown shortened by its task
// words, never by the name; the counters keep what room is left, and the
// tool tip holds the whole text. Each case is looked at while its task is
// held inside the third file it reads.
TEST_F(ProgramTest, AProgressTextKeepsTheCollectionsNameOnASmallAndALargeScreen) {
    const std::string name = "BigPicturesOfTheNorthernLightsOverTheFjordsInWinter";
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const fs::path big = folder / "collections" / name;
    OtherVolume other(work / "other");
    const std::string moveTo = "queue-move " + key + " " + ircmaker::Win(other.path / name, true);
    struct Case {
        std::string screen;
        std::vector<std::string> start;  // the steps that start the task
        std::string full;                // the text the pane is given
        std::optional<bool> shortened;   // whether it shows shortened (when the size tells)
    };
    const std::vector<Case> cases = {
        // the check without the cache: every file is read
        {"800x600", {"mark " + key, "command 415"}, "Calculating CRC32 (" + key + ")", true},
        // a move to another file system, file by file
        {"1280x1024", {moveTo}, "Moving " + key, false},
        {"800x600", {moveTo}, "Moving " + key, std::nullopt},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.full + " at " + c.screen);
        if (c.start[0] == moveTo && !other.mounted) GTEST_SKIP() << other.why;
        fs::remove_all(folder);
        // (A move into a folder that holds files it does not bring asks first.)
        if (other.mounted) fs::remove_all(other.path / name);
        ircmaker::Make(folder, SampleWithBigSet(name));
        const std::string at = std::to_string(n);
        const fs::path armed = work / ("armed" + at), held = work / ("held" + at),
                       shown = work / ("shown" + at + ".txt"), stopped = work / ("stopped" + at);
        const auto gate = HoldTheThirdOpen(big, armed, held, stopped);
        if (!gate->Works()) GTEST_SKIP() << gate->why;
        RunAs run;
        run.screen = c.screen + "x24";
        std::vector<std::string> script = {"wait-fill", "wait-idle", "dump " + armed.string()};
        script.insert(script.end(), c.start.begin(), c.start.end());
        script.insert(script.end(), {"wait-file " + held.string(), UntilLine("status\t1\t" + c.full),
                                     "dump " + shown.string(), "dump " + stopped.string(), "wait-idle", "close"});
        Program p(work / ("home" + at), folder, script, {}, {}, {}, run);
        ASSERT_EQ(p.Wait(120s), 0);
        gate->Open();
        ASSERT_TRUE(gate->Held());
        EXPECT_EQ(ReadDump(shown).status.at(1), c.full) << "the text the pane is given";
        std::map<int, std::vector<std::string>> panes;
        std::ifstream in(shown);
        for (std::string line; std::getline(in, line);)
            if (const auto f = Split(line); f[0] == "statuspane" && f.size() >= 7) panes[std::stoi(f[1])] = f;
        ASSERT_EQ(panes.size(), 4u);
        for (const auto& [i, f] : panes)  // the toolkit keeps two pixels either side of a text, and the grip's room
            EXPECT_GE(std::stoi(f[2]) - 4 - std::stoi(f[4]), std::stoi(f[3])) << "pane " << i << ": " << f[5];
        const std::string text = panes.at(1)[5];
        EXPECT_NE(text.find(key), std::string::npos) << "the name whole: " << text;
        if (c.shortened) {
            EXPECT_EQ(text != c.full, *c.shortened) << text;
        }
        if (text != c.full) {
            EXPECT_EQ(text.rfind(c.full.substr(0, 4), 0), 0u) << "by as little as it must: " << text;
            EXPECT_EQ(panes.at(1)[6], c.full) << "the tool tip";
        }
        EXPECT_GE(std::stoi(panes.at(0)[2]), 100) << "the message pane keeps room";
    }
}

TEST_F(ProgramTest, TheDeleteVirtualGroupQuestionShowsTheTradeMarkSign) {
    // The question as the toolkit's own box shows it; "No" keeps the group.
    const fs::path groups = folder / "nimbar" / "Settings" / "NMC_Virtual.ini", shown = work / "shown.txt";
    ircmaker::WriteText(groups, "[Mine]\r\nTrigger0=Sample\r\n");
    Program p(work / "home", folder,
              {"wait-fill", "tree-expand VIRTUAL", "tree-menu 33027 \xA7\xA7\xA7Mine",  // Delete Virtual Group
               "message-box " + shown.string() + " no", "sleep 200", "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    EXPECT_NE(ReadText(shown).find("text\tReally delete Virtual Group\u2122 Mine\n"), std::string::npos)
        << ReadText(shown);
    EXPECT_NE(ReadText(groups).find("[Mine]"), std::string::npos);
}

TEST_F(ProgramTest, YesToTheDeleteVirtualGroupQuestionDeletesTheGroup) {
    const fs::path groups = folder / "nimbar" / "Settings" / "NMC_Virtual.ini", shown = work / "shown.txt",
                   after = work / "after.txt";
    ircmaker::WriteText(groups, "[Mine]\r\nTrigger0=Sample\r\n[Other]\r\nTrigger0=Sample\r\n");
    Program p(work / "home", folder,
              {"wait-fill", "tree-expand VIRTUAL", "tree-menu 33027 \xA7\xA7\xA7Mine",  // Delete Virtual Group
               "message-box " + shown.string() + " yes", "wait-until-not ^node\t\\d+\tMine\t", "dump " + after.string(),
               "close"});
    ASSERT_EQ(p.Wait(60s), 0) << "the program ends by itself, without a crash";
    EXPECT_NE(ReadText(shown).find("Really delete Virtual Group\u2122 Mine"), std::string::npos) << ReadText(shown);
    const std::string left = ReadText(groups);
    EXPECT_EQ(left.find("[Mine]"), std::string::npos) << left;
    EXPECT_EQ(ReadText(after).find("\tMine\t"), std::string::npos) << "the tree lists it no more";
    EXPECT_NE(left.find("[Other]"), std::string::npos) << left;
}

TEST_F(ProgramTest, ContextMenuShowsTheFocusedCollectionAndItsCommandsWriteItsFiles) {
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Settings.ini",
                        "[Channels]\r\nNetwork0=Net;#pics\r\n[Default]\r\nNetwork=Net\r\nChannel=#pics\r\n");
    const fs::path m1 = work / "m1.txt", m2 = work / "m2.txt", m3 = work / "m3.txt", none = work / "none.txt";
    const fs::path settings = folder / "nimbar" / "Settings";
    const fs::path poll = settings / "NimbarUCPoll_Net.ini";
    Program p(work / "home", folder,
              {"wait-fill", "select", "context-menu " + none.string(),  // no focused row: no menu
               "select 0", "context-menu " + m1.string(),
               "command 30000", "wait-idle", "sleep 300",                // Leech now on Net/#pics
               "context-menu " + m2.string(),
               "command 32796",                                        // priority High
               "command 32959",                                        // Read only
               "command 32788",                                        // Online
               "context-menu " + m3.string(),
               "command 32858",                                        // Stop leech
               "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    EXPECT_TRUE(ReadContextMenu(none).empty());

    const auto a = ReadContextMenu(m1);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0].label, "&Setup");
    EXPECT_EQ(a[0].id, 32908);
    EXPECT_EQ(FindCtx(a, 32919), nullptr) << "Nuke only for collection-hunt entries";
    ASSERT_TRUE(FindCtx(a, 32797));
    EXPECT_TRUE(FindCtx(a, 32797)->checked) << "priority Normal (500) by default";
    EXPECT_FALSE(FindCtx(a, 32959)->checked);
    // Leech now: the network's channels; no leech control yet.
    ASSERT_TRUE(FindCtx(a, 30000));
    EXPECT_EQ(FindCtx(a, 30000)->label, "#pics");
    EXPECT_TRUE(FindCtx(a, 30000)->enabled);
    EXPECT_EQ(FindCtx(a, 32858), nullptr);
    // "Leech in" inside "Other properties", with the default first.
    bool leechIn = false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].label == "Other properties")
            for (size_t k = i + 1; k < a.size() && a[k].depth > a[i].depth; ++k) leechIn |= a[k].label == "Leech in";
    EXPECT_TRUE(leechIn);
    const bool wasOnline = FindCtx(a, 32788)->checked;

    // Leech now queued a leech check whose end asked the script for the missing file.
    const auto b = ReadContextMenu(m2);
    ASSERT_TRUE(FindCtx(b, 32858)) << "Stop leech once the collection has a leech status";
    EXPECT_TRUE(FindCtx(b, 32968));
    EXPECT_EQ(FindCtx(b, 30000), nullptr);

    const auto c = ReadContextMenu(m3);
    EXPECT_TRUE(FindCtx(c, 32959)->checked) << "Read only now checked";
    EXPECT_TRUE(FindCtx(c, 32796)->checked) << "priority High now checked";
    EXPECT_FALSE(FindCtx(c, 32797)->checked);
    EXPECT_EQ(FindCtx(c, 32788)->checked, !wasOnline);

    // The stores: the settings store, the poll file, the trigger file.
    EXPECT_EQ(IniValue(settings / "NMC_Ghost", "BIRDS", "ReadOnly"), "1");
    EXPECT_EQ(IniValue(settings / "NMC_Ghost", "BIRDS", "Priority"), "250");
    EXPECT_EQ(IniValue(poll, "BIRDS", "Priority"), "250");
    EXPECT_EQ(IniValue(poll, "BIRDS", "status"), "stop");
    EXPECT_EQ(IniValue(folder / "nimbar" / "triggers", "BIRDS", "status"), wasOnline ? "Off" : "On");
    EXPECT_EQ(IniValue(settings / "NMC_Ghost", "CARS", "ReadOnly"), "") << "only the selected row";
}

// The leech list in queue order with the leech status; a row dragged with
// the mouse moves before the row it is dropped on, takes that collection's
// place in the queue, and the new order is written into the poll file and
// shown again when the list is filled anew.
TEST_F(ProgramTest, ARowDraggedInTheLeechListTakesItsNewPlaceInThePollFile) {
    fs::remove_all(folder);
    std::vector<ircmaker::Collection> three;
    for (const char* name : {"Birds", "Cars", "Dogs"})
        three.push_back({name, std::string(name) + " set",
                         {{"a.jpg", "\\", std::string(500, name[0])}, {"b.jpg", "\\", std::string(600, name[1]), false}}});
    ircmaker::Make(folder, three);
    const fs::path settings = folder / "nimbar" / "Settings";
    const fs::path poll = settings / "NimbarUCPoll_Net.ini";
    ircmaker::WriteText(settings / "NMC_Settings.ini",
                        "[Channels]\r\nNetwork0=Net;#pics\r\n[Default]\r\nNetwork=Net\r\nChannel=#pics\r\n");
    ircmaker::WriteText(poll, "[SETTINGS]\r\nMaxUCLeeches=5\r\n"
                              "[BIRDS]\r\nstatus=waiting\r\nChannel=#pics\r\nPriority=100\r\n"
                              "[CARS]\r\nstatus=waiting\r\nChannel=#pics\r\nPriority=200\r\n"
                              "[DOGS]\r\nstatus=waiting\r\nChannel=#pics\r\nPriority=300\r\n");
    const fs::path before = work / "before.txt", moved = work / "moved.txt", last = work / "last.txt",
                   refilled = work / "refilled.txt";
    Program p(work / "home", folder,
              {"wait-fill", "wait-leeches 3", "tree-select LEECHES", "wait-rows 3", "sort-column 2", "wait-fill",
               "dump " + before.string(),
               "drag-row 2 0", "dump " + moved.string(),     // Dogs onto Birds
               "drag-row 0 3", "dump " + last.string(),      // Dogs below the last row
               "tree-select ALL", "wait-rows 3", "tree-select LEECHES", "wait-rows 3",
               UntilFirstRows({"BIRDS", "CARS", "DOGS"}), "dump " + refilled.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    auto names = [](const fs::path& dump) {
        std::vector<std::string> n;
        for (const auto& r : ReadDump(dump).rows) n.push_back(r.at(2));
        return n;
    };
    const Dump b = ReadDump(before);
    ASSERT_EQ(names(before), (std::vector<std::string>{"BIRDS", "CARS", "DOGS"})) << "queue order, not by name";
    EXPECT_EQ(b.rows[0].at(3), "WAITING/Net") << "the Status column shows the leech status";

    EXPECT_EQ(names(moved), (std::vector<std::string>{"DOGS", "BIRDS", "CARS"}));
    EXPECT_EQ(names(last), (std::vector<std::string>{"BIRDS", "CARS", "DOGS"}));
    EXPECT_EQ(names(refilled), (std::vector<std::string>{"BIRDS", "CARS", "DOGS"}));
    // Dropped below the last row Dogs ties with Cars and comes after it:
    // the priorities stay strictly increasing from Birds' 101 (it followed
    // Dogs at 100 after the first drop).
    EXPECT_EQ(IniValue(poll, "BIRDS", "Priority"), "101");
    EXPECT_EQ(IniValue(poll, "CARS", "Priority"), "200");
    EXPECT_EQ(IniValue(poll, "DOGS", "Priority"), "201");
}

// The burn dialog under its banner: the destination, the label, the disc's
// content with its icons, what happens when done; Hide puts it behind the
// burn tray icon and the icon's Restore brings it back.
TEST_F(ProgramTest, TheBurnDialogHidesBehindItsTrayIconAndComesBack) {
    const fs::path controls = work / "burn.txt", shown = work / "shown.txt", hidden = work / "hidden.txt",
                   back = work / "back.txt";
    const std::string tray = "NMC_TEST_FAKE_TRAY_OWNER=1 " + fs::read_symlink("/proc/self/exe").string();
    Program p(work / "home", folder,
              {"on-dialog burn dump " + controls.string(),
               "on-dialog burn screenshot " + (artefacts / "burn-dialog.png").string(), "wait-fill",
               "burn Birds Cars", "wait-file " + controls.string(), UntilLine("burndialog\t1\t1"),
               "dump " + shown.string(), "burn-hide", UntilLine("burndialog\t1\t0"), "dump " + hidden.string(),
               "command 32869", UntilLine("burndialog\t1\t1"), "dump " + back.string(),
               "answer yes", "close"},  // the open burn dialog makes the close ask
              {}, {}, tray);
    ASSERT_EQ(p.Wait(60s), 0);
    EXPECT_EQ(ReadLine(shown, "burndialog"), (std::vector<std::string>{"burndialog", "1", "1"}));
    EXPECT_EQ(ReadLine(hidden, "burndialog"), (std::vector<std::string>{"burndialog", "1", "0"}));
    EXPECT_EQ(ReadLine(back, "burndialog"), (std::vector<std::string>{"burndialog", "1", "1"}));

    std::ifstream in(controls);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("control\tlabel\t"), std::string::npos) << all;
    EXPECT_NE(all.find("control\thide\t\t1\t1"), std::string::npos) << "Hide is offered when burning\n" << all;
    EXPECT_NE(all.find("control\tisofile\t"), std::string::npos);
    EXPECT_EQ(all.find("control\tdrive\t\t1\t1"), std::string::npos) << "no Drive button when burning";
    // The collections' folders as folders, their CSV files as files.
    EXPECT_NE(all.find("row\tcontent\tBirds\t0"), std::string::npos) << all;
    EXPECT_NE(all.find("row\tcontent\tCars\t0"), std::string::npos) << all;
    EXPECT_NE(all.find("row\tcontent\tBirds.csv\t1"), std::string::npos) << all;
}

TEST_F(ProgramTest, MakingAnImageTheBurnDialogOffersTheDrivesForTheFileAndNoHide) {
    const fs::path controls = work / "iso.txt";
    Program p(work / "home", folder,
              {"on-dialog burn dump " + controls.string(),
               "on-dialog burn screenshot " + (artefacts / "burn-dialog-iso.png").string(), "wait-fill",
               "burn-iso Birds", "wait-file " + controls.string(), "answer yes", "close"});  // the close asks: the burn dialog is open
    ASSERT_EQ(p.Wait(60s), 0);
    std::ifstream in(controls);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("control\tdrive\t\t1\t1"), std::string::npos) << all;
    EXPECT_NE(all.find("control\thide\t\t1\t0"), std::string::npos) << "no Hide when making an image\n" << all;
    EXPECT_TRUE(std::regex_search(all, std::regex("control\tisofile\t[A-Z]:\\\\Birds\\.ISO\t1\t1", std::regex::icase))) << all;
}

TEST_F(ProgramTest, WithATrayTheWindowHidesBehindItsIconAndComesBack) {
    const fs::path hidden = work / "hidden.txt", back = work / "back.txt";
    const std::string tray = "NMC_TEST_FAKE_TRAY_OWNER=1 " + fs::read_symlink("/proc/self/exe").string();
    Program p(work / "home", folder,
              {"wait-fill", "command 32810",  // minimise to tray
               "wait-until ^window\t0\t", "dump " + hidden.string(), "command 32808",  // the tray menu's Restore
               "wait-until ^window\t1\t", "dump " + back.string(), "close"},
              {}, {}, tray);
    ASSERT_EQ(p.Wait(60s), 0);
    EXPECT_FALSE(ReadDump(hidden).shown);
    EXPECT_TRUE(ReadDump(back).shown);
}

TEST_F(ProgramTest, TrayStartWithoutATrayStaysReachableAndUnusableArgumentsAreNamed) {
    // Xvfb shows no tray icons: "/tray" (any case) must not hide the window.
    const fs::path dump = work / "dump.txt", err = work / "err.txt";
    const std::string missing = (work / "Trays" / "missing").string();
    Program p(work / "home", folder, {"wait-until ^window\t1\t", "dump " + dump.string(), "close"}, {},
              {"/tray", missing, "--bogus"},
              {}, {.standardError = err});
    ASSERT_EQ(p.Wait(60s), 0);
    EXPECT_TRUE(ReadDump(dump).shown);
    const std::string text = ReadText(err);
    EXPECT_NE(text.find("NimbarCheck: " + missing + ": no such folder or file\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NimbarCheck: --bogus: unknown switch (NimbarCheck --help lists them)\n"), std::string::npos)
        << text;
}

TEST_F(ProgramTest, ATrayStartWithATrayHidesTheWindowBehindItsIconAndRestoresItWhole) {
    const fs::path hidden = work / "hidden.txt", back = work / "back.txt";
    const std::string tray = "NMC_TEST_FAKE_TRAY_OWNER=1 " + fs::read_symlink("/proc/self/exe").string();
    Program p(work / "home", folder,
              {"wait-fill", "wait-until ^window\t0\t", "dump " + hidden.string(),
               "command 32808",  // the tray menu's Restore
               "wait-until ^window\t1\t", UntilPanes(0, 80, 120), "dump " + back.string(), "close"},
              {}, {"/TRAY"}, tray);
    ASSERT_EQ(p.Wait(60s), 0);
    EXPECT_FALSE(ReadDump(hidden).shown);
    EXPECT_TRUE(ReadDump(back).shown);
    const std::vector<std::string> panes = ReadLine(back, "panes");
    ASSERT_EQ(panes.size(), 9u);
    EXPECT_GE(std::stoi(panes[6]), 80) << "the console's height";
    EXPECT_GE(std::stoi(panes[8]), 120) << "the task list's height";
}

TEST_F(ProgramTest, ATrayStartWithoutATrayGivesThePanesTheirSizesOnceRestored) {
    // A desktop with a window manager and no tray: "/TRAY" starts the window
    // minimised. It is laid out at its real size first (not at the few
    // pixels of a minimised window), and brought back from the task bar, the
    // bottom row has its height: the console and the task list show rows,
    // and maximised they keep them.
    if (std::system("command -v openbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs openbox (a window manager)";
    const fs::path minimised = work / "minimised.txt", restored = work / "restored.txt",
                   maximised = work / "maximised.txt", err = work / "err.txt";
    Program p(work / "home", folder,
              {"wait-fill", "wait-until ^window\t\\d\t1\t",
               "wait-until ^size\t" + AtLeast(600) + "\t" + AtLeast(400) + "\t", "dump " + minimised.string(),
               "iconize 0",  // brought back, as the task bar does
               "wait-until ^window\t1\t0\t", UntilPanes(200, 80, 120), "dump " + restored.string(), "maximize 1",
               "wait-maximized 1", "wait-until ^window\t1\t0\t", UntilPanes(200, 80, 120),
               "dump " + maximised.string(),
               "screenshot " + Shot("tray-start-restored.png").string(), "close"},
              {}, {"/TRAY"}, "openbox", {.standardError = err});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump before = ReadDump(minimised);
    EXPECT_TRUE(before.iconized);
    EXPECT_GE(before.width, 600) << "the size behind the minimised window";
    EXPECT_GE(before.height, 400) << "the size behind the minimised window";
    for (const fs::path& dump : {restored, maximised}) {
        // tree, list, console, task list: width and height each
        const std::vector<std::string> panes = ReadLine(dump, "panes");
        ASSERT_EQ(panes.size(), 9u) << dump;
        EXPECT_FALSE(ReadDump(dump).iconized) << dump;
        EXPECT_GE(std::stoi(panes[4]), 200) << "the list's height, " << dump;
        EXPECT_GE(std::stoi(panes[6]), 80) << "the console's height, " << dump;
        EXPECT_GE(std::stoi(panes[8]), 120) << "the task list's height, " << dump;
    }
    // Nothing was laid out at a size below nothing.
    const std::string text = ReadText(err);
    EXPECT_EQ(text.find("Gtk-CRITICAL"), std::string::npos) << text;
    EXPECT_EQ(text.find("Invalid rectangle"), std::string::npos) << text;
}

TEST_F(ProgramTest, ClosingWhileATaskCannotStopSaysSoAndQuitNowEndsTheWait) {
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"sleep 200", "queue-stubborn 600000", "wait-running", "answer yes", "close", "wait-closing",
               "wait-until ^status\t0\t.*Waiting for the running task to stop",
               "wait-until ^title\t.*waiting for the running task to stop", "dump " + dump.string(), "screen-shot " + (artefacts / "closing-waits.png").string(),
               "click-closing-notice"});
    const auto t0 = std::chrono::steady_clock::now();
    // The task ignores the stop for ten minutes: an end well before is the second close's.
    ASSERT_EQ(p.Wait(180s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 300s) << "Quit now ended the wait";
    const Dump d = ReadDump(dump);
    EXPECT_TRUE(d.waitingForTask);
    EXPECT_FALSE(d.shown) << "the window went at once";
    EXPECT_TRUE(d.closingNoticeShown);
    EXPECT_EQ(d.closingNotice, "NimbarCheck is closing. It waits for the running task to stop: Test stubborn. Closing "
                               "this notice goes back to the program and stops nothing more.");
    EXPECT_NE(d.status.at(0).find("Waiting for the running task to stop"), std::string::npos) << d.status.at(0);
    EXPECT_NE(d.title.find("waiting for the running task to stop"), std::string::npos) << d.title;
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Test stubborn"});
}

TEST_F(ProgramTest, AWindowClosedMaximisedReopensMaximisedAndKeepsItsNormalSize) {
    if (std::system("command -v openbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs openbox (a window manager)";
    const fs::path reopened = work / "reopened.txt", restored = work / "restored.txt";
    {
        // Resized once the window manager has taken the window on (it is active), as a user does.
        Program p(work / "home", folder, {"wait-fill", "wait-until ^window\t1\t0\t0\t1$", "resize 700 500",
                                          "wait-until ^size\t(6[6-9]|7[0-4])\\d\t(4[6-9]|5[0-4])\\d\t0$",
                                          "maximize 1", "wait-maximized 1", "wait-until ^size\t\\d+\t\\d+\t1$",
                                          "close"},
                  {}, {}, "openbox");
        ASSERT_EQ(p.Wait(180s), 0) << "the first start";
    }
    // What the close kept: maximised, and the normal size.
    const std::string kept = ReadText(work / "home" / ".NimbarCheck");
    EXPECT_NE(kept.find("OldMFPosMax=1"), std::string::npos) << kept;
    const size_t width = kept.find("OldMFPosW=");
    ASSERT_NE(width, std::string::npos) << kept;
    EXPECT_NEAR(std::atoi(kept.c_str() + width + 10), 700, 40) << kept;
    Program p(work / "home", folder,
              {"wait-maximized 1", "dump " + reopened.string(), "maximize 0", "wait-maximized 0",
               "wait-until ^size\t(6[6-9]|7[0-4])\\d\t(4[6-9]|5[0-4])\\d\t0$", "dump " + restored.string(), "close"},
              {}, {}, "openbox");
    ASSERT_EQ(p.Wait(180s), 0) << "the second start";
    EXPECT_TRUE(ReadDump(reopened).maximized);
    const Dump d = ReadDump(restored);
    EXPECT_FALSE(d.maximized);
    // The size set before maximising (the window manager may add its frame).
    EXPECT_NEAR(d.width, 700, 40);
    EXPECT_NEAR(d.height, 500, 40);
}

// Closed maximised while a task runs (the close hides the window at once and
// waits for the task), the window reopens maximised with its panes as they
// were, and keeps its normal size.
TEST_F(ProgramTest, AWindowClosedMaximisedWhileATaskRunsReopensMaximised) {
    if (std::system("command -v openbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs openbox (a window manager)";
    const fs::path closing = work / "closing.txt", reopened = work / "reopened.txt", restored = work / "restored.txt";
    {
        Program p(work / "home", folder,
                  {"wait-fill", "wait-until ^window\t1\t0\t0\t1$", "resize 700 500",
                   "wait-until ^size\t(6[6-9]|7[0-4])\\d\t(4[6-9]|5[0-4])\\d\t0$", "maximize 1",
                   "wait-maximized 1", "wait-until ^size\t\\d+\t\\d+\t1$", UntilPanes(200, 80, 120),
                   "queue-stubborn 3000", "wait-running", "answer yes", "close", "wait-closing",
                   "dump " + closing.string()},
                  {}, {}, "openbox");
        ASSERT_EQ(p.Wait(180s), 0) << "the first start";
    }
    const Dump c = ReadDump(closing);
    EXPECT_TRUE(c.waitingForTask) << "the close waited for the task";
    EXPECT_FALSE(c.shown) << "with the window hidden";
    // What the close kept: maximised, and the normal size.
    const std::string kept = ReadText(work / "home" / ".NimbarCheck");
    EXPECT_NE(kept.find("OldMFPosMax=1"), std::string::npos) << kept;
    const size_t width = kept.find("OldMFPosW=");
    ASSERT_NE(width, std::string::npos) << kept;
    EXPECT_NEAR(std::atoi(kept.c_str() + width + 10), 700, 40) << kept;
    Program p(work / "home", folder,
              {"wait-maximized 1", UntilPanes(200, 80, 120), "dump " + reopened.string(), "maximize 0",
               "wait-maximized 0", "wait-until ^size\t(6[6-9]|7[0-4])\\d\t(4[6-9]|5[0-4])\\d\t0$",
               "dump " + restored.string(), "close"},
              {}, {}, "openbox");
    ASSERT_EQ(p.Wait(180s), 0) << "the second start";
    EXPECT_TRUE(ReadDump(reopened).maximized);
    const std::vector<std::string> panes = ReadLine(reopened, "panes");
    ASSERT_EQ(panes.size(), 9u);
    EXPECT_GE(std::stoi(panes[4]), 200) << "the list's height";
    const Dump d = ReadDump(restored);
    EXPECT_NEAR(d.width, 700, 40);
    EXPECT_NEAR(d.height, 500, 40);
}

// The dialogs of the program and how a user opens them (the script's
// steps): each one's class as the test hook names it.
struct DialogOpening {
    std::string kind;
    std::vector<std::string> steps;
};
std::vector<DialogOpening> EveryDialog() {
    // The dialogs of a collection open for the first row of all collections
    // (BIRDS), selected. The group shown is the one the last run left (a
    // right click on a node of the tree shows it): all collections are shown
    // again first, and the selection once the list holds them.
    auto onFirstRow = [](std::vector<std::string> steps) {
        steps.insert(steps.begin(), {"tree-select ALL", "wait-tree ALL", "wait-rows 2", "select 0",
                                     UntilLine("selected\t0")});
        return steps;
    };
    return {
        {"CChooseColor", {"dialog colors"}},
        {"CChangePassword", {"dialog password"}},
        {"CPathToMircDlg", {"dialog mircfolder"}},
        {"CSettingsDialog2", {"command 32772"}},  // Preferences
        {"CAboutDlg", {"command 57664"}},
        {"CHuntDirectoriesDlg", {"command 32807"}},  // Delete empty directories
        {"CDialogVerifyBurn", {"command 32910"}},
        {"CCompareTrigsDlg", {"command 33039"}},
        {"CMassFillDlg", {"command 32911"}},
        {"CFreeSpaceManager", {"command 32969"}},
        {"CMakeCSVDlg", {"command 32917"}},  // Make CSV for a folder
        {"CSetupSeries", onFirstRow({"command 32908"})},  // the collection's properties
        {"CMoveFromToDlg", onFirstRow({"command 32832"})},  // Move collection
        {"CHDBackup", onFirstRow({"command 33033"})},
        // asked by the torrent's task: the task is over once the dialog went
        {"CMakeTorrentDialog", onFirstRow({"command 32939", "wait-idle"})},
        {"CBurnDlg", onFirstRow({"burn BIRDS"})},  // modeless
        {"CDlgAddCSV", {"tree-menu 32918 COLLECTIONHUNT"}},  // Add CSVs
        {"CPathsDlg", {"tree-menu 32908 DefaultTriggers"}},  // the tree's "Setup paths"
        {"CVirtualGroupSettingDlg", {"tree-expand VIRTUAL", "tree-menu 33023 \xA7\xA7\xA7Mine"}},
    };
}

// Every dialog opens within the work area of the screen, whole, on a small
// screen as on a large one (one taller than the screen scrolls), with a
// title the window manager shows; its picture is kept as build/artefacts/dialog-<screen>-<class>.png.
TEST_F(ProgramTest, EveryDialogOpensWithinTheWorkAreaOnASmallAndALargeScreen) {
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Virtual.ini", "[Mine]\r\nTrigger0=Sample\r\n");
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{800, 600}, {1280, 1024}}) {
        const std::string screen = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(screen);
        const fs::path placed = work / ("placed-" + screen + ".txt"), done = work / ("done-" + screen + ".txt");
        std::vector<std::string> script = {
            "on-dialog * place " + placed.string() + " " + Shot("dialog-" + screen + "-").string(),
            "on-dialog * dismiss", "wait-fill"};
        // Each dialog is gone before the next one opens (one opened from a
        // menu opens once the menu has closed, and a modeless one leaves the
        // script going on).
        for (const DialogOpening& d : EveryDialog()) {
            script.insert(script.end(), d.steps.begin(), d.steps.end());
            script.push_back("wait-until-not ^opendialog\t");
        }
        // All collections shown at the end: the next run starts with them.
        script.insert(script.end(), {"tree-select ALL", "wait-rows 2", "dump " + done.string(), "close"});
        RunAs run;
        run.screen = screen + "x24";
        Program p(work / ("home" + screen), folder, script, {}, {}, {}, run);
        ASSERT_EQ(p.Wait(300s), 0) << "a dialog stayed open";
        std::map<std::string, std::vector<int>> where;
        std::map<std::string, std::string> titles;
        std::ifstream in(placed);
        for (std::string line; std::getline(in, line);) {
            const auto f = Split(line);
            if (f.size() == 3 && f[0] == "title") titles[f[1]] = f[2];
            if (f.size() != 10 || f[0] != "place") continue;
            std::vector<int> v;
            for (size_t i = 2; i < f.size(); ++i) v.push_back(std::stoi(f[i]));
            where[f[1]] = v;
        }
        for (const DialogOpening& d : EveryDialog()) {
            SCOPED_TRACE(d.kind);
            const auto it = where.find(d.kind);
            if (it == where.end()) {
                ADD_FAILURE() << "it did not open";
                continue;
            }
            const auto& v = it->second;  // x y w h, then the work area's
            const wxRect dialog(v[0], v[1], v[2], v[3]), area(v[4], v[5], v[6], v[7]);
            EXPECT_TRUE(wxRect(0, 0, width, height).Contains(area));
            EXPECT_TRUE(area.Contains(dialog)) << v[0] << "," << v[1] << " " << v[2] << "x" << v[3];
            EXPECT_GT(v[2], 100);
            EXPECT_GT(v[3], 50);
            // The window manager names it.
            EXPECT_NE(titles[d.kind], "") << "no title";
        }
    }
}

// On a small screen under a window manager, the dialogs that are moved and
// cut to fit it (Setup, Setup paths) open with the keyboard in their first
// field: what a user types goes there, and Escape, typed where the keyboard
// is, closes them. Setup keeps the keyboard after it refused a text, in the
// field it refused.
TEST_F(ProgramTest, ADialogFittedToASmallScreenOpensWithTheKeyboardInItsFirstFieldAndEscapeClosesIt) {
    const fs::path focus = work / "focus.txt", refused = work / "refused.txt", done = work / "done.txt";
    const std::string greek = "\xce\xa3\xcf\x85\xce\xbb\xce\xbb\xce\xbf\xce\xb3\xce\xae";  // no Windows-1252 for it
    // Each one's first field, where its layout begins.
    const std::map<std::string, std::string> firstField = {{"CSetupSeries", "trigger"}, {"CPathsDlg", "csvpath"}};
    std::vector<std::string> kinds;
    for (const auto& [kind, field] : firstField) kinds.push_back(kind);
    std::vector<std::string> script = {"on-dialog * focus " + focus.string(), "on-dialog * type-key Esc",
                                       "on-dialog setup focus " + focus.string(),
                                       "on-dialog setup type csv M:\\" + greek + "\\Birds.csv",
                                       "on-dialog setup press ok", "on-dialog setup focus " + refused.string() + " csv",
                                       "on-dialog setup type-key Esc", "wait-fill"};
    for (const DialogOpening& d : EveryDialog())
        if (std::find(kinds.begin(), kinds.end(), d.kind) != kinds.end()) {
            script.insert(script.end(), d.steps.begin(), d.steps.end());
            script.push_back("wait-until-not ^opendialog\t");
        }
    script.insert(script.end(), {"dump " + done.string(), "close"});
    RunAs run;
    run.screen = "800x600x24";
    Program p(work / "home", folder, script, {}, {}, "openbox", run);
    ASSERT_EQ(p.Wait(180s), 0) << "a dialog stayed open: Escape did not reach it";
    std::map<std::string, std::vector<std::string>> seen;
    std::ifstream in(focus);
    for (std::string line; std::getline(in, line);)
        if (const auto f = Split(line); f.size() == 6 && f[0] == "focus") seen[f[1]] = f;
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(seen.count(kind)) << "it did not open";
        const auto& f = seen[kind];
        EXPECT_EQ(f[2], "1") << "the window manager gave it the keyboard";
        EXPECT_EQ(f[4], firstField.at(kind)) << "the keyboard goes through the controls in the order of the layout";
        EXPECT_EQ(f[5], "1") << "the keyboard is in " << f[3] << ", not in its first field " << f[4];
    }
    const std::vector<std::string> after = ReadLine(refused, "focus");
    ASSERT_EQ(after.size(), 6u) << "Setup did not stay open after the refusal";
    EXPECT_EQ(after[1], "CSetupSeries");
    EXPECT_EQ(after[2], "1");
    EXPECT_EQ(after[3], "csv") << "the refused field has the keyboard";
    EXPECT_TRUE(ReadLine(done, "opendialog").empty()) << "Escape closed each one";
}

// What "on-dialog NAME wheel FILE" wrote: each control's value before and
// after the turns, and whether a page scrolled, by dialog class.
struct WheelTurns {
    std::map<std::string, std::vector<std::array<std::string, 3>>> controls;  // name, before, after
    std::map<std::string, bool> pageMoved;
};
WheelTurns ReadWheelTurns(const fs::path& file) {
    WheelTurns t;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto f = Split(line);
        if (f.size() == 5 && f[0] == "wheel") t.controls[f[1]].push_back({f[2], f[3], f[4]});
        if (f.size() == 3 && f[0] == "page") t.pageMoved[f[1]] = f[2] == "1";
    }
    return t;
}

// The mouse wheel turned over each drop-down of the Setup paths sheet on a
// small screen, where the sheet scrolls, as a user turns it on past the
// page's end: the page scrolls, no drop-down changes, and OK stores the
// values the sheet opened with. The sheet opens without complaints of the
// toolkit (a control given less than its smallest size).
TEST_F(ProgramTest, AWheelOverTheSetupPathsSheetScrollsItAndChangesNoSetting) {
    const fs::path pathsIni = folder / "nimbar" / "Settings" / "NMC_Paths.ini";
    std::ofstream(pathsIni, std::ios::binary | std::ios::app)
        << "ExtendedPathCSV=1\r\nExtendedPath=3\r\nExtendedPathReport=2\r\nSortLeech=4\r\n";
    const fs::path turned = work / "turned.txt";
    RunAs small;
    small.screen = "800x600x24";
    small.standardError = work / "stderr.txt";
    Program p(work / "home", folder,
              {"on-dialog paths wheel " + turned.string(), "on-dialog paths press ok", "wait-fill", "dialog paths",
               "wait-until-not ^opendialog\t", "close"},
              {}, {}, {}, small);
    ASSERT_EQ(p.Wait(120s), 0);
    const WheelTurns t = ReadWheelTurns(turned);
    ASSERT_EQ(t.controls.count("CPathsDlg"), 1u) << ReadText(turned);
    std::set<std::string> names;
    for (const auto& [name, before, after] : t.controls.at("CPathsDlg")) {
        names.insert(name);
        EXPECT_EQ(after, before) << name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"csvtemplate", "collectiontemplate", "reporttemplate", "network", "channel",
                                            "sortleech", "movecsv"}));
    EXPECT_TRUE(t.pageMoved.at("CPathsDlg")) << "the wheel scrolls the page";
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"ExtendedPathCSV", "1"}, {"ExtendedPath", "3"},
                                                          {"ExtendedPathReport", "2"}, {"SortLeech", "4"}})
        EXPECT_EQ(IniValue(pathsIni, "DefaultTriggers", key), value) << key;
    const std::string err = ReadText(small.standardError);
    EXPECT_EQ(err.find("Gtk-CRITICAL"), std::string::npos) << err;
}

// Setup paths opened from the group tree's menu (the tree is its parent)
// opens centred over the program's window, not over the tree, which pushed
// it to the screen's edge.
TEST_F(ProgramTest, SetupPathsFromTheTreeMenuOpensCentredOverTheWindow) {
    const fs::path placed = work / "placed.txt", dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"on-dialog paths place " + placed.string(), "on-dialog paths dismiss", "wait-fill",
               "dump " + dump.string(), "tree-menu 32908 DefaultTriggers", "wait-file " + placed.string(),
               "wait-until-not ^opendialog\t", "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const std::vector<std::string> place = ReadLine(placed, "place"), frame = ReadLine(dump, "rect-frame");
    ASSERT_EQ(place.size(), 10u);
    ASSERT_EQ(frame.size(), 5u);
    const auto centre = [](const std::vector<std::string>& f, size_t at) {
        return wxPoint(std::stoi(f[at]) + std::stoi(f[at + 2]) / 2, std::stoi(f[at + 1]) + std::stoi(f[at + 3]) / 2);
    };
    // (within a window manager's frame and title; the tree's centre lies hundreds of pixels away)
    EXPECT_NEAR(centre(place, 2).x, centre(frame, 1).x, 40);
    EXPECT_NEAR(centre(place, 2).y, centre(frame, 1).y, 40);
}

// A wheel turned over each drop-down, spin control and slider of every
// dialog (each page of a sheet) on a small screen changes no value.
TEST_F(ProgramTest, AWheelChangesNoValueInAnyDialog) {
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Virtual.ini", "[Mine]\r\nTrigger0=Sample\r\n");
    const fs::path turned = work / "turned.txt";
    std::vector<std::string> script = {"on-dialog * wheel " + turned.string(), "on-dialog * dismiss", "wait-fill"};
    for (const DialogOpening& d : EveryDialog()) {
        script.insert(script.end(), d.steps.begin(), d.steps.end());
        script.push_back("wait-until-not ^opendialog\t");
    }
    script.insert(script.end(), {"tree-select ALL", "wait-rows 2", "close"});
    RunAs small;
    small.screen = "800x600x24";
    Program p(work / "home", folder, script, {}, {}, {}, small);
    ASSERT_EQ(p.Wait(300s), 0) << "a dialog stayed open";
    const WheelTurns t = ReadWheelTurns(turned);
    size_t turnedOver = 0;
    for (const auto& [kind, controls] : t.controls)
        for (const auto& [name, before, after] : controls) {
            ++turnedOver;
            EXPECT_EQ(after, before) << kind << " " << name;
        }
    // The dialogs that hold such controls were all turned over.
    for (const char* kind : {"CPathsDlg", "CSettingsDialog2", "CChooseColor", "CMakeTorrentDialog", "CBurnDlg",
                             "CCompareTrigsDlg", "CHDBackup", "CSetupSeries"})
        EXPECT_EQ(t.controls.count(kind), 1u) << kind;
    EXPECT_GT(turnedOver, 20u);
}

// On a screen smaller than the window's first size the window opens fitted
// into it: its edges, its status bar and its task list on the screen, and
// the bottom row tall enough for a few console lines.
TEST_F(ProgramTest, TheFirstWindowOnASmallScreenFitsIntoIt) {
    const fs::path dump = work / "dump.txt";
    RunAs small;
    small.screen = "800x600x24";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + dump.string(), "screenshot " + Shot("small-screen.png").string(), "close"}, {},
              {}, {}, small);
    ASSERT_EQ(p.Wait(60s), 0);
    for (const char* what : {"rect-frame", "rect-status", "rect-tasks"}) {
        SCOPED_TRACE(what);
        const auto f = ReadLine(dump, what);
        ASSERT_EQ(f.size(), 5u);
        const int x = std::stoi(f[1]), y = std::stoi(f[2]), w = std::stoi(f[3]), h = std::stoi(f[4]);
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + w, 800);
        EXPECT_LE(y + h, 600);
    }
    const auto bottom = ReadLine(dump, "split-bottom");
    ASSERT_EQ(bottom.size(), 5u);
    EXPECT_GE(std::stoi(bottom[4]), 80) << "the bottom row";
}

// Each sash dragged with the mouse to the screen's edge, one way and the
// other, leaves both of its panes at least their smallest size (80 pixels),
// and the toolkit finds no part of a pane given less room than it needs.
TEST_F(ProgramTest, NoSashDraggedToTheScreensEdgeHidesAPane) {
    std::vector<std::string> script = {"wait-fill"};
    struct Drag {
        std::string splitter, where;
        fs::path dump;
    };
    std::vector<Drag> drags;
    for (const char* name : {"tree", "bottom", "tasks"})
        for (const char* where : {"far", "near"}) {
            drags.push_back({name, where, work / (std::string(name) + "-" + where + ".txt")});
            script.push_back("drag-sash " + drags.back().splitter + " " + where);
            script.push_back("dump " + drags.back().dump.string());
        }
    script.push_back("close");
    RunAs run;
    run.standardError = work / "stderr.txt";
    Program p(work / "home", folder, script, {}, {}, {}, run);
    ASSERT_EQ(p.Wait(120s), 0);
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.splitter + " " + d.where);
        const auto f = ReadLine(d.dump, "split-" + d.splitter);
        ASSERT_EQ(f.size(), 5u);
        const bool across = d.splitter != "bottom";  // panes side by side
        const int first = std::stoi(across ? f[1] : f[2]), second = std::stoi(across ? f[3] : f[4]);
        EXPECT_GE(first, 80);
        EXPECT_GE(second, 80);
        EXPECT_LT(d.where == "far" ? second : first, 150) << "the sash went as far as it may";
    }
    const std::string err = ReadText(work / "stderr.txt");
    EXPECT_EQ(err.find("Gtk-CRITICAL"), std::string::npos) << err;
}

// The header of the list counts the rows it shows, also when the document's
// reload (as after a virtual group was deleted) empties the list.
TEST_F(ProgramTest, TheHeaderCountFollowsTheListWhenAReloadEmptiesIt) {
    const fs::path before = work / "before.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + before.string(),
               "hint-dump 1234 " + after.string(),  // the document reloaded; the list is empty until refilled
               "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    for (const fs::path& dump : {before, after}) {
        SCOPED_TRACE(dump.filename().string());
        const Dump d = ReadDump(dump);
        ASSERT_GE(d.columns.size(), 2u);
        std::string header = d.columns[1];
        while (!header.empty() && header.back() == ' ') header.pop_back();
        EXPECT_EQ(header, std::to_string(d.rows.size()) + " (0)");
    }
    EXPECT_FALSE(ReadDump(before).rows.empty());
    EXPECT_TRUE(ReadDump(after).rows.empty());
}

TEST_F(ProgramTest, ReloadWaitsForNoTaskAndAutoSelectNamesTheTriggersLeftOut) {
    // A trigger file whose only collection has no folder: not set up.
    ircmaker::WriteText(folder / "nimbar" / "triggers" / "Unset.trg",
                        "[INFO]\r\nName=Unset\r\nType=CUSTOM\r\n[Lonely]\r\nName=Lonely\r\nCount=0\r\n");
    const fs::path busy = work / "busy.txt", idle = work / "idle.txt";
    Program p(work / "home", folder,
              {"sleep 200", "queue-wait 20000", "wait-running", "command 253", "dump " + busy.string(), "answer yes", "key Esc",
               "wait-idle", "command 253", "command 32948", UntilLog("triggers reloaded in"),
               UntilLog("Auto select done"), "dump " + idle.string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    EXPECT_FALSE(ReadDump(busy).LogHas("triggers reloaded in")) << "no reload while a task runs";
    EXPECT_TRUE(ReadDump(busy).LogHas("A task is running: the triggers are reloaded once it has ended"));
    const Dump d = ReadDump(idle);
    EXPECT_TRUE(d.LogHas("triggers reloaded in"));
    EXPECT_EQ(d.LogColor("this triggersfile will not be loaded at next startup:"), 2) << "singular header, blue";
    EXPECT_EQ(d.LogColor("Unset"), 2);
    EXPECT_EQ(d.LogColor("Auto select done"), -1);
    const std::string settings = ReadFile(folder / "nimbar" / "Settings" / "NMC_Settings.ini");
    const size_t section = settings.find("[DoLoad2]");
    ASSERT_NE(section, std::string::npos) << settings;
    EXPECT_NE(settings.find("Unset.trg=0", section), std::string::npos) << settings;
    EXPECT_EQ(settings.find("Sample.trg=0", section), std::string::npos) << "the set-up trigger loads";
}

// Reload triggers chosen from the menu while a task runs says that it
// waits, and reloads once the task has ended.
TEST_F(ProgramTest, ReloadTriggersDuringATaskSaysItWaitsAndReloadsOnceTheTaskEnds) {
    const fs::path busy = work / "busy.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"wait-fill", "mark BIRDS", "mark CARS", "queue-wait 4000", "wait-running",
               "main-menu 3 253",  // Collection > Reload triggers
               UntilLog("A task is running: the triggers are reloaded once it has ended"), "dump " + busy.string(),
               "wait-idle", UntilLog("triggers reloaded in"), "dump " + after.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump b = ReadDump(busy);
    EXPECT_FALSE(b.LogHas("triggers reloaded in")) << "not while the task runs";
    EXPECT_EQ(b.tasks, std::vector<std::string>{"Test wait"});
    const Dump a = ReadDump(after);
    long waits = -1, reloaded = -1;
    for (size_t i = 0; i < a.log.size(); ++i) {
        if (waits < 0 && a.log[i].find("the triggers are reloaded once it has ended") != std::string::npos) waits = long(i);
        if (reloaded < 0 && a.log[i].find("triggers reloaded in") != std::string::npos) reloaded = long(i);
    }
    ASSERT_GE(waits, 0);
    EXPECT_GT(reloaded, waits);
    EXPECT_EQ(a.tasks, std::vector<std::string>{"Empty"});
}

// Commands that had nothing to work on said nothing: each says now what it
// did or what is missing.
TEST_F(ProgramTest, CommandsWithNothingToWorkOnSaySoAndWhereisLogsItsQuestion) {
    const fs::path dump = work / "dump.txt", messages = work / "messages.txt";
    Program p(work / "home", folder,
              {"on-message log " + messages.string(), "wait-fill",
               "key F5", UntilLog("No collection is marked: there is nothing to check."),
               "key F6", UntilLog("No collection is marked: there is nothing to hunt."),
               "key F7", UntilLog("No collection is marked: there is nothing to get a CSV for."),
               "row-menu 0 32997",  // !Whereis
               UntilLog("Asked the script where "),
               "on-dialog comparetriggers answer ok", "on-dialog comparetriggers press ok",
               "main-menu 4 33039",  // Tools > Compare trigger files, with no saved list
               UntilLog("No collections found"), "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump d = ReadDump(dump);
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Empty"}) << "nothing was queued";
    const std::string commands = ReadFile(folder / "nimbar" / "Settings" / "NimbarRemoteCommands.txt");
    EXPECT_NE(commands.find("NB_WhereIs "), std::string::npos) << commands;
    const std::string boxes = ReadFile(messages);
    EXPECT_NE(boxes.find("Error: there is no saved trigger list (#*.txt) in "), std::string::npos) << boxes;
    EXPECT_NE(boxes.find("SavedTrigs\\ to compare with."), std::string::npos) << boxes;
}

// "NimbarCheck is busy!" stands while the task runs and goes by itself once it has
// ended; the close then goes on.
TEST_F(ProgramTest, TheBusyQuestionGoesOnceTheTaskHasEndedAndTheCloseGoesOn) {
    const fs::path box = work / "box.txt", messages = work / "messages.txt";
    Program p(work / "home", folder,
              {"on-message log " + messages.string(), "on-dialog busy dump " + box.string(), "wait-fill",
               "queue-wait 4000", "wait-running", "close"});
    ASSERT_EQ(p.Wait(90s), 0) << "the program closed once the task had ended, unanswered";
    EXPECT_NE(ReadFile(box).find("dialog\tbusy"), std::string::npos) << "the question was shown";
    EXPECT_NE(ReadFile(messages).find("NimbarCheck is busy!\n\nClose anyway?"), std::string::npos);
}

TEST_F(ProgramTest, GetCsvDropDownListsTheSwitchedOnSitesByPriority) {
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NB-csv-Reps.ini",
                        "[A]\r\nC6=Alpha\r\nPriority=5\r\nStatus=ON\r\n[B]\r\nC6=Beta\r\nPriority=1\r\nStatus=OFF\r\n"
                        "[C]\r\nC6=Gamma\r\nPriority=2\r\n");
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder, {"wait-until ^getcsv\t32987\t", "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump d = ReadDump(dump);
    std::vector<std::string> labels;
    for (const auto& item : d.getCsv) {
        labels.push_back(item.label);
        EXPECT_TRUE(item.enabled) << item.label;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"From default Nimbar channel", "From CSV hunt folders", "Gamma", "Alpha"}));
    EXPECT_EQ(d.getCsvIds, (std::vector<int>{32924, 32925, 32986, 32987}));
}

TEST_F(ProgramTest, CollectionCommandsQueueTheirTasksOnTheSelectedRows) {
    const fs::path queued = work / "queued.txt", done = work / "done.txt";
    const fs::path cache = work / "bin" / "Cache";
    ircmaker::WriteText(cache / "BIRDS_CSV.cac", "x");
    ircmaker::WriteText(cache / "CARS_CSV.cac", "x");
    ircmaker::WriteText(cache / "CARS.cac", "x");
    Program p(work / "home", folder,
              {"wait-fill", "queue-wait 4000", "select 0 1",
               "command 271", "command 272", "command 32889", "command 33006", "command 32997",
               "wait-tasks 7", "dump " + queued.string(), "wait-idle",
               "select 0", "command 32792", "wait-tasks 1", "wait-idle", UntilLog("Checked collection BIRDS"),
               "dump " + done.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    // One task per selected collection, in row order, named by the command.
    EXPECT_EQ(ReadDump(queued).tasks,
              (std::vector<std::string>{"Test wait", "Check BIRDS", "Check CARS", "Check (No cache) BIRDS",
                                        "Check (No cache) CARS", "Changing case for BIRDS", "Changing case for CARS"}));
    // "Without cache" and "Reset CSV cache" deleted their files before anything ran.
    EXPECT_FALSE(fs::exists(cache / "BIRDS_CSV.cac"));
    EXPECT_FALSE(fs::exists(cache / "CARS_CSV.cac"));
    // "!Whereis" asked the script once per collection.
    std::ifstream commands(folder / "nimbar" / "Settings" / "NimbarRemoteCommands.txt");
    std::stringstream text;
    text << commands.rdbuf();
    EXPECT_NE(text.str().find("NB_WhereIs BIRDS"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("NB_WhereIs CARS"), std::string::npos) << text.str();
    const Dump d = ReadDump(done);
    EXPECT_TRUE(d.LogHas("Checked collection BIRDS")) << "make missing ran a check";
}

namespace {

struct TreeNode {
    int depth;
    std::string text, key;
};

std::vector<TreeNode> ReadTree(const fs::path& p) {
    std::vector<TreeNode> nodes;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        auto f = Split(line);
        if (f[0] == "node" && f.size() >= 4) nodes.push_back({std::stoi(f[1]), f[2], f[3]});
    }
    return nodes;
}

}  // namespace

TEST_F(ProgramTest, TheTreeOffersItsGroupsAGroupFiltersTheListAndIsShownAgainAtStart) {
    const fs::path all = work / "all.txt", incomplete = work / "incomplete.txt", again = work / "again.txt";
    {
        Program p(work / "home", folder,
                  {"wait-fill", "dump " + all.string(), "mark BIRDS", "tree-select SELECTEDCOLLS", "wait-rows 1",
                   "dump " + incomplete.string(), "screenshot " + (artefacts / "group-tree.png").string(), "close"});
        ASSERT_EQ(p.Wait(60s), 0);
    }
    const std::vector<TreeNode> nodes = ReadTree(all);
    std::vector<std::string> roots;
    std::map<std::string, TreeNode> byText;
    for (const TreeNode& n : nodes) {
        if (n.depth == 0) roots.push_back(n.text);
        byText.emplace(n.text, n);
    }
    EXPECT_EQ(roots, (std::vector<std::string>{"Triggers", "Virtual Groups\x99", "Location view", "Priority",
                                               "Filters", "Leeches"}));
    for (const auto& [text, key] : std::vector<std::pair<std::string, std::string>>{
             {"Triggers", "DefaultTriggers"}, {"Virtual Groups\x99", "VIRTUAL"}, {"Hidden", "IGNORED"},
             {"Incomplete", "INCOMPLETE"}, {"Super high", "SUPERHIGH"}, {"Leech channel view", "LEECHVIEW"},
             {"Leech history", "LEECHHISTORY"}, {"Z:\\", "LOCATIONVIEW"}, {"Dummy", ""}}) {
        ASSERT_TRUE(byText.count(text)) << text;
        EXPECT_EQ(byText[text].key, key) << text;
    }
    const std::string trigger = ircmaker::Win(folder / "nimbar" / "triggers" / "Sample.trg");
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const TreeNode& n) { return n.key == trigger; }))
        << "the trigger hangs in the tree under its key";

    const Dump a = ReadDump(all), i = ReadDump(incomplete);
    EXPECT_EQ(a.rows.size(), 2u);
    ASSERT_EQ(i.rows.size(), 1u) << "only the marked collection";
    EXPECT_EQ(i.rows[0][2], "BIRDS");
    EXPECT_EQ(i.treeKey, "SELECTEDCOLLS");

    // The next start shows the group shown last.
    Program p(work / "home", folder, {"wait-tree SELECTEDCOLLS", "dump " + again.string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    EXPECT_EQ(ReadDump(again).treeKey, "SELECTEDCOLLS");
}

TEST_F(ProgramTest, CtrlFAndTypingListsTheHitsAndAQuoteIsTakenAsTyped) {
    const fs::path hits = work / "hits.txt", odd = work / "odd.txt", quote = work / "quote.txt";
    Program p(work / "home", folder,
              {"wait-fill", "key Ctrl+F", UntilLine("findmode\t1"), "find-type cla", "wait-rows 1",
               "wait-until ^row\t[^\t]*\t[^\t]*\tCARS\t", "dump " + hits.string(), "screenshot " + (artefacts / "search-form.png").string(),
               "find-type %", "sleep 1500", "dump " + odd.string(), "find-type r'%", "wait-until-not ^row\t", "dump " + quote.string(),
               "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump h = ReadDump(hits);
    EXPECT_EQ(ReadLine(hits, "findmode").at(1), "1");
    ASSERT_EQ(h.rows.size(), 1u);
    EXPECT_EQ(h.rows[0][2], "CARS");
    // A lone "%" is one character: too short to search by itself, so the
    // hits stay; "r'%" (its quote as typed, its "%" any run) finds none.
    EXPECT_EQ(ReadDump(odd).rows.size(), 1u);
    EXPECT_TRUE(ReadDump(quote).rows.empty());
}

// The search form as a user meets it: in live mode only the edit and the
// check box answer; after a live search the next keys add to the text; a
// search asked for while one runs replaces it and the hits are listed once;
// leaving find mode lists the group the tree shows again.
TEST_F(ProgramTest, TheSearchFormKeepsItsTextRunsOneSearchAtATimeAndLeavingListsTheGroup) {
    const fs::path live = work / "live.txt", typed = work / "typed.txt", csv = work / "csv.txt",
                   twice = work / "twice.txt", left = work / "left.txt";
    Program p(work / "home", folder,
              {"wait-fill", "key Ctrl+F", UntilLine("findmode\t1"), "find-state " + live.string(), "find-type Bir",
               "wait-rows 1",
               "sleep 300", "find-keys ds", "find-state " + typed.string(), "find-csv 1",
               "find-state " + csv.string(), "find-type robin", "find-search-twice", "wait-rows 1",
               "wait-until ^row\t[^\t]*\t[^\t]*\tBIRDS\t", "dump " + twice.string(), "key Ctrl+F", "wait-rows 2",
               UntilLine("findmode\t0"), UntilLine("tree\tALL"), "dump " + left.string(), "close"},
              {}, {}, "openbox");
    ASSERT_EQ(p.Wait(90s), 0);
    auto controls = [](const fs::path& f) {
        std::map<int, bool> enabled;
        std::ifstream in(f);
        for (std::string line; std::getline(in, line);) {
            const auto v = Split(line);
            if (v[0] == "control" && v.size() >= 3) enabled[std::stoi(v[1])] = v[2] == "1";
        }
        return enabled;
    };
    // Search (OK), the trigger list, All, None, Current; the edit and the check box.
    auto l = controls(live), c = controls(csv);
    for (int id : {5100, 1137, 1000, 1001, 1131}) {
        ASSERT_TRUE(l.count(id)) << id;
        EXPECT_FALSE(l[id]) << "control " << id << " is disabled in live mode";
        EXPECT_TRUE(c[id]) << "control " << id << " is enabled when the CSV files are searched";
    }
    EXPECT_TRUE(l[1101]);
    EXPECT_TRUE(l[1119]);
    const auto edit = ReadLine(typed, "edit");
    ASSERT_GE(edit.size(), 6u);
    EXPECT_EQ(edit[1], "Birds") << "the keys after a live search add to the text";
    EXPECT_EQ(edit[5], "1") << "the edit keeps the focus";

    const Dump t = ReadDump(twice);
    ASSERT_EQ(t.rows.size(), 1u) << "one search's hits, once";
    EXPECT_EQ(t.rows[0][2], "BIRDS");
    const Dump g = ReadDump(left);
    EXPECT_EQ(ReadLine(left, "findmode").at(1), "0");
    EXPECT_EQ(g.rows.size(), 2u) << "the group the tree shows is listed again";
    EXPECT_EQ(g.treeKey, "ALL");
}

TEST_F(ProgramTest, AnEmptyListSaysThereIsNothingToShow) {
    const fs::path full = work / "full.txt", empty = work / "empty.txt";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + full.string(), "tree-select FAVORITES", "wait-rows 0",
               UntilLine("emptytext\tThere are no items to show in this view."),
               "dump " + empty.string(), "screenshot " + (artefacts / "empty-list.png").string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    EXPECT_EQ(ReadLine(full, "emptytext").at(1), "") << "rows: no text";
    EXPECT_EQ(ReadLine(empty, "emptytext").at(1), "There are no items to show in this view.");
}

TEST_F(ProgramTest, TheSizeBarShowsTheCdScaleAndTheSelectedCollectionsSizes) {
    const fs::path none = work / "none.txt", two = work / "two.txt";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + none.string(), "select 0 1", "sizes", "wait-until ^ruler\t\\d+\t33700\t",
               "dump " + two.string(),
               "screenshot " + (artefacts / "size-bar.png").string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const auto n = ReadLine(none, "ruler");
    ASSERT_GE(n.size(), 6u);
    EXPECT_EQ(n[1], "800");
    EXPECT_EQ(n[2], "0");
    EXPECT_EQ(n[4], "0MB");
    EXPECT_EQ(n[5], "1") << "the size bar is shown";
    const auto t = ReadLine(two, "ruler");
    ASSERT_GE(t.size(), 6u);
    EXPECT_EQ(t[1], "800");
    EXPECT_EQ(t[2], "33700") << "the CSV sizes of both collections";
    EXPECT_LE(std::stoll(t[3]), 33700);
}

// --- first start and the settings dialogs ------------------------------------------

// A store from a version that knew the lists' sizes but not their disc
// sizes: the load works the disc sizes out and writes them with its other
// keys; selecting every row then only shows the sums and writes nothing.
TEST_F(ProgramTest, TheLoadWorksOutMissingDiscSizesAndSelectingWritesNoSetting) {
    const fs::path store = folder / "nimbar" / "Settings" / "NMC_Ghost";
    ircmaker::WriteText(store / "NMC_Ghost_B.ini",
                        "[BIRDS]\r\nLastUsedCSV=" + ircmaker::Win(folder / "csv" / "Birds.csv") +
                            "\r\nCSVSize=18600\r\nVerified=0\r\nVerifiedSize=0\r\n");
    const fs::path loaded = work / "loaded.txt", go = work / "go", all = work / "all.txt";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + loaded.string(), "wait-file " + go.string(), "command 32785",
               "wait-until ^ruler\t\\d+\t33700\t", "wait-until ^selected\t1$", "dump " + all.string(), "close"});
    ASSERT_TRUE(WaitForDump(loaded, 60s));
    // The load's writes are done: both disc sizes are stored.
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         (IniValue(store, "BIRDS", "CSVSizeCD").empty() || IniValue(store, "CARS", "CSVSizeCD").empty()) &&
         std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    auto snapshot = [&] {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& e : fs::recursive_directory_iterator(folder / "nimbar" / "Settings"))
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                files[e.path().string()] = {std::string(std::istreambuf_iterator<char>(in), {}),
                                            fs::last_write_time(e.path())};
            }
        return files;
    };
    const auto before = snapshot();
    std::ofstream(go) << "go";
    ASSERT_EQ(p.Wait(60s), 0);
    const std::string birdsDisc = IniValue(store, "BIRDS", "CSVSizeCD"), carsDisc = IniValue(store, "CARS", "CSVSizeCD");
    ASSERT_FALSE(birdsDisc.empty()) << "worked out at load";
    EXPECT_GT(std::stoll(birdsDisc), 18600) << "whole blocks on a disc";
    ASSERT_FALSE(carsDisc.empty());
    const auto after = snapshot();
    for (const auto& [path, file] : before) {
        if (path.find("NMC_Ghost") == std::string::npos) continue;
        ASSERT_TRUE(after.count(path)) << path;
        EXPECT_EQ(after.at(path).first, file.first) << path << " changed while selecting";
        EXPECT_TRUE(after.at(path).second == file.second) << path << " written while selecting";
    }
    const auto ruler = ReadLine(all, "ruler");
    ASSERT_GE(ruler.size(), 7u);
    EXPECT_EQ(ruler[2], "33700") << "both lists' sizes";
    EXPECT_EQ(ruler[6], std::to_string(std::stoll(birdsDisc) + std::stoll(carsDisc))) << "both lists' disc sizes";
    EXPECT_EQ(ReadDump(all).selected, (std::vector<long>{0, 1}));
}

// A large list whose count the trigger holds: the window opens while the
// list is still being read for its sizes, and they are stored once it is.
// The start reads no list whose count the trigger holds (LoadFixture proves
// it without a race); here the sizes that come later reach the record and
// its settings in the real program.
TEST_F(ProgramTest, TheSizesOfACountedListReadAfterTheStartAreStored) {
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    std::string trg;
    {
        std::ifstream in(trigger, std::ios::binary);
        trg.assign(std::istreambuf_iterator<char>(in), {});
    }
    // About 200 MB: 200,000 rows of 1,000 bytes each with the 4 rows of Birds.
    const int rows = 200000;
    const size_t at = trg.find("[Birds]\r\n");
    ASSERT_NE(at, std::string::npos);
    trg.insert(at + 9, "CSVCount=" + std::to_string(rows + 4) + "\r\n");
    ircmaker::WriteText(trigger, trg);
    {
        const fs::path csv = folder / "csv" / "Birds.csv";
        std::ofstream out(csv, std::ios::binary | std::ios::app);
        std::string row;
        for (int i = 0; i < rows; ++i) {
            char head[64];
            std::snprintf(head, sizeof head, "more%07d.jpg,10,0A0B0C0D,\\Lots\\,", i);
            row.assign(head);
            row.append(1000 - 2 - row.size(), 'c');
            row += "\r\n";
            out << row;
        }
    }
    const fs::path store = folder / "nimbar" / "Settings";
    const fs::path dump = work / "dump.txt", go = work / "go";
    Program p(work / "home", folder, {"dump " + dump.string(), "wait-file " + go.string(), "close"});
    ASSERT_TRUE(WaitForDump(dump, 60s));
    // Its sizes come later: the four files of Birds (18,600 bytes) and 10 bytes a row.
    const std::string expected = std::to_string(18600 + 10 * rows);
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         IniValue(store, "BIRDS", "CSVSize") != expected && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    std::ofstream(go) << "go";
    ASSERT_EQ(p.Wait(60s), 0);
    EXPECT_EQ(IniValue(store, "BIRDS", "CSVSize"), expected);
    EXPECT_FALSE(IniValue(store, "BIRDS", "CSVSizeCD").empty());
    EXPECT_EQ(ReadDump(dump).Row("Birds") != nullptr, true);
}

TEST_F(ProgramTest, FirstStartWithoutDefaultPathsGoesThroughThePathsDialogToAFilledList) {
    fs::remove(folder / "nimbar" / "Settings" / "NMC_Paths.ini");
    const fs::path dump = work / "dump.txt", dialogDump = work / "paths.txt";
    const std::string coll = ircmaker::Win(work / "newcoll", true), csv = ircmaker::Win(work / "newcsv", true),
                      rep = ircmaker::Win(work / "newrep", true);
    Program p(work / "home", folder,
              {"on-dialog paths dump " + dialogDump.string(),
               // Typed as a native path: kept in the form the trigger files hold.
               "on-dialog paths set collectionpath " + (work / "newcoll").string() + "/",
               "on-dialog paths set csvpath " + csv, "on-dialog paths set reportpath " + rep,
               "on-dialog paths screenshot " + (artefacts / "paths-dialog.png").string(), "on-dialog paths press ok",
               "wait-fill", "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump d = ReadDump(dump);
    EXPECT_EQ(d.rows.size(), 2u) << "the load went on after OK";
    EXPECT_TRUE(fs::is_directory(work / "newcoll") && fs::is_directory(work / "newcsv") && fs::is_directory(work / "newrep"));
    std::ifstream paths(folder / "nimbar" / "Settings" / "NMC_Paths.ini");
    const std::string written((std::istreambuf_iterator<char>(paths)), {});
    EXPECT_NE(written.find("CollectionPath=" + coll), std::string::npos) << written;
    EXPECT_EQ(written.find("ExtendedPath="), std::string::npos) << "the template left as shown is not written";
    // The defaults form: the "Use default" box hidden, and with no default
    // network stored it still takes effect (both lists disabled); the
    // template lists without "Use Default".
    std::ifstream in(dialogDump);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("control\tusedefault\t1\t1\t0"), std::string::npos) << all;
    EXPECT_NE(all.find("control\tnetwork\t\t0\t1"), std::string::npos) << all;
    EXPECT_EQ(all.find("item\tcollectiontemplate\tUse Default"), std::string::npos);
    EXPECT_NE(all.find("item\tsortleech\tNo sort"), std::string::npos);
    EXPECT_EQ(all.find("item\tsortleech\tDefault"), std::string::npos);
}

TEST_F(ProgramTest, WithoutAClientFolderTheFolderDialogSuggestsOneInAWinePrefixAndTheLoadGoesOn) {
    // The client lives in the program files of a Wine prefix; no folder is given.
    const fs::path home = work / "home";
    fs::remove_all(folder);
    folder = home / ".wine" / "drive_c" / "Program Files" / "mIRC";
    ircmaker::Make(folder, ircmaker::Sample());
    const fs::path dump = work / "dump.txt", dialogDump = work / "mirc.txt";
    Program p(home, {}, {"on-dialog mircfolder dump " + dialogDump.string(),
                         "on-dialog mircfolder screenshot " + (artefacts / "mirc-folder-dialog.png").string(),
                         "on-dialog mircfolder press use", "on-dialog mircfolder press ok",
                         // A first start then shows the Preferences, as the load does for a new folder.
                         "on-dialog preferences press ok", "wait-fill", "wait-until ^livesearch\t1\t",
                         UntilLog("  Started"), "wait-idle", "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    std::ifstream in(dialogDump);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("\\DRIVE_C\\PROGRAM FILES\\mIRC"), std::string::npos) << all;
    const Dump d = ReadDump(dump);
    EXPECT_EQ(d.rows.size(), 2u);
    // The Preferences inside the first load leave the index to the load: one build.
    EXPECT_EQ(d.liveSearch, 1);
    EXPECT_EQ(d.liveSearchBuilds, 1);
    EXPECT_FALSE(d.LogHas("Livesearch")) << "the index's timing is no line of the user's console";
}

namespace {

// Every key of an INI file as "SECTION/KEY" (upper case) and its value.
std::map<std::string, std::string> IniKeys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file, std::ios::binary);
    std::string section;
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line[0] == '[') section = upper(line.substr(1, line.find(']') - 1));
        else if (const size_t eq = line.find('='); eq != std::string::npos)
            keys[section + "/" + upper(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return keys;
}

}  // namespace

TEST_F(ProgramTest, TheFirstStartsPreferencesShowWhatTheSettingsHoldAndOkKeepsIt) {
    // A first start (the folder known only from the command line) opens the
    // sheet before the load has read anything. Every key the sheet writes
    // holds a value other than its default here (the default network is one
    // the network list does not name); OK with no change must leave each of
    // them as it was.
    const fs::path settings = folder / "nimbar" / "Settings", bin = work / "bin";
    fs::create_directories(work / "csvs" / "one");
    fs::create_directories(work / "csvs" / "two");
    const std::string csvOne = ircmaker::Win(work / "csvs" / "one", true),
                      csvTwo = ircmaker::Win(work / "csvs" / "two", true);
    std::string show;
    for (const char* key : {"Leeches", "VirtualGroups", "NewCSV", "MaintainedCSV", "Leechchannel", "SelectedColls",
                            "AutoGetCSV", "AutoUpdate", "BadSetup", "Suspended", "NotDefaultSetup", "ReadyToBurn",
                            "Burned", "UnsetCollections", "AllSetup", "Offline", "All", "Complete", "Incomplete",
                            "Ongoing", "Prefinal", "Final", "Reburn", "Favorites", "Ignored", "LocationView",
                            "LeechHistory", "Orphaned", "Priority", "Bittorrentseed", "Bittorrentlocked",
                            "Collectionhunt", "NeedCheck"})
        show += std::string(key) + "=0\r\n";
    ircmaker::WriteText(settings / "NMC_Settings.ini",
                        "[Settings]\r\nMinimize2Tray=1\r\nShowSizeBar=0\r\nPreventIdleMode=1\r\nRename2MatchCase=3\r\n"
                        "HasIcons=0\r\nAutoLeechThreshold=250\r\nLiveSearch=0\r\nMakeAutoHunt=1\r\nAutoPurge=1\r\n"
                        "MakeRemovedHunt=2\r\nAutoIncludeRemoved=0\r\nLoadBackground=0\r\nLog2File=1\r\n"
                        "LogHunt2File=1\r\nLogClean2File=1\r\nExternalViewer=2\r\nUsePlugins=1\r\nUseCache=0\r\n"
                        "UseSmartCache=0\r\nDeleteCacheOffline=0\r\nCacheCDDVD=1\r\nCacheHunt=1\r\nUseFastCRC=0\r\n"
                        "AutoCheckTime=3\r\nCheckTV=0\r\nCheckNimbarChannel=0\r\nCSVTimeoutValue=300\r\n"
                        "CheckCSVTime=60\r\nEnablePriority=1\r\nLoadingPriority=5\r\nLoadedPriority=4\r\n"
                        "BurningPriority=4\r\n"
                        "[Default]\r\nNetwork=Elsewhere\r\nChannel=#far\r\nAutoUpdate=1\r\nAutoGetCSV=1\r\n"
                        "Delete2RecycleBin=0\r\n"
                        "[Channels]\r\nNetwork0=EFnet;#pics;#more\r\nNetwork1=other;;#b\r\n"
                        "[Show]\r\n" + show +
                        "[CSVHunt]\r\nCSVDir0=" + csvOne + "\r\nCSVDir1=" + csvTwo + "\r\n"
                        "[MRUCSV]\r\nMRUDir0=" + csvOne + "\r\nMRUDir1=" + csvTwo + "\r\n"
                        "[DoLoad]\r\nHidden.trg=0\r\n");
    ircmaker::WriteText(folder / "nimbar" / "triggers" / "Hidden.trg", "[INFO]\r\nName=Hidden\r\nType=CUSTOM\r\n");
    ircmaker::WriteText(settings / "NB-csv-Reps.ini", "[A]\r\nC6=Alpha\r\nPriority=10\r\nStatus=OFF\r\n"
                                                      "[B]\r\nC6=Beta\r\nPriority=20\r\nStatus=ON\r\n");
    // No IRC client folder stored yet; the window's title is ("\x99": the trade mark sign).
    ircmaker::WriteText(bin / "nimbarcheck.ini", "[Paths]\r\nMircPath=\r\n[Name]\r\nTitle=My Sets\x99\r\n");
    const auto before = IniKeys(settings / "NMC_Settings.ini"), sitesBefore = IniKeys(settings / "NB-csv-Reps.ini");
    const fs::path sheet = work / "sheet.txt", dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"on-dialog preferences dump " + sheet.string(),
               "on-dialog preferences set notebook 2",  // "CSV hunt"
               "on-dialog preferences screenshot " + Shot("preferences-first-start.png").string(),
               "on-dialog preferences pause 3000",  // the user reads the sheet
               "on-dialog preferences press ok", UntilLog("  Started"), "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    ASSERT_NE(ReadText(sheet).find("dialog\tpreferences"), std::string::npos) << "the first start opened the sheet";
    // The load's time leaves out the three seconds the sheet stood open. The
    // console's stamps (whole seconds) span the load, the sheet's time with
    // it: left out, the load's time is under that span less 2 s; counted, it
    // is over the span less 1 s, however slowly a busy machine runs the load.
    double loadSeconds = -1;
    int startedAt = -1, loadedAt = -1;
    const auto secondOfDay = [](const std::string& l) {
        std::smatch m;
        static const std::regex stamp("(\\d\\d):(\\d\\d):(\\d\\d)  ");
        return std::regex_search(l, m, stamp) ? std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) : -1;
    };
    for (const auto& l : ReadDump(dump).log) {
        if (l.find("NimbarCheck Ver. ") != std::string::npos) startedAt = secondOfDay(l);
        if (const size_t at = l.find(" triggers loaded in "); at != std::string::npos) {
            loadSeconds = std::stod(l.substr(at + std::strlen(" triggers loaded in ")));
            loadedAt = secondOfDay(l);
        }
    }
    ASSERT_GE(loadSeconds, 0) << "the load's line";
    ASSERT_TRUE(startedAt >= 0 && loadedAt >= 0) << "the stamps of the start's and the load's lines";
    const int span = (loadedAt - startedAt + 86400) % 86400;  // (across midnight too)
    EXPECT_LT(loadSeconds, span - 1.5) << "the load took " << span << " s by the console's stamps";
    EXPECT_NE(ReadText(sheet).find("item\tfolders\t" + csvTwo), std::string::npos) << ReadText(sheet);
    EXPECT_TRUE(ReadDump(dump).LogHas("  Started")) << "the load went on after OK";

    const auto after = IniKeys(settings / "NMC_Settings.ini");
    for (const auto& [key, value] : before) {
        const auto it = after.find(key);
        EXPECT_TRUE(it != after.end() && it->second == value)
            << key << " was " << value << ", is " << (it == after.end() ? "gone" : it->second);
    }
    EXPECT_EQ(IniKeys(settings / "NB-csv-Reps.ini"), sitesBefore);
    EXPECT_EQ(IniValue(bin / "nimbarcheck.ini", "Name", "Title"), "My Sets\x99");
}

// Cancel on the first start's Preferences says why the program cannot go
// on without them and offers them again: Yes shows the sheet again and the
// load goes on after OK; No ends the program.
TEST_F(ProgramTest, CancelOnTheFirstStartsPreferencesAsksAgainOrEndsSayingWhy) {
    const fs::path bin = work / "bin", messages = work / "messages.txt", dump = work / "dump.txt";
    ircmaker::WriteText(bin / "nimbarcheck.ini", "[Paths]\r\nMircPath=\r\n");
    {
        RunAs errors;
        errors.standardError = work / "stderr.txt";
        Program p(work / "home", folder,
                  {"on-message log " + messages.string(), "on-dialog preferences answer yes",
                   "on-dialog preferences press cancel", "on-dialog preferences press ok", "wait-fill",
                   "dump " + dump.string(), "close"},
                  {}, {}, {}, errors);
        EXPECT_EQ(p.Wait(90s), 0) << ReadFile(work / "stderr.txt");
        EXPECT_NE(ReadFile(messages).find("NimbarCheck cannot start without its Preferences for the IRC client folder"),
                  std::string::npos)
            << ReadFile(messages);
        EXPECT_EQ(ReadDump(dump).rows.size(), 2u) << "the load went on after the second sheet's OK";
    }
    fs::remove(messages);
    ircmaker::WriteText(bin / "nimbarcheck.ini", "[Paths]\r\nMircPath=\r\n");
    Program p(work / "home", folder,
              {"on-message log " + messages.string(), "on-dialog preferences answer no",
               "on-dialog preferences press cancel", "wait-fill", "close"});
    EXPECT_GE(p.Wait(90s), 0) << "the program ended";
    EXPECT_NE(ReadFile(messages).find("Show the Preferences again? No ends NimbarCheck."), std::string::npos)
        << ReadFile(messages);
}

// A start that fails ends the threads it began on a thread of its own; one
// slow to end keeps the window from nothing: it answers while the start
// ends, and the program still ends.
TEST_F(ProgramTest, AFailedStartWhoseThreadIsSlowToEndKeepsTheWindowAnsweringAndEnds) {
    const fs::path bin = work / "bin", ping = work / "ping", err = work / "stderr.txt";
    ircmaker::WriteText(bin / "nimbarcheck.ini", "[Paths]\r\nMircPath=\r\n");
    RunAs errors;
    errors.standardError = err;
    Program p(work / "home", folder,
              {"on-start answer-pings " + ping.string(), "on-start slow-thread-end 6000",
               "on-dialog preferences answer no", "on-dialog preferences press cancel", "wait-fill", "close"},
              {}, {}, {}, errors);
    const fs::path pong = ping.string() + ".pong";
    // Pinged until the window says it is closing (the start has failed),
    // then twice more while its threads end: each answered.
    int closingAnswers = 0;
    for (int round = 0; round < 200 && closingAnswers < 3; ++round) {
        fs::remove(pong);
        std::ofstream(ping).close();
        ASSERT_TRUE(WaitForFile(pong, closingAnswers > 0 ? 4s : 60s))
            << "the window did not answer while the start ended\n" << ReadText(err);
        if (ReadText(pong).find("closing\t1\n") != std::string::npos) ++closingAnswers;
    }
    EXPECT_EQ(closingAnswers, 3);
    EXPECT_EQ(p.Wait(0s), -1) << "the pings came after the threads' end";
    EXPECT_GE(p.Wait(60s), 0) << "the program ended\n" << ReadText(err);
}

TEST_F(ProgramTest, EnterInThePasswordDialogPressesOk) {
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"on-dialog password set new secret", "on-dialog password set confirm secret",
               "on-dialog password answer ok", "on-dialog password enter confirm", "sleep 200", "dialog password",
               "dump " + dump.string(), "close"},
              {}, {}, "openbox");
    ASSERT_EQ(p.Wait(60s), 0) << "the dialog closed on Enter";
    const Dump d = ReadDump(dump);
    ASSERT_EQ(d.asked.size(), 1u);
    EXPECT_TRUE(d.asked[0] == "Password has been changed" || d.asked[0] == "Old password is incorrect") << d.asked[0];
}

TEST_F(ProgramTest, MismatchedNewPasswordsSayForEmptyBothAndStoreNothing) {
    const fs::path dump = work / "dump.txt", dialogDump = work / "password.txt";
    Program p(work / "home", folder,
              {"on-dialog password set new secret", "on-dialog password set confirm Secret",
               "on-dialog password answer ok", "on-dialog password press ok",
               "on-dialog password dump " + dialogDump.string(),
               "on-dialog password screenshot " + (artefacts / "password-dialog.png").string(),
               "on-dialog password press cancel", "sleep 200", "dialog password", "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump d = ReadDump(dump);
    EXPECT_EQ(d.asked, std::vector<std::string>{"The passwords you typed does not match|Type new password in both text boxes"});
    std::ifstream in(dialogDump);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("control\tnew\t\t1\t1"), std::string::npos) << all;
    EXPECT_NE(all.find("control\tconfirm\t\t1\t1"), std::string::npos) << all;
    std::ifstream ini(work / "bin" / "nimbarcheck.ini");
    const std::string start((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_EQ(start.find("ShutDown"), std::string::npos) << start;
}

namespace {

// Puts keys into a collection's section of the trigger file.
void AddTriggerKeys(const fs::path& trigger, const std::string& section, const std::string& keys) {
    std::string text;
    {
        std::ifstream in(trigger, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string head = "[" + section + "]\r\n";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << section;
    text.insert(at + head.size(), keys);
    ircmaker::WriteText(trigger, text);
}

std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(ProgramTest, DeleteSendsABurnedCollectionsOwnFolderToTheTrashButNotOneLeechedLessThanTenDaysAgo) {
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    const fs::path ghost = folder / "nimbar" / "Settings" / "NMC_Ghost";
    const long now = static_cast<long>(std::time(nullptr));
    // Both burned and online; Birds downloaded 3 days ago, Cars 30 days ago.
    AddTriggerKeys(trigger, "Birds", "status=On\r\nlastdl=" + std::to_string(now - 3 * 86400) + "\r\n");
    AddTriggerKeys(trigger, "Cars", "status=On\r\nlastdl=" + std::to_string(now - 30 * 86400) + "\r\n");
    ircmaker::WriteText(ghost / "NMC_Ghost_B.ini", "[BIRDS]\r\nIsBurned=1\r\n");
    ircmaker::WriteText(ghost / "NMC_Ghost_C.ini", "[CARS]\r\nIsBurned=1\r\n");
    const fs::path done = work / "done.txt";
    Program p(work / "home", folder,
              {"wait-fill", "select 0 1", "answer yes", "answer yes", "command 32909", "wait-idle",
               "wait-until ^asked\t.*\\nasked\t", "dump " + done.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump d = ReadDump(done);
    ASSERT_EQ(d.asked.size(), 2u);
    // The 10-day rule: said for Birds, with the day its 10 days end (7 days ahead).
    const std::string guard =
        "This collection (BIRDS) was leeched less than 10 days ago and should not be turned off before ";
    ASSERT_EQ(d.asked[0].rfind(guard, 0), 0u) << d.asked[0];
    std::vector<int> numbers;
    const std::string date = d.asked[0].substr(guard.size());
    const std::regex digits("\\d+");
    for (std::sregex_iterator it(date.begin(), date.end(), digits), end; it != end; ++it)
        numbers.push_back(std::stoi(it->str()));
    const std::time_t due = static_cast<std::time_t>(now + 7 * 86400);
    std::tm tm{};
    localtime_r(&due, &tm);
    for (int part : {tm.tm_mday, tm.tm_mon + 1})
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), part), numbers.end()) << date;
    // Cars was asked about and went to the Trash; nothing else moved.
    EXPECT_EQ(d.asked[1], "Really delete files and directories of CARS (Classic cars)|Located in " +
                              ircmaker::Win(folder / "collections" / "Cars", true));
    EXPECT_TRUE(d.LogHas("Done deleting path for Classic cars (CARS)"));
    EXPECT_FALSE(fs::exists(folder / "collections" / "Cars"));
    const fs::path trash = work / "home" / "data" / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "Cars" / "beetle.jpg"));
    EXPECT_TRUE(fs::exists(trash / "info" / "Cars.trashinfo"));
    EXPECT_TRUE(fs::exists(folder / "collections" / "Birds" / "robin.jpg"));
    EXPECT_TRUE(fs::exists(folder / "collections" / "Birds" / "Night" / "owl.jpg"));
    EXPECT_EQ(IniValue(trigger, "CARS", "status"), "Off") << "a deleted collection is offline";
    EXPECT_EQ(IniValue(trigger, "BIRDS", "status"), "On");
}

TEST_F(ProgramTest, AddNextOffersTheVolumeAfterTheLastOneThatExistsAndTheScriptReloadsItsTriggers) {
    std::vector<ircmaker::Collection> series;
    for (int n : {7, 8, 9})
        series.push_back({"Pics" + std::to_string(n), "Pics vol " + std::to_string(n),
                          {{"p" + std::to_string(n) + ".jpg", "\\", std::string(100 + n, 'p')}}});
    const fs::path trigger = ircmaker::Make(folder, series);
    const fs::path cancelled = work / "cancelled.txt", after = work / "after.txt", checked = work / "checked.txt";
    const fs::path commands = folder / "nimbar" / "Settings" / "NimbarRemoteCommands.txt";
    Program p(work / "home", folder,
              {"on-dialog addnext dump " + cancelled.string(), "on-dialog addnext press cancel",
               // The second time: OK creates the record, then Cancel leaves its properties: no trace.
               "on-dialog addnext press ok", "on-dialog addnext press cancel",
               // The third time (volume 10 again): OK, then OK on its properties.
               "on-dialog addnext press ok", "on-dialog addnext press ok",
               "wait-fill", "select 0", "command 32811", "dump " + cancelled.string() + ".main",
               "command 32811", "dump " + after.string(),
               "select 0", "command 32811", "wait-idle", UntilRow("PICS10"), "dump " + checked.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    // Volume 7 focused; 8 and 9 exist: the dialog offers 10.
    const std::string shown = FileText(cancelled);
    EXPECT_NE(shown.find("\tPICS10\t"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\tPics vol 10\t"), std::string::npos) << shown;
    EXPECT_EQ(ReadDump(cancelled.string() + ".main").Row("PICS10"), nullptr) << "Cancel made nothing";
    // Cancel on the new record's properties took it out again.
    EXPECT_EQ(ReadDump(after).Row("PICS10"), nullptr);
    // The third time made it; OK on its properties gives it its folder.
    EXPECT_NE(ReadDump(checked).Row("PICS10"), nullptr);
    EXPECT_EQ(IniValue(trigger, "PICS10", "Path"),
              "\"" + ircmaker::Win(folder / "collections" / "Pics vol 10", true) + "\"");
    EXPECT_TRUE(fs::is_directory(folder / "collections" / "Pics vol 10"));
    EXPECT_EQ(ReadDump(checked).Row("PICS11"), nullptr);
    // The script was asked to reload its triggers after each, the cancelled ones included.
    const std::string sent = FileText(commands);
    size_t count = 0;
    for (size_t at = sent.find("NBTC_ReloadTriggers"); at != std::string::npos; at = sent.find("NBTC_ReloadTriggers", at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << sent;
}

// The row's check box sits in column 1: a click on it marks the row and
// selects nothing. A double click on a row opens its Setup (the collection
// properties dialog). The columns take the widths of their contents, long
// texts included; column 0 holds the icon only.
TEST_F(ProgramTest, ACheckBoxClickMarksTheRowAndADoubleClickOpensItsSetup) {
    fs::remove_all(folder);
    const std::string longName = "Pictures of " + std::string(90, 'w');
    ircmaker::Make(folder, {{"LONGONE", longName, {{"a.jpg", "\\", "aaaa"}}}, {"SHORT", "Short", {}}});
    const fs::path marked = work / "marked.txt", setup = work / "setup.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"on-dialog setup dump " + setup.string(), "on-dialog setup press cancel", "wait-fill", "select",
               "sleep 300", "click-cell 1 1", "wait-until ^column\t1\t2 \\(1\\)\t", "dump " + marked.string(),
               "sleep 300", "screenshot " + Shot("list-check-box.png").string(), "double-click-cell 0 2",
               "wait-file " + setup.string(), UntilLine("selected\t0"), "dump " + after.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump m = ReadDump(marked);
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(m.rows[0][0], "-");
    EXPECT_EQ(m.rows[1][0], "x") << "the click on the check box marked the row";
    EXPECT_TRUE(m.selected.empty()) << "and selected nothing";
    EXPECT_EQ(m.columns[1], "2 (1)");
    std::map<std::string, int> width;
    {
        std::ifstream in(marked);
        for (std::string line; std::getline(in, line);)
            if (auto f = Split(line); f[0] == "column" && f.size() >= 4) width[f[1]] = std::stoi(f[3]);
    }
    EXPECT_EQ(width["0"], 22);
    EXPECT_GE(width["1"], 30);
    EXPECT_GT(width["2"], 400) << "the long Name shows whole";
    for (const char* place : {"6", "7", "8", "9"}) EXPECT_GE(width[place], 45) << place;

    // The double click on the first row's Name: Setup of that collection, once.
    const std::string shown = FileText(setup);
    EXPECT_NE(shown.find("\t" + m.rows[0][2] + "\t"), std::string::npos) << shown;
    size_t opened = 0;
    for (size_t at = shown.find("dialog\tsetup"); at != std::string::npos; at = shown.find("dialog\tsetup", at + 1))
        ++opened;
    EXPECT_EQ(opened, 1u);
    const Dump a = ReadDump(after);
    EXPECT_EQ(a.selected, std::vector<long>{0}) << "the double click selected its row";
}

// Setup of several selected collections: the properties dialog of each in
// the list's order, one at a time; OK writes what it changed, Cancel leaves
// that collection as it was and the next one's dialog follows. The command
// is over once the last one has closed. A close while one stands open opens
// none of the rest.
TEST_F(ProgramTest, SetupOfSeveralCollectionsShowsEachDialogInTurnAndACloseOpensNoneOfTheRest) {
    fs::remove_all(folder);
    const fs::path trigger =
        ircmaker::Make(folder, {{"ALPHA", "Alpha", {{"a.jpg", "\\", "aaaa"}}},
                                {"BRAVO", "Bravo", {{"b.jpg", "\\", "bbbb"}}},
                                {"CHARLIE", "Charlie", {{"c.jpg", "\\", "cccc"}}}});
    for (const char* name : {"ALPHA", "BRAVO"})
        fs::copy_file(folder / "csv" / (std::string(name) + ".csv"), folder / "csv" / (std::string(name) + "2.csv"));
    const std::string bravoCsv = IniValue(trigger, "BRAVO", "csv");
    const fs::path before = work / "before.txt", after = work / "after.txt";
    const fs::path shown[3] = {work / "shown1.txt", work / "shown2.txt", work / "shown3.txt"};
    const auto opened = [](const fs::path& dump, const std::string& name) {
        return FileText(dump).find("control\ttrigger\t" + name + "\t") != std::string::npos;
    };
    const std::vector<std::string> start = {"wait-fill", "select 0 1 2", "dump " + before.string()};
    {
        SCOPED_TRACE("OK, Cancel, OK");
        std::vector<std::string> script = {
            "on-dialog setup dump " + shown[0].string(),
            "on-dialog setup set csv " + (folder / "csv" / "ALPHA2.csv").string(), "on-dialog setup press ok",
            "on-dialog setup dump " + shown[1].string(),
            "on-dialog setup set csv " + (folder / "csv" / "BRAVO2.csv").string(), "on-dialog setup press cancel",
            "on-dialog setup dump " + shown[2].string(), "on-dialog setup press ok"};
        script.insert(script.end(), start.begin(), start.end());
        script.insert(script.end(), {"command 32908", "dump " + after.string(), "close"});
        Program p(work / "home", folder, script);
        ASSERT_EQ(p.Wait(90s), 0);
        const Dump b = ReadDump(before);
        ASSERT_EQ(b.rows.size(), 3u);
        ASSERT_EQ(b.selected, (std::vector<long>{0, 1, 2}));
        // Each dialog showed its own collection, in the list's order.
        for (size_t i = 0; i < 3; ++i) {
            std::string key = b.rows[i][2];
            for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(opened(shown[i], key)) << i << ": " << FileText(shown[i]);
        }
        // The command ended with the last dialog: none stands open after it.
        EXPECT_EQ(FileText(after).find("opendialog\t"), std::string::npos) << FileText(after);
        EXPECT_NE(IniValue(trigger, "ALPHA", "csv").find("ALPHA2.csv"), std::string::npos) << "OK wrote the change";
        EXPECT_EQ(IniValue(trigger, "BRAVO", "csv"), bravoCsv) << "Cancel left it as it was";
    }
    for (const fs::path& f : shown) fs::remove(f);
    {
        SCOPED_TRACE("closed at the second");
        std::vector<std::string> script = {"on-dialog setup dump " + shown[0].string(), "on-dialog setup press ok",
                                           "on-dialog setup dump " + shown[1].string(),
                                           "on-dialog setup close-program",
                                           "on-dialog setup dump " + shown[2].string()};
        script.insert(script.end(), start.begin(), start.end());
        script.insert(script.end(), {"command 32908", "wait-file " + (work / "never").string()});
        Program p(work / "home", folder, script);
        ASSERT_EQ(p.Wait(90s), 0) << "the program ended as after any close";
        EXPECT_TRUE(fs::exists(shown[0]));
        EXPECT_TRUE(fs::exists(shown[1])) << "the second dialog was open when the window was closed";
        EXPECT_FALSE(fs::exists(shown[2])) << "no dialog opened after the close";
    }
}

TEST_F(ProgramTest, CtrlShiftAltNNukesOnlyTheSelectedCollectionsThatAreNotSetUp) {
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    ircmaker::WriteText(trigger, FileText(trigger) + "[Zebra]\r\nName=Zebra stripes\r\npathreq=yes\r\n");
    const fs::path before = work / "before.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + before.string(), "select 0 2", "key Ctrl+Shift+Alt+N",
               "wait-until-not " + RowPattern("Zebra"), "wait-fill", "dump " + after.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    ASSERT_NE(ReadDump(before).Row("ZEBRA"), nullptr);
    const Dump d = ReadDump(after);
    EXPECT_EQ(d.Row("ZEBRA"), nullptr);
    EXPECT_NE(d.Row("BIRDS"), nullptr) << "a set-up collection stays";
    EXPECT_EQ(FileText(trigger).find("[Zebra]"), std::string::npos);
    EXPECT_NE(FileText(trigger).find("[Birds]"), std::string::npos);
}

TEST_F(ProgramTest, TheFilterCategoriesListWhatTheirNamesSay) {
    // BIRDS: online, its folder gone. CARS: offline with its folder still
    // there, seeded by BitTorrent. VOL1: online with a final CSV, whose next
    // volume VOL2 is known to the trigger but not set up.
    auto collections = ircmaker::Sample();
    collections.push_back({"Vol1", "Volume 1", {{"a.jpg", "\\", "aaa"}}});
    const fs::path trigger = ircmaker::Make(folder, collections);
    const int64_t now = std::time(nullptr);
    AddTriggerKeys(trigger, "Birds", "Path=" + ircmaker::Win(work / "gone", true) + "\r\nstatus=On\r\nlastdl=" +
                                         std::to_string(now - 3 * 86400) + "\r\n");
    AddTriggerKeys(trigger, "Cars", "status=Off\r\nBTSTATE=SEED\r\nlastdl=" + std::to_string(now - 86400) + "\r\n");
    fs::rename(folder / "csv" / "Vol1.csv", folder / "csv" / "Vol1 (FINAL).csv");
    AddTriggerKeys(trigger, "Vol1", "csv=" + ircmaker::Win(folder / "csv" / "Vol1 (FINAL).csv") + "\r\n");
    ircmaker::WriteText(trigger, FileText(trigger) + "[Vol2]\r\nName=Volume 2\r\n");
    const std::vector<std::string> keys = {"BADSETUP", "NOTDEFAULTSETUP", "ORPHANED", "BITTORRENTSEED",
                                           "BITTORRENTLOCKED", "UNSETCOLLECTIONS", "LEECHHISTORY", "NEEDCHECK"};
    std::vector<std::string> script = {"wait-fill", "wait-idle"};
    for (const std::string& key : keys)
        script.insert(script.end(), {"tree-select " + key, "wait-tree " + key, UntilLine("fill\t0"),
                                     "dump " + (work / (key + ".txt")).string()});
    script.insert(script.end(), {"wait-idle", "dump " + (work / "after.txt").string(), "close"});
    Program p(work / "home", folder, script);
    ASSERT_EQ(p.Wait(90s), 0);
    auto names = [&](const std::string& key) {
        std::vector<std::string> out;
        for (const auto& r : ReadDump(work / (key + ".txt")).rows) out.push_back(r.at(2));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names("BADSETUP"), (std::vector<std::string>{"BIRDS", "VOL1"}));
    const std::vector<std::string> notDefault = names("NOTDEFAULTSETUP");
    EXPECT_NE(std::find(notDefault.begin(), notDefault.end(), "BIRDS"), notDefault.end()) << "its folder moved away";
    EXPECT_EQ(names("ORPHANED"), std::vector<std::string>{"CARS"});
    EXPECT_EQ(names("BITTORRENTSEED"), std::vector<std::string>{"CARS"});
    EXPECT_TRUE(names("BITTORRENTLOCKED").empty());
    EXPECT_EQ(names("UNSETCOLLECTIONS"), std::vector<std::string>{"VOL2"});
    // Online (or not set up) collections with a download, newest first.
    const Dump history = ReadDump(work / "LEECHHISTORY.txt");
    ASSERT_EQ(history.rows.size(), 1u);
    EXPECT_EQ(history.rows[0][2], "BIRDS");
    // The reason stands in the Status column; VOL1 was never checked.
    const Dump bad = ReadDump(work / "BADSETUP.txt");
    ASSERT_TRUE(bad.Row("BIRDS") && bad.Row("VOL1"));
    EXPECT_EQ(bad.Row("BIRDS")->at(3), "No path");
    EXPECT_EQ(bad.Row("VOL1")->at(3), "No Report");
    // VOL1's list is not the one of a check yet: it is listed and checked.
    EXPECT_NE(ReadDump(work / "NEEDCHECK.txt").Row("VOL1"), nullptr);
    EXPECT_TRUE(ReadDump(work / "after.txt").LogHas("Checked collection VOL1"));
}

TEST_F(ProgramTest, DeleteKeepsABurnedCollectionWhoseFolderHoldsAnotherCollection) {
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    const fs::path cars = folder / "collections" / "Cars";
    AddTriggerKeys(trigger, "Cars", "status=On\r\nlastdl=" + std::to_string(std::time(nullptr) - 30 * 86400) + "\r\n");
    ircmaker::WriteText(trigger, FileText(trigger) + "[Parts]\r\nName=Car parts\r\nPath=" +
                                     ircmaker::Win(cars / "Parts", true) + "\r\n");
    ircmaker::WriteText(cars / "Parts" / "wheel.jpg", "w");
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Ghost" / "NMC_Ghost_C.ini", "[CARS]\r\nIsBurned=1\r\n");
    const fs::path done = work / "done.txt";
    Program p(work / "home", folder,
              {"wait-fill", "select 2", "answer yes", "command 32909", "wait-idle",
               UntilLine("asked\tCan not delete " + ircmaker::Win(cars, true) +
                         " (Please check for collection sub folders)"),
               UntilLine("selected\t2"), "dump " + done.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump d = ReadDump(done);
    ASSERT_NE(d.Row("PARTS"), nullptr);
    ASSERT_EQ(d.selected, std::vector<long>{2});
    ASSERT_EQ(d.rows[2][2], "CARS") << "rows in the order of their names";
    EXPECT_EQ(d.asked, (std::vector<std::string>{"Can not delete " + ircmaker::Win(cars, true) +
                                                 " (Please check for collection sub folders)"}));
    EXPECT_TRUE(fs::exists(cars / "beetle.jpg"));
    EXPECT_TRUE(fs::exists(cars / "Parts" / "wheel.jpg"));
}

// A typed output that names a file already there asks, in the toolkit's own
// box, whether to replace it: No keeps the file (and says so), Yes replaces
// it. The torrent asks from its task, the view's CSV export after its save
// dialog.
TEST_F(ProgramTest, ATorrentOverAFileThereIsMadeOnlyAfterYes) {
    const fs::path torrents = work / "torrents", out = torrents / "BIRDS.torrent";
    ircmaker::WriteText(out, "mine");
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Settings.ini",
                        "[Misc]\r\nTorrentPath=" + ircmaker::Win(torrents, true) + "\r\n");
    const fs::path no = work / "no.txt", yes = work / "yes.txt", kept = work / "kept.txt";
    const std::string win = ircmaker::Win(out);
    Program p(work / "home", folder,
              {"on-dialog * press ok", "wait-fill", "select 0", "command 32939", "message-box " + no.string() + " no",
               UntilLog("Torrent for Birds of the world (BIRDS) not made: " + win + " is kept as it is"),
               "wait-idle", "dump " + kept.string(), "command 32939", "message-box " + yes.string() + " yes",
               UntilLog("Torrent for Birds of the world (BIRDS) saved as " + win), "wait-idle", "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    for (const fs::path& shown : {no, yes})
        EXPECT_NE(ReadText(shown).find("text\t" + win + " already exists.\nDo you want to replace it?"),
                  std::string::npos)
            << ReadText(shown);
    EXPECT_FALSE(ReadDump(kept).LogHas("saved as")) << "No made nothing";
    const std::string made = ReadText(out);
    EXPECT_EQ(made.rfind("d7:comment", 0), 0u) << made.substr(0, 40);
    EXPECT_NE(made.find("4:info"), std::string::npos) << "a torrent";
}

TEST_F(ProgramTest, TheViewsCsvExportOverAFileThereIsWrittenOnlyAfterYes) {
    const fs::path out = work / "exports" / "view.csv";
    ircmaker::WriteText(out, "mine");
    const fs::path no = work / "no.txt", yes = work / "yes.txt";
    const std::string win = ircmaker::Win(out);
    Program p(work / "home", folder,
              {"wait-fill", "save-as " + out.string(), "post-command 32984", "message-box " + no.string() + " no",
               UntilLog("The export is not written: " + win + " is kept as it is"), "save-as " + out.string(),
               "post-command 32984", "message-box " + yes.string() + " yes", "wait-idle", "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    for (const fs::path& shown : {no, yes})
        EXPECT_NE(ReadText(shown).find("text\t" + win + " already exists."), std::string::npos) << ReadText(shown);
    const std::string written = ReadText(out);
    EXPECT_NE(written, "mine");
    EXPECT_NE(written.find("\r\n"), std::string::npos) << written;
}

TEST_F(ProgramTest, F3HuntsTheMissingFileInFromTheCollectionsAutohuntFolder) {
    // An autohunt rule for BIRDS whose folder holds the missing eagle.jpg.
    const fs::path hunt = work / "hunt";
    ircmaker::WriteText(hunt / "eagle.jpg", std::string(6300, 'e'));
    std::ofstream(folder / "nimbar" / "Settings" / "NMC_Paths.ini", std::ios::binary | std::ios::app)
        << "[AutoHunt]\r\nNumFolders=1\r\n0=\"BIRD*\"," << ircmaker::Win(hunt, true) << ",1,1,0,0,0\r\n";
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"wait-fill", "mark BIRDS", "wait-idle", "key F3", "wait-idle", UntilLog("Hunted collection BIRDS"),
               UntilRow("Birds", {"4", "0", "4", "4"}), "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    EXPECT_TRUE(fs::exists(folder / "collections" / "Birds" / "eagle.jpg"));
    const Dump d = ReadDump(dump);
    const auto* birds = d.Row("Birds");
    ASSERT_TRUE(birds);
    // Total, Missing, Verified, Online: nothing is missing any more.
    EXPECT_EQ(std::vector<std::string>(birds->begin() + 4, birds->begin() + 8),
              (std::vector<std::string>{"4", "0", "4", "4"}));
    EXPECT_TRUE(d.LogHas("Hunted collection BIRDS")) << "the hunt ran, not only a check";
}

TEST_F(ProgramTest, TheWorkersMessagesAndThePurgeHintReachTheirReceivers) {
    // Birds9, the series' final volume, with all of its files.
    auto collections = ircmaker::Sample();
    collections.push_back({"Birds9", "Birds of the world 9", {{"kiwi.jpg", "\\", std::string(900, 'k')}}});
    ircmaker::Make(folder, collections);
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"wait-fill", "wait-idle", "queue-wait 3000", "wait-running", "send 0x8001 24", "send 0x8002 8",
               "send 0x8002 100 40", "send 0x8002 27", "send 0x8004 13", "send 0x8010 0", "send 0x8013 1256",
               "send 0x8014 0", "send 0x8015 0", "hint 1236", "hint 1237", "hint 1258 BIRDS9", "wait-tasks 3",
               "dump " + dump.string(), "wait-idle", "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump d = ReadDump(dump);
    ASSERT_EQ(d.answers.size(), 9u);
    for (const auto& [message, answer] : d.answers) EXPECT_EQ(answer, "1") << message << " has no receiver";
    EXPECT_TRUE(d.LogHas("Done checking for new CSVs"));
    // A final collection due for its purge: the rest of its series hunts its
    // Removed folder first.
    EXPECT_EQ(d.tasks,
              (std::vector<std::string>{"Test wait", "Hunt (before purge) BIRDS", "Purge removed folder for BIRDS9"}));
}

TEST_F(ProgramTest, TheMessagesForAllCollectionsMoveTheCsvsAndReportsAndDeleteTheOfflineReports) {
    // Cars is offline; both messages come as the frame sends them, while a
    // task holds the queue.
    AddTriggerKeys(folder / "nimbar" / "triggers" / "Sample.trg", "Cars", "status=Off\r\n");
    const fs::path queued = work / "queued.txt", after = work / "after.txt";
    Program p(work / "home", folder,
              {"wait-fill", "wait-idle", "queue-wait 60000 Blocker", "wait-running", "send 0x80ba 0", "send 0x80d2 0",
               "wait-tasks 5", "dump " + queued.string(), "release", "wait-idle",
               UntilLog("Done moving CSVs and Reports"), "dump " + after.string(),
               "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump q = ReadDump(queued);
    ASSERT_EQ(q.answers.size(), 2u);
    for (const auto& [message, answer] : q.answers) EXPECT_EQ(answer, "1") << message << " has no receiver";
    EXPECT_EQ(q.tasks, (std::vector<std::string>{"Blocker", "Move CSVs", "Move reports", "Done moving stuff event",
                                                 "Delete offline reports"}));
    EXPECT_TRUE(ReadDump(after).LogHas("Done moving CSVs and Reports"));
}

// ------------------------------------------------- every menu command runs ----

namespace {

std::string Sha256Hex(const std::string& data) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    std::string hex;
    for (uint8_t b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A ZIP archive of one entry.
void WriteZip(const fs::path& zipPath, const std::string& entry, const std::string& content) {
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_file_add(z, entry.c_str(), src, 0);
    ASSERT_EQ(zip_close(z), 0);
}

// A copy of the bundled sample IRC client folder, its drive M: mapped in
// the start-up file beside the program, and a stand-in for the desktop's
// opener that notes what it was given (opened.txt) instead of showing it.
struct Sample {
    explicit Sample(const fs::path& work) : irc(work / "sample"), opened(work / "opened.txt") {
        fs::copy(fs::path(NMC_SOURCE_DIR) / "tests/fixtures/ircclient", irc, fs::copy_options::recursive);
        ircmaker::WriteText(work / "bin" / "nimbarcheck.ini", "[Drives]\r\nM=" + irc.string() + "\r\n");
        const fs::path bin = work / "fakebin";
        ircmaker::WriteText(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> " + opened.string() + "\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);  // the program started next inherits it
    }
    ~Sample() { setenv("PATH", oldPath.c_str(), 1); }
    void AddSettings(const std::string& text) const {
        std::ofstream(irc / "Nimbar" / "Settings" / "NMC_Settings.ini", std::ios::binary | std::ios::app) << text;
    }
    fs::path irc, opened;
    std::string oldPath;
};

size_t CountLines(const std::string& text, const std::string& part) {
    size_t n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) n += l.find(part) != std::string::npos;
    return n;
}

}  // namespace

// The sample as shipped: Sunset Early (Alpha.trg) and Sunset Late (Beta.trk)
// share the name SUNSET. Typed into View > Find, "early" lists Sunset Early
// and "SUNSET" both, each as itself; emptying the field lists every
// collection again at once. Each state is waited for.
TEST_F(ProgramTest, TheSearchListsEachFoundRecordAsItselfAndAnEmptiedFieldListsThemAll) {
    const Sample sample(work);
    const fs::path all = work / "all.txt", early = work / "early.txt", cleared = work / "cleared.txt",
                   both = work / "both.txt";
    const std::string row = "wait-until ^row\t[^\t]*\t";
    Program p(work / "home", sample.irc,
              {"wait-fill", "tree-select ALL", "wait-idle", row + "Beta Set\t", "dump " + all.string(), "key Ctrl+F",
               UntilLine("findmode\t1"), "find-keys early", row + "Sunset Early\t", "wait-rows 1",
               "dump " + early.string(), "find-erase 5", row + "Beta Set\t", "dump " + cleared.string(),
               "find-keys SUNSET", row + "Sunset Late\t", "wait-rows 2", "dump " + both.string(), "close"},
              {}, {}, "openbox");
    ASSERT_EQ(p.Wait(90s), 0);
    auto shown = [](const fs::path& f) {
        std::multiset<std::string> names;
        for (const auto& r : ReadDump(f).rows) names.insert(r.at(1) + "|" + r.at(2));
        return names;
    };
    EXPECT_EQ(shown(early), (std::multiset<std::string>{"Sunset Early|SUNSET"}));
    EXPECT_EQ(shown(both), (std::multiset<std::string>{"Sunset Early|SUNSET", "Sunset Late|SUNSET"}));
    EXPECT_GE(shown(all).size(), 5u);
    EXPECT_EQ(shown(cleared), shown(all)) << "the emptied field lists every collection";
}

// A trigger file the script wrote a moment before the start, its last line
// without a line end, is listed without its last collection; once the
// program has seen it unchanged for a minute the tick reads it again, the
// log says so and the collection is listed.
TEST_F(ProgramTest, ATriggerFileCutAtTheStartIsListedWholeOnceItHasStoodAMinute) {
    const Sample sample(work);
    ircmaker::WriteText(sample.irc / "Nimbar" / "triggers" / "Gamma.trg",
                        "[INFO]\r\nType=CUSTOM\r\n[Gamma Set]\r\nName=Gamma Set\r\nstatus=On\r\n"
                        "[Gamma Two]\r\nName=Gamma Two\r\nstatus=On");
    const fs::path before = work / "before.txt", after = work / "after.txt";
    const std::string row = "wait-until ^row\t[^\t]*\t";
    Program p(work / "home", sample.irc,
              {"wait-fill", "tree-select ALL", "wait-idle", row + "Gamma Set\t", "dump " + before.string(),
               "observe-later 61", UntilLog("Gamma.trg read again, now that it is whole"), row + "Gamma Two\t",
               "dump " + after.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    auto names = [](const fs::path& f) {
        std::set<std::string> n;
        for (const auto& r : ReadDump(f).rows) n.insert(r.at(1));
        return n;
    };
    EXPECT_TRUE(names(before).count("Gamma Set"));
    EXPECT_FALSE(names(before).count("Gamma Two")) << "the cut last collection waits";
    EXPECT_TRUE(names(after).count("Gamma Set"));
    EXPECT_TRUE(names(after).count("Gamma Two"));
    EXPECT_TRUE(ReadDump(after).LogHas(
        "Trigger file M:\\Nimbar\\triggers\\Gamma.trg read again, now that it is whole: 1 collection added (GAMMA TWO)"));
}

TEST_F(ProgramTest, TheLeechChoiceTakesACollectionOnItsOwnNetworkOnly) {
    // Alpha Set leeches on the network stored for it, not on its default
    // (EFnet). Ctrl+Shift+Alt+I chooses on the first network of the list.
    // Its a3.jpg is missing, as its last check found.
    const Sample sample(work);
    const fs::path settings = sample.irc / "Nimbar" / "Settings";
    std::string store = ReadFile(settings / "NMC_Ghost" / "NMC_Ghost_A.ini");
    store.replace(store.find("[ALPHA SET]\r\n"), 13, "[ALPHA SET]\r\nNetwork=other\r\nChannel=#b\r\n");
    store.replace(store.find("Verified=3"), 10, "Verified=2");
    ircmaker::WriteText(settings / "NMC_Ghost" / "NMC_Ghost_A.ini", store);

    const fs::path onEfnet = work / "efnet.txt", onOther = work / "other.txt";
    {
        Program p(work / "home", sample.irc, {"wait-fill", "command 33003", "wait-idle", "dump " + onEfnet.string(), "close"});
        ASSERT_EQ(p.Wait(90s), 0);
    }
    const Dump e = ReadDump(onEfnet);
    EXPECT_FALSE(e.LogHas("Error reading Poll file")) << "the sample holds a poll file for each of its networks";
    EXPECT_FALSE(e.LogHas("(ALPHA SET) was chosen to be auto leeched")) << "EFnet is not its network";
    EXPECT_EQ(IniValue(settings / "NimbarUCPoll_other.ini", "ALPHA SET", "status"), "");

    // Its own network first in the list.
    std::string channels = ReadFile(settings / "NMC_Settings.ini");
    const std::string efnet = "Network0=EFnet;#pics;#more", other = "Network1=other;;#b";
    ASSERT_NE(channels.find(efnet), std::string::npos);
    ASSERT_NE(channels.find(other), std::string::npos);
    channels.replace(channels.find(efnet), efnet.size(), "Network0=other;;#b");
    channels.replace(channels.find(other), other.size(), "Network1=EFnet;#pics;#more");
    ircmaker::WriteText(settings / "NMC_Settings.ini", channels);
    Program p(work / "home", sample.irc, {"wait-fill", "command 33003", "wait-leeches 1", "dump " + onOther.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    const Dump o = ReadDump(onOther);
    EXPECT_TRUE(o.LogHas("Alpha Set (ALPHA SET) was chosen to be auto leeched"));
    EXPECT_TRUE(o.LogHas("ALPHA SET added to NMCLeech queue other/#b"));
    EXPECT_EQ(IniValue(settings / "NimbarUCPoll_other.ini", "ALPHA SET", "status"), "waiting");
}

TEST_F(ProgramTest, EveryMenuCommandOfTheSampleIsEnabledAsItShouldBeAndRuns) {
    // The bundled sample with all its collections marked; the repository
    // site, the statistics and the update service answer on 127.0.0.1, and
    // what the program opens is recorded instead of shown.
    const Sample sample(work);
    const fs::path& irc = sample.irc;
    const fs::path web = work / "web", out = work / "out";
    fs::create_directories(web);
    fs::create_directories(out);
    LoopbackHttp server(web.string());
    ASSERT_TRUE(server.Ok());
    ircmaker::WriteText(irc / "Nimbar" / "Settings" / "NB-csv-Reps.ini",
                        "[Loop]\r\nC0=" + server.Url("/") + "\r\nC1=" + server.Url("/back?since=") + "\r\nC3=" +
                            server.Url("/trig?name=") + "\r\nC6=Loop\r\nPriority=1\r\nStatus=ON\r\n");
    sample.AddSettings("[AutoSetup]\r\nnCol=2\r\nCol1=ALPHA SET\r\nCol2=SUNSET\r\n[SyncColl]\r\nWriteFile=M:\\sync.ini\r\n"
                       "[STAT]\r\nLastGoodURL=" + server.Url("/stats.zip") + "\r\n[LastTimes]\r\nLoop=20260101\r\n");
    WriteZip(web / "stats.zip", "stats.txt", "Alpha Set\t5\r\n");
    WriteZip(web / "NMC_nimbarcheck99.1.zip", "program.bin", "not a program of this platform");
    ircmaker::WriteText(web / "NMCInfo.txt", "99.1\r\n" + Sha256Hex(ReadFile(web / "NMC_nimbarcheck99.1.zip")) + "\r\n");
    // Empty folders for "Delete empty directories"; a file keeps its folder.
    fs::create_directories(irc / "Sweep" / "a" / "b");
    fs::create_directories(irc / "Sweep" / "c");
    ircmaker::WriteText(irc / "Sweep" / "kept" / "note.txt", "n");

    const fs::path before = work / "before.txt", queued = work / "queued.txt", after = work / "after.txt";
    const std::string requests = (web / "requests.log").string();
    Program p(work / "home", irc,
              {"update-folder " + server.Url("/"), "wait-fill", "mark *", "dump " + before.string(),
               // The first tick's own new-CSV check has asked the site.
               "wait-file-lines 1 /back " + requests, "wait-idle",
               // The commands that queue tasks, while a task holds the queue.
               "queue-wait 60000 Blocker", "wait-running",
               "key F7", "key Shift+F7", "command 32924", "command 32925", "command 32986",
               "command 32979", "command 32974", "save-as " + (out / "report.html").string(), "command 32880",
               "hold Shift", "save-as " + (out / "report.csv").string(), "command 32880", "let-go Shift",
               "command 32955", "key Ctrl+Alt+Shift+R", "key Ctrl+Alt+Shift+I", "key Ctrl+Alt+Shift+T",
               "command 33019",
               "wait-tasks 12", "dump " + queued.string(), "release", "wait-idle",
               // "Check for new CSVs" with Shift and Ctrl: the next tick asks the site again, for all its CSVs.
               "hold Shift", "hold Ctrl", "command 32803", "let-go Ctrl", "let-go Shift",
               "wait-file-lines 2 /back " + requests,
               // The commands that run at once.
               "key Ctrl+Alt+Shift+S",
               "save-as " + (out / "view.csv").string(), "command 32984", "command 32983", "command 32946",
               "on-dialog removeempty set folders M:\\Sweep\\", "on-dialog removeempty press ok", "key F8",
               // The offered version is downloaded.
               "command 33019", "wait-idle", UntilLog("File downloaded. NMCU will be updated when queue is empty"),
               "wait-until ^menu\t33019\t\\d\t\\d\t" + Literal("New version available (99.1) - Apply update") + "$",
               UntilLog("Removed 3 empty directories"), "dump " + after.string(), "close"});
    ASSERT_EQ(p.Wait(240s), 0);

    // Enabled and greyed as the menus say; the update item's first text.
    const Dump b = ReadDump(before);
    for (int id : {32773, 32778, 32775, 32774, 32867, 32883, 32786, 32785, 32803, 32984, 32983, 32979, 32974, 32917,
                   32955, 32978, 32880, 299,   32771, 33030, 32980, 32776, 32860, 250,   32859, 59392, 59393, 32814,
                   32946, 253,   32975, 32914, 32950, 32951, 32948, 32772, 32770, 32807, 32910, 33039, 32911, 32969,
                   251,   32970, 33019}) {
        ASSERT_TRUE(b.menu.count(id)) << id;
        EXPECT_TRUE(b.menu.at(id).enabled) << id << " " << b.menu.at(id).label;
    }
    for (int id : {33015, 32893, 33005, 32881}) {
        ASSERT_TRUE(b.menu.count(id)) << id;
        EXPECT_FALSE(b.menu.at(id).enabled) << id << " " << b.menu.at(id).label;
    }
    EXPECT_EQ(b.menu.at(33019).label, "No info about new version - Check now");
    EXPECT_EQ(b.getCsvIds, (std::vector<int>{32924, 32925, 32986}));
    for (const auto& item : b.getCsv) EXPECT_TRUE(item.enabled) << item.label;
    ASSERT_FALSE(b.rows.empty());
    for (const auto& r : b.rows) EXPECT_EQ(r[0], "x") << r[2];

    // Each command queued its task behind the blocker.
    const Dump q = ReadDump(queued);
    auto queuedCount = [&](const std::string& name) {
        return std::count_if(q.tasks.begin(), q.tasks.end(),
                             [&](const std::string& t) { return strncasecmp(t.c_str(), name.c_str(), name.size()) == 0; });
    };
    std::string all;
    for (const auto& t : q.tasks) all += t + "|";
    EXPECT_GE(queuedCount("Get csv for Alpha Set"), 5) << "F7, Shift+F7, channel, hunt folders, site: " << all;
    for (const char* name : {"Calculate backup %", "Refreshing Countloom values", "Making report", "Making report (spec)", "Move CSVs",
                             "Move reports", "Done moving stuff event", "Run Simple collection manager",
                             "Find collection to leech", "Refreshing last download times", "Check for NMC update"})
        EXPECT_GE(queuedCount(name), 1) << name << ": " << all;

    // What the tasks and the direct commands did; no task waited on the window but for a question.
    const Dump a = ReadDump(after);
    EXPECT_EQ(a.workerSends, 0);
    const std::string asked = ReadFile(requests);
    EXPECT_NE(asked.find("/trig?name="), std::string::npos) << asked;
    EXPECT_GE(CountLines(asked, "/back"), 2u) << "the command brought the next check forward";
    EXPECT_NE(asked.find("/back?since=20260101\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("/back?since=\n"), std::string::npos) << "Shift and Ctrl: every CSV of the site";
    EXPECT_NE(asked.find("/stats.zip"), std::string::npos);
    EXPECT_NE(asked.find("/NMCInfo.txt"), std::string::npos);
    EXPECT_NE(asked.find("/NMC_nimbarcheck99.1.zip"), std::string::npos);
    EXPECT_TRUE(a.LogHas("Backup status: Collection based"));
    EXPECT_TRUE(a.LogHas("Countloom data refreshed"));
    EXPECT_TRUE(a.LogHas("Done moving CSVs and Reports"));
    EXPECT_TRUE(a.LogHas("New version available (99.1). Choose \"Download and apply\" in Help menu"));
    EXPECT_TRUE(a.LogHas("File downloaded. NMCU will be updated when queue is empty"));
    EXPECT_EQ(a.menu.at(33019).label, "New version available (99.1) - Apply update");
    EXPECT_TRUE(a.LogHas("Auto setup series :"));
    EXPECT_TRUE(a.LogHas("ALPHA SET*, SUNSET*"));
    EXPECT_TRUE(a.LogHas("Removed 3 empty directories"));
    EXPECT_FALSE(fs::exists(irc / "Sweep" / "a"));
    EXPECT_TRUE(fs::exists(irc / "Sweep" / "kept" / "note.txt"));
    // The reports and exports: the files asked for, the report and the sheet opened.
    const std::string report = ReadFile(out / "report.html");
    EXPECT_NE(report.find("Alpha Set"), std::string::npos);
    EXPECT_EQ(ReadFile(out / "report.csv").rfind("Name,Trigger,Count,Status,CDLabel,CSV,CD", 0), 0u);
    const std::string view = ReadFile(out / "view.csv");
    EXPECT_EQ(view.rfind("Name,", 0), 0u) << view;
    EXPECT_NE(view.find("Alpha Set"), std::string::npos) << view;
    const std::string opened = ReadFile(sample.opened);
    EXPECT_NE(opened.find("report.html"), std::string::npos) << opened;
    EXPECT_NE(opened.find(".XML"), std::string::npos) << opened;
    // The sheet was made in the user's exports folder and is kept after the
    // close; the run's private temporary folder went with the run.
    const fs::path exports = work / "home" / "data" / "NimbarCheck" / "Exports";
    EXPECT_NE(opened.find(exports.string() + "/NMCU-"), std::string::npos) << opened;
    std::vector<fs::path> sheets;
    for (const auto& e : fs::directory_iterator(exports)) sheets.push_back(e.path());
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_NE(ReadFile(sheets[0]).find("Alpha Set"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(work / "home" / "tmp"));
    // The move notes of every online collection, to the folder it has.
    const std::string sync = ReadFile(irc / "sync.ini");
    EXPECT_NE(sync.find("[ALPHA SET]"), std::string::npos) << sync;
    EXPECT_NE(sync.find("To=M:\\Collections\\Alpha Set"), std::string::npos) << sync;
}

TEST_F(ProgramTest, ANewCsvTheCheckFindsIsFetchedAndTheCollectionCheckedAgain) {
    // A repository site on 127.0.0.1 offers a newer list of BIRDS (one
    // picture more); its collections fetch new lists by themselves.
    const fs::path web = work / "web";
    fs::create_directories(web);
    LoopbackHttp server(web.string());
    ASSERT_TRUE(server.Ok());
    const fs::path settings = folder / "nimbar" / "Settings";
    ircmaker::WriteText(settings / "NMC_Settings.ini", "[Default]\r\nAutoGetCSV=1\r\n");
    ircmaker::WriteText(settings / "NB-csv-Reps.ini", "[Loop]\r\nC1=" + server.Url("/bt.txt?since=") + "\r\nC3=" +
                                                          server.Url("/reply.txt?trigger=") +
                                                          "\r\nC6=Loop\r\nPriority=1\r\nStatus=ON\r\n");
    WriteZip(web / "Birds_5.zip", "Birds_5.csv",
             ReadFile(folder / "csv" / "Birds.csv") + "heron.jpg,10,0000ABCD,\\,\r\n");
    ircmaker::WriteText(web / "bt.txt", "Birds,x,http://h/get.php?file=Birds_5.zip,2013-05-04 12:30:00,,,1a2b\r\n");
    ircmaker::WriteText(web / "reply.txt", "FOUND=TRUE<br>URL=" + server.Url("/get?file=Birds_5.zip") +
                                               "<br>CRC32=1<br>ROWCOUNT=5\r\n");
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"wait-fill", "wait-file-lines 1 get?file=Birds_5.zip " + (web / "requests.log").string(), "wait-idle",
               UntilLog("Done checking for new CSVs"), UntilLog("Checked collection BIRDS Now missing 2 file(s)"),
               UntilRow("Birds", {"5"}), "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    const Dump d = ReadDump(dump);
    EXPECT_TRUE(d.LogHas("Done checking for new CSVs"));
    EXPECT_TRUE(d.LogHas("Checked collection BIRDS Now missing 2 file(s)")) << "checked against the new list";
    const auto* birds = d.Row("Birds");
    ASSERT_TRUE(birds);
    EXPECT_EQ((*birds)[4], "5") << "the row counts the new list's files";
    const std::string trigger = ReadFile(folder / "nimbar" / "triggers" / "Sample.trg");
    EXPECT_NE(trigger.find("Birds_5.csv"), std::string::npos) << trigger;
}

TEST_F(ProgramTest, TheStartAsksTheUpdateServiceOnceWhenOneIsSetAndNotOtherwise) {
    // With an update service the first update asks it once; without one the
    // start queues nothing, so a close right after the start asks nothing.
    const fs::path web = work / "web";
    fs::create_directories(web);
    LoopbackHttp server(web.string());
    ASSERT_TRUE(server.Ok());
    ircmaker::WriteText(web / "NMCInfo.txt", "99.1\r\n");
    const fs::path asked = work / "asked.txt", unset = work / "unset.txt";
    Program p(work / "home", folder,
              {"on-start update-folder " + server.Url("/"), "wait-file-lines 1 /NMCInfo.txt " +
                   (web / "requests.log").string(), "wait-idle",
               UntilLog("New version available (99.1). Choose \"Download and apply\" in Help menu"),
               "wait-until ^menu\t33019\t\\d\t\\d\t" + Literal("New version available (99.1) - Download and apply") +
                   "$",
               "dump " + asked.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump d = ReadDump(asked);
    EXPECT_TRUE(d.LogHas("Checking for update"));
    EXPECT_TRUE(d.LogHas("New version available (99.1). Choose \"Download and apply\" in Help menu"));
    EXPECT_EQ(d.menu.at(33019).label, "New version available (99.1) - Download and apply");
    EXPECT_EQ(CountLines(ReadFile(web / "requests.log"), "/NMCInfo.txt"), 1u);

    // Nor does the Help item: it says why.
    Program q(work / "home2", folder, {"command 33019", "dump " + unset.string(), "close"});
    ASSERT_EQ(q.Wait(60s), 0) << "a close right after the start is not held up";
    const Dump u = ReadDump(unset);
    EXPECT_FALSE(u.LogHas("Checking for update"));
    EXPECT_TRUE(u.LogHas("No update address is set: no update check"));
    EXPECT_EQ(u.tasks, std::vector<std::string>{"Empty"});
    EXPECT_EQ(u.menu.at(33019).label, "No info about new version - Check now");
}

TEST_F(ProgramTest, AnUpdateCheckAgainstADrippingServerEndsByItsLimitAndACloseEndsItUnderWay) {
    // The update service answers its version file one byte a second, for ever.
    const fs::path web = work / "web";
    fs::create_directories(web);
    LoopbackHttp server(web.string());
    ASSERT_TRUE(server.Ok());
    const std::string folderUrl = server.Url("/drip/0/"), requests = (web / "requests.log").string();

    // With a low-speed limit (under 100 bytes a second for a second) the check ends, and says so.
    const fs::path ended = work / "ended.txt";
    Program p(work / "home", folder,
              {"on-start update-folder " + folderUrl, "on-start transfer-limits update-info 3600000 100 1",
               "wait-file-lines 1 /drip/0/NMCInfo.txt " + requests, "wait-idle",
               UntilLog("Error when checking for new version"), UntilLine("task\tEmpty"), "dump " + ended.string(),
               "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump d = ReadDump(ended);
    EXPECT_TRUE(d.LogHas("Checking for update"));
    EXPECT_TRUE(d.LogHas("Error when checking for new version"));
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Empty"});

    // Without one (an hour to go), closing the program ends the transfer and the program.
    const fs::path running = work / "running.txt";
    Program q(work / "home2", folder,
              {"on-start update-folder " + folderUrl, "on-start transfer-limits update-info 3600000 0 0",
               "wait-file-lines 2 /drip/0/NMCInfo.txt " + requests, "wait-running", "dump " + running.string(),
               "answer yes", "close"});
    ASSERT_EQ(q.Wait(60s), 0) << "the close ended the transfer under way";
    const Dump r = ReadDump(running);
    ASSERT_FALSE(r.tasks.empty());
    EXPECT_EQ(r.tasks[0], "Check for NMC update");
}

TEST_F(ProgramTest, TheSingleGetCsvFetchesEvenABurnedCollectionsUnchangedCsv) {
    // BIRDS is burned and has no report: only a fetch the user asks for
    // reaches the repository, and it fetches the list even though it is the same.
    const fs::path web = work / "web";
    fs::create_directories(web);
    LoopbackHttp server(web.string());
    ASSERT_TRUE(server.Ok());
    const fs::path settings = folder / "nimbar" / "Settings";
    ircmaker::WriteText(settings / "NB-csv-Reps.ini", "[Loop]\r\nC3=" + server.Url("/reply.txt?trigger=") +
                                                          "\r\nC6=Loop\r\nPriority=1\r\nStatus=ON\r\n");
    ircmaker::WriteText(settings / "NMC_Ghost" / "NMC_Ghost_B.ini", "[BIRDS]\r\nIsBurned=1\r\n");
    const std::string csv = ReadFile(folder / "csv" / "Birds.csv");
    WriteZip(web / "Birds.zip", "Birds.csv", csv);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", Crc32(csv));
    ircmaker::WriteText(web / "reply.txt", "FOUND=TRUE<br>URL=" + server.Url("/get?file=Birds.zip") + "<br>CRC32=" +
                                               crc + "<br>ROWCOUNT=4\r\n");
    ASSERT_FALSE(fs::exists(folder / "reports" / "Birds.txt"));
    const fs::path dump = work / "dump.txt";
    Program p(work / "home", folder,
              {"wait-fill", "select 0", "command 32790",
               "wait-file-lines 1 get?file=Birds.zip " + (web / "requests.log").string(), "wait-idle",
               UntilLine("selected\t0"), UntilRow("Birds"), "dump " + dump.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    const std::string asked = ReadFile(web / "requests.log");
    std::string lower = asked;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find("/reply.txt?trigger=birds"), std::string::npos) << asked;
    EXPECT_NE(asked.find("/get?file=Birds.zip"), std::string::npos) << asked;
    const Dump d = ReadDump(dump);
    ASSERT_EQ(d.selected, std::vector<long>{0});
    ASSERT_TRUE(d.Row("Birds"));
    EXPECT_EQ(ReadFile(folder / "csv" / "Birds.csv"), csv) << "the same list stays in place";
    EXPECT_TRUE(fs::exists(folder / "csv" / "Birds.csv"));
}

TEST_F(ProgramTest, TheOtherMenuCommandsOfTheSampleRunAndTheirDialogsCloseAgain) {
    // Every other enabled command of the menus with all collections marked;
    // each dialog they open is cancelled, each question answered Yes.
    const Sample sample(work);
    const fs::path after = work / "after.txt";
    std::vector<std::string> script = {"wait-fill", "mark *", "on-dialog * press cancel", "on-dialog * press ok"};
    for (int id : {32773, 414, 415, 32967, 32778, 32774, 32867, 32883, 32786, 32785, 32804, 32917, 32978, 299,
                   32771, 33030, 33030, 32980, 32980, 32776, 32776, 32860, 32860, 250, 32859, 59392, 59392, 59393,
                   59393, 32814, 32814, 253, 32975, 32914, 32914, 32950, 32951, 32948, 32772, 32770, 32910, 33039,
                   32911, 32969, 251, 32970, 32971}) {
        script.push_back("answer yes");
        script.push_back("command " + std::to_string(id));
    }
    for (const std::string& line :
         {std::string("wait-idle"), UntilLine("task\tEmpty"), UntilLog("All collections will be loaded at next startup"),
          UntilLog("No collections will be loaded at next startup"), UntilLog("Auto select done"),
          "dump " + after.string(), std::string("close")})
        script.push_back(line);
    Program p(work / "home", sample.irc, script);
    ASSERT_EQ(p.Wait(240s), 0) << "no command kept a window open or the program busy";
    const Dump d = ReadDump(after);
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Empty"});
    for (int id : {33030, 32980, 32776, 32860}) EXPECT_TRUE(d.menu.at(id).checked) << id << ": switched back";
    EXPECT_FALSE(d.menu.at(32914).checked);
    EXPECT_TRUE(d.LogHas("All collections will be loaded at next startup"));
    EXPECT_TRUE(d.LogHas("No collections will be loaded at next startup"));
    EXPECT_TRUE(d.LogHas("Auto select done"));
    std::string commands;
    for (const auto& e : fs::recursive_directory_iterator(sample.irc))
        if (e.path().filename() == "NimbarRemoteCommands.txt") commands += ReadFile(e.path());
    EXPECT_NE(commands.find("nb_autoloadandupdatetriggers #pics"), std::string::npos) << commands;
    const std::string opened = ReadFile(sample.opened);
    EXPECT_NE(opened.find("NimbarCheck.html"), std::string::npos) << opened;
    EXPECT_NE(opened.find("NMCU_ChangeLog.txt"), std::string::npos) << opened;
    EXPECT_NE(ReadFile(work / "bin" / "nimbarcheck.ini").find("ShowToolbarText=0"), std::string::npos);
}

TEST_F(ProgramTest, ASectionTheScriptWroteIntoTheTriggerFileIsAddedWhenTheTriggerIsShown) {
    const fs::path ready = work / "ready.txt", go = work / "go.txt", dump = work / "dump.txt";
    const fs::path trg = folder / "nimbar" / "triggers" / "Sample.trg";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + ready.string(), "wait-file-lines 1 go " + go.string(),
               "tree-select " + ircmaker::Win(trg), "wait-rows 3", "wait-idle",
               UntilLog("Added new trigger: FROGS (Frogs of the pond)"), UntilRow("Frogs"), "dump " + dump.string(),
               "close"});
    // Meanwhile the script adds a collection to the trigger file.
    for (int i = 0; i < 600 && !fs::exists(ready); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(ready));
    std::ofstream(trg, std::ios::binary | std::ios::app) << "[Frogs]\r\nName=Frogs of the pond\r\n";
    std::ofstream(go) << "go\n";
    ASSERT_EQ(p.Wait(90s), 0);
    const Dump d = ReadDump(dump);
    EXPECT_TRUE(d.LogHas("Added new trigger: FROGS (Frogs of the pond)"));
    EXPECT_NE(d.Row("Frogs"), nullptr);
    std::ifstream in(folder / "nimbar" / "Settings" / "NimbarRemoteCommands.txt");
    std::stringstream commands;
    commands << in.rdbuf();
    EXPECT_NE(commands.str().find("NBTC_ReloadTriggers"), std::string::npos) << "the script reloads its triggers";
}

// The script adds three set-up collections to the trigger file while its
// node is shown; the checks that the node queues for them wait (the window
// holds the task lock, as a busy window thread can) while the triggers are
// reloaded. Each check then reaches the record the reload made: the rows
// show the counts the check stored, and so does the report made afterwards.
TEST_F(ProgramTest, ChecksQueuedBeforeAReloadReachTheRowsAndTheReportAfterIt) {
    const fs::path trg = folder / "nimbar" / "triggers" / "Sample.trg";
    std::string sections;
    for (const std::string name : {"Abcset", "Pctset", "Undset"}) {
        const fs::path dir = folder / "collections" / name, csv = folder / "csv" / (name + ".csv");
        std::string rows;
        for (int i = 0; i < 2; ++i) {
            const std::string file = "p" + std::to_string(i) + ".jpg", content(1000 + i, char('a' + i));
            ircmaker::WriteText(dir / file, content);
            char crc[16];
            std::snprintf(crc, sizeof crc, "%08X", Crc32(content));
            rows += file + "," + std::to_string(content.size()) + "," + crc + ",\\,\r\n";
        }
        ircmaker::WriteText(csv, rows);
        sections += "[" + name + "]\r\nName=" + name + " pictures\r\nPath=" + ircmaker::Win(dir, true) +
                    "\r\ncsv=" + ircmaker::Win(csv) + "\r\nRep=" + ircmaker::Win(folder / "reports" / (name + ".txt")) +
                    "\r\nCount=0\r\nSize=0\r\n";
    }
    const fs::path ready = work / "ready.txt", go = work / "go.txt", reloaded = work / "reloaded.txt",
                   dump = work / "dump.txt", report = work / "out" / "report.html";
    fs::create_directories(report.parent_path());
    Program p(work / "home", folder,
              {"wait-fill", "dump " + ready.string(), "wait-file-lines 1 go " + go.string(), "hold-tasks",
               "tree-select " + ircmaker::Win(trg), UntilLog("Added new trigger: UNDSET (Undset pictures)"),
               "command 253", UntilLog("triggers reloaded in"), "dump " + reloaded.string(), "let-tasks",
               "wait-idle", UntilLog("Checked collection UNDSET"), UntilRow("Abcset", {"2", "0", "2"}),
               UntilRow("Pctset", {"2", "0", "2"}), UntilRow("Undset", {"2", "0", "2"}), "key Ctrl+R", "wait-fill",
               UntilRow("Pctset", {"2", "0", "2"}), "save-as " + report.string(), "command 32880", "wait-idle",
               "wait-file " + report.string(), "dump " + dump.string(), "close"});
    for (int i = 0; i < 600 && !fs::exists(ready); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(ready));
    std::ofstream(trg, std::ios::binary | std::ios::app) << sections;
    std::ofstream(go) << "go\n";
    ASSERT_EQ(p.Wait(120s), 0);

    const Dump r = ReadDump(reloaded);
    EXPECT_EQ(std::count(r.tasks.begin(), r.tasks.end(), "Check PCTSET"), 1) << "queued before the reload, still waiting";
    const Dump d = ReadDump(dump);
    for (const char* name : {"Abcset", "Pctset", "Undset"}) {
        SCOPED_TRACE(name);
        const auto* row = d.Row(name);
        ASSERT_NE(row, nullptr);
        // Total, Missing, Verified as stored.
        EXPECT_EQ(std::vector<std::string>(row->begin() + 4, row->begin() + 7),
                  (std::vector<std::string>{"2", "0", "2"}));
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(IniValue(folder / "nimbar" / "Settings" / "NMC_Ghost", upper, "Verified"), "2");
    }
    const std::string html = ReadFile(report);
    for (const char* name : {"ABCSET", "PCTSET", "UNDSET"})
        EXPECT_NE(html.find("<td>" + std::string(name) + "</td><td>2</td>"), std::string::npos) << name << "\n" << html;
}

TEST_F(ProgramTest, ClosingWithTheBurnDialogOpenAsksFirst) {
    const fs::path kept = work / "kept.txt";
    Program p(work / "home", folder,
              {"wait-fill", "burn BIRDS", UntilLine("burndialog\t1\t1"), "answer no", "close",
               UntilLine("asked\tBurn dialog is open!||Close anyway?"), "dump " + kept.string(), "answer yes", "close"});
    ASSERT_EQ(p.Wait(60s), 0);
    const Dump d = ReadDump(kept);
    EXPECT_EQ(d.asked, std::vector<std::string>{"Burn dialog is open!||Close anyway?"});
    EXPECT_TRUE(d.shown) << "No keeps the program running";
}

// --- The free-space manager, on a folder mapped as a second drive ------------------

TEST_F(ProgramTest, AnAutomaticMoveIsNoFailureToTheNextRun) {
    // ALPHA SET lies on M:, a folder mapped as a drive; N: is another. M:
    // runs short of space (the threshold is above what the volume has free)
    // and N: has room, on the same volume.
    const fs::path irc = work / "irc2", m = irc / "collections", n = work / "n";
    fs::create_directories(n);
    ircmaker::Make(irc, {{"ALPHA SET", "Alpha", {{"a.bin", "\\", std::string(1200000, 'a')}}}});
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(work.c_str(), &vfs), 0);
    const uint64_t freeGB = uint64_t(vfs.f_bavail) * vfs.f_frsize >> 30;
    if (freeGB < 4) GTEST_SKIP() << "too little free space to stand for a drive with room";
    const fs::path trg = irc / "nimbar" / "triggers" / "Sample.trg";
    std::string trigger = ReadFile(trg);
    const std::string oldPath = "Path=" + ircmaker::Win(m / "ALPHA SET", true);
    ASSERT_NE(trigger.find(oldPath), std::string::npos);
    trigger.replace(trigger.find(oldPath), oldPath.size(), "Path=M:\\ALPHA SET\\");
    ircmaker::WriteText(trg, trigger);
    ircmaker::WriteText(irc / "nimbar" / "Settings" / "NMC_Paths.ini",
                        "[DefaultTriggers]\r\nCollectionPath=M:\\\r\nCSVPath=" + ircmaker::Win(irc / "csv", true) +
                            "\r\nReportPath=" + ircmaker::Win(irc / "reports", true) + "\r\n");
    ircmaker::WriteText(irc / "nimbar" / "Settings" / "NMC_Settings.ini",
                        "[SpaceManager]\r\nRun=0\r\nThreshold=" + std::to_string(freeGB + 2) +
                            "\r\nMoveFrom=M\r\nMoveTo=N\r\n");
    ircmaker::WriteText(work / "bin" / "nimbarcheck.ini",
                        "[Drives]\r\nM=" + m.string() + "\r\nN=" + n.string() + "\r\n");
    const fs::path first = work / "first.txt", second = work / "second.txt";
    Program p(work / "home", irc,
              {"wait-fill", "mark *", "key F5", "wait-idle",  // checked: its size is known
               // The command of Ctrl+Shift+Alt+R, then the window is busy while
               // the move and the run after it go on: the move's new folder
               // reaches the record only after that run.
               "command 33001", "busy 4000", "wait-idle",
               UntilLog("Simple collection manager is Moving ALPHA SET to N:\\"), "dump " + first.string(),
               "key Ctrl+Shift+Alt+R", "wait-idle", UntilLine("task\tEmpty"), "dump " + second.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    const Dump d = ReadDump(first);
    std::string logText;
    for (const std::string& l : d.log) logText += l + "\n";
    EXPECT_TRUE(d.LogHas("Simple collection manager is Moving ALPHA SET to N:\\")) << logText;
    EXPECT_TRUE(fs::exists(n / "Alpha" / "a.bin")) << "moved to its default folder on N:";
    EXPECT_FALSE(fs::exists(m / "ALPHA SET")) << "nothing is made again at the old place";
    const Dump again = ReadDump(second);
    EXPECT_FALSE(again.LogHas("still where it was")) << "the run after the move knew where the move had left it";
    EXPECT_EQ(std::count_if(again.log.begin(), again.log.end(),
                            [](const std::string& l) { return l.find("is Moving") != std::string::npos; }),
              1)
        << "on N: it is not moved again";
    EXPECT_EQ(again.tasks, std::vector<std::string>{"Empty"});
}

// "Hunt" on an offline collection: after the user's yes nothing is placed
// into it, and the found files its CSV lists leave the hunt folder for the
// Trash (an archive as it was, its rewritten copy taking its place); the
// online collection beside it gets its missing file.
TEST_F(ProgramTest, AHuntIntoAnOfflineCollectionSendsWhatItListsToTheTrash) {
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    AddTriggerKeys(trigger, "Cars", "status=Off\r\n");
    const fs::path hunt = work / "hunt";
    ircmaker::WriteText(hunt / "beetle copy.jpg", std::string(7000, 'b'));  // Cars lists it
    ircmaker::WriteText(hunt / "eagle.jpg", std::string(6300, 'e'));        // Birds misses it
    ircmaker::WriteText(hunt / "stranger.jpg", "nobody's");
    {
        int err = 0;
        zip_t* z = zip_open((hunt / "pack.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        const std::string mini(8100, 'm'), notes = "notes";
        zip_file_add(z, "mini.jpg", zip_source_buffer(z, mini.data(), mini.size(), 0), 0);
        zip_file_add(z, "notes.txt", zip_source_buffer(z, notes.data(), notes.size(), 0), 0);
        ASSERT_EQ(zip_close(z), 0);
    }
    const fs::path done = work / "done.txt";
    Program p(work / "home", folder,
              {"on-dialog huntfolders set folders " + ircmaker::Win(hunt, true), "on-dialog huntfolders press ok",
               "wait-fill", "mark *", "answer yes", "command 32774", "wait-idle",
               UntilLog("Deleted 1 dupes - Deleted 1 dupes in zip files"), "dump " + done.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    const Dump d = ReadDump(done);
    ASSERT_FALSE(d.asked.empty());
    EXPECT_EQ(d.asked[0], "You are hunting into offline collection(s)|Found files in offline collection(s) will be "
                          "deleted||Continue?");
    const fs::path trash = work / "home" / "data" / "Trash" / "files";
    EXPECT_FALSE(fs::exists(hunt / "beetle copy.jpg"));
    EXPECT_EQ(FileText(trash / "beetle copy.jpg"), std::string(7000, 'b'));
    EXPECT_TRUE(fs::exists(hunt / "stranger.jpg"));
    // The archive without the entry Cars lists; the Trash holds it as it was.
    auto names = [](const fs::path& zipPath) {
        std::vector<std::string> out;
        int err = 0;
        if (zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &err)) {
            for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) out.push_back(zip_get_name(z, i, 0));
            zip_discard(z);
        }
        return out;
    };
    EXPECT_EQ(names(hunt / "pack.zip"), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(names(trash / "pack.zip"), (std::vector<std::string>{"mini.jpg", "notes.txt"}));
    // Nothing went into the offline collection; the online one got its file.
    EXPECT_FALSE(fs::exists(folder / "collections" / "Cars" / "beetle copy.jpg"));
    EXPECT_EQ(FileText(folder / "collections" / "Birds" / "eagle.jpg"), std::string(6300, 'e'));
    EXPECT_FALSE(fs::exists(hunt / "eagle.jpg")) << "moved: its folder deletes found files";
    EXPECT_TRUE(d.LogHas("Deleted 1 dupes - Deleted 1 dupes in zip files")) << "the summary counts them";
}

// "Auto hunt paths" on the Preferences' first page opens the list of the
// autohunt folders: OK writes them with their options, and the load that
// follows the Preferences' OK turns each into an autohunt rule.
TEST_F(ProgramTest, TheAutohuntFolderListOpensFromThePreferencesAndItsFoldersBecomeRules) {
    const fs::path opened = work / "opened.txt", done = work / "done.txt";
    const std::string autoFolder = ircmaker::Win(work / "incoming", true);
    Program p(work / "home", folder,
              {"on-dialog preferences press autohuntpaths", "on-dialog preferences press ok",
               "on-dialog autohuntpaths dump " + opened.string(),
               "on-dialog autohuntpaths screenshot " + Shot("autohunt-paths.png").string(),
               "on-dialog autohuntpaths set folders " + autoFolder, "on-dialog autohuntpaths set huntzip 1",
               "on-dialog autohuntpaths set autobeforeleech 1", "on-dialog autohuntpaths press ok",
               "wait-fill", "wait-idle", "command 32772", "wait-idle", "dump " + done.string(), "close"});
    ASSERT_EQ(p.Wait(90s), 0);
    const std::string dialog = FileText(opened);
    EXPECT_NE(dialog.find("dialog\tautohuntpaths"), std::string::npos) << dialog;
    for (const char* box : {"deletefound", "deletefoundzip", "huntzip", "huntrar", "autobeforeleech"})
        EXPECT_NE(dialog.find(std::string("control\t") + box + "\t"), std::string::npos) << box << "\n" << dialog;
    const fs::path settings = folder / "nimbar" / "Settings";
    EXPECT_NE(FileText(settings / "NMC_Settings.ini").find("MRUDir0=" + autoFolder), std::string::npos)
        << "the folder is remembered";
    EXPECT_EQ(IniValue(settings / "NMC_Settings.ini", "Settings", "MakeAutoHunt"), "1");
    EXPECT_EQ(FileText(settings / "NMC_Settings.ini").find("AutoHuntDir0"), std::string::npos)
        << "the load has taken the old list";
    std::string upper = autoFolder;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string paths = FileText(settings / "NMC_Paths.ini");
    EXPECT_NE(paths.find("\"*\"," + upper), std::string::npos) << paths;
}

// A list or the settings file that is a pipe, a device, 100 MB without a
// line end or a 1 TB sparse file never holds the start: the window comes up,
// a file that is no plain file (or too large to be settings or a list) is
// named in red, and the long line is never held whole. The 1 TB list is
// refused whether or not the trigger holds its count.
TEST_F(ProgramTest, APipeADeviceOrAnEndlessLineAsListOrSettingsNeverHoldsTheStart) {
    enum Kind { kPipe, kDevice, kEndless, kSparse, kSparseCounted };
    struct Case {
        const char* name;
        bool settings;  // else the list of Birds
        Kind kind;
    };
    const Case cases[] = {
        {"list pipe", false, kPipe},         {"list device", false, kDevice},
        {"list endless", false, kEndless},   {"settings pipe", true, kPipe},
        {"settings device", true, kDevice},  {"settings endless", true, kEndless},
        {"list of 1 TB", false, kSparse},    {"list of 1 TB, its count in the trigger", false, kSparseCounted},
    };
    // What a start on the sample holds at most; a start may take 64 MB more,
    // far less than a 100 MB file held whole.
    long usualKb = 0;
    {
        const fs::path dump = work / "usual.txt";
        Program p(work / "home", folder, {"wait-fill", "dump " + dump.string(), "close"});
        ASSERT_EQ(p.Wait(120s), 0);
        usualKb = ReadDump(dump).peakMemoryKb;
        ASSERT_GT(usualKb, 0);
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = work / ("case" + std::to_string(n++));
        const fs::path irc = root / "ircclient";
        const fs::path trigger = ircmaker::Make(irc, ircmaker::Sample());
        const fs::path list = irc / "csv" / "Birds.csv";
        fs::path odd = c.settings ? irc / "nimbar" / "Settings" / "NMC_Settings.ini" : list;
        fs::create_directories(odd.parent_path());
        fs::remove(odd);
        if (c.kind == kPipe) {
            ASSERT_EQ(mkfifo(odd.c_str(), 0644), 0);
        } else if (c.kind == kEndless) {
            std::ofstream(odd, std::ios::binary).put('x');
            fs::resize_file(odd, 100u << 20);  // NUL bytes: no line end anywhere
        } else if (c.kind == kSparse || c.kind == kSparseCounted) {
            std::ofstream(odd, std::ios::binary).put('x');
            fs::resize_file(odd, uintmax_t(1) << 40);  // as truncate -s 1T makes it: no block written
            if (c.kind == kSparseCounted) {
                std::string trg = FileText(trigger);
                trg.insert(trg.find("[Birds]\r\n") + 9, "CSVCount=3\r\n");
                ircmaker::WriteText(trigger, trg);
            }
        } else if (c.settings) {
            fs::create_symlink("/dev/zero", odd);
        } else {
            // The trigger's csv= names the device itself.
            std::string trg = FileText(trigger);
            const std::string was = "csv=" + ircmaker::Win(list);
            trg.replace(trg.find(was), was.size(), "csv=" + ircmaker::Win("/dev/zero"));
            ircmaker::WriteText(trigger, trg);
            odd = "/dev/zero";
        }
        const fs::path dump = root / "dump.txt";
        Program p(root / "home", irc, {"wait-fill", "dump " + dump.string(), "close"});
        ASSERT_EQ(p.Wait(120s), 0);
        const Dump d = ReadDump(dump);
        EXPECT_TRUE(d.shown);
        EXPECT_TRUE(d.Row("Cars")) << "the other collection is listed";
        if (c.kind != kEndless || c.settings) {
            EXPECT_EQ(d.LogColor(odd.filename().string() + ": not read"), 4) << "named in red";
        }
        EXPECT_LT(d.peakMemoryKb, usualKb + 64 * 1024) << "no file held whole; a usual start holds " << usualKb;
    }
}

namespace {

// Another program beside the test (python3, with an argument vector), ended
// and reaped with the object.
class Helper {
public:
    Helper(const std::string& code, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"python3", "-c", code};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    ~Helper() {
        if (Running()) kill(pid, SIGKILL);
        if (pid > 0 && !ended) waitpid(pid, nullptr, 0);
    }
    bool Running() {
        if (pid <= 0 || ended) return false;
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
        return !ended;
    }
    bool WaitEnd(std::chrono::seconds limit) {
        for (auto until = std::chrono::steady_clock::now() + limit; Running() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(20ms);
        return !Running();
    }
    pid_t pid = -1;

private:
    bool ended = false;
};

// Holds the lock of each folder given (flock, as the script's writers take
// it) from the creation of the file `held` until the file `release` exists
// (at most two minutes).
const char* const kHoldFolderLocks = R"(import fcntl, os, sys, time
*folders, held, release = sys.argv[1:]
fds = [os.open(f, os.O_RDONLY) for f in folders]
for fd in fds:
    fcntl.flock(fd, fcntl.LOCK_EX)
open(held, 'w').close()
end = time.time() + 120
while not os.path.exists(release) and time.time() < end:
    time.sleep(0.02)
)";

// Writes a line to the file piece by piece, without a pause the length of
// a settle wait, for `seconds`; `started` once the first piece is written.
const char* const kNeverPausingWriter = R"(import os, sys, time
path, seconds, started = sys.argv[1], float(sys.argv[2]), sys.argv[3]
end = time.time() + seconds
n = 0
fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
while time.time() < end:
    os.write(fd, b'NB_Script %d' % n)
    if n == 0:
        open(started, 'w').close()
    time.sleep(0.002)
    os.write(fd, b'\r\n')
    time.sleep(0.002)
    n += 1
)";

// The lines of a file that hold `part`, in order.
std::vector<std::string> LinesWith(const fs::path& file, const std::string& part) {
    std::vector<std::string> out;
    std::ifstream in(file, std::ios::binary);
    for (std::string l; std::getline(in, l);)
        if (l.find(part) != std::string::npos) out.push_back(l.substr(0, l.find('\r')));
    return out;
}

std::vector<std::string> TwelveWhereIs() {
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i) {
        lines.push_back("NB_WhereIs BIRDS");
        lines.push_back("NB_WhereIs CARS");
    }
    return lines;
}

}  // namespace

// Another program holds the lock of the Settings and triggers folders from
// before the start: the window opens and answers while it does, says after
// a few seconds that its changes are kept, and what it wrote meanwhile (its
// settings at the start, 12 Where Is commands) is in the files once the
// lock frees.
TEST_F(ProgramTest, TheWindowAnswersWhileAnotherProgramHoldsTheFolderLocks) {
    const fs::path settings = folder / "nimbar" / "Settings", triggers = folder / "nimbar" / "triggers";
    const fs::path held = work / "held", release = work / "release";
    const fs::path started = work / "started.txt", asked = work / "asked.txt", done = work / "done.txt";
    const fs::path commandFile = settings / "NimbarRemoteCommands.txt";
    ASSERT_FALSE(fs::exists(settings / "NMC_Settings.ini"));
    Helper locker(kHoldFolderLocks, {settings.string(), triggers.string(), held.string(), release.string()});
    ASSERT_TRUE(WaitForFile(held, 30s)) << "the locks were not taken";

    std::vector<std::string> script = {"dump " + started.string(), "wait-fill", "select 0 1"};
    for (int i = 0; i < 6; ++i) script.push_back("command 32997");  // Where Is, on both rows
    // Said once the other program has held the changes up a few seconds.
    script.push_back(UntilLog("the change is kept and made as soon as it can be: another program holds the lock"));
    script.insert(script.end(), {"dump " + asked.string(), "wait-file " + release.string(),
                                 "wait-file-lines 12 NB_WhereIs " + commandFile.string(),
                                 "wait-file-lines 1 Minimize2Tray " + (settings / "NMC_Settings.ini").string(),
                                 // (said by the writer once the lines are on disk: it may come a moment later)
                                 UntilLog("NimbarRemoteCommands.txt: the changes kept for it are written"),
                                 "dump " + done.string(), "close"});
    Program p(work / "home", folder, script);
    // Each dump arrives while the locks are still held: the start and the
    // commands waited for neither.
    ASSERT_TRUE(WaitForFile(started, 90s)) << "the window did not answer at the start";
    EXPECT_TRUE(locker.Running());
    ASSERT_TRUE(WaitForFile(asked, 60s)) << "the window did not answer after Where Is";
    EXPECT_TRUE(locker.Running());
    EXPECT_FALSE(fs::exists(commandFile)) << "written under another program's lock";
    const Dump whileHeld = ReadDump(asked);
    EXPECT_TRUE(whileHeld.LogHas("the change is kept and made as soon as it can be: another program holds the lock of "
                                 "the folder " + settings.string()));

    std::ofstream(release).close();
    ASSERT_TRUE(locker.WaitEnd(30s));
    ASSERT_EQ(p.Wait(90s), 0);
    // The commands in the order asked, the start's settings written.
    EXPECT_EQ(LinesWith(commandFile, "NB_WhereIs"), TwelveWhereIs());
    std::ifstream in(settings / "NMC_Settings.ini", std::ios::binary);
    const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(ini.find("EnablePriority=0\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Minimize2Tray=0\r\n"), std::string::npos) << ini;
    const Dump after = ReadDump(done);
    EXPECT_TRUE(after.LogHas("NimbarRemoteCommands.txt: the changes kept for it are written"));
    EXPECT_FALSE(after.LogHas("dropped"));
    EXPECT_FALSE(after.LogHas("Could be corrupted"));
}

// Where Is is asked 20 times while another program holds the Settings
// folder's lock, and the program is closed before it lets go: the close
// says what it waits for, and each command it could not write is named in
// a red line of the console log file (Log2File=1), as is every other change
// it drops.
TEST_F(ProgramTest, CommandsDroppedAtACloseUnderAnotherProgramsLockAreNamedInTheConsoleLogFile) {
    const fs::path settings = folder / "nimbar" / "Settings";
    const fs::path held = work / "held", release = work / "release", asked = work / "asked.txt";
    const fs::path commandFile = settings / "NimbarRemoteCommands.txt";
    ircmaker::WriteText(settings / "NMC_Settings.ini", "[Settings]\r\nLog2File=1\r\n");
    Helper locker(kHoldFolderLocks, {settings.string(), held.string(), release.string()});
    ASSERT_TRUE(WaitForFile(held, 30s)) << "the lock was not taken";
    std::vector<std::string> script = {"wait-fill", "select 0 1"};
    for (int i = 0; i < 10; ++i) script.push_back("command 32997");  // Where Is, on both rows
    script.insert(script.end(), {"dump " + asked.string(), "close"});
    Program p(work / "home", folder, script);
    ASSERT_EQ(p.Wait(90s), 0);
    EXPECT_TRUE(locker.Running()) << "the close came while the lock was held";
    std::ofstream(release).close();
    ASSERT_TRUE(locker.WaitEnd(30s));
    EXPECT_FALSE(fs::exists(commandFile)) << "written under another program's lock";

    std::string log;
    for (const auto& e : fs::directory_iterator(work / "bin" / "Log")) log += ReadFile(e.path());
    EXPECT_NE(log.find("kept for later (the files were busy) before the program ends"), std::string::npos) << log;
    // Each command by itself, in the order asked.
    const std::string dropped = "NimbarRemoteCommands.txt: 20 kept changes are dropped (the program closed before it "
                                "could be written): ";
    const size_t at = log.find(dropped);
    ASSERT_NE(at, std::string::npos) << log;
    std::string named = log.substr(at + dropped.size(), log.find('\r', at) - at - dropped.size());
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += std::string(i ? ", " : "") + "\"NB_WhereIs BIRDS\", \"NB_WhereIs CARS\"";
    EXPECT_EQ(named, expected);
    EXPECT_NE(log.find("NMC_Settings.ini: "), std::string::npos) << "the start's settings, dropped too, are named";

    // The console that said it was closing: the next start says it again,
    // in red in its console, and then forgets it.
    const fs::path notWritten = work / "bin" / "Log" / "NotWrittenAtClose.txt";
    ASSERT_TRUE(fs::exists(notWritten));
    EXPECT_NE(ReadFile(notWritten).find(dropped), std::string::npos) << ReadFile(notWritten);
    const fs::path again = work / "again.txt";
    Program next(work / "home", folder, {"wait-fill", "dump " + again.string(), "close"});
    ASSERT_EQ(next.Wait(90s), 0);
    const Dump said = ReadDump(again);
    EXPECT_TRUE(said.LogHas("When the program last closed, "));
    EXPECT_TRUE(said.LogHas(dropped));
    EXPECT_FALSE(fs::exists(notWritten));
}

// A script-like writer adds to the command file without a pause while
// Where Is is asked 12 times: the window answers while it writes, and the
// commands arrive whole and in order.
TEST_F(ProgramTest, WhereIsKeepsTheWindowFreeWhileAWriterNeverPauses) {
    const fs::path commandFile = folder / "nimbar" / "Settings" / "NimbarRemoteCommands.txt";
    const fs::path ready = work / "ready.txt", go = work / "go", asked = work / "asked.txt";
    std::vector<std::string> script = {"wait-fill", "dump " + ready.string(), "wait-file " + go.string(), "select 0 1"};
    for (int i = 0; i < 6; ++i) script.push_back("command 32997");
    script.insert(script.end(), {"dump " + asked.string(), "wait-file-lines 12 NB_WhereIs " + commandFile.string(),
                                 "close"});
    Program p(work / "home", folder, script);
    ASSERT_TRUE(WaitForFile(ready, 90s));
    Helper writer(kNeverPausingWriter, {commandFile.string(), "20", go.string()});
    ASSERT_TRUE(WaitForFile(asked, 60s)) << "the window did not answer";
    EXPECT_TRUE(writer.Running()) << "the window answered only once the writer had stopped";
    ASSERT_TRUE(writer.WaitEnd(60s));
    ASSERT_EQ(p.Wait(90s), 0);
    // Each command on a line of its own, in order. A writer that never
    // pauses can begin a line in the very instant the first command goes in,
    // before the program has seen it write (a loaded machine): that one copy
    // is glued to the writer's line, and the command is then added again on
    // a line of its own; at most once, and never a command lost.
    std::vector<std::string> own, glued;
    for (const std::string& line : LinesWith(commandFile, "NB_WhereIs"))
        (line.rfind("NB_WhereIs ", 0) == 0 ? own : glued).push_back(line);
    EXPECT_EQ(own, TwelveWhereIs());
    EXPECT_LE(glued.size(), 1u) << ::testing::PrintToString(glued);
    for (const std::string& line : glued)
        EXPECT_EQ(line.substr(line.find("NB_WhereIs")), "NB_WhereIs BIRDS") << "only the first command may meet it";
}

// Where Is is asked 12 times while a script-like writer adds to the command
// file without a pause, and the program closes while it still writes: each
// question the console says was asked is in the file, the others are said
// as kept, and the close names in the console log file each one it drops.
TEST_F(ProgramTest, WhereIsSaysAskedOnlyForWhatIsInTheCommandFileAndTheCloseNamesWhatItDrops) {
    const fs::path settings = folder / "nimbar" / "Settings";
    const fs::path commandFile = settings / "NimbarRemoteCommands.txt";
    const fs::path ready = work / "ready.txt", go = work / "go", asked = work / "asked.txt";
    ircmaker::WriteText(settings / "NMC_Settings.ini", "[Settings]\r\nLog2File=1\r\n");
    std::vector<std::string> script = {"wait-fill", "dump " + ready.string(), "wait-file " + go.string(), "select 0 1"};
    for (int i = 0; i < 6; ++i) script.push_back("command 32997");  // Where Is, on both rows
    script.insert(script.end(), {"dump " + asked.string(), "close"});
    Program p(work / "home", folder, script);
    ASSERT_TRUE(WaitForFile(ready, 90s));
    Helper writer(kNeverPausingWriter, {commandFile.string(), "300", go.string()});
    ASSERT_EQ(p.Wait(120s), 0);
    EXPECT_TRUE(writer.Running()) << "the close came while the writer wrote";

    // What the console said of each question, by collection.
    const Dump d = ReadDump(asked);
    std::map<std::string, int> said, kept, inFile, dropped;
    for (const std::string& line : d.log)
        for (const std::string name : {"BIRDS", "CARS"}) {
            said[name] += line.find("Asked the script where " + name + " is") != std::string::npos;
            kept[name] += line.find("Where is " + name) != std::string::npos &&
                          line.find(": the question is kept until the script's command file can be written") !=
                              std::string::npos;
        }
    for (const std::string& line : LinesWith(commandFile, "NB_WhereIs")) ++inFile[line];
    std::string log;
    for (const auto& e : fs::directory_iterator(work / "bin" / "Log")) log += ReadFile(e.path());
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("NimbarRemoteCommands.txt: ") != std::string::npos && line.find(" dropped (") != std::string::npos)
            for (const std::string name : {"BIRDS", "CARS"})
                for (size_t at = 0; (at = line.find("\"NB_WhereIs " + name + "\"", at)) != std::string::npos; ++at)
                    ++dropped[name];
    for (const std::string name : {"BIRDS", "CARS"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(said[name] + kept[name], 6) << "each question said once, as asked or as kept";
        EXPECT_EQ(inFile["NB_WhereIs " + name], said[name] + kept[name] - dropped[name])
            << "in the file: each one asked, and each kept one not dropped";
        EXPECT_GE(inFile["NB_WhereIs " + name], said[name]);
    }
    // (A line the writer began just as a question went in keeps that copy
    // glued to it, and the question is added again on a line of its own:
    // only whole lines are questions the script reads.)
    EXPECT_EQ(inFile["NB_WhereIs BIRDS"] + inFile["NB_WhereIs CARS"] + dropped["BIRDS"] + dropped["CARS"], 12)
        << "every question written or named as dropped\n" << log;
}

// Move CSV... while another program holds the trigger folder's lock: the
// command goes to the task list as a task that waits for the lock, the
// window answers meanwhile, and the list is moved, and named where it is,
// once the lock is let go.
TEST_F(ProgramTest, MoveCsvWaitsForTheTriggerFoldersLockAsATaskAndTheWindowAnswersMeanwhile) {
    const fs::path triggers = folder / "nimbar" / "triggers", chosen = work / "chosen";
    const fs::path held = work / "held", release = work / "release";
    const fs::path waiting = work / "waiting.txt", answered = work / "answered.txt", done = work / "done.txt";
    fs::create_directories(chosen);
    const std::string list = ReadText(folder / "csv" / "Birds.csv");
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Settings.ini",
                        "[Path]\r\nMoveCSVPath=" + ircmaker::Win(chosen, true) + "\r\n");
    Helper locker(kHoldFolderLocks, {triggers.string(), held.string(), release.string()});
    ASSERT_TRUE(WaitForFile(held, 30s)) << "the lock was not taken";

    // The task's row says why it waits, while it waits.
    const std::string why = "waiting for the script to let go of " + ircmaker::Win(triggers, true);
    Program p(work / "home", folder,
              {"on-dialog * press ok", "wait-fill", "select 0", UntilLine("selected\t0"), "post-command 32915",
               "wait-running", "wait-until ^task\t" + Literal("Move CSV of BIRDS (" + why + ")") + "$",
               "dump " + waiting.string(), "select 1", UntilLine("selected\t1"),
               "dump " + answered.string(), "wait-file " + release.string(), "wait-idle",
               UntilLog("CSV for BIRDS was successfully moved"), "dump " + done.string(), "close"});
    // The window answers while the task waits for the lock.
    ASSERT_TRUE(WaitForFile(answered, 90s)) << "the window did not answer while the move waited";
    EXPECT_TRUE(locker.Running()) << "the lock was held throughout";
    const Dump whileHeld = ReadDump(waiting);
    ASSERT_FALSE(whileHeld.tasks.empty());
    EXPECT_EQ(whileHeld.tasks[0], "Move CSV of BIRDS (" + why + ")") << "the move is in the task list, saying why it waits";
    EXPECT_FALSE(whileHeld.LogHas("stays locked")) << "nothing refused";
    EXPECT_EQ(ReadText(folder / "csv" / "Birds.csv"), list) << "nothing moved under another program's lock";
    EXPECT_FALSE(fs::exists(chosen / "Birds.csv"));

    std::ofstream(release).close();
    ASSERT_TRUE(locker.WaitEnd(30s));
    ASSERT_EQ(p.Wait(90s), 0);
    EXPECT_EQ(ReadText(chosen / "Birds.csv"), list);
    EXPECT_FALSE(fs::exists(folder / "csv" / "Birds.csv"));
    const std::string trigger = ReadText(triggers / "Sample.trg");
    EXPECT_NE(trigger.find("csv=\"" + ircmaker::Win(chosen / "Birds.csv") + "\"\r\n", trigger.find("[Birds]")),
              std::string::npos)
        << "the record names the list where it is\n"
        << trigger;
    const Dump after = ReadDump(done);
    EXPECT_FALSE(after.LogHas("is not moved"));
}

// The close waits for a task that never looks at its stop, and the profile
// writer stops for good inside a write (a dead disk): it was given the
// start's settings, kept while another program held the Settings folder's
// lock. Quit now, or a second close, ends the program within seconds all
// the same, saying which step it gave up.
TEST_F(ProgramTest, QuitNowAndASecondCloseEndTheProgramWhateverItsThreadsDo) {
    for (const std::string second : {"click-closing-notice", "close"}) {
        SCOPED_TRACE(second);
        // Each case on a folder of its own: the write the case before held
        // is whole on disk, and the start after it names it as its file.
        if (second != "click-closing-notice") {
            TearDown();
            SetUp();
        }
        const fs::path settings = folder / "nimbar" / "Settings";
        const fs::path run = work / second;
        const fs::path held = run / "held", release = run / "release", stuck = run / "writer-stuck";
        const fs::path waiting = run / "waiting.txt", err = run / "err.txt";
        fs::create_directories(run);
        Helper locker(kHoldFolderLocks, {settings.string(), held.string(), release.string()});
        ASSERT_TRUE(WaitForFile(held, 30s)) << "the lock was not taken";
        Program p(run / "home", folder,
                  {"hold-profile-writes " + stuck.string(), "wait-fill", "queue-stubborn 600000", "wait-running",
                   "answer yes", "close", "wait-closing", "dump " + waiting.string(), "wait-file " + stuck.string(),
                   second},
                  {}, {}, {}, {.standardError = err});
        ASSERT_TRUE(WaitForFile(waiting, 90s)) << "the close did not wait for the task";
        // The lock goes: the writer takes the kept settings, and stops in their write.
        std::ofstream(release).close();
        ASSERT_TRUE(locker.WaitEnd(30s));
        ASSERT_TRUE(WaitForFile(stuck, 60s)) << "the writer never wrote the kept settings";
        // (The task sleeps ten minutes and the writer for ever: an end within
        // the wait is the last resort's.)
        ASSERT_EQ(p.Wait(60s), 0) << ReadText(err);
        // The held write is given up; the rest of the close goes on.
        const std::string said = ReadText(err);
        const auto keptBound = plat::kKeptChangesCloseBound + std::chrono::milliseconds(2000);
        EXPECT_NE(said.find("NimbarCheck: writing the changes kept for later did not end within " +
                            std::to_string(keptBound.count()) + " ms; the close goes on without it"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("NimbarCheck: the running task did not end; the program ends without cleaning up"),
                  std::string::npos)
            << said;
    }
}

// A task thread held still for good, as a debugger or a write to a dead
// disk holds one, keeping the standard error stream's lock (its write had
// begun). Quit now or a second close ends the program within the bound of
// the close (8 s) all the same, measured from that step to the process's
// end. Held with the task queue's lock as well, taken once it was told to
// stop: the close does not wait for that lock, and whatever of the window
// may still stand still on it, the close's watch, armed at the close's
// first step, ends the program within the bound of that step.
TEST_F(ProgramTest, TheCloseEndsWithinItsBoundWhateverAHeldTaskThreadKeeps) {
    constexpr auto kBound = 8s, kSlack = 6s;
    struct Case {
        const char* name;
        bool queueLock;
        const char* second;  // once the close waits for the task
        const char* said;    // on stderr
    };
    const Case cases[] = {
        {"quit-now", false, "click-closing-notice", "; the program ends"},
        {"second-close", false, "close", "; the program ends"},
        {"queue-lock", true, "click-closing-notice", "; the program ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path run = work / c.name;
        const fs::path held = run / "held", waiting = run / "waiting.txt", err = run / "err.txt";
        fs::create_directories(run);
        std::vector<std::string> script = {"wait-fill", "queue-held " + held.string() + (c.queueLock ? " queue" : ""),
                                           "wait-running", "answer yes", "close"};
        // (No dump while the queue's lock is held: it reads the queue.)
        if (c.queueLock) script.insert(script.end(), {"wait-closing", c.second});
        else script.insert(script.end(), {"wait-closing", "dump " + waiting.string(), c.second});
        Program p(run / "home", folder, script, {}, {}, {}, {.standardError = err});
        // From the second close, or from the stop (the first close's "yes")
        // when the task holds the queue's lock.
        const fs::path& from = c.queueLock ? held : waiting;
        ASSERT_TRUE(WaitForFile(from, 90s)) << ReadText(err);
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = p.Wait(60s);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(rc, 0) << ReadText(err);
        EXPECT_LT(took, kBound + kSlack) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                         << " ms\n" << ReadText(err);
        EXPECT_NE(ReadText(err).find(c.said), std::string::npos) << ReadText(err);
    }
}

namespace {
// A test disk's FUSE daemon held (SIGSTOP) from Stop() until Resume(): the
// disk does not answer, as a share whose server went away. Whatever way the
// test leaves the scope, a failed assertion too, the disk answers again;
// made after the Program, it does so before the program is ended.
class DiskHold {
public:
    explicit DiskHold(pid_t daemon) : daemon(daemon) {}
    ~DiskHold() {
        if (held) kill(daemon, SIGCONT);
    }
    DiskHold(const DiskHold&) = delete;
    DiskHold& operator=(const DiskHold&) = delete;
    // Whether the signal went (never to a process group: 0 is no daemon).
    bool Stop() { return held = daemon > 0 && kill(daemon, SIGSTOP) == 0; }
    bool Resume() {
        held = false;
        return daemon > 0 && kill(daemon, SIGCONT) == 0;
    }

private:
    pid_t daemon;
    bool held = false;
};

// The window answers three pings in a row (each ping file answered with its
// ".pong") while a disk does not answer; `eachRound` runs after each answer.
::testing::AssertionResult AnswersThreePings(const fs::path& ping, const std::function<void()>& eachRound = {}) {
    for (int round = 0; round < 3; ++round) {
        fs::remove(fs::path(ping.string() + ".pong"));
        std::ofstream(ping).close();
        if (!WaitForFile(ping.string() + ".pong", 10s))
            return ::testing::AssertionFailure() << "the window did not answer while the disk hung";
        if (eachRound) eachRound();
    }
    return ::testing::AssertionSuccess();
}

// While a disk does not answer: the program writes `shown` (a dump, a
// picture) within `limit`, then its window answers three pings in a row.
::testing::AssertionResult ShowsAndAnswers(const fs::path& shown, std::chrono::seconds limit, const fs::path& ping,
                                           const fs::path& err) {
    if (!WaitForFile(shown, limit))
        return ::testing::AssertionFailure() << "no " << shown.filename() << ": the window waited for the disk\n"
                                             << ReadText(err);
    return AnswersThreePings(ping);
}

// A dialog's dumps "shown<k>", one each time the test lets its script go on
// with "more<k>", until one no longer holds `reading`: that dump, and whether
// it came. `whenRead` runs before the rounds left are let go.
struct DumpsRead {
    std::string shown;
    bool read = false;
};
DumpsRead DumpsUntilRead(const fs::path& run, int rounds, const std::string& reading, const fs::path& err,
                         const std::function<void()>& whenRead = {}) {
    DumpsRead d;
    int k = 0;
    for (; k < rounds && !d.read; ++k) {
        const fs::path at = run / ("shown" + std::to_string(k));
        if (!WaitForFile(at, 60s)) {
            ADD_FAILURE() << "no dump " << at << "\n" << ReadText(err);
            break;
        }
        d.shown = ReadText(at);
        d.read = d.shown.find(reading) == std::string::npos;
        if (!d.read) {
            std::this_thread::sleep_for(50ms);
            std::ofstream(run / ("more" + std::to_string(k))).close();
        }
    }
    if (d.read && whenRead) whenRead();
    for (int rest = std::max(0, k - 1); rest < rounds; ++rest) std::ofstream(run / ("more" + std::to_string(rest))).close();
    return d;
}
}  // namespace

// The program's cache folder lies on a disk whose server stops answering
// (its FUSE daemon stopped) just before the close, which saves the smart
// cache there: the window thread never waits for it. The closing notice
// shows and the window answers while the close waits; the program ends once
// the disk answers again, or past the close's bound all the same, saying on
// standard error and at the next start what it could not write.
TEST_F(ProgramTest, TheCloseNeverHoldsTheWindowOnADiskThatDoesNotAnswer) {
    struct Case {
        const char* name;
        bool answersAgain;  // the disk answers again once the window has answered
    };
    const Case cases[] = {{"answers-again", true}, {"never-answers", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path run = work / c.name;
        // (The program runs beside its home: run/bin.)
        ExfatDisk disk(run / "bin" / "Cache", run / "image" / "exfat.img");
        if (!disk.mounted) GTEST_SKIP() << disk.why;
        const pid_t daemon = disk.Daemon();
        ASSERT_GT(daemon, 0);
        const fs::path log = folder / "nimbar" / "DownloadLogs" / "FileDownloads.log";
        ircmaker::WriteText(log, "");
        const fs::path ready = run / "ready.txt", stopped = run / "stopped", ping = run / "ping";
        const fs::path err = run / "err.txt";
        Program p(run / "home", folder,
                  {"wait-smartcache BIRDS", "dump " + ready.string(), "answer-pings " + ping.string(),
                   "wait-file " + stopped.string(), "close"},
                  {}, {}, {}, {.standardError = err});
        for (int i = 0; i < 120 && !fs::exists(ready); ++i) {
            std::ofstream(log, std::ios::binary | std::ios::app) << "COLLECT:Birds\t2\t3\tFILEREL:\\robin.jpg\n";
            std::this_thread::sleep_for(500ms);
        }
        ASSERT_TRUE(fs::exists(ready)) << ReadText(err);
        DiskHold hold(daemon);
        ASSERT_TRUE(hold.Stop());
        std::ofstream(stopped).close();
        const auto closed = std::chrono::steady_clock::now();
        // The close waits for the disk: the window answers and says so.
        const auto stillClosing = [&] { EXPECT_EQ(p.Wait(0s), -1) << "the close did not wait for the disk"; };
        ASSERT_TRUE(AnswersThreePings(ping, stillClosing));
        const std::string pong = ReadText(ping.string() + ".pong");
        EXPECT_NE(pong.find("closing\t1\n"), std::string::npos) << pong;
        EXPECT_NE(pong.find("closingnotice\t1\tNimbarCheck is closing. It saves its files and ends by itself."),
                  std::string::npos)
            << pong;
        const fs::path notWritten = run / "bin" / "Log" / "NotWrittenAtClose.txt";
        if (c.answersAgain) {
            ASSERT_TRUE(hold.Resume());
            ASSERT_EQ(p.Wait(30s), 0) << ReadText(err);
            bool packed = false;
            for (const auto& e : fs::directory_iterator(run / "bin" / "Cache"))
                packed = packed || strcasecmp(e.path().filename().c_str(), "birds.zip") == 0;
            EXPECT_TRUE(packed) << "the smart cache was saved once the disk answered\n" << ReadText(err);
            EXPECT_FALSE(fs::exists(notWritten)) << ReadText(notWritten);
            continue;
        }
        // Past the bound the close ends without the disk.
        const int rc = p.Wait(60s);
        const auto took = std::chrono::steady_clock::now() - closed;
        EXPECT_EQ(rc, 0) << ReadText(err);
        EXPECT_LT(took, 45s) << ReadText(err);
        const std::string said = ReadText(err);
        const std::string line = "The close ended before saving the checksum caches had ended (a disk did not answer";
        EXPECT_NE(said.find("NimbarCheck: " + line), std::string::npos) << said;
        ASSERT_TRUE(hold.Resume());
        // The next start says it in its console.
        const fs::path next = run / "next.txt";
        Program again(run / "home", folder, {"wait-fill", "dump " + next.string(), "close"});
        ASSERT_EQ(again.Wait(90s), 0);
        const Dump d = ReadDump(next);
        EXPECT_TRUE(d.LogHas("When the program last closed, ")) << ReadText(next);
        EXPECT_TRUE(d.LogHas(line)) << ReadText(next);
    }
}

// The console's log file (Log2File=1) on a disk that stops answering: the
// window goes on answering while lines come, the close ends within its
// bound, and the lines the file did not take are said on standard error.
TEST_F(ProgramTest, TheConsoleLogFileOnADiskThatDoesNotAnswerHoldsNeitherTheWindowNorTheClose) {
    const fs::path run = work / "console-log";
    ExfatDisk disk(run / "bin" / "Log", run / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Settings.ini", "[Settings]\r\nLog2File=1\r\n");
    const fs::path ready = run / "ready.txt", stopped = run / "stopped", ping = run / "ping", err = run / "err.txt";
    Program p(run / "home", folder,
              {"wait-fill", "log Written before the stop", "dump " + ready.string(), "answer-pings " + ping.string(),
               "wait-file " + stopped.string(), "log Said while the disk stands still", "log And a second line",
               "wait-file " + stopped.string() + ".go", "close"},
              {}, {}, {}, {.standardError = err});
    ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
    // The line before the stop is in the day's file (written on its own thread).
    const auto logged = [&](const std::string& text) {
        std::string all;
        for (const auto& e : fs::directory_iterator(run / "bin" / "Log")) all += ReadText(e.path());
        return all.find(text) != std::string::npos;
    };
    for (int i = 0; i < 200 && !logged("Written before the stop"); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(logged("Written before the stop"));
    DiskHold hold(daemon);
    ASSERT_TRUE(hold.Stop());
    std::ofstream(stopped).close();
    ASSERT_TRUE(AnswersThreePings(ping)) << "the window waited for the console's log file";
    std::ofstream(stopped.string() + ".go").close();
    const auto closed = std::chrono::steady_clock::now();
    const int rc = p.Wait(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 45s) << ReadText(err);
    EXPECT_EQ(rc, 0) << ReadText(err);
    // The lines the file did not take are said; or, where the writer was
    // stopped inside a look-up the close's worker needs too, the close's
    // own bound says where it ended.
    const std::string said = ReadText(err);
    if (said.find("The close ended before") == std::string::npos) {
        EXPECT_NE(said.find(" of the console were not written to "), std::string::npos) << said;
        EXPECT_NE(said.find("And a second line"), std::string::npos) << said;
        EXPECT_NE(said.find("console log writer"), std::string::npos) << "the thread left to the end is named\n" << said;
    }
}

// Setup's OK for a record given a folder on a disk that stops answering
// (its FUSE daemon stopped) just before: the dialog closes and the window
// answers at once; a second Setup of the record is not opened while the
// first one is written, said; once the disk answers again the record names
// the folder, which is there.
TEST_F(ProgramTest, SetupsOkToAFolderOnADiskThatDoesNotAnswerHoldsNoWindowAndLandsOnceItAnswers) {
    const fs::path run = work / "setup-hung";
    ExfatDisk disk(run / "disk", run / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    const fs::path trg = folder / "nimbar" / "triggers" / "Sample.trg", target = run / "disk" / "New Place";
    const fs::path ready = run / "ready.txt", stopped = run / "stopped", hung = run / "hung.txt",
                   ping = run / "ping", go = run / "go", after = run / "after.txt", err = run / "err.txt";
    const std::string before = IniValue(trg, "BIRDS", "Path");
    const std::string refused = "Setup of BIRDS is not opened: its last Setup is still being written";
    Program p(run / "home", folder,
              {"on-dialog setup set folder " + target.string() + "/", "on-dialog setup press ok", "wait-fill",
               "select 0", "dump " + ready.string(), "wait-file " + stopped.string(), "command 32908",
               "wait-until-not ^opendialog\t", "command 32908", UntilLog(refused), "dump " + hung.string(),
               "answer-pings " + ping.string(), "wait-file " + go.string(), "wait-idle", "dump " + after.string(),
               "close"},
              {}, {}, {}, {.standardError = err});
    ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
    ASSERT_EQ(ReadDump(ready).rows.at(0).at(2), "BIRDS");
    DiskHold hold(daemon);
    ASSERT_TRUE(hold.Stop());
    std::ofstream(stopped).close();
    // The window answers while the Setup waits for the disk; a second
    // Setup of the record waits for the first, said.
    ASSERT_TRUE(ShowsAndAnswers(hung, 30s, ping, err));
    const Dump whileHung = ReadDump(hung);
    EXPECT_TRUE(whileHung.LogHas(refused)) << ReadText(hung);
    EXPECT_EQ(whileHung.LogColor(refused), 4) << "in red";
    EXPECT_TRUE(std::any_of(whileHung.tasks.begin(), whileHung.tasks.end(),
                            [](const std::string& t) { return t.find("Setup of BIRDS") != std::string::npos; }))
        << "the Setup waits for the disk as a task";
    EXPECT_EQ(IniValue(trg, "BIRDS", "Path"), before) << "named before the folder is on the disk";
    // The disk answers again: the Setup lands.
    ASSERT_TRUE(hold.Resume());
    const std::string named = ircmaker::Win(target, true);
    const auto path = [&] {
        std::string v = IniValue(trg, "BIRDS", "Path");
        return v.size() > 1 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
    };
    for (int i = 0; i < 600 && path() != named; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(path(), named) << ReadText(err);
    EXPECT_TRUE(fs::is_directory(target));
    std::ofstream(go).close();
    ASSERT_EQ(p.Wait(120s), 0) << ReadText(err);
    const Dump d = ReadDump(after);
    for (const std::string& line : d.log) EXPECT_EQ(line.find("not set to"), std::string::npos) << line;
}

// A Setup slowed past two seconds by the disk of its record's folder (its
// FUSE daemon stopped while the dialog stands open, let go once the Setup's
// task has waited a while), whose change a read-only file then refuses: the
// change is not taken and the Setup's last line says it is not all stored,
// in red, never that it is done; what was not refused is stored. Each Setup
// gives the record a new folder on that disk; one case per kind of the
// Setup's writes refused: the folder, the list, a flag and the name.
TEST_F(ProgramTest, ASlowSetupWithARefusedWriteIsNeverSaidDone) {
    const fs::path disk = work / "disk";
    ExfatDisk exfat(disk, work / "image" / "exfat.img");
    if (!exfat.mounted) GTEST_SKIP() << exfat.why;
    const pid_t daemon = exfat.Daemon();
    ASSERT_GT(daemon, 0);
    struct Case {
        const char* name;
        bool inStore;  // the refused key lies in the settings store, else in the trigger file
        const char* key;
    };
    const Case cases[] = {{"folder", false, "Path"}, {"list", false, "csv"}, {"flag", true, "AutoUpdate"},
                          {"name", false, "Name"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path run = work / c.name, irc = run / "ircclient";
        ircmaker::Make(irc, ircmaker::Sample());
        const fs::path trg = irc / "nimbar" / "triggers" / "Sample.trg";
        const fs::path shard = irc / "nimbar" / "Settings" / "NMC_Ghost" / "NMC_Ghost_B.ini";
        ircmaker::WriteText(shard, "[BIRDS]\r\nAutoUpdate=0\r\n");
        // The record's folder, with its files, on the disk.
        const fs::path birds = disk / c.name / "Birds", newFolder = disk / c.name / "New Birds";
        ircmaker::WriteText(birds / "robin.jpg", std::string(3000, 'r'));
        ircmaker::WriteText(birds / "sparrow.jpg", std::string(4100, 's'));
        std::string text = ReadText(trg);
        const std::string oldPath = "Path=" + ircmaker::Win(irc / "collections" / "Birds", true) + "\r\n";
        ASSERT_NE(text.find(oldPath), std::string::npos) << text;
        text.replace(text.find(oldPath), oldPath.size(), "Path=" + ircmaker::Win(birds, true) + "\r\n");
        ircmaker::WriteText(trg, text);
        const fs::path otherCsv = irc / "csv" / "Birds (2).csv";
        fs::copy_file(irc / "csv" / "Birds.csv", otherCsv);
        // Each Setup gives the record a new folder on the stopped disk (its
        // making waits for the disk) and changes what the case names.
        std::vector<std::string> actions = {"set folder " + ircmaker::Win(newFolder, true)};
        if (std::string(c.name) == "list") actions.push_back("set csv " + ircmaker::Win(otherCsv));
        if (std::string(c.name) == "flag") actions.push_back("set autoupdate 1");
        if (std::string(c.name) == "name") actions.insert(actions.end(), {"press namebutton", "set name Birds renamed"});
        const fs::path refusing = c.inStore ? shard : trg;
        const std::string before = IniValue(refusing, "BIRDS", c.key);

        const fs::path ready = run / "ready.txt", armed = run / "armed.txt", stopped = run / "stopped";
        const fs::path waiting = run / "waiting.txt", after = run / "after.txt", err = run / "err.txt";
        std::vector<std::string> script;
        for (const std::string& a : actions) script.push_back("on-dialog setup " + a);
        script.insert(script.end(),
                      {"on-dialog setup dump " + armed.string(), "on-dialog setup wait-file " + stopped.string(),
                       "on-dialog setup press ok", "wait-fill", "select 0", "dump " + ready.string(), "command 32908",
                       "wait-until ^task\tSetup of BIRDS", "dump " + waiting.string(),
                       "wait-until ^log\t.*Setup of BIRDS is (done|not all stored)", "dump " + after.string(), "close"});
        Program p(run / "home", irc, script, {}, {}, {}, {.standardError = err});
        ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
        ASSERT_EQ(ReadDump(ready).rows.at(0).at(2), "BIRDS");
        fs::permissions(refusing, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // The dialog stands open: the disk stops, then OK is pressed.
        ASSERT_TRUE(WaitForFile(armed, 90s)) << ReadText(err);
        DiskHold hold(daemon);
        ASSERT_TRUE(hold.Stop());
        std::ofstream(stopped).close();
        // The Setup's task waits for the disk; the disk answers again once
        // the task has stood longer than the two seconds after which Setup
        // speaks.
        ASSERT_TRUE(WaitForFile(waiting, 90s)) << "the window waited for the disk\n" << ReadText(err);
        std::this_thread::sleep_for(3s);
        ASSERT_TRUE(hold.Resume());
        ASSERT_EQ(p.Wait(120s), 0) << ReadText(err);
        fs::permissions(refusing, fs::perms::owner_write, std::filesystem::perm_options::add);

        const Dump d = ReadDump(after);
        const std::string notAll = "Setup of BIRDS is not all stored (";
        EXPECT_TRUE(d.LogHas(notAll)) << ReadText(after);
        EXPECT_EQ(d.LogColor(notAll), 4) << "in red";
        EXPECT_TRUE(d.LogHas("change was not stored, as said above; the rest is stored") ||
                    d.LogHas("changes were not stored, as said above; the rest is stored"))
            << ReadText(after);
        EXPECT_FALSE(d.LogHas("Setup of BIRDS is done")) << ReadText(after);
        EXPECT_TRUE(d.LogHas("the file is read-only")) << "the refusal has its own line\n" << ReadText(after);
        EXPECT_EQ(IniValue(refusing, "BIRDS", c.key), before);
        EXPECT_FALSE(d.LogHas(" CSV for BIRDS. New file: ")) << "a list not taken is said changed\n" << ReadText(after);
        if (c.inStore) {
            // The rest is stored: the record uses its new folder.
            EXPECT_EQ(IniValue(trg, "BIRDS", "Path"), "\"" + ircmaker::Win(newFolder, true) + "\"");
            EXPECT_TRUE(fs::is_directory(newFolder));
            continue;
        }
        // A folder made only for a refused change is gone again, and the
        // record is not said to use it.
        EXPECT_EQ(IniValue(trg, "BIRDS", "Path"), ircmaker::Win(birds, true));
        EXPECT_FALSE(fs::exists(newFolder));
        EXPECT_FALSE(d.LogHas("now uses the new, empty folder")) << ReadText(after);
    }
}

// Setup of a record whose folder lies on a disk that stops answering (its
// FUSE daemon stopped): the reads before the dialog wait off the window
// thread, which answers meanwhile; after two seconds a line says what the
// dialog waits for; a second Setup of the record opens no second dialog;
// once the disk answers the dialog opens, showing what the folder holds.
TEST_F(ProgramTest, SetupOfARecordOnADiskThatDoesNotAnswerHoldsNoWindowAndOpensOnceItAnswers) {
    const fs::path run = work / "setup-read-hung";
    ExfatDisk disk(run / "disk", run / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    // The record's folder, with its files, on that disk.
    const fs::path trg = folder / "nimbar" / "triggers" / "Sample.trg", birds = run / "disk" / "Birds";
    fs::create_directories(birds);
    ircmaker::WriteText(birds / "robin.jpg", std::string(3000, 'r'));
    ircmaker::WriteText(birds / "sparrow.jpg", std::string(4100, 's'));
    std::string text = ReadText(trg);
    const std::string oldPath = "Path=" + ircmaker::Win(folder / "collections" / "Birds", true) + "\r\n";
    ASSERT_NE(text.find(oldPath), std::string::npos) << text;
    text.replace(text.find(oldPath), oldPath.size(), "Path=" + ircmaker::Win(birds, true) + "\r\n");
    ircmaker::WriteText(trg, text);

    const fs::path ready = run / "ready.txt", stopped = run / "stopped", hung = run / "hung.txt", ping = run / "ping";
    const fs::path opened = run / "opened.txt", second = run / "second.txt", after = run / "after.txt";
    const fs::path err = run / "err.txt";
    const std::string waits = "Setup of BIRDS waits for its folder " + ircmaker::Win(birds, true) + " to answer";
    const std::string asked = "Setup of BIRDS is asked already";
    Program p(run / "home", folder,
              {"on-dialog setup dump " + opened.string(), "on-dialog setup press cancel",
               "on-dialog setup dump " + second.string(), "on-dialog setup press cancel", "wait-fill", "select 0",
               "dump " + ready.string(), "answer-pings " + ping.string(), "wait-file " + stopped.string(),
               "post-command 32908", UntilLog(waits), "post-command 32908", UntilLog(asked), "dump " + hung.string(),
               // (done once no Setup is left to come)
               "command 0", "dump " + after.string(), "close"},
              {}, {}, {}, {.standardError = err});
    ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
    ASSERT_EQ(ReadDump(ready).rows.at(0).at(2), "BIRDS");
    DiskHold hold(daemon);
    ASSERT_TRUE(hold.Stop());
    std::ofstream(stopped).close();
    // The window answers while the reads wait; the line comes, and the
    // second ask opens nothing.
    ASSERT_TRUE(ShowsAndAnswers(hung, 60s, ping, err));
    const Dump whileHung = ReadDump(hung);
    EXPECT_TRUE(whileHung.LogHas(waits)) << ReadText(hung);
    EXPECT_TRUE(whileHung.LogHas(asked)) << ReadText(hung);
    EXPECT_EQ(ReadText(hung).find("\nopendialog\t"), std::string::npos) << "a dialog opened before its files answered";
    EXPECT_FALSE(fs::exists(opened));
    // The disk answers again: the one dialog opens, with what the folder holds.
    ASSERT_TRUE(hold.Resume());
    ASSERT_TRUE(WaitForFile(opened, 60s)) << ReadText(err);
    ASSERT_EQ(p.Wait(120s), 0) << ReadText(err);
    EXPECT_NE(ReadText(opened).find("control\tstatus\tIts folder holds 2 files\t"), std::string::npos) << ReadText(opened);
    EXPECT_FALSE(fs::exists(second)) << "a second dialog opened";
}

// Setup of a record whose paths file lies on a disk that stops answering
// (its FUSE daemon stopped; the record's own files answer): the folders the
// path templates give it and the keys its OK may write are read off the
// window thread, which answers meanwhile, and a line says the dialog waits.
// Once the disk answers the dialog opens listing those folders, and its OK
// writes what the user changed and nothing else.
TEST_F(ProgramTest, SetupWhosePathsFileDoesNotAnswerHoldsNoWindowAndShowsItsFoldersOnceItAnswers) {
    const fs::path run = work / "setup-paths-hung";
    ExfatDisk disk(run / "disk", run / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    // The paths file, on that disk, gives the sample's trigger a folder of
    // its own; the record's leech pair and report order are its own (the
    // record is read without the paths file).
    const fs::path settings = folder / "nimbar" / "Settings", paths = settings / "NMC_Paths.ini";
    const fs::path templated = run / "templated", onDisk = run / "disk" / "NMC_Paths.ini";
    ircmaker::WriteText(onDisk, ReadText(paths) + "[Sample.trg]\r\nCollectionPath=" + ircmaker::Win(templated, true) +
                                    "\r\n");
    fs::remove(paths);
    fs::create_symlink(onDisk, paths);
    const fs::path shard = settings / "NMC_Ghost" / "NMC_Ghost_B.ini";
    ircmaker::WriteText(shard, "[BIRDS]\r\nNetwork=BirdNet\r\nChannel=#birds\r\nSortOrder=3\r\n");
    const fs::path trg = folder / "nimbar" / "triggers" / "Sample.trg";

    const fs::path ready = run / "ready.txt", stopped = run / "stopped", hung = run / "hung.txt", ping = run / "ping";
    const fs::path opened = run / "opened.txt", after = run / "after.txt", err = run / "err.txt";
    const std::string waits = "Setup of BIRDS waits for ";
    Program p(run / "home", folder,
              {"on-dialog setup dump " + opened.string(), "on-dialog setup press namebutton",
               "on-dialog setup set name Birds renamed", "on-dialog setup press ok", "wait-fill", "select 0",
               "dump " + ready.string(), "answer-pings " + ping.string(), "wait-file " + stopped.string(),
               "post-command 32908", UntilLog(waits), "dump " + hung.string(),
               UntilLog("Checked collection BIRDS"), "dump " + after.string(), "close"},
              {}, {}, {}, {.standardError = err});
    ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
    ASSERT_EQ(ReadDump(ready).rows.at(0).at(2), "BIRDS");
    DiskHold hold(daemon);
    ASSERT_TRUE(hold.Stop());
    std::ofstream(stopped).close();
    // The window answers while the reads wait; the line comes and no dialog.
    ASSERT_TRUE(ShowsAndAnswers(hung, 60s, ping, err));
    EXPECT_EQ(ReadText(hung).find("\nopendialog\t"), std::string::npos) << "a dialog opened before its files answered";
    EXPECT_FALSE(fs::exists(opened));
    // The disk answers: the dialog opens with the trigger's own folder among
    // those it offers, and OK writes the name changed, nothing else.
    ASSERT_TRUE(hold.Resume());
    ASSERT_TRUE(WaitForFile(opened, 60s)) << ReadText(err);
    ASSERT_EQ(p.Wait(120s), 0) << ReadText(err);
    const std::string shown = ReadText(opened);
    EXPECT_NE(shown.find("\nitem\tfolder\t" + ircmaker::Win(templated, true)), std::string::npos) << shown;
    EXPECT_NE(shown.find("\ncontrol\tname\tBirds of the world\t"), std::string::npos) << shown;
    const Dump d = ReadDump(after);
    for (const std::string& line : d.log) EXPECT_EQ(line.find("not written by Setup"), std::string::npos) << line;
    EXPECT_EQ(IniValue(trg, "BIRDS", "Name"), "Birds renamed");
    // The record's settings the dialog showed stay as they were.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Network", "BirdNet"}, {"Channel", "#birds"}, {"SortOrder", "3"}, {"SortLeech", ""}, {"GetCSVFrom", ""}})
        EXPECT_EQ(IniValue(shard, "BIRDS", key), value) << key;
}

// The autohunt rules of a record (its Setup's Autohunt button) while the
// disk that holds the program's paths file and the Removed folder stops
// answering (its FUSE daemon stopped): the dialog opens at once, a row says
// the Removed folder is being read, and the window answers. Shown: once the
// disk answers, the Removed folder's sub-folder of the record shows among
// the resulting hunt paths. OK with a rule added: the dialog closes at
// once, and the rule is in the file once the disk answers.
TEST_F(ProgramTest, TheAutohuntRulesOnADiskThatDoesNotAnswerHoldNoWindowAndLandOnceItAnswers) {
    struct Case {
        const char* name;
        bool ok;  // a rule added and OK pressed while the disk stands still; else shown until it answers
    };
    const Case cases[] = {{"shown", false}, {"ok", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path run = work / c.name, irc = run / "ircclient";
        ircmaker::Make(irc, ircmaker::Sample());
        ExfatDisk disk(run / "disk", run / "image" / "exfat.img");
        if (!disk.mounted) GTEST_SKIP() << disk.why;
        const pid_t daemon = disk.Daemon();
        ASSERT_GT(daemon, 0);
        // The paths file and the Removed folder (with a folder of BIRDS) on the disk.
        const fs::path paths = irc / "nimbar" / "Settings" / "NMC_Paths.ini", pathsOnDisk = run / "disk" / "NMC_Paths.ini";
        ircmaker::WriteText(pathsOnDisk, ReadText(paths));
        fs::remove(paths);
        fs::create_symlink(pathsOnDisk, paths);
        const fs::path removed = irc / "extra" / "Removed";
        fs::remove_all(removed);
        fs::create_directories(removed.parent_path());
        ircmaker::WriteText(run / "disk" / "Removed" / "Birds2" / "crow.jpg", "crow");
        fs::create_symlink(run / "disk" / "Removed", removed);
        const fs::path hunt = run / "hunt";
        fs::create_directories(hunt);

        const fs::path ready = run / "ready.txt", armed = run / "armed.txt", stopped = run / "stopped";
        const fs::path opened = run / "opened.txt", resumed = run / "resumed", done = run / "done";
        const fs::path ping = run / "ping", err = run / "err.txt";
        constexpr int kRounds = 400;
        std::vector<std::string> script = {"on-dialog setup dump " + armed.string(),
                                           "on-dialog setup wait-file " + stopped.string(),
                                           "on-dialog setup press autohunt", "on-dialog setup press cancel",
                                           "on-dialog autohuntrules dump " + opened.string()};
        if (c.ok) {
            script.insert(script.end(), {"on-dialog autohuntrules press addpath", "on-dialog autohuntrules press ok",
                                         "on-dialog autohuntrule set folder " + ircmaker::Win(hunt, true),
                                         "on-dialog autohuntrule press ok"});
        } else {
            // Once the disk answers, the dialog shows its list each time it
            // is asked to, until the Removed folder's answer is there.
            script.push_back("on-dialog autohuntrules wait-file " + resumed.string());
            for (int k = 0; k < kRounds; ++k)
                script.insert(script.end(), {"on-dialog autohuntrules dump " + (run / ("shown" + std::to_string(k))).string(),
                                             "on-dialog autohuntrules wait-file " + (run / ("more" + std::to_string(k))).string()});
            script.push_back("on-dialog autohuntrules press cancel");
        }
        script.insert(script.end(), {"wait-fill", "select 0", "dump " + ready.string(), "answer-pings " + ping.string(),
                                     "command 32908", "wait-file " + done.string(), "close"});
        Program p(run / "home", irc, script, {}, {}, {}, {.standardError = err});
        ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
        ASSERT_EQ(ReadDump(ready).rows.at(0).at(2), "BIRDS");
        ASSERT_TRUE(WaitForFile(armed, 90s)) << ReadText(err);
        DiskHold hold(daemon);
        ASSERT_TRUE(hold.Stop());
        std::ofstream(stopped).close();
        // The dialog opens while the disk stands still, saying what it reads.
        ASSERT_TRUE(ShowsAndAnswers(opened, 60s, ping, err));
        EXPECT_NE(ReadText(opened).find("\nrow\tresulting\tReading the removed folders in " +
                                        ircmaker::Win(removed, true)),
                  std::string::npos)
            << ReadText(opened);
        ASSERT_TRUE(hold.Resume());
        if (c.ok) {
            // The rule lands in the file once the disk answers.
            const std::string rule = "\"BIRDS\"," + ircmaker::Win(hunt, true) + ",1,0,0,0,0";
            const auto holds = [&] { return ReadText(paths).find(rule) != std::string::npos; };
            for (int i = 0; i < 1200 && !holds(); ++i) std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(holds()) << ReadText(paths) << ReadText(err);
        } else {
            std::ofstream(resumed).close();
            const auto [shown, listed] = DumpsUntilRead(run, kRounds, "Reading the removed folders", err);
            ASSERT_TRUE(listed) << shown;
            // The Removed folder's sub-folder of BIRDS is a resulting hunt path.
            EXPECT_NE(shown.find("\nrow\tresulting\t"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("No valid expressions"), std::string::npos) << shown;
        }
        std::ofstream(done).close();
        ASSERT_EQ(p.Wait(120s), 0) << ReadText(err);
    }
}

// Delete empty directories while the disk that holds the program's settings
// file stops answering (its FUSE daemon stopped) as the dialog opens: it
// opens at once, its list saying the settings are being read, "OK"
// disabled, and the window answers; once the disk answers it offers the
// remembered folders. The disk stops again and OK is pressed with a folder
// added: the dialog closes at once and the window answers; the folder heads
// the remembered ones once the disk answers.
TEST_F(ProgramTest, TheFolderListOnADiskThatDoesNotAnswerHoldsNoWindowAndLandsOnceItAnswers) {
    const fs::path run = work / "folderlist-hung";
    ExfatDisk disk(run / "disk", run / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    // The settings file, remembering a folder of its own, on the disk.
    const fs::path settings = folder / "nimbar" / "Settings" / "NMC_Settings.ini";
    const fs::path onDisk = run / "disk" / "NMC_Settings.ini";
    ircmaker::WriteText(onDisk, (fs::exists(settings) ? ReadText(settings) : std::string()) +
                                    "\r\n[MRUDelDir]\r\nMRUDir0=E:\\Old\\\r\n");
    fs::remove(settings);
    fs::create_symlink(onDisk, settings);
    // The folder added: one empty sub-folder, on another disk.
    const fs::path tidy = run / "tidy";
    fs::create_directories(tidy / "empty");
    const std::string added = ircmaker::Win(tidy, true);

    const fs::path ready = run / "ready.txt", stopped = run / "stopped", opened = run / "opened.txt";
    const fs::path resumed = run / "resumed", closed = run / "closed.png", done = run / "done";
    const fs::path ping = run / "ping", err = run / "err.txt";
    constexpr int kRounds = 400;
    std::vector<std::string> script = {"on-dialog removeempty dump " + opened.string(),
                                       "on-dialog removeempty wait-file " + resumed.string()};
    // Once the disk answers, the dialog shows itself each time it is asked
    // to, until the settings are read.
    for (int k = 0; k < kRounds; ++k) {
        const std::string n = std::to_string(k);
        script.insert(script.end(), {"on-dialog removeempty dump " + (run / ("shown" + n)).string(),
                                     "on-dialog removeempty wait-file " + (run / ("more" + n)).string()});
    }
    script.insert(script.end(), {"on-dialog removeempty set folders " + added, "on-dialog removeempty press ok",
                                 "wait-fill", "dump " + ready.string(), "answer-pings " + ping.string(),
                                 "wait-file " + stopped.string(), "command 32807",
                                 // (a picture of the window: a dump reads the settings file)
                                 "screenshot " + closed.string(),
                                 "wait-file " + done.string(), "close"});
    Program p(run / "home", folder, script, {}, {}, {}, {.standardError = err, .runtimeDir = {}, .workingDir = {}});
    ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
    DiskHold hold(daemon);
    ASSERT_TRUE(hold.Stop());
    std::ofstream(stopped).close();
    // The dialog opens while the disk stands still, saying what it reads.
    ASSERT_TRUE(ShowsAndAnswers(opened, 60s, ping, err));
    const std::string whileRead = ReadText(opened);
    EXPECT_NE(whileRead.find("\nitem\tfolders\tReading the settings in " + ircmaker::Win(settings)),
              std::string::npos)
        << whileRead;
    EXPECT_NE(whileRead.find("\ncontrol\tok\t\t0\t"), std::string::npos) << "OK enabled\n" << whileRead;
    ASSERT_TRUE(hold.Resume());
    std::ofstream(resumed).close();
    // Read: the disk stops again before the folder is added and OK pressed.
    const auto [shown, read] =
        DumpsUntilRead(run, kRounds, "Reading the settings", err, [&] { ASSERT_TRUE(hold.Stop()); });
    ASSERT_TRUE(read) << shown;
    EXPECT_NE(shown.find("\ncontrol\taddpath\t\t1\t"), std::string::npos) << shown;
    // The dialog closes at once; the window answers while the write waits.
    ASSERT_TRUE(ShowsAndAnswers(closed, 60s, ping, err));
    ASSERT_TRUE(hold.Resume());
    // The folder heads the remembered ones once the disk answers.
    const auto holds = [&] { return IniValue(settings, "MRUDelDir", "MRUDir0") == added; };
    for (int i = 0; i < 1200 && !holds(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(holds()) << ReadText(settings) << ReadText(err);
    EXPECT_EQ(IniValue(settings, "MRUDelDir", "MRUDir1"), "E:\\Old\\") << ReadText(settings);
    std::ofstream(done).close();
    ASSERT_EQ(p.Wait(120s), 0) << ReadText(err);
    EXPECT_FALSE(fs::exists(tidy / "empty"));
}

// Delete empty directories on a folder whose disk does not answer (its FUSE
// daemon stopped): OK closes the dialog and the window answers while the
// removal waits for the disk; once it answers, the empty folder goes and the
// count is logged.
TEST_F(ProgramTest, EmptyDirectoriesOnADiskThatDoesNotAnswerAreRemovedWithoutHoldingTheWindow) {
    const fs::path run = work / "removeempty-hung";
    ExfatDisk disk(run / "disk", run / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    fs::create_directories(run / "disk" / "tidy" / "empty");
    ircmaker::WriteText(run / "disk" / "tidy" / "kept" / "a.jpg", "a");
    const std::string added = ircmaker::Win(run / "disk" / "tidy", true);

    const fs::path ready = run / "ready.txt", stopped = run / "stopped", closed = run / "closed.txt";
    const fs::path resumed = run / "resumed", ping = run / "ping", err = run / "err.txt";
    Program p(run / "home", folder,
              {"wait-fill", "answer-pings " + ping.string(), "dump " + ready.string(), "wait-file " + stopped.string(),
               "on-dialog removeempty set folders " + added, "on-dialog removeempty press ok", "command 32807",
               "screenshot " + closed.string(), "wait-file " + resumed.string(),
               UntilLog("Removed 1 empty directories"), "close"},
              {}, {}, {}, {.standardError = err, .runtimeDir = {}, .workingDir = {}});
    ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
    DiskHold hold(daemon);
    ASSERT_TRUE(hold.Stop());
    std::ofstream(stopped).close();
    ASSERT_TRUE(ShowsAndAnswers(closed, 60s, ping, err));
    ASSERT_TRUE(hold.Resume());
    std::ofstream(resumed).close();
    ASSERT_EQ(p.Wait(120s), 0) << ReadText(err);
    EXPECT_FALSE(fs::exists(run / "disk" / "tidy" / "empty"));
    EXPECT_TRUE(fs::exists(run / "disk" / "tidy" / "kept" / "a.jpg"));
}

// The debug console's own daily file on a disk that stops answering: a line
// the window thread prints to the debug console waits for no disk; the
// window answers, and the line is in the file once the disk answers again.
TEST_F(ProgramTest, TheDebugConsolesFileOnADiskThatDoesNotAnswerDoesNotHoldTheWindow) {
    const fs::path run = work / "debug-console-log";
    ExfatDisk disk(run / "bin" / "Log", run / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    ircmaker::WriteText(run / "bin" / "nimbarcheck.ini", "[Debug]\r\nDebug=1\r\n");
    const fs::path ready = run / "ready.txt", stopped = run / "stopped", ping = run / "ping", err = run / "err.txt";
    Program p(run / "home", folder,
              {"wait-fill", "debug-print Printed before the stop", "dump " + ready.string(),
               "answer-pings " + ping.string(), "wait-file " + stopped.string(),
               "debug-print Printed while the disk stands still", "wait-file " + stopped.string() + ".go", "close"},
              {}, {}, {}, {.standardError = err});
    ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
    const auto inFile = [&](const std::string& text) {
        std::string all;
        for (const auto& e : fs::directory_iterator(run / "bin" / "Log"))
            if (e.path().filename().string().rfind("Console", 0) == 0) all += ReadText(e.path());
        return all.find("  " + text + "\r\n") != std::string::npos;
    };
    for (int i = 0; i < 200 && !inFile("Printed before the stop"); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(inFile("Printed before the stop"));
    DiskHold hold(daemon);
    ASSERT_TRUE(hold.Stop());
    std::ofstream(stopped).close();
    ASSERT_TRUE(AnswersThreePings(ping)) << "the window waited for the debug console's file";
    ASSERT_TRUE(hold.Resume());
    std::ofstream(stopped.string() + ".go").close();
    EXPECT_EQ(p.Wait(60s), 0) << ReadText(err);
    EXPECT_TRUE(inFile("Printed while the disk stands still")) << "written before the close ended";
}

// A report path changed in the properties, aimed at a disk that stops
// answering: the report's move and the flushes of its folders run as a task,
// the window answers meanwhile, and the record names the new path only once
// the report is there. The move holds no lock the window takes to show the
// row or the dialog.
TEST_F(ProgramTest, AReportMovedInThePropertiesToADiskThatDoesNotAnswerKeepsTheWindowFree) {
    const fs::path run = work / "report-move";
    ExfatDisk disk(run / "slow", run / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    const fs::path oldReport = folder / "reports" / "Birds.txt", newReport = run / "slow" / "Birds.txt";
    ASSERT_NE(ReadText(trigger).find("Rep=" + ircmaker::Win(oldReport)), std::string::npos);
    ircmaker::WriteText(oldReport, "the report\r\n");
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Settings.ini", "[Misc]\r\nChangeReport=1\r\n");
    const fs::path ready = run / "ready.txt", stopped = run / "stopped", ping = run / "ping", go = run / "go";
    const fs::path err = run / "err.txt", pressed = run / "pressed.txt";
    Program p(run / "home", folder,
              {"on-dialog setup set report " + ircmaker::Win(newReport), "on-dialog setup dump " + pressed.string(),
               "on-dialog setup press ok", "wait-fill",
               "select 0", "dump " + ready.string(), "answer-pings " + ping.string(), "wait-file " + stopped.string(),
               "command 32908", "wait-file " + go.string(), "close"},
              {}, {}, {}, {.standardError = err});
    ASSERT_TRUE(WaitForFile(ready, 90s)) << ReadText(err);
    ASSERT_EQ(ReadDump(ready).rows.at(0).at(2), "BIRDS");
    DiskHold hold(daemon);
    ASSERT_TRUE(hold.Stop());
    std::ofstream(stopped).close();
    ASSERT_TRUE(ShowsAndAnswers(pressed, 30s, ping, err));
    EXPECT_NE(ReadText(trigger).find("Rep=" + ircmaker::Win(oldReport)), std::string::npos)
        << "named before the report is there";
    ASSERT_TRUE(hold.Resume());
    const std::string named = "\"" + ircmaker::Win(newReport) + "\"";
    // The record names the new place once the report is there; the old one
    // goes after that.
    for (int i = 0; i < 600 && (IniValue(trigger, "BIRDS", "Rep") != named || fs::exists(oldReport)); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(IniValue(trigger, "BIRDS", "Rep"), named) << ReadText(err);
    EXPECT_TRUE(fs::exists(newReport)) << "the report moved";
    EXPECT_FALSE(fs::exists(oldReport));
    std::ofstream(go).close();
    EXPECT_EQ(p.Wait(60s), 0) << ReadText(err);
}

// Tree > a custom trigger > Add trigger, a key and a name, OK; then the CSV
// in the drive-letter form and the folder typed as a native path, OK. The
// trigger file holds both in the shared files' form, the collection joins its
// trigger's list, and its check shows its real counts. A native CSV path
// typed into an existing collection's properties is written the same way.
TEST_F(ProgramTest, AddTriggerKeepsWhatWasTypedInTheSharedFormAndChecksTheNewCollection) {
    const Sample sample(work);
    const fs::path csvFolder = sample.irc / "CSV", pics = sample.irc / "Collections" / "My Pictures";
    const fs::path trk = sample.irc / "Nimbar" / "triggers" / "Beta.trk";
    const std::string trigger = "M:\\Nimbar\\triggers\\Beta.trk";
    const std::string one(1500, 'a'), two(2500, 'b');
    char crc1[16], crc2[16];
    std::snprintf(crc1, sizeof crc1, "%08X", Crc32(one));
    std::snprintf(crc2, sizeof crc2, "%08X", Crc32(two));
    ircmaker::WriteText(csvFolder / "My Pictures_40.csv", std::string("p1.jpg,1500,") + crc1 + ",\\,\r\np2.jpg,2500," +
                                                               crc2 + ",\\,\r\n");
    ircmaker::WriteText(pics / "p1.jpg", one);  // p2.jpg is missing
    fs::copy_file(csvFolder / "Beta Set.csv", csvFolder / "BetaSet2.csv");
    const fs::path before = work / "before.txt", added = work / "added.txt", edited = work / "edited.txt";
    Program p(work / "home", sample.irc,
              {"on-dialog addtrigger set trigger MYPICS", "on-dialog addtrigger set name My Pictures",
               "on-dialog addtrigger press ok",  // the section is made; its properties follow
               "on-dialog addtrigger set csv M:\\CSV\\My Pictures_40.csv",
               "on-dialog addtrigger set folder " + pics.string() + "/", "on-dialog addtrigger press ok",
               "on-dialog setup set csv " + (csvFolder / "BetaSet2.csv").string(), "on-dialog setup press ok",
               "wait-fill", "tree-select " + trigger, "wait-tree " + trigger, "wait-fill", "dump " + before.string(),
               "tree-menu 32895 " + trigger,  // Add trigger
               UntilLog("Checked collection MYPICS"), UntilRow("MYPICS", {"2", "1", "1", "1"}),
               "dump " + added.string(),
               "double-click-cell 0 2",  // the properties of the first row (Beta Set)
               "wait-file-lines 1 BetaSet2.csv " + trk.string(), "wait-idle", "dump " + edited.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    auto unquoted = [](std::string v) { return v.size() >= 2 && v.front() == '"' ? v.substr(1, v.size() - 2) : v; };

    const Dump b = ReadDump(before);
    EXPECT_EQ(b.treeKey, trigger);
    EXPECT_EQ(b.Row("MYPICS"), nullptr);
    ASSERT_FALSE(b.rows.empty());
    EXPECT_EQ(b.rows[0][2], "BETA SET");

    // What the dialog was given, in the form the script reads.
    EXPECT_EQ(IniValue(trk, "MYPICS", "Name"), "My Pictures");
    EXPECT_EQ(unquoted(IniValue(trk, "MYPICS", "csv")), "M:\\CSV\\My Pictures_40.csv");
    EXPECT_EQ(unquoted(IniValue(trk, "MYPICS", "Path")), "M:\\Collections\\My Pictures\\");
    const Dump a = ReadDump(added);
    ASSERT_NE(a.Row("MYPICS"), nullptr) << "the new collection is in its trigger's list";
    EXPECT_TRUE(a.LogHas("Checked collection MYPICS"));
    const std::string sent = FileText(sample.irc / "Nimbar" / "Settings" / "NimbarRemoteCommands.txt");
    EXPECT_NE(sent.find("NBTC_ReloadTriggers"), std::string::npos) << "the script reloads its triggers";

    // The native CSV path typed into Beta Set's properties.
    EXPECT_EQ(unquoted(IniValue(trk, "Beta Set", "csv")), "M:\\CSV\\BetaSet2.csv");
    EXPECT_EQ(ReadFile(trk).find(sample.irc.string()), std::string::npos) << "no native path in the trigger file";
}

// The program closed while a modal dialog stands open (the update's restart
// and the tray's Exit close it so): the dialog ends first, then the window
// goes and the program ends as after any close.
TEST_F(ProgramTest, AClosingWindowEndsTheOpenDialogFirst) {
    const Sample sample(work);
    const std::string trigger = "M:\\Nimbar\\triggers\\Beta.trk";
    struct Case {
        const char* dialog;
        std::vector<std::string> open;
    };
    const Case cases[] = {
        {"addtrigger", {"wait-fill", "tree-select " + trigger, "wait-tree " + trigger, "tree-menu 32895 " + trigger}},
        {"setup", {"wait-fill", "double-click-cell 0 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        const fs::path shown = work / (std::string(c.dialog) + ".txt");
        std::vector<std::string> script{"on-dialog " + std::string(c.dialog) + " dump " + shown.string(),
                                        "on-dialog " + std::string(c.dialog) + " close-program"};
        script.insert(script.end(), c.open.begin(), c.open.end());
        script.push_back("wait-file " + (work / "never").string());
        Program p(work / "home", sample.irc, script);
        ASSERT_EQ(p.Wait(90s), 0) << "the program ended as after any close";
        EXPECT_TRUE(fs::exists(shown)) << "the dialog was open when the window was closed";
    }
}

// Make CSV for directory: OK without an output says what is missing and
// keeps the dialog; the output's "..." asks for a file to write, so a new
// list is named there; a native and a drive-letter output are both taken.
TEST_F(ProgramTest, MakeCsvForDirectorySaysWhatIsMissingAndTakesANewNameANativeAndADriveLetterOutput) {
    const Sample sample(work);
    const fs::path lists = sample.irc / "Lists";
    fs::create_directories(lists);
    const fs::path messages = work / "messages.txt", open = work / "open.txt", done = work / "done.txt";
    const std::string input = "M:\\Collections\\Beta Set\\";
    Program p(work / "home", sample.irc,
              {"on-message log " + messages.string(), "on-dialog makecsv set input " + input,
               "on-dialog makecsv answer ok", "on-dialog makecsv press ok",  // no output
               "on-dialog makecsv dump " + open.string(), "on-dialog makecsv press outputbrowse",
               "on-dialog makecsv press ok",
               // The second time: a native output.
               "on-dialog makecsv set input " + input,
               "on-dialog makecsv set output " + (lists / "Beta native.csv").string(), "on-dialog makecsv press ok",
               // The third time: a native input and a drive-letter output.
               "on-dialog makecsv set input " + (sample.irc / "Collections" / "Beta Set").string() + "/",
               "on-dialog makecsv set output M:\\Lists\\Beta drive.csv", "on-dialog makecsv press ok",
               "wait-fill", "save-as " + (lists / "Beta new.csv").string(),
               "command 32917", "wait-file " + (lists / "Beta new_1.csv").string(),
               "command 32917", "wait-file " + (lists / "Beta native_1.csv").string(),
               "command 32917", "wait-file " + (lists / "Beta drive_1.csv").string(), "wait-idle",
               UntilLog("New file: M:\\Lists\\Beta drive_1.csv"), "dump " + done.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    // Said once, with the dialog still open and its output empty.
    const std::string said = FileText(messages);
    EXPECT_EQ(CountLines(said, "No CSV file given"), 1u) << said;
    const std::string shown = FileText(open);
    EXPECT_NE(shown.find("control\toutput\t\t1\t1\n"), std::string::npos) << shown;
    const Dump d = ReadDump(done);
    EXPECT_NE(std::find(d.asked.begin(), d.asked.end(), "Select file"), d.asked.end()) << "the save question was asked";
    // Three lists, each of the folder's one file (the writer adds the count to the name).
    size_t made = 0;
    for (const auto& e : fs::directory_iterator(lists)) {
        ++made;
        EXPECT_NE(FileText(e.path()).find("b1.jpg"), std::string::npos) << e.path();
    }
    EXPECT_EQ(made, 3u);
    for (const char* name : {"Beta new_1.csv", "Beta native_1.csv", "Beta drive_1.csv"}) {
        EXPECT_TRUE(fs::exists(lists / name)) << name;
        EXPECT_TRUE(d.LogHas(std::string("New file: M:\\Lists\\") + name)) << name;
    }
    EXPECT_FALSE(d.LogHas("no folder given for the CSV"));
}

// Z: leads elsewhere, so no drive of the map reaches $TMPDIR. The users of
// the run's temporary folder still work: the check packs its checksum
// cache, Make CSV for directory writes its list there first; the sheet
// export is made in the user's exports folder, which no drive reaches
// either, and opened; the run has one temporary folder, and none is left
// once it has closed.
TEST_F(ProgramTest, WithZMappedElsewhereTheTemporaryFolderServesEveryUserAndGoesAtTheEnd) {
    const Sample sample(work);
    const fs::path zroot = work / "zroot", lists = sample.irc / "Lists", tmp = work / "home" / "tmp";
    fs::create_directories(zroot);
    fs::create_directories(lists);
    ircmaker::WriteText(work / "bin" / "nimbarcheck.ini",
                        "[Drives]\r\nM=" + sample.irc.string() + "\r\nZ=" + zroot.string() + "\r\n[Paths]\r\nMircPath=M:\\\r\n");
    const fs::path ready = work / "ready.txt", go = work / "go.txt", done = work / "done.txt";
    Program p(work / "home", sample.irc,
              {"on-dialog makecsv set input M:\\Collections\\Beta Set\\",
               "on-dialog makecsv set output M:\\Lists\\Beta.csv", "on-dialog makecsv press ok", "wait-fill",
               "mark ALPHA SET", "key F5", "wait-idle", UntilLog("Checked collection ALPHA SET"),
               "command 32917", "wait-file " + (lists / "Beta_1.csv").string(), "wait-idle",
               "command 32983", "wait-file " + sample.opened.string(), "wait-idle",
               "dump " + ready.string(), "wait-file " + go.string(), "dump " + done.string(), "close"});
    ASSERT_TRUE(WaitForDump(ready, 120s)) << "the commands never ended";
    // While it runs: one folder of its own in $TMPDIR (beside the X server's).
    std::vector<std::string> inTmp;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("xvfb-run.", 0) != 0) inTmp.push_back(e.path().filename().string());
    EXPECT_EQ(inTmp.size(), 1u) << testing::PrintToString(inTmp);
    ircmaker::WriteText(go, "");
    ASSERT_EQ(p.Wait(90s), 0);

    const Dump d = ReadDump(done);
    for (const char* refused : {"no temporary folder", "Could not pack checksum cache", "Cannot create a temporary file",
                                "Could not make"})
        EXPECT_FALSE(d.LogHas(refused)) << refused;
    EXPECT_TRUE(d.LogHas("New file: M:\\Lists\\Beta_1.csv"));
    EXPECT_NE(FileText(lists / "Beta_1.csv").find("b1.jpg"), std::string::npos);
    bool packed = false;
    for (const auto& e : fs::directory_iterator(work / "bin" / "Cache"))
        packed |= e.path().extension() == ".zip" && fs::file_size(e.path()) > 0;
    EXPECT_TRUE(packed) << "the check's checksum cache is packed beside the program";
    // The sheet is opened from the user's exports folder (no drive reaches
    // it either) and kept there.
    const std::string opened = ReadFile(sample.opened);
    const fs::path exports = work / "home" / "data" / "NimbarCheck" / "Exports";
    EXPECT_NE(opened.find(exports.string() + "/NMCU-"), std::string::npos) << opened;
    EXPECT_NE(opened.find(".XML"), std::string::npos) << opened;
    EXPECT_FALSE(fs::is_empty(exports));
    EXPECT_TRUE(fs::is_empty(tmp)) << "the run's temporary folder went with it";
    EXPECT_FALSE(fs::exists(zroot / "tmp")) << "nothing written through the Z: drive";
}

// Text the shared files cannot hold, typed into Add trigger, a collection's
// Setup, Setup paths and Make CSV for directory of the running program: each
// is refused with a message naming the field and the character, and a
// folder typed with a blank that makes it another folder is refused with the
// reason. The trigger file and the paths file keep every value.
TEST_F(ProgramTest, TextTheSharedFilesCannotHoldIsRefusedByNameInEveryDialog) {
    const Sample sample(work);
    const fs::path trk = sample.irc / "Nimbar" / "triggers" / "Beta.trk";
    const fs::path pathsIni = sample.irc / "Nimbar" / "Settings" / "NMC_Paths.ini";
    const std::string trigger = "M:\\Nimbar\\triggers\\Beta.trk";
    const std::string greek = "\xce\xa3\xcf\x85\xce\xbb\xce\xbb\xce\xbf\xce\xb3\xce\xae";  // U+03A3 first
    const std::string chinese = "\xe4\xb8\xad\xe6\x96\x87";                                   // U+4E2D first
    const fs::path spaced = sample.irc / "Collections" / "Pics ";
    fs::create_directories(spaced);
    const std::string pathsBefore = ReadFile(pathsIni);
    const fs::path messages = work / "messages.txt", added = work / "added.txt", setup = work / "setup.txt",
                   paths = work / "paths.txt", made = work / "made.txt", done = work / "done.txt";
    Program p(work / "home", sample.irc,
              {"on-message log " + messages.string(),
               "on-dialog addtrigger type trigger " + greek, "on-dialog addtrigger set name Greek",
               "on-dialog addtrigger answer ok", "on-dialog addtrigger press ok",
               "on-dialog addtrigger dump " + added.string(), "on-dialog addtrigger press cancel",
               "on-dialog setup type csv " + (sample.irc / "CSV").string() + "/" + greek + "/Alpha.csv",
               "on-dialog setup press ok",
               "on-dialog setup set csv M:\\CSV\\Beta Set.csv",
               "on-dialog setup type folder " + spaced.string(), "on-dialog setup press ok",
               "on-dialog setup dump " + setup.string(), "on-dialog setup press cancel",
               "on-dialog paths type csvpath M:\\" + chinese + "\\", "on-dialog paths answer ok",
               "on-dialog paths press ok", "on-dialog paths dump " + paths.string(), "on-dialog paths press cancel",
               "on-dialog makecsv type input " + (sample.irc / "Collections").string() + "/" + greek + "/",
               "on-dialog makecsv set output M:\\Lists\\x.csv", "on-dialog makecsv answer ok",
               "on-dialog makecsv press ok", "on-dialog makecsv dump " + made.string(), "on-dialog makecsv press cancel",
               "wait-fill", "tree-select " + trigger, "wait-tree " + trigger, "wait-fill",
               "tree-menu 32895 " + trigger, "wait-file " + added.string(),  // Add trigger
               "double-click-cell 0 2", "wait-file " + setup.string(),        // Beta Set's Setup
               "dialog paths", "wait-file " + paths.string(),                 // the default paths
               "command 32917", "wait-file " + made.string(),                 // Make CSV for directory
               "wait-idle", "dump " + done.string(), "close"});
    ASSERT_EQ(p.Wait(120s), 0);
    const std::string said = FileText(messages);
    auto saidWith = [&said](const std::string& start, const std::string& code) {
        std::istringstream in(said);
        for (std::string l; std::getline(in, l);)
            if (l.find(start) != std::string::npos && l.find(code) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(saidWith("Trigger: ", "U+03A3")) << said;
    EXPECT_TRUE(saidWith("CSV path: ", "U+4E2D")) << said;
    EXPECT_TRUE(saidWith("Input: ", "U+03A3")) << said;
    EXPECT_EQ(said.find("No folder given"), std::string::npos) << said;
    const Dump d = ReadDump(done);
    // Quoted as typed, the character too (the windows show the text between the marks as typed).
    const std::string typedCsv = (sample.irc / "CSV").string() + "/" + greek + "/Alpha.csv";
    const std::string refusal = "CSV file: the character \"\x0E" + greek.substr(0, 2) + "\x0E\" (U+03A3) of \"\x0E" +
                                typedCsv + "\x0E\" cannot be written";
    EXPECT_TRUE(d.LogHas(refusal)) << "the Setup's refusal, in red in the log";
    EXPECT_TRUE(saidWith("Trigger: the character \"\x0E" + greek.substr(0, 2) + "\x0E\" (U+03A3) of \"\x0E" + greek +
                             "\x0E\"",
                         ""))
        << said;
    EXPECT_TRUE(d.LogHas("ends in a blank")) << "the folder with a blank";
    // Nothing stored: no value emptied, no folder made without the blank, no task.
    EXPECT_EQ(IniValue(trk, "Beta Set", "csv"), "\"M:\\CSV\\Beta Set.csv\"");
    EXPECT_EQ(IniValue(trk, "Beta Set", "Path"), "\"M:\\Collections\\Beta Set\"");
    EXPECT_EQ(ReadFile(trk).find("Greek"), std::string::npos) << "no section for the refused trigger";
    EXPECT_EQ(ReadFile(pathsIni), pathsBefore);
    EXPECT_FALSE(fs::exists(sample.irc / "Collections" / "Pics"));
    EXPECT_FALSE(d.LogHas("Make CSV for directory"));
}

// The script renames [Birds] while the list shows it; F5 on it writes
// nothing for it, says so once in red, and the list reads the triggers
// again: the row goes and the renamed record comes.
TEST_F(ProgramTest, AWriteForARecordTheScriptRenamedWritesNothingAndTheRowTakesItsNewName) {
    const fs::path ready = work / "ready.txt", go = work / "go.txt", after = work / "after.txt";
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + ready.string(), "wait-file " + go.string(), "mark BIRDS", "key F5",
               UntilLog("no longer holds [BIRDS]"), "wait-idle", "wait-until-not " + RowPattern("Birds"),
               "wait-until " + RowPattern("BirdsNew"), "dump " + after.string(), "close"});
    ASSERT_TRUE(WaitForDump(ready, 60s)) << "the window never filled";
    std::string text = ReadFile(trigger);
    text.replace(text.find("[Birds]"), 7, "[BirdsNew]");
    ircmaker::WriteText(trigger, text);
    const auto reportsBefore = Inventory(folder / "reports");
    ircmaker::WriteText(go, "");
    ASSERT_EQ(p.Wait(90s), 0);

    // The reload counts the lists of the records it reads (CSVCount), so
    // the file may gain keys there; no section is made for BIRDS.
    std::string now = ReadFile(trigger);
    for (char& ch : now) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(now.find("[birds]"), std::string::npos) << now;
    EXPECT_NE(now.find("[birdsnew]"), std::string::npos) << now;
    EXPECT_EQ(Inventory(folder / "reports"), reportsBefore) << "no report for BIRDS";
    const Dump d = ReadDump(after);
    EXPECT_FALSE(d.Row("Birds"));
    ASSERT_TRUE(d.Row("BirdsNew"));
    EXPECT_EQ((*d.Row("BirdsNew"))[1], "Birds of the world");
    int said = 0;
    for (const auto& line : d.log) said += line.find("no longer holds [BIRDS]") != std::string::npos;
    EXPECT_EQ(said, 1);
}

// While the script writes the trigger file (its last line cut), turning
// off the record whose section is being written keeps its row as it was: no
// row shows an empty name. The change is made once the file is whole.
TEST_F(ProgramTest, WhileTheTriggerIsCutNoRowLosesItsName) {
    const fs::path ready = work / "ready.txt", go = work / "go.txt", after = work / "after.txt", end = work / "end.txt";
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + ready.string(), "wait-file " + go.string(), "select 1", "command 32788",
               "wait-idle", "dump " + after.string(), "wait-file " + end.string(), "close"});
    ASSERT_TRUE(WaitForDump(ready, 60s)) << "the window never filled";
    const std::string whole = ReadFile(trigger);
    const size_t cut = whole.find("\r\n", whole.find("[Cars]")) + 4;  // "[Cars]\r\nNa"
    ircmaker::WriteText(trigger, whole.substr(0, cut));
    ircmaker::WriteText(go, "");
    ASSERT_TRUE(WaitForDump(after, 90s)) << "the check never ended";
    ircmaker::WriteText(trigger, whole);  // the script's rest
    ircmaker::WriteText(end, "");
    ASSERT_EQ(p.Wait(60s), 0);

    const Dump d = ReadDump(after);
    ASSERT_EQ(d.rows.size(), 2u);
    for (const auto& row : d.rows) EXPECT_FALSE(row.size() < 3 || row[1].empty() || row[2].empty());
    ASSERT_TRUE(d.Row("Cars"));
    EXPECT_EQ((*d.Row("Cars"))[1], "Classic cars");
}

// Online is turned off for Birds while another program holds the triggers
// folder's lock, so the change is kept. Under that lock the script sets
// Birds' status to On itself and lets go: the kept change is dropped with
// a line saying what the script wrote, and the row shows what the file
// holds, not what was kept.
TEST_F(ProgramTest, AKeptChangeTheScriptOverrodeIsDroppedAndTheRowShowsWhatTheFileHolds) {
    const fs::path triggers = folder / "nimbar" / "triggers", trigger = triggers / "Sample.trg";
    const fs::path held = work / "held", release = work / "release";
    const fs::path ready = work / "ready.txt", go = work / "go.txt", kept = work / "kept.txt", after = work / "after.txt";
    // Birds' state as the row shows it, on (the final volume of its series: "(On)") and off.
    const std::string birds = "^row\t[^\t]*\t[^\t]*\t[Bb][Ii][Rr][Dd][Ss]\t\\(?";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + ready.string(), "wait-file " + go.string(), "select 0", "command 32788",
               "wait-until " + birds + "Off\\)?\t",
               UntilLog("the change is kept and made as soon as it can be: another program holds the lock"),
               "dump " + kept.string(), "wait-file " + release.string(), UntilLog("a kept change is dropped"),
               "wait-until " + birds + "On\\)?\t", "wait-idle", "dump " + after.string(), "close"});
    ASSERT_TRUE(WaitForDump(ready, 60s)) << "the window never filled";
    std::string shownOn;
    {
        const Dump d = ReadDump(ready);
        ASSERT_FALSE(d.rows.empty());
        ASSERT_EQ(d.Row("Birds"), &d.rows[0]) << "row 0 is the one turned off";
        shownOn = d.rows[0][3];
        ASSERT_NE(shownOn.find("On"), std::string::npos) << shownOn;
    }
    Helper locker(kHoldFolderLocks, {triggers.string(), held.string(), release.string()});
    ASSERT_TRUE(WaitForFile(held, 30s)) << "the lock was not taken";
    ircmaker::WriteText(go, "");
    ASSERT_TRUE(WaitForDump(kept, 90s)) << "the change was never kept";
    EXPECT_TRUE(locker.Running());
    EXPECT_EQ(ReadFile(trigger).find("status="), std::string::npos) << "written under another program's lock";

    // The script, under its lock: Birds is on.
    std::string text = ReadFile(trigger);
    const size_t at = text.find("\r\n", text.find("[Birds]")) + 2;
    text.insert(at, "status=On\r\n");
    ircmaker::WriteText(trigger, text);
    ircmaker::WriteText(release, "");
    ASSERT_TRUE(locker.WaitEnd(30s));
    ASSERT_EQ(p.Wait(90s), 0);

    const std::string now = ReadFile(trigger);
    EXPECT_NE(now.find("status=On\r\n"), std::string::npos) << now;
    EXPECT_EQ(now.find("status=Off"), std::string::npos) << now;
    const Dump d = ReadDump(after);
    ASSERT_TRUE(d.Row("Birds"));
    EXPECT_EQ((*d.Row("Birds"))[3], shownOn) << "the row shows what the file holds";
    EXPECT_TRUE(d.LogHas("a kept change is dropped, [BIRDS] status=Off: another program wrote status=On in [BIRDS]"));
}

// The script's trigger file is renamed aside while the list shows it; the
// user presses F5 on Birds and turns Online off for Cars, and a moment later
// the file is back. No row leaves, no record is said removed, the start-up
// file keeps the IRC client folder, and both commands are made once the
// file is whole: the check waited for it, the Online change was kept.
TEST_F(ProgramTest, F5AndOnlineWhileTheTriggerIsRenamedAsideAndBackLoseNoRowAndChangeNoSetting) {
    const fs::path ready = work / "ready.txt", go = work / "go.txt", away = work / "away.txt",
                   back = work / "back.txt", after = work / "after.txt";
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg", aside = trigger.string() + ".aside";
    const fs::path startIni = work / "bin" / "nimbarcheck.ini";
    Program p(work / "home", folder,
              {"wait-fill", "dump " + ready.string(), "wait-file " + go.string(), "select 1", "command 32788",
               "mark BIRDS", "key F5", UntilLog("is away for the moment"), "dump " + away.string(),
               "wait-file " + back.string(), UntilLog("Checked collection BIRDS"), "wait-idle",
               "dump " + after.string(), "close"});
    ASSERT_TRUE(WaitForDump(ready, 60s)) << "the window never filled";
    const std::string folderBefore = IniValue(startIni, "Paths", "MircPath");
    ASSERT_FALSE(folderBefore.empty());
    ASSERT_TRUE(ReadDump(ready).Row("Cars"));
    fs::rename(trigger, aside);
    ircmaker::WriteText(go, "");
    ASSERT_TRUE(WaitForDump(away, 90s)) << "F5 and Online never ran";
    fs::rename(aside, trigger);
    ircmaker::WriteText(back, "");
    ASSERT_EQ(p.Wait(120s), 0);

    for (const fs::path& dump : {away, after}) {
        const Dump d = ReadDump(dump);
        EXPECT_TRUE(d.Row("Birds")) << dump;
        EXPECT_TRUE(d.Row("Cars")) << dump;
        EXPECT_FALSE(d.LogHas("no longer holds")) << dump;
        EXPECT_FALSE(d.LogHas("No IRC client folder")) << dump;
    }
    EXPECT_TRUE(ReadDump(after).LogHas("Checked collection BIRDS")) << "F5 waited for the file and was made";
    EXPECT_FALSE(ReadDump(after).LogHas("nothing is done for it now"));
    EXPECT_EQ(IniValue(startIni, "Paths", "MircPath"), folderBefore) << "the start-up file keeps the folder";
    EXPECT_EQ(IniValue(trigger, "Cars", "status"), "Off") << ReadFile(trigger);
    const std::string text = ReadFile(trigger);
    EXPECT_NE(text.find("[Birds]"), std::string::npos) << text;
    EXPECT_NE(text.find("[Cars]"), std::string::npos) << text;
}

// The shared files as the program finds them from its start on, in the real
// program: mirc.ini or the script's variables file away for a moment as it
// starts (the IRC client saving its options), the trigger file renamed aside
// then too, mirc.ini saved as UTF-16, and the reload the script asks for in
// its settings file, saved whole. Every file of the client's folder but the
// settings the program keeps is as it was (by its bytes) after each run.
// Each case is a test of its own: five starts of the program are more than
// one test's time on a busy machine.
class SharedFilesFromTheStartTest : public ProgramTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SharedFilesFromTheStartTest, AreReadAsTheyAreNow) {
    enum class Case { MircIniAway, VariablesAway, TriggerAway, MircIniUtf16, ReloadTheScriptAsks };
    const std::vector<std::pair<Case, const char*>> cases{
        {Case::MircIniAway, "mirc.ini renamed aside as the program starts, back 2 s later"},
        {Case::VariablesAway, "the variables file renamed aside as the program starts, back 2 s later"},
        {Case::TriggerAway, "the trigger file renamed aside as the program starts, back 2 s later"},
        {Case::MircIniUtf16, "mirc.ini saved as UTF-16"},
        {Case::ReloadTheScriptAsks, "the reload the script asks for, its settings file whole"},
    };
    // Each file by the hash of its bytes; what differs, named.
    auto inventory = [this] {
        std::map<std::string, size_t> files;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            const std::string rel = fs::relative(e.path(), folder).string();
            // (The trigger file is judged by its keys below: the program writes its counts there. The
            // program's own lock beside the script's files is no file of the script's.)
            if (e.is_regular_file() && rel.rfind("nimbar/Settings", 0) != 0 && rel.rfind("nimbar/triggers", 0) != 0 &&
                rel != kFolderLockName)
                files[rel] = std::hash<std::string>{}(ReadFile(e.path()));
        }
        return files;
    };
    // The keys the script wrote in the trigger file, each as it wrote it.
    auto scriptKeys = [this] {
        std::map<std::string, std::string> keys;
        for (const auto& [key, value] : IniKeys(folder / "nimbar" / "triggers" / "Sample.trg"))
            for (const char* own : {"/NAME", "/PATH", "/CSV", "/REP", "/TYPE"})
                if (key.size() > std::strlen(own) && key.compare(key.size() - std::strlen(own), std::string::npos, own) == 0)
                    keys[key] = value;
        return keys;
    };
    auto changed = [](const std::map<std::string, size_t>& was, const std::map<std::string, size_t>& now) {
        std::string out;
        for (const auto& [file, hash] : was)
            if (!now.count(file) || now.at(file) != hash) out += file + (now.count(file) ? " changed\n" : " gone\n");
        for (const auto& [file, hash] : now)
            if (!was.count(file)) out += file + " added\n";
        return out;
    };
    {
        const size_t i = GetParam();
        const Case c = cases.at(i).first;
        SCOPED_TRACE(cases[i].second);
        const fs::path dump = work / "dump.txt", messages = work / "messages.txt", dialog = work / "dialog.txt";
        const fs::path mircIni = folder / "mirc.ini", vars = folder / "nimbar" / "vars.ini";
        const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
        const fs::path settings = folder / "nimbar" / "Settings" / "NMC_Settings.ini";
        switch (c) {
        case Case::MircIniAway:
        case Case::VariablesAway:
        case Case::TriggerAway: {
            const fs::path away = c == Case::MircIniAway ? mircIni : c == Case::VariablesAway ? vars : trigger;
            const auto before = inventory();
            const auto keysBefore = scriptKeys();
            fs::rename(away, away.string() + ".aside");
            const fs::path noticed = work / "noticed.txt";
            Program p(work / "home", folder,
                      {"wait-until ^log\t.*(is away for the moment|holds no trigger file for the moment)",
                       "dump " + noticed.string(), UntilRow("Birds"), UntilRow("Cars"), "dump " + dump.string(),
                       "close"});
            // Back once the program has found it away (a busy machine may start it late).
            ASSERT_TRUE(WaitForFile(noticed, 120s)) << "the program did not say the file was away";
            fs::rename(away.string() + ".aside", away);
            ASSERT_EQ(p.Wait(150s), 0);
            const Dump d = ReadDump(dump);
            EXPECT_TRUE(d.Row("Birds"));
            EXPECT_TRUE(d.Row("Cars"));
            EXPECT_FALSE(d.LogHas("Init not done"));
            EXPECT_FALSE(d.LogHas("No IRC client folder"));
            EXPECT_FALSE(d.LogHas("Could not"));
            EXPECT_EQ(changed(before, inventory()), "");
            EXPECT_EQ(scriptKeys(), keysBefore);
            break;
        }
        case Case::MircIniUtf16: {
            std::string wide = "\xFF\xFE";
            for (char ch : ReadFile(mircIni)) wide += {ch, '\0'};
            ircmaker::WriteText(mircIni, wide);
            const auto before = inventory();
            Program p(work / "home", folder,
                      {"on-message log " + messages.string(), "on-message answer ok",
                       "on-dialog mircfolder dump " + dialog.string(), "on-dialog mircfolder press cancel",
                       "on-dialog preferences press cancel", "close"});
            p.Wait(90s);
            const std::string told = ReadText(messages), shown = ReadText(dialog);
            EXPECT_NE(told.find("UTF-16"), std::string::npos) << told;
            // The dialog proposes the folder and says, in a line of its own, why it is not taken.
            EXPECT_NE(shown.find("control\tpath\t" + ircmaker::Win(folder, true)), std::string::npos) << shown;
            EXPECT_NE(shown.find("control\twhy\t" + ircmaker::Win(mircIni) + " is saved as UTF-16"), std::string::npos)
                << shown;
            EXPECT_EQ(changed(before, inventory()), "");
            break;
        }
        case Case::ReloadTheScriptAsks: {
            // One network, whose poll file the program reads each tick with the script's requests.
            ircmaker::WriteText(settings, "[Settings]\r\nNoNewLeeches=1\r\n[Channels]\r\nNetwork0=Net;#pics\r\n");
            const fs::path go = work / "go.txt";
            Program p(work / "home", folder,
                      {"wait-fill", "wait-idle", "wait-file " + go.string(), UntilLog("Reloading triggers"),
                       UntilLog("triggers reloaded"), "wait-fill", "dump " + dump.string(), "close"});
            ASSERT_TRUE(WaitForFile(work / "bin" / "nimbarcheck.ini", 60s));
            std::this_thread::sleep_for(3s);
            // The script saves its request whole, by a temporary file and a rename.
            std::string text = ReadFile(settings);
            text += "[NIMBAR2NMC]\r\nTriggerReload=1\r\n";
            ircmaker::WriteText(settings.string() + ".tmp", text);
            fs::rename(settings.string() + ".tmp", settings);
            ircmaker::WriteText(go, "");
            ASSERT_EQ(p.Wait(120s), 0);
            const Dump d = ReadDump(dump);
            EXPECT_TRUE(d.LogHas("Reloading triggers"));
            EXPECT_FALSE(d.LogHas("is away for the moment"));
            EXPECT_TRUE(d.Row("Birds"));
            EXPECT_TRUE(d.Row("Cars"));
            break;
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedFilesFromTheStartTest, ::testing::Range<size_t>(0, 5));

// The questions that stop work answer No to Return, the key pressed by
// habit, and to Escape, the key that backs out: the close while busy and
// Esc while a task runs each leave the program and its task running. Said
// yes, Esc stops the task.
TEST_F(ProgramTest, ReturnOrEscapeAtAQuestionThatStopsWorkLosesNothing) {
    struct Case {
        const char* dialog;  // the question's window
        const char* asks;    // the step that asks it
        const char* text;    // its first words
        const char* key;     // the key typed into it
    };
    const Case cases[] = {
        {"busy", "close", "NimbarCheck is busy!||Close anyway?", "Return"},
        {"stop", "key Esc", "Stop processing?||The running task (Test wait) gives up", "Return"},
        {"busy", "close", "NimbarCheck is busy!||Close anyway?", "Esc"},
        {"stop", "key Esc", "Stop processing?||The running task (Test wait) gives up", "Esc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dialog) + " " + c.key);
        const fs::path run = work / (std::string(c.dialog) + c.key);
        fs::create_directories(run);
        const fs::path kept = run / "kept.txt", stopped = run / "stopped.txt";
        Program p(run / "home", folder,
                  {"on-dialog " + std::string(c.dialog) + " key " + c.key, "wait-fill", "queue-wait 600000",
                   "wait-running", c.asks, "wait-until ^asked\t" + Literal(c.text),
                   "wait-until-not ^opendialog\t" + std::string(c.dialog) + "$", "dump " + kept.string(),
                   "answer yes", "key Esc", "wait-idle", UntilLine("task\tEmpty"), "dump " + stopped.string(),
                   "close"});
        // The task would wait ten minutes: an end well before is Esc's.
        ASSERT_EQ(p.Wait(180s), 0);
        const Dump d = ReadDump(kept);
        ASSERT_FALSE(d.asked.empty());
        EXPECT_EQ(d.asked[0].rfind(c.text, 0), 0u) << d.asked[0];
        EXPECT_EQ(d.tasks, std::vector<std::string>{"Test wait"}) << c.key << " kept the task running";
        EXPECT_TRUE(d.shown);
        EXPECT_FALSE(d.waitingForTask);
        EXPECT_EQ(ReadLine(kept, "processing"), (std::vector<std::string>{"processing", "1"}));
        const Dump after = ReadDump(stopped);
        EXPECT_EQ(after.asked.back().rfind("Stop processing?", 0), 0u) << after.asked.back();
        EXPECT_EQ(after.tasks, std::vector<std::string>{"Empty"});
    }
}

// The toolkit's own question boxes answer No to Escape too: the group is
// kept.
TEST_F(ProgramTest, EscapeAtTheToolkitsQuestionBoxesAnswersNo) {
    struct Case {
        const char* name;
        std::vector<std::string> asks;  // the steps that open the box
        const char* text;               // its text
        const char* kept;               // a part of a line the dump still shows after Escape
    };
    const Case cases[] = {
        {"delete-group", {"tree-expand VIRTUAL", "tree-menu 33027 \xA7\xA7\xA7Mine"},
         "Really delete Virtual Group\u2122 Mine", "\tMine\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path run = work / c.name;
        fs::create_directories(run);
        ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Virtual.ini", "[Mine]\r\nTrigger0=Sample\r\n");
        const fs::path shown = run / "shown.txt", after = run / "after.txt";
        std::vector<std::string> script = {"wait-fill"};
        script.insert(script.end(), c.asks.begin(), c.asks.end());
        script.insert(script.end(), {"message-box " + shown.string() + " esc", "wait-until " + Literal(c.kept),
                                     "dump " + after.string(), "answer yes", "close"});
        Program p(run / "home", folder, script);
        ASSERT_EQ(p.Wait(120s), 0);
        EXPECT_NE(ReadText(shown).find(c.text), std::string::npos) << ReadText(shown);
        const Dump d = ReadDump(after);
        EXPECT_TRUE(d.shown);
        EXPECT_NE(ReadText(after).find(c.kept), std::string::npos) << ReadText(after);
        EXPECT_NE(ReadText(folder / "nimbar" / "Settings" / "NMC_Virtual.ini").find("[Mine]"), std::string::npos);
    }
}

// The Escape that closes a menu while a task runs is the menu's: it asks
// no "Stop processing?". The next Escape asks again.
TEST_F(ProgramTest, EscapeThatClosesAMenuDuringATaskAsksNothing) {
    for (const std::string menu : {"main 0", "context 0"}) {
        SCOPED_TRACE(menu);
        const fs::path run = work / menu.substr(0, menu.find(' '));
        fs::create_directories(run);
        const fs::path shot = run / "menu.png", after = run / "after.txt", stopped = run / "stopped.txt";
        Program p(run / "home", folder,
                  {"on-dialog stop key Return", "wait-fill", "queue-wait 600000", "wait-running",
                   "menu-shot " + shot.string() + " " + menu, "key A", "dump " + after.string(), "answer yes",
                   "key Esc", "wait-idle", UntilLine("task\tEmpty"), "dump " + stopped.string(), "close"});
        ASSERT_EQ(p.Wait(120s), 0);
        const Dump d = ReadDump(after);
        EXPECT_TRUE(d.asked.empty()) << d.asked.front();
        EXPECT_EQ(d.tasks, std::vector<std::string>{"Test wait"});
        EXPECT_EQ(ReadDump(stopped).tasks, std::vector<std::string>{"Empty"}) << "Escape stops the task again";
    }
}

// A close given up, however (the notice's Back to the program, Return on
// it, its close box), brings back a program that works: the task the close
// stopped ends, the task queued behind it (which the notice said would not
// run) runs, and so does a new F5.
TEST_F(ProgramTest, AProgramBackFromAGivenUpCloseRunsItsTasks) {
    struct Case {
        const char* way;
        const char* step;
    };
    const Case cases[] = {
        {"back", "click-closing-notice back"},
        {"return", "closing-notice-key Return"},
        {"closebox", "close-window NimbarCheck - closing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        const fs::path run = work / c.way;
        fs::create_directories(run);
        const fs::path waiting = run / "waiting.txt", after = run / "after.txt";
        Program p(run / "home", folder,
                  {"wait-fill", "queue-stubborn 600000", "queue-chatty 100 Test queued", "wait-running", "answer yes",
                   "close", "wait-closing", "dump " + waiting.string(), c.step, "wait-until ^window\t1\t0\t0\t",
                   UntilLog("Closing given up"), "release", UntilLog("Test task ended"), "mark *", "key F5",
                   UntilLog("Checked collection"), "wait-idle", UntilLine("task\tEmpty"), "dump " + after.string(),
                   "close"});
        ASSERT_EQ(p.Wait(240s), 0);
        const Dump w = ReadDump(waiting);
        EXPECT_TRUE(w.waitingForTask);
        EXPECT_NE(w.closingNotice.find("The queued tasks do not run: Test queued."), std::string::npos)
            << w.closingNotice;
        const Dump d = ReadDump(after);
        EXPECT_TRUE(d.shown);
        EXPECT_FALSE(d.waitingForTask);
        EXPECT_TRUE(d.LogHas("Test task ended")) << "the queued task ran";
        EXPECT_TRUE(d.LogHas("Checked collection")) << "F5 ran";
        EXPECT_EQ(d.tasks, std::vector<std::string>{"Empty"});
    }
}

// The closing notice's close box is the safe choice: the window comes
// back, the close is given up and nothing more is stopped; a later close
// asks again, and its Quit now ends the program.
TEST_F(ProgramTest, ClosingTheClosingNoticeGoesBackToTheProgram) {
    const fs::path waiting = work / "waiting.txt", back = work / "back.txt";
    Program p(work / "home", folder,
              {"wait-fill", "queue-stubborn 600000", "wait-running", "answer yes", "close", "wait-closing",
               "dump " + waiting.string(), "close-window NimbarCheck - closing", "wait-until ^window\t1\t0\t0\t",
               UntilLog("Closing given up"), "dump " + back.string(), "answer yes", "close", "wait-closing",
               "click-closing-notice"});
    ASSERT_EQ(p.Wait(180s), 0) << "the second close's Quit now ended the program";
    const Dump w = ReadDump(waiting);
    EXPECT_NE(w.closingNotice.find("Closing this notice goes back to the program and stops nothing more."),
              std::string::npos)
        << w.closingNotice;
    const Dump d = ReadDump(back);
    EXPECT_TRUE(d.shown);
    EXPECT_FALSE(d.waitingForTask);
    EXPECT_FALSE(d.closingNoticeShown);
    EXPECT_EQ(d.title.find("waiting"), std::string::npos) << d.title;
    EXPECT_EQ(d.tasks, std::vector<std::string>{"Test stubborn"}) << "the task still runs";
}

// Quit now while a collection moves to another file system leaves its files
// in two places (the files of its first batches named at the new place, the
// rest still at the old one). The next start settles the move before its
// window can show: meanwhile a notice says which move it finishes and how
// far it is, and goes once the move is settled; the window then shows the
// collection whole at its new place.
TEST_F(ProgramTest, AStartAfterQuitNowInAMoveSaysWhatItFinishesWhileItDoes) {
    fs::remove_all(folder);
    ircmaker::Make(folder, SampleWithBigSet("Big", 300, 2000));
    OtherVolume other(work / "other");
    if (!other.mounted) GTEST_SKIP() << other.why;
    const fs::path big = folder / "collections" / "Big", target = other.path / "Big";
    const auto files = Inventory(big);
    const fs::path armed = work / "armed.txt", held = work / "held", quit = work / "quit";
    const auto gate = HoldTheNthOpen(290, big, armed, held, quit);
    if (!gate->Works()) GTEST_SKIP() << gate->why;
    Program first(work / "home", folder,
                  {"wait-fill", "dump " + armed.string(), "queue-move BIG " + ircmaker::Win(target, true),
                   "wait-file " + held.string(), "answer yes", "close", "wait-closing", "click-closing-notice"});
    ASSERT_EQ(first.Wait(120s), 0);
    gate->Open();
    std::ofstream(quit).close();
    ASSERT_FALSE(Inventory(target).empty()) << "files had reached the new place";
    ASSERT_FALSE(Inventory(big).empty()) << "files were still at the old place";

    const fs::path boxes = work / "boxes.txt", after = work / "after.txt";
    Program second(work / "home", folder,
                   {"on-message log " + boxes.string(), "wait-fill", UntilLog("the collection is now at its new place"),
                    "dump " + after.string(), "close"});
    ASSERT_EQ(second.Wait(120s), 0);
    const std::string said = ReadText(boxes);
    const std::string finishing = "notice: Finishing the move of BIG SET from " + ircmaker::Win(big, true) + " to " +
                                  ircmaker::Win(target, true) + " that the last run did not end";
    EXPECT_EQ(said.rfind(finishing + "...\n--\n", 0), 0u) << said;
    EXPECT_NE(said.find(finishing + ": "), std::string::npos) << "how far it is\n" << said;
    EXPECT_EQ(said.substr(said.size() - std::min<size_t>(said.size(), 12)), "notice: \n--\n") << said;
    const Dump d = ReadDump(after);
    EXPECT_TRUE(d.shown);
    EXPECT_EQ(Inventory(target), files) << "every file once, at the new place\n" << ::testing::PrintToString(d.log);
}

// The README's walk, as a user follows it on the bundled sample: the first
// start opens the Preferences, OK loads the collections, every collection
// is marked and F5 checks them. The three things the README promises
// happen: the misplaced file is moved into its sub-folder, the renamed one
// gets its listed name, and the stranger is set aside; no record's folder
// or report is another's (the two SUNSET records lie in folders of their
// own, their triggers' reports in folders of their own), so no check
// refuses a folder or a report.
TEST_F(ProgramTest, TheReadmesWalkOnTheBundledSampleDoesWhatItSays) {
    const Sample sample(work);
    const fs::path alpha = sample.irc / "Collections" / "Alpha Set", sunset = sample.irc / "Collections" / "Sunset";
    const fs::path loaded = work / "loaded.txt", checked = work / "checked.txt";
    Program p(work / "home", sample.irc,
              {"on-dialog preferences press ok", "wait-fill", UntilLog("  Started"), "wait-idle",
               "dump " + loaded.string(), "mark *", "key F5", "wait-idle", UntilLine("task\tEmpty"),
               "dump " + checked.string(), "close"});
    ASSERT_EQ(p.Wait(180s), 0);
    ASSERT_FALSE(ReadDump(loaded).rows.empty()) << "OK loaded the collections";
    // A misplaced file moved.
    EXPECT_TRUE(fs::exists(alpha / "sub" / "a2.jpg"));
    EXPECT_FALSE(fs::exists(alpha / "a2.jpg"));
    // A renamed one renamed.
    EXPECT_TRUE(fs::exists(sunset / "s2.jpg"));
    EXPECT_FALSE(fs::exists(sunset / "sunset 2.jpg"));
    // A stranger set aside, kept whole.
    EXPECT_FALSE(fs::exists(sunset / "notes.txt"));
    std::vector<fs::path> asides;
    for (const auto& e : fs::recursive_directory_iterator(sample.irc))
        if (e.path().filename() == "notes.txt") asides.push_back(e.path());
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(ReadText(asides[0]), ReadText(fs::path(NMC_SOURCE_DIR) / "tests/fixtures/ircclient/Collections/Sunset/notes.txt"));
    // Nothing refused: the only red lines are the checks' counts of missing
    // files and the start's note of the name two trigger files hold.
    const Dump d = ReadDump(checked);
    for (const auto& [text, colors] : d.logColors) {
        bool red = false;
        for (const auto& [at, colour] : colors) red = red || colour == 4;
        if (red) {
            EXPECT_TRUE(text.find("Checked collection ") != std::string::npos ||
                        text.find("SUNSET in both M:\\Nimbar\\triggers\\Beta.trk and M:\\Nimbar\\triggers\\Alpha.trg") !=
                            std::string::npos)
                << "a red line: " << text;
        }
    }
}

// Setup pointed at a folder of the user's own pictures, on a small screen:
// the question names the pictures its list does not name, with No as the
// button Enter gives; No keeps the record's folder and every picture.
TEST_F(ProgramTest, SetupToAFolderOfTheUsersPicturesAsksFirstWithNoAsItsDefault) {
    const fs::path mine = work / "My Pictures", trg = folder / "nimbar" / "triggers" / "Sample.trg";
    ircmaker::WriteText(mine / "holiday.jpg", "mine");
    ircmaker::WriteText(mine / "ROBIN.jpg", "a listed name");
    const std::string birds = IniValue(trg, "Birds", "Path"), cars = IniValue(trg, "Cars", "Path");
    const fs::path asked = work / "asked.txt";
    RunAs run;
    run.screen = "800x600x24";
    Program p(work / "home", folder,
              {"on-dialog setup set folder " + mine.string() + "/", "on-dialog setup press ok", "wait-fill",
               "double-click-cell 0 2", "message-box " + asked.string() + " no",
               UntilLog("holds files its list does not name (holiday.jpg); they stay where they are"), "wait-idle",
               "close"},
              {}, {}, "openbox", run);
    ASSERT_EQ(p.Wait(120s), 0);
    const std::string shown = FileText(asked);
    EXPECT_NE(shown.find("holds files that the list of"), std::string::npos) << shown;
    EXPECT_NE(shown.find("holiday.jpg"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("ROBIN.jpg"), std::string::npos) << "a listed name is none of the user's: " << shown;
    EXPECT_NE(shown.find("default\tno\n"), std::string::npos) << shown;
    EXPECT_EQ(IniValue(trg, "Birds", "Path"), birds) << "nothing written";
    EXPECT_EQ(IniValue(trg, "Cars", "Path"), cars);
    EXPECT_EQ(FileText(mine / "holiday.jpg"), "mine");
    EXPECT_EQ(FileText(mine / "ROBIN.jpg"), "a listed name");
}
