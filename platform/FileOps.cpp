#include "platform/FileOps.h"
#include "platform/Durable.h"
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
    if (fault::Lstat(src.c_str(), &now) != 0 || !SameContentStamp(now, copied)) {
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
uint64_t StampOf(const struct stat& st);

// A rename that never replaces what is at `to` (EEXIST then).
int RenameNoReplaceNative(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (fault::RenameAt2(from.c_str(), to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    struct stat st;
    if (fault::Lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return fault::Rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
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

// Copies the `total` bytes the source had as it was looked at, never more: a
// file that grew meanwhile is not read on (the look after the copy finds the
// change), one that shrank ends early (its size then tells).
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
        if (done >= total)
            return true;
        ssize_t n = read(in, buf.data(), std::size_t(std::min<uint64_t>(buf.size(), total - done)));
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

// Copies one regular file to a new temporary file in `folder` (its purpose:
// the copy of `src` to be named `finalName`) and verifies it; returns the
// temporary name (native) or "" with `r` set, and `hold` on it until it is
// named (its final mode then: the source's). Its mark bears the source's
// stamp, so it needs no note once whole. Without `flush` the copy is not
// yet written to the disk: its batch does that.
std::string CopyFileToTemp(const std::string& src, const struct stat& st, const std::string& folder,
                           const std::string& finalName, const FileOpOptions& o, FileOpResult& r,
                           TemporaryHold& hold, bool flush = true)
{
    int in = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        int e = errno;
        Fail(r, e, "cannot read " + Shown(src));
        return std::string();
    }
    std::string name;
    const TemporaryPurpose purpose{TemporaryPurpose::Copy, finalName, src, StampOf(st)};
    int out = fault::Fails(fault::kOpenForWriting) ? -1
                                                   : MakeOwnTemporaryFile(folder, kCopyTemporaryPrefix, name, purpose);
    if (out < 0) {
        int e = errno;
        close(in);
        Fail(r, e, "cannot create a file in " + Shown(folder));
        return std::string();
    }
    hold = TemporaryHold(dup(out));
    int err = 0;
    bool ok = CopyData(in, out, uint64_t(st.st_size), o, err, flush);
    durable::Note(durable::Step::Written, name);
    // Written to while we read it: the copy would be of a moment, not the file.
    struct stat after;
    if (ok && (fault::Fstat(in, &after) != 0 || !SameContentStamp(after, st))) {
        ok = false;
        r.inUse = true;
        r.changed = true;
        Fail(r, 0, Shown(src) + " changed while it was copied: kept it as it is");
    }
    close(in);
    if (ok && flush && (fault::Fails(fault::kFsync) || fsync(out) != 0)) {
        err = errno;
        ok = false;
    } else if (ok && flush) {
        durable::Note(durable::Step::FileSynced, name);
    }
    struct stat written;
    if (ok && (fault::Fstat(out, &written) != 0 || written.st_size != st.st_size)) {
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
        durable::Note(durable::Step::Removed, name);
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
    if (fault::Lstat(native.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!top && IsMountRoot(native)) {
        Log("Not deleted (a mount inside the folder): " + Shown(native));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (fault::Fails(fault::kUnlink) || unlink(native.c_str()) != 0)
            return false;
        durable::Note(durable::Step::Removed, native);
        return true;
    }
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
    if (!ok || fault::Fails(fault::kRmdir) || rmdir(native.c_str()) != 0)
        return false;
    durable::NoteFolder(durable::Step::Removed, native);
    return true;
}

// One item of a source tree as it was copied: a move deletes exactly these,
// and only while they are unchanged. A file's or link's copy is known by
// its identity (for the note of a move's removals).
struct CopiedItem {
    std::string native;
    struct stat st;
    dev_t copyDevice;
    ino_t copyInode;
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
        if (symlink(target.c_str(), name.data()) == 0) {
            durable::Note(durable::Step::Made, name.data());
            return name.data();
        }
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
    if (fault::Lstat(src.c_str(), &st) != 0)
        return Fail(r, errno, "cannot read " + Shown(src)), false;
    if (!made && (fault::Fails(fault::kMkdir) || mkdir(target.c_str(), 0700) != 0))
        return Fail(r, errno, "cannot create " + Shown(target)), false;
    if (!made)
        durable::NoteFolder(durable::Step::Made, target);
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
        if (fault::Lstat(s.c_str(), &est) != 0)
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
            tmp = CopyFileToTemp(s, est, target, t, fileOptions, r, hold);
        } else if (S_ISLNK(est.st_mode)) {
            tmp = CopyLinkToTemp(s, target, r);
        } else {
            continue;  // a pipe or device is not copied, so a move keeps it
        }
        if (tmp.empty())
            return false;
        if (fault::RenameFails(fault::kRename, tmp.c_str(), t.c_str()) || fault::Rename(tmp.c_str(), t.c_str()) != 0) {
            int e = errno;
            unlink(tmp.c_str());  // its source is where it was
            durable::Note(durable::Step::Removed, tmp);
            return Fail(r, e, "cannot name " + Shown(t)), false;
        }
        durable::Note(durable::Step::Renamed, tmp, t);
        struct stat cst {};
        if (hold.Fd() >= 0 ? fault::Fstat(hold.Fd(), &cst) != 0 : fault::Lstat(t.c_str(), &cst) != 0)
            cst = {};
        hold.Named(int(est.st_mode & 07777));
        copied.push_back({s, est, cst.st_dev, cst.st_ino});
    }
    // The folder made by the caller is its temporary: its mark comes off once named.
    chmod(target.c_str(), (st.st_mode & 07777) | (made ? S_IWUSR : 0));
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, target.c_str(), ts, 0);
    copied.push_back({src, st, 0, 0});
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
        if (fault::Lstat(item.native.c_str(), &now) != 0) {
            failed(errno);
            continue;
        }
        if (S_ISDIR(item.st.st_mode)) {
            if (fault::Fails(fault::kRmdir) || rmdir(item.native.c_str()) != 0) {
                failed(errno);
                continue;
            }
            durable::NoteFolder(durable::Step::Removed, item.native);
            if (removed)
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
        else {
            durable::Note(durable::Step::Removed, item.native);
            if (removed)
                removed->push_back(&item);
        }
    }
    return all;
}

std::string PlaceItem(const std::string& tmp, const std::string& wanted, const FileOpOptions& o, FileOpResult& r,
                      TemporaryHold* hold = nullptr);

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
            if (back)
                durable::NoteFolder(durable::Step::Made, item.native);
        } else if (S_ISLNK(item.st.st_mode)) {
            const std::string tmp = CopyLinkToTemp(at, ParentOfNative(item.native), r);
            back = !tmp.empty() && !PlaceItem(tmp, item.native, noClash, r).empty();
            if (!tmp.empty() && !back && unlink(tmp.c_str()) == 0)
                durable::Note(durable::Step::Removed, tmp);
        } else {
            struct stat cst;
            TemporaryHold hold;
            const std::string tmp = fault::Lstat(at.c_str(), &cst) == 0 && S_ISREG(cst.st_mode)
                                        ? CopyFileToTemp(at, cst, ParentOfNative(item.native), item.native,
                                                         noClash, r, hold)
                                        : std::string();
            back = !tmp.empty() && !PlaceItem(tmp, item.native, noClash, r, &hold).empty();
            if (back)
                hold.Named(int(item.st.st_mode & 07777));
            else if (!tmp.empty() && unlink(tmp.c_str()) == 0)  // the copy it came from stays
                durable::Note(durable::Step::Removed, tmp);
        }
        if (!back && all)
            failed = Shown(item.native);
        all = all && back;
        InvalidateFolder(ParentOfNative(item.native));
    }
    return all;
}

