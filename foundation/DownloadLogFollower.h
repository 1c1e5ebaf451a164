#pragma once
// The follower of the script's download log ("DownloadLogs\FileDownloads.log"):
// a low-priority thread that hands each line appended after its start, once
// complete, to a callback on that thread. The window thread only sets the stop
// flag and reads the running flag; every wait tests the stop flag.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct SmartCachingArgument {
    std::string logPath;                               // Windows form
    std::function<void(const std::string&)> callback;  // one line or notice
    int pollMs = 5000;     // from one reading of the log to the next
    int sleepMs = 250;     // one wait step
    // The log's size when following began (StartSmartCaching sets it); -1:
    // its size when the thread takes its first look.
    int64_t startSize = -1;
};

extern std::atomic<bool> SmartCachingRunning;
extern std::atomic<bool> SmartCachingStop;

// The thread body; returns at once when a follower runs already.
int SmartCachingThread(SmartCachingArgument argument);
// Starts the body on a detached thread of low priority unless one runs;
// every line completed after this call is handed on.
void StartSmartCaching(SmartCachingArgument argument);
// Sets the stop flag and waits up to `waitMs` for the follower to end; true
// when it ended. The callback gets one more call after that, the notice
// "Smart caching routine ended" (it may wait for the window thread, which
// may be the one waiting here), so what it uses must outlive the follower.
bool StopSmartCaching(int waitMs = 5000);
