// The known-files question in the check: an IRC client folder of N small
// collections (trigger files of 100; each collection a folder of two files
// and a list of two rows), loaded as a start loads it, then checked one after
// the other as F5 checks them (the real check task, report written): all
// 500, every fourth of 2,000 and every 400th of 20,000, the figure being
// the time of a check (an F5 of all takes that times the count). Beside it the question alone: KnownFiles::Take() and one question
// about a report, as a check asks it, averaged.
// The folders are kept in $NMC_BENCH_KNOWN_DIR (default /tmp/nmc_bench_known)
// and reused.
//
// Usage: bench_known [counts...]   (default 500 2000 20000)
// Last line: known: c<N>_check_ms=<ms a check> c<N>_f5_s=<s, all checks or the
//            sample> c<N>_checked=<n> c<N>_question_us=<us> ...
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "filelists/CacheSetup.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/KnownFiles.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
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

struct Figures {
    int count = 0, checked = 0;
    double f5 = 0, checkMs = 0, questionUs = 0;
};

Figures Run(const fs::path& base, int count, int sample)
{
    const fs::path work = base / std::to_string(count);
    const fs::path irc = work / "irc";
    if (!fs::exists(work / "made")) {
        std::printf("generating %d collections in %s ...\n", count, irc.c_str());
        std::fflush(stdout);
        fs::remove_all(work);
        SplitTrigger(ircmaker::Make(irc, Collections(count)));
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
    const std::vector<CollectionPtr> all = doc->TakeCollections();
    Figures f;
    f.count = count;
    TaskContext task;
    const int step = std::max<int>(1, count / std::max(1, sample));
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < count; i += step) {
        DoCheck(task, all[std::size_t(i)].get(), true);
        ++f.checked;
        GetLogList().RemoveAll();
    }
    f.f5 = Since(t0);
    f.checkMs = f.f5 * 1000.0 / f.checked;
    // The question alone, as a check asks it.
    const std::string report = all[std::size_t(count / 2)]->GetReportFilePath();
    const std::string name = all[std::size_t(count / 2)]->GetName();
    const int asks = count >= 20000 ? 20 : 200;
    const Clock::time_point q0 = Clock::now();
    for (int i = 0; i < asks; ++i)
        if (!KnownFiles::Take().KnownAsOther(report, {name, FileRole::Report}).empty())
            std::fprintf(stderr, "the report of %s is refused\n", name.c_str());
    f.questionUs = Since(q0) * 1e6 / asks;
    std::printf("%d collections: %d checked in %.3f s (%.3f ms a check), question %.1f us\n", count, f.checked, f.f5,
                f.checkMs, f.questionUs);
    std::fflush(stdout);
    doc.reset();
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {500, 2000, 20000};
    const char* dir = std::getenv("NMC_BENCH_KNOWN_DIR");
    const fs::path base = dir && *dir ? dir : "/tmp/nmc_bench_known";
    Unattended ui;
    SetUserInteraction(&ui);
    GetProgramSettings().delete2RecycleBin = false;
    std::string line = "known:";
    for (int count : counts) {
        const Figures f = Run(base, count, count >= 20000 ? 50 : std::min(count, 500));
        const std::string c = " c" + std::to_string(count) + "_";
        char buf[256];
        std::snprintf(buf, sizeof buf, "%scheck_ms=%.3f%sf5_s=%.2f%schecked=%d%squestion_us=%.1f", c.c_str(), f.checkMs,
                      c.c_str(), f.f5, c.c_str(), f.checked, c.c_str(), f.questionUs);
        line += buf;
    }
    SetUserInteraction(nullptr);
    std::printf("%s\n", line.c_str());
    return 0;
}
