/*
 * Builds and runs the small modal dialogs that ask for a path, a name, a CSV listing job or
 * virtual group members. Constructors lay out the controls and bind OK; OnInitDialog later copies
 * the members the caller has set into the controls, so those must be set before ShowModal. OK goes
 * the other way: it takes the controls' text or selections back into members and calls EndDialog
 * only once everything is accepted, so a refusal leaves the dialog open. The path dialogs share
 * CPathField, which turns typed or picked paths into the shared files' form. The two group dialogs
 * leave the group changes to their m_logic object.
 */
#include "ui/dialogs/ToolDialogs.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/NimbarCheckDoc.h"
#include "model/VirtualGroups.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

wxIcon BannerIcon() { return wxArtProvider::GetIcon(wxART_EXECUTABLE_FILE, wxART_OTHER, wxSize(32, 32)); }

// OK and Cancel at the bottom right of a dialog's sizer.
void AddOkCancel(wxWindow* dlg, wxSizer* sizer) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The stretch spacer takes all spare width, which pushes both buttons to the right edge.
    row->AddStretchSpacer();
    auto* ok = new wxButton(dlg, wxID_OK, "OK");
    row->Add(ok, 0, wxRIGHT, 6);
    row->Add(new wxButton(dlg, wxID_CANCEL, "Cancel"));
    sizer->Add(row, 0, wxEXPAND | wxALL, 8);
    ok->SetDefault();
}

// The label gets a top border and the control none, so the two read as a pair, set apart from the
// pair above. Only the width grows with the dialog (proportion 0 with wxEXPAND).
void AddLabelled(wxWindow* dlg, wxSizer* sizer, const char* label, wxWindow* control) {
    sizer->Add(new wxStaticText(dlg, wxID_ANY, label), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    sizer->Add(control, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
}

}  // namespace

// ------------------------------------------------------------- CPathField ---

CPathField::CPathField(wxWindow* parent, wxWindowID id, const std::string& label, bool folder,
                       const wxString& wildcard, bool save)
    : wxPanel(parent, id), m_label(label), m_folder(folder), m_save(save), m_wildcard(wildcard) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_text = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(320, -1));
    m_browse = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxSize(44, -1));
    row->Add(m_text, 1, wxALIGN_CENTER_VERTICAL);
    row->Add(m_browse, 0, wxLEFT, 4);
    SetSizerAndFit(row);
    m_browse->Bind(wxEVT_BUTTON, &CPathField::OnBrowse, this);
}

std::string CPathField::GetPath() const { return FromWx(m_text->GetValue()); }
// ChangeValue, unlike SetValue, sends no text event, so filling the field from code does not look
// like typing.
void CPathField::SetPath(const std::string& path) { m_text->ChangeValue(ToWx(path)); }

// The button's name is derived from the text's: "input" gives "input" and "inputbrowse".
void CPathField::SetFieldName(const std::string& name) {
    m_text->SetName(ToWx(name));
    m_browse->SetName(ToWx(name + "browse"));
}

// Looks at the UTF-8 text rather than GetPath, which gives "" for text without a Windows-1252
// form. A name typed in Japanese thus counts as given and goes on to TakeSharedPath, which can say
// what is wrong with it, instead of being reported as missing.
bool CPathField::IsEmpty() const { return TrimBlanks(m_text->GetValue().utf8_string()).empty(); }

// On success the field is rewritten with the converted path, so the user sees exactly what the
// caller gets.
bool CPathField::TakeSharedPath(std::string& path) {
    if (!TakeTypedPath(m_text, m_label, path)) return false;
    SetPath(path);
    return true;
}

void CPathField::OnBrowse(wxCommandEvent&) {
    // The field holds the shared files' form, but the wx choosers work on the platform's own
    // paths, hence the conversion for their starting point.
    const std::string start = plat::NativePath(GetPath());
    std::string chosen, why;
    if (m_save) {
        // The program's one question for a file to write: a new name can be given.
        chosen = TrimBlanks(GetPath());
        UserInteraction* ui = GetUserInteraction();
        // `chosen` goes in as the typed text, as the proposal, and comes back as the answer.
        // Without a UserInteraction, on cancel or on an empty answer the field stays as it is.
        if (!ui || !ui->AskSaveFile("Select file", FromWx(m_wildcard), 0, chosen) || chosen.empty()) return;
    } else if (m_folder) {
        wxDirDialog dlg(this, "Select folder", wxString::FromUTF8(start));
        if (dlg.ShowModal() != wxID_OK) return;
        // A picked path goes through the same conversion as a typed one. Returning here skips the
        // SetPath at the end, so a refused pick leaves the old text in place.
        if (!TypedPathForm(dlg.GetPath(), m_label, chosen, why)) return (void)RefuseTyped(why, m_text);
        // Folders are kept with a trailing backslash; the test keeps an empty result empty.
        if (!chosen.empty()) chosen = AddTrailingBackslash(chosen);
    } else {
        wxFileDialog dlg(this, "Select file", "", wxString::FromUTF8(start), m_wildcard, wxFD_OPEN);
        if (dlg.ShowModal() != wxID_OK) return;
        if (!TypedPathForm(dlg.GetPath(), m_label, chosen, why)) return (void)RefuseTyped(why, m_text);
    }
    if (!chosen.empty()) SetPath(chosen);
}

