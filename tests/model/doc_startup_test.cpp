// Start-up of the document: single instance, password, settings limits,
// networks, the command file, the cache clean-up entry and bad input.
#include "foundation/HttpDownload.h"
#include "model/ProgramSettings.h"
#include "model_test_util.h"
#include "model/LiveSearch.h"
#include "model/VirtualGroups.h"
#include "platform/FaultPoint.h"
#include "platform/ProfileIniTesting.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using DocStartup = FixtureTest;

TEST_F(DocStartup, SecondInstanceOnOneFolderEndsAndAnotherFolderRuns)
{
    WriteIniString("Paths", "MircPath", "M:\\", "P:\\nimbarcheck.ini");
    CNimbarCheckDoc& first = NewDoc();
    ASSERT_TRUE(first.OnNewDocument());
    CNimbarCheckDoc second;
    second.programFolder = "P:\\";
    second.mainIniPath = "P:\\nimbarcheck.ini";
    EXPECT_FALSE(second.OnNewDocument());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(second.otherInstanceFolder, std::filesystem::canonical(temp + "/irc").string());
    CNoTwice other("D__OTHER_");
    EXPECT_TRUE(other.isFirst);
}

TEST_F(DocStartup, TheGuardIsTheFolderItselfNotItsDriveLetter)
{
    CNimbarCheckDoc& first = NewDoc();
    ASSERT_TRUE(first.TakeInstanceGuard("M:\\"));
    // Another copy of the program maps its M: to another folder: both run.
    std::filesystem::create_directories(temp + "/elsewhere");
    plat::SetDrive('M', temp + "/elsewhere");
    CNimbarCheckDoc second;
    EXPECT_TRUE(second.TakeInstanceGuard("M:\\"));
    EXPECT_TRUE(second.otherInstanceFolder.empty());
    // Another letter, or a link, to the first folder: the same folder.
    std::filesystem::create_directory_symlink(temp + "/irc", temp + "/link");
    for (const char* root : {"/irc", "/link", "/irc/."}) {
        plat::SetDrive('N', temp + root);
        CNimbarCheckDoc third;
        EXPECT_FALSE(third.TakeInstanceGuard("n:\\")) << root;
        EXPECT_EQ(third.otherInstanceFolder, std::filesystem::canonical(temp + "/irc").string()) << root;
    }
    plat::SetDrive('N', {});
}

TEST_F(DocStartup, PasswordIsAskedOnlyOnceOneIsStored)
{
    CNimbarCheckDoc& d = NewDoc();
    EXPECT_TRUE(d.AskPassword());
    EXPECT_EQ(ui.passwordPrompts, 0);
    EXPECT_FALSE(d.ChangePassword("secret", "wrong"));
    ASSERT_TRUE(d.ChangePassword("secret", ""));
    plat::ProfileFlushCache();
    EXPECT_EQ(mdl::ini::ReadString("P:\\nimbarcheck.ini", "PASSWORD", "ShutDown"), "5ebe2294ecd0e0f08eab7690d2a6ee69");

    CNimbarCheckDoc& next = NewDoc();
    ui.password = "Secret";
    EXPECT_FALSE(next.OnNewDocument());
    ui.password = "secret";
    CNimbarCheckDoc& third = NewDoc();
    EXPECT_TRUE(third.OnNewDocument());
    EXPECT_EQ(ui.passwordPrompts, 2);
    ASSERT_TRUE(third.ChangePassword("", "secret"));
    EXPECT_TRUE(third.CheckPassword(""));
    EXPECT_FALSE(third.CheckPassword("secret"));
}

