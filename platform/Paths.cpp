#include "platform/Paths.h"

#include "platform/Drives.h"
#include "platform/Encoding.h"
#include "platform/ProfileIni.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plat {
namespace {

// The path layer's state is made on first use and never destroyed: what
// runs while the process ends (an exit handler that removes the run's
// folders, a static's destructor, a thread not yet ended) still finds its
// paths, whatever was made first or is destroyed before it.

// ---- drive map ----
std::shared_mutex& DriveMutex()
{
    static auto* m = new std::shared_mutex;
    return *m;
}
std::map<char, std::string>& Drives()
{
    static auto* d = new std::map<char, std::string>{{'Z', "/"}};
    return *d;
}
// The program's own folders (its folder, the run's temporary folder) and
// the letter that reaches each when no drive of the map covers it (0: none
// chosen yet). Not part of the map: no form given for the shared files
// uses them.
struct OwnDrive {
    std::string root;
    char letter = 0;
};
std::array<OwnDrive, 3>& Own()
{
    static auto* o = new std::array<OwnDrive, 3>;
    return *o;
}

char UpperLetter(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsSep(char c)
{
    return c == '\\' || c == '/';
}

// Native folder without a trailing "/" (except the root itself).
std::string CleanRoot(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// ---- folder scan cache ----
// A folder's scan stays valid as long as the folder is the same (device,
// inode) and nothing in it changed. On local file systems each cached folder
// is watched (inotify): the kernel queues every entry made, removed or
// renamed there before the call that did it returns, so the scan follows
// those events, whoever made the change, and is never read again for it.
// Where no watch can be set (network and FUSE file systems, whose remote
// changes are not reported, or no watches left) the folder's change time
// decides, and a scan of a folder changed within the last seconds is used
// once and not kept (another change in the same clock tick would not show).
struct FolderScan {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    int wd = -1;               // the folder's watch; -1: none
    bool changedByEvents = false;  // events changed it since the change time was taken
    // Its path is not where it lies (a link on the way, or not known): a
    // mount anywhere may have covered or bared it.
    bool throughLink = true;
    // Upper-cased Windows-1252 name -> native names in byte order.
    std::unordered_map<std::string, std::vector<std::string>> names;
};

std::mutex& CacheMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_map<std::string, FolderScan>& Cache()
{
    static auto* c = new std::unordered_map<std::string, FolderScan>;
    return *c;
}
// The watch descriptor, and the cached folders each watch serves (two paths
// may name one folder).
struct Watches {
    int fd = -1;
    bool unavailable = false;
    std::unordered_map<int, std::vector<std::string>> folders;
    // What lies above the drive roots: each folder above a root is watched
    // for its own move or removal, and the mount table for any change, so a
    // root that comes to name another folder is noticed without a look at
    // it. One wait on `poll` (inotify and mount table) tells whether there
    // is anything to read.
    int poll = -1;
    int mounts = -1;
    bool rootsUnwatchable = false;
    std::unordered_set<int> aboveRoots;  // watches of folders above a root
    std::unordered_set<std::string> watchedRoots;
};
Watches& TheWatches()
{
    static auto* w = new Watches;
    return *w;
}
// Resolved look-ups: the exact-case form of a path that does not exist as
// given -> the native path the walk found (a path that does not exist yet
// included: it must be remembered too, or each look-up of it walks every
// part again). Each holds the watches of the folders it went through with
// their generation; an entry made, removed or renamed in one of them, or the
// folder forgotten, moves its generation and the look-up is walked again.
struct Resolved {
    std::string native;
    bool missing = false;  // a part was not found: the path does not exist
    std::vector<std::pair<int, uint64_t>> folders;  // watch, generation
};
std::unordered_map<std::string, Resolved>& ResolvedPaths()
{
    static auto* r = new std::unordered_map<std::string, Resolved>;
    return *r;
}
std::unordered_map<int, uint64_t>& Generations()
{
    static auto* g = new std::unordered_map<int, uint64_t>;
    return *g;
}
uint64_t g_lastGeneration = 0;  // under CacheMutex; never repeats
constexpr std::size_t kMaxResolvedPaths = 65536;

void MoveGeneration(int wd)
{
    if (wd >= 0)
        Generations()[wd] = ++g_lastGeneration;
}
uint64_t GenerationOf(int wd)
{
    auto& gens = Generations();
    auto it = gens.find(wd);
    if (it == gens.end())
        it = gens.emplace(wd, ++g_lastGeneration).first;
    return it->second;
}

constexpr std::size_t kMaxCachedFolders = 8192;
// Watches are shared with every program of the user (file managers, editors):
// at most this many are held; past it the scans start afresh.
constexpr std::size_t kMaxWatchedFolders = 1024;
// A folder changed this recently may change again within the same tick of
// the file-system clock: an unwatched folder's scan is used once and not kept.
constexpr time_t kRacySeconds = 2;
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose changes made elsewhere are not reported to a watch.
bool WatchesSeeEveryChange(const std::string& folder)
{
    struct statfs fs;
    if (statfs(folder.c_str(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x73757245UL:  // Coda
    case 0x5346414FUL:  // AFS
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x47504653UL:  // GPFS
    case 0x013111A8UL:  // IBRIX
    case 0x0BD00BD0UL:  // Lustre
        return false;
    default:
        return true;
    }
}

bool HasWindowsForm(const char* name, std::string& cp)
{
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
        return false;
    return NativeNameToWindows(name, cp);  // else no Windows-form path can name it faithfully
}

void AddName(FolderScan& scan, const std::string& name, const std::string& cp)
{
    auto& list = scan.names[UpperCp1252(cp)];
    auto at = std::lower_bound(list.begin(), list.end(), name);
    if (at == list.end() || *at != name)
        list.insert(at, name);
}

void RemoveName(FolderScan& scan, const std::string& name, const std::string& cp)
{
    auto it = scan.names.find(UpperCp1252(cp));
    if (it == scan.names.end())
        return;
    auto& list = it->second;
    auto at = std::lower_bound(list.begin(), list.end(), name);
    if (at != list.end() && *at == name)
        list.erase(at);
    if (list.empty())
        scan.names.erase(it);
}

// Forgets one cached folder (its watch too, when no other path uses it).
void ForgetFolder(std::unordered_map<std::string, FolderScan>::iterator it)
{
    auto& watches = TheWatches();
    const int wd = it->second.wd;
    const std::string key = it->first;
    Cache().erase(it);
    if (wd < 0)
        return;
    MoveGeneration(wd);
    auto w = watches.folders.find(wd);
    if (w == watches.folders.end())
        return;
    auto& keys = w->second;
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
    if (keys.empty()) {
        if (!watches.aboveRoots.count(wd))  // still needed above a root
            inotify_rm_watch(watches.fd, wd);
        watches.folders.erase(w);
    }
}

std::string Join(const std::string& folder, const std::string& part)
{
    if (folder.empty())
        return part;
    if (folder.back() == '/')
        return folder + part;
    return folder + "/" + part;
}

// Forgets the cached folders at and below `key` (a folder gone or moved:
// the paths below it name other folders now, or none).
void ForgetTree(const std::string& key)
{
    const std::string below = key == "/" ? key : key + "/";
    std::vector<std::string> gone;
    for (const auto& [k, scan] : Cache())
        if (k == key || k.compare(0, below.size(), below) == 0)
            gone.push_back(k);
    for (const auto& k : gone)
        if (auto it = Cache().find(k); it != Cache().end())
            ForgetFolder(it);
}

// The drive roots as last seen: a root that names another folder now (it,
// or a folder above it, was moved or replaced) makes every scan start afresh,
// since no watch below it tells.
std::unordered_map<std::string, std::pair<dev_t, ino_t>>& Roots()
{
    static auto* r = new std::unordered_map<std::string, std::pair<dev_t, ino_t>>;
    return *r;
}
void ForgetAllFolders();
bool RootWatched(const std::string& root)
{
    return TheWatches().watchedRoots.count(root) != 0;
}
bool WatchAboveRoot(const std::string& root);
void CheckRoot(const std::string& root)
{
    if (RootWatched(root))
        return;  // a change above it or of the mounts would have been reported
    WatchAboveRoot(root);  // before the look: a change after it is reported
    struct stat st;
    const bool there = stat(root.c_str(), &st) == 0;
    const std::pair<dev_t, ino_t> id = there ? std::make_pair(st.st_dev, st.st_ino) : std::make_pair(dev_t(0), ino_t(0));
    auto [it, added] = Roots().emplace(root, id);
    if (!added && it->second != id) {
        ForgetAllFolders();
        Roots()[root] = id;
        WatchAboveRoot(root);
    }
}

// Forgets every cached folder and every watch.
void ForgetAllFolders()
{
    Cache().clear();
    ResolvedPaths().clear();
    Generations().clear();
    auto& watches = TheWatches();
    if (watches.fd >= 0)
        close(watches.fd);  // drops its watches and queued events (and leaves the wait)
    watches.fd = -1;
    watches.folders.clear();
    watches.aboveRoots.clear();
    watches.watchedRoots.clear();
}

// Reads the mount table to its end: its change is then reported again only
// when it changes again.
uint64_t g_mountsSeen = 0;  // under CacheMutex: the mount table's generation the scans hold for
void ReadMounts(int fd)
{
    char buf[8192];
    if (lseek(fd, 0, SEEK_SET) != 0)
        return;
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// After a change of the mount table: forgets the cached folders it may have
// changed, those at or below a mount point that changed and those whose
// path passes a link, or all of them where the change cannot be told or a
// drive root may name another folder now. A mount elsewhere keeps the rest.
void ForgetMountedOver()
{
    uint64_t now = 0;
    const MountChanges changed = MountChangesSince(g_mountsSeen, &now);
    g_mountsSeen = now;
    if (!changed.Any())
        return;
    bool roots = !changed.known;
    for (const auto& [root, id] : Roots())
        roots = roots || changed.Touch(root);
    if (roots) {
        ForgetAllFolders();
        return;
    }
    std::vector<std::string> gone;
    for (const auto& [key, scan] : Cache())
        if (scan.throughLink || changed.Touch(key))
            gone.push_back(key);
    for (const auto& key : gone)
        if (auto it = Cache().find(key); it != Cache().end())
            ForgetFolder(it);
}

// A look-up batch of this thread (LookupBatch): its depth, and the count of
// our own changes (plus one) when it last read the events; 0: not yet.
thread_local int tBatchDepth = 0;
thread_local uint64_t tBatchDrainedAt = 0;
std::atomic<uint64_t> gOwnChanges{0};

// Applies the queued events to the cached folders.
void ApplyEvents()
{
    if (tBatchDepth > 0) {
        const uint64_t mark = gOwnChanges.load(std::memory_order_acquire) + 1;
        if (tBatchDrainedAt == mark)
            return;  // read once in this batch, and nothing changed by us since
        tBatchDrainedAt = mark;
    }
    auto& watches = TheWatches();
    if (watches.fd < 0)
        return;
    if (watches.poll >= 0) {
        struct epoll_event ready[2];
        const int n = epoll_wait(watches.poll, ready, 2, 0);
        bool events = n < 0;  // interrupted: read them anyway
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == watches.mounts) {
                // A file system mounted or unmounted: the folders it covers
                // or bares name other folders now.
                ReadMounts(watches.mounts);
                ForgetMountedOver();
                if (watches.fd < 0)
                    return;  // all forgotten
                continue;
            }
            events = true;
        }
        if (!events)
            return;
    }
    alignas(struct inotify_event) char buf[16384];
    std::string cp;
    for (;;) {
        ssize_t got = read(watches.fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;  // EAGAIN: nothing more queued
        for (char* p = buf; p < buf + got;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                ForgetAllFolders();  // events were lost
                return;
            }
            if ((ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) &&
                watches.aboveRoots.count(ev->wd)) {
                ForgetAllFolders();  // a folder above a root moved or went away
                return;
            }
            auto w = watches.folders.find(ev->wd);
            if (w == watches.folders.end())
                continue;
            if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // The folder went away or moved: its path names something else now.
                const std::vector<std::string> keys = w->second;
                for (const auto& key : keys) {
                    auto it = Cache().find(key);
                    if (it != Cache().end() && it->second.wd == ev->wd)
                        ForgetTree(key);
                }
                continue;
            }
            if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_DELETE | IN_MOVED_FROM)) && ev->len > 0) {
                // A sub-folder gone or moved away: so are the folders below it.
                const std::vector<std::string> keys = w->second;
                for (const auto& key : keys)
                    ForgetTree(Join(key, ev->name));
                w = watches.folders.find(ev->wd);
                if (w == watches.folders.end())
                    continue;
            }
            if (ev->len == 0 || !HasWindowsForm(ev->name, cp))
                continue;
            MoveGeneration(ev->wd);
            const bool added = ev->mask & (IN_CREATE | IN_MOVED_TO);
            const bool removed = ev->mask & (IN_DELETE | IN_MOVED_FROM);
            for (const auto& key : w->second) {
                auto it = Cache().find(key);
                if (it == Cache().end() || it->second.wd != ev->wd)
                    continue;
                // A name that left is gone only when it is not there now: two
                // files swapped in one step (a replace that must find the
                // file it read) show as each name leaving after it came.
                struct stat there;
                if (removed && lstat(Join(key, ev->name).c_str(), &there) == 0)
                    AddName(it->second, ev->name, cp);
                else if (added)
                    AddName(it->second, ev->name, cp);
                else if (removed)
                    RemoveName(it->second, ev->name, cp);
                it->second.changedByEvents = true;
            }
        }
    }
}

