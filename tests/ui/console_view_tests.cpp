// The console of the bottom pane: a line wider than the pane is wrapped onto
// as many pieces as it needs, so it reads whole without scrolling, at the
// narrowest window the program is used in (800x600) and narrower.
#include "ui/main/ConsoleView.h"
#include "ui/main/TextWrap.h"
#include "ui/main/WxText.h"
#include "tests/ui/WxTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>
#include <wx/dcclient.h>
#include <wx/frame.h>

namespace {

class ConsoleViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxtest::StartWx("console_view_tests"); }
};

std::string Joined(const std::vector<wxString>& pieces) {
    wxString all;
    for (const wxString& p : pieces) all += p;
    return all.utf8_string();
}

}  // namespace

TEST(TextWrapTest, BreaksAfterABlankOrSeparatorElseInsideTheWordAndKeepsEveryCharacter) {
    // Every character 10 pixels wide.
    const auto points = [](const wxString& text, int width) {
        wxArrayInt extents;
        for (size_t i = 0; i < text.size(); ++i) extents.push_back(10 * int(i + 1));
        return WrapPoints(text, extents, width);
    };
    const struct {
        const char* text;
        int width;
        std::vector<size_t> points;
    } cases[] = {
        {"short", 100, {}},
        {"two words here", 100, {10}},                  // "two words " | "here"
        {"C:\\Pictures\\Birds\\x.jpg", 120, {12}},      // after the last separator that fits
        {"abcdefghijklmnop", 50, {5, 10, 15}},          // no chance to break: inside the word
        {"abc", 5, {1, 2}},                             // narrower than one character: one a line
        {"abc", 0, {}},                                 // no width known yet: not broken
    };
    for (const auto& c : cases) EXPECT_EQ(points(c.text, c.width), c.points) << c.text << " at " << c.width;
}

