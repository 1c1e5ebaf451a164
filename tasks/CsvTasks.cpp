#include "tasks/CsvTasks.h"

#include "filelists/ChecksumCache.h"
#include "filelists/CommentCache.h"
#include "filelists/FileList.h"
#include "filelists/ListMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/RecordGone.h"
#include "model/RecordFileDoor.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/NewCsv.h"
#include "model/NimbarCheckDoc.h"
#include "model/SweepGuard.h"
#include "platform/ProfileIni.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "tasks/CheckTask.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

void ProgressText(const std::string& collection, const char* text)
{
    ListsSendProgress(PROG_TEXT, 0, collection, text);
}

// "EXT : n  -  EXT : n ..." of the files of the list.
std::string ExtensionText(const CFileList& files)
{
    std::vector<std::string> pairs;
    files.CountExtensions(pairs);
    std::string text;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (!text.empty()) text += "  -  ";
        text += pairs[i] + " : " + pairs[i + 1];
    }
    return text;
}

// A CSV is written whole in a folder of its own below the private temporary
// folder; only the finished file is then given its place.
class TempCsvFolder {
public:
    TempCsvFolder()
    {
        static std::atomic<int> counter{0};
        const std::string base = GetPrivateTempFolder();
        if (base.empty()) return;
        folder_ = base + "MakeCSV" + std::to_string(counter++) + "\\";
        if (!plat::CreateDirectories(folder_)) folder_.clear();
    }
    ~TempCsvFolder()
    {
        if (folder_.empty()) return;
        std::vector<plat::DirEntry> left;
        plat::ListDirectory(folder_, left);
        for (const auto& e : left) plat::DeleteFile(folder_ + e.name);
        plat::RemoveDirectory(folder_);
    }
    const std::string& Path() const { return folder_; }

private:
    std::string folder_;
};

// Writes the list as "<title><tag>_<count>.csv" in the temporary folder;
// the written file's path, or "" with `error`.
std::string WriteCsv(CFileList& files, const TempCsvFolder& temp, const std::string& fileName, MakeCsvOptions options,
                     uint64_t& totalBytes, std::string& alert, std::string& error)
{
    if (temp.Path().empty()) {
        error = "no temporary folder";
        return {};
    }
    options.csvPath = temp.Path() + fileName;
    std::string why;
    const std::string written = files.MakeCSV(options, totalBytes, alert, &why);
    if (!why.empty() || !plat::IsRegularFile(written)) {
        error = why.empty() ? "the CSV was not written" : why;
        return {};
    }
    return written;
}

// The file of the old CSV the comments come from: rows with a comment go
// into the comment cache.
void KeepOldComments(TxtCache& comments, const std::string& csvPath)
{
    CFileList old;
    if (csvPath.empty() || !old.LoadCSVWithComments(csvPath)) return;
    for (const auto& row : old)
        if (!row->m_strComment.empty())
            comments.Add(std::make_unique<ftxt>(row->m_strFolder, row->m_strName, static_cast<int64_t>(row->m_nSize),
                                                row->m_nCRC, row->m_strComment));
}

// The scan of a folder a CSV is made of; false (with a red log line) when a
// part of it could not be listed. Only the collection's own files: another
// collection's folder in it (however it is reached), a protected folder a
// mount puts below it, the program's own folders and a Trash are not
// entered, and a line names each other collection's folder left out.
bool ScanWhole(CFileList& files, const std::string& folder, const std::string& collection)
{
    ScanOptions scan;
    scan.folder = folder;
    SweepGuard guard;
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) guard = doc->GetSweepGuard(folder, collection);
    for (const ProtectedFolder* p : WalkOwnFilesOnly(scan, guard))
        AddLogLine(collection + ": " + p->what + " (" + p->folder + ") lies in its folder - its files are not in " +
                       collection + "'s CSV",
                   collection);
    const ScanResult r = files.LoadFiles(scan);
    // A file that cannot be looked at is there all the same: a list made
    // without it would leave it out.
    if (r.Complete() && !r.unreadableFiles.empty()) {
        AddLogLine(MakeRedText("No CSV made for " + folder + ": " + r.unreadableFiles.front().path + " " +
                               r.unreadableFiles.front().why),
                   collection);
        return false;
    }
    if (r.Complete()) return true;
    AddLogLine(MakeRedText("No CSV made for " + folder + ": the folder " + r.unreadableFolders.front() +
                           " cannot be read"),
               collection);
    return false;
}

