#include "platform/FaultPoint.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

using plattest::DateBack;
using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;

namespace {

class ProfileIni : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::SetLogHandler([this](const std::string& l) { logged.push_back(l); });
        plat::SetNoteHandler([this](const std::string& l) { notes.push_back(l); });
        file = plat::WindowsPath(dir / "t.ini");
        // Time the program sees pass, so that a test need not wait a minute.
        plat::SetProfileObservationClock([this] { return std::chrono::steady_clock::now() + passed; });
        // A kept change waits for the next write of its file (the writer
        // thread's own tries are shown in plat_profile_window_test.cpp).
        plat::HoldProfileWriter(true);
    }
    void TearDown() override
    {
        plat::StopProfileWriter();
        plat::HoldProfileWriter(false);
        plat::SetProfileObservationClock({});
        plat::SetNoteHandler({});
        plat::SetLogHandler({});
    }
    // The lines that say a change is kept.
    std::vector<std::string> KeptLines() const
    {
        std::vector<std::string> out;
        for (const std::string& l : notes)
            if (l.find("the change is kept") != std::string::npos)
                out.push_back(l);
        return out;
    }
    // Every line, red or plain.
    std::vector<std::string> AllLines() const
    {
        std::vector<std::string> out = logged;
        out.insert(out.end(), notes.begin(), notes.end());
        return out;
    }
    // Lets the time a writer may pause part-way through a line pass.
    void PassAMinute() { passed += std::chrono::seconds(61); }
    std::string Get(const char* s, const char* k, const char* def = "", uint32_t size = 256)
    {
        std::vector<char> buf(size + 1, 'X');
        uint32_t n = plat::GetPrivateProfileString(s, k, def, buf.data(), size, file);
        return std::string(buf.data(), n);
    }
    TempDir dir;
    std::string file;
    std::vector<std::string> logged, notes;
    std::chrono::steady_clock::duration passed{};
};

TEST_F(ProfileIni, ReadSemantics)
{
    WriteFile(dir / "t.ini",
              "; comment\r\n"
              "[Main]\r\n"
              "  Name  =  Value with blanks  \r\n"
              "Quoted=\"  inside  \"\r\n"
              "Single='x'\r\n"
              "Half=\"open\r\n"
              "Empty=\r\n"
              "Dup=first\r\n"
              "dup=second\r\n"
              "Number= -42abc\r\n"
              "Bytes=caf\xE9\r\n"
              "[ other ]\n"
              "k=v\n"
              "[Main]\r\n"
              "Later=hidden\r\n");
    struct Case {
        const char* section;
        const char* key;
        std::string expect;
    } cases[] = {
        {"main", "NAME", "Value with blanks"},
        {" Main ", " name ", "Value with blanks"},
        {"Main", "Quoted", "  inside  "},
        {"Main", "Single", "x"},
        {"Main", "Half", "\"open"},
        {"Main", "Empty", ""},
        {"Main", "Dup", "first"},
        {"Main", "Bytes", "caf\xE9"},
        {"OTHER", "k", "v"},       // LF-only lines read too
        {"Main", "Later", "def"},  // only the first section of a name
        {"Main", "missing", "def"},
        {"Nope", "k", "def"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get(c.section, c.key, "def  "), c.expect) << c.section << "/" << c.key;
    EXPECT_EQ(plat::GetPrivateProfileInt("Main", "Number", 7, file), -42);
    EXPECT_EQ(plat::GetPrivateProfileInt("Main", "Name", 7, file), 0);
    EXPECT_EQ(plat::GetPrivateProfileInt("Main", "none", 7, file), 7);
}

TEST_F(ProfileIni, BuffersAreCutLikeWindows)
{
    WriteFile(dir / "t.ini", "[A]\r\nk=abcdef\r\nlong=x\r\n[Bee]\r\n[C]\r\n");
    EXPECT_EQ(Get("A", "k", "", 5), "abcd");  // size - 1 characters
    char one[1] = {'X'};
    EXPECT_EQ(plat::GetPrivateProfileString("A", "k", "", one, 0, file), 0u);

    // Section names: "A\0Bee\0C\0\0" fits in 10.
    std::vector<char> buf(16, 'X');
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(buf.data(), 10, file), 8u);
    EXPECT_EQ(std::string(buf.data(), 10), std::string("A\0Bee\0C\0\0X", 10));
    // Cut: size - 2 returned, list still ends in two NULs.
    std::fill(buf.begin(), buf.end(), 'X');
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(buf.data(), 5, file), 3u);
    EXPECT_EQ(std::string(buf.data(), 5), std::string("A\0B\0\0", 5));
    // Cut right after a whole name ("A\0Bee\0" fills all but the last byte):
    // nothing is written past the buffer.
    std::fill(buf.begin(), buf.end(), 'X');
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(buf.data(), 7, file), 5u);
    EXPECT_EQ(std::string(buf.data(), 8), std::string("A\0Bee\0\0X", 8));
    // Key names and section lines.
    std::fill(buf.begin(), buf.end(), 'X');
    EXPECT_EQ(plat::GetPrivateProfileString("a", nullptr, "", buf.data(), 16, file), 7u);
    EXPECT_EQ(std::string(buf.data(), 8), std::string("k\0long\0\0", 8));
    std::fill(buf.begin(), buf.end(), 'X');
    EXPECT_EQ(plat::GetPrivateProfileSection("A", buf.data(), 16, file), 16u - 2);
    EXPECT_EQ(std::string(buf.data(), 16), std::string("k=abcdef\0long=\0\0", 16));
}

TEST_F(ProfileIni, WritesDeletesAndCreates)
{
    // A missing file reads empty and is created by the first write, CR LF.
    EXPECT_EQ(Get("S", "k", "d"), "d");
    EXPECT_TRUE(plat::WritePrivateProfileString("S", "k", nullptr, file));  // nothing to delete
    EXPECT_FALSE(plat::PathExists(file));
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "Key", "one", file));
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[S]\r\nKey=one\r\n");

    ASSERT_TRUE(plat::WritePrivateProfileString("s", "KEY", "two", file));  // keeps the stored key name
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "Other", "", file));
    ASSERT_TRUE(plat::WritePrivateProfileString("T", "x", "1", file));
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[S]\r\nKey=two\r\nOther=\r\n[T]\r\nx=1\r\n");

    ASSERT_TRUE(plat::WritePrivateProfileString("S", "key", nullptr, file));  // null value: key goes
    EXPECT_EQ(Get("S", "Key", "gone"), "gone");
    ASSERT_TRUE(plat::WritePrivateProfileString("s", nullptr, nullptr, file));  // null key: section goes
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[T]\r\nx=1\r\n");

    // A new key goes at the end of its section, before trailing blank lines.
    WriteFile(dir / "t.ini", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n");
    ASSERT_TRUE(plat::WritePrivateProfileString("A", "n", "new", file));
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[A]\r\na=1\r\nn=new\r\n\r\n[B]\r\nb=2\r\n");
}

