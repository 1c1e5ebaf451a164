#include "ui/main/MainFrame.h"
#include "ui/main/ClosingNotice.h"

#include <map>

#include "foundation/DebugConsole.h"
#include "foundation/DownloadLogFollower.h"
#include "foundation/HttpDownload.h"
#include "foundation/Locks.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/SettingsFolder.h"
#include "foundation/TextUtils.h"
#include "links/Launcher.h"
#include "model/BinRes.h"
#include "model/CollectionInfo.h"
#include "model/CsvSites.h"
#include "model/FrameSettings.h"
#include "model/InstanceGuard.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/ProgramVersion.h"
#include "model/SeriesData.h"
#include "platform/OwnPlaces.h"
#include "platform/OwnedThread.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "foundation/FileUtils.h"
#include "platform/FileSystem.h"
#include "foundation/Parsers.h"
#include "tasks/FileOpTasks.h"
#include "tasks/FreeSpaceManager.h"
#include "tasks/MaintenanceJobs.h"
#include "tasks/MarkedCollections.h"
#include "tasks/StatsRefresh.h"
#include "tasks/PluginEvents.h"
#include "tasks/TaskQueue.h"
#include "tasks/UpdateTasks.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/BackupDialogs.h"
#include "ui/dialogs/BurnDlg.h"
#include "ui/dialogs/CompareTrigsDlg.h"
#include "ui/dialogs/HuntDialogs.h"
#include "ui/dialogs/MakeTorrentDlg.h"
#include "ui/dialogs/PluginMenus.h"
#include "ui/main/CollectionCommands.h"
#include "ui/main/CollectionFlags.h"
#include "ui/main/CollectionView.h"
#include "ui/main/ConsoleView.h"
#include "ui/main/DebugConsoleFrame.h"
#include "ui/main/DocumentGlue.h"
#include "ui/dialogs/SeriesAttrib.h"
#include "ui/main/FindForm.h"
#include "ui/main/FrameCommands.h"
#include "ui/main/GroupTree.h"
#include "ui/main/SizeRuler.h"
#include "ui/main/StatusPanes.h"
#include "ui/main/MassFillCommand.h"
#include "ui/main/ProgramIcons.h"
#include "ui/main/QueueView.h"
#include "ui/dialogs/BurnDlg.h"
#include "ui/main/RowLook.h"
#include "ui/main/TrayIcons.h"
#include "ui/main/ToolCommands.h"
#include "ui/main/WxBridge.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <utility>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/accel.h>
#include <wx/artprov.h>
#include <wx/config.h>
#include <system_error>
#include <unistd.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

CMainFrame* g_pMainFrame = nullptr;

namespace {

constexpr int kBottomDefault = 150;
// The smallest a pane gets by its sash or by the sizes of a start: room for
// a few lines of text, a column and the scroll bars.
constexpr int kMinPane = 80;
constexpr const char* kChangeLogFile = "NMCU_ChangeLog.txt";
// What the close could not make of the changes kept for later, said by the
// kept changes' writer with these words; kept beside the console's daily log
// files until the next start says it.
constexpr const char* kClosedBeforeWritten = "the program closed before";
constexpr std::size_t kNotWrittenAtCloseCap = 256 * 1024;
std::string NotWrittenAtClosePath() { return GetConsoleLogFolder() + "NotWrittenAtClose.txt"; }
// Adds lines (each ending in CR LF) to that file; false when it could not
// be written.
bool AppendNotWrittenAtClose(const std::string& saved) {
    std::FILE* f = plat::OpenStdioFile(NotWrittenAtClosePath(), "ab");
    bool written = f && std::fwrite(saved.data(), 1, saved.size(), f) == saved.size();
    if (f && std::fclose(f) != 0) written = false;
    return written;
}
// Each line on standard error, then in that file for the next start (whose
// disk may not answer either); a file that cannot be written is said too.
void SayNotWrittenAtClose(const std::vector<std::string>& lines) {
    std::string out, saved;
    for (const std::string& line : lines) {
        out += "NimbarCheck: " + MessageInUtf8(line) + "\n";
        saved += line + "\r\n";
    }
    if (::write(STDERR_FILENO, out.data(), out.size()) < 0) {
    }
    if (saved.empty() || AppendNotWrittenAtClose(saved)) return;
    const std::string also = "NimbarCheck: " + plat::NativePath(NotWrittenAtClosePath()) + " could not be written\n";
    if (::write(STDERR_FILENO, also.data(), also.size()) < 0) {
    }
}
// A log text as the console shows it: the colour codes (0x03 and up to two
// digits, with a background after a comma) taken out.
std::string WithoutColourCodes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x03') {
            out += text[i];
            continue;
        }
        for (int d = 0; d < 2 && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])); ++d) ++i;
        if (i + 2 < text.size() && text[i + 1] == ',' && std::isdigit(static_cast<unsigned char>(text[i + 2]))) {
            ++i;
            for (int d = 0; d < 2 && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])); ++d) ++i;
        }
    }
    return out;
}
// The help comes as an HTML page (the desktop opens it in the browser).
constexpr const char* kHelpFile = "NimbarCheck.html";
constexpr int kChangeLogResource = 416;
constexpr int kHelpResource = 419;

// The clean-up and trigger-update commands stay greyed for good, and their
// keys do nothing.
// The commands that read and write none of the script's or the settings
// files: the only ones offered while the settings folder is not known yet
// (a start that waits for the IRC client's files), since every other one
// would write the settings files or the script's, which have no place then.
bool NeedsNoSettingsFolder(int id) {
    switch (id) {
    case ID_STOP_PROCESSING: case ID_STOP_BY_KEY: case ID_HELP_TOPICS: case ID_WHATS_NEW: case ID_NEW_VERSION:
    case ID_SHOW_TEXT_LABELS: case ID_VIEW_TOOLBAR: case ID_VIEW_STATUS_BAR: case ID_DEBUG_CONSOLE: case ID_ABOUT:
    case ID_APP_EXIT: case ID_ALWAYS_ON_TOP: case ID_SHOW_LOG: case ID_CHANGE_MIRC_PATH: case ID_TRAY_RESTORE:
    case ID_TRAY_EXIT: case ID_MINIMIZE_TO_TRAY: case ID_BURN_TRAY_RESTORE:
        return true;
    default: return false;
    }
}

// Why a command is not offered now for want of the settings folder; "" when
// it is offered (or not for that reason).
std::string WaitsForSettingsFolder(int id) {
    std::string why;
    if (NeedsNoSettingsFolder(id) || !GetNimbarDoc() || SettingsFolderKnown(&why)) return {};
    return "Not available until the settings folder is known: " + why;
}

bool DisabledForGood(int id) {
    switch (id) {
    case ID_CLEANUP_REPAIR: case ID_CLEANUP_CACHE: case ID_FIX_RECHECK: case ID_UPDATE_TRIGGERS: return true;
    default: return false;
    }
}

// Log lines of captions joined by ", ": a line is written out as soon as it
// is longer than 80 characters, the rest at the end; each line trimmed and blue.
void LogJoinedBlue(const std::vector<std::string>& items) {
    std::string line;
    for (size_t i = 0; i < items.size(); ++i) {
        line += items[i];
        if (i + 1 < items.size()) line += ", ";
        if (line.size() > 80) {
            GetLogList().AddText(MakeBlueText(TrimBlanks(line)));
            line.clear();
        }
    }
    if (!TrimBlanks(line).empty()) GetLogList().AddText(MakeBlueText(TrimBlanks(line)));
}

void NotifyLog() {
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_NEW_LOG;
        m.wParam = 13;
        sink->Send(m);
    }
}

// The modal dialogs open now, the innermost last: the program's own, the
// toolkit's message boxes and pickers alike. Each runs an event loop of its
// own, and a dialog's loop must never see its parent window go.
class OpenModalDialogs : public wxModalDialogHook {
public:
    std::vector<wxDialog*> open;

protected:
    int Enter(wxDialog* dialog) override {
        open.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        const auto it = std::find(open.rbegin(), open.rend(), dialog);
        if (it != open.rend()) open.erase(std::next(it).base());
    }
};

OpenModalDialogs& ModalDialogs() {
    static OpenModalDialogs* hook = [] {
        auto* h = new OpenModalDialogs;  // lives as long as the program
        h->Register();
        return h;
    }();
    return *hook;
}

}  // namespace

CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, "NimbarCheck", wxDefaultPosition, wxSize(1100, 720)), m_closeTimer(this),
      m_closeBeat(this), m_resumeTimer(this), m_dialogsTimer(this), m_reloadTimer(this), m_saveTimer(this),
      m_consoleLogTimer(this) {
    g_pMainFrame = this;
    ModalDialogs();  // counted from the first dialog on
    BuildMenus();
    BuildAccelerators();
    BuildToolBar();
    BuildStatusBar();
    BuildPanes();
    // The caption: [Name] Title of the start-up file, " - ", the program's name and version.
    SetProgramFileVersion(GetOwnFileVersion());
    SetTitle(ToWx(GetMainWindowCaption()));
    m_tray = std::make_unique<CTrayIcons>(this);
    SetBurnWindowHiddenHandler([this] { ShowBurnTrayIcon(); });
    SetBlockedIcon();
    Centre();
    m_normalRect = GetRect();
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_MENU, &CMainFrame::OnCommand, this);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateUI, this);
    Bind(wxEVT_TOOL_DROPDOWN, &CMainFrame::OnDropDown, this);
    Bind(wxEVT_ICONIZE, &CMainFrame::OnIconize, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) { OnSizeOrMove(e); });
    Bind(wxEVT_MOVE, [this](wxMoveEvent& e) { OnSizeOrMove(e); });
    Bind(wxEVT_TIMER, &CMainFrame::OnCloseWait, this, m_closeTimer.GetId());
    Bind(wxEVT_TIMER, [](wxTimerEvent&) { plat::KeepCloseGoing(kQuitNowBound); }, m_closeBeat.GetId());
    Bind(wxEVT_TIMER, &CMainFrame::OnDialogsEnded, this, m_dialogsTimer.GetId());
    Bind(wxEVT_TIMER, &CMainFrame::OnReloadWait, this, m_reloadTimer.GetId());
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ResumeTasks(); }, m_resumeTimer.GetId());
    Bind(wxEVT_TIMER, &CMainFrame::OnSaveWait, this, m_saveTimer.GetId());
    Bind(wxEVT_TIMER, &CMainFrame::OnConsoleLogWait, this, m_consoleLogTimer.GetId());
    // The menus open now: a key they take (Escape closing one) is theirs.
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
        m_openMenus.insert(e.GetMenu());
        e.Skip();
    });
    Bind(wxEVT_MENU_CLOSE, &CMainFrame::OnMenuClosed, this);
    // The change log and the help page beside the program.
    const std::string folder = GetExeFolder();
    std::string why;
    if (!BinRes::ExtractToFile("TXT", folder, kChangeLogFile, kChangeLogResource, &why))
        AddLogLine(MakeRedText("The change log " + folder + kChangeLogFile + " is not written (" + why + ")"));
    if (!BinRes::ExtractToFile("HELP", folder, kHelpFile, kHelpResource, &why))
        AddLogLine(MakeRedText("The help page " + folder + kHelpFile + " is not written (" + why + ")"));
    plat::NoteOwnPlace(plat::NativePath(folder + kChangeLogFile), "the program's change log");
    plat::NoteOwnPlace(plat::NativePath(folder + kHelpFile), "the program's help page");
}

CMainFrame::~CMainFrame() {
    SetBurnWindowHiddenHandler(nullptr);
    m_closeTimer.Stop();
    m_closeBeat.Stop();
    m_resumeTimer.Stop();
    m_reloadTimer.Stop();
    m_saveTimer.Stop();
    m_consoleLogTimer.Stop();
    g_pMainFrame = nullptr;
}

// ---------------------------------------------------------------- menus ----

void CMainFrame::BuildMenus() {
    auto* file = new wxMenu;
    // (Esc asks first: its key is the frame's, not the item's.)
    file->Append(ID_STOP_PROCESSING, "Stop Processing", "Stop the running task and drop the queued ones");
    file->AppendSeparator();
    file->Append(ID_APP_EXIT, "E&xit", "Quit NimbarCheck");

    auto* settings = new wxMenu;
    settings->Append(ID_PREFERENCES, "Preferences");
    settings->Append(ID_CHANGE_MIRC_PATH, "Change &mIRC path");
    auto* edit = new wxMenu;
    edit->Append(ID_MARK_ALL, "Mark all\tCtrl+A");
    edit->Append(ID_INVERT_MARKED, "Invert marked\tCtrl+I");
    edit->Append(ID_SELECT_ALL, "Select all\tCtrl+Shift+A");
    edit->AppendSeparator();
    edit->AppendSubMenu(settings, "Settings");

    auto* toolbar = new wxMenu;
    toolbar->AppendCheckItem(ID_VIEW_TOOLBAR, "&Toolbar");
    toolbar->AppendCheckItem(ID_SHOW_TEXT_LABELS, "Show text labels");
    auto* view = new wxMenu;
    view->AppendSubMenu(toolbar, "Toolbar");
    view->AppendCheckItem(ID_VIEW_STATUS_BAR, "&Status Bar");
    view->AppendCheckItem(ID_SIZE_BAR, "Collectionsize bar");
    view->AppendSeparator();
    view->AppendCheckItem(ID_SHOW_BURNED, "Show burned collections\tCtrl+B");
    view->AppendCheckItem(ID_SHOW_ONLINE, "Show online collections\tCtrl+L");
    view->AppendCheckItem(ID_SHOW_OFFLINE, "Show offline collections\tCtrl+O");
    view->AppendCheckItem(ID_SHOW_UNSET, "Show not set up collections\tCtrl+U");
    view->AppendSeparator();
    view->Append(ID_REFRESH, "Refresh\tCtrl+R");
    view->AppendCheckItem(ID_FIND, "Find\tCtrl+F");
    view->Append(ID_AUTO_SETUP_SERIES, "Auto setup series");
    view->AppendSeparator();
    view->AppendCheckItem(ID_ALWAYS_ON_TOP, "&Always on top");

    auto* loadAtStart = new wxMenu;
    loadAtStart->Append(ID_LOAD_ALL, "All");
    loadAtStart->Append(ID_LOAD_NONE, "None");
    loadAtStart->Append(ID_LOAD_AUTO, "Auto select");
    auto* colls = new wxMenu;
    colls->Append(ID_CHECK, "Check\tF5", "Check marked collections");
    colls->Append(ID_LEECH, "Leech\tShift+F5", "Check and leech marked collections");
    colls->Append(ID_GET_CSV, "Get CSV\tF7");
    colls->Append(ID_HUNT, "Hunt\tF6");
    colls->Append(ID_BURN, "Burn");
    colls->AppendSeparator();
    colls->Append(ID_NEW_CSVS, "Check for new CSVs");
    colls->Append(ID_EXPORT_CSV, "Export view to CSV");
    colls->Append(ID_EXPORT_XML, "Export view to XML/Excel");
    colls->Append(ID_BACKUP_STATUS, "Show backup status");
    colls->Append(ID_COUNTLOOM, "Download Countloom info");
    colls->Append(ID_HTML_REPORT, "Make HTML report");
    colls->Append(ID_MOVE_ALL_CSVS, "Move ALL CSVs and reports to default location");
    colls->Append(ID_DELETE_OFFLINE_REPORTS, "Delete ALL offline reports");
    colls->AppendSeparator();
    colls->Append(ID_RELOAD_TRIGGERS, "Reload triggers");
    colls->Append(ID_DOWNLOAD_TRIGGERS, "Download and update triggers");
    // Switched off by design; the help text says why where a greyed item shows it.
    colls->Append(ID_UPDATE_TRIGGERS, "Update triggers\tCtrl+Alt+Shift+U",
                  "Switched off: the triggers are updated with \"Download and update triggers\"");
    colls->AppendCheckItem(ID_BLOCK_NEW_LEECHES, "Block new leeches");
    colls->AppendSubMenu(loadAtStart, "Load at startup");
    colls->AppendSeparator();
    colls->Append(ID_CLEANUP_REPAIR, "Clean-up repair directory", "Switched off by design");
    colls->Append(ID_CLEANUP_CACHE, "Clean-up cache directory", "Switched off by design");
    colls->Append(ID_FIX_RECHECK, "Fix \"Collections need recheck\" problems", "Switched off by design");

    auto* tools = new wxMenu;
    tools->Append(ID_MAKE_CSV_FOR_DIR, "Make CSV for directory");
    tools->Append(ID_DELETE_EMPTY_DIRS, "Delete empty directories\tF8");
    tools->Append(ID_VERIFY_BURN, "Verify burn");
    tools->Append(ID_COMPARE_TRIGGERS, "Compare trigger files");
    tools->Append(ID_MASS_FILL, "Mass fill\tCtrl+Alt+Shift+M");
    tools->Append(ID_SPACE_MANAGER, "Simple collection manager");

    auto* help = new wxMenu;
    help->Append(ID_HELP_TOPICS, "Contents\tF1");
    help->Append(ID_WHATS_NEW, "Whats new");
    help->Append(ID_NEW_VERSION, "No info about new version - Check now");
    help->AppendCheckItem(ID_DEBUG_CONSOLE, "Show Debug console");
    help->AppendSeparator();
    help->Append(ID_ABOUT, "&About NimbarCheck...");

    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(edit, "&Edit");
    bar->Append(view, "&View");
    bar->Append(colls, "&Collection");
    bar->Append(tools, "&Tools");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
}

void CMainFrame::BuildAccelerators() {
    // Keys beyond the one shown on each menu item.
    wxAcceleratorEntry keys[] = {
        {wxACCEL_NORMAL, WXK_ESCAPE, ID_STOP_BY_KEY},
        {wxACCEL_CTRL, 'N', ID_SHOW_UNSET},
        {wxACCEL_NORMAL, WXK_F9, ID_GOTO},
        {wxACCEL_CTRL, 'H', ID_HUNT},
        {wxACCEL_SHIFT, WXK_F7, ID_LEECH_CSV},
        {wxACCEL_CTRL | wxACCEL_SHIFT, WXK_F12, ID_FAKE_VERIFY},
        {wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT, 'F', ID_SHOW_LOG},
        // The maintenance jobs' hidden commands.
        {wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT, 'S', ID_SYNC_ALL},
        {wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT, 'R', ID_RUN_FREE_SPACE},
        {wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT, 'I', ID_RUN_FIND_IDLE},
        {wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT, 'T', ID_REFRESH_LAST_DOWNLOAD},
        // The collection list's commands.
        {wxACCEL_ALT, 'X', IDC_EXPLORE},
        {wxACCEL_ALT, 'R', IDC_VIEW_REPORT},
        {wxACCEL_ALT, 'C', IDC_VIEW_CSV},
        {wxACCEL_CTRL, 'T', IDC_VIEW_TRIGGER},
        {wxACCEL_ALT, 'N', IDC_VIEW_NEW_FILES},
        {wxACCEL_ALT, 'B', IDC_BROWSE_VIEWER},
        {wxACCEL_ALT, WXK_RETURN, IDC_SETUP},
        {wxACCEL_CTRL | wxACCEL_SHIFT, WXK_F11, IDC_ADD_NEXT},
        {wxACCEL_NORMAL, WXK_F3, IDC_AUTOHUNT_MARKED},
        {wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT, WXK_F2, IDC_MOVE_CSV_DEFAULT},
        {wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT, 'N', ID_COLL_NUKE_CUSTOM},
    };
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));
}

