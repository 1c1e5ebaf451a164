// The IRC client's files, the script's variables, the document's path
// builders and the portable system facts.
#include "foundation/TextUtils.h"
#include "model/BinRes.h"
#include "model/MircFiles.h"
#include "model/ProgramVersion.h"
#include "model/SystemFacts.h"
#include "model_test_util.h"

using DocFolders = FixtureTest;

TEST_F(DocFolders, IrcClientFolderNeedsAVariablesFileNamedInMircIni)
{
    EXPECT_TRUE(IsMircFolder("M:"));
    EXPECT_EQ(GetVariablesFilePath(), "M:\\scripts\\vars.ini");
    Write(Native("mirc.ini"), "[rfiles]\r\nn7=M:\\scripts\\vars.ini\r\n");
    EXPECT_TRUE(IsMircFolder("M:\\"));
    EXPECT_EQ(GetVariablesFilePath(), "M:\\scripts\\vars.ini");
    Write(Native("mirc.ini"), "[rfiles]\r\nn0=scripts\\users.ini\r\n");
    EXPECT_FALSE(IsMircFolder("M:\\"));
    EXPECT_EQ(GetVariablesFilePath(), "");
}

TEST_F(DocFolders, ScriptVariablesAreScannedUpToTheHundredAndSecondEmptyKey)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(IsMircFolder("M:\\"));
    std::string vars = "[variables]\r\nn0=%nb.trigger !x\r\nn1=%NB.SCRIPTDIR \"M:\\Nimbar\\\"\r\n"
                       "n2=%NB.CHECKFREESPACE 10\r\nn300=%NB.DOWNP M:\\Extra\r\n";
    Write(Native("scripts/vars.ini"), vars);
    EXPECT_FALSE(d.ReadScriptVariables("M:\\"));
    EXPECT_EQ(d.scriptTrigger, "!x");
    EXPECT_EQ(d.scriptFolder, "M:\\Nimbar\\");
    EXPECT_EQ(d.checkFreeSpace, 50);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Could not find Extra file dir"});

    ui.messages.clear();
    Write(Native("scripts/vars.ini"), "[variables]\r\nn0=%NB.SCRIPTDIR M:\\Extra\\\r\n");
    EXPECT_FALSE(d.ReadScriptVariables("M:\\"));
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages[0], "Could not set trigger dir (M:\\Extra\\triggers\\)\nNo triggers files found");
}

TEST_F(DocFolders, PathBuildersFollowTheScriptFolders)
{
    CNimbarCheckDoc& d = NewDoc();
    EXPECT_EQ(d.GetSettingsFolderPath(), "Settings\\");
    EXPECT_EQ(d.GetRemovedFolder(), "c:\\Nimbarhost\\Extra\\Removed\\");
    EXPECT_EQ(d.GetMissingCSVFolder(), "c:\\Nimbarhost\\Extra\\MissingCSV\\");
    EXPECT_EQ(d.GetDefaultCollectionPath(), "");
    d.scriptFolder = "M:\\Nimbar";
    EXPECT_EQ(d.GetFiltersFolder(), "M:\\Nimbar\\Filters\\");
    EXPECT_EQ(d.GetSettingsFolderPath(), "M:\\NimbarSettings\\");
    std::filesystem::remove_all(temp + "/program/Cache");
    EXPECT_EQ(d.GetCacheFolder(), "P:\\Cache\\");
    EXPECT_TRUE(std::filesystem::is_directory(temp + "/program/Cache"));
}

TEST_F(DocFolders, SandboxedStartUpFileIsDetected)
{
    CNimbarCheckDoc& d = NewDoc();
    EXPECT_FALSE(d.IsIniSandboxed());
    EXPECT_FALSE(plat::ProfileHasKey("Paths", "MPath", d.mainIniPath));
    std::filesystem::create_directories(temp + "/ro");
    std::filesystem::permissions(temp + "/ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    d.mainIniPath = plat::WindowsPath(temp + "/ro/nimbarcheck.ini");
    bool canStillWrite = std::ofstream(temp + "/ro/probe").good();  // running as root
    if (!canStillWrite)
        EXPECT_TRUE(d.IsIniSandboxed());
    std::filesystem::permissions(temp + "/ro", std::filesystem::perms::owner_all);
}

TEST(SystemFacts, PortableAnswers)
{
    std::string name = "x";
    EXPECT_EQ(GetWindowsVersionName(name), 3);
    EXPECT_EQ(name, "");
    EXPECT_EQ(CutCommandBeforeArgument("C:\\ACD\\ACDSee.exe /f \"%1\""), "C:\\ACD\\ACDSee.exe /f");
    EXPECT_EQ(CutCommandBeforeArgument("\"%1\""), "");
    EXPECT_EQ(CutCommandBeforeArgument("viewer.exe"), "viewer.exe");
    EXPECT_FALSE(GetOwnFileVersion().empty());
    EXPECT_EQ(GetCreatedByText(), "NimbarCheck Unicorn/" + GetOwnFileVersion());
}

TEST_F(DocFolders, TitleAndEmbeddedResources)
{
    CNimbarCheckDoc& d = NewDoc();
    (void)d;
    WriteNameTitle("   ");
    EXPECT_EQ(GetMainWindowCaption(), GetAppNameWithVersion());
    WriteNameTitle("Mine");
    EXPECT_EQ(GetMainWindowCaption(), "Mine - " + GetAppNameWithVersion());

    const char bytes[] = {'a', 'b', '\0', 'c'};
    BinRes::Register("TXT", 416, bytes, sizeof bytes);
    std::string text;
    EXPECT_TRUE(BinRes::LoadText("TXT", text, 416));
    EXPECT_EQ(text, "ab");
    ASSERT_TRUE(BinRes::ExtractToFile("TXT", "P:\\", "NMCU_ChangeLog.txt", 416));
    ASSERT_TRUE(BinRes::ExtractToFile("TXT", "P:\\", "NMCU_ChangeLog.txt", 416));
    EXPECT_EQ(Read(temp + "/program/NMCU_ChangeLog.txt"), std::string(bytes, sizeof bytes));
    EXPECT_TRUE(BinRes::ExtractToFile("HELP", "P:\\", "missing.txt", 1));
    EXPECT_EQ(Read(temp + "/program/missing.txt"), "");
}
