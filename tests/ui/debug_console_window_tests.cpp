// The debug console's window: its close box, and its end while texts written
// on other threads are still on their way to it.
#include "ui/main/DebugConsoleFrame.h"
#include "tests/ui/WxTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <thread>
#include <wx/frame.h>
#include <wx/weakref.h>

namespace {

// Sets `*seen` once the X server has put the window on the screen: under a
// window manager a while after it is shown, and the toolkit, told of it
// then, takes the window for shown again whatever happened meanwhile.
void NoteMapped(wxWindow* w, bool* seen) {
    using Callback = int (*)(void*, void*, void*);
    using Connect = unsigned long (*)(void*, const char*, Callback, void*, void*, int);
    static const auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    const Callback mapped = [](void*, void*, void* flag) {
        *static_cast<bool*>(flag) = true;
        return 0;
    };
    if (connect) connect(w->GetHandle(), "map-event", mapped, seen, nullptr, 0);
    else *seen = true;
}

wxWindow* ConsoleFrame() {
    for (wxWindow* w : wxTopLevelWindows)
        if (w->GetLabel() == "NMC Debug console" && !w->IsBeingDeleted()) return w;
    return nullptr;
}

class DebugConsoleWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxtest::StartWx("debug_console_window_tests"); }
};

}  // namespace

TEST_F(DebugConsoleWindowTest, TheCloseBoxCallsTheMenusOffAndTheWindowStays) {
    int offs = 0;
    std::unique_ptr<DebugConsoleFrame> window;
    window = std::make_unique<DebugConsoleFrame>([&] {
        ++offs;
        window->Show(false);
    });
    wxWindow* frame = ConsoleFrame();
    ASSERT_NE(frame, nullptr);
    bool mapped = false;
    NoteMapped(frame, &mapped);
    window->Show(true);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return mapped; }, 30000)) << "it came on the screen";
    frame->Close();  // as a click on the close box
    EXPECT_TRUE(wxtest::PumpUntil([&] { return offs == 1 && !window->IsShown(); }, 30000));
    wxtest::Pump(20);  // and nothing more follows
    EXPECT_EQ(offs, 1);
    EXPECT_FALSE(window->IsShown());
    EXPECT_EQ(ConsoleFrame(), frame) << "hidden, kept for the next opening";
}

TEST_F(DebugConsoleWindowTest, DeletedWithTextsOnTheirWayItsFrameGoesAndTheTextsAreDropped) {
    auto window = std::make_unique<DebugConsoleFrame>();
    window->Show(true);
    wxtest::Pump(20);
    wxWeakRef<wxWindow> frame(ConsoleFrame());
    ASSERT_TRUE(frame);
    // Written on another thread: each text waits for the window thread.
    std::thread([&] {
        for (int i = 0; i < 200; ++i) window->Write("line " + std::to_string(i) + "\n");
    }).join();
    window.reset();
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !frame; }, 10000))
        << "the frame is destroyed with the object, the texts for it dropped";
}