void CMainFrame::BuildToolBar() {
    wxToolBar* tb = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT, ID_VIEW_TOOLBAR);
    const wxSize sz(24, 24);
    tb->AddTool(ID_STOP_PROCESSING, "Stop", wxArtProvider::GetBitmap(wxART_CROSS_MARK, wxART_TOOLBAR, sz),
                "Stop processing");
    tb->AddTool(ID_CHECK, "Check", wxArtProvider::GetBitmap(wxART_TICK_MARK, wxART_TOOLBAR, sz),
                "Check marked collections", wxITEM_DROPDOWN);
    tb->AddTool(ID_LEECH, "Leech", wxArtProvider::GetBitmap(wxART_GO_DOWN, wxART_TOOLBAR, sz),
                "Check and leech marked collections");
    tb->AddTool(ID_GET_CSV, "Get CSV", wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_TOOLBAR, sz),
                "Get new CSVs", wxITEM_DROPDOWN);
    tb->AddTool(ID_HUNT, "Hunt", wxArtProvider::GetBitmap(wxART_FIND, wxART_TOOLBAR, sz), "Hunt missing files");
    tb->AddTool(ID_BURN, "Burn", wxArtProvider::GetBitmap(wxART_CDROM, wxART_TOOLBAR, sz), "Burn collections");
    tb->AddSeparator();
    tb->AddTool(ID_HELP_TOPICS, "Help", wxArtProvider::GetBitmap(wxART_HELP, wxART_TOOLBAR, sz), "Help");
    auto* checkMenu = new wxMenu;
    checkMenu->Append(ID_CHECK_MENU, "Check");
    checkMenu->Append(ID_CHECK_NO_CACHE, "Without cache");
    checkMenu->Append(ID_CHECK_READ_ONLY, "Read only");
    tb->SetDropdownMenu(ID_CHECK, checkMenu);
    tb->SetDropdownMenu(ID_GET_CSV, MakeGetCsvMenu());
    tb->Realize();
    // Labels as the start-up file says ([Default] ShowToolbarText, default on).
    m_showLabels = ReadShowToolbarText();
    ApplyLabels();
}

wxMenu* CMainFrame::MakeGetCsvMenu() const {
    auto* menu = new wxMenu;
    menu->Append(ID_CSV_FROM_CHANNEL, "From default Nimbar channel");
    menu->Append(ID_CSV_FROM_HUNT_FOLDERS, "From CSV hunt folders");
    auto* sites = new wxMenu;
    // The switched-on repository sites in ascending priority, at most ten.
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) {
        CCSVSites list(doc->GetSettingsFolder() + "NB-csv-Reps.ini", false);
        for (int i = 0; i < list.GetCount() && i < 10; ++i)
            if (const CCSVSite* s = list.GetSite(i); s && s->enabled)
                sites->Append(ID_CSV_FROM_SITE_FIRST + i, ToWx(s->GetName()));
    }
    menu->AppendSubMenu(sites, "From repository (force download)");
    return menu;
}

void CMainFrame::ApplyLabels() {
    wxToolBar* tb = GetToolBar();
    if (!tb) return;
    tb->SetWindowStyleFlag(m_showLabels ? (tb->GetWindowStyleFlag() | wxTB_TEXT)
                                        : (tb->GetWindowStyleFlag() & ~wxTB_TEXT));
    tb->Realize();
    Layout();
}

void CMainFrame::BuildStatusBar() {
    // 0: messages ("Ready"); 1: the progress text; 2: the progress bar; 3: counters and speeds.
    // The panes take the widths their texts need (StatusPanes.h).
    auto* sb = new CStatusPanes(this, ID_VIEW_STATUS_BAR);
    SetStatusBar(sb);
    m_gauge = new wxGauge(sb, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_gauge->Hide();
    sb->SetGauge(m_gauge);
    SetStatusText("Ready", 0);
    SetStatusText("Ready", 1);
}

// ---------------------------------------------------------------- panes ----

void CMainFrame::BuildPanes() {
    m_splitA = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
    m_splitB = new wxSplitterWindow(m_splitA, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
    m_splitC = new wxSplitterWindow(m_splitA, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
    for (auto* s : {m_splitA, m_splitB, m_splitC}) s->SetMinimumPaneSize(kMinPane);

    m_tree = new CLeftView(m_splitB);
    m_collectionView = new CCollectionView(m_splitB, this);
    m_tree->onShow = [this](const std::string& key) {
        if (!key.empty()) m_collectionView->FillView(key);
    };
    m_tree->onGotoRow = [this](const std::string& name) { m_collectionView->SelectAfterFill(name); };
    m_tree->onReload = [this] { BroadcastHint(HINT_RELOADED, {}); };
    m_bottom = new CBottomView(m_splitC);
    m_bottom->selected = [this] { return m_collectionView->GetSelectedCollections(); };
    for (auto type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED})
        m_collectionView->GetList()->Bind(type, [this](wxListEvent& e) {
            if (!m_collectionView->GetList()->populating) m_bottom->SelectionChanged();
            e.Skip();
        });
    m_console = m_bottom->GetConsole();
    m_queueView = new CQueueView(m_splitC);

    // Default sizes: a 250-pixel tree, a bottom row of 150 pixels (a quarter
    // of a client area under 600 pixels), the task list a quarter wide.
    wxSize client = GetClientSize();
    if (client.y < 100) client = wxSize(1100, 600);
    const int h = client.y > 599 ? kBottomDefault : client.y / 4;
    m_splitB->SplitVertically(m_tree, m_collectionView, 250);
    m_splitC->SplitVertically(m_bottom, m_queueView, -(client.x / 4));
    m_splitA->SplitHorizontally(m_splitB, m_splitC, -h);
    m_splitA->SetSashGravity(1.0);
    m_splitC->SetSashGravity(1.0);
    m_splitA->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        if (m_panesPending) CallAfter([this] { ApplyPaneSizes(); });
    });
    BuildTree({});
}

void CMainFrame::ApplyPaneSizes() {
    if (!m_panesPending || closing || !IsShown() || IsIconized()) return;
    const wxSize area = m_splitA->GetClientSize();
    if (area.y < 200 || area.x < 400) return;  // not the window's real size yet
    const wxSize client = GetClientSize();
    int bottom = m_wantBottom >= 0 ? m_wantBottom : client.y > 599 ? kBottomDefault : client.y / 4;
    bottom = std::clamp(bottom, kMinPane, area.y - kMinPane);
    const int tasks = std::clamp(m_wantTasks >= 0 ? m_wantTasks : client.x / 4, kMinPane, area.x - kMinPane);
    m_splitB->SetSashPosition(std::clamp(m_wantTree, kMinPane, area.x - kMinPane));
    m_splitA->SetSashPosition(area.y - bottom);
    m_splitC->SetSashPosition(area.x - tasks);
    m_panesPending = false;
    if (m_trayWhenShown) MinimizeToTrayWhenShown();
}

void CMainFrame::MinimizeToTrayWhenShown() {
    m_trayWhenShown = true;
    if (m_panesPending) return;  // ApplyPaneSizes comes back here
    m_trayWhenShown = false;
    // The first paint: the window is on the screen (a window manager may
    // show it later than asked).
    m_splitA->Bind(wxEVT_PAINT, &CMainFrame::OnFirstPaintToTray, this);
    m_splitA->Refresh();
}

void CMainFrame::OnFirstPaintToTray(wxPaintEvent& e) {
    e.Skip();
    m_splitA->Unbind(wxEVT_PAINT, &CMainFrame::OnFirstPaintToTray, this);
    CallAfter([this] {
        if (closing) return;
        Iconize(true);
        MinimizeToTray();
    });
}

wxTreeCtrl* CMainFrame::GetTree() const { return m_tree; }

wxWindow* CMainFrame::GetLeftPane() const { return m_findMode && m_findForm ? m_findForm : m_tree; }

void CMainFrame::BuildTree(const std::vector<std::pair<std::string, std::string>>&) {
    if (GetNimbarDoc()) m_tree->Rebuild();
}

bool CMainFrame::SelectTreeKey(const std::string& key) { return m_tree->SelectKey(key); }

std::string CMainFrame::SelectedTreeKey() const { return m_tree->SelectedKey(); }

void CMainFrame::InitialUpdate(const std::vector<std::string>& startupMessages) {
    SayWhatTheLastCloseCouldNotWrite();
    // The Show switches as stored, and online collections always shown at start.
    ReadShowSwitches();
    m_collectionView->InitialUpdate(startupMessages);
    SetBlockedIcon();
    // The group shown when the program was closed; on a first start, all.
    m_tree->Rebuild();
    if (m_tree->SelectedKey().empty()) SelectTreeKey("ALL");
}

void CMainFrame::BroadcastHint(int hint, const std::string& collection) {
    if (hint == HINT_NEW_LOG) {
        DrainLog();
        return;
    }
    if (hint == HINT_TASK_APPENDED || hint == HINT_TASK_FINISHED || hint == HINT_QUEUE_CHANGED) {
        m_queueView->OnUpdate(hint);
        return;
    }
    if (hint == HINT_SHOW_BURN) {
        RestoreBurnWindow();
        return;
    }
    if (hint == HINT_VIRTUAL_GROUPS || hint == HINT_COMPARE_GROUP) {
        if (hint == HINT_VIRTUAL_GROUPS) m_tree->VirtualGroupsAdded();
        else m_tree->Rebuild(true);
        return;
    }
    if (hint == HINT_GOTO_TREE) {
        // The collection's trigger in the tree; its row selected once listed.
        CollRef c = coll::Find(collection);
        if (!c) return;
        const std::string key = c->GetTriggerPath();
        if (SelectedTreeKey() == key || !SelectTreeKey(key)) m_collectionView->OnUpdate(HINT_SELECT_ROW, collection);
        else m_collectionView->SelectAfterFill(collection);
        return;
    }
    if (hint == HINT_RELOADED) {
        SettingsRead();  // a load reads the settings anew
        m_bottom->ReadSizeBarSetting();
    }
    // The list lets go of its rows first; the rebuilt tree fills it again.
    m_collectionView->OnUpdate(hint, collection);
    if (hint == HINT_RELOADED || hint == HINT_CLEAR) BuildTree(TriggerNodes());
}

