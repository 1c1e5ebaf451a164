/*
 * Runs plug-in libraries through runner processes and passes program events to them. Building a
 * CPluginManager scans the folder, and each accepted file becomes a CPlugInDll, which starts its
 * process, asks for its exports and makes one CNMCEvent per hook, context or tool entry. Events
 * then go from the installed hook through the manager to CPlugInDll::CallEntry, which looks the id
 * up in a map of switched-on entries, so changed switches count for calls only once that map is
 * rebuilt. The atomic `faulted` flag ends further calls to a plug-in, and a shared pointer behind
 * a mutex lets a running call outlive a replaced manager.
 */
#include "links/PluginHost.h"

#include "foundation/FolderListers.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "model/ModelHooks.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/PluginEvents.h"
#include "tasks/TaskQueue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

const char* const kPluginCrashedText = "Crashed during call";

namespace {

using Status = plugins::PluginProcess::Status;

// Also keeps the conversion to milliseconds well inside an int: 3600 * 1000 is 3,600,000.
constexpr int kMaxTimeoutSeconds = 3600;

// The export table: index = hook entry id for 4 to 8.
const char* const kExports[] = {"NMC_Setup",    "NMC_GetPluginVersion", "NMC_GetPluginAPIVersion",
                                "NMC_GetPluginDescription", "NMC_PreCheck", "NMC_PostCheck",
                                "NMC_PreHunt",  "NMC_PostHunt",         "NMC_NewCSV"};

// Takes either separator, so "C:\Plugins\a.so" gives "a.so"; a path with neither comes back whole.
std::string FileNamePart(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing key reads as 0 and so falls under the test for the default. The cap is applied before
// the multiplication, so a huge number in the file cannot overflow: 5 gives 5000, 9000 gives
// 3,600,000.
int TimeoutMs(const char* key, int defaultMs) {
    const int seconds = plat::GetPrivateProfileInt("Settings", key, 0, GetSettingsIniPath());
    if (seconds < 1) return defaultMs;
    return std::min(seconds, kMaxTimeoutSeconds) * 1000;
}

// Rounds up, so a wait under a second is not shown as 0: 1500 ms reads "2 seconds", 1000 ms reads
// "1 second".
std::string SecondsText(int ms) {
    const int seconds = (ms + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

// The struct's own initial values serve as the defaults, so they are changed in one place, the
// header.
PluginTimeouts ReadPluginTimeouts() {
    PluginTimeouts t;
    t.loadMs = TimeoutMs("PluginLoadTimeout", t.loadMs);
    t.callMs = TimeoutMs("PluginCallTimeout", t.callMs);
    return t;
}

// --- CNMCEvent -----------------------------------------------------------------

CNMCEvent::CNMCEvent(CPlugInDll& owner, int entryId, const std::string& exportName)
    : owner(owner), entryId(entryId), exportName(exportName), pluginFileName(owner.GetFileName()) {
    QueryTexts();
    LoadEnabled();
}

// The null argument tells the plug-in what is asked: a null first text asks for the description, a
// null second text for the caption. Ids 4 to 8 are hooks and get no caption. After a time-out in
// the first query the second is not sent.
void CNMCEvent::QueryTexts() {
    description = owner.QueryEntryText(exportName, nullptr, " ");
    if (entryId >= 100 && !owner.HasFaulted()) caption = owner.QueryEntryText(exportName, " ", nullptr);
}

void CNMCEvent::LoadEnabled() {
    const std::string file = GetPluginIniPath();
    const int v = plat::GetPrivateProfileInt(pluginFileName.c_str(), exportName.c_str(), 0, file);
    const std::string as = v != 0 ? "1" : "0";
    // Compares the raw text, not the number: a missing key gives "" here although it read as 0
    // above, so a newly found entry is written down as "0" and starts switched off.
    if (plat::ProfileGetString(pluginFileName, exportName, "", file) != as)
        WriteIniString(pluginFileName, exportName, as, file);
    enabled = stored = v > 0;
}

// Changes the switch alone; the owner's entry map keeps its former state until RebuildEntryMap.
void CNMCEvent::ReadEnabled() {
    enabled = stored = plat::GetPrivateProfileInt(pluginFileName.c_str(), exportName.c_str(), 0, GetPluginIniPath()) > 0;
}

// `stored` moves on only after a successful write, so a failed one is tried again at the next
// save.
void CNMCEvent::SaveEnabled() {
    if (enabled == stored) return;
    if (WriteIniInt(pluginFileName, exportName, enabled ? 1 : 0, GetPluginIniPath())) stored = enabled;
}

// --- CPlugInDll ----------------------------------------------------------------

CPlugInDll::CPlugInDll(const std::string& path, int& nextContextId, int& nextToolId, const PluginTimeouts& timeouts)
    : timeouts(timeouts) {
    Load(path, nextContextId, nextToolId);
}

CPlugInDll::~CPlugInDll() = default;

// Any early return leaves `entries` empty, and LoadFolder then drops the plug-in. Otherwise the
// fixed exports are asked first, then the numbered context and tool entries, and the entry map is
// built last from the switches the entries have read.
void CPlugInDll::Load(const std::string& path, int& nextContextId, int& nextToolId) {
    std::string native, error;
    if (!plat::ToNative(path, native)) {
        PostLogLine(MakeRedText("Plug-in " + path + " not loaded: its path cannot be mapped"));
        return;
    }
    const Status started = process.Start(native, error, timeouts.loadMs);
    // `fileName` is still empty at this point, so the messages here take the name from the path
    // instead of using MarkTimedOut.
    if (started == Status::TimedOut) {
        faulted = true;
        PostLogLine(MakeRedText("Plug-in " + FileNamePart(path) + " did not load within " +
                                SecondsText(timeouts.loadMs) + "; it is switched off until plug-ins are loaded again"));
    } else if (started != Status::Answered) {
        PostLogLine(MakeRedText("Plug-in " + FileNamePart(path) + " not loaded: " +
                                (error.empty() ? std::string("it ended while it was loaded") : error)));
    }
    if (started != Status::Answered) return;
    // Must be set before the first entry is made: CNMCEvent copies it in its constructor and uses
    // it as its section in the ini file.
    fileName = FileNamePart(path);

    // Answers false without asking once the plug-in is switched off or has no runner, so after a
    // time-out the loops below run out without further waits.
    auto has = [&](const std::string& name) {
        if (faulted || !process.Running()) return false;
        bool present = false;
        const Status s = process.HasExport(name, present, timeouts.loadMs);
        return AfterLoadQuestion(s, "the look-up of " + name) && present;
    };
    // The position in kExports selects the case, and from 4 on it is also the entry id. Moving or
    // inserting a name there would change which event reaches which hook.
    for (int index = 0; index < int(std::size(kExports)); ++index) {
        const char* name = kExports[index];
        if (!has(name)) continue;
        Status s = Status::Answered;
        switch (index) {
        case 0:
            hasSetup = true;
            break;
        case 1:
            s = process.CallVersion(name, version, timeouts.loadMs);
            // Puts the default back, whatever the failed call left in the variable.
            if (s != Status::Answered) version = 1;
            break;
        case 2:
            s = process.CallApiVersion(name, apiVersion, timeouts.loadMs);
            if (s != Status::Answered) apiVersion = 1;
            break;
        case 3:
            s = process.CallDescription(name, description, timeouts.loadMs);
            // A time-out leaves the description empty, while a crash shows as the crash text.
            if (s == Status::TimedOut) description.clear();
            else if (s != Status::Answered) description = kPluginCrashedText;
            break;
        default:
            entries.push_back(std::make_unique<CNMCEvent>(*this, index, name));
            break;
        }
        // For the set-up export and the hooks `s` is still Answered, so nothing happens here; a
        // new entry has already dealt with its own failures in QueryEntryText.
        AfterLoadQuestion(s, name);
    }
    // An id is used up only by an export that exists, and gaps do not end the search: with the
    // counter at 500, NMC_Context1 and NMC_Context3 get 500 and 501, and the next plug-in goes on
    // from 502. Ids may thus differ between loads, which is why the switches are stored under the
    // export name.
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "NMC_Context" + std::to_string(n);
        if (has(name)) entries.push_back(std::make_unique<CNMCEvent>(*this, nextContextId++, name));
    }
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "NMC_Tool" + std::to_string(n);
        if (has(name)) entries.push_back(std::make_unique<CNMCEvent>(*this, nextToolId++, name));
    }
    RebuildEntryMap();
}

// A crash at load costs the plug-in just that question: the runner is started again and loading
// goes on, unless the restart fails. The result is true only for an answered question, so it is
// false even after a successful restart.
bool CPlugInDll::AfterLoadQuestion(Status status, const std::string& call) {
    switch (status) {
    case Status::Answered:
        return true;
    case Status::TimedOut:
        MarkTimedOut(call, timeouts.loadMs);
        return false;
    default:
        if (faulted) return false;
        // The exchange lets just the first failure write the log line.
        if (!process.Restart() && !faulted.exchange(true))
            MarkFaulted(call + " and did not start again");
        return false;
    }
}

// Gives the plug-in's text, an empty one after a time-out or when already switched off, and the
// crash text after any other failure.
std::string CPlugInDll::QueryEntryText(const std::string& exportName, const char* text1, const char* text2) {
    if (faulted) return {};
    int result = 0;
    std::string answer;
    const Status s = process.CallEntry(exportName, text1, text2, result, answer, timeouts.loadMs);
    if (s == Status::Answered) return answer;
    AfterLoadQuestion(s, exportName + (text1 ? " (caption)" : " (description)"));
    return s == Status::TimedOut ? std::string() : std::string(kPluginCrashedText);
}

// CallEntry and HasEntry look at this map and not at `enabled`, so a changed switch has no effect
// on calls before this has run.
void CPlugInDll::RebuildEntryMap() {
    entryMap.clear();
    for (const auto& e : entries)
        if (e->enabled) entryMap[e->GetId()] = e->GetExportName();
}

bool CPlugInDll::HasEntry(int entryId) const { return !faulted && entryMap.count(entryId) != 0; }

// Logs unconditionally. Callers first set `faulted` by exchange and come here only if it was
// clear, so calls failing at the same time leave one line.
void CPlugInDll::MarkFaulted(const std::string& call) {
    faulted = true;
    PostLogLine(MakeRedText("Plug-in " + fileName + " crashed during " + call +
                            "; it is switched off until plug-ins are loaded again"));
}

void CPlugInDll::MarkTimedOut(const std::string& call, int timeoutMs) {
    if (faulted.exchange(true)) return;
    process.Stop();  // killed already; nothing of it is left
    PostLogLine(MakeRedText("Plug-in " + fileName + " did not answer " + call + " within " + SecondsText(timeoutMs) +
                            "; it is switched off until plug-ins are loaded again"));
}

bool CPlugInDll::CallEntry(int entryId, const std::string& text1, const std::string& text2, std::string& answer,
                           const plugins::StopCheck& stop, bool* stopped) {
    // True means that the entry was called, not that it succeeded: a crash, a time-out and a stop
    // also return true, and the manager counts them as answers.
    auto it = entryMap.find(entryId);
    if (faulted || it == entryMap.end()) return false;
    const std::string& name = it->second;
    // An earlier call ended by "Stop processing" left no runner.
    if (!process.Running() && !process.Restart()) {
        if (!faulted.exchange(true)) MarkFaulted(name + " (its start)");
        return false;
    }
    int result = 0;
    switch (process.CallEntry(name, text1.c_str(), text2.c_str(), result, answer, timeouts.callMs, stop)) {
    case Status::Answered:
        break;
    case Status::TimedOut:
        answer.clear();
        MarkTimedOut(name, timeouts.callMs);
        break;
    // A stop is not the plug-in's fault, so `faulted` stays clear and the next call starts the
    // runner again.
    case Status::Stopped:
        answer.clear();
        if (stopped) *stopped = true;
        PostLogLine(MakeRedText("Plug-in " + fileName + ": " + name + " was ended by Stop processing"));
        break;
    default:
        answer = kPluginCrashedText;
        if (!faulted.exchange(true)) MarkFaulted(name);
        break;
    }
    return true;
}

// No stop check is passed on, so the wait ends with an answer, a failure or the call time-out. The
// test for a negative size matters because size_t(outSize) below would turn it into a huge one.
int CPlugInDll::CallSetup(const std::string& text1, const std::string& text2, char* out, int outSize) {
    if (!hasSetup || faulted || !out || outSize < 0) return 0;
    int result = 0;
    std::string answer;
    if (!process.Running() && !process.Restart()) return 0;
    const Status s = process.CallEntry("NMC_Setup", text1.c_str(), text2.c_str(), result, answer, timeouts.callMs);
    if (s == Status::TimedOut) {
        answer.clear();
        result = 0;
        MarkTimedOut("NMC_Setup", timeouts.callMs);
    } else if (s != Status::Answered) {
        answer = kPluginCrashedText;
        result = 0;
        if (!faulted.exchange(true)) MarkFaulted("NMC_Setup");
    }
    // At most outSize characters are copied, so the zero byte lands at out[outSize] at the latest.
    // With outSize 4 the crash text becomes "Cras" and the zero goes to out[4].
    const size_t n = std::min(answer.size(), size_t(outSize));
    std::memcpy(out, answer.data(), n);
    out[n] = '\0';
    return result;
}

// --- CPluginManager -------------------------------------------------------------

CPluginManager::CPluginManager(const std::string& folder) : timeouts(ReadPluginTimeouts()) { LoadFolder(folder); }

CPluginManager::~CPluginManager() = default;

// Both counters run on across the plug-ins of the folder, which keeps context and tool ids
// distinct between them.
void CPluginManager::LoadFolder(const std::string& folder) {
    nextToolId = 1000;
    nextContextId = 500;
    CFileInfoArray files;
    ScanFolderFiles(folder, "*.so", files, true);  // descending path order
    for (const auto& f : files) {
        std::string native, why;
        if (!plat::ToNative(f.fullPath, native)) {
            PostLogLine(MakeRedText("Plug-in " + f.fullPath + " not loaded: its path cannot be mapped"));
            continue;
        }
        // Has to come before the CPlugInDll is built, because its constructor already starts the
        // library.
        if (!IsLoadablePluginFile(native, why)) {
            PostLogLine(MakeRedText("Plug-in " + f.fullPath + " not loaded: " + why));
            continue;
        }
        auto dll = std::make_unique<CPlugInDll>(f.fullPath, nextContextId, nextToolId, timeouts);
        // A library with no hook, context or tool entry is dropped here, even if it exports
        // NMC_Setup. The entries hold a reference to their CPlugInDll, so it is kept by pointer
        // and does not move when the vector grows.
        if (!dll->Entries().empty()) plugins.push_back(std::move(dll));
    }
}

// `answers` is added to, not cleared. If three plug-ins have the hook on and the second is
// stopped, two answers are added, the second empty, and 2 is returned.
int CPluginManager::CallPluginEvent(int entryId, const std::string& text1, const std::string& text2,
                                    std::vector<std::string>& answers, const plugins::StopCheck& stop) {
    int count = 0;
    for (const auto& p : plugins) {
        std::string answer;
        bool stopped = false;
        if (!p->CallEntry(entryId, text1, text2, answer, stop, &stopped)) continue;
        answers.push_back(answer);
        ++count;
        if (stopped) break;
    }
    return count;
}

// Both bounds belong to the range. The pointers handed out belong to the manager and end with it.
void CPluginManager::GetEntries(int low, int high, std::vector<const CNMCEvent*>& out) const {
    for (const auto& p : plugins) {
        if (p->HasFaulted()) continue;
        for (const auto& e : p->Entries())
            if (e->enabled && e->GetId() >= low && e->GetId() <= high) out.push_back(e.get());
    }
}

void CPluginManager::GetPluginContextEntries(std::vector<const CNMCEvent*>& out) const { GetEntries(500, 999, out); }

void CPluginManager::GetPluginToolEntries(std::vector<const CNMCEvent*>& out) const { GetEntries(1000, 1499, out); }

// The map follows `enabled` even where the write failed, so the user's choice holds for this
// manager either way.
void CPluginManager::SavePluginEntryStates() {
    for (const auto& p : plugins) {
        for (const auto& e : p->Entries()) e->SaveEnabled();
        p->RebuildEntryMap();
    }
}

void CPluginManager::ReloadPluginEntryPoints() {
    for (const auto& p : plugins) {
        for (const auto& e : p->Entries()) e->LoadEnabled();
        p->RebuildEntryMap();
    }
}

// --- The program's manager -------------------------------------------------------

namespace {
std::mutex& ManagerMutex() {
    static std::mutex m;
    return m;
}
// Gives out a reference to the slot itself, so callers must hold ManagerMutex for as long as they
// use it.
std::shared_ptr<CPluginManager>& ManagerSlot() {
    static std::shared_ptr<CPluginManager> m;
    return m;
}
}  // namespace

// The lock covers just the reading of the slot. The bare pointer does not keep the manager alive,
// so it is good only until the next SetPluginManager; workers take AcquirePluginManager.
CPluginManager* GetPluginManager() {
    std::lock_guard<std::mutex> g(ManagerMutex());
    return ManagerSlot().get();
}

std::shared_ptr<CPluginManager> AcquirePluginManager() {
    std::lock_guard<std::mutex> g(ManagerMutex());
    return ManagerSlot();
}

void SetPluginManager(std::unique_ptr<CPluginManager> manager) {
    // Declared outside the locked block so that the old manager, with its plug-ins, is destroyed
    // after the mutex is released and does not hold up threads asking for the manager.
    std::shared_ptr<CPluginManager> old;
    {
        std::lock_guard<std::mutex> g(ManagerMutex());
        old = std::move(ManagerSlot());
        ManagerSlot() = std::move(manager);
    }
    // `old` ends here, or with the last call still inside it.
}

// The old manager leaves the slot before the new one loads. Loading can take long and runs without
// the lock; events arriving meanwhile find no manager and call nothing.
void RecreatePluginManager(bool create, const std::string& folder) {
    SetPluginManager(nullptr);
    if (create) SetPluginManager(std::make_unique<CPluginManager>(folder));
}

std::string GetPluginFolder() { return GetExeFolder() + "Plugins\\"; }

// lstat does not follow links, so a symbolic link is refused as not being a regular file. Mode
// 0644 passes; 0664 and 0646 are refused. `why` is left alone on success.
bool IsLoadablePluginFile(const std::string& nativePath, std::string& why) {
    struct stat st;
    if (lstat(nativePath.c_str(), &st) != 0) {
        why = "it cannot be read";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "other users may change it";
        return false;
    }
    return true;
}

void InstallPluginHooks() {
    GetModelHooks().recreatePlugins = [](bool create, const std::string& folder) {
        RecreatePluginManager(create, folder);
    };
    GetPluginEventHooks().callEvent = [](int entryId, const std::string& text1, const std::string& text2,
                                         std::vector<std::string>& answers) {
        // A task stopped by "Stop processing", or the program closing, calls
        // no plug-in entry; either ends a call under way.
        auto stop = [] { return ShutdownRequested.load() || !ProcessingEnabled.load(); };
        // Tested before the manager is fetched, so a stopped task does not start a runner again;
        // the same check then goes along to end a wait already begun.
        if (stop()) return 0;
        // This reference is held until the call returns, so replacing the manager meanwhile does
        // not destroy it under the worker.
        auto manager = AcquirePluginManager();
        if (!manager) return 0;
        return manager->CallPluginEvent(entryId, text1, text2, answers, stop);
    };
}
