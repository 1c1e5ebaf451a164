#pragma once
// The question to a CSV repository site about one collection, and the update
// of a collection's CSV built on it. A reply is one line of "key=value" items
// separated by "<br>" (FOUND, URL, CRC32, DATE, ROWCOUNT). Replies and
// downloads are outside input: nothing replaces the collection's CSV before
// the unpacked file has a ".csv" name and reads as a list with a file row.
#include <atomic>
#include <functional>
#include <string>

#include "model/CsvPlacing.h"

class CCollectionInfo;
class CCSVSites;
class ViewSink;

class CTorvaleInfoCSVInfo {
public:
    CTorvaleInfoCSVInfo(CCollectionInfo* collection, CCSVSites* sites);
    virtual ~CTorvaleInfoCSVInfo() = default;

    // Asks the site list's current site; returns `found`.
    bool Request();
    // Reads a reply file into the record; true when it said FOUND=TRUE.
    bool ParseReply(const std::string& path);
    // True when the collection's CSV must change; may set renameOnly and
    // newFileName (the local path the CSV is to be copied to).
    bool NeedsUpdate();
    // The same from what the record says: its fetch is forced, its CSV path.
    bool NeedsUpdate(bool forceFetch, const std::string& csvPath);

    const std::string& GetURL() const { return url; }
    const std::string& GetCRC32() const { return crc32; }
    int GetRowCount() const { return rowCount; }
    bool IsDownloaded() const { return downloaded; }
    bool IsRenameOnly() const { return renameOnly; }
    const std::string& GetNewFileName() const { return newFileName; }

    std::string url;
    std::string crc32;
    int rowCount = 0;
    CCollectionInfo* collection = nullptr;
    std::string name;  // the collection's name (taken from `collection` when given)
    bool found = false;
    bool downloaded = false;
    bool renameOnly = false;
    std::string newFileName;
    CCSVSites* sites = nullptr;
    // The reply held keys but no FOUND (an error page or a garbled reply).
    bool garbled = false;
    // When given and set, the question is not asked, or stops within about
    // a second (counts as not answered).
    const std::atomic<bool>* stop = nullptr;
};

// Unpacks the first entry of a ZIP into a new folder of the private
// temporary folder under the entry's base name, and deletes the archive in
// every case. False when the archive cannot be read, the entry's name is no
// safe single name or holds a double quote, its data is damaged or larger
// than the cap of an unpacked CSV; a path without ".ZIP" gives true
// and leaves `extractedPath` unchanged.
bool ExtractZipToTempFolder(const std::string& zipPath, std::string& extractedPath);

// What the repository update reads of its record (copied under its lock).
struct RepositoryRecord {
    CsvOwner owner;
    bool iOwnCsv = false;
    bool forceFetch = false;
    bool burnedKept = false;     // loaded, burned and not forced: keeps its CSV while it has a report
    std::string reportPath;      // the report file that decides it
    bool settleReport = false;   // the record is to store the default report path
    static RepositoryRecord Of(const CCollectionInfo& c);
};

// Hands a change of the record to where the record changes.
using RecordChange = std::function<void(std::function<void(CCollectionInfo&)>)>;
// Looks for the record's missing CSV where it used to be (the hunt of
// CCollectionInfo::HasCSVFile). True, with `owner` as the record then is,
// when a CSV was taken and is known at once; a hunt handed to another
// thread answers false.
using MissingCsvHunt = std::function<bool(CsvOwner& owner)>;
// The hunt beside the missing CSV (HuntCsvBesideMissing) from a copy of the
// record, made once whichever site asks: the record's take of what was
// placed goes through `change` (only while it still names the CSV it named
// then; `taken` follows the take there).
MissingCsvHunt HuntBesideMissingOnce(const CsvHuntOwner& record, RecordChange change,
                                     std::function<void(CCollectionInfo&)> taken = {});

// CCollectionInfo::UpdateCSVFromRepository from a copy of the record, on any
// thread: the files are fetched, judged and placed here, the record's
// changes go through `change`, the progress texts are posted. A missing CSV
// is hunted (`hunt`) before anything is downloaded.
// `stop`, when given, ends the update once set: a download under way stops
// within about a second, no further site is asked, and from then on nothing
// is hunted, copied or placed and the record gets no change (one line says
// so; "" is returned). A list placed before it was set stays placed.
std::string UpdateCSVFromRepository(const RepositoryRecord& record, ViewSink* progressWindow, bool& notFound,
                                    std::string& message, bool copyIfNoPath, CCSVSites& sites,
                                    const RecordChange& change, const MissingCsvHunt& hunt = {},
                                    const std::atomic<bool>* stop = nullptr);
