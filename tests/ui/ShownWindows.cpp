#include "tests/ui/ShownWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wxtest {

namespace {

// Depth first, in stacking order (the last one found is the topmost); a
// window manager's frames hold the titled windows one level down.
void Walk(Display* d, Window w, const std::string& title, ShownWindow& found) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name) {
                int x = 0, y = 0;
                Window child = 0;
                XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
                found = {children[i], x, y, a.width, a.height};
            }
            XFree(name);
        }
        Walk(d, children[i], title, found);
    }
    if (children) XFree(children);
}

}  // namespace

ShownWindow FindShownWindow(const std::string& title) {
    ShownWindow found;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return found;
    Walk(d, DefaultRootWindow(d), title, found);
    XCloseDisplay(d);
    return found;
}

}  // namespace wxtest
