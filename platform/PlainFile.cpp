/*
 * Opens named files for reading only when they are plain files within a size bound, and hands them
 * out line by line from 64 KiB blocks. A Windows-form path is mapped first, then takes the native
 * route: stat, judge, open, judge again on the descriptor, back to blocking reads. Refusals pass
 * through one mutex-guarded table that keeps repeats out of the log. The line reader owns its
 * descriptor, and Next keeps its place in the current block between calls, without a lock.
 */
#include "platform/PlainFile.h"

#include "platform/FaultPoint.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace plat {

namespace {

const char* WhatItIs(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no plain file";
}

// One red line per file and what it is: a settings file read at every key
// does not fill the log while it stays a pipe.
void LogRefusal(const std::string& native, const std::string& name, const struct stat& st, ReadRefusal kind,
                uint64_t maxSize)
{
    using Seen = std::tuple<dev_t, ino_t, mode_t, off_t, ReadRefusal>;
    static std::mutex mutex;
    static std::map<std::string, Seen> logged;
    // The size counts only for TooLarge: an oversized file that grows is reported again, a folder
    // whose size changes is not.
    const Seen now{st.st_dev, st.st_ino, st.st_mode & S_IFMT, kind == ReadRefusal::TooLarge ? st.st_size : 0, kind};
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = logged.find(native);
        if (it != logged.end() && it->second == now)
            return;
        // Bounds the table's memory; files refused earlier may then be logged once more.
        if (logged.size() >= 4096)
            logged.clear();
        logged[native] = now;
    }
    // Logged after the mutex is released, so a handler that opens a file through here does not
    // deadlock.
    if (kind == ReadRefusal::NotPlainFile)
        Log(name + ": not read: it is " + WhatItIs(st.st_mode) + ", not a plain file");
    else
        Log(name + ": not read: it holds " + std::to_string(uint64_t(st.st_size)) + " bytes, more than the " +
            std::to_string(maxSize >> 20) + " MiB such a file may hold");
}

int Refuse(ReadRefusal* why, ReadRefusal kind, const std::string& native, const std::string& name,
           const struct stat& st, uint64_t maxSize)
{
    LogRefusal(native, name.empty() ? native : name, st, kind, maxSize);
    if (why)
        *why = kind;
    // Set last, because logging may change errno.
    errno = kind == ReadRefusal::TooLarge ? EFBIG : EINVAL;
    return -1;
}

// What stat says of a plain file that may be read; None when it may.
ReadRefusal Judge(const struct stat& st, uint64_t maxSize)
{
    if (!S_ISREG(st.st_mode))
        return ReadRefusal::NotPlainFile;
    // A file of exactly maxSize bytes passes.
    if (uint64_t(st.st_size) > maxSize)
        return ReadRefusal::TooLarge;
    return ReadRefusal::None;
}

}  // namespace

int OpenNativePlainFileForRead(const std::string& native, ReadRefusal* why, uint64_t maxSize,
                               const std::string& nameForLog)
{
    if (why)
        *why = ReadRefusal::None;
    auto failed = [&](int error) {
        // ENOTDIR counts as missing too: a part of the path is a file, so nothing can lie below
        // it.
        if (why)
            *why = error == ENOENT || error == ENOTDIR ? ReadRefusal::Missing : ReadRefusal::CannotOpen;
        errno = error;
        return -1;
    };
    if (native.empty())
        return failed(ENOENT);
    // A look first, so a device is not even opened; then the open file
    // itself, which is what will be read.
    struct stat st;
    if (fault::Stat(native.c_str(), &st) != 0)
        return failed(errno);
    if (ReadRefusal r = Judge(st, maxSize); r != ReadRefusal::None)
        return Refuse(why, r, native, nameForLog, st, maxSize);
    // O_NONBLOCK keeps the open from waiting if a pipe has taken the file's place since the stat;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    if (fault::Fstat(fd, &st) != 0) {
        // Saved because close may overwrite errno.
        const int e = errno;
        close(fd);
        return failed(e);
    }
    if (ReadRefusal r = Judge(st, maxSize); r != ReadRefusal::None) {
        close(fd);
        return Refuse(why, r, native, nameForLog, st, maxSize);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int OpenPlainFileForRead(const std::string& path, ReadRefusal* why, uint64_t maxSize)
{
    std::string native;
    bool missing = false;
    // A path that cannot be mapped is reported as Missing as well, and neither case is logged.
    if (!ToNative(path, native, missing) || missing) {
        if (why)
            *why = ReadRefusal::Missing;
        errno = ENOENT;
        return -1;
    }
    return OpenNativePlainFileForRead(native, why, maxSize, path);
}

// ---- lines ----------------------------------------------------------------------

PlainFileLines::~PlainFileLines() { Close(); }

// Resets everything but ends_, so the reader can be opened again; the line counters are lost here.
void PlainFileLines::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    block_.clear();
    at_ = 0;
    eof_ = false;
    failed_ = false;
    afterCr_ = false;
    lineNumber_ = longLines_ = firstLongLine_ = 0;
}

