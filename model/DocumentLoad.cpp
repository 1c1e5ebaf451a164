// The document's load: the IRC client and script folders, the program
// settings, the networks, the collection settings store, and the trigger and
// collection records.
#include <algorithm>
#include <set>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/ProfileIni.h"
#include "foundation/DebugConsole.h"
#include "foundation/Locks.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "foundation/FileUtils.h"
#include "foundation/FolderListers.h"
#include "foundation/HttpDownload.h"
#include "foundation/IniStore.h"
#include "model/ModelIni.h"
#include "model/MircFiles.h"
#include "model/CsvTotalsAhead.h"
#include "model/ModelHooks.h"
#include "model/CsvPlacing.h"
#include "model/MoveRecords.h"
#include "model/InterruptedRemovals.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/NameCleaning.h"
#include "model/ProgramSettings.h"
#include "model/TriggerFiles.h"
#include "model/RecordGone.h"
#include "model/KnownFiles.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace ini = mdl::ini;

namespace {

// The extra folder on an optical disc.
bool IsCdRomExtraFolder(const std::string& folder)
{
    return plat::GetDriveType(folder) == plat::DriveType::CdRom;
}

int ShowMessage(const std::string& text, unsigned style = MB_OK)
{
    if (UserInteraction* ui = GetUserInteraction()) {
        UserAnswerTime answering;
        return ui->MessageBox(text, "NimbarCheck", style);
    }
    AddLogLine(MakeRedText(text));
    return (style & 0xF) == MB_OKCANCEL ? IDOK : IDOK;
}

// The Preferences a first start on `folder` needs before it can load: a
// Cancel is answered with why the program cannot go on, and the sheet is
// shown again on Yes; No ends the start (false).
bool FirstStartPreferences(CNimbarCheckDoc& doc, const std::string& folder)
{
    for (;;) {
        if (doc.OpenPreferences(false))
            return true;
        const int answer = ShowMessage("NimbarCheck cannot start without its Preferences for the IRC client folder\n" +
                                           folder + "\n\nShow the Preferences again? No ends NimbarCheck.",
                                       MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES) {
            AddLogLine(MakeRedText("The start ended: the Preferences for " + folder + " were cancelled"));
            return false;
        }
    }
}

void SendFillEmpty()
{
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_FILL;
        m.wParam = 3;
        sink->Send(m);
    }
}

// Keeps the value within [low, high].
int Limit(int value, int low, int high)
{
    return std::max(low, std::min(value, high));
}

}  // namespace

// --- numbered folder lists ------------------------------------------------------

void ReadNumberedFolderList(const std::string& section, const std::string& prefix, std::vector<std::string>& out)
{
    out.clear();
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc)
        return;
    IniDoc settings;
    settings.Load(doc->GetSettingsIniPath());
    for (int i = 0;; ++i) {
        std::string value = settings.GetString(section, prefix + std::to_string(i), {}, 260);
        if (value.empty())
            break;
        if (value.back() != '\\')
            value += '\\';
        out.push_back(value);
    }
}

// --- IRC client and script folders ------------------------------------------------

bool CNimbarCheckDoc::IsIniSandboxed(std::string* why, bool* noRoomOnly) const
{
    if (noRoomOnly)
        *noRoomOnly = false;
    // A refusal is the answer, said by the start-up's own message.
    const plat::ProfileRefusalSaidByCaller saidHere;
    WriteIniString("Paths", "MPath", "TestPath", mainIniPath);
    const std::string writeError = plat::LastProfileWriteError();
    std::string back = ini::ReadString(mainIniPath, "Paths", "MPath", {}, 2048);
    DeleteIniKey("Paths", "MPath", mainIniPath);
    const bool sandboxed = back.compare(0, 8, "TestPath") != 0;
    if (sandboxed && why) {
        *why = !writeError.empty() ? writeError
                                   : plat::NativePath(mainIniPath) + ": what was written there was not read back";
    }
    // A file and folder that could take the write but for a drive without
    // room are no sandbox: the drive is full for now.
    if (sandboxed && noRoomOnly)
        plat::ProfileUnwritableNow(mainIniPath, noRoomOnly);
    return sandboxed;
}

std::string CNimbarCheckDoc::FindMircFolder(bool& fromCommandLine) const
{
    std::string stored = ini::ReadString(mainIniPath, "Paths", "MircPath", {}, 2048);
    if (IsMircFolder(stored)) {
        fromCommandLine = false;
        return stored;
    }
    if (!commandLineFolder.empty() && IsMircFolder(commandLineFolder)) {
        fromCommandLine = true;
        return commandLineFolder;
    }
    return {};
}

bool CNimbarCheckDoc::CheckTriggerFiles(const std::string& folder)
{
    CFileInfoArray found;
    if (found.AddFolder(AddTrailingBackslash(folder), "*.trg", false, CFileInfoArray::AM_APPEND, false, true) == 0)
        return false;
    triggerFolder = folder;
    return true;
}

bool CNimbarCheckDoc::CreateSavedHaveFolder(const std::string& folder)
{
    savedHaveFolder = folder;
    return !TrimBlanks(folder).empty() && CreateFolderPath(AddTrailingBackslash(folder));
}

bool CNimbarCheckDoc::CreateWorkFolders(const std::string& script)
{
    if (script.empty())
        return false;
    cacheFolder = programFolder + "Cache\\";
    settingsFolder = AddTrailingBackslash(script) + "Settings\\";
    bool a = CreateFolderPath(AddTrailingBackslash(cacheFolder));
    bool b = CreateFolderPath(AddTrailingBackslash(settingsFolder));
    return a && b;
}

namespace {
// Set while a start that may still wait for the IRC client's files reads
// the script's variables: a file or folder of theirs away for a moment (the
// variables file renamed aside, cut or empty as it is saved; the trigger
// folder without its trigger files while the script saves one) is named
// here, nothing is asked or said, and the start waits for it.
thread_local std::string* t_startAway = nullptr;

class StartMayWait {
public:
    explicit StartMayWait(std::string* away) : outer(t_startAway) { t_startAway = away; }
    ~StartMayWait() { t_startAway = outer; }
    StartMayWait(const StartMayWait&) = delete;
    StartMayWait& operator=(const StartMayWait&) = delete;

private:
    std::string* outer;
};

// Whether what a waiting start named away (a file, or a folder with a
// trailing backslash that is to hold trigger files) is still away. A file
// back in a form the program cannot read (UTF-16) is there, not away: the
// load meets it as a start that found it so does, and says why at once.
bool StillAway(const std::string& what)
{
    if (!what.empty() && what.back() == '\\')
        return TriggerFilesIn(what).empty();
    return !SharedIniReadWhole(what) && !plat::SharedFileInUnreadableForm(what);
}
}  // namespace

