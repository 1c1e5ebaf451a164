#include "ui/main/CollectionView.h"
#include "ui/main/CollectionCommands.h"
#include "ui/main/ProgressText.h"

#include "filelists/CacheSetup.h"
#include "ui/dialogs/HuntDialogs.h"
#include "ui/dialogs/SetupSeries.h"
#include "foundation/Locks.h"
#include "foundation/Log.h"
#include "tasks/UpdateTasks.h"
#include "tasks/MarkedCollections.h"
#include "tasks/MaintenanceJobs.h"
#include "model/ProgramSettings.h"
#include "model/NewCollection.h"
#include "links/SelfUpdate.h"
#include "tasks/CheckTask.h"
#include "tasks/LeechManager.h"
#include "tasks/Scheduler.h"
#include "tasks/TaskQueue.h"
#include "ui/main/MainFrame.h"
#include "ui/main/PleaseWaitDlg.h"
#include "ui/main/WxBridge.h"
#include "ui/main/WxText.h"

#include "ui/dialogs/SeriesAttrib.h"
#include "ui/dialogs/BurnDlg.h"
#include "ui/main/RowIcons.h"
#include "ui/main/RowLook.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include <system_error>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>
#include <wx/config.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/frame.h>
#include <memory>
#include <wx/time.h>
#include <wx/sizer.h>
#include <wx/dcclient.h>
#include <wx/control.h>
#include <wx/settings.h>
#include <wx/weakref.h>

CCollectionView* g_pCollectionView = nullptr;

namespace {

struct ColumnDef {
    const char* header;
    int align;
};
// Header texts carry their trailing blanks.
const ColumnDef kColumns[18] = {
    {"  ", wxLIST_FORMAT_CENTRE},        {"9999    ", wxLIST_FORMAT_CENTRE}, {"Name    ", wxLIST_FORMAT_LEFT},
    {"Trigger    ", wxLIST_FORMAT_LEFT}, {"Status    ", wxLIST_FORMAT_CENTRE}, {"Total    ", wxLIST_FORMAT_RIGHT},
    {"Missing    ", wxLIST_FORMAT_RIGHT}, {"Verified    ", wxLIST_FORMAT_RIGHT}, {"Online    ", wxLIST_FORMAT_RIGHT},
    {"Missing    ", wxLIST_FORMAT_RIGHT}, {"Verified    ", wxLIST_FORMAT_RIGHT}, {"State    ", wxLIST_FORMAT_LEFT},
    {"Path    ", wxLIST_FORMAT_LEFT},    {"CSV    ", wxLIST_FORMAT_LEFT},    {"CSV Date", wxLIST_FORMAT_LEFT},
    {"Value ", wxLIST_FORMAT_LEFT},      {"Backup ID ", wxLIST_FORMAT_LEFT}, {"File    ", wxLIST_FORMAT_LEFT},
};

constexpr size_t kBatch = 250;
constexpr int kColumns18 = 18;

// The sort state shared by every fill: the sort column (Name at start) and a
// direction per column (0 ascending, 1 descending); 23 to 25 are the
// pseudo-columns that clicks in the bad-setup, leech-history and leech lists
// stand for.
int g_sortColumn = 2;
int g_sortState[26] = {};

const char* kLayoutSection = "/NMCList";

enum FillCode : unsigned { FILL_START = 0, FILL_END = 2, FILL_EMPTY = 3, FILL_FREE = 4, FILL_BATCH = 5 };

struct FillBatch {
    uint64_t generation = 0;
    std::vector<CollRef> rows;
};

wxColour FromRgb(int rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace

CCollectionList::CCollectionList(wxWindow* parent, CCollectionView* view)
    : wxListCtrl(parent, 666, wxDefaultPosition, wxSize(100, 100), wxLC_REPORT | wxLC_VIRTUAL), m_view(view) {
    AssignImageList(MakeRowIconList(), wxIMAGE_LIST_SMALL);
    Bind(wxEVT_KEY_DOWN, &CCollectionList::OnKeyDown, this);
    // The list's two windows, the header and the rows' window (which also
    // says why the list is empty); neither has a class of its own to ask.
    for (wxWindow* child : GetChildren())
        if (static_cast<const void*>(child) == static_cast<const void*>(m_headerWin)) {
            m_header = child;
            child->Bind(wxEVT_LEFT_DOWN, &CCollectionList::OnHeaderMouse, this);
            child->Bind(wxEVT_LEFT_UP, &CCollectionList::OnHeaderMouse, this);
        }
    for (wxWindow* child : GetChildren())
        if (static_cast<const void*>(child) == static_cast<const void*>(m_mainWin)) {
            m_rows = child;
            child->Bind(wxEVT_PAINT, &CCollectionList::OnRowsPaint, this);
            child->Bind(wxEVT_LEFT_UP, &CCollectionList::OnDragDrop, this);
            child->Bind(wxEVT_LEFT_DOWN, &CCollectionList::OnRowsLeftDown, this);
            child->Bind(wxEVT_LEFT_DCLICK, &CCollectionList::OnRowsDoubleClick, this);
            child->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
                m_dragRow = -1;
                if (m_rows) m_rows->SetCursor(wxNullCursor);
            });
        }
    Bind(wxEVT_LIST_BEGIN_DRAG, &CCollectionList::OnBeginDrag, this);
}

