// The new-CSV check against real HTTP servers on 127.0.0.1: the sites in
// priority order, the backtrack reply's rules, the marks and the last times.
#include "filelists/FileCrc.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/ViewSink.h"
#include "links/LinkServices.h"
#include "links/NewCsvCheck.h"
#include "model/CsvSites.h"
#include "filelists/ModelServices.h"
#include "model/ModelHooks.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tasks/UpdateTasks.h"
#include "tests/model/settings_env.h"
#include "tests/support/LoopbackHttp.h"

#include <algorithm>
#include "tests/support/NoWaitView.h"

#include <zip.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Runs the new-CSV check against a local HTTP server and reads back what it leaves behind. The
// fixture writes a sites file whose addresses point at canned replies; GetLinks asks the sites,
// matches the reply lines to collections and reports through a view sink. The tests then compare
// the collection's mark, the stored last times, the server's request log and the recorded ticks.
// The last tests follow a marked collection into the fetch and the check queued after it. Settings
// folder, log list, task queue, hooks and view sink are global, so a test that changes them has to
// put them back.
class TickRecorder : public ViewSink {
public:
    intptr_t Send(const ViewMessage& m) override
    {
        // A tick is kept as its code and its text, or its lParam when the text is empty: code 9
        // with lParam 1 becomes "9:1". Other messages are answered with 1 but leave no trace.
        if (m.msg == MSG_TICK_CSV)
            ticks.push_back(std::to_string(m.wParam) + (m.text.empty() ? ":" + std::to_string(m.lParam) : ":" + m.text));
        return 1;
    }
    // Posted ticks go straight through the virtual Send, so they land in the same list in the
    // order they were made, and a derived view's reactions run for them too.
    void Post(const ViewMessage& m) override { Send(m); }
    void UpdateAllViews(int, const std::string&) override {}
    std::vector<std::string> ticks;
};

std::string CrcText(const fs::path& p)
{
    const FileCrcResult r = ComputeFileCrc32(plat::WindowsPath(p));
    char t[16];
    // Eight upper-case digits, padded with zeros: a CRC of 0x1a2b gives "00001A2B". The mark test
    // relies on this padding when it strips the zeros again.
    std::snprintf(t, sizeof t, "%08X", r.crc);
    return t;
}

