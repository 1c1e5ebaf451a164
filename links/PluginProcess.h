#pragma once
// One plug-in library held in a runner process of its own. Why: a fault in
// outside code cannot be caught in-process with any certainty; in its own
// process it ends only the runner, and the call reports `Crashed`.
// A reply not complete and well-formed is `Crashed`, one too late `TimedOut`,
// one whose wait was stopped `Stopped`; in each case the runner is ended. A
// runner leads a process group of its own: what the plug-in starts ends with
// it, and neither outlives the program. Any thread; one call at a time per
// object.
#include <functional>
#include <mutex>
#include <string>

namespace plugins {

// The runner program (native path). Default: "nmc-plugin-runner" in the
// folder of the running program. Tests set it.
void SetRunnerPath(const std::string& nativePath);
std::string GetRunnerPath();

// Asked a few times a second while a reply is awaited: true ends the wait.
using StopCheck = std::function<bool()>;

class PluginProcess {
public:
    enum class Status { Answered, Crashed, TimedOut, Stopped, NotRunning };

    PluginProcess() = default;
    ~PluginProcess();
    PluginProcess(const PluginProcess&) = delete;
    PluginProcess& operator=(const PluginProcess&) = delete;

    // Starts a runner on the library (native path) and waits at most
    // `timeoutMs` for it to load the library (which runs the library's own
    // start-up code). Answered when it runs; else, with the reason, Crashed
    // (the runner cannot start or the library cannot be loaded) or TimedOut.
    Status Start(const std::string& nativeLibrary, std::string& error, int timeoutMs);
    // Ends the runner (if any) and starts a new one on the same library,
    // with the time-out of Start.
    bool Restart();
    bool Running() const;
    void Stop();
    // The runner's process id, -1 when none runs.
    int Pid() const;

    // Whether the library exports the name (`present`).
    Status HasExport(const std::string& name, bool& present, int timeoutMs);
    // int name(char* text1, char* text2, char* out, int 1023): a null text
    // is passed as a null pointer, the others as writable copies for this
    // call. The answer is the buffer's text, at most 1023 bytes.
    Status CallEntry(const std::string& name, const char* text1, const char* text2, int& result, std::string& answer,
                     int timeoutMs, const StopCheck& stop = {});
    // int name(int*, int*)
    Status CallVersion(const std::string& name, int& result, int timeoutMs);
    // int name(void)
    Status CallApiVersion(const std::string& name, int& result, int timeoutMs);
    // name(char* out, int 1023): the answer as for CallEntry.
    Status CallDescription(const std::string& name, std::string& answer, int timeoutMs);

private:
    enum class Wait { Ready, TimedOut, Stopped };

    Status StartLocked(std::string& error);
    void StopLocked();
    void KillLocked();
    // Sends one request; false when the channel is gone.
    bool Send(uint8_t op, const std::string& name, const char* text1, const char* text2);
    Wait WaitReadable(int timeoutMs, const StopCheck& stop = {});
    // Sends a request and waits for its reply; Answered when the reply can be
    // read now. Every other status has ended the runner.
    Status Ask(uint8_t op, const std::string& name, const char* text1, const char* text2, int timeoutMs,
               const StopCheck& stop = {});
    Status Fault();

    mutable std::mutex lock;
    std::string library;
    int startTimeoutMs = 10000;
    int fd = -1;
    int pid = -1;
};

}  // namespace plugins