TEST_F(DocStartup, SettingsAreReadWithTheirLimits)
{
    struct Case {
        const char* key;
        const char* value;
        int ProgramSettings::*field;
        int expected;
    };
    const Case cases[] = {
        {"CSVTimeoutValue", "2", &ProgramSettings::csvTimeoutValue, 5},
        {"CSVTimeoutValue", "5000", &ProgramSettings::csvTimeoutValue, 1000},
        {"CheckCSVTime", "10", &ProgramSettings::checkCsvTime, 20},
        {"CheckCSVTime", "1000", &ProgramSettings::checkCsvTime, 720},
        {"FindIdleTime", "1", &ProgramSettings::findIdleTime, 4},
        {"FindIdleTime", "999", &ProgramSettings::findIdleTime, 300},
        {"MoveCSV", "3", &ProgramSettings::moveCsv, 0},
    };
    CNimbarCheckDoc& d = NewDoc();
    d.scriptFolder = "M:\\Nimbar\\";
    for (const Case& c : cases) {
        WriteIniString("Settings", c.key, c.value, d.GetSettingsIniPath());
        d.ReadSettings();
        EXPECT_EQ(GetProgramSettings().*c.field, c.expected) << c.key << "=" << c.value;
    }
    WriteIniString("Settings", "AutoCheckTime", "3", d.GetSettingsIniPath());
    WriteIniString("Settings", "MakeRemovedHunt", "3", d.GetSettingsIniPath());
    d.ReadSettings();
    EXPECT_EQ(d.autoCheckMinutes, 120);
    EXPECT_EQ(d.makeRemovedHunt, 1);
    WriteIniString("Settings", "AutoCheckTime", "7", d.GetSettingsIniPath());
    DeleteIniKey("Settings", "EnablePriority", d.GetSettingsIniPath());
    WriteIniString("Settings", "LoadingPriority", "1", d.GetSettingsIniPath());
    d.ReadSettings();
    EXPECT_EQ(d.autoCheckMinutes, 0);
    EXPECT_EQ(d.autoCheckTime, 0);
    EXPECT_EQ(plat::GetPrivateProfileInt("Settings", "EnablePriority", -1, d.GetSettingsIniPath()), 1);

    // The size caps of downloads, in MB: the default when unset, at least 1.
    WriteIniString("Settings", "MaxReplyMB", "3", d.GetSettingsIniPath());
    WriteIniString("Settings", "MaxArchiveMB", "0", d.GetSettingsIniPath());
    d.ReadSettings();
    EXPECT_EQ(GetSizeCap(SizeCap::Reply), 3u << 20);
    EXPECT_EQ(GetSizeCap(SizeCap::Archive), 1u << 20);
    EXPECT_EQ(GetSizeCap(SizeCap::Unpacked), 256u << 20);
    EXPECT_EQ(GetSizeCap(SizeCap::Update), 256u << 20);
    DeleteIniKey("Settings", "MaxReplyMB", d.GetSettingsIniPath());
    DeleteIniKey("Settings", "MaxArchiveMB", d.GetSettingsIniPath());
    d.ReadSettings();
    EXPECT_EQ(GetSizeCap(SizeCap::Reply), 64u << 20);
    EXPECT_EQ(GetSizeCap(SizeCap::Archive), 256u << 20);
}

TEST_F(DocStartup, NetworksAndTheirChannels)
{
    struct Case {
        const char* value;
        std::vector<std::string> channels;
    };
    const Case cases[] = {
        {"net;#a;#b", {"#a", "#b"}},
        {"net;#a;#b;", {"#a", "#b"}},
        {"net;;#b", {"#b"}},
        {"net", {}},
    };
    CNimbarCheckDoc& d = NewDoc();
    d.scriptFolder = "M:\\Nimbar\\";
    for (const Case& c : cases) {
        Write(Native("Nimbar/Settings/NMC_Settings.ini"), std::string("[Channels]\r\nNetwork3=") + c.value + "\r\n");
        ASSERT_TRUE(d.LoadNetworks());
        ASSERT_EQ(d.networks->GetCount(), 1u) << c.value;
        EXPECT_EQ(d.networks->GetNetworkName(0), "net");
        EXPECT_EQ(d.networks->GetNetwork(0)->channels, c.channels) << c.value;
    }
    Write(Native("Nimbar/Settings/NMC_Settings.ini"), "[Channels]\r\nNetwork0=net;#a;#b\r\nNetwork1=NET;#c\r\n");
    d.LoadNetworks();
    EXPECT_TRUE(d.networks->HasChannel("NET", " #B "));
    EXPECT_FALSE(d.networks->HasChannel("net", "#c"));
    EXPECT_FALSE(d.networks->HasChannel("other", "#b"));
}

