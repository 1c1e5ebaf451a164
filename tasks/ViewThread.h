#pragma once
// Hands a change of a shared record (a collection's counts and sizes) from a
// worker to the window thread, where the views read those records: the
// worker sends MSG_PROGRESS with PROG_RUN_ON_VIEW_THREAD and a ViewThreadCall
// in ViewMessage::data and waits until the view ran it. Without a view that
// runs it (no sink, a sink that only records, a closed window), the worker
// runs the change itself: nobody reads the record on a window thread then.
#include <functional>

#include "foundation/ViewSink.h"

constexpr unsigned PROG_RUN_ON_VIEW_THREAD = 64;

struct ViewThreadCall {
    std::function<void()> fn;
    bool done = false;  // set by the view once it ran `fn`
};

// The view's side: runs the call of `m` (a PROG_RUN_ON_VIEW_THREAD message).
void RunViewThreadCall(const ViewMessage& m);
// The worker's side: runs `fn` on the window thread through the view sink
// and returns when it has run (there or, without a view, here).
void RunOnViewThread(std::function<void()> fn);
