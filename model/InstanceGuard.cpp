#include "model/InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
    if (folder.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        folder = runtime && *runtime ? runtime : "/tmp";
    }
    if (folder.back() != '/')
        folder += '/';
    lockPath = folder + SafeFileName(name);
    fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No place for the lock file: do not keep the user from working.
        isFirst = true;
        return;
    }
    isFirst = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

CNoTwice::~CNoTwice()
{
    if (fd >= 0) {
        if (isFirst)
            ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}
