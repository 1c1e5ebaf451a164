#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/OwnedThread.h"
#include "platform/ProfileIni.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using plattest::TempDir;
using plattest::WriteFile;

namespace {

TEST(Registry, FileThenDefaultsThenCaller)
{
    TempDir dir;
    WriteFile(dir / "registry.ini",
              "[HKEY_CURRENT_USER\\Software\\ImgBurn]\r\nInstallDirectory=C:\\Program Files\\ImgBurn\r\n"
              "[HKEY_CLASSES_ROOT\\.ais]\r\n@=ACDSee\r\n");
    plat::SetRegistryFile(plat::WindowsPath(dir / "registry.ini"));
    EXPECT_EQ(plat::RegistryGetString("HKCU", "Software\\ImgBurn", "InstallDirectory"), "C:\\Program Files\\ImgBurn");
    EXPECT_EQ(plat::RegistryGetString("HKEY_CLASSES_ROOT", ".AIS", ""), "ACDSee");
    EXPECT_EQ(plat::RegistryGetString("HKLM", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentMajorVersionNumber"), "10");
    EXPECT_EQ(plat::RegistryGetString("HKCU", "Software\\Nothing", "x", "dflt"), "dflt");
    EXPECT_FALSE(plat::RegistryHasValue("HKCU", "Software\\Nothing", "x"));
    plat::SetRegistryFile("");
}

TEST(Process, ArgumentVectorAndWebOnlyLinks)
{
    TempDir dir;
    // Arguments reach the program as they are: no shell reads them.
    plat::SpawnOptions o;
    o.wait = true;
    auto r = plat::Spawn({"sh", "-c", "test \"$1\" = 'a b;$(x)' && exit 7", "sh", "a b;$(x)"}, o);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 7);
    o.workingFolder = plat::WindowsPath(dir.path);
    r = plat::Spawn({"sh", "-c", "touch here"}, o);
    EXPECT_TRUE(std::filesystem::exists(dir / "here"));
    EXPECT_FALSE(plat::Spawn({"/no/such/program"}, o).started);

    EXPECT_TRUE(plat::IsWebUrl("https://example.org/x?a=1"));
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "http://a b", "C:\\x.exe", "http://"})
        EXPECT_FALSE(plat::IsWebUrl(bad)) << bad;
    EXPECT_FALSE(plat::OpenUrl("file:///etc/passwd"));
}

TEST(Process, ChildrenAreCollectedInTheBackgroundAndTheCollectorEndsAtOnceWhenAsked)
{
    // A child that ends with a failure is collected and told of.
    std::mutex mutex;
    std::string told;
    plat::SpawnOptions o;
    o.onFailedEnd = [&](const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        told = why;
    };
    const plat::SpawnResult failing = plat::Spawn({"sh", "-c", "exit 3"}, o);
    ASSERT_TRUE(failing.started);
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!told.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(told, "sh ended with status 3");
    }
    EXPECT_EQ(waitpid(failing.pid, nullptr, WNOHANG), -1) << "collected already";

    // One that runs on (a browser the opener started) does not hold the
    // close: the collector ends and is joined, and the child is left alone.
    const plat::SpawnResult running = plat::Spawn({"sleep", "30"});
    ASSERT_TRUE(running.started);
    EXPECT_TRUE(plat::StopBackgroundReaping(std::chrono::milliseconds(2000)));
    EXPECT_TRUE(plat::IsProcessRunning(running.pid));
    kill(running.pid, SIGKILL);
    EXPECT_EQ(waitpid(running.pid, nullptr, 0), running.pid);
}

TEST(Drives, MappedDrivesAndFreeSpace)
{
    TempDir dir;
    plat::ResetDriveMap();
    plat::SetDrive('C', dir.path);
    auto drives = plat::ListDrives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].letter, 'C');
    EXPECT_NE(plat::GetDriveType("C:\\"), plat::DriveType::NoRootDir);
    EXPECT_EQ(plat::GetDriveType("Q:\\"), plat::DriveType::NoRootDir);
    uint64_t freeBytes = 0, total = 0;
    // A folder that does not exist yet is asked through its parent.
    ASSERT_TRUE(plat::GetDiskFreeSpace("C:\\not\\yet", &freeBytes, &total, nullptr));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
    std::string label;
    uint32_t serial = 0;
    EXPECT_TRUE(plat::GetVolumeInformation("C:\\", &label, &serial));
    EXPECT_FALSE(plat::GetVolumeInformation("Q:\\", &label, &serial));
    plat::ResetDriveMap();
}

