#include "platform/FolderIdentity.h"

#include "platform/Drives.h"
#include "platform/Encoding.h"
#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <algorithm>

namespace plat {
namespace {

using NativeCache = std::unordered_map<std::string, FolderResolution>;

std::string JoinNative(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

FolderId IdOf(const struct stat& st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// --- file systems that fold letter case -----------------------------------------
struct CaseMemory {
    std::mutex mutex;
    uint64_t mounts = 0;                       // the mount table's generation the answers hold for
    std::unordered_map<uint64_t, bool> folds;  // file system (device) -> folds case
    CaseFoldingDisk disk;                      // a test's stand-in
};

CaseMemory& TheCaseMemory()
{
    static auto* m = new CaseMemory;  // asked until the very end
    return *m;
}

// By the file system's type, for a folder whose listing cannot tell.
bool TypeFoldsCase(const std::string& folder)
{
    const std::string type = FileSystemTypeOf(folder);
    for (const char* t : {"vfat", "msdos", "exfat", "fuseblk", "fuse.exfat", "fuse.exfat-fuse", "ntfs", "ntfs3",
                          "cifs", "smb3", "smbfs", "hfs", "hfsplus", "apfs"})
        if (type == t)
            return true;
    return false;
}

// A name the folder lists, looked up in another spelling (each ASCII letter
// in the other case) that the folder does not list: found, the file system
// folds case; not there while the listed name still is, it does not. 1, 0,
// or -1 when no listed name tells.
int ProbeCase(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return -1;
    int answer = -1, tries = 0;
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string other = name;
        bool letter = false;
        for (char& c : other)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                c = static_cast<char>(c ^ 0x20);
                letter = true;
            }
        if (!letter)
            continue;
        if (++tries > 16)
            break;
        struct stat st;
        if (fstatat(dirfd(dir), other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            std::string listed;
            if (ListedName(folder, other, listed) && listed == other)
                continue;  // both spellings are listed: two entries
            answer = 1;
            break;
        }
        if ((errno == ENOENT || errno == ENOTDIR) && fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            answer = 0;
            break;
        }
    }
    closedir(dir);
    return answer;
}

// Whether the file system of `folder` (an existing native folder on device
// `device`) folds case.
bool FoldsCaseOn(uint64_t device, const std::string& folder)
{
    CaseMemory& m = TheCaseMemory();
    std::lock_guard<std::mutex> lock(m.mutex);
    uint64_t mounts = 0;
    if (const MountChanges changed = MountChangesSince(m.mounts, &mounts); mounts != m.mounts) {
        // The device of a file system mounted or unmounted since may name
        // another file system now.
        for (auto it = m.folds.begin(); it != m.folds.end();)
            it = changed.TouchFileSystem(it->first) ? m.folds.erase(it) : std::next(it);
        m.mounts = mounts;
    }
    if (auto it = m.folds.find(device); it != m.folds.end())
        return it->second;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != device)
        return TypeFoldsCase(folder);  // not that file system's folder (a mount on top): nothing kept
    const int answer = m.disk.probe ? m.disk.probe(folder) : ProbeCase(folder);
    if (answer < 0)
        return TypeFoldsCase(folder);
    m.folds.emplace(device, answer == 1);
    return answer == 1;
}

bool ListedAs(const std::string& folder, const std::string& name, std::string& listed)
{
    CaseMemory& m = TheCaseMemory();
    std::function<bool(const std::string&, const std::string&, std::string&)> fake;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        fake = m.disk.listed;
    }
    return fake ? fake(folder, name, listed) : ListedName(folder, name, listed);
}

// The name of an entry of an existing native folder as the folder lists it,
// where its file system folds case; else the name as given.
std::string AsListed(const FolderId& folderId, const std::string& folder, const std::string& name)
{
    std::string listed;
    if (FoldsCaseOn(folderId.device, folder) && ListedAs(folder, name, listed))
        return listed;
    return name;
}

// A folder of a file system that folds case, at its native path with each
// name as its folder lists it: where it lies in its file system (the same
// through every mount of it), names folded, hashed. The high bit set keeps
// it apart from the inodes of the disk's files.
FolderId PlaceId(uint64_t device, const std::string& listedNative)
{
    const FileSystemPlace place = PlacesInFileSystem({listedNative}).front();
    const std::string& at = place.fileSystem.empty() ? listedNative : place.path;
    std::string folded;
    if (Utf8ToCp1252(at, folded))
        folded = UpperCp1252(folded);
    else
        for (char c : at)
            folded += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : folded) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return {device, h | (1ull << 63)};
}

