#include "links/PluginHost.h"

#include "foundation/FolderListers.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "model/ModelHooks.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/PluginEvents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

const char* const kPluginCrashedText = "Crashed during call";

namespace {

using Status = plugins::PluginProcess::Status;

// The questions asked at load must not hold the window for ever.
constexpr int kLoadQueryTimeoutMs = 30000;

// The export table: index = hook entry id for 4 to 8.
const char* const kExports[] = {"NMC_Setup",    "NMC_GetPluginVersion", "NMC_GetPluginAPIVersion",
                                "NMC_GetPluginDescription", "NMC_PreCheck", "NMC_PostCheck",
                                "NMC_PreHunt",  "NMC_PostHunt",         "NMC_NewCSV"};

std::string FileNamePart(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// --- CNMCEvent -----------------------------------------------------------------

CNMCEvent::CNMCEvent(CPlugInDll& owner, int entryId, const std::string& exportName)
    : owner(owner), entryId(entryId), exportName(exportName), pluginFileName(owner.GetFileName()) {
    QueryTexts();
    LoadEnabled();
}

void CNMCEvent::QueryTexts() {
    description = owner.QueryEntryText(exportName, nullptr, " ");
    if (entryId >= 100) caption = owner.QueryEntryText(exportName, " ", nullptr);
}

void CNMCEvent::LoadEnabled() {
    const int v = plat::GetPrivateProfileInt(pluginFileName.c_str(), exportName.c_str(), 0, GetPluginIniPath());
    WriteIniInt(pluginFileName, exportName, v != 0 ? 1 : 0, GetPluginIniPath());
    enabled = v > 0;
}

void CNMCEvent::SaveEnabled() const {
    WriteIniInt(pluginFileName, exportName, enabled ? 1 : 0, GetPluginIniPath());
}

// --- CPlugInDll ----------------------------------------------------------------

CPlugInDll::CPlugInDll(const std::string& path, int& nextContextId, int& nextToolId) {
    Load(path, nextContextId, nextToolId);
}

CPlugInDll::~CPlugInDll() = default;

void CPlugInDll::Load(const std::string& path, int& nextContextId, int& nextToolId) {
    std::string native, error;
    if (!plat::ToNative(path, native) || !process.Start(native, error)) return;
    fileName = FileNamePart(path);

    auto has = [&](const char* name) { return process.Running() && process.HasExport(name); };
    for (int index = 0; index < int(std::size(kExports)); ++index) {
        const char* name = kExports[index];
        if (!has(name)) continue;
        Status s = Status::Answered;
        switch (index) {
        case 0:
            hasSetup = true;
            break;
        case 1:
            s = process.CallVersion(name, version, kLoadQueryTimeoutMs);
            if (s != Status::Answered) version = 1;
            break;
        case 2:
            s = process.CallApiVersion(name, apiVersion, kLoadQueryTimeoutMs);
            if (s != Status::Answered) apiVersion = 1;
            break;
        case 3:
            s = process.CallDescription(name, description, kLoadQueryTimeoutMs);
            if (s != Status::Answered) description = kPluginCrashedText;
            break;
        default:
            entries.push_back(std::make_unique<CNMCEvent>(*this, index, name));
            break;
        }
        if (s != Status::Answered) process.Restart();
    }
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "NMC_Context" + std::to_string(n);
        if (has(name.c_str())) entries.push_back(std::make_unique<CNMCEvent>(*this, nextContextId++, name));
    }
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "NMC_Tool" + std::to_string(n);
        if (has(name.c_str())) entries.push_back(std::make_unique<CNMCEvent>(*this, nextToolId++, name));
    }
    RebuildEntryMap();
}

std::string CPlugInDll::QueryEntryText(const std::string& exportName, const char* text1, const char* text2) {
    int result = 0;
    std::string answer;
    if (process.CallEntry(exportName, text1, text2, result, answer, kLoadQueryTimeoutMs) == Status::Answered)
        return answer;
    process.Restart();
    return kPluginCrashedText;
}

void CPlugInDll::RebuildEntryMap() {
    entryMap.clear();
    for (const auto& e : entries)
        if (e->enabled) entryMap[e->GetId()] = e->GetExportName();
}

bool CPlugInDll::HasEntry(int entryId) const { return !faulted && entryMap.count(entryId) != 0; }

