/*
 * Keeps one process-wide table of hooks, built with defaults on first use. The two media hooks
 * count into a private map that GetMediaLocationCount reads under the same mutex.
 */
#include "model/ModelHooks.h"

#include <map>
#include <mutex>

#include "foundation/Locks.h"
#include "foundation/TextUtils.h"

namespace {
std::mutex locationMutex;
std::map<std::string, int>& Locations()
{
    static std::map<std::string, int> map;
    return map;
}

ModelHooks DefaultHooks()
{
    ModelHooks h;
    h.countMediaLocation = [](const std::string& location) {
        std::lock_guard<std::mutex> g(locationMutex);
        // Trimmed and upper-cased as the lookup does, so " d1" and "D1" share one count.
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

CMutexRW& GetTaskRunningLock()
{
    static CMutexRW ownLock;
    // Read at each call, so a lock installed later is returned from then on.
    CMutexRW* installed = GetModelHooks().taskRunningLock;
    return installed ? *installed : ownLock;
}

void ResetModelHooks()
{
    // The counts already in the map stay.
    GetModelHooks() = DefaultHooks();
}

int GetMediaLocationCount(const std::string& location)
{
    std::lock_guard<std::mutex> g(locationMutex);
    auto it = Locations().find(UpperAnsi(TrimBlanks(location)));
    return it == Locations().end() ? 0 : it->second;
}
