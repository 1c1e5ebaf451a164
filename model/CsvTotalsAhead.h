#pragma once
// The totals of many CSV lists read side by side, ahead of the records that
// need them. A load names the lists its records will read as they load; a few
// threads read them in that order while the load goes on, and a record takes
// its list's totals from here (waiting while they are still being read)
// instead of reading the file itself. A list not named is read by the record
// as before: the figures and the keys written are the same either way.
//
// Threads: the readers only call the file lists' totals hook; the record
// takes its figures on the loading thread.
#include "model/ModelHooks.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mdl {

class CsvTotalsAhead {
public:
    // Starts reading `paths` (Windows form) on up to `threads` threads.
    explicit CsvTotalsAhead(std::vector<std::string> paths, unsigned threads = 0);
    // Stops the readers after the list each is reading.
    ~CsvTotalsAhead();
    CsvTotalsAhead(const CsvTotalsAhead&) = delete;
    CsvTotalsAhead& operator=(const CsvTotalsAhead&) = delete;

    // The totals of `path` when it was named (waits until it is read);
    // false when it was not named or could not be read here.
    bool Take(const std::string& path, CsvTotals& out);

private:
    void Read();

    std::vector<std::string> paths;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<CsvTotals> totals;
    std::vector<unsigned char> state;  // 0 waiting, 1 read, 2 failed
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::thread> readers;
};

// While one lives, ReadCsvTotals on this thread takes lists from `ahead`.
class CsvTotalsAheadScope {
public:
    explicit CsvTotalsAheadScope(CsvTotalsAhead* ahead);
    ~CsvTotalsAheadScope();
    CsvTotalsAheadScope(const CsvTotalsAheadScope&) = delete;
    CsvTotalsAheadScope& operator=(const CsvTotalsAheadScope&) = delete;

private:
    CsvTotalsAhead* previous;
};

// The totals of the list at `path`: from the reader ahead of this thread's
// load when it has them, else through the file lists' totals hook (unknown
// figures where none is installed).
CsvTotals ReadCsvTotals(const std::string& path);

}  // namespace mdl
