/*
 * Keeps one process-wide list of places behind a mutex, with an atomic counter beside it that
 * tells callers, without the lock, whether their copy is still current.
 */
#include "platform/OwnPlaces.h"

#include <atomic>
#include <mutex>

namespace plat {
namespace {

std::mutex placesMutex;
std::atomic<uint64_t> generation{0};

std::vector<OwnPlace>& Places()
{
    static std::vector<OwnPlace>* places = new std::vector<OwnPlace>;  // asked until the last thread ends
    return *places;
}

}  // namespace

void NoteOwnPlace(const std::string& native, const std::string& what, bool temporary)
{
    std::string path = native;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path[0] != '/')
        return;
    std::lock_guard<std::mutex> lock(placesMutex);
    for (const OwnPlace& p : Places())
        if (p.native == path)
            return;
    Places().push_back({path, what, temporary});
    // Raised once the entry is in, still under the lock: whoever sees the new number and then
    // copies the list finds the entry.
    generation.fetch_add(1);
}

std::vector<OwnPlace> OwnPlaces()
{
    std::lock_guard<std::mutex> lock(placesMutex);
    return Places();
}

uint64_t OwnPlacesGeneration() { return generation.load(); }

}  // namespace plat
