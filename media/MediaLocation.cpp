/*
 * Tallies trimmed media locations in one process-wide map behind a mutex, and runs the
 * per-collection questions that mark collections as backed up or set where they are kept. The
 * collection load reaches the tally through the model hooks, the dialog through ConfirmAddToCd,
 * which also keeps the last location in the settings file. AddToCdDefaults reads that back for a
 * collection without a location, so one confirmed answer seeds the next question.
 */
#include "media/MediaLocation.h"

#include <map>
#include <mutex>

#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/ModelHooks.h"
#include "platform/ProfileIni.h"

namespace {
// Counts() hands out the map without locking, so its callers take this mutex first and hold it
// while they use the map or an iterator into it.
std::mutex countsMutex;
std::map<std::string, int>& Counts()
{
    static std::map<std::string, int> map;
    return map;
}
}  // namespace

void CountMediaLocation(const std::string& location)
{
    const std::string key = TrimBlanks(location);
    if (key.empty())
        return;
    std::lock_guard<std::mutex> g(countsMutex);
    ++Counts()[key];
}

int GetMediaLocationCountOf(const std::string& location)
{
    std::lock_guard<std::mutex> g(countsMutex);
    auto it = Counts().find(TrimBlanks(location));
    return it == Counts().end() ? 0 : it->second;
}

std::vector<std::string> GetMediaLocations()
{
    std::lock_guard<std::mutex> g(countsMutex);
    std::vector<std::string> keys;
    for (const auto& [k, n] : Counts())
        keys.push_back(k);
    return keys;
}

void ClearMediaLocations()
{
    std::lock_guard<std::mutex> g(countsMutex);
    Counts().clear();
}

void InstallMediaLocationHooks()
{
    GetModelHooks().countMediaLocation = CountMediaLocation;
    GetModelHooks().clearMediaLocations = ClearMediaLocations;
}

AddToCdAnswer AddToCdDefaults(CCollectionInfo& collection)
{
    AddToCdAnswer a;
    std::string cd = collection.GetCDName();
    a.label = TrimBlanks(cd == "N/A" ? std::string() : cd);
    if (a.label.empty())
        a.label = collection.GetName();
    a.location = TrimBlanks(collection.GetLocation());
    if (a.location.empty()) {
        char buffer[256] = {};
        plat::GetPrivateProfileString("Show", "LastMediaLocation", "", buffer, sizeof buffer, GetSettingsIniPath());
        a.location = TrimBlanks(buffer);
    }
    return a;
}

bool ConfirmAddToCd(AddToCdAnswer& answer)
{
    answer.label = TrimBlanks(answer.label);
    if (answer.label.empty())
        return false;
    plat::WritePrivateProfileString("Show", "LastMediaLocation", answer.location.c_str(), GetSettingsIniPath());
    CountMediaLocation(answer.location);
    return true;
}

void MarkBackedUp(const std::vector<CollectionPtr>& collections, const AddToCdAsk& ask)
{
    bool haveForAll = false;
    AddToCdAnswer forAll;
    for (std::size_t i = 0; i < collections.size(); ++i) {
        CCollectionInfo& c = *collections[i];
        if (c.IsBurned()) {
            c.SetBurned(std::string());
            continue;
        }
        AddToCdAnswer a = forAll;
        if (!haveForAll) {
            a = AddToCdDefaults(c);
            // A declined question skips just this collection and the loop goes on. The mode counts
            // from this one to the end of the list: the third of five is asked with 3.
            if (!ask(c, static_cast<int>(collections.size() - i), a))
                continue;
            if (a.useForAll) {
                haveForAll = true;
                // Later unburned collections take this label and location as they are, with
                // neither defaults nor a question.
                forAll = a;
            }
        }
        c.SetBurned(a.label);
        c.SetLocation(a.location);
    }
}

void SetMediaLocation(const std::vector<CollectionPtr>& collections, const AddToCdAsk& ask)
{
    for (const auto& c : collections) {
        if (!c->loaded || !c->IsBurned())
            continue;
        AddToCdAnswer a = AddToCdDefaults(*c);
        // The label the dialog hands back is dropped here.
        if (ask(*c, -1, a))
            c->SetLocation(a.location);
    }
}
