#pragma once
// Virtual groups in "NMC_Virtual.ini", one section per group with repeated
// keys: Trigger = name (member), Series = wildcard (without case), Exclude =
// name (never a member, exact). A group without values has no section.
// SaveIfChanged writes the whole file through a complete temporary file.
// Window thread only; no lock.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/CollectionInfo.h"

// Entry kinds of AddEntry / RemoveEntry.
enum VirtualEntryKind : int {
    VIRTUAL_TRIGGER = 1,
    VIRTUAL_SERIES = 2,
    VIRTUAL_EXCLUDE = 3,
};

// A set of texts in the order they were added. In pattern mode every key is
// a wildcard pattern and Contains asks whether one of them matches.
class CTriggers {
public:
    explicit CTriggers(bool patternMode = false) : patternMode(patternMode) {}
    // Pattern mode: some key matches the text (without case); else the text
    // is a key (exact).
    bool Contains(const std::string& text) const;
    // The text is a key (exact), in either mode.
    bool HasKey(const std::string& text) const;
    // Adds the text unless Contains(text): a pattern that an existing one
    // already covers is not kept. True when added.
    bool Add(const std::string& text);
    // When Contains(text), removes the key equal to the text; true when one was removed.
    bool Remove(const std::string& text);
    int GetKeys(std::vector<std::string>& out) const;
    const std::vector<std::string>& Keys() const { return keys; }

private:
    bool patternMode;
    std::vector<std::string> keys;
};

// The file's sections and their values; repeated keys kept in order, names
// compared without case.
class VirtualGroupFile {
public:
    // False when the file cannot be read (the document is then empty).
    bool Load(const std::string& path);
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> Values(const std::string& section, const std::string& key) const;
    // Appends "key = value" to the section (created at the end when missing).
    void AddValue(const std::string& section, const std::string& key, const std::string& value);
    void DeleteKey(const std::string& section, const std::string& key);
    void DeleteSection(const std::string& section);
    // The whole file, CR LF line ends; sections without values are left out.
    std::string Text() const;
    bool Save(const std::string& path, std::string* error = nullptr) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    Section* Find(const std::string& name);
    const Section* Find(const std::string& name) const;
    std::vector<Section> sections;
};

class CVirtualCollection {
public:
    // `collections`: the list whose names the Series patterns are matched
    // against (the document's collection list).
    CVirtualCollection(VirtualGroupFile* file, std::string name, const std::vector<CollectionPtr>* collections);

    // Trigger, then Exclude, then Series values of the group's section.
    void Load();
    // The members (rebuilt when marked for refresh); true when there is one.
    bool GetMembers(std::vector<std::string>& out);
    // Kinds 1 to 3; false for another kind (and, to add, an empty value or
    // one holding a line break). True also when nothing changed.
    bool AddEntry(int kind, const std::string& value);
    bool RemoveEntry(int kind, const std::string& value);
    // The section moves to the new name: Trigger, Series, Exclude values.
    bool Rename(const std::string& newName);
    bool GetLists(std::vector<std::string>& triggerValues, std::vector<std::string>& seriesValues,
                  std::vector<std::string>& excludeValues) const;
    void MarkForRefresh() { refresh = true; }
    const std::string& GetName() const { return name; }

private:
    CTriggers* SetOf(int kind);
    static const char* KeyOf(int kind);
    // Every value of the kind's key deleted from the section and the set's
    // values written again under `key`.
    void RewriteValues(int kind, const char* key);
    void RebuildMembers();

    bool refresh = true;
    std::string name;
    std::vector<std::string> memberList;
    CTriggers members;
    CTriggers triggers;
    CTriggers series{true};
    CTriggers excludes;
    VirtualGroupFile* file;
    const std::vector<CollectionPtr>* collections;
};

class CVirtualCollections {
public:
    // Reads the file; `collections` as for CVirtualCollection (may be null: no collections).
    CVirtualCollections(std::string filePath, const std::vector<CollectionPtr>* collections);
    CVirtualCollections(const CVirtualCollections&) = delete;
    CVirtualCollections& operator=(const CVirtualCollections&) = delete;

    void Load();
    // Sorted ascending without case.
    int GetGroupNames(std::vector<std::string>& out) const;
    bool GetGroupLists(const std::string& name, std::vector<std::string>& triggerValues,
                       std::vector<std::string>& seriesValues, std::vector<std::string>& excludeValues) const;
    bool GetGroupMembers(const std::string& name, std::vector<std::string>& out);
    // A new group without values (the file is saved, but keeps no section
    // for it). A name that cannot stand as a section name ("]", line breaks)
    // is refused with false; an existing name changes nothing.
    bool CreateGroup(const std::string& name);
    bool DeleteGroup(const std::string& name);
    // False unless the old name exists and the new one does not (and can
    // stand as a section name).
    bool RenameGroup(const std::string& oldName, const std::string& newName);
    // The group's AddEntry / RemoveEntry; the file is not saved (SaveIfChanged).
    bool AddToGroup(int kind, const std::string& name, const std::string& value);
    bool RemoveFromGroup(int kind, const std::string& name, const std::string& value);
    void SaveIfChanged();
    void MarkAllForRefresh();
    bool HasGroup(const std::string& name) const { return groups.count(name) != 0; }
    const std::string& GetFilePath() const { return filePath; }

private:
    // Writes the file; a refusal is said in red with the file, the reason
    // and `change`.
    void Save(const std::string& change);
    VirtualGroupFile file;
    std::map<std::string, std::unique_ptr<CVirtualCollection>> groups;  // exact names
    bool changed = false;
    std::string filePath;
    const std::vector<CollectionPtr>* collections;
};
