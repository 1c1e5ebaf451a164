#include "ui/main/DebugConsoleFrame.h"

#include "ui/main/WxText.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

DebugConsoleFrame::DebugConsoleFrame(std::function<void()> onCloseBox) {
    m_frame = new wxFrame(nullptr, wxID_ANY, "NMC Debug console", wxDefaultPosition, wxSize(700, 400));
    m_text = new wxTextCtrl(m_frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    m_text->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    // The close box only hides the console. (The handler holds no pointer to
    // this object, which may be deleted before the frame is.)
    m_frame->Bind(wxEVT_CLOSE_WINDOW, [frame = m_frame, onCloseBox = std::move(onCloseBox)](wxCloseEvent& e) {
        if (e.CanVeto()) {
            e.Veto();
            if (onCloseBox) onCloseBox();
            else frame->Hide();
        } else {
            e.Skip();
        }
    });
}

DebugConsoleFrame::~DebugConsoleFrame() { Destroy(); }

void DebugConsoleFrame::Destroy() {
    if (m_frame) m_frame->Destroy();
    m_frame = nullptr;
    m_text = nullptr;
}

void DebugConsoleFrame::Write(const std::string& text) {
    const wxString t = ToWx(text);
    if (wxThread::IsMain()) {
        if (m_text) m_text->AppendText(t);
    } else if (m_text) {
        // Queued on the text control itself: its queue goes with it, so a
        // text still on its way when the window is destroyed is dropped.
        // (The console calls this under its lock, which SetWindow(nullptr)
        // takes before the window goes.)
        m_text->CallAfter([text = m_text, t] { text->AppendText(t); });
    }
}

void DebugConsoleFrame::SetTitle(const std::string& title) {
    if (m_frame) m_frame->SetTitle(ToWx(title));
}

void DebugConsoleFrame::Show(bool show) {
    if (m_frame) m_frame->Show(show);
}

bool DebugConsoleFrame::IsShown() const { return m_frame && m_frame->IsShown(); }
