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
// (one without a base path while there is none).
MyMapFileNew2& GetCollectionStore();

}  // namespace mdl
