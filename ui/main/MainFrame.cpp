#include "ui/main/MainFrame.h"
#include "foundation/TextUtils.h"
#include "model/ProgramVersion.h"

#include "ui/main/DocumentGlue.h"

#include "foundation/DebugConsole.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/ProfileIni.h"
#include "ui/main/DebugConsoleFrame.h"
#include "tasks/TaskQueue.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/main/CollectionView.h"
#include "ui/main/ConsoleView.h"
#include "ui/main/QueueView.h"
#include "ui/main/WxBridge.h"
#include "ui/main/WxText.h"

#include <wx/accel.h>
#include <wx/artprov.h>
#include <wx/config.h>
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

class KeyData : public wxTreeItemData {
public:
    explicit KeyData(std::string k) : key(std::move(k)) {}
    std::string key;
};

constexpr int kBottomDefault = 150;

}  // namespace

CMainFrame::CMainFrame() : wxFrame(nullptr, wxID_ANY, "NimbarCheck", wxDefaultPosition, wxSize(1100, 720)) {
    g_pMainFrame = this;
    SetIcon(wxArtProvider::GetIcon(wxART_HARDDISK, wxART_FRAME_ICON));
    BuildMenus();
    BuildToolBar();
    BuildStatusBar();
    BuildPanes();
    // The caption: [Name] Title of the start-up file, " - ", the program's name and version.
    SetProgramFileVersion(GetOwnFileVersion());
    SetTitle(ToWx(GetMainWindowCaption()));
    Centre();
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_MENU, &CMainFrame::OnCommand, this);
    Bind(wxEVT_TOOL_DROPDOWN, &CMainFrame::OnDropDown, this);
}

CMainFrame::~CMainFrame() { g_pMainFrame = nullptr; }

void CMainFrame::BuildMenus() {
    auto* file = new wxMenu;
    file->Append(ID_STOP_PROCESSING, "Stop Processing\tEsc", "Stop the running task and drop the queued ones");
    file->AppendSeparator();
    file->Append(wxID_EXIT, "E&xit", "Quit NimbarCheck");

    auto* colls = new wxMenu;
    colls->Append(ID_CHECK, "Check\tF5", "Check marked collections");
    colls->Append(ID_LEECH, "Leech\tShift+F5", "Check and leech marked collections");
    colls->Append(ID_CHECK_NO_CACHE, "Without cache", "Check marked collections without the CRC cache");
    colls->Append(ID_CHECK_READ_ONLY, "Read only", "Check marked collections without changing them");

    auto* view = new wxMenu;
    view->AppendCheckItem(ID_SHOW_TEXT_LABELS, "Show text labels");

    auto* help = new wxMenu;
    help->AppendCheckItem(ID_DEBUG_CONSOLE, "Show Debug console");
    help->Append(wxID_ABOUT, "&About NimbarCheck...");

    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(colls, "&Collections");
    bar->Append(view, "&View");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
}

void CMainFrame::BuildToolBar() {
    wxToolBar* tb = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT, 59392);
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
    checkMenu->Append(ID_LEECH, "Leech");
    tb->SetDropdownMenu(ID_CHECK, checkMenu);
    // Commands whose work is not part of this program yet stay greyed.
    for (int id : {ID_GET_CSV, ID_HUNT, ID_BURN, ID_HELP_TOPICS}) tb->EnableTool(id, false);
    tb->Realize();
    // Labels as the start-up file says ([Default] ShowToolbarText, default on).
    m_showLabels = plat::GetPrivateProfileInt("Default", "ShowToolbarText", 1, MainIniPath()) != 0;
    ApplyLabels();
}

std::string CMainFrame::MainIniPath() { return GetMainIniPath(); }

void CMainFrame::ApplyLabels() {
    wxToolBar* tb = GetToolBar();
    tb->SetWindowStyleFlag(m_showLabels ? (tb->GetWindowStyleFlag() | wxTB_TEXT) : (tb->GetWindowStyleFlag() & ~wxTB_TEXT));
    tb->Realize();
    GetMenuBar()->Check(ID_SHOW_TEXT_LABELS, m_showLabels);
}

