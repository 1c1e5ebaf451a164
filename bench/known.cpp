// The known-files question in the check: an IRC client folder of N small
// collections (trigger files of 100; each collection a folder of two files
// and a list of two rows), loaded as a start loads it, then checked one after
// the other as F5 checks them (the real check task, report written): 100 of
// each count (every 5th of 500, every 200th of 20,000), the figure being the
// time of a check (an F5 of all takes that times the count). The load's
// own work after it (what the checks share, built on a thread of its own)
// is waited for first and timed apart: a user's first F5 comes after it. Beside it
// the question alone: KnownFiles::Take() and one question about a report,
// as a check asks it, averaged. `ratio` is the check at the most records
// over the check at the fewest (a check's cost flat in the records: 1).
// What a check hands the record runs on a stand-in window thread, as in the
// program, and a check's time holds the window's work and the profile
// writer's writes of what the window handed it: the clock stops once all
// are made (NMC_BENCH_KNOWN_INLINE=1: run on the check's thread instead, as
// this benchmark did before, where nothing is handed to the writer).
//
// Then F5 on one record of a single trigger file of 50,000 records: the
// check runs on a task thread and hands its changes to a stand-in window
// thread (marked as the program marks its window thread), which runs each
// as it comes, as the window's event loop would. `f5_window_max_ms` is the
// longest of them (the window's longest stall), `f5_window_ms` all of them.
//
// The folders are kept in $NMC_BENCH_KNOWN_DIR (default /tmp/nmc_bench_known)
// and reused.
//
// `churn` runs the checks while a helper thread changes the mount table
// every second, as another program mounting would: a tmpfs of its own
// beside the folders, bind-mounted elsewhere and unmounted in turn (never on
// or above the collections). Mounting needs root: without it the case is
// left out and said (`churn=skipped`).
//
// Usage: bench_known [counts...] [f5:<records>] [churn]  (default 500 2000 20000 f5:50000;
//        f5:0 leaves the F5 run out)
// Last line: known: c<N>_check_ms=<ms a check> c<N>_steady_ms=<ms a check after
//            the first> c<N>_f5_s=<s, all checks or the sample> c<N>_checked=<n>
//            c<N>_question_us=<us> c<N>_prepare_ms=<ms after the load until what the
//            checks share is built> ... ratio=<last/first> steady_ratio=<last/first>
//            f5_records=<n> f5_check_ms=<ms> f5_window_max_ms=<ms> f5_window_ms=<ms>
//            f5_prepare_ms=<ms>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filelists/CacheSetup.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/KnownFiles.h"
#include "model/WritesLater.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/ProfileIni.h"
#include "tasks/CheckTask.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tests/support/TestDocument.h"
#include "tests/support/Unattended.h"
#include "tests/ui/IrcFolderMaker.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<ircmaker::Collection> Collections(int n)
{
    std::vector<ircmaker::Collection> all;
    all.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const std::string name = "Set" + std::to_string(100000 + i);
        all.push_back({name, "Set " + std::to_string(i),
                       {{"a.jpg", "\\", std::string(100 + i % 50, 'a')}, {"b.jpg", "\\", std::string(200, 'b')}}});
    }
    return all;
}

