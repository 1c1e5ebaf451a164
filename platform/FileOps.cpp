#include "platform/FileOps.h"

#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/Trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace plat {
namespace {

std::string Fail(FileOpResult& r, int code, const std::string& what)
{
    r.ok = false;
    r.errorCode = code;
    r.error = what + (code ? " (" + ErrorText(code) + ")" : std::string());
    return r.error;
}

std::string BaseName(const std::string& native)
{
    auto slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// The last part of a Windows-form path.
std::string WinLastPart(const std::string& win)
{
    auto p = win.find_last_of("\\/");
    std::string last = p == std::string::npos ? win : win.substr(p + 1);
    if (last.size() == 2 && last[1] == ':')
        return std::string();
    return last;
}

std::string WinParent(const std::string& win)
{
    auto p = win.find_last_of("\\/");
    if (p == std::string::npos)
        return std::string();
    if (p == 2 && win[1] == ':')
        return win.substr(0, 3);
    return win.substr(0, p);
}

// Native path of the destination: the folder resolved without case, the
// last part exactly as the caller spelled it (so a case-only rename works).
bool DestinationNative(const std::string& win, std::string& native)
{
    std::string parentWin = WinParent(win);
    std::string last = WinLastPart(win);
    if (last.empty() || last.find_first_not_of('.') == std::string::npos)
        return false;
    while (!last.empty() && (last.back() == '.' || last.back() == ' '))
        last.pop_back();  // as the path mapping reads names
    if (last.empty())
        return false;
    std::string parent;
    if (parentWin.empty()) {
        parent = ".";
    } else if (!ToNative(parentWin, parent)) {
        return false;
    }
    native = (parent == "/" ? std::string("/") : parent + "/") + Cp1252ToUtf8(last);
    return true;
}

bool CopyData(int in, int out, uint64_t total, const FileOpOptions& o, int& err)
{
    std::vector<char> buf(1 << 20);
    uint64_t done = 0;
    for (;;) {
        if (o.cancel && o.cancel->load()) {
            err = ECANCELED;
            return false;
        }
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        if (n == 0)
            return true;
        const char* p = buf.data();
        ssize_t left = n;
        while (left > 0) {
            ssize_t w = write(out, p, std::size_t(left));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                return false;
            }
            p += w;
            left -= w;
        }
        done += uint64_t(n);
        if (o.progress && !o.progress(done, total)) {
            err = ECANCELED;
            return false;
        }
    }
}

// Copies one regular file to a new temporary file in `folder` and verifies
// it; returns the temporary name (native) or "" with `r` set.
std::string CopyFileToTemp(const std::string& src, const struct stat& st, const std::string& folder,
                           const FileOpOptions& o, FileOpResult& r)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Fail(r, errno, "cannot read " + WindowsPath(src));
        return std::string();
    }
    std::string tmpl = (folder == "/" ? std::string("/") : folder + "/") + ".nmc-copy-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int out = mkstemp(name.data());
    if (out < 0) {
        int e = errno;
        close(in);
        Fail(r, e, "cannot create a file in " + WindowsPath(folder));
        return std::string();
    }
    int err = 0;
    bool ok = CopyData(in, out, uint64_t(st.st_size), o, err);
    close(in);
    if (ok && fsync(out) != 0) {
        err = errno;
        ok = false;
    }
    struct stat written;
    if (ok && (fstat(out, &written) != 0 || written.st_size != st.st_size)) {
        err = err ? err : EIO;
        ok = false;
        Fail(r, 0, "the copy of " + WindowsPath(src) + " has the wrong size");
    }
    if (ok) {
        fchmod(out, st.st_mode & 07777);
        struct timespec ts[2] = {st.st_atim, st.st_mtim};
        futimens(out, ts);
    }
    if (close(out) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok && o.expectedCrc) {
        uint32_t crc = 0;
        if (!NativeFileCrc32(name.data(), crc) || crc != *o.expectedCrc) {
            ok = false;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%08x", crc);
            Fail(r, 0, "the copy of " + WindowsPath(src) + " has the CRC " + buf + ", not the expected one");
        }
    }
    if (!ok) {
        unlink(name.data());
        if (r.error.empty())
            Fail(r, err, err == ECANCELED ? "copy of " + WindowsPath(src) + " cancelled"
                                          : "cannot copy " + WindowsPath(src));
        return std::string();
    }
    return name.data();
}

