#include "ui/main/ConsoleView.h"

#include "ui/main/WxText.h"
#include "foundation/DebugConsole.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/FileSystem.h"

#include <ctime>
#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/log.h>
#include <cstring>

namespace {
// The sideways scroll step: the lines are cut into columns this wide.
constexpr int kColumnWidth = 8;
// The blank before a line's first character.
constexpr int kMargin = 2;

wxColour Palette(int i) {
    const unsigned rgb = MircPaletteRgb(i);
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
}  // namespace

CMircView::CMircView(wxWindow* parent)
    : wxHVScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxWANTS_CHARS) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxFont font(wxFontInfo(9).FaceName("Tahoma").Family(wxFONTFAMILY_SWISS));
    if (!font.IsOk()) font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    SetFont(font);
    wxClientDC dc(this);
    dc.SetFont(font);
    m_rowHeight = dc.GetCharHeight() + 1;
    SetRowColumnCount(0, 0);
    Bind(wxEVT_PAINT, &CMircView::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CMircView::OnLeftDown, this);
    Bind(wxEVT_MOTION, &CMircView::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &CMircView::OnLeftUp, this);
    Bind(wxEVT_LEFT_DCLICK, &CMircView::OnDoubleClick, this);
}

CMircView::~CMircView() {
    if (m_log) fclose(m_log);
}

wxCoord CMircView::OnGetRowHeight(size_t) const { return m_rowHeight; }

wxCoord CMircView::OnGetColumnWidth(size_t) const { return kColumnWidth; }

int CMircView::GetScrolledX() const { return static_cast<int>(GetVisibleColumnsBegin()) * kColumnWidth; }

void CMircView::AddLine(const std::string& text) {
    if (text.empty()) return;
    m_lines.push_back(ParseMircLine(text));
    // A line wider than any before widens the sideways scroll range.
    {
        wxClientDC dc(this);
        dc.SetFont(GetFont());
        const int width = dc.GetTextExtent(ToWx(m_lines.back().plain)).x + 2 * kMargin;
        if (width > m_contentWidth) {
            m_contentWidth = width;
            SetColumnCount(static_cast<size_t>((width + kColumnWidth - 1) / kColumnWidth));
        }
    }
    // Follow new lines only while the last line is in view.
    const size_t visibleEnd = GetVisibleRowsEnd();
    const bool atEnd = m_lines.size() <= 1 || visibleEnd + 1 >= m_lines.size();
    if (!m_selecting) {
        SetRowCount(m_lines.size());
        if (atEnd) ScrollToRow(m_lines.size() > 0 ? m_lines.size() - 1 : 0);
    }
    Refresh(false);
    const std::string bytes = TypedQuotesIn1252(m_lines.back().plain);  // the files' code page
    if (logToFile && logToFile()) WriteLogFile(bytes);
    GetDebugConsole().PrintText(0, bytes + "\n");
}

void CMircView::WriteLogFile(const std::string& plain) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    if (!m_log || tm.tm_mday != m_logDay) {
        if (m_log) fclose(m_log);
        m_log = nullptr;
        // "Log\" beside the program (the program's folder when it cannot be made).
        std::string dir = logFolder.empty() ? GetExeFolder() : logFolder;
        if (!dir.empty() && dir.back() != '\\') dir += '\\';
        if (plat::CreateDirectories(dir + "Log\\")) dir += "Log\\";
        char name[32];
        std::snprintf(name, sizeof name, "%04d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        m_log = plat::OpenStdioFile(dir + name, "ab");
        m_logDay = tm.tm_mday;
        if (!m_log) {
            if (!m_logErrorShown) {
                m_logErrorShown = true;
                wxLogError("%s\n\nCould not open console log file", wxString(std::strerror(errno)));
            }
            return;
        }
    }
    std::fwrite(plain.data(), 1, plain.size(), m_log);
    std::fwrite("\r\n", 1, 2, m_log);
    std::fflush(m_log);
}

void CMircView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxColour defBg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const wxColour defFg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    dc.SetBackground(wxBrush(defBg));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    const size_t first = GetVisibleRowsBegin(), last = GetVisibleRowsEnd();
    const int height = GetClientSize().y;
    const int left = kMargin - GetScrolledX();
    for (size_t r = first; r < last && r < m_lines.size(); ++r) {
        const int y = static_cast<int>(r - first) * m_rowHeight;
        if (y > height) break;
        const MircLine& line = m_lines[r];
        int x = left;
        int fg = -1, bg = -1;
        size_t pos = 0;
        auto it = line.colors.begin();
        while (pos < line.plain.size()) {
            while (it != line.colors.end() && it->first <= pos) {
                fg = it->second.first;
                bg = it->second.second;
                ++it;
            }
            const size_t end = (it != line.colors.end()) ? std::min(it->first, line.plain.size()) : line.plain.size();
            const wxString run = ToWx(line.plain.substr(pos, end - pos));
            bool selected = false;
            if (m_haveSel || m_selecting) {
                const bool inRows = r >= m_selRow0 && r <= m_selRow1;
                selected = inRows && !(r == m_selRow0 && end <= m_selCh0) && !(r == m_selRow1 && pos >= m_selCh1);
            }
            dc.SetTextForeground(selected ? defBg : (fg < 0 ? defFg : Palette(fg)));
            dc.SetTextBackground(selected ? defFg : (bg < 0 ? defBg : Palette(bg)));
            dc.DrawText(run, x, y);
            x += dc.GetTextExtent(run).x;
            pos = end;
        }
    }
}

