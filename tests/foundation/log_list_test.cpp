/*
 * Checks the log from end to end: the text an entry stores, the coloured line with its time stamp,
 * the cap on the list and the message posted to a view sink when a line is added. The fixture sets
 * fixed locale pictures and empties the global list around each test, because both are
 * process-wide state on which stamps and counts depend. RemoveHead takes the oldest entry out, so
 * reading an entry also consumes it. Tests outside the fixture that change the pictures put them
 * back themselves.
 */
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/PlatformLog.h"
#include "foundation/ViewSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Builds a time from local calendar fields, as the stamps show local time. std::tm counts years
// from 1900 and months from 0, so March 2024 goes in as 124 and 2.
std::time_t LocalTime(int year, int month, int day, int h, int m, int s)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // -1 lets mktime find out whether daylight saving applies; a fixed 0 or 1 could shift the
    // hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Keeps sent and posted messages apart, so a test can tell a call that would wait for the window
// from one that does not.
class RecordingSink : public ViewSink {
public:
    std::vector<ViewMessage> sent, posted;
    intptr_t Send(const ViewMessage& m) override { sent.push_back(m); return 0; }
    void Post(const ViewMessage& m) override { posted.push_back(m); }
    void UpdateAllViews(int, const std::string&) override {}
};

class LogListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLocalePictures("dd.MM.yyyy", "HH:mm:ss");
        GetLogList().RemoveAll();
    }
    void TearDown() override
    {
        // The sink is a local of the test body and is gone by now, so the global pointer to it
        // must not outlast the test.
        SetViewSink(nullptr);
        GetLogList().RemoveAll();
    }
};

}  // namespace

TEST_F(LogListTest, AddTextIgnoresEmptyAndCutsPast750)
{
    CLogList list;
    list.AddText("");
    EXPECT_TRUE(list.IsEmpty());

    // The limit counts the characters kept, not the dots: 750 pass whole, while 751 become 750
    // plus three dots.
    struct Case { std::size_t length; std::string expectedText; };
    const Case cases[] = {
        {750, std::string(750, 'a')},
        {751, std::string(750, 'a') + "..."},
        {5000, std::string(750, 'a') + "..."},
    };
    for (const auto& c : cases) {
        list.AddText(std::string(c.length, 'a'));
        auto entry = list.RemoveHead();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->GetText(), c.expectedText) << c.length;
        EXPECT_EQ(entry->GetLine().substr(entry->GetLine().size() - c.expectedText.size()), c.expectedText);
    }
}

TEST_F(LogListTest, ControlCharactersFromOutsideAreShownEscapedOnTheirOwnLine)
{
    CLogList list;
    struct Case { std::string text, expected; };
    // The literals are split after \x03 because a hex escape swallows every hex digit that follows
    // it. The explicit length 3 keeps the zero byte, at which the string would otherwise end.
    const Case cases[] = {
        // A plug-in's answer or a name that would end its line and start a
        // green "Checked collection" line of its own.
        {"answer\r\n\x03" "03Checked collection Cars\x03",
         "answer\\x0D\\x0A\x03" "03Checked collection Cars\x03"},
        {std::string("a\0b", 3) + "\rc\nd", "a\\x00b\\x0Dc\\x0Ad"},
        {"bell\x07 esc\x1B[31m del\x7F", "bell\\x07 esc\\x1B[31m del\\x7F"},
        // The program's own colour codes and TABs stay; 8-bit text too.
        {"\t\x03" "04caf\xE9\x03", "\t\x03" "04caf\xE9\x03"},
    };
    for (const auto& c : cases) {
        list.AddText(c.text);
        auto entry = list.RemoveHead();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->GetText(), c.expected);
        EXPECT_EQ(entry->GetLine().find_first_of("\r\n"), std::string::npos);
    }
    // The cut applies to the escaped text, so a line stays within bounds.
    list.AddText(std::string(400, '\n'));
    // Each newline is escaped to four characters, so 400 of them make 1600; the cut leaves 750
    // plus three dots, 753.
    EXPECT_EQ(list.RemoveHead()->GetText().size(), 753u);
}

TEST_F(LogListTest, KeepsAtMostTenThousandDroppingTheOldest)
{
    CLogList list;
    for (int i = 0; i <= 10000; ++i)
        list.AddText("line " + std::to_string(i));
    EXPECT_EQ(list.GetCount(), 10000u);
    EXPECT_EQ(list.RemoveHead()->GetText(), "line 1");
}

TEST_F(LogListTest, LineIsColouredStampTwoBlanksAndText)
{
    // 5 March (odd day): teal; 4 March (even): orange.
    CLogEntry odd("\x03" "04failed\x03", LocalTime(2024, 3, 5, 14, 7, 9));
    // The two digits after \x03 are the colour and the date follows directly: 1005.03.2024 is
    // colour 10 and then 05.03.2024.
    EXPECT_EQ(odd.GetLine(), "\x03" "1005.03.2024 - 14:07:09\x03  \x03" "04failed\x03");
    CLogEntry even("hello", LocalTime(2024, 3, 4, 9, 0, 0));
    EXPECT_EQ(even.GetLine(), "\x03" "0704.03.2024 - 09:00:00\x03  hello");
    CLogEntry third("x", LocalTime(2024, 3, 3, 9, 0, 0));
    EXPECT_EQ(third.GetStampText().substr(0, 3), "\x03" "10");
}

