#pragma once
// CNimbarCheckDoc: the one document, reached through GetNimbarDoc().
// Records are shared: a full load replaces `collections` and `triggers` (and
// bumps `loadGeneration`) without freeing a record a task still holds, so pass
// a CollectionPtr (or a name plus the generation) to anything that outlives
// the current call. Further operations are in DocumentAccessors.inl.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "model/CollectionInfo.h"
#include "model/HuntRules.h"
#include "model/Networks.h"
#include "model/SeriesData.h"
#include "model/SweepGuard.h"

class CLiveSearchIndex;
class ChecksPreparer;
namespace mdl {
class CsvTotalsAhead;
}
class CNoTwice;
class CVirtualCollections;

// Upper-case name to record.
using CollectionMap = std::unordered_map<std::string, CollectionPtr>;
using SeriesMap = std::unordered_map<std::string, SeriesPtr>;

// The document's folders as one copy: what a thread other than the window's
// and the tasks' works from (those write and read the document itself).
struct FolderCopy {
    std::string irc, script, extra, trigger, program, mainIni;
    std::string SettingsFolder() const { return script + "Settings\\"; }
    std::string TempFolder() const { return extra + "NBTemp\\"; }
    std::string MissingListFolder() const { return extra + "MissingCSV\\"; }
    bool operator==(const FolderCopy&) const = default;
};

class CNimbarCheckDoc {
public:
    CNimbarCheckDoc();
    virtual ~CNimbarCheckDoc();
    CNimbarCheckDoc(const CNimbarCheckDoc&) = delete;
    CNimbarCheckDoc& operator=(const CNimbarCheckDoc&) = delete;

    // --- start-up -----------------------------------------------------------
    // The folder given on the program's command line (Windows form); used
    // when the stored IRC client path is not valid.
    void SetCommandLineFolder(const std::string& folder);
    // The start-up; false ends the program (second instance, refused
    // password, failed load) without a message of its own.
    bool OnNewDocument();
    bool CheckPassword(const std::string& text) const;
    bool AskPassword();
    bool ChangePassword(const std::string& newText, const std::string& oldText);

    // --- loading ------------------------------------------------------------
    bool LoadTriggersAndCollections(bool rebuild, bool takeLock);
    bool ReadSettings();
    bool LoadNetworks();
    bool LoadCollectionHuntFiles();
    void LoadAutoHuntFolders();
    bool SaveAutoHuntFolders();
    // The [AutoHunt] lines SaveAutoHuntFolders writes, and its file.
    std::vector<std::string> AutoHuntFolderLines() const;
    std::string AutoHuntFoldersFile() const;
    bool GetAutoHuntFolders(const CCollectionInfo* collection, HuntRules& out) const;
    bool CheckDefaultPaths() const;
    // The sizes of lists that the last full load left for later are read
    // after it (model/CsvTotalsAhead.h). Stop ends those reads part-way, at
    // once, and no figure of theirs reaches a record after it: the close
    // calls it before the window goes, a full load before it drops the
    // records. Finish waits until they are all read and stored (tools, tests).
    void StopListReads();
    void FinishListReads();

    // --- live search and virtual groups ----------------------------------------
    // Rebuilds the live-search index from `collections` and says
    // "Livesearch prepared in N sec" on the debug console; always true.
    bool BuildLiveSearchIndex();
    // Closes the index; false when none was open.
    bool DropLiveSearchIndex();
    bool HasLiveSearchIndex() const;
    // What every check shares (the files known by role, the sweep guard's
    // knowledge), built on a thread of its own: after each load, and when
    // it is due a look (any thread; the checks answer from what is in).
    void AskChecksPrepared() const;
    FolderCopy Folders() const;
    bool HasChecksPreparer() const { return checksPreparer != nullptr; }
    // No preparation of what the checks share runs while the hold lives
    // (one under way stops first); null without a preparer.
    std::shared_ptr<void> PauseChecksPreparation();
    // Its thread ended for good (before a fork: the child runs alone).
    void StopPreparingChecks();
    bool ChecksPrepared() const;  // nothing asked or under way (benchmarks)
    // Replaces the virtual groups by those of "NMC_Virtual.ini" (unsaved
    // changes are lost).
    void CreateVirtualGroups();

