// The full load of the sample IRC client folder.
#include "foundation/IniStore.h"
#include "model/CsvTotalsAhead.h"
#include "model/ModelIni.h"
#include "model/ModelHooks.h"
#include "model/ProgramSettings.h"
#include "model_test_util.h"
#include "platform/ProfileIniTesting.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using LoadFixture = FixtureTest;

// Starts the whole document on a sample client folder and checks what the load leaves in memory
// and on disk. OnNewDocument reads the settings, triggers, collections, hunt files and rules,
// while sizes of lists already counted may still be read in the background until FinishListReads
// or StopListReads. Tests that need another starting state write their files before the start,
// because the load picks them up there. Some replace a hook or clock that the whole program
// shares, and these must be put back before the locals they capture go away. NewDoc also sets the
// fixture's doc, so a second call in a test stands for the next start of the program.
TEST_F(LoadFixture, StartUpLoadsTriggersCollectionsAndTheirSettings)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    EXPECT_EQ(d.mircFolder, "M:\\");
    EXPECT_EQ(d.scriptFolder, "M:\\Nimbar\\");
    EXPECT_EQ(d.triggerFolder, "M:\\Nimbar\\triggers\\");
    EXPECT_EQ(d.extraFolder, "M:\\Extra\\");
    EXPECT_EQ(d.scriptTrigger, "!nimbar");
    EXPECT_EQ(d.checkFreeSpace, 35);
    EXPECT_EQ(d.GetSettingsIniPath(), "M:\\Nimbar\\Settings\\NMC_Settings.ini");
    EXPECT_EQ(d.GetUCPollFilePath("Efnet"), "M:\\Nimbar\\Settings\\NimbarUCPoll_Efnet.ini");

    ASSERT_EQ(d.triggers.size(), 2u);
    EXPECT_EQ(d.triggers[0]->GetFileName(), "Alpha.trg");
    EXPECT_EQ(d.triggers[0]->collectionCount, 3);
    EXPECT_FALSE(d.triggers[0]->custom);
    EXPECT_EQ(d.triggers[0]->network, "EFnet");
    EXPECT_TRUE(d.triggers[1]->custom);
    EXPECT_EQ(d.FindTriggerByName("beta.trk"), d.triggers[1]);
    // Three from Alpha and two from Beta: SUNSET is in both and counts twice, while the hunt
    // collection is kept out of this list.
    ASSERT_EQ(d.collections.size(), 5u);

    // The lookup trims blanks and ignores case.
    CollectionPtr alpha = d.FindCollectionByName("  alpha set ");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->state, COLL_ONLINE);
    EXPECT_EQ(alpha->folderPath, "M:\\Collections\\Alpha Set");
    EXPECT_EQ(alpha->csvPath, "M:\\CSV\\Alpha Set.csv");
    EXPECT_TRUE(alpha->favorite);
    EXPECT_EQ(alpha->priority, 10);
    EXPECT_EQ(alpha->verifiedCount, 3);
    EXPECT_EQ(alpha->verifiedSize, 60);
    EXPECT_FALSE(alpha->csvChanged);
    EXPECT_TRUE(alpha->publicTrigger);
    EXPECT_EQ(alpha->triggerType, TRIGGER_OFFICIAL);
    EXPECT_EQ(alpha->triggerExclude, "*.tmp");
    EXPECT_EQ(alpha->lastDownload, 1700000000);
    EXPECT_TRUE(alpha->autoGetCsv);  // the program default [Default] AutoGetCSV=1
    EXPECT_EQ(alpha->GetSeries(), d.triggers[0].get());

    CollectionPtr unset = d.FindCollectionByName("UNSET ONE");
    ASSERT_TRUE(unset);
    EXPECT_EQ(unset->state, COLL_NOT_SET_UP);
    EXPECT_EQ(unset->verifiedSize, 0);

    // "CSVCount" missing: counted (the empty line left out) and written back.
    CollectionPtr beta = d.FindCollectionByName("Beta Set");
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->csvCount, 2);
    EXPECT_EQ(beta->csvSize, 12);
    EXPECT_NE(Read(Native("Nimbar/triggers/Beta.trk")).find("CSVCount=2"), std::string::npos);
}

