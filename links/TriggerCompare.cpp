/*
 * Compares a saved trigger list with the current collections and puts those that lag behind it
 * into a virtual group. CompareTriggerList reads the list into a map through ReadSavedTriggerList,
 * picks collections by state and count, then replaces the group named by CompareGroupName and has
 * the views updated. FindSavedTriggerLists supplies titles and paths of the kind it takes.
 */
#include "links/TriggerCompare.h"

#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/ViewSink.h"
#include "model/NimbarCheckDoc.h"
#include "model/VirtualGroups.h"
#include "platform/FileSystem.h"
#include "platform/Encoding.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// A field without its 3-char tag.
std::string Untagged(const std::vector<std::string>& fields, size_t i) {
    // A missing field and one with nothing after its tag both give "", which atoi later turns into
    // 0.
    return i < fields.size() && fields[i].size() > 3 ? fields[i].substr(3) : std::string();
}

// Empty fields are kept, since the reader picks fields by position: two tabs in a row give an
// empty field between them, and an empty line gives one empty field.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

const char* TrueFalse(bool b) { return b ? "True" : "False"; }

}  // namespace

bool ReadSavedTriggerList(const std::string& path, std::map<std::string, ColComp>& out) {
    plat::PlainFileLines in(plat::PlainFileLines::kLfLineEnd);
    if (!in.Open(path)) return false;
    std::string line;
    bool first = true;
    while (in.Next(line)) {
        if (first) {
            first = false;
            continue;
        }
        const auto fields = SplitTabs(line);
        ColComp c;
        c.name = Untagged(fields, 1);
        c.a = std::atoi(Untagged(fields, 2).c_str());
        c.b = std::atoi(Untagged(fields, 3).c_str());
        std::string status = Untagged(fields, 9);
        for (char& ch : status) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        c.online = status == "ON";
        // A name that occurs twice keeps its last line. `out` is not cleared first, so other
        // entries already in it stay.
        out[c.name] = c;
    }
    return true;
}

std::vector<SavedTriggerList> FindSavedTriggerLists(const std::string& scriptFolder) {
    std::vector<SavedTriggerList> lists;
    const std::string folder = scriptFolder + "SavedTrigs\\";
    std::vector<plat::DirEntry> found;
    if (!plat::PathExists(folder) || !plat::ListDirectory(folder, found)) return lists;
    for (const auto& e : found) {
        // Five characters are the shortest match, "#.txt"; the test also keeps size() - 4 from
        // wrapping below zero on short names.
        if (e.isDirectory || e.name.size() < 5 || e.name[0] != '#') continue;
        const std::string ext = e.name.substr(e.name.size() - 4);
        if (!EqualsNoCase(ext, ".txt")) continue;
        lists.push_back({e.name.substr(0, e.name.size() - 4), folder + e.name});
    }
    std::sort(lists.begin(), lists.end(), [](const auto& x, const auto& y) { return x.title < y.title; });
    return lists;
}

// Everything before the first underscore is dropped: "#7_Old" gives "CompareList_Old", so titles
// that differ only before it share one group.
std::string CompareGroupName(const std::string& title) {
    const auto underscore = title.find('_');
    return "CompareList" + (underscore == std::string::npos ? title : title.substr(underscore));
}

int CompareTriggerList(const std::string& listPath, const std::string& title, const TriggerCompareOptions& o) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const std::string group = CompareGroupName(title);
    // An unreadable list counts as an empty one: the old group is still deleted and the answer is
    // 0.
    std::map<std::string, ColComp> entries;
    if (!listPath.empty()) ReadSavedTriggerList(listPath, entries);

    std::vector<std::string> taken;
    for (const auto& [name, e] : entries) {
        CollectionPtr c = doc && !name.empty() ? doc->FindCollectionByName(name) : nullptr;
        if (!c) continue;
        if (o.mustBeComplete && e.a != e.b) continue;
        if (o.mustBeOnline && !e.online) continue;
        const bool notSetUp = c->state == COLL_NOT_SET_UP || c->state == COLL_NOT_LOADED;
        // An online collection is taken when it has fewer than the list: a count of 3 against a
        // saved 5 is in, 5 against 5 is not. For one not set up or not loaded the count is not
        // compared; a saved number above 0 is enough.
        if ((c->state == COLL_ONLINE && c->count < e.a) || (o.includeNotSetUp && notSetUp && e.a > 0))
            taken.push_back(c->GetName());
    }

    const std::string words = std::string("(Online = ") + TrueFalse(o.mustBeOnline) +
                              ", Complete = " + TrueFalse(o.mustBeComplete) + ")";
    CVirtualCollections* groups = doc ? doc->virtualGroups.get() : nullptr;
    if (groups) {
        // The old group goes before the result is looked at, so a compare without hits does not
        // leave the last one's entries standing.
        groups->DeleteGroup(group);
        groups->SaveIfChanged();
    }
    if (taken.empty() || !groups) {
        AddLogLine("No collections found " + words);
        return 0;
    }
    groups->CreateGroup(group);
    for (const auto& name : taken) groups->AddToGroup(VIRTUAL_TRIGGER, group, name);
    groups->SaveIfChanged();
    AddLogLine(std::to_string(taken.size()) + " entries added to Virtual group " + group + " " + words);
    WriteIniString("Show", "lastShow", "\xA7\xA7\xA7" + group, GetSettingsIniPath());
    if (ViewSink* sink = GetViewSink()) sink->UpdateAllViews(HINT_COMPARE_GROUP);
    return int(taken.size());
}
