#pragma once
// The job handed to the outside burning program ImgBurn: a project file
// "ImgBurn<n>.ibb" beside the program (n = 1..5 in turn, so the sixth project
// of a run overwrites the first), and the argument vector that starts it.
// Written whole with CR LF line ends, texts as the program's own Windows-1252
// bytes and Windows paths; a field with a control character is refused.
// Window thread; shows no window.
#include <ctime>
#include <string>
#include <vector>

#include "model/CollectionInfo.h"

enum BurnLayout : int {
    BURN_LAYOUT_NORMAL = 0,
    BURN_LAYOUT_ROOT = 1,
    BURN_LAYOUT_NORMAL_CSV_IN_CSV = 2,
    BURN_LAYOUT_ROOT_CSV_IN_CSV = 3,
};

// The file systems as the burn dialog offers them; the index is the
// project's "Filesystem" value.
extern const char* const kBurnFileSystemNames[5];
// The layouts as the burn dialog offers them (the last two only with CSVs).
extern const char* const kBurnLayoutNames[4];

struct ImgBurnJob {
    bool isoMode = false;        // build an image file instead of a disc
    std::string isoFile;         // the image file (ISO mode)
    std::string label;           // volume label, written as the user left it
    int fileSystem = 1;          // 0..4, see kBurnFileSystemNames
    int layout = BURN_LAYOUT_NORMAL;
    bool includeCsvs = false;
    std::vector<CollectionPtr> collections;  // in list order
};

inline bool LayoutHasFolderEntries(int layout) { return layout == 0 || layout == 2; }
inline bool LayoutHasCsvFolder(int layout) { return layout == 2 || layout == 3; }

// The volume label proposed for a burn of these collections: the common
// base name with the volume numbers ("Trip1_3", "Trip2", "Trip", "Trip_4"),
// or the local time "YMD_hm" without leading zeros when the base names
// differ.
std::string BuildVolumeLabel(const std::vector<CollectionPtr>& collections, std::time_t now);

// The folder name of a collection: the last part of its folder path.
std::string CollectionFolderName(const CCollectionInfo& collection);

// The entries of the backup list, full paths, in the order they are written.
// In the CSV-in-CSV layouts the CSVs are staged first (StageCSVFolder) and
// the staging folder is given back in `stagingFolder`.
std::vector<std::string> BuildBackupList(const ImgBurnJob& job, std::string* stagingFolder);

// What the disc's top level will show for the layout (names only, as the
// burn dialog previews it): a folder held by two collections shows once.
std::vector<std::string> BuildContentPreview(const ImgBurnJob& job);

// Empties <temp>\NimbarCheck-burn-<uid>\CSV\CSV (its old contents go to the
// Trash), creates it and copies each collection's existing CSV file into it.
// The folder is this user's own and outlives the program, so ImgBurn finds
// it however long it takes to start. The folder, with a trailing backslash;
// "" (and a red log line) when this user's folder cannot be had.
std::string StageCSVFolder(const std::vector<CollectionPtr>& collections);

// The full text of a project file for the job and its backup list.
std::string BuildImgBurnProjectText(const ImgBurnJob& job, const std::vector<std::string>& entries);

// The path of the next project file: GetExeFolder() + "ImgBurn<n>.ibb" with
// n = counter mod 5 + 1; the counter then advances.
std::string NextImgBurnProjectPath();
// Back to the start of a run (tests).
void ResetImgBurnProjectCounter();

// Writes the job's project file. False, with the reason, when it cannot be
// written (nothing else is then to be done), or when the label, the image
// file or an entry of the backup list holds a control character (CR, LF,
// TAB, ...): no Windows name holds one, and in the project it would end a
// line. Such names on disk are not listed at all (plat::ListDirectory).
bool WriteImgBurnProject(const ImgBurnJob& job, std::string& projectPath, std::string& stagingFolder,
                         std::string& error);

// The arguments after the program's path:
//   burn: /MODE BUILD /SOURCE <project> /FILESYSTEM <file system text>
//   ISO:  /CLOSE /START /MODE BUILD /NOIMAGEDETAILS /SOURCE <project> /FILESYSTEM <text>
std::vector<std::string> ImgBurnArguments(bool isoMode, const std::string& projectPath, int fileSystem);
