#include "tasks/LeechManager.h"
#include "tasks/HuntTask.h"
#include "tasks/MarkedCollections.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/Parsers.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/CsvNames.h"
#include "model/HuntRules.h"
#include "model/LeechFields.h"
#include "model/AccessorSupport.h"
#include "model/ModelHooks.h"
#include "model/ModelIni.h"
#include "model/Networks.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"
#include "tasks/CheckTask.h"
#include "tasks/MaintenanceJobs.h"
#include "tasks/RecordReads.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr int64_t kChosenAgainSeconds = 7200;

// What the manager keeps per collection beyond the record's leech fields.
struct LeechExtra {
    bool hasPriority = false;
    int priority = 500;
    bool stopSent = false;
    int64_t chosenAt = 0;  // last automatic choice; memory only
};

struct ManagerState {
    std::recursive_mutex lock;
    std::map<std::string, LeechExtra> extras;  // upper-case collection name
    int nextNetwork = 0;
    bool pollErrorShown = false;
    int64_t nextGetCsv = 0;
    std::map<std::string, int64_t> idleTimes;
    std::set<std::string> garbledSeen;
    std::set<std::string> ambiguousSeen;  // poll-file names shared by two triggers' records, logged once
    // The networks whose start-up repair waits for their file to be whole.
    std::set<std::string> repairPending;
    // Per network (upper case): changes of its poll file asked for while the
    // script was writing it, made in order by its next tick that finds the
    // file whole.
    std::map<std::string, std::vector<std::function<void()>>> heldChanges;
    // The network whose tick found its file whole, and the thread of that tick.
    std::string tickNetwork;
    std::thread::id tickThread;
    // The script's requests in the settings file (NIMBAR2NMC) acted on, by
    // key, with the file as it stood after: while it stays so (its removal
    // refused, a read-only file), the request is not taken again each tick.
    std::map<std::string, plat::FileStamp> requestsTaken;
    // The networks (upper case) whose poll file was said not writable: said
    // once until it can be written again.
    std::set<std::string> pollUnwritableSaid;
    LeechHooks hooks;
};

ManagerState& State() {
    static ManagerState s;
    return s;
}

using Guard = std::lock_guard<std::recursive_mutex>;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

LeechExtra& Extra(const CCollectionInfo& c) {
    LeechExtra& e = State().extras[UpperAnsi(c.GetName())];
    if (!e.hasPriority) e.priority = c.priority;
    return e;
}

// The record's leech fields of the current entry.
void ClearLeechState(CCollectionInfo& c) {
    {
        RecordLock lock = c.LockRecord();
        c.leechNetwork.clear();
        c.leechChannel.clear();
        c.leechStatus.clear();
        c.leechNick.clear();
    }
    Guard g(State().lock);
    Extra(c).stopSent = false;
}

void SetCurrentLeechNetwork(CCollectionInfo& c, const std::string& network) {
    RecordLock lock = c.LockRecord();
    c.leechNetwork = TrimBlanks(network);
}

void SetCurrentLeechChannel(CCollectionInfo& c, const std::string& channel) {
    RecordLock lock = c.LockRecord();
    c.leechChannel = TrimBlanks(channel);
}

std::string PollFile(const std::string& network) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->GetUCPollFilePath(network) : std::string();
}

// A value read into a buffer of `size` characters with the terminating null.
std::string ReadKey(const std::string& section, const char* key, uint32_t size, const std::string& file) {
    std::vector<char> buf(size, '\0');
    plat::GetPrivateProfileString(section.c_str(), key, "", buf.data(), size, file);
    return std::string(buf.data());
}

std::string Status(const std::string& section, uint32_t size, const std::string& file) {
    return UpperAnsi(TrimBlanks(ReadKey(section, "status", size, file)));
}

// Text written to the script's files: no line break or TAB from a name.
std::string OneLine(std::string text) {
    for (char& ch : text)
        if (ch == '\r' || ch == '\n' || ch == '\t') ch = ' ';
    return text;
}

bool Has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// A status the script left half-written or garbled: control characters or
// bytes outside printable ASCII (the status words are plain ASCII).
bool IsGarbled(const std::string& status) {
    return std::any_of(status.begin(), status.end(), [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return u < 0x20 || u >= 0x7f;
    });
}

void Notice(const CCollectionInfo* c) { NotifyNewLog(c ? c->GetName() : std::string()); }

void LogCannotAdd(const CCollectionInfo& c, const std::string& network, const std::string& channel,
                  const std::string& reason) {
    GetLogList().AddText("Cannot add " + MakeGreenText(c.GetName()) + " to NMCLeech queue " + network + "/" +
                         channel + " " + reason);
}

// Whether the file's last line has no line end (CR or LF) while the script
// may still be writing it: not once the file has stood so longer than a
// writer pauses (plat::SharedFileSettled). `stamp` is what the file was when
// looked at. A file that changes while it is looked at counts as cut. A
// missing or empty file is not cut.
bool EndsMidLine(const std::string& file, plat::FileStamp& stamp) {
    stamp = {};
    if (!plat::GetFileStamp(file, stamp) || stamp.size <= 0) return false;
    std::FILE* f = plat::OpenStdioFile(file, "rb");
    if (!f) return false;
    int last = EOF;
    if (std::fseek(f, -1, SEEK_END) == 0) last = std::fgetc(f);
    std::fclose(f);
    plat::FileStamp after;
    if (!plat::GetFileStamp(file, after) || !(after == stamp)) {
        stamp = after;
        return true;
    }
    return last != '\n' && last != '\r' && !plat::SharedFileSettled(file);
}

// Whether the poll file may be read and written now. One whose last line has
// no line end may be being written: it waits for a tick that finds it whole
// (its cut last section is no answer), or that finds it has stood so longer
// than a writer pauses.
bool PollFileWhole(const std::string& file) {
    plat::FileStamp stamp;
    return !EndsMidLine(file, stamp);
}

// `read` done on the poll file while it is whole: it ends in a line end and
// stays the same (or missing) through the read. False when the script is
// writing it (what was read is then no answer).
template <class Read>
bool ReadWhilePollFileWhole(const std::string& file, Read read) {
    plat::FileStamp before, after;
    if (EndsMidLine(file, before)) return false;
    read();
    return plat::GetFileStamp(file, after) ? after == before : before == plat::FileStamp{};
}

// Whether the network's poll file may be written now: by its tick, which
// found it whole; otherwise when no earlier change waits for the tick and the
// file does not end mid-line (the script is not part-way through a write).
bool PollFileWritableNow(const std::string& network) {
    {
        Guard g(State().lock);
        if (State().tickThread == std::this_thread::get_id() && EqualsNoCase(State().tickNetwork, network))
            return true;
        auto held = State().heldChanges.find(UpperAnsi(network));
        if (held != State().heldChanges.end() && !held->second.empty()) return false;
    }
    plat::FileStamp stamp;
    return !EndsMidLine(PollFile(network), stamp);
}

