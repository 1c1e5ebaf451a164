#pragma once
// Compares a trigger list that the script saved from another file server
// ("SavedTrigs\#<channel>.txt") with the user's collections, gathering those
// of which that server offers more files into a virtual group "CompareList...".
// A saved list: first line skipped; then one collection a line, TAB-separated
// fields each starting with a 3-char tag that is dropped: 1 name, 2 files there
// (A), 3 files of its list there (B; complete when A == B), 9 status ("ON").
// Window thread (it changes the document's virtual groups).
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
