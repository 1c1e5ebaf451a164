// The search over many collections (default 20,000): the live-search index
// (built once, then asked for a text) and the scan that reads every
// collection's CSV file for a text, as the search form runs them. Both run
// on the window thread; the scan hands control back to the window between
// collections, so the figure per collection says how long the window waits
// at most.
//
// Last line: search: collections=<n> index_ms=<ms> scan_ms=<ms>
#include "model/CollectionInfo.h"
#include "model/LiveSearch.h"
#include "model/SeriesData.h"
#include "platform/Paths.h"
#include "ui/main/FindForm.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const fs::path work = fs::temp_directory_path() / ("nmcsearch" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    auto trigger = std::make_shared<CSeriesData>("Z:" + plat::WindowsPath(work.string()).substr(2) + "\\Bench.trg",
                                                 "Bench");
    CollectionList collections;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Collection" + std::to_string(i);
        const fs::path csv = work / (name + ".csv");
        std::ofstream(csv) << "pic" << i << "a.jpg,1000,0000000" << (i % 10) << ",\\,\r\npic" << i
                           << "b.jpg,2000,00000001,\\,\r\n";
        auto c = std::make_shared<CCollectionInfo>(trigger.get(), name);
        c->displayName = "Series " + std::to_string(i / 10) + " volume " + std::to_string(i % 10);
        c->csvPath = plat::WindowsPath(csv.string());
        collections.push_back(c);
    }
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };

    CLiveSearchIndex index;
    const auto t0 = Clock::now();
    index.Build(collections);
    const auto t1 = Clock::now();
    const size_t indexHits = index.Find("volume 7").size();
    const auto t2 = Clock::now();

    CSearchFor request;
    request.text = "PIC1999B";
    request.inCsvFiles = true;
    request.triggerKeys = {trigger->GetPath()};
    CollectionList results;
    double longestStepMs = 0;
    auto last = Clock::now();
    const auto t3 = Clock::now();
    ScanCollections(request, collections, results, [&](int, const std::string&) {
        const auto now = Clock::now();
        longestStepMs = std::max(longestStepMs, ms(last, now));
        last = now;
        return true;
    });
    const auto t4 = Clock::now();
    fs::remove_all(work);
    std::printf("index build %.1f ms, %zu index hits; %zu scan hits, longest pause %.2f ms\n", ms(t0, t1), indexHits,
                results.size(), longestStepMs);
    std::printf("search: collections=%d index_ms=%.1f scan_ms=%.1f\n", count, ms(t1, t2), ms(t3, t4));
    return indexHits > 0 && !results.empty() ? 0 : 1;
}
