#pragma once
// One plug-in library held in a runner process of its own
// (nmc-plugin-runner, beside the program).
//
// Why a process: a plug-in is outside code. On this platform a fault inside
// it (a bad pointer, an abort) cannot be caught in-process with any
// certainty: after a SIGSEGV the heap, the locks and the plug-in's own state
// are unknown. In its own process a fault ends only the runner; the host
// sees the channel close and reports the call as a fault (`Crashed`). The
// plug-in still works on the user's files and settings as before; only the
// program's memory is out of its reach.
//
// Every call is one request and one reply on a socket; a reply that does
// not arrive complete and well-formed within the time allowed (when one is
// given) also counts as a fault, and the runner is then ended. After a fault
// the object holds no runner until Restart.
//
// Threads: calls may come from any thread; one call at a time per object
// (a lock of its own).
#include <mutex>
#include <string>

namespace plugins {

// The runner program (native path). Default: "nmc-plugin-runner" in the
// folder of the running program. Tests set it.
void SetRunnerPath(const std::string& nativePath);
std::string GetRunnerPath();

class PluginProcess {
public:
    enum class Status { Answered, Crashed, NotRunning };

    PluginProcess() = default;
    ~PluginProcess();
    PluginProcess(const PluginProcess&) = delete;
    PluginProcess& operator=(const PluginProcess&) = delete;

    // Starts a runner on the library (native path). False, with the reason,
    // when the runner cannot start or the library cannot be loaded.
    bool Start(const std::string& nativeLibrary, std::string& error);
    // Ends the runner (if any) and starts a new one on the same library.
    bool Restart();
    bool Running() const;
    void Stop();

    // Whether the library exports the name (false after a fault).
    bool HasExport(const std::string& name);
    // int name(char* text1, char* text2, char* out, int 1023): a null text
    // is passed as a null pointer, the others as writable copies for this
    // call. The answer is the buffer's text, at most 1023 bytes.
    Status CallEntry(const std::string& name, const char* text1, const char* text2, int& result, std::string& answer,
                     int timeoutMs = -1);
    // int name(int*, int*)
    Status CallVersion(const std::string& name, int& result, int timeoutMs = -1);
    // int name(void)
    Status CallApiVersion(const std::string& name, int& result, int timeoutMs = -1);
    // name(char* out, int 1023): the answer as for CallEntry.
    Status CallDescription(const std::string& name, std::string& answer, int timeoutMs = -1);

private:
    bool StartLocked(std::string& error);
    void StopLocked();
    // Sends one request; false when the channel is gone.
    bool Send(uint8_t op, const std::string& name, const char* text1, const char* text2);
    bool WaitReadable(int timeoutMs);
    Status Fault();

    std::mutex lock;
    std::string library;
    int fd = -1;
    int pid = -1;
};

}  // namespace plugins