class NewCsvCheckTest : public ModelEnv {
protected:
    void SetUp() override
    {
        // The base class comes first because the web folder is made under the root it provides,
        // and Load needs its environment.
        ModelEnv::SetUp();
        SetSettingsFolder("D:\\Script\\Settings\\");
        web = root / "web";
        fs::create_directories(web);
        server = std::make_unique<LoopbackHttp>(web.string());
        ASSERT_TRUE(server->Ok());
        GetLogList().RemoveAll();
        ProcessingEnabled = true;  // as inside a running task
        beach = Load("Beach 1");
        beach->loaded = true;
        // The tests start from an online collection; the burned case later expects COLL_OFFLINE,
        // which would prove nothing if the state began there.
        ASSERT_EQ(beach->state, COLL_ONLINE);
    }
    void TearDown() override
    {
        // The server is ended before the base class takes down the environment in which its folder
        // lies.
        server.reset();
        GetLogList().RemoveAll();
        SetSettingsFolder("");
        ProcessingEnabled = false;
        ModelEnv::TearDown();
    }
    std::string SitesFile() const { return "D:\\Script\\Settings\\NB-csv-Reps.ini"; }
    // Appends one section, so the order of calls is the order in the file and can differ from the
    // priorities. The address stops at "&since"; the request the server logs has "&since=" and the
    // digits of the last time after it.
    void Site(std::string& text, const std::string& name, int priority, const std::string& reply)
    {
        text += "[" + name + "]\r\nC6=" + name + "\r\nPriority=" + std::to_string(priority) + "\r\nC1=" +
                server->Url("/bt?file=" + reply + "&since") + "\r\n";
    }
    void Reply(const std::string& name, const std::string& text)
    {
        std::ofstream(web / name, std::ios::binary) << text;
    }
    std::string Requests() const
    {
        // Before the first request there is no log file; the stream then yields nothing and the
        // result is an empty string.
        std::ifstream in(web / "requests.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string LastTime(const std::string& site) { return plat::ProfileGetString("LastTimes", site, "<none>", SettingsIni()); }

    fs::path web;
    std::unique_ptr<LoopbackHttp> server;
    std::shared_ptr<CCollectionInfo> beach;
};

TEST_F(NewCsvCheckTest, EverySiteIsAskedInPriorityOrderAndAWrongReplyKeepsItsLastTime)
{
    std::string sites;
    // The later site is written first, so asking in file order would fail the comparison of the
    // two request positions below.
    Site(sites, "Late", 50, "late.txt");
    Site(sites, "Early", 10, "early.txt");
    WriteText(SitesFile(), sites);
    WriteText(SettingsIni(), "[LastTimes]\r\nEarly=2013-01-01 00:00:00\r\nLate=2012-12-12 12:12:12\r\n");
    // The first row's file name is escaped and ends in .ZIP; the name stored for it is unescaped
    // and ends in .csv, "Beach 1 [New]_4.csv". The last row is well formed but names a collection
    // that does not exist, so the result stays 1.
    Reply("early.txt", "Beach 1,x,http://h/get.php?file=Beach 1 %5BNew%5D_4.ZIP,2013-05-04 12:30:00,,,1a2b\r\n"
                       "short line, ignored\r\n"
                       "Nobody Here,x,http://h/get.php?file=Nobody_1.zip,2013-05-03 00:00:00,,,1234\r\n");
    // Two good rows, dated later than Early's, stand before the HTML line. They must not count
    // either: the new name stays the _4 one and Late keeps its time of 2012.
    Reply("late.txt", "Beach 1,x,http://h/get.php?file=Beach 1_9.zip,2013-06-01 00:00:00,,,ffff\r\n"
                      "Beach 1,x,http://h/get.php?file=Beach 1_9.zip,2013-06-01 00:00:00,,,ffff\r\n"
                      "   <html><body>busy</body></html>\r\n");
    TickRecorder view;
    EXPECT_EQ(GetLinks(*doc, &view, SitesFile()), 1);

    EXPECT_TRUE(beach->newCsvFound);
    EXPECT_EQ(beach->GetNewCSVName(), "Beach 1 [New]_4.csv");
    EXPECT_EQ(LastTime("Early"), "2013-05-04 12:30:00");
    EXPECT_EQ(LastTime("Late"), "2012-12-12 12:12:12");  // the wrong reply changes nothing
    const std::string requests = Requests();
    // The stored time is sent as digits alone: "2013-01-01 00:00:00" becomes 20130101000000.
    const auto early = requests.find("file=early.txt&since=20130101000000");
    const auto late = requests.find("file=late.txt&since=20121212121212");
    // Both positions must be real before they are compared: a missing second request gives npos,
    // the largest value, and "early before late" would hold by accident.
    ASSERT_NE(early, std::string::npos) << requests;
    ASSERT_NE(late, std::string::npos) << requests;
    EXPECT_LT(early, late);

    // Code 8 before each site; the wrong reply reaches no second pass.
    std::vector<std::string> sends;
    // The search from position 0 asks whether the tick starts with "100:". Of those ticks just
    // "100:0" is kept, so the expected list does not depend on the other values sent under that
    // code.
    for (const auto& t : view.ticks)
        if (t.rfind("100:", 0) != 0 || t == "100:0")
            sends.push_back(t);
    const std::vector<std::string> expected = {
        "8:0", "11:Checking for new CSVs on Early (pass 1)", "11:Checking for new CSVs (pass 2)", "10:2",
        "100:0", "8:0", "11:Checking for new CSVs on Late (pass 1)", "9:1"};
    EXPECT_EQ(sends, expected);
    std::string log;
    // Reading the log empties it, so the lines are gathered once and both searches use the copy.
    while (auto e = GetLogList().RemoveHead())
        log += e->GetText() + "\n";
    EXPECT_NE(log.find("Checking for CSVs newer than 2013-01-01 00:00:00 on Early"), std::string::npos) << log;
    EXPECT_NE(log.find("Wrong file received from Late when checking for new CSVs"), std::string::npos) << log;
}

TEST_F(NewCsvCheckTest, TheCheckWaitsForNoWindowAndItsMarkReachesTheRecordThere)
{
    std::string sites;
    Site(sites, "Early", 10, "early.txt");
    WriteText(SitesFile(), sites);
    Reply("early.txt", "Beach 1,x,http://h/get.php?file=Beach 1 %5BNew%5D_4.ZIP,2013-05-04 12:30:00,,,1a2b\r\n");
    NoWaitView view;
    // The view is also made the global sink, and it is a local object: the sink has to be cleared
    // at the end, before the view goes out of scope.
    SetViewSink(&view);
    beach->newCsvFound = false;
    EXPECT_EQ(GetLinks(*doc, &view, SitesFile()), 1);
    // GetLinks has already counted the collection, yet its record is untouched. The change waits
    // in the view until Serve runs it, so code that reads the mark right after the check may still
    // see the old value.
    EXPECT_FALSE(beach->newCsvFound);
    view.Serve();
    EXPECT_TRUE(beach->newCsvFound);
    EXPECT_EQ(beach->GetNewCSVName(), "Beach 1 [New]_4.csv");
    SetViewSink(nullptr);
}

TEST_F(NewCsvCheckTest, NoActiveSiteOrNoAnswerLeavesTheLastTimes)
{
    WriteText(SitesFile(), "[Off]\r\nStatus=OFF\r\nC1=http://127.0.0.1:1/\r\n");
    TickRecorder view;
    EXPECT_EQ(GetLinks(*doc, &view, SitesFile()), 0);
    // With no active site the check ends before its first tick; even the closing code 9 is not
    // sent.
    EXPECT_TRUE(view.ticks.empty());
    auto line = GetLogList().RemoveHead();
    ASSERT_TRUE(line);
    EXPECT_NE(line->GetText().find("No active servers found. Please correct in Edit->Settings->Preferences->CSV Stuff"),
              std::string::npos);

    std::string sites;
    Site(sites, "Gone", 10, "missing.txt");  // answers 404
    WriteText(SitesFile(), sites);
    WriteText(SettingsIni(), "[LastTimes]\r\nGone=2013-01-01\r\n");
    // The failed request yields 0, and the stored time stays exactly as written, here a date
    // without a time of day.
    EXPECT_EQ(GetLinks(*doc, &view, SitesFile()), 0);
    EXPECT_EQ(LastTime("Gone"), "2013-01-01");
    EXPECT_FALSE(beach->newCsvFound);
}

TEST_F(NewCsvCheckTest, ASiteWithoutAnAddressIsNotAskedAndNothingIsLogged)
{
    // No site listed and no address set for the built-in one; a listed
    // site without its query address.
    SetDefaultRepositoryBase("");
    const std::string bare = "[Bare]\r\nC6=Bare\r\nC3=http://127.0.0.1:1/q?t=\r\n";
    // The empty list comes first and leaves just the built-in site, whose address is empty too;
    // the second list has a site with C3 but no C1.
    for (const std::string& list : {std::string(), bare}) {
        SCOPED_TRACE(list);
        WriteText(SitesFile(), list);
        TickRecorder view;
        EXPECT_EQ(GetLinks(*doc, &view, SitesFile()), 0);
        EXPECT_FALSE(GetLogList().RemoveHead()) << "not a line, each check";
    }
    // The server writes this file when it is asked, so its absence shows that neither list led to
    // a request.
    EXPECT_FALSE(fs::exists(web / "requests.log"));
    // With the built-in site's address set, it is asked.
    SetDefaultRepositoryBase(server->Url("/"));
    WriteText(SitesFile(), "");
    TickRecorder view;
    GetLinks(*doc, &view, SitesFile());
    // The base address is global, so it is cleared before the check of the log, whatever that
    // check finds.
    SetDefaultRepositoryBase("");
    EXPECT_NE(Requests().find("/nimbarcheck.php?action=backtrack&mydate="), std::string::npos) << Requests();
}

TEST(BacktrackReply, ShortLinesAreIgnoredAndAnOverlongLineEndsTheReading)
{
    // mkdtemp replaces the X letters in place, so the pattern is a writable array and holds the
    // real folder name afterwards.
    char pattern[] = "/tmp/nmc-bt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path file = fs::path(pattern) / "reply.txt";
    // The lengths sit on the limits. Twenty characters are ignored and twenty-one are kept; the
    // third line has 23 in the file but 18 after its leading blanks, and is ignored. The line of
    // 1500 is cut to 1022 characters and is the last one taken.
    const std::string twenty(20, 'a'), twentyOne(21, 'b'), long1500(1500, 'c');
    std::ofstream(file, std::ios::binary) << twenty << "\r\n"
                                          << twentyOne << "\r\n"
                                          << "     " << std::string(18, 'd') << "\r\n"
                                          << long1500 << "\r\n"
                                          << "after the long line, never read\r\n";
    const std::atomic<bool> on{true};
    BacktrackReply r = ReadBacktrackReply(plat::WindowsPath(file), on);
    EXPECT_FALSE(r.wrong);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], twentyOne);
    EXPECT_EQ(r.lines[1], std::string(1022, 'c'));
    // With the flag off not even the first good line is returned; the caller gets an empty list,
    // not an error.
    const std::atomic<bool> off{false};
    EXPECT_TRUE(ReadBacktrackReply(plat::WindowsPath(file), off).lines.empty());
    fs::remove_all(pattern);
}

