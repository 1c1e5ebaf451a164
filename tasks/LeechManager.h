#pragma once
// The leech manager: asks the IRC script to download a collection's missing
// files (or a newer CSV) through the poll file "NimbarUCPoll_<network>.ini",
// which both sides read and write one key at a time.
// Window thread, except RemoveFromUCPoll (any thread; the record changes on
// the window thread) and the automatic choice's task body, which chooses from
// copies of the records and posts the rest; the manager's own state is under one lock. Names read from the poll file are
// looked up as collection names only, never joined to a path; a garbled
// status is logged and skipped. Names written carry no CR, LF or TAB.
// The script may be part-way through writing a poll file (its last line has
// no line end): then nothing reads or writes it until it is whole, or has
// stood so longer than a writer pauses (a few seconds, as the program has
// seen it; then it is whole as it stands).
// The tick waits for a tick that finds it whole, and acts on a status only
// when the file stayed whole and the same through its read; every other
// change of the file (a request, a stop, a removal, the queue places) is
// kept and made, in order, by the network's next tick that finds the file
// whole.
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
// "Changed CSV for <name>. New file: <file> - Old file: <file or None>"
// (file names, not paths), once per change of the collection's CSV; true
// when the line was added. The caller sends the log notice.
bool LogCSVChanged(CCollectionInfo& collection, const std::string& oldCsv, const std::string& newCsv);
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
// The rows of the LEECHES list (window thread): an entry asked to stop whose
// network no longer lists its channel is ended (NukeLeech) and leaves the
// queue, as does one without channel, network or status; the rest, in order.
std::vector<LeechCollection> LeechListRows();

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
// Hunts the collection in its autohunt folders ("Autohunt <name>"), or
// checks it when none applies. `offlineAgreed`: the user agreed that what
// the collection lists goes from the hunt folders, should it be offline now.
void AutoHunt(CCollectionInfo& collection, bool leechAfter, bool offlineAgreed = false);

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
};
LeechHooks& GetLeechHooks();
// At the program's orderly end: the changes still held for a tick are made
// now where the poll file is whole; the rest are named in red.
void WriteHeldPollChanges();
// Tests: forget the manager's state.
void ResetLeechManager();
