/*
 * Starts a runner process for one plug-in library and turns each call into one request and one
 * reply over a socket pair. StartLocked spawns the runner and reads its first, unasked reply; the
 * call methods send through Ask and then read the reply themselves. fd and pid are the shared
 * state: the public methods work under the object's lock, and the private ones expect it held,
 * since a std::mutex cannot be taken twice by one thread. A failed exchange ends the runner, so
 * later calls get NotRunning until Start or Restart succeeds.
 */
#include "links/PluginProcess.h"

#include "links/PluginWire.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>

namespace plugins {
namespace {

std::mutex& RunnerMutex() {
    static std::mutex m;
    return m;
}
std::string& RunnerOverride() {
    static std::string s;
    return s;
}

// How long an ended channel may take to end its runner before it is killed.
constexpr int kEndWaitMs = 2000;
// How often a wait with a stop check asks it.
constexpr int kStopCheckMs = 100;
// How long the rest of a reply that has begun may take.
constexpr int kReplyRestSeconds = 10;

}  // namespace

void SetRunnerPath(const std::string& nativePath) {
    std::lock_guard<std::mutex> g(RunnerMutex());
    RunnerOverride() = nativePath;
}

std::string GetRunnerPath() {
    {
        std::lock_guard<std::mutex> g(RunnerMutex());
        if (!RunnerOverride().empty()) return RunnerOverride();
    }
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path(".") : self.parent_path()) / "nmc-plugin-runner";
}

PluginProcess::~PluginProcess() { Stop(); }

PluginProcess::Status PluginProcess::Start(const std::string& nativeLibrary, std::string& error, int timeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    StopLocked();
    // Library and time-out are stored before the attempt, so Restart can try again even after a
    // failed Start.
    library = nativeLibrary;
    startTimeoutMs = timeoutMs;
    return StartLocked(error);
}

bool PluginProcess::Restart() {
    std::lock_guard<std::mutex> g(lock);
    StopLocked();
    std::string error;
    return !library.empty() && StartLocked(error) == Status::Answered;
}

bool PluginProcess::Running() const {
    std::lock_guard<std::mutex> g(lock);
    // True until a call or a stop closes the channel: a runner that died between two calls is
    // noticed only by the next one.
    return fd >= 0;
}

int PluginProcess::Pid() const {
    std::lock_guard<std::mutex> g(lock);
    return pid;
}

// Waits for the lock, so it cannot cut short a call in progress; that is left to the call's
// time-out and stop check.
void PluginProcess::Stop() {
    std::lock_guard<std::mutex> g(lock);
    StopLocked();
}

PluginProcess::Status PluginProcess::StartLocked(std::string& error) {
    int sv[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of our
    // end would keep the channel open after StopLocked closes it.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = "cannot make a channel for the plug-in";
        return Status::Crashed;
    }
    // The child's end must not already sit on the number it gets there.
    if (sv[1] == plugwire::kRunnerFd) {
        // The copy gets the lowest free number from 10 up, so it cannot be 3 again, and it stays
        // close-on-exec.
        int moved = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
        close(sv[1]);
        sv[1] = moved;
    }
    // A reply that has begun arrives whole at once (the runner writes it in
    // one go); one that stalls half-way counts as a fault, not a hang.
    timeval rest{kReplyRestSeconds, 0};
    // Limits each blocking read, not the wait for a reply's first byte, which WaitReadable does
    // with poll. A read that runs out of time fails, and ReadAll returns false.
    setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &rest, sizeof rest);
    const std::string runner = GetRunnerPath();
    plat::SpawnOptions o;
    o.reap = false;
    o.ownProcessGroup = true;  // what the plug-in starts ends with its runner
    o.passFds = {{sv[1], plugwire::kRunnerFd}};
    std::string runnerWin = plat::WindowsPath(runner);
    plat::SpawnResult r = plat::Spawn({runnerWin.empty() ? runner : runnerWin, library}, o);
    // Our copy of the child's end must go, or a read on sv[0] would not see the channel end when
    // the runner dies.
    close(sv[1]);
    if (!r.started) {
        close(sv[0]);
        error = r.error;
        return Status::Crashed;
    }
    fd = sv[0];
    pid = r.pid;
    uint8_t loaded = 0;
    std::string why;
    if (WaitReadable(startTimeoutMs) != Wait::Ready) {
        error = "the library did not load in time";
        KillLocked();
        return Status::TimedOut;
    }
    // The first byte is the load result, the text the reason. If the channel ends before a text
    // arrives, `why` is still empty and the fixed message is used.
    if (!plugwire::GetU8(fd, loaded) || !plugwire::GetText(fd, why, 4096) || !loaded) {
        error = !why.empty() ? why : "it ended while it was loaded";
        StopLocked();
        return Status::Crashed;
    }
    return Status::Answered;
}

// Closes the channel first so that the runner can leave by itself within kEndWaitMs. Both fields
// go back to -1, which makes a second call do nothing.
void PluginProcess::StopLocked() {
    if (fd >= 0) {
        close(fd);  // the runner ends at the end of its channel
        fd = -1;
    }
    if (pid > 0) {
        plat::EndProcessGroup(pid, kEndWaitMs);
        pid = -1;
    }
}

