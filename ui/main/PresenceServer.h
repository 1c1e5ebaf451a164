#pragma once
// The presence service over wx IPC (a Unix socket named after the service in
// the user's runtime folder; a hash of the name when it would not fit).
#include <memory>
#include <string>

class PresenceServer;

// The socket path of a service name (server and clients alike): in
// XDG_RUNTIME_DIR, else /tmp; see PresenceSocketPathIn.
std::string PresenceSocketPath(const std::string& serviceName);
// Registers the service; null (and a "DDE Error" box) on failure.
PresenceServer* RegisterPresenceService(const std::string& serviceName);
void DestroyPresenceServer(PresenceServer* server);

struct PresenceServerDeleter {
    void operator()(PresenceServer* s) const { DestroyPresenceServer(s); }
};
