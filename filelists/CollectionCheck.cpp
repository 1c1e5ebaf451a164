#include "filelists/CollectionCheck.h"

#include <cstdio>

#include "filelists/ChecksumCache.h"
#include "filelists/ListMessages.h"
#include "foundation/Log.h"

namespace {

// Installs the request's processing flag for the length of the check.
class ProcessingScope {
public:
    explicit ProcessingScope(const std::atomic<bool>* flag) : active(flag != nullptr), previous(GetListsProcessingFlag())
    {
        if (active)
            SetListsProcessingFlag(flag);
    }
    ~ProcessingScope()
    {
        if (active)
            SetListsProcessingFlag(previous);
    }

private:
    bool active;
    const std::atomic<bool>* previous;
};

}  // namespace

CollectionCheckOutcome RunCollectionCheck(const CollectionCheckRequest& q)
{
    CollectionCheckOutcome out;
    ProcessingScope scope(q.processing);
    auto rows = std::make_unique<CFileList>();
    auto disk = std::make_unique<CFileList>();
    auto fail = [&](const std::string& text) {
        out.errors.push_back(text);
        AddLogLine(MakeRedText(text), q.collection);
    };
    auto text = [&](const char* t) { ListsSendProgress(PROG_TEXT, 0, q.collection, t); };
    const uint64_t readBefore = GetFilesReadCount();

    // The CSV.
    text("Loading CSV");
    if (!IsListsProcessing()) {
        out.stopped = true;
        return out;
    }
    out.csvLoaded = rows->LoadCSV(q.csvPath, &out.csvLoadTime, &out.csv);
    if (!out.csvLoaded) {
        fail(out.csv.Describe(q.csvPath));
        return out;
    }
    if (out.csv.brokenRows > 0)
        fail(out.csv.Describe(q.csvPath) + " - collection is not cleaned");

    // The folder (a check lists no archive contents).
    text("Loading files");
    ScanOptions scan;
    scan.folder = q.folder;
    scan.elapsedSeconds = &out.filesLoadTime;
    scan.progress = [&](int count, const std::string& folder) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "(%d) ", count);
        ListsSendProgress(PROG_LOADING_FILES, 0, q.collection, buf + folder);
    };
    disk->LoadFiles(scan);
    out.filesOnDisk = static_cast<int>(disk->GetCount());
    if (rows->IsEmpty()) {
        out.csvEmpty = true;
        out.checkTime = out.csvLoadTime + out.filesLoadTime;
        AddLogLine(MakeRedText("Empty CSV file!!"), q.collection);
        return out;
    }
    if (!IsListsProcessing()) {
        out.stopped = true;
        return out;
    }

    // Matching.
    text("Checking files");
    MatchOptions mo;
    mo.collection = q.collection;
    mo.elapsedSeconds = &out.analyzeTime;
    disk->Analyze(*rows, mo, &out.match);
    if (CRC32Cache* cache = GetCurrentCache())
        cache->SaveIfPending();
    out.found = rows->m_nFound;
    out.missing = rows->m_nMissing;
    out.foundBytes = rows->m_nFoundBytes;
    out.totalBytes = rows->m_nTotalBytes;
    out.checkTime = out.csvLoadTime + out.filesLoadTime + out.analyzeTime;

    // Report and missing list.
    text("Making report");
    ReportCollection rc;
    rc.name = q.collection;
    rc.displayName = q.displayName;
    rc.path = q.folder;
    rc.csvPath = q.csvPath;
    rc.sortOrder = q.sortOrder;
    rc.csvCount = out.csv.lines;  // the list just read, never a stale CSVCount
    rc.csvLoadTime = out.csvLoadTime;
    rc.filesLoadTime = out.filesLoadTime;
    rc.analyzeTime = out.analyzeTime;
    rc.checkTime = out.checkTime;
    rc.passesLeechFilter = q.passesLeechFilter;
    std::string error;
    if (!q.reportPath.empty() && IsListsProcessing()) {
        out.reportWritten = rows->WriteCheckReport(q.reportPath, *disk, q.trigger, rc, &out.missLeech, &error);
        if (!out.reportWritten && !error.empty())
            fail(error);
    }
    if (!q.missingBase.empty() && IsListsProcessing()) {
        if (!rows->WriteMissingCSV(q.missingBase, &out.missingListPath, &error))
            fail(error);
    }

    // Putting the folder in order: never with a CSV that has broken rows
    // (its unread rows would make listed files look like strangers).
    if (q.fix && out.csv.brokenRows == 0 && IsListsProcessing()) {
        text("Cleaning collection");
        FixOptions fo;
        fo.collectionFolder = q.folder;
        fo.setAsideFolder = q.setAsideFolder;
        fo.freeSpaceKB = q.freeSpaceKB;
        if (q.setAsideFolder.empty()) {
            fail("No folder for removed files - " + q.collection + " is not cleaned");
        } else {
            out.fix = rows->FixFileLocations(*disk, fo);
            out.fixRan = true;
            if (out.fix.roomFull)
                fail("Drive for removed files is full - Collection is not cleaned completely");
        }
        if (q.renameMode != 0 && IsListsProcessing()) {
            if (CRC32Cache* cache = GetCurrentCache())
                cache->SaveIfPending();
            int mode = q.renameMode;
            text(mode == 2 || mode == 5   ? "Renaming files to upper case"
                 : mode == 3 || mode == 6 ? "Renaming files to lower case"
                                          : "Renaming files to match CSV");
            disk->MatchAndRename(*rows, q.folder, mode, q.collection);
        }
    }
    out.stopped = !IsListsProcessing();
    out.filesRead = GetFilesReadCount() - readBefore;
    if (q.keepLists) {
        out.rows = std::move(rows);
        out.disk = std::move(disk);
    }
    return out;
}
