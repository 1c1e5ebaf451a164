#pragma once
// The two reports over all collections, each a queued task: an HTML page
// ("Making report") and a CSV list of the complete ones ("Making report
// (spec)"). Each file is written whole (temporary file renamed into place);
// one that cannot be written gives a red log line and is neither stored nor
// opened.
#include <cstdint>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "model/CollectionInfo.h"

class TaskContext;

// What the reports read of one collection, taken under the record's lock as
// a report starts: the report is written from these, not from the records.
struct ReportRow {
    CollectionPtr record;  // receives the size of a CSV measured for the report
    std::string displayName, name, csvPath, cdName;
    int state = COLL_NOT_LOADED;
    int count = 0;
    bool complete = false, isFinal = false, isReburn = false, isPreFinal = false, burned = false;
    int64_t csvSize = -1;  // the CSV's byte total; -1 not measured yet
};
// The rows of the collections, each read under its record's lock (any thread).
std::vector<ReportRow> TakeReportRows(const std::vector<CollectionPtr>& collections);

// The rows in report order: by display name without case, equal names in
// the given order.
std::vector<ReportRow> SortForReport(std::vector<ReportRow> rows);

// The HTML page of the collections (sorted here); `updated` is the time text
// after "Updated". Windows-1252 text, CR LF line ends.
std::string MakeHtmlReport(const std::vector<ReportRow>& rows, const std::string& updated);
// The CSV list of the complete collections (sorted here), CR LF line ends.
std::string MakeCsvReport(const std::vector<ReportRow>& rows);

// One share of the backup summary: "12.5%", or "n/a" when the base is 0.
std::string BackupPercentText(double part, double whole);

enum class ReportKind { Html, Csv };
// The report task's steps over the rows taken; `open` shows the finished
// file (none: it is not shown). The HTML page's CSVs not measured yet are
// read here, once the file is chosen, until `processing` (the task's) goes
// off. False when cancelled, stopped or not written.
bool RunCollectionReport(ReportKind kind, std::vector<ReportRow> rows,
                         const std::function<bool(const std::string& path)>& open = {},
                         const std::atomic<bool>* processing = nullptr);

// The request of the two report tasks: what shows the finished file (the
// program passes the desktop's opener; none: it is not shown).
struct ReportRequest {
    std::function<bool(const std::string& path)> open;
};
// Task bodies ("Making report", "Making report (spec)"): the report of the
// program's document.
unsigned DoMakeHTMLRapport(TaskContext& task, ReportRequest& request);
unsigned DoMakeRapport(TaskContext& task, ReportRequest& request);