TEST_F(DocStartup, CommandFileGetsOneLinePerRequestAndNoInjectedLines)
{
    CNimbarCheckDoc& d = NewDoc();
    d.scriptFolder = "M:\\Nimbar\\";
    std::string file = Native("Nimbar/Settings/NimbarRemoteCommands.txt");
    EXPECT_TRUE(d.SendRemoteCommand("NBTC_ReloadTriggers"));
    EXPECT_TRUE(d.SendRemoteCommand("NB_WhereIs FOO", "Efnet"));
    EXPECT_TRUE(d.SendRemoteCommand("cmd", "", "second"));
    EXPECT_TRUE(d.SendRemoteCommand("NB_WhereIs EVIL\r\nNBTC_ReloadTriggers", "net\tx"));
    EXPECT_EQ(Read(file),
              "NBTC_ReloadTriggers\r\nNB_WhereIs FOO\tEfnet\r\ncmd\tsecond\r\n"
              "NB_WhereIs EVIL  NBTC_ReloadTriggers\tnet x\r\n");
    // A line the script is still writing: no command is glued to it; the
    // command is kept and goes in once the line is whole, before the next.
    plat::HoldProfileWriter(true);  // made by the next command, not by the writer thread
    Write(file, "NB_WhereIs F");
    EXPECT_TRUE(d.SendRemoteCommand("NBTC_ReloadTriggers"));
    EXPECT_EQ(Read(file), "NB_WhereIs F");
    EXPECT_EQ(plat::ProfileKeptChanges(), 1u);
    Write(file, "NB_WhereIs FOO\r\n");
    EXPECT_TRUE(d.SendRemoteCommand("NB_WhereIs BAR"));
    EXPECT_EQ(Read(file), "NB_WhereIs FOO\r\nNBTC_ReloadTriggers\r\nNB_WhereIs BAR\r\n");
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    plat::StopProfileWriter();
    plat::HoldProfileWriter(false);
    d.scriptFolder = "M:\\Missing\\";
    EXPECT_FALSE(d.SendRemoteCommand("NBTC_ReloadTriggers"));
}

// A command the file refuses is said once, naming the file, the reason and
// the command; one a full disk takes only in part is taken back (the
// script never reads a cut command) and goes in, in order, once there is
// room.
TEST_F(DocStartup, ARefusedCommandIsSaidOnceAndOneCutByAFullDiskIsTakenBackAndSentLater)
{
    CNimbarCheckDoc& d = NewDoc();
    d.scriptFolder = "M:\\Nimbar\\";
    const std::string file = Native("Nimbar/Settings/NimbarRemoteCommands.txt");
    Write(file, "NB_Hello\r\n");
    LogText();
    chmod(file.c_str(), 0444);
    EXPECT_FALSE(d.SendRemoteCommand("NB_WhereIs FOO", "Efnet"));
    chmod(file.c_str(), 0644);
    std::string log = LogText();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("NimbarRemoteCommands.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("the file is read-only"), std::string::npos) << log;
    EXPECT_NE(log.find("NB_WhereIs FOO\tEfnet"), std::string::npos) << log;
    EXPECT_EQ(Read(file), "NB_Hello\r\n");

    plat::HoldProfileWriter(true);
    {
        plat::fault::FaultPlan full;
        full.kinds = plat::fault::kWrite;
        full.error = ENOSPC;
        full.shortWrite = true;
        full.times = 0;
        plat::fault::FaultArmed armed(full);
        EXPECT_TRUE(d.SendRemoteCommand("NB_WhereIs BAR", "Efnet"));
        EXPECT_TRUE(plat::ProfileWriteKept());
        EXPECT_EQ(Read(file), "NB_Hello\r\n") << "the part written is taken back";
    }
    log = LogText();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("NB_WhereIs BAR\tEfnet"), std::string::npos) << log;
    EXPECT_TRUE(d.SendRemoteCommand("NBTC_ReloadTriggers"));
    EXPECT_EQ(Read(file), "NB_Hello\r\nNB_WhereIs BAR\tEfnet\r\nNBTC_ReloadTriggers\r\n");
    plat::StopProfileWriter();
    plat::HoldProfileWriter(false);
}

