#pragma once
// The main window: the tree of groups and the collection list above, the
// console and the task list below (three splitters), the tool bar, the status
// bar with its progress bar, the window placement, and the close.
#include <functional>
#include <memory>
#include <string>
#include <wx/frame.h>

class wxGauge;
class wxSplitterWindow;
class wxTreeCtrl;
class wxTreeEvent;
class CCollectionView;
class CQueueView;
class CMircView;
class DebugConsoleFrame;

// Command ids of the menus, accelerators and tool bar.
enum : int {
    ID_STOP_PROCESSING = 32771,
    ID_PREFERENCES = 32772,
    ID_CHECK = 32773,
    ID_HUNT = 32774,
    ID_GET_CSV = 32775,
    ID_LEECH = 32778,
    ID_CHECK_MENU = 414,
    ID_CHECK_NO_CACHE = 415,
    ID_CHECK_READ_ONLY = 32967,
    ID_BURN = 32867,
    ID_HELP_TOPICS = 251,
    ID_SHOW_TEXT_LABELS = 32816,
    ID_DEBUG_CONSOLE = 32952,
    ID_ALWAYS_ON_TOP = 500,
};

class CMainFrame : public wxFrame {
public:
    CMainFrame();
    ~CMainFrame() override;

    CCollectionView* GetCollectionView() const { return m_collectionView; }
    CQueueView* GetQueueView() const { return m_queueView; }
    CMircView* GetConsole() const { return m_console; }
    wxTreeCtrl* GetTree() const { return m_tree; }
    wxGauge* GetGauge() const { return m_gauge; }

    // A document update hint to every view (window thread).
    void BroadcastHint(int hint, const std::string& collection);
    // The tree of groups: the category keys it offers.
    void BuildTree(const std::vector<std::pair<std::string, std::string>>& triggers);
    void SelectTreeKey(const std::string& key);
    // The first update of every view after the document's start-up.
    void InitialUpdate(const std::vector<std::string>& startupMessages);

    void RestorePlacement();
    void SavePlacement();

    // Set while the window closes; the close then no longer asks.
    bool closing = false;
    // How long the close waited for the task thread (for the test hook).
    bool taskThreadEnded = true;
    // Help > Show Debug console.
    void ToggleDebugConsole();
    // Runs before the document goes away, after the task thread ended.
    std::function<void()> onClosed;

private:
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    void BuildPanes();
    void OnClose(wxCloseEvent&);
    void OnCommand(wxCommandEvent&);
    void OnDropDown(wxCommandEvent&);
    void OnTreeSelect(wxTreeEvent&);
    void OnSizeStatus(wxSizeEvent&);
    void PlaceGauge();
    void ApplyLabels();
    static std::string MainIniPath();
    void DrainLog();

    wxSplitterWindow* m_splitA = nullptr;
    wxSplitterWindow* m_splitB = nullptr;
    wxSplitterWindow* m_splitC = nullptr;
    wxTreeCtrl* m_tree = nullptr;
    CCollectionView* m_collectionView = nullptr;
    CQueueView* m_queueView = nullptr;
    CMircView* m_console = nullptr;
    wxGauge* m_gauge = nullptr;
    bool m_showLabels = true;
    bool m_alwaysOnTop = false;
    bool m_placementRestored = false;
    bool m_debugConsoleShown = false;
    std::unique_ptr<DebugConsoleFrame> m_debugWindow;
};

extern CMainFrame* g_pMainFrame;
