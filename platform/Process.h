#pragma once
// The one launcher of outside programs: posix_spawn with an argument vector
// (never a shell string), and xdg-open for documents, folders and web
// addresses (http and https only).
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// Told on the reaping thread when a child collected in the background ended
// with a failure; `why` says how ("xdg-open ended with status 3 (...)").
using FailedEndCall = std::function<void(const std::string& why)>;

struct SpawnOptions {
    std::string workingFolder;  // Windows form; empty: the current folder
    bool wait = false;          // wait for the end and give its exit code
    bool reap = true;           // not waiting: collect the ended child in the background
    // Collected in the background: called on the collecting thread when the
    // child ended with a status other than 0 or by a signal. It must not
    // touch a window (post to the window thread instead).
    FailedEndCall onFailedEnd;
    // A program whose name ends in ".exe" runs through this (Wine); empty runs
    // it directly.
    std::string windowsRunner = "wine";
    // Descriptors handed to the child: {descriptor here, number in the child}.
    // Every other descriptor opened with close-on-exec stays behind.
    std::vector<std::pair<int, int>> passFds;
    // The child leads a process group of its own (its id), so that it and
    // whatever it starts can be ended together (EndProcessGroup).
    bool ownProcessGroup = false;
};

struct SpawnResult {
    bool started = false;
    int pid = -1;
    int exitCode = -1;  // when waited for; -1 when it ended by a signal
    std::string error;
};

// argv[0]: a Windows-form path of the program (mapped), or a bare name looked
// up in PATH. The other arguments are passed as they are.
SpawnResult Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
// Collects an ended child in the background (what Spawn does unless told to
// wait or not to reap): one owned thread tests the children in turn, and
// `onFailedEnd` is told on it when one ended with a failure.
void ReapInBackground(int pid, const std::string& program, FailedEndCall onFailedEnd = {});
// Ends the background collecting (the program's close); children that still
// run are left to the system. True when its thread has ended within `timeout`.
// A later ReapInBackground starts it again.
bool StopBackgroundReaping(std::chrono::milliseconds timeout);
// Waits for a child not reaped in the background; timeoutMs < 0 waits for
// ever. False on time-out.
bool WaitForProcess(int pid, int* exitCode, int timeoutMs);
bool IsProcessRunning(int pid);
// This process's id (a forked child has its own).
int CurrentProcessId();
// Ends a child started with `ownProcessGroup` and not reaped in the
// background, with every process of its group: it has `graceMs` to end by
// itself, then the group is killed, then the child is collected. The group
// is signalled only while the child is not yet collected, so its number
// cannot have passed to another process.
void EndProcessGroup(int pid, int graceMs);
// For a helper process that the program starts (the plug-in runner): ends
// this process as soon as the process that started it has ended, so that no
// helper outlives the program, whichever way the program ended. Watches the
// parent process as a whole (a pidfd, else its id), not the thread that
// started the helper: PR_SET_PDEATHSIG would end a helper started by a
// short-lived worker thread together with that thread. A process that leads
// its own process group (SpawnOptions::ownProcessGroup) ends with its whole
// group, so nothing it started outlives the program either. Call it once,
// first thing; when the parent has already gone the process ends here.
void EndWithParentProcess();
// Ends this process with the exit code; one that leads its own process group
// ends the whole group with it (killed, this process too).
[[noreturn]] void EndProcessAndGroup(int exitCode);

// Opens a document or folder (Windows form) with the desktop's program.
// False with `error` when the opener cannot start; an opener that starts and
// then ends with a failure is told later through `onFailedEnd` (SpawnOptions).
bool OpenDocument(const std::string& path, std::string* error = nullptr, FailedEndCall onFailedEnd = {});
// Opens an http:// or https:// address in the browser; anything else is
// refused. Failures as OpenDocument.
bool OpenUrl(const std::string& url, std::string* error = nullptr, FailedEndCall onFailedEnd = {});
bool IsWebUrl(const std::string& url);
// Sets this process's scheduling niceness (-20 highest .. 19 lowest) with
// setpriority: Linux keeps one per thread, so every thread of the process
// gets it (threads started later inherit it), except those that asked for
// the lowest priority. False when the system refused or failed; `refused`
// (when given) tells that it refused a raise the process may not make (no
// right to a niceness that low): the threads keep theirs then.
bool SetProcessNice(int nice, bool* refused = nullptr);
// Gives the calling thread alone the lowest scheduling priority (its own
// niceness 19), which it keeps whatever SetProcessNice sets later. False
// when refused.
bool SetCurrentThreadLowestPriority();
// The calling thread's niceness.
int GetCurrentThreadNice();
// The processor time the calling thread has used so far, in seconds.
double CurrentThreadProcessorSeconds();
// The folder of this user's runtime files (native): $XDG_RUNTIME_DIR, else
// "/tmp"; with a trailing "/".
std::string GetRuntimeFolder();
// Makes a new folder "<temp>/<prefix>XXXXXX" (mode 0700) with a unique name,
// where <temp> is $TMPDIR, else "/tmp"; its native path, or "" when it
// cannot be made.
std::string MakeUniqueTempFolder(const std::string& prefix);

// An exclusive lock on a lock file (native path, created when missing),
// held until Release, the object's end or the process's end. Another
// process taking the same lock meanwhile is refused.
class ExclusiveFileLock {
public:
    enum class Result { Taken, HeldElsewhere, CannotOpen };
    ExclusiveFileLock() = default;
    ~ExclusiveFileLock() { Release(); }
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    Result TryTake(const std::string& nativePath);
    void Release();
    // While held: the lock file holds `note` (one line, cut at 1000 bytes)
    // for a process that finds the lock taken; "" empties it.
    void WriteNote(const std::string& note);
    // Held, and on the file that is at the path now (not one removed meanwhile).
    bool IsHeldOn(const std::string& nativePath) const;
    int Descriptor() const { return fd; }
private:
    int fd = -1;
    bool held = false;
};

// The note a lock file's holder wrote (ExclusiveFileLock::WriteNote): read
// without waiting, a plain file only, control characters as blanks; "" when
// none.
std::string ReadLockFileNote(const std::string& nativePath);

// A private folder that says whether its owner still runs: a new folder
// "<temp>/<prefix>XXXXXX" (mode 0700, <temp> as MakeUniqueTempFolder) whose
// lock file ".owner" `owner` holds locked until it is released or the
// process ends, however it ends; the lock file bears the mark of the
// program's own temporaries (FileOps.h). Its native path, or "" when none
// could be made.
std::string MakeOwnedTempFolder(const std::string& prefix, ExclusiveFileLock& owner);
// This user's folder "<temp>/<name>-<uid>" that outlives the program (for
// what another program reads after ours may have ended): made with mode 0700
// when missing; taken only when it is a real folder (no link) that this user
// owns and nobody else may write to. Its native path, or "" when it is not.
std::string UserTempFolder(const std::string& name);
// Removes this user's folders "<temp>/<prefix>XXXXXX" whose owner is gone
// (first the unfinished copies that run noted, RemoveLeftoversNotedIn):
// their ".owner" bears the program's mark and is not locked (the proof of
// IsOwnLeftover, FileOps.h). A name alone proves nothing: a folder without
// such an ".owner" is never touched, nor one whose owner runs, in this
// process or another. Each removal is reported; the number removed.
int RemoveAbandonedTempFolders(const std::string& prefix);

}  // namespace plat
