// Getters and setters of a collection's two key stores.
#include "foundation/StringOnlyOne.h"
#include "settings_env.h"

#include "foundation/Log.h"

#include <chrono>
#include <iterator>
#include <thread>

using AccessorsTest = ModelEnv;

TEST_F(AccessorsTest, FlagSettersWriteTheSettingsStoreOnly)
{
    auto c = Load("Beach 1");
    struct Case { void (CCollectionInfo::*set)(bool); const char* key; const char* on; const char* off; };
    const Case cases[] = {
        {&CCollectionInfo::SetAutoUpdate, "AutoUpdate", "1", "0"},
        {&CCollectionInfo::SetAutoGetCSV, "AutoGetCSV", "1", "0"},
        {&CCollectionInfo::SetIOwnCSV, "IOwnCSV", "1", "<none>"},
        {&CCollectionInfo::SetReadOnly, "ReadOnly", "1", "<none>"},
        {&CCollectionInfo::SetNoMove, "NoMove", "1", "<none>"},
        {&CCollectionInfo::SetIgnore, "Ignore", "1", "0"},
        {&CCollectionInfo::SetAutoSetup, "AutoSetup", "1", "<none>"},
        {&CCollectionInfo::SetFavorite, "Favorite", "1", "0"},
    };
    for (const auto& k : cases) {
        ((*c).*k.set)(true);
        EXPECT_EQ(B("Beach 1", k.key), k.on) << k.key;
        ((*c).*k.set)(false);
        EXPECT_EQ(B("Beach 1", k.key), k.off) << k.key;
        EXPECT_FALSE(HasA("Beach 1", k.key)) << k.key;
    }
    c->SetReadOnly(true);
    c->SetAutoSetup(true);
    EXPECT_TRUE(c->readOnly);
    EXPECT_TRUE(c->autoSetup);
    EXPECT_FALSE(c->autoUpdate);
}

TEST_F(AccessorsTest, NumberAndTextSetters)
{
    auto c = Load("Beach 1");
    c->SetPriority(7);
    EXPECT_EQ(c->priority, 7);
    EXPECT_EQ(c->sortPriority, 7);
    EXPECT_EQ(B("Beach 1", "Priority"), "7");

    struct Case { void (CCollectionInfo::*set)(int); int value; const char* key; const char* stored; };
    // The cases run in order on one record. GetCSVFrom is stored as "2" first, so 7 has to delete
    // a key that is there, and -1 must not bring it back. LeechFilter and SortLeech go from a
    // value to 0 in the same way: their 0 is expressed by an absent key.
    const Case cases[] = {
        {&CCollectionInfo::SetGetCSVFrom, 2, "GetCSVFrom", "2"},
        {&CCollectionInfo::SetGetCSVFrom, 7, "GetCSVFrom", "<none>"},
        {&CCollectionInfo::SetGetCSVFrom, -1, "GetCSVFrom", "<none>"},
        {&CCollectionInfo::SetLeechFilter, 2, "LeechFilter", "2"},
        {&CCollectionInfo::SetLeechFilter, 0, "LeechFilter", "<none>"},
        {&CCollectionInfo::SetSortLeech, 3, "SortLeech", "3"},
        {&CCollectionInfo::SetSortLeech, 0, "SortLeech", "<none>"},
        {&CCollectionInfo::SetSortOrder, 4, "SortOrder", "4"},
    };
    for (const auto& k : cases) {
        ((*c).*k.set)(k.value);
        EXPECT_EQ(B("Beach 1", k.key), k.stored) << k.key << " " << k.value;
    }
    c->SetGetCSVFrom(7);
    EXPECT_EQ(c->csvSource, 0);

    c->SetLocation("  Shelf 3");
    EXPECT_EQ(c->GetLocation(), "Shelf 3");
    EXPECT_EQ(B("Beach 1", "Location"), "Shelf 3");
    c->SetLocation("");
    EXPECT_FALSE(HasB("Beach 1", "Location"));

    // These two keys live in the trigger file, hence A instead of B. Blanks at both ends are cut,
    // while the one inside "Disk A" stays.
    c->SetHDBackupName(" Disk A ");
    c->SetHDPath(" E:\\Backup\\Beach 1 ");
    EXPECT_EQ(A("Beach 1", "hd"), "Disk A");
    EXPECT_EQ(c->GetHDPath(), "E:\\Backup\\Beach 1");
    c->SetHDPath("");
    EXPECT_FALSE(HasA("Beach 1", "hdpath"));
}

