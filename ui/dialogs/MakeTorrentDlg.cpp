/*
 * Lets the user name the output file, tracker and piece size for a torrent and hands the answers
 * to the torrent task. InstallTorrentDialog registers the question; a call to it builds a fresh
 * dialog, seeds it with the proposed file and copies the choices back after OK. A call from a
 * worker thread is queued to the window thread and waited for. The tracker history is read from
 * the wxConfig profile when the dialog opens and rewritten at OK, before the dialog ends.
 */
#include "ui/dialogs/MakeTorrentDlg.h"

#include "media/TorrentBuilder.h"
#include "tasks/UpdateTasks.h"
#include "ui/dialogs/ToolDialogs.h"
#include "foundation/TextUtils.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <chrono>
#include <future>
#include <memory>
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/thread.h>

namespace {

// A row's position in the table is also its index in the piece size choice, so adding or moving a
// row changes both together.
struct PieceSize {
    const char* text;
    uint32_t bytes;
};
// The first row is preselected when the dialog opens and is the fallback in OnOK, so it should
// stay equal to the header's default of 262144.
constexpr PieceSize kPieceSizes[] = {{"256 KB", 262144}, {"512 KB", 524288}, {"1024 KB", 1048576}};

const wxString kHistorySection = "TrackerURL";
}  // namespace

CMakeTorrentDialog::CMakeTorrentDialog(wxWindow* parent) : CAniDialog(parent) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_output = new CPathField(this, 1101, "Output file", false, "Torrent Files (*.torrent)|*.torrent|All Files (*.*)|*.*");
    m_trackerBox = new wxComboBox(this, 1179, "", wxDefaultPosition, wxSize(360, -1));
    m_pieceBox = new wxChoice(this, 1182);
    for (const PieceSize& p : kPieceSizes) m_pieceBox->Append(p.text);
    for (auto [label, control] : {std::pair<const char*, wxWindow*>{"Output file", m_output},
                                  {"Tracker URL", m_trackerBox},
                                  {"Block size", m_pieceBox}}) {
        sizer->Add(new wxStaticText(this, wxID_ANY, label), 0, wxLEFT | wxRIGHT | wxTOP, 8);
        sizer->Add(control, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    }
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    auto* ok = new wxButton(this, wxID_OK, "OK");
    row->Add(ok, 0, wxRIGHT, 6);
    row->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    sizer->Add(row, 0, wxEXPAND | wxALL, 8);
    ok->SetDefault();
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &CMakeTorrentDialog::OnOK, this, wxID_OK);
}

bool CMakeTorrentDialog::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_NEW, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                           "Make Torrent");
    m_output->SetPath(m_outputFile);
    LoadHistory();
    m_pieceBox->SetSelection(0);
    return true;
}

void CMakeTorrentDialog::LoadHistory() {
    m_trackerBox->Clear();
    wxConfigBase* cfg = wxConfigBase::Get();
    if (!cfg) return;
    // Reading stops at the first empty entry, so the numbered keys must have no gaps; SaveHistory
    // writes them from 0 upward for that reason.
    for (size_t i = 0; i < kHistorySize; ++i) {
        wxString url;
        cfg->Read(kHistorySection + wxString::Format("/URL%d", int(i)), &url, "");
        if (url.empty()) break;
        m_trackerBox->Append(url);
    }
    wxString last;
    cfg->Read(kHistorySection + "/URL", &last, "");
    // The match is case-sensitive, as paths in a URL may be. A last URL that is not in the list,
    // or an empty one, is put in as plain text instead.
    const int at = m_trackerBox->FindString(last, true);
    if (at != wxNOT_FOUND) m_trackerBox->SetSelection(at);
    else m_trackerBox->SetValue(last);
}

void CMakeTorrentDialog::SaveHistory() {
    wxConfigBase* cfg = wxConfigBase::Get();
    if (!cfg) return;
    const wxString current = ToWx(m_tracker);
    // The new list is the current URL followed by the box's entries without it: A, B, C with B
    // used becomes B, A, C. With ten entries and a new URL, the tenth drops out. An empty URL is
    // not listed but is still stored as the last one, so the field opens empty next time.
    std::vector<wxString> list;
    if (!current.empty()) list.push_back(current);
    for (unsigned i = 0; i < m_trackerBox->GetCount() && list.size() < kHistorySize; ++i)
        if (m_trackerBox->GetString(i) != current) list.push_back(m_trackerBox->GetString(i));
    for (size_t i = 0; i < kHistorySize; ++i) {
        const wxString key = kHistorySection + wxString::Format("/URL%d", int(i));
        // Keys past the end of a shorter list are deleted, otherwise LoadHistory would read stale
        // entries after the new ones.
        if (i < list.size()) cfg->Write(key, list[i]);
        else cfg->DeleteEntry(key);
    }
    cfg->Write(kHistorySection + "/URL", current);
    cfg->Flush();
}

void CMakeTorrentDialog::OnOK(wxCommandEvent&) {
    std::string output, tracker;
    // Both fields are taken before a member or the profile changes, so a refused text leaves
    // everything as it was and the dialog open.
    if (!m_output->TakeSharedPath(output) || !TakeTypedText(m_trackerBox, "Tracker URL", tracker)) return;
    if (TrimBlanks(output).empty())
        return (void)RefuseTyped("Output file: no file given: name the torrent file to make.", m_output->m_text);
    m_outputFile = output;
    m_tracker = tracker;
    // With no selection the index is -1, and the range check then picks row 0, which is 262144
    // bytes.
    const int at = m_pieceBox->GetSelection();
    m_pieceSize = kPieceSizes[at >= 0 && at < int(std::size(kPieceSizes)) ? at : 0].bytes;
    // Must follow the assignment of m_tracker, which SaveHistory reads as the current URL.
    SaveHistory();
    EndDialog(wxID_OK);
}

void InstallTorrentDialog(wxWindow* parent) {
    InstallTorrentBuilder<CTorrentBuilder>();
    GetTorrentTaskHooks().ask = [parent](const std::string&, TorrentChoice& choice) {
        auto ask = [parent, &choice] {
            CMakeTorrentDialog dlg(parent);
            dlg.m_outputFile = choice.outputFile;
            if (dlg.ShowModal() != wxID_OK || dlg.m_outputFile.empty()) return false;
            choice.outputFile = dlg.m_outputFile;
            choice.tracker = dlg.m_tracker;
            choice.pieceLength = dlg.m_pieceSize;
            return true;
        };
        // On the window thread the dialog runs directly: waiting here for a queued call would
        // block the very loop that has to run it.
        if (wxIsMainThread()) return ask();
        if (!wxTheApp) return false;
        // The task waits while the window thread shows the dialog; a program
        // that ends meanwhile answers "cancelled".
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> result = answer->get_future();
        wxTheApp->CallAfter([ask, answer] { answer->set_value(ask()); });
        while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
            if (!wxTheApp || !wxTheApp->IsMainLoopRunning()) return false;
        return result.get();
    };
}
