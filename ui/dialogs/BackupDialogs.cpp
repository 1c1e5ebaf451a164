/*
 * Builds four dialogs: checking a burned disc, entering a label and location for collections,
 * choosing a hard disk backup target, and giving drives roles in the space manager. Constructors
 * create the controls and bind the events; OnInitDialog then fills the controls from settings,
 * drives and preset members, and the OK handlers read them back. The Run functions show their
 * dialogs modally from the stack, so results must be copied out before they return. Scanning,
 * storing and queueing are left to functions called from here. The list of CD drives comes through
 * one replaceable source that the verify dialog also polls by timer.
 */
#include "ui/dialogs/BackupDialogs.h"

#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "media/BurnVerify.h"
#include "media/DriveList.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/Drives.h"
#include "tasks/BurnRecords.h"
#include "ui/dialogs/ToolDialogs.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/strconv.h>
#include <wx/textctrl.h>

#include <mutex>

namespace {

wxIcon BannerIcon() { return wxArtProvider::GetIcon(wxART_HARDDISK, wxART_OTHER, wxSize(32, 32)); }

// The buttons belong to dlg at once, but the sizer has no owner until the caller adds it to
// another one. Cancel gets no handler in these dialogs, so wxDialog's own handling closes them.
wxBoxSizer* OkCancelRow(wxWindow* dlg) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    auto* ok = new wxButton(dlg, wxID_OK, "OK");
    row->Add(ok, 0, wxRIGHT, 6);
    row->Add(new wxButton(dlg, wxID_CANCEL, "Cancel"));
    ok->SetDefault();
    return row;
}

void AddLabelled(wxWindow* dlg, wxSizer* sizer, const char* label, wxWindow* control, int proportion = 0) {
    sizer->Add(new wxStaticText(dlg, wxID_ANY, label), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    sizer->Add(control, proportion, wxEXPAND | wxLEFT | wxRIGHT, 8);
}

// With no UserInteraction set the answer is IDNO, so a question tested against IDYES counts as
// declined and a plain notice is simply not shown.
int Ask(const std::string& text, unsigned style) {
    UserInteraction* ui = GetUserInteraction();
    return ui ? ui->MessageBox(text, "NimbarCheck", style) : IDNO;
}

// ---- CD drives -------------------------------------------------------------

std::vector<CdDriveEntry> PlatformCdDrives() {
    std::vector<CdDriveEntry> out;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string root = std::string(1, letter) + ":\\";
        if (!IsOnCdRomDrive(root)) continue;
        // A CD-ROM drive is one while a disc is mounted on its folder.
        std::string label;
        uint32_t serial = 0;
        // A drive whose volume information can't be read stays in the list, with an empty label
        // instead of whatever the failed call left in the string.
        if (!plat::GetVolumeInformation(root, &label, &serial)) label.clear();
        out.push_back({root, label, true});
    }
    return out;
}

// Returned by reference so that SetCdDriveSource can assign to it. As a local static it is
// constructed on first use, whatever the order in which other statics start up.
CdDriveSource& CdDrives() {
    static CdDriveSource source;
    return source;
}

// The source is tested at every read, so setting an empty one brings back the platform scan
// without any other step.
std::vector<CdDriveEntry> ReadCdDrives() { return CdDrives() ? CdDrives()() : PlatformCdDrives(); }

// The verify messages go to the collection list view as the burn's do.
void PostVerify(int code, const std::string& name) {
    // With a sink the message is posted to it; without one, OnVerifyMessage runs inside this call.
    // Callers must therefore have their data ready, and hold no record lock, before they post.
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_VERIFY_CD;
        m.wParam = static_cast<uintptr_t>(code);
        m.text = name;
        sink->Post(m);
    } else {
        OnVerifyMessage(false, code, name);
    }
}

// Ends a dialog, modal or not, with its return code kept.
void EndWith(wxDialog* dlg, int code) {
    // EndModal is only allowed while ShowModal is running. A dialog shown without it is hidden
    // instead, and its caller can still read the return code set here.
    dlg->SetReturnCode(code);
    if (dlg->IsModal()) dlg->EndModal(code);
    else dlg->Hide();
}

constexpr int kRemoveId = 3;
// Menu ids run without gaps from this one, so an id minus kDriveMenuFirst is the index into
// m_menuRoots: 11002 stands for entry 2.
constexpr int kDriveMenuFirst = 11000;
constexpr int kDriveMenuCount = 21;  // 11000 to 11020

}  // namespace

void SetCdDriveSource(CdDriveSource source) { CdDrives() = std::move(source); }

// ------------------------------------------------------- CDialogVerifyBurn ---