// Gives the temporary item its final name without replacing anything; on a
// clash takes the next free name. Returns the final native path or "". A
// rename refused otherwise is followed by a look at the target: some
// network shares' clients take the target away first and then refuse the
// rename of a file still open. With the name free, the writer's hold
// (`hold`) is closed and the rename tried once more; named then, the hold
// is taken again on the named file. The caller keeps a temporary that
// fails so wherever it may be the only copy.
std::string PlaceItem(const std::string& tmp, const std::string& wanted, const FileOpOptions& o, FileOpResult& r,
                      TemporaryHold* hold)
{
    std::string target = wanted;
    for (int attempt = 0; attempt < 10000; ++attempt) {
#ifdef RENAME_NOREPLACE
        int rc = fault::Fails(fault::kRename) ? -1
                                              : fault::RenameAt2(tmp.c_str(), target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            struct stat st;
            if (fault::Lstat(target.c_str(), &st) == 0) {
                errno = EEXIST;
                rc = -1;
            } else {
                rc = fault::Rename(tmp.c_str(), target.c_str());
            }
        }
#else
        struct stat st;
        int rc;
        if (fault::Lstat(target.c_str(), &st) == 0) {
            errno = EEXIST;
            rc = -1;
        } else {
            rc = rename(tmp.c_str(), target.c_str());
        }
#endif
        if (rc == 0) {
            durable::Note(durable::Step::Renamed, tmp, target);
            InvalidateFolder(ParentOfNative(target));
            return target;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            int e = errno;
            struct stat there, held;
            if (hold && hold->Fd() >= 0 && fault::Lstat(target.c_str(), &there) != 0 && errno == ENOENT &&
                fault::Fstat(hold->Fd(), &held) == 0) {
                hold->Close();
                const int again = fault::Fails(fault::kRename) ? errno : RenameNoReplaceNative(tmp, target);
                if (again == 0) {
                    durable::Note(durable::Step::Renamed, tmp, target);
                    InvalidateFolder(ParentOfNative(target));
                    TemporaryHold named(open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
                    struct stat now;
                    if (named.Fd() >= 0 && fault::Fstat(named.Fd(), &now) == 0 && now.st_dev == held.st_dev &&
                        now.st_ino == held.st_ino)
                        *hold = std::move(named);
                    return target;
                }
                if (again != EEXIST)
                    e = again;
            }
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
    if (fault::Stat(parent.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) || (Fail(r, ENOTDIR, WindowsPath(parent) + " is not a folder"), false);
    std::string win = WindowsPath(parent);
    if (win.empty() || !CreateDirectories(win)) {
        int e = win.empty() ? ENOENT : errno;
        return Fail(r, e, "cannot create the folder " + (win.empty() ? parent : win)), false;
    }
    return true;
}

// A source's removal made to last by the flush given; one refused is said:
// the removal stands, and a power cut may still bring the source back
// beside its copy (a second copy, never a loss).
void SourceGoneDurably(bool flushed, const std::string& src)
{
    if (flushed)
        return;
    const int e = errno;
    Log(Shown(src) + " is removed, but the removal cannot be flushed to the disk (" + ErrorText(e) +
        "): a power cut may still bring it back beside its copy");
}

// In a batch's flush (and in a move of one file), the folders the moved
// sources left are flushed once each after the last removal
// (SourcesGoneDurably), not once a source: the sources removed meanwhile
// are collected here, each with its folder (one thread uses a batch).
thread_local std::vector<std::pair<std::string, std::string>>* t_sourcesGone = nullptr;

// A moved source removed: its removal made to last at once, or with the
// others of its batch.
void SourceGone(const std::string& src)
{
    if (t_sourcesGone) {
        t_sourcesGone->emplace_back(ParentOfNative(src), src);
        return;
    }
    SourceGoneDurably(SyncFolderOf(src), src);
}

// Collects the sources removed while it lives (SourceGone).
class CollectSourcesGone {
public:
    explicit CollectSourcesGone(std::vector<std::pair<std::string, std::string>>& gone) : before_(t_sourcesGone)
    {
        t_sourcesGone = &gone;
    }
    ~CollectSourcesGone() { t_sourcesGone = before_; }
    CollectSourcesGone(const CollectSourcesGone&) = delete;
    CollectSourcesGone& operator=(const CollectSourcesGone&) = delete;

private:
    std::vector<std::pair<std::string, std::string>>* before_;
};

// More folders than this that got names (or lost them) in one batch are
// flushed with one flush of each file system instead.
constexpr std::size_t kFolderFlushesAtMost = 8;

// Flushes each folder of `folderError` once, or where they are more than
// kFolderFlushesAtMost, each file system they lie on once (`fileSystemOf`
// tells a folder's; a folder whose file system cannot be told is flushed
// alone). Each folder gets the error of the flush that covered it (0: done).
void FlushFoldersOnce(std::map<std::string, int>& folderError,
                      const std::function<bool(const std::string& folder, dev_t& device)>& fileSystemOf)
{
    const auto flushed = [](bool ok) { return ok ? 0 : (errno ? errno : EIO); };
    if (folderError.size() <= kFolderFlushesAtMost) {
        for (auto& [folder, e] : folderError)
            e = flushed(SyncNativeFolder(folder));
        return;
    }
    std::map<dev_t, int> deviceError;
    for (auto& [folder, e] : folderError) {
        dev_t device = 0;
        if (!fileSystemOf(folder, device)) {
            e = flushed(SyncNativeFolder(folder));
            continue;
        }
        const auto [at, first] = deviceError.emplace(device, 0);
        if (first)
            at->second = flushed(SyncNativeFileSystem(folder));
        e = at->second;
    }
}

// The removals of the sources `gone` (folder, source) on the disk: each
// folder flushed once, or where they are more than kFolderFlushesAtMost,
// each file system once. Before any of them is told. A flush refused is
// said for each source it left in doubt (SourceGoneDurably); the folders
// flushed are told to `note`, which need not flush them again as it goes.
void SourcesGoneDurably(const std::vector<std::pair<std::string, std::string>>& gone, RemovalNote* note)
{
    if (gone.empty())
        return;
    std::map<std::string, int> folderError;
    for (const auto& [folder, src] : gone)
        folderError.emplace(folder, 0);
    FlushFoldersOnce(folderError, [](const std::string& folder, dev_t& device) {
        struct stat st;
        if (fault::Lstat(folder.c_str(), &st) != 0)
            return false;
        device = st.st_dev;
        return true;
    });
    std::set<std::string> flushed;
    for (const auto& [folder, e] : folderError)
        if (e == 0)
            flushed.insert(folder);
    for (const auto& [folder, src] : gone)
        if (const int e = folderError[folder]; e != 0) {
            errno = e;
            SourceGoneDurably(false, src);
        }
    if (note)
        note->FoldersFlushed(flushed);
}

// Removes the source of a moved file's copy only while it is the file that
// was copied. The file is opened and marked as the program's own temporary
// (locked while this runs), its purpose a source taken aside whose copy is
// `copy`, then taken aside under a temporary's name in its folder, so that
// a file put at its name meanwhile is another one and stays; the item taken
// aside is deleted only when it is the file marked (the same file, size and
// last-write time). A kill after it was taken aside leaves a proved
// leftover, which the next start removes once it finds its copy whole (the
// copy is durable under its name before this is called). Anything else
// goes back to its name (a free one, should another file have taken the
// name meanwhile), and `r` says why; what cannot be given its name back
// keeps its mark and purpose, for a later start. Where the file takes no
// mark, it is deleted by its name after the last look, as before. 0 when it
// was removed; else the errno of the failure (the file where it was), or -1
// when it stays as not the one copied, or elsewhere (`r` says where; then
// `elsewhere`).
int RemoveCopiedSource(const std::string& src, const std::string& copy, const struct stat& copied, FileOpResult& r,
                       bool& elsewhere)
{
    elsewhere = false;
    const int fd = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened;
    if (fd >= 0 && (fault::Fstat(fd, &opened) != 0 || opened.st_dev != copied.st_dev || opened.st_ino != copied.st_ino)) {
        close(fd);
        r.inUse = true;
        r.changed = true;
        Fail(r, 0, Shown(src) + " was replaced while it was copied: kept it as it is");
        return -1;
    }
    if (fd < 0 || !MarkOwnTemporary(fd, {TemporaryPurpose::Aside, src, copy}, ParentOfNative(src))) {
        if (fd >= 0) {
            UnmarkOwnTemporary(fd);
            close(fd);
        }
        if (fault::Fails(fault::kUnlink) || unlink(src.c_str()) != 0)
            return errno;
        durable::Note(durable::Step::Removed, src);
        SourceGone(src);  // (as below)
        return 0;
    }
    TemporaryHold hold(fd);
    const std::string folder = ParentOfNative(src);
    std::string aside;
    for (int attempt = 0; attempt < 100 && aside.empty(); ++attempt) {
        const std::string name = (folder == "/" ? std::string() : folder) + "/" + kCopyTemporaryPrefix + RandomNameTail();
        if (const int e = RenameNoReplaceNative(src, name); e == 0) {
            aside = name;
            durable::Note(durable::Step::Renamed, src, name);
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
    const bool same = fault::Lstat(aside.c_str(), &now) == 0 && now.st_dev == copied.st_dev &&
                      now.st_ino == copied.st_ino && now.st_size == copied.st_size &&
                      now.st_mtim.tv_sec == copied.st_mtim.tv_sec && now.st_mtim.tv_nsec == copied.st_mtim.tv_nsec;
    int removeError = 0;
    if (same) {
        if (!fault::Fails(fault::kUnlink) && unlink(aside.c_str()) == 0) {
            durable::Note(durable::Step::Removed, aside);
            // The source gone on the disk too (before the move is told):
            // else a power cut brings it back at its name beside its copy
            // (a flush refused leaves at worst that second copy, said).
            SourceGone(src);
            return 0;
        }
        removeError = errno;
    }
    // Its name back first: until it has one, it keeps its mark and purpose.
    FileOpOptions naming;
    FileOpResult back;
    const std::string at = PlaceItem(aside, src, naming, back);
    if (!at.empty())
        UnmarkOwnTemporary(fd);
    InvalidateFolder(folder);
    const std::string where = at.empty() ? " (it lies in " + Shown(aside) + ": its name could not be given back)"
                              : at != src ? " (as " + Shown(at) + ": another file took its name meanwhile)"
                                          : std::string();
    if (removeError != 0 && at == src)
        return removeError;
    elsewhere = at != src;
    if (same) {
        // The very file copied, whole at its copy, that the disk would not
        // let go: not in use, but at another name now (said with where).
        r.sourceAt = Shown(at.empty() ? aside : at);
        Fail(r, removeError,
             Shown(src) + " could not be removed and lies at " + r.sourceAt +
                 (at.empty() ? ", its name could not be given back" : ", another file took its name meanwhile"));
        return -1;
    }
    r.inUse = true;
    r.changed = true;
    Fail(r, removeError, Shown(src) + " was replaced while it was copied: kept it as it is" + where);
    return -1;
}

// The file that was copied (`copied`) is at its own name still: a copy of it
// is not its only one.
bool SourceAtItsName(const std::string& src, const struct stat& copied)
{
    struct stat now;
    return fault::Lstat(src.c_str(), &now) == 0 && now.st_dev == copied.st_dev && now.st_ino == copied.st_ino;
}

// Removes a file's copy at `placed` (a move that did not take place), but
// only while its source is at its own name: else the copy stays. True when
// the copy went.
bool CopyGoesAgain(const std::string& placed, const std::string& src, const struct stat& copied)
{
    if (!SourceAtItsName(src, copied) || unlink(placed.c_str()) != 0)
        return false;
    durable::Note(durable::Step::Removed, placed);
    InvalidateFolder(ParentOfNative(placed));
    return true;
}

// Names a file's complete copy `tmp` at `dst` (without replacing anything).
// The named native path, or "" with `r` set: the copy then goes, unless its
// source is not at its name any more (then it stays, and `r` says where).
std::string NameCopy(const std::string& tmp, TemporaryHold& hold, const std::string& dst, ClashPolicy clash,
                     const std::string& src, const struct stat& sst, FileOpResult& r)
{
    FileOpOptions naming;
    naming.clash = clash;
    const std::string placed = PlaceItem(tmp, dst, naming, r, &hold);
    if (placed.empty()) {
        if (SourceAtItsName(src, sst)) {
            if (unlink(tmp.c_str()) == 0)
                durable::Note(durable::Step::Removed, tmp);
        } else {
            hold.Close();
            SyncFolderOf(tmp);
            r.error += ": the copy is kept as " + Shown(tmp);
        }
        return std::string();
    }
    hold.Named(int(sst.st_mode & 07777));
    r.destination = WindowsPath(placed);
    return placed;
}

// The end of a file's careful copy once it is named at `placed`: its name is
// durable (`syncError` 0: its folder or file system flushed since), and for
// a move the last look at the source and its deletion. A source leaves only
// once its copy's name is on the disk. `r` says what was done.
void FinishCopy(const std::string& placed, int syncError, bool move, bool takeBack, const std::string& src,
                const std::string& source, const struct stat& sst, FileOpResult& r)
{
    if (syncError != 0) {
        if (!move) {
            Fail(r, syncError, "copied to " + r.destination + ", but its folder cannot be flushed to the disk: a "
                                                               "power cut may still undo it");
            return;
        }
        // (Whether or not the caller takes back: a move that cannot finish
        // leaves no second copy whose name a power cut may or may not keep.)
        if (CopyGoesAgain(placed, src, sst)) {
            r.destination.clear();
            Fail(r, syncError, "the copy of " + source + " cannot be flushed to the disk, so it stays where it was "
                                                         "and its copy is gone again");
            return;
        }
        r.sourceLeft = true;
        Fail(r, syncError, "copied to " + r.destination + ", but the copy cannot be flushed to the disk, so " +
                               source + " stays where it is");
        return;
    }
    if (move) {
        // Last look before the delete: what changed now is not in the copy.
        int e = -1;
        bool elsewhere = false;
        if (SourceStillAsCopied(src, sst, r)) {
            RunMovedCopyHook(src);
            e = RemoveCopiedSource(src, placed, sst, r, elsewhere);
        }
        if (e < 0) {
            // Changed or replaced meanwhile, at its name: the copy goes
            // again. One left aside, or under another name, keeps its copy.
            struct stat now;
            if (!elsewhere && fault::Lstat(src.c_str(), &now) == 0 && unlink(placed.c_str()) == 0) {
                durable::Note(durable::Step::Removed, placed);
                InvalidateFolder(ParentOfNative(placed));
                r.destination.clear();
                return;
            }
            r.sourceLeft = true;
            r.error += "; its copy stays as " + r.destination;
            return;
        }
        if (e != 0) {
            if (takeBack && CopyGoesAgain(placed, src, sst)) {
                // The file is where it was: its copy goes again (a copy
                // that cannot go stays, known as the move's: `sourceLeft`).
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

// In a batch's flush, the ends of its copies wait until the names of all of
// them are on the disk (one flush of each file system): the flush collects
// them here while it names the copies (one thread uses a batch).
thread_local std::vector<std::function<void(int syncError)>>* t_copyEnds = nullptr;

// The end of a file's careful copy, once the copy is complete on the disk
// and verified: its name (without replacing anything), its folder flushed,
// then for a move the last look at the source and its deletion. In a
// batch's flush the end waits for the batch (t_copyEnds).
void NameFileCopy(const std::string& tmp, TemporaryHold& hold, const std::string& dst, ClashPolicy clash, bool move,
                  bool takeBack, const std::string& src, const std::string& source, const struct stat& sst,
                  FileOpResult& r)
{
    const std::string placed = NameCopy(tmp, hold, dst, clash, src, sst, r);
    if (placed.empty())
        return;
    if (t_copyEnds) {
        t_copyEnds->push_back([placed, move, takeBack, src, source, sst, &r](int syncError) {
            FinishCopy(placed, syncError, move, takeBack, src, source, sst, r);
        });
        return;
    }
    const int syncError = SyncFolderOf(placed) ? 0 : (errno ? errno : EIO);
    FinishCopy(placed, syncError, move, takeBack, src, source, sst, r);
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

// The source and copy a move to another file system notes before the copy
// is named (RemovalNote.h), the copy known by its temporary's identity;
// none for a copy, or where the caller keeps a note of its own.
std::vector<PendingRemoval> RemovalOf(bool move, const FileOpOptions& o, const std::string& src,
                                      const std::string& dst, int copyFd, const struct stat& sst)
{
    struct stat st;
    if (!move || o.ownNote || copyFd < 0 || fault::Fstat(copyFd, &st) != 0)
        return {};
    return {{src, dst, st.st_dev, st.st_ino, uint64_t(sst.st_size)}};
}

// The same for a moved folder or link, whose copy is at `copy` (the
// folder's temporary, or the link made): a link as one pair; a folder as
// its own entry, then each file and link copied below it with the place
// it takes in the folder's copy at `dst`.
std::vector<PendingRemoval> TreeRemovalOf(bool move, const FileOpOptions& o, const std::string& src,
                                          const std::string& dst, const std::string& copy,
                                          const std::vector<CopiedItem>& copied, const struct stat& sst)
{
    struct stat st;
    if (!move || o.ownNote || RemovalNoteFolder().empty() || fault::Lstat(copy.c_str(), &st) != 0)
        return {};
    if (S_ISLNK(sst.st_mode))
        return {{src, dst, st.st_dev, st.st_ino, uint64_t(sst.st_size), PendingRemoval::Link}};
    std::vector<PendingRemoval> pairs;
    pairs.reserve(copied.size() + 1);
    pairs.push_back({src, dst, st.st_dev, st.st_ino, 0, PendingRemoval::Folder});
    for (const CopiedItem& item : copied)
        if (S_ISREG(item.st.st_mode) || S_ISLNK(item.st.st_mode))
            pairs.push_back({item.native, dst + item.native.substr(src.size()), item.copyDevice, item.copyInode,
                             uint64_t(item.st.st_size),
                             S_ISREG(item.st.st_mode) ? PendingRemoval::File : PendingRemoval::Link});
    return pairs;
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
    if (fault::Lstat(src.c_str(), &sst) != 0) {
        int e = errno;
        return Fail(r, e, "cannot find " + source), r;
    }
    const bool isLink = S_ISLNK(sst.st_mode), isDir = S_ISDIR(sst.st_mode), isFile = S_ISREG(sst.st_mode);
    if (!isFile && !isDir && !isLink)
        return Fail(r, EINVAL, source + " is not a file or folder"), r;

    // One and the same item?
    struct stat dst_st;
    bool dstExists = fault::Lstat(dst.c_str(), &dst_st) == 0;
    if (!dstExists) {
        // The destination may exist under another case.
        std::string resolved;
        if (ToNative(destination, resolved) && fault::Lstat(resolved.c_str(), &dst_st) == 0) {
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
        if (fault::RenameFails(fault::kRename, src.c_str(), dst.c_str()) || fault::Rename(src.c_str(), dst.c_str()) != 0) {
            int e = errno;
            return Fail(r, e, "cannot rename " + source), r;
        }
        durable::Note(durable::Step::Renamed, src, dst);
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
        durable::NoteFolder(durable::Step::Made, tmp);
        const int fd = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        MarkOwnTemporary(fd, {TemporaryPurpose::Copy, dst, src}, dstFolder);
        hold = TemporaryHold(fd);
        if (!CopyTree(src, tmp, o, r, copied, true)) {
            RemoveTree(tmp);
            return r;
        }
        SetTemporaryWhole(fd);
    } else if (isLink) {
        tmp = CopyLinkToTemp(src, dstFolder, r);
        if (tmp.empty())
            return r;
    } else {
        tmp = CopyFileToTemp(src, sst, dstFolder, dst, o, r, hold, !o.batch);
        if (tmp.empty())
            return r;
        // Written or opened since the copy: the copy goes, the source stays.
        if (move && !SourceStillAsCopied(src, sst, r)) {
            if (unlink(tmp.c_str()) == 0)
                durable::Note(durable::Step::Removed, tmp);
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
            item.removal = RemovalOf(move, o, src, dst, item.hold.Fd(), sst);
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
        // A moved source's leaving noted first: a cut after the copy's name
        // is settled by the next start (the note goes once the source has).
        RemovalNote note;
        if (std::string why; !note.Write(RemovalOf(move, o, src, dst, hold.Fd(), sst), why)) {
            const int e = errno;
            if (unlink(tmp.c_str()) == 0)
                durable::Note(durable::Step::Removed, tmp);
            InvalidateFolder(dstFolder);
            return Fail(r, e, "cannot move " + source + ": " + why), r;
        }
        std::vector<std::pair<std::string, std::string>> gone;
        {
            CollectSourcesGone collect(gone);
            NameFileCopy(tmp, hold, dst, o.clash, move, o.takeBack, src, source, sst, r);
        }
        SourcesGoneDurably(gone, &note);
        return r;
    }
    // A moved folder's files (or a moved link) noted as a moved file is,
    // before the copy is named; the note goes once the sources have.
    RemovalNote note;
    if (std::string why; !note.Write(TreeRemovalOf(move, o, src, dst, tmp, copied, sst), why)) {
        const int e = errno;
        RemoveTree(tmp);  // its source is where it was
        InvalidateFolder(dstFolder);
        return Fail(r, e, "cannot move " + source + ": " + why), r;
    }
    std::string placed = PlaceItem(tmp, dst, o, r, isDir ? &hold : nullptr);
    if (placed.empty()) {
        RemoveTree(tmp);  // its source is where it was
        return r;
    }
    hold.Named(isDir ? int(sst.st_mode & 07777) : -1);
    r.destination = WindowsPath(placed);
    // The copy's names on the disk before anything relies on them: a
    // folder's (every folder made in it) with one flush of its file system.
    const bool synced = isDir ? SyncNativeFileSystem(placed) : SyncFolderOf(placed);
    if (!synced) {
        const int e = errno ? errno : EIO;
        if (!move)
            return Fail(r, e, "copied to " + r.destination + ", but it cannot be flushed to the disk: a power cut "
                                                             "may still undo it"), r;
        if (o.takeBack && RemoveTree(placed)) {
            InvalidateFolder(ParentOfNative(placed));
            r.destination.clear();
            return Fail(r, e, "the copy of " + source + " cannot be flushed to the disk, so it stays where it was "
                                                        "and its copy is gone again"), r;
        }
        r.sourceLeft = true;
        return Fail(r, e, "copied to " + r.destination + ", but the copy cannot be flushed to the disk, so " +
                              source + " stays where it is"), r;
    }
    if (move) {
        int removeError = 0;
        if (isLink) {
            struct stat now;
            if (fault::Lstat(src.c_str(), &now) != 0 || now.st_ino != sst.st_ino || fault::Fails(fault::kUnlink) ||
                unlink(src.c_str()) != 0) {
                int e = errno;
                if (o.takeBack && fault::Lstat(src.c_str(), &now) == 0 && now.st_dev == sst.st_dev &&
                    now.st_ino == sst.st_ino && unlink(placed.c_str()) == 0) {
                    durable::Note(durable::Step::Removed, placed);
                    InvalidateFolder(ParentOfNative(placed));
                    r.destination.clear();
                    Fail(r, e, "could not remove " + source + ", so it stays where it was and its copy is gone again");
                    return r;
                }
                r.sourceLeft = true;
                Fail(r, e, "copied to " + r.destination + ", but " + source + " could not be removed");
                return r;
            }
            durable::Note(durable::Step::Removed, src);
        } else if (std::vector<const CopiedItem*> removed;
                   !RemoveCopied(copied, o.takeBack ? &removed : nullptr, &removeError)) {
            const int e = removeError;
            std::string failed;
            // The folder is whole where it was, and durably so: its copy
            // goes again.
            const bool back = o.takeBack && PutBack(src, placed, removed, failed);
            if (back && !SyncNativeFileSystem(src)) {
                r.sourceLeft = true;
                Fail(r, errno, "copied to " + r.destination + ", but " + source +
                                   " could not be removed completely, and what was put back of it cannot be "
                                   "flushed to the disk: the copy stays");
                InvalidateFolder(ParentOfNative(src));
                return r;
            }
            if (back) {
                // The copy goes again, and that on the disk (the folder
                // that held it flushed) before the move's note goes or the
                // move says so: a cut after could else bring it back beside
                // the folder, where nothing names it.
                const bool copyGone = RemoveTree(placed) && SyncFolderOf(placed);
                InvalidateFolder(ParentOfNative(placed));
                InvalidateFolder(ParentOfNative(src));
                const std::string copyAt = r.destination;
                r.destination.clear();
                Fail(r, e, "could not remove all of " + source +
                               " (what changed or came meanwhile, or could not be deleted), so it stays where it was, "
                               "whole, and " +
                               (copyGone ? std::string("its copy is gone again")
                                         : "its copy at " + copyAt +
                                               " could not be removed, or its removal written to the disk: it may "
                                               "still be there"));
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
        // The source gone on the disk too (see RemoveCopiedSource): a
        // folder's every removal with one flush of its file system.
        const bool gone = isLink ? SyncFolderOf(src) : SyncNativeFileSystem(ParentOfNative(src));
        SourceGoneDurably(gone, src);
        if (gone && note.Written()) {
            // (Every folder the sources left: none flushed again as the note goes.)
            std::set<std::string> flushed{ParentOfNative(src)};
            for (const CopiedItem& item : copied)
                flushed.insert(ParentOfNative(item.native));
            note.FoldersFlushed(flushed);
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
    return ToNative(win, native) && fault::Lstat(native.c_str(), &st) == 0;
}

// The n-th numbered name of a path (either form): "(n)" before the last dot
// of its file name, or at its end.
std::string NumberedName(const std::string& pathIn, int n)
{
    std::string path = pathIn;
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    const auto slash = path.find_last_of("\\/");
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        dot = path.size();
    return path.substr(0, dot) + "(" + std::to_string(n) + ")" + path.substr(dot);
}
}  // namespace

std::string NumberedFreeName(const std::string& path)
{
    for (int n = 1; n < 100000; ++n) {
        std::string candidate = NumberedName(path, n);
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

// The mark: one extended attribute on the temporary's own inode that also
// says what it stands for (TemporaryPurpose), short enough for most file
// systems to keep in the file's own record (ext4 keeps some 60 bytes there;
// a longer value takes a block of its own, written and freed again for each
// file). Its bytes: a version byte (kMarkVersion); the inode number (a
// varint: a copy of the file with its attributes is another inode, so
// unmarked); 4 random bytes; a byte of flags (MarkFlag); the source's stamp
// (8 bytes, when flagged); the final path (a varint length, then the bytes:
// only its name where it lies in the temporary's folder); then the other
// path as it differs from the final one (the lengths of the start and of
// the end they share, varints, then the middle).
// A mark of the version before is still read: "temporary <inode> <token>",
// the token 16 random hex digits, its purpose (if any) in a second
// attribute: "<kind> <whole>", a NUL, the final path, a NUL, the other path;
// kind 'c', 'a' or 'w', whole '0' or '1'.
constexpr char kMarkAttribute[] = "user.nimbarcheck";
constexpr unsigned char kMarkVersion = 2;
constexpr std::size_t kMarkTokenBytes = 4;
constexpr char kLegacyMarkKind[] = "temporary ";
constexpr std::size_t kLegacyTokenDigits = 16;
constexpr char kLegacyPurposeAttribute[] = "user.nimbarcheck.purpose";

enum MarkFlag : unsigned char {
    kKindBits = 3,      // TemporaryPurpose::Kind
    kWhole = 4,         // complete and flushed
    kStamped = 8,       // the source's stamp follows
    kFinalBeside = 16,  // the final path is a name in the temporary's folder
};

// `n` random bytes: the kernel's, else the library's random device.
void RandomBytes(unsigned char* bytes, std::size_t n)
{
    if (getrandom(bytes, n, 0) == ssize_t(n))
        return;
    std::random_device device;
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(device());
}

void PutVarint(std::string& out, uint64_t v)
{
    for (; v >= 0x80; v >>= 7)
        out += char((v & 0x7f) | 0x80);
    out += char(v);
}

bool GetVarint(const std::string& in, std::size_t& at, uint64_t& v)
{
    v = 0;
    for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(in[at++]);
        v |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// The folder part of a native path ("/" at the top, "" when it has none).
std::string FolderPart(const std::string& native)
{
    const auto slash = native.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : native.substr(0, slash);
}

uint64_t StampOf(const struct stat& st)
{
    // FNV-1a over the inode, size and last-write time: the same in every run.
    uint64_t h = 14695981039346656037ull;
    for (const uint64_t part : {uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec),
                                uint64_t(st.st_mtim.tv_nsec)})
        for (int i = 0; i < 8; ++i) {
            h ^= (part >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    return h ? h : 1;
}

// The mark's value for the file `st`, with its purpose; `folder` (native,
// "" when not known) is the temporary's.
std::string MarkValue(const struct stat& st, const TemporaryPurpose& purpose, bool whole, const std::string& folder)
{
    std::string v(1, char(kMarkVersion));
    PutVarint(v, uint64_t(st.st_ino));
    unsigned char token[kMarkTokenBytes];
    RandomBytes(token, sizeof token);
    v.append(reinterpret_cast<const char*>(token), sizeof token);
    const std::string& final = purpose.final;
    const bool beside = !folder.empty() && !final.empty() && FolderPart(final) == folder &&
                        final.size() > folder.size() + (folder == "/" ? 0 : 1);
    unsigned char flags = static_cast<unsigned char>(purpose.kind) & kKindBits;
    flags |= (whole ? kWhole : 0) | (purpose.otherStamp ? kStamped : 0) | (beside ? kFinalBeside : 0);
    v += char(flags);
    for (int i = 0; purpose.otherStamp && i < 8; ++i)
        v += char((purpose.otherStamp >> (8 * i)) & 0xff);
    const std::string finalPart = beside ? final.substr(final.rfind('/') + 1) : final;
    PutVarint(v, finalPart.size());
    v += finalPart;
    const std::string& other = purpose.other;
    std::size_t head = 0, tail = 0;
    while (head < final.size() && head < other.size() && final[head] == other[head])
        ++head;
    while (tail < final.size() - head && tail < other.size() - head &&
           final[final.size() - 1 - tail] == other[other.size() - 1 - tail])
        ++tail;
    PutVarint(v, head);
    PutVarint(v, tail);
    v.append(other, head, other.size() - head - tail);
    return v;
}

// A mark as read: its purpose (`known` when it has one) and the place of
// its flags in the value (0 for a mark of the version before).
struct Mark {
    bool known = false;
    TemporaryPurpose purpose;
    bool whole = false;
    std::size_t flagsAt = 0;
    std::string value;
};

bool ParseMark(const std::string& v, const struct stat& st, const std::string& path, Mark& m)
{
    std::size_t at = 1;
    uint64_t ino = 0, length = 0, head = 0, tail = 0;
    if (!GetVarint(v, at, ino) || ino != uint64_t(st.st_ino) || at + kMarkTokenBytes + 1 > v.size())
        return false;
    at += kMarkTokenBytes;
    m.flagsAt = at;
    const auto flags = static_cast<unsigned char>(v[at++]);
    uint64_t stamp = 0;
    if (flags & kStamped) {
        if (at + 8 > v.size())
            return false;
        for (int i = 0; i < 8; ++i)
            stamp |= uint64_t(static_cast<unsigned char>(v[at++])) << (8 * i);
    }
    if (!GetVarint(v, at, length) || length > v.size() - at)
        return false;
    std::string final = v.substr(at, length);
    at += length;
    if (!GetVarint(v, at, head) || !GetVarint(v, at, tail))
        return false;
    m.whole = (flags & kWhole) != 0;
    // A name beside the temporary: its paths only where its own is known.
    const std::string folder = FolderPart(path);
    if ((flags & kFinalBeside) && folder.empty())
        return true;
    if (flags & kFinalBeside)
        final = (folder == "/" ? std::string() : folder) + "/" + final;
    if (head + tail > final.size())
        return false;
    m.purpose.kind = static_cast<TemporaryPurpose::Kind>(flags & kKindBits);
    m.purpose.final = final;
    m.purpose.other = final.substr(0, head) + v.substr(at) + final.substr(final.size() - tail);
    m.purpose.otherStamp = stamp;
    m.known = m.purpose.kind != TemporaryPurpose::Unknown;
    return true;
}

// A mark of the version before, with its purpose attribute.
bool ParseLegacyMark(int fd, const std::string& mark, const struct stat& st, Mark& m)
{
    const std::string start = kLegacyMarkKind + std::to_string(static_cast<unsigned long long>(st.st_ino)) + " ";
    if (mark.size() != start.size() + kLegacyTokenDigits || mark.compare(0, start.size(), start) != 0 ||
        !std::all_of(mark.begin() + std::ptrdiff_t(start.size()), mark.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    const ssize_t size = fgetxattr(fd, kLegacyPurposeAttribute, nullptr, 0);
    if (size < 4 || size > 3 * PATH_MAX)
        return true;
    std::string value(std::size_t(size), '\0');
    const ssize_t n = fgetxattr(fd, kLegacyPurposeAttribute, value.data(), value.size());
    if (n < 4)
        return true;
    value.resize(std::size_t(n));
    const std::size_t second = value.find('\0', 4);
    if (value[1] != ' ' || (value[2] != '0' && value[2] != '1') || value[3] != '\0' || second == std::string::npos)
        return true;
    switch (value[0]) {
    case 'c': m.purpose.kind = TemporaryPurpose::Copy; break;
    case 'a': m.purpose.kind = TemporaryPurpose::Aside; break;
    case 'w': m.purpose.kind = TemporaryPurpose::Write; break;
    default: return true;
    }
    m.purpose.final = value.substr(4, second - 4);
    m.purpose.other = value.substr(second + 1);
    m.whole = value[2] == '1';
    m.known = true;
    return true;
}

// The mark the file open as `fd` (`st` its status, `path` its native path
// where known) bears: false when it bears none of its own.
bool ReadMark(int fd, const struct stat& st, const std::string& path, Mark& m)
{
    m = Mark{};
    std::string value(256, '\0');
    ssize_t n = fgetxattr(fd, kMarkAttribute, value.data(), value.size());
    if (n < 0 && errno == ERANGE) {
        const ssize_t size = fgetxattr(fd, kMarkAttribute, nullptr, 0);
        if (size <= 0 || size > 4 * PATH_MAX)
            return false;
        value.resize(std::size_t(size));
        n = fgetxattr(fd, kMarkAttribute, value.data(), value.size());
    }
    if (n <= 0)
        return false;
    value.resize(std::size_t(n));
    const bool own = static_cast<unsigned char>(value[0]) == kMarkVersion ? ParseMark(value, st, path, m)
                                                                          : ParseLegacyMark(fd, value, st, m);
    if (!own)
        m = Mark{};
    else
        m.value = std::move(value);
    return own;
}

bool BearsMark(int fd, const struct stat& st)
{
    Mark m;
    return ReadMark(fd, st, std::string(), m);
}

// Writes the mark with its purpose; where the file system cannot keep that
// long a value, the mark alone (its purpose then not known).
bool WriteMark(int fd, const struct stat& st, const TemporaryPurpose& purpose, bool whole, const std::string& folder)
{
    const std::string value = MarkValue(st, purpose, whole, folder);
    if (fsetxattr(fd, kMarkAttribute, value.data(), value.size(), 0) == 0)
        return true;
    if (purpose.kind == TemporaryPurpose::Unknown || (errno != E2BIG && errno != ERANGE && errno != ENOSPC))
        return false;
    const std::string bare = MarkValue(st, TemporaryPurpose{}, false, folder);
    return fsetxattr(fd, kMarkAttribute, bare.data(), bare.size(), 0) == 0;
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
    const bool own = fault::Fstat(fd, &held) == 0 && (S_ISREG(held.st_mode) || S_ISDIR(held.st_mode)) &&
                     flock(fd, LOCK_EX | LOCK_NB) == 0 && BearsMark(fd, held) && fault::Lstat(path.c_str(), &now) == 0 &&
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

// Whether the regular file `path` (a leftover, open as `fd`) has the same
// bytes as the regular file at `other` (links not followed).
bool SameFileAt(const std::string& path, const struct stat& st, const std::string& other)
{
    struct stat ost;
    if (other.empty() || fault::Lstat(other.c_str(), &ost) != 0 || !S_ISREG(ost.st_mode) || ost.st_size != st.st_size)
        return false;
    bool cancelled = false;
    return SameBytes(path, other, uint64_t(st.st_size), FileOpOptions{}, cancelled);
}

// Whether everything the folder tree `path` holds is at the same place
// below `other` too: each file with the same bytes, each link with the same
// target. Nothing followed, no other file system entered.
bool TreeHeldAt(const std::string& path, const std::string& other, int depth = 0)
{
    struct stat top, ost;
    if (other.empty() || depth > 64 || fault::Lstat(path.c_str(), &top) != 0 || fault::Lstat(other.c_str(), &ost) != 0 ||
        !S_ISDIR(ost.st_mode))
        return false;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        const std::string a = path + "/" + name, b = other + "/" + name;
        struct stat st;
        if (fault::Lstat(a.c_str(), &st) != 0)
            return false;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != top.st_dev || !TreeHeldAt(a, b, depth + 1))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            if (!SameFileAt(a, st, b))
                return false;
        } else if (S_ISLNK(st.st_mode)) {
            char ta[PATH_MAX], tb[PATH_MAX];
            const ssize_t na = readlink(a.c_str(), ta, sizeof ta), nb = readlink(b.c_str(), tb, sizeof tb);
            if (na < 0 || na != nb || std::memcmp(ta, tb, std::size_t(na)) != 0)
                return false;
        }
    }
    return true;
}

// Whether a folder tree holds no byte of content (only empty files and folders).
bool TreeEmpty(const std::string& path, int depth = 0)
{
    DIR* dir = depth > 64 ? nullptr : opendir(path.c_str());
    if (!dir)
        return false;
    bool empty = true;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const std::string sub = path + "/" + e->d_name;
        struct stat st;
        if (fault::Lstat(sub.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size != 0) || S_ISLNK(st.st_mode) ||
            (S_ISDIR(st.st_mode) && !TreeEmpty(sub, depth + 1))) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// Whether a proved leftover (open as `fd`) may go: only where what it holds
// is whole elsewhere, by its purpose. A copy whose source is still where it
// was (by the source's stamp; of a copy without one: a copy that never
// became whole), or whose source or destination holds the same, goes; a
// source taken aside goes where its copy holds the same; a new content that
// never became whole, or whose file stands, goes. Of a temporary whose
// purpose is not known only an empty one goes.
bool LeftoverMayGo(const std::string& path, int fd, bool folder)
{
    struct stat st;
    Mark mark;
    if (fault::Fstat(fd, &st) != 0 || !ReadMark(fd, st, path, mark))
        return false;
    if (!mark.known)
        return folder ? TreeEmpty(path) : st.st_size == 0;
    const TemporaryPurpose& purpose = mark.purpose;
    const auto heldAt = [&](const std::string& other) {
        return folder ? TreeHeldAt(path, other) : SameFileAt(path, st, other);
    };
    struct stat fst;
    switch (purpose.kind) {
    case TemporaryPurpose::Copy:
        if (purpose.otherStamp)
            return FileStampOf(purpose.other) == purpose.otherStamp || heldAt(purpose.other) ||
                   heldAt(purpose.final);
        return !mark.whole || heldAt(purpose.other) || heldAt(purpose.final);
    case TemporaryPurpose::Aside:
        return heldAt(purpose.other);
    case TemporaryPurpose::Write:
        return !mark.whole || (!purpose.final.empty() && fault::Lstat(purpose.final.c_str(), &fst) == 0);
    default:
        return false;
    }
}

// Gives a proved leftover (open and locked as `fd`) that may be the only
// whole copy of its file a name: the name its purpose gives it (a free
// numbered one beside it when that is taken), beside the leftover; of one
// whose purpose is not known, its own name without the leading dot. Never
// over another file. The mark comes off once it is named, and the line
// says where it now is.
void NameLeftover(const std::string& path, int fd)
{
    struct stat st;
    Mark mark;
    const bool marked = fault::Fstat(fd, &st) == 0 && ReadMark(fd, st, path, mark);
    const TemporaryPurpose& purpose = mark.purpose;
    const std::string folder = ParentOfNative(path);
    const std::string base = BaseName(path);
    std::string wanted = (folder == "/" ? std::string() : folder) + "/" + base.substr(1);
    if (marked && mark.known && !purpose.final.empty() && ParentOfNative(purpose.final) == folder &&
        !IsOwnTemporaryName(BaseName(purpose.final)))
        wanted = purpose.final;
    const std::string what = Shown(purpose.final.empty() ? path : purpose.final);
    int e = 0;
    std::string at;
    for (int n = 0; n < 10000 && at.empty(); ++n) {
        const std::string candidate = n == 0 ? wanted : NumberedName(wanted, n);
        e = fault::Fails(fault::kRename) ? errno : RenameNoReplaceNative(path, candidate);
        if (e == 0)
            at = candidate;
        else if (e != EEXIST && e != ENOTEMPTY)
            break;
    }
    if (at.empty()) {
        Log(what + " may be the only whole copy left by a run that did not end, and cannot be given a name (" +
            ErrorText(e) + "): it stays as " + Shown(path));
        return;
    }
    durable::Note(durable::Step::Renamed, path, at);
    UnmarkOwnTemporary(fd);
    if (marked && mark.flagsAt == 0)
        fremovexattr(fd, kLegacyPurposeAttribute);
    SyncFolderOf(at);
    InvalidateFolder(folder);
    Log(what + " was the only whole copy left by a run that did not end: kept as " + Shown(at));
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
    if (fault::Fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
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

bool MarkOwnTemporary(int fd, const TemporaryPurpose& purpose, const std::string& nativeFolder)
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
    if (!locked || fault::Fstat(fd, &st) != 0)
        return false;
    // One write: the mark replaces whatever mark the file bore (a purpose
    // stands only with the mark written with it).
    return WriteMark(fd, st, purpose, false, nativeFolder);
}

int MakeOwnTemporaryFile(const std::string& nativeFolder, const char* prefix, std::string& path,
                         const TemporaryPurpose& purpose)
{
    std::string folder = nativeFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string base = folder == "/" ? std::string("/") : folder + "/";
    // Made without a name, marked, then named: no kill finds it unmarked.
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        MarkOwnTemporary(fd, purpose, folder);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int tries = 0; tries < 100; ++tries) {
            const std::string candidate = base + prefix + RandomNameTail();
            if (!fault::Fails(fault::kLink) &&
                linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                durable::Note(durable::Step::Made, candidate);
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
    durable::Note(durable::Step::Made, name.data());
    MarkOwnTemporary(fd, purpose, folder);
    path = name.data();
    return fd;
}

void UnmarkOwnTemporary(int fd)
{
    if (fd >= 0)
        fremovexattr(fd, kMarkAttribute);
}

void SetTemporaryPurpose(int fd, const TemporaryPurpose& purpose)
{
    struct stat st;
    Mark mark;
    if (fd < 0 || fault::Fstat(fd, &st) != 0 || !ReadMark(fd, st, std::string(), mark))
        return;
    WriteMark(fd, st, purpose, false, std::string());
}

void SetTemporaryWhole(int fd)
{
    struct stat st;
    Mark mark;
    if (fd < 0 || fault::Fstat(fd, &st) != 0 || !ReadMark(fd, st, std::string(), mark) || mark.whole)
        return;
    if (mark.flagsAt != 0) {
        mark.value[mark.flagsAt] = char(static_cast<unsigned char>(mark.value[mark.flagsAt]) | kWhole);
        fsetxattr(fd, kMarkAttribute, mark.value.data(), mark.value.size(), XATTR_REPLACE);
        return;
    }
    // A mark of the version before: its purpose attribute says it.
    std::string value(4 * PATH_MAX, '\0');
    const ssize_t n = fgetxattr(fd, kLegacyPurposeAttribute, value.data(), value.size());
    if (n >= 4 && value[2] == '0') {
        value[2] = '1';
        fsetxattr(fd, kLegacyPurposeAttribute, value.data(), std::size_t(n), XATTR_REPLACE);
    }
}

bool ReadTemporaryPurpose(const std::string& nativePath, TemporaryPurpose& purpose, bool& whole)
{
    const int fd = open(nativePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    Mark mark;
    const bool known = fault::Fstat(fd, &st) == 0 && ReadMark(fd, st, nativePath, mark) && mark.known;
    close(fd);
    purpose = mark.purpose;
    whole = mark.whole;
    return known;
}

uint64_t FileStampOf(const std::string& nativePath)
{
    struct stat st;
    if (nativePath.empty() || fault::Lstat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return StampOf(st);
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
    // Still locked: no writer can come back to it meanwhile. It goes only
    // where what it holds is whole elsewhere; else it gets its name.
    if (!LeftoverMayGo(nativePath, fd, folder)) {
        NameLeftover(nativePath, fd);
        close(fd);
        return false;
    }
    const bool removed = folder ? RemoveTree(nativePath) : unlink(nativePath.c_str()) == 0;
    if (removed && !folder)
        durable::Note(durable::Step::Removed, nativePath);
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
    if (fault::Lstat(top.c_str(), &root) != 0 || !S_ISDIR(root.st_mode))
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
        if (fault::Fstat(dirfd(dir), &st) != 0 || st.st_dev != root.st_dev || !entered.insert({st.st_dev, st.st_ino}).second) {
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
                               fault::Lstat(entries.c_str(), &filesFolder) == 0 && S_ISDIR(filesFolder.st_mode);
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
                    (e->d_type == DT_UNKNOWN && fault::Lstat((base + e->d_name).c_str(), &sub) == 0 && S_ISDIR(sub.st_mode)))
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
            if (fault::Lstat((entries + "/" + name).c_str(), &entry) == 0 || errno != ENOENT)
                continue;
            const std::string record = base + name + ".trashinfo";
            const int fd = HoldProvedOwnFile(record);
            if (fd < 0)
                continue;
            // Proved and locked: the entry is looked for once more before the record goes.
            if (fault::Lstat((entries + "/" + name).c_str(), &entry) != 0 && errno == ENOENT && unlink(record.c_str()) == 0) {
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
    std::vector<unsigned char> buf(ReadBlockFor(fault::Fstat(fd, &st) == 0 ? uint64_t(st.st_size) : uint64_t(1) << 20));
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
    durable::Note(durable::Step::FileSystemSynced, ParentOfNative(group.front()->temporary));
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

// The operations a flush named the copies of, waiting for those names to be
// on the disk: then each copy's end (a moved source's delete) and the
// results. Kept whole (never moved item by item): the ends hold the places
// of the results.
struct FileOpBatch::Named {
    std::vector<Item> items;                                   // in the order given
    std::vector<std::vector<std::function<void(int)>>> ends;   // of each, its copy's end
    std::vector<dev_t> deviceOf;                               // of each named copy, its file system
    std::vector<std::vector<std::string>> foldersOf;           // of each, the folders its naming changed
    std::unique_ptr<RemovalNote> note;                         // the moved sources, until they are gone
};

FileOpBatch::FileOpBatch(std::size_t maxItems, uint64_t maxBytes) : maxItems_(std::max<std::size_t>(1, maxItems)), maxBytes_(maxBytes)
{
}

FileOpBatch::~FileOpBatch() { Flush(); }

std::size_t FileOpBatch::Waiting() const { return items_.size() + (named_ ? named_->items.size() : 0); }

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
        FlushOnce(false);
}

void FileOpBatch::Flush() { FlushOnce(true); }

// A flush: the waiting copies to the disk; the ends of those the flush
// before named, now that their names are on the disk too; these named.
// With `drain`, these too are seen through (their names flushed), else
// their ends wait for the next flush, whose write of the copies then puts
// their names on the disk in the same syncfs.
void FileOpBatch::FlushOnce(bool drain)
{
    auto next = std::make_unique<Named>();
    std::vector<Item>& items = next->items;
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
    // the rest one by one. A file system synced whole has every name given
    // on it before on the disk too.
    std::set<dev_t> synced;
    {
        std::map<dev_t, std::vector<Item*>> byDevice;
        std::vector<Item*> alone;
        for (Item* item : waiting) {
            struct stat st;
            if (item->hold.Fd() >= 0 && fault::Fstat(item->hold.Fd(), &st) == 0)
                byDevice[st.st_dev].push_back(item);
            else
                alone.push_back(item);
        }
        for (auto& [device, group] : byDevice) {
            if (SyncTogether(group))
                synced.insert(device);
            else
                alone.insert(alone.end(), group.begin(), group.end());
        }
        waiting.swap(alone);
    }
    std::atomic<std::size_t> nextToFlush{0};
    auto flushSome = [&] {
        for (std::size_t i; (i = nextToFlush++) < waiting.size();) {
            Item& item = *waiting[i];
            const int held = item.hold.Fd();
            const int fd = held >= 0 ? held : open(item.temporary.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || fault::Fails(fault::kFsync) || fsync(fd) != 0)
                item.flushError = errno ? errno : EIO;
            else
                durable::Note(durable::Step::FileSynced, item.temporary);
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

    // The copies the flush before named: their ends, now that their names
    // are on the disk (by this flush's syncfs, or their folders' flush now).
    if (named_) {
        const std::unique_ptr<Named> before = std::move(named_);
        EndNamed(*before, synced);
    }

    // The moved sources and their copies noted on the disk before the
    // first copy is named: a cut between a copy's name and its source's
    // removal is settled by the next start. Without the note, no such copy
    // is named.
    std::vector<PendingRemoval> removals;
    for (const Item& item : items)
        if (!item.temporary.empty() && !item.flushError)
            removals.insert(removals.end(), item.removal.begin(), item.removal.end());
    std::string noteRefused;
    int noteError = 0;
    if (!removals.empty()) {
        next->note = std::make_unique<RemovalNote>();
        if (!next->note->Write(removals, noteRefused))
            noteError = errno ? errno : EIO;
    }

    // Then, in the order given, each of these copies named; a moved source
    // waits for its copy's name to be on the disk (the ends of the copies).
    next->ends.resize(items.size());
    next->deviceOf.assign(items.size(), 0);
    next->foldersOf.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        FileOpResult& r = item.result;
        if (item.temporary.empty())
            continue;
        r.waiting = false;
        if (item.flushError) {
            if (unlink(item.temporary.c_str()) == 0)
                durable::Note(durable::Step::Removed, item.temporary);
            InvalidateFolder(ParentOfNative(item.temporary));
            Fail(r, item.flushError, "cannot write the copy to " + Shown(ParentOfNative(item.temporary)));
        } else if (noteError && !item.removal.empty()) {
            if (unlink(item.temporary.c_str()) == 0)
                durable::Note(durable::Step::Removed, item.temporary);
            InvalidateFolder(ParentOfNative(item.temporary));
            Fail(r, noteError, "cannot move it: " + noteRefused);
        } else if (item.name) {
            struct stat st;
            if (item.hold.Fd() >= 0 && fault::Fstat(item.hold.Fd(), &st) == 0)
                next->deviceOf[i] = st.st_dev;
            else if (fault::Lstat(ParentOfNative(item.temporary).c_str(), &st) == 0)
                next->deviceOf[i] = st.st_dev;
            t_copyEnds = &next->ends[i];
            item.name(r, item.hold);
            t_copyEnds = nullptr;
            std::vector<std::string>& folders = next->foldersOf[i];
            folders.push_back(ParentOfNative(item.temporary));
            std::string destination;
            if (!r.destination.empty() && ToNative(r.destination, destination) &&
                ParentOfNative(destination) != folders.front())
                folders.push_back(ParentOfNative(destination));
        }
        item.hold.Close();
    }
    if (drain)
        EndNamed(*next, {});
    else
        named_ = std::move(next);
}

// The names of the copies `named` holds on the disk (those on a file system
// in `synced` are: it was synced whole since they were given; else a flush
// of each folder that got one, or where they are many, one flush of each
// file system that got one); only then a moved source deleted (the ends of
// the copies, in the order given), and the results told.
void FileOpBatch::EndNamed(Named& named, const std::set<dev_t>& synced)
{
    std::vector<Item>& items = named.items;
    std::map<std::string, int> folderError;
    std::map<std::string, dev_t> deviceOf;  // a folder that got names: its file system
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (named.foldersOf[i].empty() || synced.count(named.deviceOf[i]))
            continue;
        for (const std::string& folder : named.foldersOf[i]) {
            folderError.emplace(folder, 0);
            deviceOf.emplace(folder, named.deviceOf[i]);
        }
    }
    FlushFoldersOnce(folderError, [&](const std::string& folder, dev_t& device) {
        device = deviceOf.at(folder);
        return true;
    });
    // The moved sources removed by these ends: their folders flushed once
    // each after the last of them, before any result is told.
    std::vector<std::pair<std::string, std::string>> gone;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (item.temporary.empty() || item.flushError || !item.name)
            continue;
        int e = 0;
        if (!synced.count(named.deviceOf[i]))
            for (const std::string& folder : named.foldersOf[i])
                e = e ? e : folderError[folder];
        {
            CollectSourcesGone collect(gone);
            for (auto& end : named.ends[i])
                end(e);
        }
        // A file named by its own writer (a new file of the program's).
        if (named.ends[i].empty() && e != 0 && item.result.ok) {
            item.result.ok = false;
            Fail(item.result, e, item.result.destination + " is in place but its folder cannot be flushed to the "
                                                           "disk: a power cut may still undo it");
        }
    }
    SourcesGoneDurably(gone, named.note.get());
    for (Item& item : items)
        if (item.done)
            item.done(item.result);
}

FileOpResult CarefulDelete(const std::string& path, bool toTrash, const std::string& copyElsewhere,
                           const FileOpOptions& options)
{
    FileOpResult r;
    if (!Inside(path, options.within, options, r))
        return r;
    std::string native;
    struct stat st;
    if (!ToNative(path, native) || fault::Lstat(native.c_str(), &st) != 0)
        return Fail(r, ENOENT, "cannot find " + path), r;
    if (!copyElsewhere.empty()) {
        // The copy must be a second file: never the file itself written
        // another way, nor another name of it.
        std::string copyNative;
        struct stat cst;
        if (!S_ISREG(st.st_mode))
            return Fail(r, 0, "kept " + path + ": it is no plain file"), r;
        const bool second = ToNative(copyElsewhere, copyNative) && fault::Stat(copyNative.c_str(), &cst) == 0 &&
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
    } else if (S_ISDIR(st.st_mode) && !SyncFolderOf(native)) {
        // A folder tree is gone only once its parent says so on the disk: a
        // caller that then writes a record naming it gone (a purge) must not
        // be undone by a power cut that brings the tree back.
        const int e = errno ? errno : EIO;
        InvalidateFolder(ParentOfNative(native));
        return Fail(r, e, "deleted " + path + ", but its folder cannot be flushed to the disk: a power cut may bring it back"), r;
    }
    InvalidateFolder(ParentOfNative(native));
    r.ok = true;
    return r;
}

}  // namespace plat
