// A folder (or a link) moved to another file system notes its files before
// its copy is named: a kill between the copy's name and the end of the
// source's removal is settled at the next start (each file once, whole, at
// the copy; the old folders it emptied gone; said), and a note that cannot
// be written refuses the move before anything is named.
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/RemovalNote.h"
#include "plat_power_cut.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plattest::Inventory;
using plattest::TakeInventory;
using plattest::WriteFile;

namespace {

class FolderMoveNote : public plattest::DriveCTest {
protected:
    void SetUp() override
    {
        DriveCTest::SetUp();
        fs::create_directories(src);
        fs::create_directories(dst);
        fs::create_directories(notes);
        plat::SetRemovalNoteFolder([n = notes] { return n; });
    }
    void TearDown() override
    {
        plat::SetRemovalNoteFolder(nullptr);
        DriveCTest::TearDown();
    }
    // A folder with a subfolder (and one below it), a few files and a link.
    void MakeTree()
    {
        fs::create_directories(src + "/T/sub/deep");
        WriteFile(src + "/T/a.jpg", std::string(5000, 'a'));
        WriteFile(src + "/T/b.jpg", "bee");
        WriteFile(src + "/T/sub/c.jpg", "sea");
        WriteFile(src + "/T/sub/deep/d.jpg", std::string(70000, 'd'));
        fs::create_symlink("../a.jpg", src + "/T/sub/l.jpg");
    }
    // The move to another file system, in a child killed at the `nth` call
    // that removes a name (a source's file, link or folder).
    void MoveKilledAt(const std::string& from, const std::string& to, int nth)
    {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            plat::fault::FaultPlan plan;
            plan.kinds = plat::fault::kUnlink | plat::fault::kRmdir;
            plan.nth = nth;
            plan.crash = true;
            plat::fault::FaultArmed armed(plan);
            plat::FileOpOptions o;
            o.forceCopy = true;  // as across two file systems
            plat::CarefulMove(from, to, o);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), plat::fault::kCrashExit) << "the move was killed";
    }
    struct Said {
        std::vector<std::string> green, red;
    };
    Said Settle()
    {
        Said said;
        plat::SettleRemovalNotes([&](const std::string& line, bool red) { (red ? said.red : said.green).push_back(line); });
        return said;
    }
    // The inventory with the items below `from` moved below `to`.
    static Inventory Moved(const Inventory& before, const std::string& from, const std::string& to)
    {
        Inventory out;
        for (const auto& [path, item] : before)
            out[path == from || path.rfind(from + "/", 0) == 0 ? to + path.substr(from.size()) : path] = item;
        return out;
    }
    const std::string src = dir / "src", dst = dir / "dst", notes = dir / "notes";
};

}  // namespace

