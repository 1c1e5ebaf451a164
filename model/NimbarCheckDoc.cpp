#include "model/NimbarCheckDoc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/Md5.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/ModelIni.h"
#include "model/ChecksPrepared.h"
#include "model/SweepGuard.h"
#include "model/CsvTotalsAhead.h"
#include "model/InstanceGuard.h"
#include "model/LiveSearch.h"
#include "model/ModelHooks.h"
#include "model/MoveRecords.h"
#include "model/ModelIni.h"
#include "model/ProgramSettings.h"
#include "model/ProgramVersion.h"
#include "model/RecordGone.h"
#include "model/SystemFacts.h"
#include "model/VirtualGroups.h"
#include "model/KnownFiles.h"
#include "foundation/DebugConsole.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace ini = mdl::ini;

namespace {
CNimbarCheckDoc* theDocument = nullptr;
}

CNimbarCheckDoc* GetNimbarDoc()
{
    return theDocument;
}

ProgramSettings& GetProgramSettings()
{
    static ProgramSettings settings;
    return settings;
}

CNimbarCheckDoc::CNimbarCheckDoc() : networks(std::make_unique<CNetworks>(this))
{
    programFolder = GetExeFolder();
    mainIniPath = GetMainIniPath();
    theDocument = this;
    SetSettingsFolderProvider([this] { return GetSettingsFolderPath(); });
    InstallRecordGoneHandler();
    // Its thread starts at the first load's end.
    // It works from a copy of the folders made when it was asked (the
    // window's reload may change them meanwhile): what it builds is judged
    // against the document's own by each check, and built again there when
    // they differ.
    checksPreparer = std::make_unique<ChecksPreparer>([this] {
        if (GetNimbarDoc() != this)
            return std::chrono::milliseconds{0};  // another document's (tests): the index knows only the current one
        FolderCopy folders;
        {
            std::lock_guard<std::mutex> lock(preparedFoldersMutex);
            folders = preparedFolders;
        }
        KnownFiles::Take().Prepare(folders);
        return PrepareGuardKnowledge(*this, folders.trigger);
    });
}

CNimbarCheckDoc::~CNimbarCheckDoc()
{
    EndMoveNoteWorkBeforeTheRecordsGo();  // its thread writes the records' notes: ended first
    checksPreparer.reset();  // its thread reads the records: ended first
    g_bSettingsStoreReady = 1;
    mdl::GetCollectionStore().ClearCache();
    StopListReads();
    DropRecords();
    KnownFiles::DocumentGone(*this);
    ForgetGuardKnowledge(*this);
    virtualGroups.reset();
    liveSearchIndex.reset();
    huntCollectionMap.clear();
    huntCollections.clear();
    huntTriggers.clear();
    removedCollections.clear();
    networks.reset();
    instanceGuard.reset();
    autoHuntRules.clear();
    if (!mainIniPath.empty() && plat::IsRegularFile(mainIniPath))
        WriteIniString("DEBUG", "LASTFN", "", mainIniPath);
    if (theDocument == this) {
        theDocument = nullptr;
        SetSettingsFolderProvider(nullptr);
    }
}

namespace {
// While a start's load ends on this thread (the virtual groups, the
// live-search index), what the checks share is asked for only once it is
// done: built beside it, the preparation took the processor and the path
// cache's lock from the start.
thread_local int t_preparingHeld = 0;
thread_local const CNimbarCheckDoc* t_preparingAsked = nullptr;

class PreparingHeld {
public:
    PreparingHeld() { ++t_preparingHeld; }
    ~PreparingHeld()
    {
        if (--t_preparingHeld == 0)
            if (const CNimbarCheckDoc* doc = std::exchange(t_preparingAsked, nullptr))
                doc->AskChecksPrepared();
    }
    PreparingHeld(const PreparingHeld&) = delete;
    PreparingHeld& operator=(const PreparingHeld&) = delete;
};
}  // namespace