// The inotify descriptor, opened when needed and added to the wait.
bool OpenWatches()
{
    auto& watches = TheWatches();
    if (watches.fd >= 0)
        return true;
    if (watches.unavailable)
        return false;
    watches.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watches.fd < 0) {
        watches.unavailable = true;
        return false;
    }
    if (watches.poll < 0 && !watches.rootsUnwatchable) {
        watches.poll = epoll_create1(EPOLL_CLOEXEC);
        watches.mounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        struct epoll_event mountsChange {};
        mountsChange.events = EPOLLPRI;
        mountsChange.data.fd = watches.mounts;
        if (watches.poll < 0 || watches.mounts < 0 ||
            epoll_ctl(watches.poll, EPOLL_CTL_ADD, watches.mounts, &mountsChange) != 0) {
            if (watches.poll >= 0)
                close(watches.poll);
            if (watches.mounts >= 0)
                close(watches.mounts);
            watches.poll = watches.mounts = -1;
            watches.rootsUnwatchable = true;  // roots are looked at on each walk
        } else {
            g_mountsSeen = MountGeneration();
            ReadMounts(watches.mounts);
        }
    }
    if (watches.poll >= 0) {
        struct epoll_event queued {};
        queued.events = EPOLLIN;
        queued.data.fd = watches.fd;
        if (epoll_ctl(watches.poll, EPOLL_CTL_ADD, watches.fd, &queued) != 0) {
            close(watches.poll);
            close(watches.mounts);
            watches.poll = watches.mounts = -1;
            watches.rootsUnwatchable = true;
        }
    }
    return true;
}

