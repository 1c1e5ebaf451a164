// Per-trigger settings of "NMC_Paths.ini" and their "DefaultTriggers" fallbacks.
#include "settings_env.h"

#include "model/TriggerSettings.h"

using TriggerSettingsTest = ModelEnv;

// The plain getters return the trigger's own stored value, or a "not set" mark when the key is
// absent. The effective ones go on to "DefaultTriggers" and then to the built-in default.
TEST_F(TriggerSettingsTest, NothingStoredGivesTheDefaults)
{
    EXPECT_EQ(GetCollectionBasePath(kPictures), "D:\\Colls");
    EXPECT_EQ(GetCSVBasePath(kPictures), "D:\\CSV");
    EXPECT_EQ(GetReportBasePath(kPictures), "D:\\Reports");
    EXPECT_FALSE(GetEffectiveUsePrevious(kPictures));
    EXPECT_TRUE(GetRandomLeech(kPictures));
    // The two levels count differently. The trigger's own value keeps 0 for "not set", so a choice
    // taken from the defaults is shifted up by one: nothing stored is 0 there and gives 1, and
    // SortLeech=3 under "DefaultTriggers" gives 4.
    EXPECT_EQ(GetEffectiveSortLeech(kPictures), 1);
    // 100 is the "not set" template index, here because neither the trigger nor the defaults name
    // one.
    EXPECT_EQ(GetExtendedPathIndex(kPictures), 100);
    EXPECT_EQ(GetExtendedPathCSVIndex(kPictures), 100);
    EXPECT_EQ(GetExtendedPathReportIndex(kPictures), 100);
    EXPECT_EQ(GetUsePrevious(kPictures), 2);
    EXPECT_EQ(GetTriggerSortLeech(kPictures), 0);
    EXPECT_EQ(GetTriggerRandomLeech(kPictures), 2);
}

TEST_F(TriggerSettingsTest, TriggerValuesFallBackToDefaultTriggers)
{
    struct Case {
        const char* paths;  // contents of NMC_Paths.ini
        std::string base;
        bool usePrevious, randomLeech;
        int sortLeech, storedSortLeech;
    };
    const Case cases[] = {
        // DefaultTriggers applies where the trigger leaves a value unset.
        {"[DefaultTriggers]\nCollectionPath=E:\\All\nUsePrevious=1\nRandomLeech=0\nSortLeech=3\n",
         "E:\\All", true, false, 4, 0},
        // The trigger's own values win; 2 and 0 are "not set".
        {"[DefaultTriggers]\nCollectionPath=E:\\All\nUsePrevious=1\nRandomLeech=0\nSortLeech=3\n"
         "[Pictures.trg]\nCollectionPath=F:\\Pics\nUsePrevious=0\nRandomLeech=1\nSortLeech=6\n",
         "F:\\Pics", false, true, 6, 6},
        {"[DefaultTriggers]\nUsePrevious=1\nRandomLeech=0\n[Pictures.trg]\nUsePrevious=2\nRandomLeech=2\nSortLeech=0\n",
         "D:\\Colls", true, false, 1, 0},
        // A present but empty key hides the levels below it.
        {"[DefaultTriggers]\nCollectionPath=E:\\All\n[Pictures.trg]\nCollectionPath=\n", "", false, true, 1, 0},
        // Another extension is another section.
        {"[Pictures.trk]\nCollectionPath=G:\\Other\n", "D:\\Colls", false, true, 1, 0},
    };
    // The whole ini is replaced for each case while the trigger path stays the same, so a getter
    // that remembered its last answer would fail from the second case on.
    for (const auto& c : cases) {
        WriteText(PathsIni(), c.paths);
        EXPECT_EQ(GetCollectionBasePath(kPictures), c.base) << c.paths;
        EXPECT_EQ(GetEffectiveUsePrevious(kPictures), c.usePrevious) << c.paths;
        EXPECT_EQ(GetRandomLeech(kPictures), c.randomLeech) << c.paths;
        EXPECT_EQ(GetEffectiveSortLeech(kPictures), c.sortLeech) << c.paths;
        EXPECT_EQ(GetTriggerSortLeech(kPictures), c.storedSortLeech) << c.paths;
    }
    // The defaults record reads its own section with no sentinel of its own.
    WriteText(PathsIni(), "[DefaultTriggers]\nUsePrevious=2\n");
    // 2 means "not set" in a trigger's section, but here it is simply a nonzero value and reads as
    // true.
    EXPECT_TRUE(GetEffectiveUsePrevious(kDefaultTriggersSection));
}

TEST_F(TriggerSettingsTest, CSVSourceIsReadOnceAndFollowsTheTriggerType)
{
    auto custom = std::make_shared<CSeriesData>(kPictures);
    custom->custom = true;
    auto official = std::make_shared<CSeriesData>(kPictures);
    // With no GetCSVFrom stored, the custom flag decides: 2 for a custom trigger, 1 otherwise.
    EXPECT_EQ(custom->GetCSVFrom(), 2);
    EXPECT_EQ(official->GetCSVFrom(), 1);

    WriteText(PathsIni(), "[Pictures.trg]\nGetCSVFrom=3\n");
    EXPECT_EQ(custom->GetCSVFrom(), 2) << "kept from the first call";
    // The answer is kept in the object, so a changed ini is seen by a record that has not been
    // asked yet.
    auto fresh = std::make_shared<CSeriesData>(kPictures);
    EXPECT_EQ(fresh->GetCSVFrom(), 3);
}

TEST_F(TriggerSettingsTest, NetworkAndChannel)
{
    WriteText(SettingsIni(), "[Default]\nNetwork= ProgNet \nChannel=#prog\n");
    auto trigger = Trigger();
    // True means the trigger has no network of its own and the program's default applies. It turns
    // false once SetNetwork stores one.
    EXPECT_TRUE(trigger->GetNetwork());
    EXPECT_EQ(trigger->GetDefaultNetwork(false), "ProgNet");
    EXPECT_EQ(trigger->GetDefaultChannel(false), "#prog");

    trigger->SetNetwork("  MyNet ");
    trigger->SetChannel("#mine");
    EXPECT_EQ(trigger->network, "MyNet");
    EXPECT_EQ(mdl::ini::ReadString(PathsIni(), "Pictures.trg", "Network"), "MyNet");
    EXPECT_FALSE(trigger->GetNetwork());
    EXPECT_EQ(trigger->GetDefaultNetwork(false), "MyNet");
    EXPECT_EQ(trigger->GetDefaultNetwork(true), "ProgNet") << "the program default, even with a trigger network";
    EXPECT_EQ(trigger->GetDefaultChannel(false), "#mine");

    trigger->SetNetwork("   ");
    EXPECT_EQ(trigger->network, "");
    // A blank name trims to nothing and its key is removed rather than stored empty, so this read
    // returns its own fallback text.
    EXPECT_EQ(mdl::ini::ReadString(PathsIni(), "Pictures.trg", "Network", "<none>"), "<none>");
    EXPECT_TRUE(trigger->GetNetwork());
}
