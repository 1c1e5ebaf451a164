/*
 * Keeps the console's lines as parsed mIRC text and draws each as one row, wrapped to the pane's
 * width. Three measures meet here: colours and the selection count bytes of the plain text, breaks
 * and extents count wx characters, and the mouse gives pixels; Shown links the first two, HitTest
 * the last. AddLine stores a line, shows it and hands it to a log writer, while BreaksOf wraps a
 * row only when asked. At the close EndLogFile comes first, then LogFileEnded is polled, and
 * TakeUnwrittenLog collects what is left.
 */
#include "ui/main/ConsoleView.h"

#include "ui/main/TextWrap.h"
#include "ui/main/WxText.h"
#include "foundation/DebugConsole.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <ctime>
#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/log.h>
#include <cstring>

namespace {
// The blank before a line's first character (and after its last).
constexpr int kMargin = 2;

// Red sits in the highest of the three bytes: 0xFF8000 gives 255, 128, 0. Callers test for a
// negative index (no colour set) before they come here.
wxColour Palette(int i) {
    const unsigned rgb = MircPaletteRgb(i);
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A line as wx shows it (ToWx), with the byte of the plain text each of its
// characters comes from: the colours and the selection count bytes.
struct ShownLine {
    wxString text;
    std::vector<size_t> byteOf;  // one a character, and the plain text's size at the end

    // The first character at or after byte `b`.
    size_t CharAt(size_t b) const {
        // The closing entry is kept out of the search, so a byte past the last character gives
        // text.size(). With byteOf {0, 2, 5}, byte 1 gives character 1 and byte 5 gives 2.
        return static_cast<size_t>(std::lower_bound(byteOf.begin(), byteOf.end() - 1, b) - byteOf.begin());
    }
};

// Splits the text at pairs of quote bytes: outside them it is Windows-1252, inside UTF-8, and the
// quotes themselves are not shown. "a", quote, a two-byte "é", quote gives two characters and
// byteOf {0, 2, 5}.
ShownLine Shown(const std::string& s) {
    static const wxCSConv conv(wxFONTENCODING_CP1252);
    ShownLine out;
    // Bytes [from, to) in the files' code page: one character a byte.
    const auto codePage = [&](size_t from, size_t to) {
        const wxString w(s.c_str() + from, conv, to - from);
        out.text += w;
        // Should the conversion not give one character a byte, all characters of the stretch point
        // to its first byte.
        for (size_t i = 0; i < w.size(); ++i) out.byteOf.push_back(w.size() == to - from ? from + i : from);
    };
    constexpr char quote = '\x0E';  // around text as the user typed it (UTF-8)
    for (size_t i = 0;;) {
        // b is npos both when no quote is left and when one has no partner, so a lone quote leaves
        // the rest to the code page.
        const size_t a = s.find(quote, i), b = a == std::string::npos ? a : s.find(quote, a + 1);
        if (b == std::string::npos) {
            codePage(i, s.size());
            break;
        }
        codePage(i, a);
        const wxString typed = wxString::FromUTF8(s.c_str() + a + 1, b - a - 1);
        // Nothing between the quotes, or bytes that are not UTF-8: the stretch is shown in the
        // code page instead, quote bytes included, so no text is lost.
        if (typed.empty()) {
            codePage(a, b + 1);
        } else {
            out.text += typed;
            for (size_t at = a + 1, n = 0; n < typed.size(); ++n) {
                out.byteOf.push_back(at);
                const unsigned char lead = static_cast<unsigned char>(s[at]);
                at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            }
        }
        i = b + 1;
    }
    out.byteOf.push_back(s.size());
    return out;
}
}  // namespace

CMircView::CMircView(wxWindow* parent)
    : wxVScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxWANTS_CHARS) {
    // wxAutoBufferedPaintDC in OnPaint needs this style; OnPaint then clears the background
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxFont font(wxFontInfo(9).FaceName("Tahoma").Family(wxFONTFAMILY_SWISS));
    if (!font.IsOk()) font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    SetFont(font);
    wxClientDC dc(this);
    dc.SetFont(font);
    m_rowHeight = dc.GetCharHeight() + 1;
    SetRowCount(0);
    Bind(wxEVT_PAINT, &CMircView::OnPaint, this);
    Bind(wxEVT_SIZE, &CMircView::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CMircView::OnLeftDown, this);
    Bind(wxEVT_MOTION, &CMircView::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &CMircView::OnLeftUp, this);
    Bind(wxEVT_LEFT_DCLICK, &CMircView::OnDoubleClick, this);
    // The debug console's own daily file is written on a writer's thread as
    // well, whichever thread prints to the console: none waits for its disk.
    // (A line printed once this view has gone is written where it is printed.)
    m_debugWriter = std::make_shared<ConsoleLogWriter>(
        std::string(), ConsoleLogWriter::Append(), ConsoleLogWriter::Print(), ConsoleLogWriter::kMaxQueuedLines,
        ConsoleLogWriter::kMaxQueuedBytes, ConsoleLogWriter::Kind::debugConsole);
    // The console holds only a weak pointer, so this callback does not keep the writer alive.
    // lock() holds it for the length of one call, even if the view goes meanwhile on another
    // thread; false says the line was not taken.
    GetDebugConsole().SetFileWriter(
        this, [writer = std::weak_ptr<ConsoleLogWriter>(m_debugWriter)](const std::string& text, std::time_t when) {
            const std::shared_ptr<ConsoleLogWriter> w = writer.lock();
            if (!w) return false;
            std::string line;
            line.reserve(text.size());
            for (char c : text)
                if (c != '\n') line += c;
            // toConsole is false because the text comes from the debug console already. Line feeds
            // were dropped above since Add wants a line without its end.
            w->Add(line, true, false, when);
            return true;
        });
}