TEST_F(AccessorsTest, LeechNetworkAndChannel)
{
    WriteText(SettingsIni(), "[Default]\nNetwork=ProgNet\nChannel=#prog\n");
    auto c = Load("Beach 1");
    EXPECT_EQ(c->ReadLeechNetwork(false), "ProgNet") << "nothing stored: the trigger's default";
    EXPECT_EQ(c->GetEffectiveLeechChannel(), "#prog");

    // Names entered during the load could otherwise turn up in the exact comparison below.
    CStringOnlyOne::RemoveAll();
    c->SetNetwork("Net");
    c->SetChannel("#chan");
    EXPECT_EQ(c->networkChannelPair, "Net/#chan");
    // Both setters hand the pair to the program's set of names in use.
    std::vector<std::string> inUse;
    CStringOnlyOne::GetAll(inUse);
    // The empty entry matches SetNetwork: at that moment there is no channel, and a pair without a
    // channel is "", as the end of this test shows too.
    EXPECT_EQ(inUse, (std::vector<std::string>{"", "Net/#chan"}));
    EXPECT_EQ(B("Beach 1", "Network"), "Net");
    EXPECT_EQ(c->ReadLeechNetwork(false), "Net");
    EXPECT_EQ(c->ReadLeechNetwork(true), "ProgNet") << "the trigger's default forced";
    c->leechChannel = "#working";
    EXPECT_EQ(c->GetEffectiveLeechChannel(), "#working");

    c->SetChannel("");
    EXPECT_FALSE(HasB("Beach 1", "Channel"));
    EXPECT_EQ(c->networkChannelPair, "") << "emptied even with a network set";
}

TEST_F(AccessorsTest, SuspendAndResumeKeepTheOnlineState)
{
    auto offline = Load("Beach 2");
    ASSERT_EQ(offline->state, COLL_OFFLINE);
    // "2" records that the collection was offline when suspended, "1" further down that it was
    // online. Resuming needs the difference, since both are offline in the meantime.
    offline->SetSuspended(true);
    EXPECT_EQ(B("Beach 2", "Suspended"), "2");
    EXPECT_EQ(A("Beach 2", "status"), "Off");
    offline->SetSuspended(false);
    EXPECT_FALSE(HasB("Beach 2", "Suspended"));
    EXPECT_EQ(offline->state, COLL_OFFLINE);

    auto online = Load("Beach 1");
    ASSERT_EQ(online->state, COLL_ONLINE);
    online->SetSuspended(true);
    EXPECT_EQ(B("Beach 1", "Suspended"), "1");
    EXPECT_EQ(online->state, COLL_OFFLINE);
    EXPECT_EQ(A("INFO", "off"), "2") << "the trigger's totals follow";
    online->SetSuspended(false);
    EXPECT_EQ(online->state, COLL_ONLINE);
    EXPECT_EQ(A("Beach 1", "status"), "On");
}

