#pragma once
// What the X server shows in an area of the screen, read afresh each time.
// (A screen DC reads through the root window's cached drawing surface, which
// may keep handing back the picture of its first read: a later look at the
// screen would then see windows long gone.)
#include <wx/gdicmn.h>
#include <wx/image.h>

namespace wxtest {

// The area's pixels as they are now, after everything this process has drawn
// so far; the parts off the screen are black. An empty image without a display.
wxImage ScreenPixels(const wxRect& area);

}  // namespace wxtest
