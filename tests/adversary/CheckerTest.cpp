// The adversary's checker against disk states made to fail it: each case
// lays out a small collection as a run could leave it, with the harness's
// record of what was asked, and says whether the checker must flag it.
#include "tests/adversary/Checker.h"
#include "tests/adversary/FaultDriver.h"
#include "tests/adversary/Helpers.h"
#include "tests/ui/IrcFolderMaker.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace adv {
namespace {

const std::string kA1 = "a1 bytes of the first picture", kA2 = "a2 bytes of the second picture, longer";

// One record, ALPHA, with two listed files; its folder at the start
// (collections/Alpha), a move's target (moved/Alpha_1), and what the test
// puts where.
class CheckerCase : public Checker, public ::testing::Test {
protected:
    void SetUp() override
    {
        static int n = 0;
        work = fs::temp_directory_path() / ("checker" + std::to_string(getpid()) + "_" + std::to_string(n++));
        irc = work / "irc";
        trigger = irc / "triggers" / "Sample.trg";
        start = irc / "collections" / "Alpha";
        target = irc / "moved" / "Alpha_1";
        list = irc / "lists" / "Alpha.csv";
        std::string rows;
        for (const auto& [name, bytes] : {std::pair{"a1.jpg", kA1}, std::pair{"a2.jpg", kA2}}) {
            const std::string hash = Hash(bytes);
            rows += std::string(name) + "," + hash.substr(hash.find(':') + 1) + "," + hash.substr(0, 8) + ",\\,\r\n";
            userFiles.push_back({"ALPHA", {"ALPHA"}, name, hash, bytes, 0, {}, false});
        }
        Put(list, rows);
    }
    void TearDown() override { fs::remove_all(work); }

    static void Put(const fs::path& p, const std::string& bytes)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // The trigger file as the run left it: ALPHA naming `folder`.
    void Names(const fs::path& folder)
    {
        Put(trigger, "[ALPHA]\r\nPath=" + ircmaker::Win(folder, true) + "\r\ncsv=" + ircmaker::Win(list) + "\r\n");
    }
    // The script renamed ALPHA to RENAMED1 at `seq`: the trigger file holds
    // RENAMED1 naming the files' folder, with `keys` ("k=v\r\n" lines).
    void RenamedByTheScript(const std::string& keys, int seq)
    {
        Put(start / "a1.jpg", kA1);
        Put(start / "a2.jpg", kA2);
        Put(trigger,
            "[RENAMED1]\r\nPath=" + ircmaker::Win(start, true) + "\r\ncsv=" + ircmaker::Win(list) + "\r\n" + keys);
        for (UserFile& f : userFiles)
            f.names.insert("RENAMED1");
        sectionsStart = {"ALPHA"};
        removed = {"ALPHA"};
        added = {"RENAMED1"};
        sectionMoves = {{"ALPHA", "RENAMED1", seq}};
    }
    // The end judged: whether a user's change is called lost.
    bool UserChangeLost()
    {
        CheckEnd();
        return std::any_of(faults.begin(), faults.end(),
                           [](const std::string& f) { return f.find("user's change") != std::string::npos; });
    }
    // A move of ALPHA to the target, asked at seq 5.
    void MoveAsked() { moveTargets["ALPHA"].push_back({target.string(), 5}); }
    std::vector<std::string> Judged()
    {
        CheckFiles(TakeInventory(work));
        return faults;
    }

