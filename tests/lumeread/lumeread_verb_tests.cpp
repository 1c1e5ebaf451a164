// Lumeread's open-with verb for ".csv" files in the user's own folders.
#include "lumeread/ShellVerb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using lumeread::CShellVerb;

namespace {

// A file that cannot be opened reads as an empty string, so a missing list and an empty one look
// alike to the tests below.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LumereadVerb : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/lumeread_verb.XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(LumereadVerb, ToggleTwiceRestoresTheUsersFiles) {
  fs::create_directories(dir / "config");
  const std::string before =
      "[Default Applications]\ntext/csv=libreoffice-calc.desktop;\n\n"
      "[Added Associations]\nimage/png=viewer.desktop;\ntext/csv=editor.desktop;\n";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // verb reads it.
  std::ofstream(dir / "config/mimeapps.list") << before;
  // The data folder is not made here: the first Toggle has to create it.
  CShellVerb verb((dir / "data/applications").string(), (dir / "config/mimeapps.list").string());
  ASSERT_FALSE(verb.IsRegistered());

  std::string error;
  ASSERT_TRUE(verb.Toggle("/opt/lume read/lumeread", &error)) << error;
  EXPECT_TRUE(verb.IsRegistered());
  std::string entry = Read(verb.DesktopFilePath());
  EXPECT_NE(entry.find("Exec=\"/opt/lume read/lumeread\" %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=text/csv;\n"), std::string::npos);
  std::string list = Read(dir / "config/mimeapps.list");
  // The verb joins the end of the user's own text/csv line, behind editor.desktop, and the default
  // application keeps its place.
  EXPECT_NE(list.find("[Added Associations]\nimage/png=viewer.desktop;\n"
                      "text/csv=editor.desktop;lumeread-browse.desktop;\n"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("[Default Applications]\ntext/csv=libreoffice-calc.desktop;\n"), std::string::npos);

  ASSERT_TRUE(verb.Toggle("/opt/lume read/lumeread", &error)) << error;
  EXPECT_FALSE(verb.IsRegistered());
  EXPECT_FALSE(fs::exists(verb.DesktopFilePath()));
  // Compared byte for byte, so the blank line between the sections and the order of the entries
  // must survive both toggles.
  EXPECT_EQ(Read(dir / "config/mimeapps.list"), before);
}

TEST_F(LumereadVerb, CreatesTheAssociationWhereNoneWas) {
  CShellVerb verb((dir / "apps").string(), (dir / "cfg/mimeapps.list").string());
  std::string error;
  ASSERT_TRUE(verb.Toggle("/usr/bin/lumeread", &error)) << error;
  EXPECT_EQ(Read(dir / "cfg/mimeapps.list"), "[Added Associations]\ntext/csv=lumeread-browse.desktop;\n");
  ASSERT_TRUE(verb.Toggle("/usr/bin/lumeread", &error)) << error;
  // Like an emptied registry key, the section stays.
  EXPECT_EQ(Read(dir / "cfg/mimeapps.list"), "[Added Associations]\n");
}

TEST_F(LumereadVerb, FailureLeavesTheStateAsItWas) {
  // The data folder cannot be made: a file stands where it should be.
  std::ofstream(dir / "blocked") << "x";
  CShellVerb verb((dir / "blocked/applications").string(), (dir / "mimeapps.list").string());
  std::string error;
  EXPECT_FALSE(verb.Toggle("/usr/bin/lumeread", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(verb.IsRegistered());
  EXPECT_EQ(Read(dir / "mimeapps.list").find("lumeread"), std::string::npos);
}

TEST(LumereadVerbExec, ProgramPathIsQuotedForTheDesktopEntry) {
  EXPECT_EQ(CShellVerb::ExecValue("/usr/bin/lumeread"), "\"/usr/bin/lumeread\" %f");
  // Two levels of escaping add up here: quoting inside Exec, then the string escapes of a desktop
  // file. So $, the backquote and the double quote each get two backslashes, one backslash becomes
  // four, and % is doubled so that it is not taken for a field code like %f.
  EXPECT_EQ(CShellVerb::ExecValue("/a b/$x`\"%\\"), "\"/a b/\\\\$x\\\\`\\\\\"%%\\\\\\\\\" %f");
}

}  // namespace