// Killed after the copy is named, before or amid the removal of the old
// tree; the next start finishes the move: every file and link once, whole,
// in the copy; the old folders it emptied gone (one that holds something
// new stays, with it); one line for the folder.
TEST_F(FolderMoveNote, AKillAmidAMovedFoldersRemovalIsSettledAtTheNextStart)
{
    struct Case {
        const char* what;
        int killAt;          // the removal of a name the kill comes at (1: the first)
        bool targetTaken;    // dst/T holds another folder: the copy gets a free name
        bool newFileInSub;   // a file comes to the old T/sub before the start
    };
    const Case cases[] = {
        {"before any source removal", 1, false, false},
        {"after part of the old tree was removed", 4, false, false},
        {"before any source removal, the copy under a free name", 1, true, false},
        {"after part was removed, the copy under a free name", 3, true, false},
        {"before any source removal, a file new in the old tree", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(src);
        fs::create_directories(dst);
        MakeTree();
        if (c.targetTaken) {
            fs::create_directories(dst + "/T");
            WriteFile(dst + "/T/a.jpg", "another picture");
        }
        const Inventory before = TakeInventory({src, dst});
        MoveKilledAt("C:\\src\\T", "C:\\dst\\T", c.killAt);
        ASSERT_FALSE(fs::is_empty(notes)) << "the note outlived the kill";
        std::string copy = dst + "/T";
        if (c.targetTaken) {
            copy.clear();
            for (const auto& e : fs::directory_iterator(dst))
                if (e.path().filename() != "T") {
                    EXPECT_TRUE(copy.empty()) << "one copy: " << e.path();
                    copy = e.path().string();
                }
            ASSERT_FALSE(copy.empty());
        }
        ASSERT_TRUE(fs::exists(copy + "/sub/deep/d.jpg")) << "the copy was named";
        ASSERT_TRUE(fs::exists(src + "/T")) << "killed before the old tree went";
        const std::size_t oldTree = Inventory(before.lower_bound(src + "/"), before.lower_bound(src + "0")).size();
        EXPECT_EQ(TakeInventory({src}).size() < oldTree, c.killAt > 1) << "part of the old tree removed";
        if (c.newFileInSub)
            WriteFile(src + "/T/sub/new.jpg", "came later");

        const Said said = Settle();

        EXPECT_TRUE(said.red.empty()) << said.red.front();
        ASSERT_EQ(said.green.size(), 1u) << "one line for the folder";
        EXPECT_NE(said.green[0].find(plat::WindowsPath(src + "/T")), std::string::npos) << said.green[0];
        EXPECT_NE(said.green[0].find(plat::WindowsPath(copy)), std::string::npos) << said.green[0];
        EXPECT_TRUE(fs::is_empty(notes)) << "the note is settled";
        Inventory expected = Moved(before, src + "/T", copy);
        if (c.targetTaken)
            expected[dst + "/T/a.jpg"] = before.at(dst + "/T/a.jpg");
        if (c.newFileInSub) {
            expected[src + "/T"] = {'d', ""};
            expected[src + "/T/sub"] = {'d', ""};
            expected[src + "/T/sub/new.jpg"] = {'f', "came later"};
            EXPECT_NE(said.green[0].find("stays"), std::string::npos) << said.green[0];
        }
        EXPECT_EQ(TakeInventory({src, dst}), expected) << "each file once, whole, in the copy";
        if (HasFailure())
            return;
    }
}

// A link moved alone is noted as a file is: a kill before its old name went
// leaves it at one place after the next start (a link's "bytes" being its
// target), said.
TEST_F(FolderMoveNote, AKillBeforeAMovedLinksRemovalIsSettledAtTheNextStart)
{
    fs::create_symlink("pictures/elsewhere.jpg", src + "/l.jpg");
    const Inventory before = TakeInventory({src, dst});
    MoveKilledAt("C:\\src\\l.jpg", "C:\\dst\\l.jpg", 1);
    ASSERT_TRUE(fs::is_symlink(dst + "/l.jpg"));
    ASSERT_TRUE(fs::is_symlink(src + "/l.jpg"));

    const Said said = Settle();

    EXPECT_TRUE(said.red.empty()) << said.red.front();
    ASSERT_EQ(said.green.size(), 1u);
    EXPECT_NE(said.green[0].find("the link is gone from its old place"), std::string::npos) << said.green[0];
    EXPECT_TRUE(fs::is_empty(notes));
    EXPECT_EQ(TakeInventory({src, dst}), Moved(before, src + "/l.jpg", dst + "/l.jpg"));
}

// A note that cannot be written refuses the move before anything is named:
// the source stays whole, no copy is left, the reason is said. Written, it
// goes once the move is done.
TEST_F(FolderMoveNote, AMoveWhoseNoteCannotBeWrittenIsRefused)
{
    struct Case {
        const char* what;
        const char* source;  // below src
        bool noteFolder;     // the note folder is there
    };
    const Case cases[] = {
        {"a folder, no note folder", "T", false},
        {"a link, no note folder", "l.jpg", false},
        {"a folder, its note written", "T", true},
        {"a link, its note written", "l.jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::remove_all(notes);
        fs::create_directories(src);
        fs::create_directories(dst);
        if (c.noteFolder)
            fs::create_directories(notes);
        MakeTree();
        fs::create_symlink("pictures/elsewhere.jpg", src + "/l.jpg");
        const Inventory before = TakeInventory({src, dst});
        plat::FileOpOptions o;
        o.forceCopy = true;
        const plat::FileOpResult r = plat::CarefulMove("C:\\src\\" + std::string(c.source),
                                                       "C:\\dst\\" + std::string(c.source), o);
        if (c.noteFolder) {
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(TakeInventory({src, dst}), Moved(before, src + "/" + c.source, dst + "/" + c.source));
            EXPECT_TRUE(fs::is_empty(notes)) << "the note went with the sources";
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find("note"), std::string::npos) << r.error;
            EXPECT_EQ(TakeInventory({src, dst}), before) << "the source whole, no copy left";
        }
    }
}

// A folder move taken back (one of the old folders cannot be removed: the
// files that went are put back, the copy goes again): the copy's removal is
// on the disk before the move's note goes. A power cut at any step after
// the note went never brings the copy back beside the whole folder, where
// nothing would name it; at a cut before, what the command made at the
// copy's place comes back as the folders they were.
TEST_F(FolderMoveNote, ATakenBackFolderMoveFlushesTheCopysRemovalBeforeItsNoteGoes)
{
    MakeTree();
    const std::string root = dir.path;
    const Inventory before = TakeInventory({root});
    std::vector<plat::durable::Entry> journal;
    plat::FileOpResult r;
    {
        plat::durable::JournalKept kept;
        plat::fault::FaultPlan plan;
        plan.kinds = plat::fault::kRmdir;  // the first old folder the move would remove stays
        plat::fault::FaultArmed armed(plan);
        plat::FileOpOptions o;
        o.forceCopy = true;  // as across two file systems
        o.takeBack = true;
        r = plat::CarefulMove("C:\\src\\T", "C:\\dst\\T", o);
        journal = kept.Entries();
    }
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("its copy is gone again"), std::string::npos) << r.error;
    const Inventory after = TakeInventory({root});
    ASSERT_EQ(after, before) << "the folder whole where it was, no copy, no note";

    using plat::durable::Step;
    const std::string copy = dst + "/T";
    int copyGone = -1, noteGone = -1, firstGoneThere = -1;
    for (int i = 0; i < int(journal.size()); ++i) {
        if (journal[i].step == Step::Removed && journal[i].path.rfind(copy + "/", 0) == 0 && firstGoneThere < 0)
            firstGoneThere = i;
        if (journal[i].step == Step::Removed && journal[i].path == copy) {
            EXPECT_TRUE(journal[i].folder) << "the copy's removal is noted as a folder's";
            copyGone = i;
        }
        if (journal[i].step == Step::Removed && plat::ParentOfNative(journal[i].path) == notes)
            noteGone = i;
    }
    ASSERT_GE(copyGone, 0) << "the copy's removal is in the journal";
    ASSERT_GT(noteGone, copyGone) << "the note goes after the copy";
    bool flushed = false;
    for (int i = copyGone + 1; i < noteGone; ++i)
        flushed = flushed || (journal[i].step == Step::FolderSynced && journal[i].path == dst) ||
                  journal[i].step == Step::FileSystemSynced;
    EXPECT_TRUE(flushed) << "the folder that held the copy is flushed before the note goes";

    const plattest::PowerCut model({root}, before, journal, after);
    for (std::size_t k = std::size_t(noteGone) + 1; k < model.Cuts(); ++k) {
        const Inventory left = model.After(k, {false}).tree;
        const auto back = left.lower_bound(copy);
        EXPECT_TRUE(back == left.end() || back->first.rfind(copy, 0) != 0)
            << back->first << " of the copy back at a cut after step " << k;
    }
    ASSERT_GE(firstGoneThere, 0);
    const Inventory kept = model.After(std::size_t(firstGoneThere), {true}).tree;
    for (const std::string& folder : {copy, copy + "/sub", copy + "/sub/deep"}) {
        ASSERT_TRUE(kept.count(folder)) << folder;
        EXPECT_EQ(kept.at(folder).kind, 'd') << folder << " comes back as the folder it was";
    }
}