    // --- IRC client and script folders ---------------------------------------
    // True when the start-up file does not keep what is written to it; `why`
    // then names the file (or its folder) and the system's reason.
    bool IsIniSandboxed(std::string* why = nullptr, bool* noRoomOnly = nullptr) const;
    // Takes the single-instance guard of the IRC client folder; false (and
    // otherInstanceFolder set) when another instance holds it.
    bool TakeInstanceGuard(const std::string& folder);
    std::string FindMircFolder(bool& fromCommandLine) const;
    bool ReadScriptVariables(const std::string& folder);
    bool CheckTriggerFiles(const std::string& folder);
    bool CreateSavedHaveFolder(const std::string& folder);
    bool CreateWorkFolders(const std::string& scriptFolder);

    // --- paths of settings files and work folders -----------------------------
    std::string GetScriptFolder() const { return scriptFolder; }
    std::string GetTriggerFolder() const { return triggerFolder; }
    std::string GetSettingsFolderPath() const { return scriptFolder + "Settings\\"; }
    std::string GetSettingsFolder() const { return GetSettingsFolderPath(); }
    std::string GetSettingsIniPath() const { return GetSettingsFolderPath() + "NMC_Settings.ini"; }
    std::string GetGhostIniPath() const { return GetSettingsFolderPath() + "NMC_Ghost\\NMC_Ghost.ini"; }
    std::string GetGhostUnderscoreShardPath() const { return GetSettingsFolderPath() + "NMC_Ghost\\NMC_Ghost__.ini"; }
    std::string GetGhostFlatIniPath() const { return GetSettingsFolderPath() + "NMC_Ghost.ini"; }
    std::string GetFinalIniPath() const { return GetSettingsFolderPath() + "NMC_Final.ini"; }
    std::string GetCleanUpIniPath() const { return GetSettingsFolderPath() + "NMC_CleanUp.ini"; }
    std::string GetGetCSVIniPath() const { return GetSettingsFolderPath() + "NMC_GetCSV.ini"; }
    std::string GetUCPollFilePath(const std::string& network) const
    {
        return GetSettingsFolderPath() + "NimbarUCPoll_" + network + ".ini";
    }
    std::string GetFiltersFolder() const;
    std::string GetExtraFolder() const;
    std::string GetNBTempFolder() const { return GetExtraFolder() + "NBTemp\\"; }
    std::string GetMissingCSVFolder() const { return GetExtraFolder() + "MissingCSV\\"; }
    std::string GetFillsFolder() const { return GetExtraFolder() + "Fills\\"; }
    std::string GetRemovedFolder() const;   // not created here
    std::string GetCacheFolder() const;     // created on every call
    std::string GetDefaultCollectionPath() const { return defaultCollectionFolder; }
    std::string GetDefaultCSVPath() const { return defaultCsvFolder; }
    std::string GetDefaultReportPath() const { return defaultReportFolder; }
    std::string GetMircFolder() const { return mircFolder; }

    // --- command file to the script -------------------------------------------
    // Appends "command[\targ1][\targ2]\r\n" to "NimbarRemoteCommands.txt".
    // CR, LF and TAB inside the texts are replaced by blanks so that a name
    // can never add a command of its own. True when written or kept for
    // later (plat::ProfileWriteKept() tells which, on the calling thread);
    // false when refused, said in a red line naming the file, the reason
    // and the command.
    bool SendRemoteCommand(const std::string& command, const std::string& arg1 = {},
                           const std::string& arg2 = {}) const;

    // Each trigger file whose last load was read cut (its last section left
    // out while a writer may have been at it) and that has now stood whole
    // is read again: the sections missing come in as new records, after the
    // trigger's others, which stay as they are (marks, tasks using them).
    // Logged; the list is refilled. Window thread. The count of files read.
    // Also the reload put off while a shared file was away (SharedFilesAway):
    // once all are whole, the window is asked to read the triggers again.
    int ReadCutTriggersAgain();
    // The shared files a reload reads that are away now (missing, empty, cut
    // short or changed a moment ago): the IRC client's mirc.ini, the
    // script's variables file and each trigger file loaded. One missing or
    // empty for longer than a bound is no longer away: it is gone, and its
    // records go at the next reload.
    std::vector<std::string> SharedFilesAway();
    // After a load: each of `files` (the trigger files listed before it and
    // those it lists) missing now, and not gone (missing longer than the
    // bound), is away: said once, watched, and the reload waits for it.
    void WatchTriggersMissedByTheLoad(const std::vector<std::string>& files);
    // A start whose IRC client folder has `file` (its mirc.ini or the
    // variables file) away for a moment: nothing is listed, the file is
    // said away once, and the scheduler's ticks look again
    // (ReadCutTriggersAgain) until the load can read the folder. False once
    // the start has waited past the bound: then the folder is asked for.
    bool WaitForStartFiles(const std::string& folder, const std::string& file);