void CNimbarCheckDoc::AskChecksPrepared() const
{
    if (!checksPreparer)
        return;
    if (t_preparingHeld > 0) {
        t_preparingAsked = this;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(preparedFoldersMutex);
        preparedFolders = Folders();
    }
    checksPreparer->Ask();
}

void CNimbarCheckDoc::StopPreparingChecks()
{
    if (checksPreparer)
        checksPreparer->End();
}

FolderCopy CNimbarCheckDoc::Folders() const
{
    return {GetMircFolder(), GetScriptFolder(), GetExtraFolder(), GetTriggerFolder(), programFolder, mainIniPath};
}

std::shared_ptr<void> CNimbarCheckDoc::PauseChecksPreparation()
{
    if (!checksPreparer)
        return nullptr;
    return std::make_shared<ChecksPreparer::Pause>(*checksPreparer);
}

bool CNimbarCheckDoc::ChecksPrepared() const { return !checksPreparer || checksPreparer->Idle(); }

void CNimbarCheckDoc::SetCommandLineFolder(const std::string& folder)
{
    std::string f = RemoveQuotes(TrimBlanks(folder));
    commandLineFolder = f.empty() ? f : AddTrailingBackslash(f);
}

// --- access password ----------------------------------------------------------

bool CNimbarCheckDoc::CheckPassword(const std::string& text) const
{
    if (passwordHash.empty() && text.empty())
        return true;
    // The stored digest never matches a digest of an empty stored value.
    if (passwordHash.empty())
        return false;
    return Md5Hex(text) == passwordHash;
}

bool CNimbarCheckDoc::AskPassword()
{
    if (CheckPassword({}))
        return true;
    UserInteraction* ui = GetUserInteraction();
    std::string entered;
    if (!ui || !ui->AskPassword(entered))
        return false;
    return CheckPassword(entered);
}

bool CNimbarCheckDoc::ChangePassword(const std::string& newText, const std::string& oldText)
{
    if (!CheckPassword(oldText))
        return false;
    passwordHash = Md5Hex(newText);
    WriteIniString("PASSWORD", "ShutDown", passwordHash, mainIniPath);
    return true;
}

// --- start-up ---------------------------------------------------------------------

namespace {

// The program's own temporaries that killed runs left (plat::IsOwnLeftover) in
// the folders of the program's and the script's files: the program's, the
// trigger, settings, collection settings and cache folders and the folders
// of the collections' reports. Further folders are swept by their first
// write in this run.
void SweepWriteTemporaries(const CNimbarCheckDoc& doc)
{
    std::vector<std::string> folders = {doc.programFolder, doc.GetTriggerFolder(), doc.GetSettingsFolder(),
                                        GetParentFolder(doc.GetGhostIniPath()), doc.programFolder + "Cache\\"};
    for (const CollectionPtr& c : doc.TakeCollections()) {
        if (!c)
            continue;
        RecordLock record = c->LockRecord();
        if (!c->reportPath.empty())
            folders.push_back(GetParentFolder(c->reportPath));
    }
    std::set<std::string> swept;
    for (const std::string& folder : folders) {
        const std::string native = plat::NativePath(StripTrailingBackslashes(folder));
        if (!native.empty() && swept.insert(native).second)
            plat::RemoveOwnLeftovers(native);
    }
}

}  // namespace

