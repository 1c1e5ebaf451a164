#pragma once
// Files and folders by Windows-form path (mapped through Paths.h at each
// call). Sizes are 64-bit; times are FILETIMEs (FileTime.h).
#include "platform/FileTime.h"
#include "platform/PlainFile.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// Some share clients make up a file's inode number at each look: on such a
// file system a file is told by its size, times and bytes alone. A file
// system is known as one once two looks at a file through the same open
// descriptor answer two numbers (NoteInodesDrift).
void NoteInodesDrift(dev_t dev);
// Whether two inode numbers of files on `dev` may be the same file.
bool SameInode(dev_t dev, ino_t a, ino_t b);
// Forgets the file systems so known (a test's made-up share is gone).
void ForgetInodesDrift();

struct FileInfo {
    bool exists = false;
    bool isDirectory = false;
    bool isFile = false;
    bool readOnly = false;     // the owner may not write
    uint64_t size = 0;
    FileTime creationTime = 0; // birth time where the file system keeps it, else the change time
    FileTime accessTime = 0;
    FileTime writeTime = 0;
};

// False (info.exists false) when the path does not exist or cannot be mapped.
bool GetFileInfo(const std::string& path, FileInfo& info);
bool PathExists(const std::string& path);   // file or folder
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// The size in bytes, or -1 when the file cannot be read.
int64_t GetFileSize(const std::string& path);

