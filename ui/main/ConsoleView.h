#pragma once
// The console of the bottom pane: every log line, mIRC colour codes drawn in
// colour, newest at the bottom; follows new lines while scrolled to the end.
// A line is never cut: one wider than the pane scrolls sideways, and shows
// whole in a tip while the pointer rests on it.
#include "ui/main/MircText.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <wx/vscroll.h>

class CMircView : public wxHVScrolledWindow {
public:
    explicit CMircView(wxWindow* parent);
    ~CMircView() override;

    void AddLine(const std::string& text);
    size_t GetLineCount() const { return m_lines.size(); }
    const std::string& GetPlainLine(size_t i) const { return m_lines[i].plain; }
    const MircLine& GetLine(size_t i) const { return m_lines[i]; }
    // The width of the widest line in pixels, with its margin.
    int GetContentWidth() const { return m_contentWidth; }
    // The height of a line in pixels.
    int GetLineHeight() const { return m_rowHeight; }
    // How far the lines are scrolled to the left, in pixels.
    int GetScrolledX() const;

    // Looks a word up as a collection name (set by the application).
    std::function<bool(const std::string&)> isCollectionName;
    // Called with the name when a collection's name is double-clicked.
    std::function<void(const std::string&)> onGotoCollection;
    // Whether lines go to the daily log file (Log2File) and the folder.
    std::function<bool()> logToFile;
    std::string logFolder;  // the program's folder (Windows form) unless set

private:
    wxCoord OnGetRowHeight(size_t row) const override;
    wxCoord OnGetColumnWidth(size_t column) const override;
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnMotion(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnDoubleClick(wxMouseEvent&);
    bool HitTest(const wxPoint& p, size_t& row, size_t& ch) const;
    void ShowWholeLineAt(const wxPoint& p);
    std::string WordAt(const wxPoint& p) const;
    void WriteLogFile(const std::string& plain);

    std::vector<MircLine> m_lines;
    int m_rowHeight = 16;
    int m_contentWidth = 0;
    bool m_selecting = false, m_haveSel = false;
    size_t m_selRow0 = 0, m_selCh0 = 0, m_selRow1 = 0, m_selCh1 = 0;
    FILE* m_log = nullptr;
    int m_logDay = -1;
    bool m_logErrorShown = false;
};
