// Writes asked on the window thread never wait for another program: what
// cannot be written at once is kept, made later in order, or said as dropped.
#include "platform/FaultPoint.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "platform/ProfileWriteSoon.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using plattest::DateBack;
using plattest::FolderLockHeld;
using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;
using namespace std::chrono_literals;

namespace {


// Waits (bounded) until the writer has made or dropped every kept change
// and said what each came to, looking every `look`. With `passed`, the
// program's clock moves on a second a look: a file it waits to see stand
// still has stood.
void WaitKeptSettled(std::atomic<int>* passed = nullptr, std::chrono::milliseconds look = 50ms)
{
    for (auto until = std::chrono::steady_clock::now() + 30s;
         !plat::ProfileKeptSettled() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(look))
        if (passed)
            ++*passed;
}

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
    // The file reads as `start` and the program has read it whole (`passed`
    // moves its clock on); then the window keeps `writes` of [Gamma] while
    // another program holds the folder's lock and leaves the file as
    // `script`.
    void KeepGammaWritesWhileTheScriptWrites(std::atomic<int>& passed, const std::string& start,
                                             const std::vector<std::pair<std::string, std::string>>& writes,
                                             const std::string& script)
    {
        const std::string native = dir / "t.ini";
        WriteFile(native, start);
        plat::ProfileFlushCache();
        passed += 100;
        EXPECT_EQ(Get("Gamma", "Path", file), "C:\\g\\");  // the program has read the file whole
        FolderLockHeld held(dir.path);
        ASSERT_TRUE(OnWindowThread([&] {
            for (const auto& [key, value] : writes)
                EXPECT_TRUE(plat::WritePrivateProfileString("Gamma", key.c_str(), value.c_str(), file));
            EXPECT_TRUE(plat::ProfileWriteKept());
        }));
        WriteFile(native, script);  // under its lock
    }
    // Waits (at most a generous time) until a line holds `part`.
    bool WaitLogged(const std::vector<std::string>& lines, const std::string& part)
    {
        for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(10ms))
            if (Logged(lines, part))
                return true;
        return false;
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
    // Waits (bounded) until `done` holds: for what another thread does after
    // the file shows its work.
    static bool Comes(const std::function<bool()>& done)
    {
        for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(10ms))
            if (done())
                return true;
        return done();
    }
    static std::string Get(const char* s, const char* k, const std::string& file)
    {
        char buf[256];
        const uint32_t n = plat::GetPrivateProfileString(s, k, "", buf, sizeof buf, file);
        return std::string(buf, n);
    }
    // The file holds [A] k=0 again, read by the program: the value a write
    // handed now is judged by.
    std::optional<std::string> KReadAgain(const std::string& native)
    {
        WriteFile(native, "[A]\r\nk=0\r\n");
        EXPECT_EQ(Get("A", "k", file), "0");
        std::optional<std::string> was;
        EXPECT_TRUE(plat::ProfileValueLastRead("A", "k", file, was));
        return was;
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
    EXPECT_FALSE(Logged(notes, "kept")) << "a moment's wait is not news";
    EXPECT_TRUE(WaitLogged(notes, "kept and made as soon as it can be: another program holds the lock of the folder"))
        << "said once another program has held them up a few seconds";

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
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "j", "2", file));
        EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_WhereIs X\r\n"));
        // A command's many changes, one asked twice: the user's last one
        // is named all the same.
        for (int i = 1; i <= 6; ++i)
            EXPECT_TRUE(plat::WritePrivateProfileString("B", ("n" + std::to_string(i)).c_str(), "3", file));
        EXPECT_TRUE(plat::WritePrivateProfileString("B", "n1", "3", file));
        EXPECT_TRUE(plat::WritePrivateProfileString("C", "status", "On", file));
    }));
    plat::StopProfileWriter();  // returns while the lock is still held
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=0\r\n");
    EXPECT_TRUE(Logged(red, "(the program closed before it could be written): [A] k=1, [A] j=2, [B] n1=3, "))
        << (red.empty() ? std::string() : red.front());
    EXPECT_TRUE(Logged(red, "[B] n6=3, [C] status=On")) << (red.empty() ? std::string() : red.front());
    EXPECT_FALSE(Logged(red, " more")) << red.front();
    EXPECT_FALSE(Logged(red, " deleted")) << "each change told as it was asked";
    EXPECT_TRUE(Logged(red, "commands.txt: 1 kept change is dropped (the program closed before it could be written): "
                            "\"NB_WhereIs X\""));
    EXPECT_EQ(Get("A", "k", file), "0") << "no longer seen once dropped";
}

// A file another program keeps, set aside by it (renamed away and back) as
// the program closes, or written anew by it under its lock of the folder
// past the last try's second: the close waits for it, within its bound for
// kept changes, and writes what was kept for it. One still away at the
// bound is said dropped, and the close ends. So is a change for a file its
// owner has just saved without a line end at its end (it is written only
// from a whole read), said with that reason.
TEST_F(ProfileWindow, AFileAwayForAMomentAtTheCloseIsWaitedForWithinTheBound)
{
    enum class Owner { SetsItBack, KeepsItAside, WritesItUnderItsLock, SavesItWithoutALineEnd };
    struct Case {
        const char* name;
        Owner owner;
    };
    for (const Case c : {Case{"back.ini", Owner::SetsItBack}, Case{"away.ini", Owner::KeepsItAside},
                         Case{"locked.ini", Owner::WritesItUnderItsLock},
                         Case{"cut.ini", Owner::SavesItWithoutALineEnd}}) {
        SCOPED_TRACE(c.name);
        red.clear();
        const std::string native = dir / c.name, aside = native + ".aside";
        const std::string shared = plat::WindowsPath(native);
        WriteFile(native, "[A]\r\nk=0\r\n");
        plat::MarkProfileKeptByOthers(shared);
        ASSERT_EQ(Get("A", "k", shared), "0");  // read by the program before it goes aside
        std::optional<FolderLockHeld> held;
        const std::string cut = "[A]\r\nk=0\r\n[B]\r\nn=1";
        if (c.owner == Owner::WritesItUnderItsLock)
            held.emplace(dir.path);
        else if (c.owner == Owner::SavesItWithoutALineEnd)
            WriteFile(native, cut);
        else
            std::filesystem::rename(native, aside);
        ASSERT_TRUE(OnWindowThread([&] { EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", shared)); }));
        ASSERT_EQ(plat::ProfileKeptChanges(shared), 1u);
        std::thread owner([&] {
            if (c.owner == Owner::SetsItBack) {
                std::this_thread::sleep_for(600ms);
                std::filesystem::rename(aside, native);
            } else if (c.owner == Owner::WritesItUnderItsLock) {
                std::filesystem::remove(native);
                std::this_thread::sleep_for(1300ms);
                WriteFile(native, "[A]\r\nk=0\r\nz=2\r\n");
                held->Release();
            }
        });
        const auto start = std::chrono::steady_clock::now();
        plat::StopProfileWriter();
        const auto took = std::chrono::steady_clock::now() - start;
        owner.join();
        EXPECT_LT(took, plat::kKeptChangesCloseBound + 2s) << "the close ends within its bound";
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        switch (c.owner) {
        case Owner::SetsItBack:
            EXPECT_EQ(ReadFile(native), "[A]\r\nk=1\r\n");
            EXPECT_TRUE(red.empty()) << red.back();
            break;
        case Owner::WritesItUnderItsLock:
            EXPECT_EQ(ReadFile(native), "[A]\r\nk=1\r\nz=2\r\n");
            EXPECT_TRUE(red.empty()) << red.back();
            break;
        case Owner::KeepsItAside:
            EXPECT_GE(took, plat::kKeptChangesCloseBound) << "waited for the file";
            EXPECT_TRUE(Logged(red, std::string(c.name) +
                                        ": 1 kept change is dropped (the program closed before it could be written)"));
            std::filesystem::rename(aside, native);
            EXPECT_EQ(ReadFile(native), "[A]\r\nk=0\r\n");
            break;
        case Owner::SavesItWithoutALineEnd:
            EXPECT_TRUE(Logged(red, std::string(c.name) +
                                        ": 1 kept change is dropped (the program closed before it could be written: "
                                        "the file did not end in a line end and had not stood unchanged for a "
                                        "minute): [A] k=1"))
                << (red.empty() ? std::string() : red.back());
            EXPECT_EQ(ReadFile(native), cut);
            break;
        }
    }
}

// Writes handed to the writer behind the file's kept changes: at the close
// its last try makes the kept change and then what was handed to be made
// then too (ProfileWriteSoon); a count handed for later (ProfileWriteLater)
// is named, in red, as not written.
TEST_F(ProfileWindow, TheCloseMakesAWriteHandedSoonAndNamesOneHandedLaterAsNotWritten)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=0\r\nz=1\r\n");
    EXPECT_EQ(Get("A", "k", file), "0");  // the program has read the file
    const auto frozen = std::chrono::steady_clock::now();
    plat::SetProfileObservationClock([frozen] { return frozen; });  // the script's change never stands long enough
    {
        FolderLockHeld held(dir.path);
        ASSERT_TRUE(OnWindowThread([&] { EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file)); }));
        WriteFile(native, "[A]\r\nk=0\r\nz=2\r\n");  // the script, under its lock
    }
    std::atomic<int> soon{0}, later{0};
    EXPECT_TRUE(plat::ProfileWriteSoon(file, "[A] s", [&] {
        ++soon;
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "s", "1", file));
    }));
    EXPECT_TRUE(plat::ProfileWriteLater(file, "[A] count", [&] { ++later; }));
    plat::StopProfileWriter();
    plat::SetProfileObservationClock({});
    EXPECT_EQ(soon.load(), 1);
    EXPECT_EQ(later.load(), 0);
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=1\r\nz=2\r\ns=1\r\n");
    EXPECT_TRUE(Logged(red, "t.ini: [A] count not written (the program closed before it could be written)"))
        << (red.empty() ? std::string() : red.front());
    EXPECT_FALSE(Logged(red, "[A] s not written"));
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
}

// A write handed with the value the file held where it writes is made while
// the file holds that value there, or ours; a value the script put there
// meanwhile stays, and ours is said as a dropped kept change is.
TEST_F(ProfileWindow, AHandedWriteYieldsToTheScriptsChangeOfItsKeyMeanwhile)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=0\r\n");
    EXPECT_EQ(Get("A", "k", file), "0");
    struct Case {
        const char* what;
        std::string script;  // the file when the writer comes to it
        bool made;
        const char* line;
    };
    const Case cases[] = {
        {"left as read", "[A]\r\nk=0\r\n", true, nullptr},
        {"holding ours already", "[A]\r\nk=5\r\n", true, nullptr},
        {"changed by the script", "[A]\r\nk=7\r\n", false,
         "t.ini: a kept change is dropped, [A] k=5: another program changed k in [A] from 0 to 7"},
        {"removed by the script", "[A]\r\nj=1\r\n", false,
         "t.ini: a kept change is dropped, [A] k=5: another program removed k from [A]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> was = KReadAgain(native);
        EXPECT_EQ(was, std::optional<std::string>("0"));
        WriteFile(native, c.script);
        red.clear();
        EXPECT_EQ(plat::ProfileKeyAsHanded("A", "k", was, std::string("5"), file), c.made);
        EXPECT_EQ(ReadFile(native), c.script) << "judged, not written";
        if (c.line)
            EXPECT_TRUE(Logged(red, c.line)) << (red.empty() ? std::string() : red.front());
        else
            EXPECT_TRUE(red.empty()) << red.front();
    }
    std::optional<std::string> none;
    EXPECT_TRUE(plat::ProfileValueLastRead("A", "missing", file, none));
    EXPECT_FALSE(none.has_value());
    EXPECT_FALSE(plat::ProfileValueLastRead("A", "k", plat::WindowsPath(dir / "never-read.ini"), none));
}

