#include "tasks/HuntTask.h"

#include "model/KnownFiles.h"
#include "model/CsvPlacing.h"
#include "model/RecordFileDoor.h"
#include "model/RecordGone.h"

#include "filelists/ChecksumCache.h"
#include "filelists/FileList.h"
#include "filelists/FoundFiles.h"
#include "filelists/Hunt.h"
#include "filelists/ListMessages.h"
#include "filelists/PostCheckFix.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/ProfileIni.h"
#include "tasks/CheckTask.h"
#include "tasks/PluginEvents.h"
#include "tasks/RecordReads.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace {

// The line "Hunted collection <name> Now missing <n> file(s). (<k> new files
// found)", "" when the collection's present count did not change. Missing
// as the check counts it: a listed file that cannot be read is not missing.
std::string HuntedLine(const std::string& name, const CheckedCounts& counts, int verifiedBefore) {
    const int present = counts.Present();
    if (present == verifiedBefore) return {};
    char line[2048];
    std::snprintf(line, sizeof line, "%s %s %s file(s). (%d new files found)",
                  MakeGreenText("Hunted collection " + name).c_str(), MakeRedText("Now missing").c_str(),
                  MakeRedText(std::to_string(counts.Missing())).c_str(), present - verifiedBefore);
    return line;
}

// What the hunt reads of a collection's record. The window thread's commands
// change records while a hunt runs: the hunt takes them under their locks
// when it starts, so a change made meanwhile counts from the next hunt.
struct HuntedRecord {
    std::string name, trigger, csvPath, folder;
    std::string triggerFile, reportPath;  // where its section lies; the report its row shows
    bool mayHunt = false;  // CSV file present, set up, not locked
    bool online = false;
    int verified = 0;

    static HuntedRecord Take(const CCollectionInfo& c) {
        HuntedRecord r;
        CheckReadiness readiness;
        {
            RecordLock lock = c.LockRecord();
            r = Of(c);
            readiness = CheckReadiness::Of(c);
        }
        r.AfterPostedMove(&readiness);
        r.mayHunt = MayHunt(readiness);
        return r;
    }
    // A move that ran just before posted the record's new folder and
    // status, which the window thread may not have run yet: the hunt goes
    // by them, not by the folder the files left or the Off the move set
    // while they went (found files of an online collection taken for an
    // offline one's would be deleted).
    void AfterPostedMove(CheckReadiness* readiness = nullptr) {
        const std::optional<PostedRecord> posted = RecordAfterPostedMove(name);
        if (!posted) return;
        folder = posted->folder;
        online = posted->state == COLL_ONLINE;
        if (!posted->csvPath.empty()) csvPath = posted->csvPath;
        if (!posted->reportPath.empty()) reportPath = posted->reportPath;
        if (readiness) {
            readiness->path = readiness->workPath = posted->folder;
            readiness->state = posted->state;
            if (!posted->csvPath.empty()) readiness->csvPath = posted->csvPath;
        }
    }
    static HuntedRecord Of(const CCollectionInfo& c) {
        HuntedRecord r;
        r.name = c.GetName();
        r.trigger = c.GetTriggerCopy();
        r.csvPath = c.GetCSVName();
        r.folder = c.GetPath();
        r.triggerFile = c.GetTriggerPath();
        r.reportPath = RecordOwn::Of(c).reportPath;
        r.online = c.state == COLL_ONLINE;
        r.verified = c.verifiedCount;
        return r;
    }
    // CanHunt's answer.
    static bool MayHunt(const CheckReadiness& r) {
        return !r.csvPath.empty() && plat::IsRegularFile(r.csvPath) && r.state != COLL_NOT_SET_UP &&
               r.state != COLL_NOT_LOADED && !r.locked;
    }
};

