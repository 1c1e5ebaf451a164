#pragma once
// Whether the settings folder (SettingsFiles.h) is known.
#include <string>

// True when the settings folder is known in full (a drive letter or a folder
// from the top). Until the script's variables are read (a start that waits
// for the IRC client's files) it is not, and the settings files have no
// place: what would write them is not offered, and `why` says so.
bool SettingsFolderKnown(std::string* why = nullptr);
