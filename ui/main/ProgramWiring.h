#pragma once
// The program's one wiring of the lower layers' hook tables, called once at
// start-up after the main window is made and before the document loads. The
// window-side entries reach the windows through the global window pointers at
// the time of the call, so nothing here keeps a window that may be gone.
class wxWindow;
void InstallProgramWiring(wxWindow* mainWindow);
