// Included inside class CNimbarCheckDoc (model/NimbarCheckDoc.h).
// Declarations of further document operations of the accessor work go here.
public:

    // --- commands that reload (DocumentCommands.cpp) -----------------------------
    // All run on the window thread. OpenPreferences and ChangeMircPath keep
    // tasks from starting by holding the task-running lock (busy: they
    // return at once, false and true respectively); ReloadTriggers runs
    // under its caller's lock.
    // The Preferences dialog and, on OK, a reload with the new settings;
    // true on OK. takeLock: take the task-running lock (busy: false at once).
    bool OpenPreferences(bool takeLock);
    // Lets the user choose another IRC client folder and reloads; true on
    // Cancel and when busy.
    bool ChangeMircPath();
    // Reloads the trigger files and collections, logs the time it took, and
    // rebuilds the virtual groups and the live-search index; the load's result.
    bool ReloadTriggers();
    // The script's reload request: runs ReloadTriggers only when it gets the
    // task-running lock without waiting, and holds it throughout, so no task
    // starts while records are replaced. -1 when busy (ask again at the
    // next tick), else the reload's result (0 or 1).
    int ReloadTriggersForScript();

    // --- final collections (FinalPurge.cpp) --------------------------------------
    // Walks "NMC_Final.ini": drops entries of unknown collections and of
    // collections without a Removed sub-folder, and sends HINT_PURGE_DUE for
    // each collection final for more than 120 hours (at most 5 a call).
    bool CheckFinalCollections();
    // The collection's sub-folder of the Removed folder ("" when its name
    // cannot stand as one folder name).
    std::string GetRemovedFolderFor(const std::string& collectionName) const;
    // The one rule of the folders never swept (model/SweepGuard.h) for
    // `folder`; `collection` names the collection whose folder it is (its
    // own folder does not count against it). A caller that holds a record's
    // lock passes `underRecordLock`: the other records are read only when
    // their lock is free, and one that is not makes the whole folder
    // protected.
    SweepGuard GetSweepGuard(const std::string& folder, const std::string& collection = {},
                             bool underRecordLock = false) const;
    // True when the folder may not be swept (deleted, cleaned): it is empty
    // or a drive root, or holds a folder of the program, the script, the IRC
    // client or another collection (GetSweepGuard).
    bool IsProtectedFolder(const std::string& folder, const std::string& collection = {}) const;
