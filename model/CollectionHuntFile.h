#pragma once
// The collection hunt: the program's own trigger file "CollectionHunt.trq" in
// the trigger folder, one section per loose CSV file the user wants to hunt
// for. The script does not offer these collections; the program hunts them
// like any other.
//
// AddCsvsToCollectionHunt writes, for each CSV path P in order:
//   base = GetCSVNameWithoutTags(P), folder = MakeSafeFolderName(base),
//   key = MakeAlphanumericKey(folder);
//   section `key` of the trigger file replaced whole by
//     Name=base, csv=P, Path=<output folder>\<folder>\, Count=0
//   section `key` of the settings store's shard for new entries
//   ("NMC_Ghost\NMC_Ghost__.ini") replaced whole by VerifiedSize=0, Verified=0.
// Two CSVs with the same key share one section; the later one wins. A CSV
// whose folder name is not one safe name (IsSafeSingleName) or whose key is
// empty is left out and logged. Paths are written without quotes.
#include <string>
#include <vector>

class CNimbarCheckDoc;

struct CollectionHuntResult {
    std::string triggerFile;           // the file written to
    std::vector<std::string> written;  // section names, in order (repeats kept)
    std::vector<std::string> skipped;  // CSV paths left out
    bool ok = true;                    // false when a write failed (logged)
};

// The collection-hunt trigger file the document uses: the first loaded
// collection-hunt trigger's file, else <trigger folder>"CollectionHunt.trq"
// (whose [Info] Name="Collection Hunt" and ID="NMCCH1" are written then).
std::string PrepareCollectionHuntFile(CNimbarCheckDoc& doc);

// Adds the CSV files under outputFolder (a trailing '\' is added once).
CollectionHuntResult AddCsvsToCollectionHunt(CNimbarCheckDoc& doc, const std::vector<std::string>& csvPaths,
                                             const std::string& outputFolder);