    fs::path start, target, list;
};

std::string Joined(const std::vector<std::string>& all)
{
    std::string out;
    for (const std::string& f : all)
        out += f + "\n";
    return out;
}

// A record's folder is the one its Path= names now: a move said done whose
// record names the target, with a listed file still in the old folder, is a
// split collection; the same files all at the named folder are in place.
TEST_F(CheckerCase, FilesLieWhereTheRecordNamesItsFolderNow)
{
    struct Row {
        const char* name;
        bool a1AtTarget, a2AtTarget;
        bool namesTarget;
        bool faulty;
    } rows[] = {
        {"moved whole", true, true, true, false},
        {"taken back whole", false, false, false, false},
        {"split: one left in the old folder", true, false, true, true},
        {"moved, record still names the old folder", true, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(irc / "collections");
        fs::remove_all(irc / "moved");
        faults.clear();
        MoveAsked();
        Names(r.namesTarget ? target : start);
        Put((r.a1AtTarget ? target : start) / "a1.jpg", kA1);
        Put((r.a2AtTarget ? target : start) / "a2.jpg", kA2);
        const auto found = Judged();
        EXPECT_EQ(!found.empty(), r.faulty) << Joined(found);
        moveTargets.clear();
    }
}

// A folder its files were left in by an act that moves none (Setup given
// another folder) keeps them; a line saying the files moved to a target
// while the record kept another folder holds only where the record names a
// folder the user or the script gave it after that move was asked.
TEST_F(CheckerCase, ALineStandsInForNoPath)
{
    const fs::path given = irc / "setup" / "Alpha_2";
    MoveAsked();
    Names(given);
    Put(target / "a1.jpg", kA1);
    Put(target / "a2.jpg", kA2);
    lines.push_back("Move of ALPHA while its files moved to " + ircmaker::Win(target, true) + ": it keeps " +
                    ircmaker::Win(given, true));
    EXPECT_FALSE(Judged().empty()) << "no one gave ALPHA another folder: the line is not true of the trigger file";
    faults.clear();
    userKeys.push_back({{"trg:ALPHA", "PATH"}, {ircmaker::Win(given, true), 7}});
    EXPECT_TRUE(Judged().empty()) << Joined(faults);
}

// A check sets aside into Removed\<record>\ only what its list does not
// name whole: a listed, whole file there is taken from its collection; one
// another program appended to is not the listed file.
TEST_F(CheckerCase, ASetAsideFileIsNoneTheListNamesWhole)
{
    Names(start);
    Put(start / "a2.jpg", kA2);
    Put(irc / "Removed" / "ALPHA" / "a1.jpg", kA1);
    EXPECT_FALSE(Judged().empty()) << "a whole, listed file set aside";
    faults.clear();
    userFiles[0].hash = Hash(kA1 + kAppended);
    Put(irc / "Removed" / "ALPHA" / "a1.jpg", kA1 + kAppended);
    EXPECT_TRUE(Judged().empty()) << Joined(faults);
}

// The fault driver's judges hold a file set aside to the same rule: in
// Removed\<record>\ only what the list the record names does not name whole.
class JudgedHost : public FaultHost {
public:
    fs::path work, trigger;
    std::vector<File> files;
    std::vector<std::string> said;
    void FaultPump(std::chrono::milliseconds) override {}
    void FaultSay(const std::string& fault) override { said.push_back(fault); }
    std::vector<std::string> FaultLines() override { return {}; }
    fs::path FaultWork() override { return work; }
    fs::path FaultTrigger() override { return trigger; }
    CNimbarCheckDoc* FaultDoc() override { return nullptr; }
    std::vector<File> FaultFiles() override { return files; }
    std::set<std::string> FaultCopies() override { return {}; }
    bool FaultDeleted(const std::string&) override { return false; }
    bool FaultTrashOn() override { return false; }
    bool FaultQueueIdle() override { return true; }
    bool FaultIdle() override { return true; }
};

TEST_F(CheckerCase, TheFaultJudgesSetAsideNoneTheListNamesWhole)
{
    struct Row {
        const char* name;
        bool crash;     // the judge after a kill or a power cut, else after a refusal
        bool appended;  // another program appended to a1.jpg: not the listed file
        bool faulty;
    } rows[] = {
        {"refused: a whole, listed file set aside", false, false, true},
        {"refused: an appended file set aside", false, true, false},
        {"killed: a whole, listed file set aside", true, false, true},
        {"killed: an appended file set aside", true, true, false},
    };
    Names(start);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        JudgedHost host;
        host.work = work;
        host.trigger = trigger;
        const std::string a1 = r.appended ? kA1 + kAppended : kA1;
        host.files = {{"ALPHA", Hash(a1)}, {"ALPHA", Hash(kA2)}};
        fs::remove_all(irc / "Removed");
        Put(start / "a1.jpg", a1);
        Put(start / "a2.jpg", kA2);
        const auto step = [](const std::string& text) {
            Step s;
            std::string why;
            EXPECT_TRUE(ParseStep(text, s, why)) << why;
            return s;
        };
        if (r.crash)
            FaultCrashBefore(host, {step("user.f5 Alpha")});
        else
            FaultStep(host, step("fault.arm 100000 EIO"));
        fs::create_directories(irc / "Removed" / "ALPHA");
        fs::rename(start / "a1.jpg", irc / "Removed" / "ALPHA" / "a1.jpg");
        if (r.crash) {
            FaultCrashJudge(host, 0, 3);
        } else {
            FaultStep(host, step("fault.end"));
            FaultJudge(host);
        }
        EXPECT_EQ(!host.said.empty(), r.faulty) << Joined(host.said);
    }
}

// A change of the user's dropped for the script's value is excused only
// where the script's record shows that cause: its write of the key (or a
// rewrite of the whole file) after the user asked, or so shortly before
// that the program had not read it; a value written long before is one the
// program had read.
TEST_F(CheckerCase, ADropForTheScriptsValueNeedsTheScriptsWrite)
{
    const auto now = Clock::now();
    struct Row {
        const char* name;
        Clock::duration keyBefore;      // the script's write of Status=Off, before the user's change
        Clock::duration rewriteBefore;  // a rewrite of the whole trigger file (0: none)
        bool faulty;
    } rows[] = {
        {"written a moment before the change", std::chrono::seconds(1), {}, false},
        {"written long before the change", std::chrono::seconds(60), {}, true},
        {"written long before, the file rewritten a moment before", std::chrono::seconds(60),
         std::chrono::seconds(1), false},
        {"written and rewritten long before", std::chrono::seconds(60), std::chrono::seconds(50), true},
    };
    Put(start / "a1.jpg", kA1);
    Put(start / "a2.jpg", kA2);
    Put(trigger, "[ALPHA]\r\nPath=" + ircmaker::Win(start, true) + "\r\ncsv=" + ircmaker::Win(list) +
                     "\r\nStatus=Off\r\n");
    sectionsStart = {"ALPHA"};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        faults.clear();
        scriptKeys.clear();
        userKeys.clear();
        replaced.clear();
        lines.clear();
        scriptKeys[{"ALPHA", "STATUS"}] = KeyWrite{"Off", 2, now - r.keyBefore};
        if (r.rewriteBefore != Clock::duration{})
            replaced.push_back({now - r.rewriteBefore, trigger.string()});
        userKeys.push_back({{"trg:ALPHA", "STATUS"}, KeyWrite{"On", 5, now}});
        lines.push_back("Sample.trg: a kept change is dropped, another program changed Status in [ALPHA] from On "
                        "to Off");
        EXPECT_EQ(UserChangeLost(), r.faulty) << Joined(faults);
    }
}

