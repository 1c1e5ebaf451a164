/*
 * Runs the program's upkeep: automatic checks, backup shares, empty-folder removal, hunts from
 * Removed folders, notes from a sync file, download times, program updates and the smart cache.
 * Small starter functions queue a task, and its body runs on a worker. Bodies that walk the
 * records take the document's list, copy what they need under each record's lock, and post changes
 * of the records to the window thread. The hunt builders fill a CHuntInfo and queue it only when
 * it has work to do. The cleaned names are the one list shared here between callers, under its own
 * mutex.
 */
#include "tasks/MaintenanceJobs.h"

#include "filelists/ChecksumCache.h"
#include "filelists/FileCrc.h"
#include "filelists/ListMessages.h"
#include "foundation/DebugConsole.h"
#include "foundation/DownloadLogFollower.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/Parsers.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/SweepGuard.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"
#include "tasks/Scheduler.h"
#include "tasks/FileOpTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/MarkedCollections.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// Guards g_cleaned, which AddCleanedCollection fills and CheckRemovedPics empties.
std::mutex g_cleanedMutex;
std::vector<std::string> g_cleaned;

// Compares pointers, so it finds the same record, not another record of the same name.
bool Contains(const std::vector<CollectionPtr>& list, const CollectionPtr& c) {
    return std::find(list.begin(), list.end(), c) != list.end();
}

// The collections' names go into the task's name, joined by ", ".
void AddToHunt(CHuntInfo& hunt, std::string& names, const CollectionPtr& c) {
    // A record already in the hunt is skipped before the name is added, which keeps the list and
    // the title in step.
    if (Contains(hunt.m_pCollections, c)) return;
    hunt.m_pCollections.push_back(c);
    names += (names.empty() ? "" : ", ") + c->GetName();
}

std::string CleanUpFile(const CNimbarCheckDoc& doc) { return doc.GetCleanUpIniPath(); }

bool IsSetUp(const CCollectionInfo& c) { return c.state != COLL_NOT_SET_UP && c.state != COLL_NOT_LOADED; }

std::string Percent(double part, double whole) {
    // A zero total gives "n/a" instead of a division by zero; 1 of 3 gives "33.3%".
    if (whole <= 0) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", double(float(part / whole * 100.0)));
    return buf;
}

// True when every part of the relative path (after its leading '\') is a
// plain name: the path stays inside the folder it is joined to.
bool IsSafeRelativePath(const std::string& rel) {
    // The shortest path that passes is a backslash and one character, so an empty path never
    // reaches the loop.
    if (rel.size() < 2 || rel[0] != '\\') return false;
    size_t start = 1;
    // For "\a\b" the parts are "a" (start 1) and "b" (start 3). The <= lets the empty part after a
    // trailing backslash reach the name test too, instead of slipping past it.
    while (start <= rel.size()) {
        const size_t end = rel.find('\\', start);
        const std::string part = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!IsSafeSingleName(part)) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

}  // namespace

// --- automatic check and backup statistics --------------------------------

void QueueMaintenanceTask(unsigned (*body)(TaskContext&, MaintenanceRequest&), const std::string& title) {
    // These bodies need no input, so the request is an empty object; the task owns it.
    _AfxBeginThread(MakeTask(body, std::make_unique<MaintenanceRequest>()), title);
}

void StartAutoCheck() {
    CScheduler& s = GetScheduler();
    // The time is taken when the check is queued, not when it ends, so a long check does not push
    // the next one back.
    s.lastAutoCheck = s.Now();
    QueueMaintenanceTask(AutoCheckColls, "Auto checking collections");
}

