#pragma once
// Real servers on 127.0.0.1 for the download and upload tests, started on a
// free port and stopped when the object ends. LoopbackHttp runs
// tests/support/loopback_http.py: "serve" serves the files of a folder;
// "silent" accepts connections and never answers. A server that outlives
// its test (killed) removes its folder, the served one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

// A test server process that prints its port as its first line: started
// with the argument vector, stopped (SIGTERM) when the object ends. It also
// ends, however this process ends (a test killed or interrupted): it holds
// the read end of a pipe whose write end only this object holds (see
// loopback_watch.py), and then removes `folder` (only a folder below the
// temporary folder).
class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<std::string> args, const std::string& folder = {})
    {
        int fds[2], watch[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        if (pipe2(watch, O_CLOEXEC) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "NMC_LOOPBACK_", 13) != 0)
                env.push_back(*e);
        env.push_back("NMC_LOOPBACK_WATCH_FD=" + std::to_string(kWatchFd));
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::weakly_canonical(std::filesystem::temp_directory_path(), ec);
        const std::filesystem::path own = std::filesystem::weakly_canonical(folder, ec);
        const std::filesystem::path below = own.lexically_relative(temp);
        if (!folder.empty() && !ec && !below.empty() && *below.begin() != ".." && below != ".")
            env.push_back("NMC_LOOPBACK_REMOVE=" + own.string());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, watch[0], kWatchFd);  // the one end it inherits
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        close(watch[0]);
        watchEnd = watch[1];
        if (FILE* f = fdopen(fds[0], "r")) {
            if (std::fscanf(f, "%d", &port) != 1)
                port = 0;
            std::fclose(f);
        } else {
            close(fds[0]);
        }
    }
    ~LoopbackServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (watchEnd >= 0)
            close(watchEnd);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool Ok() const { return pid > 0 && port > 0; }
    pid_t Pid() const { return pid; }
    int port = 0;

private:
    static constexpr int kWatchFd = 3;
    pid_t pid = -1;
    int watchEnd = -1;
};

class LoopbackHttp : public LoopbackServer {
public:
    // docroot empty: the silent server.
    explicit LoopbackHttp(const std::string& docroot = {}) : LoopbackServer(Args(docroot), docroot) {}

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

private:
    static std::vector<std::string> Args(const std::string& docroot)
    {
        const std::string script = std::string(NMC_SOURCE_DIR) + "/tests/support/loopback_http.py";
        std::vector<std::string> args = {"python3", script, docroot.empty() ? "silent" : "serve"};
        if (!docroot.empty())
            args.push_back(docroot);
        return args;
    }
};
