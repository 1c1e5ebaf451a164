/*
 * Turns a registry root, key and value name into a section and key of an ini file and looks them
 * up through ProfileIni. Both look-ups build the names the same way and try the file before
 * kDefaults, so they agree on which values exist. The file's path is the only state that changes;
 * it is copied out under a mutex, which is released before the file is read.
 */
#include "platform/Registry.h"

#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"

#include <mutex>

namespace plat {
namespace {

std::mutex& FileMutex()
{
    static std::mutex m;
    return m;
}
// The caller must hold FileMutex for as long as it uses the reference.
std::string& FileSetting()
{
    static std::string f;
    return f;
}

// Matches in any case; a root not listed comes back in upper case, so "hkey_users" gives
// "HKEY_USERS".
std::string LongRoot(const std::string& root)
{
    std::string r = UpperCp1252(root);
    if (r == "HKCU")
        return "HKEY_CURRENT_USER";
    if (r == "HKLM")
        return "HKEY_LOCAL_MACHINE";
    if (r == "HKCR")
        return "HKEY_CLASSES_ROOT";
    if (r == "HKU")
        return "HKEY_USERS";
    return r;
}

// Outer backslashes go, inner ones stay: "HKCU" with "\Software\X\" gives
// "HKEY_CURRENT_USER\Software\X". A key of nothing but backslashes gives the root alone.
std::string SectionName(const std::string& root, const std::string& key)
{
    std::string k = key;
    while (!k.empty() && k.front() == '\\')
        k.erase(0, 1);
    while (!k.empty() && k.back() == '\\')
        k.pop_back();
    return k.empty() ? LongRoot(root) : LongRoot(root) + "\\" + k;
}

struct Default {
    const char* section;
    const char* value;
    const char* data;
};
// What this platform answers when the file says nothing: the program runs as
// on a current Windows workstation.
const Default kDefaults[] = {
    {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName", "Windows 10 Pro"},
    {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", "6.3"},
    {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentMajorVersionNumber", "10"},
    {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentMinorVersionNumber", "0"},
    {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber", "19045"},
    {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CSDVersion", ""},
};

// Ignores case because SectionName keeps the key's case as given. The pointer is into a static
// table, null when nothing matches.
const Default* FindDefault(const std::string& section, const std::string& value)
{
    for (const auto& d : kDefaults)
        if (EqualNoCase(section, d.section) && EqualNoCase(value, d.value))
            return &d;
    return nullptr;
}

}  // namespace

void SetRegistryFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(FileMutex());
    FileSetting() = path;
}

std::string GetRegistryFile()
{
    std::lock_guard<std::mutex> lock(FileMutex());
    if (FileSetting().empty())
        return GetExecutableFolder() + "registry.ini";
    return FileSetting();
}

std::string RegistryGetString(const std::string& root, const std::string& key, const std::string& valueName,
                              const std::string& def)
{
    const std::string section = SectionName(root, key);
    const std::string name = valueName.empty() ? std::string("@") : valueName;
    const std::string file = GetRegistryFile();
    std::string value;
    // The result decides, not the text, so an empty value that was found still wins over the
    // defaults.
    if (ProfileFindString(section, name, file, value))
        return value;
    if (const Default* d = FindDefault(section, name))
        return d->data;
    return def;
}

bool RegistryHasValue(const std::string& root, const std::string& key, const std::string& valueName)
{
    const std::string section = SectionName(root, key);
    const std::string name = valueName.empty() ? std::string("@") : valueName;
    // A built-in default counts as present, just as RegistryGetString would return it instead of
    // `def`.
    return ProfileHasKey(section, name, GetRegistryFile()) || FindDefault(section, name) != nullptr;
}

}  // namespace plat
