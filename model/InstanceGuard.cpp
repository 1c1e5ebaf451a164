#include "model/InstanceGuard.h"

#include "foundation/TextHelpers.h"
#include "platform/OwnPlaces.h"
#include "platform/Paths.h"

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
    // No place for the lock file: do not keep the user from working.
    isFirst = lock.TryTake(lockPath) != plat::ExclusiveFileLock::Result::HeldElsewhere;
    // Replaced by a report, the lock would let a second instance start.
    plat::NoteOwnPlace(lockPath, "the program's instance lock");
}

CNoTwice::~CNoTwice() = default;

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
        lock.WriteNote(state);
}

std::string CNoTwice::HolderState() const { return plat::ReadLockFileNote(lockPath); }