void CCollectionList::OnBeginDrag(wxListEvent& e) {
    if (textMode != 1 || !m_rows || e.GetIndex() < 0) return;  // the leech list only
    m_dragRow = static_cast<int>(e.GetIndex());
    m_rows->SetCursor(wxCursor(wxCURSOR_HAND));
    if (!m_rows->HasCapture()) m_rows->CaptureMouse();
}

std::pair<long, int> CCollectionList::CellAt(const wxPoint& rowsWindowPoint) const {
    if (!m_rows) return {-1, -1};
    int flags = 0;
    const long row = HitTest(rowsWindowPoint, flags);
    if (row < 0 || static_cast<size_t>(row) >= rows.size()) return {-1, -1};
    // Sub-item rectangles are in the list's own co-ordinates.
    const wxPoint at = ScreenToClient(m_rows->ClientToScreen(rowsWindowPoint));
    for (int place = 0; place < GetColumnCount(); ++place) {
        wxRect r;
        if (GetColumnWidth(place) > 0 && GetSubItemRect(row, place, r) && r.Contains(at)) return {row, ColumnAt(place)};
    }
    return {row, -1};
}

// A press on a row's check box flips the collection's mark and goes no
// further: the selection stays as it was.
void CCollectionList::OnRowsLeftDown(wxMouseEvent& e) {
    const auto [row, column] = CellAt(e.GetPosition());
    if (column != 1 || !coll::IsLoaded(rows[static_cast<size_t>(row)])) {
        e.Skip();
        return;
    }
    m_view->SetMarked(row, !coll::IsMarked(rows[static_cast<size_t>(row)]));
}

// A double click on a row: Setup for the selected rows, once the list has
// taken the click.
void CCollectionList::OnRowsDoubleClick(wxMouseEvent& e) {
    e.Skip();
    if (CellAt(e.GetPosition()).first < 0) return;
    wxWeakRef<CCollectionList> self(this);
    CallAfter([self] {
        if (self) self->m_view->RunCollectionCommand(IDC_SETUP);
    });
}

void CCollectionList::OnDragDrop(wxMouseEvent& e) {
    e.Skip();
    if (m_dragRow < 0) return;
    const long from = m_dragRow;
    m_dragRow = -1;
    if (m_rows->HasCapture()) m_rows->ReleaseMouse();
    m_rows->SetCursor(wxNullCursor);
    int flags = 0;
    long to = HitTest(e.GetPosition() + wxPoint(0, 10), flags);
    if (to < 0) to = static_cast<long>(rows.size());
    DropRow(from, to);
}

void CCollectionList::DropRow(long from, long to) {
    if (from < 0 || static_cast<size_t>(from) >= rows.size() || to == from) return;
    to = std::min<long>(to, static_cast<long>(rows.size()));
    CollRef moved = rows[static_cast<size_t>(from)];
    rows.erase(rows.begin() + from);
    if (from < to) --to;
    rows.insert(rows.begin() + to, moved);
    const CollRef before = static_cast<size_t>(to) + 1 < rows.size() ? rows[static_cast<size_t>(to) + 1] : nullptr;
    if (moved) OnRefreshUCPriority(*moved, before.get());
    SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    SetItemState(to, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    Refresh();
}

void CCollectionList::OnRefreshUCPriority(const CCollectionInfo& moved, const CCollectionInfo* before) {
    std::vector<std::string> names;
    for (const CollRef& r : rows) names.push_back(coll::Name(r));
    MoveInLeechQueue(names, moved, before);
}

wxString CCollectionList::EmptyText() const {
    if (GetItemCount() > 0) return wxString();
    return populating ? "Populating view - please wait" : "There are no items to show in this view.";
}

void CCollectionList::OnRowsPaint(wxPaintEvent& e) {
    const wxString text = EmptyText();
    if (text.empty()) {
        e.Skip();
        return;
    }
    wxWindow* main = m_rows;
    wxPaintDC dc(main);
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    dc.Clear();
    wxFont font = GetFont();
    font.SetPixelSize(wxSize(0, 12));
    dc.SetFont(font);
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    const int width = main->GetClientSize().x;
    const wxString shown = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, std::max(width - 4, 10));
    const wxSize extent = dc.GetTextExtent(shown);
    dc.DrawText(shown, std::max((width - extent.x) / 2, 2), 10);
}

int CCollectionList::ColumnAt(int place) const {
    const auto& o = layout.Order();
    return place >= 0 && static_cast<size_t>(place) < o.size() ? o[static_cast<size_t>(place)] : place;
}

int CCollectionList::PlaceOf(int column) const {
    const auto& o = layout.Order();
    const auto it = std::find(o.begin(), o.end(), column);
    return it == o.end() ? column : static_cast<int>(it - o.begin());
}

wxString CCollectionList::OnGetItemText(long item, long place) const { return CellText(item, ColumnAt(place)); }

wxString CCollectionList::CellText(long item, int column) const {
    if (item < 0 || static_cast<size_t>(item) >= rows.size() || column < 2) return wxString();
    CollRef c = rows[static_cast<size_t>(item)];
    if (!coll::IsLoaded(c)) {
        if (column == 2) return "Trigger not loaded yet";
        if (column == 3) return ToWx(coll::Name(c));
        return wxString();
    }
    return ToWx(coll::CellText(c, column, textMode));
}