// The same drop said under the name the record had then: the script renamed
// it after the line, and the change and the script's value went with it.
TEST_F(CheckerCase, ADropForTheScriptsValueIsSaidUnderTheNameTheRecordHadThen)
{
    const auto now = Clock::now();
    struct Row {
        const char* name;
        const char* line;
        bool faulty;
    } rows[] = {
        {"said under the former name",
         "Sample.trg: a kept change is dropped, another program changed Status in [ALPHA] from On to Off", false},
        {"said under the name it has now",
         "Sample.trg: a kept change is dropped, another program changed Status in [RENAMED1] from On to Off", false},
        {"said of another record", "Sample.trg: a kept change is dropped, another program changed Status in [BETA] "
                                   "from On to Off",
         true},
    };
    RenamedByTheScript("Status=Off\r\n", 7);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        faults.clear();
        lines = {r.line};
        scriptKeys = {{{"RENAMED1", "STATUS"}, KeyWrite{"Off", 2, now - std::chrono::seconds(1)}}};
        userKeys = {{{"trg:ALPHA", "STATUS"}, KeyWrite{"On", 5, now}}};
        EXPECT_EQ(UserChangeLost(), r.faulty) << Joined(faults);
    }
}

// A change dropped at a close "as the file did not end in a line end and had
// not stood unchanged for a minute" is excused only where the trigger file is
// so: cut, and written lately. So is a write handed to the writer that the
// close could not make ("not written"), which names its value too.
TEST_F(CheckerCase, ACloseDropForACutFileNeedsTheFileCutAndFresh)
{
    struct Row {
        const char* name;
        const char* end;  // what the file ends with after its last value
        int ageSeconds;   // its modified time, before now
        bool faulty;
    } rows[] = {
        {"cut, written a moment ago", "", 1, false},
        {"ends in a line end", "\r\n", 1, true},
        {"cut, written ten minutes ago", "", 600, true},
    };
    Put(start / "a1.jpg", kA1);
    Put(start / "a2.jpg", kA2);
    sectionsStart = {"ALPHA"};
    const std::string why = "the program closed before it could be written: the file did not end in a line end and "
                            "had not stood unchanged for a minute";
    const std::string said[] = {
        ircmaker::Win(trigger) + ": 1 kept change is dropped (" + why + "): [ALPHA] Path=\"" +
            ircmaker::Win(target, true) + "\"",
        ircmaker::Win(trigger) + ": [ALPHA] Count=2, [ALPHA] Path=" + ircmaker::Win(target, true) + " (31) not written (" +
            why + ")",
    };
    for (const std::string& line : said)
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + ": " + line);
            faults.clear();
            userKeys.clear();
            lines.clear();
            claims.clear();
            Put(trigger, "[ALPHA]\r\nPath=" + ircmaker::Win(start, true) + "\r\ncsv=" + ircmaker::Win(list) + r.end);
            const auto stamp = fs::file_time_type::clock::now() - std::chrono::seconds(r.ageSeconds);
            fs::last_write_time(trigger, stamp);
            userKeys.push_back({{"trg:ALPHA", "PATH"}, KeyWrite{ircmaker::Win(target, true), 5, Clock::now()}});
            closesAsked = {Clock::now()};
            lines.push_back(line);
            NoteClaim(0, lines.back());
            EXPECT_EQ(UserChangeLost(), r.faulty) << Joined(faults);
        }
}

