// crashwatch runs under a stand-in parent that either removes the signal
// file (clean end) or leaves it (crash); a stand-in client records its start.
#include "crashwatch/CrashWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// crashwatch repeats its arguments in its output as they were given, so the tests use this form
// both for the call and for the expected text.
std::string WindowsForm(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Polls every 20 ms, so the default of 10000 ms gives 500 tries. The check after the loop catches
// a condition that came true during the last sleep.
bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// An exit code of -1 means that crashwatch was not started or was ended by a signal. A parent of 0
// means that the pipe could not be made.
struct RunResult {
  int exitCode = -1;
  std::string output;
  pid_t parent = 0;
};

class CrashwatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphaned crashwatch processes come to us, so we can wait for them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char tmpl[] = "/tmp/crashwatch_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    signal = dir / "NimbarRunning.sig";
    ranLog = dir / "ran.txt";
    standIn = dir / "fake client.sh";
    // The shell expands $# when the client runs, so the log tells how many arguments it was given.
    // As the script appends, a second start would show as a second line.
    std::ofstream(standIn) << "#!/bin/sh\necho \"ran with $# arguments\" >> '" << ranLog.string() << "'\n";
    fs::permissions(standIn, fs::perms::owner_all);
  }
  void TearDown() override {
    // Reaps children that have ended, among them a restarted client that came to this process
    // after crashwatch was gone. WNOHANG keeps one that still runs from holding up the test.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    fs::remove_all(dir);
  }

  // A parent process starts crashwatch with args, waits until crashwatch
  // waits for it, runs parentAction and ends.
  RunResult RunUnderParent(const std::vector<std::string>& args, void (*parentAction)(const fs::path&)) {
    RunResult run;
    fs::path out = dir / "out.txt";
    // crashwatch waits for the end of the process that started it, so that has to be a separate
    // process and not the test. The forked parent alone knows the ID of crashwatch and sends it
    // back through this pipe.
    int pids[2];
    if (::pipe(pids) != 0) return run;
    pid_t parent = ::fork();
    if (parent == 0) {
      ::close(pids[0]);
      std::vector<std::string> all{CRASHWATCH_EXE};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      // posix_spawn gets this list in place of the test's own environment, so variables set for
      // the test run do not reach crashwatch.
      std::vector<std::string> env{"CRASHWATCH_LINGER_MS=0", "PATH=/usr/bin:/bin", "HOME=" + dir.string()};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      // Descriptor 1 alone goes to the file, so the texts compared later have to come on standard
      // output.
      posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      pid_t watch = 0;
      if (posix_spawn(&watch, CRASHWATCH_EXE, &fa, nullptr, argv.data(), envp.data()) != 0) ::_exit(3);
      if (::write(pids[1], &watch, sizeof watch) != sizeof watch) ::_exit(3);
      // Wait until crashwatch waits for us (or has given up) before ending.
      for (int i = 0; i < 500; ++i) {
        // Lasts at most 500 times 20 ms, about 10 s. Ending earlier could change or leave the
        // signal file before crashwatch has made its first check and found its parent.
        std::string text = ReadFile(out);
        if (text.find("Waiting for parent process to exit..") != std::string::npos ||
            text.find("Usage:") != std::string::npos || text.find("Refusing") != std::string::npos)
          break;
        ::usleep(20000);
      }
      // Runs in the forked child, where changes to the test's variables would be lost. An action
      // can therefore act through the file system only.
      if (parentAction) parentAction(signal);
      ::_exit(0);
    }
    ::close(pids[1]);
    pid_t watch = 0;
    // The write end was closed above, so a child that leaves with _exit(3) before writing gives
    // end of file here and not an endless wait.
    bool got = ::read(pids[0], &watch, sizeof watch) == sizeof watch;
    ::close(pids[0]);
    ::waitpid(parent, nullptr, 0);
    run.parent = parent;
    if (!got) return run;
    int status = 0;
    // crashwatch is a grandchild until its parent ends. After that this process, as subreaper,
    // inherits it, and waitpid can fetch its status.
    bool ended = WaitFor([&] { return ::waitpid(watch, &status, WNOHANG) == watch; }, 20000);
    if (!ended) {
      ::kill(watch, SIGKILL);
      ::waitpid(watch, &status, 0);
      ADD_FAILURE() << "crashwatch did not end";
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = ReadFile(out);
    return run;
  }

  std::string Banner(const std::string& sig, const std::string& exe, pid_t parent) {
    return "Nimbar/Mirc crashdetector running\n- Signal file : " + sig + "\n- Mirc exe    : " + exe +
           "\n\nFound parent process ID (" + std::to_string(parent) + ")\n" +
           "Waiting for parent process to exit...done\n";
  }

  fs::path dir, signal, ranLog, standIn;
};

void RemoveSignal(const fs::path& signal) { fs::remove(signal); }

TEST_F(CrashwatchRun, CleanShutdownRestartsNothing) {
  std::ofstream(signal) << "running";
  RunResult run = RunUnderParent({WindowsForm(signal), WindowsForm(standIn)}, RemoveSignal);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, Banner(WindowsForm(signal), WindowsForm(standIn), run.parent) +
                            "Signal file gone: clean shutdown of mirc\n"
                            "You can now close this debug window (auto close in 30 sec)\n");
  // A start that must not happen gives no event to wait for, so a client started by mistake gets
  // 200 ms to write its log.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(ranLog));
}

