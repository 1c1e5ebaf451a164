/*
 * Shows TaskQueue as rows of a virtual list and lets the user reorder or delete waiting tasks. The
 * list draws from its own copy, names and tasks, filled in queue order with the running task at
 * row 0; an empty queue shows one "Empty" row with no task behind it. OnUpdate brings the copy up
 * to date after a hint, by one row where it can and else through FillList. RunCommand changes the
 * queue itself under TaskQueueLock and then refills. Selected tasks are remembered by pointer,
 * since row numbers shift as the queue moves.
 */
#include "ui/main/QueueView.h"

#include "foundation/ViewSink.h"
#include "tasks/TaskQueue.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <wx/menu.h>
#include <wx/sizer.h>

CQueueList::CQueueList(wxWindow* parent)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxBORDER_SIMPLE) {}

wxString CQueueList::OnGetItemText(long item, long) const {
    return item >= 0 && static_cast<size_t>(item) < names.size() ? ToWx(names[static_cast<size_t>(item)]) : wxString();
}

CQueueView::CQueueView(wxWindow* parent) : wxPanel(parent) {
    m_list = new CQueueList(this);
    m_list->InsertColumn(0, "Task list", wxLIST_FORMAT_LEFT);
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(m_list, 1, wxEXPAND);
    SetSizer(s);
    m_list->Bind(wxEVT_SIZE, &CQueueView::OnSize, this);
    m_list->Bind(wxEVT_CONTEXT_MENU, &CQueueView::OnContextMenu, this);
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, &CQueueView::OnSelected, this);
    // The rows' window (below the header) sees the right button first.
    for (wxWindow* child : m_list->GetChildren())
        if (static_cast<const void*>(child) == static_cast<const void*>(m_list->m_mainWin)) m_rows = child;
    if (m_rows)
        m_rows->Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& e) {
            SelectForMenu(m_rows->ClientToScreen(e.GetPosition()));
            e.Skip();
        });
    for (int id : {ID_MOVE_TOP, ID_MOVE_BOTTOM, ID_MOVE_UP, ID_MOVE_DOWN, ID_DELETE})
        Bind(wxEVT_MENU, [this, id](wxCommandEvent&) { RunCommand(id); }, id);
    FillList();
}

void CQueueView::OnSize(wxSizeEvent& e) {
    m_list->SetColumnWidth(0, std::max(40, m_list->GetClientSize().x));
    e.Skip();
}