// Watches the folders above `root` for their own move or removal (the root
// itself is watched with its scan); afterwards the root needs no look to
// know it still names the folder seen. False when they cannot be watched.
bool WatchAboveRoot(const std::string& root)
{
    auto& watches = TheWatches();
    if (watches.watchedRoots.count(root))
        return true;
    if (root.empty() || root[0] != '/' || !OpenWatches() || watches.poll < 0 || !WatchesSeeEveryChange(root))
        return false;
    std::vector<int> added;
    for (std::size_t slash = root.rfind('/'); slash != std::string::npos && slash > 0;
         slash = root.rfind('/', slash - 1)) {
        const std::string above = root.substr(0, slash);
        const int wd = inotify_add_watch(watches.fd, above.c_str(),
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD);
        if (wd < 0)
            return false;
        added.push_back(wd);
    }
    if (root != "/") {
        const int wd = inotify_add_watch(watches.fd, "/", IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD);
        if (wd < 0)
            return false;
        added.push_back(wd);
    }
    watches.aboveRoots.insert(added.begin(), added.end());
    watches.watchedRoots.insert(root);
    return true;
}

// Starts watching `folder` for the scan stored under `key`; -1 when it cannot.
int WatchFolder(const std::string& key, const std::string& folder)
{
    auto& watches = TheWatches();
    if (watches.unavailable || !WatchesSeeEveryChange(folder))
        return -1;
    if (!OpenWatches())
        return -1;
    const int wd = inotify_add_watch(watches.fd, folder.c_str(), kWatchMask);
    if (wd < 0)
        return -1;  // e.g. no watches left: the change time decides
    auto& keys = watches.folders[wd];
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(key);
    return wd;
}

