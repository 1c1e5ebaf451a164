#pragma once
// The IRC client folder dialog: a folder edit under "Path to mIRC:" and the
// client folders found where the client is usually installed. OK is enabled
// only while the path is a client folder (mirc.ini naming the script's
// variables file); a line under the path says why its files are not taken
// (one saved as UTF-16, one away for the moment); "Use" copies the selected
// suggestion into the path.
// Window thread only.
#include "ui/dialogs/DialogBase.h"

#include <string>
#include <vector>

class wxButton;
class wxComboBox;
class wxStaticText;
class wxTextCtrl;

// Client folders ("...\mIRC", the folder part in upper case, Windows form)
// in the usual places of every Wine prefix of the user: ~/.wine,
// ~/.local/share/wineprefixes/*, ~/.PlayOnLinux/wineprefix/*; in each the
// users' roaming and local application data, the common application data
// and the program files folders. Sorted, each once.
std::vector<std::string> MircFolderSuggestions();

class CPathToMircDlg : public CAniDialog {
public:
    CPathToMircDlg(wxWindow* parent, const std::string& path);
    bool OnInitDialog() override;

    // The path in the form the shared files hold ("" while its text has none).
    std::string GetPath() const;
    wxComboBox* Suggestions() const { return m_suggestions; }

private:
    void UpdateOk();
    void OnUse();

    wxTextCtrl* m_path = nullptr;
    wxComboBox* m_suggestions = nullptr;
    wxStaticText* m_suggestionLabel = nullptr;
    wxButton* m_use = nullptr;
    wxButton* m_ok = nullptr;
    wxStaticText* m_why = nullptr;  // why the path is not taken, when its files say it
};
