#pragma once
// A benchmark's command run in a process of its own: its time, peak memory
// (the child's ru_maxrss, the kernel's VmHWM) and the first line it wrote.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct ChildFigures {
    double seconds = 0;
    double peakMb = 0;
    std::string firstLine;
    bool ok = false;  // exited with 0
};

// Runs `args` (args[0] looked up in PATH when it has no slash).
inline ChildFigures RunChild(std::vector<std::string> args)
{
    ChildFigures f;
    int out[2];
    if (pipe(out) != 0)
        return f;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(n));
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.peakMb = double(usage.ru_maxrss) / 1024.0;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    f.firstLine = text.substr(0, text.find('\n'));
    return f;
}

}  // namespace bench
