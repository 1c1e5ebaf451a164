// What a killed run leaves: the temporaries of whole-file replacements,
// careful copies and new files, and the private temporary folder. A later
// run removes those whose owner is gone (a process killed with SIGKILL),
// never one whose owner still runs, in this process or another, and nothing
// that only looks alike.
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TemporaryFile.h"
#include "plat_test_util.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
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

TEST(KilledRunLeftovers, WhatKilledWritersLeaveGoesNeverALiveOneNorALookAlike)
{
    TempDir dir;
    WriteFile(dir / "source.jpg", std::string(200000, 's'));
    fs::create_directories(dir / "folder/deep");
    WriteFile(dir / "folder/deep/a.jpg", "alpha");
    // Each writer killed half way in its own folder `out`.
    const struct {
        const char* what;
        std::function<void(const std::string& out)> write;
    } writers[] = {
        {"a whole-file replacement before its rename",
         [](const std::string& out) {
             plat::AtomicFileWrite w;
             plat::BeginNativeFileAtomic(out + "/NMC_Settings.ini", "[New]\r\nA=2\r\n", w);
         }},
        {"a careful copy half way",
         [&](const std::string& out) {
             plat::FileOpOptions o;
             o.progress = [](uint64_t, uint64_t) { return raise(SIGKILL), true; };
             plat::CarefulCopy(plat::WindowsPath(dir / "source.jpg"), plat::WindowsPath(out + "/copy.jpg"), o);
         }},
        {"a careful copy of a folder half way",
         [&](const std::string& out) {
             plat::FileOpOptions o;
             o.progress = [](uint64_t, uint64_t) { return raise(SIGKILL), true; };
             plat::CarefulCopy(plat::WindowsPath(dir / "folder"), plat::WindowsPath(out + "/folder"), o);
         }},
        {"a copy waiting for its batch's flush",
         [&](const std::string& out) {
             plat::FileOpBatch batch;
             plat::FileOpOptions o;
             o.batch = &batch;
             plat::CarefulCopy(plat::WindowsPath(dir / "source.jpg"), plat::WindowsPath(out + "/copy.jpg"), o);
             raise(SIGKILL);
         }},
        {"a new file before it is committed",
         [](const std::string& out) {
             plat::TemporaryFile file;
             file.Create(plat::WindowsPath(out));
             file.Write("half", 4);
             raise(SIGKILL);
         }},
    };
    int n = 0;
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        const std::string out = dir / ("out" + std::to_string(++n));
        fs::create_directories(out);
        WriteFile(out + "/NMC_Settings.ini", "[Old]\r\nA=1\r\n");
        ASSERT_TRUE(RunAndKill([&] { w.write(out); }));
        const std::set<std::string> before = Names(out);
        ASSERT_EQ(before.size(), 2u);
        // Named as the program names its temporaries, never made by it.
        WriteFile(out + "/.nmc-write-Mine12", "the user's");
        WriteFile(out + "/.nmc-copy-holida", "the user's");
        // A writer of this process half way.
        plat::AtomicFileWrite live;
        ASSERT_TRUE(plat::BeginNativeFileAtomic(out + "/other.ini", "[Live]\r\n", live));

        // This run's first write there removes the dead writer's leftover.
        ASSERT_TRUE(plat::WriteNativeFileAtomic(out + "/NMC_Settings.ini", "[Old]\r\nA=3\r\n"));
        EXPECT_EQ(ReadFile(out + "/NMC_Settings.ini"), "[Old]\r\nA=3\r\n");
        ASSERT_TRUE(plat::FinishNativeFileAtomic(live));
        EXPECT_EQ(ReadFile(out + "/other.ini"), "[Live]\r\n");
        EXPECT_EQ(Names(out), (std::set<std::string>{"NMC_Settings.ini", "other.ini", ".nmc-write-Mine12",
                                                     ".nmc-copy-holida"}));
        EXPECT_EQ(ReadFile(out + "/.nmc-write-Mine12"), "the user's");
        EXPECT_EQ(ReadFile(out + "/.nmc-copy-holida"), "the user's");
    }

    // A start's sweep: a live writer's temporary, of this process or
    // another, stays; so does a look-alike.
    const std::string out = dir / "start";
    fs::create_directories(out);
    plat::AtomicFileWrite live;
    ASSERT_TRUE(plat::BeginNativeFileAtomic(out + "/other.ini", "[Live]\r\n", live));
    ASSERT_TRUE(RunAndKill([&] {
        plat::AtomicFileWrite w;
        plat::BeginNativeFileAtomic(out + "/NMC_Settings.ini", "[New]\r\n", w);
    }));
    WriteFile(out + "/.nmc-write-Mine12", "the user's");
    ASSERT_EQ(Names(out).size(), 3u);
    EXPECT_EQ(plat::RemoveOwnLeftovers(out + "/"), 1);
    EXPECT_TRUE(Names(out).count(fs::path(live.temporary).filename().string())) << "a live writer's temporary went";
    ASSERT_TRUE(plat::FinishNativeFileAtomic(live));
    EXPECT_EQ(Names(out), (std::set<std::string>{"other.ini", ".nmc-write-Mine12"}));
}