CDialogVerifyBurn::CDialogVerifyBurn(wxWindow* parent)
    : CToolTipDialog(parent, "Verify burn", wxDEFAULT_DIALOG_STYLE), m_mediaTimer(this) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* boxes = new wxFlexGridSizer(2, 6, 8);
    boxes->AddGrowableCol(1);
    // Both boxes sort their entries, so an index is only known from what Append returns or by
    // reading the box back, not from the order of adding.
    m_discBox = new wxChoice(this, 1129, wxDefaultPosition, wxSize(260, -1), 0, nullptr, wxCB_SORT);
    m_driveBox = new wxChoice(this, 1138, wxDefaultPosition, wxSize(260, -1), 0, nullptr, wxCB_SORT);
    boxes->Add(new wxStaticText(this, wxID_ANY, "Disc:"), 0, wxALIGN_CENTER_VERTICAL);
    boxes->Add(m_discBox, 1, wxEXPAND);
    boxes->Add(new wxStaticText(this, wxID_ANY, "Drive:"), 0, wxALIGN_CENTER_VERTICAL);
    boxes->Add(m_driveBox, 1, wxEXPAND);
    sizer->Add(boxes, 0, wxEXPAND | wxALL, 8);
    m_list = new wxListCtrl(this, 1163, wxDefaultPosition, wxSize(520, 200), wxLC_REPORT);
    // The check boxes decide what OK queues. RefreshStatus ticks the rows that were found, and the
    // user can change the ticks afterwards.
    m_list->EnableCheckBoxes(true);
    m_list->InsertColumn(0, "Trigger");
    m_list->InsertColumn(1, "Path");
    m_list->InsertColumn(2, "Status");
    sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* row = OkCancelRow(this);
    // Inserted before the stretch spacer, which puts Remove at the left edge and leaves OK and
    // Cancel at the right.
    row->Insert(0, new wxButton(this, kRemoveId, "Remove"));
    sizer->Add(row, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);

    m_discBox->Bind(wxEVT_CHOICE, &CDialogVerifyBurn::OnDiscChanged, this);
    m_driveBox->Bind(wxEVT_CHOICE, &CDialogVerifyBurn::OnDriveChanged, this);
    Bind(wxEVT_BUTTON, &CDialogVerifyBurn::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CDialogVerifyBurn::OnRemove, this, kRemoveId);
    // The timer was constructed with this dialog as its owner, so its events arrive here and need
    // no id of their own.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PollMedia(); });
}

bool CDialogVerifyBurn::OnInitDialog() {
    CToolTipDialog::OnInitDialog();
    CentreOnParent();
    // The path must be set before any read of the disc names. The disc box must in turn be full
    // before SelectDiscInDrive, which reads the names back from it.
    m_file = GetVerifyIniPath();
    m_discBox->Clear();
    for (const std::string& disc : ReadVerifyDiscNames(m_file)) m_discBox->Append(ToWx(disc));
    SelectDiscInDrive();
    // Discs put in or taken out while the dialog is open.
    m_mediaTimer.Start(1500);
    return true;
}

// Clearing the box drops its selection and leaves m_driveLetter as it was, so the caller has to
// call SelectDrive afterwards.
void CDialogVerifyBurn::FillDriveList() {
    m_driveBox->Clear();
    // The box is sorted: keep the entries in its order.
    std::vector<CdDriveEntry> inBoxOrder;
    for (const CdDriveEntry& d : ReadCdDrives()) {
        const std::string text = d.label.empty() ? d.root : d.root + "  [" + d.label + "]";
        const int at = m_driveBox->Append(ToWx(text));
        // Append returns the sorted position, and inserting there keeps m_drives[i] in step with
        // box row i. If the source gives E: and then D:, E: goes in at 0, D: also gets 0 and
        // pushes E: to 1, in the box and in the vector alike.
        inBoxOrder.insert(inBoxOrder.begin() + at, d);
    }
    m_drives = std::move(inBoxOrder);
}

// Gives an index that is valid in m_drives, or -1 when nothing is selected or the box and the
// vector disagree.
int CDialogVerifyBurn::SelectedDrive() const {
    const int i = m_driveBox->GetSelection();
    return i >= 0 && static_cast<size_t>(i) < m_drives.size() ? i : -1;
}

// The index must be -1 or valid in m_drives. Here -1 empties the selection and sets the letter to
// 0, meaning no drive. SetSelection sends no choice event, so OnDriveChanged doesn't run from
// here.
void CDialogVerifyBurn::SelectDrive(int index) {
    m_driveBox->SetSelection(index);
    m_driveLetter = index >= 0 ? m_drives[static_cast<size_t>(index)].root[0] : 0;
}

