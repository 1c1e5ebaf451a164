#pragma once
#include <chrono>
// The main window. Every command of the menus, keys and tool bar goes through
// OnCommand; IsCommandAvailable is the one rule for what may run now (menus
// are greyed by it, a refused key does nothing).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <wx/frame.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/weakref.h>

class wxGauge;
class wxSplitterWindow;
class wxTreeCtrl;
class CLeftView;
class CBottomView;
class wxTreeEvent;
class wxUpdateUIEvent;
class CCollectionView;
class CQueueView;
class CMircView;
class CClosingNotice;
class CTrayIcons;
class DebugConsoleFrame;
class CLogEntry;
namespace plat {
class OwnedThread;
}

// Command ids of the menus, accelerators and tool bar.
enum : int {
    ID_STOP_PROCESSING = 32771,
    // Esc: Stop processing once the user has said yes to it.
    ID_STOP_BY_KEY = 33990,
    ID_PREFERENCES = 32772,
    ID_CHECK = 32773,
    ID_HUNT = 32774,
    ID_GET_CSV = 32775,
    ID_LEECH = 32778,
    ID_LEECH_CSV = 32779,
    ID_CHECK_MENU = 414,
    ID_CHECK_NO_CACHE = 415,
    ID_CHECK_READ_ONLY = 32967,
    ID_BURN = 32867,
    ID_HELP_TOPICS = 251,
    ID_WHATS_NEW = 32970,
    ID_NEW_VERSION = 33019,
    ID_SHOW_TEXT_LABELS = 32859,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_DEBUG_CONSOLE = 32952,
    ID_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_ALWAYS_ON_TOP = 500,
    ID_MARK_ALL = 32883,
    ID_INVERT_MARKED = 32786,
    ID_SELECT_ALL = 32785,
    ID_GOTO = 32844,
    ID_FIND = 32814,
    ID_REFRESH = 250,
    ID_SIZE_BAR = 299,
    ID_SHOW_BURNED = 33030,
    ID_SHOW_ONLINE = 32980,
    ID_SHOW_OFFLINE = 32776,
    ID_SHOW_UNSET = 32860,
    ID_AUTO_SETUP_SERIES = 32946,
    ID_RELOAD_TRIGGERS = 253,
    ID_DOWNLOAD_TRIGGERS = 32975,
    ID_BLOCK_NEW_LEECHES = 32914,
    ID_LOAD_ALL = 32950,
    ID_LOAD_NONE = 32951,
    ID_LOAD_AUTO = 32948,
    ID_CHANGE_MIRC_PATH = 32770,
    ID_DELETE_EMPTY_DIRS = 32807,
    ID_VERIFY_BURN = 32910,
    ID_COMPARE_TRIGGERS = 33039,
    ID_MASS_FILL = 32911,
    ID_SPACE_MANAGER = 32969,
    ID_SHOW_LOG = 32971,
    ID_CSV_FROM_CHANNEL = 32924,
    ID_CSV_FROM_HUNT_FOLDERS = 32925,
    ID_CSV_FROM_SITE_FIRST = 32986,
    ID_CSV_FROM_SITE_LAST = 32995,
    ID_NEW_CSVS = 32803,
    ID_FAKE_VERIFY = 32804,
    ID_EXPORT_CSV = 32984,
    ID_EXPORT_XML = 32983,
    ID_BACKUP_STATUS = 32979,
    ID_COUNTLOOM = 32974,
    ID_MAKE_CSV_FOR_DIR = 32917,
    ID_MOVE_ALL_CSVS = 32955,
    ID_DELETE_OFFLINE_REPORTS = 32978,
    ID_HTML_REPORT = 32880,
    ID_CLEANUP_REPAIR = 33015,
    ID_CLEANUP_CACHE = 32893,
    ID_FIX_RECHECK = 33005,
    ID_UPDATE_TRIGGERS = 32881,
    ID_TRAY_RESTORE = 32808,
    ID_TRAY_EXIT = 32809,
    ID_MINIMIZE_TO_TRAY = 32810,
    ID_BURN_TRAY_RESTORE = 32869,
    ID_SYNC_ALL = 32999,               // Ctrl+Shift+Alt+S
    ID_RUN_FREE_SPACE = 33001,         // Ctrl+Shift+Alt+R
    ID_RUN_FIND_IDLE = 33003,          // Ctrl+Shift+Alt+I
    ID_REFRESH_LAST_DOWNLOAD = 33008,  // Ctrl+Shift+Alt+T
    ID_PLUGIN_FIRST = 29500,
    ID_PLUGIN_LAST = 29999,
};

