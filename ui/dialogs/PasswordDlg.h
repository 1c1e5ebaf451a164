#pragma once
// The access password's two windows (CChangePassword, CTextEntryDlg).
// Neither logs nor shows a typed text. Window thread only.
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
