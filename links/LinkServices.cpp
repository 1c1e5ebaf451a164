#include "links/LinkServices.h"

#include "links/Exclusion.h"
#include "links/NewCsvCheck.h"
#include "links/SelfUpdate.h"
#include "tasks/Scheduler.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskQueue.h"

void InstallLinkTaskBodies()
{
    TaskBodies& bodies = GetTaskBodies();
    bodies.queueNewCsvCheck = [] {
        _AfxBeginThread(MakeTask(GetAllLinks, std::make_unique<NewCsvCheckRequest>()), "Check for new CSVs");
        return true;
    };
    bodies.updateAddressSet = [] { return !GetUpdateFolderUrl().empty(); };
    // 2 a newer version is offered, 1 none, -1 the check failed.
    bodies.checkUpdateVersion = [](std::string& offered) {
        bool newer = false;
        if (!CheckUpdateVersionFile(newer))
            return -1;
        offered = GetOfferedVersion();
        return newer ? 2 : 1;
    };
    // The statistics address: the next one of the network and channel rules.
    bodies.nextStatsUrl = [] { return GetNextStatsURL(); };
    bodies.downloadUpdate = [] { return DownloadUpdatePackage(); };
    bodies.startDownloadedUpdate = [] { return StartDownloadedUpdate(); };
}
