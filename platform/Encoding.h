#pragma once
// Windows-1252 <-> UTF-8 and the Windows-1252 case rules used for names.
#include <string>

namespace plat {

// Every Windows-1252 byte has a UTF-8 form (the five unassigned bytes map
// to the C1 controls U+0081, U+008D, U+008F, U+0090, U+009D as Windows does),
// so this cannot fail.
std::string Cp1252ToUtf8(const std::string& text);
// False when the text is not valid UTF-8 or holds a character that
// Windows-1252 cannot show; `out` is then left empty.
bool Utf8ToCp1252(const std::string& text, std::string& out);

// For messages only: what cannot be shown becomes "?".
std::string Utf8ToCp1252ForDisplay(const std::string& text);

// Upper and lower case of one Windows-1252 byte (ASCII, accented letters,
// S/Z caron, OE, Y diaeresis).
char UpperCp1252(char c);
char LowerCp1252(char c);
std::string UpperCp1252(const std::string& text);
// Equal without regard to case (Windows-1252 rules).
bool EqualNoCase(const std::string& a, const std::string& b);

}  // namespace plat
