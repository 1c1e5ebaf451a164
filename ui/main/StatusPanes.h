#pragma once
// The main window's status bar: 0 messages ("Ready", menu help), 1 the
// progress text, 2 the progress gauge, 3 counters and speeds. Panes 1 and 3
// take the width their texts need as the bar draws them (growing while the
// work goes on, narrowing again when it is over: the text is empty or
// "Ready" again); the gauge gives way first and pane 0 keeps a minimum, so
// the texts can be read on a small screen as on a large one.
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

protected:
    void DoUpdateStatusText(int number) override;

private:
    wxGauge* m_gauge = nullptr;
    int m_grown[4] = {0, 0, 0, 0};  // the widest text of the work under way
    int m_widths[4] = {-1, 0, 0, 0};
    bool m_fitting = false;
};
