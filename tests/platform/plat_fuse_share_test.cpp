// A folder on a FUSE file system of a network share's client (rclone's
// mount of a folder): the program's writes of a profile file land there as
// on a local disk, at once, with no temporary left.
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int Run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Mounted(const fs::path& at)
{
    std::ifstream in("/proc/self/mountinfo");
    const std::string want = " " + at.string() + " ";
    for (std::string line; std::getline(in, line);)
        if (line.find(want) != std::string::npos && line.find("fuse.rclone") != std::string::npos)
            return true;
    return false;
}

// rclone's mount of `source` at `at`, for the test's life.
struct RcloneMount {
    fs::path at;
    bool up = false;
    RcloneMount(const fs::path& source, const fs::path& mountPoint) : at(mountPoint)
    {
        if (access("/dev/fuse", R_OK | W_OK) != 0 || Run({"sh", "-c", "command -v rclone >/dev/null"}) != 0)
            return;
        fs::create_directories(at);
        if (Run({"rclone", "mount", source.string(), at.string(), "--daemon", "--config", "/dev/null"}) != 0)
            return;
        for (const auto until = std::chrono::steady_clock::now() + 20s;
             !(up = Mounted(at)) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
    }
    ~RcloneMount()
    {
        if (up)
            for (int i = 0; i < 50 && Run({"fusermount", "-u", "-z", at.string()}) != 0; ++i)
                std::this_thread::sleep_for(100ms);
    }
};

// A trigger file on the share's server, seen through the mount; the red
// lines said meanwhile.
class FuseShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(source);
        WriteFile((source / "Sample.trg").string(), "[Alpha]\r\nPath=C:\\x\\\r\nNote=1\r\n");
        mount = std::make_unique<RcloneMount>(source, mnt);
        if (!mount->up)
            GTEST_SKIP() << "no rclone mount here";
        plat::SetLogHandler([this](const std::string& l) {
            std::lock_guard<std::mutex> lock(m);
            lines.push_back(l);
        });
    }
    void TearDown() override
    {
        plat::StopProfileWriter();
        plat::SetLogHandler({});
        mount.reset();
    }
    std::string Said()
    {
        std::lock_guard<std::mutex> lock(m);
        std::string said;
        for (const std::string& l : lines)
            said += l + "\n";
        return said;
    }
    TempDir dir;
    const fs::path source = fs::path(dir.path) / "server", mnt = fs::path(dir.path) / "share";
    const std::string win = plat::WindowsPath((mnt / "Sample.trg").string());
    std::unique_ptr<RcloneMount> mount;
    std::mutex m;
    std::vector<std::string> lines;
};

TEST_F(FuseShare, AProfileWriteLandsAtOnceWithNoTemporaryLeft)
{
    bool ok = plat::WritePrivateProfileString("Alpha", "Note", "3", win);
    ok = plat::WritePrivateProfileString("Alpha", "Note", "2", win) && ok;
    const std::string said = Said();
    EXPECT_TRUE(ok) << said;
    EXPECT_FALSE(plat::ProfileWriteKept()) << said;
    EXPECT_EQ(plat::ProfileKeptChanges(win), 0u) << said;
    EXPECT_EQ(ReadFile((source / "Sample.trg").string()), "[Alpha]\r\nPath=C:\\x\\\r\nNote=2\r\n") << said;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(source))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Sample.trg"}) << said;
}

// The script part-way through its last line as the program writes: the
// change is kept, and made once the script has ended its line and the file
// has stood, as on a local disk.
TEST_F(FuseShare, AChangeKeptWhileTheScriptWritesLandsOnceItIsDone)
{
    std::string dummy;
    plat::ProfileFindString("Alpha", "Note", win, dummy);
    WriteFile((mnt / "Sample.trg").string(), "[Alpha]\r\nPath=C:\\x\\\r\nNote=1\r\nCount=5");
    EXPECT_TRUE(plat::WritePrivateProfileString("Alpha", "Size", "7", win));
    const bool kept = plat::ProfileWriteKept();
    WriteFile((mnt / "Sample.trg").string(), "[Alpha]\r\nPath=C:\\x\\\r\nNote=1\r\nCount=5\r\n");
    for (const auto until = std::chrono::steady_clock::now() + 40s;
         plat::ProfileKeptChanges(win) > 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    plat::StopProfileWriter();
    const std::string said = Said();
    EXPECT_TRUE(kept) << said;
    EXPECT_EQ(ReadFile((source / "Sample.trg").string()), "[Alpha]\r\nPath=C:\\x\\\r\nNote=1\r\nCount=5\r\nSize=7\r\n")
        << said;
}

}  // namespace
