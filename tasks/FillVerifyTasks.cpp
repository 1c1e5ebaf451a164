#include "tasks/RecordReads.h"
#include "tasks/FillVerifyTasks.h"

#include "filelists/ChecksumCache.h"
#include "filelists/CollectionCheck.h"
#include "filelists/FileList.h"
#include "filelists/ListMessages.h"
#include "filelists/PostCheckFix.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/RecordFileDoor.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/SweepGuard.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "tasks/CheckTask.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {


void ProgressText(const std::string& collection, const char* text)
{
    ListsSendProgress(PROG_TEXT, 0, collection, text);
}

std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return stamp;
}

// Copies, for every need-list row with a match, one matching collection
// file to its place below `target`. One line per action goes to `log`;
// failures also to `errors`. Stops between files.
void PlaceFills(CFileList& need, const std::string& target, std::string& log, std::string& errors)
{
    for (const auto& row : need) {
        if (!need.Work().Processing()) break;
        if (!row->HasMatches()) continue;
        if (!IsSafeRowPath(row->m_strFolder, row->m_strName)) {
            errors += "Not copied: " + row->m_strFolder + row->m_strName + " names a place outside " + target + "\n";
            continue;
        }
        const CFileInfo* source = row->GetMatches()->front();
        const std::string to = JoinFolderPath(target, row->m_strFolder) + row->m_strName;
        plat::FileOpOptions o;
        if (row->HasCRC()) o.expectedCrc = row->m_nCRC;
        const plat::FileOpResult r = plat::CarefulCopy(source->GetFullPath(), to, o);
        log += "Copying " + source->GetFullPath() + " to " + (r.ok ? r.destination : to);
        if (r.ok) {
            log += " - Success\n";
        } else {
            log += " - Failed: " + r.error + "\n";
            errors += "Could not copy " + source->GetFullPath() + " to " + to + ": " + r.error + "\n";
        }
    }
}

// What a fill reads of its record, copied under the record's lock as it starts.
struct FilledRecord {
    CheckReadiness readiness;
    std::string displayName;

    static FilledRecord Take(CCollectionInfo& c)
    {
        FilledRecord r;
        {
            RecordLock lock = c.LockRecord();
            r.readiness = CheckReadiness::Of(c);
            r.displayName = c.displayName;
        }
        return r;
    }
    bool Online() const { return readiness.state == COLL_ONLINE; }
};

// What a verify reads of its record, copied under the record's lock as it
// starts. The compared copy is the burned one (CD kind) or the backup
// folder the record names (hard-disk kind); the record's own work path
// stays its folder, which a check running meanwhile reads.
struct VerifiedRecord {
    std::string displayName, copyFolder, csvPath, reportPath;
    CheckedPlace place;
    int sortOrder = 0;
    bool settleReport = false;  // the record is to keep the default report path

    static VerifiedRecord Of(const CCollectionInfo& c, bool hardDisk)
    {
        VerifiedRecord r;
        r.displayName = c.displayName;
        r.copyFolder = hardDisk ? c.PeekHDPath() : c.GetBurnPath();
        r.csvPath = c.GetCSVName();
        r.reportPath = c.PeekReportFilePath(&r.settleReport);
        r.sortOrder = c.sortOrder;
        r.place.displayName = c.displayName;
        r.place.path = c.GetPath();
        r.place.workPath = hardDisk ? c.GetWorkPath() : c.GetBurnPath();
        r.place.unconfirmed = c.IsPathUnconfirmed();
        return r;
    }
    static VerifiedRecord Take(CCollectionInfo& c, bool hardDisk)
    {
        VerifiedRecord r;
        {
            RecordLock lock = c.LockRecord();
            r = Of(c, hardDisk);
        }
        if (r.settleReport) PostToRecord(c, [](CCollectionInfo& x) { x.GetReportFilePath(); });
        return r;
    }
};

std::atomic<int> g_verifyErrors{0};
std::atomic<int> g_markerPauseMs{1000};

