#pragma once
// The make-torrent dialog: output file, tracker URL (the last ten in the
// user's profile, section "TrackerURL": "URL0".."URL9", the last used "URL")
// and piece size. The torrent task asks from its worker thread; the dialog
// shows on the window thread while the task waits.
#include "ui/dialogs/DialogBase.h"

#include <cstdint>
#include <string>
#include <vector>

class CPathField;
class wxChoice;
class wxComboBox;

class CMakeTorrentDialog : public CAniDialog {
public:
    explicit CMakeTorrentDialog(wxWindow* parent);
    bool OnInitDialog() override;

    static constexpr size_t kHistorySize = 10;

    // In: the proposed output file. Out: the choices.
    std::string m_outputFile;
    std::string m_tracker;
    uint32_t m_pieceSize = 262144;

    CPathField* m_output;
    wxComboBox* m_trackerBox;
    wxChoice* m_pieceBox;

private:
    void LoadHistory();
    void SaveHistory();
    void OnOK(wxCommandEvent&);
};

// Makes the torrent task ask through the dialog (parent: `parent`) and build
// with the program's torrent builder.
void InstallTorrentDialog(wxWindow* parent);
