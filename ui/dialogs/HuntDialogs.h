#pragma once
// The autohunt rule list, the editor of one rule and the hunt-folder dialog.
// Windows over filelists/HuntRulesSettings.h; the rules live in the document
// and are changed in place; only the rule list's OK writes them
// ([AutoHunt] of NMC_Paths.ini). Window thread only.
#include "filelists/HuntRulesSettings.h"
#include "foundation/ShownValues.h"
#include "ui/dialogs/DialogBase.h"

#include <string>
#include <vector>

class wxCheckBox;
class wxComboBox;
class wxListBox;
class wxListCtrl;
class CNimbarCheckDoc;
class CCollectionInfo;
class CPathField;

class CDialogRegExSettings : public CAniDialog {
public:
    CDialogRegExSettings(wxWindow* parent, CNimbarCheckDoc& doc, CRegExFolders& rule, const CCollectionInfo* collection);
    bool OnInitDialog() override;
    // OK: false (the dialog stays open) while the filter or folder is empty.
    bool Apply();
    void TestFilter();

    wxComboBox* m_filter;
    CPathField* m_folder;
    wxCheckBox *m_subfolders, *m_deleteFound, *m_huntZip, *m_huntRar, *m_deleteFromZip;
    wxListBox* m_results;

private:
    RuleEdit ReadControls() const;
    CNimbarCheckDoc& m_doc;
    CRegExFolders& m_rule;
    const CCollectionInfo* m_collection;
};

class CAutoHuntDialog : public CAniDialog {
public:
    CAutoHuntDialog(wxWindow* parent, CNimbarCheckDoc& doc, const CCollectionInfo* collection = nullptr);
    bool OnInitDialog() override;
    void FillRules();
    void ShowHuntPathsFor(const CCollectionInfo* collection);
    // "Add path": the editor on a new rule; kept on OK.
    void AddPath();
    void SetupSelected();
    void RemoveSelected();

    wxListCtrl* m_rules;
    wxComboBox* m_collections;
    wxListCtrl* m_resulting;
    // Runs the editor; a test replaces it.
    std::function<bool(CRegExFolders& rule)> m_edit;

private:
    std::vector<CRegExFolders*> SelectedRules() const;
    CNimbarCheckDoc& m_doc;
    const CCollectionInfo* m_collection;
    bool m_initialised = false;
    // The rules as the dialog opened on them: OK writes them when they changed.
    ShownValues m_shown{"Autohunt settings"};
};

// The stand-alone folder list with the hunt options of [HUNT].
class CHuntDirectoriesDlg : public CAniDialog {
public:
    explicit CHuntDirectoriesDlg(wxWindow* parent, FolderListKind kind = FolderListKind::Hunt);
    bool OnInitDialog() override;
    bool AddFolder(const std::string& folder);

    // Adds the autohunt folders offered ("Add autohunt paths").
    void AddAutoHuntFolders();

    std::vector<std::string> m_folders;  // in: the list at opening; out after OK: the list
    // The autohunt folders of the collections being hunted: offered by
    // "Add autohunt paths", not listed until then.
    std::vector<std::string> m_autoHuntFolders;
    bool m_keep = true;                  // cleared when Shift is held at OK
    HuntOptions m_options;
    wxListBox* m_list;
    wxCheckBox *m_deleteFound, *m_deleteFoundZip, *m_huntZip, *m_huntRar, *m_autoBeforeLeech;

private:
    void OnOK(wxCommandEvent&);
    // After a change: "OK" while the list holds a folder.
    void UpdateOk();
    FolderListKind m_kind;
    std::vector<std::string> m_history;
    // The hunt options as shown: OK writes those the user changed.
    ShownValues m_shown{"Hunt"};
    struct OptionField {
        ShownValues::Place at;
        const char* name;
        int value;
    };
    std::vector<OptionField> OptionFields() const;
};

// Installs the hunt-folder question of the marked-collection hunt.
void InstallHuntFolderDialog(wxWindow* parent);