// A change of the network's poll file that cannot be made now is kept for
// its next tick: true when `change` was kept (the caller writes nothing now).
bool HeldForTick(const std::string& network, std::function<void()> change) {
    if (PollFileWritableNow(network)) return false;
    Guard g(State().lock);
    State().heldChanges[UpperAnsi(network)].push_back(std::move(change));
    return true;
}

// One key of a poll file, now or at the network's next tick.
void WritePollInt(const std::string& network, const std::string& section, const char* key, int value) {
    const std::string file = PollFile(network);
    std::function<void()> write = [section, key, value, file] { WriteIniInt(section, key, value, file); };
    if (!HeldForTick(network, write)) write();
}

// The tick of a network whose file is whole: its held changes first, and
// every change asked for during the tick made at once.
class PollFileTick {
public:
    explicit PollFileTick(const std::string& network) {
        std::vector<std::function<void()>> held;
        {
            Guard g(State().lock);
            State().tickNetwork = network;
            State().tickThread = std::this_thread::get_id();
            auto it = State().heldChanges.find(UpperAnsi(network));
            if (it != State().heldChanges.end()) {
                held = std::move(it->second);
                State().heldChanges.erase(it);
            }
        }
        for (const auto& change : held) change();
    }
    ~PollFileTick() {
        Guard g(State().lock);
        State().tickNetwork.clear();
        State().tickThread = {};
    }
    PollFileTick(const PollFileTick&) = delete;
    PollFileTick& operator=(const PollFileTick&) = delete;
};

bool IsPlainTriggerFile(const std::string& triggerFile) {
    const std::string t = UpperAnsi(triggerFile);
    return !Has(t, ".TRK") && !Has(t, ".TRQ");
}

// Readers of the network list take its spin lock, sleeping 55 ms between tries.
struct NetworkListLock {
    explicit NetworkListLock(CNetworks& n) : networks(n) {
        while (!networks.GetLock().TryLock()) std::this_thread::sleep_for(std::chrono::milliseconds(55));
    }
    ~NetworkListLock() { networks.GetLock().Leave(); }
    CNetworks& networks;
};

std::vector<LeechCollection>& Queue() {
    static std::vector<LeechCollection> none;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->leechQueue : none;
}

void SortQueue(std::vector<LeechCollection>& q) {
    std::stable_sort(q.begin(), q.end(), [](const LeechCollection& a, const LeechCollection& b) {
        return GetLeechPriority(*a) < GetLeechPriority(*b);
    });
}

bool InQueue(const std::vector<LeechCollection>& q, const CCollectionInfo& c) {
    return std::any_of(q.begin(), q.end(), [&](const LeechCollection& e) { return e.get() == &c; });
}

void InsertInList(std::vector<LeechCollection>& q, const LeechCollection& c) {
    if (InQueue(q, *c)) return;
    const int p = GetLeechPriority(*c);
    auto it = std::find_if(q.begin(), q.end(), [&](const LeechCollection& e) { return GetLeechPriority(*e) > p; });
    q.insert(it, c);
}

int CountLeeches(const std::vector<LeechCollection>& q, const std::string& network) {
    return static_cast<int>(
        std::count_if(q.begin(), q.end(), [&](const LeechCollection& e) { return EqualsNoCase(e->leechNetwork, network); }));
}

void RefillLeeches(bool refill) {
    if (refill && State().hooks.refillLeeches) State().hooks.refillLeeches();
}

LeechCollection Lookup(const std::string& name) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->FindCollectionByName(TrimBlanks(name)) : nullptr;
}

// The record a section of a network's poll file stands for. The file names
// only the collection: where two triggers' files hold that name it is the
// one leeching on this network (from the queue taken for the file, then any
// with this leech network); when that does not settle it, no record is
// picked and the log says so, once. Called under the state's lock.
LeechCollection LookupPolled(const std::string& section, const std::string& network, const std::string& file,
                             const std::vector<LeechCollection>& reading) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return nullptr;
    const std::vector<CollectionPtr> named = doc->FindCollectionsNamed(section);
    if (named.size() <= 1) return named.empty() ? nullptr : named.front();
    for (const LeechCollection& c : reading)
        if (std::find(named.begin(), named.end(), c) != named.end()) return c;
    std::vector<CollectionPtr> onNetwork;
    for (const CollectionPtr& c : named)
        if (EqualsNoCase(c->leechNetwork, network)) onNetwork.push_back(c);
    if (onNetwork.size() == 1) return onNetwork.front();
    if (State().ambiguousSeen.insert(UpperAnsi(network) + "\x01" + UpperAnsi(section)).second) {
        std::string triggers;
        for (const CollectionPtr& c : named) {
            const std::string path = c->GetTriggerPath();
            triggers += (triggers.empty() ? "" : ", ") + path.substr(path.find_last_of('\\') + 1);
        }
        AddLogLine(MakeRedText("Poll file " + file.substr(file.find_last_of('\\') + 1) + ": " + UpperAnsi(TrimBlanks(section)) +
                               " is a collection of " + std::to_string(named.size()) + " trigger files (" + triggers +
                               "), none of them leeching on " + network + "; the entry is left as it is"));
    }
    return nullptr;
}

}  // namespace

void WriteHeldPollChanges() {
    std::map<std::string, std::vector<std::function<void()>>> held;
    {
        Guard g(State().lock);
        held.swap(State().heldChanges);
    }
    for (auto& [network, changes] : held) {
        if (changes.empty()) continue;
        plat::FileStamp stamp;
        if (EndsMidLine(PollFile(network), stamp)) {
            AddLogLine(MakeRedText(std::to_string(changes.size()) + " change(s) of the poll file of " + network +
                                   " not written: the script is still writing it"));
            continue;
        }
        const PollFileTick tick(network);
        for (const auto& change : changes) change();
    }
}

LeechHooks& GetLeechHooks() { return State().hooks; }

void SetLeechPriority(const CCollectionInfo& c, int priority) {
    Guard g(State().lock);
    LeechExtra& e = Extra(c);
    e.hasPriority = true;
    e.priority = priority;
}

// Sorted, each priority becomes the larger of its own and the one before + 1
// (so at least 1), and is written into the collection's entry.
void WritePriority() {
    auto& q = Queue();
    SortQueue(q);
    int last = 0;
    for (const LeechCollection& c : q) {
        const int priority = std::max(GetLeechPriority(*c), last + 1);
        last = priority;
        SetLeechPriority(*c, priority);
        if (!c->leechNetwork.empty()) WritePollInt(c->leechNetwork, c->GetName(), "Priority", priority);
    }
}

