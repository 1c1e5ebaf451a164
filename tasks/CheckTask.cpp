#include "tasks/RecordReads.h"
#include "tasks/CheckTask.h"

#include "platform/ProfileIni.h"

#include "model/WritesLater.h"
#include "model/KnownFiles.h"
#include "model/RecordFileDoor.h"
#include "tasks/FileOpTasks.h"
#include "tasks/MaintenanceJobs.h"
#include "tasks/PluginEvents.h"
#include "tasks/SourceThere.h"
#include "tasks/LeechManager.h"

#include "filelists/CheckReport.h"
#include "model/RecordGone.h"
#include "filelists/ChecksumCache.h"
#include "filelists/CollectionCheck.h"
#include "filelists/FileList.h"
#include "foundation/TextHelpers.h"
#include "foundation/SettingsFiles.h"
#include "foundation/FileUtils.h"
#include "foundation/DebugConsole.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/AccessorSupport.h"
#include "model/FolderTaking.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <cstdio>
#include <ctime>
#include <sstream>
#include <mutex>
#include <optional>
#include <vector>

namespace {

void SendProgress(unsigned code, const std::string& collection, const std::string& text = {}) {
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_PROGRESS;
        m.wParam = code;
        m.text = text;
        m.collection = collection;
        sink->Post(m);
    }
}


void LogNotice(const std::string& collection) { NotifyNewLog(collection); }

// "Without the cache": the collection's checksum cache goes first.
void DeleteChecksumCache(CNimbarCheckDoc& doc, const CCollectionInfo& c) {
    if (!IsSafeSingleName(c.GetName())) return;
    plat::DeleteFile(doc.GetCacheFolder() + c.GetName() + ".cac");
    plat::DeleteFile(doc.GetCacheFolder() + c.GetName() + ".zip");
}

std::mutex g_summaryMutex;

}  // namespace

std::unique_ptr<CRC32Cache> PrepareChecksumCache(const std::string& name, const std::string& folder, int csvCount,
                                                 bool smart, const std::string& suffix) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const bool applies = acc::IsOnCdRomDrive(folder) ? GetProgramSettings().cacheCdDvd != 0 : IsCacheOn();
    if (!doc || !applies || !IsSafeSingleName(name)) return nullptr;
    const std::string file = doc->GetCacheFolder() + name + suffix;
    // The CSV's file count bounds the size a cache of this collection can have.
    if (smart) return GetSmartCacheManager().OpenCache(name, file, csvCount);
    auto cache = std::make_unique<CRC32Cache>();
    cache->Load(file, csvCount);
    return cache;
}

std::unique_ptr<CRC32Cache> PrepareChecksumCache(const CCollectionInfo& c, bool smart, const std::string& suffix) {
    std::string folder;
    int csvCount = 0;
    {
        RecordLock lock = c.LockRecord();
        folder = c.GetPath();
        csvCount = c.csvCount;
    }
    return PrepareChecksumCache(c.GetName(), folder, csvCount, smart, suffix);
}

TriggerKeys TriggerKeys::Of(const CCollectionInfo& c) {
    TriggerKeys k;
    k.displayName = acc::ReadA(c, "Name", 256);
    k.path = TrimBlanks(RemoveQuotes(acc::ReadA(c, "Path", 256)));
    k.csvPath = RemoveQuotes(acc::ReadA(c, "csv", 1023));
    return k;
}

void LogCollectionLocked(const std::string& displayName, const std::string& name) {
    GetLogList().AddText(MakeRedText(displayName + " (" + name + ") is locked at the moment"));
}

void LogCollectionLocked(CCollectionInfo* c) {
    if (c) LogCollectionLocked(c->displayName, c->GetName());
}

CheckedCounts CheckedCounts::Of(const CCollectionInfo& c) {
    CheckedCounts counts;
    counts.online = c.state == COLL_ONLINE;
    counts.csvCount = c.csvCount;
    counts.verified = c.verifiedCount;
    counts.count = c.count;
    counts.unreadable = c.unreadableCount;
    return counts;
}

