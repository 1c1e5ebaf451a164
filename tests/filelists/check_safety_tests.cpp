// What a check must never do, one fixture collection per row: set aside a
// file it could not read, treat an unreadable folder as empty, write through
// a link, take a real CRC-32 of 00000000 for "none", scan its own set-aside
// folder, or take its own leftovers for strangers.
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

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "filelists/ChecksumCache.h"
#include "filelists/CollectionCheck.h"
#include "filelists/Crc32.h"
#include "filelists/CsvList.h"
#include "foundation/Log.h"
#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "filelist_testutil.h"

using listtest::TempTree;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// Four bytes that, put after `prefix`, give the whole a CRC-32 of 0.
std::string WithZeroCrc(const std::string& prefix)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // Back from the register that a final complement turns into 0.
    uint32_t reg = 0xFFFFFFFFu;
    for (int step = 0; step < 4; ++step) {
        uint32_t j = 0;
        while ((table[j] >> 24) != (reg >> 24))
            ++j;
        reg = ((reg ^ table[j]) << 8) | j;
    }
    uint32_t patch = reg ^ ~Crc32(prefix);
    std::string s = prefix;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((patch >> (8 * i)) & 0xFF);
    return s;
}

struct Row {
    std::string sub, name, contents;
};

// Sends every "Loading files"/"Checking files" text to a callback: the
// moment between the scan and the reading.
class StepSink : public ViewSink {
public:
    std::function<void(const std::string& text)> onText;
    intptr_t Send(const ViewMessage& m) override
    {
        if (m.msg == MSG_PROGRESS && m.wParam == PROG_TEXT && onText)
            onText(m.text);
        return 1;
    }
    void Post(const ViewMessage& m) override { Send(m); }
    void UpdateAllViews(int, const std::string&) override {}
};

struct Case {
    const char* name;
    std::vector<Row> rows;
    // Builds the collection below coll\ (and anything around it).
    std::function<void(TempTree&, CollectionCheckRequest&)> setUp;
    // Called with each progress text of the check (in the child).
    std::function<void(TempTree&, const std::string& text)> during;
    // Where files end up: relative path -> contents ("" : must not exist).
    std::vector<std::pair<std::string, std::string>> after;
    std::vector<std::string> logHas;      // fragments of log lines
    std::vector<std::string> reportHas;   // fragments of the report ({}: no report)
    std::string outcome;                  // the child's outcome line
    std::vector<std::string> notCached;   // names the cache must not hold
    std::vector<std::pair<std::string, unsigned>> modes;  // permission bits that must not change
};