void MoveInLeechQueue(const std::vector<std::string>& rowsInNewOrder, const CCollectionInfo& moved,
                      const CCollectionInfo* before) {
    auto& q = Queue();
    if (before) {
        SetLeechPriority(moved, GetLeechPriority(*before));
    } else {
        // Dropped after the last row: it ties with the row above it, whose
        // place in the rows keeps it behind that one.
        auto at = std::find_if(rowsInNewOrder.begin(), rowsInNewOrder.end(),
                               [&](const std::string& n) { return EqualsNoCase(n, moved.GetName()); });
        if (at != rowsInNewOrder.end() && at != rowsInNewOrder.begin())
            for (const LeechCollection& c : q)
                if (c && EqualsNoCase(c->GetName(), *(at - 1))) SetLeechPriority(moved, GetLeechPriority(*c));
    }
    std::vector<LeechCollection> ordered;
    for (const std::string& name : rowsInNewOrder)
        for (const LeechCollection& c : q)
            if (c && EqualsNoCase(c->GetName(), name) && !InQueue(ordered, *c)) ordered.push_back(c);
    for (const LeechCollection& c : q)  // entries the list did not show keep their place after them
        if (c && !InQueue(ordered, *c)) ordered.push_back(c);
    q = std::move(ordered);
    WritePriority();
}

int GetLeechPriority(const CCollectionInfo& c) {
    Guard g(State().lock);
    return Extra(c).priority;
}

bool IsLeechStopSent(const CCollectionInfo& c) {
    Guard g(State().lock);
    return Extra(c).stopSent;
}

std::vector<std::string> LeechQueueNames() {
    std::vector<std::string> names;
    for (const LeechCollection& c : Queue()) names.push_back(c->GetName());
    return names;
}

std::vector<LeechCollection> LeechListRows() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    std::vector<LeechCollection> rows;
    if (!doc) return rows;
    auto& q = Queue();
    for (auto it = q.begin(); it != q.end();) {
        const LeechCollection c = *it;
        bool listed = false;
        if (doc->networks) {
            NetworkListLock lock(*doc->networks);
            listed = doc->networks->HasChannel(c->leechNetwork, c->leechChannel);
        }
        if (c && IsLeechStopSent(*c) && !listed) {
            NukeLeech(*c);
            it = q.erase(it);
        } else if (!c || c->leechChannel.empty() || c->leechNetwork.empty() || c->leechStatus.empty()) {
            it = q.erase(it);
        } else {
            rows.push_back(c);
            ++it;
        }
    }
    return rows;
}

void ResetLeechManager() {
    ManagerState& s = State();
    Guard g(s.lock);
    s.extras.clear();
    s.nextNetwork = 0;
    s.pollErrorShown = false;
    s.nextGetCsv = 0;
    s.idleTimes.clear();
    s.garbledSeen.clear();
    s.ambiguousSeen.clear();
    s.repairPending.clear();
    s.heldChanges.clear();
    s.requestsTaken.clear();
    s.pollUnwritableSaid.clear();
    s.hooks = {};
}

// ------------------------------------------------------------ start and stop ----

bool StartLeechCollection(const std::string& network, CCollectionInfo& c, int priority, bool csvOnly) {
    // The request is read and written whole, when the script is not writing.
    if (HeldForTick(network, [network, keep = c.shared_from_this(), priority, csvOnly] {
            StartLeechCollection(network, *keep, priority, csvOnly);
        }))
        return true;
    const std::string file = PollFile(network);
    const std::string section = c.GetName();
    auto refuse = [&] {
        Notice(&c);
        ClearLeechState(c);
        return false;
    };
    std::string reason;
    if (!csvOnly && !c.CanLeech(reason)) {
        GetLogList().AddText("Cannot leech. Please enter missing settings in settings dialog (" + reason + ")");
        return refuse();
    }
    const std::string channel = OneLine(c.GetEffectiveLeechChannel());
    if (c.IsExcludedOnNetwork(network, channel)) {
        LogCannotAdd(c, network, channel, "(Collection is filtered there)");
        return refuse();
    }
    std::string status = TrimBlanks(ReadKey(section, "status", 256, file));
    const bool pending = EqualsNoCase(status, "RE_QUEUE") || EqualsNoCase(status, "TIMED_OUT") ||
                         EqualsNoCase(status, "RE_CHECK");
    if (GetProgramSettings().noNewLeeches && !pending) {
        LogCannotAdd(c, network, channel, MakeRedText("You have blocked new leeches"));
        return refuse();
    }
    status = UpperAnsi(status);
    if (!Has(status, "WAITING") && !Has(status, "DOWNLOADING")) {
        if (csvOnly) {
            WriteIniString(section, "status", "GETCSV", file);
            WriteIniString(section, "Channel", channel, file);
            SetCurrentLeechNetwork(c, network);
            GetLogList().AddText("Trying to find a new CSV for " + c.GetName() + " on " + network + "/" + channel);
            Notice(&c);
            c.SetLastTry();
            return true;
        }
        WriteIniString(section, "status", "waiting", file);
        WriteIniString(section, "Channel", channel, file);
        c.SetStartLeech();
        WriteIniString(section, "Sort", c.GetLeechOrderText(), file);
        SetCurrentLeechNetwork(c, network);
        WriteIniInt(section, "Priority", priority, file);
        SetLeechPriority(c, priority);
        CNimbarCheckDoc* doc = GetNimbarDoc();
        const std::string line = MakeGreenText(c.GetName()) + " added to NMCLeech queue " +
                                 c.GetEffectiveLeechNetwork() + "/" + c.GetEffectiveLeechChannel();
        if (doc && doc->networks && doc->networks->HasChannel(network, channel))
            GetLogList().AddText(line);
        else
            GetLogList().AddText(line + " - " + MakeRedText("(Currently not in channel)"));
        Notice(&c);
    }
    status = Status(section, 256, file);
    std::string nick = TrimBlanks(ReadKey(section, "Nick", 256, file));
    if (nick.empty()) nick = TrimBlanks(ReadKey(section, "NickTrigger", 256, file));
    if (status != c.leechStatus) c.SetLeechState(status, nick);

    auto& q = Queue();
    SortQueue(q);
    const bool queued = InQueue(q, c);
    if (!queued && !status.empty()) {
        auto place = q.end();
        for (auto it = q.begin(); it != q.end(); ++it) {
            const int p = GetLeechPriority(**it);
            if (p > GetLeechPriority(c)) {
                place = it;
                break;
            }
            if (p == GetLeechPriority(c)) SetLeechPriority(c, p + 1);
        }
        q.insert(place, c.shared_from_this());
    } else if (queued && status.empty()) {
        q.erase(std::remove_if(q.begin(), q.end(), [&](const LeechCollection& e) { return e.get() == &c; }), q.end());
    }
    WritePriority();
    return true;
}