TEST_F(LogListTest, StampIsOnlyTheSeparatorWithoutLocaleFormats)
{
    SetLocalePictures("", "");
    CLogEntry entry("x", LocalTime(2024, 3, 4, 9, 0, 0));
    EXPECT_EQ(entry.GetLine(), "\x03" "07 - \x03  x");
}

TEST(LocaleFormats, PicturesConvertToTimeDirectives)
{
    struct Case { const char* picture; const char* expected; };
    // A 12-hour picture gains %p even without tt, since 02 alone could be morning or afternoon.
    const Case times[] = {
        {"HH:mm:ss", "%H:%M:%S"},
        {"h:mm:ss tt", "%I:%M:%S %p"},
        {"hh.mm.ss", "%I.%M.%S %p"},
        {"H:mm", "%H:%M"},
        {"", ""},
    };
    for (const auto& c : times)
        EXPECT_EQ(ConvertTimePicture(c.picture), c.expected) << c.picture;
    // One or two letters for day or month give the same two-digit directive, and MMM becomes the
    // month number too, not its name.
    const Case dates[] = {
        {"dd.MM.yyyy", "%d.%m.%Y"},
        {"M/d/yyyy", "%m/%d/%Y"},
        {"yyyy-MM-dd", "%Y-%m-%d"},
        {"d/M/yy", "%d/%m/%y"},
        {"dd-MMM-yyyy", "%d-%m-%Y"},
        {"dd.MM", "%d.%m"},
    };
    for (const auto& c : dates)
        EXPECT_EQ(ConvertDatePicture(c.picture), c.expected) << c.picture;

    SetLocalePictures("M/d/yyyy", "h:mm:ss tt");
    EXPECT_EQ(GetDateTimeFormat(), "%m/%d/%Y - %I:%M:%S %p");
    EXPECT_EQ(GetTimeDateFormat(), "%I:%M:%S %p %m/%d/%Y");
    EXPECT_EQ(GetDateSlashTimeFormat(), "%m/%d/%Y/%I:%M:%S %p");
    EXPECT_EQ(LocaleDatePicture(), "M/d/yyyy");
    SetLocalePictures("dd.MM.yyyy", "HH:mm:ss");
}

TEST_F(LogListTest, AddLogLineNotifiesTheViewOnlyWhileASinkIsSetWithoutWaitingForIt)
{
    AddLogLine("no view yet");
    EXPECT_EQ(GetLogList().GetCount(), 1u);

    RecordingSink sink;
    SetViewSink(&sink);
    AddLogLine("with view", "Beach 12");
    EXPECT_TRUE(sink.sent.empty());
    ASSERT_EQ(sink.posted.size(), 1u);
    EXPECT_EQ(sink.posted[0].msg, 0x8004u);
    EXPECT_EQ(sink.posted[0].wParam, 13u);
    EXPECT_EQ(sink.posted[0].lParam, 0);
    EXPECT_EQ(sink.posted[0].collection, "Beach 12");
    EXPECT_EQ(GetLogList().GetCount(), 2u);
}

TEST_F(LogListTest, PlatformReportsArePostedNeverSent)
{
    // The platform reports while it may hold a file lock: waiting for the
    // window thread there could dead-lock.
    RecordingSink sink;
    SetViewSink(&sink);
    InstallPlatformLog();
    plat::Log("a settings file could not be written");
    EXPECT_TRUE(sink.sent.empty());
    ASSERT_EQ(sink.posted.size(), 1u);
    EXPECT_EQ(sink.posted[0].msg, 0x8004u);
    ASSERT_EQ(GetLogList().GetCount(), 1u);
    EXPECT_NE(GetLogList().RemoveHead()->GetText().find("could not be written"), std::string::npos);
}

TEST_F(LogListTest, ManyThreadsAddWhileTheWindowThreadDrains)
{
    CLogList list;
    // Fewer lines in all than the list's cap, so none may be dropped however
    // far the drainer falls behind.
    constexpr int kThreads = 8, kLines = 1000;
    static_assert(kThreads * kLines < CLogList::kMaxEntries);
    std::atomic<bool> done{false};
    // Needs no atomic: only the drainer writes it, and the main thread reads it after joining the
    // drainer.
    std::size_t drained = 0;
    std::thread drainer([&] {
        // The order of the two tests matters. Once done reads true no writer is left, so a list
        // found empty after that stays empty and the drainer can stop; while done is false an
        // empty list only means that the writers are slower.
        while (!done.load() || !list.IsEmpty())
            while (auto e = list.RemoveHead()) {
                EXPECT_FALSE(e->GetLine().empty());
                ++drained;
            }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                list.AddText("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& w : writers)
        w.join();
    // Set only after all writers are joined; any earlier, the drainer could meet a briefly empty
    // list and leave lines behind.
    done = true;
    drainer.join();
    EXPECT_EQ(drained, std::size_t(kThreads * kLines));
}

TEST(LocaleFormats, SystemLocalePicturesAreReadAndConverted)
{
    const char* old = std::getenv("LC_ALL");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("LC_ALL", "C", 1);
    ASSERT_TRUE(InitLocaleFormats());
    EXPECT_EQ(LocaleDatePicture(), "MM/dd/yy");
    EXPECT_EQ(GetDateTimeFormat(), "%m/%d/%y - %H:%M:%S");
    // The environment belongs to the whole process, so the old state comes back, and a variable
    // that was unset is unset again rather than left empty.
    if (old)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    SetLocalePictures("dd.MM.yyyy", "HH:mm:ss");
}