// The plug-ins' pre- and post-hunt hooks: a plug-in may change the
// collection's keys, so an answered call has the record re-read them (on
// the window thread) and logs the answers. The hunt goes on with what the
// pre-hunt hook's re-read gives: the keys as the trigger file now says.
void CallHuntHook(const CollectionPtr& c, HuntedRecord& taken, int entry) {
    std::vector<std::string> answers;
    if (FirePluginEvent(entry, taken.name, taken.trigger, answers) == 0) return;
    PostToRecord(*c, [](CCollectionInfo& r) { r.RefreshFromSettings(); });
    if (entry == PLUGIN_PRE_HUNT) {
        TriggerKeys keys;
        {
            RecordLock lock = c->LockRecord();
            const bool mayHunt = taken.mayHunt;  // decided as the hunt began
            taken = HuntedRecord::Of(*c);
            taken.mayHunt = mayHunt;
            keys = TriggerKeys::Of(*c);
        }
        taken.AfterPostedMove();
        taken.folder = keys.path;
        taken.csvPath = keys.csvPath;
    }
    for (const std::string& line : answers)
        if (!line.empty()) GetLogList().AddText(line);
    NotifyNewLog(taken.name);
}

// Every file of every hunt folder in one list, with the archive entries and
// delete options each folder asks for.
void ScanHuntFolders(const CHuntInfo& hunt, CFileList& list) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    for (const auto& f : hunt.m_aFolders) {
        if (!f || f->folder.empty()) continue;
        ScanOptions scan;
        scan.folder = f->folder;
        // Never into a protected folder that a mount puts below it.
        SweepGuard guard;
        if (doc) guard = doc->GetSweepGuard(f->folder);
        scan.guard = &guard;
        scan.lookInZip = f->huntInZip;
        scan.lookInRar = f->huntInRar;
        scan.diskDeletable = f->deleteFoundFiles;
        scan.zipDeletable = f->deleteFromZip;
        scan.progress = [](int count, const std::string& folder) {
            char text[2048];
            std::snprintf(text, sizeof text, "(%d) %s", count, folder.c_str());
            ListsSendProgress(PROG_LOADING_FILES, 0, {}, text);
        };
        const ScanResult r = list.LoadFiles(scan);
        for (const std::string& folder : r.unreadableFolders)
            AddLogLine(MakeRedText("Could not read the hunt folder " + folder + ": its files are not hunted"));
    }
}

// The found files the hunt may copy but never move or delete (the one rule
// of folders never swept, model/SweepGuard.h): a file that an online
// collection's CSV lists at the place it lies (its archive, for an archive
// entry), and a file in a folder of the program, the script or the IRC
// client that is, or lies in, a hunt folder. Places and folders are compared
// as they resolve on disk, each folder resolved once for the hunt.
struct KeptPlaces {
    struct Listed {
        std::string name, folder, csv;
    };
    std::vector<Listed> collections;
    std::vector<ProtectedFolder> own;
    std::shared_ptr<plat::FolderResolver> places = std::make_shared<plat::FolderResolver>();
    // The files the program knows (a record's list, report or missing
    // list, a file of the script or the IRC client): copied, never taken.
    std::shared_ptr<const KnownFiles> known;

    // Each collection's state and CSV are read under its record's lock.
    static KeptPlaces Of(const CHuntInfo& hunt, const CNimbarCheckDoc& doc) {
        KeptPlaces k;
        k.known = std::make_shared<const KnownFiles>(KnownFiles::Take());
        for (const auto& f : hunt.m_aFolders) {
            if (!f || f->folder.empty()) continue;
            const SweepGuard g = doc.GetSweepGuard(f->folder);
            for (const std::vector<ProtectedFolder>* v : {&g.inside, &g.around})
                for (const ProtectedFolder& p : *v) {
                    if (p.root) continue;
                    if (!p.collection) {
                        k.own.push_back(p);
                        continue;
                    }
                    bool online = false;
                    std::string csv;
                    {
                        RecordLock lock = p.collection->LockRecord();
                        online = p.collection->state == COLL_ONLINE;
                        csv = p.collection->GetCSVName();
                    }
                    // As a move that ran just before left the record, where
                    // the window thread has not run its changes yet: online
                    // again at its new folder, and there too.
                    const std::string name = p.collection->GetName();
                    const std::optional<PostedRecord> posted = RecordAfterPostedMove(name);
                    if (posted) {
                        online = posted->state == COLL_ONLINE;
                        if (!posted->csvPath.empty()) csv = posted->csvPath;
                    }
                    if (!online) continue;
                    k.collections.push_back({name, p.folder, csv});
                    if (posted && !EqualsNoCase(AddTrailingBackslash(posted->folder), AddTrailingBackslash(p.folder)))
                        k.collections.push_back({name, posted->folder, csv});
                }
        }
        return k;
    }
};

