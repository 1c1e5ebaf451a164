/*
 * Builds one collection's record from two stores: the script's trigger file (store A) and the
 * program's collection store (store B). LoadFromSettings does the full load: LoadTriggerKeys fills
 * the store A basics first, and an empty folder path then decides between the short "not set up"
 * branch and the full one, which also works out missing counts and sizes and writes them back. The
 * refresh and reload methods read the trigger file afresh and go on only when SectionRead finds
 * the record's section. Members that change a record take its recursive lock, so they may call one
 * another. ReadTriggerSections and ParseTriggerType work on a trigger file as a whole and touch no
 * record.
 */
#include "model/CollectionInfo.h"
#include "model/RecordGone.h"
#include "model/CsvTotalsAhead.h"
#include "model/AccessorSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/ModelIni.h"
#include "model/CsvNames.h"
#include "model/ModelHooks.h"
#include "model/ModelIni.h"
#include "model/ProgramSettings.h"
#include "model/KnownFiles.h"

using mdl::GetCollectionStore;

namespace {

// Store A reads: through the loaded trigger file when given (its section
// found once), else the file itself.
struct StoreA {
    // Members are initialised in the order they are declared, so sec is looked up while the
    // section parameter still holds its text. Declaring section before sec would search for a
    // moved-from name.
    StoreA(const IniDoc* doc, std::string file, std::string section)
        : doc(doc), sec(doc ? doc->FindSection(section) : nullptr), file(std::move(file)), section(std::move(section))
    {
    }
    const IniDoc* doc;
    const IniDoc::Section* sec;
    std::string file;
    std::string section;
    // A write of ours handed to the writer and not on disk yet is read as
    // the record holds it (the file read here does not have it yet).
    std::string Str(const char* key, std::size_t size, const std::string& def = {}) const
    {
        // A handed-over write with no value in v yields def, as if the key were absent. This check
        // comes first in all three readers, so a pending write wins over both the document and the
        // file.
        if (std::optional<std::string> v; acc::HandedA(file, section, key, v))
            return IniDoc::ProfileValue(v.value_or(def), size);
        return doc ? IniDoc::GetString(sec, key, def, size) : mdl::ini::ReadString(file, section, key, def, size);
    }
    int Int(const char* key, int def) const
    {
        if (std::optional<std::string> v; acc::HandedA(file, section, key, v))
            return IniDoc::ProfileInt(v.value_or(std::string()), def, v.has_value());
        return doc ? IniDoc::GetInt(sec, key, def) : plat::GetPrivateProfileInt(section.c_str(), key, def, file);
    }
    int64_t Int64(const char* key, int64_t def) const
    {
        if (std::optional<std::string> v; acc::HandedA(file, section, key, v))
            return IniDoc::ProfileInt64(v.value_or(std::string()), def, v.has_value());
        if (doc)
            return IniDoc::GetInt64(sec, key, def);
        // Read as text with an empty default, so an absent key and an empty value both give def
        // here.
        std::string v = mdl::ini::ReadString(file, section, key, {}, 64);
        return v.empty() ? def : IniDoc::ProfileInt64(v, def, true);
    }
};

// Store B reads: the merged cache's section while a load holds it, else the
// section as the collection's shard file holds it, read once for all its
// keys and again after each write of this loader.
struct StoreB {
    // Only a reference to the section name is kept, so the caller's string must outlive this
    // object; LoadFromSettings passes the record's own collectionName.
    StoreB(MyMapFileNew2& store, const std::string& section) : store(store), section(section)
    {
        // Called in the body, not in the initialiser list: cached is declared after sec, so its
        // default of false would overwrite the answer stored there.
        sec = store.CachedSection(section, cached);
        if (!cached)
            store.GetShardSection(section, shard);
    }
    MyMapFileNew2& store;
    const std::string& section;
    std::shared_ptr<const IniDoc::Section> sec;
    bool cached = false;
    IniDoc::Section shard;
    // The unnamed section argument of these readers and writers is ignored; the section given to
    // the constructor is always the one used.
    int GetInt(const std::string&, const char* key, int def) const
    {
        return cached ? IniDoc::GetInt(sec.get(), key, def) : MyMapFileNew2::GetShardIntIn(shard, key, def);
    }
    int64_t GetInt64(const std::string&, const char* key, int64_t def) const
    {
        return cached ? IniDoc::GetInt64(sec.get(), key, def) : MyMapFileNew2::GetShardInt64In(shard, key, def);
    }
    std::string GetString(const std::string&, const char* key, const std::string& def, std::size_t size) const
    {
        return cached ? IniDoc::GetString(sec.get(), key, def, size) : MyMapFileNew2::GetShardStringIn(shard, key, def, size);
    }
    // Passes the write's result through. The shard copy is read again even after a failed write,
    // so later reads in the same load show what the shard really holds.
    bool Written(bool ok)
    {
        if (!cached)
            store.GetShardSection(section, shard);
        return ok;
    }
    bool WriteInt(const std::string&, const char* key, int v) { return Written(store.WriteInt(section, key, v)); }
    bool WriteInt64(const std::string&, const char* key, int64_t v)
    {
        return Written(store.WriteInt64(section, key, v));
    }
    bool WriteString(const std::string&, const char* key, const std::string& v)
    {
        return Written(store.WriteString(section, key, v));
    }
    bool DeleteKey(const std::string&, const char* key) { return Written(store.DeleteKey(section, key)); }
};

}  // namespace