void CMainFrame::BuildStatusBar() {
    // 0: messages ("Ready"); 1: the progress text; 2: the progress bar; 3: counters and speeds.
    wxStatusBar* sb = CreateStatusBar(4, wxSTB_DEFAULT_STYLE, 59393);
    const int widths[4] = {-1, 325, 160, 260};
    sb->SetStatusWidths(4, widths);
    m_gauge = new wxGauge(sb, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_gauge->Hide();
    sb->Bind(wxEVT_SIZE, &CMainFrame::OnSizeStatus, this);
    SetStatusText("Ready", 0);
    SetStatusText("Ready", 1);
    PlaceGauge();
}

void CMainFrame::OnSizeStatus(wxSizeEvent& e) {
    PlaceGauge();
    e.Skip();
}

void CMainFrame::PlaceGauge() {
    wxRect r;
    if (m_gauge && GetStatusBar() && GetStatusBar()->GetFieldRect(2, r)) {
        r.Deflate(2, 2);
        m_gauge->SetSize(r);
    }
}

void CMainFrame::BuildPanes() {
    m_splitA = new wxSplitterWindow(this, 59648, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
    m_splitB = new wxSplitterWindow(m_splitA, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
    m_splitC = new wxSplitterWindow(m_splitA, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
    for (auto* s : {m_splitA, m_splitB, m_splitC}) s->SetMinimumPaneSize(20);

    m_tree = new wxTreeCtrl(m_splitB, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT | wxTR_SINGLE);
    m_tree->Bind(wxEVT_TREE_SEL_CHANGED, &CMainFrame::OnTreeSelect, this);
    m_collectionView = new CCollectionView(m_splitB, this);
    m_console = new CMircView(m_splitC);
    m_queueView = new CQueueView(m_splitC);

    // Default sizes: a 250-pixel tree, a bottom row of 150 pixels (a quarter
    // of a client area under 600 pixels), the task list a quarter wide.
    wxSize client = GetClientSize();
    if (client.y < 100) client = wxSize(1100, 600);
    const int h = client.y > 599 ? kBottomDefault : client.y / 4;
    m_splitB->SplitVertically(m_tree, m_collectionView, 250);
    m_splitC->SplitVertically(m_console, m_queueView, -(client.x / 4));
    m_splitA->SplitHorizontally(m_splitB, m_splitC, -h);
    m_splitA->SetSashGravity(1.0);
    m_splitC->SetSashGravity(1.0);
    BuildTree({});
}

void CMainFrame::BuildTree(const std::vector<std::pair<std::string, std::string>>& triggers) {
    m_tree->DeleteAllItems();
    const wxTreeItemId root = m_tree->AddRoot("NimbarCheck");
    m_tree->AppendItem(root, "All", -1, -1, new KeyData("ALL"));
    m_tree->AppendItem(root, "Incomplete", -1, -1, new KeyData("INCOMPLETE"));
    m_tree->AppendItem(root, "Complete", -1, -1, new KeyData("COMPLETE"));
    m_tree->AppendItem(root, "Selected", -1, -1, new KeyData("SELECTEDCOLLS"));
    if (!triggers.empty()) {
        const wxTreeItemId trig = m_tree->AppendItem(root, "Triggers");
        for (const auto& [label, key] : triggers) m_tree->AppendItem(trig, ToWx(label), -1, -1, new KeyData(key));
        m_tree->Expand(trig);
    }
}

void CMainFrame::SelectTreeKey(const std::string& key) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId it = m_tree->GetFirstChild(m_tree->GetRootItem(), cookie); it.IsOk();
         it = m_tree->GetNextChild(m_tree->GetRootItem(), cookie)) {
        if (auto* d = dynamic_cast<KeyData*>(m_tree->GetItemData(it)); d && d->key == key) {
            m_tree->SelectItem(it);
            return;
        }
    }
}

void CMainFrame::OnTreeSelect(wxTreeEvent& e) {
    if (auto* d = dynamic_cast<KeyData*>(m_tree->GetItemData(e.GetItem())))
        m_collectionView->FillView(d->key);
}

void CMainFrame::InitialUpdate(const std::vector<std::string>& startupMessages) {
    for (const auto& line : startupMessages) GetLogList().AddText(line);
    BroadcastHint(HINT_NEW_LOG, {});
    m_collectionView->OnUpdate(0, {});
    SelectTreeKey("ALL");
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
    if (hint == HINT_RELOADED) SettingsRead();  // a load reads the settings anew
    if (hint == HINT_RELOADED || hint == HINT_CLEAR) BuildTree({});
    m_collectionView->OnUpdate(hint, collection);
}

void CMainFrame::DrainLog() {
    while (auto entry = GetLogList().RemoveHead()) m_console->AddLine(entry->GetLine());
}

void CMainFrame::OnDropDown(wxCommandEvent& e) {
    if (e.GetId() != ID_CHECK) e.Skip();
    else e.Skip();  // the tool bar shows the drop-down menu set on the tool
}

void CMainFrame::OnCommand(wxCommandEvent& e) {
    const bool shift = wxGetKeyState(WXK_SHIFT);
    const bool ctrl = wxGetKeyState(WXK_CONTROL);
    switch (e.GetId()) {
    case ID_STOP_PROCESSING: OnStopProcessing(); break;
    case ID_CHECK:
    case ID_CHECK_MENU: m_collectionView->CheckSelected(false, false, false, shift, ctrl); break;
    case ID_CHECK_NO_CACHE: m_collectionView->CheckSelected(false, true, false, shift, ctrl); break;
    case ID_CHECK_READ_ONLY: m_collectionView->CheckSelected(false, false, true, shift, ctrl); break;
    case ID_LEECH: m_collectionView->CheckSelected(true, false, false, shift, ctrl); break;
    case wxID_EXIT:
        closing = false;
        Close();
        break;
    case ID_SHOW_TEXT_LABELS: {
        m_showLabels = !m_showLabels;
        ApplyLabels();
        plat::WritePrivateProfileString("Default", "ShowToolbarText", m_showLabels ? "1" : "0", MainIniPath());
        break;
    }
    case ID_DEBUG_CONSOLE: ToggleDebugConsole(); break;
    case wxID_ABOUT: {
        CAboutDlg about(this);
        about.ShowModal();
        break;
    }
    default: e.Skip(); break;
    }
}

void CMainFrame::ToggleDebugConsole() {
    m_debugConsoleShown = !m_debugConsoleShown;
    CDebugConsole& console = GetDebugConsole();
    if (m_debugConsoleShown && !console.Exists()) {
        if (!m_debugWindow) m_debugWindow = std::make_unique<DebugConsoleFrame>();
        console.SetWindow(m_debugWindow.get());
        console.Create("NMC Debug console");
    }
    if (console.Exists()) console.ShowWindow(m_debugConsoleShown);
    GetMenuBar()->Check(ID_DEBUG_CONSOLE, m_debugConsoleShown);
    plat::WritePrivateProfileString("Debug", "Debug", m_debugConsoleShown ? "1" : "0", MainIniPath());
}

void CMainFrame::OnClose(wxCloseEvent& e) {
    // A running task: ask; the answer No keeps the program running.
    if (IsTaskRunning() && e.CanVeto()) {
        if (GetWxBridge().MessageBox("NMC is busy!\n\nClose anyway?", "NimbarCheck", MB_YESNO | MB_ICONQUESTION) !=
            IDYES) {
            e.Veto();
            return;
        }
        ProcessingEnabled = false;
    } else if (IsTaskRunning()) {
        ProcessingEnabled = false;
    }
    closing = true;
    SetStatusText("Closing: waiting for the running task to end", 0);
    // The running task gives up at its next test of the processing flag.
    // Wait for it, serving what it asks of this thread meanwhile: the
    // document and its records are freed only after it has ended.
    taskThreadEnded = StopTaskQueueThread(std::chrono::milliseconds(3000), [] { GetWxBridge().ServePending(); });
    while (!taskThreadEnded)
        taskThreadEnded = StopTaskQueueThread(std::chrono::milliseconds(1000), [] { GetWxBridge().ServePending(); });
    SavePlacement();
    GetWxBridge().Close();
    if (onClosed) onClosed();
    if (m_debugWindow) {
        GetDebugConsole().SetWindow(nullptr);
        m_debugWindow->Destroy();
    }
    Destroy();
}

void CMainFrame::RestorePlacement() {
    wxConfigBase* cfg = wxConfigBase::Get();
    cfg->SetPath("/Configuration");
    long x, y, w, h, maximized = 0;
    if (cfg->Read("OldMFPosX", &x) && cfg->Read("OldMFPosY", &y) && cfg->Read("OldMFPosW", &w) &&
        cfg->Read("OldMFPosH", &h)) {
        cfg->Read("OldMFPosMax", &maximized);
        const wxRect r(x, y, w, h);
        const bool onMonitor = wxDisplay::GetFromPoint(r.GetTopLeft()) != wxNOT_FOUND;
        if (onMonitor && w > 100 && h > 100 && !wxGetKeyState(WXK_SHIFT)) {
            SetSize(r);
            if (maximized) Maximize();
        }
    }
    // Saved pane sizes: the tree's width, the bottom row's height and the
    // task list's width; each applies when it leaves a usable pane.
    long tree, bottom, tasks;
    if (cfg->Read("TreeWidth", &tree) && tree >= 0 && tree <= 2000) m_splitB->SetSashPosition(tree);
    if (cfg->Read("BottomHeight", &bottom) && bottom >= 60 && bottom <= 2000) m_splitA->SetSashPosition(-bottom);
    if (cfg->Read("TaskListWidth", &tasks) && tasks >= 60 && tasks <= 2000) m_splitC->SetSashPosition(-tasks);
    cfg->SetPath("/");
    m_placementRestored = true;
}

void CMainFrame::SavePlacement() {
    wxConfigBase* cfg = wxConfigBase::Get();
    cfg->SetPath("/Configuration");
    // A window closed minimised reopens normal.
    const wxRect r = IsMaximized() || IsIconized() ? GetRect() : GetRect();
    cfg->Write("OldMFPosX", static_cast<long>(r.x));
    cfg->Write("OldMFPosY", static_cast<long>(r.y));
    cfg->Write("OldMFPosW", static_cast<long>(r.width));
    cfg->Write("OldMFPosH", static_cast<long>(r.height));
    cfg->Write("OldMFPosMax", IsMaximized() ? 1L : 0L);
    cfg->Write("TreeWidth", static_cast<long>(m_splitB->GetSashPosition()));
    cfg->Write("BottomHeight", static_cast<long>(m_splitA->GetClientSize().y - m_splitA->GetSashPosition()));
    cfg->Write("TaskListWidth", static_cast<long>(m_splitC->GetClientSize().x - m_splitC->GetSashPosition()));
    cfg->SetPath("/");
    cfg->Flush();
}
