#include "platform/FileOps.h"
#include "platform/FaultPoint.h"

#include "platform/Encoding.h"
#include "platform/FolderIdentity.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/Trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <cerrno>
#include <climits>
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

// A native path as messages show it: its Windows form when it has one.
std::string Shown(const std::string& native)
{
    std::string win = WindowsPath(native);
    return win.empty() ? native : win;
}

std::string TempTemplate(const std::string& folder)
{
    return (folder == "/" ? std::string("/") : folder + "/") + kCopyTemporaryPrefix + "XXXXXX";
}

// Identity, size, last-write time and change time: what the careful copy
// checks again. The change time (to the nanosecond) catches a write whose
// last-write time was put back afterwards (as "cp -p", "rsync -t" or
// "touch -r" do); only the system sets it.
bool SameContentStamp(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The source file is still the one that was copied, and nobody holds it
// open; else `r` says why it stays.
bool SourceStillAsCopied(const std::string& src, const struct stat& copied, FileOpResult& r)
{
    struct stat now;
    if (lstat(src.c_str(), &now) != 0 || !SameContentStamp(now, copied)) {
        r.inUse = true;
        r.changed = true;
        Fail(r, 0, Shown(src) + " changed while it was copied: kept it as it is");
        return false;
    }
    if (NativeFileHeldOpen(src)) {
        r.inUse = true;
        Fail(r, 0, Shown(src) + " is in use by another program: kept it as it is");
        return false;
    }
    return true;
}

std::string RandomNameTail();

// A rename that never replaces what is at `to` (EEXIST then).
int RenameNoReplaceNative(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    struct stat st;
    if (lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::mutex g_movedCopyHookMutex;
std::function<void(const std::string&)> g_movedCopyHook;

void RunMovedCopyHook(const std::string& src)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_movedCopyHookMutex);
        hook = g_movedCopyHook;
    }
    if (hook)
        hook(src);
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

// Bytes read at a time from a file of `size` bytes: up to 1 MiB, and no
// more than a small file needs (a fresh 1 MiB buffer for each of thousands of
// small files costs more than reading them).
std::size_t ReadBlockFor(uint64_t size)
{
    return std::size_t(std::clamp<uint64_t>(size + 1, uint64_t(64) << 10, uint64_t(1) << 20));
}

// How much of a copy may wait in memory for the disk while it is written
// (two steps at most): the flush at its end, which nothing can cut short,
// then takes a moment however big the file, and a cancel (a stop, the
// close) is seen within a step.
constexpr uint64_t kWriteBehindStep = uint64_t(32) << 20;

bool CopyData(int in, int out, uint64_t total, const FileOpOptions& o, int& err, bool writeBehind = false)
{
    std::vector<char> buf(ReadBlockFor(total));
    uint64_t done = 0;
    uint64_t started = 0, written = 0;  // writing to the disk started up to, and done up to
    for (;;) {
        if (writeBehind && done - started >= kWriteBehindStep) {
            // This step goes to the disk; the one before it must be there.
            sync_file_range(out, off_t(started), off_t(done - started), SYNC_FILE_RANGE_WRITE);
            if (started > written)
                sync_file_range(out, off_t(written), off_t(started - written),
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            written = started;
            started = done;
        }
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
            ssize_t w = fault::Write(out, p, std::size_t(left), fault::kCopy | fault::kWrite);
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

// Whether two regular files of `size` bytes hold the same bytes; read side by
// side, stopping at the first difference. False as well when either cannot
// be read or the caller cancels (then `cancelled`).
bool SameBytes(const std::string& a, const std::string& b, uint64_t size, const FileOpOptions& o, bool& cancelled)
{
    cancelled = false;
    const int fa = open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int fb = fa < 0 ? -1 : open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<char> ba(ReadBlockFor(size)), bb(ba.size());
    bool same = fa >= 0 && fb >= 0;
    uint64_t done = 0;
    const auto readFull = [](int fd, char* p, std::size_t want) -> ssize_t {
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = read(fd, p + got, want - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += std::size_t(n);
        }
        return ssize_t(got);
    };
    while (same) {
        if ((o.cancel && o.cancel->load()) || (o.progress && done && !o.progress(done, size))) {
            cancelled = true;
            same = false;
            break;
        }
        const ssize_t na = readFull(fa, ba.data(), ba.size());
        const ssize_t nb = readFull(fb, bb.data(), bb.size());
        if (na < 0 || na != nb || std::memcmp(ba.data(), bb.data(), std::size_t(na)) != 0)
            same = false;
        else if (na == 0)
            break;
        done += uint64_t(na);
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same && done == size;
}

// Copies one regular file to a new temporary file in `folder` and verifies
// it; returns the temporary name (native) or "" with `r` set, and `hold` on
// it until it is named (its final mode then: the source's). Without `flush`
// the copy is not yet written to the disk: its batch does that.
std::string CopyFileToTemp(const std::string& src, const struct stat& st, const std::string& folder,
                           const FileOpOptions& o, FileOpResult& r, TemporaryHold& hold, bool flush = true)
{
    int in = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        int e = errno;
        Fail(r, e, "cannot read " + Shown(src));
        return std::string();
    }
    std::string name;
    int out = fault::Fails(fault::kOpenForWriting) ? -1 : MakeOwnTemporaryFile(folder, kCopyTemporaryPrefix, name);
    if (out < 0) {
        int e = errno;
        close(in);
        Fail(r, e, "cannot create a file in " + Shown(folder));
        return std::string();
    }
    hold = TemporaryHold(dup(out));
    int err = 0;
    bool ok = CopyData(in, out, uint64_t(st.st_size), o, err, flush);
    // Written to while we read it: the copy would be of a moment, not the file.
    struct stat after;
    if (ok && (fstat(in, &after) != 0 || !SameContentStamp(after, st))) {
        ok = false;
        r.inUse = true;
        r.changed = true;
        Fail(r, 0, Shown(src) + " changed while it was copied: kept it as it is");
    }
    close(in);
    if (ok && flush && (fault::Fails(fault::kFsync) || fsync(out) != 0)) {
        err = errno;
        ok = false;
    }
    struct stat written;
    if (ok && (fstat(out, &written) != 0 || written.st_size != st.st_size)) {
        err = err ? err : EIO;
        ok = false;
        Fail(r, 0, "the copy of " + Shown(src) + " has the wrong size");
    }
    if (ok) {
        fchmod(out, (st.st_mode & 07777) | S_IWUSR);  // the mark comes off first: see TemporaryHold::Named
        struct timespec ts[2] = {st.st_atim, st.st_mtim};
        futimens(out, ts);
    }
    if (close(out) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok && o.expectedCrc) {
        uint32_t crc = 0;
        if (!NativeFileCrc32(name, crc) || crc != *o.expectedCrc) {
            ok = false;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%08x", crc);
            Fail(r, 0, "the copy of " + Shown(src) + " has the CRC " + buf + ", not the expected one");
        }
    }
    if (!ok) {
        unlink(name.c_str());
        hold.Close();
        if (r.error.empty())
            Fail(r, err, err == ECANCELED ? "copy of " + Shown(src) + " cancelled"
                                          : "cannot copy " + Shown(src) + " to " + Shown(folder));
        return std::string();
    }
    return name;
}

// Deletes a file or a folder tree; a link goes as the link, and a mount
// below the top (a bind mount of a folder elsewhere) is never entered: the
// tree is then not removed completely.
bool RemoveTree(const std::string& native, bool top = true)
{
    struct stat st;
    if (lstat(native.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!top && IsMountRoot(native)) {
        Log("Not deleted (a mount inside the folder): " + Shown(native));
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return !fault::Fails(fault::kUnlink) && unlink(native.c_str()) == 0;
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
        ok = RemoveTree(native + "/" + n, false) && ok;
    return ok && !fault::Fails(fault::kRmdir) && rmdir(native.c_str()) == 0;
}

// One item of a source tree as it was copied: a move deletes exactly these,
// and only while they are unchanged.
struct CopiedItem {
    std::string native;
    struct stat st;
};

// Makes a symbolic link with the same target text as `src` under a new
// temporary name in `folder`; returns that name or "" with `r` set.
std::string CopyLinkToTemp(const std::string& src, const std::string& folder, FileOpResult& r)
{
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t len = readlink(src.c_str(), buf.data(), buf.size() - 1);
    if (len < 0) {
        int e = errno;
        Fail(r, e, "cannot read the link " + Shown(src));
        return std::string();
    }
    const std::string target(buf.data(), std::size_t(len));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmpl = TempTemplate(folder);
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back(0);
        int fd = mkstemp(name.data());  // a unique name, then the link in its place
        if (fd < 0) {
            int e = errno;
            Fail(r, e, "cannot create a file in " + Shown(folder));
            return std::string();
        }
        close(fd);
        unlink(name.data());
        if (symlink(target.c_str(), name.data()) == 0)
            return name.data();
        if (errno != EEXIST) {
            int e = errno;
            Fail(r, e, "cannot copy the link " + Shown(src) + " to " + Shown(folder));
            return std::string();
        }
    }
    Fail(r, EEXIST, "cannot copy the link " + Shown(src) + " to " + Shown(folder));
    return std::string();
}

// Copies a folder tree into `target` (which must not exist); every file
// verified by size and checked unchanged; links made again as links. What
// was copied goes to `copied`, contents before their folder.
bool CopyTree(const std::string& src, const std::string& target, const FileOpOptions& o, FileOpResult& r,
              std::vector<CopiedItem>& copied, bool made = false)
{
    struct stat st;
    if (lstat(src.c_str(), &st) != 0)
        return Fail(r, errno, "cannot read " + Shown(src)), false;
    if (!made && (fault::Fails(fault::kMkdir) || mkdir(target.c_str(), 0700) != 0))
        return Fail(r, errno, "cannot create " + Shown(target)), false;
    DIR* dir = opendir(src.c_str());
    if (!dir)
        return Fail(r, errno, "cannot read " + Shown(src)), false;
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
            return Fail(r, errno, "cannot read " + Shown(s)), false;
        std::string tmp;
        TemporaryHold hold;
        if (S_ISDIR(est.st_mode)) {
            // A mount inside the folder leads elsewhere: a move would
            // delete what lies there.
            if (IsMountRoot(s))
                return Fail(r, EXDEV, Shown(s) + " is a mount inside the folder: nothing copied through it"), false;
            if (!CopyTree(s, t, o, r, copied))
                return false;
            continue;
        } else if (S_ISREG(est.st_mode)) {
            tmp = CopyFileToTemp(s, est, target, fileOptions, r, hold);
        } else if (S_ISLNK(est.st_mode)) {
            tmp = CopyLinkToTemp(s, target, r);
        } else {
            continue;  // a pipe or device is not copied, so a move keeps it
        }
        if (tmp.empty())
            return false;
        if (fault::Fails(fault::kRename) || rename(tmp.c_str(), t.c_str()) != 0) {
            int e = errno;
            unlink(tmp.c_str());
            return Fail(r, e, "cannot name " + Shown(t)), false;
        }
        hold.Named(int(est.st_mode & 07777));
        copied.push_back({s, est});
    }
    // The folder made by the caller is its temporary: its mark comes off once named.
    chmod(target.c_str(), (st.st_mode & 07777) | (made ? S_IWUSR : 0));
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, target.c_str(), ts, 0);
    copied.push_back({src, st});
    return true;
}

// Removes the copied source items that are still as they were copied: a
// file written or opened meanwhile, or anything added, stays (and so does
// its folder). True when all of them went; `removed` gets those that went.
bool RemoveCopied(const std::vector<CopiedItem>& copied, std::vector<const CopiedItem*>* removed = nullptr,
                  int* firstError = nullptr)
{
    bool all = true;
    auto failed = [&](int e) {
        if (all && firstError)
            *firstError = e;
        all = false;
    };
    for (const auto& item : copied) {
        struct stat now;
        if (lstat(item.native.c_str(), &now) != 0) {
            failed(errno);
            continue;
        }
        if (S_ISDIR(item.st.st_mode)) {
            if (fault::Fails(fault::kRmdir) || rmdir(item.native.c_str()) != 0)
                failed(errno);
            else if (removed)
                removed->push_back(&item);
            continue;
        }
        const bool unchanged = S_ISREG(item.st.st_mode)
                                   ? SameContentStamp(now, item.st) && !NativeFileHeldOpen(item.native)
                                   : now.st_dev == item.st.st_dev && now.st_ino == item.st.st_ino;
        if (!unchanged)
            failed(0);
        else if (fault::Fails(fault::kUnlink) || unlink(item.native.c_str()) != 0)
            failed(errno);
        else if (removed)
            removed->push_back(&item);
    }
    return all;
}

std::string PlaceItem(const std::string& tmp, const std::string& wanted, const FileOpOptions& o, FileOpResult& r);

// Puts back, from the folder's copy at `copy`, the items of the source
// folder `src` that RemoveCopied removed (`removed`, in the order removed:
// contents before their folder), each under its old name, never replacing
// anything. True when every one is back; else `failed` names the first
// that is not.
bool PutBack(const std::string& src, const std::string& copy, const std::vector<const CopiedItem*>& removed,
             std::string& failed)
{
    FileOpOptions noClash;
    noClash.clash = ClashPolicy::Fail;
    bool all = true;
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        const CopiedItem& item = **it;
        const std::string at = copy + item.native.substr(src.size());
        bool back = false;
        FileOpResult r;
        if (S_ISDIR(item.st.st_mode)) {
            back = mkdir(item.native.c_str(), item.st.st_mode & 07777) == 0;
        } else if (S_ISLNK(item.st.st_mode)) {
            const std::string tmp = CopyLinkToTemp(at, ParentOfNative(item.native), r);
            back = !tmp.empty() && !PlaceItem(tmp, item.native, noClash, r).empty();
            if (!tmp.empty() && !back)
                unlink(tmp.c_str());
        } else {
            struct stat cst;
            TemporaryHold hold;
            const std::string tmp = lstat(at.c_str(), &cst) == 0 && S_ISREG(cst.st_mode)
                                        ? CopyFileToTemp(at, cst, ParentOfNative(item.native), noClash, r, hold)
                                        : std::string();
            back = !tmp.empty() && !PlaceItem(tmp, item.native, noClash, r).empty();
            if (back)
                hold.Named(int(item.st.st_mode & 07777));
            else if (!tmp.empty())
                unlink(tmp.c_str());
        }
        if (!back && all)
            failed = Shown(item.native);
        all = all && back;
        InvalidateFolder(ParentOfNative(item.native));
    }
    return all;
}

// Gives the temporary item its final name without replacing anything; on a
// clash takes the next free name. Returns the final native path or "".
std::string PlaceItem(const std::string& tmp, const std::string& wanted, const FileOpOptions& o, FileOpResult& r)
{
    std::string target = wanted;
    for (int attempt = 0; attempt < 10000; ++attempt) {
#ifdef RENAME_NOREPLACE
        int rc = fault::Fails(fault::kRename) ? -1
                                              : renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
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
            int e = errno;
            Fail(r, e, "cannot name " + Shown(target));
            return std::string();
        }
        if (o.clash == ClashPolicy::Fail) {
            Fail(r, EEXIST, Shown(wanted) + " exists already");
            return std::string();
        }
        std::string win = NumberedFreeName(WindowsPath(wanted));
        std::string next;
        if (win.empty() || !DestinationNative(win, next)) {
            Fail(r, EEXIST, "no free name for " + Shown(wanted));
            return std::string();
        }
        target = next;
        r.renamed = true;
    }
    Fail(r, EEXIST, "no free name for " + Shown(wanted));
    return std::string();
}

bool EnsureParent(const std::string& native, FileOpResult& r)
{
    const std::string parent = ParentOfNative(native);
    struct stat st;
    if (stat(parent.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) || (Fail(r, ENOTDIR, WindowsPath(parent) + " is not a folder"), false);
    std::string win = WindowsPath(parent);
    if (win.empty() || !CreateDirectories(win)) {
        int e = win.empty() ? ENOENT : errno;
        return Fail(r, e, "cannot create the folder " + (win.empty() ? parent : win)), false;
    }
    return true;
}

// Removes the source of a moved file's copy only while it is the file that
// was copied. The file is opened and marked as the program's own temporary
// (locked while this runs), then taken aside under a temporary's name in
// its folder, so that a file put at its name meanwhile is another one and
// stays; the item taken aside is deleted only when it is the file marked
// (the same file, size and last-write time). A kill after it was taken
// aside leaves a proved leftover, which the next start removes: its copy is
// complete and named by then. Anything else goes back to its name (a free
// one, should another file have taken the name meanwhile), and `r` says
// why. Where the file takes no mark, it is deleted by its name after the
// last look, as before. 0 when it was removed; else the errno of the
// failure (the file where it was), or -1 when it stays as not the one copied.
int RemoveCopiedSource(const std::string& src, const struct stat& copied, FileOpResult& r)
{
    const int fd = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened;
    if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != copied.st_dev || opened.st_ino != copied.st_ino)) {
        close(fd);
        r.inUse = true;
        r.changed = true;
        Fail(r, 0, Shown(src) + " was replaced while it was copied: kept it as it is");
        return -1;
    }
    if (fd < 0 || !MarkOwnTemporary(fd)) {
        if (fd >= 0) {
            UnmarkOwnTemporary(fd);
            close(fd);
        }
        return unlink(src.c_str()) == 0 ? 0 : errno;
    }
    TemporaryHold hold(fd);
    const std::string folder = ParentOfNative(src);
    std::string aside;
    for (int attempt = 0; attempt < 100 && aside.empty(); ++attempt) {
        const std::string name = (folder == "/" ? std::string() : folder) + "/" + kCopyTemporaryPrefix + RandomNameTail();
        if (const int e = RenameNoReplaceNative(src, name); e == 0) {
            aside = name;
        } else if (e != EEXIST) {
            UnmarkOwnTemporary(fd);
            return e;
        }
    }
    if (aside.empty()) {
        UnmarkOwnTemporary(fd);
        return EEXIST;
    }
    struct stat now;
    // A rename sets the change time: the rest was looked at just before.
    const bool same = lstat(aside.c_str(), &now) == 0 && now.st_dev == copied.st_dev &&
                      now.st_ino == copied.st_ino && now.st_size == copied.st_size &&
                      now.st_mtim.tv_sec == copied.st_mtim.tv_sec && now.st_mtim.tv_nsec == copied.st_mtim.tv_nsec;
    int removeError = 0;
    if (same) {
        if (!fault::Fails(fault::kUnlink) && unlink(aside.c_str()) == 0)
            return 0;
        removeError = errno;
    }
    UnmarkOwnTemporary(fd);
    FileOpOptions naming;
    FileOpResult back;
    const std::string at = PlaceItem(aside, src, naming, back);
    InvalidateFolder(folder);
    const std::string where = at.empty() ? " (it lies in " + Shown(aside) + ": its name could not be given back)"
                              : at != src ? " (as " + Shown(at) + ": another file took its name meanwhile)"
                                          : std::string();
    if (removeError != 0 && at == src)
        return removeError;
    r.inUse = true;
    r.changed = !same;
    Fail(r, removeError, Shown(src) + (!same ? " was replaced while it was copied: kept it as it is"
                                             : " could not be removed") +
                             where);
    return -1;
}

