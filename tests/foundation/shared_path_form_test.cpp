// A path typed for a value that ends in a file the script reads takes the
// shared files' form: the drive letter that maps it, backslashes, Windows-1252.
#include "foundation/SettingsFiles.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

namespace {

class SharedPathFormTest : public ::testing::Test {
protected:
    void TearDown() override { plat::ResetDriveMap(); }
};

TEST_F(SharedPathFormTest, TypedPathsTakeTheFormOfTheSharedFiles) {
    plat::SetDriveMap({{'M', "/srv/nmc/lists"}, {'Z', "/"}});
    struct Case {
        const char* typed;
        const char* shared;
    };
    const Case cases[] = {
        {"M:\\CSV\\My Pictures_40.csv", "M:\\CSV\\My Pictures_40.csv"},
        {"m:/CSV/My Pictures_40.csv", "m:\\CSV\\My Pictures_40.csv"},
        // The letter whose folder is the longest part of the path.
        {"/srv/nmc/lists/CSV/My Pictures_40.csv", "M:\\CSV\\My Pictures_40.csv"},
        {"/home/me/pics/My Pictures/", "Z:\\home\\me\\pics\\My Pictures\\"},
        {"  /home/me/pics/../lists/a.csv ", "Z:\\home\\me\\lists\\a.csv"},
        {"/home/me/Caf\xe9 pics", "Z:\\home\\me\\Caf\xe9 pics"},  // Windows-1252 in, Windows-1252 out
        {"", ""},
        {"\\\\server\\share\\a.csv", "\\\\server\\share\\a.csv"},
    };
    for (const Case& c : cases) {
        std::string shared, why;
        EXPECT_TRUE(SharedPathForm(c.typed, shared, why)) << c.typed << ": " << why;
        EXPECT_EQ(shared, c.shared) << c.typed;
        EXPECT_EQ(why, "") << c.typed;
    }
}

TEST_F(SharedPathFormTest, ANativePathNoLetterMapsIsRefusedNamingTheDrivesSetting) {
    plat::SetDriveMap({{'M', "/srv/nmc/lists"}});
    std::string shared = "old", why;
    EXPECT_FALSE(SharedPathForm("/home/me/pics/My Pictures/", shared, why));
    EXPECT_EQ(shared, "");
    EXPECT_NE(why.find("/home/me/pics/My Pictures/"), std::string::npos) << why;
    EXPECT_NE(why.find("[Drives]"), std::string::npos) << why;
    EXPECT_NE(why.find("nimbarcheck.ini"), std::string::npos) << why;

    // Mapped, but a name Windows would read as another one.
    plat::SetDriveMap({{'Z', "/"}});
    EXPECT_FALSE(SharedPathForm("/home/me/odd./a.csv", shared, why));
    EXPECT_NE(why.find("\"odd.\""), std::string::npos) << why;
}

}  // namespace
