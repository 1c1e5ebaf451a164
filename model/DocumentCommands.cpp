// The commands that change what the document has loaded: the Preferences,
// another IRC client folder, and the reload of the trigger files. All run
// on the window thread; see DocumentAccessors.inl for their locks.
#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/IniStore.h"
#include "foundation/Locks.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/SettingsFolder.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/ModelHooks.h"
#include "model/ModelIni.h"
#include "model/NameCleaning.h"
#include "model/NimbarCheckDoc.h"
#include "model/RecordGone.h"
#include "model/VirtualGroups.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"

namespace {

void Hint(int hint)
{
    if (ViewSink* sink = GetViewSink())
        sink->UpdateAllViews(hint);
}

// Held by a thread other than the caller's: a task (or another command) runs.
bool BusyElsewhere(const CMutexRW& lock)
{
    return lock.IsHeld() && !lock.IsHeldByCurrentThread();
}

}  // namespace

bool CNimbarCheckDoc::OpenPreferences(bool takeLock)
{
    if (std::string why; !SettingsFolderKnown(&why)) {
        // The sheet writes the settings files: they have no place yet.
        AddLogLine(MakeRedText("Preferences not opened: " + why));
        return false;
    }
    CMutexRW& running = GetTaskRunningLock();
    if (takeLock && BusyElsewhere(running))
        return false;
    CWriteLock runningGuard(running, takeLock);
    CWriteLock prefsGuard(GetTimerPrefsLock());
    ModelHooks& hooks = GetModelHooks();

    // The sheet's pages show what the settings files hold, the first start's
    // included (the load has not read the CSV search folders yet then), and
    // OK writes back what the user did not change.
    LoadNetworks();
    ReadSettings();
    ReadNumberedFolderList("CSVHunt", "CSVDir", csvHuntFolders);
    bool reload = false;
    bool ok = false;
    if (hooks.preferencesDialog) {
        UserAnswerTime answering;
        ok = hooks.preferencesDialog(reload);
    }
    if (!ok)
        return false;

    LoadTriggersAndCollections(reload, takeLock);
    CreateWorkFolders(GetScriptFolder());
    if (reload) {
        Hint(HINT_RELOADED);
        Hint(HINT_RELOAD_FINISHED);
    } else {
        Hint(HINT_SETTINGS_CHANGED);
    }
    // (Inside a load, the first start's, its caller builds the index once.)
    const bool indexOpen = HasLiveSearchIndex();
    if (loadDepth > 0) {
    } else if (reload && liveSearch) {
        BuildLiveSearchIndex();
    } else if (!liveSearch && indexOpen) {
        DropLiveSearchIndex();
        GetLogList().AddText("Livesearch dropped");
        NotifyNewLog();
    } else if (liveSearch && !indexOpen) {
        BuildLiveSearchIndex();
        NotifyNewLog();
    }
    if (hooks.updateTitle)
        hooks.updateTitle();
    return true;
}

bool CNimbarCheckDoc::ChangeMircPath()
{
    CMutexRW& running = GetTaskRunningLock();
    if (BusyElsewhere(running))
        return true;
    CWriteLock runningGuard(running);
    UserInteraction* ui = GetUserInteraction();
    std::string chosen = mircFolder;
    if (!ui || !ui->AskMircFolder(chosen))
        return true;
    WriteIniString("Paths", "MircPath", chosen, mainIniPath);
    const bool result = LoadTriggersAndCollections(true, false);
    if (liveSearch)
        BuildLiveSearchIndex();
    return result;
}

bool CNimbarCheckDoc::ReloadTriggers()
{
    // A shared file away for a moment says nothing of what it holds: the
    // list stays as it is, and is read again once the file is whole.
    if (loadedOnce) {
        const std::vector<std::string> away = SharedFilesAway();
        if (!away.empty()) {
            // Said away only when it is: missing, or empty. One there that
            // changed a moment ago (whole, or its last line without a line
            // end yet, as the script may have just saved it) is only waited
            // for, without a word.
            for (const std::string& file : away)
                if (!plat::IsRegularFile(file) ||
                    (IniDoc::Shared(file)->Sections().empty() && !plat::SharedFileInUnreadableForm(file)))
                    SaySharedFileAway(file);
            reloadWaiting = true;
            return true;
        }
    }
    reloadWaiting = false;
    g_bSettingsStoreReady = 1;
    mdl::GetCollectionStore().ClearCache();
    if (virtualGroups)
        virtualGroups->MarkAllForRefresh();
    reloading = true;
    AddLogLine("Reloading triggers");
    ForgetRecordsGone();

    const auto start = std::chrono::steady_clock::now();
    userAnswerTime = {};
    const bool waitedAtStart = startWaiting;
    const bool result = LoadTriggersAndCollections(true, false);
    // The start that waited for the IRC client's files has its folders now.
    if (waitedAtStart && !startWaiting)
        CreateVirtualGroups();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start - userAnswerTime).count();
    Hint(HINT_RELOADED);

    char line[128];
    std::snprintf(line, sizeof line, "%d triggers reloaded in %2.2lf sec", static_cast<int>(collections.size()),
                  seconds);
    GetLogList().AddText(line);
    for (const std::string& message : startupMessages)
        GetLogList().AddText(MakeRedText(message));
    NotifyNewLog();
    reloading = false;

    CreateVirtualGroups();
    Hint(HINT_RELOAD_FINISHED);
    if (liveSearch)
        BuildLiveSearchIndex();
    return result;
}

int CNimbarCheckDoc::ReloadTriggersForScript()
{
    // The window thread never waits for a task: a busy lock means later.
    CWriteLock running(GetTaskRunningLock(), CWriteLock::TryOnly{});
    if (!running.IsLocked())
        return -1;
    return ReloadTriggers() ? 1 : 0;
}
