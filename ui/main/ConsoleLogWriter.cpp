/*
 * Passes console lines through a bounded queue to one worker thread, which appends them to a file
 * per day and prints them to the debug console, so that callers do not wait for the disk. Add
 * queues a line and starts the thread when it is first needed; Run takes the whole queue as a
 * batch and writes it with the mutex released. AskToEnd stops new lines but lets the queued ones
 * be written. The mutex guards the queue, the counters and the progress mark that TakeUnwritten
 * reads while the worker may be stuck.
 */
#include "ui/main/ConsoleLogWriter.h"

#include "foundation/DebugConsole.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace {

// How long the owner's end waits for lines still on their way.
constexpr std::chrono::milliseconds kEndBound{2000};

// The reason for a failure is left in errno for Run to report. The flush brings a write error out
// before the close, and the saved errno is put back because a successful fclose may still change
// it.
bool AppendToFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = plat::OpenStdioFile(path, "ab");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    const int e = errno;
    if (std::fclose(f) != 0 && ok) return false;
    errno = e;
    return ok;
}

void PrintToDebugConsole(const std::string& line) { GetDebugConsole().PrintText(0, line + "\n"); }

std::string CountLine(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " line of the console was" : " lines of the console were") +
           " not written here: they came faster than the disk took them";
}

}  // namespace

// An empty callback is replaced by the real file or console function. No thread starts here, so a
// writer that never gets a line has none.
ConsoleLogWriter::ConsoleLogWriter(std::string folder, Append append, Print print, std::size_t maxLines,
                                   std::size_t maxBytes, Kind kind)
    : folder_(std::move(folder)),
      append_(append ? std::move(append) : Append(AppendToFile)),
      print_(print ? std::move(print) : Print(PrintToDebugConsole)),
      maxLines_(maxLines),
      maxBytes_(maxBytes),
      kind_(kind) {}

ConsoleLogWriter::~ConsoleLogWriter() {
    // The request has to come before the join: an idle worker sleeps until it is asked to end, and
    // the join would use up its whole bound.
    AskToEnd();
    if (thread_.Join(kEndBound)) return;
    // A disk holds the thread: what it did not write is said before the
    // thread's owner ends the process.
    const Unwritten left = TakeUnwritten();
    std::string said = "NimbarCheck: " + std::to_string(left.lines.size()) +
                       " lines of the console were not written to its log file (a disk did not answer)\n";
    if (::write(STDERR_FILENO, said.data(), said.size()) < 0) {
    }
}

void ConsoleLogWriter::Add(const std::string& line, bool toFile, bool toConsole) {
    // The time is taken at the call, so a line added just before midnight goes to that day's file
    // however late it is written.
    Add(line, toFile, toConsole, std::time(nullptr));
}

void ConsoleLogWriter::Add(const std::string& line, bool toFile, bool toConsole, std::time_t when) {
    if (!toFile && !toConsole) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A line that does not fit is refused at once instead of making the caller wait. With 90
        // bytes queued and a limit of 100, a line of 10 is taken and one of 11 is not. Lines
        // already in the worker's hands do not count, since Run sets the byte count to 0 when it
        // takes them.
        if (stop_ || queue_.size() >= maxLines_ || queuedBytes_ + line.size() > maxBytes_) {
            // (One after the end is the close's to say.)
            if (toFile) {
                // One counter is the running total for TakeUnwritten; the other is what Run has
                // still to write to the file and goes back to 0 there. Lines meant only for the
                // console are dropped uncounted.
                ++notTaken_;
                if (!stop_) ++notTakenToSay_;
            }
            return;
        }
        queue_.push_back({line, when, toFile, toConsole});
        queuedBytes_ += line.size();
        // The line is queued before the start and the mutex is still held, so the new thread finds
        // it waiting, and on failure the last entry is certain to be this one.
        if (!thread_.Started()) {
            bool started = false;
            try {
                started = thread_.Start([this] { Run(); });
            } catch (const std::system_error&) {
            }
            if (!started) {
                // No thread to be had: the line is not written, and said so.
                queue_.pop_back();
                queuedBytes_ -= line.size();
                if (toFile) {
                    ++notTaken_;
                    ++notTakenToSay_;
                }
                return;
            }
        }
    }
    wake_.notify_one();
}

void ConsoleLogWriter::AskToEnd() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so the change cannot fall between the worker's test of its
        // condition and its sleep, where the wake-up would be lost.
        stop_ = true;
    }
    wake_.notify_all();
}

// Does not block: the join is tried only once the thread has stopped running, and with no waiting
// time.
bool ConsoleLogWriter::Ended() {
    if (!thread_.Started()) return true;
    return !thread_.Running() && thread_.Join(std::chrono::milliseconds(0));
}

