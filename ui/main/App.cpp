// NimbarCheck: the application object and its start-up.
#include "filelists/ChecksumCache.h"
#include "foundation/DownloadLogFollower.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "links/DdePresence.h"
#include "links/Exclusion.h"
#include "links/Launcher.h"
#include "links/LinkServices.h"
#include "links/PluginHost.h"
#include "links/SelfUpdate.h"
#include "media/MediaLocation.h"
#include "model/FrameSettings.h"
#include "model/InstanceGuard.h"
#include "model/MoveRecords.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "platform/OwnPlaces.h"
#include "platform/OwnedThread.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "tasks/LeechManager.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskQueue.h"
#include "tasks/TaskWiring.h"
#include "ui/dialogs/HuntDialogs.h"
#include "ui/dialogs/PreferencesSheet.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/main/CollectionAccess.h"
#include "ui/main/CollectionView.h"
#include "ui/main/CommandLine.h"
#include "ui/main/ConsoleView.h"
#include "ui/main/DocumentGlue.h"
#include "ui/main/MainFrame.h"
#include "ui/main/PresenceServer.h"
#include "ui/main/ProgramWiring.h"
#include "ui/main/ProgramResources.h"
#include "ui/main/SplashWindow.h"
#include "ui/testscript/TestHook.h"
#include "ui/main/WxBridge.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/timer.h>

// A start on a folder that another instance holds: said on standard error
// and in a window (a start from a desktop has no console), with what the
// other instance still does when it said so (its close waits for a task).
// The window is kept above the others (the splash, the other instance's
// notices that stay on top).
static void SayAlreadyRunning(const std::string& folder, const std::string& holderState) {
    std::fprintf(stderr, "NimbarCheck: already running on %s; this start ends\n", folder.c_str());
    const std::string text =
        holderState.empty()
            ? "NimbarCheck is already running on " + folder + ".\n\nThis start ends: use the window of the one that runs."
            : "NimbarCheck is still ending on " + folder + ": " + holderState +
                  ".\n\nIt ends by itself. Start NimbarCheck again once it has ended.";
    GetWxBridge().MessageBox(text, "NimbarCheck", MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
}

// Set by a "/TRAY" argument (any case) that is not a path.
bool StartInTray = false;
// The folder argument, taken as the IRC client's folder when the stored one is not usable.
std::string CommandLineMircFolder;


namespace {

// The program itself and the libraries it loaded from its own folder (as
// the running process maps them).
void NoteProgramFiles() {
    const std::string self = plat::GetExecutablePath();
    if (self.empty()) return;
    plat::NoteOwnPlace(self, "the program");
    const std::string folder = self.substr(0, self.find_last_of('/') + 1);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t at = line.find(" /");
        if (at == std::string::npos) continue;
        const std::string file = line.substr(at + 1);
        if (file != self && file.compare(0, folder.size(), folder) == 0 && file.find('/', folder.size()) == std::string::npos)
            plat::NoteOwnPlace(file, "a library of the program");
    }
}

// The window thread serves its queue (paints, input, other programs'
// messages) while `ended` says no, looking every few milliseconds, and for
// no longer than `bound`; true once `ended` said yes.
bool ServeWindowUntil(const std::function<bool()>& ended, std::chrono::milliseconds bound) {
    class Look : public wxTimer {
    public:
        explicit Look(std::function<void()> look) : m_look(std::move(look)) {}
        void Notify() override { m_look(); }

    private:
        std::function<void()> m_look;
    };
    const auto until = std::chrono::steady_clock::now() + bound;
    bool done = ended();
    if (done) return true;
    wxGUIEventLoop loop;
    Look look([&] {
        done = ended();
        if (done || std::chrono::steady_clock::now() >= until) loop.Exit();
    });
    look.Start(10);
    loop.Run();
    look.Stop();
    return done;
}

}  // namespace

