#include "platform/Trash.h"

#include "platform/Drives.h"
#include "platform/Encoding.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace plat {
namespace {

bool MakeFolder(const std::string& p)
{
    struct stat st;
    if (fault::Lstat(p.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    return !fault::Fails(fault::kMkdir) && mkdir(p.c_str(), 0700) == 0;
}

// The mount point of a real native folder (links resolved: the top folder
// of the mount it lies on; a bind mount of a folder on the same disk is a
// mount of its own).
std::string TopFolder(const std::string& real)
{
    struct stat st;
    if (fault::Stat(real.c_str(), &st) != 0)
        return std::string();
    std::string cur = real;
    for (;;) {
        const std::string parent = ParentOfNative(cur);
        if (parent == cur || IsMountRoot(cur))
            return cur;
        cur = parent;
    }
}

// Writes the .trashinfo record exclusively under a free name; returns the
// name used (without extension) or "". The record is marked and locked as
// the program's own temporaries are (`hold`) until its item is in place: a
// run cut before then leaves a record that the next start proves its own
// and removes (RemoveOwnLeftovers), not one without its item.
std::string WriteInfo(const std::string& trash, const std::string& base, const std::string& original,
                      TemporaryHold& hold)
{
    SweepOwnLeftoversOnFirstWrite(trash + "/info");
    char date[32];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tmv);
    const std::string body = "[Trash Info]\nPath=" + PercentEncode(original, "/") + "\nDeletionDate=" + date + "\n";
    for (int n = 1; n < 10000; ++n) {
        std::string name = n == 1 ? base : base + "." + std::to_string(n);
        std::string info = trash + "/info/" + name + ".trashinfo";
        struct stat st;
        if (fault::Lstat((trash + "/files/" + name).c_str(), &st) == 0)
            continue;
        int fd = fault::Fails(fault::kTrashRecord | fault::kOpenForWriting)
                     ? -1
                     : open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::string();
        }
        MarkOwnTemporary(fd);
        bool ok = fault::Write(fd, body.data(), body.size(), fault::kTrashRecord | fault::kWrite) == ssize_t(body.size());
        ok = !fault::Fails(fault::kFsync) && fsync(fd) == 0 && ok;
        hold = TemporaryHold(fd);
        if (!ok) {
            unlink(info.c_str());
            hold.Close();
            return std::string();
        }
        return name;
    }
    return std::string();
}

bool PrepareTrash(const std::string& trash)
{
    return MakeFolder(trash) && MakeFolder(trash + "/files") && MakeFolder(trash + "/info");
}

}  // namespace

std::string HomeTrashFolder()
{
    return DataHomeFolder() + "/Trash";
}

std::vector<std::string> TrashFolders()
{
    std::vector<std::string> folders{HomeTrashFolder()};
    const std::string uid = std::to_string(getuid());
    for (const std::string& point : MountPoints()) {
        const std::string top = point == "/" ? std::string() : point;
        folders.push_back(top + "/.Trash-" + uid);
        folders.push_back(top + "/.Trash");
    }
    return folders;
}

