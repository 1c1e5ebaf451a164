// The CSV upload against real FTP servers (pyftpdlib) on 127.0.0.1.
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "links/CsvUpload.h"
#include "model/CollectionInfo.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tests/support/LoopbackHttp.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include "tasks/TaskContext.h"

// The context the task thread gives each task: the queue's stop flag.
inline TaskContext& Task()
{
    static TaskContext context;
    return context;
}


namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LoopbackFtp : public LoopbackServer {
public:
    // mode: "ok", "full" (every store refused, disk full), "noquit" (QUIT refused),
    // "slow" (uploads are taken at 32 KB a second).
    LoopbackFtp(const fs::path& root, const std::string& user, const std::string& password,
                const std::string& mode = "ok")
        : LoopbackServer({"/usr/bin/python3", std::string(NMC_SOURCE_DIR) + "/tests/support/loopback_ftp.py",
                          root.string(), user, password, mode})
    {
    }
};

class CsvUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("nmc_upload_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "local");
        plat::SetDrive('E', (root / "local").string());
        plat::ProfileFlushCache();
        SetFtpConnectTimeout(std::chrono::seconds(5));
        GetLogList().RemoveAll();
    }
    void TearDown() override
    {
        GetLogList().RemoveAll();
        SetFtpResponseTimeout(std::chrono::seconds(60));
        plat::SetDrive('E', {});
        plat::ProfileFlushCache();
        fs::remove_all(root);
    }
    // A collection whose CSV (E:\<file>) holds `text`.
    std::shared_ptr<CCollectionInfo> Collection(const std::string& name, const std::string& file,
                                                const std::string& text, bool own = true)
    {
        auto c = std::make_shared<CCollectionInfo>(nullptr, name);
        c->iOwnCsv = own;
        c->csvPath = "E:\\" + file;
        std::ofstream(root / "local" / file, std::ios::binary) << text;
        return c;
    }
    std::string Sites(const std::string& text)
    {
        std::ofstream(root / "local" / "NB-csv-Reps.ini", std::ios::binary) << text;
        plat::ProfileFlushCache();
        return "E:\\NB-csv-Reps.ini";
    }
    static std::string Site(const std::string& section, int port, const std::string& credentials)
    {
        return "[" + section + "]\r\nC6=" + section + "\r\nC9=" + credentials + "\r\nC11=127.0.0.1:" +
               std::to_string(port) + "\r\n";
    }
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        while (auto e = GetLogList().RemoveHead())
            lines.push_back(e->GetText());
        return lines;
    }

    fs::path root;
};

TEST_F(CsvUploadTest, EverySiteGetsItsOwnLogonAndEveryMaintainedCsvLandsInItsFolder)
{
    for (const char* server : {"one", "two"})
        for (const char* folder : {"BEACH 1", "ALPHA"})
            fs::create_directories(root / server / folder);
    // An older, longer file of the same name is replaced by the whole local file.
    std::ofstream(root / "one" / "ALPHA" / "Alpha_2.csv") << std::string(5000, 'x');
    LoopbackFtp one(root / "one", "up", "pw:with:colons");
    LoopbackFtp two(root / "two", "up", "secret");
    ASSERT_TRUE(one.Ok() && two.Ok());

    const std::string beachCsv = "a.jpg,1,00000001,\\,\r\nb.jpg,2,00000002,\\,\r\n";
    std::vector<std::shared_ptr<CCollectionInfo>> selected = {
        Collection("BEACH 1", "Beach 1 (Final)_2.csv", beachCsv),
        Collection("NOT THERE", "Not There_1.csv", "c.jpg,3,00000003,\\,\r\n"),
        Collection("ALPHA", "Alpha_2.csv", "d.jpg,4,00000004,\\,\r\n"),
        Collection("KEPT", "Kept_1.csv", "e.jpg,5,00000005,\\,\r\n", false),
    };
    const std::string sites = Sites(Site("A", one.port, "up:pw:with:colons") + "Priority=10\r\n" +
                                    Site("B", two.port, "up:secret"));
    auto job = MakeCsvUploadJob(selected, sites);
    ASSERT_TRUE(job);
    ASSERT_EQ(job->collections.size(), 3u);
    ASSERT_EQ(job->targets.size(), 2u);
    EXPECT_EQ(UploadCSVsTask(Task(), *job), 0u);

    for (const char* server : {"one", "two"}) {
        SCOPED_TRACE(server);
        // The whole file, also over an older, longer one.
        EXPECT_EQ(ReadAll(root / server / "BEACH 1" / "Beach 1 (Final)_2.csv"), beachCsv);
        EXPECT_EQ(ReadAll(root / server / "ALPHA" / "Alpha_2.csv"), "d.jpg,4,00000004,\\,\r\n");
        EXPECT_FALSE(fs::exists(root / server / "NOT THERE"));  // never created
        EXPECT_FALSE(fs::exists(root / server / "KEPT"));
    }
    const std::vector<std::string> expected = {
        "Successfully logged on CSV server A",
        "Uploading CSV for BEACH 1",
        "Successfully uploaded CSV for BEACH 1",
        "Could not upload CSV for NOT THERE. Trigger does not exist on server",
        "Uploading CSV for ALPHA",
        "Successfully uploaded CSV for ALPHA",
        "Successfully logged off from CSV server A",
        "Successfully logged on CSV server B",
        "Uploading CSV for BEACH 1",
        "Successfully uploaded CSV for BEACH 1",
        "Could not upload CSV for NOT THERE. Trigger does not exist on server",
        "Uploading CSV for ALPHA",
        "Successfully uploaded CSV for ALPHA",
        "Successfully logged off from CSV server B",
    };
    EXPECT_EQ(LogLines(), expected);
    // The folder is reached from the server's root in one step.
    EXPECT_NE(ReadAll(root / "ftp-commands.log").find("CWD /BEACH 1\n"), std::string::npos);
}

