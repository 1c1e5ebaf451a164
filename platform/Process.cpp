#include "platform/Process.h"

#include "platform/OwnPlaces.h"

#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>
#include <thread>

extern char** environ;

namespace plat {
namespace {

bool EndsWithExe(const std::string& s)
{
    return s.size() > 4 && EqualNoCase(s.substr(s.size() - 4), ".exe");
}

bool LooksLikePath(const std::string& s)
{
    return s.find_first_of("\\/") != std::string::npos || (s.size() >= 2 && s[1] == ':');
}

// How a child ended, for a failure line; "" when it ended well. The desktop
// opener's own statuses are said in words.
std::string FailedEndText(const std::string& program, int status)
{
    if (WIFSIGNALED(status))
        return program + " was ended by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 0)
        return {};
    const int code = WEXITSTATUS(status);
    std::string text = program + " ended with status " + std::to_string(code);
    if (program == "xdg-open") {
        static const char* const meaning[] = {nullptr, "wrong arguments", "the file was not found",
                                              "no program to open it was found", "opening it failed"};
        if (code < 5 && meaning[code])
            text += std::string(" (") + meaning[code] + ")";
    }
    return text;
}

}  // namespace

SpawnResult Spawn(const std::vector<std::string>& argvIn, const SpawnOptions& options)
{
    SpawnResult r;
    if (argvIn.empty() || argvIn[0].empty()) {
        r.error = "no program given";
        return r;
    }
    std::vector<std::string> args = argvIn;
    const bool exe = EndsWithExe(args[0]) && !options.windowsRunner.empty();
    if (exe) {
        // Wine takes the Windows-form path as it is.
        args.insert(args.begin(), options.windowsRunner);
    } else if (LooksLikePath(args[0])) {
        std::string native;
        if (!ToNative(args[0], native)) {
            r.error = "cannot map " + args[0];
            return r;
        }
        args[0] = native;
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string cwd;
    if (!options.workingFolder.empty()) {
        if (!ToNative(options.workingFolder, cwd)) {
            posix_spawn_file_actions_destroy(&actions);
            r.error = "cannot map " + options.workingFolder;
            return r;
        }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
#endif
    }
    for (const auto& [here, there] : options.passFds)
        posix_spawn_file_actions_adddup2(&actions, here, there);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        r.error = "cannot start " + argvIn[0] + " (" + ErrorText(rc) + ")";
        return r;
    }
    r.started = true;
    r.pid = int(pid);
    if (options.wait) {
        WaitForProcess(r.pid, &r.exitCode, -1);
    } else if (options.reap) {
        std::thread([pid, program = argvIn[0], onFailedEnd = options.onFailedEnd] {
            int status = 0;
            pid_t rc;
            while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (rc == pid && onFailedEnd) {
                if (const std::string why = FailedEndText(program, status); !why.empty())
                    onFailedEnd(why);
            }
        }).detach();
    }
    return r;
}

bool WaitForProcess(int pid, int* exitCode, int timeoutMs)
{
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        pid_t rc = waitpid(pid_t(pid), &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (rc == pid_t(pid)) {
            if (exitCode)
                *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        if (rc < 0 && errno != EINTR)
            return false;
        if (timeoutMs >= 0) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count();
            if (ms >= timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

bool IsProcessRunning(int pid)
{
    if (pid <= 0)
        return false;
    return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

void EndProcessGroup(int pid, int graceMs)
{
    if (pid <= 0)
        return;
    // Waits without collecting: until the child is collected its id stays
    // taken, and with it the number of its group.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        siginfo_t info{};
        const int rc = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return;  // not our child (any more): nothing may be signalled
        if (info.si_pid == pid_t(pid))
            break;  // ended
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(graceMs))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only the child can have made a group of that number.
    kill(-pid_t(pid), SIGKILL);
    kill(pid_t(pid), SIGKILL);
    WaitForProcess(pid, nullptr, -1);
}

void EndProcessAndGroup(int exitCode)
{
    if (getpgrp() == getpid())
        kill(0, SIGKILL);
    _exit(exitCode);
}

void EndWithParentProcess()
{
    const pid_t parent = getppid();
    if (parent <= 1)
        EndProcessAndGroup(1);
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = int(syscall(SYS_pidfd_open, parent, 0));
#endif
    // The parent may have ended before it was watched: it is no longer ours.
    if (getppid() != parent)
        EndProcessAndGroup(1);
    std::thread([parent, pidfd] {
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int n;
            while ((n = poll(&p, 1, -1)) < 0 && errno == EINTR) {
            }
            if (n > 0)
                EndProcessAndGroup(1);
        }
        // No pidfd (an older kernel): the parent has ended once this
        // process was handed to another.
        while (getppid() == parent)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EndProcessAndGroup(1);
    }).detach();
}

bool IsWebUrl(const std::string& url)
{
    auto starts = [&](const char* p) {
        std::string s(p);
        return url.size() > s.size() && EqualNoCase(url.substr(0, s.size()), s);
    };
    if (!(starts("http://") || starts("https://")))
        return false;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F || c == ' ')
            return false;
    return true;
}

bool OpenDocument(const std::string& path, std::string* error, FailedEndCall onFailedEnd)
{
    std::string native;
    if (!ToNative(path, native) || !PathExists(path)) {
        if (error)
            *error = "cannot find " + path;
        return false;
    }
    // A name starting with "-" must not be read as an option.
    if (native[0] == '-')
        native = "./" + native;
    SpawnOptions options;
    options.onFailedEnd = std::move(onFailedEnd);
    SpawnResult r = Spawn({"xdg-open", native}, options);
    if (!r.started && error)
        *error = r.error;
    return r.started;
}

bool OpenUrl(const std::string& url, std::string* error, FailedEndCall onFailedEnd)
{
    if (!IsWebUrl(url)) {
        if (error)
            *error = "not a web address: " + url;
        Log("Refused to open a link that is not a web address: " + url);
        return false;
    }
    SpawnOptions options;
    options.onFailedEnd = std::move(onFailedEnd);
    SpawnResult r = Spawn({"xdg-open", url}, options);
    if (!r.started && error)
        *error = r.error;
    return r.started;
}

namespace {

// The threads that keep the lowest priority; each takes itself out as it ends.
std::mutex lowestMutex;
std::set<pid_t> lowestThreads;

struct LowestThreadMark {
    ~LowestThreadMark()
    {
        if (tid == 0)
            return;
        std::lock_guard<std::mutex> lock(lowestMutex);
        lowestThreads.erase(tid);
    }
    pid_t tid = 0;
};

// The ids of the process's threads (/proc/self/task); the caller's alone
// when they cannot be listed.
std::vector<pid_t> ProcessThreads()
{
    std::vector<pid_t> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const struct dirent* e = readdir(dir)) {
            char* end = nullptr;
            const long tid = std::strtol(e->d_name, &end, 10);
            if (tid > 0 && end && *end == '\0')
                tids.push_back(static_cast<pid_t>(tid));
        }
        closedir(dir);
    }
    if (tids.empty())
        tids.push_back(::gettid());
    return tids;
}

}  // namespace

bool SetProcessNice(int nice, bool* refused)
{
    if (refused)
        *refused = false;
    std::set<pid_t> keep;
    {
        std::lock_guard<std::mutex> lock(lowestMutex);
        keep = lowestThreads;
    }
    bool ok = true;
    for (const pid_t tid : ProcessThreads()) {
        if (keep.count(tid))
            continue;
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 || errno == ESRCH)  // ESRCH: it ended
            continue;
        ok = false;
        if (refused && (errno == EACCES || errno == EPERM))
            *refused = true;
    }
    return ok;
}

