/*
 * Lets the user pick a saved trigger list and three filters, then hands them to
 * CompareTriggerList. The constructor gathers the lists once and fills the controls, OnInitDialog
 * adds the banner texts, and OK runs Compare, whose negative answer keeps the dialog open.
 */
#include "ui/dialogs/CompareTrigsDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "foundation/UserInteraction.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

// The folder name is joined on directly, so scriptFolder must end with a backslash. The lists are
// not looked for again while the dialog is open.
CCompareTrigsDlg::CCompareTrigsDlg(wxWindow* parent, const std::string& scriptFolder)
    : CAniDialog(parent), m_found(FindSavedTriggerLists(scriptFolder)), m_folder(scriptFolder + "SavedTrigs\\")
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(new wxStaticText(this, wxID_ANY, "Saved trigger list:"), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    m_lists = new wxComboBox(this, 1138, wxEmptyString, wxDefaultPosition, wxSize(280, -1), 0, nullptr,
                             wxCB_DROPDOWN | wxCB_READONLY);
    for (const SavedTriggerList& list : m_found)
        m_lists->Append(ToWx(list.title));
    if (!m_found.empty())
        m_lists->SetSelection(0);
    box->Add(m_lists, 0, wxEXPAND | wxALL, 10);
    m_mustBeOnline = new wxCheckBox(this, 1119, "Must be online");
    m_mustBeComplete = new wxCheckBox(this, 1024, "Must be complete");
    m_includeNotSetUp = new wxCheckBox(this, wxID_ANY, "Include not setup collections");
    // The boxes start from the option struct's own defaults, so a default changed there shows here
    // too.
    const TriggerCompareOptions defaults;
    m_mustBeOnline->SetValue(defaults.mustBeOnline);
    m_mustBeComplete->SetValue(defaults.mustBeComplete);
    m_includeNotSetUp->SetValue(defaults.includeNotSetUp);
    for (wxCheckBox* c : {m_mustBeOnline, m_mustBeComplete, m_includeNotSetUp})
        box->Add(c, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, "OK"));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
    buttons->Realize();
    box->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(box);
    // The event is not skipped, so the standard OK handling cannot close the dialog after a
    // refusal. An answer of 0 is no refusal and closes it.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (Compare() < 0) return;  // refused: the dialog stays open
        EndModal(wxID_OK);
    }, wxID_OK);
}

// The base call comes first: it sets the banner's fonts and colours and attaches it. The empty
// wxIcon leaves the banner without a picture.
bool CCompareTrigsDlg::OnInitDialog()
{
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(wxIcon(), "NimbarCheck", "Compare two trigger files\x99");
    return true;
}

int CCompareTrigsDlg::Compare()
{
    // A title the shared files cannot hold names no saved list: refused,
    // never taken as the empty title (which names the group "CompareList").
    std::string title;
    if (!TakeTypedText(m_lists, "Saved trigger list", title)) return -1;
    std::string path;
    // The list is found by its title, not by its position in the combo. There is no early exit, so
    // if two lists share a title the later one is used.
    for (const SavedTriggerList& list : m_found)
        if (list.title == title)
            path = list.path;
    // The box says what is missing: no saved list at all, or none by that name.
    if (path.empty())
        if (UserInteraction* ui = GetUserInteraction())
            ui->MessageBox(m_found.empty() ? "Error: there is no saved trigger list (#*.txt) in " + m_folder +
                                                 " to compare with."
                                           : "Error: there is no saved trigger list named \"" + title + "\" in " +
                                                 m_folder + ".");
    TriggerCompareOptions o;
    o.mustBeOnline = m_mustBeOnline->GetValue();
    o.mustBeComplete = m_mustBeComplete->GetValue();
    o.includeNotSetUp = m_includeNotSetUp->GetValue();
    return CompareTriggerList(path, title, o);
}

// ShowModal's result is not needed, because the comparison has already run inside the OK handler
// by the time it returns.
void RunCompareTriggersDialog(wxWindow* parent, const std::string& scriptFolder)
{
    CCompareTrigsDlg dialog(parent, scriptFolder);
    dialog.SetName("comparetriggers");
    dialog.ShowModal();
}
