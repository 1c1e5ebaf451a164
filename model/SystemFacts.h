#pragma once
// Facts about the machine read once at start-up, in their portable form:
// the system family (never the 95/98/Me family here) and the command lines
// of two registered image viewers (answered from the registry settings
// file). The drives are the platform's drive map (platform/Paths.h,
// platform/Drives.h).
#include <cstdint>
#include <string>
#include <vector>

// The system's version as one record. Here it is read from the running
// kernel and the distribution: major, minor and build are the kernel's
// release numbers (6.1.0 of "6.1.0-18-amd64"), the platform code is 3 (the
// family of multi-user systems; the 3.x, 95/98/Me and CE codes name systems
// that do not occur here), the service-pack text holds the distribution's
// name ("Debian GNU/Linux 12 (bookworm)") with service pack 0.0, the
// underlying values equal the emulated ones, no suite flag is set (those
// name editions of the other system: there are no editions, registry values
// or system metrics here), the product type is 0 (workstation), and both
// processor codes come from the machine name (x86_64 -> 6, i386..i686 -> 1,
// ia64 -> 5, every other machine -> 0).
struct OSVersionRecord {
    uint32_t major = 0, minor = 0, build = 0, platformCode = 0;
    uint32_t processor = 0;
    std::string servicePack;
    uint16_t servicePackMajor = 0, servicePackMinor = 0;
    uint32_t underlyingMajor = 0, underlyingMinor = 0, underlyingBuild = 0, underlyingPlatformCode = 0;
    std::string underlyingServicePack;
    uint16_t underlyingServicePackMajor = 0, underlyingServicePackMinor = 0;
    uint32_t suiteFlags = 0;
    int productType = 0;  // 0 workstation, 1 server, 2 domain controller
    uint32_t nativeProcessor = 0;
};
// Fills the record (cleared first); false when the kernel cannot be asked.
bool GetOSVersionInfo(OSVersionRecord& record);
// A workstation whose underlying major version is 6 or more. The record
// holds the kernel's numbers here; the main window draws no caption of its
// own in any case (the window manager draws every caption).
bool IsVistaOrLaterWorkstation(const OSVersionRecord& record);

// Family code 0 (95/98/Me), 1 (NT), 2 (2000) or 3 (anything later), and the
// name the start-up writes. Here always code 3 (none of the older families
// occurs) with the distribution's name, else "Linux " and the kernel
// release; an empty name when the record cannot be filled.
int GetWindowsVersionName(std::string& name);
// The program-wide family code, set by the start-up.
int GetWindowsFamilyCode();
void SetWindowsFamilyCode(int code);

// The registered commands, cut before their first argument ("%").
std::string GetFolderBrowserCommand();
std::string GetAisViewerCommand();
// The command cut: when the value holds '%', walk back from the character
// before the first '%' to the nearest blank and end there; empty when there
// is no blank before it.
std::string CutCommandBeforeArgument(const std::string& value);

// The IPv4 addresses of this machine's host name, each as "%d.%d.%d.%d";
// empty when the name cannot be read or does not resolve.
class CGetMyIPs {
public:
    CGetMyIPs();
    std::vector<std::string> m_addresses;
};
