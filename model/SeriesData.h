#pragma once
// CSeriesData: one trigger of the file-server script (one trigger file), or a
// named node without a file (tree groups, "DefaultTriggers").
// Every collection record holds a shared reference to its trigger, so a
// trigger lives as long as any of its collections; the collection list below
// does not own its records. Settings getters are in SeriesDataAccessors.inl.
#include <memory>
#include <string>
#include <vector>

class CCollectionInfo;

class CSeriesData : public std::enable_shared_from_this<CSeriesData> {
public:
    // A trigger file: reads its names, network and channel at once.
    explicit CSeriesData(const std::string& triggerFilePath);
    // A named node without a trigger file: all three names are the caption;
    // nothing is read.
    CSeriesData(const std::string& key, const std::string& caption);
    virtual ~CSeriesData();
    CSeriesData(const CSeriesData&) = delete;
    CSeriesData& operator=(const CSeriesData&) = delete;

    // Fills the names, the network and the channel; always true.
    bool LoadTriggerInfo();
    // A copy of the group path.
    std::string GetDisplayName() const { return groupPath; }
    // The trigger file path (the node key for a tree node).
    const std::string& GetPath() const { return path; }
    // The part of the path after the last '\' (its "NMC_Paths.ini" section).
    std::string GetFileName() const;

    // Per-trigger load flags in "NMC_Settings.ini" (sections "DoLoad" and
    // "DoLoad2", key = the trigger file's name); default true.
    bool GetDoLoad() const;
    bool GetDoLoad2() const;
    void SetDoLoad(bool load) const;
    void SetDoLoad2(bool load) const;
    // True when a collection section of the trigger file has a "Path".
    bool HasSetUpCollection() const;
    bool AutoSelectDoLoad2() const;

    // --- fields, in their order --------------------------------------------
    std::string path;        // trigger file path, node key, or "DefaultTriggers"
    std::string groupName;   // GetTriggerGroupName
    std::string shortName;   // GetTriggerShortName
    std::string groupPath;   // GetTriggerGroupPath; the document sorts by it
    bool custom = false;     // the trigger file's type is CUSTOM
    int csvSource = -1;      // "GetCSVFrom", -1 until read
    int collectionCount = 0; // records created by the last load
    // The last read of the trigger file left out its last section (a cut last
    // line a writer may still be at): read again once the file is whole.
    bool readCut = false;
    // The trigger's collection records, in creation order; not owned.
    std::vector<CCollectionInfo*> collections;
    std::string network;     // own network ("NMC_Paths.ini"), trimmed
    std::string channel;     // own channel, trimmed

#include "model/SeriesDataAccessors.inl"
};

using SeriesPtr = std::shared_ptr<CSeriesData>;

// Readers of a trigger file's [INFO] names (any trigger file path).
std::string GetTriggerShortName(const std::string& triggerFilePath);
std::string GetTriggerGroupName(const std::string& triggerFilePath);
std::string GetTriggerGroupPath(const std::string& triggerFilePath);
// [INFO] "subfolder", trimmed.
std::string GetTriggerSubfolder(const std::string& triggerFilePath);
