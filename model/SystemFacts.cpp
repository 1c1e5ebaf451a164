/*
 * Turns the kernel release, machine name and distribution name into one version record, and the
 * record into the name shown for the system. GetWindowsVersionName fills a record of its own at
 * each call, so nothing is cached. The family code stands apart from the record: an atomic that
 * starts at 3 and changes through its setter. Both viewer commands come from a registry value and
 * go through the same cut.
 */
#include "model/SystemFacts.h"

#include <atomic>

#include "foundation/TextUtils.h"
#include "platform/Host.h"
#include "platform/Registry.h"

namespace {
std::atomic<int> familyCode{3};
}  // namespace

namespace {
// The machine name as a processor code (the machine names of the other
// system's architecture numbers; every other machine gives 0).
uint32_t ProcessorCode(const std::string& machine)
{
    if (machine == "x86_64" || machine == "amd64")
        return 6;
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686" || machine == "x86")
        return 1;
    if (machine == "ia64")
        return 5;
    return 0;
}
}  // namespace

bool GetOSVersionInfo(OSVersionRecord& record)
{
    // Cleared before the kernel is asked, so a false return leaves zeros and empty strings, not
    // the values of an earlier call.
    record = {};
    plat::KernelRelease kernel;
    if (!plat::ReadKernelRelease(kernel))
        return false;
    record.major = kernel.major;
    record.minor = kernel.minor;
    record.build = kernel.patch;
    record.platformCode = 3;
    record.servicePack = plat::ReadDistributionName();
    record.underlyingMajor = record.major;
    record.underlyingMinor = record.minor;
    record.underlyingBuild = record.build;
    record.underlyingPlatformCode = record.platformCode;
    record.underlyingServicePack = record.servicePack;
    record.productType = 0;
    record.processor = record.nativeProcessor = ProcessorCode(kernel.machine);
    return true;
}

bool IsVistaOrLaterWorkstation(const OSVersionRecord& record)
{
    return record.productType == 0 && record.underlyingMajor >= 6;
}

int GetWindowsVersionName(std::string& name)
{
    name.clear();
    OSVersionRecord record;
    if (!GetOSVersionInfo(record))
        return 3;
    if (!record.servicePack.empty()) {
        name = record.servicePack;
    } else {
        // The record keeps the release as numbers, so its full text has to be read again.
        plat::KernelRelease kernel;
        plat::ReadKernelRelease(kernel);
        name = "Linux " + kernel.release;
    }
    return 3;
}

CGetMyIPs::CGetMyIPs() : m_addresses(plat::ResolveHostToIpv4All(plat::GetHostName())) {}

int GetWindowsFamilyCode() { return familyCode; }
void SetWindowsFamilyCode(int code) { familyCode = code; }

std::string CutCommandBeforeArgument(const std::string& value)
{
    std::size_t percent = value.find('%');
    if (percent == std::string::npos)
        return value;
    // For view.exe /n "%1" the '%' is at 13; the walk stops at i = 12, behind the blank at 11, and
    // the result is view.exe /n without that blank.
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
    // Without a class name the key below would start at "\shell" and belong to no file type.
    if (cls.empty())
        return {};
    return CutCommandBeforeArgument(plat::RegistryGetString("HKCR", cls + "\\shell\\open\\command", "@"));
}