bool ScanFolder(const std::string& folder, FolderScan& scan)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    // The folder as opened, its change time taken before its entries.
    struct stat st;
    if (fstat(dirfd(dir), &st) != 0) {
        closedir(dir);
        return false;
    }
    scan.dev = st.st_dev;
    scan.ino = st.st_ino;
    scan.mtime = st.st_mtim;
    scan.names.clear();
    std::string cp;
    while (struct dirent* e = readdir(dir)) {
        if (HasWindowsForm(e->d_name, cp))
            scan.names[UpperCp1252(cp)].emplace_back(e->d_name);
    }
    closedir(dir);
    for (auto& [k, v] : scan.names)
        if (v.size() > 1)
            std::sort(v.begin(), v.end());
    return true;
}

// Whether a folder's path passes a link (the folder itself, or one above
// it as the cache knows it; one not known is looked at as a whole).
bool PassesLink(const std::string& folder)
{
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return true;
    const std::string parent = ParentOfNative(folder);
    if (parent != folder && !parent.empty())
        if (auto it = Cache().find(parent); it != Cache().end())
            return it->second.throughLink;
    char real[PATH_MAX];
    return !realpath(folder.c_str(), real) || folder != real;
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Finds `partUtf8` (upper-cased Windows-1252 form `upper`) in `folder`
// without regard to case. Returns false when there is no such entry.
// The watch and generation of the scan used go to `folders` (watch -1 when
// the scan is not watched).
// `eventsRead`: the queued events were applied at the start of this walk.
bool FindInFolder(const std::string& folder, const std::string& partUtf8, const std::string& upper,
                  std::string& found, std::vector<std::pair<int, uint64_t>>& folders, bool& eventsRead)
{
    std::unique_lock<std::mutex> lock(CacheMutex());
    auto& cache = Cache();
    if (!eventsRead) {
        ApplyEvents();
        eventsRead = true;
    }
    auto it = cache.find(folder);
    if (it != cache.end() && it->second.wd >= 0) {
        // A watched folder's scan follows its events, and its watch reports
        // the folder itself gone or moved: no look at the folder needed.
        const FolderScan& s = it->second;
        folders.emplace_back(s.wd, GenerationOf(s.wd));
        auto n = s.names.find(upper);
        if (n == s.names.end())
            return false;
        found = n->second.front();
        for (const auto& name : n->second)
            if (name == partUtf8)
                found = name;
        return true;
    }
    lock.unlock();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    lock.lock();
    it = cache.find(folder);
    // A folder last changed seconds ago that has not changed since needs no
    // events read; the others are brought up to date first.
    const bool settled = it != cache.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
                         SameTime(it->second.mtime, st.st_mtim) &&
                         time(nullptr) - st.st_mtim.tv_sec > kRacySeconds;
    if (!settled) {
        ApplyEvents();
        it = cache.find(folder);
    }
    bool fresh = settled;
    if (!fresh && it != cache.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
        FolderScan& s = it->second;
        if (SameTime(s.mtime, st.st_mtim)) {
            fresh = true;
        } else if (s.wd >= 0 && s.changedByEvents) {
            fresh = true;  // the change time moved with the changes the watch reported
            s.mtime = st.st_mtim;
        }
        s.changedByEvents = false;
    }
    FolderScan local;
    const FolderScan* scan = nullptr;
    if (fresh) {
        scan = &it->second;
    } else {
        if (it != cache.end())
            ForgetFolder(it);
        if (cache.size() >= kMaxCachedFolders || TheWatches().folders.size() >= kMaxWatchedFolders)
            ForgetAllFolders();
        // Watched before it is read: a change in between shows as an event.
        local.wd = WatchFolder(folder, folder);
        local.throughLink = PassesLink(folder);
        if (!ScanFolder(folder, local)) {
            if (local.wd >= 0)
                ForgetFolder(cache.emplace(folder, std::move(local)).first);
            return false;
        }
        if (local.wd >= 0 || time(nullptr) - local.mtime.tv_sec > kRacySeconds) {
            auto& slot = cache[folder];
            slot = std::move(local);
            scan = &slot;
        } else {
            scan = &local;
        }
    }
    if (scan == &local || scan->wd < 0)
        folders.emplace_back(-1, 0);
    else
        folders.emplace_back(scan->wd, GenerationOf(scan->wd));
    auto n = scan->names.find(upper);
    if (n == scan->names.end())
        return false;
    for (const auto& name : n->second) {
        if (name == partUtf8) {
            found = name;
            return true;
        }
    }
    found = n->second.front();
    return true;
}

void AppendPart(std::string& path, const std::string& part)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += part;
}