// What a later command may leave in a key the script wrote, as that command
// was asked: Off only where it may leave the record Off; no report only
// where it may leave none; a report the record's default one or the one named.
TEST_F(CheckerCase, ACommandLeavesOnlyWhatItWasAskedFor)
{
    Put(irc / "reports" / "ALPHA.txt", "report");
    Put(irc / "away" / "Alpha.txt", "named report");
    Put(irc / "other" / "notes.txt", "another file");
    struct Row {
        const char* name;
        const char* key;
        Ask ask;
        std::string disk;
        bool mayLeave;
    } rows[] = {
        {"a check may leave Off", "STATUS", {9, true, false}, "Off", true},
        {"a move of an online record leaves no Off", "STATUS", {9, false, false}, "Off", false},
        {"an ask before the write leaves nothing", "STATUS", {3, true, false}, "Off", false},
        {"Delete offline reports leaves none", "REP", {9, false, true}, "", true},
        {"a report move of an online record leaves a report", "REP", {9, false, false}, "", false},
        {"a report move leaves the default report", "REP", {9, false, false},
         ircmaker::Win(irc / "reports" / "ALPHA.txt"), true},
        {"a report move leaves no other file", "REP", {9, false, false}, ircmaker::Win(irc / "other" / "notes.txt"),
         false},
    };
    const KeyWrite w{ircmaker::Win(irc / "away" / "Alpha.txt"), 5};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        asks.clear();
        asks[{"ALPHA", r.key}].push_back(r.ask);
        EXPECT_EQ(CommandMayLeave("ALPHA", r.key, w, r.disk), r.mayLeave);
    }
}

