#pragma once
// Calls of the collection model into subsystems above it (hunting, tasks,
// links, media, windows). Those subsystems install their functions at
// start-up; every hook has a harmless default so the model runs headless.
#include <cstdint>
#include <functional>
#include <string>

class CMutexRW;

struct CsvTotals {
    int64_t bytes = -1;       // sum of the listed sizes; -1 unknown
    int64_t discBytes = -1;   // the size the files take on a disc; -1 unknown
};

struct ModelHooks {
    // The task-running lock of the task queue (the load holds it); the model
    // uses a lock of its own until the task queue installs its one.
    CMutexRW* taskRunningLock = nullptr;
    // File lists: the totals of a CSV or ECSV list. Default: the size column
    // of a plain CSV summed, no disc size.
    std::function<CsvTotals(const std::string& csvPath)> csvTotals;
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
    // Dialogs: the Preferences dialog (true on OK) and the default paths
    // dialog for the "DefaultTriggers" record (true on OK).
    std::function<bool(bool takeLock)> openPreferences;
    std::function<bool()> editDefaultPaths;
    // Links: whether the image viewer program is registered.
    std::function<bool()> imageViewerFound;
    // The live-search index and the virtual groups after a start-up load.
    std::function<void()> afterStartupLoad;
};

ModelHooks& GetModelHooks();

// The media location counts (the burn code's program-wide map), kept here
// until the burn code takes it over through the hooks.
int GetMediaLocationCount(const std::string& location);
