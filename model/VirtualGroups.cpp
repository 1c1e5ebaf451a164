/*
 * Keeps named groups of collections and stores them as sections of an ini file. A group has three
 * value sets: explicit triggers, series patterns and exclusions; its members are computed from
 * these and the collection list when asked for after a change. Each edit changes the value set and
 * the file's sections in memory together, and Save writes the whole text. Making, deleting or
 * renaming a group saves at once, while member edits wait for SaveIfChanged.
 */
#include "model/VirtualGroups.h"

#include <algorithm>

#include "foundation/IniStore.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "platform/FileSystem.h"

namespace {
// A group name becomes a section header: a line break or "]" would read back
// as another name (or another section).
bool IsSectionName(const std::string& name)
{
    return name.find_first_of("]\r\n") == std::string::npos;
}
bool IsOneLine(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }
}  // namespace

// --- CTriggers ------------------------------------------------------------------------

bool CTriggers::Contains(const std::string& text) const
{
    // Outside pattern mode the text must equal a key, case included. In pattern mode each key is a
    // wildcard and case does not count, so a text can be contained without being a key.
    if (!patternMode)
        return HasKey(text);
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& pattern) { return MatchesWildcardNoCase(pattern, text); });
}

bool CTriggers::HasKey(const std::string& text) const
{
    return std::find(keys.begin(), keys.end(), text) != keys.end();
}

bool CTriggers::Add(const std::string& text)
{
    // In pattern mode this also refuses a text that a present pattern matches, not just an equal
    // one.
    if (Contains(text))
        return false;
    keys.push_back(text);
    return true;
}

bool CTriggers::Remove(const std::string& text)
{
    if (!Contains(text))
        return false;
    auto it = std::find(keys.begin(), keys.end(), text);
    // Reached in pattern mode when a pattern matches the text but no key equals it; the pattern
    // stays.
    if (it == keys.end())
        return false;
    keys.erase(it);
    return true;
}

int CTriggers::GetKeys(std::vector<std::string>& out) const
{
    out = keys;
    return static_cast<int>(out.size());
}

// --- VirtualGroupFile --------------------------------------------------------------------

bool VirtualGroupFile::Load(const std::string& path)
{
    sections.clear();
    IniDoc doc;
    // A group has one line per value under the same key, so repeated keys must all survive the
    // load.
    doc.KeepRepeatedKeys(true);
    if (!doc.Load(path))
        return false;
    for (const IniDoc::Section& s : doc.Sections()) {
        Section copy{s.name, {}};
        for (const IniDoc::Entry& e : s.entries)
            copy.entries.emplace_back(e.key, e.value);
        sections.push_back(std::move(copy));
    }
    return true;
}

// The pointer goes into the `sections` vector and is invalid once a section is added or erased.
VirtualGroupFile::Section* VirtualGroupFile::Find(const std::string& name)
{
    for (Section& s : sections)
        if (EqualsNoCase(s.name, name))
            return &s;
    return nullptr;
}

const VirtualGroupFile::Section* VirtualGroupFile::Find(const std::string& name) const
{
    // The cast only shares the search; the other Find changes nothing.
    return const_cast<VirtualGroupFile*>(this)->Find(name);
}

std::vector<std::string> VirtualGroupFile::SectionNames() const
{
    std::vector<std::string> names;
    for (const Section& s : sections)
        names.push_back(s.name);
    return names;
}

std::vector<std::string> VirtualGroupFile::Values(const std::string& section, const std::string& key) const
{
    std::vector<std::string> values;
    if (const Section* s = Find(section))
        for (const auto& [k, v] : s->entries)
            if (EqualsNoCase(k, key))
                values.push_back(v);
    return values;
}

void VirtualGroupFile::AddValue(const std::string& section, const std::string& key, const std::string& value)
{
    Section* s = Find(section);
    if (!s) {
        sections.push_back(Section{section, {}});
        // Taken after the insert, since growing the vector may move the sections.
        s = &sections.back();
    }
    s->entries.emplace_back(key, value);
}