bool CNimbarCheckDoc::ReadScriptVariables(const std::string& givenFolder)
{
    std::string folder = givenFolder;
    if (folder.empty()) {
        UserInteraction* ui = GetUserInteraction();
        UserAnswerTime answering;
        if (!ui || !ui->AskMircFolder(folder) || folder.empty())
            return false;
    }
    folder = AddTrailingBackslash(folder);
    if (t_startAway) {
        // mirc.ini or the variables file away since the folder was judged.
        if (const MircFolderLook look = LookAtMircFolder(folder); look.kind == MircFolderLook::Kind::Away) {
            *t_startAway = look.file;
            return false;
        }
    }
    TakeVariablesFileOf(folder);
    if (t_startAway && !GetVariablesFilePath().empty() && !SharedIniReadWhole(GetVariablesFilePath())) {
        *t_startAway = GetVariablesFilePath();
        return false;
    }
    checkFreeSpace = 20;
    mircFolder = folder;
    // The folder the user gave (a question, the command line) is kept; the
    // stored one is not written again.
    if (ini::ReadString(mainIniPath, "Paths", "MircPath", {}, 2048) != folder)
        WriteIniString("Paths", "MircPath", folder, mainIniPath);

    bool foundScript = false, foundTrigger = false, foundFreeSpace = false, foundDownP = false;
    std::string varsPath = GetVariablesFilePath();
    IniDoc vars;
    if (!vars.Load(varsPath))
        AddLogLine(MakeRedText("Could not read the script's variables file " + varsPath));
    int empties = 0;
    for (int i = 0; i < 32000; ++i) {
        std::string value = vars.GetString("variables", "n" + std::to_string(i), {}, 256);
        if (value.empty()) {
            if (empties == 101)
                break;
            ++empties;
            continue;
        }
        if (HasControlBytes(value)) {
            // A path with a NUL or another control character is never used.
            AddLogLine(MakeRedText("The script's variable n" + std::to_string(i) + " in " + varsPath +
                                   " holds a control character: it is not used"));
            continue;
        }
        std::string test = UpperAnsi(value);
        auto argument = [&]() {
            std::size_t blank = value.find(' ');
            return TrimBlanks(RemoveQuotes(blank == std::string::npos ? std::string() : value.substr(blank)));
        };
        if (test.find("%NB.SCRIPTDIR ") != std::string::npos) {
            std::string arg = argument();
            test = UpperAnsi(arg);
            foundScript = true;
            if (!CheckTriggerFiles(arg + "triggers\\")) {
                if (t_startAway && plat::IsDirectory(arg + "triggers")) {
                    *t_startAway = AddTrailingBackslash(arg + "triggers");
                    return false;
                }
                ShowMessage("Could not set trigger dir (" + arg + "triggers\\" + ")\nNo triggers files found");
                return false;
            }
            scriptFolder = arg;
            if (!CreateSavedHaveFolder(arg + "SavedHave\\"))
                return false;
            CreateFolderPath(GetSettingsFolderPath());
        }
        if (test.find("%NB.TRIGGER ") != std::string::npos) {
            foundTrigger = true;
            scriptTrigger = argument();
            test = UpperAnsi(scriptTrigger);
        }
        if (test.find("%NB.CHECKFREESPACE ") != std::string::npos) {
            foundFreeSpace = true;
            std::string arg = argument();
            checkFreeSpace = int(IniDoc::ProfileInt64(arg, 0, true));
            if (!arg.empty() && (arg[0] == '-' || arg[0] == '+'))
                checkFreeSpace = 0;
            test = UpperAnsi(arg);
        }
        if (test.find("%NB.DOWNP ") != std::string::npos) {
            std::string arg = argument();
            // A relative folder lies in the IRC client's folder, where the
            // script runs (not in this program's working folder).
            const bool rooted = (arg.size() >= 2 && arg[1] == ':') || (!arg.empty() && (arg[0] == '\\' || arg[0] == '/'));
            if (!arg.empty() && !rooted)
                arg = mircFolder + arg;
            extraFolder = AddTrailingBackslash(arg);
            CreateFolderPath(AddTrailingBackslash(extraFolder));
            foundDownP = true;
        }
    }
    LoadNetworks();
    if (!foundTrigger)
        ShowMessage("Could not find Triggername");
    if (!foundDownP)
        ShowMessage("Could not find Extra file dir");
    if (!foundFreeSpace || checkFreeSpace < 20)
        checkFreeSpace = 50;
    return foundTrigger && foundScript && foundDownP;
}

bool CNimbarCheckDoc::LoadNetworks()
{
    if (!networks)
        networks = std::make_unique<CNetworks>(this);
    return networks->Load(GetSettingsIniPath()) > 0;
}

// --- program settings ----------------------------------------------------------

