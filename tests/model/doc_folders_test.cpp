// The IRC client's files, the script's variables, the document's path
// builders and the portable system facts.
#include <arpa/inet.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "foundation/TextUtils.h"
#include "model/BinRes.h"
#include "model/FrameSettings.h"
#include "model/MircFiles.h"
#include "model/ProgramSettings.h"
#include "model/ProgramVersion.h"
#include "model/SystemFacts.h"
#include "platform/Host.h"
#include "model_test_util.h"

using DocFolders = FixtureTest;

TEST_F(DocFolders, IrcClientFolderNeedsAVariablesFileNamedInMircIni)
{
    EXPECT_TRUE(IsMircFolder("M:"));
    ASSERT_TRUE(TakeVariablesFileOf("M:"));
    EXPECT_EQ(GetVariablesFilePath(), "M:\\scripts\\vars.ini");
    Write(Native("mirc.ini"), "[rfiles]\r\nn7=M:\\scripts\\vars.ini\r\n");
    std::string vars;
    EXPECT_TRUE(CheckMircScriptSettings("M:\\", &vars));
    EXPECT_EQ(vars, "M:\\scripts\\vars.ini");
    Write(Native("mirc.ini"), "[rfiles]\r\nn0=scripts\\users.ini\r\n");
    EXPECT_FALSE(IsMircFolder("M:\\"));
    // The file the load took stays known while a look finds none (a
    // dialog's look at another folder, or this folder's files away).
    EXPECT_FALSE(TakeVariablesFileOf("M:\\"));
    EXPECT_EQ(GetVariablesFilePath(), "M:\\scripts\\vars.ini");
}

// mirc.ini's script files are taken as the keys "n0".."n19999" name them, in
// numeric order: whatever their order in the file, in capitals too, the
// first of a repeated key; "n01" or "n20000" name none.
TEST_F(DocFolders, ScriptFilesAreTakenInTheOrderOfTheirNumbers)
{
    for (const char* name : {"a", "b", "c"})
        Write(Native("scripts/" + std::string(name) + ".ini"), "[variables]\r\nn0=%NB.TRIGGER !x\r\n");
    struct Case {
        const char* name;
        std::string rfiles;
        std::string found;  // empty: none
    };
    const Case cases[] = {
        {"lowest number first", "n5=scripts\\a.ini\r\nn2=scripts\\b.ini\r\n", "M:\\scripts\\b.ini"},
        {"a key in capitals", "n4=scripts\\b.ini\r\nN3=scripts\\a.ini\r\n", "M:\\scripts\\a.ini"},
        {"the first of a repeated key", "n2=scripts\\a.ini\r\nn2=scripts\\b.ini\r\n", "M:\\scripts\\a.ini"},
        {"a file without variables passed over", "n0=scripts\\none.ini\r\nn9=scripts\\c.ini\r\n",
         "M:\\scripts\\c.ini"},
        {"no leading zero, none past 19999",
         "n01=scripts\\a.ini\r\nn20000=scripts\\b.ini\r\nn19999=scripts\\c.ini\r\n", "M:\\scripts\\c.ini"},
        {"no key of the form", "n01=scripts\\a.ini\r\nx1=scripts\\b.ini\r\nn=scripts\\c.ini\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(Native("mirc.ini"), "[rfiles]\r\n" + c.rfiles);
        std::string vars;
        EXPECT_EQ(CheckMircScriptSettings("M:\\", &vars), !c.found.empty());
        EXPECT_EQ(vars, c.found);
    }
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

TEST_F(DocFolders, SandboxedStartUpFileIsDetectedAndTheReasonNamed)
{
    CNimbarCheckDoc& d = NewDoc();
    std::string why = "untouched";
    EXPECT_FALSE(d.IsIniSandboxed(&why));
    EXPECT_EQ(why, "untouched");
    EXPECT_FALSE(plat::ProfileHasKey("Paths", "MPath", d.mainIniPath));

    // The start-up file read-only, a folder in its place, its folder missing:
    // the file (or folder) and the reason. (Permission bits on a folder do not
    // stop root, who runs these tests; the program's window test runs as
    // another user for that.)
    const std::string ini = temp + "/program/nimbarcheck.ini";
    std::ofstream(ini) << "[Paths]\r\n";
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    std::filesystem::create_directories(temp + "/program/folder.ini");
    struct Case {
        std::string native, reason;
    };
    const Case cases[] = {
        {ini, ini + ": the file is read-only"},
        {temp + "/program/folder.ini", temp + "/program/folder.ini: not a plain file"},
        {temp + "/gone/nimbarcheck.ini", "the folder " + temp + "/gone: No such file or directory"},
    };
    for (const Case& c : cases) {
        d.mainIniPath = plat::WindowsPath(c.native);
        why.clear();
        EXPECT_TRUE(d.IsIniSandboxed(&why)) << c.native;
        EXPECT_EQ(why, c.reason);
    }
    d.mainIniPath = "Q:\\nimbarcheck.ini";  // no such drive
    EXPECT_TRUE(d.IsIniSandboxed(&why));
    EXPECT_NE(why.find("Q:\\nimbarcheck.ini: no folder on this system"), std::string::npos) << why;
    EXPECT_EQ(LogText().find("MPath"), std::string::npos) << "the probe's refusal is said by the start-up's box alone";

    // The start-up ends with the box that says so.
    CNimbarCheckDoc& start = NewDoc();
    start.mainIniPath = plat::WindowsPath(ini);
    EXPECT_FALSE(start.OnNewDocument());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].rfind("NimbarCheck could not read the ini files.\n(Sandbox Error)\n\n" + ini +
                                   ": the file is read-only\n",
                                   0),
              0u)
        << ui.messages[0];
}

