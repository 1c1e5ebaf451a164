#include "filelists/Hunt.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "filelists/ArchiveExtract.h"
#include "filelists/ListMessages.h"
#include "filelists/ListPaths.h"
#include "filelists/PostCheckFix.h"
#include "filelists/Throughput.h"
#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "platform/Drives.h"
#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {


bool SameDrive(const std::string& a, const std::string& b)
{
    return !a.empty() && !b.empty() && plat::UpperCp1252(a[0]) == plat::UpperCp1252(b[0]);
}

bool IsArchiveEntry(const CFileInfo* f) { return f->m_nOrigin == ORIGIN_ZIP || f->m_nOrigin == ORIGIN_RAR; }

// A found file on disk that is the file at `place`: the same name in the
// same folder as both resolve on disk (a hunt folder may be the collection
// folder written another way).
bool IsAtPlace(const CFileInfo& f, const std::string& place, plat::FolderResolver& places)
{
    if (IsArchiveEntry(&f))
        return false;
    const std::string path = f.GetFullPath();
    return EqualsNoCase(path, place) || places.SamePlace(path, place);
}

// A found file as the hunt log names it: an archive entry as archive->entry
// (the entry's path as listed), a file on disk by its full path.
std::string FoundFileText(const CFileInfo& f)
{
    return IsArchiveEntry(&f) ? f.m_strArchivePath + "->" + f.GetListedPath() : f.GetFullPath();
}

}  // namespace

std::string KeepingLine(const CFileInfo& f)
{
    if (!f.m_bDeletable || f.KeepReason().empty())
        return {};
    return "Keeping " + FoundFileText(f) + " where it is (" + f.KeepReason() + "): copied, never moved or deleted\n";
}

namespace {

// One row with matches and what became of it.
struct RowPlan {
    CFileInfo* row = nullptr;
    CFileInfo* source = nullptr;
    std::string target;
    bool copyInPlace = false;  // a file of the row's size and CRC-32 is at its place
    bool offline = false;      // the collection is offline: its CSV lists the file
    bool leadsOut = false;     // its place lies through a link out of the collection: nothing placed
    int item = -1;             // its planned action, or -1
};

// One planned action: the found file goes to the row's place.
struct HuntMove {
    std::string target;
    bool move = false;  // the found file's deletable flag
    CFileInfo* file = nullptr;
    size_t row = 0;
    bool attempted = false, ok = false;
    bool stopped = false;  // "Stop processing" cancelled it
    std::string line{};    // its log line up to the result
    std::string why{};     // the reason of a failure
    std::string left{};    // placed, but its source could not leave: why
    std::string leftAt{};  // of those: where it lies instead of its own name (then `left` is the disk's reason)
};

// The steps of one hunt execution.
class HuntRun {
public:
    HuntRun(CFileList& rows, const HuntOptions& options, HuntResult& result)
        : rows(rows), o(options), res(result), folder(AddTrailingBackslash(options.collectionFolder))
    {
    }

    void Plan();
    void CarryOut();
    void SettleMarks();

    int64_t FreeKB(const std::string& path) const
    {
        return o.freeSpaceKB ? o.freeSpaceKB(path) : std::max<int64_t>(0, ListsFreeSpaceKB(path));
    }

private:
    bool HoldsRowFile(const std::string& target, const CFileInfo& row);
    void Progress(const CFileInfo& f);
    void Report(HuntMove& h, bool ok, const std::string& why);
    void MoveOrCopy(HuntMove& h);
    std::string FreeSpaceText(const std::string& path) const;

