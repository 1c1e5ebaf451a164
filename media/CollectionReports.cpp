/*
 * Builds the HTML page and the CSV list of collections and saves them where the user chooses. A
 * task body takes a snapshot of the document's collections with TakeReportRows, and
 * RunCollectionReport then asks for the file, measures CSV sizes if the page needs them, builds
 * the whole text in memory and saves it. The page and list builders work on rows alone and take no
 * record locks. IsListed and IsCompleteAndFinal decide which rows appear and which ones count, so
 * measuring, totals and the CSV list must keep using the same two tests.
 */
#include "media/CollectionReports.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "media/ListExport.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"
#include "platform/Process.h"
#include "tasks/MaintenanceJobs.h"
#include "tasks/TaskContext.h"

namespace {

constexpr int64_t kBigCollectionBytes = 2000000000;  // above: weighs 6 in the weighted share
constexpr int kBigCollectionWeight = 6;

// The fixed parts of the page. The head ends in "Updated &nbsp;-&nbsp; ",
// after which the time is written.
const char kHead[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<title>Collections</title>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
    "<style type=\"text/css\">\r\n"
    "BODY { color: #333333; font-family: Verdana; font-size: 6pt; font-weight: bold;\r\n"
    "  scrollbar-face-color: #CCCCFF; scrollbar-arrow-color: #333333; scrollbar-track-color: #FCFAE3; }\r\n"
    "PRE { font-family: Verdana; font-size: xx-small; }\r\n"
    "TD { font-family: Verdana; font-size: 7pt; font-weight: normal; }\r\n"
    "A:link, A:visited { color: #333333; text-decoration: none; }\r\n"
    "A:hover { color: #CC0033; }\r\n"
    ".FC, .FI, .FO { background-color: #CCFFCC; }\r\n"
    ".RC, .RI, .RO { background-color: #CCFFFF; }\r\n"
    ".PC, .PI, .PO { background-color: #CCCCFF; }\r\n"
    ".OC, .OI, .OO { background-color: #CCCCCC; }\r\n"
    ".FC, .RC, .PC, .OC { color: #009933; }\r\n"
    ".FI, .RI, .PI, .OI { color: #FF6633; }\r\n"
    ".FO, .RO, .PO, .OO { color: #CC0033; }\r\n"
    "</style>\r\n"
    "</head>\r\n"
    "<body bgcolor=\"#FCFAE3\">\r\n"
    "<table width=\"800\" align=\"center\">\r\n"
    "<tr><td align=\"center\"><font size=\"+2\" color=\"#000099\">Collections</font></td></tr>\r\n"
    "<tr><td>\r\n"
    "<div align=\"center\"><font size=\"1\">Updated &nbsp;-&nbsp; ";

// Closes the font and div that kHead leaves open around the time, then opens the collection table,
// which kLegend closes. The three parts only fit together in this order.
const char kTableHead[] =
    "</font></div>\r\n"
    "<hr>\r\n"
    "<table align=\"center\" width=\"99%\" cellspacing=\"1\" cellpadding=\"5\">\r\n"
    "<tr bgcolor=\"#9999CC\"><td>Collection</td><td>Trigger</td><td>Count</td><td>Status *</td>"
    "<td>CSV</td><td>CD</td></tr>\r\n"
    "<tr><td colspan=\"6\" height=\"7pt\"></td></tr>\r\n";

const char kLegend[] =
    "<tr><td colspan=\"5\"></td></tr>\r\n"
    "</table>\r\n"
    "<br>\r\n"
    "<table align=\"center\" cellspacing=\"1\" cellpadding=\"5\">\r\n"
    "<tr>\r\n"
    "<td bgcolor=\"#CCFFCC\">F = Final</td>\r\n"
    "<td bgcolor=\"#CCFFFF\">R = Re-Burn</td>\r\n"
    "<td bgcolor=\"#CCCCFF\">P = Pre-Final</td>\r\n"
    "<td bgcolor=\"#CCCCCC\">O = Ongoing</td>\r\n"
    "<td><font color=\"#009933\">C = Complete</font></td>\r\n"
    "<td><font color=\"#009933\">B = Burned</font></td>\r\n"
    "<td><font color=\"#FF6633\">I = Incomplete</font></td>\r\n"
    "<td><font color=\"#CC0033\">S = Overcount</font></td>\r\n"
    "</tr>\r\n"
    "</table>";

// Each character is replaced in a single pass, so the ampersand of an inserted entity is not
// escaped again: "A&B" becomes "A&amp;B". Other bytes, accented letters among them, go through
// unchanged.
std::string Html(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Collections not set up or not loaded appear in neither report and are not measured.
bool IsListed(const ReportRow& c)
{
    return c.state != COLL_NOT_SET_UP && c.state != COLL_NOT_LOADED;
}

bool IsCompleteAndFinal(const ReportRow& c)
{
    return c.complete && c.isFinal;
}

char KindLetter(const ReportRow& c)
{
    // The flags may overlap, so the order decides: a re-burn that is also final gives R, not F. O
    // is left when none of the three is set.
    return c.isReburn ? 'R' : c.isFinal ? 'F' : c.isPreFinal ? 'P' : 'O';
}

std::string HtmlRow(const ReportRow& c)
{
    const char kind = KindLetter(c);
    const bool matched = c.complete;
    const bool burned = c.burned;
    std::string status(1, kind);
    status += matched ? ",C" : ",I";
    if (burned)
        status += ",B";
    status += c.state == COLL_OFFLINE ? ",Offline" : ",Online";
    // The class joins the kind with C or I: a complete final collection gets FC, where the styles
    // in kHead take the background from F and the text colour from C. If it is also burned and
    // offline, its status cell reads "F,C,B,Offline".
    std::string row = "<tr class=\"" + std::string(1, kind) + (matched ? "C" : "I") + "\">";
    for (const std::string& cell : {c.displayName, c.name, std::to_string(c.count), status,
                                    GetFileNameFromPath(c.csvPath), burned ? c.cdName : std::string()})
        row += "<td>" + Html(cell) + "</td>";
    return row + "</tr>\r\n";
}

std::string ReadLastPath(const char* key)
{
    return plat::ProfileGetString("Path", key, "", GetSettingsIniPath()).substr(0, 259);
}

bool SaveAndOpen(const std::string& path, const std::string& text, const char* key,
                 const std::function<bool(const std::string&)>& open)
{
    std::string why;
    if (!plat::ReplaceFileAtomic(path, text, &why)) {
        AddLogLine(MakeRedText("Cannot write the report " + path + (why.empty() ? "" : ": " + why)));
        return false;
    }
    // The path is remembered only once the file exists, so a failed save leaves the earlier
    // proposal in the settings.
    WriteIniString("Path", key, path, GetSettingsIniPath());
    // What the opener returns is not looked at; true from here means that the file was written.
    if (open)
        open(path);
    return true;
}

}  // namespace

namespace {
// Must run with the record's lock held, since it reads many fields that have to belong together.
// The record pointer is left for TakeReportRows to set.
ReportRow RowOf(const CCollectionInfo& c)
{
    ReportRow r;
    r.displayName = c.displayName;
    r.name = c.GetName();
    r.csvPath = c.GetCSVName();
    r.state = c.state;
    r.count = c.count;
    r.complete = c.IsComplete();
    r.isFinal = c.isFinal;
    r.isReburn = c.isReburn;
    r.isPreFinal = c.isPreFinal;
    r.burned = c.PeekBurned();
    // The label is read just for rows that can print it: the page shows it for burned collections,
    // the CSV list for complete and final ones. Elsewhere cdName stays empty.
    if (IsListed(r) && (r.burned || IsCompleteAndFinal(r)))
        r.cdName = c.PeekCDName();
    r.csvSize = c.csvSize;
    return r;
}
}  // namespace

std::vector<ReportRow> TakeReportRows(const std::vector<CollectionPtr>& collections)
{
    std::vector<ReportRow> rows;
    rows.reserve(collections.size());
    for (const CollectionPtr& c : collections) {
        // Null entries are dropped, so there can be fewer rows than collections.
        if (!c)
            continue;
        {
            // One record is locked at a time and released before the next. Each row is consistent
            // in itself, but the rows together are not a picture of a single moment.
            RecordLock lock = c->LockRecord();
            rows.push_back(RowOf(*c));
        }
        rows.back().record = c;
    }
    return rows;
}

std::vector<ReportRow> SortForReport(std::vector<ReportRow> rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) {
        return plat::UpperCp1252(a.displayName) < plat::UpperCp1252(b.displayName);
    });
    return rows;
}

