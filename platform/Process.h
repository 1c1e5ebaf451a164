#pragma once
// The one launcher of outside programs: posix_spawn with an argument vector
// (never a shell string), and xdg-open for documents, folders and web
// addresses (http and https only).
#include <string>
#include <vector>

namespace plat {

struct SpawnOptions {
    std::string workingFolder;  // Windows form; empty: the current folder
    bool wait = false;          // wait for the end and give its exit code
    bool reap = true;           // not waiting: collect the ended child in the background
    // A program whose name ends in ".exe" runs through this (Wine); empty runs
    // it directly.
    std::string windowsRunner = "wine";
};

struct SpawnResult {
    bool started = false;
    int pid = -1;
    int exitCode = -1;  // when waited for; -1 when it ended by a signal
    std::string error;
};

// argv[0]: a Windows-form path of the program (mapped), or a bare name looked
// up in PATH. The other arguments are passed as they are.
SpawnResult Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
// Waits for a child not reaped in the background; timeoutMs < 0 waits for
// ever. False on time-out.
bool WaitForProcess(int pid, int* exitCode, int timeoutMs);
bool IsProcessRunning(int pid);

// Opens a document or folder (Windows form) with the desktop's program.
bool OpenDocument(const std::string& path, std::string* error = nullptr);
// Opens an http:// or https:// address in the browser; anything else is
// refused.
bool OpenUrl(const std::string& url, std::string* error = nullptr);
bool IsWebUrl(const std::string& url);

}  // namespace plat