// A report the record names that is gone is lost unless the user deleted the
// offline reports of that record: under the name it has now, or under the one
// it had before the script renamed it (the key's clearing then finds its
// section gone, and the renamed record still names the report deleted).
TEST_F(CheckerCase, AReportGoneIsExcusedOnlyByTheUsersDeleteOfThatRecord)
{
    const fs::path report = irc / "reports" / "Alpha.txt";
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, long>> deleted;  // (as named then, when)
        bool faulty;
    } rows[] = {
        {"not deleted by the user", {}, true},
        {"deleted under its name now", {{"RENAMED1", 6}}, false},
        {"deleted, then renamed by the script", {{"ALPHA", 3}}, false},
        {"deleted for another record of the old name, after the rename", {{"ALPHA", 6}}, true},
    };
    RenamedByTheScript("Rep=" + ircmaker::Win(report) + "\r\n", 4);
    reportsSeen = {report.string()};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        faults.clear();
        reportsDeleted = r.deleted;
        CheckEnd();
        std::vector<std::string> gone;
        for (const std::string& f : faults)
            if (f.find("report gone") != std::string::npos)
                gone.push_back(f);
        EXPECT_EQ(!gone.empty(), r.faulty) << Joined(faults);
    }
}

// A list or report moved whose record could not name it, and whose way back
// was refused too, is not gone where the red line names the place it stays
// at, that place holds it whole, and the way back was truly refused.
TEST_F(CheckerCase, AMoveLeftWhereItWentIsExcusedOnlyByATrueLine)
{
    const fs::path away = irc / "away" / "Alpha.txt", moved = irc / "csv" / "Alpha.csv",
                   report = irc / "reports" / "ALPHA.txt";
    const std::string listBytes = ReadAll(list), reportBytes = "the report of ALPHA";
    const auto notMoved = [](const std::string& what, const std::string& name, const fs::path& at,
                             const fs::path& from) {
        return "\x03" "04The " + what + " of " + name + " is not moved: its record could not name it at " +
               ircmaker::Win(at) + " (Sample.trg: cannot create a temporary file: Transport endpoint is not "
                                   "connected); it could not be taken back to " +
               ircmaker::Win(from) + " and stays at " + ircmaker::Win(at);
    };
    struct Row {
        const char* name;
        std::string line;
        bool refused;         // the way back was truly refused
        std::string stays;    // what the place it stays at holds ("": nothing)
        const char* faulty;   // the fault's words ("": none)
    } rows[] = {
        {"the list stays where it went", notMoved("CSV", "ALPHA", moved, list), true, listBytes, ""},
        {"the list said to stay, nothing there", notMoved("CSV", "ALPHA", moved, list), true, "", "list gone"},
        {"the list said to stay, another file there", notMoved("CSV", "ALPHA", moved, list), true, "other",
         "list gone"},
        {"the list's way back not refused", notMoved("CSV", "ALPHA", moved, list), false, listBytes,
         "said not taken back"},
        {"said of another record", notMoved("CSV", "BETA", moved, list), true, listBytes, "list gone"},
        {"nothing said of the list", "", true, listBytes, "list gone"},
        {"the report stays where it went", notMoved("report", "ALPHA", report, away), true, reportBytes, ""},
        {"the report said to stay, nothing there", notMoved("report", "ALPHA", report, away), true, "",
         "report gone"},
        {"nothing said of the report", "", true, reportBytes, "report gone"},
    };
    sectionsStart = {"ALPHA"};
    Put(start / "a1.jpg", kA1);
    Put(start / "a2.jpg", kA2);
    fs::remove(list);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const bool ofReport = std::string(r.name).find("report") != std::string::npos;
        faults.clear();
        claims.clear();
        fs::remove(moved);
        fs::remove(report);
        // The record names the place the file left: the list there, or
        // the report away (its list in place).
        Put(trigger, "[ALPHA]\r\nPath=" + ircmaker::Win(start, true) + "\r\ncsv=" +
                         ircmaker::Win(ofReport ? moved : list) + "\r\nRep=" + ircmaker::Win(away) + "\r\n");
        Put(moved, listBytes);
        if (ofReport)
            fs::remove(away);
        else
            Put(away, reportBytes);
        lists = {{"ALPHA", Hash(listBytes)}};
        reportsSeen = {away.string()};
        if (!r.stays.empty())
            Put(ofReport ? report : moved, r.stays);
        else
            fs::remove(ofReport ? report : moved);
        lines = {r.line};
        if (!r.line.empty()) {
            NoteClaim(0, r.line);
            // (The run's fault plan, or a folder that refused it, made the
            // refusal true; here the folder is writable.)
            if (r.refused)
                claims[0].unwritable = true;
        }
        CheckEnd();
        std::vector<std::string> judged;
        for (const std::string& f : faults)
            if (f.find("gone") != std::string::npos || f.find("said not taken back") != std::string::npos)
                judged.push_back(f);
        if (*r.faulty == '\0')
            EXPECT_TRUE(judged.empty()) << Joined(faults);
        else
            EXPECT_TRUE(!judged.empty() && judged.front().find(r.faulty) != std::string::npos) << Joined(faults);
    }
}

