/*
 * Runs the download functions against a small HTTP server on the loopback address that serves a
 * temporary folder, where the start of a request path picks how the server behaves (a status, a
 * cut body, no length, an endless drip). Outcomes are read from four places: the returned flag,
 * the error text, the target file and the global log list. Time-outs, size caps, transfer limits,
 * the abort flag, the log and TMPDIR belong to the whole process, so a test that changes one has
 * to put it back for the next. Tests that fork first join the download workers, and the last test
 * forks by hand to kill a server's owner.
 */
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/ViewSink.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tests/support/ForkAlone.h"
#include "tests/support/LoopbackHttp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Posts come from the download's worker thread.
class TickSink : public ViewSink {
public:
    intptr_t Send(const ViewMessage& m) override { return 0; }
    void Post(const ViewMessage& m) override
    {
        // Guards the list while a download posts to it; the tests read ticks without the lock,
        // after the download call has returned.
        std::lock_guard<std::mutex> lock(mutex);
        if (m.msg == MSG_TICK_CSV)
            ticks.emplace_back(m.wParam, m.lParam);
    }
    void UpdateAllViews(int, const std::string&) override {}
    std::mutex mutex;
    std::vector<std::pair<uintptr_t, intptr_t>> ticks;
};

// A loopback port nobody listens on.
int FreePort()
{
    // The port in the zeroed address is 0, which makes the kernel choose an unused one;
    // getsockname then tells which. Nothing ever listens on it and the socket is closed again, so
    // a connection to the port is refused at once instead of waiting for a time-out.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Takes a native path, so paths in Windows form go through plat::NativePath first. A file that
// cannot be opened reads as an empty string, which RequestsSeen relies on while the server has not
// written its log yet.
std::string ReadNative(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nmc-http-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::ofstream(root + "/reply.txt") << "FOUND=TRUE<br>URL=http://h/x";
        // The size matters to several tests: it gives the progress percentages 34, 68 and 100, and
        // the archive caps of 2999 and 3000 bytes lie just below it and exactly on it.
        std::ofstream(root + "/big.bin", std::ios::binary) << std::string(3000, 'x');
        server = std::make_unique<LoopbackHttp>(root);
        ASSERT_TRUE(server->Ok());
        SetCsvDownloadTimeout(std::chrono::seconds(20));
        SetCsvDownloadGrace(std::chrono::seconds(5));
        // LogText compares the whole log, so lines left by an earlier test would make a comparison
        // fail.
        GetLogList().RemoveAll();
    }
    void TearDown() override
    {
        // The server goes before its folder, because it serves files from there and keeps
        // requests.log in it.
        server.reset();
        SetCsvDownloadTimeout(std::chrono::seconds(180));
        SetCsvDownloadGrace(std::chrono::seconds(5));
        GetLogList().RemoveAll();
        fs::remove_all(root);
    }
    // Empties the log while reading it, so a second call returns only the lines added since the
    // first. The tests use this to check one step at a time; an extra call in between would
    // swallow the lines the next check expects.
    static std::string LogText()
    {
        std::string all;
        while (auto e = GetLogList().RemoveHead())
            all += e->GetText() + "\n";
        return all;
    }
    std::string root;
    std::unique_ptr<LoopbackHttp> server;
};