// A write handed to a batch that first read the file while another program
// was writing it (emptied in place, not yet written again): the batch's copy
// holds the batch's edits alone, and the key is judged by the file, not by
// that copy - read again once whole, or by its last whole read while it is
// still being written. The key as read is no change of the script's.
TEST_F(ProfileWindow, AHandedWriteInABatchIsJudgedByTheFileNotByTheBatchsEditsAlone)
{
    const std::string native = dir / "t.ini";
    struct Case {
        const char* what;
        bool wholeAtTheJudge;  // written again by the time the key is judged
    };
    const Case cases[] = {
        {"written again by the judge", true},
        {"still being written at the judge", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::ProfileFlushCache();
        WriteFile(native, "[A]\r\nk=0\r\nj=1\r\n");
        const std::optional<std::string> was = KReadAgain(native);
        ASSERT_EQ(was, std::optional<std::string>("0"));
        red.clear();
        {
            plat::ProfileWriteBatch batch;
            WriteFile(native, "");  // the script's in-place save, emptied first
            EXPECT_TRUE(plat::WritePrivateProfileString("A", "m", "1", file));
            if (c.wholeAtTheJudge)
                WriteFile(native, "[A]\r\nk=0\r\nj=1\r\n");
            EXPECT_TRUE(plat::ProfileKeyAsHanded("A", "k", was, std::string("5"), file));
            EXPECT_TRUE(red.empty()) << red.front();
            if (c.wholeAtTheJudge) {
                EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "5", file));
                EXPECT_EQ(Get("A", "j", file), "1") << "the batch's copy is the file now";
            }
        }
        if (c.wholeAtTheJudge) {
            EXPECT_EQ(ReadFile(native), "[A]\r\nk=5\r\nj=1\r\nm=1\r\n");
        }
        WriteFile(native, "[A]\r\n");
        plat::StopProfileWriter();
    }
}

// A write handed while the copy last read is of a file the script was
// rewriting from its start, paused at a line end in the key's section
// before the key: the key is judged by the program's earlier whole read
// too. Its value there, back once the script is done, is no change of the
// script's; another value is, as is a key no whole read held. So is a key
// in a section the copy does not hold (cut mid-line in it, or paused before
// it).
TEST_F(ProfileWindow, AHandedWriteReadMidRewriteIsJudgedByTheWholeReadBefore)
{
    const std::string native = dir / "t.ini";
    struct Case {
        const char* what;
        std::string whole;               // the file as read whole first
        std::vector<std::string> parts;  // read while the script rewrites it, paused at a line end
        std::string done;                // the script's file once done
        std::optional<std::string> was, earlier;
        const char* line;  // the drop, or none: made
    };
    const std::string info = "[INFO]\r\nt=1\r\n";
    const Case cases[] = {
        {"paused before the key", info + "[A]\r\nj=1\r\nk=0\r\n", {info + "[A]\r\n"}, info + "[A]\r\nj=1\r\nk=0\r\n",
         std::nullopt, "0", nullptr},
        {"paused twice, read at each pause", info + "[A]\r\nj=1\r\nk=0\r\n", {info + "[A]\r\n", info + "[A]\r\nj=1\r\n"},
         info + "[A]\r\nj=1\r\nk=0\r\n", std::nullopt, "0", nullptr},
        {"the script writing another value", info + "[A]\r\nj=1\r\nk=0\r\n", {info + "[A]\r\n"},
         info + "[A]\r\nj=1\r\nk=7\r\n", std::nullopt, "0",
         "t.ini: a kept change is dropped, [A] k=5: another program wrote k=7 in [A]"},
        {"a key no whole read held", info + "[A]\r\nj=1\r\n", {info + "[A]\r\n"}, info + "[A]\r\nj=1\r\nk=0\r\n",
         std::nullopt, std::nullopt, "t.ini: a kept change is dropped, [A] k=5: another program wrote k=0 in [A]"},
        {"the key's section not the last read", info + "[A]\r\nj=1\r\nk=0\r\n[B]\r\nm=1\r\n",
         {"[A]\r\nj=1\r\n[B]\r\n"}, "[A]\r\nj=1\r\nk=0\r\n[B]\r\nm=1\r\n", std::nullopt, std::nullopt,
         "t.ini: a kept change is dropped, [A] k=5: another program wrote k=0 in [A]"},
        {"cut mid-line in the key's section", info + "[A]\r\nj=1\r\nk=0\r\n", {info + "[A]\r\nj=1\r\nk"},
         info + "[A]\r\nj=1\r\nk=0\r\n", std::nullopt, "0", nullptr},
        {"paused before the key's section", info + "[A]\r\nj=1\r\nk=0\r\n", {info},
         info + "[A]\r\nj=1\r\nk=0\r\n", std::nullopt, "0", nullptr},
        {"paused before the key's section, the script writing another value", info + "[A]\r\nj=1\r\nk=0\r\n", {info},
         info + "[A]\r\nj=1\r\nk=7\r\n", std::nullopt, "0",
         "t.ini: a kept change is dropped, [A] k=5: another program wrote k=7 in [A]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::ProfileFlushCache();
        WriteFile(native, c.whole);
        EXPECT_EQ(Get("A", "j", file), "1");
        for (const std::string& part : c.parts) {
            WriteFile(native, part);
            Get("INFO", "t", file);  // read as it stands
        }
        std::optional<std::string> was, earlier;
        EXPECT_TRUE(plat::ProfileValueLastRead("A", "k", file, was, &earlier));
        EXPECT_EQ(was, c.was);
        EXPECT_EQ(earlier, c.earlier);
        WriteFile(native, c.done);
        red.clear();
        EXPECT_EQ(plat::ProfileKeyAsHanded("A", "k", was, std::string("5"), file, std::nullopt, earlier), !c.line);
        if (c.line)
            EXPECT_TRUE(Logged(red, c.line)) << (red.empty() ? std::string() : red.front());
        else
            EXPECT_TRUE(red.empty()) << red.front();
    }
}

// A value this program's own write (of another of its threads) put in the
// key is no change of the script's when it came before the hand-over: the
// handed write is made. One that came after the hand-over is newer than
// the handed write, which yields to it as to the script's.
TEST_F(ProfileWindow, AHandedWriteIsJudgedByThisProgramsOwnWriteOfTheKeyBeforeTheHandOver)
{
    const std::string native = dir / "t.ini";
    struct Case {
        const char* what;
        bool ownWriteFirst;  // the program's own write of the key came before the hand-over
        const char* after;
    };
    const Case cases[] = {
        {"own write before the hand-over", true, "[A]\r\n"},
        {"own write after the hand-over", false, "[A]\r\nk=6\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::string> was = KReadAgain(native);
        was.reset();  // as a delete handed before, still waiting, left it
        red.clear();
        uint64_t handedAt = 0;
        if (c.ownWriteFirst) {
            ASSERT_TRUE(plat::WritePrivateProfileString("A", "k", "6", file));
            handedAt = plat::ProfileOwnKeyWritesSoFar();
        } else {
            handedAt = plat::ProfileOwnKeyWritesSoFar();
            ASSERT_TRUE(plat::WritePrivateProfileString("A", "k", "6", file));
        }
        const bool made = plat::ProfileKeyAsHanded("A", "k", was, std::nullopt, file, handedAt);
        EXPECT_EQ(made, c.ownWriteFirst);
        if (made) {
            EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", nullptr, file));
        }
        EXPECT_EQ(ReadFile(native), c.after);
        EXPECT_EQ(red.empty(), c.ownWriteFirst) << (red.empty() ? std::string() : red.front());
        // The script's own change stays the script's.
        WriteFile(native, "[A]\r\nk=7\r\n");
        EXPECT_FALSE(plat::ProfileKeyAsHanded("A", "k", was, std::nullopt, file, plat::ProfileOwnKeyWritesSoFar()));
    }
}

// The writer thread never sleeps past a stop: told to stop while it waits
// (idle, or between tries at a file another program holds), by one close
// or by two at once, it ends at once, and a later change starts it again.
// A test's clock may be set again and again while the writer reads it:
// each read sees one clock whole, and the kept change is made once the
// script's change has stood by it.
TEST_F(ProfileWindow, TheClockSetWhileTheWriterWaitsIsReadWhole)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[Gamma]\r\nPath=C:\\g\\\r\n");
    plat::ProfileFlushCache();
    EXPECT_EQ(Get("Gamma", "Path", file), "C:\\g\\");
    {
        FolderLockHeld held(dir.path);
        ASSERT_TRUE(OnWindowThread([&] {
            EXPECT_TRUE(plat::WritePrivateProfileString("Gamma", "Size", "7", file));
            EXPECT_TRUE(plat::ProfileWriteKept());
        }));
        WriteFile(native, "[Gamma]\r\nPath=C:\\g\\\r\nNote=x\r\n");  // under its lock
    }
    for (int s = 1; s <= 2000 && !plat::ProfileKeptSettled(); ++s) {
        plat::SetProfileObservationClock([s] { return std::chrono::steady_clock::now() + std::chrono::seconds(s); });
        std::this_thread::sleep_for(2ms);
    }
    plat::SetProfileObservationClock({});
    WaitKeptSettled();
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    EXPECT_EQ(ReadFile(native), "[Gamma]\r\nPath=C:\\g\\\r\nNote=x\r\nSize=7\r\n");
}

TEST_F(ProfileWindow, TheWriterEndsPromptlyWhenToldToStopWhileItWaits)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=0\r\n");
    auto stopsWithin = [](int stoppers, std::chrono::seconds bound) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> closes;
        for (int i = 0; i < stoppers; ++i)
            closes.emplace_back([] { plat::StopProfileWriter(); });
        for (auto& t : closes)
            t.join();
        return std::chrono::steady_clock::now() - start < bound;
    };
    for (const int stoppers : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(stoppers) + " stopping at once");
        {
            // Idle: everything kept is written, the writer waits for the next change.
            FolderLockHeld held(dir.path);
            ASSERT_TRUE(OnWindowThread([&] { EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file)); }));
        }
        EXPECT_TRUE(Becomes(native, "[A]\r\nk=1\r\n"));
        std::this_thread::sleep_for(300ms);  // past its retry pauses, into its long wait
        EXPECT_TRUE(stopsWithin(stoppers, 5s));
        // Waiting between tries at a file another program holds.
        FolderLockHeld held(dir.path);
        ASSERT_TRUE(OnWindowThread([&] { EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file)); }));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(stopsWithin(stoppers, 5s));
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        held.Release();
        WriteFile(native, "[A]\r\nk=0\r\n");
    }
}