unsigned AutoCheckColls(TaskContext& task, MaintenanceRequest&) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return 0;
    ListsSendProgress(PROG_TEXT, 0, {}, "Auto checking collections");
    // Holds the answers read under the record lock, so that the lock is released before the lists
    // are built.
    struct Taken {
        bool online = false, counted = false, unchanged = false;
    };
    std::vector<CollectionPtr> online, chosen;
    for (const CollectionPtr& c : doc->TakeCollections()) {
        // A stop ends only the gathering: what was collected up to here is still posted below.
        if (!task.Processing()) break;
        if (!c) continue;
        Taken t;
        {
            RecordLock lock = c->LockRecord();
            const CCollectionInfo& r = *c;
            t.online = r.state == COLL_ONLINE;
            // Either difference chooses the record: 98 verified of 100 is checked even with the
            // same CSV, and 100 of 100 is checked when the CSV path differs from the last one
            // used.
            t.counted = r.verifiedCount == r.count;
            t.unchanged = EqualsNoCase(r.lastUsedCsv, r.csvPath);
        }
        if (!t.online) continue;
        online.push_back(c);
        if (!t.counted || !t.unchanged) chosen.push_back(c);
    }
    // Each online record notes whether its CSV changed since it was last
    // used; the checks are queued after the notes.
    if (!online.empty())
        PostToViewThread([online = std::move(online), chosen = std::move(chosen)] {
            for (const CollectionPtr& c : online) {
                RecordLock lock = c->LockRecord();
                c->CheckCSVUnchanged();
            }
            for (const CollectionPtr& c : chosen) CheckThis(c);
        });
    ListsSendProgress(PROG_END, 0, {});
    return 0;
}

unsigned RemoveEmptyFolders(TaskContext& task, EmptyFoldersRequest& request) {
    ListsSendProgress(PROG_TEXT, 0, {}, "Removing empty directories");
    int removed = 0;
    for (const std::string& folder : request.folders) {
        // A stop is noticed between folders, not inside one, and the log line is still written.
        if (!task.Processing()) break;
        TidyEmptyFolders(folder, {}, {.removed = &removed});
    }
    AddLogLine("Removed " + std::to_string(removed) + " empty directories");
    return 1;
}

bool QueueRemoveEmptyFolders(std::vector<std::string> folders) {
    // False means that nothing was queued, either for want of folders or because new tasks are
    // barred.
    if (folders.empty() || NoNewTasks) return false;
    auto request = std::make_unique<EmptyFoldersRequest>();
    request->folders = std::move(folders);
    _AfxBeginThread(MakeTask(RemoveEmptyFolders, std::move(request)), "Delete empty directories");
    return true;
}

bool CalculateCompleteBurned() {
    QueueMaintenanceTask(RefreshValuesBackuped, "Calculate backup %");
    return true;
}

// Works in two passes: the first copies the facts under each record's lock, the second measures
// and adds up without a lock, since reading a CSV can take long.
unsigned RefreshValuesBackuped(TaskContext& task, MaintenanceRequest&) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return 0;
    ListsSendProgress(PROG_TEXT, 0, {}, "Calculate backup %");
    // What the shares read of the records; the CSVs not measured yet are
    // read here.
    struct Counted {
        // One record's facts as they stood in the first pass; bytes of -1 means that its CSV has
        // not been measured yet.
        CollectionPtr c;
        bool counts = false, burned = false;
        std::string csvPath;
        int64_t bytes = -1;
    };
    std::vector<Counted> taken;
    for (const CollectionPtr& c : doc->TakeCollections()) {
        Counted t;
        t.c = c;
        // A null record still gets an entry, but its counts stays false and the second pass skips
        // it.
        if (c) {
            RecordLock lock = c->LockRecord();
            const CCollectionInfo& r = *c;
            // Only complete collections that are final or a reburn enter the totals, whether
            // burned or not.
            t.counts = (r.isFinal || r.isReburn) && r.IsComplete();
            if (t.counts) {
                t.burned = r.PeekBurned();
                t.csvPath = r.GetCSVName();
                t.bytes = r.csvSize;
            }
        }
        taken.push_back(std::move(t));
    }
    // Three pairs of sums, the whole and its burned part. With a burned collection of
    // 3,000,000,000 bytes and an unburned one of 1,000,000,000, the shares are 1/2 = 50.0%, 6/7 =
    // 85.7% and 3/4 = 75.0%.
    double count = 0, weight = 0, size = 0, bCount = 0, bWeight = 0, bSize = 0;
    bool stopped = false;
    for (const Counted& t : taken) {
        if (!task.Processing()) {
            // Sums over part of the list would give wrong shares, so a stopped run logs none.
            stopped = true;
            break;
        }
        if (!t.counts) continue;
        const int64_t bytes = t.bytes != -1 ? t.bytes : MeasureCSVContentSize(*t.c, t.csvPath);
        // Over 2,000,000,000 bytes a collection weighs 6, otherwise 1. One that could not be
        // measured (-1) weighs 1 as well.
        const double w = bytes > 2000000000LL ? 6 : 1;
        // Turns the -1 of an unmeasured CSV into 0, so that it cannot lower the size totals.
        const double b = double(std::max<int64_t>(bytes, 0));
        count += 1;
        weight += w;
        size += b;
        if (t.burned) {
            bCount += 1;
            bWeight += w;
            bSize += b;
        }
    }
    if (!stopped)
        AddLogLine("Backup status: Collection based " + Percent(bCount, count) + " - Weighted collection based " +
                   Percent(bWeight, weight) + " - Size based " + Percent(bSize, size));
    ListsSendProgress(PROG_END, 0, {});
    return 0;
}