int StopLeech(const std::string& network, CCollectionInfo& c, int mode) {
    if (HeldForTick(network, [network, keep = c.shared_from_this(), mode] { StopLeech(network, *keep, mode); }))
        return 0;
    const std::string file = PollFile(network);
    const std::string section = c.GetName();
    const std::string status = Status(section, 64, file);
    if (status.empty()) {
        // Only a section that is there is deleted (a check of a complete
        // collection must not create the file).
        if (!plat::ProfileKeyNames(section, file).empty()) DeleteIniSection(section, file);
        return 0;
    }
    if (mode == 0) {
        WriteIniString(section, "status", "stop", file);
        Guard g(State().lock);
        Extra(c).stopSent = true;
    } else if (mode == 1 && Has(status, "DOWNLOAD")) {
        WriteIniString(section, "status", "ExcludeNick", file);
    }
    return 0;
}

namespace {
// The entry leaves the poll file, now or at its network's next tick.
void RemoveEntry(const std::shared_ptr<CCollectionInfo>& keep, const std::string& reason) {
    CCollectionInfo& r = *keep;
    if (HeldForTick(r.leechNetwork, [keep, reason] { RemoveEntry(keep, reason); })) return;
    const std::string file = PollFile(r.leechNetwork);
    const std::string message = TrimBlanks(ReadKey(r.GetName(), "Message", 256, file));
    DeleteIniSection(r.GetName(), file);
    ClearLeechState(r);
    {
        Guard g(State().lock);
        Extra(r).stopSent = false;
    }
    LogLeechRemoval(r, reason, message);
    Notice(&r);
}
}  // namespace

void RemoveFromUCPoll(CCollectionInfo* c, const std::string& reason) {
    if (!c) return;
    // The record's fields change on the window thread (a worker hands it over).
    auto keep = c->shared_from_this();
    PostToViewThread([keep, reason] {
        CCollectionInfo& r = *keep;
        if (Has(reason, "NOREPLIES")) r.IncreaseRequestTime();
        else if (!Has(reason, "NONEAVAILABLE") && !Has(reason, "No longer on network")) r.ClearRequestTime();
        RemoveEntry(keep, reason);
    });
}

bool NukeLeech(CCollectionInfo& c) {
    RemoveFromUCPoll(&c, "No longer on network");
    return true;
}

bool LogCSVChanged(CCollectionInfo& c, const std::string& oldCsv, const std::string& newCsv) {
    if (c.csvChangeLogged) return false;
    auto fileName = [](const std::string& path) {
        const std::string p = TrimBlanks(path);
        const size_t slash = p.find_last_of("\\/");
        return slash == std::string::npos ? p : p.substr(slash + 1);
    };
    const std::string oldName = fileName(oldCsv);
    AddLogLine(MakePurpleText("Changed") + " CSV for " + c.GetName() + ". New file: " + fileName(newCsv) +
                   " - Old file: " + (oldName.empty() ? std::string("None") : oldName),
               c.GetName());
    c.csvChangeLogged = true;
    return true;
}

bool CanLeechCollection(CCollectionInfo& c, const std::string& network) {
    if (c.state != COLL_ONLINE || !c.HasMissingFiles()) return false;
    if (!IsPlainTriggerFile(c.GetTriggerCopy())) return false;
    if (!c.leechStatus.empty()) return false;
    // The collection's own network (its stored one, else its trigger's default).
    if (!EqualsNoCase(c.ReadLeechNetwork(false), network) || !c.leechNetwork.empty()) return false;
    if (c.IsExcludedOnNetwork(network, c.GetEffectiveLeechChannel())) return false;
    return !c.iOwnCsv && !c.readOnly && !c.collectionHunt;
}

namespace {
// Markers a previous run left become the script's words again, so the tick
// handles them.
void RepairMarkers(const std::string& file, const std::vector<std::string>& sections) {
    for (const std::string& section : sections) {
        if (EqualsNoCase(section, "SETTINGS")) continue;
        const std::string status = Status(section, 64, file);
        if (status == "RE_QUEUE") WriteIniString(section, "status", "REQUEUE", file);
        else if (status == "TIME_OUT") WriteIniString(section, "status", "TIMEOUT", file);
    }
}
}  // namespace

bool PrepScriptFile() {
    const std::string network = GetNextNetwork();
    if (network.empty()) return false;
    const std::string file = PollFile(network);
    const std::vector<std::string> sections = plat::ProfileSectionNames(file);
    if (sections.empty()) return true;
    auto& q = Queue();
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const LeechCollection& e) { return EqualsNoCase(e->leechNetwork, network); }),
            q.end());
    plat::FileStamp stamp;
    if (EndsMidLine(file, stamp)) {
        // Being written: the repair waits for the tick that reads the file.
        Guard g(State().lock);
        State().repairPending.insert(UpperAnsi(network));
        return true;
    }
    RepairMarkers(file, sections);
    return true;
}

void LeechAfterCheck(CCollectionInfo& c, bool leechCheck) {
    const std::string network = c.GetEffectiveLeechNetwork();
    if (leechCheck) {
        if (c.HasMissingFiles() && c.state == COLL_ONLINE && IsPlainTriggerFile(c.GetTriggerCopy()))
            StartLeechCollection(network, c, GetLeechPriority(c), false);
        else
            StopLeech(network, c, 0);
    } else if (!c.HasMissingFiles()) {
        StopLeech(network, c, 0);
    }
}

// ------------------------------------------------------------- the tick ----

std::string GetNextNetwork() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->networks) return {};
    NetworkListLock lock(*doc->networks);
    const int count = static_cast<int>(doc->networks->GetCount());
    if (count == 0) return {};
    Guard g(State().lock);
    State().nextNetwork = (State().nextNetwork + 1) % count;
    return doc->networks->GetNetworkName(State().nextNetwork);
}

// Whether the script's request `key` was acted on already and the settings
// file has stayed as it was since: its removal was refused (and said), and
// the same request is not taken again until the script writes the file anew.
bool RequestTakenAlready(const std::string& key, const std::string& file) {
    plat::FileStamp now;
    if (!plat::GetFileStamp(file, now)) return false;
    Guard g(State().lock);
    const auto it = State().requestsTaken.find(key);
    return it != State().requestsTaken.end() && it->second == now;
}

void NoteRequestTaken(const std::string& key, const std::string& file) {
    plat::FileStamp now;
    const bool there = plat::GetFileStamp(file, now);
    Guard g(State().lock);
    if (there) State().requestsTaken[key] = now;
    else State().requestsTaken.erase(key);
}

void CheckCheckCollections() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    const std::string file = doc->GetSettingsIniPath();
    const std::string value = ReadKey("NIMBAR2NMC", "Check", 2048, file);
    if (value.empty() || RequestTakenAlready("Check", file)) return;
    plat::WritePrivateProfileString("NIMBAR2NMC", "Check", nullptr, file);
    NoteRequestTaken("Check", file);
    std::string text = "Checking Collections (Torrent) ";
    CQStringParser fields(value, ',', '\0');
    for (int i = 1; i <= fields.GetCount(); ++i) {
        const std::string name = TrimBlanks(fields.GetField(i));
        if (name.empty()) continue;
        if (LeechCollection c = Lookup(name)) {
            text += " " + name;
            CheckThis(c);
        } else {
            text += " " + MakeRedText(name);
        }
    }
    AddLogLine(text);
}

