/*
 * Turns names, sizes and tables into the forms the rest of the program needs, without keeping any
 * state. The name functions work on a copy and leave the caller's text alone, while the
 * multi-string splitters append to the caller's array. Case is handled by UpperAnsi and
 * EqualsNoCase throughout.
 */
#include "foundation/TextHelpers.h"

#include "foundation/TextUtils.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string RemoveQuotes(const std::string& text)
{
    std::string s = text;
    std::erase(s, '"');
    return s;
}

std::string MakeValidFileName(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Replaced characters keep the length and dropped ones shorten it: a/b:c? becomes a&b_c.
    for (char c : text) {
        switch (c) {
        case '/': out += '&'; break;
        case ':': case '\\': out += '_'; break;
        case '*': case '<': case '>': case '?': case '|': break;
        default: out += c; break;
        }
    }
    return out;
}

std::string ReplacePathSeparators(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        if (c == '\\' || c == ':')
            c = '_';
    return UpperAnsi(s);
}

std::string RemoveTrailingDigits(const std::string& text)
{
    std::string s = UpperAnsi(text);
    // Checked first so that a text without a number gives an empty result and not its own
    // upper-case form: disc12 gives DISC, disc gives nothing.
    if (s.empty() || !IsDigit(s.back()))
        return {};
    while (!s.empty() && IsDigit(s.back()))
        s.pop_back();
    return s;
}

bool HasNumberSuffix(const std::string& text)
{
    std::size_t u = text.rfind('_');
    // Only the one character after the last underscore is looked at, so a_1b counts as numbered;
    // a_ does not, and the size test keeps the index inside the text.
    return u != std::string::npos && u + 1 < text.size() && IsDigit(text[u + 1]);
}

std::string StripBurnSuffix(const std::string& name)
{
    // Without a number suffix the name comes back unchanged, even when it holds a bracketed BURN
    // part.
    if (!HasNumberSuffix(name))
        return name;
    std::string s = name;
    // The digits go one by one until the underscore before them is reached, and only that one
    // underscore is removed. In a_1b23 the loop stops at the b and leaves a_1b.
    while (!s.empty() && IsDigit(s.back())) {
        s.pop_back();
        if (!s.empty() && s.back() == '_') {
            s.pop_back();
            break;
        }
    }
    std::size_t open = s.rfind('(');
    if (open != std::string::npos) {
        std::size_t close = s.find(')', open);
        if (close != std::string::npos) {
            std::string inner = UpperAnsi(s.substr(open, close - open + 1));
            // Everything from the last opening bracket on is cut, including text behind the
            // closing one: "X (Burn) y_3" ends as "X " with its blank.
            if (inner.find("BURN") != std::string::npos || inner.find("FINAL") != std::string::npos)
                s.resize(open);
        }
    }
    return s;
}

std::string CsvNameFromZipName(const std::string& fileName)
{
    std::string s = TrimBlanks(fileName);
    // The size test comes first because substr would throw on a start position wrapped round below
    // zero.
    if (s.size() >= 4 && UpperAnsi(s.substr(s.size() - 4)) == ".ZIP")
        s.replace(s.size() - 4, 4, ".csv");
    return s;
}

bool StartsWithNoCase(const std::string& name, const std::string& prefix)
{
    if (prefix.empty())
        return true;
    return name.size() >= prefix.size() && EqualsNoCase(name.substr(0, prefix.size()), prefix);
}

bool IsInStringArrayNoCase(const std::string& text, const std::vector<std::string>& array)
{
    return std::any_of(array.begin(), array.end(), [&](const std::string& e) { return EqualsNoCase(e, text); });
}

void SortStringArray(std::vector<std::string>& array)
{
    std::sort(array.begin(), array.end());  // std::string compares bytes as unsigned
}

std::size_t SplitMultiString(const char* buffer, std::vector<std::string>& array)
{
    // Each step passes the text and its NUL, so the buffer must end with an empty text, or the
    // loop would read on past its end.
    if (buffer)
        for (const char* p = buffer; *p; p += std::strlen(p) + 1)
            array.emplace_back(p);
    return array.size();
}

std::size_t SplitMultiString(const char* buffer, std::size_t size, std::vector<std::string>& array)
{
    std::size_t i = 0;
    while (buffer && i < size && buffer[i] != '\0') {
        const void* nul = std::memchr(buffer + i, '\0', size - i);
        // A last text without a NUL ends at size. With the five bytes ab, NUL, cd this adds ab and
        // then cd, and i becomes 6, which ends the loop.
        std::size_t end = nul ? std::size_t(static_cast<const char*>(nul) - buffer) : size;
        array.emplace_back(buffer + i, end - i);
        i = end + 1;
    }
    return array.size();
}

std::string FormatByteCount(int64_t size)
{
    if (size == -1)
        return "N/A";
    static const char* const units[] = {"bytes", "KB", "MB"};
    int unit = 0;
    // Each division drops the fraction: 2500000 becomes 2441 and then 2, shown as 2 MB. MB is the
    // last unit, so 5000000000 gives 4768 MB.
    while (size > 1000 && unit < 2) {
        size /= 1024;
        ++unit;
    }
    return std::to_string(size) + " " + units[unit];
}

std::string FormatSizeNumber(double value)
{
    if (value == 0)
        return "0";
    const double integerPart = value < 0 ? -value : value;
    // Gives about three significant digits: 1.50, 15.0, 150. The choice is made before rounding,
    // so 9.996 is shown as 10.00.
    int precision = integerPart >= 100 ? 0 : integerPart >= 10 ? 1 : 2;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    return std::string(buf, r.ptr);
}

std::string FormatSizeWithUnit(int64_t size)
{
    if (size < 0)
        return "N/A";
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double v = double(size);
    int unit = 0;
    // The limit is 1000 although the divisor is 1024, which keeps the number short: 1000 stays
    // 1000 bytes, while 1001 becomes 0.98 KB.
    while (v > 1000 && unit < 4) {
        v /= 1024;
        ++unit;
    }
    return FormatSizeNumber(v) + " " + units[unit];
}

MenuItemTable ReadMenuItemTable(const MenuItemEntry* table)
{
    MenuItemTable out;
    // A null table gives an empty result, and the entry with id 0 is not copied.
    for (; table && table->id != 0; ++table)
        out.push_back(*table);
    return out;
}
