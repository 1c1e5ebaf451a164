#pragma once
// The program's self-update: the version check against "NMCInfo.txt" of the
// update folder, the package download and extraction to "NimbarCheck_new.exe",
// and its start. A package is never extracted, nor the program started,
// unless its SHA-256 equals the one on the version file's second line (checked
// again just before the start).
// The check and the download run in task threads, one at a time; the window
// thread reads the state and the offered version text.
#include <string>

enum UpdateState : int {
    UPDATE_FAILED = -1,      // the version check failed
    UPDATE_UNKNOWN = 0,      // nothing known yet
    UPDATE_CURRENT = 1,      // the offered version is not newer
    UPDATE_AVAILABLE = 2,    // a newer version is on offer
    UPDATE_DOWNLOADED = 3,   // the newer program is downloaded, verified and extracted
};
// The state lives with the scheduler, which shows it (UpdateState); the
// offered version text too (GetOfferedVersion in tasks/Scheduler.h).
int GetUpdateState();
void SetUpdateState(int state);

// The update folder (ends with "/"): UpdateAddress of section [Web] in
// nimbarcheck.ini (ReadWebAddresses, links/LinkServices.h). While it is
// empty the check and the download ask nothing and fail. Tests point it at
// their own server.
void SetUpdateFolderUrl(const std::string& url);
std::string GetUpdateFolderUrl();

// 1 offered greater, 0 equal, -1 smaller, -21 offered text invalid, -22 own
// text invalid. A text is 1 to 4 dot-separated parts of digits only (empty
// parts do not count); missing parts are 0, so 5.2 equals 5.2.0.0.
int CompareVersionTexts(const std::string& offered, const std::string& own);
// "a.b.c.d" of a four-part file version when c or d is not 0, "a.b" when a
// or b is not 0, else "".
std::string OwnVersionFromFileVersion(const std::string& fileVersion);
// The running program's version text (from its file version) and path.
std::string GetOwnVersionText();
std::string GetOwnModulePath();

// The version check (the version file is a download of TransferKind
// UpdateInfo, the package of UpdatePackage, each with its own limits and
// size cap): true when the version file came and both texts were
// valid, with `newer` the comparison's answer; a failed download leaves
// `newer` untouched, the other failures set it false.
bool CheckUpdateVersionFile(bool& newer);
// Rechecks (setting the state from the check), then downloads, verifies and
// extracts the package of the offered version; true when the state ends at
// UPDATE_DOWNLOADED.
bool DownloadUpdatePackage();
// Starts the verified "NimbarCheck_new.exe" of the program's folder; true
// when it was started.
bool StartDownloadedUpdate();

// The updated program's first run: started as "NimbarCheck_new.exe" (any
// letter case) by the update, it moves itself onto the program's own name
// in its folder ("NimbarCheck"), retrying once a second while the old
// program still holds it (30 retries), starts the program under that name
// and ends. `nativeProgramPath` is the running file. Returns 0.
bool IsUpdateFinisherName(const std::string& nativeProgramPath);
int FinishSelfUpdate(const std::string& nativeProgramPath, int retries = 30, int retryDelayMs = 1000);
