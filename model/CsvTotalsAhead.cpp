#include "model/CsvTotalsAhead.h"

#include <algorithm>

namespace mdl {

namespace {
thread_local CsvTotalsAhead* tCurrent = nullptr;
}

CsvTotalsAhead::CsvTotalsAhead(std::vector<std::string> pathsToRead, unsigned threads)
    : paths(std::move(pathsToRead)), totals(paths.size()), state(paths.size(), 0)
{
    index.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        index.emplace(paths[i], i);  // a list named twice is read once: the first place wins
    if (paths.empty() || !GetModelHooks().csvTotals)
        return;
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    threads = unsigned(std::min<std::size_t>(threads, paths.size()));
    readers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        readers.emplace_back([this] { Read(); });
}

CsvTotalsAhead::~CsvTotalsAhead()
{
    stopping = true;
    for (auto& r : readers)
        r.join();
}

void CsvTotalsAhead::Read()
{
    const auto& hook = GetModelHooks().csvTotals;
    for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= paths.size() || stopping)
            return;
        CsvTotals t;
        unsigned char result = 1;
        if (index.at(paths[i]) != i) {
            result = 2;  // named before: the record reads it itself
        } else {
            try {
                t = hook(paths[i]);
            } catch (...) {
                result = 2;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            totals[i] = t;
            state[i] = result;
        }
        done.notify_all();
    }
}

bool CsvTotalsAhead::Take(const std::string& path, CsvTotals& out)
{
    if (readers.empty())
        return false;
    auto it = index.find(path);
    if (it == index.end())
        return false;
    const std::size_t i = it->second;
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return state[i] != 0; });  // the readers take every list in turn
    if (state[i] != 1)
        return false;
    out = totals[i];
    return true;
}

CsvTotalsAheadScope::CsvTotalsAheadScope(CsvTotalsAhead* ahead) : previous(tCurrent)
{
    tCurrent = ahead;
}

CsvTotalsAheadScope::~CsvTotalsAheadScope()
{
    tCurrent = previous;
}

CsvTotals ReadCsvTotals(const std::string& path)
{
    CsvTotals t;
    if (tCurrent && tCurrent->Take(path, t))
        return t;
    const auto& hook = GetModelHooks().csvTotals;
    return hook ? hook(path) : CsvTotals{};
}

}  // namespace mdl
