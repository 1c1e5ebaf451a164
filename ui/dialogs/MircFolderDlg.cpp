/*
 * Lets the user pick the IRC client's folder, by typing, browsing or taking a suggestion found in
 * the Wine prefixes under HOME. UpdateOk is the central check: it runs when the dialog opens and
 * when the path text changes, and sets both the OK button and the red line of explanation. The
 * text is converted to its shared form and trimmed before IsMircFolder judges it, in UpdateOk and
 * again at OK. RunMircFolderDialog wraps the whole exchange and changes the caller's folder only
 * after an accepted OK.
 */
#include "ui/dialogs/MircFolderDlg.h"

#include "foundation/TextUtils.h"
#include "model/MircFiles.h"
#include "platform/Paths.h"
#include "ui/dialogs/PathsDlg.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace fs = std::filesystem;

namespace {

// The error_code form returns false for a missing or unreadable path instead of throwing, so the
// search can probe places that may not exist.
bool IsFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// A folder that cannot be opened gives an empty list, and an error midway ends the walk with what
// was found so far. The order is whatever the file system gives; MircFolderSuggestions sorts its
// results later.
std::vector<fs::path> Subfolders(const fs::path& p) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        if (IsFolder(it->path())) out.push_back(it->path());
    return out;
}

// The special folders of one Wine prefix: per user the roaming and local
// application data, then the common application data and program files.
std::vector<fs::path> SpecialFolders(const fs::path& prefix) {
    // Only candidate paths are built here, without asking whether they exist;
    // MircFolderSuggestions drops the missing ones. Newer and older Windows folder names are both
    // listed because a prefix may have either.
    const fs::path c = prefix / "drive_c";
    std::vector<fs::path> out;
    for (const fs::path& user : Subfolders(c / "users"))
        for (const char* sub : {"AppData/Roaming", "Application Data", "AppData/Local", "Local Settings/Application Data"})
            out.push_back(user / sub);
    for (const char* sub : {"ProgramData", "users/Public/Application Data", "Program Files", "Program Files (x86)"})
        out.push_back(c / sub);
    return out;
}

}  // namespace

std::vector<std::string> MircFolderSuggestions() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    // The default prefix is added unchecked; if it is missing, none of its special folders passes
    // the test below.
    std::vector<fs::path> prefixes{fs::path(home) / ".wine"};
    for (const char* parent : {".local/share/wineprefixes", ".PlayOnLinux/wineprefix"})
        for (const fs::path& p : Subfolders(fs::path(home) / parent)) prefixes.push_back(p);
    // The set both sorts the suggestions and merges paths that become equal once upper-cased.
    std::set<std::string> found;
    for (const fs::path& prefix : prefixes)
        for (const fs::path& special : SpecialFolders(prefix)) {
            // Tested on the native path, before the upper-casing below changes its letters.
            if (!IsFolder(special)) continue;
            const std::string win = plat::WindowsPath(special.string());
            if (win.empty()) continue;  // no faithful Windows form
            // Only the part before the client folder is upper-cased: a path ending in "\Program
            // Files" gives one ending in "\PROGRAM FILES\mIRC".
            const std::string candidate = UpperAnsi(win) + "\\mIRC";
            if (IsMircFolder(candidate)) found.insert(candidate);
        }
    return {found.begin(), found.end()};
}

