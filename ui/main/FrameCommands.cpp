/*
 * Carries out menu commands that hand their real work to other parts of the program. The two
 * exports share one helper that turns the list's visible state into header and row texts, and then
 * differ only in the writer they call. The reports and the update download are queued as tasks,
 * while the new-CSV check just moves a time that the scheduler compares with its clock. The update
 * item's text and its command both switch on UpdateState, so a new state value needs a case in
 * each.
 */
#include "ui/main/FrameCommands.h"

#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "links/Launcher.h"
#include "media/CollectionReports.h"
#include "media/ListExport.h"
#include "model/CollectionInfo.h"
#include "model/CsvSites.h"
#include "model/Networks.h"
#include "model/NimbarCheckDoc.h"
#include "platform/ProfileIni.h"
#include "tasks/FileOpTasks.h"
#include "tasks/LeechManager.h"
#include "tasks/MaintenanceJobs.h"
#include "tasks/Scheduler.h"
#include "tasks/TaskQueue.h"
#include "ui/main/CollectionView.h"
#include "ui/main/WxText.h"

namespace {
// The header texts and the rows of the exported columns, in screen order.
void ExportedView(const CCollectionList& list, std::vector<std::string>& headers,
                  std::vector<std::vector<std::string>>& rows) {
    // Headers and cells walk the same column list, so cell n of a row belongs to header n. Only
    // the headers are trimmed; cell texts go out as the list shows them.
    const std::vector<int> columns = ExportedColumns(list.layout.Order());
    for (int c : columns) headers.push_back(TrimBlanks(FromWx(list.HeaderText(c))));
    for (long r = 0; r < static_cast<long>(list.rows.size()); ++r) {
        std::vector<std::string> cells;
        for (int c : columns) cells.push_back(FromWx(list.CellText(r, c)));
        rows.push_back(std::move(cells));
    }
}
}  // namespace

// The leading :: on the writer call is needed, since the bare name would find this member function
// again.
void CCollectionView::ExportViewCSV() {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    ExportedView(*m_list, headers, rows);
    ::ExportViewCSV(headers, rows);
}

void CCollectionView::ExportView() {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    ExportedView(*m_list, headers, rows);
    ExportViewSpreadsheet(headers, rows, OpenWithDesktop);
}

// The site times are reset before the check is made due, so a tick that follows finds them already
// empty.
void GetNewCSVs(bool shiftAndCtrl) {
    if (shiftAndCtrl) {
        if (CNimbarCheckDoc* doc = GetNimbarDoc()) CCSVSites(doc->GetSettingsFolder() + "NB-csv-Reps.ini", false).ResetLastTimes();
    }
    CScheduler& scheduler = GetScheduler();
    scheduler.nextNewCsvCheck = scheduler.Now();
}

void QueueCollectionReport(bool csv) {
    auto request = std::make_unique<ReportRequest>();
    request->open = OpenWithDesktop;
    if (csv) _AfxBeginThread(MakeTask(DoMakeRapport, std::move(request)), "Making report (spec)");
    else _AfxBeginThread(MakeTask(DoMakeHTMLRapport, std::move(request)), "Making report");
}

std::string NewVersionMenuText() {
    switch (UpdateState.load()) {
    case 0: return "No info about new version - Check now";
    case 1: return "No new version available - Check again";
    case 2: return "New version available (" + GetOfferedVersion() + ") - Download and apply";
    case 3: return "New version available (" + GetOfferedVersion() + ") - Apply update";
    case -1: return "Error when checking for new version - Check again";
    default: return {};
    }
}

// State 3 has a menu text but lands in default here, so choosing the item then does nothing.
void RunNewVersionCommand() {
    switch (UpdateState.load()) {
    case -1:
    case 0:
    case 1:  // stamps the last check time and queues the check
        if (!StartUpdateCheck())
            AddLogLine("No update address is set: no update check (UpdateAddress of section [Web] in nimbarcheck.ini)");
        break;
    case 2: QueueMaintenanceTask(DoDownloadUpdate, "Downloading NMC update"); break;
    default: break;  // downloaded: the scheduler applies it once the queue is empty
    }
}

void SyncAllCollections() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    plat::ProfileWriteBatch batch;  // the sync file is written once
    for (const CollectionPtr& c : doc->collections)
        if (c && c->state == COLL_ONLINE) DoSayDone(c->GetName(), c->GetPath(), c->GetPath());
}

// Index 0 is read only after the count is known to be above zero.
void RunFindIdleForFirstNetwork() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->networks || doc->networks->GetCount() == 0) return;
    StartFindIdleModeCollection(doc->networks->GetNetworkName(0), true);
}
