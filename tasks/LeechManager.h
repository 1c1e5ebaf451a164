#pragma once
// The leech manager: asks the IRC script to download a collection's missing
// files (or only a newer CSV) through the network's poll file
// "NimbarUCPoll_<network>.ini", which both sides read and write one key at a
// time, and acts on the script's answers on the scheduler's 10-second tick.
//
// Threads: everything here runs on the window thread (commands, the tick, the
// end of a check as handed over by RunOnViewThread), except RemoveFromUCPoll
// and the automatic choice's task body, which also run in task workers. The
// manager's own state (the leech queue's priorities, the round robin, the
// choice times) is kept under one lock; a worker's changes of a record's leech
// fields are handed to the window thread, so the list never reads them while
// they change.
//
// Outside input: names and values read from the poll file and from the
// script's requests are looked up as collection names only, never joined to
// a path except through CCollectionInfo::TakeNewCSV (single names inside the
// NewCSV folder). A status with control characters or bytes outside text is
// a half-written or garbled entry: it is logged and skipped, never acted on.
// Names written to the poll and command files carry no CR, LF or TAB.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCollectionInfo;
using LeechCollection = std::shared_ptr<CCollectionInfo>;

// --- the poll file -----------------------------------------------------------------
// Writes the request ("waiting", or "GETCSV" when csvOnly) unless the script
// is already at work on it; refreshes the record's status, nick and queue
// place from the file. True when written or already pending.
bool StartLeechCollection(const std::string& network, CCollectionInfo& collection, int priority, bool csvOnly);
// Mode 0 writes "stop", mode 1 "ExcludeNick" while the status says DOWNLOAD;
// a section without a status is deleted. Returns 0.
int StopLeech(const std::string& network, CCollectionInfo& collection, int mode);
// Takes the collection's entry out of its network's poll file, adjusts its
// request interval by the reason and logs the removal. Any thread.
void RemoveFromUCPoll(CCollectionInfo* collection, const std::string& reason);
// "No longer on network". Returns true.
bool NukeLeech(CCollectionInfo& collection);
bool CanLeechCollection(CCollectionInfo& collection, const std::string& network);
// Start-up repair of the next network's poll file; false without networks.
bool PrepScriptFile();
// The tick: the script's requests, then one network's news and answers.
// False before the start-up load has finished or without networks.
bool CheckScriptFile();
std::string GetNextNetwork();
void CheckCheckCollections();
void CheckIfReloadTriggers();
// The end of every check (on the window thread): a leech check of a
// collection still incomplete writes the request, any other end of a leech
// check and the check of a complete collection ask the script to stop.
void LeechAfterCheck(CCollectionInfo& collection, bool leechCheck);

// The record's queue priority (the stored priority until an entry gives one).
int GetLeechPriority(const CCollectionInfo& collection);
void SetLeechPriority(const CCollectionInfo& collection, int priority);
// Renumbers the leech queue: sorted by queue priority, each becomes the larger
// of its own and the one before it + 1 (so -1, 250, 250 become 1, 250, 251),
// and is written as "Priority" into the collection's poll-file entry.
void WritePriority();
// A row of the leech list dragged before `before` (none: after the last
// row, where it takes the priority of the row above it): it takes that
// collection's queue priority, the queue follows the rows' new order (each
// collection once), and WritePriority renumbers and writes it.
void MoveInLeechQueue(const std::vector<std::string>& rowsInNewOrder, const CCollectionInfo& moved,
                      const CCollectionInfo* before);
bool IsLeechStopSent(const CCollectionInfo& collection);
// The leech queue of the document, smallest priority first (names).
std::vector<std::string> LeechQueueNames();

// --- automatic choice --------------------------------------------------------------
// The collections worth leeching on the network now (priority -1 collections
// whose leech started over 15 minutes ago, else the best due one, else the
// best that waited at least 6 hours). `now` in seconds since 1970.
std::vector<LeechCollection> FindIdleModeCollection(const std::string& network, bool mayStart, int64_t now);
// Queues the task "Find collection to leech"; returns true.
bool StartFindIdleModeCollection(const std::string& network, bool mayStart);
// The collection whose channel CSV request is most overdue, or none.
LeechCollection FindGetCSVFromChannelCollection(int64_t now);
// Per key: false the first time, then true once FindIdleTime minutes have passed.
bool IsTimeToCheckIdle(const std::string& key, int64_t now);
bool CanBeChosenAgain(const CCollectionInfo& collection, int64_t now);
// Hunts the collection in its autohunt folders (or checks it when it has none).
void AutoHunt(CCollectionInfo& collection, bool leechAfter);

// --- menus and commands -----------------------------------------------------------
constexpr int ID_LEECH_NOW_FIRST = 30000;
constexpr int ID_LEECH_IN_FIRST = 31000;
constexpr int ID_LEECH_IN_DEFAULT = 31999;
constexpr int ID_EXCLUDE_NICK = 32815;
constexpr int ID_REQUEUE_LEECH = 32968;
constexpr int ID_STOP_LEECH = 32858;

struct LeechMenuItem {
    int id = 0;  // 0: a popup
    std::string label;
    std::vector<LeechMenuItem> items;
};
// "Leech in": "Default (<network>/<channel>)" then one popup per network. Empty without networks.
std::vector<LeechMenuItem> MakeNetworkMenu();
// "Leech now": one popup per network. Empty without networks.
std::vector<LeechMenuItem> MakeLeechNowNetworkMenu();
void OnSetLeechMenuItems(int id, const std::vector<LeechCollection>& selected);
void OnLeechMenuItems(int id, const std::vector<LeechCollection>& selected);
void OnExcludeLeech(CCollectionInfo& focused);
void OnReQueueLeech(const std::vector<LeechCollection>& selected);
void OnStopLeech(const std::vector<LeechCollection>& selected);

// What the manager asks of the windows and of tasks it cannot reach; every
// entry may stay empty (headless: nothing to refill, no hunt task).
struct LeechHooks {
    std::function<void()> refillLeeches;       // the list shows "LEECHES": fill it again
    std::function<void()> leaveSearchMode;     // before a reload the script asked for
    std::function<bool(CCollectionInfo&, bool leechAfter)> queueAutoHunt;  // false: not queued
};
LeechHooks& GetLeechHooks();
// Tests: forget the manager's state.
void ResetLeechManager();
