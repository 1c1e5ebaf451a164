#pragma once
// The main frame's commands whose work lies below the windows: the new-CSV
// check, the reports, the update item of the Help menu and the hidden
// commands of the maintenance jobs. Each runs on the window thread, queues
// its task (or moves a time the scheduler reads) and returns at once.
#include <string>

// "Check for new CSVs": the scheduler's next new-CSV check becomes now, so
// its next tick queues the check while checking is switched on. With Shift
// and Ctrl held the enabled sites' last check times are emptied first, so
// that the check asks every site for all its CSVs.
void GetNewCSVs(bool shiftAndCtrl);

// "Make HTML report": "Making report", or with Shift "Making report (spec)"
// (the CSV report). The task asks for its file.
void QueueCollectionReport(bool csv);

// The update item of the Help menu: its text for the update state, and its
// command (a check while nothing newer is known, the download while one is
// offered, nothing once it is downloaded).
std::string NewVersionMenuText();
void RunNewVersionCommand();

// The hidden commands.
// Ctrl+Shift+Alt+S: a move note for every online collection in the own sync
// file, to the folder it already has.
void SyncAllCollections();
// Ctrl+Shift+Alt+I: the automatic leech choice for the first network.
void RunFindIdleForFirstNetwork();