// Gives the size to the caller at once and leaves the record's own copy to a posted change.
// Returns -1 when there is no reader for totals, no path, no regular file, or an empty file.
int64_t MeasureCSVContentSize(CCollectionInfo& c, const std::string& csvPath) {
    const auto& totals = GetModelHooks().csvTotals;
    if (!totals || csvPath.empty() || !plat::IsRegularFile(csvPath) || GetFileSize64(csvPath) == 0) return -1;
    const CsvTotals t = totals(csvPath, nullptr);
    PostToRecord(c, [csvPath, t](CCollectionInfo& r) {
        // By the time this runs the record may have been measured by someone else or been given
        // another CSV; then this result is dropped.
        if (r.csvSize != -1 || r.GetCSVName() != csvPath) return;
        r.SetCSVSize(t.bytes);
        r.SetCSVSizeCD(t.discBytes);
    });
    return t.bytes;
}

// --- hunts from the Removed folders ------------------------------------------

void HuntPurgeSeries(const CollectionPtr& collection) {
    // Before the purge, offers the files in this collection's Removed folder to the online
    // collections that match its name and still lack some.
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !collection) return;
    auto hunt = std::make_unique<CHuntInfo>();
    std::string names;
    hunt->m_bCheckFirst = false;
    hunt->m_bHuntRemoved = true;
    const std::string removed = doc->GetRemovedFolderFor(collection->GetName());
    if (!removed.empty()) AddMaintenanceHuntFolder(*hunt, AddTrailingBackslash(removed));
    for (const CollectionPtr& s : doc->collections) {
        std::string reason;
        if (!s || s->MatchesName(collection->GetName()) != 2 || s->state != COLL_ONLINE) continue;
        // A fully verified collection needs nothing from the hunt: 50 of 50 is skipped, 49 of 50
        // stays. The test for 0 keeps a record with 0 of 0 from passing as complete.
        if (s->verifiedCount != 0 && s->verifiedCount == s->csvCount) continue;
        // CanHunt fills in a reason, but it is not reported: the collection is just left out.
        if (!s->CanHunt(reason)) continue;
        AddToHunt(*hunt, names, s);
    }
    // Without a collection to serve or a folder to search the hunt is dropped.
    if (!hunt->m_pCollections.empty() && !hunt->m_aFolders.empty())
        QueueHunt(std::move(hunt), "Hunt (before purge) " + names);
    // Comes after the hunt in the queue, and is queued even when there was no hunt to make.
    QueuePurge(collection);
}