TEST_F(CsvUploadTest, ARefusedLogonAndAFullDiskAreNamedAndTheOtherSitesStillGetTheirCsv)
{
    for (const char* server : {"refusing", "full", "fine"})
        fs::create_directories(root / server / "BEACH 1");
    LoopbackFtp refusing(root / "refusing", "up", "right");
    LoopbackFtp full(root / "full", "up", "right", "full");
    LoopbackFtp fine(root / "fine", "up", "right");
    ASSERT_TRUE(refusing.Ok() && full.Ok() && fine.Ok());
    const std::string sites = Sites(Site("Refusing", refusing.port, "up:wrong") + "Priority=1\r\n" +
                                    Site("Full", full.port, "up:right") + "Priority=2\r\n" +
                                    Site("Fine", fine.port, "up:right") + "Priority=3\r\n");
    auto job = MakeCsvUploadJob({Collection("BEACH 1", "Beach 1_1.csv", "a.jpg,1,00000001,\\,\r\n")}, sites);
    ASSERT_TRUE(job);
    UploadCSVsTask(Task(), *job);

    const std::vector<std::string> lines = LogLines();
    const std::vector<std::string> expected = {
        "Could not log on to CSV server Refusing",
        "The server refused the user name or password",
        "Successfully logged on CSV server Full",
        "Uploading CSV for BEACH 1",
        "Could not upload CSV for BEACH 1",
        "The server's disk is full",
        "Successfully logged off from CSV server Full",
        "Successfully logged on CSV server Fine",
        "Uploading CSV for BEACH 1",
        "Successfully uploaded CSV for BEACH 1",
        "Successfully logged off from CSV server Fine",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(fs::exists(root / "fine" / "BEACH 1" / "Beach 1_1.csv"));
    EXPECT_FALSE(fs::exists(root / "full" / "BEACH 1" / "Beach 1_1.csv"));
    for (const auto& line : lines)
        EXPECT_EQ(line.find("right"), std::string::npos) << line;
}

TEST_F(CsvUploadTest, ALogoffTheServerRefusesOrCannotHearIsReportedWithItsReason)
{
    fs::create_directories(root / "refusing" / "BEACH 1");
    LoopbackFtp refusing(root / "refusing", "up", "right", "noquit");
    ASSERT_TRUE(refusing.Ok());
    auto job = MakeCsvUploadJob({Collection("BEACH 1", "Beach 1_1.csv", "a.jpg,1,00000001,\\,\r\n")},
                                Sites(Site("Refusing", refusing.port, "up:right")));
    ASSERT_TRUE(job);
    UploadCSVsTask(Task(), *job);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Successfully uploaded CSV for BEACH 1");
    EXPECT_EQ(lines[3], "Error during logoff from CSV server Refusing");
    EXPECT_NE(lines[4].find("500"), std::string::npos) << lines[4];
    EXPECT_TRUE(fs::exists(root / "refusing" / "BEACH 1" / "Beach 1_1.csv"));

    // A server that answers QUIT is logged off, also right after a refused change of folder.
    {
        CFTPInfo target{"Refusing", "127.0.0.1", static_cast<unsigned short>(refusing.port), "up", "right"};
        LoopbackFtp fine(root / "refusing", "up", "right");
        ASSERT_TRUE(fine.Ok());
        target.port = static_cast<unsigned short>(fine.port);
        FtpSession session(target);
        ASSERT_EQ(session.Logon(), FtpOutcome::ok);
        EXPECT_EQ(session.Upload("/NOT THERE", "E:\\Beach 1_1.csv", "Beach 1_1.csv"), FtpOutcome::noFolder);
        EXPECT_EQ(session.Logoff(), FtpOutcome::ok) << session.GetErrorText();
    }

    // A session whose server went away cannot log off either.
    fs::create_directories(root / "gone");
    auto gone = std::make_unique<LoopbackFtp>(root / "gone", "up", "right");
    ASSERT_TRUE(gone->Ok());
    CFTPInfo target{"Gone", "127.0.0.1", static_cast<unsigned short>(gone->port), "up", "right"};
    FtpSession session(target);
    ASSERT_EQ(session.Logon(), FtpOutcome::ok);
    gone.reset();
    EXPECT_EQ(session.Logoff(), FtpOutcome::failed);
    EXPECT_FALSE(session.GetErrorText().empty());
}

// The server answers the store at once and then takes the data slowly: the
// wait for its final answer spans the whole transfer, which is not a
// command the server failed to answer.
TEST_F(CsvUploadTest, AnUploadThatFlowsOutlastsTheServersAnswerTime)
{
    fs::create_directories(root / "slow" / "BIG SET");
    LoopbackFtp slow(root / "slow", "up", "right", "slow");
    ASSERT_TRUE(slow.Ok());
    SetFtpResponseTimeout(std::chrono::seconds(1));
    std::string csv;
    for (int i = 0; csv.size() < 100 * 1024; ++i)  // about 3 s at the server's pace
        csv += "picture" + std::to_string(i) + ".jpg,123456,89ABCDEF,\\Set\\,\r\n";
    auto job = MakeCsvUploadJob({Collection("BIG SET", "Big Set_2.csv", csv)},
                                Sites(Site("Slow", slow.port, "up:right")));
    ASSERT_TRUE(job);
    UploadCSVsTask(Task(), *job);
    const std::vector<std::string> expected = {
        "Successfully logged on CSV server Slow",
        "Uploading CSV for BIG SET",
        "Successfully uploaded CSV for BIG SET",
        "Successfully logged off from CSV server Slow",
    };
    EXPECT_EQ(LogLines(), expected);
    EXPECT_EQ(ReadAll(root / "slow" / "BIG SET" / "Big Set_2.csv"), csv);
}

TEST_F(CsvUploadTest, AClosingProgramUploadsNothingMore)
{
    fs::create_directories(root / "one" / "BEACH 1");
    LoopbackFtp one(root / "one", "up", "right");
    ASSERT_TRUE(one.Ok());
    auto job = MakeCsvUploadJob({Collection("BEACH 1", "Beach 1_1.csv", "a.jpg,1,00000001,\\,\r\n")},
                                Sites(Site("One", one.port, "up:right")));
    ASSERT_TRUE(job);
    SetTransfersAborted(true);
    UploadCSVsTask(Task(), *job);
    SetTransfersAborted(false);
    EXPECT_TRUE(LogLines().empty());
    EXPECT_FALSE(fs::exists(root / "one" / "BEACH 1" / "Beach 1_1.csv"));
}

TEST_F(CsvUploadTest, NothingIsQueuedWithoutAMaintainedCsvOrAnUploadTarget)
{
    const std::string sites = Sites("[A]\r\nC9=justauser\r\nC11=127.0.0.1:2121\r\n"
                                    "[B]\r\nC9=u:p\r\nC11=nohostport\r\n"
                                    "[C]\r\nC9=u:p\r\nC11=127.0.0.1:21\r\nStatus=OFF\r\n");
    // No maintained CSV: not even a log line.
    EXPECT_FALSE(MakeCsvUploadJob({Collection("ALPHA", "Alpha_1.csv", "", false)}, sites));
    EXPECT_TRUE(LogLines().empty());
    // Sites without a usable target.
    EXPECT_FALSE(QueueCsvUpload({Collection("ALPHA", "Alpha_1.csv", "")}, sites));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"No CSV upload servers found"});
}

}  // namespace