// Runs the check in a child (unprivileged when we are root); returns what
// it reported: "outcome ...", "log ..." and "cached ..." lines.
std::string RunInChild(TempTree& t, const Case& c, CollectionCheckRequest q)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        if (geteuid() == 0) {
            for (auto& e : fs::recursive_directory_iterator(t.native))
                lchown(e.path().c_str(), kNobody, kNobody);
            lchown(t.native.c_str(), kNobody, kNobody);
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(3);
        }
        GetLogList().RemoveAll();
        StepSink sink;
        sink.onText = [&](const std::string& text) {
            if (c.during)
                c.during(t, text);
        };
        SetViewSink(&sink);
        SetCacheSettings(true, false);
        auto cache = std::make_unique<CRC32Cache>();
        cache->Load(t.Win("Cache\\Beach.cac"));
        q.work.cache = cache.get();
        CollectionCheckOutcome r = RunCollectionCheck(q);
        std::ostringstream out;
        out << "outcome unreadable=" << r.unreadable << " folderUnreadable=" << r.folderUnreadable
            << " found=" << r.found << " missing=" << r.missing << " report=" << r.reportWritten
            << " fixRan=" << r.fixRan << " leftovers=" << r.leftoversRemoved << "\n";
        while (auto e = GetLogList().RemoveHead())
            out << "log " << e->GetText() << "\n";
        for (auto& e : cache->TakeAllEntries())
            out << "cached " << e->name << "\n";
        SetViewSink(nullptr);
        std::string s = out.str();
        if (write(pipefd[1], s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            _exit(4);
        _exit(0);
    }
    close(pipefd[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + std::to_string(status) + "\n" + got;
    return got;
}

const Row kA{"\\\\", "a.jpg", "alpha alpha"};
std::atomic<bool> gProcessing{true};
const Row kB{"\\sub\\", "b.jpg", "bravo bravo bravo"};

}  // namespace

TEST(CheckSafety, WhereEveryFileEndsUp)
{
    const std::string zero = WithZeroCrc("zero crc picture");
    ASSERT_EQ(Crc32(zero), 0u);
    const Case cases[] = {
        {"a file that cannot be opened is left where it is and counted apart",
         {kA, kB},
         [](TempTree& t, CollectionCheckRequest&) {
             t.Write("coll\\a.jpg", "alpha alpha");
             t.Write("coll\\sub\\locked.jpg", "bravo bravo bravo");  // b's size and contents
             t.Write("coll\\stranger.txt", "no row has this size");
             chmod(t.Native("coll/sub/locked.jpg").c_str(), 0);
         },
         {},
         {{"coll\\a.jpg", "alpha alpha"},
          {"coll\\sub\\locked.jpg", "bravo bravo bravo"},
          {"Removed\\Beach\\stranger.txt", "no row has this size"}},
         {"Could not read ", "locked.jpg (cannot be opened) - left where it is"},
         {"Missing:            1", "Unreadable:         1   (not checked: left where they are)"},
         "outcome unreadable=1 folderUnreadable=0 found=1 missing=1 report=1 fixRan=1 leftovers=0",
         {"locked.jpg"},
         {}},
        {"a file at its row's place that cannot be read is neither found nor missing",
         {kA, kB},
         [](TempTree& t, CollectionCheckRequest&) {
             t.Write("coll\\a.jpg", "alpha alpha");
             t.Write("coll\\sub\\b.jpg", "bravo bravo bravo");
             chmod(t.Native("coll/sub/b.jpg").c_str(), 0);
         },
         {},
         {{"coll\\sub\\b.jpg", "bravo bravo bravo"},
          {"Removed\\Beach\\sub\\b.jpg", ""},
          {"MissingCSV\\Beach_Miss_1.csv", ""}},  // an empty list: Beach_Miss_0.csv
         {"b.jpg (cannot be opened) - left where it is"},
         {"Correct Files:      1", "Missing:            0", "Unreadable:         1"},
         "outcome unreadable=1 folderUnreadable=0 found=1 missing=0 report=1 fixRan=1 leftovers=0",
         {"b.jpg"},
         {}},
        {"a folder holding the script's and another collection's folders: read, nothing set aside or moved out",
         {kA, kB, {"\\script\\", "d.jpg", "delta"}},
         [](TempTree& t, CollectionCheckRequest& q) {
             t.Write("coll\\script\\a.jpg", "alpha alpha");   // a listed file in the script's folder
             t.Write("coll\\script\\vars.ini", "the script's variables");
             t.Write("coll\\stranger.txt", "no row has this size");
             t.Write("coll\\other\\b.jpg", "bravo bravo bravo");  // the other collection's own file
             t.Write("coll\\d.jpg", "delta");                     // its place is in the script's folder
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
             t.Write("coll\\growing.jpg", "bravo bravo bravo");
         },
         [](TempTree& t, const std::string& text) {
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
             t.Write("coll\\wrong\\b.jpg", "bravo bravo bravo");  // b, at the wrong place
             t.Write("coll\\stranger.txt", "no row has this size");
         },
         [](TempTree& t, const std::string& text) {
             if (text != "Cleaning collection")
                 return;
             // Replaced behind the check's back: b by a file of its size, the
             // stranger by one of another size; both with an older time.
             t.Write("coll\\wrong\\b.jpg", "BRAVO bravo bravo");
             t.Write("coll\\stranger.txt", "now a listed file, perhaps");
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
             chmod(t.Native("outside/private.txt").c_str(), 0444);
             fs::create_symlink(t.Native("outside/private.txt"), t.Native("coll/link.txt"));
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
             t.Write("coll\\elsewhere\\a.jpg", "alpha alpha");
             t.Write("coll\\stranger.txt", "no row has this size");
             q.work.processing = &gProcessing;
         },
         [](TempTree&, const std::string& text) {
             if (text == "Checking files")
                 gProcessing = false;
         },
         {{"coll\\elsewhere\\a.jpg", "alpha alpha"}, {"coll\\stranger.txt", "no row has this size"}},
         {},
         {},
         "outcome unreadable=0 folderUnreadable=0 found=0 missing=1 report=0 fixRan=0 leftovers=0",
         {"a.jpg"},
         {}},
        {"the set-aside folder inside the collection is not scanned; the check's leftovers are removed",
         {kA},
         [](TempTree& t, CollectionCheckRequest& q) {
             q.setAsideFolder = t.Win("coll\\Removed\\Beach\\");
             t.Write("coll\\a.jpg", "alpha alpha");
             t.Write("coll\\Removed\\Beach\\earlier.txt", "set aside before");
             t.Write("coll\\.nmc-copy-Ab3dE9", "half a copy");
             t.Write("coll\\sub\\.Beach.txt.x1Y2z3", "half a report");
             t.Write("coll\\.nmc-copy-mine.jpg", "a user's file with a similar name");
         },
         {},
         {{"coll\\Removed\\Beach\\earlier.txt", "set aside before"},
          {"coll\\.nmc-copy-Ab3dE9", ""},
          {"coll\\sub\\.Beach.txt.x1Y2z3", ""},
          {"coll\\Removed\\Beach\\.nmc-copy-mine.jpg", "a user's file with a similar name"}},
         {"Removed a temporary file left by an interrupted run: ", ".nmc-copy-Ab3dE9",
          ".Beach.txt.x1Y2z3"},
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
            csv += r.name + "," + std::to_string(r.contents.size()) + "," + FormatCsvCrc(Crc32(r.contents)) + "," +
                   r.sub + ",\r\n";
        t.Write("csv\\Beach.csv", csv);
        fs::create_directories(t.Native("Cache"));
        CollectionCheckRequest q;
        q.collection = "Beach";
        q.folder = t.Win("coll\\");
        q.csvPath = t.Win("csv\\Beach.csv");
        q.reportPath = t.Win("Reports\\Beach.txt");
        q.missingBase = t.Win("MissingCSV\\Beach");
        q.setAsideFolder = t.Win("Removed\\Beach\\");
        q.fix = true;
        c.setUp(t, q);
        const std::string got = RunInChild(t, c, q);
        for (const auto& [path, mode] : c.modes) {
            struct stat st {};
            ASSERT_EQ(stat(t.Native(path).c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 07777, mode) << path;
        }
        // Let the parent look everywhere again.
        for (auto& e : fs::recursive_directory_iterator(t.native, fs::directory_options::none))
            if (!fs::is_symlink(e.symlink_status()))
                chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);

        EXPECT_NE(got.find(c.outcome + "\n"), std::string::npos) << got;
        for (const std::string& fragment : c.logHas)
            EXPECT_NE(got.find(fragment), std::string::npos) << fragment << "\n" << got;
        for (const std::string& name : c.notCached)
            EXPECT_EQ(got.find("cached " + name + "\n"), std::string::npos) << name << "\n" << got;
        for (const auto& [path, contents] : c.after) {
            if (contents.empty())
                EXPECT_FALSE(fs::exists(fs::symlink_status(t.Native(path)))) << path;
            else
                EXPECT_EQ(t.Read(path), contents) << path;
        }
        if (c.reportHas.empty()) {
            EXPECT_FALSE(t.Exists("Reports\\Beach.txt"));
            EXPECT_FALSE(t.Exists("MissingCSV"));
        }
        for (const std::string& fragment : c.reportHas)
            EXPECT_NE(t.Read("Reports\\Beach.txt").find(fragment), std::string::npos) << fragment << "\n"
                                                                                       << t.Read("Reports\\Beach.txt");
    }
}

TEST(CheckSafety, OnlyTheProgramsOwnTemporaryNamesAreLeftovers)
{
    const struct {
        const char* name;
        bool own;
    } cases[] = {
        {".nmc-copy-Ab3dE9", true},       // a careful copy in progress
        {".nmc-write-Ab3dE9", true},      // a whole-file replacement in progress
        {".Beach.txt.x1Y2z3", true},      // a report being replaced
        {".Beach_120.CSV.000000", true},
        {".Beach.cac.QWERTY", true},      // the checksum cache and its archive
        {".Beach.zip.a1b2c3", true},
        {".nmc-copy-Ab3dE", false},       // one character short
        {".nmc-copy-Ab3dE9x", false},
        {".nmc-copy-mine.jpg", false},
        {"nmc-copy-Ab3dE9", false},
        {".photo.jpg.a1b2c3", false},     // a picture is never replaced this way
        {".Beach.txt.x1Y2z!", false},
        {".txt.x1Y2z3", false},           // no name before the extension
        {"Beach.txt.x1Y2z3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsOwnTemporaryName(c.name), c.own) << c.name;
}
