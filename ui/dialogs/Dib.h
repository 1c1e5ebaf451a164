#pragma once
// Two drawing helpers of the painted windows: CDib (one picture drawn scaled,
// no palette: screens are true colour) and CMemDC2 (off-screen painting of one
// rectangle, copied in one step so the window does not flicker; draw in the
// target's co-ordinates). Window thread only.
#include <memory>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

class CDib {
public:
    CDib() = default;
    explicit CDib(const wxImage& image) { Attach(image); }

    // Takes the picture; false (and no picture) when the image is not valid.
    bool Attach(const wxImage& image);
    void Detach();
    bool IsOk() const { return m_image.IsOk(); }
    wxSize GetSize() const { return m_image.IsOk() ? m_image.GetSize() : wxSize(0, 0); }

    // Draws the source part (default: the whole picture) into the
    // destination (default: the source rectangle's place and size). False
    // when there is no picture or the source part holds no pixel of it.
    bool Draw(wxDC& dc, const wxRect* dest = nullptr, const wxRect* src = nullptr) const;

private:
    wxImage m_image;
    // The last scaled copy, kept while the same part is drawn at the same size.
    mutable wxBitmap m_scaled;
    mutable wxRect m_scaledSrc;
    mutable wxSize m_scaledSize;
};

class CMemDC2 {
public:
    // rect: the part of the target to paint; none: the target's clipping
    // box, or all of it when it has none.
    explicit CMemDC2(wxDC& target, const wxRect* rect = nullptr);
    ~CMemDC2();
    CMemDC2(const CMemDC2&) = delete;
    CMemDC2& operator=(const CMemDC2&) = delete;

    wxDC& DC() { return m_mem; }
    const wxRect& Rect() const { return m_rect; }

private:
    wxDC& m_target;
    wxRect m_rect;
    wxBitmap m_bitmap;
    wxMemoryDC m_mem;
};
