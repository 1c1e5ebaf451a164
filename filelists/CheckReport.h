#pragma once
// The check report, the listings of a clean log and the missing list of a
// collection, written from the CSV list after matching.
#include <functional>
#include <ostream>
#include <string>

#include "filelists/FileList.h"

// What the report needs of the collection record.
struct ReportCollection {
    std::string name{};          // the collection (its section name)
    std::string displayName{};   // key Name of the trigger file
    std::string path{};          // the collection folder as stored
    std::string csvPath{};
    int sortOrder = 0;           // order of the missing rows, 0..8
    int csvCount = 0;            // CSVCount: rows of the CSV
    double csvLoadTime = 0, filesLoadTime = 0, analyzeTime = 0, checkTime = 0;
    // The collection's leech filter (null: every name passes).
    std::function<bool(const std::string& name)> passesLeechFilter{};
};

// Report sort orders.
enum ReportSortOrder {
    SORT_FOLDER_NAME = 0, SORT_FOLDER_NAME_DESC, SORT_NAME, SORT_NAME_DESC, SORT_SIZE, SORT_SIZE_DESC,
    SORT_FOLDER_SIZE, SORT_FOLDER_SIZE_DESC, SORT_RANDOM,
};

// Writers, called on the CSV list (each row with its match list):
//
// WriteCheckReport(path, files, trigger, collection, missLeech): false
//   without writing when processing is off. The report replaces the one at
//   `path` (written to a temporary file beside it first). missLeech receives
//   the number of missing rows listed (for the collection's MissLeech key).
// WriteFakeVerifiedReport(path, trigger, collection): the report of a
//   collection taken as verified without a check: every row present.
// WriteListing(stream, withCrc): "<full path>, <size>[, <CRC>]" per entry.
// WriteMissingCSV(base, finalPath): rows without a file, in the CSV row
//   format, to base + "_Miss_<count>.csv" (also with no rows).