void LogCheckedCollection(const std::string& name, const CheckedCounts& counts, double checkSeconds) {
    const int missing = counts.Missing();
    std::lock_guard<std::mutex> lk(g_summaryMutex);
    char line[1024];
    std::snprintf(line, sizeof line, "%s %s %s file(s) (%s)", MakeGreenText("Checked collection " + name).c_str(),
                  MakeRedText("Now missing").c_str(), MakeRedText(std::to_string(missing)).c_str(),
                  FormatSeconds(checkSeconds).c_str());
    GetLogList().AddText(line);
    if (counts.unreadable > 0)
        GetLogList().AddText(MakeRedText("Unreadable " + std::to_string(counts.unreadable) +
                                         " file(s) (not checked: left where they are)"));
}

// The clean log: what the fix pass did, with the folder before and after,
// when files went missing during the pass or anything was done.
void WriteCleanLog(const CollectionCheckOutcome& r, const CollectionCheckRequest& q) {
    CFileList after;
    ScanOptions scan;
    scan.folder = q.folder;
    scan.logSkippedNames = false;  // the check's own scan named them
    // As the check's own scan: files set aside are not in the folder, nor
    // are other collections' files.
    scan.skipFolders = {q.setAsideFolder};
    WalkOwnFilesOnly(scan, q.guard);
    after.LoadFiles(scan);
    const size_t before = r.disk ? r.disk->GetCount() : 0;
    if (!(before > after.GetCount() || !r.fix.log.empty())) return;
    std::string folder = GetExeFolder() + "Log\\Clean\\";
    plat::CreateDirectories(folder);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::string path = folder + "Clean-" + MakeValidFileName(q.collection) + "-" + stamp + ".txt";
    std::ostringstream out;
    out << "CSV = " << q.csvPath << " (" << (r.rows ? r.rows->GetCount() : 0) << " files found in CSV)\r\n";
    out << "Start file count:" << before << " End file count:" << after.GetCount() << "\r\n";
    for (size_t i = 0; i < r.fix.log.size(); ++i) {  // its lines end in LF
        if (r.fix.log[i] == '\n' && (i == 0 || r.fix.log[i - 1] != '\r')) out << '\r';
        out << r.fix.log[i];
    }
    out << "\r\n";
    if (before > after.GetCount()) {
        AddLogLine(MakeRedText("FILES LOST FROM COLLECTION DURING CHECK!!! Clean log can be found here -> " + path),
                   q.collection);
    }
    const std::string dashes(47, '-');
    out << "Start files" << dashes << "\r\n";
    if (r.disk) r.disk->WriteListing(out, true);
    out << "CSV files" << dashes << "\r\n";
    if (r.rows) r.rows->WriteListing(out, true);
    out << "End files" << dashes << "\r\n";
    after.WriteListing(out, false);
    std::string why;
    if (!plat::ReplaceFileAtomic(path, out.str(), &why))
        AddLogLine(MakeRedText("The clean log " + path + " is not written (" + why + ")"), q.collection);
}

// The root-path question: a collection in the root of a hard-disk drive is
// checked only once the user confirmed its place.
bool CheckOKPath(CCollectionInfo& c, const CheckedPlace& place) {
    if (acc::IsOnCdRomDrive(place.workPath) || place.path.size() > 3) return true;
    if (!place.unconfirmed) return true;
    char q[2048];
    std::snprintf(q, sizeof q,
                  "This collection (%s) is located in the root of a non-removable drive\nLocation: %s\nContinue to "
                  "check collection ?",
                  place.displayName.c_str(), place.path.c_str());
    UserInteraction* ui = GetUserInteraction();
    if (ui && ui->MessageBox(q, "NimbarCheck", MB_YESNO | MB_ICONQUESTION) == IDYES) {
        PostToRecord(c, [](CCollectionInfo& r) { r.ConfirmPathOK(); });
        return true;
    }
    SendProgress(PROG_END, c.GetName());
    return false;
}

namespace {

// What the check reads of its record, taken under the record's lock as the
// check starts and again after the plug-ins' pre-check hook: the window
// thread's commands may change the record's flags and paths while the check
// runs, and count from the next check.
struct CheckedRecord {
    std::string displayName, reportPath;
    bool readOnly = false, bitTorrentActive = false, pathUnconfirmed = false;
    int sortOrder = 0, leechFilter = 0;
    bool settleReport = false;  // the record stores its default report path
    CheckReadiness readiness;   // its CSV, folder, lock and state
    CheckedCounts counts;       // its counts

