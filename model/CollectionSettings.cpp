// Getters and setters of a collection's two key stores.
#include <algorithm>

#include "foundation/StringOnlyOne.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "platform/ProfileIni.h"
#include "model/AccessorSupport.h"
#include "model/ModelHooks.h"
#include "model/CollectionInfo.h"
#include "model/ModelIni.h"
#include "model/CsvNames.h"
#include "model/ModelIni.h"
#include "model/PathTemplates.h"
#include "model/SeriesData.h"
#include "model/KnownFiles.h"

using namespace acc;

namespace {
// The last fallback for network and channel, used when the record has no trigger to ask. Without a
// settings file the answer is empty.
std::string ProgramDefault(const char* key)
{
    const std::string file = SettingsIni();
    return file.empty() ? std::string() : mdl::ini::ReadString(file, "Default", key);
}
}  // namespace

// --- field getters ---------------------------------------------------------------

std::string CCollectionInfo::GetEffectiveLeechChannel()
{
    RecordLock lock = LockRecord();
    // The record's own channel wins. Otherwise the stored one is read again, which also refreshes
    // storedLeechChannel and may end in the trigger's or program's default.
    return leechChannel.empty() ? ReadLeechChannel(false) : leechChannel.str();
}

std::string CCollectionInfo::GetEffectiveLeechNetwork()
{
    RecordLock lock = LockRecord();
    return leechNetwork.empty() ? ReadLeechNetwork(false) : leechNetwork.str();
}

std::string CCollectionInfo::GetSafeName() const { return ::MakeSafeFolderName(displayName); }

bool CCollectionInfo::IsComplete() const
{
    const int n = state == COLL_ONLINE ? verifiedCount : count;
    // The counts must match exactly, and zero is ruled out so that a collection with no files and
    // an empty CSV (0 of 0) does not pass as complete.
    return n != 0 && n == csvCount;
}

int CCollectionInfo::GetMissingCount() const
{
    const int n = state == COLL_ONLINE ? verifiedCount : count;
    // Unreadable files are not counted as missing: 100 in the CSV, 90 present and 4 unreadable
    // leave 6. A surplus of files would go negative and is held at 0.
    return std::max(csvCount - n - unreadableCount, 0);
}

bool CCollectionInfo::HasMissingFiles() const
{
    // With a filter set, the full counts would include files the filter leaves out, so the number
    // kept by SetMissLeech decides instead.
    if (leechFilter != 0)
        return missingForLeech != 0;
    const int n = state == COLL_ONLINE ? verifiedCount : count;
    return n != csvCount;
}

int CCollectionInfo::GetEffectiveGetCSVFrom()
{
    RecordLock lock = LockRecord();
    // Zero means the record makes no choice of its own: the trigger's is taken, or 1 when there is
    // no trigger.
    if (csvSource != 0)
        return csvSource;
    return trigger ? trigger->GetCSVFrom() : 1;
}

bool CCollectionInfo::IsAutoSetup()
{
    RecordLock lock = LockRecord();
    // -1 means the hook has not been asked yet. The answer is then kept, also the 0 that stands
    // for a hook not set, so a later change of the set is not seen until the field is -1 again.
    if (autoSetupSetAnswer == -1) {
        auto& contains = GetModelHooks().autoSetupContains;
        autoSetupSetAnswer = contains && contains(collectionName) ? 1 : 0;
    }
    return autoSetup || autoSetupSetAnswer != 0;
}

// --- cached getters ------------------------------------------------------------------

std::string CCollectionInfo::GetCDName()
{
    RecordLock lock = LockRecord();
    // N/A marks a value not read yet. An empty name is a real answer (no CD) and is kept, so the
    // trigger file is not read again for it.
    if (cdName == "N/A")
        cdName = PeekCDName();
    return cdName;
}

std::string CCollectionInfo::GetHDPath()
{
    RecordLock lock = LockRecord();
    if (hdBackupPath == "N/A")
        hdBackupPath = PeekHDPath();
    return hdBackupPath;
}

std::string CCollectionInfo::GetLocation()
{
    RecordLock lock = LockRecord();
    if (mediaLocation == "N/A")
        mediaLocation = TrimBlanks(ReadBString(*this, "Location", 1023));
    return mediaLocation;
}

bool CCollectionInfo::IsBurned()
{
    RecordLock lock = LockRecord();
    // Tested before the cache is filled: burned stays -1 for a record not loaded, and the key is
    // read once the record is.
    if (state == COLL_NOT_LOADED)
        return false;
    if (burned == -1)
        burned = ReadBShardInt(*this, "IsBurned", 0);
    return burned != 0;
}

