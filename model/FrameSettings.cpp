/*
 * Keeps the main window's switches in two ini files: the toolbar text and debug console flags in
 * the main ini, the leech switch in the settings ini. The leech switch also lives in the program
 * settings in memory, so both are changed together. The rest serves trigger commands: one sends a
 * download request, the other marks the scanned trigger files for loading.
 */
#include "model/FrameSettings.h"

#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/SettingsFolder.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/TriggerFiles.h"
#include "platform/ProfileIni.h"

bool ReadShowToolbarText() {
    return plat::GetPrivateProfileInt("Default", "ShowToolbarText", 1, GetMainIniPath()) != 0;
}

void WriteShowToolbarText(bool shown) { WriteIniInt("Default", "ShowToolbarText", shown ? 1 : 0, GetMainIniPath()); }

bool ReadDebugConsoleShown() { return plat::GetPrivateProfileInt("Debug", "Debug", 0, GetMainIniPath()) != 0; }

void WriteDebugConsoleShown(bool shown) { WriteIniInt("Debug", "Debug", shown ? 1 : 0, GetMainIniPath()); }

bool ToggleNoNewLeeches() {
    // A reference, so the flip below changes the running settings themselves. The refusal line
    // names the value that would have been stored: 0 when the switch is on now.
    bool& blocked = GetProgramSettings().noNewLeeches;
    if (std::string why; !SettingsFolderKnown(&why)) {
        // The switch is kept in the settings file: with no place for it the
        // switch stays as it is (the command is not offered meanwhile).
        AddLogLine(MakeRedText(std::string("Block new leeches: not changed, [Settings] NoNewLeeches=") +
                               (blocked ? "0" : "1") + " not stored: " + why));
        return blocked;
    }
    blocked = !blocked;
    WriteIniInt("Settings", "NoNewLeeches", blocked ? 1 : 0, GetSettingsIniPath());
    return blocked;
}

// Network and channel are cut to 259 characters each. A missing key reads as empty, and the
// command is sent all the same.
void RequestTriggerDownload(CNimbarCheckDoc& doc) {
    const std::string ini = GetSettingsIniPath();
    const std::string network = plat::ProfileGetString("Default", "Network", "", ini).substr(0, 259);
    const std::string channel = plat::ProfileGetString("Default", "Channel", "", ini).substr(0, 259);
    doc.SendRemoteCommand("nb_autoloadandupdatetriggers " + channel, network, "");
}

std::vector<std::string> SetLoadAtStartup(const CNimbarCheckDoc& doc, StartupLoad which) {
    std::vector<SeriesPtr> triggers;
    // The scan map would hide a folder scanned before: each use scans afresh.
    ClearTriggerScanMap();
    ScanTriggerFolder(triggers, doc.GetTriggerFolder());
    ScanTriggerShortcuts(triggers, doc.GetTriggerFolder());
    // Cleared again so that a later scan doesn't find these folders marked as done by this one.
    ClearTriggerScanMap();
    std::vector<std::string> notLoaded;
    for (const SeriesPtr& t : triggers) {
        if (!t) continue;
        if (which == StartupLoad::Auto) {
            const bool setUp = t->HasSetUpCollection();
            t->SetDoLoad2(setUp);
            if (!setUp) notLoaded.push_back(t->GetDisplayName());
        } else {
            // Serves both All and None: the comparison gives true for the first and false for the
            // second.
            t->SetDoLoad2(which == StartupLoad::All);
        }
    }
    return notLoaded;
}