// All values of the key go, whatever its case. The section stays, even when it is empty now, and
// Text leaves it out.
void VirtualGroupFile::DeleteKey(const std::string& section, const std::string& key)
{
    if (Section* s = Find(section))
        std::erase_if(s->entries, [&](const auto& e) { return EqualsNoCase(e.first, key); });
}

void VirtualGroupFile::DeleteSection(const std::string& section)
{
    std::erase_if(sections, [&](const Section& s) { return EqualsNoCase(s.name, section); });
}

std::string VirtualGroupFile::Text() const
{
    std::string text;
    for (const Section& s : sections) {
        // A group without values is not written, so it is gone after the next load. One with a
        // value gives "[g]" and "Trigger = ab1", with a blank line between sections.
        if (s.entries.empty())
            continue;
        if (!text.empty())
            text += "\r\n";
        text += "[" + s.name + "]\r\n";
        for (const auto& [k, v] : s.entries)
            text += k + " = " + v + "\r\n";
    }
    return text;
}

bool VirtualGroupFile::Save(const std::string& path, std::string* error) const
{
    // The file is replaced as a whole, so a failed write does not leave a half-written groups
    // file.
    return plat::ReplaceFileAtomic(path, Text(), error);
}

// --- CVirtualCollection -----------------------------------------------------------------

CVirtualCollection::CVirtualCollection(VirtualGroupFile* file, std::string name,
                                       const std::vector<CollectionPtr>* collections)
    : name(std::move(name)), file(file), collections(collections)
{
}

void CVirtualCollection::Load()
{
    // Fills the sets directly and not through AddEntry, which would append each value to the
    // file's section a second time.
    for (const std::string& v : file->Values(name, "Trigger"))
        triggers.Add(v);
    for (const std::string& v : file->Values(name, "Exclude"))
        excludes.Add(v);
    for (const std::string& v : file->Values(name, "Series"))
        series.Add(v);
}

// Collections matched by a pattern come first, in list order, then the explicit triggers;
// exclusions apply to both. With series "ab*", collections ab1, ab2 and x, triggers ab1 and x, and
// ab2 excluded, the list is ab1, x: the second ab1 is refused by `members`.
void CVirtualCollection::RebuildMembers()
{
    memberList.clear();
    members = CTriggers();
    if (collections)
        for (const CollectionPtr& c : *collections) {
            const std::string& n = c->GetName();
            // Add must stay last: it enters the name, so it may run only for one that passed both
            // tests.
            if (series.Contains(n) && !excludes.HasKey(n) && members.Add(n))
                memberList.push_back(n);
        }
    for (const std::string& t : triggers.Keys())
        if (!excludes.HasKey(t) && members.Add(t))
            memberList.push_back(t);
    refresh = false;
}

bool CVirtualCollection::GetMembers(std::vector<std::string>& out)
{
    // Edits and MarkForRefresh just set the flag, so many edits in a row cost one rebuild.
    if (refresh)
        RebuildMembers();
    out = memberList;
    // False means no members, which callers of GetGroupMembers cannot tell from an unknown group.
    return !out.empty();
}

CTriggers* CVirtualCollection::SetOf(int kind)
{
    switch (kind) {
    case VIRTUAL_TRIGGER: return &triggers;
    case VIRTUAL_SERIES: return &series;
    case VIRTUAL_EXCLUDE: return &excludes;
    default: return nullptr;
    }
}

const char* CVirtualCollection::KeyOf(int kind)
{
    switch (kind) {
    case VIRTUAL_TRIGGER: return "Trigger";
    case VIRTUAL_SERIES: return "Series";
    // Any other number lands here too, so callers check the kind with SetOf first.
    default: return "Exclude";
    }
}

