#pragma once
// Drives as the program sees them: the letters of the drive map, each with
// the kind of volume its folder lies on (from the mount table), free space
// (statvfs) and label and serial (/dev/disk/by-label, by-uuid).
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Numbered as the Windows drive types.
enum class DriveType { Unknown = 0, NoRootDir = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

struct DriveInfo {
    char letter = 0;
    std::string nativeRoot;
    DriveType type = DriveType::Unknown;
};

// The mapped drives in letter order.
std::vector<DriveInfo> ListDrives();
// The kind of volume a Windows-form path lies on; NoRootDir when it cannot
// be mapped or does not exist. Read from the mount table as it is now (the
// table is read again only after a mount or unmount), so a disc mounted on a
// drive's folder makes it a CD-ROM drive at once.
DriveType GetDriveType(const std::string& path);
// True when the letter is mapped and its folder lies on a CD/DVD volume now.
bool IsCdRomDrive(char letter);
// A number that changes whenever the mount table changes (a mount or an
// unmount since the last call that leaves it otherwise than it was: a
// mount made and undone between two calls moves nothing); at every call
// where the table cannot be watched.
uint64_t MountGeneration();
// What changed in the mount table between two generations: each mount point
// where a mount was added, removed or changed (its file system, root,
// options, type or source), as the table writes it, and the file systems
// ("major:minor") of those mounts, old and new. Not `known` where it cannot
// be told (a generation older than what is kept, the first reading): then
// every folder counts as touched.
struct MountChanges {
    bool known = false;
    std::vector<std::string> points;
    std::vector<std::string> fileSystems;
    bool Any() const { return !known || !points.empty(); }
    // A changed mount point is the native path or lies above it: what the
    // path resolves to may have changed (a mount now covers it, or no
    // longer does). Letter case is not minded.
    bool Touch(const std::string& native) const;
    // The same, or a changed mount point lies below the path.
    bool TouchAtOrBelow(const std::string& native) const;
    // The file system a device number names may have changed.
    bool TouchFileSystem(uint64_t device) const;
};
// From the table of generation `since` to the table now (whose generation
// goes to `now`). Reads only the table, never a mounted file system.
MountChanges MountChangesSince(uint64_t since, uint64_t* now = nullptr);
// `path` is `top` or lies below it, by the parts of the texts, ASCII letters
// without case.
bool PathAtOrBelowNoCase(const std::string& path, const std::string& top);
// The native folders things are mounted on now, each once (those of the
// kernel's own interfaces, /proc, /sys and /dev, left out).
std::vector<std::string> MountPoints();
// The mounts below a native folder, folders and single files alike, from
// the mount table, never by walking the folder: each written as `nativeFolder` followed by the part
// below it, in the table's order; only those there now (a mount hidden
// under a later one, or gone, is left out). Empty when there is none or the
// folder does not exist.
// The table is read again first (a folder renamed above a mount moves it
// without the event the table is watched for); `asLastRead`: the table as
// last read, for a look made often whose caller asks again as the table is
// now before it counts on the answer (the whole-folder move, after its
// rename).
std::vector<std::string> MountsBelow(const std::string& nativeFolder, bool asLastRead = false);
// The folders at or below a native folder that are the top of a mount by
// where they lie in their file system: each mount's root folder in the
// table that lies within the folder's place (PlaceWithin), whether that
// mount is on top now, hidden under a later one, or mounted elsewhere (a
// bind mount of a sub-folder). Written as `nativeFolder` followed by the
// part below it; only folders there now that are that place.
// Where the file system folds case, places are compared without case (a
// mount made on another spelling of a folder is a mount of that folder).
std::vector<std::string> MountRootsWithin(const std::string& nativeFolder);
// Where a real native path (links resolved, as FolderIdentity gives it)
// lies in its file system, by the mount table: the file system
// ("major:minor") and the path from that file system's root. Two places of
// one file system lie one within the other exactly when their folders do,
// through whichever mounts each is reached (a bind mount of a sub-folder,
// say). An empty `fileSystem` when no mount holds the path.
struct FileSystemPlace {
    std::string fileSystem, path;
};
std::vector<FileSystemPlace> PlacesInFileSystem(const std::vector<std::string>& realPaths);
// `inner` is `outer` or lies below it in the same file system.
bool PlaceWithin(const FileSystemPlace& inner, const FileSystemPlace& outer);
// The same, the names compared without case where the file system folds it.
bool PlaceWithin(const FileSystemPlace& inner, const FileSystemPlace& outer, bool foldsCase);
// The mount points in the table, there now, that are the native path
// `native` written in other letter case. Where a disk folds case, some
// drivers (FUSE ones) give each spelling of a folder an entry of its own:
// a mount made on one spelling is not met through another, although the
// folder is the same (FolderIdentity.h). Whether one is that folder is the
// caller's to ask (IdentityAt).
std::vector<std::string> MountPointsSpelledOtherwise(const std::string& native);
// The type of the file system an existing native path lies on, as the
// mount table names it ("ext4", "fuseblk", ...); "" when no mount holds it.
std::string FileSystemTypeOf(const std::string& nativePath);
// Bytes free to us, total and free on the volume of the path (the nearest
// existing folder is asked). False when nothing can be asked.
bool GetDiskFreeSpace(const std::string& path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree);
// Label, 32-bit serial and file-system type of the volume of a path. The
// serial comes from the volume's UUID (FAT "ABCD-1234" gives 0xABCD1234,
// others their first eight hexadecimal digits), else from the file-system id.
bool GetVolumeInformation(const std::string& path, std::string* label, uint32_t* serial,
                          std::string* fsType = nullptr);

}  // namespace plat
