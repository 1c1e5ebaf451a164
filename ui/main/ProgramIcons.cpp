/*
 * Draws the icons from the art provider's stock pictures at the sizes asked for. ProgramIcons
 * calls ProgramIcon for 16, 32 and 48 pixels. Number 400 goes through Crossed, which paints over
 * the picture of 128, and other numbers use Base directly.
 */
#include "ui/main/ProgramIcons.h"

#include <wx/artprov.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

namespace {

wxBitmap Base(int id, int size) {
    const wxArtID art = id == 314 ? wxART_CDROM : wxART_HARDDISK;
    wxBitmap b = wxArtProvider::GetBitmap(art, wxART_FRAME_ICON, wxSize(size, size));
    // Without stock art, a plain white square keeps the bitmap valid.
    if (!b.IsOk()) {
        b.Create(size, size, 32);
        wxMemoryDC dc(b);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
    }
    return b;
}

// The program's picture with a red ring and bar across it.
wxBitmap Crossed(int size) {
    wxImage img = Base(128, size).ConvertToImage();
    if (!img.HasAlpha()) img.InitAlpha();
    // Size 16 gives centre 7.5, outer radius 8 and inner radius 8 - 2 = 6.
    const double c = (size - 1) / 2.0, outer = size / 2.0, inner = outer - std::max(2.0, size / 8.0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = x - c, dy = y - c, r2 = dx * dx + dy * dy;
            const bool ring = r2 <= outer * outer && r2 >= inner * inner;
            // Near dx = dy, the diagonal from top left to bottom right; at size 48 up to 4 off it.
            const bool bar = std::abs(dx - dy) <= std::max(1.0, size / 12.0) && r2 <= outer * outer;
            if (ring || bar) {
                img.SetRGB(x, y, 220, 0, 0);
                img.SetAlpha(x, y, 255);
            }
        }
    return wxBitmap(img);
}

}  // namespace

wxIcon ProgramIcon(int id, int size) {
    wxIcon icon;
    icon.CopyFromBitmap(id == 400 ? Crossed(size) : Base(id, size));
    return icon;
}

wxIconBundle ProgramIcons(int id) {
    wxIconBundle bundle;
    for (int size : {16, 32, 48}) bundle.AddIcon(ProgramIcon(id, size));
    return bundle;
}
