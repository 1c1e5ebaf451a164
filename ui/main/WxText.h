#pragma once
// Our strings hold Windows-1252 bytes; wx wants Unicode.
#include <string>
#include <wx/string.h>
#include <wx/strconv.h>

inline wxString ToWx(const std::string& s) {
    static wxCSConv conv(wxFONTENCODING_CP1252);
    return wxString(s.c_str(), conv, s.size());
}

inline std::string FromWx(const wxString& s) {
    static wxCSConv conv(wxFONTENCODING_CP1252);
    const wxCharBuffer b = s.mb_str(conv);
    return b.data() ? std::string(b.data()) : std::string();
}
