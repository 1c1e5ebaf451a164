#pragma once
// The collection list: a virtual list of the collections of the group chosen
// in the tree, 18 columns, a check box per row (the marked flag). Rows arrive
// from a short-lived fill thread in batches of 250; cell texts are made on
// demand. Also the handler of the document update hints; the workers'
// application messages go through its CViewMessageHub.
#include "foundation/ViewSink.h"
#include "platform/OwnedThread.h"
#include "ui/main/CollectionAccess.h"
#include "ui/main/ColumnLayout.h"
#include "ui/main/ContextMenu.h"
#include "ui/main/ProgressBar.h"
#include "ui/main/SchedulerTimer.h"
#include "ui/main/ViewMessageHub.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/timer.h>

class CMainFrame;

// The list control. Its 18 columns are the collection's columns; the header
// shows them in the order of `layout` (a place shows column Order()[place]),
// hidden columns last with width 0. Columns 0 (row icon) and 1 (the row's
// check box, the marked flag; the row count in the header) stay in front. A
// click on a check box flips the mark and selects nothing; a double click on
// a row runs Setup on the selected rows. The layout is kept in the user's
// profile, section "NMCList".
class CCollectionList : public wxListCtrl {
public:
    CCollectionList(wxWindow* parent, class CCollectionView* view);
    std::vector<CollRef> rows;
    int textMode = 0;
    bool populating = false;
    ColumnLayout layout;
    wxString OnGetItemText(long item, long place) const override;
    // The text of a column (not a place) of a row.
    wxString CellText(long item, int column) const;
    // The column shown at a place, and the place of a column.
    int ColumnAt(int place) const;
    int PlaceOf(int column) const;
    // Header texts, alignment and widths from the layout.
    void ApplyLayout();
    void SetHeaderText(int column, const wxString& text);
    wxString HeaderText(int column) const;
    bool LoadColumnLayout();
    bool SaveColumnLayout() const;
    // What an empty list shows near its top ("" while it has rows).
    wxString EmptyText() const;
    // Column widths: the default width of each column remembered from its
    // header text (column 0 a fixed 22 pixels), and the sizing of the shown
    // columns to their contents, never below the remembered width.
    void AutoSizeColumns();
    void SizeColumns();
    // The row and column (not place) at a point of the rows' window; -1, -1 off the rows.
    std::pair<long, int> CellAt(const wxPoint& rowsWindowPoint) const;
    // Moves row `from` before row `to` (to the end for `to` past the last
    // row) as a drop in the leech list does, and tells the leech queue.
    void DropRow(long from, long to);
    // After a row was dropped: the leech list takes the rows' order (the
    // moved collection before `before`, none: last) and the priorities are
    // written again.
    void OnRefreshUCPriority(const CCollectionInfo& moved, const CCollectionInfo* before);

private:
    wxItemAttr* OnGetItemAttr(long item) const override;
    int OnGetItemImage(long item) const override;
    int OnGetItemColumnImage(long item, long column) const override;
    void OnKeyDown(wxKeyEvent& e);
    void OnRowsLeftDown(wxMouseEvent& e);
    void OnRowsDoubleClick(wxMouseEvent& e);
    void OnHeaderMouse(wxMouseEvent& e);
    void OnRowsPaint(wxPaintEvent& e);
    // Row drag in the leech list: a row dropped on another moves before it.
    void OnBeginDrag(wxListEvent& e);
    void OnDragDrop(wxMouseEvent& e);
    int m_dragRow = -1;
    mutable wxItemAttr m_attr;
    class CCollectionView* m_view;
    std::vector<wxString> m_headers;
    std::vector<int> m_defaultWidths;  // by column, from AutoSizeColumns
    // Type-ahead: the typed text and when its last key came.
    std::string m_typed;
    long long m_lastKeyMs = 0;
    // A press on a header item: its column and where it started.
    int m_pressColumn = -1;
    int m_pressX = 0;
    bool m_resizing = false;
    wxWindow* m_header = nullptr;
    wxWindow* m_rows = nullptr;  // the window the rows are painted in

    friend class CCollectionView;
};

class CCollectionView : public wxPanel {
public:
    CCollectionView(wxWindow* parent, CMainFrame* frame);
    ~CCollectionView() override;

    // Application messages from workers (window thread; handled by CViewMessageHub).
    intptr_t OnMessage(const ViewMessage& m);
    // Document update hints (window thread); key texts come as hint 0 with `key`.
    // The first one (it may come from the document's load) sets up the status
    // bar and starts the download-log follower.
    void OnUpdate(int hint, const std::string& collection);
    // The start once the document is loaded: the load's findings in red, then
    // the poll files, then the scheduler's tick and the update check.
    void InitialUpdate(const std::vector<std::string>& startupMessages);
    // The close: the scheduler's tick ends before the document goes.
    void StopSchedulerTick() { m_schedulerTimer.Stop(); }

    bool FillView(const std::string& key);
    void ReFill(CollRef c);
    void ClearRows();

    // Marked rows (check boxes) and selected rows, in row order.
    std::vector<CollRef> GetMarked() const;
    std::vector<CollRef> GetSelectedCollections() const;
    void SetMarked(long row, bool marked);
    // The focused row's collection; null when no row has the focus.
    CollRef GetFocusedCollection() const;