    // A plug-in that answered the pre-check hook may have changed the
    // trigger keys: `keys` are what the trigger file says now (the record
    // re-reads them on the window thread).
    static CheckedRecord Take(CCollectionInfo& c, const CheckRequest& request, const TriggerKeys* keys = nullptr) {
        CheckedRecord r;
        {
            RecordLock lock = c.LockRecord();
            r = Of(c);
        }
        // A move that ran just before posted the record's new folder and
        // status, which the window thread may not have run yet: the check
        // goes by them (the record still names the folder the files left,
        // or the Off the move set while they went).
        if (const std::optional<PostedRecord> posted = RecordAfterPostedMove(c.GetName())) {
            r.readiness.path = r.readiness.workPath = posted->folder;
            r.readiness.state = posted->state;
            if (!posted->csvPath.empty()) r.readiness.csvPath = posted->csvPath;
            if (!posted->reportPath.empty()) r.reportPath = posted->reportPath;
        }
        if (keys) {
            r.displayName = keys->displayName;
            r.readiness.path = r.readiness.workPath = keys->path;
            r.readiness.csvPath = keys->csvPath;
        }
        // The folder the caller posted is newer than what the trigger file says.
        if (request.placeHandedOver) {
            r.readiness.path = r.readiness.workPath = request.folder;
            r.readiness.state = request.online ? COLL_ONLINE : COLL_OFFLINE;
            if (!request.csvPath.empty()) r.readiness.csvPath = request.csvPath;
            if (!request.reportPath.empty()) r.reportPath = request.reportPath;
        }
        if (r.settleReport) PostToRecord(c, [](CCollectionInfo& x) { x.GetReportFilePath(); });
        return r;
    }
    static CheckedRecord Of(const CCollectionInfo& c) {
        CheckedRecord r;
        r.displayName = c.displayName;
        r.reportPath = c.PeekReportFilePath(&r.settleReport);
        r.readOnly = c.readOnly;
        r.bitTorrentActive = c.IsBitTorrentActive();
        r.sortOrder = c.sortOrder;
        r.leechFilter = c.leechFilter;
        r.counts = CheckedCounts::Of(c);
        r.pathUnconfirmed = c.IsPathUnconfirmed();
        r.readiness = CheckReadiness::Of(c);
        return r;
    }
    CheckedPlace Place() const { return {displayName, readiness.path, readiness.workPath, pathUnconfirmed}; }
};

// The plug-ins' pre- and post-check hooks: a plug-in may change the
// collection's keys, so an answered call has the record re-read them (on
// the window thread) and logs what the plug-ins answered. The trigger keys
// as they are then, when a plug-in answered.
std::optional<TriggerKeys> CallCheckHook(CCollectionInfo& c, int entry) {
    std::vector<std::string> answers;
    const std::string name = c.GetName();
    if (FirePluginEvent(entry, name, c.GetTriggerCopy(), answers) == 0) return std::nullopt;
    PostToRecord(c, [](CCollectionInfo& r) { r.RefreshFromSettings(); });
    TriggerKeys keys;
    {
        RecordLock lock = c.LockRecord();
        keys = TriggerKeys::Of(c);
    }
    for (const std::string& line : answers)
        if (!line.empty()) GetLogList().AddText(line);
    LogNotice(name);
    return keys;
}

// How a check ended: stopped at entry, run or refused (said), or refused
// while its missing CSV is looked for (*huntWhy: why, for the caller to say).
enum class CheckEnd { Stopped, Done, CsvHunted };

CheckEnd RunCheck(TaskContext& task, CCollectionInfo* c, bool logSummary, const CheckRequest& request,
                  CheckedCounts& counts, std::string* huntWhy = nullptr) {
    const std::string name = c->GetName();
    const bool ctrl = request.ctrlHeld;
    std::string shown;
    {
        RecordLock lock = c->LockRecord();
        shown = c->displayName;
    }
    GetDebugConsole().PrintTimedText(0, "Checking collection : " + shown);
    if (!task.Processing()) return CheckEnd::Stopped;
    // A killed move may have left the record on a folder the files left.
    CheckRequest settled = request;
    if (const std::optional<std::string> folder = FinishInterruptedMove(*c, PostToRecord)) {
        settled.placeHandedOver = true;
        settled.folder = *folder;
        settled.online = true;
    }
    // A record whose section the script removed or renamed is checked no
    // more: nothing is written for it (said, and the triggers read again).
    if (!RecordSectionThere(*c, "checked")) return CheckEnd::Done;
    CheckedRecord taken = CheckedRecord::Take(*c, settled);
    const bool readOnlyRun = request.readOnly;

    bool csvHunt = false;
    if (!task.Processing()) return CheckEnd::Done;
    // A check not made says so, once, naming the record and why (a list
    // looked for in the hunt folders is said by the caller: the check may
    // go on with what the hunt finds).
    std::string why;
    // A folder whose disk is away is not checked (before a missing folder
    // is made): its counts would say the files went, and a later move would
    // take nothing and leave them on the disk, in a folder no record names.
    FolderSeen seen;
    std::string lookedAt;
    const auto folderAway = [&] {
        lookedAt = taken.readiness.workPath;
        return WhyCheckAway(name, lookedAt, &seen);
    };
    if (taken.readiness.state == COLL_ONLINE && !taken.readiness.locked && !taken.readiness.workPath.empty())
        if (std::string away = folderAway(); !away.empty()) {
            SayRecordNotDone(name, "checked", away);
            return CheckEnd::Done;
        }
    if (!MayCheckFromTask(*c, taken.readiness, &csvHunt, &why)) {
        if (taken.readiness.locked) LogNotice(name);
        if (csvHunt) {
            if (huntWhy) *huntWhy = why;
            return CheckEnd::CsvHunted;
        }
        SayRecordNotDone(name, "checked", why);
        return CheckEnd::Done;
    }
    if (const auto keys = CallCheckHook(*c, PLUGIN_PRE_CHECK)) taken = CheckedRecord::Take(*c, settled, &*keys);
    if (!task.Processing()) return CheckEnd::Stopped;  // stopped during the plug-ins' call
    const std::string workPath = taken.readiness.workPath;
    const bool onCdRom = acc::IsOnCdRomDrive(workPath);
    // A leech check of a collection that cannot be checked leaves the poll file.
    const bool leech = request.leech && !taken.readiness.iOwnCsv && !taken.readOnly && !readOnlyRun;
    why.clear();
    if (!CheckOKPath(*c, taken.Place())) why = "its place in the root of a drive was not confirmed";
    else if (workPath != lookedAt) why = folderAway();  // a plug-in named another folder
    if (why.empty()) MayCheckFromTask(*c, taken.readiness, nullptr, &why);
    if (!why.empty()) {
        if (request.leech) RemoveFromUCPoll(c, "No longer needed 3");
        SayRecordNotDone(name, "checked", why);
        return CheckEnd::Done;
    }

    SendProgress(PROG_START, name);
    SendProgress(PROG_TEXT, name, "Loading cache");
    task.SetCache(PrepareChecksumCache(name, taken.readiness.path, taken.counts.csvCount, IsSmartCacheOn(), ".cac"));

    CNimbarCheckDoc* doc = GetNimbarDoc();
    CollectionCheckRequest q;
    q.collection = name;
    q.displayName = taken.displayName;
    q.folder = workPath;
    q.csvPath = taken.readiness.csvPath;
    q.trigger = doc ? doc->scriptTrigger : std::string();
    q.reportPath = taken.reportPath;
    q.reportAsShown = [c, csv = q.csvPath, report = q.reportPath](const std::function<void()>& write) {
        return WriteReportAsShown(*c, csv, report, write);
    };
    // The collection's name becomes part of file and folder names: a name that
    // could lead elsewhere gets a check without them.
    const bool nameIsSafe = IsSafeSingleName(name);
    if (!nameIsSafe)
        AddLogLine(MakeRedText(name + ": this name cannot be used as a file name; the folder is checked but left as it is"),
                   name);
    if (request.missingList && doc && nameIsSafe) q.missingBase = doc->GetMissingCSVFolder() + name;
    // The folder is put in order unless it must not change.
    q.fix = nameIsSafe && !taken.readOnly && !readOnlyRun && (!taken.readiness.iOwnCsv || ctrl || request.moved) && !onCdRom &&
            !taken.bitTorrentActive;
    if (doc && nameIsSafe) q.setAsideFolder = doc->GetRemovedFolder() + name + "\\";
    // The folders never swept that the work path is or holds.
    if (doc) {
        q.guard = doc->GetSweepGuard(workPath, name);
        q.guardAgain = [doc, workPath, name] { return doc->GetSweepGuard(workPath, name); };
    }
    q.known = std::make_shared<const KnownFiles>(KnownFiles::Take());
    if (!taken.readiness.iOwnCsv && !taken.readOnly && !readOnlyRun && !onCdRom)
        q.renameMode = request.renameMode ? request.renameMode : GetProgramSettings().rename2MatchCase;
    q.sortOrder = taken.sortOrder;
    q.work = task.Work();
    const bool cleanLog = GetProgramSettings().logClean2File != 0;
    q.keepLists = cleanLog;
    q.passesLeechFilter = [filter = taken.leechFilter](const std::string& file) {
        return CCollectionInfo::PassesLeechFilter(filter, file);
    };
    const CollectionCheckOutcome r = RunCollectionCheck(q);
    // Where the files were found: a later look knows the disk they lie on.
    if (!r.stopped && !r.folderUnreadable && (r.filesOnDisk > 0 || r.found > 0)) NoteFilesFound(name, seen);
    if (cleanLog && r.fixRan) WriteCleanLog(r, q);
    if (!r.errors.empty()) LogNotice(name);  // the errors are in the log already, in red

    // The new counts reach the record on the window thread, where the list
    // reads them (the work before that stays here). The file count of the
    // CSV just read (the report's) replaces a stale CSVCount first.
    counts = taken.counts;
    counts.online = taken.readiness.state == COLL_ONLINE;
    // A stopped check read part of the folder: the record keeps the counts
    // and status of the last check that ran to its end.
    bool stopped = r.stopped || !task.Processing();
    if (stopped) {
        // nothing reaches the record
    } else if (r.csvLoaded) {
        counts.csvCount = r.csv.lines;
        PostToRecord(*c, [n = r.csv.lines](CCollectionInfo& x) {
            const acc::WritesLater later;  // the files written by the profile writer
            if (n != x.csvCount) x.SetCSVCount(n);
        });
    }
    // The missing files a leech filter lets through, as the report counted them.
    if (r.reportWritten && !stopped)
        PostToRecord(*c, [n = r.missLeech](CCollectionInfo& x) {
            const acc::WritesLater later;  // the settings store's file written by the profile writer
            x.SetMissLeech(n);
        });
    if (stopped) {
        // as before
    } else if (r.csvLoaded && r.csvEmpty) {  // "Empty CSV file!!" is in the log already
        PostToRecord(*c, [n = r.filesOnDisk](CCollectionInfo& x) {
            // Each file written once, by the profile writer (the window
            // thread's share does not grow with the files).
            const acc::WritesLater later;
            const plat::ProfileWriteBatch batch;
            x.SetVerified(-1);
            x.SetCount(n);
        });
        counts.verifiedSet = true;
        counts.verified = 0;
        counts.count = r.filesOnDisk;
        counts.unreadable = 0;
    } else if (r.csvLoaded && !r.folderUnreadable) {
        if (r.fixRan && r.fix.setAsideDone) AddCleanedCollection(name);  // for the hunt of removed pictures
        SendProgress(PROG_TEXT, name, "Removing empty directories");
        if (!onCdRom && !taken.readOnly && !readOnlyRun && q.guard.MaySweep())
            TidyEmptyFolders(taken.readiness.path, name, {.logSkippedNames = false});  // the scan named what it skipped
        stopped = !task.Processing();
        if (!stopped) {
            PostToRecord(*c, [n = r.found, u = r.unreadableRows, bytes = static_cast<int64_t>(r.foundBytes)](
                                 CCollectionInfo& x) {
                // The trigger file and the settings store's file are read
                // and written by the profile writer, once each for these
                // keys (the trigger file's totals counted after them): the
                // window thread's share does not grow with the files.
                const acc::WritesLater later;
                const plat::ProfileWriteBatch batch;  // other files written here once
                x.SetVerifiedSize(bytes);
                x.SetVerified(n);
                x.SetUnreadable(u);
                x.SetCount(n);
            });
            counts.verifiedSet = true;
            counts.verified = counts.count = r.found;
            counts.unreadable = r.unreadableRows;
        }
    }

    SendProgress(PROG_TEXT, name, "Cleaning up");
    task.SetCache(nullptr);
    // A folder that could not be listed leaves the counts unknown: its red
    // line ("... is not checked") stands alone.
    // The summary goes by the counts handed to the record.
    // A stopped check says so instead, and nothing of its partial counts.
    if (logSummary && stopped) {
        GetLogList().AddText(MakeRedText("Check of collection " + name + " was stopped - its counts are as before"));
        LogNotice(name);
    } else if (logSummary && !r.folderUnreadable && !r.csvCut) {  // a cut list counts nothing: its line stands alone
        LogCheckedCollection(name, counts, r.checkTime);
        LogNotice(name);
    }
    SendProgress(PROG_END, name);
    // The leech starts, or stops, on the window thread; not under the
    // record's lock, as the leech code takes its own lock first.
    PostToViewThread([keep = c->weak_from_this().lock(), c, leech] { LeechAfterCheck(*c, leech); });
    CallCheckHook(*c, PLUGIN_POST_CHECK);
    return CheckEnd::Done;
}

// The queued check: a task that owns its request, with its collection.
// Window thread.
std::unique_ptr<CTask> MakeCheckTask(const std::shared_ptr<CCollectionInfo>& c, const CheckRequest& r) {
    auto request = std::make_unique<CheckRequest>(r);
    request->collection = c;
    RecordLock lock = c->LockRecord();
    c->leechCheck = r.leech;  // a CSV the script sends for this leech is checked as a leech again
    return MakeTask(DoCheckTask, std::move(request));
}

std::string CheckTitle(const std::string& name, const CheckRequest& r) {
    if (!r.title.empty()) return r.title;
    std::string title = "Check ";
    if (r.readOnly && r.withoutCache) title += "(Read only - No cache) ";
    else if (r.readOnly) title += "(Read only) ";
    else if (r.withoutCache) title += "(No cache) ";
    return title + name;
}

}  // namespace