// --- the harness's judges of time ------------------------------------------------------

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Threads that spin on the calling thread's CPU for `span`: the calling
// thread, spinning too, waits for it about as long as it runs.
struct Spinners {
    Spinners(int n, milliseconds span)
    {
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_getaffinity(0, sizeof was, &was);
        sched_setaffinity(0, sizeof one, &one);
        const auto end = Clock::now() + span;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this, end] {
                sched_setaffinity(0, sizeof one, &one);
                while (Clock::now() < end)
                    spins.fetch_add(1, std::memory_order_relaxed);
            });
        while (Clock::now() < end)
            spins.fetch_add(1, std::memory_order_relaxed);
    }
    ~Spinners()
    {
        for (std::thread& t : threads)
            t.join();
        sched_setaffinity(0, sizeof was, &was);
    }
    cpu_set_t one{}, was{};
    std::atomic<long> spins{0};
    std::vector<std::thread> threads;
};

// The window thread's hold as the program's: a wait on anything but a CPU
// counts whole; the harness's own work (a sync of every disk) and the time
// the thread waited for a CPU on a busy machine do not.
TEST(HarnessClocks, AHoldCountsTheProgramsOwnTimeOnly)
{
    if (ThreadCpuTimes().ran.count() == 0)
        GTEST_SKIP() << "the kernel keeps no schedstat";
    {
        const HoldClock clock;
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_GE(clock.Held(), milliseconds(250)) << clock.Text();
    }
    {
        const HoldClock clock;
        {
            const HarnessOwn own;
            const HarnessOwn inner;  // (counted once)
            std::this_thread::sleep_for(milliseconds(300));
        }
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_GE(clock.Held(), milliseconds(80)) << clock.Text();
        EXPECT_LT(clock.Held(), milliseconds(250)) << clock.Text();
    }
    {
        const HoldClock clock;
        { const Spinners busy(2, milliseconds(900)); }
        // It ran about a third of the span: the rest was the machine's.
        EXPECT_LT(clock.Held(), clock.Wall() - milliseconds(300)) << clock.Text();
    }
}

// A wait for the program's other threads stretches with the load they meet,
// and ends all the same.
TEST(HarnessClocks, AWaitsBoundStretchesWithTheLoadOnly)
{
    if (ThreadCpuTimes().ran.count() == 0)
        GTEST_SKIP() << "the kernel keeps no schedstat";
    {
        const LoadBound bound(milliseconds(200));
        EXPECT_FALSE(bound.Passed());
        { const Spinners busy(2, milliseconds(400)); }
        // Each of three threads on one CPU ran about a third of the span.
        EXPECT_GT(bound.Factor(), 1.8) << bound.Text();
        EXPECT_FALSE(bound.Passed()) << bound.Text();
    }
    {
        const LoadBound bound(milliseconds(100), 2);
        std::this_thread::sleep_for(milliseconds(250));
        EXPECT_TRUE(bound.Passed()) << bound.Text();
    }
}

}  // namespace
}  // namespace adv
