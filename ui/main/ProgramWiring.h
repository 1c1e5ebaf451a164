#pragma once
// The program's one wiring of the lower layers' hook tables (ModelHooks,
// TaskBodies, QueuedOperations, PluginEventHooks, LeechHooks,
// TorrentTaskHooks, the settings dialogs' hooks): the application calls it
// once at start-up, after the main window is made and before the document
// loads. Every entry is installed here or by the install functions it
// calls; the window-side entries reach the windows through the program's
// global window pointers at the time of the call, so nothing here keeps a
// window that may be gone.
class wxWindow;
void InstallProgramWiring(wxWindow* mainWindow);
