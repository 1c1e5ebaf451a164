#pragma once
// Real servers on 127.0.0.1 for the download and upload tests, started on a
// free port and stopped when the object ends. LoopbackHttp runs
// tests/support/loopback_http.py: "serve" serves the files of a folder;
// "silent" accepts connections and never answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

// A test server process that prints its port as its first line: started
// with the argument vector, stopped (SIGTERM) when the object ends.
class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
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
    ~LoopbackServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool Ok() const { return pid > 0 && port > 0; }
    int port = 0;

private:
    pid_t pid = -1;
};

class LoopbackHttp : public LoopbackServer {
public:
    // docroot empty: the silent server.
    explicit LoopbackHttp(const std::string& docroot = {}) : LoopbackServer(Args(docroot)) {}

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