void MarkKeptFiles(const KeptPlaces& kept, CFileList& list) {
    if (list.IsEmpty()) return;
    plat::FolderResolver& places = *kept.places;
    // The places each of those collections lists.
    std::unordered_map<std::string, std::string> listedBy;
    std::set<std::string> loaded;
    for (const KeptPlaces::Listed& c : kept.collections) {
        if (!loaded.insert(UpperAnsi(c.name) + "\n" + UpperAnsi(AddTrailingBackslash(c.folder))).second) continue;
        CFileList rows;
        if (!rows.LoadCSV(c.csv)) continue;
        for (const auto& r : rows)
            if (IsSafeRowPath(r->m_strFolder, r->m_strName))
                listedBy.emplace(places.PlaceKey(JoinFolderPath(c.folder, r->m_strFolder) + r->m_strName), c.name);
    }
    for (auto& e : list) {
        const std::string path = e->m_nOrigin == ORIGIN_DISK ? e->GetFullPath() : e->m_strArchivePath.str();
        if (auto it = listedBy.find(places.PlaceKey(path)); it != listedBy.end()) {
            e->SetKeepReason("collection " + it->second + " lists it there");
            continue;
        }
        const plat::ResolvedFolder& at = places.FolderOf(path);
        for (const ProtectedFolder& p : kept.own)
            if (plat::IsSameOrBelowFolder(at, places.Folder(p.folder))) {
                e->SetKeepReason("it lies in " + p.what);
                break;
            }
        if (e->KeepReason().empty() && e->m_nOrigin == ORIGIN_DISK && kept.known)
            if (const std::string what = kept.known->KnownAsOther(path, {}); !what.empty())
                e->SetKeepReason("it is " + what);
    }
}

// What an offline collection of the hunt lists is deleted from the hunt
// folders only where the user agreed to it (the collection was offline when
// the hunt was asked) and only while the collection is offline as its
// trigger file holds it now: a status of the record's not on disk yet (a
// move putting it back Online, kept while the file could not be written) or
// On there keeps the files (the record read Offline may be one moment's).
void KeepWhatOnlineCollectionsList(const std::vector<HuntedRecord>& taken, const std::set<std::string>& agreed,
                                   CFileList& list) {
    std::map<std::string, bool> offlineNow;  // upper-case name -> offline as its file holds it
    const auto offline = [&](const std::string& name) {
        const std::string key = UpperAnsi(name);
        if (const auto it = offlineNow.find(key); it != offlineNow.end()) return it->second;
        bool off = false;
        for (const HuntedRecord& r : taken) {
            if (!EqualsNoCase(r.name, name) || r.triggerFile.empty()) continue;
            std::string status;
            const bool read = plat::ProfileFindString(r.name, "status", r.triggerFile, status);
            const std::string v = UpperAnsi(status);
            off = read && !plat::ProfileHasKeptChanges(r.triggerFile) && !v.empty() &&
                  v.find("ON") == std::string::npos;
            break;
        }
        return offlineNow[key] = off;
    };
    for (auto& e : list) {
        const std::string& by = e->m_strListedOffline;
        if (by.empty() || !e->KeepReason().empty() || e->m_nFound != 1 || !e->m_strPlannedFolder.empty()) continue;
        if (!agreed.count(UpperAnsi(std::string(by))))
            e->SetKeepReason("collection " + std::string(by) + " was not offline when the hunt was asked");
        else if (!offline(by))
            e->SetKeepReason("collection " + std::string(by) + " is not offline as its trigger file holds it now");
    }
}

