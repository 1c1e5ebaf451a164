// The script's ".hsh" exclusion rule files: the pair reader and the load
// through the store (a file read from the filters folder, then a look-up).
#include "links/Exclusion.h"
#include "tests/fuzz/FuzzTemp.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    std::string url;
    (void)ParseExclusionRules(content, "PRIVATE-DEFAULT", url);
    // Through the store: every run is a fresh store, so the file is due.
    const std::string win = FuzzWindowsPath(FuzzWriteTemp(data, size, ".hsh"));
    const std::size_t cut = win.find_last_of('\\');
    std::string channel = win.substr(cut + 1);
    channel.resize(channel.size() - 4);  // without ".hsh"
    ResetExclusionStore();
    LoadNetworkExclusionRules("net", channel, win.substr(0, cut + 1));
    (void)GetCollectionExclusion("net", channel, {"Some Name", "Z:\\t\\Sample.trg", 3});
    (void)GetNextStatsURL();
    return 0;
}
