/*
 * Cuts delimited text into fields kept as strings, which are converted to numbers only on request.
 * CParseIt holds one text at a time: once it has one, SetText and ReadFile refuse until Reset,
 * while Parse may be run again on the held text after a change of delimiters. CQStringParser takes
 * a new text at any time and keeps the whole line in front of its fields, so a field number is
 * also its index in the vector.
 */
#include "foundation/Parsers.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>

#include "foundation/FileUtils.h"

namespace {

// Leading whitespace, an optional sign, then the leading digits; 0 when
// there are none; clamped at the type's limits.
long long LeadingInteger(const std::string& s, long long lo, long long hi)
{
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Tested after each digit, so v stays far below the limit of long long with the bounds
        // passed here. "-2147483648" exceeds hi while still positive and returns lo, which is the
        // same number.
        if (v > hi)
            return negative ? lo : hi;
    }
    return negative ? -v : v;
}

double LeadingDouble(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    // from_chars takes a leading minus but neither whitespace nor a plus, so both are stepped over
    // first.
    if (i < s.size() && s[i] == '+')
        ++i;
    double v = 0;
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
    // A number out of range gives 0 and is not clamped as integers are: "1e999" becomes 0. Text
    // after the number is ignored, so "2.5mm" gives 2.5.
    return r.ec == std::errc() ? v : 0.0;
}

bool ReadParseFileStart(const std::string& fileName, std::size_t maxBytes, std::string& out)
{
    return ReadFileStart(fileName, maxBytes, out);
}

}  // namespace

int CParseField::GetInt() const { return int(LeadingInteger(value, INT_MIN, INT_MAX)); }
// The int limits hold here too, so the result is the same where long has 64 bits.
long CParseField::GetLong() const { return long(LeadingInteger(value, INT_MIN, INT_MAX)); }
double CParseField::GetDouble() const { return LeadingDouble(value); }

// --- CParseIt ------------------------------------------------------------------

CParseIt::CParseIt(const std::string& t, const std::string& d)
{
    SetDelimiters(d);
    text = t;
    hasText = true;
    Parse();
}

bool CParseIt::IsDelimiter(char c) const
{
    return c != '\0' && delimiters.find(c) != std::string::npos;
}

bool CParseIt::ReadFile(const std::string& fileName)
{
    if (hasText)
        return false;
    std::string bytes;
    // An empty file counts as a failure and leaves hasText false, so another file can be tried
    // without Reset. On success the text is only stored; the fields follow with Parse.
    if (!ReadParseFileStart(fileName, kReadFileBytes, bytes) || bytes.empty())
        return false;
    text = bytes;
    hasText = true;
    return true;
}

void CParseIt::Reset()
{
    text.clear();
    hasText = false;
    fields.clear();
    count = 0;
    delimiters.assign(1, ',');
}

bool CParseIt::ParseFile(const std::string& fileName, const std::string& d)
{
    SetDelimiters(d);
    return ReadFile(fileName) && Parse();
}

void CParseIt::SetDelimiters(const std::string& d)
{
    // Up to 8 characters, ending at a NUL like the fixed buffer did.
    std::string s = d.substr(0, kMaxDelimiters);
    if (auto nul = s.find('\0'); nul != std::string::npos)
        s.resize(nul);
    delimiters = s;
}

bool CParseIt::SetText(const std::string& t, const std::string& d)
{
    if (hasText)
        return false;
    SetDelimiters(d);
    text = t;
    hasText = true;
    return Parse();
}

bool CParseIt::Parse()
{
    if (!hasText)
        return false;
    fields.clear();
    count = 0;
    std::string current;
    for (char c : text) {
        if (delimiters.empty() || !IsDelimiter(c)) {
            current += c;
        } else {
            fields.emplace_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // field is collected.
            current.clear();
            ++count;
        }
    }
    // What follows the last delimiter is a field even when empty: "a,,b," gives "a", "", "b" and
    // "", and an empty text gives one empty field.
    fields.emplace_back(std::move(current));
    ++count;
    return true;
}

CParseField CParseIt::GetField(int n) const
{
    return InRange(n) ? fields[n - 1] : CParseField();
}

bool CParseIt::GetInt(int n, int& out) const
{
    if (!InRange(n))
        return false;
    out = fields[n - 1].GetInt();
    return true;
}

bool CParseIt::GetLong(int n, long& out) const
{
    if (!InRange(n))
        return false;
    out = fields[n - 1].GetLong();
    return true;
}

bool CParseIt::GetDouble(int n, double& out) const
{
    if (!InRange(n))
        return false;
    out = fields[n - 1].GetDouble();
    return true;
}

bool CParseIt::GetText(int n, char* buffer, std::size_t bufferSize) const
{
    if (!InRange(n) || !buffer)
        return false;
    const std::string& v = fields[n - 1].value;
    // The terminating NUL must fit as well: "abc" needs 4 bytes. Nothing is cut to size.
    if (v.size() + 1 > bufferSize)
        return false;
    std::memcpy(buffer, v.c_str(), v.size() + 1);
    return true;
}

bool CParseIt::GetString(int n, std::string& out) const
{
    if (!InRange(n)) {
        out.clear();
        return false;
    }
    out = fields[n - 1].value;
    return true;
}

// --- CQStringParser --------------------------------------------------------------

CQStringParser::CQStringParser(const std::string& text, char d, char q)
{
    SetText(text, d, q);
}

int CQStringParser::SetText(const std::string& text, char d, char q)
{
    items.clear();
    items.push_back(text);
    delimiter = d;
    quote = q;
    count = 0;
    return Parse();
}

int CQStringParser::Parse()
{
    // Drops the fields of an earlier run but keeps the whole text, so a repeated Parse does not
    // add them twice.
    items.resize(1);
    const std::string whole = items[0];  // items grows below
    const bool trailingEmpty = whole.empty() || whole.back() == delimiter;
    count = 0;
    std::size_t pos = 0;  // start of the working text within `whole`
    const std::size_t end = whole.size();
    while (pos < end) {
        std::string field;
        std::size_t delim = whole.find(delimiter, pos);
        if (delim == std::string::npos) {
            field = whole.substr(pos);
            pos = end;
        } else if (quote == '\0' || whole[pos] != quote) {
            field = whole.substr(pos, delim - pos);
            pos = delim + 1;
        } else {
            // A quoted field: delimiters up to the closing quote belong to it.
            std::size_t close = whole.find(quote, pos + 1);
            // The field runs to the first delimiter after the closing quote and keeps its quotes:
            // "a,b"x,c gives "a,b"x, then c. Without a closing quote or a later delimiter, the
            // rest of the line is one field.
            std::size_t after = close == std::string::npos ? std::string::npos
                                                           : whole.find(delimiter, close + 1);
            if (after == std::string::npos) {
                field = whole.substr(pos);
                pos = end;
            } else {
                field = whole.substr(pos, after - pos);
                pos = after + 1;
            }
        }
        items.push_back(std::move(field));
        ++count;
    }
    // The loop stops at the end of the text and so makes no field after a final delimiter; it is
    // added here. "a," gives "a" and "".
    if (trailingEmpty) {
        items.emplace_back();
        ++count;
    }
    return count;
}

std::string CQStringParser::GetField(int index, bool stripQuotes) const
{
    // An index equal to count is valid, because the whole text at 0 makes items one longer than
    // count.
    if (index < 0 || index > count)
        return kIndexError;
    std::string s = items[index];
    if (stripQuotes && quote != '\0')
        std::erase(s, quote);
    return s;
}