bool SetCurrentThreadLowestPriority()
{
    const pid_t tid = ::gettid();
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) != 0)
        return false;
    thread_local LowestThreadMark mark;
    mark.tid = tid;
    std::lock_guard<std::mutex> lock(lowestMutex);
    lowestThreads.insert(tid);
    return true;
}

int GetCurrentThreadNice()
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

double CurrentThreadProcessorSeconds()
{
    struct timespec t {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string GetRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

namespace {
// $TMPDIR, else "/tmp", with a trailing "/".
std::string TempBase()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (base.back() != '/')
        base += '/';
    return base;
}
}  // namespace

std::string MakeUniqueTempFolder(const std::string& prefix)
{
    const std::string pattern = TempBase() + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

ExclusiveFileLock::Result ExclusiveFileLock::TryTake(const std::string& nativePath)
{
    Release();
    fd = ::open(nativePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::CannotOpen;
    held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    return held ? Result::Taken : Result::HeldElsewhere;
}

bool ExclusiveFileLock::IsHeldOn(const std::string& nativePath) const
{
    struct stat mine, now;
    return held && fd >= 0 && ::fstat(fd, &mine) == 0 && mine.st_nlink > 0 && ::lstat(nativePath.c_str(), &now) == 0 &&
           now.st_dev == mine.st_dev && now.st_ino == mine.st_ino;
}

namespace {

constexpr char kOwnerFile[] = ".owner";

// "<prefix>" and six letters or digits (what mkdtemp puts for "XXXXXX").
bool IsTempFolderName(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

}  // namespace

std::string MakeOwnedTempFolder(const std::string& prefix, ExclusiveFileLock& owner)
{
    owner.Release();
    for (int tries = 0; tries < 100; ++tries) {
        const std::string folder = MakeUniqueTempFolder(prefix);
        if (folder.empty())
            return {};
        const std::string lock = folder + "/" + kOwnerFile;
        const ExclusiveFileLock::Result taken = owner.TryTake(lock);
        if (taken == ExclusiveFileLock::Result::CannotOpen) {
            ::rmdir(folder.c_str());  // an owner that cannot be told is no owner
            return {};
        }
        // A sweep that saw the folder before its lock was taken holds the
        // lock or has removed the file: that folder is the sweep's. The lock
        // file bears the mark of the program's own temporaries, so that what
        // this run leaves is proved its own once the run is gone.
        if (taken == ExclusiveFileLock::Result::Taken && owner.IsHeldOn(lock)) {
            MarkOwnTemporary(owner.Descriptor());
            NoteOwnPlace(folder, "the program's temporary folder");
            return folder;
        }
        owner.Release();
    }
    return {};
}

std::string UserTempFolder(const std::string& name)
{
    const std::string folder = TempBase() + name + "-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    NoteOwnPlace(folder, "the program's temporary folder");
    return folder;
}

int RemoveAbandonedTempFolders(const std::string& prefix)
{
    const std::string base = TempBase();
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir))
        if (IsTempFolderName(e->d_name, prefix))
            names.emplace_back(e->d_name);
    ::closedir(dir);
    int removed = 0;
    for (const std::string& name : names) {
        const std::string folder = base + name;
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // The name proves nothing: the folder is the program's only when its
        // lock file bears the program's mark and its lock is free (its owner
        // is gone). A folder without one, or with an unmarked one, is a
        // stranger's, and one whose owner runs is not touched.
        const int fd = HoldProvedOwnFile(folder + "/" + kOwnerFile);
        if (fd < 0)
            continue;
        // Removed while the lock is held here: an owner taking it now finds
        // its lock file gone and makes another folder.
        const std::string win = WindowsPath(folder);
        const bool ok = !win.empty() && CarefulDelete(win, false).ok;
        ::close(fd);
        if (ok) {
            ++removed;
            Log("Removed the temporary folder " + win + " of a run that did not end");
        }
    }
    return removed;
}

void ExclusiveFileLock::Release()
{
    if (fd >= 0) {
        if (held)
            ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    fd = -1;
    held = false;
}

}  // namespace plat
