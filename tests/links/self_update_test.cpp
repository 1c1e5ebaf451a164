// The self-update's version rule, and its check, download and start against
// a real HTTP server on 127.0.0.1.
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "links/SelfUpdate.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/Scheduler.h"
#include "tests/support/LoopbackHttp.h"

#include <nettle/sha2.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The results are 1 for a newer offer, 0 for equal, -1 for older, -21 when the offered text is
// malformed and -22 when the own one is.
TEST(SelfUpdate, VersionTextsCompareByTheirNumericParts)
{
    struct Case {
        std::string offered, own;
        int result;
    };
    for (const Case& c : std::vector<Case>{{"5.2.0.1", "5.2", 1},
                                           {"5.2.0.0", "5.2", 0},
                                           {"5.10", "5.9.9.9", 1},
                                           {"5.1", "5.2", -1},
                                           {".5..2.", "5.2", 0},
                                           {"5.2.0.0.1", "5.2", -21},
                                           {"5.2a", "5.2", -21},
                                           {"5.2 ", "5.2", -21},
                                           {"", "5.2", -21},
                                           {"5.2", "", -22}}) {
        EXPECT_EQ(CompareVersionTexts(c.offered, c.own), c.result) << c.offered << " / " << c.own;
    }
    EXPECT_EQ(OwnVersionFromFileVersion("5.2.0.0"), "5.2");
    EXPECT_EQ(OwnVersionFromFileVersion("5.2.0.1"), "5.2.0.1");
    EXPECT_EQ(OwnVersionFromFileVersion("0.0.0.0"), "");
}

// Gives the digest as 64 lower-case hex digits, the form Offer writes into the version file.
std::string Sha256(const std::string& data)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    const unsigned length = sizeof digest;
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        // The padding matters: a byte of 10 must give "0a", or the text would come out shorter
        // than 64 digits. The buffer holds two digits and the closing zero.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// A file that cannot be opened gives an empty string, not an error, so callers that need the file
// must check for that, as SetUp does.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two folders play the two sides: "web" is served over HTTP as the update service, and "program"
// is drive E: and the program's own folder. Offer publishes a package in the first; the check,
// download and start then work on the second. The own version is 5.2, and the update state is
// process-wide, so SetUp resets it.
class SelfUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("nmc_update_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "web");
        fs::create_directories(root / "program");
        plat::SetDrive('E', (root / "program").string());
        SetExeFolder("E:\\");
        SetProgramFileVersion("5.2.0.0");
        // The server has to be up before its address can be handed to the update code.
        server = std::make_unique<LoopbackHttp>((root / "web").string());
        ASSERT_TRUE(server->Ok());
        SetUpdateFolderUrl(server->Url("/"));
        SetUpdateState(UPDATE_UNKNOWN);
        program = ReadAll("/bin/true");  // a native program that does nothing
        ASSERT_FALSE(program.empty());
    }
    void TearDown() override
    {
        // The server stops before the folder it serves is deleted.
        server.reset();
        SetExeFolder("");
        plat::SetDrive('E', {});
        fs::remove_all(root);
    }
    // The package of `version` (first entry under another name) and the
    // version file naming `sha` on its second line.
    std::string Offer(const std::string& version, const std::string& shaLine = "<right>")
    {
        // The version text goes into the file name unchanged, since the download builds the name
        // it asks for from the offered version.
        const fs::path zipPath = root / "web" / ("NMC_nimbarcheck" + version + ".zip");
        int err = 0;
        // Truncating lets a test offer the same version again without keeping entries of the
        // earlier archive.
        zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the data must live until then; as a fixture member it does.
        zip_file_add(z, "NMC-build.bin", zip_source_buffer(z, program.data(), program.size(), 0), 0);
        zip_close(z);
        // The checksum can be taken only after zip_close, which writes the archive to disk.
        // "<right>" is a marker for the true checksum; any other text is published as it stands.
        const std::string sha = shaLine == "<right>" ? Sha256(ReadAll(zipPath)) : shaLine;
        std::ofstream(root / "web" / "NMCInfo.txt", std::ios::binary) << version << "\r\n" << sha << "\r\n";
        return sha;
    }
    fs::path Local(const std::string& name) const { return root / "program" / name; }

    fs::path root;
    std::unique_ptr<LoopbackHttp> server;
    std::string program;
};

TEST_F(SelfUpdateTest, ANewerVerifiedPackageIsExtractedKeptAndStarted)
{
    Offer("5.2.0.1");
    bool newer = false;
    EXPECT_TRUE(CheckUpdateVersionFile(newer));
    EXPECT_TRUE(newer);
    EXPECT_EQ(GetOfferedVersion(), "5.2.0.1");

    EXPECT_TRUE(DownloadUpdatePackage());
    EXPECT_EQ(GetUpdateState(), UPDATE_DOWNLOADED);
    // The archive's entry is called NMC-build.bin, so this shows that the first entry is taken
    // whatever its name and stored under the update name.
    EXPECT_EQ(ReadAll(Local("NimbarCheck_new.exe")), program);
    // After the extraction the archive is kept in OldVersions, no longer beside the program.
    EXPECT_TRUE(fs::exists(Local("OldVersions/NMC_nimbarcheck5.2.0.1.zip")));
    EXPECT_FALSE(fs::exists(Local("NMC_nimbarcheck5.2.0.1.zip")));
    EXPECT_TRUE(StartDownloadedUpdate());

    // A file changed after its verification is never run.
    fs::remove(Local("NimbarCheck_new.exe"));  // (it may still be running)
    std::ofstream(Local("NimbarCheck_new.exe"), std::ios::binary) << program << "tampered";
    EXPECT_FALSE(StartDownloadedUpdate());
}