// A full disk at the Nth append of a run of commands, for one append or
// until the close: the file always ends where a whole line ends, the command
// cut goes in once there is room, before the ones asked after it (none is
// stuck behind it), and what the close still holds is said dropped, in red,
// each command named.
TEST_F(DocStartup, AFullDiskAtAnyAppendLeavesWholeLinesAndEveryCommandSentOrSaidDropped)
{
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"NB_WhereIs ALPHA", "Efnet"}, {"NB_WhereIs BETA", "Efnet"}, {"NBTC_ReloadTriggers", ""}};
    const std::vector<std::string> lines = {"NB_WhereIs ALPHA\tEfnet", "NB_WhereIs BETA\tEfnet",
                                            "NBTC_ReloadTriggers"};
    struct Row {
        int nth;
        bool untilClose;  // the disk stays full to the close
    };
    for (const Row row : {Row{1, false}, Row{2, false}, Row{3, false}, Row{1, true}, Row{2, true}}) {
        SCOPED_TRACE("full at append " + std::to_string(row.nth) + (row.untilClose ? " until the close" : ""));
        CNimbarCheckDoc& d = NewDoc();
        d.scriptFolder = "M:\\Nimbar\\";
        const std::string file = Native("Nimbar/Settings/NimbarRemoteCommands.txt");
        Write(file, "NB_Hello\r\n");
        LogText();
        plat::HoldProfileWriter(true);  // what is kept goes in with the next command, or at the close
        {
            plat::fault::FaultPlan full;
            full.kinds = plat::fault::kWrite;  // the append's write, not its open
            full.error = ENOSPC;
            full.shortWrite = true;  // the disk takes half of the line
            full.nth = row.nth;
            full.times = row.untilClose ? 0 : 1;
            full.everyThread = true;
            plat::fault::FaultArmed armed(full);
            for (const auto& [command, network] : commands) {
                EXPECT_TRUE(d.SendRemoteCommand(command, network)) << command;
                const std::string now = Read(file);
                EXPECT_TRUE(now.size() >= 2 && now.compare(now.size() - 2, 2, "\r\n") == 0)
                    << "after " << command << " the file ends where a whole line ends: " << now;
            }
            if (row.untilClose) {
                plat::StopProfileWriter();
                EXPECT_GE(armed.Failed(), 1);
            }
        }
        std::string expected = "NB_Hello\r\n";
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (!row.untilClose || int(i) + 1 < row.nth)
                expected += lines[i] + "\r\n";
        if (!row.untilClose) {
            // Room again: the next command sends what was kept first, in order.
            EXPECT_TRUE(d.SendRemoteCommand("NB_After"));
            expected += "NB_After\r\n";
        }
        EXPECT_EQ(Read(file), expected);
        const std::string log = LogText();
        int red = 0;
        for (std::size_t at = 0; (at = log.find("\x03" "04", at)) != std::string::npos; ++at)
            red += at == 0 || log[at - 1] == '\n';
        EXPECT_EQ(red, row.untilClose ? 2 : 1)
            << "the cut command said once in red; at the close, what is dropped once more\n" << log;
        if (row.untilClose) {
            const std::size_t dropped = log.find("dropped");
            ASSERT_NE(dropped, std::string::npos) << log;
            EXPECT_EQ(log.compare(log.rfind('\n', dropped) + 1, 3, "\x03" "04"), 0) << log;
            for (std::size_t i = std::size_t(row.nth) - 1; i < lines.size(); ++i)
                EXPECT_NE(log.find(lines[i], dropped), std::string::npos) << lines[i] << " said dropped\n" << log;
        }
        plat::StopProfileWriter();
        plat::HoldProfileWriter(false);
    }
}

namespace {

// Sets the file's modified time `ago` seconds back (negative: ahead).
void DateBack(const std::string& native, long ago)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ago;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
}

}  // namespace

