#include "filelists/Hunt.h"

#include <algorithm>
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
#include "foundation/ViewSink.h"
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
    if (!f.m_bDeletable || f.m_strKeepReason.empty())
        return {};
    return "Keeping " + FoundFileText(f) + " where it is (" + f.m_strKeepReason + "): copied, never moved or deleted\n";
}

namespace {

// One row with matches and what became of it.
struct RowPlan {
    CFileInfo* row = nullptr;
    CFileInfo* source = nullptr;
    std::string target;
    bool copyInPlace = false;  // a file of the row's size and CRC-32 is at its place
    int item = -1;             // its planned action, or -1
};

// One planned action: the found file goes to the row's place.
struct HuntMove {
    std::string target;
    bool move = false;  // the found file's deletable flag
    CFileInfo* file = nullptr;
    size_t row = 0;
    bool attempted = false, ok = false;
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
    void Done(HuntMove& h, bool ok, const std::string& why);
    bool MoveOrCopy(HuntMove& h, std::string& why);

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
        if (IsAtPlace(*p.source, p.target, places)) {
            p.copyInPlace = true;  // already at its place
        } else if (!o.online) {
            // Nothing is placed, and what the collection holds is unknown:
            // no found file is taken for surplus.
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
            items.push_back({p.target, p.source->m_bDeletable && p.source->m_strKeepReason.empty(), p.source,
                             plans.size()});
            p.source->ForgetInCache(rows.Work());
            plannedBytes += p.source->m_nSize;
        }
        plans.push_back(std::move(p));
    }
}

void HuntRun::Done(HuntMove& h, bool ok, const std::string& why)
{
    CFileInfo* f = h.file;
    h.attempted = true;
    h.ok = ok;
    if (ok) {
        res.log += " - Success\n";
        ++res.done;
    } else {
        ++res.failed;
        res.log += " - Failure (" + (why.empty() ? std::string("----") : why) + ")\n";
        const std::string from = FoundFileText(*f);
        const int64_t freeKB = FreeKB(h.target);
        if (!driveFullNoted && freeKB < static_cast<int64_t>(f->m_nSize / 1024)) {
            driveFullNoted = true;
            res.errors += std::string(res.errors.empty() ? "" : "\n") + "Destination drive full - \n" + from + " to " + h.target + ": " +
                         std::to_string(f->m_nSize / 1024) + " KiB, " + std::to_string(freeKB) + " KiB free";
        } else {
            res.errors += (res.errors.empty() ? "" : "\n") + ("Could not copy " + from + " to " + h.target);
        }
    }
    meter.AddFileSize(static_cast<int64_t>(f->m_nSize));
    doneBytes += f->m_nSize;
    ++doneCount;
    record.bytes = static_cast<int64_t>(doneBytes);
    record.computed = doneCount;
    if (meter.IsTimeToReport())
        SendMeterProgress(&meter, PROG_COPIED);
}

