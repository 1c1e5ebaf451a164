// Lumeread's windows, driven from inside through its self-test mode: the
// program runs a script, writes what the tree, the list, the status bar and
// the clipboard hold, and closes. Runs under Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

const std::string kFixture = NMC_SOURCE_DIR "/tests/fixtures/lumeread/birds.csv";

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Shell lines that wait until the X server has a window manager (it names
// its check window on the root), at most a minute.
const std::string kAwaitManager =
    "i=0; until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || [ $i -ge 600 ]; do "
    "i=$((i + 1)); sleep 0.1; done; ";

class LumereadWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh runs Xvfb)";
    char tmpl[] = "/tmp/lumeread_gui.XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(NMC_BINARY_DIR "/artefacts");  // the screenshots stay there
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Runs the program on the script; returns what it wrote.
  // underWm: on an X server of its own with a window manager (openbox, or
  // the run's $NMC_TEST_WM, under which every script runs).
  // errors: what the program wrote on stderr (else it goes to the test's).
  std::string RunScript(const std::string& script, const std::string& file = {}, bool underWm = false,
                        std::string* errors = nullptr) {
    fs::path scriptPath = dir / "script.txt", out = dir / "out.txt";
    std::ofstream(scriptPath) << script;
    std::vector<std::string> args{LUMEREAD_EXE, "--self-test", scriptPath.string(), out.string()};
    if (!file.empty()) args.push_back(file);
    // The run's window manager ($NMC_TEST_WM) takes the place of openbox and is always there.
    const char* runWm = std::getenv("NMC_TEST_WM");
    const std::string wm = runWm && *runWm ? runWm : "openbox";
    if (underWm || (runWm && *runWm))
      args.insert(args.begin(), {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", "-c",
                                 wm + " >/dev/null 2>&1 & " + kAwaitManager + "exec \"$0\" \"$@\""});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The user's folders are the test's own.
    std::vector<std::string> env{"HOME=" + dir.string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                                 "XDG_CONFIG_HOME=" + (dir / "config").string(), "NO_AT_BRIDGE=1",
                                 "GTK_A11Y=none"};
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("HOME=", 0) && v.rfind("XDG_", 0)) env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int status = 0;
    // The shared X server of a busy parallel run can refuse a connection for
    // a moment: a program that could not even open the display (exit 255,
    // nothing written) is started once more.
    for (int attempt = 0; attempt < 3; ++attempt) {
      fs::remove(out);
      pid_t pid = 0;
      const std::string errPath = (dir / "stderr.txt").string();
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      if (errors)
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
      posix_spawn_file_actions_destroy(&actions);
      bool ended = false;
      for (int i = 0; i < 4500 && !ended; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "lumeread did not end";
      }
      const bool noDisplay = WIFEXITED(status) && WEXITSTATUS(status) == 255 && !fs::exists(out);
      if (!noDisplay) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << Read(out);
    if (errors) *errors = Read(dir / "stderr.txt");
    return Read(out);
  }

  fs::path dir;
};

TEST_F(LumereadWindow, BrowsesTheFixtureList) {
  std::string shot = NMC_BINARY_DIR "/artefacts/lumeread_birds.png";
  std::string out = RunScript(
      "dump\n"
      "select \\Birds\\\n"
      "activate 0\n"  // the folder row Owls: not in the tree yet
      "dump\n"
      "screenshot " + shot + "\n",
      kFixture);
  EXPECT_EQ(out,
            "tree:\n"
            "  birds.csv [open] [selected]\n"
            "    Animals [+]\n"
            "    Birds [+]\n"
            "    Birds, Owls\n"
            "    Sub\n"
            "    Videos\n"
            "rows:\n"
            "  D|Animals|7||\n"
            "  D|Birds|3584||\n"
            "  D|Birds, Owls|10||\n"
            "  D|Sub|5||\n"
            "  D|Videos|5000000000||\n"
            "  F|root1.jpg|1536|0f3a22c1|nice\n"
            "  F|root2.png|100|deadbeef|\n"
            "pane0: 7 Object(s) (Free space on 700MB CD: 0 bytes, exceeds media capacity by 3.9 GB)\n"
            "pane1: 4.6 GB\n"
            "tree:\n"
            "  birds.csv [open]\n"
            "    Animals [+]\n"
            "    Birds [open]\n"
            "      Owls [selected]\n"
            "    Birds, Owls\n"
            "    Sub\n"
            "    Videos\n"
            "rows:\n"
            "  F|owl.jpg|2048|11111111|night bird\n"
            "pane0: 1 Object(s)\n"
            "pane1: 2.0 KB\n"
            "screenshot: saved\n");
  EXPECT_TRUE(fs::exists(shot));
}

