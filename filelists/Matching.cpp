// Size-and-CRC matching of a file list against the rows of a CSV.
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "filelists/FileList.h"
#include "filelists/ListCrc.h"
#include "filelists/ListMessages.h"
#include "filelists/Throughput.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The merge of two size-sorted lists, one run of equal size at a time: for
// each size of the rows, `run` gets the files [f0, f1) and the rows [r0, r1)
// of that size (no files when none has it). Each entry is looked at once,
// however many entries share its size. Stops between runs when processing is
// switched off.
template <class F>
void SizeRuns(CFileList& files, CFileList& rows, F&& run)
{
    // The sizes side by side: the walk looks at no entry to find the runs.
    std::vector<uint64_t> fileSizes(files.GetCount()), rowSizes(rows.GetCount());
    for (size_t k = 0; k < fileSizes.size(); ++k)
        fileSizes[k] = files.GetAt(k)->m_nSize;
    for (size_t i = 0; i < rowSizes.size(); ++i)
        rowSizes[i] = rows.GetAt(i)->m_nSize;
    size_t f0 = 0;
    for (size_t r0 = 0; r0 < rowSizes.size();) {
        if (!files.Work().Processing())
            return;
        const uint64_t size = rowSizes[r0];
        size_t r1 = r0 + 1;
        while (r1 < rowSizes.size() && rowSizes[r1] == size)
            ++r1;
        while (f0 < fileSizes.size() && fileSizes[f0] < size)
            ++f0;
        size_t f1 = f0;
        while (f1 < fileSizes.size() && fileSizes[f1] == size)
            ++f1;
        run(f0, f1, r0, r1);
        f0 = f1;
        r0 = r1;
    }
}

void Link(CFileInfo* f, CFileInfo* r)
{
    f->AddMatch(r);
    r->AddMatch(f);
}

// Links the files [f0, f1) and the rows [r0, r1) of one size whose CRC-32
// values are equal (00000000 included); an entry without a CRC (not read,
// unreadable, stopped) matches nothing. A file's CRC is asked for once (and
// computed then when it is not known yet), and only when a row of its size
// has one. The pairs are found by sorting the run by CRC, not by trying
// every file with every row; a row's matches come in the files' order, a
// file's in the rows' order. `linked` hears of each link.
template <class L>
void LinkRun(CFileList& files, size_t f0, size_t f1, CFileList& rows, size_t r0, size_t r1, L&& linked)
{
    if (f0 == f1)
        return;
    using Keyed = std::pair<uint32_t, size_t>;  // CRC, index in its list
    std::vector<Keyed> byCrc;
    byCrc.reserve(r1 - r0);
    for (size_t i = r0; i < r1; ++i) {
        CFileInfo* r = rows.GetAt(i);
        const uint32_t crc = r->GetCRC(files.Work());
        if (r->HasCRC())
            byCrc.emplace_back(crc, i);
    }
    if (byCrc.empty())
        return;
    std::sort(byCrc.begin(), byCrc.end());  // by CRC, then in the rows' order
    for (size_t k = f0; k < f1; ++k) {
        CFileInfo* f = files.GetAt(k);
        const uint32_t crc = f->GetCRC(files.Work());
        if (!f->HasCRC())
            continue;
        auto it = std::lower_bound(byCrc.begin(), byCrc.end(), Keyed{crc, 0});
        for (; it != byCrc.end() && it->first == crc; ++it) {
            CFileInfo* r = rows.GetAt(it->second);
            Link(f, r);
            linked(r);
        }
    }
}

// The rows by size and CRC-32, beside the entries, so that the files can be
// matched in the order they lie in memory (each looking its rows up here)
// rather than visited in size order, which jumps from entry to entry. Rows
// of one size and CRC-32 keep their order in the list (a stable sort by size
// keeps it too), so the links come in the same order as a walk in size order
// makes them.
class RowIndex {
public:
    // `rows` in any order; `work` gives their CRC-32 values (stored).
    RowIndex(const CFileList& rows, const ListWork& work) : rows_(rows)
    {
        keys.reserve(rows.GetCount());
        for (size_t i = 0; i < rows.GetCount(); ++i) {
            CFileInfo* r = rows.GetAt(i);
            const uint32_t crc = r->GetCRC(work);
            keys.push_back({r->m_nSize, crc, static_cast<uint32_t>(i), r->HasCRC()});
        }
        // By size; those without a CRC first; then by CRC and list order.
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            if (a.size != b.size)
                return a.size < b.size;
            if (a.hasCrc != b.hasCrc)
                return b.hasCrc != 0;
            if (a.crc != b.crc)
                return a.crc < b.crc;
            return a.order < b.order;
        });
    }
    // The number of rows of that size.
    size_t RowsOfSize(uint64_t size) const
    {
        auto [first, last] = OfSize(size);
        return static_cast<size_t>(last - first);
    }
    // The rows of that size and CRC-32 (rows without a CRC have none).
    template <class F>
    void ForEachRow(uint64_t size, uint32_t crc, F&& f) const
    {
        auto [first, last] = OfSize(size);
        auto it = std::lower_bound(first, last, crc,
                                   [](const Key& k, uint32_t c) { return !k.hasCrc || k.crc < c; });
        for (; it != last && it->crc == crc; ++it)
            f(rows_.GetAt(it->order));
    }