bool CNimbarCheckDoc::ReadSettings()
{
    ProgramSettings& s = GetProgramSettings();
    IniDoc f;
    f.Load(GetSettingsIniPath());
    const std::string file = GetSettingsIniPath();
    // The script's settings file: once there, never made anew by a write.
    plat::MarkProfileKeptByOthers(file);
    settingsFileRead = f.IsLoaded() && !f.Sections().empty();
    auto flag = [&](const char* sec, const char* key, int def) { return f.GetInt(sec, key, def) != 0; };

    s.log2File = f.GetInt("Settings", "Log2File", 0);
    s.debugDownload = true;
    s.allAutoSetup = f.GetInt("Default", "AllAutoSetup", 0);
    s.autoUpdate = f.GetInt("Default", "AutoUpdate", 0);
    s.autoGetCsv = f.GetInt("Default", "AutoGetCSV", 0);
    s.delete2RecycleBin = flag("Default", "Delete2RecycleBin", 1);
    s.rename2MatchCase = f.GetInt("Settings", "Rename2MatchCase", 0);
    s.animateDialogs = flag("Settings", "AnimateDialogs", 0);
    autoHuntDeleteFiles = flag("AutoHunt", "Deletefiles", 0);
    autoHuntDeleteFilesZip = flag("AutoHunt", "DeletefilesZip", 0);
    autoHuntInZips = flag("AutoHunt", "HuntInZips", 0);
    autoHuntInRar = flag("AutoHunt", "HuntInRar", 0);
    makeAutoHunt = flag("Settings", "MakeAutoHunt", 0);
    autoPurge = flag("Settings", "AutoPurge", 0);
    makeRemovedHunt = f.GetInt("Settings", "MakeRemovedHunt", 1);
    if (makeRemovedHunt < 0 || makeRemovedHunt > 2)
        makeRemovedHunt = 1;
    autoIncludeRemoved = flag("Settings", "AutoIncludeRemoved", 1);
    globalAutohunt = flag("Settings", "GlobalAutohunt", 0);
    noSubGroups = flag("Settings", "NoSubGroups", 0);
    s.loadBackground = false;
    static const int minutes[] = {0, 30, 60, 120, 360, 720, 1440};
    autoCheckTime = f.GetInt("Settings", "AutoCheckTime", 0);
    if (autoCheckTime >= 1 && autoCheckTime <= 6) {
        autoCheckMinutes = minutes[autoCheckTime];
    } else {
        autoCheckTime = 0;
        autoCheckMinutes = 0;
    }
    s.autoLeechThreshold = double(uint32_t(f.GetInt("Settings", "AutoLeechThreshold", 0)));
    s.removeVin = flag("Settings", "RemoveVin", 0);
    s.spaceManagerRun = f.GetInt("SpaceManager", "Run", 0);
    s.spaceManagerThreshold = f.GetInt("SpaceManager", "Threshold", 1);
    s.spaceManagerMoveTo = UpperAnsi(TrimBlanks(f.GetString("SpaceManager", "MoveTo", {}, 2048)));
    s.spaceManagerMoveFrom = UpperAnsi(TrimBlanks(f.GetString("SpaceManager", "MoveFrom", {}, 2048)));
    removeReadOnlyDirs = flag("Settings", "RemoveReadOnlyDirs", 1);
    s.removeSpaces = flag("Settings", "RemoveSpaces", 0) ? 1 : 0;
    s.moveCsv = f.GetInt("Settings", "MoveCSV", 0);
    if (s.moveCsv < 0 || s.moveCsv > 2)
        s.moveCsv = 0;
    s.syncReadFile = TrimBlanks(f.GetString("SyncColl", "ReadFile", {}, 256));
    s.syncWriteFile = TrimBlanks(f.GetString("SyncColl", "WriteFile", {}, 256));
    s.logHunt2File = f.GetInt("Settings", "LogHunt2File", 0);
    s.logClean2File = f.GetInt("Settings", "LogClean2File", 0);
    s.externalViewer = f.GetInt("Settings", "ExternalViewer", -1);
    if (s.externalViewer == -1) {
        if (!s.aisViewerCommand.empty())
            s.externalViewer = 2;
        else if (s.imageViewerFound)
            s.externalViewer = 1;
    } else if (s.externalViewer == 2 && s.aisViewerCommand.empty() && s.imageViewerFound) {
        s.externalViewer = 1;
    } else if (s.externalViewer == 1 && !s.imageViewerFound && !s.aisViewerCommand.empty()) {
        s.externalViewer = 2;
    }
    s.checkTv = f.GetInt("Settings", "CheckTV", 1);
    s.checkNimbarChannel = f.GetInt("Settings", "CheckNimbarChannel", 1);
    s.useFastCrc = f.GetInt("Settings", "UseFastCRC", 1);
    s.useCache = f.GetInt("Settings", "UseCache", 1);
    s.useSmartCache = f.GetInt("Settings", "UseSmartCache", 1);
    s.deleteCacheOffline = f.GetInt("Settings", "DeleteCacheOffline", 1);
    s.cacheCdDvd = f.GetInt("Settings", "CacheCDDVD", 0);
    s.cacheHunt = f.GetInt("Settings", "CacheHunt", 0);
    s.bitTorrentActive = flag("BitTorrent", "Active", 1);
    s.changeReport = f.GetInt("Misc", "ChangeReport", 0);
    s.usePlugins = f.GetInt("Settings", "UsePlugins", 0);
    s.noNewLeeches = flag("Settings", "NoNewLeeches", 0);
    s.enablePriority = f.GetInt("Settings", "EnablePriority", -1);
    s.loadingPriority = f.GetInt("Settings", "LoadingPriority", 3);
    s.loadedPriority = f.GetInt("Settings", "LoadedPriority", 3);
    s.burningPriority = f.GetInt("Settings", "BurningPriority", 3);
    s.csvTimeoutValue = Limit(f.GetInt("Settings", "CSVTimeoutValue", 180), 5, 1000);
    SetCsvDownloadTimeout(std::chrono::seconds(s.csvTimeoutValue));
    for (SizeCap kind : {SizeCap::Reply, SizeCap::Archive, SizeCap::Unpacked, SizeCap::Update}) {
        const int mb = Limit(f.GetInt("Settings", SizeCapKey(kind), SizeCapDefaultMB(kind)), 1, 65536);
        SetSizeCap(kind, uint64_t(mb) << 20);
    }
    s.checkCsvTime = Limit(f.GetInt("Settings", "CheckCSVTime", 20), 20, 720);
    liveSearch = flag("Settings", "LiveSearch", 1);
    s.findIdleTime = Limit(f.GetInt("Settings", "FindIdleTime", s.findIdleTime), 4, 300);
    if (s.enablePriority == -1) {
        s.enablePriority = (s.loadingPriority == 3 && s.loadedPriority == 3 && s.burningPriority == 3) ? 0 : 1;
        WriteIniInt("Settings", "EnablePriority", s.enablePriority, file);
    }
    SetPriorityEnabled(s.enablePriority > 0);
    SetRemoveReadOnlyDirs(removeReadOnlyDirs);
    GetRemovedFolder();
    CreateFolderPath(AddTrailingBackslash(removedFolder));
    return true;
}

void CNimbarCheckDoc::ReadDisplaySettings()
{
    ProgramSettings& s = GetProgramSettings();
    s.settingsIniPathCache = GetSettingsIniPath();
    IniDoc f;
    f.Load(GetSettingsIniPath());
    showVirtualGroups = f.GetInt("Show", "VirtualGroups", 1);
    showIncomplete = f.GetInt("Show", "Incomplete", 1);
    showComplete = f.GetInt("Show", "Ccomplete", 1);
    showFavorites = f.GetInt("Show", "Favorites", 1);
    showAllSetup = f.GetInt("Show", "AllSetup", 1);
    showAll = f.GetInt("Show", "All", 1);
    showLeeches = f.GetInt("Show", "Leeches", 1);
    showMaintainedCsv = f.GetInt("Show", "MaintainedCSV", 0) != 0;
    showSelectedColls = f.GetInt("Show", "SelectedColls", 0) != 0;
    showAutoGetCsv = f.GetInt("Show", "AutoGetCSV", 0) != 0;
    showAutoUpdate = f.GetInt("Show", "AutoUpdate", 0) != 0;
    showUnsetCollections = f.GetInt("Show", "UnsetCollections", 0) != 0;
    showBadSetup = f.GetInt("Show", "BadSetup", 0) != 0;
    showReadyToBurn = f.GetInt("Show", "ReadyToBurn", 0) != 0;
    showBurned = f.GetInt("Show", "Burned", 0) != 0;
    int tray = f.GetInt("Settings", "Minimize2Tray", -1);
    if (tray == -1) {
        WriteIniInt("Settings", "Minimize2Tray", 0, GetSettingsIniPath());
        tray = 0;
    }
    minimizeToTray = tray != 0;
    s.minimizeToTray = tray;
    showSizeBar = f.GetInt("Settings", "ShowSizeBar", 1) != 0;
}

void CNimbarCheckDoc::ReadHuntFolders()
{
    ReadNumberedFolderList("CSVHunt", "CSVDir", csvHuntFolders);
    ReadNumberedFolderList("AutoHunt", "AutoHuntDir", oldAutoHuntFolders);
    IniDoc f;
    f.Load(GetSettingsIniPath());
    if (f.FindSection("AutoHunt"))
        DeleteIniSection("AutoHunt", GetSettingsIniPath());
    LoadAutoHuntFolders();
    if (!oldAutoHuntFolders.empty()) {
        for (const std::string& folder : oldAutoHuntFolders) {
            auto rule = std::make_unique<CRegExFolders>();
            rule->pattern = "*";
            rule->folder = UpperAnsi(folder);
            rule->deleteFoundFiles = autoHuntDeleteFiles;
            rule->deleteFromZip = autoHuntDeleteFilesZip;
            rule->huntInZip = autoHuntInZips;
            rule->huntInRar = autoHuntInRar;
            rule->includeSubfolders = true;
            autoHuntRules.push_back(std::move(rule));
        }
        SaveAutoHuntFolders();
    }
    oldAutoHuntFolders.clear();
}

