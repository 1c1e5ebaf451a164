// The single-instance guard belongs to the IRC client folder, wherever the
// runtime folder of a start is, and a second start hears the state of the
// run that holds it now, never a note an earlier run left.
#include "model_test_util.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class InstanceGuard : public FixtureTest {
protected:
    void TearDown() override
    {
        plat::SetDrive('N', {});
        SetInstanceLockFolder({});
        FixtureTest::TearDown();
    }
    // A start whose runtime folder is `runtime` (below the test's folder),
    // on the folder that `drive` names.
    std::unique_ptr<CNoTwice> Start(const std::string& runtime, const std::string& drive = "M:\\")
    {
        fs::create_directories(temp + "/" + runtime);
        SetInstanceLockFolder(temp + "/" + runtime);
        return std::make_unique<CNoTwice>(InstanceGuardName(drive));
    }
};

}  // namespace

TEST_F(InstanceGuard, TheFolderDecidesWhateverTheRuntimeFolder)
{
    fs::create_directories(temp + "/other");
    fs::create_directory_symlink(temp + "/irc", temp + "/link");
    struct Case {
        const char* name;
        const char* secondFolder;  // what N: maps to, below the test's folder
        const char* secondRuntime;
        bool readOnly;  // the folder's disk turned read-only before the second start
        bool secondRuns;
    };
    const Case cases[] = {
        {"the same folder, another runtime folder", "/irc", "run-b", false, false},
        {"the same folder, the same runtime folder", "/irc", "run-a", false, false},
        {"through a link, another runtime folder", "/link", "run-b", false, false},
        {"another spelling, another runtime folder", "/irc/.", "run-b", false, false},
        {"another folder, another runtime folder", "/other", "run-b", false, true},
        {"another folder, the same runtime folder", "/other", "run-a", false, true},
        // Last: where mounts are refused, the test ends here as skipped.
        {"the same folder turned read-only, another runtime folder", "/irc", "run-b", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = Start("run-a");
        ASSERT_TRUE(first->isFirst);
        plat::SetDrive('N', temp + c.secondFolder);
        if (!c.readOnly) {
            const auto second = Start(c.secondRuntime, "N:\\");
            EXPECT_EQ(second->isFirst, c.secondRuns);
            continue;
        }
        // The second start in a process of its own whose view of the folder
        // is read-only (its own mounts, gone with it).
        fs::create_directories(temp + "/" + c.secondRuntime);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string irc = temp + "/irc";
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(irc.c_str(), irc.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, irc.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                _exit(77);
            SetInstanceLockFolder(temp + "/" + c.secondRuntime);
            CNoTwice second(InstanceGuardName("N:\\"));
            _exit(second.isFirst ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no mounts of our own here";
        EXPECT_EQ(WEXITSTATUS(status) == 1, c.secondRuns);
    }
}

TEST_F(InstanceGuard, TheDocumentOfASecondStartWithAnotherRuntimeFolderEnds)
{
    SetInstanceLockFolder(temp + "/run-a");
    fs::create_directories(temp + "/run-a");
    CNimbarCheckDoc& first = NewDoc();
    ASSERT_TRUE(first.TakeInstanceGuard("M:\\"));
    fs::create_directories(temp + "/run-b");
    SetInstanceLockFolder(temp + "/run-b");
    CNimbarCheckDoc second;
    EXPECT_FALSE(second.TakeInstanceGuard("M:\\"));
    EXPECT_EQ(second.otherInstanceFolder, fs::canonical(temp + "/irc").string());
}

// What a second start hears of the holder: its end only while the holder
// that ends holds the guard now.
TEST_F(InstanceGuard, ASecondStartHearsOnlyTheStateOfTheRunThatHoldsTheGuardNow)
{
    const std::string ending = "its window is closed and it saves its files";
    {
        const auto run = Start("run-a");
        ASSERT_TRUE(run->isFirst);
        EXPECT_EQ(Start("run-b")->HolderState(), "") << "starting";
        run->SayState("");
        EXPECT_EQ(Start("run-b")->HolderState(), "") << "running";
        run->SayState(ending);
        EXPECT_EQ(Start("run-b")->HolderState(), ending) << "ending";
    }
    // A run that ended as it should, then a new one that starts and runs.
    {
        const auto run = Start("run-a");
        ASSERT_TRUE(run->isFirst);
        EXPECT_EQ(Start("run-b")->HolderState(), "");
        run->SayState("");
        EXPECT_EQ(Start("run-b")->HolderState(), "");
    }
    // A run cut off as it ended (its note stays in the lock file), then a
    // new one.
    const pid_t child = fork();
    if (child == 0) {
        auto* cut = new CNoTwice(InstanceGuardName("M:\\"));
        cut->SayState(ending);
        _exit(cut->isFirst ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto run = Start("run-a");
    ASSERT_TRUE(run->isFirst) << "the guard went with the run";
    EXPECT_EQ(Start("run-b")->HolderState(), "") << "starting";
    run->SayState("");
    EXPECT_EQ(Start("run-b")->HolderState(), "") << "running";
}
