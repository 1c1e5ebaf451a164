#pragma once
// CRegExFolders: one auto-hunt rule - a wildcard pattern on collection names
// and a folder to search with its options. The document loads and saves the
// rules ([AutoHunt] of "NMC_Paths.ini"); the hunt tasks take copies. The
// record lives here, below the hunting code, so the document can build it.
#include <memory>
#include <string>
#include <vector>

class CRegExFolders {
public:
    CRegExFolders() = default;
    CRegExFolders(const CRegExFolders&) = default;
    CRegExFolders& operator=(const CRegExFolders&) = default;
    virtual ~CRegExFolders() = default;

    std::string pattern;          // '*'/'?' pattern, upper case after a load
    std::string folder;           // the folder to search
    bool includeSubfolders = true;
    bool deleteFoundFiles = false;
    bool huntInZip = false;
    bool huntInRar = false;
    bool deleteFromZip = false;

    // The stored line: "\"%s\",%s,%d,%d,%d,%d,%d".
    std::string FormatLine() const;
};

using HuntRules = std::vector<std::unique_ptr<CRegExFolders>>;

// Appends the rule unless a rule already in `rules` covers its folder; a rule
// inside the new folder is replaced by it (the first related one only).
void AddHuntRuleIfNew(HuntRules& rules, std::unique_ptr<CRegExFolders> rule);
// One rule per non-empty folder (include sub-folders, delete found files on).
void AddRemovedFolderRules(HuntRules& rules, const std::vector<std::string>& folders);
