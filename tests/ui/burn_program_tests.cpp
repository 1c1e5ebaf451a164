// Burning from the running program: the burn dialog hands a stand-in ImgBurn
// (found through registry.ini, started through Wine) the project and the
// file system, and the collections turn burned - only when it started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "IrcFolderMaker.h"

// Drives the built program end to end under a virtual X server and judges it by the files it
// leaves behind. The fixture lays out a scratch tree with an IRC client folder of three
// collections, shell scripts posing as ImgBurn and Wine, and a registry.ini naming the folder of
// the first. RunProgram writes a test's commands to a script file, starts the program on that tree
// and waits for it to end, so the checks afterwards read finished files.
extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadAll(const fs::path& p)
{
    // A file that cannot be opened reads as an empty string, so a missing file passes a check that
    // some text is absent and fails one that it is present.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the program on the folder with the script; its exit status.
int RunProgram(const fs::path& work, const fs::path& folder, const std::vector<std::string>& script)
{
    const fs::path scriptFile = work / "script.txt";
    {
        // The inner block closes the stream, which flushes the commands to disk before the program
        // is started.
        std::ofstream out(scriptFile);
        for (const auto& l : script) out << l << "\n";
    }
    const fs::path own = work / "bin" / "NimbarCheck";
    fs::create_directories(own.parent_path());
    std::error_code ec;
    // The program runs from work/bin, the folder that holds the test's registry.ini. A hard link
    // cannot cross file systems, for instance when the temporary folder is its own mount, so a
    // copy is the fallback.
    fs::create_hard_link(fs::path(NMC_BINARY_DIR) / "ui/main/NimbarCheck", own, ec);
    if (ec) fs::copy_file(fs::path(NMC_BINARY_DIR) / "ui/main/NimbarCheck", own);
    ircmaker::RememberFolder(own.parent_path(), folder);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        // The inherited values are dropped rather than followed by new ones: with two entries of
        // the same name, a lookup would usually find the first.
        if (s.rfind("HOME=", 0) == 0 || s.rfind("NMC_TEST_SCRIPT=", 0) == 0 || s.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
            s.rfind("PATH=", 0) == 0)
            continue;
        env.push_back(s);
    }
    const char* path = std::getenv("PATH");
    // The fakebin folder comes first so that "wine" resolves to the test's script even where a
    // real Wine is installed.
    env.push_back("PATH=" + (work / "fakebin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("HOME=" + (work / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (work / "home").string());
    env.push_back("NMC_TEST_SCRIPT=" + scriptFile.string());
    fs::create_directories(work / "home");
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", own.string(), folder.string()};
    // The window manager of the run ($NMC_TEST_WM), started first on the same X server.
    if (const char* wm = std::getenv("NMC_TEST_WM"); wm && *wm)
        args.insert(args.begin() + 4,
                    {"sh", "-c", std::string(wm) + " >/dev/null 2>&1 & NMC_TEST_AWAIT_DESKTOP=wm '" +
                                     fs::read_symlink("/proc/self/exe").string() + "'; exec \"$0\" \"$@\""});
    // These arrays point into the strings of args and env, so neither vector may change between
    // here and the spawn.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of its own, numbered like the child's pid, lets the time-out below reach
    // xvfb-run together with the X server and program it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // The lookup of xvfb-run uses this process's PATH; the altered one in envp serves the
    // processes started from it. The result -2 means that nothing was started.
    if (posix_spawnp(&pid, "xvfb-run", nullptr, &attr, argv.data(), envp.data()) != 0) return -2;
    posix_spawnattr_destroy(&attr);
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        // A normal end gives the exit status; death by a signal gives 128 plus its number, as a
        // shell does, so SIGKILL (9) becomes 137.
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(20ms);
    }
    // The negative pid addresses the whole group. The wait afterwards reaps the child, and -1
    // tells the caller that 90 seconds were not enough.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

class BurnProgramTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        static int n = 0;
        // The process id keeps parallel test processes apart, the counter the tests within one
        // process.
        work = fs::temp_directory_path() / ("nmcburn" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        folder = work / "ircclient";
        std::vector<ircmaker::Collection> trips;
        // The fifth character of the name is its digit, so Trip1 holds a.jpg with 100 times "1",
        // Trip2 with 100 times "2": same name and size, different content.
        for (const char* name : {"Trip1", "Trip2", "Trip3"})
            trips.push_back({name, name, {{"a.jpg", "\\", std::string(100, name[4])}}});
        trigger = ircmaker::Make(folder, trips);
        // The stand-in ImgBurn records its arguments and a copy of the project.
        ircmaker::WriteText(work / "imgburn" / "ImgBurn.exe",
                            "args=\"\"\nfor a in \"$@\"; do args=\"$args$a|\"; done\n"
                            "printf '%s' \"$args\" > " + (work / "args.txt").string() + "\n"
                            "p=$(printf '%s' \"$4\" | sed 's#^Z:##; s#\\\\#/#g')\n"
                            "cp \"$p\" " + (work / "project.ibb").string() + "\n"
                            ": > " + (work / "ran").string() + "\n"
                            "exit " + std::to_string(GetParam()) + "\n");
        // Wine is given the program's Windows path, as the real one is.
        ircmaker::WriteText(work / "fakebin" / "wine",
                            "#!/bin/sh\np=$(printf '%s' \"$1\" | sed 's#^Z:##; s#\\\\#/#g')\nshift\n"
                            "exec /bin/sh \"$p\" \"$@\"\n");
        // Without the execute right the search through PATH would pass over this script.
        fs::permissions(work / "fakebin" / "wine", fs::perms::owner_all);
        ircmaker::WriteText(work / "bin" / "registry.ini", "[HKEY_CURRENT_USER\\Software\\ImgBurn]\r\nInstallDirectory=" +
                                                               ircmaker::Win(work / "imgburn") + "\r\n");
    }
    void TearDown() override
    {
        // The error code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    fs::path work, folder, trigger;
};

}  // namespace

TEST_P(BurnProgramTest, BurningTrip1To3HandsImgBurnTheProjectAndMarksOnlyAfterAStart)
{
    const bool fails = GetParam() != 0;
    ASSERT_EQ(RunProgram(work, folder, {"wait-fill", "burn Trip1 Trip2 Trip3", "wait-until ^burndialog\t1\t1$",
                                        "burn-press", "wait-until ^burndialog\t0\t0$",
                                        "wait-file " + (work / "ran").string(), "close"}),
              0);
    const std::string args = ReadAll(work / "args.txt");
    ASSERT_FALSE(args.empty()) << "the stand-in was not started";
    EXPECT_EQ(args, "/MODE|BUILD|/SOURCE|" + ircmaker::Win(work / "bin" / "ImgBurn1.ibb") +
                        "|/FILESYSTEM|ISO9660 + UDF|");
    const std::string project = ReadAll(work / "project.ibb");
    EXPECT_NE(project.find("VolumeLabel_ISO9660=TRIP1_3\r\n"), std::string::npos) << project;
    EXPECT_NE(project.find(ircmaker::Win(folder / "collections" / "Trip2") + "\r\n"), std::string::npos);
    const std::string trg = ReadAll(trigger);
    const std::string verify = ReadAll(folder / "nimbar" / "Settings" / "NMC_Verify.ini");
    if (fails) {
        EXPECT_EQ(trg.find("cd="), std::string::npos) << trg;
        EXPECT_EQ(verify.find("TRIP1_3"), std::string::npos);
    } else {
        size_t marks = 0;
        // Counts the matches by searching on from one past the last; three are expected, one for
        // each collection burned.
        for (size_t p = trg.find("cd=TRIP1_3"); p != std::string::npos; p = trg.find("cd=TRIP1_3", p + 1)) ++marks;
        EXPECT_EQ(marks, 3u) << trg;
        EXPECT_NE(verify.find("[TRIP1_3]"), std::string::npos);
        EXPECT_NE(verify.find("BurnPath3=:\\Trip3\\"), std::string::npos);
    }
}

// Runs the suite's tests once per value, also the one defined further down, since the instances
// are made when the test program starts up.
INSTANTIATE_TEST_SUITE_P(StandIn, BurnProgramTest, ::testing::Values(0, 1));

// While the burn dialog is open the program (and the ImgBurn it starts) runs
// at the burning priority; once the dialog is gone, at the loaded one again.
TEST_P(BurnProgramTest, TheBurnDialogRunsAtTheBurningPriority)
{
    if (GetParam() != 0) GTEST_SKIP() << "the same with a failing ImgBurn";
    // Priorities by index: 3 Normal (niceness 0), 4 BelowNormal (5).
    ircmaker::WriteText(folder / "nimbar" / "Settings" / "NMC_Settings.ini",
                        "[Settings]\r\nEnablePriority=1\r\nLoadingPriority=3\r\nLoadedPriority=3\r\n"
                        "BurningPriority=4\r\n");
    const fs::path before = work / "before.txt", open = work / "open.txt", after = work / "after.txt";
    ASSERT_EQ(RunProgram(work, folder,
                         {"wait-fill", "dump " + before.string(), "burn Trip1", "wait-until ^burndialog\t1\t1$",
                          "wait-until ^nice\t5$", "dump " + open.string(), "burn-press",
                          "wait-until ^burndialog\t0\t0$", "dump " + after.string(), "close"}),
              0);
    // The window thread's niceness and the log, as the dumps tell them.
    auto read = [](const fs::path& dump, std::string* log) {
        // Niceness runs from -20 to 19, so 99 shows that the dump had no such line.
        int nice = 99;
        std::istringstream in(ReadAll(dump));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("nice\t", 0) == 0) nice = std::stoi(line.substr(5));
            if (log && line.rfind("log\t", 0) == 0) *log += line.substr(4) + "\n";
        }
        return nice;
    };
    EXPECT_EQ(read(before, nullptr), 0);
    EXPECT_EQ(read(open, nullptr), 5) << "the burning priority while the dialog is open";
    std::string log;
    const int nice = read(after, &log);
    // An ordinary user may go from niceness 0 to 5 but normally not back, so only root can expect
    // 0 here; for others the log line is the proof that the program tried.
    if (geteuid() == 0)
        EXPECT_EQ(nice, 0) << "the loaded priority once it is gone";
    else  // without the right to raise it again, the program says so
        EXPECT_NE(log.find("The system does not let NimbarCheck raise its priority to Normal"), std::string::npos)
            << log;
}