CCollectionInfo::CCollectionInfo(CSeriesData* owner, const std::string& name, const TriggerFileDoc* triggerFile,
                                 bool hunt)
    : trigger(owner), collectionName(name), collectionHunt(hunt)
{
    if (trigger) {
        // weak_from_this().lock() gives an empty pointer, where shared_from_this() would throw, if
        // no shared_ptr owns the trigger. In that case triggerRef keeps nothing alive.
        triggerRef = trigger->weak_from_this().lock();
        trigger->collections.push_back(this);
    }
    if (triggerFile)
        LoadFromSettings(triggerFile);
}

CCollectionInfo::~CCollectionInfo() = default;

void CCollectionInfo::UpdateSettingsFilePath()
{
    RecordLock lock = LockRecord();
    settingsFile = GetCollectionStore().GetShardPath(collectionName);
}

bool CCollectionInfo::LoadTriggerKeys(const TriggerFileDoc* triggerFile)
{
    RecordLock lock = LockRecord();
    const KnownFiles::RecordEdit edit(*this);
    StoreA a{triggerFile, GetTriggerPath(), collectionName};
    displayName = a.Str("Name", 256);
    // Quotes go before the trim, so blanks just inside them are cut too. A path of blanks alone
    // ends up empty, which LoadFromSettings takes as not set up.
    folderPath = acc::RefusedIfControlBytes(*this, "Path", TrimBlanks(RemoveQuotes(a.Str("Path", 256))));
    csvPath = acc::RefusedIfControlBytes(*this, "csv", RemoveQuotes(a.Str("csv", 1023)));
    reportPath = acc::RefusedIfControlBytes(*this, "Rep", RemoveQuotes(a.Str("Rep", 256)));
    count = a.Int("Count", 0);
    // A stored -1 cannot be told from an absent key; both mark the size as missing, and
    // LoadFromSettings may then fill it from the verified size.
    size = a.Int64("Size", -1);
    if (size == -1)
        sizeMissing = true;
    return true;
}

std::string CCollectionInfo::CsvReadAtLoad(const TriggerFileDoc& triggerFile, const std::string& name,
                                           bool& toCount)
{
    // As LoadFromSettings decides below; a wrong guess costs a read, never a figure.
    toCount = false;
    // No file name is needed because the document answers the reads.
    StoreA a{&triggerFile, {}, name};
    if (!a.sec || TrimBlanks(RemoveQuotes(a.Str("Path", 256))).empty())
        return {};
    std::string csv = RemoveQuotes(a.Str("csv", 1023));
    if (csv.empty())
        return {};
    // Without a stored CSVCount the list must be read whatever store B says, so the sizes are not
    // looked at.
    toCount = a.Int("CSVCount", -1) == -1;
    if (toCount)
        return csv;
    bool cached = false;
    const auto held = GetCollectionStore().CachedSection(name, cached);
    if (!cached)
        return {};  // not known without reading the store's file: the record reads it if need be
    const IniDoc::Section* sec = held.get();
    // The default " " matches no real path, so a list with no LastUsedCSV counts as changed. With
    // the same list and both sizes stored, nothing needs reading and the result is empty.
    if (!EqualsNoCase(IniDoc::GetString(sec, "LastUsedCSV", " ", 260), csv) ||
        IniDoc::GetInt64(sec, "CSVSize", -1) == -1 || IniDoc::GetInt64(sec, "CSVSizeCD", -1) == -1)
        return csv;
    return {};
}

