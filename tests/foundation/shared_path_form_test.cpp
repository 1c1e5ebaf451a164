// A path typed for a value that ends in a file the script reads takes the
// shared files' form: the drive letter that maps it, backslashes, Windows-1252.
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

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

// Text from a window (UTF-8) that Windows-1252 cannot hold is refused,
// naming the field and the character; what it can hold is converted.
TEST_F(SharedPathFormTest, TextOutsideWindows1252IsRefusedNamingTheFieldAndTheCharacter) {
    plat::SetDriveMap({{'Z', "/"}});
    struct Case {
        const char* typed;  // UTF-8
        const char* code;   // the character named, or "" when taken
        const char* shared;
    };
    const Case cases[] = {
        {"/home/me/\xce\xa3\xcf\x85\xce\xbb\xce\xbb\xce\xbf\xce\xb3\xce\xae/Alpha.csv", "U+03A3", ""},  // Greek
        {"M:\\CSV\\\xe4\xb8\xad\xe6\x96\x87.csv", "U+4E2D", ""},                                      // Chinese
        {"relative \xf0\x9f\x98\x80", "U+1F600", ""},
        {"/home/me/Caf\xc3\xa9 \xe2\x82\xac/", "", "Z:\\home\\me\\Caf\xe9 \x80\\"},  // e acute and the euro sign
    };
    for (const Case& c : cases) {
        std::string shared = "old", why;
        const bool taken = SharedPathForm(c.typed, shared, why, {"CSV file", true});
        EXPECT_EQ(taken, *c.code == 0) << c.typed << ": " << why;
        EXPECT_EQ(shared, c.shared) << c.typed;
        if (*c.code) {
            EXPECT_EQ(why.rfind("CSV file: ", 0), 0u) << why;
            EXPECT_NE(why.find(c.code), std::string::npos) << why;
            EXPECT_NE(why.find("Windows-1252"), std::string::npos) << why;
        }
        std::string text;
        EXPECT_EQ(SharedTextForm("Name", c.typed, text, why), *c.code == 0) << c.typed;
        if (*c.code) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(why.rfind("Name: ", 0), 0u) << why;
            EXPECT_NE(why.find(c.code), std::string::npos) << why;
        }
    }
    // The field begins every refusal, the missing letter's too.
    plat::SetDriveMap({{'M', "/srv/nmc/lists"}});
    std::string shared, why;
    EXPECT_FALSE(SharedPathForm("/home/me/a.csv", shared, why, {"Collection path", true}));
    EXPECT_EQ(why.rfind("Collection path: No drive letter maps /home/me/a.csv", 0), 0u) << why;
}

