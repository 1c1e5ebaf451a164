// The drive list on a fake drive table, the free-space settings, media
// locations and "Backed up", and the hard-disk backup's choices.
#include <gtest/gtest.h>

#include "foundation/SettingsFiles.h"
#include "media/Backup.h"
#include "media/DriveList.h"
#include "media/MediaLocation.h"
#include "media_test_util.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace {

// The table's closures read these two members on each call, so a test can change them after the
// table is installed and the next query sees the change. The closures hold a pointer to this
// object, so it must stay where it is and outlive the installed table.
struct FakeDrives {
    std::map<char, uint64_t> freeBytes;  // a missing entry cannot be asked
    std::vector<DriveTable::Entry> entries;
    DriveTable Table()
    {
        DriveTable t;
        t.list = [this] { return entries; };
        // Free space is looked up by the root's first character, in upper case as the tests enter
        // it. The total is twice the free space, so a mix-up of the two would show. A letter
        // without an entry returns false and leaves all three outputs as they were.
        t.query = [this](const std::string& root, uint64_t& f, uint64_t& total, uint64_t& tf) {
            auto it = freeBytes.find(root[0]);
            if (it == freeBytes.end())
                return false;
            f = tf = it->second;
            total = it->second * 2;
            return true;
        };
        return t;
    }
};

// Installs the fake table before the shared drive list is read again, and takes it out before
// `fake` is destroyed, because the table's closures point into it.
class DrivesTest : public MediaTest {
protected:
    void SetUp() override
    {
        // The base comes first: it makes the temporary folder that Native() builds its paths from.
        MediaTest::SetUp();
        fake.entries = {{'C', true}, {'D', true}, {'E', false}, {'F', true}};
        // C: has 5 GiB and E: 700 MiB. D: and F: have 9 GiB each, a tie for the most room that the
        // test of the largest drive relies on.
        fake.freeBytes = {{'C', 5ull << 30}, {'D', 9ull << 30}, {'E', 700ull << 20}, {'F', 9ull << 30}};
        SetDriveTable(fake.Table());
        // F: has a folder (backups may go there); C: has none.
        std::filesystem::create_directories(Native("F"));
        plat::SetDrive('F', Native("F"));
        // The shared list is refreshed under its mutex, and only after the fake table is set, or
        // it would still describe the earlier one.
        std::lock_guard<std::mutex> g(TheDrivesMutex());
        TheDrives().Refresh();
    }
    void TearDown() override
    {
        SetDriveTable({});
        // F:'s folder lies in the temporary folder that the base call deletes next, so the letter
        // loses its mapping first.
        plat::SetDrive('F', "");
        MediaTest::TearDown();
    }
    FakeDrives fake;
};

}  // namespace

