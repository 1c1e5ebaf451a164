#include "platform/FileSystem.h"
#include "platform/FaultPoint.h"
#include "platform/Drives.h"
#include "platform/Durable.h"
#include "platform/FolderIdentity.h"

#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/RefusedEntries.h"
#include "platform/ShareRename.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

namespace plat {

namespace {
std::atomic<bool> g_anyDrift{false};
std::mutex& DriftMutex()
{
    static std::mutex m;
    return m;
}
std::vector<dev_t>& DriftingDevices()
{
    static std::vector<dev_t> devices;
    return devices;
}
}  // namespace

void NoteInodesDrift(dev_t dev)
{
    std::lock_guard<std::mutex> lock(DriftMutex());
    auto& devices = DriftingDevices();
    if (std::find(devices.begin(), devices.end(), dev) == devices.end())
        devices.push_back(dev);
    g_anyDrift.store(true);
}

bool SameInode(dev_t dev, ino_t a, ino_t b)
{
    if (a == b)
        return true;
    if (!g_anyDrift.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(DriftMutex());
    const auto& devices = DriftingDevices();
    return std::find(devices.begin(), devices.end(), dev) != devices.end();
}

void ForgetInodesDrift()
{
    std::lock_guard<std::mutex> lock(DriftMutex());
    DriftingDevices().clear();
    g_anyDrift.store(false);
}

unsigned FileCreationMask()
{
    // Read once: the system tells it without changing it. Only where it does
    // not is it read by setting it for a moment.
    static const unsigned mask = [] {
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, f))
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(f);
            if (found)
                return value & 0777u;
        }
        const mode_t old = umask(0);
        umask(old);
        return unsigned(old);
    }();
    return mask;
}

