// What network the host is on: its kind, local addresses, default gateways,
// DNS servers and Wi-Fi identity, as one value record. The engine's network
// monitor keeps the current record; its two tests decide the socket family of
// every link and the DNS query family.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovra {
namespace commons {

// The local IPv4 address as a platform query would give it; empty here (no
// engine user).
std::string local_ipv4();

namespace network {

enum NetworkType : int32_t {
  NETWORK_UNKNOWN = -1,
  NETWORK_DISCONNECTED = 0,
  NETWORK_LAN = 1,
  NETWORK_WIFI = 2,
  NETWORK_MOBILE_2G = 3,
  NETWORK_MOBILE_3G = 4,
  NETWORK_MOBILE_4G = 5,
};

// Mobile subtypes are never produced on a desktop; 0 is the only value.
enum NetworkSubType : int32_t {
  NETWORK_SUBTYPE_UNKNOWN = 0,
};

struct network_info_t {
  std::string local_ip4;
  std::string gateway_ip4;
  std::string local_ip6;
  std::vector<std::string> local_ip6_list;
  std::vector<std::string> dns_list;
  std::string gateway_ip6;
  int32_t network_type = NETWORK_UNKNOWN;
  int32_t network_subtype = 0;
  int32_t level = 0;
  int32_t rssi = 0;
  int32_t asu = 0;
  std::string ssid;
  std::string bssid;

  network_info_t() = default;
  network_info_t(const network_info_t&) = default;
  network_info_t& operator=(const network_info_t&) = default;
  network_info_t(network_info_t&&) = default;
  network_info_t& operator=(network_info_t&&) = default;

  // Whether IPv4 can be used: a usable local IPv4 address that is neither
  // loopback nor link-local; a home-router address counts only with a gateway.
  bool ipv4_supported() const;
  // IPv6-only (NAT64) network: no usable IPv4, a global IPv6 address, a
  // connected network, and an IPv6 gateway when an IPv4 address exists.
  bool ipv6_only() const;
};

// The first global unicast address (first 3 bits 001) of the list, else its
// first entry, else empty.
std::string preferred_ipv6(const std::vector<std::string>& list);

// False inside 10/8, 127/8, 172.16/12, 169.254/16, 192.168/16, 100.64/10
// and for a text that is not an IPv4 address; true otherwise.
bool is_public_ipv4(const std::string& text);

// Fills the record from the platform; always returns true.
bool get_network_info(network_info_t& info);

// The platform queries get_network_info builds the record from; tests put
// their own answers in their place.
struct network_sources {
  // A KovraNetworkStatus value of the internet address.
  std::function<int()> reachability_status;
  // Wi-Fi network name and access point; empty when unknown.
  std::function<void(std::string& ssid, std::string& bssid)> wifi_identity;
  std::function<std::vector<std::string>()> default_gateways;
  std::function<std::vector<std::string>(int32_t type)> local_addresses;
  std::function<std::vector<std::string>(bool ipv4)> dns_servers;
};
// The platform's own sources.
network_sources platform_network_sources();
// Builds the record from the sources; a missing source gives empty results.
void build_network_info(network_info_t& info, const network_sources& sources);

// Address texts of the host's non-loopback interfaces for that type:
// NETWORK_UNKNOWN gives every address once, NETWORK_WIFI the addresses of
// Ethernet-framed (wired or Wi-Fi) interfaces, any other type those of every
// other interface (tunnels and the like).
std::vector<std::string> local_addresses(int32_t type);

// Gateway texts of the default routes on the primary interface (the one
// carrying the preferred default route).
std::vector<std::string> get_default_gateway_list();
// The same, read from the full routing table (no engine user).
std::vector<std::string> get_router_list();

// The resolver's DNS servers: the IPv4 ones when ipv4, else the IPv6 ones.
std::vector<std::string> get_dns_list(bool ipv4);

}  // namespace network
}  // namespace commons
}  // namespace kovra