TEST_F(ProfileIni, ManySectionsAndBigSectionsKeepTheFirstOccurrenceRules)
{
    // Many sections, repeated ones in other cases, and one section big
    // enough to have its keys indexed; every write is checked against the
    // file's text, so an index that went stale shows.
    std::string text = "[Big]\r\n";
    for (int i = 0; i < 60; ++i)
        text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    text += "K5=repeat\r\n\r\n";
    for (int i = 0; i < 200; ++i)
        text += "[S" + std::to_string(i) + "]\r\nv=" + std::to_string(i) + "\r\n";
    text += "[s7]\r\nv=later\r\nw=only here\r\n[big]\r\nk1=hidden\r\n";
    WriteFile(dir / "t.ini", text);

    EXPECT_EQ(Get("BIG", "K5"), "5");
    EXPECT_EQ(Get("big", "k1"), "1");
    EXPECT_EQ(Get("s7", "v"), "7");
    EXPECT_EQ(Get("S7", "w", "none"), "none");  // only the first section of a name
    EXPECT_EQ(plat::ProfileSectionNames(file).size(), 203u);  // repeats listed too

    // Deleting a key takes every line of that name; later keys still read.
    ASSERT_TRUE(plat::WritePrivateProfileString("Big", "K5", nullptr, file));
    EXPECT_EQ(Get("Big", "k5", "gone"), "gone");
    EXPECT_EQ(Get("Big", "k6"), "6");
    EXPECT_EQ(Get("Big", "k59"), "59");
    ASSERT_TRUE(plat::WritePrivateProfileString("Big", "K1", "one", file));
    ASSERT_TRUE(plat::WritePrivateProfileString("Big", "New", "n", file));
    text = ReadFile(dir / "t.ini");
    EXPECT_NE(text.find("k0=0\r\nk1=one\r\nk2=2\r\n"), std::string::npos);
    EXPECT_NE(text.find("k59=59\r\nNew=n\r\n\r\n[S0]"), std::string::npos);
    EXPECT_NE(text.find("[big]\r\nk1=hidden\r\n"), std::string::npos);

    // A null key removes every section of the name; a later write makes a
    // new one at the end of the file.
    ASSERT_TRUE(plat::WritePrivateProfileString("S7", nullptr, nullptr, file));
    EXPECT_EQ(Get("s7", "w", "none"), "none");
    ASSERT_TRUE(plat::WritePrivateProfileString("s7", "v", "again", file));
    text = ReadFile(dir / "t.ini");
    EXPECT_EQ(text.find("[S7]"), std::string::npos);
    EXPECT_TRUE(text.ends_with("[big]\r\nk1=hidden\r\n[s7]\r\nv=again\r\n")) << text.substr(text.size() - 40);
    EXPECT_EQ(Get("S7", "v"), "again");

    // The same in a write batch, where the edits are replayed on the file.
    {
        plat::ProfileWriteBatch batch;
        for (int i = 0; i < 200; i += 2)
            ASSERT_TRUE(plat::WritePrivateProfileString(("s" + std::to_string(i)).c_str(), "Count", "1", file));
        ASSERT_TRUE(plat::WritePrivateProfileString("Big", "k2", nullptr, file));
        EXPECT_EQ(Get("S198", "count"), "1");
        EXPECT_EQ(Get("Big", "k2", "gone"), "gone");
    }
    plat::ProfileFlushCache();
    EXPECT_EQ(Get("S198", "Count"), "1");
    EXPECT_EQ(Get("S199", "Count", "none"), "none");
    EXPECT_EQ(Get("Big", "k2", "gone"), "gone");
    EXPECT_EQ(Get("Big", "k3"), "3");
}

TEST(ProfileNumbers, OversizedNumbersAreCappedNotWrapped)
{
    struct Case {
        const char* raw;
        int64_t as64;
        int as32;
    } cases[] = {
        {"99999999999999999999", INT64_MAX, INT_MAX},  // 1661992959 after a wrap
        {"-99999999999999999999", INT64_MIN, INT_MIN},
        {"9223372036854775807", INT64_MAX, INT_MAX},
        {"9223372036854775808", INT64_MAX, INT_MAX},
        {"-9223372036854775808", INT64_MIN, INT_MIN},
        {"2147483648", 2147483648LL, INT_MAX},
        {"2147483647", 2147483647LL, INT_MAX},
        {"-2147483649", -2147483649LL, INT_MIN},
        {"4294967297", 4294967297LL, INT_MAX},  // 1 after a wrap
        {" +12x", 12, 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::ProfileParseInt64(c.raw), c.as64) << c.raw;
        EXPECT_EQ(plat::ProfileParseInt(c.raw), c.as32) << c.raw;
    }
}

TEST_F(ProfileIni, IntegerReadCapsOversizedNumbers)
{
    WriteFile(dir / "t.ini", "[C]\r\nCount=99999999999999999999\r\nLow=\"-4294967295\"\r\n");
    EXPECT_EQ(plat::GetPrivateProfileInt("C", "Count", 7, file), INT_MAX);
    EXPECT_EQ(plat::GetPrivateProfileInt("C", "Low", 7, file), INT_MIN);
}

TEST_F(ProfileIni, RefusesWhatWouldBreakOrCannotBeWritten)
{
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "k", "v", file));
    const std::string before = ReadFile(dir / "t.ini");
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "a\r\n[Evil]\r\nx=1", file));
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k=x", "v", file));
    EXPECT_FALSE(plat::WritePrivateProfileString("S]x", "k", "v", file));
    EXPECT_FALSE(plat::WritePrivateProfileString(nullptr, "k", "v", file));
    EXPECT_EQ(ReadFile(dir / "t.ini"), before);

    // Missing folder; read-only file.
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "v", plat::WindowsPath(dir / "no/t.ini")));
    chmod((dir / "t.ini").c_str(), 0444);
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "changed", file));
    EXPECT_EQ(ReadFile(dir / "t.ini"), before);
}

