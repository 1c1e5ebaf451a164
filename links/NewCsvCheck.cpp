/*
 * Asks the active repository sites which CSVs changed and marks collections whose local CSV
 * differs in checksum or name. The task body GetAllLinks calls GetLinks, which takes a snapshot of
 * the records and goes from site to site; CheckSite downloads a reply, reads its lines and matches
 * them. Marks are posted to the records instead of being written from the loop. StartAutoUpdate is
 * a separate step that queues downloads for collections with newCsvFound set.
 */
#include "links/NewCsvCheck.h"

#include "filelists/FileCrc.h"
#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "model/CsvSites.h"
#include "model/NimbarCheckDoc.h"
#include "platform/FileSystem.h"
#include "tasks/Scheduler.h"
#include "tasks/TaskQueue.h"
#include "tasks/UpdateTasks.h"
#include "tasks/ViewThread.h"

#include <cstdio>
#include <map>

namespace {

constexpr std::size_t kLineLimit = 1022;
constexpr std::size_t kShortLine = 20;

void Tick(ViewSink* view, uintptr_t code, intptr_t value = 0, const std::string& text = {})
{
    // The check also runs without a view; progress is then dropped.
    if (!view)
        return;
    ViewMessage m;
    m.msg = MSG_TICK_CSV;
    m.wParam = code;
    m.lParam = value;
    m.text = text;
    view->Post(m);
}

std::string WithoutLeadingBlanks(const std::string& s)
{
    std::size_t p = 0;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t'))
        ++p;
    return s.substr(p);
}

std::vector<std::string> SplitFields(const std::string& line)
{
    // Splits at every comma, with no quoting. Empty fields are kept, so "a,,b" gives three and the
    // later numbers do not shift.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t p = line.find(','); p != std::string::npos; p = line.find(',', start)) {
        fields.push_back(line.substr(start, p - start));
        start = p + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::string Field(const std::vector<std::string>& fields, std::size_t number)
{
    // Numbers count from 1 as in the reply. A field that a short line lacks reads as "", so
    // callers need no length check.
    return number >= 1 && number <= fields.size() ? fields[number - 1] : std::string();
}

// The CSV name of an address or path: its part after the last "\", through
// CsvNameFromUrl, upper-cased for comparing.
std::string CsvNameOf(const std::string& pathOrUrl)
{
    const std::size_t p = pathOrUrl.rfind('\\');
    return CsvNameFromUrl(p == std::string::npos ? pathOrUrl : pathOrUrl.substr(p + 1));
}

std::string LocalCrcText(const std::string& csvPath)
{
    // A CSV that cannot be read gives "00000000", which differs from any nonzero checksum of the
    // site and so leads to a mark.
    const FileCrcResult r = ComputeFileCrc32(csvPath);
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(r.ok() ? r.crc : 0));
    return text;
}

// What the match reads of a collection's record.
struct MatchedRecord {
    std::shared_ptr<CCollectionInfo> collection;
    bool mayMark = false;  // loaded, not ignored, not kept by the user, ready or set up on its own
    std::string csvPath;