void CheckIfReloadTriggers() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || plat::GetPrivateProfileInt("NIMBAR2NMC", "TriggerReload", 0, doc->GetSettingsIniPath()) == 0) return;
    if (IsTaskRunning()) return;  // a later tick
    if (doc->reloadWaiting) return;  // already waiting for a shared file to be whole again
    if (RequestTakenAlready("TriggerReload", doc->GetSettingsIniPath())) return;
    if (State().hooks.leaveSearchMode) State().hooks.leaveSearchMode();
    AddLogLine("Request from NimbarHost to reload triggers");
    if (doc->ReloadTriggersForScript() == 1 && !doc->reloadWaiting)
        NoteRequestTaken("TriggerReload", doc->GetSettingsIniPath());
}

namespace {

// One section of the poll file; true when the collection gave up its queue place.
bool HandleCollectionFromScript(const std::string& network, const LeechCollection& c,
                                std::vector<LeechCollection>& reading, bool& refill, int maxLeeches) {
    const std::string file = PollFile(network);
    const std::string section = c->GetName();
    auto& q = Queue();
    std::string status;
    // Read from a whole file only: a section cut short, or missing because
    // the script is rewriting the file, is no answer. It stays as it was,
    // for the next tick.
    if (!ReadWhilePollFileWhole(file, [&] { status = TrimBlanks(ReadKey(section, "status", 256, file)); })) {
        const auto was = std::find(reading.begin(), reading.end(), c);
        if (was != reading.end()) {
            reading.erase(was);
            InsertInList(q, c);
        }
        return false;
    }
    if (status.empty()) {
        RemoveFromUCPoll(c.get(), "No longer Needed 1");
        return false;
    }
    if (IsGarbled(status)) {
        // Half-written or garbled: no answer. It stays queued as it was.
        Guard g(State().lock);
        if (State().garbledSeen.insert(network + "\x01" + section + "\x01" + status).second)
            AddLogLine(MakeRedText("Poll file " + file.substr(file.find_last_of('\\') + 1) + ": the status of " +
                                   section + " cannot be read; left as it is"));
        reading.erase(std::remove(reading.begin(), reading.end(), c), reading.end());
        InsertInList(q, c);
        return false;
    }
    std::string nick = TrimBlanks(ReadKey(section, "Nick", 256, file));
    if (nick.empty()) nick = TrimBlanks(ReadKey(section, "NickTrigger", 256, file));
    status = TrimBlanks(UpperAnsi(status));
    c->SetLeechState(status, nick);

    bool freed = false;
    const int before = GetLeechPriority(*c);
    auto done = [&] {  // rows that end the leech and check the collection again
        RemoveFromUCPoll(c.get(), status);
        freed = true;
        CheckCollection(c, false, false, -1);
    };
    auto recheck = [&](const char* marker) {
        WriteIniString(section, "status", marker, file);
        GetLogList().AddText("Re-checking " + section + " - Reason " + MakeRedText(status));
        NotifyNewLog();
        if (!CheckCollection(c, true, false, -1)) RemoveFromUCPoll(c.get(), status);
    };
    auto takeCsv = [&](bool gotCsv) {
        const std::string list = ReadKey(section, "CSV", 64, file);
        const bool taken = c->TakeNewCSV(list, [&](const std::string& path) { return c->TakeCSVFromFolder(path); });
        CNimbarCheckDoc* doc = GetNimbarDoc();
        if (taken) {
            // The leech goes on once the new CSV is checked.
            const bool leech = c->leechCheck;
            const bool hunt = doc && doc->makeAutoHunt && c->state == COLL_ONLINE;
            if (hunt) {
                AutoHunt(*c, leech);
            } else {
                // GOTCSV on a burned collection: its copy on the medium is
                // taken as verified first.
                if (gotCsv && c->IsBurned() && !c->GetPath().empty()) SetupOfflineFakeVerified(c);
                CheckCollection(c, leech, false, -1);
            }
        }
        RemoveFromUCPoll(c.get(), status);
    };
    if (Has(status, "DONE") || Has(status, "FAILED") || Has(status, "FILTERED")) done();
    else if (Has(status, "NOREPLIES") || Has(status, "NONEAVAILABLE")) {
        if (Has(status, "XLCKLCH") && CountLeeches(q, network) > maxLeeches) {
            SetLeechPriority(*c, 999);
            if (!CheckCollection(c, true, false, -1)) {
                RemoveFromUCPoll(c.get(), status);
                freed = true;
            }
        } else {
            done();
        }
    } else if (Has(status, "NOREPORTFOUND") || Has(status, "NOPATH")) done();
    else if (Has(status, "TIMEDOUT")) recheck("TIMED_OUT");
    else if (Has(status, "REQUEUE")) recheck("RE_QUEUE");
    else if (Has(status, "RECHECK")) recheck("RE_CHECK");
    else if (Has(status, "TIMED_OUT") || Has(status, "RE_QUEUE") || Has(status, "RE_CHECK")) {
    } else if (Has(status, "LOSTINSPLIT")) {
        RemoveFromUCPoll(c.get(), status);
        freed = true;
        CheckCollection(c, true, false, -1);
    } else if (Has(status, "BADCSV") || Has(status, "STOPPED") || Has(status, "OUTOFSPACE")) done();
    else if (Has(status, "GOTCSVDOAUTOHUNT")) takeCsv(false);
    else if (Has(status, "GOTCSV")) takeCsv(true);
    else if (Has(status, "AUTOHUNT")) {
        CNimbarCheckDoc* doc = GetNimbarDoc();
        if (doc && doc->makeAutoHunt && c->state == COLL_ONLINE) AutoHunt(*c, false);
        RemoveFromUCPoll(c.get(), status);
    } else if (Has(status, "NOCSVREPLIES") || Has(status, "NOCSV")) {
        RemoveFromUCPoll(c.get(), status);
    }

    const std::string reread = Status(section, 64, file);
    if (plat::ProfileHasKey(section, "Priority", file))
        SetLeechPriority(*c, plat::GetPrivateProfileInt(section.c_str(), "Priority", GetLeechPriority(*c), file));
    if (!IsSameTextNoCase(reread, c->leechStatus)) {
        c->SetLeechState(reread, nick);
        refill = true;
    }
    const bool wasReading = std::find(reading.begin(), reading.end(), c) != reading.end();
    if (wasReading) {
        reading.erase(std::remove(reading.begin(), reading.end(), c), reading.end());
        if (!reread.empty()) InsertInList(q, c);
        else refill = true;
    } else if (!reread.empty()) {
        InsertInList(q, c);
        refill = true;
    }
    SortQueue(q);
    if (freed) {
        bool hasPrev = false;
        int prev = 0;
        for (const LeechCollection& e : q) {
            const int p = GetLeechPriority(*e);
            if (p == before + 1 && !(hasPrev && prev == before)) {
                SetLeechPriority(*e, before);
                break;
            }
            hasPrev = true;
            prev = p;
        }
    }
    return freed;
}

}  // namespace

