/*
 * Edits the row colours of the collection list as a painted grid of text and background pairs.
 * Constructing CChooseColor lists the schemes and loads the current one into m_colors;
 * right-clicking a cell opens CChooseOneColor, whose answer changes only that table in memory. OK
 * and Save as carry colours to the file, while choosing a scheme writes its name at once. The
 * helpers and the dialog share that stored name: they read it back from the file to find the
 * section, so it has to be written before colours are loaded or saved.
 */
#include "ui/dialogs/ColorSchemeDlg.h"
#include "ui/dialogs/ScreenFit.h"
#include "ui/dialogs/DialogBase.h"

#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "platform/ProfileIni.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/dcbuffer.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/textdlg.h>

namespace {

// Panel size, painting and hit testing share these sizes. The panel is 2 * 230 = 460 wide and 22 +
// 7 * 22 = 176 high.
constexpr int kCellWidth = 230;
constexpr int kCellHeight = 22;
constexpr int kHeaderHeight = 22;
enum { ID_CHANGE_COLORS = 32837, ID_CHANGE_OFFLINE_COLORS = 32838 };

// The file stores Windows COLORREF values (0x00BBGGRR); the table 0xRRGGBB.
int SwapRedBlue(int c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
// Both converters work on the table's 0xRRGGBB form, so a value in file form must pass SwapRedBlue
// first: red is 0x0000FF in the file and 0xFF0000 here.
wxColour ToColour(int rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
int FromColour(const wxColour& c) { return (c.Red() << 16) | (c.Green() << 8) | c.Blue(); }

const char* const kOnline[CChooseColor::kRows] = {
    "Collection Not set up", "Collection No CSV",       "Collection No path", "Collection Need check",
    "Collection Not Complete", "Collection Complete", "Burned"};
// Same row order as kOnline. The first caption has no "offline" because row 0 has a single colour
// pair for both columns.
const char* const kOffline[CChooseColor::kRows] = {
    "Collection Not set up",          "Collection No CSV offline",    "Collection No path offline",
    "Collection Need check offline",  "Collection Not Complete offline", "Collection Complete offline",
    "Burned offline"};

}  // namespace

// Every call reads the file again, so a change made by another program is seen. A name longer than
// 127 bytes is cut.
std::string ReadCurrentColorScheme() {
    std::string name = plat::ProfileGetString("Setting", "CurrentColor", "Default", GetColorsIniPath());
    if (name.size() > 127) name.resize(127);
    return name;
}

bool WriteCurrentColorScheme(const std::string& name) {
    return WriteIniString("Setting", "CurrentColor", name, GetColorsIniPath());
}

// Appends without clearing, so the answer also counts names that were already in the list.
size_t EnumColorSchemes(std::vector<std::string>& names) {
    for (const std::string& s : plat::ProfileSectionNames(GetColorsIniPath()))
        if (!EqualsNoCase(s, "Setting") && !EqualsNoCase(s, "Settings")) names.push_back(s);
    return names.size();
}

// Writes into whichever scheme the file names as current; a caller saving under a new name must
// call WriteCurrentColorScheme first.
void SaveColorScheme(const ColorTable& colors) {
    const std::string file = GetColorsIniPath();
    for (int i = 0; i < kRowColorCount; ++i)
        WriteIniInt(ReadCurrentColorScheme(), RowColorKey(i), SwapRedBlue(colors[static_cast<size_t>(i)]), file);
}

// --- the colour pair dialog ----------------------------------------------------

CChooseOneColor::CChooseOneColor(wxWindow* parent, int text, int background)
    : wxDialog(parent, wxID_ANY, "Choose color"), m_text(text), m_back(background) {
    SetName("choosecolor");
    AnswerReturnWithDefaultButton(this);
    KeepOnScreen(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_textButton = new wxButton(this, 1000, "Text color", wxDefaultPosition, wxSize(200, 32));
    m_backButton = new wxButton(this, 1001, "Background color", wxDefaultPosition, wxSize(200, 32));
    top->Add(m_textButton, 0, wxEXPAND | wxALL, 6);
    top->Add(m_backButton, 0, wxEXPAND | wxALL, 6);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 6);
    SetSizerAndFit(top);
    m_textButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Pick(true); });
    m_backButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Pick(false); });
    SetPair(text, background);
}

// Each button shows both colours, so a change to either one recolours the two of them. The buttons
// must exist already, which is why the constructor calls this last.
void CChooseOneColor::SetPair(int text, int background) {
    m_text = text;
    m_back = background;
    for (wxButton* b : {m_textButton, m_backButton}) {
        b->SetForegroundColour(ToColour(m_text));
        b->SetBackgroundColour(ToColour(m_back));
        b->Refresh();
    }
}