void CMainFrame::DrainLog() {
    while (auto entry = GetLogList().RemoveHead()) m_console->AddLine(entry->GetLine());
}

bool CMainFrame::WriteKeptChangesAtClose(std::chrono::milliseconds bound) {
    // (On the close's worker: nothing of the window is touched here.)
    if (const std::size_t kept = plat::ProfileKeptChanges(); kept > 0)
        GetLogList().AddText("Writing " + std::to_string(kept) + (kept == 1 ? " change" : " changes") +
                             " of the script's files kept for later (the files were busy) before the program ends");
    // Within the bound, when given: a write held for good (a dead disk)
    // keeps the close no longer.
    SayCloseStep("writing the changes kept for later");
    bool ended = true;
    if (bound > std::chrono::milliseconds::zero())
        ended = plat::RunCloseStepWithin("writing the changes kept for later", bound, [] { plat::StopProfileWriter(); });
    else
        plat::StopProfileWriter();
    // A change the close could not make is said in a console that is about
    // to go (once this worker has ended): it is kept for the next start as
    // well, which says it again.
    std::string notWritten;
    while (auto entry = GetLogList().RemoveHead()) {
        if (entry->GetText().find(kClosedBeforeWritten) != std::string::npos)
            notWritten += WithoutColourCodes(entry->GetText()) + "\r\n";
        std::lock_guard<std::mutex> lock(m_closeMutex);
        m_closeLines.push_back(std::move(entry));
    }
    if (!notWritten.empty()) {
        if (!AppendNotWrittenAtClose(notWritten))
            std::fprintf(stderr, "%s could not be written; not written at the close:\n%s",
                         plat::NativePath(NotWrittenAtClosePath()).c_str(), MessageInUtf8(notWritten).c_str());
    }
    return ended;
}

void CMainFrame::SayWhatTheLastCloseCouldNotWrite() {
    const std::string path = NotWrittenAtClosePath();
    plat::NoteOwnPlace(plat::NativePath(path), "the changes the program's last close could not make");
    std::string text;
    if (!ReadFileStart(path, kNotWrittenAtCloseCap, text) || text.empty()) return;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (!lines.empty())
        AddLogLine(MakeRedText("When the program last closed, " + std::to_string(lines.size()) +
                               (lines.size() == 1 ? " change was" : " changes were") +
                               " not written (the script's files were busy or could not be written, or a disk did "
                               "not answer):"));
    for (const std::string& line : lines) AddLogLine(MakeRedText(line));
    if (!plat::DeleteFile(path))
        AddLogLine(MakeRedText(path + " could not be removed: its lines may be said again at the next start"));
    DrainLog();
}

// ------------------------------------------------------------- commands ----

bool CMainFrame::IsCommandAvailable(int id) const {
    return WaitsForSettingsFolder(id).empty() && IsOfferedNow(id);
}

bool CMainFrame::IsOfferedNow(int id) const {
    if (DisabledForGood(id)) return false;
    switch (id) {
    case ID_PREFERENCES: return static_cast<bool>(GetModelHooks().preferencesDialog);
    case ID_SHOW_TEXT_LABELS: return GetToolBar() && GetToolBar()->IsShown();
    default: return true;
    }
}

void CMainFrame::OnUpdateUI(wxUpdateUIEvent& e) {
    const int id = e.GetId();
    // A window updating itself (the frame, a pane, a control) is no command:
    // it is never held back for want of the settings folder (the frame held
    // back would take every command with it, the reload that finds the
    // folder too). Menus and the tool bar's buttons are commands.
    wxObject* from = e.GetEventObject();
    const bool command = !wxDynamicCast(from, wxWindow) || wxDynamicCast(from, wxToolBar);
    e.Enable(command ? IsCommandAvailable(id) : IsOfferedNow(id));
    // A command held back for want of the settings folder says why in its
    // help (the status bar shows it); its own help is back once offered.
    if (wxMenuItem* item = GetMenuBar() ? GetMenuBar()->FindItem(id) : nullptr) {
        static std::map<int, wxString> ownHelp;
        const std::string why = WaitsForSettingsFolder(id);
        const auto own = ownHelp.find(id);
        if (!why.empty() && own == ownHelp.end()) {
            ownHelp.emplace(id, item->GetHelp());
            item->SetHelp(ToWx(why));
        } else if (why.empty() && own != ownHelp.end()) {
            item->SetHelp(own->second);
            ownHelp.erase(own);
        }
    }
    const ShowSwitches& f = GetShowSwitches();
    switch (id) {
    case ID_SHOW_BURNED: e.Check(f.burned); break;
    case ID_SHOW_ONLINE: e.Check(f.online); break;
    case ID_SHOW_OFFLINE: e.Check(f.offline); break;
    case ID_SHOW_UNSET: e.Check(f.unset); break;
    case ID_BLOCK_NEW_LEECHES: e.Check(GetProgramSettings().noNewLeeches); break;
    case ID_SHOW_TEXT_LABELS: e.Check(m_showLabels); break;
    case ID_VIEW_TOOLBAR: e.Check(GetToolBar() && GetToolBar()->IsShown()); break;
    case ID_VIEW_STATUS_BAR: e.Check(GetStatusBar() && GetStatusBar()->IsShown()); break;
    case ID_FIND: e.Check(m_findMode); break;
    case ID_ALWAYS_ON_TOP: e.Check(m_alwaysOnTop); break;
    case ID_DEBUG_CONSOLE: e.Check(m_debugConsoleShown); break;
    case ID_NEW_VERSION: e.SetText(ToWx(NewVersionMenuText())); break;  // the text by the update state
    case ID_SIZE_BAR: {
        CNimbarCheckDoc* doc = GetNimbarDoc();
        e.Check(doc && doc->showSizeBar);
        break;
    }
    default: break;
    }
}

void CMainFrame::OnCommand(wxCommandEvent& e) {
    // The tool bar's drop-down menus and the keys arrive here as well; a
    // command that is not available now does nothing.
    // The toolkit hands the frame's keys the Escape meant for an open menu
    // of its bar: left unhandled, it closes the menu and asks nothing.
    if (e.GetId() == ID_STOP_BY_KEY && !m_openMenus.empty()) {
        e.Skip();
        return;
    }
    if (!RunCommand(e.GetId()) && !m_collectionView->RunCollectionCommand(e.GetId())) e.Skip();
}

