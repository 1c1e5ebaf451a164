/*
 * Sums the sizes of the selected collections and paints them as a ruler with bars, capacity marks
 * and a large number. SelectionChanged starts a one-shot timer; when it fires, CBottomView asks
 * its selected callback for the collections and ShowSizes adds them up. SetSizes then picks the
 * scale and SetMarkedSize asks for the repaint, so they are called in that order. Sizes are held
 * in bytes, while the scale and the painting work in megabytes.
 */
#include "ui/main/SizeRuler.h"

#include "foundation/SettingsFiles.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "ui/main/ConsoleView.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace {

constexpr int kBarHeight = 29;
constexpr int64_t kMiB = 1024 * 1024;

// The button face moved half way towards a colour.
wxColour Light(const wxColour& face, const wxColour& target) {
    // Half way from 240 to 49 is 145.
    auto mix = [](int a, int b) { return a + (b - a) / 2; };
    return wxColour(mix(face.Red(), target.Red()), mix(face.Green(), target.Green()), mix(face.Blue(), target.Blue()));
}

}  // namespace

// The limits after the first are about 4938, 8967 and 27717 MB, each below the end of its scale,
// so the total's bar stops short of the right edge. Comparing ten times the total allows limits in
// tenths of a byte without leaving integers.
RulerScale PickRulerScale(int64_t total, int width) {
    RulerScale s;
    if (total <= 737280000LL) return s;  // the CD
    if (total * 10 <= 51780517888LL) {
        s.end = 5120, s.step = 150, s.mark1 = 4383, s.mark2 = 4489;
    } else if (total * 10 <= 94027907072LL) {
        s.end = 10240, s.step = 300, s.mark1a = 4383, s.mark2a = 4489, s.mark1 = 7960, s.mark2 = 8152;
    } else if (total * 10 <= 290640101376LL) {
        s.end = 30720, s.step = 900, s.mark1 = 23306, s.mark2 = 23866;
    } else {
        const int64_t u = total / kMiB;
        // The first multiple of 5120 above the total: 30000 MB starts at 30720.
        double end = 5120.0 * static_cast<double>(u / 5120 + 1);
        const double w = std::max(width, 1);
        while (end / w * 100 > end - static_cast<double>(u)) end += 5120;
        s.end = end, s.step = end / 20, s.mark1a = 4383, s.mark2a = 4489, s.mark1 = 7960, s.mark2 = 8152;
    }
    return s;
}

// Value and unit stay apart because the painting sets them in different fonts. 1536 gives "1.50"
// and "GB".
std::pair<std::string, std::string> RulerSizeText(int64_t mb) {
    char buf[64];
    if (mb <= 1023) {
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(mb));
        return {buf, "MB"};
    }
    if (mb <= 1048575) {
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(mb) / 1024);
        return {buf, "GB"};
    }
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(mb) / 1048576);
    return {buf, "TB"};
}

std::string RulerLeftLabel(int64_t marked) {
    if (marked == 0) return "0MB";
    const auto [value, unit] = RulerSizeText(marked);
    return "0/" + value + unit;
}

// ------------------------------------------------------------- the bar ----

CRulerSlider::CRulerSlider(wxWindow* parent)
    : wxWindow(parent, 2, wxPoint(0, 0), wxSize(300, kBarHeight), wxTAB_TRAVERSAL | wxFULL_REPAINT_ON_RESIZE) {
    // wxAutoBufferedPaintDC needs this style: OnPaint fills the whole background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CRulerSlider::OnPaint, this);
    Bind(wxEVT_RIGHT_UP, &CRulerSlider::OnRightUp, this);
    SetSizes(0, 0);
}

// Negative totals count as 0, and the media size is never less than the total. Nothing is
// repainted here; SetMarkedSize does that.
void CRulerSlider::SetSizes(int64_t total, int64_t media) {
    m_total = std::max<int64_t>(total, 0);
    m_media = std::max(media, m_total);
    m_scale = PickRulerScale(m_total, GetClientSize().x);
}

void CRulerSlider::SetMarkedSize(int64_t marked) {
    m_marked = std::max<int64_t>(marked, 0);
    Refresh();
}

