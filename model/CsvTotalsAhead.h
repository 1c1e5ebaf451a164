#pragma once
// The totals of many CSV lists read side by side, ahead of the records that
// need them. A load names the lists its records will read as they load: first
// those whose line count is not stored, then those whose sizes are not. A few
// threads read them in that order while the load goes on.
//
// A record that must count its list takes the totals from here, waiting
// while they are still being read (a list is bounded in size). A record that
// only lacks its list's sizes never waits: it takes them when they are read
// already, else it leaves them for later (CCollectionInfo::csvTotalsLater),
// and once the load has built its records it hands them over (Later). Their
// figures then go to each record on the window thread, under the record's
// lock, when its list has been read; the reads go on after the load.
//
// Threads: the readers only call the file lists' totals hook; the record
// takes its figures on the loading thread. The owner ends the readers (its
// window thread, before the records go): a read stops between two lines and
// hands nothing on, and no figure posted before reaches a record after.
// Locks: the load asks for totals under a record's lock, so a record's lock
// comes before this reader's mutex and is never taken under it.
#include "model/ModelHooks.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class CCollectionInfo;

namespace mdl {

class CsvTotalsAhead {
public:
    // Starts reading `paths` (Windows form, in this order) on up to
    // `threads` threads (0: as many as the machine has cores, 2 to 8).
    explicit CsvTotalsAhead(std::vector<std::string> paths, unsigned threads = 0);
    // Stops the readers, part-way through the list each is reading.
    ~CsvTotalsAhead();
    CsvTotalsAhead(const CsvTotalsAhead&) = delete;
    CsvTotalsAhead& operator=(const CsvTotalsAhead&) = delete;

    // The totals of `path` when it was named (waits until it is read);
    // false when it was not named or could not be read here.
    bool Take(const std::string& path, CsvTotals& out);
    // The totals of `path` when they are read already; never waits.
    bool TryTake(const std::string& path, CsvTotals& out);
    // Whether figures can be left for later here (the totals hook is there).
    bool CanReadLater() const { return bool(hook); }

    // Takes on the records among `records` that left figures for later: a
    // list read already gives them now; one not named is read after the
    // rest. No list is named after this call; the readers end once every
    // list is read.
    void Later(const std::vector<std::shared_ptr<CCollectionInfo>>& records);
    // Waits until every list is read and its figures handed on (tools, tests).
    // Without a view sink the figures wait for this call, on the owner's thread.
    void WaitUntilRead();

private:
    struct List {
        std::string path;
        CsvTotals totals;
        unsigned char state = 0;  // 0 waiting, 1 read, 2 failed
        std::vector<std::shared_ptr<CCollectionInfo>> waiting;  // records that take its figures later
    };
    void Read();
    void StartReaders(std::size_t lists);
    // Frees the lists once all are read and none can be named (under `mutex`).
    void ForgetWhenAllRead();
    void Hand(const std::shared_ptr<CCollectionInfo>& record, const std::string& path, const CsvTotals& t);

    std::function<CsvTotals(const std::string&, const std::atomic<bool>*)> hook;
    unsigned maxThreads = 0;
    std::deque<List> lists;  // under `mutex`
    std::unordered_map<std::string, std::size_t> index;
    std::size_t next = 0;
    std::size_t reading = 0;  // lists taken by a reader and not yet handed on
    bool sealed = false;      // no list is named any more
    std::atomic<bool> stopping{false};
    // Cleared on the window thread as the readers end: a figure posted
    // before and run after that reaches no record.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
    std::mutex mutex;
    std::condition_variable done;  // a list was read, or the readers end
    std::condition_variable more;  // a list was named, or no more will be
    std::vector<std::function<void()>> unhanded;  // figures for the owner to hand on (no view sink)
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

// The reader ahead of this thread's load, or none.
CsvTotalsAhead* CsvTotalsAheadHere();

// The totals of the list at `path`: from the reader ahead of this thread's
// load when it has them, else through the file lists' totals hook (unknown
// figures where none is installed).
CsvTotals ReadCsvTotals(const std::string& path);

}  // namespace mdl
