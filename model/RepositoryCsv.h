#pragma once
// The question to a CSV repository site about one collection, and the
// repository update of a collection's CSV built on it
// (CCollectionInfo::UpdateCSVFromRepository, RepositoryCsv.cpp).
//
// A reply is one line of items "key=value" separated by "<br>": FOUND
// ("TRUE" when the site knows the collection), URL (the CSV's download
// address, from its first "HTTP"), CRC32 (hexadecimal), DATE (unused) and
// ROWCOUNT. Replies and downloads are outside input: a name taken from a
// reply becomes a file name only when it is one safe single name without a
// double quote, and nothing from a reply or a download replaces the
// collection's CSV before the file was checked: forced or not, the unpacked
// file must have a ".csv" name and read as a list with at least one file
// row. Downloads and the unpacked file have their size caps
// (foundation/HttpDownload.h). The collection's name goes into the request
// percent-encoded; site credentials only to the site's own host.
#include <string>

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
    bool found = false;
    bool downloaded = false;
    bool renameOnly = false;
    std::string newFileName;
    CCSVSites* sites = nullptr;
    // The reply held keys but no FOUND (an error page or a garbled reply).
    bool garbled = false;
};

// Unpacks the first entry of a ZIP into a new folder of the private
// temporary folder under the entry's base name, and deletes the archive in
// every case. False when the archive cannot be read, the entry's name is no
// safe single name or holds a double quote, its data is damaged or larger
// than the cap of an unpacked CSV; a path without ".ZIP" gives true
// and leaves `extractedPath` unchanged.
bool ExtractZipToTempFolder(const std::string& zipPath, std::string& extractedPath);
