// The repository site list's last check times, backtrack queries, upload
// targets and credentials, and the blocking download of the update files.
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "links/LinkServices.h"
#include "links/SelfUpdate.h"
#include "model/CsvSites.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tests/support/LoopbackHttp.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Each test gets a host folder of its own, mapped as drive E: and named as the settings folder, so
// the code under test finds its lists and NMC_Settings.ini there. A test writes its files with
// Write, builds a CCSVSites on the returned path and checks what the list answers or what landed
// in the settings file.
class SitesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        root = fs::temp_directory_path() / ("nmc_sites_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        plat::SetDrive('E', root.string());
        SetSettingsFolder("E:\\");
        // The same E: paths stand for other files in the next test, so profile text held from the
        // previous one must go.
        plat::ProfileFlushCache();
    }
    void TearDown() override
    {
        SetSettingsFolder("");
        plat::SetDrive('E', {});
        plat::ProfileFlushCache();
        fs::remove_all(root);
    }
    // Returns the E: path, not the host path. The temporary stream closes at the end of its
    // statement, so the text is on disk before the flush, and a second Write of the same name is
    // seen by the next reader.
    std::string Write(const std::string& name, const std::string& text)
    {
        std::ofstream(root / name, std::ios::binary) << text;
        plat::ProfileFlushCache();
        return "E:\\" + name;
    }
    fs::path root;
};

TEST_F(SitesTest, LastTimesAreReadWrittenAndResetPerSiteAndShapeTheBacktrackQuery)
{
    // The sites come out in rising priority, so C with 50 leads. A has no Priority and ranks as
    // 100, level with B; of the two, the later one in the file comes first.
    const std::string list = Write("NB-csv-Reps.ini", "[A]\r\nC1= http://a/bt.php?d \r\nC6=Site A\r\n"
                                                      "[B]\r\nC1=http://b/bt.php?d=\r\nPriority=100\r\n"
                                                      "[C]\r\nC1=http://c/q\r\nPriority=50\r\n");
    Write("NMC_Settings.ini", "[LastTimes]\r\nA=2013-05-04 12:30:00\r\n");
    CCSVSites sites(list, false);
    ASSERT_EQ(sites.GetCount(), 3);
    EXPECT_EQ(sites.GetSite(0)->section, "C");  // 100, 100, 50 in file order A, B, C
    EXPECT_EQ(sites.GetSite(1)->section, "B");
    EXPECT_EQ(sites.GetSite(2)->section, "A");
    EXPECT_EQ(sites.GetBacktrackURL(), "http://c/q=");  // never asked: everything
    sites.currentIndex = 2;
    // The blanks around A's address are dropped, the missing "=" is added, and the time keeps only
    // its digits: 2013-05-04 12:30:00 becomes 20130504123000.
    EXPECT_EQ(sites.GetBacktrackURL(), "http://a/bt.php?d=20130504123000");
    EXPECT_EQ(sites.GetLastTime(), "2013-05-04 12:30:00");

    sites.currentIndex = 1;
    // The new time goes to the settings file under the section name and also serves the next query
    // at once. B's address already ends in "=", so no second one is added.
    sites.SetLastTime("2014-01-02 03:04:05");
    EXPECT_EQ(plat::ProfileGetString("LastTimes", "B", "<none>", "E:\\NMC_Settings.ini"), "2014-01-02 03:04:05");
    EXPECT_EQ(sites.GetLastTime(), "2014-01-02 03:04:05");
    EXPECT_EQ(sites.GetBacktrackURL(), "http://b/bt.php?d=20140102030405");

    sites.ResetLastTimes();
    for (const char* key : {"A", "B", "C"})
        EXPECT_EQ(plat::ProfileGetString("LastTimes", key, "<none>", "E:\\NMC_Settings.ini"), "") << key;
    EXPECT_EQ(sites.GetLastTime(), "");
    // An index far beyond the three sites gives empty texts from both getters.
    sites.currentIndex = 10000;
    EXPECT_EQ(sites.GetBacktrackURL(), "");
    EXPECT_EQ(sites.GetLastTime(), "");
}