    // --- look-ups -------------------------------------------------------------
    // Any thread (takes collectionsMutex).
    CollectionPtr FindCollectionByName(const std::string& name) const;
    // The record that stands for `collection` now: the record itself while
    // the document holds it; after a full load replaced it, the new record
    // of the same name from the same trigger file (null when the load found
    // none). A task queued, or a change posted, before a reload reaches the
    // record that the list shows through this.
    CollectionPtr CurrentRecord(const CollectionPtr& collection) const;
    // The record of that name from that trigger file (path without case),
    // whatever other trigger file holds the name too; null when none.
    CollectionPtr FindCollection(const std::string& triggerPath, const std::string& name) const;
    // Every record of that name, in load order: more than one where two
    // triggers' files hold the name. Any thread.
    std::vector<CollectionPtr> FindCollectionsNamed(const std::string& name) const;
    SeriesPtr FindTriggerByName(const std::string& name) const;
    bool FindCollectionsMatching(const std::string& pattern, std::vector<std::string>& lines) const;

    // --- members (see the field notes) -----------------------------------------
    mutable std::string cacheFolder;
    std::string settingsFolder;
    std::string defaultCollectionFolder;
    std::string savedHaveFolder;
    std::string triggerFolder;
    std::string scriptFolder;
    std::string mircFolder;
    std::string extraFolder;
    std::string defaultReportFolder;
    mutable std::string removedFolder;
    std::string passwordHash;
    bool loadedOnce = false;
    // How long the load's dialogs stood open (the Preferences sheet, the
    // folder and path dialogs, its message boxes): the timing of a load
    // leaves out the time the user took (UserAnswerTime).
    std::chrono::steady_clock::duration userAnswerTime{};
    bool globalAutohunt = false;
    // 1 after a load, 2 while a refresh falls back to the last good file, 0 once refreshed; any thread.
    std::atomic<int> valuesRefreshState{1};
    bool reloading = false;
    // Loads of the triggers under way: one nested in another (the first start's
    // Preferences) leaves the live search index to the outer one's caller.
    int loadDepth = 0;
    // A reload put off until the shared files it reads are whole again.
    bool reloadWaiting = false;
    // The start waits for the IRC client's files (WaitForStartFiles), since then.
    bool startWaiting = false;
    std::chrono::steady_clock::time_point startWaitSince{};
    std::vector<std::string> startFilesAway;  // said away while the start waited
    // The last load read the settings file whole (one never made is not away).
    bool settingsFileRead = false;
    // Since when each file has been seen missing or empty (upper-case path).
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> awaySince;
    // Trigger files listed before a load that the load found missing (one
    // may be deleted while it reads): away, not gone, so they are watched
    // (SharedFilesAway) and the triggers are read again once they are whole.
    std::vector<std::string> triggersAway;
    // Each trigger file's last whole read (upper-case path): a load that
    // finds a listed file missing, cut or in a form it cannot read lists
    // what it held then, and reads it again once it is whole. A read no
    // other holder shares is kept as its sections' text (a parse takes a
    // few times that), parsed again when it is needed. Any thread.
    class HeldRead {
    public:
        explicit HeldRead(std::shared_ptr<const IniDoc> parsed) : doc(std::move(parsed)) {}
        std::shared_ptr<const IniDoc> Read() const;
        // Turns a parse no other holder shares into its text.
        void Compact();
        bool IsText() const;