TEST_F(ProfileIni, BrokenHeaderIsReportedAndHidesItsKeys)
{
    WriteFile(dir / "t.ini", "[A]\r\na=1\r\n[Broken\r\nb=2\r\n[C]\r\nc=3\r\n");
    EXPECT_EQ(Get("A", "a"), "1");
    EXPECT_EQ(Get("A", "b", "none"), "none");
    EXPECT_EQ(Get("C", "c"), "3");
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find("line 3"), std::string::npos);
    // A write elsewhere keeps the broken line as it was.
    ASSERT_TRUE(plat::WritePrivateProfileString("C", "c", "4", file));
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[A]\r\na=1\r\n[Broken\r\nb=2\r\n[C]\r\nc=4\r\n");
}

TEST_F(ProfileIni, CrLfAndCrAloneEndLinesAndADeleteTakesOnlyItsSection)
{
    // The script's files may come with any of the three line ends, also
    // mixed: each is read, and written as it is, every line keeping its own
    // line end and a line written now ending as the one before it.
    struct Case {
        const char* text;
        const char* changed;  // b=5, and a new key d=4 in [C]
        const char* removed;  // then [A] removed
    } cases[] = {
        {"[A]\ra=1\r[B]\rb=2\r[C]\rc=3\r", "[A]\ra=1\r[B]\rb=5\r[C]\rc=3\rd=4\r", "[B]\rb=5\r[C]\rc=3\rd=4\r"},
        {"[A]\na=1\n[B]\nb=2\n[C]\nc=3\n", "[A]\na=1\n[B]\nb=5\n[C]\nc=3\nd=4\n", "[B]\nb=5\n[C]\nc=3\nd=4\n"},
        {"[A]\r\na=1\r[B]\nb=2\r\n[C]\rc=3\r\n", "[A]\r\na=1\r[B]\nb=5\n[C]\rc=3\r\nd=4\r\n",
         "[B]\nb=5\n[C]\rc=3\r\nd=4\r\n"},
        // Without a final line end, once it has stood: its last line gets the file's line end.
        {"[A]\ra=1\r[B]\rb=2\r[C]\rc=3", "[A]\ra=1\r[B]\rb=5\r[C]\rc=3\rd=4\r", "[B]\rb=5\r[C]\rc=3\rd=4\r"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string native = dir / ("ends" + std::to_string(n++) + ".ini");
        const std::string name = plat::WindowsPath(native);
        WriteFile(native, c.text);
        plat::ProfileSectionNames(name);  // the first look
        PassAMinute();  // left as it is long enough for a writer part-way through a line,
        DateBack(native, std::chrono::seconds(61));  // by its disk's clock too
        EXPECT_EQ(plat::ProfileSectionNames(name), (std::vector<std::string>{"A", "B", "C"}));
        EXPECT_EQ(plat::ProfileGetString("A", "a", "", name), "1");
        EXPECT_EQ(plat::ProfileGetString("B", "b", "", name), "2");
        EXPECT_EQ(plat::ProfileGetString("C", "c", "", name), "3");
        {
            plat::ProfileWriteBatch batch;
            plat::WritePrivateProfileString("B", "b", "5", name);
            plat::WritePrivateProfileString("C", "d", "4", name);
            ASSERT_TRUE(batch.Flush());
        }
        EXPECT_EQ(ReadFile(native), c.changed);
        // Removing one section leaves the others as they were.
        ASSERT_TRUE(plat::WritePrivateProfileString("A", nullptr, nullptr, name));
        EXPECT_EQ(ReadFile(native), c.removed);
        EXPECT_EQ(plat::ProfileKeptChanges(name), 0u);
    }
    // Blank lines (CR CR LF) stay as they are.
    WriteFile(dir / "t.ini", "[A]\r\r\na=1\r\n");
    EXPECT_EQ(Get("A", "a"), "1");
    ASSERT_TRUE(plat::WritePrivateProfileString("A", "a", "2", file));
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[A]\r\r\na=2\r\n");
}

TEST_F(ProfileIni, ChangesByOthersAreSeenAndWritesAreWhole)
{
    WriteFile(dir / "t.ini", "[A]\r\nk=1\r\n");
    EXPECT_EQ(Get("A", "k"), "1");
    WriteFile(dir / "t.ini", "[A]\r\nk=22\r\n");  // another program
    EXPECT_EQ(Get("A", "k"), "22");

    // Writers in parallel: no update is lost, no reader sees a partial file.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i)
                plat::WritePrivateProfileString("W", ("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(),
                                                "v", file);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(plat::ProfileKeyNames("W", file).size(), 100u);
    EXPECT_EQ(Get("A", "k"), "22");
}

// What this program wrote is read from the copy it wrote while the file
// still holds those bytes, and anew once another program changed them, even
// at the same size with its times put back (a single write and a batch's).
TEST_F(ProfileIni, AFileThisProgramWroteIsReadAsItIsNowWhoeverChangesItAfter)
{
    const std::string native = dir / "t.ini";
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "a batch's write" : "a single write");
        WriteFile(native, "[A]\r\nk=1\r\n[B]\r\nx=y\r\n");
        ASSERT_EQ(Get("A", "k"), "1");
        {
            std::optional<plat::ProfileWriteBatch> writes;
            if (batch)
                writes.emplace();
            ASSERT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
            ASSERT_TRUE(plat::WritePrivateProfileString("B", "n", "5", file));
        }
        const std::string written = ReadFile(native);
        ASSERT_EQ(written, "[A]\r\nk=2\r\n[B]\r\nx=y\r\nn=5\r\n");
        EXPECT_EQ(Get("A", "k"), "2");
        EXPECT_EQ(Get("B", "n"), "5");
        EXPECT_EQ(Get("B", "x"), "y");

        struct stat st {};
        ASSERT_EQ(stat(native.c_str(), &st), 0);
        std::string theirs = written;
        theirs.replace(theirs.find("k=2"), 3, "k=3");
        WriteFile(native, theirs);  // another program, the same size
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
        EXPECT_EQ(Get("A", "k"), "3");
        EXPECT_EQ(Get("B", "n"), "5");
    }
}