CPathToMircDlg::CPathToMircDlg(wxWindow* parent, const std::string& path) : CAniDialog(parent) {
    SetName("mircfolder");
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, "Path to mIRC:"), 0, wxLEFT | wxTOP, 8);
    m_path = AddFolderEdit(this, top, "path", "Path to mIRC");
    m_path->SetValue(ToWx(path));
    m_why = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_why->SetName("why");
    m_why->SetForegroundColour(*wxRED);
    m_why->Hide();
    top->Add(m_why, 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
    m_suggestionLabel = new wxStaticText(this, wxID_ANY, "Suggestions:");
    top->Add(m_suggestionLabel, 0, wxLEFT | wxTOP, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_suggestions = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(330, -1), 0, nullptr,
                                   wxCB_READONLY | wxCB_SORT);
    m_suggestions->SetName("suggestions");
    m_use = new wxButton(this, wxID_ANY, "Use");
    m_use->SetName("use");
    m_use->Disable();
    row->Add(m_suggestions, 1, wxRIGHT, 4);
    row->Add(m_use, 0);
    top->Add(row, 0, wxEXPAND | wxALL, 4);
    auto* buttons = new wxStdDialogButtonSizer;
    m_ok = new wxButton(this, wxID_OK, "OK");
    buttons->AddButton(m_ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(top);

    // Bound after the buttons exist, because UpdateOk uses m_ok. The initial SetValue above
    // therefore reaches no handler, and OnInitDialog makes the first UpdateOk call itself.
    m_path->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOk(); });
    m_suggestions->Bind(wxEVT_COMBOBOX,
                        [this](wxCommandEvent&) { m_use->Enable(m_suggestions->GetSelection() != wxNOT_FOUND); });
    m_use->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnUse(); });
    // A path that is no client folder ends the dialog as a Cancel; text the
    // shared files cannot hold is refused, naming the field and the
    // character, and the dialog stays open with it.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        std::string path;
        if (!TakeTypedPath(m_path, "Path to mIRC", path)) return;
        EndModal(IsMircFolder(TrimBlanks(path)) ? wxID_OK : wxID_CANCEL);
    }, wxID_OK);
}

bool CPathToMircDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_FOLDER_OPEN, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                           "Path to mIRC");
    for (const std::string& s : MircFolderSuggestions()) m_suggestions->Append(ToWx(s));
    if (m_suggestions->IsListEmpty()) {
        m_suggestions->Hide();
        m_use->Hide();
        m_suggestionLabel->Hide();
    }
    // A single suggestion is preselected, so "Use" works at once, but the path does not change
    // until it is pressed. With several, the user has to select one first.
    if (m_suggestions->GetCount() == 1) m_suggestions->SetSelection(0);
    // Selecting from code raises no wxEVT_COMBOBOX, so the button's state has to be set here by
    // hand.
    m_use->Enable(m_suggestions->GetSelection() != wxNOT_FOUND);
    UpdateOk();
    Layout();
    Fit();
    return true;
}

std::string CPathToMircDlg::GetPath() const {
    std::string path, why;
    return TypedPathForm(m_path->GetValue(), "Path to mIRC", path, why) ? TrimBlanks(path) : std::string();
}

void CPathToMircDlg::UpdateOk() {
    // Enabled while the path is a client folder, and while its text has no
    // form the shared files hold: OK then says why it is not taken.
    std::string path, why;
    const bool typed = TypedPathForm(m_path->GetValue(), "Path to mIRC", path, why);
    const bool client = typed && IsMircFolder(TrimBlanks(path));
    // Three cases: text without a shared form enables OK, so that pressing it can give the reason;
    // text with a form that is no client folder disables it; a client folder enables it.
    m_ok->Enable(!typed || client);
    // Why the folder's files are not taken, as the start says it: a file
    // saved as UTF-16, or one missing, empty or cut short.
    std::string said;
    // The files are looked at only for a non-blank path that failed the check, so a good or blank
    // path clears the line.
    if (typed && !client && !TrimBlanks(path).empty()) {
        const MircFolderLook look = LookAtMircFolder(TrimBlanks(path));
        if (!look.why.empty())
            said = look.why;
        else if (look.kind == MircFolderLook::Kind::Away && !look.file.empty())
            said = look.file + " is missing, empty or cut short";
    }
    if (m_why && FromWx(m_why->GetLabel()) != said) {
        m_why->SetLabel(ToWx(said));
        m_why->Wrap(FromDIP(420));
        // Showing or hiding the line changes the height needed, hence the new layout and fit.
        m_why->Show(!said.empty());
        Layout();
        Fit();
    }
}

void CPathToMircDlg::OnUse() {
    const int at = m_suggestions->GetSelection();
    if (at == wxNOT_FOUND) return;
    m_path->SetValue(m_suggestions->GetString(static_cast<unsigned>(at)));
    UpdateOk();
}

// On Cancel, or an OK on a path that is no client folder, the result is false and the caller's
// folder keeps its value. The path is read after ShowModal, while the dialog and its controls
// still exist.
bool RunMircFolderDialog(wxWindow* parent, std::string& folder) {
    CPathToMircDlg dlg(parent, folder);
    if (dlg.ShowModal() != wxID_OK) return false;
    folder = dlg.GetPath();
    return true;
}
