#include "tasks/CheckTask.h"

#include "filelists/ChecksumCache.h"
#include "filelists/FileList.h"
#include "foundation/DebugConsole.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/CollectionStore.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "tasks/TaskQueue.h"

#include <cstdio>
#include <mutex>

namespace {

void SendProgress(unsigned code, const std::string& collection, const std::string& text = {}) {
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_PROGRESS;
        m.wParam = code;
        m.text = text;
        m.lParam = text.empty() ? 0 : reinterpret_cast<intptr_t>(m.text.c_str());
        m.collection = collection;
        sink->Send(m);
    }
}

void ProgressText(const CCollectionInfo& c, const char* text) { SendProgress(PROG_TEXT, c.GetName(), text); }

void LogNotice(const std::string& collection) { NotifyNewLog(collection); }

bool Processing() { return ProcessingEnabled.load(); }

std::string WorkPath(const CCollectionInfo& c) { return c.useBurnPath ? c.burnPath : c.folderPath; }

bool IsLocked(const CCollectionInfo& c) {
    return mdl::ini::ReadString(c.GetTriggerPath(), c.GetName(), "BTSTATE", {}, 64) == "LOCK";
}
bool IsBitTorrentActive(const CCollectionInfo& c) {
    const std::string s = mdl::ini::ReadString(c.GetTriggerPath(), c.GetName(), "BTSTATE", {}, 64);
    return s == "SEED" || s == "LOCK";
}
// Locked, CSV file not found, not online: no check.
bool CanCheck(const CCollectionInfo& c) {
    return !IsLocked(c) && c.state == COLL_ONLINE && !c.csvPath.empty() && plat::IsRegularFile(c.csvPath);
}

void StoreVerified(CCollectionInfo& c, int n) {
    c.verifiedCount = n;
    mdl::GetCollectionStore().WriteInt(c.GetName(), "Verified", n);
}
void StoreCount(CCollectionInfo& c, int n) {
    c.count = n;
    if (!c.GetTriggerPath().empty()) mdl::ini::WriteInt(c.GetTriggerPath(), c.GetName(), "Count", n);
}
void StoreVerifiedSize(CCollectionInfo& c, int64_t bytes) {
    c.verifiedSize = bytes;
    mdl::GetCollectionStore().WriteInt64(c.GetName(), "VerifiedSize", bytes);
}

// The collection's checksum cache, when caching applies to its drive.
std::unique_ptr<CRC32Cache> PrepareChecksumCache(const CCollectionInfo& c, bool smart, const std::string& suffix) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !IsCacheOn()) return nullptr;
    const std::string file = doc->GetCacheFolder() + c.GetName() + suffix;
    if (smart) return GetSmartCacheManager().OpenCache(c.GetName(), file);
    auto cache = std::make_unique<CRC32Cache>();
    cache->Load(file);
    return cache;
}

double g_lastCheckTime = 0;
std::mutex g_summaryMutex;

}  // namespace

void LogCollectionLocked(CCollectionInfo* c) {
    if (!c) return;
    GetLogList().AddText(MakeRedText(c->displayName + " (" + c->GetName() + ") is locked at the moment"));
}

void LogCheckedCollection(CCollectionInfo* c) {
    if (!c) return;
    const int missing = c->state == COLL_ONLINE ? c->csvCount - c->verifiedCount : c->csvCount - c->count;
    std::lock_guard<std::mutex> lk(g_summaryMutex);
    char line[1024];
    std::snprintf(line, sizeof line, "%s %s %s file(s) (%s)", MakeGreenText("Checked collection " + c->GetName()).c_str(),
                  MakeRedText("Now missing").c_str(), MakeRedText(std::to_string(missing)).c_str(),
                  FormatSeconds(g_lastCheckTime).c_str());
    GetLogList().AddText(line);
}

