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
        {"line\r\nbreak", false},  {"tab\there", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeSingleName(c.name), c.safe) << '"' << c.name << '"';
}