// A file of a hunt folder to its place: a move only when its folder asks
// for it, it has not been placed for another row already (then it is copied
// from there) and it is not on a CD/DVD.
bool HuntRun::MoveOrCopy(HuntMove& h, std::string& why)
{
    CFileInfo* f = h.file;
    const std::string cur = f->GetPlannedOrCurrentPath();
    if (EqualsNoCase(cur, h.target) || places.SamePlace(cur, h.target))
        return false;
    const bool move = h.move && f->m_strPlannedFolder.empty() && !IsOnCdRomDrive(cur);
    if (!SameDrive(cur, h.target) && FreeKB(h.target) <= static_cast<int64_t>(f->m_nSize / 1024))
        return false;  // no room: "----"
    plat::FileOpOptions fo;
    fo.clash = plat::ClashPolicy::Fail;  // the place was free when planned: never another name
    if (f->HasCRC())
        fo.expectedCrc = f->m_nCRC;
    fo.progress = [this](uint64_t done, uint64_t) {
        if (meter.IsTimeToReport()) {
            meter.SetCurrent(static_cast<int64_t>(done));
            SendMeterProgress(&meter, PROG_COPIED);
        }
        return rows.Work().Processing();
    };
    plat::FileOpResult r = move ? plat::CarefulMove(cur, h.target, fo) : plat::CarefulCopy(cur, h.target, fo);
    if (!r.ok) {
        why = r.inUse ? "the file is in use" : r.error;
        return false;
    }
    f->SetPlannedLocation(ListsFolderOf(h.target), h.target.substr(h.target.rfind('\\') + 1));
    return true;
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
    // the plan comes to the first of them, with one opening of the archive;
    // each item's line is written when the plan comes to it. An entry whose
    // place another item of the plan names too waits for its turn.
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
        std::vector<int> job;          // per item: its job, or -1 when there was no room
        std::vector<ArchiveExtraction> jobs;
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
            batches.push_back({key.first, key.second, {}, {}, {}, false});
            if (placeUses[plat::LowerCp1252(h->target)] == 1)
                byArchive.emplace(key, b);
        }
        batchOf[h] = {b, batches[b].items.size()};
        batches[b].items.push_back(h);
    }
    auto takeOut = [&](Batch& batch) {
        // Room is tested before the archive is opened.
        for (HuntMove* m : batch.items) {
            const bool room = SameDrive(batch.archive, m->target) ||
                              FreeKB(m->target) > static_cast<int64_t>(m->file->m_nSize / 1024);
            batch.job.push_back(room ? static_cast<int>(batch.jobs.size()) : -1);
            if (room)
                batch.jobs.push_back({m->file, m->target});
        }
        batch.taken = true;
        ExtractFromArchive(rows.Work(), batch.archive, batch.origin, batch.jobs, {}, [this](uint64_t bytes) {
            if (meter.IsTimeToReport()) {
                meter.SetCurrent(static_cast<int64_t>(bytes));
                SendMeterProgress(&meter, PROG_COPIED);
            }
        });
    };
    // The line of an archive entry whose batch was taken out; false when the
    // pass stopped before its entry.
    auto logEntry = [&](HuntMove* h) {
        auto [b, k] = batchOf.at(h);
        Batch& batch = batches[b];
        bool ok = false;
        std::string why;
        if (batch.job[k] >= 0) {
            const ArchiveExtraction& j = batch.jobs[static_cast<size_t>(batch.job[k])];
            if (!j.attempted)
                return false;
            ok = j.ok;
            why = j.why;
        }
        res.log += KeepingLine(*h->file) + "Extracting " + FoundFileText(*h->file) + " to " + h->target;
        Done(*h, ok, why);
        return true;
    };
    for (HuntMove* h : plan) {
        if (!rows.Work().Processing())
            break;
        if (IsArchiveEntry(h->file)) {
            Batch& batch = batches[batchOf.at(h).first];
            if (!batch.taken)
                takeOut(batch);
            if (!logEntry(h))
                break;  // stopped
            continue;
        }
        res.log += KeepingLine(*h->file);
        const std::string cur = h->file->GetPlannedOrCurrentPath();
        // A file already placed for another row, or on a CD/DVD, is copied.
        const bool move = h->move && h->file->m_strPlannedFolder.empty() && !IsOnCdRomDrive(cur);
        res.log += (move ? "Moving " : "Copying ") + cur + " to " + h->target;
        std::string why;
        bool ok = MoveOrCopy(*h, why);
        if (!ok && !rows.Work().Processing()) {
            res.log += " - Failure (stopped)\n";
            break;
        }
        Done(*h, ok, why);
    }
    // Stopped: the entries taken out ahead of the plan get their lines too.
    for (HuntMove* h : plan)
        if (!h->attempted && IsArchiveEntry(h->file) && batches[batchOf.at(h).first].taken)
            logEntry(h);
    meter.AddFile(nullptr);
    res.stopped = !rows.Work().Processing();
}

// Found marks, once it is known what is in place (see Hunt.h). A surplus
// file also names the place that holds its copy: its deletion checks that
// place again first.
void HuntRun::SettleMarks()
{
    std::unordered_set<CFileInfo*> keep;
    std::unordered_map<CFileInfo*, std::string> surplus;  // file -> the place holding its copy
    for (const RowPlan& p : plans) {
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
    for (CFileInfo* e : keep) {
        e->m_nFound = 0;
        e->m_strKeptCopy.clear();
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