    // Without `collection`, which the caller sets.
    static MatchedRecord Of(const CCollectionInfo& c)
    {
        MatchedRecord r;
        // The path is filled in even for a record that may not be marked.
        r.csvPath = c.GetCSVName();
        if (c.state == COLL_NOT_LOADED || c.ignore || !c.loaded || c.iOwnCsv)
            return r;
        // Ready needs both a folder and a CSV name; a collection not set up yet passes only
        // through auto-setup.
        const bool ready = !c.GetPath().empty() && !r.csvPath.empty();
        // An auto-setup answer not asked yet counts as yes: SetNewCSV asks
        // it on the window thread and drops the mark of one that is not.
        const bool autoSetup = c.autoSetup || c.autoSetupSetAnswer != 0;
        r.mayMark = ready || (c.state == COLL_NOT_SET_UP && autoSetup);
        return r;
    }
};
// The records by upper-case collection name.
using MatchedRecords = std::map<std::string, MatchedRecord>;

// Whether the reply line names another CSV than the record's; `newName` is
// the name kept for the mark (empty when it cannot be a file name).
bool NamesNewCsv(const MatchedRecord& r, const std::vector<std::string>& fields, std::string& newName)
{
    // Asked first because the checksum below reads the whole local CSV.
    if (!r.mayMark)
        return false;
    const std::string localCrc = LocalCrcText(r.csvPath);
    std::string remoteCrc = UpperAnsi(TrimBlanks(Field(fields, 7)));
    // Restores leading zeros a site leaves out: "1A2B3C" becomes "001A2B3C" and compares with the
    // eight digits of LocalCrcText. An empty field becomes eight zeros.
    if (remoteCrc.size() < 8)
        remoteCrc.insert(0, 8 - remoteCrc.size(), '0');
    const std::string remoteName = CsvNameOf(Field(fields, 3));
    // Both must agree, so the same content under another name still counts as new. Names differing
    // only in case are equal.
    if (localCrc == remoteCrc && UpperAnsi(CsvNameOf(r.csvPath)) == UpperAnsi(remoteName))
        return false;
    // A name that is refused still gives a mark, only without a name.
    newName = IsSafeSingleName(remoteName) ? remoteName : std::string();
    return true;
}

// One site: ask, read, match. The number of collections marked.
int CheckSite(const MatchedRecords& records, ViewSink* view, CCSVSites& sites)
{
    // A site without an address (the built-in one while none is set) is not asked.
    const CCSVSite* current = sites.GetSite(sites.currentIndex);
    if (!current || !HasQueryAddress(current->backtrackUrl))
        return 0;
    const std::string site = sites.GetCurrentName();
    Tick(view, 11, 0, "Checking for new CSVs on " + site + " (pass 1)");
    const std::string last = sites.GetLastTime();
    AddLogLine(MakeBlueText("Checking for CSVs newer than " + (last.empty() ? std::string("N/A") : last) + " on " +
                            site));

    std::string temp, error;
    // A failed download can leave a partial file behind, so it is deleted here too. The check then
    // goes on with the next site.
    if (!DownloadCsvToTemp(temp, view, sites.GetBacktrackURL(), error)) {
        if (!temp.empty())
            plat::DeleteFile(temp);
        Tick(view, 100, 0);
        AddLogLine(MakeBlueText("No response from " + site + " when trying to check for new CSVs (" + error + ")"));
        return 0;
    }
    const BacktrackReply reply = ReadBacktrackReply(temp, ProcessingEnabled);
    // The lines are in memory by now, so the file goes before the reply is judged and no later
    // return leaves it behind.
    plat::DeleteFile(temp);
    if (reply.wrong) {
        AddLogLine("Wrong file received from " + site + " when checking for new CSVs");
        return 0;
    }

    int marked = 0;
    Tick(view, 11, 0, "Checking for new CSVs (pass 2)");
    // Code 10 carries the number of lines; code 100 then carries the line at hand, counted from 1,
    // and 0 at the end.
    Tick(view, 10, intptr_t(reply.lines.size()));
    for (std::size_t i = 0; i < reply.lines.size(); ++i) {
        Tick(view, 100, intptr_t(i + 1));
        const std::vector<std::string> fields = SplitFields(reply.lines[i]);
        // Taken before the lookup, so the time is kept even when the first line names a collection
        // the user does not have.
        if (i == 0)
            sites.SetLastTime(Field(fields, 4));  // the site lists the newest change first
        // Field 1 is the collection's name, upper-cased to fit the keys of the map.
        const auto record = records.find(UpperAnsi(TrimBlanks(Field(fields, 1))));
        if (record == records.end())
            continue;
        // Tested just before the costly step, the checksum of the local file. Marks already posted
        // stay.
        if (!ProcessingEnabled.load())
            break;
        std::string newName;
        if (!NamesNewCsv(record->second, fields, newName))
            continue;
        // The mark reaches the record before the view hears that the check ended.
        PostToRecord(*record->second.collection,
                     [newName](CCollectionInfo& r) { r.SetNewCSV(true, newName); });
        // The snapshot does not change with a mark, so a collection that two sites report as new
        // adds 2 to the total.
        ++marked;
    }
    Tick(view, 100, 0);
    return marked;
}

}  // namespace

