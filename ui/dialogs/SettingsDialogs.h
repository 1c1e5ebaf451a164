#pragma once
// The stand-alone settings dialogs, each run modally on the window thread.
// True when the user confirmed (and the dialog wrote what it edits).
#include <string>

class wxWindow;

// The default paths of all triggers ("DefaultTriggers" of NMC_Paths.ini),
// with RemoveSpaces, MoveCSV and the default network and channel.
bool RunCollectionPathsDialog(wxWindow* parent);
// The IRC client folder: `folder` is the proposal and, on OK, the choice
// (always a folder that holds the client's mirc.ini with the script).
bool RunMircFolderDialog(wxWindow* parent, std::string& folder);
// The colour schemes of NMC_Colors.ini; on OK the list re-reads its colours.
bool RunColorSchemeDialog(wxWindow* parent);
// Changing the access password.
bool RunSetPasswordDialog(wxWindow* parent);
