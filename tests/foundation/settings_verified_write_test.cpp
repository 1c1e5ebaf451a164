#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class VerifiedWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so it needs a writable text that ends in them.
        std::string tmpl = (std::filesystem::temp_directory_path() / "nmcsetXXXXXX").string();
        folder = mkdtemp(tmpl.data());
        plat::SetDrive('S', folder);
        file = "S:\\NMC_Settings.ini";
        GetLogList().RemoveAll();
    }
    void TearDown() override
    {
        // The hook and the drive map outlive the fixture object; a hook left set would go on
        // changing files during later tests.
        SetIniReadBackHook({});
        plat::SetDrive('S', "");
        std::filesystem::remove_all(folder);
        GetLogList().RemoveAll();
    }
    // The default differs from an empty text, so a missing key and a key with an empty value can
    // be told apart.
    std::string Read(const char* s, const char* k) { return plat::ProfileGetString(s, k, "<none>", file); }
    std::vector<std::string> Logged()
    {
        std::vector<std::string> out;
        while (auto e = GetLogList().RemoveHead())
            out.push_back(e->GetText());
        return out;
    }
    std::string folder;
    std::string file;
};

TEST_F(VerifiedWrite, ValuesTheIniLayerChangesStillVerify)
{
    // Longer than the 254 characters the read-back takes, so the comparison has to allow for the
    // cut. The file still holds all 300, as the plain read shows.
    const std::string longValue(300, 'x');
    struct Case {
        const char* value;
        std::string stored;
    } cases[] = {
        {"abc", "abc"},
        {"\"abc\"", "abc"},          // quotes stripped on read
        {"  padded  ", "padded"},    // blanks trimmed
        {longValue.c_str(), longValue},  // read back cut to 254
        {"", ""},
        {"\"\"", ""},                // reads back empty, and is meant to
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(WriteIniString("Settings", "Key", c.value, file)) << c.value;
        EXPECT_EQ(Read("Settings", "Key"), c.stored);
    }
    WriteIniInt("Settings", "Num", -17, file);
    // Too large for 32 bits, so a narrowing on the way would show.
    WriteIniInt64("Settings", "Big", 9000000000LL, file);
    EXPECT_EQ(Read("Settings", "Num"), "-17");
    EXPECT_EQ(Read("Settings", "Big"), "9000000000");
    EXPECT_TRUE(Logged().empty());
}

TEST_F(VerifiedWrite, DeletesVerifyAndRemove)
{
    ASSERT_TRUE(WriteIniString("A", "k", "1", file));
    ASSERT_TRUE(WriteIniString("A", "j", "2", file));
    ASSERT_TRUE(WriteIniString("B", "k", "3", file));
    EXPECT_TRUE(WriteIniString("A", "k", nullptr, file));
    EXPECT_EQ(Read("A", "k"), "<none>");
    EXPECT_EQ(Read("A", "j"), "2");
    WriteIniInt("B", nullptr, 0, file);  // no key: the section goes
    EXPECT_TRUE(plat::ProfileKeyNames("B", file).empty());
    const std::string a = "A", j = "j";
    EXPECT_TRUE(DeleteIniKey(a, j, file));
    EXPECT_EQ(Read("A", "j"), "<none>");
    EXPECT_TRUE(DeleteIniSection(a, file));
    // A was just deleted and B went with the null key above, so no section is left.
    EXPECT_TRUE(plat::ProfileSectionNames(file).empty());
    EXPECT_TRUE(Logged().empty());
}

// The hooks write through plat and not through WriteIniString, which would run the hook again from
// inside itself.
TEST_F(VerifiedWrite, MismatchAndLostWriteAreReportedInRed)
{
    // Another program changes the value between the write and the read-back.
    SetIniReadBackHook([](const std::string& f) { plat::WritePrivateProfileString("A", "k", "xyz", f); });
    EXPECT_FALSE(WriteIniString("A", "k", "abc", file));
    auto lines = Logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], MakeRedText(file + " Could be corrupted. Expected abc But received xyz"));

    // The value is lost (reads back empty): not verified.
    SetIniReadBackHook([](const std::string& f) { plat::WritePrivateProfileString("A", "k", nullptr, f); });
    // An empty read-back is an error only when something else was written; writing "" or a pair of
    // quotes verifies with the same empty result.
    EXPECT_FALSE(WriteIniString("A", "k", "abc", file));
    lines = Logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], MakeRedText(file + " Could be corrupted. Expected abc But received "));

    // A delete that did not happen is caught too.
    SetIniReadBackHook([](const std::string& f) { plat::WritePrivateProfileString("A", "k", "back", f); });
    EXPECT_FALSE(WriteIniString("A", "k", nullptr, file));
    EXPECT_EQ(Logged().size(), 1u);
}