class CNimbarCheckApp : public wxApp {
public:
    bool OnInit() override {
        SetAppName("NimbarCheck");
        // This thread runs the window: its writes of shared files never wait
        // for another program (what must wait is kept and written later).
        plat::MarkProfileWindowThread();
        // The drive map and the registry settings file beside the program.
        InitPlatformSettings();
        // Every folder a task writes its temporaries in is noted for the
        // next start, should this run be cut.
        NoteWritingInPrivateTempFolder();
        // The program's own places that no record's file may be: the
        // program and the libraries it loaded from its folder (its start-up
        // and registry files, caches, logs and plug-ins are known by their
        // names), and its settings in the home folder. A user's file beside
        // them is no file of the program's.
        NoteProgramFiles();
        plat::NoteOwnPlace(std::string(wxFileConfig::GetLocalFileName(GetAppName()).utf8_str()),
                           "the program's settings in the home folder");
        // The updated program's first run takes the program's name, starts
        // the program under it and ends here.
        if (const std::string self = plat::GetExecutablePath(); IsUpdateFinisherName(self)) {
            FinishSelfUpdate(self);
            return false;
        }
        wxInitAllImageHandlers();
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.push_back(std::string(argv[i].utf8_str()));  // paths as on disk
        const ProgramArguments parsed = ParseProgramArguments(args);
        for (const std::string& problem : parsed.problems) std::fprintf(stderr, "%s\n", problem.c_str());
        StartInTray = parsed.tray;
        CommandLineMircFolder = parsed.folder;
        InitLocaleFormats();

        // (The boxes from the start on answer the test script.)
        StartDialogScript();
        // A second start on a folder that an instance holds ends here, before
        // the main window; the document takes the guard itself for good.
        {
            std::string shown;
            const std::string stored = plat::ProfileGetString("Paths", "MircPath", {}, GetMainIniPath());
            CNoTwice probe(InstanceGuardName(StartGuardFolder(stored, CommandLineMircFolder, GetExeFolder()), &shown));
            if (!probe.isFirst) {
                SayAlreadyRunning(shown, probe.HolderState());
                return false;
            }
        }

        WxBridge& bridge = GetWxBridge();
        SetViewSink(&bridge);
        SetUserInteraction(&bridge);

        RegisterProgramResources();
        auto* frame = new CMainFrame;
        // Every hook table of the lower layers, once.
        InstallProgramWiring(frame);
        ApplyScriptStartSettings();
        bridge.SetHandlers(
            [](const ViewMessage& m) -> intptr_t {
                return g_pCollectionView ? g_pCollectionView->OnMessage(m) : 0;
            },
            [](int hint, const std::string& collection) {
                if (g_pMainFrame && !g_pMainFrame->closing) g_pMainFrame->BroadcastHint(hint, collection);
            });
        // The presence service is the window thread's: it goes before the
        // close's worker frees what it would answer from.
        frame->onClosing = [this] { m_presence.reset(); };
        frame->onClosed = [frame](bool keepRecords) {
            // (On the close's worker, which the window thread never waits
            // for. The close's watch ends the program should a step below
            // not end: each names itself for that line.)
            auto step = [frame](const std::string& name) { frame->SayCloseStep(name); };
            if (keepRecords) {
                // Quit now, a second close or the session's end: the task was
                // told to stop but still runs, and nothing it may use is
                // freed. What needs no wait for it is saved first: the
                // window's settings (saved before this) and the writes kept
                // for later; then what the task might hold (a follower, a
                // download, the caches).
                // The careful file path leaves no file half moved, and the
                // next start removes the unfinished copies.
                // Each step is bounded: one that hangs keeps the others from
                // being tried no longer.
                // (The last try's second, a file away for a moment waited for, and a
                // second's margin.)
                frame->WriteKeptChangesAtClose(plat::kKeptChangesCloseBound + std::chrono::milliseconds(2000));
                step("ending the download-log follower and the downloads");
                StopSmartCaching(500);
                EndDownloadWorkers(std::chrono::milliseconds(500));
                step("saving the checksum caches");
                plat::RunCloseStepWithin("saving the checksum caches", std::chrono::milliseconds(1500),
                                         [] { SaveChecksumCachesAtExit(); });
                plat::EndWithThreadStillRunning("running task", 0);
            }
            // What must be kept is saved now, while every library is still
            // there: the follower feeds the smart caches, so it stops first.
            // (The bridge is closed: what the threads still post is dropped.)
            step("ending the download-log follower and the downloads");
            const bool followerEnded = StopSmartCaching(5000);
            const bool downloadsEnded = EndDownloadWorkers(std::chrono::milliseconds(3000));
            step("saving the checksum caches");
            SaveChecksumCachesAtExit();
            // A thread that did not end may still use the document and the
            // libraries: the program ends here, saying so, rather than free
            // anything under it.
            if (!followerEnded || !downloadsEnded) frame->WriteKeptChangesAtClose();
            if (!followerEnded) plat::EndWithThreadStillRunning("download-log follower", 0);
            if (!downloadsEnded) plat::EndWithThreadStillRunning("download worker", 0);
            // Every thread has ended: nothing of this run is unfinished. (A
            // run cut above leaves its folder with its note of where it
            // wrote, for the next start.)
            step("removing the temporary folder");
            RemovePrivateTempFolder();
            step("ending the programs it started");
            plat::StopBackgroundReaping(std::chrono::milliseconds(1000));
            step("writing the poll files' changes");
            WriteHeldPollChanges();
            // A move's note that its end could not remove (the store's disk
            // refused the write then) goes now, so that the next start does
            // not take a move that ended for one it must finish.
            step("removing the notes of moves that ended");
            plat::RunCloseStepWithin("removing the notes of moves that ended", std::chrono::milliseconds(1500),
                                     [] { RemoveEndedMoveNotes(); });
            // The writes kept for later get a last try; what is left is said,
            // in the window and in the console log file.
            frame->WriteKeptChangesAtClose();
            SetViewSink(nullptr);
            SetUserInteraction(nullptr);
            step("ending the plug-ins");
            SetPluginManager(nullptr);
            step("closing the document");
            CloseDocument();
            step("writing the document's last changes");
            frame->WriteKeptChangesAtClose();  // the document's own last writes
            step("ending the toolkit");
        };

        // The debug console opens with the window when the start-up file asks for it.
        if (ReadDebugConsoleShown()) frame->ToggleDebugConsole();

        DocumentStart start;
        start.commandLineFolder = CommandLineMircFolder;
        // The splash window while the document loads.
        CSplashWindow* splash = nullptr;
        if (parsed.splash) {
            splash = new CSplashWindow;
            splash->Show();
            splash->Update();
        }
        const bool started = StartDocument(start);
        if (splash) splash->Destroy();
        if (!started) {
            // One instance per IRC client folder: the second says why it ends.
            if (!start.otherInstanceFolder.empty())
                SayAlreadyRunning(start.otherInstanceFolder, start.otherInstanceState);
            // The load's first update may have started the download-log follower.
            plat::EndProcessWithin(CMainFrame::kQuitNowBound + std::chrono::seconds(10), 1);
            bridge.Close();
            // The threads the start began are ended on a thread of their
            // own, each within its bound, while this thread goes on serving
            // the window's queue: it looks for that thread's end no longer
            // than their bounds together, and a thread that cannot be ended
            // is named and the program ends without it. The changes kept for
            // later get their last try, and what they could not make is kept
            // for the next start to say.
            const auto endThreads = [frame] {
                // (A test's thread slow to end.)
                if (const auto slow = ScriptedSlowThreadEnd(); slow.count() > 0) std::this_thread::sleep_for(slow);
                const bool followerEnded = StopSmartCaching(5000);
                const bool downloadsEnded = EndDownloadWorkers(std::chrono::milliseconds(3000));
                const bool queueEnded = StopTaskQueueThread(std::chrono::milliseconds(3000));
                const bool writerEnded =
                    frame->WriteKeptChangesAtClose(plat::kKeptChangesCloseBound + std::chrono::milliseconds(2000));
                if (!queueEnded) plat::EndWithThreadStillRunning("task queue thread", 1);
                if (!followerEnded) plat::EndWithThreadStillRunning("download-log follower", 1);
                if (!downloadsEnded) plat::EndWithThreadStillRunning("download worker", 1);
                if (!writerEnded) plat::EndWithThreadStillRunning("writer of the changes kept for later", 1);
                plat::StopBackgroundReaping(std::chrono::milliseconds(1000));
            };
            // The window closes for good from here on.
            frame->closing = true;
            {
                plat::OwnedThread ender("ending of the threads of a start that failed");
                bool started = false;
                try {
                    started = ender.Start(endThreads);
                } catch (const std::system_error&) {
                }
                if (!started) endThreads();  // (each step bounded all the same)
                else if (!ServeWindowUntil([&ender] { return !ender.Running(); },
                                           std::chrono::milliseconds(15000) + plat::kKeptChangesCloseBound) ||
                         !ender.Join(std::chrono::milliseconds(1000)))
                    plat::EndWithThreadStillRunning(ender.Name(), 1);
            }
            SetViewSink(nullptr);
            SetUserInteraction(nullptr);
            frame->Destroy();
            return false;
        }
        // The first instance announces itself (the guard was taken above).
        plat::NoteOwnPlace(PresenceSocketPath(PresenceServiceName(start.mircFolder)), "the program's presence socket");
        m_presence.reset(RegisterPresenceService(PresenceServiceName(start.mircFolder)));

        // The console: a double-clicked collection name selects its row; every
        // line also goes to the daily log while [Settings] Log2File is on.
        CMircView* console = frame->GetConsole();
        console->isCollectionName = [](const std::string& word) { return coll::Find(word) != nullptr; };
        console->onGotoCollection = [frame](const std::string& name) {
            // A log line names a collection only: where two triggers' files
            // hold that name the row found is the one found by name, and the
            // log says so.
            if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc && doc->FindCollectionsNamed(name).size() > 1)
                AddLogLine(MakeRedText(UpperAnsi(TrimBlanks(name)) +
                                       " is a collection of more than one trigger file: the row shown is the one "
                                       "found by its name"));
            frame->BroadcastHint(HINT_GOTO_COLLECTION, coll::Find(name) ? coll::Name(coll::Find(name)) : name);
        };
        console->logToFile = [] { return GetProgramSettings().log2File != 0; };
        frame->BuildTree(TriggerNodes());
        frame->RestorePlacement();
        frame->InitialUpdate(start.startupMessages);
        // "/TRAY" after the first updates: hidden behind the tray icon where
        // the desktop shows one, else minimised (it can always be brought
        // back); either once the window has been shown at its real size and
        // raised, as every start shows it (left unraised, a window manager
        // gave it a few pixels and the toolkit complained).
        frame->Show();
        frame->Raise();
        if (StartInTray) frame->MinimizeToTrayWhenShown();
        StartTestScript(frame);
        return true;
    }

    int OnExit() override {
        // No post reaches the application from here on.
        GetWxBridge().Close();
        delete wxConfigBase::Set(nullptr);
        return wxApp::OnExit();
    }

private:
    std::unique_ptr<PresenceServer, PresenceServerDeleter> m_presence;
};

wxIMPLEMENT_APP_NO_MAIN(CNimbarCheckApp);

int main(int argc, char** argv) {
    // The usage needs no display.
    for (int i = 1; i < argc; ++i)
        if (IsHelpArgument(argv[i])) {
            std::fputs(ProgramUsage(), stdout);
            return 0;
        }
    wxDISABLE_DEBUG_SUPPORT();  // as wxIMPLEMENT_APP's own main does
    return wxEntry(argc, argv);
}
