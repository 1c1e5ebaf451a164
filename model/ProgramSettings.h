#pragma once
// The program-wide settings read from "NMC_Settings.ini" at every load
// (CNimbarCheckDoc::ReadSettings). Plain values: task threads read them
// without a lock; only the load (window thread) writes them.
#include <string>

struct ProgramSettings {
    int log2File = 0;
    int allAutoSetup = 0;           // [Default] AllAutoSetup
    int autoUpdate = 0;             // [Default] AutoUpdate
    int autoGetCsv = 0;             // [Default] AutoGetCSV
    bool delete2RecycleBin = true;
    int rename2MatchCase = 0;
    bool animateDialogs = false;
    bool debugDownload = true;      // forced on after reading
    bool loadBackground = false;    // forced off after reading
    double autoLeechThreshold = 0;
    bool removeVin = false;
    int spaceManagerRun = 0;
    int spaceManagerThreshold = 1;
    std::string spaceManagerMoveTo;
    std::string spaceManagerMoveFrom;
    int removeSpaces = 0;           // 0 or 1
    int moveCsv = 0;                // 0..2
    std::string syncReadFile;
    std::string syncWriteFile;
    int logHunt2File = 0;
    int logClean2File = 0;
    int externalViewer = -1;
    std::string defaultBackupLocation = "C:\\Nimbarhost\\Backup\\";
    int checkTv = 1;
    int checkNimbarChannel = 1;
    int useFastCrc = 1;
    int useCache = 1;
    int useSmartCache = 1;
    int deleteCacheOffline = 1;
    int cacheCdDvd = 0;
    int cacheHunt = 0;
    bool bitTorrentActive = true;
    int changeReport = 0;
    int usePlugins = 0;
    bool noNewLeeches = false;
    int enablePriority = -1;
    int loadingPriority = 3;
    int loadedPriority = 3;
    int burningPriority = 3;
    int csvTimeoutValue = 180;      // seconds, 5..1000
    int checkCsvTime = 20;          // minutes, 20..720
    int findIdleTime = 8;           // minutes, 4..300; kept when missing
    int minimizeToTray = 0;         // program-wide copy for the main frame
    // Read by the load after the table.
    std::string defaultNetwork;     // [Default] Network
    std::string defaultChannel;     // [Default] Channel
    std::string settingsIniPathCache;
    // Found at start-up (image viewers).
    std::string folderBrowserCommand;
    std::string aisViewerCommand;
    bool imageViewerFound = false;
};

ProgramSettings& GetProgramSettings();
