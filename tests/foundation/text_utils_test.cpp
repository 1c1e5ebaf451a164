/*
 * Pins the text helpers to exact results, mostly through tables of input and expected output run
 * by one loop per test. Non-ASCII bytes are written as Windows-1252 escapes, because the helpers
 * fold case by that code page. Case folding, comparison and sorting are checked against each
 * other, so changing one table alone fails here. Two tests reach beyond plain strings: the line
 * search reads a real temporary file, and the CStringOnlyOne test works on static state that it
 * clears at both ends.
 */
#include "foundation/FileUtils.h"
#include "foundation/StringOnlyOne.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

TEST(TextUtils, CaseAndComparison)
{
    // Upper-casing is no fixed subtraction of 0x20: 0xE4 becomes 0xC4, but 0xFF becomes 0x9F and
    // 0x9A becomes 0x8A.
    EXPECT_EQ(UpperAnsi("abc \xe4\xf6\xfc\xff\x9a"), "ABC \xc4\xd6\xdc\x9f\x8a");
    EXPECT_EQ(UpperAnsi("\xdf\xf7"), "\xdf\xf7") << "sharp s and division sign stay";
    EXPECT_EQ(LowerAnsi("ABC \xc4"), "abc \xe4");

    // Blank text is not the same even as itself here, while EqualsNoCase below takes two empty
    // strings as equal, so the two are not interchangeable.
    EXPECT_FALSE(IsSameTextNoCase("", ""));
    EXPECT_FALSE(IsSameTextNoCase("  ", "  "));
    EXPECT_TRUE(IsSameTextNoCase(" abc", "ABC "));
    EXPECT_FALSE(IsSameTextNoCase("abc", "abd"));

    EXPECT_TRUE(IsInStringArrayNoCase("beach", {"Sun", "BEACH"}));
    EXPECT_FALSE(IsInStringArrayNoCase("beach", {"beaches"}));
    EXPECT_TRUE(StartsWithNoCase("Beach 12", "bea"));
    EXPECT_TRUE(StartsWithNoCase("Beach 12", ""));
    EXPECT_FALSE(StartsWithNoCase("Be", "Beach"));
}

TEST(TextUtils, OneCaseInsensitiveRule)
{
    // Windows-1252 letters fold to lower case, then bytes compare unsigned.
    struct Case { std::string a, b; int sign; };
    // Folding to lower case decides the '_' rows: 0x5F lies below 'a' (0x61) but above 'A' (0x41),
    // so folding to upper case would reverse them.
    const Case cases[] = {
        {"", "", 0},
        {"Beach", "bEACH", 0},
        {"apple", "Banana", -1},
        {"set", "Set 2", -1},              // a text before the longer ones it begins
        {"_x", "ax", -1},                  // '_' (between 'Z' and 'a') before the letters
        {"Zoo", "_", 1},
        {"C:\\A\\", "C:\\AB\\", -1},     // a folder before its longer-named siblings
        {"\xC9t\xE9", "\xE9T\xC9", 0},       // accented letters of the code page
        {"\xC4pfel", "\xE4PFEL", 0},
        {"\x8A\x8C\x8E", "\x9A\x9C\x9E", 0},  // S, OE, Z with caron
        {"\x9F", "\xFF", 0},                // Y diaeresis
        {"\xDE", "\xFE", 0},                // thorn
        {"e", "\xE9", -1},
        {"\xC9", "z", 1},                    // an accented capital after the ASCII letters
        {"\xD7", "\xF7", -1},               // multiplication and division signs are no pair
        {"\xDF", "\xDF", 0},                // sharp s has no capital
        {"\x80", "\xA0", -1},               // euro sign, no-break space: bytes as they are
        {"\xB5", "\x9C", 1},                // micro sign stays; OE capital folds to 0x9C
    };
    for (const auto& c : cases) {
        // Just the sign is compared; the size of the result is no part of the rule.
        const int r = CompareNoCase(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.sign == 0) << c.a << " / " << c.b;
    }

    // Equality, order and upper-casing agree on every pair of bytes.
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) {
            // The count constructor makes byte 0 a real one-character string, so the loops cover
            // all 65536 pairs.
            const std::string a(1, char(x)), b(1, char(y));
            const int r = CompareNoCase(a, b);
            ASSERT_EQ(EqualsNoCase(a, b), r == 0) << x << " " << y;
            ASSERT_EQ(UpperAnsi(a) == UpperAnsi(b), r == 0) << x << " " << y;
            // Swapping the arguments must flip the sign, or std::sort could not rely on this
            // order.
            ASSERT_EQ((r > 0) - (r < 0), -((CompareNoCase(b, a) > 0) - (CompareNoCase(b, a) < 0))) << x << " " << y;
        }

    std::vector<std::string> names = {"b", "_a", "A", "\xC9", "a1", "Z"};
    std::sort(names.begin(), names.end(), LessNoCase());
    EXPECT_EQ(names, (std::vector<std::string>{"_a", "A", "a1", "b", "Z", "\xC9"}));
}