TEST_F(NewCsvCheckTest, ALineMarksByCrcOrNameAndNeverACsvTheUserMaintains)
{
    const fs::path csv = plat::NativePath(beach->GetCSVName());
    const std::string local = CrcText(csv);
    std::string shortCrc = local;  // the CRC without its leading zeros, lower-cased
    // Strips the padding that CrcText added but leaves the last digit, so a CRC of zero would stay
    // "0" instead of becoming empty.
    while (shortCrc.size() > 1 && shortCrc[0] == '0')
        shortCrc.erase(0, 1);
    for (char& ch : shortCrc)
        ch = char(std::tolower(ch));
    struct Case {
        std::string address, crc;
        bool own, marked;
    };
    // The first row has the local list's name in other letter case and its CRC without zeros, in
    // lower case and between blanks; it counts as the same CSV. The next two differ in the name
    // alone and in the CRC alone, and either is enough to mark. The last differs in both, but the
    // collection has its own CSV and stays unmarked.
    const std::vector<Case> cases = {
        {"http://h/get.php?file=beach 1 (final)_3.zip", " " + shortCrc + " ", false, false},
        {"http://h/get.php?file=Beach 1 (Final-2)_3.zip", local, false, true},
        {"http://h/get.php?file=Beach 1 (Final)_3.zip", "0badc0de", false, true},
        {"http://h/get.php?file=Beach 1 (Final)_4.zip", "0badc0de", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " " + c.crc);
        // The mark outlives a call, so without this reset a row that should not mark would inherit
        // it from the row before.
        beach->newCsvFound = false;
        beach->iOwnCsv = c.own;
        // The fields stand as in a reply line: collection name first, address third, CRC seventh.
        // The returned value and the mark on the record have to agree.
        EXPECT_EQ(MatchNewCsvLine(*beach, {"Beach 1", "", c.address, "", "", "", c.crc}), c.marked);
        EXPECT_EQ(beach->newCsvFound, c.marked);
    }
}

}  // namespace