// On a network share a look at a file may answer its times in 2-second
// units, or not, and a new inode number each time: the program's own write
// is still known as its own (not as another program's change of a moment
// ago, which would keep its next changes of the file waiting), while
// another program's change of the same size is still seen as one.
TEST_F(ProfileIni, OwnWriteIsKnownAsOwnOnAShareWhateverItsLooksAnswer)
{
    // Time stands still: a change seen stays "a moment ago".
    const auto frozen = std::chrono::steady_clock::now();
    plat::SetProfileObservationClock([frozen] { return frozen; });
    struct Case {
        const char* name;
        bool writeOnShare, lookOnShare, newInodes;
        const char* theirs;  // what another program writes after the program's writes
    };
    const Case cases[] = {
        {"written through the share, looked at on the disk", true, false, false, nullptr},
        {"written on the disk, looked at through the share", false, true, false, nullptr},
        {"a new inode number at each look", true, true, true, nullptr},
        {"another program's change of the same size", true, true, false, "[A]\r\nk=7\r\nj=3\r\n"},
        // (A script that rewrites the file in place from its start, paused
        // just where the program's bytes end.)
        {"another program's rewrite of the same bytes", true, false, false, "[A]\r\nk=2\r\nj=3\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string native = dir / ("share" + std::to_string(++n) + ".ini");
        const std::string name = plat::WindowsPath(native);
        WriteFile(native, "[A]\r\nk=1\r\n");
        plat::fault::FaultPlan plan;
        plan.nth = 1 << 30;  // nothing refused
        plan.everyThread = true;
        plan.share = true;
        plan.shareInodes = c.newInodes;
        std::optional<plat::fault::FaultArmed> share;
        if (c.writeOnShare)
            share.emplace(plan);
        ASSERT_TRUE(plat::WritePrivateProfileString("A", "k", "2", name));
        ASSERT_TRUE(plat::WritePrivateProfileString("A", "j", "3", name));
        share.reset();
        ASSERT_EQ(ReadFile(native), "[A]\r\nk=2\r\nj=3\r\n");
        if (c.theirs) {
            // Written until the disk tells the change by its change time.
            struct stat ours {}, now {};
            ASSERT_EQ(stat(native.c_str(), &ours), 0);
            do {
                WriteFile(native, c.theirs);
                ASSERT_EQ(stat(native.c_str(), &now), 0);
            } while (now.st_ctim.tv_sec == ours.st_ctim.tv_sec && now.st_ctim.tv_nsec == ours.st_ctim.tv_nsec);
        }
        if (c.lookOnShare)
            share.emplace(plan);
        const bool others = c.theirs != nullptr;
        EXPECT_EQ(plat::SharedFileChangedLately(name), others);
        EXPECT_EQ(plat::SharedFileChangedLately(name), others);  // and at a second look
    }
    EXPECT_TRUE(KeptLines().empty());
}

}  // namespace

TEST_F(ProfileIni, BatchedWritesAreSeenAtOnceAndWrittenOnceKeepingOthersChanges)
{
    WriteFile(dir / "t.ini", "[A]\r\nkeep=1\r\nold=x\r\n");
    {
        plat::ProfileWriteBatch outer;
        {
            plat::ProfileWriteBatch inner;
            EXPECT_TRUE(plat::WritePrivateProfileString("A", "new", "2", file));
            EXPECT_TRUE(plat::WritePrivateProfileString("A", "old", nullptr, file));
            EXPECT_TRUE(plat::WritePrivateProfileString("B", "k", "v", file));
        }
        // This thread reads its own writes; the file waits for the outer batch.
        EXPECT_EQ(Get("A", "new"), "2");
        EXPECT_EQ(Get("A", "old", "gone"), "gone");
        EXPECT_EQ(ReadFile(dir / "t.ini"), "[A]\r\nkeep=1\r\nold=x\r\n");
        // Another program changes a key meanwhile.
        WriteFile(dir / "t.ini", "[A]\r\nkeep=changed by the script\r\nold=x\r\n");
        // A write into a folder that does not exist fails at once.
        EXPECT_FALSE(plat::WritePrivateProfileString("A", "k", "v", plat::WindowsPath(dir / "none/t.ini")));
    }
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[A]\r\nkeep=changed by the script\r\nnew=2\r\n[B]\r\nk=v\r\n");
}

TEST_F(ProfileIni, AKeyWrittenAgainAndAgainInABatchKeepsItsName)
{
    WriteFile(dir / "t.ini", "[A]\r\nKey=0\r\n");
    std::string value;
    {
        plat::ProfileWriteBatch batch;
        for (int i = 1; i <= 200; ++i) {
            value += char('a' + i % 26);
            ASSERT_TRUE(plat::WritePrivateProfileString("A", "key", value.c_str(), file));
            ASSERT_TRUE(plat::WritePrivateProfileString("A", "key", value.c_str(), file));  // unchanged
        }
        EXPECT_EQ(Get("A", "KEY"), value);
    }
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[A]\r\nKey=" + value + "\r\n");
}