// Without a selected disc both vectors stay empty, so the next RefreshStatus has no entries of an
// earlier disc to show.
void CDialogVerifyBurn::ReloadDiscEntries() {
    m_triggers.clear();
    m_paths.clear();
    if (m_discBox->GetSelection() >= 0)
        ReadVerifyDisc(m_file, FromWx(m_discBox->GetStringSelection()), m_triggers, m_paths);
}

// Reads the drives anew, then pairs a disc name with a drive label. It replaces both selections,
// so it runs on opening, after a removal and on a media change, but not when the user picks from a
// box.
void CDialogVerifyBurn::SelectDiscInDrive() {
    FillDriveList();
    std::vector<std::string> discs;
    for (unsigned i = 0; i < m_discBox->GetCount(); ++i) discs.push_back(FromWx(m_discBox->GetString(i)));
    bool matched = false;
    // Drives are tried in box order and the first whose label fits a disc name wins; later drives
    // are not looked at.
    for (size_t d = 0; d < m_drives.size() && !matched; ++d) {
        const int disc = FindDiscForLabel(discs, m_drives[d].label);
        if (disc < 0) continue;
        m_discBox->SetSelection(disc);
        SelectDrive(static_cast<int>(d));
        matched = true;
    }
    // Without a match the first disc is shown. A drive is chosen only when there is just one: with
    // two, neither is picked and the letter becomes 0 until the user selects one.
    if (!matched) {
        m_discBox->SetSelection(discs.empty() ? wxNOT_FOUND : 0);
        SelectDrive(m_drives.size() == 1 ? 0 : -1);
    }
    // The order matters: the entries depend on the selected disc, and the status rows depend on
    // both the entries and the drive letter.
    ReloadDiscEntries();
    RefreshStatus();
}

// Compares a fresh reading with m_drives, the state at the last fill. The boxes are rebuilt only
// on a change that counts; otherwise each tick would throw away the user's selections and ticks.
void CDialogVerifyBurn::PollMedia() {
    const std::vector<CdDriveEntry> now = ReadCdDrives();
    const int selected = SelectedDrive();
    const std::string selectedRoot = selected >= 0 ? m_drives[static_cast<size_t>(selected)].root : "";
    auto find = [](const std::vector<CdDriveEntry>& drives, const std::string& root) -> const CdDriveEntry* {
        for (const CdDriveEntry& d : drives)
            if (d.root == root) return &d;
        return nullptr;
    };
    // The checks only set a flag, because SelectDiscInDrive replaces m_drives while the before
    // pointers refer to its elements.
    bool reselect = false;
    // A disc came in: a drive holds one that it did not hold, or another one.
    for (const CdDriveEntry& d : now) {
        const CdDriveEntry* before = find(m_drives, d.root);
        // A drive going from label A to label B counts, as does a drive that was not listed before
        // and now holds a disc. A drive without a medium never counts here.
        if (d.HasMedium() && (!before || !before->HasMedium() || before->label != d.label)) reselect = true;
    }
    // The selected drive's disc went out (the drive itself may be gone from the list).
    if (const CdDriveEntry* before = find(m_drives, selectedRoot); before && before->HasMedium()) {
        const CdDriveEntry* after = find(now, selectedRoot);
        if (!after || !after->HasMedium()) reselect = true;
    }
    if (reselect) SelectDiscInDrive();
}

// Rebuilds every row from the entries and the drive letter. Ticks set by hand are lost, since each
// row is ticked again by whether it was found.
void CDialogVerifyBurn::RefreshStatus() {
    m_list->DeleteAllItems();
    for (const VerifyDiscRow& r : BuildVerifyRows(m_triggers, m_paths, m_driveLetter)) {
        const long row = m_list->InsertItem(m_list->GetItemCount(), ToWx(r.trigger));
        m_list->SetItem(row, 1, ToWx(r.path));
        m_list->SetItem(row, 2, ToWx(r.StatusText()));
        m_list->CheckItem(row, r.found);
    }
    // Fitting to the contents would leave the columns too narrow when there are no rows, so an
    // empty list is fitted to its headings.
    for (int c = 0; c < 3; ++c) m_list->SetColumnWidth(c, m_list->GetItemCount() ? wxLIST_AUTOSIZE : wxLIST_AUTOSIZE_USEHEADER);
}

void CDialogVerifyBurn::OnDiscChanged(wxCommandEvent&) {
    ReloadDiscEntries();
    if (m_discBox->GetSelection() >= 0) {
        const std::string disc = FromWx(m_discBox->GetStringSelection());
        int found = -1;
        // An exact label goes before one that merely contains the name, hence two passes. For disc
        // Set1 with drives labelled Set10 and Set1, the first pass takes the second drive; a
        // single containing test would have stopped at Set10. If neither pass finds one, the drive
        // stays as selected.
        for (size_t d = 0; d < m_drives.size() && found < 0; ++d)
            if (m_drives[d].label == disc) found = static_cast<int>(d);
        for (size_t d = 0; d < m_drives.size() && found < 0; ++d)
            if (m_drives[d].label.find(disc) != std::string::npos) found = static_cast<int>(d);
        if (found >= 0) SelectDrive(found);
    }
    RefreshStatus();
}