// The end of a file's careful copy, once the copy is complete on the disk
// and verified: its name (without replacing anything), then for a move the
// last look at the source and its deletion. `r` says what was done.
void NameFileCopy(const std::string& tmp, TemporaryHold& hold, const std::string& dst, ClashPolicy clash, bool move,
                  bool takeBack, const std::string& src, const std::string& source, const struct stat& sst,
                  FileOpResult& r)
{
    FileOpOptions naming;
    naming.clash = clash;
    const std::string placed = PlaceItem(tmp, dst, naming, r);
    if (placed.empty()) {
        unlink(tmp.c_str());
        return;
    }
    hold.Named(int(sst.st_mode & 07777));
    r.destination = WindowsPath(placed);
    if (move) {
        // Last look before the delete: what changed now is not in the copy.
        int e = -1;
        if (SourceStillAsCopied(src, sst, r)) {
            RunMovedCopyHook(src);
            e = RemoveCopiedSource(src, sst, r);
        }
        if (e < 0) {
            unlink(placed.c_str());
            InvalidateFolder(ParentOfNative(placed));
            r.destination.clear();
            return;
        }
        if (e != 0) {
            struct stat now;
            if (takeBack && lstat(src.c_str(), &now) == 0 && now.st_dev == sst.st_dev && now.st_ino == sst.st_ino &&
                unlink(placed.c_str()) == 0) {
                // The file is where it was: its copy goes again (a copy
                // that cannot go stays, known as the move's: `sourceLeft`).
                InvalidateFolder(ParentOfNative(placed));
                r.destination.clear();
                Fail(r, e, "could not remove " + source + ", so it stays where it was and its copy is gone again");
                return;
            }
            r.sourceLeft = true;
            Fail(r, e, "copied to " + r.destination + ", but " + source + " could not be removed");
            return;
        }
        InvalidateFolder(ParentOfNative(src));
    }
    r.ok = true;
}

