// Every write the disk refuses is said once in red, naming the file, the
// reason and the change, and leaves the file as it was; an append the disk
// takes only in part is taken back and sent once there is room.
#include "platform/FaultPoint.h"
#include "platform/FileSystem.h"
#include "tests/support/DiskRefusals.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using plattest::FolderLockHeld;
using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;
using namespace std::chrono_literals;
namespace fault = plat::fault;

namespace {


class Refusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::SetLogHandler([this](const std::string& l) { Add(red, l); });
        plat::SetNoteHandler([this](const std::string& l) { Add(notes, l); });
        // The program's clock runs ahead: a file written by the test has
        // stood long enough to be judged at once.
        plat::SetProfileObservationClock([this] { return std::chrono::steady_clock::now() + passed.load() * 1s; });
        plat::HoldProfileWriter(true);
        ini = plat::WindowsPath(dir / "t.ini");
        commands = plat::WindowsPath(dir / "commands.txt");
    }
    void TearDown() override
    {
        plat::StopProfileWriter();
        plat::HoldProfileWriter(false);
        plat::SetProfileObservationClock({});
        plat::SetLogHandler({});
        plat::SetNoteHandler({});
    }
    void Add(std::vector<std::string>& lines, const std::string& l)
    {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(l);
    }
    std::vector<std::string> Red()
    {
        std::lock_guard<std::mutex> lock(m);
        return red;
    }
    // Runs `work` on a thread marked as the window thread.
    static void OnWindowThread(const std::function<void()>& work)
    {
        auto done = std::async(std::launch::async, [&] {
            plat::MarkProfileWindowThread();
            work();
        });
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    }
    TempDir dir;
    std::string ini, commands;
    std::atomic<int> passed{100};
    std::mutex m;
    std::vector<std::string> red, notes;
};

// How a write reaches the file.
enum class Path { Direct, OwnSettings, KeptLater, Batch, Append, KeptAppend };
// What refuses it.
using testsupport::Refusal;

struct Row {
    Path path;
    Refusal refusal;
    const char* name;
};

std::string Reason(Refusal r, Path p)
{
    if (r == Refusal::NoSpace && (p == Path::Append || p == Path::KeptAppend))
        return "no room";
    return testsupport::RefusalReason(r);
}

fault::FaultPlan Plan(Refusal r) { return testsupport::RefusalPlan(r); }

TEST_F(Refusals, EveryWritePathSaysEachRefusalOnceNamingTheFileTheReasonAndTheChange)
{
    const std::string start = "[S]\r\nk=old\r\n";
    const std::string lineStart = "NB_Hello\tfirst\r\n";
    std::vector<Row> rows;
    for (Path p : {Path::Direct, Path::OwnSettings, Path::KeptLater, Path::Batch, Path::Append, Path::KeptAppend})
        for (Refusal r :
             {Refusal::ReadOnlyFile, Refusal::ReadOnlyMount, Refusal::Permission, Refusal::NoSpace, Refusal::IoError})
            rows.push_back({p, r, ""});
    const char* pathNames[] = {"direct", "own settings", "kept, made later", "batch", "append", "kept append"};
    const char* refusalNames[] = {"read-only file", "read-only mount", "permission", "no space", "I/O error"};

    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(pathNames[int(row.path)]) + " x " + refusalNames[int(row.refusal)]);
        const bool append = row.path == Path::Append || row.path == Path::KeptAppend;
        const std::string file =
            append ? commands : row.path == Path::OwnSettings ? plat::WindowsPath(dir / "own.ini") : ini;
        const std::string native = plat::NativePath(file);
        const std::string before = append ? lineStart : start;
        std::filesystem::remove(native);
        WriteFile(native, before);
        plat::ForgetSharedFileObservations();
        plat::ProfileFlushCache();
        if (row.path == Path::OwnSettings)
            plat::MarkProfileOnlyOurs(file);
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
        }
        if (row.refusal == Refusal::ReadOnlyFile)
            chmod(native.c_str(), 0444);
        const std::string change = append ? "NB_WhereIs\tname" : "k=new";

        if (row.path == Path::KeptLater || row.path == Path::KeptAppend) {
            // Kept while another program holds the folder's lock, made by
            // the writer's try at the close, when the disk refuses it.
            {
                FolderLockHeld held(dir.path);
                OnWindowThread([&] {
                    if (append)
                        EXPECT_TRUE(plat::AppendToSharedFile(file, change + "\r\n"));
                    else
                        EXPECT_TRUE(plat::WritePrivateProfileString("S", "k", "new", file));
                    EXPECT_TRUE(plat::ProfileWriteKept());
                });
            }
            fault::FaultArmed armed(Plan(row.refusal));
            plat::StopProfileWriter();
        } else {
            fault::FaultArmed armed(Plan(row.refusal));
            if (append) {
                plat::AppendToSharedFile(file, change + "\r\n");
            } else if (row.path == Path::Batch) {
                plat::ProfileWriteBatch batch;
                plat::WritePrivateProfileString("S", "k", "new", file);
                plat::WritePrivateProfileString("S", "j", "two", file);
            } else {
                EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "new", file));
                EXPECT_NE(plat::LastProfileWriteError().find(Reason(row.refusal, row.path)), std::string::npos)
                    << "the caller still learns why: " << plat::LastProfileWriteError();
            }
            // A line the disk took in part is kept: dropped, and said so, at the close.
            if (append && row.refusal == Refusal::NoSpace) {
                EXPECT_EQ(plat::ProfileKeptChanges(file), 1u);
            }
        }
        chmod(native.c_str(), 0644);

        const std::vector<std::string> lines = Red();
        int naming = 0;
        for (const std::string& l : lines)
            naming += l.find(file) != std::string::npos && l.find(Reason(row.refusal, row.path)) != std::string::npos &&
                      l.find(change) != std::string::npos;
        EXPECT_EQ(naming, 1) << "one red line names the file, the reason and the change";
        if (row.path == Path::Batch) {
            EXPECT_EQ(lines.size(), 1u) << "a batch says a file once, with every change of it";
        }
        EXPECT_EQ(lines.size(), 1u) << (lines.empty() ? std::string() : lines.front());
        if (row.path == Path::Batch) {
            EXPECT_NE(lines.empty() ? std::string::npos : lines.front().find("j=two"), std::string::npos);
        }
        EXPECT_EQ(ReadFile(native), before) << "the file is as it was (a line written in part is taken back)";
        plat::StopProfileWriter();
    }
}

