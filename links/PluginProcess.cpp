#include "links/PluginProcess.h"

#include "links/PluginWire.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool PluginProcess::Start(const std::string& nativeLibrary, std::string& error) {
    std::lock_guard<std::mutex> g(lock);
    StopLocked();
    library = nativeLibrary;
    return StartLocked(error);
}

bool PluginProcess::Restart() {
    std::lock_guard<std::mutex> g(lock);
    StopLocked();
    std::string error;
    return !library.empty() && StartLocked(error);
}

bool PluginProcess::Running() const { return fd >= 0; }

void PluginProcess::Stop() {
    std::lock_guard<std::mutex> g(lock);
    StopLocked();
}

bool PluginProcess::StartLocked(std::string& error) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = "cannot make a channel for the plug-in";
        return false;
    }
    // The child's end must not already sit on the number it gets there.
    if (sv[1] == plugwire::kRunnerFd) {
        int moved = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
        close(sv[1]);
        sv[1] = moved;
    }
    const std::string runner = GetRunnerPath();
    plat::SpawnOptions o;
    o.reap = false;
    o.passFds = {{sv[1], plugwire::kRunnerFd}};
    std::string runnerWin = plat::WindowsPath(runner);
    plat::SpawnResult r = plat::Spawn({runnerWin.empty() ? runner : runnerWin, library}, o);
    close(sv[1]);
    if (!r.started) {
        close(sv[0]);
        error = r.error;
        return false;
    }
    fd = sv[0];
    pid = r.pid;
    uint8_t loaded = 0;
    std::string why;
    if (!WaitReadable(30000) || !plugwire::GetU8(fd, loaded) || !plugwire::GetText(fd, why, 4096) || !loaded) {
        error = loaded ? std::string("the plug-in runner did not answer") : why;
        StopLocked();
        return false;
    }
    return true;
}

void PluginProcess::StopLocked() {
    if (fd >= 0) {
        close(fd);  // the runner ends at the end of its channel
        fd = -1;
    }
    if (pid > 0) {
        int code = 0;
        if (!plat::WaitForProcess(pid, &code, kEndWaitMs)) {
            kill(pid_t(pid), SIGKILL);
            plat::WaitForProcess(pid, &code, -1);
        }
        pid = -1;
    }
}

bool PluginProcess::Send(uint8_t op, const std::string& name, const char* text1, const char* text2) {
    if (fd < 0) return false;
    std::string m;
    plugwire::PutU8(m, op);
    plugwire::PutText(m, name);
    plugwire::PutU8(m, uint8_t((text1 ? 1 : 0) | (text2 ? 2 : 0)));
    plugwire::PutText(m, text1 ? text1 : "");
    plugwire::PutText(m, text2 ? text2 : "");
    return plugwire::WriteAll(fd, m.data(), m.size());
}

bool PluginProcess::WaitReadable(int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

PluginProcess::Status PluginProcess::Fault() {
    StopLocked();
    return Status::Crashed;
}

bool PluginProcess::HasExport(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    uint8_t present = 0;
    if (!Send(plugwire::OpHasExport, name, nullptr, nullptr) || !WaitReadable(30000) ||
        !plugwire::GetU8(fd, present)) {
        StopLocked();
        return false;
    }
    return present == 1;
}

PluginProcess::Status PluginProcess::CallEntry(const std::string& name, const char* text1, const char* text2,
                                               int& result, std::string& answer, int timeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0) return Status::NotRunning;
    int32_t r = 0;
    if (!Send(plugwire::OpEntry, name, text1, text2) || !WaitReadable(timeoutMs) || !plugwire::GetI32(fd, r) ||
        !plugwire::GetText(fd, answer, plugwire::kAnswerSize))
        return Fault();
    result = r;
    return Status::Answered;
}

PluginProcess::Status PluginProcess::CallVersion(const std::string& name, int& result, int timeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0) return Status::NotRunning;
    int32_t r = 0;
    if (!Send(plugwire::OpVersion, name, nullptr, nullptr) || !WaitReadable(timeoutMs) || !plugwire::GetI32(fd, r))
        return Fault();
    result = r;
    return Status::Answered;
}

PluginProcess::Status PluginProcess::CallApiVersion(const std::string& name, int& result, int timeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0) return Status::NotRunning;
    int32_t r = 0;
    if (!Send(plugwire::OpApiVersion, name, nullptr, nullptr) || !WaitReadable(timeoutMs) ||
        !plugwire::GetI32(fd, r))
        return Fault();
    result = r;
    return Status::Answered;
}

PluginProcess::Status PluginProcess::CallDescription(const std::string& name, std::string& answer, int timeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0) return Status::NotRunning;
    if (!Send(plugwire::OpDescription, name, nullptr, nullptr) || !WaitReadable(timeoutMs) ||
        !plugwire::GetText(fd, answer, plugwire::kAnswerSize))
        return Fault();
    return Status::Answered;
}

}  // namespace plugins
