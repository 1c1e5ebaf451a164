/*
 * Converts text between one-byte Windows-1252 and UTF-8, and builds case folding, name checks and
 * percent-encoding on top. One 32-entry table serves both directions: indexed by byte on the way
 * to UTF-8, searched by code point on the way back. The strict decoder is FirstCharNotCp1252; the
 * yes/no conversion wraps it, and the disk-name check and the display form go through that
 * wrapper, so they agree on what is valid. No state is kept between calls.
 */
#include "platform/Encoding.h"

#include <algorithm>
#include <cstdint>

namespace plat {
namespace {
// Code points of 0x80..0x9F.
const uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

uint32_t CodePoint(unsigned char b)
{
    if (b >= 0x80 && b < 0xA0)
        return kHigh[b - 0x80];
    return b;
}

// Three bytes are the longest form needed, as no code point from CodePoint exceeds 0x2122. Byte
// 0x80 gives 0x20AC, written as E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool ToCp1252(uint32_t cp, char& out)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        out = char(cp);
        return true;
    }
    // Code points 0x80..0x9F are looked up here too, so U+0081 maps to itself but U+0080, absent
    // from the table, is refused.
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == cp) {
            out = char(0x80 + i);
            return true;
        }
    }
    return false;
}
}  // namespace

std::string Cp1252ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (unsigned char b : text) {
        if (b < 0x80)
            out += char(b);
        else
            AppendUtf8(out, CodePoint(b));
    }
    return out;
}

bool Utf8ToCp1252(const std::string& text, std::string& out)
{
    uint32_t codePoint;
    if (FirstCharNotCp1252(text, codePoint, &out) == std::string::npos)
        return true;
    out.clear();
    return false;
}

// `text` and `*converted` must be different strings, since the output is cleared before the input
// is read.
std::size_t FirstCharNotCp1252(const std::string& text, uint32_t& codePoint, std::string* converted)
{
    std::string local;
    std::string& out = converted ? *converted : local;
    out.clear();
    out.reserve(text.size());
    // Stays 0 on every malformed-input return, which lets a caller tell bad UTF-8 from a valid
    // character without a Windows-1252 form.
    codePoint = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        std::size_t len = 0;
        if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
        else return i;
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + len > n)
            return i;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms are not valid UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000))
            return i;
        char c;
        if (!ToCp1252(cp, c)) {
            codePoint = cp;
            return i;
        }
        out += c;
        i += len;
    }
    return std::string::npos;
}

bool NativeNameToWindows(const std::string& utf8, std::string& name)
{
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
    // The empty test must come before back(), which needs at least one character.
    if (!Utf8ToCp1252(utf8, name) || name.empty() || name.find('\\') != std::string::npos ||
        name.back() == '.' || name.back() == ' ' || std::any_of(name.begin(), name.end(), control)) {
        name.clear();
        return false;
    }
    return true;
}

std::string Utf8ToCp1252ForDisplay(const std::string& text)
{
    std::string out, one;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        // A truncated tail is taken byte by byte, so each of its bytes becomes its own "?".
        if (i + len > n)
            len = 1;
        // A successful conversion of this non-empty piece yields one byte, so one[0] exists.
        if (Utf8ToCp1252(text.substr(i, len), one) && static_cast<unsigned char>(one[0]) >= 0x20)
            out += one;
        else
            out += '?';
        i += len;
    }
    return out;
}


std::string UpperCp1252(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = UpperCp1252(c);
    return out;
}

std::string LowerCp1252(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = LowerCp1252(c);
    return out;
}


std::string PercentEncode(std::string_view text, std::string_view keep)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that c >> 4 stays within 0..15 for high bytes: 0xE9 gives "%E9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || keep.find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace plat
