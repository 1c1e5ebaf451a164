/*
 * Checks two field splitters. CParseIt cuts a text at each character of a delimiter set;
 * CQStringParser cuts at a single delimiter, which it passes over between quotes. Both number
 * their fields from 1 and keep empty ones. For a bad index the first returns false from its
 * getters, while the second returns an error text, or the whole text for index 0.
 */
#include "foundation/Parsers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(ParseIt, SplitsAtEveryDelimiterKeepingEmptyFields)
{
    struct Case { const char* text; const char* delims; std::vector<std::string> fields; };
    // There is one field more than there are delimiters, so "a;b;" gives three and an empty text
    // gives one empty field.
    const Case cases[] = {
        {"net;#a;#b", ";", {"net", "#a", "#b"}},
        {"a;;b", ";", {"a", "", "b"}},
        {"a;b;", ";", {"a", "b", ""}},
        {"", ";", {""}},
        {"no delimiter here", ";", {"no delimiter here"}},
        {"a;b,c", ";,", {"a", "b", "c"}},
        {"a;b", "", {"a;b"}},
    };
    for (const auto& c : cases) {
        CParseIt p(c.text, c.delims);
        ASSERT_EQ(p.GetCount(), int(c.fields.size())) << c.text;
        for (int i = 0; i < p.GetCount(); ++i) {
            std::string s;
            EXPECT_TRUE(p.GetString(i + 1, s));
            EXPECT_EQ(s, c.fields[i]) << c.text << " field " << i + 1;
        }
    }
}

TEST(ParseIt, OutOfRangeFieldsAndConversions)
{
    CParseIt p("12abc;abc;-7;2.5x", ";");
    // Filled beforehand to show that a failed GetString empties its output, unlike GetInt, which
    // leaves it alone.
    std::string s = "old";
    EXPECT_FALSE(p.GetString(0, s));
    EXPECT_EQ(s, "");
    s = "old";
    EXPECT_FALSE(p.GetString(5, s));
    EXPECT_EQ(s, "");
    EXPECT_EQ(p.GetField(9).value, "");

    int n = 99;
    EXPECT_TRUE(p.GetInt(1, n));
    EXPECT_EQ(n, 12);
    // Text without a leading number reads as 0 and still succeeds: the result tells whether the
    // field exists, not whether it is numeric.
    EXPECT_TRUE(p.GetInt(2, n));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(p.GetInt(3, n));
    EXPECT_EQ(n, -7);
    n = 99;
    EXPECT_FALSE(p.GetInt(0, n));
    EXPECT_EQ(n, 99) << "output untouched out of range";
    double d = 0;
    EXPECT_TRUE(p.GetDouble(4, d));
    EXPECT_DOUBLE_EQ(d, 2.5);

    // The field has five characters and needs six bytes with its terminator, so three are refused
    // and the buffer keeps its old text.
    char small[3] = "xy";
    EXPECT_FALSE(p.GetText(1, small, sizeof small)) << "a too small buffer is refused";
    EXPECT_STREQ(small, "xy");
    char buf[16];
    EXPECT_TRUE(p.GetText(1, buf, sizeof buf));
    EXPECT_STREQ(buf, "12abc");
}

TEST(ParseIt, SetTextOnlyOnAnEmptyParserAndResetRestoresComma)
{
    CParseIt p("a;b", ";");
    EXPECT_FALSE(p.SetText("x,y,z", ","));
    EXPECT_EQ(p.GetCount(), 2);
    EXPECT_EQ(p.GetDelimiters(), ";");

    p.Reset();
    EXPECT_EQ(p.GetCount(), 0);
    EXPECT_EQ(p.GetDelimiters(), ",");
    EXPECT_TRUE(p.SetText("x,y,z", ","));
    EXPECT_EQ(p.GetCount(), 3);

    p.SetDelimiters("123456789");
    EXPECT_EQ(p.GetDelimiters(), "12345678") << "at most 8 delimiters";
}

TEST(ParseIt, ReadFileTakesTheFirst2048BytesOnlyOnce)
{
    auto dir = std::filesystem::temp_directory_path() / ("nmc_parseit_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "long.txt";
    std::ofstream(file) << std::string(3000, 'x') << ";tail";
    // Z: stands for the root of the file system here, so /tmp/x is passed as Z:\tmp\x.
    std::string winPath = "Z:" + file.string();
    for (auto& c : winPath)
        if (c == '/')
            c = '\\';

    CParseIt p;
    EXPECT_FALSE(p.ParseFile("Z:\\no\\such\\file.txt", ";"));
    ASSERT_TRUE(p.ParseFile(winPath, ";"));
    // The delimiter stands at offset 3000, past the 2048 bytes that are read, so only one field is
    // found.
    ASSERT_EQ(p.GetCount(), 1);
    EXPECT_EQ(p.GetField(1).value.size(), 2048u);
    EXPECT_FALSE(p.ReadFile(winPath)) << "a parser holding a text reads no file";
    std::filesystem::remove_all(dir);
}

TEST(QStringParser, QuotedFieldsKeepTheirDelimiters)
{
    struct Case { std::string text; char quote; std::vector<std::string> fields; };
    // The quotes stay in the field, and a field may go on after its closing quote, as in "b,c"x. A
    // quote character of '\0' turns quoting off.
    const Case cases[] = {
        {"a,\"b,c\",d", '"', {"a", "\"b,c\"", "d"}},
        {"a,\"b,c\"x,d", '"', {"a", "\"b,c\"x", "d"}},
        {"a,\"b,c\"", '"', {"a", "\"b,c\""}},
        {"a,b,", '"', {"a", "b", ""}},
        {"", '"', {""}},
        {",", '"', {"", ""}},
        {"a,\"b,c", '"', {"a", "\"b,c"}},  // closing quote missing: rest of the line
        {"\"x\",\"y\"", '\0', {"\"x\"", "\"y\""}},
        {"\"b,c\"", '\0', {"\"b", "c\""}},  // without quoting a comma ends the field
        {"a\tb\t\"c\td\"", '"', {"a", "b", "\"c\td\""}},
    };
    for (const auto& c : cases) {
        const char delim = c.text.find('\t') != std::string::npos ? '\t' : ',';
        CQStringParser p(c.text, delim, c.quote);
        ASSERT_EQ(p.GetCount(), int(c.fields.size())) << c.text;
        for (int i = 0; i < p.GetCount(); ++i)
            EXPECT_EQ(p.GetField(i + 1), c.fields[i]) << c.text << " field " << i + 1;
        EXPECT_EQ(p.GetField(0), c.text);
    }
}

TEST(QStringParser, IndexOutOfRangeAndStrippedQuotes)
{
    CQStringParser p("a,\"b \"\"x\"\" c\",d");
    ASSERT_EQ(p.GetCount(), 3);
    EXPECT_EQ(p.GetField(3), "d");
    EXPECT_EQ(p.GetField(4), "ERROR: Array index out of range.");
    EXPECT_EQ(p.GetField(-1), "ERROR: Array index out of range.");
    // With true as second argument all the quotes go, the doubled inner ones included.
    EXPECT_EQ(p.GetField(2, true), "b x c");

    // Unlike CParseIt, this parser takes a new text at any time; index 3 was valid for the old
    // text and is out of range now.
    p.SetText("x;y", ';', '\0');
    EXPECT_EQ(p.GetCount(), 2);
    EXPECT_EQ(p.GetField(3), "ERROR: Array index out of range.");
}