    // Marks every row / toggles every row's mark (the highlight stays);
    // highlights every row. Go to: the focused row's trigger in the tree and
    // the row selected there (leaves find mode first); nothing without a
    // focused row.
    void MarkAll();
    void InvertSelection();
    void SelectAll();
    void OnGoto();
    // Find mode: the list shows the document's prepared list.
    void OnFind(bool findMode) { m_findMode = findMode; }
    bool InFindMode() const { return m_findMode; }
    // The row to select once the running fill has listed it.
    void SelectAfterFill(const std::string& name) { m_selectAfterFill = name; }

    // The focused row's collection; none without a focused row.
    CollRef FocusedCollection() const;
    // The context menu of the focused row as a right click opens it now
    // (empty: no menu), and the right click itself.
    std::vector<ContextMenuItem> BuildContextMenu() const;
    void ShowContextMenu();
    // Runs a command on the collection rows (the context menu's and the
    // keys'); false when the id is none of them or cannot run now.
    bool RunCollectionCommand(int id);

    // Check, leech, without cache, read only (the frame's commands).
    void CheckSelected(bool leech, bool noCache, bool readOnly, bool shift, bool ctrl);

    // The list as it stands on the screen (its rows, the columns at display
    // positions 2 to 16) to a CSV file the user names, or to a spreadsheet
    // that opens in the desktop's program for it.
    void ExportViewCSV();
    void ExportView();

    CCollectionList* GetList() const { return m_list; }
    // The header menu's commands: a column number + 1 toggles that column,
    // kResetLayout brings back the natural order with every column shown.
    static constexpr int kResetLayout = 1000;
    void HeaderCommand(int id);
    // Moves a dragged column to a place (columns 0 and 1 stay in front).
    void MoveColumn(int column, int place);
    // Sorts by a column as a click on its header does.
    void ClickColumn(int column);
    // The sort column and its direction.
    int SortColumn() const;
    bool SortAscending() const;
    // Space and type-ahead of the list.
    void ToggleSelectedMarks();
    void TypeAhead(char key, long long nowMs);
    int DisplayMode() const { return m_displayMode; }
    const std::string& LastKey() const { return m_lastKey; }
    bool FillRunning() const { return m_fillRunning; }
    // Setup's reads of a record's files before its dialog opens: `read`
    // runs on a thread the view owns (it may wait on a disk that does not
    // answer; it posts what it read and never touches a window), and
    // `waiting` on the window thread once `after` has passed, unless the
    // next call (or DropSetupWait) came first. The view joins the threads
    // as it goes, within a bound. False when no thread could be had.
    bool StartSetupRead(std::function<void()> read, std::chrono::milliseconds after, std::function<void()> waiting);
    void DropSetupWait();

    // The status-bar progress bar (forwarded to CProgressBar).
    void ProgressClear();
    void ProgressSetText(const std::string& text);
    void ProgressSetRange(int range);
    void ProgressSetPos(int pos);
    void ProgressStep();
    void PaneText(const std::string& text);

    // Download and new-CSV progress (MSG_TICK_CSV; see CViewMessageHub).
    intptr_t OnUserTickCsv(unsigned code, const ViewMessage& m);
    // Sections written into the shown trigger's file since the load become
    // collections and are checked ("Added new trigger"); true when any was added.
    bool CheckIfNewCollections(const std::string& key);

private:
    friend class CViewMessageHub;
    // A fill thread's batch (MSG_FILL); answers 1.
    intptr_t OnFillMessage(const ViewMessage& m);
    void OnFillBatch(unsigned code, uint64_t generation, std::vector<CollRef>* batch, size_t count);
    void OnColumnClick(wxListEvent&);
    void OnColumnRightClick(wxListEvent&);
    void OnColumnBeginDrag(wxListEvent&);
    void OnColumnDragEnd(wxListEvent&);
    void SortBy(int column);
    void HeaderCount();
    void SizeColumns();
    void FirstUpdate();
    void InitListCtrl();
    // The colour table, the Show switches and the auto-setup series set.
    void ReadRowLook();
    void OnContextMenu(wxContextMenuEvent&);
    void OnMenuCommand(wxCommandEvent&);
    void OnMenuUpdate(wxUpdateUIEvent&);
    CSchedulerTimer m_schedulerTimer;  // the scheduler's 10-second tick
    std::vector<ContextMenuItem> m_openMenu;  // the context menu while it is shown

    CMainFrame* m_frame;
    CProgressBar m_progress;
    CViewMessageHub m_hub;
    CCollectionList* m_list;
    int m_displayMode = -1;
    std::string m_lastKey;
    int m_emptyKeyCount = 0;
    friend class CCollectionList;
    bool m_pendingSort = false;
    bool m_layoutReset = false;
    std::atomic<uint64_t> m_generation{0};
    bool m_fillRunning = false;
    // The fill threads: each hands its rows over and ends; the view joins
    // them as it goes (and the close before the window goes).
    plat::ThreadGroup m_fills{"list fill"};
    void OnSetupWait(wxTimerEvent&);
    plat::ThreadGroup m_setupReads{"Setup's reads of a record's files (a disk did not answer)"};
    wxTimer m_setupWait;
    std::function<void()> m_setupWaiting;
    std::vector<CollRef> m_viewRows;  // the rows of the latest fill, all of them from its start
    bool m_firstUpdateDone = false;
    std::set<std::string> m_keepSelected;
    std::string m_keepFocused;
    bool m_findMode = false;
    std::string m_selectAfterFill;
};

extern CCollectionView* g_pCollectionView;