// The surplus found files the hunt folders would give up but that stay:
// one hunt-log line each.
void LogKeptSurplus(const CFileList& list, std::string& huntLog) {
    for (const auto& e : list)
        if (e->m_nFound == 1 && e->m_strPlannedFolder.empty() && e->m_nOrigin != ORIGIN_RAR)
            huntLog += KeepingLine(*e);
}

// The hunt log file: "Log\Hunt\Hunt<local time>.txt" below the program.
void WriteHuntLog(const std::string& text) {
    const std::string folder = GetExeFolder() + "Log\\Hunt\\";
    plat::CreateDirectories(folder);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    std::snprintf(name, sizeof name, "Hunt%04d%02d%02d-%02d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {  // lines end in CR LF
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    out += "\r\n";
    std::string error;
    if (!plat::ReplaceFileAtomic(folder + name, out, &error))
        AddLogLine(MakeRedText("Could not write the hunt log " + folder + name + ": " + error));
}

// The hunt for one collection: its CSV matched against the hunt list and
// the found files put into place.
// A hunt computes its CRCs without a collection's cache.
void HuntCollection(TaskContext& task, const HuntedRecord& c, CHuntInfo::Hunted& state, CFileList& huntList,
                    std::string& foundLine, std::string& huntLog) {
    const std::string& name = c.name;
    ListsSendProgress(PROG_START, 0, name);
    CFileList rows(task.WorkWithoutCache());
    ListsSendProgress(PROG_TEXT, 0, name, "Loading CSV");
    if (!task.Processing() || !rows.LoadCSV(c.csvPath) || !task.Processing() || huntList.IsEmpty() ||
        rows.IsEmpty())
        return;
    MatchOptions match;
    match.collection = name;
    match.hunt = true;
    huntList.Analyze(rows, match);
    HuntResult result;
    if (task.Processing()) {
        HuntOptions o;
        o.collectionFolder = AddTrailingBackslash(c.folder);
        o.collection = name;
        o.online = c.online;
        // Files go into the record only as its trigger file holds it now:
        // the script may have renamed or removed its section, or named
        // another folder or list, since the row was read (said in red, the
        // rows read again). Asked under the trigger folder's lock, which is
        // not held while the files go (the script's writes do not wait on
        // a hunt), as a move asks before its files go.
        const RecordOwn own{name, c.folder, c.csvPath, c.reportPath};
        WaitForRecordsFile(c.triggerFile, name);  // judged from the whole file
        if (WithRecordAsShown(c.triggerFile, name, own, true, "Nothing hunted for " + name, [] {}))
            rows.ExecuteHunt(o, result);
        state.found = result.found;
        state.placed = result.placed;
    }
    huntList.ClearMatches();  // the rows go now; the found marks stay
    if (state.found) foundLine += (foundLine.empty() ? "" : " - ") + name + ":" + std::to_string(state.found);
    if (!result.log.empty()) huntLog += std::string(24, '-') + name + std::string(24, '-') + "\n" + result.log;
    // One red log line per line of the errors.
    for (size_t from = 0; from < result.errors.size();) {
        size_t end = result.errors.find('\n', from);
        if (end == std::string::npos) end = result.errors.size();
        if (end > from) AddLogLine(MakeRedText(result.errors.substr(from, end - from)), name);
        from = end + 1;
    }
}

}  // namespace

