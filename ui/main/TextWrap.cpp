/*
 * Splits text to a pixel width in two stages. WrapForWindow measures each line in the window's
 * font and copies out the pieces, while WrapPoints picks the break indexes from the measured
 * widths alone and so needs no window.
 */
#include "ui/main/TextWrap.h"

#include <algorithm>
#include <wx/dcclient.h>
#include <wx/tokenzr.h>
#include <wx/window.h>

namespace {
// A line may end after one of these.
bool BreaksAfter(wxUniChar c) { return c == ' ' || c == '\\' || c == '/'; }
}  // namespace

std::vector<size_t> WrapPoints(const wxString& text, const wxArrayInt& extents, int width) {
    std::vector<size_t> points;
    const size_t n = std::min(text.size(), extents.size());
    if (width < 1) return points;
    size_t start = 0;             // the present line's first character
    int startX = 0;               // the width of what lies before it
    size_t lastChance = 0;        // after a blank or separator on this line (0: none yet)
    for (size_t i = 0; i < n; ++i) {
        // With "ab cd", extents 10 to 50 in tens and width 35, 'c' reaches 40, so the break falls
        // at 3, after the blank. The loop repeats because the rest may still be too wide; i >
        // start leaves each line one character.
        while (i > start && extents[i] - startX > width) {
            const size_t at = lastChance > start ? lastChance : i;
            points.push_back(at);
            start = at;
            startX = extents[at - 1];
            lastChance = 0;
        }
        if (BreaksAfter(text[i])) lastChance = i + 1;
    }
    return points;
}

wxString WrapForWindow(const wxString& text, wxWindow* window, int width) {
    wxClientDC dc(window);
    dc.SetFont(window->GetFont());
    wxString out;
    wxStringTokenizer lines(text, "\n", wxTOKEN_RET_EMPTY_ALL);
    bool first = true;
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        if (!first) out += '\n';
        first = false;
        wxArrayInt extents;
        if (!line.empty()) dc.GetPartialTextExtents(line, extents);
        size_t from = 0;
        for (size_t at : WrapPoints(line, extents, width)) {
            out += line.Mid(from, at - from) + '\n';
            from = at;
        }
        out += line.Mid(from);
    }
    return out;
}