TEST_F(LoadFixture, TwoTriggersHoldingOneCollectionGiveTwoRecordsAndOneMessage)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    int sunsets = 0;
    for (const auto& c : d.collections)
        sunsets += c->collectionName == "SUNSET";
    EXPECT_EQ(sunsets, 2);
    // One message for the pair, not one per record; it names the trigger read later first and then
    // the one that already held the name.
    ASSERT_EQ(d.startupMessages.size(), 1u);
    EXPECT_EQ(d.startupMessages[0],
              "SUNSET in both M:\\Nimbar\\triggers\\Beta.trk and M:\\Nimbar\\triggers\\Alpha.trg");
    CollectionPtr found = d.FindCollectionByName("sunset");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetTriggerPath(), "M:\\Nimbar\\triggers\\Beta.trk");
    EXPECT_EQ(found->displayName, "Sunset Late");
    EXPECT_EQ(found->state, COLL_ONLINE);
}

TEST_F(LoadFixture, BurnedCollectionIsCountedAndNeverUpdatesItself)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    // A lookup by name would give Beta's record, so Alpha's is picked out by its display name.
    CollectionPtr early;
    for (const auto& c : d.collections)
        if (c->collectionName == "SUNSET" && c->displayName == "Sunset Early")
            early = c;
    ASSERT_TRUE(early);
    EXPECT_EQ(early->state, COLL_OFFLINE);
    EXPECT_GT(early->burned, 0);
    EXPECT_FALSE(early->autoUpdate);
    EXPECT_EQ(early->mediaLocation, "Shelf 2");
    EXPECT_EQ(early->cdName, "Disc 7");
    // Both SUNSET records are burned (one store-B section), so "Shelf 2" counts twice.
    EXPECT_EQ(GetMediaLocationCount("Shelf 2"), 2);
    // The ban on updating is stored too, not just set in memory. The shard is chosen by the first
    // letter of the collection's name, here S.
    EXPECT_NE(Read(Native("Nimbar/Settings/NMC_Ghost/NMC_Ghost_S.ini")).find("AutoUpdate=0"), std::string::npos);
}

TEST_F(LoadFixture, CollectionHuntFilesLoadApartAndReloadWithoutGrowing)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    ASSERT_EQ(d.huntCollections.size(), 1u);
    CollectionPtr hunt = d.huntCollectionMap.at("HUNT ONE");
    EXPECT_TRUE(hunt->collectionHunt);
    EXPECT_FALSE(hunt->autoGetCsv);
    EXPECT_FALSE(hunt->autoUpdate);
    EXPECT_EQ(hunt->csvPath, "M:\\CSV\\Hunt One.csv");
    // A hunt collection is reached through its own map; the ordinary lookup must not find it.
    EXPECT_EQ(d.FindCollectionByName("HUNT ONE"), nullptr);
    // The second load has to replace the hunt list, not append to it, and must leave the shared
    // store working on its shards.
    d.LoadCollectionHuntFiles();
    EXPECT_EQ(d.huntCollections.size(), 1u);
    EXPECT_FALSE(mdl::GetCollectionStore().IsSingleFile());
}

TEST_F(LoadFixture, AutoHuntRulesLoadSaveUnchangedAndAddRemovedFolders)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    ASSERT_EQ(d.autoHuntRules.size(), 1u);
    const CRegExFolders& rule = *d.autoHuntRules[0];
    EXPECT_EQ(rule.pattern, "*");
    EXPECT_EQ(rule.folder, "M:\\Hunt\\");
    EXPECT_TRUE(rule.includeSubfolders);
    EXPECT_TRUE(rule.huntInZip);
    EXPECT_FALSE(rule.deleteFoundFiles || rule.huntInRar || rule.deleteFromZip);
    // Saving an untouched rule must give back the same text: the quoted pattern, the folder and
    // five flags. The two ones stand for the subfolders and the zip hunt, the three zeros for the
    // options that are off.
    d.SaveAutoHuntFolders();
    plat::ProfileFlushCache();
    EXPECT_EQ(mdl::ini::ReadString("M:\\Nimbar\\Settings\\NMC_Paths.ini", "AutoHunt", "0"),
              "\"*\",M:\\Hunt\\,1,0,1,0,0");

    // For a given collection the stored rule is followed by one for its folder of removed files,
    // and that added rule deletes what it finds.
    HuntRules out;
    EXPECT_TRUE(d.GetAutoHuntFolders(d.FindCollectionByName("ALPHA SET").get(), out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]->folder, "M:\\Extra\\Removed\\Alpha2\\");
    EXPECT_TRUE(out[1]->deleteFoundFiles);
    EXPECT_EQ(d.csvHuntFolders, std::vector<std::string>{"M:\\CSV\\"});
}