// An absolute native path without "." or ".." parts and without a trailing
// "/" (ToNative gives those). Each folder above it is resolved once for
// the cache: a path whose last part is no link is its folder's real form
// and the part, found with one look at the part.
const FolderResolution& ResolveNative(const std::string& native, NativeCache& cache)
{
    if (auto it = cache.find(native); it != cache.end())
        return it->second;
    ResolvedFolder r;
    r.mapped = true;
    bool link = false;
    struct stat st;
    const std::size_t slash = native.rfind('/');
    if (native == "/" || slash == std::string::npos) {
        r.native = native;
        r.exists = stat(native.c_str(), &st) == 0;
        if (r.exists)
            r.chain.push_back(IdOf(st));
    } else {
        const ResolvedFolder& parent =
            *ResolveNative(slash == 0 ? std::string("/") : native.substr(0, slash), cache).folder;
        std::string name = native.substr(slash + 1);
        r.native = JoinNative(parent.native, name);
        r.chain = parent.chain;
        r.throughLink = parent.throughLink;
        bool there = parent.exists && lstat(r.native.c_str(), &st) == 0;
        bool parentFolds = false;
        if (there && !parent.chain.empty()) {
            // Where the disk folds case, the name as its folder lists it.
            parentFolds = FoldsCaseOn(parent.chain.front().device, parent.native);
            std::string listed;
            if (parentFolds && ListedAs(parent.native, name, listed) && listed != name) {
                r.native = JoinNative(parent.native, listed);
                there = lstat(r.native.c_str(), &st) == 0;
            }
        }
        if (there) {
            if (!S_ISLNK(st.st_mode)) {
                r.exists = true;
                // A folder there is known by its place where the disk folds case.
                const bool folds = S_ISDIR(st.st_mode) &&
                                   (!parent.chain.empty() && static_cast<uint64_t>(st.st_dev) == parent.chain.front().device
                                        ? parentFolds
                                        : FoldsCaseOn(static_cast<uint64_t>(st.st_dev), r.native));
                r.chain.insert(r.chain.begin(), folds ? PlaceId(static_cast<uint64_t>(st.st_dev), r.native) : IdOf(st));
            } else if (char real[PATH_MAX]; realpath(r.native.c_str(), real)) {
                // A link: what it leads to, found the same way (it holds no link).
                link = true;
                r = *ResolveNative(real, cache).folder;
                r.throughLink = true;
            }
            // A link that leads nowhere stays a name that does not exist.
        }
    }
    r.chain.shrink_to_fit();  // (one more identity than the parent's: kept for as long as the folder is)
    return cache.emplace(native, FolderResolution{std::make_shared<const ResolvedFolder>(std::move(r)), link})
        .first->second;
}

std::string Absolute(const std::string& native)
{
    if (!native.empty() && native[0] == '/')
        return native;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return native;
    std::string out = cwd;
    // ToNative gives a relative path without "." parts ("." alone for the
    // current folder); ".." parts climb above it.
    std::size_t pos = 0;
    while (pos < native.size()) {
        std::size_t end = native.find('/', pos);
        if (end == std::string::npos)
            end = native.size();
        const std::string part = native.substr(pos, end - pos);
        if (part == "..") {
            const std::size_t slash = out.rfind('/');
            out = slash == 0 || slash == std::string::npos ? std::string("/") : out.substr(0, slash);
        } else if (!part.empty() && part != ".") {
            out = JoinNative(out, part);
        }
        pos = end + 1;
    }
    return out;
}

// A native path without case, for the parts that do not exist (the
// Windows-1252 case rules where the text has a Windows form).
std::string Folded(const std::string& native)
{
    std::string cp;
    if (Utf8ToCp1252(native, cp))
        return UpperCp1252(cp);
    return native;
}

std::string UnmappedText(const std::string& winPath)
{
    std::string t;
    for (char c : winPath) {
        if (c == '/')
            c = '\\';
        if (c == '\\' && !t.empty() && t.back() == '\\' && t.size() > 1)
            continue;  // doubled separators (the two of a UNC start stay)
        t += UpperCp1252(c);
    }
    if (t.empty() || t.back() != '\\')
        t += '\\';
    return t;
}

