// The collection list's mass selection commands and the go-to navigation.
#include "model/CollectionInfo.h"
#include "ui/main/CollectionView.h"
#include "ui/main/MainFrame.h"
#include "ui/main/SizeRuler.h"
#include "ui/main/WxBridge.h"

void CCollectionView::MarkAll() {
    for (size_t i = 0; i < m_list->rows.size(); ++i)
        if (m_list->rows[i]) coll::SetMarked(m_list->rows[i], true);
    m_list->Refresh();
    HeaderCount();
}

void CCollectionView::InvertSelection() {
    for (size_t i = 0; i < m_list->rows.size(); ++i)
        if (m_list->rows[i]) coll::SetMarked(m_list->rows[i], !coll::IsMarked(m_list->rows[i]));
    m_list->Refresh();
    HeaderCount();
}

void CCollectionView::SelectAll() {
    // All rows in one step (the list sends no event per row), then the size
    // bar once.
    if (m_list->GetItemCount() == 0) return;
    m_list->SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_frame->GetBottomView()->SelectionChanged();
}

void CCollectionView::OnGoto() {
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (row < 0 || static_cast<size_t>(row) >= m_list->rows.size() || !m_list->rows[static_cast<size_t>(row)]) return;
    if (m_frame->InFindMode()) m_frame->OnFind();
    ViewMessage m;
    m.msg = MSG_GOTO;
    m.collection = coll::Identity(m_list->rows[static_cast<size_t>(row)]);  // this row's record, not its name's
    GetWxBridge().Post(m);
}
