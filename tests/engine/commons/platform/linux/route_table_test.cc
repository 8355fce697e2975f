/*
 * Checks how Linux routing tables are read from files and what is concluded from them. The readers
 * append the entries of an IPv4 and an IPv6 table to one vector, and that vector is the whole
 * input for choosing the primary interface, listing its gateways and computing reachability flags.
 * Since those steps take plain entries, the tests run on fixture tables and do not depend on the
 * host's own network.
 */
#include "engine/commons/platform/linux/route_table.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "engine/commons/net/reachability.h"
#include "gtest/gtest.h"
#include "tests/support/test_paths.h"

namespace kovra {
namespace commons {
namespace network {
namespace {

// Made by tests/fixtures/network/make_network_fixtures.sh: eth0 has
// 192.0.2.10/24 and 2001:db8:1::10/64 with default routes via 192.0.2.1
// (metric 0) and 2001:db8:1::1 (metric 1024); wlan0 has 198.51.100.7/24 and
// 2001:db8:2::7/64 with default routes via 198.51.100.1 (metric 600) and
// 2001:db8:2::1 (metric 2048), and 203.0.113.0/24 on its link. The v6only
// pair is the same without the IPv4 default routes.
std::string route_table_fixture(const char* name) {
  return std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/network/" + name;
}

// Both readers append to the same vector, so IPv4 entries come first and IPv6 entries follow.
// EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
std::vector<route_entry> load(const char* v4, const char* v6) {
  std::vector<route_entry> routes;
  EXPECT_TRUE(read_ipv4_routes(route_table_fixture(v4), routes));
  EXPECT_TRUE(read_ipv6_routes(route_table_fixture(v6), routes));
  return routes;
}

// Any numeric text, the all-zero addresses included.
ip::sockaddr_t address(const char* text) {
  ip::sockaddr_t a;
  // inet_pton returns 1 only when the text parsed, so IPv4 is tried first and IPv6 second. The
  // family is set after a successful parse.
  if (inet_pton(AF_INET, text, &a.sin.sin_addr) == 1) {
    a.sin.sin_family = AF_INET;
  } else if (inet_pton(AF_INET6, text, &a.sin6.sin6_addr) == 1) {
    a.sin6.sin6_family = AF_INET6;
  }
  return a;
}

TEST(RouteTableTest, ReadsBothTables) {
  std::vector<route_entry> v4;
  ASSERT_TRUE(read_ipv4_routes(route_table_fixture("route"), v4));
  ASSERT_EQ(5u, v4.size());
  EXPECT_EQ("eth0", v4[0].interface);
  EXPECT_EQ(0, v4[0].prefix_length);
  EXPECT_EQ("192.0.2.1", ip::address_text(v4[0].gateway));
  // A route through a gateway carries both flags; comparing the whole value also shows that no
  // other flag is set.
  EXPECT_EQ(kRouteUp | kRouteGateway, v4[0].flags);
  EXPECT_EQ(0u, v4[0].metric);
  EXPECT_EQ(600u, v4[1].metric);
  EXPECT_EQ("198.51.100.1", ip::address_text(v4[1].gateway));
  EXPECT_EQ("192.0.2.0", ip::address_text(v4[2].destination));
  EXPECT_EQ(24, v4[2].prefix_length);

  std::vector<route_entry> v6;
  ASSERT_TRUE(read_ipv6_routes(route_table_fixture("ipv6_route"), v6));
  ASSERT_EQ(12u, v6.size());
  EXPECT_EQ("2001:db8:1::", ip::address_text(v6[0].destination));
  EXPECT_EQ(64, v6[0].prefix_length);
  EXPECT_EQ("eth0", v6[4].interface);
  EXPECT_EQ("2001:db8:1::1", ip::address_text(v6[4].gateway));
  // 0x400 is 1024, the metric of eth0's IPv6 default route.
  EXPECT_EQ(0x400u, v6[4].metric);
  EXPECT_EQ("lo", v6[11].interface);
  // Tests the one bit and leaves the route's other flags open.
  EXPECT_TRUE(v6[11].flags & kRouteReject);
}

TEST(RouteTableTest, MissingFileIsReported) {
  std::vector<route_entry> routes;
  EXPECT_FALSE(read_ipv4_routes(route_table_fixture("no_such_file"), routes));
  EXPECT_FALSE(read_ipv6_routes(route_table_fixture("no_such_file"), routes));
  // A failed read adds nothing, and the functions below accept an empty table: no gateways and an
  // empty interface name.
  EXPECT_TRUE(routes.empty());
  EXPECT_TRUE(default_gateways(routes).empty());
  EXPECT_EQ("", primary_interface(routes));
}

// A bad line costs that line alone. Equal entry counts show that the good lines around it are
// still read and that no half-parsed entry gets in.
TEST(RouteTableTest, MalformedLinesAreSkipped) {
  std::vector<route_entry> clean = load("route", "ipv6_route");
  std::vector<route_entry> messy = load("route_malformed", "ipv6_route_malformed");
  ASSERT_EQ(clean.size(), messy.size());
  EXPECT_EQ(default_gateways(clean), default_gateways(messy));
}

TEST(RouteTableTest, DefaultGatewaysOfThePrimaryInterface) {
  struct {
    const char* v4;
    const char* v6;
    const char* primary;
    std::vector<std::string> gateways;
  } cases[] = {
      // The IPv4 default route with the lowest metric picks the interface;
      // wlan0's gateways are not listed.
      {"route", "ipv6_route", "eth0", {"192.0.2.1", "2001:db8:1::1"}},
      // Without an IPv4 default route the IPv6 one decides.
      {"route_v6only", "ipv6_route_v6only", "eth0", {"2001:db8:1::1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v4);
    std::vector<route_entry> routes = load(c.v4, c.v6);
    EXPECT_EQ(c.primary, primary_interface(routes));
    EXPECT_EQ(c.gateways, default_gateways(routes));
    // For these tables the optional second argument must not change the list.
    EXPECT_EQ(c.gateways, default_gateways(routes, true));
  }
}

TEST(RouteTableTest, ReachabilityFlags) {
  std::vector<route_entry> full = load("route", "ipv6_route");
  std::vector<route_entry> v6only = load("route_v6only", "ipv6_route_v6only");
  std::vector<route_entry> none;
  const uint32_t reachable = kReachabilityFlagReachable;
  const uint32_t direct = kReachabilityFlagReachable | kReachabilityFlagIsDirect;
  // One usable default route is enough for the internet to count as reachable, and it may be of
  // either family, as the v6only table shows.
  EXPECT_EQ(reachable, internet_reachability_flags(full));
  EXPECT_EQ(reachable, internet_reachability_flags(v6only));
  EXPECT_EQ(0u, internet_reachability_flags(none));
  struct {
    const char* text;
    uint32_t with_full, with_v6only, with_none;
  } cases[] = {
      {"192.0.2.77", direct, direct, 0},
      {"203.0.113.5", direct, direct, 0},
      {"198.18.0.1", reachable, 0, 0},
      {"169.254.0.0", reachable, 0, 0},
      {"127.0.0.1", direct, direct, direct},
      {"0.0.0.0", reachable, reachable, 0},
      {"::", reachable, reachable, 0},
      {"2001:db8:1::99", direct, direct, 0},
      {"2001:db8:9::1", reachable, reachable, 0},
      {"::1", direct, direct, direct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.with_full, address_reachability_flags(address(c.text), full));
    EXPECT_EQ(c.with_v6only, address_reachability_flags(address(c.text), v6only));
    EXPECT_EQ(c.with_none, address_reachability_flags(address(c.text), none));
  }
  // The local Wi-Fi target reached only through a gateway is not local.
  EXPECT_EQ(kNotReachable, KovraReachability::localWiFiStatusForFlags(
                               address_reachability_flags(address("169.254.0.0"), full)));
}

}  // namespace
}  // namespace network
}  // namespace commons
}  // namespace kovra