class CMainFrame : public wxFrame {
public:
    // Moves the lines waiting in the log list to the console (and so to the
    // console log file while Log2File is on).
    void DrainLog();
    // At the close, on the close's worker: the changes of shared files
    // still kept for later get their last try, saying in the log what it
    // waits for; what is dropped reaches the console log file too (the
    // console shows it once the worker has ended). With a `bound`, the
    // close waits for that try no longer (plat::RunCloseStepWithin).
    // False when the writer did not end within `bound` (given).
    bool WriteKeptChangesAtClose(std::chrono::milliseconds bound = std::chrono::milliseconds::zero());
    // The step the close is at (plat::CloseStep), also for the line said
    // should the close's worker not end within its bound. Any thread.
    void SayCloseStep(const std::string& step);
    // Says in red what the last close could not write of the changes kept
    // for later (kept for this start, since the console saying it was
    // closing), and forgets it.
    void SayWhatTheLastCloseCouldNotWrite();
    CMainFrame();
    ~CMainFrame() override;

    CCollectionView* GetCollectionView() const { return m_collectionView; }
    CQueueView* GetQueueView() const { return m_queueView; }
    CMircView* GetConsole() const { return m_console; }
    CBottomView* GetBottomView() const { return m_bottom; }
    wxTreeCtrl* GetTree() const;
    CLeftView* GetGroupTree() const { return m_tree; }
    wxGauge* GetGauge() const { return m_gauge; }
    wxWindow* GetLeftPane() const;

    // A document update hint to every view (window thread).
    void BroadcastHint(int hint, const std::string& collection);
    // The trigger files are read again without being asked (a record's
    // section is gone from its file): now, or once no task runs.
    void ReloadTriggersUnasked();
    // The tree of groups: the category keys it offers.
    void BuildTree(const std::vector<std::pair<std::string, std::string>>& triggers);
    bool SelectTreeKey(const std::string& key);
    std::string SelectedTreeKey() const;
    // The first update of every view after the document's start-up: the
    // start-up messages in red, the blocked-leeches notice, the Show switches.
    void InitialUpdate(const std::vector<std::string>& startupMessages);

    void RestorePlacement();
    // Writes the placement the window has, or the one it had when the
    // program last hid it (a hidden window's maximised state is lost).
    void SavePlacement();

    // Whether a command may run now (the menus' grey state says the same).
    bool IsCommandAvailable(int id) const;
    bool IsOfferedNow(int id) const;  // as IsCommandAvailable, the settings folder aside
    // Runs a command as the menu would (nothing when it is not available);
    // false for an id that is not a command of the frame.
    bool RunCommand(int id);

    // Find mode: the search form in place of the tree.
    bool InFindMode() const { return m_findMode; }
    void OnFind();

    // The tray: hides the window behind a tray icon where the desktop shows
    // one, else only minimises it (the window is never lost).
    void MinimizeToTray();
    void RestoreFromTray();
    bool IsInTray() const;
    // The burn window hid itself (0x8007) / its tray icon's Restore.
    void ShowBurnTrayIcon();
    void RestoreBurnWindow();
    // Caption and tray tool tip after the settings changed.
    void UpdateTitle();
    // The big window icon by the block-new-leeches flag.
    void SetBlockedIcon();
    // The Tools menu's Plugins popup; none while no plug-in offers a tool.
    void BuildPluginMenu();
    // The Get CSV drop-down's menu (its repository entries as the sites give them).
    wxMenu* MakeGetCsvMenu() const;

