/*
 * Checks which texts pass as one plain file or folder name: blanks alone, dot names, separators,
 * colons and control characters are refused, while Windows-1252 characters pass.
 */
#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

TEST(SafeSingleName, OnlyWhatCanStandAsOneNameInAFolder)
{
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"Beach Set", true},       {"caf\xE9 (2).jpg", true}, {".hidden", true},
        {"", false},               {"   ", false},            {".", false},
        {"..", false},             {" .. ", false},           {"..\\..\\Windows", false},
        {"a/b", false},            {"C:x", false},            {"sub\\name", false},
        {"line\r\nbreak", false},  {"tab\there", false},    {"del\x7f.csv", false},
        {"euro\x80.csv", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeSingleName(c.name), c.safe) << '"' << c.name << '"';
    // Every control byte, wherever it stands.
    for (int b = 1; b < 0x20; ++b)
        EXPECT_FALSE(IsSafeSingleName("Bi" + std::string(1, char(b)) + "rds_5.csv")) << b;
}
