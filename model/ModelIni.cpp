/*
 * Reads and writes INI values through the platform's profile functions, and picks the collection
 * store for the calling thread. A CollectionStoreScope sets a thread-local pointer that
 * GetCollectionStore looks at before the global store.
 */
#include "model/ModelIni.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "foundation/TextUtils.h"

namespace fs = std::filesystem;

namespace mdl {

// --- single reads and writes --------------------------------------------------

namespace ini {

std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& def, std::size_t size)
{
    std::string value;
    // The default passes through the same conversion and size limit as a stored value.
    if (!plat::ProfileFindString(section, key, file, value))
        return IniDoc::ProfileValue(def, size);
    return IniDoc::ProfileValue(value, size);
}

int64_t ReadInt64(const std::string& file, const std::string& section, const std::string& key, int64_t def)
{
    std::string value;
    if (!plat::ProfileFindString(section, key, file, value))
        return def;
    return IniDoc::ProfileInt64(value, def, true);
}

bool WriteSection(const std::string& file, const std::string& section, const std::vector<std::string>& lines)
{
    // A null key deletes the section first, so old keys absent from `lines` do not survive; with
    // no lines it stays deleted.
    plat::WritePrivateProfileString(section.c_str(), nullptr, nullptr, file);
    bool ok = true;
    for (const std::string& line : lines) {
        // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c".
        std::size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        // The write stands left of `&&`, so one failure does not skip the later lines.
        ok = plat::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), file) && ok;
    }
    return ok;
}

}  // namespace ini

namespace {
thread_local MyMapFileNew2* tScopeStore = nullptr;
}

// Saving the previous pointer lets scopes nest; they must end in reverse order, on the thread that
// made them.
CollectionStoreScope::CollectionStoreScope(MyMapFileNew2& store) : previous(tScopeStore)
{
    tScopeStore = &store;
}

CollectionStoreScope::~CollectionStoreScope()
{
    tScopeStore = previous;
}

MyMapFileNew2& GetCollectionStore()
{
    if (tScopeStore)
        return *tScopeStore;
    if (MyMapFileNew2* store = GetSettingsStore())
        return *store;
    static MyMapFileNew2 none{std::string()};
    return none;
}

}  // namespace mdl