// The Windows form of a native path on `drives` (the drive whose folder is
// the longest prefix); the caller holds DriveMutex.
bool FormOnDrives(const std::map<char, std::string>& drives, const std::string& nativeIn, std::string& winPath)
{
    winPath.clear();
    if (nativeIn.empty())
        return false;
    std::string abs = nativeIn;
    if (abs[0] != '/') {
        char buf[4096];
        if (!getcwd(buf, sizeof buf))
            return false;
        abs = Join(buf, abs);
    }
    // Normalise by text.
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < abs.size()) {
        while (pos < abs.size() && abs[pos] == '/')
            ++pos;
        std::size_t end = abs.find('/', pos);
        if (end == std::string::npos)
            end = abs.size();
        if (end > pos) {
            std::string part = abs.substr(pos, end - pos);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (part != ".") {
                parts.push_back(std::move(part));
            }
        }
        pos = end;
    }
    // The drive whose root is the longest prefix (in parts).
    char bestLetter = 0;
    std::size_t bestDepth = 0;
    {
        for (const auto& [letter, root] : drives) {
            std::vector<std::string> rootParts;
            std::size_t rp = 0;
            while (rp < root.size()) {
                while (rp < root.size() && root[rp] == '/')
                    ++rp;
                std::size_t end = root.find('/', rp);
                if (end == std::string::npos)
                    end = root.size();
                if (end > rp)
                    rootParts.push_back(root.substr(rp, end - rp));
                rp = end;
            }
            if (rootParts.size() > parts.size())
                continue;
            if (!std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
                continue;
            if (bestLetter == 0 || rootParts.size() > bestDepth ||
                (rootParts.size() == bestDepth && letter < bestLetter)) {
                bestLetter = letter;
                bestDepth = rootParts.size();
            }
        }
    }
    if (bestLetter == 0)
        return false;
    std::string out(1, bestLetter);
    out += ":\\";
    std::string cp;
    for (std::size_t i = bestDepth; i < parts.size(); ++i) {
        if (!NativeNameToWindows(parts[i], cp))
            return false;
        if (i > bestDepth)
            out += '\\';
        out += cp;
    }
    winPath = std::move(out);
    return true;
}

}  // namespace