bool RemoveTree(const std::string& native)
{
    struct stat st;
    if (lstat(native.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlink(native.c_str()) == 0;
    DIR* dir = opendir(native.c_str());
    if (!dir)
        return false;
    bool ok = true;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    closedir(dir);
    for (const auto& n : names)
        ok = RemoveTree(native + "/" + n) && ok;
    return ok && rmdir(native.c_str()) == 0;
}

// Copies a folder tree into `target` (which must not exist); every file
// verified by size.
bool CopyTree(const std::string& src, const std::string& target, const FileOpOptions& o, FileOpResult& r)
{
    struct stat st;
    if (stat(src.c_str(), &st) != 0)
        return Fail(r, errno, "cannot read " + WindowsPath(src)), false;
    if (mkdir(target.c_str(), 0700) != 0)
        return Fail(r, errno, "cannot create " + WindowsPath(target)), false;
    DIR* dir = opendir(src.c_str());
    if (!dir)
        return Fail(r, errno, "cannot read " + WindowsPath(src)), false;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    closedir(dir);
    FileOpOptions fileOptions = o;
    fileOptions.expectedCrc.reset();
    for (const auto& n : names) {
        const std::string s = src + "/" + n, t = target + "/" + n;
        struct stat est;
        if (lstat(s.c_str(), &est) != 0)
            return Fail(r, errno, "cannot read " + WindowsPath(s)), false;
        if (S_ISDIR(est.st_mode)) {
            if (!CopyTree(s, t, o, r))
                return false;
        } else if (S_ISREG(est.st_mode)) {
            std::string tmp = CopyFileToTemp(s, est, target, fileOptions, r);
            if (tmp.empty())
                return false;
            if (rename(tmp.c_str(), t.c_str()) != 0) {
                unlink(tmp.c_str());
                return Fail(r, errno, "cannot name " + WindowsPath(t)), false;
            }
        } else if (S_ISLNK(est.st_mode)) {
            char buf[4096];
            ssize_t len = readlink(s.c_str(), buf, sizeof buf - 1);
            if (len < 0 || symlink(std::string(buf, std::size_t(len)).c_str(), t.c_str()) != 0)
                return Fail(r, errno, "cannot copy the link " + WindowsPath(s)), false;
        }
    }
    chmod(target.c_str(), st.st_mode & 07777);
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, target.c_str(), ts, 0);
    return true;
}

// Gives the temporary item its final name without replacing anything; on a
// clash takes the next free name. Returns the final native path or "".
std::string PlaceItem(const std::string& tmp, const std::string& wanted, const FileOpOptions& o, FileOpResult& r)
{
    std::string target = wanted;
    for (int n = 2; n < 10000; ++n) {
#ifdef RENAME_NOREPLACE
        int rc = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            struct stat st;
            if (lstat(target.c_str(), &st) == 0) {
                errno = EEXIST;
                rc = -1;
            } else {
                rc = rename(tmp.c_str(), target.c_str());
            }
        }
#else
        struct stat st;
        int rc;
        if (lstat(target.c_str(), &st) == 0) {
            errno = EEXIST;
            rc = -1;
        } else {
            rc = rename(tmp.c_str(), target.c_str());
        }
#endif
        if (rc == 0) {
            InvalidateFolder(ParentOfNative(target));
            return target;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            Fail(r, errno, "cannot name " + WindowsPath(target));
            return std::string();
        }
        if (o.clash == ClashPolicy::Fail) {
            Fail(r, EEXIST, WindowsPath(wanted) + " exists already");
            return std::string();
        }
        std::string win = FreeNameFor(WindowsPath(wanted));
        std::string next;
        if (win.empty() || !DestinationNative(win, next)) {
            Fail(r, EEXIST, "no free name for " + WindowsPath(wanted));
            return std::string();
        }
        target = next;
        r.renamed = true;
    }
    Fail(r, EEXIST, "no free name for " + WindowsPath(wanted));
    return std::string();
}

