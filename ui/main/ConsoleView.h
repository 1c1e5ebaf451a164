#pragma once
// The console of the bottom pane: every log line, mIRC colour codes drawn in
// colour, newest at the bottom; follows new lines while scrolled to the end.
// A line is never cut: one wider than the pane is wrapped onto as many
// pieces as it needs (breaking after a blank or a path separator where it
// can), and its row grows to hold them. A line is wrapped only once it is
// needed at the pane's present width, so thousands of lines stay cheap.
#include "ui/main/ConsoleLogWriter.h"
#include "ui/main/MircText.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/vscroll.h>

class CMircView : public wxVScrolledWindow {
public:
    explicit CMircView(wxWindow* parent);
    ~CMircView() override;

    void AddLine(const std::string& text);
    size_t GetLineCount() const { return m_lines.size(); }
    const std::string& GetPlainLine(size_t i) const { return m_lines[i].plain; }
    const MircLine& GetLine(size_t i) const { return m_lines[i]; }
    // The pieces line i is shown in at the pane's present width, as drawn.
    std::vector<wxString> GetShownPieces(size_t i) const;
    // The height of one piece of a line in pixels, and of line i's row.
    int GetLineHeight() const { return m_rowHeight; }
    int GetRowHeightOf(size_t i) const { return OnGetRowHeight(i); }
    // The width a piece may take: the pane's less its margins.
    int GetWrapWidth() const;

    // Looks a word up as a collection name (set by the application).
    std::function<bool(const std::string&)> isCollectionName;
    // Called with the name when a collection's name is double-clicked.
    std::function<void(const std::string&)> onGotoCollection;
    // Whether lines go to the daily log file (Log2File) and the folder.
    std::function<bool()> logToFile;
    std::string logFolder;  // the program's folder (Windows form) unless set
    // The close: the writers of the log file and of the debug console's
    // file are asked to write what they hold and end; whether they have
    // ended, asked without waiting; and what they did not write, for a
    // close that cannot wait longer.
    void EndLogFile();
    bool LogFileEnded();
    ConsoleLogWriter::Unwritten TakeUnwrittenLog();

private:
    wxCoord OnGetRowHeight(size_t row) const override;
    // Rows of one piece each: only a guide for the scroll bar, and it costs
    // no wrapping of lines out of view.
    wxCoord EstimateTotalHeight() const override;
    // Where line `row` breaks at the present width (the first character of
    // each piece after the first, as wx holds the text), worked out once.
    const std::vector<size_t>& BreaksOf(size_t row) const;
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnMotion(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnDoubleClick(wxMouseEvent&);
    bool HitTest(const wxPoint& p, size_t& row, size_t& ch) const;
    std::string WordAt(const wxPoint& p) const;
    ConsoleLogWriter& LogWriter();

    std::vector<MircLine> m_lines;
    struct Wrap {
        int width = -1;  // the width it was worked out for
        std::vector<size_t> breaks;
    };
    mutable std::vector<Wrap> m_wraps;  // one a line
    int m_rowHeight = 16;
    int m_wrappedAt = -1;  // the wrap width the rows' heights were last given for
    bool m_showsLast = true;  // the last paint showed the last line (or some of it)
    bool m_selecting = false, m_haveSel = false;
    size_t m_selRow0 = 0, m_selCh0 = 0, m_selRow1 = 0, m_selCh1 = 0;
    std::unique_ptr<ConsoleLogWriter> m_writer;  // made at the first line it takes
    // The debug console's daily file (its thread starts at the first line).
    std::shared_ptr<ConsoleLogWriter> m_debugWriter;
};
