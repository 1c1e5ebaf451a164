// One check of a collection folder with the fix pass, run to its end in a
// process of its own: the program that the kill test stops at random moments.
//
// Usage: check_fix_helper <folder> <csv> <set-aside folder> <cache file>
// (Windows-form paths, as the program keeps them). Exit 0 when the CSV was
// read, the fix pass ran and no file operation failed; 1 otherwise; 2 on a
// wrong call. The outcome's figures go to stdout, with the steady-clock
// times (ns) at which the fix pass began and the check ended, so that the
// test can aim its kills at the fix pass.
#include <chrono>
#include <cstdio>
#include <memory>

#include "filelists/ChecksumCache.h"
#include "filelists/CollectionCheck.h"
#include "filelists/ListMessages.h"

namespace {

long long Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes when the check says "Cleaning collection".
class FixStartSink : public ViewSink {
public:
    intptr_t Send(const ViewMessage& m) override
    {
        if (m.msg == MSG_PROGRESS && m.wParam == PROG_TEXT && m.text == "Cleaning collection")
            fixStart = Now();
        return 1;
    }
    void Post(const ViewMessage&) override {}
    void UpdateAllViews(int, const std::string&) override {}
    long long fixStart = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <folder> <csv> <set-aside folder> <cache file>\n", argv[0]);
        return 2;
    }
    FixStartSink sink;
    SetViewSink(&sink);
    auto cache = std::make_unique<CRC32Cache>();
    cache->Load(argv[4]);

    CollectionCheckRequest q;
    q.work.cache = cache.get();
    q.collection = "Kill";
    q.folder = argv[1];
    q.csvPath = argv[2];
    q.fix = true;
    q.setAsideFolder = argv[3];
    CollectionCheckOutcome out = RunCollectionCheck(q);
    const long long fixEnd = Now();
    SaveAndFreeCache(std::move(cache));
    SetViewSink(nullptr);

    std::printf("found=%d missing=%d moved=%d copied=%d set_aside=%d failed=%d\n", out.found, out.missing,
                out.fix.moved, out.fix.copied, out.fix.setAside, out.fix.failed);
    std::printf("fix_ns=%lld,%lld\n", sink.fixStart, fixEnd);
    for (const std::string& e : out.errors)
        std::printf("error: %s\n", e.c_str());
    return out.csvLoaded && out.fixRan && out.fix.failed == 0 ? 0 : 1;
}