// Runs before the members are destroyed, so the console lets go of the callback while
// m_debugWriter still exists.
CMircView::~CMircView() { GetDebugConsole().DropFileWriter(this); }

// Made on first use because logFolder is set after construction; a change to logFolder after that
// has no effect on the writer.
ConsoleLogWriter& CMircView::LogWriter() {
    if (!m_writer) m_writer = std::make_unique<ConsoleLogWriter>(logFolder);
    return *m_writer;
}

void CMircView::EndLogFile() {
    if (m_writer) m_writer->AskToEnd();
    m_debugWriter->AskToEnd();
}

bool CMircView::LogFileEnded() { return (!m_writer || m_writer->Ended()) && m_debugWriter->Ended(); }

// The log file's lines come first, then the debug console's; each carries its own file name, so
// one list can hold both.
ConsoleLogWriter::Unwritten CMircView::TakeUnwrittenLog() {
    ConsoleLogWriter::Unwritten left = m_writer ? m_writer->TakeUnwritten() : ConsoleLogWriter::Unwritten{};
    ConsoleLogWriter::Unwritten debug = m_debugWriter->TakeUnwritten();
    left.lines.insert(left.lines.end(), debug.lines.begin(), debug.lines.end());
    left.notTaken += debug.notTaken;
    return left;
}

int CMircView::GetWrapWidth() const { return GetClientSize().x - 2 * kMargin; }

// The breaks are kept with the width they were worked out for and made anew only when it differs.
// The reference points into m_wraps, so it must not be held across AddLine, which may move the
// entries.
const std::vector<size_t>& CMircView::BreaksOf(size_t row) const {
    Wrap& w = m_wraps[row];
    const int width = GetWrapWidth();
    if (w.width != width) {
        w.width = width;
        w.breaks.clear();
        const ShownLine shown = Shown(m_lines[row].plain);
        // A pane narrower than its margins gives a width of zero or less; the line then stays in
        // one piece.
        if (width > 0 && !shown.text.empty()) {
            wxClientDC dc(const_cast<CMircView*>(this));
            dc.SetFont(GetFont());
            wxArrayInt extents;
            dc.GetPartialTextExtents(shown.text, extents);
            w.breaks = WrapPoints(shown.text, extents, width);
        }
    }
    return w.breaks;
}

// A row has one piece more than it has breaks: two breaks at a line height of 15 make 45 pixels.
wxCoord CMircView::OnGetRowHeight(size_t row) const {
    if (row >= m_lines.size()) return m_rowHeight;
    return static_cast<wxCoord>(BreaksOf(row).size() + 1) * m_rowHeight;
}

wxCoord CMircView::EstimateTotalHeight() const { return static_cast<wxCoord>(GetRowCount()) * m_rowHeight; }

// Breaks {5, 9} in a text of 12 characters give [0, 5), [5, 9) and [9, 12). An empty text still
// gives one empty piece.
std::vector<wxString> CMircView::GetShownPieces(size_t i) const {
    const wxString text = Shown(m_lines[i].plain).text;
    std::vector<wxString> pieces;
    size_t from = 0;
    for (size_t at : BreaksOf(i)) {
        pieces.push_back(text.Mid(from, at - from));
        from = at;
    }
    pieces.push_back(text.Mid(from));
    return pieces;
}