FolderResolution Resolve(const std::string& winPath, NativeCache& cache)
{
    std::string native;
    if (!ToNative(winPath, native) || native.empty()) {
        ResolvedFolder r;
        r.text = UnmappedText(winPath);
        return {std::make_shared<const ResolvedFolder>(std::move(r)), false};
    }
    native = Absolute(native);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return ResolveNative(native, cache);
}

// `inner` is `outer` or below it, by parts, without case.
bool TextBelow(const std::string& inner, const std::string& outer)
{
    const std::string a = Folded(inner), b = Folded(outer);
    if (a.compare(0, b.size(), b) != 0)
        return false;
    return a.size() == b.size() || b.back() == '/' || b.back() == '\\' || a[b.size()] == '/' || a[b.size()] == '\\';
}

std::string NameOf(const std::string& winFilePath)
{
    const std::size_t slash = winFilePath.find_last_of("\\/");
    return slash == std::string::npos ? winFilePath : winFilePath.substr(slash + 1);
}

// --- folders resolved for an earlier task -------------------------------------
// Which folder "<parent>\<name>" is, when <name> is no link, is decided by
// the entries of the parent's real folder: they change its change time, a
// file system mounted or unmounted on the folder itself changes the mount
// table. So a folder's resolution is used again while its parent resolves
// to the same real folder as then (the parent is resolved afresh each time;
// the folders of many collections share a few parents), that folder's
// change time is as it was, and no mount point that changed since is the
// folder or lies above it (a mount elsewhere decides nothing of it). A
// folder changed within the last seconds may change again within the same
// tick of the clock: what it decides is not kept.
struct Stamp {
    FolderId id;
    int64_t sec = 0, nsec = 0;
    bool operator==(const Stamp&) const = default;
};

bool StampOf(const std::string& folder, Stamp& out)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return false;
    out = {IdOf(st), static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
    return true;
}

constexpr int64_t kRacySeconds = 2;
constexpr std::size_t kMaxRemembered = 65536;

struct Remembered {
    std::shared_ptr<const ResolvedFolder> folder;
    // The parent's real folder, one text shared by the folders it holds.
    std::shared_ptr<const std::string> parent;
    Stamp parentStamp;
};

struct Memory {
    std::mutex mutex;
    uint64_t mounts = 0;  // the mount table's generation the folders were resolved in
    std::unordered_map<std::string, Remembered> folders;
    uint64_t forgotten = 0;  // bumped when a test puts another disk in place
};

Memory& TheMemory()
{
    static Memory m;
    return m;
}

// The parent of an absolute Windows-form folder and its last name, when
// the name is a plain one ("." and "..", and names Windows cuts trailing
// dots or blanks from, are left to a full resolution).
// A native path as mount points are compared with it (MountChanges):
// ASCII letters without case, no trailing "/".
std::string MountFolded(std::string native)
{
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    for (char& c : native)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return native;
}

bool SplitLast(const std::string& win, std::string& parent, std::string& name)
{
    if (win.size() < 2 || !(win[1] == ':' || win[0] == '\\' || win[0] == '/'))
        return false;  // relative: it depends on the current folder
    std::size_t end = win.find_last_not_of("\\/");
    if (end == std::string::npos)
        return false;
    const std::size_t slash = win.find_last_of("\\/", end);
    if (slash == std::string::npos)
        return false;
    name = win.substr(slash + 1, end - slash);
    parent = win.substr(0, slash + 1);
    return !name.empty() && name != "." && name != ".." && name.back() != '.' && name.back() != ' ' &&
           name.find(':') == std::string::npos;
}

}  // namespace

bool FirstEntry(const std::string& native, FolderIdSet& entered)
{
    struct stat st;
    return stat(native.c_str(), &st) == 0 &&
           entered.insert(IdentityAt(native, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                     S_ISDIR(st.st_mode)))
               .second;
}

ResolvedFolder ResolveFolder(const std::string& winPath)
{
    NativeCache cache;
    return *Resolve(winPath, cache).folder;
}

