#pragma once
// The plug-in host: shared libraries ("*.so") below "Plugins\" beside the
// program, each held in a runner process of its own (PluginProcess.h).
//
// Exports looked up (all C calling convention, 32-bit int, 8-bit texts):
//   NMC_Setup                int (char* text1, char* text2, char* out, int outSize)
//   NMC_GetPluginVersion     int (int*, int*)           asked once at load
//   NMC_GetPluginAPIVersion  int (void)                 asked once at load
//   NMC_GetPluginDescription (char* out, int outSize)   asked once at load
//   NMC_PreCheck, NMC_PostCheck, NMC_PreHunt, NMC_PostHunt, NMC_NewCSV
//                            hooks, entry ids 4 to 8
//   NMC_Context1..10         context-menu entries, ids from 500
//   NMC_Tool1..10            Tools > Plugins entries, ids from 1000
// Hooks, context and tool entries have the NMC_Setup signature; `out` is
// 1024 zero bytes and outSize 1023.
//
// Only a regular file that neither group nor others may write is loaded; one
// refused, or one that ends or fails while it loads, is named in a red log
// line and dropped. A plug-in that faults in an event or set-up call, or does
// not answer in time, is switched off for the life of the manager with a red
// log line. The manager is built and replaced on the window thread;
// CallPluginEvent may come from any thread.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "links/PluginProcess.h"

class CPlugInDll;

// The answer of a call that faulted.
extern const char* const kPluginCrashedText;

// How long the host waits for a plug-in, from section Settings of
// NMC_Settings.ini, in seconds, read when a manager is built:
// PluginLoadTimeout for the library's start and each question asked at load
// (default 10), PluginCallTimeout for each hook, context, tool and set-up
// call (default 120). A missing value or one below 1 takes the default; at
// most 3600.
struct PluginTimeouts {
    int loadMs = 10000;
    int callMs = 120000;
};
PluginTimeouts ReadPluginTimeouts();

class CNMCEvent {
public:
    CNMCEvent(CPlugInDll& owner, int entryId, const std::string& exportName);
    int GetId() const { return entryId; }
    const std::string& GetExportName() const { return exportName; }
    const std::string& GetDescription() const { return description; }
    const std::string& GetPluginFileName() const { return pluginFileName; }
    std::string GetCaption() const { return caption; }
    CPlugInDll& GetPlugin() const { return owner; }
    bool enabled = false;

    // The description and (for context and tool entries) caption queries.
    void QueryTexts();
    // Reads the switch from NMC_Plugin.ini and writes it back as 1 or 0
    // when it does not read so already.
    void LoadEnabled();
    // Reads the switch as NMC_Plugin.ini holds it now, writing nothing.
    void ReadEnabled();
    // Writes the switch when it differs from what was read or written last:
    // an entry the user left as it was is not written again.
    void SaveEnabled();

private:
    bool stored = false;  // the switch as last read or written
    CPlugInDll& owner;
    int entryId;
    std::string exportName;
    std::string pluginFileName;
    std::string description;
    std::string caption;
};

class CPlugInDll {
public:
    // Loads the library (Windows-form path) and finds its entries; ids of
    // context and tool entries come from the two counters.
    CPlugInDll(const std::string& path, int& nextContextId, int& nextToolId,
               const PluginTimeouts& timeouts = PluginTimeouts());
    ~CPlugInDll();

    const std::string& GetFileName() const { return fileName; }
    const std::string& GetDescription() const { return description; }
    int GetVersion() const { return version; }
    int GetApiVersion() const { return apiVersion; }
    bool HasSetup() const { return hasSetup; }
    const std::vector<std::unique_ptr<CNMCEvent>>& Entries() const { return entries; }
    // Switched off after a fault in an event or set-up call, or a time-out.
    bool HasFaulted() const { return faulted; }
    // The runner's process id, -1 while none runs.
    int GetRunnerPid() const { return process.Pid(); }