// The system colour dialog opens on the colour being changed. Cancelling it leaves the pair as it
// was; otherwise only the chosen half is replaced.
void CChooseOneColor::Pick(bool text) {
    wxColourData data;
    data.SetColour(ToColour(text ? m_text : m_back));
    wxColourDialog dlg(this, &data);
    if (dlg.ShowModal() != wxID_OK) return;
    const int c = FromColour(dlg.GetColourData().GetColour());
    SetPair(text ? c : m_text, text ? m_back : c);
}

// --- the colour scheme dialog ----------------------------------------------------

CChooseColor::CChooseColor(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Color") {
    SetName("colors");
    AnswerReturnWithDefaultButton(this);
    KeepOnScreen(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_cells = new wxPanel(this, 1121, wxDefaultPosition, wxSize(2 * kCellWidth, kHeaderHeight + kRows * kCellHeight),
                          wxBORDER_SUNKEN);
    // wxAutoBufferedPaintDC needs this style: the paint handler draws the whole background itself
    // and nothing erases it beforehand.
    m_cells->SetBackgroundStyle(wxBG_STYLE_PAINT);
    top->Add(m_cells, 0, wxALL, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_schemes = new wxChoice(this, 1129);
    m_schemes->SetName("schemes");
    row->Add(m_schemes, 1, wxRIGHT, 6);
    auto* saveAs = new wxButton(this, 3, "Save as");
    row->Add(saveAs, 0);
    top->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);

    m_cells->Bind(wxEVT_PAINT, &CChooseColor::OnPaintCells, this);
    m_cells->Bind(wxEVT_RIGHT_DOWN, &CChooseColor::OnRightClick, this);
    m_schemes->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        const int at = m_schemes->GetSelection();
        if (at == wxNOT_FOUND) return;
        // The name goes to the file before LoadScheme, which reads it back from there. Loading
        // also replaces colours that were edited but not saved.
        m_schemeWritten = FromWx(m_schemes->GetString(static_cast<unsigned>(at)));
        WriteCurrentColorScheme(m_schemeWritten);
        LoadScheme();
        ShowColors();
    });
    saveAs->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxTextEntryDialog input(this, "Name:", "NimbarCheck");
        std::string name, why;
        if (input.ShowModal() != wxID_OK) return;
        if (!TypedTextForm(input.GetValue(), "Name", name, why)) return (void)RefuseTyped(why);
        SaveAs(name);
    });
    // The handler does not skip the event, so wxDialog's own OK handling does not run and Finish
    // alone closes the dialog. The views are told only after all the colours have been taken, so
    // that they redraw with the new ones.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The colours the user changed in the scheme shown.
        const std::string file = GetColorsIniPath(), scheme = ReadCurrentColorScheme();
        for (int i = 0; i < kRowColorCount; ++i)
            m_shown.Take({file, scheme, RowColorKey(i)}, SwapRedBlue(m_colors[static_cast<size_t>(i)]));
        if (ViewSink* sink = GetViewSink()) sink->UpdateAllViews(HINT_COLORS_CHANGED);
        Finish(wxID_OK);
    }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        PutOpeningSchemeBack();
        Finish(wxID_CANCEL);
    }, wxID_CANCEL);
    // Closing the window counts as Cancel. Edited colours need no undoing, since they exist only
    // in m_colors; just the scheme name may have to go back.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        PutOpeningSchemeBack();
        Finish(wxID_CANCEL);
    });

    // Read before the user can choose another scheme, because a choice overwrites the name in the
    // file.
    m_openingScheme = ReadCurrentColorScheme();
    FillSchemes();
}

// Only a scheme this dialog chose is taken back, and only while the file
// still names it: a Cancel with no other scheme chosen writes nothing, and
// one another program chose meanwhile stays.
void CChooseColor::PutOpeningSchemeBack() {
    if (m_schemeWritten.empty() || EqualsNoCase(m_schemeWritten, m_openingScheme)) return;
    if (!EqualsNoCase(ReadCurrentColorScheme(), m_schemeWritten)) return;
    WriteCurrentColorScheme(m_openingScheme);
}

// EndModal is valid only while ShowModal runs. A dialog shown modelessly stores its code and hides
// instead, and is not destroyed here.
void CChooseColor::Finish(int code) {
    if (IsModal()) {
        EndModal(code);
    } else {
        SetReturnCode(code);
        Hide();
    }
}

// Row 0 has one pair for both columns; each later row has four entries: online text and
// background, then offline text and background. Row 3 offline gives clrNoCSV + 2 * 4 + 2, so
// entries clrNoCSV + 10 and + 11. In all that is 2 + 6 * 4 = 26 colours.
std::pair<int, int> CChooseColor::CellKeys(int row, bool offline) {
    if (row <= 0) return {clrNotSetup, clrNotSetupBack};
    const int base = clrNoCSV + (row - 1) * 4 + (offline ? 2 : 0);
    return {base, base + 1};
}

const char* CChooseColor::CellCaption(int row, bool offline) {
    return row >= 0 && row < kRows ? (offline ? kOffline[row] : kOnline[row]) : "";
}