void CDialogVerifyBurn::OnDriveChanged(wxCommandEvent&) {
    const int drive = SelectedDrive();
    // The box already shows this drive; the call is needed to bring m_driveLetter in line before
    // RefreshStatus uses it.
    SelectDrive(drive);
    // A drive without a label says nothing about the disc, so the chosen disc stays and its
    // entries are checked against the new letter. With a label, the matching disc is selected, or
    // the first one when none matches.
    if (drive >= 0 && !m_drives[static_cast<size_t>(drive)].label.empty() && m_discBox->GetCount() > 0) {
        std::vector<std::string> discs;
        for (unsigned i = 0; i < m_discBox->GetCount(); ++i) discs.push_back(FromWx(m_discBox->GetString(i)));
        const int disc = FindDiscForLabel(discs, m_drives[static_cast<size_t>(drive)].label);
        m_discBox->SetSelection(disc < 0 ? 0 : disc);
        ReloadDiscEntries();
    }
    RefreshStatus();
}

void CDialogVerifyBurn::OnOK(wxCommandEvent&) {
    // Stopped first, because EndWith only hides a dialog that is not modal, and the timer would
    // then go on polling.
    m_mediaTimer.Stop();
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // The messages form a sequence: clear, one add for each ticked row that is still a collection,
    // then queue. Queue is sent even when nothing was added.
    PostVerify(VERIFY_CLEAR, {});
    for (long row = 0; row < m_list->GetItemCount(); ++row) {
        if (!m_list->IsItemChecked(row)) continue;
        const std::string trigger = FromWx(m_list->GetItemText(row, 0));
        const CollectionPtr c = doc ? doc->FindCollectionByName(trigger) : nullptr;
        if (!c) continue;  // no longer a collection
        {
            // The path is stored before the add message goes out. The lock ends with the inner
            // block because PostVerify may handle the message within the same call.
            RecordLock lock = c->LockRecord();
            c->burnPath = FromWx(m_list->GetItemText(row, 1));
        }
        PostVerify(VERIFY_ADD, trigger);
    }
    PostVerify(VERIFY_QUEUE, {});
    EndWith(this, wxID_OK);
}

// Removes without asking; the question is in OnRemove. The names are read again from the file, and
// refilling the box loses the selection, so a disc and drive are chosen anew. After the last disc
// is gone the list is empty.
void CDialogVerifyBurn::RemoveSelectedDisc() {
    if (m_discBox->GetSelection() < 0) return;
    RemoveVerifyDisc(m_file, FromWx(m_discBox->GetStringSelection()));
    m_discBox->Clear();
    for (const std::string& disc : ReadVerifyDiscNames(m_file)) m_discBox->Append(ToWx(disc));
    SelectDiscInDrive();
}

void CDialogVerifyBurn::OnRemove(wxCommandEvent&) {
    if (m_discBox->GetSelection() < 0) return;
    const std::string disc = FromWx(m_discBox->GetStringSelection());
    if (Ask("Are you sure u want to remove " + disc + " from the list", MB_YESNO) == IDYES) RemoveSelectedDisc();
}

bool RunVerifyBurn(wxWindow* parent) {
    CDialogVerifyBurn dlg(parent);
    return dlg.ShowModal() == wxID_OK;
}

// -------------------------------------------------------------- CAdd2CDDlg ---

CAdd2CDDlg::CAdd2CDDlg(wxWindow* parent) : CAniDialog(parent) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_label = new wxTextCtrl(this, 1147, "", wxDefaultPosition, wxSize(340, -1));
    AddLabelled(this, sizer, "CD label / Backup ID:", m_label);
    m_location = new wxComboBox(this, 1193, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_SORT | wxCB_DROPDOWN);
    AddLabelled(this, sizer, "Media location:", m_location);
    m_useForAll = new wxCheckBox(this, 1119, "Use for all");
    sizer->Add(m_useForAll, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    sizer->Add(OkCancelRow(this), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &CAdd2CDDlg::OnOK, this, wxID_OK);
}

