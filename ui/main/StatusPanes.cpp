#include "ui/main/StatusPanes.h"

#include <algorithm>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/tooltip.h>

namespace {
constexpr int kPanes = 4;
constexpr int kTextMargin = 4;     // on either side of a pane's text
constexpr int kGauge = 160;        // the gauge's width when there is room
constexpr int kGaugeLeast = 80;
constexpr int kFirstLeast = 150;   // pane 0 keeps this much when it can
const wxString kIdle = "Ready";
const wxString kMore = wxString::FromUTF8("\u2026");  // what stands for the part left out

// The name a progress text keeps whole: `keep` where the text holds it (with
// the brackets around it), else its last part in brackets, else none.
wxString NameIn(const wxString& text, const wxString& keep) {
    if (!keep.empty() && text.rfind("(" + keep + ")") != wxString::npos) return "(" + keep + ")";
    if (!keep.empty() && text.rfind(keep) != wxString::npos) return keep;
    if (text.size() > 3 && text.Last() == ')') {
        const size_t open = text.rfind(" (");
        if (open != wxString::npos && open > 0) return text.Mid(open + 1);
    }
    return {};
}
}  // namespace

CStatusPanes::CStatusPanes(wxWindow* parent, wxWindowID id)
    // (no wxSTB_SHOW_TIPS: the tool tips are the whole texts of the shortened panes)
    : wxStatusBar(parent, id, wxSTB_SIZEGRIP | wxSTB_ELLIPSIZE_END | wxFULL_REPAINT_ON_RESIZE) {
    SetFieldsCount(kPanes);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] { FitPanes(); });  // once the bar has its new width
    });
    Bind(wxEVT_MOTION, &CStatusPanes::OnMotion, this);
}

int CStatusPanes::TextWidth(const wxString& text) const { return text.empty() ? 0 : GetTextExtent(text).x; }

int CStatusPanes::Overhead(int pane) const {
    int overhead = 2 * kTextMargin + 2 * GetBorderX();
    if (pane == GetFieldsCount() - 1) overhead += GripWidth();
    return overhead;
}

void CStatusPanes::SetProgressText(const wxString& text, const wxString& keep) {
    m_keep = keep;
    SetStatusText(text, 1);
    m_full[1] = text;  // (also when the pane showed this very text already)
    FitPanes();
}

wxString CStatusPanes::GetFullText(int pane) const {
    if (pane == 1 || pane == 3) return m_full[pane];
    return GetStatusText(pane);
}

bool CStatusPanes::IsShortened(int pane) const {
    return (pane == 1 || pane == 3) && GetStatusText(pane) != m_full[pane];
}

wxString CStatusPanes::Shorten(const wxString& text, const wxString& keep, int width) const {
    if (TextWidth(text) <= width) return text;
    const size_t kept = keep.empty() ? wxString::npos : text.rfind(keep);
    if (kept == wxString::npos) {
        // Nothing to keep: the end goes.
        for (size_t n = text.size(); n-- > 0;) {
            wxString head = text.Left(n);
            const wxString t = head.Trim() + kMore;
            if (TextWidth(t) <= width) return t;
        }
        return kMore;
    }
    const wxString before = text.Left(kept), after = text.Mid(kept + keep.size());
    const wxString gap = !before.empty() && before.Last() == ' ' ? " " : "";
    // The words before the name go from their end, as few as need to.
    for (size_t n = before.size(); n-- > 0;) {
        wxString head = before.Left(n);
        const wxString t = head.Trim() + kMore + gap + keep + after;
        if (TextWidth(t) <= width) return t;
    }
    const wxString least = kMore + gap + keep + after;
    if (TextWidth(least) <= width || keep.size() < 3) return least;
    // The name alone is wider than the pane: its middle goes, its start and end stay.
    for (size_t cut = 1; cut + 2 <= keep.size(); ++cut) {
        const size_t left = (keep.size() - cut + 1) / 2, right = keep.size() - cut - left;
        const wxString t = kMore + gap + keep.Left(left) + kMore + keep.Right(right) + after;
        if (TextWidth(t) <= width) return t;
    }
    return least;
}