// True when `path` lies in `within` as both resolve on disk (or no folder
// is asked for); else `r` says which part leads out.
bool Inside(const std::string& path, const std::string& within, const FileOpOptions& o, FileOpResult& r)
{
    if (within.empty())
        return true;
    FolderResolver own;
    FolderResolver& resolver = o.resolver ? *o.resolver : own;
    r.outside = resolver.LeadsOutOf(path, within);
    if (r.outside.empty())
        return true;
    Fail(r, 0, path + " leads out of " + within + " through " + r.outside + ": nothing done");
    return false;
}

FileOpResult InUse(FileOpResult& r, const std::string& source)
{
    r.inUse = true;
    Fail(r, 0, source + " is in use by another program: left where it is");
    return r;
}

FileOpResult Transfer(const std::string& source, const std::string& destination, const FileOpOptions& o, bool move)
{
    FileOpResult r;
    if (!Inside(destination, o.within, o, r) || (move && !Inside(source, o.sourceWithin, o, r)))
        return r;
    std::string src, dst;
    if (!ToNative(source, src))
        return Fail(r, ENOENT, "cannot map " + source), r;
    if (!DestinationNative(destination, dst))
        return Fail(r, ENOENT, "cannot map " + destination), r;
    struct stat sst;
    if (lstat(src.c_str(), &sst) != 0) {
        int e = errno;
        return Fail(r, e, "cannot find " + source), r;
    }
    const bool isLink = S_ISLNK(sst.st_mode), isDir = S_ISDIR(sst.st_mode), isFile = S_ISREG(sst.st_mode);
    if (!isFile && !isDir && !isLink)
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
        if (move && isFile && NativeFileHeldOpen(src))
            return InUse(r, source);
        if (fault::Fails(fault::kRename) || rename(src.c_str(), dst.c_str()) != 0) {
            int e = errno;
            return Fail(r, e, "cannot rename " + source), r;
        }
        InvalidateFolder(ParentOfNative(dst));
        r.ok = true;
        r.destination = WindowsPath(dst);
        return r;
    }
    // A copy of a file that is at the destination already, byte for byte, is done.
    if (!move && isFile && o.identicalIsDone && dstExists && S_ISREG(dst_st.st_mode) &&
        dst_st.st_size == sst.st_size) {
        bool cancelled = false;
        if (SameBytes(src, dst, uint64_t(sst.st_size), o, cancelled)) {
            r.ok = true;
            r.alreadyThere = true;
            r.destination = WindowsPath(dst);
            return r;
        }
        if (cancelled)
            return Fail(r, ECANCELED, "cannot copy " + source), r;
    }
    if (isDir) {
        // Never into itself.
        std::string s = src + "/";
        if (dst.compare(0, s.size(), s) == 0)
            return Fail(r, EINVAL, "cannot put " + source + " inside itself"), r;
        // A mount inside the folder holds what lies elsewhere: a rename
        // would carry it along, a copy would take it.
        if (const std::string mount = MountBelow(source); !mount.empty())
            return Fail(r, 0, mount + " is a mount inside the folder: nothing " + (move ? "moved" : "copied")), r;
    }
    // A file still being written stays where it is.
    if (move && isFile && NativeFileHeldOpen(src))
        return InUse(r, source);
    if (!EnsureParent(dst, r))
        return r;

    const std::string dstFolder = ParentOfNative(dst);
    // A move is a rename wherever the kernel takes one: the device number
    // does not tell (two mount points of one disk share it), its answer
    // does. Refused as another file system (EXDEV), the move is a copy.
    if (move && !o.forceCopy) {
        FileOpResult renamed;
        std::string placed = PlaceItem(src, dst, o, renamed);
        if (!placed.empty()) {
            InvalidateFolder(ParentOfNative(src));
            renamed.ok = true;
            renamed.destination = WindowsPath(placed);
            return renamed;
        }
        if (renamed.errorCode != EXDEV)
            return renamed;
    }

    // Copy to a temporary name beside the destination, verify, name it.
    // The first copy into a folder in this run removes what killed copies
    // left there.
    if (o.sweepLeftovers)
        SweepOwnLeftoversOnFirstWrite(dstFolder);
    std::string tmp;
    TemporaryHold hold;
    std::vector<CopiedItem> copied;
    if (isDir) {
        std::string tmpl = TempTemplate(dstFolder);
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) {
            int e = errno;
            return Fail(r, e, "cannot create a folder in " + Shown(dstFolder)), r;
        }
        tmp = name.data();
        const int fd = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        MarkOwnTemporary(fd);
        hold = TemporaryHold(fd);
        if (!CopyTree(src, tmp, o, r, copied, true)) {
            RemoveTree(tmp);
            return r;
        }
    } else if (isLink) {
        tmp = CopyLinkToTemp(src, dstFolder, r);
        if (tmp.empty())
            return r;
    } else {
        tmp = CopyFileToTemp(src, sst, dstFolder, o, r, hold, !o.batch);
        if (tmp.empty())
            return r;
        // Written or opened since the copy: the copy goes, the source stays.
        if (move && !SourceStillAsCopied(src, sst, r)) {
            unlink(tmp.c_str());
            return r;
        }
        if (o.batch) {
            // Named (and the source deleted) once the batch has flushed it.
            FileOpBatch::Item item;
            item.result = r;
            item.done = o.done;
            item.temporary = tmp;
            item.hold = std::move(hold);
            item.bytes = uint64_t(sst.st_size);
            const ClashPolicy clash = o.clash;
            const bool takeBack = o.takeBack;
            item.name = [tmp, dst, clash, move, takeBack, src, source, sst](FileOpResult& result,
                                                                            TemporaryHold& held) {
                NameFileCopy(tmp, held, dst, clash, move, takeBack, src, source, sst, result);
            };
            r.waiting = true;
            o.batch->AddWaiting(std::move(item));
            return r;
        }
    }
    if (isFile) {
        NameFileCopy(tmp, hold, dst, o.clash, move, o.takeBack, src, source, sst, r);
        return r;
    }
    std::string placed = PlaceItem(tmp, dst, o, r);
    if (placed.empty()) {
        RemoveTree(tmp);
        return r;
    }
    hold.Named(isDir ? int(sst.st_mode & 07777) : -1);
    r.destination = WindowsPath(placed);
    if (move) {
        int removeError = 0;
        if (isLink) {
            struct stat now;
            if (lstat(src.c_str(), &now) != 0 || now.st_ino != sst.st_ino || fault::Fails(fault::kUnlink) ||
                unlink(src.c_str()) != 0) {
                int e = errno;
                if (o.takeBack && lstat(src.c_str(), &now) == 0 && now.st_dev == sst.st_dev &&
                    now.st_ino == sst.st_ino && unlink(placed.c_str()) == 0) {
                    InvalidateFolder(ParentOfNative(placed));
                    r.destination.clear();
                    Fail(r, e, "could not remove " + source + ", so it stays where it was and its copy is gone again");
                    return r;
                }
                r.sourceLeft = true;
                Fail(r, e, "copied to " + r.destination + ", but " + source + " could not be removed");
                return r;
            }
        } else if (std::vector<const CopiedItem*> removed;
                   !RemoveCopied(copied, o.takeBack ? &removed : nullptr, &removeError)) {
            const int e = removeError;
            std::string failed;
            if (o.takeBack && PutBack(src, placed, removed, failed)) {
                // The folder is whole where it was: its copy goes again.
                RemoveTree(placed);
                InvalidateFolder(ParentOfNative(placed));
                InvalidateFolder(ParentOfNative(src));
                r.destination.clear();
                Fail(r, e, "could not remove all of " + source +
                               " (what changed or came meanwhile, or could not be deleted), so it stays where it was, "
                               "whole, and its copy is gone again");
                return r;
            }
            if (o.takeBack && !failed.empty()) {
                r.sourceLeft = true;
                Fail(r, 0, "copied to " + r.destination + ", but " + source +
                               " could not be removed completely, and " + failed +
                               " could not be put back: it lies in the copy, which stays");
                InvalidateFolder(ParentOfNative(src));
                return r;
            }
            r.sourceLeft = true;
            Fail(r, 0, "copied to " + r.destination + ", but " + source +
                           " could not be removed completely (what changed or came meanwhile, or could not be "
                           "deleted, is still there)");
            InvalidateFolder(ParentOfNative(src));
            return r;
        }
        InvalidateFolder(ParentOfNative(src));
    }
    r.ok = true;
    return r;
}

}  // namespace

