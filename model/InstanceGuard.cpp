#include "model/InstanceGuard.h"

#include "foundation/TextHelpers.h"
#include "platform/FileSystem.h"
#include "platform/OwnPlaces.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex folderMutex;
std::string& LockFolder()
{
    static std::string folder;
    return folder;
}

std::string SafeFileName(const std::string& name)
{
    std::string out = "NimbarCheck-";
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u < 32 || c == '/' || c == '\\' || c == ':') ? '_' : c;
    }
    return out + ".lock";
}

// The note in a lock file: "<state> <process number>[: what it does]", the
// state "starting", "running" or "ending".
std::string Note(const char* state, const std::string& detail)
{
    std::string note = std::string(state) + " " + std::to_string(plat::CurrentProcessId());
    return detail.empty() ? note : note + ": " + detail;
}

// The lock file `path` taken through a descriptor open for reading only (a
// plain file, never through a link): for a folder whose disk or rights
// refuse writing, where a lock that could not be opened would otherwise be
// no lock at all. `fd` gets the descriptor while it is held.
plat::ExclusiveFileLock::Result TakeForReading(const std::string& path, int& fd)
{
    using Result = plat::ExclusiveFileLock::Result;
    const int f = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return Result::CannotOpen;
    struct stat st;
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        return Result::CannotOpen;
    }
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(f);
        return held ? Result::HeldElsewhere : Result::CannotOpen;
    }
    fd = f;
    return Result::Taken;
}
}  // namespace

void SetInstanceLockFolder(const std::string& nativeFolder)
{
    std::lock_guard<std::mutex> g(folderMutex);
    LockFolder() = nativeFolder;
}

CNoTwice::CNoTwice(const std::string& name)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> g(folderMutex);
        folder = LockFolder();
    }
    if (folder.empty())
        folder = plat::GetRuntimeFolder();
    if (folder.back() != '/')
        folder += '/';
    lockPath = folder + SafeFileName(name);
    // The folder's own lock, met by every start on it whatever its runtime
    // folder (and the runtime folder's too: one taken there by another
    // start on this folder refuses as well). No place for either lock file:
    // do not keep the user from working.
    using Result = plat::ExclusiveFileLock::Result;
    Result inFolder = Result::CannotOpen;
    if (!name.empty() && name.front() == '/' && plat::NativeEntryAt(name) == plat::NativeEntry::folder) {
        folderLockPath = (name.back() == '/' ? name : name + "/") + kFolderLockName;
        inFolder = folderLock.TryTake(folderLockPath);
        // A disk turned read-only since the holder took the lock (or rights
        // that refuse writing) must still refuse a second start.
        if (inFolder == Result::CannotOpen && (errno == EROFS || errno == EACCES || errno == EPERM))
            inFolder = TakeForReading(folderLockPath, folderReadLock);
        // Replaced by a report, the lock would let a second instance start.
        plat::NoteOwnPlace(folderLockPath, "the program's instance lock");
    }
    isFirst = inFolder != Result::HeldElsewhere && lock.TryTake(lockPath) != Result::HeldElsewhere;
    plat::NoteOwnPlace(lockPath, "the program's instance lock");
    if (!isFirst) {
        folderLock.Release();
        lock.Release();
        if (folderReadLock >= 0)
            ::close(folderReadLock);
        folderReadLock = -1;
        return;
    }
    folderLockTaken = inFolder == Result::Taken && folderReadLock < 0;
    // Whatever an earlier run left in the lock is not this run's.
    NoteLock().WriteNote(Note("starting", {}));
}

CNoTwice::~CNoTwice()
{
    // The note goes with the guard: a start that takes it next finds none.
    if (isFirst)
        NoteLock().WriteNote("");
    if (folderReadLock >= 0)
        ::close(folderReadLock);
}

std::string InstanceGuardName(const std::string& folder, std::string* shown)
{
    const std::string resolved = plat::ResolvedNativePath(folder);
    if (shown)
        *shown = resolved.empty() ? folder : resolved;
    return resolved.empty() ? ReplacePathSeparators(folder) : resolved;
}

std::string StartGuardFolder(const std::string& stored, const std::string& commandLine,
                             const std::string& programFolder)
{
    return !stored.empty() ? stored : !commandLine.empty() ? commandLine : programFolder;
}

void CNoTwice::SayState(const std::string& state)
{
    if (isFirst)
        NoteLock().WriteNote(Note(state.empty() ? "running" : "ending", state));
}

std::string CNoTwice::HolderState() const
{
    // The folder's lock holds the note when it could be made there.
    std::string note = folderLockPath.empty() ? std::string() : plat::ReadLockFileNote(folderLockPath);
    if (note.empty())
        note = plat::ReadLockFileNote(lockPath);
    // "ending <process>: <what>", of a process that still runs; anything
    // else (starting, running, a note a run that has ended left) says
    // nothing of an end.
    const std::string state = "ending ";
    if (note.compare(0, state.size(), state) != 0)
        return {};
    const std::size_t colon = note.find(": ", state.size());
    if (colon == std::string::npos)
        return {};
    char* end = nullptr;
    const long pid = std::strtol(note.c_str() + state.size(), &end, 10);
    if (end != note.c_str() + colon || pid <= 0 || !plat::IsProcessRunning(static_cast<int>(pid)))
        return {};
    return note.substr(colon + 2);
}
