#pragma once
// CCollectionInfo: one collection - a folder of files that belongs to one
// trigger of the script and is described by one CSV file list. Its state
// lives in the script's trigger file (the keys the script owns) and in the
// program's "NMC_Ghost" store (the keys the program owns), one section each.
// The accessors are declared in CollectionInfoAccessors.inl, included below.
// Ownership: a task that must outlive a reload keeps a CollectionPtr, never a
// raw pointer; a record keeps its trigger alive (triggerRef).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/ModelHooks.h"
#include "model/SeriesData.h"
#include "model/SparseText.h"

class IniDoc;
class CCSVSites;
struct SetupEdit;
class ViewSink;
// A trigger file held in memory for a load.
using TriggerFileDoc = IniDoc;

// State values.
enum CollectionState : int {
    COLL_ONLINE = 1,
    COLL_OFFLINE = 2,
    COLL_NOT_SET_UP = 3,
    COLL_NOT_LOADED = 4,
};

// Trigger types ([INFO] "Type").
enum TriggerType : int {
    TRIGGER_OFFICIAL = 1,
    TRIGGER_CUSTOM = 2,
    TRIGGER_3RDPARTY = 3,
    TRIGGER_PRIVATE = 4,
};

// The lock of one record (CCollectionInfo::LockRecord).
using RecordLock = std::unique_lock<std::recursive_mutex>;

class CCollectionInfo : public std::enable_shared_from_this<CCollectionInfo> {
public:
    // Builds the record, appends it to the trigger's collection list and,
    // when a trigger file document is given, loads it (LoadFromSettings).
    CCollectionInfo(CSeriesData* trigger, const std::string& collectionName,
                    const TriggerFileDoc* triggerFile = nullptr, bool collectionHunt = false);
    virtual ~CCollectionInfo();
    CCollectionInfo(const CCollectionInfo&) = delete;
    CCollectionInfo& operator=(const CCollectionInfo&) = delete;

    // Fills every field from both stores; always true.
    bool LoadFromSettings(const TriggerFileDoc* triggerFile);
    // The CSV a load of collection `name` from `triggerFile` will read (to
    // count its lines or work out its sizes), or empty when it probably
    // reads none: what a load reads ahead. `toCount`: its count is not stored.
    static std::string CsvReadAtLoad(const TriggerFileDoc& triggerFile, const std::string& name, bool& toCount);
    // The totals of `path` that a load left for later (csvTotalsLater): the
    // sizes not known yet are stored now, and the row is shown anew. Nothing
    // when the record names another list by now. Window thread (a load's
    // readers post it there).
    void TakeCsvTotalsLater(const std::string& path, const CsvTotals& totals);
    // "Name", "Path", "csv", "Rep", "Count" and "Size" of store A only.
    bool LoadTriggerKeys(const TriggerFileDoc* triggerFile);
    // Re-reads store A from the file; the whole record when it was not set up.
    bool RefreshFromSettings();
    bool ReloadFromTriggerFile();
    void ResetAndReload();
    // settingsFile := the store's shard of this collection.
    void UpdateSettingsFilePath();

    // The collection name (section name, upper case); never changes.
    const std::string& GetName() const { return collectionName; }
    // The trigger file path of the owning trigger; empty without a trigger.
    std::string GetTriggerPath() const { return trigger ? trigger->path : std::string(); }
    CSeriesData* GetSeries() const { return trigger; }