// Another program rewrites the profile file without a pause (no read of it
// is whole and settled while it runs) and adds lines to the command file as
// a script may, each in two pieces a moment apart: the window stays free,
// the profile change waits for it, and every line arrives whole, the
// program's in the order asked (each behind a line end of its own while the
// other program is at the file: an empty line, no request, may come between).
TEST_F(ProfileWindow, AWriterThatNeverPausesKeepsTheWindowFreeAndTheChangesWaitForIt)
{
    const std::string native = dir / "t.ini", cmdNative = dir / "commands.txt";
    WriteFile(native, "[A]\r\nk=0\r\n");
    WriteFile(cmdNative, "");
    std::atomic<bool> stop{false};
    std::atomic<int> lines{0};
    // It adds to the profile file by name, as a script appends, and never
    // writes [A] again: a program that wrote its own old [A] back after a
    // pause would undo a change made in that pause, and the test could not
    // tell that from a change never made.
    auto add = [&](const std::string& text) {
        const int to = open(native.c_str(), O_WRONLY | O_APPEND);
        EXPECT_EQ(write(to, text.data(), text.size()), ssize_t(text.size()));
        close(to);
    };
    EXPECT_EQ(Get("A", "k", file), "0");  // the program has seen the file before the other program is at it
    std::thread other([&] {
        const int fd = open(cmdNative.c_str(), O_WRONLY | O_APPEND);
        for (int n = 0; !stop; ++n) {
            add("[S" + std::to_string(n) + "]\r\nn=" + std::to_string(n));
            const std::string line = "S " + std::to_string(n);
            EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
            std::this_thread::sleep_for(2ms);
            add("\r\n");
            EXPECT_EQ(write(fd, "\r\n", 2), 2);
            lines = n + 1;
            std::this_thread::sleep_for(2ms);
        }
        close(fd);
    });
    while (ReadFile(native).find("[S") == std::string::npos)  // the writer is at it before the first write
        std::this_thread::yield();
    ASSERT_TRUE(OnWindowThread([&] {
        for (int i = 1; i <= 12; ++i)
            EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_WhereIs C" + std::to_string(i) + "\r\n"));
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file));
    }));
    const bool kept = WaitLogged(notes, "the change is kept and made as soon as it can be");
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
            if (line.empty())
                continue;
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
    // The change waits for the file to be quiet, and is then made.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         ReadFile(native).rfind("[A]\r\nk=1\r\n", 0) != 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ReadFile(native).substr(0, 10), "[A]\r\nk=1\r\n");
    EXPECT_TRUE(red.empty()) << red.front();
}

// A script that rewrites the file every few seconds (under the folder's
// lock, from what it read, its own key changed) never leaves it still for
// the settle time of a kept change: the change still gets its turn in a
// pause between two of its writes, made from a whole read of the file as
// the script left it, and every key the script wrote stays.
TEST_F(ProfileWindow, AKeptChangeGetsItsTurnAgainstAScriptThatRewritesTheFileEveryFewSeconds)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[Script]\r\ntick=0\r\n[Gamma]\r\nPath=C:\\g\\\r\n");
    EXPECT_EQ(Get("Gamma", "Path", file), "C:\\g\\");  // the program has read it whole
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::thread script([&] {
        for (int tick = 1; !stop; ++tick) {
            {
                FolderLockHeld held(dir.path);
                std::string text = ReadFile(native);
                const std::size_t at = text.find("tick=") + 5;
                text.replace(at, text.find('\r', at) - at, std::to_string(tick));
                WriteFile(native, text);  // in place, from its start
                ticks = tick;
            }
            for (int slice = 0; slice < 60 && !stop; ++slice)
                std::this_thread::sleep_for(50ms);  // every 3 s
        }
    });
    {
        FolderLockHeld held(dir.path);  // the script at it as the window writes
        ASSERT_TRUE(OnWindowThread([&] {
            EXPECT_TRUE(plat::WritePrivateProfileString("Gamma", "mine", "1", file));
            EXPECT_TRUE(plat::ProfileWriteKept());
        }));
    }
    const bool landed = Comes([&] { return ReadFile(native).find("mine=1\r\n") != std::string::npos; });
    const int ticksThen = ticks;
    EXPECT_TRUE(Comes([&] { return ticks > ticksThen + 1; })) << "the script goes on writing";
    stop = true;
    script.join();
    EXPECT_TRUE(landed) << "the change waits for a pause it never gets: " << ReadFile(native);
    EXPECT_EQ(ReadFile(native), "[Script]\r\ntick=" + std::to_string(ticks) + "\r\n[Gamma]\r\nPath=C:\\g\\\r\nmine=1\r\n");
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(red.empty()) << red.front();
}

// Lines added while another writer adds its own without a pause the length
// of a settle wait, each in two pieces, on a loaded machine: each of the
// program's lines reaches the reader whole, once and in order, and each
// line of the other writer stays whole.
TEST_F(ProfileWindow, ALineAddedWhileAnotherWriterIsPartWayThroughItsOwnReachesTheReaderWhole)
{
    const std::string cmdNative = dir / "commands.txt";
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i)
        load.emplace_back([&] {
            volatile unsigned long spin = 0;
            while (!stop)
                spin = spin + 1;
        });
    std::atomic<int> begun{0};
    std::thread other([&] {
        const int fd = open(cmdNative.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        for (int n = 0; !stop; ++n) {
            const std::string line = "NB_Script " + std::to_string(n);
            EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
            begun = n + 1;
            std::this_thread::sleep_for(1ms);  // never as long as a settle wait
            EXPECT_EQ(write(fd, "\r\n", 2), 2);
            std::this_thread::sleep_for(1ms);
        }
        close(fd);
    });
    while (begun < 10)
        std::this_thread::yield();
    constexpr int kLines = 60;
    for (int i = 0; i < kLines; ++i)
        EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_WhereIs C" + std::to_string(i) + "\r\n"));
    stop = true;
    other.join();
    for (auto& t : load)
        t.join();
    EXPECT_TRUE(Comes([] { return plat::ProfileKeptChanges() == 0; }));
    const std::string text = ReadFile(cmdNative);
    std::vector<std::string> ours;
    int others = 0;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = text.substr(at, end - at);
        if (line.empty())
            continue;  // no request
        if (line.rfind("NB_WhereIs C", 0) == 0)
            ours.push_back(line);
        else
            EXPECT_EQ(line, "NB_Script " + std::to_string(others++)) << "a line glued or lost";
    }
    EXPECT_EQ(at, text.size());
    EXPECT_EQ(others, begun.load());
    std::vector<std::string> expected;
    for (int i = 0; i < kLines; ++i)
        expected.push_back("NB_WhereIs C" + std::to_string(i));
    EXPECT_EQ(ours, expected);
}

