#pragma once
// What the scheduler and the maintenance jobs need from the layers above the
// tasks (the links' update and statistics work, the window's burn dialog and
// close), as one table the program installs at start-up. The tasks' own
// bodies (moves, hunts, purges, checks, verifications) are called directly.
// Until installed every entry has a harmless default. Called from the window
// thread and from running tasks.
#include <functional>
#include <string>

struct TaskBodies {
    // Queues "Check for new CSVs". Default: nothing (false).
    std::function<bool()> queueNewCsvCheck;
    // The next statistics address of the network and channel rules ("" none).
    // Default: "".
    std::function<std::string()> nextStatsUrl;
    // True while the burn dialog is open. Default: false.
    std::function<bool()> isBurning;
    // True when an update address is set; without one nothing asks for a
    // newer program. Default: false.
    std::function<bool()> updateAddressSet;
    // Asks whether a newer program is offered: -1 the question failed, 1 no,
    // 2 yes (with its version). Default: -1.
    std::function<int(std::string& offeredVersion)> checkUpdateVersion;
    // Downloads and unpacks the offered program; true when it is ready.
    // Default: false.
    std::function<bool()> downloadUpdate;
    // Starts the downloaded program; true when it was started. Default: false.
    std::function<bool()> startDownloadedUpdate;
    // Asks the main window to close the program. Default: nothing.
    std::function<void()> exitProgram;
};

TaskBodies& GetTaskBodies();
// Every entry back to its default (tests).
void ResetTaskBodies();

// isBurning, false until installed.
bool IsBurning();
