/*
 * Works out what a CSV file name says by plain text matching, mostly on upper-cased copies, so
 * letter case rarely matters. One cleaning chain strips row count, extension and state tag from a
 * name; both the search patterns and the volume number are read from its result. Bracketed tags
 * are read in two independent ways: as a version code, which decides the comparison of two CSVs
 * before their row counts do, and as an index into one constant table of state names. That table
 * is the only shared data, so the functions can be called in any order.
 */
#include "model/CsvNames.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"

#include <cctype>
#include <climits>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Removes the first open..close part when the first `open` comes before the
// first `close`; true when something was removed.
bool RemoveFirstBracketedPart(std::string& text, char open, char close)
{
    const auto a = text.find(open);
    const auto b = text.find(close);
    // A closing bracket ahead of the first opening one stops the removal: "a)b(c)" stays whole.
    // Each true result shortens the text, which is what ends the caller's loop.
    if (a == std::string::npos || b == std::string::npos || a >= b)
        return false;
    text = text.substr(0, a) + text.substr(b + 1);
    return true;
}

// Steps 1 and 2 of the search patterns: the base name, upper-cased, with its
// separators as '?'.
std::string CleanSearchBase(const std::string& fileName)
{
    // Runs from the inside out. The row count and extension must go before StripStateTag, which
    // acts only when the name ends in ')': "My Set CD2(Final)_123.csv" becomes "My Set
    // CD2(Final)", then "My Set CD2".
    std::string base = StripStateTag(StripFinishedMarker(CutAtLastUnderscore(StripFinishedMarker(fileName))));
    return UpperAnsi(MakeSeparatorsWildcards(base));
}

// The position is the state's index, and DeriveCSVStateFromName needs each numbered name to stand
// after its plain form. An entry too few would leave a null pointer at the end.
const char* const kCSVStateNames[kCSVStateCount] = {
    "Ongoing",     "Pre-Final",   "Final",       "Re-Burn",     "Pre-Final-1", "Pre-Final-2",
    "Pre-Final-3", "Pre-Final-4", "Pre-Final-5", "Pre-Final-6", "Pre-Final-7", "Pre-Final-8",
    "Pre-Final-9", "Final-1",     "Final-2",     "Final-3",     "Final-4",     "Final-5",
    "Final-6",     "Final-7",     "Final-8",     "Final-9",     "Re-Burn-1",   "Re-Burn-2",
    "Re-Burn-3",   "Re-Burn-4",   "Re-Burn-5",   "Re-Burn-6",   "Re-Burn-7",   "Re-Burn-8",
    "Re-Burn-9",
};

}  // namespace

int GetVersionCodeFromName(const std::string& path)
{
    const std::string name = UpperAnsi(GetFileNameFromPath(path));
    auto has = [&](const std::string& tag) { return name.find(tag) != std::string::npos; };
    int code = 0;
    // Later matches overwrite earlier ones, so the checks must run from low to high.
    // "(Pre-Final-3)" sets 10, then 13; "(FINAL" does not match it, because the bracket is part of
    // the searched text.
    if (has("(PRE-FINAL"))
        code = 10;
    for (int i = 1; i <= 9; ++i)
        if (has("(PRE-FINAL-" + std::to_string(i)))
            code = 10 + i;
    if (has("(FINAL"))
        code = 20;
    for (int i = 1; i <= 9; ++i)
        if (has("(FINAL-" + std::to_string(i)))
            code = 20 + i;
    if (has("(REBURN") || has("(RE-BURN"))
        code = 30;
    for (int i = 1; i <= 9; ++i)
        if (has("(REBURN-" + std::to_string(i)) || has("(RE-BURN-" + std::to_string(i)))
            code = 30 + i;
    return code;
}

bool ContainsText(const std::string& text, const char* part)
{
    return part != nullptr && text.find(part) != std::string::npos;
}

std::string IncrementTrailingNumber(const std::string& text)
{
    std::size_t start = text.size();
    while (start > 0 && IsDigit(text[start - 1]))
        --start;
    if (start == text.size())
        return text + "1";
    std::string run = text.substr(start);
    int i = static_cast<int>(run.size()) - 1;
    // Counts up in the text itself, so a long number cannot overflow and leading zeros keep their
    // width. For "099" both nines turn to 0 and carry, then the 0 becomes 1: "100".
    for (; i >= 0; --i) {
        if (run[i] == '9') {
            run[i] = '0';
        } else {
            ++run[i];
            break;
        }
    }
    // The carry ran off the front, as all digits were nines: "9" is now "0" and becomes "10".
    if (i < 0)
        run.insert(run.begin(), '1');
    return text.substr(0, start) + run;
}

std::string StripFinishedMarker(const std::string& name)
{
    const std::string upper = UpperAnsi(name);
    for (const char* marker : {"_FINAL", "_FINISHED", "_FINISHED.", "_FINAL."}) {
        // The position found in the upper-cased copy cuts the original, so both must have the same
        // length.
        const auto p = upper.find(marker);
        if (p != std::string::npos)
            return name.substr(0, p);
    }
    return name;
}

std::string CutAtLastUnderscore(const std::string& name)
{
    const std::string text = TrimBlanks(name);
    const auto u = text.rfind('_');
    // An underscore at the very start is passed over, since cutting there would leave nothing:
    // "_list.csv" goes on to the dot and gives "_list".
    if (u != std::string::npos && u > 0)
        return text.substr(0, u);
    const auto d = text.rfind('.');
    if (d != std::string::npos && d >= 1)
        return text.substr(0, d);
    return text;
}

