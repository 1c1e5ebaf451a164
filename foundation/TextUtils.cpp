/*
 * Supplies the text functions that other code builds on: case and blanks, wildcard matching,
 * quoting, number texts and lists of NUL-terminated texts. Case mapping and host queries are
 * passed to plat, and CompareNoCase uses a table made from the same mapping. The only changing
 * state is the program version behind its mutex; SetProgramFileVersion has to run before
 * GetAppNameWithVersion can show a number.
 */
#include "foundation/TextUtils.h"

#include "platform/Encoding.h"
#include "platform/Host.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

char UpperAnsiChar(char ch)
{
    return plat::UpperCp1252(ch);
}

namespace {
// A fixed list, independent of the locale; the Windows-1252 no-break space (0xA0) is not in it and
// so survives trimming.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

std::string UpperAnsi(std::string text)
{
    return plat::UpperCp1252(text);
}

std::string LowerAnsi(std::string text)
{
    return plat::LowerCp1252(text);
}

// The result points into the caller's text and is valid only as long as that is. A text of blanks
// alone gives an empty view.
std::string_view TrimBlanksView(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::string TrimBlanks(const std::string& text)
{
    return std::string(TrimBlanksView(text));
}

namespace {
// Built at compile time, so the compare loop needs one table access for each character and no
// call. The index must be an unsigned char, because characters above 127 may be negative as char.
constexpr std::array<unsigned char, 256> kLowerCase = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(plat::LowerCp1252(static_cast<char>(i)));
    return t;
}();
}  // namespace

// Orders by the lower-case byte, which puts the underscore (0x5F) before the letters; with
// upper-case bytes it would come after Z. Where one text begins with the other, the shorter comes
// first.
int CompareNoCase(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        const unsigned char x = kLowerCase[static_cast<unsigned char>(a[i])];
        const unsigned char y = kLowerCase[static_cast<unsigned char>(b[i])];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return plat::EqualNoCase(a, b);
}

bool IsSameTextNoCase(const std::string& a, const std::string& b)
{
    std::string x = TrimBlanks(a), y = TrimBlanks(b);
    // Two empty or blank texts do not count as the same, so an unset name matches nothing.
    return !x.empty() && !y.empty() && EqualsNoCase(x, y);
}

bool WildcardMatch(const std::string& pattern, const std::string& text)
{
    std::size_t p = 0, t = 0;
    const std::size_t pn = pattern.size(), tn = text.size();
    // Up to the first star each character must match in its place, so a mismatch here is final.
    while (t < tn && (p >= pn || pattern[p] != '*')) {
        if (p >= pn || (pattern[p] != text[t] && pattern[p] != '?'))
            return false;
        ++p;
        ++t;
    }
    std::size_t markP = std::string::npos, markT = 0;
    while (t < tn) {
        if (p < pn && pattern[p] == '*') {
            if (++p >= pn)
                return true;
            // Notes where to resume: the pattern just behind the star, and the text one character
            // further on than this attempt.
            markP = p;
            markT = t + 1;
        } else if (p < pn && (pattern[p] == text[t] || pattern[p] == '?')) {
            ++p;
            ++t;
        } else {
            if (markP == std::string::npos)
                return false;
            // Lets the latest star take one more character and tries again. For *ab against aab
            // the first try fails at the second a, and the next one, from there, matches. Earlier
            // stars need no retry, since a later star can take up whatever they would.
            p = markP;
            t = markT++;
        }
    }
    // With the text used up, stars left over match nothing; any other character left in the
    // pattern means no match.
    while (p < pn && pattern[p] == '*')
        ++p;
    return p >= pn;
}

bool MatchesWildcardNoCase(const std::string& pattern, const std::string& text)
{
    return WildcardMatch(UpperAnsi(pattern), UpperAnsi(text));
}

// Puts one star in place of the last run of digits, walking from the end: Disk12-034.jpg becomes
// Disk12-*.jpg. Phase 0 copies what follows the run, phase 1 skips the rest of it and phase 2
// copies everything before it. A digit in the extension counts as well, so song.mp3 becomes
// song.mp*.
std::string NormalizeNumberedName(const std::string& name)
{
    std::string reversed;
    int phase = 0;
    for (auto it = name.rbegin(); it != name.rend(); ++it) {
        const bool digit = *it >= '0' && *it <= '9';
        if (phase == 0) {
            if (digit) {
                reversed += '*';
                phase = 1;
            } else {
                reversed += *it;
            }
        } else if (phase == 1) {
            if (!digit) {
                reversed += *it;
                phase = 2;
            }
        } else {
            reversed += *it;
        }
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string QuoteText(const std::string& text) { return "\"" + text + "\""; }

std::string CsvField(const std::string& text)
{
    // Quotes are added only where a comma, a quote or a line break would split the field. Quotes
    // inside are doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string EscapeAmpersands(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        out += c;
        // In Windows menu and control texts a single & marks the shortcut letter; doubled, it is
        // shown as itself.
        if (c == '&')
            out += '&';
    }
    return out;
}

namespace {
void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would not end.
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}
}  // namespace

std::string CsvNameFromUrl(const std::string& url)
{
    std::string name = TrimBlanks(url);
    std::size_t eq = name.rfind('=');
    // Only what follows the last equals sign is kept: get?file=Set%5B1%5D.zip ends as Set[1].csv.
    // With nothing behind the sign, the whole text stays.
    if (eq != std::string::npos && eq + 1 < name.size())
        name = name.substr(eq + 1);
    if (name.size() >= 4 && UpperAnsi(name.substr(name.size() - 4)) == ".ZIP")
        name.replace(name.size() - 4, 4, ".csv");
    ReplaceAll(name, "%5D", "]");
    ReplaceAll(name, "%5d", "]");
    ReplaceAll(name, "%5B", "[");
    ReplaceAll(name, "%5b", "[");
    return name;
}

std::string FormatSeconds(double seconds)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 2);
    std::string number(buf, r.ptr);
    if (number.size() < 2)
        number.insert(0, 2 - number.size(), ' ');
    return number + " sec";
}