TEST_F(ProfileIni, ABatchLeavesAFileMadeReadOnlyMeanwhileAsItWasWithNoTemporaryFile)
{
    WriteFile(dir / "t.ini", "[A]\r\nk=1\r\n");
    {
        plat::ProfileWriteBatch batch;
        ASSERT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
        chmod((dir / "t.ini").c_str(), 0444);
        EXPECT_FALSE(batch.Flush());
    }
    EXPECT_EQ(ReadFile(dir / "t.ini"), "[A]\r\nk=1\r\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename(), "t.ini");
}

TEST_F(ProfileIni, ABatchSeesAChangeOfTheSameSizeAndLeavesAFileItWritesBackAsItWas)
{
    WriteFile(dir / "t.ini", "[A]\r\nk=1\r\nj=5\r\n");
    WriteFile(dir / "u.ini", "[A]\r\nv=1\r\n");
    const std::string other = plat::WindowsPath(dir / "u.ini");
    struct stat before {};
    ASSERT_EQ(stat((dir / "t.ini").c_str(), &before), 0);
    {
        plat::ProfileWriteBatch batch;
        ASSERT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
        ASSERT_TRUE(plat::WritePrivateProfileString("A", "k", "1", file));
        ASSERT_TRUE(plat::WritePrivateProfileString("A", "w", "9", other));
        WriteFile(dir / "u.ini", "[A]\r\nv=2\r\n");  // the script, same size
    }
    struct stat after {};
    ASSERT_EQ(stat((dir / "t.ini").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFile(dir / "u.ini"), "[A]\r\nv=2\r\nw=9\r\n");
}

TEST_F(ProfileIni, ABatchWritesTheFilesOfAFolderReachedByTwoNames)
{
    // The folder is locked once for both files, never twice.
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    const std::string a = plat::WindowsPath(dir / "real/a.ini");
    const std::string b = plat::WindowsPath(dir / "link/b.ini");
    {
        plat::ProfileWriteBatch batch;
        ASSERT_TRUE(plat::WritePrivateProfileString("S", "k", "1", a));
        ASSERT_TRUE(plat::WritePrivateProfileString("S", "k", "2", b));
    }
    EXPECT_EQ(ReadFile(dir / "real/a.ini"), "[S]\r\nk=1\r\n");
    EXPECT_EQ(ReadFile(dir / "real/b.ini"), "[S]\r\nk=2\r\n");
}

namespace {

// A file of `count` sections, as the script writes it.
std::string ScriptFile(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "[Coll" + std::to_string(i) + "]\r\nstatus=waiting\r\nNick=servant" + std::to_string(i) + "\r\n";
    return text;
}

}  // namespace

// The script rewrites a file while the program writes keys into it. In place
// (cut to nothing, then written back in three pieces) the program must never
// write from a read of the half-written file; an atomic writer is the control.
TEST_F(ProfileIni, AFileTheScriptRewritesKeepsEverySectionWhateverTheProgramWrites)
{
    const std::string script = ScriptFile(31);
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "by rename");
        WriteFile(dir / "t.ini", script);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const std::size_t third = script.size() / 3;
            for (int round = 0; !stop || round < 3; ++round) {
                if (inPlace) {
                    FILE* f = std::fopen((dir / "t.ini").c_str(), "r+b");
                    ASSERT_NE(f, nullptr);
                    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
                    for (std::size_t at = 0; at < script.size(); at += third) {
                        std::fwrite(script.data() + at, 1, std::min(third, script.size() - at), f);
                        std::fflush(f);
                        std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    }
                    std::fclose(f);
                } else {
                    WriteFile(dir / "new.tmp", script);
                    std::filesystem::rename(dir / "new.tmp", dir / "t.ini");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // Single writes and batched ones, as a check of many collections makes.
        for (int i = 0; i < 30; ++i) {
            const std::string section = "Coll" + std::to_string(i % 31);
            if (i % 2) {
                plat::WritePrivateProfileString(section.c_str(), "Checked", std::to_string(i).c_str(), file);
            } else {
                plat::ProfileWriteBatch batch;
                plat::WritePrivateProfileString(section.c_str(), "Checked", std::to_string(i).c_str(), file);
                plat::WritePrivateProfileString("Coll0", "Last", std::to_string(i).c_str(), file);
            }
        }
        stop = true;
        writer.join();
        plat::ProfileFlushCache();
        EXPECT_EQ(plat::ProfileSectionNames(file).size(), 31u);
        for (int i = 0; i < 31; ++i)
            EXPECT_EQ(Get(("Coll" + std::to_string(i)).c_str(), "Nick"), "servant" + std::to_string(i));
    }
}

// A change is made only on a read that is whole and still current: a file
// changed between the read and the replace is read again and the change
// made again; one changed at every try is left as it is and the change is
// kept (a moment's wait is not said) and made first with the next one once
// the file has stood a few seconds.
TEST_F(ProfileIni, AFileChangedBeforeTheReplaceIsReadAgainOrLeftWithARedLine)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=1\r\n");
    // The script adds a section of its own at the first compare.
    int calls = 0;
    plat::SetProfileBeforeReplaceHook([&](const std::string& at) {
        if (at == native && ++calls == 1)
            std::ofstream(native, std::ios::binary | std::ios::app) << "[Script]\r\nnew=1\r\n";
    });
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "mine", "2", file));
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=1\r\nmine=2\r\n[Script]\r\nnew=1\r\n");
    EXPECT_EQ(calls, 2);
    {
        calls = 0;
        plat::ProfileWriteBatch batch;
        plat::WritePrivateProfileString("A", "batched", "3", file);
    }
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=1\r\nmine=2\r\nbatched=3\r\n[Script]\r\nnew=1\r\n[Script]\r\nnew=1\r\n")
        << "a batch too";

    // Changed at every try: cut short to nothing, or rewritten.
    for (const bool toNothing : {true, false}) {
        SCOPED_TRACE(toNothing ? "cut to nothing" : "rewritten");
        WriteFile(native, "[A]\r\nk=1\r\n");
        calls = 0;
        plat::SetProfileBeforeReplaceHook([&](const std::string& at) {
            if (at != native)
                return;
            ++calls;
            WriteFile(native, toNothing ? "" : "[A]\r\nk=" + std::to_string(calls) + "\r\n");
        });
        logged.clear();
        notes.clear();
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "mine", "2", file)) << "kept";
        EXPECT_EQ(ReadFile(native), toNothing ? "" : "[A]\r\nk=" + std::to_string(calls) + "\r\n");
        EXPECT_GE(calls, 1);
        EXPECT_EQ(plat::ProfileKeptChanges(file), 1u);
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "more", "3", file));
        EXPECT_EQ(plat::ProfileKeptChanges(file), 2u);
        EXPECT_TRUE(KeptLines().empty()) << KeptLines()[0];
        EXPECT_TRUE(logged.empty()) << logged.front();
        // The writer is done: the next change makes the kept ones first. An
        // emptied file that stays so has lost [A]: the kept changes of [A]
        // are dropped, in red.
        plat::SetProfileBeforeReplaceHook({});
        PassAMinute();  // an emptied file is whole once it has stayed so
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "last", "4", file));
        EXPECT_EQ(ReadFile(native), toNothing ? "[A]\r\nlast=4\r\n"
                                              : "[A]\r\nk=" + std::to_string(calls) +
                                                    "\r\nmine=2\r\nmore=3\r\nlast=4\r\n");
        EXPECT_EQ(plat::ProfileKeptChanges(file), 0u);
        EXPECT_EQ(logged.size(), toNothing ? 2u : 0u);
        for (const std::string& line : logged)
            EXPECT_NE(line.find("a kept change is dropped, [A] m"), std::string::npos) << line;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename(), "t.ini") << "no temporary file left";
}