    private:
        mutable std::mutex mutex;
        std::shared_ptr<const IniDoc> doc;
        std::shared_ptr<const std::string> text;  // in place of `doc`
    };
    struct WholeTrigger {
        std::string path;
        std::shared_ptr<HeldRead> read;
    };
    std::unordered_map<std::string, WholeTrigger> lastWholeTriggers;
    // The last whole reads turned into text after a load, on a thread of
    // its own (writing a large parse out and freeing it takes a while):
    // joined before the next and as the document goes.
    struct CompactingThread {
        std::thread thread;
        void Start(std::function<void()> work)
        {
            Join();
            thread = std::thread(std::move(work));
        }
        void Join()
        {
            if (thread.joinable())
                thread.join();
        }
        ~CompactingThread() { Join(); }
    };
    CompactingThread compactingWholeReads;
    bool noSubGroups = false;
    std::unique_ptr<CNetworks> networks;
    std::unique_ptr<CLiveSearchIndex> liveSearchIndex;
    std::unique_ptr<CVirtualCollections> virtualGroups;
    std::unique_ptr<CNoTwice> instanceGuard;
    std::unique_ptr<mdl::CsvTotalsAhead> listReads;
    std::unique_ptr<ChecksPreparer> checksPreparer;  // what the checks share, built after each load
    mutable std::mutex preparedFoldersMutex;
    mutable FolderCopy preparedFolders;  // the folders as the last ask found them  // the last full load's readers of lists
    // Set when the start-up ended because another instance holds this folder.
    std::string otherInstanceFolder;
    std::vector<std::string> startupMessages;
    bool imgBurnFound = false;
    bool isoImageAvailable = false;
    bool showMakeIso = false;
    bool canBurn = false;
    std::string imgBurnPath;
    HuntRules autoHuntRules;
    std::vector<std::string> csvHuntFolders;
    std::vector<std::string> oldAutoHuntFolders;
    bool autoHuntDeleteFiles = false, autoHuntDeleteFilesZip = false, autoHuntInZips = false,
         autoHuntInRar = false, makeAutoHunt = false, autoPurge = false, autoIncludeRemoved = true;
    int makeRemovedHunt = 1;
    bool removeReadOnlyDirs = true;
    int autoCheckMinutes = 0;
    int autoCheckTime = 0;
    // Every record, load order. The window thread changes this list and
    // `collectionMap` under collectionsMutex; another thread reads them
    // through TakeCollections / TakeCollectionMap. The other lists and maps
    // here are the window thread's.
    std::vector<CollectionPtr> collections;
    std::vector<CollectionPtr> removedCollections;  // taken out by the tree
    std::vector<CollectionPtr> huntCollections;
    std::vector<CollectionPtr> shownCollections;    // what the list shows
    CollectionMap collectionMap;
    CollectionMap huntCollectionMap;
    SeriesMap triggerMap;                           // upper-case file name
    std::vector<CollectionPtr> leechQueue;
    std::vector<SeriesPtr> triggers;                // sorted by group path
    std::vector<SeriesPtr> huntTriggers;
    std::string scriptTrigger;
    std::string defaultCsvFolder;
    int checkFreeSpace = 50;
    int showVirtualGroups = 1, showIncomplete = 1, showComplete = 1, showFavorites = 1, showAll = 1,
        showAllSetup = 1, showLeeches = 1;
    bool minimizeToTray = false, showSizeBar = true, preventIdleMode = false;
    bool showMaintainedCsv = false, showSelectedColls = false, showAutoGetCsv = false,
         showAutoUpdate = false, showUnsetCollections = false, showBadSetup = false,
         showReadyToBurn = false, showBurned = false;
    bool liveSearch = true;
    // Bumped by every full load: a batch tagged with an older value is stale.
    uint64_t loadGeneration = 0;
    std::string commandLineFolder;
    // The program's folder (Windows form, ending in '\') and the start-up
    // file "nimbarcheck.ini" in it; a test points both at its own folder.
    std::string programFolder;
    std::string mainIniPath;

#include "model/DocumentAccessors.inl"

private:
    void DeleteLastLoadFile();
    void DropRecords();
    bool BuildTriggerRecords();
    void BuildCollectionMap();
    void ConvertOldGhostStore();
    void ReadDisplaySettings();
    void ReadHuntFolders();
    mutable std::mutex folderMutex;

public:
    // Held by the window thread while it changes `collections` or
    // `collectionMap`, and by nothing else meanwhile: a new list is built
    // apart and put in place under it, and records dropped from it go after
    // it is let go. Taken by TakeCollections / TakeCollectionMap and
    // FindCollectionByName.
    mutable std::mutex collectionsMutex;
    // Puts the record in the list (once) and the map, under the lock.
    void AddCollection(const CollectionPtr& collection);
    // Takes a record out of the list and the name map (a new one the user
    // cancelled); a task that holds it keeps its own reference.
    void RemoveCollection(const CollectionPtr& collection);
    // A copy of the list (or of the map) as it is now, from any thread.
    std::vector<CollectionPtr> TakeCollections() const;
    CollectionMap TakeCollectionMap() const;
};

// The one document (null before it exists and after it is gone).
CNimbarCheckDoc* GetNimbarDoc();

// Adds the time from here to the end of the scope, while the user answers a
// dialog of the load, to the document's userAnswerTime (when there is one).
class UserAnswerTime {
public:
    UserAnswerTime() : m_start(std::chrono::steady_clock::now()) {}
    ~UserAnswerTime()
    {
        if (CNimbarCheckDoc* doc = GetNimbarDoc())
            doc->userAnswerTime += std::chrono::steady_clock::now() - m_start;
    }
    UserAnswerTime(const UserAnswerTime&) = delete;
    UserAnswerTime& operator=(const UserAnswerTime&) = delete;

private:
    std::chrono::steady_clock::time_point m_start;
};
