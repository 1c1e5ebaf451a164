#include "crashwatch/CrashWatch.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) EXPECT_EQ(crashwatch::MapWindowsPath(c.in, "/pfx/"), c.out) << c.in;
}

TEST(CrashwatchPaths, OnlyWindowsProgramsGoThroughWine) {
  EXPECT_TRUE(crashwatch::NeedsWine("/home/u/mIRC/mirc.exe"));
  EXPECT_TRUE(crashwatch::NeedsWine("/home/u/mIRC/MIRC.EXE"));
  EXPECT_FALSE(crashwatch::NeedsWine("/usr/bin/irc-client"));
  EXPECT_FALSE(crashwatch::NeedsWine("exe"));
}

}  // namespace