bool CAdd2CDDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    // m_mode, m_collection and m_answer must be set before the dialog is shown, as they are read
    // only here. A negative mode asks for the location, any other for adding to a CD.
    std::string description = m_mode < 0 ? "Set location " : "Add to CD ";
    if (m_collection)
        description += m_collection->GetName() + " (" + m_collection->displayName + ")";
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", description);
    if (m_collection) m_label->Enable(!m_collection->IsBurned());  // not loaded counts as not burned
    // The box is offered only from mode 2 up; the later Layout call closes the gap when it is
    // hidden.
    m_useForAll->Show(m_mode >= 2);
    for (const std::string& place : GetMediaLocations()) m_location->Append(ToWx(place));
    m_label->ChangeValue(ToWx(m_answer.label));
    m_location->SetValue(ToWx(m_answer.location));
    m_useForAll->SetValue(m_answer.useForAll);
    Layout();
    return true;
}

void CAdd2CDDlg::OnOK(wxCommandEvent&) {
    std::string label, location;
    // Both texts are taken into locals first, so a refusal of either one leaves m_answer untouched
    // and the dialog open. A refused label also means the location is not yet checked.
    if (!TakeTypedText(m_label, "CD label / Backup ID", label) || !TakeTypedText(m_location, "Media location", location))
        return;
    m_answer.label = label;
    m_answer.location = location;
    // A tick preset through m_answer does not count while the box is hidden, since the user could
    // not have seen or cleared it.
    m_answer.useForAll = m_useForAll->IsShown() && m_useForAll->GetValue();
    // When ConfirmAddToCd returns false the dialog does not stay open: it ends as cancelled, and
    // DialogAsk then reports false without passing on the answer.
    EndWith(this, ConfirmAddToCd(m_answer) ? wxID_OK : wxID_CANCEL);
}

namespace {
// The returned function keeps only the parent pointer, so the parent must outlive it. Each call
// shows a new dialog prefilled from answer, and answer is written back only on OK.
AddToCdAsk DialogAsk(wxWindow* parent) {
    return [parent](CCollectionInfo& c, int mode, AddToCdAnswer& answer) {
        CAdd2CDDlg dlg(parent);
        dlg.m_mode = mode;
        dlg.m_collection = &c;
        dlg.m_answer = answer;
        if (dlg.ShowModal() != wxID_OK) return false;
        answer = dlg.m_answer;
        return true;
    };
}
}  // namespace

void RunBackedUp(wxWindow* parent, const std::vector<CollectionPtr>& collections) {
    MarkBackedUp(collections, DialogAsk(parent));
}

void RunMediaLocation(wxWindow* parent, const std::vector<CollectionPtr>& collections) {
    SetMediaLocation(collections, DialogAsk(parent));
}

// --------------------------------------------------------------- CHDBackup ---

CHDBackup::CHDBackup(wxWindow* parent, std::vector<CollectionPtr> collections)
    : CAniDialog(parent), m_collections(std::move(collections)) {
    SetName("hdbackup");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Backup base path"), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    m_basePath = new CPathField(this, 1017, "Backup base path", true);
    m_driveButton = new wxButton(this, 1000, "Drive");
    pathRow->Add(m_basePath, 1, wxRIGHT, 8);
    pathRow->Add(m_driveButton, 0);
    sizer->Add(pathRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* texts = new wxFlexGridSizer(2, 3, 4, 8);
    for (int c = 0; c < 3; ++c) texts->AddGrowableCol(c);
    for (const char* t : {"Label : Serial", "Total size", "Free space"}) texts->Add(new wxStaticText(this, wxID_ANY, t));
    m_labelText = new wxTextCtrl(this, 1101, "", wxDefaultPosition, wxSize(200, -1), wxTE_READONLY);
    m_totalText = new wxTextCtrl(this, 1102, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    m_freeText = new wxTextCtrl(this, 1103, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    for (wxTextCtrl* t : {m_labelText, m_totalText, m_freeText}) texts->Add(t, 1, wxEXPAND);
    sizer->Add(texts, 0, wxEXPAND | wxALL, 8);

    // This box is not sorted: its index is used directly as the layout number, so the entries must
    // keep the order of kCollectionTemplateNames.
    m_layout = new wxChoice(this, 1129);
    for (const char* name : kCollectionTemplateNames) m_layout->Append(name);
    AddLabelled(this, sizer, "Extended path", m_layout);

    m_list = new wxListCtrl(this, 1195, wxDefaultPosition, wxSize(560, 200), wxLC_REPORT | wxLC_SINGLE_SEL);
    m_list->InsertColumn(0, " Trigger ", wxLIST_FORMAT_CENTRE, 80);
    m_list->InsertColumn(1, " Size ", wxLIST_FORMAT_RIGHT, 80);
    m_list->InsertColumn(2, " Backup Path ", wxLIST_FORMAT_LEFT, 375);
    sizer->Add(m_list, 1, wxEXPAND | wxALL, 8);
    m_verify = new wxCheckBox(this, 1119, "Verify after backup");
    sizer->Add(m_verify, 0, wxLEFT | wxRIGHT, 8);
    sizer->Add(OkCancelRow(this), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);

    // A path edit can lead to another drive, so free space is read again. A change of layout
    // cannot, so the next binding leaves that out.
    m_basePath->m_text->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Refill(true); });
    m_layout->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Refill(false); });
    m_driveButton->Bind(wxEVT_BUTTON, &CHDBackup::OnDriveButton, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { ChooseDrive(static_cast<size_t>(e.GetId() - kDriveMenuFirst)); },
         kDriveMenuFirst, kDriveMenuFirst + kDriveMenuCount - 1);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (Confirm()) EndWith(this, wxID_OK);
    }, wxID_OK);
}