std::string BackupPercentText(double part, double whole)
{
    // The base is 0 when no listed collection is complete and final, and for the size share also
    // when their CSVs add up to 0 bytes.
    if (whole == 0)
        return "n/a";
    char text[64];
    // One decimal is kept: 2 of 3 gives "66.7%".
    std::snprintf(text, sizeof text, "%.1f%%", static_cast<double>(static_cast<float>(part / whole * 100)));
    return text;
}

// Lists the collections and gathers three backup shares on the way. Take three complete final ones
// of 3, 1 and 1 GB, the first two burned: by number 2 of 3 is 66.7%, by weight 7 of 8 is 87.5%, by
// size 4 of 5 is 80.0%.
std::string MakeHtmlReport(const std::vector<ReportRow>& collections, const std::string& updated)
{
    std::string page = kHead + Html(updated) + kTableHead + "\r\n";
    int rows = 0;
    int64_t totalCount = 0;
    double complete = 0, completeWeight = 0, completeSize = 0;
    double burned = 0, burnedWeight = 0, burnedSize = 0;
    for (const ReportRow& c : SortForReport(collections)) {
        if (!IsListed(c))
            continue;
        page += HtmlRow(c);
        ++rows;
        totalCount += c.count;
        // The table and the TOTAL line take in each listed collection; the backup figures below
        // take only those both complete and final.
        if (!IsCompleteAndFinal(c))
            continue;
        // A size still unmeasured is -1; it counts as 0 bytes and weight 1, so it cannot pull the
        // sums down.
        const int64_t size = std::max<int64_t>(c.csvSize, 0);
        // The limit itself is still small: 2000000000 bytes weigh 1, one byte more weighs 6.
        const int weight = size > kBigCollectionBytes ? kBigCollectionWeight : 1;
        complete += 1;
        completeWeight += weight;
        completeSize += static_cast<double>(size);
        // The burned sums are a subset of the complete sums, so no share can pass 100%.
        if (c.burned) {
            burned += 1;
            burnedWeight += weight;
            burnedSize += static_cast<double>(size);
        }
    }
    page += "<tr align=\"center\" ><td colspan=\"5\" height=\"7pt\"></td></tr>\r\n";
    page += "<tr><td>TOTAL</td><td>" + std::to_string(rows) + "</td><td>" + std::to_string(totalCount) +
            "</td><td></td><td></td></tr>\r\n";
    page += std::string(kLegend) + "\r\n";
    page += "<br><br><table><tr><td colspan=2><b>Backup status:</b></td></tr>"
            "<tr><td>Collection based</td><td>" +
            BackupPercentText(burned, complete) +
            "</td></tr><tr><td>Weighted Collection based</td><td>" + BackupPercentText(burnedWeight, completeWeight) +
            "</td></tr><tr><td>Size based</td><td>" + BackupPercentText(burnedSize, completeSize) +
            "</td></tr></table>\r\n";
    // Ends the outer table that kHead opened around the whole page, so it has to come after the
    // backup block.
    page += "</td></tr></table></body></html>\r\n";
    return page;
}

