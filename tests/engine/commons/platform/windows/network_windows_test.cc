// The base library's Windows network layer: the conversions on records of
// the test's own, then the system's answers under wine in the network
// namespace run_in_netns.sh sets up.
#include "engine/commons/platform/windows/network_windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/commons/net/network_info.h"
#include "engine/commons/net/network_link_kind.h"
#include "engine/commons/net/reachability.h"
#include "gtest/gtest.h"

namespace kovra {
namespace commons {
namespace network {
namespace {

// Any address text, the all-zero ones included (ip::to_address refuses
// "0.0.0.0").
ip::sockaddr_t address(const char* text) {
  // The same two-step parse as for any numeric address: IPv4 first, then IPv6, with the family set
  // once the text is accepted.
  ip::sockaddr_t a;
  if (inet_pton(AF_INET, text, &a.sin.sin_addr) == 1) {
    a.sin.sin_family = AF_INET;
  } else if (inet_pton(AF_INET6, text, &a.sin6.sin6_addr) == 1) {
    a.sin6.sin6_family = AF_INET6;
  }
  return a;
}

// Adapter records as GetAdaptersAddresses hands them out, linked by the
// test; every record stays where it is made.
class adapter_fixture {
 public:
  // Appends an adapter and links it behind the previous one. The name is stored as a pointer, not
  // copied, so callers must pass text that outlives the fixture, such as a literal.
  IP_ADAPTER_ADDRESSES* add(const wchar_t* name, IFTYPE type, uint64_t luid, bool up = true) {
    adapters_.emplace_back();
    IP_ADAPTER_ADDRESSES& a = adapters_.back();
    // Zeroing makes Next and the address lists null, and those nulls are what ends each walk along
    // the records.
    std::memset(&a, 0, sizeof(a));
    a.FriendlyName = const_cast<wchar_t*>(name);
    a.IfType = type;
    a.Luid.Value = luid;
    a.OperStatus = up ? IfOperStatusUp : IfOperStatusDown;
    // The new record is already in the deque, so the one before it is at size() - 2. The first
    // adapter has no predecessor to link.
    if (adapters_.size() > 1) adapters_[adapters_.size() - 2].Next = &a;
    return &a;
  }
  // Walks to the end of the adapter's list and adds there, so addresses keep the order of the
  // calls; the tests compare ordered lists.
  void unicast(IP_ADAPTER_ADDRESSES* a, const char* text) {
    unicasts_.emplace_back();
    IP_ADAPTER_UNICAST_ADDRESS& u = unicasts_.back();
    std::memset(&u, 0, sizeof(u));
    u.Address = socket_address(text);
    IP_ADAPTER_UNICAST_ADDRESS** tail = &a->FirstUnicastAddress;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = &u;
  }
  void dns(IP_ADAPTER_ADDRESSES* a, const char* text) {
    servers_.emplace_back();
    IP_ADAPTER_DNS_SERVER_ADDRESS& d = servers_.back();
    std::memset(&d, 0, sizeof(d));
    d.Address = socket_address(text);
    IP_ADAPTER_DNS_SERVER_ADDRESS** tail = &a->FirstDnsServerAddress;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = &d;
  }
  // An empty fixture gives null, the same as an empty adapter list.
  const IP_ADAPTER_ADDRESSES* first() const { return adapters_.empty() ? nullptr : &adapters_[0]; }

