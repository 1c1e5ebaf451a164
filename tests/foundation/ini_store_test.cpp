#include "foundation/IniStore.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <set>
#include <thread>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

class IniStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nmcghostXXXXXX").string();
        folder = mkdtemp(tmpl.data());
        plat::SetDrive('G', folder);
    }
    void TearDown() override
    {
        plat::SetDrive('G', "");
        std::filesystem::remove_all(folder);
    }
    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
    }
    std::string folder;
    const std::string base = "G:\\NMC_Ghost.ini";
};

TEST_F(IniStore, DocumentLoadedAndFromFile)
{
    Write("t.trg", "[Caf\xE9]\r\nName=  \"quoted\"  \r\nNum=42abc\r\nEmpty=\r\nBig=9000000000\r\n"
                   "Count=99999999999999999999\r\n");
    MyMapFileNew fromFile("G:\\t.trg");
    MyMapFileNew loaded("G:\\t.trg");
    ASSERT_TRUE(loaded.Load());
    EXPECT_TRUE(loaded.IsLoaded());
    // Loaded: the stored text (quotes kept); from the file: profile rules.
    EXPECT_EQ(loaded.GetString("CAF\xC9", "name", "d"), "\"quoted\"");
    EXPECT_EQ(fromFile.GetString("CAF\xC9", "name", "d"), "quoted");
    for (const MyMapFileNew* doc : {&fromFile, &loaded}) {
        EXPECT_EQ(doc->GetInt("Caf\xE9", "Num", 7), 42);
        EXPECT_EQ(doc->GetInt("Caf\xE9", "missing", 7), 7);
        EXPECT_EQ(doc->GetInt64("Caf\xE9", "Big", 7), 9000000000LL);
        EXPECT_EQ(doc->GetString("None", "x", "d"), "d");
        // Too big for the type: capped, not wrapped (to 1661992959).
        EXPECT_EQ(doc->GetInt("Caf\xE9", "Count", 7), INT_MAX);
        EXPECT_EQ(doc->GetInt("Caf\xE9", "Big", 7), INT_MAX);
        EXPECT_EQ(doc->GetInt64("Caf\xE9", "Count", 7), INT64_MAX);
    }
    auto shared = IniDoc::Shared("G:\\t.trg");
    EXPECT_EQ(shared->GetInt("caf\xE9", "count", 7), INT_MAX);
    EXPECT_EQ(IniDoc::GetInt(shared->FindSection("Caf\xE9"), "Count", 7), INT_MAX);
    // An empty value: the file read gives the default, the document 0.
    EXPECT_EQ(fromFile.GetInt64("Caf\xE9", "Empty", 5), 5);
    EXPECT_EQ(loaded.GetInt64("Caf\xE9", "Empty", 5), 0);
    EXPECT_EQ(loaded.GetString(nullptr, "x", "d"), "d");

    char buf[8];
    std::fill(std::begin(buf), std::end(buf), 'X');
    Write("s.ini", "[A]\r\nk=abcdef\r\n");
    MyMapFileNew small("G:\\s.ini");
    small.Load();
    EXPECT_EQ(GetProfileString(small, "A", "k", "", buf, 5), 4u);
    EXPECT_EQ(std::string(buf, 8), std::string("abcd\0XXX", 8));

    MyMapFileNew missing("G:\\none.ini");
    EXPECT_TRUE(missing.Load());
    EXPECT_TRUE(missing.IsLoaded());
    EXPECT_EQ(missing.GetString("A", "k", "d"), "d");
}

TEST_F(IniStore, ShardsByFirstCharacter)
{
    MyMapFileNew2 store(base);
    EXPECT_EQ(store.GetShardPath("Alpha"), "G:\\NMC_Ghost_A.ini");
    EXPECT_EQ(store.GetShardPath(""), "G:\\NMC_Ghost_.ini");
    store.SetSingleFile(true);
    EXPECT_EQ(store.GetShardPath("Alpha"), "G:\\NMC_Ghost__.ini");
    store.SetSingleFile(false);

    // alpha and Alpha share one shard file (names without case).
    ASSERT_TRUE(WriteIniString("Alpha", "Count", "12", store.GetShardPath("Alpha")));
    EXPECT_EQ(store.GetInt("alpha", "count", -1), 12);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(store.GetString("Beta", "x", "N/A"), "N/A");
}

