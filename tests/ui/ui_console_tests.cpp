#include "links/DdePresence.h"
#include "ui/main/MircText.h"
#include "ui/main/ProgressText.h"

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

TEST(ProgressTextTest, TheCollectionIsNamedOnce) {
    const struct {
        std::string text, name, shown;
    } cases[] = {
        {"Loading CSV", "Birds", "Loading CSV (Birds)"},
        {"Analyzing (Birds)", "Birds", "Analyzing (Birds)"},       // the matching pass names it itself
        {"Analyzing (Cars)", "Birds", "Analyzing (Cars) (Birds)"},  // another collection: both stay
        {"Analyzing (Birds)", "", "Analyzing (Birds)"},            // no task remembered a name
        {"Birds", "Birds", "Birds (Birds)"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressTextWithName(c.text, c.name), c.shown) << c.text;
}

TEST(PresenceServiceTest, SocketPathAlwaysFitsAUnixSocket) {
    const std::string shortName = "NMC_Z__HOME_IRC";
    const std::string longName = PresenceServiceName("Z:\\" + std::string(150, 'd') + "\\IRC\\");
    const std::string oddName = "NMC_C__CHAT/IRC\xE9";  // a '/' and a Windows-1252 letter
    // A short plain name stays as it is.
    EXPECT_EQ(PresenceSocketPathIn("/run/user/1000", shortName), "/run/user/1000/" + shortName);
    EXPECT_EQ(PresenceSocketPathIn("/run/user/1000/", shortName), "/run/user/1000/" + shortName);
    struct Case {
        std::string folder, name;
    } cases[] = {{"/run/user/1000", longName},
                 {"/run/user/1000", oddName},
                 {"/tmp/" + std::string(95, 'r'), shortName},   // the folder leaves no room for the name
                 {"/tmp/" + std::string(120, 'r'), shortName}}; // not even for the short form
    for (const auto& c : cases) {
        const std::string p = PresenceSocketPathIn(c.folder, c.name);
        EXPECT_LE(p.size(), 107u) << p;
        const std::string file = p.substr(p.rfind('/') + 1);
        EXPECT_EQ(file.rfind("NMC_", 0), 0u) << p;
        EXPECT_EQ(file.find_first_not_of("NMC_0123456789abcdef"), std::string::npos) << p;
        // The same name gives the same socket in every process; another name another one.
        EXPECT_EQ(PresenceSocketPathIn(c.folder, c.name), p);
        EXPECT_NE(PresenceSocketPathIn(c.folder, c.name + "X"), p);
    }
    EXPECT_EQ(PresenceSocketPathIn("/tmp/" + std::string(120, 'r'), longName).rfind("/tmp/NMC_", 0), 0u);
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