int DoCheck(TaskContext& task, CCollectionInfo* c, bool logSummary, const CheckRequest& request,
            CheckedCounts* counts) {
    if (!c) return 1;
    CheckedCounts handed;
    std::string why;
    const CheckEnd end = RunCheck(task, c, logSummary, request, handed, &why);
    if (end == CheckEnd::CsvHunted)
        SayRecordNotDone(c->GetName(), "checked", why + "; one found counts from its next check");
    if (counts) *counts = handed;
    return end == CheckEnd::Stopped ? 0 : 1;
}

unsigned DoCheckTask(TaskContext& task, CheckRequest& request) {
    // Queued before a reload that replaced the record: the check runs on the
    // record the reload put in its place, the one the list shows.
    if (request.collection && request.collection->dropped) {
        CNimbarCheckDoc* doc = GetNimbarDoc();
        request.collection = doc ? doc->CurrentRecord(request.collection) : nullptr;
    }
    const std::shared_ptr<CCollectionInfo> c = request.collection;
    CheckedCounts handed;
    std::string why;
    if (!c || RunCheck(task, c.get(), request.logSummary, request, handed, &why) != CheckEnd::CsvHunted) return 1;
    // The check goes on with the CSV the hunt found, directly behind this task
    // (after the hunt ran on the window thread); without one it is not made.
    PostToViewThread([c, r = request, why] {
        if (NoNewTasks) return;
        if (!c->HasCSVFile(false)) {
            SayRecordNotDone(c->GetName(), "checked", why + ", and none was found");
            return;
        }
        CheckRequest again = r;
        again.collection.reset();
        again.withoutCache = false;  // deleted already
        again.placeHandedOver = false;  // the record holds what was handed over by then
        _AfxBeginThreadX(1, MakeCheckTask(c, again), CheckTitle(c->GetName(), r));
    });
    return 1;
}

