#include "tasks/FreeSpaceManager.h"

#include "filelists/ListMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/Drives.h"
#include "tasks/FileOpTasks.h"
#include "tasks/RecordReads.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"

#include <map>
#include <mutex>
#include <set>

namespace {

constexpr int64_t kMB = 1048576;
const char* const kTaskName = "Run Simple collection manager";

// Collections whose move was queued: the folder each had then and, once the
// move ran, the folder it left the collection in. The move's new folder
// reaches the record on the window thread, perhaps after the next run has
// begun: until then the run goes by what the move told.
struct QueuedMove {
    std::string from;        // as FolderKey gives it
    bool ended = false;      // the move ran and told where the collection is
    bool stayedPut = false;  // ... and it is still at `from`
};
std::mutex g_memoryMutex;
std::map<std::string, QueuedMove> g_queuedMoves;  // by collection name
std::set<std::string> g_unreadableLogged;         // drive roots
std::set<std::string> g_failedLogged;             // collection names

bool SystemFreeSpace(const std::string& root, uint64_t& freeBytes) {
    uint64_t total = 0, totalFree = 0;
    return plat::GetDiskFreeSpace(root, &freeBytes, &total, &totalFree);
}

std::vector<char> SystemDrives() {
    std::vector<char> letters;
    for (const plat::DriveInfo& d : plat::ListDrives())
        if (d.type == plat::DriveType::Fixed || d.type == plat::DriveType::Remote) letters.push_back(d.letter);
    return letters;
}

std::string RootOf(const std::string& path) {
    std::string root = path.substr(0, 3);
    if (!root.empty()) root[0] = UpperAnsiChar(root[0]);
    return root;
}

std::string FolderKey(const std::string& folder) { return UpperAnsi(StripTrailingBackslashes(folder)); }

// What the memory of queued moves says of a collection whose record names `path`.
enum class LastMove {
    None,       // no move of it is known: the record says where it is
    Moved,      // it moved to a folder its record does not show yet
    StayedPut,  // its last move left it where it was
};
LastMove RecallMove(const std::string& name, const std::string& path) {
    std::lock_guard<std::mutex> lk(g_memoryMutex);
    auto it = g_queuedMoves.find(name);
    if (it == g_queuedMoves.end()) return LastMove::None;
    const QueuedMove m = it->second;
    // The record has its new folder (or another), or the move never ran
    // (taken off the queue, or stopped): forget it.
    if (FolderKey(path) != m.from || !m.ended) {
        g_queuedMoves.erase(it);
        return LastMove::None;
    }
    return m.stayedPut ? LastMove::StayedPut : LastMove::Moved;
}

void TellStayedPut(const std::string& name) {
    bool first;
    {
        std::lock_guard<std::mutex> lk(g_memoryMutex);
        first = g_failedLogged.insert(name).second;
    }
    if (first)
        AddLogLine(MakeRedText("Simple collection manager: " + name +
                               " is still where it was after its move and is left there"),
                   name);
}

// What the choice reads of a record.
struct MoveCandidate {
    std::string name, path;
    int state = 0;
    bool noMove = false, hdBackupLock = false, bitTorrent = false, readOnly = false;
    int64_t verifiedSize = 0;
    CheckReadiness ready;

    static MoveCandidate Of(const CCollectionInfo& c) {
        MoveCandidate t;
        t.name = c.GetName();
        t.path = c.GetPath();
        t.state = c.state;
        t.noMove = c.noMove;
        t.hdBackupLock = c.hdBackupLock;
        t.bitTorrent = c.IsBitTorrentActive();
        t.readOnly = c.readOnly;
        t.verifiedSize = PeekVerifiedSize(c);
        t.ready = CheckReadiness::Of(c);
        return t;
    }
};

// What CanMove answers for the copy, with its log line.
bool MayMove(const MoveCandidate& t) {
    std::string message;
    if (t.hdBackupLock) message = "Can not move " + t.name + ": Locked by HDBackup";
    if (t.bitTorrent) message = "Can not move " + t.name + ": Locked by BitTorrent";
    if (t.readOnly) message = "Can not move " + t.name + ": Marked read only";
    if (!message.empty()) {
        AddLogLine(MakeRedText(message), t.name);
        return false;
    }
    return t.state != COLL_NOT_SET_UP && t.state != COLL_NOT_LOADED;
}

}  // namespace

SpaceManagerSystem& GetSpaceManagerSystem() {
    static SpaceManagerSystem system;
    return system;
}

void ResetSpaceManagerMemory() {
    std::lock_guard<std::mutex> lk(g_memoryMutex);
    g_queuedMoves.clear();
    g_unreadableLogged.clear();
    g_failedLogged.clear();
}

CSpaceManager::CSpaceManager(int thresholdMB, FreeSpaceQuery q)
    : threshold(thresholdMB), query(q ? std::move(q) : FreeSpaceQuery(SystemFreeSpace)) {}

void CSpaceManager::AddMoveFromDrive(const std::string& path) { sources.push_back(RootOf(path)); }
void CSpaceManager::AddMoveToDrive(const std::string& path) { destinations.push_back(RootOf(path)); }

bool CSpaceManager::FreeMB(const std::string& root, int& mb) {
    uint64_t bytes = 0;
    if (!query(root, bytes)) {
        bool first;
        {
            std::lock_guard<std::mutex> lk(g_memoryMutex);
            first = g_unreadableLogged.insert(root).second;
        }
        if (first) AddLogLine(MakeRedText("Simple collection manager: free space of " + root + " could not be read"));
        return false;
    }
    const uint64_t m = bytes / kMB;
    mb = m > uint64_t(INT32_MAX) ? INT32_MAX : static_cast<int>(m);
    return true;
}

