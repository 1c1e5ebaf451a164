// The one road from the workers to the window thread: a worker posts its
// progress and log notices without waiting, they arrive in order (a waiting
// progress value is replaced by a newer one of its kind), and a call or a
// question waits for everything posted before it.
#include "foundation/ViewSink.h"
#include "ui/main/WxBridge.h"
#include "tests/ui/WxTestSupport.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

ViewMessage Progress(unsigned code, const std::string& text = {}, intptr_t value = 0) {
    ViewMessage m;
    m.msg = MSG_PROGRESS;
    m.wParam = code;
    m.text = text;
    m.lParam = value;
    return m;
}

// True once `done` is set, without serving the window thread meanwhile.
bool EndsAlone(const std::atomic<bool>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done;
}

class BridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxtest::StartWx("bridge_tests"); }
    void SetUp() override {
        seen.clear();
        bridge.SetHandlers(
            [this](const ViewMessage& m) -> intptr_t {
                seen.push_back(std::to_string(m.wParam) + ":" + m.text + ":" + std::to_string(m.lParam));
                return 1;
            },
            [this](int hint, const std::string&) { seen.push_back("hint " + std::to_string(hint)); });
    }
    // Lives as long as the binary: the window thread may still hold a call
    // to serve it.
    static WxBridge bridge;
    std::vector<std::string> seen;
};
WxBridge BridgeTest::bridge;

TEST_F(BridgeTest, AWorkerPostsWithoutWaitingAndTheViewGetsTheNewestValueOfEachKindInOrder) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        bridge.Post(Progress(PROG_START));
        for (int i = 1; i <= 5000; ++i) {
            bridge.Post(Progress(PROG_TEXT, "Working " + std::to_string(i)));
            bridge.Post(Progress(PROG_POS, {}, i));
        }
        bridge.Post(Progress(PROG_STEP));  // counts: never replaced
        bridge.Post(Progress(PROG_STEP));
        bridge.Post(Progress(PROG_POS, {}, 7));
        bridge.UpdateAllViews(HINT_TASK_FINISHED);
        bridge.Post(Progress(PROG_END));
        done = true;
    });
    EXPECT_TRUE(EndsAlone(done)) << "the worker waited for the window thread";
    worker.join();
    EXPECT_TRUE(seen.empty()) << "nothing is handled on the worker";
    bridge.ServePending();
    EXPECT_EQ(seen, (std::vector<std::string>{"0::0", "3:Working 5000:0", "4::5000", "2::0", "2::0", "4::7",
                                              "hint 1255", "1::0"}));
}

TEST_F(BridgeTest, APostedChangeAndAQuestionComeAfterWhatWasPostedBefore) {
    std::atomic<bool> done{false};
    std::vector<std::string> order;
    std::thread worker([&] {
        bridge.Post(Progress(PROG_TEXT, "before the call"));
        bridge.PostCall([&] { seen.push_back("call"); });
        bridge.Post(Progress(PROG_TEXT, "before the question"));
        const intptr_t answer = bridge.RunOnWindowThread([&]() -> intptr_t {
            seen.push_back("question");
            return 6;
        });
        seen.push_back("answer " + std::to_string(answer));  // after the window thread let go
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < until) wxtest::Pump(5);
    worker.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"3:before the call:0", "call", "3:before the question:0", "question",
                                              "answer 6"}));
}

TEST_F(BridgeTest, PostsAreServedWhileAQuestionOfAWorkerIsOnScreen) {
    // The box a worker's question shows runs an event loop of its own: what
    // other workers post meanwhile reaches the window there, not after the
    // answer.
    std::atomic<bool> boxOpen{false};
    bool servedInsideTheBox = false;
    std::atomic<bool> done{false};
    std::thread asking([&] {
        bridge.RunOnWindowThread([&]() -> intptr_t {
            boxOpen = true;
            wxEventLoop box;
            wxTimer poll, limit;
            poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                if (!seen.empty() && seen.back() == "3:while the box is open:0") {
                    servedInsideTheBox = true;
                    box.Exit();
                }
            });
            limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { box.Exit(); });
            poll.Start(5);
            limit.StartOnce(60000);  // (only that the suite never hangs: the box closes once the post is served)
            box.Run();
            return 1;
        });
        done = true;
    });
    std::thread posting([&] {
        while (!boxOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bridge.Post(Progress(PROG_TEXT, "while the box is open"));
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done && std::chrono::steady_clock::now() < until) wxtest::Pump(5);
    posting.join();
    asking.join();
    EXPECT_TRUE(servedInsideTheBox);
}

TEST_F(BridgeTest, APostedChangeRunsOnTheWindowThreadInOrderAndIsNotLostWhenTheWindowCloses) {
    std::atomic<bool> done{false};
    std::vector<bool> onWindowThread;
    std::thread worker([&] {
        bridge.Post(Progress(PROG_TEXT, "before the change"));
        bridge.PostCall([&] {
            seen.push_back("change");
            onWindowThread.push_back(wxThread::IsMain());
        });
        bridge.Post(Progress(PROG_TEXT, "after the change"));
        done = true;
    });
    EXPECT_TRUE(EndsAlone(done)) << "the worker waited for the window thread";
    worker.join();
    EXPECT_TRUE(seen.empty());
    bridge.ServePending();
    EXPECT_EQ(seen, (std::vector<std::string>{"3:before the change:0", "change", "3:after the change:0"}));
    EXPECT_EQ(onWindowThread, std::vector<bool>{true});

    // A change still waiting when the window closes runs then; one posted
    // after it runs on the worker that posts it. Messages are dropped.
    WxBridge closing;
    std::vector<std::string> changes;
    std::thread late([&] {
        closing.Post(Progress(PROG_TEXT, "dropped"));
        closing.PostCall([&] { changes.push_back("waiting"); });
    });
    late.join();
    closing.Close();
    std::thread after([&] { closing.PostCall([&] { changes.push_back("after"); }); });
    after.join();
    EXPECT_EQ(changes, (std::vector<std::string>{"waiting", "after"}));
    wxtest::Pump(20);  // the turn the first post asked for, before `closing` goes
}

TEST_F(BridgeTest, AWorkerThatPostsWithoutPauseLeavesTheWindowItsOwnEvents) {
    // A timer of the window thread still fires while a worker floods the
    // queue: the loop is not kept serving what keeps arriving (each message
    // takes the window a while, as painting the status bar does).
    bridge.SetHandlers(
        [this](const ViewMessage& m) -> intptr_t {
            seen.push_back(m.text);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1;
        },
        nullptr);
    // The worker floods until the timer has fired; it gives up by itself
    // only when the timer never fires while the posts keep coming.
    std::atomic<bool> stop{false}, gaveUp{false};
    std::thread worker([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int n = 0; !stop; ++n) {
            if (std::chrono::steady_clock::now() >= until) {
                gaveUp = true;
                break;
            }
            bridge.Post(Progress(PROG_TEXT, "Working " + std::to_string(n)));
        }
    });
    wxEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        stop = true;
        loop.Exit();
    });
    timer.StartOnce(100);
    loop.Run();
    stop = true;
    worker.join();
    // What is still queued is served while this test's handler can take it.
    while (bridge.HasPending()) bridge.ServePending();
    EXPECT_FALSE(gaveUp) << "the timer fired only once the posts stopped";
    EXPECT_FALSE(seen.empty()) << "the posts were served meanwhile";
}

}  // namespace