int DoHunt(TaskContext& task, CHuntInfo& hunt) {
    auto& list = hunt.m_pCollections;
    hunt.m_hunted.assign(list.size(), {});
    std::string doneLine = "Done hunting ";
    CNimbarCheckDoc* doc = GetNimbarDoc();

    // 1. Each collection checked first (when asked), then the records taken
    //    with their present counts.
    //    A check's new present count reaches the record on the window thread:
    //    the hunt goes by the count the check handed over.
    std::vector<HuntedRecord> taken(list.size());
    auto take = [&] {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]) taken[i] = HuntedRecord::Take(*list[i]);
    };
    std::vector<bool> refused(list.size());
    std::vector<CheckedCounts> checked(list.size());
    if (hunt.m_bCheckFirst) {
        take();
        for (size_t i = 0; i < list.size(); ++i) {
            refused[i] = !taken[i].mayHunt;
            if (list[i] && !refused[i]) DoCheck(task, list[i].get(), false, {}, &checked[i]);
        }
    }
    take();
    for (size_t i = 0; i < list.size(); ++i) {
        if (checked[i].verifiedSet) taken[i].verified = checked[i].verified;
        if (list[i] && !refused[i]) hunt.m_hunted[i].verifiedBefore = taken[i].verified;
    }
    const KeptPlaces kept = doc ? KeptPlaces::Of(hunt, *doc) : KeptPlaces{};

    // 2. The hunt list: every file of every hunt folder.
    CFileList huntList(task.WorkWithoutCache());
    ScanHuntFolders(hunt, huntList);
    MarkKeptFiles(kept, huntList);
    ListsSendProgress(PROG_START, 0, {});

    // 3. Each collection's missing files looked for and put into place.
    std::string foundLine, huntLog;
    for (size_t i = 0; i < list.size() && task.Processing(); ++i) {
        if (!list[i] || !taken[i].mayHunt) continue;
        CallHuntHook(list[i], taken[i], PLUGIN_PRE_HUNT);
        HuntCollection(task, taken[i], hunt.m_hunted[i], huntList, foundLine, huntLog);
        doneLine += taken[i].name;
        if (i + 1 < list.size()) doneLine += ",";
    }

    // Files of the hunt folders that could not be looked at or read: said,
    // never hunted, moved or deleted.
    for (const auto& e : huntList)
        if (e->m_bCrcFailed)
            AddLogLine(MakeRedText("Could not read " + e->GetFullPath() + " (" + std::string(e->m_strReadError) +
                                   ") - not hunted, left where it is"));

    // 4. The surplus found files the hunt folders ask to delete.
    FoundDeleteResult deleted;
    if (task.Processing()) {
        KeepWhatOnlineCollectionsList(taken, hunt.m_offlineAgreed, huntList);
        LogKeptSurplus(huntList, huntLog);
        deleted = DeleteSurplusFoundFiles(huntList, huntLog);
    }
    huntList.RemoveAll();

    // 5. The hunt folders tidied.
    for (const auto& f : hunt.m_aFolders) {
        if (!task.Processing()) break;
        if (!f || f->folder.empty()) continue;
        // The hunt's listing of the folder named what it skipped.
        // Never a collection's folder, the IRC client's or its work folders.
        TidyEmptyFolders(f->folder, {}, {.withFolder = hunt.m_bRemoveFolderOnly, .logSkippedNames = false});
    }

    // 6. The collections that received files checked again; the lines of the hunt.
    for (size_t i = 0; i < list.size() && task.Processing(); ++i) {
        const CollectionPtr& c = list[i];
        if (!c) continue;
        const CHuntInfo::Hunted& state = hunt.m_hunted[i];
        CheckedCounts after;
        if (state.placed) {
            CheckReadiness readiness;
            {
                RecordLock lock = c->LockRecord();
                readiness = CheckReadiness::Of(*c);
            }
            if (const std::optional<PostedRecord> posted = RecordAfterPostedMove(c->GetName())) {
                readiness.path = readiness.workPath = posted->folder;
                readiness.state = posted->state;
                if (!posted->csvPath.empty()) readiness.csvPath = posted->csvPath;
            }
            std::string why;
            if (MayCheckFromTask(*c, readiness, nullptr, &why)) DoCheck(task, c.get(), false, {}, &after);
            else SayRecordNotDone(c->GetName(), "checked after the hunt", why);
        }
        if (state.placed || !hunt.m_bHuntRemoved) {
            // The counts the last check handed to the record (they may not
            // have reached it yet), else the record's own.
            CheckedCounts counts = after.verifiedSet ? after : checked[i];
            if (!counts.verifiedSet) {
                RecordLock lock = c->LockRecord();
                counts = CheckedCounts::Of(*c);
            }
            counts.online = taken[i].online;
            const std::string line = HuntedLine(taken[i].name, counts, state.verifiedBefore);
            if (!line.empty()) GetLogList().AddText(line);
            NotifyNewLog(taken[i].name);
        }
        if (task.Processing()) CallHuntHook(c, taken[i], PLUGIN_POST_HUNT);
    }

    // 7. The summary, the leeches after the hunt, the hunt log.
    if (task.Processing()) {
        if (deleted.dupes || deleted.dupesInZip || deleted.zipsDeleted) {
            std::string line = "Deleted " + std::to_string(deleted.dupes) + " dupes";
            if (deleted.dupesInZip) line += " - Deleted " + std::to_string(deleted.dupesInZip) + " dupes in zip files";
            if (deleted.zipsDeleted) line += " - Deleted " + std::to_string(deleted.zipsDeleted) + " zip files";
            if ((deleted.dupes || deleted.dupesInZip) && !foundLine.empty()) line += " (" + foundLine + ")";
            AddLogLine(line);
        }
        if (ViewSink* sink = GetViewSink()) {
            ViewMessage m;
            m.msg = MSG_PROGRESS;
            m.wParam = PROG_LEECH_LIST;
            // The view may keep the collections of the hunt (to start their leeches).
            auto collections = std::make_shared<std::vector<CollectionPtr>>();
            if (hunt.m_bLeechAfter) *collections = list;
            m.data = collections;
            sink->Post(m);
        }
        if (!huntLog.empty() && GetProgramSettings().logHunt2File) WriteHuntLog(huntLog);
    }

    ListsSendProgress(PROG_CLEAR, 0, {});
    if (!task.Processing()) GetLogList().AddText(MakeRedText("Hunt canceled"));
    AddLogLine(doneLine);
    return 1;
}