TEST_F(LumereadWindow, SelectionSortingAndClipboard) {
  std::string out = RunScript(
      "rows 5,6\n"
      "menu\n"
      "copy full\n"
      "clipboard-set before\n"
      "copy comment\n"
      "rows 6\n"
      "menu\n"
      "clipboard-set before\n"
      "copy comment\n"
      "rows 0,5\n"
      "menu\n"
      "sort 1\n"
      "sort 1\n"
      "dump\n"
      "rows none\n"
      "dump\n",
      kFixture);
  EXPECT_EQ(out,
            "menu: name=1 size=1 crc=1 comment=1 full=1\n"
            "clipboard: root1.jpg,1536,0f3a22c1,\\,nice\\r\\nroot2.png,100,deadbeef,\\,\n"
            "clipboard: nice\\r\\n\n"
            "menu: name=1 size=1 crc=1 comment=0 full=1\n"
            "clipboard: before\n"  // nothing to copy: the clipboard keeps its text
            "menu: name=1 size=1 crc=0 comment=0 full=0\n"
            "tree:\n"
            "  birds.csv [open] [selected]\n"
            "    Animals [+]\n"
            "    Birds [+]\n"
            "    Birds, Owls\n"
            "    Sub\n"
            "    Videos\n"
            "rows:\n"
            "  D|Sub|5||\n"
            "  D|Animals|7||\n"
            "  D|Birds, Owls|10||\n"
            "  F|root2.png|100|deadbeef|\n"
            "  F|root1.jpg|1536|0f3a22c1|nice\n"
            "  D|Birds|3584||\n"
            "  D|Videos|5000000000||\n"
            "pane0: 2 object(s) selected\n"
            "pane1: 1.5 KB\n"
            "tree:\n"
            "  birds.csv [open] [selected]\n"
            "    Animals [+]\n"
            "    Birds [+]\n"
            "    Birds, Owls\n"
            "    Sub\n"
            "    Videos\n"
            "rows:\n"
            "  D|Sub|5||\n"
            "  D|Animals|7||\n"
            "  D|Birds, Owls|10||\n"
            "  F|root2.png|100|deadbeef|\n"
            "  F|root1.jpg|1536|0f3a22c1|nice\n"
            "  D|Birds|3584||\n"
            "  D|Videos|5000000000||\n"
            "pane0: 2 object(s) selected\n"
            "pane1: 1.5 KB\n");
}

// A row with an empty sub-folder keeps its comment, and a comment shows and
// copies as the list holds it, quotes and empty parts and all; rows are
// chosen with real clicks, on an X server of the test's own (the pointer of a
// shared one is moved by the other tests).
TEST_F(LumereadWindow, CommentsShowAndCopyAsTheListHoldsThem) {
  fs::path list = dir / "Alpha Set.csv";
  std::ofstream(list, std::ios::binary) << "a1.jpg,10,459ccddc,,\r\n"
                                           "a2.jpg,20,6cb96877,\\sub\\,\r\n"
                                           "a3.jpg,30,443bf989,,last one\r\n"
                                           "q.jpg,40,11111111,\\,\"quoted comment\",,tail\r\n"
                                           "e.jpg,50,22222222,,,x,\r\n";
  std::string out = RunScript(
      "dump\n"
      "click-row 2\n"
      "copy comment\n"
      "copy full\n"
      "click-row 4\n"
      "copy comment\n"
      "copy full\n"
      "click-row 3\n"
      "copy comment\n",
      list.string(), /*underWm=*/true);
  EXPECT_EQ(out,
            "tree:\n"
            "  Alpha Set.csv [open] [selected]\n"
            "    sub\n"
            "rows:\n"
            "  D|sub|20||\n"
            "  F|a1.jpg|10|459ccddc|\n"
            "  F|a3.jpg|30|443bf989|last one\n"
            "  F|e.jpg|50|22222222|,x,\n"
            "  F|q.jpg|40|11111111|\"quoted comment\",,tail\n"
            "pane0: 5 Object(s) (Free space on 700MB CD: 699.9 MB)\n"
            "pane1: 150 bytes\n"
            "clipboard: last one\n"
            "clipboard: a3.jpg,30,443bf989,\\,last one\n"
            "clipboard: \"quoted comment\",,tail\n"
            "clipboard: q.jpg,40,11111111,\\,\"quoted comment\",,tail\n"
            "clipboard: ,x,\n");
}