bool CNimbarCheckDoc::OnNewDocument()
{
    // Drive letters of the shared files mapped in the start-up file ([Drives]).
    if (plat::IsRegularFile(mainIniPath))
        plat::LoadDriveMap(mainIniPath);
    if (plat::GetPrivateProfileInt("Debug", "Debug", 0, mainIniPath) != 0) {
        CDebugConsole& console = GetDebugConsole();
        console.Create("NMC debug console");
        console.ShowWindow(true);
        console.PrintTimedText(0, "Start Logging");
        std::string last = TrimBlanks(ini::ReadString(mainIniPath, "DEBUG", "LASTFN", {}, 255));
        if (!last.empty())
            console.PrintText(0, "NMCU Crashed in : " + last + "\n");
    }
    // The crash marker is cleared at every start: written as the empty text
    // unless the file holds it so already (a missing key reads as "?").
    if (!ini::ReadString(mainIniPath, "DEBUG", "LASTFN", "?", 255).empty() || !plat::IsRegularFile(mainIniPath))
        WriteIniString("DEBUG", "LASTFN", "", mainIniPath);

    // The two libraries the original wrote beside itself are linked in here
    // (libarchive, SQLite); nothing to write.
    ProgramSettings& settings = GetProgramSettings();
    settings.folderBrowserCommand = TrimBlanks(RemoveQuotes(GetFolderBrowserCommand()));
    settings.aisViewerCommand = TrimBlanks(RemoveQuotes(GetAisViewerCommand()));
    if (auto& viewer = GetModelHooks().imageViewerFound)
        settings.imageViewerFound = viewer();

    std::string imgBurnFolder = plat::RegistryGetString("HKCU", "Software\\ImgBurn", "InstallDirectory");
    imgBurnPath = imgBurnFolder.empty() ? std::string() : AddTrailingBackslash(imgBurnFolder) + "ImgBurn.exe";
    imgBurnFound = !imgBurnPath.empty();
    canBurn = imgBurnFound;

    std::string version = GetOwnFileVersion();
    SetProgramFileVersion(version);
    GetLogList().AddText("NimbarCheck Ver. " + version + "  Started");
    if (!imgBurnPath.empty()) {
        CFileVersionInfo imgBurn(imgBurnPath);
        if (imgBurn.IsValid())
            GetLogList().AddText(MakeGreenText("ImgBurn Ver. " + imgBurn.GetFileVersionText() + " found"));
    }
    if (!canBurn)
        GetLogList().AddText("To be able to burn from NimbarCheck, please install ImgBurn (https://www.imgburn.com/)");

    passwordHash = ini::ReadString(mainIniPath, "PASSWORD", "ShutDown", {}, 128);
    showMakeIso = plat::GetPrivateProfileInt("Settings", "ShowMakeISO", 0, mainIniPath) != 0;
    std::string mircPath = ini::ReadString(mainIniPath, "Paths", "MircPath", {}, 2048);

    std::string systemName;
    SetWindowsFamilyCode(GetWindowsVersionName(systemName));
    if (GetWindowsFamilyCode() == 0)
        return false;

    if (!TakeInstanceGuard(StartGuardFolder(mircPath, commandLineFolder, programFolder)))
        return false;
    if (!AskPassword())
        return false;

    DeleteLastLoadFile();
    RemoveAbandonedPrivateTempFolders();

    auto start = std::chrono::steady_clock::now();
    userAnswerTime = {};
    const PreparingHeld preparingAfterTheStart;
    bool result = LoadTriggersAndCollections(true, true);
    SweepWriteTemporaries(*this);
    // The load alone: not the time its dialogs (the first start's Preferences) stood open.
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start - userAnswerTime).count();
    char line[128];
    std::snprintf(line, sizeof line, "%d triggers loaded in %2.2lf sec", int(collections.size()), seconds);
    GetLogList().AddText(line);

    CreateVirtualGroups();
    if (liveSearch)
        BuildLiveSearchIndex();
    if (GetViewSink())
        GetViewSink()->UpdateAllViews(HINT_RELOADED);

    mircPath = ini::ReadString(mainIniPath, "Paths", "MircPath", {}, 2048);
    instanceGuard.reset();
    if (!TakeInstanceGuard(mircPath) || !result)
        return false;
    // Started: a start meanwhile is told that this one runs.
    instanceGuard->SayState("");
    return true;
}

bool CNimbarCheckDoc::TakeInstanceGuard(const std::string& folder)
{
    std::string shown;
    instanceGuard = std::make_unique<CNoTwice>(InstanceGuardName(folder, &shown));
    if (instanceGuard->isFirst)
        return true;
    otherInstanceFolder = shown;
    return false;
}

void CNimbarCheckDoc::CreateVirtualGroups()
{
    virtualGroups.reset();
    virtualGroups = std::make_unique<CVirtualCollections>(GetSettingsFolder() + "NMC_Virtual.ini", &collections);
}

