#pragma once
// "Please wait": a small modal dialog with a progress bar, shown while the
// window thread walks a list of collections before the list fill shows the
// leech history (refresh the last-download time) or the collections that
// need a check (refresh the file count and the CSV path of online ones).
// The walk runs once, right after the dialog is shown; the dialog then
// closes by itself. Records without a folder path are skipped but counted.
#include <memory>
#include <vector>
#include <wx/dialog.h>
#include <wx/timer.h>

class CCollectionInfo;
class wxGauge;

class CPleaseWaitDlg : public wxDialog {
public:
    explicit CPleaseWaitDlg(wxWindow* parent);

    std::vector<std::shared_ptr<CCollectionInfo>> collections;
    bool refreshLastDownload = false;
    bool refreshCounts = false;

    // The positions the bar took, in order (for the tests).
    std::vector<int> positions;

    // The walk itself (also run by the dialog's timer).
    void Walk();

private:
    void OnTimer(wxTimerEvent&);
    void SetPos(int pos);
    wxGauge* m_bar;
    wxTimer m_timer;
};
