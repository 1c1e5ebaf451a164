// Trigger folder scans, trigger names and types, removed folders, hunt rule
// placement and name cleaning.
#include "model/CollectionInfo.h"
#include "model/FrameSettings.h"
#include "model/NameCleaning.h"
#include "model/RemovedDirs.h"
#include "model/TriggerFiles.h"
#include "model_test_util.h"
#include "shell_link.h"

using TriggerFiles = FixtureTest;

TEST_F(TriggerFiles, ScansFindEachTriggerFileOnceAndFollowShortcuts)
{
    namespace fs = std::filesystem;
    fs::create_directories(Native("Elsewhere"));
    fs::create_directories(Native("Other"));
    // The upper-case extension checks that trigger files are recognised without regard to case.
    Write(Native("Elsewhere/far.TRG"), "[INFO]\r\nName=Far\r\n");
    Write(Native("Other/single.trg"), "[INFO]\r\nName=Single\r\n");
    Write(Native("Other/hunt.trq"), "[INFO]\r\n");
    Write(Native("Nimbar/triggers/to-folder.lnk"), ShellLink("M:\\Elsewhere\\"));
    // The target's last part kept as the link's path suffix.
    Write(Native("Other/near.trg"), "[INFO]\r\nName=Near\r\n");
    Write(Native("Nimbar/triggers/to-near.lnk"), ShellLink("M:\\Other", "near.trg"));
    // A symbolic link named like a shortcut is followed in the same way as a real shell link.
    fs::create_symlink(Native("Other/single.trg"), Native("Nimbar/triggers/to-file.lnk"));
    // The shortcut scan collects triggers only, so a queue file behind a link is not reported. It
    // is missing from the queue scan below as well, which does not follow this link.
    fs::create_symlink(Native("Other/hunt.trq"), Native("Nimbar/triggers/to-trq.lnk"));
    // Leads back to Alpha.trg, which the folder scan has found already, so it must not be listed
    // twice.
    fs::create_symlink(Native("Nimbar/triggers/Alpha.trg"), Native("Nimbar/triggers/again.lnk"));
    Write(Native("Nimbar/triggers/broken.lnk"), "not a link");

    // The map of scanned places is shared by all scans. It is cleared here so that nothing counts
    // as seen already, and at the end so that later tests start fresh.
    ClearTriggerScanMap();
    std::vector<SeriesPtr> found;
    EXPECT_TRUE(ScanTriggerFolder(found, "M:\\Nimbar\\triggers\\"));
    // The folder is in the map by now, so a second scan adds nothing and says so by returning
    // false.
    EXPECT_FALSE(ScanTriggerFolder(found, "M:\\Nimbar\\triggers\\"));
    ASSERT_EQ(found.size(), 2u);  // Alpha.trg, Beta.trk
    EXPECT_TRUE(ScanTriggerShortcuts(found, "M:\\Nimbar\\triggers\\"));
    std::vector<std::string> names;
    for (const auto& t : found)
        names.push_back(t->groupName);
    // The two files of the folder come first, then the shortcut targets in the order of the link
    // names: to-file, to-folder, to-near.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha Pics", "Beta Pics", "Single", "Far", "Near"}));
    std::vector<SeriesPtr> queue;
    EXPECT_TRUE(ScanTriggerQueueFolder(queue, "M:\\Nimbar\\triggers\\"));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]->GetFileName(), "CollectionHunt.trq");
    ClearTriggerScanMap();
}

TEST_F(TriggerFiles, TriggerNamesFromInfo)
{
    struct Case {
        const char* info;
        const char* groupName;
        const char* groupPath;
        const char* shortName;
    };
    // A subfolder takes the place of Name and is joined to the short name as "Sub - S", below a
    // folder of its own. Without a short name the dash stays and the space after it is trimmed.
    // The section name may be in any case, and a file without it falls back to its full path.
    const Case cases[] = {
        {"[INFO]\r\nName=Abc\r\n", "Abc", "Abc", ""},
        {"[INFO]\r\nName=Abc\r\nsubfolder=Sub\r\nshortname=S\r\n", "Sub - S", "Sub\\Sub - S", "S"},
        {"[Info]\r\nsubfolder= Sub \r\n", "Sub -", "Sub\\Sub -", ""},
        {"[Other]\r\nName=x\r\n", "M:\\t.trg", "M:\\t.trg", ""},
    };
    for (const Case& c : cases) {
        Write(Native("t.trg"), c.info);
        // The names are read when the object is built, so each rewritten file needs a new one.
        CSeriesData t("M:\\t.trg");
        EXPECT_EQ(t.groupName, c.groupName) << c.info;
        EXPECT_EQ(t.groupPath, c.groupPath) << c.info;
        EXPECT_EQ(t.shortName, c.shortName) << c.info;
        EXPECT_EQ(GetTriggerGroupPath("M:\\t.trg"), c.groupPath);
    }
    // The second argument gives the group path directly, so this record needs no trigger file
    // behind it.
    CSeriesData defaults("DefaultTriggers", "Triggers");
    EXPECT_EQ(defaults.groupPath, "Triggers");
    EXPECT_EQ(defaults.GetFileName(), "DefaultTriggers");
}

