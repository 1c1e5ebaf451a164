/*
 * Keeps the list of fixed and remote drives, answers questions about their free space, and reads
 * and stores the space manager's settings. System access goes through an exchangeable DriveTable,
 * guarded by its own mutex and copied out for each use. CDrives finds the drive for a path by its
 * root and has it query the table; the free functions at the end do this on one shared CDrives
 * under TheDrivesMutex. The settings part is separate and works on drive letters only.
 */
#include "media/DriveList.h"

#include <cstdio>

#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "platform/Drives.h"
#include "platform/ProfileIni.h"

// The index is a pair of bits: 1 for "Move to", 2 for "Move from", 3 for both. RoleOf and
// SpaceManagerFromRows rely on this order.
const char* const kSpaceRoleNames[4] = {"Nothing", "Move to", "Move from", "Move to/from"};

namespace {

std::mutex tableMutex;
// Call only with tableMutex held, since the reference leads to the shared table itself.
DriveTable& InstalledTable()
{
    static DriveTable table = PlatformDriveTable();
    return table;
}

DriveTable CurrentTable()
{
    // Returns a copy, so a slow drive query runs without the lock and a table installed meanwhile
    // does not disturb it.
    std::lock_guard<std::mutex> g(tableMutex);
    return InstalledTable();
}

// The path must not be empty; callers test that first. "d:\data" gives "D:\".
std::string RootOf(const std::string& path)
{
    return std::string(1, UpperAnsiChar(path[0])) + ":\\";
}

}  // namespace

DriveTable PlatformDriveTable()
{
    DriveTable t;
    t.list = [] {
        std::vector<DriveTable::Entry> out;
        for (const plat::DriveInfo& d : plat::ListDrives())
            out.push_back({d.letter, d.type == plat::DriveType::Fixed || d.type == plat::DriveType::Remote});
        return out;
    };
    // One question for both: the file system of the deepest existing folder.
    t.query = [](const std::string& path, uint64_t& freeToCaller, uint64_t& total, uint64_t& totalFree) {
        return plat::GetDiskFreeSpace(path, &freeToCaller, &total, &totalFree);
    };
    t.queryPath = t.query;
    return t;
}

void SetDriveTable(const DriveTable& table)
{
    std::lock_guard<std::mutex> g(tableMutex);
    // A table without a list function puts the platform's own back.
    InstalledTable() = table.list ? table : PlatformDriveTable();
}

bool CDrive::Query()
{
    return QueryPath(root);
}

bool CDrive::QueryPath(const std::string& path)
{
    const DriveTable table = CurrentTable();
    // A path longer than the root, such as "D:\data", is asked by itself, so a file system mounted
    // below the root can answer. The root, or a table without queryPath, uses the plain query.
    uint64_t f = 0, t = 0, tf = 0;
    const bool ok = path.size() > root.size() && table.queryPath ? table.queryPath(path, f, t, tf)
                                                                  : table.query && table.query(root, f, t, tf);
    // A failed query sets the figures to 0 rather than leaving old ones, lastFree included.
    freeToCaller = ok ? f : 0;
    total = ok ? t : 0;
    totalFree = ok ? tf : 0;
    lastFree = ok ? f : 0;
    return ok;
}

std::string CDrive::GetFreeSpaceText()
{
    Query();
    return FreeSpaceText(freeToCaller);
}

// Destroys the CDrive objects and builds new ones, so pointers from an earlier FindDrive are no
// longer valid and remembered figures are gone.
void CDrives::Refresh()
{
    byRoot.clear();
    drives.clear();
    const DriveTable table = CurrentTable();
    if (!table.list)
        return;
    for (const DriveTable::Entry& e : table.list()) {
        if (!e.fixedOrRemote || !e.letter)
            continue;
        auto drive = std::make_unique<CDrive>(std::string(1, UpperAnsiChar(e.letter)) + ":\\");
        // The map only points at drives owned by the vector; moving the unique_ptr below leaves
        // the object where it is.
        byRoot[drive->root] = drive.get();
        drives.push_back(std::move(drive));
    }
}

CDrive* CDrives::FindDrive(const std::string& root)
{
    const std::string key = UpperAnsi(root);
    auto it = byRoot.find(key);
    if (it != byRoot.end())
        return it->second;
    // A miss rebuilds the list once, so a drive that appeared later is found. This ends the life
    // of pointers handed out before.
    Refresh();
    it = byRoot.find(key);
    return it == byRoot.end() ? nullptr : it->second;
}

std::string CDrives::GetDrivePathAt(std::size_t index) const
{
    return index < drives.size() ? drives[index]->root : std::string();
}

std::string CDrives::GetFreeSpaceText(const std::string& path)
{
    if (path.empty())
        return "0";
    CDrive* d = FindDrive(RootOf(path));
    if (!d)
        return "0";
    d->QueryPath(path);
    return FreeSpaceText(d->freeToCaller);
}

uint64_t CDrives::GetFreeKilobytes(const std::string& path)
{
    if (path.empty())
        return 0;
    CDrive* d = FindDrive(RootOf(path));
    if (!d)
        return 0;
    // A failed query leaves 0 behind, so the caller cannot tell it from a full drive.
    d->QueryPath(path);
    return d->freeToCaller / 1024;
}