namespace {
// Something of any kind (a dangling link too) is at the Windows-form path.
bool Taken(const std::string& win)
{
    std::string native;
    struct stat st;
    return ToNative(win, native) && lstat(native.c_str(), &st) == 0;
}
}  // namespace

std::string NumberedFreeName(const std::string& pathIn)
{
    std::string path = pathIn;
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    const auto slash = path.find_last_of("\\/");
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        dot = path.size();
    for (int n = 1; n < 100000; ++n) {
        std::string candidate = path.substr(0, dot) + "(" + std::to_string(n) + ")" + path.substr(dot);
        if (!Taken(candidate))
            return candidate;
    }
    return std::string();
}

std::string FreeNameFor(const std::string& path)
{
    return Taken(path) ? NumberedFreeName(path) : path;
}

bool IsOwnTemporaryName(const std::string& name)
{
    for (const char* prefix : {kCopyTemporaryPrefix, kWriteTemporaryPrefix}) {
        const std::size_t len = std::strlen(prefix);
        if (name.size() != len + 6 || name.compare(0, len, prefix) != 0)
            continue;
        bool ok = true;
        for (std::size_t i = len; i < name.size(); ++i) {
            const char c = name[i];
            ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        }
        if (ok)
            return true;
    }
    return false;
}

namespace {

// The mark: "temporary <inode> <token>", the token 16 random hex digits. A
// copy of a marked file (with its attributes) is another inode: unmarked.
constexpr char kMarkAttribute[] = "user.nimbarcheck";
constexpr char kMarkKind[] = "temporary ";
constexpr std::size_t kTokenDigits = 16;

std::string MarkStart(const struct stat& st)
{
    return kMarkKind + std::to_string(static_cast<unsigned long long>(st.st_ino)) + " ";
}

// `n` random bytes: the kernel's, else the library's random device.
void RandomBytes(unsigned char* bytes, std::size_t n)
{
    if (getrandom(bytes, n, 0) == ssize_t(n))
        return;
    std::random_device device;
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(device());
}

std::string RandomToken()
{
    unsigned char bytes[kTokenDigits / 2];
    RandomBytes(bytes, sizeof bytes);
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool BearsMark(int fd, const struct stat& st)
{
    char buffer[128];
    const ssize_t n = fgetxattr(fd, kMarkAttribute, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    const std::string mark(buffer, std::size_t(n)), start = MarkStart(st);
    if (mark.size() != start.size() + kTokenDigits || mark.compare(0, start.size(), start) != 0)
        return false;
    return std::all_of(mark.begin() + std::ptrdiff_t(start.size()), mark.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The leftover at `path` open and locked (the descriptor), or -1 when the
// program cannot prove it its own: its name (unless the caller's own name
// rule stood for it), its mark, its free lock, and still the same file at
// that name.
int ProveOwnLeftover(const std::string& path, bool& isFolder, bool nameRule = true)
{
    const auto slash = path.rfind('/');
    if (nameRule && !IsOwnTemporaryName(slash == std::string::npos ? path : path.substr(slash + 1)))
        return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat held, now;
    const bool own = fstat(fd, &held) == 0 && (S_ISREG(held.st_mode) || S_ISDIR(held.st_mode)) &&
                     flock(fd, LOCK_EX | LOCK_NB) == 0 && BearsMark(fd, held) && lstat(path.c_str(), &now) == 0 &&
                     now.st_dev == held.st_dev && now.st_ino == held.st_ino;
    if (!own) {
        close(fd);
        return -1;
    }
    isFolder = S_ISDIR(held.st_mode);
    return fd;
}

// Six letters or digits, as mkstemp puts them.
std::string RandomNameTail()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    RandomBytes(bytes, sizeof bytes);
    std::string tail;
    for (unsigned char b : bytes)
        tail += letters[b % 62];
    return tail;
}

// The folders written into in this run: the first write into a folder
// removes what killed runs left there.
bool FirstWriteInFolder(const std::string& folder)
{
    // Never destroyed: a write while the process ends still finds it.
    static auto* mutex = new std::mutex;
    static auto* swept = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    return swept->insert(folder).second;
}

// The note of the folders this run writes its temporaries in (see
// SetWritingNoteFolder): each folder once, before the first temporary there.
std::mutex writingMutex;
std::function<std::string()> writingNoteFolder;
std::set<std::string> writingNoted;
std::string writingNotePath;

bool AppendToNote(const std::string& note, const std::string& folder)
{
    const int fd = open(note.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string entry = folder + '\0';  // a native name may hold a line end, never a NUL
    const bool ok = write(fd, entry.data(), entry.size()) == ssize_t(entry.size()) && fdatasync(fd) == 0;
    close(fd);
    return ok;
}

void NoteWritingFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(writingMutex);
    if (!writingNoteFolder || writingNoted.count(folder))
        return;
    // The run's folder may have been made again since (its note with it).
    for (int tries = 0; tries < 2; ++tries) {
        if (writingNotePath.empty()) {
            const std::string at = writingNoteFolder();
            if (at.empty())
                return;
            writingNotePath = (at.back() == '/' ? at : at + "/") + kWritingNoteName;
        }
        if (AppendToNote(writingNotePath, folder)) {
            writingNoted.insert(folder);
            return;
        }
        writingNotePath.clear();
    }
}

}  // namespace

void SetWritingNoteFolder(std::function<std::string()> nativeFolder)
{
    std::lock_guard<std::mutex> lock(writingMutex);
    writingNoteFolder = std::move(nativeFolder);
    writingNoted.clear();
    writingNotePath.clear();
}

int RemoveLeftoversNotedIn(const std::string& nativeRunFolder)
{
    const std::string note = nativeRunFolder + "/" + kWritingNoteName;
    const int fd = open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A folder a line: a run writes into a bounded number of folders.
        char buf[64 << 10];
        for (ssize_t n; text.size() < (std::size_t(16) << 20) && (n = read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            text.append(buf, std::size_t(n));
        }
    }
    close(fd);
    int removed = 0;
    for (std::size_t from = 0, end; (end = text.find('\0', from)) != std::string::npos; from = end + 1) {
        const std::string folder = text.substr(from, end - from);
        if (!folder.empty() && folder[0] == '/')
            removed += RemoveOwnLeftovers(folder);
    }
    return removed;
}

bool MarkOwnTemporary(int fd)
{
    if (fd < 0)
        return false;
    // A sweep that opened the file an instant ago holds the lock while it
    // looks; it finds no mark yet and lets go.
    bool locked = false;
    for (int tries = 0; !locked && tries < 500; ++tries) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            locked = true;
        else if (errno == EWOULDBLOCK)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else if (errno != EINTR)
            return false;  // no locks here: nobody could tell its writer gone
    }
    struct stat st;
    if (!locked || fstat(fd, &st) != 0)
        return false;
    const std::string mark = MarkStart(st) + RandomToken();
    return fsetxattr(fd, kMarkAttribute, mark.data(), mark.size(), 0) == 0;
}

int MakeOwnTemporaryFile(const std::string& nativeFolder, const char* prefix, std::string& path)
{
    std::string folder = nativeFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string base = folder == "/" ? std::string("/") : folder + "/";
    // Made without a name, marked, then named: no kill finds it unmarked.
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        MarkOwnTemporary(fd);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int tries = 0; tries < 100; ++tries) {
            const std::string candidate = base + prefix + RandomNameTail();
            if (!fault::Fails(fault::kLink) &&
                linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                path = candidate;
                return fd;
            }
            if (errno != EEXIST)
                break;
        }
        close(fd);
    }
    // A file system without nameless files: named first, marked at once.
    const std::string pattern = base + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    MarkOwnTemporary(fd);
    path = name.data();
    return fd;
}