void CMircView::OnSize(wxSizeEvent& e) {
    // Another width wraps the lines anew: the rows' heights are asked again,
    // and a pane that showed the last line still does.
    if (GetWrapWidth() != m_wrappedAt) {
        m_wrappedAt = GetWrapWidth();
        RefreshAll();
        // m_showsLast still tells of the paint before the new width, which is what the user was
        // looking at.
        if (m_showsLast && GetRowCount() > 0) ScrollToRow(GetRowCount() - 1);
    }
    e.Skip();
}

void CMircView::AddLine(const std::string& text) {
    if (text.empty()) return;
    m_lines.push_back(ParseMircLine(text));
    // Must grow together with m_lines, before a row height is asked for: BreaksOf indexes both by
    // row.
    m_wraps.emplace_back();
    // Follow new lines only while the last line is in view.
    const size_t visibleEnd = GetVisibleRowsEnd();
    // The view still has its old row count here, and visibleEnd is one past the last visible row.
    // For the eleventh line, 10 means the tenth was in view and the pane follows; 9 means it was
    // scrolled up and stays.
    const bool atEnd = m_lines.size() <= 1 || visibleEnd + 1 >= m_lines.size();
    // While a selection is dragged the rows stay as they are, so the text does not move under the
    // mouse; OnLeftUp brings the row count up to date.
    if (!m_selecting) {
        SetRowCount(m_lines.size());
        if (atEnd) ScrollToRow(m_lines.size() > 0 ? m_lines.size() - 1 : 0);
    }
    Refresh(false);
    // To the daily log file and the debug console on the writer's thread:
    // the window waits for no disk.
    const bool toFile = logToFile && logToFile();
    const bool toConsole = GetDebugConsole().Exists();
    if (toFile || toConsole)
        LogWriter().Add(TypedQuotesIn1252(m_lines.back().plain), toFile, toConsole);  // the files' code page
}

void CMircView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxColour defBg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const wxColour defFg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    dc.SetBackground(wxBrush(defBg));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    // The selection from its first character to its last, in either direction.
    const bool backwards = m_selRow1 < m_selRow0 || (m_selRow1 == m_selRow0 && m_selCh1 < m_selCh0);
    const size_t selRowA = backwards ? m_selRow1 : m_selRow0, selRowB = backwards ? m_selRow0 : m_selRow1;
    const size_t selChA = backwards ? m_selCh1 : m_selCh0, selChB = backwards ? m_selCh0 : m_selCh1;
    const int height = GetClientSize().y;
    int top = 0;
    size_t r = GetVisibleRowsBegin();
    for (; r < m_lines.size() && top < height; ++r) {
        const MircLine& line = m_lines[r];
        const ShownLine shown = Shown(line.plain);
        const std::vector<size_t>& breaks = BreaksOf(r);
        wxArrayInt extents;
        if (!shown.text.empty()) dc.GetPartialTextExtents(shown.text, extents);
        // The width of the first ch characters: extents[i] reaches to the right edge of character
        // i, hence ch - 1.
        const auto widthTo = [&](size_t ch) { return ch == 0 || extents.empty() ? 0 : extents[ch - 1]; };
        // The selected characters of this row.
        size_t selFrom = 0, selTo = 0;
        if ((m_haveSel || m_selecting) && r >= selRowA && r <= selRowB) {
            selFrom = r == selRowA ? shown.CharAt(selChA) : 0;
            selTo = r == selRowB ? shown.CharAt(selChB) : shown.text.size();
        }
        // Drawn in runs of one colour, one selection state and one piece.
        int fg = -1, bg = -1;
        auto colour = line.colors.begin();
        size_t piece = 0, pos = 0;
        while (pos < shown.text.size()) {
            // Several changes may fall at or before one character; the last of them wins.
            while (colour != line.colors.end() && shown.CharAt(colour->first) <= pos) {
                fg = colour->second.first;
                bg = colour->second.second;
                ++colour;
            }
            while (piece < breaks.size() && breaks[piece] <= pos) ++piece;
            const size_t pieceStart = piece == 0 ? 0 : breaks[piece - 1];
            size_t end = piece < breaks.size() ? breaks[piece] : shown.text.size();
            // A run ends at the nearest of piece end, next colour and selection edge; pos + 1
            // keeps it at least one character long, so the loop moves on.
            if (colour != line.colors.end()) end = std::min(end, std::max(pos + 1, shown.CharAt(colour->first)));
            const bool selected = pos >= selFrom && pos < selTo;
            if (pos < selFrom) end = std::min(end, selFrom);
            else if (pos < selTo) end = std::min(end, selTo);
            dc.SetTextForeground(selected ? defBg : (fg < 0 ? defFg : Palette(fg)));
            dc.SetTextBackground(selected ? defFg : (bg < 0 ? defBg : Palette(bg)));
            // Extents run over the whole line, so the piece's start is taken off: with 280 pixels
            // before the piece and 315 before pos, x is 2 + 35.
            dc.DrawText(shown.text.Mid(pos, end - pos), kMargin + widthTo(pos) - widthTo(pieceStart),
                        top + static_cast<int>(piece) * m_rowHeight);
            pos = end;
        }
        top += static_cast<int>(breaks.size() + 1) * m_rowHeight;
    }
    m_showsLast = r >= m_lines.size();
}