void AddCleanedCollection(const std::string& name) {
    std::lock_guard<std::mutex> lk(g_cleanedMutex);
    // A name cleaned twice is listed twice; nothing here removes duplicates.
    g_cleaned.push_back(name);
}

std::vector<std::string> GetCleanedCollections() {
    std::lock_guard<std::mutex> lk(g_cleanedMutex);
    // Returns a copy made under the lock and leaves the list as it is; only CheckRemovedPics takes
    // names out.
    return g_cleaned;
}

// Makes one hunt out of all the names cleaned since the last call: their Removed folders are
// searched for the collections that match any of them.
void CheckRemovedPics() {
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lk(g_cleanedMutex);
        // Taking and emptying the list is one step under the lock, so a name added meanwhile waits
        // for the next call and none is handled twice.
        names.swap(g_cleaned);
    }
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // The names are already taken at this point: with makeRemovedHunt at 0 they are dropped, not
    // saved for a later change of the setting.
    if (names.empty() || !doc || doc->makeRemovedHunt == 0) return;
    auto hunt = std::make_unique<CHuntInfo>();
    std::string huntNames;
    hunt->m_bCheckFirst = false;
    hunt->m_bHuntRemoved = true;
    for (const std::string& n : names) {
        const std::string removed = doc->GetRemovedFolderFor(n);
        if (!removed.empty()) AddMaintenanceHuntFolder(*hunt, AddTrailingBackslash(removed));
    }
    for (const CollectionPtr& s : doc->collections) {
        if (!s || !IsSetUp(*s) || s->IsLocked()) continue;
        // Collections that are set up but not online take part only when makeRemovedHunt is 2.
        if (s->state != COLL_ONLINE && doc->makeRemovedHunt != 2) continue;
        for (const std::string& n : names)
            if (s->MatchesName(UpperAnsi(TrimBlanks(n))) == 2 && s->HasCSVFile(false)) {
                // One matching name is enough, so the search through the names stops here.
                AddToHunt(*hunt, huntNames, s);
                break;
            }
    }
    // Set to take offline collections too: what they list goes from the
    // Removed folders (the setting is the user's agreement).
    if (doc->makeRemovedHunt == 2) AgreeToOfflineDeletes(*hunt);
    if (!hunt->m_pCollections.empty() && !hunt->m_aFolders.empty() && !NoNewTasks)
        QueueHunt(std::move(hunt), "Hunt " + huntNames);
}

// Queues at most one hunt per call, for the online collection's entry with the fewest tries. True
// only when a hunt was queued.
bool ReadCleanUpFile() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return false;
    const std::string file = CleanUpFile(*doc);
    const std::vector<std::string> sections = plat::ProfileSectionNames(file);
    if (sections.empty()) return false;
    // Starts above the limit of 10 tested after the loop, so the smallest count found decides
    // whether anything is hunted.
    int best = 1000;
    std::string chosen;
    CollectionPtr chosenCollection;
    for (const std::string& section : sections) {
        CollectionPtr c = doc->FindCollectionByName(UpperAnsi(section));
        if (!c || !IsSetUp(*c)) continue;
        // An offline collection's entry waits for it: a hunt would take what
        // it lists in the folder for copies it owns, and the folder may hold
        // the only copies (files a killed move never got to).
        if (c->state != COLL_ONLINE) continue;
        const int tries = plat::GetPrivateProfileInt(section.c_str(), "Try", 0, file);
        // Equal counts keep the entry that stands first in the file: of tries 3, 1, 1 the second
        // entry wins. An entry that loses here is not looked at further, so its folder is not
        // tested in this call.
        if (tries >= best) continue;
        const std::string folder = TrimBlanks(plat::ProfileGetString(section, "NeedHuntToRemove", "", file));
        if (!folder.empty() && IsDirectoryPath(folder) && !doc->IsProtectedFolder(folder)) {
            best = tries;
            chosen = section;
            chosenCollection = c;
        } else {
            // The entry names no folder, one that is gone, or a protected one, so it is taken out
            // of the file.
            DeleteIniSection(section, file);
        }
    }
    // Ten tries is the end: a count of 9 is written as 10 and hunted once more, then 10 stops
    // here. The entry itself stays in the file.
    if (best >= 10 || chosen.empty()) return false;
    // Only the section's name was kept from the loop, so the folder is read and tested again
    // before use.
    const std::string folder = TrimBlanks(plat::ProfileGetString(chosen, "NeedHuntToRemove", "", file));
    if (folder.empty() || !IsDirectoryPath(folder)) {
        DeleteIniSection(chosen, file);
        return false;
    }
    // A try that cannot be counted (the file refused it, said by its
    // writer) is not made: it would be made again at every turn, for ever.
    if (!WriteIniInt(chosen, "Try", best + 1, file) && !plat::ProfileWriteKept()) return false;
    auto hunt = std::make_unique<CHuntInfo>();
    hunt->m_pCollections.push_back(chosenCollection);
    AddMaintenanceHuntFolder(*hunt, folder);
    hunt->m_bRemoveFolderOnly = true;
    QueueHunt(std::move(hunt), "Clean-hunting " + chosen);
    return true;
}

