#pragma once
// What the two virtual-group dialogs show and do, without their windows, so
// the same steps run under test. Window thread only, like the group set.
#include <memory>
#include <string>
#include <vector>

#include "model/CollectionInfo.h"

class CVirtualCollections;

struct VirtualGroupItem {
    std::string text;      // the line shown
    CollectionPtr collection;  // normal mode: the collection of the line
    bool selected = false;
};

class VirtualGroupAddition {
public:
    // `collections` may be null (no entries); seriesMode adds series patterns.
    VirtualGroupAddition(CVirtualCollections& groupSet, const std::vector<CollectionPtr>* collections,
                         bool seriesMode);

    // Group list and entry list; every entry selected, no group selected.
    void Init();
    // The group names by byte comparison, none selected.
    void FillGroupList();
    // The new-group button: the group is created as entered (an empty name
    // too) and the group list filled again, its selection lost. False, and
    // nothing made, for a name that cannot stand as a section name ("]",
    // line breaks).
    bool NewGroup(const std::string& name);
    // OK: every selected entry added to every selected group of the file as
    // it is now (a group another program removed meanwhile is said in red),
    // one save when something was added, then the views are told (the tree
    // shows the new members).
    void Ok();

    std::vector<VirtualGroupItem> entries;
    std::vector<VirtualGroupItem> groupList;

private:
    std::vector<std::string> made;  // the groups NewGroup made
    CVirtualCollections& groupSet;
    const std::vector<CollectionPtr>* collections;
    bool seriesMode;
};

class VirtualGroupSettings {
public:
    VirtualGroupSettings(CVirtualCollections& groupSet, std::string groupName);

    // Include: the Trigger then the Series values, exclude: the Exclude
    // values, each sorted by byte comparison; every item selected.
    void Init();
    // OK: deselected include items removed (a text holding '*' as a Series
    // value, else as a Trigger value), then deselected exclude items, from
    // the file as it is now; one save when something went. The caller then
    // tells the views.
    void Ok();
    const std::string& GetGroupName() const { return groupName; }

    std::vector<VirtualGroupItem> includeList;
    std::vector<VirtualGroupItem> excludeList;

private:
    CVirtualCollections& groupSet;
    std::string groupName;
};
