// The Help menu's update item: its text for each update state.
#include "tasks/Scheduler.h"
#include "ui/main/FrameCommands.h"

#include <gtest/gtest.h>

// Puts the shared update state through the listed values and compares the menu text, which quotes
// the offered version only in states 2 and 3; an unlisted state such as 7 gives an empty text.
TEST(NewVersionItem, ItsTextFollowsTheUpdateState) {
    SetOfferedVersion("5.3.0.1");
    const struct {
        int state;
        const char* text;
    } cases[] = {
        {0, "No info about new version - Check now"},
        {1, "No new version available - Check again"},
        {2, "New version available (5.3.0.1) - Download and apply"},
        {3, "New version available (5.3.0.1) - Apply update"},
        {-1, "Error when checking for new version - Check again"},
        {7, ""},
    };
    for (const auto& c : cases) {
        UpdateState = c.state;
        EXPECT_EQ(NewVersionMenuText(), c.text) << c.state;
    }
    // Both values outlive this test, so they are put back here.
    UpdateState = 0;
    SetOfferedVersion("");
}