bool CMainFrame::RunCommand(int id) {
    if (!IsCommandAvailable(id)) {
        // (a key or the tool bar): said when it is for want of the settings folder
        if (const std::string why = WaitsForSettingsFolder(id); !why.empty()) {
            AddLogLine(MakeRedText(why));
            NotifyLog();
        }
        return true;
    }
    const bool shift = wxGetKeyState(WXK_SHIFT);
    const bool ctrl = wxGetKeyState(WXK_CONTROL);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // The commands on the marked collections say so when none is marked.
    if (const char* what = MarkedCommandAction(id); what && m_collectionView->GetMarked().empty()) {
        AddLogLine(std::string("No collection is marked: there is nothing to ") + what +
                   ". Tick the collections first.");
        NotifyLog();
        return true;
    }
    switch (id) {
    case ID_STOP_PROCESSING: OnStopProcessing(); break;
    case ID_STOP_BY_KEY: StopProcessingByKey(); break;
    case ID_CHECK:
    case ID_CHECK_MENU: m_collectionView->CheckSelected(false, false, false, shift, ctrl); break;
    case ID_CHECK_NO_CACHE: m_collectionView->CheckSelected(false, true, false, shift, ctrl); break;
    case ID_CHECK_READ_ONLY: m_collectionView->CheckSelected(false, false, true, shift, ctrl); break;
    case ID_LEECH: m_collectionView->CheckSelected(true, false, false, shift, ctrl); break;
    case ID_HUNT: HuntSelected(m_collectionView->GetMarked()); break;
    case ID_GET_CSV: UpdateCSV(m_collectionView->GetMarked(), false, CSV_FROM_REPOSITORY, false, -1, ctrl, shift); break;
    case ID_LEECH_CSV: UpdateCSV(m_collectionView->GetMarked(), true, CSV_FROM_REPOSITORY, false, -1, ctrl, shift); break;
    case ID_CSV_FROM_CHANNEL: UpdateCSV(m_collectionView->GetMarked(), false, CSV_FROM_CHANNEL, false, -1, ctrl, shift); break;
    case ID_CSV_FROM_HUNT_FOLDERS:
        UpdateCSV(m_collectionView->GetMarked(), false, CSV_FROM_HUNT_FOLDERS, false, -1, ctrl, shift);
        break;
    case ID_CSV_FROM_SITE_FIRST ... ID_CSV_FROM_SITE_LAST:
        UpdateCSV(m_collectionView->GetMarked(), false, CSV_FROM_CHOSEN_SITE, true, id - ID_CSV_FROM_SITE_FIRST, ctrl,
                  shift);
        break;
    case ID_NEW_CSVS: GetNewCSVs(shift && ctrl); break;
    case ID_EXPORT_CSV: m_collectionView->ExportViewCSV(); break;
    case ID_EXPORT_XML: m_collectionView->ExportView(); break;
    case ID_BACKUP_STATUS: CalculateCompleteBurned(); break;
    case ID_COUNTLOOM: StartRefreshStats(); break;
    case ID_HTML_REPORT: QueueCollectionReport(shift); break;
    case ID_AUTO_SETUP_SERIES: LogAutoSetupSeries(); break;
    case ID_DELETE_EMPTY_DIRS: DeleteEmptyDirectories(); break;
    case ID_NEW_VERSION: RunNewVersionCommand(); break;
    case ID_SYNC_ALL: SyncAllCollections(); break;
    case ID_RUN_FREE_SPACE: QueueFreeSpaceManager(); break;
    case ID_RUN_FIND_IDLE: RunFindIdleForFirstNetwork(); break;
    case ID_REFRESH_LAST_DOWNLOAD: DoStartRefreshLastDownload(); break;
    case ID_BURN: BurnMarkedCollections(false); break;
    case ID_MARK_ALL: m_collectionView->MarkAll(); break;
    case ID_INVERT_MARKED: m_collectionView->InvertSelection(); break;
    case ID_SELECT_ALL: m_collectionView->SelectAll(); break;
    case ID_GOTO: m_collectionView->OnGoto(); break;
    case ID_APP_EXIT:
    case ID_TRAY_EXIT: Close(); break;
    case ID_SHOW_TEXT_LABELS:
        m_showLabels = !m_showLabels;
        WriteShowToolbarText(m_showLabels);
        ApplyLabels();
        break;
    case ID_VIEW_TOOLBAR:
        if (GetToolBar()) GetToolBar()->Show(!GetToolBar()->IsShown());
        SendSizeEvent();
        break;
    case ID_VIEW_STATUS_BAR:
        if (GetStatusBar()) GetStatusBar()->Show(!GetStatusBar()->IsShown());
        SendSizeEvent();
        break;
    case ID_SHOW_BURNED:
    case ID_SHOW_ONLINE:
    case ID_SHOW_OFFLINE:
    case ID_SHOW_UNSET: ToggleShowFilter(id); break;
    case ID_REFRESH:
        RefreshWithCsvHunt = true;
        BroadcastHint(HINT_REFILL, {});
        RefreshWithCsvHunt = false;
        break;
    case ID_FIND: OnFind(); break;
    case ID_MAKE_CSV_FOR_DIR: MakeCsvForDirectory(m_collectionView); break;
    case ID_SIZE_BAR: m_bottom->ToggleSizeBar(); break;
    case ID_ALWAYS_ON_TOP:
        m_alwaysOnTop = !m_alwaysOnTop;
        SetWindowStyleFlag(m_alwaysOnTop ? (GetWindowStyleFlag() | wxSTAY_ON_TOP)
                                         : (GetWindowStyleFlag() & ~wxSTAY_ON_TOP));
        break;
    case ID_RELOAD_TRIGGERS: ReloadTriggers(); break;
    case ID_DOWNLOAD_TRIGGERS:
        if (doc) RequestTriggerDownload(*doc);
        break;
    case ID_BLOCK_NEW_LEECHES:
        ToggleNoNewLeeches();
        SetBlockedIcon();
        break;
    case ID_LOAD_ALL:
    case ID_LOAD_NONE:
    case ID_LOAD_AUTO: LoadAtStartup(id); break;
    case ID_PREFERENCES:
        // Nothing while a task runs (the document takes the task-running lock).
        if (doc && doc->OpenPreferences(true)) {
            GetProgramSettings().minimizeToTray = doc->minimizeToTray ? 1 : 0;
            BuildPluginMenu();
        }
        break;
    case ID_CHANGE_MIRC_PATH:
        if (doc && !doc->ChangeMircPath())
            GetWxBridge().MessageBox("Could not use that directory as mirc dir", "NimbarCheck", MB_OK);
        break;
    case ID_HELP_TOPICS: WriteAndOpen("HELP", kHelpResource, kHelpFile); break;
    case ID_WHATS_NEW: WriteAndOpen("TXT", kChangeLogResource, kChangeLogFile); break;
    case ID_SHOW_LOG: NotifyLog(); break;
    case ID_DEBUG_CONSOLE: ToggleDebugConsole(); break;
    case ID_PLUGIN_FIRST ... ID_PLUGIN_LAST:
        // A plug-in's tool entry: its event runs as a task with the two folders.
        if (doc) LaunchFireEvent(id - kPluginCommandBase, doc->GetScriptFolder(), doc->GetTriggerFolder(), nullptr);
        break;
    case ID_VERIFY_BURN: RunVerifyBurn(this); break;
    case ID_SPACE_MANAGER: RunSpaceManagerDialog(this); break;
    case ID_COMPARE_TRIGGERS:
        if (doc) RunCompareTriggersDialog(this, doc->GetScriptFolder());
        break;
    case ID_ABOUT: {
        CAboutDlg about(this);
        about.ShowModal();
        break;
    }
    case ID_MINIMIZE_TO_TRAY:
        Iconize(true);
        MinimizeToTray();
        break;
    case ID_MASS_FILL: RunMassFill(this); break;
    case ID_TRAY_RESTORE: RestoreFromTray(); break;
    case ID_BURN_TRAY_RESTORE: RestoreBurnWindow(); break;
    default: return HandleCollectionCommand(id);  // the collection list's, or none
    }
    return true;
}

const char* CMainFrame::MarkedCommandAction(int id) {
    switch (id) {
    case ID_CHECK:
    case ID_CHECK_MENU:
    case ID_CHECK_NO_CACHE:
    case ID_CHECK_READ_ONLY: return "check";
    case ID_LEECH: return "leech";
    case ID_HUNT: return "hunt";
    case ID_GET_CSV:
    case ID_LEECH_CSV:
    case ID_CSV_FROM_CHANNEL:
    case ID_CSV_FROM_HUNT_FOLDERS:
    case ID_CSV_FROM_SITE_FIRST ... ID_CSV_FROM_SITE_LAST: return "get a CSV for";
    default: return nullptr;
    }
}

void CMainFrame::ToggleShowFilter(int id) {
    const ShowSwitches& f = GetShowSwitches();
    const bool on = id == ID_SHOW_BURNED ? f.burned : id == ID_SHOW_ONLINE ? f.online : id == ID_SHOW_OFFLINE ? f.offline : f.unset;
    WriteShowSwitch(id == ID_SHOW_BURNED    ? "ShowBurned"
                    : id == ID_SHOW_ONLINE  ? "ShowOnline"
                    : id == ID_SHOW_OFFLINE ? "ShowOffline"
                                            : "ShowUnset",
                    !on);
    BroadcastHint(HINT_REFILL, {});
}

void CMainFrame::ReloadTriggers(bool asked) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    // Only while no task runs; the window thread never waits for one: while
    // a task runs the reload is kept and made once it has ended.
    CWriteLock running(TaskRunLock, CWriteLock::TryOnly{});
    if (!running.IsLocked()) {
        if (asked) {
            AddLogLine("A task is running: the triggers are reloaded once it has ended");
            NotifyLog();
        }
        if (!m_reloadTimer.IsRunning()) m_reloadTimer.Start(200);
        return;
    }
    m_reloadTimer.Stop();
    if (m_findMode) OnFind();
    Refresh();
    Update();
    doc->ReloadTriggers();
    BuildTree(TriggerNodes());
    SelectTreeKey("ALL");
}

void CMainFrame::ReloadTriggersUnasked() {
    if (closing) return;
    // Not under a modal dialog (it may hold a record): the wait's timer makes it once the window is free.
    if (!IsEnabled()) {
        if (!m_reloadTimer.IsRunning()) m_reloadTimer.Start(200);
        return;
    }
    ReloadTriggers(false);
}

void CMainFrame::LoadAtStartup(int id) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    const std::vector<std::string> notLoaded = SetLoadAtStartup(
        *doc, id == ID_LOAD_ALL ? StartupLoad::All : id == ID_LOAD_NONE ? StartupLoad::None : StartupLoad::Auto);
    if (id == ID_LOAD_ALL) GetLogList().AddText("All collections will be loaded at next startup");
    else if (id == ID_LOAD_NONE) GetLogList().AddText("No collections will be loaded at next startup");
    else {
        if (!notLoaded.empty()) {
            GetLogList().AddText(MakeBlueText(
                notLoaded.size() == 1 ? std::string("this triggersfile will not be loaded at next startup:")
                                      : "These " + std::to_string(notLoaded.size()) +
                                            " triggersfiles will not be loaded at next startup:"));
            LogJoinedBlue(notLoaded);
        }
        GetLogList().AddText("Auto select done");
    }
    NotifyLog();
}

void CMainFrame::LogAutoSetupSeries() {
    std::vector<std::string> entries;
    const CParseIt parts(SeriesAttrib().GetList(), ",");
    for (int i = 1; i <= parts.GetCount(); ++i)
        if (const std::string entry = TrimBlanks(parts.GetField(i).value); !entry.empty()) entries.push_back(entry);
    if (entries.empty()) return;
    GetLogList().AddText(MakeBlueText("Auto setup series : "));
    LogJoinedBlue(entries);
    NotifyLog();
}

void CMainFrame::DeleteEmptyDirectories() {
    CHuntDirectoriesDlg dlg(this, FolderListKind::RemoveEmpty);
    dlg.SetName("removeempty");
    if (dlg.ShowModal() != wxID_OK) return;
    // On the task thread: never a collection's folder, the IRC client's or
    // its work folders; the count is logged there.
    if (dlg.m_folders.empty()) {
        GetLogList().AddText("Removed 0 empty directories");
        NotifyLog();
    } else if (!QueueRemoveEmptyFolders(dlg.m_folders)) {
        AddLogLine(MakeRedText("Empty directories not removed: no task is taken while the program restarts"));
    }
}

