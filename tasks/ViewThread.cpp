#include "tasks/ViewThread.h"

#include "foundation/ViewSink.h"

void RunOnViewThread(std::function<void()> fn) {
    if (!fn) return;
    if (ViewSink* sink = GetViewSink()) sink->Call(fn);
    else fn();
}

void PostToViewThread(std::function<void()> fn) {
    if (!fn) return;
    if (ViewSink* sink = GetViewSink()) sink->PostCall(std::move(fn));
    else fn();
}
