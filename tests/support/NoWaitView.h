#pragma once
// A view whose window thread never answers a caller that waits on it: a
// Send fails the test. Posted calls wait until the test serves
// them, as the window thread would later, in order.
#include "foundation/ViewSink.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class NoWaitView : public ViewSink {
public:
    intptr_t Send(const ViewMessage& m) override {
        ADD_FAILURE() << "a task waited on the window thread for message " << m.msg;
        return 0;
    }
    void Post(const ViewMessage& m) override {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(m);
    }
    void UpdateAllViews(int hint, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex);
        hints.push_back(hint);
    }
    void PostCall(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(std::move(fn));
    }
    // Runs the posted calls, and those they post, in order; their number.
    int Serve() {
        int served = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (pending.empty()) return served;
                fn = std::move(pending.front());
                pending.pop_front();
            }
            fn();
            ++served;
        }
    }
    // Forgets what waits, unserved.
    void Drop() {
        std::lock_guard<std::mutex> lock(mutex);
        pending.clear();
    }
    std::size_t Waiting() {
        std::lock_guard<std::mutex> lock(mutex);
        return pending.size();
    }

    std::vector<ViewMessage> posted;
    std::vector<int> hints;

private:
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
};