    // --- fields ---------------------------------------------------------------
    // Grouped by size (texts, then numbers, then flags), so that a record of a
    // trigger file of 100,000 sections stays small. A text that usually holds
    // its default (empty, or "N/A") is an mdl::SparseText / mdl::NaText: one
    // pointer, the text kept only when it differs.
    CSeriesData* trigger = nullptr;    // owning trigger (not owned by this record)
    std::shared_ptr<CSeriesData> triggerRef;  // keeps the trigger alive
    std::string collectionName;        // section name in both stores
    std::string displayName;           // A "Name"
    std::string folderPath;            // A "Path"
    std::string reportPath;            // A "Rep"
    std::string csvPath;               // A "csv"
    mdl::SharedText settingsFile;      // the store's shard of this collection
    std::string lastUsedCsv;           // B "LastUsedCSV"
    std::string setupText;
    mdl::SparseText burnPath;          // copy that is verified
    mdl::SparseText fallbackCsvName;
    mdl::SparseText previousCsvPath;
    mdl::SparseText leechStatus;       // leech manager's working texts
    mdl::SparseText leechNetwork;
    mdl::SparseText leechChannel;
    mdl::SparseText leechNick;
    mdl::NaText cdName;                // A "cd"
    mdl::NaText hdBackupName;          // A "hd"
    mdl::NaText hdBackupPath;          // A "hdpath"
    mdl::NaText mediaLocation;         // B "Location"
    mdl::SparseText exclude;           // A "Exclude" of the collection
    mdl::SparseText triggerExclude;    // [INFO] "Exclude" of the trigger
    mdl::SparseText newCsvName;
    mdl::SparseText storedLeechNetwork;   // B "Network" as stored
    mdl::SparseText storedLeechChannel;   // B "Channel" as stored
    mdl::SparseText trimmedLeechNetwork;
    mdl::SparseText trimmedLeechChannel;
    mdl::SparseText networkChannelPair;   // network + "/" + channel, or empty
    mdl::SparseText moveTarget;
    mdl::SparseText csvNote;
    // The sizes of a list whose count is stored are worked out after a load,
    // so that no start waits for them: the list read (empty: none), and
    // whether "CSVSize" is to be stored as unknown (-1) if it cannot be.
    struct {
        mdl::SparseText path;
        bool storeUnknownSize = false;
    } csvTotalsLater;
    // SetOnlineStatus calls so far (under the record's lock): a command that
    // sets the status for a while puts it back only when no one else set
    // it meanwhile (the user's change made meanwhile stays).
    uint64_t statusWrites = 0;
    int64_t csvSize = -1;              // B "CSVSize"
    int64_t verifiedSize = -1;         // B "VerifiedSize"
    int64_t csvSizeCd = -1;            // B "CSVSizeCD"
    int64_t size = -1;                 // A "Size"
    double statisticsValue = -1.0;
    int64_t leechScore = -1;
    int64_t csvFileTime = 0;
    int autoSetupSetAnswer = -1;       // IsAutoSetup cache, -1 until asked
    int state = COLL_NOT_LOADED;
    int count = 0;                     // A "Count"
    int csvCount = 0;                  // A "CSVCount"
    int verifiedCount = 0;             // B "Verified"
    // Listed files at their place that the last check could not read:
    // neither present nor missing (B "Unreadable", kept only when not 0).
    int unreadableCount = 0;
    int leechOrder = 0;                // B "SortLeech"
    int burned = -1;                   // B "IsBurned": -1 unread, 0 no, >0 burned
    int csvState = -1;                 // B "CSVState"
    int priority = 500;                // B "Priority"
    int sortPriority = 500;            // the value the list sorts by
    int triggerType = TRIGGER_PRIVATE;
    int sortOrder = 0;                 // B "SortOrder"
    int lastDownload = 0;              // A "lastdl", low 32 bits
    int leechStart = 0;                // B "StartLeech", as last set
    int requestInterval = 0;           // B "RequestTime", hours; 0 unread
    int inView = 0;
    int csvSource = 0;                 // B "GetCSVFrom"
    int lastCsvFetchTry = -1;          // "LastTry" of "NMC_GetCSV.ini"
    int suspended = 0;                 // B "Suspended", at most 2
    int leechFilter = 0;               // B "LeechFilter"
    int missingForLeech = 0;
    int workingInt = 0;
    bool hdBackupLock = false;         // set by the hard-disk backup task
    bool csvChanged = false;
    bool csvChangeChecked = false;
    bool isFinal = false;
    bool isPreFinal = false;
    bool isReburn = false;
    bool autoUpdate = false;           // B "AutoUpdate"
    bool autoGetCsv = false;           // B "AutoGetCSV"
    bool autoSetup = false;            // B "AutoSetup"
    bool iOwnCsv = false;              // B "IOwnCSV"
    bool readOnly = false;             // B "ReadOnly"
    bool noMove = false;               // B "NoMove"
    bool forceFetch = false;
    bool nonDefaultCsv = false;
    bool leechCheck = false;           // the last queued check or CSV fetch was asked as a leech
    bool csvChangeLogged = false;      // the change to the current CSV is in the log
    bool publicTrigger = false;        // OFFICIAL or 3RDPARTY trigger
    bool favorite = false;             // B "Favorite"
    bool newCsvFound = false;
    bool marked = false;               // the list row's check mark
    bool ignore = false;               // B "Ignore"
    bool collectionHunt = false;       // an entry of a collection-hunt file
    bool loaded = false;
    bool sizeMissing = false;          // A has no "Size"
    bool leechScoreComputed = false;
    bool csvFileTimeKnown = false;
    // The document let go of this record: a full load put a new one in its
    // place (CNimbarCheckDoc::CurrentRecord).
    std::atomic<bool> dropped{false};

    // Brings the collection's CSV up to date from the repository sites:
    // the new CSV path when one was assigned, "TV DOWN" when no site
    // answered, else "" (RepositoryCsv.cpp).
    static std::string UpdateCSVFromRepository(CCollectionInfo& collection, ViewSink* progressWindow,
                                               bool& notFound, std::string& message, bool copyIfNoPath,
                                               CCSVSites& sites);

#include "model/CollectionInfoAccessors.inl"

    // The record's lock. The window thread holds it while it changes the
    // record; a task holds it while it copies what it reads (through const
    // members only, which change nothing). Recursive: a member that changes
    // the record may call another. Hold it briefly and take no other record's
    // lock meanwhile.
    [[nodiscard]] RecordLock LockRecord() const { return RecordLock(recordMutex); }
    // The lock when it is free (or this thread holds it): for a reader that
    // may hold another record's lock and must not wait.
    [[nodiscard]] RecordLock TryLockRecord() const { return RecordLock(recordMutex, std::try_to_lock); }

private:
    mutable std::recursive_mutex recordMutex;
};

using CollectionPtr = std::shared_ptr<CCollectionInfo>;

// The collections named in a trigger file (every section but "INFO", in the
// file's order) and the trigger's [INFO] "Exclude" and "Type"; always true.
bool ReadTriggerSections(const std::string& triggerFilePath, std::vector<std::string>& sections,
                         std::string& exclude, bool& publicTrigger, int& triggerType);
// The rule of [INFO] "Type": CUSTOM, then 3RDPARTY, OFFICIAL, PRIVATE
// (contained, upper-cased); none of them: type 2 and publicTrigger unchanged.
void ParseTriggerType(const std::string& typeText, bool& publicTrigger, int& triggerType);
