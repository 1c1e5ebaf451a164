#include "crashwatch/CrashWatch.h"

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace crashwatch {

namespace {

bool HasDriveLetter(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Opens a descriptor that becomes readable when the process ends; -1 where
// the kernel has no pidfd (we then poll).
int OpenProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Our parent's id; 0 when we have none of our own any more (we were handed
// to init because the parent has already gone).
pid_t GetParentProcessId(std::FILE* out) {
  pid_t parent = ::getppid();
  if (parent <= 1) return 0;
  std::fprintf(out, "Found parent process ID (%d)\n", static_cast<int>(parent));
  return parent;
}

// Waits until the parent has ended. When it ends we are handed to another
// process, so getppid() changing is the sure sign; the pidfd only saves us
// from polling.
bool WaitForParent(pid_t parent, int pidfd) {
  while (::getppid() == parent) {
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, 1000);
      if (r < 0 && errno != EINTR) return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return true;
}

// Extensions of files that run or are loaded as programs on Windows or here.
bool HasProgramExtension(const std::string& path) {
  static const char* const kExtensions[] = {".exe", ".com", ".bat", ".cmd", ".dll", ".scr", ".pif", ".msi",
                                            ".cpl", ".sys", ".ocx", ".vbs", ".js",  ".ps1", ".sh",  ".so"};
  const size_t slash = path.find_last_of("/\\");
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* ext : kExtensions) {
    const size_t n = std::strlen(ext);
    if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return true;
  }
  return false;
}

// True when the file begins as a Windows program ("MZ"), an ELF file or a
// script ("#!"); also when its first bytes cannot be read.
bool StartsLikeAProgram(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;
  unsigned char head[4] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == '#' && head[1] == '!'))) return true;
  return n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

}  // namespace

std::string MapWindowsPath(const std::string& path, const std::string& winePrefix) {
  if (!HasDriveLetter(path)) return path;
  char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  std::string rest = path.substr(2);
  for (char& c : rest)
    if (c == '\\') c = '/';
  if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
  if (drive == 'z') return rest;
  std::string prefix = winePrefix;
  if (prefix.empty()) {
    if (const char* p = std::getenv("WINEPREFIX"); p && *p) {
      prefix = p;
    } else {
      const char* home = std::getenv("HOME");
      prefix = std::string(home ? home : "") + "/.wine";
    }
  }
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix + "/dosdevices/" + drive + ":" + rest;
}