// ----------------------------------------------------------------- CInput ---

CInput::CInput(wxWindow* parent) : CAniDialog(parent) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_edit = new wxTextCtrl(this, 1101, "", wxDefaultPosition, wxSize(300, -1));
    sizer->Add(m_edit, 0, wxEXPAND | wxALL, 8);
    AddOkCancel(this, sizer);
    SetSizerAndFit(sizer);
    // The button's event travels up to the dialog and OnOK does not call Skip, so the dialog
    // closes on OK only through the handler's own EndDialog.
    Bind(wxEVT_BUTTON, &CInput::OnOK, this, wxID_OK);
}

bool CInput::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", m_prompt);
    m_edit->ChangeValue("");  // empty, also when something is renamed
    // This dialog places the focus itself and returns false, where the others here return true.
    m_edit->SetFocus();
    return false;
}

void CInput::OnOK(wxCommandEvent&) {
    // m_text is the caller's result and is meant to be read only after wxID_OK.
    if (!TakeTypedText(m_edit, "Name", m_text)) return;
    EndDialog(wxID_OK);
}

// ------------------------------------------------------------ CMakeCSVDlg ---

CMakeCSVDlg::CMakeCSVDlg(wxWindow* parent) : CAniDialog(parent) {
    SetName("makecsv");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_input = new CPathField(this, 1101, "Input", true);
    m_input->SetFieldName("input");
    // The last argument makes this a save field: its button may name a file that does not exist
    // yet.
    m_output = new CPathField(this, 1102, "Output", false, "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*", true);
    m_output->SetFieldName("output");
    m_excludeEdit = new wxTextCtrl(this, 1103, "");
    m_excludeEdit->SetName("exclude");
    AddLabelled(this, sizer, "Input", m_input);
    AddLabelled(this, sizer, "Output", m_output);
    AddLabelled(this, sizer, "Exclude", m_excludeEdit);
    AddOkCancel(this, sizer);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &CMakeCSVDlg::OnOK, this, wxID_OK);
}

bool CMakeCSVDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", " Create CSV for directory");
    // The exclude text is remembered between runs in the settings file; at most its first 2048
    // bytes are used.
    m_exclude = plat::ProfileGetString("Last", "Exclude", "", GetSettingsIniPath()).substr(0, 2048);
    m_input->SetPath(m_inputFolder);
    m_output->SetPath(m_outputFile);
    m_excludeEdit->ChangeValue(ToWx(m_exclude));
    // Records what was shown under this file, section and key. Take in OnOK names the same place,
    // so the two must stay in step for a change to be told from an untouched value.
    m_shown.Show({GetSettingsIniPath(), "Last", "Exclude"}, "Exclude", m_exclude);
    return true;
}

void CMakeCSVDlg::OnOK(wxCommandEvent&) {
    // Both paths are needed; either form is taken. What is missing or cannot
    // be taken is said, and the dialog stays open.
    auto missing = [](CPathField* field, const char* text) {
        if (UserInteraction* ui = GetUserInteraction()) ui->MessageBox(text, "NimbarCheck", MB_OK | MB_ICONWARNING);
        field->m_text->SetFocus();
    };
    if (m_input->IsEmpty()) return missing(m_input, "No folder given: name the folder to list under Input.");
    if (m_output->IsEmpty()) return missing(m_output, "No CSV file given: name the CSV file to write under Output.");
    // The || stops at the first refusal, so the user gets one message at a time. If only Output is
    // refused, m_inputFolder already holds the new value, so callers should use the members only
    // after wxID_OK.
    if (!m_input->TakeSharedPath(m_inputFolder) || !m_output->TakeSharedPath(m_outputFile)) return;
    // A path can be well formed and still name no file: "D:\lists\" passes the checks above but
    // has an empty name part.
    if (GetFileNamePart(m_outputFile).empty())
        return missing(m_output, "No CSV file given: name the CSV file to write under Output.");
    if (!TakeTypedText(m_excludeEdit, "Exclude", m_exclude)) return;
    // Stored last, once both paths and the exclude text are accepted, so a refused OK writes
    // nothing to the settings.
    m_shown.Take({GetSettingsIniPath(), "Last", "Exclude"}, m_exclude);
    EndDialog(wxID_OK);
}

