#include "platform/Host.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

std::string ResolveHostToIpv4(const std::string& host)
{
    if (host.empty())
        return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return {};
    std::string ip;
    for (addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
            ip = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                 std::to_string(b[3]);
            break;
        }
    }
    freeaddrinfo(result);
    return ip;
}

std::string GetHostName()
{
    char name[257] = {};
    if (gethostname(name, 256) != 0)
        return {};
    name[256] = '\0';
    return name;
}

}  // namespace plat
