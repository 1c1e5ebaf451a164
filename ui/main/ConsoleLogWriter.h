#pragma once
// The console's lines on their way to the daily log file ("Log\YYYYMMDD.txt"
// beside the program) and to the debug console, written on a thread of their
// own: the window thread hands a line over and never waits for a disk.
//
// - Lines are written in the order they were handed over, each on the day
//   it was handed over (a new file from midnight on).
// - Memory stays bounded: while the queue is full a line is not taken but
//   counted, and once the queue has room again a line in the file says how
//   many were not written.
// - A file that cannot be opened or written is said once in red (through the
//   log list, which the window drains when it will).
// - The debug console's own daily file ("Log\ConsoleYYYYMMDD.txt") goes
//   through a writer of its own kind (Kind::debugConsole), the same way.
// - The close asks the thread to write what is queued and end (AskToEnd),
//   and looks whether it has ended (Ended) without waiting; a thread held by
//   a disk that does not answer is left to the close, which says what was
//   not written (Unwritten) and ends the process without it.
#include "platform/OwnedThread.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class ConsoleLogWriter {
public:
    // Appends `bytes` (a whole line with its line end) to the file `path`
    // (Windows form, its folder made on the way); false, errno set, when
    // refused. The default writes through the platform layer.
    using Append = std::function<bool(const std::string& path, const std::string& bytes)>;
    // Prints a line to the debug console (the default: GetDebugConsole()).
    using Print = std::function<void(const std::string& line)>;

    static constexpr std::size_t kMaxQueuedLines = 20000;
    static constexpr std::size_t kMaxQueuedBytes = 8u << 20;

    // Whose daily file: the console's ("Log\YYYYMMDD.txt") or the debug
    // console's ("Log\ConsoleYYYYMMDD.txt").
    enum class Kind { console, debugConsole };

    // `folder`: the folder "Log\" is made in (Windows form; empty: the
    // program's folder).
    explicit ConsoleLogWriter(std::string folder = {}, Append append = {}, Print print = {},
                              std::size_t maxLines = kMaxQueuedLines, std::size_t maxBytes = kMaxQueuedBytes,
                              Kind kind = Kind::console);
    // Ends the thread within a short bound; one that a disk holds past it
    // ends the process (OwnedThread), after the lines not written are said
    // on standard error.
    ~ConsoleLogWriter();
    ConsoleLogWriter(const ConsoleLogWriter&) = delete;
    ConsoleLogWriter& operator=(const ConsoleLogWriter&) = delete;

    // Hands a line over (the files' code page, no line end). `toFile`: it
    // goes to the daily file; `toConsole`: to the debug console. Never waits
    // for the disk; after AskToEnd a line is refused and counted as not
    // written.
    void Add(const std::string& line, bool toFile, bool toConsole);
    void Add(const std::string& line, bool toFile, bool toConsole, std::time_t when);

    // The thread writes what is queued and ends; returns at once.
    void AskToEnd();
    // No thread runs (none was started, or it has ended and is joined).
    bool Ended();
    // The lines handed over for the file and not written (in order), with
    // the file each was for; and how many were counted as not taken.
    struct Unwritten {
        std::vector<std::pair<std::string, std::string>> lines;  // file, line
        std::size_t notTaken = 0;
    };
    Unwritten TakeUnwritten();
    // The file the last line was for (Windows form), "" before any.
    std::string FileNow() const;

private:
    struct Line {
        std::string text;
        std::time_t when = 0;
        bool toFile = false;
        bool toConsole = false;
    };
    void Run();
    std::string PathFor(std::time_t when);
    void Refused(const std::string& path, int error);

    const std::string folder_;
    const Append append_;
    const Print print_;
    const std::size_t maxLines_, maxBytes_;
    const Kind kind_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Line> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t notTaken_ = 0;  // counted while the queue was full
    std::size_t notTakenToSay_ = 0;
    bool stop_ = false;
    // The lines the thread is writing now, and how many of them are written.
    std::vector<Line> inHand_;
    std::size_t inHandDone_ = 0;
    std::string fileNow_;
    bool refusalSaid_ = false;
    plat::OwnedThread thread_{"console log writer"};
};
