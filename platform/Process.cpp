#include "platform/Process.h"

#include "platform/OwnPlaces.h"

#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/OwnedThread.h"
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
#include <atomic>
#include <chrono>
#include <condition_variable>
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

namespace {

// The one thread that collects children ended in the background. It tests
// them in turn without blocking, so a stop ends it at once; children still
// running then are left to the system.
class ChildReaper {
public:
    ~ChildReaper() { Stop(); }
    void Add(int pid, std::string program, FailedEndCall onFailedEnd)
    {
        std::lock_guard<std::mutex> owner(threadMutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            children_.push_back({pid, std::move(program), std::move(onFailedEnd)});
            stop_ = false;
        }
        wake_.notify_all();
        if (!thread_.Started())
            thread_.Start([this] { Run(); });
    }
    bool Stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000))
    {
        std::lock_guard<std::mutex> owner(threadMutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        return thread_.Join(timeout);
    }

private:
    struct Child {
        int pid;
        std::string program;
        FailedEndCall onFailedEnd;
    };
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (children_.empty()) {
                wake_.wait(lock, [this] { return stop_ || !children_.empty(); });
                continue;
            }
            std::vector<Child> ended;
            for (auto it = children_.begin(); it != children_.end();) {
                int status = 0;
                const pid_t rc = waitpid(pid_t(it->pid), &status, WNOHANG);
                if (rc == pid_t(it->pid) || (rc < 0 && errno == ECHILD)) {
                    if (rc == pid_t(it->pid) && it->onFailedEnd) {
                        if (std::string why = FailedEndText(it->program, status); !why.empty()) {
                            it->program = std::move(why);  // told below, outside the lock
                            ended.push_back(std::move(*it));
                        }
                    }
                    it = children_.erase(it);
                } else {
                    ++it;
                }
            }
            if (!ended.empty()) {
                lock.unlock();
                for (Child& c : ended)
                    c.onFailedEnd(c.program);
                lock.lock();
                continue;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; });
        }
    }

    std::mutex threadMutex_;  // Add and Stop, for the thread itself
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Child> children_;
    bool stop_ = false;
    OwnedThread thread_{"collector of ended child processes"};
};

ChildReaper& Reaper()
{
    static ChildReaper reaper;
    return reaper;
}

}  // namespace

void ReapInBackground(int pid, const std::string& program, FailedEndCall onFailedEnd)
{
    if (pid > 0)
        Reaper().Add(pid, program, std::move(onFailedEnd));
}

bool StopBackgroundReaping(std::chrono::milliseconds timeout) { return Reaper().Stop(timeout); }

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
        ReapInBackground(r.pid, argvIn[0], options.onFailedEnd);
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
    // The watcher is owned: a helper that ends by returning from its main
    // wakes it (the pipe) and joins it before its static objects go.
    struct ParentWatch {
        int wake[2] = {-1, -1};
        std::atomic<bool> ending{false};
        OwnedThread thread{"watch of the starting process"};
        ~ParentWatch()
        {
            ending = true;
            if (wake[1] >= 0) {
                const char c = 0;
                while (::write(wake[1], &c, 1) < 0 && errno == EINTR) {
                }
            }
            thread.Join(std::chrono::milliseconds(1000));
        }
    };
    static ParentWatch watch;
    if (watch.thread.Started())
        return;
    if (::pipe2(watch.wake, O_CLOEXEC) != 0)
        watch.wake[0] = watch.wake[1] = -1;
    const int wake = watch.wake[0];
    watch.thread.Start([parent, pidfd, wake] {
        for (;;) {
            pollfd p[2] = {{pidfd, POLLIN, 0}, {wake, POLLIN, 0}};
            // Without a pidfd (an older kernel) the parent has ended once
            // this process was handed to another: tested every 250 ms.
            const int n = poll(p, 2, pidfd >= 0 ? -1 : 250);
            if (n < 0 && errno != EINTR)
                break;
            if (n > 0 && (p[1].revents & (POLLIN | POLLHUP)))
                return;  // the helper ends by itself
            if ((n > 0 && pidfd >= 0 && p[0].revents) || (pidfd < 0 && getppid() != parent))
                EndProcessAndGroup(1);
        }
        while (getppid() == parent) {
            if (watch.ending)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        EndProcessAndGroup(1);
    });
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

// The threads that keep the lowest priority; each takes itself out as it
// ends. Never destroyed: a thread's own end may come after the process has
// begun to destroy its static objects.
std::mutex& lowestMutex = *new std::mutex;
std::set<pid_t>& lowestThreads = *new std::set<pid_t>;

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
    // Never through a link, nor on anything but a plain file: a note
    // written into the lock must not reach another file.
    fd = ::open(nativePath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::CannotOpen;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Release();
        return Result::CannotOpen;
    }
    held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    return held ? Result::Taken : Result::HeldElsewhere;
}

void ExclusiveFileLock::WriteNote(const std::string& note)
{
    if (!held || fd < 0)
        return;
    std::string line = note.substr(0, 1000);
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    if (::ftruncate(fd, 0) == 0 && !line.empty())
        (void)!::pwrite(fd, line.data(), line.size(), 0);
}

std::string ReadLockFileNote(const std::string& nativePath)
{
    const int f = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0)
        return {};
    struct stat st;
    std::string text;
    if (::fstat(f, &st) == 0 && S_ISREG(st.st_mode)) {
        text.assign(1000, '\0');
        const ssize_t got = ::pread(f, text.data(), text.size(), 0);
        text.resize(got > 0 ? size_t(got) : 0);
    }
    ::close(f);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    return text;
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
            NoteOwnPlace(folder, "the program's temporary folder", true);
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
    NoteOwnPlace(folder, "the program's temporary folder", true);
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
        // The copies that run left unfinished wherever it wrote go first.
        RemoveLeftoversNotedIn(folder);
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

int CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace plat
