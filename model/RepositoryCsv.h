#pragma once
// The question to a CSV repository site about one collection, and the update
// of a collection's CSV built on it. A reply is one line of "key=value" items
// separated by "<br>" (FOUND, URL, CRC32, DATE, ROWCOUNT). Replies and
// downloads are outside input: nothing replaces the collection's CSV before
// the unpacked file has a ".csv" name and reads as a list with a file row.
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
