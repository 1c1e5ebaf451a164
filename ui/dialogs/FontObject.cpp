/*
 * Builds a wxFont from stored font fields. MakeFont is the short way: it fills a CFontObject, sets
 * the weight and creates the font.
 */
#include "ui/dialogs/FontObject.h"

#include <cstdlib>

CFontObject::CFontObject(const std::string& faceName, int height) {
    m_logFont.faceName = faceName.substr(0, 31);
    if (height > 0) m_logFont.height = height;
}

wxFont CFontObject::CreateFont() const {
    const int pixels = std::abs(m_logFont.height);
    // A width of 0 leaves the width to the face. The sign of the height is dropped, so -12 gives
    // 12 pixels, as does 0.
    wxFontInfo info(wxSize(0, pixels == 0 ? 12 : pixels));
    info.Family(wxFONTFAMILY_SWISS)
        .FaceName(wxString::FromUTF8(m_logFont.faceName))
        .Italic(m_logFont.italic)
        .Underlined(m_logFont.underline)
        .Strikethrough(m_logFont.strikeOut);
    wxFont font(info);
    font.SetNumericWeight(m_logFont.weight > 0 ? m_logFont.weight : 400);
    return font;
}

wxFont MakeFont(const std::string& faceName, int pixelHeight, int weight) {
    CFontObject f(faceName, pixelHeight);
    f.m_logFont.weight = weight;
    return f.CreateFont();
}
