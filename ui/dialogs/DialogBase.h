#pragma once
#include <chrono>
// The bases of the program's dialogs: CToolTipDialog (tool tips from
// DialogStrings.h; "TOOLTIPEXPAND" shows the list item under the mouse) and
// CAniDialog (no title bar: the banner is the title, and dragging it moves the
// dialog; the open and close outline runs on a timer and never holds up the
// window). A derived dialog builds its controls in its constructor and calls
// the base's OnInitDialog first. Both keep the dialog within the work area of
// its display (ScreenFit.h): fitted once its OnInitDialog has run, and again
// whenever it grows beyond it. Window thread only.
#include "ui/dialogs/DialogHeader.h"

#include <random>
#include <wx/dialog.h>

class wxListBox;

// Gives every control below root whose id has a string its tool tip (the
// rule of CToolTipDialog); settings pages, which are panels, call it once
// their controls exist.
void AddControlToolTips(wxWindow* root);

// Return in `dialog` answers its default button (the one made default, else
// its OK button) and changes no control: a focused check box is not ticked
// by it. Kept by the controls that take Return themselves: a focused push
// button (it is pressed), a multi-line text field that can be edited, a
// field made to handle Return, and a list box (the toolkit gives it the key
// first: its row is activated as by a double click). With no usable default
// button Return does nothing. Every dialog of the program calls it once
// (CToolTipDialog does for its derived dialogs).
void AnswerReturnWithDefaultButton(wxDialog* dialog);

class CToolTipDialog : public wxDialog {
public:
    CToolTipDialog(wxWindow* parent, const wxString& title = wxEmptyString, long style = wxDEFAULT_DIALOG_STYLE);

    // Adds the tool tips. Returns true (the dialog sets its own focus).
    virtual bool OnInitDialog();

private:
    void OnInitDialogEvent(wxInitDialogEvent& e);
    bool m_initDone = false;
};

// Where an opening animation starts or a closing one ends, given the
// dialog's window rectangle (left, top, right, bottom are x, y, x + width,
// y + height). Codes: 1 centre, 2-5 corners (top-left, top-right,
// bottom-left, bottom-right), 6-9 edges (left, top, right, bottom),
// 10 a random point, others the custom point. An empty window rectangle is
// its own effect rectangle.
wxRect EffectRect(int code, const wxRect& window, wxPoint custom, std::mt19937& rng);

class CAniDialog : public CToolTipDialog {
public:
    enum AnimationKind { animOutline = 0, animCaption = 1 };

    explicit CAniDialog(wxWindow* parent, long style = wxBORDER_SIMPLE | wxTAB_TRAVERSAL);

    // Adds the banner (black, white text, fonts 16 and 13 pixels) above the
    // controls and centres the dialog over its parent.
    bool OnInitDialog() override;

    CDialogHeader m_header;

    // Set before the dialog is shown.
    int m_animate = 0;          // from AnimateDialogs
    wxPoint m_customPoint{0, 0};
    unsigned m_stepDelayMs = 10;
    unsigned m_stepCount = 25;
    int m_openEffect = 1;
    int m_closeEffect = 1;
    int m_animationKind = animOutline;  // 0 and 1 animate, others do not

private:
    void Animate(bool opening);
    void OnShow(wxShowEvent& e);
    void OnMove(wxMoveEvent& e);
    void PlaceAgain();
    void OnBannerDown(wxMouseEvent& e);
    void OnBannerMotion(wxMouseEvent& e);
    void OnBannerUp(wxMouseEvent& e);
    void OnBannerCaptureLost(wxMouseCaptureLostEvent& e);

    wxWindow* m_parent;
    std::mt19937 m_rng;
    bool m_dragging = false;
    bool m_shownOnce = false;
    std::chrono::steady_clock::time_point m_placeUntil;  // till then a move by the window manager is undone
    wxPoint m_dragOffset;
};