bool CNimbarCheckDoc::CheckDefaultPaths() const
{
    IniDoc paths;
    paths.Load(GetSettingsFolderPath() + "NMC_Paths.ini");
    std::string report = TrimBlanks(paths.GetString("DefaultTriggers", "ReportPath", {}, 2048));
    std::string coll = TrimBlanks(paths.GetString("DefaultTriggers", "CollectionPath", {}, 2048));
    std::string csv = TrimBlanks(paths.GetString("DefaultTriggers", "CSVPath", {}, 2048));
    if (report.empty() || coll.empty() || csv.empty())
        return false;
    return CreateFolderPath(AddTrailingBackslash(report)) && CreateFolderPath(AddTrailingBackslash(coll)) &&
           CreateFolderPath(AddTrailingBackslash(csv));
}

// --- the collection settings store ------------------------------------------------

bool DumpGhostSettingsToShards(const std::string& basePath, const IniDoc& old)
{
    // One write per shard file: group the sections by shard first.
    std::vector<std::pair<std::string, std::vector<const IniDoc::Section*>>> shards;
    for (const auto& sec : old.Sections()) {
        if (sec.name.empty() || basePath.size() < 4)
            continue;
        std::string shard = basePath;
        shard.insert(shard.size() - 4, std::string("_") + sec.name[0]);
        auto it = std::find_if(shards.begin(), shards.end(),
                               [&](const auto& s) { return EqualsNoCase(s.first, shard); });
        if (it == shards.end())
            shards.push_back({shard, {&sec}});
        else
            it->second.push_back(&sec);
    }
    for (const auto& [shard, sections] : shards)
        for (const IniDoc::Section* sec : sections) {
            std::vector<std::string> lines;
            IniDoc existing;
            existing.Load(shard);
            if (const IniDoc::Section* had = existing.FindSection(sec->name))
                for (const auto& e : had->entries)
                    lines.push_back(e.key + "=" + e.value);
            for (const auto& e : sec->entries) {
                auto same = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                    return EqualsNoCase(l.substr(0, l.find('=')), e.key);
                });
                if (same != lines.end())
                    *same = e.key + "=" + e.value;
                else
                    lines.push_back(e.key + "=" + e.value);
            }
            ini::WriteSection(shard, sec->name, lines);
        }
    return true;
}

void CNimbarCheckDoc::ConvertOldGhostStore()
{
    std::string flat = GetGhostFlatIniPath();
    if (!plat::IsRegularFile(flat))
        return;
    IniDoc old;
    old.Load(flat);
    if (old.GetInt("Convert", "Version", 6) >= 6)
        return;
    GetDebugConsole().PrintText(0, "Converting old setting file\n");
    std::string copy = flat;
    copy.insert(copy.size() - 4, "_OldFormat");
    if (::CopyOrMoveFile(flat, copy, false) <= 0) {
        AddLogLine(MakeRedText("Could not copy " + flat + " to " + copy + "; not converted"));
        return;
    }
    WriteIniInt("Convert", "Version", 6, flat);
    CreateFolderPath(AddTrailingBackslash(GetSettingsFolderPath() + "NMC_Ghost\\"));
    GetDebugConsole().PrintText(0, "Dumping setting file\n");
    DumpGhostSettingsToShards(GetGhostIniPath(), old);
    GetDebugConsole().PrintText(0, "New setting file ready\n");
}

// --- trigger and collection records ----------------------------------------------

namespace {
// A file missing or empty this long is gone, not away.
constexpr auto kGoneAfter = std::chrono::seconds(60);

bool WholeRead(const IniDoc& doc) { return doc.IsLoaded() && !doc.WasCut() && !doc.Sections().empty(); }

// The sections and keys of a parsed file as a text that parses into the
// same sections, keys and values.
std::string SectionsText(const IniDoc& doc)
{
    std::size_t size = 0;
    for (const IniDoc::Section& s : doc.Sections()) {
        size += s.name.size() + 4;
        for (const IniDoc::Entry& e : s.entries)
            size += e.key.size() + e.value.size() + 3;
    }
    std::string text(size, '\0');
    char* at = text.data();
    const auto put = [&at](std::string_view part) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    };
    for (const IniDoc::Section& s : doc.Sections()) {
        put("[");
        put(s.name);
        put("]\r\n");
        for (const IniDoc::Entry& e : s.entries) {
            put(e.key);
            put("=");
            put(e.value);
            put("\r\n");
        }
    }
    return text;
}
}  // namespace

std::shared_ptr<const IniDoc> CNimbarCheckDoc::HeldRead::Read() const
{
    std::shared_ptr<const std::string> held;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (doc)
            return doc;
        held = text;
    }
    auto parsed = std::make_shared<IniDoc>();
    if (held)
        parsed->LoadText(*held);
    return parsed;
}

void CNimbarCheckDoc::HeldRead::Compact()
{
    std::shared_ptr<const IniDoc> parsed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!doc || doc.use_count() > 1 || !WholeRead(*doc))
            return;
        parsed = doc;
    }
    auto written = std::make_shared<const std::string>(SectionsText(*parsed));
    std::lock_guard<std::mutex> lock(mutex);
    if (doc == parsed) {
        text = std::move(written);
        doc.reset();
    }
}

bool CNimbarCheckDoc::HeldRead::IsText() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return text && !doc;
}