// The script writes the trigger file anew (deleted, then written) while
// the user suspends and resumes a record: both are kept until the file is
// back, the record holds them meanwhile, and the resume puts back Online.
TEST_F(AccessorsTest, SuspendAndResumeWhileTheTriggerIsAwayKeepTheOnlineState)
{
    plat::MarkProfileRecordFile(kPictures, "Path");
    auto online = Load("Beach 1");
    ASSERT_EQ(online->state, COLL_ONLINE);
    std::string text;
    {
        std::ifstream in(Native(kPictures), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(Native(kPictures));
    online->SetSuspended(true);
    EXPECT_TRUE(plat::ProfileWriteKept()) << "kept while the file is away";
    EXPECT_EQ(online->state, COLL_OFFLINE);
    online->SetSuspended(false);
    EXPECT_EQ(online->state, COLL_ONLINE);
    WriteText(kPictures, text);
    // The test cannot tell when the kept writes will be made, so it looks every 20 ms and goes on
    // once they are done; 60 seconds is just the limit for giving up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!plat::ProfileKeptSettled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(plat::ProfileKeptSettled()) << "the kept changes are made once the file is back";
    EXPECT_EQ(A("Beach 1", "status"), "On");
}

TEST_F(AccessorsTest, BurnedMarkSwitchesOffAutomaticCSVWork)
{
    auto c = Load("Beach 1");
    // Both flags are switched on first, so the zeros below are the work of SetBurned and not a
    // state left from the fixture.
    c->SetAutoUpdate(true);
    c->SetAutoGetCSV(true);
    // One call writes to both stores: the trimmed disc name to the trigger file, the mark and the
    // two switched-off flags to the settings store.
    c->SetBurned("  Beach Disc 1 ");
    EXPECT_EQ(c->GetCDName(), "Beach Disc 1");
    EXPECT_EQ(A("Beach 1", "cd"), "Beach Disc 1");
    EXPECT_EQ(B("Beach 1", "IsBurned"), "1");
    EXPECT_EQ(B("Beach 1", "AutoUpdate"), "0");
    EXPECT_EQ(B("Beach 1", "AutoGetCSV"), "0");
    EXPECT_TRUE(c->IsBurned());

    // Taking the mark back treats the stores differently: the name's key is deleted from the
    // trigger file, but IsBurned stays in the settings store as "0".
    c->SetBurned("");
    EXPECT_FALSE(HasA("Beach 1", "CD"));
    EXPECT_EQ(B("Beach 1", "IsBurned"), "0");
    EXPECT_FALSE(c->IsBurned());

    // A set burned member is not enough by itself: IsBurned also depends on the record having been
    // loaded.
    CCollectionInfo notLoaded(nullptr, "Beach 1");
    notLoaded.burned = 1;
    EXPECT_FALSE(notLoaded.IsBurned()) << "never loaded";
}

TEST_F(AccessorsTest, CachedAndRereadingGetters)
{
    auto trigger = Trigger();
    auto alpha = std::make_shared<CCollectionInfo>(trigger.get(), "Alpha");
    EXPECT_EQ(alpha->GetCDName(), "ALPHA <CD>");
    // Written straight to the trigger file, past the record. GetCDName keeps its first answer,
    // whereas GetWebsiteURL below picks up such a write at its next call.
    WriteIniString("Alpha", "cd", "Changed", kPictures);
    EXPECT_EQ(alpha->GetCDName(), "ALPHA <CD>") << "read once";

    std::string url;
    EXPECT_FALSE(alpha->GetWebsiteURL(url)) << "'not available' in any case";
    auto beach = Load("Beach 1");
    EXPECT_FALSE(beach->GetWebsiteURL(url));
    // The text is handed out even when the result is false, so a caller must go by the return
    // value and not by an empty string.
    EXPECT_EQ(url, "Not Available");
    WriteIniString("Beach 1", "URL", " http://example.org/beach ", kPictures);
    EXPECT_TRUE(beach->GetWebsiteURL(url));
    EXPECT_EQ(url, "http://example.org/beach");

    WriteIniString("Beach 1", "Count", "2", kPictures);
    beach->ReadCount();
    EXPECT_EQ(beach->count, 2);
    WriteIniString("Beach 1", "csv", "\"D:\\CSV\\Other_1.csv\"", kPictures);
    EXPECT_EQ(beach->ReadCSVPath(), "D:\\CSV\\Other_1.csv");

    // CSV state: stored, else derived from the file name.
    struct Case { const char* stored; const char* csv; const char* tag; };
    // A usable stored state wins: "2" gives "(Final)" though the name has no tag, and "0" gives no
    // tag though the name says Final. With no key, or with "-1", the name decides, so "Set
    // (Re-Burn-3)_2.csv" yields "(Re-Burn-3)".
    const Case cases[] = {
        {nullptr, "D:\\CSV\\Set (Final)_2.csv", "(Final)"},
        {"2", "D:\\CSV\\Set_2.csv", "(Final)"},
        {"0", "D:\\CSV\\Set (Final)_2.csv", ""},
        {"-1", "D:\\CSV\\Set (Re-Burn-3)_2.csv", "(Re-Burn-3)"},
    };
    for (const auto& k : cases) {
        // A new record for each case keeps an earlier answer from being reused. It is built before
        // the store is changed, so the expected tags need the state to be read after construction.
        CCollectionInfo c(trigger.get(), "Beach 2");
        if (k.stored)
            mdl::GetCollectionStore().WriteString("Beach 2", "CSVState", k.stored);
        else
            mdl::GetCollectionStore().DeleteKey("Beach 2", "CSVState");
        c.csvPath = k.csv;
        EXPECT_EQ(c.GetCSVStateTag(), k.tag) << k.csv;
    }
    trigger->collections.clear();
}

TEST_F(AccessorsTest, AutoSetupAskedOncePerRecord)
{
    int asked = 0;
    // The lambda counts through a reference to a local, so it is valid only while this body runs;
    // TearDown resets the hooks before the next test.
    GetModelHooks().autoSetupContains = [&](const std::string& name) {
        ++asked;
        return name == "Beach 1";
    };
    auto beach1 = Load("Beach 1");
    auto beach2 = Load("Beach 2");
    EXPECT_TRUE(beach1->IsAutoSetup());
    EXPECT_TRUE(beach1->IsAutoSetup());
    EXPECT_FALSE(beach2->IsAutoSetup());
    EXPECT_EQ(asked, 2);
}

TEST_F(AccessorsTest, UnsetForgetsExactlyTheSetupKeys)
{
    auto alpha = Load("Alpha");
    alpha->SetPriority(9);
    alpha->SetReadOnly(true);
    alpha->SetNetwork("Net");
    // Without a key that is known to be stored, the "not there" checks after Unset could pass
    // without Unset doing anything.
    ASSERT_TRUE(HasB("Alpha", "Priority"));

    alpha->Unset();
    EXPECT_EQ(alpha->state, COLL_NOT_SET_UP);
    for (const char* key : {"Priority", "ReadOnly", "Network", "IsBurned", "Verified"})
        EXPECT_FALSE(HasB("Alpha", key)) << key;
    for (const char* key : {"Path", "csv", "Count", "CD", "lastdl", "status", "CSVCount", "Complete", "Have", "Rep"})
        EXPECT_FALSE(HasA("Alpha", key)) << key;
    EXPECT_EQ(A("Alpha", "Name"), "Alpha, \"the first\"");
    EXPECT_EQ(A("Alpha", "Exclude"), "x");
    EXPECT_EQ(A("Alpha", "Size"), "10");
    EXPECT_EQ(A("Alpha", "URL"), "not available");
    EXPECT_EQ(A("Alpha", "BTSTATE"), "lock") << "the script's lock is not the setup";
    EXPECT_EQ(A("INFO", "total"), "4");
    EXPECT_EQ(A("INFO", "on"), "1") << "Beach 1 is the one set-up, online collection left";
}

// A folder, CSV or report path in the trigger file that holds a control
// character (a NUL first of all) is refused with a red line: the collection
// counts as not set up, and no such path is ever walked or written to.
TEST_F(AccessorsTest, TriggerPathsWithControlCharactersAreRefused)
{
    const std::string trigger = "D:\\Script\\Triggers\\Odd.trg";
    struct Case {
        const char* name;
        // Held as std::string because a plain C string ends at the first NUL. The explicit lengths
        // serve the same end: the NUL folder is 12 characters, the NUL and a backslash, 14 in all;
        // the CSV path is 8 + 1 + 4 = 13. Without them the text would be cut before the NUL and
        // the case would test an ordinary path.
        std::string path, csv;
        // The folder alone decides this: "CSV 1" has a good folder and a bad CSV path, so it stays
        // set up and loses just its CSV name.
        bool setUp;
    } cases[] = {
        {"NUL 1", std::string("D:\\Colls\\Nul\0\\", 14), "D:\\CSV\\a.csv", false},
        {"TAB 1", "D:\\Colls\\a\tb\\", "D:\\CSV\\a.csv", false},
        {"ESC 1", "D:\\Colls\\\x1b[31m\\", "D:\\CSV\\a.csv", false},
        {"DEL 1", "D:\\Colls\\\x7f\\", "D:\\CSV\\a.csv", false},
        {"CSV 1", "D:\\Colls\\Plain\\", std::string("D:\\CSV\\a\0.csv", 13), true},
        {"OK 1", "D:\\Colls\\Plain\\", "D:\\CSV\\a.csv", true},
    };
    std::string text = "[INFO]\r\nName=Odd\r\nType=CUSTOM\r\n";
    for (const Case& c : cases)
        text += std::string("[") + c.name + "]\r\nName=" + c.name + "\r\nPath=" + c.path + "\r\ncsv=" + c.csv + "\r\n";
    WriteText(trigger, text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetLogList().RemoveAll();
        auto r = Load(c.name, trigger);
        EXPECT_EQ(r->state == COLL_NOT_SET_UP, !c.setUp);
        EXPECT_EQ(r->GetPath(), c.setUp ? std::string("D:\\Colls\\Plain\\") : std::string());
        // Checked apart from the folder: "NUL 1" has its folder refused, yet its plain CSV path is
        // still kept.
        EXPECT_EQ(r->GetCSVName().empty(), c.csv.find('\0') != std::string::npos);
        std::string log;
        while (auto e = GetLogList().RemoveHead())
            log += e->GetText() + "\n";
        EXPECT_EQ(log.find("holds a control character") != std::string::npos, std::string(c.name) != "OK 1") << log;
        if (!c.setUp) {
            EXPECT_NE(log.find("The folder of " + std::string(c.name)), std::string::npos) << log;
        }
        EXPECT_EQ(log.find('\0'), std::string::npos);
    }
}
