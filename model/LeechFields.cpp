// What the leech manager keeps per collection: the start of the current
// leech, the request interval, the ordering score, the eligibility test, the
// leech order, the ten-day due rule, the new-CSV notice and the intake of
// CSV files a leech brought in.
#include "model/LeechFields.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/Parsers.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/KnownFiles.h"
#include "model/NimbarCheckDoc.h"
#include "model/TriggerSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

using namespace acc;

namespace {
// The lower limit is also the step of IncreaseRequestTime, so an interval that starts at 6 runs 6,
// 12, 18 and so on, and lands exactly on 48.
constexpr int kMinRequestHours = 6;
constexpr int kMaxRequestHours = 48;
constexpr int64_t kOneDay = 86400;
constexpr int64_t kLeechWindow = 10 * kOneDay;
// Has to stay at or above kLeechWindow: IsLeechDue gives this age to a collection with no recorded
// download, and 15 days against a window of 10 makes it due at once.
constexpr int64_t kNoDownloadAge = 15 * kOneDay;
constexpr int64_t kNotFinalBase = 5368709120LL;  // 5 GiB

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A signed decimal number from the start of the text, 0 when there is none.
int64_t LeadingInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
}  // namespace

// Reads the stored value rather than the leechStart field. With nothing stored the start counts as
// one day ago, so callers get a usable time and not 0.
int64_t CCollectionInfo::GetStartLeech() const
{
    const std::string stored = ReadBShard(*this, "StartLeech", 64);
    if (stored.empty())
        return Now() - kOneDay;
    // SetStartLeech stores the time as a signed int, which turns negative in 2038. The cast undoes
    // that: -2147483648 reads back as 2147483648.
    return static_cast<uint32_t>(LeadingInteger(stored));
}

void CCollectionInfo::SetStartLeech()
{
    RecordLock lock = LockRecord();
    leechStart = static_cast<int>(Now());
    WriteBInt(*this, "StartLeech", leechStart);
}

// 0 in requestInterval means not read yet, so storage is asked only then. The clamp turns a
// missing value (0) into 6 and a stored 100 into 48, and from then on the field is no longer 0.
int CCollectionInfo::GetRequestTime()
{
    RecordLock lock = LockRecord();
    if (requestInterval == 0)
        requestInterval = ReadBShardInt(*this, "RequestTime", 0);
    requestInterval = std::clamp(requestInterval, kMinRequestHours, kMaxRequestHours);
    return requestInterval;
}

// Lengthens the wait by one step and stores it. GetRequestTime takes the record lock again inside
// this one, so the code relies on a lock that one thread can hold twice.
void CCollectionInfo::IncreaseRequestTime()
{
    RecordLock lock = LockRecord();
    if (requestInterval == 0)
        GetRequestTime();  // never read: the stored interval, not 0
    if (requestInterval < kMaxRequestHours)
        requestInterval += kMinRequestHours;
    WriteBInt(*this, "RequestTime", requestInterval);
}

// Deletes the stored interval and sets the field to the minimum, the same value GetRequestTime
// would reach from a missing entry.
void CCollectionInfo::ClearRequestTime()
{
    RecordLock lock = LockRecord();
    DeleteB(*this, "RequestTime");
    requestInterval = kMinRequestHours;
}

// Computed once and then returned from leechScore until leechScoreComputed is cleared; a change to
// the size, the final flag or the statistics value does not show before that.
int64_t CCollectionInfo::GetLeechScore()
{
    RecordLock lock = LockRecord();
    if (leechScoreComputed)
        return leechScore;
    const int64_t base = isFinal ? 0 : kNotFinalBase;
    const int64_t missing = GetMissingBytes();  // -1 when unknown
    // NaN is tested first because std::max would not reliably remove it, and converting a NaN
    // product to int64_t is undefined.
    const double value = std::isnan(statisticsValue) ? 0.0 : std::max(statisticsValue, 0.0);
    // A higher statistics value lowers the score. Not final, 1 GiB missing and a value of 250:
    // (5368709120 + 1073741824) * 0.75 = 4831838208.
    const double weight = (1000.0 - value) / 1000.0;
    leechScore = static_cast<int64_t>(static_cast<double>(base + missing) * weight);
    leechScoreComputed = true;
    return leechScore;
}

// Returns 0 as soon as one condition rules out an automatic fetch, and otherwise the time from
// GetLastTry. A non-empty leechStatus, set by SetLeechState, rules it out too.
int CCollectionInfo::GetAutoGetCSVLastTry()
{
    RecordLock lock = LockRecord();
    if (!autoGetCsv || state != COLL_ONLINE || ignore || !loaded || !leechStatus.empty() || iOwnCsv)
        return 0;
    const int source = GetEffectiveGetCSVFrom();
    if (source != 2 && source != 3)
        return 0;
    // Only collections of plain trigger files fetch their CSV from a channel.
    const std::string triggerFile = UpperAnsi(GetTriggerPath());
    if (triggerFile.find(".TRK") != std::string::npos || triggerFile.find(".TRQ") != std::string::npos)
        return 0;
    return GetLastTry();
}

void CCollectionInfo::SetLeechState(const std::string& status, const std::string& nick)
{
    RecordLock lock = LockRecord();
    leechStatus = status;
    leechNick = nick;
}

