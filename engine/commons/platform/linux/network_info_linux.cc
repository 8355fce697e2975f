// Linux sources of the network information: interface addresses from
// getifaddrs, default gateways from the kernel's routing tables, DNS servers
// from the resolver configuration. The primary interface is the one carrying
// the preferred default route, and the interfaces that count for a connected
// network are the Ethernet-framed links, wired and Wi-Fi alike (Wi-Fi
// adapters are also known by their sysfs "wireless" entry). The Wi-Fi name
// and access point would need the wireless configuration interface and stay
// empty.
#include "engine/commons/platform/linux/network_info_linux.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/commons/network_info.h"
#include "engine/commons/platform/linux/resolv_conf.h"
#include "engine/commons/platform/linux/route_table.h"
#include "engine/commons/reachability.h"

namespace kovra {
namespace commons {
namespace network {

namespace {
// Wireless adapters show a "wireless" directory in sysfs whatever their
// hardware type reads.
bool is_wireless(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return false;
  struct stat info;
  return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &info) == 0;
}
}  // namespace

std::vector<interface_address> read_interface_addresses() {
  std::vector<interface_address> list;
  struct ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return list;
  // The link-layer entries carry each interface's hardware type.
  std::map<std::string, bool> ethernet;
  for (struct ifaddrs* i = head; i != nullptr; i = i->ifa_next) {
    if (i->ifa_name == nullptr || i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET)
      continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(i->ifa_addr);
    ethernet[i->ifa_name] = link->sll_hatype == ARPHRD_ETHER || is_wireless(i->ifa_name);
  }
  for (struct ifaddrs* i = head; i != nullptr; i = i->ifa_next) {
    if (i->ifa_name == nullptr || i->ifa_addr == nullptr) continue;
    interface_address entry;
    entry.name = i->ifa_name;
    auto kind = ethernet.find(entry.name);
    entry.ethernet = kind != ethernet.end() && kind->second;
    if (i->ifa_addr->sa_family == AF_INET) {
      std::memcpy(&entry.address.sin, i->ifa_addr, sizeof(entry.address.sin));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      std::memcpy(&entry.address.sin6, i->ifa_addr, sizeof(entry.address.sin6));
    } else {
      continue;
    }
    list.push_back(entry);
  }
  freeifaddrs(head);
  return list;
}

std::vector<std::string> select_local_addresses(const std::vector<interface_address>& list,
                                                int32_t type) {
  std::vector<std::string> result;
  for (const auto& entry : list) {
    if (entry.name.compare(0, 2, "lo") == 0) continue;
    std::string text = ip::address_text(entry.address);
    if (text.empty()) continue;
    bool keep = entry.address.is_ipv4()
                    ? ip::is_ipv4(text) && text.compare(0, 8, "127.0.0.") != 0
                    : text != "::1" && text != "0:0:0:0:0:0:0:1";
    if (!keep) continue;
    if (type == NETWORK_UNKNOWN) {
      if (std::find(result.begin(), result.end(), text) == result.end()) result.push_back(text);
    } else if ((type == NETWORK_WIFI) == entry.ethernet) {
      result.push_back(text);
    }
  }
  return result;
}

std::vector<std::string> local_addresses(int32_t type) {
  return select_local_addresses(read_interface_addresses(), type);
}

namespace {
std::vector<route_entry> read_route_tables() {
  std::vector<route_entry> routes;
  read_ipv4_routes(kIpv4RoutePath, routes);
  read_ipv6_routes(kIpv6RoutePath, routes);
  return routes;
}
}  // namespace

std::vector<std::string> get_default_gateway_list() {
  return default_gateways(read_route_tables(), false);
}

std::vector<std::string> get_router_list() { return default_gateways(read_route_tables(), true); }

std::vector<std::string> get_dns_list(bool ipv4) {
  return read_dns_servers(kResolvConfPath, ipv4);
}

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

}  // namespace network
}  // namespace commons
}  // namespace kovra
