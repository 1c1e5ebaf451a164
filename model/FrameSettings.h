#pragma once
// What the main window's commands keep in the start-up file (nimbarcheck.ini)
// and the settings file (NMC_Settings.ini), and the trigger folder scan of
// the load-at-next-start commands.
#include <string>
#include <vector>

class CNimbarCheckDoc;

// [Default] ShowToolbarText of the start-up file (default on).
bool ReadShowToolbarText();
void WriteShowToolbarText(bool shown);
// [Debug] Debug of the start-up file: the debug console opens at the start
// (default off).
bool ReadDebugConsoleShown();
void WriteDebugConsoleShown(bool shown);
// Flips the no-new-leeches switch and keeps it ([Settings] NoNewLeeches);
// the new state.
bool ToggleNoNewLeeches();
// Asks the script to load and update the triggers of the default network
// and channel ([Default] Network and Channel of the settings file).
void RequestTriggerDownload(CNimbarCheckDoc& doc);

enum class StartupLoad { All, None, Auto };
// Sets the load-at-next-start flag of every trigger file of the trigger
// folder and its shortcuts: all, none, or (Auto) those with a set-up
// collection. The display names of those Auto leaves out, in scan order.
std::vector<std::string> SetLoadAtStartup(const CNimbarCheckDoc& doc, StartupLoad which);