bool CHDBackup::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", "HD Backup ");
    m_choice = ReadBackupSettings();
    // Layout, verify and path must all be in their controls before Refill, because it starts by
    // pulling m_choice back out of them. Values not yet shown would be replaced by those of the
    // empty controls.
    m_layout->SetSelection(m_choice.layout);
    m_verify->SetValue(m_choice.verify);
    // The drive menu: the drives as listed now; a choice takes the drive shown.
    CDrives drives;
    drives.Refresh();
    m_menuRoots.clear();
    m_menuTexts.clear();
    // Stops at the number of ids bound in the constructor; an entry beyond 11020 would reach no
    // handler.
    for (size_t i = 0; i < drives.GetCount() && i < static_cast<size_t>(kDriveMenuCount); ++i) {
        const std::string root = drives.GetDrivePathAt(i);
        m_menuRoots.push_back(root);
        m_menuTexts.push_back(root + "    (" + drives.GetFreeSpaceText(root) + ")");
    }
    m_basePath->SetPath(m_choice.basePath);
    Refill(true);
    // What the dialog shows: OK stores what the user changed.
    ShowBackupSettings(m_choice, m_shown);
    return true;
}

void CHDBackup::Pull() {
    m_choice.basePath = m_basePath->GetPath();
    // With nothing selected GetSelection gives -1, which becomes layout 0 so that the value stays
    // usable as an index.
    m_choice.layout = std::max(0, m_layout->GetSelection());
    m_choice.verify = m_verify->GetValue();
}

// Brings everything derived from the path and layout up to date. Pull comes first because the
// target column and the label are worked out from m_choice, not from the controls.
void CHDBackup::Refill(bool withFreeText) {
    Pull();
    m_list->DeleteAllItems();
    for (const CollectionPtr& c : m_collections) {
        const long row = m_list->InsertItem(m_list->GetItemCount(), ToWx(c->GetName()));
        // A negative verified size is shown as zero.
        m_list->SetItem(row, 1, ToWx(FormatSizeWithUnit(std::max<int64_t>(0, c->GetVerifiedSize()))));
        m_list->SetItem(row, 2, ToWx(BackupTargetFor(*c, m_choice)));
    }
    m_totalText->ChangeValue(ToWx(FormatSizeWithUnit(static_cast<int64_t>(TotalVerifiedBytes(m_collections)))));
    // The label always follows the base path, so each refill overwrites the earlier one.
    m_choice.label = BackupLabelText(m_choice.basePath);
    m_labelText->ChangeValue(ToWx(m_choice.label));
    if (withFreeText) {
        // TheDrives is shared, so its mutex is held while the text is made. The dialog's own drive
        // menu uses a local CDrives instead.
        std::lock_guard<std::mutex> lock(TheDrivesMutex());
        m_freeText->ChangeValue(ToWx(TheDrives().GetFreeSpaceText(m_choice.basePath)));
    }
}

void CHDBackup::OnDriveButton(wxCommandEvent&) {
    wxMenu menu;
    for (size_t i = 0; i < m_menuTexts.size(); ++i) menu.Append(kDriveMenuFirst + static_cast<int>(i), ToWx(m_menuTexts[i]));
    // PopupMenu returns only once the menu has closed, so a menu on the stack lives long enough.
    // The position is in the dialog's coordinates, just below the button.
    PopupMenu(&menu, m_driveButton->GetPosition() + wxPoint(0, m_driveButton->GetSize().y));
}

void CHDBackup::ChooseDrive(size_t index) {
    // The ids are bound for 21 entries but there may be fewer drives. The index is unsigned, so
    // this one test also turns away an id below the first, which would wrap to a huge number.
    if (index >= m_menuRoots.size()) return;
    if (std::string typed; !m_basePath->TakeSharedPath(typed)) return;  // never a path made from nothing
    Pull();
    m_basePath->SetPath(SwapBackupDrive(m_choice.basePath, m_menuRoots[index]));
    Refill(true);
}

