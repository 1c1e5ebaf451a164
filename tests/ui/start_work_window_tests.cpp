// The window the start shows while it finishes a move the last run left:
// its text whole at the smallest screen, a bar of the files done of the
// total, that it closes by itself; its close box says so again and leaves
// the work running.
#include "ui/main/WxBridge.h"
#include "ui/main/WxText.h"
#include "tests/ui/ShownWindows.h"
#include "tests/ui/WxTestSupport.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include <chrono>
#include <string>

namespace {

const char* const kTitle = "NimbarCheck - finishing what the last run left";

class StartWorkWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxtest::StartWx("start_work_window_tests"); }
    // Lives as long as the binary, as the program's does.
    static WxBridge bridge;
};
WxBridge StartWorkWindowTest::bridge;

wxString Unwrapped(const wxString& label) {
    wxString s = label;
    s.Replace("\n", "");
    return s;
}

// The window manager's close box, as X hands it to the program.
void PressCloseBox(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
}

}  // namespace

TEST_F(StartWorkWindowTest, ShowsTheWholeTextABarOfTheTotalAndThatItClosesByItself) {
    std::string from = "M:\\Pictures";
    while (from.size() < 150) from += "\\Holidays";
    const std::string finishing = "Finishing the move of BIG SET from " + from + "\\Big\\ to Z:\\mnt\\other\\Big\\ that the "
                                  "last run did not end";
    bridge.SetStartWorkCount(0, 0);
    bridge.ShowStartWork(finishing + "...");
    auto* frame = dynamic_cast<wxFrame*>(wxWindow::FindWindowByName("startwork"));
    ASSERT_NE(frame, nullptr);
    auto* what = static_cast<wxStaticText*>(frame->FindWindowByName("what"));
    auto* ends = static_cast<wxStaticText*>(frame->FindWindowByName("ends"));
    auto* bar = dynamic_cast<wxGauge*>(frame->FindWindowByName("bar"));
    ASSERT_TRUE(what && ends && bar);
    EXPECT_TRUE(frame->IsShown());

    // The text whole, each of its lines inside the label, the label inside
    // the window, and the window inside an 800x600 screen.
    const auto expectWhole = [&](wxStaticText* label, const std::string& text) {
        EXPECT_EQ(Unwrapped(label->GetLabel()).utf8_string(), ToWx(text).utf8_string());
        wxClientDC dc(label);
        dc.SetFont(label->GetFont());
        wxStringTokenizer lines(label->GetLabel(), "\n");
        while (lines.HasMoreTokens()) {
            const wxString line = lines.GetNextToken();
            EXPECT_LE(dc.GetTextExtent(line).x, label->GetSize().x) << line.utf8_string();
        }
        EXPECT_LE(dc.GetMultiLineTextExtent(label->GetLabel()).y, label->GetSize().y) << text;
        EXPECT_LE(label->GetRect().GetBottom(), label->GetParent()->GetClientSize().y) << text;
    };
    expectWhole(what, finishing + "...");
    EXPECT_GE(what->GetLabel().Freq('\n'), 2) << "the long path is wrapped";
    expectWhole(ends, Unwrapped(ends->GetLabel()).utf8_string());
    EXPECT_NE(Unwrapped(ends->GetLabel()).Find("closes by itself when the work is done"), wxNOT_FOUND);
    EXPECT_LE(frame->GetSize().x, 800);
    EXPECT_LE(frame->GetSize().y, 600);

    // How far it is: the bar's range is the total.
    const std::string settled = finishing + ": 3 file(s) settled so far...";
    bridge.SetStartWorkCount(3, 10);
    ASSERT_TRUE(wxtest::PumpUntil(
        [&] {
            bridge.ShowStartWork(settled);  // (painted at most ten times a second)
            return bar->GetRange() == 10 && bar->GetValue() == 3;
        },
        10000));
    const auto* count = static_cast<wxStaticText*>(frame->FindWindowByName("count"));
    EXPECT_EQ(count->GetLabel(), "3 of 10 files");
    expectWhole(what, settled);

    // The close box, pressed while the start works (only the window's own
    // turns run): the window stays and says in bold that it closes by itself.
    ASSERT_TRUE(wxtest::PumpUntil([&] { return wxtest::FindShownWindow(kTitle).id != 0; }, 10000));
    PressCloseBox(wxtest::FindShownWindow(kTitle).id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto saysItStays = [&] { return Unwrapped(ends->GetLabel()).StartsWith("This window cannot be closed now"); };
    while (!saysItStays() && std::chrono::steady_clock::now() < until) {
        bridge.ShowStartWork(settled);
        wxMilliSleep(5);
    }
    EXPECT_TRUE(saysItStays()) << "the close box said nothing";
    EXPECT_NE(Unwrapped(ends->GetLabel()).Find("closes by itself when the work is done"), wxNOT_FOUND);
    EXPECT_GE(ends->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(wxWindow::FindWindowByName("startwork"), frame) << "the close box closed the window";
    EXPECT_TRUE(frame->IsShown());
    expectWhole(ends, Unwrapped(ends->GetLabel()).utf8_string());
    wxtest::Screenshot(frame, "start-work-window.png", 0);

    // The work done, the window goes.
    bridge.ShowStartWork("");
    EXPECT_TRUE(wxtest::PumpUntil([] { return wxWindow::FindWindowByName("startwork") == nullptr; }, 10000));
}
