#pragma once
// The immediate sub-folders of the Removed folder, each named after the
// collection its files were taken from (trailing digits dropped).
#include <string>
#include <vector>

class CRemovedDir {
public:
    explicit CRemovedDir(const std::string& path) { Scan(path); }
    virtual ~CRemovedDir() = default;
    void Scan(const std::string& path);
    // True when the name occurs in the upper-cased collection name (an
    // empty name, left of a folder named only by digits, occurs in every
    // one); then outPath := this sub-folder's path.
    bool Matches(const std::string& collectionName, std::string& outPath) const;
    std::string name;  // last component, trailing digits removed, upper case
    std::string path;  // as listed, without trailing '\'
};

class CRemovedDirs {
public:
    explicit CRemovedDirs(const std::string& folder) { Scan(folder); }
    virtual ~CRemovedDirs() = default;
    void Scan(const std::string& folder);
    // Appends the path of every matching sub-folder; true when one was found.
    bool FindDirsFor(const std::string& collectionName, std::vector<std::string>& outPaths) const;
    std::vector<CRemovedDir> dirs;
};
