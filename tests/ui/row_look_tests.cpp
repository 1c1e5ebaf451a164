// The collection list's rules without windows: the column layout, the row
// colours and icons, the Show switches and the auto-setup series set.
#include "foundation/SettingsFiles.h"
#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "platform/ProfileIni.h"
#include "ui/dialogs/SeriesAttrib.h"
#include "ui/main/ColumnLayout.h"
#include "ui/main/RowLook.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Column i gets the width 100 + i, so a width tells which column it belongs to: 105 is column 5.
ColumnLayout Layout18() {
    ColumnLayout l;
    std::vector<int> widths;
    for (int i = 0; i < 18; ++i) widths.push_back(100 + i);
    l.Init(widths);
    return l;
}

// The order 0 to 17, as it stands after Init and again after ResetLayout.
std::vector<int> Natural() {
    std::vector<int> o;
    for (int i = 0; i < 18; ++i) o.push_back(i);
    return o;
}

}  // namespace

TEST(ColumnLayout, HidingMovesBehindAndShowingPutsBackInPlace) {
    ColumnLayout l = Layout18();
    l.ShowColumn(5, false);
    EXPECT_FALSE(l.IsVisible(5));
    EXPECT_EQ(l.Order().back(), 5);
    EXPECT_EQ(l.GetVisibleCount(), 17);
    // The order is now 0 to 4, 6 to 17, then 5. Left is meant in this order, so the neighbour of
    // column 5 is 17 and not 4.
    EXPECT_EQ(l.FindVisibleColumnLeftOf(5), 17) << "the nearest shown column left of it";
    l.ShowColumn(5, true);
    EXPECT_EQ(l.Order(), Natural());
    // The width survives the hiding and showing.
    EXPECT_EQ(l.SavedWidth(5), 105);

    // Hidden columns are taken from the end: the one hidden last is last.
    l.ShowColumn(4, false);
    l.ShowColumn(9, false);
    EXPECT_EQ(l.Order()[16], 4);
    EXPECT_EQ(l.Order()[17], 9);
    // A reset also shows the two hidden columns again, besides restoring the order.
    l.ResetLayout();
    EXPECT_EQ(l.Order(), Natural());
    EXPECT_EQ(l.GetVisibleCount(), 18);
}

TEST(ColumnLayout, FirstTwoColumnsStayInFront) {
    ColumnLayout l = Layout18();
    EXPECT_FALSE(l.MoveColumn(0, 5));
    EXPECT_FALSE(l.MoveColumn(1, 5));
    // The drop at position 0 is accepted but lands at position 2, the first one behind the two
    // fixed columns: 0, 1, 4, 2, 3 and so on.
    ASSERT_TRUE(l.MoveColumn(4, 0));  // dragged in front of column 0
    EXPECT_EQ(l.Order()[0], 0);
    EXPECT_EQ(l.Order()[1], 1);
    EXPECT_EQ(l.Order()[2], 4);
    EXPECT_EQ(l.Order()[3], 2);
}

