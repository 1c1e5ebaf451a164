// Collection folder templates, default folders, previous volumes and trigger totals.
#include "settings_env.h"

#include "model/PathTemplates.h"
#include "model/TriggerSettings.h"

#include <sstream>

using TemplatesTest = ModelEnv;

TEST_F(TemplatesTest, CollectionBaseFolderAndLastFolderByTemplate)
{
    // Template 12 builds on this trigger's subfolder and shortname instead of Name and the
    // sub-group, and drops the disc number: "Short CD2" becomes the folder "Short CD".
    WriteText("D:\\Script\\Triggers\\Sub.trg", "[INFO]\nName=Ignored\nsubfolder=Sub\nshortname=Short CD2\n");
    struct Case { const char* trigger; const char* subGroup; int index; const char* folder; };
    // Indexes 0 to 11 work as 4 * leaf + level. Level 0 is the base alone, 1 adds the trigger, 2
    // the sub-group and 3 both. So 7 = 4 + 3 gives Pictures\Travel, 6 = 4 + 2 gives Travel, and 8
    // = 4 * 2 + 0 adds nothing. A closing separator appears once a level has been added; otherwise
    // the base comes back unchanged.
    const Case cases[] = {
        {kPictures, "Travel", 7, "D:\\Colls\\Pictures\\Travel\\"},
        {kPictures, "Travel", 11, "D:\\Colls\\Pictures\\Travel\\"},
        {kPictures, "Travel", 5, "D:\\Colls\\Pictures\\"},
        {kPictures, "Travel", 6, "D:\\Colls\\Travel\\"},
        {kPictures, "", 3, "D:\\Colls\\Pictures\\"},      // no empty folder level
        {kPictures, " ", 2, "D:\\Colls"},
        {kPictures, "Travel", 0, "D:\\Colls"},            // the base exactly as stored
        {kPictures, "Travel", 4, "D:\\Colls"},
        {kPictures, "Travel", 8, "D:\\Colls"},
        {kPictures, "Travel", -3, "D:\\Colls"},
        {kPictures, "Travel", 13, "D:\\Colls"},
        {kPictures, "A/B:C", 2, "D:\\Colls\\A&BC\\"},      // the sub-group is made safe
        {"D:\\Script\\Triggers\\Sub.trg", "x", 12, "D:\\Colls\\Sub\\Short CD\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildCollectionBaseFolder(c.trigger, c.subGroup, c.index), c.folder) << c.index;

    auto beach = Load("Beach 2");
    struct Leaf { int index; const char* leaf; };
    // The leaf part of the index picks the last folder: 0 to 3 take the display name, 4 to 7 the
    // section name, and 8 to 11 the repository name. 12 and the indexes outside the table take the
    // display name again.
    const Leaf leaves[] = {
        {0, "Beach Two"}, {3, "Beach Two"}, {4, "Beach 2"}, {7, "Beach 2"},
        {8, "Beach Two Set"}, {11, "Beach Two Set"}, {12, "Beach Two"}, {100, "Beach Two"}, {-3, "Beach Two"},
    };
    for (const auto& l : leaves)
        EXPECT_EQ(beach->GetTemplateLastFolder(l.index), l.leaf) << l.index;

    // Without a repository name the CSV name serves, then the display name.
    auto beach1 = Load("Beach 1");
    EXPECT_EQ(beach1->GetCSVGroup(), "");
    EXPECT_EQ(beach1->GetTemplateLastFolder(8), "Beach 1");
    auto unset = Load("Unset Set");
    EXPECT_EQ(unset->GetTemplateLastFolder(9), "Unset Set");
}

TEST_F(TemplatesTest, TemplateIndexFromTriggerOrDefaults)
{
    auto beach = Load("Beach 2");
    struct Case { const char* paths; const char* base; const char* leaf; };
    // An index of -1 asks the functions to look the template up. 100 in the trigger's section
    // passes the question on to "DefaultTriggers", and 100 in both ends at the plain base with the
    // display name. A stored -3 is not passed on: it matches no template and gives the same plain
    // result.
    const Case cases[] = {
        {"", "D:\\Colls", "Beach Two"},
        {"[DefaultTriggers]\nExtendedPath=7\n", "D:\\Colls\\Pictures\\Travel\\", "Beach 2"},
        {"[DefaultTriggers]\nExtendedPath=7\n[Pictures.trg]\nExtendedPath=1\n", "D:\\Colls\\Pictures\\", "Beach Two"},
        {"[DefaultTriggers]\nExtendedPath=7\n[Pictures.trg]\nExtendedPath=100\n", "D:\\Colls\\Pictures\\Travel\\", "Beach 2"},
        {"[DefaultTriggers]\nExtendedPath=100\n[Pictures.trg]\nExtendedPath=100\n", "D:\\Colls", "Beach Two"},
        {"[Pictures.trg]\nExtendedPath=-3\n", "D:\\Colls", "Beach Two"},
    };
    // The collection is loaded once and the ini changes under it, so the template has to be looked
    // up at the time of the call.
    for (const auto& c : cases) {
        WriteText(PathsIni(), c.paths);
        EXPECT_EQ(BuildCollectionBaseFolder(kPictures, "Travel", -1), c.base) << c.paths;
        EXPECT_EQ(beach->GetTemplateLastFolder(-1), c.leaf) << c.paths;
    }
}

TEST_F(TemplatesTest, CSVAndReportFolders)
{
    auto beach = Load("Beach 2");
    struct Case { const char* paths; const char* csvFolder; const char* reportPath; };
    // CSV and report folders have their own template keys but use the same levels: 3 adds trigger
    // and sub-group, 2 the sub-group alone. In the last row the trigger's 0 is a real choice and
    // overrides the default 3, unlike SortLeech, where 0 means "not set". The doubled space in the
    // stored path is also reduced to one.
    const Case cases[] = {
        {"", "D:\\CSV\\", "D:\\Reports\\BEACH 2.txt"},
        {"[DefaultTriggers]\nCSVPath=E:\\Lists\nExtendedPathCSV=3\nExtendedPathReport=2\n",
         "E:\\Lists\\Pictures\\Travel\\", "D:\\Reports\\Travel\\BEACH 2.txt"},
        {"[DefaultTriggers]\nExtendedPathCSV=3\n[Pictures.trg]\nCSVPath=E:\\My  Lists\nExtendedPathCSV=0\n",
         "E:\\My Lists\\", "D:\\Reports\\BEACH 2.txt"},
    };
    for (const auto& c : cases) {
        WriteText(PathsIni(), c.paths);
        EXPECT_EQ(beach->GetDefaultCSVFolder(), c.csvFolder) << c.paths;
        EXPECT_EQ(beach->GetDefaultReportPath(), c.reportPath) << c.paths;
    }
}

TEST_F(TemplatesTest, DefaultPathAndTemplatePathHaveNoDoubledSeparators)
{
    // Set 11's path ends in a separator inside its quotes and Set 12's name has two spaces. Both
    // must be tidied for the single separators and spaces expected below.
    WriteText("D:\\Script\\Triggers\\Sets.trg",
              "[INFO]\nName=Sets\n[Set 11]\nName=Set 11\nPath=\"D:\\Sets\\Set 11\\\"\n"
              "[Set 12]\nName=Set  12\n[Set 10]\nName=Set 10\n");
    const char* sets = "D:\\Script\\Triggers\\Sets.trg";
    // Loaded so that the document holds it as the previous volume of Set 12; the returned record
    // is not needed.
    Load("Set 11", sets);
    auto set12 = Load("Set 12", sets);

    // Without "UsePrevious" the templates decide.
    EXPECT_EQ(set12->GetDefaultPath(true), "D:\\Colls\\Set 12\\");
    // The folder beside the previous volume needs both this setting and a true argument. With
    // false the template path comes back although the setting is on.
    WriteText(PathsIni(), "[DefaultTriggers]\nUsePrevious=1\n");
    EXPECT_EQ(set12->GetDefaultPath(true), "D:\\Sets\\Set 12\\") << "beside the previous volume";
    EXPECT_EQ(set12->GetDefaultPath(false), "D:\\Colls\\Set 12\\");

    // This write replaces the whole file, so UsePrevious is gone and the template path applies
    // again, even with a true argument.
    WriteText(PathsIni(), "[DefaultTriggers]\nCollectionPath=D:\\My  Sets\n");
    EXPECT_EQ(set12->GetDefaultPath(true), "D:\\My Sets\\Set 12\\");

    std::string path;
    // A base with no, one or two closing separators must lead to the same path.
    for (const char* base : {"E:\\Backup", "E:\\Backup\\", "E:\\Backup\\\\"}) {
        set12->BuildTemplatePath(path, base, 0);
        EXPECT_EQ(path, "E:\\Backup\\Set 12\\") << base;
    }
    WriteText(PathsIni(), "[DefaultTriggers]\nCollectionPath=D:\\Colls\\\n");
    // Template 5 is 4 + 1: the trigger level "Sets", then the section name. The base passed in
    // replaces the stored CollectionPath.
    set12->BuildTemplatePath(path, "E:\\Backup", 5);
    EXPECT_EQ(path, "E:\\Backup\\Sets\\Set 12\\");

    // With this setting on, the "#vintrel - " prefix of a folder name is dropped from the default
    // path.
    GetProgramSettings().removeVin = true;
    WriteText(PathsIni(), "[DefaultTriggers]\nCollectionPath=D:\\Colls\\#vintrel - Sets\n");
    EXPECT_EQ(set12->GetDefaultPath(false), "D:\\Colls\\Sets\\Set 12\\");
}

TEST_F(TemplatesTest, PreviousVolumeAndCandidateFolders)
{
    WriteText("D:\\Script\\Triggers\\Series.trg",
              "[INFO]\nName=Series\n[Series 011]\nName=Series 11\nPath=\"D:\\Old\\Series 11\"\n"
              "[Series 10]\nName=Series 10\nPath=\"D:\\Old\\Series 10\"\n[Series 9]\nName=Series 9\n"
              "[Series 12]\nName=Series 12\n[Series 8]\nName=Series 8\nPath=\"D:\\Old\\Series 8\"\n"
              "[Series]\nName=Series\n");
    const char* series = "D:\\Script\\Triggers\\Series.trg";
    // The lookups below are compared with records the document finds by name, so the volumes are
    // loaded first.
    for (const char* name : {"Series 011", "Series 10", "Series 9", "Series 8", "Series"})
        Load(name, series);
    auto s12 = Load("Series 12", series);

    EXPECT_EQ(s12->FindPreviousVolume(), doc->FindCollectionByName("Series 011")) << "zero-padded names are tried";
    // From 10 the search tries 9, which has no Path, and goes on down to 8.
    EXPECT_EQ(doc->FindCollectionByName("Series 10")->FindPreviousVolume(), doc->FindCollectionByName("Series 8"))
        << "a volume without a folder is passed over";
    EXPECT_EQ(doc->FindCollectionByName("Series")->FindPreviousVolume(), nullptr);

    // The existing entry shows that candidates are appended and the caller's list is not cleared.
    std::vector<std::string> folders{"kept"};
    s12->GetCandidateFolders(folders);
    // One entry was there before, three stand beside the previous volume, and thirteen come from
    // templates 0 to 12 in order, so template n is at 4 + n. Entry 5 is template 1 with its
    // trigger level, and entry 16 is template 12, which adds nothing for a trigger without
    // subfolder and shortname. Equal paths are not merged.
    ASSERT_EQ(folders.size(), 1u + 3u + 13u);
    for (int i : {1, 2, 3})
        EXPECT_EQ(folders[i], "D:\\Old\\Series 12") << "beside the previous volume";
    EXPECT_EQ(folders[4], "D:\\Colls\\Series 12");
    EXPECT_EQ(folders[5], "D:\\Colls\\Series\\Series 12");
    EXPECT_EQ(folders[16], "D:\\Colls\\Series 12");

    struct Name { const char* name; const char* base; int volume; };
    // A name made of digits keeps its first one as the base, so "12" is volume 2 of "1" and the
    // base is not empty. The space before the number stays in the base, leading zeros do not count
    // in the volume, and -1 means no number.
    const Name names[] = {{"Set12", "Set", 12}, {"12", "1", 2}, {"Set", "Set", -1}, {"Disc 007", "Disc ", 7}};
    for (const auto& n : names) {
        CCollectionInfo c(nullptr, n.name);
        EXPECT_EQ(c.GetNameWithoutNumber(), n.base) << n.name;
        EXPECT_EQ(c.GetVolumeNumber(), n.volume) << n.name;
    }
    std::string section, cd;
    // The next name is the base with its space plus the volume raised by one: "Series " and 12 +
    // 1.
    s12->GetNextVolumeNames(section, cd);
    EXPECT_EQ(section, "Series 13");
    EXPECT_EQ(cd, "Series 13");
}

TEST_F(TemplatesTest, RepositoryKeyFallsBackToTV)
{
    auto beach = Load("Beach 2");
    // The fields are separated by semicolons; the first is the sub-group and the second the
    // repository name used by templates 8 to 11.
    EXPECT_EQ(beach->GetRepositoryKey(), "Travel;Beach Two Set;pics;");
    auto beach1 = Load("Beach 1");
    EXPECT_EQ(beach1->GetRepositoryKey(), ";;;");
    // The key is written after the record was loaded and still counts, as it is read when the
    // repository key is asked for. The group then comes from its first field.
    WriteIniString("Beach 1", "TV", "Grp;Name;x", kPictures);
    EXPECT_EQ(beach1->GetRepositoryKey(), "Grp;Name;x");
    EXPECT_EQ(beach1->GetCSVGroup(), "Grp");
}

TEST_F(TemplatesTest, TriggerTotalsCountEverySection)
{
    auto totals = Trigger(kTotals);
    // The counts are written to the trigger's own [INFO] section, where the checks below read them
    // back.
    totals->UpdateInfoTotals();
    EXPECT_EQ(A("INFO", "total", kTotals), "3");
    EXPECT_EQ(A("INFO", "on", kTotals), "1");
    EXPECT_EQ(A("INFO", "off", kTotals), "1");
    EXPECT_EQ(A("INFO", "complete", kTotals), "1");

    // A trigger whose section names fill far more than 16 KB.
    const std::string big = "D:\\Script\\Triggers\\Big.trg";
    // Each name has 45 characters plus its number, so 1500 of them come to more than 72,000
    // characters. A list of section names cut at a fixed buffer size would give a total below
    // 1500. [INFO] itself is not counted.
    std::ostringstream text;
    text << "[INFO]\nName=Big\n";
    for (int i = 0; i < 1500; ++i)
        text << "[A rather long collection section name number " << i << "]\npath=D:\\x\ncount=2\ncsvcount=2\n";
    WriteText(big, text.str());
    auto trigger = Trigger(big);
    trigger->UpdateInfoTotals();
    EXPECT_EQ(A("INFO", "total", big), "1500");
    // These sections have a path and no status, which counts as on; count equal to csvcount makes
    // them complete.
    EXPECT_EQ(A("INFO", "on", big), "1500");
    EXPECT_EQ(A("INFO", "complete", big), "1500");
}