TEST_F(LumereadWindow, CancelMissingAndBrokenFilesKeepTheWindowUsable) {
  fs::path broken = dir / "broken.csv";
  {
    std::ofstream b(broken, std::ios::binary);
    for (int i = 0; i < 4096; ++i) b.put(static_cast<char>((i * 7919) % 251 == 44 ? 1 : (i * 7919) % 251));
  }
  std::string out = RunScript(
      "open-dialog\n"  // cancelled
      "dump\n"
      "open /no/such/list.csv\n"
      "open " + dir.string() + "\n"
      "open-dialog " + kFixture + "\n"
      "open /no/such/list.csv\n"
      "dump\n"
      "open " + broken.string() + "\n"
      "dump\n");
  EXPECT_EQ(out,
            "tree:\n"
            "rows:\n"
            "pane0:  \n"
            "pane1:  \n"
            "message: The file list \"/no/such/list.csv\" does not exist.\n"
            "message: The file list \"" + dir.string() + "\" cannot be read: it is a folder, not a file list\n"
            "message: The file list \"/no/such/list.csv\" does not exist.\n"
            "tree:\n"
            "  birds.csv [open] [selected]\n"
            "    Animals [+]\n"
            "    Birds [+]\n"
            "    Birds, Owls\n"
            "    Sub\n"
            "    Videos\n"
            "rows:\n"
            "  D|Animals|7||\n"
            "  D|Birds|3584||\n"
            "  D|Birds, Owls|10||\n"
            "  D|Sub|5||\n"
            "  D|Videos|5000000000||\n"
            "  F|root1.jpg|1536|0f3a22c1|nice\n"
            "  F|root2.png|100|deadbeef|\n"
            "pane0: 7 Object(s) (Free space on 700MB CD: 0 bytes, exceeds media capacity by 3.9 GB)\n"
            "pane1: 4.6 GB\n"
            "message: The file list \"" + broken.string() + "\" holds no file rows.\n"
            "tree:\n"
            "  broken.csv [selected]\n"
            "rows:\n"
            "pane0: 0 Object(s) (Free space on 700MB CD: 700.0 MB) (34 lines could not be read)\n"
            "pane1: 0 bytes\n");
  // Cancelling the Open dialog touched no shell verb.
  EXPECT_FALSE(fs::exists(dir / "data/applications/lumeread-browse.desktop"));
}

TEST_F(LumereadWindow, ShellVerbFromTheMenu) {
  fs::path entry = dir / "data/applications/lumeread-browse.desktop";
  EXPECT_EQ(RunScript("verb\n"), "verb: on checked=1\n");
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(Read(entry).find(std::string("Exec=\"") + fs::canonical(LUMEREAD_EXE).string() + "\" %f"),
            std::string::npos)
      << Read(entry);
  EXPECT_NE(Read(dir / "config/mimeapps.list").find("text/csv=lumeread-browse.desktop;"), std::string::npos);
  // A new start reads the state; toggling again removes the verb.
  EXPECT_EQ(RunScript("verb\n"), "verb: off checked=0\n");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(Read(dir / "config/mimeapps.list").find("lumeread"), std::string::npos);
}

}  // namespace

TEST_F(LumereadWindow, TreeTakesAThirdOfTheWindowAndTheWindowFitsTheScreen) {
  std::string shot = NMC_BINARY_DIR "/artefacts/lumeread_layout.png";
  std::string out = RunScript("layout\nscreenshot " + shot + "\n", kFixture);
  EXPECT_EQ(out, "tree third: yes\non screen: yes\nscreenshot: saved\n");
}

// Every start gives each pane its size at once, as the user first sees the
// window, and the toolkit has nothing to warn about: started several times,
// alone and under a window manager.
TEST_F(LumereadWindow, EveryStartGivesEachPaneItsSizeWithoutAToolkitWarning) {
  for (int run = 0; run < 6; ++run) {
    const bool underWm = run % 2 == 1;
    SCOPED_TRACE(std::string("start ") + std::to_string(run) + (underWm ? " under a window manager" : ""));
    std::string errors;
    const std::string out = RunScript("panes\nlayout\npanes\n", kFixture, underWm, &errors);
    EXPECT_EQ(out, "panes: tree a third, list the rest\ntree third: yes\non screen: yes\n"
                   "panes: tree a third, list the rest\n");
    for (const char* warning : {"Gtk-CRITICAL", "Gtk-WARNING", "gtk_distribute_natural_allocation",
                                "gtk_box_gadget_distribute", "GtkScrollbar", "pixman", "Invalid rectangle"})
      EXPECT_EQ(errors.find(warning), std::string::npos) << errors;
  }
}

// Under a window manager the frame gets its size after it shows: the tree
// still takes a third of it, and again after the user resizes the window.
TEST_F(LumereadWindow, UnderAWindowManagerTheTreeKeepsAThirdAfterAResize) {
  std::string shot = NMC_BINARY_DIR "/artefacts/lumeread_layout_wm.png";
  std::string out = RunScript("wait 1500\nlayout\nresize 1000 640\nwait 1000\nlayout\nscreenshot " + shot + "\n",
                              kFixture, true);
  EXPECT_EQ(out, "tree third: yes\non screen: yes\ntree third: yes\non screen: yes\nscreenshot: saved\n");
}
