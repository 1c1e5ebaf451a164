#pragma once
// Compares a trigger list that the script saved from another file server
// ("SavedTrigs\#<channel>.txt" in the script folder) with the user's
// collections, and gathers every collection of which that server offers more
// files into a virtual group "CompareList..." that the tree then shows.
//
// A saved list: the first line is skipped; every further line is one
// collection, TAB-separated fields, each used field starting with a 3-char
// tag that is dropped: field 1 name, 2 files there (A), 3 files of its list
// there (B; complete when A == B), 9 status ("ON" = online there). Missing
// fields read as empty / 0; a later line of the same name wins.
//
// Window thread (the comparison changes the document's virtual groups).
#include <map>
#include <string>
#include <vector>

struct ColComp {
    std::string name;
    int a = 0;
    int b = 0;
    bool online = false;
};

// False when the file cannot be opened. Keys are the names as written.
bool ReadSavedTriggerList(const std::string& path, std::map<std::string, ColComp>& out);

struct SavedTriggerList {
    std::string title;  // file name without extension, e.g. "#chan_2"
    std::string path;
};
// The files "#*.txt" directly in scriptFolder + "SavedTrigs\", sorted by name.
std::vector<SavedTriggerList> FindSavedTriggerLists(const std::string& scriptFolder);

struct TriggerCompareOptions {
    bool mustBeOnline = true;
    bool mustBeComplete = true;
    bool includeNotSetUp = false;
};

// "CompareList" + the title from its first "_" on (the whole title without one).
std::string CompareGroupName(const std::string& title);

// Compares the list (empty path: no list matched, nothing compared) and
// replaces the group of `title` in the document's virtual groups with the
// collections taken; logs the result, selects the group in the tree
// ([Show] lastShow) and tells the views. Returns the number taken.
int CompareTriggerList(const std::string& listPath, const std::string& title, const TriggerCompareOptions& options);
