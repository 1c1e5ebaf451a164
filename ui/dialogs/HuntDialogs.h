#pragma once
// The autohunt rule list, the editor of one rule and the hunt-folder dialog.
// Windows over filelists/HuntRulesSettings.h; the rules live in the document
// and are changed in place; only the rule list's OK writes them
// ([AutoHunt] of NMC_Paths.ini), off the window thread. Window thread only.
#include "filelists/HuntRulesSettings.h"
#include "foundation/ShownValues.h"
#include "ui/dialogs/DialogBase.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// The rule list. Its work on the disk runs on threads of its own, never on
// the window thread: the [AutoHunt] section as the file holds it is read as
// the dialog opens (to tell at OK whether another program changed it
// meanwhile), the Removed folder is listed for the resulting hunt paths (a
// row says so until the list comes), and OK hands the write of the rules,
// when the user changed them, to a thread and closes at once; a refused
// write is said in red.
class CAutoHuntDialog : public CAniDialog {
public:
    CAutoHuntDialog(wxWindow* parent, CNimbarCheckDoc& doc, const CCollectionInfo* collection = nullptr);
    ~CAutoHuntDialog() override;
    bool OnInitDialog() override;
    void FillRules();
    void ShowHuntPathsFor(const CCollectionInfo* collection);
    // "Add path": the editor on a new rule; kept on OK.
    void AddPath();
    void SetupSelected();
    void RemoveSelected();
    void PressOk();
    // Waits up to `timeout` for the reads and writes of every such dialog
    // and of every hunt folder list (also those whose dialog went); true
    // when none runs. Not on the window thread.
    static bool EndDiskWork(std::chrono::milliseconds timeout);

    wxListCtrl* m_rules;
    wxComboBox* m_collections;
    wxListCtrl* m_resulting;
    // Runs the editor; a test replaces it.
    std::function<bool(CRegExFolders& rule)> m_edit;

private:
    struct DiskState;
    std::vector<CRegExFolders*> SelectedRules() const;
    void TakeRemovedFolders(uint64_t turn, const std::vector<std::string>& folders);
    void ShowResulting();
    CNimbarCheckDoc& m_doc;
    const CCollectionInfo* m_collection;
    bool m_initialised = false;
    // The rules as the dialog opened on them (the [AutoHunt] lines): OK
    // writes them when they changed.
    std::string m_shownLines;
    std::shared_ptr<DiskState> m_disk;
    // The resulting hunt paths shown, and the listing of the Removed folder
    // that is awaited (a later one drops an earlier one's answer).
    HuntRules m_resultingRules;
    bool m_resultingFound = false;
    uint64_t m_pathsTurn = 0;
};

// The stand-alone folder list with the hunt options of [HUNT]. Its work on
// NMC_Settings.ini runs on threads of its own, never on the window thread,
// one after another in the order asked: the options and the remembered
// folders are read as the dialog opens (the list shows a row saying so and
// nothing can be changed nor confirmed until they are there), and OK hands
// the write of what the user changed (the remembered folders, the options)
// to a thread and closes at once; nothing changed, nothing is written. A
// value another program changed meanwhile is kept and said in red, as is a
// refused write.
class CHuntDirectoriesDlg : public CAniDialog {
public:
    explicit CHuntDirectoriesDlg(wxWindow* parent, FolderListKind kind = FolderListKind::Hunt);
    ~CHuntDirectoriesDlg() override;
    bool OnInitDialog() override;
    // False (nothing added) until the settings are read.
    bool AddFolder(const std::string& folder);

    // Adds the autohunt folders offered ("Add autohunt paths").
    void AddAutoHuntFolders();
    // The settings read at opening are shown (the dialog can be used).
    bool IsRead() const { return m_read; }
    // Waits up to `timeout` for the reads and writes of every such dialog
    // (also those whose dialog went); true when none runs. Not on the
    // window thread. (CAutoHuntDialog::EndDiskWork ends them as well.)
    static bool EndDiskWork(std::chrono::milliseconds timeout);

    std::vector<std::string> m_folders;  // in: the list at opening; out after OK: the list
    // The autohunt folders of the collections being hunted: offered by
    // "Add autohunt paths", not listed until then.
    std::vector<std::string> m_autoHuntFolders;
    bool m_keep = true;                  // cleared when Shift is held at OK
    HuntOptions m_options;               // as read at opening; after OK: as chosen
    wxListBox* m_list;
    wxCheckBox *m_deleteFound, *m_deleteFoundZip, *m_huntZip, *m_huntRar, *m_autoBeforeLeech;

private:
    struct Read;  // what the read at opening found
    struct DiskState;
    void OnOK(wxCommandEvent&);
    // OK once the settings are read: the list taken, the write handed on.
    void Confirm();
    // After a change: "OK" while the list holds a folder.
    void UpdateOk();
    void TakeRead(const Read& read);
    void ShowRead();
    // Everything but Cancel usable (once read) or not (while reading).
    void EnableEditing(bool on);
    std::string DialogName() const;
    FolderListKind m_kind;
    std::string m_file;  // NMC_Settings.ini
    bool m_initialised = false;
    bool m_read = false;
    std::string m_unread;  // why the settings could not be read
    bool m_readingRow = false;  // the list's first row says the settings are being read
    bool m_okAsked = false;     // OK pressed before the settings were read
    std::shared_ptr<Read> m_reading;  // the read's answer, until the dialog shows it
    std::shared_ptr<DiskState> m_disk;
    std::vector<std::string> m_history;
    // The options and the remembered folders as shown: OK writes those the
    // user changed.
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
