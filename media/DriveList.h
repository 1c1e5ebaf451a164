#pragma once
// The drive list: fixed and network drives with their free space. The shared
// list `theDrives` answers the whole program's free-space questions (guarded
// by its own mutex); dialogs build short-lived local lists. The drives come
// from one table (DriveTable) that tests replace. Also the free-space settings
// (section "SpaceManager" of NMC_Settings.ini) that the scheduler's move job
// reads.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/TextUtils.h"

struct DriveTable {
    struct Entry {
        char letter = 0;
        bool fixedOrRemote = false;  // other kinds (CD, removable) are not listed
    };
    std::function<std::vector<Entry>()> list;
    // Bytes free to the caller, total and free; false when it cannot be asked.
    using Query =
        std::function<bool(const std::string& path, uint64_t& freeToCaller, uint64_t& total, uint64_t& totalFree)>;
    // Of a drive, asked with its root.
    Query query;
    // Of the file system that holds a path on a listed drive (a folder of a
    // drive can be another file system); empty: `query` with the path's root.
    Query queryPath;
};
// The platform's table.
DriveTable PlatformDriveTable();
// Makes every list read this table (tests); an empty table restores the
// platform's.
void SetDriveTable(const DriveTable& table);

// The free-space text of a number of bytes: FreeSpaceText (foundation/TextUtils.h).

class CDrive {
public:
    explicit CDrive(std::string root) : root(std::move(root)) {}
    // One query of the drive; false leaves lastFree 0.
    bool Query();
    // The same for the file system holding a path on the drive.
    bool QueryPath(const std::string& path);
    std::string GetFreeSpaceText();  // fresh query

    std::string root;          // "X:\"
    uint64_t freeToCaller = 0;
    uint64_t total = 0;
    uint64_t totalFree = 0;
    uint64_t lastFree = 0;
};

class CDrives {
public:
    // Clears and reads the table: fixed and remote drives in letter order
    // (not queried).
    void Refresh();
    CDrive* FindDrive(const std::string& root);
    std::size_t GetCount() const { return drives.size(); }
    // Root of the i-th drive; "" outside the list.
    std::string GetDrivePathAt(std::size_t index) const;
    // The free space where a path's files go: of the file system holding the
    // path's deepest existing folder (a drive root: of the drive), each from
    // a fresh query. "0" for an empty path or an unknown drive.
    std::string GetFreeSpaceText(const std::string& path);
    // Kilobytes free; 0 for an empty path or an unknown drive.
    uint64_t GetFreeKilobytes(const std::string& path);
    // Megabytes free; 0 for an empty path or an unknown drive.
    uint64_t GetFreeMegabytes(const std::string& path);
    // Megabytes of the last query; 0 for an empty path, -1 for an unknown drive.
    int64_t GetLastFreeMegabytes(const std::string& path);
    void RefreshFreeSpace();
    // Queries every drive; the root with strictly the most free megabytes
    // (ties keep the earlier drive; "A:\" with 0 when none has any).
    std::string GetDriveWithMostFreeSpace(uint64_t* megabytes = nullptr);

private:
    std::vector<std::unique_ptr<CDrive>> drives;
    std::map<std::string, CDrive*> byRoot;
};

// The shared list, and its guard for callers that use it across calls.
CDrives& TheDrives();
std::mutex& TheDrivesMutex();
// Free space where a path's files go, on the shared list, each from a fresh
// query: kilobytes, megabytes; and the megabytes of the last query of the
// path's drive (-1 unknown).
uint64_t GetFreeSpaceBytes(const std::string& path);
uint64_t GetFreeSpaceKB(const std::string& path);
int64_t GetFreeSpaceMB(const std::string& path);

// --- Free-space settings of the collection manager ----------------------------
extern const char* const kSpaceRoleNames[4];  // "Nothing", "Move to", "Move from", "Move to/from"

struct SpaceManagerSettings {
    int run = 0;              // minutes between two runs of the move; 0 off
    int threshold = 1;        // gigabytes
    std::string moveTo;       // drive letters, upper case ("DE")
    std::string moveFrom;
    bool Enabled() const { return run != 0; }
    // 0 Nothing, 1 Move to, 2 Move from, 3 Move to/from.
    int RoleOf(char letter) const;
};
// Read from section "SpaceManager" of NMC_Settings.ini (letters trimmed and
// upper-cased).
SpaceManagerSettings ReadSpaceManagerSettings();
// The settings the dialog's rows give: every row (drive root, role text)
// decides its letter; "Run" 15 when enabled, else 0.
SpaceManagerSettings SpaceManagerFromRows(bool enabled, int threshold,
                                          const std::vector<std::pair<std::string, std::string>>& rows);
// SpaceManagerFromRows, and all four keys written.
SpaceManagerSettings StoreSpaceManagerSettings(bool enabled, int threshold,
                                               const std::vector<std::pair<std::string, std::string>>& rows);