// The scheduler's new-CSV step queues the check through the links' hook.
TEST(LinkTaskBodies, TheNewCsvCheckIsQueuedUnderItsName)
{
    InstallLinkTaskBodies();
    ResetTaskQueueForTests();
    // Stops here when the hook is not installed, since the next line calls it.
    ASSERT_TRUE(GetTaskBodies().queueNewCsvCheck);
    EXPECT_TRUE(GetTaskBodies().queueNewCsvCheck());
    const std::vector<std::string> names = TaskQueueNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Check for new CSVs"), names.end());
    ResetTaskQueueForTests();
    // The bodies are global; putting the defaults back keeps later tests from reaching the
    // installed ones.
    GetTaskBodies() = TaskBodies{};
}

TEST_F(NewCsvCheckTest, AMarkedCollectionIsFetchedAndANewCsvIsCheckedAgain)
{
    ResetTaskQueueForTests();
    doc->collections.push_back(beach);  // the document's list, which the fetch walks
    beach->newCsvFound = true;
    beach->autoGetCsv = true;
    beach->autoUpdate = true;
    ASSERT_TRUE(StartAutoUpdate());
    EXPECT_EQ(TaskQueueNames(), std::vector<std::string>{"Get CSV for " + beach->GetName()});
    EXPECT_TRUE(beach->leechCheck) << "it updates itself: the fetch is a leech";
    // Emptied so that the next list of names holds just what CsvUpdateEnded queues.
    ResetTaskQueueForTests();

    // The fetch ended with another CSV than the one last checked: the
    // collection is checked again, as a leech, and the plug-ins are told.
    const std::string csv = beach->csvPath;
    beach->lastUsedCsv = "D:\\Old\\Beach 1_1.csv";
    // FetchingView below shows the meaning of the two flags: the first is set for the leech form
    // of the end code, the second when the tick's lParam is not zero.
    CsvUpdateEnded(beach, false, true);
    const std::vector<std::string> queued = TaskQueueNames();
    EXPECT_NE(std::find(queued.begin(), queued.end(), "Check " + beach->GetName()), queued.end());
    EXPECT_NE(std::find(queued.begin(), queued.end(), "Event launcher"), queued.end());
    EXPECT_TRUE(beach->leechCheck);
    ResetTaskQueueForTests();

    // The same CSV as at the last check: nothing to do.
    beach->lastUsedCsv = csv;
    CsvUpdateEnded(beach, false, true);
    // Not even the event launcher is queued, so the plug-ins hear of nothing when the list did not
    // change.
    EXPECT_TRUE(TaskQueueNames().empty());

    // A burned collection: its burned copy is taken as verified, offline,
    // instead of a check.
    beach->lastUsedCsv = "D:\\Old\\Beach 1_1.csv";
    beach->burned = 1;
    CsvUpdateEnded(beach, false, true);
    EXPECT_EQ(TaskQueueNames(), std::vector<std::string>{"Event launcher"});
    EXPECT_EQ(beach->state, COLL_OFFLINE);
    EXPECT_EQ(beach->verifiedCount, beach->csvCount);
    ResetTaskQueueForTests();
}