TEST_F(IniStore, MergedCacheAndStaleness)
{
    MyMapFileNew2 empty(base);
    EXPECT_TRUE(empty.LoadCache());
    EXPECT_FALSE(empty.IsCacheOn());  // no file: stays off

    Write("NMC_Ghost_A.ini", "[Alpha]\r\nSize=100\r\nEmpty=\r\n");
    Write("NMC_Ghost_B.ini", "[Beta]\r\nSize=200\r\n");
    MyMapFileNew2 store(base);
    ASSERT_TRUE(store.LoadCache());
    ASSERT_TRUE(store.IsCacheOn());
    EXPECT_EQ(store.GetInt("alpha", "Size", -1), 100);
    EXPECT_EQ(store.GetInt64("BETA", "size", -1), 200);
    EXPECT_EQ(store.GetInt64("Alpha", "Empty", -1), 0);

    // A change on disk is not seen while the cache is on ...
    ASSERT_TRUE(WriteIniString("Alpha", "Size", "150", store.GetShardPath("Alpha")));
    EXPECT_EQ(store.GetInt("Alpha", "Size", -1), 100);
    // ... which goes stale after 300 seconds, and is read again once dropped.
    const int64_t t = store.GetCacheTime();
    EXPECT_FALSE(store.IsCacheStaleAt(t + 300));
    EXPECT_TRUE(store.IsCacheStaleAt(t + 301));
    EXPECT_FALSE(store.IsCacheStaleAt(t - 10));  // clock went back
    store.ClearCache();
    EXPECT_FALSE(store.IsCacheStaleAt(t + 1000));
    EXPECT_EQ(store.GetInt("Alpha", "Size", -1), 150);
    EXPECT_EQ(store.GetInt64("Alpha", "Empty", -1), -1);

    // The global store.
    SetSettingsStore(std::make_unique<MyMapFileNew2>(base));
    GetSettingsStore()->LoadCache();
    EXPECT_FALSE(IsSettingsCacheStale());
    char buf[16];
    EXPECT_EQ(GetSettingsString("Beta", "Size", "", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "200");
    ClearSettingsCache();
    EXPECT_FALSE(GetSettingsStore()->IsCacheOn());
    SetSettingsStore(nullptr);
    EXPECT_EQ(GetSettingsString("Beta", "Size", "none", buf, sizeof buf), 4u);
    SetSettingsStore(std::make_unique<MyMapFileNew2>(std::string()));
}

TEST_F(IniStore, CacheAndShardReadsAgree)
{
    // The section's own shard wins over another file holding the same
    // section ("NMC_Ghost__.ini" is merged before "NMC_Ghost_A.ini"); keys
    // only in the other file still come from it. Quotes go as in a profile
    // read, with the cache on or off.
    Write("NMC_Ghost_A.ini", "[Alpha]\r\nVerified=3\r\nLocation=\"Shelf 1\"\r\n");
    Write("NMC_Ghost__.ini", "[ALPHA]\r\nVerified=7\r\nPriority=9\r\n");
    MyMapFileNew2 store(base);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "cache on" : "cache off");
        if (on)
            ASSERT_TRUE(store.LoadCache() && store.IsCacheOn());
        else
            store.ClearCache();
        EXPECT_EQ(store.GetInt("Alpha", "Verified", -1), 3);
        EXPECT_EQ(store.GetString("Alpha", "Location", "d"), "Shelf 1");
        EXPECT_EQ(store.GetString("Alpha", "Location", "d", 6), "Shelf");
    }
    ASSERT_TRUE(store.LoadCache());
    EXPECT_EQ(store.GetInt("Alpha", "Priority", -1), 9);

    // A reload sees what changed on disk (and the reused document is not
    // served for a changed file).
    store.ClearCache();
    ASSERT_TRUE(store.WriteInt("Alpha", "Verified", 4));
    ASSERT_TRUE(store.LoadCache());
    EXPECT_EQ(store.GetInt("Alpha", "Verified", -1), 4);
    EXPECT_EQ(store.GetInt("Alpha", "Priority", -1), 9);
}

// A reload sets the store's base path, mode and cache on the window thread
// while a worker (the profile writer telling of a dropped change, a task
// reading a record) looks up shard paths and values: each look-up sees one
// whole setting, old or new, never a path put together from both, and a
// cached section stays readable while the cache is dropped under it.
TEST_F(IniStore, AReloadWhileAnotherThreadReadsGivesWholePathsOnly)
{
    Write("NMC_Ghost_A.ini", "[Alpha]\r\nSize=100\r\n");
    Write("Other_A.ini", "[Alpha]\r\nSize=100\r\n");
    const std::string other = "G:\\Other.ini";
    MyMapFileNew2 store(base);
    const std::set<std::string> whole = {"G:\\NMC_Ghost_A.ini", "G:\\NMC_Ghost__.ini", "G:\\Other_A.ini",
                                         "G:\\Other__.ini"};
    std::atomic<bool> done{false};
    std::thread reload([&] {
        for (int i = 0; i < 300; ++i) {
            store.SetSingleFile(i % 3 == 0);
            store.SetBasePath(i % 2 ? other : base);
            store.LoadCache();
        }
        done = true;
    });
    std::vector<std::string> torn;
    int wrongSizes = 0, reads = 0;
    while (!done || reads == 0) {
        ++reads;
        const std::string path = store.GetShardPath("Alpha");
        if (!whole.count(path) && torn.size() < 5)
            torn.push_back(path);
        bool cached = false;
        if (const auto section = store.CachedSection("Alpha", cached))
            wrongSizes += MyMapFileNew2::GetShardIntIn(*section, "Size", -1) != 100;
        if (const std::string b = store.GetBasePath(); b != base && b != other && torn.size() < 5)
            torn.push_back(b);
        wrongSizes += store.GetInt("Alpha", "Size", 100) != 100;
    }
    reload.join();
    EXPECT_TRUE(torn.empty()) << torn.front();
    EXPECT_EQ(wrongSizes, 0);
}

