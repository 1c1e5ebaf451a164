// Reads with Windows private-profile semantics: values cut to the caller's
// buffer, double-NUL lists, and the convenient forms. Any thread; they go
// through the parsed-copy cache (Cache.h).
#include "platform/ProfileIni.h"

#include "platform/profile/Records.h"
#include "platform/profile/Cache.h"
#include "platform/profile/Text.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

namespace profile {

// Cuts a value that does not fit to size - 1 bytes and ends it with a NUL: with size 4, "abcdef"
// leaves "abc" and returns 3. The count leaves out the NUL, so a cut value and one that fits
// exactly return the same number.
uint32_t CopyValue(const std::string& v, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return 0;
    uint32_t n = uint32_t(std::min<std::size_t>(v.size(), size - 1));
    std::memcpy(buffer, v.data(), n);
    buffer[n] = 0;
    return n;
}

// Returns the bytes written without the final NUL, but with the NUL that ends each item: "ab" and
// "c" in a large enough buffer give 5.
uint32_t CopyList(const std::vector<std::string>& items, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return 0;
    // Handled apart because size - 2 below would wrap around in unsigned arithmetic.
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    uint32_t pos = 0;
    for (const auto& item : items) {
        // Each item and its NUL, leaving room for the final NUL.
        if (pos + item.size() + 1 > size - 1) {
            // pos may already be size - 1 (the last item ended at the final
            // byte but one): then nothing more fits.
            uint32_t room = pos < size - 2 ? size - 2 - pos : 0;
            // The item that does not fit is cut, not dropped, and the list ends there. With size
            // 8, "ab" takes bytes 0 to 2, then "cdef" has room for 3: "cde" lands at 3 to 5, both
            // NULs at 6 and 7, and 6 is returned.
            std::memcpy(buffer + pos, item.data(), room);
            buffer[size - 2] = 0;
            buffer[size - 1] = 0;
            return size - 2;
        }
        std::memcpy(buffer + pos, item.data(), item.size());
        pos += uint32_t(item.size());
        buffer[pos++] = 0;
    }
    buffer[pos] = 0;
    // An empty list still gets its double NUL, so a caller walking the items stops at once.
    if (pos == 0 && size > 1)
        buffer[1] = 0;
    return pos;
}

}  // namespace profile

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                 uint32_t size, const std::string& file)
{
    if (!buffer || size == 0)
        return 0;
    auto doc = Load(file);
    // A null section is tested before the key, so it lists the section names whatever key is
    // passed.
    if (!section)
        return CopyList(SectionNames(*doc), buffer, size);
    if (!key) {
        std::vector<std::string> keys;
        // Lists a key once for each line that holds it, although a look-up by name finds just the
        // first.
        for (auto& kv : SectionLines(*doc, Trim(section)))
            keys.push_back(kv.first);
        return CopyList(keys, buffer, size);
    }
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    // A key that is there with an empty value gives "", not the default.
    if (line)
        return CopyValue(std::string(ProfileUnquote(doc->Value(*line))), buffer, size);
    std::string d = def ? def : "";
    // Only spaces at the end of the default are cut; tabs and leading spaces stay.
    while (!d.empty() && d.back() == ' ')
        d.pop_back();
    return CopyValue(d, buffer, size);
}

// The default serves only a missing key or a null name. A value that is no number gives 0, "12abc"
// gives 12, and 99999999999 stops at INT_MAX.
int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& file)
{
    if (!section || !key)
        return def;
    auto doc = Load(file);
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    if (!line)
        return def;
    // Wraps like the 32-bit Windows result.
    return ProfileParseInt(ProfileUnquote(doc->Value(*line)));
}

uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const std::string& file)
{
    if (!buffer || size == 0)
        return 0;
    std::vector<std::string> lines;
    if (section) {
        auto doc = Load(file);
        // Only the first section of that name is read; an unknown or null one gives an empty list.
        if (const Block* s = FindSection(*doc, Trim(section))) {
            for (const Line& l : s->body) {
                if (l.kind != Kind::Key)
                    continue;
                // The raw line is checked because the value is empty for both "a" and "a=", and
                // each is listed as it was written. Values keep their quotes here.
                if (doc->Raw(l).find('=') == std::string_view::npos)
                    lines.emplace_back(doc->Name(l));
                else
                    lines.push_back(std::string(doc->Name(l)) + "=" + std::string(doc->Value(l)));
            }
        }
    }
    return CopyList(lines, buffer, size);
}

uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const std::string& file)
{
    return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, file);
}

bool ProfileHasKey(const std::string& section, const std::string& key, const std::string& file)
{
    auto doc = Load(file);
    return FindKey(*doc, Trim(section), Trim(key)) != nullptr;
}

// Tells a missing key from an empty value; `value` is left untouched when the result is false.
bool ProfileFindString(const std::string& section, const std::string& key, const std::string& file,
                       std::string& value)
{
    auto doc = Load(file);
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    if (!line)
        return false;
    value = ProfileUnquote(doc->Value(*line));
    return true;
}

// Returns the default exactly as given, trailing spaces included.
std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             const std::string& file)
{
    auto doc = Load(file);
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    return line ? std::string(ProfileUnquote(doc->Value(*line))) : def;
}

std::vector<std::string> ProfileSectionNames(const std::string& file)
{
    return SectionNames(*Load(file));
}

std::vector<std::string> ProfileKeyNames(const std::string& section, const std::string& file)
{
    std::vector<std::string> keys;
    // The pairs own their strings, so they stay valid after the loaded document is let go.
    for (auto& kv : SectionLines(*Load(file), Trim(section)))
        keys.push_back(kv.first);
    return keys;
}

// Values keep their quotes, unlike those of ProfileGetString.
std::vector<std::pair<std::string, std::string>> ProfileSection(const std::string& section,
                                                                const std::string& file)
{
    return SectionLines(*Load(file), Trim(section));
}

}  // namespace plat
