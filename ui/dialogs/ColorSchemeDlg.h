#pragma once
// Colour schemes of the collection list, kept in NMC_Colors.ini: one section
// per scheme with the list's 26 colours (COLORREF, decimal); [Setting]
// CurrentColor names the scheme in use ("Default" when missing); "Setting" and
// "Settings" are never schemes. Cancel puts back the scheme current at the
// opening (a scheme saved meanwhile stays). Window thread only.
#include "foundation/ShownValues.h"
#include "ui/main/RowLook.h"

#include <string>
#include <vector>
#include <wx/dialog.h>

class wxButton;
class wxChoice;
class wxPanel;

std::string ReadCurrentColorScheme();
bool WriteCurrentColorScheme(const std::string& name);
// Appends the scheme names of the colours file; answers the list's new size.
size_t EnumColorSchemes(std::vector<std::string>& names);
// The 26 colours into the current scheme's section.
void SaveColorScheme(const ColorTable& colors);

// The two colours of one row state; both buttons show text on background.
class CChooseOneColor : public wxDialog {
public:
    CChooseOneColor(wxWindow* parent, int text, int background);
    void SetPair(int text, int background);
    int Text() const { return m_text; }
    int Background() const { return m_back; }

private:
    void Pick(bool text);
    int m_text, m_back;
    wxButton* m_textButton = nullptr;
    wxButton* m_backButton = nullptr;
};

class CChooseColor : public wxDialog {
public:
    explicit CChooseColor(wxWindow* parent);

    static constexpr int kRows = 7;
    // The two colour-table indexes (text, background) of a cell.
    static std::pair<int, int> CellKeys(int row, bool offline);
    static const char* CellCaption(int row, bool offline);

    void FillSchemes();
    void LoadScheme();
    void ShowColors();
    void SaveAs(const std::string& typedName);
    // Opens the pair dialog for a cell (as the right-click menu does).
    void ChangeColors(int row, bool offline);

    const ColorTable& Colors() const { return m_colors; }
    ColorTable& Colors() { return m_colors; }
    wxChoice* SchemeList() const { return m_schemes; }

private:
    void Finish(int code);
    void OnPaintCells(wxPaintEvent&);
    void OnRightClick(wxMouseEvent& e);
    wxRect CellRect(int row, int column) const;

    // Cancel: the scheme of the opening again, when the dialog chose another.
    void PutOpeningSchemeBack();
    std::string m_openingScheme;
    std::string m_schemeWritten;   // the scheme this dialog made current, if any
    ShownValues m_shown{"Color"};  // the loaded scheme's colours as shown
    ColorTable m_colors{};
    wxPanel* m_cells = nullptr;
    wxChoice* m_schemes = nullptr;
};
