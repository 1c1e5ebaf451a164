#pragma once
// The main window's status bar: 0 messages ("Ready", menu help), 1 the
// progress text, 2 the progress gauge, 3 counters and speeds. Panes 1 and 3
// take the width their texts need as the bar draws them (growing while the
// work goes on, narrowing again when it is over: the text is empty or
// "Ready" again); the gauge gives way first and pane 0 keeps a minimum, so
// the texts can be read on a small screen as on a large one. Where the
// frame is too narrow for a text all the same, the pane shows it shortened
// by its less important part: the progress text keeps the collection's name
// (the part in the last brackets, or the one SetProgressText names) and
// gives up its task words, the counters lose their end. The tool tip of a
// shortened pane holds its whole text.
#include <wx/statusbr.h>

class wxGauge;

class CStatusPanes : public wxStatusBar {
public:
    CStatusPanes(wxWindow* parent, wxWindowID id);

    // The gauge shown in pane 2; placed at every fit.
    void SetGauge(wxGauge* gauge) { m_gauge = gauge; }
    // Sizes the panes for the bar's width and their texts, and places the gauge.
    void FitPanes();
    // The width of `text` as the bar draws it.
    int TextWidth(const wxString& text) const;
    // The part of a pane that shows no text: the margins and, in the last
    // pane, the size grip.
    int Overhead(int pane) const;
    // The width of the size grip at the bar's right end (0 when none shows).
    int GripWidth() const { return ShowsSizeGrip() ? GetSizeGripRect().width : 0; }
    // Pane 1's text, `keep` (the collection's name) the part of it never
    // given up for room.
    void SetProgressText(const wxString& text, const wxString& keep);
    // The text a pane is given (GetStatusText: the text it shows, perhaps
    // shortened).
    wxString GetFullText(int pane) const;
    // Whether the pane shows its text shortened.
    bool IsShortened(int pane) const;
    // `text` shortened to `width` pixels as the bar draws it: the part before
    // `keep` first (from its end), then `keep` (in its middle) only when it
    // alone is too wide; with no `keep` the last part in brackets is kept,
    // and a text without one loses its end.
    wxString Shorten(const wxString& text, const wxString& keep, int width) const;

protected:
    void DoUpdateStatusText(int number) override;

private:
    void ShowText(int pane, const wxString& text);
    void OnMotion(wxMouseEvent& e);

    wxGauge* m_gauge = nullptr;
    wxString m_full[4];   // panes 1 and 3: the texts given
    wxString m_keep;      // the part of pane 1's text kept whole
    bool m_showing = false;  // a shortened text is being put in place
    int m_grown[4] = {0, 0, 0, 0};  // the widest text of the work under way
    int m_widths[4] = {-1, 0, 0, 0};
    bool m_fitting = false;
};
