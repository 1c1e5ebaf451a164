/*
 * Two password windows: one changes the access password through the document, the other collects a
 * single password for its caller. In each, Enter and the OK button lead to one method, which reads
 * the fields through TakeTypedText and leaves the window open when a text is refused. The entry
 * window's caller fetches the text with GetText after the window has closed.
 */
#include "ui/dialogs/PasswordDlg.h"

#include "ui/dialogs/ScreenFit.h"
#include "foundation/UserInteraction.h"
#include "model/NimbarCheckDoc.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// With no UserInteraction installed the message is dropped and the caller carries on.
void Say(const std::string& text) {
    if (UserInteraction* ui = GetUserInteraction()) ui->MessageBox(text, "NimbarCheck", MB_OK);
}

}  // namespace

CChangePassword::CChangePassword(wxWindow* parent) : CAniDialog(parent) {
    SetName("password");
    auto* grid = new wxFlexGridSizer(2, 6, 8);
    auto add = [&](const char* label, const char* name) {
        grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        // Without wxTE_PROCESS_ENTER the field would not send the Enter event bound below.
        auto* edit = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                                    wxTE_PASSWORD | wxTE_PROCESS_ENTER);
        edit->SetName(name);
        edit->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { OnOk(); });  // Enter presses OK
        grid->Add(edit, 1, wxEXPAND);
        return edit;
    };
    m_old = add("Old password", "old");
    m_new = add("New password", "new");
    m_confirm = add("Confirm new password", "confirm");
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 0, wxEXPAND | wxALL, 10);
    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, "OK");
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
    buttons->Realize();
    ok->SetDefault();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(top);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
}

bool CChangePassword::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_TIP, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                           "Change Password");
    m_old->SetFocus();
    return false;
}

void CChangePassword::OnOk() {
    // A password the files cannot hold is refused, never taken as an empty one.
    std::string oldText, newText, confirmText;
    // The chain stops at the first refused field, so the user deals with one at a time and nothing
    // is compared yet.
    if (!TakeTypedText(m_old, "Old password", oldText, true) || !TakeTypedText(m_new, "New password", newText, true) ||
        !TakeTypedText(m_confirm, "Confirm new password", confirmText, true))
        return;
    // Tested before the document is asked, so a mistyped confirmation costs no attempt. The old
    // password stays in its field for the retry.
    if (confirmText != newText) {
        Say("The passwords you typed does not match\nType new password in both text boxes");
        m_new->Clear();
        m_confirm->Clear();
        m_new->SetFocus();
        return;
    }
    // The password left as it was (all three fields as they opened, empty,
    // or the old one typed again) writes nothing.
    if (newText == oldText) return EndModal(wxID_OK);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // The new password is the first argument, the old one the second. Without a document `changed`
    // is false, as after a refused change.
    const bool changed = doc && doc->ChangePassword(newText, oldText);
    Say(changed ? "Password has been changed" : "Old password is incorrect");
    EndModal(wxID_OK);
}

CTextEntryDlg::CTextEntryDlg(wxWindow* owner, const std::string& prompt)
    : wxDialog(owner, wxID_ANY, "NimbarCheck", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    SetName("passwordentry");
    AnswerReturnWithDefaultButton(this);
    KeepOnScreen(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, ToWx(prompt), wxDefaultPosition,
                              wxSize(234, -1), wxST_NO_AUTORESIZE),
             0, wxALL, 6);
    m_entry = new wxTextCtrl(this, 11, wxEmptyString, wxDefaultPosition, wxSize(229, -1),
                             wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    m_entry->SetName("entry");
    top->Add(m_entry, 0, wxLEFT | wxRIGHT, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_ok = new wxButton(this, wxID_OK, "OK");
    buttons->Add(m_ok, 0, wxRIGHT, 7);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 6);
    SetSizerAndFit(top);
    m_ok->SetDefault();
    // The field opens empty, so OK starts disabled; the handler below enables it at the first
    // character and disables it again when the field is emptied.
    m_ok->Disable();
    m_entry->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { m_ok->Enable(!m_entry->IsEmpty()); });
    // Enter arrives here without passing through the button, so the disabled state has to be
    // tested or an empty entry could be confirmed.
    m_entry->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        if (m_ok->IsEnabled()) Finish(wxID_OK);
    });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_OK); }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Finish(wxID_CANCEL); });
    CentreOnParent();
    m_entry->SetFocus();
}

// A refused text returns before EndModal and the window stays. Cancel skips the reading, so what
// was typed is not copied to m_text.
void CTextEntryDlg::Finish(int code) {
    if (code == wxID_OK && !TakeTypedText(m_entry, "Password", m_text, true)) return;
    EndModal(code);
}

// True means the window was closed with OK. That includes an unchanged password and one the
// document refused, since OnOk ends with wxID_OK after either message.
bool RunSetPasswordDialog(wxWindow* parent) {
    CChangePassword dlg(parent);
    return dlg.ShowModal() == wxID_OK;
}
