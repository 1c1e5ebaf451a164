// A stand-in for a desktop's tray: with NMC_TEST_FAKE_TRAY_OWNER set, this
// test binary only takes the X selection that marks a system tray and waits
// until the X server goes away. The GUI tests start it beside the program to
// see how the program behaves where the desktop shows tray icons.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

struct FakeTrayOwner {
    FakeTrayOwner() {
        const char* on = std::getenv("NMC_TEST_FAKE_TRAY_OWNER");
        if (!on || !*on) return;
        Display* d = XOpenDisplay(nullptr);
        if (!d) _exit(1);
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        char name[40];
        std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(d));
        XSetSelectionOwner(d, XInternAtom(d, name, False), w, CurrentTime);
        XFlush(d);
        for (;;) {  // ends with the X server (Xlib exits on the lost connection)
            XEvent e;
            XNextEvent(d, &e);
        }
    }
} owner;

}  // namespace
