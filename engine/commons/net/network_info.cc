#include "engine/commons/net/network_info.h"

#include <cstring>

#include "engine/commons/net/ip.h"
#include "engine/commons/net/reachability.h"
#include "engine/commons/net/route_rules.h"

namespace kovra {
namespace commons {

std::string local_ipv4() { return {}; }

namespace network {

namespace {

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Global unicast: the first three bits of the address are 001.
bool is_global_unicast(const std::string& text) {
  std::string bare = ip::normalize(text);
  if (bare.find(':') == std::string::npos) return false;
  struct in6_addr address;
  if (inet_pton(AF_INET6, bare.c_str(), &address) != 1) return false;
  return (address.s6_addr[0] & 0xE0) == 0x20;
}

// The third dotted number of an IPv4 text; texts that passed ip::is_ipv4
// carry only digits and dots, but the number is not range-checked there.
unsigned third_number(const std::string& text) {
  size_t start = 0;
  for (int dots = 0; dots < 2; ++dots) {
    start = text.find('.', start);
    if (start == std::string::npos) return 0;
    ++start;
  }
  unsigned value = 0;
  for (size_t i = start; i < text.size() && text[i] != '.'; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 255) return 256;
  }
  return value;
}

}  // namespace

bool network_info_t::ipv4_supported() const {
  if (!ip::is_ipv4(local_ip4)) return false;
  if (starts_with(local_ip4, "127.0.0.") || starts_with(local_ip4, "169.254.")) return false;
  // A home-router address without a gateway is a network that only looks
  // connected (for example a captive hotspot not yet joined).
  bool has_gateway = ip::is_ipv4(gateway_ip4);
  if (starts_with(local_ip4, "192.168.") || starts_with(local_ip4, "10.0.0.")) return has_gateway;
  if (starts_with(local_ip4, "172.16.")) return third_number(local_ip4) >= 16 || has_gateway;
  return true;
}

bool network_info_t::ipv6_only() const {
  if (ipv4_supported()) return false;
  if (!is_global_unicast(local_ip6)) return false;
  if (network_type != NETWORK_LAN && network_type != NETWORK_WIFI) return false;
  if (!local_ip4.empty() && gateway_ip6.empty()) return false;
  return true;
}

std::string preferred_ipv6(const std::vector<std::string>& list) {
  for (const auto& text : list)
    if (is_global_unicast(text)) return text;
  return list.empty() ? std::string() : list.front();
}

bool is_public_ipv4(const std::string& text) {
  struct in_addr parsed;
  // Not an address at all is not a public address either.
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  uint32_t a = ntohl(parsed.s_addr);
  struct range {
    uint32_t first, last;
  };
  static const range kPrivate[] = {
      {0x0A000000u, 0x0AFFFFFFu},  // 10.0.0.0/8
      {0x7F000000u, 0x7FFFFFFFu},  // 127.0.0.0/8
      {0xAC100000u, 0xAC1FFFFFu},  // 172.16.0.0/12
      {0xA9FE0000u, 0xA9FEFFFFu},  // 169.254.0.0/16
      {0xC0A80000u, 0xC0A8FFFFu},  // 192.168.0.0/16
      {0x64400000u, 0x647FFFFFu},  // 100.64.0.0/10
  };
  for (const auto& r : kPrivate)
    if (a >= r.first && a <= r.last) return false;
  return true;
}

void build_network_info(network_info_t& info, const network_sources& sources) {
  info.network_subtype = 0;
  info.level = -1;
  info.rssi = 0;
  info.asu = 0;
  info.local_ip4.clear();
  info.local_ip6.clear();
  info.local_ip6_list.clear();
  info.gateway_ip4.clear();
  info.gateway_ip6.clear();
  info.ssid.clear();
  info.bssid.clear();

  int status = sources.reachability_status ? sources.reachability_status() : -1;
  if (status == kNotReachable) {
    info.network_type = NETWORK_DISCONNECTED;
  } else if (status == kReachableViaWiFi) {
    info.network_type = NETWORK_WIFI;
  } else {
    info.network_type = NETWORK_UNKNOWN;
  }

  if ((status == kNotReachable || status == kReachableViaWiFi) && sources.wifi_identity) {
    std::string ssid, bssid;
    sources.wifi_identity(ssid, bssid);
    if (!ssid.empty() && !bssid.empty()) {
      info.ssid = ssid;
      info.bssid = bssid;
    }
  }
  if (info.network_type == NETWORK_DISCONNECTED && !info.bssid.empty())
    info.network_type = NETWORK_WIFI;

  if (info.network_type == NETWORK_WIFI && sources.default_gateways) {
    for (const auto& gateway : sources.default_gateways()) {
      if (info.gateway_ip4.empty() && ip::is_ipv4(gateway)) info.gateway_ip4 = gateway;
      if (info.gateway_ip6.empty() && ip::is_ipv6(gateway)) info.gateway_ip6 = gateway;
    }
  }

  if (sources.local_addresses) {
    for (const auto& address : sources.local_addresses(info.network_type)) {
      if (info.local_ip4.empty() && ip::is_ipv4(address)) info.local_ip4 = address;
      if (ip::is_ipv6(address)) info.local_ip6_list.push_back(address);
    }
  }
  info.local_ip6 = preferred_ipv6(info.local_ip6_list);

  bool ipv4 = !info.ipv6_only();
  info.dns_list = sources.dns_servers ? sources.dns_servers(ipv4) : std::vector<std::string>();
}

namespace {
std::vector<route_entry> system_routes() {
  std::vector<route_entry> routes;
  read_system_routes(routes);
  return routes;
}
}  // namespace

std::vector<std::string> get_default_gateway_list() {
  return default_gateways(system_routes(), false);
}

std::vector<std::string> get_router_list() { return default_gateways(system_routes(), true); }

network_sources platform_network_sources() {
  network_sources sources;
  sources.reachability_status = [] {
    return KovraReachability::reachabilityForInternetConnection()->currentReachabilityStatus();
  };
  sources.default_gateways = get_default_gateway_list;
  sources.local_addresses = local_addresses;
  sources.dns_servers = get_dns_list;
  return sources;
}

bool get_network_info(network_info_t& info) {
  build_network_info(info, platform_network_sources());
  return true;
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
