#include "tasks/TaskWiring.h"

#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "tasks/LeechManager.h"

void InstallTaskWiring()
{
    // A collection that takes another CSV says so in the log, once per change.
    GetModelHooks().logCSVChanged = [](CCollectionInfo& c, const std::string& oldCsv, const std::string& newCsv) {
        LogCSVChanged(c, oldCsv, newCsv);
    };
}
