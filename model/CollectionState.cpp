// Lock state, readiness checks, setup texts and the report path of a collection.
#include "foundation/Log.h"
#include "foundation/PathObject.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/ShellFileOps.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/KnownFiles.h"
#include "model/ModelHooks.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/RecordFileDoor.h"
#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

using namespace acc;

// --- lock state --------------------------------------------------------------------

bool CCollectionInfo::HasBTState(const std::string& text) const
{
    return EqualsNoCase(ReadA(*this, "BTSTATE", 63), text);
}

bool CCollectionInfo::IsLocked() const { return HasBTState("LOCK"); }

bool CCollectionInfo::IsBitTorrentActive() const { return GetBTState() != 0; }

int CCollectionInfo::GetBTState() const
{
    const std::string value = ReadA(*this, "BTSTATE", 63);
    if (EqualsNoCase(value, "SEED"))
        return 1;
    if (EqualsNoCase(value, "LOCK"))
        return 2;
    return 0;
}

void CCollectionInfo::SetBTState(int n)
{
    RecordLock lock = LockRecord();
    if (n == 1)
        WriteA(*this, "BTSTATE", "SEED");
    else if (n == 2)
        WriteA(*this, "BTSTATE", "LOCK");
    else
        DeleteA(*this, "BTSTATE");
}

// --- readiness -----------------------------------------------------------------------

bool CCollectionInfo::CanCheck(std::string& reason)
{
    RecordLock lock = LockRecord();
    reason.clear();
    if (IsLocked()) {
        reason = " Collection is locked";
        return false;
    }
    if (!HasCSVFile(true)) {
        reason = " Could not find the CSV file";
        return false;
    }
    if (state == COLL_ONLINE)
        return ::IsDirectory(GetWorkPath()) || acc::CreateFolderPath(AddTrailingBackslash(folderPath));
    reason = " Collection is not online";
    return false;
}

bool CCollectionInfo::CanHunt(std::string& reason)
{
    RecordLock lock = LockRecord();
    reason.clear();
    if (!HasCSVFile(false)) {
        reason = " Could not find the CSV file";
        return false;
    }
    if (state == COLL_NOT_SET_UP || state == COLL_NOT_LOADED) {
        reason = " Collection is not set up";
        return false;
    }
    if (IsLocked()) {
        reason = " Collection is locked";
        return false;
    }
    return true;
}

bool CCollectionInfo::CheckCSVPresent(std::string& reason)
{
    RecordLock lock = LockRecord();
    reason.clear();
    if (HasCSVFile(false))
        return true;
    reason = " Could not find the CSV file";
    return false;
}

bool CCollectionInfo::CanBurn(std::string& findings)
{
    RecordLock lock = LockRecord();
    findings.clear();
    if (!::IsDirectory(GetWorkPath())) {
        findings = "Path does not exist\n";
        return false;
    }
    if (!HasCSVFile(false))
        findings += "Could not find the CSV file\n";
    if (!isFinal)
        findings += "Collection is not Final\n";
    if (!IsComplete())
        findings += "Collection is not Complete\n";
    return true;
}

bool CCollectionInfo::CanMove()
{
    bool ok = true;
    std::string message;
    if (hdBackupLock) {
        message = "Can not move " + collectionName + ": Locked by HDBackup";
        ok = false;
    }
    if (IsBitTorrentActive()) {
        message = "Can not move " + collectionName + ": Locked by BitTorrent";
        ok = false;
    }
    if (readOnly) {
        message = "Can not move " + collectionName + ": Marked read only";
        ok = false;
    }
    if (!ok) {
        AddLogLine(MakeRedText(message), collectionName);
        return false;
    }
    return state != COLL_NOT_SET_UP && state != COLL_NOT_LOADED;
}

bool CCollectionInfo::GetSetupProblemsText()
{
    RecordLock lock = LockRecord();
    setupText.clear();
    if (state == COLL_NOT_SET_UP || state == COLL_NOT_LOADED)
        return true;
    if (state == COLL_ONLINE && !::IsDirectory(GetWorkPath())) {
        setupText = "No path";
        return false;
    }
    if (state == COLL_ONLINE && folderPath.find("  ") != std::string::npos) {
        setupText = "Double Space";
        return false;
    }
    if (!HasCSVFile(true)) {
        setupText = "No CSV";
        return false;
    }
    if (state == COLL_ONLINE && GetCDName().empty() && !HasReportFile()) {
        setupText = "No Report";
        return false;
    }
    if (count > csvCount) {
        setupText = "Overcount";
        return false;
    }
    setupText = "OK";
    return true;
}

