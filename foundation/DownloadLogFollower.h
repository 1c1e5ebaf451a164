#pragma once
// The follower of the script's download log ("DownloadLogs\FileDownloads.log"):
// a low-priority thread that hands each line appended after its start, once
// complete, to a callback on that thread. The window thread only sets the stop
// flag and reads the running flag; every wait tests the stop flag.
//
// It reads only what was appended since its last look, in blocks, and holds
// no more than one batch of new lines, each within the line bound
// (plat::kLongestLine; a longer line is skipped to its end): a large log
// costs neither memory nor time, at the start or at the close.
//
// It holds the file it follows open. A log rotated or replaced at its path
// (another file there) is read to its end, then the new one is followed from
// its start; a log rewritten in place (cut, perhaps written again) goes on
// after the last line seen when that is still there, else from its start.
// A line that is not text (a control character other than TAB) is left out;
// a line holding NUL is part of a binary file, whose rest is left out.
//
// The thread is owned: StopSmartCaching ends and joins it, so once it says
// true the follower, its last callback and its thread's own data are gone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The follower's own notices, handed to the callback as its lines are: once
// the log could first be opened, and as its last callback.
inline constexpr const char* kSmartCachingStarted = "Smart caching routine started";
inline constexpr const char* kSmartCachingEnded = "Smart caching routine ended";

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
// Starts the body on the follower's own thread, of low priority, unless one
// runs (or is still ending); every line completed after this call is handed
// on.
void StartSmartCaching(SmartCachingArgument argument);
// Sets the stop flag and waits up to `waitMs` for the follower to end,
// "Smart caching routine ended" included, and joins its thread; true when no
// follower is left. `pump`, when given, runs between waits (the window
// thread serves what workers posted). A follower that did not end in time
// stays owned: a later call may still join it.
bool StopSmartCaching(int waitMs = 5000, const std::function<void()>& pump = {});

// What the follower read and held since its last start: the bytes read of
// the log's lines, the most bytes of lines it held at once (read and not yet
// handed on, with the part of a line still being written), the lines it
// left out as no text (the rest of a binary file counts as one), and
// whether it follows the log yet.
struct SmartCachingFigures {
    uint64_t bytesRead = 0;
    uint64_t mostHeld = 0;
    uint64_t linesSkipped = 0;
    // The log was opened and the place to follow it from found (the
    // "started" notice given).
    bool following = false;
};
SmartCachingFigures GetSmartCachingFigures();