bool CCollectionInfo::LoadFromSettings(const TriggerFileDoc* triggerFile)
{
    RecordLock lock = LockRecord();
    const std::string& s = collectionName;
    StoreB b(GetCollectionStore(), s);
    const ProgramSettings& settings = GetProgramSettings();
    StoreA a{triggerFile, GetTriggerPath(), collectionName};

    loaded = true;
    // Drops what an earlier load left for later, so that totals arriving for the old list are not
    // taken for this one.
    csvTotalsLater = {};
    leechOrder = 0;
    workingInt = 0;
    settingsFile = GetCollectionStore().GetShardPath(s);
    favorite = b.GetInt(s, "Favorite", 0) != 0;
    suspended = std::min(b.GetInt(s, "Suspended", 0), 2);
    // Must run before the test of folderPath, and before csvPath, count, size and sizeMissing are
    // used below.
    LoadTriggerKeys(triggerFile);
    ignore = b.GetInt(s, "Ignore", 0) != 0;

    if (folderPath.empty()) {
        autoSetup = b.GetInt(s, "AutoSetup", settings.allAutoSetup) != 0;
        // Ignore wins over auto setup, even when the latter came only from the allAutoSetup
        // default.
        if (ignore && autoSetup) {
            b.DeleteKey(s, "AutoSetup");
            autoSetup = false;
        }
        state = COLL_NOT_SET_UP;
        csvCount = 0;
        csvSize = -1;
        verifiedCount = 0;
        unreadableCount = 0;
        verifiedSize = 0;
        burned = 0;
    } else {
        std::string status = UpperAnsi(a.Str("status", 256));
        // An empty status counts as online, as does any text containing "ON". "OFFLINE" does not
        // contain it, so it gives COLL_OFFLINE, like any other word without it.
        state = (status.empty() || status.find("ON") != std::string::npos) ? COLL_ONLINE : COLL_OFFLINE;

        // The CSV is looked at once for the count and the sizes below.
        int csvIsFile = -1;
        auto csvFileThere = [&]() {
            if (csvIsFile < 0)
                csvIsFile = !csvPath.empty() && plat::IsRegularFile(csvPath) ? 1 : 0;
            return csvIsFile == 1;
        };
        // One read of the list gives its line count and its sizes. A load
        // waits for a list only to count it: the sizes of a list whose
        // count is stored are left to the load's readers when they do not
        // have them yet (null: left for later).
        csvCount = a.Int("CSVCount", -1);
        mdl::CsvTotalsAhead* ahead = mdl::CsvTotalsAheadHere();
        // Fixed before csvCount is replaced below: a count of -1 makes this false, so a list that
        // must be counted is read at once.
        const bool sizesLater = csvCount != -1 && ahead && ahead->CanReadLater();
        std::optional<CsvTotals> totalsOnce;
        bool leftForLater = false;
        // Returns null only when the list was left for later, and that answer sticks for the rest
        // of this load. A missing file gives default totals instead of null.
        auto readTotals = [&]() -> const CsvTotals* {
            if (!totalsOnce && !leftForLater) {
                CsvTotals t;
                if (!csvFileThere())
                    totalsOnce = t;
                else if (!sizesLater)
                    totalsOnce = mdl::ReadCsvTotals(csvPath);
                else if (ahead->TryTake(csvPath, t))
                    totalsOnce = t;
                else
                    leftForLater = true;
            }
            return totalsOnce ? &*totalsOnce : nullptr;
        };
        if (csvCount == -1) {
            csvCount = 0;
            if (csvFileThere()) {
                // The pointer cannot be null here: csvCount was -1, so sizesLater is false and
                // nothing is left for later.
                const int lines = readTotals()->lines;
                // A negative line count means the totals gave none, so the lines are counted
                // separately.
                csvCount = lines >= 0 ? lines : CountCSVLines(csvPath);
            }
            if (trigger && !GetTriggerPath().empty())
                WriteIniInt(s, "CSVCount", csvCount, GetTriggerPath());
        }
        exclude = a.Str("Exclude", 256);
        // Keeps the low 32 bits only: a stored 4294967297 (2^32 + 1) becomes 1.
        lastDownload = int(uint32_t(uint64_t(a.Int64("lastdl", 0))));
        autoSetup = false;
        iOwnCsv = b.GetInt(s, "IOwnCSV", 0) != 0;
        readOnly = b.GetInt(s, "ReadOnly", 0) != 0;
        noMove = b.GetInt(s, "NoMove", 0) != 0;
        // A list the user owns, or a collection-hunt entry, gets neither automatic fetch nor
        // update, whatever the stored key or the program default says.
        autoGetCsv = b.GetInt(s, "AutoGetCSV", settings.autoGetCsv) != 0 && !iOwnCsv && !collectionHunt;
        autoUpdate = b.GetInt(s, "AutoUpdate", settings.autoUpdate) != 0 && !iOwnCsv && !collectionHunt;
        sortOrder = b.GetInt(s, "SortOrder", 0);
        priority = sortPriority = b.GetInt(s, "Priority", 500);
        verifiedCount = b.GetInt(s, "Verified", 0);
        unreadableCount = std::max(b.GetInt(s, "Unreadable", 0), 0);
        burned = b.GetInt(s, "IsBurned", -1);
        leechFilter = b.GetInt(s, "LeechFilter", 0);
        // Without a filter the figure is derived: 120 listed and 100 verified leave 20. With a
        // filter the stored MissLeech is used, since the plain difference would ignore the filter.
        missingForLeech = leechFilter == 0 ? csvCount - verifiedCount : b.GetInt(s, "MissLeech", 0);
        trimmedLeechNetwork = TrimBlanks(b.GetString(s, "Network", {}, 260));
        trimmedLeechChannel = TrimBlanks(b.GetString(s, "Channel", {}, 260));
        networkChannelPair = (!trimmedLeechNetwork.empty() && !trimmedLeechChannel.empty())
                                 ? trimmedLeechNetwork + "/" + trimmedLeechChannel
                                 : std::string();
        // A "CD" text in store A marks the collection as burned and stores that. Without one, an
        // unread -1 becomes 0 in the record only, and a value above 0 stays as it is.
        if (!a.Str("CD", 255).empty() && (burned == -1 || burned == 0)) {
            burned = 1;
            b.WriteInt(s, "IsBurned", 1);
        } else if (burned == -1) {
            burned = 0;
        }
        if (burned != 0) {
            mediaLocation = b.GetString(s, "Location", {}, 1023);
            if (auto& count = GetModelHooks().countMediaLocation)
                count(mediaLocation);
        }
        csvSource = b.GetInt(s, "GetCSVFrom", 0);
        {
            std::string u = UpperAnsi(csvPath);
            // The whole path is searched, folder names included. "X (PRE-FINAL).csv" sets only
            // isPreFinal, because neither "(RE" nor "(FINAL" occurs in it; a reburn also counts as
            // final.
            isReburn = u.find("(RE") != std::string::npos;
            isFinal = u.find("(FINAL") != std::string::npos || isReburn || u.find("_FINISHED") != std::string::npos;
            isPreFinal = u.find("(PRE-") != std::string::npos;
        }
        lastUsedCsv = b.GetString(s, "LastUsedCSV", " ", 260);
        csvChanged = !EqualsNoCase(lastUsedCsv, csvPath);
        csvChangeChecked = true;
        storedLeechChannel = b.GetString(s, "Channel", {}, 256);
        storedLeechNetwork = b.GetString(s, "Network", {}, 256);

        // A changed list's size is worked out again below and stored once;
        // "unknown" (-1) is stored only when it cannot be and the settings
        // hold another size, so a start that learns nothing new writes nothing.
        const int64_t readSize = b.GetInt64(s, "CSVSize", -1);
        // -1 means not known, which is what makes computeCsvSize read the list.
        csvSize = csvChanged ? -1 : readSize;
        bool totalsRead = false;
        // Returns the size if known, else takes it from the list's totals and stores it. It may be
        // called repeatedly; -1 means the list is missing, unreadable or left for later.
        auto computeCsvSize = [&]() -> int64_t {
            if (csvSize != -1)
                return csvSize;
            if (!csvFileThere() || !readTotals())
                return -1;
            const CsvTotals t = *readTotals();
            totalsRead = true;
            csvSize = t.bytes;
            // An empty list has its key removed, so the next load finds no size and works it out
            // again.
            if (t.bytes == 0)
                b.DeleteKey(s, "CSVSize");
            else if (t.bytes != -1)  // unknown: written below only over a size stored before
                b.WriteInt64(s, "CSVSize", t.bytes);
            if (t.discBytes != -1) {
                csvSizeCd = t.discBytes;
                b.WriteInt64(s, "CSVSizeCD", t.discBytes);
            }
            return csvSize;
        };
        if (csvChanged || readSize == -1) {
            csvSize = -1;
            computeCsvSize();
            // Whether -1 must replace the old size cannot be decided until the totals come, so the
            // decision is kept with the record.
            if (leftForLater)
                csvTotalsLater.storeUnknownSize = csvChanged && readSize != -1;
            else if (csvChanged && csvSize == -1 && readSize != -1)
                b.WriteInt64(s, "CSVSize", -1);
        }
        // The current value is the default, so a disc size just worked out survives when the store
        // has no such key.
        csvSizeCd = b.GetInt64(s, "CSVSizeCD", csvSizeCd);
        // A list whose disc size was never worked out gets it now, written
        // with the other keys of this load, not when a view first shows it.
        if (csvSizeCd == -1 && !totalsRead && GetModelHooks().csvTotals && csvFileThere())
            if (const CsvTotals* t = readTotals(); t && t->discBytes != -1) {
                csvSizeCd = t->discBytes;
                b.WriteInt64(s, "CSVSizeCD", t->discBytes);
            }
        // Keeps the verified size and the record's size equal, in the record and in both stores;
        // store A is skipped when the trigger has no path.
        auto setVerifiedSize = [&](int64_t bytes) {
            verifiedSize = bytes;
            b.WriteInt64(s, "VerifiedSize", bytes);
            size = bytes;
            if (!GetTriggerPath().empty())
                WriteIniString(s, "Size", std::to_string(bytes), GetTriggerPath());
        };
        verifiedSize = b.GetInt64(s, "VerifiedSize", -1);
        if (verifiedSize == -1) {
            // Online collections are judged by the files verified, offline ones by the script's
            // Count. With 120 of 120 listed files the verified size is the whole list's size; with
            // 119 it stays unknown.
            int n = state == COLL_ONLINE ? verifiedCount : count;
            // computeCsvSize must run before the body, because it fills the csvSize passed on
            // there.
            if (n != 0 && n == csvCount && (computeCsvSize() != -1 || !leftForLater))
                setVerifiedSize(csvSize);  // else when the size comes
        }
        // Store A gets its missing Size from the verified size; a negative one other than -1 is
        // written as 0.
        if (sizeMissing && verifiedSize != -1)
            setVerifiedSize(verifiedSize < 0 ? 0 : verifiedSize);
        // "0" is written out because an absent key would fall back to the program default, which
        // may be on.
        if (burned != 0 && autoUpdate) {
            autoUpdate = false;
            b.WriteString(s, "AutoUpdate", "0");
        }
        // Set last, once all uses of the totals are behind; a non-empty path marks the sizes as
        // still awaited.
        if (leftForLater)
            csvTotalsLater.path = csvPath;
    }
    newCsvFound = false;
    newCsvName.clear();
    // Read for every record, also one not set up or not burned, and it replaces the longer,
    // untrimmed text read above.
    mediaLocation = TrimBlanks(b.GetString(s, "Location", {}, 260));
    cdName = TrimBlanks(a.Str("cd", 1023));
    loaded = true;
    return true;
}

