#pragma once
// The access password's two windows. Neither logs nor shows a typed text.
//
// CChangePassword: old, new and confirmation (password edits). OK with a
// confirmation that differs from the new text (byte for byte) says so,
// empties both and stays open; otherwise the document changes the password
// (its MD5 in [PASSWORD] ShutDown of nimbarcheck.ini) when the old text is
// right, says whether it did, and closes.
//
// CTextEntryDlg: "Please enter password" with an entry, OK (enabled only
// while the entry holds text) and Cancel; Escape and closing count as
// Cancel. Window thread only.
#include "ui/dialogs/DialogBase.h"

#include <string>

class wxButton;
class wxTextCtrl;

class CChangePassword : public CAniDialog {
public:
    explicit CChangePassword(wxWindow* parent);
    bool OnInitDialog() override;

private:
    void OnOk();
    wxTextCtrl* m_old = nullptr;
    wxTextCtrl* m_new = nullptr;
    wxTextCtrl* m_confirm = nullptr;
};

class CTextEntryDlg : public wxDialog {
public:
    CTextEntryDlg(wxWindow* owner, const std::string& prompt);
    // The entry's text when the window closed.
    const std::string& GetText() const { return m_text; }

private:
    void Finish(int code);
    wxTextCtrl* m_entry = nullptr;
    wxButton* m_ok = nullptr;
    std::string m_text;
};