bool CCollectionInfo::GetNonDefaultSetupText()
{
    RecordLock lock = LockRecord();
    setupText.clear();
    if (state == COLL_NOT_SET_UP || state == COLL_NOT_LOADED)
        return true;
    auto append = [this](const char* part) {
        if (!setupText.empty())
            setupText += "\\";
        setupText += part;
    };
    if (!IsAtDefaultPath())
        append("Path");
    nonDefaultCsv = false;
    if (!IsCSVAtDefaultPath()) {
        nonDefaultCsv = true;
        append("CSV");
    }
    if (!IsReportAtDefaultPath())
        append("Rep");
    if (!setupText.empty())
        return false;
    setupText = "OK";
    return true;
}

bool CCollectionInfo::IsExcludedOnNetwork(const std::string& network, const std::string& channel)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (auto& load = GetModelHooks().loadExclusionRules)
        load(network, channel, doc ? doc->GetFiltersFolder() : std::string());
    int r = 0;
    if (auto& rule = GetModelHooks().exclusionRule)
        r = rule(network, channel, *this);
    if (r == 0)
        r = (triggerType == TRIGGER_OFFICIAL || triggerType == TRIGGER_CUSTOM) ? 1 : -1;
    return r < 0;
}

// --- report path --------------------------------------------------------------------------

namespace {

// Whether the record's report key, read missing, may only not be read yet:
// its section holds nothing in the trigger file as read (the script emptied it, or
// is rewriting it from its start and has not come to the record), or the
// script changed the file a moment ago (rewriting it, it may not have come
// to the key). The default is then used, not written over what the record
// may hold: it is written once the record reads whole without the key.
bool ReportKeyMayNotBeReadYet(const CCollectionInfo& c)
{
    const std::string trigger = c.GetTriggerPath();
    if (trigger.empty() || plat::ProfileHasKey(c.collectionName, "Rep", trigger))
        return false;
    // (The record's own keys, not every section's name: a trigger file may
    // hold thousands of records.)
    return plat::ProfileKeyNames(c.collectionName, trigger).empty() || plat::SharedFileChangedLately(trigger);
}

}  // namespace

bool CCollectionInfo::HasReportFile() { return plat::IsRegularFile(GetReportPath()); }

std::string CCollectionInfo::GetReportPath()
{
    RecordLock lock = LockRecord();
    const KnownFiles::RecordEdit edit(*this);
    reportPath = RefusedIfControlBytes(*this, "Rep", RemoveQuotes(ReadA(*this, "Rep", 2048)));
    if (reportPath.empty() && state == COLL_ONLINE) {
        if (ReportKeyMayNotBeReadYet(*this))
            reportPath = PeekReportFilePath();
        else
            SetReportPath(GetDefaultReportPath());
    }
    return reportPath;
}