uint64_t CDrives::GetFreeMegabytes(const std::string& path)
{
    if (path.empty())
        return 0;
    CDrive* d = FindDrive(RootOf(path));
    if (!d)
        return 0;
    d->QueryPath(path);
    // Whole megabytes, rounded down: 1572864 bytes give 1.
    return d->freeToCaller >> 20;
}

int64_t CDrives::GetLastFreeMegabytes(const std::string& path)
{
    if (path.empty())
        return 0;
    CDrive* d = FindDrive(RootOf(path));
    // Uses the figure of the last query without asking the drive again. An unknown drive gives -1,
    // unlike the 0 of an empty path.
    return d ? static_cast<int64_t>(d->lastFree >> 20) : -1;
}

void CDrives::RefreshFreeSpace()
{
    for (auto& d : drives)
        d->Query();
}

std::string CDrives::GetDriveWithMostFreeSpace(uint64_t* megabytes)
{
    // This stays the answer when no drive has a full megabyte free. On a tie the earlier drive
    // wins, because only a larger figure replaces it.
    std::string best = "A:\\";
    uint64_t bestMb = 0;
    for (auto& d : drives) {
        d->Query();
        const uint64_t mb = d->freeToCaller >> 20;
        if (mb > bestMb) {
            bestMb = mb;
            best = d->root;
        }
    }
    if (megabytes)
        *megabytes = bestMb;
    return best;
}

// Creation is thread-safe, use is not: a lookup may rebuild the list, so hold TheDrivesMutex while
// working with the result.
CDrives& TheDrives()
{
    static CDrives* drives = [] {
        auto* d = new CDrives;  // lives as long as the program
        d->Refresh();
        return d;
    }();
    return *drives;
}

std::mutex& TheDrivesMutex()
{
    static std::mutex m;
    return m;
}

// The figure returned is in kilobytes.
uint64_t GetFreeSpaceBytes(const std::string& path)
{
    std::lock_guard<std::mutex> g(TheDrivesMutex());
    return TheDrives().GetFreeKilobytes(path);
}

// The figure returned is in megabytes.
uint64_t GetFreeSpaceKB(const std::string& path)
{
    std::lock_guard<std::mutex> g(TheDrivesMutex());
    return TheDrives().GetFreeMegabytes(path);
}

// Gives the remembered figure, not a fresh one, and -1 for an unknown drive.
int64_t GetFreeSpaceMB(const std::string& path)
{
    std::lock_guard<std::mutex> g(TheDrivesMutex());
    return TheDrives().GetLastFreeMegabytes(path);
}

// --- Free-space settings ---------------------------------------------------------------

int SpaceManagerSettings::RoleOf(char letter) const
{
    const char u = UpperAnsiChar(letter);
    // With moveTo "DE" and moveFrom "E", D gives 1, E gives 3 and F gives 0, each an index into
    // kSpaceRoleNames.
    return (moveTo.find(u) != std::string::npos ? 1 : 0) + (moveFrom.find(u) != std::string::npos ? 2 : 0);
}

SpaceManagerSettings ReadSpaceManagerSettings()
{
    const std::string file = GetSettingsIniPath();
    SpaceManagerSettings s;
    s.run = plat::GetPrivateProfileInt("SpaceManager", "Run", 0, file);
    s.threshold = plat::GetPrivateProfileInt("SpaceManager", "Threshold", 1, file);
    char buffer[2049] = {};
    plat::GetPrivateProfileString("SpaceManager", "MoveTo", "", buffer, sizeof buffer, file);
    // Upper case is needed because RoleOf looks for upper-case letters only.
    s.moveTo = UpperAnsi(TrimBlanks(buffer));
    plat::GetPrivateProfileString("SpaceManager", "MoveFrom", "", buffer, sizeof buffer, file);
    s.moveFrom = UpperAnsi(TrimBlanks(buffer));
    return s;
}

SpaceManagerSettings SpaceManagerFromRows(bool enabled, int threshold,
                                          const std::vector<std::pair<std::string, std::string>>& rows)
{
    SpaceManagerSettings s;
    s.run = enabled ? 15 : 0;
    s.threshold = threshold;
    for (const auto& [drive, role] : rows) {
        if (drive.empty())
            continue;
        // The position of the matching name supplies the bits: "Move to/from" is 3 and adds the
        // letter to both lists. "Nothing" or an unknown text adds it to neither.
        for (int i = 0; i < 4; ++i) {
            if (role != kSpaceRoleNames[i])
                continue;
            const char letter = UpperAnsiChar(drive[0]);
            if (i & 1)
                s.moveTo += letter;
            if (i & 2)
                s.moveFrom += letter;
        }
    }
    return s;
}

SpaceManagerSettings StoreSpaceManagerSettings(bool enabled, int threshold,
                                               const std::vector<std::pair<std::string, std::string>>& rows)
{
    const SpaceManagerSettings s = SpaceManagerFromRows(enabled, threshold, rows);
    const std::string file = GetSettingsIniPath();
    WriteIniInt("SpaceManager", "Run", s.run, file);
    WriteIniInt("SpaceManager", "Threshold", s.threshold, file);
    WriteIniString("SpaceManager", "MoveTo", s.moveTo, file);
    WriteIniString("SpaceManager", "MoveFrom", s.moveFrom, file);
    return s;
}