TEST_F(CrashwatchRun, LeftSignalFileRestartsClientWithoutArgumentsAndRemovesFile) {
  std::ofstream(signal) << "running";
  RunResult run = RunUnderParent({WindowsForm(signal), WindowsForm(standIn)}, nullptr);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, Banner(WindowsForm(signal), WindowsForm(standIn), run.parent) +
                            "Signal file still existed: mirc crashed\n"
                            "Running \"" + WindowsForm(standIn) + "\"\n"
                            "You can now close this debug window (auto close in 30 sec)\n");
  EXPECT_FALSE(fs::exists(signal));
  // The client may still be running when crashwatch has ended. The shell creates the log before
  // echo fills it, so the file must also have content.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(ranLog) && !ReadFile(ranLog).empty(); }));
  EXPECT_EQ(ReadFile(ranLog), "ran with 0 arguments\n");
}

TEST_F(CrashwatchRun, FailedRestartIsReportedAndStillEndsWithZero) {
  std::ofstream(signal) << "running";
  std::string missing = (dir / "no such client").string();
  // Native paths are passed here, and the output shows the program's path unchanged. The signal
  // file is gone afterwards although the restart failed.
  RunResult run = RunUnderParent({signal.string(), missing}, nullptr);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("Signal file still existed: mirc crashed\nUnable to restart \"" + missing + "\"\n"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(signal));
}

TEST_F(CrashwatchRun, MissingArgumentPrintsUsageAndEndsWithOne) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {WindowsForm(signal)}}) {
    std::ofstream(signal) << "running";
    RunResult run = RunUnderParent(args, nullptr);
    EXPECT_EQ(run.exitCode, 1) << args.size();
    EXPECT_EQ(run.output, "Usage: crashwatch <signal file> <program to restart>\n");
    EXPECT_TRUE(fs::exists(signal)) << "the signal file is left alone";
    EXPECT_FALSE(fs::exists(ranLog));
  }
}

TEST_F(CrashwatchRun, SignalFileThatIsNoPlainFileIsRefusedAndKept) {
  // Swapped arguments, a folder, a drive root, and the program itself under
  // another name: each is refused before the wait, and nothing is removed.
  fs::path exe = dir / "client.exe";  // a Windows program: not executable here
  std::ofstream(exe) << "MZ";
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(exe, dir / "link.sig");
  // The IRC client's program as a Windows share gives it: no execute bits.
  fs::path mirc = dir / "mirc.exe";
  // 2 + 5000 bytes make the 5002 of the expected text. The name and the first bytes mark a program
  // too, so this case also shows that the size is tested before them.
  std::ofstream(mirc) << "MZ" << std::string(5000, '\x90');
  fs::permissions(mirc, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  struct Case {
    std::string signal, program;
    // The path that must survive the refusal. For the link this is its target; the link itself is
    // checked after the loop.
    fs::path kept;
    const char* reason;
  } cases[] = {
      {WindowsForm(standIn), WindowsForm(signal), standIn, "it is an executable file"},
      {WindowsForm(dir), WindowsForm(standIn), dir, "it is a folder"},
      {"Z:\\", WindowsForm(standIn), "/", "it is a folder"},
      {WindowsForm(dir / "link.sig"), WindowsForm(exe), exe, "it is the program to restart"},
      {WindowsForm(mirc), WindowsForm(signal), mirc, "it is larger than a signal file (5002 bytes)"},
  };
  for (const auto& c : cases) {
    std::ofstream(signal) << "running";
    RunResult run = RunUnderParent({c.signal, c.program}, nullptr);
    EXPECT_EQ(run.exitCode, 1) << c.signal;
    EXPECT_EQ(run.output, "Nimbar/Mirc crashdetector running\n- Signal file : " + c.signal + "\n- Mirc exe    : " +
                              c.program + "\n\nRefusing the signal file \"" + c.signal + "\": " + c.reason + "\n");
    EXPECT_TRUE(fs::exists(c.kept)) << c.signal;
    EXPECT_TRUE(fs::exists(signal));
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.sig"));
  EXPECT_EQ(fs::status(standIn).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(ranLog));
}

TEST_F(CrashwatchRun, SignalFileReplacedByAFolderWhileWaitingIsLeftAlone) {
  std::ofstream(signal) << "running";
  // The lambda captures nothing, so it converts to the plain function pointer that RunUnderParent
  // takes. It runs once crashwatch has accepted the file and waits, so the refusal expected below
  // comes from a second check after the wait.
  RunResult run = RunUnderParent({WindowsForm(signal), WindowsForm(standIn)}, [](const fs::path& sig) {
    fs::remove(sig);
    fs::create_directory(sig);
  });
  // A refusal after the wait ends with 0, while one before the wait ends with 1.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, Banner(WindowsForm(signal), WindowsForm(standIn), run.parent) +
                            "Refusing the signal file \"" + WindowsForm(signal) +
                            "\": it is a folder; it is left as it is and nothing is restarted\n"
                            "You can now close this debug window (auto close in 30 sec)\n");
  EXPECT_TRUE(fs::is_directory(signal));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(ranLog));
}

}  // namespace