std::string CCollectionInfo::GetCSVStateTag()
{
    return GetCSVStateTagText(GetCSVState());
}

std::string CCollectionInfo::PeekCDName() const
{
    // Gives what GetCDName would but leaves the cache as it is, so it can be const and takes no
    // lock here. GetCDName fills its cache through this call, which keeps the two answers alike.
    return cdName == "N/A" ? TrimBlanks(ReadA(*this, "cd", 1023)) : cdName.str();
}

std::string CCollectionInfo::PeekHDPath() const
{
    return hdBackupPath == "N/A" ? TrimBlanks(ReadA(*this, "hdpath", 2048)) : hdBackupPath.str();
}

bool CCollectionInfo::PeekBurned() const
{
    if (state == COLL_NOT_LOADED)
        return false;
    // Follows the same order as IsBurned, the state first and then the cache, and stores nothing.
    return (burned == -1 ? ReadBShardInt(*this, "IsBurned", 0) : burned) != 0;
}

int CCollectionInfo::PeekCSVState() const
{
    // Three sources in turn: the state held in the record, the stored one, and one derived afresh
    // when the stored one is missing or negative. Nothing found here is kept.
    if (csvState >= 0)
        return csvState;
    const int n = ReadBShardInt(*this, "CSVState", -1);
    return n < 0 ? DeriveCSVState() : n;
}

std::string CCollectionInfo::PeekCSVStateTag() const
{
    return GetCSVStateTagText(PeekCSVState());
}

// --- re-reading getters ------------------------------------------------------------------

void CCollectionInfo::ReadCount()
{
    RecordLock lock = LockRecord();
    // A record not loaded keeps the count it has.
    if (loaded)
        count = ReadAInt(*this, "Count", 0);
}

std::string CCollectionInfo::ReadCSVPath()
{
    RecordLock lock = LockRecord();
    const KnownFiles::RecordEdit edit(*this);
    // Read from the trigger file on every call, replacing the path in memory. The quotes come off
    // before the check for control bytes.
    csvPath = RefusedIfControlBytes(*this, "csv", RemoveQuotes(ReadA(*this, "csv", 1023)));
    return csvPath;
}

std::string CCollectionInfo::ReadLeechNetwork(bool useTriggerDefault)
{
    RecordLock lock = LockRecord();
    storedLeechNetwork = ReadBShard(*this, "Network", 256);
    // The channel is only trimmed here, not read again; ReadLeechChannel does the same for the
    // network.
    storedLeechChannel = TrimBlanks(storedLeechChannel);
    storedLeechNetwork = TrimBlanks(storedLeechNetwork);
    // The default replaces the value in memory only; the settings store is not written. With
    // useTriggerDefault set, it does so even when the record has a network of its own.
    if (storedLeechNetwork.empty() || useTriggerDefault)
        storedLeechNetwork = trigger ? trigger->GetDefaultNetwork(false) : ProgramDefault("Network");
    return storedLeechNetwork;
}

std::string CCollectionInfo::ReadLeechChannel(bool useTriggerDefault)
{
    RecordLock lock = LockRecord();
    storedLeechChannel = ReadBShard(*this, "Channel", 256);
    storedLeechChannel = TrimBlanks(storedLeechChannel);
    storedLeechNetwork = TrimBlanks(storedLeechNetwork);
    if (storedLeechChannel.empty() || useTriggerDefault)
        storedLeechChannel = trigger ? trigger->GetDefaultChannel(false) : ProgramDefault("Channel");
    return storedLeechChannel;
}

bool CCollectionInfo::GetWebsiteURL(std::string& url) const
{
    url = TrimBlanks(ReadA(*this, "URL", 1023, "Not Available"));
    // The default text doubles as the sign of a missing key. On false, url holds Not Available, so
    // callers have to go by the result and not by whether url is empty.
    return !IsSameTextNoCase(url, "Not Available");
}

// --- setters of the settings store ----------------------------------------------------

void CCollectionInfo::SetAutoUpdate(bool on)
{
    RecordLock lock = LockRecord();
    autoUpdate = on;
    WriteB(*this, "AutoUpdate", on ? "1" : "0");
}

void CCollectionInfo::SetAutoGetCSV(bool on)
{
    RecordLock lock = LockRecord();
    autoGetCsv = on;
    WriteB(*this, "AutoGetCSV", on ? "1" : "0");
}

