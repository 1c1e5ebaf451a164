#pragma once
// Hands a change of a shared record (a collection's counts and sizes) from a
// worker to the window thread, where the views read those records: the call
// goes through the view sink's one queue to the window thread, after what
// the worker posted before, and the worker goes on at once. Without a view
// that runs it (no sink, a sink without a window thread, a closed window),
// the worker runs the change itself: nobody reads the record on a window
// thread then. A worker reads a record under its lock (LockRecord).
#include <functional>

class CCollectionInfo;

void PostToViewThread(std::function<void()> fn);

// A change of the record, run on the window thread under the record's lock;
// the record stays alive until the change ran. When a reload has replaced
// the record by then, the change goes to the new record of that collection. The worker does not read the
// record back for what it posted: it keeps its own copy of the value.
void PostToRecord(CCollectionInfo& collection, std::function<void(CCollectionInfo&)> change);