TEST_F(HttpDownloadTest, TempFilesAreNewExclusiveFilesInAPrivateFolder)
{
    const std::string a = MakeTempFileName("tmp");
    const std::string b = MakeTempFileName("zip");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::string folder = GetPrivateTempFolder();
    EXPECT_EQ(a.rfind(folder, 0), 0u);
    // Reads the hexadecimal number between the three letters after the folder and the last dot.
    // With a folder of 10 characters and the name NMC1a.tmp behind it, the dot is at 15, so 2
    // characters are taken from position 13: "1a", which is 26.
    const auto counter = [&](const std::string& p) {
        return std::stoul(p.substr(folder.size() + 3, p.rfind('.') - folder.size() - 3), nullptr, 16);
    };
    // Both extensions draw on one counter, so the numbers follow each other although one name ends
    // in .tmp and the other in .zip.
    EXPECT_EQ(counter(b), counter(a) + 1);
    EXPECT_EQ(b.substr(b.size() - 4), ".zip");

    struct stat st {};
    ASSERT_EQ(stat(plat::NativePath(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(plat::NativePath(a)));

    // A name already taken is passed over, never reused.
    const std::string next = folder + "NMC" + [&] {
        std::ostringstream s;
        s << std::hex << counter(b) + 1;
        return s.str();
    }() + ".tmp";
    std::ofstream(plat::NativePath(next)) << "keep";
    const std::string c = MakeTempFileName("tmp");
    EXPECT_NE(c, next);
    EXPECT_EQ(ReadNative(plat::NativePath(next)), "keep");
    for (const auto& p : {a, b, c, next})
        fs::remove(plat::NativePath(p));
}

TEST(PrivateTempFolder, LiesUnderTmpdirAndIsGoneAfterTheEnd)
{
    char pattern[] = "/tmp/nmc-tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string tmpdir = pattern;
    const char* saved = std::getenv("TMPDIR");
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedText = saved ? saved : "";
    RemovePrivateTempFolder();  // one made by an earlier test
    setenv("TMPDIR", tmpdir.c_str(), 1);
    const std::string file = MakeTempFileName("tmp");
    const std::string folder = plat::NativePath(GetPrivateTempFolder());
    EXPECT_EQ(folder.rfind(tmpdir + "/nmc-", 0), 0u) << folder;
    EXPECT_TRUE(fs::is_regular_file(plat::NativePath(file)));
    // The temporary file is deliberately still in the folder, so this shows that a folder with
    // contents is removed as well.
    RemovePrivateTempFolder();
    // An unset variable and an empty one are different states, so the variable is removed again if
    // it was not there before.
    if (saved)
        setenv("TMPDIR", savedText.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(tmpdir)) << "the folder goes with what was left in it";
    fs::remove_all(tmpdir);
}

// A process that uses the folder and ends without the program's orderly end
// (a test binary returning from main, any exit()) leaves nothing behind.
TEST(PrivateTempFolder, GoesWithAProcessThatEndsThroughExit)
{
    char pattern[] = "/tmp/nmc-tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string tmpdir = pattern;
    RemovePrivateTempFolder();  // the child makes its own
    // EXPECT_EXIT forks, and only the calling thread lives on in the child. A lock held by a
    // worker at that moment would stay locked there for good, so no worker may be running.
    JoinDownloadWorkersBeforeFork();
    // The child ends through std::exit, which runs exit handlers and static destructors, unlike
    // _exit. Its code tells the two failures apart: 3 means the folder or file was never made,
    // while a folder left behind shows in the parent's check below. The TMPDIR set in the child
    // does not reach the parent.
    EXPECT_EXIT(
        {
            setenv("TMPDIR", tmpdir.c_str(), 1);
            const std::string file = MakeTempFileName("tmp");
            const bool made = !file.empty() && fs::is_regular_file(plat::NativePath(file)) &&
                              !fs::is_empty(tmpdir);
            std::exit(made ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_empty(tmpdir)) << "the folder of the process that ended is gone";
    fs::remove_all(tmpdir);
}

// Z: leads elsewhere, so no drive of the map covers $TMPDIR. The run still
// makes one private temporary folder, which each of its users reaches, and
// none is left once the run ends (here a process ending through exit()).
TEST_F(HttpDownloadTest, OneTemporaryFolderARunWhateverTheDriveMapAndNoneLeftAfter)
{
    const std::string tmpdir = root + "/tmp", elsewhere = root + "/elsewhere";
    fs::create_directories(tmpdir);
    fs::create_directories(elsewhere);
    RemovePrivateTempFolder();  // the child makes its own
    JoinDownloadWorkersBeforeFork();
    const std::string url = server->Url("/reply.txt");
    // The run, in a child of its own.
    const auto run = [&] {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        // Replaces the drive map with one that has Z: alone. This happens in the child, so the
        // parent keeps its own map.
        plat::SetDriveMap({{'Z', elsewhere}});
        NoteWritingInPrivateTempFolder();
        struct Use {
            const char* what;
            std::function<std::string()> make;  // the Windows-form path of what it made there
        };
        const std::vector<Use> uses = {
            {"a temporary file", [] { return MakeTempFileName("tmp"); }},
            {"a download",
             [&] {
                 // A failure returns a text that cannot start with the folder's path, so the check
                 // in the loop counts it and prints the reason along with it.
                 std::string file, error;
                 return DownloadCsvToTemp(file, nullptr, url, error) ? file : "download: " + error;
             }},
            {"the note of a folder written in",
             [] {
                 // A file replaced elsewhere notes its folder in the run's folder first.
                 return plat::ReplaceFileAtomic("Z:\\written.txt", "x") ? GetPrivateTempFolder() + ".writing"
                                                                        : std::string("not written");
             }},
            {"a temporary file again", [] { return MakeTempFileName("csv"); }},
        };
        int failed = 0;
        for (const Use& use : uses) {
            const std::string made = use.make();
            const std::string folder = GetPrivateTempFolder();
            const std::string native = plat::NativePath(made);
            // Each use must land in the folder reported right after it, that folder must lie under
            // the new TMPDIR, and the file must really exist. Comparing against the current folder
            // alone would miss a second folder made along the way, hence the count after the loop.
            if (folder.empty() || made.rfind(folder, 0) != 0 || native.rfind(tmpdir + "/nmc-", 0) != 0 ||
                !fs::is_regular_file(native)) {
                std::fprintf(stderr, "%s: \"%s\" in \"%s\"\n", use.what, made.c_str(), folder.c_str());
                ++failed;
            }
        }
        const auto count = std::distance(fs::directory_iterator(tmpdir), fs::directory_iterator());
        if (count != 1) {
            std::fprintf(stderr, "%d folders in $TMPDIR\n", int(count));
            ++failed;
        }
        // No drive covers TMPDIR here, so converting the native path back to a Windows form must
        // give an empty string, even though the folder's own name still converts to a native path.
        if (!plat::WindowsPath(plat::NativePath(GetPrivateTempFolder())).empty()) {
            std::fprintf(stderr, "the folder has a form for the shared files\n");
            ++failed;
        }
        std::exit(failed == 0 ? 0 : 3);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_empty(tmpdir)) << "the run's folder went with it";
}

TEST_F(HttpDownloadTest, SucceedsOnlyWithA2xxStatusAndTheWholeBody)
{
    struct Case {
        std::string path;
        bool ok;
        std::string errorPart;
    };
    const std::vector<Case> cases = {
        {"/reply.txt", true, ""},
        {"/nolength/reply.txt", true, ""},
        {"/status/404/x", false, "404"},
        {"/status/500/x", false, "500"},
        {"/cut/reply.txt", false, ""},
        {"/missing.txt", false, "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The marker shows whether the call wrote to the error text: success must leave it alone,
        // failure must replace it with something that is not empty.
        std::string file, error = "untouched";
        const bool ok = DownloadCsvToTemp(file, nullptr, server->Url(c.path), error);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(error, "untouched");
            EXPECT_EQ(ReadNative(plat::NativePath(file)), "FOUND=TRUE<br>URL=http://h/x");
        } else {
            EXPECT_NE(error, "untouched");
            EXPECT_FALSE(error.empty());
            // An empty errorPart is found at position 0 of any string, so the cut body only has to
            // give some error, while the status cases must name their number.
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
        fs::remove(plat::NativePath(file));
    }
    // Nothing listening, and an address that is not http.
    std::string file, error;
    EXPECT_FALSE(DownloadCsvToTemp(file, nullptr, "http://127.0.0.1:" + std::to_string(FreePort()) + "/x", error));
    EXPECT_FALSE(error.empty());
    fs::remove(plat::NativePath(file));
    // The target is made only once the address answered.
    EXPECT_FALSE(DownloadWithTimeout("http://127.0.0.1:" + std::to_string(FreePort()) + "/x",
                                     plat::WindowsPath(root + "/never.csv"), nullptr, error));
    EXPECT_FALSE(fs::exists(root + "/never.csv"));
    EXPECT_FALSE(DownloadCsvToTemp(file, nullptr, "file:///etc/passwd", error));
    // An absent file and an empty one both read as "", so this holds whether or not a target was
    // made; what matters is that no content of the local file arrived.
    EXPECT_EQ(ReadNative(plat::NativePath(file)), "");
    fs::remove(plat::NativePath(file));
}

TEST_F(HttpDownloadTest, ProgressIsAPercentageWithALengthElseUnknown)
{
    TickSink sink;
    std::string file, error;
    ASSERT_TRUE(DownloadZipToTemp(file, &sink, server->Url("/big.bin"), error)) << error;
    using Ticks = std::vector<std::pair<uintptr_t, intptr_t>>;
    // The first number is 100 when the length is known and the second is the percentage rounded
    // down. The values fit pieces of 1024 bytes: 1024 of 3000 is 34, 2048 is 68, and the last
    // piece makes 100. Without a length the pair is 101 and 0.
    EXPECT_EQ(sink.ticks, (Ticks{{100, 34}, {100, 68}, {100, 100}}));
    fs::remove(plat::NativePath(file));

    sink.ticks.clear();
    ASSERT_TRUE(DownloadZipToTemp(file, &sink, server->Url("/nolength/big.bin"), error)) << error;
    ASSERT_FALSE(sink.ticks.empty());
    for (const auto& t : sink.ticks)
        EXPECT_EQ(t, (std::pair<uintptr_t, intptr_t>{101, 0}));
    fs::remove(plat::NativePath(file));
}

TEST_F(HttpDownloadTest, ASilentServerPastTheTimeOutGivesFalseAndARedLine)
{
    LoopbackHttp silent;
    ASSERT_TRUE(silent.Ok());
    SetCsvDownloadTimeout(std::chrono::milliseconds(800));
    std::string file, error;
    EXPECT_FALSE(DownloadCsvToTemp(file, nullptr, silent.Url("/reply.txt"), error));
    // The log and the error text name the time-out, whatever the thread had got to.
    EXPECT_EQ(LogText(), MakeRedText("Timeout in CSV download thread!") + "\n");
    EXPECT_EQ(error, "Timeout in CSV download thread!");
    fs::remove(plat::NativePath(file));
}

TEST_F(HttpDownloadTest, ACancelEndsTheWaitWithoutTheTimeOutLine)
{
    LoopbackHttp silent;
    ASSERT_TRUE(silent.Ok());
    // Set before the call, so no second thread is needed and the result does not depend on timing.
    // The fixture's 20-second time-out stays far off, which leaves the cancel as the reason for
    // the return.
    std::atomic<bool> cancel{true};
    const std::string file = MakeTempFileName("tmp");
    std::string error;
    EXPECT_FALSE(DownloadWithTimeout(silent.Url("/x"), file, nullptr, error, &cancel));
    EXPECT_EQ(error, "Download cancelled");
    EXPECT_EQ(LogText(), "");
    fs::remove(plat::NativePath(file));
}

TEST_F(HttpDownloadTest, ABodyPastTheCapOfItsKindStopsWithARedLineAndLeavesNothing)
{
    struct Restore {
        // The caps outlive the test, and a destructor also runs when a failed ASSERT returns
        // early. Defaults are in megabytes and the setter takes bytes: 1 shifted left by 20 is
        // 1048576. The cast comes before the shift so that the product is computed in 64 bits.
        ~Restore()
        {
            for (SizeCap k : {SizeCap::Reply, SizeCap::Archive, SizeCap::Update})
                SetSizeCap(k, uint64_t(SizeCapDefaultMB(k)) << 20);
        }
    } restore;
    SetSizeCap(SizeCap::Reply, 65536);
    // One byte less than big.bin, so the archive is refused by the narrowest margin, both with an
    // announced length and by counting.
    SetSizeCap(SizeCap::Archive, 2999);
    SetSizeCap(SizeCap::Update, 1000);
    struct Case {
        std::string path;
        bool zip;
        SizeCap cap;
    };
    // An endless reply; a length announced past the cap; no length at all.
    const std::vector<Case> cases = {
        {"/endless", false, SizeCap::Reply},
        {"/big.bin", true, SizeCap::Archive},
        {"/nolength/big.bin", true, SizeCap::Archive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string file, error;
        const bool ok = c.zip ? DownloadZipToTemp(file, nullptr, server->Url(c.path), error)
                              : DownloadCsvToTemp(file, nullptr, server->Url(c.path), error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, SizeCapLine(c.cap, "The download"));
        EXPECT_FALSE(fs::exists(plat::NativePath(file)));
        EXPECT_EQ(LogText(), MakeRedText(SizeCapLine(c.cap, "The download")) + "\n");
    }
    EXPECT_NE(SizeCapLine(SizeCap::Reply, "The download").find("65536 bytes (MaxReplyMB)"), std::string::npos);

    // The update download too; a body of exactly the cap is whole.
    const std::string target = root + "/update.bin";
    EXPECT_FALSE(HttpDownloadToFile(server->Url("/big.bin"), plat::WindowsPath(target), TransferKind::UpdatePackage));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(LogText(), MakeRedText(SizeCapLine(SizeCap::Update, "The download")) + "\n");
    // Exactly the size of the body: the cap is the largest size allowed, not the first one
    // refused. The path without a length makes the counting decide.
    SetSizeCap(SizeCap::Archive, 3000);
    std::string file, error;
    EXPECT_TRUE(DownloadZipToTemp(file, nullptr, server->Url("/nolength/big.bin"), error)) << error;
    EXPECT_EQ(fs::file_size(plat::NativePath(file)), 3000u);
    fs::remove(plat::NativePath(file));
}

// Whether the server's request log holds `n` lines with `part` within 20 s.
bool RequestsSeen(const std::string& root, const std::string& part, std::size_t n)
{
    // 400 rounds with a pause of 50 ms make the 20 seconds. The log is read anew each round, so
    // the count starts from zero each time, and more than n matches also pass.
    for (int i = 0; i < 400; ++i) {
        std::size_t seen = 0;
        std::istringstream log(ReadNative(root + "/requests.log"));
        for (std::string line; std::getline(log, line);)
            seen += line.find(part) != std::string::npos;
        if (seen >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct RestoreLimits {
    ~RestoreLimits()
    {
        ResetTransferLimits();
        SetTransfersAborted(false);
    }
};

TEST_F(HttpDownloadTest, EachKindOfTransferEndsByItsOwnLimitsOnADrippingServer)
{
    // The server sends one byte a second and never ends: only a limit ends
    // the transfer (else this test would not).
    RestoreLimits restore;
    using std::chrono::hours;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const TransferLimits slow{hours(1), 100, seconds(1)};        // under 100 bytes/s for a second
    const TransferLimits overall{milliseconds(1500), 0, seconds(0)};  // no low-speed limit
    struct Case {
        TransferKind kind;
        TransferLimits limits;
    } cases[] = {
        {TransferKind::Reply, slow},        {TransferKind::Archive, slow},
        {TransferKind::UpdateInfo, slow},   {TransferKind::UpdateInfo, overall},
        {TransferKind::UpdatePackage, slow}, {TransferKind::UpdatePackage, overall},
    };
    // Moves the waiting caller's own time-out out of reach, so that it cannot end the reply and
    // archive cases before their transfer limits do.
    SetCsvDownloadTimeout(hours(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        SetTransferLimits(c.kind, c.limits);
        std::string file, error;
        const std::string url = server->Url("/drip/0/x");
        if (c.kind == TransferKind::Reply)
            EXPECT_FALSE(DownloadCsvToTemp(file, nullptr, url, error));
        else if (c.kind == TransferKind::Archive)
            EXPECT_FALSE(DownloadZipToTemp(file, nullptr, url, error));
        else
            EXPECT_FALSE(HttpDownloadToFile(url, file = plat::WindowsPath(root + "/got.bin"), c.kind));
        // HttpDownloadToFile takes no error text, so the string stays empty for the two update
        // kinds and there is nothing to compare.
        if (!error.empty()) {
            EXPECT_NE(error, "Timeout in CSV download thread!") << "the transfer's own limit ended it";
        }
        fs::remove(plat::NativePath(file));
        // Back to the defaults, so the next case does not inherit limits. This also clears the
        // package limits, which is why they are set once more after the loop.
        ResetTransferLimits();
    }
    EXPECT_EQ(LogText(), "");

    // The size cap fits the kind: a version file of 100 MB is refused at
    // once, a package of that size is not (its low-speed limit ends it).
    SetTransferLimits(TransferKind::UpdatePackage, slow);
    const std::string target = plat::WindowsPath(root + "/got.bin");
    EXPECT_FALSE(HttpDownloadToFile(server->Url("/drip/104857600/NMCInfo.txt"), target, TransferKind::UpdateInfo));
    EXPECT_EQ(LogText(), MakeRedText("The download is larger than 65536 bytes: stopped, nothing kept") + "\n");
    EXPECT_FALSE(HttpDownloadToFile(server->Url("/drip/104857600/NMC.zip"), target, TransferKind::UpdatePackage));
    EXPECT_EQ(LogText(), "");
    fs::remove(root + "/got.bin");
}

TEST_F(HttpDownloadTest, ClosingTheProgramEndsEveryTransferUnderWayAndStartsNoNewOne)
{
    RestoreLimits restore;
    SetCsvDownloadTimeout(std::chrono::hours(1));
    // An hour overall and no low-speed limit: with a server that never ends its reply, only the
    // abort can finish these transfers within the test.
    const TransferLimits patient{std::chrono::hours(1), 0, std::chrono::seconds(0)};
    for (TransferKind k : {TransferKind::Archive, TransferKind::UpdatePackage})
        SetTransferLimits(k, patient);
    std::string zip, zipError;
    // Both start as true, so a false afterwards must have come from the call.
    bool zipOk = true, packageOk = true;
    std::thread csv([&] { zipOk = DownloadZipToTemp(zip, nullptr, server->Url("/drip/0/a.zip"), zipError); });
    std::thread update([&] {
        packageOk = HttpDownloadToFile(server->Url("/drip/0/b.zip"), plat::WindowsPath(root + "/b.zip"),
                                       TransferKind::UpdatePackage);
    });
    // The abort has to hit transfers that have reached the server, not ones yet to begin. The
    // result is only stored here, because a failed ASSERT would return with both threads still
    // joinable, and destroying such a thread ends the process.
    const bool bothAsked = RequestsSeen(root, "/drip/", 2);
    SetTransfersAborted(true);
    csv.join();
    update.join();
    ASSERT_TRUE(bothAsked);
    EXPECT_FALSE(zipOk);
    EXPECT_EQ(zipError, "Download cancelled");
    EXPECT_FALSE(packageOk);
    EXPECT_EQ(LogText(), "") << "no time-out";

    // The abort flag is still set, so these calls must fail without a request; the server's log
    // proves it by having no line for reply.txt.
    std::string file, error;
    EXPECT_FALSE(DownloadCsvToTemp(file, nullptr, server->Url("/reply.txt"), error));
    EXPECT_FALSE(HttpDownloadToFile(server->Url("/reply.txt"), plat::WindowsPath(root + "/c.txt"),
                                    TransferKind::UpdateInfo));
    EXPECT_TRUE(RequestsSeen(root, "/drip/", 2));
    EXPECT_EQ(ReadNative(root + "/requests.log").find("/reply.txt"), std::string::npos) << "nothing asked";
    for (const std::string& p : {zip, file})
        fs::remove(plat::NativePath(p));
}

TEST(RepositoryReply, SplitsKeyValueItemsAtTheSeparator)
{
    MyParser p("FOUND=TRUE<br>URL = http://h/x.zip <br>no equals here<br>CRC32=1a2b3c<br>ROWCOUNT=12abc<br>"
               "FOUND=TRUE<br>",
               "<br>");
    // Six items: the one without an equals sign counts as a line, and the separator at the end
    // adds none. Four keys remain, since that item gives no key and FOUND appears twice.
    EXPECT_EQ(p.GetLines().size(), 6u);
    EXPECT_EQ(p.status.GetCount(), 4u);
    EXPECT_EQ(p.status.GetValue("FOUND", ""), "TRUE");
    EXPECT_EQ(p.status.GetValue("URL", ""), "http://h/x.zip");
    EXPECT_EQ(p.status.Lookup("ROWCOUNT", -1), 12);
    EXPECT_EQ(p.status.Lookup("MISSING", -1), -1);
    EXPECT_EQ(p.status.GetValue("found", "none"), "none");  // keys compare exactly
    EXPECT_EQ(MyParser("a=1<br>b", "<br>").GetLines().size(), 2u);
}

TEST(UrlHelpers, EncodeQueryValuesAndCompareHosts)
{
    EXPECT_EQ(plat::PercentEncode("Set & Co/..?x=1"), "Set%20%26%20Co%2F..%3Fx%3D1");
    // The byte is encoded as it stands, without conversion to UTF-8, which would give two escapes
    // for this character.
    EXPECT_EQ(plat::PercentEncode(std::string("\xe9")), "%E9");
    EXPECT_EQ(plat::PercentEncode("/home/u/Set & Co/\xe9.jpg", "/"), "/home/u/Set%20%26%20Co/%E9.jpg");
    EXPECT_EQ(UrlOrigin("HTTP://Host.example/a?b"), "http://host.example:80");
    // The origin is scheme, host and port: user data before the @ is dropped, case is lowered, and
    // a missing port becomes the scheme's usual one. Two addresses can then be compared as plain
    // strings. Other schemes and relative addresses give an empty string.
    EXPECT_EQ(UrlOrigin("https://u:p@h:8443"), "https://h:8443");
    EXPECT_EQ(UrlOrigin("http://h.example@evil.example/x"), "http://evil.example:80");
    EXPECT_EQ(UrlOrigin("ftp://h/x"), "");
    EXPECT_EQ(UrlOrigin("nimbar.php?trigger="), "");
}

}  // namespace

// A test process killed outright leaves no server behind: its servers end
// and remove their folder. The killed process is a child of this one; its
// server, orphaned, is handed to this process, which waits for it.
TEST(LoopbackServerTest, AKilledTestLeavesNoServerAndNoFolder)
{
    std::string pattern = (fs::temp_directory_path() / "nmc-orphan-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string docroot = pattern;
    std::ofstream(docroot + "/page.txt") << "x";
    // Orphaned descendants now pass to this process instead of init, which is what lets waitpid
    // further down see the server end. It has to be set before the child is killed.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(report[0]);
        LoopbackHttp server(docroot);
        // A server that failed to start is reported as -1, which the parent's check for a positive
        // number turns into a failure.
        const pid_t pid = server.Ok() ? server.Pid() : -1;
        if (write(report[1], &pid, sizeof pid) != sizeof pid)
            _exit(1);
        for (;;)
            pause();  // until killed
    }
    // The parent's copy of the write end must go, or read could wait forever if the child died
    // without writing.
    close(report[1]);
    pid_t server = -1;
    ASSERT_EQ(read(report[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    close(report[0]);
    ASSERT_GT(server, 0);
    // SIGKILL cannot be caught, so no destructor runs in the child and the server has to notice
    // the loss by itself. Waiting for the child next makes sure the server is orphaned before it
    // is polled.
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    // The server is this process's child now: its end is seen as it happens.
    bool ended = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !ended && std::chrono::steady_clock::now() < until;) {
        ended = waitpid(server, nullptr, WNOHANG) == server;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    // A server that did not end within the 60 seconds is killed and reaped here, so a failing test
    // leaves no process behind.
    if (!ended) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "the server outlived its test";
    EXPECT_FALSE(fs::exists(docroot)) << "the served folder stayed";
    // With an error code the call does not throw, and a folder that is already gone, the expected
    // case, is no error.
    std::error_code ec;
    fs::remove_all(docroot, ec);
}
