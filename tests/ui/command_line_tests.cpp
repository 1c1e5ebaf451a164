// The command lines of NimbarCheck, Lumeread and crashwatch: what each
// argument is taken for, what is said about the others, and --help.
#include "platform/Paths.h"
#include "ui/main/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Win(const fs::path& p) {
    std::string w = "Z:" + p.string();
    for (char& c : w)
        if (c == '/') c = '\\';
    return w + "\\";
}

// Runs a command line; answers its exit code and standard output.
int RunCommand(const std::string& command, std::string& out) {
    out.clear();
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

TEST(CommandLine, EachArgumentIsAFolderASwitchOrNamedAsUnusable) {
    char tmpl[] = "/tmp/nmc-args-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path temp = tmpl;
    const fs::path trays = temp / "home" / "u" / "Trays" / "irc";
    fs::create_directories(trays);
    std::ofstream(temp / "mirc.ini") << "[rfiles]\n";
    fs::create_directories(temp / "ydrive" / "irc");
    std::ofstream(temp / "ydrive" / "irc" / "mirc.ini") << "[rfiles]\n";
    plat::SetDrive('Y', (temp / "ydrive").string());

    struct Case {
        std::vector<std::string> args;
        std::string folder;
        bool tray, splash, help;
        std::vector<std::string> problems;
    };
    const std::string missing = (temp / "home" / "u" / "Trays" / "gone").string();
    const Case cases[] = {
        {{}, "", false, true, false, {}},
        {{"/tray"}, "", true, true, false, {}},
        {{"/TRAY", trays.string()}, Win(trays), true, true, false, {}},
        {{"-x/Tray"}, "", true, true, false, {}},
        // A path holding "/Trays/" is a folder, never the switch.
        {{trays.string()}, Win(trays), false, true, false, {}},
        {{"\"" + trays.string() + "\""}, Win(trays), false, true, false, {}},
        {{"Y:\\Irc"}, "Y:\\Irc\\", false, true, false, {}},  // a Windows path through the drive map
        // A file (the client's mirc.ini, say) stands for the folder that holds it.
        {{(temp / "mirc.ini").string()}, Win(temp), false, true, false, {}},
        {{"Y:\\Irc\\MIRC.INI"}, "Y:\\Irc\\", false, true, false, {}},
        // A missing folder is named, the tray is not started.
        {{missing}, "", false, true, false, {"NimbarCheck: " + missing + ": no such folder or file"}},
        {{"Y:\\nowhere"}, "", false, true, false, {"NimbarCheck: Y:\\nowhere: no such folder or file"}},
        // A word that is no path is named too, and starts nothing.
        {{trays.string(), "hello"}, Win(trays), false, true, false, {"NimbarCheck: hello: no such folder or file"}},
        {{"nologo", "--bogus"},
         "",
         false,
         false,
         false,
         {"NimbarCheck: --bogus: unknown switch (NimbarCheck --help lists them)"}},
        {{"/NoLogo"}, "", false, false, false, {}},
        {{trays.string(), (temp / "mirc.ini").string()},
         Win(trays),
         false,
         true,
         false,
         {"NimbarCheck: " + (temp / "mirc.ini").string() + ": left out; the folder is " + Win(trays)}},
        {{"--help"}, "", false, true, true, {}},
        {{"-?", "/tray"}, "", true, true, true, {}},
    };
    for (const Case& c : cases) {
        const ProgramArguments a = ParseProgramArguments(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(a.folder, c.folder) << label;
        EXPECT_EQ(a.tray, c.tray) << label;
        EXPECT_EQ(a.splash, c.splash) << label;
        EXPECT_EQ(a.help, c.help) << label;
        EXPECT_EQ(a.problems, c.problems) << label;
    }
    // A folder whose name the shared files cannot hold is named with its
    // character and left out, whether it is given natively or in Windows form.
    const std::string greek = (temp / "\xce\x91\xce\xbd\xcf\x84\xce\xaf\xce\xb3\xcf\x81\xce\xb1\xcf\x86\xce\xbf").string();
    fs::create_directories(greek);
    fs::create_directories(temp / "ydrive" / "\xe7\x9b\xae\xe5\xbd\x95");
    const std::pair<std::string, const char*> named[] = {{greek, "U+0391"}, {"Y:\\\xe7\x9b\xae\xe5\xbd\x95", "U+76EE"}};
    for (const auto& [arg, code] : named) {
        const ProgramArguments a = ParseProgramArguments({arg});
        EXPECT_EQ(a.folder, "") << arg;
        ASSERT_EQ(a.problems.size(), 1u) << arg;
        // The terminal reads UTF-8: the character and the argument as given.
        const std::string first = arg == greek ? "\xce\x91" : "\xe7\x9b\xae";
        EXPECT_EQ(a.problems[0].rfind("NimbarCheck: " + arg + ": the character \"" + first + "\" (" + code + ") of \"" +
                                          arg + "\" cannot be written",
                                      0),
                  0u)
            << a.problems[0];
    }
    plat::SetDrive('Y', {});
    fs::remove_all(temp);
}

TEST(CommandLine, HelpPrintsTheUsageWithoutADisplayAndEndsWithZero) {
    struct Case {
        std::string program, first;
    };
    const Case cases[] = {
        {NMC_BINARY_DIR "/ui/main/NimbarCheck", "Usage: NimbarCheck [FOLDER] [/TRAY] [nologo]\n"},
        {NMC_BINARY_DIR "/lumeread/lumeread", "Usage: lumeread [FILE-LIST]\n"},
        {NMC_BINARY_DIR "/crashwatch/crashwatch", "Usage: crashwatch <signal file> <program to restart>\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(RunCommand("env -u DISPLAY '" + c.program + "' --help 2>&1", out), 0) << c.program;
        EXPECT_EQ(out.rfind(c.first, 0), 0u) << out;
        EXPECT_NE(out.find("--help"), std::string::npos) << c.program;
    }
    // crashwatch names an argument it has no use for on standard error (and
    // then refuses the folder / as its signal file).
    std::string err;
    EXPECT_EQ(RunCommand("'" NMC_BINARY_DIR "/crashwatch/crashwatch' / /bin/true more 2>&1 >/dev/null", err), 1);
    EXPECT_EQ(err, "crashwatch: more: extra argument, left out\n");
}
