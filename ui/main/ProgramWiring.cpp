#include "ui/main/ProgramWiring.h"

#include "filelists/ModelServices.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "links/Exclusion.h"
#include "links/Launcher.h"
#include "links/LinkServices.h"
#include "links/PluginHost.h"
#include "media/MediaLocation.h"
#include "model/ModelHooks.h"
#include "model/MoveRecords.h"
#include "model/NimbarCheckDoc.h"
#include "model/RecordGone.h"
#include "platform/ProfileIni.h"
#include "tasks/LeechManager.h"
#include "tasks/QueuedOperations.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskQueue.h"
#include "tasks/TaskWiring.h"
#include "tasks/ViewThread.h"
#include "ui/dialogs/BurnDlg.h"
#include "ui/dialogs/HuntDialogs.h"
#include "ui/dialogs/MakeTorrentDlg.h"
#include "ui/dialogs/PreferencesSheet.h"
#include "ui/dialogs/SeriesAttrib.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/main/CollectionView.h"
#include "ui/main/MainFrame.h"
#include "ui/main/WxBridge.h"

#include <wx/toplevel.h>

#include <algorithm>

void InstallProgramWiring(wxWindow* mainWindow) {
    // The plug-in host behind the model's and the tasks' hooks, the exclusion
    // rules, the links' tasks (new-CSV check, statistics address, update) and
    // the tasks' own bodies (moves, hunts, purges, verifications).
    InstallPluginHooks();
    InstallExclusionHooks();
    InstallLinkTaskBodies();
    // The update folder and the built-in repository site, from the start-up file.
    ReadWebAddresses(GetMainIniPath());
    InstallTaskWiring();
    // The collection load counts media locations into the burn code's map.
    InstallMediaLocationHooks();
    // The hunt-folder dialog and the make-torrent dialog over the main window.
    InstallHuntFolderDialog(mainWindow);
    InstallTorrentDialog(mainWindow);

    TaskBodies& bodies = GetTaskBodies();
    bodies.exitProgram = [] {
        if (g_pMainFrame) g_pMainFrame->Close();
    };
    // The scheduler leaves the sync file and the space manager alone while a burn runs.
    bodies.isBurning = [] { return IsBurnDialogOpen(); };

    // Burning the marked collections: the burn dialog over the main window.
    QueuedOperations& ops = GetQueuedOperations();
    ops.burnRunningShowIt = [] { return IsBurnDialogOpen(); };
    ops.startBurn = [](std::vector<std::shared_ptr<CCollectionInfo>> list, bool iso) {
        if (!g_pCollectionView) return;
        OpenBurnDialog(wxGetTopLevelParent(g_pCollectionView), list, iso, [](const std::vector<CollectionPtr>& burned) {
            if (g_pCollectionView)
                for (const CollectionPtr& c : burned) g_pCollectionView->ReFill(c);
        });
    };

    // The leech manager's calls of the list.
    LeechHooks& leech = GetLeechHooks();
    leech.refillLeeches = [] {
        if (g_pCollectionView && g_pCollectionView->DisplayMode() == 11) g_pCollectionView->FillView("LEECHES");
    };
    leech.leaveSearchMode = [] {
        if (g_pMainFrame && g_pMainFrame->InFindMode()) g_pMainFrame->OnFind();
    };

    // A move the last run did not end is settled as the records load, before
    // the main window can show: a notice of its own says which and how far.
    SetInterruptedMoveNotice([](const std::string& what) { GetWxBridge().ShowStartWork(what); },
                             [](int done, int total) { GetWxBridge().SetStartWorkCount(done, total); });

    ModelHooks& model = GetModelHooks();
    // The task queue's lock and the file lists' answers (the load needs them).
    model.taskRunningLock = &TaskRunLock;
    InstallFileListServices();
    // The auto-setup series (read with the row colours at the first update).
    model.autoSetupContains = [](const std::string& name) { return SeriesAttrib().Contains(name); };
    model.imageViewerFound = [] { return CProgramLauncher().HasImageViewer(); };
    // The document's load rebuilds the Plugins menu (and the window icon);
    // the Preferences change the caption.
    model.rebuildPluginMenu = [] {
        if (g_pMainFrame) g_pMainFrame->BuildPluginMenu();
    };
    model.updateTitle = [] {
        if (g_pMainFrame) g_pMainFrame->UpdateTitle();
    };
    model.preferencesDialog = [](bool& reload) { return RunPreferencesSheet(g_pMainFrame, reload); };
    // A load without the default folders asks for them until they exist.
    model.editDefaultPaths = [] { return RunCollectionPathsDialog(g_pMainFrame); };

    // A kept change dropped because the script changed its record: the row
    // shows what the file holds (the record read again; the triggers
    // reloaded, once no task runs, when the record is gone from the file).
    SetKeptChangeDroppedView([](const std::string& file, const std::string& section) {
        PostToViewThread([file, section] {
            CNimbarCheckDoc* doc = GetNimbarDoc();
            const CollectionPtr c = doc ? doc->FindCollection(file, section) : nullptr;
            if (!c) return;
            const std::vector<std::string> held = plat::ProfileSectionNames(file);
            if (std::none_of(held.begin(), held.end(), [&](const std::string& s) { return EqualsNoCase(s, section); })) {
                if (g_pMainFrame) {
                    // As Reload triggers does it: at once, or once the running task has ended.
                    wxCommandEvent reload(wxEVT_MENU, ID_RELOAD_TRIGGERS);
                    wxPostEvent(g_pMainFrame, reload);
                }
                return;
            }
            c->ReloadFromTriggerFile();
            if (g_pCollectionView) g_pCollectionView->ReFill(c);
        });
    });

    // The Preferences sheet's Colors button opens the colour schemes.
    GetSettingsDialogHooks().colorScheme = [](wxWindow* parent) { return RunColorSchemeDialog(parent); };
}