std::string CSpaceManager::PickSourceDrive(int& value, const std::string& excluded) {
    std::string chosen;
    value = threshold;
    for (const std::string& root : sources) {
        if (excluded.find(root) != std::string::npos) continue;
        int mb = 0;
        if (!FreeMB(root, mb)) mb = 0;  // unknown counts as empty: short of space
        const int v = mb - threshold;
        if (v < value) {
            value = v;
            chosen = root;
        }
    }
    return chosen;
}

std::string CSpaceManager::PickDestinationDrive(int& value) {
    std::string chosen;
    value = -threshold;
    for (const std::string& root : destinations) {
        int mb = 0;
        if (!FreeMB(root, mb)) mb = 0;  // unknown counts as full
        if (mb > value) {
            value = mb;
            chosen = root;
        }
    }
    return chosen;
}

bool CSpaceManager::SelectMove(const std::vector<CollectionPtr>& collections, CollectionPtr& chosen,
                               std::string& destination) {
    std::string excluded;
    for (;;) {
        int sourceValue = 0, destValue = 0;
        const std::string source = PickSourceDrive(sourceValue, excluded);
        destination = PickDestinationDrive(destValue);
        if (source.empty() || sourceValue >= 0) return false;
        if (destValue <= -sourceValue) return false;
        chosen = PickCollectionToMove(collections, source, destValue);
        if (chosen) return true;
        excluded += source;
    }
}

CollectionPtr PickCollectionToMove(const std::vector<CollectionPtr>& collections, const std::string& sourceRoot,
                                   int destinationFreeMB) {
    if (sourceRoot.empty()) return nullptr;
    const char letter = UpperAnsiChar(sourceRoot[0]);
    const double limit = 0.9 * double(destinationFreeMB);
    CollectionPtr best;
    int64_t bestMB = 0;
    for (const CollectionPtr& c : collections) {
        if (!c) continue;
        MoveCandidate t;
        {
            RecordLock lock = c->LockRecord();
            t = MoveCandidate::Of(*c);
        }
        if (t.state != COLL_ONLINE || t.noMove) continue;
        // A collection that moved waits until its record has the new folder
        // (the checks below read the record).
        const LastMove last = RecallMove(t.name, t.path);
        if (last == LastMove::Moved) continue;
        if (t.path.empty() || UpperAnsiChar(t.path[0]) != letter) continue;
        const int64_t mb = t.verifiedSize / kMB;
        if (mb < 1 || double(mb) >= limit || mb <= bestMB) continue;
        if (!MayCheckFromTask(*c, t.ready) || !MayMove(t)) continue;
        if (last == LastMove::StayedPut) {
            TellStayedPut(t.name);
            continue;
        }
        best = c;
        bestMB = mb;
    }
    return best;
}

unsigned RunFreeSpaceManager(TaskContext& task, FreeSpaceRequest&) {
    if (!task.Processing()) return 0;
    ListsSendProgress(PROG_TEXT, 0, {}, kTaskName);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return 0;
    const ProgramSettings& settings = GetProgramSettings();
    SpaceManagerSystem& system = GetSpaceManagerSystem();
    CSpaceManager manager(settings.spaceManagerThreshold * 1024, system.freeSpace);
    const std::vector<char> letters = system.fixedOrRemoteDrives ? system.fixedOrRemoteDrives() : SystemDrives();
    for (char letter : letters) {
        const std::string root = std::string(1, UpperAnsiChar(letter)) + ":\\";
        if (settings.spaceManagerMoveFrom.find(root[0]) != std::string::npos) manager.AddMoveFromDrive(root);
        if (settings.spaceManagerMoveTo.find(root[0]) != std::string::npos) manager.AddMoveToDrive(root);
    }
    if (manager.sources.empty() || manager.destinations.empty()) return 0;

    const std::vector<CollectionPtr> collections = doc->TakeCollections();
    CollectionPtr chosen;
    std::string destination;
    if (!manager.SelectMove(collections, chosen, destination)) return 0;

    std::string from, target;
    {
        RecordLock lock = chosen->LockRecord();
        const CCollectionInfo& c = *chosen;
        from = c.GetPath();
        target = c.GetDefaultPath(false);
    }
    if (target.empty()) target = from;
    target[0] = destination[0];
    AddLogLine(MakeRedText("Simple collection manager is Moving " + chosen->GetName() + " to " + destination),
               chosen->GetName());
    const std::string name = chosen->GetName();
    {
        std::lock_guard<std::mutex> lk(g_memoryMutex);
        g_queuedMoves[name] = QueuedMove{FolderKey(from), false, false};
    }
    // The move tells where it left the collection; the next run goes by that.
    auto ended = [name](const std::string& folderAfter) {
        std::lock_guard<std::mutex> lk(g_memoryMutex);
        auto it = g_queuedMoves.find(name);
        if (it == g_queuedMoves.end()) return;
        it->second.stayedPut = FolderKey(folderAfter) == it->second.from;
        it->second.ended = true;
    };
    if (!QueueMove(chosen, target, "Auto move collection " + name, 1, false, ended)) {
        {
            std::lock_guard<std::mutex> lk(g_memoryMutex);
            g_queuedMoves.erase(name);
        }
        AddLogLine(MakeRedText("Simple collection manager: the move of " + name + " could not be queued"), name);
        return 0;
    }
    _AfxBeginThreadX(2, MakeFreeSpaceManagerTask(), kTaskName);
    return 0;
}

std::unique_ptr<CTask> MakeFreeSpaceManagerTask() {
    return MakeTask(RunFreeSpaceManager, std::make_unique<FreeSpaceRequest>());
}

void QueueFreeSpaceManager() { _AfxBeginThread(MakeFreeSpaceManagerTask(), kTaskName); }
