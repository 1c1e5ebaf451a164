#pragma once
// Every dialog of the program lies within the work area of its display (the
// screen less the desktop's panels): one taller or wider than that area
// shows its controls in a page that scrolls, its banner and its row of
// buttons staying in view, and it opens centred over its parent (else on the
// screen), moved as little as needed to lie wholly on the screen. Window
// thread only.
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

// Centres `window` over its parent (else on the work area), then moves it
// as little as needed to lie wholly within the work area.
void PlaceOnScreen(wxTopLevelWindow* window);

// FitToWorkArea each time `window` is shown and whenever it grows or moves
// beyond the work area by itself (a page of more controls shown, a longer
// text). Call it once, from the window's constructor (the dialog bases do).
void KeepOnScreen(wxTopLevelWindow* window);
