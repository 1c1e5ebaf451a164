#pragma once
// Every dialog of the program lies within the work area of its display (the
// screen less the desktop's panels): one taller or wider than that area
// shows its controls in a page that scrolls, its banner and its row of
// buttons staying in view, and it opens centred over its parent's window
// (else on the screen), moved as little as needed to lie wholly on the screen. A turn of
// the mouse wheel over one of its closed drop-downs, spin controls or
// sliders never changes that control's value: it scrolls the page that
// holds the control, or does nothing where none does. Window thread only.
#include <wx/gdicmn.h>

class wxTopLevelWindow;
class wxWindow;

// The work area of the display that shows `window` (else its parent, else
// the first display).
wxRect WorkAreaOf(const wxWindow* window);

// Fits `window` to the work area now: a window larger than the area gets the
// scrolling page (once; later calls size it anew) and no more than the
// area's size; then PlaceOnScreen.
void FitToWorkArea(wxTopLevelWindow* window);

// The first control of `window` in the order Tab goes that takes the
// keyboard (a container is entered, not taken), or null.
wxWindow* FirstField(wxWindow* window);
// Gives the keyboard to that control.
void FocusFirstField(wxTopLevelWindow* window);

// Centres `window` over its parent's top-level window (else on the work
// area), then moves it as little as needed to lie wholly within the work
// area.
void PlaceOnScreen(wxTopLevelWindow* window);

// FitToWorkArea each time `window` is shown (then FocusFirstField when no
// control of it has the keyboard) and whenever it grows or moves beyond the
// work area by itself (a page of more controls shown, a longer text), and
// keeps the mouse wheel off the values of the controls of every
// dialog (SteadyUnderWheel). Call it once, from the window's constructor
// (the dialog bases do).
void KeepOnScreen(wxTopLevelWindow* window);

// Whether a wheel turn over `window` must leave its value alone: it is a
// closed drop-down, spin control or slider of a dialog, or a part of one.
// The control it belongs to, or null.
wxWindow* SteadyUnderWheel(wxWindow* window);