TEST_F(TriggerFiles, TriggerTypes)
{
    struct Case {
        const char* text;
        int type;
        bool isPublic;
    };
    // The words are looked for anywhere in the text and in any case. "MY PRIVATE CUSTOM" holds two
    // of them: custom decides the type, and private still clears the public flag.
    const Case cases[] = {
        {"official trigger", TRIGGER_OFFICIAL, true}, {"3rdParty", TRIGGER_3RDPARTY, true},
        {"MY PRIVATE CUSTOM", TRIGGER_CUSTOM, false}, {"private", TRIGGER_PRIVATE, false},
        {"whatever", TRIGGER_CUSTOM, true},  // none of the words: public as given
    };
    for (const Case& c : cases) {
        // Set anew for each case, because a text with none of the words leaves the flag as the
        // caller had it.
        bool isPublic = true;
        int type = 0;
        ParseTriggerType(c.text, isPublic, type);
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(isPublic, c.isPublic) << c.text;
    }
    std::vector<std::string> sections;
    std::string exclude;
    bool isPublic = false;
    int type = 0;
    Write(Native("t.trg"), "[info]\r\nType=OFFICIAL\r\nExclude=x\r\n[b]\r\n[a]\r\n");
    ReadTriggerSections("M:\\t.trg", sections, exclude, isPublic, type);
    // Sections come in file order, not sorted, and the info section is left out whatever its case.
    EXPECT_EQ(sections, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(exclude, "x");
    EXPECT_EQ(type, TRIGGER_OFFICIAL);
}

TEST_F(TriggerFiles, LoadFlagsAndSetUpCollections)
{
    CNimbarCheckDoc& d = NewDoc();
    d.scriptFolder = "M:\\Nimbar\\";
    CSeriesData t("M:\\Nimbar\\triggers\\Alpha.trg");
    EXPECT_TRUE(t.GetDoLoad());
    // Loading is the default, so switching it off stores "0" and switching it on deletes the key
    // instead of storing "1".
    t.SetDoLoad(false);
    EXPECT_FALSE(t.GetDoLoad());
    EXPECT_EQ(mdl::ini::ReadString(d.GetSettingsIniPath(), "DoLoad", "Alpha.trg"), "0");
    t.SetDoLoad(true);
    EXPECT_FALSE(plat::ProfileHasKey("DoLoad", "Alpha.trg", d.GetSettingsIniPath()));
    EXPECT_TRUE(t.HasSetUpCollection());
    // A path of blanks inside quotes counts as no path, so the trigger has no collection that is
    // set up and is not selected.
    Write(Native("t.trg"), "[INFO]\r\n[A]\r\nPath=\"  \"\r\n");
    EXPECT_FALSE(CSeriesData("M:\\t.trg").AutoSelectDoLoad2());
}

TEST_F(TriggerFiles, LoadAtNextStartSetsEveryTriggerFileEachTimeItIsAsked)
{
    CNimbarCheckDoc& d = NewDoc();
    d.scriptFolder = "M:\\Nimbar\\";
    d.triggerFolder = "M:\\Nimbar\\triggers\\";
    // Gamma's one collection has a blank path, which makes it the trigger that the automatic
    // choice leaves out.
    Write(Native("Nimbar/triggers/Gamma.trg"), "[INFO]\r\nName=Gamma Pics\r\n[G]\r\nPath=\"  \"\r\n");
    const std::string ini = d.GetSettingsIniPath();
    auto flags = [&] {
        std::vector<std::string> out;
        // An absent flag reads as an empty text, which means the trigger is loaded; "0" means it
        // is not.
        for (const char* f : {"Alpha.trg", "Beta.trk", "Gamma.trg"})
            out.push_back(mdl::ini::ReadString(ini, "DoLoad2", f));
        return out;
    };
    // A scan left behind (as a load leaves one) hides nothing from the commands.
    std::vector<SeriesPtr> earlier;
    ScanTriggerFolder(earlier, d.GetTriggerFolder());
    EXPECT_TRUE(SetLoadAtStartup(d, StartupLoad::None).empty());
    EXPECT_EQ(flags(), (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_TRUE(SetLoadAtStartup(d, StartupLoad::All).empty());
    EXPECT_EQ(flags(), (std::vector<std::string>{"", "", ""}));
    // Auto clears the flag for triggers with a collection that is set up and writes "0" for the
    // others, whose display names it returns.
    const std::vector<std::string> left = SetLoadAtStartup(d, StartupLoad::Auto);
    EXPECT_EQ(flags(), (std::vector<std::string>{"", "", "0"}));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], CSeriesData("M:\\Nimbar\\triggers\\Gamma.trg").GetDisplayName());
}

TEST_F(TriggerFiles, RemovedFoldersBelongToCollectionsByName)
{
    namespace fs = std::filesystem;
    for (const char* f : {"Alpha Set 3", "FOO", "FOO17", "2019", "NBTemp"})
        fs::create_directories(Native(std::string("Extra/Removed/") + f));
    CRemovedDirs dirs("M:\\Extra\\Removed\\");
    struct Case {
        const char* collection;
        std::vector<std::string> leaves;
    };
    // "2019" has no name once its digits are dropped: it is every collection's.
    const Case cases[] = {
        {"Alpha Set 4", {"2019", "Alpha Set 3", "Alpha2"}},
        {"Alpha Set", {"2019", "Alpha2"}},
        {"Big Alpha", {"2019", "Alpha2"}},
        {"foo", {"2019", "FOO", "FOO17"}},
        {"Zebra", {"2019"}},
    };
    // A folder matches when its name without the closing digits occurs in the collection's name,
    // in any case. "Alpha Set 3" leaves "Alpha Set " with its space, which is in "Alpha Set 4" but
    // not in "Alpha Set". "Alpha2" leaves "Alpha" and so also fits "Big Alpha".
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        EXPECT_TRUE(dirs.FindDirsFor(c.collection, paths));
        std::vector<std::string> leaves;
        for (const auto& p : paths)
            leaves.push_back(p.substr(p.find_last_of('\\') + 1));
        EXPECT_EQ(leaves, c.leaves) << c.collection;
    }
    std::vector<std::string> none;
    // A root that does not exist gives false, not an empty success.
    EXPECT_FALSE(CRemovedDirs("M:\\Nowhere\\").FindDirsFor("Foo", none));
}

