/*
 * Gives single cells of a report list their own text and background colours by painting over the
 * list's own drawing. The colours are kept in m_cells, one entry per row in row order. AppendRow
 * and RemoveRow keep it in step with the list, so adding, deleting or sorting rows by other means
 * would shift the colours to the wrong rows.
 */
#include "ui/dialogs/CellColourList.h"

#include <algorithm>
#include <wx/control.h>
#include <wx/dcclient.h>

CCellColourList::CCellColourList(wxWindow* parent, wxWindowID id, const wxSize& size)
    : wxListCtrl(parent, id, wxDefaultPosition, size, wxLC_REPORT) {
    // The rows' window, beside the header (it has no class of its own to ask).
    for (wxWindow* child : GetChildren())
        if (static_cast<const void*>(child) == static_cast<const void*>(m_mainWin)) m_rows = child;
    if (m_rows) m_rows->Bind(wxEVT_PAINT, &CCellColourList::OnRowsPaint, this);
}

long CCellColourList::AppendRow(const std::vector<wxString>& texts) {
    const long row = InsertItem(GetItemCount(), texts.empty() ? wxString() : texts[0]);
    if (row < 0) return row;
    for (size_t c = 1; c < texts.size(); ++c) SetItem(row, static_cast<int>(c), texts[c]);
    // Each row gets as many cells as there are columns now, so columns must be added before rows.
    // With three columns, colours for column 3 of this row are ignored even if a fourth is added
    // later.
    m_cells.insert(m_cells.begin() + std::min<long>(row, static_cast<long>(m_cells.size())),
                   std::vector<Cell>(static_cast<size_t>(std::max(GetColumnCount(), 1))));
    return row;
}

void CCellColourList::SetCellColours(long row, int column, const wxColour& text, const wxColour& background) {
    if (row < 0 || static_cast<size_t>(row) >= m_cells.size() || column < 0 ||
        static_cast<size_t>(column) >= m_cells[static_cast<size_t>(row)].size())
        return;
    m_cells[static_cast<size_t>(row)][static_cast<size_t>(column)] = {text, background};
    RefreshItem(row);
}

void CCellColourList::RemoveRow(long row) {
    if (row < 0 || row >= GetItemCount()) return;
    DeleteItem(row);
    if (static_cast<size_t>(row) < m_cells.size()) m_cells.erase(m_cells.begin() + row);
}

const CCellColourList::Cell* CCellColourList::CellOf(long row, int column) const {
    if (row < 0 || static_cast<size_t>(row) >= m_cells.size() || column < 0 ||
        static_cast<size_t>(column) >= m_cells[static_cast<size_t>(row)].size())
        return nullptr;
    return &m_cells[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

// An invalid colour means that the cell has none of its own or doesn't exist.
wxColour CCellColourList::CellBackground(long row, int column) const {
    const Cell* cell = CellOf(row, column);
    return cell ? cell->background : wxColour();
}

void CCellColourList::OnRowsPaint(wxPaintEvent& e) {
    // Sending the event again from inside its own handler comes back here with the flag set. Skip
    // then passes it to the list's normal painting, and the coloured cells are drawn over the
    // result.
    if (m_listPainting) {
        e.Skip();  // the list's own painting
        return;
    }
    m_listPainting = true;
    m_rows->GetEventHandler()->ProcessEvent(e);
    m_listPainting = false;

    wxPaintDC dc(m_rows);
    dc.SetFont(GetFont());
    dc.SetPen(*wxTRANSPARENT_PEN);
    long first = GetTopItem();
    if (first < 0) first = 0;
    // With top row 10, 20 rows per page and 100 rows, this covers rows 10 to 31.
    const long last = std::min<long>(GetItemCount(), first + GetCountPerPage() + 2);
    for (long row = first; row < last && static_cast<size_t>(row) < m_cells.size(); ++row) {
        // Selected rows keep the list's own highlight.
        if (GetItemState(row, wxLIST_STATE_SELECTED)) continue;
        for (int column = 0; column < GetColumnCount(); ++column) {
            const Cell* cell = CellOf(row, column);
            wxRect r;
            // A text colour without a valid background changes nothing.
            if (!cell || !cell->background.IsOk() || !GetSubItemRect(row, column, r) || r.width <= 0) continue;
            // Sub-item rectangles are in the list's co-ordinates.
            r.SetPosition(m_rows->ScreenToClient(ClientToScreen(r.GetPosition())));
            dc.SetBrush(wxBrush(cell->background));
            dc.DrawRectangle(r);
            dc.SetTextForeground(cell->text.IsOk() ? cell->text : GetTextColour());
            // The rectangle has covered the list's text, so it is drawn again, shortened to fit: a
            // 100-pixel cell leaves 94 for it.
            const wxString shown = wxControl::Ellipsize(GetItemText(row, column), dc, wxELLIPSIZE_END,
                                                        std::max(r.width - 6, 1));
            dc.DrawText(shown, r.x + 2, r.y + (r.height - dc.GetCharHeight()) / 2);
        }
    }
}
