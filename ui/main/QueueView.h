#pragma once
// The task list: one row per queued task, the running one first; "Empty"
// while the queue is empty. Waiting tasks can be reordered and deleted.
#include <deque>
#include <string>
#include <vector>
#include <wx/listctrl.h>
#include <wx/panel.h>

class CThreadStarter;

// The rows as the queue held them when it last changed (a virtual list: a
// queue of twenty thousand tasks costs the window one copy of their names).
class CQueueList : public wxListCtrl {
public:
    explicit CQueueList(wxWindow* parent);
    std::deque<std::string> names;          // "Empty" alone while the queue is empty
    std::deque<CThreadStarter*> tasks;      // beside the names (none for "Empty")

private:
    wxString OnGetItemText(long item, long column) const override;
};

class CQueueView : public wxPanel {
public:
    explicit CQueueView(wxWindow* parent);
    void OnUpdate(int hint);

    enum {
        ID_MOVE_TOP = 32960, ID_MOVE_BOTTOM = 32962, ID_MOVE_UP = 32963, ID_MOVE_DOWN = 32964, ID_DELETE = 32965,
    };
    void RunCommand(int id);
    wxListCtrl* GetList() const { return m_list; }
    std::vector<std::string> RowTexts() const;

private:
    void FillList();
    void AppendLast();
    void RemoveFirst();
    void RememberSelection();
    void OnSize(wxSizeEvent&);
    void OnContextMenu(wxContextMenuEvent&);
    // Selects the row at that point of the screen for the right-click menu.
    void SelectForMenu(const wxPoint& screen);
    void OnSelected(wxListEvent&);

    CQueueList* m_list;
    wxWindow* m_rows = nullptr;  // the list's window of rows
    bool m_emptyRow = true;
    std::vector<CThreadStarter*> m_selection;
};