TEST_F(LoadFixture, OldAutoHuntFolderListIsConvertedOnce)
{
    // The old list is appended to the sample's settings, so the rule already stored there stays
    // and the two old folders follow it: 1 + 2 = 3.
    Write(Native("Nimbar/Settings/NMC_Settings.ini"),
          Read(Native("Nimbar/Settings/NMC_Settings.ini")) +
              "[AutoHunt]\r\nAutoHuntDir0=M:\\Old\r\nAutoHuntDir1=M:\\Older\\\r\nHuntInRar=1\r\n");
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    ASSERT_EQ(d.autoHuntRules.size(), 3u);
    // The converted folder comes out in upper case and with a closing backslash, and takes over
    // the RAR switch that the old section held for all its folders.
    EXPECT_EQ(d.autoHuntRules[1]->folder, "M:\\OLD\\");
    EXPECT_TRUE(d.autoHuntRules[1]->huntInRar);
    plat::ProfileFlushCache();
    // The old keys must be gone after the conversion. If they stayed, the reload below would
    // convert them again and end with five rules instead of three.
    EXPECT_TRUE(mdl::ini::ReadString(d.GetSettingsIniPath(), "AutoHunt", "AutoHuntDir0").empty());
    ASSERT_TRUE(d.LoadTriggersAndCollections(true, true));
    EXPECT_EQ(d.autoHuntRules.size(), 3u);
}

TEST_F(LoadFixture, OldSingleFileStoreIsSplitIntoShardsOnce)
{
    // Version 5 marks the store as one single file. The start sets that file aside under another
    // name, moves the section BETA SET into shard B, and leaves version 6 in the flat file, which
    // marks the conversion as done.
    Write(Native("Nimbar/Settings/NMC_Ghost.ini"),
          "[Convert]\r\nVersion=5\r\n[BETA SET]\r\nPriority=7\r\nFavorite=1\r\n");
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    EXPECT_TRUE(std::filesystem::exists(Native("Nimbar/Settings/NMC_Ghost_OldFormat.ini")));
    EXPECT_NE(Read(Native("Nimbar/Settings/NMC_Ghost/NMC_Ghost_B.ini")).find("Priority=7"), std::string::npos);
    EXPECT_EQ(d.FindCollectionByName("BETA SET")->priority, 7);
    plat::ProfileFlushCache();
    EXPECT_EQ(plat::GetPrivateProfileInt("Convert", "Version", 0, d.GetGhostFlatIniPath()), 6);
}

TEST_F(LoadFixture, ReloadKeepsRecordsAliveThatATaskStillHolds)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    // This shared pointer plays the part of a running task. It also makes the comparison below
    // sound: while the old record is alive, no new one can be given its address.
    CollectionPtr held = d.FindCollectionByName("ALPHA SET");
    uint64_t generation = d.loadGeneration;
    ASSERT_TRUE(d.LoadTriggersAndCollections(true, true));
    // The changed generation lets a holder of old records notice that the lists were loaded anew.
    EXPECT_NE(d.loadGeneration, generation);
    EXPECT_NE(d.FindCollectionByName("ALPHA SET"), held);
    // The old record and its trigger are still whole.
    ASSERT_NE(held->GetSeries(), nullptr);
    // The record reaches its trigger through a plain pointer, so the old trigger has to stay alive
    // as long as the record does.
    EXPECT_EQ(held->GetSeries()->GetFileName(), "Alpha.trg");
    EXPECT_EQ(held->folderPath, "M:\\Collections\\Alpha Set");
}