void CNimbarCheckDoc::DeleteLastLoadFile()
{
    // [Cache] "LastLoad" names a file to delete at start. Only a plain file
    // inside the program's cache folder is deleted: the value comes from a
    // settings file and must not reach anything else.
    std::string last = TrimBlanks(ini::ReadString(mainIniPath, "Cache", "LastLoad", {}, 128));
    if (last.empty())
        return;
    std::string cache = UpperAnsi(programFolder + "Cache\\");
    std::string upper = UpperAnsi(last);
    bool inside = upper.size() > cache.size() && upper.compare(0, cache.size(), cache) == 0 &&
                  upper.find("\\..") == std::string::npos && upper.find("..\\") == std::string::npos &&
                  upper.find('/') == std::string::npos &&
                  upper.find('\\', cache.size()) == std::string::npos;
    if (!inside) {
        AddLogLine(MakeRedText("Not deleting " + last + ": [Cache] LastLoad must name a file in " +
                               programFolder + "Cache\\"));
        return;
    }
    plat::DeleteFile(last);
}

// --- paths ------------------------------------------------------------------------

std::string CNimbarCheckDoc::GetFiltersFolder() const
{
    return AddTrailingBackslash(scriptFolder) + "Filters\\";
}

std::string CNimbarCheckDoc::GetExtraFolder() const
{
    return extraFolder.empty() ? std::string("c:\\Nimbarhost\\Extra\\") : extraFolder;
}

std::string CNimbarCheckDoc::GetRemovedFolder() const
{
    std::string folder = AddTrailingBackslash(GetExtraFolder() + "Removed\\");
    std::lock_guard<std::mutex> g(folderMutex);
    if (removedFolder != folder)
        removedFolder = folder;
    return folder;
}

std::string CNimbarCheckDoc::GetCacheFolder() const
{
    std::string folder = programFolder + "Cache\\";
    CreateFolderPath(AddTrailingBackslash(folder));
    std::lock_guard<std::mutex> g(folderMutex);
    if (cacheFolder != folder)
        cacheFolder = folder;
    return folder;
}

// --- command file -----------------------------------------------------------------

namespace {
std::string NoLineBreaks(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return out;
}
}  // namespace

bool CNimbarCheckDoc::SendRemoteCommand(const std::string& command, const std::string& arg1,
                                        const std::string& arg2) const
{
    std::string line = NoLineBreaks(command);
    if (!arg1.empty())
        line += "\t" + NoLineBreaks(arg1);
    if (!arg2.empty())
        line += "\t" + NoLineBreaks(arg2);
    line += "\r\n";
    // The script reads and empties the file: the line is appended with one
    // write, never after a line the script is still writing. One that must
    // wait (the file's lock held, no room on the disk) is kept
    // (plat::ProfileWriteKept) and said once it is dropped; one refused is
    // said by the writer, naming the file, the reason and the line.
    return plat::AppendToSharedFile(GetSettingsFolderPath() + "NimbarRemoteCommands.txt", line);
}

// --- look-ups ---------------------------------------------------------------------

CollectionPtr CNimbarCheckDoc::FindCollectionByName(const std::string& name) const
{
    const std::string key = UpperAnsi(TrimBlanks(name));
    std::lock_guard<std::mutex> lock(collectionsMutex);
    auto it = collectionMap.find(key);
    return it == collectionMap.end() ? nullptr : it->second;
}

CollectionPtr CNimbarCheckDoc::CurrentRecord(const CollectionPtr& c) const
{
    if (!c || !c->dropped)
        return c;
    const std::string trigger = c->GetTriggerPath();
    std::lock_guard<std::mutex> lock(collectionsMutex);
    auto it = collectionMap.find(c->collectionName);
    if (it == collectionMap.end())
        return nullptr;
    if (EqualsNoCase(it->second->GetTriggerPath(), trigger))
        return it->second;
    // The name is in two trigger files: the one of this record.
    for (const CollectionPtr& other : collections)
        if (other->collectionName == c->collectionName && EqualsNoCase(other->GetTriggerPath(), trigger))
            return other;
    return nullptr;
}