TEST_F(SitesTest, TheBuiltInSiteKeepsItsLastTimeUnderAnEmptyKey)
{
    SetDefaultRepositoryBase("http://repo.invalid/");
    // The one site counted is the built-in one, as its address in the query below shows; the [AB]
    // section adds none.
    CCSVSites sites(Write("NB-csv-Reps.ini", "[AB]\r\nC1=http://x/\r\n"), false);
    ASSERT_EQ(sites.GetCount(), 1);
    sites.SetLastTime("2015-06-07 08:09:10");
    EXPECT_EQ(plat::ProfileGetString("LastTimes", "", "<none>", "E:\\NMC_Settings.ini"), "2015-06-07 08:09:10");
    // A second list on the same path can know the time only from the settings file, so this proves
    // that the empty key is read back as well as written.
    CCSVSites again(sites.filePath, false);
    EXPECT_EQ(again.GetBacktrackURL(), "http://repo.invalid/nimbarcheck.php?action=backtrack&mydate=20150607080910");
    // The base address outlives the list objects, so it is cleared here to keep the built-in site
    // out of later tests.
    SetDefaultRepositoryBase("");
}

TEST_F(SitesTest, TheWebAddressesComeFromTheStartUpFile)
{
    // The first case has a slash added to the update address and the blanks cut from the
    // repository address. Empty values are accepted without a log entry. Another scheme, no scheme
    // or a blank inside the address leaves the result empty and is logged.
    struct Case {
        std::string update, repository;  // the values in [Web]
        std::string updateUrl, base;     // what is taken
        bool logged;
    } cases[] = {
        {"http://upd.invalid/nmc", " https://repo.invalid/ ", "http://upd.invalid/nmc/", "https://repo.invalid/", false},
        {"", "", "", "", false},
        {"ftp://upd.invalid/", "repo.invalid/", "", "", true},
        {"http://upd.invalid/a b/", "file:///etc/", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update + " | " + c.repository);
        // A case counts as logged when the list holds any entry at all, so entries from the round
        // before must go first.
        GetLogList().RemoveAll();
        // Each round reads over the addresses of the previous one. The second case therefore also
        // shows that empty values replace the good ones of the first.
        ReadWebAddresses(Write("nimbarcheck.ini", "[Web]\r\nUpdateAddress=" + c.update + "\r\nRepositoryAddress=" +
                                                      c.repository + "\r\n"));
        EXPECT_EQ(GetUpdateFolderUrl(), c.updateUrl);
        EXPECT_EQ(GetDefaultRepositoryBase(), c.base);
        EXPECT_EQ(GetLogList().GetCount() != 0, c.logged);
    }
    // The built-in site takes its address from there.
    ReadWebAddresses(Write("nimbarcheck.ini", "[Web]\r\nRepositoryAddress=http://repo.invalid/x/\r\n"));
    // The list file is empty, so the trigger address can come only from the built-in site, and the
    // base must be set before the list is built.
    CCSVSites sites(Write("NB-csv-Reps.ini", ""), false);
    EXPECT_EQ(sites.GetTriggerURL(), "http://repo.invalid/x/nimbar.php?trigger=");
    // Reading a file without [Web] clears both addresses, which also leaves none behind for later
    // tests.
    ReadWebAddresses(Write("nimbarcheck.ini", ""));
    EXPECT_EQ(GetUpdateFolderUrl(), "");
    EXPECT_EQ(GetDefaultRepositoryBase(), "");
    GetLogList().RemoveAll();
}

