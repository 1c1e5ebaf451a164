#pragma once
// "Add CSVs to Collection Hunter": the user picks any number of CSV files and
// an output folder; OK writes one collection-hunt section per CSV
// (model/CollectionHuntFile.h) and remembers the folder as [Path]
// LastCollectionHuntDir of NMC_Settings.ini. An empty output folder or one
// that cannot be made keeps the dialog open with a message; OK with an empty
// list stores the folder and closes as cancelled. Window thread only.
#include "foundation/ShownValues.h"
#include "ui/dialogs/DialogBase.h"

#include <string>
#include <vector>

class wxListBox;
class wxTextCtrl;

class CDlgAddCSV : public CAniDialog {
public:
    explicit CDlgAddCSV(wxWindow* parent);

    bool OnInitDialog() override;
    // Adds CSV paths (Windows form) to the list, as "Add" does.
    void AddFiles(const std::vector<std::string>& paths);
    void SetOutputFolder(const std::string& folder);
    // OK: returns the code the dialog ends with (wxID_OK, wxID_CANCEL), or 0
    // while it stays open.
    int PressOk();
    wxListBox* GetList() const { return m_list; }

private:
    wxTextCtrl* m_folder = nullptr;
    wxListBox* m_list = nullptr;
    ShownValues m_shown{"Add CSVs to Collection Hunter"};  // the output folder remembered
};

// The tree's "Add CSVs" command: the dialog and, after OK, the collection
// hunt loaded again and every view told (hint 1235).
void OpenAddCsvsDialog(wxWindow* parent);