bool CNimbarCheckDoc::BuildTriggerRecords()
{
    std::vector<SeriesPtr> found;
    ScanTriggerFolder(found, triggerFolder);
    ScanTriggerShortcuts(found, triggerFolder);
    // A trigger file read whole before that is missing now (deleted or
    // renamed aside a moment ago, after the reload judged it whole) is
    // away, not gone: what it held stays listed until it is gone for good.
    const auto now = std::chrono::steady_clock::now();
    const auto goneForGood = [&](const std::string& key) {
        const auto since = awaySince.find(key);
        return since != awaySince.end() && now - since->second > kGoneAfter;
    };
    std::unordered_map<std::string, WholeTrigger> lastWhole;
    lastWhole.swap(lastWholeTriggers);
    for (const auto& [key, before] : lastWhole)
        if (!goneForGood(key) && EqualsNoCase(GetFolderWithBackslash(before.path), AddTrailingBackslash(triggerFolder)) &&
            std::none_of(found.begin(), found.end(), [&key = key](const SeriesPtr& t) {
                return UpperAnsi(t->path) == key;
            }))
            found.push_back(ScriptTrigger(before.path));
    std::stable_sort(found.begin(), found.end(),
                     [](const SeriesPtr& a, const SeriesPtr& b) { return a->groupPath < b->groupPath; });
    IniDoc settings;
    settings.Load(GetSettingsIniPath());
    // Built apart and put in place at once, under the list's lock.
    // The trigger files are read first, so that the lists the records will
    // read can be read side by side ahead of them.
    struct ToLoad {
        SeriesPtr trigger;
        std::shared_ptr<const IniDoc> file;
        bool withSettings;
    };
    std::vector<ToLoad> toLoad;
    std::vector<std::string> listsToCount, listsToSize;
    for (const SeriesPtr& t : found) {
        std::string fileName = t->GetFileName();
        if (settings.GetInt("DoLoad", fileName, 1) == 0)
            continue;
        const bool withSettings = settings.GetInt("DoLoad2", fileName, 1) != 0;
        std::shared_ptr<const IniDoc> shared = IniDoc::Shared(t->path);
        const std::string key = UpperAnsi(t->path);
        if (!WholeRead(*shared))
            if (const auto before = lastWhole.find(key); before != lastWhole.end() && !goneForGood(key)) {
                // Missing, cut, empty or in a form the program cannot read:
                // listed as it was, and read again once it is whole.
                shared = before->second.read->Read();
                awaySince.emplace(key, now);
                SaySharedFileAway(t->path);
                reloadWaiting = true;
            }
        if (WholeRead(*shared))
            lastWholeTriggers[key] = {t->path, std::make_shared<HeldRead>(shared)};
        if (withSettings && shared->IsLoaded())
            for (const auto& s : shared->Sections())
                if (UpperAnsi(s.name) != "INFO") {
                    bool toCount = false;
                    std::string csv = CCollectionInfo::CsvReadAtLoad(*shared, UpperAnsi(s.name), toCount);
                    if (!csv.empty())
                        (toCount ? listsToCount : listsToSize).push_back(std::move(csv));
                }
        toLoad.push_back({t, std::move(shared), withSettings});
    }
    // The lists to count come first: the load waits for those alone.
    listsToCount.insert(listsToCount.end(), std::make_move_iterator(listsToSize.begin()),
                        std::make_move_iterator(listsToSize.end()));
    auto ahead = std::make_unique<mdl::CsvTotalsAhead>(std::move(listsToCount));
    mdl::CsvTotalsAheadScope aheadHere(ahead.get());
    plat::LookupBatch lookups;  // the folder events are read once for the records' many look-ups

    std::vector<CollectionPtr> built;
    for (const ToLoad& load : toLoad) {
        const SeriesPtr& t = load.trigger;
        std::string fileName = t->GetFileName();
        triggers.push_back(t);
        triggerMap[UpperAnsi(fileName)] = t;
        std::vector<std::string> sections;
        std::string excludeText;
        bool isPublic = true;
        int type = TRIGGER_CUSTOM;
        const bool withSettings = load.withSettings;
        const IniDoc& file = *load.file;
        if (!file.IsLoaded())
            AddLogLine(MakeRedText("Could not read the trigger file " + t->path));
        // A file cut short, or empty (being written anew), is read again
        // once it is whole; the program watches it from this look on.
        t->readCut = file.WasCut() || (file.IsLoaded() && file.Sections().empty());
        plat::SharedFileChangedLately(t->path);
        for (const auto& s : file.Sections())
            if (UpperAnsi(s.name) != "INFO")
                sections.push_back(s.name);
        if (withSettings) {  // the in-memory document keeps its sections by name
            // Each name folded once (the order of LessNoCase), not at each comparison.
            std::vector<std::pair<std::string, std::string>> keyed;  // folded name, name
            keyed.reserve(sections.size());
            for (std::string& name : sections)
                keyed.emplace_back(LowerAnsi(name), std::move(name));
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t i = 0; i < keyed.size(); ++i)
                sections[i] = std::move(keyed[i].second);
        }
        excludeText = file.GetString("INFO", "Exclude", {}, 257);
        ParseTriggerType(file.GetString("INFO", "Type", "CUSTOM", 257), isPublic, type);
        int created = 0;
        for (const std::string& section : sections) {
            auto c = std::make_shared<CCollectionInfo>(t.get(), UpperAnsi(section),
                                                       withSettings ? &file : nullptr, false);
            c->triggerExclude = excludeText;
            c->publicTrigger = isPublic;
            c->triggerType = type;
            built.push_back(std::move(c));
            ++created;
        }
        t->custom = type == TRIGGER_CUSTOM;
        t->collectionCount = created;
    }
    // The sizes left for later come after the load, from the same readers.
    ahead->Later(built);
    listReads = std::move(ahead);
    std::lock_guard<std::mutex> lock(collectionsMutex);
    collections.insert(collections.end(), std::make_move_iterator(built.begin()), std::make_move_iterator(built.end()));
    KnownFiles::RecordsChanged(*this);
    return true;
}

namespace {
// Whether the trigger file, read whole, holds the section of every record
// listed from it (changed a moment ago, it may only have had keys changed
// or records added: nothing listed is lost by reading it now).
bool HoldsEveryRecord(const std::string& file, const std::vector<CollectionPtr>& collections)
{
    if (!plat::IsRegularFile(file))
        return false;
    const std::shared_ptr<const IniDoc> doc = IniDoc::Shared(file);
    if (!doc->IsLoaded() || doc->WasCut() || doc->Sections().empty())
        return false;
    for (const CollectionPtr& c : collections)
        if (c && EqualsNoCase(c->GetTriggerPath(), file) && !doc->FindSection(c->collectionName))
            return false;
    return true;
}
}  // namespace

std::vector<std::string> CNimbarCheckDoc::SharedFilesAway()
{
    std::vector<CollectionPtr> listed;
    {
        std::lock_guard<std::mutex> lock(collectionsMutex);
        listed = collections;
    }
    const auto HoldsItsRecords = [&](const std::string& file) { return HoldsEveryRecord(file, listed); };
    const auto now = std::chrono::steady_clock::now();
    if (startWaiting) {
        // The start waits for the IRC client's files: away until they are
        // whole, or until the bound, when the load asks for the folder.
        const MircFolderLook look = LookAtMircFolder(mircFolder);
        if (look.kind == MircFolderLook::Kind::Away && now - startWaitSince <= kGoneAfter)
            return {look.file};
        // What the start's read of the variables found away (the trigger
        // folder without its trigger files, say).
        if (now - startWaitSince <= kGoneAfter)
            for (const std::string& file : startFilesAway)
                if (StillAway(file))
                    return {file};
        for (const std::string& file : startFilesAway)
            SharedFileBack(file);  // a later absence is said again
        startFilesAway.clear();
        return {};
    }
    std::vector<std::string> files;
    if (!mircFolder.empty())
        files.push_back(AddTrailingBackslash(mircFolder) + "mirc.ini");
    if (const std::string vars = GetVariablesFilePath(); !vars.empty())
        files.push_back(vars);
    // The files the folders are read from wait however long they are away;
    // the settings and trigger files are gone after the bound.
    const std::size_t scriptFiles = files.size();
    if (!settingsFolder.empty() && settingsFileRead)
        files.push_back(GetSettingsIniPath());
    const std::size_t triggerFiles = files.size();
    for (const SeriesPtr& t : triggers)
        if (t && !t->path.empty())
            files.push_back(t->path);
    for (const std::string& file : triggersAway)
        if (std::none_of(files.begin() + static_cast<std::ptrdiff_t>(triggerFiles), files.end(),
                         [&](const std::string& f) { return EqualsNoCase(f, file); }))
            files.push_back(file);
    // What is known of a file no longer watched says nothing of it later.
    for (auto it = awaySince.begin(); it != awaySince.end();)
        if (std::none_of(files.begin(), files.end(), [&](const std::string& f) { return UpperAnsi(f) == it->first; }))
            it = awaySince.erase(it);
        else
            ++it;
    std::vector<std::string> away;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const std::string key = UpperAnsi(file);
        // A file of records is judged once it has stood (what it lacks would
        // be records gone); the files the folders and settings are read from
        // are whole as they are read whole: the script's own change of its
        // settings file (the reload it asks for) is not being away.
        if (i < triggerFiles ? SharedIniReadWhole(file) : SharedIniWhole(file, false) || HoldsItsRecords(file)) {
            awaySince.erase(key);
            SharedFileBack(file);
            continue;
        }
        const auto since = awaySince.emplace(key, now).first->second;
        const bool empty = !plat::IsRegularFile(file) || IniDoc::Shared(file)->Sections().empty();
        if (i >= scriptFiles && empty && now - since > kGoneAfter) {
            // A trigger file gone for good: its records go.
            triggersAway.erase(std::remove_if(triggersAway.begin(), triggersAway.end(),
                                              [&](const std::string& f) { return EqualsNoCase(f, file); }),
                               triggersAway.end());
            continue;
        }
        away.push_back(file);
    }
    return away;
}