TEST(SystemFacts, PortableAnswers)
{
    std::string name = "x";
    EXPECT_EQ(GetWindowsVersionName(name), 3);
    OSVersionRecord r;
    ASSERT_TRUE(GetOSVersionInfo(r));
    // The kernel's release and the distribution's name.
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(std::to_string(r.major) + "." + std::to_string(r.minor) + "." + std::to_string(r.build),
              std::string(u.release).substr(0, std::string(u.release).find_first_not_of("0123456789.")))
        << u.release;
    EXPECT_EQ(r.platformCode, 3u);
    EXPECT_EQ(r.underlyingMajor, r.major);
    EXPECT_EQ(r.productType, 0);
    EXPECT_EQ(r.suiteFlags, 0u);
    EXPECT_EQ(name, r.servicePack.empty() ? "Linux " + std::string(u.release) : r.servicePack);
    EXPECT_FALSE(name.empty());
    if (std::string(u.machine) == "x86_64") {
        EXPECT_EQ(r.nativeProcessor, 6u);
    }
    EXPECT_EQ(IsVistaOrLaterWorkstation(r), r.major >= 6);
    OSVersionRecord server = r;
    server.productType = 1;
    EXPECT_FALSE(IsVistaOrLaterWorkstation(server));
    // The host name's addresses, each dotted.
    CGetMyIPs ips;
    for (const std::string& ip : ips.m_addresses) {
        in_addr a{};
        EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
    }
    const auto local = plat::ResolveHostToIpv4All("localhost");
    EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
    EXPECT_TRUE(plat::ResolveHostToIpv4All("").empty());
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

// The script's files name paths the program walks and writes to: one that
// holds a control character (a NUL first of all) is refused with a red
// line, and a relative extra folder lies in the IRC client's folder, where
// the script runs, whatever this program's working folder is.
TEST_F(DocFolders, ScriptPathsWithControlCharactersAreRefusedAndARelativeExtraFolderIsTheIrcClients)
{
    CNimbarCheckDoc& d = NewDoc();
    const std::string nul(1, '\0');
    auto logText = [] {
        std::string all;
        while (auto e = GetLogList().RemoveHead())
            all += e->GetText() + "\n";
        return all;
    };
    Write(Native("mirc.ini"), "[rfiles]\r\nn0=scripts\\va" + nul + "rs.ini\r\nn1=scripts\\vars.ini\r\n");
    GetLogList().RemoveAll();
    ASSERT_TRUE(TakeVariablesFileOf("M:\\"));
    EXPECT_EQ(GetVariablesFilePath(), "M:\\scripts\\vars.ini");
    EXPECT_NE(logText().find("n0 in M:\\mirc.ini holds a control character"), std::string::npos);

    for (const std::string& odd : {"M:\\Nim" + nul + "bar\\", std::string("M:\\Nim\tbar\\"),
                                   std::string("M:\\Nimbar\\\x1b")}) {
        SCOPED_TRACE(odd.size());
        d.scriptFolder.clear();
        GetLogList().RemoveAll();
        Write(Native("scripts/vars.ini"), "[variables]\r\nn0=%NB.TRIGGER !x\r\nn1=%NB.SCRIPTDIR " + odd +
                                              "\r\nn2=%NB.DOWNP Extra\r\n");
        EXPECT_FALSE(d.ReadScriptVariables("M:\\"));
        EXPECT_EQ(d.scriptFolder, "");
        EXPECT_NE(logText().find("variable n1 in M:\\scripts\\vars.ini holds a control character"),
                  std::string::npos);
    }

    Write(Native("scripts/vars.ini"), "[variables]\r\nn0=%NB.TRIGGER !x\r\nn1=%NB.SCRIPTDIR M:\\Nimbar\\\r\n"
                                      "n2=%NB.DOWNP Downloads\\Extra\r\n");
    EXPECT_TRUE(d.ReadScriptVariables("M:\\"));
    EXPECT_EQ(d.extraFolder, "M:\\Downloads\\Extra\\");
    EXPECT_TRUE(std::filesystem::is_directory(Native("Downloads/Extra")));
}

// The script's settings, its variables file and the IRC client's mirc.ini
// away for a moment (renamed aside, or deleted to be written again): a
// change for one is kept, not made as a new file that the file's return
// would replace, and made once the file is back, beside what it holds.
TEST_F(DocFolders, AChangeForASharedFileAwayIsKeptAndMadeOnceItIsBack)
{
    struct File {
        const char* name;
        std::string native;
        std::function<bool()> write;  // the change, as the program makes it
        const char* line;             // what the file holds once it is made
        std::string text;             // the file as the script keeps it
    };
    CNimbarCheckDoc& d = NewDoc();
    d.scriptFolder = "M:\\Nimbar\\";
    d.ReadSettings();
    ASSERT_TRUE(TakeVariablesFileOf("M:\\"));
    GetProgramSettings().noNewLeeches = false;
    for (const bool deleted : {false, true}) {
        const std::string value = deleted ? "2" : "1";
        std::vector<File> files = {
            // Preferences' "Block new leeches".
            {"settings", Native("Nimbar/Settings/NMC_Settings.ini"), [] { ToggleNoNewLeeches(); return true; },
             deleted ? "NoNewLeeches=0" : "NoNewLeeches=1", {}},
            {"variables", Native("scripts/vars.ini"),
             [&] { return WriteIniString("Kept", "Mark", value, GetVariablesFilePath()); }, nullptr, {}},
            {"mirc.ini", Native("mirc.ini"), [&] { return WriteIniString("Kept", "Mark", value, "M:\\mirc.ini"); },
             nullptr, {}},
        };
        const std::string mark = "Mark=" + value;
        for (File& f : files) {
            f.text = Read(f.native);
            ASSERT_FALSE(f.text.empty()) << f.name;
            if (deleted)
                std::filesystem::remove(f.native);
            else
                std::filesystem::rename(f.native, f.native + ".aside");
        }
        for (File& f : files) {
            EXPECT_TRUE(f.write()) << f.name << (deleted ? " deleted" : " aside");
            EXPECT_TRUE(plat::ProfileWriteKept()) << f.name << (deleted ? " deleted" : " aside");
            EXPECT_FALSE(std::filesystem::exists(f.native)) << f.name << (deleted ? " deleted" : " aside");
        }
        for (File& f : files) {
            if (deleted)
                Write(f.native, f.text);  // the script writes it again
            else
                std::filesystem::rename(f.native + ".aside", f.native);
        }
        for (File& f : files) {
            const std::string line = f.line ? f.line : mark.c_str();
            std::string now;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                 std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
                now = Read(f.native);
                if (now.find(line) != std::string::npos)
                    break;
            }
            EXPECT_NE(now.find(line), std::string::npos)
                << f.name << (deleted ? " deleted" : " aside") << ":\n" << now << "the log:\n" << LogText();
            // What the script keeps there stays.
            std::istringstream kept(f.text);
            for (std::string l; std::getline(kept, l);) {
                if (l.rfind("NoNewLeeches=", 0) != 0 && l.rfind("Mark=", 0) != 0) {
                    EXPECT_NE(now.find(l), std::string::npos) << f.name << ": " << l << " lost:\n" << now;
                }
            }
        }
    }
    // The last change is on disk; its writer may still be letting go of it.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         plat::ProfileKeptChanges() != 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u) << LogText();
}