// The line is appended whatever the file's dates: an empty file and one
// ending in a line end at once; after a line without its line end too when
// the file was saved long before by its disk's clock, else it is kept until
// the file has stood unchanged a minute (by its disk's clock, and by the
// program's own watch once it has seen it young or where its date is ahead
// of the disk's), and that line then gets its line end.
TEST_F(DocStartup, TheCommandFileIsAppendedToWhateverItsDates)
{
    CNimbarCheckDoc& d = NewDoc();
    d.scriptFolder = "M:\\Nimbar\\";
    const std::string file = Native("Nimbar/Settings/NimbarRemoteCommands.txt");
    std::chrono::seconds passed{};
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + passed; });
    plat::HoldProfileWriter(true);  // a kept line goes in with the next command
    struct Case {
        const char* name;
        const char* text;  // null: no file
        long ago;          // seconds its date lies back
        bool atOnce;
        const char* after;  // what the file holds after the line (and a second one when it was kept)
    } cases[] = {
        {"missing", nullptr, 0, true, "NBTC_ReloadTriggers\r\n"},
        {"empty, an hour ahead", "", -3600, true, "NBTC_ReloadTriggers\r\n"},
        {"empty, an hour back", "", 3600, true, "NBTC_ReloadTriggers\r\n"},
        {"whole, an hour ahead", "A\r\n", -3600, true, "A\r\nNBTC_ReloadTriggers\r\n"},
        {"whole, an hour back", "A\r\n", 3600, true, "A\r\nNBTC_ReloadTriggers\r\n"},
        {"no line end, an hour back", "A", 3600, true, "A\r\nNBTC_ReloadTriggers\r\n"},
        {"no line end, an hour ahead", "A", -3600, false, "A\r\nNBTC_ReloadTriggers\r\nNBTC_ReloadTriggers\r\n"},
        {"no line end, just now", "A", 0, false, "A\r\nNBTC_ReloadTriggers\r\nNBTC_ReloadTriggers\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        plat::ForgetSharedFileObservations();  // each case as the program's first sight of the file
        if (c.text) {
            Write(file, c.text);
            DateBack(file, c.ago);
        }
        EXPECT_TRUE(d.SendRemoteCommand("NBTC_ReloadTriggers"));
        EXPECT_EQ(plat::ProfileKeptChanges(), c.atOnce ? 0u : 1u);
        if (!c.atOnce) {
            EXPECT_EQ(Read(file), c.text) << "kept, not glued to the line";
            passed += std::chrono::seconds(61);
            if (c.ago >= 0)
                DateBack(file, 61);  // a minute by its disk's clock too
            EXPECT_TRUE(d.SendRemoteCommand("NBTC_ReloadTriggers"));
            EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        }
        EXPECT_EQ(Read(file), c.after);
    }
    plat::StopProfileWriter();
    plat::HoldProfileWriter(false);
    plat::SetProfileObservationClock({});
    EXPECT_EQ(LogText().find("another program"), std::string::npos);
}

