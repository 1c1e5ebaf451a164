/*
 * Checks the helpers that read and rewrite collection file names, mostly through tables that pair
 * an input with its exact expected result. Most loops print the input on a mismatch, so a failing
 * row can be found without a debugger. The tests share no state and can run in any order. Several
 * expectations build on one another: the search patterns, for instance, reflect the same marker,
 * underscore and tag cuts that are checked one at a time before them.
 */
#include "model/CsvNames.h"

#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <climits>

TEST(CsvNames, VersionCodes)
{
    struct Case { const char* path; int code; };
    // Case is ignored, and the expected codes are a base of 10, 20 or 30 plus the tag's digit:
    // "(Final-2)" gives 20 + 2 = 22, and a name without a tag gives 0.
    const Case cases[] = {
        {"Set (Final-2)_450.csv", 22},
        {"Set (PRE-FINAL)_10.csv", 10},
        {"Set (Pre-Final-9)_10.csv", 19},
        {"Set_450.csv", 0},
        {"Set (Re-Burn-3) (Final)_4.csv", 33},  // highest tag present wins
        {"Set (REBURN)_4.csv", 30},
        {"X (FINAL-12)_1.csv", 21},             // plain substring test
        {"D:\\Coll (FINAL)\\Set_4.csv", 0},      // a folder's tag does not count
        {"http://x/y (FINAL)/Set (Pre-Final-2)_4.csv", 12},
        {"Set (pre-final-1)_4.csv", 11},        // not counted as final
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetVersionCodeFromName(c.path), c.code) << c.path;
}

TEST(CsvNames, CompareVersions)
{
    struct Case { int oldCount, newCount; const char* oldName; const char* newName; int result; bool byTag; };
    // A tag outranks the row count: going from Pre-Final (10) to Final (20) gives 1 although the
    // rows fall from 100 to 10. Losing the tag gives -1 even when the rows grow, and byTag is then
    // false.
    const Case cases[] = {
        {100, 10, "Set (Pre-Final)_100.csv", "Set (Final)_10.csv", 1, true},
        {10, 100, "Set (Pre-Final)_10.csv", "Set_100.csv", -1, false},
        {100, 120, "Set_100.csv", "Set_120.csv", 1, false},
        {120, 100, "Set_120.csv", "Set_100.csv", -1, false},
        {100, 100, "Set_100.csv", "Set_100.csv", 0, false},
        {10, 500, "Set (Final)_10.csv", "Set (Final)_500.csv", 0, false},  // equal tags: rows ignored
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unset fails
        // the check.
        bool byTag = !c.byTag;
        EXPECT_EQ(CompareCSVVersions(c.oldCount, c.newCount, c.oldName, c.newName, byTag), c.result)
            << c.oldName << " -> " << c.newName;
        EXPECT_EQ(byTag, c.byTag) << c.oldName << " -> " << c.newName;
    }
}

