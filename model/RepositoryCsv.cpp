/*
 * Asks repository sites for a collection's CSV and places a newer or renamed one. A query leaves
 * the site's answer (address, CRC, row count) in a CTorvaleInfoCSVInfo, which is then weighed
 * against the local file; so Request must come before NeedsUpdate. If a fetch is due, the ZIP is
 * downloaded, its first entry unpacked into a folder of its own, judged as a list and handed to
 * PlaceNewCSV. The fetch works on values copied from the record and reaches the record itself only
 * through the change and hunt callbacks.
 */
#include "model/RepositoryCsv.h"

#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvNames.h"
#include "model/CsvSites.h"
#include "model/ModelHooks.h"
#include "model/ZipEntry.h"
#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <zip.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

constexpr std::size_t kReplyLineLimit = 1023;

void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. An empty search text would be found for ever and must not be
    // passed.
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}

// The CRC-32 of a file as "%08lX"; "" when it cannot be read (never equal
// to a reply's value).
std::string FileCrcText(const std::string& path)
{
    uint32_t crc = 0;
    if (!plat::NativeFileCrc32(plat::NativePath(path), crc))
        return {};
    // A 32-bit value takes eight digits at most, so the buffer has room to spare; the cast gives
    // %lX the type it expects.
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(crc));
    return text;
}

void SendProgressText(ViewSink* window, const std::string& text)
{
    if (!window)
        return;
    ViewMessage m;
    m.msg = MSG_TICK_CSV;
    m.wParam = 3;
    m.text = text;
    window->Post(m);
}

void DeleteTempFile(const std::string& path)
{
    if (!path.empty())
        plat::DeleteFile(path);
}

// Removes the file and the extraction folder it was made in.
void DeleteExtracted(const std::string& path)
{
    // The file goes first, so that the folder is empty when its removal is tried. An empty path
    // does nothing.
    DeleteTempFile(path);
    const auto p = path.rfind('\\');
    if (p != std::string::npos)
        plat::RemoveDirectory(path.substr(0, p));
}

// A new folder of the private temporary folder (Windows form, with "\").
std::string NewExtractionFolder()
{
    // Shared by all calls, so two fetches running at once never try the same number. A folder that
    // cannot be made, such as a "Zip0" left from an earlier run, just moves on to the next number.
    static std::atomic<unsigned> counter{0};
    const std::string base = GetPrivateTempFolder();
    if (base.empty())
        return {};
    for (int tries = 0; tries < 1000; ++tries) {
        const std::string folder = base + "Zip" + std::to_string(counter.fetch_add(1));
        if (plat::CreateDirectory(folder))
            return folder + "\\";
    }
    return {};
}

