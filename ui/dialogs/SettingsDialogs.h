#pragma once
// The stand-alone settings dialogs that the Preferences sheet and the load
// open: the collection paths, the IRC client folder, the colour schemes and
// the change-password dialog. Each runs modally over `parent` and answers
// true when the user confirmed it (the dialog has then written its files).
#include <functional>
#include <string>

class wxWindow;

bool RunCollectionPathsDialog(wxWindow* parent);
// `folder` is the start folder and, on true, the chosen one.
bool RunMircFolderDialog(wxWindow* parent, std::string& folder);
bool RunColorSchemeDialog(wxWindow* parent);
bool RunSetPasswordDialog(wxWindow* parent);

// How the Preferences sheet's buttons reach these dialogs. Empty entries
// leave their buttons without effect; the program installs the functions
// above at start-up.
struct SettingsDialogHooks {
    std::function<bool(wxWindow*)> colorScheme;
    std::function<bool(wxWindow*)> setPassword;
    // The autohunt rules dialog of the "Auto hunt/Clean up" page.
    std::function<bool(wxWindow*)> autoHuntRules;
};
SettingsDialogHooks& GetSettingsDialogHooks();