// Blanks that end a typed path are dropped, as the files drop them, unless
// the name with its blank is an entry of its own: then the path is refused
// rather than taken as the other one.
TEST_F(SharedPathFormTest, ABlankThatMakesAnotherFolderIsRefusedElseDropped) {
    const fs::path root = fs::temp_directory_path() / ("nmcblank" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Pics ");
    fs::create_directories(root / "Both");
    fs::create_directories(root / "Both ");
    std::ofstream(root / "list.csv ").close();
    plat::SetDriveMap({{'M', root.string()}});
    struct Case {
        std::string typed;
        const char* shared;  // "" when refused
    };
    const Case cases[] = {
        {root.string() + "/Pics ", ""},
        {root.string() + "/Both ", ""},
        {"M:\\Pics ", ""},
        {"m:/Both ", ""},
        {root.string() + "/list.csv ", ""},
        {root.string() + "/Other ", "M:\\Other"},    // nothing so named: the blank was typing
        {root.string() + "/Both/ ", "M:\\Both\\"},   // after the separator
        {"  M:\\Pics\\  ", "M:\\Pics\\"},
        {"M:\\Other ", "M:\\Other"},
    };
    for (const Case& c : cases) {
        std::string shared = "old", why;
        const bool taken = SharedPathForm(c.typed, shared, why, {"Collection path", true});
        EXPECT_EQ(taken, *c.shared != 0) << c.typed << ": " << why;
        EXPECT_EQ(shared, c.shared) << c.typed;
        if (!taken) {
            EXPECT_EQ(why.rfind("Collection path: \"", 0), 0u) << why;
            EXPECT_NE(why.find("ends in a blank"), std::string::npos) << why;
        }
    }
    std::string shared, why;
    EXPECT_FALSE(SharedPathForm(root.string() + "/Pics ", shared, why, {"Collection path", true}));
    EXPECT_NE(why.find("folder \"Pics \""), std::string::npos) << why;
    EXPECT_FALSE(SharedPathForm(root.string() + "/list.csv ", shared, why, {"CSV file", true}));
    EXPECT_NE(why.find("file \"list.csv \""), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(root / "Pics")) << "nothing made";
    fs::remove_all(root);
}

// Each refusal of typed text in full: the text quoted as typed (UTF-8 the
// code page cannot hold between the marks the windows show as typed), the
// character itself, and what is on disk for a name that ends in a blank.
TEST_F(SharedPathFormTest, RefusalsQuoteWhatWasTypedAndSayWhatIsThere) {
    const fs::path root = fs::temp_directory_path() / ("nmcrefusal" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Pics ");
    fs::create_directories(root / "Both");
    fs::create_directories(root / "Both ");
    std::ofstream(root / "list.csv ").close();
    plat::SetDriveMap({{'M', root.string()}});
    const std::string greek = "\xce\xa3\xcf\x85\xce\xbb\xce\xbb\xce\xbf\xce\xb3\xce\xae";  // U+03A3 first
    const std::string q = std::string(1, kTypedQuote);
    const std::string tail = "cannot be written in the shared files, which hold only Windows-1252 text; nothing was "
                             "changed";
    const std::string blank = "ends in a blank, which the shared files cannot hold (Windows drops it): on disk ";
    struct Case {
        std::string typed;  // UTF-8, as a window gives it
        std::string why;
    };
    const Case cases[] = {
        {"M:\\Collections\\" + greek,
         "Collection path: the character \"" + q + "\xce\xa3" + q + "\" (U+03A3) of \"" + q + "M:\\Collections\\" +
             greek + q + "\" " + tail},
        {"M:\\Caf\xc3\xa9\\" + greek.substr(2),  // the e acute is held, the Greek after it is not
         "Collection path: the character \"" + q + "\xcf\x85" + q + "\" (U+03C5) of \"" + q + "M:\\Caf\xc3\xa9\\" +
             greek.substr(2) + q + "\" " + tail},
        {"M:\\bad\xff", "Collection path: \"M:\\bad?\" is not valid text; nothing was changed"},
        {root.string() + "/Pics ",
         "Collection path: \"" + root.string() + "/Pics \" " + blank +
             "there is the folder \"Pics \" and nothing named \"Pics\". Rename the folder \"Pics \" to \"Pics\", "
             "then type the path without the blank"},
        {"M:\\Both ",
         "Collection path: \"M:\\Both \" " + blank +
             "the folder \"Both \" and the folder \"Both\" are two. Rename the folder \"Both \", or type the path "
             "without the blank to mean the folder \"Both\""},
        {root.string() + "/list.csv ",
         "Collection path: \"" + root.string() + "/list.csv \" " + blank +
             "there is the file \"list.csv \" and nothing named \"list.csv\". Rename the file \"list.csv \" to "
             "\"list.csv\", then type the path without the blank"},
    };
    for (const Case& c : cases) {
        std::string shared = "old", why;
        EXPECT_FALSE(SharedPathForm(c.typed, shared, why, {"Collection path", true})) << c.typed;
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(shared, "");
    }
    // A secret is never repeated, nor its character.
    std::string text, why;
    EXPECT_FALSE(SharedTextForm("Password", "pass" + greek, text, why, true));
    EXPECT_EQ(why, "Password: the character U+03A3 of the text " + tail);
    fs::remove_all(root);
}

}  // namespace