// ---- drive map ----
void SetDrive(char letter, const std::string& nativeRoot)
{
    if (!IsLetter(letter))
        return;
    std::unique_lock<std::shared_mutex> lock(DriveMutex());
    if (nativeRoot.empty())
        Drives().erase(UpperLetter(letter));
    else
        Drives()[UpperLetter(letter)] = CleanRoot(nativeRoot);
}

std::string GetDriveRoot(char letter)
{
    std::shared_lock<std::shared_mutex> lock(DriveMutex());
    auto it = Drives().find(UpperLetter(letter));
    return it == Drives().end() ? std::string() : it->second;
}

std::map<char, std::string> GetDriveMap()
{
    std::shared_lock<std::shared_mutex> lock(DriveMutex());
    return Drives();
}

void SetDriveMap(const std::map<char, std::string>& map)
{
    std::unique_lock<std::shared_mutex> lock(DriveMutex());
    Drives().clear();
    for (const auto& [l, r] : map)
        if (IsLetter(l) && !r.empty())
            Drives()[UpperLetter(l)] = CleanRoot(r);
}

void ResetDriveMap()
{
    SetDriveMap({{'Z', "/"}});
}

int LoadDriveMap(const std::string& iniPath)
{
    int count = 0;
    for (const auto& [key, value] : ProfileSection("Drives", iniPath)) {
        if (key.size() != 1 || !IsLetter(key[0]))
            continue;
        // The value is a native folder (UTF-8), optionally in quotes; an
        // empty value unmaps the letter.
        std::string root = value;
        if (root.size() >= 2 && root.front() == '"' && root.back() == '"')
            root = root.substr(1, root.size() - 2);
        SetDrive(key[0], root);
        ++count;
    }
    return count;
}

// ---- mapping ----
bool IsUncPath(const std::string& p)
{
    return p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]) && !(p.size() >= 4 && p[2] == '?' && IsSep(p[3]));
}

bool ToNative(const std::string& winPathIn, std::string& native)
{
    bool missing = false;
    return ToNative(winPathIn, native, missing);
}

