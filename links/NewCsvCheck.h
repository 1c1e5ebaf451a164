#pragma once
// The new-CSV check: every enabled repository site is asked for the CSVs
// changed since its last answered check; collections whose CSV differs get
// the new-CSV mark. The reply is outside input: one with "<HTML>" in any line
// is rejected whole (the site's last check time stays), lines are cut at 1022
// characters, and a name becomes a file name only when it is one safe single
// name. Runs in its task's worker thread.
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
// The request of the task "Check for new CSVs": it takes no arguments.
struct NewCsvCheckRequest {};
// Body of the task "Check for new CSVs": GetLinks on the program's document
// and view, then code 27, the new-log notice and MSG_NEXT_CSV. Answers 1.
unsigned GetAllLinks(TaskContext& task, NewCsvCheckRequest& request);

// The marked collections whose new CSV is fetched without the user: not on
// a CD-ROM drive, loaded, not ignored, not burned, and either fetching
// CSVs automatically or not set up and marked for automatic setup.
std::vector<std::shared_ptr<CCollectionInfo>> CollectionsToFetch(CNimbarCheckDoc& doc);

// Queues "Get CSV for <name>" for every collection CollectionsToFetch
// chooses, as a leech when the collection updates itself (AutoUpdate).
// Called when a check has ended (code 9). False without a document.
bool StartAutoUpdate();
