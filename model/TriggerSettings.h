#pragma once
// Per-trigger settings in "NMC_Paths.ini": one section per trigger, named by
// the trigger file's name with its extension ("abc.trg"), and the section
// "DefaultTriggers" with the defaults of all triggers. Each function takes a
// trigger file path (or "DefaultTriggers") and reads the file at every call.
#include <string>

inline constexpr const char* kDefaultTriggersSection = "DefaultTriggers";

// As stored (the paths dialog and the folder builders): 100 / 2 / 0 mean
// "not set, use the default".
int GetExtendedPathIndex(const std::string& triggerPath);        // default 100
int GetExtendedPathCSVIndex(const std::string& triggerPath);     // default 100
int GetExtendedPathReportIndex(const std::string& triggerPath);  // default 100
int GetUsePrevious(const std::string& triggerPath);              // default 2
int GetTriggerSortLeech(const std::string& triggerPath);         // default 0
int GetTriggerRandomLeech(const std::string& triggerPath);       // default 2

// Effective values. The base folders chain: the document's default folder,
// then "DefaultTriggers", then the trigger's key (an existing empty key
// hides the levels below). Not trimmed, no '\' added.
std::string GetCollectionBasePath(const std::string& triggerPath);
std::string GetCSVBasePath(const std::string& triggerPath);
std::string GetReportBasePath(const std::string& triggerPath);
bool GetEffectiveUsePrevious(const std::string& triggerPath);
bool GetRandomLeech(const std::string& triggerPath);
// 1 no sort, 2 random, 3 reverse, 4 reverse in chunks, 5 pictures first,
// 6 videos first ("DefaultTriggers" stores the order one lower).
int GetEffectiveSortLeech(const std::string& triggerPath);

// The trigger's collection folder template with the "DefaultTriggers" value
// when the trigger's is 100 (and likewise for the CSV and report templates).
int GetEffectiveExtendedPathIndex(const std::string& triggerPath);
int GetEffectiveExtendedPathCSVIndex(const std::string& triggerPath);
int GetEffectiveExtendedPathReportIndex(const std::string& triggerPath);
