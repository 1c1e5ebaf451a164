/*
 * Draws pictures scaled and paints windows off screen. CDib keeps the source image and makes
 * bitmaps from it as Draw needs them, holding on to the last scaled one. CMemDC2 paints into a
 * bitmap during its lifetime and copies it to the target in its destructor, so the target must
 * outlive it.
 */
#include "ui/dialogs/Dib.h"

bool CDib::Attach(const wxImage& image) {
    // Comes first so that a refused image leaves no picture, and no scaled copy of the old one is
    // drawn for the new.
    Detach();
    if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0) return false;
    m_image = image;
    return true;
}

void CDib::Detach() {
    m_image = wxImage();
    m_scaled = wxBitmap();
    m_scaledSrc = wxRect();
    m_scaledSize = wxSize();
}

bool CDib::Draw(wxDC& dc, const wxRect* dest, const wxRect* src) const {
    if (!IsOk()) return false;
    const wxRect whole(wxPoint(0, 0), m_image.GetSize());
    const wxRect from = (src ? *src : whole).Intersect(whole);
    if (from.IsEmpty()) return false;
    // A destination keeps the proportion of the part of the source that lay
    // outside the picture, so a clipped source is not stretched.
    wxRect to = dest ? *dest : from;
    // Example: a source from x = -10, 100 wide, drawn into 200 pixels has a scale of 2; the 90
    // columns inside the picture land 20 pixels in and are 180 wide.
    if (dest && src && from != *src) {
        const double sx = double(dest->width) / src->width, sy = double(dest->height) / src->height;
        to = wxRect(dest->x + int((from.x - src->x) * sx), dest->y + int((from.y - src->y) * sy),
                    int(from.width * sx + 0.5), int(from.height * sy + 0.5));
    }
    if (to.width <= 0 || to.height <= 0) return false;
    if (to.GetSize() == from.GetSize()) {
        dc.DrawBitmap(wxBitmap(m_image.GetSubImage(from)), to.GetPosition(), false);
        return true;
    }
    // Scaling at high quality is slow, so it is done again only when the part or the size differs.
    if (!m_scaled.IsOk() || m_scaledSrc != from || m_scaledSize != to.GetSize()) {
        m_scaled = wxBitmap(m_image.GetSubImage(from).Scale(to.width, to.height, wxIMAGE_QUALITY_HIGH));
        m_scaledSrc = from;
        m_scaledSize = to.GetSize();
    }
    dc.DrawBitmap(m_scaled, to.GetPosition(), false);
    return true;
}

CMemDC2::CMemDC2(wxDC& target, const wxRect* rect) : m_target(target) {
    if (rect) {
        m_rect = *rect;
    } else {
        wxCoord x = 0, y = 0, w = 0, h = 0;
        target.GetClippingBox(&x, &y, &w, &h);
        m_rect = (w > 0 && h > 0) ? wxRect(x, y, w, h) : wxRect(wxPoint(0, 0), target.GetSize());
    }
    // A bitmap needs at least one pixel each way, even for an empty rectangle.
    m_bitmap = wxBitmap(std::max(1, m_rect.width), std::max(1, m_rect.height));
    m_mem.SelectObject(m_bitmap);
    // Shifts the origin so that drawing at the target's co-ordinates lands in a bitmap that starts
    // at 0, 0.
    m_mem.SetDeviceOrigin(-m_rect.x, -m_rect.y);
    m_mem.SetFont(target.GetFont());
    const wxBrush back = target.GetBackground();
    m_mem.SetBackground(back.IsOk() ? back : *wxWHITE_BRUSH);
    m_mem.SetBrush(m_mem.GetBackground());
    m_mem.SetPen(*wxTRANSPARENT_PEN);
    m_mem.DrawRectangle(m_rect);
    m_mem.SetPen(target.GetPen().IsOk() ? target.GetPen() : *wxBLACK_PEN);
    if (target.GetBrush().IsOk()) m_mem.SetBrush(target.GetBrush());
}

CMemDC2::~CMemDC2() {
    m_target.Blit(m_rect.x, m_rect.y, m_rect.width, m_rect.height, &m_mem, m_rect.x, m_rect.y);
    m_mem.SelectObject(wxNullBitmap);
}
