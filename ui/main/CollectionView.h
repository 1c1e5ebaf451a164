#pragma once
// The collection list: a virtual list of the collections of the group chosen
// in the tree, 18 columns, a check box per row (the marked flag). Rows arrive
// from a short-lived fill thread in batches of 250; cell texts are made on
// demand. Also the handler of the workers' application messages (progress,
// log notices, queue changes) and of the document update hints.
#include "foundation/ViewSink.h"
#include "ui/main/CollectionAccess.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/timer.h>

class CMainFrame;
class wxGauge;
class wxStatusBar;

class CCollectionList : public wxListCtrl {
public:
    CCollectionList(wxWindow* parent, class CCollectionView* view);
    std::vector<CollRef> rows;
    int textMode = 0;
    bool populating = false;
    wxString OnGetItemText(long item, long column) const override;

private:
    bool OnGetItemIsChecked(long item) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;
    mutable wxItemAttr m_attr;
    class CCollectionView* m_view;
};

class CCollectionView : public wxPanel {
public:
    CCollectionView(wxWindow* parent, CMainFrame* frame);
    ~CCollectionView() override;

    // Application messages from workers (window thread).
    intptr_t OnMessage(const ViewMessage& m);
    // Document update hints (window thread); key texts come as hint 0 with `key`.
    void OnUpdate(int hint, const std::string& collection);

    bool FillView(const std::string& key);
    void ReFill(CollRef c);
    void ClearRows();

    // Marked rows (check boxes) and selected rows, in row order.
    std::vector<CollRef> GetMarked() const;
    std::vector<CollRef> GetSelectedCollections() const;
    void SetMarked(long row, bool marked);

    // Check, leech, without cache, read only (the frame's commands).
    void CheckSelected(bool leech, bool noCache, bool readOnly, bool shift, bool ctrl);

    CCollectionList* GetList() const { return m_list; }
    int DisplayMode() const { return m_displayMode; }
    const std::string& LastKey() const { return m_lastKey; }
    bool FillRunning() const { return m_fillRunning; }

    // The status-bar progress bar.
    void ProgressClear();
    void ProgressSetText(const std::string& text);
    void ProgressSetRange(int range);
    void ProgressSetPos(int pos);
    void ProgressStep();
    void PaneText(const std::string& text);

private:
    void OnFillBatch(unsigned code, uint64_t generation, std::vector<CollRef>* batch, size_t count);
    void OnItemChecked(wxListEvent&);
    void OnColumnClick(wxListEvent&);
    void OnActivated(wxListEvent&);
    void HeaderCount();
    void SizeColumns();
    void FirstUpdate();
    wxTimer m_schedulerTimer;  // the scheduler's 10-second tick

    CMainFrame* m_frame;
    CCollectionList* m_list;
    int m_displayMode = -1;
    std::string m_lastKey;
    int m_emptyKeyCount = 0;
    int m_sortColumn = 2;
    bool m_sortAscending = true;
    std::atomic<uint64_t> m_generation{0};
    bool m_fillRunning = false;
    std::vector<CollRef> m_viewRows;  // the rows of the latest fill, all of them from its start
    bool m_firstUpdateDone = false;
    std::set<std::string> m_keepSelected;
    std::string m_keepFocused;
    std::string m_currentName;  // the collection whose task started last
    int m_range = 100, m_pos = 0;
    std::string m_barText;
};

extern CCollectionView* g_pCollectionView;