bool SameFolder(const ResolvedFolder& a, const ResolvedFolder& b)
{
    if (!a.mapped || !b.mapped)
        return !a.mapped && !b.mapped && a.text == b.text;
    if (a.exists != b.exists)
        return false;
    if (a.exists)
        return !a.chain.empty() && !b.chain.empty() && a.chain.front() == b.chain.front();
    return Folded(a.native) == Folded(b.native);
}

bool IsSameOrBelowFolder(const ResolvedFolder& inner, const ResolvedFolder& outer)
{
    if (!inner.mapped || !outer.mapped)
        return !inner.mapped && !outer.mapped && inner.text.compare(0, outer.text.size(), outer.text) == 0;
    if (outer.exists)
        return !outer.chain.empty() &&
               std::find(inner.chain.begin(), inner.chain.end(), outer.chain.front()) != inner.chain.end();
    // Nothing exists below a folder that does not exist.
    return !inner.exists && TextBelow(inner.native, outer.native);
}

bool SameFile(const std::string& winA, const std::string& winB)
{
    FolderId a, b;
    return FileIdentity(winA, a) && FileIdentity(winB, b) && a == b;
}

namespace {

// The identity of what lies at an absolute native path without "." or
// ".." parts, whose stat (links followed) is `st`.
bool NativeIdentity(std::string native, struct stat st, FolderId& id)
{
    // On a file system that folds case, the folder that holds it as it
    // resolves (links followed) and its name as listed there: another
    // spelling on the way may give it another inode. A folder is known by
    // its place there. Elsewhere its inode is its own, however the folders
    // above it are written.
    auto folderOf = [](const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    };
    const bool folder = S_ISDIR(st.st_mode);
    if (native != "/" && FoldsCaseOn(static_cast<uint64_t>(st.st_dev), folder ? native : folderOf(native))) {
        if (char real[PATH_MAX]; realpath(native.c_str(), real))
            native = real;
        NativeCache cache;
        if (folder) {
            const ResolvedFolder& f = *ResolveNative(native, cache).folder;
            if (!f.exists || f.chain.empty())
                return false;
            id = f.chain.front();
            return true;
        }
        const ResolvedFolder& above = *ResolveNative(folderOf(native), cache).folder;
        if (above.exists && !above.chain.empty() && native != "/")
            native = JoinNative(above.native,
                                AsListed(above.chain.front(), above.native, native.substr(native.rfind('/') + 1)));
        if (stat(native.c_str(), &st) != 0)
            return false;
    }
    id = IdOf(st);
    return true;
}

std::string CleanNative(std::string native)
{
    native = Absolute(native);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return native;
}

}  // namespace

bool FileIdentity(const std::string& winPath, FolderId& id)
{
    std::string native;
    struct stat st;
    if (!ToNative(winPath, native) || native.empty() || stat(native.c_str(), &st) != 0)
        return false;
    return NativeIdentity(CleanNative(native), st, id);
}