void CMainFrame::WriteAndOpen(const char* type, int resource, const std::string& fileName) {
    const std::string folder = GetExeFolder();
    std::string why;
    if (!BinRes::ExtractToFile(type, folder, fileName, resource, &why)) {
        AddLogLine(MakeRedText("Could not write " + folder + fileName + " (" + why + ")"));
        return;
    }
    OpenWithDesktop(folder + fileName);
}

void CMainFrame::OnDropDown(wxCommandEvent& e) {
    if (e.GetId() == ID_GET_CSV && GetToolBar()) {
        // The repository sites are read anew each time the menu opens.
        GetToolBar()->SetDropdownMenu(ID_GET_CSV, MakeGetCsvMenu());
    }
    e.Skip();  // the tool bar shows the drop-down menu set on the tool
}

void CMainFrame::BuildPluginMenu() {
    // The Tools menu's "Plugins" popup: the tool entries of the loaded plug-ins.
    RebuildPluginsMenu(this);
    SetBlockedIcon();
}

void CMainFrame::SetBlockedIcon() { SetIcons(ProgramIcons(GetProgramSettings().noNewLeeches ? 400 : 128)); }

void CMainFrame::UpdateTitle() {
    // The tray icons made from now on take the new title in their tool tip.
    SetTitle(ToWx(GetMainWindowCaption()));
}

// ------------------------------------------------------------ find mode ----

void CMainFrame::OnFind() {
    const bool entering = !m_findMode;
    m_findMode = entering;
    // The list knows first: leaving, the rebuilt tree fills it for the group
    // it shows, not with the search's (emptied) hits.
    m_collectionView->OnFind(m_findMode);
    const int width = m_splitB->GetSashPosition();
    wxWindow* old = m_splitB->GetWindow1();
    if (entering) {
        m_findForm = MakeSearchForm(m_splitB);
        m_splitB->ReplaceWindow(old, m_findForm);
        m_tree->Hide();
    } else {
        if (CNimbarCheckDoc* doc = GetNimbarDoc()) doc->shownCollections.clear();
        m_splitB->ReplaceWindow(old, m_tree);
        m_tree->Show();
        if (m_findForm) m_findForm->Destroy();
        m_findForm = nullptr;
        BroadcastHint(HINT_CLEAR, {});
    }
    m_splitB->SetSashPosition(width);
}

// ------------------------------------------------------------------ tray ----

void CMainFrame::OnIconize(wxIconizeEvent& e) {
    e.Skip();
    if (e.IsIconized() && GetProgramSettings().minimizeToTray && !closing) CallAfter([this] { MinimizeToTray(); });
}

void CMainFrame::MinimizeToTray() {
    // Where the desktop shows no tray icons the window stays minimised on
    // the taskbar: hidden, it could not be brought back.
    if (!m_tray->ShowMinimizeIcon(GetProgramSettings().noNewLeeches)) {
        if (!IsIconized()) Iconize(true);
        return;
    }
    HideKeepingPlacement();
}

void CMainFrame::RestoreFromTray() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (doc && !doc->AskPassword()) return;  // stays in the tray
    m_tray->RemoveMinimizeIcon();
    Show();
    Iconize(false);
    Raise();
}

bool CMainFrame::IsInTray() const { return m_tray && m_tray->HasMinimizeIcon() && !IsShown(); }

void CMainFrame::ShowBurnTrayIcon() {
    // Where the desktop shows no tray icon the burn window stays: hidden, it
    // could not be brought back.
    if (!m_tray->ShowBurnIcon()) return;
    BroadcastHint(HINT_HIDE_BURN, {});
}

void CMainFrame::RestoreBurnWindow() {
    m_tray->RemoveBurnIcon();
    m_collectionView->OnUpdate(HINT_SHOW_BURN, {});
}

// ---------------------------------------------------------------- console ----

void CMainFrame::ToggleDebugConsole() {
    m_debugConsoleShown = !m_debugConsoleShown;
    CDebugConsole& console = GetDebugConsole();
    if (m_debugConsoleShown && !console.Exists()) {
        // Its close box is the menu item's "off".
        if (!m_debugWindow)
            m_debugWindow = std::make_unique<DebugConsoleFrame>([this] {
                if (m_debugConsoleShown) ToggleDebugConsole();
            });
        console.SetWindow(m_debugWindow.get());
        console.Create("NMC Debug console");
    }
    if (console.Exists()) console.ShowWindow(m_debugConsoleShown);
    WriteDebugConsoleShown(m_debugConsoleShown);
}

// ----------------------------------------------------------------- close ----

bool CMainFrame::WaitForDialogs(std::function<void()> then) {
    if (ModalDialogs().open.empty()) return false;
    m_afterDialogs = std::move(then);
    EndInnermostDialog();
    if (!m_dialogsTimer.IsRunning()) m_dialogsTimer.Start(50);
    return true;
}

void CMainFrame::EndInnermostDialog() {
    // Ended as if cancelled, once; a message box waits for its user's answer.
    wxDialog* innermost = ModalDialogs().open.back();
    if (innermost->IsModal() && !dynamic_cast<wxMessageDialogBase*>(innermost) && innermost != m_dialogEnded.get()) {
        m_dialogEnded = innermost;
        innermost->EndModal(wxID_CANCEL);
    }
}

void CMainFrame::OnDialogsEnded(wxTimerEvent&) {
    if (!ModalDialogs().open.empty()) {
        EndInnermostDialog();
        return;
    }
    // Back in the main loop (a dialog's caller may still run a loop of its own).
    if (wxTheApp && wxTheApp->GetMainLoop() && wxEventLoopBase::GetActive() != wxTheApp->GetMainLoop()) return;
    m_dialogsTimer.Stop();
    m_dialogEnded = nullptr;
    if (auto then = std::exchange(m_afterDialogs, {})) then();
}

void CMainFrame::BeatTheClose() {
    plat::KeepCloseGoing(kQuitNowBound);
    if (!m_closeBeat.IsRunning()) m_closeBeat.Start(250);
}

void CMainFrame::CloseRefused() {
    m_closeBeat.Stop();
    plat::KeepCloseGoing(std::chrono::milliseconds(0));
    plat::CloseStep("");
}

void CMainFrame::OnClose(wxCloseEvent& e) {
    if (closing) {
        e.Skip();
        return;
    }
    // A close given up a moment ago whose task thread is still to start
    // again: this close takes it as it is.
    m_resumeTimer.Stop();
    // The close's watch is armed at its first step, before any that may
    // wait on a task's thread: from here the window thread beats (a timer,
    // which runs in the questions' loops too), and should it stand still
    // longer than the bound, waiting on what a held thread keeps, the
    // program ends all the same, naming the step.
    BeatTheClose();
    // A close that comes while a modal dialog stands open (an update's
    // restart, the tray's Exit) runs inside that dialog's event loop: the
    // dialog ends first, and the close comes again from the main loop. The
    // Setup dialogs still to come are not opened.
    DropPendingSetups();
    if (const bool force = !e.CanVeto(); WaitForDialogs([this, force] { Close(force); })) {
        if (e.CanVeto()) e.Veto();
        return;
    }
    if (waitingForTask) {
        // A second close (or Quit now) while the task winds down: it has been
        // told to stop, so the program ends now, without freeing any record it
        // may still use, and within seconds whatever any thread does.
        plat::EndProcessWithin(kQuitNowBound, 0);
        FinishClose(!StopTaskQueueThread(std::chrono::milliseconds(0)));
        return;
    }
    // A burn would be cut off: ask; the answer No keeps the program running.
    plat::CloseStep("asking whether to close");
    if (IsBurnDialogOpen() && e.CanVeto() &&
        GetWxBridge().MessageBox("Burn dialog is open!\n\nClose anyway?", "NimbarCheck",
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
            IDYES) {
        CloseRefused();
        e.Veto();
        return;
    }
    // The follower of the script's download log stops first (it writes into
    // the checksum caches); it gets five seconds.
    plat::CloseStep("ending the download-log follower");
    ProgramSettings& settings = GetProgramSettings();
    const int smartCache = settings.useSmartCache;
    settings.useSmartCache = 0;
    const bool followerEnded = StopSmartCaching(5000, [] {
        plat::KeepCloseGoing(kQuitNowBound);
        GetWxBridge().ServePending();
    });
    // A running task or a follower still at work: ask; the answer No keeps
    // the program running (the follower starts again at the next tick), and
    // is the default: Return loses nothing.
    // The question stands only while the program is busy: once the task and
    // the follower have ended the box goes and the close goes on.
    plat::CloseStep("asking whether to close while busy");
    m_closeStoppedProcessing = false;
    if (IsTaskRunning() || !followerEnded) {
        const int answer = !e.CanVeto() ? IDYES
                                        : GetWxBridge().AskWhile(
                                              "NimbarCheck is busy!\n\nClose anyway?", "NimbarCheck",
                                              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
                                              [] {
                                                  // (A queue whose lock a task holds counts as not empty.)
                                                  bool empty = false;
                                                  return IsTaskRunning() || !TryIsTaskQueueEmpty(empty) || !empty ||
                                                         SmartCachingRunning.load();
                                              },
                                              "busy");
        if (answer != IDYES && answer != 0) {
            settings.useSmartCache = smartCache;
            CloseRefused();
            e.Veto();
            return;
        }
        if (answer == IDYES) {
            ProcessingEnabled = false;
            m_closeStoppedProcessing = true;
        }
    }
    // A download or upload under way ends at once.
    SetTransfersAborted(true);
    m_smartCacheBeforeClose = smartCache;
    // The running task gives up at its next test of the processing flag. The
    // window stays live meanwhile and says what it waits for; the document and
    // its records are freed only after the task thread has ended.
    plat::CloseStep("waiting for the running task to stop");
    if (StopTaskQueueThread(std::chrono::milliseconds(200), [] { GetWxBridge().ServePending(); })) {
        FinishClose(false);
        return;
    }
    if (!e.CanVeto()) {
        // The close cannot be refused (the session ends): a last wait, then
        // the end without freeing what a still running task may use.
        FinishClose(!StopTaskQueueThread(std::chrono::milliseconds(3000), [] { GetWxBridge().ServePending(); }));
        return;
    }
    e.Veto();
    waitingForTask = true;
    // What the close waits for, named: a copy under way is given up (its
    // source stays whole) at its next step.
    // (Unnamed while a task's thread holds the queue's lock: never waited for.)
    std::vector<std::string> tasks;
    TryTaskQueueNames(tasks);
    const std::string running = tasks.empty() ? std::string() : tasks.front();
    const std::string dropped = QueuedTasksText(tasks, true);
    AddLogLine("Closing: waiting for the running task" + (running.empty() ? std::string() : " (" + running + ")") +
               " to stop");
    SetStatusText(ToWx("Waiting for the running task to stop" + (running.empty() ? std::string() : ": " + running) +
                       "..."),
                  0);
    SetStatusText("Close again to quit at once", 1);
    SetTitle(ToWx(GetMainWindowCaption()) + " - waiting for the running task to stop");
    // The window goes at once; a small one says what the close waits for
    // and quits at once on a click of Quit now; closed, it brings this one
    // back and the program goes on.
    m_closingNotice = new CClosingNotice(
        GetScreenRect().GetPosition() + GetSize() / 2, [this] { Close(true); },
        [this] { CallAfter([this] { BackFromClose(); }); });
    // A move under way ends in opposite places: the notice says where each choice leaves it.
    const std::optional<MoveUnderWay> move = FileByFileMoveUnderWay();
    m_closingNotice->SetWaitingFor("It waits for the running task to stop" +
                                   (running.empty() ? std::string(".") : ": " + running + ".") +
                                   (move ? " " + MoveChoicesText(*move) : std::string()) +
                                   (dropped.empty() ? std::string()
                                                    : " The queued tasks do not run: " + dropped + "."));
    m_closingNotice->Show();
    // A start meanwhile says what this one still does.
    if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc && doc->instanceGuard)
        doc->instanceGuard->SayState("its window is closed and it waits for the running task to stop" +
                              (running.empty() ? std::string() : " (" + running + ")") +
                              (move ? "; the move of " + move->collection + " takes back the files moved so far"
                                    : std::string()));
    HideKeepingPlacement();
    m_closeTimer.Start(50);
}

