// What a check must never do, one fixture collection per row: set aside a
// file it could not read, treat an unreadable folder as empty, write through
// a link, take a real CRC-32 of 00000000 for "none", scan its own set-aside
// folder, take its own leftovers for strangers, or a stranger's file for
// its own leftover by its name.
//
// Every case runs in a forked child that, when the tests run as root, owns
// the fixture and drops to an unprivileged user, so that file permissions
// count. The child reports the outcome, the log and the cache's entries
// through a pipe; the parent asserts on them and on the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "filelists/ChecksumCache.h"
#include "filelists/CollectionCheck.h"
#include "filelists/Crc32.h"
#include "filelists/CsvList.h"
#include "foundation/Log.h"
#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "check_request_testutil.h"
#include "tests/support/OwnLeftover.h"
#include "tests/support/ScopedEnv.h"

using listtest::TempTree;
namespace fs = std::filesystem;

namespace {

// Used as both user and group number, by lchown, setgid and setuid in RunInChild. Root may open a
// file of mode 0, so the unreadable cases would prove nothing if the check ran as root.
constexpr uid_t kNobody = 65534;

// Four bytes that, put after `prefix`, give the whole a CRC-32 of 0.
std::string WithZeroCrc(const std::string& prefix)
{
    // The table of the reflected CRC-32 with polynomial 0xEDB88320. It must describe the same CRC
    // as Crc32, since the patch below mixes a register worked out from this table with one taken
    // from Crc32.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // Back from the register that a final complement turns into 0.
    uint32_t reg = 0xFFFFFFFFu;
    // Runs the register backwards over four zero bytes. Going forwards, the new top byte comes
    // from the table entry alone, because the old register is shifted right by 8. The 256 entries
    // have different top bytes, so exactly one j fits and the search ends.
    for (int step = 0; step < 4; ++step) {
        uint32_t j = 0;
        while ((table[j] >> 24) != (reg >> 24))
            ++j;
        // Undoes one forward step, reg = table[j] ^ (old >> 8): the XOR gives back the upper 24
        // bits of the old register, and j is its low byte because the byte fed in is taken as
        // zero.
        reg = ((reg ^ table[j]) << 8) | j;
    }
    // The complement of the finished CRC is the register after the prefix. Feeding four bytes into
    // a register gives the same result as XORing them into it and then feeding four zero bytes, so
    // the XOR of the two registers is the patch itself.
    uint32_t patch = reg ^ ~Crc32(prefix);
    std::string s = prefix;
    // Low byte first, the order in which a reflected CRC takes bytes into its register.
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((patch >> (8 * i)) & 0xFF);
    return s;
}

// The order here is sub, name, contents, while CsvRow takes name, contents, sub. All are strings,
// so the compiler does not notice a mix-up.
struct Row {
    std::string sub, name, contents;
};

// Sends every "Loading files"/"Checking files" text to a callback: the
// moment between the scan and the reading.
class StepSink : public ViewSink {
public:
    // May stay empty; Send tests it before calling.
    std::function<void(const std::string& text)> onText;
    intptr_t Send(const ViewMessage& m) override
    {
        // Only progress messages that carry a text reach the callback; the check's other messages
        // are answered with 1 and dropped.
        if (m.msg == MSG_PROGRESS && m.wParam == PROG_TEXT && onText)
            onText(m.text);
        return 1;
    }
    // Delivered at once instead of queued, so that the callback has changed the disk before the
    // check goes on from that message.
    void Post(const ViewMessage& m) override { Send(m); }
    void UpdateAllViews(int, const std::string&) override {}
};

// One row of the table test. setUp runs in the parent before the fork and may still alter the
// request; `during` runs in the child, so a variable it changes stays changed there only. The
// remaining fields are compared by the parent once the child has ended. A value-initialised Case
// has no `during` and is enough for RunInChild.
struct Case {
    const char* name;
    std::vector<Row> rows;
    // Builds the collection below coll\ (and anything around it).
    std::function<void(TempTree&, CollectionCheckRequest&)> setUp;
    // Called with each progress text of the check (in the child).
    std::function<void(TempTree&, const std::string& text)> during;
    // Where files end up: relative path -> contents ("" : must not exist).
    std::vector<std::pair<std::string, std::string>> after;
    // Looked for in the child's whole output. A line holding a path of the temporary tree is given
    // as separate fragments around that path, because the tree's place is not known here.
    std::vector<std::string> logHas;      // fragments of log lines
    std::vector<std::string> reportHas;   // fragments of the report ({}: no report)
    // Must have the fields in the order RunInChild prints them, as it is compared as text up to
    // the end of the line.
    std::string outcome;                  // the child's outcome line
    std::vector<std::string> notCached;   // names the cache must not hold
    // For files reached through a link, where a changed mode would show that the check had acted
    // on the target.
    std::vector<std::pair<std::string, unsigned>> modes;  // permission bits that must not change
};

// Runs the check in a child (unprivileged when we are root); returns what
// it reported: "outcome ...", "log ..." and "cached ..." lines.
std::string RunInChild(TempTree& t, const Case& c, CollectionCheckRequest q)
{
    // The request is taken by value: the child puts a pointer to its own cache into it, and the
    // caller's request stays as it was. Failures come back as text that holds no outcome line, so
    // the caller's search for one fails and prints the reason.
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        // Ownership has to change while the child is still root. lchown acts on a link itself, so
        // a link's target is not given away through it.
        if (geteuid() == 0) {
            for (auto& e : fs::recursive_directory_iterator(t.native))
                lchown(e.path().c_str(), kNobody, kNobody);
            lchown(t.native.c_str(), kNobody, kNobody);
            // The user goes last: once setuid has given up root, the process may no longer change
            // its groups. If one of the calls fails, the child stops before the check can run with
            // root's rights.
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(3);
        }
        // The fork copied the parent's log, so lines logged before it would otherwise be reported
        // as this check's.
        GetLogList().RemoveAll();
        StepSink sink;
        sink.onText = [&](const std::string& text) {
            if (c.during)
                c.during(t, text);
        };
        // The sink lives on this stack frame, so it is taken out again below once the check and
        // the reading of the log are over.
        SetViewSink(&sink);
        SetCacheSettings(true, false);
        // Owned here and only lent to the request as a plain pointer, so it has to outlive
        // RunCollectionCheck. It is also needed afterwards, for the "cached" lines.
        auto cache = std::make_unique<CRC32Cache>();
        cache->Load(t.Win("Cache\\Beach.cac"));
        q.work.cache = cache.get();
        CollectionCheckOutcome r = RunCollectionCheck(q);
        // Everything is collected first and written in one go after the check. Flags print as 0 or
        // 1, as the cases' outcome strings expect.
        std::ostringstream out;
        out << "outcome unreadable=" << r.unreadable << " folderUnreadable=" << r.folderUnreadable
            << " found=" << r.found << " missing=" << r.missing << " report=" << r.reportWritten
            << " fixRan=" << r.fixRan << " leftovers=" << r.leftoversRemoved << "\n";
        // Takes the lines out one by one until RemoveHead yields nothing.
        while (auto e = GetLogList().RemoveHead())
            out << "log " << e->GetText() << "\n";
        for (auto& e : cache->TakeAllEntries())
            out << "cached " << e->name << "\n";
        SetViewSink(nullptr);
        std::string s = out.str();
        // A short write would cut off lines, and a missing "cached" line would then pass for a
        // file that was not cached. It therefore counts as a failure.
        if (write(pipefd[1], s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            _exit(4);
        // Leaves at once, without returning into the test: otherwise the child would carry on with
        // the parent's remaining tests, and flush output buffers that it shares by copy.
        _exit(0);
    }
    // The parent's copy of the write end must be closed, or read would never see the end of the
    // data and the loop below would hang.
    close(pipefd[1]);
    std::string got;
    char buf[4096];
    // Reads to the end before waiting for the child. A child whose output is larger than the pipe
    // holds blocks in write until somebody reads, so waiting first could lock both.
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Shows the raw wait status, in which Linux keeps the exit code in the second byte: _exit(3)
    // appears as 768, _exit(4) as 1024. A child ended by a signal lands here too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + std::to_string(status) + "\n" + got;
    return got;
}

// 11 bytes, against 17 for kB. The fixtures rely on the two sizes differing, and on strangers
// having neither of them.
const Row kA{"\\\\", "a.jpg", "alpha alpha"};
// The run flag of the stopped check. It is cleared in the child, whose memory is a copy, so it
// stays true in the parent and for the cases that follow.
std::atomic<bool> gProcessing{true};
const Row kB{"\\sub\\", "b.jpg", "bravo bravo bravo"};

}  // namespace

// Each case gets a fresh tree, a list made from its rows and a forked check; the parent then
// compares outcome, log, cache, disk and report with the case's fields.
TEST(CheckSafety, WhereEveryFileEndsUp)
{
    // Checked before use: with any other CRC the zero case below would pass without testing what
    // it is for.
    const std::string zero = WithZeroCrc("zero crc picture");
    ASSERT_EQ(Crc32(zero), 0u);
    const Case cases[] = {
        {"a file that cannot be opened is left where it is and counted apart",
         {kA, kB},
         [](TempTree& t, CollectionCheckRequest&) {
             t.Write("coll\\a.jpg", "alpha alpha");
             // At 17 bytes it could be b by its size, so only its contents can decide. They cannot
             // be read, so b counts as missing and the file as unreadable. stranger.txt has 20
             // bytes, which fits no row, and is set aside.
             t.Write("coll\\sub\\locked.jpg", "bravo bravo bravo");  // b's size and contents
             t.Write("coll\\stranger.txt", "no row has this size");
             chmod(t.Native("coll/sub/locked.jpg").c_str(), 0);
         },
         {},
         {{"coll\\a.jpg", "alpha alpha"},
          {"coll\\sub\\locked.jpg", "bravo bravo bravo"},
          {"Removed\\Beach\\stranger.txt", "no row has this size"}},
         {"Could not read ", "locked.jpg (cannot be opened: Permission denied) - left where it is"},
         {"Missing:            1", "Unreadable:         1   (not checked: left where they are)"},
         "outcome unreadable=1 folderUnreadable=0 found=1 missing=1 report=1 fixRan=1 leftovers=0",
         {"locked.jpg"},
         {}},
        {"a file at its row's place that cannot be read is neither found nor missing",
         {kA, kB},
         [](TempTree& t, CollectionCheckRequest&) {
             t.Write("coll\\a.jpg", "alpha alpha");
             t.Write("coll\\sub\\b.jpg", "bravo bravo bravo");
             // Here the unreadable file sits at b's own place, so b is not called missing:
             // found=1, missing=0, unreadable=1. The number in the missing list's name is the
             // count of missing files, hence no Beach_Miss_1.csv.
             chmod(t.Native("coll/sub/b.jpg").c_str(), 0);
         },
         {},
         {{"coll\\sub\\b.jpg", "bravo bravo bravo"},
          {"Removed\\Beach\\sub\\b.jpg", ""},
          {"MissingCSV\\Beach_Miss_1.csv", ""}},  // an empty list: Beach_Miss_0.csv
         {"b.jpg (cannot be opened: Permission denied) - left where it is"},
         {"Correct Files:      1", "Missing:            0", "Unreadable:         1"},
         "outcome unreadable=1 folderUnreadable=0 found=1 missing=0 report=1 fixRan=1 leftovers=0",
         {"b.jpg"},
         {}},
        {"a folder holding the script's and another collection's folders: read, nothing set aside or moved out",
         {kA, kB, {"\\script\\", "d.jpg", "delta"}},
         [](TempTree& t, CollectionCheckRequest& q) {
             // The only copy of a lies in a protected folder. It is copied to the top and the
             // source stays, which makes a the one file found. b exists only in the other
             // collection's folder, and d's place is inside the script's folder, so those two are
             // the missing=2.
             t.Write("coll\\script\\a.jpg", "alpha alpha");   // a listed file in the script's folder
             t.Write("coll\\script\\vars.ini", "the script's variables");
             t.Write("coll\\stranger.txt", "no row has this size");
             t.Write("coll\\other\\b.jpg", "bravo bravo bravo");  // the other collection's own file
             t.Write("coll\\d.jpg", "delta");                     // its place is in the script's folder
             // The program would normally remove this as its own, but with protected folders
             // inside the collection even that is off, hence leftovers=0.
             ASSERT_TRUE(testsupport::MakeOwnLeftover(t.Native("coll/.nmc-copy-Dead12"), "half a copy"));
             // The guard names the folder about to be swept and the protected folders within it,
             // each with the wording used in the log.
             q.guard.folder = t.Win("coll\\");
             q.guard.inside = {{t.Win("coll\\script\\"), "the script's folder"},
                               {t.Win("coll\\other\\"), "the folder of collection B1",
                                std::make_shared<CCollectionInfo>(nullptr, "B1")}};
             q.renameMode = 1;
         },
         {},
         {{"coll\\a.jpg", "alpha alpha"},                   // copied to its place
          {"coll\\script\\a.jpg", "alpha alpha"},          // never moved out
          {"coll\\script\\vars.ini", "the script's variables"},
          {"coll\\stranger.txt", "no row has this size"},    // nothing set aside
          {"coll\\other\\b.jpg", "bravo bravo bravo"},     // not this collection's
          {"coll\\d.jpg", "delta"},
          {"coll\\.nmc-copy-Dead12", "half a copy"},  // not even the program's own leftovers go
          {"coll\\script\\d.jpg", ""},
          {"coll\\sub\\b.jpg", ""},
          {"Removed\\Beach\\stranger.txt", ""}},
         {"Beach: nothing is set aside or moved out of protected folders - ",
          "coll holds the script's folder ("},
         {"Correct Files:      1", "Missing:            2"},
         "outcome unreadable=0 folderUnreadable=0 found=1 missing=2 report=1 fixRan=1 leftovers=0",
         {},
         {}},
        {"a file that changes between the scan and its reading is left where it is",
         {kA, kB},
         [](TempTree& t, CollectionCheckRequest&) {
             t.Write("coll\\a.jpg", "alpha alpha");
             // Has b's size when the folder is scanned, which makes it a candidate to be read.
             t.Write("coll\\growing.jpg", "bravo bravo bravo");
         },
         [](TempTree& t, const std::string& text) {
             // Sent after the scan and before the reading. The file grows from 17 to 26 bytes, so
             // the size noted by the scan no longer holds: the file counts as unreadable and b as
             // missing.
             if (text == "Checking files")
                 t.Write("coll\\growing.jpg", "bravo bravo bravo and more");
         },
         {{"coll\\growing.jpg", "bravo bravo bravo and more"}, {"Removed\\Beach\\growing.jpg", ""}},
         {"growing.jpg (changed since the folder was read) - left where it is"},
         {"Unreadable:         1"},
         "outcome unreadable=1 folderUnreadable=0 found=1 missing=1 report=1 fixRan=1 leftovers=0",
         {"growing.jpg"},
         {}},
        {"a file replaced after it was read is neither put in place nor set aside, nor counted present",
         {kA, kB},
         [](TempTree& t, CollectionCheckRequest&) {
             t.Write("coll\\a.jpg", "alpha alpha");
             // Read and recognised as b, so the fix would move it to coll\sub\.
             t.Write("coll\\wrong\\b.jpg", "bravo bravo bravo");  // b, at the wrong place
             t.Write("coll\\stranger.txt", "no row has this size");
         },
         [](TempTree& t, const std::string& text) {
             // This text comes after the reading, when the check has already decided what to do
             // with both files.
             if (text != "Cleaning collection")
                 return;
             // Replaced behind the check's back: b by a file of its size, the
             // stranger by one of another size; both with an older time.
             t.Write("coll\\wrong\\b.jpg", "BRAVO bravo bravo");
             t.Write("coll\\stranger.txt", "now a listed file, perhaps");
             // The new b.jpg again has 17 bytes, so its size gives nothing away and the time has
             // to. An hour before a.jpg's time certainly differs from the time noted, even on a
             // coarse clock, and being older it also shows that looking for newer times alone is
             // not enough.
             const auto older = fs::last_write_time(t.Native("coll/a.jpg")) - std::chrono::hours(1);
             fs::last_write_time(t.Native("coll/wrong/b.jpg"), older);
             fs::last_write_time(t.Native("coll/stranger.txt"), older);
         },
         {{"coll\\wrong\\b.jpg", "BRAVO bravo bravo"},
          {"coll\\sub\\b.jpg", ""},
          {"coll\\stranger.txt", "now a listed file, perhaps"},
          {"Removed\\Beach\\stranger.txt", ""}},
         {"Left for the next check (changed since it was read): ", "wrong\\b.jpg", "stranger.txt"},
         {"Correct Files:      1", "Missing:            1"},
         "outcome unreadable=0 folderUnreadable=0 found=1 missing=1 report=1 fixRan=1 leftovers=0",
         {},
         {}},
        {"files of rows naming a place outside the collection stay where they are",
         {kA, {"\\..\\..\\outside\\", "o.jpg", "oscar oscar"}, {"Z:\\tmp\\", "p.jpg", "papa papa papa"}},
         [](TempTree& t, CollectionCheckRequest&) {
             // o.jpg and p.jpg match their rows in size and CRC, so they are no strangers, yet
             // their places lie outside: one by climbing with "..", one by a drive letter. Both
             // are left alone and counted missing, which gives missing=2.
             t.Write("coll\\a.jpg", "alpha alpha");
             t.Write("coll\\o.jpg", "oscar oscar");
             t.Write("coll\\sub\\p.jpg", "papa papa papa");
         },
         {},
         {{"coll\\o.jpg", "oscar oscar"},
          {"coll\\sub\\p.jpg", "papa papa papa"},
          {"Removed\\Beach\\o.jpg", ""},
          {"Removed\\Beach\\sub\\p.jpg", ""}},
         {"Not placed (the CSV row names a place outside the collection): \\..\\..\\outside\\o.jpg",
          "Not placed (the CSV row names a place outside the collection): Z:\\tmp\\p.jpg"},
         {"Correct Files:      1", "Missing:            2"},
         "outcome unreadable=0 folderUnreadable=0 found=1 missing=2 report=1 fixRan=1 leftovers=0",
         {},
         {}},
        {"a sub-folder that cannot be listed stops the check: no report, nothing moved",
         {kA, kB},
         [](TempTree& t, CollectionCheckRequest&) {
             t.Write("coll\\stranger.txt", "no row has this size");
             t.Write("coll\\sub\\b.jpg", "bravo bravo bravo");
             t.Write("coll\\hidden\\a.jpg", "alpha alpha");
             // Set last, as a.jpg could not be written into the folder afterwards by an ordinary
             // user. If the folder passed for empty, the listed a.jpg would be reported missing;
             // instead the check ends with all counts at 0.
             chmod(t.Native("coll/hidden").c_str(), 0);
         },
         {},
         {{"coll\\stranger.txt", "no row has this size"}, {"coll\\sub\\b.jpg", "bravo bravo bravo"}},
         {"Beach is not checked: the folder ", "hidden cannot be read"},
         {},
         "outcome unreadable=0 folderUnreadable=1 found=0 missing=0 report=0 fixRan=0 leftovers=0",
         {},
         {}},
        {"a collection folder not made yet is checked as empty",
         {kA},
         [](TempTree& t, CollectionCheckRequest&) { fs::remove_all(t.Native("coll")); },
         {},
         {{"MissingCSV\\Beach_Miss_1.csv", "a.jpg,11," + FormatCsvCrc(Crc32(std::string("alpha alpha"))) + ",\\\\,\r\n"}},
         {},
         {"Missing:            1"},
         "outcome unreadable=0 folderUnreadable=0 found=0 missing=1 report=1 fixRan=1 leftovers=0",
         {},
         {}},
        {"links are neither followed nor set aside; the files behind them stay as they are",
         {kA},
         [](TempTree& t, CollectionCheckRequest&) {
             t.Write("coll\\a.jpg", "alpha alpha");
             t.Write("outside\\private.txt", "not the collection's");
             t.Write("outside\\deep\\x.txt", "below a linked folder");
             // Read-only for everyone, so that a mode changed through the link shows up in the
             // comparison of modes.
             chmod(t.Native("outside/private.txt").c_str(), 0444);
             fs::create_symlink(t.Native("outside/private.txt"), t.Native("coll/link.txt"));
             // A linked folder as well as a linked file: entering it would bring x.txt, which no
             // row lists, into the sweep.
             fs::create_directory_symlink(t.Native("outside/deep"), t.Native("coll/linked-folder"));
         },
         {},
         {{"coll\\a.jpg", "alpha alpha"},
          {"outside\\private.txt", "not the collection's"},
          {"outside\\deep\\x.txt", "below a linked folder"},
          {"Removed\\Beach\\link.txt", ""},
          {"Removed\\Beach\\linked-folder\\x.txt", ""}},
         {"Not checked (a link): ", "link.txt"},
         {"Correct Files:      1"},
         "outcome unreadable=0 folderUnreadable=0 found=1 missing=0 report=1 fixRan=1 leftovers=0",
         {},
         {{"outside\\private.txt", 0444}}},
        {"a report and a missing list below the collection are not written through a link out of it",
         {kA},
         [](TempTree& t, CollectionCheckRequest& q) {
             t.Write("coll\\a.jpg", "alpha alpha");
             fs::create_directories(t.Native("outside"));
             fs::create_directory_symlink(t.Native("outside"), t.Native("coll/lists"));
             // Both outputs are pointed below the link, so writing them would create files in
             // outside\. Only the writing is refused; the fix itself still runs, hence report=0
             // with fixRan=1.
             q.reportPath = t.Win("coll\\lists\\Beach.txt");
             q.missingBase = t.Win("coll\\lists\\Beach");
         },
         {},
         {{"coll\\a.jpg", "alpha alpha"}, {"outside\\Beach.txt", ""}, {"outside\\Beach_Miss_0.csv", ""}},
         {"No report written to ", "No list of missing files written to ",
          "lists leads out of the collection (a link or a mount)"},
         {},
         "outcome unreadable=0 folderUnreadable=0 found=1 missing=0 report=0 fixRan=1 leftovers=0",
         {},
         {}},
        {"a file whose CRC-32 is 00000000 matches its row and stays",
         {kA, {"\\\\", "zero.jpg", zero}},
         [zero](TempTree& t, CollectionCheckRequest&) {
             t.Write("coll\\a.jpg", "alpha alpha");
             // If 0 were taken for "no CRC", this file would not match its row and would be set
             // aside; found=2 shows that it counts.
             t.Write("coll\\zero.jpg", zero);
         },
         {},
         {{"coll\\zero.jpg", zero}, {"Removed\\Beach\\zero.jpg", ""}},
         {},
         {"Correct Files:      2"},
         "outcome unreadable=0 folderUnreadable=0 found=2 missing=0 report=1 fixRan=1 leftovers=0",
         {"zero.jpg"},  // the cache file cannot tell a real 0 from none
         {}},
        {"a check stopped before the reading caches nothing, marks nothing unreadable and moves nothing",
         {kA},
         [](TempTree& t, CollectionCheckRequest& q) {
             // A listed file at the wrong place and a stranger: a check that went on would move
             // the one and set the other aside.
             t.Write("coll\\elsewhere\\a.jpg", "alpha alpha");
             t.Write("coll\\stranger.txt", "no row has this size");
             q.work.processing = &gProcessing;
         },
         [](TempTree&, const std::string& text) {
             // Clears the flag between scan and reading. Nothing has been confirmed by then, so a
             // counts as missing, and neither report nor fix follows.
             if (text == "Checking files")
                 gProcessing = false;
         },
         {{"coll\\elsewhere\\a.jpg", "alpha alpha"}, {"coll\\stranger.txt", "no row has this size"}},
         {},
         {},
         "outcome unreadable=0 folderUnreadable=0 found=0 missing=1 report=0 fixRan=0 leftovers=0",
         {"a.jpg"},
         {}},
        {"the set-aside folder inside the collection is not scanned; the check's own leftovers are removed",
         {kA},
         [](TempTree& t, CollectionCheckRequest& q) {
             // With the set-aside folder below the collection, a scan of it would meet earlier.txt
             // again and set it aside a second time.
             q.setAsideFolder = t.Win("coll\\Removed\\Beach\\");
             t.Write("coll\\a.jpg", "alpha alpha");
             t.Write("coll\\Removed\\Beach\\earlier.txt", "set aside before");
             // This leftover and the next are made by the helper so that the program can recognise
             // them as its own; they are the leftovers=2. The two files written after them only
             // have similar names and are set aside.
             ASSERT_TRUE(testsupport::MakeOwnLeftover(t.Native("coll/.nmc-copy-Ab3dE9"), "half a copy"));
             ASSERT_TRUE(testsupport::MakeOwnLeftover(t.Native("coll/Removed/Beach/.nmc-copy-Kill12"), "half"));
             t.Write("coll\\sub\\.Beach.txt.x1Y2z3", "named as earlier versions named a report being written");
             t.Write("coll\\.nmc-copy-mine.jpg", "a user's file with a similar name");
         },
         {},
         {{"coll\\Removed\\Beach\\earlier.txt", "set aside before"},
          {"coll\\.nmc-copy-Ab3dE9", ""},
          {"coll\\Removed\\Beach\\.nmc-copy-Kill12", ""},
          {"coll\\Removed\\Beach\\sub\\.Beach.txt.x1Y2z3", "named as earlier versions named a report being written"},
          {"coll\\Removed\\Beach\\.nmc-copy-mine.jpg", "a user's file with a similar name"}},
         {"Removed a temporary file left by an interrupted run: ", ".nmc-copy-Ab3dE9"},
         {"Correct Files:      1"},
         "outcome unreadable=0 folderUnreadable=0 found=1 missing=0 report=1 fixRan=1 leftovers=2",
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        std::string csv;
        for (const Row& r : c.rows)
            csv += listtest::CsvRow(r.name, r.contents, r.sub);
        t.Write("csv\\Beach.csv", csv);
        // Made before the fork, so that the child's change of owner covers it too.
        fs::create_directories(t.Native("Cache"));
        CollectionCheckRequest q = listtest::FixCheckOf(t, "Beach");
        // Has to come before RunInChild: the fork copies the request as it is now, and files made
        // here are still handed over to the unprivileged user.
        c.setUp(t, q);
        const std::string got = RunInChild(t, c, q);
        // Compared before the modes are opened up below, which would overwrite the bits in
        // question. That loop leaves out links, since chmod follows them.
        for (const auto& [path, mode] : c.modes) {
            struct stat st {};
            ASSERT_EQ(stat(t.Native(path).c_str(), &st), 0) << path;
            // The mask drops the file type: a regular file of mode 0444 has st_mode 0100444.
            EXPECT_EQ(st.st_mode & 07777, mode) << path;
        }
        // Let the parent look everywhere again.
        for (auto& e : fs::recursive_directory_iterator(t.native, fs::directory_options::none))
            if (!fs::is_symlink(e.symlink_status()))
                chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);

        // The newline is part of the search, so that leftovers=2 does not also match leftovers=20.
        EXPECT_NE(got.find(c.outcome + "\n"), std::string::npos) << got;
        for (const std::string& fragment : c.logHas)
            EXPECT_NE(got.find(fragment), std::string::npos) << fragment << "\n" << got;
        for (const std::string& name : c.notCached)
            EXPECT_EQ(got.find("cached " + name + "\n"), std::string::npos) << name << "\n" << got;
        // Empty contents stand for "must not exist", so a case cannot expect an empty file.
        // symlink_status looks at the entry itself: a link with a missing target still counts as
        // existing.
        for (const auto& [path, contents] : c.after) {
            if (contents.empty())
                EXPECT_FALSE(fs::exists(fs::symlink_status(t.Native(path)))) << path;
            else
                EXPECT_EQ(t.Read(path), contents) << path;
        }
        // No expected fragments means that no report may have been written at the usual place, nor
        // even the folder for missing lists made.
        if (c.reportHas.empty()) {
            EXPECT_FALSE(t.Exists("Reports\\Beach.txt"));
            EXPECT_FALSE(t.Exists("MissingCSV"));
        }
        for (const std::string& fragment : c.reportHas)
            EXPECT_NE(t.Read("Reports\\Beach.txt").find(fragment), std::string::npos) << fragment << "\n"
                                                                                       << t.Read("Reports\\Beach.txt");
    }
}

namespace {

// Every file below the tree (the Trash included) with the CRC-32 of its
// contents, but the check's own outputs (report, missing list, cache).
std::map<std::string, uint32_t> Inventory(const TempTree& t)
{
    // Keyed by path relative to the tree, so two inventories of one tree can be compared as a
    // whole: a moved, changed, deleted or added file makes them differ.
    std::map<std::string, uint32_t> files;
    for (auto& e : fs::recursive_directory_iterator(t.native)) {
        // The link test comes first because is_regular_file follows links. The walk does not enter
        // linked folders either, so a file is listed under its real path only.
        if (e.is_symlink() || !e.is_regular_file())
            continue;
        std::string rel = fs::relative(e.path(), t.native).string();
        // Keys get backslashes, the form that t.Read and the paths in the tests use.
        std::replace(rel.begin(), rel.end(), '/', '\\');
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        if (rel.rfind("Reports\\", 0) == 0 || rel.rfind("MissingCSV\\", 0) == 0 || rel.rfind("Cache\\", 0) == 0)
            continue;
        files[rel] = Crc32(t.Read(rel));
    }
    return files;
}

// Writes a list with a.jpg as its only row and leaves the collection folder to the caller, who may
// want a link in its place.
CollectionCheckRequest BeachCheck(TempTree& t)
{
    t.Write("csv\\Beach.csv", listtest::CsvRow(kA.name, kA.contents, kA.sub));
    fs::create_directories(t.Native("Cache"));
    return listtest::FixCheckOf(t, "Beach");
}

// Files named as the program names its temporaries, or as earlier versions
// named theirs, that it never made.
const char* const kLookAlikes[] = {".notes.txt.backup", ".photos.zip.old123",   ".list.csv.Backup",
                                   ".nmc-copy-holida",  ".nmc-write-Ab12Cd",    ".Beach.txt.x1Y2z3",
                                   "sub\\.nmc-copy-Ab3dE9"};

}  // namespace

// A name alone never makes a file the program's own: files that only look
// like its temporaries are strangers, set aside like any other (never
// deleted, whether deletes go to the Trash or not); what it proves its own
// (its mark, its writer gone) goes, in the collection and in its folder
// for removed files (a set-aside killed half way).
TEST(CheckSafety, NamesThatOnlyLookLikeTheProgramsAreSetAsideNeverDeleted)
{
    // The setting is global and reaches the check through the fork, so it is changed in the parent
    // and put back after both rounds.
    const bool savedTrash = GetProgramSettings().delete2RecycleBin;
    for (bool toTrash : {true, false}) {
        SCOPED_TRACE(toTrash ? "Delete2RecycleBin=1" : "Delete2RecycleBin=0");
        TempTree t;
        // Puts the Trash of this round below the tree, where Inventory would find a file wrongly
        // sent there.
        const ScopedEnv trashHome("XDG_DATA_HOME", t.Native("home"));
        GetProgramSettings().delete2RecycleBin = toTrash;
        CollectionCheckRequest q = BeachCheck(t);
        t.Write("coll\\a.jpg", kA.contents);
        int n = 0;
        // The running number gives each file contents, and so a CRC, of its own; two files swapped
        // on the way would be noticed.
        for (const char* name : kLookAlikes)
            t.Write(std::string("coll\\") + name, "a user's file " + std::to_string(++n));
        // A look-alike already in the folder for removed files must stay there: it is in the
        // inventory taken before and is not taken out of the expected one.
        t.Write("Removed\\Beach\\.nmc-write-Mine99", "a user's file set aside before");
        const std::vector<std::string> leftovers = {"coll\\sub\\.nmc-copy-Dead12", "Removed\\Beach\\.nmc-copy-Kill12",
                                                    "Removed\\Beach\\sub\\.nmc-copy-Kill34"};
        for (const std::string& leftover : leftovers) {
            fs::create_directories(fs::path(t.Native(leftover)).parent_path());
            ASSERT_TRUE(testsupport::MakeOwnLeftover(t.Native(leftover), "half a copy " + leftover));
        }
        // Taken after all files are in place and before the check, as the starting point for what
        // is expected.
        const std::map<std::string, uint32_t> before = Inventory(t);

        Case c{};
        const std::string got = RunInChild(t, c, q);
        EXPECT_NE(got.find("found=1 missing=0 report=1 fixRan=1 leftovers=3\n"), std::string::npos) << got;

        std::map<std::string, uint32_t> expected = before;
        for (const std::string& leftover : leftovers)
            expected.erase(leftover);
        for (const char* name : kLookAlikes) {
            const std::string from = std::string("coll\\") + name;
            expected["Removed\\Beach\\" + std::string(name)] = expected.at(from);
            expected.erase(from);
        }
        // Comparing whole maps also catches what a list of single paths would miss, such as an
        // additional copy in the Trash.
        EXPECT_EQ(Inventory(t), expected);
    }
    GetProgramSettings().delete2RecycleBin = savedTrash;
}

// A check that may not sweep its folder (here the collection's Path is a
// link to the IRC client's folder) touches nothing there: no look-alike,
// no leftover, and never the temporary of a writer that is still at work,
// whose write then ends as it should.
TEST(CheckSafety, ARefusedCheckTouchesNothing)
{
    TempTree t;
    CollectionCheckRequest q = BeachCheck(t);
    t.Write("irc\\mirc.ini", "[mirc]\r\n");
    t.Write("irc\\NMC_Settings.ini", "[Default]\r\nA=1\r\n");
    t.Write("irc\\stranger.jpg", "not listed");
    int n = 0;
    for (const char* name : kLookAlikes)
        t.Write(std::string("irc\\") + name, "a user's file " + std::to_string(++n));
    ASSERT_TRUE(testsupport::MakeOwnLeftover(t.Native("irc/.nmc-copy-Dead12"), "half a copy"));
    // The link takes the name coll, so nothing may exist there yet; that is why the files above
    // are written by way of irc\.
    fs::create_directory_symlink(t.Native("irc"), t.Native("coll"));
    q.guard.folder = t.Win("coll\\");
    q.guard.inside = {{t.Win("irc\\"), "the IRC client's folder"}};
    // The settings store half way through a write, in this process.
    plat::AtomicFileWrite live;
    // The write is begun and left open in the parent, which lives on while the child checks, so
    // its writer is still there. The inventory is taken after this, so whatever the open write
    // keeps in the tree must survive as well.
    ASSERT_TRUE(plat::BeginNativeFileAtomic(t.Native("irc/NMC_Settings.ini"), "[Default]\r\nA=2\r\n", live));
    const std::map<std::string, uint32_t> before = Inventory(t);

    Case c{};
    const std::string got = RunInChild(t, c, q);
    // The fix pass does run, and a.jpg's absence does not matter here, so only the end of the
    // outcome line is compared.
    EXPECT_NE(got.find("fixRan=1 leftovers=0\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Beach: nothing is set aside or moved out of protected folders - "), std::string::npos) << got;
    EXPECT_EQ(Inventory(t), before);

    std::string error;
    // Completes the write begun before the check. It can succeed only if the check left the
    // pending data alone, and the A=2 read back proves that it arrived.
    EXPECT_TRUE(plat::FinishNativeFileAtomic(live, &error)) << error;
    EXPECT_EQ(t.Read("irc\\NMC_Settings.ini"), "[Default]\r\nA=2\r\n");
    // A whole write afterwards shows that neither the check nor the interrupted pair left anything
    // behind that blocks the next one.
    EXPECT_TRUE(plat::WriteNativeFileAtomic(t.Native("irc/NMC_Settings.ini"), "[Default]\r\nA=3\r\n", &error)) << error;
    EXPECT_EQ(t.Read("irc\\NMC_Settings.ini"), "[Default]\r\nA=3\r\n");
}