// The replace is judged at the moment it is made, not only at the compare
// just before it: a file renamed aside in between (the script's save, or a
// reader that takes the file away for a moment) is not made anew under its
// name, where its return would put it back over the change; a file put in
// its place is not replaced; a file read as missing is not replaced by one
// that came; a file written where it lies is not replaced. Each leaves the
// file as the other program left it, and says the write is to be made again.
TEST_F(ProfileIni, AReplaceFindsTheFileItReadAtItsMoment)
{
    const std::string native = dir / "t.ini", aside = dir / "t.ini.aside";
    struct Case {
        const char* what;
        bool readExists;
        std::function<void()> meanwhile;  // another program, between the compare and the replace
        const char* after;                // the file then ("" missing)
    } cases[] = {
        {"renamed aside", true, [&] { std::filesystem::rename(native, aside); }, ""},
        {"replaced by another file", true,
         [&] {
             WriteFile(aside, "[Other]\r\n");
             std::filesystem::rename(aside, native);
         },
         "[Other]\r\n"},
        {"made where none was", false, [&] { WriteFile(native, "[Came]\r\n"); }, "[Came]\r\n"},
        // A program that writes the file where it lies (same file, new bytes):
        // what it wrote stays, at a size of its own or at the same size.
        {"rewritten in place", true, [&] { std::ofstream(native, std::ios::binary) << "[A]\r\nk=1\r\nx=0\r\n"; },
         "[A]\r\nk=1\r\nx=0\r\n"},
        {"rewritten in place at its size", true,
         [&] {
             std::fstream f(native, std::ios::in | std::ios::out | std::ios::binary);
             f << "[A]\r\nk=7\r\n";
         },
         "[A]\r\nk=7\r\n"},
        {"as read", true, [] {}, "[A]\r\nk=2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(native);
        std::filesystem::remove(aside);
        if (c.readExists) {
            WriteFile(native, "[A]\r\nk=1\r\n");
            // Written a while ago: a write now has another time, however fine the clock.
            const struct timespec ago[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), ago, 0), 0);
        }
        // The folder as the program lists it by Windows names (watched).
        EXPECT_EQ(plat::PathExists(file), c.readExists);
        struct stat read {};
        if (c.readExists) {
            ASSERT_EQ(stat(native.c_str(), &read), 0);
        }
        plat::AtomicFileWrite write;
        ASSERT_TRUE(plat::BeginNativeFileAtomic(native, "[A]\r\nk=2\r\n", write));
        write.replaces = plat::ReplacedFile{c.readExists, uint64_t(read.st_dev), uint64_t(read.st_ino),
                                            int64_t(read.st_size), read.st_mtim};
        std::string error;
        const bool asRead = std::string(c.what) == "as read";
        EXPECT_EQ(plat::FinishNativeFileAtomic(write, &error, [&] {
                      c.meanwhile();
                      return true;  // as the compare found it a moment before
                  }),
                  asRead)
            << error;
        EXPECT_EQ(write.changedMeanwhile, !asRead);
        EXPECT_EQ(std::filesystem::exists(native) ? ReadFile(native) : std::string(), c.after);
        EXPECT_EQ(plat::PathExists(file), *c.after != 0) << "the Windows name as the disk has it";
        if (std::string(c.what) == "renamed aside") {
            EXPECT_EQ(ReadFile(aside), "[A]\r\nk=1\r\n") << "what the other program took away is as it was";
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "t.ini" || name == "t.ini.aside") << name << ": no temporary file left";
        }
    }
}

// A file that does not end in a line end may be being written: its cut last
// section is not read, and nothing is written into it until it is whole;
// the changes asked for meanwhile are kept (reads see them) and made first
// with the next one once the file has stood a few seconds whole.
TEST_F(ProfileIni, ACutFileIsNeitherReadAsSectionsNorWritten)
{
    struct Case {
        std::string text;
        std::size_t whole;
    } cases[] = {
        {"", 0},
        {"[A]\r\nk=1\r\n", 10},
        {"[A]\r\nk=1\r", 9},
        {"[A]\r\nk=1\r\n[B]\r\nk=", 10},
        {"[A]\r\nk=1\r\n[B", 10},
        {"[A]\r\nk=1\r\n  [B]\r\n\r\nk=2", 10},
        {"[A]\r\nk=1", 0},
        {"k=1\r\nj", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::ProfileWholeLength(c.text), c.whole) << c.text;

    const std::string native = dir / "t.ini";
    const std::string cut = "[A]\r\nk=1\r\n[B]\r\nstatus=DOWNLOA";
    WriteFile(native, cut);
    EXPECT_EQ(plat::ProfileSectionNames(file), std::vector<std::string>{"A"});
    EXPECT_EQ(Get("B", "status", "none"), "none");
    logged.clear();
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
    EXPECT_TRUE(plat::WritePrivateProfileString("B", nullptr, nullptr, file));
    {
        plat::ProfileWriteBatch batch;
        plat::WritePrivateProfileString("A", "j", "3", file);
        EXPECT_TRUE(batch.Flush());
    }
    EXPECT_EQ(ReadFile(native), cut);
    EXPECT_EQ(plat::ProfileKeptChanges(file), 3u);
    EXPECT_EQ(Get("A", "k") + Get("A", "j"), "23") << "reads see the kept changes";

    // The removal of [B], which the program never read, takes nothing: it is
    // dropped and said, and [B] stays as the other program wrote it.
    WriteFile(native, cut + "DING\r\n");
    EXPECT_EQ(Get("B", "status", "none"), "DOWNLOADING");
    passed += std::chrono::seconds(6);  // whole, and left so a few seconds
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "n", "4", file));
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=2\r\nj=3\r\nn=4\r\n[B]\r\nstatus=DOWNLOADING\r\n")
        << "the kept changes first, in order";
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("a kept change is dropped, [B] deleted: another program wrote [B]"), std::string::npos)
        << logged[0];
    logged.clear();

    // A file the program has just seen emptied (the script may have just cut
    // it) is not written either, until it has stayed so: then [A] is gone,
    // and the change kept for it is dropped.
    WriteFile(native, "");
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "3", file));
    EXPECT_EQ(ReadFile(native), "");
    PassAMinute();
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "j", "5", file));
    EXPECT_EQ(ReadFile(native), "[A]\r\nj=5\r\n");
    EXPECT_TRUE(KeptLines().empty()) << KeptLines()[0];
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("a kept change is dropped, [A] k=3: another program removed or renamed [A]"),
              std::string::npos)
        << logged[0];
    for (const std::string& line : AllLines())
        EXPECT_EQ(line.find("another program was writing it"), std::string::npos) << line;
}

