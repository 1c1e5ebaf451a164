// Counts, sizes, verification, CSV and folder assignment of a collection.
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/ViewSink.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/SweepGuard.h"
#include "model/ModelIni.h"
#include "model/CsvNames.h"
#include "model/CsvPlacing.h"
#include "model/CsvTotalsAhead.h"
#include "model/ModelHooks.h"
#include "model/NewCsv.h"
#include "model/ModelIni.h"
#include "model/ProgramSettings.h"
#include "model/SeriesData.h"
#include "model/WritesLater.h"
#include "model/KnownFiles.h"
#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace acc;

int CountCSVLines(const std::string& path)
{
    if (path.empty())
        return 0;
    const CsvTotals t = mdl::ReadCsvTotals(path);
    return t.lines > 0 ? t.lines : 0;
}

// --- counts and sizes -------------------------------------------------------------

void CCollectionInfo::SetVerified(int n)
{
    RecordLock lock = LockRecord();
    const bool was = IsComplete() && isFinal;
    verifiedCount = n < 0 ? 0 : n;
    WriteBInt(*this, "Verified", verifiedCount);
    if (n < 0) {
        lastUsedCsv.clear();
        DeleteB(*this, "LastUsedCSV");
        SetUnreadable(0);
    } else {
        lastUsedCsv = RemoveQuotes(csvPath);
        WriteB(*this, "LastUsedCSV", csvPath);
    }
    csvChanged = false;
    csvChangeChecked = true;
    const bool now = IsComplete() && isFinal;
    if (!was && now)
        SetFinalTime(false);
}

void CCollectionInfo::SetUnreadable(int n)
{
    RecordLock lock = LockRecord();
    unreadableCount = n < 0 ? 0 : n;
    if (unreadableCount != 0)
        WriteBInt(*this, "Unreadable", unreadableCount);
    else
        DeleteB(*this, "Unreadable");
}

void CCollectionInfo::SetCount(int n)
{
    RecordLock lock = LockRecord();
    count = n;
    WriteAInt(*this, "Count", n);
    if (trigger && !WritesGoLater())  // else counted by the writer, after the write
        trigger->UpdateInfoTotals();
}

void CCollectionInfo::SetCSVCount(int n)
{
    RecordLock lock = LockRecord();
    csvCount = n;
    WriteAInt(*this, "CSVCount", n);
    if (trigger && !WritesGoLater())  // else counted by the writer, after the write
        trigger->UpdateInfoTotals();
}

void CCollectionInfo::SetVerifiedSize(int64_t bytes)
{
    RecordLock lock = LockRecord();
    verifiedSize = bytes;
    WriteBInt(*this, "VerifiedSize", bytes);
    SetSize(bytes);
}

void CCollectionInfo::SetCSVSize(int64_t bytes)
{
    RecordLock lock = LockRecord();
    csvSize = bytes;
    if (bytes == 0)
        DeleteB(*this, "CSVSize");
    else
        WriteBInt(*this, "CSVSize", bytes);
}

void CCollectionInfo::SetCSVSizeCD(int64_t bytes)
{
    RecordLock lock = LockRecord();
    csvSizeCd = bytes;
    WriteBInt(*this, "CSVSizeCD", bytes);
}

void CCollectionInfo::SetSize(int64_t bytes)
{
    RecordLock lock = LockRecord();
    size = bytes;
    WriteAInt(*this, "Size", bytes);
}

namespace {
// Loads the CSV once and stores both of its sizes.
void ComputeCSVSizes(CCollectionInfo& c)
{
    auto& totals = GetModelHooks().csvTotals;
    if (!totals)
        return;
    const CsvTotals t = totals(c.csvPath, nullptr);
    c.SetCSVSize(t.bytes);
    c.SetCSVSizeCD(t.discBytes);
}

// Whether the record's trigger file shows its section now, as a read of it
// does (with the changes kept for it).
bool SectionShownNow(const CCollectionInfo& c)
{
    CsvOwner owner;
    owner.triggerFile = c.GetTriggerPath();
    owner.section = c.collectionName;
    return ReadListOwnerPlace(owner).section;
}
}  // namespace