void CQueueView::OnSelected(wxListEvent& e) {
    // The running task's row cannot stay selected.
    if (e.GetIndex() == 0) m_list->SetItemState(0, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    RememberSelection();
}

void CQueueView::SelectForMenu(const wxPoint& screen) {
    // A right click acts on the row under the pointer: that row is selected
    // (alone, unless it is one of the rows selected already). The running
    // task's row cannot be selected: the menu then acts on no row.
    if (!m_rows) return;
    int flags = 0;
    const long row = m_list->HitTest(m_rows->ScreenToClient(screen), flags);
    // Off the rows nothing changes; a row already selected keeps the whole selection, so the menu
    // can act on several tasks.
    if (row < 0 || (m_list->GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)) return;
    m_list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    // Focus without selection still lets OnContextMenu open the menu, whose commands then find no
    // task.
    const long state = row > 0 && !m_emptyRow ? wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED : wxLIST_STATE_FOCUSED;
    m_list->SetItemState(row, state, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    RememberSelection();
}

void CQueueView::OnContextMenu(wxContextMenuEvent& e) {
    // A menu opened from the keyboard carries no position and keeps the selection as it is.
    if (e.GetPosition() != wxDefaultPosition) SelectForMenu(e.GetPosition());
    if (m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED) < 0 && m_list->GetSelectedItemCount() == 0)
        return;
    wxMenu menu;
    menu.Append(ID_MOVE_TOP, "Move to top");
    menu.Append(ID_MOVE_UP, "Move up");
    menu.Append(ID_MOVE_DOWN, "Move down");
    menu.Append(ID_MOVE_BOTTOM, "Move to bottom");
    menu.AppendSeparator();
    menu.Append(ID_DELETE, "Delete");
    PopupMenu(&menu);
}

void CQueueView::OnUpdate(int hint) {
    switch (hint) {
    case HINT_TASK_APPENDED: AppendLast(); break;
    case HINT_TASK_FINISHED: RemoveFirst(); break;
    case HINT_QUEUE_CHANGED: FillList(); break;
    default: break;
    }
}

void CQueueView::RememberSelection() {
    m_selection.clear();
    if (m_emptyRow) return;
    for (long i = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = m_list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        if (static_cast<size_t>(i) < m_list->tasks.size()) m_selection.push_back(m_list->tasks[static_cast<size_t>(i)]);
}

void CQueueView::FillList() {
    // The selection stays on the same tasks wherever they now stand.
    RememberSelection();
    // The selection had to be read before tasks is refilled, as rows become pointers through it.
    // This is a copy because selecting rows below can fire OnSelected, which rebuilds m_selection.
    const std::vector<CThreadStarter*> selected = m_selection;
    {
        CWriteLock q(TaskQueueLock);
        m_list->names.clear();
        m_list->tasks.clear();
        for (const auto& t : TaskQueue) {
            m_list->names.push_back(TaskRowText(*t));
            m_list->tasks.push_back(t.get());
        }
    }
    m_emptyRow = m_list->tasks.empty();
    if (m_emptyRow) m_list->names.assign(1, "Empty");
    m_list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    m_list->SetItemCount(static_cast<long>(m_list->names.size()));
    // Starts at 1: a selected task that has since begun to run loses its selection.
    if (!selected.empty())
        for (size_t i = 1; i < m_list->tasks.size(); ++i)
            if (std::find(selected.begin(), selected.end(), m_list->tasks[i]) != selected.end())
                m_list->SetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_list->Refresh();
}

void CQueueView::AppendLast() {
    {
        // One more at the end (tasks queued one by one): that row alone.
        CWriteLock q(TaskQueueLock);
        // Holds when the copy lacks just the newest task: 3 rows shown, 4 tasks queued, and the
        // third task is the last one shown. Two tasks queued before the hint arrives give 5
        // against 3, and FillList reads everything.
        if (!TaskQueue.empty() && TaskQueue.size() == m_list->tasks.size() + 1 &&
            (m_list->tasks.empty() || TaskQueue[TaskQueue.size() - 2].get() == m_list->tasks.back())) {
            // The "Empty" text has to go before the first real name, or names and tasks would be
            // out of step.
            if (m_emptyRow) m_list->names.clear();
            m_emptyRow = false;
            m_list->names.push_back(TaskRowText(*TaskQueue.back()));
            m_list->tasks.push_back(TaskQueue.back().get());
            m_list->SetItemCount(static_cast<long>(m_list->names.size()));
            m_list->RefreshItem(static_cast<long>(m_list->names.size()) - 1);
            return;
        }
    }
    FillList();
}

void CQueueView::RemoveFirst() {
    {
        // The first task ended (or was dropped by Stop processing): that row
        // alone goes, while nothing is selected whose place would shift.
        CWriteLock q(TaskQueueLock);
        // The reverse case: 3 rows shown, 2 tasks left, the first of them at row 1. With an empty
        // queue tasks[1] is not read, as there is then a single row.
        if (!m_emptyRow && !m_list->tasks.empty() && TaskQueue.size() + 1 == m_list->tasks.size() &&
            (TaskQueue.empty() || TaskQueue.front().get() == m_list->tasks[1]) &&
            m_list->GetSelectedItemCount() == 0) {
            m_list->names.pop_front();
            m_list->tasks.pop_front();
            m_emptyRow = m_list->tasks.empty();
            if (m_emptyRow) m_list->names.assign(1, "Empty");
            m_list->SetItemCount(static_cast<long>(m_list->names.size()));
            m_list->Refresh();
            return;
        }
    }
    FillList();
}

void CQueueView::RunCommand(int id) {
    {
        // Held from finding the tasks to moving them, so positions stay true; released before
        // FillList, which takes it again.
        CWriteLock q(TaskQueueLock);
        RememberSelection();
        // Finds the current position, which may differ from the row shown; the pointer is
        // compared, not followed.
        auto indexOf = [](CThreadStarter* t) -> long {
            for (size_t i = 0; i < TaskQueue.size(); ++i)
                if (TaskQueue[i].get() == t) return static_cast<long>(i);
            return -1;
        };
        if (id == ID_DELETE) {
            // Starts at 1 to keep the running task. After an erase the next task stands at i, so i
            // does not advance.
            for (size_t i = 1; i < TaskQueue.size();) {
                if (std::find(m_selection.begin(), m_selection.end(), TaskQueue[i].get()) != m_selection.end())
                    TaskQueue.erase(TaskQueue.begin() + static_cast<std::ptrdiff_t>(i));
                else
                    ++i;
            }
            m_selection.clear();
        } else {
            // Position for the next task moved to the top: tasks at 3 and 4 go to 1 and 2, in the
            // same order.
            size_t top = 1;
            for (CThreadStarter* t : m_selection) {
                const long i = indexOf(t);
                if (i <= 0) continue;  // ended, or running now
                // The slot is empty from here, so each case erases or refills it.
                auto rec = std::move(TaskQueue[static_cast<size_t>(i)]);
                auto at = TaskQueue.begin() + i;
                switch (id) {
                case ID_MOVE_TOP:
                    TaskQueue.erase(at);
                    TaskQueue.insert(TaskQueue.begin() + static_cast<std::ptrdiff_t>(top++), std::move(rec));
                    break;
                case ID_MOVE_UP:
                    TaskQueue.erase(at);
                    // From 3 it goes to 2; from 1 it goes back to 1, behind the running task.
                    TaskQueue.insert(TaskQueue.begin() + (i >= 2 ? i - 1 : i), std::move(rec));
                    break;
                case ID_MOVE_BOTTOM:
                    TaskQueue.erase(at);
                    TaskQueue.push_back(std::move(rec));
                    break;
                case ID_MOVE_DOWN:
                    TaskQueue.erase(at);
                    // The size is already one less: the last of 4 tasks, at 3, gets min(4, 3) = 3
                    // and stays last.
                    TaskQueue.insert(TaskQueue.begin() + std::min<long>(i + 1, static_cast<long>(TaskQueue.size())),
                                     std::move(rec));
                    break;
                default:
                    TaskQueue[static_cast<size_t>(i)] = std::move(rec);
                    break;
                }
            }
        }
    }
    FillList();
}

// Gives the rows as shown, the "Empty" row included, without reading the queue.
std::vector<std::string> CQueueView::RowTexts() const { return {m_list->names.begin(), m_list->names.end()}; }
