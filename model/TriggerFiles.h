#pragma once
// Scans of the script's trigger folder. A program-wide scan map records the
// folders already scanned and the trigger files already turned into
// records, so a file met twice (directly and through a shortcut) yields one
// record. The loads empty it before and after their scans.
#include <string>
#include <vector>

#include "model/SeriesData.h"

// "*.trg" and "*.trk" of the folder (not recursive); false when the folder
// was scanned already.
// A trigger file of the script: its records are the script's, and no write
// of this program makes one there but one the user adds.
SeriesPtr ScriptTrigger(const std::string& file);
bool ScanTriggerFolder(std::vector<SeriesPtr>& triggers, const std::string& folder);
// "*.trq" of the folder.
bool ScanTriggerQueueFolder(std::vector<SeriesPtr>& triggers, const std::string& folder);
// "*.lnk" of the folder: a shortcut to a folder scans that folder's "*.trg"
// and "*.trk"; one to a ".trg"/".trk" file adds that file.
bool ScanTriggerShortcuts(std::vector<SeriesPtr>& triggers, const std::string& folder);
void ClearTriggerScanMap();
