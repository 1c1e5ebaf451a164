#pragma once
// Free functions on paths, folders and single files (Windows-form paths,
// mapped by the portable layer at each file-system call). Moves and copies go
// through the one careful file operation: a clash gets a free name
// "name(1).ext", never an overwrite, and a file another program holds open
// is not moved.
#include <cstdint>
#include <string>
#include <vector>

// --- Paths ----------------------------------------------------------------------
// Trimmed, every trailing "\" removed.
std::string StripTrailingBackslashes(const std::string& path);
// Trimmed, one "\" appended when it does not end in one.
std::string AddTrailingBackslash(const std::string& path);
// The same, in place.
void NormalizeFolderPath(std::string& path);
// The text after the last "\" (the whole text when there is none).
std::string GetFileNamePart(const std::string& path);
// The file name of a path or a download address: the part after the last
// "\"; without one, after the last "/"; without either, the whole text.
std::string GetFileNameFromPath(const std::string& path);
// True when a name from outside (a collection's name, a CSV row's file name)
// can stand as one file or folder name: not empty, not "." or "..", and
// without a path separator, a drive colon or a control character. Names that
// fail are never joined to a folder path. NameRule::NoQuote refuses a double
// quote as well: a name that goes into the script's settings lines (a CSV's
// name in a trigger line), which a quote would cut.
enum class NameRule { Plain, NoQuote };
bool IsSafeSingleName(const std::string& name, NameRule rule = NameRule::Plain);
// True for an existing folder (trailing "\" ignored; "C:" is the drive root).
bool IsDirectoryPath(const std::string& path);
bool IsDirectory(const std::string& path);
// True when the drive of the path (first three characters, upper case) is a
// CD-ROM drive of the program's drive map (filled at the first call).
bool IsOnCdRomDrive(const std::string& path);
// Reads the drive types again (after the drive map changed).
void RefreshDriveTypes();

// --- Folders --------------------------------------------------------------------
// Makes sure the folder part of the path exists (a path without a trailing
// "\" has its last part taken as a file name), creating each missing level.
// A level that cannot be made gives the red log line
// "***************Debug: Could NOT create <level>\***************" and false.
bool CreateFolderPath(const std::string& path);
// Removes every empty sub-folder below the folder, depth first (read-only ones
// only when SetRemoveReadOnlyDirs(true)); counts removals into `removed`.
// Returns the number of entries left (0: nothing but removed folders).
int RemoveEmptySubfolders(const std::string& folder, int* removed = nullptr);
// RemoveEmptySubfolders, then the folder itself when that returned 0.
int RemoveFolderIfEmpty(const std::string& folder);
// Moves a folder: creates the destination's parents, removes an empty
// destination folder, then moves (rename, or copy-verify-delete across
// volumes). An existing non-empty destination is not touched: false.
bool MoveFolder(const std::string& source, const std::string& destination);
// Deletes a folder with its contents, to the Trash when allowUndo. Refuses an
// empty path, a drive root and paths of 2048 characters or more.
bool DeleteFolderToRecycleBin(const std::string& folder, bool allowUndo);

// --- Files ------------------------------------------------------------------------
// True when the file or folder exists (file times that cannot be shown are
// repaired first).
bool FileExists(const std::string& path);
// -1 cannot be opened, 0 times valid, 1 times set to now, 2 setting failed.
int FixInvalidFileTimes(const std::string& path);
// The size; 0 when the file cannot be read.
int64_t GetFileSize64(const std::string& path);
// True when another program holds the file open (or it cannot be opened for
// writing, or it does not exist).
bool IsFileInUse(const std::string& path);
// -1: no room on the destination's drive; 1: source and destination are one
// path (without case), nothing done; else the folders of the destination are
// made and the file moved or copied carefully: 1 on success, 0 on failure.
// An existing destination is kept: the file gets a free name (logged, and
// given in `finalPath`). A file held open elsewhere, or written while it was
// copied, stays where it is: 0, with a log line saying so.
int CopyOrMoveFile(const std::string& source, const std::string& destination, bool move,
                   std::string* finalPath = nullptr);
// Copies when the source exists; a clash gets a free name; an existing
// destination folder receives the file.
bool ShellCopyFile(const std::string& source, const std::string& destination);
// Every line of the file holding the text without regard to case, letters
// unchanged. False when the text is empty or the file cannot be opened
// (array untouched) or nothing was found.
bool FindLinesContaining(const std::string& path, const std::string& text, std::vector<std::string>& array);

// --- System -----------------------------------------------------------------------
// Volume label and serial "abcd:ef01" of the path's drive; "N/A" in both and
// false when the drive cannot be read.
bool GetVolumeSerialText(const std::string& path, std::string& volumeName, std::string& serial);
// 0 real-time, 1 high, 2 above normal, 3 normal, 4 below normal, 5 idle
// (others: normal); false at once unless priority control is enabled.
bool SetProcessPriority(int index);

// The program settings these functions follow (set by the settings load).
void SetRemoveReadOnlyDirs(bool on);
void SetPriorityEnabled(bool on);
