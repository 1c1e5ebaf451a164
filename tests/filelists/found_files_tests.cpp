// Deleting surplus found files after a hunt: only with a verified copy in
// place, only as the hunt folder's options say, ZIP entries taken out with
// one write per archive and an archive left without files deleted.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "filelist_testutil.h"
#include "filelists/FileList.h"
#include "filelists/FoundFiles.h"
#include "foundation/SettingsFiles.h"
#include "model/ProgramSettings.h"
#include "tests/support/ScopedEnv.h"

using listtest::TempTree;

namespace {

// Writes a ZIP archive of (stored name, contents); names ending in "/" are folders.
void MakeZip(const std::string& nativePath, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // zip_open makes the archive file but not the folders above it, and an archive may be the
    // first thing a test puts in its hunt folder.
    std::filesystem::create_directories(std::filesystem::path(nativePath).parent_path());
    int err = 0;
    zip_t* z = zip_open(nativePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // A failed ASSERT leaves only this helper: the test that called it runs on, with the failure
    // recorded.
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : entries) {
        if (!name.empty() && name.back() == '/') {
            ASSERT_GE(zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
            continue;
        }
        // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
        // zip_close. The loop therefore binds data by reference into entries; a copy made inside
        // the loop would be gone before the archive is written.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0);
        zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
    }
    // The archive is written to disk here. A failed close leaves z valid, so zip_strerror can
    // still read the reason from it; the message is evaluated on failure only.
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// The names of the entries of an archive that are left.
std::vector<std::string> ZipNames(const std::string& nativePath)
{
    // Names come back in archive order, folder entries included. An archive that cannot be opened
    // gives an empty list, which the tests here cannot take for success, since they all expect at
    // least one name to be left.
    std::vector<std::string> names;
    int err = 0;
    zip_t* z = zip_open(nativePath.c_str(), ZIP_RDONLY, &err);
    if (!z)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names.push_back(zip_get_name(z, zip_uint64_t(i), 0));
    // Discarding closes the archive without writing, so looking at it cannot change what a later
    // step finds.
    zip_discard(z);
    return names;
}

// Each test gets a fresh fixture, so its folder tree and hunt list start anew. The Trash setting
// is global to the program, though, and has to be carried over by hand.
struct FoundFixture : ::testing::Test {
    TempTree t;
    CFileList hunt;
    // Read while the fixture is constructed, before SetUp turns the setting off; read any later,
    // it would save the test's own value.
    bool savedTrash = GetProgramSettings().delete2RecycleBin;
    void SetUp() override { GetProgramSettings().delete2RecycleBin = false; }
    // Runs after a fatal assertion in the test body too, so a test that turned the Trash on cannot
    // pass that on to the next one.
    void TearDown() override { GetProgramSettings().delete2RecycleBin = savedTrash; }

    // Lists the hunt folder as a hunt does, every file deletable.
    void ListHunt()
    {
        hunt.LoadFiles(ScanOptions{.folder = t.Win("Hunt"), .lookInZip = true, .diskDeletable = true,
                                   .zipDeletable = true});
    }
    // Gives the first entry of that name, so the name should be unique in the hunt folder. The
    // list keeps ownership of the entry. Callers use the result unchecked, so the name must have
    // been listed.
    CFileInfo* Entry(const std::string& name)
    {
        for (auto& e : hunt)
            if (e->m_strName == name)
                return e.get();
        ADD_FAILURE() << name << " not listed";
        return nullptr;
    }
    // Marks a found file surplus with the place that holds its copy.
    void Surplus(const std::string& name, const std::string& keptRel)
    {
        // The hunt folder must be listed before this call. An empty keptRel leaves the entry found
        // but with no copy named, which is what the nocopy.jpg case needs.
        CFileInfo* e = Entry(name);
        e->m_nFound = 1;
        e->m_strKeptCopy = keptRel.empty() ? std::string() : t.Win(keptRel);
    }
};

}  // namespace

TEST_F(FoundFixture, AFoundFileGoesOnlyWhileAVerifiedCopyIsInPlace)
{
    t.Write("Coll\\good.jpg", "same bytes");
    t.Write("Coll\\other.jpg", "OTHER DATA");   // same size, other CRC-32
    t.Write("Coll\\short.jpg", "short");
    struct Case {
        const char* name;
        const char* kept;   // relative; "" none; "self" the found file itself
        bool deletable, planned, deleted;
    } cases[] = {
        {"ok.jpg", "Coll\\good.jpg", true, false, true},
        {"nocopy.jpg", "", true, false, false},
        {"othercrc.jpg", "Coll\\other.jpg", true, false, false},
        {"othersize.jpg", "Coll\\short.jpg", true, false, false},
        {"gone.jpg", "Coll\\missing.jpg", true, false, false},
        {"self.jpg", "self", true, false, false},
        // The file itself written another way, or another name of it: no copy.
        {"selfcase.jpg", "Hunt\\SELFCASE.JPG", true, false, false},
        {"selfdots.jpg", "Coll\\..\\Hunt\\selfdots.jpg", true, false, false},
        {"hard.jpg", "Coll\\hard.jpg", true, false, false},
        {"keepoption.jpg", "Coll\\good.jpg", false, false, false},   // folder does not ask for deletes
        {"placed.jpg", "Coll\\good.jpg", true, true, false},         // the hunt put this very file somewhere
    };
    // All the found files hold the same 10 bytes, so what differs between the cases is the copy,
    // the folder option or the planned location. "OTHER DATA" is also 10 bytes long and can only
    // be told apart by its checksum; "short" has 5 and differs in size.
    for (const Case& c : cases)
        t.Write(std::string("Hunt\\") + c.name, "same bytes");
    // Both names now lead to the same data, so size and checksum agree, and only the identity of
    // the file shows that this is no second copy. The link needs Hunt\hard.jpg to exist already.
    std::filesystem::create_hard_link(t.Native("Hunt\\hard.jpg"), t.Native("Coll\\hard.jpg"));
    ListHunt();
    for (const Case& c : cases) {
        Surplus(c.name, std::string(c.kept) == "self" ? std::string("Hunt\\") + c.name : c.kept);
        Entry(c.name)->m_bDeletable = c.deletable;
        // placed.jpg has a good copy and may be deleted by its folder's option, so the planned
        // location alone must keep it.
        if (c.planned)
            Entry(c.name)->SetPlannedLocation(t.Win("Coll\\"), "x.jpg");
    }
    std::string log;
    FoundDeleteResult r = DeleteSurplusFoundFiles(hunt, log);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!t.Exists(std::string("Hunt\\") + c.name), c.deleted);
    }
    // Only ok.jpg goes. Of the eleven cases, keepoption.jpg and placed.jpg count neither as
    // deleted nor as failed, which leaves the eight failures expected next.
    EXPECT_EQ(r.dupes, 1);
    EXPECT_EQ(r.failed, 8);
    EXPECT_NE(log.find("Deleting " + t.Win("Hunt\\hard.jpg") + " - Failure\nReason: it is the only copy\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Deleting " + t.Win("Hunt\\ok.jpg") + " - Success\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Deleting " + t.Win("Hunt\\othercrc.jpg") +
                       " - Failure\nReason: the copy in place has another CRC-32\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("keepoption.jpg"), std::string::npos) << "not surplus: not even tried";
    EXPECT_EQ(t.Read("Coll\\good.jpg"), "same bytes");
}

TEST_F(FoundFixture, AFoundFileThatChangedSinceTheHuntIsKept)
{
    t.Write("Coll\\a.jpg", "contents");
    t.Write("Hunt\\a.jpg", "contents");
    ListHunt();
    Surplus("a.jpg", "Coll\\a.jpg");
    // Written after the listing, so the entry still describes the 8 bytes of "contents" while the
    // file now has 32. The copy in Coll still matches the listing, so the refusal must come from
    // looking at the found file again.
    t.Write("Hunt\\a.jpg", "contents, and more written since");
    std::string why;
    EXPECT_FALSE(Entry("a.jpg")->DeleteFile(&why));
    EXPECT_EQ(why, "it changed since it was listed");
    EXPECT_TRUE(t.Exists("Hunt\\a.jpg"));
}

TEST_F(FoundFixture, DeletesGoToTheTrashWhenTheUserKeepsThatOn)
{
    TempTree home;
    // The Trash is looked up under XDG_DATA_HOME, so this keeps the test out of the real one. It
    // has to stay in force until the delete is done, and being declared after home it is destroyed
    // first.
    const ScopedEnv trashHome("XDG_DATA_HOME", home.Native());
    GetProgramSettings().delete2RecycleBin = true;
    t.Write("Coll\\a.jpg", "contents");
    t.Write("Hunt\\a.jpg", "contents");
    ListHunt();
    Surplus("a.jpg", "Coll\\a.jpg");
    std::string why;
    bool deleted = Entry("a.jpg")->DeleteFile(&why);
    ASSERT_TRUE(deleted) << why;
    EXPECT_FALSE(t.Exists("Hunt\\a.jpg"));
    EXPECT_EQ(home.Read("Trash\\files\\a.jpg"), "contents") << "the Trash beside the file keeps it";
}

TEST(FoundFiles, DeletesRefuseRootsAndTheProgramsAndScriptsFolders)
{
    const std::string savedExe = GetExeFolder();
    SetExeFolder("D:\\NimbarCheck\\");
    SetSettingsFolder("D:\\Script\\Settings\\");
    // The folders themselves are refused, in other letter case and with or without the closing
    // backslash. D:\Script is refused as the parent of the settings folder set above.
    for (const char* p : {"", "  ", "C:", "C:\\", "d:\\nimbarcheck", "D:\\NimbarCheck\\", "D:\\Script"})
        EXPECT_TRUE(IsRefusedDeletePath(p)) << p;
    // Files below the guarded folders may still be deleted: the refusal covers the folder, not
    // what it holds.
    for (const char* p : {"D:\\Script\\Extra\\Removed\\Alpha\\a.jpg", "D:\\NimbarCheck\\x.jpg", "C:\\Hunt\\a.jpg"})
        EXPECT_FALSE(IsRefusedDeletePath(p)) << p;
    // No fixture restores these globals. The checks above are EXPECTs, which do not leave the test
    // on failure, so these lines are reached either way.
    SetExeFolder(savedExe);
    SetSettingsFolder("");
}

TEST_F(FoundFixture, AnArchiveWhoseFilesAreAllSurplusIsEmptiedAndDeleted)
{
    t.Write("Coll\\a.jpg", "alpha");
    t.Write("Coll\\b.jpg", "bravo!");
    // Two entries with the same contents are two entries; a folder entry is no file.
    MakeZip(t.Native("Hunt/all.zip"), {{"sets/", ""}, {"sets/a.jpg", "alpha"}, {"b.jpg", "bravo!"},
                                       {"copy/a.jpg", "alpha"}});
    MakeZip(t.Native("Hunt/part.zip"), {{"a.jpg", "alpha"}, {"keep.jpg", "not hunted"}, {"b.jpg", "bravo!"}});
    ListHunt();
    // m_strName is the name without its folder in the archive, so sets/a.jpg and copy/a.jpg both
    // match as a.jpg and share the copy Coll\a.jpg.
    for (auto& e : hunt)
        if (e->m_nOrigin == ORIGIN_ZIP && e->m_strName != "keep.jpg") {
            e->m_nFound = 1;
            e->m_strKeptCopy = t.Win("Coll\\" + e->m_strName);
        }
    // In part.zip, b.jpg has no copy in place any more.
    std::filesystem::remove(t.Native("Coll/b.jpg"));
    // As long as the old contents, 6 bytes, so a check of the size alone would still accept this
    // copy.
    t.Write("Coll\\b.jpg", "BRAVO?");

    std::string log;
    FoundDeleteResult r = DeleteSurplusFoundFiles(hunt, log);
    EXPECT_EQ(ZipNames(t.Native("Hunt/all.zip")), (std::vector<std::string>{"sets/", "b.jpg"})) << log;
    EXPECT_EQ(ZipNames(t.Native("Hunt/part.zip")), (std::vector<std::string>{"keep.jpg", "b.jpg"}));
    EXPECT_EQ(r.dupesInZip, 3);   // all.zip: a, copy/a (b has no copy now); part.zip: a
    EXPECT_EQ(r.zipsDeleted, 0) << "all.zip still holds b.jpg";
    EXPECT_NE(log.find("Deleting file in ZIP archive " + t.Win("Hunt\\all.zip") + ": copy/a.jpg\n"), std::string::npos)
        << log;  // the entry's name as stored
    EXPECT_NE(log.find("Keeping file in ZIP archive " + t.Win("Hunt\\all.zip") + ": b.jpg"), std::string::npos) << log;

    // Once the copy of b.jpg is back, the next pass empties all.zip and deletes it.
    std::filesystem::remove(t.Native("Coll/b.jpg"));
    t.Write("Coll\\b.jpg", "bravo!");
    log.clear();
    // The same list is used again with its marks unchanged, so it still names the entries that the
    // first pass took out. Without b.jpg, all.zip holds only the folder entry sets/, which does
    // not count as a file, so the archive goes. part.zip stays because of keep.jpg.
    r = DeleteSurplusFoundFiles(hunt, log);
    EXPECT_FALSE(t.Exists("Hunt\\all.zip"));
    EXPECT_EQ(r.zipsDeleted, 1);
    EXPECT_NE(log.find("Deleting file in ZIP archive " + t.Win("Hunt\\all.zip") + ": b.jpg\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Deleting empty ZIP file " + t.Win("Hunt\\all.zip") + " - Success\n"), std::string::npos)
        << log;
    EXPECT_EQ(ZipNames(t.Native("Hunt/part.zip")), (std::vector<std::string>{"keep.jpg"}));
}

TEST_F(FoundFixture, ABrokenArchiveKeepsItsEntriesWithALogLine)
{
    t.Write("Coll\\a.jpg", "alpha");
    // The file begins with the signature of a ZIP entry, but no archive structure follows it.
    t.Write("Hunt\\bad.zip", "PK\x03\x04 not really a zip");
    CFileList zips;
    zips.Add(CFileInfo::ArchiveEntry("a.jpg", t.Win("Hunt\\bad.zip"), "", 5, 0x12345678, ORIGIN_ZIP, true));
    zips.GetAt(0)->m_nFound = 1;
    zips.GetAt(0)->m_strKeptCopy = t.Win("Coll\\a.jpg");
    int zipsDeleted = 0;
    std::string log;
    EXPECT_EQ(zips.DeleteFoundFromZips(&zipsDeleted, &log), 0);
    EXPECT_EQ(zipsDeleted, 0);
    // The file must be left byte for byte as it was, not just still be there.
    EXPECT_EQ(t.Read("Hunt\\bad.zip"), "PK\x03\x04 not really a zip");
}

TEST_F(FoundFixture, EntriesPastSixtyFiveThousandAreFoundByTheirFullIndex)
{
    std::vector<std::pair<std::string, std::string>> entries;
    // The contents are the entry's own number, so each entry has contents of its own and a mix-up
    // would not pass unnoticed.
    for (int i = 0; i < 65540; ++i)
        entries.emplace_back("f" + std::to_string(i) + ".jpg", std::to_string(i));
    MakeZip(t.Native("Hunt/many.zip"), entries);
    t.Write("Coll\\f65538.jpg", "65538");
    CFileList zips;
    zips.AddZipEntries(t.Win("Hunt\\many.zip"), true);
    // An ASSERT, because entry 65538 is fetched next. The name check after it proves that the
    // position in the list equals the number in the name.
    ASSERT_EQ(zips.GetCount(), 65540u);
    CFileInfo* e = zips.GetAt(65538);
    ASSERT_EQ(e->m_strName, "f65538.jpg");
    e->m_nFound = 1;
    e->m_strKeptCopy = t.Win("Coll\\f65538.jpg");
    CFileList surplus;
    // The list handed to the delete holds this one entry, at position 0, and is given no archive
    // index, so the entry has to be looked up in the archive.
    surplus.Add(CFileInfo::ArchiveEntry(e->m_strName, e->m_strArchivePath, "", e->m_nSize, e->m_nCRC, ORIGIN_ZIP, true));
    surplus.GetAt(0)->m_nFound = 1;
    surplus.GetAt(0)->m_strKeptCopy = e->m_strKeptCopy;
    int zipsDeleted = 0;
    std::string log;
    EXPECT_EQ(surplus.DeleteFoundFromZips(&zipsDeleted, &log), 1);
    std::vector<std::string> left = ZipNames(t.Native("Hunt/many.zip"));
    EXPECT_EQ(left.size(), 65539u);
    EXPECT_EQ(std::count(left.begin(), left.end(), "f65538.jpg"), 0);
    // 65538 - 65536 = 2: an index cut to 16 bits would take out f2.jpg instead. The total would
    // still be 65539, so both names are checked.
    EXPECT_EQ(std::count(left.begin(), left.end(), "f2.jpg"), 1);
}

TEST_F(FoundFixture, AnEntryWithDataIsAFileWhateverItsAttributesAndAnEmptiedArchiveGoesToTheTrashWhole)
{
    TempTree home;
    const ScopedEnv trashHome("XDG_DATA_HOME", home.Native());
    GetProgramSettings().delete2RecycleBin = true;

    t.Write("Coll\\a.jpg", "alpha");
    // notes.bin: 7,000 bytes that were never hunted, stored with the DOS
    // folder attribute as some archivers on shares write it.
    MakeZip(t.Native("Hunt/flagged.zip"), {{"a.jpg", "alpha"}, {"notes.bin", std::string(7000, 'n')}});
    {
        int err = 0;
        zip_t* z = zip_open(t.Native("Hunt/flagged.zip").c_str(), 0, &err);
        ASSERT_NE(z, nullptr);
        // Index 1 is notes.bin, the second entry given to MakeZip. Were the attribute believed,
        // the archive would seem to hold no file once a.jpg is gone, and the 7,000 bytes would go
        // with it.
        ASSERT_EQ(zip_file_set_external_attributes(z, 1, 0, ZIP_OPSYS_DOS, 0x10), 0);
        ASSERT_EQ(zip_close(z), 0);
    }
    MakeZip(t.Native("Hunt/all.zip"), {{"sets/", ""}, {"sets/a.jpg", "alpha"}});
    ListHunt();
    for (auto& e : hunt)
        if (e->m_nOrigin == ORIGIN_ZIP && e->m_strName == "a.jpg") {
            e->m_nFound = 1;
            e->m_strKeptCopy = t.Win("Coll\\a.jpg");
        }

    std::string log;
    FoundDeleteResult r = DeleteSurplusFoundFiles(hunt, log);

    EXPECT_EQ(ZipNames(t.Native("Hunt/flagged.zip")), (std::vector<std::string>{"notes.bin"}))
        << "the archive still holds a file: only the surplus entry goes\n" << log;
    EXPECT_EQ(log.find("Deleting empty ZIP file " + t.Win("Hunt\\flagged.zip")), std::string::npos) << log;
    EXPECT_FALSE(t.Exists("Hunt\\all.zip"));
    // sets/a.jpg is still inside: the archive was moved as it stood, not emptied first, so
    // bringing it back from the Trash brings back its file.
    EXPECT_EQ(ZipNames(home.Native("Trash/files/all.zip")), (std::vector<std::string>{"sets/", "sets/a.jpg"}))
        << "the emptied archive is in the Trash, whole";
    EXPECT_EQ(r.zipsDeleted, 1);
    // One from each archive: an entry that leaves together with its whole archive counts too.
    EXPECT_EQ(r.dupesInZip, 2);
    EXPECT_NE(log.find("Deleting empty ZIP file " + t.Win("Hunt\\all.zip") + " - Success\n"), std::string::npos) << log;
}

// Found files an offline collection lists: no copy can vouch for them, the
// user agreed to their deletion when the hunt began. Each goes while it is
// as it was listed, to the Trash; an archive that loses such an entry goes
// to the Trash as it was and a copy without the entry takes its place.
TEST_F(FoundFixture, WhatAnOfflineCollectionListsGoesToTheTrashArchivesAsTheyWere)
{
    TempTree home;
    const ScopedEnv trashHome("XDG_DATA_HOME", home.Native());
    GetProgramSettings().delete2RecycleBin = true;

    t.Write("Hunt\\listed.jpg", "listed by BETA");
    t.Write("Hunt\\changed.jpg", "listed by BETA");
    t.Write("Hunt\\wanted.jpg", "listed by BETA too");
    t.Write("Hunt\\unlisted.jpg", "nobody's");
    MakeZip(t.Native("Hunt/pack.zip"), {{"z.jpg", "zipped, listed"}, {"other.txt", "stays"}});
    ListHunt();
    const std::set<std::string> listed{"listed.jpg", "changed.jpg", "wanted.jpg", "z.jpg"};
    for (auto& e : hunt)
        if (listed.count(e->m_strName)) {
            // Done while the files are still as they were listed; changed.jpg is rewritten further
            // down.
            e->GetCRC(hunt.Work());
            // No kept copy is set for these entries, so the name of the offline collection is all
            // that allows the delete. wanted.jpg loses it below and is then refused like a file
            // without a copy.
            e->m_nFound = 1;
            e->m_strListedOffline = "BETA";
        }
    Entry("wanted.jpg")->m_strListedOffline.clear();  // a collection of the hunt still wants it
    t.Write("Hunt\\changed.jpg", "written since it was listed");

    std::string log;
    FoundDeleteResult r = DeleteSurplusFoundFiles(hunt, log);

    EXPECT_FALSE(t.Exists("Hunt\\listed.jpg"));
    EXPECT_EQ(home.Read("Trash\\files\\listed.jpg"), "listed by BETA");
    EXPECT_TRUE(t.Exists("Hunt\\changed.jpg"));
    EXPECT_TRUE(t.Exists("Hunt\\wanted.jpg"));
    EXPECT_TRUE(t.Exists("Hunt\\unlisted.jpg"));
    EXPECT_NE(log.find("Deleting " + t.Win("Hunt\\changed.jpg") + " - Failure\nReason: it changed since it was listed\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(ZipNames(t.Native("Hunt/pack.zip")), (std::vector<std::string>{"other.txt"})) << log;
    EXPECT_EQ(ZipNames(home.Native("Trash/files/pack.zip")), (std::vector<std::string>{"z.jpg", "other.txt"}))
        << "the archive as it was is in the Trash";
    EXPECT_NE(log.find("Deleting file in ZIP archive " + t.Win("Hunt\\pack.zip") + ": z.jpg\n"), std::string::npos);
    EXPECT_EQ(r.dupes, 1);
    EXPECT_EQ(r.dupesInZip, 1);
    // changed.jpg and wanted.jpg. unlisted.jpg was never marked as found, so it is not tried and
    // does not count.
    EXPECT_EQ(r.failed, 2);
    int temporaries = 0;
    // Each file adds at most 1, whichever of the two name parts it contains. pack.zip itself does
    // not match, as no bracket follows "pack".
    for (const auto& f : t.Files())
        temporaries += f.find("pack(") != std::string::npos || f.find(".nmc-") != std::string::npos;
    EXPECT_EQ(temporaries, 0) << "no copy of the archive is left beside it";
}