// Copies and removes nothing. The rest of the batch comes before the queue, which keeps the lines
// in order. A group whose append is under way still counts as unwritten, though some of it may be
// on the disk. PathFor runs with the mutex held here, so it must not lock it.
ConsoleLogWriter::Unwritten ConsoleLogWriter::TakeUnwritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    Unwritten out;
    out.notTaken = notTaken_;
    const auto take = [&](const Line& l) {
        if (l.toFile) out.lines.emplace_back(PathFor(l.when), l.text);
    };
    for (std::size_t i = inHandDone_; i < inHand_.size(); ++i) take(inHand_[i]);
    for (const Line& l : queue_) take(l);
    return out;
}

std::string ConsoleLogWriter::FileNow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fileNow_;
}

std::string ConsoleLogWriter::PathFor(std::time_t when) {
    std::tm tm{};
    // The re-entrant form is needed because the worker and a caller of TakeUnwritten can be here
    // at the same time.
    localtime_r(&when, &tm);
    std::string dir = folder_.empty() ? GetExeFolder() : folder_;
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    char name[64];
    std::snprintf(name, sizeof name, "Log\\%s%04d%02d%02d.txt", kind_ == Kind::debugConsole ? "Console" : "",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return dir + name;
}

void ConsoleLogWriter::Refused(const std::string& path, int error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first failure is reported. The lock ends before the posting below, since the
        // posted line can come back through Add, which takes the same mutex.
        if (refusalSaid_) return;
        refusalSaid_ = true;
    }
    // (Once: the line goes to the console, and from it to this file again.)
    if (kind_ == Kind::debugConsole)
        PostLogLine(MakeRedText("Could not open console log file " + path + " (" + plat::ErrorText(error) +
                                "): the debug console's lines from then on are not all in it"));
    else
        PostLogLine(MakeRedText("The console's log file " + path + " could not be written (" +
                                plat::ErrorText(error) + "): the console's lines from then on are not all in it"));
}

void ConsoleLogWriter::Run() {
    std::string madeFolder;  // the folder "Log\" is known to stand in
    for (;;) {
        std::size_t notTaken = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The batch is changed only under the mutex, here and below, so TakeUnwritten can read
            // it while this thread works on it unlocked.
            inHand_.clear();
            inHandDone_ = 0;
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // asked to end, and all written
            inHand_.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
            queue_.clear();
            queuedBytes_ = 0;
            notTaken = std::exchange(notTakenToSay_, 0);
        }
        // Consecutive lines of one file go in one append.
        std::size_t i = 0;
        while (i < inHand_.size()) {
            const Line& first = inHand_[i];
            // A line only for the console ends a group of file lines: file, file, console, file
            // makes an append of two, a print, then an append of one.
            if (!first.toFile) {
                print_(first.text);
                std::lock_guard<std::mutex> lock(mutex_);
                inHandDone_ = ++i;
                continue;
            }
            const std::string path = PathFor(first.when);
            if (const std::string folder = path.substr(0, path.rfind('\\') + 1); folder != madeFolder) {
                // "Log\" beside the program, made on the way.
                if (plat::CreateDirectories(folder)) madeFolder = folder;
            }
            std::string bytes;
            std::size_t end = i;
            for (; end < inHand_.size() && inHand_[end].toFile && PathFor(inHand_[end].when) == path; ++end) {
                bytes += inHand_[end].text;
                bytes += "\r\n";
            }
            // The lines counted as not taken came after every line in hand.
            if (notTaken > 0 && end == inHand_.size()) bytes += CountLine(notTaken) + "\r\n";
            {
                std::lock_guard<std::mutex> lock(mutex_);
                fileNow_ = path;
            }
            // Cleared so that an old error is not blamed; an append that fails without setting
            // errno is reported as EIO.
            errno = 0;
            if (!append_(path, bytes)) Refused(path, errno ? errno : EIO);
            for (std::size_t k = i; k < end; ++k)
                if (inHand_[k].toConsole) print_(inHand_[k].text);
            std::lock_guard<std::mutex> lock(mutex_);
            // The mark moves on after a failed append too: those lines are still printed, but not
            // tried again.
            inHandDone_ = i = end;
        }
        // Reached when the batch ends in a console-only line: with file, console and 3 lines
        // refused, the group above stops at 1 of 2 and leaves the count to be written here.
        if (notTaken > 0 && (inHand_.empty() || !inHand_.back().toFile)) {
            // The count still goes to the day's file.
            const std::string path = PathFor(std::time(nullptr));
            errno = 0;
            if (!append_(path, CountLine(notTaken) + "\r\n")) Refused(path, errno ? errno : EIO);
        }
    }
}