TEST(ColumnLayout, SavedFormRoundTripsAndBadFormsAreIgnored) {
    ColumnLayout a = Layout18();
    a.MoveColumn(12, 2);
    a.ShowColumn(7, false);
    // Order and visibility are packed as two separate strings, and Load needs both along with the
    // column count.
    const std::string order = ColumnLayout::PackInts(a.Order());
    const std::string visible = ColumnLayout::PackInts(a.GetVisibility());

    ColumnLayout b = Layout18();
    ASSERT_TRUE(b.Load(18, order, visible));
    EXPECT_EQ(b.Order(), a.Order());
    EXPECT_FALSE(b.IsVisible(7));

    std::vector<int> repeated = Natural();
    // The order now starts 0, 1, 2, 2, 4: the length is right, but column 2 occurs twice and
    // column 3 is missing.
    repeated[3] = 2;
    std::vector<int> outOfRange = Natural();
    // Valid columns are 0 to 17, so 18 is the first value outside the range.
    outOfRange[3] = 18;
    struct Case {
        const char* what;
        int count;
        std::string order;
    } cases[] = {
        {"other column count", 17, ColumnLayout::PackInts(Natural())},
        {"repeated column", 18, ColumnLayout::PackInts(repeated)},
        {"column out of range", 18, ColumnLayout::PackInts(outOfRange)},
        {"short order", 18, ColumnLayout::PackInts(Natural()).substr(0, 70)},
        {"nothing saved", 0, ""},
    };
    for (const Case& c : cases) {
        ColumnLayout l = Layout18();
        // Hiding column 6 makes the layout differ both from a fresh one and from the saved form,
        // which hides 7. A refused Load that reset the layout or applied half of the form would
        // therefore show up.
        l.ShowColumn(6, false);
        const auto before = l.Order();
        EXPECT_FALSE(l.Load(c.count, c.order, visible)) << c.what;
        EXPECT_EQ(l.Order(), before) << c.what;
        EXPECT_FALSE(l.IsVisible(6)) << c.what;
    }
}

// Gives each test its own settings folder, a list file that really exists and default Show
// switches. No window is needed, as the rules work on the record alone.
class RowLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("nmcrowlook" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "Settings");
        SetSettingsFolder(Win(dir / "Settings") + "\\");
        std::ofstream(dir / "list.csv") << "a.jpg,1,00000001,\\,\r\n";
        csv = Win(dir / "list.csv");
        GetShowSwitches() = ShowSwitches{};
    }
    void TearDown() override {
        SetSettingsFolder("");
        // The hook is global; left set, it would answer for the collections of later tests.
        GetModelHooks().autoSetupContains = nullptr;
        fs::remove_all(dir);
    }
    static std::string Win(const fs::path& p) {
        std::string s = "Z:" + p.string();
        for (char& ch : s)
            if (ch == '/') ch = '\\';
        return s;
    }
    // Builds a record with 10 listed files, of which 10 or 4 are present. A negative daysAgo means
    // no download was recorded.
    std::shared_ptr<CCollectionInfo> Coll(int state, bool complete, bool final, int daysAgo, int burned = 0) {
        auto c = std::make_shared<CCollectionInfo>(nullptr, "BEACH 3");
        c->state = state;
        c->folderPath = "Z:\\somewhere\\Beach 3\\";
        c->csvPath = csv;
        c->csvCount = 10;
        c->verifiedCount = c->count = complete ? 10 : 4;
        c->isFinal = final;
        c->burned = burned;
        // The extra 60 seconds put the time just past the full day: for 7 days it is 604860
        // seconds ago, which still divides down to 7.
        c->lastDownload = daysAgo < 0 ? 0 : static_cast<int>(std::time(nullptr) - daysAgo * 86400 - 60);
        return c;
    }
    fs::path dir;
    std::string csv;
};

