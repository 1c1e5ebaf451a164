#include "tasks/UpdateTasks.h"

#include "filelists/FileList.h"
#include "filelists/ListMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "model/RecordFileDoor.h"
#include "model/CsvPlacing.h"
#include "model/CsvSites.h"
#include "model/NewCsv.h"
#include "model/RepositoryCsv.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/SweepGuard.h"
#include "foundation/TextUtils.h"
#include "tasks/CheckTask.h"
#include "tasks/LeechManager.h"
#include "tasks/PluginEvents.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {


// `record`: the record itself, for the receiver to find it by (its name
// may be another trigger's collection's too).
void SendCsvMessage(unsigned code, const std::string& collection, intptr_t lParam = 0,
                    std::shared_ptr<CCollectionInfo> record = nullptr)
{
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_TICK_CSV;
        m.wParam = code;
        m.lParam = lParam;
        m.collection = collection;
        m.data = std::move(record);
        sink->Post(m);
    }
}

std::atomic<int> g_torrentPollMs{1000};

}  // namespace

// --- CSV update ---------------------------------------------------------------

unsigned DoUpdateCSV(TaskContext& task, UpdateCsvTaskArgs& request)
{
    if (!request.collection) return 1;
    CCollectionInfo& c = *request.collection;
    const UpdateCsvOptions& o = request.options;
    const std::string name = c.GetName();

    // 1. The enabled sites, from the first one or the one chosen.
    CCSVSites sites(GetSettingsFolder() + "NB-csv-Reps.ini", false);
    sites.currentIndex = sites.startIndex = 0;
    if (o.siteIndex != -1 && o.siteIndex >= 0 && o.siteIndex < sites.GetCount()) sites.currentIndex = o.siteIndex;
    const int firstIndex = sites.currentIndex;
    // 2./3. Stopped, or a burned collection that keeps its CSV: no message.
    if (!task.Processing()) return 1;
    RepositoryRecord record;
    {
        RecordLock lock = c.LockRecord();
        record = RepositoryRecord::Of(c);
    }
    const std::string& csvPath = record.owner.csvPath;
    if (record.burnedKept && !csvPath.empty() && plat::IsRegularFile(csvPath)) return 1;

    bool leech = false;
    // The next enabled site after the current one, before the first one asked.
    auto nextSite = [&](int& index) {
        sites.startIndex = firstIndex;
        return sites.GetNextActiveIndex(index) && index != firstIndex;
    };
    if (o.fromHuntFolders) {
        // Done on the window thread before the end message below is handled there.
        PostToRecord(c, [](CCollectionInfo& r) { r.SearchCSV(); });
    } else if (o.fromChannel || !sites.hasActiveSite) {
        if (!o.fromChannel) {
            AddLogLine(MakeRedText(
                "No active servers found. Please correct in Edit->Settings->Preferences->CSV Stuff"));
        }
        leech = o.askedByUser;
    } else {
        const RecordChange change = [&c](std::function<void(CCollectionInfo&)> f) { PostToRecord(c, std::move(f)); };
        // A missing CSV is looked for here, from a copy of the record, before
        // anything is fetched: the fetch is weighed against what it found.
        // The record takes the files found where it changes.
        CsvHuntOwner huntOwner;
        {
            RecordLock lock = c.LockRecord();
            huntOwner = CsvHuntOwner::Of(c);
        }
        // (Once, whichever site is asked; the next site asked starts from the CSV found.)
        const MissingCsvHunt besideMissing = HuntBesideMissingOnce(huntOwner, change, [name](CCollectionInfo& r) {
            LogCSVChange(r);
            NotifyNewLog(name);
        });
        const MissingCsvHunt hunt = [&besideMissing, &record](CsvOwner& owner) {
            if (!besideMissing(owner))
                return false;
            record.owner = owner;
            return true;
        };
        // Each site is asked once at most.
        for (int asked = 0; asked < sites.GetCount() && task.Processing(); ++asked) {
            SendCsvMessage(kCsvUpdateStart, name);
            bool notFound = false;
            std::string message;
            const std::string site = sites.GetCurrentName();
            const std::string answer =
                UpdateCSVFromRepository(record, GetViewSink(), notFound, message, true, sites, change, hunt);
            if (!o.askedByUser) break;  // the automatic update asks one site only
            int next = 0;
            if (answer.empty()) {
                GetLogList().AddText(notFound ? name + " was not found on " + site
                                              : "No new CSV for " + name + " was found on " + site);
                if (o.siteIndex != -1 || !nextSite(next)) {
                    NotifyNewLog();
                    break;
                }
            } else if (answer == "TV DOWN") {
                GetLogList().AddText("No response from " + sites.GetCurrentName() +
                                     " when trying to download CSV for " + name);
                if (!nextSite(next)) {
                    NotifyNewLog();
                    break;
                }
            } else {
                break;  // a new CSV was fetched and assigned
            }
            sites.currentIndex = next;
            GetLogList().AddText("Trying to get file on " + sites.GetCurrentName());
            NotifyNewLog();
        }
    }
    SendCsvMessage(leech && o.fromChannel ? kCsvUpdateEndedLeech : kCsvUpdateEnded, name, o.leech ? 1 : 0,
                   request.collection);
    return 1;
}

