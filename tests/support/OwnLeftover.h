#pragma once
// What a killed run of the program leaves beside a user's files: a
// temporary it made and marked as its own, whose writer is gone (its lock
// free). A file of the same name without the mark is a stranger's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/FileOps.h"

namespace testsupport {

// A new file `native` (its folder exists) holding `bytes`, left by a
// writer that died before it was whole (a copy cut half way). False when
// the file system takes no mark.
inline bool MakeOwnLeftover(const std::string& native, const std::string& bytes)
{
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    const bool marked = plat::MarkOwnTemporary(fd);
    plat::SetTemporaryPurpose(fd, {plat::TemporaryPurpose::Copy, "", ""});
    close(fd);  // the writer is gone
    return written && marked;
}

// A new folder `native` left so (what it holds is added after).
inline bool MakeOwnLeftoverFolder(const std::string& native)
{
    if (mkdir(native.c_str(), 0700) != 0)
        return false;
    const int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool marked = plat::MarkOwnTemporary(fd);
    plat::SetTemporaryPurpose(fd, {plat::TemporaryPurpose::Copy, "", ""});
    if (fd >= 0)
        close(fd);
    return marked;
}

}  // namespace testsupport
