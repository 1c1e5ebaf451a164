#pragma once
// Facts about this machine on the network.
#include <string>
#include <vector>

namespace plat {

// The first IPv4 address of a host name as dotted text; "" when it has none.
std::string ResolveHostToIpv4(const std::string& host);
// This machine's name; "" when it cannot be read.
std::string GetHostName();
// Every IPv4 address of a host name as dotted text, each once, in the
// resolver's order; empty when the name does not resolve.
std::vector<std::string> ResolveHostToIpv4All(const std::string& host);

// The running kernel: its release numbers ("6.1.0-18-amd64" gives 6, 1, 0),
// the release text and the machine name ("x86_64"). False when the kernel
// cannot be asked.
struct KernelRelease {
    unsigned major = 0, minor = 0, patch = 0;
    std::string release, machine;
};
bool ReadKernelRelease(KernelRelease& out);
// The distribution's name as /etc/os-release gives it (PRETTY_NAME, else
// NAME and VERSION); "" when there is none.
std::string ReadDistributionName();

}  // namespace plat