// False above the first row or below the last line. On success ch is a byte offset in the plain
// text, not a character.
bool CMircView::HitTest(const wxPoint& p, size_t& row, size_t& ch) const {
    if (p.y < 0) return false;
    // The row under the point, and the piece of it.
    int top = 0;
    for (row = GetVisibleRowsBegin(); row < m_lines.size(); ++row) {
        const int h = OnGetRowHeight(row);
        if (p.y < top + h) break;
        top += h;
    }
    if (row >= m_lines.size()) return false;
    const std::vector<size_t>& breaks = BreaksOf(row);
    const size_t piece = std::min(static_cast<size_t>((p.y - top) / m_rowHeight), breaks.size());
    const ShownLine shown = Shown(m_lines[row].plain);
    const size_t from = piece == 0 ? 0 : breaks[piece - 1];
    const size_t to = piece < breaks.size() ? breaks[piece] : shown.text.size();
    wxClientDC dc(const_cast<CMircView*>(this));
    dc.SetFont(GetFont());
    wxArrayInt extents;
    if (!shown.text.empty()) dc.GetPartialTextExtents(shown.text, extents);
    const int base = from == 0 ? 0 : extents[from - 1];
    // A character is hit up to its right edge. With edges at 6 and 12 and a margin of 2, x = 9 is
    // past 8 but not 14, so it is the second. Past the last one, ch becomes the plain text's size.
    size_t c = from;
    while (c < to && kMargin + extents[c] - base <= p.x) ++c;
    ch = shown.byteOf[c];
    return true;
}

// Only sets the anchor; m_selecting waits for a movement, so a plain click copies nothing. The
// capture keeps the drag going outside the pane.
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
    } else if (isCollectionName) {
        const std::string w = WordAt(e.GetPosition());
        SetCursor((!w.empty() && isCollectionName(w)) ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
    }
    e.Skip();
}

void CMircView::OnLeftUp(wxMouseEvent& e) {
    if (HasCapture()) ReleaseMouse();
    if (m_selecting) {
        m_selecting = false;
        // Shows the lines AddLine held back during the drag.
        SetRowCount(m_lines.size());
        // Copied in the order of the lines, whichever way it was dragged.
        if (m_selRow1 < m_selRow0 || (m_selRow1 == m_selRow0 && m_selCh1 < m_selCh0)) {
            std::swap(m_selRow0, m_selRow1);
            std::swap(m_selCh0, m_selCh1);
        }
        {
            std::string text;
            for (size_t r = m_selRow0; r <= m_selRow1 && r < m_lines.size(); ++r) {
                const std::string& l = m_lines[r].plain;
                // The offsets are cut to the line's size, and the end byte is not included.
                const size_t from = (r == m_selRow0) ? std::min(m_selCh0, l.size()) : 0;
                const size_t to = (r == m_selRow1) ? std::min(m_selCh1, l.size()) : l.size();
                if (r != m_selRow0) text += "\r\n";
                if (to > from) text += l.substr(from, to - from);
            }
            if (!text.empty() && wxTheClipboard->Open()) {
                // The clipboard takes ownership of the data object.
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
    // isalnum is undefined for negative values, which a plain char above 0x7F can have.
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    if (ch >= l.size() || !isWord(l[ch])) return {};
    size_t b = ch, e = ch;
    while (b > 0 && isWord(l[b - 1])) --b;
    while (e < l.size() && isWord(l[e])) ++e;
    return l.substr(b, e - b);
}

void CMircView::OnDoubleClick(wxMouseEvent& e) {
    const std::string w = WordAt(e.GetPosition());
    // Both callbacks may be unset, so each is tested before it is called.
    if (!w.empty() && isCollectionName && isCollectionName(w) && onGotoCollection) onGotoCollection(w);
    e.Skip();
}