bool ExtractFirstEntry(const std::string& zipPath, std::string& extractedPath)
{
    int err = 0;
    zip_t* zip = zip_open(plat::NativePath(zipPath).c_str(), ZIP_RDONLY, &err);
    if (!zip)
        return false;
    // Closes the archive on every return below; discarding writes nothing back to the ZIP.
    std::unique_ptr<zip_t, void (*)(zip_t*)> closer(zip, [](zip_t* z) { zip_discard(z); });
    if (zip_get_num_entries(zip, 0) < 1)
        return false;
    // Only the entry's base name counts: a stored path never leads anywhere.
    // It is judged as stored, before anything else is read of the entry.
    std::string name;
    if (!ZipEntryFileName(zip, 0, name, NameRule::NoQuote)) {
        AddLogLine(MakeRedText("The first file of " + GetFileNamePart(zipPath) +
                               " has a name that cannot be a CSV's name"));
        return false;
    }
    zip_stat_t st;
    // The copy below is given the stated size, so an entry without one is refused.
    if (zip_stat_index(zip, 0, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return false;
    const std::string folder = NewExtractionFolder();
    if (folder.empty())
        return false;
    const std::string target = folder + name;
    if (!CopyZipEntryToFile(zip, 0, st.size, target, true, SizeCap::Unpacked)) {
        // A copy that failed may have left part of the file; it goes together with the folder made
        // for it.
        DeleteExtracted(target);
        return false;
    }
    extractedPath = target;
    return true;
}

// Whether a file unpacked from a repository ZIP may become a collection's
// CSV: a name that is a ".csv" name as the CSV is assigned (".zip" becomes
// ".csv" there), and content that reads as a list with at least one file
// row. Otherwise false with the reason.
bool IsRepositoryCsv(const std::string& path, std::string& reason)
{
    const std::string name = CsvNameFromZipName(GetFileNamePart(path));
    // Five characters are the least: "a.csv" passes, a bare ".csv" does not.
    if (name.size() < 5 || UpperAnsi(name.substr(name.size() - 4)) != ".CSV") {
        reason = "it is no CSV file";
        return false;
    }
    const auto& check = GetModelHooks().checkCsvList;
    // Without a checking hook the name alone decides.
    return !check || check(path, true, reason);
}

}  // namespace

// --- CTorvaleInfoCSVInfo -----------------------------------------------------------------

CTorvaleInfoCSVInfo::CTorvaleInfoCSVInfo(CCollectionInfo* c, CCSVSites* s) : collection(c), sites(s)
{
    // The collection may be null; the caller then sets the name itself, and only the NeedsUpdate
    // that takes arguments may be used.
    if (c)
        name = c->GetName();
}

// False means either that the site did not answer or that it does not have the collection;
// `downloaded` tells the two apart, and the caller goes on to another site only when it is false.
bool CTorvaleInfoCSVInfo::Request()
{
    if (name.empty() || !sites)
        return false;
    // A site without an address is not asked: it counts as not answering.
    if (!HasQueryAddress(sites->GetTriggerURL())) {
        found = downloaded = false;
        return false;
    }
    const std::string address = sites->GetTriggerURL() + plat::PercentEncode(name);
    std::string temp, error;
    if (DownloadCsvToTemp(temp, nullptr, address, error, stop)) {
        downloaded = true;
        found = ParseReply(temp);
        DeleteTempFile(temp);
        if (garbled)
            AddLogLine(MakeRedText("The reply of " + sites->GetCurrentName() + " about " + name +
                                   " could not be read"));
        return found;
    }
    DeleteTempFile(temp);
    found = false;
    downloaded = false;
    return false;
}

// Reads the first line of the reply, whose fields are parted by "<br>". A reply without a FOUND
// field is marked garbled, yet it still counts as an answer, so no other site is asked because of
// it.
bool CTorvaleInfoCSVInfo::ParseReply(const std::string& path)
{
    std::FILE* f = plat::OpenStdioFile(path, "rb");
    if (!f)
        return false;
    std::string line;
    for (int ch = std::fgetc(f); ch != EOF && ch != '\n' && line.size() < kReplyLineLimit; ch = std::fgetc(f))
        line += char(ch);
    std::fclose(f);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const MyParser parser(line, "<br>");
    const RepoStatus& status = parser.status;
    garbled = !status.Has("FOUND");
    if (status.GetValue("FOUND", "") != "TRUE")
        return false;
    const std::string urlValue = status.GetValue("URL", "");
    crc32 = status.GetValue("CRC32", "");
    rowCount = status.Lookup("ROWCOUNT", -1);
    // Anything before "http" in the value is dropped, and a value without it leaves the address
    // empty. The position is found in the upper-cased copy but used on the original, which relies
    // on both having the same length.
    const std::size_t http = UpperAnsi(urlValue).find("HTTP");
    url = http == std::string::npos ? std::string() : TrimBlanks(urlValue.substr(http));
    // Padded to the eight digits FileCrcText writes: "1A2B3C" becomes "001A2B3C".
    while (crc32.size() < 8)
        crc32.insert(0, "0");
    return true;
}

bool CTorvaleInfoCSVInfo::NeedsUpdate()
{
    return NeedsUpdate(collection->forceFetch, collection->GetCSVName());
}

// True when a fetch is due or when only the name differs; renameOnly marks the second case. It
// compares with the values ParseReply stored, so a found reply must have been read before.
bool CTorvaleInfoCSVInfo::NeedsUpdate(bool forceFetch, const std::string& csvPath)
{
    if (forceFetch || csvPath.empty() || !plat::IsRegularFile(csvPath))
        return true;
    if (FileCrcText(csvPath) != crc32)
        return true;
    // Same content: does only the name differ?
    std::string part = url;
    if (const auto slash = url.rfind('/'); slash != std::string::npos) {
        if (slash == 0)
            return false;
        part = url.substr(slash + 1);
    }
    std::string remote = CsvNameFromUrl(part);
    ReplaceAll(remote, "%26", "&");
    remote = CsvNameFromZipName(remote);
    // Only the bare name so far, and it stays so when false is returned below; a full path is set
    // just for a rename.
    newFileName = remote;
    const auto backslash = csvPath.rfind('\\');
    if (backslash == 0)
        return false;
    const std::string localName = backslash == std::string::npos ? csvPath : csvPath.substr(backslash + 1);
    // The name comes from the site and is about to be joined to the local folder, so it must be
    // one plain file name; otherwise the local name is kept.
    if (UpperAnsi(localName) == UpperAnsi(remote) || !IsSafeSingleName(remote, NameRule::NoQuote))
        return false;
    renameOnly = true;
    // "C:\CSV\Old.csv" with the remote name "New.csv" gives "C:\CSV\New.csv".
    newFileName = (backslash == std::string::npos ? std::string() : csvPath.substr(0, backslash + 1)) + remote;
    return true;
}

// --- ZIP ----------------------------------------------------------------------------------------

bool ExtractZipToTempFolder(const std::string& zipPath, std::string& extractedPath)
{
    // The input file is deleted whether or not unpacking worked. A path without ".zip" in it gives
    // true but leaves extractedPath untouched, so true alone does not mean that a file was
    // unpacked.
    bool ok = true;
    if (UpperAnsi(zipPath).find(".ZIP") != std::string::npos)
        ok = ExtractFirstEntry(zipPath, extractedPath);
    DeleteTempFile(zipPath);
    return ok;
}

// --- The repository update of one collection ------------------------------------------------------

RepositoryRecord RepositoryRecord::Of(const CCollectionInfo& c)
{
    RepositoryRecord r;
    r.owner = CsvOwner::Of(c);
    r.iOwnCsv = c.iOwnCsv;
    r.forceFetch = c.forceFetch;
    // A burned collection is updated only if its report file exists, unless the fetch is forced;
    // the paths for that test are gathered here.
    r.burnedKept = c.state != COLL_NOT_LOADED && c.PeekBurned() && !c.forceFetch;
    if (r.burnedKept) {
        // What HasReportFile looks at.
        r.reportPath = RemoveQuotes(acc::ReadA(c, "Rep", 2048));
        if (r.reportPath.empty() && c.state == COLL_ONLINE) {
            r.reportPath = c.GetDefaultReportPath();
            // The record is const here, so its own GetReportPath is left for the fetch to call
            // through `change`.
            r.settleReport = true;
        }
    }
    return r;
}

// Returns the path of the CSV placed, "" when nothing was placed, or "TV DOWN" with a message when
// no site answered. notFound is left as the caller set it when the function returns before the
// first query.
std::string UpdateCSVFromRepository(const RepositoryRecord& record, ViewSink* progressWindow, bool& notFound,
                                    std::string& message, bool copyIfNoPath, CCSVSites& sites,
                                    const RecordChange& change, const MissingCsvHunt& hunt,
                                    const std::atomic<bool>* stop)
{
    // Once stopped, nothing more is asked, hunted or placed.
    auto stopped = [&, said = false]() mutable {
        if (!stop || !stop->load())
            return false;
        // Asked before each costly step, but the log line is written only the first time. Without
        // a stop flag the fetch cannot be stopped.
        if (!std::exchange(said, true))
            AddLogLine("The repository fetch of the CSV of " + record.owner.name + " was stopped: nothing placed",
                       record.owner.name);
        return true;
    };
    if (record.iOwnCsv || stopped())
        return {};
    if (record.settleReport)
        change([](CCollectionInfo& r) { r.GetReportPath(); });
    if (record.burnedKept && !plat::IsRegularFile(record.reportPath))
        return {};
    // What the record says; a CSV hunted below changes it.
    CsvOwner owner = record.owner;
    const std::string& name = owner.name;
    // A copy, while `name` is a reference: after a successful hunt csvPath still holds the missing
    // path and owner.csvPath the one found.
    const std::string csvPath = owner.csvPath;
    bool hasCsv = !csvPath.empty() && plat::IsRegularFile(csvPath);

    // Ask the sites in turn, from the current one, until one answers.
    sites.startIndex = sites.currentIndex;
    CTorvaleInfoCSVInfo info(nullptr, &sites);
    info.name = name;
    info.stop = stop;
    bool found = info.Request();
    notFound = !found;
    while (!info.downloaded) {
        if (stopped()) {
            // A stopped query says nothing about whether the repository has the collection.
            notFound = false;
            return {};
        }
        int next = 0;
        if (!sites.GetNextActiveIndex(next)) {
            notFound = false;
            message = "Could not download file from Repository";
            return "TV DOWN";
        }
        // The call above only probes for another site; this one moves to it, so that the next
        // Request asks there. The caller's `sites` stays on that site afterwards.
        sites.GetNextActiveIndex(sites.currentIndex);
        found = info.Request();
        notFound = !found;
    }
    if (!found || stopped())
        return {};
    if (!info.NeedsUpdate(record.forceFetch, csvPath)) {
        SendProgressText(progressWindow, "No new file found");
        return {};
    }

    // The record takes a placed CSV; its new-CSV mark and forced fetch end.
    auto take = [&](const std::string& newPath) {
        // The file is placed first and the record told afterwards. The function given to `change`
        // holds copies, so it does not depend on the locals of this call.
        const PlacedCsv placed = PlaceNewCSV(owner, newPath);
        change([placed, copyIfNoPath](CCollectionInfo& r) {
            r.SetNewCSV(false, "");
            r.forceFetch = false;
            TakePlacedCSV(r, placed, copyIfNoPath);
        });
        return placed.path;
    };

    const std::string remoteFile = GetFileNameFromPath(info.url);
    SendProgressText(progressWindow, CsvNameFromUrl(remoteFile));
    const int localRows = CountCSVLines(csvPath);
    bool crcDiffers = FileCrcText(csvPath) != UpperAnsi(info.crc32);
    bool higherTag = false;
    // Below zero rules out the rename, and above zero leads to a download even when the CRCs are
    // equal.
    int v = CompareCSVVersions(localRows, info.rowCount, csvPath, remoteFile, higherTag);

    // Same content under another name: a copy under the repository's name.
    if (info.renameOnly && v > -1 && !crcDiffers) {
        if (stopped())
            return {};
        std::string copied;
        if (CopyOrMoveFile(csvPath, info.newFileName, false, &copied) != 1)
            return {};
        // The copy may report the path it really wrote, which then counts instead of the wanted
        // one.
        return take(copied.empty() ? info.newFileName : copied);
    }
    // A missing CSV is looked for where it was before anything is fetched;
    // the reply is then weighed against the CSV found.
    if (stopped())
        return {};
    // Hunted only when the record names a CSV that is not there; a record without a path has
    // nothing to look beside.
    if (!hasCsv && !TrimBlanks(csvPath).empty() && hunt && hunt(owner)) {
        hasCsv = !owner.csvPath.empty() && plat::IsRegularFile(owner.csvPath);
        crcDiffers = FileCrcText(owner.csvPath) != UpperAnsi(info.crc32);
        v = CompareCSVVersions(CountCSVLines(owner.csvPath), info.rowCount, owner.csvPath, remoteFile, higherTag);
    }
    // A list that is there, not empty, with the same CRC and no newer version on the site is kept,
    // even if it was only just found by the hunt. A file of zero bytes is fetched anew.
    if (hasCsv && GetFileSize64(owner.csvPath) != 0 && !record.forceFetch && v <= 0 && !crcDiffers)
        return {};

    // Download, unpack, judge, assign.
    const std::string address = sites.AddCredentials(info.url);
    std::string zip, error;
    if (stopped())
        return {};
    if (!DownloadZipToTemp(zip, progressWindow, address, error, stop)) {
        DeleteTempFile(zip);
        // A download broken off by the stop is no error and is not logged as one.
        if (stopped())
            return {};
        AddLogLine(MakeRedText("Could not download the CSV of " + name + ": " + error));
        message += error;
        return {};
    }
    std::string extracted;
    if (!ExtractZipToTempFolder(zip, extracted)) {
        AddLogLine(MakeRedText("Error while extracting from " + zip + " (" + name + "/" + record.owner.displayName +
                               ")"));
        return {};
    }
    // Forced or not, only a real list can become the collection's CSV.
    if (std::string why; !IsRepositoryCsv(extracted, why)) {
        AddLogLine(MakeRedText("The repository's " + GetFileNamePart(extracted) + " is not taken as the CSV of " +
                               name + ": " + why));
        DeleteExtracted(extracted);
        return {};
    }
    // Without a local list there is nothing to compare with, and a forced fetch skips the
    // comparison. Otherwise CompareWithRepositoryCSV decides and may add to the message.
    bool takeIt = record.forceFetch || TrimBlanks(owner.csvPath).empty() || !hasCsv;
    if (!takeIt)
        takeIt = CCollectionInfo::CompareWithRepositoryCSV(message, owner.csvPath, extracted);
    std::string result;
    // Last look at the stop flag: after this the file is placed and the record changed.
    if (takeIt && !stopped())
        result = take(extracted);
    DeleteExtracted(extracted);  // nothing left when it was taken
    return result;
}

std::string CCollectionInfo::UpdateCSVFromRepository(CCollectionInfo& c, ViewSink* progressWindow, bool& notFound,
                                                     std::string& message, bool copyIfNoPath, CCSVSites& sites)
{
    // The leading "::" picks the free function; without it the name would mean this member. No
    // stop flag is passed, and changes are applied to the record at once.
    return ::UpdateCSVFromRepository(
        RepositoryRecord::Of(c), progressWindow, notFound, message, copyIfNoPath, sites,
        [&c](const std::function<void(CCollectionInfo&)>& f) { f(c); },
        [&c](CsvOwner& owner) {
            if (!c.HasCSVFile(true))
                return false;
            // The hunt may have given the record another path, so the owner is read anew, under
            // the record's lock.
            RecordLock lock = c.LockRecord();
            owner = CsvOwner::Of(c);
            return true;
        });
}

// Makes a hunt that runs a single time: later calls answer false, even if the first found nothing.
MissingCsvHunt HuntBesideMissingOnce(const CsvHuntOwner& record, RecordChange change,
                                     std::function<void(CCollectionInfo&)> taken)
{
    struct Once {
        CsvHuntOwner hunt;
        bool done = false;
    };
    // Held by shared pointer, because a std::function may be copied and all copies must see the
    // same `done`.
    auto once = std::make_shared<Once>();
    once->hunt = record;
    return [once, change = std::move(change), taken = std::move(taken)](CsvOwner& owner) {
        if (std::exchange(once->done, true))
            return false;
        once->hunt.owner = owner;
        std::vector<PlacedCsv> placed;
        // Placed files are only collected during the hunt; the record takes them afterwards in a
        // single change.
        const bool found = HuntCsvBesideMissing(once->hunt, [&placed](const PlacedCsv& p) {
            placed.push_back(p);
            return p.path;
        });
        if (!found)
            return false;
        // `before` keeps the path the hunt started from, copied before `owner` is overwritten
        // below. A record that names another CSV by the time the change runs is left alone.
        change([placed, before = owner.csvPath, taken](CCollectionInfo& r) {
            if (!EqualsNoCase(r.GetCSVName(), before))
                return;  // given another CSV meanwhile
            for (const PlacedCsv& p : placed)
                TakePlacedCSV(r, p, true);
            if (taken)
                taken(r);
        });
        owner = once->hunt.owner;
        return true;
    };
}
