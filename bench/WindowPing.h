#pragma once
// Measuring how the real program's window answers: the program started under
// Xvfb and openbox in a process group of its own, and pings through its
// presence service (answered on the window thread, as a user's click would
// be), each timed from its sending to its answer.
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <wx/ipc.h>

#include "bench/ProgramStart.h"

namespace benchping {

struct Ping {
    long long sent = 0, answered = 0;
};

// A conversation that outlives the program's end: wx would delete it itself
// when the other side goes.
class PingConnection : public wxConnection {
public:
    bool OnDisconnect() override {
        gone = true;
        return true;
    }
    bool gone = false;
};

class PingClient : public wxClient {
public:
    wxConnectionBase* OnMakeConnection() override { return new PingConnection; }
};

// The conversation with the program's presence service, made once its
// socket is there; null until then.
inline void ConnectOnceThere(const std::string& socket, std::unique_ptr<PingClient>& client,
                             std::unique_ptr<PingConnection>& conn) {
    if (conn || !std::filesystem::exists(socket)) return;
    client = std::make_unique<PingClient>();
    conn.reset(static_cast<PingConnection*>(client->MakeConnection("localhost", wxString::FromUTF8(socket), "ping")));
}

// One ping, answered or not.
inline Ping PingOnce(PingConnection& conn) {
    Ping p;
    p.sent = benchstart::Now();
    size_t size = 0;
    conn.Request("ping", &size);
    p.answered = benchstart::Now();
    return p;
}

// `program` on `irc` under Xvfb and openbox, in a process group of its own
// (killed whole with kill(-pid)); -1 when it cannot start.
inline pid_t StartUnderOpenbox(const std::filesystem::path& program, const std::filesystem::path& irc,
                               std::vector<std::string> env) {
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", "-c",
                                     "openbox >/dev/null 2>&1 & sleep 1; exec \"$0\" \"$@\"", program.string(),
                                     irc.string()};
    std::vector<char*> av = benchstart::Pointers(args), ev = benchstart::Pointers(env);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid;
    const bool started = posix_spawnp(&pid, av[0], nullptr, &attr, av.data(), ev.data()) == 0;
    posix_spawnattr_destroy(&attr);
    return started ? pid : -1;
}

// The spans the script's "timed" steps wrote: name, start and end (ns).
inline std::map<std::string, std::pair<long long, long long>> ReadSpans(const std::filesystem::path& times) {
    std::map<std::string, std::pair<long long, long long>> spans;
    std::ifstream in(times);
    std::string name;
    long long a = 0, b = 0;
    while (in >> name >> a >> b) spans[name] = {a, b};
    return spans;
}

}  // namespace benchping
