#include "ui/main/ClosingNotice.h"

#include <algorithm>
#include <utility>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "tasks/FileOpTasks.h"
#include "ui/main/WxText.h"

std::string MoveChoicesText(const MoveUnderWay& move) {
    return "Waiting takes back the files moved so far, and " + move.collection + " stays in " + move.from +
           ". Quit now leaves them where they are: the next start settles " + move.collection + " in " + move.to +
           " and moves the other files there.";
}

CClosingNotice::CClosingNotice(const wxPoint& centre, std::function<void()> quitNow)
    : wxFrame(nullptr, wxID_ANY, "NimbarCheck - closing", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxSTAY_ON_TOP),
      m_quitNow(std::move(quitNow)) {
    auto* panel = new wxPanel(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_text = new wxStaticText(panel, wxID_ANY, "NimbarCheck is closing.", wxDefaultPosition, wxDefaultSize,
                              wxST_NO_AUTORESIZE);
    m_text->SetMinSize(wxSize(FromDIP(380), -1));
    sizer->Add(m_text, 1, wxALL | wxEXPAND, FromDIP(12));
    m_quit = new wxButton(panel, wxID_ANY, "Quit now");
    m_quit->SetToolTip("Ends the program without waiting for the task");
    sizer->Add(m_quit, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, FromDIP(12));
    panel->SetSizer(sizer);
    m_quit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnQuit(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) e.Veto();  // the main window's end takes this one with it
        OnQuit();
    });
    SetWaitingFor("");
    // Centred where the main window was, within the screen it was on.
    const int d = wxDisplay::GetFromPoint(centre);
    const wxRect area = wxDisplay(d == wxNOT_FOUND ? 0u : static_cast<unsigned>(d)).GetClientArea();
    const wxSize size = GetSize();
    wxPoint at(centre.x - size.x / 2, centre.y - size.y / 2);
    if (!area.IsEmpty()) {
        at.x = std::clamp(at.x, area.x, std::max(area.x, area.GetRight() - size.x + 1));
        at.y = std::clamp(at.y, area.y, std::max(area.y, area.GetBottom() - size.y + 1));
    }
    Move(at);
}

void CClosingNotice::SetWaitingFor(const std::string& text) {
    const wxString line = "NimbarCheck is closing. " + (text.empty() ? wxString("It waits for the running task to stop.")
                                                                     : ToWx(text));
    if (m_line == line) return;
    m_line = line;
    m_text->SetLabel(line);
    m_text->Wrap(m_text->GetMinSize().x);
    GetChildren().front()->GetSizer()->SetSizeHints(this);
}

std::string CClosingNotice::GetWaitingFor() const { return FromWx(m_line); }

void CClosingNotice::OnQuit() {
    if (m_quitNow) std::exchange(m_quitNow, {})();
}