// A refused write is said once, by the writer, in red, naming the file, the
// reason and the change; the verified write adds no line of its own.
TEST_F(VerifiedWrite, RefusedWriteIsSaidOnceByTheWriter)
{
    struct Case {
        const char* file;
        const char* reason;
    };
    // Two different refusals: S: is mapped but has no such folder, while Q: is not mapped at all.
    for (const Case& c : {Case{"S:\\missing\\x.ini", "No such file or directory"},
                          Case{"Q:\\unmapped.ini", "no folder on this system"}}) {
        EXPECT_FALSE(WriteIniString("A", "k", "v", c.file));
        const std::vector<std::string> lines = Logged();
        ASSERT_EQ(lines.size(), 1u) << c.file;
        // Red text made from nothing is just the colour codes, and its first three characters are
        // how every red line starts. rfind with position 0 looks at the start of the line only.
        EXPECT_EQ(lines[0].rfind(MakeRedText("").substr(0, 3), 0), 0u) << "in red: " << lines[0];
        for (const std::string& part : {std::string(c.file), std::string(c.reason), std::string("[A] k=v")})
            EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
    }
}

TEST_F(VerifiedWrite, NewsEntriesAndPathBuilders)
{
    std::ofstream(folder + "/NMC_Settings.ini", std::ios::binary)
        << "[LeechNews]\r\nnews-Alpha=a\tb\tc\td\te\tf\r\nother=x\r\nnews-Beta=x\r\nnews-Gamma\r\n";
    std::vector<std::string> names{"kept"}, values{"kept"};
    // The result is the size of the lists, not the number added: one entry was there and two join
    // it. The key other lacks the news- prefix and news-Gamma has no equals sign, so neither is
    // taken.
    EXPECT_EQ(ReadNewsEntries("LeechNews", file, names, values), 3u);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "Alpha", "Beta"}));
    // The value kept is the fifth tab-separated field: a to f gives e, and the single field x
    // gives an empty text.
    EXPECT_EQ(values, (std::vector<std::string>{"kept", "e", ""}));
    EXPECT_EQ(ReadNewsEntries("Missing", file, names, values), 3u);

    SetSettingsFolder("S:\\mirc\\script\\Settings");
    // The folder was set without a closing backslash and gets one here, so file names can be
    // appended directly.
    EXPECT_EQ(GetSettingsFolder(), "S:\\mirc\\script\\Settings\\");
    EXPECT_EQ(GetSettingsIniPath(), "S:\\mirc\\script\\Settings\\NMC_Settings.ini");
    EXPECT_EQ(GetPathsIniPath(), "S:\\mirc\\script\\Settings\\NMC_Paths.ini");
    EXPECT_EQ(GetColorsIniPath(), "S:\\mirc\\script\\Settings\\NMC_Colors.ini");
    EXPECT_EQ(GetVerifyIniPath(), "S:\\mirc\\script\\Settings\\NMC_Verify.ini");
    EXPECT_EQ(GetAuthIniName(), "NMC_Auth.ini");
    SetSettingsFolderProvider({});
    const std::string exe = GetExeFolder();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.back(), '\\');
    EXPECT_EQ(GetMainIniPath(), exe + "nimbarcheck.ini");

    // The drive map comes from [Drives] of the start-up file.
    SetExeFolder("S:\\");
    std::ofstream(folder + "/nimbarcheck.ini", std::ios::binary) << "[Drives]\r\nM=/srv/media\r\n";
    InitPlatformSettings();
    EXPECT_EQ(plat::GetDriveRoot('M'), "/srv/media");
    // TearDown resets only S:, so the test itself undoes the M: mapping and the exe folder.
    plat::SetDrive('M', "");
    SetExeFolder("");
}

}  // namespace
