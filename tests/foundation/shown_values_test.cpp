// The rule every dialog's OK follows: a field is written only when the user
// changed it from what it showed, and never over a value another program
// wrote to its key (or section) while the dialog was open.
#include "foundation/Log.h"
#include "foundation/ShownValues.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

class ShownValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nmcshownXXXXXX").string();
        folder = mkdtemp(tmpl.data());
        plat::SetDrive('S', folder);
        file = "S:\\NMC_Settings.ini";
        GetLogList().RemoveAll();
    }
    void TearDown() override
    {
        plat::SetDrive('S', "");
        std::filesystem::remove_all(folder);
        GetLogList().RemoveAll();
    }
    void Write(const std::string& text) { std::ofstream(folder + "/NMC_Settings.ini", std::ios::binary) << text; }
    std::string Logged()
    {
        std::string out;
        while (auto e = GetLogList().RemoveHead())
            out += e->GetText() + "\n";
        return out;
    }
    std::string folder, file;
};

TEST_F(ShownValuesTest, OnlyAChangedFieldIsWrittenAndNeverOverAnotherProgramsValue)
{
    using V = ShownValues::Value;
    struct Case {
        const char* what;
        V shown;      // what the dialog showed (the file holds it at opening)
        V meanwhile;  // what another program writes while it is open (none: nothing)
        bool script;
        V user;       // the field at OK
        V expected;   // the key after OK (nullopt: no key)
        bool said;    // a red line names the field
    };
    const Case cases[] = {
        {"left as shown", V("Rizon"), {}, false, V("Rizon"), V("Rizon"), false},
        {"changed by the user", V("Rizon"), {}, false, V("EFnet"), V("EFnet"), false},
        {"emptied: the key goes", V("Rizon"), {}, false, V(), V(), false},
        {"a key the file lacked", V(), {}, false, V("EFnet"), V("EFnet"), false},
        {"the script's value stays when the user left it", V("Rizon"), V("Undernet"), true, V("Rizon"),
         V("Undernet"), false},
        {"the script's value stays over the user's change", V("Rizon"), V("Undernet"), true, V("EFnet"),
         V("Undernet"), true},
        {"a key the script removed stays removed", V("Rizon"), V(), true, V("EFnet"), V(), true},
        {"a key the script added stays", V(), V("Undernet"), true, V("EFnet"), V("Undernet"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.shown ? "[Default]\r\nNetwork=" + *c.shown + "\r\n" : "[Default]\r\nOther=1\r\n");
        plat::ProfileFlushCache();
        const ShownValues::Place at{file, "Default", "Network"};
        ShownValues shown("Preferences");
        shown.Show(at, "Network", c.shown);
        if (c.script) {
            ASSERT_TRUE(plat::WritePrivateProfileString("Default", "Network", c.meanwhile ? c.meanwhile->c_str() : nullptr,
                                                        file));
        }
        shown.Take(at, c.user);
        plat::ProfileFlushCache();
        std::string now;
        const bool has = plat::ProfileFindString("Default", "Network", file, now);
        EXPECT_EQ(has ? V(now) : V(), c.expected);
        const std::string log = Logged();
        EXPECT_EQ(log.find("Network not written by Preferences") != std::string::npos, c.said) << log;
    }
}

// A list kept as numbered keys of its own section is one field: it is
// written only when the list changed, and not when another program changed
// the section meanwhile.
TEST_F(ShownValuesTest, AWholeSectionIsOneField)
{
    using V = ShownValues::Value;
    Write("[CSVHunt]\r\nCSVDir0=Z:\\a\\\r\n");
    plat::ProfileFlushCache();
    const ShownValues::Place list{file, "CSVHunt", ""};
    ShownValues shown("Preferences");
    shown.Show(list, "Search for CSV files in these folders", V("Z:\\a\\\n"));
    EXPECT_FALSE(shown.MayWrite(list, V("Z:\\a\\\n"))) << "the list as it showed";
    EXPECT_TRUE(shown.MayWrite(list, V("Z:\\b\\\n")));
    ASSERT_TRUE(plat::WritePrivateProfileString("CSVHunt", "CSVDir1", "Z:\\c\\", file));
    EXPECT_FALSE(shown.MayWrite(list, V("Z:\\b\\\n")));
    EXPECT_NE(Logged().find("[CSVHunt] of " + file), std::string::npos);
}

}  // namespace
