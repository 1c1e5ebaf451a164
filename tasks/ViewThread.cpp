#include "tasks/ViewThread.h"

#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"

void PostToViewThread(std::function<void()> fn) {
    if (!fn) return;
    if (ViewSink* sink = GetViewSink()) sink->PostCall(std::move(fn));
    else fn();
}

void PostToRecord(CCollectionInfo& c, std::function<void(CCollectionInfo&)> change) {
    if (!change) return;
    // `keep` holds a shared record until the change ran. A reload meanwhile
    // put a new record in its place: the change goes to that one, the record
    // the list shows (none when the collection is gone).
    PostToViewThread([keep = c.weak_from_this().lock(), record = &c, change = std::move(change)] {
        CollectionPtr now = keep;
        if (keep && keep->dropped) {
            CNimbarCheckDoc* doc = GetNimbarDoc();
            now = doc ? doc->CurrentRecord(keep) : nullptr;
            if (!now) return;
        }
        CCollectionInfo& target = now ? *now : *record;
        RecordLock lock = target.LockRecord();
        change(target);
    });
}