bool PlainFileLines::Open(const std::string& path, ReadRefusal* why, uint64_t maxSize)
{
    Close();
    fd_ = OpenPlainFileForRead(path, why, maxSize);
    return fd_ >= 0;
}

bool PlainFileLines::OpenNative(const std::string& native, ReadRefusal* why, uint64_t maxSize)
{
    Close();
    fd_ = OpenNativePlainFileForRead(native, why, maxSize);
    return fd_ >= 0;
}

bool PlainFileLines::Fill()
{
    // eof_ is also set by a read error, so no read follows one.
    if (eof_ || fd_ < 0)
        return false;
    constexpr std::size_t kBlock = 64 * 1024;
    block_.resize(kBlock);
    at_ = 0;
    for (;;) {
        const ssize_t n = read(fd_, block_.data(), kBlock);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = n < 0;
            eof_ = true;
            block_.clear();
            return false;
        }
        block_.resize(std::size_t(n));
        return true;
    }
}

bool PlainFileLines::Next(std::string& line)
{
    const char* ends = ends_ == kAnyLineEnd ? "\r\n" : "\n";
    // Room for the longest line kept and its CR (dropped below).
    const std::size_t longest = kLongestLine + (ends_ == kLfLineEnd ? 1 : 0);
    for (;;) {
        line.clear();
        bool skipping = false, any = false;
        for (;;) {
            if (at_ >= block_.size() && !Fill()) {
                // "a\nb" gives "a" and "b", but "a\n" gives only "a". After a read error the
                // partial line is not reported as a line.
                if (!any || failed_)
                    return false;
                break;  // the last line, without an end
            }
            if (afterCr_) {
                afterCr_ = false;
                // The LF of a CR LF pair may be the first byte of the next block, so it is dropped
                // here. It may also be that block's last byte, hence the new check for data.
                if (block_[at_] == '\n') {
                    ++at_;
                    continue;
                }
            }
            const std::size_t stop = block_.find_first_of(ends, at_);
            const std::size_t upTo = stop == std::string::npos ? block_.size() : stop;
            // Set even for an empty piece, so blank lines count.
            any = true;
            // Tested before appending, so the line never outgrows the limit.
            if (!skipping && line.size() + (upTo - at_) > longest) {
                skipping = true;
                // Swapping frees the memory, which clear() would usually keep.
                std::string().swap(line);
            }
            if (!skipping)
                line.append(block_, at_, upTo - at_);
            at_ = upTo;
            if (stop == std::string::npos)
                continue;
            afterCr_ = block_[at_] == '\r';
            ++at_;
            break;
        }
        ++lineNumber_;
        if (!skipping)
            break;
        if (longLines_++ == 0)
            firstLongLine_ = lineNumber_;
    }
    // Only one CR goes: "a\r\r\n" gives "a\r".
    if (ends_ == kLfLineEnd && !line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Leaves the descriptor's own offset alone; fewer than count bytes may come back, and 0 at the end
// of the file.
int64_t ReadAt(int fd, char* into, std::size_t count, int64_t at)
{
    ssize_t n;
    while ((n = ::pread(fd, into, count, off_t(at))) < 0 && errno == EINTR) {
    }
    return n;
}

int64_t OpenFileSize(int fd)
{
    struct stat st {};
    return fault::Fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

}  // namespace plat