void CCollectionInfo::TakeCsvTotalsLater(const std::string& path, const CsvTotals& t)
{
    {
        RecordLock lock = LockRecord();
        if (csvTotalsLater.path.empty() || csvTotalsLater.path != path || csvPath != path)
            return;
        const bool storeUnknownSize = csvTotalsLater.storeUnknownSize;
        csvTotalsLater = {};
        // As the load would have stored them: both sizes of a list read for
        // its size, the disc size alone where only that was unknown.
        const bool sized = csvSize == -1 && t.bytes != -1;
        if (sized)
            SetCSVSize(t.bytes);
        else if (csvSize == -1 && storeUnknownSize)
            SetCSVSize(-1);
        if (t.discBytes != -1 && (sized || csvSizeCd == -1))
            SetCSVSizeCD(t.discBytes);
        // A complete collection whose verified size was never stored takes
        // the list's size.
        const int n = state == COLL_ONLINE ? verifiedCount : count;
        if (verifiedSize == -1 && n != 0 && n == csvCount)
            SetVerifiedSize(csvSize);
    }
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_PROGRESS;
        m.wParam = PROG_REFILL_ROW;
        m.collection = collectionName;
        sink->Post(m);
    }
}

int64_t CCollectionInfo::GetCSVContentSize()
{
    RecordLock lock = LockRecord();
    if (csvSize != -1)
        return csvSize;
    if (!csvTotalsLater.path.empty() && csvTotalsLater.path == csvPath)
        return csvSize;  // the load's readers bring it: no read here
    if (HasCSVFile(false) && ::GetFileSize64(csvPath) != 0)
        ComputeCSVSizes(*this);
    return csvSize;
}

int64_t CCollectionInfo::GetCSVSizeCD()
{
    RecordLock lock = LockRecord();
    if (csvSizeCd != -1)
        return csvSizeCd;
    if (!csvTotalsLater.path.empty() && csvTotalsLater.path == csvPath)
        return csvSizeCd;  // the load's readers bring it: no read here
    if (HasCSVFile(false))
        ComputeCSVSizes(*this);
    return csvSizeCd;
}

int64_t CCollectionInfo::GetVerifiedSize()
{
    RecordLock lock = LockRecord();
    if (verifiedSize != -1)
        return verifiedSize;
    const std::string text = TrimBlanks(ReadBShard(*this, "VerifiedSize", 64));
    verifiedSize = text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
    return verifiedSize;
}

bool CCollectionInfo::CheckCSVUnchanged()
{
    RecordLock lock = LockRecord();
    csvChanged = !EqualsNoCase(lastUsedCsv, csvPath);
    csvChangeChecked = true;
    if (csvChanged) {
        csvSize = -1;
        WriteBInt(*this, "CSVSize", -1);
    }
    return !csvChanged;
}

int CCollectionInfo::GetCSVLineCount() const { return CountCSVLines(csvPath); }

// --- CSV and folder -----------------------------------------------------------------------

