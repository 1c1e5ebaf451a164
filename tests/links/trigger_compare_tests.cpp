// The trigger comparison: reading a saved list, and the group it fills.
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "links/TriggerCompare.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/SeriesData.h"
#include "model/VirtualGroups.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A saved-list line: name, A, B, status in fields 1, 2, 3 and 9, each tagged.
std::string Line(const std::string& name, int a, int b, const std::string& status) {
    // Six tabs follow field 3, so fields 4 to 8 stay empty and the status lands in field 9.
    return "T0:x\tN0:" + name + "\tA0:" + std::to_string(a) + "\tB0:" + std::to_string(b) +
           "\t\t\t\t\t\tS0:" + status + "\r\n";
}

// Gives each test a document, a series and a script folder of its own on disk. A test fills our
// side with Collection(), saves the other server's side with List(), runs the comparison, then
// looks at the group with Members() and at the message with LastLog().
class TriggerCompareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        root = fs::temp_directory_path() / ("nmc_trigcmp_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off may have left a folder of the same name, whose ini or list files
        // would change the results.
        fs::remove_all(root);
        fs::create_directories(root / "Script/Settings");
        fs::create_directories(root / "Script/SavedTrigs");
        doc = std::make_unique<CNimbarCheckDoc>();
        doc->scriptFolder = plat::WindowsPath((root / "Script").string()) + "\\";
        series = std::make_shared<CSeriesData>(doc->scriptFolder + "t.trg");
        // The group store gets the address of the document's collection list while that list is
        // still empty; Collection() fills it later.
        doc->virtualGroups = std::make_unique<CVirtualCollections>(GetSettingsFolder() + "NMC_Virtual.ini",
                                                                   &doc->collections);
        // The log list is shared by the whole process, so entries of earlier tests are dropped
        // here.
        GetLogList().RemoveAll();
    }
    void TearDown() override {
        // The order counts: the document with its collections goes while the series they point to
        // still lives, and the profile cache is flushed before its folder is deleted.
        doc.reset();
        plat::ProfileFlushCache();
        fs::remove_all(root);
    }
    // The same object goes into the list and the name map, so both views agree. Use a name once
    // per test: a second call would add to the list but replace the map entry.
    void Collection(const std::string& name, int state, int count) {
        auto c = std::make_shared<CCollectionInfo>(series.get(), name);
        c->state = state;
        c->count = count;
        doc->collections.push_back(c);
        doc->collectionMap[name] = c;
    }
    // The header line is needed because the reader skips the first line; without it the first
    // collection would be lost. The stream is a temporary, closed at the end of its statement, so
    // the file is complete when the path is returned.
    std::string List(const std::string& title, const std::string& lines) {
        const fs::path p = root / "Script/SavedTrigs" / (title + ".txt");
        std::ofstream(p, std::ios::binary) << "header line\r\n" << lines;
        return plat::WindowsPath(p.string());
    }
    std::vector<std::string> Members(const std::string& group) {
        std::vector<std::string> v;
        doc->virtualGroups->GetGroupMembers(group, v);
        return v;
    }
    // Empties the log while looking for its last entry, so a second call sees just what was logged
    // in between, or gives an empty text.
    std::string LastLog() {
        std::string last;
        while (auto e = GetLogList().RemoveHead()) last = e->GetText();
        return last;
    }

    fs::path root;
    std::unique_ptr<CNimbarCheckDoc> doc;
    std::shared_ptr<CSeriesData> series;
};

}  // namespace

TEST(TriggerListTest, ReadsTaggedFieldsAndLaterLinesWin) {
    const fs::path p = fs::temp_directory_path() / ("nmc_trigread_" + std::to_string(::getpid()) + ".txt");
    // The first line is skipped although it holds a tagged name. SHORT has no number fields, and
    // the second BIRDS line replaces the first.
    std::ofstream(p, std::ios::binary) << "N0:skipped\tA0:9\r\n"
                                       << Line("BIRDS", 50, 50, "on") << Line("CARS", 3, 4, "OFF")
                                       << "x\tN0:SHORT\r\n" << Line("BIRDS", 60, 61, "ONX");
    std::map<std::string, ColComp> m;
    ASSERT_TRUE(ReadSavedTriggerList(plat::WindowsPath(p.string()), m));
    fs::remove(p);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m["BIRDS"].a, 60);
    EXPECT_EQ(m["BIRDS"].b, 61);
    // ONX is not taken for ON: the status must match as a whole, not by its start.
    EXPECT_FALSE(m["BIRDS"].online);
    EXPECT_FALSE(m["CARS"].online);
    EXPECT_EQ(m["SHORT"].a, 0);
    EXPECT_FALSE(ReadSavedTriggerList(plat::WindowsPath(p.string()), m));
}

