// The repository reply, the site list's walk and the repository update of a
// collection's CSV, against real HTTP servers on 127.0.0.1.
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/CsvSites.h"
#include "platform/FileOps.h"
#include "model/RepositoryCsv.h"
#include "settings_env.h"
#include "tests/support/LoopbackHttp.h"
#include "platform/ProfileIniTesting.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Nothing of a download is left in the private temporary folder (only the
// lock file that names the folder's owner).
bool NothingLeftIn(const fs::path& privateFolder)
{
    // The walk goes one level deep, and that is enough, since a folder left behind is itself an
    // entry that counts as a leftover. The private folder has to exist: the iterator throws on a
    // missing one.
    for (const auto& e : fs::directory_iterator(privateFolder))
        if (e.path().filename() != ".owner")
            return false;
    return true;
}

// Reads in binary, so carriage returns and non-ASCII bytes compare exactly. A file that cannot be
// opened gives an empty string rather than an error, which lets the tests read a request log that
// has not been started yet.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `encoding`: ZIP_FL_ENC_UTF_8 (the flag is set for a name that is not
// plain ASCII) or ZIP_FL_ENC_RAW (the bytes stored as they are, no flag).
void WriteZip(const fs::path& path, const std::string& entryName, const std::string& data,
              zip_flags_t encoding = ZIP_FL_ENC_UTF_8)
{
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // The last argument 0 leaves the buffer with the caller: libzip neither copies nor frees it,
    // and reads it when the archive is closed. `data` must therefore outlive zip_close below.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(z, entryName.c_str(), src, encoding), 0);
    ASSERT_EQ(zip_close(z), 0);
}

