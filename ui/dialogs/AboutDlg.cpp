/*
 * Plays an animated credits screen inside the About dialog. The credits text is split into items;
 * falling columns of characters spell them in the background while two runs of random glyphs, one
 * sideways and one downwards, reveal each item in turn. Three timers feed Tick, which advances one
 * part and then recomposes the whole picture. The rain lives in its own bitmap and keeps its state
 * between ticks, whereas the frame bitmap is redrawn from scratch and is what painting copies to
 * the window. Once the items are used up, m_itemCounter becomes -1 and the rain timer zooms the
 * logo, then draws the closing text and stops.
 */
#include "ui/dialogs/AboutDlg.h"

#include "foundation/TextUtils.h"
#include "ui/dialogs/FontObject.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/sizer.h>

namespace {

// The rain's glyphs (Windows-1252); only the first 14 are drawn at random.
const char kGlyphs[] = "\xBF\x50\x41\xA9\xA2\xAA\xA3\xA5\xA7\xA9\x42\xFE\xA7\xBF\xDE\x4C\xE7\x4F\xAA";
constexpr int kRandomGlyphs = 14;
constexpr int kRunLength = 18;
constexpr double kZoomEnd = 10000.0;
constexpr int kFrameId = 1113;
const wxColour kBrightGreen(0, 255, 0);

// An item cannot contain a comma. Empty items between commas are kept, so "a,,b" gives three, but
// "a," gives one and an empty text none.
std::vector<std::string> SplitCredits(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    return items;
}

}  // namespace

wxImage ProgramLogo() {
    wxBitmap bmp(300, 150);
    {
        // The inner block ends the DC's life, which releases the bitmap before ConvertToImage
        // reads it.
        wxMemoryDC dc(bmp);
        dc.GradientFillLinear(wxRect(0, 0, 300, 150), wxColour(0, 40, 0), wxColour(0, 120, 30), wxSOUTH);
        dc.SetPen(wxPen(kBrightGreen, 6));
        const wxPoint tick[] = {{30, 70}, {55, 100}, {100, 40}};
        dc.DrawLines(3, tick);
        dc.SetFont(MakeFont("Tahoma", 34, 700));
        dc.SetTextForeground(*wxWHITE);
        dc.DrawText("Nimbar", 115, 35);
        dc.SetTextForeground(kBrightGreen);
        dc.DrawText("Check", 115, 78);
    }
    return bmp.ConvertToImage();
}

CMatrixCtrl::~CMatrixCtrl() {
    for (auto& t : m_timers) t.Stop();
}

// The order matters: the cell size needs the font, the grid needs the cell size, and BuildColumns
// makes the rain bitmap without which RebuildFrame returns at once. The handlers are bound last,
// so no event reaches them while the sizes are still unset.
bool CMatrixCtrl::Create(wxWindow* parent, const wxRect& rect, const std::string& credits, wxWindowID id) {
    m_credits = SplitCredits(credits);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!wxWindow::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_SUNKEN | wxFULL_REPAINT_ON_RESIZE))
        return false;
    const wxSize size = GetClientSize();
    // At least one pixel, since a bitmap of zero width or height is not valid.
    m_w = std::max(1, size.x);
    m_h = std::max(1, size.y);
    m_x = -m_w / 2;
    m_y = -m_h / 3;
    m_font = MakeFont("Tahoma", 14, 700);
    {
        wxClientDC dc(this);
        dc.SetFont(m_font);
        m_colWidth = std::max(1, int(dc.GetCharWidth()) + 10);
        m_rowHeight = std::max(1, int(dc.GetCharHeight()));
    }
    // Whole cells only: 400 pixels with 20-pixel columns give 20. A control narrower than one
    // column gets none, and RainTick then starts nothing.
    m_cols = m_w / m_colWidth;
    m_rows = m_h / m_rowHeight;
    BuildColumns();
    m_frame = wxBitmap(m_w, m_h);
    RebuildFrame();
    Bind(wxEVT_PAINT, &CMatrixCtrl::OnPaint, this);
    Bind(wxEVT_SIZE, &CMatrixCtrl::OnSize, this);
    Bind(wxEVT_TIMER, &CMatrixCtrl::OnTimer, this);
    const int periods[] = {10, 15, 120};
    for (int i = 0; i < 3; ++i) {
        // Timer ids are the array index plus one; Tick casts the event's id back to a TimerId, and
        // the m_timers[timer - 1] lookups rely on the same offset.
        m_timers[i].SetOwner(this, i + 1);
        m_timers[i].Start(periods[i]);
    }
    return true;
}

