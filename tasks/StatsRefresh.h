#pragma once
// The Countloom statistics refresh: the community's statistics archive, its
// first entry (name TAB statistic) setting each named collection's value.
// The unpacked text always gets one fixed name (kStatsFileName): a name from
// the archive never becomes a path. Runs as a task; the values reach the
// window thread in one batch at the end, and a stop sets nothing.
#include <cstdint>
#include <string>

class TaskContext;

constexpr const char* kStatsFileName = "Countloom.txt";

// Stamps the scheduler's refresh time, sets its running marker and queues
// "Refreshing Countloom values".
void StartRefreshStats();
// The request of "Refreshing Countloom values": it takes nothing.
struct StatsRefreshRequest {};
unsigned RefreshValues(TaskContext& task, StatsRefreshRequest& request);
// LastGoodStatFile when it names an existing file.
bool GetLastGoodStatFile(std::string& path);