void UnmarkOwnTemporary(int fd)
{
    if (fd >= 0)
        fremovexattr(fd, kMarkAttribute);
}

bool IsOwnLeftover(const std::string& nativePath)
{
    bool folder = false;
    const int fd = ProveOwnLeftover(nativePath, folder);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int HoldProvedOwnFile(const std::string& nativePath)
{
    bool folder = false;
    return ProveOwnLeftover(nativePath, folder, false);
}

bool RemoveOwnLeftover(const std::string& nativePath)
{
    bool folder = false;
    const int fd = ProveOwnLeftover(nativePath, folder);
    if (fd < 0)
        return false;
    // Still locked: no writer can come back to it meanwhile.
    const bool removed = folder ? RemoveTree(nativePath) : unlink(nativePath.c_str()) == 0;
    close(fd);
    if (removed)
        InvalidateFolder(ParentOfNative(nativePath));
    return removed;
}

int RemoveOwnLeftovers(const std::string& nativeFolderIn, bool below)
{
    std::string top = nativeFolderIn;
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    struct stat root;
    if (lstat(top.c_str(), &root) != 0 || !S_ISDIR(root.st_mode))
        return 0;
    int removed = 0;
    std::set<std::pair<dev_t, ino_t>> entered;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            continue;
        struct stat st;
        if (fstat(dirfd(dir), &st) != 0 || st.st_dev != root.st_dev || !entered.insert({st.st_dev, st.st_ino}).second) {
            closedir(dir);
            continue;
        }
        const std::string base = folder == "/" ? std::string("/") : folder + "/";
        // A Trash's "info" folder: a record whose entry never arrived in
        // "files" (its writer was cut while it copied) goes too, when the
        // program proves it wrote it.
        struct stat filesFolder;
        const std::string entries = ParentOfNative(folder) + "/files";
        const bool trashInfo = folder.size() > 5 && folder.compare(folder.size() - 5, 5, "/info") == 0 &&
                               lstat(entries.c_str(), &filesFolder) == 0 && S_ISDIR(filesFolder.st_mode);
        std::vector<std::string> own, subs, records;
        while (struct dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            const std::size_t length = std::strlen(e->d_name);
            if (IsOwnTemporaryName(e->d_name)) {
                own.push_back(base + e->d_name);
            } else if (trashInfo && length > 10 && std::strcmp(e->d_name + length - 10, ".trashinfo") == 0) {
                records.emplace_back(e->d_name, length - 10);
            } else if (below) {
                struct stat sub;
                if (e->d_type == DT_DIR ||
                    (e->d_type == DT_UNKNOWN && lstat((base + e->d_name).c_str(), &sub) == 0 && S_ISDIR(sub.st_mode)))
                    subs.push_back(base + e->d_name);
            }
        }
        closedir(dir);
        for (const std::string& path : own) {
            if (RemoveOwnLeftover(path)) {
                ++removed;
                Log("Removed " + Shown(path) + ", left by a run that did not end");
            }
        }
        for (const std::string& name : records) {
            struct stat entry;
            if (lstat((entries + "/" + name).c_str(), &entry) == 0 || errno != ENOENT)
                continue;
            const std::string record = base + name + ".trashinfo";
            const int fd = HoldProvedOwnFile(record);
            if (fd < 0)
                continue;
            // Proved and locked: the entry is looked for once more before the record goes.
            if (lstat((entries + "/" + name).c_str(), &entry) != 0 && errno == ENOENT && unlink(record.c_str()) == 0) {
                ++removed;
                Log("Removed the Trash record " + Shown(record) + " of an item that never arrived, left by a run that "
                    "did not end");
            }
            close(fd);
        }
        for (std::string& sub : subs)
            pending.push_back(std::move(sub));
    }
    if (!below)
        FirstWriteInFolder(top);
    return removed;
}