void CMatrixCtrl::BuildColumns() {
    m_columns.assign(size_t(m_cols), Column{});
    for (Column& c : m_columns) {
        // 5 to 15 cells, so a column is never empty and RainTick may use cells[0] and back()
        // unchecked. The green levels below run from 75 to 200.
        c.cells.resize(size_t(5 + m_rng() % 11));
        for (Cell& cell : c.cells) cell.level = 75 + int(m_rng() % 126);
        FillColumn(c);
    }
    m_activeCount = 0;
    m_startTick = true;
    m_rain = wxBitmap(m_w, m_h);
    {
        wxMemoryDC dc(m_rain);
        dc.SetBackground(wxBrush(m_back));
        dc.Clear();
    }
    m_logo.Attach(ProgramLogo());
    ComputeCentre();
}

// Writes the item at m_itemCounter down the column from a random row a, with blanks around it.
// With "ABC" and a = 2, cells 0 and 1 are blank, cells 2 to 4 hold the letters and the rest are
// blank; letters past the column's end are dropped. At -1 the item is empty, so refilled columns
// fall blank while the logo zooms.
void CMatrixCtrl::FillColumn(Column& c) {
    std::string item;
    if (m_itemCounter >= 0 && size_t(m_itemCounter) < m_credits.size()) item = m_credits[size_t(m_itemCounter)];
    else if (m_itemCounter != -1) return;  // keeps the old characters
    const int a = int(m_rng() % unsigned(m_rows / 2 + 1));
    for (size_t j = 0; j < c.cells.size(); ++j) {
        const int k = int(j) - a;
        c.cells[j].ch = (k >= 0 && size_t(k) < item.size()) ? ToWx(item.substr(size_t(k), 1)) : wxString(" ");
    }
}

// Finds the x where the centred item begins, e.g. 400 / 2 - 100 / 2 = 150 for a text 100 wide.
// SweepTick takes this as the point at which to change the item.
void CMatrixCtrl::ComputeCentre() {
    wxClientDC dc(this);
    dc.SetFont(m_font);
    m_centre = m_w / 2 - dc.GetTextExtent(ToWx(m_current)).x / 2;
}

// Past the last item, m_current stays and the index returns to 0, which SweepTick reads at the end
// of the pass as the sign that the credits are over. An empty list gives that sign on the first
// pass.
void CMatrixCtrl::LoadNextItem() {
    if (m_itemIndex < m_credits.size()) m_current = m_credits[m_itemIndex++];
    else m_itemIndex = 0;
}

wxString CMatrixCtrl::RandomGlyphs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kGlyphs[m_rng() % kRandomGlyphs];
    return ToWx(s);
}

bool CMatrixCtrl::IsTimerRunning(TimerId timer) const { return m_timers[timer - 1].IsRunning(); }

void CMatrixCtrl::OnTimer(wxTimerEvent& e) { Tick(static_cast<TimerId>(e.GetId())); }

void CMatrixCtrl::Tick(TimerId timer) {
    switch (timer) {
    case sweepTimer: SweepTick(); break;
    case dropTimer: DropTick(); break;
    case rainTimer: RainTick(); break;
    }
    RebuildFrame();
}

// Moves the sideways run one pixel per tick, from half a width left of the control until it is
// past the right edge. The item changes on the single tick that crosses m_centre, so LoadNextItem
// runs at most once a pass.
void CMatrixCtrl::SweepTick() {
    const bool before = m_x < m_centre;
    m_x += 1;
    m_hRun = RandomGlyphs(kRunLength);
    if (before && m_x >= m_centre) LoadNextItem();
    if (m_x <= m_w) return;
    if (m_itemIndex != 0) {
        ++m_itemCounter;
        ComputeCentre();
    } else {
        m_itemCounter = -1;  // the last item has passed: the logo zooms
    }
    m_timers[sweepTimer - 1].Stop();
    m_hRun.clear();
    m_vRun.clear();
    m_x = 0;
    // Another pass follows, so both runs return to their starting points. The drop timer is
    // started again because DropTick stops it partway through each pass.
    if (m_itemIndex != 0) {
        m_x = -m_w / 2;
        m_y = -m_h / 3;
        m_timers[sweepTimer - 1].Start(10);
        m_timers[dropTimer - 1].Start(15);
    }
}

void CMatrixCtrl::DropTick() {
    // The height follows the sweep's m_x: at 400 by 200, m_x = 100 gives 200 * 100 / 200 = 100,
    // and m_x = 201 gives 201, past the bottom, which ends the drop. A control under two pixels
    // wide would divide by zero, so it ends the drop at once.
    m_y = m_w / 2 > 0 ? m_h * m_x / (m_w / 2) : m_h + 1;
    m_vRun = RandomGlyphs(kRunLength);
    if (m_y > m_h) {
        m_timers[dropTimer - 1].Stop();
        m_vRun.clear();
    }
}

