// Whether a write of a profile file would be refused now for a reason that
// stays (ProfileUnwritableNow): asked before work that builds on the write.
#include "platform/ProfileIni.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/profile/Writes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace plat {

namespace {

// Room the file written anew takes beyond its present size: a key's new
// value, and a block's rounding.
constexpr uint64_t kGrowth = 1024;

}  // namespace

std::string ProfileUnwritableNow(const std::string& file, bool* noRoomOnly)
{
    if (noRoomOnly)
        *noRoomOnly = false;
    std::string native;
    if (!ToNative(file, native))
        return file + ": no folder on this system (is its drive letter mapped?)";
    native = profile::WriteTarget(native);
    const std::string folder = ParentOfNative(native);
    struct stat st {};
    const bool there = stat(native.c_str(), &st) == 0;
    if (!there && errno != ENOENT)
        return native + ": " + ErrorText(errno);
    if (there) {
        if (!S_ISREG(st.st_mode))
            return native + ": not a plain file";
        if ((st.st_mode & S_IWUSR) == 0)
            return native + ": the file is read-only";
        if (access(native.c_str(), W_OK) != 0)
            return native + ": " + ErrorText(errno);
    }
    // A write replaces the file by a new one made beside it: the folder
    // takes it, and its drive holds room for it.
    if (access(folder.c_str(), W_OK) != 0)
        return "the folder " + folder + ": " + ErrorText(errno);
    struct statvfs vfs {};
    if (statvfs(folder.c_str(), &vfs) != 0)
        return "the folder " + folder + ": " + ErrorText(errno);
    if (vfs.f_flag & ST_RDONLY)
        return "the folder " + folder + ": " + ErrorText(EROFS);
    const uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    const uint64_t free = (geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail);
    const uint64_t size = there ? uint64_t(st.st_size) : 0;
    if (block > 0 && vfs.f_blocks > 0 && free < (size + kGrowth + block - 1) / block) {
        if (noRoomOnly)
            *noRoomOnly = true;
        return native + ": " + ErrorText(ENOSPC) + " (in " + folder + ")";
    }
    return {};
}

}  // namespace plat