    // Set once the window closes for good; the close then no longer asks.
    bool closing = false;
    // Set while the close waits for the running task to stop.
    bool waitingForTask = false;
    // While the close waits for the running task: the small window that
    // stands in for this one (null otherwise).
    CClosingNotice* ClosingNotice() const { return m_closingNotice; }
    // Whether the task thread ended before the window went away.
    bool taskThreadEnded = true;
    // The start in the tray: the window goes to the tray (or is minimised)
    // once it has shown at its real size, so that it never lays out its
    // panes, tool bar and lists at the few pixels of a minimised window.
    void MinimizeToTrayWhenShown();
    // Help > Show Debug console.
    void ToggleDebugConsole();
    // The close's disk work: runs on the close's worker once the window has
    // gone (the window thread shows the closing notice meanwhile and never
    // waits for it), after the task thread ended; with `keepRecords` the
    // task thread still runs and nothing may be freed. It frees the document.
    std::function<void(bool keepRecords)> onClosed;
    // Runs on the window thread just before that worker starts: what of the
    // window's own the worker must not meet (the presence service).
    std::function<void()> onClosing;
    // The close's last resort (plat::EndProcessWithin): once the window
    // goes, the program ends within these whatever a thread does. Quit now,
    // a second close or the session's end save what needs no wait; an
    // orderly close saves everything.
    static constexpr std::chrono::milliseconds kQuitNowBound{8000};
    static constexpr std::chrono::milliseconds kOrderlyCloseBound{60000};
    // The close's worker, past this: the close ends without what is left,
    // saying on standard error and at the next start what was not written.
    static constexpr std::chrono::milliseconds kSavingBound{30000};
    // The writer of the console's log file, at the close's end.
    static constexpr std::chrono::milliseconds kConsoleLogBound{2000};

private:
    void BuildMenus();
    void BuildAccelerators();
    void BuildToolBar();
    void BuildStatusBar();
    void BuildPanes();
    void OnClose(wxCloseEvent&);
    void OnCloseWait(wxTimerEvent&);
    // A reload asked for while a task ran: made once no task runs.
    void OnReloadWait(wxTimerEvent&);
    void FinishClose(bool keepRecords);
    // The close's worker: the window's settings, then onClosed.
    void SaveAtClose(bool keepRecords);
    // The window thread's look at that worker (m_saveTimer): the window
    // goes once it has ended, or the program ends past kSavingBound.
    void OnSaveWait(wxTimerEvent&);
    void EndSaving();
    void EndPastSavingBound();
    // The console's log file last (m_consoleLogTimer): the window goes once
    // its writer has written what it holds, or past kConsoleLogBound, saying
    // the lines not written.
    void OnConsoleLogWait(wxTimerEvent&);
    void EndWindow();
    // While a modal dialog stands open: ends the innermost (a message box
    // waits for its answer) and runs `then` once none is open; true then.
    // False at once when none is open.
    bool WaitForDialogs(std::function<void()> then);
    void EndInnermostDialog();
    void OnDialogsEnded(wxTimerEvent&);
    void OnCommand(wxCommandEvent&);
    void OnUpdateUI(wxUpdateUIEvent&);
    void OnDropDown(wxCommandEvent&);
    void OnIconize(wxIconizeEvent&);
    void OnSizeOrMove(wxEvent&);
    // Where the window lies and how big it is, as the next start restores it.
    struct Placement {
        wxRect normal;  // the size it has when neither maximised nor minimised
        bool maximized = false;
        int tree = 0, bottom = -1, tasks = -1;  // the pane sizes (-1: none to keep)
    };
    Placement TakePlacement() const;
    // Hides the window (a close that waits, the tray) keeping its placement.
    void HideKeepingPlacement();
    // Gives the panes their sizes once the window shows at its real size.
    void ApplyPaneSizes();
    // Shrinks and moves the window into the work area of its screen where
    // it is bigger or lies partly outside.
    void FitIntoWorkArea();
    void OnFirstPaintToTray(wxPaintEvent&);
    void ApplyLabels();
    void ToggleShowFilter(int id);
    // What a command on the marked collections does ("check"), or null for another command.
    static const char* MarkedCommandAction(int id);
    void LoadAtStartup(int id);
    // "Auto setup series": the series set in blue log lines.
    void LogAutoSetupSeries();
    // "Delete empty directories": the folder list; the empty sub-folders of
    // each folder are removed and counted in one log line.
    void DeleteEmptyDirectories();
    // "Reload triggers"; while a task runs it is made once the task has
    // ended (`asked`: the user's command, which says so).
    void ReloadTriggers(bool asked = true);
    void WriteAndOpen(const char* type, int resource, const std::string& fileName);