// --- another installation's notes ------------------------------------------

namespace {

// Whether the sync file can be written now: each note taken from it is
// removed, and a note that cannot be removed would be taken again at every
// tick (a move queued again, a refusal said again). One that cannot is
// said once, in red with the reason, until it can be written.
bool SyncFileWritable(const std::string& file) {
    static std::mutex m;
    static std::string said;  // the file last said, "" when none
    // A file that does not exist gives no reason and counts as writable; the caller then has no
    // sections to take.
    const std::string why = plat::IsRegularFile(file) ? plat::ProfileUnwritableNow(file) : std::string();
    // The lock covers only the remembered name; the file has been tested before it is taken.
    std::lock_guard<std::mutex> lock(m);
    if (why.empty()) {
        // Forgetting the file here means that a later failure is said anew.
        said.clear();
        return true;
    }
    // Compares the file, not the reason: another reason for the same file stays quiet, another
    // sync file is reported.
    if (said != file) {
        said = file;
        AddLogLine(MakeRedText(file + ": the sync file cannot be written (" + why +
                               "): nothing in it is taken until it can be"));
    }
    return false;
}

}  // namespace

// Applies each section of the sync file to the collection it names, then deletes it. True means
// that the file was gone through, even if it held no sections; false means no document, no file
// set, or a file that cannot be written.
bool ReadSyncSection() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const std::string file = TrimBlanks(GetProgramSettings().syncReadFile);
    if (!doc || file.empty()) return false;
    if (!SyncFileWritable(file)) return false;
    for (const std::string& section : plat::ProfileSectionNames(file)) {
        CollectionPtr c = doc->FindCollectionByName(UpperAnsi(section));
        // A note for an unknown collection, or one not online now, is discarded rather than kept
        // for later.
        if (!c || c->state != COLL_ONLINE) {
            DeleteIniSection(section, file);
            continue;
        }
        auto read = [&](const char* key) {
            // The value is cut to 2047 characters first and trimmed afterwards.
            return TrimBlanks(plat::ProfileGetString(section, key, "", file).substr(0, 2047));
        };
        const std::string from = read("From"), to = read("To");
        // A move needs both keys, though only To is used as the target. With just one of them the
        // section is read as backup notes instead.
        if (!from.empty() && !to.empty()) {
            // Both sides get a trailing backslash, so "D:\A" and "D:\A\" count as the same place.
            // A collection already there is not moved, but its note is still deleted.
            if (!EqualsNoCase(AddTrailingBackslash(to), AddTrailingBackslash(c->GetPath()))) {
                AddLogLine("SyncMoving " + c->GetName() + " to " + to, c->GetName());
                QueueMove(c, to, "Sync move collection " + c->GetName(), -1, false);
            }
        } else {
            const std::string cd = read("cd"), hd = read("hd"), hdpath = read("hdpath");
            // An empty or absent key leaves the record's value alone, so a note cannot clear one.
            if (!cd.empty()) c->SetBurned(cd);
            if (!hdpath.empty()) c->SetHDPath(hdpath);
            if (!hd.empty()) c->SetHDBackupName(hd);
        }
        DeleteIniSection(section, file);
    }
    return true;
}