void AgreeToOfflineDeletes(CHuntInfo& hunt) {
    for (const CollectionPtr& c : hunt.m_pCollections) {
        if (!c) continue;
        RecordLock lock = c->LockRecord();
        if (c->state == COLL_OFFLINE) hunt.m_offlineAgreed.insert(UpperAnsi(c->GetName()));
    }
}

void AddMaintenanceHuntFolder(CHuntInfo& hunt, const std::string& folder) {
    auto rule = std::make_unique<CRegExFolders>();
    rule->folder = folder;
    rule->includeSubfolders = true;
    rule->deleteFoundFiles = true;
    hunt.m_aFolders.push_back(std::move(rule));
}

unsigned DoHuntTask(TaskContext& task, CHuntInfo& hunt) {
    DoHunt(task, hunt);
    return 1;
}

unsigned DoPurge(TaskContext&, PurgeRequest& request) {
    if (CollectionPtr c = request.collection) {
        if (CCollectionInfo::PurgeRemovedFolder(c->GetName()))  // a refused purge stays due
            PostToRecord(*c, [](CCollectionInfo& r) { r.SetFinalTime(true); });
    }
    return 1;
}

bool QueueHunt(std::unique_ptr<CHuntInfo> hunt, const std::string& title, int position) {
    if (!hunt || hunt->m_pCollections.empty() || NoNewTasks) return false;
    auto task = MakeTask(DoHuntTask, std::move(hunt));
    if (position < 0) _AfxBeginThread(std::move(task), title);
    else _AfxBeginThreadX(position, std::move(task), title);
    return true;
}

bool QueuePurge(const CollectionPtr& collection, int position) {
    if (!collection || NoNewTasks) return false;
    const std::string title = "Purge removed folder for " + collection->GetName();
    auto request = std::make_unique<PurgeRequest>();
    request->collection = collection;
    auto task = MakeTask(DoPurge, std::move(request));
    if (position < 0) _AfxBeginThread(std::move(task), title);
    else _AfxBeginThreadX(position, std::move(task), title);
    return true;
}
