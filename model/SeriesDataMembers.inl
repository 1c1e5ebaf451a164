// Included inside class CSeriesData: the trigger's settings in
// "NMC_Paths.ini" with their "DefaultTriggers" fallbacks, and the trigger
// file's totals. Definitions: TriggerSettings.cpp, PathTemplates.cpp.
public:
    // "GetCSVFrom" (read once): 1 repository, 2 the script's channel, 3 either;
    // not set: 2 for a custom trigger, 1 for any other.
    int GetCSVFrom();
    // True when the trigger has no network of its own (uses the default).
    bool GetNetwork() const;
    // [Default] "Network" of "NMC_Settings.ini"; unless programDefaultOnly,
    // the trigger's own "Network" wins (trimmed).
    std::string GetDefaultNetwork(bool programDefaultOnly) const;
    std::string GetDefaultChannel(bool programDefaultOnly) const;
    // Trimmed; an empty text deletes the key.
    void SetNetwork(const std::string& text);
    void SetChannel(const std::string& text);
    // Recomputes [Info] "total", "on", "off" and "complete" of the trigger
    // file (the script reads them). Counted from the file as it is when they
    // are written: when it cannot be written now, they are counted and
    // written again once it can.
    void UpdateInfoTotals();
    static void UpdateInfoTotalsOf(const std::string& triggerPath);
