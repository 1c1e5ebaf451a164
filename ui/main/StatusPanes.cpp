#include "ui/main/StatusPanes.h"

#include <algorithm>
#include <wx/gauge.h>

namespace {
constexpr int kPanes = 4;
constexpr int kTextMargin = 4;     // on either side of a pane's text
constexpr int kGauge = 160;        // the gauge's width when there is room
constexpr int kGaugeLeast = 80;
constexpr int kFirstLeast = 150;   // pane 0 keeps this much when it can
const wxString kIdle = "Ready";
}  // namespace

CStatusPanes::CStatusPanes(wxWindow* parent, wxWindowID id) : wxStatusBar(parent, id, wxSTB_DEFAULT_STYLE) {
    SetFieldsCount(kPanes);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] { FitPanes(); });  // once the bar has its new width
    });
}

int CStatusPanes::TextWidth(const wxString& text) const { return text.empty() ? 0 : GetTextExtent(text).x; }

int CStatusPanes::Overhead(int pane) const {
    int overhead = 2 * kTextMargin + 2 * GetBorderX();
    if (pane == GetFieldsCount() - 1) overhead += GripWidth();
    return overhead;
}

void CStatusPanes::DoUpdateStatusText(int number) {
    wxStatusBar::DoUpdateStatusText(number);
    if (number >= 0 && number < kPanes) {
        const wxString text = GetStatusText(number);
        if (text.empty() || text == kIdle) m_grown[number] = 0;  // the work is over
    }
    FitPanes();
}

void CStatusPanes::FitPanes() {
    if (m_fitting || GetFieldsCount() != kPanes) return;
    const int total = GetClientSize().x;
    if (total <= 0) return;
    m_fitting = true;
    // What each text pane needs, and the most it needed while the work goes on.
    const int idle = TextWidth(kIdle) + Overhead(1);
    for (int i : {1, 3}) {
        const wxString text = GetStatusText(i);
        m_grown[i] = std::max(m_grown[i], text.empty() ? 0 : TextWidth(text) + Overhead(i));
    }
    int w1 = std::max(m_grown[1], idle);
    int w3 = std::max(m_grown[3], Overhead(3) + TextWidth("0000"));
    int w2 = kGauge;
    const int first = std::min(std::max(kFirstLeast, TextWidth(kIdle) + Overhead(0)), total / 2);
    // Too little room: the gauge gives way first, then the progress text
    // (down to "Ready"), then the counters.
    int excess = first + w1 + w2 + w3 - total;
    auto give = [&excess](int& width, int least) {
        if (excess <= 0 || width <= least) return;
        const int taken = std::min(excess, width - least);
        width -= taken;
        excess -= taken;
    };
    give(w2, kGaugeLeast);
    give(w1, idle);
    give(w3, Overhead(3));
    const int widths[kPanes] = {-1, w1, w2, w3};
    if (!std::equal(widths, widths + kPanes, m_widths)) {
        std::copy(widths, widths + kPanes, m_widths);
        SetStatusWidths(kPanes, widths);
    }
    wxRect r;
    if (m_gauge && GetFieldRect(2, r)) {
        r.Deflate(2, 2);
        m_gauge->SetSize(r);
    }
    m_fitting = false;
}