TEST(FreeSpaceText, ShortTextsOfSizes)
{
    // The unit changes above 1000, not at 1024: 1000 stays in bytes, while 1001 / 1024 = 0.978
    // gives "0.98 KB". The sizes in larger units show three digits, so 50 * 1048576 bytes is "50.0
    // MB" and 1 << 30 is "1.00 GB". Zero reads as "N/A".
    const std::pair<uint64_t, const char*> cases[] = {
        {1073741824ull, "1.00 GB"}, {52428800ull, "50.0 MB"}, {1000, "1000 bytes"},
        {1001, "0.98 KB"},          {0, "N/A"},               {5ull << 40, "5.00 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FreeSpaceText(bytes), text) << bytes;
}

TEST_F(DrivesTest, ListsFixedAndRemoteDrivesAndAnswersForAnyPathOnThem)
{
    CDrives drives;
    drives.Refresh();
    // E: is marked false in the table and left out, so C:, D: and F: take the indexes 0 to 2. An
    // index past the end gives an empty path.
    ASSERT_EQ(drives.GetCount(), 3u);
    EXPECT_EQ(drives.GetDrivePathAt(2), "F:\\");
    EXPECT_EQ(drives.GetDrivePathAt(3), "");
    EXPECT_EQ(drives.GetFreeSpaceText("d:\\Coll"), "9.00 GB");
    EXPECT_EQ(drives.GetFreeSpaceText("E:\\"), "0");  // a CD drive is not listed
    EXPECT_EQ(drives.GetFreeSpaceText(""), "0");
    // Never queried: 0; unknown: -1.
    EXPECT_EQ(GetFreeSpaceMB("C:\\x"), 0);
    // E: is not in the list, which is told apart from a listed drive that has not been queried
    // yet.
    EXPECT_EQ(GetFreeSpaceMB("E:\\x"), -1);
    // This call queries the drive; the check for 0 above has to run before it. 5 GiB is 5 << 20
    // kilobytes, and once it has been read the megabyte call below returns 5 << 10 instead of 0.
    EXPECT_EQ(GetFreeSpaceBytes("c:\\x"), 5ull << 20);  // kilobytes
    EXPECT_EQ(GetFreeSpaceKB("C:\\x"), 5ull << 10);     // megabytes
    EXPECT_EQ(GetFreeSpaceMB("C:\\x"), 5 << 10);
    // Ties keep the earlier drive; a drive that cannot be asked has nothing.
    uint64_t mb = 0;
    // D: and F: both have 9 GiB, and D: comes first in the list. The amount is given in megabytes:
    // 9 << 10 = 9216.
    EXPECT_EQ(drives.GetDriveWithMostFreeSpace(&mb), "D:\\");
    EXPECT_EQ(mb, 9ull << 10);
    // Without its entry the fake query returns false for D:, which is still listed, so the text is
    // "N/A" and not the "0" of an unlisted drive.
    fake.freeBytes.erase('D');
    EXPECT_EQ(drives.GetFreeSpaceText("D:\\"), "N/A");
    // A drive that appears later is found by a new reading of the table.
    fake.entries.push_back({'G', true});
    fake.freeBytes['G'] = 1000;
    EXPECT_EQ(drives.GetFreeSpaceText("G:\\"), "1000 bytes");
}

TEST_F(DrivesTest, FreeSpaceSettingsRolesFromLettersAndBack)
{
    const std::string file = GetSettingsIniPath();
    // Blanks around the letters and their case do not matter: " de " gives D and E. E is also in
    // MoveFrom, so its role is 3 for both directions, D's is 1 and C's is 0.
    WriteIniString("SpaceManager", "MoveTo", " de ", file);
    WriteIniString("SpaceManager", "MoveFrom", "E", file);
    WriteIniInt("SpaceManager", "Run", 5, file);
    SpaceManagerSettings s = ReadSpaceManagerSettings();
    EXPECT_TRUE(s.Enabled());
    // No threshold was written to this fresh settings file, so 1 is the default.
    EXPECT_EQ(s.threshold, 1);
    EXPECT_EQ(s.RoleOf('D'), 1);
    EXPECT_EQ(s.RoleOf('e'), 3);
    EXPECT_EQ(s.RoleOf('C'), 0);

    // Each drive's text decides which lists its letter joins: C: only MoveFrom, D: only MoveTo, F:
    // both. "Nothing" and an unknown text join neither, which gives "DF" and "CF" and replaces the
    // letters written above.
    s = StoreSpaceManagerSettings(true, 20, {{"C:\\", "Move from"}, {"D:\\", "Move to"}, {"E:\\", "Nothing"},
                                             {"F:\\", "Move to/from"}, {"G:\\", "bogus"}});
    // Storing writes 15 for enabled although reading also took the 5 above as enabled; disabled is
    // stored as 0.
    EXPECT_EQ(plat::GetPrivateProfileInt("SpaceManager", "Run", -1, file), 15);
    EXPECT_EQ(plat::GetPrivateProfileInt("SpaceManager", "Threshold", -1, file), 20);
    const SpaceManagerSettings back = ReadSpaceManagerSettings();
    EXPECT_EQ(back.moveTo, "DF");
    EXPECT_EQ(back.moveFrom, "CF");
    StoreSpaceManagerSettings(false, 20, {});
    EXPECT_EQ(plat::GetPrivateProfileInt("SpaceManager", "Run", -1, file), 0);
}

TEST_F(DrivesTest, BackupAsksWhenTheDriveLacksRoomAndStoresNothingOnNo)
{
    // Records each question in the list inherited from SaveFileUi and answers with `reply`, which
    // starts as No and is switched to Yes halfway through the test.
    struct Answering : SaveFileUi {
        int MessageBox(const std::string& text, const std::string&, unsigned) override
        {
            asked.push_back(text);
            return reply;
        }
        int reply = IDNO;
    } answering;
    SetUserInteraction(&answering);
    auto c = std::make_shared<CCollectionInfo>(nullptr, "Big");
    c->state = COLL_OFFLINE;
    c->verifiedSize = 10ll << 30;
    const std::string file = GetSettingsIniPath();

    BackupChoice choice = ReadBackupSettings();
    // Only the drive part is exchanged; the folders behind it stay.
    choice.basePath = SwapBackupDrive("C:\\Backup\\Coll\\", "F:\\");  // 9 GiB free, 10 GiB wanted
    EXPECT_EQ(choice.basePath, "F:\\Backup\\Coll\\");
    EXPECT_FALSE(ConfirmBackup(choice, {c}));
    ASSERT_EQ(answering.asked.size(), 1u);
    EXPECT_EQ(answering.asked[0],
              "There does not seem to enough free space on selected target drive.\nDo you want to continue?");
    std::string content;
    // The settings file may not exist yet. Either way the test passes only if no HDBackup section
    // was stored.
    EXPECT_FALSE(plat::ReadWholeFile(file, content) && content.find("HDBackup") != std::string::npos);

    answering.reply = IDYES;
    choice.label = "Disk : abcd:ef01";
    EXPECT_TRUE(ConfirmBackup(choice, {c}));
    // 1 MiB fits into F:'s 9 GiB. The two recorded questions are therefore those answered No and
    // Yes above, and this third call adds none.
    c->verifiedSize = 1 << 20;  // room enough: no question
    EXPECT_TRUE(ConfirmBackup(choice, {c}));
    EXPECT_EQ(answering.asked.size(), 2u);
    const BackupChoice stored = ReadBackupSettings();
    EXPECT_EQ(stored.basePath, "F:\\Backup\\Coll\\");
    EXPECT_EQ(stored.label, "Disk : abcd:ef01");
    SetUserInteraction(&ui);

    // With no base path to keep, the result is the bare new drive.
    EXPECT_EQ(SwapBackupDrive("", "E:\\"), "E:\\");
    // Both 13 and -1 come back as layout 4, so a value that is not accepted falls back to it on
    // either side.
    WriteIniInt("HDBackup", "ExtendedPath", 13, file);
    EXPECT_EQ(ReadBackupSettings().layout, 4);
    WriteIniInt("HDBackup", "ExtendedPath", -1, file);
    EXPECT_EQ(ReadBackupSettings().layout, 4);
}

// On the real drive table: a small file system mounted in a folder of the
// drive letter holds the backup, and the question reads its room, not the
// letter's.
TEST_F(MediaTest, BackupAsksWhenTheFileSystemBelowTheLetterLacksRoom)
{
    const std::string small = Native("small");
    std::filesystem::create_directories(small);
    // Mounting needs privileges that a test run may lack; the test is then skipped rather than
    // failed.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno) << ")";
    // Unmounts when the test body ends, before TearDown deletes the temporary folder with the
    // mount point in it. MNT_DETACH lets this work even if something still has the file system
    // open.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    struct Answering : SaveFileUi {
        int MessageBox(const std::string& text, const std::string&, unsigned) override
        {
            asked.push_back(text);
            return IDNO;
        }
    } answering;
    SetUserInteraction(&answering);
    {
        // This fixture does not refresh the shared list, which may still hold the fake drives of
        // an earlier test. The inner block gives the mutex back before the backup calls.
        std::lock_guard<std::mutex> g(TheDrivesMutex());
        TheDrives().Refresh();
    }
    auto c = std::make_shared<CCollectionInfo>(nullptr, "Big");
    c->state = COLL_OFFLINE;
    // 8 MiB, against the 1 MiB of the mounted file system.
    c->verifiedSize = 8 << 20;  // more than the small file system, far less than the letter's

    BackupChoice choice = ReadBackupSettings();
    // The first base folder exists. The second names folders not made yet, and its room must still
    // be that of the file system they would lie in.
    for (const char* base : {"M:\\small\\", "M:\\small\\Backup\\Set\\"}) {
        SCOPED_TRACE(base);
        answering.asked.clear();
        choice.basePath = base;
        EXPECT_FALSE(ConfirmBackup(choice, {c}));
        EXPECT_EQ(answering.asked.size(), 1u);
        EXPECT_LE(GetFreeSpaceBytes(base), 1024u);  // kilobytes
    }
    answering.asked.clear();
    // The same 8 MiB one level up, outside the mount, raises no question.
    choice.basePath = "M:\\Backup\\";
    EXPECT_TRUE(ConfirmBackup(choice, {c}));
    EXPECT_TRUE(answering.asked.empty());
    // The drive list stays a list of letters: the letter's own room.
    EXPECT_GT(GetFreeSpaceBytes("M:\\"), 8u << 10);
    SetUserInteraction(&ui);
}

// The default base folder on a letter without a folder: said before any
// copy, naming the letter and where letters are mapped; nothing is stored.
TEST_F(DrivesTest, ABackupToALetterWithoutAFolderIsRefusedBeforeAnyCopy)
{
    // Answers Yes to everything, so the refusal below cannot come from the user's reply.
    struct Answering : SaveFileUi {
        int MessageBox(const std::string& text, const std::string&, unsigned) override
        {
            asked.push_back(text);
            return IDYES;
        }
    } answering;
    SetUserInteraction(&answering);
    auto c = std::make_shared<CCollectionInfo>(nullptr, "Trip1");
    c->verifiedSize = 100ll << 30;  // more than the drive list has: no question of room either
    BackupChoice choice = ReadBackupSettings();
    // The test depends on both: the default base folder is on C:, and C: has no folder. Only F:
    // and M: are mapped here.
    ASSERT_EQ(choice.basePath, "C:\\Backup\\");
    ASSERT_TRUE(plat::GetDriveRoot('C').empty());
    EXPECT_FALSE(ConfirmBackup(choice, {c}));
    ASSERT_EQ(answering.asked.size(), 1u);
    // Finding the text at position 0 means the message starts with it. What follows is left open,
    // as it depends on the settings file's path.
    EXPECT_EQ(answering.asked[0].rfind("Cannot back up to C:\\Backup\\. Drive C: is not mapped to a folder: map it "
                                       "with C=<folder> in section [Drives] of ",
                                       0),
              0u)
        << answering.asked[0];
    std::string content;
    EXPECT_FALSE(plat::ReadWholeFile(GetSettingsIniPath(), content) && content.find("HDBackup") != std::string::npos);
    SetUserInteraction(&ui);
}

TEST_F(DrivesTest, BackupsAreQueuedOnlyWithABaseFolder)
{
    auto c = std::make_shared<CCollectionInfo>(nullptr, "Trip1");
    BackupChoice choice;
    int queued = 0;
    // Stands in for the real queue: it counts the calls and always reports success.
    auto queue = [&](const CollectionPtr&, const std::string&, bool) { return ++queued > 0; };
    // A blank base path counts as none, so nothing reaches the queue.
    choice.basePath = " ";
    EXPECT_EQ(QueueBackups(choice, {c}, queue), 0);
    choice.basePath = "M:\\Backup\\";
    EXPECT_EQ(QueueBackups(choice, {c}, queue), 1);
    EXPECT_TRUE(std::filesystem::is_directory(Native("Backup")));
}

TEST_F(DrivesTest, MediaLocationsAndBackedUp)
{
    // The counts are kept outside the fixture and could carry over from other tests.
    ClearMediaLocations();
    CountMediaLocation(" Shelf ");
    CountMediaLocation("Shelf");
    CountMediaLocation("shelf");
    CountMediaLocation("  ");
    // Names are trimmed but their case counts: " Shelf " and "Shelf" make 2, "shelf" is an entry
    // of its own, and the blank name is not counted.
    EXPECT_EQ(GetMediaLocationCountOf("Shelf"), 2);
    EXPECT_EQ(GetMediaLocations(), (std::vector<std::string>{"Shelf", "shelf"}));

    std::vector<CollectionPtr> list;
    for (const char* n : {"A1", "A2", "A3"}) {
        list.push_back(std::make_shared<CCollectionInfo>(nullptr, n));
        list.back()->state = COLL_OFFLINE;
        list.back()->cdName = "";
        list.back()->mediaLocation = "";
    }
    std::vector<int> modes;
    // Called once for three collections: `useForAll` applies the first answer to the rest. The
    // label offered is the collection's own name until the callback changes it.
    MarkBackedUp(list, [&](CCollectionInfo& c, int mode, AddToCdAnswer& a) {
        modes.push_back(mode);
        EXPECT_EQ(a.label, c.GetName());
        a.label = "Box CD";
        a.location = "Box 1";
        a.useForAll = true;
        return ConfirmAddToCd(a);
    });
    EXPECT_EQ(modes, (std::vector<int>{3}));
    for (const auto& c : list) {
        EXPECT_TRUE(c->IsBurned());
        EXPECT_EQ(c->GetCDName(), "Box CD");
        EXPECT_EQ(c->GetLocation(), "Box 1");
    }
    char last[64] = {};
    // ConfirmAddToCd stored the location when the callback confirmed its answer.
    plat::GetPrivateProfileString("Show", "LastMediaLocation", "", last, sizeof last, GetSettingsIniPath());
    EXPECT_STREQ(last, "Box 1");
    // A burned collection is unmarked without a question; an empty label is Cancel.
    MarkBackedUp({list[0]}, [](CCollectionInfo&, int, AddToCdAnswer&) { return true; });
    EXPECT_FALSE(list[0]->IsBurned());
    // A label of blanks counts as empty. The refused answer's location "X" is not stored either,
    // which is why "Box 1" is still proposed below.
    AddToCdAnswer empty{" ", "X", false};
    EXPECT_FALSE(ConfirmAddToCd(empty));
    // A collection without a location starts with the last confirmed one.
    list[0]->mediaLocation = "";
    EXPECT_EQ(AddToCdDefaults(*list[0]).location, "Box 1");
}
