#include "model/CsvTotalsAhead.h"

#include <algorithm>

#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "model/WritesLater.h"

namespace mdl {

namespace {
thread_local CsvTotalsAhead* tCurrent = nullptr;
}

CsvTotalsAhead::CsvTotalsAhead(std::vector<std::string> paths, unsigned threads)
    : hook(GetModelHooks().csvTotals)
{
    for (std::string& p : paths)
        if (index.emplace(p, lists.size()).second)  // a list named twice is read once
            lists.push_back(List{std::move(p), {}, 0, {}});
    maxThreads = threads != 0 ? threads : std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    StartReaders(lists.size());
}

CsvTotalsAhead::~CsvTotalsAhead()
{
    live->store(false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    more.notify_all();
    done.notify_all();
    for (auto& r : readers)
        r.join();
}

void CsvTotalsAhead::StartReaders(std::size_t unread)
{
    if (!hook)
        return;
    const std::size_t want = std::min<std::size_t>(maxThreads, unread);
    while (readers.size() < want)
        readers.emplace_back([this] { Read(); });
}

void CsvTotalsAhead::Read()
{
    for (;;) {
        std::size_t i = 0;
        std::string path;
        {
            std::unique_lock<std::mutex> lock(mutex);
            more.wait(lock, [&] { return stopping || next < lists.size() || sealed; });
            if (stopping || next >= lists.size()) {
                ForgetWhenAllRead();
                return;
            }
            i = next++;
            path = lists[i].path;
            ++reading;
        }
        CsvTotals t;
        unsigned char result = 1;
        try {
            t = hook(path, &stopping);
        } catch (...) {
            result = 2;
        }
        std::vector<std::shared_ptr<CCollectionInfo>> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!stopping) {  // a read cut short gives nothing
                lists[i].totals = t;
                lists[i].state = result;
                waiting.swap(lists[i].waiting);
            }
        }
        for (const auto& record : waiting)
            Hand(record, path, result == 1 ? t : CsvTotals{});
        {
            std::lock_guard<std::mutex> lock(mutex);
            --reading;
            ForgetWhenAllRead();
        }
        done.notify_all();
    }
}

void CsvTotalsAhead::Hand(const std::shared_ptr<CCollectionInfo>& record, const std::string& path,
                          const CsvTotals& t)
{
    auto change = [live = live, record, path, t] {
        // On the window thread the settings store's file (one for many
        // records) is written by the profile writer, once for many records.
        const acc::WritesLater later;
        if (live->load())
            record->TakeCsvTotalsLater(path, t);
    };
    if (ViewSink* sink = GetViewSink()) {
        sink->PostCall(std::move(change));
    } else {  // no window thread: the owner hands them on as it waits
        std::lock_guard<std::mutex> lock(mutex);
        unhanded.push_back(std::move(change));
    }
}

void CsvTotalsAhead::ForgetWhenAllRead()
{
    // Sealed, every list read and its figures handed on (or none can be
    // read: no totals hook): no record waits for one and none is named any
    // more, so the lists and their index go (a trigger file of 100,000
    // sections names as many). A later Take finds none and reads the list
    // itself.
    if (!sealed || reading != 0 || (hook && next < lists.size()) || lists.empty())
        return;
    std::deque<List>().swap(lists);
    std::unordered_map<std::string, std::size_t>().swap(index);
    next = 0;
}

bool CsvTotalsAhead::Take(const std::string& path, CsvTotals& out)
{
    if (readers.empty())
        return false;
    std::unique_lock<std::mutex> lock(mutex);
    if (index.find(path) == index.end())
        return false;
    // Looked up again at each wake: the lists go once all are read.
    const auto read = [&]() -> const List* {
        const auto it = index.find(path);
        return it == index.end() ? nullptr : &lists[it->second];
    };
    done.wait(lock, [&] {
        const List* l = read();
        return stopping || !l || l->state != 0;  // the readers take every list in turn
    });
    const List* l = read();
    if (!l || l->state != 1)
        return false;
    out = l->totals;
    return true;
}

bool CsvTotalsAhead::TryTake(const std::string& path, CsvTotals& out)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = index.find(path);
    if (it == index.end() || lists[it->second].state != 1)
        return false;
    out = lists[it->second].totals;
    return true;
}

void CsvTotalsAhead::Later(const std::vector<std::shared_ptr<CCollectionInfo>>& records)
{
    struct Now {
        std::shared_ptr<CCollectionInfo> record;
        std::string path;
        CsvTotals totals;
    };
    // What each record left for later, read under its own lock before this
    // reader's mutex is taken: a record's lock is never taken under it (the
    // load holds a record's lock as it asks for totals here).
    std::vector<std::pair<std::shared_ptr<CCollectionInfo>, std::string>> left;
    for (const auto& record : records) {
        if (!record)
            continue;
        std::string path;
        {
            RecordLock held = record->LockRecord();
            path = record->csvTotalsLater.path;
        }
        if (!path.empty())
            left.emplace_back(record, std::move(path));
    }
    std::vector<Now> now;
    std::size_t unread = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [record, path] : left) {
            auto it = index.find(path);
            if (it == index.end()) {  // not named ahead: read after the rest
                it = index.emplace(path, lists.size()).first;
                lists.push_back(List{path, {}, 0, {}});
            }
            List& list = lists[it->second];
            if (list.state != 0)
                now.push_back({record, path, list.state == 1 ? list.totals : CsvTotals{}});
            else
                list.waiting.push_back(record);
        }
        sealed = true;
        unread = lists.size() - std::min(next, lists.size());
        ForgetWhenAllRead();
    }
    more.notify_all();
    StartReaders(unread);
    for (const Now& n : now)
        n.record->TakeCsvTotalsLater(n.path, n.totals);
}

void CsvTotalsAhead::WaitUntilRead()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        sealed = true;
    }
    more.notify_all();
    if (readers.empty())
        return;
    std::vector<std::function<void()>> changes;
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return stopping || (next >= lists.size() && reading == 0); });
        changes.swap(unhanded);
    }
    for (auto& change : changes)
        change();
}

CsvTotalsAheadScope::CsvTotalsAheadScope(CsvTotalsAhead* ahead) : previous(tCurrent)
{
    tCurrent = ahead;
}

CsvTotalsAheadScope::~CsvTotalsAheadScope()
{
    tCurrent = previous;
}

CsvTotalsAhead* CsvTotalsAheadHere()
{
    return tCurrent;
}

CsvTotals ReadCsvTotals(const std::string& path)
{
    CsvTotals t;
    if (tCurrent && tCurrent->Take(path, t))
        return t;
    const auto& hook = GetModelHooks().csvTotals;
    return hook ? hook(path, nullptr) : CsvTotals{};
}

}  // namespace mdl