void CStatusPanes::DoUpdateStatusText(int number) {
    // The pane is painted with the window's next paint, never at once: a
    // worker's progress texts come many a second, and painting each at once
    // (as the toolkit's bar does) paints the whole window each time.
    wxRect rect;
    if (GetFieldRect(number, rect)) Refresh(true, &rect);
    if (m_showing) return;
    if (number >= 0 && number < kPanes) {
        const wxString text = GetStatusText(number);
        if (number == 1 || number == 3) {
            if (number == 1 && text != m_full[1] && m_keep.size() && text.rfind(m_keep) == wxString::npos)
                m_keep.clear();  // a text of its own: the name given with an earlier one is not in it
            m_full[number] = text;
        }
        if (text.empty() || text == kIdle) m_grown[number] = 0;  // the work is over
    }
    FitPanes();
}

void CStatusPanes::ShowText(int pane, const wxString& text) {
    if (GetStatusText(pane) == text) return;
    m_showing = true;
    SetStatusText(text, pane);
    m_showing = false;
}

void CStatusPanes::OnMotion(wxMouseEvent& e) {
    e.Skip();
    int pane = -1;
    for (int i = 0; i < GetFieldsCount() && pane < 0; ++i) {
        wxRect r;
        if (GetFieldRect(i, r) && r.Contains(e.GetPosition())) pane = i;
    }
    const wxString tip = pane >= 0 && IsShortened(pane) ? GetFullText(pane) : wxString();
    const wxString now = GetToolTip() ? GetToolTip()->GetTip() : wxString();
    if (tip == now) return;
    if (tip.empty()) UnsetToolTip();
    else SetToolTip(tip);
}

void CStatusPanes::FitPanes() {
    if (m_fitting || GetFieldsCount() != kPanes) return;
    const int total = GetClientSize().x;
    if (total <= 0) return;
    m_fitting = true;
    // What each text pane needs, and the most it needed while the work goes on.
    const int idle = TextWidth(kIdle) + Overhead(1);
    int need[kPanes] = {0, 0, 0, 0};
    for (int i : {1, 3}) {
        need[i] = m_full[i].empty() ? 0 : TextWidth(m_full[i]) + Overhead(i);
        m_grown[i] = std::max(m_grown[i], need[i]);
    }
    const int least3 = Overhead(3) + TextWidth("0000");
    int w1 = std::max(m_grown[1], idle);
    int w3 = std::max(m_grown[3], least3);
    int w2 = kGauge;
    const int first = std::min(std::max(kFirstLeast, TextWidth(kIdle) + Overhead(0)), total / 2);
    // Too little room: the gauge gives way first, then what the texts
    // needed earlier in the work.
    int excess = first + w1 + w2 + w3 - total;
    auto give = [&excess](int& width, int least) {
        if (excess <= 0 || width <= least) return;
        const int taken = std::min(excess, width - least);
        width -= taken;
        excess -= taken;
    };
    give(w2, kGaugeLeast);
    give(w1, std::max(need[1], idle));
    give(w3, std::max(need[3], least3));
    wxString shown1 = m_full[1], shown3 = m_full[3];
    if (excess > 0) {
        // The texts themselves are too wide. The progress text's words give
        // way to the counters' only down to the collection's name, which
        // stays; the counters keep what is left, at least a little.
        const wxString name = NameIn(m_full[1], m_keep);
        const int least1 = std::min(std::max(w1, idle),
                                    std::max(idle, TextWidth(Shorten(m_full[1], name, 1)) + Overhead(1)));
        const int room = std::max(0, total - first - w2);
        w3 = std::clamp(room - w1, least3, std::max(w3, least3));
        w1 = std::max(least1, std::min(w1, room - w3));
        w3 = std::max(0, std::min(w3, room - w1));
        if (need[1] > w1) shown1 = Shorten(m_full[1], name, w1 - Overhead(1));
        if (need[3] > w3) shown3 = Shorten(m_full[3], {}, w3 - Overhead(3));
    }
    const int widths[kPanes] = {-1, w1, w2, w3};
    if (!std::equal(widths, widths + kPanes, m_widths)) {
        std::copy(widths, widths + kPanes, m_widths);
        SetStatusWidths(kPanes, widths);
    }
    ShowText(1, shown1);
    ShowText(3, shown3);
    wxRect r;
    if (m_gauge && GetFieldRect(2, r)) {
        r.Deflate(2, 2);
        m_gauge->SetSize(r);
    }
    m_fitting = false;
}