// --- last-download times ------------------------------------------------------

void DoStartRefreshLastDownload() {
    // Raised before the task is queued, so the refresh counts as running while it still waits; the
    // body lowers it.
    GetScheduler().lastDownloadRefreshRunning = true;
    QueueMaintenanceTask(RefreshLastDownload, "Refreshing last download times");
}

unsigned RefreshLastDownload(TaskContext& task, MaintenanceRequest&) {
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) {
        ListsSendProgress(PROG_TEXT, 0, {}, "Refreshing last download times");
        // The times of the online collections are read here and the records
        // take them on the window thread.
        std::vector<std::pair<CollectionPtr, int>> times;
        for (const CollectionPtr& c : doc->TakeCollections()) {
            if (!task.Processing()) break;
            if (!c) continue;
            // Held for this one record while its state and stored time are read, and released
            // before the next.
            RecordLock lock = c->LockRecord();
            const CCollectionInfo& r = *c;
            if (r.state == COLL_ONLINE)
                times.emplace_back(c, CCollectionInfo::LastDownloadOf(acc::ReadA(r, "lastdl", 64)));
        }
        // Times gathered before a stop are posted too; records not reached keep their old value.
        PostToViewThread([times = std::move(times)] {
            for (const auto& [c, time] : times) {
                RecordLock lock = c->LockRecord();
                c->lastDownload = time;
            }
        });
        ListsSendProgress(PROG_END, 0, {});
    }
    // Done on every way through, also without a document or after a stop, so the running flag does
    // not stay up. The time is that of the end of the run, and the posted changes may still be
    // waiting then.
    CScheduler& s = GetScheduler();
    s.lastDownloadRefresh = s.Now();
    s.lastDownloadRefreshRunning = false;
    return 1;
}

// --- program update -------------------------------------------------------------

bool StartUpdateCheck() {
    CScheduler& s = GetScheduler();
    // Set before the address is looked at, so a call without an address also counts as a check.
    s.lastUpdateCheck = s.Now();
    const auto& addressSet = GetTaskBodies().updateAddressSet;
    if (!addressSet || !addressSet()) return false;
    QueueMaintenanceTask(DoCheckForUpdate, "Check for NMC update");
    return true;
}

unsigned DoCheckForUpdate(TaskContext&, MaintenanceRequest&) {
    AddLogLine("Checking for update");
    std::string version;
    const auto& ask = GetTaskBodies().checkUpdateVersion;
    int state = ask ? ask(version) : -1;
    // Only 1 (nothing new) and 2 (new version) are taken as answers; any other value, or no
    // function to ask, becomes the error state -1.
    if (state != 2 && state != 1) state = -1;
    // The version is stored before UpdateState becomes 2, so it is already there when the state
    // announces it.
    if (state == 2) SetOfferedVersion(version);
    UpdateState = state;
    if (state == -1) AddLogLine("Error when checking for new version");
    else if (state == 1) AddLogLine("No new version available");
    else
        AddLogLine("New version available (" + version + "). Choose \"Download and apply\" in Help menu");
    return 0;
}

unsigned DoDownloadUpdate(TaskContext&, MaintenanceRequest&) {
    AddLogLine("Downloading update");
    const auto& download = GetTaskBodies().downloadUpdate;
    if (download && download()) {
        // Set only on success: a failed download leaves the state as it was.
        UpdateState = 3;
        AddLogLine("File downloaded. NMCU will be updated when queue is empty");
    } else {
        AddLogLine("Could not download update at this time");
    }
    return 0;
}