void PluginProcess::KillLocked() {
    // A runner that hangs inside the plug-in would not see its channel end.
    if (pid > 0) {
        plat::EndProcessGroup(pid, 0);
        pid = -1;
    }
    StopLocked();
}

bool PluginProcess::Send(uint8_t op, const std::string& name, const char* text1, const char* text2) {
    if (fd < 0) return false;
    std::string m;
    plugwire::PutU8(m, op);
    plugwire::PutText(m, name);
    // The flags keep a null text apart from an empty one, as both are written with length 0: text1
    // "a" with a null text2 gives 1, both given give 3.
    plugwire::PutU8(m, uint8_t((text1 ? 1 : 0) | (text2 ? 2 : 0)));
    plugwire::PutText(m, text1 ? text1 : "");
    plugwire::PutText(m, text2 ? text2 : "");
    return plugwire::WriteAll(fd, m.data(), m.size());
}

// Waits for a reply to begin; a negative time-out waits without end, and 0 looks once. With a stop
// check the wait is cut into slices of at most 100 ms: 250 ms is polled as about 100, 100 and 50,
// and the check is asked after each slice that brings nothing.
PluginProcess::Wait PluginProcess::WaitReadable(int timeoutMs, const StopCheck& stop) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int slice = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            slice = int(std::max<long long>(left, 0));
        }
        if (stop && (slice < 0 || slice > kStopCheckMs)) slice = kStopCheckMs;
        const int n = poll(&p, 1, slice);
        if (n < 0 && errno == EINTR) continue;
        if (n != 0) return Wait::Ready;  // readable, ended or failed: the read tells
        if (stop && stop()) return Wait::Stopped;
        if (timeoutMs >= 0 && Clock::now() >= deadline) return Wait::TimedOut;
    }
}

// The channel cannot be used after a failed read: bytes left from a broken reply would be taken
// for the start of the next one.
PluginProcess::Status PluginProcess::Fault() {
    StopLocked();
    return Status::Crashed;
}

// After Answered the caller must read the op's whole reply, still under the lock, or the next call
// would begin in the middle of it.
PluginProcess::Status PluginProcess::Ask(uint8_t op, const std::string& name, const char* text1, const char* text2,
                                         int timeoutMs, const StopCheck& stop) {
    if (fd < 0) return Status::NotRunning;
    if (!Send(op, name, text1, text2)) return Fault();
    switch (WaitReadable(timeoutMs, stop)) {
    case Wait::Ready:
        return Status::Answered;
    case Wait::TimedOut:
        KillLocked();
        return Status::TimedOut;
    case Wait::Stopped:
        KillLocked();
        return Status::Stopped;
    }
    return Fault();
}

PluginProcess::Status PluginProcess::HasExport(const std::string& name, bool& present, int timeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    present = false;
    const Status s = Ask(plugwire::OpHasExport, name, nullptr, nullptr, timeoutMs);
    if (s != Status::Answered) return s;
    uint8_t answer = 0;
    if (!plugwire::GetU8(fd, answer)) return Fault();
    present = answer == 1;
    return Status::Answered;
}

PluginProcess::Status PluginProcess::CallEntry(const std::string& name, const char* text1, const char* text2,
                                               int& result, std::string& answer, int timeoutMs,
                                               const StopCheck& stop) {
    std::lock_guard<std::mutex> g(lock);
    const Status s = Ask(plugwire::OpEntry, name, text1, text2, timeoutMs, stop);
    if (s != Status::Answered) return s;
    int32_t r = 0;
    // Read in wire order. `result` changes only when both parts came, while `answer` may already
    // be altered when Crashed is returned.
    if (!plugwire::GetI32(fd, r) || !plugwire::GetText(fd, answer, plugwire::kAnswerSize)) return Fault();
    result = r;
    return Status::Answered;
}

PluginProcess::Status PluginProcess::CallVersion(const std::string& name, int& result, int timeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    const Status s = Ask(plugwire::OpVersion, name, nullptr, nullptr, timeoutMs);
    if (s != Status::Answered) return s;
    int32_t r = 0;
    if (!plugwire::GetI32(fd, r)) return Fault();
    result = r;
    return Status::Answered;
}

PluginProcess::Status PluginProcess::CallApiVersion(const std::string& name, int& result, int timeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    const Status s = Ask(plugwire::OpApiVersion, name, nullptr, nullptr, timeoutMs);
    if (s != Status::Answered) return s;
    int32_t r = 0;
    if (!plugwire::GetI32(fd, r)) return Fault();
    result = r;
    return Status::Answered;
}

PluginProcess::Status PluginProcess::CallDescription(const std::string& name, std::string& answer, int timeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    const Status s = Ask(plugwire::OpDescription, name, nullptr, nullptr, timeoutMs);
    if (s != Status::Answered) return s;
    if (!plugwire::GetText(fd, answer, plugwire::kAnswerSize)) return Fault();
    return Status::Answered;
}

}  // namespace plugins
