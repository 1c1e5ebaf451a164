#pragma once
// The collection paths dialog: where the collections, CSV files and reports
// of one trigger (or of all, "DefaultTriggers") go, and which network and
// channel their leeches use. Edits one section of NMC_Paths.ini on OK; empty
// values and "Use Default" delete their keys. OK writes only the fields the
// user changed from what the dialog showed; one another program changed
// while the dialog was open keeps that value, said in red (ShownValues).
// Cancel writes nothing. Window thread only.
#include "foundation/ShownValues.h"
#include "ui/dialogs/DialogBase.h"

#include <memory>
#include <string>
#include <vector>

class CNetworks;
class CSeriesData;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxTextCtrl;

class CPathsDlg : public CAniDialog {
public:
    // `record` outlives the dialog. removeSpaces and moveCsv are the current
    // program settings (shown in the defaults form only).
    CPathsDlg(wxWindow* parent, CSeriesData& record, bool removeSpaces, int moveCsv);
    ~CPathsDlg() override;
    bool OnInitDialog() override;

    bool IsDefaultsForm() const { return m_defaults; }

    // Leech sort entries of the two forms (the per-trigger form has "Default" first).
    static const char* const kSortNames[6];

private:
    void BuildControls();
    void FillNetworks();
    void FillChannels();
    void OnUseDefault();
    void OnOk();
    // Every field with the value OK would give its key as the controls stand.
    struct Field {
        ShownValues::Place at;
        std::string name;
        ShownValues::Value value;
        int recordKey = 0;  // 1, 2: the record's network, channel (written by its setters)
    };
    std::vector<Field> Fields() const;
    // The three paths in the shared files' form, shown so, and the network
    // and channel in their code page; false (and the user told why, naming
    // the field) when one cannot take it: nothing is written then.
    bool TakeSharedPaths();

    CSeriesData& m_record;
    bool m_defaults = false;
    bool m_removeSpacesValue;
    int m_moveCsvValue;
    bool m_useDefault = false;
    int m_randomLeech = 0;
    std::unique_ptr<CNetworks> m_networks;
    ShownValues m_shown{"Collection paths"};

    wxTextCtrl* m_csvPath = nullptr;
    wxChoice* m_csvTemplate = nullptr;
    wxTextCtrl* m_collectionPath = nullptr;
    wxChoice* m_collectionTemplate = nullptr;
    wxCheckBox* m_usePrevious = nullptr;
    wxCheckBox* m_removeSpaces = nullptr;
    wxTextCtrl* m_reportPath = nullptr;
    wxChoice* m_reportTemplate = nullptr;
    wxCheckBox* m_useDefaultBox = nullptr;
    wxComboBox* m_network = nullptr;
    wxComboBox* m_channel = nullptr;
    wxChoice* m_sortLeech = nullptr;
    wxChoice* m_moveCsv = nullptr;
};

// A text box for a folder with a browse button ("Please select a folder");
// the text holds the Windows form of the path. Used by the settings dialogs.
wxTextCtrl* AddFolderEdit(wxWindow* parent, wxSizer* sizer, const std::string& name, const std::string& field);