// Whether the network's poll file (when there is one) can be written now; a
// file that cannot is said once, in red with the reason, until it can.
bool PollFileWritable(const std::string& network, const std::string& file) {
    const std::string why = plat::IsRegularFile(file) ? plat::ProfileUnwritableNow(file) : std::string();
    Guard g(State().lock);
    if (why.empty()) {
        State().pollUnwritableSaid.erase(UpperAnsi(network));
        return true;
    }
    if (State().pollUnwritableSaid.insert(UpperAnsi(network)).second)
        AddLogLine(MakeRedText(file + ": the poll file of " + network + " cannot be written (" + why +
                               "): nothing in it is taken until it can be"));
    return false;
}

bool CheckScriptFile() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->loadedOnce) return false;
    const std::string network = GetNextNetwork();
    if (network.empty()) return false;
    CheckIfReloadTriggers();
    CheckCheckCollections();
    const bool busy = IsTaskRunning();
    const std::string file = PollFile(network);
    // A file the script is still writing: nothing of it is read or written now.
    if (!PollFileWhole(file)) return true;
    // Nor one that cannot be written (read-only, no room): every answer taken
    // from it is a write, which would be refused, and the answer taken again
    // at the next tick. Said once, until it can be written.
    if (!PollFileWritable(network, file)) return true;
    const PollFileTick tick(network);
    bool repair = false;
    {
        Guard g(State().lock);
        repair = State().repairPending.erase(UpperAnsi(network)) != 0;
    }
    if (repair) RepairMarkers(file, plat::ProfileSectionNames(file));

    // News: a newer CSV the script saw announced.
    std::vector<std::string> names, csvs;
    ReadNewsEntries("SETTINGS", file, names, csvs);
    for (std::size_t i = 0; i < names.size(); ++i) {
        LeechCollection c = Lookup(names[i]);
        if (c && !c->ignore && c->loaded) {
            if (c->state == 4) c->ResetAndReload();
            const int source = c->GetEffectiveGetCSVFrom();
            const bool unset = c->state == 3 || c->state == 4;
            if ((source == 2 || source == 3) && (!unset || c->IsAutoSetup())) {
                // The announced name is a file of the script's NewCSV folder.
                const std::string announced = TrimBlanks(csvs[i]);
                const int lines = IsSafeSingleName(announced)
                                      ? CountCSVLines(doc->GetExtraFolder() + "NewCSV\\" + announced)
                                      : 0;
                bool byTag = false;
                if (CompareCSVVersions(c->csvCount, lines, c->GetCSVName(), announced, byTag) > 0)
                    StartLeechCollection(c->GetEffectiveLeechNetwork(), *c, GetLeechPriority(*c), true);
            }
        }
        plat::WritePrivateProfileString("Settings", ("news-" + names[i]).c_str(), nullptr, file);
    }

    std::vector<std::string> sections;
    // Each tick's look is remembered: a file another program changed a
    // moment ago may be rewritten from its start, its later sections not
    // written again yet.
    const bool changedLately = plat::SharedFileChangedLately(file);
    if (!ReadWhilePollFileWhole(file, [&] { sections = plat::ProfileSectionNames(file); })) return true;
    Guard g(State().lock);
    if (sections.empty()) {
        if (!State().pollErrorShown) {
            AddLogLine("Error reading Poll file : " + file.substr(file.find_last_of('\\') + 1));
            State().pollErrorShown = true;
        }
        return true;
    }
    auto& q = Queue();
    std::vector<LeechCollection> reading;
    for (auto it = q.begin(); it != q.end();) {
        if (EqualsNoCase((*it)->leechNetwork, network)) {
            reading.push_back(*it);
            it = q.erase(it);
        } else {
            ++it;
        }
    }
    const int maxLeeches = plat::GetPrivateProfileInt("SETTINGS", "MaxUCLeeches", 0, file);
    bool refill = false;
    int freed = 0;
    for (const std::string& section : sections) {
        if (EqualsNoCase(section, "SETTINGS")) continue;
        LeechCollection c = LookupPolled(section, network, file, reading);
        if (!c) continue;
        if (c->leechNetwork.empty()) SetCurrentLeechNetwork(*c, network);
        if (c->leechChannel.empty()) SetCurrentLeechChannel(*c, TrimBlanks(ReadKey(section, "Channel", 1024, file)));
        if (HandleCollectionFromScript(network, c, reading, refill, maxLeeches)) ++freed;
    }
    if (freed) WritePriority();
    if (doc->preventIdleMode && !busy && !GetProgramSettings().noNewLeeches) {
        const int64_t now = Now();
        if (IsTimeToCheckIdle(network, now))
            StartFindIdleModeCollection(network, CountLeeches(q, network) < maxLeeches);
        if (GetProgramSettings().checkNimbarChannel && now > State().nextGetCsv) {
            State().nextGetCsv = now + 15 * 60;
            if (LeechCollection c = FindGetCSVFromChannelCollection(now))
                StartLeechCollection(c->GetEffectiveLeechNetwork(), *c, GetLeechPriority(*c), true);
        }
    }
    for (const LeechCollection& c : reading) {
        const bool inFile = std::any_of(sections.begin(), sections.end(),
                                        [&](const std::string& s) { return EqualsNoCase(s, c->GetName()); });
        if (changedLately && !inFile) {
            InsertInList(q, c);  // its section may be one not written again yet: a later tick
            continue;
        }
        ClearLeechState(*c);
        Extra(*c).stopSent = false;
    }
    RefillLeeches(refill);
    return true;
}

// ------------------------------------------------------- automatic choice ----

namespace {
bool ChosenLately(const std::string& name, int recordPriority, int64_t now) {
    Guard g(State().lock);
    auto it = State().extras.find(UpperAnsi(name));
    return it != State().extras.end() && now - it->second.chosenAt <= kChosenAgainSeconds &&
           recordPriority != -1;
}
}  // namespace

bool CanBeChosenAgain(const CCollectionInfo& c, int64_t now) {
    int priority = 0;
    {
        RecordLock lock = c.LockRecord();
        priority = c.priority;
    }
    return !ChosenLately(c.GetName(), priority, now);
}

bool IsTimeToCheckIdle(const std::string& key, int64_t now) {
    Guard g(State().lock);
    const std::string k = UpperAnsi(TrimBlanks(key));
    auto it = State().idleTimes.find(k);
    if (it == State().idleTimes.end()) {
        State().idleTimes[k] = now;
        return false;
    }
    if (now - it->second > static_cast<int64_t>(GetProgramSettings().findIdleTime) * 60) {
        it->second = now;
        return true;
    }
    return false;
}

