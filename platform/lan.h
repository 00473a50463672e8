// This computer's address on the local network.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The first candidate that starts with "192.168.", "10." or "172.", or
// "127.0.0.1" when none does. Pure; the order of `candidates` decides.
std::string PickPrivateIPv4(const std::vector<std::string>& candidates);

// The IPv4 addresses of the interfaces that are up (getifaddrs order),
// run through PickPrivateIPv4.
std::string LanIPv4();

}  // namespace platform
