#include "engine/commons/net/network_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"
#include "engine/commons/platform/linux/network_info_linux.h"
#include "engine/commons/platform/linux/resolv_conf.h"
#include "engine/commons/platform/linux/route_table.h"
#include "engine/commons/net/reachability.h"
#include "gtest/gtest.h"

namespace kovra {
namespace commons {
namespace network {
namespace {

using texts = std::vector<std::string>;

TEST(NetworkInfoTest, DefaultRecord) {
  network_info_t info;
  EXPECT_EQ(-1, info.network_type);
  EXPECT_EQ(0, info.network_subtype);
  EXPECT_EQ(0, info.level);
  EXPECT_TRUE(info.local_ip4.empty());
  EXPECT_TRUE(info.local_ip6_list.empty());
  EXPECT_TRUE(info.dns_list.empty());
  EXPECT_FALSE(info.ipv4_supported());
  EXPECT_FALSE(info.ipv6_only());

  info.local_ip4 = "192.0.2.1";
  info.dns_list = {"192.0.2.53"};
  info.network_type = NETWORK_WIFI;
  network_info_t moved;
  moved = std::move(info);
  EXPECT_EQ("192.0.2.1", moved.local_ip4);
  EXPECT_EQ(texts{"192.0.2.53"}, moved.dns_list);
  EXPECT_EQ(NETWORK_WIFI, moved.network_type);
}

TEST(NetworkInfoTest, Ipv4Supported) {
  struct {
    const char* local;
    const char* gateway;
    bool supported;
  } cases[] = {
      {"192.168.1.5", "192.168.1.1", true}, {"192.168.1.5", "", false},
      {"10.0.0.7", "", false},              {"10.0.0.7", "10.0.0.1", true},
      {"10.1.2.3", "", true},               {"172.16.20.5", "", true},
      {"172.16.5.1", "", false},            {"172.16.5.1", "172.16.5.254", true},
      {"169.254.3.4", "169.254.0.1", false}, {"127.0.0.1", "", false},
      {"8.8.8.8", "", true},                {"", "", false},
      {"0.0.0.0", "", false},               {"2001:db8::5", "", false},
  };
  for (const auto& c : cases) {
    network_info_t info;
    info.local_ip4 = c.local;
    info.gateway_ip4 = c.gateway;
    EXPECT_EQ(c.supported, info.ipv4_supported()) << c.local << " gw '" << c.gateway << "'";
  }
}

TEST(NetworkInfoTest, Ipv6Only) {
  struct {
    const char* name;
    const char* local4;
    const char* gateway4;
    const char* local6;
    const char* gateway6;
    int type;
    bool v6only;
  } cases[] = {
      {"global IPv6 on Wi-Fi", "", "", "2001:db8::5", "", NETWORK_WIFI, true},
      {"global IPv6 on wired LAN", "", "", "2001:db8::5", "", NETWORK_LAN, true},
      {"link-local IPv6 only", "", "", "fe80::1", "", NETWORK_WIFI, false},
      {"unusable private IPv4, no IPv6 gateway", "192.168.1.5", "", "2001:db8::5", "",
       NETWORK_WIFI, false},
      {"unusable private IPv4 with IPv6 gateway", "192.168.1.5", "", "2001:db8::5", "fe80::1",
       NETWORK_WIFI, true},
      {"usable IPv4", "10.1.2.3", "", "2001:db8::5", "fe80::1", NETWORK_WIFI, false},
      {"disconnected", "", "", "2001:db8::5", "", NETWORK_DISCONNECTED, false},
      {"mobile", "", "", "2001:db8::5", "", NETWORK_MOBILE_4G, false},
  };
  for (const auto& c : cases) {
    network_info_t info;
    info.local_ip4 = c.local4;
    info.gateway_ip4 = c.gateway4;
    info.local_ip6 = c.local6;
    info.gateway_ip6 = c.gateway6;
    info.network_type = c.type;
    EXPECT_EQ(c.v6only, info.ipv6_only()) << c.name;
  }
}

TEST(NetworkInfoTest, PreferredIpv6AndPublicIpv4) {
  EXPECT_EQ("2001:db8::5", preferred_ipv6({"fe80::1", "2001:db8::5", "2001:db8::6"}));
  EXPECT_EQ("fe80::1", preferred_ipv6({"fe80::1", "fd00::2"}));
  EXPECT_EQ("", preferred_ipv6({}));

  struct {
    const char* text;
    bool is_public;
  } cases[] = {
      {"100.64.0.1", false}, {"100.127.255.255", false}, {"100.128.0.1", true},
      {"172.32.0.1", true},  {"172.31.255.255", false},  {"10.0.0.1", false},
      {"127.0.0.1", false},  {"169.254.1.1", false},     {"192.168.0.1", false},
      {"192.0.2.1", true},   {"not an address", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.is_public, is_public_ipv4(c.text)) << c.text;
}

// Sources whose answers the test chooses, recording what was asked.
struct fake_sources {
  int status = kReachableViaWiFi;
  std::string ssid, bssid;
  texts gateways;
  texts addresses;
  texts dns4{"192.0.2.53"};
  texts dns6{"2001:db8::53"};
  int gateway_calls = 0;
  std::vector<int32_t> address_types;

  network_sources sources() {
    network_sources s;
    s.reachability_status = [this] { return status; };
    s.wifi_identity = [this](std::string& out_ssid, std::string& out_bssid) {
      out_ssid = ssid;
      out_bssid = bssid;
    };
    s.default_gateways = [this] {
      ++gateway_calls;
      return gateways;
    };
    s.local_addresses = [this](int32_t type) {
      address_types.push_back(type);
      return addresses;
    };
    s.dns_servers = [this](bool ipv4) { return ipv4 ? dns4 : dns6; };
    return s;
  }
};

TEST(NetworkInfoTest, BuildsDualStackRecord) {
  fake_sources f;
  f.gateways = {"fe80::1", "192.168.1.1", "192.168.1.2"};
  f.addresses = {"fe80::1:2", "192.168.1.5", "2001:db8::5", "10.9.9.9"};
  network_info_t info;
  info.ssid = "stale";
  build_network_info(info, f.sources());
  EXPECT_EQ(NETWORK_WIFI, info.network_type);
  EXPECT_EQ(std::vector<int32_t>{NETWORK_WIFI}, f.address_types);
  EXPECT_EQ("192.168.1.1", info.gateway_ip4);
  EXPECT_EQ("fe80::1", info.gateway_ip6);
  EXPECT_EQ("192.168.1.5", info.local_ip4);
  EXPECT_EQ((texts{"fe80::1:2", "2001:db8::5"}), info.local_ip6_list);
  EXPECT_EQ("2001:db8::5", info.local_ip6);
  EXPECT_EQ(texts{"192.0.2.53"}, info.dns_list);
  EXPECT_EQ(-1, info.level);
  EXPECT_EQ(0, info.network_subtype);
  EXPECT_EQ("", info.ssid);
  EXPECT_TRUE(info.ipv4_supported());
}

TEST(NetworkInfoTest, Ipv6OnlyRecordTakesIpv6DnsServers) {
  fake_sources f;
  f.gateways = {"2001:db8::1"};
  f.addresses = {"fe80::1", "2001:db8::5"};
  network_info_t info;
  build_network_info(info, f.sources());
  EXPECT_TRUE(info.ipv6_only());
  EXPECT_EQ(texts{"2001:db8::53"}, info.dns_list);
  EXPECT_EQ("", info.gateway_ip4);
  EXPECT_EQ("2001:db8::1", info.gateway_ip6);
}

TEST(NetworkInfoTest, StatusDecidesTypeAndGateways) {
  struct {
    const char* name;
    int status;
    const char* ssid;
    const char* bssid;
    int32_t type;
    const char* stored_bssid;
  } cases[] = {
      {"not reachable", kNotReachable, "", "", NETWORK_DISCONNECTED, ""},
      {"not reachable but associated", kNotReachable, "net", "00:11:22:33:44:55", NETWORK_WIFI,
       "00:11:22:33:44:55"},
      {"name without access point", kNotReachable, "net", "", NETWORK_DISCONNECTED, ""},
      {"mobile", kReachableViaWWAN, "net", "00:11:22:33:44:55", NETWORK_UNKNOWN, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_sources f;
    f.status = c.status;
    f.ssid = c.ssid;
    f.bssid = c.bssid;
    f.gateways = {"192.0.2.1"};
    f.addresses = {"192.0.2.10"};
    network_info_t info;
    build_network_info(info, f.sources());
    EXPECT_EQ(c.type, info.network_type);
    EXPECT_EQ(c.stored_bssid, info.bssid);
    EXPECT_EQ(std::vector<int32_t>{c.type}, f.address_types);
    // Gateways are read for Wi-Fi only.
    EXPECT_EQ(c.type == NETWORK_WIFI ? 1 : 0, f.gateway_calls);
    EXPECT_EQ(c.type == NETWORK_WIFI ? "192.0.2.1" : "", info.gateway_ip4);
  }
}

interface_address entry(const char* name, bool ethernet, const char* text) {
  interface_address e;
  e.name = name;
  e.ethernet = ethernet;
  e.address = ip::to_address(text, 0);
  return e;
}

TEST(NetworkInfoTest, SelectsLocalAddressesByInterfaceKind) {
  std::vector<interface_address> list = {
      entry("lo", false, "127.0.0.1"),     entry("lo", false, "::1"),
      entry("eth0", true, "192.0.2.10"),   entry("eth0", true, "fe80::1"),
      entry("tun0", false, "10.8.0.2"),    entry("wlan0", true, "198.51.100.7"),
      entry("eth0", true, "192.0.2.10"),   entry("eth1", true, "127.0.0.5"),
      entry("eth1", true, "0.0.0.0"),      entry("tun0", false, "2001:db8:8::2"),
      entry("eth2", true, "::1"),
  };
  EXPECT_EQ((texts{"192.0.2.10", "fe80::1", "198.51.100.7", "192.0.2.10"}),
            select_local_addresses(list, NETWORK_WIFI));
  EXPECT_EQ((texts{"10.8.0.2", "2001:db8:8::2"}),
            select_local_addresses(list, NETWORK_DISCONNECTED));
  EXPECT_EQ((texts{"192.0.2.10", "fe80::1", "10.8.0.2", "198.51.100.7", "2001:db8:8::2"}),
            select_local_addresses(list, NETWORK_UNKNOWN));

  // Only loopback addresses: nothing local at all.
  std::vector<interface_address> loopback = {entry("lo", false, "127.0.0.1"),
                                             entry("lo", false, "::1")};
  fake_sources f;
  f.addresses = select_local_addresses(loopback, NETWORK_WIFI);
  network_info_t info;
  build_network_info(info, f.sources());
  EXPECT_EQ("", info.local_ip4);
  EXPECT_TRUE(info.local_ip6_list.empty());
}

// Runs a command and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) result.push_back(line);
  return result;
}

// What iproute2 reports about this machine, read by python3: the addresses
// of every interface but loopback, and the default gateways of the primary
// interface (the lowest-metric IPv4 default route's, else the IPv6 one's).
// (Double quotes only: the script travels inside single shell quotes.)
const char kIprouteScript[] = R"PY(
import json, subprocess, sys
def ip(*args):
    out = subprocess.run(["ip", "-j"] + list(args), check=True, capture_output=True, text=True)
    return json.loads(out.stdout or "[]")
if sys.argv[1] == "addresses":
    for link in ip("addr"):
        if link["ifname"].startswith("lo"):
            continue
        for a in link.get("addr_info", []):
            if a["local"] == "::1" or a["local"].startswith("127.0.0."):
                continue
            print(a["local"])
else:
    v4 = [r for r in ip("-4", "route", "show", "default") if "gateway" in r and r.get("dev") != "lo"]
    v6 = [r for r in ip("-6", "route", "show", "default") if "gateway" in r and r.get("dev") != "lo"]
    routes = v4 or v6
    if routes:
        dev = min(routes, key=lambda r: r.get("metric", 0))["dev"]
        for r in v4 + v6:
            if r.get("dev") == dev:
                print(r["gateway"])
)PY";

std::vector<std::string> iproute(const char* mode) {
  std::string command = std::string(KOVRA_PYTHON) + " -c '" + kIprouteScript + "' " + mode +
                        " 2>/dev/null";
  return lines(run(command));
}

bool have_iproute() { return !run("ip -j link show lo 2>/dev/null").empty(); }

TEST(NetworkInfoTest, SnapshotOfThisMachine) {
  // Loopback is there but never counts as a local address.
  std::vector<interface_address> all = read_interface_addresses();
  std::set<std::string> every_ip4;
  bool loopback = false;
  for (const auto& a : all) {
    std::string text = ip::address_text(a.address);
    if (a.name == "lo" && text == "127.0.0.1") loopback = true;
    if (a.name != "lo" && a.address.is_ipv4() && text.compare(0, 4, "127.") != 0)
      every_ip4.insert(text);
  }
  EXPECT_TRUE(loopback);
  texts everything = local_addresses(NETWORK_UNKNOWN);
  for (const auto& text : everything) {
    EXPECT_NE("127.0.0.1", text);
    EXPECT_NE("::1", text);
  }

  network_info_t info;
  ASSERT_TRUE(get_network_info(info));
  EXPECT_TRUE(info.network_type == NETWORK_DISCONNECTED || info.network_type == NETWORK_WIFI);
  std::vector<route_entry> routes;
  read_ipv4_routes(kIpv4RoutePath, routes);
  read_ipv6_routes(kIpv6RoutePath, routes);
  EXPECT_EQ(!primary_interface(routes).empty(), info.network_type == NETWORK_WIFI);
  if (every_ip4.empty()) {
    EXPECT_FALSE(info.ipv4_supported());
    EXPECT_EQ("", info.local_ip4);
  }
  if (!info.local_ip4.empty()) {
    EXPECT_EQ(1u, every_ip4.count(info.local_ip4));
  }
  if (info.ipv4_supported()) {
    EXPECT_TRUE(ip::is_ipv4(info.local_ip4));
  }
  EXPECT_EQ(preferred_ipv6(info.local_ip6_list), info.local_ip6);
  EXPECT_EQ(read_dns_servers(kResolvConfPath, !info.ipv6_only()), info.dns_list);
  if (info.network_type == NETWORK_WIFI) {
    texts gateways = get_default_gateway_list();
    if (!gateways.empty() && ip::is_ipv4(gateways[0])) {
      EXPECT_EQ(gateways[0], info.gateway_ip4);
    }
  }

  // The same picture as iproute2 gives it.
  if (!have_iproute()) GTEST_SKIP() << "iproute2 with JSON output is not installed";
  texts expected = iproute("addresses");
  EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()),
            std::set<std::string>(everything.begin(), everything.end()));
  EXPECT_EQ(iproute("gateways"), get_default_gateway_list());
}

}  // namespace
}  // namespace network
}  // namespace commons
}  // namespace kovra
