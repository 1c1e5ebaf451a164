// Flushes of folders and file systems, and the journal of steps a test keeps
// (see Durable.h).
#include "platform/Durable.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/FaultPoint.h"

namespace plat {

namespace {

std::string ParentOf(const std::string& native)
{
    const auto slash = native.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : native.substr(0, slash);
}

}  // namespace

bool SyncNativeFolder(const std::string& nativeFolder)
{
    if (fault::Fails(fault::kFsync))
        return false;
    const int fd = open(nativeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file system that cannot flush a folder (EINVAL) keeps its names
    // by itself as far as it can: nothing more to do there.
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    const int e = errno;
    close(fd);
    if (ok)
        durable::Note(durable::Step::FolderSynced, nativeFolder);
    errno = e;
    return ok;
}

bool SyncFolderOf(const std::string& nativePath) { return SyncNativeFolder(ParentOf(nativePath)); }

bool SyncNativeFileSystem(const std::string& nativePath)
{
    if (fault::Fails(fault::kFsync))
        return false;
    const int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool ok = syncfs(fd) == 0 && (fsync(fd) == 0 || errno == EINVAL);
    const int e = errno;
    close(fd);
    if (ok)
        durable::Note(durable::Step::FileSystemSynced, nativePath);
    errno = e;
    return ok;
}

bool SyncNearestFileSystem(const std::string& nativeFolder)
{
    std::string at = nativeFolder;
    struct stat st;
    while (at.size() > 1 && stat(at.c_str(), &st) != 0) {
        const std::size_t slash = at.find_last_of('/', at.size() - 1 - (at.back() == '/'));
        if (slash == std::string::npos || slash == 0)
            return true;
        at.resize(slash);
    }
    if (at.size() <= 1)
        return true;
    // A folder written as a link (a collection's folder that is a link to
    // one elsewhere): the file system it leads to, where its names changed.
    // (Opened as it is, the link itself would be refused, ELOOP, for ever.)
    char real[PATH_MAX];
    return SyncNativeFileSystem(realpath(at.c_str(), real) ? std::string(real) : at);
}

}  // namespace plat

namespace plat::durable {

std::atomic<bool> g_kept{false};
bool g_keptBytes = false;  // under the journal's mutex

namespace {

std::mutex& JournalMutex()
{
    static std::mutex m;
    return m;
}

std::vector<Entry>& Journal()
{
    static std::vector<Entry> entries;
    return entries;
}

// A file's bytes as they are now ("" when it cannot be read).
std::string BytesOf(const std::string& native)
{
    std::string out;
    const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return out;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, std::size_t(n));
    close(fd);
    return out;
}

}  // namespace

void NoteSlow(Step step, const std::string& path, const std::string& to, bool folder)
{
    std::lock_guard<std::mutex> lock(JournalMutex());
    if (g_kept.load(std::memory_order_relaxed))
        Journal().push_back(Entry{step, path, to,
                                  g_keptBytes && (step == Step::Written || step == Step::FileSynced) ? BytesOf(path) : "",
                                  folder});
}

JournalKept::JournalKept(bool withBytes)
{
    std::lock_guard<std::mutex> lock(JournalMutex());
    Journal().clear();
    g_keptBytes = withBytes;
    g_kept.store(true);
}

JournalKept::~JournalKept()
{
    std::lock_guard<std::mutex> lock(JournalMutex());
    g_kept.store(false);
    g_keptBytes = false;
    Journal().clear();
}

std::vector<Entry> JournalKept::Entries() const
{
    std::lock_guard<std::mutex> lock(JournalMutex());
    return Journal();
}

void JournalKept::Clear()
{
    std::lock_guard<std::mutex> lock(JournalMutex());
    Journal().clear();
}

}  // namespace plat::durable