// A refused batch made of many hand-overs (a check's counts of a record,
// written again by each check, and the user's one change among them) names
// each change once, up to twenty, and counts the rest: the user's change is
// not pushed out of the line by the counts' repeats.
TEST_F(Refusals, ARefusedBatchNamesEachChangeOnceAndCountsWhatItDoesNotName)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> writes;  // section, key=value
        std::vector<std::string> named;
        std::string more;  // "" when every change is named
    };
    std::vector<Case> cases;
    {
        Case repeats{"counts written again and again, then the user's change", {}, {}, ""};
        for (int check = 0; check < 6; ++check)
            for (const char* count : {"Size=8100", "Count=3"})
                repeats.writes.emplace_back("Alpha", count);
        repeats.writes.emplace_back("Gamma", "Size=5300");
        repeats.writes.emplace_back("Beta", "status=Off");
        repeats.named = {"[Alpha] Size=8100, [Alpha] Count=3, [Gamma] Size=5300, [Beta] status=Off"};
        cases.push_back(repeats);
    }
    {
        Case many{"more changes than a line names", {}, {}, " and 3 more"};
        for (int i = 1; i <= 23; ++i)
            many.writes.emplace_back("R" + std::to_string(i), "n=1");
        many.named = {"[R1] n=1, [R2] n=1, ", "[R20] n=1 and 3 more"};
        cases.push_back(many);
    }
    const std::string native = plat::NativePath(ini);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(native);
        WriteFile(native, "[Alpha]\r\nk=1\r\n");
        plat::ForgetSharedFileObservations();
        plat::ProfileFlushCache();
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
        }
        {
            fault::FaultArmed full(Plan(Refusal::NoSpace));
            plat::ProfileWriteBatch batch;
            for (const auto& [section, write] : c.writes) {
                const std::size_t eq = write.find('=');
                plat::WritePrivateProfileString(section.c_str(), write.substr(0, eq).c_str(),
                                                write.substr(eq + 1).c_str(), ini);
            }
        }
        const std::vector<std::string> lines = Red();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("not stored"), std::string::npos) << lines[0];
        for (const std::string& named : c.named)
            EXPECT_NE(lines[0].find(named), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(" more") != std::string::npos, !c.more.empty()) << lines[0];
        EXPECT_EQ(ReadFile(native), "[Alpha]\r\nk=1\r\n");
    }
}

