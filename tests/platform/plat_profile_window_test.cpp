// Writes asked on the window thread never wait for another program: what
// cannot be written at once is kept, made later in order, or said as dropped.
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/ProfileIni.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;
using namespace std::chrono_literals;

namespace {

// The folder's lock as another program takes it (its own open file).
class FolderLockHeld {
public:
    explicit FolderLockHeld(const std::string& folder) : fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY))
    {
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    ~FolderLockHeld() { Release(); }
    void Release()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

private:
    int fd;
};

class ProfileWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::SetLogHandler([this](const std::string& l) { Add(red, l); });
        plat::SetNoteHandler([this](const std::string& l) { Add(notes, l); });
        file = plat::WindowsPath(dir / "t.ini");
        commands = plat::WindowsPath(dir / "commands.txt");
    }
    void TearDown() override
    {
        plat::StopProfileWriter();
        plat::SetLogHandler({});
        plat::SetNoteHandler({});
    }
    void Add(std::vector<std::string>& lines, const std::string& l)
    {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(l);
    }
    bool Logged(const std::vector<std::string>& lines, const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Runs `work` on a thread marked as the window thread; true when it
    // returned (a frozen window would not, while the test holds what it
    // waits for).
    static bool OnWindowThread(const std::function<void()>& work)
    {
        auto done = std::async(std::launch::async, [&] {
            plat::MarkProfileWindowThread();
            work();
        });
        return done.wait_for(30s) == std::future_status::ready;
    }
    // Waits (at most a generous time) until the file holds `expected`.
    static bool Becomes(const std::string& native, const std::string& expected)
    {
        for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(10ms))
            if (ReadFile(native) == expected)
                return true;
        return false;
    }
    static std::string Get(const char* s, const char* k, const std::string& file)
    {
        char buf[256];
        const uint32_t n = plat::GetPrivateProfileString(s, k, "", buf, sizeof buf, file);
        return std::string(buf, n);
    }
    TempDir dir;
    std::string file, commands;
    std::mutex m;
    std::vector<std::string> red, notes;
};

TEST_F(ProfileWindow, WritesWhileTheFolderIsLockedAreKeptInOrderAndMadeWhenItFrees)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=0\r\n");
    FolderLockHeld held(dir.path);
    std::string seen, seenInBatch;
    ASSERT_TRUE(OnWindowThread([&] {
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file));
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "j", "x", file));
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "j", nullptr, file));
        {
            plat::ProfileWriteBatch batch;
            plat::WritePrivateProfileString("B", "n", "3", file);
            seenInBatch = Get("A", "k", file);
        }
        seen = Get("A", "k", file) + Get("A", "j", file) + Get("B", "n", file);
        EXPECT_TRUE(plat::AppendToSharedFile(commands, "one\r\n"));
        EXPECT_TRUE(plat::AppendToSharedFile(commands, "two\r\n"));
    })) << "the window thread waited for the folder's lock";
    EXPECT_EQ(seenInBatch, "2") << "a batch reads the kept changes too";
    EXPECT_EQ(seen, "23") << "reads see what is kept";
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=0\r\n") << "nothing written under another program's lock";
    EXPECT_FALSE(std::filesystem::exists(dir / "commands.txt"));
    EXPECT_EQ(plat::ProfileKeptChanges(file), 5u);
    EXPECT_EQ(plat::ProfileKeptChanges(), 7u);
    EXPECT_TRUE(Logged(notes, "kept and made as soon as it can be: another program holds the lock of the folder"));

    // A worker's write meanwhile waits for the lock and goes behind them.
    std::thread worker([&] { EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "4", file)); });
    std::this_thread::sleep_for(50ms);  // not needed for the outcome; lets the worker reach the lock first
    held.Release();
    worker.join();
    EXPECT_TRUE(Becomes(native, "[A]\r\nk=4\r\n[B]\r\nn=3\r\n")) << ReadFile(native);
    EXPECT_TRUE(Becomes(dir / "commands.txt", "one\r\ntwo\r\n")) << ReadFile(dir / "commands.txt");
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    EXPECT_TRUE(Logged(notes, "t.ini: the changes kept for it are written"));
    EXPECT_TRUE(red.empty()) << red.front();
}

