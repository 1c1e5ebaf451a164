#include "ui/main/CollectionView.h"
#include "ui/main/ProgressText.h"

#include "foundation/Locks.h"
#include "foundation/Log.h"
#include "filelists/Throughput.h"
#include "tasks/CheckTask.h"
#include "tasks/Scheduler.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"
#include "ui/main/MainFrame.h"
#include "ui/main/WxBridge.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/dcclient.h>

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

enum FillCode : unsigned { FILL_START = 0, FILL_END = 2, FILL_EMPTY = 3, FILL_FREE = 4, FILL_BATCH = 5 };

struct FillBatch {
    uint64_t generation = 0;
    std::vector<CollRef> rows;
};

// The record of a sent progress message (valid while the send lasts); a
// posted copy carries none.
const CProgressInfo* Record(const ViewMessage& m) { return reinterpret_cast<const CProgressInfo*>(m.lParam); }

wxColour FromRgb(int rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace

CCollectionList::CCollectionList(wxWindow* parent, CCollectionView* view)
    : wxListCtrl(parent, 666, wxDefaultPosition, wxSize(100, 100), wxLC_REPORT | wxLC_VIRTUAL), m_view(view) {
    EnableCheckBoxes(true);
}

wxString CCollectionList::OnGetItemText(long item, long column) const {
    if (item < 0 || static_cast<size_t>(item) >= rows.size() || column < 2) return wxString();
    CollRef c = rows[static_cast<size_t>(item)];
    if (!coll::IsLoaded(c)) {
        if (column == 2) return "Trigger not loaded yet";
        if (column == 3) return ToWx(coll::Name(c));
        return wxString();
    }
    return ToWx(coll::CellText(c, static_cast<int>(column), textMode));
}

bool CCollectionList::OnGetItemIsChecked(long item) const {
    return item >= 0 && static_cast<size_t>(item) < rows.size() && coll::IsMarked(rows[static_cast<size_t>(item)]);
}

wxItemAttr* CCollectionList::OnGetItemAttr(long item) const {
    if (item < 0 || static_cast<size_t>(item) >= rows.size()) return nullptr;
    int text = -1, back = -1;
    coll::RowColors(rows[static_cast<size_t>(item)], text, back);
    if (text < 0 && back < 0) return nullptr;
    m_attr = wxItemAttr();
    if (text >= 0) m_attr.SetTextColour(FromRgb(text));
    if (back >= 0) m_attr.SetBackgroundColour(FromRgb(back));
    return &m_attr;
}

CCollectionView::CCollectionView(wxWindow* parent, CMainFrame* frame) : wxPanel(parent), m_frame(frame) {
    m_list = new CCollectionList(this, this);
    for (int i = 0; i < 18; ++i) m_list->InsertColumn(i, kColumns[i].header, kColumns[i].align, 40);
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(m_list, 1, wxEXPAND);
    SetSizer(s);
    m_list->Bind(wxEVT_LIST_ITEM_CHECKED, &CCollectionView::OnItemChecked, this);
    m_list->Bind(wxEVT_LIST_ITEM_UNCHECKED, &CCollectionView::OnItemChecked, this);
    m_list->Bind(wxEVT_LIST_COL_CLICK, &CCollectionView::OnColumnClick, this);
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CCollectionView::OnActivated, this);
    SizeColumns();
    g_pCollectionView = this;
    // The task thread starts with the view; it announces itself with hint 1256.
    StartTaskQueueThread();
}

CCollectionView::~CCollectionView() {
    m_schedulerTimer.Stop();
    ++m_generation;
    g_pCollectionView = nullptr;
}

void CCollectionView::FirstUpdate() {
    if (m_firstUpdateDone) return;
    m_firstUpdateDone = true;
    ProgressClear();
    m_frame->SetStatusText("Ready", 0);
    // The scheduler's tick: every 10 seconds, from the first update on.
    m_schedulerTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [](wxTimerEvent&) { GetScheduler().Tick(); }, m_schedulerTimer.GetId());
    m_schedulerTimer.Start(10000);
}

// ---------------------------------------------------------------- fill ----

