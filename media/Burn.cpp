/*
 * Carries a burn from request to bookkeeping. RunBurn writes the project, passes its path to the
 * launcher, and changes the collections only after a successful start: state, burned mark and
 * location first, then the burn path. Each step before the start returns early on failure, so no
 * record has been changed by then. The message to the list view goes out last, when the burn paths
 * are already in the records.
 */
#include "media/Burn.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "media/MediaLocation.h"
#include "model/NimbarCheckDoc.h"
#include "model/RecordFileDoor.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "tasks/BurnRecords.h"

namespace {
// How long a start is watched for an immediate failure.
constexpr int kStartWatchMs = 1500;
}  // namespace

bool StartImgBurnProgram(const std::vector<std::string>& argv, std::string& error)
{
    if (argv.empty() || !FileExists(argv[0])) {
        error = "ImgBurn not found: " + (argv.empty() ? std::string() : argv[0]);
        return false;
    }
    plat::SpawnOptions options;
    // The exit code must stay collectable for the wait below; a program that outlives the watch is
    // handed to ReapInBackground instead.
    options.reap = false;
    const plat::SpawnResult r = plat::Spawn(argv, options);
    if (!r.started) {
        error = "ImgBurn could not be started: " + r.error;
        return false;
    }
    int exitCode = -1;
    // An exit within 1500 ms is judged by its code: 1 fails the burn, 0 passes as a start. A
    // program still running after that counts as started, and a later failure is not seen here.
    if (plat::WaitForProcess(r.pid, &exitCode, kStartWatchMs)) {
        if (exitCode != 0) {
            error = "ImgBurn ended at once with exit code " + std::to_string(exitCode);
            return false;
        }
        return true;
    }
    const int pid = r.pid;
    plat::ReapInBackground(pid, argv[0]);
    return true;
}

// The result starts at the colon, without a drive letter; ReadVerifyDisc later puts a placeholder
// letter in front of it.
std::string BurnPathFor(const CCollectionInfo& collection, int layout)
{
    if (LayoutHasFolderEntries(layout))
        return ":\\" + CollectionFolderName(collection) + "\\";
    return ":\\";
}

bool TurnOfflineAfterBurn(CCollectionInfo& collection, const std::string& cacheFolder)
{
    int64_t due = 0;
    // The refusal comes before any change, so the record and its caches stay untouched. A
    // collection in another state is not held back by its leech date.
    if (collection.state == COLL_ONLINE && !collection.IsLeechDue(due)) {
        const std::string text = "This collection (" + collection.GetName() +
                                 ") was leeched less than 10 days ago and should not be turned off before " +
                                 FormatLocalTime(static_cast<std::time_t>(due), GetDateTimeFormat());
        if (UserInteraction* ui = GetUserInteraction())
            ui->MessageBox(text, "NimbarCheck", MB_OK);
        else
            AddLogLine(text);
        return false;
    }
    collection.SetOnlineStatus(false);
    // The state is read back, so the caches are deleted only when the collection really left the
    // online state.
    if (collection.state == COLL_ONLINE)
        return false;
    if (!cacheFolder.empty()) {
        // Folder and name are joined without a separator, so cacheFolder must end in one.
        plat::DeleteFile(cacheFolder + collection.GetName() + ".cac");
        plat::DeleteFile(cacheFolder + collection.GetName() + ".zip");
    }
    return true;
}

BurnResult RunBurn(const BurnRequest& request, const std::string& imgBurnPath, const BurnHooks& hooks)
{
    BurnResult result;
    const ImgBurnJob& job = request.job;

    // The ISO file typed in the dialog is asked of the door: never a file
    // the program knows otherwise, and one there only when the user says so.
    if (job.isoMode && !PassOutputDoor(job.isoFile, {}, "No ISO made", true, true))
        return result;  // not written: the dialog stays open

    if (!WriteImgBurnProject(job, result.projectPath, result.stagingFolder, result.error)) {
        // The right side still reads the reason that the project writer left in result.error,
        // before the longer message replaces it.
        result.error = "The ImgBurn project " + result.projectPath + " could not be written: " + result.error;
        AddLogLine(MakeRedText(result.error));
        return result;
    }
    result.projectWritten = true;

    std::vector<std::string> argv = {imgBurnPath};
    for (const std::string& a : ImgBurnArguments(job.isoMode, result.projectPath, job.fileSystem))
        argv.push_back(a);
    const auto& start = hooks.start ? hooks.start : StartImgBurnProgram;
    if (!start(argv, result.error)) {
        AddLogLine(MakeRedText(result.error + " - nothing was marked burned"));
        return result;
    }
    result.started = true;
    // A start hook may leave text behind even when it succeeds; an empty error is what marks a
    // burn that went through.
    result.error.clear();

    std::string cacheFolder;
    // Without a document the folder stays empty, and TurnOfflineAfterBurn then deletes no caches.
    if (request.turnOffline)
        if (CNimbarCheckDoc* doc = GetNimbarDoc())
            cacheFolder = doc->GetCacheFolder();
    for (const auto& c : job.collections) {
        // The result is not used: a collection kept online by its leech date is still marked
        // burned and given its location.
        if (request.turnOffline)
            TurnOfflineAfterBurn(*c, cacheFolder);
        if (request.addToCd)
            c->SetBurned(job.label);
        if (request.setLocation) {
            c->SetLocation(request.location);
            CountMediaLocation(request.location);
        }
    }

    // Each collection's place on the disc, then the disc itself: the
    // collection list view writes its section of the verification list.
    std::vector<std::string> names;
    for (const auto& c : job.collections) {
        const std::string burnPath = BurnPathFor(*c, job.layout);
        {
            RecordLock lock = c->LockRecord();
            c->burnPath = burnPath;
        }
        names.push_back(c->GetName());
    }
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_CHECK_BURN;
        // The text is built from the label and the names alone, which is why the burn paths are
        // stored in the records first.
        m.text = FormatVerifyListText(job.label, names);
        sink->Post(m);
    }
    return result;
}
