#pragma once
// Whether two Windows-form paths name the same folder, or one lies below the
// other, decided by what they resolve to on disk, never by their text: the
// drive map, "." and "..", either separator, doubled separators, the letter
// case the disk has, and symbolic links followed. Two folders that exist are
// the same when they have the same device and inode; a folder lies below
// another when that one is among the folders above it as they resolve (so a
// link that leads below a folder counts as below it). Where a path does not
// exist, what exists of it is resolved and the rest compared as text without
// case. A path no drive maps (an unmapped letter, a UNC path) is compared as
// upper-cased text, and only ever with another such path.
// Where a file system folds letter case (it finds an entry under spellings
// it does not list), each name is taken as its folder lists it before the
// device and inode are looked at: some drivers (FUSE ones) give each
// spelling of a name an inode of its own, and number a spelling anew once
// the kernel let go of it. There a folder is known by its place on the
// disk (IdentityAt), a file by its inode as its folder lists it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plat {

struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const noexcept
    {
        return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

struct ResolvedFolder {
    bool mapped = false;          // false: no native path (compared by `text`)
    std::string text;             // unmapped: the Windows form upper-cased, "\" separated, one trailing "\"
    std::string native;           // resolved as far as it exists, then the rest as written; no trailing "/"
    bool exists = false;          // the path itself exists
    bool throughLink = false;     // a link on the way (the path itself or a folder above it) led elsewhere
    // The identity of the path (when it exists) and of every existing
    // folder above it as it resolves, nearest first, the root last.
    std::vector<FolderId> chain;
};

// The folders a walk has entered. A walk that meets a folder again (a
// mount can lead back up) stops there: FirstEntry is false for it.
using FolderIdSet = std::unordered_set<FolderId, FolderIdHash>;
// Adds the folder at a native path (links followed) to the set; false when
// the set held it already or it cannot be looked at.
bool FirstEntry(const std::string& native, FolderIdSet& entered);

ResolvedFolder ResolveFolder(const std::string& winPath);
bool SameFolder(const ResolvedFolder& a, const ResolvedFolder& b);
// `inner` is `outer` itself or lies below it.
bool IsSameOrBelowFolder(const ResolvedFolder& inner, const ResolvedFolder& outer);

// Both paths lead to one file on disk (its device and inode, links
// followed): the same file however written, or two hard links of it.
bool SameFile(const std::string& winA, const std::string& winB);
// The identity of the file at a Windows-form path (links followed): its
// device and inode; false when nothing is there.
bool FileIdentity(const std::string& winPath, FolderId& id);

// Whether the file system a native folder lies on folds letter case. Asked
// of the disk once per mounted file system (by its device, until the mount
// table changes): a name the folder lists is looked up in another spelling
// that the folder does not list. Where the folder lists no name with a
// letter to change (or the look fails), the file system's type decides for
// this once (vfat, exfat, ntfs, fuseblk, cifs, ...), and the disk is asked
// again next time.
bool FoldsCase(const std::string& nativeFolder);

// The identity of an existing native folder or file at `native` whose
// stat gave `device` and `inode`. Elsewhere that pair; on a file system
// that folds case, a folder is known by where it lies in its file system
// with each name as its folder lists it (so every spelling of it, through
// every mount of the disk, is one folder, and it stays the same when a FUSE
// driver numbers a spelling anew once the kernel let go of it). A file
// keeps the pair given (FileIdentity looks a file up as its folder lists it).
FolderId IdentityAt(const std::string& native, uint64_t device, uint64_t inode, bool folder);

// What the disk is asked, put in place by tests to stand for a disk that
// folds case and gives each spelling its own inode (a FUSE mount, which
// needs root): `probe` answers whether a folder's file system folds case
// (1 yes, 0 no, -1 cannot tell), `listed` is ListedName (Paths.h). An
// empty member asks the disk. Putting one in place forgets what was probed.
struct CaseFoldingDisk {
    std::function<int(const std::string& nativeFolder)> probe;
    std::function<bool(const std::string& nativeFolder, const std::string& name, std::string& listed)> listed;
};
void SetCaseFoldingDiskForTests(CaseFoldingDisk disk);

// A resolution, and whether its last name is a link.
struct FolderResolution {
    std::shared_ptr<const ResolvedFolder> folder;
    bool throughLink = false;
};

// The resolutions of one task: each text is resolved once, however often it
// is asked for (a task asks per file, of a few folders). Asked from any
// thread. A cached answer is as old as the task: make one per task.
class FolderResolver {
public:
    const ResolvedFolder& Folder(const std::string& winFolder);
    // The same resolution, to keep beyond the resolver (what is kept of
    // many paths shares the resolutions of their few folders).
    std::shared_ptr<const ResolvedFolder> SharedFolder(const std::string& winFolder);
    // Many folders at once (the folders of every collection), in their
    // order: each as resolved for an earlier task while nothing that
    // decided it changed since (the real folder its parent resolves to and
    // that folder's entries, a mount on it or above it), else afresh. Not
    // kept here.
    std::vector<std::shared_ptr<const ResolvedFolder>> ResolveAll(const std::vector<std::string>& winFolders);
    // The same; `basis` gets what decided the answers when each was decided
    // by the folder that holds it alone (see StillAsResolved), else null
    // (a folder reached through a link or "..", one whose folder changed a
    // moment ago, ...: ask again).
    class Basis;
    std::vector<std::shared_ptr<const ResolvedFolder>> ResolveAll(const std::vector<std::string>& winFolders,
                                                                  std::shared_ptr<const Basis>& basis);
    // Whether ResolveAll of the same folders would give the same answers
    // now: no mount changed on one of them or above the folders that hold
    // them (a mount elsewhere changes none of them), and each folder that
    // holds them is as it was (what its path resolves to, its identity and
    // modified time). Looks at those folders only, however many folders
    // they hold.
    static bool StillAsResolved(const Basis& basis);
    // The folder that holds a file: the path up to its last separator.
    const ResolvedFolder& FolderOf(const std::string& winFilePath);
    bool SameFolder(const std::string& a, const std::string& b);
    bool IsSameOrBelowFolder(const std::string& inner, const std::string& outer);
    // Two file paths name one place: the same name (without case) in the
    // same folder.
    bool SamePlace(const std::string& a, const std::string& b);
    // Equal for two file paths exactly when SamePlace holds.
    std::string PlaceKey(const std::string& winFilePath);
    // Equal for two folders exactly when SameFolder holds.
    std::string FolderKey(const std::string& winFolder);
    // Whether an item at `winPath` (a file or folder, there or not) would
    // lie in `winBase` as both resolve on disk: empty when the folder that
    // holds it (a path ending in a separator: that folder itself) is
    // `winBase` or lies below it, else the part of the path that leads out
    // (a link, a "..", or the folder itself when it is not written below
    // `winBase` at all), in Windows form without a trailing backslash.
    std::string LeadsOutOf(const std::string& winPath, const std::string& winBase);

private:
    const ResolvedFolder& FolderLocked(const std::string& winFolder);

    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const ResolvedFolder>> folders_;
    std::unordered_map<std::string, FolderResolution> natives_;  // native paths as they resolve
};

}  // namespace plat
