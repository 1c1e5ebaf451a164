#pragma once
// Calls of the collection model into subsystems above it (hunting, tasks,
// links, media, windows). Those subsystems install their functions at
// start-up; every hook has a harmless default so the model runs headless.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CCollectionInfo;
class CMutexRW;

struct CsvTotals {
    int64_t bytes = -1;       // sum of the listed sizes; -1 unknown
    int64_t discBytes = -1;   // the size the files take on a disc; -1 unknown
    int lines = -1;           // the listed files (CSVCount), as CountCSVLines counts them; -1 unknown
};

// What the file lists found comparing two CSV lists (see compareCsvLists).
struct CsvListComparison {
    int currentRows = 0;     // rows of the current list
    int candidateRows = 0;   // rows of the candidate list
    int matchedCurrent = 0;  // rows of the current list the candidate also lists
};

struct ModelHooks {
    // The task-running lock of the task queue (the load holds it); the model
    // uses a lock of its own until the task queue installs its one.
    CMutexRW* taskRunningLock = nullptr;
    // File lists: the totals of a CSV or ECSV list; the read ends between two
    // lines once `stop` (when given) is set, with every figure unknown.
    // Default: none (the sizes stay unknown); a second, simpler reader would
    // write other figures.
    std::function<CsvTotals(const std::string& csvPath, const std::atomic<bool>* stop)> csvTotals;
    // File lists: whether a CSV list can be read as one (false with the
    // reason when it cannot be read or holds no row but broken ones; with
    // `needRow`, also when it holds no file row at all).
    // Default: none, every file is taken as it is.
    std::function<bool(const std::string& csvPath, bool needRow, std::string& reason)> checkCsvList;
    // File lists: loads both lists and matches the candidate's rows against
    // the current ones by size and CRC-32; false with the reason when the
    // candidate cannot be read as a list. Default: none, and a candidate is
    // then never judged newer by its content.
    std::function<bool(const std::string& currentPath, const std::string& candidatePath, CsvListComparison& out,
                       std::string& reason)>
        compareCsvLists;
    // File lists: whether the list at `csvPath` names `file` as one of the
    // collection's files in `folder` (compared as they resolve on disk);
    // none when the list cannot be read as one, or has rows that cannot be
    // read and none of the others names it. Default: none, and a file in a
    // collection's folder is then taken as possibly the collection's.
    std::function<std::optional<bool>(const std::string& csvPath, const std::string& folder,
                                      const std::string& file)>
        listNamesFile;
    // File lists: the places below a collection's folder that the list at
    // `csvPath` names ("sub\a.jpg"), in lower case (plat::LowerCp1252), as
    // the check reads its rows; empty when there is no list or it cannot be
    // read. Default: none, and no file in a folder is then taken as named (a
    // second, simpler reader of the list would answer otherwise than the check).
    std::function<std::vector<std::string>(const std::string& csvPath)> listedPlaces;
    // Media: count one burned collection for its media location; empty the map.
    std::function<void(const std::string& location)> countMediaLocation;
    std::function<void()> clearMediaLocations;
    // Hunting: the checksum caches' spin lock, held through a full load.
    std::function<void()> lockCaches;
    std::function<void()> unlockCaches;
    // Links: exclusion rules of one network and channel from the filters folder.
    std::function<void(const std::string& network, const std::string& channel, const std::string& filtersFolder)>
        loadExclusionRules;
    // Links: delete the plug-in manager and, when on, create it on the folder.
    std::function<void(bool create, const std::string& pluginFolder)> recreatePlugins;
    // Windows: rebuild the Plugins menu after a load.
    std::function<void()> rebuildPluginMenu;
    // Dialogs: the Preferences dialog, modal; it writes every setting itself
    // on OK (true) and sets `reload` when the triggers must be rebuilt. The
    // default paths dialog for the "DefaultTriggers" record (true on OK).
    // Without them there is no window: CNimbarCheckDoc::OpenPreferences
    // answers false.
    std::function<bool(bool& reload)> preferencesDialog;
    std::function<bool()> editDefaultPaths;
    // Links: whether the image viewer program is registered.
    std::function<bool()> imageViewerFound;
    // Windows: the main window's caption and tray text after the Preferences.
    std::function<void()> updateTitle;

    // Tasks: logs a CSV changed by the setup dialog; default: a log line.
    std::function<void(CCollectionInfo&, const std::string& oldCsv, const std::string& newCsv)> logCSVChanged;
    // Windows: whether the collection's series is in the auto-setup set; default: no.
    std::function<bool(const std::string& collectionName)> autoSetupContains;
    // The exclusion rule for the collection on a network and channel (after
    // loading the rules of the filters folder): < 0 excluded, > 0 allowed,
    // 0 no rule. Default: no rule.
    std::function<int(const std::string& network, const std::string& channel, const CCollectionInfo&)> exclusionRule;
    // Number of files of a folder as a file list loads them; default: a recursive count.
    std::function<int(const std::string& folder)> countFolderFiles;
    // Replaces the folder in the entries of the collection's checksum cache;
    // default: nothing.
    std::function<void(CCollectionInfo&, const std::string& oldFolder, const std::string& newFolder)> renameCachePaths;

    // --- Seams of the collection accessors for tests: an empty one (as the
    // program leaves it) means the model's own function named.
    // Looks for a missing CSV where it used to be and assigns it; default:
    // CCollectionInfo::HuntMissingCSV.
    std::function<bool(CCollectionInfo&)> huntMissingCSV;
    // True for a path on a CD/DVD drive; default: IsOnCdRomDrive.
    std::function<bool(const std::string& path)> isOnCdRomDrive;
};

ModelHooks& GetModelHooks();
// The installed task-running lock, or the model's own one until then.
CMutexRW& GetTaskRunningLock();
// Every hook back to its default (tests).
void ResetModelHooks();

// The media location counts (the burn code's program-wide map), kept here
// until the burn code takes it over through the hooks.
int GetMediaLocationCount(const std::string& location);
