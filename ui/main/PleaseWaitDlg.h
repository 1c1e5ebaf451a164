#pragma once
// "Please wait": a small modal dialog with a progress bar, shown while the
// window thread walks a list of collections before the list fill shows the
// leech history (refresh the last-download time) or the collections that
// need a check (refresh the file count and the CSV path of online ones).
// The walk runs once, right after the dialog is shown; the dialog then
// closes by itself. Records without a folder path are skipped but counted.
#include <functional>
#include <memory>
#include <vector>
#include <wx/dialog.h>
#include <wx/timer.h>

class CCollectionInfo;
class wxGauge;

// The walk: re-reads each record as the switches say and moves the bar
// (0 to 100) through `setPos`: at 0, at every step-th record (step = N / 100,
// at least 1) and at 100 when done.
void PleaseWaitWalk(const std::vector<std::shared_ptr<CCollectionInfo>>& collections, bool refreshLastDownload,
                    bool refreshCounts, const std::function<void(int)>& setPos);

class CPleaseWaitDlg : public wxDialog {
public:
    explicit CPleaseWaitDlg(wxWindow* parent);

    std::vector<std::shared_ptr<CCollectionInfo>> collections;
    bool refreshLastDownload = false;
    bool refreshCounts = false;

private:
    void OnTimer(wxTimerEvent&);
    wxGauge* m_bar;
    wxTimer m_timer;
};
