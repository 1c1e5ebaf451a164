/*
 * Re-reads a list of records from a timer event while a gauge shows how far it got. Initialising
 * the dialog starts a one-shot timer, its handler runs the whole walk on the window thread, and
 * the modal loop then ends with 0. The public fields are read when the timer fires, so set them
 * before ShowModal.
 */
#include "ui/main/PleaseWaitDlg.h"

#include "ui/dialogs/ScreenFit.h"
#include "model/CollectionInfo.h"
#include "platform/ProfileIni.h"

#include <algorithm>
#include <wx/gauge.h>
#include <wx/sizer.h>

CPleaseWaitDlg::CPleaseWaitDlg(wxWindow* parent)
    : wxDialog(parent, 143, "Please wait", wxDefaultPosition, wxDefaultSize, wxCAPTION), m_timer(this, 1) {
    m_bar = new wxGauge(this, 1011, 100, wxDefaultPosition, wxSize(300, 20), wxGA_HORIZONTAL | wxGA_SMOOTH);
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(m_bar, 0, wxALL | wxEXPAND, 12);
    SetSizerAndFit(s);
    PlaceOnScreen(this);
    KeepOnScreen(this);
    Bind(wxEVT_TIMER, &CPleaseWaitDlg::OnTimer, this);
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& e) {
        e.Skip();
        m_timer.StartOnce(1);
    });
}

void PleaseWaitWalk(const std::vector<std::shared_ptr<CCollectionInfo>>& collections, bool refreshLastDownload,
                    bool refreshCounts, const std::function<void(int)>& setPos) {
    setPos(0);
    // 250 records give step 2 and a call at every second one, 125 in all; the position is capped
    // at 100.
    const size_t step = std::max<size_t>(1, collections.size() / 100);
    size_t seen = 0;
    int pos = 0;
    for (const auto& c : collections) {
        // Records without a folder path (not set up, not loaded) are skipped.
        if (c && c->state != COLL_NOT_SET_UP && c->state != COLL_NOT_LOADED) {
            RecordLock lock = c->LockRecord();
            // The first switch wins: with both set, counts are not read.
            if (refreshLastDownload) {
                c->ReadLastDownload();
            } else if (refreshCounts && c->state == COLL_ONLINE) {
                c->ReadCount();  // a count handed to the writer and not yet written read as memory holds it
                c->ReadCSVPath();
            }
        }
        if (seen % step == 0) setPos(std::min(++pos, 100));
        ++seen;
    }
    setPos(100);
}

void CPleaseWaitDlg::OnTimer(wxTimerEvent&) {
    Raise();
    PleaseWaitWalk(collections, refreshLastDownload, refreshCounts, [this](int pos) {
        m_bar->SetValue(pos);
        // Paints at once, since the walk keeps the event loop from doing it.
        m_bar->Update();
    });
    if (IsModal()) EndModal(0);
}