namespace {
// What the collection list view does with the check's and the fetch's ends:
// the marked collections are fetched (code 9), a fetched CSV is followed up
// (codes 1 and 15).
class FetchingView : public TickRecorder {
public:
    intptr_t Send(const ViewMessage& m) override
    {
        // The tick is recorded before it is acted on. The reaction runs inside Send, so the fetch
        // is already queued when GetLinks returns.
        TickRecorder::Send(m);
        if (m.msg == MSG_TICK_CSV && m.wParam == 9)
            StartAutoUpdate();
        if (m.msg == MSG_TICK_CSV && (m.wParam == kCsvUpdateEnded || m.wParam == kCsvUpdateEndedLeech))
            if (auto c = GetNimbarDoc()->FindCollectionByName(m.collection))
                CsvUpdateEnded(c, m.wParam == kCsvUpdateEndedLeech, m.lParam != 0);
        return 1;
    }
};
}  // namespace

TEST_F(NewCsvCheckTest, ANewCsvTheCheckFindsIsFetchedAndTheCollectionCheckedAgain)
{
    // The site's new list (a later final), zipped, and its answers to the
    // check and the fetch.
    zip_t* z = zip_open((web / "Beach1_5.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    ASSERT_TRUE(z);
    const std::string rows = "a.jpg,1,00000001,\\,\r\nb.jpg,2,00000002,\\,\r\n";
    // The last argument 0 leaves the buffer with the caller, and libzip reads it when the archive
    // is closed. The rows must therefore live until zip_close, which also writes the file.
    zip_file_add(z, "Beach 1 (Final-2)_5.csv", zip_source_buffer(z, rows.data(), rows.size(), 0), ZIP_FL_ENC_UTF_8);
    ASSERT_EQ(zip_close(z), 0);
    std::string sites;
    Site(sites, "Only", 10, "bt.txt");
    // Joins the section Site has just written, because it is still the last one in the text;
    // another call of Site in between would move the address to the wrong site.
    sites += "C3=" + server->Url("/reply.txt?trigger=") + "\r\n";
    WriteText(SitesFile(), sites);
    Reply("bt.txt", "Beach 1,x,http://h/get.php?file=Beach1_5.zip,2013-05-04 12:30:00,,,1a2b\r\n");
    // The row in bt.txt names the host "h", while this reply gives an address on the local server,
    // from which the archive can really be fetched. ROWCOUNT=2 agrees with the two rows zipped
    // above.
    Reply("reply.txt", "FOUND=TRUE<br>URL=" + server->Url("/get?file=Beach1_5.zip") + "<br>CRC32=1<br>ROWCOUNT=2\r\n");
    beach->autoGetCsv = true;
    doc->collections.push_back(beach);
    ResetTaskQueueForTests();
    ProcessingEnabled = true;  // as inside the running check
    // A copy, taken before the file-list services are installed over the hooks, so the last line
    // can restore them.
    const ModelHooks saved = GetModelHooks();
    InstallFileListServices();  // the file lists judge the fetched list
    FetchingView view;
    SetViewSink(&view);

    EXPECT_EQ(GetLinks(*doc, &view, SitesFile()), 1);
    ASSERT_EQ(TaskQueueNames(), std::vector<std::string>{"Get CSV for " + beach->GetName()});
    // A borrowed pointer: the queue's front entry still owns the task, so the queue may not be
    // reset until Run has returned.
    CThreadStarter* fetch = TaskQueue.front().get();
    TaskContext task;
    fetch->Run(task);
    SetViewSink(nullptr);

    // The list takes the name of the entry inside the archive, not that of Beach1_5.zip.
    EXPECT_NE(beach->GetCSVName().find("Beach 1 (Final-2)_5.csv"), std::string::npos) << beach->GetCSVName();
    const std::vector<std::string> queued = TaskQueueNames();
    EXPECT_NE(std::find(queued.begin(), queued.end(), "Check " + beach->GetName()), queued.end())
        << "the new CSV is checked";
    EXPECT_NE(std::find(queued.begin(), queued.end(), "Event launcher"), queued.end()) << "the plug-ins hear of it";
    ResetTaskQueueForTests();
    GetModelHooks() = saved;
}
