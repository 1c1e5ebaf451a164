/*
 * Keeps range and position itself and copies them to the frame's gauge, which is looked up at each
 * use and may be null. SetRange starts a run at 0, SetPos and Step make the gauge visible, and
 * Clear or Hide takes it away.
 */
#include "ui/main/ProgressBar.h"

#include "ui/main/MainFrame.h"
#include "ui/main/StatusPanes.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <wx/gauge.h>

void CProgressBar::Clear() {
    m_range = 100;
    m_pos = 0;
    m_barText.clear();
    if (wxGauge* g = m_frame->GetGauge()) {
        g->SetValue(0);
        g->Hide();
    }
    m_frame->SetStatusText("Ready", 1);
}

void CProgressBar::SetText(const std::string& text, const std::string& name) {
    m_barText = text;
    // Another kind of status bar gets the text without the name.
    if (auto* panes = dynamic_cast<CStatusPanes*>(m_frame->GetStatusBar())) panes->SetProgressText(ToWx(text), ToWx(name));
    else m_frame->SetStatusText(ToWx(text), 1);
}

void CProgressBar::SetRange(int range) {
    // At least 1, so the clamp in SetPos has a valid upper bound.
    m_range = std::max(range, 1);
    m_pos = 0;
    if (wxGauge* g = m_frame->GetGauge()) {
        g->SetRange(m_range);
        g->SetValue(0);
    }
}

void CProgressBar::SetPos(int pos) {
    m_pos = std::clamp(pos, 0, m_range);
    if (wxGauge* g = m_frame->GetGauge()) {
        g->Show();
        g->SetValue(m_pos);
    }
}

void CProgressBar::Step() { SetPos(m_pos + 1); }

void CProgressBar::PaneText(const std::string& text) { m_frame->SetStatusText(ToWx(text), 3); }

void CProgressBar::Hide() {
    if (wxGauge* g = m_frame->GetGauge()) g->Hide();
}