// -------------------------------------------------------------- CFilePick ---

CFilePick::CFilePick(wxWindow* parent) : CAniDialog(parent) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_csv = new CPathField(this, 1016, "Missing CSV", false, "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*");
    m_hunt = new CPathField(this, 1017, "Hunt from", true);
    AddLabelled(this, sizer, "Missing CSV:", m_csv);
    // Made by hand rather than with AddLabelled because OnInitDialog needs the pointer to hide the
    // label together with its field.
    m_huntLabel = new wxStaticText(this, 1183, "Hunt from:");
    sizer->Add(m_huntLabel, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    sizer->Add(m_hunt, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    AddOkCancel(this, sizer);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &CFilePick::OnOK, this, wxID_OK);
}

bool CFilePick::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", " Select need CSV file");
    m_huntLabel->Show(m_showHuntFolder);
    m_hunt->Show(m_showHuntFolder);
    m_csv->SetPath(m_needCsv);
    m_hunt->SetPath(m_huntFrom);
    return true;
}

void CFilePick::OnOK(wxCommandEvent&) {
    if (m_csv->IsEmpty()) return (void)RefuseTyped("Missing CSV: no file given: name the list to fill from.", m_csv->m_text);
    // The hunt folder is taken only while it is shown. When hidden, m_huntFrom keeps the caller's
    // value, and a field the user cannot see never blocks OK.
    if (!m_csv->TakeSharedPath(m_needCsv) || (m_showHuntFolder && !m_hunt->TakeSharedPath(m_huntFrom))) return;
    EndDialog(wxID_OK);
}

// ------------------------------------------------------- CVirtualGroupDlg ---

CVirtualGroupDlg::CVirtualGroupDlg(wxWindow* parent, CVirtualCollections& groupSet,
                                   const std::vector<CollectionPtr>* collections, bool seriesMode)
    : CAniDialog(parent), m_logic(groupSet, collections, seriesMode) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* lists = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* right = new wxBoxSizer(wxVERTICAL);
    // Neither list may be given wxLB_SORT: OnOK matches rows to m_logic's items by index, so the
    // rows must stay in the order they were appended.
    m_entries = new wxListBox(this, 1163, wxDefaultPosition, wxSize(220, 220), 0, nullptr, wxLB_EXTENDED);
    m_groups = new wxListBox(this, 1191, wxDefaultPosition, wxSize(220, 220), 0, nullptr, wxLB_EXTENDED);
    left->Add(new wxStaticText(this, wxID_ANY, "Add these triggers"), 0, wxBOTTOM, 4);
    left->Add(m_entries, 1, wxEXPAND);
    right->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8("To these Virtual Group(s)™")), 0, wxBOTTOM, 4);
    right->Add(m_groups, 1, wxEXPAND);
    lists->Add(left, 1, wxEXPAND | wxALL, 8);
    lists->Add(right, 1, wxEXPAND | wxALL, 8);
    sizer->Add(lists, 1, wxEXPAND);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(this, 1000, wxString::FromUTF8("New Virtual Group™")), 0, wxLEFT, 8);
    sizer->Add(row, 0, wxEXPAND);
    AddOkCancel(this, sizer);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &CVirtualGroupDlg::OnNewGroup, this, 1000);
    Bind(wxEVT_BUTTON, &CVirtualGroupDlg::OnOK, this, wxID_OK);
}

bool CVirtualGroupDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    // The header text carries the trade mark sign as the single Windows-1252 byte 0x99, while the
    // wx labels above are converted from UTF-8.
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", "Add triggers to Virtual Groups\x99");
    // Init must come before the lists are filled, as the rows are drawn from what m_logic holds.
    m_logic.Init();
    m_entries->Clear();
    for (const auto& e : m_logic.entries) {
        const int i = m_entries->Append(ToWx(e.text));
        // In a wxLB_EXTENDED list SetSelection adds to the selection, so several entries can start
        // out selected.
        if (e.selected) m_entries->SetSelection(i);
    }
    ShowGroups();
    return true;
}

// Also runs after a group is added, so it clears first; otherwise the earlier groups would appear
// twice and the row indexes would no longer match groupList.
void CVirtualGroupDlg::ShowGroups() {
    m_groups->Clear();
    for (const auto& g : m_logic.groupList) m_groups->Append(ToWx(g.text));
}