TEST_F(ProfileWindow, WhatIsStillKeptAtTheCloseIsSaidAsDroppedAndTheWriterEnds)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=0\r\n");
    FolderLockHeld held(dir.path);
    ASSERT_TRUE(OnWindowThread([&] {
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file));
        EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_WhereIs X\r\n"));
    }));
    plat::StopProfileWriter();  // returns while the lock is still held
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=0\r\n");
    EXPECT_TRUE(Logged(red, "t.ini: 1 kept change is dropped (the program closed before it could be written): [A] k=1"));
    EXPECT_TRUE(Logged(red, "commands.txt: 1 kept change is dropped (the program closed before it could be written): "
                            "\"NB_WhereIs X  \""));
    EXPECT_EQ(Get("A", "k", file), "0") << "no longer seen once dropped";
}

// Another program rewrites the profile file without a pause (no read of it
// is whole and settled while it runs) and adds lines to the command file as
// a script may, each in two pieces a moment apart: the window stays free,
// the changes wait for it, and every line arrives whole, the program's in
// the order asked.
TEST_F(ProfileWindow, AWriterThatNeverPausesKeepsTheWindowFreeAndTheChangesWaitForIt)
{
    const std::string native = dir / "t.ini", cmdNative = dir / "commands.txt";
    WriteFile(native, "[A]\r\nk=0\r\n");
    WriteFile(cmdNative, "");
    std::atomic<bool> stop{false};
    std::atomic<int> lines{0};
    std::thread other([&] {
        const int fd = open(cmdNative.c_str(), O_WRONLY | O_APPEND);
        for (int n = 0; !stop; ++n) {
            WriteFile(native, "[A]\r\nk=0\r\n[S]\r\nn=" + std::to_string(n));
            const std::string line = "S " + std::to_string(n);
            EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
            std::this_thread::sleep_for(2ms);
            WriteFile(native, "[A]\r\nk=0\r\n[S]\r\nn=" + std::to_string(n) + "\r\n");
            EXPECT_EQ(write(fd, "\r\n", 2), 2);
            lines = n + 1;
            std::this_thread::sleep_for(2ms);
        }
        close(fd);
    });
    while (ReadFile(native).find("[S]") == std::string::npos)  // the writer is at it before the first write
        std::this_thread::yield();
    ASSERT_TRUE(OnWindowThread([&] {
        for (int i = 1; i <= 12; ++i)
            EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_WhereIs C" + std::to_string(i) + "\r\n"));
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file));
    }));
    const bool kept = Logged(notes, "the change is kept and made as soon as it can be");
    stop = true;
    other.join();
    EXPECT_TRUE(kept) << "kept while the other program was writing";
    // Every line of both whole, the program's in the order asked.
    auto ours = [&] {
        std::vector<std::string> found;
        const std::string text = ReadFile(cmdNative);
        std::size_t at = 0, others = 0;
        for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
            const std::string line = text.substr(at, end - at);
            if (line.rfind("NB_WhereIs C", 0) == 0)
                found.push_back(line);
            else if (line == "S " + std::to_string(others))
                ++others;
            else
                return std::vector<std::string>{"a line glued or lost: " + line};
        }
        if (at != text.size() || int(others) != lines)
            return std::vector<std::string>{"not every line of the other program whole"};
        return found;
    };
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i)
        expected.push_back("NB_WhereIs C" + std::to_string(i));
    for (auto until = std::chrono::steady_clock::now() + 30s;
         ours() != expected && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ours(), expected) << ReadFile(cmdNative);
    EXPECT_TRUE(Becomes(native, "[A]\r\nk=1\r\n" + ReadFile(native).substr(10))) << ReadFile(native);
    EXPECT_TRUE(red.empty()) << red.front();
}

// A change a worker cannot make now (the file's last line has no line end
// and was written just now) is kept, and the writer thread makes it once
// the file is whole, with no other write of it.
TEST_F(ProfileWindow, AChangeAWorkerCouldNotMakeIsMadeByTheWriterOnceTheFileIsWhole)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=1\r\n[B]\r\nstatus=DOWNLO");
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
    EXPECT_EQ(plat::ProfileKeptChanges(file), 1u);
    EXPECT_EQ(Get("A", "k", file), "2") << "reads see what is kept";
    EXPECT_TRUE(Logged(notes, "t.ini: the change is kept and made as soon as it can be: its last line has no line end"));
    WriteFile(native, "[A]\r\nk=1\r\n[B]\r\nstatus=DOWNLOADING\r\n");
    EXPECT_TRUE(Becomes(native, "[A]\r\nk=2\r\n[B]\r\nstatus=DOWNLOADING\r\n")) << ReadFile(native);
    for (auto until = std::chrono::steady_clock::now() + 30s;
         !Logged(notes, "t.ini: the changes kept for it are written") && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Logged(notes, "t.ini: the changes kept for it are written"));
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    EXPECT_TRUE(red.empty()) << red.front();
}

}  // namespace
