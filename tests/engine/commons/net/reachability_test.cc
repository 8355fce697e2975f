/*
 * Checks how reachability flags become a status, first through the two static mapping functions,
 * then through an object whose getFlags is overridden so that no real network is asked. The last
 * test builds real targets with the factory functions and reads actual flags for loopback hosts.
 */
#include "engine/commons/net/reachability.h"

#include <arpa/inet.h>

#include "gtest/gtest.h"

namespace kovra {
namespace commons {
namespace network {
namespace {

// Bit 0x2 is needed for any status but kNotReachable. Adding 0x4 takes the status away unless 0x20
// or 0x8 is also set, and 0x10 cancels that exception: 0x6 | 0x20 is reachable, 0x6 | 0x20 | 0x10
// is not.
TEST(ReachabilityTest, NetworkStatusForFlags) {
  struct {
    uint32_t flags;
    int status;
  } cases[] = {
      {0x0, kNotReachable},
      {0x2, kReachableViaWiFi},
      {0x2 | 0x20000, kReachableViaWiFi},
      {0x6, kNotReachable},
      {0x6 | 0x20, kReachableViaWiFi},
      {0x6 | 0x8, kReachableViaWiFi},
      {0x6 | 0x20 | 0x10, kNotReachable},
      {0x4 | 0x20, kNotReachable},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.status, KovraReachability::networkStatusForFlags(c.flags)) << std::hex << c.flags;
}

// The local Wi-Fi mapping is stricter: it wants 0x2 and 0x20000 together, and either one alone
// gives kNotReachable.
TEST(ReachabilityTest, LocalWiFiStatusForFlags) {
  EXPECT_EQ(kNotReachable, KovraReachability::localWiFiStatusForFlags(0x2));
  EXPECT_EQ(kReachableViaWiFi, KovraReachability::localWiFiStatusForFlags(0x20002));
  EXPECT_EQ(kNotReachable, KovraReachability::localWiFiStatusForFlags(0x20000));
}

// A target whose flags the test sets, or that cannot read them.
class fixed_flags_reachability : public KovraReachability {
 public:
  fixed_flags_reachability(bool readable, uint32_t flags, bool local_wifi)
      : KovraReachability(target_kind::internet, ip::sockaddr_t(), std::string(), local_wifi),
        readable_(readable),
        flags_(flags) {}
  bool getFlags(uint32_t& flags) const override {
    // On failure the caller's flags stay as they were, so a status must rest on the return value
    // and not on the flags.
    if (readable_) flags = flags_;
    return readable_;
  }

 private:
  bool readable_;
  uint32_t flags_;
};

// The unreadable rows carry flags that would count as reachable if read, which proves that a
// failed read decides the result. Flags 0x2 give different statuses in two rows because local_wifi
// selects the stricter mapping.
TEST(ReachabilityTest, CurrentStatusAndConnectionRequired) {
  struct {
    const char* name;
    bool readable;
    uint32_t flags;
    bool local_wifi;
    int status;
    bool connection_required;
  } cases[] = {
      {"unreadable", false, 0x2, false, kNotReachable, false},
      {"unreadable local Wi-Fi", false, 0x20002, true, kNotReachable, false},
      {"reachable", true, 0x2, false, kReachableViaWiFi, false},
      {"reachable, not direct, local Wi-Fi", true, 0x2, true, kNotReachable, false},
      {"direct, local Wi-Fi", true, 0x20002, true, kReachableViaWiFi, false},
      {"connection required", true, 0x6, false, kNotReachable, true},
  };
  for (const auto& c : cases) {
    fixed_flags_reachability r(c.readable, c.flags, c.local_wifi);
    EXPECT_EQ(c.status, r.currentReachabilityStatus()) << c.name;
    EXPECT_EQ(c.connection_required, r.connectionRequired()) << c.name;
  }
}

TEST(ReachabilityTest, Targets) {
  auto internet = KovraReachability::reachabilityForInternetConnection();
  ASSERT_TRUE(internet);
  EXPECT_EQ(KovraReachability::target_kind::internet, internet->kind());
  EXPECT_TRUE(internet->address().is_ipv4());
  EXPECT_EQ(16u, internet->address().length());
  // The internet target is the IPv4 wildcard address, all zero bits.
  EXPECT_EQ(0u, internet->address().sin.sin_addr.s_addr);
  EXPECT_FALSE(internet->alwaysReturnLocalWiFiStatus());

  auto wifi = KovraReachability::reachabilityForLocalWiFi();
  ASSERT_TRUE(wifi);
  EXPECT_TRUE(wifi->alwaysReturnLocalWiFiStatus());
  // The IPv4 link-local network, converted because s_addr is kept in network byte order.
  EXPECT_EQ(htonl(0xA9FE0000u), wifi->address().sin.sin_addr.s_addr);

  // An unset address or an empty host name yields a null target, so callers must test the result
  // before using it.
  EXPECT_FALSE(KovraReachability::reachabilityWithAddress(ip::sockaddr_t()));
  EXPECT_TRUE(KovraReachability::reachabilityWithAddress(ip::to_address("127.0.0.1", 0)));
  EXPECT_FALSE(KovraReachability::reachabilityWithHostName(""));

  // Loopback targets are always reachable and direct, whatever the routes.
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
    auto r = KovraReachability::reachabilityWithHostName(host);
    ASSERT_TRUE(r);
    uint32_t flags = 0;
    ASSERT_TRUE(r->getFlags(flags)) << host;
    EXPECT_EQ(kReachabilityFlagReachable | kReachabilityFlagIsDirect, flags) << host;
  }
}

}  // namespace
}  // namespace network
}  // namespace commons
}  // namespace kovra