wxItemAttr* CCollectionList::OnGetItemAttr(long item) const {
    if (item < 0 || static_cast<size_t>(item) >= rows.size()) return nullptr;
    int text = -1, back = -1, icon = -1;
    coll::RowColors(rows[static_cast<size_t>(item)], text, back, icon);
    if (text < 0 && back < 0) return nullptr;
    m_attr = wxItemAttr();
    if (text >= 0) m_attr.SetTextColour(FromRgb(text));
    if (back >= 0) m_attr.SetBackgroundColour(FromRgb(back));
    return &m_attr;
}

int CCollectionList::OnGetItemImage(long item) const { return OnGetItemColumnImage(item, 0); }

// Column 0 shows the row icon, column 1 the check box (the marked flag);
// a collection not loaded yet has neither.
int CCollectionList::OnGetItemColumnImage(long item, long place) const {
    const int column = ColumnAt(static_cast<int>(place));
    if (column > 1 || item < 0 || static_cast<size_t>(item) >= rows.size()) return -1;
    CollRef c = rows[static_cast<size_t>(item)];
    if (!coll::IsLoaded(c)) return -1;
    if (column == 1) return coll::IsMarked(c) ? kCheckBoxIconOn : kCheckBoxIconOff;
    int text = -1, back = -1, icon = -1;
    coll::RowColors(c, text, back, icon);
    return icon;
}

void CCollectionList::SetHeaderText(int column, const wxString& text) {
    if (column < 0 || static_cast<size_t>(column) >= m_headers.size()) return;
    m_headers[static_cast<size_t>(column)] = text;
    wxListItem col;
    col.SetMask(wxLIST_MASK_TEXT);
    col.SetText(text);
    SetColumn(PlaceOf(column), col);
    if (m_header) m_header->Refresh();  // the header does not repaint a changed text by itself
}

wxString CCollectionList::HeaderText(int column) const {
    return column >= 0 && static_cast<size_t>(column) < m_headers.size() ? m_headers[static_cast<size_t>(column)]
                                                                        : wxString();
}

void CCollectionList::ApplyLayout() {
    for (int place = 0; place < GetColumnCount(); ++place) {
        const int c = ColumnAt(place);
        wxListItem col;
        col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
        col.SetText(HeaderText(c));
        col.SetAlign(static_cast<wxListColumnFormat>(kColumns[c].align));
        SetColumn(place, col);
        if (!layout.IsVisible(c)) SetColumnWidth(place, 0);
        else if (GetColumnWidth(place) == 0) SetColumnWidth(place, std::max(layout.SavedWidth(c), 30));
    }
    Refresh();
}

namespace {
constexpr int kIconColumnWidth = 22;
constexpr int kHeaderMargin = 16;  // around a header's text
constexpr int kCellMargin = 12;    // around a cell's text or image
constexpr int kImageWidth = 16;
}  // namespace

void CCollectionList::AutoSizeColumns() {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    m_defaultWidths.assign(static_cast<size_t>(GetColumnCount()), kIconColumnWidth);
    for (int col = 1; col < GetColumnCount(); ++col) {
        const int w = dc.GetTextExtent(HeaderText(col)).x + kHeaderMargin;
        if (layout.IsVisible(col) && GetColumnWidth(PlaceOf(col)) != w) SetColumnWidth(PlaceOf(col), w);
        // Column 1's header becomes the row count and the marked count.
        m_defaultWidths[static_cast<size_t>(col)] = col == 1 ? w * 5 / 4 : w;
    }
    if (layout.IsVisible(0) && GetColumnWidth(PlaceOf(0)) != kIconColumnWidth)
        SetColumnWidth(PlaceOf(0), kIconColumnWidth);
}

void CCollectionList::SizeColumns() {
    if (rows.empty()) return;
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    const size_t sample = std::min<size_t>(rows.size(), 200);  // the texts of the first rows
    for (int place = 0; place < GetColumnCount(); ++place) {
        const int col = ColumnAt(place);
        const int remembered =
            static_cast<size_t>(col) < m_defaultWidths.size() ? m_defaultWidths[static_cast<size_t>(col)] : 0;
        int w = 0;
        if (!layout.IsVisible(col)) {
            w = 0;
        } else if (col == 0) {
            w = kIconColumnWidth;
        } else {
            int contents = col == 1 ? kImageWidth + kCellMargin : 0;
            for (size_t r = 0; r < sample && col >= 2; ++r)
                contents = std::max(contents, dc.GetTextExtent(CellText(static_cast<long>(r), col)).x + kCellMargin);
            // The counts and the missing size keep their width, unless a
            // count's note (the unreadable files) needs more.
            w = col >= 6 && col <= 9 ? std::max({remembered, 45, contents}) : std::max({contents, remembered, 30});
        }
        if (GetColumnWidth(place) != w) SetColumnWidth(place, w);
    }
}

bool CCollectionList::LoadColumnLayout() {
    wxConfigBase* cfg = wxConfigBase::Get();
    if (!cfg) return false;
    long count = 0;
    cfg->Read(wxString(kLayoutSection) + "/Column Count", &count, 0L);
    wxMemoryBuffer order, visible;
    cfg->Read(wxString(kLayoutSection) + "/Column Order", &order);
    cfg->Read(wxString(kLayoutSection) + "/Column Visible", &visible);
    const bool ok = layout.Load(static_cast<int>(count),
                                std::string(static_cast<const char*>(order.GetData()), order.GetDataLen()),
                                std::string(static_cast<const char*>(visible.GetData()), visible.GetDataLen()));
    ApplyLayout();
    return ok;
}

