/*
 * Checks three helpers of crashwatch by table: the mapping of Windows paths to native ones, the
 * choice of programs that go through Wine, and the test whether a signal file may be deleted. The
 * first two need no file to exist. The last writes real files to a fresh folder under /tmp and
 * compares both the verdict and the exact reason text.
 */
#include "crashwatch/CrashWatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(CrashwatchPaths, WindowsFormPathsMapToThisSystem) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Z:\\home\\u\\mIRC\\mirc.exe", "/home/u/mIRC/mirc.exe"},
      {"z:\\tmp\\a b\\sig.txt", "/tmp/a b/sig.txt"},
      {"Z:\\", "/"},
      {"Z:", "/"},
      {"C:\\Program Files\\mIRC\\mirc.exe", "/pfx/dosdevices/c:/Program Files/mIRC/mirc.exe"},
      {"d:relative\\x", "/pfx/dosdevices/d:/relative/x"},
      {"/already/unix/path", "/already/unix/path"},
      {"relative/name", "relative/name"},
  };
  // The prefix ends in a slash, yet the results have a single one before "dosdevices".
  // "d:relative\x" has no slash after the colon, and the mapping puts one in.
  for (const auto& c : cases) EXPECT_EQ(crashwatch::MapWindowsPath(c.in, "/pfx/"), c.out) << c.in;
}

TEST(CrashwatchPaths, OnlyWindowsProgramsGoThroughWine) {
  EXPECT_TRUE(crashwatch::NeedsWine("/home/u/mIRC/mirc.exe"));
  EXPECT_TRUE(crashwatch::NeedsWine("/home/u/mIRC/MIRC.EXE"));
  EXPECT_FALSE(crashwatch::NeedsWine("/usr/bin/irc-client"));
  EXPECT_FALSE(crashwatch::NeedsWine("exe"));
}

TEST(CrashwatchSignalFile, OnlyASmallFileThatIsNoProgramMayBeRemoved) {
  // Files of mode 644: execute bits say nothing about files from Windows
  // shares or archives.
  char tmpl[] = "/tmp/crashwatch_sig.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  struct Case {
    const char* name;
    // Built from a char pointer, a text ends at its first zero byte, so "MZ\x90\x00" gives three
    // bytes. The ELF text is split because the E would otherwise count as another hex digit of
    // \x7f.
    std::string bytes;
    const char* reason;  // "" removable
  } cases[] = {
      {"NimbarRunning.sig", "running", ""},
      {"empty.sig", "", ""},
      {"four-k.sig", std::string(4096, 's'), ""},
      {"big.sig", std::string(4097, 's'), "it is larger than a signal file (4097 bytes)"},
      {"mirc.sig", "MZ\x90\x00", "it is a program file"},
      {"client.sig", "\x7f" "ELF\x02\x01", "it is a program file"},
      {"start.sig", "#!/bin/sh\n", "it is a program file"},
      {"MIRC.EXE", "running", "its name is that of a program file"},
      {"helper.dll", "running", "its name is that of a program file"},
      {"run.sh", "running", "its name is that of a program file"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path p = dir / c.name;
    std::ofstream(p, std::ios::binary) << c.bytes;
    std::string reason;
    // The program named for the restart does not exist here, so no case is refused for being that
    // program.
    const crashwatch::SignalFile state = crashwatch::CheckSignalFile(p.string(), (dir / "other").string(), &reason);
    EXPECT_EQ(state, *c.reason ? crashwatch::SignalFile::Refused : crashwatch::SignalFile::Removable) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
