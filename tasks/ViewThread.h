#pragma once
// Hands a change of a shared record (a collection's counts and sizes) from a
// worker to the window thread, where the views read those records: the call
// goes through the view sink's one queue to the window thread (after what
// the worker posted before) and the worker goes on once it has run. Without
// a view that runs it (no sink, a sink without a window thread, a closed
// window), the worker runs the change itself: nobody reads the record on a
// window thread then.
#include <functional>

void RunOnViewThread(std::function<void()> fn);
// The same without waiting: the change runs on the window thread after what
// the worker posted before, and the worker goes on at once.
void PostToViewThread(std::function<void()> fn);