    wxSplitterWindow* m_splitA = nullptr;
    wxSplitterWindow* m_splitB = nullptr;
    wxSplitterWindow* m_splitC = nullptr;
    CLeftView* m_tree = nullptr;
    wxWindow* m_findForm = nullptr;
    CCollectionView* m_collectionView = nullptr;
    CQueueView* m_queueView = nullptr;
    CMircView* m_console = nullptr;
    CBottomView* m_bottom = nullptr;
    wxGauge* m_gauge = nullptr;
    std::unique_ptr<CTrayIcons> m_tray;
    wxTimer m_closeTimer;
    // The window thread's beat to the close's watch (plat::KeepCloseGoing),
    // from the close's first step until it has its bound.
    wxTimer m_closeBeat;
    void BeatTheClose();
    void CloseRefused();
    // The closing notice was closed: the close is given up and the window
    // comes back.
    void BackFromClose();
    // Esc: asks before it stops the running task (or drops queued ones).
    void StopProcessingByKey();
    // After a close given up: the task thread the close stopped runs again
    // (a timer tries again while the stopped one is still on its way out).
    void ResumeTasks();
    wxTimer m_resumeTimer;
    bool m_closeStoppedProcessing = false;  // the close's Yes switched processing off
    std::set<wxMenu*> m_openMenus;          // the menus open now
    void OnMenuClosed(wxMenuEvent& e);
    // The names of the queued tasks, the first one left out when it runs.
    static std::string QueuedTasksText(const std::vector<std::string>& tasks, bool firstRuns);
    int m_smartCacheBeforeClose = 0;  // the smart caching the close switched off
    CClosingNotice* m_closingNotice = nullptr;
    // The close waits for the open dialogs to end (WaitForDialogs).
    wxTimer m_dialogsTimer;
    std::function<void()> m_afterDialogs;
    wxWeakRef<wxDialog> m_dialogEnded;  // the dialog told to end
    wxTimer m_reloadTimer;
    // The close's worker and the window's look at it.
    std::unique_ptr<plat::OwnedThread> m_saving;
    wxTimer m_saveTimer;
    std::chrono::steady_clock::time_point m_savingSince;
    // Past the bound: the note of what was not written, made on a thread of
    // its own (its folder's disk may not answer either), looked at until then.
    std::unique_ptr<plat::OwnedThread> m_savingNote;
    std::chrono::steady_clock::time_point m_savingNoteSince;
    wxTimer m_consoleLogTimer;
    std::chrono::steady_clock::time_point m_consoleLogSince;
    std::unique_ptr<plat::OwnedThread> m_consoleLogNote;  // what it did not write, past its bound
    // The step the close is at, and the log lines its worker took from the
    // log list, shown in the console once it has ended.
    std::mutex m_closeMutex;
    std::string m_closeStepNow;
    std::vector<std::unique_ptr<CLogEntry>> m_closeLines;
    wxRect m_normalRect;
    std::optional<Placement> m_hiddenPlacement;  // taken as the program hid the window
    bool m_showLabels = true;
    bool m_alwaysOnTop = false;
    bool m_findMode = false;
    bool m_placementRestored = false;
    // The pane sizes wanted (the saved ones, else the defaults; -1: a
    // quarter of the window): they are given when the window first shows at
    // its real size. A window built minimised (a tray start) is only a few
    // pixels high until then, and the splitters would keep those pixels.
    int m_wantTree = 250, m_wantBottom = -1, m_wantTasks = -1;
    bool m_panesPending = true;
    bool m_trayWhenShown = false;
    bool m_debugConsoleShown = false;
    std::unique_ptr<DebugConsoleFrame> m_debugWindow;
};

extern CMainFrame* g_pMainFrame;