void CCollectionInfo::SetIOwnCSV(bool on)
{
    RecordLock lock = LockRecord();
    iOwnCsv = on;
    WriteBFlag(*this, "IOwnCSV", on);
}

void CCollectionInfo::SetReadOnly(bool on)
{
    RecordLock lock = LockRecord();
    readOnly = on;
    WriteBFlag(*this, "ReadOnly", on);
}

void CCollectionInfo::SetNoMove(bool on)
{
    RecordLock lock = LockRecord();
    noMove = on;
    WriteBFlag(*this, "NoMove", on);
}

void CCollectionInfo::SetIgnore(bool on)
{
    RecordLock lock = LockRecord();
    ignore = on;
    WriteBInt(*this, "Ignore", on ? 1 : 0);
}

void CCollectionInfo::SetAutoSetup(bool on)
{
    RecordLock lock = LockRecord();
    WriteBFlag(*this, "AutoSetup", on);
    autoSetup = on;
}

void CCollectionInfo::SetPriority(int n)
{
    RecordLock lock = LockRecord();
    // Both fields change together because the list sorts its priority column by sortPriority.
    priority = sortPriority = n;
    WriteBInt(*this, "Priority", n);
}

void CCollectionInfo::SetGetCSVFrom(int n)
{
    RecordLock lock = LockRecord();
    // Only 1 to 3 are choices; 5 or -1 becomes 0. For 0 the key is removed rather than written,
    // and GetEffectiveGetCSVFrom goes back to the trigger's setting.
    csvSource = (n < 0 || n > 3) ? 0 : n;
    if (csvSource == 0)
        DeleteB(*this, "GetCSVFrom");
    else
        WriteBInt(*this, "GetCSVFrom", csvSource);
}

void CCollectionInfo::SetLeechFilter(int n)
{
    RecordLock lock = LockRecord();
    // missingForLeech is not touched here; SetMissLeech sets it, and it looks at the filter, so
    // the filter has to be set first.
    leechFilter = n;
    if (n == 0)
        DeleteB(*this, "LeechFilter");
    else
        WriteBInt(*this, "LeechFilter", n);
}

void CCollectionInfo::SetSortLeech(int n)
{
    // Goes to the settings store only; no field of the record changes here.
    RecordLock lock = LockRecord();
    if (n == 0)
        DeleteB(*this, "SortLeech");
    else
        WriteBInt(*this, "SortLeech", n);
}

void CCollectionInfo::SetLocation(const std::string& text)
{
    RecordLock lock = LockRecord();
    // The field holds the trimmed text while the store gets it as given. GetLocation trims what it
    // reads, so both ways lead to the same value.
    mediaLocation = TrimBlanks(text);
    if (text.empty())
        DeleteB(*this, "Location");
    else
        WriteB(*this, "Location", text);
}

namespace {
std::string PairOf(const std::string& network, const std::string& channel)
{
    // A pair needs both halves: net and chan give net/chan, and when either is empty the pair is
    // empty too.
    return (!network.empty() && !channel.empty()) ? network + "/" + channel : std::string();
}
}  // namespace

void CCollectionInfo::SetChannel(const std::string& text)
{
    RecordLock lock = LockRecord();
    if (text.empty())
        DeleteB(*this, "Channel");
    else
        WriteB(*this, "Channel", text);
    storedLeechChannel = text;
    trimmedLeechChannel = storedLeechChannel;
    // Built after the trimmed channel is set, from that and the network the record already has.
    // Clearing the channel therefore empties the pair. SetNetwork mirrors these steps for the
    // other half.
    networkChannelPair = PairOf(trimmedLeechNetwork, trimmedLeechChannel);
    CStringOnlyOne::Add(networkChannelPair);  // the names in use, as the group tree lists them
}

void CCollectionInfo::SetNetwork(const std::string& text)
{
    RecordLock lock = LockRecord();
    if (text.empty())
        DeleteB(*this, "Network");
    else
        WriteB(*this, "Network", text);
    storedLeechNetwork = text;
    trimmedLeechNetwork = storedLeechNetwork;
    networkChannelPair = PairOf(trimmedLeechNetwork, trimmedLeechChannel);
    CStringOnlyOne::Add(networkChannelPair);  // the names in use, as the group tree lists them
}

