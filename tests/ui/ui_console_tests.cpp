#include "links/DdePresence.h"
#include "ui/main/MircText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {
using Colors = std::vector<std::pair<size_t, std::pair<int, int>>>;
Colors ColorsOf(const MircLine& l) { return Colors(l.colors.begin(), l.colors.end()); }
}  // namespace

TEST(MircLineTest, ColourCodes) {
    struct Case {
        std::string in;
        std::string plain;
        Colors colors;
    };
    const std::string C = "\x03";
    const std::vector<Case> cases = {
        // abc, code 3, 4, code 3, 5, def: abc default, def in colour 5.
        {"abc" + C + "4" + C + "5def", "abcdef", {{3, {5, -1}}}},
        // A comma after the colour with no digit is shown in that colour.
        {C + "4,x", ",x", {{0, {4, -1}}}},
        // Background 99 is not valid: no change.
        {C + "12,99more", "more", {}},
        {C + "12,3text", "text", {{0, {12, 3}}}},
        // Code 3 followed by a letter resets to the default colours.
        {C + "4red" + C + "plain", "redplain", {{0, {4, -1}}, {3, {-1, -1}}}},
        // A third digit is text.
        {C + "045x", "5x", {{0, {4, -1}}}},
        // Tabs become four blanks; bold, underline, CR and LF vanish.
        {"a\tb\x02\x1f\r\nc", "a    bc", {}},
        // Colour numbers above 15 make no entry.
        {C + "16big", "big", {}},
        // A code open at the end makes no entry.
        {"end" + C + "4", "end", {}},
    };
    for (const auto& c : cases) {
        const MircLine l = ParseMircLine(c.in);
        EXPECT_EQ(l.plain, c.plain) << c.plain;
        EXPECT_EQ(ColorsOf(l), c.colors) << c.plain;
    }
}

TEST(PresenceServiceTest, NameAndAnswers) {
    EXPECT_EQ(PresenceServiceName("C:\\Chat\\IRC\\"), "NMC_C__CHAT_IRC");
    EXPECT_EQ(PresenceServiceName("c:\\mirc \\\\ "), "NMC_C__MIRC");
    EXPECT_EQ(PresenceServiceName(""), "NMC_");
    EXPECT_EQ(DdeAnswer(DdeTransaction::Connect), 1);
    EXPECT_EQ(DdeAnswer(DdeTransaction::Poke), 1);
    EXPECT_EQ(DdeAnswer(DdeTransaction::Execute), 0);
    EXPECT_EQ(DdeAnswer(DdeTransaction::Request), 0);
    EXPECT_EQ(DdeAnswer(DdeTransaction::AdviseStart), 0);
    EXPECT_EQ(DdeErrorText(0x400D), "Reentrancy problem.");
    EXPECT_EQ(DdeErrorText(0x1234), "Unrecognised error type.");
}
