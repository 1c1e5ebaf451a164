// The file lists answering the collection model's hooks, on a copy of the
// sample IRC client folder.
#include "tests/model/model_test_util.h"

#include "filelists/ChecksumCache.h"
#include "filelists/ModelServices.h"
#include "model/ModelHooks.h"

namespace {

// Runs each test with the file lists installed as the model's hooks, the cache on and the smart
// cache off. Settings and hooks outlive a test, so TearDown puts the saved settings back and
// resets the hooks before the base class cleans up.
class FileListServices : public FixtureTest {
protected:
    void SetUp() override
    {
        FixtureTest::SetUp();
        cacheWasOn = IsCacheOn();
        smartWasOn = IsSmartCacheOn();
        InstallFileListServices();
        SetCacheSettings(true, false);
    }
    void TearDown() override
    {
        SetCacheSettings(cacheWasOn, smartWasOn);
        ResetModelHooks();
        FixtureTest::TearDown();
    }
    bool cacheWasOn = false;
    bool smartWasOn = false;
};

TEST_F(FileListServices, LoadTakesTheCsvTotalsFromTheFileLists)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    CollectionPtr beta = d.FindCollectionByName("Beta Set");
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->csvSize, 12);
    // On a disc: the first folder 12288 bytes, each file in whole 2048-byte blocks.
    EXPECT_EQ(beta->GetCSVSizeCD(), 12288 + 2048 + 2048);
    // The same sum, 12288 + 2048 + 2048 = 16384, must also have been written to the settings file.
    EXPECT_NE(Read(Native("Nimbar/Settings/NMC_Ghost/NMC_Ghost_B.ini")).find("CSVSizeCD=16384"), std::string::npos);
}

TEST_F(FileListServices, FolderCountAndCacheRenameGoThroughTheFileLists)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    EXPECT_EQ(GetModelHooks().countFolderFiles("M:\\Collections"), 6);
    // A folder that does not exist counts as 0 files.
    EXPECT_EQ(GetModelHooks().countFolderFiles("M:\\No Such Folder"), 0);

    CollectionPtr alpha = d.FindCollectionByName("ALPHA SET");
    ASSERT_TRUE(alpha);
    // The hook is given the collection and two folders but no cache path, so the file must lie
    // where this name puts it.
    const std::string path = d.GetCacheFolder() + alpha->GetName() + ".cac";
    {
        CRC32Cache cache;
        cache.InitEmpty();
        cache.Add(std::make_unique<fi>("M:\\Collections\\Alpha Set\\sub\\", "a2.jpg", 20, 0x1a1b2c3du, 0, 1234));
        ASSERT_TRUE(cache.SaveTo(path));
    }
    // The entry lies in a subfolder, so the new folder must replace just the front of its path and
    // keep sub\.
    GetModelHooks().renameCachePaths(*alpha, "M:\\Collections\\Alpha Set", "M:\\Moved\\Alpha Set");
    CRC32Cache after;
    ASSERT_TRUE(after.Load(path));
    EXPECT_EQ(after.LookupCRC("M:\\Moved\\Alpha Set\\sub\\", "a2.jpg", 20, 1234), 0x1a1b2c3du);
    // 0 means no entry: the old path must be gone, not kept beside the new one.
    EXPECT_EQ(after.LookupCRC("M:\\Collections\\Alpha Set\\sub\\", "a2.jpg", 20, 1234), 0u);
}

}  // namespace