// What the program's writers leave once done: the file at its name, with
// its mode and without the mark of a temporary.
TEST(KilledRunLeftovers, AFinishedTemporaryKeepsNoMark)
{
    TempDir dir;
    WriteFile(dir / "read-only.jpg", "payload");
    chmod((dir / "read-only.jpg").c_str(), 0444);
    plat::FileOpBatch batch;
    plat::FileOpOptions batched;
    batched.batch = &batch;
    ASSERT_TRUE(plat::CarefulCopy(plat::WindowsPath(dir / "read-only.jpg"), plat::WindowsPath(dir / "copy.jpg")).ok);
    plat::CarefulCopy(plat::WindowsPath(dir / "read-only.jpg"), plat::WindowsPath(dir / "batched.jpg"), batched);
    batch.Flush();
    plat::TemporaryFile file;
    ASSERT_TRUE(file.Create(plat::WindowsPath(dir.path)));
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit(plat::WindowsPath(dir / "new.txt")));
    WriteFile(dir / "settings.ini", "[A]\r\n");
    chmod((dir / "settings.ini").c_str(), 0444);
    ASSERT_TRUE(plat::WriteNativeFileAtomic(dir / "settings.ini", "[B]\r\n"));
    for (const char* name : {"copy.jpg", "batched.jpg", "new.txt", "settings.ini"}) {
        SCOPED_TRACE(name);
        char mark[128];
        EXPECT_LT(getxattr((dir / name).c_str(), "user.nimbarcheck", mark, sizeof mark), 0);
        struct stat st;
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
        if (std::string(name) != "new.txt") {
            EXPECT_EQ(st.st_mode & 07777, 0444u);
        }
    }
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"read-only.jpg", "copy.jpg", "batched.jpg", "new.txt",
                                                      "settings.ini"}));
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

    // Folders of the user's that look like the program's: a name proves
    // nothing, nor an ".owner" without the program's mark, nor a mark copied
    // from another file (it is bound to the file it was put on). However old,
    // each stays with every file in it.
    const auto old = std::time(nullptr) - 3600;
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    struct Stranger {
        const char* name;
        const char* owner;  // its ".owner": none, or what lies there
    };
    const Stranger strangers[] = {
        {"nmc-photos", nullptr},          // no owner file
        {"nmc-Notes1", "unlocked"},       // an unlocked one, unmarked
        {"nmc-Copied", "copied mark"},    // one bearing a copy of a mark
        {"nmc-load-Ab12Cd", nullptr},     // another tool's prefix
        {"nmc-abc", nullptr},             // not a name the program makes
        {"CSV", nullptr},
    };
    std::string copiedMark(128, '\0');
    const ssize_t markSize = getxattr((killedFolder + "/.owner").c_str(), "user.nimbarcheck", copiedMark.data(),
                                      copiedMark.size());
    ASSERT_GT(markSize, 0) << "the program's own lock file bears its mark";
    copiedMark.resize(size_t(markSize));
    for (const Stranger& f : strangers) {
        fs::create_directories(tmp / f.name);
        WriteFile(tmp / f.name + "/keep.txt", "the user's");
        if (f.owner) {
            WriteFile(tmp / f.name + "/.owner", "");
            if (std::string(f.owner) == "copied mark") {
                ASSERT_EQ(setxattr((tmp / f.name + "/.owner").c_str(), "user.nimbarcheck", copiedMark.data(),
                                   copiedMark.size(), 0),
                          0);
            }
        }
        utimensat(AT_FDCWD, (tmp / f.name).c_str(), times, 0);
    }

    EXPECT_EQ(plat::RemoveAbandonedTempFolders("nmc-"), 1);
    EXPECT_FALSE(fs::exists(killedFolder));
    EXPECT_EQ(ReadFile(live + "/NMC0.zip"), "a download") << "the live owner's folder was touched";
    for (const Stranger& f : strangers) {
        EXPECT_EQ(ReadFile(tmp / f.name + "/keep.txt"), "the user's") << f.name;
        EXPECT_EQ(Names(tmp / f.name).size(), f.owner ? 2u : 1u) << f.name;
    }

    // Its owner gone, the folder goes too.
    mine.Release();
    EXPECT_EQ(plat::RemoveAbandonedTempFolders("nmc-"), 1);
    EXPECT_FALSE(fs::exists(live));

    if (oldTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", oldTmp.c_str(), 1);
}

TEST(KilledRunLeftovers, ATestProcessKeepsItsKilledRunsWhereNoOtherRunSweeps)
{
    // The program's start sweeps the dead runs of this user in its own
    // temporary folder. A test that kills a run on purpose must keep that
    // run's folder from every copy of the program started elsewhere: each
    // test process has a temporary folder of its own, inside the build folder.
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_TRUE(tmp && *tmp) << "no temporary folder of the test's own";
    const fs::path own = fs::canonical(tmp), build = fs::canonical(NMC_BINARY_DIR);
    ASSERT_NE(own, fs::canonical("/tmp"));
    ASSERT_EQ(std::mismatch(build.begin(), build.end(), own.begin(), own.end()).first, build.end())
        << own << " lies outside the build folder";

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_TRUE(RunAndKill([&] {
        plat::ExclusiveFileLock owner;
        const std::string f = plat::MakeOwnedTempFolder("nmc-", owner);
        WriteFile(f + "/NMC1.zip", "a download");
        (void)!write(pipeFds[1], f.data(), f.size());
    }));
    close(pipeFds[1]);
    char buffer[4096];
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    close(pipeFds[0]);
    ASSERT_GT(got, 0);
    const fs::path killed(std::string(buffer, size_t(got)));
    EXPECT_EQ(killed.parent_path(), own);

    // Another process's run, its temporary folder where the test processes'
    // folders lie side by side, finds nothing of this one's to remove.
    {
        const ScopedEnv elsewhere("TMPDIR", own.parent_path().string());
        EXPECT_EQ(plat::RemoveAbandonedTempFolders("nmc-"), 0);
    }
    EXPECT_EQ(ReadFile((killed / "NMC1.zip").string()), "a download");

    // A run of this process's own still removes it.
    EXPECT_EQ(plat::RemoveAbandonedTempFolders("nmc-"), 1);
    EXPECT_FALSE(fs::exists(killed));
}