void CChooseColor::FillSchemes() {
    m_schemes->Clear();
    std::vector<std::string> names;
    EnumColorSchemes(names);
    std::sort(names.begin(), names.end(), LessNoCase());
    for (const std::string& n : names) m_schemes->Append(ToWx(n));
    // The search respects case. A current name without a section in the file, such as the fallback
    // "Default", leaves the choice unselected, but the colours are loaded all the same.
    const int at = m_schemes->FindString(ToWx(ReadCurrentColorScheme()), true);
    if (at != wxNOT_FOUND) m_schemes->SetSelection(at);
    LoadScheme();
    ShowColors();
}

// Records each colour as shown, in file form and under the same file, scheme and key that the OK
// handler passes to Take. The two must keep the same form, or unchanged colours would look
// changed.
void CChooseColor::LoadScheme() {
    m_colors = ReadColors();
    const std::string file = GetColorsIniPath(), scheme = ReadCurrentColorScheme();
    for (int i = 0; i < kRowColorCount; ++i)
        m_shown.Show({file, scheme, RowColorKey(i)}, RowColorKey(i), SwapRedBlue(m_colors[static_cast<size_t>(i)]));
}

void CChooseColor::ShowColors() { m_cells->Refresh(); }

// Blanks around the name are dropped, and a name of blanks only does nothing. The new name is made
// current first because SaveColorScheme writes to the current scheme's section.
void CChooseColor::SaveAs(const std::string& typedName) {
    const std::string name = TrimBlanks(typedName);
    if (name.empty()) return;
    m_schemeWritten = name;
    WriteCurrentColorScheme(name);
    SaveColorScheme(m_colors);
    // FillSchemes reloads m_colors from the file, so the edited table is kept aside and put back
    // afterwards.
    const ColorTable shown = m_colors;
    FillSchemes();
    m_colors = shown;
    ShowColors();
}

// Changes the table only; the file follows on OK or Save as. For row 0 the change shows in both
// columns, as they share a pair.
void CChooseColor::ChangeColors(int row, bool offline) {
    const auto [text, back] = CellKeys(row, offline);
    CChooseOneColor dlg(this, m_colors[static_cast<size_t>(text)], m_colors[static_cast<size_t>(back)]);
    if (dlg.ShowModal() == wxID_OK) {
        m_colors[static_cast<size_t>(text)] = dlg.Text();
        m_colors[static_cast<size_t>(back)] = dlg.Background();
    }
    ShowColors();
}

// Painting and right-clicks both use this, so a click finds the cell that was drawn. Row 2, column
// 1 starts at x = 230, y = 22 + 2 * 22 = 66.
wxRect CChooseColor::CellRect(int row, int column) const {
    return wxRect(column * kCellWidth, kHeaderHeight + row * kCellHeight, kCellWidth, kCellHeight);
}

void CChooseColor::OnPaintCells(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(m_cells);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.SetPen(*wxGREY_PEN);
    for (int col = 0; col < 2; ++col) {
        const wxRect h(col * kCellWidth, 0, kCellWidth, kHeaderHeight);
        dc.DrawRectangle(h);
        dc.SetTextForeground(*wxBLACK);
        dc.DrawLabel(col == 0 ? "Collection Status" : "Offline", h.Deflate(4, 0), wxALIGN_CENTER_VERTICAL);
    }
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < 2; ++col) {
            const auto [text, back] = CellKeys(row, col == 1);
            const wxRect r = CellRect(row, col);
            dc.SetBrush(wxBrush(ToColour(m_colors[static_cast<size_t>(back)])));
            // Without a pen the fill covers the whole cell and neighbouring cells meet with no
            // line between them; the header keeps its grey outline.
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.DrawRectangle(r);
            dc.SetTextForeground(ToColour(m_colors[static_cast<size_t>(text)]));
            dc.DrawLabel(CellCaption(row, col == 1), r.Deflate(4, 0), wxALIGN_CENTER_VERTICAL);
        }
}

// A click on the header lies in no cell and opens no menu. At (300, 70) the cell is row 2, column
// 1, "Collection No path offline".
void CChooseColor::OnRightClick(wxMouseEvent& e) {
    const wxPoint p = e.GetPosition();
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < 2; ++col) {
            if (!CellRect(row, col).Contains(p)) continue;
            wxMenu menu;
            const int id = col == 0 ? ID_CHANGE_COLORS : ID_CHANGE_OFFLINE_COLORS;
            menu.Append(id, col == 0 ? "Change colors" : "Change offline colors");
            // Dismissing the menu returns a different id, so nothing is changed.
            if (m_cells->GetPopupMenuSelectionFromUser(menu, p) == id) ChangeColors(row, col == 1);
            return;
        }
}

// True only after OK. A scheme stored with Save as stays in the file even when this answers false.
bool RunColorSchemeDialog(wxWindow* parent) {
    CChooseColor dlg(parent);
    return dlg.ShowModal() == wxID_OK;
}