std::string FreeSpaceText(uint64_t bytes)
{
    double value = static_cast<double>(bytes);
    // No free space and an unknown amount look the same here: 0 bytes gives N/A.
    if (value <= 0.001)
        return "N/A";
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (value > 1000.0 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // The whole part chooses the decimals before rounding: 15000000000 bytes are about 13.97 GB,
    // so 13 selects one decimal and the text is 14.0 GB.
    const long whole = static_cast<long>(value);
    const char* format = whole < 10 ? "%.2f %s" : whole < 100 ? "%.1f %s" : "%.0f %s";
    char text[64];
    std::snprintf(text, sizeof text, format, value, units[unit]);
    return text;
}

std::size_t GetDoubleNulListSize(const std::vector<std::string>& list)
{
    // Starts at 1 for the closing NUL; ab and c need 1 + 3 + 2 = 6 bytes, and an empty list needs
    // 1.
    std::size_t size = 1;
    for (const auto& s : list)
        size += s.size() + 1;
    return size;
}

// The buffer must hold at least GetDoubleNulListSize bytes, as nothing is checked here. An empty
// text in the list looks like the end to a reader such as SplitMultiString, which then misses the
// texts after it.
void FillDoubleNulList(const std::vector<std::string>& list, char* buffer)
{
    for (const auto& s : list) {
        std::memcpy(buffer, s.data(), s.size());
        buffer += s.size();
        *buffer++ = '\0';
    }
    *buffer = '\0';
}

std::string MakeDoubleNulList(const std::vector<std::string>& list)
{
    std::string out(GetDoubleNulListSize(list), '\0');
    FillDoubleNulList(list, out.data());
    return out;
}

std::string ResolveHostToIp(const std::string& host) { return plat::ResolveHostToIpv4(host); }

std::string GetComputerNameText() { return plat::GetHostName(); }

namespace {
std::mutex g_versionMutex;
std::string g_programFileVersion;
}  // namespace

void SetProgramFileVersion(const std::string& version)
{
    std::lock_guard l(g_versionMutex);
    g_programFileVersion = version;
}

std::string GetProgramFileVersion()
{
    std::lock_guard l(g_versionMutex);
    // The copy is made while the lock is held, so a version set at the same time cannot change it
    // halfway.
    return g_programFileVersion;
}

std::string GetAppNameWithVersion() { return "NimbarCheck Ver. " + GetProgramFileVersion(); }

std::string FormatTexts(const char* fmt, const std::string& a, const std::string& b, const std::string& c)
{
    char line[4096];
    // fmt may use at most three %s and no other conversion, since only three texts are passed. A
    // result longer than 4095 characters is cut.
    std::snprintf(line, sizeof line, fmt, a.c_str(), b.c_str(), c.c_str());
    return line;
}