// Two kept changes of one key, the second read with the first laid over the
// file: when another program changes the key meanwhile and the first is
// dropped, the second was read against a value never on disk and is dropped
// too, even where the other program wrote what the first would have (a
// status set Off and On again by this program, Off by the script). Reads
// show what will be made. A key whose kept change was dropped is counted.
TEST_F(ProfileIni, AKeptChangeReadOverADroppedOneOfItsKeyIsDroppedToo)
{
    const std::string native = dir / "t.ini";
    struct Case {
        const char* script;  // what the script writes in [A] meanwhile ("": nothing)
        const char* after;   // [A] status once the kept changes are made
        std::size_t drops;
    } cases[] = {
        {"Off", "Off", 2},
        {"Paused", "Paused", 2},
        {"", "On", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("the script writes ") + c.script);
        const std::string cut = "[A]\r\nstatus=On\r\nk=1\r\n[B]\r\nx=DOWNLOA";
        WriteFile(native, cut);
        const uint64_t before = plat::ProfileKeyDrops("A", "status", file);
        logged.clear();
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "status", "Off", file));
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "status", "On", file));
        EXPECT_EQ(plat::ProfileKeptChanges(file), 2u);
        const std::string status = *c.script ? c.script : "On";
        WriteFile(native, "[A]\r\nstatus=" + status + "\r\nk=1\r\n[B]\r\nx=DOWNLOADING\r\n");
        EXPECT_EQ(Get("A", "status"), c.after) << "reads show what will be made";
        passed += std::chrono::seconds(6);  // whole, and left so a few seconds
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
        EXPECT_EQ(ReadFile(native),
                  std::string("[A]\r\nstatus=") + c.after + "\r\nk=2\r\n[B]\r\nx=DOWNLOADING\r\n");
        EXPECT_EQ(plat::ProfileKeyDrops("A", "status", file) - before, c.drops);
        EXPECT_EQ(plat::ProfileKeyDrops("A", "k", file), 0u);
        ASSERT_EQ(logged.size(), c.drops);
        for (const std::string& line : logged)
            EXPECT_NE(line.find(std::string("another program changed status in [A] from On to ") + c.script),
                      std::string::npos)
                << line;
        EXPECT_EQ(plat::ProfileKeptChanges(file), 0u);
    }
}

// A last line without a line end is cut while a writer may be at it: until
// the file has stood unchanged a minute by its disk's clock (its modified
// time against "now" as that disk tells it), however far the program's own
// clock runs on; where its stamp is ahead of the disk's clock, until the
// program has itself watched it that long. A file saved long before is whole
// at once. Its last section is read then, and the next write adds the line
// end. An empty file is whole at once.
TEST_F(ProfileIni, ALastLineWithoutALineEndIsWholeOnceNoWriterCanBeAtIt)
{
    using std::chrono::seconds;
    const std::string native = dir / "t.ini";
    const std::string text = "[A]\r\nk=1\r\n[B]\r\nstatus=DONE";
    struct Case {
        const char* name;
        std::string text;
        seconds ago;  // by the disk's clock
        bool wholeAtOnce;
        bool wholeByWatch;  // once the program has watched it a minute
    } cases[] = {
        {"saved ten minutes ago (before the start)", text, seconds(600), true, true},
        {"saved a year ago", text, seconds(365 * 86400), true, true},
        {"cut mid-line 25 s ago", text, seconds(25), false, false},
        {"changed a second ago", text, seconds(1), false, false},
        {"stamped an hour ahead of its disk", text, seconds(-3600), false, true},
        {"empty, an hour ago", "", seconds(3600), true, true},
        {"empty, an hour ahead", "", seconds(-3600), true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = native + std::to_string(n++);
        const std::string name = plat::WindowsPath(path);
        WriteFile(path, c.text);
        DateBack(path, c.ago);
        logged.clear();
        notes.clear();
        const bool hasB = !c.text.empty();
        auto readsB = [&] { return plat::ProfileGetString("B", "status", "none", name) == "DONE"; };
        auto whole = [&] {
            return (c.text.empty() || plat::SharedFileSettled(name)) &&
                   plat::ProfileReadableLength(c.text, name) == c.text.size();
        };
        EXPECT_EQ(readsB(), hasB && c.wholeAtOnce);
        EXPECT_EQ(whole(), c.wholeAtOnce);
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "mine", "2", name));
        EXPECT_EQ(plat::ProfileKeptChanges(name), c.wholeAtOnce ? 0u : 1u);
        if (!c.wholeAtOnce) {
            EXPECT_EQ(ReadFile(path), c.text);
            passed += seconds(59);
            EXPECT_FALSE(readsB()) << "not before it has stood a minute";
            EXPECT_TRUE(plat::WritePrivateProfileString("A", "mine", "2", name));
            EXPECT_EQ(ReadFile(path), c.text);
            passed += seconds(600);  // the program's clock runs on (or steps) far ahead; unchanged all the while
            EXPECT_EQ(readsB(), c.wholeByWatch);
            EXPECT_EQ(whole(), c.wholeByWatch);
            if (!c.wholeByWatch) {
                EXPECT_TRUE(plat::WritePrivateProfileString("A", "mine", "2", name));
                EXPECT_EQ(ReadFile(path), c.text) << "not acted on by the program's clock alone";
                DateBack(path, seconds(61));  // a minute by the disk's clock
                EXPECT_TRUE(whole());
                EXPECT_TRUE(readsB());
                passed += seconds(6);  // (setting its times was a change: kept changes wait a few seconds)
            }
            EXPECT_TRUE(plat::WritePrivateProfileString("A", "more", "3", name));
        }
        const std::string mine = c.wholeAtOnce ? "mine=2\r\n" : "mine=2\r\nmore=3\r\n";
        EXPECT_EQ(ReadFile(path), hasB ? "[A]\r\nk=1\r\n" + mine + "[B]\r\nstatus=DONE\r\n" : "[A]\r\n" + mine);
        for (const std::string& line : logged)
            EXPECT_NE(line.find("the last section is not read yet"), std::string::npos) << line;
        for (const std::string& line : AllLines())
            EXPECT_EQ(line.find("another program was writing it"), std::string::npos) << line;
    }

    // Changed a second ago and cut mid-line: not whole, whatever the wait
    // before it is completed; whole once completed.
    const std::string cut = "[A]\r\nk=1\r\n[B]\r\nstatus=DOWNLO";
    WriteFile(native, cut);
    DateBack(native, seconds(1));
    for (int look = 0; look < 3; ++look) {
        EXPECT_EQ(plat::ProfileSectionNames(file), std::vector<std::string>{"A"});
        EXPECT_EQ(plat::ProfileReadableLength(cut, file), std::size_t(10));
        EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
        EXPECT_EQ(plat::ProfileKeptChanges(file), std::size_t(look + 1)) << "kept, not written";
        passed += seconds(25);
        WriteFile(native, cut);  // written again, now or stamped ahead of its disk's clock
        DateBack(native, seconds(look % 2 ? -3600 : 1));
    }
    EXPECT_EQ(ReadFile(native), cut);
    WriteFile(native, cut + "ADING\r\n");
    EXPECT_EQ(plat::ProfileGetString("B", "status", "none", file), "DOWNLOADING");
    passed += seconds(6);  // the writer has left it a few seconds
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "j", "3", file));
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=2\r\nj=3\r\n[B]\r\nstatus=DOWNLOADING\r\n");
}

