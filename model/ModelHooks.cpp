#include "model/ModelHooks.h"

#include <map>
#include <mutex>

#include "foundation/Parsers.h"
#include "foundation/TextUtils.h"
#include "model/ModelIni.h"

namespace {
std::mutex locationMutex;
std::map<std::string, int>& Locations()
{
    static std::map<std::string, int> map;
    return map;
}

CsvTotals DefaultCsvTotals(const std::string& csvPath)
{
    CsvTotals t;
    IniDoc unused;
    std::vector<std::string> lines;
    std::string text;
    FILE* f = std::fopen(plat::NativePath(csvPath).c_str(), "rb");
    if (!f)
        return t;
    char buf[4096];
    int64_t total = 0;
    bool any = false;
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty())
            continue;
        CQStringParser p(line, ',', '"');
        if (p.GetCount() < 2)
            continue;
        std::string size = TrimBlanks(p.GetField(2, true));
        if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos)
            continue;
        total += std::stoll(size);
        any = true;
    }
    std::fclose(f);
    t.bytes = any ? total : 0;
    return t;
}

ModelHooks DefaultHooks()
{
    ModelHooks h;
    h.csvTotals = DefaultCsvTotals;
    h.countMediaLocation = [](const std::string& location) {
        std::lock_guard<std::mutex> g(locationMutex);
        ++Locations()[UpperAnsi(TrimBlanks(location))];
    };
    h.clearMediaLocations = [] {
        std::lock_guard<std::mutex> g(locationMutex);
        Locations().clear();
    };
    return h;
}
}  // namespace

ModelHooks& GetModelHooks()
{
    static ModelHooks hooks = DefaultHooks();
    return hooks;
}

void ResetModelHooks()
{
    GetModelHooks() = DefaultHooks();
}

int GetMediaLocationCount(const std::string& location)
{
    std::lock_guard<std::mutex> g(locationMutex);
    auto it = Locations().find(UpperAnsi(TrimBlanks(location)));
    return it == Locations().end() ? 0 : it->second;
}
