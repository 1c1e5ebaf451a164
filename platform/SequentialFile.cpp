/*
 * Reads one regular file front to back through a single descriptor. Opening records the size and
 * write time, against which a later check compares the same descriptor; a closed object reads as
 * -1 and never counts as unchanged.
 */
#include "platform/SequentialFile.h"

#include "platform/FaultPoint.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace plat {

SequentialFile::~SequentialFile() { Close(); }

bool SequentialFile::Open(const std::string& path)
{
    Close();
    int fd = OpenPlainFileForRead(path);
    if (fd < 0)
        return false;
    struct stat st {};
    int error = 0;
    if (fault::ReadFailsFd(fd, fault::kOpenForReading) || fault::Fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (error != 0) {
        ::close(fd);
        // close may overwrite errno, so the saved cause is put back for the caller.
        errno = error;
        return false;
    }
    fd_ = fd;
    size_ = st.st_size;
    writeTime_ = FileTimeFromTimespec(st.st_mtim);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

int64_t SequentialFile::Read(void* buffer, size_t length)
{
    if (fd_ < 0)
        return -1;
    if (fault::ReadFailsFd(fd_, fault::kReadBytes))
        return -1;
    for (;;) {
        ssize_t got = ::read(fd_, buffer, length);
        if (got < 0 && errno == EINTR)
            continue;
        // A short count is passed on: with 300 bytes left, a request for 4096 gives 300, the next
        // 0.
        return got;
    }
}

void SequentialFile::DropCached(int64_t offset, int64_t length)
{
    if (fd_ >= 0)
        ::posix_fadvise(fd_, offset, length, POSIX_FADV_DONTNEED);
}

bool SequentialFile::Unchanged() const
{
    struct stat st {};
    // Asks the descriptor, not the path: another file renamed over the name goes unnoticed.
    return fd_ >= 0 && fault::Fstat(fd_, &st) == 0 && st.st_size == size_ &&
           FileTimeFromTimespec(st.st_mtim) == writeTime_;
}

void SequentialFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Guards against a second close; size and write time keep their last values.
    fd_ = -1;
}

void* AllocateAlignedBuffer(size_t size)
{
    void* p = nullptr;
    return posix_memalign(&p, 4096, size) == 0 ? p : nullptr;
}

void FreeAlignedBuffer(void* buffer) { std::free(buffer); }

}  // namespace plat