CollectionPtr CNimbarCheckDoc::FindCollection(const std::string& triggerPath, const std::string& name) const
{
    const std::string key = UpperAnsi(TrimBlanks(name));
    std::lock_guard<std::mutex> lock(collectionsMutex);
    auto it = collectionMap.find(key);
    if (it == collectionMap.end())
        return nullptr;
    if (EqualsNoCase(it->second->GetTriggerPath(), triggerPath))
        return it->second;
    for (const CollectionPtr& other : collections)
        if (other && other->collectionName == key && EqualsNoCase(other->GetTriggerPath(), triggerPath))
            return other;
    return nullptr;
}

std::vector<CollectionPtr> CNimbarCheckDoc::FindCollectionsNamed(const std::string& name) const
{
    const std::string key = UpperAnsi(TrimBlanks(name));
    std::vector<CollectionPtr> found;
    std::lock_guard<std::mutex> lock(collectionsMutex);
    if (!collectionMap.count(key))
        return found;
    for (const CollectionPtr& c : collections)
        if (c && c->collectionName == key)
            found.push_back(c);
    return found;
}

SeriesPtr CNimbarCheckDoc::FindTriggerByName(const std::string& name) const
{
    auto it = triggerMap.find(UpperAnsi(TrimBlanks(name)));
    return it == triggerMap.end() ? nullptr : it->second;
}

bool CNimbarCheckDoc::FindCollectionsMatching(const std::string& pattern, std::vector<std::string>& lines) const
{
    if (pattern.empty())
        return false;
    for (const CollectionPtr& c : collections)
        if (MatchesWildcardNoCase(pattern, c->collectionName))
            lines.push_back(c->collectionName + " - " + c->displayName);
    return true;
}

void CNimbarCheckDoc::StopListReads()
{
    listReads.reset();
}

void CNimbarCheckDoc::FinishListReads()
{
    if (listReads)
        listReads->WaitUntilRead();
}

void CNimbarCheckDoc::DropRecords()
{
    StopListReads();
    // The records go when these go out of scope, after the lock is let go.
    std::vector<CollectionPtr> dropped;
    CollectionMap droppedMap;
    {
        std::lock_guard<std::mutex> lock(collectionsMutex);
        dropped.swap(collections);
        droppedMap.swap(collectionMap);
        KnownFiles::RecordsChanged(*this);
    }
    shownCollections.clear();
    leechQueue.clear();
    triggerMap.clear();
    // A trigger kept alive by a task's collection no longer lists the
    // collections the document lets go of.
    for (const SeriesPtr& t : triggers)
        t->collections.clear();
    triggers.clear();
}

void CNimbarCheckDoc::AddCollection(const CollectionPtr& c)
{
    if (!c)
        return;
    std::lock_guard<std::mutex> lock(collectionsMutex);
    if (std::find(collections.begin(), collections.end(), c) == collections.end())
        collections.push_back(c);
    KnownFiles::RecordsChanged(*this);
    collectionMap[c->collectionName] = c;
}

void CNimbarCheckDoc::RemoveCollection(const CollectionPtr& c)
{
    if (!c)
        return;
    std::lock_guard<std::mutex> lock(collectionsMutex);
    collections.erase(std::remove(collections.begin(), collections.end(), c), collections.end());
    if (auto it = collectionMap.find(c->collectionName); it != collectionMap.end() && it->second == c)
        collectionMap.erase(it);
    KnownFiles::RecordsChanged(*this);
}

std::vector<CollectionPtr> CNimbarCheckDoc::TakeCollections() const
{
    std::lock_guard<std::mutex> lock(collectionsMutex);
    return collections;
}

CollectionMap CNimbarCheckDoc::TakeCollectionMap() const
{
    std::lock_guard<std::mutex> lock(collectionsMutex);
    return collectionMap;
}
