#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/TemporaryFile.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using plattest::TempDir;

namespace {

class PathMapping : public plattest::DriveCTest {};

TEST(Encoding, Cp1252RoundTripAndUnrepresentable)
{
    // Every byte has a UTF-8 form and comes back unchanged.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += char(b);
    std::string back;
    ASSERT_TRUE(plat::Utf8ToCp1252(plat::Cp1252ToUtf8(all), back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(plat::Cp1252ToUtf8("\x80 caf\xE9"), "\xE2\x82\xAC caf\xC3\xA9");
    // Cyrillic has no Windows-1252 form; broken UTF-8 neither.
    EXPECT_FALSE(plat::Utf8ToCp1252("\xD0\x96", back));
    EXPECT_FALSE(plat::Utf8ToCp1252("\xC3", back));
    EXPECT_EQ(plat::Utf8ToCp1252ForDisplay("a\xD0\x96\xC3\xA9\xFF"), "a?\xE9?");
    EXPECT_EQ(plat::Utf8ToCp1252ForDisplay("a\r\n\tb"), "a???b");
    EXPECT_TRUE(plat::EqualNoCase("\xE9t\xE9", "\xC9T\xC9"));
    EXPECT_TRUE(plat::EqualNoCase("\x9A\xFF", "\x8A\x9F"));
}

TEST_F(PathMapping, DriveMapAndForms)
{
    std::filesystem::create_directories(dir / "Data/Sub");
    struct Case {
        std::string win;
        bool ok;
        std::string native;
    } cases[] = {
        {"C:\\Data\\Sub", true, dir / "Data/Sub"},
        {"c:/Data/Sub/", true, dir / "Data/Sub"},
        {"C:\\Data\\.\\x\\..\\Sub", true, dir / "Data/Sub"},
        {"C:\\..\\..\\Data", true, dir / "Data"},  // never above the drive root
        {"\\\\?\\C:\\Data", true, dir / "Data"},
        {"C:\\Data.\\Sub. . ", true, dir / "Data/Sub"},  // trailing dots and blanks dropped
        {"C:", true, dir.path},
        {"C:\\", true, dir.path},
        {"Z:\\usr", true, "/usr"},
        {"\\usr", true, "/usr"},  // rooted: drive Z:
        {"D:\\x", false, ""},      // unmapped
        {"\\\\server\\share\\x", false, ""},
        {"\\\\?\\UNC\\server\\share", false, ""},
        {"rel\\Sub\\..\\x.txt", true, "rel/x.txt"},  // relative: from the current folder
        {"..\\up", true, "../up"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string native;
        EXPECT_EQ(plat::ToNative(c.win, native), c.ok) << c.win;
        EXPECT_EQ(native, c.native) << c.win;
    }
}

TEST_F(PathMapping, CaseInsensitiveExactWinsAnd1252)
{
    std::filesystem::create_directories(dir / "Photos/Caf\xC3\xA9");
    plattest::WriteFile(dir / "Photos/Caf\xC3\xA9/Pic.JPG", "x");
    // Two names that differ only in case: the exact one wins.
    plattest::WriteFile(dir / "Photos/a.txt", "lower");
    plattest::WriteFile(dir / "Photos/A.txt", "upper");

    EXPECT_EQ(plat::NativePath("C:\\PHOTOS\\CAF\xC9\\pic.jpg"), dir / "Photos/Caf\xC3\xA9/Pic.JPG");
    EXPECT_EQ(plat::NativePath("C:\\photos\\A.txt"), dir / "Photos/A.txt");
    EXPECT_EQ(plat::NativePath("C:\\photos\\a.txt"), dir / "Photos/a.txt");
    // Missing parts stay as given, below the resolved ones.
    EXPECT_EQ(plat::NativePath("C:\\PHOTOS\\New\\F\xE9.txt"), dir / "Photos/New/F\xC3\xA9.txt");

    // A file created by someone else after the scan is found.
    EXPECT_EQ(plat::NativePath("C:\\photos\\later.TXT"), dir / "Photos/later.TXT");
    plattest::WriteFile(dir / "Photos/Later.txt", "x");
    plat::InvalidateAllFolders();  // the outside change in the same clock tick
    EXPECT_EQ(plat::NativePath("C:\\photos\\later.TXT"), dir / "Photos/Later.txt");
}

TEST_F(PathMapping, LookUpsFollowChangesOfTheProgramAndOfOthersAtOnce)
{
    // Every step looks up right after the change, within one tick of the
    // file-system clock, in a folder whose listing is cached.
    namespace fs = std::filesystem;
    fs::create_directories(dir / "Coll");
    plattest::WriteFile(dir / "Coll/pic.jpg", "p");
    const auto coll = [&](const std::string& name) { return dir / ("Coll/" + name); };
    ASSERT_EQ(plat::NativePath("C:\\coll\\PIC.JPG"), coll("pic.jpg"));

    // Made, renamed and deleted by the program.
    plat::TemporaryFile t;
    ASSERT_TRUE(t.Create("C:\\COLL\\"));
    ASSERT_TRUE(t.Write("n", 1));
    ASSERT_TRUE(t.Commit("C:\\COLL\\New.jpg"));
    EXPECT_EQ(plat::NativePath("C:\\coll\\NEW.JPG"), coll("New.jpg"));
    ASSERT_TRUE(plat::CarefulMove("C:\\coll\\new.jpg", "C:\\coll\\Moved.jpg").ok);
    EXPECT_EQ(plat::NativePath("C:\\coll\\NEW.JPG"), coll("NEW.JPG")) << "gone: kept as given";
    EXPECT_EQ(plat::NativePath("C:\\coll\\moved.JPG"), coll("Moved.jpg"));
    ASSERT_TRUE(plat::DeleteFile("C:\\coll\\MOVED.jpg"));
    EXPECT_EQ(plat::NativePath("C:\\coll\\moved.JPG"), coll("moved.JPG"));

    // Made behind the program's back: found at once; between two names that
    // differ only in case the exact one wins, else the first in byte order.
    plattest::WriteFile(coll("Later.txt"), "x");
    EXPECT_EQ(plat::NativePath("C:\\coll\\LATER.TXT"), coll("Later.txt"));
    plattest::WriteFile(coll("PIC.JPG"), "P");
    EXPECT_EQ(plat::NativePath("C:\\coll\\pic.jpg"), coll("pic.jpg"));
    EXPECT_EQ(plat::NativePath("C:\\coll\\PIC.JPG"), coll("PIC.JPG"));
    EXPECT_EQ(plat::NativePath("C:\\coll\\Pic.jpg"), coll("PIC.JPG"));
    ASSERT_TRUE(plat::DeleteFile("C:\\coll\\PIC.JPG"));
    EXPECT_EQ(plat::NativePath("C:\\coll\\Pic.jpg"), coll("pic.jpg"));

    // Renamed and removed behind its back; a name without a faithful Windows
    // form appearing is never taken for another.
    fs::rename(coll("Later.txt"), coll("Gone.txt"));
    EXPECT_EQ(plat::NativePath("C:\\coll\\LATER.TXT"), coll("LATER.TXT"));
    EXPECT_EQ(plat::NativePath("C:\\coll\\gone.txt"), coll("Gone.txt"));
    fs::remove(coll("Gone.txt"));
    plattest::WriteFile(coll("gone.txt."), "stranger");
    EXPECT_EQ(plat::NativePath("C:\\coll\\GONE.TXT"), coll("GONE.TXT"));

    // The whole folder replaced by another of the same name.
    fs::rename(dir / "Coll", dir / "Old");
    fs::create_directories(dir / "Coll");
    plattest::WriteFile(coll("Other.jpg"), "o");
    EXPECT_EQ(plat::NativePath("C:\\coll\\PIC.JPG"), coll("PIC.JPG"));
    EXPECT_EQ(plat::NativePath("C:\\coll\\other.JPG"), coll("Other.jpg"));
}

TEST_F(PathMapping, RememberedLookUpsOfMissingFilesFollowLaterChanges)
{
    // A file looked up before it exists (a settings file not written yet) is
    // remembered as missing; the memory goes when it, or a folder on its
    // way, changes.
    namespace fs = std::filesystem;
    fs::create_directories(dir / "Set/Store");
    const auto at = [&](const std::string& rest) { return dir / rest; };
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(plat::NativePath("C:\\SET\\store\\Shard_A.ini"), at("Set/Store/Shard_A.ini"));
    plattest::WriteFile(at("Set/Store/shard_a.INI"), "[A]\r\n");
    EXPECT_EQ(plat::NativePath("C:\\SET\\store\\Shard_A.ini"), at("Set/Store/shard_a.INI"));
    fs::remove(at("Set/Store/shard_a.INI"));
    EXPECT_EQ(plat::NativePath("C:\\SET\\store\\Shard_A.ini"), at("Set/Store/Shard_A.ini"));

    // A missing sub-folder made later, with its file.
    EXPECT_EQ(plat::NativePath("C:\\set\\NEW\\x.txt"), at("Set/NEW/x.txt"));
    fs::create_directories(at("Set/new"));
    plattest::WriteFile(at("Set/new/X.TXT"), "x");
    EXPECT_EQ(plat::NativePath("C:\\set\\NEW\\x.txt"), at("Set/new/X.TXT"));

    // A folder on the way moved away and another made in its place: nothing
    // below it is taken from the one moved.
    EXPECT_EQ(plat::NativePath("C:\\set\\store\\Y.txt"), at("Set/Store/Y.txt"));
    fs::rename(at("Set"), at("Moved"));
    fs::create_directories(at("SET/store"));
    plattest::WriteFile(at("SET/store/y.TXT"), "y");
    EXPECT_EQ(plat::NativePath("C:\\set\\store\\Y.txt"), at("SET/store/y.TXT"));
    EXPECT_EQ(plat::NativePath("C:\\set\\NEW\\x.txt"), at("SET/NEW/x.txt"));
    EXPECT_EQ(plat::NativePath("C:\\moved\\new\\x.txt"), at("Moved/new/X.TXT"));
}

TEST_F(PathMapping, ABatchOfLookUpsReadsTheEventsOnceAndAgainAfterOurOwnChanges)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir / "Set");
    const auto at = [&](const std::string& rest) { return dir / rest; };
    ASSERT_EQ(plat::NativePath("C:\\SET\\a.txt"), at("Set/a.txt"));
    {
        plat::LookupBatch batch;
        ASSERT_EQ(plat::NativePath("C:\\SET\\b.txt"), at("Set/b.txt"));
        // A change we make and report through this layer is seen within the batch.
        plattest::WriteFile(at("Set/B.TXT"), "b");
        plat::InvalidateFolder(at("Set"));
        EXPECT_EQ(plat::NativePath("C:\\SET\\b.txt"), at("Set/B.TXT"));
        {
            plat::LookupBatch inner;  // nests
            EXPECT_EQ(plat::NativePath("C:\\set\\B.txt"), at("Set/B.TXT"));
        }
        // A change by another program may wait for the batch's end.
        plattest::WriteFile(at("Set/C.TXT"), "c");
    }
    EXPECT_EQ(plat::NativePath("C:\\SET\\c.txt"), at("Set/C.TXT"));
    fs::remove(at("Set/B.TXT"));
    EXPECT_EQ(plat::NativePath("C:\\SET\\b.txt"), at("Set/b.txt"));
}

TEST_F(PathMapping, ADriveWhoseFolderIsReplacedFromAboveIsLookedUpAfresh)
{
    // The drive's folder stays where it is, but a folder above it is moved
    // away and another made in its place: no look-up, remembered, of a file
    // known missing or of a listed one, answers from the folder moved.
    namespace fs = std::filesystem;
    fs::create_directories(dir / "Above/Root/Csv");
    plattest::WriteFile(dir / "Above/Root/Csv/List.csv", "a");
    plat::SetDrive('D', dir / "Above/Root");
    EXPECT_EQ(plat::NativePath("D:\\csv\\later.csv"), dir / "Above/Root/Csv/later.csv");  // walked, missing
    EXPECT_EQ(plat::NativePath("D:\\Csv\\other.csv"), dir / "Above/Root/Csv/other.csv");  // from the listing
    EXPECT_EQ(plat::NativePath("D:\\csv\\LIST.CSV"), dir / "Above/Root/Csv/List.csv");
    EXPECT_FALSE(plat::IsRegularFile("D:\\Csv\\other.csv"));

    fs::rename(dir / "Above", dir / "Old");
    fs::create_directories(dir / "Above/Root/CSV");
    plattest::WriteFile(dir / "Above/Root/CSV/LATER.csv", "b");
    plattest::WriteFile(dir / "Above/Root/CSV/Other.CSV", "c");
    EXPECT_EQ(plat::NativePath("D:\\csv\\later.csv"), dir / "Above/Root/CSV/LATER.csv");
    EXPECT_EQ(plat::NativePath("D:\\Csv\\other.csv"), dir / "Above/Root/CSV/Other.CSV");
    EXPECT_TRUE(plat::IsRegularFile("D:\\Csv\\other.csv"));
    EXPECT_EQ(plat::NativePath("D:\\csv\\LIST.CSV"), dir / "Above/Root/CSV/LIST.CSV");
}

TEST_F(PathMapping, BackToWindowsForm)
{
    std::filesystem::create_directories(dir / "x");
    EXPECT_EQ(plat::WindowsPath(dir / "x/Caf\xC3\xA9.jpg"), "C:\\x\\Caf\xE9.jpg");
    EXPECT_EQ(plat::WindowsPath(dir.path), "C:\\");
    EXPECT_EQ(plat::WindowsPath("/usr/lib"), "Z:\\usr\\lib");
    EXPECT_EQ(plat::WindowsPath("/"), "Z:\\");
    EXPECT_EQ(plat::WindowsPath(dir / "\xD0\x96.txt"), "");  // cannot be shown
    plat::SetDrive('Z', "");
    EXPECT_EQ(plat::WindowsPath("/usr"), "");  // no drive covers it
}

TEST_F(PathMapping, NamesWithoutAFaithfulWindowsFormAreSkippedNeverFolded)
{
    // Each stranger would read as another file's Windows name.
    plattest::WriteFile(dir / "a.jpg", "listed");
    plattest::WriteFile(dir / "ok \xC3\xA9.txt", "12345");
    const char* strangers[] = {"a.jpg.", "a.jpg ", "b.jpg.", "x\\y.jpg", "\xD0\x96.txt", "c\r\n[END]\r\nd.jpg",
                               "tab\tname.jpg"};
    for (const char* n : strangers)
        plattest::WriteFile(dir / n, "stranger");
    std::vector<std::string> logged;
    plat::SetLogHandler([&](const std::string& line) { logged.push_back(line); });
    std::vector<plat::DirEntry> entries;
    ASSERT_TRUE(plat::ListDirectory("C:\\", entries));
    plat::SetLogHandler(nullptr);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a.jpg");
    EXPECT_EQ(entries[1].name, "ok \xE9.txt");
    EXPECT_EQ(entries[1].size, 5u);
    ASSERT_EQ(logged.size(), std::size(strangers)) << "one line for each name skipped";
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.find("\"C:\\a.jpg \"") != std::string::npos; }));
    // A control character is no line break in the log line either.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.find("\"C:\\c??[END]??d.jpg\"") != std::string::npos; }));
    EXPECT_FALSE(plat::ListDirectory("C:\\missing", entries));

    // The mapping takes the exact name, and never a stranger for it.
    EXPECT_EQ(plat::NativePath("C:\\a.jpg"), dir / "a.jpg");
    EXPECT_EQ(plat::NativePath("C:\\A.JPG"), dir / "a.jpg");
    EXPECT_EQ(plat::NativePath("C:\\b.jpg"), dir / "b.jpg");  // no such file, whatever "b.jpg." is
    EXPECT_EQ(plat::NativePath("C:\\B.JPG"), dir / "B.JPG");
    EXPECT_EQ(plat::WindowsPath(dir / "b.jpg."), "") << "no Windows form names it";
    EXPECT_EQ(plat::WindowsPath(dir / "x\\y.jpg"), "");
    EXPECT_EQ(plat::WindowsPath(dir / "tab\tname.jpg"), "");
}

