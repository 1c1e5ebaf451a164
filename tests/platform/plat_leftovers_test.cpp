// What a killed run leaves: the temporaries of whole-file replacements and
// the private temporary folder. A later run removes those whose owner is
// gone (a process killed with SIGKILL), never one whose owner still runs,
// in this process or another, and nothing that only looks alike.
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace fs = std::filesystem;
using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;

namespace {

// Runs `body` in a child process that is then killed with SIGKILL (it never
// gets to clean up); false when it did not die so.
bool RunAndKill(const std::function<void()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(KilledRunLeftovers, WriteTemporariesOfDeadWritersGoNeverALiveOne)
{
    TempDir dir;
    const std::string ini = dir / "NMC_Settings.ini";
    WriteFile(ini, "[Old]\r\nA=1\r\n");
    auto killedWriter = [&] {
        // Killed between its temporary and the rename.
        return RunAndKill([&] {
            plat::AtomicFileWrite w;
            plat::BeginNativeFileAtomic(ini, "[New]\r\nA=2\r\n", w);
        });
    };
    ASSERT_TRUE(killedWriter());
    WriteFile(dir / ".nmc-write-mine.txt", "the user's");
    ASSERT_EQ(Names(dir.path).size(), 3u);

    // This run's first replacement of a file there removes the dead writer's temporary.
    ASSERT_TRUE(plat::WriteNativeFileAtomic(ini, "[Old]\r\nA=3\r\n"));
    EXPECT_EQ(ReadFile(ini), "[Old]\r\nA=3\r\n");
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"NMC_Settings.ini", ".nmc-write-mine.txt"}));

    // A start's sweep: a writer of this process half way keeps its temporary.
    plat::AtomicFileWrite live;
    ASSERT_TRUE(plat::BeginNativeFileAtomic(dir / "other.ini", "[Live]\r\n", live));
    ASSERT_TRUE(killedWriter());
    ASSERT_EQ(Names(dir.path).size(), 4u);
    EXPECT_EQ(plat::RemoveStaleWriteTemporaries(dir.path + "/"), 1);
    EXPECT_TRUE(Names(dir.path).count(fs::path(live.temporary).filename().string())) << "a live writer's temporary went";
    ASSERT_TRUE(plat::FinishNativeFileAtomic(live));
    EXPECT_EQ(ReadFile(dir / "other.ini"), "[Live]\r\n");
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"NMC_Settings.ini", "other.ini", ".nmc-write-mine.txt"}));
}

TEST(KilledRunLeftovers, PrivateTemporaryFoldersOfEndedRunsGoNeverALiveOne)
{
    TempDir tmp;
    const char* had = std::getenv("TMPDIR");
    const std::string oldTmp = had ? had : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);

    plat::ExclusiveFileLock mine;
    const std::string live = plat::MakeOwnedTempFolder("nmc-", mine);
    ASSERT_FALSE(live.empty());
    WriteFile(live + "/NMC0.zip", "a download");
    std::string killedFolder;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_TRUE(RunAndKill([&] {
        plat::ExclusiveFileLock owner;
        const std::string f = plat::MakeOwnedTempFolder("nmc-", owner);
        WriteFile(f + "/NMC1.zip", std::string(100000, 'z'));
        (void)!write(pipeFds[1], f.data(), f.size());
    }));
    close(pipeFds[1]);
    char buffer[4096];
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    close(pipeFds[0]);
    ASSERT_GT(got, 0);
    killedFolder.assign(buffer, size_t(got));
    ASSERT_TRUE(fs::is_directory(killedFolder));

    // Made by a program that named no owner: gone once unchanged for long.
    auto unowned = [&](const std::string& name, bool old) {
        fs::create_directories(tmp / name);
        WriteFile(tmp / name + "/f", "f");
        if (old) {
            struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
            utimensat(AT_FDCWD, (tmp / name).c_str(), times, 0);
        }
    };
    unowned("nmc-Old456", true);
    unowned("nmc-New789", false);
    unowned("nmc-load-Ab12Cd", true);  // another tool's prefix
    unowned("nmc-abc", true);          // not a name the program makes
    unowned("CSV", true);

    EXPECT_EQ(plat::RemoveAbandonedTempFolders("nmc-"), 2);
    EXPECT_FALSE(fs::exists(killedFolder));
    EXPECT_FALSE(fs::exists(tmp / "nmc-Old456"));
    EXPECT_EQ(ReadFile(live + "/NMC0.zip"), "a download") << "the live owner's folder was touched";
    for (const char* kept : {"nmc-New789", "nmc-load-Ab12Cd", "nmc-abc", "CSV"})
        EXPECT_TRUE(fs::exists(tmp / kept)) << kept;

    // Its owner gone, the folder goes too.
    mine.Release();
    EXPECT_EQ(plat::RemoveAbandonedTempFolders("nmc-"), 1);
    EXPECT_FALSE(fs::exists(live));

    if (oldTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", oldTmp.c_str(), 1);
}
