#pragma once
// Windows-form paths (drive letter, backslashes, Windows-1252 bytes) as the
// program and the script's files hold them, mapped to native UTF-8 paths at
// each file-system call, and back.
//
// - Drive map: letter -> native folder. Z: is "/" (as Wine sets it); other
//   letters are unmapped until configured (SetDrive, LoadDriveMap).
// - A path that begins with one "\" or "/" lies on Z: (so a native absolute
//   path like "/home/x" maps to itself). "\\?\" prefixes are dropped.
// - UNC paths ("\\server\share") and unmapped drives do not map.
// - "." and ".." are resolved by text, never above the drive root; trailing
//   dots and blanks of a name are dropped, as Windows and Wine do.
// - Each existing part is found without regard to case (Windows-1252 rules);
//   an exact match wins, otherwise the first name in byte order. Names on
//   disk without a faithful Windows form (a trailing dot or blank, a "\",
//   a control character, a character outside Windows-1252) are never matched: "a.jpg" never
//   resolves to an entry "a.jpg.". Parts that do not exist yet are kept as
//   given. Folder scans are cached and kept current, so changes made by
//   this program or any other are seen: on local file systems a cached
//   folder is watched and its scan follows each entry made, removed or
//   renamed there (the folder is not read again); elsewhere the folder's
//   change time decides, and a folder changed within the last seconds is
//   read again at each look-up.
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

// The Windows form of a native path (relative paths are taken from the
// current folder): the drive whose folder is the longest prefix, then the
// rest with "\" and in Windows-1252. False when no drive covers the path or
// a name has no faithful Windows form (NativeNameToWindows): a Windows form
// that maps back to another file is never given.
bool ToWindows(const std::string& native, std::string& winPath);
std::string WindowsPath(const std::string& native);  // "" on failure

// After we changed a native folder: its cached scan is forgotten unless the
// folder is watched (then the scan has followed the change already).
// InvalidateAllFolders forgets every scan and watch.
void InvalidateFolder(const std::string& nativeFolder);
void InvalidateAllFolders();

// Text helpers on Windows-form paths.
bool IsUncPath(const std::string& winPath);
// Splits at "\" and "/" (empty parts dropped).
std::string ParentOfNative(const std::string& native);

}  // namespace plat