// The collections in trigger files of 100 each, as the script keeps them
// (a check rewrites its collection's trigger file).
void SplitTrigger(const fs::path& trigger)
{
    std::ifstream in(trigger, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::vector<std::string> sections;
    for (std::size_t at = all.find("\r\n[", all.find("[INFO]") + 1); at != std::string::npos;) {
        const std::size_t next = all.find("\r\n[", at + 2);
        sections.push_back(all.substr(at + 2, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    fs::remove(trigger);
    for (std::size_t i = 0; i < sections.size(); i += 100) {
        const std::string name = "Part" + std::to_string(i / 100);
        std::string text = "[INFO]\r\nName=" + name + "\r\nType=CUSTOM\r\n";
        for (std::size_t j = i; j < std::min(sections.size(), i + 100); ++j)
            text += sections[j];
        std::ofstream(trigger.parent_path() / (name + ".trg"), std::ios::binary) << text;
    }
}

// The folder of `count` collections (made once and kept; `split`: over
// several trigger files, else all in one), opened as the program opens it.
std::unique_ptr<CNimbarCheckDoc> OpenBenchFolder(const fs::path& work, int count, bool split)
{
    const fs::path irc = work / "irc";
    if (!fs::exists(work / "made")) {
        std::printf("generating %d collections%s in %s ...\n", count, split ? "" : " in one trigger file", irc.c_str());
        std::fflush(stdout);
        fs::remove_all(work);
        auto made = ircmaker::Make(irc, Collections(count));
        if (split)
            SplitTrigger(made);
        std::ofstream(work / "made") << "made";
    }
    fs::remove_all(work / "prog");
    std::unique_ptr<CNimbarCheckDoc> doc = OpenTestDocument(work, irc);
    if (!doc) {
        std::fprintf(stderr, "the start refused %s\n", irc.c_str());
        std::exit(1);
    }
    ApplyCacheSettings();
    ProcessingEnabled = true;
    GetLogList().RemoveAll();
    return doc;
}


// Changes the mount table every second while it lives: a tmpfs of its own
// at <base>/churn/volume, bind-mounted at <base>/churn/bind and unmounted
// in turn. `running` is false without root, with the reason in `why`.
class MountChurn {
public:
    explicit MountChurn(const fs::path& base) : volume_(base / "churn" / "volume"), bind_(base / "churn" / "bind")
    {
        std::error_code ec;
        fs::create_directories(volume_, ec);
        fs::create_directories(bind_, ec);
        if (geteuid() != 0) {
            why = "not root";
            return;
        }
        if (mount("nmc-churn", volume_.c_str(), "tmpfs", 0, "size=1m") != 0) {
            why = std::strerror(errno);
            return;
        }
        running = true;
        thread_ = std::thread([this] { Churn(); });
    }
    ~MountChurn()
    {
        if (!running)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (bound_)
            umount2(bind_.c_str(), MNT_DETACH);
        umount2(volume_.c_str(), MNT_DETACH);
    }
    MountChurn(const MountChurn&) = delete;
    MountChurn& operator=(const MountChurn&) = delete;

    bool running = false;
    std::string why;
    int changes = 0;

private:
    void Churn()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
            const bool done = bound_ ? umount2(bind_.c_str(), MNT_DETACH) == 0
                                     : mount(volume_.c_str(), bind_.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (done) {
                bound_ = !bound_;
                ++changes;
            }
        }
    }
    fs::path volume_, bind_;
    bool bound_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

struct Figures {
    int count = 0, checked = 0;
    double f5 = 0, checkMs = 0, questionUs = 0;
    double steadyMs = 0;  // a check after the first
    double prepareMs = 0;  // what the checks share, built after the load
};

// A window thread of its own: what the check posts runs there in order,
// each call timed.
class StandInWindow : public ViewSink {
public:
    StandInWindow()
        : thread_([this] {
              plat::MarkProfileWindowThread();
              Serve();
          })
    {
    }
    ~StandInWindow() override { Finish(); }
    intptr_t Send(const ViewMessage&) override { return 0; }  // nothing in the window answers
    void Post(const ViewMessage&) override {}
    void UpdateAllViews(int, const std::string&) override {}
    void PostCall(std::function<void()> fn) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(fn));
        wake_.notify_one();
    }
    // Waits until every call posted so far (and those they post) ran.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
    }
    double longestMs = 0, totalMs = 0;
    int calls = 0;

private:
    void Serve()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return done_ || !calls_.empty(); });
                if (calls_.empty())
                    return;
                fn = std::move(calls_.front());
                calls_.pop_front();
            }
            const Clock::time_point t0 = Clock::now();
            fn();
            const double ms = Since(t0) * 1000.0;
            longestMs = std::max(longestMs, ms);
            totalMs += ms;
            ++calls;
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
    bool done_ = false;
    std::thread thread_;
};