void CMatrixCtrl::DrawCell(wxDC& dc, int col, int row, const wxString& ch, const wxColour& colour) {
    dc.SetTextForeground(colour);
    dc.DrawText(ch, col * m_colWidth, row * m_rowHeight);
}

// Text is drawn with a transparent background and does not erase what lies under it, so a cell is
// painted over before its character is redrawn dimmer or removed.
void CMatrixCtrl::ClearCell(wxDC& dc, int col, int row) {
    dc.SetBrush(wxBrush(m_back));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(col * m_colWidth, row * m_rowHeight, m_colWidth, m_rowHeight);
}

void CMatrixCtrl::RainTick() {
    // Local on purpose: the rain bitmap must be out of this DC again before Tick calls
    // RebuildFrame, which draws from it.
    wxMemoryDC dc(m_rain);
    dc.SetFont(m_font);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // Every second tick one more column starts falling.
    if (m_startTick && m_activeCount < m_cols) {
        // Random picks may all hit columns already falling, so the tries are bounded and a tick
        // may start none.
        for (int tries = 0; tries < m_cols; ++tries) {
            const int i = int(m_rng() % unsigned(m_cols));
            Column& c = m_columns[size_t(i)];
            if (c.active) continue;
            DrawCell(dc, i, 0, c.cells[0].ch, *wxWHITE);
            c.row = 1;
            c.active = true;
            ++m_activeCount;
            break;
        }
    }
    m_startTick = !m_startTick;
    // Columns fade out only while enough others fall; a narrow control
    // needs fewer, or its rain would stand still.
    const int fadeAbove = std::min(10, m_cols / 2);
    for (int i = 0; i < m_cols; ++i) {
        Column& c = m_columns[size_t(i)];
        const int length = int(c.cells.size());
        if (!c.active || c.row >= length) continue;
        // A column first falls, with a bright head and the cell above it dimmed to its own level,
        // then is cleared from the top. One of 5 cells draws rows 0 and 1 on its first tick and
        // row 4 on its fourth, when fading is set and row restarts at 0. Once cleared it takes new
        // characters and may be picked again.
        if (!c.fading) {
            DrawCell(dc, i, c.row, c.cells[size_t(c.row)].ch, kBrightGreen);
            if (c.row > 0) {
                const Cell& above = c.cells[size_t(c.row - 1)];
                ClearCell(dc, i, c.row - 1);
                DrawCell(dc, i, c.row - 1, above.ch, wxColour(0, above.level, 0));
            }
            if (++c.row >= length) {
                DrawCell(dc, i, length - 1, c.cells.back().ch, wxColour(0, c.cells.back().level, 0));
                c.fading = true;
                c.row = 0;
            }
        } else if (m_activeCount > fadeAbove) {
            ClearCell(dc, i, c.row);
            if (++c.row >= length) {
                FillColumn(c);
                c.active = false;
                c.fading = false;
                --m_activeCount;
                c.row = 0;
            }
        }
    }
    if (m_itemCounter != -1) return;
    // m_zoom is a percentage that grows by a fifth each tick; at kZoomEnd, a hundredfold, the
    // closing text replaces the logo.
    m_zoom *= 1.2;
    if (m_zoom < kZoomEnd) {
        DrawLogo(dc);
        return;
    }
    m_timers[rainTimer - 1].Stop();
    DrawClosing(dc);
}

// Clipping keeps the work bounded, as a 300-pixel logo would be 30000 wide near the end of the
// zoom. At 200 percent in a 400 by 200 control, the 600 by 300 logo starts at (-100, -50), so the
// source is the 200 by 100 part at (50, 25) and fills the control exactly.
void CMatrixCtrl::DrawLogo(wxDC& dc) {
    // Only the part of the logo inside the control is scaled and drawn.
    const wxSize logo = m_logo.GetSize();
    const double s = m_zoom / 100.0;
    const double dw = logo.x * s, dh = logo.y * s;
    const double dx = m_w / 2.0 - dw / 2, dy = m_h / 2.0 - dh / 2;
    if (dw < 1 || dh < 1) return;
    const wxRect vis = wxRect(int(std::floor(dx)), int(std::floor(dy)), int(std::ceil(dw)) + 1, int(std::ceil(dh)) + 1)
                           .Intersect(wxRect(0, 0, m_w, m_h));
    if (vis.IsEmpty()) return;
    // Rounded outwards to whole source pixels, so no strip at the edges is left undrawn.
    const int sx0 = int(std::floor((vis.x - dx) / s)), sy0 = int(std::floor((vis.y - dy) / s));
    const int sx1 = int(std::ceil((vis.x + vis.width - dx) / s)), sy1 = int(std::ceil((vis.y + vis.height - dy) / s));
    const wxRect src(sx0, sy0, std::max(1, sx1 - sx0), std::max(1, sy1 - sy0));
    // The destination of the whole source part, which may reach a little
    // past the control's edges.
    const wxRect dest(int(std::floor(dx + sx0 * s)), int(std::floor(dy + sy0 * s)), int(std::ceil(src.width * s)),
                      int(std::ceil(src.height * s)));
    m_logo.Draw(dc, &dest, &src);
}

