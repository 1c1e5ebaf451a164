#pragma once
// A collection's CSV and report changes in two steps: the file work, from a
// copy of what the record says (any thread, taken under the record's lock),
// then the record's change (where the record changes: the window thread).
// The members AssignNewCSV, AssignDefaultCSVName, MoveCSV and MoveReport do
// both steps at once.
#include <string>

class CCollectionInfo;

// Moves the file into OldCSV of the extra folder (a clash gets a free
// name); logs "Moved ...". Any thread.
bool ArchiveOldCSV(const std::string& path, const std::string& collectionName);

// What the file work of a CSV change reads of the record.
struct CsvOwner {
    std::string name, displayName, csvPath, defaultCsvFolder;
    static CsvOwner Of(const CCollectionInfo& c);
};

// A new CSV put in place of the collection's CSV (the old one archived in
// OldCSV). `path` empty: the record keeps its CSV.
struct PlacedCsv {
    std::string path;
    bool sameName = false;  // the new file took the old one's name, with other content
    bool hadCSV = false;    // the collection's CSV file was there before
    bool identical = false; // the new file, the same as the CSV, took its place: the record keeps its CSV
};
// The file work of AssignNewCSV: judges and places the file, logs why not.
PlacedCsv PlaceNewCSV(const CsvOwner& owner, const std::string& newPath);
// The record takes the placed CSV (the burned marks follow); returns the
// record's CSV path, or "" when nothing was placed.
std::string TakePlacedCSV(CCollectionInfo& c, const PlacedCsv& placed, bool copyIfNoPath);

// The CSV path AssignDefaultCSVName gives: the record's own when it has one,
// else the default one ("" when no safe name can be made).
std::string DefaultCSVNameOf(const CCollectionInfo& c);

// Moves the collection's CSV (or a copy) into the default CSV folder.
struct CsvMove {
    std::string from, to;  // `to` empty: nothing to do
    static CsvMove Of(const CCollectionInfo& c);
};
// The file work of MoveCSV; true when the record is then to take `to`.
bool MoveCsvFile(const CsvMove& m, const std::string& name, bool move);
// The record takes the moved CSV.
void TakeMovedCSV(CCollectionInfo& c, const CsvMove& m);

// Moves the report to the default report path.
struct ReportMove {
    std::string current, defaultPath, target;
    bool online = false;
    bool change = false;  // the record is to name `target`
    static ReportMove Of(const CCollectionInfo& c);
};
// The file work of MoveReport; true when the report was moved.
bool MoveReportFile(ReportMove& m, const std::string& name);
// The record names the report where it now is.
void TakeMovedReport(CCollectionInfo& c, const ReportMove& m);