private:
    // 16 bytes a row: the index of a list of millions of rows stays small.
    struct Key {
        uint64_t size;
        uint32_t crc;
        uint32_t order : 31;  // in `rows_`
        uint32_t hasCrc : 1;
    };
    using It = std::vector<Key>::const_iterator;
    std::pair<It, It> OfSize(uint64_t size) const
    {
        auto first =
            std::lower_bound(keys.begin(), keys.end(), size, [](const Key& k, uint64_t s) { return k.size < s; });
        auto last = std::upper_bound(first, keys.end(), size, [](uint64_t s, const Key& k) { return s < k.size; });
        return {first, last};
    }
    const CFileList& rows_;
    std::vector<Key> keys;
};

}  // namespace

bool CFileList::Analyze(CFileList& rows, const MatchOptions& o, MatchStats* stats)
{
    auto started = Clock::now();
    const bool talk = !o.collection.empty();
    if (talk) {
        ListsSendProgress(PROG_HIDE, 0, o.collection);
        ListsSendProgress(PROG_TEXT, 0, o.collection, "Analyzing (" + o.collection + ")");
    }
    // The files and rows as they are now: in the order they were made,
    // which is the order they lie in memory.
    std::vector<CFileInfo*> order;
    order.reserve(GetCount());
    for (auto& e : *this) {
        e->m_bAnalyse = false;
        order.push_back(e.get());
    }
    // The rows in size order first (stable: rows of one size keep their
    // order), then indexed in that order: the index's ties come out as the
    // list's order before sorting, and no second array of the rows is made.
    rows.Sort(CompareBySize);
    const RowIndex index(rows, m_work);
    Sort(CompareBySize);

    CProgressInfo info;
    info.collection = o.collection;
    info.hunt = o.hunt;
    info.move = true;
    int64_t bytesToCompute = 0;

    // 1. What the cache knows, and what must be read: each file of a size
    //    that some row has, once. The cached count goes by pairs (a file of
    //    the size of three rows counts three times).
    for (CFileInfo* f : order) {
        if (!m_work.Processing())
            break;
        const size_t sameSize = index.RowsOfSize(f->m_nSize);
        if (sameSize == 0)
            continue;
        if (f->m_nOrigin == ORIGIN_DISK && (f->HasCRC() || f->LookupCachedCRC(m_work))) {
            info.cached += static_cast<int>(sameSize);
        } else {
            f->m_bAnalyse = true;
            ++info.toCompute;
            bytesToCompute += static_cast<int64_t>(f->m_nSize);
        }
    }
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
    if (info.toCompute != 0 && m_work.Processing()) {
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
            } else if (m_work.Processing()) {
                f->GetCRC(m_work);
                finished(*f);
            }
        }
        if (m_work.Processing())
            ListComputeDiskCrcs(m_work, disk, finished);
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

    // 3. Link each file with the rows of its size and CRC-32. The CRC-32
    //    values are known now: nothing is read here.
    for (CFileInfo* f : order) {
        if (!m_work.Processing())
            break;
        if (index.RowsOfSize(f->m_nSize) == 0)
            continue;
        const uint32_t crc = f->GetCRC(m_work);
        if (f->HasCRC())
            index.ForEachRow(f->m_nSize, crc, [f](CFileInfo* r) { Link(f, r); });
    }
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
    SizeRuns(*this, rows, [&](size_t f0, size_t f1, size_t r0, size_t r1) {
        LinkRun(*this, f0, f1, rows, r0, r1, [&](CFileInfo* r) {
            if (showFound && talk) {
                ++info.counter;
                info.bytes += static_cast<int64_t>(r->m_nSize);
                ListsSendProgress(PROG_FOUND, reinterpret_cast<intptr_t>(&info), o.collection);
            }
        });
        for (size_t i = r0; i < r1; ++i)
            if (talk && static_cast<int>(i) % step == 0)
                ListsSendProgress(PROG_POS, static_cast<intptr_t>(i + 1), o.collection);
    });
    rows.CalcTotals();
    if (talk && o.elapsedSeconds)
        *o.elapsedSeconds = Since(started);
    return true;
}
