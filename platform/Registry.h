#pragma once
// Registry look-ups answered from a settings file "registry.ini" (by default
// beside the program): section = root and key, as in
// [HKEY_CURRENT_USER\Software\ImgBurn]; key = value name ("@" for the default value). Values missing
// from the file come from built-in defaults, then from the caller's default.
#include <string>

namespace plat {

// Windows-form path of the file ("" restores the default beside the program).
void SetRegistryFile(const std::string& path);
std::string GetRegistryFile();
// Root names may be short ("HKCU", "HKLM", "HKCR") or long.
std::string RegistryGetString(const std::string& root, const std::string& key, const std::string& valueName,
                              const std::string& def = std::string());
bool RegistryHasValue(const std::string& root, const std::string& key, const std::string& valueName);

}  // namespace plat