bool CHDBackup::Confirm() {
    // The base path as the shared files hold it, or nothing stored at all.
    std::string basePath;
    // False keeps the dialog open, as the OK handler ends it only on true. The taken path serves
    // for the empty test; m_choice gets its path through Refill, which pulls from the field.
    if (!m_basePath->TakeSharedPath(basePath)) return false;
    if (TrimBlanks(basePath).empty())
        return RefuseTyped("Backup base path: no folder given: name the folder to back up into.", m_basePath->m_text);
    Refill(true);  // the list, label and free space of the path as taken
    // Read after Refill, so the label belongs to the path just accepted and not to an earlier one.
    m_choice.label = FromWx(m_labelText->GetValue());
    return ConfirmBackup(m_choice, m_collections, &m_shown);
}

bool RunHDBackup(wxWindow* parent, const std::vector<CollectionPtr>& collections, BackupChoice& choice) {
    CHDBackup dlg(parent, collections);
    if (dlg.ShowModal() != wxID_OK) return false;
    // The dialog goes away on return, so its choice is copied out here; on Cancel the caller's
    // choice is left alone.
    choice = dlg.m_choice;
    return true;
}

// ------------------------------------------------------- CFreeSpaceManager ---

CFreeSpaceManager::CFreeSpaceManager(wxWindow* parent) : CAniDialog(parent) {
    SetName("spacemanager");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Kept at a fixed size so that setting a new sentence doesn't resize the control to the length
    // of one line.
    m_description = new wxStaticText(this, 1201, "", wxDefaultPosition, wxSize(300, 36), wxST_NO_AUTORESIZE);
    sizer->Add(m_description, 0, wxEXPAND | wxALL, 8);
    m_enabled = new wxCheckBox(this, 1119, "Enable Simple collection manager");
    sizer->Add(m_enabled, 0, wxLEFT | wxRIGHT, 8);
    m_list = new wxListCtrl(this, 1121, wxDefaultPosition, wxSize(300, 220), wxLC_REPORT | wxLC_SINGLE_SEL);
    m_list->InsertColumn(0, "Drive", wxLIST_FORMAT_LEFT, 60);
    m_list->InsertColumn(1, "Allow to", wxLIST_FORMAT_LEFT, 200);
    sizer->Add(m_list, 1, wxEXPAND | wxALL, 8);
    m_role = new wxChoice(this, wxID_ANY);
    for (const char* role : kSpaceRoleNames) m_role->Append(role);
    AddLabelled(this, sizer, "Allow the selected drive to", m_role);
    auto* threshold = new wxBoxSizer(wxHORIZONTAL);
    threshold->Add(new wxStaticText(this, wxID_ANY, "Free space threshold"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_threshold = new wxTextCtrl(this, 1101, "", wxDefaultPosition, wxSize(60, -1));
    threshold->Add(m_threshold, 0, wxRIGHT, 6);
    threshold->Add(new wxStaticText(this, wxID_ANY, "GB"), 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(threshold, 0, wxALL, 8);
    sizer->Add(OkCancelRow(this), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);

    // The role box needs both the manager enabled and a row selected, since it acts on the
    // selected row. OnRowSelected applies the same rule from the other side.
    m_enabled->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        m_list->Enable(m_enabled->GetValue());
        m_role->Enable(m_enabled->GetValue() && m_list->GetSelectedItemCount() > 0);
    });
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { OnRowSelected(); });
    // The text in the second column is the only place where a role is held until OK; Rows reads it
    // back from there.
    m_role->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (row >= 0) SetRole(row, FromWx(m_role->GetStringSelection()));
    });
    m_threshold->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnThresholdChanged(); });
    Bind(wxEVT_BUTTON, &CFreeSpaceManager::OnOK, this, wxID_OK);
}

bool CFreeSpaceManager::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", "Simple Collection Manager");
    const ProgramSettings& p = GetProgramSettings();
    SpaceManagerSettings s;
    s.run = p.spaceManagerRun;
    s.threshold = p.spaceManagerThreshold;
    // The letters are brought to upper case before RoleOf looks up each listed drive by the first
    // character of its root.
    s.moveTo = UpperAnsi(p.spaceManagerMoveTo);
    s.moveFrom = UpperAnsi(p.spaceManagerMoveFrom);
    m_enabled->SetValue(s.Enabled());
    m_threshold->ChangeValue(wxString::Format("%d", s.threshold));
    // Called by hand because ChangeValue sends no text event and the description would otherwise
    // stay empty.
    OnThresholdChanged();
    CDrives drives;
    drives.Refresh();
    m_list->DeleteAllItems();
    for (size_t i = 0; i < drives.GetCount(); ++i) {
        const std::string root = drives.GetDrivePathAt(i);
        const long row = m_list->InsertItem(m_list->GetItemCount(), ToWx(root));
        m_list->SetItem(row, 1, kSpaceRoleNames[s.RoleOf(root[0])]);
    }
    // SetValue on the check box sends no event either, so the initial state is set here. The role
    // box starts disabled, as no row is selected yet.
    m_list->Enable(s.Enabled());
    m_role->Enable(false);
    // The settings as shown, for OK to write what the user changed.
    long gb = 0;
    m_threshold->GetValue().ToLong(&gb);
    // The baseline goes through the same conversion from rows as Apply uses, not straight from the
    // settings. A stored drive that is not listed now is then missing on both sides, so pressing
    // OK without a change doesn't count as an edit.
    const SpaceManagerSettings shownNow = SpaceManagerFromRows(m_enabled->GetValue(), static_cast<int>(gb), Rows());
    const std::string file = GetSettingsIniPath();
    m_shown.Show({file, "SpaceManager", "Run"}, "Enable", shownNow.run);
    m_shown.Show({file, "SpaceManager", "Threshold"}, "Free space", shownNow.threshold);
    m_shown.Show({file, "SpaceManager", "MoveTo"}, "Move to", shownNow.moveTo);
    m_shown.Show({file, "SpaceManager", "MoveFrom"}, "Move from", shownNow.moveFrom);
    return true;
}