void CCollectionInfo::SetReportPath(const std::string& given)
{
    RecordLock lock = LockRecord();
    const KnownFiles::RecordEdit edit(*this);
    std::string path = TrimBlanks(given);
    // The report moves to its new path, or goes with the key: never over,
    // nor as, a file the program knows as something else (the key changes,
    // that file stays as it is).
    // A file its list names in its folder is the collection's, not its report.
    auto knownAs = [this](const std::string& file) {
        return KnownAsOther(KnownFiles::Take(true), file, RecordOwn::Of(*this), FileRole::Report);
    };
    // Nor as the report another record names in the trigger files now (one
    // the rows do not show yet: the script renamed this record's section
    // and added a new one of its name, say): the key stays as it is.
    if (!path.empty() && !EqualsNoCase(path, reportPath))
        if (const std::string other = RecordNamingReport(path, GetTriggerPath(), collectionName); !other.empty()) {
            AddLogLine(MakeRedText("The report of " + collectionName + " is not set to " + path + ": it is the report of " +
                                   other + " as the trigger files name it now"),
                       collectionName);
            return;
        }
    const bool movesOld = (path.empty() || !EqualsNoCase(path, reportPath)) && plat::IsRegularFile(reportPath);
    const std::string oldKnown = movesOld ? knownAs(reportPath) : std::string();
    const bool oldIsReport = movesOld && oldKnown.empty();
    if (!oldKnown.empty())
        AddLogLine(MakeRedText(reportPath + " is left as it is: it is " + oldKnown + ", not the report of " +
                               collectionName),
                   collectionName);
    if (!path.empty() && !EqualsNoCase(path, reportPath)) {
        path = acc::ResolveShortcut(path);
        if (oldIsReport) {
            if (const std::string known = knownAs(path); !known.empty()) {
                AddLogLine(MakeRedText("The report of " + collectionName + " is not moved to " + path + ": it is " +
                                       known),
                           collectionName);
                return;
            }
            // One change with the record's key: the report moves only when
            // the trigger file can name it, and comes back when the write
            // is refused.
            const std::string trigger = GetTriggerPath();
            if (const std::string why = RecordKeyUnwritableNow(trigger, collectionName); !why.empty()) {
                AddLogLine(MakeRedText("The report of " + collectionName + " is not moved to " + path +
                                       ": its record cannot name it there (" + why + ")"),
                           collectionName);
                return;
            }
            const std::string from = reportPath;
            // Noted, on the disk, before the report leaves: a start after a
            // kill finds it on the note (SettleInterruptedReportMoves).
            if (!NoteReportMove(collectionName, from, path)) {
                const std::string why = plat::LastProfileWriteError();
                AddLogLine(MakeRedText("The report of " + collectionName + " is not moved to " + path + ": " +
                                       (why.empty() ? from + " cannot be read, or the note of its move cannot be written"
                                                    : "the note of its move cannot be written (" + why + ")")),
                           collectionName);
                return;
            }
            const bool moved = acc::MoveFileReplacing(from, path);
            // Named on disk, or taken back: a write that could only be kept
            // for later (this may run on the window thread, which waits for
            // no lock) is no write here.
            std::string cause;
            {
                const plat::ProfileWriteNotKept notKept;
                const plat::ProfileRefusalSaidByCaller saidBelow;
                WriteAPath(*this, "Rep", path);
                if (!trigger.empty()) {
                    cause = plat::LastProfileWriteError();
                    if (cause.empty() && plat::ProfileSectionGone())
                        cause = "its section [" + collectionName + "] is gone from " + trigger;
                }
            }
            // The new name and the record's key are on the disk before the
            // note goes.
            const auto flushed = [](const std::string& file) {
                const std::string native = plat::NativePath(file);
                return !native.empty() && plat::SyncFolderOf(native);
            };
            if (cause.empty() && moved && !(flushed(path) && flushed(from) && (trigger.empty() || flushed(trigger))))
                AddLogLine(MakeRedText("The report of " + collectionName + " is at " + path + " now, but the move is "
                                       "not known to be on the disk (" + plat::ErrorText(errno) +
                                       "); the next start looks at it again"),
                           collectionName);
            else if (cause.empty() || !moved)
                DropReportMoveNote(collectionName);
            if (!cause.empty()) {
                const bool went = !plat::PathExists(from) && plat::IsRegularFile(path);
                const bool back = went && ::CopyOrMoveFile(path, from, true) == 1;
                if (back || !went)
                    DropReportMoveNote(collectionName);
                AddLogLine(MakeRedText("The report of " + collectionName + " is not moved to " + path +
                                       ": its record could not name it there (" + cause + ")" +
                                       (back || !went ? "; it is at " + from : "; it stays at " + path)),
                           collectionName);
                if (went && !back)
                    reportPath = path;  // where it is; the key is said not written
                return;
            }
            reportPath = path;
            return;
        }
        WriteAPath(*this, "Rep", path);
    } else if (!path.empty()) {
        path = acc::ResolveShortcut(path);
        acc::CreateFolderPath(path);
        WriteAPath(*this, "Rep", path);
    } else {
        if (oldIsReport)
            DeleteFileOrRecycle(GetProgramSettings().delete2RecycleBin, reportPath);
        DeleteA(*this, "Rep");
    }
    reportPath = path;
}

namespace {

// The stored report path cannot be used: none, on a CD/DVD drive, a folder
// that cannot be made or no file name (the folder is made here).
bool ReportPathNeedsDefault(const std::string& stored)
{
    if (stored.empty() || acc::IsOnCdRomDrive(stored))
        return true;
    CPath parts(stored);
    return !acc::CreateFolderPath(parts.GetLocation()) || TrimBlanks(parts.GetFileName()).empty();
}

}  // namespace

std::string CCollectionInfo::PeekReportFilePath(bool* settle) const
{
    const std::string stored = RemoveQuotes(ReadA(*this, "Rep", 2048));
    const bool useDefault = ReportPathNeedsDefault(stored);
    if (settle)
        *settle = useDefault;
    if (!useDefault)
        return stored;
    // What SetReportPath keeps for the default path.
    std::string path = TrimBlanks(GetDefaultReportPath());
    return path.empty() ? path : acc::ResolveShortcut(path);
}

std::string CCollectionInfo::GetReportFilePath()
{
    RecordLock lock = LockRecord();
    const KnownFiles::RecordEdit edit(*this);
    reportPath = RefusedIfControlBytes(*this, "Rep", RemoveQuotes(ReadA(*this, "Rep", 2048)));
    if (ReportPathNeedsDefault(reportPath)) {
        if (reportPath.empty() && ReportKeyMayNotBeReadYet(*this))
            reportPath = PeekReportFilePath();
        else
            SetReportPath(GetDefaultReportPath());
    }
    return reportPath;
}
