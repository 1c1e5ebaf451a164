#pragma once
// Windows-1252 <-> UTF-8 and the Windows-1252 case rules used for names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Every Windows-1252 byte has a UTF-8 form (the five unassigned bytes map
// to the C1 controls U+0081, U+008D, U+008F, U+0090, U+009D as Windows does),
// so this cannot fail.
std::string Cp1252ToUtf8(const std::string& text);
// False when the text is not valid UTF-8 or holds a character that
// Windows-1252 cannot show; `out` is then left empty.
bool Utf8ToCp1252(const std::string& text, std::string& out);
// Where that conversion stops: the byte offset of the first character that
// Windows-1252 cannot show, with its code point, or of the first byte that is
// not valid UTF-8 (code point 0); std::string::npos when the whole text has a
// Windows-1252 form. `converted`, when given, holds the text before it.
std::size_t FirstCharNotCp1252(const std::string& text, uint32_t& codePoint, std::string* converted = nullptr);

// The Windows-1252 form of a name found on disk, when it has a faithful
// one: false for a name that is not valid UTF-8, holds a character
// Windows-1252 cannot show, a "\" or a control character (CR, LF, TAB, ...:
// no Windows name holds one, and in the lines of a list or project file it
// would start another line), or ends in a dot or a blank (Windows drops
// those, so the Windows form would name another file).
bool NativeNameToWindows(const std::string& utf8, std::string& name);

// For messages only: what cannot be shown, a control character too, becomes "?".
std::string Utf8ToCp1252ForDisplay(const std::string& text);

// Every byte but A-Z a-z 0-9 - . _ ~ and those of `keep` as "%XX"
// (upper-case hex): a value that goes into a query string, or with keep "/"
// a path that goes into a URL.
std::string PercentEncode(std::string_view text, std::string_view keep = {});

// Upper and lower case of one Windows-1252 byte (ASCII, accented letters,
// S/Z caron, OE, Y diaeresis).
constexpr char UpperCp1252(char ch)
{
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') return char(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char(c - 32);
    if (c == 0xFF) return char(0x9F);
    if (c == 0x9A || c == 0x9C || c == 0x9E) return char(c - 16);
    return ch;
}
constexpr char LowerCp1252(char ch)
{
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') return char(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char(c + 32);
    if (c == 0x9F) return char(0xFF);
    if (c == 0x8A || c == 0x8C || c == 0x8E) return char(c + 16);
    return ch;
}
std::string UpperCp1252(const std::string& text);
std::string LowerCp1252(const std::string& text);
// Equal without regard to case (Windows-1252 rules), for the platform's own
// names; the layers above use EqualsNoCase and CompareNoCase
// (foundation/TextUtils.h), which fold the same way.
inline bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = a.size(); i-- > 0;)  // names often share their start
        if (a[i] != b[i] && UpperCp1252(a[i]) != UpperCp1252(b[i]))
            return false;
    return true;
}

}  // namespace plat