void CMainFrame::BackFromClose() {
    if (closing || !waitingForTask) return;
    // The close is given up: the window comes back as it was, nothing more
    // is stopped (the task already told to stop ends as it does), what the
    // close ended starts again (the task thread, the queued tasks, the
    // follower at the scheduler's next tick, the transfers), and a later
    // close asks again.
    m_closeTimer.Stop();
    waitingForTask = false;
    ResumeTasks();
    if (m_closingNotice) std::exchange(m_closingNotice, nullptr)->Destroy();
    if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc && doc->instanceGuard) doc->instanceGuard->SayState("");
    GetProgramSettings().useSmartCache = m_smartCacheBeforeClose;
    SetTransfersAborted(false);
    SetTitle(ToWx(GetMainWindowCaption()));
    SetStatusText("", 0);
    SetStatusText("", 1);
    AddLogLine("Closing given up: the program goes on");
    NotifyLog();
    CloseRefused();
    Show();
    Raise();
}

void CMainFrame::OnMenuClosed(wxMenuEvent& e) {
    if (e.GetMenu()) m_openMenus.erase(e.GetMenu());
    else m_openMenus.clear();
    e.Skip();
}

void CMainFrame::ResumeTasks() {
    // The task thread the close stopped may still be on its way out: it is
    // looked at again a moment later, never waited for.
    if (closing || waitingForTask || ResumeTaskQueueThread(m_closeStoppedProcessing)) {
        m_resumeTimer.Stop();
        return;
    }
    if (!m_resumeTimer.IsRunning()) m_resumeTimer.Start(20);
}

std::string CMainFrame::QueuedTasksText(const std::vector<std::string>& tasks, bool firstRuns) {
    std::string text;
    for (size_t i = firstRuns ? 1 : 0; i < tasks.size(); ++i) text += (text.empty() ? "" : ", ") + tasks[i];
    return text;
}

void CMainFrame::StopProcessingByKey() {
    // A key is pressed by mistake more easily than a button: it stops work
    // only once the user says so, and No, the default, loses nothing. With
    // no task running nor waiting there is nothing to ask.
    bool empty = true;
    const bool queued = TryIsTaskQueueEmpty(empty) && !empty;
    if (!IsTaskRunning() && !queued) return;
    std::vector<std::string> tasks;
    TryTaskQueueNames(tasks);
    const std::string running = tasks.empty() ? std::string() : tasks.front();
    const std::optional<MoveUnderWay> move = FileByFileMoveUnderWay();
    const std::string text =
        "Stop processing?\n\nThe running task" + (running.empty() ? std::string() : " (" + running + ")") +
        " gives up and the queued tasks are dropped." +
        (move ? "\n\nThe move of " + move->collection + " takes back the files moved so far." : std::string());
    const int answer = GetWxBridge().AskWhile(
        text, "NimbarCheck", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
        [] {
            bool none = true;
            return IsTaskRunning() || (TryIsTaskQueueEmpty(none) && !none);
        },
        "stop");
    if (answer == IDYES) OnStopProcessing();
}

void CMainFrame::OnReloadWait(wxTimerEvent&) {
    // (Not under a modal dialog: the window is disabled while one shows.)
    if (closing || waitingForTask || IsTaskRunning() || !IsEnabled()) return;
    ReloadTriggers(false);
}

void CMainFrame::OnCloseWait(wxTimerEvent&) {
    GetWxBridge().ServePending();
    if (StopTaskQueueThread(std::chrono::milliseconds(0), [] { GetWxBridge().ServePending(); })) FinishClose(false);
}

void CMainFrame::FinishClose(bool keepRecords) {
    if (closing) return;
    plat::EndProcessWithin(keepRecords ? kQuitNowBound : kOrderlyCloseBound, 0);
    plat::CloseStep("closing the window");
    // A dialog opened while the close waited for the task ends first.
    if (WaitForDialogs([this, keepRecords] { FinishClose(keepRecords); })) return;
    m_closeTimer.Stop();
    m_resumeTimer.Stop();
    closing = true;
    taskThreadEnded = !keepRecords;
    // The tasks still queued never run: said in the console (and its log
    // file). With the task thread still at work its running task heads the
    // queue (unnamed while that thread holds the queue's lock).
    if (std::vector<std::string> left; TryTaskQueueNames(left)) {
        if (const std::string dropped = QueuedTasksText(left, keepRecords); !dropped.empty()) {
            AddLogLine(MakeRedText("Closing: the queued tasks are dropped: " + dropped));
            DrainLog();
        }
    }
    if (m_closingNotice) std::exchange(m_closingNotice, nullptr)->Destroy();
    // The window's settings are taken while it is there (written to disk
    // by the close's worker).
    SavePlacement();
    if (m_tray) m_tray->RemoveAll();
    // Nothing of the window reaches the document from here on: the worker
    // frees it.
    m_collectionView->StopSchedulerTick();
    // The window goes at once; what is left to finish (the settings, the
    // caches saved, the last writes, the document) touches disks, any of
    // which may not answer: a worker the close owns does it, while a small
    // window says so and the window thread goes on answering. Past its
    // bound the program ends all the same.
    const wxPoint centre = GetScreenRect().GetPosition() + GetSize() / 2;
    Hide();
    if (!keepRecords) GetWxBridge().Close();
    if (onClosing) onClosing();
    m_closingNotice = new CClosingNotice(centre, {}, {});
    m_closingNotice->SetSaving("It saves its files and ends by itself.");
    m_closingNotice->Show();
    m_savingSince = std::chrono::steady_clock::now();
    m_saving = std::make_unique<plat::OwnedThread>("close's saving");
    bool started = false;
    try {
        started = m_saving->Start([this, keepRecords] { SaveAtClose(keepRecords); });
    } catch (const std::system_error&) {
    }
    if (!started) {
        // No thread to be had: the work is done here (the watch still bounds it).
        SaveAtClose(keepRecords);
        EndSaving();
        return;
    }
    m_saveTimer.Start(50);
}

void CMainFrame::SayCloseStep(const std::string& step) {
    plat::CloseStep(step);
    std::lock_guard<std::mutex> lock(m_closeMutex);
    m_closeStepNow = step;
}

void CMainFrame::SaveAtClose(bool keepRecords) {
    // (On the close's worker: the window is hidden and its thread touches
    // neither the document nor the settings store meanwhile.)
    // Its writes of shared files wait for no other program's lock, as the
    // window thread's did: what cannot be made at once is kept, and has its
    // last tries in the steps below.
    plat::MarkProfileWindowThread();
    if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc && doc->instanceGuard)
        doc->instanceGuard->SayState("its window is closed and it saves its files");
    SayCloseStep("saving the window's settings");
    m_tree->SaveLastShown();
    m_collectionView->GetList()->SaveColumnLayout();
    // The settings store is written now and let go: the window's end (its
    // views save their layout as they go) then writes nothing more.
    wxConfigBase::DontCreateOnDemand();
    delete wxConfigBase::Set(nullptr);
    // The reads of list sizes left by the load end here.
    SayCloseStep("ending the reads of list sizes");
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) doc->StopListReads();
    if (onClosed) onClosed(keepRecords);
}

