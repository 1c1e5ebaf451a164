// The console of the bottom pane: a line wider than the pane is kept whole
// and can be scrolled into view, never cut.
#include "ui/main/ConsoleView.h"
#include "tests/ui/WxTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <wx/dcclient.h>
#include <wx/frame.h>

namespace {

class ConsoleViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxtest::StartWx("console_view_tests"); }
};

}  // namespace

TEST_F(ConsoleViewTest, ALineWiderThanThePaneIsKeptWholeAndScrollsSidewaysToItsEnd) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Console", wxDefaultPosition, wxSize(520, 220));
    auto* console = new CMircView(frame);
    frame->Show(true);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return console->GetClientSize().x > 100; }, 10000));
    console->AddLine("A short line");
    EXPECT_LT(console->GetContentWidth(), console->GetClientSize().x) << "nothing to scroll while every line fits";

    // 300 characters: the refusal that names the start-up file to edit.
    std::string path = "/home/someone/programs/nimbarcheck";
    while (path.size() < 240) path += "/folder";
    const std::string line = "Not used: drive Q: is not mapped in section [Drives] of " + path + "/nimbarcheck.ini";
    const std::string text = line.substr(0, 300 - 16) + "/nimbarcheck.ini";
    ASSERT_EQ(text.size(), 300u);
    console->AddLine(text);
    ASSERT_EQ(console->GetLineCount(), 2u);
    EXPECT_EQ(console->GetPlainLine(1), text) << "held whole";

    wxClientDC dc(console);
    dc.SetFont(console->GetFont());
    const int textWidth = dc.GetTextExtent(wxString::FromUTF8(text)).x;
    ASSERT_GT(textWidth, console->GetClientSize().x) << "the line is wider than the pane";
    EXPECT_GE(console->GetContentWidth(), textWidth);
    // The horizontal scroll bar covers the whole line.
    EXPECT_GT(console->GetScrollRange(wxHORIZONTAL), console->GetScrollThumb(wxHORIZONTAL));

    // Scrolled to the far right, the line's end is inside the pane.
    console->ScrollToColumn(console->GetColumnCount() - 1);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return console->GetScrolledX() > 0; }, 10000));
    EXPECT_GE(console->GetScrolledX() + console->GetClientSize().x, textWidth);
    EXPECT_EQ(console->GetVisibleColumnsEnd(), console->GetColumnCount());
    wxtest::Screenshot(frame, "console-long-line.png");

    // The pointer resting on the long line shows it whole; on the short one
    // (and back at the start) nothing.
    console->ScrollToColumn(0);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return console->GetScrolledX() == 0; }, 10000));
    const int rowHeight = console->GetLineHeight();
    auto restOn = [&](size_t row) {
        wxMouseEvent motion(wxEVT_MOTION);
        motion.SetEventObject(console);
        motion.SetPosition(wxPoint(40, int(row - console->GetVisibleRowsBegin()) * rowHeight + rowHeight / 2));
        console->GetEventHandler()->ProcessEvent(motion);
        return console->GetToolTipText().utf8_string();
    };
    EXPECT_EQ(restOn(1), text);
    EXPECT_EQ(restOn(0), "");
    frame->Destroy();
    wxtest::Pump(20);
}