namespace {
// What the automatic choice reads of a record.
struct LeechCandidate {
    LeechCollection c;
    std::string name;
    int priority = 0, state = 0;
    bool autoUpdate = false, ignore = false, loaded = false, isFinal = false;
    double statisticsValue = -1.0;
    bool mayLeech = false;       // CanLeechCollection but the exclusion rules
    std::string channel;         // the effective leech channel
    int triggerType = 0;
    CheckReadiness ready;
    int64_t startLeech = 0;
    int requestHours = 0;
    int64_t verifiedSize = -1, csvSize = -1;
    std::string csvPath;
    int64_t score = -1;
    bool scored = false;

    // The tests of the record's own fields that the choice makes below: the
    // stores are read only for a record that passes them.
    static bool MayBeOne(const CCollectionInfo& c, bool mayStart, double threshold) {
        if (!mayStart && c.priority != -1) return false;
        const bool autoUpdate = c.autoUpdate && !c.iOwnCsv && !c.collectionHunt;
        if (!autoUpdate && (threshold == 0 || c.statisticsValue < threshold)) return false;
        return c.state == COLL_ONLINE && !c.ignore && c.loaded && c.leechStatus.empty() && c.leechNetwork.empty() &&
               !c.iOwnCsv && !c.readOnly && !c.collectionHunt;
    }

    // Under the record's lock.
    static LeechCandidate Of(CCollectionInfo& c, const std::string& network) {
        LeechCandidate t;
        t.name = c.GetName();
        t.priority = c.priority;
        t.state = c.state;
        t.autoUpdate = c.autoUpdate && !c.iOwnCsv && !c.collectionHunt;
        t.ignore = c.ignore;
        t.loaded = c.loaded;
        t.isFinal = c.isFinal;
        t.statisticsValue = c.statisticsValue;
        t.mayLeech = c.state == COLL_ONLINE && c.HasMissingFiles() && IsPlainTriggerFile(c.GetTriggerCopy()) &&
                     c.leechStatus.empty() && EqualsNoCase(c.ReadLeechNetwork(false), network) &&
                     c.leechNetwork.empty() && !c.iOwnCsv && !c.readOnly && !c.collectionHunt;
        t.channel = c.GetEffectiveLeechChannel();
        t.triggerType = c.triggerType;
        t.ready = CheckReadiness::Of(c);
        t.startLeech = c.GetStartLeech();
        t.requestHours = c.requestInterval != 0 ? c.requestInterval : acc::ReadBShardInt(c, "RequestTime", 0);
        t.requestHours = std::clamp(t.requestHours, 6, 48);
        t.verifiedSize = PeekVerifiedSize(c);
        t.csvSize = c.csvSize;
        t.csvPath = c.GetCSVName();
        return t;
    }

    // What GetLeechScore answers for the copy.
    int64_t Score() {
        if (scored) return score;
        scored = true;
        const int64_t base = isFinal ? 0 : 5368709120LL;
        int64_t missing = -1;
        if (verifiedSize != -1) {
            int64_t bytes = csvSize != -1 ? csvSize : MeasureCSVContentSize(*c, csvPath);
            if (bytes != -1 && bytes < verifiedSize && csvSize != -1) {
                // A size kept from an earlier CSV: the list is measured again
                // here, and the record forgets the size it kept.
                PostToRecord(*c, [csv = csvPath](CCollectionInfo& r) {
                    if (r.GetCSVName() == csv) r.SetCSVSize(-1);
                });
                bytes = MeasureCSVContentSize(*c, csvPath);
            }
            if (bytes != -1) missing = bytes - verifiedSize;
        }
        const double value = std::isnan(statisticsValue) ? 0.0 : std::max(statisticsValue, 0.0);
        score = static_cast<int64_t>(static_cast<double>(base + missing) * ((1000.0 - value) / 1000.0));
        return score;
    }
};

// What IsExcludedOnNetwork answers for the copy.
bool Excluded(const LeechCandidate& t, const std::string& network) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (auto& load = GetModelHooks().loadExclusionRules)
        load(network, t.channel, doc ? doc->GetFiltersFolder() : std::string());
    int r = 0;
    // The rule reads the name, trigger file and type, which stay as they are
    // while a task runs (a reload waits for it): no record lock under the
    // rules' own lock.
    if (auto& rule = GetModelHooks().exclusionRule) r = rule(network, t.channel, std::as_const(*t.c));
    if (r == 0) r = (t.triggerType == TRIGGER_OFFICIAL || t.triggerType == TRIGGER_CUSTOM) ? 1 : -1;
    return r < 0;
}
}  // namespace

std::vector<LeechCollection> FindIdleModeCollection(const std::string& network, bool mayStart, int64_t now) {
    std::vector<LeechCollection> chosen;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return chosen;
    const double threshold = static_cast<double>(static_cast<uint32_t>(GetProgramSettings().autoLeechThreshold));
    const int minFreeMb = doc->checkFreeSpace < 20 ? 50 : doc->checkFreeSpace;
    std::vector<LeechCandidate> taken;
    for (const LeechCollection& c : doc->TakeCollections()) {
        if (!c) continue;
        RecordLock lock = c->LockRecord();
        if (!LeechCandidate::MayBeOne(*c, mayStart, threshold)) continue;
        taken.push_back(LeechCandidate::Of(*c, network));
        taken.back().c = c;
    }
    LeechCandidate *bestDue = nullptr, *bestWaiting = nullptr;
    auto better = [](LeechCandidate& c, LeechCandidate* best) {
        if (!best) return true;
        if (c.priority != best->priority) return c.priority < best->priority;
        return c.Score() < best->Score();
    };
    for (LeechCandidate& t : taken) {
        if (!mayStart && t.priority != -1) continue;
        if (t.state == 3 || t.state == 4) continue;
        if (!t.autoUpdate && (threshold == 0 || t.statisticsValue < threshold)) continue;
        if (t.ignore || !t.loaded) continue;
        if (!t.mayLeech || Excluded(t, network)) continue;
        if (!MayCheckFromTask(*t.c, t.ready)) continue;
        if (ChosenLately(t.name, t.priority, now)) continue;
        uint64_t free = 0;
        if (plat::GetDiskFreeSpace(t.ready.workPath, &free, nullptr, nullptr) &&
            free / (1024 * 1024) < static_cast<uint64_t>(minFreeMb))
            continue;
        const int64_t since = now - t.startLeech;
        const int64_t hours = since / 3600;
        const bool due = hours >= t.requestHours;
        if (t.priority == -1) {
            if (since / 60 > 15) {
                chosen.push_back(t.c);
                continue;
            }
            if (!mayStart) continue;
        }
        if (due && better(t, bestDue)) bestDue = &t;
        if (!bestDue && hours >= 6 && better(t, bestWaiting)) bestWaiting = &t;
    }
    if (chosen.empty()) {
        if (bestDue) chosen.push_back(bestDue->c);
        else if (bestWaiting) chosen.push_back(bestWaiting->c);
    }
    return chosen;
}