BacktrackReply ReadBacktrackReply(const std::string& path, const std::atomic<bool>& processing)
{
    BacktrackReply reply;
    std::FILE* f = plat::OpenStdioFile(path, "rb");
    // A file that cannot be opened reads as a reply without lines, not as a wrong one.
    if (!f)
        return reply;
    bool more = true;
    // Tested once per line; a stop returns the lines read so far.
    while (more && processing.load()) {
        std::string line;
        // The first character is read apart from the rest to tell the end of the file from an
        // empty line, which must not end the reading.
        int ch = std::fgetc(f);
        if (ch == EOF)
            break;
        for (; ch != EOF && ch != '\n'; ch = std::fgetc(f)) {
            // A line of exactly 1022 characters is still whole, since its line end stops the loop
            // first. The 1023rd character ends the reading, but the start kept so far goes through
            // the tests below.
            if (line.size() == kLineLimit) {
                more = false;  // an over-long line: its start is taken, the rest is not read
                break;
            }
            line += char(ch);
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Used for the tests only; the line is stored with its leading blanks.
        const std::string stripped = WithoutLeadingBlanks(line);
        // A web page in place of the list makes the whole reply wrong, so lines already collected
        // are dropped.
        if (UpperAnsi(stripped).find("<HTML>") != std::string::npos) {
            reply.wrong = true;
            reply.lines.clear();
            break;
        }
        // Only lines of 21 characters or more, leading blanks not counted, are taken as entries.
        if (stripped.size() > kShortLine)
            reply.lines.push_back(line);
    }
    std::fclose(f);
    return reply;
}

bool MatchNewCsvLine(CCollectionInfo& c, const std::vector<std::string>& fields)
{
    // The same test as in CheckSite for a single line, but the mark is set at once on the calling
    // thread. It takes no record lock itself.
    std::string newName;
    if (!NamesNewCsv(MatchedRecord::Of(c), fields, newName))
        return false;
    c.SetNewCSV(true, newName);
    return true;
}

int GetLinks(CNimbarCheckDoc& doc, ViewSink* view, const std::string& sitesFile)
{
    CCSVSites sites(sitesFile, false);
    if (!sites.hasActiveSite) {
        AddLogLine(MakeRedText("No active servers found. Please correct in Edit->Settings->Preferences->CSV Stuff"));
        return 0;
    }
    // The records as the check starts.
    MatchedRecords records;
    // Each record is locked only while it is copied, so no lock is held during the downloads. The
    // shared pointer keeps a collection alive if the document drops it meanwhile. The map's names
    // must be upper-case, as the lookup in CheckSite expects.
    for (const auto& [name, c] : doc.TakeCollectionMap()) {
        if (!c)
            continue;
        MatchedRecord r;
        {
            RecordLock lock = c->LockRecord();
            r = MatchedRecord::Of(*c);
        }
        r.collection = c;
        records.emplace(name, std::move(r));
    }
    int marked = 0;
    sites.startIndex = sites.currentIndex;
    Tick(view, 8);
    // A site that fails or sends a wrong reply adds 0 and does not stop the round.
    for (;;) {
        marked += CheckSite(records, view, sites);
        int next = 0;
        if (!sites.GetNextActiveIndex(next))
            break;
        sites.currentIndex = next;
        Tick(view, 8);
    }
    Tick(view, 9, marked);
    return marked;
}

unsigned GetAllLinks(TaskContext&, NewCsvCheckRequest&)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    ViewSink* view = GetViewSink();
    if (doc)
        GetLinks(*doc, view, doc->GetSettingsFolderPath() + "NB-csv-Reps.ini");
    // The closing messages and the counter below run even without a document, so the view hears of
    // the end and the scheduler is not left with a check counted as queued. The counter does not
    // go below zero.
    Tick(view, 27);
    NotifyNewLog();
    if (view) {
        ViewMessage m;
        m.msg = MSG_NEXT_CSV;
        view->Post(m);
    }
    // The scheduler may queue the next check.
    if (GetScheduler().newCsvChecksQueued > 0) --GetScheduler().newCsvChecksQueued;
    return 1;
}

bool StartAutoUpdate()
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return false;
    // Works on a list of its own, so queuing does not depend on the document's collection list
    // staying unchanged.
    for (const auto& c : CollectionsToFetch(*doc)) {
        // Ends the queuing but not the tasks already queued; the answer is still true.
        if (NoNewTasks) break;
        UpdateCsvOptions options;
        // The same setting goes into the task's options and the record's leechCheck. The record
        // lock is released before the task is queued.
        options.leech = c->autoUpdate;
        {
            RecordLock lock = c->LockRecord();
            c->leechCheck = c->autoUpdate;
        }
        QueueUpdateCSV(c, options, "Get CSV for " + c->GetName());
    }
    return true;
}

std::vector<std::shared_ptr<CCollectionInfo>> CollectionsToFetch(CNimbarCheckDoc& doc)
{
    std::vector<std::shared_ptr<CCollectionInfo>> chosen;
    for (const auto& c : doc.collections) {
        // A mark alone is not enough: collections on a CD-ROM drive, burned, ignored or not loaded
        // are passed over.
        if (!c || !c->newCsvFound || IsOnCdRomDrive(c->GetPath()) || c->state == COLL_NOT_LOADED || c->IsBurned() ||
            c->ignore || !c->loaded)
            continue;
        // A collection already set up is fetched only with autoGetCsv on; one not set up yet can
        // also qualify through auto-setup.
        if (c->autoGetCsv || ((c->state == COLL_NOT_SET_UP || c->state == COLL_NOT_LOADED) && c->IsAutoSetup()))
            chosen.push_back(c);
    }
    return chosen;
}