TEST_F(RowLookTest, IconsAndColoursFollowTheCondition) {
    const ColorTable k = CurrentColors();
    // Burned rows take the Burned colours even when complete, and offline rows take the Off
    // colours. Icon 6 is shared by burned and other offline rows with days left; without days they
    // differ, 5 against 3.
    struct Case {
        const char* what;
        int state;
        bool complete, final;
        int daysAgo, burned;
        int icon, text, back;
    } cases[] = {
        {"online, incomplete", COLL_ONLINE, false, false, -1, 0, 0, k[clrNotComplete], k[clrNotCompleteBack]},
        {"online, complete, not final", COLL_ONLINE, true, false, -1, 0, 1, k[clrComplete], k[clrCompleteBack]},
        {"final, downloaded today", COLL_ONLINE, true, true, 0, 0, 27, k[clrComplete], k[clrCompleteBack]},
        {"final, ten days ago", COLL_ONLINE, true, true, 10, 0, 28, k[clrComplete], k[clrCompleteBack]},
        {"offline, incomplete, days left", COLL_OFFLINE, false, false, 2, 0, 6, k[clrNotCompleteOff],
         k[clrNotCompleteBackOff]},
        {"offline, incomplete, no days", COLL_OFFLINE, false, false, -1, 0, 3, k[clrNotCompleteOff],
         k[clrNotCompleteBackOff]},
        {"offline, complete, final", COLL_OFFLINE, true, true, -1, 0, 29, k[clrCompleteOff], k[clrCompleteBackOff]},
        {"burned, online, 3 days left", COLL_ONLINE, true, true, 7, 1, 10, k[clrBurned], k[clrBurnedBack]},
        {"burned, offline, days left", COLL_OFFLINE, true, true, 1, 1, 6, k[clrBurnedOff], k[clrBurnedBackOff]},
        {"burned, offline, no days", COLL_OFFLINE, true, true, -1, 1, 5, k[clrBurnedOff], k[clrBurnedBackOff]},
    };
    for (const Case& c : cases) {
        auto rec = Coll(c.state, c.complete, c.final, c.daysAgo, c.burned);
        const RowLook look = RowLookOf(*rec, k);
        EXPECT_EQ(look.icon, c.icon) << c.what;
        EXPECT_EQ(look.text, c.text) << c.what;
        EXPECT_EQ(look.background, c.back) << c.what;
    }

    auto changed = Coll(COLL_ONLINE, true, true, -1);
    // A changed list outranks completeness: the row would otherwise look final and complete, but
    // gets icon 2 and the NeedCheck text colour.
    changed->csvChanged = true;
    EXPECT_EQ(RowLookOf(*changed, k).icon, 2);
    EXPECT_EQ(RowLookOf(*changed, k).text, k[clrNeedCheck]);

    auto noCsv = Coll(COLL_OFFLINE, true, true, -1);
    // The changed name points to no file, so the list counts as missing although all 10 files are
    // recorded as present.
    noCsv->csvPath += ".gone";
    EXPECT_EQ(RowLookOf(*noCsv, k).icon, 2);
    EXPECT_EQ(RowLookOf(*noCsv, k).background, k[clrNoCSVBackOff]);

    // No folder: the NotSetup colours whatever else holds; the gold ball
    // when its series is set up automatically.
    auto noFolder = Coll(COLL_ONLINE, true, true, 0, 1);
    noFolder->folderPath.clear();
    EXPECT_EQ(RowLookOf(*noFolder, k).icon, 30);
    EXPECT_EQ(RowLookOf(*noFolder, k).text, k[clrNotSetup]);
    GetModelHooks().autoSetupContains = [](const std::string& n) { return n == "BEACH 3"; };
    // Clears the answer kept in the record from the look above, when no hook was set, so the new
    // hook is asked.
    noFolder->autoSetupSetAnswer = -1;
    EXPECT_EQ(RowLookOf(*noFolder, k).icon, 31);
}

TEST_F(RowLookTest, ColoursComeFromTheCurrentScheme) {
    // An empty file: the defaults, and Burned rows look like Complete rows.
    ColorTable t = ReadColors();
    EXPECT_EQ(t[clrNoCSVBackOff], 0xFFC0C0);
    EXPECT_EQ(t[clrBurnedBackOff], t[clrCompleteBackOff]);

    // COLORREF values (0x00BBGGRR) of the scheme named in [Setting].
    const std::string file = GetColorsIniPath();
    plat::WritePrivateProfileString("Setting", "CurrentColor", "Night", file);
    // Values are stored in decimal with red in the lowest byte, so 255 is red and reads back as
    // 0xFF0000. The Default scheme gets blue, so a value taken from the wrong scheme would not
    // match.
    plat::WritePrivateProfileString("Night", "clrComplete", std::to_string(0x0000FF).c_str(), file);
    plat::WritePrivateProfileString("Default", "clrComplete", std::to_string(0xFF0000).c_str(), file);
    t = ReadColors();
    EXPECT_EQ(t[clrComplete], 0xFF0000) << "red, from the Night scheme";
    // Night names no Burned colour, so the red just read for Complete is used for it.
    EXPECT_EQ(t[clrBurned], 0xFF0000) << "Burned defaults to the Complete value read";
}

