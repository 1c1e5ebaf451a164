#pragma once
// INI access of the collection model, with the Windows profile semantics the
// shared files need (names without case, values trimmed and unquoted, cut to
// the reader's buffer). Writes replace the file through a complete temporary
// file and are read back; a mismatch is logged "Could be corrupted".
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/IniStore.h"
#include "foundation/SettingsFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

namespace mdl {

namespace ini {
std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& def = {}, std::size_t size = 0);
int64_t ReadInt64(const std::string& file, const std::string& section, const std::string& key, int64_t def);
// Replaces a whole section by the given "key=value" lines.
bool WriteSection(const std::string& file, const std::string& section,
                  const std::vector<std::string>& lines);
}  // namespace ini


// The collection settings store "NMC_Ghost": the foundation's global store
// (one without a base path while there is none), or on a thread inside a
// CollectionStoreScope, that scope's store.
MyMapFileNew2& GetCollectionStore();

// While one lives, GetCollectionStore on this thread gives `store`: records
// read in another mode of the store (the hunt's single file) read through a
// store of their own, and every other thread keeps the program's store as it
// is.
class CollectionStoreScope {
public:
    explicit CollectionStoreScope(MyMapFileNew2& store);
    ~CollectionStoreScope();
    CollectionStoreScope(const CollectionStoreScope&) = delete;
    CollectionStoreScope& operator=(const CollectionStoreScope&) = delete;

private:
    MyMapFileNew2* previous;
};

}  // namespace mdl