// The window's first line for a command file another program wrote a
// moment before the program ever looked at it: that program may begin a
// line in the instant the line goes in, so the line goes behind a line end
// of its own (an empty line at most). One written long ago takes it as it
// is.
TEST_F(ProfileWindow, TheFirstLineForAFileAnotherProgramWroteAMomentAgoGoesBehindALineEndOfItsOwn)
{
    struct Case {
        const char* name;
        std::chrono::seconds age;
        const char* expected;
    };
    for (const Case& c : {Case{"now.txt", 0s, "NB_Script 1\r\n\r\nNB_WhereIs X\r\n"},
                          Case{"long-ago.txt", 3600s, "NB_Script 1\r\nNB_WhereIs X\r\n"}}) {
        const std::string native = dir / c.name;
        WriteFile(native, "NB_Script 1\r\n");
        if (c.age.count() > 0) {
            struct timespec times[2] = {{time(nullptr) - c.age.count(), 0}, {time(nullptr) - c.age.count(), 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
        }
        const std::string shared = plat::WindowsPath(dir / c.name);
        ASSERT_TRUE(OnWindowThread([&] { EXPECT_TRUE(plat::AppendToSharedFile(shared, "NB_WhereIs X\r\n")); }));
        EXPECT_EQ(ReadFile(native), c.expected) << c.name;
    }
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(red.empty()) << red.front();
}

// A change a worker cannot make now (the file's last line has no line end
// and was written just now) is kept, and the writer thread makes it once
// the file is whole and has stood a few seconds, with no other write of it
// and, made so soon, without a line.
TEST_F(ProfileWindow, AChangeAWorkerCouldNotMakeIsMadeByTheWriterOnceTheFileIsWhole)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=1\r\n[B]\r\nstatus=DOWNLO");
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
    EXPECT_EQ(plat::ProfileKeptChanges(file), 1u);
    EXPECT_EQ(Get("A", "k", file), "2") << "reads see what is kept";
    WriteFile(native, "[A]\r\nk=1\r\n[B]\r\nstatus=DOWNLOADING\r\n");
    EXPECT_TRUE(Becomes(native, "[A]\r\nk=2\r\n[B]\r\nstatus=DOWNLOADING\r\n")) << ReadFile(native);
    WaitKeptSettled(nullptr, 10ms);
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    EXPECT_FALSE(Logged(notes, "kept")) << "held back a few seconds only: not news";
    EXPECT_TRUE(red.empty()) << red.front();
}

// A kept change is made later only where it still means what it meant: its
// section still there (or one the program adds), its key as the program
// read it, judged from a whole read that the other program has left a few
// seconds. A file rewritten from its start in steps (cut mid-line, paused
// at a line end, emptied first) is waited for, and the changes are made on
// it once it is whole again; what another program changed meanwhile
// elsewhere stays. Each change dropped is named in red with its section,
// its key and what changed, reads see the file again, and the drop handler
// is told its record.
TEST_F(ProfileWindow, AKeptChangeIsMadeOnlyWhereItStillMeansWhatItMeant)
{
    struct Step {
        std::string text;
        std::chrono::milliseconds pause{0};  // before the next step (the program's writer tries meanwhile)
    };
    struct Case {
        const char* what;
        std::vector<Step> script;  // the file as another program writes it while the changes wait
        std::string expected;      // the file once the kept changes are made or dropped
        std::vector<std::string> dropped;
        bool askedMidway = false;  // the changes are asked after the script's first step
        bool readMidway = false;   // and the program read the file so before they were asked
    };
    const std::string before = "[ALPHA]\r\nSize=10\r\nCount=0\r\n[INFO]\r\ntotal=1\r\n";
    const std::string made = "[ALPHA]\r\nSize=1000\r\nCount=1\r\n[INFO]\r\ntotal=1\r\n[BETA]\r\nName=b\r\n";
    const auto pause = 1500ms;
    const std::vector<Case> cases = {
        {"nothing changed", {}, made, {}},
        {"rewritten whole with the same bytes", {{before}}, made, {}},
        {"rewritten from its start in two steps, cut mid-line between them",
         {{"[ALPHA]\r\nSize=10\r\nCou", pause}, {before}}, made, {}},
        {"rewritten from its start in two steps, paused at a line end between them",
         {{"[ALPHA]\r\nSize=10\r\n", pause}, {before}}, made, {}},
        {"asked while the file is rewritten from its start, cut before [ALPHA]",
         {{"[INFO]\r\ntot", pause}, {"[INFO]\r\ntotal=1\r\n" + std::string("[ALPHA]\r\nSize=10\r\nCount=0\r\n")}},
         "[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSize=1000\r\nCount=1\r\n[BETA]\r\nName=b\r\n", {}, true},
        {"asked while the file is rewritten from its start, cut within [ALPHA] before its keys",
         {{"[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSi", pause},
          {"[INFO]\r\ntotal=1\r\n" + std::string("[ALPHA]\r\nSize=10\r\nCount=0\r\n")}},
         "[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSize=1000\r\nCount=1\r\n[BETA]\r\nName=b\r\n", {}, true},
        {"asked while the file is rewritten from its start, paused at a line end within [ALPHA] before its keys",
         {{"[INFO]\r\ntotal=1\r\n[ALPHA]\r\n", pause},
          {"[INFO]\r\ntotal=1\r\n" + std::string("[ALPHA]\r\nSize=10\r\nCount=0\r\n")}},
         "[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSize=1000\r\nCount=1\r\n[BETA]\r\nName=b\r\n", {}, true},
        {"the same, the program having read the file so before",
         {{"[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSize=10\r\n", pause},
          {"[INFO]\r\ntotal=1\r\n" + std::string("[ALPHA]\r\nSize=10\r\nCount=0\r\n")}},
         "[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSize=1000\r\nCount=1\r\n[BETA]\r\nName=b\r\n", {}, true, true},
        {"the same, the other program writing another value of the key it had not yet written",
         {{"[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSize=10\r\n", pause},
          {"[INFO]\r\ntotal=1\r\n" + std::string("[ALPHA]\r\nSize=10\r\nCount=7\r\n")}},
         "[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSize=1000\r\nCount=7\r\n[BETA]\r\nName=b\r\n",
         {"[ALPHA] Count=1: another program wrote Count=7 in [ALPHA]"}, true, true},
        {"asked while the file is rewritten from its start, paused before [ALPHA]",
         {{"[INFO]\r\ntotal=1\r\n", pause}, {"[INFO]\r\ntotal=1\r\n" + std::string("[ALPHA]\r\nSize=10\r\nCount=0\r\n")}},
         "[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSize=1000\r\nCount=1\r\n[BETA]\r\nName=b\r\n", {}, true},
        {"the same, the program having read the file so before",
         {{"[INFO]\r\ntotal=1\r\n", pause}, {"[INFO]\r\ntotal=1\r\n" + std::string("[ALPHA]\r\nSize=10\r\nCount=0\r\n")}},
         "[INFO]\r\ntotal=1\r\n[ALPHA]\r\nSize=1000\r\nCount=1\r\n[BETA]\r\nName=b\r\n", {}, true, true},
        {"truncated, left empty, then rewritten", {{"", pause}, {before}}, made, {}},
        {"changed elsewhere", {{"[ALPHA]\r\nSize=10\r\nCount=0\r\n[INFO]\r\ntotal=5\r\n"}},
         "[ALPHA]\r\nSize=1000\r\nCount=1\r\n[INFO]\r\ntotal=5\r\n[BETA]\r\nName=b\r\n", {}},
        {"the record deleted", {{"[INFO]\r\ntotal=0\r\n"}}, "[INFO]\r\ntotal=0\r\n[BETA]\r\nName=b\r\n",
         {"[ALPHA] Size=1000: another program removed or renamed [ALPHA]",
          "[ALPHA] Count=1: another program removed or renamed [ALPHA]"}},
        {"the record renamed", {{"[AlphaNew]\r\nSize=10\r\nCount=0\r\n[INFO]\r\ntotal=1\r\n"}},
         "[AlphaNew]\r\nSize=10\r\nCount=0\r\n[INFO]\r\ntotal=1\r\n[BETA]\r\nName=b\r\n",
         {"[ALPHA] Size=1000: another program removed or renamed [ALPHA]",
          "[ALPHA] Count=1: another program removed or renamed [ALPHA]"}},
        {"the same key rewritten", {{"[ALPHA]\r\nSize=10\r\nCount=7\r\n[INFO]\r\ntotal=1\r\n"}},
         "[ALPHA]\r\nSize=1000\r\nCount=7\r\n[INFO]\r\ntotal=1\r\n[BETA]\r\nName=b\r\n",
         {"[ALPHA] Count=1: another program changed Count in [ALPHA] from 0 to 7"}},
        {"the new record added by another program", {{before + "[BETA]\r\nName=x\r\n"}},
         "[ALPHA]\r\nSize=1000\r\nCount=1\r\n[INFO]\r\ntotal=1\r\n[BETA]\r\nName=x\r\n",
         {"[BETA] Name=b: another program wrote Name=x in [BETA]"}},
        {"a key removed", {{"[ALPHA]\r\nSize=10\r\n[INFO]\r\ntotal=1\r\n"}},
         "[ALPHA]\r\nSize=1000\r\n[INFO]\r\ntotal=1\r\n[BETA]\r\nName=b\r\n",
         {"[ALPHA] Count=1: another program removed Count from [ALPHA]"}},
    };
    // The program's clock runs on by itself once the other program is done,
    // so that the test need not wait for the file to stand.
    std::atomic<int> passed{0};
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    std::vector<std::string> told;
    plat::SetProfileDropHandler([&](const std::string& at, const std::string& section, const std::string&) {
        EXPECT_EQ(at, file);
        Add(told, section);
    });
    const std::string native = dir / "t.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(native, before);
        plat::ProfileFlushCache();
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
            notes.clear();
            told.clear();
        }
        passed += 100;
        EXPECT_EQ(Get("ALPHA", "Count", file), "0");  // the program has read the file whole
        {
            FolderLockHeld held(dir.path);
            if (c.askedMidway)
                WriteFile(native, c.script.front().text);
            if (c.readMidway) {
                EXPECT_EQ(Get("ALPHA", "Count", file), "");
            }
            std::string seen;
            ASSERT_TRUE(OnWindowThread([&] {
                EXPECT_TRUE(plat::WritePrivateProfileString("ALPHA", "Size", "1000", file));
                EXPECT_TRUE(plat::ProfileWriteKept()) << "the caller is told the change is kept, not written";
                EXPECT_TRUE(plat::WritePrivateProfileString("ALPHA", "Count", "1", file));
                EXPECT_TRUE(plat::WritePrivateProfileString("BETA", "Name", "b", file));  // a record the program adds
                seen = Get("ALPHA", "Size", file);
            }));
            if (!c.askedMidway) {  // else reads see the file as far as it is written
                EXPECT_EQ(seen, "1000") << "reads see what is kept";
            }
            if (!c.script.empty() && !c.askedMidway)
                WriteFile(native, c.script.front().text);  // its first step under its lock
        }
        for (std::size_t step = 0; step < c.script.size(); ++step) {
            if (step > 0)
                WriteFile(native, c.script[step].text);
            std::this_thread::sleep_for(c.script[step].pause);
            if (step + 1 < c.script.size()) {
                EXPECT_EQ(ReadFile(native), c.script[step].text) << "nothing written into a file being rewritten";
            }
        }
        WaitKeptSettled(&passed);
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        EXPECT_EQ(ReadFile(native), c.expected);
        for (const std::string& line : c.dropped)
            EXPECT_TRUE(Logged(red, "t.ini: a kept change is dropped, " + line)) << line;
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(red.size(), c.dropped.size()) << (red.empty() ? std::string() : red.front());
        std::set<std::string> sections;
        for (const std::string& line : c.dropped)
            sections.insert(line.substr(1, line.find(']') - 1));
        EXPECT_EQ(std::set<std::string>(told.begin(), told.end()), sections) << "the records to read again";
    }
    plat::SetProfileDropHandler({});
    plat::SetProfileObservationClock({});
}

// A kept change the disk refused is dropped, and only it: a later kept
// change of the same key, asked while the refused one was being written (so
// read with it laid over), is judged against what the file held before the
// dropped one, whose value was never on disk. Reads see it so too. It is
// made, unless another program changed the key after the drop - even to the
// dropped value - and then it is said dropped for that. A delete of the
// section that lands in between is what the changes after it were read
// against.
TEST_F(ProfileWindow, AKeptChangeDroppedByTheDiskDropsOnlyItselfNotALaterChangeOfItsKey)
{
    // Writes to [A]: key and value; a null value deletes the key, a null key
    // the section.
    using Writes = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        const char* what;
        Writes first;          // kept, then refused by the disk
        Writes later;          // kept while the first is being written
        const char* seen;      // what reads show of the last key the later ones write, after the drop
        std::string script;    // the file as another program leaves it after the drop ("": untouched)
        std::string expected;  // the file once the later changes are made or dropped
        std::string dropped;   // the line of a later change dropped ("": none)
    };
    const std::string start = "[A]\r\nk=0\r\n";
    const std::vector<Case> cases = {
        {"a key set twice", {{"k", "1"}}, {{"k", "2"}}, "2", "", "[A]\r\nk=2\r\n", ""},
        {"a key set, then deleted", {{"k", "1"}}, {{"k", nullptr}}, "", "", "[A]\r\n", ""},
        {"a key deleted, then set", {{"k", nullptr}}, {{"k", "2"}}, "2", "", "[A]\r\nk=2\r\n", ""},
        {"a new key set twice", {{"j", "1"}}, {{"j", "2"}}, "2", "", start + "j=2\r\n", ""},
        {"a key set, then twice more", {{"k", "1"}}, {{"k", "2"}, {"k", "3"}}, "3", "", "[A]\r\nk=3\r\n", ""},
        {"a key set twice, another program writing the dropped value after the drop", {{"k", "1"}}, {{"k", "2"}}, "2",
         "[A]\r\nk=1\r\n", "[A]\r\nk=1\r\n", "[A] k=2: another program changed k in [A] from 0 to 1"},
        {"a key set twice, another program changing it after the drop", {{"k", "1"}}, {{"k", "2"}}, "2",
         "[A]\r\nk=5\r\n", "[A]\r\nk=5\r\n", "[A] k=2: another program changed k in [A] from 0 to 5"},
        {"a key deleted, then the section deleted and the key set", {{"k", nullptr}}, {{nullptr, nullptr}, {"k", "2"}},
         "2", "", "[A]\r\nk=2\r\n", ""},
    };
    const auto write = [&](const Writes& writes) {
        for (const auto& [key, value] : writes)
            EXPECT_TRUE(plat::WritePrivateProfileString("A", key, value, file));
        EXPECT_TRUE(plat::ProfileWriteKept());
    };
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string native = dir / "t.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(native, start);
        plat::ProfileFlushCache();
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
        }
        passed += 100;
        EXPECT_EQ(Get("A", "k", file), "0");  // the program has read the file whole
        std::atomic<bool> asked{false};
        {
            // The disk refuses the file's next replace.
            plat::fault::FaultPlan plan;
            plan.kinds = plat::fault::kProfileReplace;
            plan.error = EIO;
            plan.everyThread = true;
            plat::fault::FaultArmed refused(plan);
            {
                FolderLockHeld held(dir.path);
                ASSERT_TRUE(OnWindowThread([&] { write(c.first); }));
                passed += 100;  // the file has stood since
                // While the writer writes the first, the later ones are asked.
                plat::SetProfileBeforeReplaceHook([&](const std::string& at) {
                    if (at != native || asked)
                        return;
                    EXPECT_TRUE(OnWindowThread([&] { write(c.later); }));
                    plat::HoldProfileWriter(true);  // until the test has looked
                    asked = true;
                });
            }
            EXPECT_TRUE(WaitLogged(red, "t.ini: 1 kept change is dropped ("));
        }
        plat::SetProfileBeforeReplaceHook({});
        EXPECT_TRUE(asked);
        EXPECT_EQ(ReadFile(native), start);
        EXPECT_EQ(plat::ProfileKeptChanges(file), c.later.size());
        EXPECT_EQ(Get("A", c.later.back().first, file), c.seen) << "reads see the later change on the file as it is";
        if (!c.script.empty())
            WriteFile(native, c.script);
        plat::HoldProfileWriter(false);
        WaitKeptSettled(&passed);
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        EXPECT_EQ(ReadFile(native), c.expected);
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(red.size(), c.dropped.empty() ? 1u : 2u) << (red.empty() ? std::string() : red.back());
        if (!c.dropped.empty()) {
            EXPECT_TRUE(!red.empty() && red.back().find("t.ini: a kept change is dropped, " + c.dropped) !=
                                            std::string::npos)
                << (red.empty() ? std::string() : red.back());
        }
    }
    plat::SetProfileObservationClock({});
}