bool NeedsWine(const std::string& mappedPath) {
  if (mappedPath.size() < 4) return false;
  std::string ext = mappedPath.substr(mappedPath.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe";
}

SignalFile CheckSignalFile(const std::string& mappedSignal, const std::string& mappedProgram,
                           std::string* reason) {
  struct stat sig {};
  if (::stat(mappedSignal.c_str(), &sig) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return SignalFile::Missing;
    *reason = std::strerror(errno);
    return SignalFile::Refused;
  }
  struct stat prog {};
  if (S_ISDIR(sig.st_mode)) {
    *reason = "it is a folder";
  } else if (!S_ISREG(sig.st_mode)) {
    *reason = "it is not a regular file";
  } else if (::stat(mappedProgram.c_str(), &prog) == 0 && prog.st_dev == sig.st_dev &&
             prog.st_ino == sig.st_ino) {
    *reason = "it is the program to restart";
  } else if (sig.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) {
    *reason = "it is an executable file";
  } else if (sig.st_size > kMaxSignalFileBytes) {
    *reason = "it is larger than a signal file (" + std::to_string(sig.st_size) + " bytes)";
  } else if (HasProgramExtension(mappedSignal)) {
    *reason = "its name is that of a program file";
  } else if (StartsLikeAProgram(mappedSignal)) {
    *reason = "it is a program file";
  } else {
    return SignalFile::Removable;
  }
  return SignalFile::Refused;
}

bool RestartProgram(const std::string& programPath, std::FILE* out) {
  std::string mapped = MapWindowsPath(programPath);
  std::vector<std::string> args;
  if (NeedsWine(mapped)) args.push_back("wine");
  args.push_back(mapped);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The restarted client runs in a session of its own, so closing this
  // console does not take it down again.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  int rc = args.size() > 1 ? ::posix_spawnp(&child, argv[0], nullptr, &attr, argv.data(), environ)
                           : ::posix_spawn(&child, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(out, "Unable to restart \"%s\"\n", programPath.c_str());
    return false;
  }
  std::fprintf(out, "Running \"%s\"\n", programPath.c_str());
  return true;
}

int Run(int argc, char** argv, std::FILE* out, int lingerMs) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "-?") {
      std::fprintf(out,
                   "Usage: crashwatch <signal file> <program to restart>\n"
                   "Started by the IRC client's script: waits for the process that started it to end.\n"
                   "When the signal file still exists then, the client ended uncleanly: the file is\n"
                   "removed and the program started again. Windows paths are accepted (Z:\\ is /,\n"
                   "other drives go through Wine's dosdevices); a .exe is started through wine.\n"
                   "\n"
                   "  --help  this text\n");
      return 0;
    }
  }
  for (int i = 3; i < argc; ++i) std::fprintf(stderr, "crashwatch: %s: extra argument, left out\n", argv[i]);
  if (argc < 3) {
    std::fprintf(out, "Usage: crashwatch <signal file> <program to restart>\n");
    return 1;
  }
  const std::string signalFile = argv[1];
  const std::string program = argv[2];
  std::fprintf(out, "Nimbar/Mirc crashdetector running\n");
  std::fprintf(out, "- Signal file : %s\n", signalFile.c_str());
  std::fprintf(out, "- Mirc exe    : %s\n\n", program.c_str());

  // A signal file that could never be removed is a wrong argument (swapped
  // arguments, a folder or a drive root): say so now rather than after the
  // client has ended.
  const std::string mappedSignal = MapWindowsPath(signalFile);
  const std::string mappedProgram = MapWindowsPath(program);
  std::string reason;
  if (CheckSignalFile(mappedSignal, mappedProgram, &reason) == SignalFile::Refused) {
    std::fprintf(out, "Refusing the signal file \"%s\": %s\n", signalFile.c_str(), reason.c_str());
    return 1;
  }

  pid_t parent = GetParentProcessId(out);
  if (parent == 0) {
    std::fprintf(out, "Failed to get parent process ID\n");
    return 1;
  }
  int pidfd = OpenProcessFd(parent);
  if (pidfd < 0 && errno != ENOSYS && errno != EPERM && errno != ESRCH) {
    std::fprintf(out, "Failed to get parent process handle\n");
    return 1;
  }

  std::fprintf(out, "Waiting for parent process to exit..");
  std::fflush(out);
  bool ended = WaitForParent(parent, pidfd);
  if (pidfd >= 0) ::close(pidfd);
  if (!ended) {
    std::fprintf(out, ".failed\n");
    return 1;
  }
  std::fprintf(out, ".done\n");

  // Deleting the signal file both tells whether it was still there and
  // leaves a fresh state for the next run. It is checked again: it may have
  // been replaced while we waited.
  SignalFile state = CheckSignalFile(mappedSignal, mappedProgram, &reason);
  if (state == SignalFile::Refused) {
    std::fprintf(out, "Refusing the signal file \"%s\": %s; it is left as it is and nothing is restarted\n",
                 signalFile.c_str(), reason.c_str());
  } else if (state == SignalFile::Missing) {
    std::fprintf(out, "Signal file gone: clean shutdown of mirc\n");
  } else if (::unlink(mappedSignal.c_str()) == 0) {
    std::fprintf(out, "Signal file still existed: mirc crashed\n");
    RestartProgram(program, out);
  } else if (errno == ENOENT || errno == ENOTDIR) {
    std::fprintf(out, "Signal file gone: clean shutdown of mirc\n");
  } else {
    // It is there but cannot be removed: the client still did not end
    // cleanly, so it is restarted all the same.
    int err = errno;
    std::fprintf(out, "Signal file still existed: mirc crashed\n");
    std::fprintf(out, "Could not remove the signal file: %s\n", std::strerror(err));
    RestartProgram(program, out);
  }

  std::fprintf(out, "You can now close this debug window (auto close in 30 sec)\n");
  std::fflush(out);
  if (lingerMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
  return 0;
}

}  // namespace crashwatch