void CCollectionInfo::SetSuspended(bool suspend)
{
    RecordLock lock = LockRecord();
    // The record holds what it wrote (as SetOnlineStatus holds the status):
    // a read of the trigger file after may not reach it.
    if (suspend) {
        // Remembers whether the collection was online (1) or not (2). This must come before
        // SetOnlineStatus(false), which changes the state it is taken from.
        suspended = state == COLL_ONLINE ? 1 : 2;
        WriteB(*this, "Suspended", std::to_string(suspended));
        SetOnlineStatus(false);
        return;
    }
    DeleteB(*this, "Suspended");
    // Worked out before suspended is cleared, as the old value tells where to return: 1 goes back
    // online, 2 stays offline unless the state is online by now.
    const bool online = suspended == 1 || state == COLL_ONLINE;
    suspended = 0;
    SetOnlineStatus(online);
}

void CCollectionInfo::SetFavorite(bool on)
{
    RecordLock lock = LockRecord();
    favorite = on;
    WriteB(*this, "Favorite", on ? "1" : "0");
}

void CCollectionInfo::WriteIsBurned(bool isBurned)
{
    RecordLock lock = LockRecord();
    burned = isBurned ? 1 : 0;
    WriteBInt(*this, "IsBurned", burned);
    // Only the key in the trigger file goes; the cdName field is left to the caller, and SetBurned
    // sets it before it calls here.
    if (!isBurned)
        DeleteA(*this, "CD");
}

// --- setters of the trigger file -----------------------------------------------------------

void CCollectionInfo::SetOnlineStatus(bool online)
{
    RecordLock lock = LockRecord();
    // Raised before the write, so an attempt that fails or finds the section gone is counted as
    // well.
    ++statusWrites;
    const bool asked = WriteA(*this, "status", online ? "On" : "Off");
    if (plat::ProfileSectionGone())
        return;  // the script removed the record: nothing written for it (said, and the triggers read again)
    // Written, or kept until the file can be written (reads see it): the
    // record holds it now, also while its trigger file cannot be read back
    // (away a moment, being written anew) and the read below leaves the
    // record as it was. What builds on the record's status (a move that puts
    // it back once its files went) goes by the one the user asked last.
    if (asked && (state == COLL_ONLINE || state == COLL_OFFLINE))
        state = online ? COLL_ONLINE : COLL_OFFLINE;
    if (trigger)
        trigger->UpdateInfoTotals();
    ReloadFromTriggerFile();
}

void CCollectionInfo::SetHDBackupName(const std::string& text)
{
    RecordLock lock = LockRecord();
    // Trimmed before the test, so a text of blanks alone removes the key instead of storing
    // blanks. SetHDPath and SetBurned do the same.
    hdBackupName = TrimBlanks(text);
    if (hdBackupName.empty())
        DeleteA(*this, "hd");
    else
        WriteA(*this, "hd", hdBackupName);
}

void CCollectionInfo::SetHDPath(const std::string& text)
{
    RecordLock lock = LockRecord();
    hdBackupPath = TrimBlanks(text);
    if (hdBackupPath.empty())
        DeleteA(*this, "hdpath");
    else
        WriteA(*this, "hdpath", hdBackupPath);
}

void CCollectionInfo::SetBurned(const std::string& name)
{
    RecordLock lock = LockRecord();
    cdName = TrimBlanks(name);
    if (cdName.empty())
        DeleteA(*this, "cd");
    else
        WriteA(*this, "cd", cdName);
    // The burned flag follows from the name: a name sets it, an empty one clears it.
    WriteIsBurned(!cdName.empty());
    // A burned collection no longer fetches its CSV or updates by itself. This goes one way:
    // clearing the name later does not turn the two settings on again.
    if (state != COLL_NOT_LOADED && burned != 0) {
        SetAutoGetCSV(false);
        SetAutoUpdate(false);
    }
}

void CCollectionInfo::Unset()
{
    RecordLock lock = LockRecord();
    SetCSVPath(std::string(), true, false);
    SetPath(std::string());
    csvSize = csvSizeCd = verifiedSize = -1;
    // The trigger file's keys are removed one by one, so others in the section, such as hd and
    // hdpath, are not touched by this loop. The settings store's section goes as a whole.
    for (const char* key : {"lastdl", "status", "count", "CSVCount", "cd", "Complete", "Have", "Rep"})
        DeleteA(*this, key);
    mdl::GetCollectionStore().DeleteSection(collectionName);
    // A record that still has a folder, or was not loaded, keeps its state here.
    if (folderPath.empty() && state != COLL_NOT_LOADED)
        state = COLL_NOT_SET_UP;  // also while the trigger file cannot be read back
    // Read again before the totals are updated, so the trigger counts the record as it now stands.
    ReloadFromTriggerFile();
    if (trigger)
        trigger->UpdateInfoTotals();
}
