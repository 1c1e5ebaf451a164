/*
 * Copies a rectangle of the X root window into a wxImage: the area is clipped to the screen,
 * fetched in one request, then converted pixel by pixel.
 */
#include "tests/ui/ScreenPixels.h"

#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace wxtest {

wxImage ScreenPixels(const wxRect& area) {
    if (area.width <= 0 || area.height <= 0) return {};
    // The window toolkit's own connection: the read is answered after every
    // drawing request this process has sent before it.
    Display* d = wxGetX11Display();
    if (!d) return {};
    wxImage pixels(area.width, area.height);  // black
    const Window root = DefaultRootWindow(d);
    XWindowAttributes screen;
    if (!XGetWindowAttributes(d, root, &screen)) return {};
    // Only the part on the screen can be read.
    const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.width, screen.width), y1 = std::min(area.y + area.height, screen.height);
    // Wholly off the screen still gives a valid, all-black image; only failures and empty areas
    // give one that is not Ok.
    if (x0 >= x1 || y0 >= y1) return pixels;
    XImage* image = XGetImage(d, root, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                              AllPlanes, ZPixmap);
    if (!image) return {};
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        // Without a set bit the loop below would never end.
        if (!mask) return static_cast<unsigned char>(0);
        int shift = 0;
        while (!(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        // Scales any mask width to 0..255: with mask 0xF800 the shift is 11 and the mask becomes
        // 31, so a field of 16 gives 4080 / 31 = 131.
        return static_cast<unsigned char>(((pixel >> shift) & mask) * 255 / mask);
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const unsigned long p = XGetPixel(image, x - x0, y - y0);
            // With area.x = -10, screen column 0 lands in image column 10.
            pixels.SetRGB(x - area.x, y - area.y, channel(p, image->red_mask), channel(p, image->green_mask),
                          channel(p, image->blue_mask));
        }
    XDestroyImage(image);
    return pixels;
}

}  // namespace wxtest