namespace {

FileTime BirthTime(int dirFd, const char* name, const struct stat& st)
{
#ifdef STATX_BTIME
    struct statx sx;
    if (statx(dirFd, name, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
#endif
    // No birth time: the earlier of the change and write times.
    const struct timespec& c = st.st_ctim;
    const struct timespec& m = st.st_mtim;
    bool mFirst = m.tv_sec < c.tv_sec || (m.tv_sec == c.tv_sec && m.tv_nsec < c.tv_nsec);
    return FileTimeFromTimespec(mFirst ? m : c);
}

void Fill(FileInfo& info, const struct stat& st, int dirFd, const char* name)
{
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isFile = S_ISREG(st.st_mode);
    info.readOnly = (st.st_mode & S_IWUSR) == 0;
    info.size = info.isDirectory ? 0 : uint64_t(st.st_size);
    info.accessTime = FileTimeFromTimespec(st.st_atim);
    info.writeTime = FileTimeFromTimespec(st.st_mtim);
    info.creationTime = BirthTime(dirFd, name, st);
}

#ifdef STATX_BTIME
// One call for an entry of a listed folder: the entry itself (a link is not
// followed); a link is looked at again through to what it names. False when
// the entry cannot be looked at (vanished meanwhile).
constexpr unsigned kEntryMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME |
                                STATX_BTIME;
FileTime Time(const struct statx_timestamp& t)
{
    return FileTimeFromUnix(t.tv_sec, t.tv_nsec);
}
bool StatEntry(int dirFd, const char* name, FileInfo& info, bool& link)
{
    struct statx sx;
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kEntryMask, &sx) != 0)
        return false;
    link = S_ISLNK(sx.stx_mode);
    if (link) {
        struct statx target;
        if (statx(dirFd, name, AT_NO_AUTOMOUNT, kEntryMask, &target) == 0)
            sx = target;  // else a dangling link: what we know of the link itself
    }
    info.exists = true;
    info.isDirectory = S_ISDIR(sx.stx_mode);
    info.isFile = S_ISREG(sx.stx_mode);
    info.readOnly = (sx.stx_mode & S_IWUSR) == 0;
    info.size = info.isDirectory ? 0 : uint64_t(sx.stx_size);
    info.accessTime = Time(sx.stx_atime);
    info.writeTime = Time(sx.stx_mtime);
    if (sx.stx_mask & STATX_BTIME) {
        info.creationTime = Time(sx.stx_btime);
    } else {
        // No birth time: the earlier of the change and write times.
        const auto& c = sx.stx_ctime;
        const auto& m = sx.stx_mtime;
        const bool mFirst = m.tv_sec < c.tv_sec || (m.tv_sec == c.tv_sec && m.tv_nsec < c.tv_nsec);
        info.creationTime = Time(mFirst ? m : c);
    }
    return true;
}
#else
bool StatEntry(int dirFd, const char* name, FileInfo& info, bool& link)
{
    struct stat st;
    if (fault::Fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    link = S_ISLNK(st.st_mode);
    if (link) {
        struct stat target;
        if (fault::Fstatat(dirFd, name, &target, 0) == 0)
            st = target;
    }
    Fill(info, st, dirFd, name);
    return true;
}
#endif

bool MapOrFail(const std::string& path, std::string& native)
{
    if (ToNative(path, native))
        return true;
    errno = ENOENT;
    return false;
}

// The same, and false (ENOENT) when the mapping found the path missing: no
// look at the entry is needed then.
bool MapExisting(const std::string& path, std::string& native)
{
    bool missing = false;
    if (ToNative(path, native, missing) && !missing)
        return true;
    errno = ENOENT;
    return false;
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = fault::Write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

bool GetFileInfo(const std::string& path, FileInfo& info)
{
    info = FileInfo();
    std::string native;
    if (!MapExisting(path, native))
        return false;
    struct stat st;
    if (fault::Stat(native.c_str(), &st) != 0)
        return false;
    Fill(info, st, AT_FDCWD, native.c_str());
    return true;
}

bool PathExists(const std::string& path)
{
    std::string native;
    struct stat st;
    return MapExisting(path, native) && fault::Stat(native.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path)
{
    std::string native;
    struct stat st;
    return MapExisting(path, native) && fault::Stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    std::string native;
    struct stat st;
    return MapExisting(path, native) && fault::Stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t GetFileSize(const std::string& path)
{
    std::string native;
    struct stat st;
    if (!MapExisting(path, native) || fault::Stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

namespace {
bool ListDirectoryAt(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames,
                     FolderId* listed, std::vector<std::string>* unnamed = nullptr,
                     std::vector<RefusedEntry>* refused = nullptr);
}  // namespace

bool ListDirectory(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames)
{
    return ListDirectoryAt(folder, entries, logSkippedNames, nullptr);
}

bool ListDirectory(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames, FolderId& listed)
{
    return ListDirectoryAt(folder, entries, logSkippedNames, &listed);
}

bool ListDirectory(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames, FolderId& listed,
                   std::vector<std::string>& unnamed)
{
    return ListDirectoryAt(folder, entries, logSkippedNames, &listed, &unnamed);
}

bool ListDirectory(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames, FolderId& listed,
                   std::vector<std::string>& unnamed, std::vector<RefusedEntry>& refused)
{
    refused.clear();
    return ListDirectoryAt(folder, entries, logSkippedNames, &listed, &unnamed, &refused);
}

namespace {
bool IsMountRootAsWritten(const std::string& native)
{
    struct statx stx;
    if (statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) == 0 &&
        (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Without the attribute: another device than the folder above.
    struct stat st, up;
    const std::string parent = ParentOfNative(native);
    return fault::Lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && fault::Lstat(parent.c_str(), &up) == 0 &&
           (st.st_dev != up.st_dev || (st.st_ino == up.st_ino && native != parent));
}
}  // namespace

bool IsMountRoot(const std::string& native)
{
    if (IsMountRootAsWritten(native))
        return true;
    // Where the disk folds case, a mount made on another spelling of the
    // folder: the kernel meets it only through that spelling, yet it is
    // this folder. Its name in the same folder (by that folder's identity,
    // IdentityAt), the letter case aside.
    struct stat st, up;
    const std::string parent = ParentOfNative(native);
    if (parent == native || fault::Lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        fault::Stat(parent.c_str(), &up) != 0 || !FoldsCase(parent))
        return false;
    const FolderId above = IdentityAt(parent, static_cast<uint64_t>(up.st_dev), static_cast<uint64_t>(up.st_ino), true);
    for (const std::string& point : MountPointsSpelledOtherwise(native)) {
        const std::string pointParent = ParentOfNative(point);
        struct stat at;
        if (fault::Stat(pointParent.c_str(), &at) == 0 && S_ISDIR(at.st_mode) &&
            IdentityAt(pointParent, static_cast<uint64_t>(at.st_dev), static_cast<uint64_t>(at.st_ino), true) == above)
            return true;
    }
    return false;
}

std::string MountBelow(const std::string& winFolder, bool asLastRead)
{
    std::string top;
    if (!ToNative(winFolder, top))
        return {};
    const std::vector<std::string> mounts = MountsBelow(top, asLastRead);
    if (mounts.empty())
        return {};
    const std::string win = WindowsPath(mounts.front());
    return win.empty() ? mounts.front() : win;
}

namespace {
bool ListDirectoryAt(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames,
                     FolderId* listed, std::vector<std::string>* unnamed, std::vector<RefusedEntry>* refused)
{
    entries.clear();
    std::string native;
    if (!MapOrFail(folder, native)) {
        Log("Folder cannot be read (no such drive): " + folder);
        return false;
    }
    DIR* dir = opendir(native.c_str());
    if (!dir) {
        Log("Folder cannot be read: " + folder + " (" + ErrorText(errno) + ")");
        return false;
    }
    int dfd = dirfd(dir);
    if (listed) {
        struct stat st;
        if (fault::Fstat(dfd, &st) != 0) {
            closedir(dir);
            return false;
        }
        // As every folder is known: where the disk folds case, by its place.
        *listed = IdentityAt(native, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true);
    }
    while (struct dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        DirEntry entry;
        if (!NativeNameToWindows(n, entry.name)) {
            // Listed under a Windows form it would stand for another file.
            const bool sep = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
            const std::string shown = folder + (sep ? "" : "\\") + Utf8ToCp1252ForDisplay(n);
            if (unnamed)
                unnamed->push_back(shown);
            if (logSkippedNames)
                Log("Skipped a name with no faithful Windows form: \"" + shown + "\"");
            continue;
        }
        FileInfo info;
        if (fault::ReadFails(n, fault::kLook) || !StatEntry(dfd, n, info, entry.isLink)) {
            // Gone meanwhile; else it is there but cannot be looked at (a
            // damaged inode, an I/O error): said to a caller that asks.
            if (refused && errno != ENOENT && errno != ENOTDIR)
                refused->push_back({std::move(entry.name), n, errno, e->d_type == DT_DIR});
            continue;
        }
        entry.nativeName = n;
        entry.isDirectory = info.isDirectory;
        entry.readOnly = info.readOnly;
        entry.size = info.size;
        entry.creationTime = info.creationTime;
        entry.accessTime = info.accessTime;
        entry.writeTime = info.writeTime;
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    return true;
}
}  // namespace

bool CreateDirectory(const std::string& path)
{
    std::string native;
    if (!MapOrFail(path, native))
        return false;
    if (fault::Fails(fault::kMkdir) || mkdir(native.c_str(), 0777) != 0)
        return false;
    InvalidateFolder(ParentOfNative(native));
    return true;
}

bool CreateDirectories(const std::string& path)
{
    std::string native;
    if (!MapOrFail(path, native))
        return false;
    struct stat st;
    if (fault::Stat(native.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Each missing level in turn (the mapped path keeps the case on disk of
    // the parts that exist).
    std::string cur;
    std::size_t pos = 0;
    if (!native.empty() && native[0] == '/') {
        cur = "/";
        pos = 1;
    }
    while (pos <= native.size()) {
        std::size_t end = native.find('/', pos);
        if (end == std::string::npos)
            end = native.size();
        if (end > pos) {
            if (!cur.empty() && cur.back() != '/')
                cur += '/';
            cur.append(native, pos, end - pos);
            if (fault::Stat(cur.c_str(), &st) != 0) {
                if ((fault::Fails(fault::kMkdir) || mkdir(cur.c_str(), 0777) != 0) && errno != EEXIST)
                    return false;
                InvalidateFolder(ParentOfNative(cur));
            } else if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
        }
        pos = end + 1;
    }
    return true;
}

bool RemoveDirectory(const std::string& path)
{
    std::string native;
    if (!MapOrFail(path, native))
        return false;
    if (fault::Fails(fault::kRmdir) || rmdir(native.c_str()) != 0)
        return false;
    durable::NoteFolder(durable::Step::Removed, native);
    InvalidateFolder(ParentOfNative(native));
    InvalidateFolder(native);
    return true;
}

bool DeleteFile(const std::string& path)
{
    std::string native;
    if (!MapOrFail(path, native))
        return false;
    struct stat st;
    if (fault::Lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (fault::Fails(fault::kUnlink) || unlink(native.c_str()) != 0)
        return false;
    InvalidateFolder(ParentOfNative(native));
    return true;
}

namespace {

// `b` names the entry `a` names, spelled otherwise, in one folder of a
// disk that folds case: the folder lists one entry for both (some such
// disks give each spelling an inode of its own).
bool OneListedEntry(const std::string& a, const std::string& b)
{
    const std::string folder = ParentOfNative(a);
    if (folder != ParentOfNative(b))
        return false;
    std::string la, lb;
    return ListedName(folder, a.substr(a.rfind('/') + 1), la) && ListedName(folder, b.substr(b.rfind('/') + 1), lb) &&
           la == lb;
}

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    std::string a, b;
    if (!MapOrFail(from, a) || !MapOrFail(to, b))
        return false;
    if (fault::Fails(fault::kRename))
        return false;
#ifdef RENAME_NOREPLACE
    if (fault::RenameAt2(a.c_str(), b.c_str(), RENAME_NOREPLACE) == 0) {
        durable::Note(durable::Step::Renamed, a, b);
        InvalidateFolder(ParentOfNative(a));
        InvalidateFolder(ParentOfNative(b));
        return true;
    }
    // A disk that folds case may take the new spelling for an entry there.
    if (const int refused = errno; refused != EINVAL && refused != ENOSYS) {
        if (!(refused == EEXIST && OneListedEntry(a, b))) {
            errno = refused;  // (the look at the folder may have set its own)
            return false;
        }
    }
#endif
    // File systems without the no-replace rename, and a case-only rename of
    // the same entry: allowed; otherwise refuse an existing destination.
    struct stat sa, sb;
    if (fault::Lstat(b.c_str(), &sb) == 0) {
        if (!(fault::Lstat(a.c_str(), &sa) == 0 &&
              ((sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) || OneListedEntry(a, b)))) {
            errno = EEXIST;
            return false;
        }
    }
    if (fault::Rename(a.c_str(), b.c_str()) != 0)
        return false;
    durable::Note(durable::Step::Renamed, a, b);
    InvalidateFolder(ParentOfNative(a));
    InvalidateFolder(ParentOfNative(b));
    return true;
}

bool SetFileTimes(const std::string& path, const FileTime* creation, const FileTime* access,
                  const FileTime* write)
{
    std::string native;
    if (!MapOrFail(path, native))
        return false;
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    ts[0].tv_sec = ts[1].tv_sec = 0;
    if (access)
        ts[0] = TimespecFromFileTime(*access);
    if (write)
        ts[1] = TimespecFromFileTime(*write);
    // A link's own times: never those of what it leads to.
    return utimensat(AT_FDCWD, native.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetReadOnly(const std::string& path, bool readOnly)
{
    std::string native;
    struct stat st;
    if (!MapOrFail(path, native) || fault::Lstat(native.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        // A link has no mode of its own here; its target may lie outside.
        errno = ELOOP;
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    if (readOnly) {
        mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else {
        const mode_t mask = FileCreationMask();
        mode |= S_IWUSR | ((S_IWGRP | S_IWOTH) & ~mask & ((mode & (S_IRGRP | S_IROTH)) >> 1));
    }
    return !fault::Fails(fault::kChmod) && chmod(native.c_str(), mode) == 0;
}

bool SameVolume(const std::string& a, const std::string& b)
{
    std::string na, nb;
    if (!MapOrFail(a, na) || !MapOrFail(b, nb))
        return false;
    auto devOf = [](std::string p, dev_t& dev) {
        struct stat st;
        for (int i = 0; i < 512; ++i) {
            if (fault::Stat(p.c_str(), &st) == 0) {
                dev = st.st_dev;
                return true;
            }
            std::string parent = ParentOfNative(p);
            if (parent == p)
                return false;
            p = parent;
        }
        return false;
    };
    dev_t da, db;
    return devOf(na, da) && devOf(nb, db) && da == db;
}

int OpenFile(const std::string& path, int flags, int mode)
{
    std::string native;
    if (!MapOrFail(path, native))
        return -1;
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) && fault::Fails(fault::kOpenForWriting))
        return -1;
    int fd = open(native.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 && (flags & O_CREAT))
        InvalidateFolder(ParentOfNative(native));
    return fd;
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode)
{
    if (mode && mode[0] == 'r' && !std::strchr(mode, '+')) {
        // A read: through the one opener of named files (plain files only).
        const int fd = OpenPlainFileForRead(path);
        std::FILE* f = fd < 0 ? nullptr : fdopen(fd, mode);
        if (fd >= 0 && !f)
            close(fd);
        return f;
    }
    std::string native;
    if (!MapOrFail(path, native))
        return nullptr;
    if (fault::Fails(fault::kOpenForWriting))
        return nullptr;
    std::FILE* f = std::fopen(native.c_str(), mode);
    if (f && mode && mode[0] != 'r')
        InvalidateFolder(ParentOfNative(native));
    return f;
}

bool BeginNativeFileAtomic(const std::string& native, const std::string& content, AtomicFileWrite& write,
                           std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + ErrorText(errno);
        return false;
    };
    AbandonNativeFileAtomic(write);
    const std::string folder = ParentOfNative(native);
    SweepOwnLeftoversOnFirstWrite(folder);
    std::string name;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        fd = fault::Fails(fault::kProfileTemporary | fault::kOpenForWriting)
                 ? -1
                 : MakeOwnTemporaryFile(folder, kWriteTemporaryPrefix, name);
        if (fd < 0)
            return fail("cannot create a temporary file");
        // Locked and marked while its writer lives (FileOps.h). Gone
        // already: a sweep of a program that went by names took it.
        struct stat made;
        if (fault::Fstat(fd, &made) != 0 || made.st_nlink == 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        errno = EAGAIN;
        return fail("cannot create a temporary file");
    }
    SetTemporaryPurpose(fd, {TemporaryPurpose::Write, native, ""});
    struct stat old;
    mode_t mode;
    if (fault::Stat(native.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
        // The file keeps its owner and group (another user's file stays
        // that user's); where they cannot be kept it is not replaced.
        struct stat made {};
        fault::Fstat(fd, &made);
        const uid_t uid = old.st_uid == made.st_uid ? uid_t(-1) : old.st_uid;
        const gid_t gid = old.st_gid == made.st_gid ? gid_t(-1) : old.st_gid;
        if ((uid != uid_t(-1) || gid != gid_t(-1)) && fchown(fd, uid, gid) != 0) {
            const int e = errno;
            unlink(name.data());
            durable::Note(durable::Step::Removed, name);
            close(fd);
            errno = e;
            if (error)
                *error = "cannot keep its owner " + std::to_string(old.st_uid) + " and group " +
                         std::to_string(old.st_gid) + " (" + ErrorText(e) + "), so it is left as it is";
            return false;
        }
    } else {
        mode = 0666 & ~FileCreationMask();
    }
    fchmod(fd, mode | S_IWUSR);  // its own mode once named (the mark comes off first)
    write.mode = int(mode);
    if (!WriteAll(fd, content.data(), content.size())) {
        int e = errno;
        unlink(name.data());
        durable::Note(durable::Step::Removed, name);
        close(fd);
        errno = e;
        return fail("cannot write the temporary file");
    }
    if (!content.empty())
        durable::Note(durable::Step::Written, name);
#ifdef SYNC_FILE_RANGE_WRITE
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // started now, waited for by Finish
#endif
    write.target = native;
    write.temporary = name.data();
    write.fd = fd;
    return true;
}

namespace {

enum class Replace { Done, Changed, Failed, Stranded };

// The rename of a whole file onto its name. `heldOpen`: its writer still
// holds it open, which some share clients refuse (ShareRename.h).
int RenameOnto(const char* from, const char* to, bool heldOpen)
{
    if (share::Refuses(to, heldOpen) || fault::Rename(from, to) != 0)
        return -1;
    durable::Note(durable::Step::Renamed, from, to);
    return 0;
}

#if defined(RENAME_EXCHANGE) && defined(RENAME_NOREPLACE)
int RenameWithFlags(const char* from, const char* to, unsigned flags)
{
    if (share::NoRenameFlags()) {
        errno = EINVAL;
        return -1;
    }
    if (fault::RenameAt2(from, to, flags) != 0)
        return -1;
    durable::Note((flags & RENAME_EXCHANGE) ? durable::Step::Exchanged : durable::Step::Renamed, from, to);
    return 0;
}
#endif

// The replace of a file its writer read (write.replaces), judged at the
// moment it is made: see AtomicFileWrite.
Replace ReplaceAsRead(const AtomicFileWrite& write)
{
    const char* from = write.temporary.c_str();
    const char* to = write.target.c_str();
#if defined(RENAME_EXCHANGE) && defined(RENAME_NOREPLACE)
    if (!write.replaces->exists) {
        if (RenameWithFlags(from, to, RENAME_NOREPLACE) == 0)
            return Replace::Done;
        if (errno == EEXIST)
            return Replace::Changed;
        if (errno != EINVAL && errno != ENOSYS)
            return Replace::Failed;
    } else {
        // The file read is marked as this program's temporary (and held)
        // before the swap: a run killed between the swap and its removal
        // leaves it under the temporary's name as a leftover the next run
        // removes, not as a stray copy. Another file there now is no swap.
        const int old = open(to, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat held;
        if (old < 0 || fault::Fstat(old, &held) != 0 || uint64_t(held.st_dev) != write.replaces->dev ||
            !SameInode(held.st_dev, ino_t(write.replaces->ino), held.st_ino)) {
            const int e = errno;
            if (old >= 0)
                close(old);
            errno = e;
            return old >= 0 || e == ENOENT ? Replace::Changed : Replace::Failed;
        }
        const bool marked = MarkOwnTemporary(old);
        // Once swapped it is the version the new one replaced: a leftover
        // of it goes, as the new version stands whole at the name.
        if (marked)
            SetTemporaryPurpose(old, {TemporaryPurpose::Write, write.target, ""});
        const auto letGo = [&] {
            if (marked)
                UnmarkOwnTemporary(old);
            close(old);
        };
        if (RenameWithFlags(from, to, RENAME_EXCHANGE) == 0) {
            // The file that left is the one read, as read: a program that
            // writes the file in place may have done so since the compare.
            struct stat left, now;
            const ReplacedFile& r = *write.replaces;
            if (fault::Lstat(from, &left) == 0 && uint64_t(left.st_dev) == r.dev &&
                SameInode(left.st_dev, ino_t(r.ino), left.st_ino) &&
                fault::Fstat(old, &now) == 0 && int64_t(now.st_size) == r.size &&
                now.st_mtim.tv_sec == r.mtime.tv_sec && now.st_mtim.tv_nsec == r.mtime.tv_nsec) {
                unlink(from);  // the file read, replaced
                durable::Note(durable::Step::Removed, from);
                close(old);
                return Replace::Done;
            }
            // Another file had taken its place, or it was written: it goes back.
            const bool back = RenameWithFlags(from, to, RENAME_EXCHANGE) == 0;
            const int e = errno;
            letGo();
            errno = e;
            return back ? Replace::Changed : Replace::Stranded;
        }
        const int e = errno;
        letGo();
        errno = e;
        if (errno == ENOENT) {
            struct stat there;
            if (fault::Lstat(from, &there) == 0)
                return Replace::Changed;  // nothing there to swap with: away for a moment
            errno = ENOENT;
            return Replace::Failed;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return Replace::Failed;
    }
#endif
    // A file system without these renames: the compare just before stands.
    return RenameOnto(from, to, true) == 0 ? Replace::Done : Replace::Failed;
}

// The file has its name: its folder is flushed so that the name lasts,
// then its temporary's mark comes off and it takes its own mode. A folder
// that cannot be flushed leaves the file in place as every reader sees it
// (so the write stands, and a caller's take-back never meets a file other
// than it thinks): said in red, as a power cut may still undo it.
bool NamedDurably(const std::string& target, TemporaryHold& hold, int mode)
{
    const bool synced = SyncFolderOf(target);
    const int e = errno;
    hold.Named((mode & S_IWUSR) ? -1 : mode);  // flushed: the file in place is whole
    InvalidateFolder(ParentOfNative(target));
    if (!synced)
        Log(target + " is written, but its folder cannot be flushed to the disk (" + ErrorText(e) +
            "): a power cut may still undo the change");
    return true;
}

// After a refused rename whose target is gone: some share clients unlink
// the target and then refuse the rename because the temporary is still
// open (ShareRename.h). The temporary, whole and flushed, is closed and
// renamed again (never over a file that came meanwhile); where that is
// refused too, it is kept - it holds the only copy now - and the error
// says where. Its mark says a sweep is to give it the target's name.
bool NameAfterTargetLost(AtomicFileWrite& write, int refused, std::string* error)
{
    struct stat made {};
    const bool known = fault::Fstat(write.fd, &made) == 0;
    close(write.fd);
    write.fd = -1;
    const char* from = write.temporary.c_str();
    const char* to = write.target.c_str();
    int rc = -1;
#if defined(RENAME_EXCHANGE) && defined(RENAME_NOREPLACE)
    rc = RenameWithFlags(from, to, RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS))
#endif
    {
        struct stat there;
        if (fault::Lstat(to, &there) == 0)
            errno = EEXIST;
        else
            rc = RenameOnto(from, to, false);
    }
    const int e = errno;
    InvalidateFolder(ParentOfNative(write.target));
    if (rc == 0) {
        TemporaryHold hold(open(to, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat now {};
        if (hold.Fd() >= 0 && !(known && fault::Fstat(hold.Fd(), &now) == 0 && now.st_dev == made.st_dev &&
                                now.st_ino == made.st_ino))
            hold.Close();  // another file there already: its mark and mode are its own
        return NamedDurably(write.target, hold, write.mode);
    }
    if (e == EEXIST) {
        // A file came under the name meanwhile: it stands, this one goes.
        unlink(from);
        durable::Note(durable::Step::Removed, write.temporary);
        write.changedMeanwhile = true;
        errno = EAGAIN;
        if (error)
            *error = "the file changed before it could be replaced: " + ErrorText(EAGAIN);
        return false;
    }
    SyncFolderOf(write.temporary);  // the only copy: its own name lasts
    if (error)
        *error = "cannot replace the file (" + ErrorText(refused) + "; again once closed: " + ErrorText(e) +
                 "): the file was removed by the refused rename, and its new content is kept in " +
                 write.temporary;
    errno = e;
    return false;
}

}  // namespace

bool FinishNativeFileAtomic(AtomicFileWrite& write, std::string* error, const std::function<bool()>& beforeRename)
{
    write.changedMeanwhile = false;
    auto fail = [&](const char* what) {
        int e = errno;
        if (write.fd >= 0)
            close(write.fd);
        write.fd = -1;
        unlink(write.temporary.c_str());
        durable::Note(durable::Step::Removed, write.temporary);
        if (error)
            *error = std::string(what) + ": " + ErrorText(e);
        errno = e;
        return false;
    };
    if (write.fd < 0) {
        errno = EBADF;
        return fail("cannot write the temporary file");
    }
    if (fault::Fails(fault::kFsync) || fsync(write.fd) != 0)
        return fail("cannot write the temporary file");
    durable::Note(durable::Step::FileSynced, write.temporary);
    SetTemporaryWhole(write.fd);
    if (beforeRename && !beforeRename()) {
        errno = EAGAIN;
        return fail("the file changed before it could be replaced");
    }
    // Renamed while its descriptor (and with it the lock that says its
    // writer lives) is still open: a sweep never takes it half way.
    // A refused rename met as the disk gives it: some share clients take the
    // target away first.
    const bool refused = fault::RenameFails(fault::kProfileReplace | fault::kRename, write.temporary.c_str(),
                                            write.target.c_str());
    switch (refused              ? Replace::Failed
            : write.replaces ? ReplaceAsRead(write)
                           : (RenameOnto(write.temporary.c_str(), write.target.c_str(), true) == 0 ? Replace::Done
                                                                                                  : Replace::Failed)) {
    case Replace::Done:
        break;
    case Replace::Changed:
        write.changedMeanwhile = true;
        errno = EAGAIN;
        return fail("the file changed before it could be replaced");
    case Replace::Failed: {
        // Only while the file is still there may its new content go.
        const int e = errno;
        struct stat there;
        if (fault::Lstat(write.target.c_str(), &there) == 0) {
            errno = e;
            return fail("cannot replace the file");
        }
        return NameAfterTargetLost(write, e, error);
    }
    case Replace::Stranded: {
        // The swap could not be taken back: the new file is in place, and
        // the file that left it stays under the temporary name (said).
        const int e = errno;
        close(write.fd);
        write.fd = -1;
        SyncFolderOf(write.target);
        InvalidateFolder(ParentOfNative(write.target));
        if (error)
            *error = "another program's file that came in its place meanwhile is left as " + write.temporary +
                     " (" + ErrorText(e) + ")";
        write.changedMeanwhile = true;
        return false;
    }
    }
    TemporaryHold hold(write.fd);
    write.fd = -1;
    return NamedDurably(write.target, hold, write.mode);
}

void AbandonNativeFileAtomic(AtomicFileWrite& write)
{
    if (write.fd < 0)
        return;
    unlink(write.temporary.c_str());
    durable::Note(durable::Step::Removed, write.temporary);
    close(write.fd);
    write.fd = -1;
}

bool WriteNativeFileAtomic(const std::string& native, const std::string& content, std::string* error)
{
    AtomicFileWrite write;
    return BeginNativeFileAtomic(native, content, write, error) && FinishNativeFileAtomic(write, error);
}

bool ReplaceFileAtomic(const std::string& path, const std::string& content, std::string* error)
{
    std::string native;
    if (!MapOrFail(path, native)) {
        if (error)
            *error = "the path cannot be mapped";
        return false;
    }
    return WriteNativeFileAtomic(native, content, error);
}

bool ReadAllFromFile(int fd, std::string& content, uint64_t maxBytes)
{
    // Read in place: a file's size is known, so a big file is not copied
    // again at each growth of the text (one byte more shows its end).
    const std::size_t most = maxBytes >= SIZE_MAX - 1 ? SIZE_MAX - 1 : std::size_t(maxBytes);
    struct stat st;
    std::size_t room = 65536;
    if (fault::Fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        room = std::size_t(st.st_size) + 1;
    content.resize(std::min(room, most + 1));
    std::size_t have = 0;
    for (;;) {
        if (have == content.size()) {
            if (have > most) {
                content.clear();
                errno = EFBIG;
                return false;
            }
            content.resize(std::min(content.size() * 2, most + 1));
        }
        ssize_t n = read(fd, &content[have], content.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            content.clear();
            return false;
        }
        if (n == 0) {
            content.resize(have);
            return true;
        }
        have += std::size_t(n);
    }
}

namespace {
// Reads what `fd` (opened for the read, or -1) holds and closes it.
bool ReadOpenedWhole(int fd, std::string& content, uint64_t maxBytes)
{
    content.clear();
    if (fd < 0)
        return false;
    const bool ok = ReadAllFromFile(fd, content, maxBytes);
    close(fd);
    return ok;
}
}  // namespace

bool ReadWholeFile(const std::string& path, std::string& content, uint64_t maxBytes)
{
    return ReadOpenedWhole(OpenPlainFileForRead(path, nullptr, maxBytes), content, maxBytes);
}

bool ReadWholeNativeFile(const std::string& native, std::string& content, uint64_t maxBytes)
{
    return ReadOpenedWhole(OpenNativePlainFileForRead(native, nullptr, maxBytes), content, maxBytes);
}

std::string ErrorText(int error)
{
    char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(error, buf, sizeof buf);
#else
    strerror_r(error, buf, sizeof buf);
    return buf;
#endif
}

std::string GetExecutablePath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

std::string GetExecutableFolder()
{
    std::string native = GetExecutablePath();
    std::string win;
    if (native.empty()) {
        win = WindowsPath(".");
    } else {
        // Its start-up file, caches and logs lie there whatever drive the
        // map gives that folder, or none.
        native = ParentOfNative(native);
        KeepOwnFolderReachable(native);
        ToWindowsOwn(native, win);
    }
    if (!win.empty() && win.back() != '\\')
        win += '\\';
    return win;
}

std::string GetTempFolder()
{
    const char* t = std::getenv("TMPDIR");
    std::string win = WindowsPath(t && *t ? t : "/tmp");
    if (!win.empty() && win.back() != '\\')
        win += '\\';
    return win;
}

FileTime FileTimeNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeFromTimespec(ts);
}

// ---- file state ----------------------------------------------------------------

namespace {
bool StampOf(const struct stat& st, FileStamp& stamp)
{
    if (!S_ISREG(st.st_mode))
        return false;
    stamp.volume = uint64_t(st.st_dev);
    stamp.id = uint64_t(st.st_ino);
    stamp.size = int64_t(st.st_size);
    stamp.writeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.changeNs = int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return true;
}
}  // namespace

bool GetOpenFileStamp(int fd, FileStamp& stamp)
{
    struct stat st;
    return fd >= 0 && fault::Fstat(fd, &st) == 0 && StampOf(st, stamp);
}

bool GetNativeFileStamp(const std::string& native, FileStamp& stamp)
{
    struct stat st;
    return !native.empty() && fault::Stat(native.c_str(), &st) == 0 && StampOf(st, stamp);
}

bool GetNativeFolderStamp(const std::string& native, FileStamp& stamp)
{
    struct stat st;
    if (native.empty() || fault::Stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    stamp.volume = uint64_t(st.st_dev);
    stamp.id = uint64_t(st.st_ino);
    stamp.size = 0;
    stamp.writeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.changeNs = int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return true;
}

FolderLooks::FolderLooks(const std::string& nativeFolder)
{
    if (nativeFolder.empty() || nativeFolder[0] != '/')
        return;
    fd_ = open(nativeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
        folder_ = nativeFolder.back() == '/' ? nativeFolder : nativeFolder + '/';
}

FolderLooks::~FolderLooks()
{
    if (fd_ >= 0)
        close(fd_);
}

bool FolderLooks::FileStamp(const std::string& native, plat::FileStamp& stamp) const
{
    if (fd_ < 0 || native.size() <= folder_.size() || native.compare(0, folder_.size(), folder_) != 0 ||
        native.find('/', folder_.size()) != std::string::npos)
        return GetNativeFileStamp(native, stamp);
    struct stat st;
    return fault::Fstatat(fd_, native.c_str() + folder_.size(), &st, 0) == 0 && StampOf(st, stamp);
}

bool GetFileStamp(const std::string& path, FileStamp& stamp)
{
    std::string native;
    struct stat st;
    return MapOrFail(path, native) && !native.empty() && fault::Stat(native.c_str(), &st) == 0 && StampOf(st, stamp);
}

namespace {
bool IsValidTime(const struct timespec& ts)
{
    if (ts.tv_sec < -kFileTimeEpochOffset)
        return false;  // before 1601: no FILETIME
    struct tm tmv;
    time_t t = ts.tv_sec;
    if (!localtime_r(&t, &tmv) || !gmtime_r(&t, &tmv))
        return false;
    return tmv.tm_year + 1900 <= 30827;
}
}  // namespace

bool GetFileTimesValid(const std::string& path, bool& valid)
{
    std::string native;
    struct stat st;
    if (!MapExisting(path, native) || fault::Stat(native.c_str(), &st) != 0)
        return false;
    valid = IsValidTime(st.st_mtim) && IsValidTime(st.st_atim) && IsValidTime(st.st_ctim);
    return true;
}

bool RemoveNativeTree(const std::string& native)
{
    struct stat st;
    const bool folder = lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::error_code ec;
    const bool removed = std::filesystem::remove_all(native, ec) > 0;
    if (removed && !ec && folder)  // (what it held went with it)
        durable::NoteFolder(durable::Step::Removed, native);
    else if (removed && !ec)
        durable::Note(durable::Step::Removed, native);
    return !ec;
}

NativeEntry NativeEntryAt(const std::string& native)
{
    struct stat st;
    if (native.empty() || fault::Lstat(native.c_str(), &st) != 0)
        return NativeEntry::none;
    if (S_ISLNK(st.st_mode) && fault::Stat(native.c_str(), &st) != 0)
        return NativeEntry::file;
    return S_ISDIR(st.st_mode) ? NativeEntry::folder : NativeEntry::file;
}

namespace {
// Whether a lease of `type` is refused on the file because another program
// holds it open (F_WRLCK: open at all; F_RDLCK: open for writing).
bool LeaseRefused(const std::string& native, int type)
{
    struct stat st;
    if (fault::Lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Non-blocking: a lease someone holds makes open() wait for its break.
    int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == EWOULDBLOCK;
    // A write lease is granted only while nobody else has the file open.
    // Another process opening the file while we hold it breaks the lease
    // with a signal to us, SIGIO by default, which would end the program.
    // SIGURG is ignored unless a process asks for it, and nothing here
    // does: the break goes nowhere, and the lease is given back at once.
    bool held = false;
    if (fcntl(fd, F_SETSIG, SIGURG) != 0) {
        close(fd);
        return false;  // without the signal set, no lease may be tried
    }
    if (fcntl(fd, F_SETLEASE, type) == 0)
        fcntl(fd, F_SETLEASE, F_UNLCK);
    else if (errno == EAGAIN || errno == EBUSY)
        held = true;
    close(fd);
    return held;
}
}  // namespace

bool NativeFileHeldOpen(const std::string& native) { return LeaseRefused(native, F_WRLCK); }

bool NativeFileHeldOpenForWriting(const std::string& native) { return LeaseRefused(native, F_RDLCK); }

bool IsFileInUse(const std::string& path)
{
    std::string native;
    struct stat st;
    if (!MapExisting(path, native) || fault::Stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;  // no file that could be opened for writing
    // Non-blocking: neither a pipe without a reader nor a lease holder
    // keeps us waiting.
    int fd = open(native.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    close(fd);
    std::string real = native;
    char buf[PATH_MAX];
    if (realpath(native.c_str(), buf))
        real = buf;  // the lease is tried on what the link leads to
    return NativeFileHeldOpen(real);
}

bool TouchFile(const std::string& path)
{
    std::string native;
    struct stat st;
    if (!MapOrFail(path, native) || fault::Lstat(native.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))  // the link itself, never what it leads to
        return utimensat(AT_FDCWD, native.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
    if (!S_ISREG(st.st_mode))
        return false;
    int fd = open(native.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The real current time (not the local wall clock taken as universal time).
    bool ok = futimens(fd, nullptr) == 0;
    close(fd);
    return ok;
}

bool IsSymlink(const std::string& path)
{
    std::string native;
    struct stat st;
    return MapOrFail(path, native) && fault::Lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ReadSymlinkTarget(const std::string& path, std::string& windowsTarget)
{
    std::string native;
    if (!IsSymlink(path) || !MapOrFail(path, native))
        return false;
    char real[PATH_MAX];
    if (!realpath(native.c_str(), real))
        return false;
    std::string win = WindowsPath(real);
    if (win.empty())
        return false;
    windowsTarget = win;
    return true;
}

int OpenFileWithDisposition(const std::string& path, bool read, bool write, uint32_t disposition)
{
    int flags = (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case 1: flags |= O_CREAT | O_EXCL; break;
    case 2: flags |= O_CREAT | O_TRUNC; break;
    case 4: flags |= O_CREAT; break;
    case 5: flags |= O_TRUNC; break;
    default: break;
    }
    return OpenFile(path, flags, 0666);
}

void CloseFile(int fd)
{
    if (fd >= 0)
        close(fd);
}

}  // namespace plat

namespace plat::share {

std::atomic<int> g_rename{0};

void SetRenameForTests(Rename how) { g_rename.store(int(how)); }

bool RefusesSlow(const std::string& to, bool sourceHeldOpen)
{
    const auto how = Rename(g_rename.load());
    if (how == Rename::Native || (how == Rename::RefusedWhileOpen && !sourceHeldOpen))
        return false;
    unlink(to.c_str());
    errno = EBUSY;
    return true;
}

}  // namespace plat::share
