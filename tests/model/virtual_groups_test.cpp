// Virtual groups: members from Trigger, Series and Exclude values, the
// cascades of adding and removing values, the file, and the two dialogs' steps.
#include "settings_env.h"

#include "foundation/Log.h"
#include "foundation/ViewSink.h"
#include "platform/FaultPoint.h"
#include "model/VirtualGroupDialogs.h"
#include "model/VirtualGroups.h"

// The tests write INI text to a settings file, build a CVirtualCollections over it and a list of
// collections, and change groups through that set or through a dialog object. They then check the
// lists in memory, the bytes on disk, or both. Changes by AddToGroup and RemoveFromGroup are
// looked for on disk only after SaveIfChanged, whereas renaming and deleting a group, and a
// dialog's Ok, are expected there without that call. A second set built on the same path shows
// what a fresh load makes of the saved text.
class VirtualGroupsTest : public ModelEnv {
protected:
    std::string Read(const std::string& win) const
    {
        // Binary, so the comparisons see the exact CR LF line ends. A file that cannot be opened
        // reads as an empty string.
        std::ifstream in(Native(win), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

namespace {
const std::string kFile = "D:\\Script\\Settings\\NMC_Virtual.ini";

std::vector<CollectionPtr> Collections(std::initializer_list<const char*> names)
{
    std::vector<CollectionPtr> list;
    for (const char* n : names)
        list.push_back(std::make_shared<CCollectionInfo>(nullptr, n));
    return list;
}

// Drops the return value, so a test that cares whether the group exists calls GetGroupMembers
// itself.
std::vector<std::string> Members(CVirtualCollections& set, const std::string& group)
{
    std::vector<std::string> out;
    set.GetGroupMembers(group, out);
    return out;
}

using Strings = std::vector<std::string>;
}  // namespace

TEST_F(VirtualGroupsTest, MembersComeFromPatternsAndTriggersLessExcludes)
{
    WriteText(kFile, "[G]\r\nSeries = ABC*\r\nExclude = ABC2\r\n");
    // The set is handed this vector's address, so the vector is declared first and outlives it.
    auto colls = Collections({"ABC1", "ABC2", "ABD1"});
    CVirtualCollections set(kFile, &colls);
    // ABC* matches ABC1 and ABC2, the Exclude value takes ABC2 out again, and ABD1 does not match.
    EXPECT_EQ(Members(set, "G"), Strings({"ABC1"}));

    set.AddToGroup(VIRTUAL_TRIGGER, "G", "ABD1");
    set.AddToGroup(VIRTUAL_TRIGGER, "G", "NOT LOADED");
    EXPECT_EQ(Members(set, "G"), Strings({"ABC1", "ABD1", "NOT LOADED"})) << "trigger values are taken as they are";

    // ABC1 is now a member twice over, by the pattern and as a trigger.
    set.AddToGroup(VIRTUAL_TRIGGER, "G", "ABC1");
    EXPECT_EQ(Members(set, "G"), Strings({"ABC1", "ABD1", "NOT LOADED"})) << "no member twice";

    Strings out;
    EXPECT_FALSE(set.GetGroupMembers("missing", out));
    // One vector can stand for all three lists because only the return value matters here.
    EXPECT_FALSE(set.GetGroupLists("missing", out, out, out));
}

TEST_F(VirtualGroupsTest, AddingAnExcludedTriggerRewritesTheRemainingExcludes)
{
    WriteText(kFile, "[G]\r\nSeries = ABC*\r\nExclude = ABC2\r\nExclude = ABC3\r\n");
    auto colls = Collections({"ABC1", "ABC2", "ABC3"});
    CVirtualCollections set(kFile, &colls);
    // The new trigger has to lift the Exclude value of the same name, or ABC2 would stay out of
    // the group.
    set.AddToGroup(VIRTUAL_TRIGGER, "G", "ABC2");
    set.SaveIfChanged();
    // The Series line stays in place, while the remaining Exclude value moves behind the new
    // Trigger line under an upper-case key.
    EXPECT_EQ(Read(kFile), "[G]\r\nSeries = ABC*\r\nTrigger = ABC2\r\nEXCLUDE = ABC3\r\n");
    EXPECT_EQ(Members(set, "G"), Strings({"ABC1", "ABC2"}));

    CVirtualCollections again(kFile, &colls);
    Strings t, s, x;
    again.GetGroupLists("G", t, s, x);
    EXPECT_EQ(x, Strings({"ABC3"})) << "EXCLUDE reads back as Exclude";
}

TEST_F(VirtualGroupsTest, RemovingValuesCascades)
{
    // Each trigger has its part: ABC1 and abc5 fall under ABC*, abc5 only when case is ignored;
    // XABC falls under X* alone, since ABC* must match from the start; ABD1 falls under neither.
    WriteText(kFile,
              "[G]\r\nSeries = ABC*\r\nSeries = X*\r\nTrigger = ABC1\r\nTrigger = abc5\r\nTrigger = XABC\r\n"
              "Trigger = ABD1\r\nExclude = ABC2\r\n");
    auto colls = Collections({"ABC1", "ABC2", "ABD1"});
    CVirtualCollections set(kFile, &colls);

    // A trigger that a pattern still covers is kept out explicitly.
    set.RemoveFromGroup(VIRTUAL_TRIGGER, "G", "ABC1");
    EXPECT_EQ(Members(set, "G"), Strings({"abc5", "XABC", "ABD1"}));
    Strings t, s, x;
    set.GetGroupLists("G", t, s, x);
    // ABC* would bring ABC1 straight back as a member, so it is appended to the excludes.
    EXPECT_EQ(x, Strings({"ABC2", "ABC1"}));

    // The pattern takes the Trigger and Exclude values it matches with it
    // (without case); one still covered by another pattern becomes excluded.
    set.RemoveFromGroup(VIRTUAL_SERIES, "G", "ABC*");
    // ABC* took abc5 and both excludes with it; XABC goes only now, with X*.
    set.RemoveFromGroup(VIRTUAL_SERIES, "G", "X*");
    set.GetGroupLists("G", t, s, x);
    EXPECT_EQ(t, Strings({"ABD1"}));
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(x.empty());
    EXPECT_EQ(Members(set, "G"), Strings({"ABD1"}));
    set.SaveIfChanged();
    EXPECT_EQ(Read(kFile), "[G]\r\nTrigger = ABD1\r\n");
}

TEST_F(VirtualGroupsTest, PatternCoveredByAnEarlierOneStaysOnlyInTheFile)
{
    WriteText(kFile, "[G]\r\nSeries = A*\r\nSeries = AB*\r\nTrigger = Q\r\n");
    auto colls = Collections({});
    CVirtualCollections set(kFile, &colls);
    Strings t, s, x;
    set.GetGroupLists("G", t, s, x);
    // Whatever AB* matches, A* matches too, so loading leaves it out of the list.
    EXPECT_EQ(s, Strings({"A*"}));
    set.AddToGroup(VIRTUAL_TRIGGER, "G", "R");
    set.SaveIfChanged();
    EXPECT_NE(Read(kFile).find("Series = AB*"), std::string::npos) << "kept until the Series values are rewritten";
    // This rewrites the Series values from the list in memory, which never held AB*, so both lines
    // leave the file.
    set.RemoveFromGroup(VIRTUAL_SERIES, "G", "A*");
    set.SaveIfChanged();
    EXPECT_EQ(Read(kFile), "[G]\r\nTrigger = Q\r\nTrigger = R\r\n");
}

TEST_F(VirtualGroupsTest, GroupsAreCreatedRenamedAndDeleted)
{
    // The values of beta stand in reverse order, so the rename below also shows the order in which
    // a section is written: Trigger, Series, Exclude.
    WriteText(kFile, "[beta]\r\nExclude = E\r\nSeries = S*\r\nTrigger = T\r\n[Alpha]\r\nTrigger = A\r\n");
    auto colls = Collections({});
    {
        CVirtualCollections set(kFile, &colls);
        Strings names;
        set.GetGroupNames(names);
        EXPECT_EQ(names, Strings({"Alpha", "beta"}));

        EXPECT_TRUE(set.CreateGroup("Empty"));
        EXPECT_TRUE(set.HasGroup("Empty"));
        EXPECT_FALSE(set.RenameGroup("beta", "Alpha")) << "onto an existing name";
        EXPECT_FALSE(set.RenameGroup("none", "Other"));
        EXPECT_TRUE(set.RenameGroup("beta", "Gamma"));
        EXPECT_TRUE(set.DeleteGroup("Alpha"));
        // Empty exists in memory but has no section here, as it holds no value.
        EXPECT_EQ(Read(kFile), "[Gamma]\r\nTrigger = T\r\nSeries = S*\r\nExclude = E\r\n");

        // Names and values that would read back as something else are refused.
        EXPECT_FALSE(set.CreateGroup("A]B"));
        EXPECT_FALSE(set.CreateGroup("A\r\n[B"));
        EXPECT_FALSE(set.RenameGroup("Gamma", "X]"));
        // Written as it is, the line break would start a new section in the file.
        set.AddToGroup(VIRTUAL_TRIGGER, "Gamma", "T2\r\n[Injected]");
        set.AddToGroup(VIRTUAL_TRIGGER, "Gamma", "");
        set.AddToGroup(4, "Gamma", "Y");
        // Saving here would bring any wrongly accepted value to the disk, where the next check
        // would see it.
        set.SaveIfChanged();
        EXPECT_EQ(Read(kFile), "[Gamma]\r\nTrigger = T\r\nSeries = S*\r\nExclude = E\r\n");
    }
    CVirtualCollections reread(kFile, &colls);
    Strings names;
    reread.GetGroupNames(names);
    EXPECT_EQ(names, Strings({"Gamma"})) << "a group without values is not kept";

    CVirtualCollections none("D:\\Script\\Settings\\Missing.ini", &colls);
    // Only the count is checked; names still holds Gamma from the call before.
    EXPECT_EQ(none.GetGroupNames(names), 0);
}

namespace {
struct HintSink : ViewSink {
    intptr_t Send(const ViewMessage&) override { return 0; }
    void Post(const ViewMessage&) override {}
    // Keeps the hints in order, so a test can check both which were sent and how many.
    void UpdateAllViews(int hint, const std::string&) override { hints.push_back(hint); }
    std::vector<int> hints;
};
}  // namespace

TEST_F(VirtualGroupsTest, AddDialogOffersPatternsOrCollectionsAndAddsEveryPair)
{
    auto colls = Collections({"ABC1", "ABC2", "XY 07"});
    // Display names unlike the collection names show which of the two each step uses.
    colls[0]->displayName = "First";
    colls[1]->displayName = "Second";
    colls[2]->displayName = "Third";
    WriteText(kFile, "[b]\r\nTrigger = Q\r\n[A]\r\nTrigger = Q\r\n");
    CVirtualCollections set(kFile, &colls);

    VirtualGroupAddition series(set, &colls, true);
    series.Init();
    ASSERT_EQ(series.entries.size(), 2u);
    // ABC1 and ABC2 give the same pattern, so three collections make two entries; in XY 07 only
    // the digits give way to the star.
    EXPECT_EQ(series.entries[0].text, "ABC*");
    EXPECT_EQ(series.entries[1].text, "XY *");

    VirtualGroupAddition add(set, &colls, false);
    add.Init();
    ASSERT_EQ(add.entries.size(), 3u);
    EXPECT_EQ(add.entries[0].text, "First") << "the list shows display names";
    EXPECT_TRUE(add.entries[0].selected);

    add.NewGroup("New");
    ASSERT_EQ(add.groupList.size(), 3u);
    EXPECT_EQ(add.groupList[0].text, "A");
    EXPECT_EQ(add.groupList[1].text, "New");
    EXPECT_EQ(add.groupList[2].text, "b") << "byte order";
    EXPECT_FALSE(add.groupList[1].selected);
    EXPECT_EQ(Read(kFile).find("New"), std::string::npos) << "no section until a value is added";

    HintSink sink;
    SetViewSink(&sink);
    // The entries are still selected from Init, so Ok adds three collections to two groups: six
    // additions, but a single hint.
    add.groupList[0].selected = add.groupList[1].selected = true;
    add.Ok();
    // The sink is a local object, so it is taken out before it goes out of scope.
    SetViewSink(nullptr);
    EXPECT_EQ(sink.hints, std::vector<int>({HINT_VIRTUAL_GROUPS}));
    Strings t, s, x;
    set.GetGroupLists("A", t, s, x);
    EXPECT_EQ(t, Strings({"Q", "ABC1", "ABC2", "XY 07"})) << "the group receives collection names";
    set.GetGroupLists("New", t, s, x);
    EXPECT_EQ(t, Strings({"ABC1", "ABC2", "XY 07"}));
    CVirtualCollections reread(kFile, &colls);
    EXPECT_TRUE(reread.HasGroup("New"));
}

TEST_F(VirtualGroupsTest, SettingsDialogRemovesWhatIsDeselected)
{
    WriteText(kFile, "[G]\r\nTrigger = T2\r\nTrigger = T1\r\nTrigger = ABC*\r\nTrigger = ABC9\r\nSeries = Z*\r\n"
                     "Exclude = ZZ\r\nExclude = ABC1\r\n[H]\r\nTrigger = H1\r\nExclude = HX\r\n");
    const std::string original = Read(kFile);
    auto colls = Collections({});
    CVirtualCollections set(kFile, &colls);

    VirtualGroupSettings g(set, "G");
    g.Init();
    Strings include, exclude;
    for (auto& i : g.includeList)
        include.push_back(i.text);
    for (auto& i : g.excludeList)
        exclude.push_back(i.text);
    // Trigger and Series values share one sorted list, which puts ABC* at index 0 for the step
    // below.
    EXPECT_EQ(include, Strings({"ABC*", "ABC9", "T1", "T2", "Z*"}));
    EXPECT_EQ(exclude, Strings({"ABC1", "ZZ"}));
    g.Ok();
    EXPECT_EQ(Read(kFile), original) << "nothing deselected, nothing written";

    // A trigger value holding '*' is removed as a pattern, with every value it matches.
    g.includeList[0].selected = false;
    g.Ok();
    Strings t, s, x;
    set.GetGroupLists("G", t, s, x);
    // ABC9 went with ABC*, as did the exclude ABC1; the rest keep the file's order, not the
    // dialog's.
    EXPECT_EQ(t, Strings({"T2", "T1"}));
    EXPECT_EQ(x, Strings({"ZZ"}));

    VirtualGroupSettings h(set, "H");
    h.Init();
    h.includeList[0].selected = false;
    h.Ok();
    CVirtualCollections reread(kFile, &colls);
    ASSERT_TRUE(reread.HasGroup("H")) << "the remaining Exclude value keeps the section";
    reread.GetGroupLists("H", t, s, x);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(x, Strings({"HX"}));
}

// A save of the groups file the disk refuses leaves the file as it was and
// says so once in red, naming the file, the reason and the change.
TEST_F(VirtualGroupsTest, ASaveTheDiskRefusesIsSaidOnceWithTheChange)
{
    const std::string before = "[Alpha]\r\nTrigger = A\r\n";
    WriteText(kFile, before);
    auto colls = Collections({});
    CVirtualCollections set(kFile, &colls);
    // Empties the log so that the first entry taken below comes from the refused save.
    GetLogList().RemoveAll();
    for (int error : {EROFS, EACCES, ENOSPC, EIO}) {
        SCOPED_TRACE(error);
        plat::fault::FaultPlan plan;
        plan.kinds = plat::fault::kOpenForWriting;
        plan.error = error;
        plan.times = 0;
        {
            plat::fault::FaultArmed armed(plan);
            // The rename holds in memory and returns true although nothing was written; only the
            // log tells of the refusal.
            EXPECT_TRUE(set.RenameGroup("Alpha", "Beta"));
        }
        EXPECT_EQ(Read(kFile), before);
        const std::unique_ptr<CLogEntry> said = GetLogList().RemoveHead();
        ASSERT_TRUE(said);
        // The literal is split because a hex escape would otherwise take in the digits 04.
        // Searching backwards from position 0 tests for a prefix.
        EXPECT_EQ(said->GetText().rfind("\x03" "04", 0), 0u) << said->GetText();
        for (const std::string& words : {kFile, plat::ErrorText(error), std::string("the group Alpha renamed Beta")})
            EXPECT_NE(said->GetText().find(words), std::string::npos) << words << " in " << said->GetText();
        EXPECT_FALSE(GetLogList().RemoveHead()) << "said once";
        // The plan is no longer armed. Renaming back works only if the set kept the name Beta, and
        // it restores the start state for the next error.
        EXPECT_TRUE(set.RenameGroup("Beta", "Alpha"));  // room again: written
        EXPECT_EQ(Read(kFile), before);
    }
}