namespace {
// Whether the record's section is in the trigger file as read: a record is
// read again only from its whole section. Not there in a file read cut (the
// script still writing it): the record stays as it is for now; not there in
// a whole file: the script removed or renamed it (said, and the triggers are
// read again).
bool SectionRead(const IniDoc& doc, const std::string& triggerFile, const std::string& section)
{
    // With no trigger path there is no section to miss, so the caller goes on.
    if (triggerFile.empty() || doc.FindSection(section))
        return true;
    if (doc.IsLoaded() && !doc.WasCut())
        SayRecordGone(triggerFile, section);
    return false;
}
}  // namespace

// Normally renews only the store A basics, so a changed "status" is not picked up here. A record
// not set up or not loaded whose Path has now appeared gets the full load.
bool CCollectionInfo::RefreshFromSettings()
{
    RecordLock lock = LockRecord();
    IniDoc doc;
    doc.Load(GetTriggerPath());
    if (!SectionRead(doc, GetTriggerPath(), collectionName))
        return false;
    bool result = LoadTriggerKeys(&doc);
    if ((state == COLL_NOT_SET_UP || state == COLL_NOT_LOADED) && !folderPath.empty()) {
        IniDoc second;
        second.Load(GetTriggerPath());
        result = LoadFromSettings(&second);
    }
    return result;
}