// In the first run BEHIND alone passes: we have 40, the list has 50 of 50. EQUAL has no more than
// ours, INCOMPLETE has 40 of 50, OFFLINE is offline here, and UNKNOWN is no collection of ours.
TEST_F(TriggerCompareTest, TakesCollectionsTheOtherServerHasMoreOf) {
    Collection("BEHIND", COLL_ONLINE, 40);
    Collection("EQUAL", COLL_ONLINE, 50);
    Collection("INCOMPLETE", COLL_ONLINE, 30);
    Collection("OFFLINE", COLL_OFFLINE, 1);
    Collection("NOTSETUP", COLL_NOT_SET_UP, 0);
    Collection("NOTSETUP0", COLL_NOT_LOADED, 0);
    const std::string list =
        List("#chan_2", Line("BEHIND", 50, 50, "on") + Line("EQUAL", 50, 50, "ON") + Line("INCOMPLETE", 40, 50, "ON") +
                            Line("OFFLINE", 9, 9, "ON") + Line("NOTSETUP", 5, 5, "ON") +
                            Line("NOTSETUP0", 0, 0, "ON") + Line("UNKNOWN", 9, 9, "ON"));
    // A title with an underscore gives its ending to the group name; one without gives the whole
    // title.
    EXPECT_EQ(CompareGroupName("#chan_2"), "CompareList_2");
    EXPECT_EQ(CompareGroupName("#chan"), "CompareList#chan");

    EXPECT_EQ(CompareTriggerList(list, "#chan_2", {}), 1);
    EXPECT_EQ(Members("CompareList_2"), (std::vector<std::string>{"BEHIND"}));
    EXPECT_EQ(LastLog(), "1 entries added to Virtual group CompareList_2 (Online = True, Complete = True)");
    char show[64];
    plat::GetPrivateProfileString("Show", "LastShow", "", show, sizeof show, GetSettingsIniPath());
    // The literal is split because C is a hex digit: written in one piece, the last escape would
    // swallow it.
    EXPECT_EQ(std::string(show), "\xA7\xA7\xA7" "CompareList_2");

    // Run again with other options: the group is replaced, not added to.
    TriggerCompareOptions o;
    // This lets in INCOMPLETE, where 40 is still more than our 30. The next option lets in
    // NOTSETUP with 5 against 0, but NOTSETUP0 stays out at 0 against 0.
    o.mustBeComplete = false;
    o.includeNotSetUp = true;
    EXPECT_EQ(CompareTriggerList(list, "#chan_2", o), 3);
    auto members = Members("CompareList_2");
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"BEHIND", "INCOMPLETE", "NOTSETUP"}));
    EXPECT_EQ(LastLog(), "3 entries added to Virtual group CompareList_2 (Online = True, Complete = False)");
}

TEST_F(TriggerCompareTest, NoListOrNoMatchDeletesTheGroup) {
    Collection("EQUAL", COLL_ONLINE, 50);
    const std::string list = List("#chan", Line("EQUAL", 50, 50, "ON"));
    // The group exists with an old member beforehand, so the test can tell a deleted group from
    // one that was never made.
    doc->virtualGroups->CreateGroup("CompareList#chan");
    doc->virtualGroups->AddToGroup(VIRTUAL_TRIGGER, "CompareList#chan", "OLD");
    EXPECT_EQ(CompareTriggerList(list, "#chan", {}), 0);
    EXPECT_FALSE(doc->virtualGroups->HasGroup("CompareList#chan"));
    EXPECT_EQ(LastLog(), "No collections found (Online = True, Complete = True)");

    EXPECT_EQ(CompareTriggerList("", "", {}), 0);
    // The call above emptied the log, so this message comes from the run without a list.
    EXPECT_EQ(LastLog(), "No collections found (Online = True, Complete = True)");

    const auto found = FindSavedTriggerLists(doc->scriptFolder);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "#chan");
}
