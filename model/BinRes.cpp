/*
 * Keeps byte resources in one map shared by the whole program; both readers go through Find, which
 * copies the bytes out under the lock, so a slow file write never holds it.
 */
#include "model/BinRes.h"

#include <cstring>
#include <map>
#include <mutex>

#include "foundation/TextUtils.h"
#include "platform/FileSystem.h"

namespace {
std::mutex resMutex;
std::map<std::pair<std::string, int>, std::string>& Resources()
{
    // Built at first use, so a registration made during static initialisation finds it ready.
    static std::map<std::pair<std::string, int>, std::string> map;
    return map;
}
std::string Find(const std::string& type, int id)
{
    std::lock_guard<std::mutex> g(resMutex);
    auto it = Resources().find({UpperAnsi(type), id});
    return it == Resources().end() ? std::string() : it->second;
}
}  // namespace

namespace BinRes {

void Register(const std::string& type, int id, const void* data, std::size_t size)
{
    std::lock_guard<std::mutex> g(resMutex);
    // The bytes are copied; registering the same type and number again replaces them.
    Resources()[{UpperAnsi(type), id}] = std::string(static_cast<const char*>(data), size);
}

bool ExtractToFile(const std::string& type, const std::string& folder, const std::string& fileName, int id,
                   std::string* error)
{
    return plat::ReplaceFileAtomic(folder + fileName, Find(type, id), error);
}

bool LoadText(const std::string& type, std::string& out, int id)
{
    std::string bytes = Find(type, id);
    // A resource "ab", NUL, "cd" gives "ab".
    out.assign(bytes.c_str(), strnlen(bytes.data(), bytes.size()));
    return !bytes.empty();
}

}  // namespace BinRes
