#pragma once
// The move or copy dialog: where a collection's folder (or its CSV file) is to
// go; the caller carries out the move with the values read back.
// Count modes: 0 one collection; 1 one of several ("OK to all" closes with
// kMoveOkToAll); 2 no questions (the target is computed and OK answered
// without showing anything). Window thread only.
#include "foundation/ShownValues.h"
#include "media/DriveList.h"
#include "ui/dialogs/DialogBase.h"

#include <string>
#include <vector>

class CCollectionInfo;
class CPathField;
class wxButton;
class wxCheckBox;
class wxTextCtrl;

constexpr int kMoveOkToAll = 666;

class CMoveFromToDlg : public CAniDialog {
public:
    // `driveRoot`: empty, or "X:\" of a drive the caller already chose.
    CMoveFromToDlg(wxWindow* parent, const std::string& driveRoot, int countMode, bool move);

    bool OnInitDialog() override;
    // wxID_OK, kMoveOkToAll or wxID_CANCEL.
    int DoModal();

    // Drive menu entries: root + "    (" + free space + ")", in list order.
    std::vector<std::string> DriveMenuTexts() const { return m_driveTexts; }
    // The drive menu's choice: the target moves to that drive.
    void ChooseDrive(size_t index);

    // Set by the caller before DoModal.
    CCollectionInfo* m_collection = nullptr;
    int m_csvMode = 0;  // 0 the collection's folder, 1 its CSV file

    // Results (and the constructor's values).
    bool m_move;
    int m_countMode;
    std::string m_driveRoot;
    std::string m_from;
    std::string m_to;
    bool m_fullCheck = true;

    wxTextCtrl* m_fromEdit;
    CPathField* m_toField;
    wxButton* m_driveButton;
    wxCheckBox* m_fullCheckBox;
    wxButton* m_okToAllButton;

private:
    void Prepare();  // the proposal: from, to, the given drive
    void ToControls();
    void FromControls();
    // "Full check when done" and the CSV target remembered, when the user
    // changed them from what the dialog showed.
    void WriteCheckAll();
    static ShownValues::Place CheckAllPlace();
    static ShownValues::Place MoveCsvPathPlace();
    void OnDriveButton(wxCommandEvent&);
    void OnDriveMenu(wxCommandEvent&);
    void OnOK(wxCommandEvent&);
    void OnOkToAll(wxCommandEvent&);

    ShownValues m_shown{"Move"};
    CDrives m_drives;  // one list for the menu and the choice
    std::vector<std::string> m_driveTexts;
};

// `to` put on the drive `root`: root + `to` without its first three
// characters (a shorter `to` leaves the root alone).
std::string RetargetToDrive(const std::string& root, const std::string& to);