void MarkerPause()
{
    if (const int ms = g_markerPauseMs.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int DoFill(TaskContext& task, const std::string& needList, const std::string& fillFolder,
           const std::string& savedFolder, CCollectionInfo* c)
{
    if (!c) return 0;
    const std::string name = c->GetName();
    const FilledRecord taken = FilledRecord::Take(*c);
    if (taken.readiness.locked) {
        // An online record's refusal below says it; an offline one fills from its saved folder.
        if (!taken.Online()) LogCollectionLocked(taken.displayName, name);
        NotifyNewLog(name);
    }
    std::string source = savedFolder;
    if (taken.Online()) {
        std::string why;
        if (!MayCheckFromTask(*c, taken.readiness, nullptr, &why)) {
            SayRecordNotDone(name, "filled", why);
            return 0;
        }
        if (!task.Processing()) return 0;
        source = taken.readiness.path;
    }
    if (source.empty()) {
        SayRecordNotDone(name, "filled", "it is offline and names no folder its files were saved in");
        return 0;
    }

    GetLogList().AddText("Trying to find fills for " + name);
    NotifyNewLog();
    ListsSendProgress(PROG_START, 0, name);
    ProgressText(name, "Loading files to hunt");
    CFileList disk;
    ScanOptions scan;
    scan.folder = source;
    // Only the collection's own files are sent as its fills: not another
    // collection's folder in it (however it is reached), nor the program's
    // own folders or a Trash.
    SweepGuard guard;
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) guard = doc->GetSweepGuard(source, name);
    for (const ProtectedFolder* p : WalkOwnFilesOnly(scan, guard))
        GetLogList().AddText(name + ": " + p->what + " (" + p->folder + ") lies in its folder - its files are not " +
                             name + "'s fills");
    disk.LoadFiles(scan);

    CFileList need(task.Work());
    ProgressText(name, "Loading CSV");
    need.LoadCSV(needList);

    int found = 0;
    std::string fillLog;
    const std::string target = AddTrailingBackslash(fillFolder) + name;
    if (!disk.IsEmpty() && !need.IsEmpty()) {
        task.SetCache(PrepareChecksumCache(*c, GetProgramSettings().useSmartCache != 0, ".cac"));
        disk.SetWork(task.Work());
        need.SetWork(task.Work());
        MatchOptions m;
        m.collection = name;
        disk.Compare(need, m, true);
        if (CRC32Cache* cache = task.Cache()) cache->SaveIfPending();
        ProgressText(name, "Hunting");
        std::string errors;
        // The collection's name becomes a folder name: it must stand as one.
        if (!IsSafeSingleName(name)) errors = "No fills placed: " + name + " cannot be used as a folder name\n";
        // The fill folder (typed in the mass fill) lies in no collection's
        // folder nor the program's, the script's or the IRC client's; a file
        // there is never replaced (a clash gets a free name).
        else if (!PassOutputDoor(target + "\\", {}, "No fills placed for " + name, false))
            errors = "No fills placed in " + target + "\n";
        else if (task.Processing()) {
            plat::CreateDirectories(target);
            PlaceFills(need, target, fillLog, errors);
        }
        if (!errors.empty()) {
            GetLogList().AddText(MakeRedText(errors));
            NotifyNewLog(name);
        }
        disk.SetWork(task.WorkWithoutCache());
        need.SetWork(task.WorkWithoutCache());
        task.SetCache(nullptr);
        found = disk.CalcTotals();
    }
    // Files that could not be looked at or read: said, never sent.
    for (const auto& e : disk)
        if (e->m_bCrcFailed)
            AddLogLine(MakeRedText("Could not read " + e->GetFullPath() + " (" + std::string(e->m_strReadError) +
                                   ") - not sent as a fill, left where it is"),
                       name);
    need.RemoveAll();
    disk.RemoveAll();
    ListsSendProgress(PROG_END, 0, name);
    ListsSendProgress(PROG_CLEAR, 0, name);

    GetLogList().AddText("Found " + std::to_string(found) + " files for " + name);
    if (found != 0) GetLogList().AddText("Files located in " + target);
    if (!fillLog.empty() && GetProgramSettings().logHunt2File) {
        const std::string folder = GetExeFolder() + "Log\\Hunt\\";
        plat::CreateDirectories(folder);
        const std::string log = folder + "Fill" + TimeStamp() + ".txt";
        std::string why;
        if (!plat::ReplaceFileAtomic(log, fillLog, &why))
            AddLogLine(MakeRedText("The fill log " + log + " is not written (" + why + ")"));
    }
    NotifyNewLog();
    return 1;
}

unsigned DoFillInvoke(TaskContext& task, CFillRequest& r)
{
    if (!r.collection) return 0;
    return static_cast<unsigned>(DoFill(task, r.needList, r.fillFolder, r.collectionFolder, r.collection.get()));
}

void QueueFill(const std::shared_ptr<CCollectionInfo>& c, const std::string& needList, const std::string& fillFolder,
               const std::string& titlePrefix, const std::string& sourceFolder)
{
    if (!c) return;
    auto r = std::make_unique<CFillRequest>();
    r->collection = c;
    r->needList = needList;
    r->fillFolder = AddTrailingBackslash(fillFolder);
    r->collectionFolder = sourceFolder.empty() ? c->GetPath() : sourceFolder;
    _AfxBeginThread(MakeTask(DoFillInvoke, std::move(r)), titlePrefix + c->GetName());
}

int GetVerifyErrorCount() { return g_verifyErrors.load(); }
void SetVerifyMarkerPause(int milliseconds) { g_markerPauseMs = milliseconds; }

int DoVerify(TaskContext& task, const VerifyTaskArgs* a, bool hardDisk)
{
    if (!a || (!a->collection && a->marker == 0) || !task.Processing()) return 0;
    if (a->marker == kVerifyBatchStart) {
        MarkerPause();
        g_verifyErrors = 0;
        return 1;
    }
    if (a->marker == kVerifyBatchEnd) {
        const int n = g_verifyErrors.load();
        const std::string line = "******************** Done verifying " + std::to_string(n) +
                                 " errors found ********************";
        GetLogList().AddText(n == 0 ? MakeGreenText(line) : MakeRedText(line));
        NotifyNewLog();
        MarkerPause();
        return 1;
    }

    CCollectionInfo* c = a->collection.get();
    const std::string name = c->GetName();
    const VerifiedRecord taken = VerifiedRecord::Take(*c, hardDisk);

    GetLogList().AddText(MakeGreenText("Starting to verify " + name));
    NotifyNewLog(name);
    std::string reason;
    std::string copyFolder = taken.copyFolder;
    if (hardDisk && copyFolder == "N/A") copyFolder.clear();
    const bool csvPresent = !taken.csvPath.empty() && plat::IsRegularFile(taken.csvPath);
    if (!csvPresent) reason = " Could not find the CSV file";
    else if (copyFolder.empty()) reason = " No hard-disk backup folder is recorded";
    if (!csvPresent || copyFolder.empty()) {
        GetLogList().AddText(
            MakeRedText("Could not verify " + taken.displayName + " (" + name + ") Reason: " + reason));
        NotifyNewLog(name);
        return 1;
    }
    if (!task.Processing() || !CheckOKPath(*c, taken.place)) return 1;

    ListsSendProgress(PROG_START, 0, name);
    ProgressText(name, "Loading cache");
    task.SetCache(nullptr);  // every CRC-32 is read from the copy itself

    CollectionCheckRequest q;
    q.collection = name;
    q.displayName = taken.displayName;
    q.folder = AddTrailingBackslash(copyFolder);
    q.csvPath = taken.csvPath;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // Another collection's folder in the copy holds that collection's files:
    // they are neither found nor strangers of this one.
    if (doc) q.guard = doc->GetSweepGuard(q.folder, name);
    q.trigger = doc ? doc->scriptTrigger : std::string();
    q.reportPath = taken.reportPath;
    q.reportAsShown = [c, csv = q.csvPath, report = q.reportPath](const std::function<void()>& write) {
        return WriteReportAsShown(*c, csv, report, write);
    };
    q.known = std::make_shared<const KnownFiles>(KnownFiles::Take());
    q.sortOrder = taken.sortOrder;
    q.work = task.WorkWithoutCache();
    const CollectionCheckOutcome r = RunCollectionCheck(q);

    int missing = 0, total = 0;
    // A copy that could not be compared (its CSV unreadable, without a file
    // row or with rows that cannot be read, a folder of it unlistable, a
    // file of it that could not be read) is no copy without errors: the
    // batch counts it as one.
    const bool unverified = !r.stopped && (!r.csvLoaded || r.csvEmpty || r.folderUnreadable ||
                                           r.csv.brokenRows > 0 || r.unreadable > 0);
    if (r.csvLoaded && !r.stopped && !r.folderUnreadable) {
        total = r.found + r.missing;
        missing = r.missing;
    }
    GetLogList().AddText(MakeGreenText("Checked collection " + name));
    GetLogList().AddText(MakeGreenText("Location : " + copyFolder));
    GetLogList().AddText(MakeGreenText("CSV : " + taken.csvPath));
    const std::string counts =
        "Found " + std::to_string(missing) + " missing files (" + std::to_string(total) + " total)";
    GetLogList().AddText(missing == 0 && !unverified ? MakeGreenText(counts) : MakeRedText(counts));
    if (unverified) GetLogList().AddText(MakeRedText("The copy of " + name + " could not be compared with its CSV"));
    g_verifyErrors += missing + (unverified ? 1 : 0);
    NotifyNewLog(name);

    ProgressText(name, "Cleaning up");
    ListsSendProgress(PROG_END, 0, name);
    return 1;
}

unsigned DoVerifyInvokeHD(TaskContext& task, VerifyTaskArgs& request)
{
    DoVerify(task, &request, true);
    return 1;
}

unsigned DoVerifyInvokeCD(TaskContext& task, VerifyTaskArgs& request)
{
    DoVerify(task, &request, false);
    return 1;
}
