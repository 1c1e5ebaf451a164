/*
 * Connects the link features to the hooks that the tasks call, and passes the web addresses of the
 * start-up file on to the code that uses them. The hooks fetch addresses when they run, not when
 * they are installed, so a later ReadWebAddresses still takes effect.
 */
#include "links/LinkServices.h"

#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "links/Exclusion.h"
#include "links/NewCsvCheck.h"
#include "links/SelfUpdate.h"
#include "model/CsvSites.h"
#include "platform/ProfileIni.h"
#include "tasks/Scheduler.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskQueue.h"

void InstallLinkTaskBodies()
{
    TaskBodies& bodies = GetTaskBodies();
    bodies.queueNewCsvCheck = [] {
        // The task owns a fresh request for each check. The hook answers true whatever the call
        // returns.
        _AfxBeginThread(MakeTask(GetAllLinks, std::make_unique<NewCsvCheckRequest>()), "Check for new CSVs");
        return true;
    };
    bodies.updateAddressSet = [] { return !GetUpdateFolderUrl().empty(); };
    // 2 a newer version is offered, 1 none, -1 the check failed.
    bodies.checkUpdateVersion = [](std::string& offered) {
        bool newer = false;
        // A failed check returns before `offered` is written, so the caller's text stays as it
        // was.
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

namespace {

// The folder address of a key, ending with "/"; "" when unset or refused.
std::string WebAddress(const char* key, const std::string& iniPath)
{
    const std::string value = TrimBlanks(plat::ProfileGetString("Web", key, "", iniPath));
    if (value.empty())
        return {};
    if (UrlOrigin(value).empty() || value.find_first_of(" \t\r\n\"") != std::string::npos) {
        AddLogLine(MakeRedText(std::string("The ") + key + " of section [Web] in nimbarcheck.ini is no http or https "
                               "address: it is not used"));
        return {};
    }
    // The closing "/" lets a file name be appended directly.
    return value.back() == '/' ? value : value + "/";
}

}  // namespace

void ReadWebAddresses(const std::string& mainIniPath)
{
    // A key that is missing or refused sets "", which clears an address set earlier.
    SetUpdateFolderUrl(WebAddress("UpdateAddress", mainIniPath));
    SetDefaultRepositoryBase(WebAddress("RepositoryAddress", mainIniPath));
}