bool CNimbarCheckDoc::WaitForStartFiles(const std::string& folder, const std::string& file)
{
    const auto now = std::chrono::steady_clock::now();
    // One bound from the start's first wait, however often a look meanwhile
    // finds one of the files away again.
    if (startWaitSince == std::chrono::steady_clock::time_point{})
        startWaitSince = now;
    else if (now - startWaitSince > kGoneAfter)
        return false;  // away past the bound: the folder is asked for
    startWaiting = true;
    reloadWaiting = true;
    mircFolder = AddTrailingBackslash(TrimBlanks(folder));
    const bool known = std::any_of(startFilesAway.begin(), startFilesAway.end(),
                                   [&](const std::string& f) { return EqualsNoCase(f, file); });
    if (!known)
        startFilesAway.push_back(file);
    if (!file.empty() && file.back() == '\\') {
        // The trigger folder, while the script saves its trigger file by renaming.
        if (!known)
            AddLogLine(file + " holds no trigger file for the moment: the collections are listed once it holds one "
                              "again (looked at again every tick)");
    } else {
        SaySharedFileAway(file, "the collections are listed once it is whole (looked at again every tick)");
    }
    return true;
}

void CNimbarCheckDoc::WatchTriggersMissedByTheLoad(const std::vector<std::string>& before)
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> missed;
    for (const std::string& file : before) {
        if (plat::IsRegularFile(file))
            continue;  // there (left out by the user's choice, or read as it is)
        const auto since = awaySince.find(UpperAnsi(file));
        if (since != awaySince.end() && now - since->second > kGoneAfter)
            continue;  // gone for good
        if (std::none_of(missed.begin(), missed.end(), [&](const std::string& f) { return EqualsNoCase(f, file); }))
            missed.push_back(file);
    }
    triggersAway.clear();
    for (const std::string& file : missed) {
        awaySince.emplace(UpperAnsi(file), now);
        const bool listed = std::any_of(triggers.begin(), triggers.end(),
                                        [&](const SeriesPtr& t) { return t && EqualsNoCase(t->path, file); });
        if (!listed)
            triggersAway.push_back(file);
        SaySharedFileAway(file);
    }
    if (!missed.empty())
        reloadWaiting = true;
}

int CNimbarCheckDoc::ReadCutTriggersAgain()
{
    if (reloading)
        return 0;
    if (reloadWaiting && SharedFilesAway().empty()) {
        reloadWaiting = false;
        AddLogLine("The shared files are whole again: the trigger files are read again");
        if (ViewSink* sink = GetViewSink()) {
            ViewMessage reload;
            reload.msg = MSG_RELOAD_TRIGGERS;
            sink->Post(reload);
        }
    }
    int reread = 0;
    const std::vector<SeriesPtr> loaded = triggers;
    for (const SeriesPtr& t : loaded) {
        if (!t || !t->readCut || !plat::SharedFileSettled(t->path))
            continue;
        const std::shared_ptr<const IniDoc> file = IniDoc::Shared(t->path);
        if (!file->IsLoaded() || file->WasCut())
            continue;  // changed meanwhile: a later tick
        t->readCut = false;
        if (WholeRead(*file))
            lastWholeTriggers[UpperAnsi(t->path)] = {t->path, std::make_shared<HeldRead>(file)};
        IniDoc settings;
        settings.Load(GetSettingsIniPath());
        const bool withSettings = settings.GetInt("DoLoad2", t->GetFileName(), 1) != 0;
        // The records the trigger has stay as they are (their marks, the
        // tasks using them); the sections that were cut off come in after them.
        std::set<std::string> have;
        std::size_t place = collections.size();
        for (std::size_t i = 0; i < collections.size(); ++i)
            if (collections[i] && collections[i]->GetSeries() == t.get()) {
                have.insert(collections[i]->collectionName);
                place = i + 1;
            }
        if (have.empty()) {
            // None yet: after the records of the triggers sorted before it.
            place = 0;
            for (const SeriesPtr& other : loaded) {
                if (other == t)
                    break;
                for (std::size_t i = 0; i < collections.size(); ++i)
                    if (collections[i] && collections[i]->GetSeries() == other.get())
                        place = std::max(place, i + 1);
            }
        }
        std::vector<std::string> sections;
        for (const auto& sec : file->Sections())
            if (UpperAnsi(sec.name) != "INFO" && !have.count(UpperAnsi(sec.name)))
                sections.push_back(sec.name);
        if (withSettings)
            std::stable_sort(sections.begin(), sections.end(),
                             [](const std::string& a, const std::string& b) { return LowerAnsi(a) < LowerAnsi(b); });
        bool isPublic = true;
        int type = TRIGGER_CUSTOM;
        const std::string excludeText = file->GetString("INFO", "Exclude", {}, 257);
        ParseTriggerType(file->GetString("INFO", "Type", "CUSTOM", 257), isPublic, type);
        std::vector<CollectionPtr> added;
        for (const std::string& section : sections) {
            auto c = std::make_shared<CCollectionInfo>(t.get(), UpperAnsi(section), withSettings ? file.get() : nullptr,
                                                       false);
            c->triggerExclude = excludeText;
            c->publicTrigger = isPublic;
            c->triggerType = type;
            added.push_back(std::move(c));
        }
        t->collectionCount += static_cast<int>(added.size());
        const std::vector<std::string> messagesBefore = startupMessages;
        {
            std::lock_guard<std::mutex> lock(collectionsMutex);
            collections.insert(collections.begin() + static_cast<std::ptrdiff_t>(std::min(place, collections.size())),
                               added.begin(), added.end());
            KnownFiles::RecordsChanged(*this);
        }
        BuildCollectionMap();
        std::string names;
        for (const CollectionPtr& c : added)
            names += (names.empty() ? "" : ", ") + c->collectionName;
        AddLogLine("Trigger file " + t->path + " read again, now that it is whole: " + std::to_string(added.size()) +
                   (added.size() == 1 ? " collection" : " collections") + " added" +
                   (names.empty() ? std::string() : " (" + names + ")"));
        for (const std::string& message : startupMessages)
            if (std::find(messagesBefore.begin(), messagesBefore.end(), message) == messagesBefore.end())
                AddLogLine(MakeRedText(message));
        ++reread;
    }
    if (reread > 0) {
        if (liveSearch && HasLiveSearchIndex())
            BuildLiveSearchIndex();
        if (ViewSink* sink = GetViewSink())
            sink->UpdateAllViews(HINT_REFILL);
    }
    return reread;
}

