// Texts of the collection list columns, the CSV state and the default setup.
#include "foundation/PathObject.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/FileUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CollectionListOrder.h"
#include "model/CsvNames.h"
#include "model/FolderTaking.h"
#include "model/ModelIni.h"
#include "model/ProgramSettings.h"

using namespace acc;

std::string GetEmptyString() { return {}; }

// Letters keep a fixed order after two blanks, and an unset flag leaves no gap: automatic update,
// own CSV and filter 2 give "  AMV". P and V exclude each other because both come from
// leechFilter.
std::string CCollectionInfo::GetStateFlagsText()
{
    RecordLock lock = LockRecord();
    std::string text = "  ";
    if (autoUpdate)
        text += 'A';
    if (IsBurned())
        text += 'B';
    if (autoGetCsv)
        text += 'C';
    if (iOwnCsv)
        text += 'M';
    if (IsAutoSetup())
        text += 'S';
    if (readOnly)
        text += 'R';
    if (leechFilter == 1)
        text += 'P';
    else if (leechFilter == 2)
        text += 'V';
    return text;
}

std::string CCollectionInfo::GetVerifiedSizeText() { return FormatByteCount(GetVerifiedSize()); }

std::string CCollectionInfo::GetMissingSizeText() { return FormatByteCount(GetMissingBytes()); }

// CSV content size minus verified size, or -1 when either is unknown. A CSV smaller than what is
// verified gets one more look after its path is set again.
int64_t CCollectionInfo::GetMissingBytes()
{
    RecordLock lock = LockRecord();
    const int64_t v = GetVerifiedSize();
    if (v == -1)
        return -1;
    for (int round = 0;; ++round) {
        const int64_t c = GetCSVContentSize();
        if (c == -1)
            return -1;
        const int64_t d = c - v;
        // The second round returns its result whatever the sign, which ends the loop. Verified 700
        // and CSV 500 give -200 at first; if the size is then 900 the result is 200, if it is
        // still 500 it is -200.
        if (d >= 0 || round == 1)
            return d;
        SetCSVPath(csvPath, true, true);
    }
}

namespace {
std::string Bracketed(const std::string& text, bool isFinal, bool isPreFinal)
{
    // Final is tested first, so it wins when both flags are set: plain for final, square brackets
    // for pre-final, round ones for the rest.
    if (isFinal)
        return text;
    return isPreFinal ? "[" + text + "]" : "(" + text + ")";
}
}  // namespace

// Asterisks mark a collection with a leech status, but only while it is online: a pre-final one
// then shows "*[On]*". In the N/A case pre-final is not told apart and gets round brackets.
std::string CCollectionInfo::GetOnlineText() const
{
    if (state == COLL_ONLINE) {
        const std::string text = Bracketed("On", isFinal, isPreFinal);
        return leechStatus.empty() ? text : "*" + text + "*";
    }
    if (state == COLL_OFFLINE)
        return Bracketed("Off", isFinal, isPreFinal);
    return isFinal ? "N/A" : "(N/A)";
}

// Shows the lastDownload field as it stands; ReadLastDownload has to have filled it. The cast
// keeps times after 2038 positive.
std::string CCollectionInfo::GetLastDownloadText() const
{
    const std::string text =
        Bracketed(FormatDateSlashTime(static_cast<int64_t>(static_cast<uint32_t>(lastDownload))), isFinal, isPreFinal);
    return leechStatus.empty() ? text : "*" + text + "*";
}

// Only a successful look is remembered, so a file that is absent now is tried again at the next
// call. Once known, the time is not read again until csvFileTimeKnown is cleared.
bool CCollectionInfo::GetCSVFileTime()
{
    RecordLock lock = LockRecord();
    if (csvFileTimeKnown)
        return true;
    int64_t seconds = 0;
    if (GetFileWriteTime(csvPath, seconds) && seconds > 0) {
        csvFileTime = seconds;
        csvFileTimeKnown = true;
    }
    return csvFileTimeKnown;
}

std::string CCollectionInfo::GetCSVDateText()
{
    RecordLock lock = LockRecord();
    return GetCSVFileTime() ? acc::FormatLocalDateTime(csvFileTime) : std::string("N/A");
}

// An unknown time becomes 0 and so sorts before every known one, since GetCSVFileTime accepts only
// times above 0.
int64_t CCollectionInfo::GetCSVSortTime() { return GetCSVFileTime() ? csvFileTime : 0; }

int CCollectionInfo::DeriveCSVState() const { return DeriveCSVStateFromName(csvPath); }

int CCollectionInfo::GetCSVState()
{
    RecordLock lock = LockRecord();
    // A negative state means not determined yet. The result is kept in the field only; SetCSVState
    // is what writes it to storage.
    if (csvState < 0)
        csvState = PeekCSVState();
    return csvState;
}

void CCollectionInfo::SetCSVState(int n)
{
    RecordLock lock = LockRecord();
    csvState = n;
    WriteBInt(*this, "CSVState", n);
}

bool CCollectionInfo::IsAtDefaultPath()
{
    RecordLock lock = LockRecord();
    // Both sides get a trailing backslash, so "C:\a" and "C:\a\" count as the same folder.
    return EqualsNoCase(AddTrailingBackslash(TrimBlanks(GetDefaultPath(true))),
                        AddTrailingBackslash(TrimBlanks(folderPath)));
}

bool CCollectionInfo::IsReportAtDefaultPath() { return EqualsNoCase(GetDefaultReportPath(), GetReportPath()); }

bool CCollectionInfo::IsCSVAtDefaultPath() const
{
    if (TrimBlanks(csvPath).empty())
        return false;
    CPath parts(csvPath);
    return IsSameTextNoCase(GetDefaultCSVFolder() + parts.GetFileName(), csvPath);
}

std::string CCollectionInfo::GetDefaultReportPath() const
{
    // A separator left in the collection name would make part of it a subfolder of the report
    // folder.
    return GetDefaultReportFolder() + ReplacePathSeparators(collectionName) + ".txt";
}

bool CCollectionInfo::ResetSetupToDefaults()
{
    RecordLock lock = LockRecord();
    // No one is asked here: a folder from the templates that holds files
    // the list does not name is refused, said in red.
    GiveFolder(*this, GetDefaultPath(true), csvPath, StrangerFolder::refuse);
    SetChannel(std::string());
    SetNetwork(std::string());
    iOwnCsv = false;
    // The field and its stored key go together; with the key left, a later read of it could bring
    // the old answer back.
    DeleteB(*this, "IOwnCSV");
    SetVerifiedSize(0);
    SetVerified(-1);
    SetCount(0);
    SetAutoGetCSV(ProgramAutoGetCSV());
    SetAutoUpdate(ProgramAutoUpdate());
    return true;
}