bool CVirtualGroupDlg::NewGroup(const std::string& name) {
    // The name becomes a section of the groups' file: only "]" and line
    // breaks cannot stand in one.
    if (!m_logic.NewGroup(name)) {
        if (UserInteraction* ui = GetUserInteraction())
            ui->MessageBox("\"" + name + "\" cannot be the name of a Virtual Group", "NimbarCheck", MB_OK);
        // False is returned even when there is no UserInteraction to show the message.
        return false;
    }
    ShowGroups();
    return true;
}

void CVirtualGroupDlg::OnNewGroup(wxCommandEvent&) {
    CInput input(this);
    input.m_prompt = "Enter name for new Virtual Group\x99";
    // The input dialog has already closed when the name is judged, so after a refusal the user
    // presses the button again to try another name.
    if (input.ShowModal() == wxID_OK) NewGroup(input.m_text);
}

void CVirtualGroupDlg::OnOK(wxCommandEvent&) {
    // Copies the selection back by position. The double bound keeps the index valid in both the
    // list box and the vector should their lengths differ.
    for (unsigned i = 0; i < m_entries->GetCount() && i < m_logic.entries.size(); ++i)
        m_logic.entries[i].selected = m_entries->IsSelected(int(i));
    for (unsigned i = 0; i < m_groups->GetCount() && i < m_logic.groupList.size(); ++i)
        m_logic.groupList[i].selected = m_groups->IsSelected(int(i));
    // Must follow both loops, since Ok works from the selected flags they set.
    m_logic.Ok();
    EndDialog(wxID_OK);
}

// ------------------------------------------------ CVirtualGroupSettingDlg ---

CVirtualGroupSettingDlg::CVirtualGroupSettingDlg(wxWindow* parent, CVirtualCollections& groupSet,
                                                 const std::string& groupName)
    : CAniDialog(parent), m_logic(groupSet, groupName) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* lists = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* right = new wxBoxSizer(wxVERTICAL);
    m_include = new wxListBox(this, 1163, wxDefaultPosition, wxSize(220, 220), 0, nullptr, wxLB_EXTENDED);
    m_exclude = new wxListBox(this, 1191, wxDefaultPosition, wxSize(220, 220), 0, nullptr, wxLB_EXTENDED);
    left->Add(new wxStaticText(this, wxID_ANY, "Include"), 0, wxBOTTOM, 4);
    left->Add(m_include, 1, wxEXPAND);
    right->Add(new wxStaticText(this, wxID_ANY, "Exclude"), 0, wxBOTTOM, 4);
    right->Add(m_exclude, 1, wxEXPAND);
    lists->Add(left, 1, wxEXPAND | wxALL, 8);
    lists->Add(right, 1, wxEXPAND | wxALL, 8);
    sizer->Add(lists, 1, wxEXPAND);
    AddOkCancel(this, sizer);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &CVirtualGroupSettingDlg::OnOK, this, wxID_OK);
}

bool CVirtualGroupSettingDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    // The space after \x99 also ends the escape: a hex digit directly behind it would be read as
    // part of the character code.
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", "Settings for Virtual Group\x99 " + m_logic.GetGroupName());
    m_logic.Init();
    // Both lists open with every row selected, so the user changes the group by deselecting; a
    // deselected row reaches m_logic.Ok with selected false.
    for (const auto& e : m_logic.includeList) m_include->SetSelection(m_include->Append(ToWx(e.text)));
    for (const auto& e : m_logic.excludeList) m_exclude->SetSelection(m_exclude->Append(ToWx(e.text)));
    return true;
}

void CVirtualGroupSettingDlg::OnOK(wxCommandEvent&) {
    for (unsigned i = 0; i < m_include->GetCount() && i < m_logic.includeList.size(); ++i)
        m_logic.includeList[i].selected = m_include->IsSelected(int(i));
    for (unsigned i = 0; i < m_exclude->GetCount() && i < m_logic.excludeList.size(); ++i)
        m_logic.excludeList[i].selected = m_exclude->IsSelected(int(i));
    m_logic.Ok();
    EndDialog(wxID_OK);
}

// False means either Cancel or that no document or group set exists, in which case no dialog
// appears. `collections` is passed on by address, which holds because the dialog ends before this
// call returns.
bool RunVirtualGroupAdd(wxWindow* parent, const std::vector<CollectionPtr>& collections, bool seriesMode) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->virtualGroups) return false;
    CVirtualGroupDlg dlg(parent, *doc->virtualGroups, &collections, seriesMode);
    return dlg.ShowModal() == wxID_OK;
}

// Gives false without opening a dialog when there is no group set, just as on Cancel, so a caller
// cannot tell the two apart.
bool RunVirtualGroupSettings(wxWindow* parent, const std::string& groupName) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->virtualGroups) return false;
    CVirtualGroupSettingDlg dlg(parent, *doc->virtualGroups, groupName);
    return dlg.ShowModal() == wxID_OK;
}