std::string StripStateTag(const std::string& name)
{
    if (name.empty() || name.back() != ')')
        return name;
    const auto open = name.rfind('(');
    if (open == std::string::npos)
        return name;
    const std::string tag = UpperAnsi(name.substr(open));
    if (tag.find("PRE") != std::string::npos || tag.find("FINAL") != std::string::npos ||
        tag.find("BURN") != std::string::npos)
        return name.substr(0, open);
    return name;
}

std::string MakeSeparatorsWildcards(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (c == ' ' || c == '-' || c == '_')
            c = '?';
    return out;
}

bool ParseDigitsToEnd(const std::string& text, std::size_t position, int& number)
{
    if (position >= text.size())
        return false;
    long long value = 0;
    for (std::size_t i = position; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return false;
        // Growth stops once the value passes INT_MAX, so no digit count can overflow it, while the
        // loop still checks the remaining characters.
        if (value <= INT_MAX)
            value = value * 10 + (text[i] - '0');
    }
    number = value > INT_MAX ? INT_MAX : static_cast<int>(value);
    return true;
}

std::string BuildCSVSearchPatterns(const std::string& fileName, std::vector<std::string>& patterns)
{
    const std::string base = CleanSearchBase(fileName);
    std::string variant;
    const auto p = base.find("CD");
    if (p != std::string::npos) {
        const std::size_t q = p + 2;
        int number = 0;
        if (q < base.size() && ParseDigitsToEnd(base, q, number) && number >= 1 && number <= 9) {
            variant = base;
            // "CD02" loses its zero and "CD2" gains one, so either spelling finds the other.
            if (base[q] == '0')
                variant.erase(q, 1);
            else
                variant.insert(q, "0");
        }
    }
    const std::string pattern = base + "*.CSV";
    patterns.push_back(pattern);
    if (!variant.empty())
        patterns.push_back(variant + "*.CSV");
    return pattern;
}

int GetCDNumber(const std::string& path)
{
    const std::string text = CleanSearchBase(path);
    std::size_t from = 0;
    for (;;) {
        const auto p = text.find("CD", from);
        if (p == std::string::npos)
            return -1;
        int number = 0;
        if (p + 2 < text.size() && ParseDigitsToEnd(text, p + 2, number))
            return number;
        // A "CD" not followed by digits up to the end is skipped: "CDROM?CD2" fails at the first
        // and gives 2 at the second.
        from = p + 1;
    }
}

int CompareCSVVersions(int oldCount, int newCount, const std::string& oldName,
                       const std::string& newName, bool& newerByTag)
{
    newerByTag = false;
    const int oldCode = GetVersionCodeFromName(UpperAnsi(oldName));
    const int newCode = GetVersionCodeFromName(UpperAnsi(newName));
    if (newCode > oldCode) {
        newerByTag = true;
        return 1;
    }
    if (newCode < oldCode)
        return -1;
    // Equal tags end the comparison here; row counts decide only when both names are untagged.
    if (newCode != 0)
        return 0;
    if (oldCount < newCount)
        return 1;
    if (oldCount > newCount)
        return -1;
    return 0;
}

const char* GetCSVStateName(int index)
{
    return index >= 0 && index < kCSVStateCount ? kCSVStateNames[index] : "";
}

std::string GetCSVStateTagText(int index)
{
    // Index 0 has no tag, matching DeriveCSVStateFromName, which gives 0 for a name without one.
    if (index < 1 || index >= kCSVStateCount)
        return {};
    return std::string("(") + kCSVStateNames[index] + ")";
}

int DeriveCSVStateFromName(const std::string& csvPath)
{
    const auto slash = csvPath.rfind('\\');
    const std::string name = UpperAnsi(slash == std::string::npos ? csvPath : csvPath.substr(slash + 1));
    int result = 0;
    // Runs to the end without stopping, so the numbered form wins: "(Final-2)" matches entry 2
    // first, then entry 14.
    for (int i = 1; i < kCSVStateCount; ++i)
        if (name.find(UpperAnsi(std::string("(") + kCSVStateNames[i])) != std::string::npos)
            result = i;
    return result;
}

std::string RemoveTextNoCase(const std::string& text, const std::string& part)
{
    if (part.empty())
        return text;
    const auto p = UpperAnsi(text).find(UpperAnsi(part));
    if (p == std::string::npos)
        return text;
    return text.substr(0, p) + text.substr(p + part.size());
}

std::string MakeAlphanumericKey(const std::string& name)
{
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
    return UpperAnsi(TrimBlanks(out));
}

std::string MakeSafeFolderName(const std::string& name, bool removeSpaces)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"': case '*': case ':': case '<': case '>': case '?': case '\\': case '|':
            break;
        case '/':
            out += '&';
            break;
        case ' ':
            if (!removeSpaces)
                out += c;
            break;
        default:
            out += c;
        }
    }
    // Trimmed last, as a dropped character can leave a blank at the end: "Set ?" gives "Set". A
    // name of dropped characters only gives an empty text.
    return TrimBlanks(out);
}

std::string GetCSVNameWithoutTags(const std::string& path)
{
    std::string name = GetFileNameFromPath(path);  // a download address ends in "/" + name
    for (const auto& pair : {std::pair{'(', ')'}, std::pair{'{', '}'}, std::pair{'[', ']'}})
        while (RemoveFirstBracketedPart(name, pair.first, pair.second)) {
        }
    if (name.empty())
        return {};
    // Searched after the brackets are gone, so an underscore inside a tag cannot move the cut:
    // "Set_12(x_y).csv" becomes "Set_12.csv", then "Set". Unlike in CutAtLastUnderscore, one at
    // position 0 counts, and "_12.csv" gives an empty name.
    const auto u = name.rfind('_');
    return u == std::string::npos ? name : name.substr(0, u);
}