// In a file of records that names its records' identity key, a change kept
// for a record is made in that record only: a record the other program
// renamed gets it under neither its new name nor its old one, where another
// record may have been added since - said not stored, naming the key, or
// the record said gone when no section has its old name (either way the
// handler hears the record's new name); a record that only names another
// folder is still the same record.
TEST_F(ProfileWindow, AChangeKeptForARecordIsMadeOnlyInThatRecord)
{
    struct Case {
        const char* what;
        std::string script;    // the file as the other program leaves it while the change waits
        bool made;             // the change is made in [Gamma]
        bool sectionGone;      // else the record's section is said gone, not the change not stored
    };
    const std::string gamma = "[Gamma]\r\nName=g\r\nPath=C:\\g\\\r\n";
    const std::string info = "[INFO]\r\ntotal=1\r\n";
    const std::string renamed = "[Renamed1]\r\nName=g\r\nPath=C:\\g\\\r\n";
    const std::string readded = "[Gamma]\r\nName=g\r\nPath=C:\\g2\\\r\nNote=new\r\n";
    const std::vector<Case> cases = {
        {"nothing changed", gamma + info, true, false},
        {"renamed, and a record of the old name added", renamed + info + readded, false, false},
        {"a record of the old name added before the renamed one", readded + info + renamed, false, false},
        {"renamed", renamed + info, false, true},
        {"the record names another folder", "[Gamma]\r\nName=g\r\nPath=C:\\moved\\\r\n" + info, true, false},
    };
    std::atomic<int> passed{0};
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    std::vector<std::string> told, gone;
    // The section, and the record's new name when the handler hears one.
    const auto heard = [](const std::string& section, const std::string& renamedTo) {
        return renamedTo.empty() ? section : section + " now " + renamedTo;
    };
    plat::SetProfileDropHandler([&](const std::string&, const std::string& section, const std::string& renamedTo) {
        Add(told, heard(section, renamedTo));
    });
    plat::SetProfileSectionGoneHandler(
        [&](const std::string&, const std::string& section, const std::string& renamedTo) {
            Add(gone, heard(section, renamedTo));
        });
    const std::string native = dir / "t.ini";
    plat::MarkProfileRecordFile(file, "Path");
    const std::string notStored = "t.ini: not stored (another program renamed [Gamma] to [Renamed1]): [Gamma] status=Off";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
            told.clear();
            gone.clear();
        }
        KeepGammaWritesWhileTheScriptWrites(passed, gamma + info, {{"status", "Off"}}, c.script);
        WaitKeptSettled(&passed);
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        if (c.made) {
            const std::size_t end = c.script.find("[INFO]");
            EXPECT_EQ(ReadFile(native), c.script.substr(0, end) + "status=Off\r\n" + c.script.substr(end));
            EXPECT_EQ(Get("Gamma", "status", file), "Off");
        } else {
            EXPECT_EQ(ReadFile(native), c.script) << "neither the renamed record nor a new one of its old name";
            EXPECT_EQ(Get("Gamma", "status", file), "") << "reads do not see it there either";
        }
        std::lock_guard<std::mutex> lock(m);
        const bool notStoredSaid = !c.made && !c.sectionGone;
        EXPECT_EQ(red.size(), notStoredSaid ? 1u : 0u) << (red.empty() ? std::string() : red.front());
        if (notStoredSaid) {
            EXPECT_TRUE(!red.empty() && red.front().find(notStored) != std::string::npos) << notStored;
            EXPECT_EQ(told, std::vector<std::string>{"Gamma now Renamed1"}) << "the record is read again";
        }
        EXPECT_EQ(gone, c.sectionGone ? std::vector<std::string>{"Gamma now Renamed1"} : std::vector<std::string>{});
    }
    plat::SetProfileSectionGoneHandler({});
    plat::SetProfileDropHandler({});
    plat::SetProfileObservationClock({});
}

// A change kept after a kept change of the record's folder was read with
// that folder laid over: when the folder's change is dropped, the later
// change still belongs to the record both were asked for. A record renamed,
// with a record of its old name added, gets neither and both are said not
// stored; a record whose folder another program changed keeps the later
// change, the folder's own change said dropped.
TEST_F(ProfileWindow, AChangeKeptAfterADroppedFolderChangeGoesWithItsRecord)
{
    struct Case {
        const char* what;
        std::string script;                // the file as the other program leaves it while the changes wait
        std::string after;                 // the file once the writer is done
        std::vector<std::string> redLines; // said, in order
    };
    const std::string gamma = "[Gamma]\r\nName=g\r\nPath=C:\\g\\\r\n";
    const std::string info = "[INFO]\r\ntotal=1\r\n";
    const std::string renamed = "[Renamed1]\r\nName=g\r\nPath=C:\\g\\\r\n";
    const std::string readded = "[Gamma]\r\nName=g\r\nPath=C:\\g2\\\r\n";
    const std::string moved = "[Gamma]\r\nName=g\r\nPath=C:\\moved\\\r\n";
    const std::vector<Case> cases = {
        {"nothing changed", gamma + info, "[Gamma]\r\nName=g\r\nPath=C:\\new\\\r\nstatus=Off\r\n" + info, {}},
        {"renamed, and a record of the old name added",
         renamed + readded + info,
         renamed + readded + info,
         {"t.ini: not stored (another program renamed [Gamma] to [Renamed1]): [Gamma] Path=C:\\new\\",
          "t.ini: not stored (another program renamed [Gamma] to [Renamed1]): [Gamma] status=Off"}},
        {"the record names another folder",
         moved + info,
         moved + "status=Off\r\n" + info,
         {"[Gamma] Path=C:\\new\\: another program changed Path in [Gamma] from C:\\g\\ to C:\\moved\\"}},
    };
    std::atomic<int> passed{0};
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string native = dir / "t.ini";
    plat::MarkProfileRecordFile(file, "Path");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
        }
        KeepGammaWritesWhileTheScriptWrites(passed, gamma + info, {{"Path", "C:\\new\\"}, {"status", "Off"}},
                                            c.script);
        WaitKeptSettled(&passed);
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        EXPECT_EQ(ReadFile(native), c.after);
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(red.size(), c.redLines.size());
        for (std::size_t i = 0; i < red.size(); ++i)
            EXPECT_NE(red[i].find(c.redLines[i]), std::string::npos) << red[i] << "\n  not: " << c.redLines[i];
    }
    plat::SetProfileObservationClock({});
}

// A write made at once is not said as kept; one that may not be kept (a
// count of the file's own sections) is refused, not kept; a worker waiting
// for a folder's lock stops waiting when its work is stopped, its change
// kept.
TEST_F(ProfileWindow, TheCallerLearnsWhetherItsChangeIsOnDisk)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=0\r\n");
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file));
    EXPECT_FALSE(plat::ProfileWriteKept());
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=1\r\n");

    FolderLockHeld held(dir.path);
    std::atomic<int> again{0};
    ASSERT_TRUE(OnWindowThread([&] {
        plat::ProfileWriteNotKept notKept("totals", [&] {
            plat::ProfileWriteNotKept countedThen;
            EXPECT_TRUE(plat::WritePrivateProfileString("INFO", "total", "3", file));
            ++again;
        });
        EXPECT_FALSE(plat::WritePrivateProfileString("INFO", "total", "2", file));
        EXPECT_FALSE(plat::ProfileWriteKept());
        EXPECT_FALSE(plat::WritePrivateProfileString("INFO", "on", "2", file));  // asks for the same count again
    }));
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    EXPECT_FALSE(Logged(notes, "not written")) << "no line for what is written again later";

    std::atomic<bool> stopped{false};
    plat::SetProfileLockWaitStop([&] { return stopped.load(); });
    std::promise<bool> keptThere;
    std::thread worker([&] {
        const bool ok = plat::WritePrivateProfileString("A", "k", "2", file);
        keptThere.set_value(ok && plat::ProfileWriteKept());
    });
    auto result = keptThere.get_future();
    EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout) << "a worker waits for the lock";
    stopped = true;
    EXPECT_EQ(result.wait_for(30s), std::future_status::ready) << "a stopped worker waits no more";
    worker.join();
    plat::SetProfileLockWaitStop({});
    EXPECT_TRUE(result.get());
    EXPECT_EQ(plat::ProfileKeptChanges(file), 1u);
    EXPECT_EQ(again, 0);
    held.Release();
    // The count not kept is made again, once, after the kept change.
    EXPECT_TRUE(Becomes(native, "[A]\r\nk=2\r\n[INFO]\r\ntotal=3\r\n")) << ReadFile(native);
    // It counts once its write is back, on the writer thread.
    EXPECT_TRUE(Comes([&] { return again.load() >= 1; }));
    EXPECT_EQ(again, 1);
}

// A folder's lock that could not be had is said for what held it, and only
// that: another write of this program (its worker holds the lock; no other
// program does), another program, a stop of the work that waited for it,
// or a folder that cannot be opened.
TEST_F(ProfileWindow, AFolderLockNotHadIsSaidForWhatHeldIt)
{
    WriteFile(dir / "t.ini", "[A]\r\nk=0\r\n");
    using Miss = plat::FolderLockMiss;
    const auto triedOnce = [&] {
        bool had = true;
        Miss why = Miss::CannotOpen;
        EXPECT_TRUE(OnWindowThread([&] {
            had = plat::WithProfileFolderLock(file, [] {});
            why = plat::WhyProfileFolderNotLocked(file);
        }));
        EXPECT_FALSE(had);
        return why;
    };
    {
        // This program's worker holds it.
        std::promise<void> held, release;
        std::thread worker([&] {
            EXPECT_TRUE(plat::WithProfileFolderLock(file, [&] {
                held.set_value();
                release.get_future().wait();
            }));
        });
        held.get_future().wait();
        EXPECT_EQ(triedOnce(), Miss::OwnWrite);
        release.set_value();
        worker.join();
    }
    {
        FolderLockHeld other(dir.path);
        EXPECT_EQ(triedOnce(), Miss::OtherProgram);
        // A worker stopped while it waits is said stopped only once no
        // other program holds the lock.
        plat::SetProfileLockWaitStop([] { return true; });
        std::thread worker([&] {
            EXPECT_FALSE(plat::WithProfileFolderLock(file, [] {}));
            EXPECT_EQ(plat::WhyProfileFolderNotLocked(file), Miss::OtherProgram);
        });
        worker.join();
        plat::SetProfileLockWaitStop({});
    }
    plat::SetProfileLockWaitStop([] { return true; });
    std::thread stopped([&] { EXPECT_EQ(plat::WhyProfileFolderNotLocked(file), Miss::Stopped); });
    stopped.join();
    plat::SetProfileLockWaitStop({});
    EXPECT_EQ(plat::WhyProfileFolderNotLocked(plat::WindowsPath(dir / "none/t.ini")), Miss::CannotOpen);
}

