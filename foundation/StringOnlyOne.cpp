/*
 * Keeps one map for the whole program from the trimmed upper-case text to the spelling first
 * added. One mutex guards it, and callers get copies, so no reference into the map outlives the
 * lock.
 */
#include "foundation/StringOnlyOne.h"

#include "foundation/TextUtils.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

std::mutex setMutex;
std::map<std::string, std::string>& Set()
{
    static std::map<std::string, std::string> set;  // trimmed upper-case key -> first spelling
    return set;
}

std::string KeyOf(const std::string& text) { return UpperAnsi(TrimBlanks(text)); }

}  // namespace

namespace CStringOnlyOne {

bool Add(const std::string& text, std::string* spelling)
{
    std::lock_guard<std::mutex> lock(setMutex);
    // emplace leaves an existing entry as it is: after "Net/Chan", adding " net/chan " returns
    // false and hands back "Net/Chan".
    const auto [it, added] = Set().emplace(KeyOf(text), text);
    if (spelling)
        *spelling = it->second;
    return added;
}

bool Lookup(const std::string& text, std::string& spelling)
{
    std::lock_guard<std::mutex> lock(setMutex);
    const auto it = Set().find(KeyOf(text));
    if (it == Set().end())
        return false;
    spelling = it->second;
    return true;
}

void GetAll(std::vector<std::string>& all)
{
    all.clear();
    {
        std::lock_guard<std::mutex> lock(setMutex);
        for (const auto& [key, value] : Set())
            all.push_back(value);
    }
    // The map is ordered by upper-case key, so the spellings need their own sort; it works on the
    // caller's copy, after the lock is released.
    std::sort(all.begin(), all.end());
}

void RemoveAll()
{
    std::lock_guard<std::mutex> lock(setMutex);
    Set().clear();
}

}  // namespace CStringOnlyOne
