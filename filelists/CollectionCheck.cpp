#include "filelists/CollectionCheck.h"

#include <cstdio>
#include <unordered_map>

#include "filelists/ChecksumCache.h"
#include "filelists/CsvList.h"
#include "filelists/ListMessages.h"
#include "filelists/ListPaths.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

// A report or list written below the collection folder (by its path) goes
// there only while its folder lies in the collection as it resolves on
// disk: never through a link or "..". Empty when it may be written, else
// the red line that says why not.
std::string WrittenOutOfCollection(const CollectionCheckRequest& q, const std::string& path, const char* what)
{
    const std::string base = AddTrailingBackslash(q.folder);
    if (path.empty() || path.size() <= base.size() || !EqualsNoCase(path.substr(0, base.size()), base))
        return {};
    const std::string out = q.guard.resolver->LeadsOutOf(path, base);
    return out.empty() ? out
                       : std::string("No ") + what + " written to " + path + ": " + out +
                             " leads out of the collection (a link or a mount)";
}

// A report or missing list replaces the file at its path only when the
// program knows that file as nothing else (model/KnownFiles.h), and goes
// into the missing lists' folder only when that folder leads to no
// collection's, the IRC client's or the script's files. Empty when it may
// be written, else the red line that says why not.
std::string WrittenOverKnown(const CollectionCheckRequest& q, const CFileList& rows, const std::string& path,
                             FileRole role)
{
    if (!q.known || path.empty())
        return {};
    const char* what = role == FileRole::Report ? "report" : "list of missing files";
    if (role == FileRole::MissingList)
        if (const std::string no = q.known->WorkFolderRefusal(ListsFolderOf(path)); !no.empty())
            return std::string("No ") + what + " of " + q.collection + " written to " + path + ": " + no;
    KnownWork work{q.collection, role};
    work.ownListNames = [&q, &rows](const std::string& file) {
        for (const auto& r : rows)
            if (IsSafeRowPath(r->m_strFolder, r->m_strName) &&
                q.guard.resolver->SamePlace(JoinFolderPath(q.folder, r->m_strFolder) + r->m_strName, file))
                return true;
        return false;
    };
    const std::string known = q.known->KnownAsOther(path, work);
    return known.empty() ? known
                         : std::string("No ") + what + " of " + q.collection + " written to " + path + ": it is " +
                               known;
}

}  // namespace

