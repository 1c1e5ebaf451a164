#pragma once
// Facts about this machine on the network.
#include <string>

namespace plat {

// The first IPv4 address of a host name as dotted text; "" when it has none.
std::string ResolveHostToIpv4(const std::string& host);
// This machine's name; "" when it cannot be read.
std::string GetHostName();

}  // namespace plat