void SweepOwnLeftoversOnFirstWrite(const std::string& nativeFolderIn)
{
    std::string folder = nativeFolderIn;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (FirstWriteInFolder(folder))
        RemoveOwnLeftovers(folder);
    NoteWritingFolder(folder);
}

TemporaryHold& TemporaryHold::operator=(TemporaryHold&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void TemporaryHold::Named(int mode)
{
    UnmarkOwnTemporary(fd_);
    if (fd_ >= 0 && mode >= 0)
        fchmod(fd_, mode_t(mode));
    Close();
}

void TemporaryHold::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool NativeFileCrc32(const std::string& nativePath, uint32_t& crc)
{
    int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    std::vector<unsigned char> buf(ReadBlockFor(fstat(fd, &st) == 0 ? uint64_t(st.st_size) : uint64_t(1) << 20));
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

namespace {
// A transfer, with its result handed to its batch when it has one.
FileOpResult Run(const std::string& source, const std::string& destination, const FileOpOptions& options, bool move)
{
    FileOpResult r = Transfer(source, destination, options, move);
    if (options.batch && !r.waiting)
        options.batch->AddFinished(r, options.done);
    return r;
}
}  // namespace

void SetMovedCopyHookForTests(std::function<void(const std::string& nativeSource)> hook)
{
    std::lock_guard<std::mutex> lock(g_movedCopyHookMutex);
    g_movedCopyHook = std::move(hook);
}

FileOpResult CarefulMove(const std::string& source, const std::string& destination, const FileOpOptions& options)
{
    return Run(source, destination, options, true);
}

FileOpResult CarefulCopy(const std::string& source, const std::string& destination, const FileOpOptions& options)
{
    return Run(source, destination, options, false);
}

// --- FileOpBatch ------------------------------------------------------------------

namespace {

// The copies of a batch that lie on one file system written to the disk
// together: one syncfs writes them all (data, file records and the folder
// entries of their temporary names), where an fsync each waits for the
// device each time (a few milliseconds a file, mostly its cache flush); one
// fsync after it has the device write its cache once more, so that nothing
// the syncfs wrote last waits there. Each copy is then asked for a write
// error of its own (the kernel keeps one for every open file since it was
// opened), so that a failure is still the file's. Only for many copies, and
// only on a local file system whose syncfs writes everything: false (nothing
// decided) for a few copies, another file system, or a syncfs or fsync
// that failed, and the copies are then flushed one by one.
constexpr std::size_t kSyncTogetherFrom = 16;

bool SyncTogether(const std::vector<FileOpBatch::Item*>& group)
{
    if (group.size() < kSyncTogetherFrom)
        return false;
    const int fd = group.front()->hold.Fd();
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0xF2F52010UL:  // F2FS
    case 0x01021994UL:  // tmpfs
        break;
    default:
        return false;
    }
    if (syncfs(fd) != 0 || fsync(fd) != 0)
        return false;
    for (FileOpBatch::Item* item : group) {
        errno = 0;
        if (fault::Fails(fault::kFsync) ||
            sync_file_range(item->hold.Fd(), 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            item->flushError = errno ? errno : EIO;
    }
    return true;
}

}  // namespace

FileOpBatch::FileOpBatch(std::size_t maxItems, uint64_t maxBytes) : maxItems_(std::max<std::size_t>(1, maxItems)), maxBytes_(maxBytes)
{
}

FileOpBatch::~FileOpBatch() { Flush(); }

void FileOpBatch::AddFinished(const FileOpResult& result, Done done)
{
    FlushWhenFull();
    Item item;
    item.result = result;
    item.result.waiting = false;
    item.done = std::move(done);
    items_.push_back(std::move(item));
}

void FileOpBatch::AddWaiting(Item item)
{
    FlushWhenFull();
    bytes_ += item.bytes;
    ++copies_;
    items_.push_back(std::move(item));
}

// Before an operation is added, never after: no operation's result is
// reported inside the call that gives it.
void FileOpBatch::FlushWhenFull()
{
    if (copies_ >= maxItems_ || bytes_ >= maxBytes_)
        Flush();
}

void FileOpBatch::Flush()
{
    std::vector<Item> items;
    items.swap(items_);
    copies_ = 0;
    bytes_ = 0;
    // Every waiting copy to the disk, several flushes in flight: each one
    // waits mostly for the device, and the device serves them together.
    std::vector<Item*> waiting;
    for (Item& item : items)
        if (!item.temporary.empty())
            waiting.push_back(&item);
    // Many copies on one file system are written together (SyncTogether);
    // the rest one by one.
    {
        std::map<dev_t, std::vector<Item*>> byDevice;
        std::vector<Item*> alone;
        for (Item* item : waiting) {
            struct stat st;
            if (item->hold.Fd() >= 0 && fstat(item->hold.Fd(), &st) == 0)
                byDevice[st.st_dev].push_back(item);
            else
                alone.push_back(item);
        }
        for (auto& [device, group] : byDevice)
            if (!SyncTogether(group))
                alone.insert(alone.end(), group.begin(), group.end());
        waiting.swap(alone);
    }
    std::atomic<std::size_t> next{0};
    auto flushSome = [&] {
        for (std::size_t i; (i = next++) < waiting.size();) {
            Item& item = *waiting[i];
            const int held = item.hold.Fd();
            const int fd = held >= 0 ? held : open(item.temporary.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || fault::Fails(fault::kFsync) || fsync(fd) != 0)
                item.flushError = errno ? errno : EIO;
            if (fd >= 0 && fd != held)
                close(fd);
        }
    };
    constexpr std::size_t kInFlight = 8;
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < std::min(kInFlight, waiting.size()); ++t) {
        try {
            helpers.emplace_back(flushSome);
        } catch (const std::system_error&) {
            break;  // no thread to be had: this one flushes what is left
        }
    }
    flushSome();
    for (std::thread& t : helpers)
        t.join();
    // Then, in the order given: each copy named, a moved source deleted.
    for (Item& item : items) {
        FileOpResult& r = item.result;
        if (!item.temporary.empty()) {
            r.waiting = false;
            if (item.flushError) {
                unlink(item.temporary.c_str());
                InvalidateFolder(ParentOfNative(item.temporary));
                Fail(r, item.flushError, "cannot write the copy to " + Shown(ParentOfNative(item.temporary)));
            } else if (item.name) {
                item.name(r, item.hold);
            }
            item.hold.Close();
        }
        if (item.done)
            item.done(r);
    }
}

FileOpResult CarefulDelete(const std::string& path, bool toTrash, const std::string& copyElsewhere,
                           const FileOpOptions& options)
{
    FileOpResult r;
    if (!Inside(path, options.within, options, r))
        return r;
    std::string native;
    struct stat st;
    if (!ToNative(path, native) || lstat(native.c_str(), &st) != 0)
        return Fail(r, ENOENT, "cannot find " + path), r;
    if (!copyElsewhere.empty()) {
        // The copy must be a second file: never the file itself written
        // another way, nor another name of it.
        std::string copyNative;
        struct stat cst;
        if (!S_ISREG(st.st_mode))
            return Fail(r, 0, "kept " + path + ": it is no plain file"), r;
        const bool second = ToNative(copyElsewhere, copyNative) && stat(copyNative.c_str(), &cst) == 0 &&
                            S_ISREG(cst.st_mode) && !(cst.st_dev == st.st_dev && cst.st_ino == st.st_ino);
        if (!second) {
            r.noSecondFile = true;
            return Fail(r, 0, "kept " + path + ": " + copyElsewhere + " is no second copy of it"), r;
        }
    }
    // A mount inside the folder holds what lies elsewhere (another
    // collection, a user's folder): a delete never enters it (RemoveTree),
    // and the Trash, which would take the folder whole, refuses it.
    if (toTrash && S_ISDIR(st.st_mode))
        if (const std::string mount = MountBelow(path); !mount.empty())
            return Fail(r, 0, "kept " + path + ": " + mount + " is a mount inside the folder"), r;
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