// Collections whose CSV was never checked (one with its list, one without)
// are set up at each start; a start that finds nothing new to store writes
// no settings file, and a list that is not there stores no size at all.
TEST_F(LoadFixture, SecondStartOfNeverCheckedCollectionsRewritesNoSettingsFile)
{
    Write(Native("Nimbar/triggers/Gamma.trg"),
          "[INFO]\r\nType=CUSTOM\r\n[Gamma Set]\r\nPath=\"M:\\Collections\\Gamma Set\"\r\n"
          "csv=\"M:\\CSV\\Gamma Set.csv\"\r\nCount=0\r\nCSVCount=0\r\nSize=0\r\nstatus=On\r\n");
    ASSERT_TRUE(NewDoc().OnNewDocument());
    // Sizes may arrive after the start has returned; without this wait the checks would race with
    // the reads.
    doc->FinishListReads();
    EXPECT_EQ(doc->FindCollectionByName("BETA SET")->csvSize, 12);
    // -1 means not known. A size of 0 would claim an empty list, and storing it would create the
    // shard file that must not be there.
    EXPECT_EQ(doc->FindCollectionByName("GAMMA SET")->csvSize, -1);
    EXPECT_FALSE(std::filesystem::exists(Native("Nimbar/Settings/NMC_Ghost/NMC_Ghost_G.ini")));

    // A file replaced by a new one shows in its inode, a file written in place in its modification
    // time, so both are kept.
    struct Seen {
        std::string file;
        ino_t ino;
        timespec mtime;
    };
    std::vector<Seen> before;
    for (const auto& e : std::filesystem::directory_iterator(Native("Nimbar/Settings/NMC_Ghost"))) {
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        before.push_back({e.path().string(), st.st_ino, st.st_mtim});
    }
    // With no files recorded, the loop at the end would check nothing and still pass.
    ASSERT_FALSE(before.empty());
    // The flush comes after the snapshot, so anything it still had to write would show up as a
    // change as well.
    plat::ProfileFlushCache();
    ASSERT_TRUE(NewDoc().OnNewDocument());
    doc->FinishListReads();
    EXPECT_EQ(doc->FindCollectionByName("BETA SET")->csvSize, 12);
    for (const Seen& s : before) {
        struct stat st {};
        ASSERT_EQ(stat(s.file.c_str(), &st), 0) << s.file;
        EXPECT_EQ(st.st_ino, s.ino) << s.file << " was written again";
        EXPECT_EQ(st.st_mtim.tv_sec, s.mtime.tv_sec) << s.file;
        EXPECT_EQ(st.st_mtim.tv_nsec, s.mtime.tv_nsec) << s.file;
    }
    EXPECT_FALSE(std::filesystem::exists(Native("Nimbar/Settings/NMC_Ghost/NMC_Ghost_G.ini")));
}

// A first start reads each list once, for its line count and its sizes
// alike, and the lists are read side by side ahead of the records.
TEST_F(LoadFixture, AFirstStartReadsEachListOnce)
{
    std::mutex m;
    std::map<std::string, int> reads;
    auto real = GetModelHooks().csvTotals;
    // The hook may run on several threads at once. The lock covers just the counter and is
    // released before the real read, so that the lists can still be read side by side.
    GetModelHooks().csvTotals = [&](const std::string& path, const std::atomic<bool>* stop) {
        {
            std::lock_guard<std::mutex> lock(m);
            ++reads[path];
        }
        CsvTotals t = real(path, stop);
        t.lines += 100;  // marks a count taken from this read
        return t;
    };
    ASSERT_TRUE(NewDoc().OnNewDocument());
    GetModelHooks().csvTotals = real;
    CollectionPtr beta = doc->FindCollectionByName("Beta Set");
    ASSERT_TRUE(beta);
    // The list has two lines and the hook adds 100, so 102 shows that the count came through the
    // hook; a separate count of the file would give 2.
    EXPECT_EQ(beta->csvCount, 102) << "the count comes from the one read";
    EXPECT_EQ(beta->csvSize, 12);
    EXPECT_EQ(reads[beta->csvPath], 1);
    for (const auto& [path, n] : reads)
        EXPECT_EQ(n, 1) << path;
}

