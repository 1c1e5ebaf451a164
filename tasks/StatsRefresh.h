#pragma once
// The Countloom statistics refresh: downloads the community's statistics
// archive, unpacks its first entry (a tab-separated text: collection name,
// statistic) and sets every named collection's Countloom value to the
// statistic x 10000. The last good file and the address that last worked
// are kept (section STAT of "NMC_Settings.ini") for when the download fails.
//
// The unpacked text is kept under one fixed name in the program folder
// (kStatsFileName), whatever the archive calls its entry: a name from the
// archive never becomes a path of ours, so an archive cannot replace any
// other file there. An entry whose name is not a plain file name, or that is
// larger than the cap of an unpacked file (SizeCap::Unpacked, with a red
// line), counts as not extracted.
//
// Threads: RefreshValues runs as a task; the values are handed to the window
// thread in one batch at the end (RunOnViewThread); it stops between lines
// on "Stop processing" and then sets nothing.
#include <cstdint>
#include <string>

class TaskContext;

constexpr const char* kStatsFileName = "Countloom.txt";

// Stamps the scheduler's refresh time, sets its running marker and queues
// "Refreshing Countloom values".
void StartRefreshStats();
// Task function of "Refreshing Countloom values"; ignores its argument.
unsigned RefreshValues(TaskContext& task, void* unused);
// LastGoodStatFile when it names an existing file.
bool GetLastGoodStatFile(std::string& path);