    // Whether the entry is switched on (and the plug-in has not faulted).
    bool HasEntry(int entryId) const;
    // Calls the switched-on entry with copies of the texts; false when it is
    // not switched on or the plug-in faulted earlier. A fault answers
    // kPluginCrashedText, a time-out nothing. `stop` may end the wait; then
    // `stopped` is set and the answer is empty.
    bool CallEntry(int entryId, const std::string& text1, const std::string& text2, std::string& answer,
                   const plugins::StopCheck& stop = {}, bool* stopped = nullptr);
    // NMC_Setup: its result, or 0 with no set-up export or after a fault
    // (out then holds kPluginCrashedText cut to outSize). `out` must hold
    // outSize + 1 bytes; it is always ended by a zero byte.
    int CallSetup(const std::string& text1, const std::string& text2, char* out, int outSize);
    // The map of switched-on entries from the switches.
    void RebuildEntryMap();

    // Used by CNMCEvent at load: a call whose fault restarts the runner.
    std::string QueryEntryText(const std::string& exportName, const char* text1, const char* text2);

private:
    using Status = plugins::PluginProcess::Status;
    void Load(const std::string& path, int& nextContextId, int& nextToolId);
    void MarkFaulted(const std::string& call);
    void MarkTimedOut(const std::string& call, int timeoutMs);
    // After a question asked at load: a fault starts the runner again, a
    // time-out switches the plug-in off. True when the plug-in may go on.
    bool AfterLoadQuestion(Status status, const std::string& call);

    PluginTimeouts timeouts;
    plugins::PluginProcess process;
    bool hasSetup = false;
    std::string fileName;
    std::string description;
    int version = 1;
    int apiVersion = 1;
    std::map<int, std::string> entryMap;  // switched-on entry id -> export name
    std::vector<std::unique_ptr<CNMCEvent>> entries;
    std::atomic<bool> faulted{false};
};

class CPluginManager {
public:
    // Builds the manager and loads the folder (Windows form, ending in "\").
    explicit CPluginManager(const std::string& folder);
    ~CPluginManager();

    const std::vector<std::unique_ptr<CPlugInDll>>& Plugins() const { return plugins; }

    // Calls the entry of every plug-in that has it switched on, in load
    // order; appends every answer (also an empty one). Returns the count.
    // When `stop` ends a plug-in's wait, the plug-ins after it are not called.
    int CallPluginEvent(int entryId, const std::string& text1, const std::string& text2,
                        std::vector<std::string>& answers, const plugins::StopCheck& stop = {});
    // Switched-on context entries (ids 500-999) / tool entries (1000-1499)
    // of plug-ins that have not faulted; plug-ins in load order.
    void GetPluginContextEntries(std::vector<const CNMCEvent*>& out) const;
    void GetPluginToolEntries(std::vector<const CNMCEvent*>& out) const;
    // Writes every switch to NMC_Plugin.ini and rebuilds the entry maps.
    void SavePluginEntryStates();
    // Reads every switch again from NMC_Plugin.ini (the page's changes go).
    void ReloadPluginEntryPoints();

private:
    void LoadFolder(const std::string& folder);
    void GetEntries(int low, int high, std::vector<const CNMCEvent*>& out) const;

    int nextToolId = 1000;
    int nextContextId = 500;
    PluginTimeouts timeouts;
    std::vector<std::unique_ptr<CPlugInDll>> plugins;
};

// The program's one manager; null while plug-ins are off. Window thread.
CPluginManager* GetPluginManager();
// A reference that keeps the manager alive through a call from a worker.
std::shared_ptr<CPluginManager> AcquirePluginManager();
// Replaces (or, with null, deletes) the manager.
void SetPluginManager(std::unique_ptr<CPluginManager> manager);
// Deletes the manager and, when `create`, builds a new one on the folder.
void RecreatePluginManager(bool create, const std::string& folder);
// The folder plug-ins are loaded from: the program folder + "Plugins\".
std::string GetPluginFolder();
// Whether a library file may be loaded (native path): a regular file that
// its group and others cannot write. `why` tells what is wrong.
bool IsLoadablePluginFile(const std::string& nativePath, std::string& why);

// Installs the host into the model's and the tasks' hooks. An event called
// by a running task ends its wait when "Stop processing" is chosen during
// the call, or when the program closes; after either, the task calls no
// plug-in entry.
void InstallPluginHooks();