TEST(CsvTotalsAhead, NamedListsAreReadOnceSideBySideAndTakenInAnyOrder)
{
    std::mutex m;
    std::map<std::string, int> reads;
    auto saved = GetModelHooks().csvTotals;
    GetModelHooks().csvTotals = [&](const std::string& path, const std::atomic<bool>*) {
        std::lock_guard<std::mutex> lock(m);
        ++reads[path];
        CsvTotals t;
        // The totals are made up from the path, so the expected values can be worked out without
        // files: "D:\CSV\List 3.csv" has 17 characters, giving 17 bytes and 17 % 7 = 3 lines.
        t.bytes = int64_t(path.size());
        t.lines = int(path.size()) % 7;
        return t;
    };
    {
        std::vector<std::string> paths;
        for (int i = 0; i < 200; ++i)
            paths.push_back("D:\\CSV\\List " + std::to_string(i) + ".csv");
        paths.push_back("D:\\CSV\\List 3.csv");  // named twice
        mdl::CsvTotalsAhead ahead(paths, 4);
        // While the scope lives, ReadCsvTotals takes its answers from the reads made ahead. It is
        // declared after them and so ends before they do.
        mdl::CsvTotalsAheadScope here(&ahead);
        // Taken from last to first, the reverse of the order in which the lists were named.
        for (int i = 199; i >= 0; --i) {
            const std::string p = "D:\\CSV\\List " + std::to_string(i) + ".csv";
            const CsvTotals t = mdl::ReadCsvTotals(p);
            EXPECT_EQ(t.bytes, int64_t(p.size()));
            EXPECT_EQ(t.lines, int(p.size()) % 7);
        }
        EXPECT_EQ(mdl::ReadCsvTotals("D:\\CSV\\Other.csv").bytes, 16) << "not named: read as before";
    }
    GetModelHooks().csvTotals = saved;
    // 200 different lists, the one named twice read once, plus Other.csv, which was read on
    // demand.
    EXPECT_EQ(reads.size(), 201u);
    for (const auto& [path, n] : reads)
        EXPECT_EQ(n, 1) << path;
}