void SplitPatterns(const std::string& text, std::vector<std::string>& out)
{
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(';', start);
        std::string p = TrimBlanks(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!p.empty()) out.push_back(UpperAnsi(p));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace

namespace {
// What CSV making reads of its record, copied under the record's lock as it starts.
struct MadeRecord {
    std::string path, workPath, csvPath, stateTag;
    bool readOnly = false;
    CsvOwner owner;  // its CSV path the default one when the record has none
    ListOwnerPlace place;  // the record's section and list in its trigger file

    static MadeRecord Of(const CCollectionInfo& c)
    {
        MadeRecord r;
        r.path = c.GetPath();
        r.workPath = c.GetWorkPath();
        r.csvPath = c.GetCSVName();
        r.stateTag = c.PeekCSVStateTag();
        r.readOnly = c.readOnly;
        r.owner = CsvOwner::Of(c);
        r.owner.csvPath = DefaultCSVNameOf(c);
        r.place = ReadListOwnerPlace(r.owner);
        return r;
    }
    static MadeRecord Take(const CCollectionInfo& c)
    {
        RecordLock lock = c.LockRecord();
        return Of(c);
    }
};
}  // namespace

int DoMakeCSV(TaskContext& task, CCollectionInfo* c)
{
    const auto started = std::chrono::steady_clock::now();
    const MadeRecord record = c && task.Processing() ? MadeRecord::Take(*c) : MadeRecord{};
    if (!c || !task.Processing() || !plat::IsDirectory(record.workPath)) {
        AddLogLine(c ? "Path for " + c->GetName() + " does not exist" : std::string("Path does not exist"),
                   c ? c->GetName() : std::string());
        return 1;
    }
    const std::string name = c->GetName();
    CNimbarCheckDoc* doc = GetNimbarDoc();

    ListsSendProgress(PROG_START, 0, name);
    ProgressText(name, "Loading cache");
    task.SetCache(PrepareChecksumCache(*c, false, "_CSV.cac"));

    // The comments of the list being replaced, by size and CRC-32; without a
    // checksum cache the new list has none.
    std::unique_ptr<TxtCache> comments;
    if (task.Cache() && doc) {
        comments = std::make_unique<TxtCache>();
        comments->Load(doc->GetCacheFolder() + "TxtCache.tac");
        KeepOldComments(*comments, record.csvPath);
    }

    ProgressText(name, "Loading files");
    CFileList files(task.Work());
    const bool scanned = task.Processing() && ScanWhole(files, record.path, name);

    if (scanned && task.Processing()) {
        ProgressText(name, "Making CSV");
        // The new list's name and folder: the collection's CSV path, or its
        // default one when it has none. The record is given that name only
        // by the placing, once the list is there: a record named anew by the
        // script meanwhile never names a list that was not made.
        const std::string current = record.owner.csvPath;
        MakeCsvOptions o;
        o.stateTag = record.stateTag;
        o.collection = name;
        if (comments)
            o.comment = [&comments, &files](const CFileInfo& e) {
                return comments->Lookup(e.GetRelativeFolder(files.m_strBaseFolder), e.m_strName,
                                        static_cast<int64_t>(e.m_nSize), e.m_nCRC);
            };
        TempCsvFolder temp;
        uint64_t totalBytes = 0;
        std::string alert, error;
        const std::string fileName = current.empty() ? MakeValidFileName(name) + ".csv" : GetFileNamePart(current);
        const std::string written =
            task.Processing() ? WriteCsv(files, temp, fileName, o, totalBytes, alert, error) : std::string();
        // The new list becomes the collection's CSV; the old one goes to
        // OldCSV. The record takes it on the window thread.
        // Not while the script, meanwhile, removed or renamed the record's
        // section or named another list in it: the old list stays where it
        // is and the new one goes with the program's temporary folder.
        // Both are asked of the trigger files under their folder's lock,
        // which the placing holds until the record names its new list.
        PlacedCsv placed;
        std::string changed;
        const auto place = [&] {
            changed = ScriptChangedListOwner(record.owner, record.place);
            const std::string line = "No new CSV placed for " + name + ", nothing moved to OldCSV: " + changed;
            if (!changed.empty() && !ReadListOwnerPlace(record.owner).section)
                SayRecordGoneOrAway(record.owner.triggerFile, record.owner.section,
                                    "No new CSV placed for " + name + ", nothing moved to OldCSV: its trigger file " +
                                        record.owner.triggerFile + " is away or being written",
                                    line);  // gone: and the triggers are read again
            else if (!changed.empty())
                AddLogLine(MakeRedText(line), name), ReadRowsAgain();  // the row shows what the file names
            else
                placed = PlaceNewCSV(record.owner, written);
        };
        if (!written.empty())
            WaitForRecordsFile(record.owner.triggerFile, record.owner.section);
        if (!written.empty() &&
            !(record.owner.triggerFile.empty() ? (place(), true)
                                               : plat::WithProfileFolderLock(record.owner.triggerFile, place))) {
            changed = FolderLockRefusal(record.owner.triggerFile);
            AddLogLine(MakeRedText("No new CSV placed for " + name + ": " + changed), name);
        }
        // A list the same as the CSV took its place: the record keeps its CSV.
        const std::string csvNow = placed.identical ? current : placed.path;
        const bool assigned = !csvNow.empty() && plat::IsRegularFile(csvNow);
        if (!assigned) {
            if (changed.empty())
                AddLogLine(MakeRedText("No new CSV for " + name + (error.empty() ? std::string() : " - " + error)), name);
        } else {
            if (CRC32Cache* cache = task.Cache()) cache->SaveIfPending();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::string details = ExtensionText(files);
            if (!alert.empty()) details += (details.empty() ? "" : "\n") + alert;
            LogNewCSV(name, csvNow, static_cast<int64_t>(totalBytes), details, seconds);
            NotifyNewLog(name);
            // The record takes the new list once the task has read it (taking
            // it may move it into the CSV folder), before the counts follow.
            if (!placed.path.empty())
                PostToRecord(*c, [placed](CCollectionInfo& r) { TakePlacedCSV(r, placed, true); });
            const std::string& folder = record.path;
            // A collection marked ReadOnly keeps its folder as it is, empty
            // sub-folders too.
            if (task.Processing() && !record.readOnly && !acc::IsOnCdRomDrive(folder))
                TidyEmptyFolders(folder, name, {.logSkippedNames = false});  // the listing named what it skipped
            const int n = static_cast<int>(files.GetCount());
            if (task.Processing()) {
                PostToRecord(*c, [n, counts = task.Processing()](CCollectionInfo& x) {
                    x.SetVerified(n);
                    if (!counts) return;
                    x.SetCount(n);
                    x.SetVerifiedSize(x.GetCSVContentSize());
                });
            }
        }
    }

    ProgressText(name, "Cleaning up");
    files.RemoveAll();
    files.SetWork(task.WorkWithoutCache());
    comments.reset();
    task.SetCache(nullptr);
    ListsSendProgress(PROG_END, 0, name);
    return 1;
}

unsigned DoMakeCSVInvoke(TaskContext& task, CMakeCSVRequest& request)
{
    CCollectionInfo* c = request.collection.get();
    DoMakeCSV(task, c);
    // The check reads the new CSV once the record has taken it: it is queued
    // directly behind, from the window thread after the record's changes.
    if (c && task.Processing()) {
        CheckRequest check;
        check.name = c->GetName();
        check.collection = request.collection;
        check.place = 1;
        check.logSummary = false;
        PostToViewThread([check] { QueueCheck(check); });
    }
    return 1;
}

void QueueMakeCSV(const std::shared_ptr<CCollectionInfo>& c)
{
    if (!c) return;
    auto request = std::make_unique<CMakeCSVRequest>();
    request->collection = c;
    _AfxBeginThread(MakeTask(DoMakeCSVInvoke, std::move(request)), "Make CSV for " + c->GetName());
}

unsigned DoMakeSingleCSV(TaskContext& task, CMakeSingleCSVRequest& request)
{
    const std::string folder = AddTrailingBackslash(request.input);
    CFileList files(task.WorkWithoutCache());  // every CRC-32 is read from the file
    const bool scanned = ScanWhole(files, folder, {});

    std::vector<std::string> patterns;
    SplitPatterns(request.exclude, patterns);
    for (const std::string& p : patterns) {
        std::vector<CFileInfo*> out;
        for (const auto& e : files)
            if (MatchesWildcardNoCase(p, UpperAnsi(e->m_strName))) out.push_back(e.get());
        for (CFileInfo* e : out) files.Remove(e);
    }
    const std::string excluding = request.exclude.empty() ? std::string() : " (Excluding " + MakeRedText(request.exclude) + ")";

    if (!scanned) {
        NotifyNewLog();
    } else if (!task.Processing() || files.IsEmpty()) {
        AddLogLine("No files found in " + folder + excluding);
    } else {
        AddLogLine("Calculating CRC32 for " + std::to_string(files.GetCount()) + " files in " + folder + excluding);
        ListsSendProgress(PROG_TEXT, 0, {}, "Making CSV");
        // The output in either form: "M:\Lists\a.csv" or "/home/me/lists/a.csv".
        const size_t cut = request.output.find_last_of("\\/");
        const std::string outFolder = cut == std::string::npos ? std::string() : request.output.substr(0, cut + 1);
        const std::string outName = cut == std::string::npos ? request.output : request.output.substr(cut + 1);
        TempCsvFolder temp;
        uint64_t totalBytes = 0;
        std::string alert, error, placed;
        const std::string written = outFolder.empty() || outName.empty()
                                        ? std::string()
                                        : WriteCsv(files, temp, outName, {}, totalBytes, alert, error);
        if (outFolder.empty()) error = "no folder given for the CSV: " + request.output;
        // The place typed is asked of the door (never into a collection's
        // folder, nor the program's, the script's or the IRC client's files),
        // and never over a file that lies there: a clash gets a free name.
        if (!written.empty() && !PassOutputDoor(outFolder + GetFileNamePart(written), {},
                                                "No CSV made for " + folder, false)) {
            error = "it is not placed in " + outFolder;
        } else if (!written.empty()) {
            const plat::FileOpResult m = plat::CarefulMove(written, outFolder + GetFileNamePart(written));
            if (m.ok || (m.sourceLeft && !m.destination.empty())) placed = m.destination;
            else error = m.error;
            // Whole at its place, the one written could not leave: said.
            if (!m.ok && !placed.empty()) AddLogLine(MakeRedText(m.error));
        }
        if (placed.empty()) {
            AddLogLine(MakeRedText("No CSV made for " + folder + " - " + error));
        } else {
            GetLogList().AddText("Created new csv for " + folder + "*.* - New file: " + placed);
            char line[256];
            const double mb = double(totalBytes) / 1048576.0, gb = double(totalBytes) / 1073741824.0;
            if (totalBytes > 1000000000)
                std::snprintf(line, sizeof line, "CSV size. %llu bytes (%2.2lfMB/%2.2lfGB)",
                              static_cast<unsigned long long>(totalBytes), mb, gb);
            else
                std::snprintf(line, sizeof line, "CSV size. %llu bytes (%2.2lfMB)",
                              static_cast<unsigned long long>(totalBytes), mb);
            GetLogList().AddText(line);
            std::vector<std::string> lines;
            SplitTextIntoLines(lines, ExtensionText(files));
            if (!alert.empty()) SplitTextIntoLines(lines, alert);
            for (const std::string& l : lines) GetLogList().AddText(l);
            NotifyNewLog();
        }
    }
    return 1;
}

void QueueMakeSingleCSV(std::unique_ptr<CMakeSingleCSVRequest> request)
{
    if (!request) return;
    const std::string title = "Make CSV for directory " + request->input;
    // The queue entry owns the request: it goes with the entry, run or dropped.
    _AfxBeginThread(MakeTask(DoMakeSingleCSV, std::move(request)), title);
}