// --- smart caching --------------------------------------------------------------------

void AddDownloadedFileToSmartCache(const std::string& line) {
    // The follower's own notices are the program's business, not the user's:
    // the debug console (and its log file) has them, the console does not.
    if (line == kSmartCachingStarted || line == kSmartCachingEnded) {
        GetDebugConsole().PrintTimedText(0, line);
        return;
    }
    // From here on a line may lead to reading a whole file, which is not begun once the program is
    // closing.
    if (ShutdownRequested) return;
    // The cache lock is taken only to add the entry (AddEntry takes it): a
    // log line is sent to the window thread, which may wait for that lock.
    CParseIt fields(line, "\t");
    // A line with fewer than four tab-separated fields is no download record: its first field goes
    // to the log as a message, or the whole line if there are no fields.
    if (fields.GetCount() < 4) {
        AddLogLine(fields.GetCount() >= 1 ? fields.GetField(1).value : line);
        return;
    }
    std::string name = fields.GetField(1).value, rel = fields.GetField(4).value;
    // Both fields carry eight characters in front that are cut off: "12345678\a\b.jpg" becomes
    // "\a\b.jpg". A field of eight characters or fewer would leave nothing, so the line is
    // dropped.
    if (name.size() <= 8 || rel.size() <= 8) return;
    name = name.substr(8);
    rel = rel.substr(8);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !IsSafeRelativePath(rel)) return;  // a name from outside stays inside the collection
    const CollectionPtr c = doc->FindCollectionByName(name);
    if (!c) return;
    std::string folder;
    {
        // Held just long enough to copy the path; the checksum below runs without it, so a large
        // file does not block the record.
        RecordLock lock = c->LockRecord();
        folder = c->GetPath();
    }
    // The relative path brings its own leading backslash, so the folder must end without one.
    const std::string path = StripTrailingBackslashes(folder) + rel;
    // Nothing is cached for a file that is missing or empty by the time its line is read.
    if (GetFileSize64(path) <= 0) return;
    // A large file's read ends with the follower: it never holds the close.
    FileCrcOptions options;
    options.cancel = [] { return ShutdownRequested.load() || SmartCachingStop.load(); };
    const FileCrcResult r = ComputeFileCrc32(path, options);
    // A checksum of 0 is treated as no result, and a read that finishes during the close is not
    // added.
    if (!r.ok() || r.crc == 0 || ShutdownRequested) return;
    // There is always a backslash to find, as the relative path starts with one. "D:\C\a\b.jpg"
    // splits into "D:\C\a\", which keeps its backslash, and "b.jpg".
    const size_t cut = path.rfind('\\');
    const std::string fileFolder = path.substr(0, cut + 1), fileName = path.substr(cut + 1);
    GetSmartCacheManager().AddEntry(c->GetName(),
                                    std::make_unique<fi>(fileFolder, fileName, r.size, r.crc, 0, r.lastWriteTime));
    GetDebugConsole().PrintTimedText(0, "Added " + fileFolder + fileName + " (" + c->GetName() + ") to smart cache");
}

// Brings the follower in line with the settings and can be called again and again: it starts one
// when caching is on and none runs, and asks it to stop when caching is off.
void KeepSmartCacheFollower() {
    const ProgramSettings& s = GetProgramSettings();
    const bool on = s.useCache && s.useSmartCache;
    // Also cancels a checksum under way in AddDownloadedFileToSmartCache, which watches this flag.
    // Turning caching on clears it before a follower is started.
    SmartCachingStop = !on;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!on || SmartCachingRunning || !doc) return;
    SmartCachingArgument argument;
    argument.logPath = StripTrailingBackslashes(doc->GetScriptFolder()) + "\\DownloadLogs\\FileDownloads.log";
    argument.callback = AddDownloadedFileToSmartCache;
    StartSmartCaching(std::move(argument));
}
