// The live-search index: its rows, its rebuild, and searches whose text is
// only ever matched as a LIKE pattern, never run.
#include "settings_env.h"

#include "foundation/Log.h"
#include "model/LiveSearch.h"

using LiveSearchTest = ModelEnv;

namespace {
CollectionPtr Collection(const char* name, const char* display, const char* cd = "", const char* location = "")
{
    auto c = std::make_shared<CCollectionInfo>(nullptr, name);
    c->displayName = display;
    c->cdName = cd;
    c->mediaLocation = location;
    return c;
}

std::string DrainLog()
{
    std::string all;
    while (auto e = GetLogList().RemoveHead())
        all += e->GetText() + "\n";
    return all;
}
}  // namespace

TEST_F(LiveSearchTest, RowsHoldNameDisplayNameAndBackupIdentification)
{
    GetLogList().RemoveAll();
    EXPECT_TRUE(doc->BuildLiveSearchIndex());
    EXPECT_TRUE(doc->HasLiveSearchIndex());
    EXPECT_TRUE(doc->liveSearchIndex->Rows().empty());
    EXPECT_EQ(doc->liveSearchIndex->Builds(), 1);
    // Its timing goes to the debug console only: no line of the user's console.
    EXPECT_EQ(DrainLog().find("Livesearch"), std::string::npos);

    doc->collections = {Collection("BOB'S PICS", "Bob's Pics"), Collection("SET 1", "Set One", "CD'7", "Shelf 'A'")};
    doc->BuildLiveSearchIndex();
    doc->BuildLiveSearchIndex();
    auto rows = doc->liveSearchIndex->Rows();
    ASSERT_EQ(rows.size(), 2u) << "every build starts empty";
    EXPECT_EQ(doc->liveSearchIndex->Builds(), 3);
    EXPECT_EQ(rows[0].trigger, "BOB'S PICS");
    EXPECT_EQ(rows[0].name, "Bob''''s Pics");
    EXPECT_EQ(rows[0].backupId, " / ") << "never burned";
    EXPECT_EQ(rows[1].name, "Set One");
    EXPECT_EQ(rows[1].backupId, "CD''7 / Shelf ''A''");

    EXPECT_TRUE(doc->DropLiveSearchIndex());
    EXPECT_FALSE(doc->DropLiveSearchIndex());
    EXPECT_TRUE(doc->liveSearchIndex->Find("SET").empty());
}

TEST_F(LiveSearchTest, SearchTextIsAPatternWhosePercentAndUnderscoreAreWildcardsAndIsNeverRun)
{
    doc->collections = {Collection("BOB'S PICS", "Bob's Pics"), Collection("SET 100%", "Hundred"),
                        Collection("SET_2", "Two", "DISC 9"), Collection("SETX2", "Other"),
                        Collection("ROBERT'; DROP TABLE COLLS; --", "Robert")};
    doc->BuildLiveSearchIndex();
    CLiveSearchIndex& index = *doc->liveSearchIndex;
    using Hits = std::vector<std::string>;
    struct Case { const char* text; Hits hits; };
    const Case cases[] = {
        {"bob's", {"BOB'S PICS"}},
        {"0%", {"SET 100%"}},
        {"T_2", {"SET_2", "SETX2"}},  // '_': any one character
        {"o%e", {"SETX2", "ROBERT'; DROP TABLE COLLS; --"}},  // '%': any run ("Other", "Robert")
        {"%", {"BOB'S PICS", "SET 100%", "SET_2", "SETX2", "ROBERT'; DROP TABLE COLLS; --"}},
        {"_", {"BOB'S PICS", "SET 100%", "SET_2", "SETX2", "ROBERT'; DROP TABLE COLLS; --"}},
        {"disc", {"SET_2"}},          // the backup identification
        {"hundred", {"SET 100%"}},    // the display name, without case
        {"'; DROP TABLE Colls; --", {"ROBERT'; DROP TABLE COLLS; --"}},
        {"\\", {}},                   // no escape character
        {"'", {"BOB'S PICS", "ROBERT'; DROP TABLE COLLS; --"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(index.Find(k.text), k.hits) << k.text;
    EXPECT_EQ(index.Rows().size(), 5u) << "the table is still there";
}

// Two triggers' files may hold one collection name: each hit is the record
// its row was made from, never the other one of that name; a record the
// document dropped since the build is no hit.
TEST_F(LiveSearchTest, EachHitIsTheRecordItsRowWasMadeFromWhateverSharesItsName)
{
    const CollectionPtr early = Collection("SUNSET", "Sunset Early", "Disc 7");
    const CollectionPtr late = Collection("SUNSET", "Sunset Late");
    const CollectionPtr beta = Collection("BETA SET", "Beta Set");
    doc->collections = {early, beta, late};
    doc->BuildLiveSearchIndex();
    CLiveSearchIndex& index = *doc->liveSearchIndex;
    using Hits = std::vector<CollectionPtr>;
    EXPECT_EQ(index.FindRecords("early"), Hits{early});
    EXPECT_EQ(index.FindRecords("late"), Hits{late});
    EXPECT_EQ(index.FindRecords("disc 7"), Hits{early});
    EXPECT_EQ(index.FindRecords("SUNSET"), (Hits{early, late}));
    EXPECT_EQ(index.FindRecords(""), (Hits{early, beta, late})) << "an empty text finds every record";
    late->dropped = true;
    EXPECT_EQ(index.FindRecords("SUNSET"), Hits{early});
    doc->DropLiveSearchIndex();
    EXPECT_TRUE(index.FindRecords("SUNSET").empty());
}
