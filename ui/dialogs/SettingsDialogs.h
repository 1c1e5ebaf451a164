#pragma once
// The stand-alone settings dialogs that the Preferences sheet and the load
// open: the collection paths, the IRC client folder, the colour schemes and
// the change-password dialog. Each runs modally over `parent` and answers
// true when the user confirmed it (the dialog has then written its files).
#include <functional>
#include <string>

class CSeriesData;
class wxWindow;

// The default paths of all triggers ("DefaultTriggers" of NMC_Paths.ini),
// with RemoveSpaces, MoveCSV and the default network and channel.
bool RunCollectionPathsDialog(wxWindow* parent);
// The paths of one trigger (its own form, with "Use Default").
bool RunTriggerPathsDialog(wxWindow* parent, CSeriesData& record);
// The IRC client folder: `folder` is the proposal and, on OK, the choice
// (always a folder that holds the client's mirc.ini with the script).
bool RunMircFolderDialog(wxWindow* parent, std::string& folder);
// The colour schemes of NMC_Colors.ini; on OK the list re-reads its colours.
bool RunColorSchemeDialog(wxWindow* parent);
// Changing the access password.
bool RunSetPasswordDialog(wxWindow* parent);

// The colour-scheme dialog reads and writes the row colours of the list
// (ui/main/RowLook.h), which this library does not link: the Preferences
// sheet's Colors button reaches it through this table, installed by the
// program's wiring. An empty entry leaves the button without effect.
struct SettingsDialogHooks {
    std::function<bool(wxWindow*)> colorScheme;
};
SettingsDialogHooks& GetSettingsDialogHooks();