void QueueUpdateCSV(const std::shared_ptr<CCollectionInfo>& c, const UpdateCsvOptions& options,
                    const std::string& title)
{
    if (!c) return;
    auto request = std::make_unique<UpdateCsvTaskArgs>();
    request->collection = c;
    request->options = options;
    _AfxBeginThread(MakeTask(DoUpdateCSV, std::move(request)), title);
}

void CsvUpdateEnded(const std::shared_ptr<CCollectionInfo>& collection, bool viaChannel, bool leech)
{
    if (!collection) return;
    CCollectionInfo& c = *collection;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const bool csvChanged = !c.CheckCSVUnchanged();
    if (csvChanged && c.csvPath != c.previousCsvPath && LogCSVChanged(c, c.previousCsvPath, c.csvPath))
        NotifyNewLog();
    if (csvChanged) {
        if (c.IsBurned() && !c.GetPath().empty()) {
            SetupOfflineFakeVerified(collection);  // the burned copy is taken as verified
        } else if (doc && doc->makeAutoHunt && c.state == COLL_ONLINE) {
            AutoHunt(c, leech && !viaChannel);
        } else {
            CheckCollection(c, leech && !viaChannel, false, -1);
        }
        const std::string trigger = c.GetTriggerPath();
        LaunchFireEvent(PLUGIN_NEW_CSV, c.GetName(), trigger.substr(trigger.find_last_of('\\') + 1), collection);
    }
    bool anyMarked = false;
    if (doc)
        for (const auto& other : doc->collections)
            if (other && other->newCsvFound) {
                anyMarked = true;
                break;
            }
    if (ViewSink* sink = GetViewSink()) sink->UpdateAllViews(anyMarked ? HINT_CSV_PASS_ENDED : HINT_CSV_PASS_ENDED2);
    if (viaChannel) StartLeechCollection(c.GetEffectiveLeechNetwork(), c, GetLeechPriority(c), true);
}

// --- torrent --------------------------------------------------------------------

TorrentTaskHooks& GetTorrentTaskHooks()
{
    static TorrentTaskHooks hooks;
    return hooks;
}

void SetTorrentPollInterval(int milliseconds) { g_torrentPollMs = milliseconds; }

int TorrentPercent(uint64_t done, uint64_t total)
{
    if (total == 0) return 0;
    const int n = static_cast<int>(double(done) / double(total) * 26000.0);
    return n * 100 / 26000;
}