bool CCollectionList::SaveColumnLayout() const {
    wxConfigBase* cfg = wxConfigBase::Get();
    if (!cfg) return false;
    const std::string order = ColumnLayout::PackInts(layout.Order());
    const std::string visible = ColumnLayout::PackInts(layout.GetVisibility());
    wxMemoryBuffer o, v;
    o.AppendData(order.data(), order.size());
    v.AppendData(visible.data(), visible.size());
    cfg->Write(wxString(kLayoutSection) + "/Column Count", static_cast<long>(layout.Count()));
    cfg->Write(wxString(kLayoutSection) + "/Column Order", o);
    cfg->Write(wxString(kLayoutSection) + "/Column Visible", v);
    cfg->Flush();
    return true;
}

// The enabled menu-bar command whose short-cut is this key, or 0.
static int MenuCommandOfKey(wxWindow* w, int modifiers, int key) {
    auto* frame = dynamic_cast<wxFrame*>(wxGetTopLevelParent(w));
    wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
    if (!bar) return 0;
    bar->UpdateMenus();
    std::vector<wxMenu*> menus;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) menus.push_back(bar->GetMenu(i));
    for (size_t m = 0; m < menus.size(); ++m)
        for (wxMenuItem* item : menus[m]->GetMenuItems()) {
            if (item->IsSubMenu()) menus.push_back(item->GetSubMenu());
            std::unique_ptr<wxAcceleratorEntry> a(item->GetAccel());
            if (a && a->GetKeyCode() == key && a->GetFlags() == modifiers) return item->IsEnabled() ? item->GetId() : 0;
        }
    return 0;
}

