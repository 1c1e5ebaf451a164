/*
 * Asks where a collection, or its CSV, is to be moved or copied; the move itself is left to the
 * caller. The constructor reads the remembered check box, Prepare derives source and target from
 * m_collection and m_csvMode, and ToControls and FromControls carry the values to and from the
 * window. The caller therefore sets the collection and mode before DoModal. Count mode 1 offers
 * "OK to all", and count mode 2 answers OK without showing a window. Remembered settings go
 * through m_shown, which needs the value shown before it takes the new one.
 */
#include "ui/dialogs/MoveFromToDlg.h"

#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "model/CollectionInfo.h"
#include "platform/ProfileIni.h"
#include "ui/dialogs/ToolDialogs.h"
#include "ui/main/WxText.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {
// Menu ids run from 11000 to 11999, and an id minus 11000 is the index of the drive.
constexpr int kDriveMenuFirst = 11000;
constexpr int kMaxDriveMenu = 1000;


// An installed UserInteraction answers first, with a wx message box as the fallback. Both ways
// give IDOK or IDCANCEL, so the caller compares against one set of codes.
int AskOkCancel(const std::string& text) {
    if (UserInteraction* ui = GetUserInteraction()) return ui->MessageBox(text, "NimbarCheck", MB_OKCANCEL);
    return wxMessageBox(ToWx(text), "NimbarCheck", wxOK | wxCANCEL) == wxOK ? IDOK : IDCANCEL;
}
}  // namespace

// Swaps the first three characters for the new root: "E:\" and "D:\Sets\A" give "E:\Sets\A". A
// target of three characters or fewer gives just the root. It expects a target that starts with a
// drive root, and a root that ends in a backslash.
std::string RetargetToDrive(const std::string& root, const std::string& to) {
    return root + (to.size() > 3 ? to.substr(3) : std::string());
}

CMoveFromToDlg::CMoveFromToDlg(wxWindow* parent, const std::string& driveRoot, int countMode, bool move)
    : CAniDialog(parent), m_move(move), m_countMode(countMode), m_driveRoot(driveRoot) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 6, 6);
    grid->AddGrowableCol(1);
    m_fromEdit = new wxTextCtrl(this, 1018, "", wxDefaultPosition, wxSize(360, -1), wxTE_READONLY);
    m_toField = new CPathField(this, 1017, "To", true);
    grid->Add(new wxStaticText(this, wxID_ANY, "From:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_fromEdit, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, wxID_ANY, "To:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_toField, 1, wxEXPAND);
    sizer->Add(grid, 0, wxEXPAND | wxALL, 8);

    m_fullCheckBox = new wxCheckBox(this, 1119, "Full check when done");
    sizer->Add(m_fullCheckBox, 0, wxLEFT | wxRIGHT, 8);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_driveButton = new wxButton(this, 1000, wxString::FromUTF8("Drive \u25be"));
    row->Add(m_driveButton, 0, wxRIGHT, 6);
    row->AddStretchSpacer();
    m_okToAllButton = new wxButton(this, 3, "OK to all");
    row->Add(m_okToAllButton, 0, wxRIGHT, 6);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    row->Add(ok, 0, wxRIGHT, 6);
    row->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    sizer->Add(row, 0, wxEXPAND | wxALL, 8);
    ok->SetDefault();
    SetSizerAndFit(sizer);

    // A missing key reads as 1, so the full check is on until the user has turned it off.
    m_fullCheck = plat::GetPrivateProfileInt("MoveDlg", "CheckAll", 1, GetSettingsIniPath()) != 0;
    // Recorded in the constructor, not in OnInitDialog, because DoModal can call WriteCheckAll
    // without the window ever being initialised.
    m_shown.Show(CheckAllPlace(), "Full check when done", m_fullCheck ? 1 : 0);

    Bind(wxEVT_BUTTON, &CMoveFromToDlg::OnDriveButton, this, 1000);
    Bind(wxEVT_MENU, &CMoveFromToDlg::OnDriveMenu, this, kDriveMenuFirst, kDriveMenuFirst + kMaxDriveMenu - 1);
    Bind(wxEVT_BUTTON, &CMoveFromToDlg::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CMoveFromToDlg::OnOkToAll, this, 3);
}

// Fills m_from and m_to for both the shown and the windowless way. Without a collection they keep
// the values they had.
void CMoveFromToDlg::Prepare() {
    CCollectionInfo* c = m_collection;
    if (c && m_csvMode == 1) {
        m_from = AddTrailingBackslash(GetParentFolder(c->GetCSVName()));
        // The CSV target is the remembered folder, or the collection's default CSV folder when
        // none is stored, cut to 2047 characters and trimmed.
        m_to = TrimBlanks(
            plat::ProfileGetString("Path", "MoveCSVPath", c->GetDefaultCSVFolder(), GetSettingsIniPath()).substr(0, 2047));
    } else if (c) {
        m_from = c->GetPath();
        m_to = c->GetDefaultPath(false);
    }
    // No proposal stays no target: never the bare root of the given drive.
    if (!m_driveRoot.empty() && !m_to.empty()) m_to = RetargetToDrive(m_driveRoot, m_to);
}

