// A stand-in for a desktop's tray: with NMC_TEST_FAKE_TRAY_OWNER set, this
// test binary only takes the X selection that marks a system tray and waits
// until the X server goes away. The GUI tests start it beside the program to
// see how the program behaves where the desktop shows tray icons. The same
// binary waits for such a desktop to come (below).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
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

// With NMC_TEST_AWAIT_DESKTOP=wm (or tray) this test binary only waits until
// the X server has a window manager (the root names its check window) or a
// tray (the selection has an owner), at most a minute, and exits: 0 when it
// came. A command started beside the program runs it before the program
// starts, so the program meets the desktop it is tested on however busy the
// machine is.
struct DesktopWait {
    DesktopWait() {
        const char* what = std::getenv("NMC_TEST_AWAIT_DESKTOP");
        if (!what || !*what) return;
        const bool tray = std::strcmp(what, "tray") == 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        Display* d = nullptr;
        while (!(d = XOpenDisplay(nullptr)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!d) _exit(1);
        char name[40];
        std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(d));
        const Atom selection = XInternAtom(d, name, False);
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        auto ready = [&] {
            if (tray) return XGetSelectionOwner(d, selection) != None;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const bool named = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                                  &count, &after, &data) == Success &&
                               type == XA_WINDOW && count == 1;
            if (data) XFree(data);
            return named;
        };
        bool came = false;
        while (!(came = ready()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XCloseDisplay(d);
        _exit(came ? 0 : 1);
    }
} desktopWait;

}  // namespace
