#include "tasks/TaskWiring.h"

#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "platform/ProfileIni.h"
#include "tasks/LeechManager.h"
#include "tasks/TaskQueue.h"

void InstallTaskWiring()
{
    // A task waiting for a folder's lock that another program holds stops
    // waiting when processing is stopped or the program closes: its change
    // is kept for later (and its caller told so), the task goes on to end.
    plat::SetProfileLockWaitStop([] { return TaskWorkStopped(); });
    // A task that waits for such a lock says so in the task list, while it waits.
    plat::SetProfileLockWaitNotice([](const std::string& folder) {
        SetRunningTaskStatus(folder.empty() ? std::string() : "waiting for the script to let go of " + folder);
    });
    // A collection that takes another CSV says so in the log, once per change.
    GetModelHooks().logCSVChanged = [](CCollectionInfo& c, const std::string& oldCsv, const std::string& newCsv) {
        LogCSVChanged(c, oldCsv, newCsv);
    };
}