unsigned DoMakeTorrent(TaskContext& task, MakeTorrentRequest& request)
{
    CCollectionInfo* c = request.collection.get();
    TorrentTaskHooks& hooks = GetTorrentTaskHooks();
    if (!c || !hooks.ask) return 0;
    const std::string name = c->GetName();
    const std::string settings = GetSettingsIniPath();
    // What the torrent reads of its record.
    std::string displayName, folder, csvPath;
    int fileCount = 0;
    RecordOwn own;
    {
        RecordLock lock = c->LockRecord();
        const CCollectionInfo& r = *c;
        own = {r.GetName(), r.folderPath, r.csvPath, r.reportPath};
        displayName = r.displayName;
        folder = r.GetPath();
        csvPath = r.GetCSVName();
        fileCount = r.state == COLL_ONLINE ? r.verifiedCount : r.count;
    }

    // 1./2. The dialog, proposing the folder used last.
    char lastFolder[2048] = {};
    plat::GetPrivateProfileString("Misc", "TorrentPath", "c:\\", lastFolder, sizeof lastFolder, settings);
    TorrentChoice choice;
    choice.outputFile = AddTrailingBackslash(lastFolder) + name + ".torrent";
    if (!hooks.ask(name, choice)) return 0;
    const size_t slash = choice.outputFile.rfind('\\');
    if (slash != std::string::npos) WriteIniString("Misc", "TorrentPath", choice.outputFile.substr(0, slash + 1), settings);
    // A file that could not be written is found out before the files are read.
    const std::string unmapped = UnmappedDriveText(choice.outputFile);
    if (!unmapped.empty()) {
        AddLogLine(MakeRedText("Torrent for " + displayName + " (" + name + ") not made: cannot write " +
                               choice.outputFile + ". " + unmapped));
        return 1;
    }
    // The file typed as the output is asked first: never a file the program
    // knows otherwise, and a file there is replaced only when the user says so.
    if (!PassOutputDoor(choice.outputFile, own, "Torrent for " + displayName + " (" + name + ") not made"))
        return 1;

    AddLogLine("Making torrent for " + displayName + " (" + name + ")");
    // 4. The files of the collection folder.
    CFileList files;
    ListsSendProgress(PROG_TORRENT_START, 0, name);
    ListsSendProgress(PROG_TEXT, 0, name, "Loading files");
    // Only the collection's own files: not another collection's folder in
    // it, nor what a mount inside holds.
    ScanOptions scan;
    scan.folder = folder;
    SweepGuard guard;
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) guard = doc->GetSweepGuard(folder, name);
    WalkOwnFilesOnly(scan, guard);
    scan.enterMounts = false;
    files.LoadFiles(scan);

    // 5./6. The builder, with every file.
    std::unique_ptr<TorrentJob> builder =
        hooks.makeBuilder ? hooks.makeBuilder(choice.pieceLength) : std::unique_ptr<TorrentJob>();
    bool started = false;
    if (builder) {
        builder->SetName(displayName);
        builder->SetOutputFile(choice.outputFile);
        builder->SetAnnounce(choice.tracker);
        builder->SetComment("This torrent matches " + std::to_string(fileCount) + " files of " + name + " (" +
                            GetFileNamePart(csvPath) + ")");
        for (const auto& e : files) builder->AddFile(e->GetFullPath());
        files.RemoveAll();

        // 7. Built on the builder's thread; its progress read every interval.
        ListsSendProgress(PROG_TEXT, 0, name, "Making Torrent");
        started = task.Processing() && builder->Start();
        uint64_t done = 0, total = 0;
        while (started && builder->Poll(done, total)) {
            if (!task.Processing()) {
                builder->Stop();  // "Stop processing": the builder writes nothing
                break;
            }
            ListsSendProgress(PROG_POS, TorrentPercent(done, total), name);
            std::this_thread::sleep_for(std::chrono::milliseconds(g_torrentPollMs.load()));
        }
    }
    // 8. The end of the progress display and the outcome.
    ListsSendProgress(PROG_CLEAR2, 0, name);
    if (started && builder->Succeeded()) {
        AddLogLine("Torrent for " + displayName + " (" + name + ") saved as " + choice.outputFile);
    } else if (started) {
        AddLogLine(MakeRedText("Torrent for " + displayName + " (" + name + ") not made: " + builder->GetError()));
    }
    if (builder) builder->Stop();
    return 1;
}

void QueueMakeTorrent(const std::shared_ptr<CCollectionInfo>& c)
{
    if (!c) return;
    auto request = std::make_unique<MakeTorrentRequest>();
    request->collection = c;
    _AfxBeginThread(MakeTask(DoMakeTorrent, std::move(request)), "Make Torrent for " + c->GetName());
}

// --- plug-in events -----------------------------------------------------------------

unsigned DoFireEvent(TaskContext& task, LaunchFireEventData& r)
{
    std::vector<std::string> answers;
    if (FirePluginEvent(r.eventNumber, r.text1, r.text2, answers) == 0) return 1;
    CCollectionInfo* c = r.collection.get();
    // A plug-in may have changed the collection's keys.
    if (c) PostToRecord(*c, [](CCollectionInfo& x) { x.RefreshFromSettings(); });
    for (const std::string& line : answers)
        if (!line.empty()) GetLogList().AddText(line);
    NotifyNewLog(c ? c->GetName() : std::string());
    return 1;
}

void LaunchFireEvent(int eventNumber, const std::string& text1, const std::string& text2,
                     const std::shared_ptr<CCollectionInfo>& collection)
{
    auto r = std::make_unique<LaunchFireEventData>();
    r->eventNumber = eventNumber;
    r->text1 = text1;
    r->text2 = text2;
    r->collection = collection;
    _AfxBeginThread(MakeTask(DoFireEvent, std::move(r)), "Event launcher");
}
