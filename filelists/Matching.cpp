// Size-and-CRC matching of a file list against the rows of a CSV.
#include <chrono>
#include <vector>

#include "filelists/FileList.h"
#include "filelists/ListCrc.h"
#include "filelists/ListMessages.h"
#include "filelists/Throughput.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The merge of two size-sorted lists: for each row, `handle` gets every file
// of the same size. Stops between rows when processing is switched off.
template <class F>
void CommonWalk(CFileList& files, CFileList& rows, F&& handle, const std::function<void(size_t)>& afterRow = {})
{
    // The sizes side by side: the walk looks at a file itself only when its
    // size is the row's.
    std::vector<uint64_t> sizes(files.GetCount());
    for (size_t k = 0; k < sizes.size(); ++k)
        sizes[k] = files.GetAt(k)->m_nSize;
    size_t start = 0;
    for (size_t i = 0; i < rows.GetCount(); ++i) {
        if (!IsListsProcessing())
            return;
        CFileInfo* r = rows.GetAt(i);
        const uint64_t size = r->m_nSize;
        for (size_t k = start; k < sizes.size(); ++k) {
            if (sizes[k] < size) {
                start = k + 1;
                continue;
            }
            if (sizes[k] > size)
                break;
            handle(files.GetAt(k), r);
        }
        if (afterRow)
            afterRow(i);
    }
}

void Link(CFileInfo* f, CFileInfo* r)
{
    f->AddMatch(r);
    r->AddMatch(f);
}

// Equal CRC-32 values (00000000 included); an entry without a CRC (not
// read, unreadable, stopped) matches nothing.
bool SameCrc(CFileInfo* f, CFileInfo* r)
{
    uint32_t a = r->GetCRC();
    if (!r->HasCRC())
        return false;
    uint32_t b = f->GetCRC();
    return f->HasCRC() && a == b;
}

}  // namespace

bool CFileList::Analyze(CFileList& rows, const MatchOptions& o, MatchStats* stats)
{
    auto started = Clock::now();
    const bool talk = !o.collection.empty();
    if (talk) {
        ListsSendProgress(PROG_HIDE, 0, o.collection);
        ListsSendProgress(PROG_TEXT, 0, o.collection, "Analyzing (" + o.collection + ")");
    }
    std::vector<CFileInfo*> order;
    for (auto& e : *this) {
        e->m_bAnalyse = false;
        order.push_back(e.get());
    }
    Sort(CompareBySize);
    rows.Sort(CompareBySize);

    CProgressInfo info;
    info.collection = o.collection;
    info.hunt = o.hunt;
    info.move = true;
    int64_t bytesToCompute = 0;

    // 1. What the cache knows, and what must be read.
    CommonWalk(*this, rows, [&](CFileInfo* f, CFileInfo*) {
        if (f->m_nOrigin == ORIGIN_DISK && (f->HasCRC() || f->LookupCachedCRC())) {
            ++info.cached;
        } else if (!f->m_bAnalyse) {
            f->m_bAnalyse = true;
            ++info.toCompute;
            bytesToCompute += static_cast<int64_t>(f->m_nSize);
        }
    });
    if (stats) {
        stats->cached = info.cached;
        stats->toCompute = info.toCompute;
        stats->bytesToCompute = static_cast<uint64_t>(bytesToCompute);
    }

    // 2. Read them, with the throughput display.
    CCRCSpeed meter;
    meter.m_pProgress = &info;
    meter.m_nTotalBytes = bytesToCompute;
    meter.m_nSampleLimit = 1000;
    meter.AddFile(nullptr);
    if (talk)
        ListsSendProgress(PROG_CRC, reinterpret_cast<intptr_t>(&info), o.collection);
    if (info.toCompute != 0 && IsListsProcessing()) {
        int64_t done = 0;
        auto lastReport = Clock::now();
        bool first = true;
        auto finished = [&](CFileInfo& f) {
            if (first && talk) {
                info.rateText = "N/A";
                info.computed = 0;
                info.percent = 0;
                ListsSendProgress(PROG_HUNT_SPEED, reinterpret_cast<intptr_t>(&info), o.collection);
            }
            first = false;
            ++info.counter;
            meter.AddFileSize(static_cast<int64_t>(f.m_nSize));
            done += static_cast<int64_t>(f.m_nSize);
            ++info.computed;
            info.percent = bytesToCompute > 0 ? static_cast<int32_t>(done * 100 / bytesToCompute) : 100;
            if (talk && Since(lastReport) > 1.0) {
                lastReport = Clock::now();
                info.rateText = meter.GetSpeedText();
                ListsSendProgress(PROG_HUNT_SPEED, reinterpret_cast<intptr_t>(&info), o.collection);
            }
        };
        // Files on disk are read several side by side; archive entries give
        // their stored CRC (or are streamed) one at a time.
        std::vector<CFileInfo*> disk;
        for (CFileInfo* f : order) {
            if (!f->m_bAnalyse)
                continue;
            if (f->m_nOrigin == ORIGIN_DISK) {
                disk.push_back(f);
            } else if (IsListsProcessing()) {
                f->GetCRC();
                finished(*f);
            }
        }
        if (IsListsProcessing())
            ListComputeDiskCrcs(disk, finished);
    }
    if (meter.IsRunning())
        meter.AddFile(nullptr);
    if (stats)
        stats->computed = info.computed;
    if (talk) {
        info.percent = 100;
        info.cached = 0;
        info.toCompute = 0;
        info.rateText = meter.GetSpeedText();
        ListsSendProgress(PROG_HUNT_SPEED, reinterpret_cast<intptr_t>(&info), o.collection);
    }

    // 3. Link. The CRC-32 values are known now: nothing is read here.
    CommonWalk(*this, rows, [](CFileInfo* f, CFileInfo* r) {
        if (SameCrc(f, r))
            Link(f, r);
    });
    rows.CalcTotals();
    if (o.elapsedSeconds)
        *o.elapsedSeconds = Since(started);
    return true;
}

bool CFileList::Compare(CFileList& rows, const MatchOptions& o, bool showFound)
{
    auto started = Clock::now();
    const bool talk = !o.collection.empty();
    int step = std::max(1, static_cast<int>(rows.GetCount() / 100.0));
    Sort(CompareBySize);
    rows.Sort(CompareBySize);
    CProgressInfo info;
    info.collection = o.collection;
    if (showFound && talk)
        ListsSendProgress(PROG_FOUND, reinterpret_cast<intptr_t>(&info), o.collection);
    CommonWalk(
        *this, rows,
        [&](CFileInfo* f, CFileInfo* r) {
            if (!SameCrc(f, r))
                return;
            Link(f, r);
            if (showFound && talk) {
                ++info.counter;
                info.bytes += static_cast<int64_t>(r->m_nSize);
                ListsSendProgress(PROG_FOUND, reinterpret_cast<intptr_t>(&info), o.collection);
            }
        },
        [&](size_t i) {
            if (talk && static_cast<int>(i) % step == 0)
                ListsSendProgress(PROG_POS, static_cast<intptr_t>(i + 1), o.collection);
        });
    rows.CalcTotals();
    if (talk && o.elapsedSeconds)
        *o.elapsedSeconds = Since(started);
    return true;
}