TEST(TextUtils, WildcardMatching)
{
    struct Case { const char* pattern; const char* text; bool match; };
    // "a*b" needs backtracking: stopping '*' at the first 'b' of "aXbYb" leaves "Yb" unmatched, so
    // it must stretch to the last one.
    const Case cases[] = {
        {"*.jp?", "pic.jpg", true},
        {"a*b", "aXbYb", true},
        {"??", "a", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*", "a", true},
        {"*b*c", "abxbc", true},
        {"*b*c", "abxbd", false},
        {"SET*", "set 12", false},  // case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;

    EXPECT_TRUE(MatchesWildcardNoCase("SET*", "set 12"));
    EXPECT_FALSE(MatchesWildcardNoCase("SET?", "set 12"));
    EXPECT_TRUE(MatchesWildcardNoCase("*", ""));
    // "Pics 023" becomes "Pics *", which also takes "PICS 7": numbers of different width count as
    // one series.
    EXPECT_TRUE(MatchesWildcardNoCase(NormalizeNumberedName("Pics 023"), "PICS 7"));
}

TEST(TextUtils, NameTransformations)
{
    struct Case { std::string (*fn)(const std::string&); const char* in; const char* out; };
    // NormalizeNumberedName replaces just the last run of digits, so "Vol 10 Part 3" keeps its 10.
    // RemoveTrailingDigits returns upper case, and an empty text when there are no digits to
    // remove or nothing before them. StripBurnSuffix drops "_2" and then a bracket that mentions
    // burning, leaving the blank before it; "(Part 1)" survives. CsvNameFromUrl hands back a URL
    // with an empty "file=" unchanged.
    const Case cases[] = {
        {NormalizeNumberedName, "Pics 023", "Pics *"},
        {NormalizeNumberedName, "Set12b", "Set*b"},
        {NormalizeNumberedName, "Vol 10 Part 3", "Vol 10 Part *"},
        {NormalizeNumberedName, "Beach", "Beach"},
        {QuoteText, "a b", "\"a b\""},
        {EscapeAmpersands, "A&B&&", "A&&B&&&&"},
        {CsvNameFromUrl, " http://x/get.php?id=3&file=My%5BSet%5D.zip ", "My[Set].csv"},
        {CsvNameFromUrl, "http://x/a%5bb%5d.ZIP", "http://x/a[b].csv"},
        {CsvNameFromUrl, "http://x/get?file=", "http://x/get?file="},
        {RemoveQuotes, "\"a\"b\"", "ab"},
        {MakeValidFileName, "a/b:c\\d*e?", "a&b_c_de"},
        {MakeValidFileName, "x<y>|\"z\"", "xy\"z\""},
        {ReplacePathSeparators, "C:\\Program Files\\mIRC", "C__PROGRAM FILES_MIRC"},
        {RemoveTrailingDigits, "Set12", "SET"},
        {RemoveTrailingDigits, "Set", ""},
        {RemoveTrailingDigits, "123", ""},
        {StripBurnSuffix, "Beach (Final Burn)_2", "Beach "},
        {StripBurnSuffix, "Beach_2a", "Beach_2a"},
        {StripBurnSuffix, "Beach (Part 1)_3", "Beach (Part 1)"},
        {StripBurnSuffix, "Beach (burned)_12", "Beach "},
        {StripBurnSuffix, "Beach (Final)", "Beach (Final)"},
        {CsvNameFromZipName, " list.Zip ", "list.csv"},
        {CsvNameFromZipName, "list.zip.txt", "list.zip.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << c.in;

    // What follows the last '_' decides. "1x" is enough here, although StripBurnSuffix leaves
    // "Beach_2a" whole.
    EXPECT_TRUE(HasNumberSuffix("a_b_1x"));
    EXPECT_FALSE(HasNumberSuffix("a_1_b"));
    EXPECT_FALSE(HasNumberSuffix("a_"));
}

TEST(TextUtils, SizeTexts)
{
    struct Case { int64_t size; const char* byteCount; const char* withUnit; };
    // Units step up above 1000 but divide by 1024, so 1001 gives 0.98 KB. FormatByteCount cuts the
    // fraction, turning that into "0 KB", and stays in MB for the largest sizes.
    const Case cases[] = {
        {-1, "N/A", "N/A"},
        {-5, "-5 bytes", "N/A"},
        {0, "0 bytes", "0 bytes"},
        {5, "5 bytes", "5.00 bytes"},
        {1000, "1000 bytes", "1000 bytes"},
        {1001, "0 KB", "0.98 KB"},
        {5000000, "4 MB", "4.77 MB"},
        {50000, "48 KB", "48.8 KB"},
        {5000000000LL, "4768 MB", "4.66 GB"},
        {2000000000000000LL, "1907348632 MB", "1819 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatByteCount(c.size), c.byteCount) << c.size;
        EXPECT_EQ(FormatSizeWithUnit(c.size), c.withUnit) << c.size;
    }
    EXPECT_EQ(FormatSizeNumber(0), "0");
    // Decimals are chosen before rounding: 99.96 is below 100, keeps one and reads "100.0", while
    // 100.4 gets none.
    EXPECT_EQ(FormatSizeNumber(99.96), "100.0");
    EXPECT_EQ(FormatSizeNumber(100.4), "100");
    EXPECT_EQ(FormatSeconds(3.14159), "3.14 sec");
}

TEST(TextUtils, MultiStringsAndDoubleNulLists)
{
    const std::vector<std::string> list = {"C:\\a", "C:\\b c"};
    // Four and six characters with a NUL each, plus the NUL that ends the list: 13 bytes.
    EXPECT_EQ(GetDoubleNulListSize(list), 5u + 7u + 1u);
    const std::string block = MakeDoubleNulList(list);
    EXPECT_EQ(block, std::string("C:\\a\0C:\\b c\0\0", 13));

    std::vector<std::string> out = {"kept"};
    // The result is the size of the whole vector, not the number added: two texts join "kept" to
    // give 3.
    EXPECT_EQ(SplitMultiString(block.data(), out), 3u);
    EXPECT_EQ(out[2], "C:\\b c");
    std::vector<std::string> none;
    EXPECT_EQ(SplitMultiString("\0", none), 0u);
    std::vector<std::string> cut;
    EXPECT_EQ(SplitMultiString("ab\0cd", 5, cut), 2u) << "a buffer without its end stops at its size";
    EXPECT_EQ(cut.back(), "cd");
}

TEST(TextUtils, FindLinesContaining)
{
    auto dir = std::filesystem::temp_directory_path() / ("nmc_findlines_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "log.txt") << "Beach 1\r\nsun\r\nbig BEACH day\n";
    // The function takes a Windows path, and the test relies on Z: standing for the root
    // directory.
    std::string path = "Z:" + (dir / "log.txt").string();
    for (auto& c : path)
        if (c == '/')
            c = '\\';

    std::vector<std::string> lines = {"old"};
    // False has two meanings: an empty search text or unreadable file leaves the vector alone,
    // whereas a search without hits empties it.
    EXPECT_FALSE(FindLinesContaining(path, "", lines));
    EXPECT_FALSE(FindLinesContaining(path + "x", "beach", lines));
    EXPECT_EQ(lines, std::vector<std::string>{"old"}) << "untouched when the file cannot be read";
    EXPECT_TRUE(FindLinesContaining(path, "beach", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Beach 1", "big BEACH day"}));
    EXPECT_FALSE(FindLinesContaining(path, "moon", lines));
    EXPECT_TRUE(lines.empty());
    std::filesystem::remove_all(dir);
}

TEST(TextUtils, MenuItemTableEndsAtIdZero)
{
    // The entry after the zero id shows that reading stops at the id, not at the array's end.
    const MenuItemEntry table[] = {{100, "One"}, {101, "Two"}, {0, ""}, {102, "never"}};
    auto items = ReadMenuItemTable(table);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text, "Two");
}

TEST(StringOnlyOne, KeepsEachTextOnceInItsFirstSpellingAndListsThemSorted)
{
    // The texts are static, so leftovers from other code in this process would change the results
    // below.
    CStringOnlyOne::RemoveAll();
    std::string spelling;
    EXPECT_TRUE(CStringOnlyOne::Add("Net/#Chan", &spelling));
    EXPECT_EQ(spelling, "Net/#Chan");
    // A refused Add still fills in the spelling stored first.
    EXPECT_FALSE(CStringOnlyOne::Add(" NET/#chan ", &spelling)) << "trimmed and without case, the same";
    EXPECT_EQ(spelling, "Net/#Chan");
    EXPECT_TRUE(CStringOnlyOne::Add(""));
    EXPECT_TRUE(CStringOnlyOne::Add("Alpha/#a"));
    EXPECT_TRUE(CStringOnlyOne::Lookup("alpha/#A", spelling));
    EXPECT_EQ(spelling, "Alpha/#a");
    EXPECT_FALSE(CStringOnlyOne::Lookup("Other/#x", spelling));
    std::vector<std::string> all = {"left over"};
    CStringOnlyOne::GetAll(all);
    EXPECT_EQ(all, (std::vector<std::string>{"", "Alpha/#a", "Net/#Chan"}));
    CStringOnlyOne::RemoveAll();
    CStringOnlyOne::GetAll(all);
    EXPECT_TRUE(all.empty());
}