FolderId IdentityAt(const std::string& native, uint64_t device, uint64_t inode, bool folder)
{
    const FolderId plain{device, inode};
    if (!folder || native.empty() || !FoldsCaseOn(device, native))
        return plain;  // a file's inode is its own (FileIdentity looks it up as listed)
    struct stat st;
    FolderId id;
    if (stat(native.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != device || !S_ISDIR(st.st_mode) ||
        !NativeIdentity(CleanNative(native), st, id))
        return plain;
    return id;
}

bool FoldsCase(const std::string& nativeFolder)
{
    struct stat st;
    return stat(nativeFolder.c_str(), &st) == 0 && FoldsCaseOn(static_cast<uint64_t>(st.st_dev), nativeFolder);
}

void SetCaseFoldingDiskForTests(CaseFoldingDisk disk)
{
    // The remembered folders' lock first, as a resolution takes them (it
    // asks whether a disk folds case while it holds what it remembers).
    Memory& kept = TheMemory();
    std::lock_guard<std::mutex> forget(kept.mutex);
    CaseMemory& m = TheCaseMemory();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.disk = std::move(disk);
    m.folds.clear();
    kept.folders.clear();
    ++kept.forgotten;
}

const ResolvedFolder& FolderResolver::FolderLocked(const std::string& winFolder)
{
    auto it = folders_.find(winFolder);
    if (it == folders_.end())
        it = folders_.emplace(winFolder, Resolve(winFolder, natives_).folder).first;
    return *it->second;
}

const ResolvedFolder& FolderResolver::Folder(const std::string& winFolder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return FolderLocked(winFolder);
}

std::shared_ptr<const ResolvedFolder> FolderResolver::SharedFolder(const std::string& winFolder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    FolderLocked(winFolder);
    return folders_.at(winFolder);
}

class FolderResolver::Basis {
public:
    uint64_t mounts = 0, forgotten = 0;
    struct Parent {
        std::string text, native;
        Stamp stamp;
    };
    std::vector<Parent> parents;  // each folder that holds the folders, once
    // Each folder as it resolved (MountFolded), by the hash of that text,
    // sorted: a mount point whose hash is there counts as one of them (a
    // hash two texts share only makes the folders resolved again).
    std::vector<std::size_t> folders;
    bool Holds(const std::string& native) const
    {
        return std::binary_search(folders.begin(), folders.end(), std::hash<std::string>()(MountFolded(native)));
    }
};

std::vector<std::shared_ptr<const ResolvedFolder>>
FolderResolver::ResolveAll(const std::vector<std::string>& winFolders)
{
    std::shared_ptr<const Basis> basis;
    return ResolveAll(winFolders, basis);
}

std::vector<std::shared_ptr<const ResolvedFolder>>
FolderResolver::ResolveAll(const std::vector<std::string>& winFolders, std::shared_ptr<const Basis>& basis)
{
    basis.reset();
    auto made = std::make_shared<Basis>();
    bool whole = true;  // every answer was decided by the folder that holds it alone
    std::unordered_set<std::string> parentsSeen;
    std::vector<std::shared_ptr<const ResolvedFolder>> out;
    out.reserve(winFolders.size());
    Memory& m = TheMemory();
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> kept(m.mutex);
    uint64_t mounts = 0;
    const MountChanges changed = MountChangesSince(m.mounts, &mounts);
    if (m.folders.size() > kMaxRemembered) {
        m.folders.clear();
    } else if (changed.Any()) {
        for (auto it = m.folders.begin(); it != m.folders.end();)
            it = changed.Touch(it->second.folder->native) ? m.folders.erase(it) : std::next(it);
    }
    m.mounts = mounts;
    made->mounts = mounts;
    made->forgotten = m.forgotten;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::string parentText, lastParentText, name;
    const ResolvedFolder* parent = nullptr;
    std::shared_ptr<const std::string> parentNative;  // parent->native, shared by what is remembered
    bool stamped = false;  // the parent exists and its stamp is known
    Stamp stamp;
    for (const std::string& win : winFolders) {
        const bool plain = SplitLast(win, parentText, name);
        if (!plain) {
            out.push_back(Resolve(win, natives_).folder);
            whole = false;
            continue;
        }
        if (!parent || parentText != lastParentText) {  // the folders of a parent follow each other
            lastParentText = parentText;
            parent = &FolderLocked(parentText);
            parentNative.reset();
            stamped = parent->mapped && parent->exists && StampOf(parent->native, stamp);
            if (!stamped)
                whole = false;
            else if (whole && parentsSeen.insert(parentText).second)
                made->parents.push_back({parentText, parent->native, stamp});
        }
        auto r = m.folders.find(win);
        if (r != m.folders.end()) {
            if (stamped && r->second.parentStamp == stamp && r->second.parent && *r->second.parent == parent->native) {
                out.push_back(r->second.folder);
                continue;
            }
            m.folders.erase(r);
        }
        FolderResolution e = Resolve(win, natives_);
        out.push_back(e.folder);
        // Kept when it lies right in the parent's real folder (it is no
        // link, and no ".." led elsewhere) and that folder has settled.
        const std::string& at = e.folder->native;
        const std::string& in = parent->native;
        if (stamped && !e.throughLink && e.folder->mapped && now - stamp.sec > kRacySeconds &&
            at.size() > in.size() + 1 && at.compare(0, in.size(), in) == 0 && (in == "/" || at[in.size()] == '/') &&
            at.find('/', in == "/" ? 1 : in.size() + 1) == std::string::npos) {
            if (!parentNative)
                parentNative = std::make_shared<const std::string>(in);
            m.folders.emplace(win, Remembered{e.folder, parentNative, stamp});
        } else {
            whole = false;
        }
    }
    if (whole) {
        made->folders.reserve(out.size());
        for (const auto& f : out)
            made->folders.push_back(std::hash<std::string>()(MountFolded(f->native)));
        std::sort(made->folders.begin(), made->folders.end());
        made->folders.erase(std::unique(made->folders.begin(), made->folders.end()), made->folders.end());
        made->folders.shrink_to_fit();
        basis = std::move(made);
    }
    return out;
}

bool FolderResolver::StillAsResolved(const Basis& basis)
{
    {
        Memory& m = TheMemory();
        std::lock_guard<std::mutex> kept(m.mutex);
        if (basis.forgotten != m.forgotten)
            return false;
    }
    // A mount changed since on one of the folders, or above the folders
    // that hold them; one elsewhere leaves them as they were.
    if (const MountChanges changed = MountChangesSince(basis.mounts); changed.Any()) {
        if (!changed.known)
            return false;
        for (const std::string& point : changed.points)
            if (basis.Holds(point))
                return false;
        for (const Basis::Parent& p : basis.parents)
            if (changed.Touch(p.native))
                return false;
    }
    FolderResolver fresh;
    for (const Basis::Parent& p : basis.parents) {
        const ResolvedFolder& now = fresh.Folder(p.text);
        Stamp stamp;
        if (!now.mapped || !now.exists || now.native != p.native || !StampOf(now.native, stamp) || !(stamp == p.stamp))
            return false;
    }
    return true;
}

const ResolvedFolder& FolderResolver::FolderOf(const std::string& winFilePath)
{
    const std::size_t slash = winFilePath.find_last_of("\\/");
    if (slash == std::string::npos)
        return Folder(".");
    // "C:\x" lies in "C:\", "\x" in "\".
    return Folder(winFilePath.substr(0, slash + 1));
}

bool FolderResolver::SameFolder(const std::string& a, const std::string& b)
{
    return plat::SameFolder(Folder(a), Folder(b));
}

bool FolderResolver::IsSameOrBelowFolder(const std::string& inner, const std::string& outer)
{
    return plat::IsSameOrBelowFolder(Folder(inner), Folder(outer));
}

bool FolderResolver::SamePlace(const std::string& a, const std::string& b)
{
    return EqualNoCase(NameOf(a), NameOf(b)) && plat::SameFolder(FolderOf(a), FolderOf(b));
}

std::string FolderResolver::FolderKey(const std::string& winFolder)
{
    const ResolvedFolder& f = Folder(winFolder);
    if (!f.mapped)
        return "T" + f.text;
    if (f.exists && !f.chain.empty())
        return "I" + std::to_string(f.chain.front().device) + ":" + std::to_string(f.chain.front().inode);
    return "N" + Folded(f.native);
}

std::string FolderResolver::LeadsOutOf(const std::string& winPath, const std::string& winBase)
{
    std::string path = winPath, base = winBase;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::replace(base.begin(), base.end(), '/', '\\');
    if (base.empty() || base.back() != '\\')
        base += '\\';
    // The folder that must lie in the base: the path's own when it ends in
    // a separator, else the one that holds it.
    std::string holder;
    if (!path.empty() && path.back() == '\\') {
        holder = path;
    } else {
        const std::size_t slash = path.rfind('\\');
        holder = slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
    }
    const ResolvedFolder& b = Folder(base);
    if (plat::IsSameOrBelowFolder(Folder(holder), b))
        return {};
    // The first folder, from the base down, that is no longer in it.
    std::string leads = holder;
    if (holder.size() > base.size() && EqualNoCase(std::string_view(holder).substr(0, base.size()), base)) {
        for (std::size_t end = holder.find('\\', base.size()); end != std::string::npos;
             end = holder.find('\\', end + 1))
            if (end > base.size() && !plat::IsSameOrBelowFolder(Folder(holder.substr(0, end + 1)), b)) {
                leads = holder.substr(0, end + 1);
                break;
            }
    }
    while (leads.size() > 1 && leads.back() == '\\' && leads[leads.size() - 2] != ':')
        leads.pop_back();
    return leads;
}

std::string FolderResolver::PlaceKey(const std::string& winFilePath)
{
    const std::size_t slash = winFilePath.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string(".") : winFilePath.substr(0, slash + 1);
    return FolderKey(folder) + "|" + UpperCp1252(NameOf(winFilePath));
}

}  // namespace plat
