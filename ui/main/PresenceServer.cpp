/*
 * Listens on a socket and lets DdeAnswer decide whether an execute or poke succeeds; requests get
 * no data and advise loops are refused. RegisterPresenceService hands the server to its caller as
 * a raw pointer, which DestroyPresenceServer must end. The path is kept in the server so that the
 * socket file can be removed afterwards.
 */
#include "ui/main/PresenceServer.h"

#include "links/DdePresence.h"
#include "ui/main/WxBridge.h"

#include <cstdlib>
#include <list>
#include <filesystem>
#include <wx/ipc.h>

namespace {

class PresenceConnection : public wxConnection {
public:
    bool OnExec(const wxString&, const wxString&) override { return DdeAnswer(DdeTransaction::Execute) != 0; }
    const void* OnRequest(const wxString&, const wxString&, size_t* size, wxIPCFormat) override {
        if (size) *size = 0;
        return nullptr;  // no data
    }
    bool OnPoke(const wxString&, const wxString&, const void*, size_t, wxIPCFormat) override {
        return DdeAnswer(DdeTransaction::Poke) != 0;
    }
    bool OnStartAdvise(const wxString&, const wxString&) override { return false; }
    bool OnStopAdvise(const wxString&, const wxString&) override { return false; }
};

}  // namespace

class PresenceServer : public wxServer {
public:
    wxConnectionBase* OnAcceptConnection(const wxString&) override { return new PresenceConnection; }
    std::string path;
};

std::string PresenceSocketPath(const std::string& serviceName) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return PresenceSocketPathIn((dir && *dir) ? dir : "/tmp", serviceName);
}

PresenceServer* RegisterPresenceService(const std::string& serviceName) {
    auto server = std::make_unique<PresenceServer>();
    server->path = PresenceSocketPath(serviceName);
    if (!server->Create(wxString::FromUTF8(server->path))) {
        // The unique_ptr still owns the server here and frees it on return.
        GetWxBridge().MessageBox(DdeErrorText(0x4009), "DDE Error", MB_OK | MB_ICONINFORMATION);
        return nullptr;
    }
    return server.release();
}

void DestroyPresenceServer(PresenceServer* server) {
    if (!server) return;
    // Copied first, as the delete destroys the member.
    const std::string path = server->path;
    delete server;  // ends every conversation
    // With an error code, remove does not throw when the file cannot be removed.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}