// A writer like the script appends a line every 60 ms while the program
// sends its commands: every line of both arrives whole, the program's in
// the order sent.
TEST_F(DocStartup, NoLineOfTheScriptOrOfTheProgramIsLostInTheCommandFile)
{
    CNimbarCheckDoc& d = NewDoc();
    d.scriptFolder = "M:\\Nimbar\\";
    const std::string file = Native("Nimbar/Settings/NimbarRemoteCommands.txt");
    int scriptLines = 0, sent = 0;
    for (int run = 0; run < 2; ++run) {
        std::atomic<bool> done{false};
        std::thread script([&] {
            while (!done) {
                const std::string line = "script " + std::to_string(scriptLines) + "\r\n";
                const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
                close(fd);
                ++scriptLines;
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        });
        for (int i = 0; i < 150; ++i, ++sent) {
            EXPECT_TRUE(d.SendRemoteCommand("NB_WhereIs C" + std::to_string(sent), "Net"));
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        done = true;
        script.join();
    }
    const std::string text = Read(file);
    std::vector<int> script, program;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = text.substr(at, end - at);
        if (line.rfind("script ", 0) == 0)
            script.push_back(std::stoi(line.substr(7)));
        else if (line.rfind("NB_WhereIs C", 0) == 0 && line.size() > 16 && line.substr(line.size() - 4) == "\tNet")
            program.push_back(std::stoi(line.substr(12)));
        else
            ADD_FAILURE() << "a line that is neither's: " << line;
    }
    EXPECT_EQ(at, text.size()) << "the file ends in a line end";
    std::sort(script.begin(), script.end());
    ASSERT_EQ(int(script.size()), scriptLines);
    for (int i = 0; i < scriptLines; ++i)
        EXPECT_EQ(script[std::size_t(i)], i);
    ASSERT_EQ(int(program.size()), sent);
    for (int i = 0; i < sent; ++i)
        EXPECT_EQ(program[std::size_t(i)], i) << "in the order sent";
}

// The crash marker [DEBUG] LASTFN is the empty text from every start on,
// whatever the start-up file held: no key, no section, a function's name.
TEST_F(DocStartup, EveryStartWritesTheEmptyCrashMarker)
{
    const std::string ini = temp + "/program/nimbarcheck.ini";
    const std::string base = "[Paths]\r\nMircPath=M:\\\r\n";
    for (const std::string& held : {base, base + "[DEBUG]\r\n", base + "[DEBUG]\r\nLASTFN=CheckFolder\r\n",
                                    base + "[DEBUG]\r\nLASTFN=\r\n"}) {
        SCOPED_TRACE(held);
        CNimbarCheckDoc& d = NewDoc();  // (the run before ends first)
        Write(ini, held);
        ASSERT_TRUE(d.OnNewDocument());
        plat::ProfileFlushCache();
        EXPECT_EQ(mdl::ini::ReadString("P:\\nimbarcheck.ini", "DEBUG", "LASTFN", "missing"), "");
        EXPECT_EQ(mdl::ini::ReadString("P:\\nimbarcheck.ini", "Paths", "MircPath"), "M:\\");
    }
}

TEST_F(DocStartup, LastLoadEntryDeletesOnlyAFileInTheCacheFolder)
{
    std::filesystem::create_directories(temp + "/program/Cache");
    Write(temp + "/program/Cache/last.cac", "x");
    Write(Native("CSV/keep.csv"), "x");
    WriteIniString("Cache", "LastLoad", "P:\\Cache\\last.cac", "P:\\nimbarcheck.ini");
    ASSERT_TRUE(NewDoc().OnNewDocument());
    EXPECT_FALSE(std::filesystem::exists(temp + "/program/Cache/last.cac"));

    for (const char* outside : {"M:\\CSV\\keep.csv", "P:\\Cache\\..\\..\\M\\keep.csv", "P:\\Cache\\sub\\..\\x"}) {
        WriteIniString("Cache", "LastLoad", outside, "P:\\nimbarcheck.ini");
        ASSERT_TRUE(NewDoc().OnNewDocument());
        EXPECT_TRUE(std::filesystem::exists(Native("CSV/keep.csv"))) << outside;
    }
    EXPECT_NE(LogText().find("Not deleting M:\\CSV\\keep.csv"), std::string::npos);
}

TEST_F(DocStartup, BrokenTriggerFileIsLoggedAndTheRestLoads)
{
    Write(Native("Nimbar/triggers/Broken.trg"),
          std::string("\x01\x02garbage\r\n[no end\r\nPath=M:\\x\r\n[Good]\r\nName=Good\r\n[good]\r\nName=Twice\r\n"));
    std::filesystem::permissions(Native("Nimbar/triggers/Alpha.trg"), std::filesystem::perms::none);
    bool unreadable = !std::ifstream(Native("Nimbar/triggers/Alpha.trg")).good();
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    std::string log = LogText();
    EXPECT_TRUE(d.FindCollectionByName("BETA SET"));
    EXPECT_FALSE(d.FindCollectionByName("NO END"));
    ASSERT_TRUE(d.FindCollectionByName("GOOD"));
    EXPECT_EQ(d.FindCollectionByName("GOOD")->displayName, "Good");
    EXPECT_NE(log.find("Broken line"), std::string::npos);
    if (unreadable) {
        EXPECT_FALSE(d.FindCollectionByName("ALPHA SET"));
        EXPECT_NE(log.find("Could not read the trigger file M:\\Nimbar\\triggers\\Alpha.trg"), std::string::npos);
    }
    std::filesystem::permissions(Native("Nimbar/triggers/Alpha.trg"), std::filesystem::perms::owner_all);
}

TEST_F(DocStartup, VariablesFileWithoutTheKeysStopsTheLoadAndWritesNothingElse)
{
    Write(Native("scripts/vars.ini"), "[variables]\r\nn0=%NB.SCRIPTDIR M:\\Nimbar\\\r\n");
    std::string trg = Read(Native("Nimbar/triggers/Alpha.trg"));
    std::string settings = Read(Native("Nimbar/Settings/NMC_Settings.ini"));
    CNimbarCheckDoc& d = NewDoc();
    EXPECT_FALSE(d.OnNewDocument());
    EXPECT_NE(std::find(ui.messages.begin(), ui.messages.end(), "Could not find Triggername"), ui.messages.end());
    EXPECT_NE(std::find(ui.messages.begin(), ui.messages.end(), "Could not find Extra file dir"), ui.messages.end());
    EXPECT_EQ(Read(Native("Nimbar/triggers/Alpha.trg")), trg);
    EXPECT_EQ(Read(Native("Nimbar/Settings/NMC_Settings.ini")), settings);
    EXPECT_TRUE(d.collections.empty());
}

// The IRC client's mirc.ini missing as the program starts is away for a
// moment (the client rewrites it as its options are saved): the start waits
// for it, listing nothing. Missing past the bound, the folder is asked for,
// and without an answer the load ends.
TEST_F(DocStartup, MissingIrcClientFolderEndsTheStart)
{
    std::filesystem::remove(Native("mirc.ini"));
    CNimbarCheckDoc& d = NewDoc();
    EXPECT_TRUE(d.OnNewDocument());
    EXPECT_TRUE(d.startWaiting);
    EXPECT_TRUE(d.collections.empty());
    EXPECT_EQ(LogText().find("No IRC client folder found"), std::string::npos);
    d.startWaitSince -= std::chrono::seconds(61);
    EXPECT_FALSE(d.ReloadTriggers());
    EXPECT_FALSE(d.startWaiting);
    EXPECT_NE(LogText().find("No IRC client folder found"), std::string::npos);
}

TEST_F(DocStartup, DriveLettersOfTheStartUpFileAreMappedBeforeTheLoad)
{
    plat::SetDrive('M', {});
    Write(temp + "/program/nimbarcheck.ini", "[Drives]\r\nM=" + temp + "/irc\r\n");
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    EXPECT_EQ(d.collections.size(), 5u);
}

TEST_F(DocStartup, StartUpReadsTheVirtualGroupsAndBuildsTheLiveSearchIndexWhenOn)
{
    Write(Native("Nimbar/Settings/NMC_Virtual.ini"), "[Betas]\r\nSeries = BETA*\r\n");
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    ASSERT_TRUE(d.HasLiveSearchIndex());
    EXPECT_EQ(d.liveSearchIndex->Builds(), 1) << "built once by the load";
    EXPECT_EQ(LogText().find("Livesearch"), std::string::npos) << "its timing is no line of the user's console";
    EXPECT_EQ(d.liveSearchIndex->Rows().size(), d.collections.size());
    std::vector<std::string> members;
    ASSERT_TRUE(d.virtualGroups);
    EXPECT_TRUE(d.virtualGroups->GetGroupMembers("Betas", members));
    EXPECT_EQ(members, std::vector<std::string>({"BETA SET"}));

    WriteIniString("Settings", "LiveSearch", "0", "M:\\Nimbar\\Settings\\NMC_Settings.ini");
    CNimbarCheckDoc& off = NewDoc();
    ASSERT_TRUE(off.OnNewDocument());
    EXPECT_FALSE(off.HasLiveSearchIndex());
    EXPECT_EQ(LogText().find("Livesearch"), std::string::npos);
}
