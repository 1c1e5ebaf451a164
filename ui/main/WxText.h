#pragma once
// Our strings hold Windows-1252 bytes; wx wants Unicode.
// One rule for every text, the program's own as well as the files': a
// narrow string holds Windows-1252 ("\x99" is the trade mark sign, never
// UTF-8 such as "\u2122"), and a text with a byte above 127 reaches wx only
// through ToWx. A plain ASCII literal may go to wx as it is; wx would read
// anything else as UTF-8 and show a blank or mangled label.
#include "platform/Encoding.h"

#include <string>
#include <wx/string.h>
#include <wx/strconv.h>

// Text a message quotes as the user typed it (QuoteTyped, foundation/Log.h:
// UTF-8 between two 0x0E bytes) is shown as typed.
inline wxString ToWx(const std::string& s) {
    static wxCSConv conv(wxFONTENCODING_CP1252);
    constexpr char quote = '\x0E';
    if (s.find(quote) == std::string::npos) return wxString(s.c_str(), conv, s.size());
    wxString out;
    for (size_t i = 0;;) {
        const size_t a = s.find(quote, i), b = a == std::string::npos ? a : s.find(quote, a + 1);
        if (b == std::string::npos) return out + wxString(s.c_str() + i, conv, s.size() - i);
        out += wxString(s.c_str() + i, conv, a - i);
        const wxString typed = wxString::FromUTF8(s.c_str() + a + 1, b - a - 1);
        out += typed.empty() ? wxString(s.c_str() + a, conv, b - a + 1) : typed;
        i = b + 1;
    }
}

// For text the program itself put into a control (list rows, choices, labels
// made with ToWx): it always has a Windows-1252 form. Text the user typed or
// picked goes through TypedTextForm / TypedPathForm (ui/dialogs/TypedText.h), which
// refuse what has none by field and character; here it would come back empty.
inline std::string FromWx(const wxString& s) {
    std::string text;
    plat::Utf8ToCp1252(s.utf8_string(), text);
    return text;
}

// The Windows-1252 text of a field into `out` while it is being edited;
// false, `out` unchanged, while the field shows text that has none (what the
// user typed is kept for OK to refuse by name, never read as an empty text).
inline bool TakeFromWx(const wxString& s, std::string& out) {
    std::string text;
    if (!plat::Utf8ToCp1252(s.utf8_string(), text)) return false;
    out = std::move(text);
    return true;
}
