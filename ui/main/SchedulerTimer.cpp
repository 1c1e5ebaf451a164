/*
 * Passes each timer event on to the scheduler's Tick.
 */
#include "ui/main/SchedulerTimer.h"

#include "tasks/Scheduler.h"

CSchedulerTimer::CSchedulerTimer() {
    m_timer.SetOwner(this);
    Bind(wxEVT_TIMER, [](wxTimerEvent&) { GetScheduler().Tick(); }, m_timer.GetId());
}

CSchedulerTimer::~CSchedulerTimer() { m_timer.Stop(); }

// If already running, the timer starts its ten seconds afresh.
void CSchedulerTimer::Start() { m_timer.Start(10000); }

void CSchedulerTimer::Stop() { m_timer.Stop(); }