std::string CMatrixCtrl::ClosingCredits() {
    return "\n\n" + GetAppNameWithVersion() +
           "\n\nChecks, hunts and leeches your collections\nBuilt with wxWidgets\nThanks to all who test and report";
}

// Relies on the font and transparent text mode RainTick has set on the DC. Blank lines count in
// the height, so the two leading line ends push the visible text below the middle.
void CMatrixCtrl::DrawClosing(wxDC& dc) {
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, m_w, m_h);
    dc.SetTextForeground(kBrightGreen);
    std::vector<wxString> lines;
    std::stringstream in(ClosingCredits());
    for (std::string line; std::getline(in, line);) lines.push_back(ToWx(line));
    int y = (m_h - int(lines.size()) * m_rowHeight) / 2;
    for (const wxString& line : lines) {
        dc.DrawText(line, (m_w - dc.GetTextExtent(line).x) / 2, y);
        y += m_rowHeight;
    }
}

// Layers go from back to front: rain, item, band, then the two runs, which would vanish under the
// band if drawn earlier.
void CMatrixCtrl::RebuildFrame() {
    if (!m_frame.IsOk() || !m_rain.IsOk()) return;
    wxMemoryDC dc(m_frame);
    dc.SetBackground(wxBrush(m_back));
    dc.Clear();
    dc.DrawBitmap(m_rain, 0, 0);
    dc.SetFont(m_font);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(m_text);
    const int midY = (m_h - m_rowHeight) / 2;
    const wxString item = ToWx(m_current);
    dc.DrawText(item, (m_w - dc.GetTextExtent(item).x) / 2, midY);
    if (m_x < m_centre) {
        // Until the sweep reaches it, the item waits behind a black band.
        dc.SetBrush(wxBrush(m_back));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(std::max(0, m_x), midY, m_w, m_rowHeight);
    }
    for (size_t i = 0; i < m_vRun.length(); ++i) {
        const wxString c(m_vRun[i]);
        dc.DrawText(c, (m_w - dc.GetTextExtent(c).x) / 2, m_y + int(i) * m_rowHeight);
    }
    dc.DrawText(m_hRun, m_x, midY);
    // Releases the frame before the repaint asked for below, as OnPaint draws from it.
    // Refresh(false) skips erasing, since the frame covers the control.
    dc.SelectObject(wxNullBitmap);
    ++m_frames;
    Refresh(false);
}

void CMatrixCtrl::OnPaint(wxPaintEvent&) {
    // Created even when there is no frame yet: a paint handler must make a wxPaintDC, or Windows
    // keeps asking for the repaint.
    wxPaintDC dc(this);
    if (m_frame.IsOk()) dc.DrawBitmap(m_frame, 0, 0);
}

void CMatrixCtrl::OnSize(wxSizeEvent& e) {
    e.Skip();
    const wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0 || (size.x == m_w && size.y == m_h)) return;
    m_w = size.x;
    m_h = size.y;
    m_frame = wxBitmap(m_w, m_h);
    RebuildFrame();
}

std::string CAboutDlg::CreditsText() {
    return "NimbarCheck,Keeps your pictures and videos,Collection manager,Thank you for using it";
}

CAboutDlg::CAboutDlg(wxWindow* parent) : CAniDialog(parent) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_frameCtrl = new wxWindow(this, kFrameId, wxDefaultPosition, wxSize(460, 230));
    sizer->Add(m_frameCtrl, 1, wxEXPAND | wxALL, 8);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    sizer->Add(ok, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizerAndFit(sizer);
    // There is no Cancel button, so Escape is tied to OK.
    SetEscapeId(wxID_OK);
    ok->SetDefault();
}

bool CAboutDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    // Created here rather than in the constructor, so that it takes the client size m_frameCtrl
    // has after layout. The size handler below keeps the two equal, and its handle test covers a
    // control that was not created.
    m_matrix.Create(m_frameCtrl, wxRect(wxPoint(0, 0), m_frameCtrl->GetClientSize()), CreditsText());
    m_frameCtrl->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        if (m_matrix.GetHandle()) m_matrix.SetSize(m_frameCtrl->GetClientSize());
    });
    m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_INFORMATION, wxART_OTHER, wxSize(32, 32)),
                           GetAppNameWithVersion(), "About");
    FindWindow(wxID_OK)->SetFocus();
    return false;
}