void CVirtualCollection::RewriteValues(int kind, const char* key)
{
    // A single value cannot be deleted from a section, so all lines of the key go and the set's
    // values are written again at the section's end.
    file->DeleteKey(name, KeyOf(kind));
    for (const std::string& v : SetOf(kind)->Keys())
        file->AddValue(name, key, v);
}

bool CVirtualCollection::AddEntry(int kind, const std::string& value)
{
    CTriggers* set = SetOf(kind);
    // A line break would split the value over two lines of the file.
    if (value.empty() || !set || !IsOneLine(value))
        return false;
    if (!set->HasKey(value)) {
        set->Add(value);
        file->AddValue(name, KeyOf(kind), value);
    }
    // Adding a collection by name lifts its exclusion; otherwise RebuildMembers would still leave
    // it out.
    if (kind == VIRTUAL_TRIGGER && excludes.HasKey(value)) {
        excludes.Remove(value);
        // Key names are compared without case, so these lines are read and deleted like "Exclude"
        // ones.
        RewriteValues(VIRTUAL_EXCLUDE, "EXCLUDE");
    }
    refresh = true;
    return true;
}

bool CVirtualCollection::RemoveEntry(int kind, const std::string& value)
{
    CTriggers* set = SetOf(kind);
    if (!set)
        return false;
    if (set->HasKey(value)) {
        set->Remove(value);
        RewriteValues(kind, KeyOf(kind));
    }
    if (kind == VIRTUAL_TRIGGER) {
        // A collection a pattern still takes in is kept out explicitly.
        if (series.Contains(value) && !excludes.HasKey(value)) {
            // With series "ab*", removing ab1 takes it from the triggers, but the pattern still
            // matches it; the new Exclude value keeps it out.
            excludes.Add(value);
            file->AddValue(name, "Exclude", value);
        }
    } else if (kind == VIRTUAL_SERIES) {
        // Removing a pattern also removes the triggers and exclusions it matches. They are
        // collected first because RemoveEntry changes the list being walked.
        std::vector<std::string> covered;
        for (const std::string& t : triggers.Keys())
            if (MatchesWildcardNoCase(value, t))
                covered.push_back(t);
        for (const std::string& t : covered)
            RemoveEntry(VIRTUAL_TRIGGER, t);
        covered.clear();
        // Collected after the triggers are gone, since removing those may add exclusions. If "a*"
        // remains when "ab*" is removed, dropping trigger ab1 excludes it, and this pass lifts
        // that again, so ab1 stays a member through "a*".
        for (const std::string& x : excludes.Keys())
            if (MatchesWildcardNoCase(value, x))
                covered.push_back(x);
        for (const std::string& x : covered)
            RemoveEntry(VIRTUAL_EXCLUDE, x);
    }
    refresh = true;
    return true;
}

bool CVirtualCollection::Rename(const std::string& newName)
{
    // The old section must go while `name` still holds the old name. The new one is built from the
    // sets, and a group without values gets none.
    file->DeleteSection(name);
    name = newName;
    for (int kind : {VIRTUAL_TRIGGER, VIRTUAL_SERIES, VIRTUAL_EXCLUDE})
        for (const std::string& v : SetOf(kind)->Keys())
            file->AddValue(name, KeyOf(kind), v);
    return true;
}

bool CVirtualCollection::GetLists(std::vector<std::string>& triggerValues, std::vector<std::string>& seriesValues,
                                  std::vector<std::string>& excludeValues) const
{
    triggerValues = triggers.Keys();
    seriesValues = series.Keys();
    excludeValues = excludes.Keys();
    return true;
}

// --- CVirtualCollections ------------------------------------------------------------------

CVirtualCollections::CVirtualCollections(std::string filePath, const std::vector<CollectionPtr>* collections)
    : filePath(std::move(filePath)), collections(collections)
{
    Load();
}

void CVirtualCollections::Load()
{
    // The groups go first because each points at `file`. That member is assigned in place, so its
    // address stays the same for the new groups; edits not saved yet are lost.
    groups.clear();
    file = VirtualGroupFile();
    file.Load(filePath);
    for (const std::string& section : file.SectionNames()) {
        auto group = std::make_unique<CVirtualCollection>(&file, section, collections);
        group->Load();
        groups.emplace(section, std::move(group));
    }
}

