#pragma once
// Windows-form paths (drive letter, backslashes, Windows-1252 bytes) as the
// program and the script's files hold them, mapped to native UTF-8 paths at
// each file-system call, and back. Z: is "/" (as Wine sets it); other letters
// are unmapped until configured. Each existing part is found without case (an
// exact match wins, else the first in byte order); a name on disk without a
// faithful Windows form ("a.jpg.") is never matched. Folder scans are cached
// and kept current, so changes by any program are seen.
#include <map>
#include <string>

namespace plat {

// --- Drive map --------------------------------------------------------------
// Sets (or with an empty root removes) the native folder of a drive letter.
void SetDrive(char letter, const std::string& nativeRoot);
std::string GetDriveRoot(char letter);            // "" when unmapped
std::map<char, std::string> GetDriveMap();         // upper-case letters
void SetDriveMap(const std::map<char, std::string>& map);
void ResetDriveMap();                              // back to Z: = / only
// Reads section [Drives] of a settings file (keys "C", "D", ...: native
// folders; an empty value unmaps) on top of the current map. Returns the
// number of letters set.
int LoadDriveMap(const std::string& iniPath);

// --- Mapping ----------------------------------------------------------------
// The native path of a Windows-form path; false (out empty) when the path
// cannot be mapped (unmapped drive, UNC path, empty text).
bool ToNative(const std::string& winPath, std::string& native);
// The same; knownMissing tells that the path is known not to exist (a part
// of it was not found in its folder, now or in a look-up remembered from
// before in folders unchanged since) and needs no look.
bool ToNative(const std::string& winPath, std::string& native, bool& knownMissing);
// The same, returning "" on failure.
std::string NativePath(const std::string& winPath);
// The native path with links and "." / ".." resolved (as far as it exists;
// a missing path keeps its mapped form without a trailing "/"): the one name
// of a folder whatever drive letter or link reaches it. "" when unmappable.
std::string ResolvedNativePath(const std::string& winPath);

// The name an entry of a native folder is listed under that matches
// `nameUtf8` without case (the exact name when listed, else the first in
// byte order), from the folder's kept scan. False when the folder lists no
// such name or cannot be read, or the name has no Windows form.
bool ListedName(const std::string& nativeFolder, const std::string& nameUtf8, std::string& listed);

// The Windows form of a native path (relative paths are taken from the
// current folder): the drive whose folder is the longest prefix, then the
// rest with "\" and in Windows-1252. False when no drive covers the path or
// a name has no faithful Windows form (NativeNameToWindows): a Windows form
// that maps back to another file is never given.
bool ToWindows(const std::string& native, std::string& winPath);
std::string WindowsPath(const std::string& native);  // "" on failure

// The program's own folders stay reachable whatever the drive map says:
// its folder, the run's temporary folder and the folder of the user's
// exports (UserDataFolder). When no drive covers one,
// ToWindowsOwn gives it (and what lies in it) a letter the map leaves free,
// which ToNative maps back. Those letters are for the program's own files
// alone: the map (GetDriveMap, GetDriveRoot, Set..., LoadDriveMap) neither
// shows nor removes them, and ToWindows never gives them, so no path meant
// for the shared files is written with one. An empty folder lets go.
enum class OwnFolder { Program, Temporary, Exports };
void KeepOwnFolderReachable(const std::string& nativeFolder, OwnFolder which = OwnFolder::Program);
// As ToWindows, else through an own folder's letter.
bool ToWindowsOwn(const std::string& native, std::string& winPath);

// The user's data folder (native): $XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share.
std::string DataHomeFolder();
// What the program keeps for the user after it ends (the spreadsheets it
// exports): DataHomeFolder() + "/NimbarCheck" (native).
std::string UserDataFolder();

// After we changed a native folder: its cached scan is forgotten unless the
// folder is watched (then the scan has followed the change already).
// InvalidateAllFolders forgets every scan and watch.
void InvalidateFolder(const std::string& nativeFolder);
void InvalidateAllFolders();

// While one lives, this thread's look-ups read the queued folder-change
// events once, and again only after a change made through this layer
// (InvalidateFolder), not at every look-up: for a run of many look-ups (a
// load) that may take the folders as they were when the run began. Nests.
class LookupBatch {
public:
    LookupBatch();
    ~LookupBatch();
    LookupBatch(const LookupBatch&) = delete;
    LookupBatch& operator=(const LookupBatch&) = delete;
};

// Text helpers on Windows-form paths.
bool IsUncPath(const std::string& winPath);
// Splits at "\" and "/" (empty parts dropped).
std::string ParentOfNative(const std::string& native);

}  // namespace plat
