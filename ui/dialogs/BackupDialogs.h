#pragma once
// The windows of the backup side, each over the logic of media/: "Verify
// burn" (CDialogVerifyBurn; a disc is found by its label, also when one is put
// in or taken out while the dialog is open), "Backed up" / "Media location"
// (CAdd2CDDlg), "HD Backup" (CHDBackup) and "Simple collection manager"
// (CFreeSpaceManager). Window thread only; the Run* functions run one modally.
#include "foundation/ShownValues.h"
#include "media/Backup.h"
#include "media/MediaLocation.h"
#include "model/CollectionInfo.h"
#include "ui/dialogs/DialogBase.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/timer.h>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxListCtrl;
class wxStaticText;
class wxTextCtrl;
class CPathField;

// --- Verify burn ----------------------------------------------------------------

struct CdDriveEntry {
    std::string root;     // "E:\"
    std::string label;    // volume label; empty without a readable disc or when the disc has none
    bool medium = false;  // a disc is in the drive (a label tells it too)
    bool HasMedium() const { return medium || !label.empty(); }
};
// The CD drives in letter order with their labels. Tests give their own
// source; an empty function restores the platform's drive map.
using CdDriveSource = std::function<std::vector<CdDriveEntry>()>;
void SetCdDriveSource(CdDriveSource source);

// A plain dialog with its caption "Verify burn" (no banner).
class CDialogVerifyBurn : public CToolTipDialog {
public:
    explicit CDialogVerifyBurn(wxWindow* parent);
    bool OnInitDialog() override;

    // Reads the drives and selects the disc whose name is a drive's label
    // (ignoring case); else the first disc, and the drive when there is one.
    void SelectDiscInDrive();
    // Reads the drives again and reselects when a disc came in (with or
    // without a label), or when the selected drive's disc went out (the
    // timer calls it).
    void PollMedia();
    // The Remove button without its question (tests press it with the answer given).
    void RemoveSelectedDisc();

    wxChoice* m_discBox;
    wxChoice* m_driveBox;
    wxListCtrl* m_list;

private:
    void FillDriveList();
    void ReloadDiscEntries();
    void RefreshStatus();
    void SelectDrive(int index);
    int SelectedDrive() const;
    void OnDiscChanged(wxCommandEvent&);
    void OnDriveChanged(wxCommandEvent&);
    void OnOK(wxCommandEvent&);
    void OnRemove(wxCommandEvent&);

    std::string m_file;
    std::vector<CdDriveEntry> m_drives;  // in box order
    std::vector<std::string> m_triggers, m_paths;
    char m_driveLetter = 0;
    wxTimer m_mediaTimer;
};

bool RunVerifyBurn(wxWindow* parent);

// --- Add to CD / media location --------------------------------------------------

class CAdd2CDDlg : public CAniDialog {
public:
    explicit CAdd2CDDlg(wxWindow* parent);
    bool OnInitDialog() override;

    int m_mode = 1;  // -1 set location; else collections still to ask, this one included
    CCollectionInfo* m_collection = nullptr;
    AddToCdAnswer m_answer;  // in: the defaults; out: what was confirmed

    wxTextCtrl* m_label;
    wxCheckBox* m_useForAll;
    wxComboBox* m_location;

private:
    void OnOK(wxCommandEvent&);
};

// "Backed up" and "Media location" on the collections, one dialog per question.
void RunBackedUp(wxWindow* parent, const std::vector<CollectionPtr>& collections);
void RunMediaLocation(wxWindow* parent, const std::vector<CollectionPtr>& collections);

// --- Hard-disk backup --------------------------------------------------------------

class CHDBackup : public CAniDialog {
public:
    CHDBackup(wxWindow* parent, std::vector<CollectionPtr> collections);
    bool OnInitDialog() override;

    // The drive menu's entry i: the base path moves to that drive.
    void ChooseDrive(std::size_t index);
    // The base path or the layout changed: rows and texts follow.
    void Refill(bool withFreeText);
    // OK: the room question; true when the settings were stored and the dialog ends.
    bool Confirm();

    BackupChoice m_choice;
    std::vector<CollectionPtr> m_collections;
    std::vector<std::string> m_menuRoots;  // the drive menu's roots, in menu order
    std::vector<std::string> m_menuTexts;

    CPathField* m_basePath;
    wxButton* m_driveButton;
    wxChoice* m_layout;
    wxListCtrl* m_list;
    wxTextCtrl* m_labelText;
    wxTextCtrl* m_totalText;
    wxTextCtrl* m_freeText;
    wxCheckBox* m_verify;

private:
    void Pull();
    void OnDriveButton(wxCommandEvent&);
    ShownValues m_shown{"HD Backup"};  // the settings as the dialog opened with them
};

// Runs the dialog; on OK the choice as confirmed (settings stored).
bool RunHDBackup(wxWindow* parent, const std::vector<CollectionPtr>& collections, BackupChoice& choice);

// --- Free-space manager ----------------------------------------------------------

class CFreeSpaceManager : public CAniDialog {
public:
    explicit CFreeSpaceManager(wxWindow* parent);
    bool OnInitDialog() override;

    // The role of a row, as the drop-down gives it.
    void SetRole(long row, const std::string& role);
    // OK: false (the dialog stays, nothing stored) for a threshold outside
    // 1..250; else the settings the user changed are written.
    bool Apply();

    wxCheckBox* m_enabled;
    wxListCtrl* m_list;
    wxChoice* m_role;
    wxTextCtrl* m_threshold;
    wxStaticText* m_description;

private:
    void OnRowSelected();
    void OnThresholdChanged();
    void OnOK(wxCommandEvent&);
    // Each listed drive root with its role text.
    std::vector<std::pair<std::string, std::string>> Rows() const;
    ShownValues m_shown{"Simple Collection Manager"};
};

bool RunSpaceManagerDialog(wxWindow* parent);