bool CMircView::HitTest(const wxPoint& p, size_t& row, size_t& ch) const {
    if (p.y < 0) return false;
    row = GetVisibleRowsBegin() + static_cast<size_t>(p.y / m_rowHeight);
    if (row >= m_lines.size()) return false;
    wxClientDC dc(const_cast<CMircView*>(this));
    dc.SetFont(GetFont());
    wxArrayInt widths;
    const wxString text = ToWx(m_lines[row].plain);
    dc.GetPartialTextExtents(text, widths);
    ch = 0;
    const int x = p.x + GetScrolledX();
    while (ch < widths.size() && kMargin + widths[ch] <= x) ++ch;
    return true;
}

void CMircView::OnLeftDown(wxMouseEvent& e) {
    m_haveSel = false;
    size_t row, ch;
    if (HitTest(e.GetPosition(), row, ch)) {
        m_selRow0 = m_selRow1 = row;
        m_selCh0 = m_selCh1 = ch;
        if (!HasCapture()) CaptureMouse();
    }
    Refresh(false);
    e.Skip();
}

void CMircView::OnMotion(wxMouseEvent& e) {
    if (e.LeftIsDown() && HasCapture()) {
        size_t row, ch;
        if (HitTest(e.GetPosition(), row, ch)) {
            m_selecting = true;
            m_selRow1 = row;
            m_selCh1 = ch;
            Refresh(false);
        }
    } else {
        if (isCollectionName) {
            const std::string w = WordAt(e.GetPosition());
            SetCursor((!w.empty() && isCollectionName(w)) ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
        }
        ShowWholeLineAt(e.GetPosition());
    }
    e.Skip();
}

void CMircView::ShowWholeLineAt(const wxPoint& p) {
    // A line the pane does not show whole is shown whole under the pointer.
    size_t row = 0, ch = 0;
    std::string whole;
    if (HitTest(p, row, ch) && row < m_lines.size()) {
        wxClientDC dc(this);
        dc.SetFont(GetFont());
        const wxString text = ToWx(m_lines[row].plain);
        if (GetScrolledX() > 0 || dc.GetTextExtent(text).x + 2 * kMargin > GetClientSize().x) whole = m_lines[row].plain;
    }
    if (whole.empty()) {
        if (GetToolTip()) UnsetToolTip();
    } else if (FromWx(GetToolTipText()) != whole) {
        SetToolTip(ToWx(whole));
    }
}

void CMircView::OnLeftUp(wxMouseEvent& e) {
    if (HasCapture()) ReleaseMouse();
    if (m_selecting) {
        m_selecting = false;
        SetRowCount(m_lines.size());
        const bool forward = m_selRow0 < m_selRow1 || (m_selRow0 == m_selRow1 && m_selCh0 < m_selCh1);
        if (forward) {
            std::string text;
            for (size_t r = m_selRow0; r <= m_selRow1 && r < m_lines.size(); ++r) {
                const std::string& l = m_lines[r].plain;
                const size_t from = (r == m_selRow0) ? std::min(m_selCh0, l.size()) : 0;
                const size_t to = (r == m_selRow1) ? std::min(m_selCh1, l.size()) : l.size();
                if (r != m_selRow0) text += "\r\n";
                if (to > from) text += l.substr(from, to - from);
            }
            if (!text.empty() && wxTheClipboard->Open()) {
                wxTheClipboard->SetData(new wxTextDataObject(ToWx(text)));
                wxTheClipboard->Close();
            }
        }
        m_haveSel = false;
        Refresh(false);
    }
    e.Skip();
}

std::string CMircView::WordAt(const wxPoint& p) const {
    size_t row, ch;
    if (!HitTest(p, row, ch)) return {};
    const std::string& l = m_lines[row].plain;
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    if (ch >= l.size() || !isWord(l[ch])) return {};
    size_t b = ch, e = ch;
    while (b > 0 && isWord(l[b - 1])) --b;
    while (e < l.size() && isWord(l[e])) ++e;
    return l.substr(b, e - b);
}

void CMircView::OnDoubleClick(wxMouseEvent& e) {
    const std::string w = WordAt(e.GetPosition());
    if (!w.empty() && isCollectionName && isCollectionName(w) && onGotoCollection) onGotoCollection(w);
    e.Skip();
}