TEST(DriveMapSettings, LoadsSectionDrives)
{
    TempDir dir;
    plattest::WriteFile(dir / "map.ini", "[Drives]\r\nC=" + dir.path + "\r\nq=\"/srv\"\r\nbad=x\r\n");
    plat::ResetDriveMap();
    EXPECT_EQ(plat::LoadDriveMap(dir / "map.ini"), 2);
    EXPECT_EQ(plat::GetDriveRoot('c'), dir.path);
    EXPECT_EQ(plat::GetDriveRoot('Q'), "/srv");
    EXPECT_EQ(plat::GetDriveRoot('Z'), "/");
    plat::ResetDriveMap();
}

TEST(DriveMapSettings, TheProgramsOwnFolderStaysReachableOnALetterNoSharedPathGets)
{
    TempDir dir;
    const std::string prog = dir / "prog", other = dir / "other";
    std::filesystem::create_directories(prog);
    std::filesystem::create_directories(other);
    plattest::WriteFile(prog + "/nimbarcheck.ini", "[Drives]\r\nZ=" + other + "\r\n");
    plat::ResetDriveMap();
    plat::KeepOwnFolderReachable(prog);
    std::string win;
    // Covered by the map: its usual form.
    ASSERT_TRUE(plat::ToWindowsOwn(prog, win));
    EXPECT_EQ(win, plat::WindowsPath(prog));

    // Z: leads elsewhere: the folder gets a letter of its own, which maps
    // back to it and is in no form given for the shared files.
    EXPECT_EQ(plat::LoadDriveMap(prog + "/nimbarcheck.ini"), 1);
    EXPECT_EQ(plat::WindowsPath(prog + "/nimbarcheck.ini"), "");
    ASSERT_TRUE(plat::ToWindowsOwn(prog + "/nimbarcheck.ini", win));
    ASSERT_EQ(win.substr(1), ":\\nimbarcheck.ini");
    const char own = win[0];
    EXPECT_EQ(plat::NativePath(win), prog + "/nimbarcheck.ini");
    EXPECT_EQ(plat::GetDriveRoot(own), "");
    EXPECT_EQ(plat::GetDriveMap().count(own), 0u);
    EXPECT_FALSE(plat::ToWindowsOwn(dir.path, win)) << "only the program's folder";

    // The map cannot take it away; a letter the map takes is the map's.
    plat::SetDriveMap({{'Z', other}});
    EXPECT_EQ(plat::NativePath(std::string(1, own) + ":\\nimbarcheck.ini"), prog + "/nimbarcheck.ini");
    plat::SetDrive(own, other);
    EXPECT_EQ(plat::NativePath(std::string(1, own) + ":\\x"), other + "/x");
    ASSERT_TRUE(plat::ToWindowsOwn(prog, win));
    EXPECT_NE(win[0], own);
    EXPECT_EQ(plat::NativePath(win), prog);

    plat::KeepOwnFolderReachable({});
    plat::ResetDriveMap();
}

}  // namespace