// A list whose count the trigger holds is not read while the program starts:
// the start ends with its read still going on, its sizes are stored once it
// is read, and a close in the middle of the read ends it there, storing
// nothing.
TEST_F(LoadFixture, AStartDoesNotWaitForTheSizesOfAListItAlreadyCounted)
{
    // Count and CSVCount are both given, so the start has no need to read the list; its size is
    // missing and is left for the background read.
    Write(Native("Nimbar/triggers/Gamma.trg"),
          "[INFO]\r\nType=CUSTOM\r\n[Gamma Set]\r\nPath=\"M:\\Collections\\Gamma Set\"\r\n"
          "csv=\"M:\\CSV\\Gamma Set.csv\"\r\nCount=2\r\nCSVCount=2\r\nstatus=Off\r\n");
    Write(Native("CSV/Gamma Set.csv"), "g1.jpg,1000,0a0b0c0d,,\r\ng2.jpg,24,01020304,,\r\n");
    std::mutex m;
    std::condition_variable cv;
    bool release = false, reading = false, sawStop = false;
    auto real = GetModelHooks().csvTotals;
    GetModelHooks().csvTotals = [&](const std::string& path, const std::atomic<bool>* stop) {
        if (path == "M:\\CSV\\Gamma Set.csv") {
            std::unique_lock<std::mutex> lock(m);
            reading = true;
            cv.notify_all();
            // Held until the test lets it go or the read is stopped (or, should
            // the start wait for it, until the time runs out).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Nobody notifies the condition when the stop flag is set, so the wait wakes every 10
            // ms to look at it.
            while (!release && !(stop && *stop) && std::chrono::steady_clock::now() < until)
                cv.wait_for(lock, std::chrono::milliseconds(10));
            // Reset, so that the second start below waits for its own read and is not satisfied by
            // this one.
            reading = false;
            if (stop && *stop) {
                sawStop = true;
                return CsvTotals{};
            }
        }
        return real(path, stop);
    };
    // Looked up anew on each call, since every start brings another document with other records.
    auto gamma = [&] { return doc->FindCollectionByName("GAMMA SET"); };
    auto stored = [&](const char* key) {
        return mdl::GetCollectionStore().GetShardString("GAMMA SET", key, "none");
    };
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(NewDoc().OnNewDocument());
    {
        std::unique_lock<std::mutex> lock(m);
        // Seeing the read under way after the start has returned proves that the start did not
        // wait for it. Had it waited, the hook would have held it for 10 seconds, past the limit
        // of 8 checked below.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return reading; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << "the start waited for the list";
    ASSERT_TRUE(gamma());
    EXPECT_EQ(gamma()->csvCount, 2);
    EXPECT_EQ(gamma()->csvSize, -1) << "not known yet";
    EXPECT_EQ(gamma()->GetCSVContentSize(), -1) << "asked meanwhile, the window reads no list";
    EXPECT_EQ(stored("CSVSize"), "none");
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    doc->FinishListReads();
    // The two lines of the list give 1000 + 24 = 1024 bytes.
    EXPECT_EQ(gamma()->csvSize, 1024);
    EXPECT_EQ(stored("CSVSize"), "1024");
    EXPECT_NE(stored("CSVSizeCD"), "none");
    // Count equals CSVCount, so nothing is missing, and the list's size can stand as the verified
    // size and go into the trigger file too.
    EXPECT_EQ(stored("VerifiedSize"), "1024") << "a complete collection takes the list's size";
    EXPECT_EQ(mdl::ini::ReadString("M:\\Nimbar\\triggers\\Gamma.trg", "Gamma Set", "Size", {}, 64), "1024");

    // The next start, its list changed: the close comes while it is read.
    Write(Native("Nimbar/triggers/Gamma.trg"),
          "[INFO]\r\nType=CUSTOM\r\n[Gamma Set]\r\nPath=\"M:\\Collections\\Gamma Set\"\r\n"
          "csv=\"M:\\CSV\\Gamma Set 2.csv\"\r\nCount=2\r\nCSVCount=2\r\nstatus=On\r\n");
    Write(Native("CSV/Gamma Set 2.csv"), "g1.jpg,5,0a0b0c0d,,\r\n");
    release = false;
    // The hook installed before is copied into the new one and given the old list's path, so that
    // the new list is held by the same wait.
    GetModelHooks().csvTotals = [&, inner = GetModelHooks().csvTotals](const std::string& path,
                                                                       const std::atomic<bool>* stop) {
        return inner(path == "M:\\CSV\\Gamma Set 2.csv" ? std::string("M:\\CSV\\Gamma Set.csv") : path, stop);
    };
    ASSERT_TRUE(NewDoc().OnNewDocument());
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return reading; }));
    }
    // The stop has to last until the read has ended: right after it the hook is replaced and
    // sawStop is read without the lock.
    doc->StopListReads();
    GetModelHooks().csvTotals = real;
    EXPECT_TRUE(sawStop) << "the read was told to stop";
    EXPECT_EQ(gamma()->csvSize, -1);
    // The new list holds 5 bytes and the cut read returned empty totals; neither may replace the
    // older value.
    EXPECT_EQ(stored("CSVSize"), "1024") << "nothing stored from a read cut short";
}

// The sample's two triggers both hold a section Sunset: the name finds the
// later one, the trigger and name each its own, and both are listed by name.
TEST_F(LoadFixture, ARecordIsFoundByItsTriggerAndNameWhereTwoTriggersShareTheName)
{
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    const CollectionPtr early = d.FindCollection("m:\\nimbar\\TRIGGERS\\Alpha.trg", "Sunset");
    const CollectionPtr late = d.FindCollection("M:\\Nimbar\\triggers\\Beta.trk", "SUNSET");
    ASSERT_TRUE(early && late);
    EXPECT_EQ(early->displayName, "Sunset Early");
    EXPECT_EQ(late->displayName, "Sunset Late");
    EXPECT_EQ(d.FindCollectionByName("sunset"), late);
    // Both records come in the order of the loaded list, Alpha's before Beta's.
    EXPECT_EQ(d.FindCollectionsNamed(" Sunset "), (std::vector<CollectionPtr>{early, late}));
    EXPECT_EQ(d.FindCollectionsNamed("ALPHA SET").size(), 1u);
    EXPECT_TRUE(d.FindCollectionsNamed("NONE SUCH").empty());
    // ALPHA SET exists, but under the other trigger: with a path given, the search does not fall
    // back to the name alone.
    EXPECT_EQ(d.FindCollection("M:\\Nimbar\\triggers\\Beta.trk", "ALPHA SET"), nullptr);
}

