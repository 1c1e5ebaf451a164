#pragma once
#include <chrono>
// The bases of the program's dialogs.
//
// CToolTipDialog: every dialog and settings page. When the dialog is first
// shown, each control whose id has a string (ui/dialogs/DialogStrings.h)
// gets that string as its tool tip; a list box whose string reads
// "TOOLTIPEXPAND" (any case) shows the text of the item under the mouse,
// and no tip below its last item.
//
// CAniDialog: every stand-alone dialog. It has no title bar; the banner
// (CDialogHeader) across its top is its title, and dragging the banner
// moves the dialog (a press on a control never does). It is centred over
// its parent. With [Settings] AnimateDialogs of NMC_Settings.ini on, an
// outline grows from the open effect's point to the dialog when it opens
// and shrinks to the close effect's point when it closes; the outline runs
// on a timer and never holds up the window.
//
// A derived dialog builds its controls in its constructor (absolute
// positions or a sizer) and overrides OnInitDialog, calling the base's
// first, then sets its banner with m_header.SetHeaderData. OnInitDialog
// runs once, when the dialog is first shown. Window thread only.
#include "ui/dialogs/DialogHeader.h"

#include <random>
#include <wx/dialog.h>

class wxListBox;

// Gives every control below root whose id has a string its tool tip (the
// rule of CToolTipDialog); settings pages, which are panels, call it once
// their controls exist.
void AddControlToolTips(wxWindow* root);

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