void CCollectionInfo::SetCSVPath(const std::string& path, bool copySettings, bool keepPlace, bool named)
{
    RecordLock lock = LockRecord();
    const KnownFiles::RecordEdit edit(*this);
    csvFileTimeKnown = false;
    csvChangeLogged = false;
    previousCsvPath = TrimBlanks(csvPath);
    csvPath = TrimBlanks(acc::ResolveShortcut(path));
    if (csvPath != previousCsvPath)
        KnownFiles::RecordChanged(*this);  // known at once, to what follows here too
    if (csvPath.empty()) {
        DeleteA(*this, "csv");
    } else {
        const std::string asked = csvPath;
        if (!named)
            WriteAPath(*this, "csv", csvPath);
        if (!GetCsvIni().empty())
            WriteIniInt(collectionName, "LastTry", static_cast<int>(std::time(nullptr)), GetCsvIni());
        SetCSVSize(-1);
        GetCSVContentSize();
        ReadCSVPath();
        // A trigger file away for a moment (taken aside, being written) does
        // not show the record's section: the record keeps the list it was
        // given, which the file names or will name once the change kept for
        // it is made, and no count of "no list" is written for it.
        const bool notShown = csvPath.empty() && !GetTriggerPath().empty() && !SectionShownNow(*this);
        if (notShown)
            csvPath = asked;
        if (TrimBlanks(folderPath).empty() && copySettings)
            ResetSetupToDefaults();
        csvCount = CountCSVLines(csvPath);
        WriteAInt(*this, "CSVCount", csvCount);
        RefreshFromSettings();
        const int moveCsv = GetProgramSettings().moveCsv;
        // A list the script named since the caller named its own is the
        // script's doing: not moved on for this change.
        const bool scriptsSince = named && !EqualsNoCase(csvPath, asked);
        if (scriptsSince && !csvPath.empty())
            AddLogLine("The CSV of " + collectionName + " is " + csvPath + " as its record names it now, not " + asked,
                       collectionName);
        if (moveCsv != 0 && !collectionHunt && !IsCSVAtDefaultPath() && !keepPlace && !scriptsSince && !notShown) {
            if (moveCsv == 1 || moveCsv == 2) {
                MoveCSV(moveCsv == 1);
            }
        }
    }
    SetCompletionFlags();
    if (trigger)
        trigger->UpdateInfoTotals();
}

bool CCollectionInfo::WrotePathOrKept(const std::string& old)
{
    RecordLock lock = LockRecord();
    const uint64_t refusedBefore = plat::ProfileWritesOnThisThread().refused;
    WriteAPath(*this, "Path", folderPath);
    // (The flag tells of this write only when one was made: a record
    // without a trigger file writes nothing.) A write refused (said by the
    // writer) leaves the record with the folder its file names.
    const bool refused = plat::ProfileWritesOnThisThread().refused != refusedBefore;
    if (GetTriggerPath().empty() || (!refused && !plat::ProfileSectionGone()))
        return true;
    if (folderPath != old) {
        folderPath = old;
        KnownFiles::RecordChanged(*this);
    }
    return false;
}

std::string CCollectionInfo::FolderAsWritten(const std::string& path)
{
    // (A link is read as a shortcut only where a shortcut file is looked
    // for, among the trigger files: a record's folder reached through one
    // is named as it was given.)
    const std::string trimmed = TrimBlanks(path);
    return trimmed.empty() ? trimmed : ::ResolveShortcutPath(trimmed, SymbolicLinks::AsWritten);
}

bool CCollectionInfo::SetPath(const std::string& path)
{
    // The folder is made, its name durable, before the record names it: a
    // kill between the two leaves the record naming a folder that is there.
    // Made without the record's lock: a disk that does not answer holds
    // only the caller, never a thread that reads the record meanwhile.
    const std::string asked = FolderAsWritten(path);
    const bool there = asked.empty() || plat::IsDirectory(asked);
    const bool made = !there && acc::CreateFolderPath(AddTrailingBackslash(asked));
    if (!there && !made) {
        const std::string why = plat::ErrorText(errno);
        AddLogLine(MakeRedText("The folder of " + GetName() + " is not set to " + AddTrailingBackslash(asked) +
                               ": it cannot be made (" + why + "); the record keeps " +
                               (GetPath().empty() ? std::string("no folder") : GetPath())),
                   GetName());
        return false;
    }
    if (made)
        plat::SyncFolderOf(plat::NativePath(StripTrailingBackslashes(asked)));
    bool wrote = false;
    {
        RecordLock lock = LockRecord();
        const KnownFiles::RecordEdit edit(*this);
        const std::string old = folderPath;
        folderPath = asked;
        if (folderPath != old)
            KnownFiles::RecordChanged(*this);
        wrote = WrotePathOrKept(old);
    }
    if (!wrote && made)
        acc::RemoveFolderIfEmpty(asked);  // made for the record that was not written
    if (!wrote)
        AddLogLine(MakeRedText("The folder of " + GetName() + " is not set to " + AddTrailingBackslash(asked) +
                               ": its record could not be written, as said above; the record keeps " +
                               (GetPath().empty() ? std::string("no folder") : GetPath())),
                   GetName());
    // The old folder stays as it is, emptied or not: nothing tells that the
    // program made it rather than the user (a move tidies the folder it
    // emptied itself).
    return wrote;
}

