#pragma once
// Facts about the machine read once at start-up, in their portable form:
// the system family (never the 95/98/Me family here), the drive map with the
// CD-ROM drives, and the command lines of two registered image viewers
// (answered from the registry settings file).
#include <map>
#include <string>

// Family code 0 (95/98/Me), 1 (NT), 2 (2000) or 3 (anything later), and the
// name the start-up writes; on this platform: 3 and an empty name.
int GetWindowsVersionName(std::string& name);
// The program-wide family code, set by the start-up.
int GetWindowsFamilyCode();
void SetWindowsFamilyCode(int code);

// Drive root ("C:\") -> "1" for a CD-ROM drive, "" for any other mapped drive.
void FillDriveMap();
const std::map<std::string, std::string>& GetDriveMapOfRoots();
// True when the first three characters of the trimmed path, upper-cased,
// are the root of a CD-ROM drive.
bool IsCdRomRoot(const std::string& path);

// The registered commands, cut before their first argument ("%").
std::string GetFolderBrowserCommand();
std::string GetAisViewerCommand();
// The command cut: when the value holds '%', walk back from the character
// before the first '%' to the nearest blank and end there; empty when there
// is no blank before it.
std::string CutCommandBeforeArgument(const std::string& value);
