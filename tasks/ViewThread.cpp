#include "tasks/ViewThread.h"

#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"

void PostToViewThread(std::function<void()> fn) {
    if (!fn) return;
    if (ViewSink* sink = GetViewSink()) sink->PostCall(std::move(fn));
    else fn();
}

void PostToRecord(CCollectionInfo& c, std::function<void(CCollectionInfo&)> change) {
    if (!change) return;
    // `keep` holds a shared record until the change ran.
    PostToViewThread([keep = c.weak_from_this().lock(), record = &c, change = std::move(change)] {
        RecordLock lock = record->LockRecord();
        change(*record);
    });
}