// A line the disk takes only in part is taken back at once, so that the file
// ends where a whole line ends; it is kept, and goes in once there is room,
// before the lines asked after it.
TEST_F(Refusals, AnAppendCutShortIsTakenBackAndSentOnceThereIsRoom)
{
    const std::string native = dir / "commands.txt";
    WriteFile(native, "NB_Hello\tfirst\r\n");
    {
        fault::FaultPlan plan;
        plan.kinds = fault::kWrite;
        plan.error = ENOSPC;
        plan.shortWrite = true;
        plan.times = 0;
        fault::FaultArmed full(plan);
        EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_WhereIs\tname\r\n"));
        EXPECT_TRUE(plat::ProfileWriteKept());
        EXPECT_EQ(ReadFile(native), "NB_Hello\tfirst\r\n") << "the part written is taken back";
        EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_Second\tx\r\n"));
        EXPECT_TRUE(plat::ProfileWriteKept()) << "behind the line kept";
        EXPECT_EQ(ReadFile(native), "NB_Hello\tfirst\r\n");
        EXPECT_GE(full.Failed(), 1);
    }
    // Room again: the next append sends what was kept first, in order.
    EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_Third\ty\r\n"));
    EXPECT_FALSE(plat::ProfileWriteKept());
    EXPECT_EQ(ReadFile(native), "NB_Hello\tfirst\r\nNB_WhereIs\tname\r\nNB_Second\tx\r\nNB_Third\ty\r\n");
    EXPECT_EQ(plat::ProfileKeptChanges(commands), 0u);
    const std::vector<std::string> lines = Red();
    ASSERT_EQ(lines.size(), 1u) << "the cut line said once, not each try";
    EXPECT_NE(lines[0].find("NB_WhereIs\tname"), std::string::npos) << lines[0];
}

// The writer thread sends it once the room returns, and what it still holds
// at the close is said dropped, each line by itself.
TEST_F(Refusals, AKeptAppendIsSentByTheWriterWhenRoomReturnsOrSaidDroppedAtTheClose)
{
    const std::string native = dir / "commands.txt";
    for (bool roomReturns : {true, false}) {
        SCOPED_TRACE(roomReturns ? "room returns" : "the disk stays full");
        WriteFile(native, "NB_Hello\tfirst\r\n");
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
        }
        // The disk is full from the first open for the append on.
        fault::FaultPlan plan;
        plan.kinds = fault::kAppend;
        plan.error = ENOSPC;
        plan.times = 0;
        plan.everyThread = true;
        {
            fault::FaultArmed full(plan);
            EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_WhereIs\tname\r\n"));
            EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_Second\tx\r\n"));
            EXPECT_EQ(ReadFile(native), "NB_Hello\tfirst\r\n");
            if (!roomReturns) {
                plat::StopProfileWriter();
                EXPECT_EQ(ReadFile(native), "NB_Hello\tfirst\r\n");
                int dropped = 0;
                for (const std::string& l : Red())
                    dropped += l.find("dropped") != std::string::npos && l.find("NB_WhereIs\tname") != std::string::npos &&
                               l.find("NB_Second\tx") != std::string::npos;
                EXPECT_EQ(dropped, 1) << "the lines still kept at the close are said dropped";
                continue;
            }
        }
        plat::HoldProfileWriter(false);
        for (auto until = std::chrono::steady_clock::now() + 30s;
             plat::ProfileKeptChanges(commands) != 0 && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms))
            ++passed;
        plat::HoldProfileWriter(true);
        EXPECT_EQ(ReadFile(native), "NB_Hello\tfirst\r\nNB_WhereIs\tname\r\nNB_Second\tx\r\n");
        plat::StopProfileWriter();
    }
}

// A real read-only mount (root only): a tmpfs mounted read-only refuses the
// write, said once, and the file stays.
TEST_F(Refusals, ARealReadOnlyMountRefusesEveryWriteWithOneLine)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs";
    const std::string mountPoint = dir / "mnt";
    std::filesystem::create_directory(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    WriteFile(mountPoint + "/t.ini", "[S]\r\nk=old\r\n");
    WriteFile(mountPoint + "/commands.txt", "NB_Hello\r\n");
    ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
    const std::string file = plat::WindowsPath(mountPoint + "/t.ini");
    const std::string cmds = plat::WindowsPath(mountPoint + "/commands.txt");
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "new", file));
    EXPECT_FALSE(plat::AppendToSharedFile(cmds, "NB_WhereIs\tname\r\n"));
    const std::vector<std::string> lines = Red();
    EXPECT_EQ(lines.size(), 2u);
    for (const std::string& l : lines)
        EXPECT_NE(l.find("Read-only file system"), std::string::npos) << l;
    EXPECT_EQ(ReadFile(mountPoint + "/t.ini"), "[S]\r\nk=old\r\n");
    EXPECT_EQ(ReadFile(mountPoint + "/commands.txt"), "NB_Hello\r\n");
    plat::ProfileFlushCache();
    umount2(mountPoint.c_str(), MNT_DETACH);
}

