// The script's network and channel exclusion rules (".hsh" files).
#include "links/Exclusion.h"
#include "tests/ui/IrcFolderMaker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class ExclusionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("nmcexcl" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ResetExclusionStore();
        SetExclusionClock([this] { return now; });
    }
    void TearDown() override {
        SetExclusionClock({});
        ResetExclusionStore();
        fs::remove_all(dir);
    }
    void Rules(const std::string& channel, const std::string& text) { ircmaker::WriteText(dir / (channel + ".hsh"), text); }
    int Rule(const std::string& channel, const ExclusionSubject& s, const std::string& network = "Net") {
        LoadNetworkExclusionRules(network, channel, ircmaker::Win(dir));  // without a trailing backslash
        return GetCollectionExclusion(network, channel, s);
    }
    fs::path dir;
    int64_t now = 1'000'000;
};

TEST(ExclusionParse, PairsAndTheirPrecedence) {
    struct Case {
        const char* text;
        const char* key;
        int rule;
    } cases[] = {
        {"  my Birds  \r\nexclude\r\n", "MY BIRDS", -1},           // key in any case, value lower case
        {"Birds\r\nAllow, not Exclude\r\n", "BIRDS", 1},            // ALLOW beats EXCLUDE
        {"Birds\r\nmaybe\r\n", "BIRDS", 0},                         // unknown value: no rule
        {"Birds\r\nALLOW\r\nbirds\r\nEXCLUDE\r\n", "BIRDS", -1},    // a later pair replaces
        {"GENERIC_SETTING_X\r\nEXCLUDE\r\n", "GENERIC_SETTING_X", 0},
        {"PRIVATE-DEFAULT\r\nALLOW\r\n", "PRIVATE-DEFAULT", 1},
        {"", "3RDPARTY-DEFAULT", -1},                                // the defaults before the file
        {"", "CUSTOM-DEFAULT", 1},
        {"Birds", "BIRDS", 0},                                       // a key without a value line
    };
    for (const Case& c : cases) {
        std::string url;
        EXPECT_EQ(ParseExclusionRules(c.text, c.key, url), c.rule) << c.text;
    }
    // A long line is cut, and the reading still ends.
    std::string url;
    EXPECT_EQ(ParseExclusionRules(std::string(5000, 'K') + "\nEXCLUDE\n", std::string(1023, 'K'), url), -1);
}

TEST(ExclusionParse, StatisticsUrl) {
    std::string url;
    ParseExclusionRules("GENERIC_SETTING_STATSURL\r\n http://stats.example/Top \r\n", "GENERIC_SETTING_STATSURL", url);
    EXPECT_EQ(url, "http://stats.example/Top");
    EXPECT_EQ(ParseExclusionRules("generic_setting_statsurl\r\nhttp://x/7306118\r\n", "X", url), 0);
    EXPECT_EQ(url, "http://stats.example/Top");  // the earlier one stays
}

TEST(ExclusionParse, StoredRuleTexts) {
    EXPECT_EQ(RuleFromText("11"), 1);
    EXPECT_EQ(RuleFromText("-3"), 1);
    EXPECT_EQ(RuleFromText("-1"), -1);
    EXPECT_EQ(RuleFromText(""), 0);
}

TEST_F(ExclusionTest, NameBeatsTriggerFileBeatsType) {
    Rules("#pics", "Sample.TRG\r\nexclude\r\nBirds\r\nallow\r\nPRIVATE-DEFAULT\r\nALLOW\r\n");
    EXPECT_EQ(Rule("#pics", {"Birds", "Z:\\t\\Sample.trg", 2}), 1);   // its own name
    EXPECT_EQ(Rule("#pics", {"Cars", "Z:\\t\\Sample.trg", 2}), -1);    // its trigger file
    EXPECT_EQ(Rule("#pics", {"Cars", "Z:\\t\\Other.trg", 4}), 1);      // its type's default from the file
    EXPECT_EQ(Rule("#pics", {"Cars", "Z:\\t\\Other.trg", 3}), -1);
}

TEST_F(ExclusionTest, WithoutRulesTheTypeDecides) {
    for (int type : {1, 2}) EXPECT_EQ(Rule("#none", {"A", "x.trg", type}), 1);
    for (int type : {3, 4}) EXPECT_EQ(Rule("#none", {"A", "x.trg", type}), -1);
    EXPECT_EQ(GetCollectionExclusion("NeverLoaded", "#x", {"A", "x.trg", 2}), 1);
}

TEST_F(ExclusionTest, ReadOnceAnHourAndKeptWhenGone) {
    Rules("#pics", "Birds\r\nEXCLUDE\r\n");
    EXPECT_EQ(Rule("#pics", {"Birds", "", 2}), -1);
    Rules("#pics", "Birds\r\nALLOW\r\n");
    now += 3600;
    EXPECT_EQ(Rule("#pics", {"Birds", "", 2}), -1);  // not due yet
    now += 1;
    EXPECT_EQ(Rule("#pics", {"Birds", "", 2}), 1);
    // Another network reads the same file with its own load time.
    EXPECT_EQ(Rule("#pics", {"Birds", "", 2}, "Other"), 1);
    fs::remove(dir / "#pics.hsh");
    now += 7200;
    EXPECT_EQ(Rule("#pics", {"Birds", "", 2}), 1);  // the last rules stay
}

TEST_F(ExclusionTest, StatisticsUrlsInTurn) {
    Rules("#b", "GENERIC_SETTING_STATSURL\r\nhttp://b/\r\n");
    LoadNetworkExclusionRules("One", "#a", ircmaker::Win(dir, true));
    LoadNetworkExclusionRules("Two", "#b", ircmaker::Win(dir, true));
    LoadNetworkExclusionRules("Three", "#c", ircmaker::Win(dir, true));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(GetNextStatsURL(), "http://b/");
    ResetExclusionStore();
    EXPECT_EQ(GetNextStatsURL(), "");
}

}  // namespace
