#pragma once
// The new-CSV check: every enabled repository site is asked, in priority
// order, for the CSVs changed since its last answered check (the backtrack
// query); every collection whose local CSV differs from the site's (by
// CRC-32, or by name when the CRC-32 agrees) gets the new-CSV mark. The
// marked collections that fetch their CSV themselves are then chosen for the
// CSV update task.
//
// The backtrack reply is outside input: a reply with "<HTML>" in any line
// (any case, after leading blanks) is rejected whole and the site's last
// check time stays; a line is read up to 1022 characters (a longer one is
// cut, taken, and ends the reading); a line of at most 20 characters without
// its leading blanks is ignored. The first line's time stamp becomes the
// site's last check time. A name from the reply becomes the new CSV's name
// only when it is one safe single name.
//
// Runs in the worker thread of its task; reaches the view only through the
// view sink's Send (codes of MSG_TICK_CSV: 8 before each site, 11 pass
// texts, 10 line count, 100 line number or 0, 9 marked count, 27 done).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

class TaskContext;

class CCollectionInfo;
class CNimbarCheckDoc;
class ViewSink;

// What was read from one backtrack reply file.
struct BacktrackReply {
    bool wrong = false;               // a line held "<HTML>"
    std::vector<std::string> lines;   // the kept lines, as read
};
// Reads while `processing` stays on.
BacktrackReply ReadBacktrackReply(const std::string& path, const std::atomic<bool>& processing);

// Matches one reply line (split at ",") with its collection; true when the
// collection was marked.
bool MatchNewCsvLine(CCollectionInfo& collection, const std::vector<std::string>& fields);

// The check over every enabled site of `sitesFile`; the number of
// collections marked in this run.
int GetLinks(CNimbarCheckDoc& doc, ViewSink* view, const std::string& sitesFile);
// Body of the task "Check for new CSVs": GetLinks on the program's document
// and view, then code 27, the new-log notice and MSG_NEXT_CSV. Answers 1.
unsigned GetAllLinks(TaskContext& task, void* unused);

// The marked collections whose new CSV is fetched without the user: not on
// a CD-ROM drive, loaded, not ignored, not burned, and either fetching
// CSVs automatically or not set up and marked for automatic setup.
std::vector<std::shared_ptr<CCollectionInfo>> CollectionsToFetch(CNimbarCheckDoc& doc);

// Queues "Get CSV for <name>" for every collection CollectionsToFetch
// chooses, as a leech when the collection updates itself (AutoUpdate).
// Called when a check has ended (code 9). False without a document.
bool StartAutoUpdate();