void CNimbarCheckDoc::BuildCollectionMap()
{
    CollectionMap map;
    map.reserve(collections.size() + 33);
    startupMessages.clear();
    for (const CollectionPtr& c : collections) {
        auto it = map.find(c->collectionName);
        if (it != map.end()) {
            startupMessages.push_back(c->collectionName + " in both " + c->GetTriggerPath() + " and " +
                                      it->second->GetTriggerPath());
            it->second = c;
        } else {
            map.emplace(c->collectionName, c);
        }
    }
    std::lock_guard<std::mutex> lock(collectionsMutex);
    collectionMap.swap(map);
}

bool CNimbarCheckDoc::LoadCollectionHuntFiles()
{
    // The hunt's records read the store's single file through a store of
    // their own: the program's store keeps its mode and its cache for every
    // other thread (a task writing a record's keys meanwhile writes them to
    // that record's own file).
    MyMapFileNew2 huntStore(mdl::GetCollectionStore().GetBasePath());
    huntStore.SetSingleFile(true);
    ClearTriggerScanMap();
    g_bSettingsStoreReady = 1;
    huntStore.LoadCache();
    const mdl::CollectionStoreScope readFromHuntStore(huntStore);
    for (const SeriesPtr& t : huntTriggers)
        t->collections.clear();
    huntCollections.clear();
    huntTriggers.clear();
    huntCollectionMap.clear();
    ScanTriggerQueueFolder(huntTriggers, triggerFolder);
    std::stable_sort(huntTriggers.begin(), huntTriggers.end(),
                     [](const SeriesPtr& a, const SeriesPtr& b) { return a->groupPath < b->groupPath; });
    for (const SeriesPtr& t : huntTriggers) {
        IniDoc file;
        file.Load(t->path);
        std::vector<std::string> sections;
        for (const auto& s : file.Sections())
            if (UpperAnsi(s.name) != "INFO")
                sections.push_back(s.name);
        bool isPublic = false;
        int type = TRIGGER_CUSTOM;
        std::string excludeText = file.GetString("INFO", "Exclude", {}, 260);
        ParseTriggerType(file.GetString("INFO", "Type", "CUSTOM", 260), isPublic, type);
        t->custom = type == TRIGGER_CUSTOM;
        t->collectionCount = int(sections.size());
        for (const std::string& section : sections) {
            auto c = std::make_shared<CCollectionInfo>(t.get(), UpperAnsi(section), &file, true);
            c->triggerExclude = excludeText;
            c->publicTrigger = false;
            c->triggerType = type;
            huntCollections.push_back(std::move(c));
        }
    }
    for (const CollectionPtr& c : huntCollections)
        huntCollectionMap[c->collectionName] = c;
    g_bSettingsStoreReady = 1;
    return true;
}

// --- the load ---------------------------------------------------------------------

