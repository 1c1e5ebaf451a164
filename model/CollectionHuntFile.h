#pragma once
// The collection hunt: the program's own trigger file "CollectionHunt.trq" in
// the trigger folder, one section per loose CSV file the user wants to hunt
// for (Name, csv, Path, Count; the key is the alphanumeric key of the CSV's
// safe folder name, so two CSVs with one key share a section, the later
// wins). A CSV whose folder name is not one safe name is left out and logged.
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
