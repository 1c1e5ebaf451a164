#pragma once
// A report list whose cells may each have their own text and background
// colours; the list control itself colours whole rows only. After the list
// has painted itself, the coloured cells of every row that is not selected
// are painted again in their colours (a selected row shows the selection).
// Rows are added and removed through AppendRow and RemoveRow, which keep the
// cells' colours with their rows. Window thread only.
#include <vector>
#include <wx/colour.h>
#include <wx/listctrl.h>

class CCellColourList : public wxListCtrl {
public:
    CCellColourList(wxWindow* parent, wxWindowID id, const wxSize& size);

    // A new last row with these cell texts; its index.
    long AppendRow(const std::vector<wxString>& texts);
    void SetCellColours(long row, int column, const wxColour& text, const wxColour& background);
    void RemoveRow(long row);
    // The background a cell is painted in (invalid: the list's own).
    wxColour CellBackground(long row, int column) const;

private:
    struct Cell {
        wxColour text, background;
    };
    const Cell* CellOf(long row, int column) const;
    void OnRowsPaint(wxPaintEvent& e);
    std::vector<std::vector<Cell>> m_cells;  // per row, per column
    wxWindow* m_rows = nullptr;              // the window the rows are painted in
    bool m_listPainting = false;
};