// The line that a file's last section is not read yet is said once while the
// file stays cut short, however often it is read, dated or written on
// without its line end; once the file is whole, a later cut is said again.
TEST_F(ProfileIni, ALastSectionNotReadYetIsSaidOnceUntilTheFileIsWhole)
{
    using std::chrono::seconds;
    const std::string native = dir / "t.ini";
    const std::string cut = "[A]\r\nk=1\r\n[B]\r\nstatus=DOWNLO";
    const auto said = [&] {
        return std::count_if(logged.begin(), logged.end(), [](const std::string& l) {
            return l.find("the last section is not read yet") != std::string::npos;
        });
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first cut" : "cut again after it was whole");
        logged.clear();
        WriteFile(native, cut);
        for (int change = 0; change < 3; ++change) {
            if (change == 1)
                WriteFile(native, cut + "AD");  // written on, still without its line end
            if (change == 2)
                DateBack(native, seconds(-3600));
            for (int look = 0; look < 3; ++look) {
                EXPECT_EQ(plat::ProfileSectionNames(file), std::vector<std::string>{"A"});
                passed += seconds(2);  // past a writer's moment at the last look, short of the settle time
            }
        }
        EXPECT_EQ(said(), 1);
        WriteFile(native, cut + "ADING\r\n");
        EXPECT_EQ(plat::ProfileGetString("B", "status", "none", file), "DOWNLOADING");
        EXPECT_EQ(said(), 1) << "nothing said of the whole file";
    }
}

// A file no other program writes (the start-up file that users edit by
// hand) is read and written whole even without a last line end.
TEST_F(ProfileIni, AFileOnlyOursNeedsNoLastLineEnd)
{
    const std::string native = dir / "own.ini";
    const std::string own = plat::WindowsPath(native);
    const std::string edited = "[Drives]\r\nC=/x\r\n[Web]\r\nUpdateAddress=http://u/";
    WriteFile(native, edited);
    plat::MarkProfileOnlyOurs(own);
    EXPECT_EQ(plat::ProfileGetString("Web", "UpdateAddress", "none", own), "http://u/");
    EXPECT_EQ(plat::ProfileReadableLength(edited, own), edited.size());
    EXPECT_EQ(plat::ProfileReadableLength(edited, file), std::size_t(16));
    EXPECT_TRUE(plat::WritePrivateProfileString("Drives", "D", "/y", own));
    EXPECT_EQ(plat::ProfileGetString("Web", "UpdateAddress", "none", own), "http://u/");
    EXPECT_EQ(plat::ProfileGetString("Drives", "D", "none", own), "/y");
}

// A rewrite keeps the file's owner, group and mode: the script's user can
// still write its own file. A program that may not give the new file that
// owner leaves the file as it is and says why.
TEST_F(ProfileIni, ARewriteKeepsTheOwnerGroupAndModeOfAnotherUsersFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    const std::string native = dir / "t.ini";
    WriteFile(native, "[A]\r\nk=1\r\n");
    ASSERT_EQ(chown(native.c_str(), 12345, 12346), 0);
    ASSERT_EQ(chmod(native.c_str(), 0640), 0);
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "k", "2", file));
    {
        plat::ProfileWriteBatch batch;
        plat::WritePrivateProfileString("A", "j", "3", file);
    }
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=2\r\nj=3\r\n");
    struct stat st {};
    ASSERT_EQ(stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(12345));
    EXPECT_EQ(st.st_gid, gid_t(12346));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));

    // As another user who may write the file and its folder, but not give
    // a file to its owner.
    ASSERT_EQ(chmod(native.c_str(), 0666), 0);
    ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(64);
        const bool written = plat::WritePrivateProfileString("A", "k", "4", file);
        const bool said = plat::LastProfileWriteError().find("cannot keep its owner 12345 and group 12346") !=
                          std::string::npos;
        _exit(written ? 1 : !said ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced; 2: no reason given";
    EXPECT_EQ(ReadFile(native), "[A]\r\nk=2\r\nj=3\r\n");
    ASSERT_EQ(stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(12345));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename(), "t.ini") << "no temporary file left";
}

// The command file is appended to only when it is a plain file, and the
// open never waits (a pipe without a reader, a lease).
TEST_F(ProfileIni, AnAppendTakesOnlyAPlainFileAndNeverWaits)
{
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder");
    for (const std::string& native : {pipe, dir / "folder"}) {
        SCOPED_TRACE(native);
        EXPECT_FALSE(plat::AppendToSharedFile(plat::WindowsPath(native), "NBTC_ReloadTriggers\r\n"));
        EXPECT_NE(plat::LastProfileWriteError().find("not a plain file"), std::string::npos)
            << plat::LastProfileWriteError();
    }
}

// At the program's end the changes still kept are made where the file
// allows it now, and the rest are named in red as dropped.
TEST_F(ProfileIni, ChangesStillKeptAtTheEndAreMadeOrNamedAsDropped)
{
    const std::string a = dir / "a.ini", b = dir / "b.ini";
    WriteFile(a, "[A]\r\nk=1");  // both just written without a last line end
    WriteFile(b, "[B]\r\nk=1");
    EXPECT_TRUE(plat::WritePrivateProfileString("A", "mine", "1", plat::WindowsPath(a)));
    EXPECT_TRUE(plat::WritePrivateProfileString("B", "mine", "1", plat::WindowsPath(b)));
    EXPECT_EQ(plat::ProfileKeptChanges(), 2u);
    WriteFile(a, "[A]\r\nk=12\r\n");  // finished
    logged.clear();
    plat::StopProfileWriter();
    EXPECT_EQ(ReadFile(a), "[A]\r\nk=12\r\nmine=1\r\n");
    EXPECT_EQ(ReadFile(b), "[B]\r\nk=1");
    EXPECT_EQ(plat::ProfileKeptChanges(), 0u);
    int dropped = 0;
    for (const std::string& line : logged) {
        EXPECT_EQ(line.find("a.ini"), std::string::npos) << line;
        dropped += line.find("b.ini: 1 kept change is dropped") != std::string::npos;
    }
    EXPECT_EQ(dropped, 1);
    PassAMinute();
    DateBack(b, std::chrono::seconds(61));
    EXPECT_TRUE(plat::WritePrivateProfileString("B", "other", "2", plat::WindowsPath(b)));
    EXPECT_EQ(ReadFile(b), "[B]\r\nk=1\r\nother=2\r\n") << "what was dropped stays dropped";
}
