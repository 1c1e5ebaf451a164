#include "platform/Drives.h"
#include "platform/Encoding.h"
#include "platform/FolderIdentity.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace plat {
namespace {

struct Mount {
    uint64_t id = 0;  // the mount's number in the table
    std::string device, point, type;
    std::string fileSystem;  // "major:minor" of the file system mounted
    std::string root;        // the folder of that file system seen at `point`
    std::string options;     // the mount's and the file system's options
};

std::string Unescape(const std::string& s)
{
    // The mount table escapes blanks and such as \040.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (int k = 1; k <= 3; ++k) {
                char c = s[i + std::size_t(k)];
                if (c < '0' || c > '7') {
                    ok = false;
                    break;
                }
                v = v * 8 + (c - '0');
            }
            if (ok) {
                out += char(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// /proc/self/mountinfo: "id parent major:minor root point options [tags] -
// type source super-options".
std::vector<Mount> ParseMounts(const std::string& text)
{
    std::vector<Mount> mounts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, field, superOptions;
        Mount m;
        if (!(ls >> id >> parent >> m.fileSystem >> m.root >> m.point >> m.options))
            continue;
        while (ls >> field && field != "-") {
        }
        if (field != "-" || !(ls >> m.type >> m.device))
            continue;
        if (ls >> superOptions)
            m.options += " " + superOptions;
        m.id = std::strtoull(id.c_str(), nullptr, 10);
        m.root = Unescape(m.root);
        m.device = Unescape(m.device);
        m.point = Unescape(m.point);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// The mount points where two readings of the table differ: a mount there
// added, removed or changed (its number, file system, root, options, type
// or source), and the file systems of those mounts, old and new.
void Differences(const std::vector<Mount>& before, const std::vector<Mount>& after, MountChanges& out)
{
    const auto same = [](const Mount& a, const Mount& b) {
        return a.id == b.id && a.fileSystem == b.fileSystem && a.root == b.root && a.options == b.options &&
               a.type == b.type && a.device == b.device;
    };
    std::unordered_map<std::string, std::vector<const Mount*>> was, is;
    for (const Mount& m : before)
        was[m.point].push_back(&m);
    for (const Mount& m : after)
        is[m.point].push_back(&m);
    const auto note = [&out](const std::string& point, const std::vector<const Mount*>* a,
                             const std::vector<const Mount*>* b) {
        if (std::find(out.points.begin(), out.points.end(), point) == out.points.end())
            out.points.push_back(point);
        for (const auto* list : {a, b})
            if (list)
                for (const Mount* m : *list)
                    if (std::find(out.fileSystems.begin(), out.fileSystems.end(), m->fileSystem) ==
                        out.fileSystems.end())
                        out.fileSystems.push_back(m->fileSystem);
    };
    for (const auto& [point, mounts] : was) {
        auto it = is.find(point);
        if (it == is.end() || it->second.size() != mounts.size() ||
            !std::equal(mounts.begin(), mounts.end(), it->second.begin(),
                        [&same](const Mount* a, const Mount* b) { return same(*a, *b); }))
            note(point, &mounts, it == is.end() ? nullptr : &it->second);
    }
    for (const auto& [point, mounts] : is)
        if (!was.count(point))
            note(point, nullptr, &mounts);
}

// The mount table, read again only after it changed: the kernel marks an
// open /proc/self/mountinfo with a priority event at every mount and unmount.
// A folder renamed with a mount below it changes the table without one: a
// caller that finds the table stale (a mount not where it says, a path on
// another mount than it says) has it read again (ReadAgain).
class MountTable {
public:
    void ReadAgain()
    {
        std::lock_guard<std::mutex> lock(mutex);
        recheck = true;
    }
    template <typename Fn>
    auto With(Fn fn)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (fd >= 0 && owner != getpid()) {
            // A child process (which may have mounts of its own) reads its own table.
            close(fd);
            fd = -1;
            history.clear();  // another process's table: what changed in it is not known
        }
        if (fd < 0) {
            fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            owner = getpid();
            loaded = false;
        }
        bool changed = !loaded || recheck;
        recheck = false;
        if (fd >= 0 && loaded) {
            struct pollfd p {};
            p.fd = fd;
            p.events = POLLPRI;
            // (Polled all the same: the event is taken, not left for later.)
            const bool event = poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
            changed = changed || event;
        }
        if (fd < 0) {
            // Nothing to watch: the table as it is now.
            std::ifstream in("/proc/self/mountinfo");
            Take(ParseMounts(std::string(std::istreambuf_iterator<char>(in), {})), loaded);
            loaded = true;
        } else if (changed) {
            std::string text;
            char buffer[8192];
            lseek(fd, 0, SEEK_SET);
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
            // A mount undone before this look (another program's passing
            // mount and unmount) leaves the table as it was, each mount's
            // number and all: nothing lies elsewhere, and what was found
            // from the table still holds. A mount made again has a new number.
            if (!loaded || text != lastText) {
                Take(ParseMounts(text), loaded);
                lastText = std::move(text);
            }
            loaded = true;
        }
        return fn(static_cast<const std::vector<Mount>&>(mounts));
    }
    uint64_t Generation()
    {
        return With([this](const std::vector<Mount>&) { return generation; });
    }
    // What changed from the table of generation `since` to the table now
    // (its generation in `now`).
    MountChanges ChangesSince(uint64_t since, uint64_t& now)
    {
        return With([&](const std::vector<Mount>&) {
            MountChanges out;
            now = generation;
            if (since == generation) {
                out.known = true;
                return out;
            }
            if (since > generation || history.empty() || history.front().generation > since + 1)
                return out;  // from before what is kept
            for (const Step& step : history) {
                if (step.generation <= since)
                    continue;
                if (!step.known)
                    return MountChanges{};
                for (const std::string& p : step.changes.points)
                    if (std::find(out.points.begin(), out.points.end(), p) == out.points.end())
                        out.points.push_back(p);
                for (const std::string& f : step.changes.fileSystems)
                    if (std::find(out.fileSystems.begin(), out.fileSystems.end(), f) == out.fileSystems.end())
                        out.fileSystems.push_back(f);
            }
            out.known = true;
            return out;
        });
    }

private:
    // A new reading of the table: a generation of its own, with what
    // differs from the one before (unknown for the first reading, or one
    // of another process's table).
    void Take(std::vector<Mount> now, bool comparable)
    {
        Step step;
        step.generation = ++generation;
        step.known = comparable;
        if (comparable)
            Differences(mounts, now, step.changes);
        mounts = std::move(now);
        history.push_back(std::move(step));
        while (history.size() > kKeptSteps)
            history.pop_front();
    }
    struct Step {
        uint64_t generation = 0;
        bool known = false;
        MountChanges changes;
    };
    static constexpr std::size_t kKeptSteps = 256;
    std::deque<Step> history;  // the last readings that changed the generation, oldest first

    std::mutex mutex;
    int fd = -1;
    pid_t owner = 0;  // the process that opened fd
    bool loaded = false;
    bool recheck = false;  // read the table again at the next look
    uint64_t generation = 0;  // counts the readings of the table that found it changed
    std::vector<Mount> mounts;
    std::string lastText;  // the table as last read, when watched
};

MountTable& Mounts()
{
    static MountTable* table = new MountTable;  // used until the very end
    return *table;
}

// The mount whose point is the longest prefix of the existing native path.
bool FindMount(const std::string& native, Mount& found)
{
    char real[PATH_MAX];
    if (!realpath(native.c_str(), real))
        return false;
    const std::string path = real;
    return Mounts().With([&](const std::vector<Mount>& mounts) {
        std::size_t best = 0;
        bool any = false;
        for (const Mount& m : mounts) {
            const bool prefix = m.point == "/" || path == m.point ||
                                (path.compare(0, m.point.size(), m.point) == 0 && path.size() > m.point.size() &&
                                 path[m.point.size()] == '/');
            if (prefix && m.point.size() >= best) {
                best = m.point.size();
                found = m;
                any = true;
            }
        }
        return any;
    });
}

// The nearest existing folder of a Windows-form path.
bool ExistingNative(const std::string& path, std::string& native)
{
    if (!ToNative(path, native))
        return false;
    struct stat st;
    for (int i = 0; i < 512; ++i) {
        if (stat(native.c_str(), &st) == 0)
            return true;
        std::string parent = ParentOfNative(native);
        if (parent == native)
            return false;
        native = parent;
    }
    return false;
}

DriveType TypeOfMount(const Mount& m)
{
    const std::string& t = m.type;
    if (t == "iso9660" || t == "udf" || m.device.rfind("/dev/sr", 0) == 0)
        return DriveType::CdRom;
    if (t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs" || t == "fuse.sshfs" ||
        t == "9p" || t == "fuse.rclone")
        return DriveType::Remote;
    if (t == "tmpfs" || t == "ramfs")
        return DriveType::RamDisk;
    if (m.device.rfind("/dev/", 0) == 0) {
        char real[PATH_MAX];
        std::string dev = realpath(m.device.c_str(), real) ? std::string(real) : m.device;
        std::string name = dev.substr(dev.rfind('/') + 1);
        // The whole disk of a partition: strip trailing digits (and "p" of nvme/mmc).
        std::string disk = name;
        while (!disk.empty() && isdigit(static_cast<unsigned char>(disk.back())))
            disk.pop_back();
        if (disk.size() > 1 && disk.back() == 'p' && (disk.rfind("nvme", 0) == 0 || disk.rfind("mmcblk", 0) == 0))
            disk.pop_back();
        for (const std::string& n : {name, disk}) {
            std::ifstream rem("/sys/block/" + n + "/removable");
            int v = 0;
            if (rem >> v)
                return v ? DriveType::Removable : DriveType::Fixed;
        }
    }
    return DriveType::Fixed;
}

uint32_t SerialFromUuid(const std::string& uuid)
{
    std::string hex;
    for (char c : uuid)
        if (isxdigit(static_cast<unsigned char>(c)))
            hex += c;
    if (hex.empty())
        return 0;
    if (hex.size() > 8)
        hex.resize(8);
    return uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
}

// The name in /dev/disk/<by> whose link points to `device`.
std::string LinkNameFor(const std::string& by, const std::string& device)
{
    char real[PATH_MAX];
    if (!realpath(device.c_str(), real))
        return std::string();
    std::string target = real;
    std::string folder = "/dev/disk/" + by;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return std::string();
    std::string found;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        char r2[PATH_MAX];
        if (realpath((folder + "/" + e->d_name).c_str(), r2) && target == r2) {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    // Names there escape blanks as \x20.
    std::string out;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i] == '\\' && i + 3 < found.size() && found[i + 1] == 'x') {
            out += char(std::strtol(found.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += found[i];
        }
    }
    return out;
}

}  // namespace

std::vector<DriveInfo> ListDrives()
{
    std::vector<DriveInfo> out;
    for (const auto& [letter, root] : GetDriveMap()) {
        DriveInfo d;
        d.letter = letter;
        d.nativeRoot = root;
        d.type = GetDriveType(std::string(1, letter) + ":\\");
        out.push_back(d);
    }
    return out;
}

bool IsCdRomDrive(char letter)
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return !GetDriveRoot(upper).empty() && GetDriveType(std::string(1, upper) + ":\\") == DriveType::CdRom;
}

uint64_t MountGeneration()
{
    return Mounts().Generation();
}

MountChanges MountChangesSince(uint64_t since, uint64_t* now)
{
    uint64_t at = 0;
    MountChanges changes = Mounts().ChangesSince(since, at);
    if (now)
        *now = at;
    return changes;
}

bool MountChanges::Touch(const std::string& native) const
{
    if (!known)
        return true;
    if (points.empty() || native.empty())
        return false;
    for (const std::string& p : points)
        if (PathAtOrBelowNoCase(native, p))
            return true;
    return false;
}

bool MountChanges::TouchAtOrBelow(const std::string& native) const
{
    if (!known)
        return true;
    for (const std::string& p : points)
        if (PathAtOrBelowNoCase(native, p) || PathAtOrBelowNoCase(p, native))
            return true;
    return false;
}

bool MountChanges::TouchFileSystem(uint64_t device) const
{
    if (!known)
        return true;
    const std::string fs = std::to_string(major(static_cast<dev_t>(device))) + ":" +
                           std::to_string(minor(static_cast<dev_t>(device)));
    return std::find(fileSystems.begin(), fileSystems.end(), fs) != fileSystems.end();
}

bool PathAtOrBelowNoCase(const std::string& path, const std::string& top)
{
    // (ASCII letters folded: a mount made on another spelling of a folder
    // of a disk that folds case is a mount of that folder.)
    const auto eq = [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == (b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
    };
    if (top.empty() || path.empty())
        return false;
    if (top == "/")
        return path[0] == '/';
    std::string t = top;
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    if (path.size() < t.size() || !std::equal(t.begin(), t.end(), path.begin(), eq))
        return false;
    return path.size() == t.size() || path[t.size()] == '/';
}

namespace {

// `path` is `top` or lies below it, by the parts of the texts.
bool TextWithin(const std::string& path, const std::string& top)
{
    if (top == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, top.size(), top) == 0 && (path.size() == top.size() || path[top.size()] == '/');
}

// A mount point from the table is a mount there now: the kernel says so
// where it can tell (a mount hidden under a later one is not), else it is
// taken as the table gives it.
bool MountThereNow(const std::string& point)
{
    struct statx stx;
    if (statx(AT_FDCWD, point.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) != 0)
        return false;
    if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

// `fn` on the mount table as it is now: read again first (its text, parsed
// again only when it changed), as a rename of a folder above a mount moves
// the mount without the event the table is watched for. (Reading the table
// touches no mounted file system.) For a look made once for a command.
template <typename Fn>
auto WithCurrentTable(Fn fn)
{
    Mounts().ReadAgain();
    return Mounts().With(fn);
}

}  // namespace

std::vector<std::string> MountPoints()
{
    return WithCurrentTable([](const std::vector<Mount>& mounts) {
        std::vector<std::string> points;
        auto kernel = [](const std::string& p) {  // the kernel's own interfaces hold no files of anyone
            for (const char* k : {"/proc", "/sys", "/dev"})
                if (p.compare(0, std::strlen(k), k) == 0 && (p.size() == std::strlen(k) || p[std::strlen(k)] == '/'))
                    return true;
            return false;
        };
        for (const Mount& m : mounts)
            if (!m.point.empty() && m.point[0] == '/' && !kernel(m.point) &&
                std::find(points.begin(), points.end(), m.point) == points.end())
                points.push_back(m.point);
        return points;
    });
}

std::vector<std::string> MountsBelow(const std::string& nativeFolder, bool asLastRead)
{
    char real[PATH_MAX];
    if (nativeFolder.empty() || !realpath(nativeFolder.c_str(), real))
        return {};
    const std::string top = real;
    std::string written = nativeFolder;
    while (written.size() > 1 && written.back() == '/')
        written.pop_back();
    const auto within = [&top](const std::vector<Mount>& mounts) {
        std::vector<std::string> below;
        for (const Mount& m : mounts)
            if (m.point != top && TextWithin(m.point, top) &&
                std::find(below.begin(), below.end(), m.point) == below.end())
                below.push_back(m.point);
        return below;
    };
    std::vector<std::string> points = asLastRead ? Mounts().With(within) : WithCurrentTable(within);
    std::vector<std::string> out;
    for (const std::string& p : points)
        if (MountThereNow(p))
            out.push_back((written == "/" ? std::string() : written) + p.substr(top == "/" ? 0 : top.size()));
    return out;
}

std::vector<FileSystemPlace> PlacesInFileSystem(const std::vector<std::string>& realPaths)
{
    // Each path on the mount the kernel says it is on (by the mount's
    // number): a path the table places on another was renamed below a
    // mount, or from below one, since the table was read; read again once.
    bool stale = false;
    const auto placed = [&realPaths, &stale](const std::vector<Mount>& mounts) {
        std::vector<FileSystemPlace> places;
        places.reserve(realPaths.size());
        for (const std::string& path : realPaths) {
            const Mount* best = nullptr;
            for (const Mount& m : mounts)  // the longest point; of equal ones the last (the one on top)
                if (TextWithin(path, m.point) && (!best || m.point.size() >= best->point.size()))
                    best = &m;
            struct statx stx;
            if (best && !stale && statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &stx) == 0 &&
                (stx.stx_mask & STATX_MNT_ID) && stx.stx_mnt_id != best->id)
                stale = true;
            FileSystemPlace p;
            if (best && !path.empty() && path[0] == '/') {
                const std::string rest = best->point == "/" ? path : path.substr(best->point.size());
                p.fileSystem = best->fileSystem;
                p.path = best->root == "/" ? (rest.empty() ? std::string("/") : rest)
                                           : (rest == "/" ? best->root : best->root + rest);
            }
            places.push_back(std::move(p));
        }
        return places;
    };
    std::vector<FileSystemPlace> places = Mounts().With(placed);
    if (stale) {
        Mounts().ReadAgain();
        places = Mounts().With(placed);
    }
    return places;
}

namespace {
// A native path without letter case (the Windows-1252 rules where the text
// has a Windows form, else ASCII letters only).
std::string Folded(const std::string& native)
{
    std::string cp;
    if (Utf8ToCp1252(native, cp))
        return UpperCp1252(cp);
    for (char& c : cp = native)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return cp;
}
}  // namespace

bool PlaceWithin(const FileSystemPlace& inner, const FileSystemPlace& outer)
{
    return !inner.fileSystem.empty() && inner.fileSystem == outer.fileSystem && TextWithin(inner.path, outer.path);
}

bool PlaceWithin(const FileSystemPlace& inner, const FileSystemPlace& outer, bool foldsCase)
{
    if (!foldsCase)
        return PlaceWithin(inner, outer);
    return !inner.fileSystem.empty() && inner.fileSystem == outer.fileSystem &&
           TextWithin(Folded(inner.path), Folded(outer.path));
}

std::vector<std::string> MountPointsSpelledOtherwise(const std::string& native)
{
    std::string written = native;
    while (written.size() > 1 && written.back() == '/')
        written.pop_back();
    if (written.empty() || written[0] != '/')
        return {};
    const std::string folded = Folded(written);
    std::vector<std::string> points = Mounts().With([&](const std::vector<Mount>& mounts) {
        std::vector<std::string> found;
        for (const Mount& m : mounts)
            if (m.point != written && m.point.size() == written.size() && Folded(m.point) == folded &&
                std::find(found.begin(), found.end(), m.point) == found.end())
                found.push_back(m.point);
        return found;
    });
    std::vector<std::string> out;
    for (const std::string& p : points)
        if (MountThereNow(p))
            out.push_back(p);
    return out;
}

std::vector<std::string> MountRootsWithin(const std::string& nativeFolder)
{
    char real[PATH_MAX];
    if (nativeFolder.empty() || !realpath(nativeFolder.c_str(), real))
        return {};
    const FileSystemPlace in = PlacesInFileSystem({real}).front();
    if (in.fileSystem.empty())
        return {};
    std::string written = nativeFolder;
    while (written.size() > 1 && written.back() == '/')
        written.pop_back();
    // Where the disk folds case, a mount made on another spelling of a
    // folder (its root named so in the table) is a mount of that folder.
    const bool folds = FoldsCase(real);
    auto samePlace = [folds](const std::string& a, const std::string& b) {
        return folds ? Folded(a) == Folded(b) : a == b;
    };
    // The part below the folder of each mount root within its place.
    std::vector<FileSystemPlace> roots = Mounts().With([&in, folds, &samePlace](const std::vector<Mount>& mounts) {
        std::vector<FileSystemPlace> within;
        for (const Mount& m : mounts) {
            const FileSystemPlace root{m.fileSystem, m.root};
            if (PlaceWithin(root, in, folds) && std::none_of(within.begin(), within.end(), [&](const FileSystemPlace& w) {
                    return samePlace(w.path, m.root);
                }))
                within.push_back(root);
        }
        return within;
    });
    std::vector<std::string> out;
    for (const FileSystemPlace& r : roots) {
        const std::string below = in.path == "/" ? (r.path == "/" ? std::string() : r.path) : r.path.substr(in.path.size());
        const std::string path = below.empty() ? written : (written == "/" ? std::string() : written) + below;
        // The folder reached there is that place (no other mount in between).
        char at[PATH_MAX];
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !realpath(path.c_str(), at))
            continue;
        const FileSystemPlace p = PlacesInFileSystem({at}).front();
        if (p.fileSystem == r.fileSystem && samePlace(p.path, r.path))
            out.push_back(path);
    }
    return out;
}

DriveType GetDriveType(const std::string& path)
{
    std::string native;
    struct stat st;
    if (!ToNative(path, native) || stat(native.c_str(), &st) != 0)
        return DriveType::NoRootDir;
    Mount m;
    if (!FindMount(native, m))
        return DriveType::Unknown;
    return TypeOfMount(m);
}

bool GetDiskFreeSpace(const std::string& path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree)
{
    std::string native;
    if (!ExistingNative(path, native))
        return false;
    struct statvfs vfs;
    if (statvfs(native.c_str(), &vfs) != 0)
        return false;
    if (freeToCaller)
        *freeToCaller = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    if (total)
        *total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    if (totalFree)
        *totalFree = uint64_t(vfs.f_bfree) * vfs.f_frsize;
    return true;
}

std::string FileSystemTypeOf(const std::string& nativePath)
{
    Mount m;
    return FindMount(nativePath, m) ? m.type : std::string();
}

bool GetVolumeInformation(const std::string& path, std::string* label, uint32_t* serial, std::string* fsType)
{
    std::string native;
    if (!ToNative(path, native))
        return false;
    struct stat st;
    if (stat(native.c_str(), &st) != 0)
        return false;
    Mount m;
    bool haveMount = FindMount(native, m);
    std::string lab, uuid;
    if (haveMount && m.device.rfind("/dev/", 0) == 0) {
        lab = LinkNameFor("by-label", m.device);
        uuid = LinkNameFor("by-uuid", m.device);
    }
    uint32_t ser = SerialFromUuid(uuid);
    if (ser == 0) {
        struct statvfs vfs;
        if (statvfs(native.c_str(), &vfs) == 0)
            ser = uint32_t(vfs.f_fsid);
    }
    if (label)
        *label = lab;
    if (serial)
        *serial = ser;
    if (fsType)
        *fsType = haveMount ? m.type : std::string();
    return true;
}

}  // namespace plat