 private:
  // A SOCKET_ADDRESS holds a pointer and a length, not the address itself, so the address is kept
  // in addresses_ for as long as the fixture lives.
  SOCKET_ADDRESS socket_address(const char* text) {
    addresses_.emplace_back();
    ip::sockaddr_t& address = addresses_.back();
    // The full name is needed because the local variable hides the function of the same name.
    address = kovra::commons::network::address(text);
    SOCKET_ADDRESS out;
    out.lpSockaddr = address.get();
    out.iSockaddrLength = address.length();
    return out;
  }
  // Deques, because emplace_back on a deque leaves existing elements where they are. In a vector,
  // growth would move the records and break the pointers between them.
  std::deque<IP_ADAPTER_ADDRESSES> adapters_;
  std::deque<IP_ADAPTER_UNICAST_ADDRESS> unicasts_;
  std::deque<IP_ADAPTER_DNS_SERVER_ADDRESS> servers_;
  std::deque<ip::sockaddr_t> addresses_;
};

// A loopback adapter, wired Ethernet, Wi-Fi, a tunnel and an Ethernet
// adapter that is down.
struct host_fixture {
  // Must not be copied: the records in a copy would still point into the original. The helpers
  // below take the fixture by reference.
  adapter_fixture f;
  host_fixture() {
    auto* lo = f.add(L"Loopback Pseudo-Interface 1", IF_TYPE_SOFTWARE_LOOPBACK, 1);
    f.unicast(lo, "127.0.0.1");
    f.unicast(lo, "::1");
    f.dns(lo, "127.0.0.9");
    auto* eth = f.add(L"Ethernet", IF_TYPE_ETHERNET_CSMACD, 2);
    f.unicast(eth, "192.0.2.10");
    f.unicast(eth, "2001:db8:1::10");
    f.dns(eth, "192.0.2.53");
    // These two are well-known site-local placeholders that Windows lists when no IPv6 DNS server
    // is configured. The DNS test expects them to be left out.
    f.dns(eth, "fec0:0:0:ffff::1");
    f.dns(eth, "fec0:0:0:ffff::2");
    f.dns(eth, "2001:db8:1::53");
    auto* wifi = f.add(L"Wi-Fi \u00e9", IF_TYPE_IEEE80211, 3);
    f.unicast(wifi, "198.51.100.7");
    f.dns(wifi, "192.0.2.53");  // the same server twice counts once
    f.dns(wifi, "198.51.100.53");
    auto* tunnel = f.add(L"VPN", IF_TYPE_PROP_VIRTUAL, 4);
    f.unicast(tunnel, "10.8.0.2");
    f.dns(tunnel, "10.8.0.1");
    // This adapter is down. Its DNS server and its default route must not be used, though its
    // address is still listed.
    auto* down = f.add(L"Ethernet 2", IF_TYPE_ETHERNET_CSMACD, 5, false);
    f.unicast(down, "169.254.3.4");
    f.dns(down, "192.0.2.99");
  }
};

TEST(NetworkWindows, AdaptersGiveNamesKindsAndLoopback) {
  host_fixture host;
  auto adapters = adapters_of(host.f.first());
  // The result is looked up by LUID, not by position, so the indexes here run from 1 to 5 as given
  // in host_fixture.
  ASSERT_EQ(5u, adapters.size());
  EXPECT_EQ("Loopback Pseudo-Interface 1", adapters[1].name);
  EXPECT_TRUE(adapters[1].loopback);
  EXPECT_EQ(link_kind::unknown, adapters[1].kind);
  EXPECT_EQ(link_kind::wired, adapters[2].kind);
  EXPECT_EQ("Wi-Fi \xc3\xa9", adapters[3].name);  // UTF-8
  EXPECT_EQ(link_kind::wireless, adapters[3].kind);
  // The tunnel has its own interface type but counts as wired.
  EXPECT_EQ(link_kind::wired, adapters[4].kind);
  EXPECT_TRUE(adapters[4].up);
  EXPECT_FALSE(adapters[5].up);
}

TEST(NetworkWindows, LocalAddressesByNetworkType) {
  host_fixture host;
  auto list = interface_addresses_of(host.f.first());
  // Two loopback, two Ethernet and one each for Wi-Fi, the tunnel and the adapter that is down: 2
  // + 2 + 3 = 7. Loopback entries are marked here and dropped later by select_local_addresses.
  ASSERT_EQ(7u, list.size());
  EXPECT_TRUE(list[0].loopback);
  struct row {
    int32_t type;
    std::vector<std::string> expected;
  } rows[] = {
      {NETWORK_UNKNOWN, {"192.0.2.10", "2001:db8:1::10", "198.51.100.7", "10.8.0.2", "169.254.3.4"}},
      {NETWORK_WIFI, {"192.0.2.10", "2001:db8:1::10", "198.51.100.7", "169.254.3.4"}},
      {NETWORK_LAN, {"10.8.0.2"}},
  };
  for (const auto& r : rows) EXPECT_EQ(r.expected, select_local_addresses(list, r.type)) << r.type;
}

TEST(NetworkWindows, DnsServersOfAdaptersThatAreUp) {
  host_fixture host;
  EXPECT_EQ((std::vector<std::string>{"192.0.2.53", "198.51.100.53", "10.8.0.1"}),
            dns_servers_of(host.f.first(), true));
  EXPECT_EQ((std::vector<std::string>{"2001:db8:1::53"}), dns_servers_of(host.f.first(), false));
  EXPECT_TRUE(dns_servers_of(nullptr, true).empty());
}

// Builds a forward-table row by hand. The metric is the route's own part; route_of adds the
// adapter's metric for the same address family.
MIB_IPFORWARD_ROW2 route_row(uint64_t luid, const char* destination, int prefix,
                             const char* next_hop, ULONG metric) {
  MIB_IPFORWARD_ROW2 row;
  std::memset(&row, 0, sizeof(row));
  row.InterfaceLuid.Value = luid;
  ip::sockaddr_t d = address(destination);
  ip::sockaddr_t n = address(next_hop);
  // Copies just the length that fits the address family, since the target is a union of the IPv4
  // and IPv6 socket address forms.
  std::memcpy(&row.DestinationPrefix.Prefix, &d, d.length());
  row.DestinationPrefix.PrefixLength = static_cast<UINT8>(prefix);
  std::memcpy(&row.NextHop, &n, n.length());
  row.Metric = metric;
  return row;
}

std::vector<route_entry> fixture_routes(const host_fixture& host) {
  auto adapters = adapters_of(host.f.first());
  // Interface metrics are set by hand here. Both IPv4 default routes have a row metric of 0, so
  // these values decide between them: 25 for Ethernet against 50 for Wi-Fi.
  adapters[2].ipv4_metric = 25;
  adapters[2].ipv6_metric = 25;
  adapters[3].ipv4_metric = 50;
  std::vector<MIB_IPFORWARD_ROW2> rows = {
      route_row(1, "127.0.0.0", 8, "0.0.0.0", 256),
      route_row(1, "0.0.0.0", 0, "0.0.0.0", 0),  // never the primary
      route_row(3, "0.0.0.0", 0, "198.51.100.1", 0),
      route_row(2, "0.0.0.0", 0, "192.0.2.1", 0),
      route_row(2, "192.0.2.0", 24, "0.0.0.0", 256),
      route_row(2, "::", 0, "2001:db8:1::1", 0),
      route_row(5, "0.0.0.0", 0, "169.254.0.1", 0),  // adapter down
      route_row(99, "0.0.0.0", 0, "10.0.0.1", 0),    // no such adapter
  };
  std::vector<route_entry> routes;
  for (const auto& row : rows) {
    route_entry route;
    // Rows that route_of refuses are skipped and the rest keep their order, which the tests rely
    // on when they index the result.
    if (route_of(row, adapters, route)) routes.push_back(route);
  }
  return routes;
}

TEST(NetworkWindows, RoutesOfTheForwardTable) {
  host_fixture host;
  auto routes = fixture_routes(host);
  // Eight rows go in and seven come out: LUID 99 matches no adapter. The route of the adapter that
  // is down is kept, but without kRouteUp.
  ASSERT_EQ(7u, routes.size());
  EXPECT_TRUE(routes[0].loopback);
  EXPECT_EQ(8, routes[0].prefix_length);
  EXPECT_EQ(kRouteUp, routes[0].flags);
  EXPECT_TRUE(routes[1].loopback);
  // This route has the lowest total metric, 0, so without the loopback rule it would win over the
  // real default routes.
  EXPECT_FALSE(is_usable_default_route(routes[1]));
  EXPECT_EQ(kRouteUp | kRouteGateway, routes[3].flags);
  EXPECT_EQ(25u, routes[3].metric);  // the row's plus the adapter's
  EXPECT_EQ("Ethernet", routes[3].interface);
  // Row metric 0 plus the Wi-Fi adapter's 50.
  EXPECT_EQ(50u, routes[2].metric);
  EXPECT_EQ(kRouteUp, routes[4].flags);  // on the link: no gateway
  EXPECT_EQ(AF_INET6, routes[5].gateway.family());
  EXPECT_EQ(kRouteGateway, routes[6].flags);  // its adapter is down
  EXPECT_FALSE(is_usable_default_route(routes[6]));
}

TEST(NetworkWindows, PrimaryInterfaceGatewaysAndReachability) {
  host_fixture host;
  auto routes = fixture_routes(host);
  // Ethernet wins with 25 against 50 although the Wi-Fi row comes first, so the metric decides and
  // not the table order.
  EXPECT_EQ("Ethernet", primary_interface(routes));
  EXPECT_EQ((std::vector<std::string>{"192.0.2.1", "2001:db8:1::1"}), default_gateways(routes));
  EXPECT_EQ(kReachabilityFlagReachable, internet_reachability_flags(routes));
  EXPECT_EQ(kReachabilityFlagReachable | kReachabilityFlagIsDirect,
            address_reachability_flags(address("192.0.2.77"), routes));
  // Only the loopback adapter left: no internet.
  std::vector<route_entry> loopback_only(routes.begin(), routes.begin() + 2);
  // The two remaining routes include a default route, but it is on loopback, so there is no
  // primary interface.
  EXPECT_EQ("", primary_interface(loopback_only));
  EXPECT_EQ(0u, internet_reachability_flags(loopback_only));
}

TEST(NetworkWindows, RowsOfNoFamilyAreRefused) {
  host_fixture host;
  auto adapters = adapters_of(host.f.first());
  MIB_IPFORWARD_ROW2 row;
  // Zeroing leaves the address family at 0, AF_UNSPEC, which is neither IPv4 nor IPv6.
  std::memset(&row, 0, sizeof(row));
  // An adapter that does exist, so the refusal can come only from the family and not from an
  // unknown LUID.
  row.InterfaceLuid.Value = 2;
  route_entry route;
  EXPECT_FALSE(route_of(row, adapters, route));
}

// The system's answers in the namespace of run_in_netns.sh.
class NetworkWindowsSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so on other machines these tests are
    // reported as skipped, not failed.
    if (std::getenv("KOVRA_NETNS_FIXTURE") == nullptr)
      GTEST_SKIP() << "needs the namespace of run_in_netns.sh";
  }
};

TEST_F(NetworkWindowsSystem, LocalAddressesAndLinkKind) {
  auto all = local_addresses(NETWORK_UNKNOWN);
  // Looks for single addresses instead of comparing the whole list, so further addresses in the
  // namespace do no harm.
  EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "10.77.0.2"));
  EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "2001:db8:77::2"));
  EXPECT_EQ(all.end(), std::find(all.begin(), all.end(), "127.0.0.1"));
  std::string primary;
  EXPECT_EQ(link_kind::wired, primary_link_kind(&primary));
  EXPECT_FALSE(primary.empty());
  // A name that matches no adapter gives unknown rather than an error.
  EXPECT_EQ(link_kind::unknown, interface_link_kind("no such adapter"));
}