namespace {
struct FindLeechParam {
    std::string network;
    bool mayStart = false;
};

unsigned DoFindIdleModeCollection(TaskContext&, FindLeechParam& param) {
    const int64_t now = Now();
    for (const LeechCollection& c : FindIdleModeCollection(param.network, param.mayStart, now)) {
        {
            Guard g(State().lock);
            State().extras[UpperAnsi(c->GetName())].chosenAt = now;
        }
        // The line and the check follow what the choice posted to the record.
        PostToViewThread([c] {
            GetLogList().AddText(c->displayName + " (" + MakeGreenText(c->GetName()) +
                                 ") was chosen to be auto leeched");
            NotifyNewLog();
            CheckCollection(c, true, false, 1);
        });
    }
    return 0;
}
}  // namespace

bool StartFindIdleModeCollection(const std::string& network, bool mayStart) {
    auto param = std::make_unique<FindLeechParam>();
    param->network = network;
    param->mayStart = mayStart;
    _AfxBeginThread(MakeTask(DoFindIdleModeCollection, std::move(param)), "Find collection to leech");
    return true;
}

LeechCollection FindGetCSVFromChannelCollection(int64_t now) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return nullptr;
    LeechCollection best;
    int64_t bestLateness = 0;
    for (const LeechCollection& c : doc->collections) {
        const int64_t lastTry = static_cast<uint32_t>(c->GetAutoGetCSVLastTry());
        if (lastTry == 0) continue;
        const int64_t limit = now - (c->isFinal ? 2419200 : 604800);
        const int64_t lateness = limit - lastTry;
        if (lateness > bestLateness) {
            bestLateness = lateness;
            best = c;
        }
    }
    return best;
}

void AutoHunt(CCollectionInfo& c, bool leechAfter, bool offlineAgreed) {
    std::string reason;
    if (!c.CanHunt(reason)) return;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    auto hunt = std::make_unique<CHuntInfo>();
    if (!doc || !doc->GetAutoHuntFolders(&c, hunt->m_aFolders) || hunt->m_aFolders.empty()) {
        CheckCollection(c, leechAfter, false, -1);
        return;
    }
    hunt->m_bLeechAfter = leechAfter;
    {
        RecordLock lock = c.LockRecord();
        c.leechCheck = false;
    }
    if (c.CanHunt(reason)) hunt->m_pCollections.push_back(c.shared_from_this());
    if (offlineAgreed) AgreeToOfflineDeletes(*hunt);
    if (hunt->m_pCollections.empty() || !QueueHunt(std::move(hunt), "Autohunt " + c.GetName()))
        CheckCollection(c, leechAfter, false, -1);
}

// ------------------------------------------------------ menus and commands ----

namespace {
// Network and channel of a menu id (offset removed); false when the list no
// longer has them.
bool ResolveMenuId(int n, std::string& network, std::string& channel) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->networks || n < 0) return false;
    const std::size_t ni = static_cast<std::size_t>(n / 100), ci = static_cast<std::size_t>(n % 100);
    if (ni >= doc->networks->GetCount()) return false;
    const CNetwork* net = doc->networks->GetNetwork(ni);
    if (ci >= net->channels.size()) return false;
    network = net->name;
    channel = net->channels[ci];
    return true;
}

std::vector<LeechMenuItem> NetworkPopups(int first) {
    std::vector<LeechMenuItem> popups;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->networks) return popups;
    for (std::size_t n = 0; n < doc->networks->GetCount() && n < 10; ++n) {
        const CNetwork* net = doc->networks->GetNetwork(n);
        LeechMenuItem popup{0, net->name, {}};
        for (std::size_t ch = 0; ch < net->channels.size() && ch < 100; ++ch) {
            const int id = first + static_cast<int>(100 * n + ch);
            if (id == ID_LEECH_IN_DEFAULT) break;
            popup.items.push_back({id, net->channels[ch], {}});
        }
        popups.push_back(std::move(popup));
    }
    return popups;
}
}  // namespace

std::vector<LeechMenuItem> MakeNetworkMenu() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->networks) return {};
    NetworkListLock lock(*doc->networks);
    if (doc->networks->GetCount() == 0) return {};
    std::vector<LeechMenuItem> items;
    const ProgramSettings& s = GetProgramSettings();
    items.push_back({ID_LEECH_IN_DEFAULT, "Default (" + s.defaultNetwork + "/" + s.defaultChannel + ")", {}});
    for (auto& p : NetworkPopups(ID_LEECH_IN_FIRST)) items.push_back(std::move(p));
    return items;
}

std::vector<LeechMenuItem> MakeLeechNowNetworkMenu() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->networks) return {};
    NetworkListLock lock(*doc->networks);
    return NetworkPopups(ID_LEECH_NOW_FIRST);
}

void OnSetLeechMenuItems(int id, const std::vector<LeechCollection>& selected) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->networks) return;
    std::string network, channel;
    {
        NetworkListLock lock(*doc->networks);
        if (id != ID_LEECH_IN_DEFAULT && !ResolveMenuId(id - ID_LEECH_IN_FIRST, network, channel)) return;
    }
    for (const LeechCollection& c : selected) {
        c->SetChannel(channel);
        c->SetNetwork(network);
    }
}

void OnLeechMenuItems(int id, const std::vector<LeechCollection>& selected) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->networks) return;
    NetworkListLock lock(*doc->networks);
    std::string network, channel;
    if (!ResolveMenuId(id - ID_LEECH_NOW_FIRST, network, channel)) return;
    for (const LeechCollection& c : selected) {
        if (!c->leechStatus.empty()) continue;
        SetCurrentLeechChannel(*c, channel);
        SetCurrentLeechNetwork(*c, network);
        CheckRequest r;
        r.name = c->GetName();
        r.leech = true;
        if (!NoNewTasks) QueueCheckSelected(c, r);
    }
}

void OnExcludeLeech(CCollectionInfo& focused) { StopLeech(focused.leechNetwork, focused, 1); }

void OnReQueueLeech(const std::vector<LeechCollection>& selected) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    for (const LeechCollection& c : selected) {
        StopLeech(c->leechNetwork, *c, 0);
        if (doc) doc->SendRemoteCommand("NBL_LeechStop " + c->GetName() + " ReQueue", c->leechNetwork);
    }
}

void OnStopLeech(const std::vector<LeechCollection>& selected) {
    for (const LeechCollection& c : selected) StopLeech(c->leechNetwork, *c, 0);
    RefillLeeches(true);
}