void CCollectionList::OnKeyDown(wxKeyEvent& e) {
    const int k = e.GetKeyCode();
    // Ctrl with H, I, J or M types a control character (back space, tab,
    // line feed, return) that the list takes for itself: its menu command
    // runs here, as it does from everywhere else.
    if ((e.GetModifiers() & ~wxMOD_SHIFT) == wxMOD_CONTROL && (k == 'H' || k == 'I' || k == 'J' || k == 'M')) {
        const int flags = wxACCEL_CTRL | (e.ShiftDown() ? wxACCEL_SHIFT : 0);
        if (const int id = MenuCommandOfKey(this, flags, k)) {
            wxCommandEvent command(wxEVT_MENU, id);
            wxGetTopLevelParent(this)->GetEventHandler()->ProcessEvent(command);
            return;
        }
    }
    if (k == WXK_SPACE && !rows.empty() && !e.HasAnyModifiers()) {
        m_view->ToggleSelectedMarks();
        return;  // the marks are toggled here, not once more by the default handling
    }
    if (!e.HasAnyModifiers() || e.GetModifiers() == wxMOD_SHIFT) {
        if ((k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z') || k == '.')
            m_view->TypeAhead(static_cast<char>(k), wxGetLocalTimeMillis().GetValue());
    }
    e.Skip();
}

// A header item dragged onto another place moves its column there. The press
// itself sorts only once the button comes up over the same item.
void CCollectionList::OnHeaderMouse(wxMouseEvent& e) {
    e.Skip();
    auto placeAt = [this](int x) {
        int left = 0;
        for (int place = 0; place < GetColumnCount(); ++place) {
            const int w = GetColumnWidth(place);
            if (x >= left && x < left + w) return place;
            left += w;
        }
        return -1;
    };
    if (e.LeftDown()) {
        const int place = placeAt(e.GetX());
        m_pressColumn = place >= 0 ? ColumnAt(place) : -1;
        m_pressX = e.GetX();
        m_resizing = false;
        return;
    }
    if (!e.LeftUp()) return;
    const int column = m_pressColumn;
    m_pressColumn = -1;
    const bool pending = m_view->m_pendingSort;
    m_view->m_pendingSort = false;
    if (column < 0 || m_resizing) return;
    const int place = placeAt(e.GetX());
    if (std::abs(e.GetX() - m_pressX) > 8 && place >= 0 && ColumnAt(place) != column) {
        m_view->MoveColumn(column, place);
        return;
    }
    if (pending) m_view->ClickColumn(column);
}

CCollectionView::CCollectionView(wxWindow* parent, CMainFrame* frame)
    : wxPanel(parent), m_frame(frame), m_progress(frame), m_hub(this, frame, m_progress) {
    m_list = new CCollectionList(this, this);
    InitListCtrl();
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(m_list, 1, wxEXPAND);
    SetSizer(s);
    m_list->Bind(wxEVT_LIST_COL_CLICK, &CCollectionView::OnColumnClick, this);
    m_list->Bind(wxEVT_LIST_COL_RIGHT_CLICK, &CCollectionView::OnColumnRightClick, this);
    m_list->Bind(wxEVT_LIST_COL_BEGIN_DRAG, &CCollectionView::OnColumnBeginDrag, this);
    m_list->Bind(wxEVT_LIST_COL_END_DRAG, &CCollectionView::OnColumnDragEnd, this);
    m_list->Bind(wxEVT_CONTEXT_MENU, &CCollectionView::OnContextMenu, this);
    Bind(wxEVT_MENU, &CCollectionView::OnMenuCommand, this);
    Bind(wxEVT_UPDATE_UI, &CCollectionView::OnMenuUpdate, this);
    m_setupWait.Bind(wxEVT_TIMER, &CCollectionView::OnSetupWait, this);
    g_pCollectionView = this;
    // The task thread starts with the view; it announces itself with hint 1256.
    StartTaskQueueThread();
}

CCollectionView::~CCollectionView() {
    m_list->SaveColumnLayout();
    m_schedulerTimer.Stop();
    ++m_generation;
    g_pCollectionView = nullptr;
    // A fill still under way only posts (dropped once the bridge closed).
    if (!m_fills.JoinAll(std::chrono::seconds(5))) plat::EndWithThreadStillRunning("list fill", 1);
    // A Setup's read still waiting for its disk only posts as well; one the
    // disk holds past the bound ends with the program.
    DropSetupWait();
    if (!m_setupReads.JoinAll(std::chrono::seconds(2)))
        plat::EndWithThreadStillRunning("Setup's reads of a record's files (a disk did not answer)", 0);
    // A Setup dialog's repository fetch left running: its result is dropped;
    // a new record's section still being written (or taken back) ends.
    if (!CSetupSeries::EndRepositoryFetches(std::chrono::seconds(5)))
        plat::EndWithThreadStillRunning("Setup's repository fetch or a new record's section (a disk did not answer)", 0);
    // The autohunt rules' and the folder lists' reads and writes: a write
    // still under way ends.
    if (!CAutoHuntDialog::EndDiskWork(std::chrono::seconds(5)))
        plat::EndWithThreadStillRunning("the autohunt rules' or a folder list's reads or write (a disk did not answer)", 0);
}

bool CCollectionView::StartSetupRead(std::function<void()> read, std::chrono::milliseconds after,
                                     std::function<void()> waiting) {
    try {
        m_setupReads.Start(std::move(read));
    } catch (const std::system_error&) {
        return false;
    }
    m_setupWaiting = std::move(waiting);
    m_setupWait.StartOnce(static_cast<int>(after.count()));
    return true;
}

void CCollectionView::DropSetupWait() {
    m_setupWait.Stop();
    m_setupWaiting = nullptr;
}

void CCollectionView::OnSetupWait(wxTimerEvent&) {
    if (auto waiting = std::exchange(m_setupWaiting, nullptr)) waiting();
}

void CCollectionView::InitListCtrl() {
    m_list->m_headers.clear();
    std::vector<int> widths;
    for (int i = 0; i < kColumns18; ++i) {
        m_list->InsertColumn(i, kColumns[i].header, kColumns[i].align, i == 0 ? 40 : 60);
        m_list->m_headers.push_back(kColumns[i].header);
        widths.push_back(m_list->GetColumnWidth(i));
    }
    m_list->layout.Init(widths);
    m_list->AutoSizeColumns();
    // Ctrl held while the list is made: the default layout replaces the saved one.
    if (wxGetKeyState(WXK_CONTROL)) {
        m_list->SaveColumnLayout();
        m_list->ApplyLayout();
        m_layoutReset = true;  // logged once the document is there
    } else {
        m_list->LoadColumnLayout();
    }
    m_list->ShowSortIndicator(m_list->PlaceOf(g_sortColumn), g_sortState[g_sortColumn] == 0);
}

void CCollectionView::ReadRowLook() {
    CurrentColors() = ReadColors();
    ReadShowSwitches();
    LoadSeriesAttrib();
    if (CNimbarCheckDoc* doc = GetNimbarDoc())
        for (const CollectionPtr& c : doc->collections)
            if (c) {
                RecordLock lock = c->LockRecord();
                c->autoSetupSetAnswer = -1;  // asked again of the set just read
            }
}

void CCollectionView::FirstUpdate() {
    if (m_firstUpdateDone) return;
    m_firstUpdateDone = true;
    ReadRowLook();
    if (m_layoutReset) AddLogLine("Collection list layout reset");
    ProgressClear();
    m_frame->SetStatusText("Ready", 0);
    // The cache folder made known, and the follower of the script's download
    // log started as the cache settings ask: from now on, so that no line
    // written while the program starts is missed.
    ApplyCacheSettings();
    KeepSmartCacheFollower();
}

void CCollectionView::InitialUpdate(const std::vector<std::string>& startupMessages) {
    FirstUpdate();
    // What the load found wrong (two records of one name, ...) stands out in red.
    for (const std::string& line : startupMessages) GetLogList().AddText(MakeRedText(line));
    NotifyNewLog();
    // The poll files: each network's repaired once, then each one read.
    if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc && doc->networks) {
        const std::size_t n = doc->networks->GetCount();
        for (std::size_t i = 0; i < n; ++i) PrepScriptFile();
        for (std::size_t i = 0; i < n; ++i) CheckScriptFile();
    }
    // The first check for new CSVs comes 15 seconds after the start.
    GetScheduler().nextNewCsvCheck = GetScheduler().Now() + 15;
    if (GetProgramSettings().noNewLeeches) {
        GetLogList().AddText(MakeRedText("New leeches are blocked"));
        NotifyNewLog();
    }
    // The scheduler's tick: every 10 seconds from now on.
    m_schedulerTimer.Start();
    // Whether a newer program is offered, once at every start; with no update
    // service set there is nothing to ask, and nothing is queued.
    if (!NoNewTasks && !GetUpdateFolderUrl().empty()) QueueMaintenanceTask(DoCheckForUpdate, "Check for NMC update");
}

// ---------------------------------------------------------------- fill ----

bool CCollectionView::FillView(const std::string& keyIn) {
    std::string key = keyIn;
    if (key.empty()) {
        if (m_emptyKeyCount++ == 0 && m_lastKey.empty() && !m_findMode) return false;
        key = m_lastKey;
        // Carry selection and focus over the refill, each to its own record
        // (never to another of the same name).
        m_keepSelected.clear();
        for (CollRef c : GetSelectedCollections()) m_keepSelected.insert(coll::Identity(c));
        const long f = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        m_keepFocused = (f >= 0 && static_cast<size_t>(f) < m_list->rows.size()) ? coll::Identity(m_list->rows[f]) : "";
    } else {
        m_keepSelected.clear();
        m_keepFocused.clear();
    }
    std::vector<CollRef> rows;
    int mode = -1, textMode = 0;
    if (m_findMode) {
        // The search's hits, at most 5000.
        if (!coll::Prepared(rows, 5000)) return false;
    } else if (!coll::Admitted(key, rows, mode, textMode)) {
        return false;
    } else if (mode == 2 && CheckIfNewCollections(key) && !coll::Admitted(key, rows, mode, textMode)) {
        return false;
    }
    // The leech history and the collections that need a check show fresh
    // values: a please-wait walk re-reads them first.
    if (mode == 28 || mode == 39) {
        CPleaseWaitDlg wait(m_frame);
        wait.collections = rows;
        wait.refreshLastDownload = mode == 28;
        wait.refreshCounts = mode == 39;
        wait.ShowModal();
        rows = mode == 28 ? coll::LeechHistory() : coll::NeedCheck();
    }
    m_displayMode = mode;
    m_lastKey = key;
    m_list->textMode = textMode;
    if (textMode != 2) coll::Sort(rows, SortColumn(), SortAscending(), textMode);  // the history stays newest first
    m_viewRows = rows;  // every row of this fill, before its batches arrive

    // Rows are handed over in batches by a fill thread; a later fill or a
    // reload makes the earlier batches stale (generation).
    const uint64_t gen = ++m_generation;
    m_fillRunning = true;
    m_fills.Start([gen, rows = std::move(rows)]() mutable {
        CWriteLock fillLock(GetListFillLock());  // fills run one at a time
        WxBridge& bridge = GetWxBridge();
        auto post = [&](unsigned code, std::shared_ptr<FillBatch> batch, size_t count) {
            ViewMessage m;
            m.msg = MSG_FILL;
            m.wParam = code;
            m.lParam = static_cast<intptr_t>(count);
            if (!batch) batch = std::make_shared<FillBatch>();
            batch->generation = gen;
            m.data = batch;
            bridge.Post(m);  // in order: the start reaches the view before the batches
        };
        if (!rows.empty()) {
            post(FILL_START, nullptr, rows.size());
            auto batch = std::make_shared<FillBatch>();
            for (CollRef c : rows) {
                batch->rows.push_back(c);
                if (batch->rows.size() == kBatch) {
                    post(FILL_BATCH, batch, 0);
                    batch = std::make_shared<FillBatch>();
                }
            }
            post(FILL_BATCH, batch, 0);
        } else {
            post(FILL_EMPTY, nullptr, 0);
        }
        post(FILL_END, nullptr, 0);
        post(FILL_FREE, nullptr, 0);
    });
    return true;
}

void CCollectionView::OnFillBatch(unsigned code, uint64_t generation, std::vector<CollRef>* batch, size_t count) {
    if (generation != m_generation) return;  // a later fill or a reload took over
    switch (code) {
    case FILL_START:
        m_list->populating = true;
        m_list->rows.clear();
        m_list->rows.reserve(count);
        m_list->SetItemCount(0);
        if (!m_list->IsFrozen()) {
            // "Populating view - please wait" stands there while the rows come.
            m_list->Refresh();
            m_list->Update();
            m_list->Freeze();  // one level, whatever fills it took over from
        }
        m_list->SetHeaderText(1, wxString::Format("%d", static_cast<int>(count)));
        break;
    case FILL_BATCH:
        if (batch) {
            const size_t first = m_list->rows.size();
            m_list->rows.insert(m_list->rows.end(), batch->begin(), batch->end());
            for (size_t i = first; i < m_list->rows.size(); ++i) {
                const std::string name = coll::Identity(m_list->rows[i]);
                if (m_keepSelected.count(name) || name == m_keepFocused) {
                    m_list->SetItemCount(static_cast<long>(m_list->rows.size()));
                    long state = 0;
                    if (m_keepSelected.count(name)) state |= wxLIST_STATE_SELECTED;
                    if (name == m_keepFocused) state |= wxLIST_STATE_FOCUSED;
                    m_list->SetItemState(static_cast<long>(i), state, state);
                }
            }
        }
        break;
    case FILL_END:
        m_list->SetItemCount(static_cast<long>(m_list->rows.size()));
        HeaderCount();
        SizeColumns();
        m_list->populating = false;
        if (m_list->IsFrozen()) m_list->Thaw();
        m_list->Refresh();
        if (!m_selectAfterFill.empty()) {
            OnUpdate(HINT_SELECT_ROW, m_selectAfterFill);
            m_selectAfterFill.clear();
        }
        break;
    case FILL_EMPTY:
        m_list->populating = false;
        m_list->rows.clear();
        m_list->SetItemCount(0);
        m_list->Refresh();
        break;
    case FILL_FREE:
        m_fillRunning = false;
        break;
    default:
        break;
    }
}

void CCollectionView::HeaderCount() {
    m_list->SetHeaderText(
        1, wxString::Format("%d (%d)", static_cast<int>(m_list->rows.size()), static_cast<int>(GetMarked().size())));
}

void CCollectionView::SizeColumns() { m_list->SizeColumns(); }

void CCollectionView::ClearRows() {
    ++m_generation;
    m_viewRows.clear();
    m_list->rows.clear();
    m_list->SetItemCount(0);
    if (m_list->IsFrozen()) m_list->Thaw();
    m_list->populating = false;
    HeaderCount();  // the count follows the list: "0 (0)"
    m_list->Refresh();
}

void CCollectionView::ReFill(CollRef c) {
    for (size_t i = 0; i < m_list->rows.size(); ++i)
        if (m_list->rows[i] == c) {
            m_list->RefreshItem(static_cast<long>(i));
            return;
        }
}

std::vector<CollRef> CCollectionView::GetMarked() const {
    // The rows of the whole fill: a command given while a refill is still
    // handing its rows over must not miss the marked ones not shown yet.
    std::vector<CollRef> out;
    for (CollRef c : m_viewRows)
        if (coll::IsMarked(c)) out.push_back(c);
    return out;
}

std::vector<CollRef> CCollectionView::GetSelectedCollections() const {
    std::vector<CollRef> out;
    for (long i = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = m_list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        if (static_cast<size_t>(i) < m_list->rows.size()) out.push_back(m_list->rows[static_cast<size_t>(i)]);
    return out;
}

void CCollectionView::SetMarked(long row, bool marked) {
    if (row < 0 || static_cast<size_t>(row) >= m_list->rows.size()) return;
    coll::SetMarked(m_list->rows[static_cast<size_t>(row)], marked);
    m_list->RefreshItem(row);
    HeaderCount();
}

int CCollectionView::SortColumn() const { return g_sortColumn; }
bool CCollectionView::SortAscending() const { return g_sortState[g_sortColumn] == 0; }

void CCollectionView::OnColumnClick(wxListEvent& e) {
    const int place = e.GetColumn();
    if (place < 0) return;
    // A press with the mouse sorts when the button comes up over the same
    // item; moved onto another item, it moves the column instead.
    if (wxGetMouseState().LeftIsDown()) {
        m_pendingSort = true;
        return;
    }
    ClickColumn(m_list->ColumnAt(place));
}

void CCollectionView::ClickColumn(int column) {
    if (column < 0 || column >= kColumns18) return;
    if (m_list->textMode >= 1 && m_list->textMode <= 3) {
        // The leech, leech-history and bad-setup lists keep their own order.
        m_list->RemoveSortIndicator();
        FillView("");
        return;
    }
    if (column == g_sortColumn) g_sortState[column] = (g_sortState[column] + 1) % 2;
    g_sortColumn = column;
    m_list->ShowSortIndicator(m_list->PlaceOf(column), g_sortState[column] == 0);
    FillView("");
}

void CCollectionView::OnColumnRightClick(wxListEvent&) {
    wxMenu menu;
    for (int col = 2; col < kColumns18; ++col) {
        wxString text = m_list->HeaderText(col);
        if (text.length() > 63) text = text.Left(63) + "...";
        menu.AppendCheckItem(col + 1, text);
        menu.Check(col + 1, m_list->layout.IsVisible(col));
    }
    menu.AppendSeparator();
    menu.Append(kResetLayout, "Reset layout");
    const int id = m_list->GetPopupMenuSelectionFromUser(menu);
    if (id != wxID_NONE) HeaderCommand(id);
}

void CCollectionView::HeaderCommand(int id) {
    if (id == kResetLayout) {
        m_list->layout.ResetLayout();
    } else if (id >= 3 && id <= kColumns18) {
        const int col = id - 1;
        m_list->layout.ShowColumn(col, !m_list->layout.IsVisible(col));
    } else {
        return;
    }
    m_list->ApplyLayout();
    m_list->ShowSortIndicator(m_list->PlaceOf(g_sortColumn), g_sortState[g_sortColumn] == 0);
    SizeColumns();
    m_list->SaveColumnLayout();
}

void CCollectionView::MoveColumn(int column, int place) {
    if (!m_list->layout.MoveColumn(column, place)) return;
    m_list->ApplyLayout();
    m_list->ShowSortIndicator(m_list->PlaceOf(g_sortColumn), g_sortState[g_sortColumn] == 0);
    SizeColumns();
    m_list->SaveColumnLayout();
}

void CCollectionView::OnColumnBeginDrag(wxListEvent& e) {
    // The icon and check-box columns keep their width; a hidden column is not
    // dragged open by accident.
    const int col = m_list->ColumnAt(e.GetColumn());
    if (col < 2 || !m_list->layout.IsVisible(col)) {
        e.Veto();
        return;
    }
    m_list->m_resizing = true;
}

void CCollectionView::OnColumnDragEnd(wxListEvent& e) { e.Skip(); }

void CCollectionView::ToggleSelectedMarks() {
    for (long i = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = m_list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        if (static_cast<size_t>(i) < m_list->rows.size()) {
            coll::SetMarked(m_list->rows[static_cast<size_t>(i)], !coll::IsMarked(m_list->rows[static_cast<size_t>(i)]));
            m_list->RefreshItem(i);
        }
    HeaderCount();
}

void CCollectionView::TypeAhead(char key, long long nowMs) {
    std::string& typed = m_list->m_typed;
    if (nowMs - m_list->m_lastKeyMs > 9999) typed.clear();
    typed += key;
    m_list->m_lastKeyMs = nowMs;
    const long n = static_cast<long>(m_list->rows.size());
    if (n == 0) return;
    auto starts = [&](long row) {
        const std::string name = FromWx(m_list->CellText(row, 2));
        if (name.size() < typed.size()) return false;
        for (size_t i = 0; i < typed.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(typed[i])))
                return false;
        return true;
    };
    const long focused = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    for (long step = 1; step <= 2 * n; ++step) {
        const long row = (focused + step + 2 * n) % n;
        if (!starts(row)) continue;
        m_list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
        m_list->SetItemState(row, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED,
                             wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
        m_list->EnsureVisible(row);
        return;
    }
}

void CCollectionView::CheckSelected(bool leech, bool noCache, bool readOnly, bool shift, bool ctrl) {
    std::vector<std::pair<std::shared_ptr<CCollectionInfo>, CheckRequest>> batch;
    for (const CollRef& c : GetMarked()) {
        CheckRequest r;
        r.name = coll::Name(c);
        r.leech = leech;
        r.withoutCache = noCache || shift;
        r.readOnly = readOnly;
        r.ctrlHeld = ctrl;
        batch.emplace_back(c, r);
    }
    QueueCheckSelected(batch);
}

// ------------------------------------------------------- progress bar ----

void CCollectionView::ProgressClear() { m_progress.Clear(); }
void CCollectionView::ProgressSetText(const std::string& text) { m_progress.SetText(text); }
void CCollectionView::ProgressSetRange(int range) { m_progress.SetRange(range); }
void CCollectionView::ProgressSetPos(int pos) { m_progress.SetPos(pos); }
void CCollectionView::ProgressStep() { m_progress.Step(); }
void CCollectionView::PaneText(const std::string& text) { m_progress.PaneText(text); }

// ------------------------------------------------------------ messages ----

intptr_t CCollectionView::OnMessage(const ViewMessage& m) { return m_hub.OnMessage(m); }

intptr_t CCollectionView::OnUserTickCsv(unsigned code, const ViewMessage& m) { return m_hub.OnUserTickCsv(code, m); }

intptr_t CCollectionView::OnFillMessage(const ViewMessage& m) {
    auto batch = std::static_pointer_cast<FillBatch>(m.data);
    const uint64_t gen = batch ? batch->generation : m_generation.load();
    if (m.wParam == FILL_EMPTY && !batch) {
        ClearRows();  // the document's load empties the list
        return 1;
    }
    OnFillBatch(static_cast<unsigned>(m.wParam), gen, batch ? &batch->rows : nullptr,
                static_cast<size_t>(m.lParam));
    return 1;
}

bool CCollectionView::CheckIfNewCollections(const std::string& key) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return false;
    const std::vector<CollectionPtr> added = AddNewTriggerSections(*doc, key);
    for (const CollectionPtr& c : added) {
        CheckThis(c);
        AddLogLine("Added new trigger: " + c->GetName() + " (" + c->displayName + ")");
    }
    if (added.empty()) return false;
    NotifyNewLog();
    doc->SendRemoteCommand("NBTC_ReloadTriggers");
    return true;
}

void CCollectionView::OnUpdate(int hint, const std::string& collection) {
    FirstUpdate();
    switch (hint) {
    case HINT_PURGE_DUE:
        // A final collection is due for its purge: its series takes back what
        // it can from the Removed folder first.
        if (CollRef c = coll::Find(collection)) HuntPurgeSeries(c);
        break;
    case HINT_RELOADED:
    case HINT_CLEAR: ClearRows(); break;
    case HINT_COLORS_CHANGED:
        CurrentColors() = ReadColors();
        FillView("");
        break;
    case HINT_REFILL:
    case HINT_BURNED_REFILL: FillView(""); break;
    case HINT_HIDE_BURN: ShowBurnDialog(false); break;
    case HINT_SHOW_BURN: ShowBurnDialog(true); break;
    case HINT_SELECT_ROW:
    case HINT_GOTO_COLLECTION: {
        CollRef c = coll::Find(collection);
        if (!c) return;
        for (long i = 0; i < m_list->GetItemCount(); ++i)
            m_list->SetItemState(i, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        for (size_t i = 0; i < m_list->rows.size(); ++i)
            if (m_list->rows[i] == c) {
                m_list->SetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
                m_list->EnsureVisible(static_cast<long>(i));
            }
        break;
    }
    default: break;
    }
}