// Always does the full load, unlike RefreshFromSettings. On false the record is left untouched.
bool CCollectionInfo::ReloadFromTriggerFile()
{
    RecordLock lock = LockRecord();
    IniDoc doc;
    doc.Load(GetTriggerPath());
    if (!SectionRead(doc, GetTriggerPath(), collectionName))
        return false;
    return LoadFromSettings(&doc);
}

void CCollectionInfo::ResetAndReload()
{
    RecordLock lock = LockRecord();
    IniDoc doc;
    doc.Load(GetTriggerPath());
    if (!SectionRead(doc, GetTriggerPath(), collectionName))
        return;
    state = COLL_NOT_SET_UP;
    LoadFromSettings(&doc);
}

// The first word found wins, so "CUSTOM OFFICIAL" is custom, and "Unofficial" counts as official
// because it contains the word. The caller must set publicTrigger beforehand, since an unknown
// type leaves it alone.
void ParseTriggerType(const std::string& typeText, bool& publicTrigger, int& triggerType)
{
    std::string t = UpperAnsi(TrimBlanks(typeText));
    triggerType = TRIGGER_CUSTOM;
    if (t.find("CUSTOM") != std::string::npos) {
        triggerType = TRIGGER_CUSTOM;
        publicTrigger = false;
    } else if (t.find("3RDPARTY") != std::string::npos) {
        triggerType = TRIGGER_3RDPARTY;
        publicTrigger = true;
    } else if (t.find("OFFICIAL") != std::string::npos) {
        triggerType = TRIGGER_OFFICIAL;
        publicTrigger = true;
    } else if (t.find("PRIVATE") != std::string::npos) {
        triggerType = TRIGGER_PRIVATE;
        publicTrigger = false;
    }
}

// Names are appended to sections without clearing it, so pass an empty vector for a fresh list.
// The result does not tell whether the file could be loaded.
bool ReadTriggerSections(const std::string& triggerFilePath, std::vector<std::string>& sections,
                         std::string& exclude, bool& publicTrigger, int& triggerType)
{
    IniDoc doc;
    doc.Load(triggerFilePath);
    for (const auto& s : doc.Sections())
        if (UpperAnsi(s.name) != "INFO")
            sections.push_back(s.name);
    exclude = doc.GetString("INFO", "Exclude", {}, 260);
    // A missing Type is read as "CUSTOM", so publicTrigger becomes false, whereas an unknown word
    // would leave it unchanged.
    ParseTriggerType(doc.GetString("INFO", "Type", "CUSTOM", 260), publicTrigger, triggerType);
    return true;
}
