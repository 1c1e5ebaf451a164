#pragma once
// The About box: the banner above the credits control (CMatrixCtrl) and an OK
// button. The animation runs on the control's own timers on the window
// thread, so the window keeps handling its events, and ends with the control.
#include "ui/dialogs/DialogBase.h"
#include "ui/dialogs/Dib.h"

#include <random>
#include <string>
#include <vector>
#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/timer.h>
#include <wx/window.h>

class CMatrixCtrl : public wxWindow {
public:
    enum TimerId { sweepTimer = 1, dropTimer = 2, rainTimer = 3 };

    CMatrixCtrl() = default;
    ~CMatrixCtrl() override;

    // credits: comma-separated items. Starts the three timers.
    bool Create(wxWindow* parent, const wxRect& rect, const std::string& credits, wxWindowID id = wxID_ANY);

    // One tick of a timer, as the timer gives it (public for tests that
    // step the animation without waiting).
    void Tick(TimerId timer);

    const std::string& CurrentItem() const { return m_current; }
    int ItemCounter() const { return m_itemCounter; }
    double Zoom() const { return m_zoom; }
    int SweepX() const { return m_x; }
    bool IsTimerRunning(TimerId timer) const;
    unsigned long Frames() const { return m_frames; }
    const wxBitmap& Frame() const { return m_frame; }

    static std::string ClosingCredits();

private:
    struct Cell {
        wxString ch = " ";
        int level = 0;
    };
    struct Column {
        std::vector<Cell> cells;
        bool active = false;
        bool fading = false;
        int row = 0;
    };

    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnTimer(wxTimerEvent& e);
    void BuildColumns();
    void FillColumn(Column& c);
    void ComputeCentre();
    void LoadNextItem();
    void SweepTick();
    void DropTick();
    void RainTick();
    void RebuildFrame();
    void DrawCell(wxDC& dc, int col, int row, const wxString& ch, const wxColour& colour);
    void ClearCell(wxDC& dc, int col, int row);
    void DrawLogo(wxDC& dc);
    void DrawClosing(wxDC& dc);
    wxString RandomGlyphs(int n);

    std::vector<std::string> m_credits;
    size_t m_itemIndex = 0;
    std::string m_current;
    int m_itemCounter = 0;
    wxString m_hRun, m_vRun;
    int m_w = 0, m_h = 0;
    int m_x = 0, m_y = 0;
    int m_centre = 0;
    double m_zoom = 1.0;
    wxColour m_back = *wxBLACK;
    wxColour m_text{0, 255, 0};
    wxFont m_font;
    int m_colWidth = 1, m_rowHeight = 1, m_cols = 0, m_rows = 0;
    std::vector<Column> m_columns;
    int m_activeCount = 0;
    bool m_startTick = true;
    wxBitmap m_rain, m_frame;
    CDib m_logo;
    wxTimer m_timers[3];
    std::mt19937 m_rng{std::random_device{}()};
    unsigned long m_frames = 0;
};

class CAboutDlg : public CAniDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
    bool OnInitDialog() override;

    CMatrixCtrl m_matrix;
    wxWindow* m_frameCtrl = nullptr;  // marks where the credits go
    static std::string CreditsText();
};

// The program's logo: 300 x 150 pixels.
wxImage ProgramLogo();