// A trigger file written just before the start, its last line without a line
// end, loads without its last collection. Once it has stood unchanged a
// minute (by its disk's clock, and the program's watch) it is read again: the
// collection cut off comes in, the records loaded before stay (their marks
// too), and the log says so.
TEST_F(LoadFixture, ATriggerFileReadCutIsReadAgainOnceItHasStoodWhole)
{
    // The replaced clock reads this variable on each call, so the test moves the program's watch
    // ahead by setting it. The clock is put back at the end, before the variable goes.
    std::chrono::seconds passed{};
    plat::SetProfileObservationClock([&] { return std::chrono::steady_clock::now() + passed; });
    Write(Native("Nimbar/triggers/Gamma.trg"), "[INFO]\r\nType=CUSTOM\r\n[Gamma Set]\r\nName=Gamma Set\r\n"
                                              "status=On\r\n[Gamma Two]\r\nName=Gamma Two\r\nstatus=On");
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    const CollectionPtr first = d.FindCollectionByName("GAMMA SET");
    ASSERT_TRUE(first);
    EXPECT_EQ(d.FindCollectionByName("GAMMA TWO"), nullptr) << "the cut last section is not read";
    // The mark is held in the record, so finding it set later shows that the second read kept this
    // record and did not build a new one.
    first->marked = true;
    const size_t before = d.collections.size();
    LogText();

    passed = std::chrono::seconds(59);
    EXPECT_EQ(d.ReadCutTriggersAgain(), 0) << "not yet whole";
    EXPECT_EQ(d.collections.size(), before);
    // The program's watch is past the minute, but the file's own time is still that of the write
    // above, so the second condition fails.
    passed = std::chrono::seconds(61);
    EXPECT_EQ(d.ReadCutTriggersAgain(), 0) << "not whole by the program's clock alone";
    EXPECT_EQ(d.collections.size(), before);

    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    // Setting the file's time back must not count as a change that starts the watch again: the
    // very next call reads the file.
    times[0].tv_sec -= 61;  // a minute by its disk's clock too
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, Native("Nimbar/triggers/Gamma.trg").c_str(), times, 0), 0);
    EXPECT_EQ(d.ReadCutTriggersAgain(), 1);
    const CollectionPtr second = d.FindCollectionByName("GAMMA TWO");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->displayName, "Gamma Two");
    // The added record joins the trigger object already loaded, whose count goes up to two.
    EXPECT_EQ(second->GetSeries(), first->GetSeries());
    EXPECT_EQ(d.collections.size(), before + 1);
    EXPECT_EQ(d.FindCollectionByName("GAMMA SET"), first) << "the records loaded before stay";
    EXPECT_TRUE(first->marked);
    EXPECT_EQ(first->GetSeries()->collectionCount, 2);
    EXPECT_NE(LogText().find("Trigger file M:\\Nimbar\\triggers\\Gamma.trg read again, now that it is whole: "
                             "1 collection added (GAMMA TWO)"),
              std::string::npos);
    EXPECT_EQ(d.ReadCutTriggersAgain(), 0) << "read once";
    EXPECT_EQ(d.collections.size(), before + 1);
    plat::SetProfileObservationClock({});
}

namespace {
// A parsed file's sections and keys, in order, one line each.
std::string Listing(const IniDoc& doc)
{
    // The brackets around key and value make blanks at their ends visible, so a difference in
    // trimming shows up in the comparison.
    std::string out;
    for (const IniDoc::Section& s : doc.Sections()) {
        out += "[" + s.name + "]\n";
        for (const IniDoc::Entry& e : s.entries)
            out += "  <" + e.key + "> = <" + e.value + ">\n";
    }
    return out;
}
}  // namespace

