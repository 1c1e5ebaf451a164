#pragma once
// The splash window shown while the document loads at start-up: the
// program's name, version and "Loading collections...". The load runs on the
// window thread, so the window is drawn once when it opens. Not shown when an
// argument holds "nologo".
#include <wx/arrstr.h>
#include <wx/frame.h>

class CSplashWindow : public wxFrame {
public:
    CSplashWindow();
};