void CPlugInDll::MarkFaulted(const std::string& call) {
    faulted = true;
    PostLogLine(MakeRedText("Plug-in " + fileName + " crashed during " + call +
                            "; it is switched off until plug-ins are loaded again"));
}

bool CPlugInDll::CallEntry(int entryId, const std::string& text1, const std::string& text2, std::string& answer) {
    auto it = entryMap.find(entryId);
    if (faulted || it == entryMap.end()) return false;
    int result = 0;
    if (process.CallEntry(it->second, text1.c_str(), text2.c_str(), result, answer) != Status::Answered) {
        answer = kPluginCrashedText;
        if (!faulted.exchange(true)) MarkFaulted(it->second);
    }
    return true;
}

int CPlugInDll::CallSetup(const std::string& text1, const std::string& text2, char* out, int outSize) {
    if (!hasSetup || faulted || !out || outSize < 0) return 0;
    int result = 0;
    std::string answer;
    const bool answered =
        process.CallEntry("NMC_Setup", text1.c_str(), text2.c_str(), result, answer) == Status::Answered;
    if (!answered) {
        answer = kPluginCrashedText;
        result = 0;
        if (!faulted.exchange(true)) MarkFaulted("NMC_Setup");
    }
    const size_t n = std::min(answer.size(), size_t(outSize));
    std::memcpy(out, answer.data(), n);
    out[n] = '\0';
    return result;
}

// --- CPluginManager -------------------------------------------------------------

CPluginManager::CPluginManager(const std::string& folder) { LoadFolder(folder); }

CPluginManager::~CPluginManager() = default;

void CPluginManager::LoadFolder(const std::string& folder) {
    nextToolId = 1000;
    nextContextId = 500;
    CFileInfoArray files;
    ScanFolderFiles(folder, "*.so", files, true);  // descending path order
    for (const auto& f : files) {
        std::string native, why;
        if (!plat::ToNative(f.fullPath, native)) continue;
        if (!IsLoadablePluginFile(native, why)) {
            PostLogLine(MakeRedText("Plug-in " + f.fullPath + " not loaded: " + why));
            continue;
        }
        auto dll = std::make_unique<CPlugInDll>(f.fullPath, nextContextId, nextToolId);
        if (!dll->Entries().empty()) plugins.push_back(std::move(dll));
    }
}

int CPluginManager::CallPluginEvent(int entryId, const std::string& text1, const std::string& text2,
                                    std::vector<std::string>& answers) {
    int count = 0;
    for (const auto& p : plugins) {
        std::string answer;
        if (!p->CallEntry(entryId, text1, text2, answer)) continue;
        answers.push_back(answer);
        ++count;
    }
    return count;
}

void CPluginManager::GetEntries(int low, int high, std::vector<const CNMCEvent*>& out) const {
    for (const auto& p : plugins) {
        if (p->HasFaulted()) continue;
        for (const auto& e : p->Entries())
            if (e->enabled && e->GetId() >= low && e->GetId() <= high) out.push_back(e.get());
    }
}

void CPluginManager::GetPluginContextEntries(std::vector<const CNMCEvent*>& out) const { GetEntries(500, 999, out); }

void CPluginManager::GetPluginToolEntries(std::vector<const CNMCEvent*>& out) const { GetEntries(1000, 1499, out); }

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
std::shared_ptr<CPluginManager>& ManagerSlot() {
    static std::shared_ptr<CPluginManager> m;
    return m;
}
}  // namespace

CPluginManager* GetPluginManager() {
    std::lock_guard<std::mutex> g(ManagerMutex());
    return ManagerSlot().get();
}

std::shared_ptr<CPluginManager> AcquirePluginManager() {
    std::lock_guard<std::mutex> g(ManagerMutex());
    return ManagerSlot();
}

void SetPluginManager(std::unique_ptr<CPluginManager> manager) {
    std::shared_ptr<CPluginManager> old;
    {
        std::lock_guard<std::mutex> g(ManagerMutex());
        old = std::move(ManagerSlot());
        ManagerSlot() = std::move(manager);
    }
    // `old` ends here, or with the last call still inside it.
}

void RecreatePluginManager(bool create, const std::string& folder) {
    SetPluginManager(nullptr);
    if (create) SetPluginManager(std::make_unique<CPluginManager>(folder));
}

std::string GetPluginFolder() { return GetExeFolder() + "Plugins\\"; }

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
        auto manager = AcquirePluginManager();
        return manager ? manager->CallPluginEvent(entryId, text1, text2, answers) : 0;
    };
}
