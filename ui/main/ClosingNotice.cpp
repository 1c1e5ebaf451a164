#include "ui/main/ClosingNotice.h"

#include <algorithm>
#include <utility>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "tasks/FileOpTasks.h"
#include "ui/main/WxText.h"

std::string MoveChoicesText(const MoveUnderWay& move) {
    return "Waiting takes back the files moved so far, and " + move.collection + " stays in " + move.from +
           ". Quit now leaves them where they are: the next start settles " + move.collection + " in " + move.to +
           " and moves the other files there.";
}

wxString WrapToWidth(const wxString& text, int width, const std::function<int(const wxString&)>& widthOf) {
    // Words go on a line while they fit; a word wider than a whole line (a
    // long path) is cut after a separator where one lets it, else anywhere.
    wxString out, line;
    auto endLine = [&] {
        if (!out.empty()) out += '\n';
        out += line;
        line.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == wxString::npos) end = text.size();
        wxString word = text.substr(i, end - i);
        i = end == text.size() ? end : end + 1;
        if (!line.empty() && widthOf(line + ' ' + word) <= width) {
            line += ' ' + word;
            continue;
        }
        if (!line.empty()) endLine();
        while (widthOf(word) > width) {
            size_t fits = 1;  // the most characters that fit, at least one
            while (fits < word.size() && widthOf(word.substr(0, fits + 1)) <= width) ++fits;
            size_t cut = fits;
            for (size_t k = fits; k > fits / 2; --k)
                if (word[k - 1] == '\\' || word[k - 1] == '/') {
                    cut = k;
                    break;
                }
            line = word.substr(0, cut);
            endLine();
            word = word.substr(cut);
        }
        line = word;
    }
    if (!line.empty() || out.empty()) endLine();
    return out;
}

CClosingNotice::CClosingNotice(const wxPoint& centre, std::function<void()> quitNow, std::function<void()> back)
    : wxFrame(nullptr, wxID_ANY, "NimbarCheck - closing", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxSTAY_ON_TOP | wxRESIZE_BORDER),
      m_centre(centre),
      m_quitNow(std::move(quitNow)),
      m_goBack(std::move(back)) {
    auto* panel = new wxPanel(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The text scrolls only when even the whole screen cannot hold it.
    m_scroll = new wxScrolledWindow(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    m_scroll->SetScrollRate(0, FromDIP(8));
    m_text = new wxStaticText(m_scroll, wxID_ANY, "NimbarCheck is closing.", wxDefaultPosition, wxDefaultSize,
                              wxST_NO_AUTORESIZE);
    sizer->Add(m_scroll, 1, wxALL | wxEXPAND, FromDIP(12));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_back = new wxButton(panel, wxID_ANY, "Back to the program");
    m_back->SetToolTip("Cancel the close and go back to the program");
    m_quit = new wxButton(panel, wxID_ANY, "Quit now");
    m_quit->SetToolTip("Ends the program without waiting for the task");
    buttons->Add(m_back, 0, wxRIGHT, FromDIP(8));
    buttons->Add(m_quit);
    sizer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, FromDIP(12));
    panel->SetSizer(sizer);
    // The safe choice is the default one.
    m_back->SetDefault();
    m_back->SetFocus();
    m_quit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnQuit(); });
    m_back->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBack(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) e.Veto();  // the main window's end takes this one with it
        OnBack();
    });
    SetWaitingFor("");
}

wxRect CClosingNotice::ScreenArea() const {
    // The screen the main window was on.
    const int d = wxDisplay::GetFromPoint(m_centre);
    return wxDisplay(d == wxNOT_FOUND ? 0u : static_cast<unsigned>(d)).GetClientArea();
}

void CClosingNotice::SetWaitingFor(const std::string& text) {
    const wxString line = "NimbarCheck is closing. " +
                          (text.empty() ? wxString("It waits for the running task to stop.") : ToWx(text)) +
                          " Closing this notice goes back to the program and stops nothing more.";
    if (m_line == line) return;
    m_line = line;
    FitText();
}

void CClosingNotice::FitText() {
    const wxRect area = ScreenArea();
    const int margin = FromDIP(12);
    // Room left for the text on this screen: the borders, the button and
    // the window manager's frame (not known before it is shown) taken off.
    const wxSize frame = IsShown() ? GetSize() - GetClientSize() : wxSize(FromDIP(16), FromDIP(48));
    const int buttonHeight = m_quit->GetBestSize().y;
    const int roomWidth = std::max(FromDIP(200), area.width - frame.x - 2 * margin - FromDIP(24));
    const int roomHeight = std::max(FromDIP(60), area.height - frame.y - 3 * margin - buttonHeight - FromDIP(8));

    wxClientDC dc(m_text);
    dc.SetFont(m_text->GetFont());
    const auto widthOf = [&dc](const wxString& s) { return dc.GetTextExtent(s).x; };
    const auto heightOf = [&dc](const wxString& wrapped) { return dc.GetMultiLineTextExtent(wrapped).y; };
    // A readable width first (some seventy characters); wider only when the
    // screen is too low for the text at that width.
    int width = std::min(roomWidth, std::max(FromDIP(380), m_text->GetCharWidth() * 70));
    wxString wrapped = WrapToWidth(m_line, width, widthOf);
    while (heightOf(wrapped) > roomHeight && width < roomWidth) {
        width = std::min(roomWidth, width + width / 4);
        wrapped = WrapToWidth(m_line, width, widthOf);
    }
    m_text->SetLabelText(wrapped);  // an & of a path is no mnemonic
    m_text->InvalidateBestSize();
    wxSize textSize = dc.GetMultiLineTextExtent(wrapped);
    textSize.IncTo(m_text->GetBestSize());
    m_text->SetMinSize(textSize);
    m_text->SetSize(textSize);
    m_scroll->SetVirtualSize(textSize);
    const bool scrolls = textSize.y > roomHeight;
    m_scroll->SetMinSize(wxSize(textSize.x + (scrolls ? wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) : 0),
                                std::min(textSize.y, roomHeight)));
    wxWindow* panel = GetChildren().front();
    panel->GetSizer()->SetSizeHints(this);
    panel->Layout();
    // Centred where the main window was, within the screen it was on.
    const wxSize size = GetSize();
    wxPoint at(m_centre.x - size.x / 2, m_centre.y - size.y / 2);
    if (!area.IsEmpty()) {
        at.x = std::clamp(at.x, area.x, std::max(area.x, area.GetRight() - size.x + 1));
        at.y = std::clamp(at.y, area.y, std::max(area.y, area.GetBottom() - size.y + 1));
    }
    Move(at);
}

void CClosingNotice::SetSaving(const std::string& text) {
    m_quitNow = {};
    m_goBack = {};
    m_quit->Hide();
    m_back->Hide();
    const wxString line = "NimbarCheck is closing. " + ToWx(text);
    if (m_line == line) return;
    m_line = line;
    FitText();
}

std::string CClosingNotice::GetWaitingFor() const { return FromWx(m_line); }

void CClosingNotice::OnQuit() {
    if (m_quitNow) std::exchange(m_quitNow, {})();
}

void CClosingNotice::OnBack() {
    if (m_goBack) std::exchange(m_goBack, {})();
}
