/*
 * Asks the C library, the kernel and the os-release file for facts about host names and this
 * machine, and returns them as plain text or numbers. The functions share no state and need no
 * order of calls. Failure shows only as empty text, an empty list or false, without a reason. Both
 * resolver functions read the address byte by byte: it lies in network order, so the first byte is
 * the first number of the dotted text.
 */
#include "platform/Host.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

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
    // The call is told one byte less than the array holds, since a name cut to fit may come
    // without its terminator.
    char name[257] = {};
    if (gethostname(name, 256) != 0)
        return {};
    name[256] = '\0';
    return name;
}

std::vector<std::string> ResolveHostToIpv4All(const std::string& host)
{
    std::vector<std::string> out;
    if (host.empty())
        return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list one address once per type; the search of the
    // list below drops repeats that remain.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return out;
    for (addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
        const std::string ip = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                               std::to_string(b[3]);
        if (std::find(out.begin(), out.end(), ip) == out.end())
            out.push_back(ip);
    }
    freeaddrinfo(result);
    return out;
}

bool ReadKernelRelease(KernelRelease& out)
{
    // Cleared first, so a failed call leaves zeros and empty text, not an earlier answer.
    out = {};
    utsname u{};
    if (uname(&u) != 0)
        return false;
    out.release = u.release;
    out.machine = u.machine;
    // The leading "major.minor.patch" digits; anything after them is left.
    const char* p = u.release;
    unsigned* parts[] = {&out.major, &out.minor, &out.patch};
    for (unsigned* part : parts) {
        // strtoul would skip blanks and take a sign, so a digit is required first.
        // "6.1.0-18-amd64" gives 6, 1 and 0; "6.1-rc1" stops at the "-" and leaves patch 0.
        if (*p < '0' || *p > '9')
            break;
        char* end = nullptr;
        *part = static_cast<unsigned>(std::strtoul(p, &end, 10));
        p = end;
        if (*p != '.')
            break;
        ++p;
    }
    return true;
}

std::string ReadDistributionName()
{
    std::ifstream in("/etc/os-release");
    if (!in)
        in.open("/usr/lib/os-release");
    std::string line, pretty, name, version;
    // Strips one pair of matching quotes; backslash escapes inside stay as written.
    auto value = [](const std::string& l, size_t eq) {
        std::string v = l.substr(eq + 1);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // A line such as "#NAME=x" gives the key "#NAME" and matches nothing; a key given twice
        // keeps its last value.
        const std::string key = line.substr(0, eq);
        if (key == "PRETTY_NAME")
            pretty = value(line, eq);
        else if (key == "NAME")
            name = value(line, eq);
        else if (key == "VERSION")
            version = value(line, eq);
    }
    if (!pretty.empty())
        return pretty;
    return version.empty() ? name : name + " " + version;
}

}  // namespace plat
