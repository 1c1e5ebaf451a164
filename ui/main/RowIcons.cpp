/*
 * Paints each icon into a 24-bit bitmap through a memory DC on a magenta ground, then turns that
 * ground into a transparency mask. MakeRowIcon translates an index into the colours and flags of a
 * Disc, and DrawDisc paints them in layers; the two ball icons bypass both. MakeRowIconList adds
 * the pictures in index order, so a picture's place in the list is its number.
 */
#include "ui/main/RowIcons.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>

namespace {

// No picture may use this exact colour, since the mask makes every pixel of it transparent.
const wxColour kMask(255, 0, 255);

struct Disc {
    wxColour outer, inner;
    bool faded = false, striped = false, exclaim = false, crossed = false, sector = false;
    int days = 0;
};

// One third colour and two thirds white: green (0, 170, 0) becomes (170, 226, 170).
wxColour Fade(const wxColour& c) {
    return wxColour((c.Red() + 2 * 255) / 3, (c.Green() + 2 * 255) / 3, (c.Blue() + 2 * 255) / 3);
}

// The order of the layers matters: the stripes go under the hub and the cross, and the day box
// comes last with its own white ground.
void DrawDisc(wxDC& dc, const Disc& d) {
    const wxColour outer = d.faded ? Fade(d.outer) : d.outer;
    const wxColour inner = d.faded ? Fade(d.inner) : d.inner;
    dc.SetPen(wxPen(outer.ChangeLightness(70)));
    dc.SetBrush(wxBrush(outer));
    dc.DrawCircle(8, 8, 7);
    dc.SetBrush(wxBrush(inner));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawCircle(8, 8, 4);
    if (d.sector) {
        dc.SetBrush(wxBrush(wxColour(0, 0, 220)));
        dc.DrawEllipticArc(1, 1, 14, 14, 0, 90);
    }
    if (d.striped) {
        dc.SetPen(wxPen(wxColour(255, 255, 255)));
        for (int y = 3; y < 15; y += 3) dc.DrawLine(2, y, 14, y);
    }
    dc.SetBrush(wxBrush(wxColour(0, 0, 0)));
    dc.SetPen(wxPen(wxColour(0, 0, 0)));
    dc.DrawCircle(8, 8, 1);
    if (d.crossed) {
        dc.SetPen(wxPen(wxColour(220, 0, 0), 2));
        dc.DrawLine(2, 2, 14, 14);
        dc.DrawLine(14, 2, 2, 14);
    }
    if (d.exclaim) {
        dc.SetPen(wxPen(wxColour(220, 0, 0), 2));
        dc.DrawLine(13, 1, 13, 9);
        dc.DrawLine(13, 12, 13, 14);
    }
    if (d.days > 0) {
        dc.SetPen(wxPen(wxColour(0, 0, 0)));
        dc.SetBrush(wxBrush(wxColour(255, 255, 255)));
        // Only 10 needs two digits. The box ends at the icon's right edge: 7 wide it starts at x
        // 9, 10 wide at x 6.
        const int w = d.days == 10 ? 10 : 7;
        dc.DrawRectangle(16 - w, 7, w, 9);
        wxFont f(wxFontInfo(6).Family(wxFONTFAMILY_SWISS));
        dc.SetFont(f);
        dc.SetTextForeground(wxColour(0, 0, 0));
        const wxString t = wxString::Format("%d", d.days);
        const wxSize ext = dc.GetTextExtent(t);
        dc.DrawText(t, 16 - w + (w - ext.x) / 2, 7 + (9 - ext.y) / 2);
    }
}

}  // namespace

wxBitmap MakeRowIcon(int index) {
    wxBitmap bmp(16, 16, 24);
    {
        wxMemoryDC dc(bmp);
        dc.SetBackground(wxBrush(kMask));
        dc.Clear();
        const wxColour green(0, 170, 0), lightGreen(120, 230, 120), silver(192, 192, 200), white(250, 250, 250),
            pink(240, 120, 170), red(220, 30, 30), yellow(250, 220, 40), gold(230, 180, 20);
        Disc d;
        if (index == 30 || index == 31) {
            dc.SetPen(wxPen(wxColour(90, 90, 90)));
            dc.SetBrush(wxBrush(index == 30 ? white : gold));
            dc.DrawCircle(8, 8, 4);
        } else {
            // Each assignment replaces the whole Disc and resets its flags, so the flags are set
            // after the colours.
            if (index <= 1) d = {green, lightGreen};
            else if (index == 2) d = {silver, white};
            else if (index == 3 || index == 4) d = {green, lightGreen};
            else if (index == 5 || index == 6) d = {pink, white};
            else if (index >= 7 && index <= 17) d = {silver, white};
            else d = {red, yellow};
            d.sector = index == 0;
            d.crossed = index == 2;
            d.faded = index == 3 || index == 5 || index == 6 || index == 29;
            d.striped = d.faded || index == 4;
            d.exclaim = index == 3 || index == 4 || index == 6;
            // Both runs of day icons show 1 to 10: index 12 shows 5 on the silver disc, index 22
            // shows 5 on the red one.
            if (index >= 8 && index <= 17) d.days = index - 7;
            if (index >= 18 && index <= 27) d.days = index - 17;
            DrawDisc(dc, d);
        }
        // The bitmap must leave the DC before the mask is built from it.
        dc.SelectObject(wxNullBitmap);
    }
    bmp.SetMask(new wxMask(bmp, kMask));
    return bmp;
}

wxBitmap MakeCheckBoxIcon(bool checked) {
    wxBitmap bmp(16, 16, 24);
    {
        wxMemoryDC dc(bmp);
        dc.SetBackground(wxBrush(kMask));
        dc.Clear();
        // Filled squares only, so no edge blends into the mask colour.
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxColour(96, 96, 96)));
        dc.DrawRectangle(1, 2, 13, 13);
        dc.SetBrush(wxBrush(wxColour(255, 255, 255)));
        // One pixel less on each side leaves the grey square showing as a frame.
        dc.DrawRectangle(2, 3, 11, 11);
        if (checked) {
            dc.SetPen(wxPen(wxColour(0, 0, 0), 2));
            dc.DrawLine(4, 8, 7, 11);
            dc.DrawLine(7, 11, 11, 5);
        }
        dc.SelectObject(wxNullBitmap);
    }
    bmp.SetMask(new wxMask(bmp, kMask));
    return bmp;
}

wxImageList* MakeRowIconList() {
    auto* list = new wxImageList(16, 16, true, kRowIconCount + 2);
    for (int i = 0; i < kRowIconCount; ++i) list->Add(MakeRowIcon(i));
    // Unchecked goes in first, to land on kCheckBoxIconOff (32), then checked on 33.
    list->Add(MakeCheckBoxIcon(false));
    list->Add(MakeCheckBoxIcon(true));
    return list;
}