TEST_F(SelfUpdateTest, APackageIsUsedOnlyWhenItsChecksumMatches)
{
    // These stand for a text of the right length that does not match, a text that is no checksum,
    // and an empty second line.
    for (const std::string& sha : {std::string(64, '0'), std::string("not a checksum"), std::string()}) {
        SCOPED_TRACE(sha);
        Offer("5.2.0.1", sha);
        EXPECT_FALSE(DownloadUpdatePackage());
        // A rejected package leaves the update available, so it can be tried again; without an
        // update service the state becomes UPDATE_FAILED instead.
        EXPECT_EQ(GetUpdateState(), UPDATE_AVAILABLE);
        EXPECT_FALSE(fs::exists(Local("NimbarCheck_new.exe")));
        EXPECT_FALSE(fs::exists(Local("NMC_nimbarcheck5.2.0.1.zip")));
        EXPECT_FALSE(StartDownloadedUpdate());
    }
}

TEST_F(SelfUpdateTest, TheCheckJudgesTheOfferedTextAndTheDownloadTakesTheOfferedPackage)
{
    struct Case {
        std::string version;
        bool checked, newer;
    };
    for (const Case& c : std::vector<Case>{{"5.2.0.0", true, false}, {"5.2.0.0.1", false, false},
                                           {"5.2 ", false, false}}) {
        SCOPED_TRACE(c.version);
        Offer(c.version);
        // Starting from true shows that the check itself sets the flag to false, even when it
        // fails on a malformed version.
        bool newer = true;
        EXPECT_EQ(CheckUpdateVersionFile(newer), c.checked);
        EXPECT_EQ(newer, c.newer);
        EXPECT_EQ(GetUpdateState(), UPDATE_UNKNOWN);  // only the tasks set it from a check
        // The package of the offered version is fetched whatever the check said.
        EXPECT_TRUE(DownloadUpdatePackage());
        EXPECT_EQ(GetUpdateState(), UPDATE_DOWNLOADED);
        // The download has moved the state on, and the next round expects a check to leave it
        // unknown.
        SetUpdateState(UPDATE_UNKNOWN);
    }
    // No version file: the check fails and leaves `newer` as it was.
    fs::remove(root / "web" / "NMCInfo.txt");
    bool newer = true;
    EXPECT_FALSE(CheckUpdateVersionFile(newer));
    EXPECT_TRUE(newer);
}

TEST_F(SelfUpdateTest, WithoutAnUpdateServiceNothingIsAsked)
{
    // A complete, valid offer is in place, so the refusals below can come only from the empty
    // address.
    Offer("5.2.0.1");
    SetUpdateFolderUrl("");
    bool newer = false;
    EXPECT_FALSE(CheckUpdateVersionFile(newer));
    EXPECT_FALSE(DownloadUpdatePackage());
    EXPECT_EQ(GetUpdateState(), UPDATE_FAILED);
    EXPECT_FALSE(fs::exists(root / "web" / "requests.log")) << "no request went out";
    EXPECT_FALSE(fs::exists(Local("NimbarCheck_new.exe")));
}

}  // namespace

// The updated program, started under the update name, takes the program's
// name (the old file is replaced in one step) and starts the program.
TEST(SelfUpdateFinisher, TheUpdateTakesTheProgramsNameAndStartsIt)
{
    // This test uses plain host paths and no mapped drive, as the finisher gets its own path as an
    // argument.
    const fs::path dir = fs::temp_directory_path() / ("nmc_finish_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path marker = dir / "started";
    {
        // The inner block closes the script before it is run: its text must be on disk, and Linux
        // does not execute a file that is still open for writing.
        std::ofstream(dir / "NimbarCheck") << "old program";
        std::ofstream script(dir / "nimbarcheck_NEW.EXE");
        script << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    }
    // The permission belongs to the file and not to its name, so it is still executable after the
    // rename.
    fs::permissions(dir / "nimbarcheck_NEW.EXE", fs::perms::owner_all);
    EXPECT_FALSE(IsUpdateFinisherName((dir / "NimbarCheck").string()));
    // The odd spelling shows that the update name is recognised without regard to case.
    ASSERT_TRUE(IsUpdateFinisherName((dir / "nimbarcheck_NEW.EXE").string()));
    // The result is 0 here and also below where nothing is moved, so only the files and the marker
    // tell whether the update took place.
    EXPECT_EQ(FinishSelfUpdate((dir / "nimbarcheck_NEW.EXE").string(), 2, 10), 0);
    EXPECT_FALSE(fs::exists(dir / "nimbarcheck_NEW.EXE"));
    EXPECT_NE(ReadAll(dir / "NimbarCheck").find("echo started"), std::string::npos);
    // The started program runs on its own, so its marker may come late; the loop waits up to 200
    // times 20 ms, about four seconds.
    for (int i = 0; i < 200 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(marker)) << "the program was started under its own name";
    // Nothing to move: it gives up after its retries and starts nothing.
    EXPECT_EQ(FinishSelfUpdate((dir / "gone" / "NimbarCheck_new.exe").string(), 1, 1), 0);
    fs::remove_all(dir);
}