TEST_F(ConsoleViewTest, ALineWiderThanThePaneIsWrappedWholeAndTheRowGrowsToHoldIt) {
    // The bottom pane of an 800x600 window is as wide as the window.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Console", wxDefaultPosition, wxSize(800, 220));
    auto* console = new CMircView(frame);
    frame->Show(true);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return console->GetClientSize().x > 600; }, 10000));
    std::string folder = "Z:\\home\\someone\\Pictures";
    while (folder.size() < 200) folder += "\\Collections";
    const std::string typed = "/home/someone/Bilder/Vögel/" + std::string(120, 'x');  // UTF-8, as typed
    const struct {
        std::string line;
        size_t wrappedAtLeast;  // pieces at 800 pixels
    } lines[] = {
        {"A short line", 1},
        {"Your download path (" + folder + "\\Downloads\\) seems to be read-only: the files downloaded are kept at "
         "the old place, and the script is not told where they are until the folder can be written",
         2},
        // One long word: a folder name with no blank nor separator.
        {"Refused: " + std::string(400, 'W'), 2},
        // Colours change in the middle of a piece and across pieces.
        {"\x03" "4Could not write " + folder + "\\NMC_CleanUp.ini\x03" "12 (read-only file system): the clean-up hunt "
         "of BIRDS is not noted", 2},
        // What the user typed, between the quote marks of the log.
        {"The folder \x0E" + typed + "\x0E is not there: nothing was changed", 2},
    };
    for (const auto& l : lines) console->AddLine(l.line);
    ASSERT_EQ(console->GetLineCount(), std::size(lines));

    // Every line reads whole in its pieces, and every piece fits the pane.
    const auto expectWhole = [&](const char* when) {
        wxClientDC dc(console);
        dc.SetFont(console->GetFont());
        for (size_t i = 0; i < console->GetLineCount(); ++i) {
            const std::vector<wxString> pieces = console->GetShownPieces(i);
            EXPECT_EQ(Joined(pieces), ToWx(console->GetPlainLine(i)).utf8_string()) << when << ": line " << i;
            for (const wxString& p : pieces)
                EXPECT_LE(dc.GetTextExtent(p).x, console->GetWrapWidth()) << when << ": " << p.utf8_string();
            EXPECT_EQ(console->GetRowHeightOf(i), int(pieces.size()) * console->GetLineHeight()) << when;
        }
        // The last line, however tall, is in view whole.
        int below = 0;
        for (size_t r = console->GetVisibleRowsBegin(); r < console->GetLineCount(); ++r)
            below += console->GetRowHeightOf(r);
        EXPECT_LE(below, console->GetClientSize().y) << when << ": the pane shows the last line whole";
        EXPECT_EQ(console->GetVisibleRowsEnd(), console->GetLineCount()) << when;
    };
    expectWhole("at 800");
    for (size_t i = 0; i < std::size(lines); ++i)
        EXPECT_GE(console->GetShownPieces(i).size(), lines[i].wrappedAtLeast) << lines[i].line;
    // A blank or a separator ends a piece where the line has one.
    const std::vector<wxString> reason = console->GetShownPieces(1);
    for (size_t i = 0; i + 1 < reason.size(); ++i)
        EXPECT_TRUE(reason[i].EndsWith(" ") || reason[i].EndsWith("\\")) << reason[i].utf8_string();
    wxtest::Screenshot(frame, "console-wrapped-lines.png");

    // A narrower pane wraps again, and still follows the last line.
    const size_t before = console->GetShownPieces(1).size();
    frame->SetSize(wxSize(420, 220));
    ASSERT_TRUE(wxtest::PumpUntil([&] { return console->GetClientSize().x < 430; }, 10000));
    // (wrapped again, and scrolled to the last line, once the pane has its new size)
    EXPECT_TRUE(wxtest::PumpUntil(
        [&] {
            int below = 0;
            for (size_t r = console->GetVisibleRowsBegin(); r < console->GetLineCount(); ++r)
                below += console->GetRowHeightOf(r);
            return console->GetShownPieces(1).size() > before && below <= console->GetClientSize().y &&
                   console->GetVisibleRowsEnd() == console->GetLineCount();
        },
        10000));
    expectWhole("at 420");
    frame->Destroy();
    wxtest::Pump(20);
}

// The pointer finds the words of a line's later pieces where they are drawn:
// a double-click on a collection's name there goes to that collection.
TEST_F(ConsoleViewTest, ADoubleClickOnANameInALaterPieceFindsThatName) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Console", wxDefaultPosition, wxSize(500, 220));
    auto* console = new CMircView(frame);
    frame->Show(true);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return console->GetClientSize().x > 300; }, 10000));
    std::string gone;
    console->isCollectionName = [](const std::string& w) { return w == "SUNSETS"; };
    console->onGotoCollection = [&](const std::string& name) { gone = name; };
    console->AddLine("First line");
    console->AddLine("\x03" "4Checked " + std::string(30, '-') + " " + std::string(30, '=') + " " +
                     std::string(30, '+') + " the collection SUNSETS again");
    const std::vector<wxString> pieces = console->GetShownPieces(1);
    ASSERT_GE(pieces.size(), 2u);
    ASSERT_NE(pieces.back().Find("SUNSETS"), wxNOT_FOUND);
    // The row's top: the first line's one piece above it.
    ASSERT_EQ(console->GetVisibleRowsBegin(), 0u);
    wxClientDC dc(console);
    dc.SetFont(console->GetFont());
    const wxString& last = pieces.back();
    const int x = 2 + dc.GetTextExtent(last.Left(last.Find("SUNSETS") + 3)).x;
    const int y = console->GetLineHeight() * int(pieces.size()) + console->GetLineHeight() / 2;
    wxMouseEvent click(wxEVT_LEFT_DCLICK);
    click.SetEventObject(console);
    click.SetPosition(wxPoint(x, y));
    console->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(gone, "SUNSETS");
    frame->Destroy();
    wxtest::Pump(20);
}