// A volume mounted on a drive's folder after the first look changes the
// drive's kind at once (a disc put in the drive). Runs in a child process
// with mounts of its own; skipped where the system allows none.
TEST(Drives, AMountOnADrivesFolderIsSeenAtOnce)
{
    TempDir dir;
    const std::string cd = dir.path + "/cd";
    mkdir(cd.c_str(), 0700);
    plat::StopProfileWriter();  // the child runs alone
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        plat::ResetDriveMap();
        plat::SetDrive('E', cd);
        const bool before = plat::GetDriveType("E:\\") != plat::DriveType::RamDisk && !plat::IsCdRomDrive('E');
        if (mount("none", cd.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        const bool after = plat::GetDriveType("E:\\") == plat::DriveType::RamDisk;
        umount(cd.c_str());
        const bool gone = plat::GetDriveType("E:\\") != plat::DriveType::RamDisk;
        _exit(before && after && gone ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mounts of our own here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A process forked while an owned thread ends (its body returned, its own
// end still under way) has a copy of the owner but not the thread: the
// child's join lets the copy go at once, instead of waiting for a thread of
// its own that took the place the parent's had.
TEST(OwnedThreads, AForkedChildNeitherJoinsNorWaitsForItsParentsThreads)
{
    static std::mutex gate;
    static std::condition_variable opened;
    static bool open = false;
    static std::atomic<bool> ending{false};
    struct HeldEnd {
        ~HeldEnd()
        {
            ending = true;
            std::unique_lock<std::mutex> lock(gate);
            opened.wait(lock, [] { return open; });
        }
    };
    {
        plat::OwnedThread one("test thread");
        plat::ThreadGroup group("test group");
        const auto body = [] { thread_local HeldEnd held; (void)held; };
        one.Start(body);
        while (one.Running() || !ending) std::this_thread::yield();
        ending = false;
        group.Start(body);
        while (!ending) std::this_thread::yield();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // New threads here may take the places the parent's had (the
            // thread sanitizer makes one of its own, and allows no others).
#if !defined(__SANITIZE_THREAD__)
            for (int i = 0; i < 2; ++i)
                std::thread([] { std::this_thread::sleep_for(std::chrono::minutes(5)); }).detach();
#endif
            const bool joined = one.Join(std::chrono::milliseconds(0)) && !one.Running();
            _exit(joined && group.JoinAll(std::chrono::milliseconds(0)) ? 0 : 1);
        }
        int status = 0;
        pid_t got = 0;
        for (int i = 0; i < 600 && (got = waitpid(child, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (got == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        {
            std::lock_guard<std::mutex> lock(gate);
            open = true;
        }
        opened.notify_all();
        ASSERT_EQ(got, child) << "the child waited for a thread it does not have";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(one.Join(std::chrono::seconds(30)));
        EXPECT_TRUE(group.JoinAll(std::chrono::seconds(30)));
    }
}

}  // namespace

// A thread that takes the standard error stream's stdio lock and keeps it
// for good (left to the process's end); returns once it holds it.
static void HoldTheErrorStream()
{
    static std::promise<void> locked;
    static auto* holder = new std::thread([] {
        flockfile(stderr);
        locked.set_value();
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    });
    (void)holder;
    locked.get_future().wait();
}

// Before the close has its bound, the window thread's beat keeps it going:
// a beat lifted (a close refused) or renewed in time ends nothing; once the
// beat stops for longer than its bound the process ends, with a line naming
// the step, also while another thread holds the standard error stream
// (stdio's lock), as a thread held inside a write does.
TEST(OwnedThreads, TheCloseEndsOnceItsBeatStopsWhateverHoldsTheErrorStream)
{
    EXPECT_EXIT(
        {
            plat::KeepCloseGoing(std::chrono::milliseconds(100), 5);
            plat::KeepCloseGoing(std::chrono::milliseconds(0), 5);  // refused: lifted
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            for (int i = 0; i < 6; ++i) {  // 600 ms of beats within 300 ms each
                plat::KeepCloseGoing(std::chrono::milliseconds(300), 5);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            HoldTheErrorStream();
            plat::CloseStep("a step that waits on a held lock");
            std::promise<void> forever;
            forever.get_future().wait();
            std::_Exit(6);
        },
        ::testing::ExitedWithCode(5),
        "NimbarCheck: the close did not go on for 1 s \\(a step that waits on a held lock\\); the program ends now");
}

// The close's last resort: a close held for good (here a step that never
// returns) ends the process within the bound, with the code given and a
// line naming the step; a bounded step that hangs is given up within its
// bound, one that ends is waited for.
TEST(OwnedThreads, TheCloseEndsWithinItsBoundWhateverAStepDoes)
{
    EXPECT_EXIT(
        {
            plat::EndProcessWithin(std::chrono::minutes(10), 3);
            plat::EndProcessWithin(std::chrono::milliseconds(300), 7);  // nearer: taken
            plat::EndProcessWithin(std::chrono::minutes(5), 9);         // farther: not
            std::atomic<bool> ran{false};
            if (!plat::RunCloseStepWithin("a step that ends", std::chrono::seconds(30), [&] { ran = true; }) || !ran)
                std::_Exit(4);
            std::promise<void> never;
            if (plat::RunCloseStepWithin("a held step", std::chrono::milliseconds(50),
                                         [f = never.get_future().share()] { f.wait(); }))
                std::_Exit(5);
            plat::CloseStep("a join that never returns");
            std::promise<void> forever;
            forever.get_future().wait();
            std::_Exit(6);
        },
        ::testing::ExitedWithCode(7),
        "a held step did not end within 50 ms; the close goes on without it\n"
        "NimbarCheck: the close did not end within 1 s \\(a join that never returns\\); the program ends now");
}
