#pragma once
// The two reports over all collections, each a queued task: an HTML page
// ("Making report") and a CSV list of the complete ones ("Making report
// (spec)"). Each file is written whole (temporary file renamed into place);
// one that cannot be written gives a red log line and is neither stored nor
// opened.
#include <functional>
#include <string>
#include <vector>

#include "model/CollectionInfo.h"

class TaskContext;

// The collections in report order: by display name without case, equal
// names in the given order.
std::vector<CollectionPtr> SortForReport(std::vector<CollectionPtr> collections);

// The HTML page of the collections (sorted here); `updated` is the time text
// after "Updated". Windows-1252 text, CR LF line ends.
std::string MakeHtmlReport(const std::vector<CollectionPtr>& collections, const std::string& updated);
// The CSV list of the complete collections (sorted here), CR LF line ends.
std::string MakeCsvReport(const std::vector<CollectionPtr>& collections);

// One share of the backup summary: "12.5%", or "n/a" when the base is 0.
std::string BackupPercentText(double part, double whole);

enum class ReportKind { Html, Csv };
// The report task's steps over the document's collections; `open` shows the
// finished file (the browser by default). False when cancelled or not written.
bool RunCollectionReport(ReportKind kind, const std::vector<CollectionPtr>& collections,
                         const std::function<bool(const std::string& path)>& open = {});

// The request of the two report tasks: they take no arguments.
struct ReportRequest {};
// Task bodies ("Making report", "Making report (spec)"): the report of the
// program's document.
unsigned DoMakeHTMLRapport(TaskContext& task, ReportRequest& request);
unsigned DoMakeRapport(TaskContext& task, ReportRequest& request);
