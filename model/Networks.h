#pragma once
// The IRC networks and their channels from section "Channels" of
// "NMC_Settings.ini" (keys "Network0".."Network9", "net;#a;#b").
#include <memory>
#include <string>
#include <vector>

#include "foundation/Locks.h"

class CNimbarCheckDoc;

class CNetwork {
public:
    explicit CNetwork(std::string name) : name(std::move(name)) {}
    CNetwork(const CNetwork&) = default;
    virtual ~CNetwork() = default;
    // Channel `index`; an index outside the list raises std::invalid_argument.
    std::string GetChannel(int index) const;
    // Trimmed, without case; two empty texts never match.
    bool HasChannel(const std::string& channel) const;
    std::string name;
    std::vector<std::string> channels;
};

class CNetworks {
public:
    explicit CNetworks(CNimbarCheckDoc* owner = nullptr) : owner(owner) {}
    // A copy for a dialog: every network copied, a free lock of its own.
    CNetworks(const CNetworks& other);
    CNetworks& operator=(const CNetworks&) = delete;
    virtual ~CNetworks() { RemoveAll(); }

    std::size_t GetCount() const { return networks.size(); }
    // Name of network `index`; "" past the end, a negative index raises
    // std::invalid_argument.
    std::string GetNetworkName(int index) const;
    const CNetwork* GetNetwork(std::size_t index) const { return networks.at(index).get(); }
    // Refills the list from the settings file; while another thread holds the
    // list, keeps it and returns its size.
    int Load(const std::string& settingsFile);
    // The first network of that name (without case): does it have the channel?
    bool HasChannel(const std::string& network, const std::string& channel) const;
    void RemoveAll() { networks.clear(); }
    // Readers on other threads TryLock and skip their work when refused.
    CThreadSpinLock& GetLock() { return lock; }

    CNimbarCheckDoc* owner = nullptr;
private:
    CThreadSpinLock lock;
    std::vector<std::unique_ptr<CNetwork>> networks;
};
