#pragma once
// Folder layouts of a trigger's collections, CSV files and reports, chosen
// by the template indexes of "NMC_Paths.ini":
//   collection folders 0..12: index mod 4 picks the folders below the base
//   (none, group, sub-group, both), index div 4 the last folder (CD name,
//   collection name, CSV name); 12 is trigger sub-folder + short name with
//   the CD name; every other value the base alone with the CD name.
//   CSV and report folders 0..4: none, group, sub-group, both, trigger
//   sub-folder + short name.
#include <memory>
#include <string>

class CCollectionInfo;

// The collection folder layouts by template index, as the paths dialog and
// the hard-disk backup show them.
extern const char* const kCollectionTemplateNames[13];

// Template index -1: the trigger's own (with the "DefaultTriggers" value
// when the trigger's is 100). An empty part is left out with its '\'.
std::string BuildCollectionBaseFolder(const std::string& triggerPath, const std::string& subGroup, int templateIndex);
std::string BuildCSVFolder(const std::string& triggerPath, const std::string& subGroup);
std::string BuildReportFolder(const std::string& triggerPath, const std::string& subGroup);

// The loaded, set-up collection named base + ("", "0" .. "0000") + n for the
// nearest n below the given one; null when none.
std::shared_ptr<CCollectionInfo> FindPreviousVolumeCollection(const std::string& baseName, int number);

// With the program setting "RemoveVin" on: the first "#Vintrel - ", then the
// first "#Vintrel " removed (without regard to case); else unchanged.
std::string StripCommunityPrefix(const std::string& text);
// MakeSafeFolderName with the program setting "RemoveSpaces".
std::string MakeSafeFolderName(const std::string& name);