TEST(CsvNames, IncrementTrailingNumber)
{
    struct Case { const char* in; const char* out; };
    // Only the digits at the very end change, so "Vol 1" keeps its 1. A carry may add a digit, as
    // in 99 to 100, and a name without final digits gets a 1.
    const Case cases[] = {
        {"", "1"}, {"Disc", "Disc1"}, {"Disc9", "Disc10"}, {"Set19", "Set20"},
        {"A099", "A100"}, {"99", "100"}, {"CD 9", "CD 10"}, {"Vol 1 Part 3", "Vol 1 Part 4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IncrementTrailingNumber(c.in), c.out) << c.in;
}

TEST(CsvNames, NameCleaningSteps)
{
    struct Case { std::string (*fn)(const std::string&); const char* in; const char* out; };
    // A cut that would leave nothing is not made, hence "_abc" and ".csv" stay whole. A state tag
    // goes only when it ends the text, and the space before it remains.
    const Case cases[] = {
        {StripFinishedMarker, "Set_Final_10.csv", "Set"},
        {StripFinishedMarker, "Set_finished.csv", "Set"},
        {StripFinishedMarker, "Set_finished_Final.csv", "Set_finished"},  // "_FINAL" is looked for first
        {StripFinishedMarker, "Set_10.csv", "Set_10.csv"},
        {CutAtLastUnderscore, "  Set_a_10.csv ", "Set_a"},
        {CutAtLastUnderscore, "_abc", "_abc"},
        {CutAtLastUnderscore, "name.csv", "name"},
        {CutAtLastUnderscore, ".csv", ".csv"},
        {CutAtLastUnderscore, "Set CD2.csv", "Set CD2"},
        {StripStateTag, "Set (Pictures)", "Set (Pictures)"},
        {StripStateTag, "Set (Pre-Final-3)", "Set "},
        {StripStateTag, "Set (Re-Burn)", "Set "},
        {StripStateTag, "Set (Final) x", "Set (Final) x"},
        {StripStateTag, "Set)", "Set)"},
        {MakeSeparatorsWildcards, "My Set-a_b", "My?Set?a?b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST(CsvNames, SearchPatterns)
{
    struct Case { const char* name; std::vector<std::string> patterns; };
    // A CD number from 1 to 9 yields a second pattern with the other zero padding, while 0 and 12
    // yield one. "Set (Final)_4.csv" is cut to "Set ", whose leftover space becomes the "?" in
    // "SET?*.CSV".
    const Case cases[] = {
        {"My Set CD2_123.csv", {"MY?SET?CD2*.CSV", "MY?SET?CD02*.CSV"}},
        {"Set CD05_3.csv", {"SET?CD05*.CSV", "SET?CD5*.CSV"}},
        {"Set CD12_40.csv", {"SET?CD12*.CSV"}},
        {"Set CD0_4.csv", {"SET?CD0*.CSV"}},
        {"Set (Final)_4.csv", {"SET?*.CSV"}},
        {"Set_Finished_4.csv", {"SET*.CSV"}},
        {"Beach Set (Pre-Final-2)_Final.csv", {"BEACH?SET?*.CSV"}},
    };
    for (const auto& c : cases) {
        // The entry already present shows that patterns are appended and the caller's list is not
        // cleared.
        std::vector<std::string> patterns{"kept"};
        const std::string first = BuildCSVSearchPatterns(c.name, patterns);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.patterns.begin(), c.patterns.end());
        EXPECT_EQ(patterns, expected) << c.name;
        // The returned text is the first pattern added by this call, not the first in the list.
        EXPECT_EQ(first, c.patterns.front()) << c.name;
    }
}

TEST(CsvNames, CDNumberAndDigits)
{
    // The last "CD" counts, not the one that starts "CD Collection".
    EXPECT_EQ(GetCDNumber("CD Collection CD3_20.csv"), 3);
    EXPECT_EQ(GetCDNumber("D:\\Sets\\Set CD12_20.csv"), 12);
    EXPECT_EQ(GetCDNumber("Set_20.csv"), -1);
    EXPECT_EQ(GetCDNumber("Set CD_20.csv"), -1);

    // This odd start value shows that a failed parse leaves the output untouched.
    int n = -5;
    EXPECT_FALSE(ParseDigitsToEnd("CD", 2, n));
    EXPECT_FALSE(ParseDigitsToEnd("CD1x", 2, n));
    EXPECT_EQ(n, -5);
    EXPECT_TRUE(ParseDigitsToEnd("CD007", 2, n));
    EXPECT_EQ(n, 7);
    EXPECT_TRUE(ParseDigitsToEnd("CD99999999999999999999", 2, n));
    EXPECT_EQ(n, INT_MAX) << "an overlong number is capped, not wrapped";
}

TEST(CsvNames, CSVStates)
{
    EXPECT_EQ(GetCSVStateName(0), std::string("Ongoing"));
    // States are numbered differently from version codes: 12 is Pre-Final-9 here, but Pre-Final-2
    // as a version code.
    EXPECT_EQ(GetCSVStateName(12), std::string("Pre-Final-9"));
    EXPECT_EQ(GetCSVStateName(30), std::string("Re-Burn-9"));
    EXPECT_EQ(GetCSVStateTagText(2), "(Final)");
    EXPECT_EQ(GetCSVStateTagText(0), "");
    EXPECT_EQ(GetCSVStateTagText(31), "");

    struct Case { const char* path; int state; };
    // With several tags the higher state wins, which can differ from the version order: Final-2 is
    // state 14 and beats Re-Burn at 3, though their version codes are 22 and 30.
    const Case cases[] = {
        {"SET (PRE-FINAL-3).csv", 6},
        {"Set (pre-final).CSV", 1},
        {"Set (Final) (Re-Burn).csv", 3},
        {"Set (Final-2) (Re-Burn).csv", 14},  // the last table entry wins
        {"Set.csv", 0},
        {"D:\\Sets (Final)\\Set.csv", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeriveCSVStateFromName(c.path), c.state) << c.path;
}

TEST(CsvNames, FolderAndKeyNames)
{
    // A slash becomes "&" while the other forbidden characters vanish. The flag decides whether
    // inner spaces go too.
    EXPECT_EQ(MakeSafeFolderName("A/B:C*? x", false), "A&BC x");
    EXPECT_EQ(MakeSafeFolderName("A/B:C*? x", true), "A&BCx");
    EXPECT_EQ(MakeSafeFolderName(" <a|b> \"c\\d\" ", false), "ab cd");
    EXPECT_EQ(MakeAlphanumericKey("  my-set 2  "), "MYSET2");
    // Each bracketed part is removed but the space before it stays, which leaves two here.
    EXPECT_EQ(GetCSVNameWithoutTags("C:\\x\\Series (FINAL) [rev]_0123.csv"), "Series  ");
    // Without an underscore the extension stays, unlike in CutAtLastUnderscore.
    EXPECT_EQ(GetCSVNameWithoutTags("Series.csv"), "Series.csv");
    // The result can be empty, so callers cannot count on a usable name.
    EXPECT_EQ(GetCSVNameWithoutTags("(x)"), "");
    // A download address: the name after its last "/".
    EXPECT_EQ(GetCSVNameWithoutTags("http://site/csv/Series (FINAL)_12.csv"), "Series ");
    EXPECT_EQ(GetCSVNameWithoutTags("Sets/Beach_3.csv"), "Beach");
    EXPECT_EQ(RemoveTextNoCase("D:\\Colls\\#vintrel - Set\\", "#Vintrel - "), "D:\\Colls\\Set\\");
    EXPECT_EQ(RemoveTextNoCase("abc", "x"), "abc");
    EXPECT_TRUE(ContainsText("abc", "b"));
    EXPECT_FALSE(ContainsText("abc", "B"));
    EXPECT_FALSE(ContainsText("abc", nullptr));
    EXPECT_EQ(GetFileNameFromPath("http://host/a/b.csv"), "b.csv");
    // Both separators count, and whichever comes last starts the file name.
    EXPECT_EQ(GetFileNameFromPath("C:\\a/x\\b.csv"), "b.csv");
    EXPECT_EQ(GetFileNameFromPath("b.csv"), "b.csv");
}
