// The record's texts kept small (mdl::SparseText, mdl::NaText,
// mdl::SharedText) read as the files give them, and the load's lists read
// ahead hand every figure on before they are let go.
#include "model/CsvTotalsAhead.h"
#include "model/SparseText.h"
#include "settings_env.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using RecordFields = ModelEnv;

// A text equal to the default takes no copy, yet every text reads back as
// set: an empty text where the default is "N/A" stays empty, "N/A" where it
// is empty stays "N/A", and a copy is a copy of its own.
TEST(SparseTexts, ReadAsSetAndKeepTheirOwnCopy)
{
    {
        mdl::NaText na;
        EXPECT_EQ(na.str(), "N/A");
        na = "";
        EXPECT_EQ(na.str(), "") << "an empty text is not the default";
        EXPECT_TRUE(na.empty());
        na = "Disc 1";
        mdl::NaText copy = na;
        copy += " (2)";
        EXPECT_EQ(na.str(), "Disc 1");
        EXPECT_EQ(copy.str(), "Disc 1 (2)");
        na = "N/A";
        EXPECT_EQ(na.str(), "N/A");
        na.clear();
        EXPECT_EQ(na.str(), "");
    }
    {
        mdl::SparseText s;
        EXPECT_EQ(s.str(), "");
        s = "N/A";
        EXPECT_EQ(s.str(), "N/A");
        mdl::SparseText moved = std::move(s);
        EXPECT_EQ(moved.str(), "N/A");
        s = moved;
        moved = std::string("x");
        EXPECT_EQ(s.str(), "N/A");
        EXPECT_EQ(std::string("[") + moved + "]", "[x]");
    }
    {
        // A reference taken before a change reads the field after it, as
        // one to a std::string member does: back to the default, or moved
        // into.
        mdl::SparseText s = "first";
        const std::string& seen = s;
        s = "";
        EXPECT_EQ(seen, "");
        s = mdl::SparseText("second");
        EXPECT_EQ(seen, "second");
        s = mdl::SparseText();
        EXPECT_EQ(seen, "");
    }
    {
        mdl::SharedText a, b, c;
        a = std::string("D:\\Store\\NMC_Ghost_A.ini");
        b = std::string("D:\\Store\\NMC_Ghost_A.ini");
        c = std::string("D:\\Store\\NMC_Ghost_B.ini");
        EXPECT_EQ(a.c_str(), b.c_str()) << "one copy for equal texts";
        EXPECT_EQ(c.str(), "D:\\Store\\NMC_Ghost_B.ini");
        b = std::string("D:\\Store\\NMC_Ghost_C.ini");
        EXPECT_EQ(a.str(), "D:\\Store\\NMC_Ghost_A.ini") << "replacing one leaves the other";
        EXPECT_EQ(b.str(), "D:\\Store\\NMC_Ghost_C.ini");
    }
}

// The cached getters read a key once: a key the file lacks is cached as
// empty (not taken for "not read yet"), one the file gives as it gives it.
TEST_F(RecordFields, KeysReadOnceKeepWhatTheFileGaveEvenWhenEmpty)
{
    auto beach = Load("Beach 1");  // no "cd", "hdpath" or "Location"
    auto alpha = Load("Alpha");    // cd=ALPHA <CD>, Exclude=x
    EXPECT_EQ(beach->GetCDName(), "");
    EXPECT_EQ(beach->GetHDPath(), "");
    EXPECT_EQ(beach->GetLocation(), "");
    EXPECT_EQ(alpha->GetCDName(), "ALPHA <CD>");
    WriteIniString("Beach 1", "cd", "Disc Later", kPictures);
    WriteIniString("Beach 1", "hdpath", "E:\\Later", kPictures);
    mdl::GetCollectionStore().WriteString("Beach 1", "Location", "Shelf Later");
    WriteIniString("Alpha", "cd", "", kPictures);
    EXPECT_EQ(beach->GetCDName(), "") << "read once";
    EXPECT_EQ(beach->GetHDPath(), "") << "read once";
    EXPECT_EQ(beach->GetLocation(), "") << "read once";
    EXPECT_EQ(alpha->GetCDName(), "ALPHA <CD>") << "read once";
    EXPECT_EQ(alpha->exclude.str(), "x");
    EXPECT_EQ(beach->exclude.str(), "");
    // The store's shard: the same file for the names of one first letter.
    auto beach2 = Load("Beach 2");
    EXPECT_EQ(beach->settingsFile.str(), mdl::GetCollectionStore().GetShardPath("BEACH 1"));
    EXPECT_EQ(beach2->settingsFile.str(), beach->settingsFile.str());
    EXPECT_EQ(alpha->settingsFile.str(), mdl::GetCollectionStore().GetShardPath("ALPHA"));
    EXPECT_NE(alpha->settingsFile.str(), beach->settingsFile.str());
}

// The lists read ahead go once every one is read and none can be named any
// more, never before: a record left waiting for a list still being read
// when the load ended gets its figures, as does one whose list was read
// already and one whose list was not named; a list asked for afterwards
// is read again.
TEST_F(RecordFields, ListsReadAheadHandEveryFigureOnBeforeTheyGo)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> reads{0};
    GetModelHooks().csvTotals = [&](const std::string& path, const std::atomic<bool>*) {
        ++reads;
        if (path.find("Slow") != std::string::npos) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
        }
        CsvTotals t;
        t.bytes = int64_t(path.size()) * 100;
        t.discBytes = int64_t(path.size()) * 200;
        t.lines = 3;
        return t;
    };
    auto trigger = Trigger();
    std::vector<std::shared_ptr<CCollectionInfo>> built;
    std::vector<std::string> named;
    auto record = [&](const std::string& name, const std::string& csv, bool nameIt) {
        auto c = std::make_shared<CCollectionInfo>(trigger.get(), name);
        c->csvPath = csv;
        c->csvSize = -1;
        c->csvSizeCd = -1;
        c->csvTotalsLater.path = csv;
        built.push_back(c);
        if (nameIt)
            named.push_back(csv);
    };
    for (int i = 0; i < 20; ++i)
        record("Fast " + std::to_string(i), "D:\\CSV\\Fast " + std::to_string(i) + ".csv", true);
    for (int i = 0; i < 3; ++i)
        record("Slow " + std::to_string(i), "D:\\CSV\\Slow " + std::to_string(i) + ".csv", true);
    record("Unnamed", "D:\\CSV\\Unnamed.csv", false);
    {
        mdl::CsvTotalsAhead ahead(named, 2);
        {
            mdl::CsvTotalsAheadScope here(&ahead);
            CsvTotals t;
            EXPECT_TRUE(ahead.Take("D:\\CSV\\Fast 0.csv", t));  // read by now
            ahead.Later(built);
        }
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        ahead.WaitUntilRead();
        for (const auto& c : built) {
            SCOPED_TRACE(c->GetName());
            EXPECT_TRUE(c->csvTotalsLater.path.empty());
            EXPECT_EQ(c->csvSize, int64_t(c->csvPath.size()) * 100);
            EXPECT_EQ(c->csvSizeCd, int64_t(c->csvPath.size()) * 200);
        }
        EXPECT_EQ(reads.load(), 24);
        mdl::CsvTotalsAheadScope here(&ahead);
        const std::string again = "D:\\CSV\\Fast 5.csv";
        EXPECT_EQ(mdl::ReadCsvTotals(again).bytes, int64_t(again.size()) * 100);
        EXPECT_EQ(reads.load(), 25);
    }
    trigger->collections.clear();
}