bool IsTrashName(const std::string& name)
{
    if (name == ".Trash")
        return true;
    const std::string prefix = ".Trash-";
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

namespace {
// A folder that the desktop's default layout makes a user's home Trash:
// "<home>/.local/share/Trash". Another user's data folder is not known
// otherwise.
bool IsHomeTrashOfAUser(const std::string& native)
{
    static const std::string tail = "/.local/share/Trash";
    return native.size() > tail.size() && native.compare(native.size() - tail.size(), tail.size(), tail) == 0;
}

// A mount's top as TrashFoldersIn finds them: a mount point (in any
// spelling, where the disk folds case), or a folder whose place in its file
// system is a mount's root (one hidden under a later mount, or mounted
// elsewhere as well).
bool IsMountTop(const std::string& folder)
{
    if (IsMountRoot(folder))
        return true;
    const std::vector<std::string> roots = MountRootsWithin(folder);
    return std::find(roots.begin(), roots.end(), folder) != roots.end();
}

// A Trash's name in `folder`, as the folder lists it where the disk folds
// case (".trash-1000" typed for ".Trash-1000" is that Trash there).
bool IsTrashNameAt(const std::string& folder, const std::string& name)
{
    if (IsTrashName(name))
        return true;
    static const std::string head = ".TRASH";
    if (name.size() < head.size() || !EqualNoCase(std::string_view(name).substr(0, head.size()), head))
        return false;
    std::string listed;
    return FoldsCase(folder) && ListedName(folder, name, listed) && IsTrashName(listed);
}
}  // namespace

std::string TrashHolding(const std::string& nativeFolder)
{
    std::string cur = nativeFolder;
    while (cur.size() > 1 && cur.back() == '/')
        cur.pop_back();
    if (cur.empty() || cur[0] != '/')
        return std::string();
    // The home Trash by what it is on disk; not made yet, by its path.
    const std::string homePath = HomeTrashFolder();
    struct stat home;
    const bool haveHome = fault::Stat(homePath.c_str(), &home) == 0;
    std::string found;  // the highest Trash on the way up: the one the folder lies in
    for (;;) {
        const std::string parent = ParentOfNative(cur);
        struct stat st;
        const bool there = fault::Stat(cur.c_str(), &st) == 0;
        if (haveHome ? there && st.st_dev == home.st_dev && st.st_ino == home.st_ino : cur == homePath)
            found = cur;
        else if (parent != cur && IsTrashNameAt(parent, cur.substr(cur.rfind('/') + 1)) && IsMountTop(parent))
            found = cur;
        else if (there && S_ISDIR(st.st_mode) && IsHomeTrashOfAUser(cur))
            found = cur;  // another user's home Trash (or this user's under another data folder)
        if (parent == cur || parent.empty())
            break;
        cur = parent;
    }
    return found;
}

std::vector<std::string> TrashFoldersIn(const std::string& nativeFolder)
{
    std::vector<std::string> tops = MountsBelow(nativeFolder);
    std::string self = nativeFolder;
    while (self.size() > 1 && self.back() == '/')
        self.pop_back();
    if (!self.empty() && IsMountRoot(self))
        tops.insert(tops.begin(), self);
    // A mount's top by where it lies in its file system too: one hidden
    // under a later mount, or whose folder is mounted elsewhere as well.
    for (const std::string& top : MountRootsWithin(nativeFolder))
        if (std::find(tops.begin(), tops.end(), top) == tops.end())
            tops.push_back(top);
    std::vector<std::string> found;
    for (const std::string& top : tops) {
        char real[PATH_MAX];
        if (!realpath(top.c_str(), real))
            continue;
        bool kernel = false;  // the kernel's own interfaces hold no one's Trash
        for (const char* k : {"/proc", "/sys", "/dev"}) {
            const std::size_t n = std::strlen(k);
            kernel = kernel || (std::strncmp(real, k, n) == 0 && (real[n] == 0 || real[n] == '/'));
        }
        if (kernel)
            continue;
        DIR* dir = opendir(top.c_str());
        if (!dir)
            continue;  // a file mounted, or a folder that cannot be read
        while (struct dirent* e = readdir(dir)) {
            if (!IsTrashName(e->d_name))
                continue;
            const std::string path = (top == "/" ? std::string() : top) + "/" + e->d_name;
            struct stat st;
            if (fault::Lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                found.push_back(path);
        }
        closedir(dir);
    }
    return found;
}

bool MoveToTrash(const std::string& path, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    std::string native;
    struct stat st;
    if (!ToNative(path, native) || fault::Lstat(native.c_str(), &st) != 0)
        return fail("it does not exist");
    if (native[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return fail("no current folder");
        native = std::string(cwd) + "/" + native;
    }
    const std::string base = native.substr(native.rfind('/') + 1);
    // The item lies where its folder really is: a folder reached through a
    // link (the record's folder a link into another disk, say) is on the
    // volume the link leads to, not on the link's. Its Trash is that
    // volume's, and the path it records lies there.
    char realParent[PATH_MAX];
    if (!realpath(ParentOfNative(native).c_str(), realParent))
        return fail("its folder cannot be found (" + ErrorText(errno) + ")");
    const std::string real = (std::string(realParent) == "/" ? std::string() : std::string(realParent)) + "/" + base;
    // An item whose folder cannot be written (a read-only mount, no right
    // to write there) cannot leave it: nothing is copied to the Trash.
    // A folder's own contents the same.
    for (const std::string& folder : {ParentOfNative(native), S_ISDIR(st.st_mode) ? native : std::string()}) {
        if (!folder.empty() && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            const int e = errno;
            const std::string shown = WindowsPath(folder).empty() ? folder : WindowsPath(folder);
            return fail("the folder " + shown + " cannot be written (" + ErrorText(e) + "): it stays where it is");
        }
    }

    // The home Trash when it is on the item's volume, else the volume's own.
    std::string home = HomeTrashFolder();
    std::string homeParent = ParentOfNative(home);
    CreateDirectories(WindowsPath(homeParent));
    struct stat hst;
    std::string trash;
    std::string recorded = native;
    if (fault::Stat(homeParent.c_str(), &hst) == 0 && hst.st_dev == st.st_dev) {
        trash = home;
    } else {
        std::string top = TopFolder(realParent);
        std::string candidate = (top == "/" ? std::string() : top) + "/.Trash-" + std::to_string(getuid());
        if (!top.empty() && PrepareTrash(candidate)) {
            trash = candidate;
            // Paths in a volume's Trash are relative to its top folder.
            recorded = top == "/" ? real.substr(1) : real.substr(top.size() + 1);
        } else {
            trash = home;  // the item is copied there
        }
    }
    if (!PrepareTrash(trash))
        return fail("the Trash folder " + trash + " cannot be made");
    TemporaryHold record;  // the record's mark and lock, until its item is in place
    std::string name = WriteInfo(trash, base, recorded, record);
    if (name.empty())
        return fail("the Trash record cannot be written");
    const std::string target = trash + "/files/" + name;
    const std::string info = trash + "/info/" + name + ".trashinfo";
    // The one careful path: a rename where the kernel takes one, else
    // (another volume, or only another mount) a verified copy and the
    // item's delete. What cannot leave its folder after all (made
    // read-only meanwhile, a file opened) stays there whole, and the Trash
    // keeps no copy of it.
    FileOpOptions o;
    o.clash = ClashPolicy::Fail;
    o.takeBack = true;
    FileOpResult r = CarefulMove(path, WindowsPath(target), o);
    if (!r.ok && !r.sourceLeft) {
        unlink(info.c_str());
        return fail(r.error);
    }
    // The item is in place; or, a part of it not put back, its copy stays
    // in the Trash with its record.
    record.Named();
    return r.ok || fail(r.error);
}

}  // namespace plat
