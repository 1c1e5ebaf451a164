// The autohunt rules' texts and edits, the folder lists with their history,
// and the hunt and CRC options, without the windows.
#include <gtest/gtest.h>

#include "filelist_testutil.h"
#include "filelists/HuntRulesSettings.h"
#include "foundation/SettingsFiles.h"
#include "platform/ProfileIni.h"

using listtest::TempTree;

// The list text and the edit text differ for one filter here: "?*" is listed as All but stays "?*"
// in the edit field, while "*" and ".*" become All in both.
TEST(AutohuntRules, FiltersAreShownOfferedAndStoredAsTheEditorDoes)
{
    struct Shown {
        const char* filter;
        const char* list;
        const char* edit;
    } shown[] = {{".*", "All", "All"}, {"*", "All", "All"}, {"?*", "All", "?*"}, {"ALPHA*", "ALPHA*", "ALPHA*"}};
    for (const Shown& s : shown) {
        EXPECT_EQ(RuleFilterListText(s.filter), s.list) << s.filter;
        EXPECT_EQ(RuleFilterEditText(s.filter), s.edit) << s.filter;
    }
    // All is matched in any case and with blanks around it, and is stored as "*". Other filters
    // are only trimmed, so "Alpha*" keeps its capitals.
    for (const char* typed : {"ALL", "all", " aLl ", "*"})
        EXPECT_EQ(NormaliseRuleFilter(typed), "*") << typed;
    EXPECT_EQ(NormaliseRuleFilter(" Alpha* "), "Alpha*");

    using V = std::vector<std::string>;
    // The wildcard offer drops the digits at the end of the name: "Alpha12" gives "Alpha*". "2019"
    // has nothing left before its digits, so no wildcard is offered for it.
    EXPECT_EQ(OfferedRuleFilters("Alpha12", false), (V{"Alpha12", "Alpha*", "All"}));
    EXPECT_EQ(OfferedRuleFilters("2019", false), (V{"2019", "All"}));
    EXPECT_EQ(OfferedRuleFilters("", false), (V{"All"}));
    EXPECT_EQ(OfferedRuleFilters("Alpha12", true), (V{"ALL"}));
}

TEST(AutohuntRules, TheEditorsOkNeedsAFilterAndAFolder)
{
    CRegExFolders rule = NewRuleFor("Alpha12");
    EXPECT_EQ(rule.pattern, "Alpha12");
    EXPECT_TRUE(rule.includeSubfolders);
    EXPECT_FALSE(rule.deleteFoundFiles || rule.huntInZip || rule.huntInRar || rule.deleteFromZip);
    EXPECT_TRUE(NewRuleFor("").pattern.empty());

    // The edit starts with the rule's own filter "Alpha12", so the first refusal comes from the
    // blank folder alone. The second has a usable folder and a blank filter.
    RuleEdit edit = EditOf(rule);
    edit.folder = "   ";
    EXPECT_FALSE(ApplyRuleEdit(edit, false, rule));
    edit.folder = " D:\\Hunt\\ ";
    edit.filter = "  ";
    EXPECT_FALSE(ApplyRuleEdit(edit, false, rule));
    EXPECT_EQ(rule.pattern, "Alpha12") << "a refused OK changes nothing";

    edit.filter = "all";
    edit.huntInZip = edit.deleteFromZip = true;
    ASSERT_TRUE(ApplyRuleEdit(edit, false, rule));
    EXPECT_EQ(rule.pattern, "*");
    EXPECT_EQ(rule.folder, "D:\\Hunt\\");
    // After the filter and the folder come five flags. The three Yes are the subfolder flag a new
    // rule starts with and the two set above; deleteFoundFiles and huntInRar were left off.
    EXPECT_EQ(RuleRowTexts(rule), (std::vector<std::string>{"All", "D:\\Hunt\\", "Yes", "No", "Yes", "No", "Yes"}));

    // With GlobalAutohunt every edited rule applies to all collections.
    edit.filter = "Alpha*";
    ASSERT_TRUE(ApplyRuleEdit(edit, true, rule));
    EXPECT_EQ(rule.pattern, "*");
}

