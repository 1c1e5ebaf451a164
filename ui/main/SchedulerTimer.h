#pragma once
// The scheduler's tick on the window thread: every 10 seconds once started,
// until stopped or destroyed.
#include <wx/event.h>
#include <wx/timer.h>

class CSchedulerTimer : public wxEvtHandler {
public:
    CSchedulerTimer();
    ~CSchedulerTimer() override;
    void Start();
    void Stop();
    bool IsRunning() const { return m_timer.IsRunning(); }

private:
    wxTimer m_timer;
};