// A trigger file that the first start wrote (its records' counts) is no
// longer held parsed: its last whole read is kept as a text that reads as
// the file did, and a reload that finds the file away lists its records
// from it.
TEST_F(LoadFixture, ATriggerFileTheStartWroteKeepsItsLastWholeReadAsTextThatReadsAsTheFileDid)
{
    const std::string gamma = Native("Nimbar/triggers/Gamma.trg");
    // The text gathers forms that are easily lost when a parse is turned back into text: a byte
    // order mark, blanks around names, a repeated key and section, an empty key, a line without a
    // value, a header left open, lone CR and LF line ends, and empty and unnamed sections.
    const std::string text =
        "\xEF\xBB\xBF[INFO]\r\nType=CUSTOM\r\n; a comment\r\n"
        "[Gamma Set]\r\n  Name =  Gamma Set  \r\nPath=\"M:\\Collections\\Gamma Set\"\r\n"
        "csv=\"M:\\CSV\\Gamma Set.csv\"\r\nNote=a=b ; \"c\"\r\nNoValue\r\n=an empty key\r\nNAME=a repeated key\r\n"
        "status=On\r\n[ gamma set ]\r\nLater=a repeated section\r\n[Broken\r\nLost=1\r\n"
        "[Gamma Two]\rName=Gamma Two\rstatus=On\n[Empty]\r\n[]\r\nx=in a section without a name\r\n";
    Write(gamma, text);
    CNimbarCheckDoc& d = NewDoc();
    ASSERT_TRUE(d.OnNewDocument());
    // The start has to have written the file, since that is what makes the held parse give way to
    // text.
    ASSERT_NE(Read(gamma), text) << "the first start writes its records' counts";
    // The map is keyed by the path in upper case.
    const auto whole = std::find_if(d.lastWholeTriggers.begin(), d.lastWholeTriggers.end(),
                                    [](const auto& e) { return e.first.ends_with("GAMMA.TRG"); });
    ASSERT_NE(whole, d.lastWholeTriggers.end());
    // (Turned into text on a thread of its own.)
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!whole->second.read->IsText() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(whole->second.read->IsText()) << "the parse of a file written since is not held";
    // The same text parsed afresh serves as the measure, because the file on disk has changed
    // since.
    IniDoc asRead;
    asRead.LoadText(text);
    ASSERT_EQ(asRead.BrokenLines(), 1);
    EXPECT_EQ(Listing(*whole->second.read->Read()), Listing(asRead));
    const CollectionPtr set = d.FindCollectionByName("GAMMA SET");
    ASSERT_TRUE(set);
    // Copied as strings, to be compared with the records that the reload lists.
    const std::string folder = set->folderPath, csv = set->csvPath;

    // Away as a reload looks: listed from the text kept.
    ModelHooks& hooks = GetModelHooks();
    const std::function<void()> lockCaches = hooks.lockCaches;
    // The reload calls this hook on its way, so the file is still there when the reload begins and
    // is gone when it comes to read it.
    hooks.lockCaches = [&] {
        std::filesystem::rename(gamma, gamma + ".aside");
        hooks.lockCaches = lockCaches;
        if (lockCaches)
            lockCaches();
    };
    d.ReloadTriggers();
    hooks.lockCaches = lockCaches;
    // Makes sure that the file really was moved away; otherwise the names below could have come
    // from the file itself.
    ASSERT_FALSE(std::filesystem::exists(gamma));
    // The reload stays pending while the file is away, although its records are listed.
    EXPECT_TRUE(d.reloadWaiting);
    for (const char* name : {"GAMMA SET", "GAMMA TWO"})
        EXPECT_TRUE(d.FindCollectionByName(name)) << name;
    const CollectionPtr listed = d.FindCollectionByName("GAMMA SET");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->folderPath, folder);
    EXPECT_EQ(listed->csvPath, csv);
    std::filesystem::rename(gamma + ".aside", gamma);
}