int DoCheck(CCollectionInfo* c, bool logSummary, const CheckOptions& options) {
    if (!c) return 1;
    const std::string name = c->GetName();
    GetDebugConsole().PrintTimedText(0, "Checking collection : " + c->displayName);
    if (!Processing()) return 0;
    SetListsProcessingFlag(&ProcessingEnabled);
    bool leech = options.leech;
    const bool leechAtEntry = leech;
    if (c->iOwnCsv || c->readOnly || options.readOnlyRun) leech = false;
    const std::string workPath = WorkPath(*c);

    if (IsLocked(*c)) {
        LogCollectionLocked(c);
        LogNotice(name);
    }
    if (!Processing() || !CanCheck(*c)) return 1;

    // A collection in the root of a drive is checked only when confirmed.
    if (c->folderPath.size() <= 3) {
        UserInteraction* ui = GetUserInteraction();
        char q[2048];
        std::snprintf(q, sizeof q,
                      "This collection (%s) is located in the root of a non-removable drive\nLocation: %s\nContinue to "
                      "check collection ?",
                      c->displayName.c_str(), c->folderPath.c_str());
        const bool confirmed = mdl::GetCollectionStore().GetString(name, "OkPath") == c->folderPath;
        if (!confirmed) {
            if (!ui || ui->MessageBox(q, "NimbarCheck", MB_YESNO | MB_ICONQUESTION) != IDYES) {
                SendProgress(PROG_END, name);
                (void)leechAtEntry;
                return 1;
            }
            mdl::GetCollectionStore().WriteString(name, "OkPath", c->folderPath);
        }
    }

    SendProgress(PROG_START, name);
    CFileList csvList, diskList;

    ProgressText(*c, "Loading cache");
    SetCurrentCache(PrepareChecksumCache(*c, IsSmartCacheOn(), ".cac"));

    double csvTime = 0, filesTime = 0, analyzeTime = 0;
    bool emptyCsv = false, finished = false;
    ProgressText(*c, "Loading CSV");
    CsvLoadReport csvReport;
    if (Processing() && csvList.LoadCSV(c->csvPath, &csvTime, &csvReport)) {
        ProgressText(*c, "Loading files");
        ScanOptions scan;
        scan.folder = workPath;
        scan.elapsedSeconds = &filesTime;
        scan.progress = [&name](int count, const std::string& folder) {
            char text[2048];
            std::snprintf(text, sizeof text, "(%d) %s", count, folder.c_str());
            SendProgress(PROG_LOADING_FILES, name, text);
        };
        diskList.LoadFiles(scan);
        if (csvList.IsEmpty()) {
            emptyCsv = true;
        } else if (Processing()) {
            ProgressText(*c, "Checking files");
            MatchOptions match;
            match.collection = name;
            match.elapsedSeconds = &analyzeTime;
            diskList.Analyze(csvList, match);
            if (CRC32Cache* cache = GetCurrentCache()) cache->SaveIfPending();

            ProgressText(*c, "Making report");
            g_lastCheckTime = filesTime + csvTime + analyzeTime;
            if (Processing()) StoreVerifiedSize(*c, static_cast<int64_t>(csvList.m_nFoundBytes));

            ProgressText(*c, "Cleaning collection");
            ProgressText(*c, "Removing empty directories");
            if (Processing()) {
                StoreVerified(*c, csvList.m_nFound);
                if (Processing()) StoreCount(*c, csvList.m_nFound);
            }
            finished = true;
        }
    } else if (!csvReport.error.empty()) {
        GetLogList().AddText(MakeRedText(csvReport.Describe(c->csvPath)));
        LogNotice(name);
    }
    if (emptyCsv) {
        GetLogList().AddText(MakeRedText("Empty CSV file!!"));
        LogNotice(name);
        g_lastCheckTime = filesTime + csvTime + analyzeTime;
        StoreVerified(*c, -1);
        StoreCount(*c, static_cast<int>(diskList.GetCount()));
    }
    (void)finished;

    ProgressText(*c, "Cleaning up");
    csvList.RemoveAll();
    diskList.RemoveAll();
    SetCurrentCache(nullptr);
    if (c->useBurnPath) GetLogList().AddText(MakeRedText("Burn Verify Run"));
    if (logSummary) {
        LogCheckedCollection(c);
        LogNotice(name);
    }
    SendProgress(PROG_END, name);
    (void)leech;
    return 1;
}

unsigned DoCheckInvoke(void* argument) {
    auto* args = static_cast<CheckTaskArgs*>(argument);
    if (args && args->collection) DoCheck(args->collection.get(), true, args->options);
    return 1;
}

bool QueueCheck(const CheckRequest& r) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return false;
    CollectionPtr c = doc->FindCollectionByName(r.name);
    if (!c) return false;
    if (IsLocked(*c)) {
        LogCollectionLocked(c.get());
        LogNotice(c->GetName());
    }
    if (!CanCheck(*c)) return false;
    c->RefreshFromSettings();
    // Without the cache: the collection's CRC cache goes first.
    if (r.withoutCache) {
        plat::DeleteFile(doc->GetCacheFolder() + c->GetName() + ".cac");
        plat::DeleteFile(doc->GetCacheFolder() + c->GetName() + ".zip");
    }
    auto args = std::make_shared<CheckTaskArgs>();
    args->collection = c;
    args->options.leech = r.leech;
    args->options.missingList = r.missingList;
    args->options.readOnlyRun = r.readOnly;
    args->options.ctrlHeld = r.ctrlHeld;
    const std::string title = "Check " + c->GetName();
    if (r.place == -1) _AfxBeginThread(DoCheckInvoke, args.get(), title, args);
    else _AfxBeginThreadX(1, DoCheckInvoke, args.get(), title, args);
    return true;
}

bool CheckCollection(const std::string& name, bool leech, bool missingList, int place) {
    CheckRequest r;
    r.name = name;
    r.leech = leech;
    r.missingList = missingList;
    r.place = place;
    return QueueCheck(r);
}