// Reacts only in the right 80 pixels, where the number stands, and only when there is a total to
// show. The mode goes 1, 2, 3 and back to 1: total, still missing, present.
void CRulerSlider::RightClickAt(int x) {
    if (m_total > 0 && x >= GetClientSize().x - 80) {
        m_mode = m_mode % 3 + 1;
        Refresh();
    }
}

void CRulerSlider::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    dc.SetBackground(wxBrush(face));
    dc.Clear();
    const int width = GetClientSize().x;
    if (width < 2) return;
    const RulerScale& s = m_scale;
    // Pixels per megabyte; each position below is a size times this.
    const double f = width / s.end;
    const int64_t total = m_total / kMiB, marked = m_marked / kMiB;
    const double mark1 = s.mark1, mark2 = s.mark2;
    const wxColour green(49, 181, 24), yellow(255, 223, 123), red(211, 47, 0);
    dc.SetPen(*wxTRANSPARENT_PEN);
    auto bar = [&](double x0, double x1, int h, const wxColour& c) {
        // An empty or reversed span draws nothing, so callers need not check for one.
        if (x1 <= x0) return;
        dc.SetBrush(wxBrush(c));
        dc.DrawRectangle(static_cast<int>(x0), 0, static_cast<int>(x1 - x0), h);
    };
    // What is still missing, in light colours.
    bool yellowBar = false;
    // The light green runs to the total, and the yellow then covers the part past the first mark.
    // With 100 of 700 MB present on the 800 MB scale, green spans 100 to 700 and yellow 650 to
    // 700.
    if (marked < mark1 && marked < total) bar(marked * f + 2, total * f, 11, Light(face, green));
    if (marked < mark2 && total >= mark1) {
        bar(marked > mark1 ? marked * f + 2 : mark1 * f, total * f, 11, Light(face, yellow));
        yellowBar = true;
    }
    wxFont small(wxFontInfo(8).FaceName("Tahoma"));
    wxFont big(wxFontInfo(18).FaceName("Tahoma").Bold().AntiAliased());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // The big number at the right end.
    if (total > 0) {
        int64_t value = total;
        wxColour c;
        if (m_mode == 2) {
            value = std::max<int64_t>(total - marked, 0);
            c = wxColour(138, 173, 216);
        } else if (m_mode == 3) {
            value = marked;
            c = marked > mark2 ? red : marked <= mark1 ? green : yellow;
        } else {
            // The total's colour warns by the media size, not by the content: past the second mark
            // it is red.
            c = m_media / kMiB > mark2 ? Light(face, red) : yellowBar ? wxColour(255, 255, 118) : Light(face, green);
        }
        const auto [number, unit] = RulerSizeText(value);
        dc.SetFont(big);
        dc.SetTextForeground(c);
        const wxSize ext = dc.GetTextExtent(ToWx(number));
        dc.DrawText(ToWx(number), width - 16 - ext.x, 0);
        dc.SetFont(small);
        dc.DrawText(ToWx(unit), width - 15, 12);
    }
    // The capacity marks: dotted, yellow then red.
    auto markLine = [&](double mb, const wxColour& c) {
        // Scales with only one pair of marks hold -1 in the other.
        if (mb < 0) return;
        dc.SetPen(wxPen(c));
        const int x = static_cast<int>(mb * f);
        for (int y = 0; y < 27; y += 6) dc.DrawLine(x, y, x, y + 3);
    };
    markLine(s.mark1a, wxColour(255, 255, 0));
    markLine(s.mark2a, wxColour(255, 0, 0));
    markLine(mark1, wxColour(255, 255, 0));
    markLine(mark2, wxColour(255, 0, 0));
    // The left label and the ticks with their labels.
    dc.SetFont(small);
    dc.SetTextForeground(text);
    dc.DrawText(ToWx(RulerLeftLabel(marked)), 0, 14);
    dc.SetPen(wxPen(text));
    // Labels stand about 100 pixels apart, rounded down to whole steps: 500 pixels for 800 MB give
    // 160 MB per 100 pixels, so a label every 150 MB. On a very wide bar this is 0 and each tick
    // may carry a label.
    const double labelStep = s.step * std::floor((s.end / (width / 100.0)) / s.step);
    double nextLabel = labelStep;
    int lastLabelEnd = dc.GetTextExtent(ToWx(RulerLeftLabel(marked))).x;
    for (double v = s.step; v <= s.end + 1e-9; v += s.step) {
        const int x = static_cast<int>(v * f);
        // A tick that falls on a mark is left out so that it does not cover the dotted line; on
        // the smallest scale 650 is the 26th step of 25.
        const bool onMark = v == mark1 || v == mark2;
        if (v >= nextLabel && width > 99) {
            if (!onMark) dc.DrawLine(x, 0, x, 14);
            const auto [value, unit] = RulerSizeText(static_cast<int64_t>(v));
            const wxString label = ToWx(value + unit);
            // A label must clear both the big number on the right and the label before it. If it
            // does not fit, nextLabel stays put and the following tick tries again.
            if (x < width - 85 && x - 16 > lastLabelEnd) {
                dc.DrawText(label, x - 16, 14);
                lastLabelEnd = x - 16 + dc.GetTextExtent(label).x;
                nextLabel += labelStep;
            }
        } else if (!onMark) {
            dc.DrawLine(x, 0, x, 6);
        }
    }
    // What is present: white top line, grey shadow, green, then yellow and red past the marks.
    const double m = marked * f;
    if (m > 0) {
        dc.SetPen(*wxWHITE_PEN);
        dc.DrawLine(1, 0, static_cast<int>(m), 0);
        dc.SetPen(*wxTRANSPARENT_PEN);
        bar(2, m + 2, 12, wxColour(128, 128, 128));
        // Each colour paints over the one before. On the 5120 MB scale, 4600 MB present shows
        // green to 4383, yellow to 4489 and red to 4600.
        bar(1, m, 10, green);
        if (marked > mark1) bar(mark1 * f, m, 10, yellow);
        if (marked > mark2) bar(mark2 * f, m, 10, red);
    }
}

