/*
 * Holds the lists behind two dialogs and carries the user's choices into the group set. Init
 * copies names and values into plain items, the window changes their `selected` flags, and Ok
 * applies the flags. Ok first loads the groups file again, which replaces the set's groups; that
 * works because the items hold texts and no pointers into the set. The set is borrowed by
 * reference and must outlive both classes.
 */
#include "model/VirtualGroupDialogs.h"

#include <algorithm>

#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/VirtualGroups.h"

namespace {
// The texts are taken by value, because they are sorted and then moved into the items.
void AddSorted(std::vector<VirtualGroupItem>& list, std::vector<std::string> texts, bool selected)
{
    SortStringArray(texts);
    for (std::string& t : texts)
        list.push_back(VirtualGroupItem{std::move(t), nullptr, selected});
}
}  // namespace

// --- adding to groups -------------------------------------------------------------------

VirtualGroupAddition::VirtualGroupAddition(CVirtualCollections& groupSet, const std::vector<CollectionPtr>* collections,
                                           bool seriesMode)
    : groupSet(groupSet), collections(collections), seriesMode(seriesMode)
{
}

void VirtualGroupAddition::Init()
{
    FillGroupList();
    entries.clear();
    // A null list still leaves the group list filled, so groups can be made without any entries.
    if (!collections)
        return;
    for (const CollectionPtr& c : *collections) {
        if (seriesMode) {
            std::string pattern = NormalizeNumberedName(c->GetName());
            // Several collections can give the same pattern; it is listed once, at the place of
            // the first.
            bool known = std::any_of(entries.begin(), entries.end(),
                                     [&](const VirtualGroupItem& e) { return e.text == pattern; });
            if (!pattern.empty() && !known)
                entries.push_back(VirtualGroupItem{pattern, nullptr, true});
        } else {
            entries.push_back(VirtualGroupItem{c->displayName, c, true});
        }
    }
}

void VirtualGroupAddition::FillGroupList()
{
    groupList.clear();
    std::vector<std::string> names;
    groupSet.GetGroupNames(names);
    AddSorted(groupList, std::move(names), false);
}

bool VirtualGroupAddition::NewGroup(const std::string& name)
{
    if (!groupSet.CreateGroup(name))
        return false;
    // CreateGroup also says yes to a name that exists already, so such a name is remembered here
    // too.
    made.push_back(name);
    FillGroupList();
    return true;
}

namespace {
// The groups file as it is now, so that the dialog's changes are made on what
// another program wrote meanwhile; true when `group` is there (a group this
// dialog made, which the file keeps no section for until it has values, is
// made again).
bool GroupNow(CVirtualCollections& groupSet, const std::string& group, const std::vector<std::string>& made)
{
    if (groupSet.HasGroup(group))
        return true;
    if (std::find(made.begin(), made.end(), group) != made.end())
        return groupSet.CreateGroup(group);
    AddLogLine(MakeRedText("Virtual group " + group + " not written: another program removed it from " +
                           groupSet.GetFilePath() + " while the dialog was open"));
    return false;
}
}  // namespace

void VirtualGroupAddition::Ok()
{
    groupSet.Load();
    for (const VirtualGroupItem& group : groupList) {
        if (!group.selected || !GroupNow(groupSet, group.text, made))
            continue;
        for (const VirtualGroupItem& entry : entries) {
            if (!entry.selected)
                continue;
            if (seriesMode)
                groupSet.AddToGroup(VIRTUAL_SERIES, group.text, entry.text);
            else if (entry.collection)
                groupSet.AddToGroup(VIRTUAL_TRIGGER, group.text, entry.collection->GetName());
        }
    }
    groupSet.SaveIfChanged();
    if (ViewSink* sink = GetViewSink())
        sink->UpdateAllViews(HINT_VIRTUAL_GROUPS);
}

// --- a group's settings ------------------------------------------------------------------

VirtualGroupSettings::VirtualGroupSettings(CVirtualCollections& groupSet, std::string groupName)
    : groupSet(groupSet), groupName(std::move(groupName))
{
}

void VirtualGroupSettings::Init()
{
    includeList.clear();
    excludeList.clear();
    std::vector<std::string> triggerValues, seriesValues, excludeValues;
    if (!groupSet.GetGroupLists(groupName, triggerValues, seriesValues, excludeValues))
        return;
    // Two calls, so that all Trigger values stand before the Series values instead of being sorted
    // among them.
    AddSorted(includeList, std::move(triggerValues), true);
    AddSorted(includeList, std::move(seriesValues), true);
    AddSorted(excludeList, std::move(excludeValues), true);
}

void VirtualGroupSettings::Ok()
{
    groupSet.Load();
    // This dialog makes no groups, hence the empty list: a group gone from the file is logged and
    // nothing is written.
    if (!GroupNow(groupSet, groupName, {}))
        return;
    // Both kinds share this list and an item does not record its kind, so '*' decides: "ab*" is a
    // Series value, "ab1" a Trigger value.
    for (const VirtualGroupItem& item : includeList)
        if (!item.selected)
            groupSet.RemoveFromGroup(item.text.find('*') != std::string::npos ? VIRTUAL_SERIES : VIRTUAL_TRIGGER,
                                     groupName, item.text);
    // Comes after the include items because removing a Trigger value can itself add an Exclude
    // value; a deselected exclusion must be gone at the end.
    for (const VirtualGroupItem& item : excludeList)
        if (!item.selected)
            groupSet.RemoveFromGroup(VIRTUAL_EXCLUDE, groupName, item.text);
    groupSet.SaveIfChanged();
}