// Pairs of drive root and role name as displayed, in list order; SpaceManagerFromRows turns the
// names back into settings.
std::vector<std::pair<std::string, std::string>> CFreeSpaceManager::Rows() const {
    std::vector<std::pair<std::string, std::string>> rows;
    for (long row = 0; row < m_list->GetItemCount(); ++row)
        rows.emplace_back(FromWx(m_list->GetItemText(row, 0)), FromWx(m_list->GetItemText(row, 1)));
    return rows;
}

void CFreeSpaceManager::OnRowSelected() {
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    m_role->Enable(row >= 0 && m_enabled->GetValue());
    // Selecting by string sends no choice event, so showing a row's role doesn't write it back to
    // the list.
    if (row >= 0) m_role->SetStringSelection(m_list->GetItemText(row, 1));
}

void CFreeSpaceManager::SetRole(long row, const std::string& role) {
    if (row >= 0 && row < m_list->GetItemCount()) m_list->SetItem(row, 1, ToWx(role));
}

void CFreeSpaceManager::OnThresholdChanged() {
    long gb = 0;
    // Text that is not a whole number, such as an empty field in the middle of typing, leaves the
    // last sentence standing. The range is not tested here but in Apply, so 300 does appear in the
    // sentence.
    if (!m_threshold->GetValue().ToLong(&gb)) return;
    m_description->SetLabel(wxString::Format(
        "Automatically move collection(s) to another drive if free space drops to less than %ld GB", gb));
    // Wrap puts line breaks into the label, so it has to follow each SetLabel, which sets the
    // sentence in one line again.
    m_description->Wrap(m_list->GetSize().x);  // two lines over the list
    Layout();
}

bool CFreeSpaceManager::Apply() {
    long gb = 0;
    // Blanks around the number are dropped from a copy, so the field keeps its text. For example,
    // 1, 250 and a 20 with spaces around it pass, while 0, 251 and 2.5 are refused; the focus then
    // returns to the field and the dialog stays open.
    if (!m_threshold->GetValue().Trim().Trim(false).ToLong(&gb) || gb < 1 || gb > 250) {
        Ask("Please enter an integer between 1 and 250.", MB_OK | MB_ICONWARNING);
        m_threshold->SetFocus();
        return false;
    }
    const SpaceManagerSettings s = SpaceManagerFromRows(m_enabled->GetValue(), static_cast<int>(gb), Rows());
    // What the user changed is written, and taken by the program's settings
    // (the scheduler reads them); the rest stays as it was.
    const std::string file = GetSettingsIniPath();
    // A reference to the program's settings, so the assignments below take effect at once. The
    // four keys are taken one by one, and one that is not taken doesn't hold back the others.
    ProgramSettings& p = GetProgramSettings();
    if (m_shown.Take({file, "SpaceManager", "Run"}, s.run)) p.spaceManagerRun = s.run;
    if (m_shown.Take({file, "SpaceManager", "Threshold"}, s.threshold)) p.spaceManagerThreshold = s.threshold;
    if (m_shown.Take({file, "SpaceManager", "MoveTo"}, s.moveTo)) p.spaceManagerMoveTo = s.moveTo;
    if (m_shown.Take({file, "SpaceManager", "MoveFrom"}, s.moveFrom)) p.spaceManagerMoveFrom = s.moveFrom;
    return true;
}

void CFreeSpaceManager::OnOK(wxCommandEvent&) {
    if (Apply()) EndWith(this, wxID_OK);
}

bool RunSpaceManagerDialog(wxWindow* parent) {
    CFreeSpaceManager dlg(parent);
    return dlg.ShowModal() == wxID_OK;
}
