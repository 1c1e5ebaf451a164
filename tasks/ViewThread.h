#pragma once
// Hands a change of a shared record (a collection's counts and sizes) from a
// worker to the window thread, where the views read those records: the call
// goes through the view sink's one queue to the window thread (after what
// the worker posted before) and the worker goes on once it has run. Without
// a view that runs it (no sink, a sink without a window thread, a closed
// window), the worker runs the change itself: nobody reads the record on a
// window thread then.
#include <functional>

class CCollectionInfo;

void RunOnViewThread(std::function<void()> fn);
// The same without waiting: the change runs on the window thread after what
// the worker posted before, and the worker goes on at once.
void PostToViewThread(std::function<void()> fn);

// Hands a change of the record to the window thread, where the views read
// it, without waiting; the record stays alive until the change ran. A task
// that reads the record again after such a change takes it on the window
// thread (RunOnViewThread), where the change has run by then.
void PostToRecord(CCollectionInfo& collection, std::function<void(CCollectionInfo&)> change);