bool CCollectionView::FillView(const std::string& keyIn) {
    std::string key = keyIn;
    if (key.empty()) {
        if (m_emptyKeyCount++ == 0 && m_lastKey.empty()) return false;
        key = m_lastKey;
        // Carry selection and focus over the refill, by name.
        m_keepSelected.clear();
        for (CollRef c : GetSelectedCollections()) m_keepSelected.insert(coll::Name(c));
        const long f = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        m_keepFocused = (f >= 0 && static_cast<size_t>(f) < m_list->rows.size()) ? coll::Name(m_list->rows[f]) : "";
    } else {
        m_keepSelected.clear();
        m_keepFocused.clear();
    }
    std::vector<CollRef> rows;
    int mode = -1, textMode = 0;
    if (!coll::Admitted(key, rows, mode, textMode)) return false;
    m_displayMode = mode;
    m_lastKey = key;
    m_list->textMode = textMode;
    coll::Sort(rows, m_sortColumn, m_sortAscending, textMode);
    m_viewRows = rows;  // every row of this fill, before its batches arrive

    // Rows are handed over in batches by a fill thread; a later fill or a
    // reload makes the earlier batches stale (generation).
    const uint64_t gen = ++m_generation;
    m_fillRunning = true;
    std::thread([gen, rows = std::move(rows)]() mutable {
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
            if (code == FILL_START) bridge.Send(m);
            else bridge.Post(m);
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
    }).detach();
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
        m_list->Freeze();
        {
            wxListItem col;
            col.SetMask(wxLIST_MASK_TEXT);
            col.SetText(wxString::Format("%d", static_cast<int>(count)));
            m_list->SetColumn(1, col);
        }
        break;
    case FILL_BATCH:
        if (batch) {
            const size_t first = m_list->rows.size();
            m_list->rows.insert(m_list->rows.end(), batch->begin(), batch->end());
            for (size_t i = first; i < m_list->rows.size(); ++i) {
                const std::string name = coll::Name(m_list->rows[i]);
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
    wxListItem col;
    col.SetMask(wxLIST_MASK_TEXT);
    col.SetText(wxString::Format("%d (%d)", static_cast<int>(m_list->rows.size()), static_cast<int>(GetMarked().size())));
    m_list->SetColumn(1, col);
}

void CCollectionView::SizeColumns() {
    // Fit each column to its header and the texts of the first rows.
    wxClientDC dc(m_list);
    dc.SetFont(m_list->GetFont());
    const size_t sample = std::min<size_t>(m_list->rows.size(), 200);
    for (int col = 0; col < 18; ++col) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        m_list->GetColumn(col, item);
        int w = dc.GetTextExtent(item.GetText()).x + 16;
        if (col == 0) w = 24;
        if (col == 1) w = std::max(w, 56);
        for (size_t r = 0; r < sample && col >= 2; ++r)
            w = std::max(w, dc.GetTextExtent(m_list->OnGetItemText(static_cast<long>(r), col)).x + 12);
        m_list->SetColumnWidth(col, std::min(w, 400));
    }
}

void CCollectionView::ClearRows() {
    ++m_generation;
    m_viewRows.clear();
    m_list->rows.clear();
    m_list->SetItemCount(0);
    if (m_list->IsFrozen()) m_list->Thaw();
    m_list->populating = false;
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

void CCollectionView::OnItemChecked(wxListEvent& e) {
    const long row = e.GetIndex();
    if (row < 0 || static_cast<size_t>(row) >= m_list->rows.size()) return;
    SetMarked(row, !coll::IsMarked(m_list->rows[static_cast<size_t>(row)]));
}

void CCollectionView::OnColumnClick(wxListEvent& e) {
    const int col = e.GetColumn();
    if (col < 0) return;
    if (col == m_sortColumn) m_sortAscending = !m_sortAscending;
    else {
        m_sortColumn = col;
        m_sortAscending = true;
    }
    FillView("");
}

void CCollectionView::OnActivated(wxListEvent&) {
    // The collection properties dialog is not part of this program yet.
}

void CCollectionView::CheckSelected(bool leech, bool noCache, bool readOnly, bool shift, bool ctrl) {
    for (const CollRef& c : GetMarked()) {
        CheckRequest r;
        r.name = coll::Name(c);
        r.leech = leech;
        r.withoutCache = noCache || shift;
        r.readOnly = readOnly;
        r.ctrlHeld = ctrl;
        QueueCheckSelected(c, r);
    }
}

// ------------------------------------------------------- progress bar ----

void CCollectionView::ProgressClear() {
    m_range = 100;
    m_pos = 0;
    m_barText.clear();
    if (wxGauge* g = m_frame->GetGauge()) {
        g->SetValue(0);
        g->Hide();
    }
    m_frame->SetStatusText("Ready", 1);
}

void CCollectionView::ProgressSetText(const std::string& text) {
    m_barText = text;
    m_frame->SetStatusText(ToWx(text), 1);
}

void CCollectionView::ProgressSetRange(int range) {
    m_range = std::max(range, 1);
    m_pos = 0;
    if (wxGauge* g = m_frame->GetGauge()) {
        g->SetRange(m_range);
        g->SetValue(0);
    }
}

void CCollectionView::ProgressSetPos(int pos) {
    m_pos = std::clamp(pos, 0, m_range);
    if (wxGauge* g = m_frame->GetGauge()) {
        g->Show();
        g->SetValue(m_pos);
    }
}

void CCollectionView::ProgressStep() { ProgressSetPos(m_pos + 1); }

void CCollectionView::PaneText(const std::string& text) { m_frame->SetStatusText(ToWx(text), 3); }

// ------------------------------------------------------------ messages ----

intptr_t CCollectionView::OnMessage(const ViewMessage& m) {
    switch (m.msg) {
    case MSG_PROGRESS: {
        char buf[512];
        switch (m.wParam) {
        case PROG_START:
        case PROG_TORRENT_START: {
            CollRef c = m.collection.empty() ? nullptr : coll::Find(m.collection);
            const bool torrent = m.wParam == PROG_TORRENT_START;
            if (c) {
                m_currentName = coll::Name(c);
                ProgressClear();
                std::snprintf(buf, sizeof buf, torrent ? "Torrent Progress (%s)" : "Progress (%s)", m_currentName.c_str());
                ProgressSetText(buf);
                ProgressSetRange(torrent ? 100 : coll::CsvCount(c));
            } else {
                m_currentName.clear();
                ProgressSetText("");
                ProgressSetRange(100);
            }
            break;
        }
        case PROG_END: {
            ProgressSetPos(0);
            ProgressClear();
            CollRef c = m.collection.empty() ? nullptr : coll::Find(m.collection);
            if (c) ReFill(c);
            PaneText("");
            HeaderCount();
            // A collection that the task completed leaves the INCOMPLETE group.
            if (c && coll::IsComplete(c) && m_displayMode == 6) FillView("INCOMPLETE");
            break;
        }
        case PROG_STEP: ProgressStep(); break;
        case PROG_RUN_ON_VIEW_THREAD: RunViewThreadCall(m); break;
        case PROG_TEXT:
            ProgressSetText(ProgressTextWithName(m.text, m_currentName));
            break;
        case PROG_POS: ProgressSetPos(static_cast<int>(m.lParam)); break;
        case PROG_LOADING_FILES: ProgressSetText("Loading files : " + m.text); break;
        case PROG_REFILL_ROW:
            if (CollRef c = coll::Find(m.collection)) ReFill(c);
            break;
        case PROG_POS_PTR:
            if (m.lParam) ProgressSetPos(*reinterpret_cast<const int*>(m.lParam));
            break;
        case PROG_MOVING_FILES:
            ProgressSetText("Moving files");
            if (m.lParam) ProgressSetRange(*reinterpret_cast<const int*>(m.lParam));
            break;
        case PROG_CRC: {
            const CProgressInfo* r = Record(m);
            std::string t = (r && r->hunt) ? "Calculating CRC32 (Hunt)" : "Calculating CRC32";
            const std::string name = r && !r->collection.empty() ? r->collection : m.collection;
            if (!name.empty()) t += " (" + name + ")";
            ProgressSetText(t);
            ProgressSetPos(0);
            ProgressSetRange(100);
            break;
        }
        case PROG_FOUND:
        case PROG_DELETED:
            if (const CProgressInfo* r = Record(m)) {
                std::snprintf(buf, sizeof buf, m.wParam == PROG_FOUND ? "Found: %d (%lld)" : "Deleted: %d (%lld)",
                              r->counter, static_cast<long long>(r->bytes));
                PaneText(buf);
                ProgressSetPos(r->counter);
            }
            break;
        case PROG_MOVED:
            if (const CProgressInfo* r = Record(m)) {
                std::snprintf(buf, sizeof buf, "Moved: %d of %d(%lld)", r->counter, r->toCompute,
                              static_cast<long long>(r->bytes));
                PaneText(buf);
                ProgressSetPos(r->counter);
            }
            break;
        case PROG_COPYING_FILES:
        case PROG_DELETING:
        case PROG_MAKING_CSV: {
            const CProgressInfo* r = Record(m);
            std::string t = m.wParam == PROG_COPYING_FILES ? "Copying files"
                            : m.wParam == PROG_DELETING    ? "Deleting files"
                                                           : "Making CSV";
            const std::string name = r && !r->collection.empty() ? r->collection : m.collection;
            if (!name.empty()) t += " (" + name + ")";
            ProgressSetText(t);
            ProgressSetRange(m.wParam == PROG_COPYING_FILES ? 100 : (r ? r->counter : 100));
            break;
        }
        case PROG_COPIED:
            if (const CProgressInfo* r = Record(m)) {
                std::snprintf(buf, sizeof buf, "Copied %d of %d Speed:%s", r->computed, r->counter, r->rateText.c_str());
                PaneText(buf);
                ProgressSetPos(r->percent);
            }
            break;
        case PROG_HUNT_SPEED:
            if (const CProgressInfo* r = Record(m)) {
                if (r->cached + r->toCompute != 0) {
                    std::snprintf(buf, sizeof buf, r->hunt ? "Hunted %d of %d Speed:%s" : "Calculated %d of %d Speed:%s",
                                  r->computed, r->toCompute, r->rateText.c_str());
                    PaneText(buf);
                } else {
                    PaneText("");
                }
                ProgressSetPos(r->percent);
            }
            break;
        case PROG_COPY_SPEED:
            if (const CProgressInfo* r = Record(m)) {
                std::snprintf(buf, sizeof buf, r->move ? "Moved %d of %d Speed:%s" : "Copied %d of %d Speed:%s",
                              r->counter, r->computed, r->rateText.c_str());
                PaneText(buf);
                ProgressSetPos(r->percent);
            }
            break;
        case PROG_COPY_START:
            if (const CProgressInfo* r = Record(m)) {
                const std::string name = !r->collection.empty() ? r->collection : m.collection;
                std::snprintf(buf, sizeof buf, r->move ? "Moving %s" : "Copying %s", name.c_str());
                ProgressSetText(buf);
                ProgressSetRange(100);
            }
            break;
        case PROG_LOADING_COLLECTIONS:
            ProgressSetText("Loading collections");
            ProgressSetRange(static_cast<int>(m.lParam));
            break;
        case PROG_CLEAR:
        case PROG_CLEAR2:
        case PROG_CLEAR3:
            ProgressSetPos(0);
            ProgressSetText(" ");
            ProgressClear();
            m_frame->SetStatusText("", 0);
            PaneText("");
            break;
        case PROG_SETTINGS_READY: OnUpdate(HINT_CLEAR, {}); break;
        case PROG_HIDE:
            if (wxGauge* g = m_frame->GetGauge()) g->Hide();
            break;
        default: break;
        }
        return 1;
    }
    case MSG_NEW_LOG: m_frame->BroadcastHint(HINT_NEW_LOG, m.collection); return 1;
    case MSG_REFILL: m_frame->BroadcastHint(HINT_REFILL, {}); return 1;
    case MSG_FILL: {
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
    case MSG_QUEUE_CHANGED: m_frame->BroadcastHint(static_cast<int>(m.wParam), {}); return 1;
    case MSG_GOTO: m_frame->BroadcastHint(HINT_GOTO_TREE, m.collection); return 1;
    default: return 0;
    }
}

void CCollectionView::OnUpdate(int hint, const std::string& collection) {
    FirstUpdate();
    switch (hint) {
    case HINT_RELOADED:
    case HINT_CLEAR: ClearRows(); break;
    case HINT_REFILL:
    case HINT_BURNED_REFILL:
    case HINT_COLORS_CHANGED: FillView(""); break;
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
