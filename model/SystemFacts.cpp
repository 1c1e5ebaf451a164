#include "model/SystemFacts.h"

#include <atomic>
#include <mutex>

#include "foundation/TextUtils.h"
#include "platform/Drives.h"
#include "platform/Registry.h"

namespace {
std::atomic<int> familyCode{3};
std::mutex driveMapMutex;
std::map<std::string, std::string> driveMap;
}  // namespace

int GetWindowsVersionName(std::string& name)
{
    name.clear();
    return 3;
}

int GetWindowsFamilyCode() { return familyCode; }
void SetWindowsFamilyCode(int code) { familyCode = code; }

void FillDriveMap()
{
    std::map<std::string, std::string> map;
    for (const plat::DriveInfo& d : plat::ListDrives()) {
        std::string root = std::string(1, UpperAnsiChar(d.letter)) + ":\\";
        map[root] = d.type == plat::DriveType::CdRom ? "1" : "";
    }
    std::lock_guard<std::mutex> g(driveMapMutex);
    driveMap = std::move(map);
}

const std::map<std::string, std::string>& GetDriveMapOfRoots()
{
    return driveMap;
}

bool IsCdRomRoot(const std::string& path)
{
    std::string root = UpperAnsi(TrimBlanks(path)).substr(0, 3);
    std::lock_guard<std::mutex> g(driveMapMutex);
    auto it = driveMap.find(root);
    return it != driveMap.end() && !it->second.empty();
}

std::string CutCommandBeforeArgument(const std::string& value)
{
    std::size_t percent = value.find('%');
    if (percent == std::string::npos)
        return value;
    std::size_t i = percent;
    while (i > 0 && value[i - 1] != ' ')
        --i;
    if (i == 0)
        return {};
    return value.substr(0, i - 1);
}

std::string GetFolderBrowserCommand()
{
    return CutCommandBeforeArgument(plat::RegistryGetString("HKCR", "Directory\\shell\\ACDBrowse\\command", "@"));
}

std::string GetAisViewerCommand()
{
    std::string cls = plat::RegistryGetString("HKCR", ".AIS", "@");
    if (cls.empty())
        return {};
    return CutCommandBeforeArgument(plat::RegistryGetString("HKCR", cls + "\\shell\\open\\command", "@"));
}