// A full tmpfs (root only): an append the disk takes in part is taken back.
TEST_F(Refusals, ARealFullDiskCutsNoCommand)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs";
    const std::string mountPoint = dir / "full";
    std::filesystem::create_directory(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    const std::string native = mountPoint + "/commands.txt";
    WriteFile(native, "NB_Hello\r\n");
    // Filled to within a few bytes of the end of its last page.
    {
        std::string filler(4096 - 10 - 4, 'x');
        filler += "\r\n";
        std::string bytes = "NB_Hello\r\n" + filler;
        WriteFile(native, bytes);
        const int fd = open((mountPoint + "/pad").c_str(), O_WRONLY | O_CREAT, 0644);
        std::string block(4096, 'p');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    const std::string before = ReadFile(native);
    const std::string cmds = plat::WindowsPath(native);
    const std::string line = "NB_WhereIs\t" + std::string(40, 'n') + "\r\n";
    EXPECT_TRUE(plat::AppendToSharedFile(cmds, line));
    EXPECT_TRUE(plat::ProfileWriteKept());
    EXPECT_EQ(ReadFile(native), before) << "nothing of the line is left on a full disk";
    std::filesystem::remove(mountPoint + "/pad");
    EXPECT_TRUE(plat::AppendToSharedFile(cmds, "NB_After\r\n"));
    EXPECT_EQ(ReadFile(native), before + line + "NB_After\r\n");
    plat::StopProfileWriter();
    plat::ProfileFlushCache();
    umount2(mountPoint.c_str(), MNT_DETACH);
}

// A crash plan stands for a kill: a child armed with it ends at the Nth
// call of the plan's kinds with the crash code, the N-1 operations before
// it made and the Nth not.
TEST(FaultCrash, EndsTheProcessAtTheNthCallAndLeavesTheCallsBeforeItMade)
{
    struct Case {
        const char* name;
        uint32_t kinds;
        // The i-th operation (from 0): its file made beforehand, the call,
        // and whether it was made.
        std::function<void(const TempDir&, int)> prepare, act;
        std::function<bool(const TempDir&, int)> made;
    };
    const auto path = [](const TempDir& d, const std::string& name) { return plat::WindowsPath(d / name); };
    const Case cases[] = {
        {"mkdir", fault::kMkdir, [](const TempDir&, int) {},
         [&](const TempDir& d, int i) { plat::CreateDirectory(path(d, "d" + std::to_string(i))); },
         [](const TempDir& d, int i) { return std::filesystem::is_directory(d / ("d" + std::to_string(i))); }},
        {"unlink", fault::kUnlink, [](const TempDir& d, int i) { WriteFile(d / ("f" + std::to_string(i)), "x"); },
         [&](const TempDir& d, int i) { plat::DeleteFile(path(d, "f" + std::to_string(i))); },
         [](const TempDir& d, int i) { return !std::filesystem::exists(d / ("f" + std::to_string(i))); }},
        {"rename", fault::kRename, [](const TempDir& d, int i) { WriteFile(d / ("r" + std::to_string(i)), "x"); },
         [&](const TempDir& d, int i) {
             plat::RenameNoReplace(path(d, "r" + std::to_string(i)), path(d, "s" + std::to_string(i)));
         },
         [](const TempDir& d, int i) { return std::filesystem::exists(d / ("s" + std::to_string(i))); }},
    };
    constexpr int kNth = 3, kOps = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (int i = 0; i < kOps; ++i)
            c.prepare(dir, i);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            fault::FaultPlan plan;
            plan.kinds = c.kinds;
            plan.nth = kNth;
            plan.crash = true;
            fault::FaultArmed armed(plan);
            for (int i = 0; i < kOps; ++i)
                c.act(dir, i);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), fault::kCrashExit);
        for (int i = 0; i < kOps; ++i)
            EXPECT_EQ(c.made(dir, i), i < kNth - 1) << "operation " << i + 1;
    }
}

}  // namespace