int CVirtualCollections::GetGroupNames(std::vector<std::string>& out) const
{
    out.clear();
    for (const auto& [name, group] : groups)
        out.push_back(name);
    // Sorted without regard to case for the caller; the dialogs sort their copy again by bytes.
    std::stable_sort(out.begin(), out.end(), LessNoCase());
    return static_cast<int>(out.size());
}

bool CVirtualCollections::GetGroupLists(const std::string& name, std::vector<std::string>& triggerValues,
                                        std::vector<std::string>& seriesValues,
                                        std::vector<std::string>& excludeValues) const
{
    auto it = groups.find(name);
    if (it == groups.end())
        return false;
    return it->second->GetLists(triggerValues, seriesValues, excludeValues);
}

bool CVirtualCollections::GetGroupMembers(const std::string& name, std::vector<std::string>& out)
{
    auto it = groups.find(name);
    if (it == groups.end())
        return false;
    return it->second->GetMembers(out);
}

bool CVirtualCollections::CreateGroup(const std::string& name)
{
    if (!IsSectionName(name))
        return false;
    if (groups.count(name) == 0) {
        // The group gets no section until its first value is added, so a Load before then drops
        // it.
        groups.emplace(name, std::make_unique<CVirtualCollection>(&file, name, collections));
        changed = true;
        Save("the group " + name + " made");
    }
    return true;
}

bool CVirtualCollections::DeleteGroup(const std::string& name)
{
    auto it = groups.find(name);
    if (it != groups.end()) {
        changed = true;
        groups.erase(it);
        file.DeleteSection(name);
        Save("the group " + name + " deleted");
    }
    return true;
}

bool CVirtualCollections::RenameGroup(const std::string& oldName, const std::string& newName)
{
    auto it = groups.find(oldName);
    // All checks come before anything is moved, so a refused rename changes nothing. Renaming a
    // group to its present name is refused too, as that name is taken.
    if (it == groups.end() || groups.count(newName) != 0 || !IsSectionName(newName))
        return false;
    // A map key cannot be changed in place, so the group is taken out and entered again under the
    // new name, keeping its value sets.
    std::unique_ptr<CVirtualCollection> group = std::move(it->second);
    groups.erase(it);
    group->Rename(newName);
    changed = true;
    groups.emplace(newName, std::move(group));
    Save("the group " + oldName + " renamed " + newName);
    return true;
}

bool CVirtualCollections::AddToGroup(int kind, const std::string& name, const std::string& value)
{
    auto it = groups.find(name);
    // An unknown group or a refused value changes nothing and is not reported; the result is true
    // either way.
    if (it != groups.end() && it->second->AddEntry(kind, value))
        changed = true;
    return true;
}

bool CVirtualCollections::RemoveFromGroup(int kind, const std::string& name, const std::string& value)
{
    auto it = groups.find(name);
    if (it != groups.end() && it->second->RemoveEntry(kind, value))
        changed = true;
    return true;
}

// Lets a caller make many member edits and write the file once; without this call they stay in
// memory.
void CVirtualCollections::SaveIfChanged()
{
    if (changed)
        Save("the groups' members changed");
}

void CVirtualCollections::Save(const std::string& change)
{
    std::string why;
    // With an empty path the groups live in memory. A failed write is logged with the change that
    // was lost, and the groups in memory keep it.
    if (!filePath.empty() && !file.Save(filePath, &why))
        PostLogLine(MakeRedText(filePath + ": not stored (" + why + "): " + change));
}

// The groups do not notice changes in the collection list they point to; until they are marked,
// GetMembers returns the list built before.
void CVirtualCollections::MarkAllForRefresh()
{
    for (auto& [name, group] : groups)
        group->MarkForRefresh();
}