bool CCollectionInfo::HasCSVFile(bool hunt)
{
    RecordLock lock = LockRecord();
    if (csvPath.empty())
        return false;
    if (plat::IsRegularFile(csvPath))
        return true;
    if (hunt && !iOwnCsv) {
        auto& huntCsv = GetModelHooks().huntMissingCSV;
        const bool found = huntCsv ? huntCsv(*this) : HuntMissingCSV();
        if (found) {
            LogCSVChange(*this);
            NotifyNewLog(collectionName);
        }
        return found;
    }
    return false;
}

void CCollectionInfo::SetCompletionFlags()
{
    RecordLock lock = LockRecord();
    const std::string u = UpperAnsi(csvPath);
    isReburn = u.find("(RE") != std::string::npos;
    isFinal = u.find("(FINAL") != std::string::npos || isReburn || u.find("_FINISHED") != std::string::npos;
    isPreFinal = u.find("(PRE-") != std::string::npos;
}

void CCollectionInfo::SplitCSVPath(std::string& folder, std::string& file) const
{
    const auto p = csvPath.rfind('\\');
    if (p == std::string::npos)
        return;
    folder = csvPath.substr(0, p + 1);
    file = csvPath.substr(p + 1);
}

// --- completion, fetch times, leech window, folder confirmation ------------------------------

void CCollectionInfo::SetFinalTime(bool clear)
{
    RecordLock lock = LockRecord();
    const std::string file = FinalIni();
    if (file.empty())
        return;
    if (clear)
        DeleteIniSection(collectionName, file);
    else
        WriteIniString(collectionName, "FinalTime", std::to_string(static_cast<int64_t>(std::time(nullptr))), file);
}

int CCollectionInfo::GetHoursSinceFinal(const IniDoc* finalFile)
{
    RecordLock lock = LockRecord();
    int64_t t = 0;
    if (finalFile)
        t = finalFile->GetInt64(collectionName, "FinalTime", 0);
    else if (!FinalIni().empty())
        t = mdl::ini::ReadInt64(FinalIni(), collectionName, "FinalTime", 0);
    if (t == 0) {
        SetFinalTime(true);
        return 0;
    }
    const int64_t d = static_cast<int64_t>(std::time(nullptr)) - t;
    if (d < 0)
        SetFinalTime(true);
    return static_cast<int>(d / 3600);
}

int CCollectionInfo::GetLastTry()
{
    RecordLock lock = LockRecord();
    if (lastCsvFetchTry == -1)
        lastCsvFetchTry = GetCsvIni().empty() ? 0 : plat::GetPrivateProfileInt(collectionName.c_str(), "LastTry", 0, GetCsvIni());
    if (lastCsvFetchTry != 0)
        return lastCsvFetchTry;
    const int seconds = std::rand() % 60;
    const int minutes = std::rand() % 60;
    const int hours = std::rand() % 24;
    const int days = isFinal ? 28 : 7;
    const int64_t span = ((int64_t(days) * 24 + hours) * 60 + minutes) * 60 + seconds;
    lastCsvFetchTry = static_cast<int>(static_cast<int64_t>(std::time(nullptr)) - span);
    return lastCsvFetchTry;
}

int CCollectionInfo::GetLeechDaysLeft() const
{
    const int64_t now = std::time(nullptr);
    const int64_t t = lastDownload != 0 ? static_cast<int64_t>(static_cast<uint32_t>(lastDownload)) : now - 1296000;
    const int64_t days = (now - t) / 86400;
    return days <= 10 ? static_cast<int>(10 - days) : 0;
}

bool CCollectionInfo::IsPathUnconfirmed() const
{
    return UpperAnsi(ReadBShard(*this, "OkPath", 260)) != UpperAnsi(folderPath);
}

void CCollectionInfo::ConfirmPathOK()
{
    RecordLock lock = LockRecord();
    WriteB(*this, "OkPath", folderPath);
}
