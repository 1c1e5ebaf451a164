/*
 * Wraps the toolkit's multi-file open dialog: picked names get the default extension, are checked
 * when OK is pressed and reach the caller in Windows form. The OK handler and the code that runs
 * after the dialog closes take the same steps, so a file is judged by the same rules both times.
 * Only the handler tells the user why a file is refused; the second pass drops it silently.
 */
#include "ui/dialogs/OpenFilesDlg.h"

#include "platform/Encoding.h"
#include "platform/Paths.h"
#include "ui/dialogs/TypedText.h"

#include <filesystem>
#include <system_error>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

namespace {

std::vector<std::string> ChosenPaths(const wxFileDialog& dlg, const std::string& extension) {
    wxArrayString picked;
    dlg.GetPaths(picked);
    std::vector<std::string> out;
    for (const wxString& p : picked) out.push_back(WithDefaultExtension(std::string(p.utf8_str()), extension));
    return out;
}

// A folder, a missing file and a failed query all give false; the error_code form reports a
// failure without throwing.
bool IsFile(const std::string& nativePath) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(nativePath), ec);
}

}  // namespace

std::string WithDefaultExtension(const std::string& nativePath, const std::string& extension) {
    const size_t slash = nativePath.rfind('/');
    const std::string name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
    // Only the part after the last slash is looked at: with "csv", "/a.b/list" becomes
    // "/a.b/list.csv", while "list." and ".list" already hold a dot and stay as they are.
    if (extension.empty() || name.empty() || name.find('.') != std::string::npos) return nativePath;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(nativePath), ec)) return nativePath;
    return nativePath + "." + extension;
}

std::vector<std::string> AskFilesToOpen(wxWindow* parent, const wxString& title, const wxString& wildcard,
                                        const std::string& defaultExtension) {
    wxFileDialog dlg(parent, title, wxEmptyString, wxEmptyString, wildcard, wxFD_OPEN | wxFD_MULTIPLE);
    // The dialog's OK: a file that is not there keeps it open.
    const std::string field(title.utf8_string());
    auto sharedForm = [&field](const std::string& native, std::string& win, std::string& why) {
        return TypedPathForm(wxString::FromUTF8(native), field, win, why) && !win.empty();
    };
    dlg.Bind(
        wxEVT_BUTTON,
        [&dlg, &defaultExtension, &sharedForm](wxCommandEvent& e) {
            for (const std::string& p : ChosenPaths(dlg, defaultExtension)) {
                std::string win, why;
                if (!IsFile(p)) why = "The file \"" + p + "\" does not exist.";
                else if (!sharedForm(p, win, why)) why = plat::Cp1252ToUtf8(why);
                if (!why.empty()) {
                    wxMessageBox(wxString::FromUTF8(why), dlg.GetTitle(), wxOK | wxICON_WARNING, &dlg);
                    return;
                }
            }
            e.Skip();
        },
        wxID_OK);
    if (dlg.ShowModal() != wxID_OK) return {};
    std::vector<std::string> files;
    // The handler keeps no result, so the names are read again; a file deleted since then is left
    // out.
    for (const std::string& p : ChosenPaths(dlg, defaultExtension)) {
        std::string win, why;
        if (IsFile(p) && sharedForm(p, win, why)) files.push_back(win);
    }
    return files;
}
