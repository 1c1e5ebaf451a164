/*
 * Reads the network list from the settings file and answers look-ups by index or name. Load
 * rebuilds the list under the spin lock; the look-ups and the copy constructor take no lock
 * themselves, so a thread that may run beside a Load has to hold GetLock() first. Each channel
 * stored is also passed with its network to the loadExclusionRules hook, when one is set.
 */
#include "model/Networks.h"

#include "foundation/Parsers.h"
#include "foundation/TextUtils.h"
#include "model/ModelHooks.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"

#include <stdexcept>

std::string CNetwork::GetChannel(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= channels.size())
        throw std::invalid_argument("channel index out of range");
    return channels[static_cast<std::size_t>(index)];
}

std::string CNetworks::GetNetworkName(int index) const
{
    if (index < 0)
        throw std::invalid_argument("network index out of range");
    if (static_cast<std::size_t>(index) >= networks.size())
        return {};
    return networks[static_cast<std::size_t>(index)]->name;
}

bool CNetwork::HasChannel(const std::string& channel) const
{
    for (const std::string& c : channels)
        if (IsSameTextNoCase(c, channel))
            return true;
    return false;
}

CNetworks::CNetworks(const CNetworks& other) : owner(other.owner)
{
    for (const auto& n : other.networks)
        networks.push_back(std::make_unique<CNetwork>(*n));
}

int CNetworks::Load(const std::string& settingsFile)
{
    if (!lock.TryLock())
        return int(networks.size());
    // Pointers handed out by GetNetwork end here, since the networks are destroyed and made anew.
    RemoveAll();
    IniDoc doc;
    doc.Load(settingsFile);
    std::string filters = owner ? owner->GetFiltersFolder() : std::string();
    for (int i = 0; i <= 9; ++i) {
        // Empty keys leave no gap: with only Network0 and Network3 set, they become indexes 0 and
        // 1.
        std::string value = doc.GetString("Channels", "Network" + std::to_string(i), {}, 1024);
        if (value.empty())
            continue;
        value += ';';
        CParseIt parts(value, ";");
        auto network = std::make_unique<CNetwork>(parts.GetCount() >= 1 ? parts.GetField(1).value : std::string());
        for (int f = 2; f < parts.GetCount(); ++f) {
            std::string channel = parts.GetField(f).value;
            if (channel.empty())
                continue;
            network->channels.push_back(channel);
            if (auto& load = GetModelHooks().loadExclusionRules)
                load(network->name, channel, filters);
        }
        networks.push_back(std::move(network));
    }
    lock.Leave();
    return int(networks.size());
}

bool CNetworks::HasChannel(const std::string& network, const std::string& channel) const
{
    // The first match decides, so channels under a second entry of the same name are not seen.
    for (const auto& n : networks)
        if (IsSameTextNoCase(n->name, network))
            return n->HasChannel(channel);
    return false;
}
