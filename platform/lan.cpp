#include "platform/lan.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

std::string PickPrivateIPv4(const std::vector<std::string>& candidates) {
  // Only these prefixes count, so a public or link-local address (or any
  // odd text) leaves the loopback fallback.
  static const char* const kPrefixes[] = {"192.168.", "10.", "172."};
  for (const auto& c : candidates)
    for (const char* prefix : kPrefixes)
      if (c.rfind(prefix, 0) == 0) return c;
  return "127.0.0.1";
}

std::string LanIPv4() {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* it = list; it; it = it->ifa_next) {
      if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
      if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
      char text[INET_ADDRSTRLEN];
      auto* sin = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
      if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) found.emplace_back(text);
    }
    ::freeifaddrs(list);
  }
  return PickPrivateIPv4(found);
}

}  // namespace platform