std::string MakeCsvReport(const std::vector<ReportRow>& collections)
{
    std::string text = "Name,Trigger,Count,Status,CDLabel,CSV,CD\r\n";
    for (const ReportRow& c : SortForReport(collections)) {
        if (!IsCompleteAndFinal(c) || !IsListed(c))
            continue;
        // Column order must match the heading line above. CDLabel carries the label even when the
        // collection is not marked burned, while the last column, CD, repeats it for burned ones
        // only.
        const std::vector<std::string> fields = {c.displayName,
                                                 c.name,
                                                 std::to_string(c.count),
                                                 c.state == COLL_ONLINE ? "Online" : "Offline",
                                                 c.cdName,
                                                 GetFileNameFromPath(c.csvPath),
                                                 c.burned ? c.cdName : std::string()};
        for (std::size_t i = 0; i < fields.size(); ++i)
            text += (i ? "," : "") + CsvField(fields[i]);
        text += "\r\n";
    }
    return text;
}

// The rows are a copy of its own, so measured sizes can be filled in here without changing the
// caller's rows.
bool RunCollectionReport(ReportKind kind, std::vector<ReportRow> rows,
                         const std::function<bool(const std::string& path)>& open,
                         const std::atomic<bool>* processing)
{
    const bool html = kind == ReportKind::Html;
    const char* key = html ? "LastSaveReport" : "LastSaveReportCSV";
    std::string proposed = ReadLastPath(key);
    if (html)
        proposed = TrimBlanks(proposed);
    CFileExportDialog dialog("Select file name", html ? "HTML Document (*.html)" : "CSV file (*.csv)",
                             proposed.empty() ? (html ? "Report.html" : "Report.csv") : proposed);
    // The file is asked for before anything is measured, so cancelling costs no reading of CSV
    // files.
    if (dialog.DoModal() != IDOK)
        return false;
    // Sizes go into the page's backup figures alone; the CSV list prints none and skips the
    // measuring.
    if (html)
        for (ReportRow& r : rows) {
            if (processing && !processing->load())
                return false;  // "Stop processing": no half-measured report is written
            // The test matches the one for the backup figures in MakeHtmlReport, so no CSV is read
            // whose size would go unused. A row without a record cannot be measured and keeps -1.
            if (r.csvSize == -1 && r.record && IsListed(r) && IsCompleteAndFinal(r))
                r.csvSize = MeasureCSVContentSize(*r.record, r.csvPath);
        }
    const std::string text = html ? MakeHtmlReport(rows, FormatLocalTime(std::time(nullptr), GetDateTimeFormat()))
                                  : MakeCsvReport(rows);
    return SaveAndOpen(dialog.GetPathName(), text, key, open);
}

namespace {

// The report of the program's document, from its collections as the task starts.
void ReportOfDocument(ReportKind kind, TaskContext& task, const ReportRequest& request)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc)
        return;
    std::vector<ReportRow> rows;
    // The rows are taken before the file dialog opens, so changes to names, counts or marks made
    // while it is open do not reach the report.
    rows = TakeReportRows(doc->TakeCollections());
    RunCollectionReport(kind, std::move(rows), request.open, &task.ProcessingFlag());
}

}  // namespace

// Ends with 0 whether the report was written, cancelled or stopped; the outcome is not passed on
// to the task's caller.
unsigned DoMakeHTMLRapport(TaskContext& task, ReportRequest& request)
{
    ReportOfDocument(ReportKind::Html, task, request);
    return 0;
}

unsigned DoMakeRapport(TaskContext& task, ReportRequest& request)
{
    ReportOfDocument(ReportKind::Csv, task, request);
    return 0;
}