TEST_F(SitesTest, UploadTargetsAndCredentialsSplitTheirValuesAsTheSitesWriteThem)
{
    // C9 holds user and password, C11 host and port. For "me:pa:ss" the FTP password is all after
    // the first colon, "pa:ss", but the query takes only "pa". The port is read from its leading
    // digits, so "2121x" gives 2121 and "host:" gives 0. A value without a colon yields no target,
    // though "justme" still adds a user with an empty password to the query.
    struct Case {
        std::string c9, c11;
        bool target;
        std::string host;
        unsigned port;
        std::string user, ftpPass, query;
    };
    const std::vector<Case> cases = {
        {"me:pa:ss", "ftp.site.example:2121x", true, "ftp.site.example", 2121, "me", "pa:ss", "&user=me&pass=pa"},
        {"me:pw", "host:", true, "host", 0, "me", "pw", "&user=me&pass=pw"},
        {"justme", "host:21", false, "", 0, "", "", "&user=justme&pass="},
        {"me:pw", "hostonly", false, "", 0, "", "", "&user=me&pass=pw"},
        {"", "host:21", false, "", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c9 + " / " + c.c11);
        CCSVSites sites(Write("NB-csv-Reps.ini", "[Site]\r\nC3=http://rep.example/t.php?t\r\nC6=Rep\r\nC9=" + c.c9 +
                                                     "\r\nC11=" + c.c11 + "\r\n"),
                        false);
        std::vector<CFTPInfo> targets(2);  // earlier contents are dropped
        EXPECT_EQ(sites.GetFTPTargets(targets), c.target ? 1 : 0);
        ASSERT_EQ(targets.size(), c.target ? 1u : 0u);
        if (c.target) {
            EXPECT_EQ(targets[0].siteName, "Rep");
            EXPECT_EQ(targets[0].host, c.host);
            EXPECT_EQ(targets[0].port, c.port);
            EXPECT_EQ(targets[0].user, c.user);
            EXPECT_EQ(targets[0].password, c.ftpPass);
        }
        // Credentials are added to an address on the host of the site's C3 value; an address on
        // another host comes back unchanged, so the login does not go there.
        EXPECT_EQ(sites.AddCredentials("http://rep.example/get.php?f=x"), "http://rep.example/get.php?f=x" + c.query);
        EXPECT_EQ(sites.AddCredentials("http://elsewhere.example/get.php?f=x"), "http://elsewhere.example/get.php?f=x");
    }
    // A disabled site gives no target even with usable values.
    CCSVSites all(Write("NB-csv-Reps.ini", "[Off]\r\nC9=u:p\r\nC11=h:21\r\nStatus=OFF\r\n"), true);
    std::vector<CFTPInfo> targets;
    EXPECT_EQ(all.GetFTPTargets(targets), 0);
}

TEST(UpdateDownload, OnlyAWholeNonEmptyAnswerCounts)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/nmc-upd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path web = pattern;
    std::ofstream(web / "NMCInfo.txt") << "5.2.0.1\r\n";
    std::ofstream(web / "empty.txt");
    LoopbackHttp server(web.string());
    ASSERT_TRUE(server.Ok());
    // F: is the very folder the server serves, so the download lands beside its source and can be
    // measured through the host path.
    plat::SetDrive('F', web.string());
    struct Case {
        std::string path;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{"/NMCInfo.txt", true},
                                           {"/nolength/NMCInfo.txt", true},
                                           {"/empty.txt", false},
                                           {"/cut/NMCInfo.txt", false},
                                           {"/missing.txt", false},
                                           {"/status/500/x", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HttpDownloadToFile(server.Url(c.path), "F:\\got.txt", TransferKind::UpdateInfo), c.ok);
        if (c.ok) {
            EXPECT_EQ(fs::file_size(web / "got.txt"), 9u);
        }
    }
    // Nobody listens: every attempt is refused and the answer is false.
    LoopbackHttp* gone = new LoopbackHttp(web.string());
    const std::string url = gone->Url("/NMCInfo.txt");
    delete gone;
    EXPECT_FALSE(HttpDownloadToFile(url, "F:\\got.txt", TransferKind::UpdateInfo));
    plat::SetDrive('F', {});
    fs::remove_all(web);
}

}  // namespace