// ------------------------------------------------------ the bottom pane ----

CBottomView::CBottomView(wxWindow* parent) : wxPanel(parent, wxID_ANY), m_timer(this) {
    m_console = new CMircView(this);
    m_sizeBar = new CRulerSlider(this);
    // Bound after both children exist, since DoLayout uses them.
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { DoLayout(); });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        // The callback may be unset, and calling an empty std::function would throw.
        if (selected) ShowSizes(selected());
    });
}

void CBottomView::DoLayout() {
    const wxSize sz = GetClientSize();
    if (m_showSizeBar) {
        m_sizeBar->Show();
        m_sizeBar->SetSize(0, 0, sz.x, kBarHeight);
        m_console->SetSize(0, kBarHeight, sz.x, std::max(sz.y - kBarHeight, 0));
    } else {
        m_sizeBar->Hide();
        m_console->SetSize(0, 0, sz.x, sz.y);
    }
}

void CBottomView::ReadSizeBarSetting() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // Without a document the bar is shown.
    m_showSizeBar = !doc || doc->showSizeBar;
    DoLayout();
}

void CBottomView::ToggleSizeBar() {
    m_showSizeBar = !m_showSizeBar;
    DoLayout();
    // The document is updated along with the file, so that a later ReadSizeBarSetting does not
    // bring the old choice back.
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) doc->showSizeBar = m_showSizeBar;
    WriteIniInt("Settings", "ShowSizeBar", m_showSizeBar ? 1 : 0, GetSettingsIniPath());
}

// Starting a running timer restarts it, so a burst of changes leads to one summing, 100 ms after
// the last.
void CBottomView::SelectionChanged() { m_timer.StartOnce(100); }

void CBottomView::ShowSizes(const std::vector<std::shared_ptr<CCollectionInfo>>& collections) {
    // The sizes as the load (or the task that changed a list) left them:
    // showing them never reads a list nor writes a setting, whatever the
    // number of rows. A size not known (-1) counts as nothing rather than as
    // one byte less.
    int64_t content = 0, verified = 0, media = 0;
    for (const auto& c : collections) {
        // Null entries are skipped; an empty selection sums to 0 and brings back the smallest
        // scale.
        if (!c) continue;
        content += std::max<int64_t>(c->csvSize, 0);
        verified += std::max<int64_t>(c->verifiedSize, 0);
        media += std::max<int64_t>(c->csvSizeCd, 0);
    }
    m_sizeBar->SetSizes(content, media);
    m_sizeBar->SetMarkedSize(verified);
}
