#include "tasks/TaskWiring.h"

#include <memory>
#include <utility>

#include "tasks/FileOpTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/LeechManager.h"
#include "tasks/LeechStartList.h"
#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "tasks/MarkedCollections.h"
#include "tasks/QueuedOperations.h"
#include "tasks/TaskBodies.h"

void InstallTaskWiring()
{
    // A collection that takes another CSV says so in the log, once per change.
    GetModelHooks().logCSVChanged = [](CCollectionInfo& c, const std::string& oldCsv, const std::string& newCsv) {
        LogCSVChanged(c, oldCsv, newCsv);
    };

    // After a hunt with leech-after, each collection that may be leeched
    // starts its leech on its own network.
    AutoUpdateLeechStarter() = [](const CollectionPtr& c) {
        if (!c)
            return;
        const std::string network = c->GetEffectiveLeechNetwork();
        if (CanLeechCollection(*c, network))
            StartLeechCollection(network, *c, c->priority, false);
    };
}
