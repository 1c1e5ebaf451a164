#include "foundation/DownloadLogFollower.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

std::atomic<bool> SmartCachingRunning{false};
std::atomic<bool> SmartCachingStop{false};

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until `end` in steps, testing the stop flag before each; false when
// the stop flag is set.
bool WaitUntil(Clock::time_point end, int stepMs)
{
    while (Clock::now() < end) {
        if (SmartCachingStop)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return !SmartCachingStop;
}

bool Wait(int ms, int stepMs) { return WaitUntil(Clock::now() + std::chrono::milliseconds(ms), stepMs); }

// The complete lines of the file from `from` on; `end` becomes the offset
// after the last complete line.
std::deque<std::string> ReadLines(const std::string& content, std::size_t from, std::size_t& end)
{
    std::deque<std::string> lines;
    end = from;
    for (std::size_t p = from; p < content.size();) {
        const std::size_t nl = content.find('\n', p);
        if (nl == std::string::npos)
            break;
        std::string line = content.substr(p, nl - p);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        p = end = nl + 1;
    }
    return lines;
}

// Opens the log and reads it from `from` to its end (from 0 when it is
// shorter than that); false when it cannot be opened.
bool ReadLog(const std::string& path, std::size_t from, std::string& content, std::size_t& size, std::size_t& base)
{
    std::FILE* f = plat::OpenStdioFile(path, "rb");
    if (!f)
        return false;
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    size = end > 0 ? std::size_t(end) : 0;
    base = size >= from ? from : 0;
    std::fseek(f, long(base), SEEK_SET);
    content.assign(size - base, '\0');
    content.resize(std::fread(content.data(), 1, content.size(), f));
    std::fclose(f);
    return true;
}

}  // namespace

int SmartCachingThread(SmartCachingArgument arg)
{
    if (SmartCachingRunning.exchange(true))
        return 0;
    plat::SetCurrentThreadLowestPriority();
    const int step = arg.sleepMs > 0 ? arg.sleepMs : 250;
    std::string content;
    std::size_t done = 0;  // offset after the last complete line seen
    std::size_t size = 0, base = 0;
    if (ReadLog(arg.logPath, 0, content, size, base)) {
        // Lines complete at the start are skipped.
        if (arg.startSize >= 0 && std::size_t(arg.startSize) < content.size())
            content.resize(std::size_t(arg.startSize));
        ReadLines(content, 0, done);
    }
    std::string lastLine;
    bool announced = false;
    while (!SmartCachingStop) {
        // Open the log; retry every 30 seconds while it cannot be read.
        if (!ReadLog(arg.logPath, done, content, size, base)) {
            if (!Wait(120 * step, step))
                break;
            continue;
        }
        const Clock::time_point closed = Clock::now();  // the next poll counts from here
        if (!announced) {
            arg.callback("Smart caching routine started");
            announced = true;
        }
        std::deque<std::string> queue;
        if (base == done) {
            std::size_t end = 0;
            queue = ReadLines(content, 0, end);
            done += end;
        } else {
            // The log was rewritten: go on after the last line seen, else from its end.
            std::size_t after = std::string::npos;
            if (!lastLine.empty()) {
                std::size_t end = 0;
                std::deque<std::string> all = ReadLines(content, 0, end);
                std::size_t offset = 0;
                for (const auto& l : all) {
                    offset = content.find('\n', offset) + 1;
                    if (l == lastLine) {
                        after = offset;
                        break;
                    }
                }
            }
            if (after != std::string::npos) {
                queue = ReadLines(content, after, done);
            } else {
                lastLine.clear();
                ReadLines(content, 0, done);
            }
        }
        while (!queue.empty() && !SmartCachingStop) {
            lastLine = queue.front();
            arg.callback(queue.front());
            queue.pop_front();
        }
        if (!WaitUntil(closed + std::chrono::milliseconds(arg.pollMs), step))
            break;
    }
    SmartCachingRunning = false;
    arg.callback("Smart caching routine ended");
    return 0;
}

void StartSmartCaching(SmartCachingArgument arg)
{
    if (SmartCachingRunning)
        return;
    SmartCachingStop = false;
    // Where following begins is taken now, not when the thread first runs
    // (it runs at the lowest priority and may start late).
    if (arg.startSize < 0)
        arg.startSize = std::max<int64_t>(plat::GetFileSize(arg.logPath), 0);
    std::thread([arg = std::move(arg)] { SmartCachingThread(arg); }).detach();
}

bool StopSmartCaching(int waitMs)
{
    SmartCachingStop = true;
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    while (SmartCachingRunning && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !SmartCachingRunning;
}