bool ToNative(const std::string& winPathIn, std::string& native, bool& knownMissing)
{
    knownMissing = false;
    native.clear();
    std::string p = winPathIn;
    // Long-path prefix.
    if (p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && (p[2] == '?' || p[2] == '.') && IsSep(p[3])) {
        p.erase(0, 4);
        if (p.size() >= 4 && (p.compare(0, 4, "UNC\\") == 0 || p.compare(0, 4, "unc\\") == 0))
            return false;
    }
    if (p.empty() || IsUncPath(p))
        return false;

    std::string root;
    std::size_t pos = 0;
    if (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':') {
        root = GetDriveRoot(p[0]);
        if (root.empty()) {
            std::shared_lock<std::shared_mutex> lock(DriveMutex());
            for (const OwnDrive& own : Own())
                if (own.letter != 0 && own.letter == UpperLetter(p[0]))
                    root = own.root;
        }
        if (root.empty())
            return false;
        pos = 2;
    } else if (IsSep(p[0])) {
        root = GetDriveRoot('Z');
        if (root.empty())
            return false;
    }
    // else: relative to the current folder (root stays "").

    std::vector<std::string> parts;
    std::size_t n = p.size();
    while (pos < n) {
        while (pos < n && IsSep(p[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < n && !IsSep(p[end]))
            ++end;
        if (end > pos) {
            std::string part = p.substr(pos, end - pos);
            if (part == ".") {
            } else if (part == "..") {
                if (!parts.empty() && parts.back() != "..")
                    parts.pop_back();
                else if (root.empty())
                    parts.push_back(part);  // relative path climbing up
            } else if (part.find_first_not_of('.') != std::string::npos) {
                // As Windows and Wine read names: trailing dots and blanks
                // are not part of the name ("Vol. " is "Vol").
                while (!part.empty() && (part.back() == '.' || part.back() == ' '))
                    part.pop_back();
                if (!part.empty())
                    parts.push_back(std::move(part));
            }
        }
        pos = end;
    }

    std::string exact = root;
    for (const auto& part : parts)
        AppendPart(exact, Cp1252ToUtf8(part));
    if (exact.empty())
        exact.assign(1, '.');

    // Walked before, and nothing changed in the folders walked since (the
    // file made since under its exact name included: an entry made there).
    // Or the folder holding it is known (cached and watched, as is every
    // folder from the drive root to it): its listing tells at once whether
    // the name is there, and under which case.
    const bool absolute = exact[0] == '/';
    if (absolute && !root.empty() && !parts.empty()) {
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto& resolved = ResolvedPaths();
        const std::string parent = ParentOfNative(exact);
        if (resolved.count(exact) || Cache().count(parent)) {
            ApplyEvents();
            CheckRoot(root);  // no look at it while what lies above it is watched
            auto it = resolved.find(exact);
            if (it != resolved.end()) {
                bool same = true;
                for (const auto& [wd, gen] : it->second.folders)
                    same = same && GenerationOf(wd) == gen;
                if (same) {
                    native = it->second.native;
                    knownMissing = it->second.missing;
                    return true;
                }
                resolved.erase(it);
            }
            std::string cp;
            const std::string last = Cp1252ToUtf8(parts.back());
            if (RootWatched(root) && HasWindowsForm(last.c_str(), cp)) {
                const FolderScan* scan = nullptr;
                std::string folder = root;
                for (std::size_t i = 0;; ++i) {
                    auto f = Cache().find(folder);
                    if (f == Cache().end() || f->second.wd < 0)
                        break;
                    if (i + 1 == parts.size()) {
                        scan = &f->second;
                        break;
                    }
                    AppendPart(folder, Cp1252ToUtf8(parts[i]));
                }
                if (scan) {
                    auto n = scan->names.find(UpperCp1252(cp));
                    if (n == scan->names.end()) {
                        native = exact;
                        knownMissing = true;
                        return true;
                    }
                    const std::string* found = &n->second.front();
                    for (const auto& name : n->second)
                        if (name == last)
                            found = &name;
                    native = Join(parent, *found);
                    return true;
                }
            }
        }
    }

    // Fast path: the exact name exists.
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) {
        native = exact;
        return true;
    }

    // Resolve each part without regard to case; what does not exist stays.
    std::string cur = root;
    bool missing = false;
    std::string found;
    std::vector<std::pair<int, uint64_t>> folders;
    bool eventsRead = false;
    if (!root.empty()) {
        std::lock_guard<std::mutex> lock(CacheMutex());
        CheckRoot(root);
    }
    for (const auto& part : parts) {
        std::string utf8 = Cp1252ToUtf8(part);
        if (!missing && part != "..") {
            const std::string folder = cur.empty() ? std::string(".") : cur;
            if (FindInFolder(folder, utf8, UpperCp1252(part), found, folders, eventsRead)) {
                AppendPart(cur, found);
                continue;
            }
            missing = true;
        }
        AppendPart(cur, utf8);
    }
    native = cur.empty() ? std::string(".") : cur;
    knownMissing = missing;
    // Remembered only when every folder walked is watched (a relative path
    // depends on the current folder: never remembered).
    if (absolute && !folders.empty() &&
        std::none_of(folders.begin(), folders.end(), [](const auto& f) { return f.first < 0; })) {
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto& resolved = ResolvedPaths();
        if (resolved.size() >= kMaxResolvedPaths)
            resolved.clear();
        resolved[exact] = Resolved{native, missing, std::move(folders)};
    }
    return true;
}

bool ListedName(const std::string& nativeFolder, const std::string& nameUtf8, std::string& listed)
{
    std::string cp;
    if (nativeFolder.empty() || !HasWindowsForm(nameUtf8.c_str(), cp))
        return false;
    std::vector<std::pair<int, uint64_t>> folders;
    bool eventsRead = false;
    return FindInFolder(CleanRoot(nativeFolder), nameUtf8, UpperCp1252(cp), listed, folders, eventsRead);
}

std::string NativePath(const std::string& winPath)
{
    std::string native;
    ToNative(winPath, native);
    return native;
}

std::string ResolvedNativePath(const std::string& winPath)
{
    std::string native;
    if (!ToNative(winPath, native))
        return {};
    char real[PATH_MAX];
    if (realpath(native.c_str(), real))
        return real;
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return native;
}

bool ToWindows(const std::string& native, std::string& winPath)
{
    std::shared_lock<std::shared_mutex> lock(DriveMutex());
    return FormOnDrives(Drives(), native, winPath);
}

std::string DataHomeFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/')
        return data;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

std::string UserDataFolder()
{
    return DataHomeFolder() + "/NimbarCheck";
}

bool ToWindowsOwn(const std::string& native, std::string& winPath)
{
    if (ToWindows(native, winPath))
        return true;
    std::unique_lock<std::shared_mutex> lock(DriveMutex());
    auto& owns = Own();
    const auto taken = [&](char l) {
        return Drives().count(l) != 0 ||
               std::any_of(owns.begin(), owns.end(), [l](const OwnDrive& o) { return o.letter == l; });
    };
    for (OwnDrive& own : owns) {
        if (own.root.empty())
            continue;
        // A letter the map leaves free; taken again should the map take it.
        if (own.letter == 0 || Drives().count(own.letter)) {
            own.letter = 0;
            char free = 0;
            for (char l = 'Y'; l >= 'A' && free == 0; --l)
                if (!taken(l))
                    free = l;
            if (free == 0)
                continue;
            own.letter = free;
        }
        if (FormOnDrives({{own.letter, own.root}}, native, winPath))
            return true;
    }
    return false;
}

void KeepOwnFolderReachable(const std::string& nativeFolder, OwnFolder which)
{
    std::unique_lock<std::shared_mutex> lock(DriveMutex());
    OwnDrive& own = Own()[static_cast<std::size_t>(which)];
    const std::string root = nativeFolder.empty() ? std::string() : CleanRoot(nativeFolder);
    if (own.root != root)
        own.letter = 0;  // another folder: a path given before leads nowhere now
    own.root = root;
}

std::string WindowsPath(const std::string& native)
{
    std::string w;
    ToWindows(native, w);
    return w;
}

LookupBatch::LookupBatch()
{
    if (tBatchDepth++ == 0)
        tBatchDrainedAt = 0;
}

LookupBatch::~LookupBatch()
{
    --tBatchDepth;
}

void InvalidateFolder(const std::string& nativeFolder)
{
    gOwnChanges.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> lock(CacheMutex());
    ApplyEvents();
    auto it = Cache().find(CleanRoot(nativeFolder));
    if (it != Cache().end() && it->second.wd < 0)
        ForgetFolder(it);  // a watched folder's scan follows its events
}

void InvalidateAllFolders()
{
    gOwnChanges.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> lock(CacheMutex());
    ForgetAllFolders();
}

std::string ParentOfNative(const std::string& native)
{
    std::string p = CleanRoot(native);
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

}  // namespace plat