TEST_F(NetworkWindowsSystem, DefaultGatewayAndReachability) {
  EXPECT_EQ((std::vector<std::string>{"10.77.0.1"}), get_default_gateway_list());
  auto internet = KovraReachability::reachabilityForInternetConnection();
  uint32_t flags = 0;
  ASSERT_TRUE(internet->getFlags(flags));
  EXPECT_EQ(kReachabilityFlagReachable, flags);
  // The status has no separate value for cable: a link that is reachable and wired, as the test
  // above finds it, is reported as Wi-Fi.
  EXPECT_EQ(kReachableViaWiFi, internet->currentReachabilityStatus());
  // A numeric address in place of a host name. It is on the adapter's own network, so the direct
  // flag is expected in addition to reachable.
  auto local = KovraReachability::reachabilityWithHostName("10.77.0.9");
  ASSERT_TRUE(local->getFlags(flags));
  EXPECT_EQ(kReachabilityFlagReachable | kReachabilityFlagIsDirect, flags);
}

TEST_F(NetworkWindowsSystem, DnsServersFromTheResolver) {
  // The order matters as well: the servers must come back in the order in which they are
  // configured.
  EXPECT_EQ((std::vector<std::string>{"10.77.0.53", "10.77.0.54"}), get_dns_list(true));
  network_info_t info;
  ASSERT_TRUE(get_network_info(info));
  EXPECT_EQ("10.77.0.2", info.local_ip4);
  EXPECT_EQ("10.77.0.1", info.gateway_ip4);
}

}  // namespace
}  // namespace network
}  // namespace commons
}  // namespace kovra
