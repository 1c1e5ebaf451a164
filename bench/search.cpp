// The search over many collections (default 20,000 in 200 trigger files):
// an IRC client folder is generated (trigger files with each collection's
// name, CD name and CSV; the settings store with its media location; a CSV
// file per collection) and loaded as a start loads it. Then the live-search
// index is built over the loaded collections (build_ms: every row's name, CD
// name and location read from those files), asked for a text (query_ms),
// and the scan that reads every collection's CSV file for a text runs as the
// search form runs it (scan_ms). All of it runs on the window thread; the
// scan hands control back to the window between collections, so the longest
// pause says how long the window waits at most.
//
// Usage: bench_search [collections]   (a multiple of 200)
// Last line: search: collections=<n> build_ms=<ms> query_ms=<ms> scan_ms=<ms>
#include "foundation/Log.h"
#include "model/CollectionInfo.h"
#include "model/InstanceGuard.h"
#include "model/LiveSearch.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Paths.h"
#include "ui/main/FindForm.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kTriggers = 200;

void Put(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The IRC client folder below `root` (drive M: in the files), `count`
// collections spread over kTriggers trigger files. The live search is off in
// its settings: the index built below is the first to read the CD names and
// locations.
void MakeIrcFolder(const fs::path& root, int count)
{
    Put(root / "mirc.ini", "[rfiles]\r\nn0=vars.ini\r\n");
    Put(root / "vars.ini",
        "[variables]\r\nn0=%NB.TRIGGER !t\r\nn1=%NB.SCRIPTDIR M:\\Nimbar\\\r\nn2=%NB.DOWNP M:\\Extra\r\n");
    Put(root / "Nimbar/Settings/NMC_Settings.ini", "[Settings]\r\nLiveSearch=0\r\nMinimize2Tray=0\r\n");
    Put(root / "Nimbar/Settings/NMC_Paths.ini",
        "[DefaultTriggers]\r\nCollectionPath=M:\\C\\\r\nCSVPath=M:\\CSV\\\r\nReportPath=M:\\R\\\r\n");
    const int perTrigger = count / kTriggers;
    std::vector<std::string> shards(26);
    for (int t = 0; t < kTriggers; ++t) {
        std::string text = "[INFO]\r\nName=Trigger " + std::to_string(t) + "\r\nType=OFFICIAL\r\n";
        for (int c = 0; c < perTrigger; ++c) {
            const int n = t * perTrigger + c;
            const std::string name = std::string(1, char('A' + n % 26)) + "Collection" + std::to_string(n);
            text += "[" + name + "]\r\nName=Series " + std::to_string(n / 10) + " volume " + std::to_string(n % 10) +
                    "\r\nPath=\"M:\\C\\" + name + "\"\r\ncsv=\"M:\\CSV\\" + name + ".csv\"\r\nRep=\"M:\\R\\" + name +
                    ".txt\"\r\nCount=2\r\nCSVCount=2\r\nSize=3000\r\ncd=Disc " + std::to_string(n / 100) +
                    "\r\nstatus=On\r\n";
            shards[static_cast<size_t>(n % 26)] += "[" + name + "]\r\nVerified=2\r\nVerifiedSize=3000\r\nCSVSize=3000\r\n"
                                                   "LastUsedCSV=M:\\CSV\\" + name + ".csv\r\nLocation=Shelf " +
                                                   std::to_string(n % 50) + "\r\n";
            Put(root / "CSV" / (name + ".csv"), "pic" + std::to_string(n) + "a.jpg,1000,0000000" +
                                                    std::to_string(n % 10) + ",\\,\r\npic" + std::to_string(n) +
                                                    "b.jpg,2000,00000001,\\,\r\n");
        }
        Put(root / "Nimbar/triggers" / ("t" + std::to_string(t) + ".trg"), text);
    }
    for (int i = 0; i < 26; ++i)
        Put(root / "Nimbar/Settings/NMC_Ghost" / (std::string("NMC_Ghost_") + char('A' + i) + ".ini"),
            shards[static_cast<size_t>(i)]);
    fs::create_directories(root / "C");
    fs::create_directories(root / "R");
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = std::max(kTriggers, (argc > 1 ? std::atoi(argv[1]) : 20000) / kTriggers * kTriggers);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nmc-bench-search-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path base(pattern);
    MakeIrcFolder(base / "irc", count);
    fs::create_directories(base / "program");
    plat::SetDrive('M', (base / "irc").string());
    plat::SetDrive('P', (base / "program").string());
    SetInstanceLockFolder(base.string());

    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    int status = 1;
    {
        CNimbarCheckDoc doc;
        doc.programFolder = "P:\\";
        doc.mainIniPath = "P:\\nimbarcheck.ini";
        doc.SetCommandLineFolder("M:\\");
        const auto l0 = Clock::now();
        const bool loaded = doc.OnNewDocument();
        const auto l1 = Clock::now();
        GetLogList().RemoveAll();

        CLiveSearchIndex index;
        const auto t0 = Clock::now();
        index.Build(doc.collections);
        const auto t1 = Clock::now();
        const size_t indexHits = index.Find("volume 7").size();
        const auto t2 = Clock::now();
        int withCd = 0, withLocation = 0;
        for (const auto& row : index.Rows()) {
            withCd += row.backupId.rfind("Disc ", 0) == 0;
            withLocation += row.backupId.find(" / Shelf ") != std::string::npos;
        }

        CSearchFor request;
        request.text = "PIC1999B";
        request.inCsvFiles = true;
        for (const auto& c : doc.collections)
            if (std::find(request.triggerKeys.begin(), request.triggerKeys.end(), c->GetTrigger()) ==
                request.triggerKeys.end())
                request.triggerKeys.push_back(c->GetTrigger());
        CollectionList results;
        double longestStepMs = 0;
        auto last = Clock::now();
        const auto t3 = Clock::now();
        ScanCollections(request, doc.collections, results, [&](int, const std::string&) {
            const auto now = Clock::now();
            longestStepMs = std::max(longestStepMs, ms(last, now));
            last = now;
            return true;
        });
        const auto t4 = Clock::now();
        GetLogList().RemoveAll();

        std::printf("loaded %zu collections of %zu trigger files in %.0f ms%s\n", doc.collections.size(),
                    request.triggerKeys.size(), ms(l0, l1), loaded ? "" : " (FAILED)");
        std::printf("index: %d rows with their CD name, %d with their location; %zu hits; scan: %zu hits, longest "
                    "pause %.2f ms\n",
                    withCd, withLocation, indexHits, results.size(), longestStepMs);
        std::printf("search: collections=%zu build_ms=%.1f query_ms=%.1f scan_ms=%.1f\n", doc.collections.size(),
                    ms(t0, t1), ms(t1, t2), ms(t3, t4));
        const bool ok = loaded && doc.collections.size() == static_cast<size_t>(count) && withCd == count &&
                        withLocation == count && indexHits > 0 && !results.empty();
        status = ok ? 0 : 1;
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return status;
}