CollectionCheckOutcome RunCollectionCheck(const CollectionCheckRequest& q)
{
    CollectionCheckOutcome out;
    auto rows = std::make_unique<CFileList>(q.work);
    auto disk = std::make_unique<CFileList>(q.work);
    auto fail = [&](const std::string& text) {
        out.errors.push_back(text);
        AddLogLine(MakeRedText(text), q.collection);
    };
    auto text = [&](const char* t) { ListsSendProgress(PROG_TEXT, 0, q.collection, t); };
    const uint64_t readBefore = GetFilesReadCount();

    // The CSV.
    text("Loading CSV");
    if (!q.work.Processing()) {
        out.stopped = true;
        return out;
    }
    // A list of no bytes, or one a crash cut off, is no list: read as one,
    // it would count the collection complete.
    if (const std::string cut = ListEmptyOrCut(q.csvPath); !cut.empty()) {
        out.csvCut = true;
        fail(q.csvPath + " is empty or cut: " + cut + " - " + q.collection + " is not checked");
        return out;
    }
    out.csvLoaded = rows->LoadCSV(q.csvPath, &out.csvLoadTime, &out.csv);
    if (!out.csvLoaded) {
        fail(out.csv.Describe(q.csvPath));
        return out;
    }
    if (out.csv.brokenRows > 0)
        fail(out.csv.Describe(q.csvPath) + " - collection is not cleaned");
    if (out.csv.skippedLines > 0)
        AddLogLine(out.csv.DescribeSkipped(q.csvPath), q.collection);

    // The folder (a check lists no archive contents).
    text("Loading files");
    ScanOptions scan;
    scan.folder = q.folder;
    scan.skipFolders = {q.setAsideFolder};
    // Another collection's folder below this one holds that collection's
    // files, not this one's strangers.
    // Nor a protected folder that a mount puts below it.
    WalkOwnFilesOnly(scan, q.guard);
    scan.elapsedSeconds = &out.filesLoadTime;
    scan.progress = [&](int count, const std::string& folder) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "(%d) ", count);
        ListsSendProgress(PROG_LOADING_FILES, 0, q.collection, buf + folder);
    };
    const ScanResult scanned = disk->LoadFiles(scan);
    out.filesOnDisk = static_cast<int>(disk->GetCount());
    if (!scanned.Complete()) {
        // Its files are unknown, not missing: a report, a missing list or a
        // fix made now would treat files that exist as absent.
        out.folderUnreadable = true;
        fail(q.collection + " is not checked: the folder " + scanned.unreadableFolders.front() +
             " cannot be read");
        return out;
    }
    for (const std::string& link : scanned.links)
        AddLogLine("Not checked (a link): " + link, q.collection);
    if (rows->IsEmpty()) {
        out.csvEmpty = true;
        out.stopped = !q.work.Processing();  // the scan may be cut short: its count is not the folder's
        out.checkTime = out.csvLoadTime + out.filesLoadTime;
        AddLogLine(MakeRedText("Empty CSV file!!"), q.collection);
        return out;
    }
    if (!q.work.Processing()) {
        out.stopped = true;
        return out;
    }

    // Matching.
    text("Checking files");
    MatchOptions mo;
    mo.collection = q.collection;
    mo.elapsedSeconds = &out.analyzeTime;
    disk->Analyze(*rows, mo, &out.match);
    if (q.work.cache)
        q.work.cache->SaveIfPending();
    out.checkTime = out.csvLoadTime + out.filesLoadTime + out.analyzeTime;

    // Files that could not be read: named in the log, counted apart in the
    // report, and held back from the fix and rename passes below (they are
    // neither found nor strangers).
    std::unordered_map<std::string, const CFileInfo*> unreadAt;  // place, without case
    for (auto& e : *disk)
        if (e->m_bCrcFailed) {
            ++out.unreadable;
            unreadAt.emplace(UpperAnsi(e->GetFullPath()), e.get());
            fail("Could not read " + e->GetFullPath() + " (" + e->m_strReadError + ") - left where it is");
        }
    // A row whose place holds such a file of its size: its file is there,
    // unread: neither found nor missing. So is a row whose place holds an
    // entry the system would not let the scan look at (its size unknown),
    // or lies below one (it may be a folder).
    std::unordered_map<std::string, bool> unlooked;  // place, without case
    for (const ScanResult::UnreadableFile& f : scanned.unreadableFiles)
        unlooked.emplace(UpperAnsi(f.path), true);
    const auto placeUnlooked = [&unlooked](std::string place) {
        for (;;) {
            if (unlooked.count(place))
                return true;
            const size_t cut = place.find_last_of('\\');
            if (cut == std::string::npos || cut == 0)
                return false;
            place.resize(cut);
        }
    };
    if (!unreadAt.empty()) {
        for (auto& r : *rows) {
            if (r->HasMatches() || !IsSafeRowPath(r->m_strFolder, r->m_strName))
                continue;
            const std::string place = UpperAnsi(JoinFolderPath(q.folder, r->m_strFolder) + r->m_strName);
            auto it = unreadAt.find(place);
            r->m_bPlaceUnreadable =
                (it != unreadAt.end() && it->second->m_nSize == r->m_nSize) || (!unlooked.empty() && placeUnlooked(place));
        }
        rows->CalcTotals();
    }

    // Putting the folder in order, before the report, so that the report and
    // the counts tell where the files are afterwards. Never with a CSV that
    // has broken rows (its unread rows would make listed files look like
    // strangers).
    const bool fix = q.fix && out.csv.brokenRows == 0 && q.work.Processing();
    if (fix) {
        text("Cleaning collection");
        // What killed runs of the program left, in the folder and in its
        // folder for removed files: only what it proves its own (never by a
        // name alone), and nothing in a folder it may not sweep.
        if (q.guard.MaySweep()) {
            for (const std::string& leftover : scanned.ownTemporaries) {
                std::string native;
                if (plat::ToNative(leftover, native) && plat::RemoveOwnLeftover(native)) {
                    ++out.leftoversRemoved;
                    AddLogLine("Removed a temporary file left by an interrupted run: " + leftover, q.collection);
                }
            }
            if (const std::string removed = plat::NativePath(StripTrailingBackslashes(q.setAsideFolder));
                !q.setAsideFolder.empty() && !removed.empty())
                out.leftoversRemoved += plat::RemoveOwnLeftovers(removed, true);
        }
        std::vector<std::unique_ptr<CFileInfo>> unread;
        for (size_t i = 0; i < disk->GetCount();) {
            CFileInfo* e = disk->GetAt(i);
            if (e->m_bCrcFailed)
                unread.push_back(disk->Take(e));
            else
                ++i;
        }
        FixOptions fo;
        fo.collectionFolder = q.folder;
        fo.setAsideFolder = q.setAsideFolder;
        fo.collection = q.collection;
        fo.freeSpaceKB = q.freeSpaceKB;
        fo.guard = &q.guard;
        fo.guardAgain = q.guardAgain;
        fo.known = q.known.get();
        fo.ownFiles = {q.csvPath, q.reportPath};
        if (!q.guard.MaySweep())
            fail(q.collection + ": nothing is set aside or moved out of protected folders - " +
                 StripTrailingBackslashes(q.guard.folder) + " " + q.guard.Reason());
        if (q.setAsideFolder.empty()) {
            fail("No folder for removed files - " + q.collection + " is not cleaned");
        } else {
            // Rows and files in folder and name order, as the lists are read.
            rows->Sort(CompareByFolderThenName);
            disk->Sort(CompareByFolderThenName);
            out.fix = rows->FixFileLocations(*disk, fo);
            out.fixRan = true;
            rows->CalcTotals();  // rows that do not hold their file now are missing
            if (out.fix.roomFull)
                fail("Drive for removed files is full - Collection is not cleaned completely");
            if (out.fix.failed > 0)
                fail(std::to_string(out.fix.failed) +
                     " file(s) could not be put in place or set aside - Collection is not cleaned completely");
        }
        for (auto& e : unread)  // back for the report's count and listing
            disk->Add(std::move(e));
    }
    out.found = rows->m_nFound;
    out.missing = rows->m_nMissing;
    out.unreadableRows = rows->m_nUnreadable;
    out.foundBytes = rows->m_nFoundBytes;
    out.totalBytes = rows->m_nTotalBytes;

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
    std::string reportOut = WrittenOutOfCollection(q, q.reportPath, "report");
    const std::string missingOut = WrittenOutOfCollection(q, q.missingBase, "list of missing files");
    if (!reportOut.empty()) {
        fail(reportOut);
    } else if (!q.reportPath.empty() && q.work.Processing()) {
        // Asked of the files as they are now, while the record names them.
        const auto write = [&] {
            reportOut = WrittenOverKnown(q, *rows, q.reportPath, FileRole::Report);
            if (reportOut.empty())
                out.reportWritten = rows->WriteCheckReport(q.reportPath, *disk, q.trigger, rc, &out.missLeech, &error);
        };
        if (q.reportAsShown)
            q.reportAsShown(write);
        else
            write();
        if (!reportOut.empty())
            fail(reportOut);
        else if (!out.reportWritten && !error.empty())
            fail(error);
    }
    if (!missingOut.empty()) {
        fail(missingOut);
    } else if (!q.missingBase.empty() && q.work.Processing()) {
        const auto refused = [&q, &rows](const std::string& path) {
            return WrittenOverKnown(q, *rows, path, FileRole::MissingList);
        };
        if (!rows->WriteMissingCSV(q.missingBase, &out.missingListPath, &error, refused))
            fail(error);
    }

    // Letter case of the names, when asked.
    if (fix && q.renameMode != 0 && q.work.Processing()) {
        if (q.work.cache)
            q.work.cache->SaveIfPending();
        int mode = q.renameMode;
        text(mode == 2 || mode == 5   ? "Renaming files to upper case"
             : mode == 3 || mode == 6 ? "Renaming files to lower case"
                                      : "Renaming files to match CSV");
        disk->MatchAndRename(*rows, q.folder, mode, q.collection, &q.guard);
    }
    out.stopped = !q.work.Processing();
    out.filesRead = GetFilesReadCount() - readBefore;
    if (q.keepLists) {
        out.rows = std::move(rows);
        out.disk = std::move(disk);
    }
    return out;
}
