#pragma once
// Windows on the X server that wx does not know, as a message box is: the
// newest shown top-level window whose title is `title`, with its place on
// the screen. 0 when there is none.
#include <string>

namespace wxtest {

struct ShownWindow {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

ShownWindow FindShownWindow(const std::string& title);

}  // namespace wxtest
