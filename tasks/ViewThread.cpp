#include "tasks/ViewThread.h"

#include <memory>

void RunViewThreadCall(const ViewMessage& m) {
    auto call = std::static_pointer_cast<ViewThreadCall>(m.data);
    if (!call || call->done || !call->fn) return;
    call->fn();
    call->done = true;
}

void RunOnViewThread(std::function<void()> fn) {
    if (!fn) return;
    auto call = std::make_shared<ViewThreadCall>();
    call->fn = std::move(fn);
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_PROGRESS;
        m.wParam = PROG_RUN_ON_VIEW_THREAD;
        m.data = call;
        sink->Send(m);  // returns once the view has handled it
    }
    if (!call->done) {
        call->fn();
        call->done = true;
    }
}