bool CMoveFromToDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    std::string title;
    if (m_collection) title = m_collection->GetName() + " (" + m_collection->displayName + ")";
    if (m_csvMode == 0) {
        m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_FOLDER, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                               (m_move ? "Move " : "Copy ") + title);
    } else {
        m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_FOLDER, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                               (m_move ? "Move CSV for " : "Copy CSV for ") + title);
        m_driveButton->Hide();
    }
    // The full check is offered only for a move, and not in CSV mode 1.
    m_fullCheckBox->Show(m_move && m_csvMode != 1);
    m_okToAllButton->Show(m_countMode == 1);
    // The order matters: Prepare computes the paths, ToControls displays them, and m_shown then
    // records the target as displayed, with the given drive already applied.
    Prepare();
    ToControls();
    // The remembered values as shown: OK writes those the user changed.
    if (m_csvMode == 1) m_shown.Show(MoveCsvPathPlace(), "Move CSV to", m_to);
    // The drives with their free space, read now; a choice is looked up in
    // this same list.
    m_drives.Refresh();
    m_driveTexts.clear();
    // The cap keeps the menu ids inside the range bound in the constructor. Texts are added in the
    // order of m_drives, so one index serves both lists.
    for (size_t i = 0; i < m_drives.GetCount() && i < static_cast<size_t>(kMaxDriveMenu); ++i) {
        const std::string root = m_drives.GetDrivePathAt(i);
        m_driveTexts.push_back(root + "    (" + m_drives.GetFreeSpaceText(root) + ")");
    }
    Layout();
    GetSizer()->Fit(this);
    return true;
}

int CMoveFromToDlg::DoModal() {
    // No window appears in this mode: the target is computed, on the given drive if there is one,
    // and accepted as it stands. The return code is set as well, so that GetReturnCode agrees with
    // the value returned.
    if (m_countMode == 2) {
        Prepare();
        WriteCheckAll();
        SetReturnCode(wxID_OK);
        return wxID_OK;
    }
    return ShowModal();
}

void CMoveFromToDlg::ToControls() {
    m_fromEdit->ChangeValue(ToWx(m_from));
    m_toField->SetPath(m_to);
    m_fullCheckBox->SetValue(m_fullCheck);
}

void CMoveFromToDlg::FromControls() {
    m_to = m_toField->GetPath();
    m_fullCheck = m_fullCheckBox->GetValue();
}

ShownValues::Place CMoveFromToDlg::CheckAllPlace() { return {GetSettingsIniPath(), "MoveDlg", "CheckAll"}; }

ShownValues::Place CMoveFromToDlg::MoveCsvPathPlace() { return {GetSettingsIniPath(), "Path", "MoveCSVPath"}; }

void CMoveFromToDlg::WriteCheckAll() {
    m_shown.Take(CheckAllPlace(), m_fullCheck ? 1 : 0);
}

void CMoveFromToDlg::ChooseDrive(size_t index) {
    const std::string root = m_drives.GetDrivePathAt(index);
    if (root.empty()) return;
    // Reads the check box as well as the path; without this, ToControls below would put back the
    // old check mark and lose the user's click.
    FromControls();
    if (!m_toField->TakeSharedPath(m_to)) return;  // never a path made from nothing
    m_driveRoot = root;
    // The folder typed so far is kept and only its drive changes, so choosing "E:\" while
    // "D:\Sets\A" is shown gives "E:\Sets\A".
    m_to = RetargetToDrive(root, m_to);
    ToControls();
}

void CMoveFromToDlg::OnDriveButton(wxCommandEvent&) {
    if (m_driveTexts.empty()) return;
    wxMenu menu;
    for (size_t i = 0; i < m_driveTexts.size(); ++i) menu.Append(kDriveMenuFirst + int(i), ToWx(m_driveTexts[i]));
    // The menu opens at the button's lower edge. The choice is a command event, so it travels up
    // from the button to the dialog, where OnDriveMenu is bound.
    m_driveButton->PopupMenu(&menu, 0, m_driveButton->GetSize().y);
}

void CMoveFromToDlg::OnDriveMenu(wxCommandEvent& e) { ChooseDrive(static_cast<size_t>(e.GetId() - kDriveMenuFirst)); }

void CMoveFromToDlg::OnOK(wxCommandEvent&) {
    FromControls();
    // The target becomes the collection's path in its trigger file.
    if (!m_toField->TakeSharedPath(m_to)) return;
    // The CSV folder chosen here is proposed the next time a CSV moves; a
    // collection's folder is no CSV folder and is not remembered.
    if (m_csvMode == 1) m_shown.Take(MoveCsvPathPlace(), m_to);
    // Comes after the target was accepted, so a refused path leaves the settings unwritten.
    WriteCheckAll();
    SetReturnCode(wxID_OK);  // also read back when shown modeless
    EndDialog(wxID_OK);
}

void CMoveFromToDlg::OnOkToAll(wxCommandEvent&) {
    // Asked before the controls are read, so declining returns to the dialog with nothing changed.
    if (AskOkCancel(m_move ? "OK to this\nThe rest will be moved to same drive"
                           : "OK to this\nThe rest will be copied to same drive") != IDOK)
        return;
    FromControls();
    if (!m_toField->TakeSharedPath(m_to)) return;
    WriteCheckAll();
    // A code of its own, so the caller can tell this answer from a plain OK and apply the drive to
    // the remaining collections.
    SetReturnCode(kMoveOkToAll);  // also read back when shown modeless
    EndDialog(kMoveOkToAll);
}
