#pragma once
// The mass fill dialog: the user loads many missing lists (named
// "<TRIGGER>_Miss_<n>.csv") and each is paired with the user's collection of
// that trigger. A list whose collection is offline, or that names no known
// collection, shows its first two cells (list and trigger) white on red and
// is never returned; a second list of an already paired collection is
// dropped. "Load CSVs" picks lists with the default extension "csv". OK
// returns the pairs in row order and the output folder. Window thread only.
#include "model/CollectionInfo.h"
#include "ui/dialogs/DialogBase.h"

#include <string>
#include <vector>

class CCellColourList;
class wxTextCtrl;

class CMassFillDlg : public CAniDialog {
public:
    explicit CMassFillDlg(wxWindow* parent);

    // Results after OK.
    std::vector<std::string> m_collectionNames;
    std::vector<std::string> m_missingLists;
    std::string m_outputFolder;  // initially the fills folder

    bool OnInitDialog() override;
    // Adds the lists as "Load CSVs" does (Windows-form paths).
    void LoadLists(const std::vector<std::string>& paths);
    void RemoveRow(long row);
    void PressOk();
    CCellColourList* GetList() const { return m_list; }
    // The row's texts and whether its cell is red (for tests).
    std::vector<std::string> RowTexts(long row) const;
    bool IsCellRed(long row, int column) const;

private:
    void OnLoad();
    wxTextCtrl* m_folder = nullptr;
    CCellColourList* m_list = nullptr;
    std::vector<CollectionPtr> m_paired;  // per row; null when not paired
};