TEST(HuntFolderLists, AFolderReplacesTheFoldersInsideItAndIsRefusedInsideAListedOne)
{
    using V = std::vector<std::string>;
    // Folders are compared without regard to case and stored trimmed, with a closing backslash. A
    // folder that replaces others goes to the end of the list. Adding a listed folder again counts
    // as added and takes the new spelling, as " d:\pics " shows.
    struct Case {
        V list;
        const char* add;
        bool allowInside;
        bool added;
        V after;
    } cases[] = {
        {{"D:\\Pics\\Sets\\", "E:\\X\\"}, "D:\\Pics", false, true, {"E:\\X\\", "D:\\Pics\\"}},
        {{"D:\\Pics\\"}, "D:\\Pics\\Sets", false, false, {"D:\\Pics\\"}},
        {{"D:\\Pics\\"}, "D:\\Pics\\Sets", true, true, {"D:\\Pics\\", "D:\\Pics\\Sets\\"}},
        {{"D:\\Pics\\"}, " d:\\pics ", false, true, {"d:\\pics\\"}},
        {{"D:\\Pics\\"}, "  ", false, false, {"D:\\Pics\\"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.add);
        EXPECT_EQ(AddListFolder(c.list, c.add, c.allowInside), c.added);
        EXPECT_EQ(c.list, c.after);
    }
}

TEST(HuntFolderLists, HistoryKeepsTheListedFoldersFirstAndAtMostTwenty)
{
    TempTree t;
    // The settings path follows this folder, so the histories are written inside the temporary
    // tree.
    SetSettingsFolder(t.Win() + "\\");
    std::vector<std::string> old;
    for (int i = 0; i < 20; ++i)
        old.push_back("D:\\Old" + std::to_string(i) + "\\");
    // "d:\old7\" and "D:\Old3\" are also in the old history, the first in another case, and must
    // not appear twice. Three listed folders and the 18 remaining old ones make 21, so the last,
    // Old19, falls out.
    std::vector<std::string> listed{"d:\\old7\\", "D:\\Old3\\", "D:\\New\\"};
    std::vector<std::string> saved = SaveFolderHistory(FolderListKind::CsvSearch, listed, old);
    ASSERT_EQ(saved.size(), 20u);
    EXPECT_EQ(saved[0], "d:\\old7\\");
    EXPECT_EQ(saved[2], "D:\\New\\");
    EXPECT_EQ(saved[3], "D:\\Old0\\");
    EXPECT_EQ(saved[19], "D:\\Old18\\") << "the old ones after the listed, in their order, cut at 20";
    EXPECT_EQ(LoadFolderHistory(FolderListKind::CsvSearch, false), saved);
    EXPECT_TRUE(LoadFolderHistory(FolderListKind::Hunt, false).empty()) << "each kind has its own history";
    EXPECT_TRUE(LoadFolderHistory(FolderListKind::CsvSearch, true).empty()) << "none of them exists";

    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i)
        many.push_back("E:\\F" + std::to_string(i) + "\\");
    saved = SaveFolderHistory(FolderListKind::CsvSearch, many, old);
    EXPECT_EQ(saved, std::vector<std::string>(many.begin(), many.begin() + 20));
    // Getting the default back shows that no key numbered 20 was written: the limit holds in the
    // file as well as in the returned list.
    EXPECT_EQ(plat::ProfileGetString("MRUCSV", "MRUDir20", "none", GetSettingsIniPath()), "none");
    SetSettingsFolder("");
}

TEST(HuntFolderLists, HuntOptionsReadAnyNonZeroAsOnAndDefaultToOn)
{
    TempTree t;
    SetSettingsFolder(t.Win() + "\\");
    // No settings have been written in this new folder yet, so these are the defaults.
    HuntOptions o = LoadHuntOptions();
    EXPECT_TRUE(o.deleteFound && o.huntInZip && o.deleteFoundInZip && o.huntInRar);
    WriteIniString("HUNT", "HuntInZip", "2", GetSettingsIniPath());
    WriteIniString("HUNT", "DeleteFound", "0", GetSettingsIniPath());
    o = LoadHuntOptions();
    EXPECT_TRUE(o.huntInZip);
    EXPECT_FALSE(o.deleteFound);
    o.huntInRar = false;
    ASSERT_TRUE(SaveHuntOptions(o));
    // Saving writes the options that were not changed too: the "2" was read as on and comes back
    // as "1".
    EXPECT_EQ(plat::ProfileGetString("HUNT", "HuntInZip", "", GetSettingsIniPath()), "1");
    EXPECT_EQ(plat::ProfileGetString("HUNT", "HuntInRAR", "", GetSettingsIniPath()), "0");
    SetSettingsFolder("");

    // The mode serves as an index into the texts, so an out-of-range 2 has to be brought back to 1
    // first; at() throws on an index past the end.
    EXPECT_EQ(NormaliseCrcMode(2), 1);
    EXPECT_EQ(CrcModeTexts().at(NormaliseCrcMode(2)), "Optimize for speed");
    EXPECT_EQ(AutoCheckTexts().size(), 7u);
}