void QueueCheckSelected(const std::shared_ptr<CCollectionInfo>& c, const CheckRequest& r) {
    QueueCheckSelected(std::vector<std::pair<std::shared_ptr<CCollectionInfo>, CheckRequest>>{{c, r}});
}

void QueueCheckSelected(const std::vector<std::pair<std::shared_ptr<CCollectionInfo>, CheckRequest>>& batch) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || NoNewTasks) return;
    std::vector<QueuedTask> tasks;
    tasks.reserve(batch.size());
    for (const auto& [c, r] : batch) {
        if (!c) continue;
        if (r.withoutCache) DeleteChecksumCache(*doc, *c);
        auto task = MakeCheckTask(c, r);
        QueuedTask queued;
        queued.name = CheckTitle(c->GetName(), r);
        queued.task = std::move(task);
        tasks.push_back(std::move(queued));
    }
    QueueTasks(std::move(tasks));
}

bool QueueCheck(const CheckRequest& r) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return false;
    // A request for a record checks that record (the one that stands for it
    // after a reload), never another that shares its name.
    CollectionPtr c = r.collection ? doc->CurrentRecord(r.collection) : doc->FindCollectionByName(r.name);
    if (!c) return false;
    if (c->IsLocked()) {
        LogCollectionLocked(c.get());
        LogNotice(c->GetName());
    }
    std::string reason;
    if (!c->CanCheck(reason)) return false;
    c->RefreshFromSettings();
    if (r.withoutCache) DeleteChecksumCache(*doc, *c);
    auto task = MakeCheckTask(c, r);
    const std::string title = "Check " + c->GetName();
    if (r.place == -1) _AfxBeginThread(std::move(task), title);
    else _AfxBeginThreadX(1, std::move(task), title);
    return true;
}