// What marks a regular file's content: its identity on the volume, size and
// write and change times (nanoseconds). Equal stamps: the file is the same.
struct FileStamp {
    uint64_t volume = 0;
    uint64_t id = 0;
    int64_t size = -1;
    int64_t writeNs = 0;
    int64_t changeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// False when the path is not a regular file or cannot be read.
bool GetFileStamp(const std::string& path, FileStamp& stamp);
// The same for the file open on `fd` (whatever its path names now).
bool GetOpenFileStamp(int fd, FileStamp& stamp);
// The same for a native path as it names the file now (no mapping of a
// Windows form: one look at the entry).
bool GetNativeFileStamp(const std::string& native, FileStamp& stamp);
// A folder's stamp by its native path: its identity and its modified and
// change times (size 0); an entry made, removed or renamed in it moves
// them. False when the path is no folder or cannot be read.
bool GetNativeFolderStamp(const std::string& native, FileStamp& stamp);
// A folder opened for many looks at the files in it: its path walked once,
// not once a file. The folder is the one its native path names when it is
// made; each look is at the entry as it is at that moment.
class FolderLooks {
public:
    explicit FolderLooks(const std::string& nativeFolder);
    ~FolderLooks();
    FolderLooks(const FolderLooks&) = delete;
    FolderLooks& operator=(const FolderLooks&) = delete;
    // GetNativeFileStamp of `native` when it names a file right in this
    // folder (looked at through the open folder), else of its own path.
    bool FileStamp(const std::string& native, plat::FileStamp& stamp) const;

private:
    std::string folder_;  // with its trailing slash; "" when not opened
    int fd_ = -1;
};
// Whether every time of the file can be shown as a FILETIME and as a
// calendar date (year up to 30827); false when the path cannot be read.
bool GetFileTimesValid(const std::string& path, bool& valid);
// True while another process holds the file open, or when it cannot be
// opened for writing (missing, read-only to us, a folder, a pipe or a
// device, as on Windows). Never blocks. A file of another owner whose lease
// we may not try counts as not held open.
bool IsFileInUse(const std::string& path);
// The lease test alone, on a native path: true while another open of the
// regular file exists; false for anything else, or when it cannot be told
// (another owner's file, a file system without leases). Never blocks.
bool NativeFileHeldOpen(const std::string& nativePath);
// The same, for another process holding it open for writing (a reader
// alone does not count): the file may still be being written.
bool NativeFileHeldOpenForWriting(const std::string& nativePath);
// What a native path names exactly as written (a name with no Windows form,
// "Pics ", too; a link counts as what it leads to, a broken one as a file).
enum class NativeEntry { none, file, folder };
NativeEntry NativeEntryAt(const std::string& nativePath);
// Removes a native folder with what it holds (a link inside is removed, not
// followed); false when anything stays. Only for a folder the program has
// just made itself and that no drive letter reaches.
bool RemoveNativeTree(const std::string& nativePath);
// Sets the last-access and last-write times of an existing file to now (of
// a symbolic link: the link's own); false when it cannot be opened for
// writing.
bool TouchFile(const std::string& path);
// The Windows-form path a symbolic link leads to (fully resolved); false
// when the path is no symbolic link or its target cannot be found.
bool ReadSymlinkTarget(const std::string& path, std::string& windowsTarget);
// True for a symbolic link (not followed), false for anything else.
bool IsSymlink(const std::string& path);

struct DirEntry {
    std::string name;        // Windows-1252 name
    std::string nativeName;  // the name on disk (UTF-8)
    bool isDirectory = false;  // of what a link names
    bool isLink = false;       // the entry itself is a symbolic link
    bool readOnly = false;
    uint64_t size = 0;
    FileTime creationTime = 0;
    FileTime accessTime = 0;
    FileTime writeTime = 0;
};
// Lists a folder ("." and ".." left out). A name without a faithful Windows
// form (NativeNameToWindows: outside Windows-1252, a "\", a control
// character, a trailing dot or blank) is skipped, never listed under another file's name,
// and logged unless `logSkippedNames` is false (a second look at a folder
// whose listing has told of it already). False (logged) when the folder
// cannot be read.
bool ListDirectory(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames = true);
// The same, with the identity of the folder that was listed (its device
// and inode, as opened): a walk keeps these to never enter a folder twice.
struct FolderId;
bool ListDirectory(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames, FolderId& listed);
// The same, and the names skipped for want of a Windows form go to
// `unnamed` (as a log line shows them, folder and all).
bool ListDirectory(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames, FolderId& listed,
                   std::vector<std::string>& unnamed);

// A native path is the root of a mount (a file system or a bind mount
// below another folder): a walk that stays in one tree does not enter it.
// Where the disk folds case, a mount made on another spelling of the
// folder counts too (some drivers give each spelling an entry of its own,
// and the kernel meets the mount only through the spelling it was made on).
bool IsMountRoot(const std::string& native);
// The first mount below a folder, a folder or a single file mounted there
// (Windows forms), as the mount table gives it (plat::MountsBelow): a
// folder that holds one is never deleted or moved whole. Empty when none.
std::string MountBelow(const std::string& winFolder, bool asLastRead = false);

// One level; false when it exists already or cannot be made.
bool CreateDirectory(const std::string& path);
// Every missing level; true when the folder exists afterwards.
bool CreateDirectories(const std::string& path);
// An empty folder only.
bool RemoveDirectory(const std::string& path);
// One file (or link); never a folder.
bool DeleteFile(const std::string& path);
// Renames on one volume; never replaces: false (errno EEXIST) when the
// destination exists, EXDEV when it lies on another volume.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Sets the times given (null leaves a time as it is; the creation time
// cannot be set on this platform and is ignored). A symbolic link gets its
// own times set, never its target's.
bool SetFileTimes(const std::string& path, const FileTime* creation, const FileTime* access,
                  const FileTime* write);
// The process's file creation mask (umask), for files made with a mode of
// their own.
unsigned FileCreationMask();

// Sets or clears the read-only state (the write bits). Refuses a symbolic
// link (errno ELOOP): its target may lie outside the folder.
bool SetReadOnly(const std::string& path, bool readOnly);
// True when both paths lie on one volume (their existing folders compared).
bool SameVolume(const std::string& a, const std::string& b);

// Opens with open(2) flags; the native descriptor, or -1 (errno set).
int OpenFile(const std::string& path, int flags, int mode = 0666);
// Opens for reading and/or writing with a Windows creation disposition:
// 1 create new, 2 create always, 3 open existing, 4 open always, 5 truncate
// existing (others: open existing). The native descriptor, or -1.
int OpenFileWithDisposition(const std::string& path, bool read, bool write, uint32_t disposition);
// Closes a descriptor of OpenFile / OpenFileWithDisposition.
void CloseFile(int fd);
// fopen of the mapped path; null on failure. A mode that only reads ("r",
// "rb") opens through OpenPlainFileForRead: plain files only, never waits.
std::FILE* OpenStdioFile(const std::string& path, const char* mode);

// Replaces the file with the given bytes atomically: a temporary file
// ".nmc-write-XXXXXX" beside it, written, flushed, renamed over it (the old
// file's permissions, owner and group kept; a file whose owner and group
// cannot be kept is not replaced, and `error` says why). The temporary is locked and marked by its
// writer until it has its name (FileOps.h); the first replacement in a
// folder in a run removes what writers that did not live to finish left
// there (SweepOwnLeftoversOnFirstWrite).
bool ReplaceFileAtomic(const std::string& path, const std::string& content, std::string* error = nullptr);
bool WriteNativeFileAtomic(const std::string& nativePath, const std::string& content,
                           std::string* error = nullptr);
// The same in two steps, for many files written together: Begin makes and
// writes the temporary file and starts its write to the disk; Finish waits
// for it (flush) and renames it over the file; Abandon removes it. The disk
// writes of files begun one after the other overlap. `beforeRename`, when
// given, is asked after the flush, just before the rename: false leaves the
// file as it is (the temporary removed, the result false, `error` saying so).
// With `replaces` set, the file replaced must be the one its writer read,
// at the very moment of the replace, not only when asked before it: a file
// read as missing is not replaced by one that came meanwhile, and a file
// read is swapped with the new one in one step, the swap taken back when
// the file that left is another, or none was there any longer (renamed
// aside by another program for a moment, say: its return would have put
// it back over the new file), or the file that left was written where it
// lies since it was read (its size or time of change another: a program
// that rewrites a file in place). Then `changedMeanwhile` is set, the
// result false, and the file is as it was.
struct ReplacedFile {
    bool exists = false;  // the writer read a file there (else: missing)
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    struct timespec mtime {};
};
struct AtomicFileWrite {
    std::string target;     // the native file replaced
    std::string temporary;  // the temporary file beside it
    int fd = -1;
    int mode = -1;          // the file's mode once in place
    std::optional<ReplacedFile> replaces;
    bool changedMeanwhile = false;
};
bool BeginNativeFileAtomic(const std::string& nativePath, const std::string& content, AtomicFileWrite& write,
                           std::string* error = nullptr);
bool FinishNativeFileAtomic(AtomicFileWrite& write, std::string* error = nullptr,
                            const std::function<bool()>& beforeRename = {});
void AbandonNativeFileAtomic(AtomicFileWrite& write);
// Reads a whole plain file through OpenPlainFileForRead; false when it is
// missing, refused (not a plain file, or above `maxBytes`: a red line) or
// cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content, uint64_t maxBytes = kLargestWholeRead);
// The same for a file named as it is on disk (a path of the program's own
// work, reached whatever the drives map).
bool ReadWholeNativeFile(const std::string& nativePath, std::string& content, uint64_t maxBytes = kLargestWholeRead);
// Reads an open descriptor to its end; false on a read error, or (errno
// EFBIG) when it holds more than `maxBytes`.
bool ReadAllFromFile(int fd, std::string& content, uint64_t maxBytes = kNoSizeBound);

// The text of an errno value.
std::string ErrorText(int error);

// The program's own folder in Windows form, with a trailing "\".
std::string GetExecutableFolder();
// The running program file, native form ("" when the system does not say).
std::string GetExecutablePath();
// The user's temporary folder in Windows form, with a trailing "\".
std::string GetTempFolder();

}  // namespace plat