TEST(HuntRulePlacement, AFolderInsideAnotherIsCoveredOrReplaced)
{
    // Builds a rule that the list then takes over, as it is passed on as a unique pointer.
    auto rule = [](const char* folder) {
        auto r = std::make_unique<CRegExFolders>();
        r->folder = folder;
        return r;
    };
    HuntRules rules;
    AddHuntRuleIfNew(rules, rule("D:\\Hunt\\Sub\\"));
    // The wider folder takes the place of the rule inside it. The next one lies within it, despite
    // its lower case and missing separator, and is not added.
    AddHuntRuleIfNew(rules, rule("D:\\Hunt\\"));
    AddHuntRuleIfNew(rules, rule("d:\\hunt\\sub2"));
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->folder, "D:\\Hunt\\");

    HuntRules two;
    AddHuntRuleIfNew(two, rule("D:\\A\\X\\"));
    AddHuntRuleIfNew(two, rule("D:\\A\\Y\\"));
    // The new folder contains both rules but replaces just the first, in the same position, so the
    // list keeps its length.
    AddHuntRuleIfNew(two, rule("D:\\A\\"));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0]->folder, "D:\\A\\");
    EXPECT_EQ(two[1]->folder, "D:\\A\\Y\\");
}

TEST(NameCleaning, DiscNumbersAndBrackets)
{
    // The number goes and the disc word stays, with outer blanks trimmed. A range such as "3-4" is
    // dropped whole. The disc word must be in capitals, so "cd2" is left alone.
    EXPECT_EQ(StripDiscNumber(" Holiday CD12 "), "Holiday CD");
    EXPECT_EQ(StripDiscNumber("Holiday DVD3-4"), "Holiday DVD");
    EXPECT_EQ(StripDiscNumber("Holiday CD Extra"), "Holiday CD Extra");
    EXPECT_EQ(StripDiscNumber("Holiday cd2"), "Holiday cd2");
    // Position 6 is the end of this text, so there is no tail to cut and the text comes back
    // whole.
    EXPECT_EQ(CutNumericTail("Set CD", 6), "Set CD");
    std::string t = "Trip (2009) [Final]";
    EXPECT_TRUE(RemoveBracketedPart(t, '(', ')'));
    // Only the brackets and what they hold are removed; the spaces on both sides stay, which
    // leaves two in a row.
    EXPECT_EQ(t, "Trip  [Final]");
    std::string u = "a)b(c";
    // The closing bracket comes before the opening one, so there is no pair: the answer is false
    // and the text stays untouched.
    EXPECT_FALSE(RemoveBracketedPart(u, '(', ')'));
    EXPECT_EQ(u, "a)b(c");
}