// A stand-in window once it is no longer the view sink: a thread that took
// it as the sink just before may still post to it, so it is kept (finished,
// its posts never run) until the process ends.
void Retire(std::unique_ptr<StandInWindow> window)
{
    static auto* retired = new std::vector<std::unique_ptr<StandInWindow>>;
    if (window)
        retired->push_back(std::move(window));
}

// As the program checks: the check on this thread, what it hands the
// record run on a stand-in window thread, and the writes that one hands the
// profile writer made; the clock stops once all are
// (NMC_BENCH_KNOWN_INLINE=1: what the check hands the record run on this
// thread, where nothing is handed to the writer).
Figures Run(const fs::path& base, int count, int sample)
{
    std::unique_ptr<CNimbarCheckDoc> doc = OpenBenchFolder(base / std::to_string(count), count, true);
    const std::vector<CollectionPtr> all = doc->TakeCollections();
    Figures f;
    // What the checks share is built after the load on a thread of its own
    // (a user's first F5 comes after it): its time is a figure of its own.
    {
        const Clock::time_point p0 = Clock::now();
        while (!doc->ChecksPrepared())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f.prepareMs = Since(p0) * 1000.0;
    }
    const char* inlineEnv = std::getenv("NMC_BENCH_KNOWN_INLINE");
    const bool inlined = inlineEnv && *inlineEnv && *inlineEnv != '0';
    std::unique_ptr<StandInWindow> window;
    if (!inlined) {
        window = std::make_unique<StandInWindow>();
        SetViewSink(window.get());
    }
    // Until the window ran what was posted and the writer wrote what the
    // window handed it (bounded: a write kept for another program's lock
    // is not waited for).
    const auto allDone = [&] {
        if (window)
            window->Finish();
        for (const Clock::time_point until = Clock::now() + std::chrono::seconds(60);
             acc::HandedWritesWaiting() && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    f.count = count;
    TaskContext task;
    const int step = std::max<int>(1, count / std::max(1, sample));
    const Clock::time_point t0 = Clock::now();
    Clock::time_point afterFirst = t0;
    for (int i = 0; i < count; i += step) {
        DoCheck(task, all[std::size_t(i)].get(), true);
        if (++f.checked == 1) {
            if (window) {
                allDone();  // what the first builds is in its figure
                auto next = std::make_unique<StandInWindow>();
                SetViewSink(next.get());
                Retire(std::exchange(window, std::move(next)));
            }
            afterFirst = Clock::now();
        }
        GetLogList().RemoveAll();
    }
    allDone();
    f.f5 = Since(t0);
    f.checkMs = f.f5 * 1000.0 / f.checked;
    f.steadyMs = f.checked > 1 ? Since(afterFirst) * 1000.0 / (f.checked - 1) : f.checkMs;
    SetViewSink(nullptr);
    Retire(std::move(window));
    GetLogList().RemoveAll();
    // The question alone, as a check asks it.
    const std::string report = all[std::size_t(count / 2)]->GetReportFilePath();
    const std::string name = all[std::size_t(count / 2)]->GetName();
    const int asks = count >= 20000 ? 20 : 200;
    const Clock::time_point q0 = Clock::now();
    for (int i = 0; i < asks; ++i)
        if (!KnownFiles::Take().KnownAsOther(report, {name, FileRole::Report}).empty())
            std::fprintf(stderr, "the report of %s is refused\n", name.c_str());
    f.questionUs = Since(q0) * 1e6 / asks;
    std::printf("%d collections: prepared in %.1f ms, %d checked in %.3f s (%.3f ms a check, %.3f ms after the "
                "first), question %.1f us\n",
                count, f.prepareMs, f.checked, f.f5, f.checkMs, f.steadyMs, f.questionUs);
    std::fflush(stdout);
    doc.reset();
    return f;
}


struct F5Figures {
    double checkMs = 0, windowMaxMs = 0, windowMs = 0, prepareMs = 0;
    int calls = 0;
};

// F5 on the middle record of one trigger file of `count` records.
F5Figures RunF5(const fs::path& base, int count)
{
    std::unique_ptr<CNimbarCheckDoc> doc = OpenBenchFolder(base / ("f5_" + std::to_string(count)), count, false);
    const std::vector<CollectionPtr> all = doc->TakeCollections();
    F5Figures f;
    {
        // (What the checks share is built after the load first, as above.)
        const Clock::time_point p0 = Clock::now();
        while (!doc->ChecksPrepared())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f.prepareMs = Since(p0) * 1000.0;
    }
    {
        auto window = std::make_unique<StandInWindow>();
        SetViewSink(window.get());
        TaskContext task;
        const Clock::time_point t0 = Clock::now();
        DoCheck(task, all[all.size() / 2].get(), true);
        f.checkMs = Since(t0) * 1000.0;
        window->Finish();
        SetViewSink(nullptr);
        f.windowMaxMs = window->longestMs;
        f.windowMs = window->totalMs;
        f.calls = window->calls;
        Retire(std::move(window));
    }
    GetLogList().RemoveAll();
    std::printf("F5 on one of %d records in one trigger file (prepared in %.1f ms): check %.1f ms; the window ran %d "
                "calls, %.1f ms, the longest %.1f ms\n",
                count, f.prepareMs, f.checkMs, f.calls, f.windowMs, f.windowMaxMs);
    std::fflush(stdout);
    doc.reset();
    return f;
}

}  // namespace

// The checks made at every count: the same number, so that what the first
// one costs (and the profile writer's pause before it writes what the
// window handed it) weighs the same in each figure.
constexpr int kSample = 100;

int main(int argc, char** argv)
{
    std::vector<int> counts;
    int f5 = 50000;
    bool churn = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "churn")
            churn = true;
        else if (a.rfind("f5:", 0) == 0)
            f5 = std::atoi(a.c_str() + 3);
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty() && (argc == 1 || (argc == 2 && churn)))
        counts = {500, 2000, 20000};
    const char* dir = std::getenv("NMC_BENCH_KNOWN_DIR");
    const fs::path base = dir && *dir ? dir : "/tmp/nmc_bench_known";
    std::unique_ptr<MountChurn> churning;
    if (churn) {
        churning = std::make_unique<MountChurn>(base);
        if (!churning->running) {
            std::printf("the mount table is not changed (%s)\n", churning->why.c_str());
            churning.reset();
        }
    }
    Unattended ui;
    SetUserInteraction(&ui);
    GetProgramSettings().delete2RecycleBin = false;
    std::string line = "known:";
    double first = 0, last = 0, firstSteady = 0, lastSteady = 0;
    for (int count : counts) {
        const Figures f = Run(base, count, std::min(count, kSample));
        if (first == 0)
            first = f.checkMs, firstSteady = f.steadyMs;
        last = f.checkMs;
        lastSteady = f.steadyMs;
        const std::string c = " c" + std::to_string(count) + "_";
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "%scheck_ms=%.3f%ssteady_ms=%.3f%sf5_s=%.2f%schecked=%d%squestion_us=%.1f%sprepare_ms=%.1f",
                      c.c_str(), f.checkMs, c.c_str(), f.steadyMs, c.c_str(), f.f5, c.c_str(), f.checked, c.c_str(),
                      f.questionUs, c.c_str(), f.prepareMs);
        line += buf;
    }
    if (counts.size() > 1) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " ratio=%.2f steady_ratio=%.2f", first > 0 ? last / first : 0.0,
                      firstSteady > 0 ? lastSteady / firstSteady : 0.0);
        line += buf;
    }
    if (f5 > 0) {
        const F5Figures f = RunF5(base, f5);
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      " f5_records=%d f5_check_ms=%.1f f5_window_max_ms=%.1f f5_window_ms=%.1f f5_prepare_ms=%.1f", f5,
                      f.checkMs, f.windowMaxMs, f.windowMs, f.prepareMs);
        line += buf;
    }
    if (churn) {
        if (churning)
            line += " churn_changes=" + std::to_string(churning->changes);
        else
            line += " churn=skipped";
    }
    churning.reset();
    SetUserInteraction(nullptr);
    std::printf("%s\n", line.c_str());
    return 0;
}
