// Included inside class CCollectionInfo: getters and setters of both key
// stores, counts and sizes, CSV names, path templates, lock state and
// readiness checks, list order, list texts and the default setup.
// Definitions: CollectionSettings.cpp, CollectionCounts.cpp,
// CollectionState.cpp, CollectionListOrder.cpp, PathTemplates.cpp,
// CollectionLocation.cpp, ListTexts.cpp, DefaultSetup.cpp.
// A member that changes the record takes its lock (LockRecord) first.
public:
    // --- field getters (no file access) ---------------------------------------
    std::string GetPath() const { return folderPath; }
    std::string GetCSVName() const { return csvPath; }
    std::string GetOldCSVName() const { return previousCsvPath; }
    std::string GetNewCSVName() const { return newCsvName; }
    std::string GetBurnPath() const { return burnPath; }
    // The folder the work on the collection reads: its own. A verify of a
    // burned copy keeps the copy's place in its own request.
    std::string GetWorkPath() const { return folderPath; }
    std::string GetMoveTargetOrPath() const { return moveTarget.empty() ? folderPath : moveTarget.str(); }
    std::string GetCSVFallbackName() const { return fallbackCsvName; }
    std::string GetTrigger() const { return GetTriggerPath(); }
    std::string GetTriggerCopy() const { return GetTriggerPath(); }
    std::string GetLeechStatus() const { return leechStatus; }
    std::string GetLeechNetwork() const { return leechNetwork; }
    std::string GetLeechChannel() const { return leechChannel; }
    std::string GetLeechNick() const { return leechNick; }
    std::string GetEffectiveLeechChannel();
    std::string GetEffectiveLeechNetwork();
    std::string GetSafeName() const;
    // n := verified count when online, else count; n != 0 and n == CSV count.
    bool IsComplete() const;
    bool IsOffline() const { return state != 1 && state != 3 && state != 4; }
    bool IsHiddenOrNotLoaded() const { return ignore || !loaded; }
    bool HasMissingFiles() const;
    // The files the list misses: CSV count less the present ones (the
    // verified count when online, else the count) and the unreadable ones;
    // never below 0.
    int GetMissingCount() const;
    int GetEffectiveGetCSVFrom();
    bool IsAutoSetup();

    // --- the same values without keeping them (for a task, under the record's lock) ---
    // What GetCDName, GetHDPath, IsBurned and GetCSVStateTag answer, read from
    // the stores when the record has not kept them yet; the record is left
    // as it is.
    std::string PeekCDName() const;
    std::string PeekHDPath() const;
    bool PeekBurned() const;
    std::string PeekCSVStateTag() const;
    int PeekCSVState() const;
    // What GetReportFilePath answers; `settle` is set when the record would
    // take the default report path (the window thread does that with
    // GetReportFilePath). The report's folder is made as there.
    std::string PeekReportFilePath(bool* settle = nullptr) const;

    // --- cached getters ("N/A" / -1 until the first call) -----------------------
    std::string GetCDName();
    std::string GetHDPath();
    std::string GetLocation();
    bool IsBurned();
    std::string GetCSVStateTag();

    // --- re-reading getters ------------------------------------------------------
    void ReadCount();
    std::string ReadCSVPath();
    std::string ReadLeechNetwork(bool useTriggerDefault);
    std::string ReadLeechChannel(bool useTriggerDefault);
    bool GetWebsiteURL(std::string& url) const;

    // --- setters of the settings store ---------------------------------------------
    void SetAutoUpdate(bool on);
    void SetAutoGetCSV(bool on);
    void SetIOwnCSV(bool on);
    void SetReadOnly(bool on);
    void SetNoMove(bool on);
    void SetIgnore(bool on);
    void SetAutoSetup(bool on);
    void SetPriority(int n);
    void SetGetCSVFrom(int n);
    void SetLeechFilter(int n);
    void SetSortLeech(int n);
    void SetLocation(const std::string& text);
    void SetChannel(const std::string& text);
    void SetNetwork(const std::string& text);
    void SetSuspended(bool suspend);
    void SetCSVNote(const std::string& text)
    {
        RecordLock lock = LockRecord();
        csvNote = text;
    }
    void SetFavorite(bool on);
    void WriteIsBurned(bool isBurned);

    // --- setters of the trigger file ------------------------------------------------
    void SetOnlineStatus(bool online);
    void SetHDBackupName(const std::string& text);
    void SetHDPath(const std::string& text);
    void SetBurned(const std::string& cdName);
    // Forgets the setup: CSV, folder, counts, store B section; back to state 3.
    void Unset();

    // --- counts, sizes, verification ---------------------------------------------------
    // A negative count (nothing verified) also forgets the unreadable count.
    void SetVerified(int n);
    // The listed files at their place that a check could not read.
    void SetUnreadable(int n);
    void SetCount(int n);
    // "CSVCount": the file count of the CSV as a check has just read it.
    void SetCSVCount(int n);
    void SetVerifiedSize(int64_t bytes);
    void SetCSVSize(int64_t bytes);
    void SetCSVSizeCD(int64_t bytes);
    void SetSize(int64_t bytes);
    int64_t GetCSVContentSize();
    int64_t GetCSVSizeCD();
    int64_t GetVerifiedSize();
    bool CheckCSVUnchanged();
    int GetCSVLineCount() const;

    // --- CSV and folder ------------------------------------------------------------------
    // `named`: the record's trigger file names `path` already (the caller's
    // own write, made or kept): it is not written again, so a change the
    // script made since stays.
    void SetCSVPath(const std::string& path, bool copySettings, bool keepPlace, bool named = false);
    // A folder whose write finds the record's section gone (the script
    // removed or renamed it) is not kept: the record keeps its folder, and
    // nothing else is done for it (said, the rows read again).
    // A folder that is not there is made and flushed before the record names
    // it; one that cannot be made leaves the record as it was, said in red.
    // False when the record keeps the folder it had.
    bool SetPath(const std::string& path);
    void SetPathOnly(const std::string& path);
    // The folder path SetPath and SetPathOnly take, trimmed: a shell
    // shortcut file (".lnk") gives its target; a folder (a link to one as
    // well) or a path that is not there stays as the user or the script
    // wrote it. (Folders are compared by identity, never by the text.)
    static std::string FolderAsWritten(const std::string& path);
    // Writes the record's folder (taken already) to its trigger file; false,
    // with the folder `old` back, when the section is gone.
    bool WrotePathOrKept(const std::string& old);
    bool HasCSVFile(bool hunt);
    void SetCompletionFlags();
    void SplitCSVPath(std::string& folder, std::string& file) const;

    // --- completion, fetch times, leech window, folder confirmation -------------------------
    void SetFinalTime(bool clear);
    int GetHoursSinceFinal(const IniDoc* finalFile);
    int GetLastTry();
    int GetLeechDaysLeft() const;
    bool IsPathUnconfirmed() const;
    void ConfirmPathOK();

    // --- lock state and readiness ---------------------------------------------------------------
    bool HasBTState(const std::string& text) const;
    bool IsLocked() const;
    bool IsBitTorrentActive() const;
    int GetBTState() const;
    void SetBTState(int n);
    bool CanCheck(std::string& reason);
    bool CanHunt(std::string& reason);
    bool CheckCSVPresent(std::string& reason);
    bool CanBurn(std::string& findings);
    bool CanMove();
    bool GetSetupProblemsText();
    bool GetNonDefaultSetupText();
    bool IsExcludedOnNetwork(const std::string& network, const std::string& channel);
    std::string GetReportPath();
    void SetReportPath(const std::string& path);
    std::string GetReportFilePath();
    bool HasReportFile();

    // --- report rows and derived paths ------------------------------------------------------------
    void GetHTMLReportRow(std::string& row);
    void GetCSVReportLine(std::string& line);
    void BuildTemplatePath(std::string& path, const std::string& baseFolder, int templateIndex);
    std::string GetTempFolder() const;
    bool GetNextVolumeNames(std::string& sectionName, std::string& cdName) const;

    // --- CSV names and path templates ----------------------------------------------------------------
    std::string ReadRepositoryFields() const;
    std::string GetRepositoryKey() const;
    // Field 1 of the repository key (trimmed) when it has more than one field.
    std::string GetCSVGroup() const;
    std::string MakeFolderName(const std::string& name) const;
    std::string GetTemplateLastFolder(int templateIndex) const;
    std::string GetCSVFolderName() const;
    std::string GetDefaultCSVFolder() const;
    std::string GetDefaultReportFolder() const;
    void GetCandidateFolders(std::vector<std::string>& folders) const;
    // The loaded, set-up collection with the nearest lower volume number.
    std::shared_ptr<CCollectionInfo> FindPreviousVolume() const;
    // GetMoveTargetOrPath of that collection (under its lock); empty without one.
    std::string GetPreviousVolumePlace() const;
    std::string GetNameWithoutNumber() const;
    int GetVolumeNumber() const;

    // --- location tests, leech filter, view time ------------------------------------------------------
    bool IsOnlineOnPath(const std::string& text) const;
    bool IsOnlineBelowPath(const std::string& folder) const;
    bool PassesLeechFilter(const std::string& fileName) const;
    // The same rule for a LeechFilter value taken before.
    static bool PassesLeechFilter(int leechFilter, const std::string& fileName);
    void SetMissLeech(int n);
    int64_t GetLastViewTime() const;
    void SetLastViewTime();
    void SetSortOrder(int n);

    // The display name with every ' doubled (LiveSearch.cpp).
    std::string GetSqlQuotedText() const;

    // --- leech fields (LeechFields.cpp) ------------------------------------------------------------------
    // "StartLeech" read on every call (unsigned seconds); default now - 1 day.
    int64_t GetStartLeech() const;
    void SetStartLeech();
    // Hours between leech requests, 6..48; "RequestTime" read once.
    int GetRequestTime();
    // Backs off by 6 hours while below 48, from the interval as stored (read
    // first when it was not yet: a stored 12 becomes 18, none becomes 12).
    void IncreaseRequestTime();
    void ClearRequestTime();
    // Ordering among leech candidates, computed once until leechScoreComputed is cleared.
    int64_t GetLeechScore();
    // GetLastTry when the collection may fetch its CSV from an IRC channel, else 0.
    int GetAutoGetCSVLastTry();
    void SetLeechState(const std::string& status, const std::string& nick);
    // Offers every file of the ';'-separated list that lies in the extra
    // folder's "NewCSV\" to `offer` (the CSV intake); true when one was taken.
    // Names that are not single safe file names are skipped.
    bool TakeNewCSV(const std::string& list, const std::function<bool(const std::string& path)>& offer);
    bool CanLeech(std::string& reason);
    // Now, kept and written as "LastTry" of "NMC_GetCSV.ini".
    void SetLastTry();
    // "No", "Random", "Reverse", "Reverse:20%", "VidLast" or "VidFirst".
    std::string GetLeechOrderText();
    void ReadLastDownload();
    // The stored "lastdl" text as the record keeps it (0: none). Any thread.
    static int LastDownloadOf(const std::string& stored);
    // Ten days after the last download (15 days ago when unknown).
    bool IsLeechDue(int64_t& dueTime);
    void SetNewCSV(bool found, const std::string& name);

    // --- list texts and CSV state -------------------------------------------------------------------------
    std::string GetStateFlagsText();
    std::string GetVerifiedSizeText();
    std::string GetMissingSizeText();
    int64_t GetMissingBytes();
    std::string GetOnlineText() const;
    std::string GetLastDownloadText() const;
    std::string GetSetupCheckText() const { return setupText; }
    std::string GetCSVDateText();
    int64_t GetCSVSortTime();
    bool GetCSVFileTime();
    int DeriveCSVState() const;
    int GetCSVState();
    void SetCSVState(int n);
    bool IsAtDefaultPath();
    bool IsReportAtDefaultPath();
    bool IsCSVAtDefaultPath() const;
    std::string GetDefaultReportPath() const;
    bool ResetSetupToDefaults();

    // --- default folder and setup ----------------------------------------------------------------------------
    std::string GetDefaultPath(bool usePrevious) const;
    int MatchesName(const std::string& text) const;
    void SetVerifiedFromCSV();
    // Setup: AskSetup shows the dialog (window thread) and keeps what OK
    // gave in `edit` (false: cancelled); ApplySetup writes it, never on the
    // window thread: it makes and flushes the folder, reads the trigger file
    // and may ask. True when the record took the dialog's values (or had
    // them). EditSetup is the two in turn, on one thread.
    bool AskSetup(SetupEdit& edit);
    bool ApplySetup(SetupEdit& edit);
    bool EditSetup();

    // --- new CSVs: assigning, archiving, hunting (CsvAssign.cpp, CsvHunt.cpp) -----
    // Every CSV the program receives ends up either as the collection's CSV or
    // in the OldCSV folder of the extra folder: nothing is deleted but an
    // empty file, and no move overwrites a file (a clash gets a free name).
    // Run on the caller's thread under the record's lock; they talk only
    // through log lines.

    // Makes the file the collection's CSV: it takes the place (folder) of the
    // current CSV, which goes to OldCSV. Returns the new CSV path when the CSV
    // changed (other name or other content), else empty; an empty, unreadable
    // or unplaceable file changes nothing.
    std::string AssignNewCSV(const std::string& newPath, bool copyIfNoPath);
    // True when the candidate may replace the current CSV: a higher version
    // tag; untagged names with more rows sharing a tenth of the current rows;
    // or equal versions with other content. May set `text` to the reason.
    static bool CompareWithRepositoryCSV(std::string& text, const std::string& currentPath,
                                         const std::string& candidatePath);
    // Moves the file into OldCSV (a clash gets a free name); logs "Moved ...".
    bool MoveOldCSV(const std::string& path);
    // A CSV delivered into a folder (NewCSV): taken when suitable, else archived.
    bool TakeCSVFromFolder(const std::string& path);
    // The missing CSV looked for beside itself; the CSV hunt folders searched
    // for a newer issue; the found files judged and taken.
    bool HuntMissingCSV();
    bool SearchCSV();
    bool TakeHuntedCSV(const std::vector<std::string>& files, const std::vector<std::string>& patterns);

    // --- moving the CSV and report, purge, forgetting (CsvMoves.cpp) -------------
    // Moves (or copies) the CSV into the default CSV folder; true when the
    // record now points there.
    bool MoveCSV(bool move);
    // Moves the CSV into the folder; false only without a CSV file.
    bool MoveCSVToLocation(const std::string& folder);
    // Moves the report to the default report path; true when one was moved.
    bool MoveReport();
    // Deletes (to the Trash) the collection's folder in the Removed folder
    // and clears its final time.
    void PurgeRemovedPath();
    // The folder part of it, from any thread: the record is left as it is.
    // False when it is refused because a file the program knows (another
    // record's list, say) lies in the folder: the purge stays due.
    static bool PurgeRemovedFolder(const std::string& collectionName);
    // Forgets the collection: its sections in both stores, its checksum
    // caches, its folder when empty. The caller has taken the record out of
    // the document and drops its reference afterwards.
    void Nuke();

    // --- the CSV of a new list (NewCsvName.cpp) ---------------------------------
    // Gives a collection without CSV path the default one
    // (<default CSV folder><repository csvname or safe name><state tag>_0.csv);
    // returns the CSV path.
    std::string AssignDefaultCSVName();
