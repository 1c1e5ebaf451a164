/*
 * Asks for a full leech, not just the CSV, on the record's effective network; null is ignored.
 */
#include "tasks/LeechStartList.h"

#include "tasks/LeechManager.h"

void StartAutoUpdateLeech(const CollectionPtr& collection) {
    if (!collection) return;
    const std::string network = collection->GetEffectiveLeechNetwork();
    if (CanLeechCollection(*collection, network))
        StartLeechCollection(network, *collection, collection->priority, false);
}