namespace {
bool CheckCollection(const std::string& name, const CollectionPtr& record, bool leech, bool missingList, int place) {
    CheckRequest r;
    r.name = name;
    r.collection = record;
    r.leech = leech;
    r.missingList = missingList;
    r.place = place;
    if (QueueCheck(r)) return true;
    // A collection that cannot be checked leaves its network's poll file.
    CNimbarCheckDoc* doc = GetNimbarDoc();
    CollectionPtr c = !doc ? nullptr : record ? doc->CurrentRecord(record) : doc->FindCollectionByName(name);
    if (c) RemoveFromUCPoll(c.get(), "Error 1");
    return false;
}
}  // namespace

bool CheckCollection(const std::string& name, bool leech, bool missingList, int place) {
    return CheckCollection(name, nullptr, leech, missingList, place);
}

bool CheckCollection(const CollectionPtr& c, bool leech, bool missingList, int place) {
    return c && CheckCollection(c->GetName(), c, leech, missingList, place);
}

bool CheckCollection(const CCollectionInfo& c, bool leech, bool missingList, int place) {
    return CheckCollection(c.GetName(), std::const_pointer_cast<CCollectionInfo>(c.weak_from_this().lock()), leech,
                           missingList, place);
}

bool SetupOfflineFakeVerified(const std::shared_ptr<CCollectionInfo>& collection) {
    if (!collection) return true;
    CCollectionInfo& c = *collection;
    if (!c.HasCSVFile(true)) return true;
    // No one is asked here: a default folder that holds files the list does
    // not name is refused (said in red), and the record keeps its folder.
    const bool given = GiveFolder(c, c.GetDefaultPath(false), c.GetCSVName(), StrangerFolder::refuse, false);
    c.SetOnlineStatus(false);
    c.SetVerifiedFromCSV();
    {
        CFileList rows;
        CsvLoadReport loaded;
        double loadTime = 0;
        if (rows.LoadCSV(c.GetCSVName(), &loadTime, &loaded)) {
            ReportCollection rc;
            rc.name = c.GetName();
            rc.displayName = c.displayName;
            rc.path = c.GetPath();
            rc.csvPath = c.GetCSVName();
            rc.sortOrder = c.sortOrder;
            rc.csvCount = loaded.lines;
            rc.csvLoadTime = loadTime;
            std::string error;
            const std::string report = c.GetReportFilePath();
            WriteReportAsShown(c, rc.csvPath, report, [&] {
                if (const std::string known =
                        KnownAsOther(KnownFiles::Take(), report, RecordOwn::Of(c), FileRole::Report);
                    !known.empty())
                    AddLogLine(MakeRedText("No report of " + c.GetName() + " written to " + report + ": it is " + known),
                               c.GetName());
                else if (!rows.WriteFakeVerifiedReport(report, c.GetName(), rc, &error) && !error.empty())
                    AddLogLine(MakeRedText(error), c.GetName());
            });
        }
    }
    SendProgress(PROG_REFILL_ROW, c.GetName());
    // An empty default folder goes, unless it is one never swept.
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (given && doc && doc->GetSweepGuard(c.GetPath(), c.GetName()).MaySweep())
        TidyEmptyFolders(c.GetPath(), c.GetName(), {.withFolder = true});
    c.SetOnlineStatus(false);
    return true;
}
