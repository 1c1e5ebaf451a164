#pragma once
// "Compare two trigger files": one of the trigger lists the script saved
// from other file servers against the user's collections. OK gathers the
// collections of which that server offers more files into the virtual group
// "CompareList..." (links/TriggerCompare.h does the work).
#include <string>
#include <vector>

#include "links/TriggerCompare.h"
#include "ui/dialogs/DialogBase.h"

class wxCheckBox;
class wxComboBox;

class CCompareTrigsDlg : public CAniDialog {
public:
    // The saved lists are looked for in scriptFolder + "SavedTrigs\".
    CCompareTrigsDlg(wxWindow* parent, const std::string& scriptFolder);

    bool OnInitDialog() override;
    // The OK button's work: compares the chosen list (a box says so when no
    // list matches the combo's text) and answers the number of collections
    // taken; -1 when the combo's text was refused (nothing compared).
    int Compare();

    wxComboBox* m_lists = nullptr;
    wxCheckBox* m_mustBeOnline = nullptr;
    wxCheckBox* m_mustBeComplete = nullptr;
    wxCheckBox* m_includeNotSetUp = nullptr;

private:
    std::vector<SavedTriggerList> m_found;
    std::string m_folder;  // where the saved lists are looked for
};

// The menu command: shows the dialog over `parent`.
void RunCompareTriggersDialog(wxWindow* parent, const std::string& scriptFolder);
