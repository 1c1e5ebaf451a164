/*
 * Pairs missing-list files with online collections by the trigger in the file name and returns the
 * pairs with an output folder. LoadLists adds the rows, and m_paired holds one entry for each list
 * row, null when the row must not be returned. Rows and entries are added and removed together,
 * since PressOk and RemoveRow use the same index for both. PressOk checks the folder first and
 * then builds the two result vectors in parallel.
 */
#include "ui/dialogs/MassFillDlg.h"

#include "filelists/CsvList.h"
#include "foundation/FileUtils.h"
#include "foundation/TextHelpers.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Paths.h"
#include "ui/dialogs/CellColourList.h"
#include "ui/dialogs/OpenFilesDlg.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <filesystem>
#include <wx/dirdlg.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

const wxColour kRedBack(255, 0, 0);

}  // namespace

CMassFillDlg::CMassFillDlg(wxWindow* parent) : CAniDialog(parent) {
    // The folder becomes the default here and reaches the edit field in OnInitDialog, so a caller
    // can still replace m_outputFolder in between.
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) m_outputFolder = doc->GetFillsFolder();
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, "Output path:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_folder = new wxTextCtrl(this, 1101, {}, wxDefaultPosition, wxSize(420, -1));
    row->Add(m_folder, 1, wxEXPAND);
    auto* browse = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxSize(40, -1));
    row->Add(browse, 0, wxLEFT, 4);
    top->Add(row, 0, wxEXPAND | wxALL, 10);
    m_list = new CCellColourList(this, 1029, wxSize(620, 260));
    m_list->AppendColumn("CSV", wxLIST_FORMAT_LEFT, 330);
    m_list->AppendColumn("Trigger", wxLIST_FORMAT_LEFT, 200);
    m_list->AppendColumn("Size", wxLIST_FORMAT_LEFT, 80);
    top->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* load = new wxButton(this, 1000, "Load CSVs");
    buttons->Add(load);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    top->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(top);

    load->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnLoad(); });
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The field holds a Windows-form path, while the folder picker needs the native one;
        // TypedPathForm turns the choice back below.
        wxDirDialog dlg(this, "Output path", wxString::FromUTF8(plat::NativePath(FromWx(m_folder->GetValue()))));
        if (dlg.ShowModal() != wxID_OK) return;
        std::string chosen, why;
        // A chosen folder without a form the field can hold is refused with the reason, and the
        // text already typed stays.
        if (!TypedPathForm(dlg.GetPath(), "Output path", chosen, why)) return (void)RefuseTyped(why, m_folder);
        if (!chosen.empty()) m_folder->SetValue(ToWx(AddTrailingBackslash(chosen)));
    });
    // Activating a row, by double click or Enter, removes it.
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { RemoveRow(e.GetIndex()); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressOk(); }, wxID_OK);
}

bool CMassFillDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_COPY, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                           "Mass fill");
    m_folder->ChangeValue(ToWx(m_outputFolder));
    return true;
}

void CMassFillDlg::OnLoad() {
    LoadLists(AskFilesToOpen(this, "Load CSVs", "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*", "csv"));
}

void CMassFillDlg::LoadLists(const std::vector<std::string>& paths) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    for (const std::string& path : paths) {
        // Without a backslash the whole path is the file name. From "C:\in\ABC_Miss_12.csv" this
        // yields "ABC_Miss_12.csv", and the part before the first underscore, "ABC", is looked up
        // as the trigger. The text after that underscore is not checked.
        const std::string fileName = path.substr(path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\') + 1);
        const auto bar = fileName.find('_');
        CollectionPtr c = (bar != std::string::npos && doc) ? doc->FindCollectionByName(fileName.substr(0, bar)) : nullptr;
        // Only online collections are stored in m_paired, so this drops a second list for one of
        // those. Repeated lists of offline or unknown collections each get their own red row.
        if (c && std::find(m_paired.begin(), m_paired.end(), c) != m_paired.end()) continue;
        const bool paired = c && c->state == COLL_ONLINE;
        const std::string trigger = !c ? "Not found - must have format TRIGGER_Miss_XX.csv"
                                    : paired ? c->GetName()
                                             : c->GetName() + " - Offline";
        const long row = m_list->AppendRow({ToWx(path), ToWx(trigger), ToWx(FormatFileSizeText(path))});
        // The list and the trigger white on red; the size as any other.
        if (!paired)
            for (int column : {0, 1}) m_list->SetCellColours(row, column, *wxWHITE, kRedBack);
        // Pushed for unpaired rows too, as null, so that entry n keeps belonging to row n.
        m_paired.push_back(paired ? c : nullptr);
    }
}

void CMassFillDlg::RemoveRow(long row) {
    // An index outside the list is ignored; it would otherwise erase past the end of m_paired.
    if (row < 0 || row >= m_list->GetItemCount()) return;
    m_list->RemoveRow(row);
    m_paired.erase(m_paired.begin() + row);
}

void CMassFillDlg::PressOk() {
    // The copies go into the folder typed, never into one made from nothing.
    std::string folder;
    // The folder is settled before the old results are cleared, so a refusal leaves them untouched
    // and the dialog open.
    if (!TakeTypedPath(m_folder, "Output path", folder)) return;
    if (folder.empty()) return (void)RefuseTyped("Output path: no folder given: name the folder for the copies.", m_folder);
    m_folder->ChangeValue(ToWx(folder));
    // Clearing first keeps a second press of OK from appending the same pairs again.
    m_collectionNames.clear();
    m_missingLists.clear();
    for (long row = 0; row < m_list->GetItemCount(); ++row) {
        if (!m_paired[static_cast<size_t>(row)]) continue;
        // The path is read back from the row's first cell, its only store. Both vectors grow in
        // the same pass, so m_missingLists[i] belongs to m_collectionNames[i]. With rows paired,
        // unpaired, paired, the results hold two entries, from rows 0 and 2.
        m_missingLists.push_back(FromWx(m_list->GetItemText(row, 0)));
        m_collectionNames.push_back(m_paired[static_cast<size_t>(row)]->GetName());
    }
    m_outputFolder = folder;
    // EndModal may be called only on a modal dialog; shown otherwise, the results are filled and
    // the window stays.
    if (IsModal()) EndModal(wxID_OK);
}

std::vector<std::string> CMassFillDlg::RowTexts(long row) const {
    return {FromWx(m_list->GetItemText(row, 0)), FromWx(m_list->GetItemText(row, 1)),
            FromWx(m_list->GetItemText(row, 2))};
}

bool CMassFillDlg::IsCellRed(long row, int column) const { return m_list->CellBackground(row, column) == kRedBack; }