bool EnsureParent(const std::string& native, FileOpResult& r)
{
    const std::string parent = ParentOfNative(native);
    struct stat st;
    if (stat(parent.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) || (Fail(r, ENOTDIR, WindowsPath(parent) + " is not a folder"), false);
    std::string win = WindowsPath(parent);
    if (win.empty() || !CreateDirectories(win))
        return Fail(r, errno, "cannot create the folder " + (win.empty() ? parent : win)), false;
    return true;
}

FileOpResult Transfer(const std::string& source, const std::string& destination, const FileOpOptions& o, bool move)
{
    FileOpResult r;
    std::string src, dst;
    if (!ToNative(source, src))
        return Fail(r, ENOENT, "cannot map " + source), r;
    if (!DestinationNative(destination, dst))
        return Fail(r, ENOENT, "cannot map " + destination), r;
    struct stat sst;
    if (lstat(src.c_str(), &sst) != 0)
        return Fail(r, errno, "cannot find " + source), r;
    if (!S_ISREG(sst.st_mode) && !S_ISDIR(sst.st_mode))
        return Fail(r, EINVAL, source + " is not a file or folder"), r;

    // One and the same item?
    struct stat dst_st;
    bool dstExists = lstat(dst.c_str(), &dst_st) == 0;
    if (!dstExists) {
        // The destination may exist under another case.
        std::string resolved;
        if (ToNative(destination, resolved) && lstat(resolved.c_str(), &dst_st) == 0) {
            dstExists = true;
            if (!(dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino))
                dst = resolved;  // a different item: treat as a clash on its name
        }
    }
    if (dstExists && dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) {
        if (!move || BaseName(src) == BaseName(dst) || ParentOfNative(src) != ParentOfNative(dst)) {
            r.ok = true;
            r.nothingToDo = true;
            r.destination = source;
            return r;
        }
        // Same item, other case: rename it in place.
        if (rename(src.c_str(), dst.c_str()) != 0)
            return Fail(r, errno, "cannot rename " + source), r;
        InvalidateFolder(ParentOfNative(dst));
        r.ok = true;
        r.destination = WindowsPath(dst);
        return r;
    }
    if (S_ISDIR(sst.st_mode)) {
        // Never into itself.
        std::string s = src + "/";
        if (dst.compare(0, s.size(), s) == 0)
            return Fail(r, EINVAL, "cannot put " + source + " inside itself"), r;
    }
    if (!EnsureParent(dst, r))
        return r;

    const std::string dstFolder = ParentOfNative(dst);
    struct stat fst;
    bool sameVolume = stat(dstFolder.c_str(), &fst) == 0 && fst.st_dev == sst.st_dev;
    if (move && sameVolume && !o.forceCopy) {
        std::string placed = PlaceItem(src, dst, o, r);
        if (placed.empty())
            return r;
        InvalidateFolder(ParentOfNative(src));
        r.ok = true;
        r.destination = WindowsPath(placed);
        return r;
    }

    // Copy to a temporary name beside the destination, verify, name it.
    std::string tmp;
    if (S_ISDIR(sst.st_mode)) {
        std::string tmpl = (dstFolder == "/" ? std::string("/") : dstFolder + "/") + ".nmc-copy-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back(0);
        if (!mkdtemp(name.data()))
            return Fail(r, errno, "cannot create a folder in " + WindowsPath(dstFolder)), r;
        rmdir(name.data());
        tmp = name.data();
        if (!CopyTree(src, tmp, o, r)) {
            RemoveTree(tmp);
            return r;
        }
    } else {
        tmp = CopyFileToTemp(src, sst, dstFolder, o, r);
        if (tmp.empty())
            return r;
    }
    std::string placed = PlaceItem(tmp, dst, o, r);
    if (placed.empty()) {
        RemoveTree(tmp);
        return r;
    }
    r.destination = WindowsPath(placed);
    if (move) {
        if (!RemoveTree(src)) {
            r.sourceLeft = true;
            Fail(r, errno, "copied to " + r.destination + ", but " + source + " could not be removed");
            return r;
        }
        InvalidateFolder(ParentOfNative(src));
    }
    r.ok = true;
    return r;
}

}  // namespace

std::string FreeNameFor(const std::string& path)
{
    if (!PathExists(path))
        return path;
    std::string parent = WinParent(path);
    std::string last = WinLastPart(path);
    std::string stem = last, ext;
    auto dot = last.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = last.substr(0, dot);
        ext = last.substr(dot);
    }
    for (int n = 2; n < 100000; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        std::string full = parent.empty() ? candidate
                           : (parent.back() == '\\' || parent.back() == '/') ? parent + candidate
                                                                            : parent + "\\" + candidate;
        if (!PathExists(full))
            return full;
    }
    return std::string();
}

bool NativeFileCrc32(const std::string& nativePath, uint32_t& crc)
{
    int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<unsigned char> buf(1 << 20);
    uLong c = crc32(0L, Z_NULL, 0);
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        c = crc32(c, buf.data(), uInt(n));
    }
    close(fd);
    crc = uint32_t(c);
    return true;
}

FileOpResult CarefulMove(const std::string& source, const std::string& destination, const FileOpOptions& options)
{
    return Transfer(source, destination, options, true);
}

FileOpResult CarefulCopy(const std::string& source, const std::string& destination, const FileOpOptions& options)
{
    return Transfer(source, destination, options, false);
}

FileOpResult CarefulDelete(const std::string& path, bool toTrash)
{
    FileOpResult r;
    std::string native;
    struct stat st;
    if (!ToNative(path, native) || lstat(native.c_str(), &st) != 0)
        return Fail(r, ENOENT, "cannot find " + path), r;
    if (toTrash) {
        std::string why;
        if (!MoveToTrash(path, &why))
            return Fail(r, 0, "cannot move " + path + " to the Trash: " + why), r;
    } else if (!RemoveTree(native)) {
        return Fail(r, errno, "cannot delete " + path), r;
    }
    InvalidateFolder(ParentOfNative(native));
    r.ok = true;
    return r;
}

}  // namespace plat
