#pragma once
// A real HTTP server on 127.0.0.1 for the download tests: the Python script
// tests/support/loopback_http.py, started on a free port and stopped when the
// object ends. "serve" serves the files of a folder; "silent" accepts
// connections and never answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

class LoopbackHttp {
public:
    // docroot empty: the silent server.
    explicit LoopbackHttp(const std::string& docroot = {})
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string script = std::string(NMC_SOURCE_DIR) + "/tests/support/loopback_http.py";
        std::vector<std::string> args = {"python3", script, docroot.empty() ? "silent" : "serve"};
        if (!docroot.empty())
            args.push_back(docroot);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (FILE* f = fdopen(fds[0], "r")) {
            if (std::fscanf(f, "%d", &port) != 1)
                port = 0;
            std::fclose(f);
        } else {
            close(fds[0]);
        }
    }
    ~LoopbackHttp()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    bool Ok() const { return pid > 0 && port > 0; }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    int port = 0;

private:
    pid_t pid = -1;
};