// A worker that waits for a folder's lock another program holds tells it,
// once, naming the folder as the file's path does, and tells when the wait
// is over: a task says so in the task list meanwhile. A write waits and tells
// the same way.
TEST_F(ProfileWindow, AWaitForAnotherProgramsLockIsToldOnceAndSoIsItsEnd)
{
    WriteFile(dir / "t.ini", "[A]\r\nk=0\r\n");
    const std::string folder = file.substr(0, file.rfind('\\') + 1);
    std::vector<std::string> told;
    plat::SetProfileLockWaitNotice([&](const std::string& f) { Add(told, f); });
    const auto toldNow = [&] {
        std::lock_guard<std::mutex> lock(m);
        return told;
    };
    {
        FolderLockHeld other(dir.path);
        std::thread worker([&] { EXPECT_TRUE(plat::WithProfileFolderLock(file, [] {})); });
        EXPECT_TRUE(Comes([&] { return !toldNow().empty(); }));
        other.Release();
        worker.join();
    }
    EXPECT_EQ(toldNow(), (std::vector<std::string>{folder, ""}));
    told.clear();
    {
        FolderLockHeld other(dir.path);
        std::thread worker([&] { EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file)); });
        EXPECT_TRUE(Comes([&] { return !toldNow().empty(); }));
        other.Release();
        worker.join();
    }
    EXPECT_EQ(toldNow(), (std::vector<std::string>{folder, ""}));
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[A]\r\nk=1\r\n");
    plat::SetProfileLockWaitNotice({});
}

// Each form another program may save a shared file in (without a final line
// end, UTF-16 with its mark in either order, UTF-8 with its mark, LF line
// ends), for each kind of shared file: read, written at once, written once
// kept, and at the close. A readable form is read whole (a file without a
// final line end once it has stood the settle time) and written from that
// read, its change never judged against the part not read yet; a UTF-16
// file is never written and never read as bytes: said once by name, and
// each change, made at once or kept, said as not stored.
TEST_F(ProfileWindow, EveryFormOfASharedFileIsReadAndWrittenWholeOrSaidUnreadable)
{
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    struct Kind {
        const char* name;
        std::string text;  // CR LF, the key changed in the last section
        const char *section, *key, *was, *other;
    };
    const Kind kinds[] = {
        {"NMC_Settings.ini", "[Default]\r\nNetwork=Efnet\r\n[Settings]\r\nLog2File=1\r\nNoNewLeeches=0\r\n", "Settings",
         "NoNewLeeches", "0", "Log2File"},
        {"ALPHA.trg", "[INFO]\r\nTotal=1\r\n[ALPHA]\r\nPath=C:\\a\r\nCSVCount=3\r\n", "ALPHA", "CSVCount", "3", "Path"},
        {"NimbarUCPoll_Efnet.ini", "[BIRDS]\r\nprio=1\r\nstatus=queued\r\n", "BIRDS", "status", "queued", "prio"},
    };
    const auto utf16 = [](const std::string& t, bool le) {
        std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
        for (char c : t)
            out += le ? std::string{c, '\0'} : std::string{'\0', c};
        return out;
    };
    const auto lfOnly = [](std::string t) {
        for (std::size_t at; (at = t.find("\r\n")) != std::string::npos;)
            t.erase(at, 1);
        return t;
    };
    struct Form {
        const char* name;
        std::function<std::string(const std::string&)> saved;
        const char* bom;  // kept on writing; null: the form is not read
        bool cut;         // its last line has no line end
        bool lf;          // its lines end in LF alone, and are written so
    };
    const Form forms[] = {
        {"no final line end", [](const std::string& t) { return t.substr(0, t.size() - 2); }, "", true, false},
        {"UTF-16 LE", [&](const std::string& t) { return utf16(t, true); }, nullptr, false, false},
        {"UTF-16 BE", [&](const std::string& t) { return utf16(t, false); }, nullptr, false, false},
        {"UTF-8 BOM", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }, "\xEF\xBB\xBF", false, false},
        {"LF only", lfOnly, "", false, true},
    };
    const auto count = [&](const std::vector<std::string>& lines, const std::string& part) {
        std::lock_guard<std::mutex> lock(m);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    const auto with = [](std::string text, const std::string& key, const std::string& was, const std::string& now) {
        const std::size_t at = text.find(key + "=" + was + "\r\n");
        return text.replace(at, key.size() + 1 + was.size(), key + "=" + now);
    };
    int n = 0;
    for (const Kind& kind : kinds)
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(kind.name) + ", " + form.name);
            const std::string folder = dir / std::to_string(++n);
            std::filesystem::create_directory(folder);
            const std::string native = folder + "/" + kind.name, name = plat::WindowsPath(native);
            const std::string saved = form.saved(kind.text);
            WriteFile(native, saved);
            {
                std::lock_guard<std::mutex> lock(m);
                red.clear();
            }

            // Read: every reader, as the file stands.
            const std::string read = Get(kind.section, kind.other, name);
            const std::size_t readable = plat::ProfileReadableLength(saved, name);
            if (!form.bom) {
                EXPECT_EQ(read, "");
                EXPECT_EQ(readable, 0u) << "never read as the program's bytes";
                EXPECT_EQ(Get(kind.section, kind.other, name), "");
                EXPECT_EQ(count(red, kind.name + std::string(": not read: it is saved as UTF-16")), 1)
                    << "said once, naming the file";
            } else if (form.cut) {
                EXPECT_EQ(read, "") << "the last section is not read while a writer may be at it";
                EXPECT_LT(readable, saved.size());
            } else {
                EXPECT_NE(read, "");
                EXPECT_EQ(readable, saved.size());
            }

            // Written at once from the window; a file without a final line
            // end keeps the change until it has stood, and its change is then
            // made against what it holds then.
            bool kept = false;
            const bool wrote = OnWindowThread([&] {
                EXPECT_EQ(plat::WritePrivateProfileString(kind.section, kind.key, "7", name), form.bom != nullptr);
                kept = plat::ProfileWriteKept();
            });
            ASSERT_TRUE(wrote);
            const auto written = [&](const std::string& t) {
                return std::string(form.bom ? form.bom : "") + (form.lf ? lfOnly(t) : t);
            };
            std::string expected = written(with(kind.text, kind.key, kind.was, "7"));
            if (!form.bom) {
                EXPECT_EQ(ReadFile(native), saved) << "left as it is";
                EXPECT_EQ(count(red, ": not stored (it is saved as UTF-16"), 1);
                EXPECT_EQ(count(red, std::string("[") + kind.section + "] " + kind.key + "=7"), 1);
            } else if (form.cut) {
                EXPECT_TRUE(kept);
                EXPECT_EQ(ReadFile(native), saved);
                passed += 61;
                DateBack(native, 61s);  // a minute by its disk's clock too
                EXPECT_TRUE(Becomes(native, expected)) << ReadFile(native);
                EXPECT_EQ(Get(kind.section, kind.key, name), "7");
            } else {
                EXPECT_FALSE(kept);
                EXPECT_EQ(ReadFile(native), expected);
            }

            // Kept (another program holds the folder's lock), then made.
            {
                FolderLockHeld held(folder);
                ASSERT_TRUE(OnWindowThread([&] {
                    EXPECT_TRUE(plat::WritePrivateProfileString(kind.section, kind.other, "8", name));
                    EXPECT_TRUE(plat::ProfileWriteKept());
                }));
            }
            if (!form.bom) {
                // Said not stored for the file's form, as a direct write says
                // it: no change is dropped but for the script's own.
                EXPECT_TRUE(Comes([&] {
                    std::lock_guard<std::mutex> lock(m);
                    return std::any_of(red.begin(), red.end(), [&](const std::string& l) {
                        return l.find(std::string(kind.name) + ": not stored (it is saved as UTF-16") !=
                                   std::string::npos &&
                               l.find(std::string("[") + kind.section + "] " + kind.other + "=8") != std::string::npos;
                    });
                }));
                EXPECT_EQ(count(red, "kept change is dropped"), 0);
                EXPECT_EQ(ReadFile(native), saved);
            } else {
                const std::string other = std::string(kind.other) + "=";
                const std::size_t at = expected.find(other) + other.size();
                expected.replace(at, expected.find_first_of("\r\n", at) - at, "8");
                EXPECT_TRUE(Becomes(native, expected)) << ReadFile(native);
            }
            EXPECT_TRUE(Comes([&] { return plat::ProfileKeptChanges() == 0; }));

            // At the close: what cannot be made is named.
            {
                FolderLockHeld held(folder);
                ASSERT_TRUE(OnWindowThread([&] {
                    EXPECT_TRUE(plat::WritePrivateProfileString(kind.section, kind.key, "9", name));
                    plat::ProfileWriteNotKept counted("[Info] totals", [] {});
                    EXPECT_FALSE(plat::WritePrivateProfileString("INFO", "Total", "2", name));
                }));
                plat::StopProfileWriter();
            }
            EXPECT_EQ(count(red, std::string(kind.name) + ": 1 kept change is dropped (the program closed before it "
                                                          "could be written): [" +
                                     kind.section + "] " + kind.key + "=9"),
                      1);
            EXPECT_EQ(count(red, std::string(kind.name) + ": [Info] totals not written (the program closed"), 1);
            EXPECT_EQ(ReadFile(native), form.bom ? expected : saved);
            if (form.cut) {
                // Saved again without a final line end just before the close:
                // the change kept for it is named, the file left as it is.
                const std::string again = form.saved(with(kind.text, kind.key, kind.was, "5"));
                WriteFile(native, again);
                ASSERT_TRUE(OnWindowThread([&] {
                    EXPECT_TRUE(plat::WritePrivateProfileString(kind.section, kind.key, "6", name));
                    EXPECT_TRUE(plat::ProfileWriteKept());
                }));
                plat::StopProfileWriter();
                EXPECT_EQ(count(red, std::string("[") + kind.section + "] " + kind.key + "=6"), 1);
                EXPECT_EQ(ReadFile(native), again);
            }
            EXPECT_EQ(count(red, "another program wrote"), 0);
            EXPECT_EQ(count(red, "another program changed"), 0);
        }
}

