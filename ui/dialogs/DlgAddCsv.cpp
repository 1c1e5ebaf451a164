/*
 * Lets the user collect CSV paths and a folder, and turns them into collection-hunt sections.
 * Files reach the list through AddFiles; OK runs PressOk, which checks the folder, makes it,
 * remembers it and only then hands the paths to the document. The code PressOk returns decides
 * whether the dialog ends and how. OpenAddCsvsDialog wraps this for the caller and refreshes the
 * program after a real addition.
 */
#include "ui/dialogs/DlgAddCsv.h"
#include "ui/dialogs/OpenFilesDlg.h"

#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/CollectionHuntFile.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {
// Says nothing when no user interaction is set.
void Tell(const std::string& text) {
    if (UserInteraction* ui = GetUserInteraction()) ui->MessageBox(text, "NimbarCheck", MB_OK);
}
}  // namespace

CDlgAddCSV::CDlgAddCSV(wxWindow* parent) : CAniDialog(parent) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, "Output path:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_folder = new wxTextCtrl(this, 1101, {}, wxDefaultPosition, wxSize(420, -1));
    row->Add(m_folder, 1, wxEXPAND);
    auto* browse = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxSize(40, -1));
    row->Add(browse, 0, wxLEFT, 4);
    top->Add(row, 0, wxEXPAND | wxALL, 10);
    m_list = new wxListBox(this, 1029, wxDefaultPosition, wxSize(520, 220), 0, nullptr, wxLB_SORT | wxLB_HSCROLL);
    top->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* add = new wxButton(this, 1000, "Add");
    buttons->Add(add);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    top->Add(buttons, 0, wxEXPAND | wxALL, 10);
    // Sized before the banner exists; the base's OnInitDialog adds the banner's height afterwards.
    SetSizerAndFit(top);

    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        AddFiles(AskFilesToOpen(this, "Add CSVs", "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*", "csv"));
    });
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxDirDialog dlg(this, "Output path", wxString::FromUTF8(plat::NativePath(FromWx(m_folder->GetValue()))));
        if (dlg.ShowModal() != wxID_OK) return;
        std::string chosen, why;
        // The chosen folder passes the same check as a typed one; a refusal leaves the field as it
        // was.
        if (!TypedPathForm(dlg.GetPath(), "Output path", chosen, why)) return (void)RefuseTyped(why, m_folder);
        if (!chosen.empty()) m_folder->SetValue(ToWx(chosen));
    });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // A code of 0 keeps the dialog open. EndModal is valid only for a dialog shown with
        // ShowModal, hence the second test.
        if (const int code = PressOk(); code && IsModal()) EndModal(code);
    }, wxID_OK);
}

bool CDlgAddCSV::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_FIND, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                           "Add CSVs to Collection Hunter");
    const std::string last =
        plat::ProfileGetString("Path", "LastCollectionHuntDir", "c:\\", GetSettingsIniPath()).substr(0, 2047);
    m_folder->ChangeValue(ToWx(last));
    // Records what the field showed at opening, under the same place that PressOk later hands to
    // Take.
    m_shown.Show({GetSettingsIniPath(), "Path", "LastCollectionHuntDir"}, "Output path", last);
    return true;
}

void CDlgAddCSV::AddFiles(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) m_list->Append(ToWx(p));
}

void CDlgAddCSV::SetOutputFolder(const std::string& folder) { m_folder->ChangeValue(ToWx(folder)); }

// Each step may stop the ones after it: a refused, empty or uncreatable folder returns 0 with
// nothing stored. The folder is remembered before the list is looked at, so it is kept even when
// there is no file to add.
int CDlgAddCSV::PressOk() {
    std::string folder;
    if (!TakeTypedPath(m_folder, "Output path", folder)) return 0;
    if (folder.empty()) {
        Tell("Please enter output directory");
        return 0;
    }
    if (!CreateFolderPath(folder)) {
        Tell("Could not create " + folder);
        return 0;
    }
    m_shown.Take({GetSettingsIniPath(), "Path", "LastCollectionHuntDir"}, folder);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return wxID_CANCEL;
    // No paths: the hunt file is still prepared, but the cancel code tells OpenAddCsvsDialog that
    // there is nothing to load again.
    if (m_list->IsEmpty()) {
        PrepareCollectionHuntFile(*doc);
        return wxID_CANCEL;
    }
    std::vector<std::string> paths;
    for (unsigned i = 0; i < m_list->GetCount(); ++i) paths.push_back(FromWx(m_list->GetString(i)));
    AddCsvsToCollectionHunt(*doc, paths, folder);
    return wxID_OK;
}

void OpenAddCsvsDialog(wxWindow* parent) {
    CDlgAddCSV dlg(parent);
    if (dlg.ShowModal() != wxID_OK) return;
    // Loaded before the views are told, so that they refill from the new sections.
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) doc->LoadCollectionHuntFiles();
    if (ViewSink* sink = GetViewSink()) sink->UpdateAllViews(HINT_REFILL);
}
