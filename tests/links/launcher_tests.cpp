// The launcher: program paths from open commands, and what it starts.
#include "links/Launcher.h"
#include "foundation/Log.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

TEST(LauncherTest, ProgramFromOpenCommand) {
    const struct {
        const char* command;
        const char* program;
    } cases[] = {
        {R"("C:\Program Files\IrfanView\i_view32.exe" "%1")", R"(C:\Program Files\IrfanView\i_view32.exe)"},
        {R"(C:\Tools\browser.exe %1)", R"(C:\Tools\browser.exe)"},
        // A blank in the folders and a quoted argument later: up to the first blank.
        {R"(C:\Program Files\Web\web.exe -url "%1")", R"(C:\Program)"},
        {R"( C:\x.exe "%1")", R"( C:\x.exe "%1")"},  // starts with a blank: whole
        {R"(C:\x.exe"%1")", ""},                    // two quotes, no blank: nothing
        {R"(C:\Program Files\Web\web.exe)", R"(C:\Program Files\Web\web.exe)"},
        {R"(C:\Web\web.exe --new)", R"(C:\Web\web.exe)"},
        {"browser", "browser"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgramFromOpenCommand(c.command), c.program) << c.command;
}

namespace {

class LauncherStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("nmc_launcher_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "pics");
        // A stand-in program that records its arguments, one a line.
        script = root / "record.sh";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                     (root / "args.tmp").string() + "\"\nmv \"" + (root / "args.tmp").string() +
                                     "\" \"" + (root / "args.txt").string() + "\"\n";
        fs::permissions(script, fs::perms(0755));
        const std::string cmd = "\"" + plat::WindowsPath(script.string()) + "\" %1";
        std::ofstream(root / "registry.ini") << "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\r\n@=" << cmd
                                             << "\r\n[HKEY_CLASSES_ROOT\\applications\\i_view32.exe\\shell\\open\\"
                                                "command]\r\n@="
                                             << cmd << "\r\n";
        plat::SetRegistryFile(plat::WindowsPath((root / "registry.ini").string()));
    }
    void TearDown() override {
        plat::SetRegistryFile("");
        fs::remove_all(root);
    }
    // The arguments the stand-in got (it writes them once, whole).
    std::string Args() {
        const fs::path f = root / "args.txt";
        for (int i = 0; i < 500 && !fs::exists(f); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(f);
        std::stringstream s;
        s << in.rdbuf();
        fs::remove(f);
        return s.str();
    }
    fs::path root, script;
};

}  // namespace

TEST_F(LauncherStartTest, StartsTheRegisteredProgramsWithOneArgument) {
    CProgramLauncher l;
    EXPECT_EQ(l.GetDefaultBrowserProgram(), plat::WindowsPath(script.string()));
    ASSERT_TRUE(l.HasImageViewer());

    // Shell characters reach the program as they are.
    const std::string url = "https://example.org/a?b=1;$(touch${IFS}x)&c='d'";
    ASSERT_TRUE(l.OpenURLInBrowser(url));
    EXPECT_EQ(Args(), url + "\n");

    const std::string pics = plat::WindowsPath((root / "pics").string());
    ASSERT_TRUE(l.ShowFolderThumbnailsInImageViewer(pics + "\\ "));
    EXPECT_EQ(Args(), pics + " /thumbs\n");

    std::ofstream(root / "list.txt") << "a.jpg\r\n";
    const std::string list = plat::WindowsPath((root / "list.txt").string());
    ASSERT_TRUE(l.ShowFileListInImageViewer(list));
    EXPECT_EQ(Args(), "/filelist=" + list + "\n");
}

TEST_F(LauncherStartTest, RefusesWhatIsNotAWebAddressOrAnExistingFile) {
    CProgramLauncher l;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-h", "", "http://a b"})
        EXPECT_FALSE(l.OpenURLInBrowser(url)) << url;
    EXPECT_FALSE(l.ShowFileListInImageViewer(plat::WindowsPath((root / "missing.txt").string())));
    EXPECT_FALSE(l.ShowFolderThumbnailsInImageViewer(plat::WindowsPath((root / "nofolder").string())));
    EXPECT_FALSE(fs::exists(root / "args.txt"));

    plat::SetRegistryFile(plat::WindowsPath((root / "none.ini").string()));
    CProgramLauncher none;
    EXPECT_FALSE(none.HasImageViewer());
    EXPECT_FALSE(none.ShowFolderThumbnailsInImageViewer(plat::WindowsPath((root / "pics").string())));
}

TEST_F(LauncherStartTest, WhatCannotBeStartedIsToldInRedNamingWhatWasToBeOpened) {
    // No desktop opener on the PATH, and the registered browser and viewer
    // point at a program that is not there.
    fs::create_directories(root / "emptybin");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (root / "emptybin").c_str(), 1);
    const std::string gone = "\"" + plat::WindowsPath((root / "gone").string()) + "\" %1";
    std::ofstream(root / "gone.ini") << "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\r\n@=" << gone
                                     << "\r\n[HKEY_CLASSES_ROOT\\applications\\i_view32.exe\\shell\\open\\"
                                        "command]\r\n@="
                                     << gone << "\r\n";
    const std::string pics = plat::WindowsPath((root / "pics").string());
    std::ofstream(root / "list.txt") << "a.jpg\r\n";
    const std::string list = plat::WindowsPath((root / "list.txt").string());
    const std::string url = "https://example.org/page";

    const struct {
        const char* registry;  // the registry file in use
        std::function<bool()> open;
        std::string target, why;
    } cases[] = {
        {"none.ini", [&] { return OpenWithDesktop(list); }, list, "cannot start xdg-open"},
        {"none.ini", [&] { return OpenWithDesktop(pics + "\\"); }, pics + "\\", "cannot start xdg-open"},
        {"none.ini", [&] { return CProgramLauncher().OpenURLInBrowser(url); }, url, "cannot start xdg-open"},
        {"none.ini", [&] { return CProgramLauncher().ShowFileListInImageViewer(list); }, list,
         "no image viewer is registered"},
        {"gone.ini", [&] { return CProgramLauncher().OpenURLInBrowser(url); }, url, "cannot start"},
        {"gone.ini", [&] { return CProgramLauncher().ShowFileListInImageViewer(list); }, list, "cannot start"},
        {"gone.ini", [&] { return CProgramLauncher().ShowFolderThumbnailsInImageViewer(pics); }, pics, "cannot start"},
        {"none.ini",
         [&] { return CProgramLauncher().OpenWithProgram(plat::WindowsPath((root / "gone").string()), list, list); },
         list, "cannot start"},
    };
    for (const auto& c : cases) {
        plat::SetRegistryFile(plat::WindowsPath((root / c.registry).string()));
        GetLogList().RemoveAll();
        EXPECT_FALSE(c.open()) << c.target;
        std::vector<std::string> lines;
        while (auto e = GetLogList().RemoveHead()) lines.push_back(e->GetText());
        ASSERT_EQ(lines.size(), 1u) << c.target;
        // Red, and its reason may go on ("cannot start xdg-open (No such file ...)").
        const std::string red = MakeRedText("Cannot open " + c.target + ": " + c.why);
        EXPECT_EQ(lines[0].rfind(red.substr(0, red.size() - 1), 0), 0u) << lines[0];
    }
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(LauncherStartTest, AnOpenerThatStartsAndEndsWithAFailureIsToldInRedAsOneThatCannotStart) {
    // The desktop's opener on the PATH ends with status 3 (it found no
    // program for the file), except for a name holding "fine"; the
    // registered browser ends with status 1.
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "xdg-open") << "#!/bin/sh\ncase \"$1\" in *fine*) exit 0;; esac\nexit 3\n";
    fs::permissions(root / "bin" / "xdg-open", fs::perms(0755));
    std::ofstream(root / "browser.sh") << "#!/bin/sh\nexit 1\n";
    fs::permissions(root / "browser.sh", fs::perms(0755));
    const std::string browser = plat::WindowsPath((root / "browser.sh").string());
    std::ofstream(root / "failing.ini") << "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\r\n@=\"" << browser
                                        << "\" %1\r\n";
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((root / "bin").string() + ":" + oldPath).c_str(), 1);
    std::ofstream(root / "fine.txt") << "x";
    std::ofstream(root / "report.txt") << "x";
    const std::string fine = plat::WindowsPath((root / "fine.txt").string());
    const std::string report = plat::WindowsPath((root / "report.txt").string());
    const std::string page = "https://example.org/whats-new";

    GetLogList().RemoveAll();
    plat::SetRegistryFile(plat::WindowsPath((root / "none.ini").string()));
    EXPECT_TRUE(OpenWithDesktop(fine)) << "it starts";
    EXPECT_TRUE(OpenWithDesktop(report));
    EXPECT_TRUE(CProgramLauncher().OpenURLInBrowser(page));
    plat::SetRegistryFile(plat::WindowsPath((root / "failing.ini").string()));
    EXPECT_TRUE(CProgramLauncher().OpenURLInBrowser(page + "?2"));

    const std::vector<std::string> expected = {
        MakeRedText("Cannot open " + report + ": xdg-open ended with status 3 (no program to open it was found)"),
        MakeRedText("Cannot open " + page + ": xdg-open ended with status 3 (no program to open it was found)"),
        MakeRedText("Cannot open " + page + "?2: " + browser + " ended with status 1"),
    };
    // Each line comes from the thread that saw its opener end, in any order.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        while (auto e = GetLogList().RemoveHead()) lines.push_back(e->GetText());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setenv("PATH", oldPath.c_str(), 1);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(lines, sorted) << "the opener that ended well is not named";
}