// The window thread waits for nothing of this program's own either, nor
// for a file to stand: a file the program saw another program change a
// moment ago has its change kept and made once it has stood (whatever its
// date: one the program sees for the first time is not waited for); a
// write while a worker's write is under way (it holds this program's write
// lock and the folder's) is kept and made moments later. Neither is said.
// Reads see both at once.
TEST_F(ProfileWindow, TheWindowWaitsNeitherForAFileToStandNorForThisProgramsOtherWrites)
{
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string native = dir / "t.ini", otherNative = dir / "u.ini";
    const std::string other = plat::WindowsPath(otherNative);
    WriteFile(native, "[A]\r\nk=9\r\n");
    WriteFile(otherNative, "[B]\r\nn=0\r\n");
    std::string seen;
    ASSERT_TRUE(OnWindowThread([&] {
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "j", "1", file));
        EXPECT_FALSE(plat::ProfileWriteKept()) << "a file seen the first time, just written: not waited for";
        plat::WritePrivateProfileString("A", "j", nullptr, file);
    }));
    WriteFile(native, "[A]\r\nk=0\r\n");  // another program's change
    ASSERT_TRUE(OnWindowThread([&] {
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file));
        EXPECT_TRUE(plat::ProfileWriteKept()) << "a file seen changed just now is not waited for";
        seen = Get("A", "k", file);
        plat::SharedFileSettled(other);  // the program has seen u.ini as it is
    }));
    EXPECT_EQ(seen, "1");
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=0\r\n");
    passed = 10;  // both files have stood unchanged since
    EXPECT_TRUE(Becomes(native, "[A]\r\nk=1\r\n")) << ReadFile(native);

    bool asked = false;
    plat::SetProfileBeforeReplaceHook([&](const std::string& at) {
        if (at != otherNative || asked)
            return;
        asked = true;
        EXPECT_TRUE(OnWindowThread([&] {
            EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
            EXPECT_TRUE(plat::ProfileWriteKept());
            seen = Get("A", "k", file);
        })) << "the window thread waited for the worker's write";
    });
    EXPECT_TRUE(plat::WritePrivateProfileString("B", "n", "1", other));
    plat::SetProfileBeforeReplaceHook({});
    EXPECT_TRUE(asked);
    EXPECT_EQ(seen, "2");
    EXPECT_EQ(ReadFile(otherNative), "[B]\r\nn=1\r\n");
    EXPECT_TRUE(Becomes(native, "[A]\r\nk=2\r\n")) << ReadFile(native);
    WaitKeptSettled(nullptr, 10ms);
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    std::vector<std::string> keptLines;
    {
        std::lock_guard<std::mutex> lock(m);
        for (const std::string& l : notes)
            if (l.find("kept") != std::string::npos)
                keptLines.push_back(l);
    }
    EXPECT_TRUE(keptLines.empty()) << keptLines.front();
    EXPECT_TRUE(red.empty()) << red.front();
    plat::SetProfileObservationClock({});
}

// The settings rewritten by this program's two writers at once: the
// window's changes, kept because the other write was under way, are read
// against the file as that write leaves it, made after it, and never said
// as dropped (nor blamed on another program), however often it happens.
TEST_F(ProfileWindow, SettingsWrittenByThisProgramsTwoWritersAtOnceLoseNoKey)
{
    const std::string native = dir / "settings.ini";
    const std::string settings = plat::WindowsPath(native);
    struct Case {
        const char* what;
        std::function<void()> otherWrite;  // the worker's write, under way as the window writes
    };
    const std::vector<Case> cases = {
        {"the same keys rewritten", [&] {
             plat::ProfileWriteBatch batch;
             for (int k = 0; k < 60; ++k)
                 plat::WritePrivateProfileString("Settings", ("K" + std::to_string(k)).c_str(), "worker", settings);
         }},
        {"the section deleted to be written again",
         [&] { plat::WritePrivateProfileString("Settings", nullptr, nullptr, settings); }},
        {"another key written", [&] { plat::WritePrivateProfileString("Settings", "Other", "1", settings); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 10; ++round) {
            std::string start = "[Settings]\r\n";
            for (int k = 0; k < 60; ++k)
                start += "K" + std::to_string(k) + "=old\r\n";
            WriteFile(native, start);
            const std::string value = "window" + std::to_string(round);
            bool asked = false;
            plat::SetProfileBeforeReplaceHook([&](const std::string& at) {
                if (at != native || asked)
                    return;
                asked = true;
                EXPECT_TRUE(OnWindowThread([&] {
                    for (int k = 0; k < 60; ++k)
                        EXPECT_TRUE(plat::WritePrivateProfileString("Settings", ("K" + std::to_string(k)).c_str(),
                                                                    value.c_str(), settings));
                }));
            });
            c.otherWrite();
            plat::SetProfileBeforeReplaceHook({});
            EXPECT_TRUE(asked);
            WaitKeptSettled(nullptr, 5ms);
            EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
            int lost = 0;
            for (int k = 0; k < 60; ++k)
                lost += plat::ProfileGetString("Settings", "K" + std::to_string(k), "", settings) != value;
            EXPECT_EQ(lost, 0) << ReadFile(native);
        }
    }
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(red.empty()) << red.front();
    for (const std::string& line : notes)
        EXPECT_EQ(line.find("kept"), std::string::npos) << line;
}

// A change kept while this program's other write was under way, when that
// write found the file away, cut or locked and wrote nothing, is judged
// against what the program itself last read, wrote and kept there: its own
// earlier change of the key, made or kept, is never taken for another
// program's, and the file ends with the last change asked.
TEST_F(ProfileWindow, AChangeKeptBehindThisProgramsOtherWriteIsNotDroppedForTheProgramsOwnEarlierChange)
{
    enum class Script { Aside, Cut, Locked };
    struct Case {
        const char* what;
        Script script;     // what the script does to the file while the changes wait
        bool firstKept;    // the key's first change kept too (else made on disk before)
    };
    const std::vector<Case> cases = {
        {"two kept changes of the key, the file renamed aside", Script::Aside, true},
        {"a change made, then one kept, the file renamed aside", Script::Aside, false},
        {"two kept changes of the key, the file rewritten from its start and cut", Script::Cut, true},
        {"a change made, then one kept, the file rewritten from its start and cut", Script::Cut, false},
        {"two kept changes of the key, the folder locked by the script", Script::Locked, true},
        {"a change made, then one kept, the folder locked by the script", Script::Locked, false},
    };
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string native = dir / "t.ini", otherNative = dir / "u.ini", aside = native + ".aside";
    const std::string other = plat::WindowsPath(otherNative);
    plat::MarkProfileKeptByOthers(file);  // away while it is missing, not gone
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(native, "[Z]\r\nz=1\r\n[A]\r\nk=9\r\n");
        WriteFile(otherNative, "[B]\r\nn=0\r\n");
        plat::ProfileFlushCache();
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
        }
        passed += 100;
        EXPECT_EQ(Get("A", "k", file), "9");  // the program has read the file whole
        // and written it (it knows the file there: missing, it is away).
        EXPECT_TRUE(plat::WritePrivateProfileString("Z", "z", "1", file));
        if (!c.firstKept) {
            EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "0", file));
            EXPECT_FALSE(plat::ProfileWriteKept());
        }
        const std::string held = ReadFile(native);
        bool asked = false;
        plat::SetProfileBeforeReplaceHook([&](const std::string& at) {
            if (at != otherNative || asked)
                return;
            asked = true;
            if (c.script == Script::Aside)
                std::filesystem::rename(native, aside);
            else if (c.script == Script::Cut)
                WriteFile(native, held.substr(0, held.find("[A]") + 2));
            EXPECT_TRUE(OnWindowThread([&] {
                if (c.firstKept) {
                    EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "0", file));
                    EXPECT_TRUE(plat::ProfileWriteKept());
                }
                EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file));
                EXPECT_TRUE(plat::ProfileWriteKept()) << "this program's other write is under way";
            }));
        });
        EXPECT_TRUE(plat::WritePrivateProfileString("B", "n", "1", other));
        plat::SetProfileBeforeReplaceHook({});
        EXPECT_TRUE(asked);
        {
            // Another change of the file while it is still so: the kept
            // changes are tried, and kept again, first.
            std::optional<FolderLockHeld> locked;
            if (c.script == Script::Locked)
                locked.emplace(dir.path);
            ASSERT_TRUE(OnWindowThread([&] {
                EXPECT_TRUE(plat::WritePrivateProfileString("A", "t", "1", file));
                EXPECT_TRUE(plat::ProfileWriteKept());
            }));
            if (c.script == Script::Aside)
                std::filesystem::rename(aside, native);
            else if (c.script == Script::Cut)
                WriteFile(native, held);  // the script's rewrite finished: it changed no key
        }
        WaitKeptSettled(&passed);
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        EXPECT_EQ(ReadFile(native), "[Z]\r\nz=1\r\n[A]\r\nk=1\r\nt=1\r\n");
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(red.empty()) << red.front();
    }
    plat::SetProfileObservationClock({});
}

// While the writer makes the kept changes of a file, reads still see them
// laid over it until it is done: over the file that already holds one, it
// is made, not changed by another program since, and a later change of its
// key kept behind it reads as asked (the writer makes it next).
TEST_F(ProfileWindow, AKeptChangeTheWriterHasJustMadeDoesNotHideALaterChangeOfItsKey)
{
    struct Case {
        const char* what;
        std::string start;
    };
    const std::vector<Case> cases = {
        {"the key not there before", "[A]\r\nn=1\r\n"},
        {"the key there before", "[A]\r\nn=1\r\nk=On\r\n"},
    };
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string native = dir / "t.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(native, c.start);
        plat::ProfileFlushCache();
        passed += 100;
        EXPECT_EQ(Get("A", "n", file), "1");  // the program has read the file whole
        std::string seen;
        bool asked = false;
        plat::SetProfileAfterReplaceHook([&](const std::string& at) {
            if (at != native || asked)
                return;
            asked = true;
            EXPECT_TRUE(OnWindowThread([&] {
                EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "On", file));
                EXPECT_TRUE(plat::ProfileWriteKept()) << "the writer is at the file";
                seen = Get("A", "k", file);
            }));
        });
        {
            FolderLockHeld held(dir.path);
            ASSERT_TRUE(OnWindowThread([&] {
                EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "Off", file));
                EXPECT_TRUE(plat::ProfileWriteKept());
            }));
        }
        WaitKeptSettled(&passed);
        plat::SetProfileAfterReplaceHook({});
        EXPECT_TRUE(asked);
        EXPECT_EQ(seen, "On") << "the later change reads as asked while the writer finishes the first";
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        EXPECT_EQ(ReadFile(native), "[A]\r\nn=1\r\nk=On\r\n");
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(red.empty()) << red.front();
    }
    plat::SetProfileObservationClock({});
}