bool CNimbarCheckDoc::LoadTriggersAndCollections(bool rebuild, bool takeLock)
{
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(++d) {}
        ~Depth() { --depth; }
    } depth(loadDepth);
    bool result = true;
    CWriteLock running(GetTaskRunningLock(), takeLock);
    ModelHooks& hooks = GetModelHooks();
    if (hooks.lockCaches)
        hooks.lockCaches();
    struct Unlock {
        ModelHooks& h;
        ~Unlock()
        {
            if (h.unlockCaches)
                h.unlockCaches();
        }
    } unlock{hooks};

    // The trigger files listed until now: one missing when the load looks
    // (deleted, or renamed aside, after the reload judged it whole) is away.
    std::vector<std::string> listedBefore = triggersAway;
    for (const SeriesPtr& t : triggers)
        if (t && !t->path.empty())
            listedBefore.push_back(t->path);

    SendFillEmpty();
    ClearTriggerScanMap();

    // Step 3: the IRC client and the script's variables, at most twice. The
    // stored folder changes only by the user: a folder whose files cannot be
    // read now is not forgotten; a start asks for the folder again, a reload
    // goes on with the folders read before.
    bool found = false;
    bool askUser = false;
    const int freeSpaceBefore = checkFreeSpace;
    for (int attempt = 0; attempt < 2 && !found; ++attempt) {
        std::string why;
        bool noRoom = false;
        const bool sandboxed = IsIniSandboxed(&why, &noRoom);
        // A start-up file that cannot be written for a reason that stays
        // ends the start; one on a full drive does not (the program reads
        // what it needs, and each write refused meanwhile is said).
        if (sandboxed && !noRoom && !(loadedOnce || startWaiting)) {
            // The file and the system's reason, so the user knows what to do.
            ShowMessage("NimbarCheck could not read the ini files.\n(Sandbox Error)\n\n" + why +
                        "\n\nNimbarCheck keeps nimbarcheck.ini, its caches and its logs in the program's folder: "
                        "run it from a folder you can write to.");
            return false;
        }
        // The start-up file took this run's writes before (a load got past
        // this look), or its drive is full: it is no sandbox, but cannot
        // take a write now (its disk full, read-only for a while). The
        // collections are listed all the same, and that is said.
        if (sandboxed && attempt == 0)
            AddLogLine(MakeRedText("The program's own settings file cannot be written now (" + why +
                                   "): the collections are listed all the same"));
        bool fromCommandLine = false;
        std::string folder = askUser ? std::string() : FindMircFolder(fromCommandLine);
        if (loadedOnce && !scriptFolder.empty() && !IsMircFolder(folder)) {
            AddLogLine("The IRC client folder " + mircFolder + " cannot be read now: the folders read before are kept");
            found = true;
            break;
        }
        std::string chosen = folder;
        if (!IsMircFolder(folder) && !loadedOnce && !askUser && folder.empty()) {
            // At a start, the folder given before whose mirc.ini or variables
            // file is away for a moment (the IRC client rewrites mirc.ini as
            // its options are saved) is looked at again, as a trigger file
            // away is: nothing is listed until it is whole, and the folder is
            // asked for only once it has been away past the bound. One saved
            // in a form the program cannot read is said, and the folder is
            // proposed again.
            std::string given = ini::ReadString(mainIniPath, "Paths", "MircPath", {}, 2048);
            if (TrimBlanks(given).empty())
                given = commandLineFolder;
            const MircFolderLook look = LookAtMircFolder(given);
            if (look.kind == MircFolderLook::Kind::Away && WaitForStartFiles(given, look.file))
                return true;
            if (look.kind == MircFolderLook::Kind::Unreadable)
                ShowMessage(look.why + "\n\nNimbarCheck cannot read the IRC client folder " + AddTrailingBackslash(given) +
                            " while it is so.");
            if (look.kind != MircFolderLook::Kind::NotClient)
                chosen = AddTrailingBackslash(TrimBlanks(given));
        }
        startWaiting = false;
        if (!IsMircFolder(folder)) {
            UserInteraction* ui = GetUserInteraction();
            bool asked = false;
            if (ui) {
                UserAnswerTime answering;
                asked = ui->AskMircFolder(chosen);
            }
            if (asked) {
                if (!IsMircFolder(chosen)) {
                    const MircFolderLook look = LookAtMircFolder(chosen);
                    AddLogLine(MakeRedText("No mirc.ini with a variables file in " + chosen +
                                           (look.why.empty() ? std::string() : ": " + look.why)));
                    return false;
                }
                if (!ReadScriptVariables(chosen))
                    return false;
                if (hooks.preferencesDialog && !FirstStartPreferences(*this, chosen))
                    return false;
                found = true;
                break;
            }
            AddLogLine(MakeRedText("No IRC client folder found (mirc.ini with the script's variables file)"));
            // Cancelled: the Preferences, when there is a window, may still set it up.
            found = hooks.preferencesDialog != nullptr;
            break;
        }
        // A start reads the folder given before as it is now: one of its
        // files away since the folder was judged is waited for as above.
        std::string away;
        bool read = false;
        {
            const StartMayWait mayWait(!loadedOnce && !askUser ? &away : nullptr);
            read = ReadScriptVariables(folder);
        }
        if (read) {
            if (fromCommandLine && hooks.preferencesDialog && !FirstStartPreferences(*this, folder))
                return false;
            found = true;
            break;
        }
        if (!away.empty() && WaitForStartFiles(folder, away))
            return true;
        if (loadedOnce && !scriptFolder.empty()) {
            checkFreeSpace = freeSpaceBefore;
            AddLogLine("The script's files in " + folder + " cannot be read whole now: the folders read before are kept");
            found = true;
            break;
        }
        askUser = true;
        SendFillEmpty();
        ClearTriggerScanMap();
    }
    if (!found)
        return false;

    ReadSettings();
    ProgramSettings& settings = GetProgramSettings();
    if (rebuild) {
        if (hooks.clearMediaLocations)
            hooks.clearMediaLocations();
        SetProcessPriority(settings.loadingPriority);
        DeleteIniKey("NIMBAR2NMC", "TriggerReload", GetSettingsIniPath());
        // A task or a change that still holds one of these records finds the
        // record that takes its place (CurrentRecord).
        for (const CollectionPtr& c : TakeCollections())
            c->dropped = true;
        DropRecords();
        if (hooks.recreatePlugins)
            hooks.recreatePlugins(settings.usePlugins > 0, programFolder + "Plugins\\");
        ++loadGeneration;
    }
    bool workFolders = CreateWorkFolders(scriptFolder);
    LoadNetworks();
    {
        IniDoc f;
        f.Load(GetSettingsIniPath());
        settings.defaultNetwork = f.GetString("Default", "Network", {}, 2048);
        settings.defaultChannel = f.GetString("Default", "Channel", {}, 2048);
        preventIdleMode = f.GetInt("Settings", "PreventIdleMode", 0) != 0;
    }
    bool fullLoad = rebuild;
    if (!workFolders) {
        if (!OpenPreferences(takeLock))
            return false;
        fullLoad = false;
    }
    if (fullLoad) {
        MyMapFileNew2& store = mdl::GetCollectionStore();
        ConvertOldGhostStore();
        CreateFolderPath(AddTrailingBackslash(GetSettingsFolderPath() + "NMC_Ghost\\"));
        store.SetSingleFile(false);
        store.SetBasePath(GetGhostIniPath());
        store.LoadCache();
        g_bSettingsStoreReady = 0;
        valuesRefreshState = 1;
        if (UserInteraction* ui = GetUserInteraction())
            ui->ShowSplash(true);

        {
            // Records met for the first time write many keys (counts, sizes):
            // each settings file is written once at the end, not once a key.
            plat::ProfileWriteBatch settingsWrites;
            BuildTriggerRecords();
            BuildCollectionMap();
        }
        // The parses of the trigger files this load has written since are
        // read no more; the last whole reads no parse shares are kept as text.
        IniDoc::ForgetSharedChanged();
        std::vector<std::shared_ptr<HeldRead>> reads;
        for (const auto& [key, whole] : lastWholeTriggers)
            reads.push_back(whole.read);
        compactingWholeReads.Start([reads = std::move(reads)] {
            for (const std::shared_ptr<HeldRead>& read : reads)
                read->Compact();
        });
        // A move, a new CSV's placing or a report's move the program did not
        // live to finish is settled before any task or view reads the records.
        SettleInterruptedMoves(collections);
        SettleInterruptedCsvPlacings(collections);
        SettleInterruptedReportMoves(collections);
        SettleInterruptedRemovals(GetSettingsFolderPath());

        g_bSettingsStoreReady = 1;
        store.ClearCache();
        SetProcessPriority(settings.loadedPriority);
        LoadCollectionHuntFiles();
        ClearTriggerScanMap();
        if (UserInteraction* ui = GetUserInteraction())
            ui->ShowSplash(false);
    }
    if (rebuild) {
        for (const SeriesPtr& t : triggers)
            if (t && !t->path.empty())
                listedBefore.push_back(t->path);
        WatchTriggersMissedByTheLoad(listedBefore);
    }
    ReadDisplaySettings();
    ReadHuntFolders();
    if (IsCdRomExtraFolder(GetExtraFolder())) {
        char line[600];
        std::snprintf(line, sizeof line, "Your download path (%s) seems to be read-only", GetExtraFolder().c_str());
        AddLogLine(MakeRedText(line));
    }
    if (hooks.rebuildPluginMenu)
        hooks.rebuildPluginMenu();

    while (!CheckDefaultPaths()) {
        bool edited = false;
        if (hooks.editDefaultPaths) {
            UserAnswerTime answering;
            edited = hooks.editDefaultPaths();
        }
        if (edited) {
            IniDoc f;
            f.Load(GetSettingsIniPath());
            settings.removeSpaces = f.GetInt("Settings", "RemoveSpaces", 0) != 0 ? 1 : 0;
            settings.moveCsv = f.GetInt("Settings", "MoveCSV", 0);
            if (settings.moveCsv < 0 || settings.moveCsv > 2)
                settings.moveCsv = 0;
            continue;
        }
        int answer = ShowMessage(
            "NimbarCheck can't continue without these paths\n\nApplication will close\n\nPress Cancel to try again",
            MB_OKCANCEL);
        if (answer == IDOK || !hooks.editDefaultPaths) {
            result = false;
            break;
        }
    }
    if (result) {
        loadedOnce = true;
        AskChecksPrepared();
    }
    return result;
}