void CMainFrame::OnSaveWait(wxTimerEvent&) {
    if (m_savingNote) {
        // Past the bound: the note of what was not written is made, or has
        // had its time.
        if (m_savingNote->Running() &&
            std::chrono::steady_clock::now() - m_savingNoteSince < std::chrono::milliseconds(2000))
            return;
        plat::EndWithThreadStillRunning(m_saving->Name(), 0);
    }
    if (!m_saving->Running()) {
        EndSaving();
        return;
    }
    if (std::chrono::steady_clock::now() - m_savingSince >= kSavingBound) EndPastSavingBound();
}

void CMainFrame::EndSaving() {
    m_saveTimer.Stop();
    if (m_saving) m_saving->Join(std::chrono::milliseconds(0));
    // The lines the close's steps said, in the console (and its log file).
    std::vector<std::unique_ptr<CLogEntry>> lines;
    {
        std::lock_guard<std::mutex> lock(m_closeMutex);
        lines.swap(m_closeLines);
    }
    for (const auto& entry : lines) m_console->AddLine(entry->GetLine());
    DrainLog();
    // The console's log file takes its last lines on its writer's thread;
    // the window goes once they are written (it answers meanwhile).
    plat::CloseStep("writing the console's log file");
    m_console->EndLogFile();
    m_consoleLogSince = std::chrono::steady_clock::now();
    if (m_console->LogFileEnded()) {
        EndWindow();
        return;
    }
    m_consoleLogTimer.Start(20);
}

void CMainFrame::OnConsoleLogWait(wxTimerEvent&) {
    if (m_consoleLogNote) {
        // The note of what was not written is made, or has had its time: the
        // writer that a disk holds cannot be ended, and the program ends.
        if (m_consoleLogNote->Running() &&
            std::chrono::steady_clock::now() - m_consoleLogSince < std::chrono::milliseconds(1000))
            return;
        plat::EndWithThreadStillRunning("console log writer", 0);
    }
    if (m_console->LogFileEnded()) {
        m_consoleLogTimer.Stop();
        EndWindow();
        return;
    }
    if (std::chrono::steady_clock::now() - m_consoleLogSince < kConsoleLogBound) return;
    // Past its bound (a disk that does not answer): the lines it did not
    // write are said on standard error now and beside the console's log
    // files for the next start, as the close says what it could not write.
    const ConsoleLogWriter::Unwritten left = m_console->TakeUnwrittenLog();
    std::vector<std::string> said;
    if (!left.lines.empty())
        said.push_back(std::to_string(left.lines.size()) +
                       (left.lines.size() == 1 ? " line of the console was" : " lines of the console were") +
                       " not written to " + left.lines.front().first + " (a disk did not answer for " +
                       std::to_string(kConsoleLogBound.count() / 1000) + " s when the program closed)" +
                       (left.lines.size() > 10 ? "; the last 10:" : ":"));
    for (std::size_t i = left.lines.size() > 10 ? left.lines.size() - 10 : 0; i < left.lines.size(); ++i)
        said.push_back(WithoutColourCodes(left.lines[i].second));
    m_consoleLogSince = std::chrono::steady_clock::now();
    m_consoleLogNote = std::make_unique<plat::OwnedThread>("note of what the console's log file did not take");
    auto note = [said] { SayNotWrittenAtClose(said); };
    try {
        m_consoleLogNote->Start(note);
    } catch (const std::system_error&) {
        plat::EndWithThreadStillRunning("console log writer", 0);
    }
}

void CMainFrame::EndWindow() {
    plat::CloseStep("closing the window");
    if (m_closingNotice) std::exchange(m_closingNotice, nullptr)->Destroy();
    if (m_debugWindow) {
        GetDebugConsole().SetWindow(nullptr);
        m_debugWindow.reset();
    }
    Destroy();
}

void CMainFrame::EndPastSavingBound() {
    // The close's worker stands still in a step (a disk that does not
    // answer): the close ends without it, saying what was not done, on
    // standard error now and in the next start's console.
    std::string step;
    {
        std::lock_guard<std::mutex> lock(m_closeMutex);
        step = m_closeStepNow;
    }
    const std::string line = "The close ended before " + (step.empty() ? std::string("its last steps") : step) +
                             " had ended (a disk did not answer for " +
                             std::to_string(kSavingBound.count() / 1000) +
                             " s): what was to be written from then on was not written";
    m_savingNoteSince = std::chrono::steady_clock::now();
    m_savingNote = std::make_unique<plat::OwnedThread>("note of what the close did not write");
    auto note = [line] {
        // Each line on standard error, then beside the console's log files
        // for the next start (whose disk may not answer either).
        auto say = [](const std::string& text) { SayNotWrittenAtClose({text}); };
        say(line);
        // (The writer of the kept changes may stand still with its disk too:
        // this thread waits for it, the window thread does not.)
        if (const std::size_t kept = plat::ProfileKeptChanges(); kept > 0)
            say(std::to_string(kept) + (kept == 1 ? " change" : " changes") +
                " of the script's files kept for later " + (kept == 1 ? "was" : "were") +
                " not written: the close ended before it could be");
    };
    try {
        m_savingNote->Start(note);
    } catch (const std::system_error&) {
        plat::EndWithThreadStillRunning(m_saving->Name(), 0);
    }
}

// ------------------------------------------------------------- placement ----

void CMainFrame::OnSizeOrMove(wxEvent& e) {
    // The size the window has when it is neither maximised nor minimised:
    // the one to come back to after a maximised close.
    if (IsShown() && !IsMaximized() && !IsIconized()) m_normalRect = GetRect();
    e.Skip();
}

void CMainFrame::RestorePlacement() {
    wxConfigBase* cfg = wxConfigBase::Get();
    cfg->SetPath("/Configuration");
    long x, y, w, h, maximized = 0;
    if (cfg->Read("OldMFPosX", &x) && cfg->Read("OldMFPosY", &y) && cfg->Read("OldMFPosW", &w) &&
        cfg->Read("OldMFPosH", &h)) {
        cfg->Read("OldMFPosMax", &maximized);
        const wxRect r(x, y, w, h);
        // On a screen when its middle is (a frame's corner may lie a few
        // pixels off it; FitIntoWorkArea brings the rest in).
        const bool onMonitor = wxDisplay::GetFromPoint(wxPoint(x + w / 2, y + h / 2)) != wxNOT_FOUND;
        if (onMonitor && w > 100 && h > 100 && !wxGetKeyState(WXK_SHIFT)) {
            SetSize(r);
            m_normalRect = r;
            if (maximized) Maximize();
        }
    }
    FitIntoWorkArea();
    // Saved pane sizes: the tree's width, the bottom row's height and the
    // task list's width; each applies when it leaves a usable pane.
    long tree, bottom, tasks;
    if (cfg->Read("TreeWidth", &tree) && tree >= 0 && tree <= 2000) m_wantTree = static_cast<int>(tree);
    if (cfg->Read("BottomHeight", &bottom) && bottom >= 60 && bottom <= 2000) m_wantBottom = static_cast<int>(bottom);
    if (cfg->Read("TaskListWidth", &tasks) && tasks >= 60 && tasks <= 2000) m_wantTasks = static_cast<int>(tasks);
    cfg->SetPath("/");
    m_placementRestored = true;
    ApplyPaneSizes();
}

void CMainFrame::FitIntoWorkArea() {
    const int d = wxDisplay::GetFromWindow(this);
    const wxRect area = wxDisplay(d == wxNOT_FOUND ? 0u : static_cast<unsigned>(d)).GetClientArea();
    wxRect r = IsMaximized() ? m_normalRect : GetRect();
    if (area.IsEmpty() || area.Contains(r)) return;
    r.width = std::min(r.width, area.width);
    r.height = std::min(r.height, area.height);
    r.x = std::clamp(r.x, area.x, area.GetRight() - r.width + 1);
    r.y = std::clamp(r.y, area.y, area.GetBottom() - r.height + 1);
    m_normalRect = r;
    if (!IsMaximized()) SetSize(r);
}

CMainFrame::Placement CMainFrame::TakePlacement() const {
    Placement p;
    // The normal size is kept apart from the maximised state; a window
    // closed minimised reopens normal.
    p.normal = IsMaximized() || IsIconized() || !IsShown() ? m_normalRect : GetRect();
    p.maximized = IsMaximized();
    if (m_panesPending) {
        // Never shown at its real size: the sizes it was to take.
        p.tree = m_wantTree;
        p.bottom = m_wantBottom;
        p.tasks = m_wantTasks;
    } else {
        p.tree = m_splitB->GetSashPosition();
        p.bottom = m_splitA->GetClientSize().y - m_splitA->GetSashPosition();
        p.tasks = m_splitC->GetClientSize().x - m_splitC->GetSashPosition();
    }
    return p;
}

void CMainFrame::HideKeepingPlacement() {
    if (IsShown()) m_hiddenPlacement = TakePlacement();
    Hide();
}

void CMainFrame::SavePlacement() {
    const Placement p = !IsShown() && m_hiddenPlacement ? *m_hiddenPlacement : TakePlacement();
    wxConfigBase* cfg = wxConfigBase::Get();
    cfg->SetPath("/Configuration");
    cfg->Write("OldMFPosX", static_cast<long>(p.normal.x));
    cfg->Write("OldMFPosY", static_cast<long>(p.normal.y));
    cfg->Write("OldMFPosW", static_cast<long>(p.normal.width));
    cfg->Write("OldMFPosH", static_cast<long>(p.normal.height));
    cfg->Write("OldMFPosMax", p.maximized ? 1L : 0L);
    cfg->Write("TreeWidth", static_cast<long>(p.tree));
    if (p.bottom >= 0) cfg->Write("BottomHeight", static_cast<long>(p.bottom));
    if (p.tasks >= 0) cfg->Write("TaskListWidth", static_cast<long>(p.tasks));
    cfg->SetPath("/");
}