// The script may take the file away the moment this program's write lands
// (deleted or renamed aside, to be written anew): what that write left is
// still the file as the program last knew it whole. A change kept while it
// is away is judged against that: the file back as the write left it is no
// change of another program's, and the kept change is made.
TEST_F(ProfileWindow, AChangeKeptWhileTheFileIsAwayRightAfterThisProgramsWriteIsMadeOnceItIsBack)
{
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string native = dir / "t.ini", aside = native + ".aside";
    plat::MarkProfileKeptByOthers(file);  // away while it is missing, not gone
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "renamed aside");
        WriteFile(native, "[A]\r\nk=9\r\n");
        plat::ProfileFlushCache();
        passed += 100;
        EXPECT_EQ(Get("A", "k", file), "9");  // read whole: the last whole read has no j
        std::string left;
        plat::SetProfileAfterReplaceHook([&](const std::string& at) {
            if (at != native || !left.empty())
                return;
            left = ReadFile(native);
            if (deleted)
                std::filesystem::remove(native);
            else
                std::filesystem::rename(native, aside);
        });
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "j", "1", file));
        plat::SetProfileAfterReplaceHook({});
        EXPECT_EQ(left, "[A]\r\nk=9\r\nj=1\r\n");
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "j", "2", file));
        EXPECT_TRUE(plat::ProfileWriteKept());
        if (deleted)
            WriteFile(native, left);  // the script writes it again, as it was
        else
            std::filesystem::rename(aside, native);
        WaitKeptSettled(&passed);
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        EXPECT_EQ(ReadFile(native), "[A]\r\nk=9\r\nj=2\r\n");
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(red.empty()) << red.front();
    }
    plat::SetProfileObservationClock({});
}

// A file of records (a trigger file) away for a moment - renamed aside,
// deleted, or emptied to be written anew - is never made or filled by a
// write, not even of a section the program may add there (its own [INFO]
// totals, a record the user adds): the write is kept and made once the
// file is back, so the program never reads a file of its own making and
// takes the records as gone.
TEST_F(ProfileWindow, AFileOfRecordsAwayIsNeverMadeByAWriteNotEvenOfASectionItMayAdd)
{
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string native = dir / "t.ini", aside = native + ".aside";
    const std::string was = "[INFO]\r\ntotal=1\r\n[Gamma]\r\nName=g\r\n";
    plat::MarkProfileRecordFile(file, "Path");
    for (const char* how : {"renamed aside", "deleted", "emptied"}) {
        SCOPED_TRACE(how);
        WriteFile(native, was);
        plat::ProfileFlushCache();
        passed += 100;
        EXPECT_EQ(Get("Gamma", "Name", file), "g");  // read whole
        if (std::string(how) == "renamed aside")
            std::filesystem::rename(native, aside);
        else if (std::string(how) == "deleted")
            std::filesystem::remove(native);
        else
            WriteFile(native, "");
        {
            const plat::ProfileSectionAdding adding;
            plat::WritePrivateProfileString("INFO", "total", "2", file);
            plat::WritePrivateProfileString("Delta", "Name", "d", file);
        }
        if (std::string(how) == "emptied")
            EXPECT_EQ(ReadFile(native), "") << "not filled";
        else
            EXPECT_FALSE(std::filesystem::exists(native)) << ReadFile(native);
        // Back as it was.
        if (std::string(how) == "renamed aside")
            std::filesystem::rename(aside, native);
        else
            WriteFile(native, was);
        WaitKeptSettled(&passed);
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        EXPECT_EQ(ReadFile(native), "[INFO]\r\ntotal=2\r\n[Gamma]\r\nName=g\r\n[Delta]\r\nName=d\r\n");
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(red.empty()) << red.front();
    }
    plat::SetProfileObservationClock({});
}

// A file read empty (another program rewriting it from its start, or about
// to take it aside) is away, never what the file last held whole: a change
// kept while it is away afterwards is judged against the file as last read
// whole, and made once the file is back as it was.
TEST_F(ProfileWindow, AChangeKeptAfterTheFileWasReadEmptyIsMadeOnceItIsBack)
{
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string native = dir / "t.ini", aside = native + ".aside";
    const std::string was = "[A]\r\nk=9\r\n";
    WriteFile(native, was);
    plat::MarkProfileKeptByOthers(file);  // away while it is missing, not gone
    plat::ProfileFlushCache();
    passed += 100;
    EXPECT_EQ(Get("A", "k", file), "9");  // read whole
    WriteFile(native, "");                // the other program starts to write it anew
    plat::ProfileFlushCache();
    EXPECT_EQ(Get("A", "k", file), "");   // read empty
    std::filesystem::rename(native, aside);
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
    EXPECT_TRUE(plat::ProfileWriteKept());
    WriteFile(aside, was);  // written whole again, then back
    std::filesystem::rename(aside, native);
    WaitKeptSettled(&passed);
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=2\r\n");
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(red.empty()) << red.front();
    plat::SetProfileObservationClock({});
}

// A file of records away (emptied or deleted by its owner, to be written
// anew) when a change is kept, and never read whole by the program before:
// that read holds none of its records. So does a read that finds it empty
// or missing while its owner writes it anew at that very moment (back whole
// by the time the file is looked at). The change is judged against the
// file once it is back whole and made over the values its owner wrote back,
// never dropped as though the owner had written them after it was asked.
TEST_F(ProfileWindow, AChangeKeptWhileAFileOfRecordsIsAwayOrWrittenAnewUnderItsReadIsMadeOnceItIsWhole)
{
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string was = "[INFO]\r\ntotal=1\r\n[Beta]\r\nName=b\r\nPath=C:\\old\\\r\n";
    struct Hooked {
        explicit Hooked(std::function<void(const std::string&)> hook) { plat::SetProfileKeptReadHook(std::move(hook)); }
        ~Hooked() { plat::SetProfileKeptReadHook({}); }
    };
    for (const bool underRead : {false, true})
        for (const std::string how : {"emptied", "deleted"}) {
            SCOPED_TRACE(how + (underRead ? ", written whole again under the read" : ", away until after the change"));
            // A file of its own each time: the program has never read it.
            const std::string native = dir / (how + (underRead ? "-under" : "-away") + ".trg"),
                              records = plat::WindowsPath(native);
            plat::MarkProfileRecordFile(records, "Path");
            WriteFile(native, was);
            passed += 100;
            if (how == "emptied")
                WriteFile(native, "");
            else
                std::filesystem::remove(native);
            {
                std::lock_guard<std::mutex> lock(m);
                red.clear();
            }
            // Under the read: the owner writes it whole again right after
            // the read took its bytes.
            std::atomic<bool> rewritten{false};
            {
                const Hooked hooked([&](const std::string& at) {
                    if (underRead && at == native && !rewritten.exchange(true))
                        WriteFile(native, was);
                });
                FolderLockHeld held(dir.path);
                ASSERT_TRUE(OnWindowThread([&] {
                    EXPECT_TRUE(plat::WritePrivateProfileString("Beta", "Path", "D:\\new\\", records));
                    EXPECT_TRUE(plat::ProfileWriteKept());
                }));
                EXPECT_EQ(rewritten.load(), underRead);
                WriteFile(native, was + "Note=1\r\n");  // written whole again, under its lock
            }
            WaitKeptSettled(&passed);
            EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
            EXPECT_EQ(ReadFile(native), "[INFO]\r\ntotal=1\r\n[Beta]\r\nName=b\r\nPath=D:\\new\\\r\nNote=1\r\n");
            std::lock_guard<std::mutex> lock(m);
            EXPECT_TRUE(red.empty()) << red.front();
        }
    plat::SetProfileObservationClock({});
}

// A change kept while this program's other write was under way is judged
// against what was read when it was asked, where that write does not change
// it: another program's change of the key made after the change was asked
// (before that write read the file, or once it wrote nothing there) is that
// program's, never the base the kept change is made from. The change is
// dropped with a red line naming what the other program wrote.
TEST_F(ProfileWindow, AChangeKeptBehindThisProgramsOtherWriteYieldsToAnotherProgramsLaterChangeOfTheKey)
{
    struct Case {
        const char* what;
        bool sameFile;  // this program's other write is of the same file (else of another in its folder)
    };
    const std::vector<Case> cases = {
        {"the other write of the same file", true},
        {"the other write of another file in the folder", false},
    };
    std::atomic<int> passed{0};  // seconds the program sees pass
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(passed); });
    const std::string native = dir / "t.ini", otherNative = dir / "u.ini";
    const std::string other = plat::WindowsPath(otherNative);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(native, "[A]\r\nk=9\r\n[B]\r\nn=0\r\n");
        WriteFile(otherNative, "[B]\r\nn=0\r\n");
        plat::ProfileFlushCache();
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
        }
        passed += 100;
        EXPECT_EQ(Get("A", "k", file), "9");
        const std::string target = c.sameFile ? native : otherNative;
        bool asked = false;
        plat::SetProfileBeforeReplaceHook([&](const std::string& at) {
            if (at != target || asked)
                return;
            asked = true;
            EXPECT_TRUE(OnWindowThread([&] {
                EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file));
                EXPECT_TRUE(plat::ProfileWriteKept()) << "this program's other write is under way";
            }));
            // The script, which does not lock, changes the key after the
            // change was asked.
            WriteFile(native, "[A]\r\nk=5\r\n[B]\r\nn=0\r\n");
        });
        EXPECT_TRUE(plat::WritePrivateProfileString("B", "n", "1", c.sameFile ? file : other));
        plat::SetProfileBeforeReplaceHook({});
        EXPECT_TRUE(asked);
        WaitKeptSettled(&passed);
        EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
        EXPECT_EQ(ReadFile(native), c.sameFile ? "[A]\r\nk=5\r\n[B]\r\nn=1\r\n" : "[A]\r\nk=5\r\n[B]\r\nn=0\r\n");
        EXPECT_TRUE(WaitLogged(red, "a kept change is dropped, [A] k=1: another program changed k in [A] from 9 to 5"))
            << (red.empty() ? std::string("no red line") : red.front());
    }
    plat::SetProfileObservationClock({});
}

// A reader of the command file that renames it aside to read it loses no
// line: a line goes into the file the name leads to when it is written, not
// into the one taken aside while the append waited.
TEST_F(ProfileWindow, AppendsFollowTheNameWhenTheFileIsTakenAside)
{
    const std::string cmdNative = dir / "commands.txt";
    constexpr int kLines = 150;
    std::atomic<bool> done{false};
    std::vector<std::string> read;
    std::thread script([&] {
        for (int n = 0;; ++n) {
            const bool last = done.load();
            const std::string aside = cmdNative + "." + std::to_string(n);
            if (rename(cmdNative.c_str(), aside.c_str()) == 0) {
                // A moment, as a reader takes to open what it took aside:
                // an append that waited on the file before it was taken
                // would land in it now, after the name had moved on.
                std::this_thread::sleep_for(20ms);
                const std::string text = ReadFile(aside);
                std::filesystem::remove(aside);
                for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
                    read.push_back(text.substr(at, end - at));
            }
            if (last)
                return;
        }
    });
    for (int i = 0; i < kLines; ++i) {
        EXPECT_TRUE(plat::AppendToSharedFile(commands, "NB_WhereIs C" + std::to_string(i) + "\r\n"));
        std::this_thread::sleep_for(1ms);
    }
    // A line that met the file while it was being taken aside is kept and
    // goes in behind the others.
    WaitKeptSettled(nullptr, 10ms);
    done = true;
    script.join();
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    plat::StopProfileWriter();  // a line being made as the script ended is in the file now
    {
        const std::string text = ReadFile(cmdNative);
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            read.push_back(text.substr(at, end - at));
    }
    EXPECT_EQ(read.size(), std::size_t(kLines));
    for (int i = 0; i < kLines && i < int(read.size()); ++i)
        EXPECT_EQ(read[std::size_t(i)], "NB_WhereIs C" + std::to_string(i));
}

}  // namespace