    CFileList& rows;
    const HuntOptions& o;
    HuntResult& res;
    std::string folder;
    plat::FolderResolver places;  // the folders of found files and places, each resolved once
    std::vector<RowPlan> plans;
    std::vector<HuntMove> items;
    CProgressInfo record;
    CCRCSpeed meter;
    uint64_t plannedBytes = 0, doneBytes = 0;
    int doneCount = 0;
    bool driveFullNoted = false;
    // The placed files wait here for their flush to the disk, several at a
    // time; a found file with a placement waiting is not taken again before.
    plat::FileOpBatch batch;
    std::unordered_set<const CFileInfo*> waiting;
};

// An existing file at a row's place is the row's file when its size and
// CRC-32 are the row's (the CRC through the work's checksum cache).
bool HuntRun::HoldsRowFile(const std::string& target, const CFileInfo& row)
{
    plat::FileInfo info;
    if (plat::IsSymlink(target) || !plat::GetFileInfo(target, info) || !info.isFile || info.size != row.m_nSize)
        return false;
    size_t slash = target.rfind('\\');
    auto disk = CFileInfo::DiskFile(target.substr(slash + 1), target.substr(0, slash + 1), info.size,
                                    static_cast<int64_t>(info.writeTime), false);
    uint32_t crc = disk->GetCRC(rows.Work());
    return disk->HasCRC() && row.HasCRC() && crc == row.m_nCRC;
}

void HuntRun::Plan()
{
    for (auto& rowPtr : rows) {
        if (!rows.Work().Processing())
            return;
        CFileInfo* r = rowPtr.get();
        if (!r->HasMatches())
            continue;
        const std::vector<CFileInfo*>& matches = *r->GetMatches();
        res.found += static_cast<int>(matches.size());
        if (!IsSafeRowPath(r->m_strFolder, r->m_strName)) {
            res.errors += (res.errors.empty() ? "" : "\n") + ("Not placed (the row names a place outside the "
                                                              "collection folder): " + r->m_strFolder + r->m_strName);
            continue;
        }
        RowPlan p;
        p.row = r;
        const std::string wanted = JoinFolderPath(folder, r->m_strFolder);
        p.target = wanted + r->m_strName;
        p.source = ChooseHuntSource(matches, wanted, r->m_strName, &places);
        if (o.online) {
            // Nothing is looked at or placed through a folder that leads out
            // of the collection: the found files stay where they are.
            if (const std::string out = places.LeadsOutOf(p.target, folder); !out.empty()) {
                p.leadsOut = true;
                res.errors += (res.errors.empty() ? "" : "\n") +
                              ("Not placed: " + p.target + " - " + out +
                               " leads out of the collection (a link or a mount): kept " + FoundFileText(*p.source));
                plans.push_back(std::move(p));
                continue;
            }
        }
        if (IsAtPlace(*p.source, p.target, places)) {
            p.copyInPlace = true;  // already at its place
        } else if (!o.online) {
            // Nothing is placed into an offline collection; the user agreed
            // that what it lists is deleted from the hunt folders.
            p.offline = true;
        } else if (plat::PathExists(p.target) || plat::IsSymlink(p.target)) {
            if (HoldsRowFile(p.target, *r)) {
                p.copyInPlace = true;
            } else {
                res.errors += (res.errors.empty() ? "" : "\n") + ("Not placed: " + p.target +
                                                                  " is another file - kept " +
                                                                  FoundFileText(*p.source));
            }
        } else {
            p.item = static_cast<int>(items.size());
            // A file that must stay where it is is copied, whatever its folder asks.
            items.push_back({p.target, p.source->m_bDeletable && p.source->KeepReason().empty(), p.source,
                             plans.size()});
            p.source->ForgetInCache(rows.Work());
            plannedBytes += p.source->m_nSize;
        }
        plans.push_back(std::move(p));
    }
}

// A planned file is done with (put in place or not): the meter and the
// progress record count it.
void HuntRun::Progress(const CFileInfo& f)
{
    meter.AddFileSize(static_cast<int64_t>(f.m_nSize));
    doneBytes += f.m_nSize;
    ++doneCount;
    record.bytes = static_cast<int64_t>(doneBytes);
    record.computed = doneCount;
    if (meter.IsTimeToReport())
        SendMeterProgress(&meter, PROG_COPIED);
}

// The free space of a path's drive as the drive list shows it.
std::string HuntRun::FreeSpaceText(const std::string& path) const
{
    uint64_t bytes = 0;
    if (o.freeSpaceKB)
        bytes = static_cast<uint64_t>(std::max<int64_t>(0, o.freeSpaceKB(path))) * 1024;
    else if (!plat::GetDiskFreeSpace(path, &bytes, nullptr, nullptr))
        bytes = 0;
    return ::FreeSpaceText(bytes);
}

// The end of an action's log line, and the errors of a failure.
void HuntRun::Report(HuntMove& h, bool ok, const std::string& why)
{
    CFileInfo* f = h.file;
    h.ok = ok;
    if (ok) {
        res.log += " - Success\n";
        ++res.done;
        if (!h.leftAt.empty())
            res.errors += (res.errors.empty() ? "" : "\n") + FoundFileText(*f) + " is placed in " +
                          h.target.substr(0, h.target.rfind('\\') + 1) +
                          "; its old copy could not be removed and lies at " + h.leftAt + " (" + h.left + ")";
        else if (!h.left.empty())
            res.errors += (res.errors.empty() ? "" : "\n") + FoundFileText(*f) + " is in place at " + h.target +
                          ", and left where it was found: " + h.left;
        return;
    }
    ++res.failed;
    res.log += " - Failure (" + (why.empty() ? std::string("----") : why) + ")\n";
    const std::string from = FoundFileText(*f);
    if (!driveFullNoted && FreeKB(h.target) < static_cast<int64_t>(f->m_nSize / 1024)) {
        driveFullNoted = true;
        res.errors += std::string(res.errors.empty() ? "" : "\n") + "Destination drive full - " + from + " to " +
                      h.target + ": " + std::to_string(f->m_nSize / 1024) + " KiB, " + FreeSpaceText(h.target) +
                      " free";
    } else {
        res.errors += (res.errors.empty() ? "" : "\n") + ("Could not copy " + from + " to " + h.target);
    }
}

// A file of a hunt folder to its place: a move only when its folder asks
// for it, it has not been placed for another row already (then it is copied
// from there) and it is not on a CD/DVD. The copy waits in the batch for its
// flush; its result comes then.
void HuntRun::MoveOrCopy(HuntMove& h)
{
    CFileInfo* f = h.file;
    h.attempted = true;
    const std::string cur = f->GetPlannedOrCurrentPath();
    if (EqualsNoCase(cur, h.target) || places.SamePlace(cur, h.target))
        return;
    const bool move = h.move && f->m_strPlannedFolder.empty() && !IsOnCdRomDrive(cur);
    if (!SameDrive(cur, h.target) && FreeKB(h.target) <= static_cast<int64_t>(f->m_nSize / 1024))
        return;  // no room: "----"
    plat::FileOpOptions fo;
    fo.clash = plat::ClashPolicy::Fail;  // the place was free when planned: never another name
    fo.within = folder;                   // and it still lies in the collection
    fo.resolver = &places;
    if (f->HasCRC())
        fo.expectedCrc = f->m_nCRC;
    fo.progress = [this](uint64_t done, uint64_t) {
        if (meter.IsTimeToReport()) {
            meter.SetCurrent(static_cast<int64_t>(done));
            SendMeterProgress(&meter, PROG_COPIED);
        }
        return rows.Work().Processing();
    };
    fo.batch = &batch;
    waiting.insert(f);
    fo.done = [this, &h](const plat::FileOpResult& r) {
        waiting.erase(h.file);
        // A copy whole at its place whose moved source could not leave (a
        // folder that refuses the delete) is placed all the same; the
        // source left beside it is said.
        const bool placed = r.ok || (r.sourceLeft && !r.destination.empty() && !r.inUse);
        h.ok = placed;
        if (placed) {
            h.file->SetPlannedLocation(ListsFolderOf(h.target), h.target.substr(h.target.rfind('\\') + 1));
            if (!r.ok && !r.sourceAt.empty()) {
                // Not at its own name any more (a hidden one, say): where
                // it lies is said, and why the disk kept it.
                h.leftAt = r.sourceAt;
                h.left = r.errorCode ? "the disk refused: " + plat::ErrorText(r.errorCode) : r.error;
                if (!plat::IsOwnTemporaryName(r.sourceAt.substr(r.sourceAt.rfind('\\') + 1)))
                    h.left += "; another file took its name meanwhile";
            } else if (!r.ok) {
                h.left = r.error;
            }
        } else {
            h.stopped = r.errorCode == ECANCELED;
            h.why = r.inUse ? "the file is in use" : r.error;
        }
    };
    if (move)
        plat::CarefulMove(cur, h.target, fo);
    else
        plat::CarefulCopy(cur, h.target, fo);
}

void HuntRun::CarryOut()
{
    record.counter = static_cast<int32_t>(items.size());
    record.bytes = static_cast<int64_t>(plannedBytes);
    record.collection = o.collection;
    record.move = true;
    if (!items.empty())
        ListsSendProgress(PROG_COPYING_FILES, reinterpret_cast<intptr_t>(&record), o.collection);
    record.bytes = 0;
    record.computed = 0;
    record.percent = 0;
    record.rateText = "N/A";
    ListsSendProgress(PROG_COPIED, reinterpret_cast<intptr_t>(&record), o.collection);
    meter.m_nTotalBytes = static_cast<int64_t>(plannedBytes);
    meter.m_pProgress = &record;
    if (!items.empty())
        res.placed = true;
    meter.AddFile(nullptr);

    // One plan in the order of the found files' names, and one line per
    // item in that order. The entries of one archive are all taken out when
    // the plan comes to the first of them, with one opening of the archive.
    // An entry whose place another item of the plan names too waits for its
    // turn. Every placed file waits in the batch for its flush to the disk
    // (several together) before it gets its name and a moved source goes;
    // the lines are written once all is flushed, in the plan's order.
    std::vector<HuntMove*> plan;
    for (auto& h : items)
        plan.push_back(&h);
    std::stable_sort(plan.begin(), plan.end(), [](const HuntMove* a, const HuntMove* b) {
        return CompareNoCase(a->file->m_strName, b->file->m_strName) < 0;
    });
    std::unordered_map<std::string, int> placeUses;
    for (HuntMove* h : plan)
        ++placeUses[plat::LowerCp1252(h->target)];
    struct Batch {
        std::string archive;
        int origin = 0;
        std::vector<HuntMove*> items;  // in the plan's order
        std::vector<ArchiveExtraction> jobs;  // one per item
        bool taken = false;
    };
    std::vector<Batch> batches;
    std::unordered_map<HuntMove*, std::pair<size_t, size_t>> batchOf;  // item -> (batch, place in it)
    std::map<std::pair<std::string, int>, size_t> byArchive;
    for (HuntMove* h : plan) {
        if (!IsArchiveEntry(h->file))
            continue;
        const std::pair<std::string, int> key{h->file->m_strArchivePath, h->file->m_nOrigin};
        auto it = byArchive.find(key);
        size_t b;
        if (placeUses[plat::LowerCp1252(h->target)] == 1 && it != byArchive.end()) {
            b = it->second;
        } else {
            b = batches.size();
            batches.push_back({key.first, key.second, {}, {}, false});
            if (placeUses[plat::LowerCp1252(h->target)] == 1)
                byArchive.emplace(key, b);
        }
        batchOf[h] = {b, batches[b].items.size()};
        batches[b].items.push_back(h);
    }
    // An entry is taken out only up to the size its row asks for; each
    // needs room for that when its turn comes, whatever drive its archive
    // is on (an extraction writes a new file).
    auto takeOut = [&](Batch& taking) {
        for (HuntMove* m : taking.items)
            taking.jobs.push_back({m->file, m->target, plans[m->row].row->m_nSize});
        taking.taken = true;
        ExtractFromArchive(
            rows.Work(), taking.archive, taking.origin, taking.jobs, {},
            [this](uint64_t bytes) {
                if (meter.IsTimeToReport()) {
                    meter.SetCurrent(static_cast<int64_t>(bytes));
                    SendMeterProgress(&meter, PROG_COPIED);
                }
            },
            &batch, [this](const std::string& path) { return FreeKB(path); });
    };
    // The job of an archive entry whose archive was taken out.
    auto jobOf = [&](HuntMove* h) -> const ArchiveExtraction* {
        auto [b, k] = batchOf.at(h);
        return &batches[b].jobs[k];
    };
    for (HuntMove* h : plan) {
        if (!rows.Work().Processing())
            break;
        if (IsArchiveEntry(h->file)) {
            Batch& taking = batches[batchOf.at(h).first];
            if (!taking.taken)
                takeOut(taking);
            const ArchiveExtraction* j = jobOf(h);
            if (!j->attempted)
                break;  // stopped
            h->attempted = true;
            h->line = KeepingLine(*h->file) + "Extracting " + FoundFileText(*h->file) + " to " + h->target;
            Progress(*h->file);
            continue;
        }
        // A found file whose placement for another row still waits: that
        // copy is where this one comes from.
        if (waiting.count(h->file))
            batch.Flush();
        const std::string cur = h->file->GetPlannedOrCurrentPath();
        // A file already placed for another row, or on a CD/DVD, is copied.
        const bool move = h->move && h->file->m_strPlannedFolder.empty() && !IsOnCdRomDrive(cur);
        h->line = KeepingLine(*h->file) + (move ? "Moving " : "Copying ") + cur + " to " + h->target;
        MoveOrCopy(*h);
        if (!rows.Work().Processing())
            break;
        Progress(*h->file);
    }
    batch.Flush();
    // The lines, in the plan's order; after a stop, the entries taken out
    // ahead of the plan as well.
    for (HuntMove* h : plan) {
        if (IsArchiveEntry(h->file)) {
            if (!batches[batchOf.at(h).first].taken)
                continue;
            const ArchiveExtraction* j = jobOf(h);
            if (!j->attempted)
                continue;
            if (h->line.empty())
                h->line = KeepingLine(*h->file) + "Extracting " + FoundFileText(*h->file) + " to " + h->target;
            h->attempted = true;
            res.log += h->line;
            Report(*h, j->ok, j->why);
            continue;
        }
        if (!h->attempted)
            continue;
        res.log += h->line;
        if (h->stopped) {
            h->ok = false;
            res.log += " - Failure (stopped)\n";
            continue;
        }
        Report(*h, h->ok, h->why);
    }
    meter.AddFile(nullptr);
    res.stopped = !rows.Work().Processing();
}

// Found marks, once it is known what is in place (see Hunt.h). A surplus
// file also names the place that holds its copy: its deletion checks that
// place again first.
void HuntRun::SettleMarks()
{
    std::unordered_set<CFileInfo*> keep, offline;
    std::unordered_map<CFileInfo*, std::string> surplus;  // file -> the place holding its copy
    for (const RowPlan& p : plans) {
        if (p.offline) {
            offline.insert(p.row->GetMatches()->begin(), p.row->GetMatches()->end());
            continue;
        }
        if (p.leadsOut) {
            keep.insert(p.row->GetMatches()->begin(), p.row->GetMatches()->end());
            continue;
        }
        bool inPlace = p.copyInPlace;
        if (p.item >= 0) {
            const HuntMove& h = items[static_cast<size_t>(p.item)];
            inPlace = h.ok;
            if (!h.ok)
                keep.insert(p.source);
            else if (IsArchiveEntry(p.source) && h.move)
                surplus.emplace(p.source, p.target);  // now in the collection: may leave its archive
        } else if (p.copyInPlace && IsAtPlace(*p.source, p.target, places)) {
            keep.insert(p.source);  // the row's own file
        }
        if (!inPlace)
            continue;
        for (CFileInfo* e : *p.row->GetMatches())
            if (e != p.source)
                surplus.emplace(e, p.target);
        if (p.item < 0 && p.source != nullptr && !IsAtPlace(*p.source, p.target, places))
            surplus.emplace(p.source, p.target);  // another copy holds the place
    }
    for (auto& [e, place] : surplus)
        if (!keep.count(e)) {
            e->m_nFound = 1;
            e->m_strKeptCopy = place;
        }
    // What an offline collection lists, unless a collection of this hunt
    // still wants it (its placement failed) or it is that collection's own.
    for (CFileInfo* e : offline)
        if (!keep.count(e) && !e->m_bWantedByHunt) {
            e->m_nFound = 1;
            e->m_strListedOffline = o.collection;
        }
    for (CFileInfo* e : keep) {
        e->m_nFound = 0;
        e->m_strKeptCopy.clear();
        e->m_strListedOffline.clear();
        e->m_bWantedByHunt = true;
    }
}

}  // namespace

CFileInfo* ChooseHuntSource(const std::vector<CFileInfo*>& matches, const std::string& wantedFolder,
                            const std::string& name, plat::FolderResolver* places)
{
    plat::FolderResolver own;
    plat::FolderResolver& resolver = places ? *places : own;
    CFileInfo* placed = nullptr;
    const std::string wanted = wantedFolder + name;
    for (CFileInfo* e : matches) {
        if (IsAtPlace(*e, wanted, resolver))
            return e;
        if (!placed && !e->m_strPlannedFolder.empty())
            placed = e;
    }
    return placed ? placed : matches.empty() ? nullptr : matches.front();
}

bool CFileList::ExecuteHunt(const HuntOptions& options, HuntResult& result)
{
    if (!m_work.Processing())
        return false;
    HuntRun run(*this, options, result);
    run.Plan();
    run.CarryOut();
    run.SettleMarks();
    ListsSendProgress(PROG_CLEAR, 0, options.collection);
    return true;
}