TEST_F(IniStore, NamesThatCannotBeShardFilesStayOutside)
{
    MyMapFileNew2 store(base);
    GetLogList().RemoveAll();
    for (const char* name : {"\\..\\x", "/x", ":x", "*x", "?x", "\"x", "<x", ">x", "|x", "\x01x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store.GetShardPath(name), "");
        EXPECT_FALSE(store.WriteString(name, "k", "v"));
        // The refused write is said, in red, with the store and the change.
        const std::unique_ptr<CLogEntry> said = GetLogList().RemoveHead();
        ASSERT_TRUE(said);
        EXPECT_EQ(said->GetText().rfind("\x03" "04" + base, 0), 0u) << said->GetText();
        EXPECT_NE(said->GetText().find("] k=v"), std::string::npos) << said->GetText();
        EXPECT_FALSE(GetLogList().RemoveHead()) << "said once";
        EXPECT_EQ(store.GetString(name, "k", "d"), "d");
        EXPECT_EQ(store.GetInt64(name, "k", -1), -1);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(MyMapFileNew2(std::string()).GetShardPath("Alpha"), "");
}

TEST_F(IniStore, BatchedWritesAreReadBackFromTheShard)
{
    MyMapFileNew2 store(base);
    {
        plat::ProfileWriteBatch batch;
        ASSERT_TRUE(store.WriteString("Beta", "CSVSize", "150"));
        EXPECT_EQ(store.GetShardString("Beta", "CSVSize"), "150");
        EXPECT_EQ(store.GetInt64("Beta", "CSVSize", -1), 150);
        ASSERT_TRUE(store.DeleteKey("Beta", "CSVSize"));
        EXPECT_EQ(store.GetShardInt("Beta", "CSVSize", -1), -1);
        ASSERT_TRUE(store.WriteInt64("Beta", "CSVSize", 9000000000));
    }
    ASSERT_TRUE(store.LoadCache());
    EXPECT_EQ(store.GetInt64("Beta", "CSVSize", -1), 9000000000);
}

// A file not on disk yet, whose first write was kept (another program holds
// the folder's lock), reads as its kept change, loaded or shared; once the
// lock frees it is written and reads the same.
TEST_F(IniStore, AFileNotOnDiskYetReadsAsItsKeptChanges)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::thread window([] {
        plat::MarkProfileWindowThread();
        EXPECT_TRUE(plat::WritePrivateProfileString("DefaultTriggers", "CSVPath", "G:\\csv\\", "G:\\p.ini"));
        EXPECT_TRUE(plat::ProfileWriteKept());
    });
    window.join();
    EXPECT_FALSE(std::filesystem::exists(folder + "/p.ini"));
    IniDoc doc;
    EXPECT_TRUE(doc.Load("G:\\p.ini"));
    EXPECT_EQ(doc.GetString("DefaultTriggers", "CSVPath", {}, 2048), "G:\\csv\\");
    EXPECT_EQ(IniDoc::Shared("G:\\p.ini")->GetString("DefaultTriggers", "CSVPath", {}, 2048), "G:\\csv\\");
    close(fd);
    plat::StopProfileWriter();  // its last try writes the file
    EXPECT_TRUE(std::filesystem::exists(folder + "/p.ini"));
    EXPECT_EQ(IniDoc::Shared("G:\\p.ini")->GetString("DefaultTriggers", "CSVPath", {}, 2048), "G:\\csv\\");
}

}  // namespace

// Every line end the profile reads ends a line of a parsed document too:
// CR LF, LF, a CR alone, mixed in one text, with or without a last one.
TEST(IniDocLines, EveryLineEndEndsALine)
{
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"CR LF", "[A]\r\nk=1\r\n\r\n[B]\r\nk=2\r\nj=3\r\n"},
        {"LF", "[A]\nk=1\n\n[B]\nk=2\nj=3\n"},
        {"CR alone", "[A]\rk=1\r\r[B]\rk=2\rj=3\r"},
        {"mixed", "[A]\r\nk=1\n\r[B]\rk=2\r\nj=3"},
        {"CRs before a late LF", "[A]\rk=1\r[B]\rk=2\rj=3\n"},
        {"byte-order mark, no last end", "\xEF\xBB\xBF[A]\nk=1\r[B]\r\nk=2\nj=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IniDoc doc;
        doc.LoadText(c.text);
        ASSERT_EQ(doc.Sections().size(), 2u);
        EXPECT_EQ(doc.GetString("A", "k"), "1");
        EXPECT_EQ(doc.GetString("B", "k"), "2");
        EXPECT_EQ(doc.GetString("B", "j"), "3");
        EXPECT_EQ(doc.Sections()[0].entries.size(), 1u);
        EXPECT_EQ(doc.BrokenLines(), 0);
    }
}