TEST_F(RowLookTest, ShowSwitchesDecideWhatIsListed) {
    const std::string settings = GetSettingsIniPath();
    for (const char* k : {"ShowBurned", "ShowOnline", "ShowOffline", "ShowUnset"})
        plat::WritePrivateProfileString("Show", k, "0", settings);
    // All four switches were stored as 0, yet online comes out on; the other three keep the stored
    // value.
    ReadShowSwitches();
    EXPECT_TRUE(GetShowSwitches().online) << "online collections always show at start-up";
    auto online = Coll(COLL_ONLINE, true, true, -1);
    auto offline = Coll(COLL_OFFLINE, true, true, -1);
    auto burnedOff = Coll(COLL_OFFLINE, true, true, -1, 1);
    auto unset = Coll(COLL_NOT_SET_UP, false, false, -1);
    EXPECT_TRUE(PassesShowFilter(*online));
    EXPECT_FALSE(PassesShowFilter(*offline));
    EXPECT_FALSE(PassesShowFilter(*unset));

    WriteShowSwitch("ShowOnline", false);
    EXPECT_FALSE(PassesShowFilter(*online)) << "all four off: nothing passes";
    // WriteShowSwitch changes both the switch in memory, checked above, and the file. The default
    // of 1 here proves the 0 was stored.
    EXPECT_EQ(plat::GetPrivateProfileInt("Show", "ShowOnline", 1, settings), 0);

    WriteShowSwitch("ShowBurned", true);
    // ShowOffline is still off, so the burned switch alone lets this offline collection through.
    EXPECT_TRUE(PassesShowFilter(*burnedOff));
    EXPECT_FALSE(PassesStateFilter(*burnedOff)) << "the BURNED list asks for the state only";
    WriteShowSwitch("ShowOffline", true);
    EXPECT_TRUE(PassesStateFilter(*offline));
    WriteShowSwitch("ShowUnset", true);
    EXPECT_TRUE(PassesShowFilter(*unset));
}

TEST_F(RowLookTest, AutoSetupSeriesSet) {
    const std::string file = GetSettingsIniPath();
    CSeriesAttrib set;
    set.Load("AutoSetup", file);
    EXPECT_EQ(set.GetList(), "");
    set.Add("Beach 12");
    set.Add("sunset 3");
    // An entry needs a name followed by a number; this one has none and is left out of the list
    // below.
    set.Add("NoNumber");
    EXPECT_TRUE(set.Contains("beach 7"));
    EXPECT_FALSE(set.Contains("Beach")) << "the bare series has no number";
    EXPECT_FALSE(set.Contains("12"));
    // The number is dropped and the name put in capitals, so "Beach 12" stands for the whole
    // series and matches "beach 7".
    EXPECT_EQ(set.GetList(), "BEACH*, SUNSET*");

    // The section keeps "Beach" for "Beach 12" (the file trims blanks):
    // read back, the series still matches.
    CSeriesAttrib again;
    // Nothing was saved explicitly, so finding the series here shows that Add writes the file at
    // once.
    again.Load("AutoSetup", file);
    EXPECT_TRUE(again.Contains("SUNSET 1"));
    EXPECT_TRUE(again.Contains("Beach 2"));
    // Any number of the series removes it: "Beach 1" takes out what "Beach 12" added.
    again.Remove("Beach 1");
    again.Remove("Sunset 9");
    // After the last removal only the count is left, without stale entries. The default of -1
    // below tells a stored 0 from a missing key.
    EXPECT_EQ(plat::ProfileKeyNames("AutoSetup", file), std::vector<std::string>{"nCol"});
    EXPECT_EQ(plat::GetPrivateProfileInt("AutoSetup", "nCol", -1, file), 0);
}