// Sets the UTF-8 flag (bit 11) of the one entry of an archive in its local
// and central headers, whatever its name holds (libzip writes it only for
// names it takes as UTF-8).
void SetUtf8Flag(const fs::path& path)
{
    std::string bytes = ReadAll(path);
    // The flag word is two bytes, low byte first, at offset 6 of the local header and 8 of the
    // central one. Bit 11 is bit 3 of the high byte, hence the `+ 1` and the mask 0x08. Both
    // headers are changed so that they agree.
    for (const auto& [signature, at] : {std::pair<std::string, std::size_t>{"PK\x03\x04", 6}, {"PK\x01\x02", 8}}) {
        const std::size_t p = bytes.find(signature);
        ASSERT_NE(p, std::string::npos);
        bytes[p + at + 1] = char(bytes[p + at + 1] | 0x08);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test a site to ask. The server hands out files from `web`: Reply() sets what the site
// answers, archives are put beside it, and requests.log there records what was asked. `beach` is
// the record under update, and its CSV at the start is D:\CSV\Beach 1 (Final)_3.csv.
class RepositoryTest : public ModelEnv {
protected:
    void SetUp() override
    {
        ModelEnv::SetUp();
        web = root / "web";
        fs::create_directories(web);
        server = std::make_unique<LoopbackHttp>(web.string());
        ASSERT_TRUE(server->Ok());
        // A site that stays silent costs its full time-out, so a short one keeps those tests
        // quick. The setting outlives the fixture, which is why TearDown puts 180 seconds back.
        SetCsvDownloadTimeout(std::chrono::milliseconds(400));
        SetCsvDownloadGrace(std::chrono::seconds(5));
        GetLogList().RemoveAll();
        beach = Load("Beach 1");
        // The tests compare the CSV before and after an update, so one that is not there at the
        // start would make them meaningless.
        ASSERT_TRUE(beach->HasCSVFile(false));
    }
    void TearDown() override
    {
        // The server goes first, so that it no longer works from a folder under `root` when the
        // base class tears down.
        server.reset();
        SetCsvDownloadTimeout(std::chrono::seconds(180));
        GetLogList().RemoveAll();
        ModelEnv::TearDown();
    }
    // Writes the site list; each site: section, trigger URL, extra lines.
    std::string Sites(const std::vector<std::pair<std::string, std::string>>& sites)
    {
        // Each body is written as it is given, so every key in it must bring its own line end. The
        // sections stand in the order given, but the walk goes by their Priority.
        std::string text;
        for (const auto& [section, body] : sites)
            text += "[" + section + "]\r\n" + body;
        WriteText("D:\\Script\\Settings\\NB-csv-Reps.ini", text);
        return "D:\\Script\\Settings\\NB-csv-Reps.ini";
    }
    // Replaces the previous answer, so a test can change what the site says between two updates.
    void Reply(const std::string& text) { std::ofstream(web / "reply.txt", std::ios::binary) << text << "\r\n"; }
    // The whole log since it was started, one line per request with path and query. It is not
    // emptied by reading, so a second update shows as further lines.
    std::string Requests() const { return ReadAll(web / "requests.log"); }
    // Takes the lines out of the log list, so a second call gives only what was logged in between.
    // A test that checks the same lines twice has to keep the string.
    std::string LogText() const
    {
        std::string all;
        while (auto e = GetLogList().RemoveHead())
            all += e->GetText() + "\n";
        return all;
    }
    // Eight hex digits in lower case, padded with zeros. NeedsUpdate matches the upper-case form,
    // so callers convert it with UpperAnsi.
    std::string LocalCrc() const
    {
        uint32_t crc = 0;
        plat::NativeFileCrc32(plat::NativePath(beach->GetCSVName()), crc);
        char t[16];
        std::snprintf(t, sizeof t, "%08x", crc);
        return t;
    }
    // Runs one update without a view to report to. The tests meet three kinds of answer: the path
    // of the CSV put in place, an empty string when nothing was replaced, and "TV DOWN" when no
    // site answered.
    std::string Update(CCSVSites& sites, bool& notFound, std::string& message)
    {
        return CCollectionInfo::UpdateCSVFromRepository(*beach, nullptr, notFound, message, true, sites);
    }

    fs::path web;
    std::unique_ptr<LoopbackHttp> server;
    std::shared_ptr<CCollectionInfo> beach;
};

TEST_F(RepositoryTest, AReplyFillsTheRecordOnlyWhenFound)
{
    struct Case {
        std::string reply;
        bool found;
        std::string url, crc;
        int rows;
    };
    const std::vector<Case> cases = {
        {"FOUND=TRUE<br>URL= http://h/x<br>CRC32=1a2b3c<br>DATE=2013-05-04 12:30:00<br>ROWCOUNT=45", true,
         "http://h/x", "001a2b3c", 45},
        {"FOUND=TRUE<br>URL=see HTTP://h/y.zip <br>CRC32=DEADBEEF", true, "HTTP://h/y.zip", "DEADBEEF", -1},
        {"FOUND=TRUE<br>URL=ftp-less text", true, "", "00000000", -1},
        {"FOUND=FALSE<br>URL=http://h/x<br>ROWCOUNT=3", false, "", "", 0},
        {"found=TRUE<br>URL=http://h/x", false, "", "", 0},
        {"<html><body>Not here</body></html>", false, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // The second line would say found for every row if it were read, so the rows that expect
        // false also show that the first line alone decides.
        WriteText("D:\\reply.txt", c.reply + "\r\nFOUND=TRUE");
        CTorvaleInfoCSVInfo info(beach.get(), nullptr);
        EXPECT_EQ(info.ParseReply("D:\\reply.txt"), c.found);
        EXPECT_EQ(info.url, c.url);
        EXPECT_EQ(info.crc32, c.crc);
        EXPECT_EQ(info.rowCount, c.rows);
    }
}

TEST_F(RepositoryTest, NeedsUpdateComparesTheCrcExactlyAndSpotsARenamedCsv)
{
    CTorvaleInfoCSVInfo info(beach.get(), nullptr);
    // The name compared is the one after file=, with .zip standing for .csv, so this address names
    // the CSV the record already has.
    info.url = "http://h/get.php?file=Beach 1 (Final)_3.zip";
    info.crc32 = UpperAnsi(LocalCrc());
    EXPECT_FALSE(info.NeedsUpdate());  // same content, same name in another case
    info.crc32 = LowerAnsi(info.crc32);
    // The comparison is exact, so lower-case letters count as a difference. A checksum made of
    // digits alone reads the same in both cases and needs no update, so the expected value is
    // worked out from the checksum instead of fixed to true.
    EXPECT_EQ(info.NeedsUpdate(), info.crc32 != UpperAnsi(info.crc32));

    CTorvaleInfoCSVInfo renamed(beach.get(), nullptr);
    renamed.crc32 = UpperAnsi(LocalCrc());
    // The checksum matches, which leaves the name as the one ground for an update: (Final-2)
    // against (Final). The new path keeps the folder of the CSVs and turns .zip into .csv.
    renamed.url = "http://h/get.php?file=Beach 1 (Final-2)_3.zip";
    EXPECT_TRUE(renamed.NeedsUpdate());
    EXPECT_TRUE(renamed.renameOnly);
    EXPECT_EQ(renamed.newFileName, "D:\\CSV\\Beach 1 (Final-2)_3.csv");

    // A name that would climb out of the CSV folder is no rename.
    CTorvaleInfoCSVInfo climbing(beach.get(), nullptr);
    climbing.crc32 = UpperAnsi(LocalCrc());
    climbing.url = "http://h/get.php?file=..\\..\\Script\\evil.zip";
    // With the checksum equal there is no other reason to update, so refusing the name leaves
    // nothing to do.
    EXPECT_FALSE(climbing.NeedsUpdate());
    EXPECT_FALSE(climbing.renameOnly);
}

TEST_F(RepositoryTest, SilentSitesAreSkippedAndTheAnsweringOneStaysCurrent)
{
    // Servers made without a folder give no reply, so each of these holds the walk until the 400
    // ms time-out.
    LoopbackHttp silentA, silentB;
    ASSERT_TRUE(silentA.Ok() && silentB.Ok());
    Reply("FOUND=FALSE");
    const std::string file = Sites({
        {"A", "C3=" + silentA.Url("/nimbar.php?trigger=") + "\r\nPriority=1\r\n"},
        {"B", "C3=" + silentB.Url("/nimbar.php?trigger=") + "\r\nPriority=2\r\n"},
        {"Off", "C3=" + server->Url("/reply.txt?trigger=") + "\r\nStatus=OFF\r\n"},
        {"C", "C3=" + server->Url("/reply.txt?trigger=") + "\r\nPriority=3\r\n"},
    });
    CCSVSites sites(file, false);
    // The second argument false leaves out sites whose Status is OFF, so the walk sees A, B and C
    // at indexes 0, 1 and 2.
    ASSERT_EQ(sites.GetCount(), 3);
    bool notFound = false;
    std::string message;
    EXPECT_EQ(Update(sites, notFound, message), "");
    EXPECT_TRUE(notFound);
    EXPECT_EQ(sites.GetCurrentName(), "");
    // The walk stops on C, the first site that answers, even though its answer is that the
    // collection is not found. Off has the same address as C, so had it been asked too, the
    // request log below would hold two lines.
    EXPECT_EQ(sites.currentIndex, 2);
    // The name goes into the query percent-encoded.
    EXPECT_EQ(Requests(), "/reply.txt?trigger=Beach%201\n");
    EXPECT_NE(LogText().find("Timeout in CSV download thread!"), std::string::npos);

    // The next collection starts at the site that answered.
    Update(sites, notFound, message);
    // The log keeps the first update's line, so the second one added exactly one request.
    EXPECT_EQ(Requests(), "/reply.txt?trigger=Beach%201\n/reply.txt?trigger=Beach%201\n");
}

TEST_F(RepositoryTest, AllSitesSilentGivesTvDownAfterOneTryEach)
{
    LoopbackHttp silent;
    ASSERT_TRUE(silent.Ok());
    const std::string file = Sites({{"A", "C3=" + silent.Url("/a?t=") + "\r\n"},
                                    {"B", "C3=" + silent.Url("/b?t=") + "\r\n"}});
    CCSVSites sites(file, false);
    // The flag starts at the opposite of what is expected, so the check below shows that the
    // update set it. Sites that are down must not be taken for a collection the repository does
    // not have.
    bool notFound = true;
    std::string message;
    EXPECT_EQ(Update(sites, notFound, message), "TV DOWN");
    EXPECT_FALSE(notFound);
    EXPECT_EQ(message, "Could not download file from Repository");
    const std::string log = LogText();
    // Counts every time-out line, stepping one character past each match. Two sites and two lines
    // mean that neither was tried a second time.
    std::size_t timeouts = 0;
    for (auto p = log.find("Timeout in CSV"); p != std::string::npos; p = log.find("Timeout in CSV", p + 1))
        ++timeouts;
    EXPECT_EQ(timeouts, 2u);
}

TEST_F(RepositoryTest, ANewerZippedCsvReplacesTheOldOneAndCredentialsStayOnTheSiteHost)
{
    LoopbackHttp files((web / "files").string());
    fs::create_directories(web / "files");
    ASSERT_TRUE(files.Ok());
    // The folders in the entry's name have to be dropped. The CSV must land in D:\CSV under its
    // last name part, and a check below looks for a stray file in `root`.
    WriteZip(web / "files" / "Beach1_5.zip", "../../Beach1_5.csv", "a.jpg,1,00000001,\\,\r\nb.jpg,2,00000002,\\,\r\n");
    WriteZip(web / "own.zip", "Beach1_6.csv", "a.jpg,1,00000001,\\,\r\n");
    // C9 holds its parts separated by colons: me becomes user=me, and p&w becomes pass=p%26w. Left
    // unencoded, the & would end the parameter after p.
    const std::string site = Sites({{"Site", "C3=" + server->Url("/reply.txt?trigger=") + "\r\nC9=me:p&w:x\r\n"}});
    beach->forceFetch = true;

    // The ZIP on another host gets no credentials.
    Reply("FOUND=TRUE<br>URL=" + files.Url("/get?file=Beach1_5.zip") + "<br>CRC32=1<br>ROWCOUNT=2");
    {
        CCSVSites sites(site, false);
        bool notFound = true;
        std::string message;
        EXPECT_EQ(Update(sites, notFound, message), "D:\\CSV\\Beach1_5.csv");
        EXPECT_FALSE(notFound);
    }
    EXPECT_EQ(beach->GetCSVName(), "D:\\CSV\\Beach1_5.csv");
    EXPECT_EQ(ReadAll(Native("D:\\CSV\\Beach1_5.csv")), "a.jpg,1,00000001,\\,\r\nb.jpg,2,00000002,\\,\r\n");
    // The replaced list is moved to OldCSV, not deleted.
    EXPECT_TRUE(fs::exists(Native("D:\\Extra\\OldCSV\\Beach 1 (Final)_3.csv")));
    EXPECT_FALSE(fs::exists(root / "Beach1_5.csv"));
    EXPECT_EQ(ReadAll(web / "files" / "requests.log"), "/get?file=Beach1_5.zip\n");

    // A ZIP on the site's own host gets them, percent-encoded.
    beach->forceFetch = true;
    Reply("FOUND=TRUE<br>URL=" + server->Url("/get?file=own.zip") + "<br>CRC32=1<br>ROWCOUNT=1");
    CCSVSites sites(site, false);
    bool notFound = true;
    std::string message;
    EXPECT_EQ(Update(sites, notFound, message), "D:\\CSV\\Beach1_6.csv");
    EXPECT_NE(Requests().find("/get?file=own.zip&user=me&pass=p%26w\n"), std::string::npos) << Requests();
    // The log has not been read since the test began, so this searches the lines of both updates
    // for the password.
    EXPECT_EQ(LogText().find("p&w"), std::string::npos);
}

TEST_F(RepositoryTest, BadDownloadsLeaveTheCsvAsItWasAndSayWhyInRed)
{
    std::ofstream(web / "notzip.zip") << "<html>Not a zip</html>";
    WriteZip(web / "good.zip", "Beach1_7.csv", std::string(5000, 'x'));
    const std::string site = Sites({{"Site", "C3=" + server->Url("/reply.txt?trigger=") + "\r\n"}});
    const std::string before = ReadAll(Native(beach->GetCSVName()));
    struct Case {
        std::string url, logPart;
    };
    // One download fails by its status, one breaks off before its end, and one arrives whole but
    // is no archive. The first two end as download errors and the third gets as far as unpacking.
    const std::vector<Case> cases = {
        {"/status/404/x.zip", "Could not download the CSV of Beach 1"},
        {"/cut/good.zip", "Could not download the CSV of Beach 1"},
        {"/get?file=notzip.zip", "Error while extracting from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        beach->forceFetch = true;
        Reply("FOUND=TRUE<br>URL=" + server->Url(c.url) + "<br>CRC32=1<br>ROWCOUNT=9");
        CCSVSites sites(site, false);
        bool notFound = true;
        std::string message;
        EXPECT_EQ(Update(sites, notFound, message), "");
        EXPECT_EQ(beach->GetCSVName(), "D:\\CSV\\Beach 1 (Final)_3.csv");
        EXPECT_EQ(ReadAll(Native(beach->GetCSVName())), before);
        const std::string log = LogText();
        // The red lead is three bytes long, \x03 and "04". Cutting after it and the wanted words
        // drops whatever MakeRedText puts behind them, because the logged line goes on after those
        // words.
        EXPECT_NE(log.find(MakeRedText(c.logPart).substr(0, 3 + c.logPart.size())), std::string::npos) << log;
    }
    // A garbled reply: nothing found, a red line.
    Reply("<html><body>Internal error</body></html>");
    CCSVSites sites(site, false);
    bool notFound = false;
    std::string message;
    EXPECT_EQ(Update(sites, notFound, message), "");
    EXPECT_TRUE(notFound);
    EXPECT_NE(LogText().find("could not be read"), std::string::npos);
    // Checked after all the failures: the old list is moved aside only when a usable one is there
    // to take its place, so the folder was not even made.
    EXPECT_FALSE(fs::exists(Native("D:\\Extra\\OldCSV")));
}

TEST_F(RepositoryTest, AForcedFetchTakesOnlyAnEntryThatReadsAsACsv)
{
    const std::string site = Sites({{"Site", "C3=" + server->Url("/reply.txt?trigger=") + "\r\n"}});
    const std::string before = ReadAll(Native(beach->GetCSVName()));
    const std::string rows = "a.jpg,1,00000001,\\,\r\nb.jpg,2,00000002,\\,\r\n";
    struct Case {
        std::string entry, data, logPart;
    };
    // Each row breaks one rule and keeps the others. The first two have a good name but bytes that
    // are no text, or nothing but blank lines. The last two have good rows but the wrong
    // extension, or a quotation mark, which Windows does not allow in a file name.
    const std::vector<Case> cases = {
        {"Beach1_5.csv", "\x01\x02\xff junk \x7f\x80", "is not taken as the CSV of Beach 1"},
        {"Beach1_5.csv", "\r\n  \r\n", "holds no file row"},
        {"readme.txt", rows, "it is no CSV file"},
        {"X\"_5.csv", rows, "cannot be a CSV's name"},
    };
    const fs::path temp = Native(GetPrivateTempFolder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        WriteZip(web / "bad.zip", c.entry, c.data);
        beach->forceFetch = true;
        Reply("FOUND=TRUE<br>URL=" + server->Url("/get?file=bad.zip") + "<br>CRC32=1<br>ROWCOUNT=2");
        CCSVSites sites(site, false);
        bool notFound = true;
        std::string message;
        EXPECT_EQ(Update(sites, notFound, message), "");
        EXPECT_EQ(beach->GetCSVName(), "D:\\CSV\\Beach 1 (Final)_3.csv");
        EXPECT_EQ(ReadAll(Native(beach->GetCSVName())), before);
        EXPECT_FALSE(fs::exists(Native("D:\\Extra\\OldCSV")));
        const std::string log = LogText();
        EXPECT_NE(log.find(c.logPart), std::string::npos) << log;
        // Looks for the colour lead alone, since the words checked above stand somewhere inside
        // the line and not at its start.
        EXPECT_NE(log.find(MakeRedText("").substr(0, 3)), std::string::npos) << log;
        EXPECT_TRUE(NothingLeftIn(temp)) << "left in the temporary folder";
    }
}

TEST_F(RepositoryTest, AnEntryNameIsJudgedByItsStoredBytesAndEveryControlByteIsRefused)
{
    const std::string rows = "a.jpg,1,00000001,\\,\r\n";
    const fs::path temp = Native(GetPrivateTempFolder());
    struct Case {
        std::string name;
        zip_flags_t encoding;
    };
    // Every control byte and DEL, stored as it is, with and without the
    // UTF-8 flag (code page 437 would show a graphic character for most).
    std::vector<std::pair<std::string, bool>> refused;
    // Starts at 1 because the name is handed to libzip as a C string, which a zero byte would end.
    for (int b = 1; b < 0x20; ++b)
        for (bool utf8 : {false, true})
            refused.push_back({"Bi" + std::string(1, char(b)) + "rds_5.csv", utf8});
    for (bool utf8 : {false, true})
        refused.push_back({"Bi\x7frds_5.csv", utf8});
    for (const auto& [name, utf8] : refused) {
        // The byte under test stands at index 2, after "Bi". It is shown as a number because a
        // control character would garble the trace.
        SCOPED_TRACE(std::to_string(int(static_cast<unsigned char>(name[2]))) + (utf8 ? " UTF-8" : ""));
        WriteZip(Native("D:\\entry.zip"), name, rows, ZIP_FL_ENC_RAW);
        if (utf8)
            SetUtf8Flag(Native("D:\\entry.zip"));
        // A marker value, so the check after the call can tell an output left alone from one that
        // was cleared.
        std::string extracted = "untouched";
        EXPECT_FALSE(ExtractZipToTempFolder("D:\\entry.zip", extracted));
        EXPECT_EQ(extracted, "untouched");
        // (A name flagged UTF-8 that is not UTF-8 as the format has it makes
        // the archive unreadable to libzip: refused before its name is read.)
        const std::string log = LogText();
        if (!utf8) {
            EXPECT_NE(log.find("has a name that cannot be a CSV's name"), std::string::npos);
        }
        // The archive is removed even when its entry is refused, so every round has to write it
        // anew.
        EXPECT_FALSE(fs::exists(Native("D:\\entry.zip")));
        EXPECT_TRUE(NothingLeftIn(temp));
    }
    // Names that may stand come out in the model's Windows-1252 form,
    // whether stored as UTF-8 or in code page 437.
    for (const Case& c : {Case{"Caf\xc3\xa9_5.csv", ZIP_FL_ENC_UTF_8}, Case{"Caf\x82_5.csv", ZIP_FL_ENC_RAW}}) {
        // Both names spell the same word. The é is C3 A9 in UTF-8 and 82 in code page 437, and
        // comes out as E9, its Windows-1252 byte.
        WriteZip(Native("D:\\entry.zip"), c.name, rows, c.encoding);
        std::string extracted;
        ASSERT_TRUE(ExtractZipToTempFolder("D:\\entry.zip", extracted));
        EXPECT_EQ(extracted.substr(extracted.rfind('\\') + 1), "Caf\xe9_5.csv");
        EXPECT_EQ(ReadAll(Native(extracted)), rows);
        // After a success the unpacked file is left for the caller to remove, here together with
        // the folder it was put in.
        fs::remove_all(Native(extracted).parent_path());
    }
}

// A list unpacked from a ZIP whose headers lie about the entry's size: never
// more than the headers say is written, and nothing is kept either way.
TEST_F(RepositoryTest, AnEntryThatIsNotTheSizeItsHeadersSayIsNotKept)
{
    const fs::path temp = Native(GetPrivateTempFolder());
    std::string rows;
    while (rows.size() < (200 << 10))
        rows += "a.jpg,1,00000001,\\,\r\n";
    // A row is 21 bytes, so the list is 9753 rows or 204813 bytes long. The headers then claim
    // 1000, far too few, and 204814, one too many, so both directions are covered.
    for (const uint32_t claimed : {uint32_t(1000), uint32_t(rows.size() + 1)}) {
        SCOPED_TRACE(claimed);
        WriteZip(Native("D:\\entry.zip"), "Birds_5.csv", rows);
        std::string bytes = ReadAll(Native("D:\\entry.zip"));
        for (const auto& [signature, at] : {std::pair<std::string, std::size_t>{"PK\x03\x04", 22}, {"PK\x01\x02", 24}}) {
            // These offsets hold the unpacked size in each header. The local header is looked for
            // from the front and the central one from the back, so that chance matches in the
            // packed data between them are not changed instead.
            const std::size_t p = at == 22 ? bytes.find(signature) : bytes.rfind(signature);
            ASSERT_NE(p, std::string::npos);
            // The size is stored low byte first: 1000 is 0x3E8 and is written as E8 03 00 00.
            for (int i = 0; i < 4; ++i)
                bytes[p + at + i] = static_cast<char>((claimed >> (8 * i)) & 0xFF);
        }
        std::ofstream(Native("D:\\entry.zip"), std::ios::binary | std::ios::trunc) << bytes;
        std::string extracted = "untouched";
        EXPECT_FALSE(ExtractZipToTempFolder("D:\\entry.zip", extracted));
        EXPECT_EQ(extracted, "untouched");
        EXPECT_TRUE(NothingLeftIn(temp));
        const std::string log = LogText();
        // The wording is checked for the low claim alone. For the high one it is enough that the
        // call fails and keeps nothing.
        if (claimed < rows.size()) {
            EXPECT_NE(log.find("The unpacked file Birds_5.csv is not the 1000 bytes its archive says: stopped, "
                               "nothing kept"),
                      std::string::npos)
                << log;
        }
    }
}

TEST_F(RepositoryTest, AMissingCsvIsHuntedBeforeTheDownloadAndTheRepositorysIsComparedWithWhatWasFound)
{
    // The collection's list moved on beside it (_3 is gone, _4 is there);
    // the site offers a list from before the final one.
    fs::rename(Native("D:\\CSV\\Beach 1 (Final)_3.csv"), Native("D:\\CSV\\Beach 1 (Final)_4.csv"));
    WriteZip(web / "old.zip", "Beach 1_2.csv", "a.jpg,1,00000001,\\,\r\n");
    const std::string site = Sites({{"Site", "C3=" + server->Url("/reply.txt?trigger=") + "\r\n"}});
    Reply("FOUND=TRUE<br>URL=" + server->Url("/get?file=old.zip") + "<br>CRC32=1<br>ROWCOUNT=1");
    CCSVSites sites(site, false);
    bool notFound = true;
    std::string message;
    // forceFetch is not set here, so the fetched list has to be better than the one the hunt
    // found. It is not, and the empty answer says that nothing was replaced.
    EXPECT_EQ(Update(sites, notFound, message), "");
    EXPECT_EQ(beach->GetCSVName(), "D:\\CSV\\Beach 1 (Final)_4.csv") << "the hunted list stays";
    EXPECT_NE(LogText().find(" CSV for Beach 1. New file: D:\\CSV\\Beach 1 (Final)_4.csv"), std::string::npos);
    EXPECT_NE(Requests().find("/get?file=old.zip"), std::string::npos) << "fetched after the hunt";
    EXPECT_FALSE(fs::exists(Native("D:\\CSV\\Beach 1_2.csv")));
    EXPECT_TRUE(NothingLeftIn(Native(GetPrivateTempFolder())));
}

TEST_F(RepositoryTest, ASiteWithoutAnAddressIsNotAsked)
{
    // The script lists no site and no address is set for the built-in one.
    SetDefaultRepositoryBase("");
    CCSVSites sites(Sites({}), false);
    // A list without sites still gives one entry, the built-in site, so the walk has something to
    // stand on.
    ASSERT_EQ(sites.GetCount(), 1);
    EXPECT_EQ(sites.GetCurrentName(), "Torvale");
    bool notFound = true;
    std::string message;
    EXPECT_EQ(Update(sites, notFound, message), "TV DOWN");
    EXPECT_EQ(message, "Could not download file from Repository");
    // The answer is the same as for sites that are down, but without the time-out lines a real try
    // would have logged.
    EXPECT_EQ(LogText(), "") << "no request was made";
}

TEST_F(RepositoryTest, ACsvThatUnpacksPastItsCapIsNotUnpacked)
{
    struct Restore {
        // The cap is shared by the whole program, so a destructor puts it back even when a failed
        // ASSERT leaves the test early. The cast comes before the shift so that megabytes become
        // bytes in 64 bits.
        ~Restore() { SetSizeCap(SizeCap::Unpacked, uint64_t(SizeCapDefaultMB(SizeCap::Unpacked)) << 20); }
    } restore;
    SetSizeCap(SizeCap::Unpacked, 1 << 20);
    std::string rows;
    // Stops at the first row past the cap: 49933 rows of 21 bytes make 1048593 bytes, 17 more than
    // the 1048576 allowed.
    while (rows.size() <= (1u << 20))
        rows += "a.jpg,1,00000001,\\,\r\n";
    WriteZip(web / "bomb.zip", "Beach1_5.csv", rows);
    // The archive itself must stay small, so that the unpacked size is what stops the update and
    // not the size of the download.
    ASSERT_LT(fs::file_size(web / "bomb.zip"), 100000u);
    const std::string site = Sites({{"Site", "C3=" + server->Url("/reply.txt?trigger=") + "\r\n"}});
    const std::string before = ReadAll(Native(beach->GetCSVName()));
    beach->forceFetch = true;
    Reply("FOUND=TRUE<br>URL=" + server->Url("/get?file=bomb.zip") + "<br>CRC32=1<br>ROWCOUNT=2");
    CCSVSites sites(site, false);
    bool notFound = true;
    std::string message;
    EXPECT_EQ(Update(sites, notFound, message), "");
    EXPECT_EQ(ReadAll(Native(beach->GetCSVName())), before);
    EXPECT_NE(LogText().find(MakeRedText(SizeCapLine(SizeCap::Unpacked, "The unpacked file"))), std::string::npos);
    EXPECT_TRUE(NothingLeftIn(Native(GetPrivateTempFolder())));
}

TEST_F(RepositoryTest, SameContentUnderAnotherNameIsRenamedWithoutADownload)
{
    const std::string site = Sites({{"Site", "C3=" + server->Url("/reply.txt?trigger=") + "\r\n"}});
    Reply("FOUND=TRUE<br>URL=" + server->Url("/get?file=Beach One (Final)_3.zip") + "<br>CRC32=" + UpperAnsi(LocalCrc()) +
          "<br>ROWCOUNT=3");
    const std::string before = ReadAll(Native(beach->GetCSVName()));
    CCSVSites sites(site, false);
    bool notFound = true;
    std::string message;
    EXPECT_EQ(Update(sites, notFound, message), "D:\\CSV\\Beach One (Final)_3.csv");
    EXPECT_EQ(ReadAll(Native("D:\\CSV\\Beach One (Final)_3.csv")), before);
    EXPECT_TRUE(fs::exists(Native("D:\\Extra\\OldCSV\\Beach 1 (Final)_3.csv")));
    // The site's question is the only request. The new name was given to the bytes already on
    // disk, and the archive was not fetched.
    EXPECT_EQ(Requests(), "/reply.txt?trigger=Beach%201\n");
}

TEST_F(RepositoryTest, ACollectionThatOwnsItsCsvIsNeverAsked)
{
    const std::string site = Sites({{"Site", "C3=" + server->Url("/reply.txt?trigger=") + "\r\n"}});
    beach->iOwnCsv = true;
    beach->forceFetch = true;
    CCSVSites sites(site, false);
    bool notFound = false;
    // A marker, so the check below shows that the message was not written to. Even forceFetch does
    // not override iOwnCsv.
    std::string message = "kept";
    EXPECT_EQ(Update(sites, notFound, message), "");
    EXPECT_EQ(message, "kept");
    // The log file does not exist at all, which says more than an empty one: not a single request
    // came in.
    EXPECT_FALSE(fs::exists(web / "requests.log"));
}

TEST_F(RepositoryTest, FromACopyOfTheRecordTheFilesArePlacedAndTheRecordGetsItsChangesHandedOver)
{
    // Progress only posted: a sent message would make the caller wait.
    struct PostsOnly : ViewSink {
        intptr_t Send(const ViewMessage&) override { return ++sent; }
        void Post(const ViewMessage& m) override { texts.push_back(m.text); }
        void UpdateAllViews(int, const std::string&) override {}
        int sent = 0;
        std::vector<std::string> texts;
    } progress;
    WriteZip(web / "new.zip", "Beach1_7.csv", "a.jpg,1,00000001,\\,\r\n");
    const std::string site = Sites({{"Site", "C3=" + server->Url("/reply.txt?trigger=") + "\r\n"}});
    Reply("FOUND=TRUE<br>URL=" + server->Url("/get?file=new.zip") + "<br>CRC32=1<br>ROWCOUNT=1");
    beach->forceFetch = true;
    const std::string before = beach->GetCSVName();
    // Collects the changes instead of making them, as a caller would that has to apply them to the
    // record later.
    std::vector<std::function<void(CCollectionInfo&)>> changes;
    CCSVSites sites(site, false);
    bool notFound = true;
    std::string message;
    EXPECT_EQ(UpdateCSVFromRepository(RepositoryRecord::Of(*beach), &progress, notFound, message, true, sites,
                                      [&](std::function<void(CCollectionInfo&)> f) { changes.push_back(std::move(f)); }),
              "D:\\CSV\\Beach1_7.csv");
    EXPECT_EQ(progress.sent, 0);
    EXPECT_FALSE(progress.texts.empty());
    EXPECT_TRUE(fs::exists(Native("D:\\CSV\\Beach1_7.csv")));
    EXPECT_TRUE(fs::exists(Native("D:\\Extra\\OldCSV\\Beach 1 (Final)_3.csv")));
    // The files are already in place by now, but the update worked on a copy, so the record keeps
    // its old name and its flag until the collected changes are run on it.
    EXPECT_EQ(beach->GetCSVName(), before);
    EXPECT_TRUE(beach->forceFetch);
    for (auto& change : changes)
        change(*beach);
    EXPECT_EQ(beach->GetCSVName(), "D:\\CSV\\Beach1_7.csv");
    EXPECT_FALSE(beach->forceFetch);
}

// A stop set before the update, while the first site holds its reply, or
// while the archive comes: the update ends within moments though the
// download time-out is far off, asks no further site, places nothing, hands
// the record no change and leaves nothing in the temporary folder.
TEST_F(RepositoryTest, AStoppedUpdateEndsAtOnceAndPlacesNothing)
{
    using namespace std::chrono_literals;
    // Far longer than the waits below, so an update that ends in time was ended by the stop and
    // not by the time-out.
    SetCsvDownloadTimeout(120s);
    // No low-speed limit: only the stop ends an answer that drips.
    SetTransferLimits(TransferKind::Reply, {});
    SetTransferLimits(TransferKind::Archive, {});
    struct Restore {
        ~Restore() { ResetTransferLimits(); }
    } restore;
    WriteZip(web / "new.zip", "Beach1_7.csv", "a.jpg,1,00000001,\\,\r\n");
    struct Case {
        const char* name;
        const char* firstSite;  // the first site's question
        const char* zip;        // where the reply says the archive is
        const char* heldAt;     // the request the stop waits for ("": stopped before)
    };
    const Case cases[] = {
        {"before", "/reply.txt?trigger=", "/get?file=new.zip", ""},
        {"reply held", "/drip/0/first?trigger=", "/get?file=new.zip", "/drip/0/first"},
        {"archive held", "/reply.txt?trigger=", "/drip/0/new.zip", "/drip/0/new.zip"},
    };
    const std::string csv = beach->GetCSVName();
    const std::string rows = ReadAll(Native(csv));
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Native("D:\\CSV")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wait below searches this log for the held request. A line left from the round before
        // could end that wait too early.
        fs::remove(web / "requests.log");
        Reply("FOUND=TRUE<br>URL=" + server->Url(c.zip) + "<br>CRC32=1<br>ROWCOUNT=1");
        // The second site would answer at once, and its query holds "second=", so a stopped update
        // that went on to it would leave a trace in the log.
        const std::string file = Sites({{"First", "C3=" + server->Url(c.firstSite) + "\r\nPriority=1\r\n"},
                                        {"Second", "C3=" + server->Url("/reply.txt?second=") + "\r\nPriority=2\r\n"}});
        beach->forceFetch = true;
        // An empty heldAt makes this true from the start, so that round begins already stopped.
        std::atomic<bool> stop{std::string(c.heldAt).empty()};
        std::vector<std::function<void(CCollectionInfo&)>> changes;
        std::atomic<bool> ended{false};
        std::string answer;
        // The thread uses locals of this round by reference, so it must be joined before the round
        // ends. The checks before the join are EXPECT and not ASSERT, because returning with a
        // running thread would end the whole program. `answer` and `changes` are plain variables
        // and are read only after the join.
        std::thread update([&] {
            CCSVSites sites(file, false);
            bool notFound = true;
            std::string message;
            answer = UpdateCSVFromRepository(
                RepositoryRecord::Of(*beach), nullptr, notFound, message, true, sites,
                [&](std::function<void(CCollectionInfo&)> f) { changes.push_back(std::move(f)); }, {}, &stop);
            ended = true;
        });
        if (!stop) {
            // Up to 600 waits of 100 ms, a minute in all, for the request to reach the server, so
            // that the stop falls while it is held.
            for (int i = 0; i < 600 && Requests().find(c.heldAt) == std::string::npos; ++i)
                std::this_thread::sleep_for(100ms);
            EXPECT_NE(Requests().find(c.heldAt), std::string::npos) << Requests();
            stop = true;
        }
        // Well within the time-out, however busy the machine.
        const auto stopped = std::chrono::steady_clock::now();
        // A minute is half the 120 second time-out, which leaves a slow machine room without
        // letting a time-out pass for a stop.
        while (!ended && std::chrono::steady_clock::now() - stopped < 60s)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(ended) << "the update did not end within a minute of its stop";
        update.join();
        EXPECT_EQ(answer, "");
        EXPECT_TRUE(changes.empty());
        EXPECT_EQ(Requests().find("second="), std::string::npos) << Requests();
        if (std::string(c.heldAt).empty()) {
            EXPECT_EQ(Requests(), "");
        }
        EXPECT_EQ(beach->GetCSVName(), csv);
        EXPECT_EQ(ReadAll(Native(csv)), rows);
        EXPECT_EQ(listing(), before);
        EXPECT_FALSE(fs::exists(Native("D:\\Extra\\OldCSV")));
        EXPECT_TRUE(NothingLeftIn(Native(GetPrivateTempFolder())));
        LogText();
    }
}

TEST(CsvSites, ListOrderStatusAndTheWalk)
{
    // mkdtemp writes the chosen name over the X's, so this has to be an array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/nmc-sites-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string ini = std::string(pattern) + "/sites.ini";
    std::ofstream(ini) << "[A]\r\nC3= http://a/q?t \r\nPriority=100\r\nStatus=moon\r\n"
                          "[B]\r\nC3=http%3A%2F%2Fb%2Fq%3Ft%3D\r\nPriority=100\r\nStatus=OFF\r\n"
                          "[C]\r\nPriority=50\r\n";
    // The file was written past the profile functions, so whatever they hold of it has to be
    // dropped before the list is read.
    plat::ProfileFlushCache();
    CCSVSites all(ini, true);
    ASSERT_EQ(all.GetCount(), 3);
    // The lowest Priority comes first, so C with 50 leads. A and B tie at 100, and B takes index 1
    // and A index 2 although A stands first in the file.
    EXPECT_EQ(all.GetSite(0)->section, "C");
    // An address gets a closing = unless it already ends in one. C has no address and is left with
    // the = alone, A gains one, and B, decoded from its percent form, already has it.
    EXPECT_EQ(all.GetSite(0)->GetTriggerURL(), "=");
    EXPECT_EQ(all.GetSite(2)->GetTriggerURL(), "http://a/q?t=");
    EXPECT_EQ(all.GetSite(1)->GetTriggerURL(), "http://b/q?t=");
    EXPECT_FALSE(all.GetSite(1)->enabled);
    int next = -1;
    all.currentIndex = 0;
    // From index 0 the walk passes over B and reaches A. A's Status of "moon" does not switch it
    // off.
    EXPECT_TRUE(all.GetNextActiveIndex(next));
    EXPECT_EQ(next, 2);  // B is off
    all.currentIndex = 2;
    EXPECT_TRUE(all.GetNextActiveIndex(next));
    EXPECT_EQ(next, 0);
    all.startIndex = 0;
    // The step from 2 wraps round to 0, which is now where the walk began, so it returns false:
    // every site has had its turn.
    EXPECT_FALSE(all.GetNextActiveIndex(next));
    EXPECT_EQ(next, 0);

    std::ofstream(ini, std::ios::trunc) << "[AB]\r\nC3=http://x/\r\n";
    plat::ProfileFlushCache();
    CCSVSites builtIn(ini, false);
    // The section listed here is not taken as a site. The one entry is the built-in site, which
    // steps in when the list gives none.
    ASSERT_EQ(builtIn.GetCount(), 1);
    EXPECT_EQ(builtIn.GetCurrentName(), "Torvale");
    // With a single site the next step leads back to where the walk started, so there is nothing
    // more to ask.
    EXPECT_FALSE(builtIn.GetNextActiveIndex(next));
    fs::remove_all(pattern);
}

}  // namespace
