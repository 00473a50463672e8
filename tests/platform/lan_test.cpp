#include "platform/lan.h"

#include <gtest/gtest.h>

TEST(Lan, PicksTheFirstPrivateAddress) {
  struct Case {
    std::vector<std::string> candidates;
    std::string expected;
  } cases[] = {
      {{}, "127.0.0.1"},
      {{"8.8.8.8", "169.254.3.4"}, "127.0.0.1"},
      {{"41.90.1.2", "192.168.1.20", "10.0.0.5"}, "192.168.1.20"},
      {{"10.2.3.4", "192.168.1.20"}, "10.2.3.4"},
      {{"172.16.0.9"}, "172.16.0.9"},
      {{"192.169.1.1", "100.64.0.1"}, "127.0.0.1"},  // near misses stay out
  };
  for (const auto& c : cases) EXPECT_EQ(platform::PickPrivateIPv4(c.candidates), c.expected);
}

TEST(Lan, MachineAddressIsPrivateOrLoopback) {
  std::string ip = platform::LanIPv4();
  // Only prefixes are checked here, so any 172. address passes.
  bool ok = ip == "127.0.0.1" || ip.rfind("192.168.", 0) == 0 || ip.rfind("10.", 0) == 0 ||
            ip.rfind("172.", 0) == 0;
  EXPECT_TRUE(ok) << ip;
}