// Hands each usable file of the ';' list to offer and returns true when at least one was accepted;
// a refused file does not stop the rest. It takes no record lock itself.
bool CCollectionInfo::TakeNewCSV(const std::string& list, const std::function<bool(const std::string&)>& offer)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !offer)
        return false;
    const std::string folder = doc->GetExtraFolder() + "NewCSV\\";
    // Nothing is taken out of it through a link into a collection's folder
    // or the IRC client's or the script's files.
    if (const std::string why = KnownFiles::Take().WorkFolderRefusal(folder); !why.empty()) {
        AddLogLine(MakeRedText("No new CSV taken for " + collectionName + ": " + why), collectionName);
        return false;
    }
    CQStringParser fields(list + ";", ';', '\0');
    bool taken = false;
    // Fields are counted from 1. Empty ones, such as from "a.csv;;b.csv", are dropped by the name
    // test below.
    for (int i = 1; i <= fields.GetCount(); ++i) {
        const std::string name = TrimBlanks(fields.GetField(i));
        // The list comes from the script's poll file: a name that is not a
        // single file name could reach outside the NewCSV folder.
        if (name.empty() || !IsSafeSingleName(name) || !FileExists(folder + name))
            continue;
        if (offer(folder + name))
            taken = true;
    }
    return taken;
}

// The first failing test decides the reason, so the order of the tests is what the user sees when
// several fail.
bool CCollectionInfo::CanLeech(std::string& reason)
{
    RecordLock lock = LockRecord();
    reason.clear();
    if (state != COLL_ONLINE) {
        reason = "Collection is not online";
        return false;
    }
    if (GetEffectiveLeechChannel().empty()) {
        reason = "Leech channel is empty";
        return false;
    }
    if (GetEffectiveLeechNetwork().empty()) {
        reason = "Leech network is empty";
        return false;
    }
    if (!CanCheck(reason)) {
        // Appended, not assigned: whatever CanCheck wrote into reason stays in front of the words,
        // here and in the Collection Hunt case.
        reason += " is not OK to check";
        return false;
    }
    if (collectionHunt) {
        reason += " is a Collection Hunt";
        return false;
    }
    return true;
}

void CCollectionInfo::SetLastTry()
{
    RecordLock lock = LockRecord();
    lastCsvFetchTry = static_cast<int>(Now());
    // Without a CSV ini path the time is kept in this record only.
    if (!GetCsvIni().empty())
        WriteIniInt(collectionName, "LastTry", lastCsvFetchTry, GetCsvIni());
}

std::string CCollectionInfo::GetLeechOrderText()
{
    RecordLock lock = LockRecord();
    leechOrder = ReadBShardInt(*this, "SortLeech", 0);
    // 0 means no order of its own, and the setting for the trigger file applies. A stored 1 skips
    // that fallback and ends in "No", as does an unlisted number.
    if (leechOrder == 0)
        leechOrder = GetEffectiveSortLeech(GetTriggerPath());
    switch (leechOrder) {
    case 2: return "Random";
    case 3: return "Reverse";
    case 4: return "Reverse:20%";
    case 5: return "VidLast";
    case 6: return "VidFirst";
    default: return "No";
    }
}

void CCollectionInfo::ReadLastDownload()
{
    RecordLock lock = LockRecord();
    lastDownload = LastDownloadOf(ReadA(*this, "lastdl", 64));
}

// The int carries the bits of an unsigned 32-bit time, so it can be negative after 2038. Readers
// cast through uint32_t first, as IsLeechDue and GetLastDownloadText do.
int CCollectionInfo::LastDownloadOf(const std::string& text)
{
    return text.empty() ? 0 : static_cast<int>(static_cast<uint32_t>(LeadingInteger(text)));
}

// Rereads the last download before judging. Downloaded 4 days ago: dueTime lies 6 days ahead and
// the result is false. With no download known, dueTime lies 5 days back and the result is true.
// Exactly ten days counts as due.
bool CCollectionInfo::IsLeechDue(int64_t& dueTime)
{
    RecordLock lock = LockRecord();
    ReadLastDownload();
    const int64_t now = Now();
    const int64_t last = lastDownload != 0 ? static_cast<int64_t>(static_cast<uint32_t>(lastDownload))
                                           : now - kNoDownloadAge;
    dueTime = last + kLeechWindow;
    return now - last >= kLeechWindow;
}

void CCollectionInfo::SetNewCSV(bool found, const std::string& name)
{
    RecordLock lock = LockRecord();
    // A collection that is neither online nor in automatic setup holds no notice, so found and
    // name are ignored and an older notice is wiped.
    if (state != COLL_ONLINE && !IsAutoSetup()) {
        newCsvFound = false;
        newCsvName.clear();
    } else {
        newCsvFound = found;
        newCsvName = name;
    }
    SetCSVNote({});
}

// --- log texts ----------------------------------------------------------------------

std::string ColourLeechOutcome(const std::string& word)
{
    // The colour functions are kept as plain function pointers and get the caller's word, so
    // "done" comes out green and still in lower case.
    struct Outcome {
        const char* word;
        std::string (*colour)(const std::string&);
    };
    static const Outcome outcomes[] = {
        {"DONE", MakeGreenText},     {"FAILED", MakeRedText}, {"NoReportFound", MakeRedText},
        {"NoPath", MakeRedText},     {"NoReplies", MakeTealText}, {"BadCSV", MakeRedText},
        {"STOPPED", MakeBlueText},   {"NOCSV", MakeRedText},
    };
    for (const Outcome& o : outcomes)
        if (IsSameTextNoCase(word, o.word))
            return o.colour(word);
    return word;
}

void LogLeechRemoval(const CCollectionInfo& collection, const std::string& reason, const std::string& message)
{
    std::string line = MakeGreenText(collection.GetName()) + " removed from NMCLeech queue - Reason " +
                       ColourLeechOutcome(reason) + " ";
    if (!message.empty())
        line += MakeRedText("(" + message + ")");
    GetLogList().AddText(line);
}
